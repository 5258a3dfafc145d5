#!/usr/bin/env bash
# Installs the Debian packages the build and test suite need; does nothing for packages
# already present. Usage: scripts/install-deps.sh [native|trace-tools|report-tools|python|slurm|package|windows|all]
# Environment: KAVREL_APT_LOCK_TIMEOUT, how many seconds apt-get waits for the package
# manager's lock when another apt or dpkg holds it (default 600).
set -euo pipefail
what=${1:-native}
lock_timeout=${KAVREL_APT_LOCK_TIMEOUT:-600}
if ! [[ "$lock_timeout" =~ ^[0-9]+$ ]]; then
  echo "install-deps.sh: KAVREL_APT_LOCK_TIMEOUT must be a number of seconds, not '$lock_timeout'" >&2
  exit 2
fi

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
# The Debian package's test (tests/e2e/check_debian_package.sh): dpkg-shlibdeps for its
# dependencies, lintian to check it as Debian would.
package=(dpkg-dev lintian)
windows=(g++-mingw-w64-i686 wine wine32:i386)

want=()
case "$what" in
  native) want=("${native[@]}") ;;
  trace-tools) want=("${trace_tools[@]}") ;;
  report-tools) want=("${report_tools[@]}") ;;
  python) want=("${python[@]}") ;;
  slurm) want=("${slurm[@]}") ;;
  package) want=("${package[@]}") ;;
  windows) want=("${windows[@]}") ;;
  all) want=("${native[@]}" "${trace_tools[@]}" "${report_tools[@]}" "${python[@]}" "${slurm[@]}" "${package[@]}"
             "${windows[@]}") ;;
  *) echo "install-deps.sh: unknown set '$what' (native, trace-tools, report-tools, python, slurm, package, windows, all)" >&2; exit 2 ;;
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
# Another apt or dpkg (an unattended upgrade, a second install) may hold the lock: wait for
# it a bounded time instead of failing at once.
apt=("${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_timeout")
apt_failed() {
  echo "install-deps.sh: apt-get $1 failed (exit $2) while installing: ${missing[*]}" >&2
  echo "install-deps.sh: if another apt or dpkg held the package manager's lock for more than" \
       "$lock_timeout s, run this again when it has finished (KAVREL_APT_LOCK_TIMEOUT=SECONDS waits longer)" >&2
  exit 1
}
echo "install-deps.sh: installing ${missing[*]} (waiting up to $lock_timeout s for the package manager's lock)"
"${apt[@]}" update -qq || apt_failed update $?
# tshark asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" || apt_failed install $?
