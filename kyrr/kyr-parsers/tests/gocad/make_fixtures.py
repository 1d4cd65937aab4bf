#!/usr/bin/env python3
"""Writes the binary companion files of the GOCAD reader tests into the directory given.

GOCAD keeps grid properties, s-grid points, node flags, region flags and GSurf heights in
headerless big-endian files. The values below are the ones the tests expect to read back.
"""
import os
import struct
import sys

OUT = sys.argv[1]


def write(name, data):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def f32(values):
    return b"".join(struct.pack(">f", v) for v in values)


def f64(values):
    return b"".join(struct.pack(">d", v) for v in values)


def i16(values):
    return b"".join(struct.pack(">h", v) for v in values)


# Voxet of 3 x 2 x 2 nodes: a float property (no-data -99999), a short one (no-data -9999 by
# default, 0xFFFE is -2) and one region-flag byte per node.
write("grid_density@@", f32([0.5, 1.0, -99999.0, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0]))
write("sub/grid_facies@@", i16([1, -2, -9999, 3, 4, 5, 6, 7, 8, 9, 10, 11]))
write("grid_flags@@", bytes([0, 1, 4, 5, 0, 0, 1, 4, 4, 5, 1, 0]))

# GSurf of 4 x 3 nodes: heights (-9999 is missing) and a thickness property.
write("heights_z@@", f32([0.5 * i if i != 5 else -9999.0 for i in range(12)]))
write("heights_thickness@@", f32([10.0 + i for i in range(12)]))

# S-grid of 3 x 2 x 2 nodes in double precision (u fastest), one flag word per node and one
# porosity value per cell.
write("sgrid_points@@", f64([c for w in range(2) for v in range(2) for u in range(3)
                            for c in (u * 10.0, v * 20.0, w * 5.0 + 1.0)]))
write("sgrid_flags@@", b"".join(struct.pack(">I", 0x100 + i) for i in range(12)))
write("sgrid_poro@@", f32([0.25, 0.75]))

# Broken companions.
write("points_13@@", bytes(13))
write("points_24@@", f32([1.0, 2.0, 3.0, 4.0, 5.0, 6.0]))
write("points_8@@", f32([0.0] * 24))
write("prop_5@@", bytes(5))
write("flags_10@@", bytes(10))
write("heights_6@@", bytes(6))
