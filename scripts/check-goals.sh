#!/usr/bin/env bash
# The sizes and the separation from the tests that the project keeps, each a check of its own:
#
#   check-goals.sh functions ROOT BUILD   no function of the engine (src/engine) is longer than
#       80 lines (clang-tidy's readability-function-size, over BUILD/compile_commands.json);
#       where there is no clang-tidy or no compile database it says so and passes, as ctest's
#       skip (exit 77).
#   check-goals.sh files ROOT             no file in src/ is longer than 1,000 lines, but those
#       listed below, each held to the length it had when it was listed; a listed file that
#       shrinks to the goal leaves the list.
#   check-goals.sh hooks ROOT             the program installs no test hook: a function whose
#       name says it is one (XSet...Hook, ...ForTest, ...ForTests, ...ForTesting), declared in
#       src/, is called only outside src/ (tests, fuzz targets, benches); nothing in src/ reads
#       an environment variable of the tests (MARVONI_TEST...) or includes a test header.
#
# Each finding names the file (and line where there is one).
set -euo pipefail

mode=${1:?usage: check-goals.sh functions|files|hooks ROOT [BUILD]}
root=$(cd "${2:?usage: check-goals.sh $mode ROOT [BUILD]}" && pwd)
cd "$root"

# The files longer than the goal, each at most this long: to be split, never to grow.
oversized=(
  "src/batch/ui/KRABatchConvertDialog.cpp 1659"
  "src/batch/clFolderListEntry.cpp 1483"
  "src/image/PxImageGIF.cpp 1245"
  "src/xclass/XFile.cpp 1124"
  "src/xclass/XHTTPClient.cpp 1086"
  "src/naming/NamingTemplate.cpp 1050"
)

functions() {
  local build=${1:?usage: check-goals.sh functions ROOT BUILD}
  build=$(cd "$build" && pwd)
  local tidy=${CLANG_TIDY:-clang-tidy}
  if ! command -v "$tidy" >/dev/null; then
    echo "goals: no clang-tidy here (scripts/setup.sh installs it); function sizes not checked"
    exit 77
  fi
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "goals: no compile database in $build (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)"
    exit 77
  fi
  local out
  out=$(mktemp)
  trap 'rm -f "$out"' RETURN
  # Four at a time: beside the rest of the suite, a parse of a file costs a few seconds. The
  # build's own warning options are GCC's, some unknown to clang's reading of the files.
  find src/engine -name '*.cpp' -print0 | sort -z |
    xargs -0 -n 4 -P "${GOALS_JOBS:-4}" "$tidy" -p "$build" --quiet -checks='-*,readability-function-size' \
      --extra-arg=-Wno-unknown-warning-option \
      -config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}' \
      --header-filter="^$root/src/engine/" >"$out" 2>&1 || true
  if grep -q 'error:' "$out"; then
    grep 'error:' "$out" | sort -u | head -20 >&2
    echo "goals: clang-tidy could not read the engine's files" >&2
    exit 1
  fi
  # "FILE:LINE:COL: warning: function 'NAME' exceeds ..." then "note: N lines including ...".
  local found
  found=$(awk '/readability-function-size/ { where = $1; sub(/:[0-9]+:$/, "", where); name = $0
                sub(/.*function /, "", name); sub(/ exceeds.*/, "", name); next }
               where && /note: [0-9]+ lines/ { n = $0; sub(/.*note: /, "", n); sub(/ lines.*/, "", n)
                print where ": " name " has " n " lines (at most 80)"; where = "" }' "$out" |
    sed "s|^$root/||" | sort -u)
  if [ -n "$found" ]; then
    echo "$found" >&2
    exit 1
  fi
  echo "goals: every engine function within 80 lines"
}

files() {
  local status=0 file lines limit entry
  declare -A allowed=()
  for entry in "${oversized[@]}"; do
    allowed[${entry% *}]=${entry##* }
  done
  while IFS= read -r -d '' file; do
    lines=$(wc -l <"$file")
    limit=${allowed[$file]:-1000}
    if [ "$lines" -gt "$limit" ]; then
      echo "$file: $lines lines (at most $limit)" >&2
      status=1
    elif [ -n "${allowed[$file]:-}" ] && [ "$lines" -le 1000 ]; then
      echo "$file: $lines lines, within the goal: take it off the list in scripts/check-goals.sh" >&2
      status=1
    fi
  done < <(find src \( -name '*.cpp' -o -name '*.h' \) -print0)
  for entry in "${!allowed[@]}"; do
    if [ ! -f "$entry" ]; then
      echo "$entry: listed in scripts/check-goals.sh, and gone" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "goals: every file in src/ within its length"
  return "$status"
}

hooks() {
  local status=0 name declared line
  # The hooks: names declared in a header of src/.
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    # Outside the header that declares it and the source that defines it, src/ never names it.
    while IFS= read -r line; do
      file=${line%%:*}
      declared=$(grep -rlw --include='*.h' -- "$name" src | head -1)
      [ "$file" = "$declared" ] && continue
      [[ "$file" == "${declared%.h}"*.cpp ]] && continue
      echo "$line: the program installs the test hook $name" >&2
      status=1
    done < <(grep -rnw -- "$name" src || true)
  done < <(grep -rhoE '\b(X?Set[A-Za-z0-9]*Hook|[A-Za-z0-9_]+ForTest(s|ing)?)\s*\(' src --include='*.h' |
    sed 's/\s*($//' | sort -u)
  if grep -rnE 'MARVONI_TEST|#include\s*[<"](gtest/|gmock/|common/Test)' src; then
    echo "goals: the lines above read the tests' environment or include a test header" >&2
    status=1
  fi
  [ "$status" -eq 0 ] && echo "goals: the program installs no test hook"
  return "$status"
}

case "$mode" in
functions) functions "${3:-}" ;;
files) files ;;
hooks) hooks ;;
*)
  echo "usage: check-goals.sh functions|files|hooks ROOT [BUILD]" >&2
  exit 2
  ;;
esac
