// The shapefile, GeoPackage and point-cloud writers write while a geometry arrives: a collection
// streamed part by part gives the dataset that merging it in memory first gives, a source that
// fails half-way leaves nothing in the target, and a dataset made by the first stage is appended
// to only when its first feature's geometry fits.

#include <gtest/gtest.h>

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/output.hpp"
#include "support/arriving_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::gdal {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using testing_support::ArrivingSource;
using testing_support::TempDir;
using T = kg::PropertyValueType;

// Builds a point-aligned property from a list with one entry per point. An entry of std::nullopt
// stands for a point without a value. V fixes both the stored type and the element type of the
// list, so a list of the wrong type does not compile.
template <T V>
kg::GeometryProperty property(std::string name, std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = kg::PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return {std::move(name), kg::PropertyAlignment::PointAligned, std::move(v)};
}

// Makes three points at x = base, base + 1 and base + 2, so parts built with bases 0, 10 and 20
// have no point in common. The lists in `properties` have to hold three entries each to match.
BufferedGeometry points(std::string name, double base, std::vector<kg::GeometryProperty> properties,
                        kg::AttributeList attributes = {}) {
  kg::PointSet ps;
  ps.common.name = std::move(name);
  ps.common.attributes = std::move(attributes);
  ps.points = {{base, 1, 2}, {base + 1, 3, 4}, {base + 2, 5, 6}};
  ps.common.properties = std::move(properties);
  return BufferedGeometry::point_set(std::move(ps));
}

// Segments 0-1 and 1-2 share point 1 and form one polyline; segment 3-4 stands apart. Each call
// therefore gives a multiline of two polylines.
BufferedGeometry lines(std::string name, double base) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.points = {{base, 0, 0}, {base + 1, 0, 0}, {base + 2, 0, 0}, {base, 5, 5}, {base, 6, 6}};
  m.primitives = {kg::Segment{{0, 1}}, kg::Segment{{1, 2}}, kg::Segment{{3, 4}}};
  return BufferedGeometry::multi_line(std::move(m));
}

// One triangle over three points, with a different z at each corner so that a lost or swapped
// height would show in the report.
BufferedGeometry triangles(std::string name, double base) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.points = {{base, 0, 0}, {base + 1, 0, 1}, {base, 1, 2}};
  m.primitives = {kg::Triangle{{0, 1, 2}}};
  return BufferedGeometry::tin(std::move(m));
}

// The collection carries its own name, apart from those of its parts. Which of the two ends up as
// the file name depends on the writer, so the tests choose both on purpose.
BufferedGeometry collection(std::string name, std::vector<BufferedGeometry> parts) {
  kg::SubdividedGeometry c;
  c.common.name = std::move(name);
  c.parts = std::move(parts);
  return BufferedGeometry::collection(std::move(c));
}

// Names of the entries directly in `dir`, subdirectories included. They are sorted because
// directory iteration has no defined order and the lists are compared as a whole. A directory that
// cannot be opened gives an empty list through `ec` instead of an exception.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

/// ogrinfo's report of the one dataset in `dir`, without the lines that name the directory.
std::string dataset_report(const fs::path& dir) {
  const auto names = files_in(dir);
  // The names are sorted, so this takes the first dataset in that order. The tests write one
  // dataset into each directory, and its side files (.dbf, .shx and so on) are passed over.
  const auto main = std::find_if(names.begin(), names.end(),
                                 [](const std::string& n) { return n.ends_with(".shp") || n.ends_with(".gpkg"); });
  EXPECT_NE(main, names.end()) << testing::PrintToString(names);
  // EXPECT_NE does not leave the function, so this return is what keeps the end iterator from
  // being dereferenced below.
  if (main == names.end()) return {};
  std::vector<std::string> args = {"-ro", "-al"};
  // Without this option the shapefile driver may adapt the layer type to the shapes it finds, and
  // the report would no longer show the type the file declares.
  if (main->ends_with(".shp")) args.insert(args.end(), {"-oo", "ADJUST_GEOM_TYPE=NO"});
  args.push_back((dir / *main).string());
  auto run = kyr_testing::run_program("ogrinfo", args);
  EXPECT_TRUE(run.ok()) << run.output;
  std::string out;
  std::size_t at = 0;
  // Splits the output into lines. Text after the last newline still counts as a line: `end` is
  // then set to the size, `at` moves one past it, and the loop stops.
  while (at < run.output.size()) {
    auto end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    const std::string line = run.output.substr(at, end - at);
    // The two datasets being compared lie in different temporary directories. A line with the path
    // would differ even for equal datasets.
    if (line.find(dir.string()) == std::string::npos) out += line + "\n";
    at = end + 1;
  }
  // The file name leads the report, so comparing two reports also compares how the datasets were
  // named.
  return *main + "\n" + out;
}

// The failure traces print the numeric value: 0 is Shp, 1 Gpkg, 2 ShpCloud and 3 GpkgCloud.
// Reordering the enumerators changes what those traces mean.
enum class Writer { Shp, Gpkg, ShpCloud, GpkgCloud };

// Each call gives a fresh writer without an SRS, so no state passes from one write to the next.
// The final return is reached only for a value outside the enumerators.
std::unique_ptr<GeometryWriter> make_writer(Writer w) {
  switch (w) {
  case Writer::Shp: return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Shapefile, std::nullopt);
  case Writer::Gpkg: return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Geopackage, std::nullopt);
  case Writer::ShpCloud: return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Shapefile, std::nullopt);
  case Writer::GpkgCloud: return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Geopackage, std::nullopt);
  }
  return nullptr;
}

// Runs a complete write into `dir`. If write_file fails, the macro returns the error before
// finish() is reached, and `target` goes out of scope before the caller looks at the directory.
// The tests for leftover files rely on that order.
Status write_with(Writer w, const fs::path& dir, GeometrySource& source) {
  FileWriter target(dir);
  KYR_TRY_VOID(make_writer(w)->write_file(target, source));
  return target.finish();
}

// Writes each case twice: once from a source that delivers the parts as they arrive, once from the
// geometry that into_single_geometry makes of the same parts. The in-memory result is the
// reference, so no expected report has to be spelled out for every writer and kind.
TEST(GdalStreaming, ArrivingPartsGiveTheDatasetOfTheMergedGeometry) {
  // Parts whose properties are listed in different orders: merging sorts them by name, which
  // decides the field order and the numbering of the shared short names.
  const auto part = [](std::string name, double base, bool reversed) {
    std::vector<kg::GeometryProperty> props;
    // The second value is missing and the third is base + 0.5. For the part with base 10 the
    // values are 10, null and 10.5, and the last is looked up in the report below.
    props.push_back(property<T::Float64>("temperature_top", {base, std::nullopt, base + 0.5}));
    props.push_back(property<T::Int64>("temperature_bottom", {1, 2, 3}));
    props.push_back(property<T::String>("depth", {"a", "b", std::nullopt}));
    // As built, the order is temperature_top, temperature_bottom, depth. Reversed it is depth,
    // temperature_bottom, temperature_top, so the first two point-set parts of the cloud list the
    // same properties differently.
    if (reversed) std::reverse(props.begin(), props.end());
    return points(std::move(name), base, std::move(props),
                  {{ObjectAttributeKey::custom("site"), ObjectAttributeValue::string(name + "-site")}});
  };
  struct Case {
    std::string what;
    Writer writer;
    BufferedGeometry geometry;
  };
  std::vector<Case> cases;
  // The line part in the middle is of another kind and has no properties. It adds no points, and
  // its missing properties do not count as a mismatch with the point sets around it.
  for (const Writer w : {Writer::ShpCloud, Writer::GpkgCloud, Writer::Shp, Writer::Gpkg})
    cases.push_back({"point sets with properties", w,
                     collection("cloud", {part("cloud", 0, false), part("b", 10, true), lines("other kind", 0),
                                          part("c", 20, false)})});
  cases.push_back({"one part keeps its property order", Writer::GpkgCloud, collection("one", {part("one", 0, true)})});
  // Without properties the points have no fields of their own to fill, which takes the writers
  // down another path than the cases above: one multipoint feature instead of a feature per point.
  for (const Writer w : {Writer::GpkgCloud, Writer::Shp})
    cases.push_back({"point sets without properties", w,
                     collection("bare", {points("bare", 0, {}), points("b", 10, {})})});
  for (const Writer w : {Writer::Shp, Writer::Gpkg}) {
    cases.push_back({"multilines", w, collection("ml", {lines("ml", 0), lines("b", 10), lines("c", 20)})});
    cases.push_back({"tins", w, collection("tins", {triangles("tins", 0), triangles("b", 10)})});
  }
  // The first parts carry their collection's name: the vector writers name the file after the
  // collection, the merged geometry takes the first part's name.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what + " with writer " + std::to_string(static_cast<int>(c.writer)));
    // Two directories, because a second write of the same name into one directory would get a
    // counter in its file name and the reports would differ.
    TempDir arriving, merged;
    ArrivingSource source(c.geometry);
    ASSERT_TRUE(write_with(c.writer, arriving.path(), source));
    auto whole = kg::into_single_geometry(c.geometry);
    ASSERT_TRUE(whole);
    // The merged geometry is moved into the source, as it is not needed again; the source then has
    // to outlive the write below.
    kg::InMemorySource in_memory(std::move(*whole));
    ASSERT_TRUE(write_with(c.writer, merged.path(), in_memory));
    const auto report = dataset_report(arriving.path());
    EXPECT_EQ(report, dataset_report(merged.path()));
    // The reports cover only the main file. Comparing the listings also catches a side file that
    // one of the two ways leaves out or leaves behind.
    EXPECT_EQ(files_in(arriving.path()), files_in(merged.path()));
    // Only the GeoPackage point cloud is examined by content, since a shapefile would show the
    // shortened field names.
    if (c.what == "point sets with properties" && c.writer == Writer::GpkgCloud) {
      // Fields in the order of the sorted names, named in full; nine points from the three
      // point-set parts.
      const auto depth = report.find("depth (String)");
      const auto bottom = report.find("temperature_bottom (Integer64)");
      const auto top = report.find("temperature_top (Real)");
      // ogrinfo prints a feature's fields in layer order, so the offsets of the first hits give
      // the field order. A name that is not found yields npos, the largest offset: this comparison
      // fails for a missing depth or temperature_bottom, and the search for 10.5 below catches a
      // missing temperature_top.
      EXPECT_TRUE(depth < bottom && bottom < top) << report;
      EXPECT_NE(report.find("Feature Count: 9"), std::string::npos) << report;
      EXPECT_NE(report.find("temperature_top (Real) = 10.5"), std::string::npos) << report;
    }
  }
}

// The first part is acceptable by itself in each case, so the conflict only shows once the second
// part is compared with it. The target must still be empty afterwards, even if writing had begun
// by then.
TEST(GdalStreaming, PartsThatCannotBeMergedAreRefused) {
  struct Case {
    std::string what;
    BufferedGeometry geometry;
    std::string message;
  };
  std::vector<Case> cases;
  // Both parts have one property of the same type, so the names are the only difference.
  cases.push_back({"different property names",
                   collection("c", {points("a", 0, {property<T::Int64>("x", {1, 2, 3})}),
                                    points("b", 0, {property<T::Int64>("y", {1, 2, 3})})}),
                   "Geometry parts should have the same properties"});
  cases.push_back({"different property counts",
                   collection("c", {points("a", 0, {property<T::Int64>("x", {1, 2, 3})}), points("b", 0, {})}),
                   "Geometry parts should have the same number of properties"});
  // Name and count agree here; only Int64 against Float64 differs. The message names the property.
  cases.push_back({"different value types",
                   collection("c", {points("a", 0, {property<T::Int64>("x", {1, 2, 3})}),
                                    points("b", 0, {property<T::Float64>("x", {1, 2, 3})})}),
                   "The property 'x' has different value types"});
  for (auto& c : cases) {
    for (const Writer w : {Writer::GpkgCloud, Writer::Gpkg, Writer::Shp}) {
      TempDir dir;
      ArrivingSource source(c.geometry);
      auto st = write_with(w, dir.path(), source);
      ASSERT_FALSE(st) << c.what;
      // The message is searched for rather than compared, so that context added around the error
      // does not break the test.
      EXPECT_NE(st.error().display().find(c.message), std::string::npos) << st.error().display();
      EXPECT_TRUE(files_in(dir.path()).empty()) << c.what;
    }
  }
}

/// A point stream that fails after `good` points.
class FailingPoints final : public kg::ItemStream<kg::Point> {
public:
  // Takes over the inner stream. `good` counts the points let through before the error.
  FailingPoints(kg::ItemStreamPtr<kg::Point> inner, std::size_t good) : inner_(std::move(inner)), good_(good) {}
  std::optional<Result<kg::Point>> next() override {
    // The calls are counted from 0. With good = 2 the first two calls pass points on and the third
    // gives the error in place of the third point. The equality holds for one call only, and later
    // calls would go to the inner stream again, so a consumer has to stop at the error.
    if (given_++ == good_) return Result<kg::Point>(kyr_helper::fail_message("connection lost"));
    return inner_->next();
  }

private:
  kg::ItemStreamPtr<kg::Point> inner_;
  std::size_t good_;
  std::size_t given_ = 0;
};

// Wraps a sound streamed geometry and replaces only its point stream. The header is the inner one
// unchanged, so a writer prepares for the full geometry and meets the error in the middle of the
// points.
class FailingGeometry final : public kg::StreamedGeometry {
public:
  FailingGeometry(BufferedGeometry g, std::size_t good) : inner_(kg::stream_buffered_geometry(std::move(g))), good_(good) {}
  const kg::StreamedGeometryHeader& header() const override { return inner_->header(); }
  std::optional<kg::ItemStreamPtr<kg::Point>> take_points() override {
    auto points = inner_->take_points();
    // An absent point stream is passed on as absent. Only an existing one is wrapped, and the
    // wrapper takes it over.
    if (!points) return std::nullopt;
    return kg::ItemStreamPtr<kg::Point>(std::make_unique<FailingPoints>(std::move(*points), good_));
  }
  // This and the remaining streams come straight from the inner geometry, which leaves the broken
  // points as the only error injected.
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override { return inner_->take_elements(); }
  std::optional<kg::ItemStreamPtr<kg::PropertyValueItem>> take_property(std::size_t i) override {
    return inner_->take_property(i);
  }
  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevation_source() override { return inner_->take_elevation_source(); }
  Result<std::optional<kg::RegionFlags>> collect_region_flag_data() override { return inner_->collect_region_flag_data(); }
  std::optional<kg::ItemStreamPtr<std::uint8_t>> take_node_flags() override { return inner_->take_node_flags(); }
  std::optional<kg::ItemStreamPtr<kg::FullSplitNode>> take_split_nodes() override { return inner_->take_split_nodes(); }
  std::optional<kg::ItemStreamPtr<kg::CellFace>> take_faces(std::size_t i) override { return inner_->take_faces(i); }

private:
  std::unique_ptr<kg::StreamedGeometry> inner_;
  std::size_t good_;
};

/// A single point set whose points stop with an error after `good` of them, as a broken download.
class BrokenPointSet final : public kg::GeometrySource {
public:
  BrokenPointSet(BufferedGeometry g, std::size_t good) : g_(std::move(g)), good_(good) {}
  GeometryTag tag() const override { return g_.tag(); }
  std::string name() const override { return g_.common().name; }
  // The source is a single geometry and has no parts to offer, so an empty optional is given
  // rather than an error.
  Result<std::optional<BufferedGeometry>> next_part() override { return std::optional<BufferedGeometry>(); }
  // A writer that asks for the whole geometry at once gets the same error text as one that reads
  // the points, so the test holds for both ways of reading.
  Result<BufferedGeometry> load() override { return kyr_helper::fail_message("connection lost"); }
  // Describing the properties succeeds. A writer can therefore lay out its fields, and possibly
  // create the dataset, before the points fail.
  Result<std::vector<kg::PropertyDescriptor>> properties() override { return kg::geometry_property_descriptors(g_); }
  Result<std::optional<std::unique_ptr<kg::StreamedGeometry>>> next_streamed() override {
    // The geometry is handed out once; the next call gives an empty optional, which ends the
    // sequence.
    if (given_) return std::optional<std::unique_ptr<kg::StreamedGeometry>>();
    given_ = true;
    // A copy of g_ goes into the stream, so tag(), name() and properties() keep answering from the
    // original.
    return std::optional<std::unique_ptr<kg::StreamedGeometry>>(std::make_unique<FailingGeometry>(g_, good_));
  }

private:
  BufferedGeometry g_;
  std::size_t good_;
  bool given_ = false;
};

/// A collection whose part `broken` fails to arrive.
class BrokenCollection final : public kg::GeometrySource {
public:
  BrokenCollection(BufferedGeometry g, std::size_t broken) : inner_(std::move(g)), broken_(broken) {}
  GeometryTag tag() const override { return inner_.tag(); }
  std::string name() const override { return inner_.name(); }
  Result<std::optional<BufferedGeometry>> next_part() override {
    // Counted from 0: with broken = 2 the parts 0 and 1 are delivered and the third call fails.
    // The part's name, kind and properties play no role in the failure.
    if (taken_++ == broken_) return kyr_helper::fail_message("connection lost");
    return inner_.next_part();
  }
  Result<BufferedGeometry> load() override { return kyr_helper::fail_message("connection lost"); }
  // The properties are described from the intact collection, so the failure cannot surface before
  // a part is asked for.
  Result<std::vector<kg::PropertyDescriptor>> properties() override { return inner_.properties(); }

private:
  kg::InMemorySource inner_;
  std::size_t broken_;
  std::size_t taken_ = 0;
};

TEST(GdalStreaming, FailureWhileArrivingLeavesNothing) {
  const auto with_props = [] { return points("pts", 0, {property<T::Float64>("p", {1, 2, 3})}); };
  for (const Writer w : {Writer::Shp, Writer::Gpkg, Writer::ShpCloud, Writer::GpkgCloud}) {
    SCOPED_TRACE(static_cast<int>(w));
    // With a property the points are written as one feature each, without one as a single
    // multipoint. The error thus falls between two features in the first case and inside one in
    // the second.
    for (const bool props : {true, false}) {
      TempDir dir;
      // Two of the three points arrive before the error.
      BrokenPointSet source(props ? with_props() : points("pts", 0, {}), 2);
      auto st = write_with(w, dir.path(), source);
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().display().find("connection lost"), std::string::npos) << st.error().display();
      EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
    }
    // The third part never arrives: the features of the first two are not kept either.
    TempDir dir;
    BrokenCollection source(collection("c", {with_props(), with_props(), with_props()}), 2);
    auto st = write_with(w, dir.path(), source);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().display().find("connection lost"), std::string::npos) << st.error().display();
    EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
  }
}

/// The dataset file that the first stage of an archive made in `dir`.
fs::path dataset_in(const fs::path& dir, GdalVectorFormat format) {
  // The search goes into subdirectories because an unfinished shapefile archive keeps its .shp in
  // a directory of its own below `dir`, while a GeoPackage lies directly in it. An empty path
  // means no dataset was found.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if ((format == GdalVectorFormat::Shapefile && ext == ".shp") || (format == GdalVectorFormat::Geopackage && ext == ".gpkg"))
      return e.path();
  }
  return {};
}

// Goes through the archive's steps in the order they need: check_geometry fixes the kind,
// begin_output makes the dataset, the writes add features, finish_output closes the archive, and
// only then does target.finish() complete the output.
TEST(GdalPreExistingDataset, AppendedToWhenItsFirstFeatureFits) {
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    TempDir dir;
    FileWriter target(dir.path());
    GdalVectorArchive archive(format, std::nullopt);
    // The second argument tells that the geometry has properties, which makes a layer of single
    // points.
    ASSERT_TRUE(archive.check_geometry(GeometryKind::PointSet, true));
    ASSERT_TRUE(archive.begin_output(target, "archive"));
    ASSERT_TRUE(archive.write_geometry(target, points("first", 0, {property<T::Int64>("p", {1, 2, 3})})));
    // A geometry still arriving is appended to the same layer, with the field it brings.
    ArrivingSource second(points("second", 10, {property<T::Int64>("p", {1, 2, 3})},
                                 {{ObjectAttributeKey::custom("batch"), ObjectAttributeValue::integer(2)}}));
    ASSERT_TRUE(archive.write_source(target, second));
    ASSERT_TRUE(archive.finish_output(target));
    ASSERT_TRUE(target.finish());
    const auto report = dataset_report(dir.path());
    // Three points from each of the two geometries, one feature per point.
    EXPECT_NE(report.find("Feature Count: 6"), std::string::npos) << report;
    EXPECT_NE(report.find("name (String) = first"), std::string::npos) << report;
    EXPECT_NE(report.find("batch (Integer64) = 2"), std::string::npos) << report;
    // The field `batch` comes with the second geometry only, so the three features already in the
    // layer hold null for it.
    EXPECT_NE(report.find("batch (Integer64) = (null)"), std::string::npos) << report;
  }
}

// Before the archive writes anything, a feature without geometry is put first in its dataset. The
// kind of a dataset is judged by its first feature, and this one has no kind to compare with, so
// even a matching point set is refused.
TEST(GdalPreExistingDataset, FirstFeatureWithoutGeometryFitsNoKind) {
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    TempDir dir;
    {
      // The inner block ends the life of the archive and the target before the directory is
      // examined below.
      FileWriter target(dir.path());
      GdalVectorArchive archive(format, std::nullopt);
      ASSERT_TRUE(archive.check_geometry(GeometryKind::PointSet, true));
      ASSERT_TRUE(archive.begin_output(target, "archive"));
      const fs::path file = dataset_in(dir.path(), format);
      ASSERT_FALSE(file.empty());
      {
        // Someone else's feature without geometry comes first in the dataset.
        GDALAllRegister();
        // The file is opened for update beside the archive, which works because the dataset
        // already exists on disk after begin_output.
        GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        // The dataset may or may not hold a layer at this stage. An existing first layer is used,
        // and otherwise one is made, so that the feature ends up first in either format.
        OGRLayerH layer = GDALDatasetGetLayerCount(ds) > 0 ? GDALDatasetGetLayer(ds, 0)
                                                            : GDALDatasetCreateLayer(ds, "x", nullptr, wkbPointZM, nullptr);
        ASSERT_NE(layer, nullptr);
        // No geometry is set on the feature, so it is stored with a null geometry.
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
        // OGR_L_CreateFeature does not take over the feature; the caller still has to destroy it.
        OGR_F_Destroy(f);
        // Closing flushes the feature to the file. Without it the archive could open the dataset
        // and not find the feature.
        GDALClose(ds);
      }
      auto st = archive.write_geometry(target, points("pts", 0, {property<T::Int64>("p", {1, 2, 3})}));
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().display(), kIncompatibleGeometry);
    }
    // The archive was never finished: what its first stage made is gone.
    EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
  }
}

} // namespace
} // namespace kyr_writers::gdal
