#!/usr/bin/env bash
# Fails when a folder includes a header of a floor above it. The tree runs
# one way: platform/ at the bottom, then cleaner/, then flow's base/,
# inventory/ and catalogue/, flow's service/ on top of them, and main/ over
# everything. A lower floor that needs something of a higher one owns a
# small interface the higher one fills in (as catalogue's TaskHost does).
set -euo pipefail
root=$1

# folder, then the include prefixes it may not name
floors=(
  "platform        cleaner|base|inventory|catalogue|service|browser|page"
  "cleaner         base|inventory|catalogue|service|browser|page"
  "flow/base       inventory|catalogue|service|browser|page"
  "flow/inventory  catalogue|service|browser|page"
  "flow/catalogue  service|browser|page"
  "flow/service    browser|page"
)
status=0
for floor in "${floors[@]}"; do
  read -r folder above <<<"$floor"
  [[ -d $root/$folder ]] || continue
  if grep -rnE --include='*.h' --include='*.cpp' --include='*.c' \
       "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($above)/" "$root/$folder"; then
    echo "$folder reaches a floor above it (lines above)"
    status=1
  fi
done
exit $status
