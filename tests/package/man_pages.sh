#!/usr/bin/env bash
# The manual pages render without a warning, and vantor.1 documents every
# command and option that `vantor --help` lists.
# Usage: man_pages.sh MAN_DIR VANTOR
set -euo pipefail
man_dir=$1 vantor=$2

for tool in groff man; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for page in "$man_dir"/*.1; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $page: $warnings"
done

# Walks the commands as the help lists them: each one that runs needs a
# section of its own (".SS signatures add"), each option of it a mention in
# roff's spelling.
page="$man_dir/vantor.1"
check_command() {
  local help
  help=$("$vantor" "$@" --help)
  if [ $# -gt 0 ] && ! grep -q '^Subcommands:' <<<"$help"; then
    grep -q "^\.SS $* *\(\\\\\|$\)" "$page" || fail "vantor.1 has no section for '$*'"
  fi
  local option
  for option in $(printf '%s\n' "$help" | sed -n '/^Options:/,/^$/p' | grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$page" || fail "vantor.1 does not mention $option of 'vantor $*'"
  done
  local sub
  for sub in $(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
    check_command "$@" "$sub"
  done
}
check_command
[ "$failed" -eq 0 ] && echo "manual pages: no warnings, every command and option documented"
exit "$failed"
