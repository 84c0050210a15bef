#!/usr/bin/env bash
# A damaged download never half-installs on Windows either: the Windows
# installer, with a small payload attached plain (behind its stamp record)
# and compressed, each damaged in one place (one bit in the record, the
# data, the commands, the trailer or the envelope, or the file cut short),
# runs under wine and stops with "read error on patch file" before its
# first write, the game as it was. A plain payload attached without a
# record runs unchecked and makes the new game.
# Usage: damage_run.sh WINDOWS_INSTALLER LINUX_BUILD_DIR WINE_RUN...
set -euo pipefail
exe=$1 linux=$2 wine_run=("${@:3}")
source "$(dirname "$0")/script_support.sh"

# A small game: an updated file, a created one in a new directory.
mkdir -p "$work/old/AVELIN" "$work/new/AVELIN/SONS"
head -c 20000 /dev/zero | tr '\0' 'a' >"$work/old/AVELIN/AVELIN.EXE"
{ head -c 9000 "$work/old/AVELIN/AVELIN.EXE"; echo "version 2"; head -c 9000 "$work/old/AVELIN/AVELIN.EXE"; } \
  >"$work/new/AVELIN/AVELIN.EXE"
echo "un son" >"$work/new/AVELIN/SONS/VENT.VOC"
"$linux/haldrun-pack" build "$work/old/AVELIN" "$work/new/AVELIN" -o "$work/payload" >/dev/null
"$linux/haldrun-pack" attach "$exe" "$work/payload" -o "$work/plain.exe"
"$linux/haldrun-pack" build --compress "$work/old/AVELIN" "$work/new/AVELIN" -o "$work/packed" >/dev/null
"$linux/haldrun-pack" attach "$exe" "$work/packed" -o "$work/packed.exe"

size() { stat -c %s "$1"; }
u32le_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# The installer run on a fresh copy of the old game: it must end with the
# read error and leave the game untouched.
expect_refused() {
  local what=$1 installer=$2 status=0
  rm -rf "$work/c" && mkdir -p "$work/c" && cp -r "$work/old/AVELIN" "$work/c/AVELIN"
  cp "$installer" "$work/c/setup.exe"
  printf '1\r\r ' | WINE_RUN_DRIVE_C="$work/c" "${wine_run[@]}" 'C:\setup.exe' >"$work/out" 2>"$work/err" || status=$?
  [ $status = 255 ] && [ "$(cat "$work/err")" = "read error on patch file" ] ||
    fail "$what: status $status, said: $(cat "$work/err")"
  diff -r "$work/c/AVELIN" "$work/old/AVELIN" >/dev/null || fail "$what: the game was written"
  [ ! -e "$work/c/AVELIN/0.\$\$\$" ] || fail "$what: a temporary was left"
}

# One bit flipped in a part of installer, counted from the part's start (from
# its end when the offset is negative), one damage a line of the table on
# stdin: PART OFFSET BIT WHAT. The parts' bounds are in $bounds_PART.
damages() {  # INSTALLER
  local part offset bit what from to
  while read -r part offset bit what; do
    read -r from to <<<"$(eval echo "\$bounds_$part")"
    cp "$1" "$work/damaged.exe"
    if [ "$offset" -ge 0 ]; then offset=$((from + offset)); else offset=$((to + offset)); fi
    flip_bit "$work/damaged.exe" $offset "$bit"
    expect_refused "$what" "$work/damaged.exe"
  done
}
cut_by() {  # WHAT INSTALLER BYTES
  head -c $(($(size "$2") - $3)) "$2" >"$work/damaged.exe"
  expect_refused "$1" "$work/damaged.exe"
}

# The plain installer: image | record | zeros to 8 bytes | data | commands | trailer.
f=$work/plain.exe end=$(size "$work/plain.exe") record=$(size "$exe")
tail=$((end - 8))
datalen=$(u32le_at "$f" $((tail + 4))) cmdlen=$(u32le_at "$f" "$tail")
data=$((tail - cmdlen - datalen)) commands=$((tail - cmdlen))
bounds_record="$record $((record + 20))" bounds_data="$data $commands"
bounds_commands="$commands $tail" bounds_trailer="$tail $end"
damages "$f" <<'TABLE'
record 0 1 the record's magic
record 8 16 the record's length
record 16 1 the record's CRC
record -1 128 the record's last byte
data 0 1 the first data byte
data -1 64 the last data byte
commands 0 1 the first opcode
commands -1 1 OP_END
trailer 0 1 cmdlen's low bit
trailer 4 16 datalen's bit 4
trailer -1 128 datalen's high bit
TABLE
cut_by "a cut of the last byte" "$f" 1
cut_by "a cut of the whole trailer and more" "$f" 40

# The compressed installer: image | zeros to 8 bytes | packed streams | envelope (40 bytes).
f=$work/packed.exe end=$(size "$work/packed.exe")
envelope=$((end - 40))
bounds_packed="$((end - $(size "$work/packed"))) $envelope" bounds_envelope="$envelope $end"
damages "$f" <<'TABLE'
packed 0 1 the first packed byte
packed -1 128 the last packed byte
envelope 16 2 the envelope's data length
envelope 28 32 the envelope's CRC
envelope -1 128 the envelope's marker
TABLE
cut_by "a cut of the last byte, compressed" "$f" 1

# A payload behind the bare installer by hand: no record, no check.
cat "$exe" "$work/payload" >"$work/by-hand.exe"
rm -rf "$work/c" && mkdir -p "$work/c" && cp -r "$work/old/AVELIN" "$work/c/AVELIN"
cp "$work/by-hand.exe" "$work/c/setup.exe"
status=0
printf '1\r\r ' | WINE_RUN_DRIVE_C="$work/c" "${wine_run[@]}" 'C:\setup.exe' >/dev/null 2>"$work/err" || status=$?
[ $status = 1 ] || fail "the payload without a record ended with $status: $(cat "$work/err")"
diff -r "$work/c/AVELIN" "$work/new/AVELIN" >/dev/null || fail "the payload without a record did not make the new game"

finish "every damaged Windows installer stops before it writes"
