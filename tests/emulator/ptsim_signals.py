#!/usr/bin/env python3
"""ptsim run and signals: SIGTERM or SIGINT to ptsim reaches the program's
process group; a program that ignores it is ended after a bounded wait; the
outputs are written and ptsim ends by the same signal. Under a terminal (a
pty), the program has the terminal's foreground while it runs (it reads what
is typed, ^C reaches it and not ptsim) and the caller has it back afterwards.

  usage: ptsim_signals.py PTSIM WORKDIR
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time

PTSIM, WORK = sys.argv[1], sys.argv[2]
POLLS = 600  # looks of 50 ms each: what the slowest case may take on a loaded machine
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def poll_until(done):
    for _ in range(POLLS):
        if done():
            return True
        time.sleep(0.05)
    return False


def alive(pid):
    """Whether `pid` still runs: a zombie (ended, its new parent yet to reap
    it) does not."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


# (name, signal, the program's shell code). Each program writes its pid and
# that of a child of its own (the group's straggler) once it is set up.
CASES = [
    ("TERM, ignored", signal.SIGTERM, 'trap "" TERM; sleep 1000 & echo "$$ $!" >pids; wait'),
    ("INT, ignored", signal.SIGINT, 'trap "" INT; sleep 1000 & echo "$$ $!" >pids; wait'),
    ("TERM, acted on", signal.SIGTERM,
     'trap "echo TERM >got; exit 7" TERM; sleep 1000 & echo "$$ $!" >pids; wait'),
    ("INT, acted on", signal.SIGINT,
     'trap "echo INT >got; exit 7" INT; sleep 1000 & echo "$$ $!" >pids; wait'),
]

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
runs = []
for n, (name, sig, code) in enumerate(CASES):
    folder = os.path.join(WORK, "case%d" % n)
    os.makedirs(folder)
    # A plain child of Python: SIGINT is not ignored in it.
    proc = subprocess.Popen(
        [PTSIM, "run", "--quiet", "--out", "out", "--", "sh", "-c", code],
        cwd=folder, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    runs.append((name, sig, folder, proc))

for name, sig, folder, proc in runs:
    pids_file = os.path.join(folder, "pids")
    if not poll_until(lambda: os.path.exists(pids_file) and open(pids_file).read().endswith("\n")):
        fail("%s: the program did not start" % name)
        proc.kill()
        continue
    program, straggler = (int(p) for p in open(pids_file).read().split())
    proc.send_signal(sig)
    try:
        _, err = proc.communicate(timeout=POLLS * 0.05)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        fail("%s: ptsim did not end" % name)
        continue
    if proc.returncode != -sig:
        fail("%s: ptsim ended with %d, not by the signal: %s" % (name, proc.returncode, err))
    for what, pid in (("the program", program), ("its child", straggler)):
        if not poll_until(lambda: not alive(pid)):
            fail("%s: %s (%d) outlived the run" % (name, what, pid))
            os.kill(pid, signal.SIGKILL)
    if not os.path.exists(os.path.join(folder, "out", "transcript.txt")):
        fail("%s: no transcript.txt" % name)
    acted = "acted on" in name
    got = os.path.join(folder, "got")
    if acted and not (os.path.exists(got) and open(got).read().strip() == sig.name[3:]):
        fail("%s: the program was not given the signal" % name)


# A step's condition: the terminal's foreground is the program `sleep`, so
# that a key typed now reaches it (and no shell in the middle of starting it).
SLEEP_IN_FRONT = object()


def foreground_is_sleep(master):
    try:
        with open("/proc/%d/cmdline" % os.tcgetpgrp(master), "rb") as f:
            return f.read().split(b"\0")[0] == b"sleep"
    except OSError:
        return False


def terminal_run(script, typed, shell=None):
    """Runs `sh -c script` (or the command `shell`) on a new pty; types each
    (wait-for, text) of `typed` once the output since the last text typed
    holds wait-for (or, for SLEEP_IN_FRONT, once `sleep` has the terminal's
    foreground). The output, and the exit status."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(WORK)
        os.environ["PTSIM"] = PTSIM
        if shell:
            os.environ["PS1"] = "ready> "
            os.execvp(shell[0], shell)
        os.execvp("sh", ["sh", "-c", script, "sh", PTSIM])
    seen = b""
    since = 0
    pending = list(typed)
    status = None
    for _ in range(POLLS):
        cond = pending[0][0] if pending else None
        if pending and (foreground_is_sleep(master) if cond is SLEEP_IN_FRONT
                        else cond.encode() in seen[since:]):
            os.write(master, pending.pop(0)[1].encode())
            since = len(seen)
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last user has gone
                chunk = b""
            seen += chunk
        done, st = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            status = st
            break
    if status is None:
        # Whatever still runs on the terminal goes: ptsim and the program too.
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[3]) == pid:
                        os.kill(int(entry), signal.SIGKILL)
            except (ValueError, OSError):
                pass
        os.waitpid(pid, 0)
    os.close(master)
    return seen.decode(errors="replace"), status


# An interactive program reads the terminal; the shell after ptsim reads it
# too, which it cannot from the background.
out, status = terminal_run(
    '"$1" run --quiet --out tty -- sh -c \'echo asking; read line; echo "got:$line"\'; '
    'echo ended; read after; echo "back:$after"',
    [("asking", "hello\n"), ("ended", "again\n")])
if "got:hello" not in out:
    fail("the program under a terminal did not read it: %r" % out)
if "back:again" not in out:
    fail("the terminal was not given back after the run: %r" % out)

# ^C on the terminal reaches the program's group, not ptsim, which ends with
# the program's status. Keys are typed once the program has the terminal (a
# shell caught by ^Z while it starts a command in a vfork never goes on).
out, status = terminal_run(
    '"$1" run --quiet --out tty-int -- sleep 1000; echo "status:$?"',
    [(SLEEP_IN_FRONT, "\x03")])
if "status:130" not in out:
    fail("^C under a terminal: %r" % out)
if not os.path.exists(os.path.join(WORK, "tty-int", "transcript.txt")):
    fail("^C under a terminal: no transcript.txt")

# Job control in an interactive shell: ^Z stops the program and ptsim with
# it, fg goes on with both, and ^C then ends the program.
out, status = terminal_run(None, [
    ("ready> ", '"$PTSIM" run --quiet -- sleep 1000\n'),
    (SLEEP_IN_FRONT, "\x1a"),
    ("Stopped", "fg\n"),
    (SLEEP_IN_FRONT, "\x03"),
    ("ready> ", "echo rc=$?; exit\n")],
    shell=["bash", "--norc", "--noprofile", "-i"])
if "Stopped" not in out or "rc=130" not in out:
    fail("^Z, fg and ^C in an interactive shell: %r" % out)

if failures:
    sys.exit(1)
print("ok")
