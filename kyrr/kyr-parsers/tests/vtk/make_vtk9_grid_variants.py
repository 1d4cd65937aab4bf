#!/usr/bin/python3
"""Writes the variants of an image data set's placement and arrays with python3-vtk9, and what VTK
itself reads of each, for the reader's table test to compare value by value at each world place.

Placement: origins at UTM coordinates and at 0, spacings that no 32-bit float holds, Direction
matrices that swap, flip and turn the axes, extents that start away from 0, values on the points
or on the cells; written as legacy ASCII and BINARY (whose ORIGIN and SPACING lines are rewritten
with every digit, as VTK's own legacy writer keeps six) and as XML ascii, inline binary and appended
raw. Legacy files hold no Direction: the turned variants are XML only.
Arrays: one point array of every element type, and arrays of 2, 3 and 9 components.
Ghost cells: see write_ghosts (ghosts.json); pieces: see write_pieces (pieces.json).

expected.json maps each file to its arrays: name, components, element type, whether on points or
cells, and per value its world place (a point, or a cell's centre as vtkCellCenters gives it) and
its components as VTK reads them. Run: /usr/bin/python3 make_vtk9_grid_variants.py FOLDER

With --read FOLDER, reads every legacy file of the folder instead (what our writer wrote back) with
vtkDataSetReader and prints, per file, its data set type, its cells' centres and its cell arrays'
first components as JSON."""
import json
import math
import os
import re
import sys

import vtk

OUT = os.path.join(sys.argv[-1], "")


def turn(axis, degrees):
    """The rotation matrix about a unit axis, row by row."""
    x, y, z = axis
    n = math.sqrt(x * x + y * y + z * z)
    x, y, z = x / n, y / n, z / n
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    t = 1 - c
    return [t * x * x + c, t * x * y - s * z, t * x * z + s * y,
            t * x * y + s * z, t * y * y + c, t * y * z - s * x,
            t * x * z - s * y, t * y * z + s * x, t * z * z + c]


DIRECTIONS = {
    "identity": [1, 0, 0, 0, 1, 0, 0, 0, 1],
    "swap_xy": [0, 1, 0, 1, 0, 0, 0, 0, 1],
    "flip_x": [-1, 0, 0, 0, 1, 0, 0, 0, 1],
    "cycle": [0, 0, 1, 1, 0, 0, 0, 1, 0],
    "turn30_z": turn((0, 0, 1), 30),
    "turn_skew": turn((1, 2, 3), 47),
}
ORIGINS = {"utm": (512345.125, 6781234.25, -1234.5), "zero": (0.0, 0.0, 0.0)}
SPACINGS = {"plain": (12.5, 25.0, 2.0), "fine": (0.1, 0.3, 0.7)}
EXTENTS = {"from0": (0, 3, 0, 2, 0, 1), "from5": (5, 8, -2, 0, 3, 4)}


def number(v):
    return v if math.isfinite(v) else str(v)


def image(origin, spacing, direction, extent):
    img = vtk.vtkImageData()
    img.SetExtent(*extent)
    img.SetOrigin(*origin)
    img.SetSpacing(*spacing)
    img.SetDirectionMatrix(*direction)
    return img


def values_array(kind, name, count, components=1):
    a = kind()
    a.SetName(name)
    a.SetNumberOfComponents(components)
    a.SetNumberOfTuples(count)
    for i in range(count):
        for c in range(components):
            a.SetComponent(i, c, (i * 3 + c * 7) % 101 + (0.25 if a.GetDataType() in (vtk.VTK_FLOAT, vtk.VTK_DOUBLE) else 0))
    return a


def write_legacy(data, path, binary, origin, spacing):
    w = vtk.vtkStructuredPointsWriter()
    w.SetFileName(path)
    w.SetInputData(data)
    if binary:
        w.SetFileTypeToBinary()
    else:
        w.SetFileTypeToASCII()
    w.Write()
    with open(path, "rb") as f:
        text = f.read()
    # Every digit of the placement, which VTK's writer cuts to six.
    text = re.sub(rb"\nORIGIN [^\n]*\n", ("\nORIGIN %r %r %r\n" % origin).encode(), text, count=1)
    text = re.sub(rb"\nSPACING [^\n]*\n", ("\nSPACING %r %r %r\n" % spacing).encode(), text, count=1)
    with open(path, "wb") as f:
        f.write(text)


def write_xml(data, path, mode):
    w = vtk.vtkXMLImageDataWriter()
    w.SetFileName(path)
    w.SetInputData(data)
    w.SetCompressorTypeToNone()
    if mode == "ascii":
        w.SetDataModeToAscii()
    elif mode == "inline":
        w.SetDataModeToBinary()
    else:
        w.SetDataModeToAppended()
        w.EncodeAppendedDataOff()
    w.Write()


def read_back(path):
    r = vtk.vtkStructuredPointsReader() if path.endswith(".vtk") else vtk.vtkXMLImageDataReader()
    r.SetFileName(path)
    r.Update()
    d = r.GetOutput()
    centres = vtk.vtkCellCenters()
    centres.SetInputData(d)
    centres.Update()
    out = []
    for on, attrs, places in (("points", d.GetPointData(), d),
                              ("cells", d.GetCellData(), centres.GetOutput())):
        for k in range(attrs.GetNumberOfArrays()):
            a = attrs.GetArray(k)
            out.append({"name": a.GetName(), "on": on, "components": a.GetNumberOfComponents(),
                        "type": a.GetDataTypeAsString(),
                        "places": [[number(c) for c in places.GetPoint(i)] for i in range(a.GetNumberOfTuples())],
                        "values": [[number(a.GetComponent(i, c)) for c in range(a.GetNumberOfComponents())]
                                   for i in range(a.GetNumberOfTuples())]})
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    expected = {}
    files = []
    for dname, direction in DIRECTIONS.items():
        for oname, origin in ORIGINS.items():
            for sname, spacing in SPACINGS.items():
                for ename, extent in EXTENTS.items():
                    for on in ("points", "cells"):
                        # Not every combination: the turns at UTM places with every spacing and
                        # extent, the rest with one of each.
                        if oname == "zero" and (sname != "plain" or ename != "from0"):
                            continue
                        img = image(origin, spacing, direction, extent)
                        n = img.GetNumberOfPoints() if on == "points" else img.GetNumberOfCells()
                        attrs = img.GetPointData() if on == "points" else img.GetCellData()
                        attrs.AddArray(values_array(vtk.vtkDoubleArray, "v", n))
                        base = f"place_{dname}_{oname}_{sname}_{ename}_{on}"
                        if dname == "identity":
                            for binary in (False, True):
                                name = base + ("_binary" if binary else "_ascii") + ".vtk"
                                write_legacy(img, OUT + name, binary, origin, spacing)
                                files.append(name)
                        for mode in ("ascii", "inline", "appended"):
                            name = f"{base}_{mode}.vti"
                            write_xml(img, OUT + name, mode)
                            files.append(name)
    # Every element type on the points, and arrays of several components.
    kinds = [vtk.vtkCharArray, vtk.vtkSignedCharArray, vtk.vtkUnsignedCharArray, vtk.vtkShortArray,
             vtk.vtkUnsignedShortArray, vtk.vtkIntArray, vtk.vtkUnsignedIntArray, vtk.vtkLongLongArray,
             vtk.vtkUnsignedLongLongArray, vtk.vtkFloatArray, vtk.vtkDoubleArray]
    for kind in kinds:
        for components in (1, 2, 3, 9):
            if components != 1 and kind not in (vtk.vtkDoubleArray, vtk.vtkIntArray):
                continue
            img = image(ORIGINS["utm"], SPACINGS["plain"], DIRECTIONS["identity"], EXTENTS["from0"])
            tname = kind.__name__[3:-5]
            img.GetPointData().AddArray(values_array(kind, "a", img.GetNumberOfPoints(), components))
            base = f"array_{tname}_{components}"
            for ext, write in ((".vtk", lambda d, p: write_legacy(d, p, False, ORIGINS["utm"], SPACINGS["plain"])),
                               (".vti", lambda d, p: write_xml(d, p, "appended"))):
                write(img, OUT + base + ext)
                files.append(base + ext)
    # Image data of several pieces, each over an extent of its own, its values on the points or
    # the cells.
    for on in ("points", "cells"):
        for pieces in (2, 3):
            source = vtk.vtkRTAnalyticSource()
            source.SetWholeExtent(-1, 3, 0, 3, 2, 4)
            last = source
            if on == "cells":
                last = vtk.vtkPointDataToCellData()
                last.SetInputConnection(source.GetOutputPort())
                last.PassPointDataOff()
            for mode in ("ascii", "appended"):
                name = f"pieces_image_{on}_{pieces}_{mode}.vti"
                w = vtk.vtkXMLImageDataWriter()
                w.SetFileName(OUT + name)
                w.SetInputConnection(last.GetOutputPort())
                w.SetNumberOfPieces(pieces)
                w.SetCompressorTypeToNone()
                if mode == "ascii":
                    w.SetDataModeToAscii()
                else:
                    w.SetDataModeToAppended()
                    w.EncodeAppendedDataOff()
                w.Write()
                files.append(name)
    for name in files:
        expected[name] = read_back(OUT + name)
    with open(OUT + "expected.json", "w") as f:
        json.dump(expected, f, indent=1, sort_keys=True)
        f.write("\n")
    write_ghosts()
    write_pieces()


def write_pieces():
    """A sphere of triangles that VTK's sphere source cuts into pieces, with a point array and
    cell and point ids per piece, written as one unstructured grid or poly data file of two or three
    pieces (ascii, inline binary, appended raw and zlib) and as parallel files. pieces.json: the
    points, the cells' point ids and the one-component arrays VTK reads of each."""
    out = {}
    for kind in ("vtu", "vtp"):
        for pieces in (2, 3):
            sphere = vtk.vtkSphereSource()
            sphere.SetThetaResolution(6)
            sphere.SetPhiResolution(5)
            elevation = vtk.vtkElevationFilter()
            elevation.SetInputConnection(sphere.GetOutputPort())
            ids = vtk.vtkIdFilter()
            ids.SetInputConnection(elevation.GetOutputPort())
            last = ids
            if kind == "vtu":
                last = vtk.vtkAppendFilter()
                last.AddInputConnection(ids.GetOutputPort())
            writers = {"ascii": lambda w: w.SetDataModeToAscii(), "inline": lambda w: w.SetDataModeToBinary(),
                       "raw": lambda w: (w.SetDataModeToAppended(), w.EncodeAppendedDataOff()),
                       "zlib": lambda w: (w.SetDataModeToAppended(), w.SetCompressorTypeToZLib())}
            for mode, set_mode in writers.items():
                name = f"pieces_{pieces}_{mode}.{kind}"
                w = vtk.vtkXMLUnstructuredGridWriter() if kind == "vtu" else vtk.vtkXMLPolyDataWriter()
                w.SetFileName(OUT + name)
                w.SetInputConnection(last.GetOutputPort())
                w.SetNumberOfPieces(pieces)
                if mode != "zlib":
                    w.SetCompressorTypeToNone()
                set_mode(w)
                w.Write()
                out[name] = None
            name = f"pieces_{pieces}_parallel.p{kind}"
            w = vtk.vtkXMLPUnstructuredGridWriter() if kind == "vtu" else vtk.vtkXMLPPolyDataWriter()
            w.SetFileName(OUT + name)
            w.SetInputConnection(last.GetOutputPort())
            w.SetNumberOfPieces(pieces)
            w.SetStartPiece(0)
            w.SetEndPiece(pieces - 1)
            w.Write()
            out[name] = None
    # A structured grid of several pieces, each over an extent of its own.
    for pieces in (2, 3):
        source = vtk.vtkRTAnalyticSource()
        source.SetWholeExtent(0, 4, -1, 2, 0, 2)
        to_grid = vtk.vtkImageDataToPointSet()
        to_grid.SetInputConnection(source.GetOutputPort())
        name = f"pieces_sgrid_{pieces}.vts"
        w = vtk.vtkXMLStructuredGridWriter()
        w.SetFileName(OUT + name)
        w.SetInputConnection(to_grid.GetOutputPort())
        w.SetNumberOfPieces(pieces)
        w.SetDataModeToAscii()
        w.Write()
        out[name] = None
    for name in out:
        r = vtk.vtkXMLGenericDataObjectReader()
        r.SetFileName(OUT + name)
        r.Update()
        d = r.GetOutput()
        arrays = {}
        for on, attrs in (("points", d.GetPointData()), ("cells", d.GetCellData())):
            for k in range(attrs.GetNumberOfArrays()):
                a = attrs.GetArray(k)
                if a.GetNumberOfComponents() == 1:
                    arrays[on + ":" + a.GetName()] = [a.GetValue(i) for i in range(a.GetNumberOfTuples())]
        out[name] = {"points": [list(d.GetPoint(i)) for i in range(d.GetNumberOfPoints())],
                     "cells": [] if name.endswith(".vts") else
                     [[d.GetCell(i).GetPointId(j) for j in range(d.GetCell(i).GetNumberOfPoints())]
                      for i in range(d.GetNumberOfCells())],
                     "arrays": arrays}
    with open(OUT + "pieces.json", "w") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")


def write_ghosts():
    """Three triangles, the third a copy of the first marked in vtkGhostType (duplicate 1, hidden
    32, or exterior 8, which VTK keeps), with a cell array; as an unstructured grid and as poly data,
    legacy ASCII and XML appended. ghosts.json: the area vtkIntegrateAttributes gives, the cells
    vtkRemoveGhosts keeps and their cell values."""
    out = {}
    for bits in (1, 32, 8):
        pts = vtk.vtkPoints()
        for xyz in [(0, 0, 0), (10, 0, 0), (0, 10, 0), (10, 10, 0)]:
            pts.InsertNextPoint(*xyz)
        ghost = vtk.vtkUnsignedCharArray()
        ghost.SetName("vtkGhostType")
        for v in (0, 0, bits):
            ghost.InsertNextValue(v)
        c = vtk.vtkIntArray()
        c.SetName("c")
        for v in (1, 2, 3):
            c.InsertNextValue(v)
        ug = vtk.vtkUnstructuredGrid()
        ug.SetPoints(pts)
        for ids in ([0, 1, 2], [1, 3, 2], [0, 1, 2]):
            ug.InsertNextCell(vtk.VTK_TRIANGLE, 3, ids)
        pd = vtk.vtkPolyData()
        pd.SetPoints(pts)
        polys = vtk.vtkCellArray()
        for ids in ([0, 1, 2], [1, 3, 2], [0, 1, 2]):
            polys.InsertNextCell(3, ids)
        pd.SetPolys(polys)
        for data, kind, legacy, xml in ((ug, "vtu", vtk.vtkUnstructuredGridWriter, vtk.vtkXMLUnstructuredGridWriter),
                                        (pd, "vtp", vtk.vtkPolyDataWriter, vtk.vtkXMLPolyDataWriter)):
            data.GetCellData().AddArray(ghost)
            data.GetCellData().AddArray(c)
            integrate = vtk.vtkIntegrateAttributes()
            integrate.SetInputData(data)
            integrate.Update()
            kept = vtk.vtkRemoveGhosts()
            kept.SetInputData(data)
            kept.Update()
            k = kept.GetOutput()
            want = {"area": integrate.GetOutput().GetCellData().GetArray("Area").GetValue(0),
                    "cells": k.GetNumberOfCells(),
                    "c": [k.GetCellData().GetArray("c").GetValue(i) for i in range(k.GetNumberOfCells())]}
            for ext, writer in ((".vtk", legacy), ("." + kind, xml)):
                name = f"ghost_{bits}_{kind}{ext}"
                w = writer()
                w.SetFileName(OUT + name)
                w.SetInputData(data)
                w.Write()
                out[name] = want
    with open(OUT + "ghosts.json", "w") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")


def read_folder(folder):
    vtk.vtkObject.GlobalWarningDisplayOff()
    out = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".vtk"):
            continue
        r = vtk.vtkDataSetReader()
        r.SetFileName(os.path.join(folder, name))
        r.ReadAllScalarsOn()
        r.Update()
        d = r.GetOutput()
        centres = vtk.vtkCellCenters()
        centres.SetInputData(d)
        centres.Update()
        c = centres.GetOutput()
        cells = d.GetCellData()
        out[name] = {"type": d.GetClassName(),
                     "centres": [list(c.GetPoint(i)) for i in range(c.GetNumberOfPoints())],
                     "cell_data": {cells.GetArray(k).GetName(): [number(cells.GetArray(k).GetComponent(i, 0))
                                                               for i in range(cells.GetArray(k).GetNumberOfTuples())]
                                   for k in range(cells.GetNumberOfArrays())}}
    json.dump(out, sys.stdout)


if sys.argv[1] == "--read":
    read_folder(sys.argv[2])
else:
    main()
