#!/bin/sh
# The README's control block is what `ptsim help` prints: the fenced block
# that follows the line ending in "The control language:". Each model's
# Help() is the one source of its control lines; this keeps the README's copy
# from drifting.
#   readme_help.sh PTSIM README
set -eu
ptsim=$1
readme=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$ptsim" help >"$tmp/help"
awk '/The control language:$/ { seen = 1; next }
     seen && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" >"$tmp/readme"

if [ ! -s "$tmp/readme" ]; then
  echo "readme_help: no control block after \"The control language:\" in $readme" >&2
  exit 1
fi
if ! diff -u "$tmp/readme" "$tmp/help"; then
  echo "readme_help: the control block of $readme (-) differs from ptsim help (+);" >&2
  echo "  paste the output of \"ptsim help\" into it" >&2
  exit 1
fi
