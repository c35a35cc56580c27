#!/usr/bin/env bash
# Runs a settings test that must skip from a directory that every user may
# write (as a checkout below /tmp is), through ctest as scripts/test does,
# and checks that scripts/skip-reasons shows why it skipped.
#   check-skip-reasons.sh <settings loader test binary> <source dir>
set -euo pipefail
binary=$1
source=$2
work=$(mktemp -d /tmp/vantreld-skips.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 1777 "$work"
test=SettingsLoaderStartedByRoot.TrustsARootOwnedFileInRootOwnedDirectories
cat > "$work/CTestTestfile.cmake" <<CTEST
add_test(settings "$binary" "--gtest_filter=$test")
set_tests_properties(settings PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
CTEST
(cd "$work" && ctest >/dev/null)
shown=$("$source/scripts/skip-reasons" "$work")
echo "$shown"
# Run by root the reason names the directory open to others; otherwise the
# missing root.
case $shown in
  "skipped: settings: "*"is open to others"* | "skipped: settings: needs root"*) ;;
  *) echo "the reason of the skip is not shown"; exit 1 ;;
esac
