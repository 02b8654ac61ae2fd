/*
 * Writes a shell script named wine into a folder of its own and puts that folder ahead of the
 * others in PATH.
 */
#include "support/fake_wine.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// The code file "C:\t\code.txt" becomes drive_c/t/code.txt. `set -f` keeps blanks as the only
// splitting of $line, with no wildcard expanded against the folder.
constexpr char kFakeWine[] = R"(#!/bin/sh
if [ "${1##*/}" = exit_code_relay.exe ]; then
  code_file=$(printf '%s' "${2#?:\\}" | tr '\\' '/')
  line=$3
  case "$line" in
    \"*) line=${line#\"}; program=${line%%\"*}; line=${line#*\"} ;;
    *) program=${line%% *}; line=${line#"$program"} ;;
  esac
  set -f
  sh "./${program##*\\}" $line
  code=$?
  printf '%s' "$code" > "$WINEPREFIX/drive_c/$code_file"
  exit $code
fi
program="$1"; shift
exec sh "./${program##*\\}" "$@"
)";

}  // namespace

std::string PathWithFakeWine(const fs::path& root) {
  const fs::path bin = root / "host-bin";
  fs::create_directories(bin);
  std::ofstream(bin / "wine", std::ios::binary) << kFakeWine;
  fs::permissions(bin / "wine", fs::perms::owner_all, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace testing_support
