// The reader registry: a format added by its folder's record is found by format and by
// extension, a format without a folder is "not available", and the SFS readers are reached
// through it with their options.

#include <gtest/gtest.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/sfs/reader.hpp"

namespace kyr_parsers {
namespace {

using kyr_geometry::BufferedGeometry;

/// A reader that makes one empty point set named after the file.
class DummyParser final : public FileParser {
protected:
  Status parse(FileSource, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override {
    kyr_geometry::PointSet ps;
    ps.common.name = std::string(file_name);
    return sink.push_geometry(BufferedGeometry::point_set(std::move(ps)));
  }
};

ReaderFormat dummy_format(FileFormat format, std::vector<std::string_view> extensions) {
  return ReaderFormat{format, "dummy", std::move(extensions),
                      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
                        return std::make_unique<DummyParser>();
                      }};
}

TEST(ReaderRegistryTest, AFolderRecordIsFoundByFormatAndExtension) {
  ReaderRegistry registry = make_reader_registry();
  registry.add(dummy_format(FileFormat::SHP, {"shp"}));
  registry.add(dummy_format(FileFormat::SHPPOINTCLOUD, {"SHP", "dbf"}));

  auto found = registry.find(FileFormat::SHPPOINTCLOUD);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ((*found)->name, "dummy");
  auto parser = (*found)->make(ReaderOptions{});
  ASSERT_TRUE(parser);
  auto read = parse_file_in_memory(**parser, ParserFileCache{}, "points.shp");
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->common().name, "points.shp");

  // An extension several formats share names all of them, in the order they were added.
  const auto shp = registry.find_by_extension(kyr_helper::extension_of("dir.v2/points.Shp"));
  ASSERT_EQ(shp.size(), 2u);
  EXPECT_EQ(shp[0]->format, FileFormat::SHP);
  EXPECT_EQ(shp[1]->format, FileFormat::SHPPOINTCLOUD);
  ASSERT_EQ(registry.find_by_extension(".DBF").size(), 1u);
  EXPECT_TRUE(registry.find_by_extension(kyr_helper::extension_of("dir.v2/points")).empty());

  auto missing = registry.find(FileFormat::GPKGPOINTCLOUD);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<kyr_helper::FormatNotAvailable>());
  EXPECT_EQ(missing.error().display(), "No reader of the file format GPKGPOINTCLOUD is available in this build");

  EXPECT_THROW(registry.add(dummy_format(FileFormat::SHP, {"other"})), kyr_helper::Panic);
}

TEST(ReaderRegistryTest, SfsReadersAreRegistered) {
  const std::string main = "multipoint z ((1 2 3), (4 5 6))";
  const std::string props = "depth;n\nfloat;int\n(1.5;7;2.5;8)\n";
  ReaderOptions options;
  options.crossparse_requests = {{"n", std::nullopt, ParserPropertyType::Float64}};
  struct Case {
    FileFormat format;
    std::string_view file;
    std::string_view property_file;
    bool plus;
  };
  for (const auto& c : {Case{FileFormat::SFS, "m.SFS", "m_property.SFS", false},
                        Case{FileFormat::SFSPLUS, "m.SFSP", "m_property.SFSP", true}}) {
    SCOPED_TRACE(kyr_helper::name_of(c.format));
    auto found = reader_registry().find(c.format);
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ((*found)->name, kyr_helper::name_of(c.format));
    const auto by_ext = reader_registry().find_by_extension(kyr_helper::extension_of(c.file));
    ASSERT_EQ(by_ext.size(), 1u);
    EXPECT_EQ(by_ext[0], *found);

    ParserFileCache cache;
    cache[std::string(c.file)] = std::vector<std::uint8_t>(main.begin(), main.end());
    cache[std::string(c.property_file)] = std::vector<std::uint8_t>(props.begin(), props.end());
    auto made = make_file_parser(c.format, options);
    ASSERT_TRUE(made) << made.error().full();
    auto via_registry = parse_file_in_memory(**made, cache, c.file);
    auto direct = parse_file_in_memory(sfs::SfsFileParser(c.plus, options.crossparse_requests), cache, c.file);
    ASSERT_TRUE(via_registry) << via_registry.error().full();
    ASSERT_TRUE(direct) << direct.error().full();
    EXPECT_EQ(*via_registry, *direct);
    // The options reach the reader: "n" is read as Float64, as requested.
    ASSERT_EQ(via_registry->common().properties.size(), 2u);
    EXPECT_EQ(via_registry->common().properties[1].type(), kyr_geometry::PropertyValueType::Float64);
  }
  // USD is written, never read.
  auto usd = make_file_parser(FileFormat::USD, {});
  ASSERT_FALSE(usd);
  EXPECT_EQ(usd.error().display(), "No reader of the file format USD is available in this build");
}

// The GOCAD and SEG-Y folders are registered, and the options reach their readers.
TEST(ReaderRegistryTest, GocadAndSegyReadersAreRegistered) {
  for (FileFormat f : {FileFormat::GOCAD, FileFormat::SEGY, FileFormat::SEGYLINE, FileFormat::SEGYPOINT,
                       FileFormat::PICKED_SEGY_HORIZONS}) {
    SCOPED_TRACE(kyr_helper::name_of(f));
    auto made = make_file_parser(f, {});
    ASSERT_TRUE(made) << made.error().full();
  }
  const auto ts = reader_registry().find_by_extension("ts");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0]->format, FileFormat::GOCAD);

  // A byte range given in the options selects the second object of a file holding two.
  const std::string two = "GOCAD VSet 1\nHEADER {\nname:first\n}\nVRTX 1 1 2 3\nEND\n"
                          "GOCAD VSet 1\nHEADER {\nname:second\n}\nVRTX 1 4 5 6\nEND\n";
  ParserFileCache cache;
  cache["two.vs"] = std::vector<std::uint8_t>(two.begin(), two.end());
  ReaderOptions options;
  options.read_offset_start = two.find("GOCAD", 1);
  options.read_offset_end = two.size() - 1;
  auto made = make_file_parser(FileFormat::GOCAD, options);
  ASSERT_TRUE(made);
  auto read = parse_file_in_memory(**made, cache, "two.vs");
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->common().name, "second");
}

} // namespace
} // namespace kyr_parsers
