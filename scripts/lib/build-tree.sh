# Sourced by scripts/test.sh and scripts/run-example.sh (and by the test of their configure
# steps, tests/e2e/check_newcomer_configure.sh): how they configure build trees, how many
# jobs they run, and the check that a tree builds every optional part whose packages the
# suite installed. Run from the source tree's top.

# The job count for builds and CTest: CMAKE_BUILD_PARALLEL_LEVEL, else the number of cores.
kavrel_jobs() {
  local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "$(basename "$0"): CMAKE_BUILD_PARALLEL_LEVEL must be a positive number of jobs, not '$jobs'" >&2
    return 2
  fi
  echo "$jobs"
}

# scripts/run-example.sh's configure of a new tree: the default preset with the optional
# parts left to AUTO, so that they are looked for again once their packages are installed.
#   kavrel_configure_example BUILD_DIR [cmake arguments...]
kavrel_configure_example() {
  local dir=$1
  shift
  cmake --preset default -B "$dir" "$@"
}

# scripts/test.sh's configure: the preset with every optional part asked for again (a tree
# configured before their packages were installed, or with a part turned off, gets them).
#   kavrel_configure_suite PRESET [cmake arguments...]
kavrel_configure_suite() {
  local preset=$1
  shift
  cmake --preset "$preset" -DKAVREL_BUILD_PYTHON=AUTO -DKAVREL_PANEL=ON "$@"
}

# Fails with what to do when BUILD_DIR does not build one of the named parts:
#   python  the Python package and its suites (scripts/install-deps.sh python)
#   panel   the live panel and its suites (libboost-dev, scripts/install-deps.sh native)
#   tshark  the trace read-back tests with tshark (scripts/install-deps.sh trace-tools)
#   kavrel_check_parts BUILD_DIR PART...
kavrel_check_parts() {
  local dir=$1 part value missing=0
  shift
  local cache="$dir/CMakeCache.txt"
  if [ ! -f "$cache" ]; then
    echo "$(basename "$0"): $dir is not configured (no CMakeCache.txt)" >&2
    return 1
  fi
  for part in "$@"; do
    case "$part" in
      python)
        value=$(sed -n 's/^KAVREL_PYTHON_BUILT:[A-Z]*=//p' "$cache")
        if [ "$value" != ON ]; then
          echo "$(basename "$0"): $dir does not build the Python package, so its suites would not run." >&2
          echo "  It needs pybind11-dev and python3-dev for /usr/bin/python3 (scripts/install-deps.sh python);" \
               "the configure output above says what was not found (KAVREL_BUILD_PYTHON=$(sed -n 's/^KAVREL_BUILD_PYTHON:[A-Z]*=//p' "$cache"))." >&2
          missing=1
        fi
        ;;
      panel)
        value=$(sed -n 's/^KAVREL_PANEL_BUILT:[A-Z]*=//p' "$cache")
        if [ "$value" != ON ]; then
          echo "$(basename "$0"): $dir does not build the live panel, so its suites would not run." >&2
          echo "  It needs Boost.Beast (libboost-dev, scripts/install-deps.sh native) and KAVREL_PANEL=ON." >&2
          missing=1
        fi
        ;;
      tshark)
        value=$(sed -n 's/^KAVREL_TSHARK:[A-Z]*=//p' "$cache")
        if [ -z "$value" ] || [[ "$value" == *NOTFOUND ]]; then
          echo "$(basename "$0"): $dir found no tshark, so the trace read-back tests would be skipped." >&2
          echo "  It needs tshark (scripts/install-deps.sh trace-tools)." >&2
          missing=1
        fi
        ;;
      *)
        echo "$(basename "$0"): unknown optional part '$part' (python, panel, tshark)" >&2
        return 2
        ;;
    esac
  done
  return "$missing"
}
