#!/usr/bin/env bash
# Fails when the flow library exports a symbol outside its documented API.
# Weak symbols of the standard library's templates are not ours and pass.
set -euo pipefail
library=$1
allowed=$2
patterns=$(grep -v '^#' "$allowed")
bad=0
while IFS= read -r symbol; do
  if ! grep -Eq -e "$patterns" <<<"$symbol"; then
    echo "exported by accident: $symbol"
    bad=1
  fi
done < <(nm -D --defined-only -C "$library" | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
         | grep -Ev '^(_init|_fini|_edata|_end|__bss_start|__odr_asan.*)$')
exit $bad
