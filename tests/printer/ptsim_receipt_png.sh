#!/bin/sh
# ptsim run --out DIR draws DIR/receipt.png when something reached the paper:
# a program that prints a line of text and a QR code leaves a PNG from which
# zbarimg reads the code back (in a folder whose name has a blank as well);
# one that only sets the printer up leaves none.
# The "program" is a shell that writes request frames to the printer's UART
# and reads each 9-byte acceptance back.
#   usage: ptsim_receipt_png.sh PTSIM WORKDIR
set -eu
ptsim=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

# A request frame to module 2: start byte, length (high byte first), module,
# 00, flag FF, command, body, checksum (the sum of the bytes before it).
frame() {
  command=$1
  shift
  length=$(($# + 8))
  set -- 1E 00 "$(printf %02X $length)" 02 00 FF "$(printf %02X "$command")" "$@"
  sum=0
  for b in "$@"; do
    sum=$((sum + 0x$b))
    printf "\\$(printf %o 0x$b)"
  done
  printf "\\$(printf %o $((sum % 256)))"
}
hex() { printf %s "$1" | od -An -tx1 | tr -s ' \n' '  '; }

frame 98 01 >"$work/printed.bin"                          # align centre
frame 80 $(hex "Tea 3.50") 0A >>"$work/printed.bin"       # a line of text
frame 99 00 00 04 07 00 $(hex "PT-0042") >>"$work/printed.bin"  # QR, 4-dot modules
frame 84 >"$work/settings.bin"                            # init only

run() {
  "$ptsim" run --quiet --out "$work/$1" -- sh -c '
    exec 3<>/dev/ttyMT2
    stty raw -echo <&3
    cat "$1" >&3
    timeout 20 head -c "$2" <&3 >/dev/null' sh "$work/$1.bin" "$2"
}

run printed 27
png=$work/printed/receipt.png
test -f "$png" || { echo "no $png" >&2; exit 1; }
test "$(od -An -tx1 -N8 "$png" | tr -d ' ')" = 89504e470d0a1a0a || { echo "$png is no PNG" >&2; exit 1; }
test "$(od -An -tu1 -j16 -N4 "$png" | tr -s ' ')" = " 0 0 1 208" || {
  echo "$png is not 464 dots (58 mm) wide" >&2
  exit 1
}
decoded=$(zbarimg --quiet --raw "$png" 2>/dev/null) || true
test "$decoded" = "PT-0042" || { echo "zbarimg read '$decoded' from $png" >&2; exit 1; }

# A folder whose name has a blank gets its picture too.
cp "$work/printed.bin" "$work/my run.bin"
run "my run" 27
test -f "$work/my run/receipt.png" || { echo "no receipt.png in a folder named with a blank" >&2; exit 1; }

run settings 9
test -f "$work/settings/receipt.txt"
test ! -e "$work/settings/receipt.png" || { echo "a PNG of blank paper" >&2; exit 1; }
echo ok
