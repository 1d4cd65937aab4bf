#!/usr/bin/env python3
# Writes inputs of the GOCAD fuzz target (gocad_fuzz.cpp: a byte choosing the reading, no companion
# file, then the file), each one file of many point sets, to measure the reading's bound in the
# fuzz build:
#
#   "shared"       10,000 point sets of one vertex, every one declaring the same ten properties
#   "own"          10,000 point sets of one vertex, every one declaring ten of its own
#   "wide_shared"  40 point sets declaring the same 2,000 properties, each of 20 parts
#                  (SUBVSET) of one vertex: every part carries them all
#
# each through every reading of the target: "<name>.fuzz" the reading into memory (choice 0),
# "<name>_header.fuzz" the header preview (1), "<name>_colormaps.fuzz" the region colour maps (2),
# "<name>_second.fuzz" the reading of the second object by its byte range (3).
#
# Each must be read or refused within 2 s and 256 MB; scripts/fuzz checks that after each fuzz
# build (--bounded writes them all). By hand:
#
#   kyrr/kyr-parsers/fuzz/make_gocad_hostile_inputs.py /tmp/gocad
#   /usr/bin/time -v build/fuzz/kyrr/kyr-parsers/kyr_parsers_gocad_fuzz /tmp/gocad/shared.fuzz
#
# (The shared and wide files are those that BoundedReading's GOCAD tests read in both builds.)
import os, sys

def objects(names_of, count=10000):
    out = []
    for k in range(count):
        values = "".join(f" {k + p}" for p in range(10))
        out.append(f"GOCAD VSet 1\nHEADER {{\nname:p{k}\n}}\nPROPERTIES {' '.join(names_of(k))}\n"
                   f"VRTX 1 {k} 0 0{values}\nEND\n")
    return "".join(out).encode()

def wide_shared(count=40, properties=2000, parts=20):
    names = "".join(f" a{p}" for p in range(properties))
    values = " 1" * properties
    out = []
    for k in range(count):
        out.append(f"GOCAD VSet 1\nHEADER {{\nname:p{k}\n}}\nPROPERTIES{names}\n")
        for s in range(parts):
            out.append(f"{'SUBVSET' + chr(10) if s > 0 else ''}VRTX 1 {k} {s} 0{values}\n")
        out.append("END\n")
    return "".join(out).encode()

args = [a for a in sys.argv[1:] if a != "--bounded"]
folder = args[0] if args else "."
os.makedirs(folder, exist_ok=True)
files = {
    "shared": objects(lambda k: "abcdefghij"),
    "own": objects(lambda k: [f"q{k}_{p}" for p in range(10)]),
    "wide_shared": wide_shared(),
}
readings = {0: "", 1: "_header", 2: "_colormaps", 3: "_second"}
for name, text in files.items():
    for choice, suffix in readings.items():
        with open(os.path.join(folder, f"{name}{suffix}.fuzz"), "wb") as f:
            f.write(bytes([choice, 0, 0]) + text)
