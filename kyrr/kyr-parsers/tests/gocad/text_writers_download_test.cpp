// GOCAD fixtures uploaded to the storage server stand-in, downloaded and written as CSV, Isatis,
// USD, netCDF, shapefile and GeoPackage through the download source: each write equals the write
// of the same geometry from memory (the same files and bytes, or the same refusal). CSV, netCDF
// and the GDAL vector writers read the download while it arrives; Isatis and USD collect it first.

#include <gtest/gtest.h>

#include <cstdio>

#include "gocad/fixture_files.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/usd/usd_writer.hpp"

namespace kyr_parsers::gocad {
namespace {

using namespace upload_test;
namespace rg = kyr_network::receiving_geometry;

// Uploads each GOCAD fixture once, then runs every writer twice, from the geometry in memory and
// from a download of the uploaded feature, and compares the two results as text. The outcome
// functions turn a status and its output into one string, so a refusal and a success go through
// the same equality check. The upload has to come first, because its reply holds the id the
// download asks for, and each write opens a download of its own. Since equal strings could also
// mean that both writes failed or left nothing, the tests add checks on the expected text.
class TextWritersDownload : public ::testing::Test, public UploadFixture {
protected:
  std::unique_ptr<rg::DownloadSource> download(std::int64_t id) {
    ::LoadFeature2Request load;
    load.set_feature_id(id);
    auto d = rg::load_feature2(server.channel(kyr_network::channel_arguments()), load);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the null result makes the caller's ASSERT stop the test.
    EXPECT_TRUE(d) << d.error().full();
    if (!d) return nullptr;
    return std::make_unique<rg::DownloadSource>(std::move(*d));
  }
};

std::string outcome(kyr_writers::Status s, kyr_writers::MemoryWriter target) {
  // The prefix matters: the tests recognise a refusal by text that starts with "error". Successful
  // output starts with "== ", and whatever a refused write left in the target is not looked at.
  if (!s) return "error: " + s.error().display();
  std::string text;
  for (const auto& [name, bytes] : memory_writer_into_files(std::move(target)))
    text += "== " + name + "\n" + std::string(bytes.begin(), bytes.end()) + "\n";
  return text;
}

/// The ncdump text of the file a write leaves, without the time-stamped history line.
std::string netcdf_outcome(kyr_writers::Status s, kyr_writers::FileWriter target) {
  if (!s) return "error: " + s.error().display();
  if (!target.finish()) return "finish failed";
  std::string out;
  for (const auto& file : target.written_files()) {
    // ncdump turns the binary file into text, so a mismatch can be read in the failure message.
    // The file's name is added after its dump, even when the dump is empty.
    if (FILE* p = popen(("ncdump '" + file.string() + "'").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    out += "== " + file.filename().string() + "\n";
  }
  std::string kept;
  std::size_t pos = 0;
  // Goes line by line, each with its newline, and drops those holding the history attribute, whose
  // time differs between two writes. A last line without a newline is kept and ends the loop.
  while (pos < out.size()) {
    const auto end = out.find('\n', pos);
    const auto line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    if (line.find(":history = ") == std::string::npos) kept += line;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return kept;
}

TEST_F(TextWritersDownload, DownloadWritesEqualWritesFromMemory) {
  const GocadFileParser parser({});
  const kyr_writers::csv::CsvGeometryWriter csv;
  const kyr_writers::isatis::IsatisGeometryWriter isatis;
  const kyr_writers::usd::UsdGeometryWriter usd;
  const std::pair<const char*, const kyr_writers::GeometryWriter*> writers[] = {
      {"csv", &csv}, {"isatis", &isatis}, {"usd", &usd}};
  for (const char* name : {"points.vs", "two_faces.ts", "line.pl", "solid.so", "grid.sg", "grid.vo", "heights.gs"}) {
    SCOPED_TRACE(name);
    std::optional<kyr_geometry::BufferedGeometry> memory;
    std::optional<sg::GeometrySender<sg::CreateStream>::Reply> reply;
    kyr_parsers::testing::read_and_upload<sg::CreateStream>(*this, parser, test_files::fixtures().source(), name,
                                                            memory, reply);
    // Both are filled by read_and_upload, and what follows dereferences them.
    ASSERT_TRUE(memory && reply);
    // The expected writes start from this form of the geometry, not from the one the parser built.
    // Being const, it can be handed to a new source for every writer.
    const auto downloaded = kyr_parsers::testing::as_downloaded<sg::CreateStream>(*memory);
    for (const auto& [format, writer] : writers) {
      SCOPED_TRACE(format);
      kyr_writers::MemoryWriter from_memory;
      kyr_geometry::InMemorySource in_memory(downloaded);
      auto a = writer->write_file(from_memory, in_memory);
      auto source = download(reply->id());
      ASSERT_TRUE(source);
      kyr_writers::MemoryWriter from_download;
      auto b = writer->write_file(from_download, *source);
      const std::string want = outcome(std::move(a), std::move(from_memory));
      EXPECT_EQ(outcome(std::move(b), std::move(from_download)), want);
      // The writes that must succeed on these fixtures do.
      const std::string_view n(name), f(format);
      // Equality also holds when both writes are refused in the same words, so the pairs that have
      // to produce files are named here. A pair not listed, such as csv with line.pl, may end in
      // an equal refusal.
      if ((f == "csv" && (n == "two_faces.ts" || n == "solid.so" || n == "grid.vo")) || (f == "isatis" && n == "grid.vo") ||
          (f == "usd" && (n == "two_faces.ts" || n == "line.pl" || n == "solid.so"))) {
        EXPECT_EQ(want.rfind("error", 0), std::string::npos) << want;
      }
      // One header per CSV file, also for an s-grid written as its solid.
      if (f == "csv" && want.rfind("error", 0) == std::string::npos) {
        std::size_t headers = 0;
        // Counts over the text of all files of the write, so the expected 1 also means a single
        // CSV file with a header.
        for (auto p = want.find("x,y,z"); p != std::string::npos; p = want.find("x,y,z", p + 1)) ++headers;
        EXPECT_EQ(headers, 1u) << want;
      }
    }
    {
      SCOPED_TRACE("netcdf");
      const kyr_writers::netcdf::NetcdfGeometryWriter netcdf;
      // netCDF is written to real files, since ncdump has to open them. Two directories keep the
      // two writes, whose file names should be equal, from overwriting each other.
      kyr_testing::TempDir dir_a("kyr-nc-memory"), dir_b("kyr-nc-download");
      kyr_writers::FileWriter from_memory(dir_a.path());
      kyr_geometry::InMemorySource in_memory(downloaded);
      auto a = netcdf.write_file(from_memory, in_memory);
      auto source = download(reply->id());
      ASSERT_TRUE(source);
      kyr_writers::FileWriter from_download(dir_b.path());
      auto b = netcdf.write_file(from_download, *source);
      const std::string want = netcdf_outcome(std::move(a), std::move(from_memory));
      EXPECT_EQ(netcdf_outcome(std::move(b), std::move(from_download)), want);
      if (std::string_view(name) == "grid.vo") {
        // Two empty dumps would compare equal; the data section shows that ncdump ran and found
        // contents.
        EXPECT_NE(want.find("data:"), std::string::npos) << want;
      }
    }
  }
}

/// ogrinfo's report of the files a GDAL write leaves (without the lines naming the directory).
std::string gdal_outcome(kyr_writers::Status s, kyr_writers::FileWriter target, const std::filesystem::path& dir) {
  if (!s) return "error: " + s.error().display();
  if (!target.finish()) return "finish failed";
  std::string out;
  for (const auto& file : target.written_files()) {
    out += "== " + file.filename().string() + "\n";
    const auto ext = file.extension();
    // Other files, such as a shapefile's .dbf and .shx, add their name only; ogrinfo reads them
    // through the .shp.
    if (ext != ".shp" && ext != ".gpkg") continue;
    std::vector<std::string> args = {"-ro", "-al"};
    // Keeps the layer's geometry type as the file's header declares it, without adjusting it to
    // the shapes found.
    if (ext == ".shp") args.insert(args.end(), {"-oo", "ADJUST_GEOM_TYPE=NO"});
    args.push_back(file.string());
    auto run = kyr_testing::run_program("ogrinfo", args);
    std::size_t pos = 0;
    while (pos < run.output.size()) {
      auto end = run.output.find('\n', pos);
      if (end == std::string::npos) end = run.output.size();
      const std::string line = run.output.substr(pos, end - pos);
      // The directory differs between the two writes, and the update date would differ if midnight
      // fell between them.
      if (line.find(dir.string()) == std::string::npos && line.find("DBF_DATE_LAST_UPDATE") == std::string::npos)
        out += line + "\n";
      // For a last line without a newline, end is the size of the output, so this steps past it
      // and ends the loop.
      pos = end + 1;
    }
  }
  return out;
}

TEST_F(TextWritersDownload, GdalVectorWritesOfADownloadEqualWritesFromMemory) {
  using kyr_writers::gdal::GdalVectorFormat;
  const GocadFileParser parser({});
  const kyr_writers::gdal::GdalVectorWriter shp(GdalVectorFormat::Shapefile, std::nullopt);
  const kyr_writers::gdal::GdalVectorWriter gpkg(GdalVectorFormat::Geopackage, std::nullopt);
  const kyr_writers::gdal::GdalPointCloudWriter shp_cloud(GdalVectorFormat::Shapefile, std::nullopt);
  const kyr_writers::gdal::GdalPointCloudWriter gpkg_cloud(GdalVectorFormat::Geopackage, std::nullopt);
  const std::pair<const char*, const kyr_writers::GeometryWriter*> writers[] = {
      {"shp", &shp}, {"gpkg", &gpkg}, {"shp cloud", &shp_cloud}, {"gpkg cloud", &gpkg_cloud}};
  for (const char* name : {"points.vs", "two_faces.ts", "line.pl"}) {
    SCOPED_TRACE(name);
    std::optional<kyr_geometry::BufferedGeometry> memory;
    std::optional<sg::GeometrySender<sg::CreateStream>::Reply> reply;
    kyr_parsers::testing::read_and_upload<sg::CreateStream>(*this, parser, test_files::fixtures().source(), name,
                                                            memory, reply);
    ASSERT_TRUE(memory && reply);
    const auto downloaded = kyr_parsers::testing::as_downloaded<sg::CreateStream>(*memory);
    for (const auto& [format, writer] : writers) {
      SCOPED_TRACE(format);
      kyr_testing::TempDir dir_a("kyr-gdal-memory"), dir_b("kyr-gdal-download");
      kyr_writers::FileWriter from_memory(dir_a.path());
      kyr_geometry::InMemorySource in_memory(downloaded);
      auto a = writer->write_file(from_memory, in_memory);
      auto source = download(reply->id());
      ASSERT_TRUE(source);
      kyr_writers::FileWriter from_download(dir_b.path());
      auto b = writer->write_file(from_download, *source);
      const std::string want = gdal_outcome(std::move(a), std::move(from_memory), dir_a.path());
      EXPECT_EQ(gdal_outcome(std::move(b), std::move(from_download), dir_b.path()), want);
      const std::string_view f(format);
      // The plain vector writers must yield features for all three fixtures, the cloud writers
      // just for points.vs: "shp cloud" with line.pl is held to equality alone. The check also
      // catches an ogrinfo that printed nothing for both writes.
      if (!f.ends_with("cloud") || std::string_view(name) == "points.vs") {
        EXPECT_NE(want.find("OGRFeature("), std::string::npos) << want;
      }
    }
  }
}

} // namespace
} // namespace kyr_parsers::gocad
