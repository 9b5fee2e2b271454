#!/usr/bin/env bash
# The part of setup-roads.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="setup-roads"
. "$here/xvfb-common.sh"
# The setup again, the program still running, and its files with it: its Convert converts the
# long clip once more (the progress window shows, paused at once). Prints the progress window.
converts_again() {
  alive "$1"
  local setup progress
  setup=$(wait_window "Converter Setup") || fail "not back on the setup after $1"
  key_in "$setup" Return
  progress=$(wait_window "Converting") || fail "the setup after $1 does not convert its file"
  key_in "$progress" Return # Pause: the keyboard starts on it
  echo "$progress"
}
cancel() {
  key_in "$1" Tab
  key_in "$1" Return
}
converting() { pgrep -f "ffmpeg.*$work/media"; }
strays() { find "$work/media" -mindepth 1 ! -name "long clip.mkv" ! -name "short.mkv" ! -name "short.mp4"; }
clean() { ! converting >/dev/null && [ -z "$(strays)" ]; }
nothing_left() { wait_until clean || fail "left after $1: $(converting) $(strays)"; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/media" "$work/home" "$work/tmp"
mkdir -m 0700 "$work/run"
long_clip "$build" "$work/media/long clip.mkv"
ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -f lavfi -i sine=duration=1 \
  -shortest -c:v mpeg4 -c:a aac "$work/media/short.mkv"

# 1. --convert-files: Cancel, then Escape and Stop and Close, each back on the setup with its
#    file; the close button of the last window then asks, saying that the program ends.
launch --convert-files "$work/media/long clip.mkv"
progress=$(converts_again "the start")
cancel "$progress"
nothing_left "Cancel"
progress=$(converts_again "Cancel")
# Off the Pause button first: a button still drawn pressed by Return takes Escape for itself.
key_in "$progress" Tab
key_in "$progress" Escape
question=$(wait_window "Stop the Conversions") || fail "Escape in the converting window did not ask"
key_in "$question" alt+s
nothing_left "Escape and Stop and Close"
progress=$(converts_again "Escape and Stop and Close")
xclose "$progress"
question=$(wait_window "Stop the Conversions") || fail "closing the converting window did not ask"
key_in "$question" alt+s
wait_ended "Stop and Close in the last window"
nothing_left "Stop and Close in the last window"

# 2. The launcher's Video Converter: Cancel, and a finished batch left with Escape, go back to
#    the setup; the setup's Escape goes back to the launcher, whose close ends the program.
choose() {
  local launcher chooser
  launcher=$(wait_window "^Marvoni Video Converter$") || fail "the launcher never showed"
  key_in "$launcher" Return # the Video Converter tile has the keyboard
  chooser=$(wait_window "Choose Files to Convert") || fail "Video Converter opened no file chooser"
  key_in "$chooser" ctrl+a
  xdotool type --delay 20 "$1"
  key_in "$chooser" Return
  # Keys for the setup wait until the chooser, and the pop-up completing the typed name, have
  # gone: until then they could reach no window.
  one_window() { [ "$(xdotool search --onlyvisible --classname . 2>/dev/null | wc -l)" -eq 1 ]; }
  wait_until one_window || fail "the file chooser stayed open"
}
launch
choose "$work/media/long clip.mkv"
progress=$(converts_again "choosing the long clip")
cancel "$progress"
nothing_left "Cancel from the launcher"
setup=$(wait_window "Converter Setup") || fail "Cancel did not go back to the setup"
find_window "^Marvoni Video Converter$" >/dev/null && fail "the launcher shows instead of the setup after Cancel"
key_in "$setup" Escape
choose "$work/media/short.mkv"
setup=$(wait_window "Converter Setup") || fail "the chosen file opened no setup"
key_in "$setup" Return
wait_batch_finished || fail "the short clip did not convert"
key_in "$(find_window Finished)" Escape
alive "leaving the finished batch"
setup=$(wait_window "Converter Setup") || fail "leaving the finished batch did not go back to the setup"
find_window "^Marvoni Video Converter$" >/dev/null && fail "the launcher shows instead of the setup"
[ -s "$work/media/short.mp4" ] || fail "no output of the short clip"
key_in "$setup" Escape
launcher=$(wait_window "^Marvoni Video Converter$") || fail "the setup's Escape did not go back to the launcher"
alive "the setup's Escape"
xclose "$launcher"
wait_ended "closing the launcher"
echo "the roads back to a converter setup under Xvfb"
