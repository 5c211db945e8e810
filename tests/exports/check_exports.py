#!/usr/bin/env python3
"""Checks built deliverables against the export manifest.

usage: check_exports.py [--sanitized] MANIFEST NM READELF LIBRARY...

For every library: each symbol the manifest lists for it is exported, defined,
under its plain (C) name; no JNI name of another class is exported; and it
needs nothing at run time but the C library, the math library and liblog
(and, with --sanitized, the sanitizers' runtimes).
"""
import os
import re
import subprocess
import sys

ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "liblog.so.0", "liblog.so", "libc.so", "libm.so", "libdl.so"}


def parse(path):
    layers, libs = {}, {}
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            kind, _, rest = line.partition(" ")
            name, _, body = rest.partition(":")
            name = name.strip()
            if kind == "layer":
                layers[name] = body.split()
            elif kind == "lib":
                fields = [x.strip() for x in body.split("|")]
                if len(fields) != 4:
                    sys.exit(f"{path}:{number}: lib needs 4 fields: class | layers | jni | other")
                libs[name] = {"class": fields[0], "layers": fields[1].split(),
                              "jni": fields[2].split(), "other": fields[3].split()}
            else:
                sys.exit(f"{path}:{number}: unknown line kind {kind!r}")
    return layers, libs


def exported(nm, lib):
    out = subprocess.run([nm, "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    return {parts[-1] for parts in (l.split() for l in out.splitlines()) if len(parts) >= 3}


def needed(readelf, lib):
    out = subprocess.run([readelf, "-d", lib], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    args = sys.argv[1:]
    allowed = set(ALLOWED_NEEDED)
    if args and args[0] == "--sanitized":
        args = args[1:]
        allowed |= {"libasan.so.8", "libubsan.so.1"}
    if len(args) < 4:
        sys.exit(__doc__)
    manifest, nm, readelf, libraries = args[0], args[1], args[2], args[3:]
    layers, libs = parse(manifest)
    classes = {row["class"] for row in libs.values()}
    failures = []
    for lib in libraries:
        base = os.path.basename(lib).split(".so")[0]
        row = libs.get(base)
        if row is None:
            failures.append(f"{base}: built but not in the manifest")
            continue
        want = [f"Java_android_pt_{row['class']}_{m}" for m in row["jni"]] + row["other"]
        for layer in row["layers"]:
            if layer not in layers:
                failures.append(f"{base}: unknown layer {layer}")
            want += layers.get(layer, [])
        have = exported(nm, lib)
        for sym in want:
            if sym not in have:
                failures.append(f"{base}: {sym} not exported with C linkage")
        for sym in have:
            m = re.match(r"Java_android_pt_([A-Za-z0-9]+)_", sym)
            if m and m.group(1) != row["class"]:
                failures.append(f"{base}: exports {sym} of another class")
        for dep in needed(readelf, lib):
            if dep not in allowed:
                failures.append(f"{base}: needs {dep} at run time")
        print(f"{base}: {len(want)} symbols checked, needs {' '.join(needed(readelf, lib))}")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
