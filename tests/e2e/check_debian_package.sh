#!/usr/bin/env bash
# The Debian package as a user gets it: made with cpack, unpacked into a temporary root,
# its kavrel-sim runs an example with the module it installed, and man shows its page.
#   check_debian_package.sh BUILD_DIR EXAMPLE
set -euo pipefail
build=$1
example=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -x "$deb" "$work/root"
sim="$work/root/usr/bin/kavrel-sim"
test -x "$sim"
"$sim" --version | grep -q "module $work/root/usr/lib.*/kavrel/libkavrel.so: Kavrel (Version"
"$sim" "$example" --out "$work/out" --quiet
test -s "$work/out/events.jsonl"
test -s "$work/root/usr/share/bash-completion/completions/kavrel-sim"
# man justifies its lines; squeezed spaces make the text comparable. The page is read
# whole first: grep -q would stop reading at its match and fail the pipe (SIGPIPE).
page=$(MANPATH="$work/root/usr/share/man" MANWIDTH=80 man -P cat kavrel-sim 2>/dev/null | tr -s ' ')
grep -q "kavrel-sim - run AUTOSAR CAN NM scenarios and campaigns" <<<"$page"
echo "package $deb: installed tool, module, man page and completion work"
