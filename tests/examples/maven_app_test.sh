#!/bin/sh
# examples/maven-app as an app team builds it: the kit installed with
# `cmake --install` into a temporary folder, the example copied beside it and
# `mvn test` run there once, offline, with an empty local repository, so the
# kit can only come from the installed repository folder and everything else
# from Debian's Maven repository. Its JUnit tests run on the emulator through
# the kit's JUnit extension.
#
#   usage: maven_app_test.sh CMAKE BUILD_DIR EXAMPLE WORKDIR
set -eu
cmake=$1 build=$2 example=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ptkit-maven.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$tmp/kit" >"$work/install.log" || fail "cmake --install (see $work/install.log)"
mkdir "$tmp/app"
(cd "$example" && tar --exclude=./target -cf - .) | (cd "$tmp/app" && tar -xf -)

rc=0
(cd "$tmp/app" && mvn -B -Dmaven.repo.local="$tmp/m2" -Dptkit.home="$tmp/kit" test) \
  >"$work/mvn.log" 2>&1 || rc=$?
cp -r "$tmp/app/target/surefire-reports" "$work/" 2>/dev/null || true
[ "$rc" -eq 0 ] || { cat "$work/mvn.log"; fail "mvn test exited with $rc"; }

grep -q "Tests run: 2, Failures: 0, Errors: 0, Skipped: 0" "$work/mvn.log" ||
  { cat "$work/mvn.log"; fail "the example's two tests did not both pass"; }
# The kit came from the installed repository folder, everything else from
# Debian's repository.
for a in android-pt ptsim; do
  grep -q "^$a-.*\.jar>ptkit=$" "$tmp/m2/ptkit/$a"/*/_remote.repositories ||
    fail "ptkit:$a was not resolved from the kit's repository folder"
done
others=$(sed -n 's/^\[INFO\] Downloaded from \([^:]*\):.*/\1/p' "$work/mvn.log" | sort -u | tr '\n' ' ')
[ "$others" = "debian ptkit " ] || fail "resolved from: $others(expected debian and ptkit only)"
echo "ok: mvn test of the example, the kit from $tmp/kit/share/ptkit/maven"
