#!/usr/bin/python3
"""Writes one small mesh with python3-vtk9 in every binary encoding VTK 9 offers: legacy BINARY,
and XML with the data inline (base64) or appended (raw or base64), each uncompressed or with the
zlib, LZ4 and LZMA compressors. The mesh is an unstructured grid of two triangles (.vtu) and the
same four points as poly data of one triangle strip (.vtp), with a value per point and per cell.
The same files are written again with point 2 at NaN (and once at -inf), which VTK reads as it
stands. VTK's own reading of every file goes to expected.json (points, point values and cell
values; non-finite numbers as text), for the tests to compare with. The VTK reader's tests run
it into a folder of their own: /usr/bin/python3 make_vtk9_encoding_fixtures.py FOLDER"""
import json
import math
import os
import sys

import vtk

OUT = os.path.join(sys.argv[1], "")
POINTS = [(0.0, 0.0, 1.5), (10.0, 0.0, 2.5), (0.0, 10.0, 3.5), (10.0, 10.0, 4.5)]


def values(name, data, kind=vtk.vtkDoubleArray):
    a = kind()
    a.SetName(name)
    for v in data:
        a.InsertNextValue(v)
    return a


def points(spoil):
    p = vtk.vtkPoints()
    p.SetDataTypeToDouble()
    for k, xyz in enumerate(POINTS):
        if k == 2 and spoil is not None:
            xyz = (xyz[0], spoil, xyz[2])
        p.InsertNextPoint(*xyz)
    return p


def grid(spoil):
    g = vtk.vtkUnstructuredGrid()
    g.SetPoints(points(spoil))
    for ids in ([0, 1, 2], [1, 3, 2]):
        g.InsertNextCell(vtk.VTK_TRIANGLE, 3, ids)
    g.GetPointData().AddArray(values("h", [0.25, 0.5, 0.75, 1.0]))
    g.GetCellData().AddArray(values("c", [7, 9], vtk.vtkIntArray))
    return g


def strip(spoil):
    d = vtk.vtkPolyData()
    d.SetPoints(points(spoil))
    cells = vtk.vtkCellArray()
    cells.InsertNextCell(4, [0, 1, 2, 3])
    d.SetStrips(cells)
    d.GetPointData().AddArray(values("h", [0.25, 0.5, 0.75, 1.0]))
    d.GetCellData().AddArray(values("c", [7], vtk.vtkIntArray))
    return d


MODES = {"inline": lambda w: w.SetDataModeToBinary(),
         "raw": lambda w: (w.SetDataModeToAppended(), w.EncodeAppendedDataOff()),
         "b64": lambda w: (w.SetDataModeToAppended(), w.EncodeAppendedDataOn())}
COMPRESSORS = {"plain": lambda w: w.SetCompressorTypeToNone(),
               "zlib": lambda w: w.SetCompressorTypeToZLib(),
               "lz4": lambda w: w.SetCompressorTypeToLZ4(),
               "lzma": lambda w: w.SetCompressorTypeToLZMA()}
KINDS = {"vtu": (grid, vtk.vtkXMLUnstructuredGridWriter, vtk.vtkXMLUnstructuredGridReader, vtk.vtkUnstructuredGridWriter),
         "vtp": (strip, vtk.vtkXMLPolyDataWriter, vtk.vtkXMLPolyDataReader, vtk.vtkPolyDataWriter)}


def number(v):
    return v if math.isfinite(v) else str(v)


def read_back(path, reader_kind):
    r = vtk.vtkGenericDataObjectReader() if path.endswith(".vtk") else reader_kind()
    r.SetFileName(path)
    r.Update()
    d = r.GetOutput()
    pts = d.GetPoints()
    return {"points": [[number(c) for c in pts.GetPoint(i)] for i in range(pts.GetNumberOfPoints())],
            "h": [d.GetPointData().GetArray("h").GetValue(i) for i in range(d.GetNumberOfPoints())],
            "c": [d.GetCellData().GetArray("c").GetValue(i) for i in range(d.GetNumberOfCells())]}


def main():
    os.makedirs(OUT, exist_ok=True)
    expected = {}
    spoils = {"": None, "nan_": math.nan, "minf_": -math.inf}
    for prefix, spoil in spoils.items():
        for ext, (make, writer, reader, legacy) in KINDS.items():
            data = make(spoil)
            base = "mesh" if ext == "vtu" else "strip"
            names = []
            w = legacy()
            w.SetFileName(OUT + f"{prefix}{base}_binary.vtk")
            w.SetInputData(data)
            w.SetFileTypeToBinary()
            w.Write()
            names.append(f"{prefix}{base}_binary.vtk")
            for mode, set_mode in MODES.items():
                for comp, set_comp in COMPRESSORS.items():
                    # -inf once per kind and mode is enough.
                    if spoil is not None and math.isinf(spoil) and comp not in ("plain", "lzma"):
                        continue
                    name = f"{prefix}{base}_{mode}_{comp}.{ext}"
                    w = writer()
                    w.SetFileName(OUT + name)
                    w.SetInputData(data)
                    set_mode(w)
                    set_comp(w)
                    w.Write()
                    names.append(name)
            for name in names:
                expected[name] = read_back(OUT + name, reader)
    with open(OUT + "expected.json", "w") as f:
        json.dump(expected, f, indent=1, sort_keys=True)
        f.write("\n")


main()
