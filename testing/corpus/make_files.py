#!/usr/bin/python3
# Writes, with each format's public tool, a few files in odd but legal layouts into DIR, one
# sub-folder per kind (named as the corpus folders, so that the corpus test reads them the same way).
# Usage: make_files.py DIR
import os
import re
import sys

import numpy as np


def segy(folder):
    import segyio

    def cube(name, fmt, sorting, samples, ext_headers=0):
        spec = segyio.spec()
        spec.ext_headers = ext_headers
        spec.iline, spec.xline = 189, 193
        spec.format = fmt
        spec.sorting = sorting
        spec.samples = list(range(samples))
        # The reader's grid spans every crossline number between the least and the greatest (a step of
        # 2 leaves every other column empty), so the crossline numbers run in steps of 1.
        spec.ilines, spec.xlines = [10, 11, 12], [100, 101, 102, 103]
        pairs = [(il, xl) for il in spec.ilines for xl in spec.xlines]
        if sorting == segyio.TraceSortingFormat.CROSSLINE_SORTING:
            pairs = [(il, xl) for xl in spec.xlines for il in spec.ilines]
        with segyio.create(os.path.join(folder, name), spec) as f:
            for t, (il, xl) in enumerate(pairs):
                # Coordinates in centimetres (scalar -100) on a grid of 25 m by 12.5 m.
                f.header[t] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                               segyio.TraceField.CDP_X: 50000000 + (xl - 100) * 1250,
                               segyio.TraceField.CDP_Y: 600000000 + (il - 10) * 2500,
                               segyio.TraceField.SourceGroupScalar: -100,
                               segyio.TraceField.TRACE_SAMPLE_COUNT: samples,
                               segyio.TraceField.TRACE_SAMPLE_INTERVAL: 4000}
                values = np.arange(samples, dtype=np.float32) + 10 * il + 0.5 * xl
                if fmt in (2, 3):
                    values = ((np.arange(samples) - 15) * (t + 1) * 100).astype(np.int16 if fmt == 3 else np.int32)
                f.trace[t] = values
            f.bin.update(hdt=4000, hns=samples)

    cube("made_crossline_sorted.sgy", 5, segyio.TraceSortingFormat.CROSSLINE_SORTING, 20)
    # 2-byte integer samples (this segyio writes 1-byte samples of a wrong trace length)
    cube("made_int16_samples.sgy", 3, segyio.TraceSortingFormat.INLINE_SORTING, 30)
    # IBM floats, 4-byte integers, and two extended textual headers before the traces.
    cube("made_ibm_floats.sgy", 1, segyio.TraceSortingFormat.INLINE_SORTING, 25)
    cube("made_int32_samples.sgy", 2, segyio.TraceSortingFormat.CROSSLINE_SORTING, 12)
    cube("made_extended_text.sgy", 5, segyio.TraceSortingFormat.INLINE_SORTING, 16, ext_headers=2)


def mesh(folder):
    import meshio
    # An OBJ of quads only, meshio writing the faces as "f a b c d".
    points = np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0.5], [0, 1, 0], [1, 1, 0.25], [2, 1, 1]], dtype=float)
    meshio.write_points_cells(os.path.join(folder, "made_quads.obj"), points,
                              [("quad", np.array([[0, 1, 4, 3], [1, 2, 5, 4]]))])
    # A binary STL of two disjoint closed tetrahedral shells.
    tet = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
    pts = np.vstack([tet, tet + [5, -3, 2]])
    faces = np.array([[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]])
    meshio.write_points_cells(os.path.join(folder, "made_binary.stl"), pts,
                              [("triangle", np.vstack([faces, faces + 4]))], binary=True)
    # An ASCII STL; an OBJ of a triangle, a quad and a pentagon; an OBJ with normals and texture
    # coordinates ("vn" and "vt" records), and assimp's export of it and of the polygons, whose
    # faces name a normal beside each vertex ("f 1//1 2//2 ...").
    more = np.vstack([points, [[3, 0.5, 0.2]]])
    meshio.write_points_cells(os.path.join(folder, "made_ascii.stl"), more,
                              [("triangle", np.array([[0, 1, 3], [1, 4, 3], [1, 2, 5], [2, 6, 5]]))], binary=False)
    meshio.write_points_cells(os.path.join(folder, "made_polygons.obj"), more,
                              [("triangle", np.array([[0, 1, 3]])), ("quad", np.array([[1, 2, 5, 4]])),
                               ("polygon", np.array([[0, 1, 2, 6, 5]]))])
    meshio.write(os.path.join(folder, "made_normals.obj"),
                 meshio.Mesh(points, [("triangle", np.array([[0, 1, 3], [1, 4, 3], [1, 2, 5]]))],
                             point_data={"obj:vn": np.tile([0.0, 0.0, 1.0], (6, 1)),
                                         "obj:vt": np.column_stack([points[:, 0] / 2, points[:, 1]])}))
    # The same meshes as assimp's exporters write them: OBJ with its material file, ASCII and
    # binary STL.
    import subprocess
    for source, target, form in [("made_quads.obj", "made_assimp_quads.obj", "obj"),
                                 ("made_quads.obj", "made_assimp_quads.stl", "stl"),
                                 ("made_binary.stl", "made_assimp_shells.obj", "obj"),
                                 ("made_binary.stl", "made_assimp_shells.stl", "stlb"),
                                 ("made_normals.obj", "made_assimp_normals.obj", "obj"),
                                 ("made_polygons.obj", "made_assimp_polygons.obj", "obj")]:
        subprocess.run(["assimp", "export", os.path.join(folder, source), os.path.join(folder, target), "-f" + form],
                       check=True, capture_output=True)


def vtk_made(folder):
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk

    # An unstructured grid of triangles (the reader takes one cell type per grid) with a point and
    # a cell array, written in raw binary appended data.
    grid = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0.5), (2, 0, 0.25), (2, 1, 1), (3, 0, 0), (3, 1, 0), (4, 2, 2)]:
        pts.InsertNextPoint(*p)
    grid.SetPoints(pts)
    for ids in [[0, 1, 2], [1, 3, 2], [1, 4, 3], [4, 5, 3], [4, 6, 5], [6, 7, 5], [7, 8, 5]]:
        idl = vtk.vtkIdList()
        for i in ids:
            idl.InsertNextId(i)
        grid.InsertNextCell(vtk.VTK_TRIANGLE, idl)
    c = numpy_to_vtk(np.arange(7, dtype=np.int32) * 3 - 2)
    c.SetName("zone")
    grid.GetCellData().AddArray(c)
    a = numpy_to_vtk(np.linspace(-1.5, 7.0, 9))
    a.SetName("temperature")
    grid.GetPointData().AddArray(a)
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(os.path.join(folder, "made_appended.vtu"))
    w.SetInputData(grid)
    w.SetDataModeToAppended()
    w.EncodeAppendedDataOff()
    w.Write()
    # The same grid in ASCII: VTK writes each coordinate array's range as <InformationKey>
    # elements inside the array, whose numbers are no values of it.
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(os.path.join(folder, "made_ascii.vtu"))
    w.SetInputData(grid)
    w.SetDataModeToAscii()
    w.Write()

    # Legacy polydata of two triangle strips, binary.
    poly = vtk.vtkPolyData()
    pts = vtk.vtkPoints()
    for i in range(6):
        pts.InsertNextPoint(i * 0.5, i % 2, 0.1 * i)
    for i in range(5):
        pts.InsertNextPoint(i * 0.5, 3 + i % 2, 1.0)
    poly.SetPoints(pts)
    strips = vtk.vtkCellArray()
    for ids in [list(range(6)), list(range(6, 11))]:
        strips.InsertNextCell(len(ids))
        for i in ids:
            strips.InsertCellPoint(i)
    poly.SetStrips(strips)
    w = vtk.vtkPolyDataWriter()
    w.SetFileName(os.path.join(folder, "made_strips.vtk"))
    w.SetInputData(poly)
    w.SetFileTypeToBinary()
    w.Write()

    # Poly data over six points with `cells` as its `section` ("Polys", "Lines", "Verts").
    def poly_of(cells, section):
        p = vtk.vtkPolyData()
        pts = vtk.vtkPoints()
        for q in [(0, 0, 0), (1, 0, 0.5), (0, 1, 0.25), (1, 1, 1), (2, 0, 0), (2, 1, 0.75)]:
            pts.InsertNextPoint(*q)
        p.SetPoints(pts)
        ca = vtk.vtkCellArray()
        for ids in cells:
            ca.InsertNextCell(len(ids))
            for i in ids:
                ca.InsertCellPoint(i)
        getattr(p, "Set" + section)(ca)
        return p

    # XML polydata of triangles with a point array: ASCII, and zlib-compressed binary inline.
    poly = poly_of([[0, 1, 2], [1, 3, 2], [1, 4, 3], [4, 5, 3]], "Polys")
    a = numpy_to_vtk(np.array([3.5, -1.0, 0.0, 2.25, 8.0, 1.5]))
    a.SetName("depth")
    poly.GetPointData().AddArray(a)
    for name, mode in [("made_ascii.vtp", "Ascii"), ("made_zlib.vtp", "Binary")]:
        w = vtk.vtkXMLPolyDataWriter()
        w.SetFileName(os.path.join(folder, name))
        w.SetInputData(poly)
        getattr(w, "SetDataModeTo" + mode)()
        w.SetCompressorTypeToZLib()
        w.Write()

    def xml(writer, data, name, mode, compressor="None", header="UInt64", ids="Int64", encode=False):
        w = writer()
        w.SetFileName(os.path.join(folder, name))
        w.SetInputData(data)
        getattr(w, "SetDataModeTo" + mode)()
        getattr(w, "SetCompressorTypeTo" + compressor)()
        getattr(w, "SetHeaderTypeTo" + header)()
        getattr(w, "SetIdTypeTo" + ids)()
        w.SetEncodeAppendedData(encode)
        w.Write()

    def legacy(writer, data, name, version, binary):
        w = writer()
        w.SetFileName(os.path.join(folder, name))
        w.SetInputData(data)
        w.SetFileVersion(version)
        w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
        w.Write()

    # The triangle grid in the other encodings of the XML formats: inline binary with 32- and 64-bit
    # headers and ids, zlib with a 32-bit header, appended base64 (plain and zlib); and with one
    # array of each integer type (VTK's unsigned 64-bit arrays are no property: the reader skips them).
    U = vtk.vtkXMLUnstructuredGridWriter
    xml(U, grid, "made_binary_u32.vtu", "Binary", header="UInt32", ids="Int32")
    xml(U, grid, "made_binary_u64.vtu", "Binary", header="UInt64")
    xml(U, grid, "made_zlib_u32.vtu", "Binary", "ZLib", header="UInt32")
    xml(U, grid, "made_appended_base64.vtu", "Appended", header="UInt32", encode=True)
    xml(U, grid, "made_appended_base64_zlib.vtu", "Appended", "ZLib", encode=True)
    typed = vtk.vtkUnstructuredGrid()
    typed.DeepCopy(grid)
    for kind in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"):
        for data, n, name in ((typed.GetPointData(), 9, "p_"), (typed.GetCellData(), 7, "c_")):
            a = numpy_to_vtk((np.arange(n) * 3 - 4).astype(kind), deep=1)
            a.SetName(name + kind)
            data.AddArray(a)
    xml(U, typed, "made_integer_arrays.vtu", "Binary", "ZLib")
    # Legacy files of the older layout (4.2: "count i0 i1 ..." cell lists) and of 5.1 (OFFSETS and
    # CONNECTIVITY), ASCII and binary: the triangle grid, polylines with a cell array (each polyline's
    # value goes to each of its segments), polygons with a point array as SCALARS and VECTORS (which
    # no property holds).
    V = vtk.vtkUnstructuredGridWriter
    legacy(V, grid, "made_grid_42.vtk", 42, True)
    legacy(V, grid, "made_grid_51_ascii.vtk", 51, False)

    lines = poly_of([[0, 1, 3], [2, 4, 5]], "Lines")
    a = numpy_to_vtk(np.array([2.5, -7.0]))
    a.SetName("throw")
    lines.GetCellData().AddArray(a)
    legacy(vtk.vtkPolyDataWriter, lines, "made_lines_42_ascii.vtk", 42, False)
    xml(vtk.vtkXMLPolyDataWriter, lines, "made_lines_appended.vtp", "Appended", "ZLib", header="UInt32")
    polygons = poly_of([[0, 1, 2], [1, 3, 2], [1, 4, 5, 3]], "Polys")
    a = numpy_to_vtk(np.linspace(-1.0, 4.0, 6))
    a.SetName("height")
    polygons.GetPointData().SetScalars(a)
    a = numpy_to_vtk(np.arange(18, dtype=float).reshape(6, 3))
    a.SetName("flow")
    polygons.GetPointData().SetVectors(a)
    a = numpy_to_vtk(np.array([1, 2, 3], dtype=np.int32))
    a.SetName("face")
    polygons.GetCellData().AddArray(a)
    legacy(vtk.vtkPolyDataWriter, polygons, "made_polygons_51_binary.vtk", 51, True)
    legacy(vtk.vtkPolyDataWriter, polygons, "made_polygons_42_binary.vtk", 42, True)
    # Vertices alone: of no kind the reader takes.
    xml(vtk.vtkXMLPolyDataWriter, poly_of([[0], [1, 2], [3, 4, 5]], "Verts"), "made_vertices.vtp", "Ascii")
    # The LZ4 and LZMA compressors, read as zlib is.
    xml(U, grid, "made_lz4.vtu", "Binary", "LZ4")
    xml(U, grid, "made_lzma.vtu", "Appended", "LZMA")

    # A curvilinear structured grid with a point array, in XML (appended base64) and legacy binary.
    sgrid = vtk.vtkStructuredGrid()
    sgrid.SetDimensions(3, 2, 2)
    pts = vtk.vtkPoints()
    for k in range(2):
        for j in range(2):
            for i in range(3):
                pts.InsertNextPoint(i * 2.0 + 0.1 * j, j * 3.0, k * 1.5 + 0.2 * i)
    sgrid.SetPoints(pts)
    a = numpy_to_vtk(np.arange(12, dtype=np.float64) * 1.25)
    a.SetName("porosity")
    sgrid.GetPointData().AddArray(a)
    xml(vtk.vtkXMLStructuredGridWriter, sgrid, "made_sgrid.vts", "Appended", encode=True)
    legacy(vtk.vtkStructuredGridWriter, sgrid, "made_sgrid_binary.vtk", 51, True)


def ogr_files(shp_folder, gpkg_folder):
    from osgeo import ogr, osr
    ogr.UseExceptions()
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32631)

    ds = ogr.GetDriverByName("GPKG").CreateDataSource(os.path.join(gpkg_folder, "made_multiline_z.gpkg"))
    layer = ds.CreateLayer("faults", srs, ogr.wkbMultiLineString25D)
    layer.CreateField(ogr.FieldDefn("throw", ogr.OFTReal))
    for i, wkt in enumerate(["MULTILINESTRING Z ((500000 6000000 -100, 500100 6000050 -150, 500200 6000080 -210),"
                             " (500300 6000000 -90, 500350 6000100 -120))",
                             "MULTILINESTRING Z ((501000 6001000 -300, 501050 6001100 -320))"]):
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetField("throw", 12.5 * (i + 1))
        f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        layer.CreateFeature(f)
    ds = None

    # Each geometry type of the two formats that the readers take, in 2D and with Z and M, a
    # geometry type left open (points and lines in one layer), two layers, polygons, and features
    # without a geometry (left out) or with an empty one (refused).
    def layer_of(driver, path, name, kind, wkts):
        exists = os.path.exists(path)
        ds = ogr.Open(path, 1) if exists else ogr.GetDriverByName(driver).CreateDataSource(path)
        layer = ds.CreateLayer(name, srs, kind)
        layer.CreateField(ogr.FieldDefn("value", ogr.OFTReal))
        for i, wkt in enumerate(wkts):
            f = ogr.Feature(layer.GetLayerDefn())
            f.SetField("value", 1.5 * i - 2)
            if wkt is not None:
                f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(f)
        ds = None

    points = ["POINT (400000 5000000)", "POINT (400010 5000020)", "POINT (400030 4999990)"]
    for name, kind, wkts in [
            ("made_point2d", ogr.wkbPoint, points + [None]),
            ("made_pointzm", ogr.wkbPointZM, ["POINT ZM (400000 5000000 -10 3)", "POINT ZM (400010 5000020 -20 4)"]),
            ("made_multipointz", ogr.wkbMultiPoint25D,
             ["MULTIPOINT Z ((400000 5000000 -1), (400001 5000002 -2))", "MULTIPOINT Z ((400100 5000000 -3))"]),
            ("made_line2d", ogr.wkbLineString, ["LINESTRING (0 0, 10 5, 20 0)", "LINESTRING (5 5, 6 7)"]),
            ("made_multilinez", ogr.wkbMultiLineString25D,
             ["MULTILINESTRING Z ((0 0 1, 10 5 2, 20 0 3), (30 30 4, 31 32 5))", "LINESTRING Z (5 5 6, 6 7 7)"]),
            ("made_linem", ogr.wkbLineStringM, ["LINESTRING M (0 0 1, 10 5 2, 12 9 3)"]),
            ("made_polygon", ogr.wkbPolygon, ["POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 3 2, 3 3, 2 2))"])]:
        layer_of("ESRI Shapefile", os.path.join(shp_folder, name + ".shp"), name, kind, wkts)
    for name, layers in [
            ("made_points", [("points", ogr.wkbPoint, points)]),
            ("made_multipoint_zm", [("wells", ogr.wkbMultiPointZM, ["MULTIPOINT ZM ((1 2 3 4), (5 6 7 8))"])]),
            ("made_line_m", [("track", ogr.wkbLineStringM, ["LINESTRING M (0 0 1, 10 5 2, 20 0 3)"])]),
            ("made_polygon_z", [("area", ogr.wkbPolygon25D, ["POLYGON Z ((0 0 1, 10 0 1, 10 10 2, 0 0 1))"])]),
            ("made_two_layers", [("first", ogr.wkbLineString25D, ["LINESTRING Z (0 0 1, 1 1 2)"]),
                                 ("second", ogr.wkbPoint, points)]),
            ("made_any_geometry", [("mixed", ogr.wkbUnknown, ["POINT (1 2)", "LINESTRING (0 0, 1 1)"])]),
            ("made_null_first", [("nf", ogr.wkbPoint, [None, "POINT (1 2)"])]),
            ("made_empty_first", [("ef", ogr.wkbPoint, ["POINT EMPTY", "POINT (1 2)"])])]:
        for layer, kind, wkts in layers:
            layer_of("GPKG", os.path.join(gpkg_folder, name + ".gpkg"), layer, kind, wkts)

    ds = ogr.GetDriverByName("ESRI Shapefile").CreateDataSource(os.path.join(shp_folder, "made_pointz.shp"))
    layer = ds.CreateLayer("made_pointz", srs, ogr.wkbPoint25D)
    layer.CreateField(ogr.FieldDefn("depth", ogr.OFTReal))
    for i in range(5):
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetField("depth", -10.0 * i)
        f.SetGeometry(ogr.CreateGeometryFromWkt(f"POINT Z ({400000 + 10 * i} {5000000 - 7 * i} {-10.0 * i})"))
        layer.CreateFeature(f)
    ds = None


def netcdf(folder):
    import netCDF4
    # A grid of coordinate variables x, y, z (y descending) and one variable over x, y, z.
    with netCDF4.Dataset(os.path.join(folder, "made_descending_y.nc"), "w") as d:
        d.title = "Made grid with descending y"
        d.Conventions = "CF-1.8"
        for name, values in [("x", [1000.0, 1010.0, 1020.0, 1030.0]), ("y", [2040.0, 2020.0, 2000.0]),
                             ("z", [-100.0, -50.0])]:
            d.createDimension(name, len(values))
            v = d.createVariable(name, "f8", (name,))
            v.units = "m"
            v[:] = values
        t = d.createVariable("temp", "f8", ("x", "y", "z"))
        t.units = "degC"
        t[:] = np.arange(24, dtype=np.float64).reshape(4, 3, 2) * 1.5 - 4.0

    # The same kind of grid in each file format netCDF4 writes, with variables of the types the
    # reader takes (float, double, short, int, int64 where the format has it), a missing_value, an
    # unlimited dimension, and chunked, compressed storage.
    def grid(name, form, unlimited=None, **storage):
        with netCDF4.Dataset(os.path.join(folder, name), "w", format=form) as d:
            d.title = f"Made grid in {form}"
            for axis, values in [("x", [500.0, 525.0, 550.0]), ("y", [10.0, 20.0, 30.0, 40.0]), ("z", [0.0, -5.0])]:
                d.createDimension(axis, None if axis == unlimited else len(values))
                v = d.createVariable(axis, "f8", (axis,))
                v[:] = values
            shape = (3, 4, 2)
            base = np.arange(24).reshape(shape)
            kinds = [("f4", "porosity"), ("f8", "depth"), ("i2", "facies"), ("i4", "code")]
            if form == "NETCDF4" or form == "NETCDF3_64BIT_DATA":
                kinds.append(("i8", "count"))
            for kind, var in kinds:
                v = d.createVariable(var, kind, ("x", "y", "z"), **storage)
                values = (base * 3 - 20).astype(kind) if kind[0] == "i" else (base * 0.25 - 1.5).astype(kind)
                # Two missing values in each variable, marked by its missing_value of its own type.
                missing = np.array(-9999, dtype=kind)
                v.missing_value = missing
                values.flat[[5, 17]] = missing
                v[:] = values

    grid("made_classic.nc", "NETCDF3_CLASSIC")
    grid("made_64bit_offset.nc", "NETCDF3_64BIT_OFFSET", unlimited="x")
    grid("made_cdf5.nc", "NETCDF3_64BIT_DATA")
    grid("made_netcdf4_classic.nc", "NETCDF4_CLASSIC", unlimited="z", zlib=True, complevel=4)
    grid("made_netcdf4_chunked.nc", "NETCDF4", zlib=True, shuffle=True, chunksizes=(2, 2, 1))
    grid("made_netcdf4_unlimited_y.nc", "NETCDF4", unlimited="y", fletcher32=True)

    # Unsigned bytes, which the reader does not take, and values over (z, y, x), the CF order.
    def flag_grid(name, kind, dims):
        with netCDF4.Dataset(os.path.join(folder, name), "w") as d:
            d.title = "Made grid of flags"
            for axis, n in [("x", 3), ("y", 4), ("z", 2)]:
                d.createDimension(axis, n)
                d.createVariable(axis, "f8", (axis,))[:] = np.arange(n) * 10.0
            v = d.createVariable("flag", kind, dims)
            v[:] = (np.arange(24) % 7).reshape([{"x": 3, "y": 4, "z": 2}[a] for a in dims]).astype(kind)

    flag_grid("made_ubyte.nc", "u1", ("x", "y", "z"))
    flag_grid("made_zyx_order.nc", "f4", ("z", "y", "x"))


def cpt(folder):
    import subprocess
    import tempfile

    # GMT writes its tables in many layouts: colours as names, r/g/b with fractions, single grey
    # numbers, h-s-v and c/m/y/k, with transparency; annotation flags and labels; categorical
    # tables keyed by numbers or words; with or without B, F and N lines. One file per layout.
    with tempfile.TemporaryDirectory() as scratch:
        def gmt(name, *args, into=folder):
            # GMT runs in the scratch folder, where it may leave files of its own.
            run = subprocess.run(["gmt", *args, "--GMT_HISTORY=false"], cwd=scratch, capture_output=True, text=True)
            if run.returncode != 0 or "[ERROR]" in run.stderr or not run.stdout.strip():
                raise RuntimeError(f"gmt {' '.join(args)} failed: {run.stderr}")
            with open(os.path.join(into, name), "w") as f:
                f.write(run.stdout)

        gmt("made_discrete.cpt", "makecpt", "-Cgeo", "-T-100/100/50")
        gmt("made_continuous.cpt", "makecpt", "-Cjet", "-T0/10/2", "-Z")
        gmt("made_list.cpt", "makecpt", "-Cjet", "-T0,1,5,20")
        gmt("made_reversed.cpt", "makecpt", "-Cpolar", "-T-2/2/1", "-I", "-Z")
        gmt("made_wrapped.cpt", "makecpt", "-Cjet", "-T0/10/2", "-Ww")
        gmt("made_rgb.cpt", "makecpt", "-Cgray", "-T0/1/0.25", "-Fr")
        gmt("made_grey.cpt", "makecpt", "-Cgray", "-T0/1/0.25", "-Z")
        gmt("made_hsv.cpt", "makecpt", "-Cpolar", "-T-1/1/0.5", "-Z", "-Fh")
        gmt("made_hsv_model.cpt", "makecpt", "-Ccyclic", "-T0/360/90", "-Z")
        gmt("made_cmyk.cpt", "makecpt", "-Cgeo", "-T-100/100/50", "-Z", "-Fc")
        gmt("made_transparent.cpt", "makecpt", "-Cjet", "-T0/10/2", "-A50")
        gmt("made_no_bfn.cpt", "makecpt", "-Cjet", "-T0/10/2", "-N")
        gmt("made_bf_from_ends.cpt", "makecpt", "-Cjet", "-T0/10/2", "-D")
        gmt("made_default_bfn.cpt", "makecpt", "-Cgeo", "-T-100/100/50", "-Z", "-M")
        gmt("made_numbered_categories.cpt", "makecpt", "-Cjet", "-T0/10/2", "-F+c1-")
        gmt("made_word_categories.cpt", "makecpt", "-Ccategorical", "-Tsand,clay,rock")
        # Keys from G: GMT writes keys B, F and N as well, but then fails to read its own table, taking
        # those lines for its B, F and N lines.
        gmt("made_lettered_categories.cpt", "makecpt", "-Cjet", "-T0/10/5", "-Fr+kG")
        # Every colour name that the colour table reader knows, as GMT writes a table of those
        # colours: by name, each colour's first name in GMT's own list.
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kyrr", "kyr-parsers", "src",
                              "xml_colormap", "colour_names.hpp")
        with open(header) as f:
            names = re.findall(r'\{"([a-z0-9]+)", \d+, \d+, \d+\}', f.read())
        gmt("made_named_colours.cpt", "makecpt", "-C" + ",".join(names), f"-T0/{len(names)}/1")
        # A user's table made from a list of colours, then resampled from that file.
        gmt("user.cpt", "makecpt", "-Cred,white,blue", "-T0/30/10", "-Z", into=scratch)
        gmt("made_resampled_user.cpt", "makecpt", "-Cuser.cpt", "-T0/100/10")
        # grd2cpt from a small grid: histogram-equalised boundaries, and linear levels.
        run = subprocess.run(["gmt", "grdmath", "-R0/4/0/3", "-I1", "X", "Y", "MUL", "=", "grid.nc",
                              "--GMT_HISTORY=false"], cwd=scratch, capture_output=True, text=True)
        if run.returncode != 0 or "[ERROR]" in run.stderr:
            raise RuntimeError(f"gmt grdmath failed: {run.stderr}")
        gmt("made_grd2cpt.cpt", "grd2cpt", "grid.nc", "-Cgeo")
        gmt("made_grd2cpt_levels.cpt", "grd2cpt", "grid.nc", "-Cbathy", "-Z", "-E5")


def main():
    if len(sys.argv) != 2:
        print("usage: make_files.py DIR", file=sys.stderr)
        sys.exit(2)
    root = sys.argv[1]
    folders = {k: os.path.join(root, k) for k in ("segy", "mesh", "vtk_made", "shp", "gpkg", "netcdf", "cpt")}
    for f in folders.values():
        os.makedirs(f, exist_ok=True)
    segy(folders["segy"])
    mesh(folders["mesh"])
    vtk_made(folders["vtk_made"])
    ogr_files(folders["shp"], folders["gpkg"])
    netcdf(folders["netcdf"])
    cpt(folders["cpt"])


main()
