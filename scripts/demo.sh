#!/usr/bin/env bash
# The demo of the README's run: two small Windows programs, Fernwick Notes
# and Tally Sheets, built with MinGW-w64 and packed by wixl
# (scripts/make-msi.sh) in two versions each, and a catalogue for the
# stand-in that offers the newer ones as real packages.
#
#   demo.sh BUILD_FOLDER
#
# Unless WINEPREFIX is set, the run uses a Wine prefix of its own,
# BUILD_FOLDER/demo-prefix, made by `wineboot -i` when missing, and the older
# versions are installed into it with Wine's msiexec the first time. With
# WINEPREFIX set nothing is installed anywhere. Prints the catalogue file's
# path; without Wine, MinGW-w64 or wixl it says so in one line and ends with
# code 1 (the run then goes on without the demo).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: demo.sh BUILD_FOLDER}
demo=$build/demo

missing=()
for tool in wine wineboot wineserver x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres wixl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "No demo products: ${missing[*]} not installed (scripts/deps.sh installs them); running without them." >&2
  exit 1
fi

# name | program | installed version | offered version | product id | version id | upgrade code
products=(
  "Fernwick Notes|fernwick.exe|1.0.0|1.1.0|501|7|6B0E7A44-2F1C-4C5E-9E39-0A6F9B1F0A00"
  "Tally Sheets|tally.exe|2.3.0|2.4.0|502|8|9D2C51E8-4B7A-4F0B-8C34-5E1D7A9B2C00"
)

for product in "${products[@]}"; do
  IFS='|' read -r name program old new _ _ upgrade <<<"$product"
  stem=${program%.*}
  [[ -f $demo/installed/$stem-$old.msi ]] ||
    bash "$here/scripts/make-msi.sh" "$demo/installed" "$name" "$program" "$old" "$upgrade" >&2
  [[ -f $demo/offered/$stem-$new.msi ]] ||
    bash "$here/scripts/make-msi.sh" "$demo/offered" "$name" "$program" "$new" "$upgrade" >&2
done

if [[ -z ${WINEPREFIX:-} ]]; then
  prefix=$build/demo-prefix
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
  if [[ ! -f $prefix/.quenlo-demo-installed ]]; then
    echo "Making the demo's Wine prefix $prefix and installing the demo products into it (once, about a minute)." >&2
    [[ -d $prefix/drive_c/windows/system32 ]] || wineboot -i >/dev/null 2>&1
    for product in "${products[@]}"; do
      IFS='|' read -r name program old _ _ _ _ <<<"$product"
      package=$demo/installed/${program%.*}-$old.msi
      wine msiexec /i "Z:${package//\//\\}" /qn >/dev/null 2>&1 ||
        { echo "Wine's msiexec could not install $package." >&2; exit 1; }
    done
    wineserver -w
    touch "$prefix/.quenlo-demo-installed"
  fi
fi

catalogue=$demo/offered/catalogue.xml
{
  echo '<?xml version="1.0"?>'
  echo '<catalogue>'
  for product in "${products[@]}"; do
    IFS='|' read -r name program _ new product_id version_id _ <<<"$product"
    echo "  <product executable=\"$program\" name=\"$name\" version=\"$new\" productId=\"$product_id\"" \
      "versionId=\"$version_id\" installer=\"${program%.*}-$new.msi\" silent=\"/qn\" autoUpdate=\"false\"/>"
  done
  echo '</catalogue>'
} >"$catalogue"
echo "$catalogue"
