#!/usr/bin/env bash
# Fails when the flow library exports a symbol outside its documented API.
# Weak symbols of the standard library's templates are not ours and pass.
set -euo pipefail
library=$1
allowed=$2
unexpected=$(nm -D --defined-only -C "$library" \
  | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start|__odr_asan.*)$' \
  | grep -Ev -f <(grep -v '^#' "$allowed") || true)
if [[ -n $unexpected ]]; then
  sed 's/^/exported by accident: /' <<<"$unexpected"
  exit 1
fi
