#!/bin/sh
# ptsim run --out DIR leaves DIR/display.png (a PNG of the customer display's
# screen) when the program drew, and none when it did not; and every output,
# whatever letters DIR's name holds.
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

# Every output of a run, into a folder whose name holds a blank, a double
# quote and letters beyond ASCII: the pictures are written by the emulator
# itself, no path of the user's goes into a control line.
odd="$work/out \"q\" été"
"$ptsim" run --quiet --out "$odd" -- sh -c '"$1" "$2" && python3 -c "$3"' sh "$demo" "$lib" '
import os, tty
fd = os.open("/dev/ttyMT2", os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
# A text request to the printer (module 2, command 80): start byte, the
# frame length high byte first, module, reserved, flag, command, body, sum.
body = b"receipt line\n"
head = bytes([0x1E, 0, 8 + len(body), 2, 0, 0xFF, 80]) + body
os.write(fd, head + bytes([sum(head) & 0xFF]))
os.read(fd, 64)
'
for f in transcript.txt receipt.txt receipt.png display.png; do
  test -s "$odd/$f" || {
    echo "ptsim run --out '$odd' left no $f:" >&2
    ls -la "$odd" >&2
    exit 1
  }
done
grep -q 'text "receipt line\\n"' "$odd/receipt.txt" || {
  echo "receipt.txt: $(cat "$odd/receipt.txt")" >&2
  exit 1
}

"$ptsim" run --quiet --out "$work/silent" -- true
test -f "$work/silent/transcript.txt"
test ! -e "$work/silent/display.png"
echo ok
