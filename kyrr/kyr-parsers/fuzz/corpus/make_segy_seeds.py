#!/usr/bin/env python3
# Writes the seed inputs of the SEG-Y fuzz targets: two settings bytes (see
# segy_fuzz_input.hpp), then a small SEG-Y file made here byte by byte.
import os, struct

here = os.path.dirname(os.path.abspath(__file__))

def segy(traces, ns=4, fmt=5, le=False, rev=1, fixed=1, ext=0, zero_counts=False):
    e = "<" if le else ">"
    text = b"C 1 SEED" + b" " * (3200 - 8)
    b = bytearray(400)
    struct.pack_into(e + "H", b, 16, 4000)
    struct.pack_into(e + "H", b, 20, ns)
    struct.pack_into(e + "H", b, 24, fmt)
    struct.pack_into(e + "H", b, 54, 1)
    b[300] = rev
    struct.pack_into(e + "H", b, 302, fixed)
    struct.pack_into(e + "H", b, 304, ext)
    if le:
        b[96:100] = bytes([1, 2, 3, 4])
    out = text + bytes(b) + (b"C 2 EXTENDED" + b" " * 3188) * ext
    width = {1: 4, 5: 4, 3: 2, 8: 1}[fmt]
    for n, (il, xl, x, y) in enumerate(traces):
        h = bytearray(240)
        struct.pack_into(e + "i", h, 0, n + 1)
        struct.pack_into(e + "i", h, 12, n + 1)
        struct.pack_into(e + "h", h, 70, -10)
        struct.pack_into(e + "H", h, 114, 0 if zero_counts else ns)
        struct.pack_into(e + "i", h, 180, x)
        struct.pack_into(e + "i", h, 184, y)
        struct.pack_into(e + "i", h, 188, il)
        struct.pack_into(e + "i", h, 192, xl)
        data = bytearray()
        for k in range(ns):
            if fmt == 5:
                data += struct.pack(e + "f", n + k / 4)
            else:
                data += bytes([n & 0x7F]) * width
        out += bytes(h) + bytes(data)
    return out

grid = [(il, xl, 100 * xl + 10 * il, 100 * il) for il in range(3) for xl in range(4)]
line = [(1, i, 1000 + 25 * i, 500) for i in range(5)]
seeds = {
    "grid": segy(grid),
    "grid_le": segy(grid, le=True),
    "grid_gap": segy([t for t in grid if t[:2] != (1, 2)], fmt=8, ns=6),
    "line": segy(line),
    "line_rev0": segy(line, rev=0, fixed=0, zero_counts=True),
    "line_ext": segy(line[:2], ext=1),
    "variable": segy(grid[:5], fixed=0),
}
flags = {"grid": [b"\x00\x00", b"\x1a\x09"], "line": [b"\x00\x00", b"\x21\x03"], "points": [b"\x00\x00", b"\x90\x02"],
         "header": [b"\x00\x00", b"\x0e\x23"]}
for target, prefixes in flags.items():
    d = os.path.join(here, f"kyr_parsers_segy_{target}_fuzz")
    os.makedirs(d, exist_ok=True)
    for name, body in seeds.items():
        for k, p in enumerate(prefixes):
            if k and name not in ("grid", "line"):
                continue
            with open(os.path.join(d, f"{name}{k}.bin"), "wb") as f:
                f.write(p + body)

d = os.path.join(here, "kyr_parsers_picked_segy_horizons_fuzz")
os.makedirs(d, exist_ok=True)
picks = "# x y z i j\n" + "".join(f"{1000 + 25 * i} {2000 + 25 * j} {1.5 + i * 0.25} {i} {j}\n" for i in range(3) for j in range(3))
with open(os.path.join(d, "grid.txt"), "w") as f:
    f.write(picks)
with open(os.path.join(d, "odd.txt"), "w") as f:
    f.write("# comment\n1e3 -2.5E2 nan 9223372036854775807 -9223372036854775808 extra\n1 2 inf 0 0\n1 2 3 0\n")
