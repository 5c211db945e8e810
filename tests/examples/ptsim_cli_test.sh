#!/bin/sh
# ptsim's command line: --version, a misused command named in one line
# after one prefix, `ptsim control` answering "ok" for a setting, the --ready
# file of a live run, and `ptsim control` to a run that has ended.
#   usage: ptsim_cli_test.sh PTSIM VERSION WORKDIR
set -eu
ptsim=$1 version=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$("$ptsim" --version)" = "ptsim $version" ] || fail "ptsim --version: $("$ptsim" --version)"

# Each misuse: status 2 and one line on standard error that names it.
misused() {
  expect=$1
  shift
  rc=0
  "$ptsim" "$@" >out.txt 2>err.txt || rc=$?
  [ "$rc" = 2 ] || fail "ptsim $*: status $rc, expected 2"
  [ "$(wc -l <err.txt)" = 1 ] || fail "ptsim $*: not one line: $(cat err.txt)"
  grep -qF -- "$expect" err.txt || fail "ptsim $*: $(cat err.txt), expected: $expect"
  ! grep -q "^ptsim[a-z ]*: ptsim" err.txt || fail "ptsim $*: two prefixes: $(cat err.txt)"
  [ ! -s out.txt ] || fail "ptsim $*: printed $(cat out.txt)"
}
misused "ptsim run: unknown option --fast (see ptsim --help)" run --fast -- true
misused "ptsim run: put -- before the program's command: ptsim run [OPTIONS] -- true ..." run true
misused "ptsim run: --out needs DIR" run --out
misused "ptsim run: no program to run" run --quiet --
# An option's value is never the -- nor another option.
misused "ptsim run: --scenario needs FILE, not the -- before the program" run --scenario -- true
misused "ptsim run: --out needs DIR, not the option --quiet" run --out --quiet -- true
misused "ptsim: unknown command frob" frob
misused "ptsim: unknown option --frob" --frob
misused "ptsim: --version takes nothing after it, not extra" --version extra
misused "ptsim control: needs the SOCKET" control
misused "ptsim help: no model named frob" help frob

# A live run: the ready file is there, whole, when the program starts; a
# setting answers "ok", a query its text.
"$ptsim" run --quiet --control ctl.sock --ready ready.txt --out out -- sh -c '
  cat ready.txt >seen-ready.txt
  "$0" control "$PTSIM_CONTROL" "nfc card mifare" "nfc state" >answers.txt' "$ptsim" \
  2>run-err.txt || fail "the live run: $(cat run-err.txt)"
[ "$(cat seen-ready.txt)" = "control $(pwd)/out/ctl.sock" ] || fail "ready file: $(cat seen-ready.txt)"
printf 'ok\nmifare idle\n' | cmp -s - answers.txt || fail "answers: $(cat answers.txt)"
grep -q "control: nfc card mifare" out/transcript.txt || fail "the setting is not in the transcript"

# The run has ended: its socket is gone.
rc=0
"$ptsim" control out/ctl.sock "nfc state" 2>err.txt || rc=$?
[ "$rc" = 1 ] || fail "control to an ended run: status $rc"
grep -qF "ptsim: no run is listening on out/ctl.sock: it has ended" err.txt || fail "$(cat err.txt)"
# A run that was killed leaves its socket behind with nobody listening.
python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("stale.sock")'
rc=0
"$ptsim" control stale.sock "nfc state" 2>err.txt || rc=$?
[ "$rc" = 1 ] || fail "control to a stale socket: status $rc"
[ "$(cat err.txt)" = "ptsim: the run that listened on stale.sock has ended" ] || fail "$(cat err.txt)"
echo "ok"
