// The OBJ reader and its header: axes, shift, model selection, texture coordinates one per
// vertex, errors, material libraries through the file's own source, meshio's OBJ, and the same
// geometry through the upload sinks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_writers/options.hpp"
#include "mesh_files/mesh_files.hpp"
#include "support/warnings.hpp"

namespace kyr_parsers::obj {
namespace {

using namespace kyr_parsers::mesh_test;
using kyr_geometry::PropertyValueType;

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

Result<BufferedGeometry> read(std::string_view text, ObjReadOptions o = {}) {
  return parse_file_in_memory(ObjParser(std::move(o)), cache_of({{"m.obj", text}}), "m.obj");
}

TEST(ObjReader, OneTriangle) {
  auto g = read(kTriangle);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "Tin-Metadata");
  ASSERT_EQ(g->common().attributes.size(), 1u);
  EXPECT_EQ(g->common().attributes[0].first, kyr_geometry::ObjectAttributeKey::color());
  EXPECT_EQ(g->common().attributes[0].second,
            kyr_geometry::ObjectAttributeValue::color(kyr_geometry::color::Color{1, 0, 1, 0}));
  EXPECT_TRUE(g->common().properties.empty());
  ASSERT_EQ(parts(*g).size(), 1u);
  const Tin t = tin_of(parts(*g)[0]);
  EXPECT_EQ(t.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_EQ(parts(*g)[0].common().name, "Tin-Metadata");
}

/// The area of the TIN's triangles in space.
double tin_area(const Tin& t) {
  double sum = 0;
  for (const auto& tri : t.triangles) {
    const Point &a = t.points[tri[0]], &b = t.points[tri[1]], &c = t.points[tri[2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    sum += std::hypot(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx) / 2;
  }
  return sum;
}

/// An OBJ text of one face over the corners, as plain exporters write it ("v" lines, one "f"),
/// after `before` (other statements, `before_vertices` of them "v").
std::string one_face(const std::vector<Point>& corners, const std::string& before = "", std::size_t before_vertices = 0) {
  std::string text = before;
  for (const Point& p : corners) text += fmt::format("v {} {} {}\n", p.x, p.y, p.z);
  text += "f";
  for (std::size_t k = 0; k < corners.size(); ++k) text += fmt::format(" {}", before_vertices + k + 1);
  return text + "\n";
}

// Faces as exporters write them: a concave comb of 1,025 corners (once fanned over 230 times its
// area), a concave face whose lifted corner lies on its neighbours' line seen from above (once
// passed over, 250,000 m² lost), a bow tie beside a triangle (once fanned over twice its lobes).
// The areas come back exactly (the pentagon's, which is not planar, depends on the cut: 577,872
// or 745,250 m² with its lifted corner, 400,000 m² without); the bow tie is left out with a
// warning naming file and line.
TEST(ObjReader, FacesOfAnySizeComeBackWithTheirArea) {
  std::vector<Point> comb{{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}, {400, 0, 0}, {450, 0, 0}, {509, 0, 0}, {509, 1, 0}};
  for (int k = 254; k-- > 0;) {
    const double x = 2.0 * k + 1;
    comb.insert(comb.end(), {{x + 1, 1, 0}, {x + 1, 4, 0}, {x, 4, 0}, {x, 1, 0}});
  }
  comb.push_back({0, 1, 0});
  ASSERT_EQ(comb.size(), 1025u);
  const std::vector<Point> pentagon = {{500, 700, 0}, {1000, 0, 0}, {1000, 1000, 0}, {500, 1000, 500}, {0, 1000, 0}};
  struct Case {
    std::string name, text;
    double area;
    std::size_t points;
    std::string told;
    double at_least = 0; // where the area depends on the cut
  };
  const std::vector<Case> cases = {
      {"comb", one_face(comb), 509 + 254 * 3, 1025, ""},
      {"pentagon", one_face(pentagon), 0, 5, "", 577871},
      {"bow tie", one_face({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 3, 0}}, "v 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3\n", 3), 0.5,
       3, "m.obj: 1 face with a ring that crosses itself, left out: line 9"},
      // Corner 4 lifted past corner 3 on their line seen from above (a spike there): the
      // triangle of corners 3, 4 and 5 stands on the plane's 400,000 m² with 250,000 m² of its own.
      {"pentagon with a lifted spike",
       one_face({{500, 700, 0}, {1000, 0, 0}, {1000, 1000, 0}, {1500, 1000, 500}, {0, 1000, 0}}), 650000, 5, ""},
      // Faces that touch themselves, each vertex declared once: three triangles at one corner, a
      // square with a slit to a square hole.
      {"three triangles at one corner",
       "v 0 0 0\nv 2 -1 0\nv 2 1 0\nv -1 2 0\nv -2 1 0\nv -1 -2 0\nv 1 -2 0\nf 1 2 3 1 4 5 1 6 7\n", 5.5, 7, ""},
      {"keyhole",
       "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 4 6 0\nv 6 6 0\nv 6 4 0\nv 4 4 0\nf 1 2 3 4 5 6 7 8 5 4\n", 96, 8,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink);
    auto g = read(c.text);
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_TRUE(g) << g.error().full();
    const Tin t = tin_of(parts(*g)[0]);
    EXPECT_EQ(t.points.size(), c.points);
    if (c.at_least > 0) EXPECT_GT(tin_area(t), c.at_least);
    else EXPECT_NEAR(tin_area(t), c.area, 1e-9 * c.area);
    std::string told;
    for (const auto& e : sink->events()) told += e.message;
    EXPECT_EQ(told, c.told);
  }
}

TEST(ObjReader, AxesAndShift) {
  struct Case {
    bool z_up, left_handed;
    Point shift, want;
  };
  const std::vector<Case> cases = {
      {true, false, {}, {1, 2, 3}},
      {true, true, {}, {1, -2, 3}},
      {false, false, {}, {1, -3, 2}},
      {false, true, {}, {1, 3, 2}},
      {false, false, {100, 200, 300}, {101, 197, 302}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.z_up << c.left_handed);
    ObjReadOptions o;
    o.z_up = c.z_up;
    o.left_handed = c.left_handed;
    o.shift = c.shift;
    auto g = read("v 1 2 3\nv 0 0 0\nv 0 0 0\nf 1 2 3\n", o);
    ASSERT_TRUE(g);
    EXPECT_EQ(tin_of(parts(*g)[0]).points.at(0), c.want);
  }
  // A negated zero stays a negative zero.
  ObjReadOptions left;
  left.left_handed = true;
  EXPECT_TRUE(std::signbit(transform_vertex(left, 1, 0, 3).y));
}

TEST(ObjReader, OptionsFromTheParsingOptionFields) {
  using kyr_geometry::CoordinateOrientation;
  using kyr_writers::UpAxis;
  struct Case {
    std::optional<UpAxis> up_axis;
    std::optional<CoordinateOrientation> orientation;
    bool z_up, left_handed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, false},
      {UpAxis::Z, CoordinateOrientation::RightHanded, true, false},
      {UpAxis::Y, std::nullopt, false, false},
      {std::nullopt, CoordinateOrientation::LeftHanded, true, true},
      {UpAxis::Y, CoordinateOrientation::LeftHanded, false, true},
  };
  for (const auto& c : cases) {
    const auto o = obj_read_options(std::nullopt, std::nullopt, c.up_axis, c.orientation);
    EXPECT_EQ(o.z_up, c.z_up);
    EXPECT_EQ(o.left_handed, c.left_handed);
    EXPECT_EQ(o.shift, Point{});
    EXPECT_EQ(o.model_name, std::nullopt);
  }
  const auto named = obj_read_options(std::optional<std::string>("B"), Point{1, 2, 3}, std::optional<UpAxis>(),
                                      std::nullopt);
  EXPECT_EQ(named.model_name, "B");
  EXPECT_EQ(named.shift, (Point{1, 2, 3}));
}

TEST(ObjReader, ModelsAndSelection) {
  const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\no a\nf 1 2 3\nl 1 2\no b\nf 2 4 3 1\n";
  auto all = read(text);
  ASSERT_TRUE(all);
  ASSERT_EQ(parts(*all).size(), 2u);
  EXPECT_EQ(tin_of(parts(*all)[0]).triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 1, 1}}));
  // Indices restart in every part: the quad 2 4 3 1 as (0,1,2), (0,2,3).
  EXPECT_EQ(tin_of(parts(*all)[1]).triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(tin_of(parts(*all)[1]).points.front(), (Point{1, 0, 0}));

  ObjReadOptions b;
  b.model_name = "b";
  auto only_b = read(text, b);
  ASSERT_TRUE(only_b);
  ASSERT_EQ(parts(*only_b).size(), 1u);
  EXPECT_EQ(tin_of(parts(*only_b)[0]).points.size(), 4u);

  // Another letter case: no model; the geometry had begun, no part was opened.
  ObjReadOptions upper;
  upper.model_name = "B";
  kyr_parsers::testing::RecordingSink sink;
  auto r = ObjParser(upper).parse_file(cache_of({{"m.obj", text}}), "m.obj", sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Desired model is \"B\", but it was not found in the file.");
  ASSERT_EQ(sink.calls().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<kyr_parsers::testing::RecordingSink::BeginGeometry>(sink.calls()[0]));

  // A trailing cut gives an empty last part; an empty file one empty part.
  auto trailing = read(kTriangle + "o after\n");
  ASSERT_TRUE(trailing);
  ASSERT_EQ(parts(*trailing).size(), 2u);
  EXPECT_TRUE(tin_of(parts(*trailing)[1]).points.empty());
  auto empty = read("");
  ASSERT_TRUE(empty);
  ASSERT_EQ(parts(*empty).size(), 1u);
}

TEST(ObjReader, TextureCoordinatesOnePerVertex) {
  // Model a: the second corner names no texture coordinate; model b has none at all. Every part
  // gets one value per vertex, missing where the vertex has none.
  auto g = read("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.5\nvt 0.75 1\no a\nf 1/1 2 3/2\no b\nf 1 2 3\n");
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(g->common().properties.size(), 2u);
  EXPECT_EQ(g->common().properties[0].name, "tex_u");
  EXPECT_EQ(g->common().properties[1].name, "tex_v");
  const auto values = [&](std::size_t part, std::size_t prop) {
    std::vector<std::optional<double>> out;
    const auto& c = parts(*g)[part].common().properties.at(prop).values.as<PropertyValueType::Float64>();
    for (std::size_t i = 0; i < c.len(); ++i) out.push_back(c.get_owned(i));
    return out;
  };
  using V = std::vector<std::optional<double>>;
  EXPECT_EQ(values(0, 0), (V{0.25, std::nullopt, 0.75}));
  EXPECT_EQ(values(0, 1), (V{0.5, std::nullopt, 1.0}));
  EXPECT_EQ(values(1, 0), (V{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(values(1, 1), (V{std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ObjReader, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"v 1 x 3\n", "File (type: OBJ) cannot be parsed into a valid geometry: PositionParseError (m.obj, line 1: a "
                     "vertex (v) needs three numbers)."},
      {"v 0 0 0\nf 1 2 3\n", "File (type: OBJ) cannot be parsed into a valid geometry: FaceVertexOutOfBounds (m.obj, "
                              "line 2: a face refers to a vertex that the file does not declare)."},
      {"v 0 0 0\nf 1 1 1\n\nf 1 2 3\no next\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: FaceVertexOutOfBounds (m.obj, lines 2 to 4: a face "
       "refers to a vertex that the file does not declare)."},
      {"f 1 2 x\n", "File (type: OBJ) cannot be parsed into a valid geometry: FaceParseError (m.obj, line 1: a face or "
                     "line corner is not a vertex reference)."},
      // One Latin-1 byte in a statement that is no name nor comment: the line, the byte and its
      // column.
      {kTriangle + "vn 0 0 1 caf\xe9\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: ReadError (m.obj, line 5: the line is not UTF-8 text "
       "(byte 0xE9 at column 13; a file in another encoding such as Latin-1?))."},
      {"mtllib\n", "File (type: OBJ) cannot be parsed into a valid geometry: MaterialParseError (m.obj, line 1: "
                   "the statement names no material or library)."},
      // A statement continued over lines is named by the lines of the file it spans.
      {"v 0 0 0\nf 1 \\\n1 x\n", "File (type: OBJ) cannot be parsed into a valid geometry: FaceParseError (m.obj, "
                                 "lines 2 to 3: a face or line corner is not a vertex reference)."},
  };
  for (const auto& c : cases) {
    kyr_parsers::testing::RecordingSink sink;
    auto r = ObjParser().parse_file(cache_of({{"m.obj", c.text}}), "m.obj", sink);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty()) << "nothing reaches the sink";
  }
  // Face corners at the ends of the declared vertices, counted from the front (1 to n) and from
  // the back (-1 to -n): the last valid reference on each side is read, one past it is refused.
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (const char* face : {"f 1 2 3\n", "f -1 -2 -3\n", "f 3 -3 2\n"}) EXPECT_TRUE(read(three + face)) << face;
  for (const char* face : {"f 1 2 4\n", "f -1 -2 -4\n", "f 0 1 2\n"}) {
    auto r = read(three + face);
    ASSERT_FALSE(r) << face;
    EXPECT_NE(r.error().display().find("FaceVertexOutOfBounds (m.obj, line 4"), std::string::npos)
        << face << r.error().display();
  }
  // A library that does not exist stops nothing.
  EXPECT_TRUE(read("mtllib nowhere.mtl\nusemtl red\n" + kTriangle));
  Dir dir;
  dir.write("in/m.obj", kTriangle);
  EXPECT_FALSE(parse_file_in_memory(ObjParser(), InputDirectory{dir.path() / "in"}, "../in/../../m.obj"));
}

TEST(ObjReader, LatinOneOrEmptyMaterialNamesAndPartialColoursKeepTheGeometry) {
  // What assimp reads as well: material names in Latin-1 (in the OBJ and its library alike), a
  // usemtl and a newmtl without a name, colours on only some vertices. The geometry is read and
  // each oddity is told in a warning.
  Dir dir;
  dir.write("m.mtl", "newmtl Terraind\xe6k\nKd 1 0.5 0\nnewmtl\nKd 0 0 1\n");
  dir.write("m.obj", "mtllib m.mtl\nv 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0 0 1 0\nv 1 1 0\no caf\xe9\nusemtl Terraind\xe6k\n"
                     "f 1 2 3\nusemtl\nf 2 4 3\n");
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  auto g = parse_file_in_memory(ObjParser(), dir.source(), "m.obj");
  auto headers = parse_header(dir.source(), "m.obj", FeatureGeometryType::Tin);
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_TRUE(g) << g.error().full();
  std::size_t triangles = 0;
  for (const auto& part : parts(*g)) triangles += tin_of(part).triangles.size();
  EXPECT_EQ(triangles, 2u);
  // The Latin-1 usemtl finds its Latin-1 material: the first model takes its colour.
  ASSERT_TRUE(headers) << headers.error().full();
  ASSERT_EQ(headers->size(), 2u);
  EXPECT_EQ((*headers)[0].name, "caf\u00e9");
  ASSERT_TRUE((*headers)[0].color);
  EXPECT_EQ(*(*headers)[0].color, (kyr_geometry::color::Color{1, 1, 0.5, 0}));
  EXPECT_FALSE((*headers)[1].color);
  std::string told;
  for (const auto& e : sink->events()) told += e.message + "\n";
  for (const char* what : {"read as Latin-1", "usemtl without a material name", "newmtl without a name",
                           "the vertex colours are left out"})
    EXPECT_NE(told.find(what), std::string::npos) << what << " in:\n" << told;
  const auto assimp = kyr_testing::run_checker(kyr_testing::Checker::Assimp, dir.path() / "m.obj");
  ASSERT_TRUE(assimp.ok()) << assimp.output;
  EXPECT_NE(assimp.output.find("Faces:              2"), std::string::npos) << assimp.output;
}

// Vertex colours ("v x y z r g b") on every vertex: the stored model holds no colour per vertex,
// so the listing and the reading each say that they are left out, counting them; a file without
// them is told nothing.
TEST(ObjReader, VertexColoursThatAreLeftOutAreTold) {
  Dir dir;
  dir.write("c.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nv 1 1 0 1 1 1\no first\nf 1 2 3\no second\nf 2 4 3\n");
  dir.write("plain.obj", kTriangle);
  const auto told = [&](const char* file) {
    std::vector<std::string> out;
    for (const bool listing : {true, false}) {
      const auto w = test_support::warnings([&] {
        if (listing) {
          ASSERT_TRUE(parse_header(dir.source(), file, FeatureGeometryType::Tin));
        } else {
          ASSERT_TRUE(parse_file_in_memory(ObjParser(), dir.source(), file));
        }
      }, "kyr_parsers=warn");
      out.insert(out.end(), w.begin(), w.end());
    }
    return out;
  };
  const std::string colours = "The vertex colours of 6 vertices are left out (model \"first\" and 1 more model): a colour "
                              "per vertex is not stored; the model's colour is the material's";
  EXPECT_EQ(told("c.obj"), (std::vector<std::string>{colours, colours}));
  EXPECT_EQ(told("plain.obj"), std::vector<std::string>{});
}

/// The count after `label` in the report of `assimp info` (0 when it is missing).
std::size_t assimp_count(const std::string& report, std::string_view label) {
  const auto at = report.find(std::string(label) + ":");
  return at == std::string::npos ? 0 : std::stoul(report.substr(at + label.size() + 1));
}

/// The points of all the TIN parts of `g`, one part after the other, and their triangles.
struct TinTotals {
  std::vector<Point> points;
  std::size_t triangles = 0;
};
TinTotals tin_totals(const BufferedGeometry& g) {
  TinTotals out;
  for (const auto& part : parts(g)) {
    const Tin t = tin_of(part);
    out.points.insert(out.points.end(), t.points.begin(), t.points.end());
    out.triangles += t.triangles.size();
  }
  return out;
}

/// UTF-8 text of ASCII characters as UTF-16 with its byte-order mark.
std::string ascii_as_utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Files that OBJ writers make and assimp reads: numbers with signs, points without digits after
// them, exponents of either case, and words such as "3.1+e2" that go on after their number
// (read as 3.1, as assimp does, with a warning); and one box in UTF-8 with its byte-order mark and
// in UTF-16 of either byte order. Each gives the counts that assimp reports for it (the UTF-16
// ones those of their UTF-8 text: this assimp imports no mesh from UTF-16).
TEST(ObjReader, NumberFormsAndByteOrderMarksAsAssimpReadsThem) {
  const std::string numbers = "v 0 0 0\nv 1 2. 3.0\nv +1 +2. +4.0\nv -1e2 -2.e1 -3.1e2\nv 1e+2 2.e+1 3.1+e2\n"
                              "v 1e-2 2.e-1 3.1-e2\nv 1E2 2.E1 3.1E2\nf 1 2 4\nf 3 5 6\nf 1 5 7\n";
  const std::string box = "# box\r\no 1\r\nv -0.5 -0.5 0.5\r\nv -0.5 -0.5 -0.5\r\nv -0.5 0.5 -0.5\r\nv -0.5 0.5 0.5\r\n"
                          "v 0.5 -0.5 0.5\r\nv 0.5 -0.5 -0.5\r\nv 0.5 0.5 -0.5\r\nv 0.5 0.5 0.5\r\n"
                          "f 4 3 2 1\r\nf 2 6 5 1\r\nf 3 7 6 2\r\nf 8 7 3 4\r\nf 5 8 4 1\r\nf 6 7 8 5\r\n";
  Dir dir;
  dir.write("numbers.obj", numbers);
  dir.write("box.obj", box);
  dir.write("box_bom.obj", "\xEF\xBB\xBF" + box);
  dir.write("box_le.obj", ascii_as_utf16(box, true));
  dir.write("box_be.obj", ascii_as_utf16(box, false));
  struct Case {
    const char* file;
    const char* assimp_file; // the file whose counts assimp gives
  };
  for (const Case c : {Case{"numbers.obj", "numbers.obj"}, Case{"box.obj", "box.obj"}, Case{"box_bom.obj", "box.obj"},
                       Case{"box_le.obj", "box.obj"}, Case{"box_be.obj", "box.obj"}}) {
    SCOPED_TRACE(c.file);
    auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink);
    auto g = parse_file_in_memory(ObjParser(), dir.source(), c.file);
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_TRUE(g) << g.error().full();
    const auto assimp = kyr_testing::run_checker(kyr_testing::Checker::Assimp, dir.path() / c.assimp_file);
    ASSERT_TRUE(assimp.ok()) << assimp.output;
    const auto [points, triangles] = tin_totals(*g);
    EXPECT_EQ(points.size(), assimp_count(assimp.output, "Vertices"));
    EXPECT_EQ(triangles, assimp_count(assimp.output, "Faces"));
    std::string told;
    for (const auto& e : sink->events()) told += e.message + "\n";
    if (c.file == std::string_view("numbers.obj")) {
      for (const Point p : {Point{-100, -20, -310}, Point{100, 20, 3.1}, Point{0.01, 0.2, 3.1}, Point{100, 20, 310}})
        EXPECT_NE(std::find(points.begin(), points.end(), p), points.end()) << p.x << " " << p.y << " " << p.z;
      EXPECT_NE(told.find("2 numbers are followed by other text in their word and were read without it, the first at "
                          "line 5"),
                std::string::npos)
          << told;
    } else {
      EXPECT_EQ(told, "");
    }
  }
}

// Lines continued by a backslash at their end, as modelling programs write long faces: read as
// assimp reads them, the same vertices, faces and extent.
TEST(ObjReader, ContinuedLinesAsAssimpReadsThem) {
  std::string text = "# long faces\r\nv 0 0 0\r\nv 4 0 0\r\nv 4 3 0\r\nv 0 3 \\\r\n2\r\nv 2 \\\n1.5 \\\n7\n";
  text += "f 1 2 \\\n3\nf 1 \\\n 3 \\\n 4 \\\n 5\n# a continued comment \\\nf 1 2 4\nf 2 3 5\n";
  Dir dir;
  dir.write("m.obj", text);
  auto g = parse_file_in_memory(ObjParser(), dir.source(), "m.obj");
  ASSERT_TRUE(g) << g.error().full();
  const auto assimp = kyr_testing::run_checker(kyr_testing::Checker::Assimp, dir.path() / "m.obj");
  ASSERT_TRUE(assimp.ok()) << assimp.output;
  const auto [points, triangles] = tin_totals(*g);
  EXPECT_EQ(points.size(), assimp_count(assimp.output, "Vertices"));
  EXPECT_EQ(triangles, assimp_count(assimp.output, "Faces"));
  EXPECT_EQ(triangles, 4u) << "a triangle, a quad as two, one more; the face after the comment is part of it";
  // The continued vertices are whole: the extent is theirs.
  EXPECT_NE(assimp.output.find("Maximum point      (4.000000 3.000000 7.000000)"), std::string::npos) << assimp.output;
  EXPECT_EQ(points.size(), 5u);
}

TEST(ObjReader, PolylinesStaySegmentsPointsAreDegenerateAndPointCloudsAreRefused) {
  // A polyline of four points: three segments, each the degenerate triangle (a, b, b); never a
  // filled face over its points.
  auto lines = read("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nl 1 2 3 4\nl 4 1\n");
  ASSERT_TRUE(lines) << lines.error().full();
  const Tin t = tin_of(parts(*lines)[0]);
  EXPECT_EQ(t.points.size(), 4u);
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 0, 0}}));

  // The point cloud meshio writes (only "v" lines): nothing a mesh holds, so it is refused with
  // the file, the first vertex line and the reason, by the reader and by the header alike.
  const std::string refused = "File (type: OBJ) cannot be parsed into a valid geometry: NoFaces (points_only.obj, "
                              "line 2: the file declares 4 vertices but no face or line, and a mesh holds only "
                              "faces and lines).";
  kyr_parsers::testing::RecordingSink sink;
  auto points = ObjParser().parse_file(InputDirectory{generated()}, "points_only.obj", sink);
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().display(), refused);
  EXPECT_TRUE(sink.calls().empty()) << "no empty TIN reaches the sink";
  auto header = parse_header(InputDirectory{generated()}, "points_only.obj", FeatureGeometryType::Undefined);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().display(), refused);
  // A "p" statement gives one degenerate triangle (a, a, a) per point, beside faces and lines
  // and alone; an empty file still gives its one empty part.
  auto with_points = read("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\np 3 1\nl 1 2\n");
  ASSERT_TRUE(with_points) << with_points.error().full();
  EXPECT_EQ(tin_of(parts(*with_points)[0]).triangles,
            (std::vector<Triangle>{{0, 1, 2}, {2, 2, 2}, {0, 0, 0}, {0, 1, 1}}));
  auto only_points = read("v 0 0 0\np 1\n");
  ASSERT_TRUE(only_points) << only_points.error().full();
  EXPECT_EQ(tin_of(parts(*only_points)[0]).triangles, (std::vector<Triangle>{{0, 0, 0}}));
  EXPECT_TRUE(read(""));
}

TEST(ObjReader, MaterialLibrariesStayInTheirSource) {
  Dir dir;
  dir.write("in/mat/lib.mtl", "newmtl red\nKd 1 0 0\n");
  dir.write("outside.mtl", "newmtl red\nKd 1 0 0\n");
  const FileSource in = InputDirectory{dir.path() / "in"};
  auto lib = load_material_file(in, "mat\\lib.mtl");
  ASSERT_TRUE(lib) << "a backslash separates";
  EXPECT_EQ(lib->materials.at(0).name, "red");
  EXPECT_EQ(load_material_file(in, "../outside.mtl").error(), polyload::ObjLoadError::OpenFileFailed);
  EXPECT_EQ(load_material_file(in, "..\\outside.mtl").error(), polyload::ObjLoadError::OpenFileFailed);
  // From the cache: the exact name.
  const auto cache = cache_of({{"lib.mtl", "newmtl blue\n"}});
  EXPECT_TRUE(load_material_file(cache, "lib.mtl"));
  EXPECT_FALSE(load_material_file(cache, "Lib.mtl"));
}

TEST(ObjHeader, ColoursTexturesAndProperties) {
  Dir dir;
  dir.write("tex/diffuse.png", "png");
  dir.write("ambient.png", "png");
  Dir elsewhere("kyr-elsewhere");
  elsewhere.write("secret.png", "png");
  dir.write("m.mtl", "newmtl mat\nKd 1 0 0\nKa 0 0 1\nd 0.5\nmap_Kd tex/diffuse.png\nmap_Ka ambient.png\n"
                     "map_Ks -s 1 1 1 ambient.png\nmap_d " +
                         (elsewhere.path() / "secret.png").string() + "\nbump missing.png\nnewmtl plain\n");
  dir.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\no part\nusemtl mat\nf 1/1 2/1 3/1\n"
                     "o other\nusemtl plain\nf 1 2 3\n");
  auto tin = parse_header(dir.source(), "m.obj", FeatureGeometryType::Tin);
  ASSERT_TRUE(tin) << tin.error().full();
  ASSERT_EQ(tin->size(), 2u);
  const auto& h = (*tin)[0];
  EXPECT_EQ(h.name, "part");
  EXPECT_EQ(h.feature_type, FeatureGeometryType::Tin);
  EXPECT_EQ(h.temporal_z_axis, std::nullopt) << "either z-axis kind";
  EXPECT_EQ(h.color, (kyr_geometry::color::Color{0.5f, 1, 0, 0}));
  // Texture files inside the directory only: the absolute path elsewhere is not listed.
  ASSERT_EQ(h.textures.size(), 2u);
  EXPECT_EQ(h.textures[0].first, "diffuse");
  EXPECT_EQ(std::filesystem::path(h.textures[0].second), std::filesystem::canonical(dir.path() / "tex/diffuse.png"));
  EXPECT_EQ(h.textures[1].first, "ambient");
  ASSERT_EQ(h.properties.size(), 2u);
  EXPECT_EQ(h.properties[0].name, "tex_u");
  EXPECT_EQ(h.properties[1].value_type, ParserPropertyType::Float64);
  // The second model: a material without textures; opaque, black; no texture coordinates.
  EXPECT_EQ((*tin)[1].color, (kyr_geometry::color::Color{1, 0, 0, 0}));
  EXPECT_TRUE((*tin)[1].properties.empty());

  auto undefined = parse_header(dir.source(), "m.obj", FeatureGeometryType::Undefined);
  ASSERT_TRUE(undefined);
  EXPECT_EQ((*undefined)[0].color, (kyr_geometry::color::Color{0.5f, 0, 0, 1}));
  ASSERT_EQ((*undefined)[0].textures.size(), 2u);
  EXPECT_EQ((*undefined)[0].textures[0].first, "ambient");

  auto points = parse_header(dir.source(), "m.obj", FeatureGeometryType::PointSet);
  ASSERT_TRUE(points);
  EXPECT_TRUE(points->empty());
  EXPECT_FALSE(parse_header(dir.source(), "gone.obj", FeatureGeometryType::PointSet));

  dir.write("lost.obj", "mtllib gone.mtl\n" + kTriangle);
  auto lost = parse_header(dir.source(), "lost.obj", FeatureGeometryType::Tin);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "open file failed");
  dir.write("none.obj", "");
  auto none = parse_header(dir.source(), "none.obj", FeatureGeometryType::Undefined);
  ASSERT_TRUE(none);
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ((*none)[0].name, "unnamed_object");
  EXPECT_FALSE((*none)[0].color);
}

TEST(ObjReader, MeshioFileAndRegistry) {
  ReaderOptions options;
  options.model_name = "unnamed_object";
  auto parser = make_file_parser(FileFormat::OBJ, options);
  ASSERT_TRUE(parser);
  auto g = parse_file_in_memory(**parser, InputDirectory{generated()}, "grid.obj");
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 1u);
  expect_meshio_triangles(tin_of(parts(*g)[0]), "grid.obj");
}

template <typename S>
class ObjUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(ObjUpload, FeatureStreams);

TYPED_TEST(ObjUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  // Two models over a grid with texture coordinates on part of the corners: several messages.
  std::string text = "vt 0 0\nvt 1 1\n";
  const int n = 60;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) text += fmt::format("v {} {} {}\n", i * 0.5, j * 0.25, (i * j) % 7);
  for (int m = 0; m < 2; ++m) {
    text += fmt::format("o model{}\n", m);
    for (int j = m * (n / 2); j + 1 < (m + 1) * (n / 2); ++j)
      for (int i = 0; i + 1 < n; ++i) {
        const int a = j * n + i + 1;
        text += (i % 3 == 0) ? fmt::format("f {}/1 {}/2 {}/1\n", a, a + 1, a + n) : fmt::format("f {} {} {}\n", a, a + 1, a + n);
      }
  }
  Dir dir("obj-upload");
  dir.write("grid.obj", text);
  const FileSource sources[] = {dir.source(), cache_of({{"grid.obj", text}})};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, ObjParser(), source, "grid.obj");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, ObjParser(), source, "grid.obj");
  }
}

} // namespace
} // namespace kyr_parsers::obj
