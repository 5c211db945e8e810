#!/usr/bin/env python3
"""The page's table of CTest suites (under "## The suites") names every test
that CTest registers in this build, and every suite it lists for this build is
registered: a renamed, split or added suite shows up here.

A name may hold a placeholder (`junit_<Class>Test`), which stands for one or
more characters. Rows whose description starts with "(preset `fuzz`" belong to
the fuzz preset and are not looked for in another build.

usage: readme_suites.py CTEST BUILD_DIR PAGE
"""
import re
import subprocess
import sys


def page_rows(page):
    """(names, description) of each row of the suites' table."""
    rows = []
    in_tests = False
    for line in open(page, encoding="utf-8"):
        if line.startswith("## "):
            in_tests = line.strip() == "## The suites"
            continue
        if not in_tests or not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        first = re.sub(r"\(.*?\)", "", cells[0])
        names = re.findall(r"`([^`]+)`", first)
        rows.append((names, cells[2] if len(cells) > 2 else ""))
    return rows


def pattern(name):
    parts = re.split(r"<[^>]+>", name)
    return re.compile("^" + ".+".join(re.escape(p) for p in parts) + "$")


def registered(ctest, build):
    out = subprocess.run([ctest, "--test-dir", build, "-N"], check=True,
                         capture_output=True, text=True).stdout
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", out, re.M)


def main():
    ctest, build, page = sys.argv[1:4]
    rows = page_rows(page)
    tests = registered(ctest, build)
    problems = []
    if not rows:
        problems.append("no table of suites under '## The suites' in " + page)
    if not tests:
        problems.append("CTest lists no test in " + build)
    listed = [(n, pattern(n), desc) for names, desc in rows for n in names]
    for t in tests:
        if not any(p.match(t) for _, p, _ in listed):
            problems.append(f"CTest test {t} is not in the table of {page}")
    for n, p, desc in listed:
        if desc.startswith("(preset `fuzz`"):
            continue
        if not any(p.match(t) for t in tests):
            problems.append(f"{page} lists {n}, which CTest does not register here")
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    print(f"{len(tests)} tests registered, {len(listed)} names in the table of {page}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
