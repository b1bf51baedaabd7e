#!/usr/bin/env python3
"""The folders' include graph: every arrow points down.

Reads the #include "FOLDER/..." lines of the production sources and checks them against the layers below.
A room may include the rooms of lower layers of its own stack and the shared ones (host/, platform/); the
component and the stand-in host never include each other. Prints each arrow that breaks a rule, with the
file and line, and every pair of folders that include each other; exits 1 when there is any.

  include_graph.py SOURCE_DIR [--summary]   (--summary also prints the arrows with their counts)
"""
import pathlib
import re
import sys

# Bottom first. Rooms of one layer do not include each other.
SHARED = [["platform"], ["host"]]
COMPONENT = [["settings"], ["fastxic"], ["processing"], ["entry"]]
HOST = [
    ["halvorin/util"],
    ["halvorin/data"],
    ["halvorin/objects", "halvorin/demo", "halvorin/automation"],
    ["halvorin/xic", "halvorin/render"],
    ["halvorin/run"],
    ["halvorin/batch", "halvorin/view"],
    ["halvorin/cli"],
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+(?:/[a-z]+)?)/')


def rank_table():
    """room -> (stack, layer index); the shared layers sit below both stacks."""
    table = {}
    for stack, layers in (("component", COMPONENT), ("host", HOST)):
        for i, layer in enumerate(SHARED + layers):
            for room in layer:
                table[room] = ("shared" if i < len(SHARED) else stack, i)
    return table


def room_of(path, rooms):
    """The room a source or an included header belongs to, or None for what no room holds."""
    parts = path.split("/")
    for length in (2, 1):
        candidate = "/".join(parts[:length])
        if candidate in rooms:
            return candidate
    return None


def arrows(root, rooms):
    """(from room, to room, file, line) for every include of another room."""
    found = []
    for room in rooms:
        for source in sorted((root / room).rglob("*")):
            if source.suffix not in (".cpp", ".h") or not source.is_file():
                continue
            relative = source.relative_to(root).as_posix()
            if room_of(relative, rooms) != room:
                continue  # a room nested inside this one (halvorin/ holds its rooms)
            for number, text in enumerate(source.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                target = room_of(match.group(1) + "/", rooms)
                if target and target != room:
                    found.append((room, target, relative, number))
    return found


def allowed(source, target, ranks):
    source_stack, source_layer = ranks[source]
    target_stack, target_layer = ranks[target]
    if target_stack not in ("shared", source_stack):
        return False
    return target_layer < source_layer


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    ranks = rank_table()
    rooms = set(ranks)
    missing = [room for room in rooms if not (root / room).is_dir()]
    if missing:
        print("include graph: no such folder: " + ", ".join(sorted(missing)))
        return 1
    # A new room of the host has its place in the layers before its includes can be checked.
    unplaced = sorted(f"halvorin/{d.name}" for d in (root / "halvorin").iterdir()
                      if d.is_dir() and f"halvorin/{d.name}" not in rooms and any(d.rglob("*.h")))
    found = arrows(root, rooms)
    faults = [f"{file}:{line}: {source} includes {target}, which it may not (the arrow points up or across)"
              for source, target, file, line in found if not allowed(source, target, ranks)]
    pairs = {(s, t) for s, t, _, _ in found}
    faults += [f"{s} and {t} include each other" for s, t in sorted(pairs) if s < t and (t, s) in pairs]
    if "--summary" in sys.argv:
        counts = {}
        for s, t, _, _ in found:
            counts[(s, t)] = counts.get((s, t), 0) + 1
        for (s, t), n in sorted(counts.items()):
            print(f"{s} -> {t} ({n})")
    faults += [f"{room} is in no layer: give it its place in the layers of {pathlib.Path(__file__).name}"
               for room in unplaced]
    for fault in faults:
        print(fault)
    print(f"include graph: {len(pairs)} arrows between {len(rooms)} folders, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
