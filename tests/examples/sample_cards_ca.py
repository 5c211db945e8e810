#!/usr/bin/env python3
"""The sample cards' offline authentication lines are what the test CA makes:
each card file that says which `scripts/test-ca card ...` command made its
keys holds every line that command prints now, as it prints it (same seed,
same keys), so that a change to the test CA or a hand edit of a card shows.

  usage: sample_cards_ca.py ROOT
"""
import os
import shlex
import subprocess
import sys

MARK = "made by: scripts/test-ca "


def main():
    root = sys.argv[1]
    cards = os.path.join(root, "examples", "cards")
    problems, checked = [], 0
    for name in sorted(os.listdir(cards)):
        if not name.endswith(".card"):
            continue
        path = os.path.join(cards, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        made = [l[l.index(MARK) + len("made by: "):] for l in lines if MARK in l]
        if not made:
            continue
        if len(made) > 1:
            problems.append(f"{name}: more than one test CA command")
            continue
        argv = shlex.split(made[0])
        argv[0] = os.path.join(root, argv[0])
        run = subprocess.run(argv, capture_output=True, text=True, check=False)
        if run.returncode != 0 or not run.stdout.strip():
            problems.append(f"{name}: {made[0]} failed: {run.stderr.strip()}")
            continue
        held = {l.rstrip() for l in lines} | {l.split("#", 1)[0].rstrip() for l in lines}
        for out in run.stdout.splitlines():
            if out.strip() and out.rstrip() not in held:
                problems.append(f"{name}: lacks the test CA's line {out[:60]}...")
        checked += 1
    if checked == 0:
        problems.append("no sample card names the test CA command that made it")
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    print(f"{checked} cards checked against the test CA")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
