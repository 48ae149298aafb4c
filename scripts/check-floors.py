#!/usr/bin/env python3
"""Checks the floors of src/: each folder includes only folders on its own floor or below,
nothing includes main/, and the folders of one floor include each other without a cycle.

Prints the include lines counted between floors; exits 1 on any include that runs up or
any cycle. Usage: check-floors.py [repository root]
"""
import collections
import pathlib
import re
import sys

# Top to bottom. Folders on one floor may include each other, without cycles.
FLOORS = [
    ("main", ["main"]),
    ("core", ["core"]),
    ("commands", ["commands"]),
    ("features", ["db", "pgn_files", "lexer", "opening", "chess", "puzzle", "activity",
                  "image_detection", "oauth", "fs", "system"]),
    ("app", ["app"]),
    ("error, wire", ["error", "wire"]),
]
LIBS = "lib"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src, lib = root / "src", root / "lib"
    floor_of = {folder: (rank, name) for rank, (name, folders) in enumerate(FLOORS)
                for folder in folders}
    lib_folders = {p.name for p in lib.iterdir() if p.is_dir()}
    counts = collections.Counter()
    edges = collections.defaultdict(set)
    faults = []

    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            if path.suffix in (".h", ".cpp"):
                faults.append(f"{path.relative_to(root)}: loose file at the top of src/")
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in floor_of:
            faults.append(f"{path.relative_to(root)}: folder {folder}/ is on no floor")
            continue
        rank, floor = floor_of[folder]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            head = target.split("/")[0]
            if head in lib_folders and not (src / target).exists():
                counts[(floor, LIBS)] += 1
                continue
            if head not in floor_of:
                faults.append(f"{path.relative_to(root)}: includes {target}, in no floor")
                continue
            to_rank, to_floor = floor_of[head]
            if head != folder:
                counts[(floor, to_floor)] += 1
                edges[folder].add(head)
            if to_rank < rank or head == "main" and folder != "main":
                faults.append(f"{path.relative_to(root)}: includes {target}, a floor up")

    # Cycles between folders (a folder including itself is no cycle).
    state = {}

    def visit(folder, trail):
        state[folder] = "open"
        for nxt in sorted(edges[folder]):
            if state.get(nxt) == "open":
                faults.append("cycle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder, [folder])

    order = [name for name, _ in FLOORS] + [LIBS]
    for (a, b), n in sorted(counts.items(), key=lambda e: (order.index(e[0][0]), order.index(e[0][1]))):
        print(f"{a} -> {b}: {n}")
    for fault in faults:
        print("FAULT", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
