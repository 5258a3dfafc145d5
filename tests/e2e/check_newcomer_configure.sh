#!/usr/bin/env bash
# The newcomer path, README's two commands: scripts/run-example.sh configures a new tree
# before the Python packages are installed, then scripts/test.sh installs them and
# configures again. The second configure must build every optional part, and the check
# test.sh runs before building must refuse a tree that leaves one out. The packages'
# absence is played with CMAKE_DISABLE_FIND_PACKAGE_*; both scripts' own configure steps
# (scripts/lib/build-tree.sh) run on a scratch tree, configured only, never built.
#   check_newcomer_configure.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
cd "$source_dir"
source scripts/lib/build-tree.sh
tree="$scratch/newcomer-build"
rm -rf "$tree"
trap 'rm -rf "$tree"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"
}

# 1. run-example.sh on a machine with the native packages only: no pybind11, and (to check
#    the panel the same way) no Boost.
kavrel_configure_example "$tree" -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON >"$scratch/newcomer-configure-1.log" 2>&1 ||
  fail "the first configure failed (see $scratch/newcomer-configure-1.log)"
[ "$(cache_value KAVREL_PYTHON_BUILT)" = OFF ] || fail "the Python package was built without pybind11"
[ "$(cache_value KAVREL_BUILD_PYTHON)" = AUTO ] ||
  fail "the first configure cached KAVREL_BUILD_PYTHON=$(cache_value KAVREL_BUILD_PYTHON), not AUTO"

# test.sh's check refuses that tree, naming both parts and what to install.
if message=$(kavrel_check_parts "$tree" python panel tshark 2>&1); then
  fail "the check accepted a tree without the Python package and the panel"
fi
for expected in "does not build the Python package" "scripts/install-deps.sh python" \
                "does not build the live panel" "libboost-dev"; do
  grep -qF "$expected" <<<"$message" || fail "the check's message lacks '$expected': $message"
done

# 2. test.sh after installing the packages (the disabled finds turned back on): the same
#    tree now builds every part, and the check passes.
kavrel_configure_suite default -B "$tree" -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Boost=OFF >"$scratch/newcomer-configure-2.log" 2>&1 ||
  fail "the second configure failed (see $scratch/newcomer-configure-2.log)"
kavrel_check_parts "$tree" python panel tshark ||
  fail "the tree configured as test.sh does still leaves a part out"
grep -q '^add_test(\[=\[kavrel_python_tests\]=\]' "$tree/tests/python/CTestTestfile.cmake" ||
  fail "the Python suite is not registered with CTest after the second configure"

# 3. A job count that is not a number is refused before anything runs.
if (CMAKE_BUILD_PARALLEL_LEVEL=abc kavrel_jobs) 2>/dev/null; then
  fail "CMAKE_BUILD_PARALLEL_LEVEL=abc was accepted"
fi
[ "$(CMAKE_BUILD_PARALLEL_LEVEL=3 kavrel_jobs)" = 3 ] || fail "CMAKE_BUILD_PARALLEL_LEVEL=3 was not used"
rm -f "$scratch/newcomer-configure-1.log" "$scratch/newcomer-configure-2.log"
echo "newcomer path: the Python package and the panel are built once their packages appear"
