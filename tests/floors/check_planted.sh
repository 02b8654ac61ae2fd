#!/usr/bin/env bash
# The floor check run on a tree planted with includes from above in each
# form (by a floor's folder name, through "..", from the tree's root, in
# angle brackets, into main/ and into a folder of no floor) beside lawful
# ones: it must fail and name exactly the planted ones.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if output=$(bash "$here/check_floors.sh" "$here/planted"); then
  echo "the check passed a tree with includes from above"
  exit 1
fi
diff <(sort "$here/planted.expected") <(sort <<<"$output") && echo "each planted include was named, and no other"
