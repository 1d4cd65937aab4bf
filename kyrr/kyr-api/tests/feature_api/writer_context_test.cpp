// What a download tells its writer besides the options: the profile data of a downloaded header
// (aliases with access levels, constrained rows per geometry id) and, through the stand-in, the
// SRS and feature id that the I3S package needs, the custom transform that IFC's map conversion
// carries and the aliases that the web viewer's profile attributes show. Several features go
// into one archive only in the archive formats.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_testing/temp_dir.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;

::FeatureAttributeValue constrained(const std::string& name, std::string key, std::vector<std::string> columns) {
  ::FeatureAttributeValue v;
  v.mutable_description()->set_name(name);
  v.mutable_value()->set_string_value(std::move(key));
  // Each column text becomes one constraint value of the entry. With an empty `columns` the entry
  // keeps its name and key but has no row, which is the case the tests below expect to be left
  // out.
  for (auto& c : columns) v.add_constraint_values()->set_string_value(std::move(c));
  return v;
}

TEST(WebBinaryProfileData, AliasesAndConstrainedRowsOfAProfileHeader) {
  ::LoadFeatureStream::Header header;
  // "label" is mapped twice: the second mapping replaces the first, so the alias read back is
  // "Label" and not "first". Level 1 comes back as Partner, while 7, given to "owner", comes back
  // as Public instead of failing.
  auto* a = header.add_simple_attribute_mapping();
  a->set_attribute_name("label");
  a->set_alias("first");
  a = header.add_simple_attribute_mapping();
  a->set_attribute_name("label");
  a->set_alias("Label");
  a->set_web_access_level(static_cast<::WebAccessLevel>(1));
  a = header.add_simple_attribute_mapping();
  a->set_attribute_name("owner");
  a->set_alias("Owner");
  a->set_web_access_level(static_cast<::WebAccessLevel>(7));
  auto* g = header.add_per_geometry_attribute_mappings();
  g->set_geom_id(5);
  *g->add_constrained_attribute_mapping() = constrained("unit", "u1", {"Unit one", "#ff0000"});
  *g->add_constrained_attribute_mapping() = constrained("empty", "x", {});
  g = header.add_per_geometry_attribute_mappings(); // no rows: left out
  g->set_geom_id(6);
  *g->add_constrained_attribute_mapping() = constrained("empty", "x", {});
  g = header.add_per_geometry_attribute_mappings(); // a later entry of an id wins
  g->set_geom_id(5);
  *g->add_constrained_attribute_mapping() = constrained("unit", "u2", {"Unit two"});

  // Not a profile: nothing.
  auto none = kyr3_api::feature_api::web_binary_profile_data(header, "PL");
  // The result has two layers: the outer one says that the call did not fail, the inner one
  // whether there is any profile data. A header that is no profile is a success without data, so
  // both are checked.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  header.set_geom_is_profile(true);
  auto data = kyr3_api::feature_api::web_binary_profile_data(header, "PL");
  ASSERT_TRUE(data) << data.error().display();
  ASSERT_TRUE(*data);
  using kyr_writers::WebAccessLevel;
  EXPECT_EQ((*data)->aliases.at("label"), (kyr_writers::WriterAttributeAlias{"Label", WebAccessLevel::Partner}));
  EXPECT_EQ((*data)->aliases.at("owner").web_access_level, WebAccessLevel::Public);
  // Geometry 5 occurs twice in the header but has one key, and 6 had only an entry without
  // columns, so a single id remains.
  ASSERT_EQ((*data)->constrained_data.size(), 1u);
  const auto& rows = (*data)->constrained_data.at(5);
  // The second entry of id 5 replaces the first as a whole. The rows are not merged: "u1" with its
  // two columns is gone and just "u2" with "Unit two" is left.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].attribute_name, "unit");
  EXPECT_EQ(rows[0].key_value, kyr_geometry::ObjectAttributeValue{std::string("u2")});
  EXPECT_EQ(rows[0].column_values, (std::vector<kyr_geometry::ObjectAttributeValue>{{std::string("Unit two")}}));
  EXPECT_EQ((*data)->position_line_kind_name, "PL");

  // An entry with rows but no description cannot be named.
  ::FeatureAttributeValue nameless = constrained("unit", "u1", {"Unit one"});
  // The attribute name lives in the description, so clearing it takes the name away while the row
  // "Unit one" stays.
  nameless.clear_description();
  const auto refused = kyr3_api::feature_api::constrained_attribute_entry(nameless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "field 'description' is set.");
  // Without rows the missing description no longer matters: the same entry is now a success with
  // an empty value, so the rows are looked at before the description is demanded.
  nameless.clear_constraint_values();
  EXPECT_FALSE(*kyr3_api::feature_api::constrained_attribute_entry(nameless));
}

TEST(ResolveSrsText, TheHeadersSrsFirstThenTheRequestsDefinition) {
  ::LoadFeatureStream::Header none, proj4, def;
  // Three kinds of header: no SRS at all, a proj4 text, and a definition by authority and code.
  // The first leaves the request to decide, the other two decide by themselves.
  proj4.mutable_srs()->set_proj4("+proj=longlat +datum=WGS84");
  def.mutable_srs()->mutable_srs_def()->set_code_type("EPSG");
  def.mutable_srs()->mutable_srs_def()->set_code_name("25832");
  kyr3_api::RequestSrsAbi by_param, by_id;
  by_param.variant = kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Epsg, "4326"};
  by_id.variant = kyr3_api::SrsDbIdAbi{7};
  struct Row {
    const ::LoadFeatureStream::Header* header;
    std::optional<kyr3_api::RequestSrsAbi> request;
    std::string text;  // empty: refused
    std::string error;
  };
  // The spelling shows which source was used: the header's definition gives "EPSG:25832", the
  // request's parameter gives "Epsg: 4326" with a space. A database id is passed over when the
  // header has an SRS, but cannot be turned into text on its own, so `by_id` succeeds with `def`
  // and is refused with `none`.
  const Row rows[] = {
      {&proj4, std::nullopt, "proj4:+proj=longlat +datum=WGS84", ""},
      {&def, by_param, "EPSG:25832", ""},
      {&def, by_id, "EPSG:25832", ""},
      {&none, by_param, "Epsg: 4326", ""},
      {&none, std::nullopt, "", "Impossible to determine SRS."},
      {&none, by_id, "", "Malconfigured SRS request: Some(DbId(7))"},
  };
  for (const auto& row : rows) {
    const auto got = kyr3_api::feature_api::resolve_srs_text(row.request, *row.header);
    // A row expects either a text or an error. The ASSERTs stop the test before a result of the
    // wrong kind is dereferenced.
    if (row.error.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, row.text);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().display(), row.error);
    }
  }
}

std::string id16(std::string id) {
  // Pads with underscores or cuts to exactly 16 bytes: "pl" becomes "pl" and 14 underscores. Names
  // that share their first 16 characters would give the same id.
  id.resize(16, '_');
  return id;
}

void add_attribute(::LoadFeatureStream::Header* h, const std::string& name, std::int64_t id, const std::string& text) {
  auto* a = h->add_feature_attribute_values();
  a->set_name(name);
  a->set_id(id);
  a->mutable_value()->set_string_value(text);
}

// Unlike `add_attribute` this stores an integer value. The gid matters to the web test below,
// where 41 of the position line turns up in the file name "41_attrs.json".
void add_gid(::LoadFeatureStream::Header* h, std::int64_t gid) {
  auto* a = h->add_feature_attribute_values();
  a->set_name("m_gid");
  a->set_id(-1);
  a->mutable_value()->set_int_value(gid);
}

/// The parts of one geometry: its points and primitives (of `corners` indices each) and footer.
void add_body(std::vector<::LoadFeatureStream>& out, const std::string& id, const std::vector<std::array<double, 3>>& points,
              const std::vector<std::vector<std::uint64_t>>& primitives) {
  ::LoadFeatureStream p;
  // The points, the primitives and the footer carry the same padded id as the header, which the
  // caller has to push first. The indices count from 0 in the order of `points`.
  p.mutable_point_buffer()->set_id(id16(id));
  for (const auto& q : points) {
    auto* pt = p.mutable_point_buffer()->add_points();
    pt->set_x(q[0]);
    pt->set_y(q[1]);
    pt->set_z(q[2]);
  }
  out.push_back(std::move(p));
  ::LoadFeatureStream s;
  s.mutable_primitive_buffer()->set_id(id16(id));
  for (const auto& prim : primitives) {
    auto* m = s.mutable_primitive_buffer()->add_primitives();
    for (auto i : prim) m->add_indices(i);
  }
  out.push_back(std::move(s));
  ::LoadFeatureStream f;
  f.mutable_footer()->set_id(id16(id));
  out.push_back(std::move(f));
}

/// A stored TIN of one triangle, with the SRS given by authority and code (none when empty).
std::vector<::LoadFeatureStream> tin_stream(const std::string& code) {
  std::vector<::LoadFeatureStream> out;
  ::LoadFeatureStream m;
  auto* h = m.mutable_header();
  h->set_name("surface");
  h->set_feature_type(::FeatureClassType_Tin);
  h->set_id(id16("surface"));
  // An empty code leaves the SRS field unset rather than set to an empty definition; the refusal
  // of the I3S download below depends on that.
  if (!code.empty()) {
    auto* def = h->mutable_srs()->mutable_srs_def();
    def->set_code_type("EPSG");
    def->set_code_name(code);
    def->set_prefer_authority_definition(true);
  }
  out.push_back(std::move(m));
  add_body(out, "surface", {{7.0, 50.0, 0}, {7.1, 50.0, 0}, {7.0, 50.1, 10}}, {{0, 1, 2}});
  return out;
}

/// A profile whose header names the alias of "label"; its position line carries that label.
std::vector<::LoadFeatureStream> aliased_profile_stream() {
  std::vector<::LoadFeatureStream> out;
  // Appends just the header message; the body has to follow by `add_body`. The id "section"
  // selects the parent branch, where `kind` is not used; any other id becomes a child of the
  // section.
  const auto header = [&](const std::string& id, const std::string& kind, ::FeatureClassType type, std::int64_t gid) {
    ::LoadFeatureStream m;
    auto* h = m.mutable_header();
    h->set_name(id);
    h->set_feature_type(type);
    h->set_id(id16(id));
    add_gid(h, gid);
    if (id == "section") {
      h->set_geom_is_profile(true);
      // Has to agree with the number of child headers pushed below: "pl" and "h".
      h->set_subgeometry_count(2);
      auto* a = h->add_simple_attribute_mapping();
      a->set_attribute_name("label");
      a->set_alias("Label shown");
      a->set_web_access_level(static_cast<::WebAccessLevel>(2));
    } else {
      // The link to the parent is its padded id, so it must be built by `id16` from the same name
      // as the section's own header.
      h->set_belongs_to(id16("section"));
      add_attribute(h, "m_subfeature_kind", -1, kind);
      add_attribute(h, "label", 12, "PL-1");
    }
    out.push_back(std::move(m));
  };
  // Order matters: the parent's header opens the stream, each child follows with its header,
  // buffers and footer, and the parent's footer comes last, after both children.
  header("section", "", ::FeatureClassType_Profile, 40);
  header("pl", "Position Line", ::FeatureClassType_MultiLine, 41);
  add_body(out, "pl", {{0, 0, 0}, {10, 0, 0}}, {{0, 1}});
  header("h", "Horizon", ::FeatureClassType_MultiLine, 42);
  add_body(out, "h", {{2, 0, -1}, {8, 0, -2}}, {{0, 1}});
  ::LoadFeatureStream f;
  f.mutable_footer()->set_id(id16("section"));
  out.push_back(std::move(f));
  return out;
}

class WriterContextDownloads : public kyr_feature_testing::DownloadFixture {
protected:
  // Copies by length, so zero bytes in a binary file do not end the text and a search covers the
  // whole content.
  static std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(WriterContextDownloads, TheI3SPackageTakesTheHeadersSrsAndTheFeatureId) {
  script(700, tin_stream("4326"));
  const auto out = download(request(700, wo::I3S{}));
  ASSERT_TRUE(out.ok()) << out.message();
  const auto files = out.value<kyr3_api::DownloadResultAbi>().files;
  ASSERT_EQ(files.size(), 1u);
  // The file takes its name from the header's name, "surface", and not from the feature id 700.
  EXPECT_EQ(files[0].name, "surface.slpk");

  // Without an SRS in the header there is no WKT to write: refused before anything is written.
  script(701, tin_stream(""));
  const auto refused = download(request(701, wo::I3S{}));
  ASSERT_FALSE(refused.ok());
  // The refusal must not come from a missing feature id, since the request has one. The actual
  // wording is left open.
  EXPECT_NE(refused.message(), "Expected a feature id");
}

TEST_F(WriterContextDownloads, IfcCarriesTheSrsAndTheCustomTranslation) {
  script(702, tin_stream("25832"));
  auto r = request(702, wo::Ifc{});
  kyr3_api::CustomTransformationAbi t;
  // Three different values, so that each can be recognised in the map conversion.
  t.translate = {100, 200, 300};
  t.scale = {1, 1, 1};
  r.params.custom_transformation = t;
  const auto out = download(r);
  ASSERT_TRUE(out.ok()) << out.message();
  const auto files = out.value<kyr3_api::DownloadResultAbi>().files;
  ASSERT_EQ(files.size(), 1u);
  const std::string ifc = text(files[0].content);
  EXPECT_NE(ifc.find("IFCPROJECTEDCRS('EPSG:25832'"), std::string::npos);
  const auto at = ifc.find("IFCMAPCONVERSION(");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the one line of the map conversion, so that a number elsewhere in the file cannot
  // satisfy the checks. Without a newline after it, the length is so large that `substr` takes the
  // rest of the text.
  const std::string line = ifc.substr(at, ifc.find('\n', at) - at);
  EXPECT_NE(line.find("100."), std::string::npos) << line;
  EXPECT_NE(line.find("200."), std::string::npos) << line;
  EXPECT_NE(line.find("300."), std::string::npos) << line;
}

TEST_F(WriterContextDownloads, ATransformThatCannotBeInvertedIsRefusedBeforeAnythingIsWritten) {
  // Into memory and into a directory, for IFC and for any other writer: a scale of 0 and an
  // axis read twice are named.
  struct Case {
    kyr3_api::Point scale;
    kyr3_api::Axis z_axis_swap;
    const char* message;
  };
  // Each case breaks one thing: the first has a zero Y scale with Z left in place, the second has
  // sound scales but lets output Z read X, which output X reads already.
  const Case cases[] = {
      {{1, 0, 1}, kyr3_api::Axis::Z, "Custom transform is not invertible: the scale of the Y axis is 0"},
      {{1, 1, 1}, kyr3_api::Axis::X, "Custom transform is not invertible: the input axis X is read by two output axes"},
  };
  for (const Case& c : cases) {
    for (const kyr_writers::WriterOptionsAbi& options : {kyr_writers::WriterOptionsAbi{wo::Ifc{}},
                                                         kyr_writers::WriterOptionsAbi{wo::Sfs{}}}) {
      SCOPED_TRACE(c.message);
      auto r = request(704, options);
      kyr3_api::CustomTransformationAbi t;
      t.scale = c.scale;
      t.z_axis_swap = c.z_axis_swap;
      r.params.custom_transformation = t;
      script(704, tin_stream("25832"));
      EXPECT_EQ(download(r).message(), c.message);
      // Scripted anew, so that the save has a stream of its own after the download. The directory
      // is new in each round too, so a file found in it could come from this save alone.
      script(704, tin_stream("25832"));
      kyr_testing::TempDir dir;
      EXPECT_EQ(save(dir.path().string(), r).message(), c.message);
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

TEST_F(WriterContextDownloads, TheWebBinaryProfileShowsTheHeadersAliases) {
  script(703, aliased_profile_stream());
  // The kind named here matches "m_subfeature_kind" of "pl", which makes that child the position
  // line; "h" is a "Horizon".
  const auto out = download(request(703, wo::KyrWebBin{"Position Line"}));
  ASSERT_TRUE(out.ok()) << out.message();
  // Without this flag the test would pass when no attribute file is written, as the checks in the
  // loop would not run.
  bool found = false;
  for (const auto& f : out.value<kyr3_api::DownloadResultAbi>().files) {
    const std::string t = text(f.content);
    if (f.name == "41_attrs.json") {
      found = true;
      EXPECT_NE(t.find("\"alias\":\"Label shown\""), std::string::npos) << t;
      // "Private" is the access level 2 that the section's header gives to the alias.
      EXPECT_NE(t.find("\"accessLevel\":\"Private\""), std::string::npos) << t;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(WriterContextDownloads, SeveralFeaturesGoIntoOneArchiveOnlyInArchiveFormats) {
  script(710, tin_stream("25832"));
  script(711, tin_stream("25832"));
  auto r = request(710, wo::Gpkg{});
  r.params.feature_ids = {710, 711};
  // One entry for each feature id, here without a colormap; the list is kept as long as
  // `feature_ids`.
  r.params.colormap_ids = {std::nullopt, std::nullopt};
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  r.params.requested_srs = srs;

  kyr_testing::TempDir dir;
  r.writer_options = wo::Sfs{};
  EXPECT_EQ(save(dir.path().string(), r).message(), "Multi-geometry download to single archive is not supported for Sfs");
  r.writer_options = wo::GeoJson{};
  EXPECT_EQ(save(dir.path().string(), r).message(),
            "Multi-geometry download to single archive is not supported for GeoJson");
  // The lock is set after the two format refusals and combined with Gpkg, which takes several
  // features, so this message can come from the lock alone.
  r.params.lock = true;
  r.writer_options = wo::Gpkg{};
  EXPECT_EQ(save(dir.path().string(), r).message(), "Cannot download multiple geometries as a single file with lock.");
  // The three saves share one directory, so this covers all of them: no refusal left a file
  // behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
