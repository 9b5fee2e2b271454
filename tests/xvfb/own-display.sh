#!/usr/bin/env bash
# Runs a command under an Xvfb server of its own, on a display the server chooses itself
# (-displayfd): the server takes the first display whose lock it can create, so tests started
# together, or beside another X server on the machine, never race for one number. Only
# clients holding this run's cookie may connect. The server ends with the command. It never
# resets: a server resets when its last client leaves, and a program started again right after
# the test stopped the one before met the reset and could not connect.
#
#   tests/xvfb/own-display.sh WxHxDEPTH COMMAND [ARG...]
set -euo pipefail
screen=$1
shift
dir=$(mktemp -d)
server=
child=
own_display_cleanup() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap own_display_cleanup EXIT
# A test stopped by ctest's limit still takes its server with it.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The server reads every cookie of its file, whatever display an entry names; the clients look
# theirs up by display, so the entry for the chosen display is added once it is known.
export XAUTHORITY=$dir/Xauthority
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"

# Two servers choosing at the same moment can both take one number: the second finds the
# first's lock file before its process id is written, reads it as stale and takes the display
# over, and the first one's clients then reach nobody. So servers of this machine choose one
# at a time (until the chosen number is written, the lock file is whole), and a server that
# still loses a race is started again.
number=
for attempt in 1 2 3 4 5; do
  rm -f "$dir/display"
  mkfifo "$dir/display"
  exec 9>"${TMPDIR:-/tmp}/marvoni-xvfb-choose.lock"
  flock 9
  Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$XAUTHORITY" -screen 0 "$screen" 3>"$dir/display" 2>"$dir/server.log" 9>&- &
  server=$!
  read -r number <"$dir/display" || true
  flock -u 9
  exec 9>&-
  if [[ "$number" =~ ^[0-9]+$ ]]; then break; fi
  wait "$server" 2>/dev/null || true
  server=
  echo "xvfb: the X server did not start (attempt $attempt):" >&2
  cat "$dir/server.log" >&2
done
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "xvfb: the X server did not start" >&2
  exit 1
fi
export DISPLAY=:$number
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

"$@" &
child=$!
status=0
wait "$child" || status=$?
child=
# A failed test says whether its server was still there, and what the server said.
if [ "$status" -ne 0 ]; then
  kill -0 "$server" 2>/dev/null || echo "xvfb: the X server on $DISPLAY ended while the test ran" >&2
  if [ -s "$dir/server.log" ]; then
    echo "xvfb: the X server on $DISPLAY said:" >&2
    tail -n 20 "$dir/server.log" >&2
  fi
fi
exit "$status"
