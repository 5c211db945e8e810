#!/bin/sh
# ptsim run takes files it can use and no others: --out a folder it can
# write in, whose planted links it replaces rather than follows; --scenario
# a regular file. With --out the transcript is on disk as the run goes, so
# a run that is killed leaves it.
#   usage: ptsim_files.sh PTSIM WORKDIR
set -eu
ptsim=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A link planted in the output folder is replaced, not written through.
mkdir "$work/out"
echo precious >"$work/precious"
ln -s "$work/precious" "$work/out/transcript.txt"
ln -s "$work/precious" "$work/out/receipt.png"
"$ptsim" run --quiet --out "$work/out" -- true
test "$(cat "$work/precious")" = precious || fail "the transcript went through a planted link"
test ! -e "$work/out/receipt.png" || fail "a link planted as receipt.png is left"
test -f "$work/out/transcript.txt" && test ! -L "$work/out/transcript.txt" ||
  fail "no transcript of its own in the folder"

# Nor is a planted link to a folder: an earlier run's screens are cleared
# from the folder display only when it is the output folder's own.
mkdir "$work/elsewhere"
echo precious >"$work/elsewhere/001.png"
ln -s "$work/elsewhere" "$work/out/display"
"$ptsim" run --quiet --out "$work/out" -- true 2>"$work/err"
test -f "$work/elsewhere/001.png" || fail "a screen was removed through a link planted as display"

# An --out that names no folder to write in stops the run before the program.
for bad in "$work/precious" /dev/null /proc; do
  rc=0
  "$ptsim" run --quiet --out "$bad" -- touch "$work/ran" 2>"$work/err" || rc=$?
  test "$rc" = 1 || fail "--out $bad: status $rc"
  test ! -e "$work/ran" || fail "--out $bad: the program ran"
  grep -q "^ptsim run: --out $bad" "$work/err" || fail "--out $bad: $(cat "$work/err")"
done

# So does a scenario that is no regular file (a folder, an endless device).
# timeout only ends a run that reads for ever.
for bad in "$work:not a regular file" "/dev/zero:a device, not a file"; do
  path=${bad%%:*}
  why=${bad#*:}
  rc=0
  timeout 60 "$ptsim" run --quiet --scenario "$path" -- touch "$work/ran" 2>"$work/err" || rc=$?
  test "$rc" = 2 || fail "--scenario $path: status $rc"
  test ! -e "$work/ran" || fail "--scenario $path: the program ran"
  grep -q "^ptsim run: cannot read $path: $why" "$work/err" ||
    fail "--scenario $path: $(cat "$work/err")"
done

# A run killed while the program runs leaves its transcript up to then: the
# program sees its own control line there, then kills the emulator.
rc=0
PTSIM="$ptsim" "$ptsim" run --quiet --out "$work/killed" --control control.sock -- sh -c '
  out=$(dirname "$PTSIM_CONTROL")
  echo "$PTSIM_DEVICES" >"$out/channel"
  "$PTSIM" control "$PTSIM_CONTROL" "sam8 remove" >/dev/null
  # The transcript has a writer of its own: a few looks, 50 ms apart.
  looks=0
  until grep -q "control: sam8 remove" "$out/transcript.txt"; do
    looks=$((looks + 1))
    [ "$looks" -le 200 ] || exit 3
    sleep 0.05
  done
  kill -KILL $PPID' || rc=$?
# The device channel's folder a killed emulator leaves behind.
if [ -s "$work/killed/channel" ]; then rm -rf "$(dirname "$(cat "$work/killed/channel")")"; fi
test "$rc" = 137 || fail "the killed run: status $rc (3: its line was not on disk yet)"
grep -q "control: sam8 remove" "$work/killed/transcript.txt" || fail "the killed run left no transcript"
echo ok
