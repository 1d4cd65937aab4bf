// The rights the stand-in administers, held through the exports: a user of level Read with a read
// grant on a class reads its features but changes none of them, and a user without a grant at
// the class (of level Write) does neither, in every call that reads or changes a class's
// features. The admin's feature, its lock and its name stay as they were.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/catalog_api/ffi.hpp"
#include "kyr3_api/diva_api/ffi.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/geometry_hull_api/ffi.hpp"
#include "kyr3_api/intersection_api/ffi.hpp"
#include "kyr3_api/property_api/ffi.hpp"
#include "kyr3_api/user_api/ffi.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_storage_server/rights.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace {

using namespace kyr3_api;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;

using kyr_stable_testing::via;

// The handles of one user: the stable client and the full one.
struct Handles {
  KyrStableClient* stable = nullptr;
  KyrClient* full = nullptr;
};

enum class Need { Read, Write };

struct Case {
  const char* name;
  Need need;
  std::function<Outcome(const Handles&)> call;
  bool reader_succeeds = true; // a read that the reader's grant lets through to its answer
};

class Rights : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    class_id_ = make_class("guarded", {NewFeatureAttributeAbi{"depth", AttributeDataTypeAbi::Int, {}, {}}});
    feature_ = upload(class_id_, "well", {"multipoint z ((1 0 0), (2 0 0), (2 3 0))"}).id;
    ASSERT_GT(feature_, 0);
    // The admin's lock, for the calls that name a lock, and a hull to remove.
    const Bytes fid = enc(feature_), area = enc(std::optional<kyr3_api::BoundingBox>{}), width = enc(std::optional<double>{});
    const auto locked = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(area), ARG(width));
    ASSERT_TRUE(locked.ok()) << locked.message();
    lock_ = locked.value<LockInfoAbi>().lock;
    const auto hull = via(geometry_hull_api::ffi_calculate_concave_hull2, full_, fid, enc(std::int32_t{3}),
                          enc(std::int32_t{1}), enc(false));
    ASSERT_TRUE(hull.ok()) << hull.message();

    reader_ = user("reader", AccessLevelAbi::Read);
    stranger_ = user("stranger", AccessLevelAbi::Write);
    grant(reader_.id, AccessLevelAbi::Read);
    as_reader_ = connect_as("reader");
    as_stranger_ = connect_as("stranger");
    kyr_testing::write_file(dir_ / "texture.png", "not really a png");
  }
  void TearDown() override {
    for (const Handles& h : opened_) {
      kyr3_api::connection::ffi_free_stable_client(h.stable);
      kyr3_api::connection::ffi_free_client(h.full);
    }
    StableFixture::TearDown();
  }

  UserAbi user(const std::string& name, AccessLevelAbi level) {
    const Bytes n = enc(name), pw = enc(name + "-pw"), l = enc(level);
    EXPECT_TRUE(via(user_api::ffi_create_user2, full_, n, pw, l).ok());
    for (const auto& u : via(user_api::ffi_list_users2, full_).value<std::vector<UserAbi>>())
      if (u.name == name) return u;
    ADD_FAILURE() << "no user " << name;
    return {};
  }
  void grant(std::int32_t user_id, AccessLevelAbi level) {
    const Bytes target = enc(class_id_), grantee = enc(GranteeAbi{GranteeUser{user_id}}), l = enc(level);
    const auto granted = via(user_api::ffi_grant_right_for_feature_class, full_, target, grantee, l);
    EXPECT_TRUE(granted.ok()) << granted.message();
  }
  Handles connect_as(const std::string& name) {
    const std::string pw = name + "-pw";
    char* error = nullptr;
    Handles h;
    h.stable = kyr3_api::connection::ffi_stable_connect("127.0.0.1", server_.port(), name.c_str(), pw.c_str(),
                                                        kyr_api_testing::ca_files().pem.c_str(), &error);
    EXPECT_NE(h.stable, nullptr) << (error ? error : "");
    h.full = kyr3_api::connection::ffi_connect("127.0.0.1", server_.port(), name.c_str(), pw.c_str(),
                                               kyr_api_testing::ca_files().pem.c_str(), &error);
    EXPECT_NE(h.full, nullptr) << (error ? error : "");
    opened_.push_back(h);
    return h;
  }

  // Every call that reads or changes the class's features, through the exports.
  std::vector<Case> feature_calls() {
    const std::int64_t fid = feature_;
    const auto ufid = static_cast<std::uint64_t>(fid);
    const auto srs = RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt};
    DownloadSfsRequest sfs;
    sfs.feature_id = ufid;
    DownloadSfsRequest sfs_locked = sfs;
    sfs_locked.with_lock = true;
    UpdateFeatureFromSfs update;
    update.geometry.push_back({'p'});
    update.lock = lock_;
    UploadFeatureFromSfs upload;
    upload.target_feature_class_id = static_cast<std::uint64_t>(class_id_);
    upload.feature_name = "intruder";
    const std::string points = "multipoint z ((5 5 5))";
    upload.geometry.emplace_back(points.begin(), points.end());
    DownloadRequestAbi download;
    download.params.feature_ids = {fid};
    download.params.colormap_ids = {std::nullopt};
    download.writer_options = kyr_writers::writer_options::Sfs{};
    const FeatureAttributeIdentifierAbi depth = kyr3_api::AttributeNameAndId{"depth", class_id_, std::nullopt};
    const std::string texture = (dir_ / "texture.png").string();

    namespace fa = feature_api;
    namespace fc = feature_class;
    namespace hull = geometry_hull_api;
    return {
        // Reading: stable feature service, locks and commits.
        {"describe the feature", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_get_feature_description, h.stable, enc(fid)); }},
        {"list the class's features", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_list_features_of_class2, h.stable, enc(class_id_)); }},
        {"attribute values", Need::Read,
         [=, this](const Handles& h) {
           return via(stable_api::ffi_get_feature_attribute_values, h.stable, enc(fid), enc(std::optional<std::int64_t>{}));
         }},
        {"download as SFS", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_download_feature_as_sfs, h.stable, enc(sfs)); }},
        {"list the feature's locks", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_get_lock_infos, h.stable, enc(fid)); }},
        {"describe the feature of a lock", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_get_feature_description_for_lock, h.stable, enc(lock_)); }},
        {"list the feature's commits", Need::Read,
         [=, this](const Handles& h) { return via(stable_api::ffi_list_commits_by_feature, h.stable, enc(fid)); }},
        // Reading: feature service, downloads, hulls, properties, sections.
        {"download", Need::Read, [=, this](const Handles& h) { return via(fa::ffi_download_feature2, h.full, enc(download)); }},
        {"attribute values of the class", Need::Read,
         [=, this](const Handles& h) {
           return via(fa::ffi_get_feature_attribute_values_of_feature_class2, h.full,
                      enc(static_cast<std::uint64_t>(class_id_)));
         }},
        {"attribute value versions", Need::Read,
         [=, this](const Handles& h) {
           return via(fa::ffi_list_versioned_feature_attribute_values_for_feature2, h.full, enc(ufid));
         }},
        {"box", Need::Read,
         [=, this](const Handles& h) {
           return via(fa::ffi_get_feature_bbox_transformed2, h.full, enc(fid), enc(std::optional<RequestSrsAbi>{}));
         }},
        {"with sub-geometries", Need::Read,
         [=, this](const Handles& h) { return via(fa::ffi_get_feature_with_subgeometries2, h.full, enc(fid)); }},
        {"texture download", Need::Read,
         [=, this](const Handles& h) {
           return via(fa::ffi_test_download_texture_for_tin2, h.full, enc(ufid), enc(dir_.path().string()));
         }},
        {"has a hull", Need::Read, [=, this](const Handles& h) { return via(hull::ffi_has_geometry_hull2, h.full, enc(fid)); }},
        {"hull as GeoJSON", Need::Read,
         [=, this](const Handles& h) { return via(hull::ffi_get_latest_geojson_hull_geometry2, h.full, enc(fid)); }},
        {"histogram", Need::Read,
         [=, this](const Handles& h) {
           return via(property_api::ffi_compute_histogram2, h.full, enc(fid), enc(std::string("none")),
                      enc(std::string(R"({"numberOfBins":4})")));
         },
         false},
        {"cross section", Need::Read,
         [=, this](const Handles& h) {
           return via(intersection_api::ffi_cross_section_from_features, h.full, enc(std::vector<std::int64_t>{fid}),
                      enc(srs), enc(std::vector<kyr3_api::Point2>{{0, 0}, {5, 5}}), enc(CrossSectionParametersAbi{}));
         }},
        // Changing.
        {"delete the feature", Need::Write,
         [=, this](const Handles& h) { return via(stable_api::ffi_delete_feature, h.stable, enc(fid)); }},
        {"lock the feature", Need::Write,
         [=, this](const Handles& h) {
           return via(stable_api::ffi_acquire_lock, h.stable, enc(fid), enc(std::optional<kyr3_api::BoundingBox>{}),
                      enc(std::optional<double>{}));
         }},
        {"release the lock", Need::Write,
         [=, this](const Handles& h) { return via(stable_api::ffi_release_lock, h.stable, enc(lock_)); }},
        {"download with lock", Need::Write,
         [=, this](const Handles& h) { return via(stable_api::ffi_download_feature_as_sfs, h.stable, enc(sfs_locked)); }},
        {"update attribute values", Need::Write,
         [=, this](const Handles& h) {
           return via(stable_api::ffi_update_feature_attribute_values, h.stable, enc(fid),
                      enc(std::vector<FeatureAttributeInAbi>{}), enc(std::optional<std::string>{}));
         }},
        {"update from SFS", Need::Write,
         [=, this](const Handles& h) { return via(stable_api::ffi_update_feature_from_sfs, h.stable, enc(update)); }},
        {"upload into the class", Need::Write,
         [=, this](const Handles& h) { return via(stable_api::ffi_upload_new_feature_from_sfs, h.stable, enc(upload)); }},
        {"rename the feature", Need::Write,
         [=, this](const Handles& h) {
           return via(fa::ffi_update_feature_attribute_value2, h.full, enc(ufid),
                      enc(std::optional<FeatureAttributeInAbi>{}), enc(std::optional<std::string>("renamed")));
         }},
        {"texture upload", Need::Write,
         [=, this](const Handles& h) { return via(fa::ffi_stream_texture_for_tin2, h.full, enc(ufid), enc(texture)); }},
        {"compute a hull", Need::Write,
         [=, this](const Handles& h) {
           return via(hull::ffi_calculate_concave_hull2, h.full, enc(fid), enc(std::int32_t{3}), enc(std::int32_t{1}),
                      enc(false));
         }},
        {"remove the hull", Need::Write,
         [=, this](const Handles& h) { return via(hull::ffi_remove_latest_geometry_hull2, h.full, enc(fid)); }},
        {"rename an attribute", Need::Write,
         [=, this](const Handles& h) {
           return via(fc::ffi_rename_feature_attribute2, h.full, enc(depth), enc(std::string("height")));
         }},
        {"delete an attribute", Need::Write,
         [=, this](const Handles& h) { return via(fc::ffi_delete_feature_attribute2, h.full, enc(depth)); }},
    };
  }

  kyr_testing::TempDir dir_;
  std::int64_t class_id_ = 0;
  std::int64_t feature_ = 0;
  std::string lock_;
  UserAbi reader_, stranger_;
  Handles as_reader_, as_stranger_;
  std::vector<Handles> opened_; // freed at the end of each test
};

TEST_F(Rights, AReadGrantReadsButChangesNothingAndNoGrantDoesNeither) {
  ASSERT_NE(reader_.id, 1);
  ASSERT_NE(stranger_.id, 1); // the class's owner
  namespace fa = feature_api;
  namespace fc = feature_class;
  namespace hull = geometry_hull_api;
  const std::int64_t fid = feature_;
  const auto ufid = static_cast<std::uint64_t>(fid);
  const std::vector<Case> cases = feature_calls();
  const std::string read_refusal = "no read access to feature class " + std::to_string(class_id_);
  const std::string write_refusal = "no write access to feature class " + std::to_string(class_id_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("reader");
      const Outcome out = c.call(as_reader_);
      if (c.need == Need::Read) {
        EXPECT_EQ(out.message().find("access to feature class"), std::string::npos) << out.message();
        if (c.reader_succeeds) {
          EXPECT_TRUE(out.ok()) << out.message();
        }
      } else {
        EXPECT_EQ(out.kind(), ErrorKind::AccessDenied) << out.message();
        EXPECT_NE(out.message().find(write_refusal), std::string::npos) << out.message();
      }
    }
    {
      SCOPED_TRACE("stranger");
      const Outcome out = c.call(as_stranger_);
      EXPECT_EQ(out.kind(), ErrorKind::AccessDenied) << out.message();
      EXPECT_NE(out.message().find(c.need == Need::Read ? read_refusal : write_refusal), std::string::npos)
          << out.message();
    }
  }

  // Nothing changed: the feature, its name, its one lock (the admin's), its hull, the attribute.
  const auto stored = store().feature(feature_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description.name(), "well");
  const auto locks = store().locks();
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].key, lock_);
  EXPECT_TRUE(via(hull::ffi_has_geometry_hull2, full_, enc(fid)).value<bool>());
  EXPECT_EQ(server_.server().state().features().size(), 1u);
  const auto attribute = via(fc::ffi_resolve_feature_attribute_by_name2, full_, enc(std::string("guarded")),
                             enc(std::string("depth")), enc(std::string()));
  EXPECT_TRUE(attribute.ok()) << attribute.message();

  // A write grant lets a user of level Write change the features; one of level Read changes
  // nothing, whatever it was granted.
  grant(reader_.id, AccessLevelAbi::Write);
  grant(stranger_.id, AccessLevelAbi::Write);
  const auto rename = [&](const Handles& h, const char* name) {
    return via(fa::ffi_update_feature_attribute_value2, h.full, enc(ufid), enc(std::optional<FeatureAttributeInAbi>{}),
               enc(std::optional<std::string>(name)));
  };
  const auto refused = rename(as_reader_, "by the reader");
  EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
  EXPECT_EQ(refused.message(), "no write access: user reader may only read");
  const auto renamed = rename(as_stranger_, "renamed");
  EXPECT_TRUE(renamed.ok()) << renamed.message();
  EXPECT_EQ(store().feature(feature_)->description.name(), "renamed");
}

// Every other method that changes what the admin made, through the exports: class properties
// and aliases, levels of detail, the model tree (elements, links, descriptions, values),
// commits, SRS, query filters and new classes. A user of level Read with read grants on the
// class, the element and the description, and one of level Read without any grant, are refused
// each (AccessDenied) and the admin's listings read the same afterwards; the user without a grant
// reads no element's values. Every method that the rights table counts as a change is driven
// here or by the test above, but those the list below names.
TEST_F(Rights, EveryChangeOfTheAdminsDataIsRefusedToReadersAndStrangers) {
  namespace fc = feature_class;
  namespace diva = diva_api;
  const std::int64_t fid = feature_;
  const Bytes cls = enc(class_id_);

  // The admin's data beside the class: a property with an alias, an attribute alias, a second
  // feature as a level of detail, an element linked at the root with the feature below it, a
  // model property with a value on the element, a commit and a query filter.
  const auto porosity =
      via(fc::ffi_add_feature_property2, full_, cls, enc(NewFeaturePropertyAbi{"porosity", {}, 1, {}, {}}))
          .value<FeaturePropertyAbi>();
  const FeaturePropertyIdentifierAbi property = FeatureItemIdAbi{porosity.id};
  const FeatureAttributeIdentifierAbi depth = kyr3_api::AttributeNameAndId{"depth", class_id_, std::nullopt};
  ASSERT_TRUE(via(fc::ffi_create_update_feature_attribute_alias2, full_, enc(depth), enc(std::string("Tiefe")),
                  enc(WebAccessLevelAbi::Public), enc(false))
                  .ok());
  ASSERT_TRUE(via(fc::ffi_create_update_feature_property_alias2, full_, enc(property), enc(std::string("Por")),
                  enc(WebAccessLevelAbi::Public))
                  .ok());
  const std::int64_t coarse = upload(class_id_, "coarse", {"multipoint z ((1 0 0))"}).id;
  ASSERT_TRUE(via(lod_api::ffi_create_level_of_detail2, full_, enc(fid), enc(coarse)).ok());
  const auto element = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"model", 1}))).value<DivaElementAbi>();
  const auto link = [&](std::int64_t parent, std::int64_t ref, TargetTypeAbi type) {
    return STABLE_CALL(create_link_adjacency, client_, ARG(enc(parent)), ARG(enc(ref)), ARG(enc(type)),
                       ARG(enc(std::int32_t{1})), ARG(enc(std::int64_t{0})))
        .value<NodeLinkAbi>();
  };
  const auto root = link(0, element.id, TargetTypeAbi::Element);
  const auto placed = link(root.id, coarse, TargetTypeAbi::Geometry);
  const auto desc = via(diva::ffi_create_diva_property_desc2, full_, enc(std::string("thickness")),
                        enc(DivaPropertyTypeAbi::DOUBLE), enc(std::int32_t{1}),
                        enc(std::optional<NewConstrainedAttributeDataAbi>{}))
                        .value<DivaPropertyDescAbi>();
  const Bytes value = enc(DivaAttributeValueAbi(12.5));
  ASSERT_TRUE(via(diva::ffi_create_diva_property_value2, full_, enc(element.id), enc(desc.id), value).ok());
  const auto commit = STABLE_CALL(create_commit, client_, ARG(enc(std::string("admin's")))).value<CommitAbi>().id;
  const auto filter = via(query_filter_api::ffi_create_query_filter2, full_, enc(std::optional<AreaLimiterAbi>{}),
                          enc(std::optional<std::string>("depth > 1")), enc(std::optional<std::string>{}),
                          enc(std::string("deep")), enc(std::int32_t{1}))
                          .value<QueryFilterAbi>();

  const UserAbi nobody = user("nobody", AccessLevelAbi::Read);
  const Handles as_nobody = connect_as("nobody");
  const Bytes grantee = enc(GranteeAbi{GranteeUser{reader_.id}}), read = enc(AccessLevelAbi::Read);
  const auto on_element = via(user_api::ffi_grant_right_for_diva_element, full_, enc(element.id), grantee, read);
  ASSERT_TRUE(on_element.ok()) << on_element.message();
  const auto on_desc = via(user_api::ffi_grant_right_for_diva_element_property, full_, enc(desc.id), grantee, read);
  ASSERT_TRUE(on_desc.ok()) << on_desc.message();

  // What the admin sees: compared whole before and after.
  const auto listings = [&] {
    std::vector<Bytes> out;
    for (const Outcome& o :
         {via(fc::ffi_reset_full_model2, full_), via(fc::ffi_list_feature_attribute_aliases2, full_, cls),
          via(fc::ffi_list_feature_property_aliases2, full_, cls), via(diva::ffi_list_all_elements2, full_),
          via(diva::ffi_list_all_links2, full_), via(diva::ffi_list_diva_property_desc2, full_),
          via(diva::ffi_list_diva_property_values_by_element2, full_, enc(element.id)),
          via(lod_api::ffi_get_level_of_details2, full_, enc(fid)),
          via(stable_api::ffi_list_features_of_class2, client_, cls), via(stable_api::ffi_list_commits, client_),
          via(stable_api::ffi_list_srs, client_), via(stable_api::ffi_get_lock_infos, client_, enc(fid)),
          via(query_filter_api::ffi_list_query_filter_summaries2, full_),
          via(query_filter_api::ffi_load_query_filter2, full_, enc(filter.id))}) {
      EXPECT_TRUE(o.ok()) << o.message();
      out.push_back(o.bytes);
    }
    return out;
  };
  const auto before = listings();

  using Call = std::function<Outcome(const Handles&)>;
  const std::vector<std::pair<const char*, Call>> changes{
      {"rename a class property",
       [&](const Handles& h) { return via(fc::ffi_rename_feature_property2, h.full, enc(property), enc(std::string("p2"))); }},
      {"delete a class property", [&](const Handles& h) { return via(fc::ffi_delete_feature_property2, h.full, enc(property)); }},
      {"add a class property",
       [&](const Handles& h) {
         return via(fc::ffi_add_feature_property2, h.full, cls, enc(NewFeaturePropertyAbi{"extra", {}, 1, {}, {}}));
       }},
      {"add an attribute",
       [&](const Handles& h) {
         return via(fc::ffi_add_feature_attribute2, h.full, cls,
                    enc(NewFeatureAttributeAbi{"width", AttributeDataTypeAbi::Int, {}, {}}));
       }},
      {"set an attribute alias",
       [&](const Handles& h) {
         return via(fc::ffi_create_update_feature_attribute_alias2, h.full, enc(depth), enc(std::string("x")),
                    enc(WebAccessLevelAbi::Public), enc(false));
       }},
      {"drop an attribute alias",
       [&](const Handles& h) { return via(fc::ffi_drop_feature_attribute_alias2, h.full, enc(depth), enc(false)); }},
      {"set a property alias",
       [&](const Handles& h) {
         return via(fc::ffi_create_update_feature_property_alias2, h.full, enc(property), enc(std::string("x")),
                    enc(WebAccessLevelAbi::Public));
       }},
      {"drop a property alias", [&](const Handles& h) { return via(fc::ffi_drop_feature_property_alias2, h.full, enc(property)); }},
      {"rename the class",
       [&](const Handles& h) { return via(fc::ffi_rename_feature_class2, h.full, cls, enc(std::string("mine"))); }},
      {"change the class's SRS",
       [&](const Handles& h) { return via(fc::ffi_change_feature_class_srs2, h.full, cls, enc(std::int32_t{25832})); }},
      {"change the class's SRS without moving",
       [&](const Handles& h) {
         return via(fc::ffi_change_feature_class_srs_without_transformations, h.full, cls, enc(std::int32_t{25832}));
       }},
      {"change the class's tags",
       [&](const Handles& h) {
         return via(fc::ffi_change_feature_class_tag2, h.full, cls, enc(std::vector<FeatureClassTagAbi>{}));
       }},
      {"protect the class", [&](const Handles& h) { return via(fc::ffi_protect_feature_class2, h.full, cls); }},
      {"deprotect the class", [&](const Handles& h) { return via(fc::ffi_deprotect_feature_class2, h.full, cls); }},
      {"give the class away",
       [&](const Handles& h) {
         return via(fc::ffi_chown_feature_class2, h.full, cls, enc(reader_.id), enc(std::string()));
       }},
      {"delete the class", [&](const Handles& h) { return via(fc::ffi_delete_feature_class2, h.full, cls); }},
      {"snapshot the class for the admin",
       [&](const Handles& h) {
         return via(fc::ffi_create_feature_class_snapshot2, h.full, enc(std::string("copy")), enc(std::string()),
                    enc(std::int32_t{1}), cls);
       }},
      {"a class of the admin",
       [&](const Handles& h) {
         std::uint8_t* out = nullptr;
         const Bytes n = enc(std::string("planted")), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}),
                     type = enc(FeatureTypeAbi::PointSet), attrs = enc(std::vector<NewFeatureAttributeAbi>{}),
                     props = enc(std::vector<NewFeaturePropertyAbi>{}), cs = enc(std::int32_t{0}),
                     tags = enc(std::vector<FeatureClassTagAbi>{}), subs = enc(std::vector<SubFeatureDefinitionAbi>{});
         const std::size_t len = fc::ffi_create_feature_class2(h.full, ARG(n), ARG(owner), ARG(srs), ARG(type),
                                                               ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
         return take(len, out);
       }},
      {"link a level of detail",
       [&](const Handles& h) { return via(lod_api::ffi_create_level_of_detail2, h.full, enc(coarse), enc(fid)); }},
      {"unlink the level of detail",
       [&](const Handles& h) { return via(lod_api::ffi_delete_level_of_detail2, h.full, enc(fid), enc(coarse)); }},
      {"force-unlink a feature", [&](const Handles& h) { return via(diva::ffi_force_unlink_feature2, h.full, enc(coarse)); }},
      {"rename the element",
       [&](const Handles& h) { return via(diva::ffi_rename_element2, h.full, enc(element.id), enc(std::string("x"))); }},
      {"delete the element", [&](const Handles& h) { return via(diva::ffi_delete_element2, h.full, enc(element.id)); }},
      {"give the element away",
       [&](const Handles& h) {
         return via(diva::ffi_chown_element2, h.full, enc(element.id), enc(reader_.id), enc(std::string("x")));
       }},
      {"an element of the admin",
       [&](const Handles& h) { return STABLE_CALL(create_element, h.stable, ARG(enc(NewElementAbi{"planted", 1}))); }},
      {"a link below the admin's element",
       [&](const Handles& h) {
         return STABLE_CALL(create_link_adjacency, h.stable, ARG(enc(root.id)), ARG(enc(fid)),
                            ARG(enc(TargetTypeAbi::Geometry)), ARG(enc(std::int32_t{1})), ARG(enc(std::int64_t{1})));
       }},
      {"delete a link", [&](const Handles& h) { return STABLE_CALL(delete_link_adjacency, h.stable, ARG(enc(placed.id))); }},
      {"move a link",
       [&](const Handles& h) { return via(diva::ffi_update_link_sibling_rank2, h.full, enc(placed.id), enc(std::int64_t{5})); }},
      {"sort below a link",
       [&](const Handles& h) {
         return via(diva::ffi_sort_diva_elements_by, h.full, enc(root.id), enc(SortCriteriaAbi(std::string("label"))),
                    enc(SortOrderAbi::Descending));
       }},
      {"sort below a link from now on",
       [&](const Handles& h) {
         return via(diva::ffi_set_auto_sorting, h.full, enc(root.id), enc(SortCriteriaAbi(std::string("label"))),
                    enc(SortOrderAbi::Descending));
       }},
      {"stop sorting below a link", [&](const Handles& h) { return via(diva::ffi_remove_auto_sorting, h.full, enc(root.id)); }},
      {"set a value",
       [&](const Handles& h) {
         return via(diva::ffi_create_diva_property_value2, h.full, enc(element.id), enc(desc.id),
                    enc(DivaAttributeValueAbi(1.0)));
       }},
      {"change a value",
       [&](const Handles& h) {
         return via(diva::ffi_update_diva_property_value2, h.full, enc(element.id), enc(desc.id),
                    enc(DivaAttributeValueAbi(2.0)));
       }},
      {"delete a value",
       [&](const Handles& h) { return via(diva::ffi_delete_diva_property_value2, h.full, enc(element.id), enc(desc.id)); }},
      {"a description of the admin",
       [&](const Handles& h) {
         return via(diva::ffi_create_diva_property_desc2, h.full, enc(std::string("planted")),
                    enc(DivaPropertyTypeAbi::TEXT), enc(std::int32_t{1}),
                    enc(std::optional<NewConstrainedAttributeDataAbi>{}));
       }},
      {"rename the description",
       [&](const Handles& h) { return via(diva::ffi_rename_diva_property_desc2, h.full, enc(desc.id), enc(std::string("x"))); }},
      {"give the description away",
       [&](const Handles& h) { return via(diva::ffi_chown_diva_property_desc2, h.full, enc(desc.id), enc(reader_.id)); }},
      {"delete the description", [&](const Handles& h) { return via(diva::ffi_delete_diva_property_desc2, h.full, enc(desc.id)); }},
      {"a commit", [&](const Handles& h) { return STABLE_CALL(create_commit, h.stable, ARG(enc(std::string("mine")))); }},
      {"edit the admin's commit",
       [&](const Handles& h) { return via(commits_api::ffi_edit_commit_message, h.full, enc(commit), enc(std::string("x"))); }},
      {"an SRS",
       [&](const Handles& h) {
         return STABLE_CALL(create_srs, h.stable, ARG(enc(std::string("mine"))), ARG(enc(SrsParamTypeAbi::Epsg)),
                            ARG(enc(std::string("3857"))), ARG(enc(std::string("EPSG"))), ARG(enc(std::string("3857"))));
       }},
      {"a query filter of the admin",
       [&](const Handles& h) {
         return via(query_filter_api::ffi_create_query_filter2, h.full, enc(std::optional<AreaLimiterAbi>{}),
                    enc(std::optional<std::string>{}), enc(std::optional<std::string>{}), enc(std::string("planted")),
                    enc(std::int32_t{1}));
       }},
      {"change the admin's query filter",
       [&](const Handles& h) {
         return via(query_filter_api::ffi_update_query_filter2, h.full, enc(std::optional<AreaLimiterAbi>{}),
                    enc(std::optional<std::string>{}), enc(std::optional<std::string>{}), enc(filter.id),
                    enc(std::string("mine")), enc(h.full == as_reader_.full ? reader_.id : nobody.id));
       }},
      {"take the admin's query filter",
       [&](const Handles& h) {
         return via(query_filter_api::ffi_chown_query_filter2, h.full, enc(filter.id),
                    enc(h.full == as_reader_.full ? reader_.id : nobody.id));
       }},
      {"take every query filter of the admin",
       [&](const Handles& h) {
         return via(query_filter_api::ffi_transfer_query_filters2, h.full, enc(std::int32_t{1}),
                    enc(h.full == as_reader_.full ? reader_.id : nobody.id));
       }},
      {"delete the admin's query filter",
       [&](const Handles& h) {
         return via(query_filter_api::ffi_delete_query_filters2, h.full, enc(std::vector<std::int64_t>{filter.id}));
       }},
  };
  for (const auto& [name, call] : changes) {
    SCOPED_TRACE(name);
    for (const auto& [who, handles] : {std::pair{"reader", as_reader_}, std::pair{"nobody", as_nobody}}) {
      SCOPED_TRACE(who);
      const Outcome out = call(handles);
      EXPECT_EQ(out.kind(), ErrorKind::AccessDenied) << out.message();
    }
  }
  // The feature calls of the test above (which checks their answers), for the methods they drive.
  for (const Case& c : feature_calls()) (void)c.call(as_nobody);

  // The element's values: read with the grant, refused without one.
  const Bytes element_id = enc(element.id);
  EXPECT_TRUE(via(diva::ffi_list_diva_property_values_by_element2, as_reader_.full, element_id).ok());
  const auto unread = via(diva::ffi_list_diva_property_values_by_element2, as_nobody.full, element_id);
  EXPECT_EQ(unread.kind(), ErrorKind::AccessDenied);
  EXPECT_EQ(unread.message().find("no read access to element " + std::to_string(element.id)) == std::string::npos,
            false)
      << unread.message();

  EXPECT_EQ(listings(), before) << "the admin's data changed";

  // Every method the rights table counts as a change was called by one of them (and refused, as
  // the cases check) at least once.
  std::set<std::string> driven;
  for (const auto& call : server_.recorder().calls()) driven.insert(call.path);
  const std::set<std::string> not_driven_here{
      // Data tables carry no rights; a user's own password is its own.
      "/KyrStableDataTableApi/DeleteRecord", "/KyrStableDataTableApi/InsertRecord",
      "/KyrStableDataTableApi/UpdateTableValues", "/KyrUserManagement/ChangeUserPassword",
      // The admin's own methods (users, groups, web users; refused by the user tests).
      "/KyrUserManagement/AddUserToGroup", "/KyrUserManagement/ChangeUserPasswordAsAdmin",
      "/KyrUserManagement/CreateGroup", "/KyrUserManagement/CreateUser", "/KyrUserManagement/DropGroup",
      "/KyrUserManagement/DropUser", "/KyrUserManagement/DropUserFromGroup", "/KyrUserManagement/DropUserKeepData",
      "/KyrUserManagement/grant_rights_on_element", "/KyrUserManagement/remove_rights_on_element",
      "/KyrWeb/ChangeWebUserPassword", "/KyrWeb/CreateWebUser", "/KyrWeb/DropWebUser", "/KyrWeb/EditWebUser",
      "/KyrWeb/ResetWebModel", "/KyrSrsApi/delete_srs",
      // Colour maps, scales and schemes, background tasks, a constrained attribute's table: none
      // of the admin's data above has them.
      "/KyrColormaps/CreateColormap", "/KyrColormaps/DeleteColormap", "/KyrColormaps/UpdateColormap",
      "/KyrDynamicColorScales/CreateColorscale", "/KyrDynamicColorScales/DeleteColorscale",
      "/KyrDynamicColorScales/UpdateColorscale", "/KyrColorSchemeApi/CreateColorScheme",
      "/KyrColorSchemeApi/DeleteColorScheme", "/KyrColorSchemeApi/UpdateColorScheme",
      "/KyrBackgroundTaskApi/DeleteTask", "/KyrFeatureClassApi/update_constrained_feature_attribute",
      // Streams the feature calls above do not open.
      "/KyrFeatureApi/create_feature2", "/KyrFeatureApi/update_feature2", "/KyrFeatureApi/stream_texture_update",
      "/KyrGeometryHullApi/upload_hull_for_latest_geometry"};
  for (const auto& row : kyr_storage_server::method_rights())
    if (row.changes && !driven.contains(row.method) && !not_driven_here.contains(row.method))
      ADD_FAILURE() << row.method << " (" << row.text << ") was not driven as either user";
}

// Who a user is does not depend on the store asked or on the order of the calls: the stable
// lookup by name finds every user that the user service lists, with its id and level, whether it
// was asked before the users were made or after.
TEST_F(Rights, EveryLookupOfAUserAgreesWithTheListing) {
  for (const bool asked_first : {true, false}) {
    SCOPED_TRACE(asked_first ? "looked up before more users are made" : "looked up after");
    const std::string suffix = asked_first ? "-1" : "-2";
    if (asked_first) (void)STABLE_CALL(get_user_by_name, client_, ARG(enc(std::string("reader"))));
    user("alice" + suffix, AccessLevelAbi::Write);
    user("bob" + suffix, AccessLevelAbi::Read);
    const auto listed = via(user_api::ffi_list_users2, full_).value<std::vector<UserAbi>>();
    ASSERT_GE(listed.size(), 5u);
    for (const UserAbi& u : listed) {
      SCOPED_TRACE(u.name);
      const auto found = STABLE_CALL(get_user_by_name, client_, ARG(enc(u.name)));
      ASSERT_TRUE(found.ok()) << found.message();
      EXPECT_EQ(found.value<UserAbi>(), u);
    }
    std::set<std::string> owners;
    for (const auto& o : STABLE_CALL(list_all_owners, client_).value<std::vector<UserAbi>>()) owners.insert(o.name);
    for (const UserAbi& u : listed) EXPECT_TRUE(owners.contains(u.name)) << u.name;
  }
}

// A class made for an owner id that no user or group holds gives nobody its rights: the next
// user made takes another id, and may not change the class.
TEST_F(Rights, ANewUserNeverTakesTheIdOfAClassOwnerThatNamedNobody) {
  const auto listed = via(user_api::ffi_list_users2, full_).value<std::vector<UserAbi>>();
  std::int32_t free_id = 1;
  for (const auto& u : listed) free_id = std::max(free_id, u.id + 1);
  std::uint8_t* out = nullptr;
  const Bytes n = enc(std::string("orphan")), owner = enc(free_id), srs = enc(std::int32_t{4326}),
              type = enc(FeatureTypeAbi::PointSet), attrs = enc(std::vector<NewFeatureAttributeAbi>{}),
              props = enc(std::vector<NewFeaturePropertyAbi>{}), cs = enc(std::int32_t{0}),
              tags = enc(std::vector<FeatureClassTagAbi>{}), subs = enc(std::vector<SubFeatureDefinitionAbi>{});
  const std::size_t len = feature_class::ffi_create_feature_class2(full_, ARG(n), ARG(owner), ARG(srs), ARG(type),
                                                                   ARG(attrs), ARG(props), ARG(cs), ARG(tags),
                                                                   ARG(subs), &out);
  const auto orphan = take(len, out).value<FeatureClassDescriptionAbi>();
  ASSERT_EQ(orphan.owner.id, free_id);

  const UserAbi carol = user("carol", AccessLevelAbi::Write);
  EXPECT_NE(carol.id, free_id);
  const Handles as_carol = connect_as("carol");
  const auto renamed = via(feature_class::ffi_rename_feature_class2, as_carol.full, enc(orphan.id), enc(std::string("mine")));
  EXPECT_EQ(renamed.kind(), ErrorKind::AccessDenied) << renamed.message();
  EXPECT_EQ(via(feature_class::ffi_delete_feature_class2, as_carol.full, enc(orphan.id)).kind(), ErrorKind::AccessDenied);
  // A group takes no such id either.
  const auto group = via(user_api::ffi_create_group2, full_, enc(std::string("crew")));
  ASSERT_TRUE(group.ok()) << group.message();
  for (const auto& g : via(user_api::ffi_list_groups2, full_).value<std::vector<GroupAbi>>()) EXPECT_NE(g.id, free_id);
}

} // namespace
