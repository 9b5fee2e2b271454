#!/usr/bin/env bash
# The goals' checks must catch what they are there for: a small tree made here passes each, and
# each planted fault, alone in a copy of it, makes its check fail and name the file. The function
# check runs clang-tidy over a compile database of the small tree's own (skipped without it).
set -uo pipefail
root=$(cd "${1:?usage: planted.sh SOURCE_ROOT}" && pwd)
check="$root/scripts/check-goals.sh"
. "$(dirname "$0")/../common/PlantedFaults.sh"

# lines N: N numbered lines of a comment.
lines() { seq -f '// line %g' "$1"; }

# expect MODE NAME TREE pass|WHERE: the check passes the tree, or fails naming WHERE.
expect() {
  local mode=$1 name=$2 tree=$3 want=$4 out
  if out=$("$check" "$mode" "$tree" "$tree/build" 2>&1); then
    [ "$want" = pass ] || bad "$name: the $mode check passed a tree with a planted fault"
  elif [ "$want" = pass ]; then
    bad "$name: the $mode check fails a clean tree:"$'\n'"$out"
  elif ! grep -qF -- "$want" <<<"$out"; then
    bad "$name: the $mode check failed, but did not name $want:"$'\n'"$out"
  fi
}

# The clean tree: the listed long files each over the goal but within their length, a file at
# the goal, a hook declared and defined where it belongs, an engine function of 80 lines.
base="$work/base"
mkdir -p "$base/src/xclass" "$base/src/app" "$base/src/engine/run" "$base/build"
while read -r file limit; do
  mkdir -p "$(dirname "$base/$file")"
  lines "$limit" >"$base/$file"
done < <(sed -n 's/^  "\(src\/[^ ]*\) \([0-9]*\)"$/\1 \2/p' "$check")
lines 1000 >"$base/src/app/AtTheGoal.cpp"
printf '%s\n' '#pragma once' 'void XSetClockHook(long (*now)());' 'int countForTests();' >"$base/src/xclass/XClock.h"
printf '%s\n' '#include "xclass/XClock.h"' 'void XSetClockHook(long (*)()) {}' 'int countForTests() { return 0; }' \
  >"$base/src/xclass/XClock.cpp"
printf '%s\n' '#include "xclass/XClock.h"' 'int main() { return 0; }' >"$base/src/app/main.cpp"
# body LINES: a function of that many lines as clang-tidy counts them (from its opening brace
# to the line before its closing one).
body() {
  echo 'int Long(int x)'
  echo '{'
  for _ in $(seq $(($1 - 2))); do echo '    x += 1;'; done
  echo '    return x;'
  echo '}'
}
body 80 >"$base/src/engine/run/Long.cpp"
printf '[{"directory": "%s", "command": "c++ -std=c++20 -c %s", "file": "%s"}]\n' "$base" \
  "$base/src/engine/run/Long.cpp" "$base/src/engine/run/Long.cpp" >"$base/build/compile_commands.json"

# plant NAME: a copy of the clean tree to plant one fault in; its path in $tree.
plant() {
  tree="$work/$1"
  cp -a "$base" "$tree"
  sed -i "s|$base|$tree|g" "$tree/build/compile_commands.json"
}

expect files clean "$base" pass
expect hooks clean "$base" pass

plant past-goal && lines 1001 >"$tree/src/app/AtTheGoal.cpp" && expect files "a file past the goal" "$tree" src/app/AtTheGoal.cpp
first=$(sed -n 's/^  "\(src\/[^ ]*\) [0-9]*"$/\1/p' "$check" | head -1)
plant grown && echo '// more' >>"$tree/$first" && expect files "a listed file grown" "$tree" "$first"
plant shrunk && lines 900 >"$tree/$first" && expect files "a listed file within the goal" "$tree" "$first"
plant gone && rm "$tree/$first" && expect files "a listed file gone" "$tree" "$first"

plant installs && printf '%s\n' '#include "xclass/XClock.h"' 'long Now() { return 0; }' \
  'int main() { XSetClockHook(&Now); }' >"$tree/src/app/main.cpp" && expect hooks "a hook installed" "$tree" src/app/main.cpp:3
plant counts && echo 'int Run() { return countForTests(); }' >>"$tree/src/app/main.cpp" &&
  expect hooks "a test's function called" "$tree" src/app/main.cpp:3
plant includes && echo '#include "common/TestFiles.h"' >>"$tree/src/app/main.cpp" &&
  expect hooks "a test header included" "$tree" src/app/main.cpp:3
plant reads && echo 'const char* kName = "MARVONI_TEST_SLOW";' >>"$tree/src/app/main.cpp" &&
  expect hooks "a test's variable read" "$tree" src/app/main.cpp:3

if command -v "${CLANG_TIDY:-clang-tidy}" >/dev/null; then
  expect functions "80 lines" "$base" pass
  plant long && body 81 >"$tree/src/engine/run/Long.cpp" && expect functions "81 lines" "$tree" "src/engine/run/Long.cpp:1: 'Long' has 81 lines"
  # Where there is no compile database the check is skipped, not passed.
  rm "$base/build/compile_commands.json"
  "$check" functions "$base" "$base/build" >/dev/null 2>&1
  [ $? -eq 77 ] || bad "no compile database: the function check did not say it was skipped"
else
  echo "no clang-tidy here: the function check's cases skipped"
fi

planted_finish "goals check" "every planted fault caught, the clean tree passes"
