#!/usr/bin/env bash
# kavrel-sim dbc FILE.dbc [--json]: the table and the JSON show what was read, the NM
# attributes and the warning of a skipped statement; a missing file is exit code 2.
#   test_database_listing.sh KAVREL_SIM PYTHON
set -euo pipefail
kavrel_sim="$1"
python="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cat >"$dir/n.dbc" <<'DBC'
BU_: A B
BO_ 1280 NM_A: 8 A
BO_ 2147484160 Ext: 4 B
 SG_ S : 0|8@1+ (1,0) [0|255] "km/h" A
BO_ 7 Broken 8 A
BA_DEF_ "NmAsrMessageCount" INT 1 512;
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;
BA_ "NmAsrMessageCount" 16;
BA_ "GenMsgCycleTime" BO_ 2147484160 50;
DBC
table="$("$kavrel_sim" dbc "$dir/n.dbc")"
for want in "Nodes         2: A B" "  0x00000200 ext Ext  length 4  sender B  cycle 50 ms  line 3" \
  '      S  0|8@1+  (1,0)  [0|255]  "km/h"' "  NmAsrMessageCount = 16" \
  "n.dbc:5: BO_ statement skipped: expected ':' after the message name, found '8'"; do
  grep -qF -- "$want" <<<"$table" || { echo "FAIL: the table lacks '$want':"; echo "$table"; exit 1; }
done
"$kavrel_sim" dbc "$dir/n.dbc" --json | "$python" -c '
import json, sys
db = json.load(sys.stdin)
assert db["nodes"] == ["A", "B"], db["nodes"]
ext = db["messages"][1]
assert (ext["id"], ext["extended"], ext["cycle_time_ms"], ext["sender"]) == (512, True, 50, "B"), ext
assert ext["signals"][0]["unit"] == "km/h"
assert db["nm_attributes"] == [{"attribute": "NmAsrMessageCount", "node": None, "value": 16}]
assert db["skipped_messages"][0]["name"] == "Broken"
assert len(db["warnings"]) == 1 and "BO_ statement skipped" in db["warnings"][0]
'
set +e
"$kavrel_sim" dbc "$dir/missing.dbc" 2>/dev/null
code=$?
set -e
[[ $code -eq 2 ]] || { echo "FAIL: a missing file gave exit code $code"; exit 1; }
echo "database listing: passed"
