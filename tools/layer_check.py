#!/usr/bin/env python3
"""Refuses includes under src/ that climb against the layers of the libraries.

Each folder of src/ is a library; files named *_builtins.* of the engine folders
form the folder's `<folder>_builtins` library above every engine. A file may
include headers of its own library and of the libraries before it in LAYERS
(within one layer, those to its left). Library pairs in VQ_PENDING_CLIMBS of
CMakeLists.txt are known climbs still to be replaced by interfaces; every other
climbing include is reported with its file and line, and the check fails.

Run from the repository root: python3 tools/layer_check.py
"""
import os
import re
import sys

# (layer, position) of each library.
LAYERS = {
    "core": (0, 0),
    "io": (1, 0), "platform": (1, 1), "graphics": (1, 2), "texture": (1, 3),
    "audio": (1, 4), "net": (1, 5), "physics": (1, 6),
    "vm": (2, 0),
    "sprite": (3, 0), "instance": (3, 1), "room": (3, 2), "sequence": (3, 3),
    "debug": (4, 0), "extension": (4, 0), "rollback": (4, 0),
    "runner": (5, 0),
}
BUILTINS_RANK = (3, 9)  # every <folder>_builtins library: above the engines, beside each other
ENGINE_FOLDERS = [name for name, (layer, _) in LAYERS.items() if layer <= 3]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def library_of(folder, file_name):
    if folder not in LAYERS:
        return None
    if "_builtins" in file_name and folder in ENGINE_FOLDERS:
        return folder + "_builtins"
    return folder


def rank(lib):
    return BUILTINS_RANK if lib.endswith("_builtins") else LAYERS[lib]


def allowed(src_lib, dst_lib):
    if src_lib == dst_lib:
        return True
    if src_lib.endswith("_builtins") and dst_lib.endswith("_builtins"):
        return True
    src, dst = rank(src_lib), rank(dst_lib)
    return dst[0] < src[0] or (dst[0] == src[0] and dst[1] < src[1])


def pending_climbs(cmake_text):
    m = re.search(r"set\(VQ_PENDING_CLIMBS(.*?)\)", cmake_text, re.S)
    pairs = set()
    if m:
        for token in m.group(1).split():
            if ":" in token:
                pairs.add(tuple(token.split(":", 1)))
    return pairs


def main():
    with open("CMakeLists.txt") as f:
        pending = pending_climbs(f.read())
    bad = []
    for root, _, files in os.walk("src"):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            parts = os.path.relpath(path, "src").split(os.sep)
            if len(parts) < 2:
                continue
            src_lib = library_of(parts[0], name)
            if src_lib is None:
                continue
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")
                    if len(target) < 2:
                        continue
                    dst_lib = library_of(target[0], target[-1])
                    if dst_lib is None or allowed(src_lib, dst_lib) or (src_lib, dst_lib) in pending:
                        continue
                    bad.append(f"{path}:{number}: {src_lib} includes {m.group(1)} ({dst_lib}), which lies above it")
    for line in bad:
        print(line)
    print(f"layer check: {len(bad)} climbing include(s) outside the pending list, {len(pending)} pending pair(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
