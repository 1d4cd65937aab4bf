// S-grids in SFS files: written as the TIN of their segmented surfaces; the property file holds
// the values the segmentation carried onto the written vertices, or the write is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"

namespace kyr_writers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

// One cell: 2 x 2 x 2 nodes at the unit cube's corners.
BufferedGeometry unit_sgrid(std::uint8_t alignment, std::size_t values) {
  kyr_geometry::GeometryCommon common;
  common.name = "block";
  auto v = PropertyValues::empty(PropertyValueType::Float64);
  for (std::size_t i = 0; i < values; ++i) v.as<PropertyValueType::Float64>().push(double(i));
  common.properties.emplace_back("poro",
                                 alignment == kyr_geometry::SGRID_NODE_PROPERTIES ? PropertyAlignment::PointAligned
                                                                                 : PropertyAlignment::CellAligned,
                                 std::move(v));
  auto g = kyr_geometry::sgrid_new(std::move(common), {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, true, {}, {},
                                   alignment);
  EXPECT_TRUE(g);
  // Every node lies on the border along all three axes, so all six faces are surfaces.
  const std::uint32_t border = 0x8000 | 0x10000 | 0x20000;
  const auto flag = kyr_geometry::NodeFlags::bytes_from_words(std::span(&border, 1));
  for (int w = 0; w < 2; ++w)
    for (int v2 = 0; v2 < 2; ++v2)
      for (int u = 0; u < 2; ++u) {
        g->push_point({double(u), double(v2), double(w)});
        EXPECT_TRUE(g->add_node_flag_bytes(flag));
      }
  return BufferedGeometry::sgrid(std::move(*g));
}

std::string file_text(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(SfsSGridTest, WrittenAsTheTinOfItsSurfaces) {
  MemoryWriter plain;
  ASSERT_TRUE(write_sfs_with_properties(false, plain, unit_sgrid(kyr_geometry::SGRID_NODE_PROPERTIES, 8)));
  const std::string text = file_text(plain, "block.SFS");
  EXPECT_EQ(text.rfind("tin", 0), 0u) << text;
  // The twelve triangles of the cube's six faces, each written as a closed ring.
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), 1 + 2 * 12) << text;

  std::string direct;
  ASSERT_TRUE(write_sfs_geometry_text(direct, unit_sgrid(kyr_geometry::SGRID_NODE_PROPERTIES, 8), false));
  EXPECT_EQ(direct, text);
}

TEST(SfsSGridTest, NodeValuesFollowTheWrittenVertices) {
  MemoryWriter plus;
  ASSERT_TRUE(write_sfs_with_properties(true, plus, unit_sgrid(kyr_geometry::SGRID_NODE_PROPERTIES, 8)));
  const std::string props = file_text(plus, "block_property.SFSP");
  ASSERT_FALSE(props.empty());
  EXPECT_EQ(props.rfind("poro\nfloat\n(", 0), 0u) << props;
  // One value per vertex of the TIN that was written.
  const auto grid = unit_sgrid(kyr_geometry::SGRID_NODE_PROPERTIES, 8);
  auto tin = kyr_algorithms::convert_to_mesh_shared_vertices(*kyr_algorithms::segmentable_grid(grid), true);
  ASSERT_TRUE(tin);
  const auto vertices = tin->get_if<kyr_geometry::TriangleMesh>()->points.size();
  ASSERT_GT(vertices, 0u);
  EXPECT_EQ(std::size_t(std::count(props.begin(), props.end(), ';')), vertices - 1) << props;
}

TEST(SfsSGridTest, CellValuesAreRefusedNotWrittenPerVertex) {
  MemoryWriter plus;
  auto r = write_sfs_with_properties(true, plus, unit_sgrid(kyr_geometry::SGRID_CELL_PROPERTIES, 1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("one value per cell"), std::string::npos) << r.error().display();
  EXPECT_TRUE(plus.written_files().empty());
}

} // namespace
} // namespace kyr_writers::sfs
