#!/usr/bin/env python3
# Writes inputs of the GOCAD fuzz target (gocad_fuzz.cpp: a choice byte 0, the reading into memory,
# and no companion file) that are each one file of 10,000 point sets of one vertex and ten
# properties: "shared.fuzz", every object declaring the same ten, and "own.fuzz", every object
# ten of its own. Each must be read or refused within 2 s and 256 MB, run by hand:
#
#   kyrr/kyr-parsers/fuzz/make_gocad_hostile_inputs.py /tmp/gocad
#   /usr/bin/time -v build/fuzz/kyrr/kyr-parsers/kyr_parsers_gocad_fuzz /tmp/gocad/shared.fuzz
#
# (The shared file is the one that BoundedReading's GOCAD test reads in both builds.)
import os, sys

def objects(names_of, count=10000):
    out = []
    for k in range(count):
        values = "".join(f" {k + p}" for p in range(10))
        out.append(f"GOCAD VSet 1\nHEADER {{\nname:p{k}\n}}\nPROPERTIES {' '.join(names_of(k))}\n"
                   f"VRTX 1 {k} 0 0{values}\nEND\n")
    return "".join(out).encode()

folder = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(folder, exist_ok=True)
files = {
    "shared.fuzz": objects(lambda k: "abcdefghij"),
    "own.fuzz": objects(lambda k: [f"q{k}_{p}" for p in range(10)]),
}
for name, text in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\x00\x00\x00" + text)
