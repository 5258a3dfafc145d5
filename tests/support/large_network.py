"""A generated network of many nodes on one bus, for the tests and pictures of large runs.

write_large_network(directory, nodes, end) writes big.dbc (nodes N000, N001, ..., NM
identifiers from 0x400, cycle 640 ms) and big.yaml: every node asleep from the start;
every sixteenth node requests the network for eight seconds, one group after another, and
the others join passively when woken, so the states differ from node to node over time.
live: the nodes that are woken request the network themselves, for a panel to release;
awake: every node's interaction layer keeps the network up the whole run.
"""

import pathlib


def write_large_network(directory, nodes=128, end="60s", live=False, awake=False):
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    names = [f"N{i:03d}" for i in range(nodes)]
    dbc = ['VERSION "generated"', "", "BU_: " + " ".join(names), "",
           'BA_DEF_ "NmAsrBaseAddress" HEX 0 2047;',
           'BA_DEF_ "NmAsrMessageCount" INT 1 512;',
           'BA_DEF_ "NmAsrCanMsgCycleTime" INT 1 65535;',
           'BA_DEF_ BU_ "NmAsrNodeIdentifier" HEX 0 511;',
           'BA_ "NmAsrBaseAddress" 1024;', 'BA_ "NmAsrMessageCount" 512;',
           'BA_ "NmAsrCanMsgCycleTime" 640;']
    dbc += [f'BA_ "NmAsrNodeIdentifier" BU_ {name} {i};' for i, name in enumerate(names)]
    (directory / "big.dbc").write_text("\n".join(dbc) + "\n")
    lines = [f"name: {nodes} nodes on one bus", f"end: {end}", "buses:",
             "  - {name: big, database: big.dbc}", "nodes:"]
    for i, name in enumerate(names):
        if awake:
            # An active interaction layer needs the network the whole run.
            lines.append(f"  {name}: {{il: true}}")
        elif i % 16 == 0 and not live:
            at = 2 + (i // 16) * 6
            lines.append(f"  {name}: {{actions: [{{at: {at}s, call: Nm_NetworkRequest}}, "
                         f"{{at: {at + 8}s, call: Nm_NetworkRelease}}]}}")
        elif live:
            # Woken, a node needs the network itself until the panel releases it.
            lines.append(f"  {name}: {{callbacks: {{Nm_NetworkStartInd: [Nm_NetworkRequest]}}}}")
        else:
            lines.append(f"  {name}: {{callbacks: {{Nm_NetworkStartInd: [Nm_PassiveStartUp]}}}}")
    scenario = directory / "big.yaml"
    scenario.write_text("\n".join(lines) + "\n")
    return scenario
