#!/usr/bin/python3
"""Writes the fixtures of the mesh and event reader tests into the directory given.

One triangle mesh goes out through meshio as OBJ, binary STL and ASCII STL; for each file the
triangles that meshio reads back are written as "<file>.expect": one line per triangle with the
nine corner coordinates (float64 repr). Beside them: a binary STL whose 80-byte header begins with
"solid ", X3DOM binary sets written with struct, and SAXQUAKE catalogues written with json.
"""
import json
import os
import struct
import sys

import meshio
import numpy as np

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def expect(name, cell_type="triangle"):
    m = meshio.read(path(name))
    pts = np.asarray(m.points, dtype=np.float64)
    if name.endswith(".stl"):  # STL holds 32-bit floats, whatever the text spells
        pts = pts.astype(np.float32).astype(np.float64)
    tris = [c.data for c in m.cells if c.type == cell_type][0]
    with open(path(name + ".expect"), "w") as f:
        f.write("%d\n" % len(np.unique(pts, axis=0)))
        for t in tris:
            f.write(" ".join(repr(float(v)) for i in t for v in pts[i]) + "\n")


# A 6 x 5 grid, slightly bent, with values that float32 cannot hold exactly.
nx, ny = 6, 5
points = np.array([[0.1 * i + 1000.3, 0.7 * j - 2.25, 0.01 * i * j - 0.3] for j in range(ny) for i in range(nx)])
cells = []
for j in range(ny - 1):
    for i in range(nx - 1):
        a = j * nx + i
        cells.append([a, a + 1, a + nx])
        cells.append([a + 1, a + nx + 1, a + nx])
mesh = meshio.Mesh(points, [("triangle", np.array(cells))])
meshio.write(path("grid.obj"), mesh, file_format="obj")
meshio.stl.write(path("grid_bin.stl"), mesh, binary=True)
meshio.stl.write(path("grid_ascii.stl"), mesh, binary=False)
for name in ("grid.obj", "grid_bin.stl", "grid_ascii.stl"):
    expect(name)

# A point cloud as meshio writes it to OBJ: "v" lines and no face.
meshio.write(path("points_only.obj"), meshio.Mesh(points[:4], []), file_format="obj")

# Two ASCII solids in one file (meshio's text twice, the second shifted), and one whose first line
# separates "solid" from its name by a tab.
one = meshio.Mesh(points[[0, 1, 6]], [("triangle", np.array([[0, 1, 2]]))])
meshio.stl.write(path("one_solid.stl"), one, binary=False)
other = meshio.Mesh(points[[0, 1, 6]] + 10.0, [("triangle", np.array([[0, 1, 2]]))])
meshio.stl.write(path("other_solid.stl"), other, binary=False)
with open(path("two_solids.stl"), "w") as f:
    f.write(open(path("one_solid.stl")).read().replace("solid\n", "solid first\n", 1))
    f.write(open(path("other_solid.stl")).read().replace("solid\n", "solid second\n", 1))
with open(path("tab_solid.stl"), "w") as f:
    f.write(open(path("one_solid.stl")).read().replace("solid\n", "solid\tpart\n", 1))

# Binary STL whose header begins with "solid ": two facets sharing an edge.
facets = [((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0)), ((0, 0, 1), (1, 0, 0), (1, 1, 0), (0, 1, 0))]
with open(path("solid_header.stl"), "wb") as f:
    f.write(b"solid made by a binary exporter\n".ljust(80, b" "))
    f.write(struct.pack("<I", len(facets)))
    for fa in facets:
        f.write(struct.pack("<12f", *[c for v in fa for c in v]) + b"\0\0")

# X3DOM binary sets: a square of two triangles in the fixed names, and a named set with colour.
os.makedirs(path("x3d"), exist_ok=True)
with open(path("x3d/coord"), "wb") as f:
    f.write(struct.pack("<12f", 0, 0, 0, 1, 0, 0, 1, 1, 0.5, 0, 1, 0.25) + b"\x01\x02\x03")
with open(path("x3d/indexes"), "wb") as f:
    f.write(struct.pack("<6I", 0, 1, 2, 0, 2, 3) + b"\x09")
with open(path("x3d/model.coord"), "wb") as f:
    f.write(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0))
with open(path("x3d/model.indexes"), "wb") as f:
    f.write(struct.pack("<3I", 0, 1, 2))
with open(path("x3d/model.color_intern"), "wb") as f:
    f.write(struct.pack("<5f", 1.0, 0.5, 0.25, 0.75, 9.0))


# SAXQUAKE catalogues: the same events as a JSON array and as one object per line.
def event(i):
    return {
        "erg_id": 100 + i, "ergtime_utc": "2021-06-01T12:30:%02dZ" % i,
        "ergtime_mez": "2021-06-01T14:30:%02d+02:00" % i, "koordx": 13.5 + i, "koordy": 51.0 - i,
        "tiefe_in_m": 12000.0 * i, "name": "Ort {%d}" % i if i else "", "ursache": "tektonisch",
        "meldetyp": "", "rechts4": "4500000", "hoch4": 5600000.5, "utm_east": None if False else "n/a",
        "utm_north": 0, "mag_ml": "2.1" if i else 1.5, "fehler_mag": 0.1, "fehler_hw": "", "fehler_rw": 3,
        "fehler_tiefe_in_m": "1e3", "extra": [[1, ["}{"]], [[2]]],
    }


events = [event(i) for i in range(3)]
with open(path("quakes_array.json"), "w") as f:
    json.dump(events, f, indent=2)
with open(path("quakes_lines.json"), "w") as f:
    f.write("".join(json.dumps(e) + "\n" for e in events))
