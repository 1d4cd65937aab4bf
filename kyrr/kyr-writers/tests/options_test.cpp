/*
 * Pins the printed text and the byte encoding of the writer options, and the writer settings built
 * from them. The first tests run every option variant through print, encode and decode, then go on
 * to nested composites and to input that the decoder must refuse. The later ones turn options into
 * writer records, with defaults for what is left out and an error where a spatial reference is
 * required. Texts are compared literally, so renaming or reordering a printed field fails here.
 */
#include "kyr_writers/options.hpp"
#include "kyr_writers/options_codec.hpp"
#include "kyr_writers/writer_records.hpp"

#include <gtest/gtest.h>

namespace kyr_writers {
namespace {

namespace wo = writer_options;
using kyr_helper::debug_text;
namespace codec = kyr_helper::codec;

template <std::size_t I>
WriterOptionsAbi default_alternative() {
  return WriterOptionsAbi(std::variant_alternative_t<I, WriterOptionsAbi::Variant>{});
}

// The pack expands in index order inside the braces, so the position in the vector equals the tag
// of the variant. The first test relies on this.
template <std::size_t... Is>
std::vector<WriterOptionsAbi> all_defaults(std::index_sequence<Is...>) {
  return {default_alternative<Is>()...};
}

std::vector<WriterOptionsAbi> all_defaults() {
  return all_defaults(std::make_index_sequence<WriterOptionsAbi::kVariantCount>{});
}

TEST(WriterOptions, EveryVariantDefaultPrintsAndRoundTrips) {
  // The order of this list is the order of the tags, from Gocad at 0 to Netcdf at 28. A variant
  // inserted in the middle would shift the tags after it, and bytes encoded before would then
  // decode as something else.
  const std::vector<std::string> expected = {
      "Gocad { gocad_write_feature_attributes: false, gocad_write_geometries_as_separate_file: false }",
      "Sfs", "SfsPlus", "Stl", "Usd", "Isatis", "Csv", "GeoJson",
      "KyrWebPop { uvw_slice_config: None }",
      "KyrWebBin { position_line_kind_name: None }",
      "VtkAscii { write_sgrid_as_vtk_hexahdron: false }",
      "VtkBin { write_sgrid_as_vtk_hexahdron: false }",
      "Gltf { z_axis_is_up: false, write_normals: false, uvw_slice_config: None }",
      "Tiles3D { write_normals: false, use_preexisting_archive: None, tiling_threshold: None, "
      "max_lod: None, base_uri: None, uvw_slice_config: None }",
      "Kml { alt_global_projection: None, geoid_correction: None, radius_a: None, radius_b: None }",
      "Segy { write_original_text_header: false }",
      "Obj { up_axis: Y, write_normals: false, coordinate_orientation: RightHanded }",
      "GeoTiff", "GpkgCloud", "ShpCloud", "ShpCollection",
      "Gpkg { use_preexisting_archive: None }",
      "Shp { use_preexisting_archive: None }",
      "I3S", "Resqml",
      "Ifc { use_preexisting_archive: None, features_json: \"\" }",
      "DXF",
      "CompositeProfileWriter { position_line_writer: Gocad { gocad_write_feature_attributes: false, "
      "gocad_write_geometries_as_separate_file: false }, position_line_kind_name: None, "
      "subfeature_writers: [] }",
      "Netcdf"};
  const auto defaults = all_defaults();
  ASSERT_EQ(defaults.size(), expected.size());
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(defaults[i].tag(), i);
    EXPECT_EQ(debug_text(defaults[i]), expected[i]);
    const auto bytes = codec::encode_to_vector(defaults[i]);
    ASSERT_GE(bytes.size(), 4u);
    // Looking at one byte is enough, because the tags stay below 29 and the low byte comes first.
    EXPECT_EQ(bytes[0], i); // the tag leads, little-endian u32
    auto back = codec::decode<WriterOptionsAbi>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, defaults[i]);
  }
}

TEST(WriterOptions, PrintedFormsWithValues) {
  wo::Kml kml;
  kml.geoid_correction = ProjHeightCorrection{"a", "b"};
  kml.radius_a = 6378137.0;
  EXPECT_EQ(debug_text(WriterOptionsAbi(kml)),
            "Kml { alt_global_projection: None, geoid_correction: Some(ProjHeightCorrection { "
            "proj_from: \"a\", proj_to: \"b\" }), radius_a: Some(6378137.0), radius_b: None }");
  EXPECT_EQ(debug_text(WriterOptionsAbi(wo::Segy{})), "Segy { write_original_text_header: false }");
  EXPECT_EQ(debug_text(WriterOptionsAbi(wo::Obj{UpAxis::Z, true, CoordinateOrientation::RightHanded})),
            "Obj { up_axis: Z, write_normals: true, coordinate_orientation: RightHanded }");
  EXPECT_EQ(debug_text(UvwSlicesConfig{0.5f}), "UvwSlicesConfig { maximial_free_ram_ratio: 0.5 }");

  // Some optional fields are set and others left empty, so the round trip covers both forms within
  // one record.
  wo::Tiles3D t;
  t.tiling_threshold = 20000;
  t.max_lod = 3;
  t.base_uri = "https://h/x";
  auto bytes = codec::encode_to_vector(WriterOptionsAbi(t));
  auto back = codec::decode<WriterOptionsAbi>(bytes);
  ASSERT_TRUE(back);
  ASSERT_NE(back->as<wo::Tiles3D>(), nullptr);
  EXPECT_EQ(back->as<wo::Tiles3D>()->max_lod, std::optional<std::uint8_t>(3));
  EXPECT_EQ(*back, WriterOptionsAbi(t));
}

// Depth 0 is a plain Sfs. Each pass wraps the previous value as the position line writer of a new
// composite, so depth 2 is composite, composite, Sfs, with one Csv sub-feature writer per
// composite.
WriterOptionsAbi nested(std::size_t depth) {
  WriterOptionsAbi o = wo::Sfs{};
  for (std::size_t i = 0; i < depth; ++i) {
    wo::CompositeProfileWriter c;
    c.position_line_writer = std::move(o);
    c.subfeature_writers.push_back(
        ProfileSubfeatureWriterOption{"Fault", WriterOptionsAbi(wo::Csv{}), CoordinateSpace::RealWorld3d});
    // The old value was moved into the composite above, and this assignment gives the variable a
    // defined value again for the next pass.
    o = std::move(c);
  }
  return o;
}

TEST(WriterOptions, CompositeNestsPrintsDeepCopiesAndRoundTrips) {
  const auto two = nested(2);
  EXPECT_EQ(debug_text(two),
            "CompositeProfileWriter { position_line_writer: CompositeProfileWriter { "
            "position_line_writer: Sfs, position_line_kind_name: None, subfeature_writers: "
            "[ProfileSubfeatureWriterOption { kind: \"Fault\", writer_options: Csv, coordinate_space: "
            "RealWorld3d }] }, position_line_kind_name: None, subfeature_writers: "
            "[ProfileSubfeatureWriterOption { kind: \"Fault\", writer_options: Csv, coordinate_space: "
            "RealWorld3d }] }");

  // A copy is independent of its source.
  auto copy = two;
  // The nested writer is reached by dereferencing a member. A copy that shared it would let the
  // change below reach the source too.
  auto* c = std::get_if<wo::CompositeProfileWriter>(&copy.value);
  ASSERT_NE(c, nullptr);
  *c->position_line_writer = wo::Netcdf{};
  EXPECT_NE(copy, two);
  // The source still holds the inner composite, tag 27, while the copy now holds Netcdf, tag 28.
  EXPECT_EQ(std::get<wo::CompositeProfileWriter>(two.value).position_line_writer->tag(), 27u);

  // Ten levels must decode and the 200 levels used in the next test must not. The two tests
  // enclose the depth limit without fixing its exact value.
  const auto ten = nested(10);
  auto back = codec::decode<WriterOptionsAbi>(codec::encode_to_vector(ten));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ten);
}

TEST(WriterOptions, DecodingRefusesBadTagsAndTooDeepNesting) {
  // The valid tags are 0 to 28, so 29 is the first one that must be refused.
  std::vector<std::uint8_t> bytes = {29, 0, 0, 0};
  auto r = codec::decode<WriterOptionsAbi>(bytes);
  ASSERT_FALSE(r);
  EXPECT_NE(codec::error_message(r.error()).find("variant index 0 <= i < 29"), std::string::npos);

  // Nested sub-feature options of an unknown tag are refused as well.
  auto inner = codec::encode_to_vector(nested(1));
  // The first four bytes are the tag of the outer composite and its nested writer follows at once,
  // so byte 4 is the low byte of the inner tag. It was 1 for Sfs, and 40 names no variant.
  inner[4] = 40; // the nested position line writer's tag
  EXPECT_FALSE(codec::decode<WriterOptionsAbi>(inner));

  // The bytes themselves are well formed. They are refused for their depth alone, which bounds the
  // recursion of the decoder.
  auto deep = codec::decode<WriterOptionsAbi>(codec::encode_to_vector(nested(200)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, codec::DecodeError::Kind::NestedTooDeep);

  // A truncated buffer ends early rather than reading past the end.
  auto full = codec::encode_to_vector(nested(3));
  // Cutting at the end leaves the tags and the nesting intact, so decoding gets through the nested
  // writers before it runs out of bytes.
  full.resize(full.size() - 3);
  auto cut = codec::decode<WriterOptionsAbi>(full);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, codec::DecodeError::Kind::EndedEarly);
}

TEST(WriterSettings, RecordsFromOptionsAndTheirTexts) {
  // An empty slice setting becomes the ratio 0.75, while a given one such as 0.5 is kept. The flag
  // z_axis_is_up chooses between the up axes Z and Y.
  auto g = gltf_writer_from(wo::Gltf{true, true, std::nullopt}, std::nullopt);
  EXPECT_EQ(g.up_axis, UpAxis::Z);
  EXPECT_FLOAT_EQ(g.uvw_slice_config.maximial_free_ram_ratio, 0.75f);
  EXPECT_EQ(gltf_writer_from(wo::Gltf{false, false, UvwSlicesConfig{0.5f}}, "t.png").up_axis, UpAxis::Y);
  EXPECT_FLOAT_EQ(gltf_writer_from(wo::Gltf{false, false, UvwSlicesConfig{0.5f}}, {})
                      .uvw_slice_config.maximial_free_ram_ratio,
                  0.5f);

  EXPECT_EQ(debug_text(CsvWriter{}), "CsvWriter");
  // The texture is passed beside the options, since the option record has no field for it.
  EXPECT_EQ(debug_text(obj_writer_from(wo::Obj{UpAxis::Z, true, CoordinateOrientation::LeftHanded}, "tex")),
            "ObjWriter { up_axis: Z, coordinate_orientation: LeftHanded, texture: Some(\"tex\"), "
            "write_normals: true }");
  EXPECT_EQ(debug_text(gocad_writer_from(wo::Gocad{true, false})),
            "GocadWriter { write_attributes: true, write_geometries_to_separate_files: false, "
            "main_file: MainFile(\"\"), ext: \"\" }");
  EXPECT_EQ(debug_text(KyrWebPopWriter{}), "KyrWebPopWriter { x3dom_options: None }");
}

TEST(WriterSettings, SrsIsRequiredWhereTheWritersNeedIt) {
  // All fields of the options may be empty, but the spatial reference may not. The function
  // returns an error instead of a writer with a gap.
  auto kml = kml_writer_from(wo::Kml{}, std::nullopt);
  ASSERT_FALSE(kml);
  EXPECT_EQ(kml.error().display(), "KML writer requires a SRS but none was supplied.");
  auto tiles = tiles3d_writer_from(wo::Tiles3D{}, std::nullopt, std::nullopt);
  ASSERT_FALSE(tiles);
  EXPECT_EQ(tiles.error().display(), "SRS must be present for 3D Tiles writer.");
  const kyr_geometry::Srs srs{4326, "WGS 84", std::nullopt, "EPSG", "4326"};
  auto t = tiles3d_writer_from(wo::Tiles3D{}, srs, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->uvw_slice_config.maximial_free_ram_ratio, 0.75f);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(debug_text(*t).rfind("Tiles3DWriter { textures: None, original_srs: Srs { id: Some(4326)", 0), 0u);
  EXPECT_NE(debug_text(*t).find("geometry_records: [], uvw_slice_config: UvwSlicesConfig { maximial_free_ram_ratio: 0.75 }"),
            std::string::npos);
  EXPECT_TRUE(kml_writer_from(wo::Kml{}, srs));
  EXPECT_EQ(debug_text(MissingI3SData{}), "MissingI3SData { id: None, wkt: None }");
}

TEST(WriterRecords, TextForms) {
  WrittenTileRecord t;
  t.file_name = "0.glb";
  EXPECT_NE(debug_text(t).find("parent_id: None"), std::string::npos);
  GeometryRecord g;
  EXPECT_NE(debug_text(g).find("tile_records: []"), std::string::npos);
  IfcTracker tr;
  tr.next_start = IfcRef{12};
  const auto text = debug_text(tr);
  EXPECT_EQ(text.rfind("IfcTracker { next_start: IfcRef(12), color: Color { a: 0.0", 0), 0u);
  EXPECT_NE(text.find("attributes: []"), std::string::npos);
  // A gating with a value prints it in brackets, one without prints its bare name, and an optional
  // adds Some around either. The default is AbsoluteScale.
  EXPECT_EQ(debug_text(ProfileGating{ProfileGating::ScaleWithMargin{0.1}}), "ScaleWithMargin(0.1)");
  EXPECT_EQ(debug_text(ProfileGating{}), "AbsoluteScale");
  EXPECT_EQ(debug_text(std::optional<ProfileGating>(ProfileGating{ProfileGating::Cutoff{}})), "Some(Cutoff)");
  EXPECT_EQ(debug_text(TaggedProfileShapefile{"Fault", "f.shp"}),
            "TaggedProfileShapefile { subfeature_kind: \"Fault\", shapefile_name: \"f.shp\" }");
  // The kind name is left empty here on purpose of the later check: the text shows None, and the
  // writer built below must fill it in.
  ProfileLineData profile;
  profile.aliases = {{"m_dip", WriterAttributeAlias{"Dip", WebAccessLevel::Partner}}};
  profile.constrained_data = {
      {7, {WriterConstrainedData{{kyr_geometry::ObjectAttributeValue::integer(3)}, "m_coc",
                                 kyr_geometry::ObjectAttributeValue::string("A")}}}};
  const std::string profile_text = debug_text(profile);
  EXPECT_EQ(profile_text.rfind("ProfileLineData { aliases: {\"m_dip\": WriterAttributeAlias { alias: Some(\"Dip\"), "
                       "web_access_level: Partner }}, constrained_data: {7: [WriterConstrainedData { column_values: [",
                       0),
            0u)
      << profile_text;
  EXPECT_NE(profile_text.find("attribute_name: \"m_coc\""), std::string::npos) << profile_text;
  EXPECT_NE(profile_text.find("position_line_kind_name: None }"), std::string::npos) << profile_text;
  // The name from the options is put into the writer's profile data. Without profile data there is
  // no place for it, and the second writer prints None although the options hold the same name.
  const auto writer = kyr_web_binary_writer_from(writer_options::KyrWebBin{"Trace"}, X3domOptions{}, profile);
  ASSERT_TRUE(writer.profile_data);
  EXPECT_EQ(writer.profile_data->position_line_kind_name, std::optional<std::string>("Trace"));
  EXPECT_EQ(debug_text(kyr_web_binary_writer_from(writer_options::KyrWebBin{"Trace"}, X3domOptions{}, std::nullopt)),
            "KyrWebBinaryWriter { x3dom_options: None, profile_data: None }");
}

} // namespace
} // namespace kyr_writers
