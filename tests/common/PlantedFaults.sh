# What a test of one of the tree's check scripts shares, sourced by it: a work folder removed
# at exit, bad() counting the cases that went wrong, and planted_finish to report them.
work=$(mktemp -d "${TMPDIR:-/tmp}/planted.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# planted_finish CHECK PASSED: fails naming CHECK when a case went wrong, else says PASSED.
planted_finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures of the $1's cases failed" >&2
    exit 1
  fi
  echo "$1: $2"
}
