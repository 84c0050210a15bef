#!/usr/bin/env bash
# The Windows installer against the Linux one, on pipes: the demo's payload
# attached to both, plain and compressed, the same keys given to both, and
# the same bytes must come out (stdout, stderr, exit status) and the same
# game be left behind.
# Usage: demo_run.sh WINDOWS_INSTALLER LINUX_BUILD_DIR WINE_RUN...
set -euo pipefail
exe=$1 linux=$2 wine_run=("${@:3}")
source "$(dirname "$0")/script_support.sh"

demo_payload
"$linux/haldrun-pack" attach "$exe" "$work/payload" -o "$work/install.exe"
"$linux/haldrun-pack" attach "$linux/haldrun-install" "$work/payload" -o "$work/install"
"$linux/haldrun-pack" attach --compress "$exe" "$work/payload" -o "$work/packed.exe"
"$linux/haldrun-pack" attach --compress "$linux/haldrun-install" "$work/payload" -o "$work/packed"
"$linux/haldrun-pack" list "$work/install.exe" >/dev/null || fail "list does not take the .exe"
"$linux/haldrun-pack" list "$work/packed.exe" >/dev/null || fail "list does not take the compressed .exe"
linux_installer=install windows_installer=install.exe

# One run of each installer on a fresh copy of TREE with KEYS on stdin.
run_both() {
  local name=$1 keys=$2 tree=$3
  for side in linux windows; do
    rm -rf "$work/$side" && mkdir -p "$work/$side"
    [ -z "$tree" ] || cp -r "$tree" "$work/$side/AVELIN"
  done
  local status=0
  (cd "$work/linux" && printf "$keys" | "../$linux_installer" >../linux.out 2>../linux.err) || status=$?
  echo $status >"$work/linux.status"
  status=0
  printf "$keys" | WINE_RUN_DRIVE_C="$work/windows" "${wine_run[@]}" "$work/$windows_installer" \
    >"$work/windows.out" 2>"$work/windows.err" || status=$?
  echo $status >"$work/windows.status"
  for part in out err status; do
    cmp -s "$work/linux.$part" "$work/windows.$part" ||
      fail "$name: $part differs: $(diff <(od -c "$work/linux.$part") <(od -c "$work/windows.$part") | head -5)"
  done
  if [ -d "$work/linux/AVELIN" ] || [ -d "$work/windows/AVELIN" ]; then
    diff -r "$work/linux/AVELIN" "$work/windows/AVELIN" >/dev/null || fail "$name: the games differ"
  fi
}

run_both "the whole demo run" '1\r\r ' "$work/old/AVELIN"
diff -r "$work/windows/AVELIN" "$work/new/AVELIN" >/dev/null || fail "the run did not make the new game"
[ "$(cat "$work/windows.status")" = 1 ] || fail "the whole run ended with $(cat "$work/windows.status")"
run_both "a finished game" '1\r\r ' "$work/new/AVELIN"
run_both "leaving at the menu" '2' "$work/old/AVELIN"
run_both "Escape at the prompt, then leaving" '1\0332' "$work/old/AVELIN"
run_both "the end of input at the menu" '' "$work/old/AVELIN"
run_both "another directory typed" '1\b\b\b\b\b\bNOWHERE\r ' "$work/old/AVELIN"
run_both "no game" '1\r ' ""

# One bit flipped in the middle of the payload, the same in both: each
# installer finds it by the payload's stamp and stops before its first
# command, with the game as it was.
cp "$work/install" "$work/install.good"
cp "$work/install.exe" "$work/install.exe.good"
payload_middle=$(($(stat -c %s "$work/payload") / 2))
flip_bit "$work/install" $(($(stat -c %s "$work/install") - payload_middle)) 1
flip_bit "$work/install.exe" $(($(stat -c %s "$work/install.exe") - payload_middle)) 1
run_both "a damaged installer" '1\r\r ' "$work/old/AVELIN"
grep -qx 'read error on patch file' "$work/windows.err" || fail "the damaged installer said: $(cat "$work/windows.err")"
diff -r "$work/windows/AVELIN" "$work/old/AVELIN" >/dev/null || fail "the damaged installer wrote to the game"
mv "$work/install.good" "$work/install"
mv "$work/install.exe.good" "$work/install.exe"

# The compressed payload, decoded by the Windows installer as it runs.
linux_installer=packed windows_installer=packed.exe
run_both "the whole demo run, compressed" '1\r\r ' "$work/old/AVELIN"
diff -r "$work/windows/AVELIN" "$work/new/AVELIN" >/dev/null || fail "the compressed run did not make the new game"
[ "$(cat "$work/windows.status")" = 1 ] || fail "the whole compressed run ended with $(cat "$work/windows.status")"
run_both "a finished game, compressed" '1\r\r ' "$work/new/AVELIN"

# A host link planted at the payload's temporary name is never written
# through: the file it leads to outside the game stays as it was.
mkdir -p "$work/planted"
cp -r "$work/old/AVELIN" "$work/planted/AVELIN"
echo precious >"$work/planted/outside.txt"
ln -s ../outside.txt "$work/planted/AVELIN/0.\$\$\$"
printf '1\r\r ' | WINE_RUN_DRIVE_C="$work/planted" "${wine_run[@]}" "$work/install.exe" >/dev/null 2>&1 || true
[ "$(cat "$work/planted/outside.txt")" = precious ] || fail "a link at the temporary name was written through"

finish "the Windows installer's runs match the Linux installer's byte for byte"
