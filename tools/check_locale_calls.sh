#!/bin/sh
# Library code must not depend on the host locale: no libc case-insensitive
# comparisons, <ctype.h> classes or case mappings, strto*/ato* number
# parsers, or host *printf putting text together. The core has ASCII
# helpers (bas_tolower, ...), its own number parsers and its own formatter
# (zep_bas_snprintf) for that.
#
# Usage: check_locale_calls.sh [ROOT]     check the library folders of ROOT
#        check_locale_calls.sh --self-test
set -u

dirs="core pdfsupport pdfimport opath fonts pageparser engine wordfinder images zepml platform generated"
calls='strn?casecmp|strcasestr|is(alpha|digit|space|alnum|xdigit|upper|lower|print|punct|cntrl|graph|blank)|to(upper|lower)|strto(l|ul|ll|ull|d|f|ld|imax|umax)|ato(i|l|ll|f)|v?s?n?printf|v?fprintf|v?dprintf|v?asprintf'

# Justified exceptions: file, a pattern of the line, and why.
exceptions='
core/kq_printf.cpp	snprintf\(body, sizeof body, fmt, prec, v\)	the formatter hands the "#" flag to libc under uselocale(C)
core/kq_errors.cpp	fprintf\(stderr, "fatal exception: %s\\n", message\)	default error handler: the finished message, text only
engine/zep_main.cpp	fprintf\(stderr, "fatal exception: %s\\n", message\)	default error handler: the finished message, text only
core/kq_errors.cpp	vsnprintf\(pr->errbuf, BAS_EPBUF_SIZE, fmt, ap\)	bas_panic: broken error tables, the core formatter cannot be trusted
core/kq_time.cpp	fprintf\(stderr, "%s: \*\*\* Library context pointer %p is invalid	null handle: there is no core to format with
engine/zep_main.cpp	fprintf\(stderr, "%s: \*\*\* Library context pointer %p is invalid	null handle: there is no core to format with
'

# Prints the offending lines of ROOT as file:line: text; status 1 if any.
check_tree() {
  root="$1"
  found=0
  for d in $dirs; do
    [ -d "$root/$d" ] || continue
    for f in $(cd "$root" && find "$d" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort); do
      # drop // comments and comment-only lines, then look for the names
      hits=$(sed -e 's|//.*$||' -e 's|^[[:space:]]*/\?\*.*$||' "$root/$f" | grep -n -E "(^|[^[:alnum:]_])($calls)[[:space:]]*\(" || true)
      [ -n "$hits" ] || continue
      printf '%s\n' "$hits" | while IFS= read -r hit; do
        line=${hit#*:}
        ok=0
        # the exception list, one tab-separated row at a time
        tab=$(printf '\t')
        while IFS="$tab" read -r xf xpat xwhy; do
          [ -n "$xf" ] || continue
          if [ "$xf" = "$f" ] && printf '%s\n' "$line" | grep -q -E "$xpat"; then ok=1; fi
        done <<X
$exceptions
X
        [ "$ok" = 1 ] || printf '%s\n' "$f:$hit"
      done
    done
  done
}

if [ "${1:-}" = "--self-test" ]; then
  tmp=$(mktemp -d) || exit 2
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/clean/core" "$tmp/dirty/core" "$tmp/dirty/engine"
  cat >"$tmp/clean/core/a.cpp" <<'C'
// strncasecmp would depend on the locale; bas_tolower does not
int f(const char *a) { return bas_tolower(a[0]) + zep_bas_snprintf(0, 0, 0, "%d", 1); }
char *g(char *t) { return zep_bas_strtoupper(t); }
C
  mkdir -p "$tmp/clean/tests" && echo 'int x = strncasecmp("a", "b", 1);' >"$tmp/clean/tests/t.cpp"
  printf '%s\n' 'void h() { std::fprintf(stderr, "fatal exception: %s\n", message); }' >"$tmp/clean/core/kq_errors.cpp"
  cp "$tmp/clean/core/a.cpp" "$tmp/dirty/core/a.cpp"
  echo 'int f2(const char *a, const char *b) { return strncasecmp(a, b, 2); }' >>"$tmp/dirty/core/a.cpp"
  echo 'double d(const char *s) { return std::strtod(s, nullptr); }' >"$tmp/dirty/engine/b.cpp"
  echo 'void p(char *b, double v) { std::snprintf(b, 9, "%g", v); }' >>"$tmp/dirty/engine/b.cpp"
  status=0
  out=$(check_tree "$tmp/clean")
  [ -z "$out" ] || { echo "self-test: clean tree reported:"; printf '%s\n' "$out"; status=1; }
  out=$(check_tree "$tmp/dirty")
  for want in core/a.cpp:4: engine/b.cpp:1: engine/b.cpp:2:; do
    printf '%s\n' "$out" | grep -q "^$want" || { echo "self-test: missed $want"; status=1; }
  done
  [ "$status" = 0 ] && echo "self-test ok"
  exit $status
fi

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
out=$(check_tree "$root")
if [ -n "$out" ]; then
  echo "locale-dependent libc calls in library code (use the core's helpers):"
  printf '%s\n' "$out"
  echo "$(printf '%s\n' "$out" | wc -l) hit(s)"
  exit 1
fi
echo "no locale-dependent libc calls"
