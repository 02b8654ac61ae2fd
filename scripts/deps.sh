#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config ccache
  libcurl4-openssl-dev libxml2-dev libxcb1-dev libxau-dev libsqlite3-dev libssl-dev libmsiecf-dev libbfio-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64 wixl
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin qt6-pdf-dev libgl-dev fonts-dejavu-core
  xvfb xauth libxtst6 libx11-6 trayer xdotool imagemagick xclip
  wine wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
