#!/usr/bin/env bash
# Fails when a document names, in backticks, a file or a name the tree no longer has: the map
# drifts quietly when a function is renamed or a file split, and a reader who follows a dead
# name loses more time than one who had no name at all.
#
# Usage: check-doc-names.sh [ROOT] [DOC...]   (default DOC: docs/ARCHITECTURE.md; a DOC that is
# not absolute is read from ROOT). Prints "DOC:LINE: `TOKEN`: why" for each token it cannot
# find, exits 1 when there is one, 2 when a document cannot be read. CHECK_DOC_NAMES_VERBOSE=1
# also prints, on standard error, every token it skipped and the rule that skipped it.
#
# What is looked at: every inline code span (`...`, also one that runs on to the next line of
# its paragraph). Fenced blocks (```) are sketches, not references, and are not read.
#
# Where names are looked for: the "corpus" is every C++ source and header, shell and Python
# script, and CMakeLists.txt under src/ tests/ fuzz/ bench/ scripts/, and the top CMakeLists.txt.
# Documents are not in it, so a document never vouches for itself; nor are this script and its
# test (tests/docs/), which speak of names rather than use them. A name counts when it appears
# as a whole word anywhere there, comments included.
#
# The rules (a token's place in a table or before "fuzz target" is looked at first, the rest
# in this order):
# - Placeholders: NAME, <word>, * and … stand for any name (`fuzz/FuzzNAME.cpp`,
#   `tests/<library>/`, `PXIMAGE_FORMAT_*`, `cl…Entry`); such a token must match at least one
#   real file or name.
# - `#include "P"` and a quoted path ("common/TestFiles.h"): P is checked as a path.
#   Other quoted texts ('...', "...") are messages and arguments, not names: skipped.
# - A call with arguments (`Decode(PxFile*)`, `marvoni_fuzz_target(NAME FuzzNAME.cpp ...)`): the
#   name before the parenthesis is checked, the arguments are not.
# - A token with a space is a command line. When its head is a tool of ours (a folder of
#   tests/tools/, also written build/tests/tools/TOOL, or any head ending in "-tool") the tool
#   must exist and, if it registers its commands with ToolCommand, its sub-command (the second
#   word, when it is a plain lower-case word) must be one of them. A head that is a path
#   (`./test.sh --sanitize`, `fuzz/run-all.sh 300 bmp`) is checked as a path. Any other head
#   (ctest, cmake, find, ffmpeg...) is someone else's program: skipped, with its arguments.
# - Option flags (`-loglevel`, `--list`), assignments (`QT_QPA_PLATFORM=offscreen`), numbers,
#   paths of the user's machine (`~/...`, `/tmp`, `$TMPDIR`), display texts in brackets
#   (`[Contact Sheet]`) and bare extensions (`.desktop`) are not names of the tree: skipped.
# - A path (it has a "/", or ends in a known extension: .h .cpp .c .sh .py .md .txt .png ...)
#   must exist relative to the root, to src/ (project includes are written "engine/run/clFFMPEG.h")
#   or to tests/ (the tests' include root); "X/" must be a folder. A bare file name
#   (`Setup.cpp`) must exist somewhere in the tree. "X.h/.cpp" means X.h and X.cpp.
#   Build outputs are checked by their source: build/tests/tools/TOOL... by the folder
#   tests/tools/TOOL/, build/bench/NAME by bench/NAME.cpp, build*/fuzz/fuzz-NAME by the fuzz
#   target NAME; any other build*/ path (clips the tests make, cmake's own files) has no
#   source to compare with and is skipped.
# - A test name, Suite.Test (`Layers.IncludesPointDown`): a TEST/TEST_F/TEST_P of tests/ or
#   an add_test of a CMakeLists.txt must have it (a ${variable} in an add_test name matches
#   anything). With a placeholder (`Fuzz.NAME`) only the suite is checked. A name that could
#   be either a test or a bare file name (`Fuzz.json`, `OutcomeMeasure.h`) may be either.
# - A qualified name A::b (`KRAPanelHost::preConvertFrom`; of A::B::c the last two parts): the
#   text A::b appears in the corpus (a definition or a call), or one file both defines A
#   (class, struct or namespace A) and has the word b (a member defined in its class).
# - An identifier (`KRABatch`, `finish`, `kit_core`) or a hyphenated word (`xclass-tool`): a
#   whole word of the corpus, or the name of a file without its extension (the program
#   `json_bench` is bench/json_bench.cpp, its name made by CMake from a variable).
# - In the rows of a table whose first header cell is "tool", the first cell is a tool (its
#   folder in tests/tools/) and each plain lower-case word of the other cells one of its
#   registered sub-commands. In a table whose first header cell is "prefix", the first cell
#   is a name prefix: some name of the corpus must begin with it and then a capital letter.
# - A plain lower-case word followed by "fuzz target(s)", alone or in a list
#   (`pages` and `bitrate` fuzz targets), must be a target of fuzz/CMakeLists.txt.
# - Anything else (dotted D-Bus or Python names, odd punctuation) is not a name we can look
#   up: skipped.
set -euo pipefail
export LC_ALL=C

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
[ $# -gt 0 ] && shift
docs=("$@")
[ ${#docs[@]} -gt 0 ] || docs=(docs/ARCHITECTURE.md)
root=$(cd "$root" && pwd)
for i in "${!docs[@]}"; do
  case ${docs[$i]} in /*) ;; *) docs[$i]="$root/${docs[$i]}" ;; esac
  if [ ! -r "${docs[$i]}" ]; then
    echo "doc names: cannot read ${docs[$i]}" >&2
    exit 2
  fi
done
cd "$root"
verbose=${CHECK_DOC_NAMES_VERBOSE:-0}

work=$(mktemp -d "${TMPDIR:-/tmp}/doc-names.XXXXXX")
trap 'rm -rf "$work"' EXIT

corpus_dirs=()
for d in src tests fuzz bench scripts; do [ -d "$d" ] && corpus_dirs+=("$d"); done
corpus_files=()
[ -f CMakeLists.txt ] && corpus_files+=(CMakeLists.txt)
inc=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' --include='*.sh'
     --include='*.py' --include='CMakeLists.txt' --include='*.cmake'
     --exclude='check-doc-names.sh' --exclude-dir='docs')
# grep over the corpus; never fails for finding nothing.
corpus_grep() { grep -rsI "${inc[@]}" "$@" "${corpus_dirs[@]}" "${corpus_files[@]}" || true; }

# Step 1: the tokens of the documents and what each must be, one line a check:
#   DOC <tab> LINE <tab> TOKEN <tab> KIND <tab> ARG [<tab> ARG2]
awk -v verbose="$verbose" '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function emit(kind, a, b) { print doc "\t" ln "\t" tok "\t" kind "\t" a "\t" b }
function skip(why) { if (verbose == 1) printf "%s:%d: skipped `%s`: %s\n", doc, ln, tok, why > "/dev/stderr" }
function hasext(t) { return t ~ /\.(h|hpp|cpp|c|sh|py|md|txt|png|jpg|jpeg|svg|bmp|gif|ico|tga|pcx|webp|wbmp|ska|json|conf|cmake|desktop|xml|supp|in)$/ }
function placeholder(t) { return t ~ /NAME|<[^>]*>|\*|…/ }
# A build output, checked by its source.
function buildpath(t,    rest, n, c) {
  rest = t; sub(/^build[^\/]*\//, "", rest)
  if (rest ~ /^tests\/tools\/?$/) { emit("path", "tests/tools/"); return }
  if (rest ~ /^tests\/tools\//) { n = split(rest, c, "/"); emit("path", "tests/tools/" c[3] "/"); return }
  if (rest ~ /^bench\/?$/) { emit("path", "bench/"); return }
  if (rest ~ /^bench\//) { n = split(rest, c, "/"); emit("path", "bench/" c[2] ".cpp"); return }
  if (rest ~ /^fuzz\/fuzz-/) { sub(/^fuzz\/fuzz-/, "", rest); emit("fuzz", rest); return }
  skip("made by the build or the tests")
}
function pathtok(t) {
  sub(/^\.\//, "", t)
  if (t ~ /^build[^\/]*\//) { buildpath(t); return }
  if (t ~ /\.h\/\.cpp$/) { sub(/\/\.cpp$/, "", t); emit("path", t); sub(/\.h$/, ".cpp", t); emit("path", t); return }
  emit("path", t)
}
function command(t,    n, w, head, sub_, c) {
  n = split(t, w, /[ \t]+/); head = w[1]
  sub_ = (n >= 2 && w[2] ~ /^[a-z][a-z0-9-]*$/) ? w[2] : ""
  if (head ~ /^build[^\/]*\/tests\/tools\/[^\/]+$/) {
    split(head, c, "/"); emit("sub", c[4], sub_); return
  }
  if (head ~ /\// || hasext(head)) { pathtok(head); return }
  emit("cmd", head, sub_)
}
function general(t,    inner, parts, n) {
  if (t ~ /^#[ \t]*include[ \t]*"/) { inner = t; sub(/^#[ \t]*include[ \t]*"/, "", inner); sub(/".*/, "", inner); pathtok(inner); return }
  if (t ~ /^"[^" ]*"$/ && (t ~ /\// || hasext(substr(t, 2, length(t) - 2)))) { pathtok(substr(t, 2, length(t) - 2)); return }
  if (t ~ /^["\047]/) { skip("quoted text"); return }
  if (t ~ /^[A-Za-z_][A-Za-z0-9_:]*\(.*\)$/) { sub(/\(.*/, "", t) }
  if (t ~ /^-/) { skip("option flag"); return }
  if (t ~ /^\[/) { skip("display text"); return }
  if (t ~ /^[~\/$]/) { skip("a path of the user machine"); return }
  if (t ~ /[ \t]/) { command(t); return }
  if (t ~ /=/) { skip("assignment"); return }
  if (t ~ /^[0-9][0-9.]*$/) { skip("number"); return }
  if (t ~ /^\.[A-Za-z0-9]+$/) { skip("an extension"); return }
  # Fuzz.json is a test, OutcomeMeasure.h a file: either will do.
  if (t ~ /^[A-Z][A-Za-z0-9_]*\.[A-Za-z0-9_]+$/ && hasext(t)) { emit("fileortest", t); return }
  if (t ~ /\// || hasext(t)) { pathtok(t); return }
  if (t ~ /^[A-Z][A-Za-z0-9_]*\.[A-Za-z0-9_*<>…]+$/) {
    if (placeholder(t)) { sub(/\..*/, "", t); emit("suite", t) } else emit("test", t)
    return
  }
  if (t ~ /^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)+$/) {
    n = split(t, parts, "::"); emit("qual", parts[n - 1], parts[n]); return
  }
  if (t ~ /^[A-Za-z_][A-Za-z0-9_]*(-[A-Za-z0-9_]+)*$/) { emit("word", t); return }
  if (t ~ /^[A-Za-z_][A-Za-z0-9_]*(\*|…)[A-Za-z0-9_]*$/) { emit("wordre", t); return }
  skip("not a name of the tree")
}
# The cells of a table row: the index of the cell the character at pos is in.
function cellat(s, pos,    i, c) { c = 0; for (i = 1; i < pos; i++) if (substr(s, i, 1) == "|") c++; return c }
function firstcell(s,    c) { c = s; sub(/^[ \t]*\|/, "", c); sub(/\|.*/, "", c); gsub(/`/, "", c); return tolower(trim(c)) }
function classify(raw, cell, header, rowtool, after) {
  tok = trim(raw)
  if (tok == "") return
  if (header == "tool" && cell == 1) { emit("sub", tok, ""); return }
  if (header == "tool" && tok ~ /^[a-z][a-z0-9-]*$/) { emit("sub", rowtool, tok); return }
  if (header == "prefix" && cell == 1) { emit("prefix", tok); return }
  if (tok ~ /^[a-z][a-z0-9_]*$/ && after ~ /^([ \t]*(,|and|or)?[ \t]*`[^`]*`)*[ \t]*fuzz[ \t]+target/) { emit("fuzz", tok); return }
  general(tok)
}
{ lines[FILENAME, FNR] = $0; count[FILENAME] = FNR }
!(FILENAME in seen) { seen[FILENAME] = 1; order[++ndocs] = FILENAME }
END {
  for (d = 1; d <= ndocs; d++) {
    doc = order[d]; fence = 0; open = 0; header = ""; intable = 0
    for (i = 1; i <= count[doc]; i++) {
      s = lines[doc, i]
      if (s ~ /^[ \t]*(```|~~~)/) { fence = !fence; open = 0; continue }
      if (fence) continue
      if (s ~ /^[ \t]*$/) { open = 0; intable = 0; continue }
      if (s ~ /^[ \t]*\|/) {
        if (!intable) { header = firstcell(s); intable = 1 }
        split(s, cells, "|"); rowtool = cells[2]; gsub(/[` \t]/, "", rowtool)
      } else { intable = 0; header = "" }
      next_line = (i < count[doc]) ? lines[doc, i + 1] : ""
      pos = 1
      while (pos <= length(s)) {
        rest = substr(s, pos)
        if (!match(rest, /`+/)) break
        at = pos + RSTART - 1; run = RLENGTH
        if (!open) {
          open = 1; ticks = run; start = at + run; text = ""; ln = i; startcell = cellat(s, at)
        } else if (run == ticks) {
          text = text substr(s, start, at - start)
          open = 0
          after = substr(s, at + run) " " next_line
          classify(text, intable ? startcell : 0, intable ? header : "", rowtool, after)
        }
        pos = at + run
      }
      if (open) { text = text substr(s, start) " "; start = 1 }
    }
  }
}' "${docs[@]}" >"$work/checks"

# Step 2: the facts of the tree those checks need.
{
  find . \( -name .git -o -path './build*' \) -prune -o -printf 'F\t%y\t%P\n'

  awk -F'\t' '$4 == "word" { print $5 }' "$work/checks" | sort -u >"$work/words"
  if [ -s "$work/words" ]; then
    corpus_grep -howF -f "$work/words" | sort -u | sed 's/^/W\t/'
  fi

  # Placeholder names and prefixes: one grep for all their patterns.
  awk -F'\t' '
    $4 == "wordre" { t = $5; gsub(/\*|…/, "[A-Za-z0-9_]*", t); print t }
    $4 == "prefix" { print $5 "[A-Z][A-Za-z0-9_]*" }' "$work/checks" | sort -u >"$work/patterns"
  if [ -s "$work/patterns" ]; then
    corpus_grep -howE -f "$work/patterns" | sort -u | sed 's/^/R\t/'
  fi

  awk -F'\t' '$4 == "qual" { print $5 "::" $6 }' "$work/checks" | sort -u >"$work/quals"
  if [ -s "$work/quals" ]; then
    corpus_grep -howF -f "$work/quals" | sort -u >"$work/quals-found"
    sed 's/^/Q\t/' "$work/quals-found"
    # A member defined inside its class has no A::b anywhere: look for a file that defines A
    # and has the word b.
    comm -23 "$work/quals" "$work/quals-found" | while IFS= read -r q; do
      a=${q%%::*} b=${q#*::}
      corpus_grep -lE "(class|struct|namespace)[[:space:]]+([A-Z_]+[[:space:]]+)?$a([^A-Za-z0-9_;]|\$)" |
        while IFS= read -r f; do
          if grep -qw -- "$b" "$f"; then printf 'Q\t%s\n' "$q"; break; fi
        done
    done
  fi

  if awk -F'\t' '$4 ~ /test|suite/ { found = 1 } END { exit !found }' "$work/checks"; then
    grep -rshoE --include='*.cpp' --include='*.h' '\bTEST(_F|_P)?\([[:space:]]*[A-Za-z0-9_]+[[:space:]]*,[[:space:]]*[A-Za-z0-9_]+' tests |
      sed -E 's/^TEST(_F|_P)?\([[:space:]]*([A-Za-z0-9_]+)[[:space:]]*,[[:space:]]*/T\t\2./'
    grep -rsh --include=CMakeLists.txt -oE 'add_test\([[:space:]]*NAME[[:space:]]+[^[:space:])]+' "${corpus_dirs[@]}" "${corpus_files[@]}" |
      sed -E 's/^add_test\([[:space:]]*NAME[[:space:]]+/A\t/'
  fi

  if [ -f fuzz/CMakeLists.txt ]; then
    grep -hoE '^[[:space:]]*marvoni_(image_)?fuzz_target\([[:space:]]*[A-Za-z0-9_]+' fuzz/CMakeLists.txt |
      sed -E 's/.*\([[:space:]]*/Z\t/'
  fi

  if [ -d tests/tools ]; then
    grep -rsHoE 'ToolCommand[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[({][[:space:]]*"[^"]+"' tests/tools |
      sed -E 's#^tests/tools/([^/]+)/[^:]*:.*"([^"]+)"$#C\t\1\t\2#'
  fi
} >"$work/facts"

# Step 3: each check against the facts.
awk -F'\t' '
function esc(s,    out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) { c = substr(s, i, 1); out = out (index("\\.+?()[]{}^$|", c) ? "\\" c : c) }
  return out
}
# A path with placeholders as a regular expression over whole paths.
function pathre(p,    t) {
  t = p; gsub(/<[^>]*>|NAME|\*|…/, "\001", t); t = esc(t); gsub(/\001/, "[^/]*", t); return "^" t "$"
}
function anyentry(re, dirs,    e) {
  for (e in entry) if (e ~ re && (!dirs || isdir[e])) return 1
  return 0
}
function pathok(p,    dir, bare, re, pre, k) {
  dir = (p ~ /\/$/); if (dir) sub(/\/+$/, "", p)
  bare = (p !~ /\//)
  if (p ~ /<[^>]*>|NAME|\*|…/) {
    if (bare) { re = pathre(p); for (k in base) if (k ~ re && (!dir || basedir[k])) return 1; return 0 }
    split("|src/|tests/", pre, "|")
    for (k = 1; k <= 3; k++) if (anyentry(pathre(pre[k] p), dir)) return 1
    return 0
  }
  if (bare) return dir ? (p in basedir) : (p in base)
  if (dir) return isdir[p] || isdir["src/" p] || isdir["tests/" p]
  return (p in entry) || (("src/" p) in entry) || (("tests/" p) in entry)
}
function testok(t,    k) {
  if (t in testname) return 1
  for (k in testre) if (t ~ testre[k]) return 1
  return 0
}
function suiteok(s,    k) {
  for (k in testname) if (index(k, s ".") == 1) return 1
  for (k in addname) if (index(addname[k], s ".") == 1) return 1
  return 0
}
function toolok(tool) { return isdir["tests/tools/" tool] }
function fail(why) {
  key = doc SUBSEP ln SUBSEP tok SUBSEP why
  if (key in told) return
  told[key] = 1
  printf "%s:%d: `%s`: %s\n", doc, ln, tok, why
  bad = 1
}
FNR == NR {
  if ($1 == "F") {
    entry[$3] = 1; n = split($3, c, "/"); base[c[n]] = 1
    if ($2 == "d") { isdir[$3] = 1; basedir[c[n]] = 1 }
    else { t = c[n]; sub(/\.[^.]*$/, "", t); stem[t] = 1 }
  }
  else if ($1 == "W") word[$2] = 1
  else if ($1 == "R") found[$2] = 1
  else if ($1 == "Q") qual[$2] = 1
  else if ($1 == "T") testname[$2] = 1
  else if ($1 == "A") {
    if ($2 ~ /\$\{/) { t = $2; gsub(/\$\{[^}]*\}/, "\001", t); t = esc(t); gsub(/\001/, ".*", t); testre[++ntre] = "^" t "$" }
    else testname[$2] = 1
    addname[++nadd] = $2
  }
  else if ($1 == "Z") fuzz[$2] = 1
  else if ($1 == "C") { cmd[$2, $3] = 1; hascmd[$2] = 1 }
  next
}
{
  doc = $1; ln = $2; tok = $3; kind = $4; a = $5; b = $6
  if (kind == "path") { if (!pathok(a)) fail(a ~ /\/$/ ? "no such folder" : "no such file") }
  else if (kind == "word") { if (!(a in word) && !(a in stem)) fail("no such name in src/, tests/, fuzz/, bench/, scripts/") }
  else if (kind == "wordre") {
    re = a; gsub(/\*|…/, "\001", re); re = esc(re); gsub(/\001/, "[A-Za-z0-9_]*", re); re = "^" re "$"
    ok = 0; for (k in found) if (k ~ re) { ok = 1; break }
    if (!ok) fail("no name matches it")
  }
  else if (kind == "prefix") {
    re = "^" esc(a) "[A-Z]"; ok = 0; for (k in found) if (k ~ re) { ok = 1; break }
    if (!ok) fail("no name has this prefix")
  }
  else if (kind == "qual") { if (!((a "::" b) in qual)) fail("no " a "::" b ", nor a " b " in a file defining " a) }
  else if (kind == "test") { if (!testok(a)) fail("no such test") }
  else if (kind == "fileortest") { if (!pathok(a) && !testok(a)) fail("no such file or test") }
  else if (kind == "suite") { if (!suiteok(a)) fail("no test of this suite") }
  else if (kind == "fuzz") { if (!(a in fuzz)) fail("no such fuzz target in fuzz/CMakeLists.txt") }
  else if (kind == "sub" || kind == "cmd") {
    if (kind == "cmd" && !toolok(a)) {
      if (a ~ /-tool$/) fail("no such tool in tests/tools/")
      next
    }
    if (!toolok(a)) { fail("no such tool in tests/tools/"); next }
    if (b != "" && hascmd[a] && !((a, b) in cmd)) fail(a " has no command " b)
  }
}
END { exit bad }' "$work/facts" "$work/checks" && status=0 || status=$?

if [ "$status" -ne 0 ]; then
  exit 1
fi
n=$(wc -l <"$work/checks")
echo "doc names: every name and path of ${#docs[@]} document(s) is in the tree ($n checked)"
