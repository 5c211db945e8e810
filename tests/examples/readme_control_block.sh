#!/bin/sh
# The page's control block (the fenced block after "<!-- ptsim help -->")
# is exactly what `ptsim help` prints, and `ptsim --help` lists the same lines.
#   usage: readme_control_block.sh PTSIM PAGE WORKDIR
set -eu
ptsim=$1 page=$2 work=$3
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$ptsim" help >"$work/help.txt"
[ -s "$work/help.txt" ] || fail "ptsim help printed nothing"
awk '
  /^<!-- ptsim help -->$/ { marker = 1; next }
  marker && !inside && /^```/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' "$page" >"$work/page.txt"
[ -s "$work/page.txt" ] || fail "no control block after <!-- ptsim help --> in $page"
if ! diff -u "$work/page.txt" "$work/help.txt" >"$work/diff.txt"; then
  cat "$work/diff.txt" >&2
  fail "the control block of $page differs from ptsim help (- page, + ptsim help):" \
    "paste the output of ptsim help over it"
fi

"$ptsim" --help >"$work/usage.txt"
# Every line of ptsim help appears in ptsim --help, in order.
awk 'NR == FNR { want[n++] = $0; next } i < n && $0 == want[i] { i++ } END { exit i < n }' \
  "$work/help.txt" "$work/usage.txt" || fail "ptsim --help does not list the control lines"
echo ok
