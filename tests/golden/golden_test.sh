#!/bin/sh
# The checkout scenarios' outputs, held against the copies kept next to this
# script: the transcript without its time column, the receipt's text, and the
# receipt's and the customer display's pictures, byte for byte. Each
# scenario runs as scripts/run runs it.
#
#   usage: golden_test.sh PTSIM JAVA LIBDIR CLASSPATH WORKDIR
#
# When a change to these outputs is meant, refresh the copies from a host
# build and commit them with the change:
#   PT_GOLDEN_REFRESH=1 ctest --preset host -R '^golden_outputs$'
set -eu
ptsim=$1 java=$2 libs=$3 cp=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
runs="checkout checkout-failure"
files="transcript.txt receipt.txt receipt.png display.png"
rm -rf "$work"
mkdir -p "$work"

# One after the other: two runs at once on a loaded machine starve each
# other's replies past the libraries' budgets, and the outputs then differ.
for run in $runs; do
  rc=0
  "$ptsim" run --quiet --scenario "$examples/$run.scenario" --out "$work/$run" -- \
    "$java" -Djava.awt.headless=true -Djava.library.path="$libs" -cp "$cp" \
    checkout.Checkout --wait-seconds 30 >"$work/$run.app.txt" 2>&1 || rc=$?
  echo "$rc" >"$work/$run.rc"
done

# Every transcript line starts with its time offset in seconds.
strip_times() { sed -E 's/^ *[0-9]+\.[0-9]{3} //' "$1"; }

if [ "${PT_GOLDEN_REFRESH:-}" = 1 ]; then
  for run in $runs; do
    mkdir -p "$here/$run"
    strip_times "$work/$run/transcript.txt" >"$here/$run/transcript.txt"
    for f in receipt.txt receipt.png display.png; do
      cp "$work/$run/$f" "$here/$run/$f"
    done
    echo "refreshed tests/golden/$run (the run exited $(cat "$work/$run.rc"))"
  done
  exit 0
fi

failed=0
for run in $runs; do
  echo "== $run (exit status $(cat "$work/$run.rc"))"
  differs=0
  strip_times "$work/$run/transcript.txt" >"$work/$run/transcript.notimes.txt"
  for f in $files; do
    kept=$here/$run/$f
    made=$work/$run/$f
    [ "$f" = transcript.txt ] && made=$work/$run/transcript.notimes.txt
    if [ ! -e "$made" ]; then
      echo "FAIL: tests/golden/$run/$f: the run left no $f (app output: $work/$run.app.txt)"
      differs=1
    elif ! cmp -s "$kept" "$made"; then
      echo "FAIL: tests/golden/$run/$f differs from this run's $made"
      case $f in
        *.txt) diff -u "$kept" "$made" | head -40 || true ;;
        *) echo "  $(wc -c <"$kept") bytes kept, $(wc -c <"$made") bytes made" ;;
      esac
      differs=1
    else
      echo "same: $f"
    fi
  done
  if [ "$differs" != 0 ]; then
    failed=1
    echo "-- what the app said in $run (the end of $work/$run.app.txt):"
    tail -n 15 "$work/$run.app.txt"
  fi
done
if [ "$failed" != 0 ]; then
  echo "If the change to these outputs is meant, refresh the copies and commit them:"
  echo "  PT_GOLDEN_REFRESH=1 ctest --preset host -R '^golden_outputs\$'"
  exit 1
fi
echo ok
