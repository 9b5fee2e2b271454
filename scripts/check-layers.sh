#!/usr/bin/env bash
# Fails when a library includes a library above it. The order (lowest first) is the one the
# libraries are built on: a folder may include itself and the folders before it. Project headers
# are named with their folder ("engine/run/clFFMPEG.h"), so that every include shows its layer.
# src/xclass and src/image stay free of Qt.
#
# The engine is one library in stage folders, which have an order of their own in the same way:
# a stage may include itself and the stages before it, every engine file sits in a stage, and
# every engine header is named with its stage.
#
# What no include shows is held to the same order: a function, or a member of a class, that a
# library or stage declares may not be defined in a source of one above it.
# The engine's words/ holds ffmpeg's words as text, in and out: none of its files includes what
# starts a process or a thread, lists a folder or decodes a picture (the headers in words_bans).
# The probes that start ffprobe are the run's, the contact sheet composed of ffmpeg's frames is
# what follows the run.
#
# Qt Widgets stays in the windows. Only these may include a Qt Widgets header, directly or
# through a project header that does:
#   src/kit/  src/progress/  src/setup/  src/app/          (the interface kit and the windows)
#   src/media/ui/  src/naming/ui/  src/batch/ui/           (the windows of those libraries)
# but not the widget-free files of the kit and the setup (the libraries kit_core and setup_core,
# named in src/kit/CMakeLists.txt and src/setup/CMakeLists.txt).
# Everything else (the engine, the job model, the models of media, naming and batch) must build
# and run without a QApplication.
#
# Usage: check-layers.sh [ROOT]. The Qt Widgets headers are read from the installed Qt
# (QT_WIDGETS_INCLUDE_DIR names another place); without them the check fails rather than pass.
#
# check-layers.sh --links BUILD checks the link lines instead, in the configured build folder
# BUILD: the headless libraries (kit_core, media, job, naming, engine, setup_core, batch) must
# not reach Qt Widgets
# through anything they link, directly or through other libraries, private links included.
# It walks BUILD/link-graph.txt, which every configure writes (see the top CMakeLists.txt), so
# it runs no cmake and costs a few milliseconds; a folder without the graph fails the check.
set -euo pipefail

if [ "${1:-}" = "--links" ]; then
  build=${2:?usage: check-layers.sh --links BUILD}
  graph=$build/link-graph.txt
  if [ ! -f "$graph" ]; then
    echo "layers: no link graph in $build (configure it with cmake)" >&2
    exit 1
  fi
  headless="kit_core media job naming engine setup_core batch"
  # Breadth first from each headless library, so that a finding shows the shortest chain.
  awk -F'\t' -v headless="$headless" '
  { count[$1]++; to[$1, count[$1]] = $2 }
  END {
    status = 0
    n = split(headless, roots, " ")
    for (i = 1; i <= n; i++) {
      root = roots[i]
      if (!(root in count)) { print "layers: no target " root " in the link graph"; status = 1; continue }
      split("", seen); split("", chain)
      head = 1; tail = 1; queue[1] = root; seen[root] = 1; chain[root] = root
      while (head <= tail) {
        from = queue[head++]
        for (k = 1; k <= count[from]; k++) {
          lib = to[from, k]
          if (lib in seen) continue
          seen[lib] = 1; chain[lib] = chain[from] " -> " lib; queue[++tail] = lib
          if (lib ~ /Qt[0-9]*(::)?[A-Za-z]*Widgets/) {
            print "layers: " root " links Qt Widgets (" chain[lib] "); a headless library keeps its windows in a _ui library"
            status = 1
          }
        }
      }
    }
    exit status
  }' "$graph" >&2
  echo "layers: no headless library ($headless) links Qt Widgets"
  exit 0
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
order="xclass image platform kit media job naming engine progress setup batch app"
engine_stages="base words run after conversion batch"
widget_ok="kit progress setup app media/ui naming/ui batch/ui"
words_bans="QProcess QThread QtConcurrent thread future spawn.h sys/wait.h xclass/XWorkerProcess.h \
media/QKToolRun.h media/QKLocateFFmpeg.h media/QKLocateFFmpegParts.h media/QKMediaInfoStore.h media/QKFileInfoCache.h \
xclass/XFindFile.h image/PxImage.h"

qtdir=${QT_WIDGETS_INCLUDE_DIR:-}
if [ -z "$qtdir" ]; then
  for d in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    [ -d "$d" ] && { qtdir=$d; break; }
  done
fi
if [ -z "$qtdir" ] || [ ! -d "$qtdir" ]; then
  echo "layers: no Qt Widgets headers found (set QT_WIDGETS_INCLUDE_DIR)" >&2
  exit 1
fi

# The kit's widget-free files (the library kit_core, named in the kit's CMakeLists.txt) are held
# to what the models are: the kit's exception for widgets is not theirs.
# So are the setup's (setup_core). Each is a "LIB/FILE" list.
corefiles() { # LIB VARIABLE
  [ -f "$root/src/$1/CMakeLists.txt" ] || return 0
  awk -v lib="$1" -v var="$2" '$0 ~ "set\\(" var { on = 1; next }
      on { end = sub(/\).*/, ""); n = split($0, f, " "); for (i = 1; i <= n; i++) printf "%s/%s ", lib, f[i]; if (end) exit }' \
    "$root/src/$1/CMakeLists.txt"
}
kitcore="$(corefiles kit KIT_CORE_FILES)$(corefiles setup SETUP_CORE_FILES)"

folders=""
for d in "$root"/src/*/; do
  d=${d%/}
  folders="$folders ${d##*/}"
done
# What sits in src/engine itself: its stage folders, and files that are in none of them.
stagefolders=""
for d in "$root"/src/engine/*/; do
  [ -d "$d" ] || continue
  d=${d%/}
  stagefolders="$stagefolders ${d##*/}"
done
loose=""
for f in "$root"/src/engine/*.h "$root"/src/engine/*.cpp; do
  [ -f "$f" ] && loose="$loose ${f##*/}"
done

# One grep for every include line of src/, one awk for every rule, its findings sorted by place.
# The Qt header list comes first (records "=MODULE/NAME"), so that the awk knows the widget
# headers before it reads any include.
qtbase=${qtdir%/*}
qtheaders=("$qtbase"/Qt*/*)
{
  printf '=%s\n' "${qtheaders[@]#"$qtbase"/}"
  grep -rnHE '^[[:space:]]*#[[:space:]]*include' "$root/src" || true
} | awk -v root="$root/src/" -v order="$order" -v folders="$folders" -v widget_ok="$widget_ok" -v kitcore="$kitcore" \
  -v stages="$engine_stages" -v stagefolders="$stagefolders" -v loose="$loose" -v words_bans="$words_bans" '
function fail(msg) { print msg; status = 1 }
function textonly(file, inc, where) {
  if (substr(file, 1, 13) == "engine/words/" && (inc in banned))
    fail(where ": the engine'"'"'s words hold text only, and " inc " starts a process, a thread or reads files (the run'"'"'s, or what follows it)")
}
BEGIN {
  status = 0
  n = split(order, a, " "); for (i = 1; i <= n; i++) rank[a[i]] = i
  n = split(stages, a, " "); for (i = 1; i <= n; i++) stagerank[a[i]] = i
  n = split(stagefolders, a, " ")
  for (i = 1; i <= n; i++)
    if (!(a[i] in stagerank)) fail("src/engine/" a[i] ": a folder outside the engine'"'"'s stages (" stages ")")
  n = split(loose, a, " ")
  for (i = 1; i <= n; i++) fail("src/engine/" a[i] ": an engine file outside the stage folders (" stages ")")
  n = split(widget_ok, a, " "); for (i = 1; i <= n; i++) ok[a[i]] = 1
  n = split(words_bans, a, " "); for (i = 1; i <= n; i++) banned[a[i]] = 1
  n = split(kitcore, a, " "); for (i = 1; i <= n; i++) core[a[i]] = 1
  n = split(folders, a, " ")
  for (i = 1; i <= n; i++)
    if (!(a[i] in rank)) fail("src/" a[i] ": a folder outside the known layers")
  nedge = 0
}
/^=/ {
  # A name some other Qt module also has (the compatibility headers qaction.h, qshortcut.h...)
  # is not a widget header when included without its module.
  slash = index($0, "/"); mod = substr($0, 2, slash - 2); name = substr($0, slash + 1)
  if (mod == "QtWidgets") inwidgets[name] = 1; else elsewhere[name] = 1
  next
}
{
  if (substr($0, 1, length(root)) != root) next
  rest = substr($0, length(root) + 1)
  c = index(rest, ":"); file = substr(rest, 1, c - 1); rest = substr(rest, c + 1)
  c = index(rest, ":"); line = substr(rest, 1, c - 1); text = substr(rest, c + 1)
  slash = index(file, "/")
  if (slash == 0) next
  lib = substr(file, 1, slash - 1)
  if (!(lib in rank)) next
  where = "src/" file ":" line

  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
  open = substr(text, 1, 1)
  if (open == "\"") {
    close_at = index(substr(text, 2), "\"")
    if (close_at == 0) next
    inc = substr(text, 2, close_at - 1)
    textonly(file, inc, where)
    s = index(inc, "/")
    if (s == 0) {
      # The folder of an engine file is its stage folder.
      folder = lib
      if (lib == "engine") { folder = file; sub(/\/[^\/]*$/, "", folder) }
      fail(where ": include project headers with their folder (\"" folder "/" inc "\")")
      next
    }
    target = substr(inc, 1, s - 1)
    if (!(target in rank) || rank[target] > rank[lib])
      fail(where ": " lib " includes " target ", which is not below it")
    if (target == "engine") {
      # The stage of the header, and the stage of the file when it is an engine file.
      rest2 = substr(inc, s + 1); s2 = index(rest2, "/")
      tstage = s2 ? substr(rest2, 1, s2 - 1) : ""
      if (!(tstage in stagerank))
        fail(where ": include engine headers with their stage (\"engine/STAGE/" substr(rest2, s2 + 1) "\", STAGE one of " stages ")")
      else if (lib == "engine") {
        fstage = substr(file, slash + 1); s3 = index(fstage, "/"); fstage = s3 ? substr(fstage, 1, s3 - 1) : ""
        if ((fstage in stagerank) && stagerank[tstage] > stagerank[fstage])
          fail(where ": the engine'"'"'s stage " fstage " includes its stage " tstage ", which is not below it")
      }
    }
    nedge++; efrom[nedge] = file; eto[nedge] = inc; eline[nedge] = line
  } else if (open == "<") {
    close_at = index(text, ">")
    if (close_at == 0) next
    inc = substr(text, 2, close_at - 2)
    textonly(file, inc, where)
    if ((lib == "xclass" || lib == "image") && substr(inc, 1, 1) == "Q")
      fail(where ": " lib " uses Qt, which it must not (<" inc ">)")
    name = inc
    if (substr(name, 1, 10) == "QtWidgets/") { name = substr(name, 11); direct = (name in inwidgets) }
    else direct = (name == "QtWidgets") || ((name in inwidgets) && !(name in elsewhere))
    if (direct && !(file in via)) { via[file] = "<" inc ">"; vialine[file] = line }
  }
  seen[file] = 1
}
END {
  # A project header that includes a widget header is one itself.
  do {
    changed = 0
    for (i = 1; i <= nedge; i++)
      if ((eto[i] in via) && !(efrom[i] in via)) {
        via[efrom[i]] = eto[i]; vialine[efrom[i]] = eline[i]; changed = 1
      }
  } while (changed)
  for (file in seen) {
    if (!(file in via)) continue
    slash = index(file, "/"); lib = substr(file, 1, slash - 1); sub2 = substr(file, slash + 1)
    s = index(sub2, "/")
    if (!(file in core) && ((lib in ok) || (s > 0 && ((lib "/" substr(sub2, 1, s - 1)) in ok)))) continue
    chain = via[file]; hop = chain; guard = 0
    while ((hop in via) && guard++ < 100) { hop = via[hop]; chain = chain " -> " hop }
    hint = (file in core) ? lib "_core stays free of widgets" : ((lib "/ui") in ok) ? "a window of " lib " goes into src/" lib "/ui/" : lib " stays free of widgets"
    fail("src/" file ":" vialine[file] ": Qt Widgets outside the windows (" chain "); " hint)
  }
  exit status
}' | sort -t: -k1,1 -k2,2n >&2

# Nothing calls upward by name either: a function (or a member of a class) declared in a
# header of one library or stage and defined in a source of a library or stage above it is a
# call up that no include shows. Headers are read for the free functions and the classes they
# declare at file level, sources for the functions they define at file level; a function of
# the same name that the defining file's own library or stage also declares, or one the
# source keeps to itself (static, or in an anonymous namespace), is its own.
{
  find "$root/src" -name '*.h' -print0 | xargs -0 -r grep -nHE '^[A-Za-z_].*\(|^(class|struct) [A-Za-z_]|^namespace|^\} // namespace' || true
  echo "=SOURCES"
  find "$root/src" -name '*.cpp' -print0 | xargs -0 -r grep -nHE '^[A-Za-z_].*\(|^namespace|^\} // namespace' || true
} | awk -v root="$root/src/" -v order="$order" -v stages="$engine_stages" '
function unitof(file,   slash, lib, rest, s) {
  slash = index(file, "/"); if (slash == 0) return ""
  lib = substr(file, 1, slash - 1)
  if (!(lib in rank)) return ""
  if (lib != "engine") return lib
  rest = substr(file, slash + 1); s = index(rest, "/")
  return (s && (substr(rest, 1, s - 1) in stagerank)) ? "engine/" substr(rest, 1, s - 1) : ""
}
function below(a, b,   la, lb) { # the unit a stands below the unit b
  la = a; sub(/\/.*/, "", la); lb = b; sub(/\/.*/, "", lb)
  if (la != lb) return rank[la] < rank[lb]
  return stagerank[substr(a, 8)] < stagerank[substr(b, 8)]
}
# The name a line at file level declares or defines: "Q::name" before its first "(", after a
# return type; empty for what is no function (a macro, an assignment, a keyword).
function fname(text,   head, n, w) {
  head = substr(text, 1, index(text, "(") - 1)
  if (head ~ /[=;{}"#]/ || head ~ /^(return|using|typedef|namespace|template|friend|static_assert|if|while|for|switch|case|else|do|goto)[ (]/) return ""
  n = split(head, w, /[ \t*&]+/)
  if (n < 2 || w[n] !~ /^[A-Za-z_][A-Za-z0-9_:]*$/ || w[n] ~ /(^|:)operator$/) return ""
  return w[n]
}
BEGIN {
  status = 0
  n = split(order, a, " "); for (i = 1; i <= n; i++) rank[a[i]] = i
  n = split(stages, a, " "); for (i = 1; i <= n; i++) stagerank[a[i]] = i
}
$0 == "=SOURCES" { sources = 1; next }
{
  if (substr($0, 1, length(root)) != root) next
  rest = substr($0, length(root) + 1)
  c = index(rest, ":"); file = substr(rest, 1, c - 1); rest = substr(rest, c + 1)
  c = index(rest, ":"); line = substr(rest, 1, c - 1); text = substr(rest, c + 1)
  unit = unitof(file)
  if (unit == "") next
  # The named namespaces a line is in ("a::b::"), and whether one of them is anonymous.
  if (file != nsfile) { depth = 0; nsfile = file }
  if (text ~ /^namespace[ \t]*([A-Za-z_][A-Za-z0-9_:]*)?[ \t]*\{/) {
    ns = text; sub(/^namespace[ \t]*/, "", ns); sub(/[ \t]*\{.*/, "", ns); nsname[++depth] = ns; next
  }
  if (text ~ /^\} \/\/ namespace/) { if (depth > 0) depth--; next }
  prefix = ""; anonymous = 0
  for (i = 1; i <= depth; i++) { if (nsname[i] == "") anonymous = 1; else prefix = prefix nsname[i] "::" }
  if (!sources) {
    if (match(text, /^(class|struct) [A-Za-z_][A-Za-z0-9_]*/)) {
      name = substr(text, RSTART, RLENGTH); sub(/^(class|struct) /, "", name)
      if (text !~ /^(class|struct) [A-Za-z_][A-Za-z0-9_]*;/) { classin[name] = unit; classat[name] = file }
      next
    }
    name = fname(text)
    if (name == "" || index(name, ":")) next
    name = prefix name
    if (!(name in funcin) || below(unit, funcin[name])) { funcin[name] = unit; funcat[name] = file }
    declared[name, unit] = 1
    next
  }
  if (anonymous || text ~ /^static / || text ~ /;[ \t]*$/) next
  name = fname(text)
  if (name == "") next
  n = split(name, part, "::")
  owner = n > 1 ? part[n - 1] : ""
  bare = prefix name
  if (owner in classin) bare = part[n]
  where = "src/" file ":" line
  if (owner != "" && (owner in classin) && below(classin[owner], unit))
    fail(where ": " owner "::" bare " is defined in " unit " for a class of " classin[owner] " (src/" classat[owner] "), which is below it: a call up no include shows")
  else if (!(owner in classin) && (bare in funcin) && below(funcin[bare], unit) && !((bare, unit) in declared))
    fail(where ": " bare " is declared in " funcin[bare] " (src/" funcat[bare] ") and defined in " unit ", above it: a call up no include shows")
}
function fail(msg) { print msg; status = 1 }
END { exit status }
' | sort -t: -k1,1 -k2,2n >&2
echo "layers: every include points down, no function is defined above where it is declared, and Qt Widgets stays in the windows"
