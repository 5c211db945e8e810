#!/bin/sh
# The main job under CTest: the checkout example on the emulator with one of
# its scenarios, then what the app said, what crossed the wire, what was
# printed, and the pictures the emulator made.
#   usage: checkout_test.sh checkout|checkout-failure|checkout-swipe PTSIM JAVA LIBDIR CLASSPATH WORKDIR
set -eu
run=$1 ptsim=$2 java=$3 libs=$4 cp=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
rm -rf "$work"
mkdir -p "$work"

rc=0
"$ptsim" run --quiet --scenario "$examples/$run.scenario" --out "$work/out" -- \
  "$java" -Djava.awt.headless=true -Djava.library.path="$libs" -cp "$cp" \
  checkout.Checkout --wait-seconds 5 >"$work/app.txt" 2>&1 || rc=$?
cat "$work/app.txt"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
said() { grep -qF -- "$1" "$work/app.txt" || fail "the app did not say: $1"; }
wire() { grep -qF -- "$1" "$work/out/transcript.txt" || fail "transcript lacks: $1"; }
printed() { grep -qF -- "$1" "$work/out/receipt.txt" || fail "receipt lacks: $1"; }

# Every transcript line starts with its time offset in seconds.
bad=$(grep -cvE '^ *[0-9]+\.[0-9]{3} ' "$work/out/transcript.txt" || true)
[ "$bad" = 0 ] || fail "$bad transcript lines without a time offset"
wire "sam8 apdu"
printed '1 x Croissant               2.20'
printed 'text "CAFE DU COIN\n"'

# The sale counter, once the code store's library is in the kit: a fresh
# terminal's store holds no count, so this is sale number 1.
if grep -q '^\[4/6\] count the sale in code store A' "$work/app.txt" &&
  ! grep -q 'skipped: its library is not built (no codea_orbe' "$work/app.txt"; then
  said "sale number 1 of this terminal"
  printed "Terminal sale no. 1"
fi

case $run in
  checkout)
    [ "$rc" = 0 ] || fail "exit status $rc, expected 0"
    wire "nfc seek"
    said "loyalty points: 240 + 9 = 249"
    said "challenge A1B2C3D4E5F60102"
    said "receipt printed: 3 items, total 9.30"
    said "summary: paid with loyalty card 5A1F3C7E; receipt printed"
    wire "nfc write"
    wire "printer qr"
    wire "printer onebar"
    printed 'receipts.example/s/0042'
    printed 'onebar 67 "400638100042"'
    ;;
  checkout-failure)
    [ "$rc" = 3 ] || fail "exit status $rc, expected 3 (sale with problems)"
    wire "nfc seek"
    said "loyalty card: the 9 points of this sale were not saved"
    said "printer: out of paper after the items"
    said "receipt NOT printed"
    wire "!! fault nfc write: result=0"
    wire "!! fault printer state: result=2"
    if grep -qF "qr " "$work/out/receipt.txt"; then fail "codes printed after paper ran out"; fi
    ;;
  checkout-swipe)
    # The swipe was queued before the app opened the reader: the reader kept
    # it for the app's first waited poll, past the poll and stop of open.
    [ "$rc" = 0 ] || fail "exit status $rc, expected 0"
    said "stripe card ****0119 (track 2, 39 characters)"
    said "summary: paid with stripe card ****0119; receipt printed"
    wire "the reply above is withdrawn, unsent"
    wire "msr poll"
    ;;
  *) fail "unknown run $run" ;;
esac

# The pictures, where this emulator makes them: the receipt's when the
# printer model renders, the screen's when the app drew on the display.
check_png() {
  name=$1 made_here=$2
  if [ -e "$work/out/$name" ]; then
    "$java" -Djava.awt.headless=true "$here/PngCheck.java" "$work/out/$name" || fail "$name"
  elif [ "$made_here" = yes ]; then
    fail "$name missing"
  else
    echo "$name: not made by this emulator yet, not checked"
  fi
}
if "$ptsim" help printer | grep -q '^printer render '; then r=yes; else r=no; fi
if grep -q '^  shown: ' "$work/app.txt"; then d=yes; else d=no; fi
check_png receipt.png $r
check_png display.png $d
# The receipt's codes read back from its picture by a real decoder.
if [ "$run" = checkout ] && [ -e "$work/out/receipt.png" ]; then
  zbarimg -q "$work/out/receipt.png" >"$work/codes.txt" 2>/dev/null || fail "no code read from receipt.png"
  for code in "QR-Code:https://receipts.example/s/0042" "EAN-13:4006381000420"; do
    grep -qxF "$code" "$work/codes.txt" || fail "receipt.png: $code not read back (read: $(cat "$work/codes.txt"))"
  done
fi
echo ok
