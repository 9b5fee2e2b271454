#!/usr/bin/env bash
# The layering check must catch what it is there for: each planted fault, alone in an otherwise
# clean tree, makes it fail and name the file and line; the clean trees pass. The engine's stage
# folders are held to their order as the libraries are to theirs, and so is where a function is
# defined against where it is declared. One tree is a
# small one made here (every rule, the windows' exceptions), the other a copy of the real src/.
# The link check (--links) passes the build folder's own link graph, and fails on a copy of
# the project configured with a headless library linking Qt Widgets (one cmake configure, a
# few seconds) and on the build's graph with the media layer linking the kit, or the setup's
# widget-free core linking its windows.
set -uo pipefail
root=${1:?usage: planted.sh SOURCE_ROOT BUILD}
build=${2:?usage: planted.sh SOURCE_ROOT BUILD}
check="$root/scripts/check-layers.sh"
. "$(dirname "$0")/../common/PlantedFaults.sh"

# put TREE FILE LINE...: writes FILE (under TREE/src) with these lines.
put() {
  local tree=$1 file=$2
  shift 2
  mkdir -p "$(dirname "$tree/src/$file")"
  printf '%s\n' "$@" >"$tree/src/$file"
}

# expect_pass NAME TREE
expect_pass() {
  local out
  if ! out=$("$check" "$2" 2>&1); then
    bad "$1: a clean tree fails the check:"$'\n'"$out"
  fi
}

# expect_fail NAME TREE WHERE: fails, and its message names WHERE ("src/FILE:LINE").
expect_fail() {
  local out
  if out=$("$check" "$2" 2>&1); then
    bad "$1: the check passed a tree with a planted fault"
  elif ! grep -qF -- "$3" <<<"$out"; then
    bad "$1: the check failed, but did not name $3:"$'\n'"$out"
  fi
}

# A small tree: every layer folder, widgets where they are allowed, reached directly and
# through a project header.
base="$work/base"
for lib in xclass image platform kit media job naming engine/base engine/words engine/run engine/after \
  engine/conversion engine/batch \
  progress setup batch app; do
  put "$base" "$lib/Plain.h" '#pragma once' "#include \"xclass/Plain.h\"" '#include <vector>'
done
put "$base" xclass/Plain.h '#pragma once' '#include <string>'
put "$base" kit/Panel.h '#pragma once' '#include <QWidget>' '#include "kit/Plain.h"'
put "$base" kit/Text.h '#pragma once' '#include <QString>' '#include <QImage>'
# A chain of headers in the kit, so that a widget reaches its first link only through the rest.
for i in 1 2 3 4; do
  put "$base" "kit/Chain$i.h" '#pragma once' "#include \"kit/Chain$((i + 1)).h\""
done
put "$base" kit/Chain5.h '#pragma once' '#include "kit/Panel.h"'
put "$base" media/Info.cpp '#include "media/Plain.h"' '#include "kit/Text.h"' '#include <QImage>'
put "$base" media/ui/Art.h '#pragma once' '#include <QtWidgets/QPushButton>'
put "$base" naming/Model.h '#pragma once' '#include "media/Plain.h"' '#include <QAbstractTableModel>'
put "$base" naming/ui/Dialog.h '#pragma once' '#include <QDialog>' '#include "naming/Model.h"' '#include "kit/Panel.h"'
put "$base" naming/ui/Dialog.cpp '#include "naming/ui/Dialog.h"' '#include <QtWidgets>'
put "$base" engine/run/Run.cpp '#include "naming/Model.h"' '#include <QAction>' '#include <QProcess>' '#  include "job/Plain.h"' \
  '#include "engine/run/Plain.h"' '#include "engine/words/Plain.h"' '#include "engine/base/Plain.h"'
put "$base" engine/after/Outcome.cpp '#include "engine/after/Plain.h"' '#include "engine/run/Plain.h"' '#include "engine/words/Plain.h"'
put "$base" engine/batch/Runner.h '#pragma once' '#include "engine/run/Plain.h"' '#include "engine/base/Plain.h"'
put "$base" progress/View.h '#pragma once' '#include "engine/batch/Runner.h"' '#include <QProgressBar>'
put "$base" setup/Page.cpp '#include "naming/ui/Dialog.h"' '#include "progress/View.h"' '#include <QComboBox>'
put "$base" batch/ui/Window.h '#pragma once' '#include "setup/Plain.h"' '#include "kit/Panel.h"' '#include <QSplitter>'
put "$base" batch/Tree.h '#pragma once' '#include "setup/Plain.h"' '#include "kit/Text.h"'
put "$base" app/Main.cpp '#include "batch/ui/Window.h"' '#include <QApplication>'
# Functions and a class a stage declares; a higher stage's own functions of the same names (kept
# to its source, in a namespace of its own, or declared by itself) are no calls up.
put "$base" engine/run/Hook.h '#pragma once' 'namespace hooks {' 'void Tell(int code);' '} // namespace hooks' \
  'bool FinishRun(int code);' 'void Report(int code);' 'class Runner {' 'public:' '    void finish();' '    void judge();' '};'
put "$base" engine/run/Hook.cpp '#include "engine/run/Hook.h"' 'void Runner::finish()' '{' '}' 'void hooks::Tell(int code)' \
  '{' '}'
put "$base" engine/after/Own.h '#pragma once' '#include "engine/run/Hook.h"' 'void Report(const char* text);' \
  'class Judge {' 'public:' '    void finish();' '};'
put "$base" engine/after/Own.cpp '#include "engine/after/Own.h"' 'namespace {' 'bool FinishRun(int code)' '{' \
  '    return code != 0;' '}' '} // namespace' 'static void Tell(int) {}' 'namespace after {' 'void Tell(int code)' '{' '}' \
  '} // namespace after' 'void Report(const char* text)' '{' '}' 'void Judge::finish()' '{' '}'
put "$base" job/Count.h '#pragma once' 'int Count(int n);'
expect_pass "small tree" "$base"

# plant NAME FILE WHERE LINE...: the small tree with FILE written (or replaced) by these lines
# must fail at WHERE.
n=0
plant() {
  local name=$1 file=$2 where=$3
  shift 3
  n=$((n + 1))
  local tree="$work/planted$n"
  cp -r "$base" "$tree"
  put "$tree" "$file" "$@"
  expect_fail "$name" "$tree" "$where"
}
plant "widget in engine" engine/run/Run.cpp src/engine/run/Run.cpp:2 '#include "naming/Model.h"' '#include <QPushButton>'
plant "widget in engine by module path" engine/run/Run.h src/engine/run/Run.h:1 '#include <QtWidgets/QLabel>'
plant "widget module in job" job/Model.cpp src/job/Model.cpp:1 '#include <QtWidgets>'
plant "widget in naming outside ui" naming/Model.h src/naming/Model.h:3 '#pragma once' '#include "media/Plain.h"' '#include <QHeaderView>'
plant "widget in media outside ui" media/Info.cpp src/media/Info.cpp:1 '#include <qwidget.h>'
plant "widget in batch outside ui" batch/Tree.h src/batch/Tree.h:2 '#pragma once' '#include <QDialog>'
plant "widget in platform" platform/Open.cpp src/platform/Open.cpp:1 '#include <QMessageBox>'
plant "window through a kit header" engine/run/Log.cpp src/engine/run/Log.cpp:2 '#include "engine/run/Plain.h"' '#include "kit/Panel.h"'
plant "window through a ui header" naming/Check.cpp src/naming/Check.cpp:1 '#include "naming/ui/Dialog.h"'
plant "window through two headers" job/Deep.h src/job/Deep.h:1 '#include "media/ui/Art.h"'
plant "window through a chain of headers" job/Deep.h src/job/Deep.h:2 '#pragma once' '#include "kit/Chain1.h"'
plant "ui folder where none is allowed" engine/ui/Dialog.h src/engine/ui/Dialog.h:1 '#include <QDialog>'
plant "upward include" media/Info.cpp src/media/Info.cpp:2 '#include "media/Plain.h"' '#include "engine/base/Plain.h"'
plant "upward include into a ui folder" naming/ui/Dialog.cpp src/naming/ui/Dialog.cpp:1 '#include "batch/ui/Window.h"'
plant "upward include by the kit" kit/Panel.h src/kit/Panel.h:1 '#include "setup/Plain.h"'
plant "unknown folder named" engine/run/Run.cpp src/engine/run/Run.cpp:1 '#include "extra/Thing.h"'
plant "an engine stage includes a later one" engine/words/Fit.cpp src/engine/words/Fit.cpp:2 '#include "engine/base/Plain.h"' \
  '#include "engine/run/Plain.h"'
plant "a process started in the engine's words" engine/words/Probe.cpp src/engine/words/Probe.cpp:2 \
  '#include "engine/words/Plain.h"' '#include "media/QKToolRun.h"'
plant "a thread in the engine's words" engine/words/Probe.h src/engine/words/Probe.h:2 '#pragma once' '#include <future>'
plant "a folder listed in the engine's words" engine/words/Sheet.cpp src/engine/words/Sheet.cpp:1 '#include "xclass/XFindFile.h"'
plant "the run includes what follows it" engine/run/Run.cpp src/engine/run/Run.cpp:2 '#include "engine/run/Plain.h"' \
  '#include "engine/after/Plain.h"'
plant "the first stage includes the last" engine/base/Arg.h src/engine/base/Arg.h:1 '#include "engine/batch/Runner.h"'
plant "an engine file's header without its stage folder" engine/after/Verdict.cpp \
  'src/engine/after/Verdict.cpp:1: include project headers with their folder ("engine/after/Plain.h")' '#include "Plain.h"'
plant "an engine header without its stage" engine/after/Verdict.cpp src/engine/after/Verdict.cpp:1 '#include "engine/Plain.h"'
plant "an engine header without its stage, from above" setup/Page.cpp src/setup/Page.cpp:1 '#include "engine/Plain.h"'
plant "an engine stage that does not exist" progress/View.h src/progress/View.h:1 '#include "engine/later/Plain.h"'
plant "an engine file outside the stages" engine/Loose.cpp src/engine/Loose.cpp '#include "engine/base/Plain.h"'
plant "an engine folder outside the stages" engine/later/Thing.h src/engine/later '#pragma once'
plant "header without its folder" batch/Tree.h src/batch/Tree.h:1 '#include "Plain.h"'
plant "Qt in the class library" xclass/Str.cpp src/xclass/Str.cpp:1 '#include <QString>'
plant "Qt in the image library" image/Codec.cpp src/image/Codec.cpp:1 '#include <QtGui/QImage>'
plant "folder outside the layers" extra/Thing.h src/extra '#pragma once'
plant "a stage's function defined above it" engine/conversion/Loop.cpp src/engine/conversion/Loop.cpp:2 \
  '#include "engine/run/Hook.h"' 'bool FinishRun(int code)' '{' '    return code == 0;' '}'
plant "a stage's function in its namespace defined above it" engine/after/Tell.cpp src/engine/after/Tell.cpp:2 \
  '#include "engine/run/Hook.h"' 'void hooks::Tell(int code)' '{' '}'
plant "a lower stage's member defined above it" engine/after/Member.cpp src/engine/after/Member.cpp:3 \
  '#include "engine/run/Hook.h"' '' 'void Runner::judge()' '{' '}'
plant "a library's function defined in one above it" app/Count.cpp src/app/Count.cpp:2 '#include "job/Count.h"' \
  'int Count(int n)' '{' '    return n;' '}'

# The real tree passes, and a widget planted in an engine file that is not on the temporary
# list, or in a naming model, is caught there.
real="$work/real"
mkdir -p "$real"
cp -r "$root/src" "$real/src"
expect_pass "the real tree" "$real"
# plant_real NAME FILE LINE: the real tree with LINE added at the end of FILE must fail there;
# FILE is put back after.
plant_real() {
  printf '%s\n' "$3" >>"$real/src/$2"
  expect_fail "$1" "$real" "src/$2:$(wc -l <"$real/src/$2")"
  cp "$root/src/$2" "$real/src/$2"
}
plant_real "widget in the real engine" engine/run/clFFMPEG.h '#include <QWidget>'
# The real engine's stages: the settings fit (before ffmpeg starts) reaching the run, the run
# reaching what follows it, and the verdict reaching the batch runner.
plant_real "the real settings fit includes the run" engine/words/KRASettingsFit.cpp '#include "engine/run/clFFMPEG.h"'
plant_real "the real words start ffprobe" engine/words/KRAProbedFile.cpp '#include "media/QKMediaInfoStore.h"'
plant_real "the real run includes its outcome" engine/run/clFFMPEG.cpp '#include "engine/after/KRARunOutcome.h"'
plant_real "the real verdict includes the batch" engine/after/KRARunVerdict.h '#include "engine/batch/KRABatchRunner.h"'
# The run's end, or a member of its runner, defined by what follows it.
plant_real "the real run's child set defined by what follows it" engine/after/KRAOutputGuard.cpp 'void addFFmpegChild(int) {}'
plant_real "the real runner's member defined by its outcome" engine/after/KRARunVerdict.cpp \
  'std::optional<KRARunResult> clFFMPEG::runFFmpeg(const KRACommand&, KRARunHolds&) { return {}; }'
plant_real "window in the real naming model" naming/KRAFileNaming.cpp '#include "naming/ui/KRAFileAlreadyExistsDialog.h"'
# The kit may use widgets, its widget-free library may not, directly or through a kit header.
plant_real "widget in the kit's widget-free library" kit/KillSwitch.h '#include <QWidget>'
plant_real "a kit window in the kit's widget-free library" kit/QKStringTools.cpp '#include "kit/KRAPanel.h"'
# So may the setup, but not its widget-free library, which the batch model links.
plant_real "widget in the setup's widget-free library" setup/KRAProfile.h '#include <QComboBox>'
plant_real "a setup window in the setup's widget-free library" setup/KRAConfig.cpp '#include "setup/KRADSPPage.h"'
expect_pass "the real tree again" "$real"

# The link check: the build's own graph passes; a private link of naming to Qt Widgets, made in
# a configured copy of the project, is caught in naming and in the engine that links naming; so
# is the kit's widgets reaching the media layer through a link to the kit.
# expect_links_fail NAME BUILD CHAIN...: fails, and names every CHAIN ("a -> b").
expect_links_fail() {
  local name=$1 folder=$2 out chain
  shift 2
  if out=$("$check" --links "$folder" 2>&1); then
    bad "$name: the link check passed a planted link"
    return
  fi
  for chain in "$@"; do
    grep -qF -- "($chain)" <<<"$out" || bad "$name: the link check failed, but did not name $chain:"$'\n'"$out"
  done
}
if ! out=$("$check" --links "$build" 2>&1); then
  bad "the build's own link graph fails the link check:"$'\n'"$out"
fi
linked="$work/linked"
mkdir -p "$linked/tree"
cp -r "$root/CMakeLists.txt" "$root/src" "$root/resources" "$linked/tree/"
printf 'target_link_libraries(naming PRIVATE Qt6::Widgets)\n' >>"$linked/tree/src/naming/CMakeLists.txt"
if cmake -S "$linked/tree" -B "$linked/build" -G Ninja -DMARVONI_TESTS=OFF -DMARVONI_BENCH=OFF >"$linked/cmake.log" 2>&1; then
  expect_links_fail "Qt Widgets linked by naming" "$linked/build" "naming -> Qt6::Widgets" "engine -> naming -> Qt6::Widgets"
else
  bad "the copy of the project with a planted link does not configure:"$'\n'"$(tail -20 "$linked/cmake.log")"
fi
mkdir -p "$linked/graph"
cp "$build/link-graph.txt" "$linked/graph/"
printf 'media\tkit\n' >>"$linked/graph/link-graph.txt"
expect_links_fail "the kit linked by media" "$linked/graph" "media -> kit -> Qt6::Widgets" "job -> media -> kit -> Qt6::Widgets"
cp "$build/link-graph.txt" "$linked/graph/"
printf 'setup_core\tsetup\n' >>"$linked/graph/link-graph.txt"
expect_links_fail "the setup's windows linked by its core" "$linked/graph" "setup_core -> setup -> Qt6::Widgets" \
  "batch -> setup_core -> setup -> Qt6::Widgets"
if "$check" --links "$work/nowhere" >/dev/null 2>&1; then
  bad "no link graph: the link check passed"
fi

# Without the widget header list the check cannot tell, and must say so rather than pass.
if QT_WIDGETS_INCLUDE_DIR="$work/nowhere" "$check" "$base" >/dev/null 2>&1; then
  bad "no Qt headers: the check passed"
fi

planted_finish "layering check" "every planted fault caught, every clean tree passes"
