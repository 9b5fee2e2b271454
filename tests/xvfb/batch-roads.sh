#!/usr/bin/env bash
# Real windows under Xvfb: the roads out of a batch the batch converter started, from
# --convert-folder and from the launcher. A finished batch, and Cancel, go back to the batch
# converter with its ticks; "Stop and Close" closes the window with the batch converter (the
# program, from --convert-folder; the launcher comes back, from the launcher); closing the
# batch converter of --convert-folder, the last window, asks first; and the next batch
# converter opens on the folder shown last.
#
#   tests/xvfb/batch-roads.sh BUILD SCREEN
set -euo pipefail
build=$1
screen=$2
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" "${screen}x24" "$here/batch-roads-inside.sh" "$build"
