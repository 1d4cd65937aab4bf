// All ten section exports end to end over TLS on a self-made TIN, point set, voxet, tetrahedral
// mesh and s-grid in the stand-in; the results are recomputed with numpy from the same fixture
// (plane-TIN polylines, ray-triangle points, voxet samples on the plane raster and along a ray,
// s-grid cell polygons) and compared.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "intersection_api/section_fixture.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace {

using namespace kyr_section_testing;
// The records' names that the wire protocol's global messages share, taken from kyr3_api.
using kyr3_api::BoundingBox;
using kyr3_api::Color;
using kyr3_api::Point;
using kyr3_api::Point2;
using kyr3_api::Ray3;
using kyr3_api::Rectangle2;
using kyr3_api::Segment3;
using kyr_storage_server::StoredGeometry;
using kyr_storage_server::StoredValue;

// Runs section and borehole queries against five small stored features and has a Python script
// recompute each collected result from the same data. SetUp stores the features and keeps copies;
// the test turns each decoded reply into JSON with add_case; run_numpy writes features and cases
// to files, runs the script and returns its output, empty on agreement. The script sees only that
// JSON, so the query text of a case must repeat the values sent in the call. It picks the
// calculation by the case's kind and compares numbers with a tolerance of 1e-9.
constexpr const char* kNumpyCheck = R"PY(
import json, math, sys
import numpy as np

d = json.load(open(sys.argv[1]))
g = d["geometries"]
INF = float("inf")
failures = []

def arr(x): return np.array(x, dtype=float)

def clip(f0, f1, lo, hi, s0, s1):
    df = f1 - f0
    if df == 0:
        return (s0, s1) if lo <= f0 <= hi else None
    a, b = sorted(((lo - f0) / df, (hi - f0) / df))
    s0, s1 = max(s0, a), min(s1, b)
    return (s0, s1) if s0 <= s1 else None

def numeric(v):
    return None if v is None or (isinstance(v, float) and not math.isfinite(v)) else float(v)

def ramp(values):
    f = [numeric(v) for v in values if numeric(v) is not None]
    return (min(f), max(f)) if f else (0.0, 0.0)

def color(v, lohi):
    if v is None: return [0.0, 0.0, 0.0, 0.0]
    lo, hi = lohi
    t = (v - lo) / (hi - lo) if hi > lo else 0.5
    return [1.0, float(np.float32(t)), float(np.float32(1 - abs(2 * t - 1))), float(np.float32(1 - t))]

def cut(p, dist):
    hits = []
    for i in range(3):
        j = (i + 1) % 3
        if dist[i] == 0: hits.append(p[i])
        if dist[i] * dist[j] < 0: hits.append(p[i] + (p[j] - p[i]) * (dist[i] / (dist[i] - dist[j])))
    return hits if len(hits) == 2 else None

def plan(a, b):
    a, b = arr(a), arr(b)
    dxy = b - a
    L = np.hypot(*dxy)
    across = lambda p: (dxy[0] * (p[1] - a[1]) - dxy[1] * (p[0] - a[0])) / L
    along = lambda p: np.dot(dxy, p[:2] - a) / (L * L)
    return a, dxy, L, across, along

def vertical_cut(p, seg, lo, hi):
    a, dxy, L, across, along = seg
    piece = cut(p, [across(q) for q in p])
    if piece is None: return None
    r = clip(along(piece[0]), along(piece[1]), 0, 1, 0, 1)
    r = r and clip(piece[0][2], piece[1][2], lo, hi, *r)
    if not r: return None
    return [piece[0] + (piece[1] - piece[0]) * r[0], piece[0] + (piece[1] - piece[0]) * r[1]]

def tin_triangles(t):
    pts = arr(t["points"])
    return [pts[list(tr)] for tr in t["triangles"]]

def segments_of(line):
    return [plan(line[i - 1], line[i]) for i in range(1, len(line))]

def ray_triangle(o, dirn, p, tmax):
    m = np.column_stack([-dirn, p[1] - p[0], p[2] - p[0]])
    if abs(np.linalg.det(m)) < 1e-12: return None
    t, u, v = np.linalg.solve(m, o - p[0])
    return t if u >= 0 and v >= 0 and u + v <= 1 and 0 <= t <= tmax else None

def ray_box(o, dirn, lo, hi, tmax):
    r = (0, tmax)
    for k in range(3):
        r = r and clip(o[k], o[k] + dirn[k], lo[k], hi[k], *r)
    return r if r and r[0] < r[1] else None

def ray_tet(o, dirn, p, tmax):
    # Inside where all four barycentric coordinates are >= 0; each is linear in t.
    m = np.column_stack([p[1] - p[0], p[2] - p[0], p[3] - p[0]])
    inv = np.linalg.inv(m)
    b0, b1 = inv @ (o - p[0]), inv @ (o + dirn - p[0])
    r = (0, tmax)
    for k in range(3):
        r = r and clip(b0[k], b1[k], 0, INF, *r)
    r = r and clip(1 - b0.sum(), 1 - b1.sum(), 0, INF, *r)
    return r if r and r[0] < r[1] else None

def grid(gg):
    o, c, n = arr(gg["origin"]), arr(gg["cell"]), np.array(gg["cells"])
    return o, c, n, o + c * n

def cell_index(gg, p):
    o, c, n, _ = grid(gg)
    k = np.floor((p - o) / c)
    if np.any(k < 0) or np.any(k >= n): return None
    k = k.astype(int)
    return int(k[0] + n[0] * (k[1] + n[1] * k[2]))

def cell_value(gg, i):
    if i is None: return None
    v = gg["values"]
    return numeric(v[i]) if i < len(v) else None

def raster(extent, cell):
    return int(min(max(math.ceil(extent / cell), 1), 65536)) if cell > 0 and extent > 0 else 1

def tmax_of(dirn, max_length):
    return INF if max_length is None else max_length / np.linalg.norm(dirn)

def expect(c):
    k, q = c["kind"], c["query"]
    if k == "tin_cross":
        t, lo, hi = g["tin"], q.get("min", -INF), q.get("max", INF)
        out = []
        for seg in segments_of(q["line"]):
            for p in tin_triangles(t):
                r = vertical_cut(p, seg, lo, hi)
                if r: out.append([list(r[0]), list(r[1])])
        return out
    if k == "points_cross":
        out = []
        for p in g["points"]["points"]:
            p = arr(p)
            if not q.get("min", -INF) <= p[2] <= q.get("max", INF): continue
            for a, dxy, L, across, along in segments_of(q["line"]):
                s = min(max(along(p), 0), 1)
                if np.hypot(*(p[:2] - (a + s * dxy))) <= q["distance"]:
                    out.append(list(p)); break
        return out
    if k == "tin_horizontal":
        a, dxy, L, across, along = plan(*q["segment"])
        out = []
        for p in tin_triangles(g["tin"]):
            piece = cut(p, [x[2] - q["depth"] for x in p])
            if piece is None: continue
            r = clip(along(piece[0]), along(piece[1]), 0, 1, 0, 1)
            r = r and clip(across(piece[0]), across(piece[1]), -q["width"] / 2, q["width"] / 2, *r)
            if r: out.append([list(piece[0] + (piece[1] - piece[0]) * r[0]), list(piece[0] + (piece[1] - piece[0]) * r[1])])
        return out
    if k == "tin_borehole":
        o, dirn = arr(q["origin"]), arr(q["direction"])
        ts = sorted(t for t in (ray_triangle(o, dirn, p, tmax_of(dirn, q.get("max"))) for p in tin_triangles(g["tin"])) if t is not None)
        return [list(o + t * dirn) for t in ts]
    if k in ("box_borehole", "tet_borehole"):
        o, dirn = arr(q["origin"]), arr(q["direction"])
        tmax = tmax_of(dirn, q.get("max"))
        if k == "box_borehole":
            _, _, _, high = grid(g[q["grid"]])
            pieces = [r for r in [ray_box(o, dirn, arr(g[q["grid"]]["origin"]), high, tmax)] if r]
        else:
            pts = arr(g["tet"]["points"])
            pieces = sorted(r for r in (ray_tet(o, dirn, pts[list(t)], tmax) for t in g["tet"]["tetrahedra"]) if r)
        return [[list(o + a * dirn), list(o + b * dirn)] for a, b in pieces]
    if k == "voxet_cross":
        v = g["voxet"]
        _, c, _, high = grid(v)
        top, bottom = min(high[2], q.get("max", INF)), max(v["origin"][2], q.get("min", -INF))
        lohi = ramp(v["values"])
        planes = []
        for a, dxy, L, across, along in segments_of(q["line"]):
            rx, ry = raster(L, min(c[0], c[1])), raster(top - bottom, c[2])
            cols = []
            for j in range(ry):
                for i in range(rx):
                    u = (i + 0.5) / rx
                    p = arr([a[0] + u * dxy[0], a[1] + u * dxy[1], top - (j + 0.5) / ry * (top - bottom)])
                    cols.append(color(cell_value(v, cell_index(v, p)), lohi))
            planes.append({"start": [a[0], a[1], top], "width": L, "depth": top - bottom, "rx": rx, "ry": ry, "colors": cols})
        return planes
    if k == "voxet_horizontal":
        v = g["voxet"]
        a, dxy, L, across, along = plan(*q["segment"])
        cell = min(v["cell"][0], v["cell"][1])
        hw = q["width"] / 2
        rx, ry = raster(L, cell), raster(2 * hw, cell)
        n = np.array([-dxy[1], dxy[0]]) / L
        start = arr([a[0] - n[0] * hw, a[1] - n[1] * hw, q["depth"]])
        lohi = ramp(v["values"])
        cols = []
        for j in range(ry):
            for i in range(rx):
                u, w = (i + 0.5) / rx, (j + 0.5) / ry * 2 * hw
                p = arr([start[0] + u * dxy[0] + w * n[0], start[1] + u * dxy[1] + w * n[1], q["depth"]])
                cols.append(color(cell_value(v, cell_index(v, p)), lohi))
        return {"start": list(start), "width": L, "depth": 2 * hw, "rx": rx, "ry": ry, "colors": cols}
    if k == "voxet_line":
        v = g["voxet"]
        o, dirn = arr(q["origin"]), arr(q["direction"])
        _, c, _, high = grid(v)
        t0, t1 = ray_box(o, dirn, arr(v["origin"]), high, INF)
        length = (t1 - t0) * np.linalg.norm(dirn)
        n = raster(length, c.min())
        lohi = ramp(v["values"])
        cols = [color(cell_value(v, cell_index(v, o + (t0 + (s + 0.5) / n * (t1 - t0)) * dirn)), lohi) for s in range(n)]
        return {"start": list(o + t0 * dirn), "length": length, "resolution": n, "colors": cols}
    if k == "tet_line":
        t = g["tet"]
        pts, lohi = arr(t["points"]), ramp(t["values"])
        o, dirn = arr(q["origin"]), arr(q["direction"])
        pieces = sorted((r, i) for i, tt in enumerate(t["tetrahedra"]) for r in [ray_tet(o, dirn, pts[list(tt)], INF)] if r)
        return [[list(o + r[0] * dirn), list(o + r[1] * dirn), color(numeric(t["values"][i]), lohi)] for r, i in pieces]
    if k == "tin_triangles_cross":
        t, lohi = g["tin"], ramp(g["tin"]["values"])
        out = []
        for s, seg in enumerate(segments_of(q["line"])):
            group = []
            for tr, p in zip(t["triangles"], tin_triangles(t)):
                if vertical_cut(p, seg, -INF, INF) is None: continue
                vals = [numeric(t["values"][i]) for i in tr]
                group.append([list(p[0]), list(p[1]), list(p[2]), color(None if None in vals else sum(vals) / 3, lohi)])
            if group: out.append([s, group])
        return out
    if k in ("sgrid_cells", "sgrid_drill", "sgrid_surface"):
        s = g["sgrid"]
        o, c, n, _ = grid(s)
        lohi = ramp(s["values"])
        cells = []
        for kk in range(n[2]):
            for j in range(n[1]):
                for i in range(n[0]):
                    lo = o + c * [i, j, kk]
                    cells.append((len(cells), lo, lo + c))
        out = []
        if k == "sgrid_cells":
            for a, dxy, L, across, along in segments_of(q["line"]):
                for idx, lo, hi in cells:
                    v = cell_value(s, idx)
                    if v is None: continue
                    r = clip(a[0], a[0] + dxy[0], lo[0], hi[0], 0, 1)
                    r = r and clip(a[1], a[1] + dxy[1], lo[1], hi[1], *r)
                    z0, z1 = lo[2], min(hi[2], q.get("max", INF))
                    if not r or not r[0] < r[1] or not z0 < z1: continue
                    p0, p1 = a + r[0] * dxy, a + r[1] * dxy
                    out.append([[[p0[0], p0[1], z0], [p1[0], p1[1], z0], [p1[0], p1[1], z1], [p0[0], p0[1], z1]], round(v), color(v, lohi)])
        elif k == "sgrid_drill":
            for b in q["rays"]:
                o2, dirn = arr(b["origin"]), arr(b["direction"])
                pieces = sorted((r, idx) for idx, lo, hi in cells if cell_value(s, idx) is not None
                                for r in [ray_box(o2, dirn, lo, hi, INF)] if r)
                out.append([[[list(o2 + r[0] * dirn), list(o2 + r[1] * dirn)], round(cell_value(s, idx)), color(cell_value(s, idx), lohi)] for r, idx in pieces])
        else:
            depth, top = q["depth"], o[2] + c[2] * n[2]
            for idx, lo, hi in cells:
                v = cell_value(s, idx)
                if v is None or depth < lo[2] or depth > hi[2] or (depth == hi[2] and hi[2] != top): continue
                a, b, cc, dd = [lo[0], lo[1], depth], [hi[0], lo[1], depth], [hi[0], hi[1], depth], [lo[0], hi[1], depth]
                out += [[a, b, cc, color(v, lohi)], [a, cc, dd, color(v, lohi)]]
        return out
    raise ValueError(k)

def same(a, b):
    if isinstance(a, dict) or isinstance(b, dict):
        return isinstance(a, dict) and isinstance(b, dict) and a.keys() == b.keys() and all(same(a[x], b[x]) for x in a)
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        return isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return math.isclose(float(a), float(b), rel_tol=1e-9, abs_tol=1e-9)

for c in d["cases"]:
    want = expect(c)
    if not same(want, c["result"]):
        failures.append((c["name"], want, c["result"]))
    if not c.get("may_be_empty") and not want:
        failures.append((c["name"], "the fixture gives nothing to compare"))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
)PY";

// ---- JSON of fixtures and results ----------------------------------------------------------------

std::string num(double v) { return kyr_helper::json_number(v); }
std::string json(const Point& p) { return "[" + num(p.x) + "," + num(p.y) + "," + num(p.z) + "]"; }
// Alpha comes first, as in the script's color(). There a missing value is four zeros, and a
// present one has alpha 1 with red rising and blue falling over the value range.
std::string json(const Color& c) {
  return "[" + num(c.a) + "," + num(c.r) + "," + num(c.g) + "," + num(c.b) + "]";
}
// Stored geometries keep coordinates as arrays while replies use Point; both overloads give the
// same [x,y,z] form, so the script can compare them directly.
std::string json(const std::array<double, 3>& p) { return "[" + num(p[0]) + "," + num(p[1]) + "," + num(p[2]) + "]"; }
// Joins the texts that f returns for the items into a JSON array. The comma goes before every item
// but the first, so an empty vector gives "[]" and no trailing comma can appear.
template <typename T, typename F>
std::string list(const std::vector<T>& items, F f) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + f(items[i]);
  return out + "]";
}
std::string points(const std::vector<Point>& ps) { return list(ps, [](const Point& p) { return json(p); }); }
// The keys must be exactly those of the dictionary the script builds, since it compares key sets
// before values. Colours are a flat list of ry rows with rx entries each, the first row lying next
// to the start corner.
std::string json(const IntersectionPlaneAbi& p) {
  return R"({"start":)" + json(p.section_subrect_start) + R"(,"width":)" + num(p.section_subrect_width) +
         R"(,"depth":)" + num(p.section_subrect_depth) + R"(,"rx":)" + std::to_string(p.resolution_x) + R"(,"ry":)" +
         std::to_string(p.resolution_y) + R"(,"colors":)" + list(p.colors, [](const Color& c) { return json(c); }) + "}";
}
// The corner order is part of the comparison: the script lists corners in stored or constructed
// order and does not accept a rotated triangle.
std::string triangle_json(const TriangleWithColorAbi& t) {
  return "[" + json(t.a) + "," + json(t.b) + "," + json(t.c) + "," + json(t.color) + "]";
}

// An absent value becomes null, which the script reads as None, leaves out of the colour range and
// paints fully transparent. Integers are written without passing through double.
std::string values_json(const std::vector<std::optional<StoredValue>>& values) {
  return list(values, [](const std::optional<StoredValue>& v) -> std::string {
    if (!v) return "null";
    if (const auto* d = std::get_if<double>(&*v)) return num(*d);
    return std::to_string(std::get<std::int64_t>(*v));
  });
}

// Here "cell" is the size of one cell and "cells" the number along each axis. The values come from
// the first property in the map, so the geometry must have at least one. They are ordered with x
// running fastest, then y, then z, which is how the script's cell_index counts.
std::string grid_json(const StoredGeometry& g) {
  return R"({"origin":)" + json(g.origin) + R"(,"cell":)" + json(g.cell_size) + R"(,"cells":[)" +
         std::to_string(g.cells[0]) + "," + std::to_string(g.cells[1]) + "," + std::to_string(g.cells[2]) +
         R"(],"values":)" + values_json(g.properties.begin()->second.values) + "}";
}

// Holds the five features with shapes and values chosen so that mistakes show: cell sizes differ
// by axis, and the TIN, voxet and s-grid each have one element without a value.
class ComputedSections : public SectionFixture {
protected:
  // The ids rise in this order, which the property cross section test relies on: its replies are
  // expected by ascending id, not in the order requested.
  static constexpr std::int64_t kTin = 11, kPoints = 12, kVoxet = 13, kTet = 14, kSgrid = 15;

  void SetUp() override {
    SectionFixture::SetUp();
    tin_.kind = StoredGeometry::Kind::Tin;
    // Heights of a 3 by 3 vertex grid with spacing 5, numbered along x first. Vertex 4, for
    // example, is at (5, 5) with height 2.
    const double z[9] = {0, 1, 3, -1, 2, 4, -2, 0, 5};
    for (int i = 0; i < 9; ++i) tin_.points.push_back({5.0 * (i % 3), 5.0 * (i / 3), z[i]});
    for (std::uint64_t y = 0; y < 2; ++y)
      for (std::uint64_t x = 0; x < 2; ++x) {
        // The lower left vertex of a grid square. The square is split along the diagonal from a to
        // a + 4, so the last one, a = 4, gives triangles {4, 5, 8} and {4, 8, 7}.
        const std::uint64_t a = y * 3 + x;
        tin_.triangles.push_back({a, a + 1, a + 4});
        tin_.triangles.push_back({a, a + 4, a + 3});
      }
    // One value per vertex; the script colours a triangle by the mean of its three. Vertex 8 has
    // none, so both triangles of the last square count as having no value.
    tin_.properties[1] = {"porosity", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, std::nullopt}};
    put(kTin, tin_);

    points_.kind = StoredGeometry::Kind::PointSet;
    // The heights and positions are spread so that the first cross section drops points for both
    // reasons, being outside the height limits and being too far from the line.
    points_.points = {{1, 2, 0}, {3, 3, 5}, {5, 5, -1}, {7, 1, 2}, {2, 8, 1}, {6, 6.5, 0}};
    points_.properties[1] = {"porosity", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}};
    put(kPoints, points_);

    voxet_.kind = StoredGeometry::Kind::Voxet;
    voxet_.origin = {0, 0, -10};
    // With the cell counts below, the voxet fills x 0 to 10, y 0 to 6 and z -10 to 0.
    voxet_.cell_size = {2.5, 2, 5};
    voxet_.cells = {4, 3, 2};
    std::vector<std::optional<StoredValue>> poro;
    // The squares rise strictly from 0 to 5.29, so no two cells share a colour and a wrongly
    // indexed cell is noticed. Cell 5 has no value; it is x index 1, y index 1 in the lower layer,
    // covering x 2.5 to 5, y 2 to 4 and z -10 to -5.
    for (int i = 0; i < 24; ++i) poro.emplace_back(i == 5 ? std::optional<StoredValue>() : StoredValue{0.01 * i * i});
    voxet_.properties[1] = {"porosity", poro};
    put(kVoxet, voxet_);

    tet_.kind = StoredGeometry::Kind::Tetrahedral;
    tet_.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 4}};
    // The two tetrahedra share the face of vertices 1, 2 and 3, the plane x + y + z = 4, so a ray
    // can leave one and enter the other at the same point.
    tet_.tetrahedra = {{0, 1, 2, 3}, {1, 2, 3, 4}};
    tet_.properties[1] = {"porosity", {1.0, 2.5}};
    put(kTet, tet_);

    sgrid_.kind = StoredGeometry::Kind::SGrid;
    sgrid_.origin = {0, 0, -20};
    // With the counts below, the s-grid fills x 0 to 12, y 0 to 10 and z -20 to 0 in two layers
    // that meet at -10.
    sgrid_.cell_size = {4, 5, 10};
    sgrid_.cells = {3, 2, 2};
    std::vector<std::optional<StoredValue>> facies;
    // Integer values between -1 and 3, unlike the voxet's doubles, so they can be compared with
    // the whole colormap values in the replies. Cell 4 has none; it covers x 4 to 8 and y 5 to 10
    // in the lower layer, and the script leaves it out of the s-grid section, drill and surface
    // results.
    for (std::int64_t i = 0; i < 12; ++i)
      facies.emplace_back(i == 4 ? std::optional<StoredValue>() : StoredValue{(i * 7) % 5 - 1});
    sgrid_.properties[1] = {"facies", facies};
    put(kSgrid, sgrid_);
  }

  void put(std::int64_t id, const StoredGeometry& g) { server_.server().geometries().put(id, g); }

  // Appends one object to the case list. Name and kind are inserted without escaping and must
  // contain no quotes; query and result must already be valid JSON. Unless may_be_empty is set,
  // the script also fails a case for which it expects nothing, so a query that misses its feature
  // cannot pass by matching an empty reply.
  void add_case(const std::string& name, const std::string& kind, const std::string& query, const std::string& result,
                bool may_be_empty = false) {
    if (!cases_.empty()) cases_ += ",";
    cases_ += R"({"name":")" + name + R"(","kind":")" + kind + R"(","query":)" + query + R"(,"result":)" + result +
              (may_be_empty ? R"(,"may_be_empty":true)" : "") + "}";
  }

  // The keys are the names under which the script looks up the features. Property 1 must exist in
  // the TIN and the tetrahedral mesh, as at() throws otherwise. The point set goes without values
  // because no case colours points.
  std::string geometries_json() const {
    auto tris = [](const std::vector<std::array<std::uint64_t, 3>>& ts) {
      return list(ts, [](const auto& t) { return "[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + "]"; });
    };
    auto pts = [](const std::vector<std::array<double, 3>>& ps) { return list(ps, [](const auto& p) { return json(p); }); };
    return R"({"tin":{"points":)" + pts(tin_.points) + R"(,"triangles":)" + tris(tin_.triangles) + R"(,"values":)" +
           values_json(tin_.properties.at(1).values) + R"(},"points":{"points":)" + pts(points_.points) +
           R"(},"voxet":)" + grid_json(voxet_) + R"(,"sgrid":)" + grid_json(sgrid_) +
           R"(,"tet":{"points":)" + pts(tet_.points) + R"(,"tetrahedra":)" +
           list(tet_.tetrahedra, [](const auto& t) {
             return "[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + "," + std::to_string(t[3]) + "]";
           }) +
           R"(,"values":)" + values_json(tet_.properties.at(1).values) + "}}";
  }

  std::string run_numpy() {
    kyr_testing::TempDir dir("kyr-sections-numpy");
    // Both streams are temporaries that close at the end of their statements, so the files are
    // complete when the command below starts.
    std::ofstream(dir / "check.py") << kNumpyCheck;
    std::ofstream(dir / "fixture.json") << R"({"geometries":)" << geometries_json() << R"(,"cases":[)" << cases_ << "]}";
    // Standard error goes to the same file as the printed mismatches, so a Python traceback, such
    // as one for a failed numpy import, reaches the test's message too.
    const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " +
                                (dir / "fixture.json").string() + " > " + (dir / "out.txt").string() + " 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream out(dir / "out.txt");
    std::string text((std::istreambuf_iterator<char>(out)), {});
    // The exit code decides, not the text: output from a successful run is ignored, and a failure
    // that printed nothing still gives a non-empty answer.
    return rc == 0 ? "" : text.empty() ? "numpy check failed" : text;
  }

  // Copies of what SetUp sent to the server. The script works from these, so a test that changes
  // one without storing it again would compare against other data than the server used.
  StoredGeometry tin_, points_, voxet_, tet_, sgrid_;
  // Case objects joined by commas, without the enclosing brackets, which run_numpy adds.
  std::string cases_;
};

// One list of points per line piece. The script gives exactly two points for each triangle that is
// cut, so pieces joined into longer lines would not match.
std::string pieces_json(const std::vector<std::vector<Point>>& lines) {
  return list(lines, [](const std::vector<Point>& l) { return points(l); });
}

// Replies are only collected at first and compared together at the end. An ASSERT that fails on
// the way therefore also skips the numeric comparison of the cases already added.
TEST_F(ComputedSections, AllTenExportsEqualNumpy) {
  // Cross sections: TIN and point set in one call, one reply each in request order.
  const std::vector<Point2> line{{-1, 2}, {6, 7}, {9, -1}};
  // The parameters are minimum height, maximum height and distance from the line. Of the six
  // points, (3, 3, 5) and (5, 5, -1) fail the height limits and (2, 8, 1) is about 3.1 from the
  // line. Three remain, and (6, 6.5, 0), which is near both segments, must be reported once.
  auto cs = cross_section({kTin, kPoints}, line, CrossSectionParametersAbi{-0.5, 3.5, 1.5});
  ASSERT_TRUE(cs.ok()) << cs.message();
  const auto items = cs.value<std::vector<FeatureCrossSectionAbi>>();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].feature_id, kTin);
  const auto& tin_lines = std::get<CrossSectionMultiLineStrings>(items[0].result).value;
  ASSERT_EQ(tin_lines.size(), 1u);
  add_case("tin cross section", "tin_cross", R"({"line":[[-1,2],[6,7],[9,-1]],"min":-0.5,"max":3.5})",
           pieces_json(tin_lines[0]));
  // Points are expected in stored order, not in order along the line.
  const auto& near = std::get<CrossSectionMultiPoints>(items[1].result).value;
  ASSERT_EQ(near.size(), 1u);
  add_case("point set cross section", "points_cross", R"({"line":[[-1,2],[6,7],[9,-1]],"min":-0.5,"max":3.5,"distance":1.5})",
           points(near[0]));

  // Horizontal section of the TIN.
  const Rectangle2 rect{{{0, 5}, {10, 5}}, 6};
  // The rectangle is a centre line with a full width, so a width of 6 around y = 5 keeps the
  // contour at height 1.5 between y = 2 and y = 8.
  auto hs = horizontal_section({kTin}, rect, 1.5);
  ASSERT_TRUE(hs.ok()) << hs.message();
  const auto h = hs.value<std::vector<HorizontalSectionResultAbi>>();
  ASSERT_EQ(h.size(), 1u);
  add_case("tin horizontal section", "tin_horizontal", R"({"segment":[[0,5],[10,5]],"width":6,"depth":1.5})",
           pieces_json(std::get<HorizontalMultiLineString>(h[0].result).value));

  // Boreholes: ray-triangle points, the voxet's and s-grid's boxes, tetrahedra.
  const Ray3 down{{4, 6, 10}, {0.1, -0.05, -1}};
  // The ray meets triangle {3, 4, 7} at t = 9 / 1.08, near (4.83, 5.58, 1.67). Directions need not
  // have unit length; the script divides a maximum length by the direction's norm before using it
  // as a limit on t.
  const auto tin_hit = borehole(kTin, down).value<BoreholeResultAbi>();
  add_case("tin borehole", "tin_borehole", R"({"origin":[4,6,10],"direction":[0.1,-0.05,-1]})",
           points(std::get<std::vector<Point>>(tin_hit)));
  // The TIN's highest vertex is at 5, so a ray going up from height 10 finds nothing, and that
  // comes back as the empty alternative.
  EXPECT_EQ(borehole(kTin, Ray3{{4, 6, 10}, {0, 0, 1}}).value<BoreholeResultAbi>(), BoreholeResultAbi{BoreholeEmpty{}});
  // The hit lies about 8.4 from the origin, so a maximum length of 5 ends the ray before it.
  EXPECT_EQ(borehole(kTin, down, 5.0).value<BoreholeResultAbi>(), BoreholeResultAbi{BoreholeEmpty{}});
  // Expects the segment alternative; std::get throws on a reply of another kind, which fails the
  // test.
  auto segments_json = [](const BoreholeResultAbi& r) {
    return list(std::get<std::vector<Segment3>>(r), [](const Segment3& s) { return "[" + json(s.origin) + "," + json(s.destination) + "]"; });
  };
  // Each entry pairs an optional maximum length with its own ray. The first ray enters the voxet
  // at x = 0 after 5 units and would leave at x = 10, but its limit of 12 ends it at x = 7. The
  // second has no limit, which shows that limits are not shared between entries.
  const auto many = boreholes(kVoxet, {{12.0, Ray3{{-5, 3, -2}, {1, 0, 0}}}, {std::nullopt, Ray3{{1, 1, 5}, {0.5, 0.4, -1}}}})
                        .value<std::vector<BoreholeResultAbi>>();
  ASSERT_EQ(many.size(), 2u);
  add_case("voxet borehole with max length", "box_borehole", R"({"grid":"voxet","origin":[-5,3,-2],"direction":[1,0,0],"max":12})",
           segments_json(many[0]));
  add_case("voxet borehole", "box_borehole", R"({"grid":"voxet","origin":[1,1,5],"direction":[0.5,0.4,-1]})",
           segments_json(many[1]));
  // The ray enters at z = 0 with t = 1, crosses the shared face at t = 2 and leaves near t = 4.55,
  // so two segments are expected, ordered along the ray.
  const auto through_tet = boreholes(kTet, {{std::nullopt, Ray3{{1, 1, -1}, {0.2, 0.3, 1}}}}).value<std::vector<BoreholeResultAbi>>();
  ASSERT_EQ(through_tet.size(), 1u);
  add_case("tetrahedra borehole", "tet_borehole", R"({"origin":[1,1,-1],"direction":[0.2,0.3,1]})", segments_json(through_tet[0]));
  // A plain borehole uses the grid's outer box only: one segment from t = 5 to t = 20, although
  // the ray passes through cell 4, which has no value.
  add_case("s-grid borehole", "box_borehole", R"({"grid":"sgrid","origin":[2,2,5],"direction":[0.3,0.4,-1]})",
           segments_json(borehole(kSgrid, Ray3{{2, 2, 5}, {0.3, 0.4, -1}}).value<BoreholeResultAbi>()));

  // Property boreholes: voxet samples along the ray, tetrahedra coloured by their value.
  const auto line_result = property_borehole(kVoxet, "porosity", Ray3{{1, 1, 5}, {0.5, 0.4, -1}}).value<PropertyBoreholeResultAbi>();
  const auto& sampled = std::get<IntersectionLineAbi>(line_result);
  add_case("voxet property borehole", "voxet_line", R"({"origin":[1,1,5],"direction":[0.5,0.4,-1]})",
           R"({"start":)" + json(sampled.line_start) + R"(,"length":)" + num(sampled.line_length) + R"(,"resolution":)" +
               std::to_string(sampled.resolution) + R"(,"colors":)" + list(sampled.colors, [](const Color& c) { return json(c); }) + "}");
  // Each segment takes the colour of its tetrahedron. The values 1.0 and 2.5 are the ends of the
  // range, so the first is pure blue and the second pure red.
  const auto coloured = property_borehole(kTet, "porosity", Ray3{{1, 1, -1}, {0.2, 0.3, 1}}).value<PropertyBoreholeResultAbi>();
  add_case("tetrahedra property borehole", "tet_line", R"({"origin":[1,1,-1],"direction":[0.2,0.3,1]})",
           list(std::get<std::vector<SegmentWithColorAbi>>(coloured), [](const SegmentWithColorAbi& s) {
             return "[" + json(s.segment.origin) + "," + json(s.segment.destination) + "," + json(s.color) + "]";
           }));

  // Property cross sections: voxet planes and TIN triangle groups, by feature id.
  const std::vector<Point2> through{{-1, 1}, {11, 5}, {11, 6}};
  // Only the minimum height is set. For the first segment, about 12.65 long, the plane runs from z
  // = 0 down to -8 and has 7 by 2 samples: 12.65 / 2 and 8 / 5, both rounded up. The second
  // segment at x = 11 lies outside the voxet and still gives a plane, with transparent colours.
  auto pcs = property_cross_section({kVoxet, kTin, kPoints}, "porosity", through,
                                    PropertyCrossSectionParametersAbi{-8.0, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(pcs.ok()) << pcs.message();
  const auto per_feature = pcs.value<std::vector<FeaturePropertyCrossSectionAbi>>();
  ASSERT_EQ(per_feature.size(), 3u);
  // The voxet was requested first, but the TIN has the smallest id and so comes first in the
  // reply.
  EXPECT_EQ(per_feature[0].feature_id, kTin);
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(per_feature[1].result)); // the point set
  const auto& planes = std::get<SectionPlanes>(per_feature[2].result).value;
  add_case("voxet property cross section", "voxet_cross", R"({"line":[[-1,1],[11,5],[11,6]],"min":-8})",
           list(planes, [](const IntersectionPlaneAbi& p) { return json(p); }));
  const auto& tin_groups = std::get<SectionTriangleGroups>(per_feature[0].result).value;
  std::string groups_json = "[";
  for (std::size_t i = 0; i < tin_groups.size(); ++i) {
    // The script lists only segments that cut a triangle, each with its index, so empty groups are
    // skipped while i keeps counting. Here segment 0 cuts the four triangles of the lower row and
    // segment 1, at x = 11, cuts none.
    if (tin_groups[i].empty()) continue;
    groups_json += (groups_json.size() > 1 ? "," : "") + ("[" + std::to_string(i) + "," + list(tin_groups[i], triangle_json) + "]");
  }
  add_case("tin property cross section", "tin_triangles_cross", R"({"line":[[-1,1],[11,5],[11,6]]})", groups_json + "]");

  // Property horizontal section of the voxet: one plane.
  auto phs = horizontal_property_section({kVoxet}, "porosity", Rectangle2{{{1, 3}, {9, 3}}, 4}, -7);
  ASSERT_TRUE(phs.ok()) << phs.message();
  const auto hplane = std::get<IntersectionPlaneAbi>(phs.value<std::vector<PropertyHorizontalSectionResultAbi>>()[0].result);
  add_case("voxet property horizontal section", "voxet_horizontal", R"({"segment":[[1,3],[9,3]],"width":4,"depth":-7})",
           json(hplane));

  // S-grids: cell polygons along a line, cells along rays, the surface at a depth.
  auto sgs = sgrid_section(kSgrid, {{-2, 1}, {14, 9}}, "facies", 42, CrossSectionParametersAbi{std::nullopt, -5.0, std::nullopt});
  ASSERT_TRUE(sgs.ok()) << sgs.message();
  const auto cut = sgs.value<SGridSectionResultAbi>();
  // The number passed with the request must come back unchanged; it takes no part in the numeric
  // comparison.
  EXPECT_EQ(cut.property_parameter, 42);
  add_case("s-grid section", "sgrid_cells", R"({"line":[[-2,1],[14,9]],"max":-5})",
           list(cut.polygons_with_colormap_info, [](const PolygonsWithColormapInfoAbi& p) {
             // Checked because the line below reads only the first polygon of the first
             // multipolygon, so further ones would otherwise go unnoticed.
             EXPECT_EQ(p.multi_polygons.size(), 1u);
             return "[" + points(p.multi_polygons.at(0).at(0)) + "," + std::to_string(p.colormap_value) + "," + json(p.color) + "]";
           }));
  // The first ray crosses cells 6, 7 and 10, then cell 4, which is left out, so three pieces are
  // expected. The second starts outside the grid and points away from it.
  auto sgb = sgrid_boreholes(kSgrid, {{std::nullopt, Ray3{{2, 2, 5}, {0.3, 0.4, -1}}}, {std::nullopt, Ray3{{-5, -5, -5}, {-1, 0, 0}}}},
                             "facies", -3);
  ASSERT_TRUE(sgb.ok()) << sgb.message();
  const auto drilled = sgb.value<SGridBoreholesResultAbi>();
  EXPECT_EQ(drilled.property_parameter, -3);
  ASSERT_EQ(drilled.boreholes.size(), 2u);
  // A ray without a hit keeps its place in the reply, so results can still be matched to rays by
  // position.
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(drilled.boreholes[1]));
  // The closing text adds an empty list for the second ray, as the script writes a ray without
  // pieces as [] rather than dropping it.
  std::string drilled_json = "[" + list(std::get<1>(drilled.boreholes[0]), [](const PointsWithColormapInfoAbi& p) {
    return "[" + points(p.points) + "," + std::to_string(p.colormap_value) + "," + json(p.color) + "]";
  }) + ",[]]";
  add_case("s-grid boreholes", "sgrid_drill",
           R"({"rays":[{"origin":[2,2,5],"direction":[0.3,0.4,-1]},{"origin":[-5,-5,-5],"direction":[-1,0,0]}]})",
           drilled_json);
  // Depth -12 lies in the lower layer. Its six cells less cell 4 give five rectangles, each split
  // into two triangles from its first corner, so ten triangles are compared.
  auto surface = sgrid_surface(kSgrid, -12, "facies");
  ASSERT_TRUE(surface.ok()) << surface.message();
  const auto top = surface.value<PropertyHorizontalSectionResultAbi>();
  EXPECT_EQ(top.feature_id, kSgrid);
  add_case("s-grid surface section", "sgrid_surface", R"({"depth":-12})",
           list(std::get<SectionTriangles>(top.result).value, triangle_json));

  // Comparing with an empty text rather than a flag makes the failure message show each differing
  // case with expected and received values.
  EXPECT_EQ(run_numpy(), "");
}

TEST_F(ComputedSections, UnknownFeaturesAndPropertiesPassTheServersKind) {
  // One unknown id fails the whole call, even though the TIN next to it exists.
  EXPECT_EQ(cross_section({kTin, 999}, {{0, 0}, {1, 1}}).kind(), ErrorKind::GeometryNotFound);
  EXPECT_EQ(borehole(999, Ray3{}).kind(), ErrorKind::GeometryNotFound);
  EXPECT_EQ(property_cross_section({kVoxet}, "nothing", {{0, 0}, {1, 1}}).message(), "property \"nothing\" not found");
  // The handle stays usable after an internal fault.
  server_.server().geometries().script_intersection("borehole", {{std::make_shared<::Borehole>()}, 0, ""});
  EXPECT_EQ(borehole(kTin, Ray3{}).kind(), ErrorKind::Internal);
  // Without this the scripted reply could still stand in for the computed one, and the last call
  // would not show that the client works again.
  server_.server().geometries().clear_intersection_scripts();
  EXPECT_TRUE(borehole(kTin, Ray3{{4, 6, 10}, {0.1, -0.05, -1}}).ok());
}

} // namespace
