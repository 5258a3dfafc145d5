#!/usr/bin/env python3
"""Checks every project #include "..." against the folder layering table.

The table is the fenced block after the line "<!-- layering table -->" in
docs/architecture.md. Each line names a folder and the folders it may include directly:

    sim/runner    -> sim/core, sim/simhost, host, common
    common        ->
    tests         -> *
    sim/*         never -> protocol, module

A folder may also include whatever the folders it may include may include (the table lists
direct allowances; the rest is derived). "sim/*" on either side stands for every folder of the
table under sim/; "*" for every folder of the table whose own rule is not "*". A "never" line
forbids what the derived allowances must not reach; the table itself is checked against it and
must be free of cycles. A file belongs to the longest folder of the table that holds it
(platform/posix/x.cpp is in platform). An include is resolved as the compiler does: beside the
including file first, then from the top of the tree; one that resolves to neither but has a
template cmake/<name>.in is a header generated into the build tree and may be included from
anywhere.

Known breaks (scripts/layering-known-breaks.txt, "from -> to" per line) are accepted until the
code is fixed; a listed break that no longer occurs is an error, so the list cannot go stale.

    scripts/check-layering.py           check; exit 1 on any break or table error
    scripts/check-layering.py --graph   print the folder-level include graph and its cycles
"""

import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE_DOC = "docs/architecture.md"
TABLE_MARKER = "<!-- layering table -->"
KNOWN_BREAKS = "scripts/layering-known-breaks.txt"
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class TableError(Exception):
    pass


def read_table_lines(root):
    """The lines of the fenced block after the marker, with their line numbers."""
    path = os.path.join(root, TABLE_DOC)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == TABLE_MARKER)
    except StopIteration:
        raise TableError(f"{TABLE_DOC}: no line '{TABLE_MARKER}'")
    i = start + 1
    while i < len(lines) and not lines[i].startswith("```"):
        i += 1
    if i == len(lines):
        raise TableError(f"{TABLE_DOC}:{start + 1}: no fenced block after the marker")
    block = []
    for j in range(i + 1, len(lines)):
        if lines[j].startswith("```"):
            return block
        block.append((j + 1, lines[j]))
    raise TableError(f"{TABLE_DOC}:{i + 1}: the fenced block is not closed")


def split_names(text):
    return [name for name in re.split(r"[,\s]+", text.strip()) if name]


class Table:
    def __init__(self, root):
        self.direct = {}       # folder -> the names it may include directly, as written
        self.star = set()      # folders whose rule is "*"
        self.never = []        # (line, left pattern, [right patterns])
        self.line_of = {}
        for number, line in read_table_lines(root):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            m = re.fullmatch(r"(\S+)\s+never\s*->\s*(.*)", text)
            if m:
                self.never.append((number, m.group(1), split_names(m.group(2))))
                continue
            m = re.fullmatch(r"(\S+)\s*->\s*(.*)", text)
            if not m:
                raise TableError(f"{TABLE_DOC}:{number}: expected 'folder -> folders': {line.strip()}")
            folder, targets = m.group(1).rstrip("/"), split_names(m.group(2))
            if folder in self.direct:
                raise TableError(f"{TABLE_DOC}:{number}: {folder} is listed twice")
            self.line_of[folder] = number
            if targets == ["*"]:
                self.star.add(folder)
                targets = []
            self.direct[folder] = targets
        self.folders = sorted(self.direct)
        self.allowed = self._derive()

    def expand(self, pattern, number):
        """The folders a name of the table stands for."""
        if pattern == "*":
            return [f for f in self.folders if f not in self.star]
        if pattern.endswith("/*"):
            prefix = pattern[:-1]
            found = [f for f in self.folders if f.startswith(prefix)]
        else:
            found = [pattern.rstrip("/")] if pattern.rstrip("/") in self.direct else []
        if not found:
            raise TableError(f"{TABLE_DOC}:{number}: '{pattern}' names no folder of the table")
        return found

    def _derive(self):
        edges = {}
        for folder in self.folders:
            names = ["*"] if folder in self.star else self.direct[folder]
            targets = set()
            for name in names:
                targets.update(self.expand(name, self.line_of[folder]))
            targets.discard(folder)
            edges[folder] = targets
        cycles = [c for c in strongly_connected(edges) if len(c) > 1]
        if cycles:
            raise TableError(f"{TABLE_DOC}: the table has a cycle: {' <-> '.join(cycles[0])}")
        allowed = {}

        def reach(folder):
            if folder not in allowed:
                result = set(edges[folder])
                for target in edges[folder]:
                    result |= reach(target)
                allowed[folder] = result
            return allowed[folder]

        for folder in self.folders:
            reach(folder)
        for number, left, rights in self.never:
            forbidden = set()
            for right in rights:
                forbidden.update(self.expand(right, number))
            for folder in self.expand(left, number):
                bad = sorted(allowed[folder] & forbidden)
                if bad:
                    raise TableError(f"{TABLE_DOC}:{number}: {folder} may reach {', '.join(bad)}, "
                                     f"which the rule '{left} never -> ...' forbids")
        return allowed

    def folder_of(self, path):
        best = None
        for folder in self.folders:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def rule_text(self, folder):
        if folder in self.star:
            return f"{folder} -> *"
        direct = ", ".join(self.direct[folder]) or "(nothing)"
        derived = sorted(self.allowed[folder] - set(self.direct[folder]))
        text = f"{folder} -> {direct}"
        if derived:
            text += f" (and through those: {', '.join(derived)})"
        return text


def strongly_connected(edges):
    """Tarjan's algorithm; the components, each sorted, in a stable order."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            result.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(result)


def source_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        files = [f for f in out.split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
    if not files:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
            rel = os.path.relpath(dirpath, root)
            files += [os.path.normpath(os.path.join(rel, name)) for name in filenames]
    return sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))


def resolve(root, path, included):
    """The included file's path from the top of the tree, or None when it is not in the tree."""
    for base in (os.path.dirname(path), ""):
        candidate = os.path.normpath(os.path.join(base, included))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def is_generated(root, included):
    return os.path.isfile(os.path.join(root, "cmake", os.path.basename(included) + ".in"))


def read_known_breaks(root, table):
    known = {}
    path = os.path.join(root, KNOWN_BREAKS)
    if not os.path.exists(path):
        return known
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            m = re.fullmatch(r"(\S+)\s*->\s*(\S+)", text)
            if not m or m.group(1) not in table.direct or m.group(2) not in table.direct:
                raise TableError(f"{KNOWN_BREAKS}:{number}: expected 'folder -> folder' with "
                                 f"folders of the table: {line.strip()}")
            known[(m.group(1), m.group(2))] = number
    return known


def scan(root, table):
    """The folder-level edges with their includes, the breaks and the problems found."""
    edges = defaultdict(list)          # (from, to) -> ["file:line", ...]
    breaks = []                        # (from, to, "file:line: #include ...")
    problems = []
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        source = table.folder_of(path)
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            where = f"{path}:{number}"
            target_path = resolve(root, path, m.group(1))
            if target_path is None:
                if not is_generated(root, m.group(1)):
                    problems.append(f"{where}: \"{m.group(1)}\" is not a file of the tree")
                continue
            target = table.folder_of(target_path)
            if source is None or target is None:
                outside = path if source is None else target_path
                problems.append(f"{where}: {outside} is in no folder of the layering table")
                continue
            if source == target:
                continue
            edges[(source, target)].append(where)
            if target not in table.allowed[source]:
                breaks.append((source, target, f"{where}: #include \"{m.group(1)}\""))
    return edges, breaks, problems


def folder_cycles(edges, breaks):
    """The folder cycles: each strongly connected group of folders, with the closed paths
    through it that start with a break (the table has no cycle, so every cycle has one)."""
    graph = defaultdict(set)
    for source, target in edges:
        graph[source].add(target)
    cycles = []
    for component in strongly_connected(graph):
        if len(component) < 2:
            continue
        members = set(component)
        paths = []
        for source, target in sorted({(s, t) for s, t, _ in breaks}):
            if source in members and target in members:
                back = shortest_path(graph, target, source, members)
                paths.append([source] + back)
        cycles.append((component, paths))
    return cycles


def shortest_path(graph, start, goal, members):
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        if node == goal:
            return paths[node]
        for target in sorted(graph[node] & members):
            if target not in paths:
                paths[target] = paths[node] + [target]
                queue.append(target)
    return [start, "...", goal]


def print_cycles(cycles, prefix, label="folder cycle"):
    for component, paths in cycles:
        print(f"{prefix}{label} among {', '.join(component)}:")
        for path in paths:
            print(f"{prefix}  {' -> '.join(path)}")


def print_graph(table, edges, breaks):
    broken = {(s, t) for s, t, _ in breaks}
    print("Folder-level include graph (from -> to: includes; BREAK where the table forbids it):")
    by_source = defaultdict(list)
    for (source, target), wheres in edges.items():
        by_source[source].append((target, len(wheres)))
    for source in sorted(by_source):
        parts = [f"{t} ({n}{', BREAK' if (source, t) in broken else ''})"
                 for t, n in sorted(by_source[source])]
        print(f"  {source} -> {', '.join(parts)}")
    cycles = folder_cycles(edges, breaks)
    print("Folder cycles:" if cycles else "Folder cycles: none")
    print_cycles(cycles, "  ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--graph", action="store_true", help="print the folder-level include graph")
    parser.add_argument("--root", default=ROOT, help=argparse.SUPPRESS)
    args = parser.parse_args()
    try:
        table = Table(args.root)
        known = read_known_breaks(args.root, table)
    except TableError as e:
        print(f"check-layering: {e}", file=sys.stderr)
        return 1
    edges, breaks, problems = scan(args.root, table)
    if args.graph:
        print_graph(table, edges, breaks)
        return 0

    failed = False
    for problem in problems:
        print(f"check-layering: {problem}")
        failed = True
    accepted = defaultdict(int)
    for source, target, where in breaks:
        if (source, target) in known:
            accepted[(source, target)] += 1
            continue
        print(f"check-layering: {where}: {source} -> {target} breaks the rule '{table.rule_text(source)}'")
        failed = True
    for (source, target), number in sorted(known.items(), key=lambda item: item[1]):
        if (source, target) not in accepted:
            print(f"check-layering: {KNOWN_BREAKS}:{number}: {source} -> {target} no longer occurs: "
                  f"remove it from the list")
            failed = True
    cycles = folder_cycles(edges, breaks)
    print_cycles(cycles, "check-layering: ", "folder cycle" if failed else "folder cycle (through known breaks)")
    if accepted:
        total = sum(accepted.values())
        print(f"check-layering: {total} includes in {len(accepted)} known breaks accepted "
              f"({KNOWN_BREAKS}, to be removed)")
    if failed:
        return 1
    print("check-layering: every include follows the layering table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
