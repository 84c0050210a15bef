# Sourced by the wine test scripts: a scratch directory, $work, removed at
# exit; fail to count a failure and go on; finish to end the script.
work=$(mktemp -d "${TMPDIR:-/tmp}/haldrun-windows-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Exit status 1 after any failure; else the line that says what held.
finish() {
  [ $failures -eq 0 ] || exit 1
  echo "$1"
}
# The demo's trees in $work/old and $work/new, and their plain payload in
# $work/payload, made by the Linux build in $linux.
demo_payload() {
  "$linux/avelin-gen" "$work" >/dev/null
  "$linux/haldrun-pack" build "$work/old/AVELIN" "$work/new/AVELIN" -o "$work/payload" >/dev/null
}
