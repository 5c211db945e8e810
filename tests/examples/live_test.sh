#!/bin/sh
# The live control socket: the checkout app waits for a card on a terminal
# with none, a tester presents one through `ptsim control` while it waits, and
# the app's next look at the reader finds it.
#   usage: live_test.sh tap|insert|swipe PTSIM JAVA LIBDIR CLASSPATH WORKDIR
set -eu
how=$1 ptsim=$2 java=$3 libs=$4 cp=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
rm -rf "$work"
mkdir -p "$work"
sock=$work/out/control.sock

fail() {
  echo "FAIL: $*" >&2
  [ -e "$work/app.txt" ] && cat "$work/app.txt" >&2
  exit 1
}
control() { "$ptsim" control "$sock" "$@"; }

"$ptsim" run --quiet --scenario "$examples/live.scenario" --out "$work/out" \
  --control control.sock -- \
  "$java" -Djava.awt.headless=true -Djava.library.path="$libs" -cp "$cp" \
  checkout.Checkout --wait-seconds 300 >"$work/app.txt" 2>&1 &
run=$!
trap 'kill $run 2>/dev/null || true' EXIT

# Wait (bounded by polls, not by time) until the app has looked at the
# contactless reader and at the contact slot at least once and found nothing.
looked=no
for _ in $(seq 1 3000); do
  if [ -S "$sock" ] && control transcript 2>/dev/null | grep -q "iccard seek"; then
    looked=yes
    break
  fi
  kill -0 $run 2>/dev/null || fail "the run ended before the app waited for a card"
  sleep 0.1
done
[ "$looked" = yes ] || fail "the app never looked for a card"

# A line the emulator refuses is an error, status 1, and changes nothing.
if control "nfc card floppy" 2>"$work/refused.txt"; then fail "a bad line was accepted"; fi
grep -q "nfc" "$work/refused.txt" || fail "no reason given for the refused line"

case $how in
  tap)
    control "nfc card mifare uid=0BADCAFE" "nfc block 4 00000010000000000000000000000000"
    expect="loyalty points: 16 + 9 = 25"
    ;;
  insert)
    control "iccard insert 3B6500002063CB6600" "iccard apdu 00A40400 6F1A9000"
    expect="select payment application: status 9000"
    ;;
  swipe)
    # The app looks at the stripe reader between its looks at the other
    # readers; a swipe at=next-poll answers its next look, whatever it is
    # doing when the line arrives (a plain swipe between two looks would be
    # answered to nobody, as on the terminal).
    polled=no
    for _ in $(seq 1 3000); do
      if control transcript | grep -q "> .* msr poll"; then
        polled=yes
        break
      fi
      kill -0 $run 2>/dev/null || fail "the run ended before the app looked at the stripe reader"
      sleep 0.1
    done
    [ "$polled" = yes ] || fail "the app never polled the stripe reader"
    control "msr swipe card 4000123412341234 exp=3012 at=next-poll"
    expect="stripe card ****1234 (track 2"
    ;;
  *) fail "unknown way $how" ;;
esac

rc=0
wait $run || rc=$?
trap - EXIT
cat "$work/app.txt"
[ "$rc" = 0 ] || [ "$rc" = 3 ] || fail "exit status $rc"
grep -qF "$expect" "$work/app.txt" || fail "the app did not say: $expect"
grep -qF "receipt printed" "$work/app.txt" || fail "no receipt"
# The transcript shows the tester's lines where they came, between the
# app's unanswered looks and the one that found the card.
t=$work/out/transcript.txt
grep -qF -- "-- control: " "$t" || fail "the transcript does not show the control lines"
if grep -qF "control: transcript" "$t"; then fail "queries are noted as settings"; fi
[ -S "$sock" ] && fail "the control socket outlived the run"
echo ok
