#!/usr/bin/python3
# What the public tool of a format reads from a file, as one JSON object per file and line:
#   {"file": name, "ok": true, "tool": ..., "points": distinct positions, "bbox": [x0, y0, z0, x1,
#    y1, z1], "triangles": n, "segments": n, "tetras": n, "cells": n, "features": n,
#    "values": {name: {"n": count, "min": v, "max": v}}, "sample": [[x, y, z], ...]}
# or {"file": name, "ok": false, "error": text} when the tool refuses it. A key is left out where
# the tool does not tell it; the corpus test compares the keys that are present.
#
# Usage: corpus_summary.py KIND[+all] FILE...
#   segy (segyio), mesh (meshio, else assimp), ogr (GDAL/OGR; ogr-first: the first feature), vtk (VTK's readers), netcdf
#   (netCDF4), fdsn (the text reply's columns), cpt (GMT's makecpt reading of the table), gocad (the
#   object's VRTX/TRGL/SEG/TETRA records), resqml (h5py on the HDF5 companion)
# Exits 2 when a tool is missing or the arguments are wrong.
import json
import math
import os
import re
import subprocess
import sys
import tempfile

SAMPLES = 5


def finite(v):
    v = float(v)
    return v if math.isfinite(v) else None


def distinct(points):
    return len({(float(x), float(y), float(z)) for x, y, z in points})


def bbox(points):
    pts = [p for p in points if all(math.isfinite(c) for c in p)]
    if not pts:
        return None
    return [min(p[i] for p in pts) for i in range(3)] + [max(p[i] for p in pts) for i in range(3)]


def sample(points):
    pts = list(points)
    if not pts:
        return []
    step = max(1, len(pts) // SAMPLES)
    return [[float(c) for c in p] for p in pts[::step][:SAMPLES]]


def value_stats(values):
    vals = [float(v) for v in values]
    vals = [v for v in vals if math.isfinite(v)]
    out = {"n": len(values)}
    if vals:
        out["min"] = min(vals)
        out["max"] = max(vals)
    return out


ALL = False  # KIND+all: every position as well (our outputs, searched for the tool's samples)


def geometry_summary(points, **counts):
    points = [tuple(float(c) for c in p) for p in points]
    out = {"points": distinct(points), "bbox": bbox(points), "sample": sample(points)}
    if ALL:
        out["all"] = [list(p) for p in points]
    out.update({k: v for k, v in counts.items() if v is not None})
    return out


# ---- SEG-Y -------------------------------------------------------------------------------------

def segy(path):
    import numpy as np
    import segyio
    with open(path, "rb") as f:
        f.seek(3224)
        code = f.read(2)
    big = int.from_bytes(code, "big")
    endian = "big" if 1 <= big <= 16 else "little"
    with open(path, "rb") as f:
        head = f.read(3600)
    samples = int.from_bytes(head[3220:3222], endian)
    if samples > 32767:
        # This segyio takes the sample count as signed and stops at an assertion.
        return segy_layout(path, endian, "the sample count is above 32767")
    try:
        return segyio_summary(path, endian)
    except RuntimeError as e:
        # This segyio (1.8) predates revision 2's trace header extensions.
        return segy_layout(path, endian, str(e))


def ibm_to_float(words):
    import numpy as np
    words = words.astype(np.uint64)
    sign = np.where(words >> 31, -1.0, 1.0)
    exponent = ((words >> 24) & 0x7F).astype(np.int64) - 64
    fraction = (words & 0xFFFFFF).astype(np.float64) / float(1 << 24)
    return sign * fraction * np.power(16.0, exponent)


def segy_layout(path, endian, why):
    """The traces as the standard lays them out: textual and binary header, extended textual
    headers, then traces of equal length (240-byte header, its extensions, the samples)."""
    import numpy as np
    with open(path, "rb") as f:
        raw = f.read()
    order = ">" if endian == "big" else "<"
    u16 = lambda at: int.from_bytes(raw[at:at + 2], endian)
    samples = u16(3220)
    code = u16(3224)
    extended_text = int.from_bytes(raw[3504:3506], endian, signed=True)
    extra_headers = u16(3506) if raw[3500] >= 2 else 0
    size = {1: 4, 2: 4, 3: 2, 5: 4, 8: 1}[code]
    header = 240 * (1 + extra_headers)
    trace = header + size * samples
    body = raw[3600 + 3200 * max(extended_text, 0):]
    if len(body) % trace:
        raise RuntimeError(f"{why}; and the traces are not of equal length ({len(body)} bytes, {trace} per trace)")
    n = len(body) // trace
    block = np.frombuffer(body, dtype=np.uint8).reshape(n, trace)[:, header:].copy()
    kinds = {1: order + "u4", 2: order + "i4", 3: order + "i2", 5: order + "f4", 8: "i1"}
    values = block.view(kinds[code]).reshape(-1)
    values = ibm_to_float(values) if code == 1 else values.astype(np.float64)
    return {"tool": f"segy layout ({why})", "traces": n, "samples": samples,
            "values": {"*": value_stats(values)}}


def segyio_summary(path, endian):
    import numpy as np
    import segyio
    with segyio.open(path, ignore_geometry=True, endian=endian) as f:
        data = f.trace.raw[:]
        scalars = f.attributes(segyio.TraceField.SourceGroupScalar)[:].astype(float)
        scale = np.where(scalars > 0, scalars, np.where(scalars < 0, -1.0 / np.where(scalars == 0, 1, scalars), 1.0))
        x = f.attributes(segyio.TraceField.CDP_X)[:] * scale
        y = f.attributes(segyio.TraceField.CDP_Y)[:] * scale
        out = {"traces": int(f.tracecount), "samples": len(f.samples),
               "values": {"*": value_stats(data.reshape(-1))}}
        if np.any(x != 0) or np.any(y != 0):
            out["xy_bbox"] = [float(x.min()), float(y.min()), float(x.max()), float(y.max())]
        return out


# ---- meshes --------------------------------------------------------------------------------------

def mesh(path):
    try:
        import meshio
    except ImportError as e:
        print(f"python3-meshio is missing: {e}", file=sys.stderr)
        sys.exit(2)
    try:
        m = read_utf16_as_utf8(meshio, path) or meshio.read(path)
    except Exception as e:  # meshio refuses it: ask assimp
        return assimp(path, f"meshio: {type(e).__name__}: {e}")
    tri = seg = 0
    used = set()
    vertex_cells = False
    for block in m.cells:
        n = block.data.shape[1] if block.data.ndim == 2 else 0
        for ids in block.data:
            used.update(int(i) for i in ids)
        if block.type == "vertex":
            vertex_cells = True
        elif block.type.startswith("line"):
            seg += len(block.data) * (n - 1)
        elif n >= 3:
            tri += len(block.data) * (n - 2)
    points = m.points if not used else m.points[sorted(used)]
    pts = [(p[0], p[1], p[2] if len(p) > 2 else 0.0) for p in points]
    tool = "meshio"
    if path.lower().endswith(".obj"):
        extra = obj_points_and_lines(path)
        if extra:
            # meshio drops OBJ "l" and "p" records; the OBJ reader holds each line segment as the
            # triangle (a, b, b) and each point as (a, a, a), so those count as triangles here, as
            # assimp reads them (its point and line primitives).
            tri += extra
            tool = "meshio + assimp (points and lines)"
    out = geometry_summary(pts, triangles=tri, segments=seg)
    out["tool"] = tool
    return out


def read_utf16_as_utf8(meshio, path):
    """meshio's reading of an OBJ file in UTF-16 with a byte-order mark, given the same text in
    UTF-8 (neither meshio nor assimp decodes UTF-16); None for any other file."""
    import tempfile
    with open(path, "rb") as f:
        data = f.read()
    if not path.lower().endswith(".obj") or data[:2] not in (b"\xff\xfe", b"\xfe\xff"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        utf8 = os.path.join(tmp, os.path.basename(path))
        with open(utf8, "w", encoding="utf-8") as f:
            f.write(data.decode("utf-16"))
        return meshio.read(utf8)


def obj_points_and_lines(path):
    """The point and line primitives assimp reads from an OBJ file's "p" and "l" records (0 without any)."""
    with open(path, "rb") as f:
        if not re.search(rb"(?m)^[ \t]*[lp][ \t]", f.read()):
            return 0
    run = subprocess.run(["assimp", "info", path], capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        return 0
    return sum(int(m.group(1)) for m in re.finditer(r"\[\s*\d+\s*/\s*\d+\s*/\s*(\d+)\s*\|\s*(?:point|line)\s*\]",
                                                    run.stdout))


def assimp(path, why):
    run = subprocess.run(["assimp", "info", path], capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        return {"ok": False, "error": f"{why}; assimp: {run.stdout.strip()[-300:]}"}
    out = {"tool": "assimp"}
    lo = re.search(r"Minimum point\s*\(([^)]*)\)", run.stdout)
    hi = re.search(r"Maximum point\s*\(([^)]*)\)", run.stdout)
    if lo and hi:
        out["bbox"] = [float(v) for v in lo.group(1).split()] + [float(v) for v in hi.group(1).split()]
    return out


# ---- GDAL/OGR --------------------------------------------------------------------------------------

def ogr_points(geom, out):
    if geom is None:
        return
    n = geom.GetGeometryCount()
    if n > 0:
        for i in range(n):
            ogr_points(geom.GetGeometryRef(i), out)
        return
    for i in range(geom.GetPointCount()):
        p = geom.GetPoint(i)
        out.append((p[0], p[1], p[2] if len(p) > 2 else 0.0))


def ogr_first(path):
    """The first feature of the first layer that has one, as a reader of one feature takes it: a
    feature without a geometry (NULL) gives nothing to read, and the next one is taken."""
    return ogr(path, first=True)


def ogr(path, first=False):
    from osgeo import ogr as o
    o.UseExceptions()
    try:
        ds = o.Open(path)
    except Exception as e:
        return {"ok": False, "error": str(e)}
    points = []
    features = 0
    values = {}
    layers = []
    for li in range(ds.GetLayerCount()):
        layer = ds.GetLayerByIndex(li)
        defn = layer.GetLayerDefn()
        numeric = [defn.GetFieldDefn(i) for i in range(defn.GetFieldCount())
                   if defn.GetFieldDefn(i).GetType() in (o.OFTInteger, o.OFTInteger64, o.OFTReal)]
        n = 0
        with_geometry = 0
        for feature in layer:
            if first and features + n >= 1:
                break
            g = feature.GetGeometryRef()
            if first and g is None:
                continue
            n += 1
            if g is not None and not g.IsEmpty():
                with_geometry += 1
            ogr_points(g, points)
            for fd in numeric:
                v = feature.GetField(fd.GetName())
                values.setdefault(fd.GetName(), []).append(float("nan") if v is None else v)
        features += n
        layers.append({"name": layer.GetName(), "features": n, "with_geometry": with_geometry})
    out = geometry_summary(points, features=features)
    out["layers"] = layers
    out["values"] = {k: value_stats(v) for k, v in values.items()}
    out["tool"] = "ogr"
    return out


# ---- VTK --------------------------------------------------------------------------------------------

VTK_TRIANGLES = {5: lambda n: 1, 6: lambda n: n - 2, 7: lambda n: n - 2, 8: lambda n: 2, 9: lambda n: 2}
VTK_SEGMENTS = {3: lambda n: 1, 4: lambda n: n - 1}


def vtk_file(path):
    try:
        import vtk
        from vtk.util.numpy_support import vtk_to_numpy
    except ImportError as e:
        print(f"python3-vtk9 is missing: {e}", file=sys.stderr)
        sys.exit(2)
    errors = []
    vtk.vtkObject.GlobalWarningDisplayOff()
    if path.endswith(".vtu"):
        reader = vtk.vtkXMLUnstructuredGridReader()
    elif path.endswith(".vtp"):
        reader = vtk.vtkXMLPolyDataReader()
    elif path.endswith(".vti"):
        reader = vtk.vtkXMLImageDataReader()
    elif path.endswith(".vts"):
        reader = vtk.vtkXMLStructuredGridReader()
    else:
        reader = vtk.vtkDataSetReader()
        reader.ReadAllScalarsOn()
        reader.ReadAllColorScalarsOn()
    reader.AddObserver("ErrorEvent", lambda obj, ev: errors.append(ev))
    reader.SetFileName(path)
    reader.Update()
    out = reader.GetOutput()
    if errors or out is None or out.GetNumberOfPoints() == 0 and out.GetNumberOfCells() == 0:
        return {"ok": False, "error": f"VTK refused {path}: {errors}"}
    points = [out.GetPoint(i) for i in range(out.GetNumberOfPoints())]
    tri = seg = tet = verts = 0
    # The triangles, segments or tetrahedra that each cell gives: a geometry holds a cell's value
    # once for each of them.
    per_cell = []
    if not out.IsA("vtkImageData"):
        for i in range(out.GetNumberOfCells()):
            c = out.GetCell(i)
            t, n = c.GetCellType(), c.GetNumberOfPoints()
            if t in VTK_TRIANGLES:
                per_cell.append(VTK_TRIANGLES[t](n))
                tri += per_cell[-1]
            elif t in VTK_SEGMENTS:
                per_cell.append(VTK_SEGMENTS[t](n))
                seg += per_cell[-1]
            elif t == 10:
                per_cell.append(1)
                tet += 1
            else:
                per_cell.append(1)
                if t in (1, 2):
                    verts += n
    summary = geometry_summary(points, triangles=tri, segments=seg, tetras=tet)
    values = {}
    for data, cells in ((out.GetPointData(), False), (out.GetCellData(), True)):
        # An element the ghost array hides (HIDDENCELL, HIDDENPOINT) holds no value to VTK.
        ghosts = data.GetArray("vtkGhostType")
        hidden = None if ghosts is None else vtk_to_numpy(ghosts).reshape(-1) & (32 if cells else 2)
        for a in range(data.GetNumberOfArrays()):
            arr = data.GetArray(a)
            if arr is None or arr.GetName() is None or arr.GetName() == "vtkGhostType":
                continue
            # A property holds one number per point or cell: arrays of several components (vectors,
            # normals) are no property, nor are unsigned 64-bit ones, which no property kind holds whole.
            if arr.GetNumberOfComponents() != 1 or arr.GetDataType() in (vtk.VTK_BIT, vtk.VTK_UNSIGNED_LONG_LONG) or \
                    arr.GetDataType() == vtk.VTK_UNSIGNED_LONG and arr.GetDataTypeSize() == 8:
                continue
            v = vtk_to_numpy(arr).reshape(-1)
            if hidden is not None and len(hidden) == len(v):
                v = [float("nan") if h else x for x, h in zip(v, hidden)]
            stats = value_stats(v)
            if cells and len(per_cell) == len(v):
                stats["n"] = sum(per_cell)
            values[arr.GetName()] = stats
    summary["values"] = values
    summary["tool"] = "vtk"
    return summary


# ---- netCDF ----------------------------------------------------------------------------------------

def netcdf(path):
    import netCDF4
    import numpy as np
    d = netCDF4.Dataset(path)
    d.set_auto_mask(False)
    values = {}
    for name, v in d.variables.items():
        if v.dtype.kind in "fiu" and v.ndim >= 1 and name not in d.dimensions:
            a = np.asarray(v[:], dtype=float).reshape(-1)
            # netCDF4 masks the values equal to a variable's _FillValue or missing_value.
            for mark in ("_FillValue", "missing_value"):
                fill = getattr(v, mark, None)
                if fill is not None and np.ndim(fill) == 0:
                    a = np.where(a == float(fill), np.nan, a)
            values[name] = value_stats(a)
    out = {"tool": "netCDF4", "values": values,
           "dimensions": {k: len(v) for k, v in d.dimensions.items()},
           "title": getattr(d, "title", None)}
    coords = [d.variables.get(k) for k in ("x", "y", "z")]
    if all(c is not None and c.ndim == 1 and c.dtype.kind in "fiu" for c in coords):
        # The grid's nodes lie at the coordinate values, whatever their order.
        c = [np.asarray(v[:], dtype=float) for v in coords]
        out["bbox"] = [float(a.min()) for a in c] + [float(a.max()) for a in c]
    return out


# ---- FDSN event text ---------------------------------------------------------------------------------

def fdsn(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        header = None
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                continue
            if line.startswith("#"):
                header = [h.strip().lower() for h in line[1:].split("|")]
                continue
            rows.append([c.strip() for c in line.split("|")])
    lat, lon, depth = (header.index(k) for k in ("latitude", "longitude", "depth/km" if "depth/km" in header else "depth"))
    # The depth in kilometres below the surface, as the elevation in metres that positions hold.
    pts = [(float(r[lon]), float(r[lat]), -1000.0 * float(r[depth])) for r in rows]
    out = geometry_summary(pts, features=len(rows))
    out["tool"] = "text columns"
    return out


# ---- colour tables -------------------------------------------------------------------------------------

def cpt_lines(path):
    """The lines of a colour table as GMT documents them, blank lines left out: each line split into
    its words and its label (after ";"); a comment line gives no words."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            body, _, label = line.partition(";")
            words = body.split()
            if words and words[0].startswith("#"):
                yield [], ""
            elif words:
                yield words, label.strip()


def is_special(words):
    return words[0] in ("B", "F", "N") and len(words) >= 2


def gmt_colour(text):
    """GMT's r/g/b output form (makecpt -Fr) as three numbers from 0 to 255."""
    parts = text.split("@")[0].split("/")
    if len(parts) != 3:
        raise ValueError(f"not an r/g/b colour: {text}")
    return [float(p) for p in parts]


def cpt(path):
    """The table as GMT reads it. The boundary values of the segment lines (z0 colour z1 colour, a
    colour being one word or three numbers, an annotation flag and a label after them) or the keys of
    a categorical table (key colour [flag] [;label]) are taken from the file's bytes; the colours
    from GMT itself: makecpt writes the table back over its own range with every colour as r/g/b.
      "stops": the number of distinct boundary values or keys;
      "colours": [z, r, g, b] at each segment's start and end, in file order, a repeat of the one
        before dropped (a segment table); "categories": [key, r, g, b, label] (a categorical one);
      "special": {letter: [r, g, b]} for the B, F and N lines the file has.
    Colours from 0 to 255."""
    stops = set()
    letters = set()
    categorical = False
    for words, _ in cpt_lines(path):
        if not words:
            continue
        if is_special(words):
            letters.add(words[0])
            continue
        if words[-1] in ("L", "U", "B") and len(words) in (3, 5, 9, 11):
            words = words[:-1]
        if len(words) == 2 or len(words) == 4 and not is_number(words[0]):
            # key colour, or a word key and r g b
            categorical = True
            stops.add(words[0])
            continue
        stops.add(float(words[0]))
        if len(words) >= 8:
            stops.add(float(words[4]))
        elif len(words) >= 4:
            stops.add(float(words[2]))
    out = {"tool": "GMT makecpt", "stops": len(stops)}
    args = ["gmt", "makecpt", "-C" + os.path.abspath(path), "-Fr", "--FORMAT_FLOAT_OUT=%.17g", "--GMT_HISTORY=false"]
    if not categorical:
        numbers = [z for z in stops if isinstance(z, float)]
        args.append(f"-T{min(numbers)!r}/{max(numbers)!r}")
    with tempfile.TemporaryDirectory() as scratch:
        try:
            run = subprocess.run(args, cwd=scratch, capture_output=True, text=True)
        except FileNotFoundError as e:
            print(f"gmt is missing: {e}", file=sys.stderr)
            sys.exit(2)
    # makecpt exits 0 when it fails to read a table, after an error line
    if run.returncode != 0 or "[ERROR]" in run.stderr or not run.stdout.strip():
        return {"ok": False, "error": f"GMT refuses it: {run.stderr.strip()}"}
    colours, categories, special = [], [], {}
    for line in run.stdout.splitlines():
        body, _, label = line.partition(";")
        words = body.split()
        if not words or words[0].startswith("#"):
            continue
        if is_special(words):
            if words[0] in letters:
                special[words[0]] = gmt_colour(words[1])
            continue
        if words[-1] in ("L", "U", "B") and len(words) in (3, 5):
            words = words[:-1]
        if categorical:
            categories.append([words[0]] + gmt_colour(words[1]) + [label.strip() or words[0]])
            continue
        for z, c in ((words[0], words[1]), (words[2], words[3])):
            stop = [float(z)] + gmt_colour(c)
            if not colours or colours[-1] != stop:
                colours.append(stop)
    if categorical:
        out["categories"] = categories
    else:
        out["colours"] = colours
    out["special"] = special
    return out


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


# ---- GOCAD -------------------------------------------------------------------------------------------

def gocad(path):
    objects = []
    current = None
    with open(path, encoding="latin-1") as f:
        for raw in f:
            words = raw.split()
            if not words:
                continue
            key = words[0]
            if key == "GOCAD":
                current = {"kind": words[1] if len(words) > 1 else "", "points": [], "tri": 0, "seg": 0, "tet": 0,
                           "depth": False, "axis": {}}
                objects.append(current)
            elif current is None:
                continue
            elif key == "ZPOSITIVE":
                current["depth"] = len(words) > 1 and words[1].lower() == "depth"
            elif key in ("VRTX", "PVRTX") and len(words) >= 5:
                current["points"].append(tuple(float(w) for w in words[2:5]))
            elif key == "MODEL":
                # A (light) TSolid's MODEL section lists the triangles of its boundary surfaces
                # over the solid's vertices: they describe the model, not the solid's elements.
                current["model"] = True
            elif key == "TRGL" and not current.get("model"):
                current["tri"] += 1
            elif key == "SEG":
                current["seg"] += 1
            elif key == "TETRA":
                current["tet"] += 1
            elif key.startswith("AXIS_") and key[5:] in ("O", "U", "V", "W", "N", "MIN", "MAX"):
                current["axis"][key[5:]] = [float(w) for w in words[1:4]]
    if not objects:
        return {"ok": False, "error": "no GOCAD header"}
    points = []
    for o in objects:
        sign = -1.0 if o["depth"] else 1.0
        points += [(x, y, sign * z) for x, y, z in o["points"]]
        if o["kind"] == "Voxet" and "N" in o["axis"]:
            a = o["axis"]
            lo, hi = a.get("MIN", [0, 0, 0]), a.get("MAX", [1, 1, 1])
            for i in (lo[0], hi[0]):
                for j in (lo[1], hi[1]):
                    for k in (lo[2], hi[2]):
                        points.append(tuple(a["O"][c] + i * a["U"][c] + j * a["V"][c] + k * a["W"][c] for c in range(3)))
    out = {"tool": "GOCAD records", "objects": len(objects), "kinds": [o["kind"] for o in objects],
           "bbox": bbox(points), "triangles": sum(o["tri"] for o in objects),
           "segments": sum(o["seg"] for o in objects), "tetras": sum(o["tet"] for o in objects)}
    if not any(o["kind"] == "Voxet" for o in objects):
        out["points"] = distinct(points)
        out["sample"] = sample(points)
    return out


# ---- RESQML ---------------------------------------------------------------------------------------------

def resqml(path):
    import h5py
    h5 = os.path.splitext(path)[0] + ".h5"
    datasets = {}
    with h5py.File(h5, "r") as f:
        def visit(name, obj):
            if isinstance(obj, h5py.Dataset):
                datasets[name] = list(obj.shape)
        f.visititems(visit)
    return {"tool": "h5py", "datasets": len(datasets)}


KINDS = {"segy": segy, "mesh": mesh, "ogr": ogr, "ogr-first": ogr_first, "vtk": vtk_file, "netcdf": netcdf, "fdsn": fdsn, "cpt": cpt,
         "gocad": gocad, "resqml": resqml}

kind = sys.argv[1].removesuffix("+all") if len(sys.argv) > 1 else ""
ALL = len(sys.argv) > 1 and sys.argv[1].endswith("+all")
if len(sys.argv) < 3 or kind not in KINDS:
    print("usage: corpus_summary.py " + "|".join(KINDS) + "[+all] FILE...", file=sys.stderr)
    sys.exit(2)
for path in sys.argv[2:]:
    try:
        summary = KINDS[kind](path)
    except ImportError as e:
        print(f"a tool is missing: {e}", file=sys.stderr)
        sys.exit(2)
    except Exception as e:  # the tool refuses the file
        summary = {"ok": False, "error": f"{type(e).__name__}: {e}"}
    summary.setdefault("ok", True)
    summary["file"] = os.path.basename(path)
    print(json.dumps(summary))
