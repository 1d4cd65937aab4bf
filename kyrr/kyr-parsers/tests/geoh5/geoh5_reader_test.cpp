// The geoh5 reader on trees written by h5py: objects into point sets, lines and TINs with their
// attributes and properties, refused objects and paths, the header listing by type, the colour
// maps, and the same objects through the recorded sink and both upload streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "geoh5/geoh5_fixtures.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/bytes_read.hpp"
#include "kyr_testing/keeping_sink.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::geoh5 {
namespace {

using kyr_geometry::GeometryTag;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::PropertyValueType;
using kyr_geometry::SubdividedGeometry;

std::string path_of(std::string_view link) { return "/GEOSCIENCE/Groups/ws/Objects/" + std::string(link); }

class Geoh5 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("geoh5");
    made_ = testing::make_geoh5_fixtures(*dir_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "make.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  static Result<kyr_geometry::BufferedGeometry> read(std::string_view link) {
    return parse_file_in_memory(GeoH5Parser(path_of(link)), source(), "t.geoh5");
  }
  static inline kyr_testing::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

std::vector<std::string> keys_of(const kyr_geometry::AttributeList& list) {
  std::vector<std::string> out;
  for (const auto& [k, v] : list) out.push_back(kyr_geometry::object_attribute_key_display(k));
  return out;
}

TEST_F(Geoh5, PointObjectWithAttributesAndProperties) {
  auto g = read("pts");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = *g->get_if<SubdividedGeometry>();
  EXPECT_EQ(whole.common.name, "Points A");
  // Own scalar attributes in name order (the array and the fixed-length text left out), then
  // the "Object" item.
  EXPECT_EQ(keys_of(whole.common.attributes), (std::vector<std::string>{"Allow delete", "ID", "Name", "Version", "site"}));
  EXPECT_EQ(whole.common.attributes[0].second, ObjectAttributeValue::boolean(true));
  EXPECT_EQ(whole.common.attributes[3].second, ObjectAttributeValue::integer(7));
  EXPECT_EQ(whole.common.attributes[4].second, ObjectAttributeValue::string("north"));
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto& part = whole.parts[0];
  EXPECT_EQ(part.tag(), GeometryTag::PointSet);
  EXPECT_EQ(part.get_if<kyr_geometry::PointSet>()->points,
            (std::vector<kyr_geometry::Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 5}}));
  const auto& props = part.common().properties;
  std::vector<std::string> names;
  for (const auto& p : props) names.push_back(p.name);
  // The boolean and the colour items are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"depth", "code", "label", "big", "packed", "cat"}));
  auto i64 = [&](std::size_t k) {
    std::vector<std::optional<std::int64_t>> v;
    for (auto x : props[k].values.as<PropertyValueType::Int64>().iter()) v.push_back(x);
    return v;
  };
  using O = std::vector<std::optional<std::int64_t>>;
  EXPECT_EQ(i64(1), (O{0, 255, 1, 2}));
  EXPECT_EQ(i64(3), (O{std::numeric_limits<std::int64_t>::min(), 0, 1, 2})) << "2^63 keeps its bits";
  EXPECT_EQ(i64(5), (O{-1, 0, 1, -128}));
  EXPECT_EQ(props[2].values.as<PropertyValueType::String>().get_owned(3), "é");
  const auto& packed = props[4].values.as<PropertyValueType::Float32>();
  ASSERT_EQ(packed.len(), 4u);
  EXPECT_EQ(packed.get_owned(3), 1.5f) << "the Blosc dataset";
  EXPECT_EQ(props[0].values.as<PropertyValueType::Float64>().get_owned(0), 1.5);
}

TEST_F(Geoh5, LinesAndTrianglesWithCellProperties) {
  auto lines = read("lines");
  ASSERT_TRUE(lines) << lines.error().full();
  const auto& lpart = lines->get_if<SubdividedGeometry>()->parts.at(0);
  EXPECT_EQ(lpart.tag(), GeometryTag::MultiLine);
  const auto* mesh = lpart.get_if<kyr_geometry::LineMesh>();
  ASSERT_EQ(mesh->primitives.size(), 2u);
  EXPECT_EQ(mesh->primitives[1].vertices[0], 1u);
  EXPECT_EQ(mesh->primitives[1].vertices[1], 2u);
  ASSERT_EQ(lpart.common().properties.size(), 1u);
  EXPECT_EQ(lpart.common().properties[0].alignment, kyr_geometry::PropertyAlignment::CellAligned);
  EXPECT_EQ(lpart.common().properties[0].len(), 2u);
  auto tin = read("tin");
  ASSERT_TRUE(tin) << tin.error().full();
  const auto& tpart = tin->get_if<SubdividedGeometry>()->parts.at(0);
  EXPECT_EQ(tpart.tag(), GeometryTag::Tin);
  EXPECT_EQ(tpart.get_if<kyr_geometry::TriangleMesh>()->primitives.size(), 2u);
  // An object found by its link name although its ID differs.
  auto renamed = read("renamed");
  ASSERT_TRUE(renamed) << renamed.error().full();
  EXPECT_EQ(renamed->common().name, "Renamed");
}

// Vertices, cells and item values are read in blocks; with several blocks of each whose values
// differ per row, every row lands at its own index, and the last cell may name the last vertex.
TEST_F(Geoh5, EveryBlockOfVerticesCellsAndValuesInPlace) {
  auto big = parse_file_in_memory(GeoH5Parser(path_of("big")), source(), "blocks.geoh5");
  ASSERT_TRUE(big) << big.error().full();
  const auto& part = big->get_if<SubdividedGeometry>()->parts.at(0);
  const auto* mesh = part.get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(mesh, nullptr);
  constexpr std::uint64_t n = (1u << 17) + 5, m = (1u << 16) + 70;
  ASSERT_EQ(mesh->points.size(), n);
  std::uint64_t wrong_point = n;
  for (std::uint64_t i = 0; i < n && wrong_point == n; ++i)
    if (mesh->points[i] != kyr_geometry::Point{double(i), 0.5 * double(i), -double(i)}) wrong_point = i;
  EXPECT_EQ(wrong_point, n) << "first misplaced vertex";
  ASSERT_EQ(mesh->primitives.size(), m);
  std::uint64_t wrong_cell = m;
  for (std::uint64_t k = 0; k + 1 < m && wrong_cell == m; ++k) {
    const auto& v = mesh->primitives[k].vertices;
    if (v[0] != k || v[1] != (k * 7 + 1) % n || v[2] != (k * 13 + 2) % n) wrong_cell = k;
  }
  EXPECT_EQ(wrong_cell, m) << "first misplaced cell";
  EXPECT_EQ(mesh->primitives.back().vertices, (std::array<std::uint64_t, 3>{0, 1, n - 1}));
  const auto& props = part.common().properties;
  ASSERT_EQ(props.size(), 2u);
  const auto by_name = [&](std::string_view name) -> const kyr_geometry::GeometryProperty& {
    for (const auto& p : props)
      if (p.name == name) return p;
    throw std::runtime_error("no property " + std::string(name));
  };
  const auto& w = by_name("w").values.as<PropertyValueType::Float64>();
  ASSERT_EQ(w.len(), n);
  std::uint64_t wrong_value = n;
  for (std::uint64_t i = 0; i < n && wrong_value == n; ++i)
    if (w.get_owned(i) != std::optional<double>(0.25 * double(i))) wrong_value = i;
  EXPECT_EQ(wrong_value, n) << "first misplaced vertex value";
  const auto& c = by_name("c").values.as<PropertyValueType::Int64>();
  ASSERT_EQ(c.len(), m);
  std::uint64_t wrong_cell_value = m;
  for (std::uint64_t k = 0; k < m && wrong_cell_value == m; ++k)
    if (c.get_owned(k) != std::optional<std::int64_t>(std::int64_t(k) - 5000))
      wrong_cell_value = k;
  EXPECT_EQ(wrong_cell_value, m) << "first misplaced cell value";
}

// Chunks larger than a read block are read whole, once: HDF5 reads and inflates a whole chunk
// for each part of one that its cache (1 MiB) cannot hold, so the one deflated chunk of p (2 MiB)
// read for each block of 2^16 values was read five times. The probe's guard reads the whole file
// once more, for the digest its kept verdict holds for.
TEST_F(Geoh5, ChunksLargerThanABlockAreReadOnce) {
  constexpr std::uint64_t n = (1u << 18) + 7, m = (1u << 17) + 3;
  const std::uint64_t before = kyr_testing::bytes_read();
  auto wide = parse_file_in_memory(GeoH5Parser(path_of("wide")), source(), "wide.geoh5");
  const std::uint64_t read = kyr_testing::bytes_read() - before;
  ASSERT_TRUE(wide) << wide.error().full();
  EXPECT_LT(read, 2 * std::filesystem::file_size(*dir_ / "wide.geoh5") + (std::uint64_t{1} << 20)) << "bytes read";
  const auto& part = wide->get_if<SubdividedGeometry>()->parts.at(0);
  const auto* mesh = part.get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->points.size(), n);
  std::uint64_t wrong_point = n;
  for (std::uint64_t i = 0; i < n && wrong_point == n; ++i)
    if (mesh->points[i] != kyr_geometry::Point{double(i), -0.5 * double(i), 2.0 * double(i)}) wrong_point = i;
  EXPECT_EQ(wrong_point, n) << "first misplaced vertex";
  ASSERT_EQ(mesh->primitives.size(), m);
  std::uint64_t wrong_cell = m;
  for (std::uint64_t k = 0; k < m && wrong_cell == m; ++k)
    if (mesh->primitives[k].vertices != std::array<std::uint64_t, 3>{k, (k * 5 + 1) % n, (k * 11 + 2) % n}) wrong_cell = k;
  EXPECT_EQ(wrong_cell, m) << "first misplaced cell";
  const auto& props = part.common().properties;
  ASSERT_EQ(props.size(), 2u);
  const auto& p = props[0].values.as<PropertyValueType::Float64>();
  const auto& q = props[1].values.as<PropertyValueType::Int64>();
  ASSERT_EQ(p.len(), n);
  ASSERT_EQ(q.len(), m);
  std::uint64_t wrong_value = n;
  for (std::uint64_t i = 0; i < n && wrong_value == n; ++i)
    if (p.get_owned(i) != std::optional<double>(static_cast<double>(i * 2654435761u % (std::uint64_t{1} << 32)) / 7.0))
      wrong_value = i;
  EXPECT_EQ(wrong_value, n) << "first misplaced value of p";
  std::uint64_t wrong_cell_value = m;
  for (std::uint64_t k = 0; k < m && wrong_cell_value == m; ++k)
    if (q.get_owned(k) != std::optional<std::int64_t>(std::int64_t(k) * 3 - 7)) wrong_cell_value = k;
  EXPECT_EQ(wrong_cell_value, m) << "first misplaced value of q";
}

TEST_F(Geoh5, RefusedObjectsLeaveTheSinkUntouched) {
  struct Case {
    std::string file;
    std::string path;
    std::string message; // prefix
  };
  const std::vector<Case> cases = {
      {"t.geoh5", path_of("quad"), "Could not determine geometry type for \"Quads\"."},
      {"t.geoh5", path_of("badcell"), "Malformed primitives: cell 0 refers to vertex 5, the object has 3 vertices"},
      {"t.geoh5", path_of("short"), "The property v has 3 values, but the object has 4 vertices"},
      {"blocks.geoh5", path_of("long"), "The property v has 5 values, but the object has 4 vertices"},
      {"blocks.geoh5", path_of("edge"), "Malformed primitives: cell 1 refers to vertex 3, the object has 3 vertices"},
      {"t.geoh5", path_of("other-id"), "unable to open group"},
      {"t.geoh5", path_of("ext"), "unable to open group"},
      // Values kept outside the file are not read.
      {"t.geoh5", path_of("outside"), "The dataset Vertices keeps its values outside the file; it is not read"},
      {"t.geoh5", "/nowhere", "unable to open group"},
      {"nodata.geoh5", path_of("p"), "unable to open group"},
      // Declared rows that the file does not store, and attributes that are not one text.
      {"hostile.geoh5", path_of("vertices"), "The dataset Vertices needs 268435456 values, but the file stores only 0 of them"},
      {"hostile.geoh5", path_of("cells"), "The dataset Cells needs 805306368 values, but the file stores only 0 of them"},
      {"hostile.geoh5", path_of("values"), "The dataset Data of v needs 4 values, but the file stores only 0 of them"},
      {"hostile.geoh5", path_of("names"), "The attribute \"Name\" holds no single variable-length text"},
      {"hostile.geoh5", path_of("fixed"), "The attribute \"Name\" holds no single variable-length text"},
      {"missing.geoh5", path_of("pts"), "Invalid path: "},
      {"make.py", path_of("pts"), "Invalid path: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + c.path);
    kyr_parsers::testing::RecordingSink sink;
    auto r = GeoH5Parser(c.path).parse_file(source(), c.file, sink);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.message)) << r.error().display();
    // The file, and the object once the file opens.
    const std::string place = c.message == "Invalid path: " ? " (" + c.file + ")" : " (" + c.file + ", object " + c.path + ")";
    EXPECT_TRUE(r.error().display().ends_with(place)) << r.error().display();
    // Cell indices are checked while the cells are read, after the vertices went out.
    if (c.path != path_of("badcell") && c.path != path_of("edge")) {
      EXPECT_TRUE(sink.calls().empty());
    }
  }
  auto cached = parse_file_in_memory(GeoH5Parser(path_of("pts")), ParserFileCache{{"t.geoh5", {}}}, "t.geoh5");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().display(), "not implemented");
  auto unnamed = make_file_parser(FileFormat::GEOH5, {});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "No object selected for parsing of Geoh5 archive.");
}

// Vertices and cells go to the sink a block of 65536 at a time: in runs into a sink that numbers
// the points in order, the vertices one by one into a sink that numbers them its own way. Either
// way the cells name the sink's indices, a cell naming a vertex past the object's fails once the
// cells before it are pushed, in the first block as in the middle of the second, and an object
// without vertices or cells is an empty TIN.
TEST_F(Geoh5, CellsNameTheSinksIndicesAndFailAfterThoseBeforeThem) {
  struct Case {
    const char* link;
    std::uint64_t points, cells; // what the sink holds at the end
    std::string message;         // empty: read
  };
  const Case cases[] = {
      {"edge", 3, 1, "Malformed primitives: cell 1 refers to vertex 3, the object has 3 vertices"},
      {"late", 10, (1u << 16) + 50, "Malformed primitives: cell 65586 refers to vertex 10, the object has 10 vertices"},
      {"hollow", 0, 0, ""},
  };
  for (const auto& c : cases)
    for (const bool own : {false, true}) {
      SCOPED_TRACE(std::string(c.link) + (own ? ", own numbers" : ", in order"));
      kyr_testing::KeepingSink sink(own);
      auto r = GeoH5Parser(path_of(c.link)).parse_file(source(), "blocks.geoh5", sink);
      if (c.message.empty()) ASSERT_TRUE(r) << r.error().full();
      else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.message + " (blocks.geoh5, object " + path_of(c.link) + ")");
      }
      EXPECT_EQ(sink.points.size(), c.points);
      ASSERT_EQ(sink.primitives.size(), c.cells);
      const auto id = [&](std::uint64_t v) { return own ? 1000 + 3 * v : v; };
      std::uint64_t wrong = c.cells;
      for (std::uint64_t k = 0; k < c.cells && wrong == c.cells; ++k)
        if (sink.primitives[k] != std::vector<std::uint64_t>{id(k % c.points), id((k + 1) % c.points), id((k + 2) % c.points)})
          wrong = k;
      EXPECT_EQ(wrong, c.cells) << "first cell that names other vertices";
    }
}

TEST_F(Geoh5, HeaderListsObjectsOfTheRequestedType) {
  using T = FeatureGeometryType;
  struct Case {
    T requested;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {T::Undefined, {"Bad", "Line", "Points A", "Renamed", "Short", "Surface"}},
      {T::PointSet, {"Points A", "Renamed", "Short"}},
      {T::MultiLine, {"Line"}},
      {T::Profile, {"Line"}},
      {T::Tin, {"Bad", "Surface"}},
      {T::Voxet, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kyr_helper::name_of(c.requested));
    auto h = parse_header(source(), "t.geoh5", c.requested);
    ASSERT_TRUE(h) << h.error().full();
    // Objects come in the file's own link order (by name hash once a group holds many).
    std::vector<std::string> names;
    for (const auto& r : *h) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
  auto all = parse_header(source(), "t.geoh5", T::Undefined);
  ASSERT_TRUE(all);
  const auto named = [&](std::string_view name) -> const GeometryFileHeader& {
    for (const auto& r : *all)
      if (r.name == name) return r;
    throw std::runtime_error("not listed");
  };
  const auto& pts = named("Points A");
  EXPECT_EQ(pts.feature_type, T::PointSet);
  EXPECT_EQ(pts.temporal_z_axis, std::nullopt) << "a geoh5 file does not give the z-axis type";
  EXPECT_EQ(pts.subfeature_id, path_of("pts"));
  EXPECT_EQ(keys_of(pts.attributes), (std::vector<std::string>{"Allow delete", "ID", "Name", "Version", "site"}));
  const std::vector<HeaderPropertyDescriptor> want = {
      {"depth", 0, ParserPropertyType::Float64}, {"code", 0, ParserPropertyType::Int64},
      {"flag", 0, ParserPropertyType::Bool},     {"label", 0, ParserPropertyType::String},
      {"big", 0, ParserPropertyType::Int64},     {"packed", 0, ParserPropertyType::Float32},
      {"cat", 0, ParserPropertyType::Int64}};
  EXPECT_EQ(pts.properties, want);
  EXPECT_EQ(named("Line").properties, (std::vector<HeaderPropertyDescriptor>{{"seg", 1, ParserPropertyType::Float64}}));
  // Every listed object reads back by the path the header gives, the bad ones with their faults.
  for (const auto& r : *all) {
    auto g = parse_file_in_memory(GeoH5Parser(*r.subfeature_id), source(), "t.geoh5");
    EXPECT_EQ(g.has_value(), r.name != "Bad" && r.name != "Short") << r.name;
  }
  auto nodata = parse_header(source(), "nodata.geoh5", T::Undefined);
  ASSERT_FALSE(nodata) << "an object without \"Data\" fails the listing";
  EXPECT_FALSE(parse_header(source(), "other.h5", T::Undefined)) << "no GEOSCIENCE group";
  // A "Name" of several texts fails the listing (HDF5 is never handed one pointer for three).
  auto hostile = parse_header(source(), "hostile.geoh5", T::Undefined);
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().display(), "The attribute \"Name\" holds no single variable-length text (hostile.geoh5, "
                                       "object /GEOSCIENCE/Groups/ws/Objects/fixed)");
}

TEST_F(Geoh5, ColourMapsOfDataItems) {
  auto maps = read_geoh5_colormaps(dir_->path(), "t.geoh5");
  ASSERT_TRUE(maps) << maps.error().full();
  // The TIN's second map lacks "Transparent no data": that object gives none.
  ASSERT_EQ(maps->size(), 1u);
  const auto& m = (*maps)[0];
  EXPECT_EQ(m.name, "Line_seg_colormap");
  EXPECT_TRUE(m.nodata_is_transparent);
  EXPECT_EQ(m.nodata_color, (kyr_geometry::ColorNoAlpha{0, 0, 0}));
  ASSERT_EQ(m.quanta.size(), 2u);
  EXPECT_EQ(m.quanta[0].value, "0");
  EXPECT_EQ(m.quanta[0].label, "0.5");
  EXPECT_EQ(m.quanta[1].label, "10");
  EXPECT_EQ(m.quanta[1].ordering, 1);
  EXPECT_EQ(m.quanta[0].color, (kyr_geometry::ColorNoAlpha{1.0f, 0.0f, 128.0f / 255.0f}));

  for (const std::string name : {"../t.geoh5", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_geoh5_colormaps(dir_->path() / "sub", name)) << "outside the folder";
  }
  auto missing = read_geoh5_colormaps(dir_->path(), "missing.geoh5");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Invalid path (missing.geoh5)");
  EXPECT_FALSE(read_geoh5_colormaps(dir_->path(), "other.h5")) << "no GEOSCIENCE group";
  auto none = read_geoh5_colormaps(dir_->path(), "nodata.geoh5");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Geoh5, RecordedCallsRebuildTheInMemoryGeometry) {
  for (const char* link : {"pts", "lines", "tin"}) {
    SCOPED_TRACE(link);
    std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
    sinks.push_back(kyr_parsers::testing::recording_sink("recorded"));
    kyr_parsers::testing::expect_same_geometry_in_all_sinks(GeoH5Parser(path_of(link)), source(), "t.geoh5",
                                                            std::move(sinks));
  }
}

template <typename S>
class Geoh5Upload : public ::testing::Test {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(Geoh5Upload, FeatureStreams);

TYPED_TEST(Geoh5Upload, UploadsCarryAndStoreWhatMemoryHolds) {
  kyr_testing::TempDir dir("geoh5-upload");
  ASSERT_TRUE(testing::make_geoh5_fixtures(dir)) << kyr_testing::read_file(dir / "make.log");
  const FileSource source = InputDirectory{dir.path()};
  for (const char* link : {"pts", "lines", "tin"}) {
    SCOPED_TRACE(link);
    upload_test::UploadFixture carried, stored;
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(carried, GeoH5Parser(path_of(link)), source,
                                                                             "t.geoh5");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(stored, GeoH5Parser(path_of(link)), source, "t.geoh5");
  }
}

} // namespace
} // namespace kyr_parsers::geoh5
