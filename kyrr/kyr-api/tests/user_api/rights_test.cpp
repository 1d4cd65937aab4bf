// The rights the stand-in administers, held through the exports: a user of level Read with a read
// grant on a class reads its features but changes none of them, and a user without a grant at
// the class (of level Write) does neither, in every call that reads or changes a class's
// features. The admin's feature, its lock and its name stay as they were.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/geometry_hull_api/ffi.hpp"
#include "kyr3_api/intersection_api/ffi.hpp"
#include "kyr3_api/property_api/ffi.hpp"
#include "kyr3_api/user_api/ffi.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace {

using namespace kyr3_api;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;

// Calls `fn(handle, args..., &out)` and takes its result envelope.
template <typename Handle, typename Fn, typename... Args>
Outcome via(Fn fn, Handle* handle, const Args&... args) {
  std::uint8_t* out = nullptr;
  const std::size_t n = std::apply([&](auto... buffer) { return fn(handle, buffer..., &out); },
                                   std::tuple_cat(std::make_tuple(args.data(), args.size())...));
  return take(n, out);
}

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
    for (const Handles& h : {as_reader_, as_stranger_}) {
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

  // A write grant lets the reader change the features.
  grant(reader_.id, AccessLevelAbi::Write);
  const auto renamed = via(fa::ffi_update_feature_attribute_value2, as_reader_.full, enc(ufid),
                           enc(std::optional<FeatureAttributeInAbi>{}), enc(std::optional<std::string>("renamed")));
  EXPECT_TRUE(renamed.ok()) << renamed.message();
  EXPECT_EQ(store().feature(feature_)->description.name(), "renamed");
}

} // namespace
