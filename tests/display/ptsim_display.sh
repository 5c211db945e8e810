#!/bin/sh
# ptsim run --out DIR leaves DIR/display.png (a PNG of the customer display's
# screen) when the program drew, and none when it did not.
#   usage: ptsim_display.sh PTSIM DRAW_DEMO LIBRARY WORKDIR
set -eu
ptsim=$1
demo=$2
lib=$3
work=$4
rm -rf "$work"
mkdir -p "$work"

"$ptsim" run --quiet --out "$work/drew" -- "$demo" "$lib"
test "$(head -c 8 "$work/drew/display.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" || {
  echo "display.png is not a PNG" >&2
  exit 1
}
grep -q "SPI cmd 29    display on" "$work/drew/transcript.txt"
grep -q "SPI pixels 460800 bytes in 450 writes" "$work/drew/transcript.txt"
if grep -q "SPI !" "$work/drew/transcript.txt"; then
  echo "the panel flagged bytes of the demo:" >&2
  grep "SPI !" "$work/drew/transcript.txt" >&2
  exit 1
fi

"$ptsim" run --quiet --out "$work/silent" -- true
test -f "$work/silent/transcript.txt"
test ! -e "$work/silent/display.png"
echo ok
