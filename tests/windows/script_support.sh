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
# One byte of FILE at OFFSET changed in place: XORed with MASK (1 to 255).
flip_bit() {  # FILE OFFSET MASK
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ $3)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
