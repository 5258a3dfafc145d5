#!/usr/bin/env bash
# The Debian packages as a user gets them: made with cpack from BUILD_DIR, unpacked into a
# temporary root and checked as Debian would (lintian, no errors), then used: the installed
# kavrel-sim runs an installed example with the module it installed, Debian's
# /usr/bin/python3 imports the installed Python package and runs a scenario, and man shows
# a page with every option kavrel-sim --help lists.
#   check_debian_package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh package)"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
tool_deb=$(ls "$work"/pkg/kavrel_*.deb)
python_deb=$(ls "$work"/pkg/python3-kavrel_*.deb)
root="$work/root"
for deb in "$tool_deb" "$python_deb"; do
  dpkg-deb -x "$deb" "$root"
done

# Control fields: the Python package is its own binary package on top of the tool's.
depends=$(dpkg-deb -f "$python_deb" Depends)
for dep in "kavrel (= " "python3 (>= " "python3-can"; do
  grep -qF "$dep" <<<"$depends" || fail "python3-kavrel's Depends lacks '$dep': $depends"
done

# Stripped binaries: no debug sections, no symbol table.
while IFS= read -r -d '' elf; do
  sections=$(readelf -S --wide "$elf")
  if grep -qE '\.debug_|\.symtab' <<<"$sections"; then
    fail "${elf#"$root"} is not stripped"
  fi
done < <(find "$root" -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)

# One copy of the module: the Python package's libkavrel.so links to the tool's.
copies=$(find "$root" -type f -name libkavrel.so)
[ "$(wc -l <<<"$copies")" -eq 1 ] || fail "libkavrel.so more than once: $copies"
site="$root/usr/lib/python3/dist-packages"
[ -L "$site/kavrel/libkavrel.so" ] || fail "the Python package's libkavrel.so is not a link"
[ "$(readlink -f "$site/kavrel/libkavrel.so")" = "$(readlink -f "$copies")" ] ||
  fail "the Python package's libkavrel.so does not lead to the tool's module"
if find "$root" -name __pycache__ -o -name '*.pyc' | grep -q .; then
  fail "bytecode in the package: $(find "$root" -name __pycache__ -o -name '*.pyc')"
fi

# The documents.
doc="$root/usr/share/doc/kavrel"
for file in copyright changelog.gz README.md.gz scenario-format.md.gz examples/01-startup-shutdown.yaml \
            examples/body.dbc ../python3-kavrel/copyright ../python3-kavrel/changelog.gz; do
  [ -s "$doc/$file" ] || fail "/usr/share/doc/kavrel/$file is missing"
done
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"

# The installed tool on an installed example, with the module it installed.
sim="$root/usr/bin/kavrel-sim"
"$sim" --version | grep -q "module $root/usr/lib/kavrel/libkavrel.so: Kavrel (Version" ||
  fail "kavrel-sim does not load the installed module: $("$sim" --version)"
"$sim" "$doc/examples/01-startup-shutdown.yaml" --out "$work/out" --quiet
test -s "$work/out/events.jsonl"
test -s "$root/usr/share/bash-completion/completions/kavrel-sim"

# Debian's interpreter with the installed package (python3-can from Debian), through the
# link to the module.
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$site" "$doc/examples/01-startup-shutdown.yaml" <<'PY' ||
import sys
import kavrel
assert kavrel.__file__.startswith(sys.argv[1] + "/kavrel/"), kavrel.__file__
with kavrel.Simulation.from_scenario(sys.argv[2]) as sim:
    sim.run()
    print("python3-kavrel", kavrel.__version__, "ran", sim.name)
PY
  fail "Debian's python3 cannot use the installed Python package"

# The man page: every option of --help, and SEE ALSO names installed documents. man
# justifies its lines; squeezed spaces make the text comparable. The page is read whole
# first: grep -q would stop reading at its match and fail the pipe (SIGPIPE).
page=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man -P cat kavrel-sim 2>/dev/null | tr -s ' ')
grep -q "kavrel-sim - run AUTOSAR CAN NM scenarios and campaigns" <<<"$page" || fail "man kavrel-sim shows no page"
help=$("$sim" --help)
options=$(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help" | tr ',' '\n')
[ -n "$options" ] || fail "no options read from kavrel-sim --help"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$page" || fail "the man page lacks $option (kavrel-sim --help has it)"
done
see_also=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' <<<"$page")
for path in $(grep -oE '/usr/share/doc/kavrel/[^ ]*' <<<"$see_also"); do
  [ -e "$root$path" ] || fail "SEE ALSO names $path, which the package does not install"
done
grep -q /usr/share/doc/kavrel/ <<<"$see_also" || fail "SEE ALSO does not point into /usr/share/doc/kavrel"

# lintian: no errors; its warnings are printed.
lintian --fail-on error --tag-display-limit 0 "$tool_deb" "$python_deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
if [ -s "$work/lintian.txt" ]; then
  echo "lintian (no errors):"
  cat "$work/lintian.txt"
fi
echo "packages $(basename "$tool_deb") $(basename "$python_deb"): lintian without errors; installed tool, module, Python package, man page and completion work"
