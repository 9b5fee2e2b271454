#!/usr/bin/env bash
# The part of close-asks.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="close-asks"
. "$here/xvfb-common.sh"
alive() { kill -0 "$pid" 2>/dev/null; }
no_question() { ! find_window "Stop the Conversions" >/dev/null; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir "$work/media" "$work/home" "$work/tmp"
mkdir -m 0700 "$work/run"
clip="$work/media/long clip.mkv"
# Long enough that the question comes while it converts; the batch is paused before the close,
# so that the conversion cannot end on its own while the question is open.
long_clip "$build" "$clip"

start() {
  rm -f "$work/media/long clip.mp4"
  XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" _APPDATA_OVERRIDE="$work/home" \
    "$work/prefix/bin/marvoni-video" --convert-files "$clip" >"$work/log" 2>&1 &
  pid=$!
  press_return "Converter Setup" || fail "the converter setup never showed"
  progress=$(wait_window "Converting") || fail "the progress window never showed"
  # The keyboard starts on Pause.
  key_in "$progress" Return
  question_after_close
}

question_after_close() {
  xclose "$progress"
  question=$(wait_window "Stop the Conversions") || fail "closing the converting window did not ask"
  alive || fail "the program ended on the close, before the answer"
}

# 1. Go on (Return: the default answer): the window stays, and once resumed the batch ends.
start
key_in "$question" Return
wait_until no_question || fail "the question stayed up"
alive || fail "the program ended after going on"
find_window "Converting" >/dev/null || fail "the progress window went away after going on"
key_in "$progress" Return # Resume
wait_window "Finished" >/dev/null || fail "the batch never finished after going on"
# The whole source, paused and resumed: 240 s of it, not what had arrived before the pause.
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/media/long clip.mp4") ||
  fail "the output is not readable"
awk -v l="$length" 'BEGIN { exit !(l > 239 && l < 241) }' || fail "the output is $length s long, not 240 s"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=

# 2. Stop (Alt+S): the conversion stops, the window closes and with it this program.
start
key_in "$question" alt+s
wait_until ended || fail "the program did not end after Stop and Close"
wait "$pid" 2>/dev/null || true
pid=
no_ffmpeg() { ! pgrep -f "$work/media" >/dev/null; }
wait_until no_ffmpeg || fail "an ffmpeg is left running: $(pgrep -af "$work/media")"
left=$(find "$work/media" -mindepth 1 ! -name "long clip.mkv")
[ -z "$left" ] || fail "left in the media folder: $left"
left=$(find "$work/tmp" -mindepth 1)
[ -z "$left" ] || fail "left in the temporary folder: $left"
echo "closing a converting window asks under Xvfb"
