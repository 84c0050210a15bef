#!/usr/bin/env bash
# haldrun-pack.exe under wine against the Linux haldrun-pack, on the demo's
# trees: the same payloads byte for byte (plain and compressed, the Linux
# one made on one thread, so the payload is seen not to hang on the count),
# the same list, verify and apply, the same installers attached (Windows
# and Linux alike), and names that Windows cannot hold refused with the
# name.
# Usage: pack_exe_run.sh HALDRUN_PACK_EXE WINDOWS_INSTALLER LINUX_BUILD_DIR WINE_RUN...
set -euo pipefail
pack_exe=$1 exe=$2 linux=$3
shift 3
wine_run=("$@")
source "$(dirname "$0")/script_support.sh"

# C:\ of the Windows runs: the trees, the programs, and out\ for what they
# write (only entries that exist before a run are copied back).
c=$work/c
mkdir -p "$c/out" "$work/linux"
"$linux/avelin-gen" "$c" >/dev/null
cp "$pack_exe" "$c/haldrun-pack.exe"
cp "$exe" "$c/haldrun-install.exe"
cp "$linux/haldrun-install" "$c/haldrun-install"

# haldrun-pack.exe ARGS...: its stdout, stderr and status in $work/windows.*
pack_windows() {
  local status=0
  WINE_RUN_DRIVE_C="$c" "${wine_run[@]}" 'C:\haldrun-pack.exe' "$@" >"$work/windows.out" 2>"$work/windows.err" ||
    status=$?
  echo $status >"$work/windows.status"
}
# The Linux haldrun-pack with the same ARGS in the same directory.
pack_linux() {
  local status=0
  (cd "$c" && taskset -c 0 "$linux/haldrun-pack" "$@" >"$work/linux.out" 2>"$work/linux.err") || status=$?
  echo $status >"$work/linux.status"
}
# Both; their outputs must agree, but for the free space each one saw.
same_on_both() {
  local what=$1
  shift
  pack_linux "$@"
  pack_windows "$@"
  for part in out err status; do
    cmp -s <(grep -v '^space ' "$work/linux.$part") <(grep -v '^space ' "$work/windows.$part") ||
      fail "$what: $part differs: $(diff <(cat -A "$work/linux.$part") <(cat -A "$work/windows.$part") | head -6)"
  done
}
same_file() { cmp -s "$c/out/$1" "$work/linux/$1" || fail "$1 differs from the Linux haldrun-pack's"; }

for kind in plain compressed; do
  flag=()
  [ $kind = plain ] || flag=(--compress)
  pack_windows build "${flag[@]}" old/AVELIN new/AVELIN -o "out/$kind"
  [ "$(cat "$work/windows.status")" = 0 ] || fail "$kind build: $(cat "$work/windows.err")"
  pack_linux build "${flag[@]}" old/AVELIN new/AVELIN -o "$work/linux/$kind"
  same_file $kind
done
cp "$work/linux/plain" "$c/payload"

same_on_both "list" list payload
same_on_both "verify on the old game" verify payload old/AVELIN
same_on_both "verify on the new game" verify payload new/AVELIN
rm -rf "$c/game" && cp -r "$c/old" "$c/game"
pack_windows apply payload game/AVELIN
[ "$(cat "$work/windows.status")" = 0 ] || fail "apply: $(cat "$work/windows.err")"
diff -r "$c/game/AVELIN" "$c/new/AVELIN" >/dev/null || fail "apply did not make the new game"
same_on_both "apply on the new game" apply payload new/AVELIN

for installer in haldrun-install.exe haldrun-install; do
  for flag in "" --compress; do
    name=attached-$installer$flag
    pack_windows attach $flag "$installer" payload -o "out/$name"
    pack_linux attach $flag "$installer" payload -o "$work/linux/$name"
    same_file "$name"
  done
done
same_on_both "list of the compressed Windows installer" list out/attached-haldrun-install.exe--compress

# Names that a Windows disk cannot hold, each refused with the name.
mkdir -p "$c/tiny/old/G" "$c/tiny/new/G"
echo same >"$c/tiny/old/G/A.TXT"
cp "$c/tiny/old/G/A.TXT" "$c/tiny/new/G/A.TXT"
for name in CON nul.txt 'wh?t' 'a:b' 'a*b' 'x|y'; do
  echo new >"$c/tiny/new/G/$name"
  pack_windows build tiny/old/G tiny/new/G -o out/tiny
  [ "$(cat "$work/windows.status")" = 1 ] && grep -qF "'$name'" "$work/windows.err" ||
    fail "a new file '$name' gave $(cat "$work/windows.status"): $(cat "$work/windows.err")"
  rm "$c/tiny/new/G/$name"
done
echo twin >"$c/tiny/new/G/a.txt"
pack_windows build tiny/old/G tiny/new/G -o out/tiny
grep -qF "'A.TXT' and 'a.txt' in tiny/new/G differ only in case" "$work/windows.err" ||
  fail "case twins gave $(cat "$work/windows.err")"

finish "haldrun-pack.exe under wine makes, reads and attaches what the Linux haldrun-pack does"
