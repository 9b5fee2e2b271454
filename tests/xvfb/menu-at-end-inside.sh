#!/usr/bin/env bash
# The part of menu-at-end.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="menu-at-end"
. "$here/xvfb-common.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/media" "$work/tmp" "$work/home/MarvoniVideo"
mkdir -m 0700 "$work/run"
registry="$work/home/MarvoniVideo/XRegistry"
# Freed memory is overwritten: a widget used after it was deleted fails at once, not only when
# its memory happens to be taken again.
export MALLOC_PERTURB_=165
XCLASS_XREGISTRY_LOCATION="$registry" "$build/tests/tools/setup-tool" profile set "Matroska (H264)" --active >/dev/null ||
  fail "the profile was not stored"
# Long enough that the menu is open well before the file ends.
clip="$work/media/film.mp4"
long_clip "$build" "$clip"
skip_finished() { XCLASS_XREGISTRY_LOCATION="$registry" "$build/tests/tools/xclass-tool" reg get kRASkipedFinish 2>/dev/null; }

# Starts a run and opens the Options menu of its progress window (Alt+O), which stays open.
run_with_menu_open() {
  rm -f "$work/media/film.mkv"
  launch --convert-files "$clip"
  press_return "Converter Setup" || fail "the setup never showed"
  progress=$(wait_window "Converting") || fail "the progress window never showed"
  key_in "$progress" alt+o
}
output_whole() {
  local length
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/media/film.mkv") || return 1
  awk -v l="$length" 'BEGIN { exit !(l > 239 && l < 241) }'
}

# 1. Skip Finished Screen off: the finished screen shows under the open menu.
run_with_menu_open
wait_until batch_ended || fail "the run did not end"
find_window "Finished" >/dev/null || fail "the run did not end on the finished screen"
alive "the run ended with the Options menu open"
# The menu goes with Escape; the window and program stay.
xdotool key Escape
alive "Escape after the run's end"
output_whole || fail "the output is not the whole film"
# Skip Finished Screen ticked from the menu as a user does: the fourth item down.
progress=$(find_window "Finished") || fail "the finished screen went away"
key_in "$progress" alt+o
xdotool key Down Down Down Down Return
ticked() { [ "$(skip_finished)" = 1 ]; }
wait_until ticked || fail "Skip Finished Screen was not ticked: $(skip_finished)"
alive "ticking Skip Finished Screen"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=

# 2. Skip Finished Screen on: the window goes back to the setup while the menu is open. The
#    menu is opened twice, as when the option is changed during the run.
run_with_menu_open
xdotool key Escape
key_in "$progress" alt+o
back_to_setup() { ! find_window "Converting" >/dev/null && find_window "Converter Setup" >/dev/null; }
wait_until back_to_setup || { alive "the run ended with the Options menu open"; fail "the run did not go back to the setup"; }
# Events after the switch (the menu's own timers among them) find nothing gone: the pointer
# crosses where the menu was, and the setup takes the keyboard.
xdotool mousemove 40 400 mousemove 60 420 mousemove 300 300
setup=$(wait_window "Converter Setup") || { alive "the way back to the setup"; fail "the setup went away"; }
focus_window "$setup" || { alive "the way back to the setup"; fail "the setup never took the focus"; }
alive "the run ended with the Options menu open and Skip Finished Screen on"
output_whole || fail "the second output is not the whole film"
echo "a run ends with the Options menu open under Xvfb"
