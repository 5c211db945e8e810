#!/bin/sh
# `cmake --install` of the build under test: first with a list of what it
# copies that names a file the build lacks (it must stop before copying
# anything and say what to build), then for real into a fresh prefix, whose
# ptsim must find its device shim where the install put it (no warning).
#
#   usage: install_test.sh CMAKE BUILD_DIR WORKDIR
set -eu
cmake=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What to build, before anything is copied.
list=$(sed -n 1p "$build/install-files.txt")
[ -e "$list" ] || fail "the install list's first file is not built: $list"
printf '%s\n%s\n' "$list" "$build/lib/libnot-built.so" >"$work/list.txt"
if "$cmake" -DPT_INSTALL_LIST="$work/list.txt" -DCMAKE_INSTALL_PREFIX="$work/guarded" \
     -P "$build/cmake_install.cmake" >"$work/guarded.log" 2>&1; then
  fail "the install went on with a file missing"
fi
said=$(tr -s ' \n' '  ' <"$work/guarded.log")
case $said in *"lacks 1 of the files it installs (lib/libnot-built.so); nothing was copied"*) ;; *)
  cat "$work/guarded.log"; fail "the refusal does not name the missing file" ;;
esac
grep -q -- "--target installable" "$work/guarded.log" || fail "the refusal does not say what to build"
[ ! -e "$work/guarded" ] || fail "the refused install copied something: $(find "$work/guarded" | head -3)"

# The real install: every file of the list lands.
"$cmake" --install "$build" --prefix "$work/kit" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
for f in bin/ptsim lib/ptsim/libptsim_devices.so lib/ptsim/libptsim_jni.so; do
  [ -e "$work/kit/$f" ] || fail "not installed: $f"
done
n=$(wc -l <"$build/install-files.txt")
installed=$(grep -c "^-- \(Installing\|Up-to-date\): " "$work/install.log")
[ "$installed" -ge "$n" ] || fail "$installed files installed, the list has $n"

# The installed ptsim runs a program on the terminal without a word about
# its device shim.
"$work/kit/bin/ptsim" run --quiet -- sh -c 'exit 0' >"$work/run.out" 2>"$work/run.err" ||
  { cat "$work/run.err"; fail "the installed ptsim run failed"; }
[ ! -s "$work/run.err" ] || { cat "$work/run.err"; fail "the installed ptsim run printed on standard error"; }
echo "ok: the install stops first when a file is missing; $installed files installed; the installed ptsim runs quietly"
