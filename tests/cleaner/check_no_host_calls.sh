#!/usr/bin/env bash
# Fails when the cleaner's code reaches the host by itself instead of through
# the platform layer: no file-system library, no C file or process calls.
set -euo pipefail
folder=$1
forbidden='#include *<(filesystem|fstream|cstdio|stdio\.h|unistd\.h|fcntl\.h|dirent\.h|sys/stat\.h|signal\.h|spawn\.h|dlfcn\.h)>|std::filesystem|\b(remove|unlink|unlinkat|rename|renameat|rmdir|mkdir|truncate|ftruncate|chmod|fopen|open|openat|creat|system|popen|execl|execlp|execle|execv|execvp|execvpe|fork|vfork|posix_spawn|posix_spawnp|kill|killpg|dlopen|symlink|link)\s*\('
found=$(grep -rnE --include='*.cpp' --include='*.h' "$forbidden" "$folder" | grep -vE '^[^:]+:[0-9]+:\s*//' || true)
if [[ -n $found ]]; then
  sed 's/^/host call outside the platform layer: /' <<<"$found"
  exit 1
fi
