// The EPC package over archives that python's zipfile assembles from hand-written parts: the
// catalogue of a TIN with its CRS and property, the skipped and refused parts, the warnings, the
// hostile archives, the cached input, and the header's CRS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/resqml/epc.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::resqml {
namespace {

namespace tr = kyr_helper::tracing;

Uuid uuid(std::string_view text) { return *parse_uuid(text); }

class EpcPackageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-epc");
    const std::string cmd = std::string("python3 ") + KYR_PARSERS_RESQML_FIXTURES + "/make_epc_fixtures.py " +
                            dir_->path().string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    sink_ = std::make_shared<tr::CaptureSink>();
    tr::set_filter(tr::Filter::parse("warn"));
    tr::add_sink(sink_);
  }
  void TearDown() override {
    tr::remove_sink(sink_);
    tr::set_filter(tr::Filter::off());
  }

  static FileSource source() { return InputDirectory{dir_->path()}; }
  static kyr_helper::Result<EpcPackage> read(std::string_view name, const EpcLimits& limits = {}) {
    return from_epc(source(), name, limits);
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events())
      if (e.level == tr::Level::Warn) out.push_back(e.message);
    return out;
  }

  static kyr_testing::TempDir* dir_;
  std::shared_ptr<tr::CaptureSink> sink_;
};
kyr_testing::TempDir* EpcPackageTest::dir_ = nullptr;

TEST_F(EpcPackageTest, TinWithLocalCrsAndProperty) {
  auto p = read("tin.epc");
  ASSERT_TRUE(p) << p.error().full();
  // The CRS, the TIN and the property; the external part reference is declared with the EML media
  // type and skipped; the wellbore feature is no supported type.
  ASSERT_EQ(p->size(), 3u);
  const auto& crs = p->at(uuid("11111111-2222-4333-8444-555555555555"));
  const auto* depth = std::get_if<LocalDepth3dCRS>(&crs.object);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->x_offset, 450000.25);
  EXPECT_EQ(depth->y_offset, 6500000.5);
  EXPECT_TRUE(depth->z_increasing_downward);
  ASSERT_TRUE(depth->projected_crs);
  EXPECT_EQ(depth->projected_crs->epsg_code, 23031);
  ASSERT_EQ(crs.relationships.size(), 1u);

  const auto& tin_entry = p->at(uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  EXPECT_EQ(object_kind(tin_entry.object), ObjectKind::TriangulatedSetRepresentation);
  const auto& tin = std::get<TriangulatedSetRepresentation>(tin_entry.object);
  EXPECT_EQ(tin.citation.title, "Horizon & TIN");
  ASSERT_EQ(tin.triangle_patches.size(), 1u);
  const TrianglePatch& patch = tin.triangle_patches[0];
  EXPECT_EQ(patch.count, 2u);
  EXPECT_EQ(patch.node_count, 4u);
  EXPECT_EQ(patch.triangles.null_value, -1);
  EXPECT_EQ(std::get<Hdf5Dataset>(patch.triangles.source).path_in_hdf_file,
            "/RESQML/aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee/triangles_patch0");
  EXPECT_EQ(uuid_text(patch.geometry.local_crs.uuid), "11111111-2222-4333-8444-555555555555");
  const auto& coords = std::get<point_dataset::Hdf5Array>(patch.geometry.points).coordinates;
  EXPECT_EQ(coords.tpe, "eml:Hdf5Dataset");
  ASSERT_EQ(tin_entry.relationships.size(), 3u);
  EXPECT_EQ(relationship_target_uuid(tin_entry.relationships[1].id), uuid("cccccccc-dddd-4eee-8fff-000000000000"));

  const auto& prop_entry = p->at(uuid("cccccccc-dddd-4eee-8fff-000000000000"));
  EXPECT_EQ(prop_entry.part_name, "props/obj_ContinuousProperty_cccccccc-dddd-4eee-8fff-000000000000.xml");
  const auto& prop = std::get<ContinuousProperty>(prop_entry.object);
  EXPECT_EQ(prop.indexable_element.kind, IndexableElement::Kind::Nodes);
  EXPECT_EQ(prop.property_kind.kind, "depth");
  EXPECT_EQ(prop.patch_of_values.representation_patch_index, 0u);
  EXPECT_TRUE(std::holds_alternative<relationship_id::PlainUuid>(prop_entry.relationships[0].id));

  // A part of a type no reader takes is skipped with a warning naming the part and its type.
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Unknown RESQML TYPE obj=Override { part_name: "
                            "\"/obj_WellboreFeature_0f0f0f0f-0000-4000-8000-000000000000.xml\" } tpe=obj_WellboreFeature"});

  // The same package from the cache reads to the same catalogue, in the same order.
  std::ifstream f(dir_->path() / "tin.epc", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ParserFileCache cache;
  cache.emplace("tin.epc", std::move(bytes));
  auto cached = from_epc(FileSource{cache}, "tin.epc");
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), p->size());
  for (auto a = p->begin(), b = cached->begin(); a != p->end(); ++a, ++b) {
    EXPECT_EQ(a->first, b->first);
    EXPECT_EQ(a->second.object.index(), b->second.object.index());
    EXPECT_EQ(a->second.relationships, b->second.relationships);
  }
}

// Parts in folders, their relationships in the folder's own _rels folder (or, as some packages
// keep them, under _rels/ + the whole name), related by targets relative to their folder.
TEST_F(EpcPackageTest, PartsInFolders) {
  const Uuid crs = uuid("11111111-2222-4333-8444-555555555555");
  const Uuid tin = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  const Uuid prop = uuid("cccccccc-dddd-4eee-8fff-000000000000");
  for (const char* file : {"folder.epc", "folder_whole_names.epc"}) {
    SCOPED_TRACE(file);
    auto p = read(file);
    ASSERT_TRUE(p) << p.error().full();
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    ASSERT_EQ(p->size(), 3u);
    EXPECT_EQ(p->at(tin).part_name, "namespace_resqml20/obj_TriangulatedSetRepresentation_" + uuid_text(tin) + ".xml");
    EXPECT_EQ(p->at(crs).part_name, "crs/obj_LocalDepth3dCrs_" + uuid_text(crs) + ".xml");
    // The TIN's relationships name the CRS (up and into another folder) and the property (in its
    // own folder); the proxy, named by an absolute target, is no part of the catalogue.
    const auto& rels = p->at(tin).relationships;
    ASSERT_GE(rels.size(), 2u);
    EXPECT_EQ(relationship_target_uuid(rels[0]), crs);
    EXPECT_EQ(relationship_target_uuid(rels[1]), prop);
    EXPECT_EQ(relationship_target_uuid(p->at(prop).relationships.at(0)), tin);
    EXPECT_EQ(relationship_target_uuid(p->at(crs).relationships.at(0)), tin);
  }
  // In the flat package the property's relationships lie in props/_rels/ and name the TIN by
  // "../" from their folder.
  auto flat = read("tin.epc");
  ASSERT_TRUE(flat);
  const auto& prop_rels = flat->at(prop).relationships;
  ASSERT_EQ(prop_rels.size(), 1u);
  EXPECT_EQ(prop_rels[0].target_part, tin);
}

TEST_F(EpcPackageTest, SkippedAndRefusedParts) {
  // A part without relationships part is read without relationships, and a warning names it.
  const std::string crs_part = "obj_LocalDepth3dCrs_11111111-2222-4333-8444-555555555555.xml";
  for (const std::string folder : {"", "f/"}) {
    SCOPED_TRACE(folder);
    sink_->clear();
    auto orphan = read(folder.empty() ? "orphan.epc" : "orphan_in_folder.epc");
    ASSERT_TRUE(orphan) << orphan.error().full();
    ASSERT_EQ(orphan->size(), 1u);
    const auto& entry = orphan->at(uuid("11111111-2222-4333-8444-555555555555"));
    EXPECT_TRUE(std::holds_alternative<LocalDepth3dCRS>(entry.object));
    EXPECT_TRUE(entry.relationships.empty());
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], "The part " + folder + crs_part + " (11111111-2222-4333-8444-555555555555) has no "
                             "relationships part " + folder + "_rels/" + crs_part + ".rels: it is read without "
                             "relationships, so the properties and other objects that only they would name are not found");
  }

  auto empty = read("empty.epc");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    std::string file;
    std::string display;
    std::string member; // the input location the error names ("" for none)
  };
  const std::vector<Case> cases = {
      {"empty_rels.epc", "missing field `Relationship`",
       "_rels/obj_LocalDepth3dCrs_11111111-2222-4333-8444-555555555555.xml.rels"},
      {"missing_part.epc", "specified file not found in archive", "docProps/core.xml"},
      {"no_types.epc", "specified file not found in archive", "[Content_Types].xml"},
      {"duplicate_uuid.epc",
       "Two parts carry the UUID 11111111-2222-4333-8444-555555555555: obj_LocalDepth3dCrs_11111111-2222-4333-8444-"
       "555555555555.xml and copy/obj_LocalDepth3dCrs_11111111-2222-4333-8444-555555555555.xml",
       ""},
      {"tin_no_patch.epc", "At least on triangle_patch.", ""},
      {"empty_part_name.epc", "an Override names an empty PartName", ""},
      {"entity.epc", "document type declaration declares entities: refused",
       "obj_OrganizationFeature_eeeeeeee-1111-4222-8333-444444444444.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = read(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
    if (!c.member.empty()) {
      ASSERT_TRUE(r.error().input_location());
      EXPECT_EQ(r.error().input_location()->file, c.member);
    }
  }
  EXPECT_FALSE(read("not_a_zip.epc"));
  EXPECT_FALSE(read("absent.epc"));
  EXPECT_FALSE(read("../outside.epc"));
}

TEST_F(EpcPackageTest, InflatedPartsAreCapped) {
  // 4 MiB of blanks in a 5 KiB archive: refused under a 1 MiB cap, read under the default one.
  auto capped = read("inflating.epc", EpcLimits{1 << 20});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().display(), "I/O error: the part holds more than 1048576 bytes");
  auto whole = read("inflating.epc");
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_EQ(whole->size(), 1u);
}

TEST(ResqmlPackage, TriangulatedFromPrecursor) {
  TrianglePatch patch;
  patch.count = 1;
  const Citation first{"first", "o", "c"};
  TriangulatedPrecursor p{uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"),
                          {triangulated_set_child::SurfaceRole{}, first, Citation{"second", "o", "c"}, patch}};
  auto t = triangulated_from_precursor(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->citation, first);
  EXPECT_EQ(t->triangle_patches.size(), 1u);
  auto no_patch = triangulated_from_precursor(TriangulatedPrecursor{p.uuid, {first}});
  ASSERT_FALSE(no_patch);
  EXPECT_EQ(no_patch.error().display(), "At least on triangle_patch.");
  auto neither = triangulated_from_precursor(TriangulatedPrecursor{p.uuid, {triangulated_set_child::SurfaceRole{}}});
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(), "Exactly one citation.");
}

TEST(ResqmlPackage, LocalCrsIntoHeader) {
  const Uuid depth_id = uuid("11111111-2222-4333-8444-555555555555");
  const Uuid time_id = uuid("22222222-2222-4333-8444-555555555555");
  const Uuid rep_id = uuid("33333333-2222-4333-8444-555555555555");
  EpcPackage package;
  package[depth_id].object = LocalDepth3dCRS{};
  LocalTime3dCRS time;
  time.projected_crs.epsg_code = 32631;
  package[time_id].object = time;
  package[rep_id].object = PointSetRepresentation{};

  GeometryFileHeader h;
  apply_local_crs_to_header(package, depth_id, h);
  ASSERT_TRUE(h.srs);
  EXPECT_EQ(*h.srs, LayerSrs{});
  EXPECT_EQ(h.temporal_z_axis, false);

  GeometryFileHeader t;
  t.srs = LayerSrs{std::string("+proj=longlat"), std::nullopt};
  apply_local_crs_to_header(package, time_id, t);
  EXPECT_EQ(*t.srs, (LayerSrs{std::nullopt, 32631}));
  EXPECT_EQ(t.temporal_z_axis, true);

  for (const Uuid& other : {rep_id, uuid("44444444-2222-4333-8444-555555555555")}) {
    GeometryFileHeader u;
    apply_local_crs_to_header(package, other, u);
    EXPECT_FALSE(u.srs);
    EXPECT_EQ(u.temporal_z_axis, false);
  }
  GeometryFileHeader e;
  apply_local_crs_to_header(EpcPackage{}, depth_id, e);
  EXPECT_FALSE(e.srs);
}

} // namespace
} // namespace kyr_parsers::resqml
