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


def split_names(a):
    """The names ParaView gives the components of an array, as vtkSplitColumnComponents names them."""
    if a.GetNumberOfComponents() == 1:
        return [a.GetName()]
    table = vtk.vtkTable()
    table.AddColumn(a)
    split = vtk.vtkSplitColumnComponents()
    split.SetInputData(table)
    split.CalculateMagnitudesOff()
    split.SetNamingModeToNamesWithUnderscores()
    split.Update()
    o = split.GetOutput()
    return [o.GetColumnName(i) for i in range(o.GetNumberOfColumns())]


def read_data(path):
    if path.endswith(".vtk"):
        r = vtk.vtkDataSetReader()
        r.ReadAllScalarsOn()
        r.ReadAllVectorsOn()
        r.ReadAllNormalsOn()
        r.ReadAllTensorsOn()
        r.ReadAllTCoordsOn()
        r.ReadAllFieldsOn()
        r.ReadAllColorScalarsOn()
    else:
        r = vtk.vtkXMLGenericDataObjectReader()
    r.SetFileName(path)
    r.Update()
    return r.GetOutput()


def read_back(path):
    """Every array VTK reads but its ghost array: per value its place and components, none where
    VTK does not show the point or cell (IsPointVisible, IsCellVisible) or its ghost array marks
    the cell a duplicate."""
    d = read_data(path)
    # The centre of every cell, shown or not (vtkCellCenters passes over the cells not shown):
    # the mean of its corners, which is where vtkCellCenters puts a voxel's or a hexahedron's.
    centres = vtk.vtkPoints()
    centres.SetDataTypeToDouble()
    ids = vtk.vtkIdList()
    for i in range(d.GetNumberOfCells()):
        d.GetCellPoints(i, ids)
        n = ids.GetNumberOfIds()
        corners = [d.GetPoint(ids.GetId(j)) for j in range(n)]
        centres.InsertNextPoint(*[sum(c[a] for c in corners) / n for a in range(3)])
    cell_ghosts = d.GetCellData().GetArray("vtkGhostType")
    point_shown = [d.IsPointVisible(i) if hasattr(d, "IsPointVisible") else 1 for i in range(d.GetNumberOfPoints())]
    cell_shown = [d.IsCellVisible(i) and not (cell_ghosts is not None and int(cell_ghosts.GetValue(i)) & 1)
                  for i in range(d.GetNumberOfCells())]
    out = []
    for on, attrs, places, shown in (("points", d.GetPointData(), d, point_shown),
                                     ("cells", d.GetCellData(), centres, cell_shown)):
        for k in range(attrs.GetNumberOfArrays()):
            a = attrs.GetArray(k)
            if a is None or a.GetName() == "vtkGhostType":
                continue
            out.append({"name": a.GetName(), "on": on, "components": a.GetNumberOfComponents(),
                        "type": a.GetDataTypeAsString(), "split": split_names(a),
                        "places": [[number(c) for c in places.GetPoint(i)] for i in range(a.GetNumberOfTuples())],
                        "values": [[number(a.GetComponent(i, c)) if shown[i] else None
                                    for c in range(a.GetNumberOfComponents())]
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
    files += write_components()
    files += write_ghost_grids()
    files += write_rectilinear_pieces()
    for name in files:
        expected[name] = read_back(OUT + name)
    refusals = write_refused()
    with open(OUT + "expected.json", "w") as f:
        json.dump(expected, f, indent=1, sort_keys=True)
        f.write("\n")
    with open(OUT + "refusals.json", "w") as f:
        json.dump(refusals, f, indent=1, sort_keys=True)
        f.write("\n")
    write_ghosts()
    write_pieces()


def write_any(data, path, mode="appended"):
    """Legacy ASCII for .vtk (VTK's writer of the data set's kind), else XML of its kind."""
    if path.endswith(".vtk"):
        w = vtk.vtkDataSetWriter()
        w.SetFileTypeToASCII()
    else:
        w = vtk.vtkXMLDataSetWriter()
    w.SetFileName(path)
    w.SetInputData(data)
    if not path.endswith(".vtk"):
        w.Write()  # picks the writer of the kind
        inner = w.GetWriter() if hasattr(w, "GetWriter") else None
        if inner is not None:
            inner.SetCompressorTypeToNone()
            if mode == "ascii":
                inner.SetDataModeToAscii()
            else:
                inner.SetDataModeToAppended()
                inner.EncodeAppendedDataOff()
            inner.SetFileName(path)
            inner.Write()
        return
    w.Write()


def structured(image):
    """The image data as the structured grid of its points."""
    to_grid = vtk.vtkImageDataToPointSet()
    to_grid.SetInputData(image)
    to_grid.Update()
    return to_grid.GetOutput()


def write_components():
    """Arrays of 2, 3, 6 and 9 components in their legacy roles (VECTORS, NORMALS, TENSORS,
    TEXTURE_COORDINATES) and as plain arrays, some with names of their components, on the points
    or the cells of image data and of a structured grid; bit arrays, and unsigned 64-bit values
    that fit a signed 64-bit integer."""
    files = []
    for on in ("points", "cells"):
        for kind in ("image", "sgrid"):
            img = image(ORIGINS["utm"], SPACINGS["plain"], DIRECTIONS["identity"], EXTENTS["from0"])
            data = img if kind == "image" else structured(img)
            n = data.GetNumberOfPoints() if on == "points" else data.GetNumberOfCells()
            attrs = data.GetPointData() if on == "points" else data.GetCellData()
            attrs.SetVectors(values_array(vtk.vtkFloatArray, "vel", n, 3))
            attrs.SetNormals(values_array(vtk.vtkFloatArray, "nrm", n, 3))
            attrs.SetTensors(values_array(vtk.vtkDoubleArray, "ten", n, 9))
            attrs.SetTCoords(values_array(vtk.vtkFloatArray, "uv", n, 2))
            attrs.AddArray(values_array(vtk.vtkDoubleArray, "sym", n, 6))
            named = values_array(vtk.vtkIntArray, "enu", n, 3)
            for c, label in enumerate(("east", "north", "up")):
                named.SetComponentName(c, label)
            attrs.AddArray(named)
            bits = vtk.vtkBitArray()
            bits.SetName("flag")
            for i in range(n):
                bits.InsertNextValue(i % 3 == 0)
            attrs.AddArray(bits)
            big = vtk.vtkUnsignedLongLongArray()
            big.SetName("id")
            for i in range(n):
                big.InsertNextValue(9223372036854775807 - i)
            attrs.AddArray(big)
            for ext in (".vtk", ".vti" if kind == "image" else ".vts"):
                name = f"components_{kind}_{on}{ext}"
                write_any(data, OUT + name)
                files.append(name)
    return files


def write_ghost_grids():
    """Image data and structured grids with cells VTK does not show: cells its ghost array marks
    duplicate (1), refined (8) or hidden (32), an exterior one (16) that stays, and points marked
    hidden (2), whose cells are not shown either; values on the cells or on the points."""
    files = []
    for kind in ("image", "sgrid"):
        for on in ("cells", "points"):
            for ghosts in ("cells", "points"):
                if on == "points" and ghosts == "cells":
                    continue
                img = image(ORIGINS["utm"], SPACINGS["plain"], DIRECTIONS["identity"], (0, 4, 0, 3, 0, 2))
                data = img if kind == "image" else structured(img)
                n = data.GetNumberOfPoints() if on == "points" else data.GetNumberOfCells()
                attrs = data.GetPointData() if on == "points" else data.GetCellData()
                attrs.AddArray(values_array(vtk.vtkDoubleArray, "v", n))
                attrs.AddArray(values_array(vtk.vtkIntArray, "w", n, 3))
                g = vtk.vtkUnsignedCharArray()
                g.SetName("vtkGhostType")
                if ghosts == "cells":
                    marks = {0: 1, 5: 32, 7: 8, 11: 16, 20: 33}
                    count = data.GetNumberOfCells()
                else:
                    marks = {0: 2, 27: 2, 13: 1, 59: 2}
                    count = data.GetNumberOfPoints()
                for i in range(count):
                    g.InsertNextValue(marks.get(i, 0))
                (data.GetCellData() if ghosts == "cells" else data.GetPointData()).AddArray(g)
                for ext in (".vtk", ".vti" if kind == "image" else ".vts"):
                    name = f"ghost_grid_{kind}_{on}_{ghosts}{ext}"
                    write_any(data, OUT + name)
                    files.append(name)
    return files


def rectilinear(extent, lines):
    """The rectilinear grid of an extent over the grid lines of each axis (index 0 at lines[a][0])."""
    rg = vtk.vtkRectilinearGrid()
    rg.SetExtent(*extent)
    arrays = []
    for a in range(3):
        c = vtk.vtkDoubleArray()
        for i in range(extent[2 * a], extent[2 * a + 1] + 1):
            c.InsertNextValue(lines[a][i])
        arrays.append(c)
    rg.SetXCoordinates(arrays[0])
    rg.SetYCoordinates(arrays[1])
    rg.SetZCoordinates(arrays[2])
    return rg


def piece_elements(rg, mode):
    """The Piece element of a rectilinear grid as VTK's XML writer writes it."""
    path = OUT + "_piece.vtr"
    w = vtk.vtkXMLRectilinearGridWriter()
    w.SetFileName(path)
    w.SetInputData(rg)
    w.SetCompressorTypeToNone()
    w.SetDataModeToAscii()
    w.Write()
    with open(path) as f:
        text = f.read()
    os.remove(path)
    return text[text.index("<Piece"):text.index("</Piece>") + len("</Piece>")]


def assemble(name, whole, pieces):
    """One .vtr of several pieces, each as VTK's writer writes it, of the whole extent."""
    body = "\n".join(piece_elements(p, "ascii") for p in pieces)
    with open(OUT + name, "w") as f:
        f.write('<?xml version="1.0"?>\n<VTKFile type="RectilinearGrid" version="0.1" byte_order="LittleEndian" '
                'header_type="UInt32">\n<RectilinearGrid WholeExtent="%s">\n%s\n</RectilinearGrid>\n</VTKFile>\n'
                % (" ".join(str(e) for e in whole), body))


RECTILINEAR_LINES = ([512345.125 + 12.5 * i for i in range(12)], [6781234.25 + 25 * i for i in range(12)],
                     [-1234.5 + 2 * i for i in range(12)])


def rectilinear_piece(extent, on, whole):
    """A piece over `extent` whose values are 1.25 times the index of their point or cell in the
    whole extent, so that every piece holds the same value at a place."""
    rg = rectilinear(extent, RECTILINEAR_LINES)
    shrink = 1 if on == "cells" else 0
    n_piece = [extent[2 * a + 1] - extent[2 * a] + 1 - shrink for a in range(3)]
    n_whole = [whole[2 * a + 1] - whole[2 * a] + 1 - shrink for a in range(3)]
    a = vtk.vtkDoubleArray()
    a.SetName("v")
    for t in range(n_piece[0] * n_piece[1] * n_piece[2]):
        local = (t % n_piece[0], t // n_piece[0] % n_piece[1], t // (n_piece[0] * n_piece[1]))
        g = [local[k] + extent[2 * k] - whole[2 * k] for k in range(3)]
        a.InsertNextValue(1.25 * (g[0] + n_whole[0] * (g[1] + n_whole[1] * g[2])))
    (rg.GetPointData() if on == "points" else rg.GetCellData()).AddArray(a)
    return rg


def write_rectilinear_pieces():
    """Rectilinear grids split into two or three pieces of their own extents (sharing their
    boundary grid lines), values on the points or the cells."""
    files = []
    layouts = {
        2: ((2, 7, 1, 4, 0, 2), [(2, 4, 1, 4, 0, 2), (4, 7, 1, 4, 0, 2)]),
        3: ((0, 5, 0, 3, 3, 6), [(0, 5, 0, 1, 3, 6), (0, 5, 1, 3, 3, 4), (0, 5, 1, 3, 4, 6)]),
    }
    for count, (whole, extents) in layouts.items():
        for on in ("points", "cells"):
            name = f"pieces_rectilinear_{on}_{count}.vtr"
            assemble(name, whole, [rectilinear_piece(e, on, whole) for e in extents])
            files.append(name)
    return files


def write_refused():
    """Files we refuse, each with the words the refusal must hold: rectilinear pieces whose shared
    grid line differs."""
    out = {}
    whole = (0, 5, 0, 3, 0, 2)
    first = rectilinear_piece((0, 2, 0, 3, 0, 2), "points", whole)
    moved = [list(l) for l in RECTILINEAR_LINES]
    moved[0][2] += 0.5
    second = rectilinear((2, 5, 0, 3, 0, 2), moved)
    v = vtk.vtkDoubleArray()
    v.SetName("v")
    for i in range(second.GetNumberOfPoints()):
        v.InsertNextValue(i)
    second.GetPointData().AddArray(v)
    assemble("refused_rectilinear_pieces.vtr", whole, [first, second])
    out["refused_rectilinear_pieces.vtr"] = ["Piece 1", "piece 0", "X grid line 2"]
    return out


def write_pieces():
    """A sphere of triangles that VTK's sphere source cuts into pieces, with a point array and
    cell and point ids per piece, written as one unstructured grid or poly data file of one, two or three
    pieces (ascii, inline binary, appended raw and zlib) and as parallel files. pieces.json: the
    points, the cells' point ids and each component of the arrays VTK reads of each, by the name
    ParaView gives it."""
    out = {}
    for kind in ("vtu", "vtp"):
        # One piece too: its arrays are read from where they lie in the file.
        for pieces in (1, 2, 3):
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
                for c, split in enumerate(split_names(a)):
                    arrays[on + ":" + split] = [a.GetComponent(i, c) for i in range(a.GetNumberOfTuples())]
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
