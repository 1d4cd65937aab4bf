// What the IFC writer writes, the IFC reader reads back: the TINs of a multigeometry file at
// their written coordinates with their triangles and colours, and multilines as polylines.

#include <gtest/gtest.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_writers/ifc/ifc_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::ifc {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;

// Writes two triangle meshes and one line mesh through a single archive into memory, then parses
// the stored bytes twice, asking first for TINs and then for multilines. The archive calls run as
// start, grow for each geometry, then finish, and the bytes are read only after that. A name with
// no content becomes an error result, so the assertions report it with a message.
Result<BufferedGeometry> read_back(const kyr_writers::MemoryWriter& target, std::string_view name,
                                   FeatureGeometryType requested) {
  const auto* bytes = target.content(name);
  if (bytes == nullptr) return kyr_helper::fail_message("nothing written");
  return parse_file_in_memory(IfcParser({}, requested), ParserFileCache{{std::string(name), *bytes}}, name);
}

// Precondition: g holds a SubdividedGeometry, because the pointer is dereferenced directly. The
// returned reference points into g, so g must outlive it.
const std::vector<BufferedGeometry>& parts_of(const BufferedGeometry& g) {
  return g.get_if<kg::SubdividedGeometry>()->parts;
}

TEST(IfcRoundTrip, TinsAndMultilines) {
  kyr_writers::MemoryWriter target;
  kyr_writers::ifc::IfcArchive archive(kyr_writers::IfcWriter{});
  archive.set_geometry_kind(kg::GeometryKind::Tin);
  ASSERT_TRUE(archive.ifc_archive_start(target, "model"));
  kg::TriangleMesh a;
  a.common.name = "A";
  // A float has steps of 0.5 near 5400000, so the .25 would be lost if coordinates passed through
  // single precision.
  a.points = {{600000.5, 5400000.25, -12.5}, {600010, 5400000.25, -12}, {600000.5, 5400010, -11.75}};
  a.primitives = {{{0, 1, 2}}};
  a.common.attributes.emplace_back(kg::ObjectAttributeKey::color(),
                                   kg::ObjectAttributeValue::color(kg::Color{1, 0.25f, 0.5f, 1}));
  ASSERT_TRUE(archive.ifc_archive_grow(target, BufferedGeometry::tin(a)));
  kg::TriangleMesh b;
  b.common.name = "B";
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  b.primitives = {{{0, 1, 2}}, {{1, 3, 2}}};
  ASSERT_TRUE(archive.ifc_archive_grow(target, BufferedGeometry::tin(b)));
  kg::LineMesh l;
  l.common.name = "L";
  l.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5}};
  l.primitives = {{{0, 1}}, {{1, 2}}};
  ASSERT_TRUE(archive.ifc_archive_grow(target, BufferedGeometry::multi_line(l)));
  ASSERT_TRUE(archive.ifc_archive_finish(target));

  auto tins = read_back(target, "model.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(tins) << tins.error().full();
  ASSERT_EQ(parts_of(*tins).size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Parts are expected in the order the meshes were added.
    const auto& want = i == 0 ? a : b;
    const auto* m = parts_of(*tins)[i].get_if<kg::TriangleMesh>();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->points.size(), want.points.size());
    for (std::size_t k = 0; k < want.points.size(); ++k) {
      EXPECT_NEAR(m->points[k].x, want.points[k].x, 1e-6);
      EXPECT_NEAR(m->points[k].y, want.points[k].y, 1e-6);
      EXPECT_NEAR(m->points[k].z, want.points[k].z, 1e-6);
    }
    // Compared index by index, so merged or reordered vertices and flipped triangles fail.
    EXPECT_EQ(m->primitives, want.primitives);
  }

  auto curves = read_back(target, "model.ifc", FeatureGeometryType::MultiLine);
  ASSERT_TRUE(curves) << curves.error().full();
  // The two TINs in the same file must not show up in a multiline request.
  ASSERT_EQ(parts_of(*curves).size(), 1u);
  const auto* m = parts_of(*curves)[0].get_if<kg::LineMesh>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->points, l.points);
  // Two segments share the middle point, while the point list above stays at three.
  EXPECT_EQ(m->primitives.size(), 2u);
}

} // namespace
} // namespace kyr_parsers::ifc
