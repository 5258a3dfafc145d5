#!/usr/bin/env bash
# Drives kavrel-sim's bash completion as bash would: the line is split into COMP_WORDS
# (at spaces, and at '=' and ':' as COMP_WORDBREAKS does), the function is called, and
# COMPREPLY is compared with what a user should be offered.
#   test_bash_completion.sh KAVREL_SIM COMPLETION_FILE EXAMPLES_DIR
set -uo pipefail
kavrel_sim="$1"
completion="$2"
examples="$3"

# The completion asks the kavrel-sim of the line, as a user's shell finds it, for run names.
PATH="$(dirname "$kavrel_sim"):$PATH"
shopt -s extglob
# The completion calls compopt, which exists only while bash completes a line.
compopt() { :; }
# shellcheck source=/dev/null
source "$completion"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Completes LINE (the cursor at its end) and leaves the replies, sorted, in $replies.
complete_line() {
  local line="$1"
  local -a words=()
  local piece rest
  for piece in $line; do
    rest="$piece"
    while [[ "$rest" =~ ^([^=:]*)([=:]+)(.*)$ ]]; do
      [[ -n "${BASH_REMATCH[1]}" ]] && words+=("${BASH_REMATCH[1]}")
      words+=("${BASH_REMATCH[2]}")
      rest="${BASH_REMATCH[3]}"
    done
    [[ -n "$rest" ]] && words+=("$rest")
  done
  [[ "$line" == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _kavrel_sim
  replies="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
  replies="${replies% }"
}

expect() {
  local line="$1" want="$2"
  complete_line "$line"
  [[ "$replies" == "$want" ]] || fail "'$line': offered '$replies', expected '$want'"
}

# Every option of --help is offered.
complete_line "kavrel-sim --"
for option in $("$kavrel_sim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  [[ " $replies " == *" $option "* ]] || fail "option $option of --help is not completed"
done

# Output names: all of them, the list so far kept, a listed name not offered again, and
# the --outputs=... form.
expect "kavrel-sim --outputs " "candump jsonl messages pcap pcapng report timeline"
expect "kavrel-sim --outputs candump,js" "candump,jsonl"
expect "kavrel-sim --outputs candump,pcap,p" "candump,pcap,pcapng"
expect "kavrel-sim --outputs=re" "report"
expect "kavrel-sim x.yaml --outputs report,timeline,r" ""

# Run names come from the scenarios on the line; bash replaces only the text after the
# last '=' or ':', so that is what a reply holds.
cd "$examples" || exit 1
runs="$("$kavrel_sim" campaigns/wakeup-race.yaml --list | sort | tr '\n' ' ')"
runs="${runs% }"
[[ -n "$runs" ]] || fail "--list printed no runs"
expect "kavrel-sim campaigns/wakeup-race.yaml --run " "$runs"
expect "kavrel-sim campaigns/wakeup-race.yaml --out o --run wakeup-race[t=6.1" \
  "6.15s,seed=1] 6.15s,seed=2] 6.15s,seed=3] 6.15s,seed=4] 6.1s,seed=1] 6.1s,seed=2] 6.1s,seed=3] 6.1s,seed=4]"
expect "kavrel-sim campaigns/wakeup-race.yaml --run=wakeup-race[t=6.2s,seed=" "1] 2] 3] 4]"
expect "kavrel-sim campaigns/wakeup-race.yaml --run wakeup-race[t=6.2s,seed=3" "3]"
expect "kavrel-sim --run " ""

# Scenario files and directories, and the dbc command with its database files.
expect "kavrel-sim campaigns/wake" "campaigns/wakeup-race.yaml"
expect "kavrel-sim dbc bo" "body.dbc"
expect "kavrel-sim dbc body.dbc --j" "--json"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "bash completion: all cases passed"
