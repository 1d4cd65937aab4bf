// The format table of the feature interface: for every file format, whether this build reads it
// (the reader built, refused by design, or "not available in this build"), whether it has a
// writer, and whether a conversion may write it.

#include <gtest/gtest.h>

#include <string>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_writers/registry.hpp"

namespace {

using kyr3_api::FileFormat;
namespace fa = kyr3_api::feature_api;

// What parse_file_boxed is expected to give when called with default options. NeedsOption stands
// apart from NotAvailable: the call fails, but not with FormatNotAvailable, because the options
// lack something the reader has to know.
enum class Reader { Built, NotAvailable, Refused, NeedsOption };
enum class Writer { Registered, NotAvailable };

// The writer and converts_to columns are independent. X3DOMBIN may be a conversion target although
// no writer is registered for it, and STL has a writer but is refused as a target, so neither
// value can be derived from the other.
struct Row {
  FileFormat format;
  Reader reader;
  Writer writer;
  bool converts_to; // a conversion may write it
};

// Builds the whole expected error text; direction is "reader" or "writer". The tests compare it
// for equality, so a change of wording in the library has to be made here too.
std::string not_available(std::string_view direction, FileFormat f) {
  return fmt::format("No {} of the file format {} is available in this build", direction, kyr_helper::name_of(f));
}

TEST(FormatTable, EveryFormatIsBuiltNotAvailableOrRefusedByDesign) {
  using R = Reader;
  using W = Writer;
  // The loop below checks only the formats listed here, so a format added to FileFormat needs its
  // own row to be covered.
  const Row rows[] = {
      {FileFormat::SFS, R::Built, W::Registered, true},
      {FileFormat::SFSPLUS, R::Built, W::Registered, true},
      {FileFormat::GOCAD, R::Built, W::Registered, true},
      {FileFormat::X3DOMBIN, R::Built, W::NotAvailable, true},
      {FileFormat::ISATIS, R::Built, W::Registered, true},
      {FileFormat::CSV, R::Refused, W::Registered, true},
      {FileFormat::I3S, R::Refused, W::Registered, false},
      {FileFormat::USD, R::Refused, W::Registered, true},
      {FileFormat::IFC, R::Built, W::Registered, false},
      {FileFormat::SEGY, R::Built, W::Registered, false},
      {FileFormat::SEGYPOINT, R::Built, W::NotAvailable, false},
      {FileFormat::SEGYLINE, R::Built, W::NotAvailable, false},
      {FileFormat::OBJ, R::Built, W::Registered, true},
      {FileFormat::STL, R::Built, W::Registered, false},
      {FileFormat::GPKG, R::Built, W::Registered, true},
      {FileFormat::SHP, R::Built, W::Registered, true},
      {FileFormat::KYRWEBPOP, R::Refused, W::Registered, true},
      {FileFormat::KYRWEBBIN, R::Refused, W::Registered, true},
      {FileFormat::SHPCOLLECTION, R::Built, W::Registered, true},
      {FileFormat::GLTF, R::Refused, W::Registered, true},
      {FileFormat::KML, R::Refused, W::Registered, true},
      {FileFormat::SHPPOINTCLOUD, R::Built, W::Registered, true},
      {FileFormat::RESQML, R::NeedsOption, W::Registered, true},
      {FileFormat::GEOTIFF, R::Refused, W::Registered, false},
      {FileFormat::TILES3D, R::Refused, W::Registered, true},
      {FileFormat::NETCDF, R::Built, W::Registered, false},
      {FileFormat::FDSN, R::Built, W::NotAvailable, false},
      {FileFormat::SAXQUAKE, R::Built, W::NotAvailable, false},
      {FileFormat::GPKGPOINTCLOUD, R::Refused, W::Registered, true},
      {FileFormat::GEOH5, R::NeedsOption, W::NotAvailable, false},
      {FileFormat::PICKED_SEGY_HORIZONS, R::Built, W::NotAvailable, false},
      {FileFormat::SURPAC, R::Built, W::NotAvailable, false},
      {FileFormat::COMPOSITE_PROFILE_PARSER, R::NeedsOption, W::NotAvailable, false},
      {FileFormat::VTK, R::Built, W::Registered, true},
  };
  for (const Row& row : rows) {
    const std::string name(kyr_helper::name_of(row.format));
    SCOPED_TRACE(name);
    // The options are left at their defaults on purpose: a format whose reader needs more than
    // that fails here and belongs under NeedsOption.
    auto reader = fa::parse_file_boxed(row.format, kyr3_api::FileParsingOptionsAbi{}, kyr_parsers::ZAxisType::Elevation);
    switch (row.reader) {
    case R::Built: EXPECT_TRUE(reader) << reader.error().display(); break;
    case R::NotAvailable:
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().display(), not_available("reader", row.format));
      break;
    // Two sources must agree for a refused format: the error of the parse call and
    // writer_only_format. Changing the one without the other fails this case.
    case R::Refused:
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().display(), "Parsing of " + name + " files is not supported by this function.");
      EXPECT_TRUE(fa::writer_only_format(row.format));
      break;
    // Only the kind of error is checked, not its text, which leaves each reader free to say what
    // it misses.
    case R::NeedsOption:
      ASSERT_FALSE(reader);
      EXPECT_FALSE(reader.error().holds<kyr_helper::FormatNotAvailable>()) << reader.error().display();
      break;
    }
    auto writer = kyr_writers::writer_registry().find(row.format);
    if (row.writer == W::Registered) {
      EXPECT_TRUE(writer) << writer.error().display();
    } else {
      EXPECT_FALSE(writer);
      // EXPECT_FALSE records a failure and goes on, so this check keeps error() from being read
      // when a writer was found after all.
      if (!writer) {
        EXPECT_EQ(writer.error().display(), not_available("writer", row.format));
      }
    }
    // output_format_refusal gives a reason or nothing, and nothing means the conversion may write
    // the format; hence the negation.
    EXPECT_EQ(!fa::output_format_refusal(row.format).has_value(), row.converts_to);
  }
  // With its object named, RESQML passes the reader's own check and its reader is made.
  kyr3_api::FileParsingOptionsAbi named;
  // No file is passed to the call, so the id needs to match no stored object; it only has to be
  // present.
  named.subfeature_id = "7e1f06a2-4c7b-4f43-9d2e-1f0f3d4a2b11";
  auto resqml = fa::parse_file_boxed(FileFormat::RESQML, named, std::nullopt);
  EXPECT_TRUE(resqml) << resqml.error().display();
}

TEST(FormatTable, TheSegyWritersNeedTheirSrs) {
  // SEG-Y headers name the SRS; GeoTIFF georeferences by it: without one neither is built.
  const auto& registry = kyr_writers::writer_registry();
  // The context argument is left out here, so the writer gets no SRS.
  auto segy = kyr_writers::write_feature_with_boxed_writer(registry, kyr_writers::writer_options::Segy{});
  ASSERT_FALSE(segy);
  EXPECT_EQ(segy.error().display(), "Impossible to determine SRS.");
  kyr_writers::WriterContext context;
  context.srs_text = "EPSG:4326";
  EXPECT_TRUE(kyr_writers::write_feature_with_boxed_writer(registry, kyr_writers::writer_options::Segy{}, context));

  auto tiff = kyr_writers::write_feature_with_boxed_writer(registry, kyr_writers::writer_options::GeoTiff{});
  ASSERT_FALSE(tiff);
  EXPECT_EQ(tiff.error().display(), "SRS must be present for GeoTIFF writer.");
  // The SEG-Y case above is satisfied by srs_text, while this one fills the structured srs. The
  // empty Srs is assigned first because srs must hold a value before its fields can be set through
  // the arrow.
  context.srs = kyr_geometry::Srs{};
  context.srs->code_type = "EPSG";
  context.srs->code = "4326";
  EXPECT_TRUE(kyr_writers::write_feature_with_boxed_writer(registry, kyr_writers::writer_options::GeoTiff{}, context));
}

} // namespace

namespace {

TEST(ReaderDispatch, ObjOptionsOfTheCallerReachTheObjReader) {
  // Both objects use the same three vertices, but B lists them in reverse. The first point of a
  // part therefore tells which object was read: (1, 2, 3) for A, (7, 8, 9) for B.
  const std::string text = "v 1 2 3\nv 4 5 6\nv 7 8 9\no A\nf 1 2 3\no B\nf 3 2 1\n";
  kyr_parsers::ParserFileCache files;
  // The file is handed over in memory under the name that the parse calls below ask for, so
  // nothing is read from disk.
  files["m.obj"] = std::vector<std::uint8_t>(text.begin(), text.end());
  struct Case {
    std::optional<std::string> model;
    std::optional<kyr3_api::UpAxis> up;
    std::optional<kyr3_api::CoordinateOrientation> orientation;
    std::optional<kyr_geometry::Point> shift;
    std::size_t parts;
    kyr_geometry::Point first;
  };
  using O = kyr3_api::CoordinateOrientation;
  // The last row shows the order of the steps. Y up turns (1, 2, 3) into (1, -3, 2), left-handed
  // negates the second coordinate to give (1, 3, 2), and the shift is added last: (101, 203, 302).
  // Shifting before the axes are turned would give another point.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2, {1, 2, 3}},
      {"B", std::nullopt, std::nullopt, std::nullopt, 1, {7, 8, 9}},
      {std::nullopt, kyr3_api::UpAxis::Y, std::nullopt, std::nullopt, 2, {1, -3, 2}},
      {std::nullopt, kyr3_api::UpAxis::Z, O::LeftHanded, std::nullopt, 2, {1, -2, 3}},
      {"A", kyr3_api::UpAxis::Y, O::LeftHanded, kyr_geometry::Point{100, 200, 300}, 1, {101, 203, 302}},
  };
  for (const auto& c : cases) {
    kyr3_api::FileParsingOptionsAbi options;
    options.model_name = c.model;
    options.up_axis = c.up;
    options.coordinate_orientation = c.orientation;
    options.shift = c.shift;
    auto reader = fa::parse_file_boxed(FileFormat::OBJ, options, std::nullopt);
    ASSERT_TRUE(reader) << reader.error().display();
    // The first star opens the result, the second the boxed reader inside it.
    auto g = kyr_parsers::parse_file_in_memory(**reader, files, "m.obj");
    ASSERT_TRUE(g) << g.error().display();
    // A file narrowed to one model still comes back as a SubdividedGeometry, with a single part.
    const auto* whole = g->get_if<kyr_geometry::SubdividedGeometry>();
    ASSERT_NE(whole, nullptr);
    // These are ASSERTs because front() on an empty list is undefined; the test has to stop before
    // reaching it.
    ASSERT_EQ(whole->parts.size(), c.parts) << c.model.value_or("all");
    const auto* tin = whole->parts.front().get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    ASSERT_FALSE(tin->points.empty());
    EXPECT_EQ(tin->points.front(), c.first) << c.model.value_or("all");
  }
  // A model the file lacks is named in the reader's error.
  kyr3_api::FileParsingOptionsAbi missing;
  missing.model_name = "C";
  auto reader = fa::parse_file_boxed(FileFormat::OBJ, missing, std::nullopt);
  // Making the reader succeeds even for an unknown model, since the file's contents are not known
  // yet. The error appears only when the file is parsed.
  ASSERT_TRUE(reader);
  auto g = kyr_parsers::parse_file_in_memory(**reader, files, "m.obj");
  ASSERT_FALSE(g);
  // The text is searched for, not compared whole, so the message may carry more around it.
  EXPECT_NE(g.error().display().find("Desired model is \"C\", but it was not found in the file."), std::string::npos)
      << g.error().display();
}

} // namespace
