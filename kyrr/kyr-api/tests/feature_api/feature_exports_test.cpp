// The feature exports against the in-process stand-in: a feature created from an SFSPLUS file
// with properties (with an automatic commit), described, downloaded as SFS into memory and into
// a directory, updated under a lock; and the refusals that come before anything reaches the
// server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;

#define FEATURE_CALL(fn, ...)                                                                      \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::feature_api::ffi_##fn(__VA_ARGS__, &out_);                  \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

const std::string kPoints = "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
const std::string kProperties = "depth;label\nfloat;string\n(1.5E0;top;;middle;-3E2;bottom)\n";
const std::string kMovedPoints = "multipoint z ((10 0 0), (20 0 0), (30 0 0))";

void write_text(const fs::path& p, const std::string& text) { kyr_testing::write_file(p, text); }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class FeatureExports : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    write_text(dir_ / "model.SFSP", kPoints);
    write_text(dir_ / "model_property.SFSP", kProperties);
    write_text(dir_ / "moved.SFSP", kMovedPoints);
    class_id_ = make_class("wells");
  }

  kyr3_api::UploadRequestAbi upload_request(std::string file = "model.SFSP") {
    kyr3_api::UploadRequestAbi r;
    r.file_path = dir_.path().string();
    r.main_file_name = std::move(file);
    r.file_format = kyr3_api::FileFormat::SFSPLUS;
    r.feature_type = kyr3_api::FeatureTypeAbi::PointSet;
    r.target_feature_class_id = static_cast<std::uint64_t>(class_id_);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{4326};
    r.z_axis_type = 1;
    r.property_ids = {101, 102};
    r.feature_name = "well A";
    r.commit_id = kyr3_api::kInvalidId;
    return r;
  }

  Outcome create(const kyr3_api::UploadRequestAbi& r) {
    const Bytes arg = enc(r);
    return FEATURE_CALL(create_feature2, full_, ARG(arg));
  }

  static kyr3_api::DownloadRequestAbi download_request(std::int64_t id, kyr_writers::WriterOptionsAbi options) {
    kyr3_api::DownloadRequestAbi r;
    r.params.feature_ids = {id};
    r.params.colormap_ids = {std::nullopt};
    r.writer_options = std::move(options);
    return r;
  }

  Outcome download(const kyr3_api::DownloadRequestAbi& r) {
    const Bytes arg = enc(r);
    return FEATURE_CALL(download_feature2, full_, ARG(arg));
  }

  Outcome save(const std::string& dir, const kyr3_api::DownloadRequestAbi& r) {
    const Bytes arg = enc(kyr3_api::DownloadSaveFileRequestAbi{dir, r});
    return FEATURE_CALL(save_feature2, full_, ARG(arg));
  }

  std::size_t commit_calls() { return calls("/KyrStableCommitsApi/CreateCommit").size(); }

  kyr_testing::TempDir dir_;
  std::int64_t class_id_ = 0;
};

TEST_F(FeatureExports, CreatedFeatureIsDescribedAndDownloadsAsSfsIntoMemoryAndADirectory) {
  const auto created = create(upload_request());
  ASSERT_TRUE(created.ok()) << created.message();
  const auto description = created.value<kyr3_api::FeatureDescriptionAbi>();
  EXPECT_EQ(description.name, "well A");
  EXPECT_EQ(description.feature_class_id, class_id_);

  // One automatic commit, made before the stream, and the stream filed under it.
  const auto commits = calls("/KyrStableCommitsApi/CreateCommit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(last_request<::CreateCommitRequest>("/KyrStableCommitsApi/CreateCommit").text(), "auto-created commit");
  const auto stored = store().commits();
  ASSERT_FALSE(stored.empty());
  {
    std::lock_guard lock(store().mutex);
    EXPECT_EQ(store().commits_by_feature[description.id], std::vector<std::int64_t>{stored.back().id()});
  }
  EXPECT_GE(commits.front().number, 0u);
  EXPECT_LT(commits.front().number, calls("/KyrFeatureApi/create_feature2").front().number);

  // Described by the stable service: the box of its points.
  const Bytes id = enc(description.id);
  const auto described = STABLE_CALL(get_feature_description, client_, ARG(id)).value<kyr3_api::FeatureDescriptionAbi>();
  EXPECT_EQ(described.name, "well A");
  EXPECT_EQ(described.bbox, description.bbox);

  // Into memory, as SFS and as SFSPLUS (with the properties that went up).
  const auto sfs = download(download_request(description.id, kyr_writers::writer_options::Sfs{}));
  ASSERT_TRUE(sfs.ok()) << sfs.message();
  const auto files = sfs.value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[0].name, "well_A.SFS"); // the feature's name, sanitised
  EXPECT_EQ(text_of(files.files[0].content), kPoints);
  EXPECT_FALSE(files.lock);
  const auto plus = download(download_request(description.id, kyr_writers::writer_options::SfsPlus{}))
                        .value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(plus.files.size(), 2u);
  EXPECT_EQ(text_of(plus.files[1].content), kProperties);

  // Into a directory: the same bytes, the names listed.
  kyr_testing::TempDir target;
  const auto saved = save(target.path().string(), download_request(description.id, kyr_writers::writer_options::Sfs{}));
  ASSERT_TRUE(saved.ok()) << saved.message();
  const auto names = saved.value<kyr3_api::SaveResultAbi>();
  ASSERT_EQ(names.file_names, std::vector<std::string>{"well_A.SFS"});
  EXPECT_EQ(kyr_testing::read_file(target / "well_A.SFS"), kPoints);
}

TEST_F(FeatureExports, UpdateUnderALockReplacesTheGeometryAndReleasesTheLock) {
  auto request = upload_request();
  request.commit_id = 7; // named: no commit is created
  const auto id = create(request).value<kyr3_api::FeatureDescriptionAbi>().id;
  EXPECT_EQ(commit_calls(), 0u);

  const Bytes fid = enc(id), no_area = enc(std::optional<kyr3_api::BoundingBox>{}),
              no_width = enc(std::optional<double>{});
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(no_area), ARG(no_width)).value<kyr3_api::LockInfoAbi>();

  kyr3_api::UpdateRequestAbi update;
  update.file_path = dir_.path().string();
  update.main_file_name = "moved.SFSP";
  update.file_format = kyr3_api::FileFormat::SFSPLUS;
  update.feature_id = static_cast<std::uint64_t>(id);
  update.lock = lock.lock;
  update.commit_id = kyr3_api::kInvalidId;
  const Bytes arg = enc(update);
  const auto updated = FEATURE_CALL(update_feature2, full_, ARG(arg));
  ASSERT_TRUE(updated.ok()) << updated.message();
  EXPECT_EQ(updated.bytes.size(), 4u); // the tag alone
  EXPECT_EQ(commit_calls(), 1u);
  EXPECT_TRUE(store().locks().empty());

  const auto after = download(download_request(id, kyr_writers::writer_options::Sfs{})).value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(after.files.size(), 1u);
  EXPECT_EQ(text_of(after.files[0].content), kMovedPoints);

  // The lock is gone: a second update with it is refused by the server.
  const auto again = FEATURE_CALL(update_feature2, full_, ARG(arg));
  EXPECT_FALSE(again.ok());
}

TEST_F(FeatureExports, LocalRefusalsComeBeforeAnyCommit) {
  struct Case {
    const char* name;
    void (*change)(kyr3_api::UploadRequestAbi&);
    const char* message;
  };
  const Case cases[] = {
      {"z-axis 3", [](kyr3_api::UploadRequestAbi& r) { r.z_axis_type = 3; }, "Could not identify z-axis type."},
      {"z-axis 0", [](kyr3_api::UploadRequestAbi& r) { r.z_axis_type = 0; }, "Could not identify z-axis type."},
      {"parent component", [](kyr3_api::UploadRequestAbi& r) { r.main_file_name = ".."; },
       "Path without filename passed"},
      {"root", [](kyr3_api::UploadRequestAbi& r) { r.file_path = "/"; r.main_file_name = ""; },
       "Path without parent passed"},
      {"writer-only format", [](kyr3_api::UploadRequestAbi& r) { r.file_format = kyr3_api::FileFormat::CSV; },
       "Parsing of CSV files is not supported by this function."},
      {"RESQML without uuid", [](kyr3_api::UploadRequestAbi& r) { r.file_format = kyr3_api::FileFormat::RESQML; },
       "Uuid is obligatory for RESQML parser."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload_request();
    c.change(r);
    const auto out = create(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), c.message);
  }
  EXPECT_EQ(commit_calls(), 0u);
  EXPECT_TRUE(calls("/KyrFeatureApi/create_feature2").empty());

  // Memory files: only SFSPLUS and ISATIS; the files list must be there.
  auto r = upload_request();
  r.file_format = kyr3_api::FileFormat::GOCAD;
  const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints});
  const auto gocad = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  EXPECT_EQ(gocad.message(), "So far only SFSPLUS and ISATIS formats are allowed for memory-files upload");
  const auto no_list = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), nullptr, 0);
  EXPECT_FALSE(no_list.ok());
  EXPECT_EQ(commit_calls(), 0u);
}

TEST_F(FeatureExports, MemoryFilesCreateAFeatureWithItsProperties) {
  auto r = upload_request();
  r.feature_name = "from memory";
  const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints, kProperties});
  const auto created = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  ASSERT_TRUE(created.ok()) << created.message();
  const auto id = created.value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto plus = download(download_request(id, kyr_writers::writer_options::SfsPlus{})).value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(plus.files.size(), 2u);
  EXPECT_EQ(text_of(plus.files[0].content), kPoints);
  EXPECT_EQ(text_of(plus.files[1].content), kProperties);
}

TEST_F(FeatureExports, DownloadRequestsAreCheckedBeforeTheStream) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  const std::size_t loads = calls("/KyrFeatureApi/load_feature2").size();

  auto none = download_request(id, kyr_writers::writer_options::Sfs{});
  none.params.feature_ids.clear();
  EXPECT_EQ(download(none).message(), "Expected at least one id when downloading feature.");
  EXPECT_EQ(save(dir_.path().string(), none).message(),
            "Must have at least one geometry id for download (found none).");

  // An empty colour-map list is refused, not read.
  auto no_maps = download_request(id, kyr_writers::writer_options::Sfs{});
  no_maps.params.colormap_ids.clear();
  EXPECT_EQ(download(no_maps).message(),
            "Invalid download request: Feature id count and colormap count mismatch (1 vs 0)");
  auto three = download_request(id, kyr_writers::writer_options::Sfs{});
  three.params.feature_ids = {id, id, id};
  three.params.colormap_ids = {std::nullopt, std::nullopt};
  EXPECT_EQ(save(dir_.path().string(), three).message(),
            "Invalid download request: Feature id count and colormap count mismatch (3 vs 2)");
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), loads);
}

} // namespace
