#!/usr/bin/env bash
# Real windows under Xvfb, the end of a run and of a window as a new user meets them: a run
# that ends with the status log names the source it moved to the trash, and the setup it goes
# back to says that source is gone; Ctrl+W on the batch converter reached from --convert-files
# by way of the launcher goes back to the launcher, the program still running.
#
#   tests/xvfb/run-ends.sh BUILD SCREEN
set -euo pipefail
build=$1
screen=$2
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" "${screen}x24" "$here/run-ends-inside.sh" "$build"
