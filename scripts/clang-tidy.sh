#!/usr/bin/env bash
# clang-tidy (.clang-tidy at the root) over the project's C++ sources, on clang's compile
# database in build-tidy/ (the "tidy" preset: configured only, nothing is built). Fails on
# any finding.
#   scripts/clang-tidy.sh              every source file (what a developer runs before a push)
#   scripts/clang-tidy.sh --changed    the files changed since main (what CI runs)
#   scripts/clang-tidy.sh FILE...      the files named
# "Changed since main": the files that differ between HEAD and its base on main. The base is
# KAVREL_TIDY_BASE when set; otherwise, on main itself (HEAD is main's tip), the previous
# commit (HEAD^); on a branch, where it left main (git merge-base HEAD main, with main taken
# from the local branch or else origin/main, as a fresh clone has it). Without a main (or
# without a parent commit) every file is checked. A changed header is checked through the
# source file of the same name beside it, or else the first source that includes it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh native
# pybind11, so that the Python extension's sources are in the compile database.
scripts/install-deps.sh python
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset tidy >/dev/null

# The sources the compile database holds (the Windows-only files are not in a Linux one).
mapfile -t known < <(git ls-files '*.cpp' | while read -r f; do
  grep -qF "\"$PWD/$f\"" build-tidy/compile_commands.json && echo "$f"
done)

base_commit() {
  if [ -n "${KAVREL_TIDY_BASE:-}" ]; then
    git rev-parse --verify "$KAVREL_TIDY_BASE^{commit}"
    return
  fi
  local main
  for main in main origin/main; do
    if git rev-parse --verify -q "$main^{commit}" >/dev/null; then
      if [ "$(git rev-parse HEAD)" = "$(git rev-parse "$main")" ]; then
        git rev-parse --verify -q HEAD^ || true
      else
        git merge-base HEAD "$main" || true
      fi
      return
    fi
  done
}

files=()
if [ "${1:-}" = "--changed" ]; then
  base=$(base_commit)
  if [ -z "$base" ]; then
    echo "clang-tidy: no base on main found; checking every file"
    files=("${known[@]}")
  else
    echo "clang-tidy: files changed since $(git rev-parse --short "$base")"
    declare -A wanted=()
    while read -r f; do
      case "$f" in
        *.cpp) wanted[$f]=1 ;;
        *.h)
          stem=${f%.h}.cpp
          if [ -f "$stem" ]; then
            wanted[$stem]=1
          else
            includer=$(git grep -l -F "#include \"$f\"" -- '*.cpp' | head -n 1 || true)
            [ -z "$includer" ] || wanted[$includer]=1
          fi ;;
      esac
    done < <(git diff --name-only --diff-filter=d "$base" HEAD -- '*.cpp' '*.h')
    for f in "${known[@]}"; do
      [ -z "${wanted[$f]:-}" ] || files+=("$f")
    done
  fi
elif [ $# -gt 0 ]; then
  files=("$@")
else
  files=("${known[@]}")
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: no source file to check"
  exit 0
fi
echo "clang-tidy: ${#files[@]} file(s), $jobs at a time"
# run-clang-tidy runs one clang-tidy per file, prints each file's findings together and
# fails when any file has one. It takes regular expressions: each file's path, anchored.
patterns=()
for f in "${files[@]}"; do
  patterns+=("^$(printf '%s' "$PWD/$f" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$")
done
run-clang-tidy -p build-tidy -j "$jobs" -quiet "${patterns[@]}" >build-tidy/clang-tidy.log 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' build-tidy/clang-tidy.log |
    grep -v -E '^(clang-tidy|[0-9]+ warnings? generated|Suppressed|Use -header-filter|Enabled checks|$)' || true
  echo "clang-tidy: findings above (whole log: build-tidy/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: no findings"
