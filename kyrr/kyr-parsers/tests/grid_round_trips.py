# Grid files made by each format's own public tool, and the values of a grid file as that tool
# places them in the world, for the grid round-trip tests (grid_round_trips_test.cpp).
#
#   grid_round_trips.py make DIR     writes the fixtures into DIR
#   grid_round_trips.py dump FILE    prints one line "x y z value" per value of FILE's grid,
#                                    the position being where the public tool puts the value
#                                    (trace sample, netCDF coordinates, VTK cell centre or
#                                    point, CSV row); GOCAD and Isatis files, which have no
#                                    public tool, as their header places them
#
# Every fixture has distinct values per cell, a different count per axis and at least one axis
# that descends or is turned, so that a mirrored, transposed or shifted copy shows.
import sys

import numpy as np


def value(i, j, k):
    return i * 100.0 + j * 10.0 + k * 0.5


# ---- SEG-Y (segyio) -------------------------------------------------------------------------------

def make_segy(path, inlines, crosslines, ns=5, interval=4000, crossline_step=(3000, 4000), inline_step=(-8000, 6000)):
    import segyio
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(ns))
    spec.tracecount = len(inlines) * len(crosslines)
    with segyio.create(path, spec) as f:
        f.bin.update({segyio.BinField.Interval: interval, segyio.BinField.Samples: ns})
        t = 0
        for il in inlines:
            for xl in crosslines:
                # By default crosslines step (30, 40) m, inlines (-80, 60) m: a grid turned in the plane.
                x = 100000000 + crossline_step[0] * xl + inline_step[0] * il
                y = 200000000 + crossline_step[1] * xl + inline_step[1] * il
                f.header[t] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                               segyio.TraceField.CDP_X: x, segyio.TraceField.CDP_Y: y,
                               segyio.TraceField.SourceGroupScalar: -100,
                               segyio.TraceField.TRACE_SAMPLE_COUNT: ns,
                               segyio.TraceField.TRACE_SAMPLE_INTERVAL: interval}
                f.trace[t] = np.array([value(il, xl, k) for k in range(ns)], dtype=np.float32)
                t += 1


def dump_segy(path):
    import segyio
    with segyio.open(path, ignore_geometry=True) as f:
        dt = f.bin[segyio.BinField.Interval] / 1000.0
        for t in range(f.tracecount):
            h = f.header[t]
            s = h[segyio.TraceField.SourceGroupScalar]
            scale = 1.0 if s == 0 else (1.0 / -s if s < 0 else float(s))
            x = h[segyio.TraceField.CDP_X] * scale
            y = h[segyio.TraceField.CDP_Y] * scale
            # Sample k lies k intervals down the trace: at the height -k dt, as the other
            # formats place a time axis (z up).
            for k, v in enumerate(f.trace[t]):
                print(f"{x:.3f} {y:.3f} {-k * dt:.3f} {v:.4f}")


# ---- netCDF (netCDF4-python) ------------------------------------------------------------------------

def make_netcdf(path, order):
    import netCDF4
    xs = 500.0 + 10.0 * np.arange(3)      # ascending
    ys = 9000.0 - 20.0 * np.arange(4)     # descending (north-up)
    zs = 5.0 * np.arange(5)
    with netCDF4.Dataset(path, "w") as d:
        for name, vals, attrs in (("x", xs, {"axis": "X", "units": "m"}), ("y", ys, {"axis": "Y", "units": "m"}),
                                  ("z", zs, {"axis": "Z", "units": "m", "positive": "up"})):
            d.createDimension(name, len(vals))
            var = d.createVariable(name, "f8", (name,))
            var[:] = vals
            for k, v in attrs.items():
                var.setncattr(k, v)
        p = d.createVariable("p", "f4", tuple(order))
        shape = [{"x": 3, "y": 4, "z": 5}[n] for n in order]
        data = np.zeros(shape, dtype=np.float32)
        for at in np.ndindex(*shape):
            pos = dict(zip(order, at))
            data[at] = value(pos["x"], pos["y"], pos["z"])
        p[:] = data


def dump_netcdf(path):
    import netCDF4
    with netCDF4.Dataset(path) as d:
        var = next(v for v in d.variables.values() if v.ndim == 3)
        data = np.ma.filled(var[:], np.nan)
        coords = []
        for name in var.dimensions:
            c = d.variables[name]
            vals = np.array(c[:], dtype=float)
            if getattr(c, "positive", "up") == "down":
                vals = -vals
            coords.append((name, vals))
        for at in np.ndindex(*data.shape):
            pos = {name: vals[i] for (name, vals), i in zip(coords, at)}
            z = pos.get("z", pos.get("t", 0.0))
            print(f"{pos['x']:.3f} {pos['y']:.3f} {z:.3f} {data[at]:.4f}")


# ---- VTK (python3-vtk9) ----------------------------------------------------------------------------

def make_vtk(path, spacing, on_points):
    import vtk
    from vtk.util import numpy_support
    image = vtk.vtkImageData()
    # 3 x 4 x 5 values: as cells of 4 x 5 x 6 points, or on 3 x 4 x 5 points.
    image.SetDimensions(*((3, 4, 5) if on_points else (4, 5, 6)))
    image.SetOrigin(100.0, 200.0, -50.0)
    image.SetSpacing(*spacing)
    vals = np.array([value(i, j, k) for k in range(5) for j in range(4) for i in range(3)], dtype=np.float32)
    arr = numpy_support.numpy_to_vtk(vals, deep=True)
    arr.SetName("p")
    (image.GetPointData() if on_points else image.GetCellData()).AddArray(arr)
    if path.endswith(".vti"):
        w = vtk.vtkXMLImageDataWriter()
        w.SetDataModeToAscii()
    else:
        w = vtk.vtkStructuredPointsWriter()
    w.SetFileName(path)
    w.SetInputData(image)
    w.Write()


def dump_vtk(path):
    import vtk
    from vtk.util import numpy_support
    if path.endswith(".vti"):
        r = vtk.vtkXMLImageDataReader()
    else:
        r = vtk.vtkDataSetReader()
    r.SetFileName(path)
    r.Update()
    data = r.GetOutput()
    # The fixtures' values are "p"; a SEG-Y file's, written again, its one trace property.
    name = "p"
    if data.GetCellData().GetArray(name) is None and data.GetPointData().GetArray(name) is None:
        name = (data.GetCellData() if data.GetCellData().GetNumberOfArrays() else data.GetPointData()).GetArrayName(0)
    if data.GetCellData().GetArray(name) is not None:
        arr = data.GetCellData().GetArray(name)
        centres = vtk.vtkCellCenters()
        centres.SetInputData(data)
        centres.Update()
        pts = centres.GetOutput().GetPoints()
    else:
        arr = data.GetPointData().GetArray(name)
        pts = data.GetPoints() if hasattr(data, "GetPoints") and data.GetPoints() is not None else None
        if pts is None:
            pts = vtk.vtkPoints()
            for i in range(data.GetNumberOfPoints()):
                pts.InsertNextPoint(data.GetPoint(i))
    vals = numpy_support.vtk_to_numpy(arr)
    for i in range(len(vals)):
        x, y, z = pts.GetPoint(i)
        print(f"{x:.3f} {y:.3f} {z:.3f} {float(vals[i]):.4f}")


# ---- GOCAD Voxet (no public tool: read as the header says) -------------------------------------------
# AXIS_U, AXIS_V and AXIS_W span AXIS_N steps each (from AXIS_MIN to AXIS_MAX of them) from AXIS_O on:
# node i at AXIS_O + (MIN + (MAX - MIN) * i / N) of the axis, each value at its node.

def dump_voxet(path):
    import os
    head = {}
    prop_file = None
    esize = 4
    with open(path, encoding="latin-1") as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] in ("AXIS_O", "AXIS_U", "AXIS_V", "AXIS_W", "AXIS_N", "AXIS_MIN", "AXIS_MAX"):
                head[parts[0]] = [float(p) for p in parts[1:4]]
            elif parts[0] == "PROP_FILE" and prop_file is None:
                prop_file = " ".join(parts[2:])
            elif parts[0] == "PROP_ESIZE" and parts[1] == "1":
                esize = int(parts[2])
    n = [int(v) for v in head["AXIS_N"]]
    lo, hi = head.get("AXIS_MIN", [0, 0, 0]), head.get("AXIS_MAX", [1, 1, 1])
    o, u, v, w = (np.array(head[k]) for k in ("AXIS_O", "AXIS_U", "AXIS_V", "AXIS_W"))
    raw = np.fromfile(os.path.join(os.path.dirname(path), prop_file), dtype=">f4" if esize == 4 else ">f8")
    t = 0
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                f = [lo[a] + (hi[a] - lo[a]) * q / n[a] for a, q in enumerate((i, j, k))]
                p = o + f[0] * u + f[1] * v + f[2] * w
                print(f"{p[0]:.3f} {p[1]:.3f} {p[2]:.3f} {float(raw[t]):.4f}")
                t += 1


def make_voxet(path, name, u, v, w):
    # GOCAD has no public tool: the header and the big-endian property file as the format has them.
    with open(path, "w") as f:
        f.write(f"GOCAD Voxet 1\nHEADER {{\nname:{name}\n}}\nZPOSITIVE Elevation\nAXIS_O 1000 2000 -100\n"
                f"AXIS_U {u}\nAXIS_V {v}\nAXIS_W {w}\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 3 4 5\n"
                f"PROPERTY 1 p\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 RAW\nPROP_FILE 1 {name}_p@@\nEND\n")
    vals = np.array([value(i, j, k) for k in range(5) for j in range(4) for i in range(3)], dtype=">f4")
    vals.tofile(path.rsplit("/", 1)[0] + f"/{name}_p@@")


def make_gsurf(path, name):
    # A 2D grid of 3 x 4 nodes, u descending along y, v along x; heights in its Z property, one
    # node without a height.
    with open(path, "w") as f:
        f.write(f"GOCAD GSurf 1\nHEADER {{\nname:{name}\n}}\nZPOSITIVE Elevation\nORIGIN 1000 2000 0\n"
                f"AXIS_U 0 -30 0\nAXIS_V 80 0 0\nAXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 3 4\n"
                f"PROPERTY 1 Z\nPROP_NO_DATA_VALUE 1 -99999\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 {name}_z@@\n"
                f"PROPERTY 2 p\nPROP_ESIZE 2 4\nPROP_ETYPE 2 IEEE\nPROP_FILE 2 {name}_p@@\nEND\n")
    folder = path.rsplit("/", 1)[0]
    heights = [-99999.0 if (i, j) == (2, 1) else 50.0 + 3 * i + 7 * j for j in range(4) for i in range(3)]
    np.array(heights, dtype=">f4").tofile(f"{folder}/{name}_z@@")
    np.array([value(i, j, 0) for j in range(4) for i in range(3)], dtype=">f4").tofile(f"{folder}/{name}_p@@")


def make(out):
    make_gsurf(f"{out}/surface.gs", "surface")
    # u along y, v along -x: a voxet turned a quarter in the plane; and one whose w points down.
    make_voxet(f"{out}/u_along_y.vo", "u_along_y", "0 20 0", "-60 0 0", "0 0 20")
    make_voxet(f"{out}/w_down.vo", "w_down", "20 0 0", "0 60 0", "0 0 -20")

    make_segy(f"{out}/inlines_down.sgy", [12, 11, 10], [20, 21, 22, 23])
    make_segy(f"{out}/crosslines_down.sgy", [10, 11, 12], [23, 22, 21, 20])
    # Crosslines along x (25 m), inlines along y (50 m): a grid that other formats hold as it lies.
    make_segy(f"{out}/straight.sgy", [10, 11, 12], [20, 21, 22, 23], crossline_step=(2500, 0), inline_step=(0, 5000))
    make_netcdf(f"{out}/zyx.nc", ["z", "y", "x"])
    make_netcdf(f"{out}/yxz.nc", ["y", "x", "z"])
    make_vtk(f"{out}/cells.vtk", (10.0, 20.0, 5.0), False)
    make_vtk(f"{out}/y_down.vtk", (10.0, -20.0, 5.0), False)
    make_vtk(f"{out}/points.vtk", (10.0, 20.0, 5.0), True)
    make_vtk(f"{out}/cells.vti", (10.0, 20.0, 5.0), False)


def dump_gsurf(path):
    # AXIS_U and AXIS_V span AXIS_N steps from ORIGIN: node i at ORIGIN + i / N of AXIS_U, at its
    # height (the W or Z property); nodes without a height (its no-data value) are left out.
    import os
    head, files, names, sizes, no_data = {}, {}, {}, {}, {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] in ("ORIGIN", "AXIS_U", "AXIS_V", "AXIS_N", "AXIS_MIN", "AXIS_MAX"):
                head[parts[0]] = [float(p) for p in parts[1:4]]
            elif parts[0] == "PROPERTY":
                names[parts[1]] = parts[2]
            elif parts[0] == "PROP_FILE":
                files[names[parts[1]]] = " ".join(parts[2:])
            elif parts[0] == "PROP_ESIZE":
                sizes[names[parts[1]]] = int(parts[2])
            elif parts[0] == "PROP_NO_DATA_VALUE":
                no_data[names[parts[1]]] = float(parts[2])
    n = [int(v) for v in head["AXIS_N"][:2]]
    lo, hi = head.get("AXIS_MIN", [0, 0, 0]), head.get("AXIS_MAX", [1, 1, 1])
    o, u, v = (np.array(head[k]) for k in ("ORIGIN", "AXIS_U", "AXIS_V"))
    folder = os.path.dirname(path)
    height_name = next(k for k in ("W", "Z") if k in files)
    z_type = ">f8" if sizes.get(height_name) == 8 else ">f4"
    z = np.fromfile(os.path.join(folder, files[height_name]), dtype=z_type)
    z_none = np.array(no_data.get(height_name, -99999.0)).astype(z_type).item()
    # Each property file holds elements of its PROP_ESIZE: 4-byte floats or 8-byte doubles.
    p = np.fromfile(os.path.join(folder, files["p"]), dtype=">f8" if sizes.get("p") == 8 else ">f4")
    t = 0
    for j in range(n[1]):
        for i in range(n[0]):
            if z[t].item() != z_none:
                q = o + (lo[0] + (hi[0] - lo[0]) * i / n[0]) * u + (lo[1] + (hi[1] - lo[1]) * j / n[1]) * v
                print(f"{q[0]:.3f} {q[1]:.3f} {float(z[t]):.3f} {float(p[t]):.4f}")
            t += 1


# ---- Isatis (no public tool: read as the header says) ------------------------------------------------
# x0, y0, z0 is the centre of the first cell, each value at its cell's centre; rows in +X +Y +Z
# order (x fastest), one line of column names after the header. Only grids that are not turned.

def dump_isatis(path):
    import re
    head = {}
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                for key, val in re.findall(r"(\w+)=([-+0-9.eE]+)", line):
                    head[key] = val
            else:
                rows.append(line.rstrip("\n"))
    if any(float(head.get(a, "0")) != 0 for a in ("theta", "phi", "psi")):
        sys.exit(f"{path}: a turned Isatis grid is not dumped")
    o = [float(head[k]) for k in ("x0", "y0", "z0")]
    d = [float(head[k]) for k in ("dx", "dy", "dz")]
    n = [int(head[k]) for k in ("nx", "ny", "nz")]
    values = rows[1:]
    t = 0
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                v = float(values[t].split(",")[0])
                print(f"{o[0] + i * d[0]:.3f} {o[1] + j * d[1]:.3f} {o[2] + k * d[2]:.3f} {v:.4f}")
                t += 1


# ---- CSV: one row per value, x, y and z its place ----------------------------------------------------

def dump_csv(path):
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    names = rows[0]
    at = [names.index(c) for c in ("x", "y", "z")]
    value = next(i for i, c in enumerate(names) if c not in ("x", "y", "z"))
    for r in rows[1:]:
        x, y, z = (float(r[i]) for i in at)
        print(f"{x:.3f} {y:.3f} {z:.3f} {float(r[value]):.4f}")


def dump(path):
    if path.endswith((".sgy", ".segy")):
        dump_segy(path)
    elif path.endswith(".nc"):
        dump_netcdf(path)
    elif path.endswith((".vtk", ".vti")):
        dump_vtk(path)
    elif path.endswith(".gs"):
        dump_gsurf(path)
    elif path.endswith(".vo"):
        dump_voxet(path)
    elif path.endswith(".hd"):
        dump_isatis(path)
    elif path.endswith(".csv"):
        dump_csv(path)
    else:
        sys.exit(f"no dump for {path}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2])
