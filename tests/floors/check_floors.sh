#!/usr/bin/env bash
# Fails when a file includes a header of a floor above its own. The tree runs
# one way: platform/ at the bottom, then cleaner/, then flow's base/,
# inventory/ and catalogue/, flow's service/ on top of them, and main/ over
# everything; nothing of the tree outside these floors (tools/, tests/ ...)
# is included by them. A lower floor that needs something of a higher one
# owns a small interface the higher one fills in (as catalogue's TaskHost
# does).
#
# Each include is resolved as the compiler resolves it: "x" in the including
# file's folder first, then in the include folders of the file's target, <x>
# in those folders only. The floor of the file it names is compared, so
# "../service/x.h", "flow/service/x.h", <service/x.h> and "main/x.h" are seen
# alike. An include that names no file of the tree (a system header) is none
# of the check's business.
#
# Prints "<file>:<line>: <include as written> names <file named>, a floor
# above" for each, paths relative to the root.
set -euo pipefail
root=$(cd "$1" && pwd)

floors=(platform cleaner flow/base flow/inventory flow/catalogue flow/service main)

# The floor of a path relative to the root, as its place in `floors`, in
# `rank`; one past the top for a file of the tree outside every floor.
rankOf() {
  for rank in "${!floors[@]}"; do
    [[ $1 == "${floors[$rank]}"/* ]] && return
  done
  rank=${#floors[@]}
}

# The absolute path without "." and ".." components, in `normal` (links are
# not followed: the tree's own paths are compared).
normalise() {
  local part parts=()
  local IFS=/
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) ((${#parts[@]})) && unset 'parts[-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  normal="/${parts[*]}"
}

# The include folders of the target a floor's files are built into.
includeFolders() {
  case $1 in
    flow/*) echo "$root/flow $root" ;;
    main) echo "$root/main $root $root/flow" ;;
    *) echo "$root" ;;
  esac
}

status=0
for floor in "${floors[@]}"; do
  [[ -d $root/$floor ]] || continue
  rankOf "$floor/x"
  own=$rank
  read -r -a folders <<<"$(includeFolders "$floor")"
  while IFS=: read -r file line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    form=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    candidates=()
    [[ $form == '"' ]] && candidates+=("${file%/*}")
    candidates+=("${folders[@]}")
    for folder in "${candidates[@]}"; do
      [[ -f $folder/$name ]] || continue
      normalise "$folder/$name"
      if [[ $normal == "$root"/* ]]; then
        named=${normal#"$root"/}
        rankOf "$named"
        if ((rank > own)); then
          echo "${file#"$root"/}:$line: $form$name${form/</>} names $named, a floor above"
          status=1
        fi
      fi
      break
    done
  done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' '^[[:space:]]*#[[:space:]]*include' \
             "$root/$floor" || true)
done
exit $status
