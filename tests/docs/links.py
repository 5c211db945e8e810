#!/usr/bin/env python3
"""Every relative link and #anchor of README.md and docs/*.md resolves: the
file or folder is there, and the anchor is a heading of the page it points
into (named as the repository's host names headings: lower case, blanks to
'-', punctuation but '-' and '_' dropped, a repeated name suffixed -1, -2 ...).
A link into build/host/ is looked for in the host build the test runs in.
Links to other sites (a scheme such as https:) are not followed.

usage: links.py SOURCE_DIR BUILD_DIR [PAGE...]
  (no PAGE: README.md and every docs/*.md of SOURCE_DIR)
"""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def outside_code(text):
    """The page's lines with fenced blocks and code spans blanked, so that
    neither a '#' line of a shell block nor a `[x](y)` in code counts."""
    out, fence = [], False
    for line in text.split("\n"):
        if re.match(r"^\s*```", line):
            fence = not fence
            out.append("")
            continue
        out.append("" if fence else line)
    return out


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r"<[^>]+>", "", s)             # inline HTML
    s = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", s)  # a link: its text
    s = re.sub(r"[^\w\- ]", "", s)            # punctuation, backticks, ...
    return s.replace(" ", "-")


def anchors(path):
    names, seen = set(), {}
    for line in outside_code(open(path, encoding="utf-8").read()):
        m = re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
        if m:
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            names.add(base if n == 0 else f"{base}-{n}")
        for a in re.findall(r"<a\s+(?:id|name)=\"([^\"]+)\"", line):
            names.add(a)
    return names


def main():
    source, build = sys.argv[1:3]
    source = os.path.abspath(source)
    pages = sys.argv[3:] or (["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md"))))
    problems, count = [], 0
    cache = {}
    for page in pages:
        path = os.path.join(source, page)
        for n, line in enumerate(outside_code(open(path, encoding="utf-8").read()), 1):
            line = re.sub(r"``[^`]*``|`[^`]*`", "", line)  # code spans, also in a link's text
            for target in LINK.findall(line):
                if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                    continue  # another site (https:, mailto: ...)
                count += 1
                file, _, anchor = target.partition("#")
                if file:
                    dest = os.path.normpath(os.path.join(os.path.dirname(path), file))
                    host = os.path.join(source, "build", "host")
                    if dest == host or dest.startswith(host + os.sep):
                        dest = os.path.join(os.path.abspath(build), os.path.relpath(dest, host))
                    if not os.path.exists(dest):
                        problems.append(f"{page}:{n}: {target}: no {file}")
                        continue
                else:
                    dest = path
                if anchor:
                    if not dest.endswith(".md") or os.path.isdir(dest):
                        problems.append(f"{page}:{n}: {target}: an anchor into a file that is not a page")
                        continue
                    if dest not in cache:
                        cache[dest] = anchors(dest)
                    if anchor not in cache[dest]:
                        problems.append(f"{page}:{n}: {target}: no heading #{anchor} in "
                                        f"{os.path.relpath(dest, source)}")
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    print(f"links: {count} relative links in {len(pages)} pages checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
