#!/usr/bin/env bash
# Checks that every test the pages name (`Suite.Name`, or `Suite.*` for a
# whole suite, in backquotes) is a test in tests/, so that a renamed or
# removed test cannot leave a page pointing at nothing.
#   check-test-names.sh <source dir>
set -euo pipefail
cd "$1"
pages=(README.md RELIABILITY.md docs/*.md)
# TEST(Suite, Name), TEST_F and TEST_P alike, one "Suite.Name" a line.
defined=$(grep -rhoE 'TEST(_F|_P)?\(\s*[A-Za-z0-9_]+,\s*[A-Za-z0-9_]+' tests |
  sed -E 's/^TEST(_F|_P)?\(\s*([A-Za-z0-9_]+),\s*([A-Za-z0-9_]+)/\2.\3/' | sort -u)
missing=0
while read -r page name; do
  suite=${name%%.*}
  case $name in
    *.\*) grep -q "^$suite\." <<<"$defined" ;;
    *) grep -qx "$name" <<<"$defined" ;;
  esac || { echo "$page names $name, which is no test"; missing=1; }
done < <(grep -oE '`[A-Z][A-Za-z0-9_]*\.([A-Z][A-Za-z0-9_]*|\*)`' "${pages[@]}" |
  sed -E 's/^([^:]+):`(.*)`$/\1 \2/' | sort -u)
exit $missing
