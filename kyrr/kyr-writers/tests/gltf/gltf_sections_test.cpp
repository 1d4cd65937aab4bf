// glTF section scenes of grids: the node trees of s-grid and voxet documents, the material of each
// textured voxet section, the order of a grid's slice images, and whole voxet writes checked by the
// glTF validator.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::gltf {
namespace {

namespace kg = kyr_geometry;
using kg::Point;
using nlohmann::json;

// Makes the smallest part a section scene accepts: the three corners are the same for each call,
// and the code alone decides between lines and a triangle. The origin goes only into the reference
// point; the vertices are not moved by it.
GltfSubpart part_of_kind(std::uint8_t code, Point origin = {}) {
  GltfSubpart p;
  p.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Codes 10, 11 and 12 are the wireframe kinds used in these tests, so from 10 up the part holds
  // the two segments 0-1 and 1-2; below 10 it holds one filled triangle.
  if (code >= 10) {
    p.primitives.value = TilePrimitives::Lines{{0, 1}, {1, 2}};
  } else {
    p.primitives.value = TilePrimitives::Triangles{{0, 1, 2}};
  }
  p.reference_point = origin;
  p.style_code = code;
  return p;
}

TEST(GltfSections, CompanionOutputTexts) {
  using S = SGridCompanionOutput;
  using V = VoxetCompanionOutput;
  // These texts reach the user twice: the scene builders put them after the document's prefix in
  // the root node's name (sgrid_sgrid_wireframes), and the writer puts them after the grid's name
  // in the file name (cube_voxet_planes.glb).
  EXPECT_EQ(companion_output_text(S::Wireframes), "sgrid_wireframes");
  EXPECT_EQ(companion_output_text(S::VolumePlanes), "sgrid_volume_planes");
  EXPECT_EQ(companion_output_text(V::Wireframes), "voxet_wireframes");
  EXPECT_EQ(companion_output_text(V::VolumePlanes), "voxet_volume_planes");
  EXPECT_EQ(companion_output_text(V::Planes), "voxet_planes");
}

TEST(GltfSections, SgridNodeTree) {
  // Sections xy [1, 1], xz [], yz [2]; parts: two xy volume slices, a yz volume slice and a yz
  // wireframe.
  // Kind codes: xy_volume_slice 9, yz_volume_slice 7, yz_volume_slice_wireframe 10.
  std::vector<GltfSubpart> parts{part_of_kind(9, {5, 6, 7}), part_of_kind(9, {5, 6, 7}), part_of_kind(7, {5, 6, 7}),
                                 part_of_kind(10, {5, 6, 7})};
  // The inner lists give the number of parts of each section, taken from the part list in order: 1
  // + 1 for xy, none for xz and 2 for yz use up the four parts.
  auto text = build_sgrid_gltf_json(parts, SectionCounts{{{1, 1}, {}, {2}}}, true);
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  // Nodes are numbered level by level: root 0, the orientation groups 1 to 3 (an empty group
  // stays, without children), the sections 4 to 6, then one node per part from 7 to 10. The root
  // alone carries the parts' reference point as its translation.
  const json expected_nodes = json::parse(R"([
    {"children":[1,2,3],"name":"sgrid_sgrid_volume_planes","translation":[5.0,6.0,7.0]},
    {"children":[4,5],"name":"sgrid_xy_sections","translation":[0.0,0.0,0.0]},
    {"children":[],"name":"sgrid_xz_sections","translation":[0.0,0.0,0.0]},
    {"children":[6],"name":"sgrid_yz_sections","translation":[0.0,0.0,0.0]},
    {"children":[7],"name":"sgrid_xy_section_0","translation":[0.0,0.0,0.0]},
    {"children":[8],"name":"sgrid_xy_section_1","translation":[0.0,0.0,0.0]},
    {"children":[9,10],"name":"sgrid_yz_section_0","translation":[0.0,0.0,0.0]},
    {"mesh":0,"name":"sgrid_xy_volume_slice_0"},
    {"mesh":1,"name":"sgrid_xy_volume_slice_1"},
    {"mesh":2,"name":"sgrid_yz_volume_slice_0"},
    {"mesh":3,"name":"sgrid_yz_volume_slice_wireframe_0"}])");
  EXPECT_EQ(doc["nodes"], expected_nodes);
  std::vector<std::string> mesh_names;
  for (const auto& m : doc["meshes"]) mesh_names.push_back(m["name"]);
  // A mesh is named after the number of its first accessor. Each part here owns two, indices and
  // positions, so the numbers go up in steps of two.
  EXPECT_EQ(mesh_names, (std::vector<std::string>{"sgrid_0", "sgrid_2", "sgrid_4", "sgrid_6"}));
  EXPECT_EQ(doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"], json::parse("[0.5,0.5,0.5,1.0]"));
  EXPECT_EQ(doc["scenes"], json::parse(R"([{"name":"Scene","nodes":[0]}])"));

  auto wire = build_sgrid_gltf_json(parts, SectionCounts{{{1, 1}, {}, {2}}}, false);
  ASSERT_TRUE(wire);
  EXPECT_EQ(json::parse(*wire)["nodes"][0]["name"], "sgrid_sgrid_wireframes");
  // The counts add up to 1 + 0 + 2 = 3 for four parts, which must be an error rather than a
  // document that drops the last part.
  EXPECT_FALSE(build_sgrid_gltf_json(parts, SectionCounts{{{1}, {}, {2}}}, true)) << "counts short of the parts";
}

TEST(GltfSections, VoxetNodeTreeWithoutImages) {
  // Extents (1, 1, 2); one wireframe part per orientation template.
  std::vector<GltfSubpart> parts{part_of_kind(12, {1, 2, 3}), part_of_kind(11, {1, 2, 3}), part_of_kind(10, {1, 2, 3})};
  // The extent along an axis is the number of sections across it: 2 along w gives two xy sections,
  // 1 along v one xz section and 1 along u one yz section.
  const kg::GridBound bounds{{0, 0, 0}, {1, 1, 2}};
  const std::array<Point, 3> steps{Point{10, 0, 0}, Point{0, 20, 0}, Point{0, 0, 30}};
  // The first argument says how many of the parts belong to the xy, xz and yz templates, in that
  // order. A template is repeated for each section of its orientation, so three parts give four
  // meshes.
  auto text = build_voxet_gltf_json({1, 1, 1}, parts, nullptr, steps, bounds, 0);
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  // Section k is shifted by k times the step across it, so xy section 1 stands at 1 * 30 along z
  // while its mesh holds the same positions as section 0.
  const json expected_nodes = json::parse(R"([
    {"children":[1,2,3],"name":"voxet_voxet_wireframes","translation":[1.0,2.0,3.0]},
    {"children":[4,5],"name":"voxet_xy_sections","translation":[0.0,0.0,0.0]},
    {"children":[6],"name":"voxet_xz_sections","translation":[0.0,0.0,0.0]},
    {"children":[7],"name":"voxet_yz_sections","translation":[0.0,0.0,0.0]},
    {"children":[8],"name":"voxet_xy_section_0","translation":[0.0,0.0,0.0]},
    {"children":[9],"name":"voxet_xy_section_1","translation":[0.0,0.0,30.0]},
    {"children":[10],"name":"voxet_xz_section_0","translation":[0.0,0.0,0.0]},
    {"children":[11],"name":"voxet_yz_section_0","translation":[0.0,0.0,0.0]},
    {"mesh":0,"name":"voxet_xy_volume_slice_wireframe_0"},
    {"mesh":1,"name":"voxet_xy_volume_slice_wireframe_1"},
    {"mesh":2,"name":"voxet_xz_volume_slice_wireframe_0"},
    {"mesh":3,"name":"voxet_yz_volume_slice_wireframe_0"}])");
  EXPECT_EQ(doc["nodes"], expected_nodes);
  // Both xy meshes point to accessors 0 and 1: a template's geometry is stored once, and the
  // translation of the section node tells the repeats apart.
  const json expected_meshes = json::parse(R"([
    {"name":"voxet_xy_volume_slice_wireframe_0","primitives":[{"attributes":{"POSITION":1},"indices":0,"material":0,"mode":1}]},
    {"name":"voxet_xy_volume_slice_wireframe_1","primitives":[{"attributes":{"POSITION":1},"indices":0,"material":0,"mode":1}]},
    {"name":"voxet_xz_volume_slice_wireframe_0","primitives":[{"attributes":{"POSITION":3},"indices":2,"material":0,"mode":1}]},
    {"name":"voxet_yz_volume_slice_wireframe_0","primitives":[{"attributes":{"POSITION":5},"indices":4,"material":0,"mode":1}]}])");
  EXPECT_EQ(doc["meshes"], expected_meshes);
  // This is the 32-bit float 0.8 printed as a double, so the literal must keep all its digits to
  // compare equal.
  EXPECT_EQ(doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"],
            json::parse("[0.800000011920929,0.800000011920929,0.800000011920929,1.0]"));
}

TEST(GltfSections, VoxetSectionsWithImagesTakeTheirOwnMaterial) {
  // Extents (1, 1, 4): four xy sections, then one xz and one yz. Templates: xy one volume slice
  // and one wireframe, xz one volume slice, yz one volume slice.
  BinImageBuffer images;
  const std::vector<std::uint8_t> px{1, 2, 3, 255};
  // One image per section: 4 + 1 + 1 = 6.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(bin_image_buffer_push_rgba(images, px, 1, 1));
  std::vector<GltfSubpart> parts{part_of_kind(9), part_of_kind(12), part_of_kind(8), part_of_kind(7)};
  // The wireframe gets coordinates too, so the test shows that its kind, and not a lack of data,
  // keeps TEXCOORD_0 out of its mesh.
  for (auto& p : parts) p.coordinates.assign(3, Float3{0.5f, 0.5f, 0.5f});
  const kg::GridBound bounds{{0, 0, 0}, {1, 1, 4}};
  auto text = build_voxet_gltf_json({2, 1, 1}, parts, &images, {Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}},
                                    bounds, 1);
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  const auto& meshes = doc["meshes"];
  // Four xy sections of two templates, one xz and one yz: 4 * 2 + 1 + 1 = 10 meshes.
  ASSERT_EQ(meshes.size(), 10u);
  // The parts of a section stay together, so section s has its volume slice at mesh 2s and its
  // wireframe at 2s + 1. Material 0 is the plain one, which moves the material of section s to s +
  // 1.
  for (int s = 0; s < 4; ++s) {
    const auto& vol = meshes[2 * s]["primitives"][0];
    const auto& wire = meshes[2 * s + 1]["primitives"][0];
    EXPECT_EQ(vol["material"], s + 1);
    EXPECT_TRUE(vol["attributes"].contains("TEXCOORD_0"));
    EXPECT_EQ(wire["material"], 0);
    EXPECT_FALSE(wire["attributes"].contains("TEXCOORD_0"));
  }
  // The first xz section is ordinal 4: material 5, which shows image 4.
  EXPECT_EQ(meshes[8]["primitives"][0]["material"], 5);
  EXPECT_EQ(doc["materials"][5]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 4);
  EXPECT_EQ(doc["textures"][4]["source"], 4);
  // The yz section has ordinal 5, hence material 6.
  EXPECT_EQ(meshes[9]["primitives"][0]["material"], 6);
  EXPECT_EQ(doc["nodes"][0]["name"], "voxet_voxet_volume_planes");
}

/// The colour of the first pixel of a PNG.
std::array<std::uint8_t, 4> first_pixel(std::span<const std::uint8_t> png, std::uint32_t& width, std::uint32_t& height) {
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On failure the width and height keep the values the caller gave them, and the colour returned
  // is all zeros.
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    ADD_FAILURE() << image.message;
    return {};
  }
  // The format is chosen between the two read calls: libpng then expands a palette image to four
  // bytes per pixel, and PNG_IMAGE_SIZE below depends on this choice.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) ADD_FAILURE() << image.message;
  width = image.width;
  height = image.height;
  return {pixels[0], pixels[1], pixels[2], pixels[3]};
}

TEST(GltfSections, GridSliceImageOrder) {
  // A (2, 3, 4) grid whose cell (u, v, w) has the colour (50 u, 50 v, 50 w): the w slices 0..3
  // (2 x 3 pixels), the v slices 0..2 (2 x 4), then the u slices 1 and 0 (3 x 4).
  const kg::GridBound bounds{{0, 0, 0}, {2, 3, 4}};
  std::vector<Color4> colors;
  // u runs fastest, then v, then w; the slicing relies on this order of the colours.
  for (int w = 0; w < 4; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 2; ++u)
        colors.push_back({static_cast<std::uint8_t>(50 * u), static_cast<std::uint8_t>(50 * v),
                          static_cast<std::uint8_t>(50 * w), 255});
  auto images = grid_slice_images(colors, bounds);
  ASSERT_TRUE(images) << images.error().display();
  // 4 w slices + 3 v slices + 2 u slices.
  ASSERT_EQ(images->lengths.size(), 9u);
  struct Expected {
    std::uint32_t width, height;
    int channel;
    std::uint8_t value;
  };
  // Within a slice one channel is constant: blue for w, green for v, red for u. Reading that
  // channel from the first pixel therefore identifies the slice without regard to how the image is
  // oriented.
  const std::vector<Expected> expected{{2, 3, 2, 0},   {2, 3, 2, 50}, {2, 3, 2, 100}, {2, 3, 2, 150}, {2, 4, 1, 0},
                                       {2, 4, 1, 50},  {2, 4, 1, 100}, {3, 4, 0, 50}, {3, 4, 0, 0}};
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(images->lengths[k] % 4, 0u);
    std::uint32_t w = 0, h = 0;
    // The images lie back to back, so the start of image k is the sum of the lengths before it.
    const auto px = first_pixel(std::span(images->bytes).subspan(offset, images->lengths[k]), w, h);
    EXPECT_EQ(w, expected[k].width);
    EXPECT_EQ(h, expected[k].height);
    EXPECT_EQ(px[expected[k].channel], expected[k].value);
    offset += images->lengths[k];
  }
  EXPECT_EQ(offset, images->bytes.size());
  // The bounds call for 2 * 3 * 4 = 24 colours.
  EXPECT_FALSE(grid_slice_images(std::span(colors).first(10), bounds)) << "too few colours";
}

TEST(GltfSections, VoxetFilesPassTheValidator) {
  testing_support::TempDir dir;
  auto grid = kg::regular_grid_new("cube", {}, {}, Point{100, 200, 300}, false, std::nullopt, std::nullopt,
                                   kg::GridBound{{0, 0, 0}, {3, 4, 5}},
                                   kg::GridOrientation{{2, 0, 0}, {0, 2, 0}, {0, 0, 1}});
  FileWriter target(dir.path());
  GltfWriter settings;
  GltfGeometryWriter writer(settings);
  InMemorySource source(kg::BufferedGeometry::voxet(std::move(grid)));
  auto s = writer.write_file(target, source);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(target.finish());
  std::vector<std::string> names;
  for (const auto& f : target.written_files()) {
    names.push_back(f.filename().string());
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, f)) << f;
    const std::string bytes = testing_support::read_file(f);
    // A GLB file starts with a 12-byte header, followed by the JSON chunk's length at 12, its type
    // at 16 and its text at 20.
    std::uint32_t json_length = 0;
    std::memcpy(&json_length, bytes.data() + 12, 4);
    const json doc = json::parse(bytes.substr(20, json_length));
    // 5 xy, 4 xz and 3 yz sections under the three groups.
    EXPECT_EQ(doc["nodes"][1]["children"].size(), 5u);
    EXPECT_EQ(doc["nodes"][2]["children"].size(), 4u);
    EXPECT_EQ(doc["nodes"][3]["children"].size(), 3u);
    // libassimp reads one mesh per section mesh of the document.
    Assimp::Importer importer;
    // Without post-processing flags libassimp neither joins nor splits meshes, so the counts can
    // be compared. The importer owns the scene and must outlive its use.
    const aiScene* scene = importer.ReadFile(f.string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    EXPECT_EQ(scene->mNumMeshes, doc["meshes"].size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cube_voxet_wireframes.glb", "cube_voxet_planes.glb",
                                             "cube_voxet_volume_planes.glb"}));
}

} // namespace
} // namespace kyr_writers::gltf
