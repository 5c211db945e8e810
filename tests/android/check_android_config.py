#!/usr/bin/env python3
"""Configures the project as an Android build would and checks what it gets.

usage: check_android_config.py CMAKE SOURCE_DIR BUILD_DIR TOOLCHAIN C_COMPILER CXX_COMPILER

With ANDROID set (by a stand-in for the NDK's toolchain file) the deliverables
must be built with no path of the build machine in their compile or link flags
(jni.h and liblog come from the NDK's sysroot), link the NDK's "log", carry
none of the host-only link options, and no test or emulator target is made.
"""
import re
import shutil
import subprocess
import sys

# Flag variables of the targets' compile and link edges in build.ninja.
FLAG_VARS = ("FLAGS", "INCLUDES", "DEFINES", "LINK_FLAGS", "LINK_LIBRARIES", "LINK_PATH")
HOST_ONLY_OPTIONS = ("-static-libstdc++", "-static-libgcc", "-rpath", "-lutil")


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    cmake, source, build, toolchain, cc, cxx = sys.argv[1:]
    shutil.rmtree(build, ignore_errors=True)
    subprocess.run([cmake, "-G", "Ninja", "-S", source, "-B", build,
                    f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_C_COMPILER={cc}",
                    f"-DCMAKE_CXX_COMPILER={cxx}"], check=True, stdout=subprocess.DEVNULL)
    with open(f"{build}/build.ninja") as f:
        ninja = f.read()

    failures = []
    edges = re.split(r"\n(?=build )", ninja)
    linked = 0
    for edge in edges:
        head = edge.split("\n", 1)[0]
        m = re.match(r"build (\S+): (CXX_SHARED_LIBRARY_LINKER|CXX_COMPILER|C_COMPILER|"
                     r"CXX_EXECUTABLE_LINKER|CXX_STATIC_LIBRARY_LINKER)\S*", head)
        if not m:
            continue
        output, rule = m.group(1), m.group(2)
        if rule in ("CXX_EXECUTABLE_LINKER", "CXX_STATIC_LIBRARY_LINKER"):
            failures.append(f"{output}: no program or static library is built for Android")
            continue
        for var, value in re.findall(r"^  (\w+) = (.*)$", edge, re.M):
            if var not in FLAG_VARS:
                continue
            # The project's own trees are where they are; anything else under
            # /usr is the build machine's.
            if "/usr/" in value.replace(source, "").replace(build, ""):
                failures.append(f"{output}: {var} names a path of the build machine: {value}")
            for opt in HOST_ONLY_OPTIONS:
                if opt in value:
                    failures.append(f"{output}: {var} has the host-only option {opt}")
        if rule == "CXX_SHARED_LIBRARY_LINKER":
            linked += 1
            libs = re.search(r"^  LINK_LIBRARIES = (.*)$", edge, re.M)
            if not libs or "-llog" not in libs.group(1).split():
                failures.append(f"{output}: does not link the NDK's log")
            print(f"{output}: {libs.group(1) if libs else ''}")
    if linked == 0:
        failures.append("no library is built")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
