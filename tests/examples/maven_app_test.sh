#!/bin/sh
# examples/maven-app as an app team builds it: the kit installed with
# `cmake --install` into a temporary folder, the example copied beside it and
# `mvn test` run there, offline, with an empty local repository, so the kit
# can only come from the installed repository folder and everything else
# from Debian's Maven repository. Its JUnit tests run on the emulator through
# the kit's JUnit extension, in Surefire's fork; then once more in Maven's
# own JVM (-DforkCount=0, the preload and the library path given to Maven),
# as the app team's guide shows.
#
# Then the same project with one test of tests/examples/maven-failure in
# place of its own, a test that fails after its library's open failed: Maven
# must report that failure (the library's print stays off the fork's channel
# to Maven), with the test's own output and its report folder.
#
#   usage: maven_app_test.sh CMAKE BUILD_DIR EXAMPLE WORKDIR VERSION FAILING_TESTS
set -eu
cmake=$1 build=$2 example=$3 work=$4 version=$5 failing=$6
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
(cd "$tmp/app" &&
  mvn -B -Dmaven.repo.local="$tmp/m2" -Dptkit.home="$tmp/kit" -Dptkit.version="$version" test) \
  >"$work/mvn.log" 2>&1 || rc=$?
cp -r "$tmp/app/target/surefire-reports" "$work/" 2>/dev/null || true
[ "$rc" -eq 0 ] || { cat "$work/mvn.log"; fail "mvn test exited with $rc"; }

grep -q "Tests run: 2, Failures: 0, Errors: 0, Skipped: 0" "$work/mvn.log" ||
  { cat "$work/mvn.log"; fail "the example's two tests did not both pass"; }
# The kit came from the installed repository folder, everything else from
# Debian's repository.
grep -q "WARN" "$work/mvn.log" && { grep "WARN" "$work/mvn.log" | head; fail "Maven warned"; }
for a in android-pt ptsim ptkit-bom; do
  grep -q "^$a-[^>]*>ptkit=$" "$tmp/m2/ptkit/$a"/*/_remote.repositories ||
    fail "ptkit:$a was not resolved from the kit's repository folder"
done
others=$(sed -n 's/^\[INFO\] Downloaded from \([^:]*\):.*/\1/p' "$work/mvn.log" | sort -u | tr '\n' ' ')
[ "$others" = "debian ptkit " ] || fail "resolved from: $others(expected debian and ptkit only)"

# The same tests in Maven's JVM: no fork, so the JVM's preload and library
# path are Maven's own.
K=$tmp/kit
rc=0
(cd "$tmp/app" &&
  LD_PRELOAD=$K/lib/ptsim/libptsim_devices.so \
  MAVEN_OPTS="-Djava.library.path=$K/lib/ptsim:$K/lib/x86_64-linux-gnu" \
  mvn -B -Dmaven.repo.local="$tmp/m2" -Dptkit.home="$K" -Dptkit.version="$version" \
    -DforkCount=0 test) >"$work/mvn-nofork.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/mvn-nofork.log"; fail "mvn -DforkCount=0 test exited with $rc"; }
grep -q "Tests run: 2, Failures: 0, Errors: 0, Skipped: 0" "$work/mvn-nofork.log" ||
  { cat "$work/mvn-nofork.log"; fail "with -DforkCount=0 the example's two tests did not both pass"; }
echo "ok: mvn test of the example, forked and in Maven's JVM, the kit from $K/share/ptkit/maven"

rm -rf "$tmp/app/src/test/java/shop" "$tmp/app/target"
mkdir -p "$tmp/app/src/test/java/shop"
cp "$failing"/shop/*.java "$tmp/app/src/test/java/shop/"
rc=0
(cd "$tmp/app" && mvn -B -o -Dmaven.repo.local="$tmp/m2" -Dptkit.home="$tmp/kit" -Dptkit.version="$version" test) \
  >"$work/mvn-failure.log" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || { cat "$work/mvn-failure.log"; fail "mvn test passed with a failing test"; }
grep -q "Tests run: 1, Failures: 1, Errors: 0, Skipped: 0" "$work/mvn-failure.log" ||
  { cat "$work/mvn-failure.log"; fail "Maven did not report the failed test"; }
grep -q "BUILD FAILURE" "$work/mvn-failure.log" || fail "no BUILD FAILURE"
# Surefire says so when bytes reach the fork's fd 1 past its own streams.
! grep -q "Corrupted STDOUT" "$work/mvn-failure.log" ||
  { cat "$work/mvn-failure.log"; fail "bytes on the forked JVM's fd 1 (Corrupted STDOUT)"; }
xml="$tmp/app/target/surefire-reports/TEST-shop.MissingSamTest.xml"
grep -q "the SAM slot opens" "$xml" || fail "the failure's message is not in $xml"
grep -q "<system-out><!\[CDATA\[openSerial failed" "$xml" ||
  fail "the test's own output is not the test's output in $xml"
report="$tmp/app/target/ptsim-reports/shop.MissingSamTest.theSamSlotOpens"
grep -q -- "-- library printed: openSerial failed" "$report/transcript.txt" ||
  fail "the library's print is not in the report's transcript"
grep -q "ptsim report in $report" "$xml" || fail "the report folder is not named in $xml"
echo "ok: the failed test reported, the library's print in its report"
