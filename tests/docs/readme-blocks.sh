#!/usr/bin/env bash
# Takes the examples of a Markdown page as printed, so that tests run the text
# a reader copies and the page cannot drift from what the programs do.
#
#   readme-blocks.sh files   PAGE HEADING DIR
#       Writes each fenced block of the section that names its file on its
#       first line ("// name.cpp: ...", "# CMakeLists.txt") to DIR/name.
#   readme-blocks.sh build   PAGE HEADING DIR
#       Runs, in DIR, each indented line of the section that begins with
#       "cmake " or "g++ " (the build commands the page gives).
#   readme-blocks.sh session PAGE HEADING DIR [SED-SCRIPT]
#       Runs the shell sessions of the section (fenced blocks whose lines
#       begin with "$ ") in one shell in DIR, each command with the SED-SCRIPT
#       applied to it, and compares what each prints (standard output and
#       error, carriage returns removed) with the lines below it on the page.
#
# The section runs from the line equal to HEADING to the next heading of the
# same or a higher level. Exits 1 on the first difference, showing it.
set -euo pipefail

mode=$1
page=$2
heading=$3
dir=$4
edit=${5:-}

section() {
  awk -v heading="$heading" '
    BEGIN { level = 0 }
    /^```/ { fenced = !fenced }
    !fenced && level == 0 && $0 == heading { match($0, /^#+/); level = RLENGTH; next }
    !fenced && level > 0 && /^#+ / { match($0, /^#+/); if (RLENGTH <= level) exit }
    level > 0 { print }
  ' "$page"
}

[ -n "$(section)" ] || { echo "$page has no section '$heading'" >&2; exit 1; }

case $mode in
files)
  section | awk -v dir="$dir" '
    /^```/ && !inside { inside = 1; first = 1; next }
    /^```/ && inside { inside = 0; if (out != "") close(out); out = ""; next }
    inside && first {
      first = 0
      if (match($0, /^(\/\/|#) [A-Za-z0-9_.]+(:|$)/)) {
        name = $0; sub(/^(\/\/|#) /, "", name); sub(/:.*/, "", name)
        out = dir "/" name
      }
    }
    inside && out != "" { print > out }
  '
  ;;
build)
  section | sed -n 's/^    \(\(cmake\|g++\) .*\)$/\1/p' > "$dir/.build-commands"
  [ -s "$dir/.build-commands" ] || { echo "no build commands in '$heading'" >&2; exit 1; }
  while IFS= read -r command; do
    (cd "$dir" && bash -c "$command") > "$dir/.build-log" 2>&1 ||
      { echo "'$command' from $page failed:"; cat "$dir/.build-log"; exit 1; }
  done < "$dir/.build-commands"
  ;;
session)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # One file per command and one per expected output, numbered in order.
  section | awk -v work="$work" '
    /^```/ && !inside { inside = 1; n_before = n; next }
    /^```/ && inside { inside = 0; next }
    inside && /^\$ / { n++; cmd = work "/cmd." n; print substr($0, 3) > cmd; close(cmd)
                       printf "" > (work "/want." n); next }
    inside && n > n_before { print >> (work "/want." n) }
  '
  [ -e "$work/cmd.1" ] || { echo "no shell session in '$heading'" >&2; exit 1; }
  script=$work/script
  echo "cd $(printf %q "$dir")" > "$script"
  for cmd in $(ls "$work" | sed -n 's/^cmd\.//p' | sort -n); do
    command=$(cat "$work/cmd.$cmd")
    [ -z "$edit" ] || command=$(printf '%s\n' "$command" | sed -e "$edit")
    printf '{ %s\n} > %q 2>&1 < /dev/null\n' "$command" "$work/got.$cmd" >> "$script"
  done
  bash "$script" || true
  status=0
  for cmd in $(ls "$work" | sed -n 's/^cmd\.//p' | sort -n); do
    tr -d '\r' < "$work/got.$cmd" > "$work/got.$cmd.lf"
    if ! cmp -s "$work/want.$cmd" "$work/got.$cmd.lf"; then
      echo "'\$ $(cat "$work/cmd.$cmd")' prints other text than $page shows:"
      diff "$work/want.$cmd" "$work/got.$cmd.lf" || true
      status=1
    fi
  done
  exit $status
  ;;
*)
  echo "usage: readme-blocks.sh files|build|session PAGE HEADING DIR [SED-SCRIPT]" >&2
  exit 2
  ;;
esac
