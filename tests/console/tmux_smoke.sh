#!/usr/bin/env bash
# Smoke test in a real tmux pane of 80x25: the menu, the prompt, a whole
# run and the outcome line, read back with capture-pane.
# Usage: tmux_smoke.sh MAKE_TEST_INSTALLER
set -euo pipefail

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
tmux_ new-session -d -x 80 -y 25 -c "$dir" "./INSTALLE; echo \"exit=\$?\"; sleep 600"

screen() { tmux_ capture-pane -p -t 0; }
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

wait_for "2. Retourner au DOS"
expect_at 3 15 "╔═══"
expect_at 5 22 "PROGRAMME D'INSTALLATION DE HALDRUN"
expect_at 7 15 "╠═══"
expect_at 9 21 "1. Installer HALDRUN sur le disque dur"
expect_at 11 30 "2. Retourner au DOS"
expect_at 14 15 "╚═══"

tmux_ send-keys -t 0 1
wait_for "où trouver AVELIN"
expect_at 8 16 "Dites au programme d'install. où trouver AVELIN"
expect_at 11 15 "║ C:\\AVELIN "
[ "$(tmux_ display -p -t 0 '#{cursor_x},#{cursor_y}')" = "26,11" ] || fail "cursor not at column 26 of row 11"

tmux_ send-keys -t 0 Enter
wait_for "Appuyer sur une touche pour continuer"
expect_at 1 0 "mise à jour en cours C:\\AVELIN\\AVELIN.EXE ... completed"
tmux_ send-keys -t 0 Space
wait_for "exit=1"
expect_at 0 0 "HALDRUN: Installation réussie"
expect_at 1 0 "exit=1"
[ "$(cat "$dir/AVELIN/AVELIN.EXE")" = "AVELIN version 1.0 -- leavec HALDRUN 1.1" ] || fail "the game was not updated"
echo "tmux smoke test passed"
