#!/usr/bin/python3
"""Randomized old-versus-new check: generates multi-node scenarios (script actions,
callbacks, IL events, outside frames, test-control requests) and runs each through two
kavrel-sim builds, comparing the traces byte for byte (candump.log, events.jsonl,
messages.txt; the event log without the causes of state changes, which the host adds and
an older reference lacks). Any difference in the order or timing of events shows.

  compare_traces.py REFERENCE_SIM NEW_SIM WORK_DIR [--count N] [--seed S]
"""
import argparse
import filecmp
import os
import random
import re
import shutil
import subprocess
import sys

COMPARED = ["candump.log", "events.jsonl", "messages.txt"]

# A reference older than the outputs' one time base writes candump.log in simulation
# seconds from 0; newer builds write wall-clock seconds from the default start time.
DEFAULT_START_S = 1704067200
CANDUMP_TIME = re.compile(rb"^\((\d+)\.", re.M)

NO_ARG_CALLS = ["Nm_NetworkRequest", "Nm_NetworkRelease", "Nm_PassiveStartUp",
                "Nm_RequestBusSynch", "Nm_RepeatMessageRequest", "Nm_GetState",
                "Nm_CheckRemoteSleepInd", "Nm_ActivateBusLoadReduction",
                "Nm_DeactivateBusLoadReduction", "Nm_DisableCommunication",
                "Nm_EnableCommunication", "Nm_EnablePassiveMode", "Nm_DisablePassiveMode"]
CALLBACKS = ["Nm_PrepareBusSleepModeInd", "Nm_NetworkModeInd", "Nm_BusSleepModeInd",
             "Nm_PduRxInd", "Nm_PreSendInd", "Nm_RemoteSleepInd", "Nm_ControlBitVectorInd",
             "Nm_NetworkStartInd", "Nm_StateChangeNotification"]


def database(rng, names, base):
    lines = ['VERSION "generated"', "", "BU_: " + " ".join(names), ""]
    for i, name in enumerate(names):
        lines.append("BO_ %d App%s: 8 %s" % (0x100 + i, name, name))
        lines.append("")
    lines += [
        'BA_DEF_ "NmAsrBaseAddress" HEX 0 2047;',
        'BA_DEF_ "NmAsrMessageCount" INT 1 512;',
        'BA_DEF_ "NmAsrCanMsgCycleTime" INT 1 65535;',
        'BA_DEF_ "NmAsrTimeoutTime" INT 1 65535;',
        'BA_DEF_ "NmAsrRepeatMessageTime" INT 0 65535;',
        'BA_DEF_ "NmAsrWaitBusSleepTime" INT 0 65535;',
        'BA_DEF_ BU_ "NmAsrNodeIdentifier" HEX 0 255;',
        'BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;',
        'BA_ "NmAsrBaseAddress" %d;' % base,
        'BA_ "NmAsrMessageCount" 64;',
        'BA_ "NmAsrCanMsgCycleTime" %d;' % rng.choice([100, 250, 640]),
        'BA_ "NmAsrTimeoutTime" %d;' % rng.choice([1000, 2000]),
        'BA_ "NmAsrRepeatMessageTime" %d;' % rng.choice([0, 1500, 3200]),
        'BA_ "NmAsrWaitBusSleepTime" %d;' % rng.choice([500, 1500]),
    ]
    for i, name in enumerate(names):
        lines.append('BA_ "NmAsrNodeIdentifier" BU_ %s %d;' % (name, i + 1))
        lines.append('BA_ "GenMsgCycleTime" BO_ %d %d;' % (0x100 + i, rng.choice([0, 50, 100, 200])))
    return "\n".join(lines) + "\n"


def ms(value):
    return "%dms" % value


def scenario(rng, index):
    end_ms = rng.randint(3000, 30000)
    count = rng.randint(2, 12)
    names = ["N%02d" % i for i in range(count)]
    base = rng.choice([0x400, 0x500, 0x600])
    out = ["name: random %d" % index, "end: %s" % ms(end_ms)]
    out += ["buses:", "  - {name: bus, database: net.dbc, bitrate: %s}" % rng.choice(["125k", "250k", "500k", "1M"])]
    if rng.random() < 0.3:
        out += ["ini: {FEATURES: {NM_BUS_LOAD_REDUCTION_ENABLED: 1}}"]
    out.append("nodes:")
    for name in names:
        out.append("  %s:" % name)
        if rng.random() < 0.7:
            active = "true" if rng.random() < 0.6 else "false"
            events = ", ".join(
                rng.choice(["{at: %s, active: %s}" % (ms(rng.randint(0, end_ms)), rng.choice(["true", "false"])),
                            "{at: %s, event: need-network}" % ms(rng.randint(0, end_ms))])
                for _ in range(rng.randint(0, 3)))
            frames = "database" if rng.random() < 0.5 else "[{id: 0x%x, cycle: %s, data: [1, 2]}]" % (
                0x200 + rng.randint(0, 0x1FF), ms(rng.choice([10, 100, 500])))
            out.append("    il: {active: %s, frames: %s, events: [%s]}" % (active, frames, events))
        actions = []
        for _ in range(rng.randint(0, 6)):
            at = ms(rng.randint(0, end_ms))
            kind = rng.random()
            if kind < 0.7:
                actions.append("{at: %s, call: %s}" % (at, rng.choice(NO_ARG_CALLS)))
            elif kind < 0.85:
                actions.append("{at: %s, call: Nm_SetUserData, args: [[%d, %d], 2]}" % (at, rng.randint(0, 255), rng.randint(0, 255)))
            else:
                actions.append("{at: %s, call: Nm_SetControlBitVector, args: [%d]}" % (at, rng.choice([0, 1, 8])))
        if actions:
            out.append("    actions: [%s]" % ", ".join(actions))
        if rng.random() < 0.3:
            callbacks = rng.sample(CALLBACKS, rng.randint(1, 3))
            out.append("    callbacks:")
            for cb in callbacks:
                # Not Nm_PassiveStartUp: called from Nm_NetworkModeInd in bus sleep it
                # re-enters the start-up before the state has changed, without end.
                calls = rng.sample(["Nm_GetState", "Nm_GetNodeIdentifier", "Nm_CheckRemoteSleepInd",
                                    "Nm_RepeatMessageRequest"], rng.randint(0, 2))
                out.append("      %s: [%s]" % (cb, ", ".join(calls)))
        if not rng.random() < 0.7 and not actions:
            out.append("    actions: [{at: %s, call: Nm_GetState}]" % ms(rng.randint(0, end_ms)))
    inject = []
    for _ in range(rng.randint(0, 4)):
        ident = rng.choice([base + rng.randint(0, 63), rng.randint(0, 0x7FF)])
        data = " ".join("%02X" % rng.randint(0, 255) for _ in range(rng.randint(0, 8)))
        entry = "{at: %s, id: 0x%x, data: \"%s\"" % (ms(rng.randint(0, end_ms)), ident, data)
        if rng.random() < 0.5:
            entry += ", period: %s, count: %d" % (ms(rng.choice([1, 10, 640])), rng.randint(1, 20))
        inject.append(entry + "}")
    if inject:
        out.append("inject:")
        out += ["  - " + e for e in inject]
    control = []
    for _ in range(rng.randint(0, 3)):
        at = ms(rng.randint(0, end_ms))
        what = rng.choice(["request", "release", "forbid-switching", "allow-switching"])
        if what in ("forbid-switching", "allow-switching"):
            control.append("{at: %s, do: %s, bus: bus, node: %s}" % (at, what, rng.choice(names)))
        elif rng.random() < 0.5:
            control.append("{at: %s, do: %s}" % (at, what))
        else:
            control.append("{at: %s, do: %s, bus: bus, node: %s}" % (at, what, rng.choice(names)))
    if control:
        out.append("test_control:")
        out += ["  - " + c for c in control]
    return "\n".join(out) + "\n", database(rng, names, base)


def without_causes(path):
    """The event log's bytes with the cause of each state change left out: the host adds
    it (last member of the record), and a reference built before causes has none."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    cut = b',"cause":'
    return b"\n".join(line[:line.index(cut)] + b"}"
                      if b'"type":"state"' in line and cut in line else line for line in lines)


def same(name, a, b):
    if name == "events.jsonl":
        return without_causes(a) == without_causes(b)
    if name == "candump.log":
        return same_candump(a, b)
    return filecmp.cmp(a, b, shallow=False)


def run(sim, yaml_path, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    result = subprocess.run([sim, yaml_path, "--out", out_dir, "--quiet"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def same_candump(a, b):
    """Whether two candump logs hold the same frames at the same simulation times, each in
    either time base."""
    def simulation_seconds(path):
        with open(path, "rb") as f:
            text = f.read()
        if not text.startswith(b"(") or int(CANDUMP_TIME.match(text).group(1)) < DEFAULT_START_S:
            return text
        return CANDUMP_TIME.sub(lambda m: b"(%d." % (int(m.group(1)) - DEFAULT_START_S), text)
    return simulation_seconds(a) == simulation_seconds(b)


def same_outcome(ref, new):
    """Exit code and quiet summary alike. A reference from before a run's problems failed
    it exits 0 where newer builds exit 1; the problem lines themselves must agree."""
    code, text = ref
    if code == 0 and new[0] == 1 and "problem: " in text:
        code = 1
    return (code, text) == new


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("new")
    parser.add_argument("work")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    differing = 0
    for index in range(args.count):
        rng = random.Random(args.seed * 1_000_003 + index)
        text, dbc = scenario(rng, index)
        case = os.path.join(args.work, "s%04d" % index)
        os.makedirs(case, exist_ok=True)
        with open(os.path.join(case, "net.dbc"), "w") as f:
            f.write(dbc)
        yaml_path = os.path.join(case, "scenario.yaml")
        with open(yaml_path, "w") as f:
            f.write(text)
        ref = run(args.reference, yaml_path, os.path.join(case, "ref"))
        new = run(args.new, yaml_path, os.path.join(case, "new"))
        problems = []
        if ref[0] not in (0, 1):
            problems.append("the reference exited with %d: %s" % (ref[0], ref[1].strip()))
        if not same_outcome(ref, new):
            problems.append("exit code or summary differ: %r versus %r" % (ref, new))
        for name in COMPARED:
            a = os.path.join(case, "ref", name)
            b = os.path.join(case, "new", name)
            if os.path.exists(a) != os.path.exists(b) or (
                    os.path.exists(a) and not same(name, a, b)):
                problems.append("%s differs" % name)
        if problems:
            differing += 1
            print("scenario %s (seed %d): %s" % (case, args.seed, "; ".join(problems)))
        else:
            shutil.rmtree(case)
    print("%d random scenarios compared (seed %d), %d differing" % (args.count, args.seed, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
