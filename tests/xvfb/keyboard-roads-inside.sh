#!/usr/bin/env bash
# The part of keyboard-roads.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
shot=$2
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="keyboard-roads"
. "$here/xvfb-common.sh"
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
# Every frame a key frame: the setup's default page copies the picture, and a copy cut at 3 s
# starts exactly there only from a key frame (elsewhere the run says so, with warnings).
clip() {
  ffmpeg -v error -nostdin -f lavfi -i "testsrc=duration=$2:size=320x240:rate=25" -f lavfi -i "sine=duration=$2" \
    -shortest -c:v mpeg4 -g 1 -c:a aac "$1"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/media/trim" "$work/media/join" "$work/home" "$work/tmp"
mkdir -m 0700 "$work/run"
clip "$work/media/trim/eight.mkv" 8
clip "$work/media/join/a.mkv" 1
clip "$work/media/join/b.mkv" 1

# 1. Trim added from the setup's effects: Alt+D opens the menu, whose last effects are Trim,
#    Watermark and [Custom] (a distribution's ffmpeg has every effect). "3", Tab, "2", Return.
launch --convert-files "$work/media/trim/eight.mkv"
setup=$(wait_window "Converter Setup") || fail "the converter setup never showed"
key_in "$setup" alt+d
# The menu is a window of its own, without a name: any shown window but the setup.
menu() { xdotool search --onlyvisible --classname . 2>/dev/null | grep -vx "$setup" | head -1 | grep .; }
wait_until menu >/dev/null || fail "Add Effect opened no menu"
xdotool key Up Up Up Return
trim=$(wait_window "^Trim$") || fail "the menu's third effect from the end opened no Trim page"
focus_window "$trim" || fail "the Trim page never got the focus"
xdotool type --delay 50 "3"
xdotool key Tab
xdotool type --delay 50 "2"
screenshot "$shot" 1024x768
xdotool key Return
gone() { ! find_window "^Trim$" >/dev/null; }
wait_until gone || fail "Return in the Trim page's field did not take it"
key_in "$setup" alt+c
wait_batch_finished || fail "the trimmed conversion did not finish"
output=$(find "$work/media/trim" -type f ! -name eight.mkv | head -1)
[ -n "$output" ] || fail "no output of the trimmed clip"
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output") || fail "the output is not readable"
awk -v l="$length" 'BEGIN { exit !(l > 2.8 && l < 3.3) }' ||
  fail "the output is $length s long, not the 3 s that trimming 3 s and 2 s off 8 s leaves"
stop

# 2. The batch converter's List and Concatenate Setup: Escape goes back to the batch converter.
launch --convert-folder "$work/media/join"
batch=$(wait_window "Batch Converter") || fail "the batch converter never showed"
key_in "$batch" alt+l
list=$(wait_window "Files Converting") || fail "List showed no list"
key_in "$list" Escape
batch=$(wait_window "Batch Converter") || fail "Escape did not leave the List for the batch converter"
alive "Escape in the List"
key_in "$batch" alt+n
join=$(wait_window "Concatenate Setup") || fail "Concatenate showed no Concatenate Setup"
key_in "$join" Escape
wait_window "Batch Converter" >/dev/null || fail "Escape did not leave Concatenate Setup for the batch converter"
alive "Escape in Concatenate Setup"
stop
echo "keyboard roads under Xvfb; screenshot in $shot"
