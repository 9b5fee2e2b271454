#!/usr/bin/env bash
# Real windows under Xvfb: a batch that no batch converter started is left for its converter
# setup, with its files, whichever road opened the setup (--convert-files, the launcher's Video
# Converter): Cancel, Escape and "Stop and Close", and leaving a finished batch. Only closing
# the last window ends the program.
#
#   tests/xvfb/setup-roads.sh BUILD
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" 1024x768x24 "$here/setup-roads-inside.sh" "$build"
