#!/usr/bin/env python3
"""Checks the include graph between the folders of player/ against the README's Layout table.

Reads every #include "player/<folder>/..." line of player/<folder>/*; prints the folder graph,
each cycle found and, when SOURCE-ROOT has a README.md with a Layout table naming player/
folders, each include of a folder listed later in that table (or of one it does not list).
Exit code 1 when there is a cycle or an include against the table's order, 0 otherwise.
Usage: check-layers.py [SOURCE-ROOT]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"player/([^/"]+)/')


def folder_graph(root):
    player = os.path.join(root, "player")
    graph = {}
    for folder in sorted(os.listdir(player)):
        path = os.path.join(player, folder)
        if not os.path.isdir(path):
            continue
        edges = graph.setdefault(folder, {})
        for dirpath, _, files in os.walk(path):
            for name in files:
                if not name.endswith((".h", ".cpp", ".hpp", ".inc")):
                    continue
                file_path = os.path.join(dirpath, name)
                with open(file_path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m and m.group(1) != folder:
                            edges.setdefault(m.group(1), os.path.relpath(file_path, root))
    return graph


TABLE_ROW = re.compile(r'^\|\s*`player/([^/`]+)/`')


def table_order(root):
    """Folders of player/ in the order the README's Layout table lists them (None: no table)."""
    path = os.path.join(root, "README.md")
    if not os.path.exists(path):
        return None
    order = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TABLE_ROW.match(line)
            if m and m.group(1) not in order:
                order.append(m.group(1))
    return order or None


def order_violations(graph, order):
    """One message for every include the table's order forbids, and every folder it misses."""
    out = []
    rank = {name: i for i, name in enumerate(order)}
    for folder, edges in sorted(graph.items()):
        if folder not in rank:
            out.append("player/%s/ is not in the README's Layout table" % folder)
            continue
        for target, where in sorted(edges.items()):
            if target not in rank:
                out.append("player/%s/ includes player/%s/, which the table does not list (%s)"
                           % (folder, target, where))
            elif rank[target] > rank[folder]:
                out.append("player/%s/ includes player/%s/, listed after it in the README's Layout table (%s)"
                           % (folder, target, where))
    return out


def cycles(graph):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    graph = folder_graph(root)
    for folder, edges in sorted(graph.items()):
        print("%s -> %s" % (folder, ", ".join(sorted(edges)) or "(nothing)"))
    found = cycles(graph)
    for comp in found:
        print("cycle between player/ folders: " + " <-> ".join(comp))
        for a in comp:
            for b in comp:
                if b in graph[a]:
                    print("  %s -> %s (%s)" % (a, b, graph[a][b]))
    order = table_order(root)
    violations = order_violations(graph, order) if order else []
    for message in violations:
        print(message)
    if found or violations:
        return 1
    print("no cycles between player/ folders")
    if order:
        print("every include follows the README's Layout table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
