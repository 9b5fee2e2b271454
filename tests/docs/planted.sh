#!/usr/bin/env bash
# The document name check must catch what it is there for and nothing else. A small tree made
# here with a document that uses every rule passes; each planted fault, alone in that
# document, makes it fail and name the document's line. Then the real map: a copy with a
# made-up function and a made-up path fails on exactly those two lines more than the map
# itself (whether the map itself passes is Docs.ArchitectureNamesExist's to say).
set -uo pipefail
root=$(cd "${1:?usage: planted.sh SOURCE_ROOT}" && pwd)
check="$root/scripts/check-doc-names.sh"
. "$(dirname "$0")/../common/PlantedFaults.sh"

# put FILE LINE...: writes FILE (under the small tree) with these lines.
put() {
  local file=$1
  shift
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$@" >"$tree/$file"
}

tree="$work/tree"
put src/engine/clRun.h '#pragma once' 'class clRun {' 'public:' '    void start();' '    int waitInline() { return 0; }' '};'
put src/engine/clRun.cpp '#include "engine/clRun.h"' 'void clRun::start() {}' 'static int PXIMAGE_FORMAT_PNG = 1;'
put src/engine/CMakeLists.txt 'add_library(engine_core clRun.cpp)'
put src/naming/ui/Dialog.h '#pragma once'
put src/kit/KRAView.h '#pragma once' 'namespace KitScreen { int fitInside(); }' 'struct KRAViewEntry {};'
put tests/common/TestFiles.h '#pragma once'
put tests/engine/RunTest.cpp 'TEST(RunTest, StartsOnce) {}' 'TEST_F( RunFixture , Stops ) {}'
put tests/CMakeLists.txt 'add_test(NAME Layers.Demo COMMAND x)' 'add_test(NAME Fuzz.${name} COMMAND y)'
put tests/tools/demo-tool/Commands.cpp 'const ToolCommand kGo("go", "", Go);' 'const ToolCommand kStopAll("stop-all", "", Stop);'
put tests/tools/shot/main.cpp 'int main() {}'
put fuzz/CMakeLists.txt 'marvoni_fuzz_target(json FuzzJSON.cpp xclass)' 'marvoni_image_fuzz_target(bmp FuzzBmp.cpp)'
put fuzz/FuzzJSON.cpp 'extern "C" int LLVMFuzzerTestOneInput() { return 0; }'
put bench/json_bench.cpp 'int main() {}'
put scripts/check-x.sh 'true'
put resources/dsp-logo-crop.png ''
put CMakeLists.txt 'project(demo)'

# The clean document: one token of every rule, and every kind of token that is skipped.
clean=(
  '# Demo'
  ''
  'The run: `clRun`, `clRun::start`, `clRun::waitInline()`, `KitScreen::fitInside`, `start(int)`,'
  '`src/engine/`, `engine/clRun.h`, `src/engine/clRun.cpp`, `#include "engine/clRun.h"`,'
  '`"common/TestFiles.h"`, `clRun.cpp`, `ui/`, `engine/clRun.h/.cpp`, `resources/dsp-logo-NAME.png`,'
  '`tests/<library>/`, `PXIMAGE_FORMAT_*`, `KRAView…Entry`, `engine_core`, `json_bench`.'
  'Tests `Layers.Demo`, `RunTest.StartsOnce`, `RunFixture.Stops`, `Fuzz.NAME`, `Fuzz.json`; the'
  '`json` and `bmp` fuzz targets; the `json`'
  'fuzz target.'
  'Tools: `build/tests/tools/demo-tool go --fast`, `demo-tool stop-all`, `shot NAME OUT.png`,'
  '`build/tests/tools/`, `build/bench/json_bench [N]`, `build/fuzz/fuzz-json crash`,'
  '`./scripts/check-x.sh --all`, `marvoni_fuzz_target(NAME FuzzNAME.cpp LIBRARY…)`.'
  'A span that runs on: `build/tests/tools/demo-tool'
  'go`. Skipped: `ctest -L outcome`, `-loglevel level+info`, `--list`, `QT_QPA_PLATFORM=offscreen`,'
  '`42`, `~/.config/x.conf`, `/tmp`, `$TMPDIR`, `[Contact Sheet]`, `.desktop`, `"a message"`,'
  "\`'-vcodec libx264'\`, \`org.gnome.SessionManager\`, \`build/tests/clips/\`, \`\`double \`ticks\` \`\`."
  ''
  '```'
  'notAName `nowhereAtAll` src/never/here.h'
  '```'
  ''
  '| tool | commands |'
  '|---|---|'
  '| `demo-tool` | `go`, `stop-all` |'
  '| `shot` | `--list`, `NAME OUT.png` |'
  ''
  '| prefix | meaning |'
  '|---|---|'
  '| `KRA` | `KRAViewEntry` |'
  '| `cl` | `cl…` |'
)
printf '%s\n' "${clean[@]}" >"$work/clean.md"
if ! out=$("$check" "$tree" "$work/clean.md" 2>&1); then
  bad "the clean document fails the check:"$'\n'"$out"
fi

# plant NAME TEXT [AT]: the clean document with a paragraph of TEXT added at its end must fail,
# naming the TEXT's line AT (default its first).
n=0
plant() {
  n=$((n + 1))
  local doc="$work/planted$n.md" out
  printf '%s\n' "${clean[@]}" "" "$2" >"$doc"
  local where="$doc:$((${#clean[@]} + 1 + ${3:-1})):"
  if out=$("$check" "$tree" "$doc" 2>&1); then
    bad "$1: the check passed a planted fault"
  elif ! grep -qF -- "$where" <<<"$out"; then
    bad "$1: the check failed, but did not name $where:"$'\n'"$out"
  fi
}
plant "a made-up function" 'Calls `startAgain`.'
plant "a made-up member" 'Calls `clRun::startAgain`.'
plant "a member of the wrong class" 'Calls `KitScreen::start`.'
plant "a made-up path" 'In `engine/clWalk.h`.'
plant "a made-up folder" 'In `src/walk/`.'
plant "a made-up bare file" 'In `clWalk.cpp`.'
plant "half of a pair" 'In `engine/clRun.h/.h`; `kit/KRAView.h/.cpp`.'
plant "a placeholder path nothing matches" 'Logos `resources/fx-logo-NAME.png`.'
plant "an include of a made-up header" 'Write `#include "engine/clWalk.h"`.'
plant "a made-up tool" 'Run `walk-tool go`.'
plant "a made-up tool by its build path" 'Run `build/tests/tools/walker go`.'
plant "a made-up sub-command" 'Run `build/tests/tools/demo-tool walk`.'
plant "a made-up sub-command in a table" $'| tool | x |\n|---|---|\n| `demo-tool` | `walk` |' 3
plant "a made-up bench" 'Run `build/bench/walk_bench`.'
plant "a made-up test" 'Run `RunTest.Walks`.'
plant "a made-up suite" 'Run `Walk.NAME`.'
plant "a made-up fuzz target" 'The `walk` fuzz target.'
plant "a made-up fuzz program" 'Run `build/fuzz/fuzz-walk crash`.'
plant "a made-up prefix" $'| prefix | x |\n|---|---|\n| `Zq` | y |' 3
plant "a placeholder name nothing matches" 'Every `WALK_FORMAT_*`.'
plant "a made-up name in a call" 'Calls `walkAll(NAME, 3)`.'
# A span over two lines is reported at the line it opens on.
n=$((n + 1))
printf '%s\n' "${clean[@]}" '' 'See `demo-tool' 'walk` here.' >"$work/planted$n.md"
out=$("$check" "$tree" "$work/planted$n.md" 2>&1) && bad "a span over two lines: passed"
grep -qF -- "$work/planted$n.md:$((${#clean[@]} + 2)):" <<<"$out" || bad "a span over two lines: not named at its first line:"$'\n'"$out"

# The real map: a made-up function and a made-up path, added to a copy, are caught at their
# lines, and nothing else changes. The names are made here, so that no file of the tree (this
# one included) has them.
real="$root/docs/ARCHITECTURE.md"
fake_function="clFFMPEG::plantedStage$$x$RANDOM"
fake_path="engine/KRAPlanted$$x$RANDOM.h"
copy="$work/ARCHITECTURE.md"
lines=$(wc -l <"$real")
{
  head -n 20 "$real"
  echo "A stage \`$fake_function\` in \`$fake_path\`."
  tail -n +21 "$real"
} >"$copy"
real_out=$("$check" "$root" "$real" 2>&1)
copy_out=$("$check" "$root" "$copy" 2>&1) && bad "the map with planted names passes"
expected=$(printf '%s\n' "$real_out" | awk -v real="$real:" -v copy="$copy:" '
    index($0, real) == 1 { rest = substr($0, length(real) + 1); at = rest + 0; sub(/^[0-9]+/, "", rest); print copy (at + (at >= 21)) rest }'
  printf '%s\n' "$copy:21: \`$fake_function\`" "$copy:21: \`$fake_path\`")
got=$(printf '%s\n' "$copy_out" | grep -F "$copy:" | sed -E 's/(`[^`]*`).*/\1/')
expected=$(printf '%s\n' "$expected" | sed -E 's/(`[^`]*`).*/\1/' | sort)
got=$(printf '%s\n' "$got" | sort)
if [ "$expected" != "$got" ]; then
  bad "the map with planted names: expected the map's own findings and the two planted ones:"$'\n'"expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$got"
fi
[ "$(wc -l <"$copy")" -eq $((lines + 1)) ] || bad "the copy of the map is not one line longer"

planted_finish "document name check" "every planted fault caught, the clean document passes"
