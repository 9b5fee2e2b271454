#!/usr/bin/env bash
# Real windows under Xvfb, driven by the keyboard alone: an effect added in the converter setup
# opens on its first field, so that typed values reach it and Return keeps them (the output is
# as long as they say); Escape leaves the batch converter's List and Concatenate Setup for the
# batch converter. A screenshot of the effect's page is kept.
#
#   tests/xvfb/keyboard-roads.sh BUILD [SHOT.png]
set -euo pipefail
build=$1
shot=${2:-$build/xvfb-keyboard-roads-effect.png}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/own-display.sh" 1024x768x24 "$here/keyboard-roads-inside.sh" "$build" "$shot"
