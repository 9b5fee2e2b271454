#!/usr/bin/env bash
# Real windows under Xvfb: a run that ends while the progress window's Options menu is open
# ends as any other, with Skip Finished Screen off (the finished screen) and on (back to the
# setup), and the program lives on.
#
#   tests/xvfb/menu-at-end.sh BUILD
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" 1024x768x24 "$here/menu-at-end-inside.sh" "$build"
