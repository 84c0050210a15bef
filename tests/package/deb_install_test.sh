#!/usr/bin/env bash
# The package on a fresh machine: the .deb that CPack makes of this build is
# unpacked into an empty root, and its files alone, with an emptied
# environment, make an installer for the demo game and install HALDRUN with
# it. The demo's trees come from avelin-gen: the game, not the package.
# Usage: deb_install_test.sh BUILD_DIR AVELIN_GEN
set -euo pipefail
build=$1 gen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack"; }
debs=("$work"/package/haldrun_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no haldrun_*.deb"
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root"
echo "== $(basename "$deb"):"
dpkg-deb -c "$deb" | awk '{ print "   " $1, $3, $6 }'

for file in usr/bin/haldrun-pack usr/lib/haldrun/haldrun-install \
    usr/share/man/man1/haldrun-pack.1.gz usr/share/man/man6/haldrun-install.6.gz \
    usr/share/doc/haldrun/copyright usr/share/doc/haldrun/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
windows=$(sed -n 's/^HALDRUN_WINDOWS_INSTALLER:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -n "$windows" ]; then
  cmp -s "$windows" "$root/usr/lib/haldrun/haldrun-install.exe" || fail "the Windows installer is not in the package as built"
fi

clean_env=(env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$work" LC_ALL=C.UTF-8)
MANWIDTH=80 "${clean_env[@]}" man -l "$root/usr/share/man/man1/haldrun-pack.1.gz" > "$work/man.txt" 2>&1 ||
  fail "man -l haldrun-pack.1.gz: $(cat "$work/man.txt")"
grep -q 'haldrun-pack attach' "$work/man.txt" || fail "the man page rendered without its attach command"

"$gen" "$work/trees" >/dev/null
mkdir "$work/author" "$work/player"
cd "$work/author"
"${clean_env[@]}" haldrun-pack build "$work/trees/old/AVELIN" "$work/trees/new/AVELIN" -o payload
# No installer named: attach takes the one the package installed.
"${clean_env[@]}" haldrun-pack attach payload -o setup
bare=$root/usr/lib/haldrun/haldrun-install
cmp -s -n "$(stat -c %s "$bare")" "$bare" setup || fail "attach did not take the installed bare installer"

cp -r "$work/trees/old/AVELIN" "$work/player/AVELIN"
cd "$work/player"
status=0
printf '1\r ' | env -i PATH=/usr/bin:/bin "$work/author/setup" > run.txt 2>&1 || status=$?
[ "$status" = 1 ] || { cat run.txt >&2; fail "the installer ended with $status, not 1 (an ending through the menu)"; }
diff -r AVELIN "$work/trees/new/AVELIN" || fail "the game is not the HALDRUN version after the run"
grep -q 'Installation réussie' run.txt || fail "no outcome line \"HALDRUN: Installation réussie\""
echo "== the installer made from the installed files installed HALDRUN"
