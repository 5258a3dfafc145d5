#!/usr/bin/env bash
# Installs the Debian packages the build and test suite need; does nothing for packages
# already present. Usage: scripts/install-deps.sh [native|trace-tools|report-tools|python|slurm|windows|all]
set -euo pipefail
what=${1:-native}

# time: GNU time, the peak memory of bench/outputs_bench.py. libboost-dev: Boost.Beast and
# Boost.Asio (header-only) for the live panel's HTTP and WebSocket server.
native=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy googletest libgtest-dev libgmock-dev libxml2-utils man-db
        libbenchmark-dev libyaml-cpp-dev libcli11-dev nlohmann-json3-dev time valgrind libboost-dev)
trace_tools=(python3-can python3-pytest tshark)
# The report's browser tests (headless Chromium driven by Selenium), the event-log schema check
# and the timeline's well-formedness check (xmllint).
report_tools=(chromium chromium-driver python3-selenium python3-jsonschema python3-pytest
              libxml2-utils)
# The Python package (pybind11, for Debian's python3), its tests and its wheel.
python=(pybind11-dev python3-dev python3-pytest python3-wheel python3-can)
# A Slurm controller and node with munge, started on this machine by the campaign's array-job
# test (tests/e2e/test_slurm_campaign.py) and bench/campaign_scale.py.
slurm=(slurmctld slurmd slurm-client munge)
windows=(g++-mingw-w64-i686 wine wine32:i386)

want=()
case "$what" in
  native) want=("${native[@]}") ;;
  trace-tools) want=("${trace_tools[@]}") ;;
  report-tools) want=("${report_tools[@]}") ;;
  python) want=("${python[@]}") ;;
  slurm) want=("${slurm[@]}") ;;
  windows) want=("${windows[@]}") ;;
  all) want=("${native[@]}" "${trace_tools[@]}" "${report_tools[@]}" "${python[@]}" "${slurm[@]}" "${windows[@]}") ;;
  *) echo "install-deps.sh: unknown set '$what' (native, trace-tools, report-tools, python, slurm, windows, all)" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for p in "${missing[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
done
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# tshark asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
