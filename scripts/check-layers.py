#!/usr/bin/env python3
"""Checks that the include graph between the folders of player/ has no cycles.

Reads every #include "player/<folder>/..." line of player/<folder>/*; prints the folder graph
and each cycle found. Exit code 1 when there is a cycle, 0 otherwise.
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
    if found:
        return 1
    print("no cycles between player/ folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
