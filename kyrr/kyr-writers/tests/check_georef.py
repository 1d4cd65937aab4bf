#!/usr/bin/env python3
"""Reads a written triangle (or its corners) back with independent tools and checks that every
corner lies where PROJ puts the source position on the Earth, that the reference is the source's
and, for models, that the face still points up with its corners in the same turn.

usage: check_georef.py FORMAT DIR EPSG_CODE x0 y0 z0 x1 y1 z1 x2 y2 z2

The source coordinates are given easting first. PROJ (cs2cs, projinfo) and GDAL (ogr2ogr) are run
as programs; the glTF and I3S binary positions, the KML model frame and the tile transforms are
decoded here. Exits 0 when every check holds, 1 with the failures listed otherwise."""

import glob
import gzip
import json
import math
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

# Horizontal and vertical tolerance in metres: far below any mirror, swap, turn or shift of the
# kilometre-sized triangle, above the float32 resolution of offsets of some kilometres.
TOLERANCE = 0.02

failures = []


def fail(text):
    failures.append(text)


def run(args, stdin=None):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args[:3])}: {done.stderr.strip()}")
    return done.stdout


def north_first(crs):
    """True when the first axis of the CRS (as PROJ reads it) points north."""
    wkt = run(["projinfo", "-o", "WKT2_2019", "-q", crs])
    at = wkt.find("AXIS[")
    if at < 0:
        return False
    return "north" in wkt[at:wkt.find("]", at)].lower()


def transform(src, dst, points):
    """Points (first axis east, then north, then height) carried by cs2cs; the result with the
    same order."""
    swap_in = north_first(src)
    swap_out = north_first(dst) and not dst.endswith("4978")
    lines = []
    for p in points:
        a, b = (p[1], p[0]) if swap_in else (p[0], p[1])
        lines.append(f"{a!r} {b!r} {p[2]!r}")
    out = run(["cs2cs", "-f", "%.12f", src, dst], "\n".join(lines) + "\n")
    result = []
    for line in out.splitlines():
        v = [float(t) for t in line.split()[:3]]
        result.append((v[1], v[0], v[2]) if swap_out else tuple(v))
    return result


def geo_distance(a, b):
    """Horizontal and vertical distance in metres of two (lon, lat, h) positions a few
    centimetres apart."""
    dn = (a[1] - b[1]) * 111320.0
    de = (a[0] - b[0]) * 111320.0 * math.cos(math.radians(a[1]))
    return math.hypot(de, dn), abs(a[2] - b[2])


def compare(what, got, expected, tolerances=None):
    if len(got) != len(expected):
        fail(f"{what}: {len(got)} corners read, {len(expected)} written")
        return
    for i, (g, e) in enumerate(zip(got, expected)):
        h, v = geo_distance(g, e)
        t = TOLERANCE if tolerances is None else tolerances[i]
        if h > t or v > t:
            fail(f"{what}: corner {i} at lon/lat/h {g}, expected {e} ({h:.3f} m across, {v:.3f} m up)")


def ecef_to_geo(points):
    return transform("EPSG:4978", "EPSG:4979", points)


def geo_to_ecef(points):
    return transform("EPSG:4979", "EPSG:4978", points)


def enu_axes(lon, lat):
    lo, la = math.radians(lon), math.radians(lat)
    east = (-math.sin(lo), math.cos(lo), 0.0)
    north = (-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la))
    up = (math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la))
    return east, north, up


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def unit(a):
    n = math.sqrt(dot(a, a))
    return tuple(x / n for x in a)


def check_faces_up(what, ecef, triangles, up):
    """Each triangle, its corners in the written order, turns counter-clockwise seen from above."""
    for t in triangles:
        a, b, c = (ecef[i] for i in t)
        n = unit(cross(sub(b, a), sub(c, a)))
        if dot(n, up) < 0.99:
            fail(f"{what}: triangle {t} faces {n}, not up {up}")


def check_normal_up(what, normal, up):
    if dot(unit(normal), up) < 0.99:
        fail(f"{what}: written normal {normal} does not point up {up}")


def ogr_positions(path):
    """Every distinct position of a vector file's geometries as GDAL reads them (as WKT, with x, y
    and z), coordinates unchanged, in the order met."""
    text = run(["ogr2ogr", "-q", "-f", "CSV", "-dim", "XYZ", "-lco", "GEOMETRY=AS_WKT", "/vsistdout/", path])
    out = []
    for line in text.splitlines()[1:]:
        wkt = line.split('"')[1]
        for group in wkt[wkt.index("("):].replace("(", " ").replace(")", " ").split(","):
            p = tuple(float(t) for t in group.split())
            if p and p not in out:
                out.append(p)
    return out


def layer_epsg(path):
    """The EPSG code that GDAL finds for the reference of a vector file's layer."""
    text = run(["gdalsrsinfo", "-e", "-o", "epsg", path]).strip()
    return text.split(":")[-1] if text.startswith("EPSG:") else text


def check_named_reference(what, path, code):
    found = layer_epsg(path)
    if found != code:
        fail(f"{what}: the reference is identified as '{found}', written from EPSG:{code}")


def same_points(what, got, expected, tolerance=1e-6):
    if len(got) != len(expected):
        fail(f"{what}: {len(got)} positions read, {len(expected)} written")
        return
    for i, (g, e) in enumerate(zip(got, expected)):
        if max(abs(x - y) for x, y in zip(g, e)) > tolerance:
            fail(f"{what}: position {i} is {g}, written {e}")


# ---- formats --------------------------------------------------------------------------------


def check_kml_points(out, code, corners, geo):
    path = os.path.join(out, "Tri.kml")
    compare("KML points", ogr_positions(path), geo)


def check_kml_model(out, code, corners, geo):
    ns = {"k": "http://www.opengis.net/kml/2.2", "c": "http://www.collada.org/2005/11/COLLADASchema"}
    kml = ET.parse(os.path.join(out, "Tri.kml")).getroot()
    models = kml.findall(".//k:Model", ns)
    if len(models) != 1:
        fail(f"KML model: {len(models)} models")
        return
    m = models[0]
    if m.findtext("k:altitudeMode", namespaces=ns) != "absolute":
        fail("KML model: altitude mode is not absolute")
    loc = m.find("k:Location", ns)
    lon0, lat0, alt0 = (float(loc.findtext(f"k:{t}", namespaces=ns)) for t in ("longitude", "latitude", "altitude"))
    heading = float(m.findtext("k:Orientation/k:heading", default="0", namespaces=ns))
    for t in ("tilt", "roll"):
        if float(m.findtext(f"k:Orientation/k:{t}", default="0", namespaces=ns)) != 0:
            fail(f"KML model: {t} is not 0")
    href = m.findtext("k:Link/k:href", namespaces=ns)
    dae = ET.parse(os.path.join(out, href)).getroot()
    if dae.findtext("c:asset/c:up_axis", namespaces=ns) != "Z_UP":
        fail("KML model: the COLLADA up axis is not Z")
    values = lambda el: [float(v) for v in el.text.split()]
    arrays = {a.get("id"): values(a) for a in dae.iter("{%s}float_array" % ns["c"])}
    pos = next(v for k, v in arrays.items() if k.endswith("-mesh-positions-array"))
    nrm = next(v for k, v in arrays.items() if k.endswith("-mesh-normals-array"))
    tri = dae.find(".//c:triangles", ns)
    # Two indices per corner: the vertex (offset 0) and the normal (offset 1).
    p = [int(v) for v in tri.findtext("c:p", namespaces=ns).split()]
    triangles = [(p[i], p[i + 2], p[i + 4]) for i in range(0, len(p), 6)]
    # The model frame: x east, y north, z up at the location, turned clockwise by the heading.
    origin = geo_to_ecef([(lon0, lat0, alt0)])[0]
    e, n, u = enu_axes(lon0, lat0)
    h = math.radians(heading)
    ex = tuple(math.cos(h) * a - math.sin(h) * b for a, b in zip(e, n))
    ny = tuple(math.sin(h) * a + math.cos(h) * b for a, b in zip(e, n))
    ecef = []
    for i in range(0, len(pos), 3):
        x, y, z = pos[i:i + 3]
        ecef.append(tuple(o + x * a + y * b + z * c for o, a, b, c in zip(origin, ex, ny, u)))
    # The model lays its vertices out in the east-north-up frame of its location: every vertex
    # lands on its place as a point placemark does, whatever the source's scale factor or
    # convergence.
    reach = [TOLERANCE] * len(ecef)
    compare("KML model", ecef_to_geo(ecef), geo, reach)
    up = enu_axes(*geo[0][:2])[2]
    check_faces_up("KML model", ecef, triangles, up)
    for i in range(0, len(nrm), 3):
        x, y, z = nrm[i:i + 3]
        check_normal_up("KML model", tuple(x * a + y * b + z * c for a, b, c in zip(ex, ny, u)), up)


def glb_positions(path):
    """The positions (in the scene's frame, y up as glTF has it), the triangles or points (one
    index each) and the normals of a binary glTF's meshes, with the node matrix of each."""
    data = open(path, "rb").read()
    json_len = struct.unpack_from("<I", data, 12)[0]
    doc = json.loads(data[20:20 + json_len])
    bin_at = 20 + json_len
    bin_chunk = data[bin_at + 8:bin_at + 8 + struct.unpack_from("<I", data, bin_at)[0]]

    def accessor(i):
        a = doc["accessors"][i]
        view = doc["bufferViews"][a["bufferView"]]
        at = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[a["type"]]
        code = {5121: "B", 5123: "H", 5125: "I", 5126: "f"}[a["componentType"]]
        size = struct.calcsize(code)
        stride = view.get("byteStride", size * width)
        return [struct.unpack_from("<" + code * width, bin_chunk, at + k * stride) for k in range(a["count"])]

    def matrix_of(node):
        if "matrix" in node:
            m = node["matrix"]
            return [[m[c * 4 + r] for c in range(4)] for r in range(4)]
        t = node.get("translation", [0, 0, 0])
        if "rotation" in node or "scale" in node:
            raise RuntimeError("node rotation or scale not decoded")
        return [[1, 0, 0, t[0]], [0, 1, 0, t[1]], [0, 0, 1, t[2]], [0, 0, 0, 1]]

    def mul(a, b):
        return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]

    meshes = []

    def walk(i, parent):
        node = doc["nodes"][i]
        m = mul(parent, matrix_of(node))
        if "mesh" in node:
            for prim in doc["meshes"][node["mesh"]]["primitives"]:
                pts = [tuple(sum(m[r][k] * v for k, v in enumerate(p + (1.0,))) for r in range(3))
                       for p in accessor(prim["attributes"]["POSITION"])]
                idx = [i[0] for i in accessor(prim["indices"])] if "indices" in prim else list(range(len(pts)))
                nrm = accessor(prim["attributes"]["NORMAL"]) if "NORMAL" in prim["attributes"] else []
                mode = prim.get("mode", 4)
                if mode == 4:
                    faces = [tuple(idx[k:k + 3]) for k in range(0, len(idx), 3)]
                elif mode == 0:
                    faces = [(k,) for k in idx]
                elif mode == 1:
                    faces = [tuple(idx[k:k + 2]) for k in range(0, len(idx), 2)]
                else:
                    raise RuntimeError(f"primitive mode {mode} not decoded")
                meshes.append((pts, faces, nrm, m))
        for c in node.get("children", []):
            walk(c, m)

    identity = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    for root in doc["scenes"][doc.get("scene", 0)]["nodes"]:
        walk(root, identity)
    return meshes


def check_tiles3d(out, code, corners, geo):
    sets = glob.glob(os.path.join(out, "*.json"))
    if len(sets) != 1:
        fail(f"3D Tiles: {len(sets)} tile sets")
        return
    tileset = json.load(open(sets[0]))
    lonlat = geo
    ecef_all = []

    def walk(tile, parent):
        t = tile.get("transform")
        m = parent
        if t:
            tm = [[t[c * 4 + r] for c in range(4)] for r in range(4)]
            m = [[sum(parent[r][k] * tm[k][c] for k in range(4)) for c in range(4)] for r in range(4)]
        region = tile.get("boundingVolume", {}).get("region")
        if region:
            for lon, lat, h in lonlat:
                w, s, e, n, lo, hi = region
                r, q = math.radians(lon), math.radians(lat)
                if not (w - 1e-9 <= r <= e + 1e-9 and s - 1e-9 <= q <= n + 1e-9 and lo - 1e-3 <= h <= hi + 1e-3):
                    fail(f"3D Tiles: corner {lon, lat, h} outside the region {region}")
        content = tile.get("content", {}).get("uri")
        if content:
            for pts, tris, nrm, node_m in glb_positions(os.path.join(os.path.dirname(sets[0]), content)):
                # glTF is y up: the tile frame has z up, glTF's y, and y = -z of glTF.
                def to_tile(v, w=1.0):
                    x, y, z = v
                    p = (x, -z, y, w)
                    return tuple(sum(m[r][k] * p[k] for k in range(4)) for r in range(3))
                ecef = [to_tile(p) for p in pts]
                ecef_all.append((ecef, tris))
                up = enu_axes(*geo[0][:2])[2]
                check_faces_up("3D Tiles", ecef, [t for t in tris if len(t) == 3], up)
                for v in nrm:
                    # Normals are turned by the node and tile matrices alone (no shear or scale here).
                    nm = tuple(sum(node_m[r][k] * v[k] for k in range(3)) for r in range(3))
                    check_normal_up("3D Tiles", to_tile(nm, 0.0), up)
        for c in tile.get("children", []):
            walk(c, m)

    identity = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    walk(tileset["root"], identity)
    if len(ecef_all) != 1:
        fail(f"3D Tiles: {len(ecef_all)} contents")
        return
    ecef, tris = ecef_all[0]
    compare("3D Tiles", ecef_to_geo([ecef[i] for i in sorted(set(i for t in tris for i in t))]), geo)


def i3s_layer_wkt(z):
    layer = json.loads(gzip.decompress(z.read("3dSceneLayer.json.gz")))
    return layer["spatialReference"]["wkt"]


def check_i3s_reference(wkt, code):
    found = run(["projinfo", "--identify", "-q", "-o", "PROJ", wkt])
    if not [c for c in found.splitlines() if f"EPSG:{code}" in c or f"EPSG\", \"{code}" in c]:
        text = run(["projinfo", "-q", "-o", "PROJ", wkt]).strip()
        expected = run(["projinfo", "-q", "-o", "PROJ", f"EPSG:{code}"]).strip()
        if text != expected:
            fail(f"I3S: the layer's reference '{text}' is not EPSG:{code} '{expected}'")


def i3s_to_geo(wkt, src):
    """Layer positions (as written: x, y, z) to longitude, latitude and height, read in the order
    of the axes that the layer's WKT declares."""
    return transform(wkt, "EPSG:4979", [(p[1], p[0], p[2]) if north_first(wkt) else p for p in src])


def check_i3s_points(out, code, corners, geo):
    z = zipfile.ZipFile(os.path.join(out, "Tri.slpk"))
    wkt = i3s_layer_wkt(z)
    features = json.loads(gzip.decompress(z.read("nodes/0/features/0.json.gz")))["featureData"]
    compare("I3S points", i3s_to_geo(wkt, [tuple(f["position"]) for f in features]), geo)
    check_i3s_reference(wkt, code)


def check_i3s(out, code, corners, geo):
    z = zipfile.ZipFile(os.path.join(out, "Tri.slpk"))
    wkt = i3s_layer_wkt(z)
    node = json.loads(gzip.decompress(z.read("nodes/0/3dNodeIndexDocument.json.gz")))
    cx, cy, cz = node["mbs"][:3]
    buf = gzip.decompress(z.read("nodes/0/geometries/0.bin.gz"))
    count = struct.unpack_from("<I", buf, 0)[0]
    pos = [struct.unpack_from("<3f", buf, 8 + 12 * i) for i in range(count)]
    nrm = [struct.unpack_from("<3f", buf, 8 + 12 * count + 12 * i) for i in range(count)]
    src = [(x + cx, y + cy, w + cz) for x, y, w in pos]
    compare("I3S", i3s_to_geo(wkt, src), geo)
    check_i3s_reference(wkt, code)
    # The buffer holds one non-indexed triangle: the face and the normals, read in the east-north-up
    # frame of the layer, point up.
    if count == 3:
        n = unit(cross(sub(pos[1], pos[0]), sub(pos[2], pos[0])))
        if n[2] < 0.99:
            fail(f"I3S: the triangle faces {n}, not up")
        for v in nrm:
            if unit(v)[2] < 0.99:
                fail(f"I3S: written normal {v} does not point up")
    else:
        fail(f"I3S: {count} vertices, one triangle written")


def check_vector_file(name, path, code, corners, geo):
    got = ogr_positions(path)
    same_points(name, got, [tuple(c) for c in corners])
    check_named_reference(name, path, code)
    # The named reference carries the written positions to the place of the source positions.
    srs = run(["gdalsrsinfo", "-e", "-o", "wkt2", path]).strip()
    compare(name, transform(srs, "EPSG:4979", got), geo)


def check_geojson(out, code, corners, geo):
    # Nothing is projected: the positions are the source's, easting first, under a "crs" member
    # that GDAL reads as the source's reference.
    check_vector_file("GeoJSON", os.path.join(out, "Tri.json"), code, corners, geo)


def main():
    fmt, out, code = sys.argv[1:4]
    v = [float(t) for t in sys.argv[4:]]
    corners = [tuple(v[i:i + 3]) for i in range(0, len(v), 3)]
    geo = transform(f"EPSG:{code}", "EPSG:4979", corners)
    checks = {
        "kml-points": check_kml_points,
        "kml-model": check_kml_model,
        "tiles3d": check_tiles3d,
        "tiles3d-points": check_tiles3d,
        "i3s": check_i3s,
        "i3s-points": check_i3s_points,
        "geojson": check_geojson,
        "gpkg": lambda o, c, k, g: check_vector_file("GeoPackage", os.path.join(o, "Tri.gpkg"), c, k, g),
        "shp": lambda o, c, k, g: check_vector_file("Shapefile", os.path.join(o, "Tri.shp"), c, k, g),
    }
    try:
        checks[fmt](out, code, corners, geo)
    except Exception as e:  # a file that cannot be read is a failure of the row
        fail(f"{fmt}: {type(e).__name__}: {e}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
