#!/bin/sh
# ptsim run --out DIR leaves DIR/receipt.txt when the program printed, and
# none when it did not. The "program" is a shell that writes the printer's
# init frame to the UART and reads the 9-byte acceptance back, so the
# emulator has served it before the program ends.
#   usage: ptsim_receipt.sh PTSIM WORKDIR
set -eu
ptsim=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

"$ptsim" run --quiet --out "$work/printed" -- sh -c '
  exec 3<>/dev/ttyMT2
  stty raw -echo <&3
  printf "\036\000\010\002\000\377\124\173" >&3
  timeout 20 head -c 9 <&3 >/dev/null'
test "$(cat "$work/printed/receipt.txt")" = "init" || {
  echo "receipt.txt: expected 'init', got:" >&2
  cat "$work/printed/receipt.txt" >&2 || true
  exit 1
}
grep -q "printer init" "$work/printed/transcript.txt"

"$ptsim" run --quiet --out "$work/silent" -- true
test -f "$work/silent/transcript.txt"
test ! -e "$work/silent/receipt.txt"
echo ok
