#!/usr/bin/env bash
# The part of convert-folder.sh that runs inside the X server.
set -euo pipefail
build=$1
shot=$2
xvfb_test="convert-folder"
. "$(dirname "$0")/xvfb-common.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/tree/a/b" "$work/home"
for clip in a/one a/b/two; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -f lavfi -i sine=duration=1 \
    -shortest -c:v mpeg4 -c:a aac "$work/tree/$clip.mkv"
done
echo "not media" >"$work/tree/a/notes.txt"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" _APPDATA_OVERRIDE="$work/home" \
  "$work/prefix/bin/marvoni-video" --convert-folder "$work/tree/a" >"$work/log" 2>&1 &
pid=$!
press_return "Batch Converter" || fail "the batch converter never showed"
press_return "Converter Setup" || fail "the converter setup never came after Convert"
wait_batch_finished || fail "the batch did not finish: $(cat "$work/log")"
for out in a/one a/b/two; do
  [ -s "$work/tree/$out.mp4" ] || fail "no output for $out"
  ffprobe -v error "$work/tree/$out.mp4" >/dev/null || fail "ffprobe cannot read $out.mp4"
done
[ ! -e "$work/tree/a/notes.mp4" ] || fail "the text file was converted"
screenshot "$shot"
echo "converted a folder under Xvfb; screenshot in $shot"
