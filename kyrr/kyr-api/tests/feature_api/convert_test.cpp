// File conversion without a server, through its export: the output format is judged first, then
// the input format, then the file is read, re-projected when asked and written all or nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace {

using kyr3_api::FileFormat;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes enc(const T& v) {
  Bytes out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

struct Converted {
  std::optional<std::vector<std::string>> files;
  std::string error;
};

Converted convert(const std::string& in_dir, const std::string& in_file, FileFormat in, const std::string& out_dir,
                  FileFormat out, std::optional<std::string> source, std::optional<std::string> target,
                  bool null_source = false) {
  const Bytes a = enc(in_dir), b = enc(in_file), c = enc(in), d = enc(out_dir), e = enc(out), f = enc(source),
              g = enc(target);
  std::uint8_t* buffer = nullptr;
  const std::size_t n = kyr3_api::feature_api::ffi_convert_file(
      a.data(), a.size(), b.data(), b.size(), c.data(), c.size(), d.data(), d.size(), e.data(), e.size(),
      null_source ? nullptr : f.data(), null_source ? 0 : f.size(), g.data(), g.size(), &buffer);
  Bytes bytes(buffer, buffer + n);
  std::free(buffer);
  Converted result;
  kyr_helper::codec::Reader r(bytes.data() + 4, bytes.size() - 4);
  if (bytes.at(0) == 0) {
    auto v = kyr_helper::codec::decode<std::vector<std::string>>(r);
    EXPECT_TRUE(v);
    if (v) result.files = *v;
  } else {
    auto e2 = kyr_helper::codec::decode<kyr3_api::ApiError>(r);
    EXPECT_TRUE(e2);
    if (e2) result.error = e2->message;
  }
  return result;
}

TEST(ConvertFile, ReadsReprojectsAndWritesIntoTheOutputDirectory) {
  kyr_testing::TempDir in, out;
  kyr_testing::write_file(in / "wells.SFS", "multipoint z ((1 0 10), (2 1 20))");

  const auto same = convert(in.path().string(), "wells.SFS", FileFormat::SFS, out.path().string(), FileFormat::SFSPLUS,
                            std::nullopt, std::nullopt);
  ASSERT_TRUE(same.files) << same.error;
  ASSERT_EQ(same.files->size(), 1u);
  EXPECT_EQ(kyr_testing::read_file((*same.files)[0]), "multipoint z ((1 0 10), (2 1 20))");

  // Longitude 1 degree on the equator is 111,319.49 m east in web Mercator.
  kyr_testing::TempDir projected;
  const auto moved = convert(in.path().string(), "wells.SFS", FileFormat::SFS, projected.path().string(),
                             FileFormat::SFS, "EPSG:4326", "EPSG:3857");
  ASSERT_TRUE(moved.files) << moved.error;
  ASSERT_EQ(moved.files->size(), 1u);
  const std::string text = kyr_testing::read_file((*moved.files)[0]);
  EXPECT_NE(text.find("(111319.49"), std::string::npos) << text;
}

TEST(ConvertFile, RefusalsInTheirOrder) {
  kyr_testing::TempDir in, out;
  kyr_testing::write_file(in / "wells.SFS", "multipoint z ((1 0 10))");
  const std::string dir = in.path().string(), target = out.path().string();
  struct Case {
    const char* name;
    FileFormat input;
    FileFormat output;
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"GeoTIFF output, missing input", FileFormat::SFS, FileFormat::GEOTIFF, "missing.SFS",
       "SEGY output format is not currently supported"},
      {"I3S output wins over CSV input", FileFormat::CSV, FileFormat::I3S, "wells.SFS",
       "I3S output format is not currently supported"},
      {"STL output", FileFormat::SFS, FileFormat::STL, "wells.SFS", "STL is not a supported output format."},
      {"CSV input", FileFormat::CSV, FileFormat::OBJ, "wells.SFS", "CSV is not a supported input format"},
      {"X3DOMBIN output", FileFormat::SFS, FileFormat::X3DOMBIN, "wells.SFS",
       "This writer type is not supported anymore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = convert(dir, c.file, c.input, target, c.output, std::nullopt, std::nullopt);
    EXPECT_FALSE(r.files);
    EXPECT_EQ(r.error, c.message);
  }
  // KML and 3D Tiles need the output SRS; an input SRS alone does not do, and a text that does not
  // parse fails as it is. Other formats go without.
  const auto kml = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::KML, "EPSG:4326", std::nullopt);
  EXPECT_EQ(kml.error, "KML & 3D Tile writers require that the output SRS is set.");
  const auto tiles = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::TILES3D, std::nullopt, std::nullopt);
  EXPECT_EQ(tiles.error, "KML & 3D Tile writers require that the output SRS is set.");
  const auto garbled = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::TILES3D, std::nullopt, "no srs");
  EXPECT_FALSE(garbled.files);
  EXPECT_FALSE(garbled.error.empty());
  EXPECT_NE(garbled.error, tiles.error);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  kyr_testing::TempDir sfs_out;
  const auto sfs = convert(dir, "wells.SFS", FileFormat::SFS, sfs_out.path().string(), FileFormat::SFSPLUS,
                           "EPSG:4326", std::nullopt);
  EXPECT_TRUE(sfs.files) << sfs.error;

  // An optional argument needs its presence byte: an empty buffer does not decode.
  const auto bad = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::SFS, std::nullopt, std::nullopt, true);
  EXPECT_FALSE(bad.files);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

} // namespace
