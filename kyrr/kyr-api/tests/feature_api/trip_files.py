#!/usr/bin/python3
# The files of the server round trips, made and read back by each format's own public library:
# netCDF4-python, segyio, VTK (python3-vtk9, with meshio for OBJ coordinates), GDAL/OGR
# (python3-gdal) and ezdxf.
#
#   trip_files.py make DIR      writes grid.nc, depths.nc, cube.sgy, mesh.vtk, sgrid.vtk,
#                               points.shp and lines.gpkg into DIR
#   trip_files.py read KIND FILE
#                               prints what the library reads from FILE as sorted lines, one per
#                               value-carrying place, each keyed by its world position:
#     grid    "cell X Y Z ; name=T:value ; ..."  a cell's centre and each variable's value
#     mesh    "point X Y Z ; name=T:value ; ..." and "triangle (X Y Z) (X Y Z) (X Y Z) ; name=T:value",
#             each triangle started at its smallest corner, its winding kept
#     points  "point X Y Z ; name=T:value ; ..."
#     segy    "trace X Y ; il=N ; xl=N ; t=T,T,... ; v=V,V,..." per trace and "sorting ..."
#     columns "column X Y ; name=V,V,..."    a grid's or SEG-Y volume's values per vertical column,
#             from the top down
#     lines   "line (X Y Z) (X Y Z) ..."      each line's vertices in their order, and
#             "feature ; name=T:value ; ..."  a feature's own fields
#     points and lines also "srs AUTHORITY:CODE" where the file names its SRS
# T is the value's type as the library gives it: i (integer), f (floating point), s (text) or
# "missing" for a missing value. Coordinates are printed to the millimetre, floating-point values
# with 9 significant digits (what survives a float32 unchanged), integers and texts exactly.
# Exits 0 when the file reads, 1 when the library refuses it, 2 on a wrong call or a missing module.
import math
import os
import sys


def coord(v):
    return f"{float(v):.3f}"


def where(x, y, z):
    return f"{coord(x)} {coord(y)} {coord(z)}"


def number(v):
    if v is None:
        return "missing"
    if isinstance(v, str):
        return "s:" + v
    if isinstance(v, bool):
        return "i:" + str(int(v))
    if isinstance(v, int):
        return "i:" + str(v)
    f = float(v)
    if math.isnan(f):
        return "missing"
    if f == int(f) and abs(f) < 1e15 and type(v).__name__.startswith(("int", "uint")):
        return "i:" + str(int(f))
    return "f:" + f"{f:.9g}"


def typed(v):
    """A numpy or python scalar: integers stay integers."""
    try:
        import numpy
        if isinstance(v, numpy.integer):
            return "i:" + str(int(v))
        if isinstance(v, numpy.floating):
            return number(float(v))
        if numpy.ma.is_masked(v):
            return "missing"
    except ImportError:
        pass
    return number(v)


# ---- making the files ------------------------------------------------------------------------

# Large UTM coordinates (zone 32N): northings where a float32 is off by up to half a metre.
EAST, NORTH = 512345.125, 7123456.375


def axes(nc, xs, ys, zs, positive, order):
    # The dimensions in the given order and the three coordinate variables in metres, z pointing
    # `positive`.
    for name, n in order:
        nc.createDimension(name, n)
    for name, values in (("x", xs), ("y", ys), ("z", zs)):
        v = nc.createVariable(name, "f8", (name,))
        v.units = "m"
        v.axis = name.upper()
        if name == "z":
            v.positive = positive
        v[:] = values


def make_grid(path):
    import netCDF4
    import numpy
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.title = "Becken Süd"
        # A descending northing: the first row is the northernmost.
        axes(nc, EAST + 25.0 * numpy.arange(4), NORTH - 50.0 * numpy.arange(3), [-1200.0, -1190.0], "up",
             order=(("z", 2), ("y", 3), ("x", 4)))
        # float32 porosity with a no-data value and one missing cell; int32 facies; every value
        # distinct, so a mirrored, transposed or shifted grid shows.
        por = nc.createVariable("porosity", "f4", ("z", "y", "x"), fill_value=numpy.float32(-999.0))
        fac = nc.createVariable("facies", "i4", ("z", "y", "x"))
        p = numpy.zeros((2, 3, 4), dtype="f4")
        f = numpy.zeros((2, 3, 4), dtype="i4")
        for k in range(2):
            for j in range(3):
                for i in range(4):
                    p[k, j, i] = numpy.float32(0.1 + 0.01 * i + 0.001 * j + 0.0001 * k + 1e-7)
                    f[k, j, i] = 100 * k + 10 * j + i
        p = numpy.ma.masked_array(p, mask=numpy.zeros_like(p, dtype=bool))
        p.mask[1, 2, 3] = True
        por[:] = p
        fac[:] = f


def make_depth_grid(path):
    # The other common layout: dimensions (x, y, z), z a depth growing downwards, a float64 with
    # NaN cells and a short with a missing value.
    import netCDF4
    import numpy
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.title = "Tiefen"
        # A descending easting too.
        axes(nc, EAST - 10.0 * numpy.arange(3), NORTH + 20.0 * numpy.arange(2), 500.0 + 2.5 * numpy.arange(4),
             "down", order=(("x", 3), ("y", 2), ("z", 4)))
        d = nc.createVariable("density", "f8", ("x", "y", "z"))
        c = nc.createVariable("code", "i2", ("x", "y", "z"))
        c.missing_value = numpy.int16(-1)
        dv = numpy.zeros((3, 2, 4))
        cv = numpy.zeros((3, 2, 4), dtype="i2")
        for i in range(3):
            for j in range(2):
                for k in range(4):
                    dv[i, j, k] = 2.0 + i + 0.1 * j + 0.01 * k + 1e-12
                    cv[i, j, k] = 100 * i + 10 * j + k
        dv[0, 1, 2] = numpy.nan
        cv[2, 0, 3] = -1
        d[:] = dv
        c[:] = cv


def make_cube(path):
    # Three inlines (20..22) by four crosslines (100..103) of 6 samples of 4 ms in IEEE floats,
    # inline-sorted; ensemble coordinates in centimetres (scalar -100) at UTM northings, the
    # crosslines 25 m apart eastwards and the inlines 12.5 m apart southwards. Every sample of
    # every trace is distinct.
    import numpy
    import segyio
    spec = segyio.spec()
    spec.samples = [0, 4, 8, 12, 16, 20]
    spec.format = 5
    spec.ilines = [20, 21, 22]
    spec.xlines = [100, 101, 102, 103]
    spec.sorting = 2
    with segyio.create(path, spec) as f:
        tr = 0
        for il in spec.ilines:
            for xl in spec.xlines:
                x = round(EAST * 100) + (xl - 100) * 2500
                y = round(NORTH * 100) - (il - 20) * 1250
                f.header[tr] = {segyio.su.iline: il, segyio.su.xline: xl, segyio.su.cdpx: x, segyio.su.cdpy: y,
                                segyio.su.scalco: -100, segyio.su.ns: 6, segyio.su.dt: 4000}
                f.trace[tr] = numpy.float32(il) + numpy.float32(xl) / 1000 + numpy.arange(6, dtype=numpy.float32) / 8
                tr += 1


def make_mesh(path):
    import vtk
    pts = vtk.vtkPoints()
    pts.SetDataTypeToDouble()
    corners = [(0, 0, -100.25), (10, 0, -101.5), (0, 20, -102.75), (10, 20, -99.125)]
    for dx, dy, z in corners:
        pts.InsertNextPoint(EAST + dx, NORTH + dy, z)
    tris = vtk.vtkCellArray()
    for t in ((0, 1, 2), (1, 3, 2)):
        tris.InsertNextCell(3, t)
    poly = vtk.vtkPolyData()
    poly.SetPoints(pts)
    poly.SetPolys(tris)
    rank = vtk.vtkLongLongArray()
    rank.SetName("rank")
    for v in (9007199254740993, -5, 7, 123456789012):
        rank.InsertNextValue(v)
    grade = vtk.vtkDoubleArray()
    grade.SetName("grade")
    for v in (0.123456789012345, 1.5e-9, -2.25, 1234567.890123):
        grade.InsertNextValue(v)
    temp = vtk.vtkFloatArray()
    temp.SetName("Temperatur_ü")
    for v in (12.5, float("nan"), 14.75, -3.125):
        temp.InsertNextValue(v)
    for a in (rank, grade, temp):
        poly.GetPointData().AddArray(a)
    # One value per triangle as well.
    zone = vtk.vtkDoubleArray()
    zone.SetName("zone")
    for v in (-7.5, 3.0e10):
        zone.InsertNextValue(v)
    poly.GetCellData().AddArray(zone)
    w = vtk.vtkPolyDataWriter()
    w.SetFileName(path)
    w.SetInputData(poly)
    w.SetFileTypeToBinary()
    if not w.Write():
        raise SystemExit(1)


def make_sgrid(path):
    # A structured grid of 3 x 3 x 2 nodes in doubles (every node on its boundary), its columns
    # leaning eastwards with depth and each cell with its own "zone" value.
    import vtk
    pts = vtk.vtkPoints()
    pts.SetDataTypeToDouble()
    for k in range(2):
        for j in range(3):
            for i in range(3):
                pts.InsertNextPoint(EAST + 12.5 * i + 2.25 * k, NORTH + 7.5 * j, -1234.5 - 15.0 * k)
    grid = vtk.vtkStructuredGrid()
    grid.SetDimensions(3, 3, 2)
    grid.SetPoints(pts)
    zone = vtk.vtkDoubleArray()
    zone.SetName("zone")
    for c in range(grid.GetNumberOfCells()):
        zone.InsertNextValue(0.5 + c)
    grid.GetCellData().AddArray(zone)
    w = vtk.vtkStructuredGridWriter()
    w.SetFileName(path)
    w.SetInputData(grid)
    w.SetFileTypeToBinary()
    if not w.Write():
        raise SystemExit(1)


def make_points(path):
    from osgeo import ogr, osr
    ogr.UseExceptions()
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    drv = ogr.GetDriverByName("ESRI Shapefile")
    ds = drv.CreateDataSource(path)
    layer = ds.CreateLayer("points", srs, ogr.wkbPoint25D, options=["ENCODING=UTF-8"])
    layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("count", ogr.OFTInteger64))
    g = ogr.FieldDefn("Gehalt_ü", ogr.OFTReal)
    g.SetWidth(24)
    g.SetPrecision(15)
    layer.CreateField(g)
    rows = [
        (0.0, 0.0, -10.5, "Bohrung Süd", 9007199254740993, 0.123456789012345),
        (3.5, -7.25, -11.0, "Ølfelt Å", -42, 1234567.890125),
        (-1.75, 12.0, 0.0, "井 北", 0, -0.000123456789),
        # No values: a missing text, integer and float.
        (8.0, 8.0, -12.5, None, None, None),
    ]
    for dx, dy, z, name, count, grade in rows:
        f = ogr.Feature(layer.GetLayerDefn())
        for field, value in (("name", name), ("count", count), ("Gehalt_ü", grade)):
            if value is None:
                f.SetFieldNull(field)
            else:
                f.SetField(field, value)
        p = ogr.Geometry(ogr.wkbPoint25D)
        p.AddPoint(EAST + dx, NORTH + dy, z)
        f.SetGeometry(p)
        layer.CreateFeature(f)
    ds = None


def make_lines(path):
    from osgeo import ogr, osr
    ogr.UseExceptions()
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    layer = ds.CreateLayer("faults", srs, ogr.wkbMultiLineString25D)
    layer.CreateField(ogr.FieldDefn("label", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("throw", ogr.OFTReal))
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("label", "Störung Nord")
    f.SetField("throw", 12.345678901234)
    ml = ogr.Geometry(ogr.wkbMultiLineString25D)
    for line in ([(0, 0, 1.5), (10.25, 5.5, 2.5), (20.5, 0.125, 3.5)], [(0, 30, -1), (0, 40, -2)],
                 [(-5, -5, 0), (-6, -6, 0.5), (-7, -5, 1), (-5, -5, 0)]):
        ls = ogr.Geometry(ogr.wkbLineString25D)
        for dx, dy, z in line:
            ls.AddPoint(EAST + dx, NORTH + dy, z)
        ml.AddGeometry(ls)
    f.SetGeometry(ml)
    layer.CreateFeature(f)
    ds = None


# ---- reading files back ----------------------------------------------------------------------

def netcdf_grid_places(nc):
    """Each index of the dataset's 3-D variables with its world place (X, Y, Z; a depth negated),
    by the 1-D coordinate variables its dimensions name: (variable, index, place)."""
    import numpy
    axes = {}
    for name, var in nc.variables.items():
        if var.ndim == 1 and var.dimensions == (name,):
            kind = getattr(var, "axis", name).upper()
            values = numpy.asarray(var[:], dtype="f8")
            if kind == "Z" and getattr(var, "positive", "up") == "down":
                values = -values
            axes[name] = (kind, values)
    for name, var in nc.variables.items():
        if name in axes or var.ndim != 3:
            continue
        kinds = [axes[d][0] for d in var.dimensions]
        for index in numpy.ndindex(*var.shape):
            pos = {kinds[a]: axes[var.dimensions[a]][1][index[a]] for a in range(3)}
            yield var, index, (pos["X"], pos["Y"], pos["Z"])


def read_netcdf_grid(path):
    import netCDF4
    lines = []
    with netCDF4.Dataset(path) as nc:
        data = {}
        for var, index, place in netcdf_grid_places(nc):
            if var.name not in data:
                data[var.name] = var[:]
            lines.append((where(*place), f"{var.name}={typed(data[var.name][index])}"))
    return cells(lines)


def cells(pairs, label="cell"):
    by_place = {}
    for place, value in pairs:
        by_place.setdefault(place, []).append(value)
    return [f"{label} {p} ; " + " ; ".join(sorted(v)) for p, v in sorted(by_place.items())]


def vtk_array_value(a, i):
    import vtk
    if a.IsA("vtkStringArray"):
        return "s:" + a.GetValue(i)
    v = a.GetTuple1(i) if a.GetNumberOfComponents() == 1 else a.GetTuple(i)
    if a.GetDataType() in (vtk.VTK_FLOAT, vtk.VTK_DOUBLE):
        return number(float(v))
    return "i:" + str(int(a.GetVariantValue(i).ToLongLong()))


def vtk_data(path):
    import vtk
    vtk.vtkObject.GlobalWarningDisplayOff()
    if path.endswith(".vtk"):
        r = vtk.vtkDataSetReader()
        r.ReadAllScalarsOn()
        r.ReadAllVectorsOn()
        r.ReadAllFieldsOn()
    elif path.endswith(".stl"):
        r = vtk.vtkSTLReader()
    else:
        raise SystemExit(f"no VTK reader for {path}")
    r.SetFileName(path)
    r.Update()
    out = r.GetOutput()
    if out is None or out.GetNumberOfPoints() == 0:
        print(f"VTK read nothing from {path}")
        raise SystemExit(1)
    return out


def read_vtk_grid(path):
    # An element that the ghost array hides (VTK's HIDDENCELL and HIDDENPOINT bits) holds no
    # value, as VTK's filters and ParaView take it.
    out = vtk_data(path)
    pairs = []
    for data, centre in ((out.GetCellData(), True), (out.GetPointData(), False)):
        ghosts = data.GetArray("vtkGhostType")
        hidden = 32 if centre else 2
        for a in range(data.GetNumberOfArrays()):
            arr = data.GetAbstractArray(a)
            if arr.GetName() == "vtkGhostType":
                continue
            for i in range(arr.GetNumberOfTuples()):
                if centre:
                    b = out.GetCell(i).GetBounds()
                    place = where((b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2)
                else:
                    place = where(*out.GetPoint(i))
                value = vtk_array_value(arr, i)
                if ghosts is not None and int(ghosts.GetValue(i)) & hidden:
                    value = "missing"
                pairs.append((place, f"{arr.GetName()}={value}"))
    return cells(pairs)


def triangle_line(corners):
    # Started at the smallest corner, the winding kept.
    k = min(range(3), key=lambda i: corners[i])
    ordered = corners[k:] + corners[:k]
    return "triangle " + " ".join(f"({c})" for c in ordered)


def read_obj_mesh(path):
    # VTK's OBJ reader for the faces (it takes relative indices, which meshio's does not) and
    # meshio's for the vertex coordinates (VTK's keeps them as 32-bit floats, which UTM northings
    # do not survive): both give the vertices in the file's order.
    import meshio
    import vtk
    vtk.vtkObject.GlobalWarningDisplayOff()
    coords = meshio.read(path, file_format="obj").points
    r = vtk.vtkOBJReader()
    r.SetFileName(path)
    r.Update()
    out = r.GetOutput()
    if out is None or out.GetNumberOfPoints() != len(coords):
        print(f"the OBJ readers disagree on the vertices of {path}")
        raise SystemExit(1)
    lines = sorted({f"point {where(*p[:3])}" for p in coords})
    tris = []
    for c in range(out.GetNumberOfCells()):
        cell = out.GetCell(c)
        ids = [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]
        for k in range(1, len(ids) - 1):
            tris.append(triangle_line([where(*coords[ids[m]][:3]) for m in (0, k, k + 1)]))
    return lines + sorted(tris)


def read_vtk_mesh(path):
    out = vtk_data(path)
    pairs = []
    data = out.GetPointData()
    for i in range(out.GetNumberOfPoints()):
        pairs.append((where(*out.GetPoint(i)), None))
    for a in range(data.GetNumberOfArrays()):
        arr = data.GetAbstractArray(a)
        if arr.GetName() in (None, "", "Normals", "TCoords") or arr.GetName().startswith("vtk"):
            continue
        for i in range(arr.GetNumberOfTuples()):
            pairs.append((where(*out.GetPoint(i)), f"{arr.GetName()}={vtk_array_value(arr, i)}"))
    by_place = {}
    for place, value in pairs:
        by_place.setdefault(place, [])
        if value is not None:
            by_place[place].append(value)
    lines = [f"point {p} ; " + " ; ".join(sorted(v)) if v else f"point {p}" for p, v in sorted(by_place.items())]
    tris = []
    cell_data = out.GetCellData()
    arrays = [cell_data.GetAbstractArray(a) for a in range(cell_data.GetNumberOfArrays())]
    # "colors" is the colour block the project's VTK writer adds to every mesh.
    arrays = [a for a in arrays if a.GetName() and not a.GetName().startswith("vtk") and a.GetName() != "colors"]
    for c in range(out.GetNumberOfCells()):
        cell = out.GetCell(c)
        ids = [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]
        values = sorted(f"{a.GetName()}={vtk_array_value(a, c)}" for a in arrays)
        for k in range(1, len(ids) - 1):  # a polygon as its fan
            tris.append(" ; ".join([triangle_line([where(*out.GetPoint(ids[m])) for m in (0, k, k + 1)])] + values))
    return lines + sorted(tris)


def ogr_open(path):
    from osgeo import ogr, gdal
    gdal.UseExceptions()
    ds = gdal.OpenEx(path, gdal.OF_VECTOR | gdal.OF_READONLY)
    if ds is None:
        raise SystemExit(1)
    return ds


def srs_lines(layer, path):
    # A GeoJSON file without a "crs" member names no SRS (OGR would assume WGS 84 for it).
    if path.endswith((".json", ".geojson")) and '"crs"' not in open(path, encoding="utf-8").read():
        return []
    srs = layer.GetSpatialRef()
    if srs is None:
        return []
    srs.AutoIdentifyEPSG()
    return [f"srs {srs.GetAuthorityName(None)}:{srs.GetAuthorityCode(None)}"]


def ogr_value(f, i):
    from osgeo import ogr
    if not f.IsFieldSetAndNotNull(i):
        return "missing"
    t = f.GetFieldDefnRef(i).GetType()
    if t in (ogr.OFTInteger, ogr.OFTInteger64):
        return "i:" + str(f.GetFieldAsInteger64(i))
    if t == ogr.OFTReal:
        return number(f.GetFieldAsDouble(i))
    return "s:" + f.GetFieldAsString(i)


def layers_and_field_names(ds):
    # Each layer of the data set with the names of its fields, in order.
    for layer in (ds.GetLayerByIndex(n) for n in range(ds.GetLayerCount())):
        defn = layer.GetLayerDefn()
        yield layer, [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())]


def read_ogr_points(path):
    ds = ogr_open(path)
    out = []
    for layer, names in layers_and_field_names(ds):
        for f in layer:
            g = f.GetGeometryRef()
            for k in range(max(g.GetGeometryCount(), 1)):
                p = g.GetGeometryRef(k) if g.GetGeometryCount() else g
                values = [f"{n}={ogr_value(f, i)}" for i, n in enumerate(names)
                          if n.lower() not in ("x", "y", "z", "fid")]
                out.append(f"point {where(p.GetX(), p.GetY(), p.GetZ())} ; " + " ; ".join(sorted(values)))
        out += srs_lines(layer, path)
    return sorted(out)


def read_csv_points(path):
    # OGR's CSV driver with the coordinates taken from the x, y and z columns and every other
    # column's type guessed from its values, as a person opening it in a GIS would; an empty
    # field is a missing value (CSV has no other way to write one).
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.OpenEx(path, gdal.OF_VECTOR, open_options=[
        "X_POSSIBLE_NAMES=x,X", "Y_POSSIBLE_NAMES=y,Y", "Z_POSSIBLE_NAMES=z,Z", "AUTODETECT_TYPE=YES",
        "AUTODETECT_SIZE_LIMIT=0", "KEEP_GEOM_COLUMNS=NO", "EMPTY_STRING_AS_NULL=YES"])
    out = []
    for layer, names in layers_and_field_names(ds):
        for f in layer:
            g = f.GetGeometryRef()
            values = [f"{n}={ogr_value(f, i)}" for i, n in enumerate(names)]
            out.append(f"point {where(g.GetX(), g.GetY(), g.GetZ())} ; " + " ; ".join(sorted(values)))
    return sorted(out)


def read_ogr_lines(path):
    ds = ogr_open(path)
    out = []
    for layer, names in layers_and_field_names(ds):
        for f in layer:
            values = [f"{n}={ogr_value(f, i)}" for i, n in enumerate(names) if n.lower() != "fid"]
            if values:
                out.append("feature ; " + " ; ".join(sorted(values)))
            g = f.GetGeometryRef()
            parts = [g.GetGeometryRef(k) for k in range(g.GetGeometryCount())] if g.GetGeometryCount() else [g]
            for ls in parts:
                out.append("line " + " ".join(f"({where(*ls.GetPoint(i))})" for i in range(ls.GetPointCount())))
        out += srs_lines(layer, path)
    return sorted(out)


def read_dxf_lines(path):
    import ezdxf
    doc = ezdxf.readfile(path)
    out = []
    for e in doc.modelspace():
        kind = e.dxftype()
        if kind == "POLYLINE":
            vs = [v.dxf.location for v in e.vertices]
        elif kind == "LWPOLYLINE":
            vs = [(x, y, e.dxf.elevation) for x, y, *_ in e.get_points()]
        elif kind == "LINE":
            vs = [e.dxf.start, e.dxf.end]
        else:
            continue
        out.append("line " + " ".join(f"({where(v[0], v[1], v[2])})" for v in vs))
    return sorted(out)


def read_segy(path):
    # segyio's own geometry inference (inline and crossline at their standard bytes): one line
    # per trace at its ensemble position, with its line numbers, its sample times and values.
    import segyio
    out = []
    with segyio.open(path, ignore_geometry=False) as f:
        times = ",".join(f"{t:g}" for t in f.samples)
        sorting = {segyio.TraceSortingFormat.INLINE_SORTING: "inline",
                   segyio.TraceSortingFormat.CROSSLINE_SORTING: "crossline"}.get(f.sorting, "unknown")
        out.append(f"sorting {sorting}")
        for tr in range(f.tracecount):
            h = f.header[tr]
            scalar = h[segyio.su.scalco]
            factor = 1.0 if scalar == 0 else (1.0 / -scalar if scalar < 0 else float(scalar))
            x, y = h[segyio.su.cdpx] * factor, h[segyio.su.cdpy] * factor
            values = ",".join(f"{v:.9g}" for v in f.trace[tr])
            out.append(f"trace {coord(x)} {coord(y)} ; il={h[segyio.su.iline]} ; xl={h[segyio.su.xline]} ; "
                       f"t={times} ; v={values}")
    return sorted(out)


def columns_of(cell_lines):
    # Grid cells as vertical columns: per (X, Y) and property, the values from the top down.
    by_column = {}
    for line in cell_lines:
        head, *values = line.split(" ; ")
        _, x, y, z = head.split(" ")
        for v in values:
            name, value = v.split("=", 1)
            by_column.setdefault((x, y, name), []).append((float(z), value.split(":", 1)[-1]))
    out = {}
    for (x, y, name), vs in by_column.items():
        out.setdefault((x, y), []).append(f"{name}=" + ",".join(v for _, v in sorted(vs, reverse=True)))
    return [f"column {x} {y} ; " + " ; ".join(sorted(v)) for (x, y), v in sorted(out.items())]


def read_segy_columns(path):
    # Each trace as a column of "trace_data" (the property a volume's samples are uploaded as),
    # its first sample on top.
    import segyio
    out = []
    with segyio.open(path, ignore_geometry=True) as f:
        for tr in range(f.tracecount):
            h = f.header[tr]
            scalar = h[segyio.su.scalco]
            factor = 1.0 if scalar == 0 else (1.0 / -scalar if scalar < 0 else float(scalar))
            values = ",".join(f"{v:.9g}" for v in f.trace[tr])
            out.append(f"column {coord(h[segyio.su.cdpx] * factor)} {coord(h[segyio.su.cdpy] * factor)} ; "
                       f"trace_data={values}")
    return sorted(out)


READERS = {
    ("grid", ".nc"): read_netcdf_grid,
    ("segy", ".sgy"): read_segy,
    ("columns", ".sgy"): read_segy_columns,
    ("columns", ".vtk"): lambda path: columns_of(read_vtk_grid(path)),
    ("columns", ".nc"): lambda path: columns_of(read_netcdf_grid(path)),
    ("segy", ".segy"): read_segy,
    ("grid", ".vtk"): read_vtk_grid,
    ("mesh", ".vtk"): read_vtk_mesh,
    ("mesh", ".obj"): read_obj_mesh,
    ("mesh", ".stl"): read_vtk_mesh,
    ("points", ".shp"): read_ogr_points,
    ("points", ".gpkg"): read_ogr_points,
    ("points", ".csv"): read_csv_points,
    ("lines", ".gpkg"): read_ogr_lines,
    ("lines", ".shp"): read_ogr_lines,
    ("lines", ".geojson"): read_ogr_lines,
    ("lines", ".json"): read_ogr_lines,
    ("lines", ".dxf"): read_dxf_lines,
}


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        d = argv[2]
        make_grid(os.path.join(d, "grid.nc"))
        make_depth_grid(os.path.join(d, "depths.nc"))
        make_cube(os.path.join(d, "cube.sgy"))
        make_mesh(os.path.join(d, "mesh.vtk"))
        make_sgrid(os.path.join(d, "sgrid.vtk"))
        make_points(os.path.join(d, "points.shp"))
        make_lines(os.path.join(d, "lines.gpkg"))
        return 0
    if len(argv) == 4 and argv[1] == "read":
        reader = READERS.get((argv[2], os.path.splitext(argv[3])[1].lower()))
        if reader is None:
            print(f"no reader for {argv[2]} {argv[3]}")
            return 2
        for line in reader(argv[3]):
            print(line)
        return 0
    print(__doc__ if __doc__ else "usage: trip_files.py make DIR | read KIND FILE")
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ImportError as e:
        print(f"missing module: {e}")
        sys.exit(2)
