#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#   wine-run.sh PREFIX WINE PROGRAM [ARGS...]
# Headless and quiet: no display is used, Wine's debug channels are off, and the prefix is
# created on first use (once, under a lock, because CTest starts tests in parallel). The
# program's exit code and output (stdout and stderr together) are passed on.
set -euo pipefail

prefix=$1
wine=$2
shift 2

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1
      # A crashing test must fail, not wait in the crash debugger.
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
      "$wineserver" -w
    fi
  ) 9>"$prefix.lock"
fi

# Wine's background processes (services, devices) inherit the program's output and outlive
# it; writing to a file instead of CTest's pipe lets CTest see the end of the test when the
# program ends, not when the last Wine process does.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
set +e
"$wine" "$@" </dev/null >"$out" 2>&1
rc=$?
set -e
cat "$out"
exit "$rc"
