#!/usr/bin/env bash
# Smoke test in a real tmux pane of 80x25: the menu, the prompt, a whole
# run and the outcome line, read back with capture-pane. The installer runs
# with an emptied environment (no locale at all, as in most containers);
# its menu and prompt must look exactly as under LANG=C.UTF-8.
# Usage: tmux_smoke.sh MAKE_TEST_INSTALLER
set -euo pipefail

# The script itself cuts the captured lines by characters, and tmux needs a
# UTF-8 locale: C.UTF-8 is built into glibc, so every Debian has it.
export LC_ALL=C.UTF-8
unset LANG LANGUAGE
probe="é"
[ "${#probe}" = 1 ] || { echo "FAIL: bash counts bytes even under LC_ALL=C.UTF-8" >&2; exit 1; }

make_installer=$1
dir=$(mktemp -d)
socket="haldrun-smoke-$$"
export TERM=${TERM:-xterm}
[ "$TERM" = dumb ] && export TERM=xterm
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$make_installer" "$dir"
# Each installer starts from an environment that holds only what is named.
installer_in() { echo "env -i PATH=/usr/bin:/bin TERM=$TERM $1 ./INSTALLE"; }
tmux_ new-session -d -s bare -x 80 -y 25 -c "$dir" "$(installer_in ''); echo \"exit=\$?\"; sleep 600"
tmux_ new-session -d -s utf8 -x 80 -y 25 -c "$dir" "$(installer_in LANG=C.UTF-8); sleep 600"

pane=bare
screen() { tmux_ capture-pane -p -t "$pane"; }
cursor() { tmux_ display -p -t "$pane" '#{cursor_x},#{cursor_y},#{cursor_flag}'; }
fail() {
  echo "FAIL: $1" >&2
  screen >&2
  exit 1
}
# Waits for text anywhere on the pane; gives up after a long while.
wait_for() {
  for _ in $(seq 600); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "never saw '$1'"
}
# Row (from 0) of the pane holds text from column (from 0) on.
expect_at() {
  local row=$1 col=$2 text=$3 line
  line=$(screen | sed -n "$((row + 1))p")
  [ "${line:$col:${#text}}" = "$text" ] || fail "row $row column $col: wanted '$text', got '$line'"
}
# Both panes show the same cells, with the cursor in the same state.
expect_panes_alike() {
  local bare utf8
  bare="$(pane=bare screen)$(pane=bare cursor)"
  utf8="$(pane=utf8 screen)$(pane=utf8 cursor)"
  [ "$bare" = "$utf8" ] || fail "$1 without a locale differs from LANG=C.UTF-8:
$utf8"
}

for pane in utf8 bare; do wait_for "2. Retourner au DOS"; done
expect_at 3 15 "╔═══"
expect_at 5 22 "PROGRAMME D'INSTALLATION DE HALDRUN"
expect_at 7 15 "╠═══"
expect_at 9 21 "1. Installer HALDRUN sur le disque dur"
expect_at 11 30 "2. Retourner au DOS"
expect_at 14 15 "╚═══"
expect_at 23 13 "Programme d'installation conçu par l'équipe de HALDRUN"
expect_panes_alike "the menu"

for pane in utf8 bare; do
  tmux_ send-keys -t "$pane" 1
  wait_for "où trouver AVELIN"
done
expect_at 8 16 "Dites au programme d'install. où trouver AVELIN"
expect_at 11 15 "║ C:\\AVELIN "
[ "$(cursor)" = "26,11,1" ] || fail "cursor not shown at column 26 of row 11"
expect_panes_alike "the prompt"

tmux_ send-keys -t bare Enter
wait_for "Appuyer sur une touche pour continuer"
expect_at 1 0 "mise à jour en cours C:\\AVELIN\\AVELIN.EXE ... completed"
tmux_ send-keys -t bare Space
wait_for "exit=1"
expect_at 0 0 "HALDRUN: Installation réussie"
expect_at 1 0 "exit=1"
[ "$(cat "$dir/AVELIN/AVELIN.EXE")" = "AVELIN version 1.0 -- leavec HALDRUN 1.1" ] || fail "the game was not updated"
echo "tmux smoke test passed"
