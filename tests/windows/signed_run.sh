#!/usr/bin/env bash
# Signed Windows installers: the demo's payload attached (plain and
# compressed), then signed with a throwaway certificate made here. The
# signed installer runs under wine and leaves the new game, haldrun-pack
# reads its payload before the certificate table, the signature still
# verifies afterwards (it covers the payload), and a signed installer takes
# no payload.
# Usage: signed_run.sh WINDOWS_INSTALLER LINUX_BUILD_DIR WINE_RUN...
set -euo pipefail
exe=$1 linux=$2 wine_run=("${@:3}")
source "$(dirname "$0")/script_support.sh"

demo_payload
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj "/CN=HALDRUN test publisher" 2>/dev/null

for kind in plain compressed; do
  flag=()
  [ $kind = plain ] || flag=(--compress)
  rm -f "$work/signed.exe"
  "$linux/haldrun-pack" attach "${flag[@]}" "$exe" "$work/payload" -o "$work/unsigned.exe"
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n HALDRUN \
    -in "$work/unsigned.exe" -out "$work/signed.exe" >/dev/null
  "$linux/haldrun-pack" list "$work/signed.exe" >/dev/null || fail "$kind: list does not read the signed installer"

  rm -rf "$work/applied" && cp -r "$work/old/AVELIN" "$work/applied"
  "$linux/haldrun-pack" apply "$work/signed.exe" "$work/applied" >/dev/null ||
    fail "$kind: apply does not run the signed installer's payload"
  diff -r "$work/applied" "$work/new/AVELIN" >/dev/null || fail "$kind: apply did not make the new game"

  rm -rf "$work/c" && mkdir -p "$work/c" && cp -r "$work/old/AVELIN" "$work/c/AVELIN"
  status=0
  printf '1\r\r ' | WINE_RUN_DRIVE_C="$work/c" "${wine_run[@]}" "$work/signed.exe" >"$work/out" 2>&1 || status=$?
  [ $status = 1 ] || fail "$kind: the signed installer ended with $status: $(tail -c 300 "$work/out")"
  diff -r "$work/c/AVELIN" "$work/new/AVELIN" >/dev/null || fail "$kind: the signed installer did not make the new game"

  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/verify" 2>&1 ||
    fail "$kind: the signature no longer verifies: $(tail -3 "$work/verify")"

  status=0
  "$linux/haldrun-pack" attach --replace "$work/signed.exe" "$work/payload" -o "$work/again.exe" 2>"$work/err" ||
    status=$?
  [ $status = 1 ] && [ "$(cat "$work/err")" = "haldrun-pack: '$work/signed.exe' is signed already: sign after attaching" ] ||
    fail "$kind: attach to a signed installer gave $status: $(cat "$work/err")"
  [ ! -e "$work/again.exe" ] || fail "$kind: attach to a signed installer wrote its output"
done

finish "signed installers run under wine and keep their signature"
