// Sections, maps and boreholes through a self-made asymmetric model (a sloping TIN, a closed TIN
// lens, a polyline and a point set) stored on the stand-in, cut as the section dialog's job cuts
// them; the cuts are recomputed with numpy from the same fixture and the written shapefiles are
// read back with GDAL's own Python bindings.

#include "kyr_gui/sections/section_renderer.h"

#include "conformance.h"
#include "console_recorder.h"
#include "support.h"

#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/task_view.h"

#include "kyr_api-3/file_records.h"

#include <kyr_testing/temp_dir.hpp>

#include <QDir>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace KYR::ClientUtils;
using KYR::Geometry::GeometryTypes;

// Reads the fixture named by its first argument, recomputes each case's cuts and compares them
// with the server's cuts and the shapefiles, within 1e-6. Each mismatch is printed and makes the
// exit code 1. Along runs from 0 to 1 over a path segment; across is the signed distance from it,
// positive on the left. A triangle edge whose ends have the values 2 and -1 is cut at 2 / (2 + 1),
// two thirds of its way. A triangle that touches the plane with one corner, or lies wholly in it,
// gives no line.
constexpr const char* kCheck = R"PY(
import json, math, sys
import numpy as np
from osgeo import ogr, gdal

gdal.UseExceptions()
d = json.load(open(sys.argv[1]))
features = {f["id"]: f for f in d["features"]}
failures = []

def arr(x): return np.array(x, dtype=float)

def near(a, b, tol=1e-6):
    a, b = arr(a), arr(b)
    return a.shape == b.shape and np.allclose(a, b, rtol=0, atol=tol)

def segments(path):
    return [(arr(path[i - 1][:2]), arr(path[i][:2])) for i in range(1, len(path))]

def plane_piece(tri, f):
    # The piece of a triangle where the linear function with corner values f is zero, edges in
    # corner order.
    hits = []
    for i in range(3):
        j = (i + 1) % 3
        if f[i] == 0: hits.append(tri[i])
        if f[i] * f[j] < 0: hits.append(tri[i] + (tri[j] - tri[i]) * f[i] / (f[i] - f[j]))
    return hits if len(hits) == 2 else None

def clip_interval(v0, v1, lo, hi, s):
    if s is None: return None
    if v1 == v0: return s if lo <= v0 <= hi else None
    a, b = sorted(((lo - v0) / (v1 - v0), (hi - v0) / (v1 - v0)))
    s = (max(s[0], a), min(s[1], b))
    return s if s[0] <= s[1] else None

def frame(a, b):
    u = b - a
    L = np.linalg.norm(u)
    along = lambda p: np.dot(u, p[:2] - a) / (L * L)
    across = lambda p: (u[0] * (p[1] - a[1]) - u[1] * (p[0] - a[0])) / L
    return along, across, L

def triangles(f):
    v = arr(f["vertices"])
    return [v[list(t)] for t in f["triangles"]]

def crossings(line, f):
    # Where a polyline's edges change the sign of f (or touch its zero set at an edge's start, or
    # at the polyline's last vertex).
    out = []
    v = arr(line)
    for i in range(1, len(v)):
        a, b = f(v[i - 1]), f(v[i])
        if a == 0: out.append(v[i - 1])
        elif a * b < 0: out.append(v[i - 1] + (v[i] - v[i - 1]) * a / (a - b))
        if i == len(v) - 1 and b == 0: out.append(v[i])
    return out

def section(case, f):
    lo, hi = case.get("zmin", -math.inf), case.get("zmax", math.inf)
    pts, lines = [], []
    if f["lines"]:
        for a, b in segments(case["path"]):
            along, across, L = frame(a, b)
            for l in f["lines"]:
                pts += [list(c) for c in crossings(l, across) if 0 <= along(c) <= 1 and lo <= c[2] <= hi]
    elif f["triangles"]:
        for a, b in segments(case["path"]):
            along, across, L = frame(a, b)
            for t in triangles(f):
                p = plane_piece(t, [across(q) for q in t])
                if p is None: continue
                s = clip_interval(along(p[0]), along(p[1]), 0, 1, (0, 1))
                s = clip_interval(p[0][2], p[1][2], lo, hi, s)
                if s: lines.append([list(p[0] + (p[1] - p[0]) * s[0]), list(p[0] + (p[1] - p[0]) * s[1])])
    else:
        for p in arr(f["vertices"]):
            if not lo <= p[2] <= hi: continue
            for a, b in segments(case["path"]):
                along, _, L = frame(a, b)
                q = a + min(max(along(p), 0), 1) * (b - a)
                if np.linalg.norm(p[:2] - q) <= case["distance"]:
                    pts.append(list(p)); break
    return pts, lines

def map_cut(case, f):
    a, b = arr(case["path"][0][:2]), arr(case["path"][1][:2])
    along, across, L = frame(a, b)
    # Left of the line's direction is positive across.
    side = 1 if case["left"] else -1
    inside = lambda q: -1e-9 <= along(q) <= 1 + 1e-9 and -1e-9 <= side * across(q) <= case["width"] + 1e-9
    pts, lines = [], []
    if f["lines"]:
        for l in f["lines"]:
            pts += [list(c) for c in crossings(l, lambda q: q[2] - case["depth"]) if inside(c)]
    elif f["triangles"]:
        for t in triangles(f):
            p = plane_piece(t, [q[2] - case["depth"] for q in t])
            if p is None: continue
            s = clip_interval(along(p[0]), along(p[1]), 0, 1, (0, 1))
            w = [side * across(q) for q in p]
            s = clip_interval(w[0], w[1], 0, case["width"], s)
            if s: lines.append([list(p[0] + (p[1] - p[0]) * s[0]), list(p[0] + (p[1] - p[0]) * s[1])])
    else:
        pts = [list(p) for p in arr(f["vertices"]) if inside(p) and p[2] == case["depth"]]
    return pts, lines

def borehole(case, f):
    o, u = arr(case["start"]), arr(case["direction"])
    if case.get("from_top"):
        # Without a start depth the hole starts on the model's top.
        o[2] = max(p[2] for g in features.values() for p in g["vertices"])
    tmax = case.get("max", math.inf) / np.linalg.norm(u)
    hits = []
    for t in triangles(f):
        m = np.column_stack([-u, t[1] - t[0], t[2] - t[0]])
        if abs(np.linalg.det(m)) < 1e-12: continue
        s, b1, b2 = np.linalg.solve(m, o - t[0])
        if b1 >= 0 and b2 >= 0 and b1 + b2 <= 1 and 0 <= s <= tmax: hits.append(s)
    return [list(o + s * u) for s in sorted(hits)], []

def profile(path, p):
    # Distance along the path to the nearest point of the path in plan, and the height.
    best, along, start = math.inf, 0, 0
    for a, b in segments(path):
        L = np.linalg.norm(b - a)
        s = min(max(np.dot(b - a, p[:2] - a) / (L * L), 0), 1)
        dist = np.linalg.norm(p[:2] - (a + s * (b - a)))
        if dist < best: best, along = dist, start + s * L
        start += L
    return [along, p[2]]

def shape_geometries(zip_path, stem, kind):
    name = "/vsizip/%s/%s_%s.shp" % (zip_path, stem, kind)
    try:
        ds = ogr.Open(name)
    except RuntimeError:
        ds = None
    if ds is None: return {}
    out = {}
    layer = ds.GetLayer(0)
    for feat in layer:
        g = feat.GetGeometryRef()
        # A shapefile gives back a single-part shape as a plain point or line string.
        members = [g.GetGeometryRef(i) for i in range(g.GetGeometryCount())] if g.GetGeometryCount() else [g]
        parts = [[list(m.GetPoint(k)) for k in range(m.GetPointCount())] for m in members]
        out[feat.GetField("geom_id")] = (feat.GetField("name"), parts)
    return out

for case in d["cases"]:
    name = case["name"]
    cut = {"section": section, "map": map_cut, "borehole": borehole}[case["kind"]]
    want = {}
    for fid, f in features.items():
        pts, lines = cut(case, f)
        if pts or lines: want[fid] = (pts, lines)
    got = {c["id"]: c for c in case["cuts"]}
    if sorted(want) != sorted(got):
        failures.append((name, "features cut", sorted(want), sorted(got)))
        continue
    if not want and not case.get("may_be_empty"):
        failures.append((name, "the fixture cuts nothing"))
    for fid, (pts, lines) in want.items():
        c = got[fid]
        if c["name"] != features[fid]["name"]: failures.append((name, fid, "name", c["name"]))
        if not near(pts, c["points"]) if pts or c["points"] else False: failures.append((name, fid, "points", pts, c["points"]))
        if not near(lines, c["lines"]) if lines or c["lines"] else False: failures.append((name, fid, "lines", lines, c["lines"]))
        if c["polygons"]: failures.append((name, fid, "polygons", c["polygons"]))
    # The shapefiles, as GDAL reads them: one multipoint per feature with points, one multiline
    # per feature with lines, in world or in profile coordinates.
    for shape in case["shapes"]:
        ex = shape["exaggeration"]
        def place(p):
            if not shape["profile"]: return list(p)
            if case["kind"] == "borehole": return [0, p[2] * ex, 0]
            x, z = profile(case["path"], arr(p))
            return [x, z * ex, 0]
        for kind, index in (("points", 0), ("lines", 1)):
            read = shape_geometries(shape["zip"], shape["stem"], kind)
            expected = {fid: v[index] for fid, v in want.items() if v[index]}
            if sorted(read) != sorted(expected):
                failures.append((name, shape["zip"], kind, "features", sorted(expected), sorted(read)))
                continue
            for fid, items in expected.items():
                nm, parts = read[fid]
                if nm != features[fid]["name"]: failures.append((name, shape["zip"], fid, "name", nm))
                want_parts = [[place(p)] for p in items] if kind == "points" else [[place(p) for p in l] for l in items]
                if not near(want_parts, parts): failures.append((name, shape["zip"], kind, fid, want_parts, parts))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
)PY";

// Writes a double so that the script reads back exactly the same value. The result goes into JSON
// and into SFS text alike, so the value has to be finite: inf or nan would not be read by
// json.load.
std::string num(double v) {
    std::ostringstream out;
    // Without std::fixed the precision counts significant digits, and 17 of them are enough to
    // restore any double.
    out << std::setprecision(17) << v;
    return out.str();
}
std::string point(const CutPoint& p) { return "[" + num(p[0]) + "," + num(p[1]) + "," + num(p[2]) + "]"; }
// Joins the items into a JSON array, with f turning each item into JSON text. f has to return a
// std::string, since its result is appended to a plain character literal. An empty vector gives
// "[]", which the script treats as no points, lines or triangles.
template <typename T, typename F>
std::string list(const std::vector<T>& items, F f) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + f(items[i]);
    return out + "]";
}
// Serves for any list of points, so a feature's vertices and the points of a cut go through it as
// well as real lines.
std::string line(const CutLine& l) { return list(l, point); }

/// One stored feature of the model: its name, its vertices and (for TINs) its triangles.
struct Stored {
    // Also used for the feature class and the uploaded file, and compared by the script with the
    // name in each cut and shapefile. It goes into the JSON unescaped, so it must hold no quotes
    // or backslashes.
    std::string name;
    std::vector<CutPoint> vertices;
    // Zero-based corner indices into the vertices. A feature with neither triangles nor lines is
    // treated by the script as a point set.
    std::vector<std::array<int, 3>> triangles;
    /// Line strings: indices into the vertices.
    std::vector<std::vector<int>> lines;
    // Empty until the upload. Its geometry id is the key under which the script matches the
    // fixture's feature with the cuts and the shapefile records.
    FeatureDescPtr feature;
};

// Stores models on the server, lets the server cut them, and hands both the model and the cuts to
// the Python script, which works out the cuts independently.
class SectionCutsNumpyTest : public ::testing::Test {
protected:
    void SetUp() override {
        KYR::ClientGUI::installSectionRenderer();
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        // A fatal check in SetUp keeps the test body from running without a connection.
        ASSERT_TRUE(admin->isConnected());
    }

    /// Uploads a TIN of the triangles as an SFS text, in a class of its own.
    void uploadTin(Stored& s) {
        // One triangle becomes, for example, "tin z (((0 -5 -1, 10 -5 -2, 0 5 -3, 0 -5 -1)))".
        // Further triangles follow after a comma, each in its own double brackets.
        std::string text = "tin z (";
        for (std::size_t t = 0; t < s.triangles.size(); ++t) {
            text += t ? ", ((" : "((";
            // Four steps for three corners: k % 3 leads back to the first corner, because an SFS
            // ring has to end where it starts.
            for (int k = 0; k < 4; ++k) {
                const auto& p = s.vertices[s.triangles[t][k % 3]];
                text += (k ? ", " : "") + num(p[0]) + " " + num(p[1]) + " " + num(p[2]);
            }
            text += "))";
        }
        upload(s, text + ")", GeometryTypes::Tin);
    }

    // Writes the text to a file, reads it back with the client's own reader and uploads the
    // result, so the geometry takes the route of an imported file. The fatal checks only leave
    // this function, which is why the tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    void upload(Stored& s, const std::string& text, GeometryTypes type) {
        FeatureClassDetailedDesc def;
        def.name = s.name + " class";
        def.setGeomtype(type);
        auto cls = admin->CreateFeatureClass(def);
        const auto file = (dir.path() / (s.name + ".sfs")).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the reader opens it.
        std::ofstream(file) << text;
        TextFileReader reader;
        reader.ReadWrappers(boost::make_shared<FileBundle>(file), KYR::Geometry::IFileSerialisable::WKT, type, nullptr);
        auto read = reader.ReleaseWrapper();
        // front() below needs at least one geometry, and more than one would mean that the text
        // was split up.
        ASSERT_EQ(read.size(), 1u);
        read.front()->setName(s.name);
        // The returned description is what later supplies the geometry id for the model and for
        // the fixture.
        s.feature = admin->UploadNewFeature(*read.front(), *cls, KYR::kInvalidId, false);
        ASSERT_TRUE(s.feature);
    }

    // Builds a model with one root link to a new element and one link below it for each geometry.
    // The returned key starts with the root's link id, so a cut made with it covers all the
    // geometries.
    DiVaKey modelOver(const std::string& name, const std::vector<Id>& geometryIds) {
        Element model;
        model.name = name;
        const auto element = admin->CreateElement(model, false);
        const auto root = admin->CreateLinkAdjacency(0, element->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
        // The index is passed along as the last argument, so the links are numbered in the order
        // of the ids.
        for (size_t i = 0; i < geometryIds.size(); ++i)
            admin->CreateLinkAdjacency(root->getLinkId(), geometryIds[i], LinkTargetType::Feature, KYR::kInvalidId, int(i));
        return DiVaKey{root->getLinkId(), 0, -1};
    }

    // Returns an empty string when the script finds no mismatch, and its output otherwise. The
    // test compares the result with "", so a failure prints the mismatches directly in the test
    // log.
    std::string run(const std::string& fixture) {
        // Both files are written through temporaries that close at the end of their statements, so
        // the script finds them complete.
        std::ofstream(dir.path() / "check.py") << kCheck;
        std::ofstream(dir.path() / "fixture.json") << fixture;
        // Error output goes into the same file, so a Python traceback, such as one for a module
        // that can't be imported, is reported like a mismatch.
        const std::string command = "/usr/bin/python3 " + (dir.path() / "check.py").string() + " " +
                                    (dir.path() / "fixture.json").string() + " > " + (dir.path() / "out.txt").string() +
                                    " 2>&1";
        const int rc = std::system(command.c_str());
        std::ifstream out(dir.path() / "out.txt");
        std::string text((std::istreambuf_iterator<char>(out)), {});
        // The exit code decides, not the text. A run that fails without printing anything gets a
        // message of its own, as an empty string would count as success.
        return rc == 0 ? "" : text.empty() ? "the numpy check failed" : text;
    }

    NetworkPtr admin;
    // Holds the uploaded texts, the script with its input and output, and the shapefile archives,
    // so file names and shape titles must not clash within a test.
    kyr_testing::TempDir dir;
};

TEST_F(SectionCutsNumpyTest, SectionsMapsAndBoreholesMatchNumpyAndTheirShapefiles) {
    // z = -10 - 0.1 x - 0.05 y over 120 x 80 m: it falls to the east and less to the north.
    Stored slope{"Slope", {{0, 0, -10}, {120, 0, -22}, {0, 80, -14}, {120, 80, -26}}, {{0, 1, 2}, {1, 3, 2}}, {}, {}};
    // A closed lens: the four faces of a tetrahedron.
    Stored lens{"Lens", {{30, 20, -40}, {80, 25, -45}, {50, 60, -35}, {55, 35, -15}}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}, {}, {}};
    // Two line strings: the first crosses the bent section twice and the maps' depths, the second
    // stays north of everything but the right-hand map.
    Stored fault{"Fault trace", {{10, 55, -12}, {40, 30, -36}, {90, 45, -18}, {20, 75, -5}, {100, 68, -25}}, {}, {{0, 1, 2}, {3, 4}}, {}};
    // A map takes a sample only if its height equals the map's depth exactly. Two samples lie at
    // -30 and are found by the first map; none lies at -20, so the second map finds no samples.
    Stored samples{"Samples", {{15, 41, -18}, {40, 38, -30}, {70, 43, -25}, {95, 60, -5}, {50, 10, -33}, {30, 25, -30}}, {}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(uploadTin(slope));
    ASSERT_NO_FATAL_FAILURE(uploadTin(lens));
    // The text repeats the fault's vertices in the order of its index lists. The server gets the
    // text while the script gets the struct, so the two must be changed together.
    ASSERT_NO_FATAL_FAILURE(upload(fault, "multilinestring z ((10 55 -12, 40 30 -36, 90 45 -18), (20 75 -5, 100 68 -25))", GeometryTypes::MultiLine));
    {
        // The point set is built as a geometry in memory and uploaded directly, without the text
        // reader that the other three features go through.
        FeatureClassDetailedDesc def;
        def.name = "samples class";
        def.setGeomtype(GeometryTypes::PointSet);
        auto cls = admin->CreateFeatureClass(def);
        KYR::Geometry::ClientGeometry g;
        g.name = samples.name;
        g.geometryType = GeometryTypes::PointSet;
        for (const auto& p : samples.vertices) g.vertices.push_back({p[0], p[1], p[2]});
        samples.feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        ASSERT_TRUE(samples.feature);
    }
    const std::vector<const Stored*> model{&slope, &lens, &fault, &samples};
    std::vector<Id> ids;
    // The ids exist only after the uploads, whose fatal checks above make sure that no feature
    // pointer is null here.
    for (const auto* s : model) ids.push_back(s->feature->getGeometryId());
    const DiVaKey key = modelOver("asymmetric model", ids);

    // Each row cuts the whole model; `params` says what numpy needs, `cut` makes the cut and writes
    // its shapefiles (world coordinates, and profile coordinates for sections).
    struct Row {
        std::string name;
        // Chooses the script's function for the recomputation: section, map or borehole. Another
        // word would end the script with a key error.
        std::string kind;
        // JSON members without the surrounding braces, pasted into the case as they are. They
        // repeat the numbers given to the server in the same row, and both have to describe the
        // same cut. No row sets may_be_empty, so a row that cuts nothing counts as a failure.
        std::string params;
        // Returns the cuts and fills shapes with a JSON array that describes the written archives,
        // so shapes may be read only after the call.
        std::function<std::vector<FeatureCut>(std::string& shapes)> cut;
    };
    // Writes one shapefile archive and returns the JSON object through which the script finds it.
    // In profile coordinates the script expects the distance along the path as x and the height
    // times the exaggeration as y: at 2, a height of -30 is expected at -60.
    auto shapesOf = [&](auto parameters, const std::string& title, bool profile, double exaggeration) {
        OutputShapeParameters out(dir.path().string());
        // The title is also the stem of the files in the archive: the script opens the title
        // followed by _points.shp and _lines.shp.
        out.title(title);
        out.verticalExaggeration = exaggeration;
        out.inProfileCoordinates = profile;
        std::string zip;
        // The branch has to be chosen at compile time, because each Save call takes its own
        // parameter type and the other branches need not compile for it. Anything that is neither
        // a section nor a map goes to the borehole call.
        if constexpr (std::is_same_v<decltype(parameters), SectionImageParameters>) zip = admin->SaveSectionAsShapefileZip(parameters, out);
        else if constexpr (std::is_same_v<decltype(parameters), MapImageParameters>) zip = admin->SaveMapAsShapefileZip(parameters, out);
        else zip = admin->SaveBoreholeAsShapefileZip(parameters, out);
        return R"({"zip":")" + zip + R"(","stem":")" + title + R"(","profile":)" + (profile ? "true" : "false") +
               R"(,"exaggeration":)" + num(exaggeration) + "}";
    };
    // The same three points as in the first row's path. The bend at (60, 45) makes the cut go
    // through two vertical planes instead of one.
    const std::string bent = "multilinestring z ((0 40 0, 60 45 0, 110 20 0))";
    const std::vector<Row> rows{
        {"bent section", "section", R"("path":[[0,40,0],[60,45,0],[110,20,0]],"zmin":-42,"zmax":-8,"distance":3)",
         [&](std::string& shapes) {
             // The limits leave out the sample at -5. The lens reaches down to -45, below the
             // lower limit.
             DepthRange range;
             range.zmin = -42;
             range.zmax = -8;
             // With a distance of 3 the sample at (70, 43) is taken, since it lies about 2.7 from
             // the second segment, while the one at (40, 38) is about 5.3 away and is left out.
             // Lines and triangles are cut exactly and don't use this distance.
             const auto p = SectionImageParameters(key, bent, "SFS", nullptr).depthRange(range).pointProjectionDistance(Distance(3));
             // The same cut is written twice. The exaggeration of 2 in the profile makes an
             // unscaled height show up as a mismatch.
             shapes = "[" + shapesOf(p, "bent world", false, 1) + "," + shapesOf(p, "bent profile", true, 2) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"map left of its line", "map", R"("path":[[10,10,0],[110,30,0]],"width":40,"left":true,"depth":-30)",
         [&](std::string& shapes) {
             // The line runs towards the east and slightly north, so its left is the northern
             // side. At -30 the slope isn't cut, as its lowest corner is at -26. The fault's first
             // edge falls from -12 to -36 and so crosses the depth at three quarters of its
             // length, at (32.5, 36.25).
             const auto p = MapImageParameters(key, "multilinestring z ((10 10 0, 110 30 0))", "SFS", nullptr)
                                .distance(Distance(40)).depth(-30).direction(MapImageDirection::Left);
             shapes = "[" + shapesOf(p, "map left", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"map right of its line", "map", R"("path":[[10,50,0],[110,70,0]],"width":30,"left":false,"depth":-20)",
         [&](std::string& shapes) {
             // The opposite side of a different line, so a mix-up of left and right can't go
             // unnoticed. At -20 the slope is cut along x + y / 2 = 100.
             const auto p = MapImageParameters(key, "multilinestring z ((10 50 0, 110 70 0))", "SFS", nullptr)
                                .distance(Distance(30)).depth(-20).direction(MapImageDirection::Right);
             shapes = "[" + shapesOf(p, "map right", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"vertical borehole from above", "borehole", R"("start":[52,33,0],"from_top":true,"direction":[0,0,-1])",
         [&](std::string& shapes) {
             // Without a dip and an azimuth the hole goes straight down. It starts at the model's
             // highest vertex, -5, not at the given height of 0. It meets the slope at -10 - 5.2 -
             // 1.65 = -16.85 and then the lens twice, at about -18.4 and -40.2. The script looks
             // for hits on triangles only, so the fault and the samples must not appear.
             const auto p = BoreHoleImageParameters(key, "multipoint z ((52 33 0))", "SFS", nullptr);
             shapes = "[" + shapesOf(p, "well v", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"vertical borehole from the model top down to a max depth", "borehole",
         R"("start":[52,33,0],"from_top":true,"max":20,"direction":[0,0,-1])",
         [&](std::string& shapes) {
             // The depth counts from the start at -5, so the hole ends at -25. The slope and the
             // upper side of the lens are still hit; the lower side at about -40.2 is not.
             const auto p = BoreHoleImageParameters(key, "multipoint z ((52 33 0))", "SFS", nullptr).maxBoreDepth(Distance(20));
             shapes = "[" + shapesOf(p, "well d", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"inclined borehole from the model top", "borehole",
         R"("start":[30,30,0],"from_top":true,"direction":[0.46984631039295421,0.17101007166283436,-0.8660254037844386])",
         [&](std::string& shapes) {
             // Dip is measured down from the horizontal and azimuth clockwise from north. The
             // direction is therefore (cos 60 sin 70, cos 60 cos 70, -sin 60), which gives the
             // 0.4698, 0.1710 and -0.8660 of the row's parameters.
             const auto p = BoreHoleImageParameters(key, "multipoint z ((30 30 0))", "SFS", nullptr).dip(Dip(60)).azimuth(Azimuth(70));
             shapes = "[" + shapesOf(p, "well t", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
        {"inclined borehole from its start", "borehole",
         // dip 60 below the horizontal towards azimuth 70 (east-north-east)
         R"("start":[30,30,-5],"direction":[0.46984631039295421,0.17101007166283436,-0.8660254037844386])",
         [&](std::string& shapes) {
             // projectZ(false) keeps the given height instead of moving the start to the model's
             // top. Here both are -5, so the hole is the same as in the row before and has to give
             // the same hits by the other route.
             const auto p = BoreHoleImageParameters(key, "multipoint z ((30 30 -5))", "SFS", nullptr)
                                .dip(Dip(60)).azimuth(Azimuth(70)).projectZ(false);
             shapes = "[" + shapesOf(p, "well i", false, 1) + "]";
             return CutBelowNode(*admin, key, MakeCutRequest(p));
         }},
    };

    std::string cases;
    for (const auto& row : rows) {
        // Names the row in any failure below, since the rows share the same lines of code.
        SCOPED_TRACE(row.name);
        std::string shapes;
        std::vector<FeatureCut> cuts;
        // A throwing cut ends the test at once, because without its cuts the fixture would be
        // incomplete.
        ASSERT_NO_THROW(cuts = row.cut(shapes));
        // Polygons are passed on although none are expected, so that the script can report any
        // that turn up.
        const std::string cutsJson = list(cuts, [](const FeatureCut& c) {
            return R"({"id":)" + std::to_string(c.geometryId) + R"(,"name":")" + c.name + R"(","points":)" + line(c.points) +
                   R"(,"lines":)" + list(c.lines, line) + R"(,"polygons":)" + list(c.polygons, line) + "}";
        });
        cases += (cases.empty() ? "" : ",") + (R"({"name":")" + row.name + R"(","kind":")" + row.kind + R"(",)" + row.params +
                                               R"(,"cuts":)" + cutsJson + R"(,"shapes":)" + shapes + "}");
    }
    // Triangles stay index lists, which the script resolves itself, while the lines are written
    // out as coordinates because the script walks along them directly.
    const std::string features = list(model, [](const Stored* s) {
        return R"({"id":)" + std::to_string(s->feature->getGeometryId()) + R"(,"name":")" + s->name + R"(","vertices":)" +
               line(s->vertices) + R"(,"triangles":)" +
               list(s->triangles, [](const std::array<int, 3>& t) {
                   return "[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + "]";
               }) +
               R"(,"lines":)" + list(s->lines, [&](const std::vector<int>& l) {
                   return list(l, [&](int i) { return point(s->vertices[i]); });
               }) +
               "}";
    });
    // All rows are checked in one run of the script, which collects the mismatches of every case
    // before it exits.
    EXPECT_EQ(run(R"({"features":)" + features + R"(,"cases":[)" + cases + "]}"), "");
}

// The slice-image job of "Create Section of ...", coloured by a property in a colour map that
// does not exist: the failure is told with the job's text, the task ends stopped, and nothing is
// written into the output folder, for an image and for a shapefile.
TEST_F(SectionCutsNumpyTest, ACutThatCannotBeMadeIsToldAndWritesNothing) {
    // The triangle lies across the line y = 0 and is cut from (0, 0) to (5, 0). The section would
    // therefore not be empty, and the failure has to come from the colouring.
    Stored top{"Top", {{0, -5, -1}, {10, -5, -2}, {0, 5, -3}}, {{0, 1, 2}}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(uploadTin(top));
    const DiVaKey key = modelOver("coloured model", {top.feature->getGeometryId()});
    PropertySelection selection;
    selection.simplexPropertyName = "phi";
    // The number has to be one that no colour map on the server has. It is searched for in the
    // error message below.
    selection.colorMapId = 987654321;
    // A folder of its own, because the upload has already left a file in the temporary folder and
    // the check at the end expects to find nothing.
    const std::string folder = (dir.path() / "out").string();
    std::filesystem::create_directory(folder);
    for (const bool image : {true, false}) {
        SCOPED_TRACE(image ? "image" : "shapefile");
        // A new recorder for each round, so the count of exactly one error doesn't include the
        // round before.
        KYR::ClientGUI::testing::ConsoleRecorder log;
        // The pool gets its connections from this function, which hands out the test's own admin
        // connection, the one that stored the model.
        auto* job = new KYR::ClientGUI::RequestSliceImage(NetworkPoolPtr(new NetworkPool([this] { return admin; })));
        job->m_sectionParams = boost::make_shared<SectionImageParameters>(
            SectionImageParameters(key, "multilinestring z ((0 0 0, 10 0 0))", "SFS", nullptr).propertySelection(selection));
        // Only one of the two outputs is set in each round, and that decides whether the job makes
        // an image or a shapefile.
        if (image) job->m_outputImageParams = boost::make_shared<OutputImageParameters>(folder);
        else job->m_outputShapeParams = boost::make_shared<OutputShapeParameters>(folder);
        auto* tasks = KYR::ClientGUI::TaskManager::getInstance();
        tasks->RunAsyncConnection(job, QStringLiteral("Generate image ... "), false, false, true, 0, [](const boost::any&) {});
        // The job runs in the background, so its messages and the folder can be judged only once
        // no task is running.
        ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return tasks->runningTaskCount() == 0; }, 20000));
        // Handles events that are still queued when the task count reaches 0, so that messages
        // posted late are in the log before it is read.
        QCoreApplication::processEvents();
        const auto errors = log.lines(log.errors);
        ASSERT_EQ(errors.size(), 1u) << errors.size();
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the text.
        EXPECT_EQ(errors[0].rfind("Error while generating image. Message: ", 0), 0u) << errors[0];
        // the missing colour map, or the shapefile that cannot carry property colours
        const std::string why = image ? "987654321" : "A shapefile carries no colours of the simplex property \"phi\"";
        EXPECT_NE(errors[0].find(why), std::string::npos) << errors[0];
        EXPECT_FALSE(log.has(log.all, "written"));
        // Hidden files and folders count as well, so a leftover temporary file would be noticed.
        // The entries "." and ".." are excluded, as they would keep the list from ever being
        // empty.
        EXPECT_TRUE(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

}  // namespace
