// The OBJ writer: material file and head, the axis and handedness table, faces, lines, texture
// coordinates and normals, collections with relative vertex numbers, refusals.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#include <limits>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/obj/obj_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/arriving_source.hpp"
#include "support/assimp_read.hpp"

#include <assimp/material.h>
#include "kyr_testing/checkers.hpp"
#include "support/geometries.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::obj {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;

// A file that was not written gives a marker text with its name, so a comparison fails readably
// and no null pointer is followed.
std::string text_of(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing " + std::string(name) + ">";
}

ObjWriter ow(UpAxis up, CoordinateOrientation orientation = CoordinateOrientation::RightHanded,
             std::optional<std::string> texture = std::nullopt, bool normals = false) {
  ObjWriter w;
  w.up_axis = up;
  w.coordinate_orientation = orientation;
  w.texture = std::move(texture);
  w.write_normals = normals;
  return w;
}

// The geometry is taken by value and moved into the source, so a caller that passes an lvalue
// keeps its own. The target is not finished here: tests that read from disk call finish()
// themselves.
Status write(OutputTarget& target, BufferedGeometry g, ObjWriter settings = ow(UpAxis::Z)) {
  ObjGeometryWriter writer(std::move(settings));
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

using testing_support::tin;
using testing_support::points;
using testing_support::collection;

/// The OBJ text after the three head lines.
std::string body(const MemoryWriter& w, std::string_view name) {
  // The head is the mtllib, usemtl and o lines. Without a newline, find gives npos and npos + 1
  // wraps to 0, so nothing is erased and the marker of a missing file comes through whole.
  std::string t = text_of(w, name);
  for (int i = 0; i < 3; ++i) t.erase(0, t.find('\n') + 1);
  return t;
}

// An empty optional is pushed as an entry without a value, so the list keeps its length and later
// values stay with their vertices.
kg::PropertyValues f64(std::initializer_list<std::optional<double>> list) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (auto x : list) v.as<kg::PropertyValueType::Float64>().push(x);
  return v;
}

// assimp imports the written OBJ with its material library: one mesh of four faces.
TEST(ObjWriterTest, AssimpImportsTheFileAndItsMaterial) {
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  // Four triangles with all corners listed so that their normals point out of the solid.
  ASSERT_TRUE(write(target, tin("Tet", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}})));
  ASSERT_TRUE(target.finish());
  const auto info = kyr_testing::run_checker(kyr_testing::Checker::Assimp, dir.path() / "Tet.obj");
  ASSERT_TRUE(info.ok()) << info.output;
  EXPECT_NE(info.output.find("Meshes:             1"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Faces:              4"), std::string::npos) << info.output;
}

/// The primitives a reader should find in the OBJ file of `g`: every triangle, every segment of
/// a line, with the corners in the writer's axis convention and
/// texture coordinates where the mesh has "tex_u" and "tex_v".
std::vector<std::string> expected_primitives(const BufferedGeometry& g, UpAxis up, CoordinateOrientation o) {
  std::vector<std::string> out;
  // Corners go through obj_axes, the same conversion that names the convention. The signs
  // themselves are pinned as literal text in AxisAndOrientationTable.
  const auto corner = [&](const Point& p) {
    const auto a = obj_axes(p, up, o);
    return testing_support::Corner{a[0], a[1], a[2]};
  };
  const auto texture = [](const kg::GeometryCommon& c, std::string_view name) -> const kg::GeometryProperty* {
    for (const auto& p : c.properties)
      if (p.name == name) return &p;
    return nullptr;
  };
  if (const auto* m = g.get_if<kg::TriangleMesh>()) {
    // Both properties must be there before any texture pair is collected. The values are
    // dereferenced without a check, so a mesh passed here needs a Float64 value for every vertex
    // its triangles name.
    const auto* u = texture(m->common, "tex_u");
    const auto* v = texture(m->common, "tex_v");
    for (const auto& t : m->primitives) {
      std::vector<testing_support::Corner> corners;
      std::vector<std::array<double, 2>> uv;
      for (auto i : t.vertices) {
        corners.push_back(corner(m->points[i]));
        if (u && v)
          uv.push_back({*u->values.as<kg::PropertyValueType::Float64>().get(i),
                        *v->values.as<kg::PropertyValueType::Float64>().get(i)});
      }
      // Mirrored (left-handed) axes turn each face round with them, so that it stays outward.
      if (obj_axes_mirror(o)) {
        // Swapping the last two corners reverses the winding: (a, b, c) becomes (a, c, b). The
        // texture pairs must be swapped with them, or b would carry the coordinates of c.
        std::swap(corners[1], corners[2]);
        if (!uv.empty()) std::swap(uv[1], uv[2]);
      }
      out.push_back(testing_support::primitive_text(corners, uv));
    }
  } else if (const auto* l = g.get_if<kg::LineMesh>()) {
    // A polyline is compared segment by segment, so a run over four points counts as three
    // primitives, however the file joins them.
    for (const auto& s : l->primitives)
      out.push_back(testing_support::primitive_text({corner(l->points[s.vertices[0]]), corner(l->points[s.vertices[1]])}));
  } else if (const auto* c = g.get_if<kg::SubdividedGeometry>()) {
    // Parts are collected by recursion, so a collection inside a collection is flattened into the
    // same list.
    for (const auto& part : c->parts) {
      auto more = expected_primitives(part, up, o);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  // The caller compares the lists element by element. Sorting takes away the order of parts and
  // faces, which the comparison is not about.
  std::sort(out.begin(), out.end());
  return out;
}

// The order of the segments is kept, and it matters: the writer joins a segment to the one before
// it when they continue each other.
kg::BufferedGeometry line(std::string name, std::vector<Point> pts, std::vector<kg::Segment> segments) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.points = std::move(pts);
  m.primitives = std::move(segments);
  return BufferedGeometry::multi_line(std::move(m));
}

// libassimp reads every kind back at the written coordinates: faces and polylines numbered from
// the file's start, the parts of a collection numbered back from their own last vertex, texture
// coordinates, and the axis conventions.
TEST(ObjWriterTest, AssimpReadsEveryKindAtItsCoordinates) {
  const std::vector<Point> tet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<kg::Triangle> tet_faces{{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}};
  // The four texture pairs are distinct, so a pair attached to the wrong corner shows up in the
  // comparison.
  auto textured = tin("Tex", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0.5}}, {{{0, 1, 2}}, {{1, 3, 2}}});
  textured.common().properties.emplace_back("tex_u", kg::PropertyAlignment::PointAligned, f64({0, 1, 0, 1}));
  textured.common().properties.emplace_back("tex_v", kg::PropertyAlignment::PointAligned, f64({0, 0, 1, 0.5}));
  // Two polylines: a run of three segments and a separate one.
  auto lines = line("Lines", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {5, 5, 5}, {6, 5, 5}},
                    {{{0, 1}}, {{1, 2}}, {{2, 3}}, {{4, 5}}});
  // The name is also the stem of the file that is read back, so it must equal the name of the
  // geometry. Repeated names do not collide because each case writes into its own directory.
  struct Case {
    std::string name;
    BufferedGeometry g;
    ObjWriter settings;
  };
  std::vector<Case> cases;
  cases.push_back({"Tet", tin("Tet", tet, tet_faces), ow(UpAxis::Z)});
  cases.push_back({"Tet", tin("Tet", tet, tet_faces), ow(UpAxis::Y)});
  // The left-handed case is the one that makes expected_primitives swap corners, so it checks the
  // winding as well as the coordinates.
  cases.push_back({"Tet", tin("Tet", tet, tet_faces), ow(UpAxis::Y, CoordinateOrientation::LeftHanded)});
  cases.push_back({"Lines", lines, ow(UpAxis::Z)});
  cases.push_back({"Tex", textured, ow(UpAxis::Z)});
  // (A reader keeps one texture channel for the whole file, so the textured mesh is written alone.)
  cases.push_back({"Parts", collection("Parts", {tin("A", tet, tet_faces), lines,
                                                 tin("B", {{3, 3, 3}, {4, 3, 3}, {3, 4, 3}}, {{{0, 1, 2}}})}),
                   ow(UpAxis::Z)});
  // Normals change the form of the face records. The primitives read back must stay the same as
  // without them.
  cases.push_back({"Normals", tin("Normals", tet, tet_faces), ow(UpAxis::Z, CoordinateOrientation::RightHanded, std::nullopt, true)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    const auto want = expected_primitives(c.g, c.settings.up_axis, c.settings.coordinate_orientation);
    ASSERT_TRUE(write(target, c.g, c.settings));
    // The file is opened from disk by another reader next, so the target is finished first.
    ASSERT_TRUE(target.finish());
    const auto read = testing_support::assimp_read(dir.path() / (c.name + ".obj"));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.primitives, want);
  }
}

// libassimp finds what was asked for beside the corners: every vertex's normal, and the texture
// image as the material's diffuse map.
TEST(ObjWriterTest, AssimpFindsTheNormalsAndTheTexture) {
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  // The second triangle is tilted and shares the edge from vertex 1 to vertex 2 with the first.
  auto g = tin("Fault", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {{{0, 1, 2}}, {{1, 3, 2}}});
  g.common().properties.emplace_back("tex_u", kg::PropertyAlignment::PointAligned, f64({0, 1, 0, 1}));
  g.common().properties.emplace_back("tex_v", kg::PropertyAlignment::PointAligned, f64({0, 0, 1, 1}));
  ASSERT_TRUE(write(target, g, ow(UpAxis::Z, CoordinateOrientation::RightHanded, "Fault.png", true)));
  ASSERT_TRUE(target.finish());
  Assimp::Importer importer;
  // Flag 0 asks for no post-processing, so the normals found below come from the file and were not
  // generated on import. The scene belongs to the importer and lives as long as it does.
  const aiScene* scene = importer.ReadFile((dir.path() / "Fault.obj").string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 1u);
  const aiMesh* mesh = scene->mMeshes[0];
  ASSERT_TRUE(mesh->HasNormals());
  ASSERT_TRUE(mesh->HasTextureCoords(0));
  for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
    const aiVector3D& n = mesh->mNormals[i];
    EXPECT_NEAR(n.Length(), 1.0, 1e-6) << i;
    // The first triangle lies in z = 0: its three corners that only it holds point up.
    if (mesh->mVertices[i].z == 0 && mesh->mVertices[i].x + mesh->mVertices[i].y < 1) {
      // Of the written vertices, (0, 0, 0) passes this test. The corners (1, 0, 0) and (0, 1, 0)
      // have x + y = 1 and also belong to the tilted triangle, so their normals may lean.
      EXPECT_NEAR(n.z, 1.0, 1e-6) << i;
    }
  }
  aiString path;
  ASSERT_EQ(scene->mMaterials[mesh->mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &path), aiReturn_SUCCESS);
  EXPECT_STREQ(path.C_Str(), "Fault.png");
}

TEST(ObjWriterTest, MaterialFileAndHead) {
  MemoryWriter target;
  // A geometry without a colour attribute gets the grey 0.8 and full opacity.
  ASSERT_TRUE(write(target, tin("Fault", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}})));
  EXPECT_EQ(target.written_files(), (std::vector<fs::path>{"Fault.mtl", "Fault.obj"}));
  EXPECT_EQ(text_of(target, "Fault.mtl"), "newmtl mtl\nKa 0.8 0.8 0.8\nKd 0.8 0.8 0.8\nKs 0.0 0.0 0.0\nd 1\n");
  EXPECT_EQ(text_of(target, "Fault.obj"),
            "mtllib Fault.mtl\nusemtl mtl\no Fault\nv 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nf 1 2 3\n");

  // The constrained colour comes before the feature colour.
  auto coloured = points("C", {});
  // The colour components start with alpha: {0.5, 1, 0, 0.25} is written as Kd 1 0 0.25 with d
  // 0.5. The plain colour is listed first here, which shows that the choice goes by key and not by
  // position.
  coloured.common().attributes = {
      {ObjectAttributeKey::color(), ObjectAttributeValue::color({1, 0, 1, 0})},
      {ObjectAttributeKey::constrained_color(), ObjectAttributeValue::color({0.5f, 1.0f, 0.0f, 0.25f})}};
  MemoryWriter c;
  ASSERT_TRUE(write(c, coloured));
  EXPECT_EQ(text_of(c, "C.mtl"), "newmtl mtl\nKa 1 0 0.25\nKd 1 0 0.25\nKs 0.0 0.0 0.0\nd 0.5\n");
  EXPECT_EQ(text_of(c, "C.obj"), "mtllib C.mtl\nusemtl mtl\no C\n");

  MemoryWriter textured;
  // With a texture the material holds just the image line: no Ka, Kd, Ks or d records are written
  // beside it.
  ASSERT_TRUE(write(textured, points("T", {}), ow(UpAxis::Y, CoordinateOrientation::RightHanded, "Fault.png")));
  // The image is the material's diffuse map, under the material's own name.
  EXPECT_EQ(text_of(textured, "T.mtl"), "newmtl mtl\nmap_Kd Fault.png\n");

  // A material name already taken: the head names the material file actually registered.
  MemoryWriter taken;
  // The name is reserved before the write, so the writer gets X_1.mtl. The mtllib line must follow
  // that name, or a reader would load a different material.
  taken.reserve_name("X.mtl");
  ASSERT_TRUE(write(taken, points("X", {})));
  EXPECT_EQ(text_of(taken, "X.obj"), "mtllib X_1.mtl\nusemtl mtl\no X\n");
}

TEST(ObjWriterTest, AxisAndOrientationTable) {
  struct Case {
    UpAxis up;
    CoordinateOrientation orientation;
    std::string lines;
  };
  using CO = CoordinateOrientation;
  // For the point (1, 2, 3), Z up keeps the order and Y up gives (x, z, -y) = (1, 3, -2).
  // Left-handed output negates the file's y or z once more, so Y up ends with plain y. The origin
  // shows that a negated zero keeps its sign in the text and is written as -0.
  const std::vector<Case> cases = {
      {UpAxis::Z, CO::RightHanded, "v 0 0 0 1.0\nv 1 2 3 1.0\n"},
      {UpAxis::Y, CO::RightHanded, "v 0 0 -0 1.0\nv 1 3 -2 1.0\n"},
      {UpAxis::Z, CO::LeftHanded, "v 0 -0 0 1.0\nv 1 -2 3 1.0\n"},
      {UpAxis::Y, CO::LeftHanded, "v 0 0 0 1.0\nv 1 3 2 1.0\n"},
  };
  for (const auto& c : cases) {
    MemoryWriter target;
    ASSERT_TRUE(write(target, points("P", {{0, 0, 0}, {1, 2, 3}}), ow(c.up, c.orientation)));
    EXPECT_EQ(body(target, "P.obj"), c.lines);
  }
}

TEST(ObjWriterTest, LineRecordsJoinContinuingSegments) {
  struct Case {
    std::vector<kg::Segment> segments;
    std::string records;
  };
  // A segment extends the current record when it starts at the point where the record ends;
  // otherwise a new record begins. Indices are written plus one, so (0, 1), (1, 2) gives 1 2 3 and
  // the jump to 5 opens a second record. A closing segment repeats the first number, and two
  // segments (4, 4) join to 5 5 5.
  const std::vector<Case> cases = {
      {{{{0, 1}}, {{1, 2}}, {{2, 3}}}, "l 1 2 3 4\n"},
      {{{{0, 1}}, {{1, 2}}, {{5, 6}}, {{6, 7}}}, "l 1 2 3\nl 6 7 8\n"},
      {{{{0, 1}}, {{1, 2}}, {{2, 0}}}, "l 1 2 3 1\n"},
      {{{{0, 1}}, {{4, 4}}, {{4, 4}}}, "l 1 2\nl 5 5 5\n"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    kg::LineMesh m;
    m.common.name = "L";
    for (int i = 0; i < 8; ++i) m.points.push_back({static_cast<double>(i), 0, 0});
    m.primitives = c.segments;
    MemoryWriter target;
    ASSERT_TRUE(write(target, BufferedGeometry::multi_line(std::move(m))));
    const std::string b = body(target, "L.obj");
    // The vertex lines come first and are skipped. If no line record exists, the substring starts
    // at the end and is empty, which matches the case without segments.
    EXPECT_EQ(b.substr(b.find("l ") == std::string::npos ? b.size() : b.find("l ")), c.records);
  }
}

TEST(ObjWriterTest, CollectionPartsNumberTheirOwnVertices) {
  MemoryWriter target;
  // A relative number is the index minus the vertex count of the part. In A, index 0 of 3 becomes
  // -3. In B, index 0 of 4 becomes -4, since the vertex that no face uses counts too.
  ASSERT_TRUE(write(target, collection("Both", {tin("A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}),
                                                tin("B", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {{{0, 1, 2}}})})));
  EXPECT_EQ(body(target, "Both.obj"),
            "s group_0\nv 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nf -3 -2 -1\n"
            "s group_1\nv 0 0 1 1.0\nv 1 0 1 1.0\nv 0 1 1 1.0\nv 1 1 1 1.0\nf -4 -3 -2\n");
  // One head serves the whole collection: the o line has the collection's name, and the parts are
  // told apart by their s lines. The 40 characters reach just into the first of these.
  EXPECT_EQ(text_of(target, "Both.obj").substr(0, 40), "mtllib Both.mtl\nusemtl mtl\no Both\ns grou");

  // Vertex numbers are formed in 128 bits: the largest index does not wrap.
  MemoryWriter wide;
  // The largest 64-bit index plus one is 18446744073709551616, which would come out as 0 in 64
  // bits.
  ASSERT_TRUE(write(wide, tin("W", {{0, 0, 0}}, {{{0, 0, std::numeric_limits<std::uint64_t>::max()}}})));
  EXPECT_EQ(body(wide, "W.obj"), "v 0 0 0 1.0\nf 1 1 18446744073709551616\n");
}

TEST(ObjWriterTest, TextureCoordinatesAndNormals) {
  const auto textured = [](kg::PropertyValues u, kg::PropertyValues v) {
    auto g = tin("T", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    g.common().properties.emplace_back("tex_u", kg::PropertyAlignment::PointAligned, std::move(u));
    g.common().properties.emplace_back("tex_v", kg::PropertyAlignment::PointAligned, std::move(v));
    return g;
  };
  MemoryWriter full;
  // Gaps are filled so that each vertex keeps its own vt record: the gap in tex_u after 0.5 is
  // written as 0.5 again, and the leading gap in tex_v as 0.
  ASSERT_TRUE(write(full, textured(f64({0.5, std::nullopt, 1}), f64({std::nullopt, 0.25, 0.75}))));
  EXPECT_EQ(body(full, "T.obj"),
            "v 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nvt 0.5 0\nvt 0.5 0.25\nvt 1 0.75\nf 1/1 2/2 3/3\n");

  // Fewer texture coordinates than vertices: faces must not name records that do not exist.
  MemoryWriter short_list;
  // Two tex_v values do not cover three vertices, so no vt record is written at all and the faces
  // fall back to plain vertex numbers.
  ASSERT_TRUE(write(short_list, textured(f64({0.5, 0.5, 1}), f64({0.25, 0.75}))));
  EXPECT_EQ(body(short_list, "T.obj"), "v 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nf 1 2 3\n");

  MemoryWriter normals;
  // Normals are turned with the same axis convention as the points: (0, 0, 1) becomes (0, 1, -0).
  // With no texture coordinates the middle place stays empty, as in 1//1.
  ASSERT_TRUE(write(normals, tin("N", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}),
                    ow(UpAxis::Y, CoordinateOrientation::RightHanded, std::nullopt, true)));
  EXPECT_EQ(body(normals, "N.obj"),
            "v 0 0 -0 1.0\nv 1 0 -0 1.0\nv 0 0 -1 1.0\nvn 0 1 -0\nvn 0 1 -0\nvn 0 1 -0\nf 1//1 2//2 3//3\n");
  // With texture coordinates, a corner names both by its vertex's number.
  MemoryWriter both;
  ASSERT_TRUE(write(both, textured(f64({0.5, 0.5, 1}), f64({0, 0.25, 0.75})),
                    ow(UpAxis::Z, CoordinateOrientation::RightHanded, std::nullopt, true)));
  EXPECT_EQ(body(both, "T.obj"), "v 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nvt 0.5 0\nvt 0.5 0.25\nvt 1 0.75\n"
                                 "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1/1/1 2/2/2 3/3/3\n");

  // A point (a, a, a) and a line (a, b, b) beside the triangle: the vertex of the point alone
  // has no direction and gets (0, 0, 1), counted in one warning; no NaN, no failure.
  ::testing_support::LogCapture log("warn");
  MemoryWriter degenerate;
  // The line (0, 1, 1) adds no direction to vertices 0 and 1, which keep the normal of the real
  // triangle. The faces without area are still written, so the face count of the mesh does not
  // change.
  ASSERT_TRUE(write(degenerate, tin("D", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{{0, 1, 2}}, {{3, 3, 3}}, {{0, 1, 1}}}),
                    ow(UpAxis::Z, CoordinateOrientation::RightHanded, std::nullopt, true)));
  EXPECT_EQ(body(degenerate, "D.obj"), "v 0 0 0 1.0\nv 1 0 0 1.0\nv 0 1 0 1.0\nv 5 5 5 1.0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                                       "vn 0 0 1\nf 1//1 2//2 3//3\nf 4//4 4//4 4//4\nf 1//1 2//2 2//2\n");
  EXPECT_EQ(log.count("1 vertex normal(s) of triangles without area written as (0, 0, 1)"), 1u);
}

TEST(ObjWriterTest, GridsAsMeshesAndRefusals) {
  auto e = testing_support::elevation_grid_2x2("E", {1.0, 2.0, 3.0, 4.0});
  MemoryWriter grid;
  ASSERT_TRUE(write(grid, BufferedGeometry::elevation_grid(e)));
  const std::string b = body(grid, "E.obj");
  // The body has no texture, normal or group records, so each letter v stands for one vertex line
  // and each f for one face. The single cell of the grid becomes two triangles.
  EXPECT_EQ(std::count(b.begin(), b.end(), 'v'), 4);
  EXPECT_EQ(std::count(b.begin(), b.end(), 'f'), 2);

  // The tetrahedral mesh and the voxet stay empty apart from their names: the refusal depends on
  // the kind of geometry and not on its contents.
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  kg::RegularGrid vox;
  vox.common.name = "V";
  struct Case {
    BufferedGeometry g;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({BufferedGeometry::tetrahedral(tet),
                   "Tetrahedron based geometries are currently not supported by the obj writer."});
  cases.push_back({BufferedGeometry::voxet(vox), "Voxets are not supported by the obj writer."});
  cases.push_back({BufferedGeometry::segy3d(vox), "Voxets are not supported by the obj writer."});
  for (auto& c : cases) {
    MemoryWriter target;
    // The name must be copied before the geometry is moved into the write below.
    const std::string name = c.g.common().name;
    auto r = write(target, std::move(c.g));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    // The material file and the head were written before the geometry was looked at.
    EXPECT_EQ(text_of(target, name + ".obj"), "mtllib " + name + ".mtl\nusemtl mtl\no " + name + "\n");
  }
}

TEST(ObjWriterTest, ArrivingPointSetGivesTheSameFiles) {
  // The tiny third coordinate checks the number format: 1e-7 is written as 0.0000001, without an
  // exponent.
  auto ps = points("P", {{1, 2, 3}, {-0.5, 0, 1e-7}});
  ps.common().attributes = {{ObjectAttributeKey::color(), ObjectAttributeValue::color({1, 0.25f, 0.5f, 1})}};
  MemoryWriter in_memory;
  // This call copies the point set, so the arriving source further down starts from the same
  // points and attributes.
  ASSERT_TRUE(write(in_memory, ps, ow(UpAxis::Y)));
  MemoryWriter arriving;
  testing_support::ArrivingSource source(ps);
  ASSERT_TRUE(ObjGeometryWriter(ow(UpAxis::Y)).write_file(arriving, source));
  EXPECT_EQ(arriving.written_files(), in_memory.written_files());
  for (const char* name : {"P.obj", "P.mtl"}) EXPECT_EQ(text_of(arriving, name), text_of(in_memory, name));
  EXPECT_EQ(body(arriving, "P.obj"), "v 1 3 -2 1.0\nv -0.5 0.0000001 -0 1.0\n");
}

TEST(ObjWriterTest, ReachedThroughTheRegistry) {
  // The options list normals before orientation, while the writer prints them after it, so this
  // also checks that no setting lands in the wrong field. The options have no texture, hence None.
  auto w = write_feature_with_boxed_writer(writer_registry(),
                       writer_options::Obj{UpAxis::Z, true, CoordinateOrientation::LeftHanded});
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)->debug_text(),
            "ObjWriter { up_axis: Z, coordinate_orientation: LeftHanded, texture: None, write_normals: true }");
}

} // namespace
} // namespace kyr_writers::obj
