#!/usr/bin/env bash
# The part of batch-roads.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="batch-roads"
. "$here/xvfb-common.sh"
# The program runs under a user name of the test's own, as it has its own home.
export USER=tester
# The batch converter again, the program still running.
back_on_batch() {
  alive "$1"
  wait_window "Batch Converter" || fail "not back on the batch converter after $1"
}
# From the setup: its Convert, and the batch paused once it runs. Prints the progress window.
run_paused() {
  press_return "Converter Setup" || fail "the setup never came after Convert ($1): were the ticks lost?"
  local progress
  progress=$(wait_window "Converting") || fail "the progress window never showed ($1)"
  key_in "$progress" Return # Pause: the keyboard starts on it
  echo "$progress"
}
# The same from the batch converter (its ticks kept): Convert first.
convert_paused() {
  key_in "$1" Return
  run_paused "$2"
}
# Ticks the folder the batch converter shows (the tree has the keyboard) and converts it. The
# tree selects the folder once its way there is listed: until then Space ticks nothing, and
# Convert says that nothing is ticked; then it is tried again.
message() { find_window "^Batch Converter$"; }
setup_or_message() { find_window "Converter Setup" >/dev/null || message >/dev/null; }
tick_shown_folder() {
  local tries=0 box
  while :; do
    key_in "$1" space
    key_in "$1" Return
    wait_until setup_or_message || fail "Convert did nothing"
    find_window "Converter Setup" >/dev/null && return 0
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || fail "the batch converter is not on the folder shown last: nothing to convert"
    box=$(message) && key_in "$box" Return
    wait_until eval '! message >/dev/null' || fail "the message stayed up"
  done
}
# The progress window's Cancel (after Pause in the Tab order).
cancel() {
  key_in "$1" Tab
  key_in "$1" Return
}
stop_and_close() {
  xclose "$1"
  local question
  question=$(wait_window "Stop the Conversions") || fail "closing the converting window did not ask"
  key_in "$question" alt+s
}
# Once stopped: no ffmpeg, and nothing beside the sources (the unfinished output goes).
strays() { find "$work/media" -mindepth 2 ! -name "*.mkv"; }
converting() { pgrep -f "ffmpeg.*$work/media"; }
clean() { ! converting >/dev/null && [ -z "$(strays)" ]; }
nothing_left() {
  wait_until clean || fail "left after $1: $(converting) $(strays)"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/media/long" "$work/media/short" "$work/home" "$work/tmp"
mkdir -m 0700 "$work/run"
long_clip "$build" "$work/media/long/long clip.mkv"
ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -f lavfi -i sine=duration=1 \
  -shortest -c:v mpeg4 -c:a aac "$work/media/short/short.mkv"

# 1. --convert-folder, a batch that finishes: leaving it (Escape) shows the batch converter
#    with its ticks, which convert again.
launch --convert-folder "$work/media/short"
press_return "Batch Converter" || fail "the batch converter never showed"
press_return "Converter Setup" || fail "the setup never came after Convert"
wait_batch_finished || fail "the batch did not finish"
key_in "$(find_window Finished)" Escape
batch=$(back_on_batch "leaving the finished batch")
key_in "$batch" Return
setup=$(wait_window "Converter Setup") || fail "the ticks were lost after the finished batch"
key_in "$setup" Escape
batch=$(back_on_batch "the setup's Escape")
# The program's last window: closing it asks first, saying that the program ends.
xclose "$batch"
question=$(wait_window "End the Program") || fail "closing the batch converter of --convert-folder did not ask"
key_in "$question" alt+c
wait_ended "closing the batch converter of --convert-folder"
[ -s "$work/media/short/short.mp4" ] || fail "no output of the short clip"
rm "$work/media/short/short.mp4"

# 2. --convert-folder, a batch that runs: Cancel goes back to the batch converter with its
#    ticks; Stop and Close closes it, and the program with it (its last window).
launch --convert-folder "$work/media/long"
batch=$(wait_window "Batch Converter") || fail "the batch converter never showed"
progress=$(convert_paused "$batch" "--convert-folder")
cancel "$progress"
batch=$(back_on_batch "Cancel")
nothing_left "Cancel"
progress=$(convert_paused "$batch" "after Cancel")
stop_and_close "$progress"
wait_ended "Stop and Close in the last window"
nothing_left "Stop and Close"

# 3. The launcher's batch converter opens on the folder shown last (the one above: Space ticks
#    it, and Convert finds its clip); Cancel goes back to it, and Stop and Close brings the
#    launcher back in its place.
launch
launcher=$(wait_window "^Marvoni Video Converter$") || fail "the launcher never showed"
key_in "$launcher" Tab # the Batch Converter tile, after Video Converter
key_in "$launcher" Return
batch=$(wait_window "Batch Converter") || fail "the launcher's batch converter never showed"
tick_shown_folder "$batch"
progress=$(run_paused "the launcher's batch converter")
cancel "$progress"
batch=$(back_on_batch "Cancel from the launcher")
progress=$(convert_paused "$batch" "after Cancel, from the launcher")
stop_and_close "$progress"
alive "Stop and Close from the launcher"
launcher=$(wait_window "^Marvoni Video Converter$") || fail "the launcher did not come back"
find_window "Batch Converter" >/dev/null && fail "the batch converter is still shown"
nothing_left "Stop and Close from the launcher"
xclose "$launcher"
wait_ended "closing the launcher"
echo "the roads out of a batch under Xvfb"
