#!/usr/bin/python3
"""Reads every position of a downloaded file with its format's own public tool and compares it
with the source's positions carried into the file's SRS by PROJ (cs2cs).

usage: placement.py KIND SOURCE FORMAT OUTPUT_DIR TARGET_CRS

KIND is trip_files.py's kind of SOURCE (mesh, sgrid, points, lines, grid, segy), read in EPSG:25832;
FORMAT names the output reader below; TARGET_CRS is the SRS the download was asked for
("EPSG:25832" when none was asked for). Positions are compared as sets: each written position
lies within 1 mm of a source position and each source position within 1 mm of a written one
(for a SEG-Y cube the trace positions, x and y only). Geographic positions are compared in metres
on the ground; formats placed on the Earth by a frame of their own (KML models, I3S layers in the
SRS their WKT names, 3D Tiles in Earth-centred coordinates) are compared in longitude, latitude
and height, carried there by PROJ. STL's 32-bit floats are compared with the target's positions
rounded to float32. Exits 0 when every check holds, 1 with the failures listed otherwise."""

import glob
import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "kyr-writers", "tests"))
import check_georef as georef  # noqa: E402  (cs2cs with axis order, the glTF and KML decoders)
import trip_files  # noqa: E402  (the round trips' readers of the same files)

import functools  # noqa: E402
import subprocess  # noqa: E402


def run_utf8(args, stdin=None):
    # PROJ's texts hold degree signs: read them as UTF-8 whatever the locale.
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args[:3])}: {done.stderr.strip()}")
    return done.stdout


georef.run = run_utf8
georef.north_first = functools.lru_cache(maxsize=None)(georef.north_first)

SOURCE_CRS = "EPSG:25832"
TOLERANCE = 0.001

failures = []


def fail(text):
    failures.append(text)


def one(out, pattern):
    found = sorted(glob.glob(os.path.join(out, "**", pattern), recursive=True))
    if len(found) != 1:
        raise RuntimeError(f"{len(found)} files {pattern} in {out}")
    return found[0]


# ---- readers of full-precision positions -----------------------------------------------------


def vtk_points(path):
    import vtk
    vtk.vtkObject.GlobalWarningDisplayOff()
    r = vtk.vtkDataSetReader()
    r.SetFileName(path)
    r.Update()
    out = r.GetOutput()
    return [out.GetPoint(i) for i in range(out.GetNumberOfPoints())]


def ogr_points(path, **open_options):
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.OpenEx(path, gdal.OF_VECTOR | gdal.OF_READONLY,
                     open_options=[f"{k}={v}" for k, v in open_options.items()])
    out = []
    srs = None
    for n in range(ds.GetLayerCount()):
        layer = ds.GetLayerByIndex(n)
        srs = layer.GetSpatialRef() or srs
        for f in layer:
            g = f.GetGeometryRef()
            if g is None:
                continue
            stack = [g]
            while stack:
                h = stack.pop()
                if h.GetGeometryCount():
                    stack.extend(h.GetGeometryRef(k) for k in range(h.GetGeometryCount()))
                else:
                    out.extend(h.GetPoint(k) for k in range(h.GetPointCount()))
    return out, srs


def netcdf_cells(path):
    """The places of the first 3-D variable's values, as the round trips' reading places them."""
    import netCDF4
    out = []
    with netCDF4.Dataset(path) as nc:
        first = None
        for var, _, place in trip_files.netcdf_grid_places(nc):
            first = first or var.name
            if var.name != first:
                break
            out.append(place)
    return out


def netcdf_lon_lat(path):
    """The longitude and latitude of every horizontal node, from the 2-D "lon" and "lat" variables a
    CF reader places a grid by; none when the file has none."""
    import netCDF4
    import numpy
    with netCDF4.Dataset(path) as nc:
        found = {getattr(v, "standard_name", ""): v for v in nc.variables.values() if v.ndim == 2}
        if "longitude" not in found or "latitude" not in found:
            return None
        lon = numpy.asarray(found["longitude"][:], dtype="f8").ravel()
        lat = numpy.asarray(found["latitude"][:], dtype="f8").ravel()
        return [(a, b, 0.0) for a, b in zip(lon, lat)]


def segy_traces(path):
    import segyio
    out = []
    with segyio.open(path, ignore_geometry=True) as f:
        for tr in range(f.tracecount):
            h = f.header[tr]
            scalar = h[segyio.su.scalco]
            factor = 1.0 if scalar == 0 else (1.0 / -scalar if scalar < 0 else float(scalar))
            out.append((h[segyio.su.cdpx] * factor, h[segyio.su.cdpy] * factor, 0.0))
    return out


def source_positions(kind, path):
    if kind in ("mesh", "sgrid"):
        return vtk_points(path)
    if kind in ("points", "lines"):
        return ogr_points(path)[0]
    if kind == "grid":
        return netcdf_cells(path)
    if kind == "segy":
        return segy_traces(path)
    raise RuntimeError(f"no source reader for {kind}")


def usd_positions(path):
    """The points of a USD text layer in the layer's frame (Y up: x, z, -y), with the prim's
    translation, back in the source's axes."""
    text = open(path, encoding="utf-8").read()
    number = r"(-?[0-9.eE+-]+|-?inf|nan)"
    triple = re.compile(rf"\(\s*{number}\s*,\s*{number}\s*,\s*{number}\s*\)")
    t = (0.0, 0.0, 0.0)
    m = re.search(r"double3 xformOp:translate = (\([^)]*\))", text)
    if m:
        t = tuple(float(v) for v in triple.match(m.group(1)).groups())
    m = re.search(r"point3f\[\] points = \[([^\]]*)\]", text)
    out = []
    for g in triple.finditer(m.group(1) if m else ""):
        # point3f: each offset a 32-bit float, as a USD reader holds it.
        import numpy
        x, y, z = (float(numpy.float32(float(v))) for v in g.groups())
        px, py, pz = x + t[0], y + t[1], z + t[2]
        out.append((px, -pz, py))
    return out


def gltf_positions(path):
    """A binary glTF's positions through the node matrices, back from the writer's y-up scene (the
    source's y and z exchanged, a mirror whose faces the writer turns round) to the source's axes."""
    out = []
    for pts, _, _, _ in georef.glb_positions(path):
        out.extend((x, z, y) for x, y, z in pts)
    return out


def kml_model_positions(out_dir):
    """The COLLADA model vertices, placed in the east-north-up frame at each model's location,
    as longitude, latitude and height."""
    import xml.etree.ElementTree as ET
    ns = {"k": "http://www.opengis.net/kml/2.2", "c": "http://www.collada.org/2005/11/COLLADASchema"}
    result = []
    for kml_path in glob.glob(os.path.join(out_dir, "*.kml")):
        for m in ET.parse(kml_path).getroot().findall(".//k:Model", ns):
            loc = m.find("k:Location", ns)
            lon0, lat0, alt0 = (float(loc.findtext(f"k:{t}", namespaces=ns)) for t in ("longitude", "latitude",
                                                                                      "altitude"))
            href = m.findtext("k:Link/k:href", namespaces=ns)
            dae = ET.parse(os.path.join(out_dir, href)).getroot()
            arrays = {a.get("id"): [float(v) for v in (a.text or "").split()]
                      for a in dae.iter("{%s}float_array" % ns["c"])}
            pos = next(v for k, v in arrays.items() if k.endswith("-mesh-positions-array"))
            origin = georef.geo_to_ecef([(lon0, lat0, alt0)])[0]
            e, n, u = georef.enu_axes(lon0, lat0)
            ecef = [tuple(o + pos[i] * a + pos[i + 1] * b + pos[i + 2] * c for o, a, b, c in zip(origin, e, n, u))
                    for i in range(0, len(pos), 3)]
            result.extend(georef.ecef_to_geo(ecef))
    return result


def ifc_positions(path):
    """The vertices web-ifc's geometry engine places in the world (scripts/checkers/web-ifc-summary.js)."""
    import json
    import subprocess
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts", "checkers",
                          "web-ifc-summary.js")
    done = subprocess.run(["node", script, path], capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0:
        raise RuntimeError(f"web-ifc: {done.stdout}{done.stderr}")
    return [tuple(v) for m in json.loads(done.stdout)["meshes"] for v in m["vertices"]]


def resqml_positions(out_dir):
    """The points of a RESQML package: the (x, y, z) arrays of its HDF5 file (h5py), moved by the
    offsets of the local CRS its XML parts declare."""
    import h5py
    import numpy
    import xml.etree.ElementTree as ET
    import zipfile
    offset = [0.0, 0.0, 0.0]
    with zipfile.ZipFile(one(out_dir, "*.epc")) as z:
        for name in z.namelist():
            if not name.endswith(".xml") or "Crs" not in name:
                continue
            root = ET.fromstring(z.read(name))
            for k, tag in enumerate(("XOffset", "YOffset", "ZOffset")):
                for el in root.iter():
                    if el.tag.endswith("}" + tag) and el.text:
                        offset[k] = float(el.text)
    out = []

    def visit(_, obj):
        if isinstance(obj, h5py.Dataset) and obj.ndim >= 2 and obj.shape[-1] == 3 and obj.dtype.kind == "f":
            for p in numpy.asarray(obj[()], dtype="f8").reshape(-1, 3):
                out.append((p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]))

    with h5py.File(one(out_dir, "*.h5"), "r") as f:
        f.visititems(visit)
    return out


def dxf_positions(path):
    import ezdxf
    out = []
    for e in ezdxf.readfile(path).modelspace():
        kind = e.dxftype()
        if kind == "POLYLINE":
            out.extend(tuple(v.dxf.location) for v in e.vertices)
        elif kind == "LINE":
            out.extend([tuple(e.dxf.start), tuple(e.dxf.end)])
        elif kind == "3DFACE":
            out.extend(tuple(e.dxf.get(f"vtx{k}")) for k in range(4))
        elif kind == "POINT":
            out.append(tuple(e.dxf.location))
    return out


def obj_positions(path):
    out = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("v "):
            x, y, z = (float(v) for v in line.split()[1:4])
            out.append((x, y, z))
    return out


def gz_member(z, name):
    data = z.read(name)
    import gzip
    return gzip.decompress(data) if name.endswith(".gz") else data


def i3s_layers(out_dir):
    """Each scene layer package's positions as it places them, with the WKT of its layer: a mesh
    node's 32-bit float positions are offsets from the centre of the node's bounding sphere (the
    geometry buffer laid out as the node's feature document says), a point node's features hold
    their positions whole."""
    import json
    import struct
    import zipfile
    layers = []
    for path in sorted(glob.glob(os.path.join(out_dir, "**", "*.slpk"), recursive=True)):
        field_tool_accepts("I3S", "i3s-slpk-read.mjs", path)
        z = zipfile.ZipFile(path)
        names = set(z.namelist())
        wkt = json.loads(gz_member(z, "3dSceneLayer.json.gz"))["spatialReference"]["wkt"]
        pts = []
        for name in sorted(names):
            if not name.endswith("3dNodeIndexDocument.json.gz") or name.startswith("nodes/root/"):
                continue
            node_dir = name.rsplit("/", 1)[0]
            centre = json.loads(gz_member(z, name))["mbs"][:3]
            features = json.loads(gz_member(z, f"{node_dir}/features/0.json.gz"))
            geometry = f"{node_dir}/geometries/0.bin.gz"
            if geometry in names:
                buffer = gz_member(z, geometry)
                for g in features["geometryData"]:
                    pos = g["params"]["vertexAttributes"]["position"]
                    v = struct.unpack_from("<%df" % (3 * pos["count"]), buffer, pos["byteOffset"])
                    pts.extend(tuple(centre[i] + v[3 * k + i] for i in range(3)) for k in range(pos["count"]))
            else:
                pts.extend(tuple(f["position"]) for f in features["featureData"])
        layers.append((wkt, pts))
    return layers


CHECKERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts", "checkers")


def field_tool_accepts(what, script, path):
    """Runs one of scripts/checkers (the field's own readers and validators, installed by
    scripts/install-deps) on `path`; its refusal is a failure."""
    import subprocess
    done = subprocess.run(["node", os.path.join(CHECKERS, script), path], capture_output=True, text=True,
                          encoding="utf-8")
    if done.returncode != 0:
        fail(f"{what}: {script} refuses {os.path.basename(path)}: {(done.stdout + done.stderr).strip()[:2000]}")


def tiles3d_ecef(out_dir):
    """The Earth-centred positions of every tile's content: its glb's positions through the node
    matrices, from glTF's y up into the tile frame (z up), then through the tile transforms."""
    import json
    out = []
    sets = sorted(glob.glob(os.path.join(out_dir, "**", "*.json"), recursive=True))
    if len(sets) != 1:
        raise RuntimeError(f"{len(sets)} tile sets in {out_dir}")

    def walk(tile, parent):
        m = parent
        t = tile.get("transform")
        if t:
            tm = [[t[c * 4 + r] for c in range(4)] for r in range(4)]
            m = [[sum(parent[r][k] * tm[k][c] for k in range(4)) for c in range(4)] for r in range(4)]
        content = tile.get("content", {}).get("uri")
        if content:
            glb = os.path.join(os.path.dirname(sets[0]), content)
            field_tool_accepts("3D Tiles", "gltf-validate.js", glb)
            for pts, _, _, _ in georef.glb_positions(glb):
                for x, y, z in pts:
                    p = (x, -z, y, 1.0)
                    out.append(tuple(sum(m[r][k] * p[k] for k in range(4)) for r in range(3)))
        for c in tile.get("children", []):
            walk(c, m)

    identity = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    field_tool_accepts("3D Tiles", "tiles3d-read.mjs", sets[0])
    walk(json.load(open(sets[0], encoding="utf-8"))["root"], identity)
    return out


def web_positions(out_dir):
    """The web viewer's binary positions: inline.json places them, 32-bit floats from the box's
    minimum corner (position less localPosition); the chunked layout (a list of chunks) holds
    each level's new vertices quantised to 16 bits over the chunk's box, after its 32-bit
    indices and 20 bytes of colour and texture coordinates per vertex."""
    import json
    import struct
    path = one(out_dir, "inline.json")
    doc = json.load(open(path, encoding="utf-8"))
    d = os.path.dirname(path)
    out = []
    if isinstance(doc, list):
        for chunk in doc:
            base = [chunk["position"][k] for k in "xyz"]
            size = [chunk["size"][k] for k in "xyz"]
            for level in chunk["levels"]:
                raw = open(os.path.join(d, level["src"]), "rb").read()
                count = level["vertexCount"]
                q = struct.unpack_from("<%dH" % (3 * count), raw, 4 * level["indexCount"] + 20 * count)
                out.extend(tuple(base[i] + q[3 * v + i] / 65535 * size[i] for i in range(3)) for v in range(count))
        return out
    base = [doc["position"][k] - doc["localPosition"][k] for k in "xyz"]
    raw = open(os.path.join(d, doc["positions"]), "rb").read()
    v = struct.unpack("<%df" % (len(raw) // 4), raw)
    return [tuple(base[i] + v[3 * k + i] for i in range(3)) for k in range(len(v) // 3)]


def stl_positions(path):
    """A binary STL's corners as the format defines it: 80 header bytes, a facet count, then per
    facet a normal, three corners (32-bit floats) and two attribute bytes."""
    import struct
    data = open(path, "rb").read()
    (count,) = struct.unpack_from("<I", data, 80)
    out = []
    for t in range(count):
        v = struct.unpack_from("<12f", data, 84 + 50 * t)
        out.extend([v[3:6], v[6:9], v[9:12]])
    return out


def float32(points):
    import numpy
    return [tuple(float(numpy.float32(c)) for c in p) for p in points]


def sfs_positions(path):
    """The coordinate triples of simple-feature text ("tin z (((x y z, ...)))", "multipoint z
    ((x y z), ...)", ...)."""
    number = r"(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)"
    return [tuple(float(v) for v in m.groups())
            for m in re.finditer(rf"{number} {number} {number}", open(path, encoding="utf-8").read())]


def gocad_crs_name(path):
    m = re.search(r'GOCAD_ORIGINAL_COORDINATE_SYSTEM\s+NAME "([^"]*)"', open(path, encoding="utf-8").read())
    return m.group(1) if m else None


def crs_name(crs):
    m = re.search(r'^[A-Z]+\["([^"]*)"', georef.run(["projinfo", "-o", "WKT2_2019", "-q", crs]).strip())
    return m.group(1) if m else None


def gocad_voxet_nodes(text):
    """A Voxet's nodes as its header places them: node (i, j, k) at AXIS_O plus each axis vector
    times MIN + (MAX - MIN) i / N of its axis; heights negated under ZPOSITIVE Depth."""
    head = {}
    for line in text.splitlines():
        w = line.split()
        if w and w[0] in ("AXIS_O", "AXIS_U", "AXIS_V", "AXIS_W", "AXIS_MIN", "AXIS_MAX", "AXIS_N"):
            head[w[0]] = [float(v) for v in w[1:4]]
    depth = re.search(r"^ZPOSITIVE\s+Depth", text, re.M) is not None
    n = [int(v) for v in head["AXIS_N"]]
    lo, hi = head.get("AXIS_MIN", [0.0] * 3), head.get("AXIS_MAX", [1.0] * 3)
    axes = [head["AXIS_U"], head["AXIS_V"], head["AXIS_W"]]
    out = []
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                f = [lo[a] + (hi[a] - lo[a]) * q / n[a] for a, q in enumerate((i, j, k))]
                p = [head["AXIS_O"][c] + sum(f[a] * axes[a][c] for a in range(3)) for c in range(3)]
                out.append((p[0], p[1], -p[2] if depth else p[2]))
    return out


def gocad_positions(out_dir):
    """A GOCAD object's vertices: VRTX/PVRTX lines of its text (TSurf, PLine, VSet), for an SGrid
    the big-endian points file its header names (doubles or 32-bit floats), for a Voxet its
    nodes."""
    import struct
    found = [p for p in glob.glob(os.path.join(out_dir, "*")) if p.endswith((".ts", ".pl", ".vs", ".sg", ".vo"))]
    if len(found) != 1:
        raise RuntimeError(f"{len(found)} GOCAD files in {out_dir}")
    path = found[0]
    text = open(path, encoding="utf-8").read()
    if path.endswith(".vo"):
        return path, gocad_voxet_nodes(text)
    if path.endswith(".sg"):
        points = re.search(r"^POINTS_FILE (.*)$", text, re.M).group(1).strip()
        offset = int(re.search(r"^POINTS_OFFSET (\d+)", text, re.M).group(1))
        double = re.search(r"^BINARY_POINTS_IN_DOUBLE_PRECISION 1", text, re.M) is not None
        raw = open(os.path.join(out_dir, points), "rb").read()[offset:]
        code, size = (">3d", 24) if double else (">3f", 12)
        return path, [struct.unpack_from(code, raw, k) for k in range(0, len(raw) - size + 1, size)]
    out = []
    for line in text.splitlines():
        w = line.split()
        if w and w[0] in ("VRTX", "PVRTX"):
            out.append(tuple(float(v) for v in w[2:5]))
    return path, out


def isatis_nodes(path):
    """An Isatis grid header's nodes: nx by ny by nz nodes from x0, y0, z0 at the steps dx, dy, dz
    along the grid's axes, which are turned by psi about x, then by theta about z (degrees,
    anticlockwise); a turn by phi (about y) is not decoded."""
    text = open(path, encoding="utf-8").read()
    value = {k: float(v) for k, v in re.findall(r"\b(x0|y0|z0|dx|dy|dz|nx|ny|nz|theta|phi|psi)=(-?[0-9.eE+-]+)", text)}
    if value.get("phi", 0) != 0:
        raise RuntimeError(f"Isatis grid turned by phi {value['phi']}: not decoded")
    t, r = math.radians(value.get("theta", 0)), math.radians(value.get("psi", 0))
    out = []
    for k in range(int(value["nz"])):
        for j in range(int(value["ny"])):
            for i in range(int(value["nx"])):
                u, v, w = i * value["dx"], j * value["dy"], k * value["dz"]
                v, w = v * math.cos(r) - w * math.sin(r), v * math.sin(r) + w * math.cos(r)
                out.append((value["x0"] + u * math.cos(t) - v * math.sin(t),
                            value["y0"] + u * math.sin(t) + v * math.cos(t), value["z0"] + w))
    return out


# ---- comparison ------------------------------------------------------------------------------


def geographic(crs):
    return crs in ("EPSG:4326", "EPSG:4979")


def distance(a, b, degrees):
    if degrees:
        h, v = georef.geo_distance(a, b)
        return max(h, v)
    return math.dist(a, b)


def compare_sets(what, got, expected, degrees, xy_only=False, tolerance=TOLERANCE):
    if xy_only:
        got = [(p[0], p[1], 0.0) for p in got]
        expected = [(p[0], p[1], 0.0) for p in expected]
    if not got:
        fail(f"{what}: no positions read")
        return
    worst = (0.0, None, None)
    for label, a, b in (("written", got, expected), ("source", expected, got)):
        for p in a:
            best = min(b, key=lambda q: distance(p, q, degrees))
            d = distance(p, best, degrees)
            if d > worst[0]:
                worst = (d, label, p, best)
    if worst[0] > tolerance:
        fail(f"{what}: a {worst[1]} position {worst[2]} is {worst[0]:.6f} m from the nearest other {worst[3]}")


def main():
    kind, source, fmt, out_dir, target = sys.argv[1:6]
    if os.environ.get("KYR_PLACEMENT_KEEP"):
        # For a look at a failing row's files.
        import shutil
        shutil.copytree(out_dir, os.path.join(os.environ["KYR_PLACEMENT_KEEP"], f"{kind}-{fmt}-{target.replace(':', '')}"),
                        dirs_exist_ok=True)
    src = source_positions(kind, source)
    expected = georef.transform(SOURCE_CRS, target, src)
    degrees = geographic(target)
    xy = kind == "segy"
    if fmt == "kml-model":
        expected = georef.transform(SOURCE_CRS, "EPSG:4979", src)
        compare_sets("KML model", kml_model_positions(out_dir), expected, True)
    elif fmt in ("geojson", "gpkg", "shp", "csv"):
        pattern = {"geojson": "*.json", "gpkg": "*.gpkg", "shp": "*.shp", "csv": "*.csv"}[fmt]
        options = {"X_POSSIBLE_NAMES": "x,X", "Y_POSSIBLE_NAMES": "y,Y", "Z_POSSIBLE_NAMES": "z,Z"} if fmt == "csv" else {}
        path = one(out_dir, pattern)
        got, srs = ogr_points(path, **options)
        if fmt != "csv":
            # The SRS the file names, as GDAL reads it, is the one its positions are in.
            found = None
            if srs is not None:
                srs.AutoIdentifyEPSG()
                found = f"{srs.GetAuthorityName(None)}:{srs.GetAuthorityCode(None)}"
            # WGS 84 with heights (4979) is the SRS GDAL gives a file of 4326 with heights.
            if found != target and not (target == "EPSG:4326" and found == "EPSG:4979"):
                fail(f"{fmt}: GDAL reads the SRS {found}, the positions are in {target}")
        compare_sets(fmt, got, expected, degrees, xy)
    elif fmt == "usd":
        compare_sets("USD", usd_positions(one(out_dir, "*.usda")), expected, degrees, xy)
    elif fmt == "gltf":
        got = []
        for path in sorted(glob.glob(os.path.join(out_dir, "**", "*.glb"), recursive=True)):
            got.extend(gltf_positions(path))
        compare_sets("glTF", got, expected, degrees, xy)
    elif fmt == "ifc":
        compare_sets("IFC", ifc_positions(one(out_dir, "*.ifc")), expected, degrees, xy)
    elif fmt == "resqml":
        compare_sets("RESQML", resqml_positions(out_dir), expected, degrees, xy)
    elif fmt == "dxf":
        compare_sets("DXF", dxf_positions(one(out_dir, "*.dxf")), expected, degrees, xy)
    elif fmt == "obj":
        compare_sets("OBJ", obj_positions(one(out_dir, "*.obj")), expected, degrees, xy)
    elif fmt == "vtk":
        compare_sets("VTK", vtk_points(one(out_dir, "*.vtk")), expected, degrees, xy)
    elif fmt == "netcdf":
        path = one(out_dir, "*.nc")
        # Its x and y axes hold the grid's own axes (model coordinates only where the grid is not
        # turned, as in its own SRS); its longitudes and latitudes place it on the Earth.
        if target == SOURCE_CRS:
            compare_sets("netCDF", netcdf_cells(path), expected, degrees, xy)
        lon_lat = netcdf_lon_lat(path)
        if lon_lat is None:
            fail("netCDF: no longitudes and latitudes")
        else:
            compare_sets("netCDF longitudes and latitudes", lon_lat,
                         georef.transform(SOURCE_CRS, "EPSG:4326", src), True, True)
    elif fmt == "segy":
        # A SEG-Y header holds centimetres at such northings (a 32-bit field under the scalar
        # -100), each rounded to the nearest (the writer warns of a move beyond 1 mm): the
        # format's own precision, up to half a centimetre in x and in y.
        compare_sets("SEG-Y", segy_traces(one(out_dir, "*.sgy")), expected, degrees, True,
                     tolerance=0.005 * math.sqrt(2) + 1e-9)
    elif fmt == "i3s":
        # Each layer's positions carried from the SRS its WKT names onto the Earth; that SRS is the
        # target.
        layers = i3s_layers(out_dir)
        if not layers:
            fail("I3S: no scene layer package")
        for wkt, pts in layers:
            georef.check_i3s_reference(wkt, target.split(":")[1])
            compare_sets("I3S", georef.i3s_to_geo(wkt, pts), georef.transform(SOURCE_CRS, "EPSG:4979", src), True, xy)
    elif fmt == "tiles3d":
        # Earth-centred whatever the target: back to longitude, latitude and height with PROJ.
        compare_sets("3D Tiles", georef.ecef_to_geo(tiles3d_ecef(out_dir)),
                     georef.transform(SOURCE_CRS, "EPSG:4979", src), True, xy)
    elif fmt == "web":
        compare_sets("web binary", web_positions(out_dir), expected, degrees, xy)
    elif fmt == "stl":
        # 32-bit floats, as the format fixes them: each coordinate of the target's position
        # rounded to the nearest float32, then within 1 mm.
        compare_sets("STL", stl_positions(one(out_dir, "*.stl")), float32(expected), degrees, xy)
    elif fmt == "sfs":
        compare_sets("SFS", sfs_positions(one(out_dir, "*.SFS")), expected, degrees, xy)
    elif fmt == "gocad":
        path, pts = gocad_positions(out_dir)
        named, wanted = gocad_crs_name(path), crs_name(target)
        if named != wanted:
            fail(f"GOCAD: the coordinate system is named {named!r}, the positions are in {target} ({wanted!r})")
        compare_sets("GOCAD", pts, expected, degrees, xy)
    elif fmt == "isatis":
        compare_sets("Isatis", isatis_nodes(one(out_dir, "*.hd")), expected, degrees, xy)
    else:
        fail(f"no reader for {fmt}")
    failures.extend(georef.failures)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
