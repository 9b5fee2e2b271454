#!/usr/bin/env bash
# The part of run-ends.sh that runs inside the X server.
set -euo pipefail
[ -n "${XVFB_TRACE:-}" ] && set -x
build=$1
here=$(cd "$(dirname "$0")" && pwd)
xvfb_test="run-ends"
. "$here/xvfb-common.sh"
export USER=tester
clip() {
  ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i sine=duration=1 \
    -shortest -c:v mpeg4 -c:a aac "$1"
}
clipboard() { python3 "$here/../tools/x-clipboard/x-clipboard.py"; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/media" "$work/home" "$work/tmp"
mkdir -m 0700 "$work/run"
# The old source is made first: the road below runs while it rests, as a user's files have.
old="$work/media/old clip.mkv"
clip "$old"
# The setup opens on GIF Animation, Delete Source File (to the trash) in its chain.
mkdir -m 0700 "$work/home/MarvoniVideo"
XCLASS_XREGISTRY_LOCATION="$work/home/MarvoniVideo/XRegistry" "$build/tests/tools/setup-tool" \
  profile set "GIF Animation" --dsp '-dspeffect1 "Delete Source File=-DELSOURCERECYCLE"' --active >/dev/null || fail "the profile was not stored"

# 1. --convert-files, Escape to the launcher, its Batch Converter, then Ctrl+W: back to the
#    launcher, the program still running.
launch --convert-files "$old"
setup=$(wait_window "Converter Setup") || fail "the setup never showed"
key_in "$setup" Escape
launcher=$(wait_window "^Marvoni Video Converter$") || fail "the setup's Escape did not lead to the launcher"
key_in "$launcher" Tab # the Batch Converter tile, after Video Converter
key_in "$launcher" Return
batch=$(wait_window "Batch Converter") || fail "the launcher's batch converter never showed"
key_in "$batch" ctrl+w
launcher_back() { ! find_window "Batch Converter" >/dev/null && find_window "^Marvoni Video Converter$" >/dev/null; }
wait_until launcher_back || { alive "Ctrl+W on the batch converter"; fail "Ctrl+W did not go back to the launcher"; }
alive "Ctrl+W on the batch converter of the --convert-files road"
xclose "$(find_window "^Marvoni Video Converter$")"
wait_ended "closing the launcher"

# 2. Two files through GIF Animation with Delete Source File: the new one is kept (changed
#    too recently), the old one goes to the trash; the status log names it.
rested() { [ $(($(date +%s) - $(stat -c %Z "$old"))) -gt 31 ]; }
wait_until rested || fail "the old source never rested"
new="$work/media/new clip.mkv"
clip "$new"
launch --convert-files "$old" "$new"
press_return "Converter Setup" || fail "the setup never showed"
wait_until batch_ended || fail "the run did not end"
log=$(wait_window "Status Information") || fail "the run ended without the status log: $(ls "$work/media") $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null)"
[ -e "$old" ] && fail "the old source was not moved to the trash"
[ -e "$new" ] || fail "the new source went, though it had just been written"
# find's own status is left out: folders other tests remove meanwhile make it fail, found or not.
in_trash() { [ -n "$(find / -xdev -path "*Trash*/files/old clip.mkv" -print -quit 2>/dev/null || true)" ]; }
in_trash || fail "the old source is not in a trash"
# The Information tab (the only one: the new source's note is no error) copied whole with
# Ctrl+A and Ctrl+C in its outline (Tab reaches it from the tab bar): it says what became of
# the old source.
key_in "$log" ctrl+Tab
says_trashed() { clipboard | grep -q "old clip.mkv was moved to the trash"; }
copied_trashed() {
  key_in "$log" ctrl+a
  key_in "$log" ctrl+c
  wait_until says_trashed
}
tabs=0
until XVFB_WAIT_LIMIT=5 copied_trashed; do
  tabs=$((tabs + 1))
  [ "$tabs" -lt 4 ] || fail "the status log does not name the source moved to the trash: $(clipboard)"
  key_in "$log" Tab
done
# 3. Escape, which leaves the log as OK does: the setup the run came from says the old source
#    is gone and converts only the new one.
key_in "$log" Escape
setup=$(wait_window "Converter Setup") || fail "OK did not go back to the setup"
rm -f "$work/media/new clip.gif"
key_in "$setup" Return
asks() { find_window "Files Already Exist" >/dev/null; }
ended_or_asks() { batch_ended || asks; }
wait_until ended_or_asks || fail "the second run did not end"
asks && fail "Convert asked about the output of the source that is gone"
[ -s "$work/media/new clip.gif" ] || fail "the new source was not converted again"
alive "the second run"
echo "the ends of a run and of the batch converter under Xvfb"
