#!/usr/bin/env bash
# Real windows under Xvfb: closing the progress window while a file converts asks first.
# "Go on converting" (the default) leaves the batch running to its end; "Stop and Close" ends
# it, and no ffmpeg and no temporary file is left behind.
#
#   tests/xvfb/close-asks.sh BUILD
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" 1024x768x24 "$here/close-asks-inside.sh" "$build"
