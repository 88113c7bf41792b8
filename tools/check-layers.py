#!/usr/bin/env python3
"""Fails when a file includes a header of a higher layer or of a neighbouring room on its
own layer. The layer order below is the one ARCHITECTURE.md draws; it is written here once.
Run from anywhere: python3 tools/check-layers.py [repository root]."""
import os
import re
import sys

# Lowest first. Rooms on one line are neighbours: neither includes the other.
LAYERS = [
    ["core"],
    ["platform/physics", "platform/net"],
    ["engine", "protocol"],
    ["physics"],
    ["render"],
    ["audio"],
    ["objects"],
    ["client/net"],
    ["client/gui"],
    ["client/game", "server"],
    ["client"],  # the program's entry
    ["tools"],   # programs that are not shipped: they may use any room
]
RANK = {room: rank for rank, rooms in enumerate(LAYERS) for room in rooms}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def room_of(path):
    """The deepest room that holds a repository-relative path, or None."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        room = "/".join(parts[:n])
        if room in RANK:
            return room
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for room in RANK:
        top = os.path.join(root, room)
        for base, dirs, files in os.walk(top):
            rel_base = os.path.relpath(base, root)
            # A sub-room is walked as a room of its own.
            dirs[:] = [d for d in dirs if os.path.join(rel_base, d) not in RANK]
            for name in files:
                if not SOURCE.search(name):
                    continue
                path = os.path.join(rel_base, name)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    local = os.path.normpath(os.path.join(rel_base, included))
                    target = local if os.path.exists(os.path.join(root, local)) else included
                    other = room_of(target)
                    if other is None or other == room:
                        continue
                    if RANK[other] >= RANK[room]:
                        faults.append(f"{path}: includes {target} ({other} is not below {room})")
    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} includes point up or sideways; the order is in tools/check-layers.py")
        return 1
    print("check-layers: every include points down a layer or stays in its room")
    return 0


if __name__ == "__main__":
    sys.exit(main())
