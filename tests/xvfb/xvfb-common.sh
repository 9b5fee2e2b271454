# What the Xvfb tests share (sourced): waiting for windows and files, keys, screenshots.
# Every wait polls for its condition; the limits (minutes) only guard against hangs, so a
# loaded machine makes the tests slower, never red.

# Each test has a work folder of its own, removed (with the program it started, $pid) when the
# script ends; fail says what went wrong, named after $xvfb_test, with the program's log (and a
# picture of the screen to $XVFB_SHOT when that is set).
xvfb_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pid=
xvfb_cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap xvfb_cleanup EXIT
fail() {
  echo "xvfb ${xvfb_test:-test}: $*" >&2
  if [ -n "${XVFB_SHOT:-}" ]; then screenshot "$XVFB_SHOT" "$(xdotool getdisplaygeometry | tr ' ' x)" || true; fi
  [ -f "$work/log" ] && cat "$work/log" >&2
  exit 1
}
# The program the test started ($pid): still running (else the test fails, saying after what),
# ended, and waited for until it has ended.
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended: $1"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_ended() {
  wait_until ended || fail "the program did not end: $1"
  wait "$pid" 2>/dev/null || true
  pid=
}
# Starts the installed program ($work/prefix) with a home, settings and temporary folder of
# the test's own; its output goes to the log fail shows.
launch() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" _APPDATA_OVERRIDE="$work/home" TMPDIR="$work/tmp" \
    XDG_RUNTIME_DIR="$work/run" "$work/prefix/bin/marvoni-video" "$@" >"$work/log" 2>&1 &
  pid=$!
}

# Asks the window to close, as its title bar's close button does.
xclose() { python3 "$xvfb_here/../tools/x-close/x-close.py" "$1"; }
# Presses a key in the window (given the focus first).
key_in() {
  focus_window "$1" || fail "the window $1 never got the focus"
  xdotool key "$2"
}

# Runs the command until it succeeds, for up to $XVFB_WAIT_LIMIT seconds (default 120: well
# inside ctest's limit, so that a wait that runs out fails with the script's own message).
wait_until() {
  local end=$((SECONDS + ${XVFB_WAIT_LIMIT:-120}))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The first visible window whose title contains the text, once one shows.
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep .; }
wait_window() { wait_until find_window "$1"; }

# Gives the window the input focus and waits until the X server says it has it; keys pressed
# after that reach it, as the server queues the focus change before them.
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] || { xdotool windowfocus "$1" 2>/dev/null; false; }; }
focus_window() {
  # --sync waits without a limit of its own for the focus to arrive, also for a window that
  # went away meanwhile: the wait below is the one with a limit.
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
  wait_until has_focus "$1"
}

# Waits for the window, gives it the focus and presses Return (its default button).
press_return() {
  local id
  id=$(wait_window "$1") || return 1
  focus_window "$id" || return 1
  xdotool key --window "$id" Return
}

# Waits until the batch has ended either way: the progress dialog says "Finished", or the
# status log that a failure opens shows. True only for "Finished", so that a failed conversion
# fails the test at once instead of when a wait for its output runs out.
batch_ended() { find_window "Finished" >/dev/null || find_window "Status Information" >/dev/null; }
wait_batch_finished() {
  wait_until batch_ended || return 1
  find_window "Finished" >/dev/null
}

# The whole screen (WxH, by default 1280x1024), through ffmpeg's X11 grabber.
screenshot() {
  ffmpeg -v error -nostdin -y -f x11grab -video_size "${2:-1280x1024}" -i "$DISPLAY" -frames:v 1 "$1"
}

# The program starts once the server has said it is ready, but on a loaded machine
# a client could still find no server at the display: the tests start only once one answers.
display_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }
wait_until display_answers || { echo "xvfb: the X server at $DISPLAY never answered" >&2; exit 1; }

# Copies a clip of 240 s to the path: long enough that a batch still converts it while a test
# looks (the tests pause it first). Made once per build folder (it takes seconds), and copied.
long_clip() {
  local kept="$1/tests/clips/close-asks-240s-320x240.mkv"
  if [ ! -s "$kept" ]; then
    mkdir -p "$1/tests/clips"
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=240:size=320x240:rate=25 \
      -f lavfi -i sine=duration=240:sample_rate=8000 -shortest -c:v mpeg4 -q:v 10 -c:a aac "$kept.partial-$$.mkv"
    mv "$kept.partial-$$.mkv" "$kept"
  fi
  cp "$kept" "$2"
}
