# Files holding property values with no-data, fill values near a type's limit, values that a 32-bit
# float cannot hold and names beyond ASCII, made by each format's own public tool (netCDF4-python,
# segyio, GDAL's python bindings, python3-vtk, h5py for geoh5) or, for GOCAD and Isatis, which have
# none, written as their headers declare; and the values of a file as that tool reads them
# (GeoJSON and KML by GDAL), for the value round-trip tests (value_round_trips_test.cpp). A name's
# or a text's backslashes, tabs and line feeds are printed as \\, \t and \n.
#
#   value_round_trips.py make DIR     writes the fixtures into DIR
#   value_round_trips.py dump FILE    prints one line per value of FILE:
#                                       "x y z<TAB>name<TAB>kind<TAB>value"
#                                     x y z the place the tool gives the value (three decimals);
#                                     kind "i" (an integer type), "f32" or "f64" (a float type),
#                                     "f" (a float of a width the format leaves open), "s" (text) or
#                                     "-" where the format keeps no type; value "nodata" where the
#                                     tool reads the format's own no-data, "nan" for a NaN, else
#                                     the number as the shortest text that reads back the same
#                                     64-bit float (integers in full)
#
# Formats that hold no no-data of their own write a sentinel that their writer declares (legacy VTK
# -99999.99 for floats and -99999 for integers, GOCAD's PROP_NO_DATA_VALUE, Isatis's ffff): the
# dump reads that as "nodata", as the file declares it. A legacy VTK element that vtkGhostType
# hides is "nodata" too; a NaN, VTK's own no value in BINARY floats, is "nan".
import math
import os
import re
import sys

import numpy as np

# 3 x 4 x 2 cells; the flat index n = i + 3 (j + 4 k).
NX, NY, NZ = 3, 4, 2
CELLS = NX * NY * NZ

FLOAT_NAME = "Tonschiefer_ä"
DOUBLE_NAME = "Dichte roh"
SHORT_NAME = "zahl"
INT_NAME = "kennung"


def float_values(with_nan=True):
    # Float32 values with a NaN and an explicit fill value (-9999).
    v = [np.float32(1000.1 + 0.7 * n) for n in range(CELLS)]
    v[1] = np.float32("nan") if with_nan else np.float32(-0.0)
    v[4] = None
    return v


def double_values():
    # Values no 32-bit float holds exactly; the fill value -1e30 at one cell.
    v = [1234567.1234567891 + 0.001 * n for n in range(CELLS)]
    v[2] = 0.1
    v[6] = None
    return v


def short_values():
    # A short whose fill is -32767, beside the values at both ends of the type.
    v = [100 * n - 1000 for n in range(CELLS)]
    v[0] = -32768
    v[5] = 32767
    v[8] = -32766
    v[3] = None
    return v


def int_values():
    # An int whose fill is 2^31 - 1, beside values at the ends of the type and 2^24 + 1.
    v = [7 * n for n in range(CELLS)]
    v[0] = 2147483646
    v[1] = -2147483648
    v[2] = 16777217
    v[9] = None
    return v


FILLS = {FLOAT_NAME: -9999.0, DOUBLE_NAME: -1e30, SHORT_NAME: -32767, INT_NAME: 2147483647}


def props(with_int, with_nan):
    out = [(FLOAT_NAME, "f4", float_values(with_nan)), (DOUBLE_NAME, "f8", double_values()),
           (SHORT_NAME, "i2", short_values())]
    if with_int:
        out.append((INT_NAME, "i4", int_values()))
    return out


def number_text(v, integer):
    if v is None or (isinstance(v, (np.ma.core.MaskedConstant,))):
        return "nodata"
    if integer:
        return str(int(v))
    v = float(v)
    if math.isnan(v):
        return "nan"
    return repr(v)


def escaped(text):
    # A backslash, tab or line feed of a name or a text as \\, \t and \n: the line keeps its columns.
    return str(text).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def line(x, y, z, name, kind, value):
    print(f"{x:.3f} {y:.3f} {z:.3f}\t{escaped(name)}\t{kind}\t{escaped(value)}")


# ---- netCDF (netCDF4-python) ----------------------------------------------------------------------

def make_netcdf(path, with_int, with_nan=True):
    import netCDF4
    with netCDF4.Dataset(path, "w") as d:
        for name, n, step, origin in (("x", NX, 10.0, 500.0), ("y", NY, 20.0, 7000.0), ("z", NZ, 5.0, -10.0)):
            d.createDimension(name, n)
            var = d.createVariable(name, "f8", (name,))
            var[:] = origin + step * np.arange(n)
            var.axis = name.upper()
            var.units = "m"
        if with_int:
            make_packed(d)
            make_nan_filled(d)
        for name, dtype, values in props(with_int, with_nan):
            var = d.createVariable(name, dtype, ("z", "y", "x"), fill_value=np.array(FILLS[name], dtype=dtype))
            var.units = "g/cm3" if dtype.startswith("f") else "1"
            data = np.ma.masked_all((NZ, NY, NX), dtype=dtype)
            for n, v in enumerate(values):
                if v is not None:
                    data[n // (NX * NY), n // NX % NY, n % NX] = v
            var[:] = data


def make_packed(d):
    # A short packed by scale_factor and add_offset (CF): the unpacked values are 0.01 s + 100,
    # the fill value -32767 no value.
    var = d.createVariable("gepackt", "i2", ("z", "y", "x"), fill_value=np.int16(-32767))
    var.scale_factor = 0.01
    var.add_offset = 100.0
    var.set_auto_maskandscale(False)
    raw = np.array([(-32767 if n == 10 else 37 * n - 400) for n in range(CELLS)], dtype=np.int16)
    raw[11] = 32767
    var[:] = raw.reshape(NZ, NY, NX)


def make_nan_filled(d):
    # A float whose fill value is NaN: every NaN is no value.
    var = d.createVariable("Lücke", "f4", ("z", "y", "x"), fill_value=np.float32("nan"))
    var.set_auto_maskandscale(False)
    raw = np.array([np.nan if n % 5 == 2 else 0.3 * n for n in range(CELLS)], dtype=np.float32)
    var[:] = raw.reshape(NZ, NY, NX)


def dump_netcdf(path):
    import netCDF4
    with netCDF4.Dataset(path) as d:
        for var in d.variables.values():
            if var.ndim != 3:
                continue
            data = var[:]
            mask = np.ma.getmaskarray(data)
            # The kind of the values as the tool gives them: a packed variable's are floats.
            integer = data.dtype.kind in "iu"
            coords = [np.array(d.variables[n][:], dtype=float) * (-1 if getattr(d.variables[n], "positive", "up") == "down" else 1)
                      for n in var.dimensions]
            for at in np.ndindex(*data.shape):
                pos = {n: c[i] for n, c, i in zip(var.dimensions, coords, at)}
                value = "nodata" if mask[at] else number_text(np.ma.getdata(data)[at], integer)
                line(pos["x"], pos["y"], pos.get("z", pos.get("t", 0.0)), var.name, "i" if integer else f"f{8 * data.dtype.itemsize}", value)


# ---- legacy VTK (python3-vtk9) --------------------------------------------------------------------

def dump_vtk(path):
    import vtk
    from vtk.util import numpy_support
    r = vtk.vtkDataSetReader()
    r.SetFileName(path)
    r.ReadAllScalarsOn()
    r.ReadAllFieldsOn()
    r.Update()
    data = r.GetOutput()
    for attributes, cells in ((data.GetCellData(), True), (data.GetPointData(), False)):
        if attributes.GetNumberOfArrays() == 0:
            continue
        # An element the ghost array hides (HIDDENCELL, HIDDENPOINT) holds no value to VTK.
        ghosts = attributes.GetArray("vtkGhostType")
        hidden_bit = 32 if cells else 2
        if cells:
            centres = vtk.vtkCellCenters()
            centres.SetInputData(data)
            centres.Update()
            at = centres.GetOutput()
        else:
            at = data
        for a in range(attributes.GetNumberOfArrays()):
            arr = attributes.GetArray(a)
            if arr.GetName() == "vtkGhostType":
                continue
            integer = arr.GetDataType() not in (vtk.VTK_FLOAT, vtk.VTK_DOUBLE)
            no_data = -99999 if integer else (float(np.float32(-99999.99)) if arr.GetDataType() == vtk.VTK_FLOAT else -99999.99)
            vals = numpy_support.vtk_to_numpy(arr)
            for i in range(len(vals)):
                x, y, z = at.GetPoint(i)
                v = vals[i].item()
                value = "nodata" if v == no_data else number_text(v, integer)
                if ghosts is not None and int(ghosts.GetValue(i)) & hidden_bit:
                    value = "nodata"
                line(x, y, z, arr.GetName(), "i" if integer else ("f32" if arr.GetDataType() == vtk.VTK_FLOAT else "f64"), value)


# ---- GOCAD Voxet (no public tool: read as its header declares) -------------------------------------

def gocad_words(text):
    # A GOCAD line's words: blanks separate them, double quotes hold a word with blanks.
    return [a if a else b for a, b in re.findall(r'"([^"]*)"|(\S+)', text)]


def dump_voxet(path):
    head, props_ = {}, {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            w = gocad_words(raw)
            if not w:
                continue
            if w[0] in ("AXIS_O", "AXIS_U", "AXIS_V", "AXIS_W", "AXIS_N", "AXIS_MIN", "AXIS_MAX"):
                head[w[0]] = [float(p) for p in w[1:4]]
            elif w[0] == "PROPERTY":
                props_[w[1]] = {"name": w[2]}
            elif w[0].startswith("PROP_") and len(w) >= 3 and w[1] in props_:
                props_[w[1]][w[0]] = " ".join(w[2:])
    n = [int(v) for v in head["AXIS_N"]]
    lo, hi = head.get("AXIS_MIN", [0, 0, 0]), head.get("AXIS_MAX", [1, 1, 1])
    o, u, v, w = (np.array(head[k]) for k in ("AXIS_O", "AXIS_U", "AXIS_V", "AXIS_W"))
    for p in props_.values():
        size = int(p.get("PROP_ESIZE", "4"))
        integer = p.get("PROP_STORAGE_TYPE", "Float") != "Float" or size == 2
        dtype = {2: ">i2", 1: ">i1", 4: ">i4" if integer else ">f4", 8: ">f8"}[size]
        raw = np.fromfile(os.path.join(os.path.dirname(path), p["PROP_FILE"]), dtype=dtype)
        # The no-data value as the property's type holds it.
        no_data = np.array(float(p["PROP_NO_DATA_VALUE"])).astype(dtype).item() if "PROP_NO_DATA_VALUE" in p else None
        t = 0
        for k in range(n[2]):
            for j in range(n[1]):
                for i in range(n[0]):
                    f = [lo[a] + (hi[a] - lo[a]) * q / n[a] for a, q in enumerate((i, j, k))]
                    q = o + f[0] * u + f[1] * v + f[2] * w
                    x = raw[t].item()
                    value = "nodata" if no_data is not None and x == no_data else number_text(x, integer)
                    line(q[0], q[1], q[2], p["name"], "i" if integer else f"f{8 * size}", value)
                    t += 1


# ---- Isatis (no public tool: read as its header declares) -----------------------------------------

def dump_isatis(path):
    head, fields, rows = {}, [], []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            if raw.startswith("#"):
                for key, val in re.findall(r"(\w+)=([-+0-9.eE]+)", raw):
                    head[key] = val
                m = re.search(r'name="((?:[^"]|"")*)"', raw)
                if m:
                    fields.append({"name": m.group(1).replace('""', '"')})
                m = re.search(r'ffff="([^"]*)"', raw)
                if m:
                    fields[-1]["ffff"] = m.group(1)
            else:
                rows.append(raw.rstrip("\n"))
    o = [float(head[k]) for k in ("x0", "y0", "z0")]
    d = [float(head[k]) for k in ("dx", "dy", "dz")]
    n = [int(head[k]) for k in ("nx", "ny", "nz")]
    t = 0
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                cells = rows[1 + t].split(",")
                for fld, text in zip(fields, cells):
                    value = "nodata" if text == fld.get("ffff") else number_text(float(text), False)
                    line(o[0] + i * d[0], o[1] + j * d[1], o[2] + k * d[2], fld["name"], "-", value)
                t += 1


# ---- CSV: one row per value, x, y and z its place, an empty cell no value -------------------------

def csv_value(text):
    # An integer in full, another number as its shortest text, any other cell (a text
    # property's) as it stands.
    if re.fullmatch(r"-?[0-9]+", text):
        return str(int(text))
    try:
        return number_text(float(text), False)
    except ValueError:
        return text


def dump_csv(path):
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    names = rows[0]
    at = [names.index(c) for c in ("x", "y", "z")]
    for r in rows[1:]:
        x, y, z = (float(r[i]) for i in at)
        for c, name in enumerate(names):
            if c in at:
                continue
            line(x, y, z, name, "-", "nodata" if r[c] == "" else csv_value(r[c]))


# ---- GDAL vector (shapefile, GeoPackage) ----------------------------------------------------------

POINTS = [(100.0, 200.0, 10.0), (110.0, 205.0, 11.5), (120.0, 190.0, -3.25), (130.0, 210.0, 0.0), (140.0, 215.0, 7.0)]


def point_fields():
    # One field per kind: a float with a NaN and a null, a double no 32-bit float holds, an integer
    # at both ends of 32 bits with a null, and a text beyond ASCII with quotes.
    return [
        (FLOAT_NAME, "real", [1000.25, float("nan"), None, -0.5, 3.0]),
        (DOUBLE_NAME, "real", [1234567.1234567891, 0.1, 2.5, None, -7.0]),
        (INT_NAME, "int", [2147483647, -2147483648, None, 16777217, 0]),
        (QUOTED_NAME, "real", [0.25, None, 1.0, 2.0, 1e-7]),
    ]


# A name holding double quotes (and no blank, which a GOCAD word could not hold beside them).
QUOTED_NAME = 'Ton"a"' 


def dump_ogr(path):
    from osgeo import ogr
    ogr.UseExceptions()
    ds = ogr.Open(path)
    for layer in ds:
        defn = layer.GetLayerDefn()
        for f in layer:
            g = f.GetGeometryRef()
            pts = [g.GetPoint(i) for i in range(g.GetPointCount())] if g.GetPointCount() else \
                  [g.GetGeometryRef(i).GetPoint(0) for i in range(g.GetGeometryCount())]
            for x, y, z in pts:
                for c in range(defn.GetFieldCount()):
                    fd = defn.GetFieldDefn(c)
                    t = fd.GetType()
                    kind = "i" if t in (ogr.OFTInteger, ogr.OFTInteger64) else ("f64" if t == ogr.OFTReal else "s")
                    if not f.IsFieldSetAndNotNull(c):
                        value = "nodata"
                    elif kind == "s":
                        value = f.GetFieldAsString(c)
                    else:
                        value = number_text(f.GetField(c), kind == "i")
                    line(x, y, z, fd.GetNameRef(), kind, value)


def make_shp(path):
    # A shapefile's field names hold 10 bytes: the same kinds under shorter names, in UTF-8 (.cpg).
    from osgeo import ogr, osr
    ogr.UseExceptions()
    ds = ogr.GetDriverByName("ESRI Shapefile").CreateDataSource(path)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    layer = ds.CreateLayer("Bohrpunkte", srs, ogr.wkbPoint25D, ["ENCODING=UTF-8"])
    for name, kind, _ in point_fields():
        fd = ogr.FieldDefn(SHP_NAMES[name], ogr.OFTReal if kind == "real" else ogr.OFTInteger)
        fd.SetWidth(24 if kind == "real" else 11)
        if kind == "real":
            fd.SetPrecision(15)
        layer.CreateField(fd)
    for i, (x, y, z) in enumerate(POINTS):
        f = ogr.Feature(layer.GetLayerDefn())
        for name, _, values in point_fields():
            # A DBF number holds no NaN: the NaN stays a null there.
            v = values[i]
            if v is None or (isinstance(v, float) and math.isnan(v)):
                f.SetFieldNull(SHP_NAMES[name])
            else:
                f.SetField(SHP_NAMES[name], v)
        g = ogr.Geometry(ogr.wkbPoint25D)
        g.AddPoint(x, y, z)
        f.SetGeometry(g)
        layer.CreateFeature(f)
    ds = None


SHP_NAMES = {FLOAT_NAME: "Töne", DOUBLE_NAME: "Dichte roh", INT_NAME: "kennung", QUOTED_NAME: QUOTED_NAME}


# ---- GOCAD VSet (no public tool: read as its header declares) -------------------------------------

def dump_vset(path):
    # A property's storage type declares its kind: "Float" (the default) 32-bit floats, "Double"
    # 64-bit floats, "Short" and "Long" integers.
    names, no_data, kinds = [], [], []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            w = gocad_words(raw)
            if not w:
                continue
            if w[0] == "PROPERTIES":
                names = w[1:]
            elif w[0] == "PROP_STORAGE_TYPES":
                kinds = ["f32" if t == "Float" else "f64" if t == "Double" else "i" for t in w[1:]]
            elif w[0] == "NO_DATA_VALUES":
                no_data = [float(v) for v in w[1:]]
            elif w[0] == "PVRTX":
                x, y, z = (float(v) for v in w[2:5])
                for name, nd, kind, text in zip(names, no_data, kinds or ["f32"] * len(names), w[5:]):
                    value = "nodata" if float(text) == nd else number_text(float(text), kind == "i")
                    line(x, y, z, name, kind, value)


# ---- SEG-Y (segyio): one float per sample, positions as the grid round trips place them ----------

def make_segy(path):
    import segyio
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(5))
    spec.tracecount = 3 * 4
    with segyio.create(path, spec) as f:
        f.bin.update({segyio.BinField.Interval: 4000, segyio.BinField.Samples: 5})
        t = 0
        for il in (10, 11, 12):
            for xl in (20, 21, 22, 23):
                f.header[t] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                               segyio.TraceField.CDP_X: 100000000 + 2500 * xl, segyio.TraceField.CDP_Y: 200000000 + 5000 * il,
                               segyio.TraceField.SourceGroupScalar: -100,
                               segyio.TraceField.TRACE_SAMPLE_COUNT: 5, segyio.TraceField.TRACE_SAMPLE_INTERVAL: 4000}
                # 32-bit floats of fractions no 32-bit float holds exactly, values at the type's
                # ends and a NaN.
                trace = np.array([1000.1 + 0.7 * (5 * t + k) for k in range(5)], dtype=np.float32)
                if t == 1:
                    trace[2] = np.nan
                if t == 2:
                    trace[0], trace[1] = np.finfo(np.float32).max, -np.finfo(np.float32).tiny
                f.trace[t] = trace
                t += 1


def dump_segy(path):
    import segyio
    with segyio.open(path, ignore_geometry=True) as f:
        kind = {5: "f32", 1: "f32", 6: "f64", 9: "i", 2: "i", 3: "i", 8: "i"}.get(int(f.format), "-")
        dt = f.bin[segyio.BinField.Interval] / 1000.0
        for t in range(f.tracecount):
            h = f.header[t]
            s = h[segyio.TraceField.SourceGroupScalar]
            scale = 1.0 if s == 0 else (1.0 / -s if s < 0 else float(s))
            for k, v in enumerate(f.trace[t]):
                line(h[segyio.TraceField.CDP_X] * scale, h[segyio.TraceField.CDP_Y] * scale, -k * dt, "samples", kind,
                     number_text(v, kind == "i"))


def write_grid_object(path, head, name, floats, doubles, shorts):
    # The GOCAD grid object's file: its header `head`, then the three properties (a float with
    # no-data -99999, a float-stored double with -1e+30 and a short with -9999) each in a
    # big-endian file of its own beside it.
    folder = os.path.dirname(path)
    for k, (pname, nd, vals, dtype, extra) in enumerate(
            ((FLOAT_NAME, "-99999", floats, ">f4", ""), (DOUBLE_NAME, "-1e+30", doubles, ">f4", ""),
             (SHORT_NAME, "-9999", shorts, ">i2", "INTERPOLATION_METHOD Block\nPROP_STORAGE_TYPE {k} Short\nPROP_SIGNED {k} 1\n")), start=1):
        word = f'"{pname}"' if " " in pname else pname
        head += (f"PROPERTY {k} {word}\nPROP_NO_DATA_VALUE {k} {nd}\n" + extra.format(k=k) +
                 f"PROP_ESIZE {k} {np.dtype(dtype).itemsize}\nPROP_ETYPE {k} IEEE\nPROP_FORMAT {k} RAW\n"
                 f"PROP_FILE {k} {name}_{k}@@\n")
        np.array(vals, dtype=dtype).tofile(f"{folder}/{name}_{k}@@")
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "END\n")


# ---- GOCAD Voxet (written as its header declares) ------------------------------------------------

def make_voxet(path):
    # Two big-endian float properties, each with its own no-data value, one holding a NaN, and a
    # short property; the names quoted where they hold blanks.
    name = "werte"
    head = (f"GOCAD Voxet 1\nHEADER {{\nname:{name}\n}}\nZPOSITIVE Elevation\nAXIS_O 500 7000 -10\n"
            f"AXIS_U 30 0 0\nAXIS_V 0 80 0\nAXIS_W 0 0 10\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N {NX} {NY} {NZ}\n")
    floats = [v if v is not None else -99999.0 for v in float_values()]
    doubles = [12345.678 + 0.37 * n if n != 6 else -1e30 for n in range(CELLS)]
    shorts = [v if v is not None else -9999 for v in short_values()]
    shorts[3] = -9999
    write_grid_object(path, head, name, floats, doubles, shorts)


# ---- GOCAD VSet (written as the format's text declares) -------------------------------------------

def make_vset(path):
    # The point fields with their own no-data values; a NaN is no number a GOCAD text holds, so the
    # float's NaN is its no-data value here. The names quoted where they hold blanks; the integer
    # stored as "Long".
    nd = {FLOAT_NAME: "-99999", DOUBLE_NAME: "-1e+30", INT_NAME: "-99999", QUOTED_NAME: "-99999"}
    fields = point_fields()
    words = " ".join(f'"{n}"' if " " in n else n for n, _, _ in fields)
    text = (f"GOCAD VSet 1\nHEADER {{\nname:Bohrpunkte\n}}\nPROPERTIES {words}\n"
            f"PROP_STORAGE_TYPES Float Float Long Float\nESIZES 1 1 1 1\nNO_DATA_VALUES {' '.join(nd[n] for n, _, _ in fields)}\n"
            "GEOLOGICAL_TYPE unknown\n")
    for i, (x, y, z) in enumerate(POINTS):
        vals = []
        for name, kind, values in fields:
            v = values[i]
            if v is None or (isinstance(v, float) and math.isnan(v)):
                vals.append(nd[name])
            else:
                vals.append(repr(v) if kind == "real" else str(v))
        text += f"PVRTX {i + 1} {x!r} {y!r} {z!r} {' '.join(vals)}\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "END\n")


# ---- legacy VTK poly data (python3-vtk9) ----------------------------------------------------------

def make_vtk_points(path):
    # The point fields as a float, a double and an int array; VTK writes a name's blanks and bytes
    # beyond ASCII as %XX.
    import vtk
    poly = vtk.vtkPolyData()
    pts = vtk.vtkPoints()
    pts.SetDataTypeToDouble()
    for p in POINTS:
        pts.InsertNextPoint(*p)
    poly.SetPoints(pts)
    for name, kind, values in point_fields():
        arr = vtk.vtkFloatArray() if name == FLOAT_NAME else (vtk.vtkDoubleArray() if kind == "real" else vtk.vtkIntArray())
        arr.SetName(name)
        for v in values:
            # VTK holds no no-data: a missing value is a NaN in the float arrays, 0 in the int.
            arr.InsertNextValue(float("nan") if v is None and kind == "real" else (0 if v is None else v))
        poly.GetPointData().AddArray(arr)
    w = vtk.vtkPolyDataWriter()
    w.SetFileName(path)
    w.SetInputData(poly)
    w.SetFileTypeToBinary()
    w.Write()


# ---- Isatis (written as its header declares) ------------------------------------------------------

def make_isatis(path):
    # Each field with its own undefined text ("ffff"): a number, the word NODATA, and a number at
    # the int's end; the rows in +X +Y +Z order, one column line after the header.
    pad = " " * 18
    head = (f'# structure=grid, x_unit="m", y_unit="m", z_unit="m";\n#{pad}sorting=+X +Y +Z ;\n'
            f"#{pad}x0=500 , y0=7000 , z0=-10 ;\n#{pad}dx=10 , dy=20 , dz=5 ;\n#{pad}nx={NX} , ny={NY} , nz={NZ} ;\n"
            f"#{pad}theta=0 , phi=0 , psi=0\n#\n")
    fields = ((FLOAT_NAME, "-999", "Exponent", [None if v is None or math.isnan(v) else float(v) for v in float_values()]),
              (DOUBLE_NAME, "NODATA", "Exponent", double_values()),
              (INT_NAME, "2147483647", "Integer", int_values()))
    for k, (name, ffff, ftype, _) in enumerate(fields, start=1):
        head += (f'# field={k}, type=numeric, name="{name}", bitlength=32;\n#{pad[:11]}ffff="{ffff}", unit="";\n'
                 f"#{pad[:11]}f_type={ftype}, f_length=19, f_digits=0;\n#{pad[:11]}description=\"\"\n#\n")
    head += '# csv_file=Y, csv_separator=",", csv_decimal_symbol="."\n# nskip=1\n'
    head += ",".join(n for n, _, _, _ in fields)
    for n in range(CELLS):
        cells = []
        for _, ffff, ftype, values in fields:
            v = values[n]
            cells.append(ffff if v is None else (str(v) if ftype == "Integer" else repr(v)))
        head += "\n" + ",".join(cells)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "\n")


def make_segy_line(path):
    # A 2D line of four traces along x and y, 32-bit float samples with a NaN and values at the
    # type's ends.
    import segyio
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(5))
    spec.tracecount = 4
    with segyio.create(path, spec) as f:
        f.bin.update({segyio.BinField.Interval: 4000, segyio.BinField.Samples: 5})
        for t in range(4):
            f.header[t] = {segyio.TraceField.CDP: t + 1, segyio.TraceField.TRACE_SEQUENCE_LINE: t + 1,
                           segyio.TraceField.CDP_X: 100000000 + 3000 * t, segyio.TraceField.CDP_Y: 200000000 + 4000 * t,
                           segyio.TraceField.SourceGroupScalar: -100,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: 5, segyio.TraceField.TRACE_SAMPLE_INTERVAL: 4000}
            trace = np.array([1000.1 + 0.7 * (5 * t + k) for k in range(5)], dtype=np.float32)
            if t == 1:
                trace[3] = np.nan
            if t == 2:
                trace[0], trace[4] = np.finfo(np.float32).max, -np.finfo(np.float32).tiny
            f.trace[t] = trace


def dump_geotiff(path):
    # The image's pixels row by row: a row per trace, a column per sample.
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    data = band.ReadAsArray()
    no_data = band.GetNoDataValue()
    kind = {gdal.GDT_Float32: "f32", gdal.GDT_Float64: "f64"}.get(band.DataType, "i")
    for i in range(data.shape[0]):
        for k in range(data.shape[1]):
            v = data[i, k].item()
            line(i, k, 0, "samples", kind, "nodata" if no_data is not None and v == no_data else number_text(v, kind == "i"))


# ---- GOCAD 2D grid (written as its header declares) -----------------------------------------------

def make_gsurf(path):
    # 3 x 4 nodes, heights in the Z property (-99999 no height), a float property whose no-data
    # value -1e+30 no 32-bit float holds exactly, with a NaN.
    folder, name = os.path.dirname(path), "flaeche"
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"GOCAD GSurf 1\nHEADER {{\nname:{name}\n}}\nZPOSITIVE Elevation\nORIGIN 1000 2000 0\n"
                f"AXIS_U 60 0 0\nAXIS_V 0 120 0\nAXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 3 4\n"
                f"PROPERTY 1 Z\nPROP_NO_DATA_VALUE 1 -99999\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 {name}_z@@\n"
                f"PROPERTY 2 {FLOAT_NAME}\nPROP_NO_DATA_VALUE 2 -1e+30\nPROP_ESIZE 2 4\nPROP_ETYPE 2 IEEE\n"
                f"PROP_FILE 2 {name}_p@@\nEND\n")
    heights = [-99999.0 if n == 7 else 50.0 + 3 * n for n in range(12)]
    np.array(heights, dtype=">f4").tofile(f"{folder}/{name}_z@@")
    vals = [1000.1 + 0.7 * n for n in range(12)]
    vals[2], vals[5] = float("nan"), -1e30
    np.array(vals, dtype=">f4").tofile(f"{folder}/{name}_p@@")


def dump_gsurf(path):
    # Node i at ORIGIN + i / N of AXIS_U (as the grid round trips place it), at its height; nodes
    # without a height (-99999) are left out.
    head, props_ = {}, {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            w = gocad_words(raw)
            if not w:
                continue
            if w[0] in ("ORIGIN", "AXIS_U", "AXIS_V", "AXIS_N", "AXIS_MIN", "AXIS_MAX"):
                head[w[0]] = [float(p) for p in w[1:4]]
            elif w[0] == "PROPERTY":
                props_[w[1]] = {"name": w[2]}
            elif w[0].startswith("PROP_") and len(w) >= 3 and w[1] in props_:
                props_[w[1]][w[0]] = " ".join(w[2:])
    n = [int(v) for v in head["AXIS_N"][:2]]
    lo, hi = head.get("AXIS_MIN", [0, 0, 0]), head.get("AXIS_MAX", [1, 1, 1])
    o, u, v = (np.array(head[k]) for k in ("ORIGIN", "AXIS_U", "AXIS_V"))
    folder = os.path.dirname(path)
    by_name = {p["name"]: p for p in props_.values()}
    height = next(by_name[k] for k in ("W", "Z") if k in by_name)
    # The heights as their PROP_ESIZE says (4-byte floats or 8-byte doubles), no height as the
    # declared no-data value.
    z_type = ">f8" if height.get("PROP_ESIZE") == "8" else ">f4"
    z = np.fromfile(os.path.join(folder, height["PROP_FILE"]), dtype=z_type)
    z_none = np.array(float(height.get("PROP_NO_DATA_VALUE", "-99999"))).astype(z_type).item()
    for p in props_.values():
        if p is height:
            continue
        raw = np.fromfile(os.path.join(folder, p["PROP_FILE"]), dtype=">f4")
        no_data = np.array(float(p.get("PROP_NO_DATA_VALUE", "-99999"))).astype(">f4").item()
        t = 0
        for j in range(n[1]):
            for i in range(n[0]):
                if z[t].item() != z_none:
                    q = o + (lo[0] + (hi[0] - lo[0]) * i / n[0]) * u + (lo[1] + (hi[1] - lo[1]) * j / n[1]) * v
                    x = raw[t].item()
                    line(q[0], q[1], z[t].item(), p["name"], "f32", "nodata" if x == no_data else number_text(x, False))
                t += 1


# ---- a GeoPackage feature's attributes (GDAL's python bindings) -----------------------------------

def feature_fields():
    # One feature's attributes, one of each kind: a float and a double no 32-bit float holds, a
    # small fraction, an integer beyond 2^53 that no double holds, a text beyond ASCII with
    # quotes and blanks, a text and a name with markup characters, a tab, a backslash and a line
    # feed, a negative zero, and a null. The feature is named by its "name_punkt" field (a field
    # "name" the KML drivers would take for the placemark's own name).
    return [
        (FLOAT_NAME, ogr_kind("real"), 1000.25),
        (DOUBLE_NAME, ogr_kind("real"), 1234567.1234567891),
        ("klein wert", ogr_kind("real"), 1e-7),
        (INT_NAME, ogr_kind("int64"), 9007199254740993),
        ("Bemerkung", ogr_kind("text"), 'Grün "alt", Ton'),
        ("Maß & <Zahl>", ogr_kind("text"), "a<b & c>\td\\e\nf"),
        ("negativ null", ogr_kind("real"), -0.0),
        (QUOTED_NAME, ogr_kind("real"), None),
        ("name_punkt", ogr_kind("text"), "Bohrpunkte"),
    ]


def ogr_kind(kind):
    from osgeo import ogr
    return {"real": ogr.OFTReal, "int64": ogr.OFTInteger64, "text": ogr.OFTString}[kind]


def make_gpkg_feature(path):
    # One multipoint feature in EPSG:25832 at the points of the point fields.
    from osgeo import ogr, osr
    ogr.UseExceptions()
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    layer = ds.CreateLayer("Bohrpunkte", srs, ogr.wkbMultiPoint25D)
    for name, kind, _ in feature_fields():
        layer.CreateField(ogr.FieldDefn(name, kind))
    f = ogr.Feature(layer.GetLayerDefn())
    for name, _, v in feature_fields():
        if v is None:
            f.SetFieldNull(name)
        else:
            f.SetField(name, v)
    g = ogr.Geometry(ogr.wkbMultiPoint25D)
    for x, y, z in POINTS:
        p = ogr.Geometry(ogr.wkbPoint25D)
        p.AddPoint(x, y, z)
        g.AddGeometry(p)
    f.SetGeometry(g)
    layer.CreateFeature(f)
    ds = None


def dump_kml(path):
    # The ExtendedData of each placemark as GDAL's KML drivers read it: every value a text, an
    # empty one no value; placed nowhere, the coordinates being the writer's projection of them.
    from osgeo import gdal, ogr
    ogr.UseExceptions()
    # The names as the file holds them, not as the driver would make them fit other formats.
    gdal.SetConfigOption("LIBKML_LAUNDER_FIELD_NAMES", "NO")
    ds = ogr.GetDriverByName("LIBKML").Open(path)
    for layer in ds:
        defn = layer.GetLayerDefn()
        for f in layer:
            for c in range(defn.GetFieldCount()):
                fd = defn.GetFieldDefn(c)
                if fd.GetNameRef() in KML_OWN_FIELDS:
                    continue
                text = f.GetFieldAsString(c) if f.IsFieldSetAndNotNull(c) else ""
                line(0, 0, 0, fd.GetNameRef(), "s", text if text else "nodata")


# The fields GDAL's LIBKML driver gives every placemark, beside its ExtendedData.
KML_OWN_FIELDS = {"description", "timestamp", "begin", "end", "altitudeMode", "tessellate", "extrude",
                  "visibility", "drawOrder", "icon", "snippet"}


# ---- geoh5 (h5py, the layout the geoh5 reader reads) ----------------------------------------------

GEOH5_OBJECT = "/GEOSCIENCE/Groups/ws/Objects/pts"


def geoh5_items(with_text=True):
    # Vertex items of each type the reader takes: a 32-bit float with a NaN and geoh5py's no-data
    # marker, a double no 32-bit float holds, 32-bit integers at the top of their type, at its
    # bottom (geoh5py's no-data marker) and 2^24 + 1, a 64-bit integer no double holds, an
    # unsigned byte at its top, and a text beyond ASCII with quotes and blanks.
    text = h5py_text()
    return [
        (FLOAT_NAME, np.array([1000.25, np.nan, -0.5, 1.175494351e-38, 1e-7], dtype="<f4")),
        (DOUBLE_NAME, np.array([1234567.1234567891, 0.1, 2.5, -1e30, -7.0], dtype="<f8")),
        (INT_NAME, np.array([2147483647, -2147483648, 16777217, 0, -1], dtype="<i4")),
        ("groß zahl", np.array([9007199254740993, -9007199254740993, 0, 1, 2], dtype="<i8")),
        (QUOTED_NAME, np.array([255, 0, 1, 128, 7], dtype="u1")),
    ] + ([("Bemerkung", np.array(['Grün "alt", Ton', "leer", "a b", "é", "x"], dtype=text))] if with_text else [])


def h5py_text():
    import h5py
    return h5py.string_dtype()


def make_geoh5(path, with_text=True):
    # One point set at the points of the point fields, with its vertex items (the text one
    # left out for the formats that hold numbers only) and an item of the object itself (an
    # attribute, no property).
    import h5py
    with h5py.File(path, "w") as f:
        g = f.create_group(GEOH5_OBJECT)
        f["/GEOSCIENCE/Groups/ws"].attrs["ID"] = "ws"
        g.attrs["Name"] = "Bohrpunkte"
        g.attrs["ID"] = "pts"
        g.create_dataset("Vertices", data=np.array(POINTS, dtype=[("x", "<f8"), ("y", "<f8"), ("z", "<f8")]))
        data = g.create_group("Data")
        for k, (name, values) in enumerate(geoh5_items(with_text), start=1):
            e = data.create_group(f"d{k}")
            e.attrs["ID"], e.attrs["Name"], e.attrs["Association"] = f"d{k}", name, "Vertex"
            e.create_dataset("Data", data=values)
        e = data.create_group("site")
        e.attrs["ID"], e.attrs["Name"], e.attrs["Association"] = "site", "Ort", "Object"
        e.create_dataset("Data", data="Nord", dtype=h5py_text())


def dump_geoh5(path):
    # The vertex items of the object at their vertices, each in its type; a value equal to
    # geoh5py's no-data marker in the item's own type (1.175494351e-38 for floats, -2147483648 for
    # signed integers) is no value, as geoh5py reads it.
    import h5py
    with h5py.File(path, "r") as f:
        g = f[GEOH5_OBJECT]
        vertices = g["Vertices"][:]
        for e in g["Data"].values():
            if e.attrs["Association"] != "Vertex":
                continue
            values = e["Data"][:]
            kind = {"i": "i", "u": "i", "f": f"f{8 * values.dtype.itemsize}"}.get(values.dtype.kind, "s")
            if values.dtype.kind == "f":
                absent = values == np.array(1.175494351e-38, dtype=values.dtype)
            elif values.dtype.kind == "i":
                absent = values.astype(np.int64) == -2147483648
            else:
                absent = np.zeros(len(values), dtype=bool)
            for v, value, no_value in zip(vertices, values, absent):
                text = value.decode("utf-8") if kind == "s" else number_text(value, kind == "i")
                line(v["x"], v["y"], v["z"], e.attrs["Name"], kind, "nodata" if no_value else text)


# ---- GOCAD s-grid (written and read as its header declares) ---------------------------------------

def sgrid_node(i, j, k):
    # A sheared, bent grid of nodes that 32-bit floats hold exactly.
    return (500.0 + 30 * i + 2 * j, 7000.0 + 80 * j + 0.5 * k, -10.0 + 10 * k + i)


def make_sgrid(path, cells):
    # The voxet's properties on a 3 x 4 x 2 s-grid: on its nodes, or (`cells`) on its 2 x 3 x 1
    # cells, the first values of each; the points in 32-bit floats.
    folder, name = os.path.dirname(path), os.path.splitext(os.path.basename(path))[0]
    count = (NX - 1) * (NY - 1) * (NZ - 1) if cells else CELLS
    head = (f"GOCAD SGrid 1\nHEADER {{\nname:{name}\n}}\nAXIS_N {NX} {NY} {NZ}\n"
            f"PROP_ALIGNMENT {'CELLS' if cells else 'POINTS'}\nPOINTS_FILE {name}_points@@\n")
    pts = [c for k in range(NZ) for j in range(NY) for i in range(NX) for c in sgrid_node(i, j, k)]
    np.array(pts, dtype=">f4").tofile(f"{folder}/{name}_points@@")
    # One flag word per node, none set (no dead node or cell): the RESQML writer needs them.
    head += f"FLAGS_FILE {name}_flags@@\n"
    np.zeros(CELLS, dtype=">u4").tofile(f"{folder}/{name}_flags@@")
    floats = [v if v is not None else -99999.0 for v in float_values()][:count]
    doubles = [12345.678 + 0.37 * n if n != 4 else -1e30 for n in range(count)]
    shorts = [v if v is not None else -9999 for v in short_values()][:count]
    write_grid_object(path, head, name, floats, doubles, shorts)


def dump_sgrid(path):
    # Node values at their nodes, cell values at the mean of their eight corners.
    head, props_ = {}, {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            w = gocad_words(raw)
            if not w:
                continue
            if w[0] in ("AXIS_N", "PROP_ALIGNMENT", "POINTS_FILE", "POINTS_OFFSET", "BINARY_POINTS_IN_DOUBLE_PRECISION"):
                head[w[0]] = w[1:]
            elif w[0] == "PROPERTY":
                props_[w[1]] = {"name": w[2]}
            elif w[0].startswith("PROP_") and len(w) >= 3 and w[1] in props_:
                props_[w[1]][w[0]] = " ".join(w[2:])
    folder = os.path.dirname(path)
    n = [int(v) for v in head["AXIS_N"]]
    double = head.get("BINARY_POINTS_IN_DOUBLE_PRECISION", ["0"])[0] == "1"
    raw_points = np.fromfile(os.path.join(folder, head["POINTS_FILE"][0]), dtype=">f8" if double else ">f4",
                             offset=int(head.get("POINTS_OFFSET", ["0"])[0]))
    nodes = raw_points.astype(float).reshape(n[2], n[1], n[0], 3)
    cells = head.get("PROP_ALIGNMENT", ["POINTS"])[0] == "CELLS"
    if cells:
        places = [nodes[k:k + 2, j:j + 2, i:i + 2].reshape(8, 3).mean(axis=0)
                  for k in range(n[2] - 1) for j in range(n[1] - 1) for i in range(n[0] - 1)]
    else:
        places = [nodes[k, j, i] for k in range(n[2]) for j in range(n[1]) for i in range(n[0])]
    for p in props_.values():
        size = int(p.get("PROP_ESIZE", "4"))
        integer = p.get("PROP_STORAGE_TYPE", "Float") != "Float" or size == 2
        dtype = {2: ">i2", 1: ">i1", 4: ">i4" if integer else ">f4", 8: ">f8"}[size]
        raw = np.fromfile(os.path.join(folder, p["PROP_FILE"]), dtype=dtype)
        no_data = np.array(float(p["PROP_NO_DATA_VALUE"])).astype(dtype).item() if "PROP_NO_DATA_VALUE" in p else None
        for q, x in zip(places, raw):
            x = x.item()
            value = "nodata" if no_data is not None and x == no_data else number_text(x, integer)
            line(q[0], q[1], q[2], p["name"], "i" if integer else f"f{8 * size}", value)


def make(out):
    make_gsurf(f"{out}/flaeche.gs")
    make_segy_line(f"{out}/line.sgy")
    make_isatis(f"{out}/werte.hd")
    make_vset(f"{out}/points.vs")
    make_vtk_points(f"{out}/points.vtk")
    make_voxet(f"{out}/werte.vo")
    make_segy(f"{out}/values.sgy")
    make_netcdf(f"{out}/values.nc", True)
    make_netcdf(f"{out}/values16.nc", False)
    make_netcdf(f"{out}/values_finite.nc", True, False)
    make_shp(f"{out}/points.shp")
    make_gpkg_feature(f"{out}/feature.gpkg")
    make_geoh5(f"{out}/objekte.geoh5")
    make_geoh5(f"{out}/zahlen.geoh5", False)
    make_sgrid(f"{out}/knoten.sg", False)
    make_sgrid(f"{out}/zellen.sg", True)


def dump(path):
    if path.endswith(".sgy"):
        dump_segy(path)
    elif path.endswith(".tif"):
        dump_geotiff(path)
    elif path.endswith(".nc"):
        dump_netcdf(path)
    elif path.endswith(".vtk"):
        dump_vtk(path)
    elif path.endswith(".gs"):
        dump_gsurf(path)
    elif path.endswith(".vo"):
        dump_voxet(path)
    elif path.endswith(".vs"):
        dump_vset(path)
    elif path.endswith(".hd"):
        dump_isatis(path)
    elif path.endswith(".csv"):
        dump_csv(path)
    elif path.endswith(".sg"):
        dump_sgrid(path)
    elif path.endswith(".geoh5"):
        dump_geoh5(path)
    elif path.endswith(".kml"):
        dump_kml(path)
    elif path.endswith((".gpkg", ".shp", ".json")):
        dump_ogr(path)
    else:
        sys.exit(f"no dump for {path}")


def vtk_values_by_place(path):
    """For the other tests' scripts: per array of a VTK file, its values by place (x, y, z to three
    decimals) as dump_vtk reads them; None for "nodata" and "nan"."""
    import contextlib
    import io
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        dump_vtk(path)
    out = {}
    for row in text.getvalue().splitlines():
        at, name, _, value = row.split("\t")
        out.setdefault(name, {})[tuple(float(c) for c in at.split())] = \
            None if value in ("nodata", "nan") else float(value)
    return out


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2])
