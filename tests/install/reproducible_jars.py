#!/usr/bin/env python3
"""Two builds of the same sources give byte-identical jars, POMs and Maven
repository entries: the build under test against a second one made now in a
fresh build folder (another path, another time). Every jar entry carries the
commit's date (or SOURCE_DATE_EPOCH's, or the fixed one outside git), which
cmake/source_date.cmake picks.

usage: reproducible_jars.py CMAKE SOURCE_DIR BUILD_DIR WORK_DIR
"""
import datetime
import filecmp
import os
import shutil
import subprocess
import sys
import zipfile

cmake, source, build, work = sys.argv[1:5]
problems = []
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)


def run(*args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, env=kw.pop("env", env), **kw)
    if r.returncode != 0:
        sys.exit(f"FAIL: {' '.join(args)} exited {r.returncode}:\n{r.stdout}{r.stderr}")
    return r.stdout


# The date the script picks: the commit's in a git checkout, the environment's
# when it sets one, the fixed one elsewhere.
def picked(src, extra_env=None):
    out = os.path.join(work, "date.txt")
    if os.path.exists(out):
        os.remove(out)
    e = dict(env, **(extra_env or {}))
    run(cmake, f"-DSOURCE={src}", f"-DOUT={out}", "-P",
        os.path.join(source, "cmake", "source_date.cmake"), env=e)
    return open(out).read().strip()


plain = os.path.join(work, "not-a-checkout")
os.makedirs(plain)
for src, extra, want in [
        (plain, None, "1980-01-02T00:00:00Z"),
        (plain, {"SOURCE_DATE_EPOCH": "1700000000"}, "2023-11-14T22:13:20Z"),
        (source, {"SOURCE_DATE_EPOCH": "junk"}, None)]:
    got = picked(src, extra)
    if want is not None and got != want:
        problems.append(f"source date for {src} with {extra}: {got}, not {want}")
commit = None
if os.path.exists(os.path.join(source, ".git")):
    epoch = int(run("git", "-C", source, "log", "-1", "--format=%ct").strip())
    commit = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    if picked(source) != commit.strftime("%Y-%m-%dT%H:%M:%SZ"):
        problems.append(f"source date in the checkout: {picked(source)}, not the commit's {commit}")

built = open(os.path.join(build, "source-date.txt")).read().strip()
if built != picked(source):
    sys.exit(f"FAIL: {build} was built with the date {built}, the sources now give "
             f"{picked(source)} (a commit since?): build it again first")

# The second build: only what makes the artifacts.
second = os.path.join(work, "second-build")
run(cmake, "-S", source, "-B", second, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo")
run(cmake, "--build", second, "--target", "android-pt_artifact", "ptsim_artifact", "ptkit-bom")

compared = 0
for sub in ("artifacts", "maven-repo"):
    a_root, b_root = os.path.join(build, sub), os.path.join(second, sub)
    for dirpath, _, names in os.walk(b_root):
        for n in names:
            b = os.path.join(dirpath, n)
            a = os.path.join(a_root, os.path.relpath(b, b_root))
            compared += 1
            if not os.path.exists(a):
                problems.append(f"{a} is missing (the second build has it)")
            elif not filecmp.cmp(a, b, shallow=False):
                problems.append(f"{os.path.relpath(a, build)} differs between the two builds")
            elif commit is not None and n.endswith(".jar"):
                want = commit.replace(second=commit.second // 2 * 2, tzinfo=None).timetuple()[:6]
                with zipfile.ZipFile(a) as z:
                    dates = {i.date_time for i in z.infolist()}
                if dates != {want}:
                    problems.append(f"{n}: entry dates {sorted(dates)}, not the commit's {want}")
if compared < 9:
    problems.append(f"only {compared} files compared")
for p in problems:
    print("FAIL:", p, file=sys.stderr)
if problems:
    sys.exit(1)
print(f"ok: {compared} files byte-identical in two builds, jar entries dated {commit or 'fixed'}")
