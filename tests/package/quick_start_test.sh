#!/usr/bin/env bash
# Runs the README's quick start as written: the shell block under the line
# "<!-- quick start -->", in an empty directory where build/ is the build
# under test, with an emptied environment.
# Usage: quick_start_test.sh README.md BUILD_DIR
set -euo pipefail
readme=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^<!-- quick start -->$/ { marked = 1; next }
     marked && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" > "$work/quick-start.sh"
lines=$(wc -l < "$work/quick-start.sh")
if [ "$lines" -lt 3 ]; then
  echo "FAIL: no quick start block under <!-- quick start --> in $readme" >&2
  exit 1
fi
echo "== the quick start, $lines lines:"
cat "$work/quick-start.sh"

ln -s "$build" "$work/build"
cd "$work"
env -i PATH=/usr/bin:/bin HOME="$work" bash -euo pipefail quick-start.sh > out.txt 2>&1 || {
  echo "FAIL: the quick start exited $?:" >&2
  cat out.txt >&2
  exit 1
}
cat out.txt
# Whatever its lines, it ends with a game that the installer's run updated.
grep -q 'ready to ship' out.txt || { echo "FAIL: the quick start did not reach its last line" >&2; exit 1; }
