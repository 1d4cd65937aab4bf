#!/usr/bin/python3
# Reads one legacy VTK file with VTK's own vtkDataSetReader (python3-vtk9) or with meshio
# (python3-meshio) and prints what the reader found as one JSON object:
#   {"type": ..., "points": [[x, y, z], ...], "cells": [[vtk cell type, [ids...]], ...],
#    "point_data": {name: [values]}, "cell_data": {name: [values]},
#    "dimensions", "origin", "spacing" (structured points, VTK only)}
# Usage: vtk-summary.py vtk|meshio FILE. Exits 0 when the file reads, 1 when the reader refuses
# it, 2 when the reader is missing or the arguments are wrong.
import json
import math
import sys


def clean(v):
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v


def with_vtk(path):
    try:
        import vtk
    except ImportError as e:
        print(f"python3-vtk9 is missing: {e}", file=sys.stderr)
        sys.exit(2)
    errors = []
    reader = vtk.vtkDataSetReader()
    reader.AddObserver("ErrorEvent", lambda obj, ev: errors.append(ev))
    vtk.vtkObject.GlobalWarningDisplayOff()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllColorScalarsOn()
    reader.Update()
    out = reader.GetOutput()
    if errors or out is None:
        print(f"vtkDataSetReader refused {path}: {errors}")
        sys.exit(1)
    summary = {"type": out.GetClassName()}
    if out.IsA("vtkImageData"):
        summary["dimensions"] = list(out.GetDimensions())
        summary["origin"] = [clean(v) for v in out.GetOrigin()]
        summary["spacing"] = [clean(v) for v in out.GetSpacing()]
    else:
        pts = out.GetPoints()
        summary["points"] = [] if pts is None else [[clean(c) for c in pts.GetPoint(i)] for i in range(pts.GetNumberOfPoints())]
        cells = []
        for i in range(out.GetNumberOfCells()):
            c = out.GetCell(i)
            cells.append([c.GetCellType(), [c.GetPointId(k) for k in range(c.GetNumberOfPoints())]])
        summary["cells"] = cells
    for key, data in (("point_data", out.GetPointData()), ("cell_data", out.GetCellData())):
        arrays = {}
        for a in range(data.GetNumberOfArrays()):
            arr = data.GetArray(a)
            if arr is None:
                continue
            arrays[arr.GetName()] = [clean(arr.GetComponent(i, 0)) for i in range(arr.GetNumberOfTuples())]
        summary[key] = arrays
    print(json.dumps(summary))


MESHIO_TYPES = {"vertex": 1, "line": 3, "triangle": 5, "tetra": 10, "hexahedron": 12}


def with_meshio(path):
    try:
        import meshio
    except ImportError as e:
        print(f"python3-meshio is missing: {e}", file=sys.stderr)
        sys.exit(2)
    try:
        m = meshio.read(path, file_format="vtk")
    except Exception as e:  # any refusal of the reader
        print(f"meshio refused {path}: {type(e).__name__}: {e}")
        sys.exit(1)
    cells = []
    for block in m.cells:
        for ids in block.data:
            cells.append([MESHIO_TYPES.get(block.type, -1), [int(i) for i in ids]])
    summary = {
        "type": "meshio",
        "points": [[clean(c) for c in p] for p in m.points],
        "cells": cells,
        "point_data": {k: [clean(x) for x in v.reshape(-1)] for k, v in m.point_data.items()},
        "cell_data": {k: [clean(x) for b in v for x in b.reshape(-1)] for k, v in m.cell_data.items()},
    }
    print(json.dumps(summary))


if len(sys.argv) != 3 or sys.argv[1] not in ("vtk", "meshio"):
    print("usage: vtk-summary.py vtk|meshio FILE", file=sys.stderr)
    sys.exit(2)
(with_vtk if sys.argv[1] == "vtk" else with_meshio)(sys.argv[2])
