#!/usr/bin/env python3
# Writes inputs of the OBJ fuzz target (obj_fuzz.cpp: the option byte 0, no material library,
# then the file), each an OBJ file too large for a seed or for the fuzzer's input length whose
# reading would be long or large, to measure the reading's bound in the fuzz build:
#
#   "groups_300000.fuzz"                300,000 groups of one triangle each over three vertices
#   "wound_10000.fuzz"                  a square wound 10,000 times in one face, on its four vertices
#   "wound_100000.fuzz"                 the same wound 100,000 times (400,000 corners)
#   "wound_10000_own_vertices.fuzz"     a square wound 10,000 times on a vertex for each corner
#   "wound_100000_own_vertices.fuzz"    the same wound 100,000 times
#
# Each must be read or refused within 2 s and 256 MB, both of the target's readings (the reading
# and the header) together; scripts/fuzz checks that after each fuzz build (--bounded writes them
# all). By hand:
#
#   kyrr/kyr-parsers/fuzz/make_obj_hostile_inputs.py /tmp/obj
#   /usr/bin/time -v build/fuzz/kyrr/kyr-parsers/kyr_parsers_obj_fuzz /tmp/obj/wound_100000.fuzz
import os, sys

SQUARE = "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\n"

files = {
    "groups_300000.fuzz": "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + "".join(f"g g{k}\nf 1 2 3\n" for k in range(300000)),
}
for n in (10000, 100000):
    files[f"wound_{n}.fuzz"] = SQUARE + "f" + " 1 2 3 4" * n + "\n"
    files[f"wound_{n}_own_vertices.fuzz"] = SQUARE * n + "f" + "".join(f" {i + 1}" for i in range(4 * n)) + "\n"

args = [a for a in sys.argv[1:] if a != "--bounded"]
folder = args[0] if args else "."
os.makedirs(folder, exist_ok=True)
for name, text in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\x00\x00\x00" + text.encode())
