# A closed triangle mesh at UTM coordinates in the mesh formats, made by public tools or written
# out plainly, and what a public tool (or, for plain text formats without one, a plain reading of
# the text) finds in a mesh file, for the mesh round-trip tests (mesh_round_trips_test.cpp).
#
#   mesh_round_trips.py make DIR     writes the fixtures into DIR (the OBJ solid also with y up
#                                    and left-handed, as the OBJ axis options read them)
#   mesh_round_trips.py dump FILE    prints what the file holds, in the file's own axes:
#       v X Y Z              a vertex, in file order
#       f A B C              a triangle, by vertex numbers counted from 0, in stored order
#       l A B                a segment of a line, by vertex numbers
#       n NX NY NZ X Y Z     a normal and the place it belongs to (a vertex or a facet centre)
#       p NAME I VALUE       the value of the per-vertex property NAME at vertex I
#       name TEXT            a name the file gives the mesh
#
# A line through the solid's vertices and a point set of them come beside it, with the same
# values. The solid is an asymmetric tetrahedron, its faces wound outward (counter-clockwise seen from
# outside), with a distinct value per vertex; its coordinates are not exact in 32-bit floats,
# so a file that rounds them through float32 shows it.
import json
import struct
import sys

NAME = "tetra_utm"
VERTICES = [
    (500000.37, 7000000.21, 100.13),
    (500010.59, 7000001.43, 102.77),
    (500002.91, 7000012.67, 99.31),
    (500003.17, 7000004.83, 110.49),
]
RANK = [11.5, 22.25, 33.125, 44.0625]


def signed_volume(faces):
    c = [sum(v[i] for v in VERTICES) / 4 for i in range(3)]
    total = 0.0
    for a, b, d in faces:
        p, q, r = ([VERTICES[k][i] - c[i] for i in range(3)] for k in (a, b, d))
        total += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
                  p[2] * (q[0] * r[1] - q[1] * r[0]))
    return total / 6


def outward_faces():
    faces = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]
    if signed_volume(faces) < 0:
        faces = [(a, c, b) for a, b, c in faces]
    assert signed_volume(faces) > 0
    return faces


FACES = outward_faces()


def solid_polydata(double_points):
    """The solid as VTK poly data, its points in doubles or in VTK's default floats."""
    import vtk
    points = vtk.vtkPoints()
    if double_points:
        points.SetDataTypeToDouble()
    for p in VERTICES:
        points.InsertNextPoint(*p)
    polys = vtk.vtkCellArray()
    for f in FACES:
        polys.InsertNextCell(3, f)
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(polys)
    return mesh


def make_vtk(path):
    import vtk
    rank = vtk.vtkDoubleArray()
    rank.SetName("rank")
    for r in RANK:
        rank.InsertNextValue(r)
    mesh = solid_polydata(True)
    mesh.GetPointData().AddArray(rank)
    w = vtk.vtkPolyDataWriter()
    w.SetFileName(path)
    w.SetHeader(NAME)
    w.SetInputData(mesh)
    w.SetFileTypeToASCII()
    w.Write()


def make_stl(path):
    import vtk
    mesh = solid_polydata(False)
    w = vtk.vtkSTLWriter()
    w.SetFileName(path)
    w.SetInputData(mesh)
    w.SetFileTypeToBinary()
    w.Write()


def make_obj(path, axes=lambda p: p, mirror=False):
    # A left-handed file holds the mirrored solid with each face turned round with it, so that
    # its faces are outward in its own axes too.
    with open(path, "w") as f:
        f.write(f"o {NAME}\n")
        for p in VERTICES:
            f.write("v %r %r %r\n" % axes(p))
        for a, b, c in FACES:
            if mirror:
                b, c = c, b
            f.write(f"f {a + 1} {b + 1} {c + 1}\n")


def make_tsurf(path):
    with open(path, "w") as f:
        f.write("GOCAD TSurf 1\nHEADER {\nname:%s\n}\nPROPERTIES rank\nTFACE\n" % NAME)
        for i, (p, r) in enumerate(zip(VERTICES, RANK)):
            f.write("PVRTX %d %r %r %r %r\n" % (i + 1, p[0], p[1], p[2], r))
        for a, b, c in FACES:
            f.write(f"TRGL {a + 1} {b + 1} {c + 1}\n")
        f.write("END\n")


LINE = [(0, 1), (1, 2), (2, 3)]


def make_gocad_vertices(f, name, kind):
    f.write("GOCAD %s 1\nHEADER {\nname:%s\n}\nPROPERTIES rank\n%s\n" % (kind, name, "ILINE" if kind == "PLine" else "SUBVSET"))
    for i, (p, r) in enumerate(zip(VERTICES, RANK)):
        f.write("PVRTX %d %r %r %r %r\n" % (i + 1, p[0], p[1], p[2], r))


def make_pline(path):
    with open(path, "w") as f:
        make_gocad_vertices(f, "line_utm", "PLine")
        for a, b in LINE:
            f.write(f"SEG {a + 1} {b + 1}\n")
        f.write("END\n")


def make_vset(path):
    with open(path, "w") as f:
        make_gocad_vertices(f, "points_utm", "VSet")
        f.write("END\n")


def make_x3dom(directory):
    # The web viewer's binary mesh: "NAME.coord" of 32-bit float triples, "NAME.indexes" of
    # 32-bit triangle corners.
    import os
    os.makedirs(f"{directory}/x3d", exist_ok=True)
    with open(f"{directory}/x3d/{NAME}.coord", "wb") as f:
        f.write(struct.pack("<%df" % (3 * len(VERTICES)), *(c for p in VERTICES for c in p)))
    with open(f"{directory}/x3d/{NAME}.indexes", "wb") as f:
        f.write(struct.pack("<%dI" % (3 * len(FACES)), *(i for t in FACES for i in t)))


def dump_x3dom(path):
    stem = path[:-len(".coord")]
    raw = open(path, "rb").read()
    coords = struct.unpack("<%df" % (len(raw) // 4), raw)
    for v in range(len(coords) // 3):
        out("v", *coords[3 * v:3 * v + 3])
    raw = open(stem + ".indexes", "rb").read()
    idx = struct.unpack("<%dI" % (len(raw) // 4), raw)
    for k in range(0, len(idx) - 2, 3):
        out("f", *(str(i) for i in idx[k:k + 3]))


def make(directory):
    make_vtk(f"{directory}/solid.vtk")
    make_stl(f"{directory}/solid.stl")
    make_obj(f"{directory}/solid.obj")
    make_obj(f"{directory}/solid_y_up.obj", lambda p: (p[0], p[2], -p[1]))
    make_obj(f"{directory}/solid_left.obj", lambda p: (p[0], -p[1], p[2]), True)
    make_obj(f"{directory}/solid_y_up_left.obj", lambda p: (p[0], p[2], p[1]), True)
    make_tsurf(f"{directory}/solid.ts")
    make_pline(f"{directory}/line.pl")
    make_vset(f"{directory}/points.vs")
    make_x3dom(directory)


# ---- dumps ----------------------------------------------------------------------------------------

def out(*items):
    print(" ".join(i if isinstance(i, str) else repr(float(i)) for i in items))


def dump_vtk(path):
    import vtk
    if path.endswith(".vtk"):
        r = vtk.vtkDataSetReader()
        r.ReadAllScalarsOn()
        r.ReadAllVectorsOn()
        r.ReadAllNormalsOn()
        r.ReadAllFieldsOn()
    else:
        r = vtk.vtkXMLGenericDataObjectReader()
    r.SetFileName(path)
    r.Update()
    data = r.GetOutput()
    if path.endswith(".vtk") and r.GetHeader():
        out("name", r.GetHeader().strip())
    for i in range(data.GetNumberOfPoints()):
        out("v", *data.GetPoint(i))
    for c in range(data.GetNumberOfCells()):
        cell = data.GetCell(c)
        if cell.GetCellType() == vtk.VTK_TRIANGLE:
            out("f", *(str(cell.GetPointId(k)) for k in range(3)))
        elif cell.GetCellType() in (vtk.VTK_LINE, vtk.VTK_POLY_LINE):
            ids = [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]
            for a, b in zip(ids, ids[1:]):
                out("l", str(a), str(b))
    pd = data.GetPointData()
    for a in range(pd.GetNumberOfArrays()):
        array = pd.GetArray(a)
        if array is None:
            continue
        if array.GetNumberOfComponents() == 3 and array.GetName().lower().startswith("normal"):
            for i in range(array.GetNumberOfTuples()):
                out("n", *array.GetTuple3(i), *data.GetPoint(i))
        elif array.GetNumberOfComponents() == 1:
            for i in range(array.GetNumberOfTuples()):
                out("p", array.GetName(), str(i), array.GetValue(i))


def dump_stl(path):
    # Binary STL read as the format defines it: 80 header bytes, a facet count, then per facet
    # a normal, three corners (32-bit floats) and two attribute bytes.
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] == b"solid" and b"facet" in data[:400]:
        raise SystemExit("ASCII STL is not expected here")
    (count,) = struct.unpack_from("<I", data, 80)
    for t in range(count):
        vals = struct.unpack_from("<12f", data, 84 + 50 * t)
        corners = [vals[3:6], vals[6:9], vals[9:12]]
        for c in corners:
            out("v", *c)
        out("f", str(3 * t), str(3 * t + 1), str(3 * t + 2))
        centre = [sum(c[i] for c in corners) / 3 for i in range(3)]
        out("n", *vals[0:3], *centre)


def dump_obj(path):
    # OBJ text as the format defines it: "v", "vn", "f" with v, v/t, v//n or v/t/n corners
    # (1-based or negative), "o"/"g" names; polygons fan out from their first corner.
    verts, normals = [], []
    referred = False
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "v":
            verts.append(tuple(float(x) for x in w[1:4]))
            out("v", *verts[-1])
        elif w[0] == "vn":
            normals.append(tuple(float(x) for x in w[1:4]))
        elif w[0] in ("o", "g") and len(w) > 1:
            out("name", " ".join(w[1:]))
        elif w[0] == "l":
            line = [int(c.split("/")[0]) for c in w[1:]]
            line = [v - 1 if v > 0 else len(verts) + v for v in line]
            for a, b in zip(line, line[1:]):
                out("l", str(a), str(b))
        elif w[0] == "f":
            corners = []
            for c in w[1:]:
                parts = c.split("/")
                v = int(parts[0])
                v = v - 1 if v > 0 else len(verts) + v
                n = None
                if len(parts) == 3 and parts[2]:
                    n = int(parts[2])
                    n = n - 1 if n > 0 else len(normals) + n
                corners.append((v, n))
            for k in range(1, len(corners) - 1):
                out("f", *(str(corners[j][0]) for j in (0, k, k + 1)))
            for v, n in corners:
                if n is not None:
                    out("n", *normals[n], *verts[v])
            referred = referred or any(n is not None for _, n in corners)
    # Faces that name no normals, beside one "vn" per "v": the normals are the vertices', in order.
    if not referred and normals and len(normals) == len(verts):
        for n, v in zip(normals, verts):
            out("n", *n, *v)


def dump_tsurf(path):
    # GOCAD TSurf, PLine and VSet text: VRTX/PVRTX (id x y z [values]), TRGL and SEG by ids,
    # PROPERTIES names, the header's name.
    ids, props, n = {}, [], 0
    in_header = False
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0].startswith("HEADER"):
            in_header = True
        elif in_header and w[0] == "}":
            in_header = False
        elif in_header and line.strip().startswith("name:"):
            out("name", line.strip()[5:].strip())
        elif w[0] == "PROPERTIES":
            props = w[1:]
        elif w[0] in ("VRTX", "PVRTX"):
            ids[w[1]] = n
            out("v", *(float(x) for x in w[2:5]))
            for name, value in zip(props, w[5:]):
                out("p", name, str(n), float(value))
            n += 1
        elif w[0] == "ATOM" or w[0] == "PATOM":
            ids[w[1]] = ids[w[2]]
        elif w[0] == "TRGL":
            out("f", *(str(ids[x]) for x in w[1:4]))
        elif w[0] == "SEG":
            out("l", *(str(ids[x]) for x in w[1:3]))


def dump_dxf(path):
    # ezdxf: 3DFACE entities and polyface meshes, each face's corners in stored order.
    import ezdxf
    from ezdxf import recover
    doc, auditor = recover.readfile(path)
    if auditor.has_errors:
        raise SystemExit("ezdxf audit: " + "; ".join(e.message for e in auditor.errors))
    n = 0
    layers = set()
    for e in doc.modelspace():
        layers.add(e.dxf.layer)
        faces = []
        if e.dxftype() == "3DFACE":
            corners = [e.dxf.vtx0, e.dxf.vtx1, e.dxf.vtx2, e.dxf.vtx3]
            if tuple(corners[3]) == tuple(corners[2]):
                corners = corners[:3]
            faces.append(corners)
        elif e.dxftype() == "POLYLINE" and e.is_poly_face_mesh:
            for face in e.faces():
                faces.append([v.dxf.location for v in face[:-1] if v is not None])
        elif e.dxftype() == "LINE":
            out("v", *e.dxf.start)
            out("v", *e.dxf.end)
            out("l", str(n), str(n + 1))
            n += 2
        elif e.dxftype() == "POLYLINE" and not e.is_poly_face_mesh:
            first = n
            for v in e.vertices:
                out("v", *v.dxf.location)
                n += 1
            for k in range(first, n - 1):
                out("l", str(k), str(k + 1))
        elif e.dxftype() == "POINT":
            out("v", *e.dxf.location)
            n += 1
        elif e.dxftype() == "MESH":
            verts = list(e.vertices)
            for face in e.faces:
                faces.append([verts[i] for i in face])
        for corners in faces:
            first = n
            for c in corners:
                out("v", c[0], c[1], c[2])
                n += 1
            for k in range(1, len(corners) - 1):
                out("f", str(first), str(first + k), str(first + k + 1))
    for layer in sorted(layers):
        out("name", layer)


def dump_glb(path):
    # GLB as the glTF container defines it: the JSON chunk, the BIN chunk, accessors over buffer
    # views; each mesh primitive placed by its node's translation, rotation-free matrix or
    # scale (the writers here give at most a translation and a scale).
    with open(path, "rb") as f:
        data = f.read()
    magic, version, length = struct.unpack_from("<III", data, 0)
    assert magic == 0x46546C67 and version == 2 and length == len(data), "not a GLB 2.0 file"
    at, doc, bin_chunk = 12, None, b""
    while at < len(data):
        clen, ctype = struct.unpack_from("<II", data, at)
        chunk = data[at + 8:at + 8 + clen]
        if ctype == 0x4E4F534A:
            doc = json.loads(chunk.decode("utf-8"))
        elif ctype == 0x004E4942:
            bin_chunk = chunk
        at += 8 + clen
    comp = {5120: "b", 5121: "B", 5122: "h", 5123: "H", 5125: "I", 5126: "f"}
    width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}

    def read(index):
        a = doc["accessors"][index]
        v = doc["bufferViews"][a["bufferView"]]
        fmt = comp[a["componentType"]]
        k = width[a["type"]]
        size = struct.calcsize(fmt)
        stride = v.get("byteStride", size * k)
        base = v.get("byteOffset", 0) + a.get("byteOffset", 0)
        return [struct.unpack_from("<%d%s" % (k, fmt), bin_chunk, base + i * stride) for i in range(a["count"])]

    def place(node, p):
        s = node.get("scale", [1, 1, 1])
        t = node.get("translation", [0, 0, 0])
        if "matrix" in node:
            m = node["matrix"]
            return tuple(m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i] for i in range(3))
        return tuple(p[i] * s[i] + t[i] for i in range(3))

    n = 0
    chains = []

    def walk(index, parents):
        node = doc["nodes"][index]
        chain = parents + [node]
        if "mesh" in node:
            chains.append((chain, node["mesh"]))
        for c in node.get("children", []):
            walk(c, chain)

    for scene in doc.get("scenes", []):
        for r in scene.get("nodes", []):
            walk(r, [])
    for chain, mesh_index in chains:
        mesh = doc["meshes"][mesh_index]
        for node in chain:
            if "name" in node:
                out("name", node["name"])
        if "name" in mesh:
            out("name", mesh["name"])
        for prim in mesh["primitives"]:
            mode = prim.get("mode", 4)
            first = n
            positions = read(prim["attributes"]["POSITION"])
            placed = []
            for p in positions:
                q = p
                for node in reversed(chain):
                    q = place(node, q)
                placed.append(q)
                out("v", *q)
                n += 1
            if "NORMAL" in prim["attributes"]:
                for nv, q in zip(read(prim["attributes"]["NORMAL"]), placed):
                    out("n", *nv, *q)
            if "indices" in prim:
                idx = [i[0] for i in read(prim["indices"])]
            else:
                idx = list(range(len(positions)))
            if mode == 4:
                for k in range(0, len(idx) - 2, 3):
                    out("f", *(str(first + i) for i in idx[k:k + 3]))
            elif mode == 1:
                for k in range(0, len(idx) - 1, 2):
                    out("l", *(str(first + i) for i in idx[k:k + 2]))


def dump_usda(path):
    # USD text: a Mesh prim's points, faceVertexCounts and faceVertexIndices, or a BasisCurves
    # prim's points and curveVertexCounts (linear curves); the prim names.
    import re
    text = open(path).read()
    for m in re.finditer(r'def\s+(?:Xform|Mesh|BasisCurves)\s+"([^"]*)"', text):
        out("name", m.group(1))
    points = re.search(r"(point3[fd])\[\]\s+points\s*=\s*\[(.*?)\]", text, re.S)
    # point3f values are 32-bit floats, as every USD reader holds them; a prim's translation
    # (xformOp:translate, a double3) places them.
    single = points.group(1) == "point3f"
    translate = re.search(r"double3\s+xformOp:translate\s*=\s*\(([^()]*)\)", text)
    offset = [float(x) for x in translate.group(1).split(",")] if translate else [0.0, 0.0, 0.0]
    for p in re.finditer(r"\(([^()]*)\)", points.group(2)):
        xyz = [float(x) for x in p.group(1).split(",")]
        if single:
            xyz = struct.unpack("<3f", struct.pack("<3f", *xyz))
        out("v", *(a + b for a, b in zip(xyz, offset)))

    def ints(name):
        found = re.search(r"int\[\]\s+%s\s*=\s*\[(.*?)\]" % name, text, re.S)
        return [int(x) for x in found.group(1).replace(",", " ").split()] if found else None
    counts, indices = ints("faceVertexCounts"), ints("faceVertexIndices")
    if counts is not None:
        at = 0
        for c in counts:
            face = indices[at:at + c]
            for k in range(1, c - 1):
                out("f", *(str(i) for i in (face[0], face[k], face[k + 1])))
            at += c
    curves = ints("curveVertexCounts")
    if curves is not None:
        if not re.search(r'uniform token type = "linear"', text):
            raise SystemExit("curves that are not linear")
        at = 0
        for c in curves:
            for k in range(at, at + c - 1):
                out("l", str(k), str(k + 1))
            at += c


CHECKERS = __import__("os").path.join(__import__("os").path.dirname(__file__), "..", "..", "..", "scripts", "checkers")


def dump_ifc(path):
    # web-ifc (scripts/checkers/web-ifc-summary.js): the triangles its geometry engine built, in
    # world coordinates, and the names of the building element proxies.
    import subprocess
    run = subprocess.run(["node", f"{CHECKERS}/web-ifc-summary.js", path], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("web-ifc: " + run.stdout + run.stderr)
    doc = json.loads(run.stdout)
    for proxy in doc.get("proxies", []):
        if proxy.get("name"):
            out("name", proxy["name"])
    n = 0
    for mesh in doc["meshes"]:
        for v in mesh["vertices"]:
            out("v", *v)
        for t in mesh["triangles"]:
            out("f", *(str(n + i) for i in t))
        n += len(mesh["vertices"])


def dump_dae(path):
    # pycollada reads the COLLADA model: its triangles (with their normals) or lines, in the
    # model's local metres; the KML document beside it places the model's origin at a longitude
    # and latitude (EPSG:4326), which GDAL's osr takes to UTM zone 32N (EPSG:25832), and names
    # its property files.
    import collada
    import glob
    import re
    from osgeo import osr
    kml = open(glob.glob(path.rsplit("_", 1)[0] + ".kml")[0]).read()
    model = re.search(r"<Link><href>%s</href>" % re.escape(path.rsplit("/", 1)[1]), kml)
    location = kml[:model.start()].rsplit("<Location>", 1)[1]
    lon = float(re.search(r"<longitude>(.*?)</longitude>", location).group(1))
    lat = float(re.search(r"<latitude>(.*?)</latitude>", location).group(1))
    alt = float(re.search(r"<altitude>(.*?)</altitude>", location).group(1))
    wgs, utm = osr.SpatialReference(), osr.SpatialReference()
    wgs.ImportFromEPSG(4326)
    utm.ImportFromEPSG(25832)
    wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    utm.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    ox, oy, _ = osr.CoordinateTransformation(wgs, utm).TransformPoint(lon, lat, 0)
    # The model's property files: one big-endian 64-bit value per position of the model, in its
    # order.
    import os
    properties = {}
    block = kml[:model.start()].rsplit("<Model", 1)[1]
    for prop in re.finditer(r"<Property>\s*<name>(.*?)</name>\s*<url>(.*?)</url>\s*<kind>(.*?)</kind>", block):
        if prop.group(3) != "double":
            continue
        raw = open(os.path.join(os.path.dirname(path), prop.group(2)), "rb").read()
        properties[prop.group(1).rsplit("_property_", 1)[1]] = struct.unpack(">%dd" % (len(raw) // 8), raw)
    doc = collada.Collada(path)
    if doc.assetInfo.upaxis != "Z_UP":
        raise SystemExit("up axis " + str(doc.assetInfo.upaxis))
    n = 0
    for geometry in doc.geometries:
        out("name", geometry.name)
        for prim in geometry.primitives:
            lines = isinstance(prim, collada.lineset.LineSet)
            corners = 2 if lines else 3
            for k in range(len(prim)):
                t = prim[k]
                for c in range(corners):
                    x, y, z = t.vertices[c]
                    out("v", ox + x, oy + y, alt + z)
                    if not lines and t.normals is not None:
                        out("n", *t.normals[c], ox + x, oy + y, alt + z)
                    for name, values in properties.items():
                        out("p", name, str(n + c), values[prim.vertex_index[k][c]])
                out("l" if lines else "f", *(str(n + c) for c in range(corners)))
                n += corners


def dump_web(path):
    # The web viewer's mesh: inline.json names the position, index and normal files and places
    # the box; positions are 32-bit floats from the box's minimum corner (position minus
    # localPosition), indices 32-bit, normals 32-bit floats per vertex.
    import os
    d = os.path.dirname(path)
    doc = json.load(open(path))
    base = [doc["position"][k] - doc["localPosition"][k] for k in "xyz"]
    raw = open(os.path.join(d, doc["positions"]), "rb").read()
    coords = struct.unpack("<%df" % (len(raw) // 4), raw)
    verts = [tuple(base[i] + coords[3 * v + i] for i in range(3)) for v in range(len(coords) // 3)]
    for v in verts:
        out("v", *v)
    raw = open(os.path.join(d, doc["indices"]), "rb").read()
    idx = struct.unpack("<%dI" % (len(raw) // 4), raw)
    for k in range(0, len(idx) - 2, 3):
        out("f", *(str(i) for i in idx[k:k + 3]))
    if "normals" in doc:
        raw = open(os.path.join(d, doc["normals"]), "rb").read()
        nv = struct.unpack("<%df" % (len(raw) // 4), raw)
        for v in range(len(verts)):
            out("n", *nv[3 * v:3 * v + 3], *verts[v])


def dump_pop(path):
    # The web viewer's POP chunks: inline.json lists the chunks, each placed by its box (position
    # its minimum corner, size its extent) with its level files. A level file of the plain layout
    # holds the level's triangles (32-bit indices into the chunk's vertices, numbered on through
    # its levels), then its new vertices: colours (3 x 32-bit float), texture coordinates
    # (2 x 32-bit float), positions quantised to 16 bits over the box, normals as bytes
    # (-1 at 0, 1 at 255).
    import os
    d = os.path.dirname(path)
    n = 0
    for chunk in json.load(open(path)):
        base = [chunk["position"][k] for k in "xyz"]
        size = [chunk["size"][k] for k in "xyz"]
        first = n
        for level in chunk["levels"]:
            raw = open(os.path.join(d, level["src"]), "rb").read()
            indices, count = level["indexCount"], level["vertexCount"]
            for k in range(0, indices, 3):
                out("f", *(str(first + i) for i in struct.unpack_from("<3I", raw, 4 * k)))
            at = 4 * indices + 20 * count
            q = struct.unpack_from("<%dH" % (3 * count), raw, at)
            nb = struct.unpack_from("<%dB" % (3 * count), raw, at + 6 * count)
            for v in range(count):
                p = [base[i] + q[3 * v + i] / 65535 * size[i] for i in range(3)]
                out("v", *p)
                out("n", *(nb[3 * v + i] / 255 * 2 - 1 for i in range(3)), *p)
            n += count


def dump_slpk(path):
    # An I3S 1.6 scene layer package: every node's geometry buffer, laid out as the node's
    # feature document describes it (32-bit float positions as offsets from the centre of the
    # node's bounding sphere, normals, one triangle per three vertices); the layer's name.
    import gzip
    import zipfile
    z = zipfile.ZipFile(path)

    def read(name):
        data = z.read(name)
        return gzip.decompress(data) if name.endswith(".gz") else data
    layer = json.loads(read("3dSceneLayer.json.gz"))
    out("name", layer["name"])
    n = 0
    for name in sorted(z.namelist()):
        if not name.endswith("3dNodeIndexDocument.json.gz") or name.startswith("nodes/root/"):
            continue
        node_dir = name.rsplit("/", 1)[0]
        node = json.loads(read(name))
        centre = node["mbs"][:3]
        features = json.loads(read(f"{node_dir}/features/0.json.gz"))
        buffer = read(f"{node_dir}/geometries/0.bin.gz")
        for g in features["geometryData"]:
            attrs = g["params"]["vertexAttributes"]
            pos, nor = attrs["position"], attrs.get("normal")
            count = pos["count"]
            p = struct.unpack_from("<%df" % (3 * count), buffer, pos["byteOffset"])
            verts = [tuple(centre[i] + p[3 * v + i] for i in range(3)) for v in range(count)]
            for v in verts:
                out("v", *v)
            if nor:
                q = struct.unpack_from("<%df" % (3 * count), buffer, nor["byteOffset"])
                for v in range(count):
                    out("n", *q[3 * v:3 * v + 3], *verts[v])
            for k in range(0, count - 2, 3):
                out("f", str(n + k), str(n + k + 1), str(n + k + 2))
            n += count


def dump_epc(path):
    # A RESQML package read as plain XML parts (lxml) and its HDF5 file (h5py): the points of
    # the triangulated, polyline or point set, placed by its local CRS (offsets, z downward or
    # up; the CRS is not turned), its triangles or polylines, and the continuous properties'
    # values, each found by the HDF5 path its part names.
    import h5py
    import zipfile
    from lxml import etree
    z = zipfile.ZipFile(path)
    h5 = h5py.File(path[:-4] + ".h5", "r")

    def local(tree, name):
        return tree.xpath(f'//*[local-name()="{name}"]')

    def text(tree, name):
        found = local(tree, name)
        return found[0].text.strip() if found else None

    parts = {name: etree.fromstring(z.read(name)) for name in z.namelist() if name.startswith("obj_")}
    crs = [t for n, t in parts.items() if "3dCrs" in n][0]
    if float(text(crs, "ArealRotation")) != 0:
        raise SystemExit("a turned local CRS")
    offset = [float(text(crs, k)) for k in ("XOffset", "YOffset", "ZOffset")]
    down = text(crs, "ZIncreasingDownward") == "true"
    for name, tree in parts.items():
        paths = [e.text.strip() for e in local(tree, "PathInHdfFile")]
        title = local(tree, "Citation")[0].xpath('*[local-name()="Title"]')[0].text.strip()
        if any(kind in name for kind in ("TriangulatedSet", "PolylineSet", "PointSet")):
            out("name", title)
            points = [p for p in paths if p.endswith("points_patch0")][0]
            for x, y, zz in h5[points][()]:
                out("v", x + offset[0], y + offset[1], (-zz if down else zz) + offset[2])
            for p in paths:
                if p.endswith("triangles_patch0"):
                    for t in h5[p][()]:
                        out("f", *(str(int(i)) for i in t))
                elif p.endswith("NodeCountPerPolyline_patch0"):
                    # Each polyline's nodes follow the last one's; open polylines only here.
                    if text(tree, "Value") != "false":
                        raise SystemExit("closed polylines")
                    at = 0
                    for count in h5[p][()]:
                        for k in range(at, at + int(count) - 1):
                            out("l", str(k), str(k + 1))
                        at += int(count)
        elif "ContinuousProperty" in name:
            for i, v in enumerate(h5[paths[0]][()]):
                out("p", title, str(i), v)


def dump(path):
    if path.endswith(".vtk") or path.endswith(".vtp") or path.endswith(".vtu"):
        dump_vtk(path)
    elif path.endswith(".stl"):
        dump_stl(path)
    elif path.endswith(".obj"):
        dump_obj(path)
    elif path.endswith(".ts") or path.endswith(".pl") or path.endswith(".vs"):
        dump_tsurf(path)
    elif path.endswith(".dxf"):
        dump_dxf(path)
    elif path.endswith(".glb"):
        dump_glb(path)
    elif path.endswith(".usda"):
        dump_usda(path)
    elif path.endswith(".ifc"):
        dump_ifc(path)
    elif path.endswith(".dae"):
        dump_dae(path)
    elif path.endswith("inline.json") and isinstance(json.load(open(path)), list):
        dump_pop(path)
    elif path.endswith("inline.json"):
        dump_web(path)
    elif path.endswith(".slpk"):
        dump_slpk(path)
    elif path.endswith(".epc"):
        dump_epc(path)
    elif path.endswith(".coord"):
        dump_x3dom(path)
    else:
        raise SystemExit("no reading for " + path)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        raise SystemExit(__doc__)
