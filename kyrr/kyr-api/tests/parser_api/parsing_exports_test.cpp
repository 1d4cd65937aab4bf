// The header and line parsing exports: their format tables, SFS and SFSPLUS headers, the first
// line of a file, and the SEG-Y settings refusals before any file is opened.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/parser_api/ffi.hpp"
#include "kyr3_api/parser_api/operations.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"

namespace kyr3_api::parser_api {
namespace {

using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;

// The lambda runs at once, so the macro is an expression that yields take's result. It adds the
// address of out_ as the last argument, and the export's return value is the byte count. The
// trailing underscores matter: callers pass buffers called n, and a local n here would hide them
// inside its own initializer.
#define PARSE_CALL(fn, ...)                                                                        \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ffi_##fn(__VA_ARGS__, &out_);                                           \
    return take(n_, out_);                                                                         \
  }()
// Expands to two arguments, pointer and length, so it fits only inside an argument list. The
// operand is evaluated twice and the pointer is borrowed, hence the named Bytes locals in the
// callers.
#define ARG(bytes) (bytes).data(), (bytes).size()

// Encodes the position as a 32-bit number and decodes those bytes as a FileFormat, so the tests
// can walk the formats without listing them. The decoded result is dereferenced unchecked, so
// positions must stay below kFileFormatCount.
FileFormat format_at(std::uint32_t position) {
  Bytes b = enc(position);
  kyr_helper::codec::Reader r(b.data(), b.size());
  return *kyr_helper::codec::decode<FileFormat>(r);
}

// Each argument travels as its own encoded buffer, in the order format, expected type, directory,
// file name. The buffers are locals so that they outlive the call that borrows them.
Outcome feature_header(FileFormat format, FeatureTypeAbi type, const std::string& dir, const std::string& name) {
  const Bytes f = enc(format), t = enc(type), d = enc(dir), n = enc(name);
  return PARSE_CALL(parse_feature_header2, ARG(f), ARG(t), ARG(d), ARG(n));
}

// The expected type is fixed to Unknown, so no kind filter interferes. An option left out is still
// sent, as an encoded empty optional rather than a null buffer. The first option is the field that
// names the features.
Outcome gdal_header(FileFormat format, const std::string& dir, const std::string& name,
                    std::optional<std::string> a = {}, std::optional<std::string> b = {},
                    std::optional<std::string> c = {}) {
  const Bytes f = enc(format), t = enc(FeatureTypeAbi::Unknown), d = enc(dir), n = enc(name), o1 = enc(a),
              o2 = enc(b), o3 = enc(c);
  return PARSE_CALL(parse_gdal_header_with_options2, ARG(f), ARG(t), ARG(d), ARG(n), ARG(o1), ARG(o2), ARG(o3));
}

// Unlike the header exports, this one takes the whole request as a single buffer. FileParamsAbi
// wants the name before the directory, the reverse of this function's parameters.
Outcome first_line(FileFormat format, const std::string& dir, const std::string& name) {
  ParseRequestAbi request;
  request.object.source = FileParamsAbi{name, dir, format};
  const Bytes r = enc(request);
  return PARSE_CALL(parse_feature2, ARG(r));
}

// Binary mode keeps the newlines exactly as given. The stream is a temporary that closes at the
// end of its statement, so the file is complete before an export opens it.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// All 64 bits set mark an offset that does not exist, since the header's offsets have no presence
// flag of their own. SFS and SFSPLUS headers carry it in both offsets.
constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

// Every file format against the header exports' table: the refusals are exact, the formats with
// a reader reach it (a missing file is the reader's error), and formats whose reader has not
// landed in this build say so.
TEST(HeaderExports, FormatTable) {
  kyr_testing::TempDir dir("kyr-header-table");
  const std::string missing = "missing.file";
  // While this is empty, each format routed to a reader must get past both refusal messages below.
  // A name listed here is expected to give the "No reader" text instead.
  const std::vector<std::string> unbuilt = {}; // formats without a reader in this build
  for (std::uint32_t i = 0; i < kFileFormatCount; ++i) {
    const FileFormat f = format_at(i);
    const std::string name(kyr_helper::name_of(f));
    const Outcome o = feature_header(f, FeatureTypeAbi::Unknown, dir.path().string(), missing);
    // Success is allowed, because some headers need no file. When a call does fail, the kind must
    // be Internal whichever route refused it; the switch then tells the routes apart by message.
    if (!o.ok()) {
      EXPECT_EQ(o.kind(), ErrorKind::Internal) << name;
    }
    switch (header_route(f)) {
    // A reader that names its header from the path alone (Surpac) needs no file.
    case HeaderRoute::Segy: EXPECT_EQ(o.message(), kSegyElsewhere) << name; break;
    case HeaderRoute::Unsupported: EXPECT_EQ(o.message(), kNoHeaderParser) << name; break;
    case HeaderRoute::Reader:
    case HeaderRoute::GdalReader:
      if (std::find(unbuilt.begin(), unbuilt.end(), name) != unbuilt.end()) {
        EXPECT_EQ(o.message(), "No reader of the file format " + name + " is available in this build");
      } else {
        // The text for a missing file differs from reader to reader, so the test only rules out
        // the two refusals that would mean no reader was reached.
        EXPECT_NE(o.message(), kNoHeaderParser) << name;
        EXPECT_EQ(o.message().find("is available in this build"), std::string::npos) << name << ": " << o.message();
      }
      break;
    }
    // Only the four GDAL-based formats take options.
    const Outcome g = gdal_header(f, dir.path().string(), missing);
    // Comparing two booleans checks both directions: a GdalReader format must not get the
    // kGdalOnly refusal, and a format on another route must get it.
    EXPECT_EQ(g.message() == kGdalOnly, header_route(f) != HeaderRoute::GdalReader) << name;
  }
  // The unsupported formats the table names.
  for (const char* name : {"CSV", "GLTF", "KML", "GEOTIFF", "I3S", "USD", "TILES3D", "KYRWEBPOP", "KYRWEBBIN",
                           "GPKGPOINTCLOUD", "COMPOSITE_PROFILE_PARSER"}) {
    // Stays false both when the name matches no format and when the format is routed elsewhere, so
    // renaming a format fails here too.
    bool found = false;
    for (std::uint32_t i = 0; i < kFileFormatCount; ++i)
      if (kyr_helper::name_of(format_at(i)) == name) found = header_route(format_at(i)) == HeaderRoute::Unsupported;
    EXPECT_TRUE(found) << name;
  }
}

TEST(HeaderExports, ParsedHeaderBytes) {
  Bytes expected;
  // Appends the low n bytes of v, lowest first: raw(25832, 4) gives E8 64 00 00. n may be at most
  // 8, as a shift by 64 bits is undefined.
  auto raw = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Strings are an eight-byte length followed by the characters, with no terminator, so "ab" takes
  // ten bytes.
  auto text = [&](const std::string& t) {
    raw(t.size(), 8);
    expected.insert(expected.end(), t.begin(), t.end());
  };
  ParsedHeaderAbi h;
  h.name = "ab";
  h.color = kyr_geometry::color::Color{1.0f, 0.0f, 0.5f, -2.0f};
  h.feature_type = FeatureTypeAbi::MultiLine;
  h.z_axis_domain = ZAxisDomainAbi::Temporal;
  h.attributes = {{"n", kyr_geometry::ObjectAttributeValue::integer(-2), AttributeDataTypeAbi::Int}};
  h.properties = {{"p", PropertyDataTypeAbi::Float64, 8, FeaturePropertyKindAbi::Primitive, std::nullopt}};
  h.textures = {{"diffuse", "t.png"}};
  h.start_offset = 3;
  h.end_offset = kNoOffset;
  h.srs = ParsedSrsAbi{std::nullopt, 25832};
  h.subfeature_id = "s";

  text("ab");
  raw(1, 1);
  // The bit patterns of 1.0, 0.0, 0.5 and -2.0 as 32-bit floats. The negative channel shows that
  // colours are written as they are, without clamping to 0..1.
  for (std::uint32_t bits : {0x3F800000u, 0u, 0x3F000000u, 0xC0000000u}) raw(bits, 4);
  raw(2, 4); // MultiLine
  raw(1, 4); // Temporal
  // One attribute: the list count, the name, the value's tag, its eight-byte payload, then the
  // data type. The cast turns -2 into FE followed by seven FF bytes. The tag and the data type are
  // separate numbers, 1 and 0 here, and must not be swapped.
  raw(1, 8), text("n"), raw(1, 4), raw(static_cast<std::uint64_t>(-2), 8), raw(0, 4);
  // One property: count, name, Float64 as 1, the 8 in eight bytes, Primitive as 1, and a zero byte
  // for the absent last option.
  raw(1, 8), text("p"), raw(1, 4), raw(8, 8), raw(1, 4), raw(0, 1);
  raw(1, 8), text("diffuse"), text("t.png");
  raw(3, 8);
  raw(kNoOffset, 8);
  // Options nest, each with its own flag byte: the SRS is present, its first member is absent, and
  // its EPSG code is present and takes four bytes.
  raw(1, 1), raw(0, 1), raw(1, 1), raw(25832, 4);
  raw(1, 1), text("s");

  Bytes out;
  kyr_helper::codec::Writer w(out);
  encode_parsed_header(w, h);
  EXPECT_EQ(out, expected);
  // The exports' results carry the same bytes, and they read back to the record.
  EXPECT_EQ(enc(h), expected);
  EXPECT_EQ(kyr_helper::codec::decode<ParsedHeaderAbi>(std::span<const std::uint8_t>(out)), h);

  // No colour, no SRS, no subfeature: a single zero byte for each option.
  ParsedHeaderAbi bare;
  Bytes plain;
  kyr_helper::codec::Writer pw(plain);
  encode_parsed_header(pw, bare);
  // The sum is 59 bytes, in order: name length, colour flag, feature type, axis domain, three list
  // counts, two offsets, SRS flag, subfeature flag. Empty lists and offsets still take eight bytes
  // each. The assertion also guards the indexing below.
  ASSERT_EQ(plain.size(), 8u + 1 + 4 + 4 + 8 + 8 + 8 + 8 + 8 + 1 + 1);
  // Byte 8 directly follows the eight-byte length of the empty name, so it is the colour flag.
  EXPECT_EQ(plain[8], 0);
  EXPECT_EQ(plain[plain.size() - 2], 0);
  EXPECT_EQ(plain.back(), 0);
}

TEST(HeaderExports, SfsAndSfsPlusHeaders) {
  kyr_testing::TempDir dir("kyr-header-sfs");
  write(dir / "model.SFSP", "multilinestring z ((0 0 0, 1 1 1))");
  // Column names, then column types, then the values row by row. Three columns for two vertices
  // give the rows (1, a, 2) and (2, b, 3).
  write(dir / "model_property.SFSP", "depth;label;n\nfloat;string;int\n(1;a;2;2;b;3)");
  write(dir / "points.SFS", "multipoint z ((1 2 3))");
  // This property file exists so that the empty property list checked for points.SFS comes from
  // the format, not from a missing companion file.
  write(dir / "points_property.SFS", "depth\nfloat\n(1)");

  auto plus = feature_header(FileFormat::SFSPLUS, FeatureTypeAbi::Unknown, dir.path().string(), "model.SFSP");
  ParsedHeaderAbi expected;
  expected.name = "model";
  expected.feature_type = FeatureTypeAbi::MultiLine;
  // The file's float becomes Float64 and its int an eight-byte Int, while string gets 0. The
  // columns keep the file's order, and the comparison depends on it.
  expected.properties = {
      {"depth", PropertyDataTypeAbi::Float64, 8, FeaturePropertyKindAbi::Vertex, std::nullopt},
      {"label", PropertyDataTypeAbi::String, 0, FeaturePropertyKindAbi::Vertex, std::nullopt},
      {"n", PropertyDataTypeAbi::Int, 8, FeaturePropertyKindAbi::Vertex, std::nullopt},
  };
  expected.start_offset = kNoOffset;
  expected.end_offset = kNoOffset;
  EXPECT_EQ(plus.value<std::vector<ParsedHeaderAbi>>(), std::vector<ParsedHeaderAbi>{expected});

  // A plain SFS header lists no property columns.
  auto sfs = feature_header(FileFormat::SFS, FeatureTypeAbi::PointSet, dir.path().string(), "points.SFS");
  const auto headers = sfs.value<std::vector<ParsedHeaderAbi>>();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].name, "points");
  EXPECT_EQ(headers[0].feature_type, FeatureTypeAbi::PointSet);
  EXPECT_TRUE(headers[0].properties.empty());

  // The expected kind filters: a line file is no TIN; SubdividedGeometry and Unknown expect nothing.
  EXPECT_TRUE(feature_header(FileFormat::SFSPLUS, FeatureTypeAbi::Tin, dir.path().string(), "model.SFSP")
                  .value<std::vector<ParsedHeaderAbi>>()
                  .empty());
  EXPECT_EQ(feature_header(FileFormat::SFSPLUS, FeatureTypeAbi::SubdividedGeometry, dir.path().string(), "model.SFSP")
                .value<std::vector<ParsedHeaderAbi>>()
                .size(),
            1u);
  // Profile also lets the line file through, so the filter is not plain equality between the
  // expected type and MultiLine.
  EXPECT_EQ(feature_header(FileFormat::SFSPLUS, FeatureTypeAbi::Profile, dir.path().string(), "model.SFSP")
                .value<std::vector<ParsedHeaderAbi>>()
                .size(),
            1u);

  // The reader's own error passes unchanged.
  write(dir / "bad.SFS", "point (1 2)");
  EXPECT_EQ(feature_header(FileFormat::SFS, FeatureTypeAbi::Unknown, dir.path().string(), "bad.SFS").message(),
            "Invalid SFS geometry. (bad.SFS)");
}

TEST(HeaderExports, ConversionOfReaderHeaders) {
  kyr_parsers::GeometryFileHeader h;
  h.name = "g";
  h.feature_type = kyr_parsers::FeatureGeometryType::Voxet;
  h.temporal_z_axis = true;
  h.start = 10;
  h.end = 20;
  h.color = kyr_geometry::color::Color{1, 0.5f, 0.25f, 0};
  h.srs = kyr_parsers::LayerSrs{"+proj=longlat", 4326};
  h.subfeature_id = "/group/a";
  h.textures = {{"diffuse", "t.png"}};
  h.properties = {{"cells", 1, kyr_parsers::ParserPropertyType::Float32},
                  {"flags", 0, kyr_parsers::ParserPropertyType::VecBool}};
  h.attributes.emplace_back(kyr_geometry::ObjectAttributeKey{kyr_geometry::attribute_key::Custom{"when"}},
                            kyr_geometry::ObjectAttributeValue{std::int64_t{5}});
  auto r = parsed_header_to_abi(h);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->feature_type, FeatureTypeAbi::Voxet);
  EXPECT_EQ(r->z_axis_domain, ZAxisDomainAbi::Temporal);
  // A reader that leaves the kind open (the mesh and event readers), and one that says nothing.
  kyr_parsers::GeometryFileHeader open;
  open.feature_type = kyr_parsers::FeatureGeometryType::Tin;
  // The flag has three states: true gives Temporal, false gives Spatial, and an unset flag gives
  // Unknown instead of defaulting to Spatial.
  open.temporal_z_axis = std::nullopt;
  EXPECT_EQ(parsed_header_to_abi(open)->z_axis_domain, ZAxisDomainAbi::Unknown);
  open.temporal_z_axis = false;
  EXPECT_EQ(parsed_header_to_abi(open)->z_axis_domain, ZAxisDomainAbi::Spatial);
  EXPECT_EQ(r->start_offset, 10u);
  EXPECT_EQ(r->end_offset, 20u);
  ASSERT_TRUE(r->srs);
  EXPECT_EQ(r->srs->epsg, 4326);
  // The reader's count of 1 with Float32 becomes 4. The property of this Voxet header is
  // Primitive, whereas the columns of the SFSPLUS line file are Vertex.
  EXPECT_EQ(r->properties[0], (NewFeaturePropertyAbi{"cells", PropertyDataTypeAbi::Float32, 4,
                                                      FeaturePropertyKindAbi::Primitive, std::nullopt}));
  EXPECT_EQ(r->properties[1].dimension, 0u);
  ASSERT_EQ(r->attributes.size(), 1u);
  EXPECT_EQ(r->attributes[0].name, "when");
  // No kinds are listed at this point, so the type comes from the stored 64-bit integer.
  EXPECT_EQ(r->attributes[0].data_type, AttributeDataTypeAbi::Int);

  // The listed kind of an attribute wins over its value's; an unset kind fails the header.
  h.attribute_kinds = {kyr_geometry::ObjectAttributeValue::Tag::TimeStamp};
  EXPECT_EQ(parsed_header_to_abi(h)->attributes[0].data_type, AttributeDataTypeAbi::TimeStamp);
  h.attribute_kinds = {kyr_geometry::ObjectAttributeValue::Tag::NotSet};
  EXPECT_EQ(parsed_header_to_abi(h).error().display(), "Unknown parser attribute kind.");
  // A header without a kind is a reader fault.
  h.attribute_kinds.clear();
  h.feature_type = kyr_parsers::FeatureGeometryType::Undefined;
  EXPECT_THROW((void)parsed_header_to_abi(h), kyr_helper::Panic);
}

TEST(HeaderExports, SegyHeaderRefusalsComeBeforeTheFile) {
  kyr_testing::TempDir dir("kyr-header-segy");
  // absent.sgy is never written. Were the file opened before the settings are checked, both
  // refusals below would turn into the reader's error.
  const Bytes d = enc(dir.path().string()), n = enc(std::string("absent.sgy"));
  // A refused setting is reported, not the missing file.
  SegySettingsAbi bad;
  bad.inline_no_bidx = 300;
  const Bytes s = enc(bad);
  auto refused = PARSE_CALL(parse_segy_header_with_options, ARG(s), ARG(d), ARG(n));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.message().starts_with("Error in settings: ")) << refused.message();
  SegySettingsAbi coord;
  // This setting fails in a different step from the one above, so its message has another prefix.
  coord.override_coordinate_format = kyr_helper::SegySampleFormat::Int16;
  const Bytes c = enc(coord);
  auto coord_refused = PARSE_CALL(parse_segy_header_with_options, ARG(c), ARG(d), ARG(n));
  EXPECT_TRUE(coord_refused.message().starts_with("Bit conversion failed: ")) << coord_refused.message();

  // With acceptable settings the missing file is the reader's error, in both forms alike.
  const Bytes none = enc(SegySettingsAbi{});
  auto with = PARSE_CALL(parse_segy_header_with_options, ARG(none), ARG(d), ARG(n));
  auto without = PARSE_CALL(parse_segy_header_with_default_settings, ARG(d), ARG(n));
  EXPECT_TRUE(with.message().starts_with("Failed to parse geometry header: ")) << with.message();
  EXPECT_EQ(with.message(), without.message());
}

// A small 3D SEG-Y file (two inlines of three crosslines, IEEE floats) written by segyio.
bool write_segy(const std::filesystem::path& path) {
  const std::filesystem::path script = path.parent_path() / "make_segy.py";
  // The temporary stream closes at the end of this statement, so the script is on disk before it
  // runs. Traces count up across crosslines, then inlines: trace 4 is inline 2, crossline 11, with
  // cdpx 200, cdpy 1100 and samples 4 to 8.
  std::ofstream(script) << R"PY(
import sys, numpy as np, segyio
spec = segyio.spec()
spec.ilines = [1, 2]
spec.xlines = [10, 11, 12]
spec.samples = list(range(5))
spec.format = 5
spec.sorting = 2
with segyio.create(sys.argv[1], spec) as f:
    tr = 0
    for il in spec.ilines:
        for xl in spec.xlines:
            f.header[tr] = {segyio.su.iline: il, segyio.su.xline: xl, segyio.su.cdpx: il * 100,
                            segyio.su.cdpy: xl * 100}
            f.trace[tr] = np.arange(5, dtype=np.float32) + tr
            tr += 1
)PY";
  const std::string command = "/usr/bin/python3 " + script.string() + " " + path.string();
  return std::system(command.c_str()) == 0;
}

TEST(HeaderExports, SegyHeaderWithAbsentSettingsEqualsDefaults) {
  kyr_testing::TempDir dir("kyr-header-segy-file");
  ASSERT_TRUE(write_segy(dir / "cube.sgy"));
  const Bytes d = enc(dir.path().string()), n = enc(std::string("cube.sgy")), none = enc(SegySettingsAbi{});
  auto defaults = PARSE_CALL(parse_segy_header_with_default_settings, ARG(d), ARG(n));
  auto absent = PARSE_CALL(parse_segy_header_with_options, ARG(none), ARG(d), ARG(n));
  // Without this check, two identical failures could pass the byte comparison below.
  ASSERT_TRUE(defaults.ok()) << defaults.message();
  EXPECT_EQ(defaults.bytes, absent.bytes);
  const auto summary = defaults.value<SegyHeaderSummary>();
  EXPECT_EQ(summary, absent.value<SegyHeaderSummary>());
}

// Two point features with a name field in a shapefile, written with OGR.
void write_points_shapefile(const std::filesystem::path& path) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
  ASSERT_NE(driver, nullptr);
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "pts", nullptr, wkbPoint25D, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("label", OFTString);
  OGR_L_CreateField(layer, field, TRUE);
  // OGR copies the definition into the layer, so the caller still owns this one and must destroy
  // it.
  OGR_Fld_Destroy(field);
  int n = 0;
  for (const char* label : {"first", "second"}) {
    // The feature takes its fields from the layer's definition, so it has to be created after the
    // field is added. That makes label field 0.
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(f, 0, label);
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint25D);
    // Gives the points (0, 0, 3) and (1, 2, 3).
    OGR_G_SetPoint(g, 0, n, 2 * n, 3);
    // The Directly variant hands the geometry over to the feature, so destroying the feature frees
    // both. Destroying g as well would free it twice.
    OGR_F_SetGeometryDirectly(f, g);
    EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
    ++n;
  }
  // Closing flushes the dataset to disk. The exports open the file by path, so they must not run
  // before this.
  GDALClose(ds);
}

TEST(HeaderExports, ShapefileHeadersWithAndWithoutOptions) {
  kyr_testing::TempDir dir("kyr-header-shp");
  write_points_shapefile(dir / "pts.shp");
  auto plain = feature_header(FileFormat::SHP, FeatureTypeAbi::Unknown, dir.path().string(), "pts.shp");
  ASSERT_TRUE(plain.ok()) << plain.message();
  const auto headers = plain.value<std::vector<ParsedHeaderAbi>>();
  EXPECT_FALSE(headers.empty());
  // All three options absent: the same headers as the plain header export.
  const Bytes f = enc(FileFormat::SHP), t = enc(FeatureTypeAbi::Unknown), d = enc(dir.path().string()),
              n = enc(std::string("pts.shp")), none = enc(std::optional<std::string>{});
  auto gdal = PARSE_CALL(parse_gdal_header_with_options2, ARG(f), ARG(t), ARG(d), ARG(n), ARG(none), ARG(none),
                         ARG(none));
  EXPECT_EQ(gdal.value<std::vector<ParsedHeaderAbi>>(), headers);
  // The naming option names the features by the field.
  auto named = gdal_header(FileFormat::SHP, dir.path().string(), "pts.shp", std::string("label"));
  ASSERT_TRUE(named.ok()) << named.message();
  const auto by_label = named.value<std::vector<ParsedHeaderAbi>>();
  ASSERT_FALSE(by_label.empty());
  // The name is the label of the feature written first, so this also checks that headers keep the
  // file's feature order.
  EXPECT_EQ(by_label.front().name, "first");
}

TEST(LineExport, FormatTableAndDatabaseSource) {
  kyr_testing::TempDir dir("kyr-line-table");
  for (std::uint32_t i = 0; i < kFileFormatCount; ++i) {
    const FileFormat f = format_at(i);
    const std::string name(kyr_helper::name_of(f));
    const Outcome o = first_line(f, dir.path().string(), "missing.file");
    // No format can succeed, as the file does not exist. The next check separates formats refused
    // outright from those whose reader was tried.
    ASSERT_FALSE(o.ok()) << name;
    EXPECT_EQ(o.message() == kNoLineParser, !reads_lines(f)) << name;
  }
  ParseRequestAbi by_id;
  // Assigning an id selects the other kind of source, which the export refuses because it has no
  // file to read.
  by_id.object.source = GeometryDbIdAbi{7};
  const Bytes r = enc(by_id);
  EXPECT_EQ(PARSE_CALL(parse_feature2, ARG(r)).message(),
            "Parsing a file requires file parameters to be passed. Found DB id.");
}

TEST(LineExport, FirstGeometryOfAnSfsFile) {
  kyr_testing::TempDir dir("kyr-line-sfs");
  write(dir / "two.SFS", "multilinestring z ((0 0 0, 1 0 0), (2 0 5, 3 0 6))\nmultipoint z ((9 9 9))");
  write(dir / "points_first.SFS", "multipoint z ((1 0 0), (2 0 0))\nmultilinestring z ((0 0 0, 1 0 0))");

  auto two = first_line(FileFormat::SFS, dir.path().string(), "two.SFS").value<ParsedLineAbi>();
  // Both parts of the first geometry are joined, in order, into one list of four points. The point
  // (9, 9, 9) of the second geometry does not appear.
  EXPECT_EQ(two.points, (std::vector<kyr_geometry::Point>{{0, 0, 0}, {1, 0, 0}, {2, 0, 5}, {3, 0, 6}}));
  // The first geometry decides alone: a point set in front is an error, even though a usable line
  // follows it.
  EXPECT_EQ(first_line(FileFormat::SFS, dir.path().string(), "points_first.SFS").message(),
            "Unsupported geometry selected as line");
}

TEST(LineExport, FirstGeometryRules) {
  using kyr_geometry::BufferedGeometry;
  EXPECT_EQ(first_line_of({}).error().display(), "Empty geometry selected for line");
  // A collection without parts counts as empty, with the same error as no geometry at all.
  EXPECT_EQ(first_line_of({BufferedGeometry::collection({})}).error().display(), "Empty geometry selected for line");
  kyr_geometry::LineMesh line;
  line.points = {{1, 2, 3}, {4, 5, 6}};
  kyr_geometry::SubdividedGeometry parts;
  // The point set comes first on purpose. The line in second place does not rescue the collection,
  // so its parts are not searched for a line.
  parts.parts = {BufferedGeometry::point_set({}), BufferedGeometry::multi_line(line)};
  EXPECT_EQ(first_line_of({BufferedGeometry::collection(parts)}).error().display(),
            "Unsupported geometry selected as line");
  // Later geometries are not looked at.
  auto first = first_line_of({BufferedGeometry::multi_line(line), BufferedGeometry::point_set({})});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->points, line.points);
}

} // namespace
} // namespace kyr3_api::parser_api
