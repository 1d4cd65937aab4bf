#!/usr/bin/python3
"""Writes the same small meshes with python3-meshio as legacy ASCII, legacy binary and .vtu
(ascii, base64 binary, zlib); the reader's tests expect every variant of a mesh to read alike.
Run from this folder: /usr/bin/python3 make_meshio_fixtures.py"""
import numpy as np
import meshio

grid = np.array([[0, 0, 1.5], [10, 0, 2.5], [20, 0, 3.5], [0, 5, 4.5], [10, 5, 5.5], [20, 5, 6.5]], dtype=float)
meshes = {
    "vertex": ("vertex", np.array([[0], [1], [2]])),
    "lines": ("line", np.array([[0, 1], [1, 2], [3, 4]])),
    "triangles": ("triangle", np.array([[0, 1, 4], [0, 4, 3], [1, 2, 5]])),
    "tetra": ("tetra", np.array([[0, 1, 3, 4], [1, 2, 4, 5], [0, 2, 3, 5]])),
    "quads": ("quad", np.array([[0, 1, 4, 3], [1, 2, 5, 4], [0, 1, 4, 3]])),
}
for name, (kind, cells) in meshes.items():
    mesh = meshio.Mesh(
        grid,
        [(kind, cells)],
        point_data={"h": grid[:, 2] * 2, "ip": np.arange(6, dtype=np.int32) - 2},
        cell_data={"c": [np.array([7, -8, 9], dtype=np.int32)], "cf": [np.array([0.5, 1.5, 2.5], dtype=np.float32)]},
    )
    mesh.write(f"fixtures/{name}_ascii.vtk", binary=False)
    mesh.write(f"fixtures/{name}_binary.vtk", binary=True)
    mesh.write(f"fixtures/{name}_ascii.vtu", binary=False)
    mesh.write(f"fixtures/{name}_binary.vtu", binary=True, compression=None)
    mesh.write(f"fixtures/{name}_zlib.vtu", binary=True, compression="zlib")
