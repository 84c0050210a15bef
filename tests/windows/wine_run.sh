#!/usr/bin/env bash
# Runs a Windows program under wine64 on a drive C: of its own: a fresh
# WINEPREFIX in a temporary directory, removed afterwards with its wine
# server. The prefix is a copy of one template, initialised once per build
# directory (the first caller makes it, under a lock): wineboot takes many
# seconds, a copy of hard links a few milliseconds. The system's files are
# shared that way; the registry, which wine rewrites, is copied.
# Usage: wine_run.sh TEMPLATE_DIR [PROGRAM [ARGS...]]; with no PROGRAM it
# only makes the template.
# With WINE_RUN_DRIVE_C=DIR, DIR stands for C:\: its entries are copied
# there before the run and back afterwards. With WINE_RUN_CWD=NAME the
# program starts in C:\NAME.
set -euo pipefail
template=$1
shift
wine=${WINE64:-/usr/lib/wine/wine64}
server=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wine writes a console to its terminal, and names to the disk, in the
# locale's character set: UTF-8, as the Linux installer's, even with no
# locale set (CI).
export LC_ALL=C.UTF-8

(
  flock 9
  if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    WINEPREFIX=$template "$wine" wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$template "$server" -w
    [ -f "$template/system.reg" ] || { echo "wine_run.sh: wineboot made no prefix in $template" >&2; exit 1; }
    touch "$template/.ready"
  fi
) 9>"$template.lock"
[ $# -gt 0 ] || exit 0

prefix=$(mktemp -d "${TMPDIR:-/tmp}/haldrun-wine-XXXXXX")
cleanup() {
  WINEPREFIX=$prefix "$server" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
cp -al "$template/." "$prefix/"
rm -f "$prefix/.ready" "$prefix"/*.reg
cp "$template"/*.reg "$prefix/"
drive_c=${WINE_RUN_DRIVE_C:-}
[ -z "$drive_c" ] || cp -r "$drive_c/." "$prefix/drive_c/"
# The prefix's own processes (services, the driver host) start with the
# first program and inherit its stderr: started first, by a program of no
# interest, their messages (a driver host's crash, seen under load) are
# not taken for the tested program's. The server stays until cleanup.
WINEPREFIX=$prefix "$server" -p
WINEPREFIX=$prefix "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
status=0
(cd "$prefix/drive_c/${WINE_RUN_CWD:-}" && WINEPREFIX=$prefix exec "$wine" "$@") || status=$?
if [ -n "$drive_c" ]; then
  for entry in "$drive_c"/* "$drive_c"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=$(basename "$entry")
    rm -rf "$entry"
    cp -r "$prefix/drive_c/$name" "$drive_c/" 2>/dev/null || true
  done
fi
exit $status
