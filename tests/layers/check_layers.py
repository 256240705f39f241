#!/usr/bin/env python3
"""Checks that the source folders read one way only.

A folder is the directory of a file under src/. An #include "a/b/c.hpp" is an edge from the
including file's folder to a/b. Fails when two folders reach each other (directly or through
others), or when the ground layers reach above themselves.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# What each ground folder may include besides itself.
GROUND = {
    "base": set(),
    "platform": {"base"},
}


def folder_graph(src: Path):
    folders = {p.parent.relative_to(src).as_posix() for p in src.rglob("*") if p.suffix in (".cpp", ".hpp")}
    graph = {f: set() for f in folders}
    for path in src.rglob("*"):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        own = path.parent.relative_to(src).as_posix()
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = str(Path(target).parent.as_posix())
            if folder in folders and folder != own:
                graph[own].add(folder)
    return graph


def cycles(graph):
    """Strongly connected components with more than one folder (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    graph = folder_graph(src)
    problems = []
    for component in cycles(graph):
        problems.append("folders that include each other: " + ", ".join(component))
    for folder, allowed in GROUND.items():
        for target in sorted(graph.get(folder, ())):
            if target not in allowed:
                problems.append(f"{folder} includes {target}")
    for folder in sorted(graph):
        if folder.startswith("core") and any(not t.startswith(("core", "platform", "base")) for t in graph[folder]):
            problems.append(f"{folder} includes above the core: {sorted(graph[folder])}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
