#!/usr/bin/python3
"""Writes small data sets with python3-vtk9, each as a legacy file (ASCII) and as an XML file
(appended raw binary, zlib): image data and a structured grid with point and cell arrays, an
unstructured grid of quads with a point array, poly data of polygons and of triangle strips, and
quads with a cell array of which one is concave and one crosses itself (also as legacy binary and
uncompressed appended XML), and unstructured grids of triangles, quads and a triangle strip mixed,
with a point array or a cell array, beside the triangles VTK's own triangle filter makes of them;
polygons of three to six corners (one concave) among triangles, quads and a strip, as an
unstructured grid and as poly data of polygons beside triangle strips, with those triangles too
and each triangle's cell value; rectilinear grids of equal and unequal steps, and one whose steps
overflow a double.
Run from this folder: /usr/bin/python3 make_vtk9_fixtures.py"""
import vtk

OUT = "fixtures/vtk9/"


def array(name, values, kind=vtk.vtkDoubleArray):
    a = kind()
    a.SetName(name)
    for v in values:
        a.InsertNextValue(v)
    return a


def write(data, name, xml_writer, xml_ext):
    legacy = vtk.vtkDataSetWriter() if not isinstance(data, vtk.vtkPolyData) else vtk.vtkPolyDataWriter()
    legacy.SetFileName(OUT + name + ".vtk")
    legacy.SetInputData(data)
    legacy.SetFileTypeToASCII()
    legacy.Write()
    xml = xml_writer()
    xml.SetFileName(OUT + name + "." + xml_ext)
    xml.SetInputData(data)
    xml.SetCompressorTypeToZLib()
    xml.SetDataModeToAppended()
    xml.Write()


# Image data: 4 x 3 x 2 points (24), 3 x 2 x 1 cells (6); one array on the points only, and the
# same grid with one array on the cells only.
def image(point_values, cell_values):
    img = vtk.vtkImageData()
    img.SetDimensions(4, 3, 2)
    img.SetOrigin(100.0, 200.0, -50.0)
    img.SetSpacing(10.0, 20.0, 5.0)
    if point_values:
        img.GetPointData().AddArray(array("pressure", [0.5 * i for i in range(24)]))
    if cell_values:
        img.GetCellData().AddArray(array("facies", range(6), vtk.vtkIntArray))
    return img


write(image(True, False), "image_points", vtk.vtkXMLImageDataWriter, "vti")
write(image(False, True), "image_cells", vtk.vtkXMLImageDataWriter, "vti")
write(image(True, True), "image_both", vtk.vtkXMLImageDataWriter, "vti")

# Structured grid: 3 x 2 x 2 nodes (12), bent in z; arrays on the points, or on the cells (2).
def sgrid(point_values, cell_values):
    g = vtk.vtkStructuredGrid()
    g.SetDimensions(3, 2, 2)
    pts = vtk.vtkPoints()
    pts.SetDataTypeToDouble()
    for k in range(2):
        for j in range(2):
            for i in range(3):
                pts.InsertNextPoint(i * 10.0, j * 10.0, k * 5.0 + 0.25 * i)
    g.SetPoints(pts)
    if point_values:
        g.GetPointData().AddArray(array("depth", [float(n) for n in range(12)]))
    if cell_values:
        g.GetCellData().AddArray(array("zone", [7, 8], vtk.vtkIntArray))
    return g


write(sgrid(True, False), "sgrid_points", vtk.vtkXMLStructuredGridWriter, "vts")
write(sgrid(False, True), "sgrid_cells", vtk.vtkXMLStructuredGridWriter, "vts")

# Unstructured grid of quads: 3 x 2 points in two rows, two quads; heights on the points.
ug = vtk.vtkUnstructuredGrid()
pts = vtk.vtkPoints()
pts.SetDataTypeToDouble()
for j in range(2):
    for i in range(3):
        pts.InsertNextPoint(i * 10.0, j * 5.0, 1.0 + i + 3 * j)
ug.SetPoints(pts)
for ids in ([0, 1, 4, 3], [1, 2, 5, 4]):
    q = vtk.vtkQuad()
    for n, p in enumerate(ids):
        q.GetPointIds().SetId(n, p)
    ug.InsertNextCell(q.GetCellType(), q.GetPointIds())
ug.GetPointData().AddArray(array("height", [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]))
write(ug, "quads_points", vtk.vtkXMLUnstructuredGridWriter, "vtu")

# Poly data over a 3 x 3 lattice of points: a triangle and two squares as
# polygons, with a value per polygon; and two triangle strips.
def lattice():
    p = vtk.vtkPoints()
    p.SetDataTypeToDouble()
    for j in range(3):
        for i in range(3):
            p.InsertNextPoint(float(i), float(j), 0.5 * (i + j))
    return p


polys = vtk.vtkPolyData()
polys.SetPoints(lattice())
cells = vtk.vtkCellArray()
for ids in ([0, 1, 4], [1, 2, 5, 4], [3, 4, 7, 6]):
    cells.InsertNextCell(len(ids), ids)
polys.SetPolys(cells)
polys.GetCellData().AddArray(array("face", [10, 20, 30], vtk.vtkIntArray))
polys.GetPointData().AddArray(array("w", [0.25 * i for i in range(9)]))
write(polys, "polygons", vtk.vtkXMLPolyDataWriter, "vtp")

strips = vtk.vtkPolyData()
strips.SetPoints(lattice())
cells = vtk.vtkCellArray()
for ids in ([0, 3, 1, 4, 2, 5], [3, 6, 4, 7]):
    cells.InsertNextCell(len(ids), ids)
strips.SetStrips(cells)
strips.GetCellData().AddArray(array("strip", [1.5, 2.5]))
write(strips, "strips", vtk.vtkXMLPolyDataWriter, "vtp")

# Quads with a material id each: a concave dart whose diagonal from its first point to its third
# runs outside it (area 6), a square (area 16) and a bow tie whose edges cross.
darts = vtk.vtkUnstructuredGrid()
pts = vtk.vtkPoints()
pts.SetDataTypeToDouble()
for p in [(0, 0, 0), (2, 1, 0), (4, 0, 0), (2, 4, 0), (0, 10, 0), (4, 10, 0), (4, 14, 0), (0, 14, 0),
          (10, 0, 0), (12, 2, 0), (12, 0, 0), (10, 3, 0)]:
    pts.InsertNextPoint(*p)
darts.SetPoints(pts)
for first in (0, 4, 8):
    q = vtk.vtkQuad()
    for n in range(4):
        q.GetPointIds().SetId(n, first + n)
    darts.InsertNextCell(q.GetCellType(), q.GetPointIds())
darts.GetCellData().AddArray(array("material", [1, 2, 3], vtk.vtkIntArray))
write(darts, "concave_quads", vtk.vtkXMLUnstructuredGridWriter, "vtu")
legacy = vtk.vtkDataSetWriter()
legacy.SetFileName(OUT + "concave_quads_binary.vtk")
legacy.SetInputData(darts)
legacy.SetFileTypeToBinary()
legacy.Write()
raw = vtk.vtkXMLUnstructuredGridWriter()
raw.SetFileName(OUT + "concave_quads_raw.vtu")
raw.SetInputData(darts)
raw.SetCompressorTypeToNone()
raw.SetDataModeToAppended()
raw.Write()

# Triangles, quads and a triangle strip in one cell list over a 3 x 3 lattice, with a point array
# (mixed_faces_points) or a cell array (mixed_faces_cells). Beside each: the triangles of VTK's
# triangle filter, a line of the three corners' coordinates each (the filters renumber points).
def mixed(cell_array):
    g = vtk.vtkUnstructuredGrid()
    g.SetPoints(lattice())
    for kind, ids in ((vtk.VTK_TRIANGLE, [0, 1, 4]), (vtk.VTK_QUAD, [1, 2, 5, 4]), (vtk.VTK_TRIANGLE, [0, 4, 3]),
                      (vtk.VTK_TRIANGLE_STRIP, [3, 4, 6, 7]), (vtk.VTK_QUAD, [4, 5, 8, 7])):
        l = vtk.vtkIdList()
        for i in ids:
            l.InsertNextId(i)
        g.InsertNextCell(kind, l)
    if cell_array:
        g.GetCellData().AddArray(array("face", [1, 2, 3, 4, 5], vtk.vtkIntArray))
    else:
        g.GetPointData().AddArray(array("w", [0.5 * i for i in range(9)]))
    return g


for name, data in (("mixed_faces_points", mixed(False)), ("mixed_faces_cells", mixed(True))):
    write(data, name, vtk.vtkXMLUnstructuredGridWriter, "vtu")
    surface = vtk.vtkDataSetSurfaceFilter()
    surface.SetInputData(data)
    triangles = vtk.vtkTriangleFilter()
    triangles.SetInputConnection(surface.GetOutputPort())
    triangles.Update()
    out = triangles.GetOutput()
    with open(OUT + name + ".triangles", "w") as f:
        for c in range(out.GetNumberOfCells()):
            ids = out.GetCell(c).GetPointIds()
            f.write(" ".join(repr(x) for k in range(3) for x in out.GetPoint(ids.GetId(k))) + "\n")


# Polygons among other faces, on a tilted plane (z = 0.1 x + 0.2 y): a triangle, a quad, a polygon
# of three corners, a concave pentagon whose fan from its first corner turns back (area 10 in
# plan), a convex hexagon, and a triangle strip; a cell value "face" each (1 to 6), or the point
# array "w". As an unstructured grid (cell types 5, 9, 7, 7, 7, 6) and as poly data (the strip in
# TRIANGLE_STRIPS after the polygons, as VTK numbers the cells). Beside each: VTK's triangles, a
# line of the three corners' coordinates and the triangle's cell value (0 without cell array).
def tilted_points():
    import math
    p = vtk.vtkPoints()
    p.SetDataTypeToDouble()
    plan = [(0, 0), (2, 0), (4, 0), (0, 2), (2, 2), (4, 2), (0, 4), (2, 4),
            (5, 0), (9, 0), (9, 4), (7, 1), (5, 4)]
    plan += [(12 + 2 * math.cos(k * math.pi / 3), 2 + 2 * math.sin(k * math.pi / 3)) for k in range(6)]
    for x, y in plan:
        p.InsertNextPoint(float(x), float(y), 0.1 * x + 0.2 * y)
    return p


POLYGON_FACES = ((vtk.VTK_TRIANGLE, [0, 1, 4]), (vtk.VTK_QUAD, [1, 2, 5, 4]), (vtk.VTK_POLYGON, [0, 4, 3]),
                 (vtk.VTK_POLYGON, [8, 9, 10, 11, 12]), (vtk.VTK_POLYGON, [13, 14, 15, 16, 17, 18]),
                 (vtk.VTK_TRIANGLE_STRIP, [3, 4, 6, 7]))


def ids(values):
    l = vtk.vtkIdList()
    for i in values:
        l.InsertNextId(i)
    return l


def with_arrays(data, cell_array):
    if cell_array:
        data.GetCellData().AddArray(array("face", [1, 2, 3, 4, 5, 6], vtk.vtkIntArray))
    else:
        data.GetPointData().AddArray(array("w", [0.5 * i for i in range(19)]))
    return data


def polygon_grid(cell_array):
    g = vtk.vtkUnstructuredGrid()
    g.SetPoints(tilted_points())
    for kind, corners in POLYGON_FACES:
        g.InsertNextCell(kind, ids(corners))
    return with_arrays(g, cell_array)


def polygon_poly_data(cell_array):
    d = vtk.vtkPolyData()
    d.SetPoints(tilted_points())
    polys, strips = vtk.vtkCellArray(), vtk.vtkCellArray()
    for kind, corners in POLYGON_FACES:
        (strips if kind == vtk.VTK_TRIANGLE_STRIP else polys).InsertNextCell(ids(corners))
    d.SetPolys(polys)
    d.SetStrips(strips)
    return with_arrays(d, cell_array)


def write_triangles(data, name, cell_array):
    surface = vtk.vtkDataSetSurfaceFilter()
    surface.SetInputData(data)
    triangles = vtk.vtkTriangleFilter()
    triangles.SetInputConnection(surface.GetOutputPort())
    triangles.Update()
    out = triangles.GetOutput()
    face = out.GetCellData().GetArray("face")
    with open(OUT + name + ".triangles", "w") as f:
        for c in range(out.GetNumberOfCells()):
            corners = out.GetCell(c).GetPointIds()
            value = int(face.GetValue(c)) if cell_array else 0
            f.write(" ".join(repr(x) for k in range(3) for x in out.GetPoint(corners.GetId(k))) + " %d\n" % value)


for cell_array, suffix in ((False, "points"), (True, "cells")):
    write(polygon_grid(cell_array), "polygon_faces_" + suffix, vtk.vtkXMLUnstructuredGridWriter, "vtu")
    write_triangles(polygon_grid(cell_array), "polygon_faces_" + suffix, cell_array)
    write(polygon_poly_data(cell_array), "polygons_strips_" + suffix, vtk.vtkXMLPolyDataWriter, "vtp")
    write_triangles(polygon_poly_data(cell_array), "polygons_strips_" + suffix, cell_array)

# Rectilinear grids: 4 x 3 x 2 grid lines at equal steps (10, 20, 5 from 100, 200, -50), one
# array on the points or on the cells; and a grid whose y lines are 0, 1, 3 (unequal steps).
def rgrid(xs, ys, zs, point_values, cell_values):
    g = vtk.vtkRectilinearGrid()
    g.SetDimensions(len(xs), len(ys), len(zs))
    g.SetXCoordinates(array("x", xs))
    g.SetYCoordinates(array("y", ys, vtk.vtkFloatArray))
    g.SetZCoordinates(array("z", zs))
    n = len(xs) * len(ys) * len(zs)
    if point_values:
        g.GetPointData().AddArray(array("pressure", [0.5 * i for i in range(n)]))
    if cell_values:
        g.GetCellData().AddArray(array("facies", range(g.GetNumberOfCells()), vtk.vtkIntArray))
    return g


EVEN = ([100.0, 110.0, 120.0, 130.0], [200.0, 220.0, 240.0], [-50.0, -45.0])
write(rgrid(*EVEN, True, False), "rgrid_points", vtk.vtkXMLRectilinearGridWriter, "vtr")
write(rgrid(*EVEN, False, True), "rgrid_cells", vtk.vtkXMLRectilinearGridWriter, "vtr")
write(rgrid([0.0, 1.0], [0.0, 1.0, 3.0], [0.0], True, False), "rgrid_uneven", vtk.vtkXMLRectilinearGridWriter, "vtr")
# A y axis whose later step is the shorter one (0, 2, 3), and an x axis at the ends of the doubles
# (-1e308, 0, 1e308), whose equal steps span more than a double holds.
write(rgrid([0.0, 1.0], [0.0, 2.0, 3.0], [0.0], True, False), "rgrid_shorter", vtk.vtkXMLRectilinearGridWriter, "vtr")
write(rgrid([-1e308, 0.0, 1e308], [0.0, 1.0], [0.0], True, False), "rgrid_huge", vtk.vtkXMLRectilinearGridWriter, "vtr")
