// The feature exports against the in-process stand-in: a feature created from an SFSPLUS file
// with properties (with an automatic commit), described, downloaded as SFS into memory and into
// a directory, updated under a lock; and the refusals that come before anything reaches the
// server.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_feature_class.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"
#include "kyr_testing/file_size_limit.hpp"
#include "kyr_helper/debug_text.hpp"

namespace {

using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;

// Downloads are compared with this text byte for byte, so its spacing and number format must be
// what the SFS writer gives back. The box test also takes its figures from these points: x runs
// from 1 to 3 and z from 0 to 5.
const std::string kPoints = "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
// The names come first, then the types, then the values point by point: three points with two
// properties give six values, 1.5E0 and top, nothing and middle, -3E2 and bottom. The second
// point's depth is left empty on purpose of the format, and must come back empty. The exponents
// matter too, since the download is compared as text.
const std::string kProperties = "depth;label\nfloat;string\n(1.5E0;top;;middle;-3E2;bottom)\n";
// Shares no point with kPoints, so a download after an update shows at once which of the two
// geometries the server holds.
const std::string kMovedPoints = "multipoint z ((10 0 0), (20 0 0), (30 0 0))";

void write_text(const fs::path& p, const std::string& text) { kyr_testing::write_file(p, text); }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The helpers build requests that are valid as they stand, so a test changes just the field it is
// about. create, download and save encode the request and go through the exported functions with
// full_, so the decoding of arguments and the encoding of results and errors are tested along with
// the work itself. Calls to the stable service go through client_ instead.
class FeatureExports : public kyr_stable_testing::StableFixture {
protected:
  // The base set-up runs before make_class, which already needs a working connection. The property
  // file lies beside its main file under the same stem with _property added: an upload names
  // model.SFSP alone, and the properties are found by that name.
  void SetUp() override {
    StableFixture::SetUp();
    write_text(dir_ / "model.SFSP", kPoints);
    write_text(dir_ / "model_property.SFSP", kProperties);
    write_text(dir_ / "moved.SFSP", kMovedPoints);
    class_id_ = make_class("wells");
  }

  // Returns a fresh request on each call, so a change made by one test case does not carry over to
  // the next. Tests that upload another file from dir_ pass its name; other formats also need
  // file_format, and mostly the feature type, class and property ids changed.
  kyr3_api::UploadRequestAbi upload_request(std::string file = "model.SFSP") {
    kyr3_api::UploadRequestAbi r;
    r.file_path = dir_.path().string();
    r.main_file_name = std::move(file);
    r.file_format = kyr3_api::FileFormat::SFSPLUS;
    r.feature_type = kyr3_api::FeatureTypeAbi::PointSet;
    r.target_feature_class_id = static_cast<std::uint64_t>(class_id_);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{4326};
    // The refusal test shows that 0 and 3 are turned down before anything is sent, so a value put
    // here must be one the upload knows.
    r.z_axis_type = 1;
    // One id for each column of kProperties, in the order of the columns: 101 goes with depth and
    // 102 with label. Tests whose feature is to carry no properties clear this list.
    r.property_ids = {101, 102};
    r.feature_name = "well A";
    // Asks for an automatic commit before the stream. A test that counts commits or wants none
    // sets a number of its own here, as the update tests do with 7.
    r.commit_id = kyr3_api::kInvalidId;
    return r;
  }

  Outcome create(const kyr3_api::UploadRequestAbi& r) {
    // ARG stands for two arguments, the address and the length of the buffer, so the encoded bytes
    // are kept in a named local that lives until the call has returned.
    const Bytes arg = enc(r);
    return FEATURE_CALL(create_feature2, full_, ARG(arg));
  }

  // The two id lists run in parallel and must have the same length, or the download is refused. A
  // test that asks for several features therefore replaces both, with an empty entry in
  // colormap_ids for each feature without a colour map.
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

  // Wraps the very request that download takes, adding just the directory, so a test can give one
  // request to both exports and compare what they return or how they refuse.
  Outcome save(const std::string& dir, const kyr3_api::DownloadRequestAbi& r) {
    const Bytes arg = enc(kyr3_api::DownloadSaveFileRequestAbi{dir, r});
    return FEATURE_CALL(save_feature2, full_, ARG(arg));
  }

  // Counts the requests the server received and not the commits it stored. Tests that create
  // features first take this number as a base line and compare against it later.
  std::size_t commit_calls() { return calls("/KyrStableCommitsApi/CreateCommit").size(); }

  kyr_testing::TempDir dir_;
  std::int64_t class_id_ = 0;
};

// Follows one feature all the way: upload, the commit it is filed under, the description from the
// second service, then three downloads. Each download is compared with the text that went up, so a
// loss on either way shows here.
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
    // commits_by_feature is read directly, so the store's mutex is held for it, as the server's
    // threads may use the same map. The inner scope gives the mutex back before the test calls the
    // server again.
    std::lock_guard lock(store().mutex);
    EXPECT_EQ(store().commits_by_feature[description.id], std::vector<std::int64_t>{stored.back().id()});
  }
  EXPECT_GE(commits.front().number, 0u);
  // The number gives recorded calls one order across different paths. Without this comparison a
  // commit made after the stream would pass the count above just as well.
  EXPECT_LT(commits.front().number, calls("/KyrFeatureApi/create_feature2").front().number);

  // Described by the stable service: the box of its points.
  const Bytes id = enc(description.id);
  // Asks through client_ for what create returned through full_; the two descriptions must agree
  // on the name and the box.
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
  // The order of the files is part of the check: the geometry comes first and the properties
  // second, which is why index 1 is compared with kProperties.
  ASSERT_EQ(plus.files.size(), 2u);
  EXPECT_EQ(text_of(plus.files[1].content), kProperties);

  // Into a directory: the same bytes, the names listed.
  kyr_testing::TempDir target;
  // The same feature and options as the first download, so the name and the bytes must match what
  // came back in memory.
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

  // An optional argument that is absent is still encoded and sent as a value; it is not a buffer
  // of length zero. The lock thus covers no particular area and has no width.
  const Bytes fid = enc(id), no_area = enc(std::optional<kyr3_api::BoundingBox>{}),
              no_width = enc(std::optional<double>{});
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(no_area), ARG(no_width)).value<kyr3_api::LockInfoAbi>();

  kyr3_api::UpdateRequestAbi update;
  update.file_path = dir_.path().string();
  update.main_file_name = "moved.SFSP";
  update.file_format = kyr3_api::FileFormat::SFSPLUS;
  // Here the feature id and the lock name the same feature. The test of an update from memory
  // shows what happens to the id when they differ and no texture is involved.
  update.feature_id = static_cast<std::uint64_t>(id);
  update.lock = lock.lock;
  // The feature itself was created under commit 7, which made no commit call, so the single call
  // counted below can come only from this update.
  update.commit_id = kyr3_api::kInvalidId;
  const Bytes arg = enc(update);
  const auto updated = FEATURE_CALL(update_feature2, full_, ARG(arg));
  ASSERT_TRUE(updated.ok()) << updated.message();
  EXPECT_EQ(updated.bytes.size(), 4u); // the tag alone
  EXPECT_EQ(commit_calls(), 1u);
  // The test makes no release call of its own: a successful update gives the lock back, and a
  // caller must not use it again afterwards.
  EXPECT_TRUE(store().locks().empty());

  const auto after = download(download_request(id, kyr_writers::writer_options::Sfs{})).value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(after.files.size(), 1u);
  EXPECT_EQ(text_of(after.files[0].content), kMovedPoints);

  // The lock is gone: a second update with it is refused by the server.
  const auto again = FEATURE_CALL(update_feature2, full_, ARG(arg));
  EXPECT_FALSE(again.ok());
}

TEST_F(FeatureExports, AnUpdateFromMemoryNamesTheFeatureByItsLockAlone) {
  auto request = upload_request();
  request.commit_id = 7;
  const auto id = create(request).value<kyr3_api::FeatureDescriptionAbi>().id;
  const Bytes fid = enc(id), no_area = enc(std::optional<kyr3_api::BoundingBox>{}),
              no_width = enc(std::optional<double>{});
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(no_area), ARG(no_width)).value<kyr3_api::LockInfoAbi>();

  // file_path and main_file_name stay empty, because the content comes in the separate list of
  // files and not from the disk.
  kyr3_api::UpdateRequestAbi update;
  update.file_format = kyr3_api::FileFormat::SFSPLUS;
  update.feature_id = 424242; // not read: the lock names the feature
  update.lock = lock.lock;
  // A named commit keeps the automatic one out of this test, so the update needs neither a commit
  // nor a description of the feature before it sends.
  update.commit_id = 7;
  const Bytes arg = enc(update), files = enc(std::vector<std::string>{kMovedPoints});
  const auto updated = FEATURE_CALL(update_feature_from_memory2, full_, ARG(arg), ARG(files));
  ASSERT_TRUE(updated.ok()) << updated.message();
  // Neither the locked feature nor its class was asked for.
  EXPECT_TRUE(calls("/KyrStableLockApi/GetFeatureDescriptionForLock").empty());
  EXPECT_TRUE(calls("/KyrFeatureClassApi/get_fc_description_of_feature").empty());
  EXPECT_TRUE(store().locks().empty());
  const auto after = download(download_request(id, kyr_writers::writer_options::Sfs{})).value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(after.files.size(), 1u);
  EXPECT_EQ(text_of(after.files[0].content), kMovedPoints);
}

// The mapping is checked in two ways: by looking up the attribute in the result, and by the debug
// events, which must show the description, its attributes and the mapping once each and in the
// order in which they are made.
TEST_F(FeatureExports, AProfileClassMappingShowsTheClassAttributesAndTheMapping) {
  namespace tracing = kyr_helper::tracing;
  std::uint8_t* out = nullptr;
  const Bytes n = enc(std::string("sections")), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}),
              type = enc(kyr3_api::FeatureTypeAbi::Profile),
              attrs = enc(std::vector<kyr3_api::NewFeatureAttributeAbi>{
                  kyr3_api::NewFeatureAttributeAbi{"depth", kyr3_api::AttributeDataTypeAbi::Float, {}, {}}}),
              props = enc(std::vector<kyr3_api::NewFeaturePropertyAbi>{}), cs = enc(std::int32_t{0}),
              tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
              subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
  // The export returns the length of its result and writes the buffer's address to out. take needs
  // both of them to make an outcome, from which the description and so the id of the new class are
  // read.
  const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
      full_, ARG(n), ARG(owner), ARG(srs), ARG(type), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
  const auto profile = kyr_stable_testing::take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>();

  auto sink = std::make_shared<tracing::CaptureSink>();
  // Limited to the module under test at debug level, so events of other modules do not reach the
  // sink. The filter and the sink are set through free functions and not through the fixture, so
  // the test has to undo both itself.
  tracing::set_filter(tracing::Filter::parse("kyr3_api::feature_api::intern=debug"));
  tracing::add_sink(sink);
  using Target = kyr3_api::AttributeMappingTarget;
  auto mapped = kyr3_api::feature_api::get_attribute_mapping_for_class(
      *full_, Target{Target::Kind::Class, static_cast<std::uint64_t>(profile.id)});
  // Undone before the first ASSERT: a failing ASSERT returns from the test at once and would leave
  // the sink and the filter in place for the tests that follow.
  tracing::remove_sink(sink);
  tracing::set_filter(tracing::Filter::off());

  // The text after the assertion is evaluated only when it fails, so error() is not asked of a
  // mapping that holds a value.
  ASSERT_TRUE(mapped) << mapped.error().display();
  EXPECT_TRUE(mapped->find(kyr_geometry::object_attribute_key_parse("depth"), std::nullopt));
  // In this order: the description, its attributes, the mapping made of them.
  std::vector<std::string> shown;
  // Keeps the events that open with one of the three heads, in the order they were recorded. No
  // two heads can match the same message, so an event is taken at most once, and a count of three
  // together with the checks by index means one of each kind.
  for (const auto& e : sink->events())
    for (const char* head : {"Fcd ", "Attributes ", "Get mapping "})
      if (e.message.starts_with(head)) shown.push_back(e.message);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0].starts_with("Fcd feature_class_description=")) << shown[0];
  EXPECT_TRUE(shown[1].starts_with("Attributes attributes=[")) << shown[1];
  EXPECT_NE(shown[1].find("depth"), std::string::npos) << shown[1];
  EXPECT_TRUE(shown[2].starts_with("Get mapping mapping={")) << shown[2];
  EXPECT_NE(shown[2].find("depth"), std::string::npos) << shown[2];
}

// Three calls run under one sink: a mapping for a class that has none, a mapping for a feature
// that does not exist, and an upload from memory that is refused. The results are kept and judged
// after the tracing has been switched off.
TEST_F(FeatureExports, TheClassMappingIsFetchedInItsOwnSpanAndItsFailureIsRecorded) {
  namespace tracing = kyr_helper::tracing;
  auto sink = std::make_shared<tracing::CaptureSink>();
  tracing::set_filter(tracing::Filter::parse("kyr3_api::feature_api::intern=trace"));
  tracing::add_sink(sink);
  using Target = kyr3_api::AttributeMappingTarget;
  // A point set class without the shapefile-collection tag maps nothing; the class is asked of
  // the stable service, a feature's class of the feature class service.
  auto mapped = kyr3_api::feature_api::get_attribute_mapping_for_class(
      *full_, Target{Target::Kind::Class, static_cast<std::uint64_t>(class_id_)});
  const auto unknown =
      kyr3_api::feature_api::get_attribute_mapping(*full_, Target{Target::Kind::Feature, 987654}, std::nullopt);
  // A memory upload of a format that memory uploads do not take says what it uploads first.
  kyr3_api::UploadRequestAbi r = upload_request();
  r.file_format = kyr3_api::FileFormat::SFS;
  const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints});
  const auto memory = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  tracing::remove_sink(sink);
  tracing::set_filter(tracing::Filter::off());

  ASSERT_TRUE(mapped) << mapped.error().display();
  EXPECT_FALSE(mapped->find(kyr_geometry::object_attribute_key_parse("depth"), std::nullopt));
  // One call on each of the two services: the class target goes to the stable service, the feature
  // target to the feature class service. A change that sends both the same way makes one count 2
  // and the other 0.
  EXPECT_EQ(calls("/KyrStableFeatureClassApi/GetFeatureClassDescription").size(), 1u);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(calls("/KyrFeatureClassApi/get_fc_description_of_feature").size(), 1u);
  std::vector<std::string> names;
  for (const auto& span : sink->spans()) names.push_back(span.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "get_attribute_mapping_for_class"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get_attribute_mapping"), names.end());
  std::size_t errors = 0;
  bool memory_traced = false;
  for (const auto& e : sink->events()) {
    // Compares the whole message with the error that the caller got, so a span that records
    // another text, or a shortened one, is not counted. unknown.error() may be read here because
    // the ASSERT_FALSE above has established that it holds an error.
    if (e.level == tracing::Level::Error && e.message == "error=" + unknown.error().display()) ++errors;
    memory_traced = memory_traced || e.message == "uploading memory file";
    // Nothing of a mapping is shown for a class that has none.
    EXPECT_FALSE(e.message.starts_with("Attributes")) << e.message;
  }
  EXPECT_EQ(errors, 2u); // once in each span
  // The format is refused for memory uploads, yet the event is there: it is recorded before the
  // format is checked, so a log shows what was tried even when the upload fails.
  EXPECT_TRUE(memory_traced);
  EXPECT_FALSE(memory.ok());
}

TEST_F(FeatureExports, LocalRefusalsComeBeforeAnyCommit) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one spoils a single field of a request that is otherwise valid, so the message can come from
    // that field alone.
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
    // Starts from a new request each time. Were one request shared, the z-axis of the first case
    // would still be wrong in the later ones and would hide their own refusals.
    c.change(r);
    const auto out = create(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), c.message);
  }
  // Checked once after all the cases: a single commit made by any of them would show, as the
  // fixture's set-up makes none. The order matters to callers, since a refusal after the commit
  // would leave an empty commit behind.
  EXPECT_EQ(commit_calls(), 0u);
  EXPECT_TRUE(calls("/KyrFeatureApi/create_feature2").empty());

  // Memory files: only SFSPLUS and ISATIS; the files list must be there.
  auto r = upload_request();
  r.file_format = kyr3_api::FileFormat::GOCAD;
  const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints});
  const auto gocad = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  EXPECT_EQ(gocad.message(), "So far only SFSPLUS and ISATIS formats are allowed for memory-files upload");
  // A null pointer with length zero stands for a list that was not passed at all, unlike an
  // encoded list without entries. It must come back as an error and not as a read through the
  // pointer.
  const auto no_list = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), nullptr, 0);
  EXPECT_FALSE(no_list.ok());
  EXPECT_EQ(commit_calls(), 0u);
}

TEST_F(FeatureExports, ACancelledUploadStopsItsStreamStoresNothingAndRefusesUploadsUntilAllowed) {
  // 100 messages of points, read slowly by the server: the cancel comes while the stream runs.
  constexpr int kPointsTotal = 100 * 4096;
  std::string big = "multipoint z (";
  // The first point goes in without a comma and the rest with one: i = 0 gives (0 0 1) and i = 8
  // gives a comma and (8 1 1). The second coordinate repeats after seven points.
  for (int i = 0; i < kPointsTotal; ++i) big += fmt::format("{}({} {} 1)", i == 0 ? "" : ", ", i, i % 7);
  big += ")";
  write_text(dir_ / "big.SFSP", big);
  const std::string path = "/KyrFeatureApi/create_feature2";
  kyr_storage_server::CallScript slow;
  // At 20 ms a message the whole upload would take the server about two seconds (100 times 20 ms),
  // which leaves the cancel ample time to arrive in the middle of the stream. A shorter delay or a
  // smaller file could let the upload finish first.
  slow.read_delay = std::chrono::milliseconds(20);
  server_.state().set_script(path, slow);
  const auto set_cancelled = [&](bool cancelled) {
    const Bytes arg = enc(cancelled);
    std::uint8_t* out = nullptr;
    const std::size_t n = kyr3_api::connection::ffi_cancel_uploads(full_, ARG(arg), &out);
    return take(n, out);
  };
  auto request = upload_request("big.SFSP");
  // There is no property file beside big.SFSP, so the ids of the two columns must not be sent with
  // it.
  request.property_ids.clear();

  // Declared before the thread that writes to it, as request is too. Locals are destroyed in
  // reverse order and a jthread joins when it is destroyed, so even if an ASSERT below returns
  // early, the thread has ended before the two objects it refers to are gone.
  Outcome outcome;
  std::jthread upload([&] { outcome = create(request); });
  // Waits for three messages on the server before cancelling. A cancel sent earlier might arrive
  // before the stream is open, and then the test would cover the refusal further down instead of
  // the stop of a running stream.
  ASSERT_TRUE(server_.recorder().wait_until([&](const std::vector<kyr_storage_server::RecordedCall>& calls) {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.path == path && c.messages.size() >= 3; });
  }));
  ASSERT_TRUE(set_cancelled(true).ok());
  // outcome is written by the other thread without a lock, so it may be read only after this join.
  upload.join();
  EXPECT_FALSE(outcome.ok());
  // The client can return before the server has noted the end of the call, so the test waits for
  // that record instead of reading the calls straight after the join.
  const auto ended = server_.recorder().wait_for_ended(path, 1);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].end, kyr_storage_server::CallEnd::Cancelled);
  EXPECT_LT(ended[0].messages.size(), 50u); // the stream stopped, it did not run on to its end
  EXPECT_TRUE(server_.state().features().empty());

  // While cancelled, an upload fails before it opens a stream; allowed again, it goes through.
  server_.state().clear_scripts();
  const auto refused = create(upload_request());
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Upload canceled");
  // Still one call, the cancelled one: the refused upload did not open a stream of its own.
  EXPECT_EQ(calls(path).size(), 1u);
  // The cancelled state lasts until it is taken back by this call; the end of the cancelled upload
  // does not clear it.
  ASSERT_TRUE(set_cancelled(false).ok());
  const auto created = create(upload_request());
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(server_.state().features().size(), 1u);
}

// A feature's name obeys the limit of every text sent: 65,536 bytes go up and come back whole,
// one byte more is refused before the upload's stream opens.
TEST_F(FeatureExports, FeatureNamesOfTheLimitAreTakenOneByteMoreIsRefused) {
  auto r = upload_request();
  r.feature_name = std::string(65536, 'f');
  const auto taken = create(r);
  ASSERT_TRUE(taken.ok()) << taken.message();
  EXPECT_EQ(taken.value<kyr3_api::FeatureDescriptionAbi>().name.size(), 65536u);
  r.feature_name = std::string(65537, 'f');
  const auto refused = create(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("at most 65536 bytes"), std::string::npos) << refused.message();
  // Two uploads were tried and one stream was opened, so the longer name was refused on the
  // client's side. The message quotes the limit in bytes; with a name of plain ASCII letters,
  // bytes and characters are the same number.
  EXPECT_EQ(calls("/KyrFeatureApi/create_feature2").size(), 1u);
  EXPECT_EQ(server_.state().features().size(), 1u);
}

// A feature's name must name it: an empty name, one of blanks alone, or one holding a NUL byte
// (where a C caller's copy of it would end), is refused before the upload's commit or stream, in each export that
// creates a feature from a file, from memory or from SFS blocks, and in the rename of a feature.
TEST_F(FeatureExports, EmptyOrBlankFeatureNamesAndNamesWithANulByteAreRefusedBeforeSending) {
  // Gives the rename a real feature to work on, and sets the base line for the counts at the end:
  // one upload stream, its commit, and a feature named well A. Whatever the loop adds to these has
  // been sent in error.
  const auto kept = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>();
  const std::size_t commits = commit_calls();
  struct Case {
    const char* label;
    std::string name;
    std::string refusal; // after "The <argument> "
  };
  // The names with a NUL are built with an explicit length, because a string made from a bare
  // literal would end at the NUL. In the six bytes of well, NUL, B the NUL is at index 4, and the
  // message gives both numbers.
  const Case cases[] = {
      {"empty", "", "is empty; what is sent to the server needs a name"},
      {"spaces", "   ", "holds only blanks; what is sent to the server needs a name"},
      {"tab and line end", "\t\n", "holds only blanks; what is sent to the server needs a name"},
      {"no-break space", "\u00a0", "holds only blanks; what is sent to the server needs a name"},
      {"ideographic space", "\u3000", "holds only blanks; what is sent to the server needs a name"},
      {"zero-width space", "\u200b", "holds only blanks; what is sent to the server needs a name"},
      {"blanks of both kinds", " \u00a0\t", "holds only blanks; what is sent to the server needs a name"},
      {"NUL inside", std::string("well\0B", 6),
       "holds a NUL byte at index 4 of its 6 bytes; a name sent to the server may not hold one"},
      {"NUL alone", std::string(1, '\0'),
       "holds a NUL byte at index 0 of its 1 bytes; a name sent to the server may not hold one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = upload_request();
    r.feature_name = c.name;
    EXPECT_EQ(create(r).message(), "The feature name " + c.refusal);
    // Besides the name, the arguments of each export are complete, so no other check can refuse
    // the call and stand in for the one on the name.
    const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints, kProperties});
    EXPECT_EQ(FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files)).message(),
              "The feature name " + c.refusal);

    kyr3_api::UploadFeatureFromSfs u;
    u.target_feature_class_id = static_cast<std::uint64_t>(class_id_);
    u.feature_name = c.name;
    u.geometry.emplace_back(kPoints.begin(), kPoints.end());
    const Bytes sfs = enc(u);
    EXPECT_EQ(STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(sfs)).message(), "The feature name " + c.refusal);

    // The value is absent and the name is present, which is a valid way to rename. The refusal
    // therefore concerns the name, and its text says new feature name where the uploads say
    // feature name.
    const Bytes fid = enc(static_cast<std::uint64_t>(kept.id)), no_value = enc(std::optional<kyr3_api::FeatureAttributeInAbi>{}),
                name = enc(std::optional<std::string>(c.name));
    EXPECT_EQ(FEATURE_CALL(update_feature_attribute_value2, full_, ARG(fid), ARG(no_value), ARG(name)).message(),
              "The new feature name " + c.refusal);
  }
  EXPECT_EQ(commit_calls(), commits);
  EXPECT_EQ(calls("/KyrFeatureApi/create_feature2").size(), 1u);
  EXPECT_TRUE(calls("/KyrStableFeatureApi/UploadNewFeatureFromSfs").empty());
  EXPECT_TRUE(calls("/KyrFeatureApi/update_feature_attribute_value").empty());
  const auto features = server_.state().features();
  ASSERT_EQ(features.size(), 1u);
  // The rename was tried nine times, once for each case, and the stored name is still the one from
  // the first upload.
  EXPECT_EQ(features[0].name, "well A");
}

TEST_F(FeatureExports, MemoryFilesCreateAFeatureWithItsProperties) {
  auto r = upload_request();
  r.feature_name = "from memory";
  // The list takes the place of the files on disk: first the main file, then the properties. The
  // download gives the two back in the same order.
  const Bytes arg = enc(r), files = enc(std::vector<std::string>{kPoints, kProperties});
  const auto created = FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  ASSERT_TRUE(created.ok()) << created.message();
  const auto id = created.value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto plus = download(download_request(id, kyr_writers::writer_options::SfsPlus{})).value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(plus.files.size(), 2u);
  EXPECT_EQ(text_of(plus.files[0].content), kPoints);
  EXPECT_EQ(text_of(plus.files[1].content), kProperties);
}

TEST_F(FeatureExports, AnStlWithZeroAreaTrianglesUploadsAndDownloadsInEveryFormatThatComputesNormals) {
  // A proper facet, a sliver over three corners on one line and a facet whose corners meet in
  // one point, as an STL file of another program gives them: the upload takes them, and each
  // download that computes normals writes them with a defined normal and one warning instead of
  // failing with "Encountered a degenerated triangle".
  write_text(dir_ / "slivers.stl",
             "solid slivers\n"
             "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
             "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 2 0 0\nendloop\nendfacet\n"
             "facet normal 0 0 0\nouter loop\nvertex 0 1 0\nvertex 0 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
             "endsolid slivers\n");
  // Triangles need a class of type Tin, so class_id_, which is a point set class, cannot be used
  // here.
  const std::int64_t surfaces = make_class("surfaces", {}, kyr3_api::FeatureTypeAbi::Tin);
  auto r = upload_request("slivers.stl");
  r.file_format = kyr3_api::FileFormat::STL;
  r.feature_type = kyr3_api::FeatureTypeAbi::Tin;
  r.target_feature_class_id = static_cast<std::uint64_t>(surfaces);
  r.property_ids = {};
  r.feature_name = "slivers";
  const auto created = create(r);
  ASSERT_TRUE(created.ok()) << created.message();
  const std::int64_t id = created.value<kyr3_api::FeatureDescriptionAbi>().id;

  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  const auto stl = download(download_request(id, kyr_writers::writer_options::Stl{}));
  kyr_writers::writer_options::Gltf gltf;
  // The glTF writer is asked for normals explicitly, so that this download has to compute them too
  // and must deal with the same two facets as the STL.
  gltf.write_normals = true;
  const auto with_normals = download(download_request(id, gltf));
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());

  ASSERT_TRUE(stl.ok()) << stl.message();
  const auto files = stl.value<kyr3_api::DownloadResultAbi>();
  ASSERT_EQ(files.files.size(), 1u);
  const auto& bytes = files.files[0].content;
  // A binary STL has a header of 80 bytes and a count of 4, then 50 bytes for each facet: 84 + 3 *
  // 50 = 234. The size shows that the facets without area are written and not left out.
  ASSERT_EQ(bytes.size(), 84u + 3 * 50u);
  // Puts four bytes together with the lowest first, as binary STL stores its numbers, and reads
  // them as a float. Working byte by byte, it needs no alignment and gives the same result
  // whatever the byte order of the machine.
  const auto f32 = [&](std::size_t at) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{bytes[at + i]} << (8 * i);
    return std::bit_cast<float>(w);
  };
  std::size_t zero_normals = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    // Facet k starts after the 84 bytes of header and count: 84, 134 and 184. Its first twelve
    // floats are the normal and three corners; the two bytes left over are not read.
    const std::size_t at = 84 + 50 * k;
    for (std::size_t c = 0; c < 12; ++c) EXPECT_TRUE(std::isfinite(f32(at + 4 * c))) << k;
    // Adds one when all three parts of the normal are zero. The sliver and the facet that is a
    // single point count, while the proper facet has a real normal, which makes two.
    zero_normals += f32(at) == 0 && f32(at + 4) == 0 && f32(at + 8) == 0;
  }
  EXPECT_EQ(zero_normals, 2u);
  ASSERT_TRUE(with_normals.ok()) << with_normals.message();
  std::size_t warned = 0;
  // A find that succeeds adds one, so this counts events and not triangles: two facets without
  // area in one download still give one warning.
  for (const auto& e : sink->events()) warned += e.message.find("triangle(s) without area written with the normal") != std::string::npos;
  EXPECT_EQ(warned, 2u) << "one warning per download";
}

TEST_F(FeatureExports, DownloadRequestsAreCheckedBeforeTheStream) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  // The number of streams opened so far, compared again at the end: none of the refusals below may
  // open another.
  const std::size_t loads = calls("/KyrFeatureApi/load_feature2").size();

  auto none = download_request(id, kyr_writers::writer_options::Sfs{});
  none.params.feature_ids.clear();
  EXPECT_EQ(download(none).message(), "Expected at least one id when downloading feature.");
  // The two exports word the same refusal differently, so each is compared with its own text.
  // Callers that match on the message need both.
  EXPECT_EQ(save(dir_.path().string(), none).message(),
            "Must have at least one geometry id for download (found none).");

  // An empty colour-map list is refused, not read.
  auto no_maps = download_request(id, kyr_writers::writer_options::Sfs{});
  no_maps.params.colormap_ids.clear();
  EXPECT_EQ(download(no_maps).message(),
            "Invalid download request: Feature id count and colormap count mismatch (1 vs 0)");
  auto three = download_request(id, kyr_writers::writer_options::Sfs{});
  // Three ids against two colour maps: the message gives the ids first and the maps second. The
  // check compares the lengths, so it does not mind that the same id is repeated.
  three.params.feature_ids = {id, id, id};
  three.params.colormap_ids = {std::nullopt, std::nullopt};
  EXPECT_EQ(save(dir_.path().string(), three).message(),
            "Invalid download request: Feature id count and colormap count mismatch (3 vs 2)");
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), loads);
}

// The texture is sent after the feature has been created, and a failure there does not take the
// feature back. The error therefore carries its id, by which the caller can find it and add the
// texture or remove it. missing.png is not written anywhere, which makes the texture step fail.
TEST_F(FeatureExports, ATextureFailureAfterCreationNamesTheNewFeature) {
  auto r = upload_request();
  r.texture_file = (dir_ / "missing.png").string();
  const auto out = create(r);
  ASSERT_FALSE(out.ok());
  const auto features = server_.server().state().features();
  ASSERT_EQ(features.size(), 1u);
  EXPECT_NE(out.message().find(fmt::format("The feature {} was created", features[0].id)), std::string::npos)
      << out.message();
}

// With a texture the feature id of the request counts, since it says where the texture would go.
// If it differs from the feature that the lock is held on, the update is refused before the
// commit, the geometry and the texture, so neither feature is changed in part.
TEST_F(FeatureExports, ATextureGoesOnlyToTheLockedFeature) {
  const auto locked = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto other = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  const Bytes fid = enc(locked), none = enc(std::optional<kyr3_api::BoundingBox>{}), width = enc(std::optional<double>{});
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(none), ARG(width)).value<kyr3_api::LockInfoAbi>();
  const std::size_t commits = commit_calls();

  kyr3_api::UpdateRequestAbi update;
  update.file_path = dir_.path().string();
  update.main_file_name = "moved.SFSP";
  update.file_format = kyr3_api::FileFormat::SFSPLUS;
  update.feature_id = static_cast<std::uint64_t>(other);
  update.lock = lock.lock;
  // This file is not created by the test. The expected message is about the lock, which shows that
  // the features are compared before the texture is opened.
  update.texture_file = (dir_ / "texture.png").string();
  const Bytes arg = enc(update);
  const auto out = FEATURE_CALL(update_feature2, full_, ARG(arg));
  EXPECT_EQ(out.message(), fmt::format("The lock is held on the feature {}, not on the feature {} of the texture",
                                       locked, other));
  EXPECT_EQ(commit_calls(), commits);
  EXPECT_TRUE(calls("/KyrFeatureApi/update_feature2").empty());
  EXPECT_TRUE(calls("/KyrFeatureApi/stream_texture_update").empty());
}

TEST_F(FeatureExports, ASaveThatFailsAfterTheLockWasGrantedReleasesIt) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  // The target is a file: the writer cannot create its directory once the stream is complete.
  write_text(dir_ / "occupied", "");
  auto request = download_request(id, kyr_writers::writer_options::Sfs{});
  // The lock is granted together with the download, but the failing save has no result through
  // which the caller could learn its key. It has to be released by the save itself, or the feature
  // would stay locked.
  request.params.lock = true;
  const auto out = save((dir_ / "occupied").string(), request);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(calls("/KyrStableLockApi/ReleaseLock").size(), 1u);
  EXPECT_TRUE(store().locks().empty());

  // The same download into memory hands the lock to the caller.
  const auto held = download(request);
  ASSERT_TRUE(held.ok()) << held.message();
  const auto result = held.value<kyr3_api::DownloadResultAbi>();
  ASSERT_TRUE(result.lock);
  // One lock and not two: the one of the failed save was released, and the one here belongs to the
  // caller, who now holds its key.
  ASSERT_EQ(store().locks().size(), 1u);
  EXPECT_EQ(*result.lock, store().locks()[0].key);
}

TEST_F(FeatureExports, ServerNamesStayInsideTheTargetDirectory) {
  auto r = upload_request();
  r.feature_name = "../../escape";
  const auto id = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  kyr_testing::TempDir outer;
  // The directory inner does not exist yet; the save creates it. Its parent is a directory of the
  // test's own, so whatever turns up beside inner was put there by the save.
  const fs::path target = outer / "inner";
  const auto saved = save(target.string(), download_request(id, kyr_writers::writer_options::Sfs{}));
  ASSERT_TRUE(saved.ok()) << saved.message();
  for (const auto& name : saved.value<kyr3_api::SaveResultAbi>().file_names) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(target / name)) << name;
  }
  std::size_t outside = 0;
  // Counts what lies in outer other than inner itself. A path taken literally from the feature's
  // name would leave the target directory instead of becoming one plain file name in it.
  for (const auto& e : fs::directory_iterator(outer.path())) outside += e.path() != target;
  EXPECT_EQ(outside, 0u);
}

// The load stream of a stored point set, cut before its closing footer.
std::vector<::LoadFeatureStream> truncated_download(const kyr_storage_server::RecordedCall& upload) {
  std::vector<::LoadFeatureStream> out;
  // Turns the messages of a recorded upload into those of a download. The two streams have
  // different message types, so headers are copied field by field and point buffers as a whole.
  for (const auto& m : upload.messages_as<::CreateFeatureStream>()) {
    ::LoadFeatureStream d;
    if (m.has_header()) {
      auto* h = d.mutable_header();
      h->set_name(m.header().name());
      h->set_feature_type(m.header().feature_type());
      h->set_id(m.header().id());
      // Set only when the upload had it, because a field that is present but empty is not the same
      // as one that is absent: a reader could take the feature for a part of another.
      if (m.header().has_belongs_to()) h->set_belongs_to(m.header().belongs_to());
    } else if (m.has_point_buffer()) {
      *d.mutable_point_buffer() = m.point_buffer();
    } else {
      // Everything else is left out, the footer among it, so a reader of this stream cannot take
      // the feature for complete.
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST_F(FeatureExports, SeveralFeaturesGoIntoOneNamedArchiveWhichABrokenStreamRemoves) {
  auto r = upload_request();
  // The property file still lies beside model.SFSP; without ids the features are stored without
  // properties, which the check of the layer below relies on.
  r.property_ids.clear();
  const auto a = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto b = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  auto request = download_request(a, kyr_writers::writer_options::Gpkg{});
  request.params.feature_ids = {a, b};
  request.params.colormap_ids = {std::nullopt, std::nullopt};

  // Without a name the archive is "multi_geometry_archive"; the options can name it.
  kyr_testing::TempDir whole;
  const auto good = save(whole.path().string(), request);
  ASSERT_TRUE(good.ok()) << good.message();
  EXPECT_FALSE(good.value<kyr3_api::SaveResultAbi>().lock);
  EXPECT_EQ(good.value<kyr3_api::SaveResultAbi>().file_names, std::vector<std::string>{"multi_geometry_archive.gpkg"});
  auto named = request;
  // The name of an archive given in the options is used as it is, with its space, while a
  // feature's name is sanitised for the file: well A became well_A in the first test.
  named.writer_options = kyr_writers::writer_options::Shp{std::string("both wells")};
  kyr_testing::TempDir shp;
  const auto as_shp = save(shp.path().string(), named);
  ASSERT_TRUE(as_shp.ok()) << as_shp.message();
  auto shp_files = as_shp.value<kyr3_api::SaveResultAbi>().file_names;
  std::sort(shp_files.begin(), shp_files.end());
  // The archive takes the SRS of the features' class, which the .prj names.
  EXPECT_EQ(shp_files,
            (std::vector<std::string>{"both wells.cpg", "both wells.dbf", "both wells.prj", "both wells.shp",
                                      "both wells.shx"}));
  // Reads the archive back with GDAL's own program, opened read-only and as a summary of all
  // layers, so the check does not rest on the code that wrote it. The test needs ogrinfo to be
  // installed and fails without it.
  auto info = kyr_testing::run_program("ogrinfo", {"-ro", "-so", "-al", (whole.path() / "multi_geometry_archive.gpkg").string()});
  ASSERT_TRUE(info.ok()) << info.output;
  // Both point sets, without properties, as one multipoint feature each in one layer.
  EXPECT_NE(info.output.find("Geometry: 3D Measured Multi Point\nFeature Count: 2\n"), std::string::npos) << info.output;

  kyr_storage_server::ScriptedStream<::LoadFeatureStream> broken;
  // The calls are in the order they were made, so index 1 is the upload of b.
  broken.messages = truncated_download(calls("/KyrFeatureApi/create_feature2")[1]);
  broken.end_code = 13;
  broken.end_message = "stream broken";
  // Scripted for b alone; a is still served whole. The archive must thus fail, and its directory
  // stay empty, although one of its two features arrived complete.
  server_.server().downloads().script_download(b, broken);
  kyr_testing::TempDir cut;
  const auto out = save(cut.path().string(), request);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.message().find("stream broken"), std::string::npos) << out.message();
  EXPECT_TRUE(fs::is_empty(cut.path()));

  // Formats without an archive name are refused, and so is a lock, before anything is asked.
  const auto before = calls("/KyrFeatureApi/load_feature2").size();
  auto sfs = request;
  sfs.writer_options = kyr_writers::writer_options::Sfs{};
  EXPECT_EQ(save(cut.path().string(), sfs).message(), "Multi-geometry download to single archive is not supported for Sfs");
  auto obj = request;
  obj.writer_options = kyr_writers::writer_options::Obj{};
  // Compares just the start: a search backwards from position 0 can match only there. The text
  // goes on with the fields of the options after the brace, whereas Sfs has none and is compared
  // in full.
  EXPECT_EQ(save(cut.path().string(), obj).message().rfind("Multi-geometry download to single archive is not supported for Obj {", 0), 0u);
  // Changed last, after sfs and obj were copied from the request. Those two go without a lock, so
  // their refusals are about the format and this one is about the lock.
  request.params.lock = true;
  EXPECT_EQ(save(cut.path().string(), request).message(), "Cannot download multiple geometries as a single file with lock.");
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), before);
  EXPECT_TRUE(fs::is_empty(cut.path()));
}

// A download of several features into memory writes all of them into one archive, as the save
// does, or refuses as the save refuses: never the first feature alone told as success.
TEST_F(FeatureExports, SeveralFeaturesDownloadedIntoMemoryAreAllWrittenOrRefusedAsTheSaveRefuses) {
  auto r = upload_request();
  r.property_ids.clear();
  const auto a = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto b = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  auto request = download_request(a, kyr_writers::writer_options::Tiles3D{});
  request.params.feature_ids = {a, b};
  request.params.colormap_ids = {std::nullopt, std::nullopt};

  // Taken as a base line so that the sum below counts the loads of this one download: two
  // features, two streams. If just the first were fetched, the sum would be one short.
  const auto before = calls("/KyrFeatureApi/load_feature2").size();
  const auto in_memory = download(request);
  ASSERT_TRUE(in_memory.ok()) << in_memory.message();
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), before + 2) << "both features are fetched";
  // The same files as the save of the same request writes into a directory.
  kyr_testing::TempDir saved_dir;
  const auto saved = save(saved_dir.path().string(), request);
  ASSERT_TRUE(saved.ok()) << saved.message();
  std::vector<std::string> memory_names;
  std::size_t glbs = 0;
  for (const auto& f : in_memory.value<kyr3_api::DownloadResultAbi>().files) {
    memory_names.push_back(f.name);
    EXPECT_FALSE(f.content.empty()) << f.name;
    glbs += f.name.ends_with(".glb");
    // The contents are compared by size, and for the .glb files found on both sides. A name
    // missing on one side is caught by the comparison of the sorted lists below.
    if (f.name.ends_with(".glb") && fs::exists(saved_dir.path() / f.name)) {
      EXPECT_EQ(f.content.size(), fs::file_size(saved_dir.path() / f.name)) << f.name;
    }
  }
  auto saved_names = saved.value<kyr3_api::SaveResultAbi>().file_names;
  std::sort(memory_names.begin(), memory_names.end());
  std::sort(saved_names.begin(), saved_names.end());
  EXPECT_EQ(memory_names, saved_names);
  EXPECT_GE(glbs, 2u) << "a tile of each feature";

  // The formats that hold no archive of several, and a lock, are refused as the save refuses them.
  for (const kyr_writers::WriterOptionsAbi& options :
       {kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::GeoJson{}},
        kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Kml{}},
        kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Gocad{}},
        kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::DXF{}},
        kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Gltf{}}}) {
    auto refused = request;
    refused.writer_options = options;
    const auto got = download(refused);
    ASSERT_FALSE(got.ok()) << kyr_helper::debug_text(options);
    // The save is asked for the same request and its own message is the expected one, so the two
    // cannot drift apart. The check after it fixes how the text begins, as two equal but unrelated
    // errors would otherwise pass.
    EXPECT_EQ(got.message(), save(dir_.path().string(), refused).message());
    EXPECT_EQ(got.message().rfind("Multi-geometry download to single archive is not supported for ", 0), 0u)
        << got.message();
  }
  auto locked = request;
  locked.params.lock = true;
  EXPECT_EQ(download(locked).message(), "Cannot download multiple geometries as a single file with lock.");
  // The GDAL formats write only into a directory: refused in memory, as one feature is.
  auto gpkg = request;
  gpkg.writer_options = kyr_writers::writer_options::Gpkg{};
  // The same kind of request is saved into a directory without trouble in the test above, so this
  // refusal is about the target and not about the number of features.
  EXPECT_EQ(download(gpkg).message(), "GDAL writer only supported for filesystems");
}

TEST_F(FeatureExports, AnArchiveWhoseDiskFillsLeavesTheOlderFilesOfItsNamesAsTheyWere) {
  auto r = upload_request();
  r.property_ids.clear();
  const auto a = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto b = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  const kyr_writers::WriterOptionsAbi formats[] = {kyr_writers::writer_options::Gpkg{},
                                                   kyr_writers::writer_options::Shp{std::string("both wells")}};
  for (const auto& options : formats) {
    SCOPED_TRACE(kyr_helper::debug_text(options));
    auto request = download_request(a, options);
    request.params.feature_ids = {a, b};
    request.params.colormap_ids = {std::nullopt, std::nullopt};
    kyr_testing::TempDir dir;
    // The first save is there to find out which names the format writes: a single file for the
    // one, several for the other. The test then needs no list of its own.
    const auto whole = save(dir.path().string(), request);
    ASSERT_TRUE(whole.ok()) << whole.message();
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // Each file gets a text with its own name in it, so a file that was replaced, cut short,
      // removed or swapped with another shows in the comparison.
      write_text(entry.path(), "older " + name);
      before[name] = "older " + name;
    }
    Outcome out;
    {
      // The limit lasts as long as this object. The scope ends it right after the save, before the
      // next round writes its own archive and texts; outcomes are judged outside for the same
      // reason.
      const kyr_testing::FileSizeLimit full(300);
      out = save(dir.path().string(), request);
    }
    EXPECT_FALSE(out.ok());
    std::map<std::string, std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      left[entry.path().filename().string()] = kyr_testing::read_file(entry.path());
    // Both names and contents must be equal, so a partial or temporary file left behind by the
    // failed save fails the test just as a damaged older file does.
    EXPECT_EQ(left, before);
  }
}

TEST_F(FeatureExports, AnArchiveTakesTheSrsOfTheRequestOrElseOfTheFeatureClass) {
  auto r = upload_request();
  r.property_ids.clear();
  const auto a = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto b = create(r).value<kyr3_api::FeatureDescriptionAbi>().id;
  auto request = download_request(a, kyr_writers::writer_options::Gpkg{"wells"});
  request.params.feature_ids = {a, b};
  request.params.colormap_ids = {std::nullopt, std::nullopt};

  kyr3_api::RequestSrsAbi by_id, by_param, unknown;
  by_id.variant = kyr3_api::SrsDbIdAbi{4326};
  by_param.variant = kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Epsg, "4326"};
  unknown.variant = kyr3_api::SrsDbIdAbi{999999};
  // Each row pairs a way to give the SRS with the call that must answer it: none asks for the
  // description of the feature class, an id asks for the SRS by id, and a parameter asks for its
  // PROJ.4 text.
  struct Row {
    std::optional<kyr3_api::RequestSrsAbi> srs;
    std::string asked;
  };
  const Row rows[] = {
      {std::nullopt, "/KyrStableFeatureClassApi/GetFeatureClassDescription"},
      {by_id, "/KyrStableSrsApi/GetSrsById"},
      {by_param, "/KyrSrsApi/get_proj4_params"},
  };
  for (const auto& row : rows) {
    request.params.requested_srs = row.srs;
    const std::size_t before = calls(row.asked).size();
    kyr_testing::TempDir dir;
    const auto saved = save(dir.path().string(), request);
    ASSERT_TRUE(saved.ok()) << row.asked << ": " << saved.message();
    // Exactly one call more, although the archive holds two features: the SRS is settled once for
    // the archive and not again for each feature.
    EXPECT_EQ(calls(row.asked).size(), before + 1) << row.asked;
    EXPECT_TRUE(fs::exists(dir / "wells.gpkg")) << row.asked;
  }
  // A failed SRS call fails the archive before anything is written.
  request.params.requested_srs = unknown;
  kyr_testing::TempDir dir;
  // The request differs from those of the rows only in its SRS, so the error, which names the id
  // 999999, comes from the failed lookup. It must come before a file is created, as the empty
  // directory shows.
  const auto refused = save(dir.path().string(), request);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("999999"), std::string::npos) << refused.message();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Needs no server, so it stands outside the fixture. A transform is accepted only if it can be
// undone, which takes scales that are finite and not zero, and each input axis read exactly once.
TEST(CustomTransform, InvertibleTransformsOnly) {
  using kyr3_api::Axis;
  kyr3_api::CustomTransformationAbi t;
  t.translate = {10, 20, 30};
  t.scale = {2, 4, -1};
  t.x_axis_swap = Axis::Y;
  t.y_axis_swap = Axis::X;
  t.z_axis_swap = Axis::Z;
  auto made = kyr3_api::custom_transform_from_abi(t);
  ASSERT_TRUE(made) << made.error().display();
  // Output x reads input y scaled by its own factor, then shifted by its own translation.
  const kyr3_api::Point p = made->apply({1, 2, 3});
  // With the point (1, 2, 3): x is 2 * 4 + 20 = 28, y is 1 * 2 + 10 = 12 and z is 3 * -1 + 30 =
  // 27. The factor and the shift belong to the input axis that is read, not to the output axis
  // that is written; mixing them up would give x = 2 * 2 + 10 = 14.
  EXPECT_EQ(p, (kyr3_api::Point{2 * 4 + 20, 1 * 2 + 10, -3 + 30}));
  std::vector<double> x{p.x}, y{p.y}, z{p.z};
  // Works in place on three separate lists of coordinates. Undoing the swap puts (28 - 20) / 4 = 2
  // back into y and (12 - 10) / 2 = 1 into x.
  ASSERT_TRUE(made->inverse()->transform(x, y, z));
  EXPECT_EQ((kyr3_api::Point{x[0], y[0], z[0]}), (kyr3_api::Point{1, 2, 3}));

  struct Case {
    const char* name;
    kyr3_api::CustomTransformationAbi t;
  };
  kyr3_api::CustomTransformationAbi zero = t, twice = t, nan = t;
  zero.scale.y = 0;
  // y already reads the input x, so now two outputs read it and none reads z, whose value could
  // not be recovered.
  twice.z_axis_swap = Axis::X;
  nan.scale.z = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"zero scale", zero}, Case{"axis read twice", twice}, Case{"nan scale", nan}}) {
    SCOPED_TRACE(c.name);
    auto refused = kyr3_api::custom_transform_from_abi(c.t);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("Custom transform is not invertible: "))
        << refused.error().display();
    kyr_geometry::PointSet ps;
    ps.points = {{1, 2, 3}};
    auto g = kyr_geometry::BufferedGeometry::point_set(ps);
    // The function that transforms a geometry must refuse the same three transforms, even when it
    // is called without custom_transform_from_abi before it.
    EXPECT_FALSE(kyr3_api::feature_api::transform_geometry_with_custom_transform(g, c.t));
  }
}

TEST_F(FeatureExports, AttributeValuesVersionsBoxesMetadataAndSubgeometries) {
  const auto cls = make_class("logs", {kyr3_api::NewFeatureAttributeAbi{"depth", kyr3_api::AttributeDataTypeAbi::Float, {}, {}}});
  auto r = upload_request();
  r.target_feature_class_id = static_cast<std::uint64_t>(cls);
  const auto feature = create(r).value<kyr3_api::FeatureDescriptionAbi>();
  const Bytes class_arg = enc(static_cast<std::uint64_t>(cls));
  auto values = FEATURE_CALL(get_feature_attribute_values_of_feature_class2, full_, ARG(class_arg))
                    .value<std::vector<kyr3_api::FeatureAttributeWithFeatureDataAbi>>();
  // One entry, because the class was made for this test and holds one feature. The attribute is
  // listed although it has no value yet, and that is how its id is learned for the updates below.
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values[0].feature_attribute_values.size(), 1u);
  const auto& depth = values[0].feature_attribute_values[0];
  EXPECT_EQ(depth.description.name, "depth");
  EXPECT_EQ(depth.value, kyr_geometry::ObjectAttributeValue{}); // none stored yet: NotSet

  // Two changes of the value make two versions; a rename changes the name only.
  const Bytes fid = enc(static_cast<std::uint64_t>(feature.id)), no_name = enc(std::optional<std::string>{});
  for (double v : {12.5, 13.5}) {
    const Bytes value = enc(std::optional<kyr3_api::FeatureAttributeInAbi>(
        kyr3_api::FeatureAttributeInAbi{depth.description.id, kyr_geometry::ObjectAttributeValue::float64(v)}));
    ASSERT_TRUE(FEATURE_CALL(update_feature_attribute_value2, full_, ARG(fid), ARG(value), ARG(no_name)).ok());
  }
  const Bytes no_value = enc(std::optional<kyr3_api::FeatureAttributeInAbi>{}), name = enc(std::optional<std::string>("well B"));
  ASSERT_TRUE(FEATURE_CALL(update_feature_attribute_value2, full_, ARG(fid), ARG(no_value), ARG(name)).ok());
  const auto neither = FEATURE_CALL(update_feature_attribute_value2, full_, ARG(fid), ARG(no_value), ARG(no_name));
  EXPECT_EQ(neither.message(), "`value` and `feature_name` are both `None`.");
  // Two values and one rename make three calls. The request with neither of them was refused
  // before it was sent.
  EXPECT_EQ(calls("/KyrFeatureApi/update_feature_attribute_value").size(), 3u);

  const auto versions = FEATURE_CALL(list_versioned_feature_attribute_values_for_feature2, full_, ARG(fid))
                            .value<std::vector<kyr3_api::VersionedFeatureAttributeValueAbi>>();
  ASSERT_EQ(versions.size(), 2u);
  // The versions come oldest first: 12.5 and then 13.5, which has the number 2. The rename in
  // between has not added a version.
  EXPECT_EQ(versions[0].value, kyr_geometry::ObjectAttributeValue::float64(12.5));
  EXPECT_EQ(versions[1].version, 2u);
  const Bytes aid = enc(static_cast<std::uint64_t>(depth.description.id));
  // Asked by attribute instead of by feature, the list is the same, because this feature is the
  // only one with a value for the attribute.
  EXPECT_EQ(FEATURE_CALL(list_versioned_feature_attribute_values_for_attribute2, full_, ARG(aid))
                .value<std::vector<kyr3_api::VersionedFeatureAttributeValueAbi>>(),
            versions);

  // The box of the points (1 0 0) … (3 0 5), alone and together with itself.
  const Bytes id64 = enc(feature.id), srs = enc(std::optional<kyr3_api::RequestSrsAbi>{});
  const auto box = FEATURE_CALL(get_feature_bbox_transformed2, full_, ARG(id64), ARG(srs)).value<kyr3_api::BoundingBox>();
  // The origin is the lowest corner of the points, and the edges are lengths from there: 3 - 1 = 2
  // along x and 5 - 0 = 5 along z.
  EXPECT_EQ(box.o, (kyr3_api::Point{1, 0, 0}));
  EXPECT_EQ(box.u.u, 2);
  EXPECT_EQ(box.w.w, 5);
  const Bytes ids = enc(std::vector<std::int64_t>{feature.id, feature.id});
  EXPECT_EQ(FEATURE_CALL(get_bbox_for_features_transformed2, full_, ARG(ids), ARG(srs)).value<kyr3_api::BoundingBox>(), box);

  const auto metadata = FEATURE_CALL(get_additional_metadata_for_features2, full_, ARG(ids))
                            .value<std::vector<kyr3_api::AdditionalMetadataAbi>>();
  // One entry for each id asked and not for each feature: the same id twice gives two. A caller
  // can thus match the entries with its ids by position.
  ASSERT_EQ(metadata.size(), 2u);
  EXPECT_EQ(metadata[0].vertex_count, 3u);

  const auto whole = FEATURE_CALL(get_feature_with_subgeometries2, full_, ARG(id64)).value<kyr3_api::FeatureAndSubgeometriesAbi>();
  EXPECT_EQ(whole.main_geometry.feature_description.name, "well B");
  ASSERT_EQ(whole.main_geometry.feature_attribute_values.size(), 1u);
  // The latest of the two versions is shown as the value, together with the new name. The
  // description held in feature since the upload still has the old name.
  EXPECT_EQ(whole.main_geometry.feature_attribute_values[0].value, kyr_geometry::ObjectAttributeValue::float64(13.5));
  EXPECT_TRUE(whole.subgeometries.empty());

  // Unknown features are the server's refusals; a short id buffer is the frame's.
  const Bytes unknown = enc(std::int64_t{999});
  EXPECT_EQ(FEATURE_CALL(get_feature_bbox_transformed2, full_, ARG(unknown), ARG(srs)).kind(),
            kyr3_api::ErrorKind::GeometryNotFound);
  // Seven zero bytes, one less than the eight of a 64-bit id, so the argument cannot be decoded.
  const Bytes short_id(7, 0);
  EXPECT_FALSE(FEATURE_CALL(get_feature_with_subgeometries2, full_, ARG(short_id)).ok());
}

TEST_F(FeatureExports, TexturesGoUpAndComeBackIntoADirectory) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  std::string image(120'000, '\0');
  // The bytes repeat after 256 steps and begin with a zero, so a copy that stops at a NUL, or one
  // that loses part of the 120,000 bytes, differs from the image.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  write_text(dir_ / "skin.png", image);
  write_text(dir_ / "skin2.png", "second");
  const Bytes gid = enc(static_cast<std::uint64_t>(id)), path = enc((dir_ / "skin.png").string()),
              path2 = enc((dir_ / "skin2.png").string());
  ASSERT_TRUE(FEATURE_CALL(stream_texture_for_tin2, full_, ARG(gid), ARG(path)).ok());
  const auto stored = server_.server().downloads().texture(static_cast<std::uint64_t>(id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, image);
  ASSERT_TRUE(FEATURE_CALL(stream_texture_update_for_tin2, full_, ARG(gid), ARG(path2)).ok());
  EXPECT_EQ(server_.server().downloads().texture(static_cast<std::uint64_t>(id))->data, "second");

  kyr_testing::TempDir target;
  const Bytes where = enc(target.path().string());
  ASSERT_TRUE(FEATURE_CALL(test_download_texture_for_tin2, full_, ARG(gid), ARG(where)).ok());
  std::size_t files = 0;
  // Looks for the content and not for a file name, which the test leaves open. The text second
  // also shows that the update replaced the first texture instead of standing beside it.
  for (const auto& e : fs::directory_iterator(target.path())) files += kyr_testing::read_file(e.path()) == "second";
  EXPECT_EQ(files, 1u);

  // A missing file fails before anything is stored; no texture downloads as success.
  const Bytes missing = enc((dir_ / "none.png").string()), other = enc(std::uint64_t{4242});
  // Uses an id that has no texture, so the check after it can tell that nothing was stored by the
  // failed call.
  EXPECT_FALSE(FEATURE_CALL(stream_texture_for_tin2, full_, ARG(other), ARG(missing)).ok());
  EXPECT_FALSE(server_.server().downloads().texture(4242));
  EXPECT_TRUE(FEATURE_CALL(test_download_texture_for_tin2, full_, ARG(other), ARG(where)).ok());
}

// A download into memory brings the feature's texture to a textured writer as the save does: an
// OBJ refers to it by name, and the texture is one of the result's files.
TEST_F(FeatureExports, AnInMemoryDownloadKeepsTheTextureOfATin) {
  write_text(dir_ / "skin.stl",
             "solid skin\n"
             "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
             "endsolid skin\n");
  const std::int64_t surfaces = make_class("textured", {}, kyr3_api::FeatureTypeAbi::Tin);
  auto r = upload_request("skin.stl");
  r.file_format = kyr3_api::FileFormat::STL;
  r.feature_type = kyr3_api::FeatureTypeAbi::Tin;
  r.target_feature_class_id = static_cast<std::uint64_t>(surfaces);
  r.property_ids = {};
  r.feature_name = "skin";
  const auto created = create(r);
  ASSERT_TRUE(created.ok()) << created.message();
  const std::int64_t id = created.value<kyr3_api::FeatureDescriptionAbi>().id;
  // No real image: the text is just carried through and compared, and it is distinct enough to
  // find the texture among the files by its content.
  write_text(dir_ / "skin.png", "png bytes of the skin");
  const Bytes gid = enc(static_cast<std::uint64_t>(id)), path = enc((dir_ / "skin.png").string());
  ASSERT_TRUE(FEATURE_CALL(stream_texture_for_tin2, full_, ARG(gid), ARG(path)).ok());

  const auto obj = download(download_request(id, kyr_writers::writer_options::Obj{}));
  ASSERT_TRUE(obj.ok()) << obj.message();
  std::string mtl;
  std::optional<std::string> texture;
  const auto files = obj.value<kyr3_api::DownloadResultAbi>().files;
  for (const auto& f : files) {
    if (f.name.ends_with(".mtl")) mtl.assign(f.content.begin(), f.content.end());
    // The name under which the texture comes is learned here from its content, and the material
    // file is then searched for that very name. The test so holds whatever the name is, as long as
    // the two agree.
    if (std::string(f.content.begin(), f.content.end()) == "png bytes of the skin") texture = f.name;
  }
  ASSERT_TRUE(texture) << "the texture is left out of the in-memory download";
  EXPECT_NE(mtl.find(*texture), std::string::npos) << "the material names the texture it comes with\n" << mtl;

  // KML's models hold no texture: it comes beside the files, and a warning says so.
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  const auto kml = download(download_request(id, kyr_writers::writer_options::Kml{}));
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_TRUE(kml.ok()) << kml.message();
  bool beside = false;
  for (const auto& f : kml.value<kyr3_api::DownloadResultAbi>().files)
    beside = beside || std::string(f.content.begin(), f.content.end()) == "png bytes of the skin";
  EXPECT_TRUE(beside) << "the texture is left out of the KML download";
  std::size_t warned = 0;
  for (const auto& e : sink->events())
    warned += e.message.find("has a texture, which KML does not hold: it is kept beside the files") != std::string::npos;
  EXPECT_EQ(warned, 1u);
  // And with the result, for the caller to tell.
  std::size_t carried = 0;
  for (const auto& w : kml.warnings)
    carried += w.message.find("has a texture, which KML does not hold: it is kept beside the files") != std::string::npos;
  EXPECT_EQ(carried, 1u);
}

TEST_F(FeatureExports, OnlyProfilesGiveACrossSection) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  const Bytes fid = enc(static_cast<std::uint64_t>(id)), srs_arg = enc(srs), key = enc(std::uint32_t{0}),
              kind = enc(std::optional<std::string>{});
  const auto out = FEATURE_CALL(get_profile_for_cross_section, full_, ARG(fid), ARG(srs_arg), ARG(key), ARG(kind));
  // The feature exists and is loaded as a point set, so this refusal is about its type and not
  // about a missing feature or a missing position line.
  EXPECT_EQ(out.message(), "Requested geometry is not a profile");
}

// A stored profile: the position line (0 0)-(10 0)-(10 10) and one horizon along both segments.
std::vector<::LoadFeatureStream> profile_stream(const std::string& position_kind) {
  std::vector<::LoadFeatureStream> out;
  const auto id16 = [](std::string id) { // stream ids are 16 bytes
    // Pads a short id to 16 bytes with underscores, so pl becomes pl and fourteen of them; a
    // longer one would be cut. Each message must build its id through this function, or the parts
    // of the stream would not be matched with each other.
    id.resize(16, '_');
    return id;
  };
  const auto header = [&](const std::string& id, const std::string& kind, int type) {
    ::LoadFeatureStream m;
    auto* h = m.mutable_header();
    h->set_name(id);
    h->set_feature_type(static_cast<::FeatureClassType>(type));
    h->set_id(id16(id));
    // The section is the parent, and its count of 2 must equal the number of lines that follow.
    // Any other id becomes a part of it, with its kind as an attribute, by which the position line
    // is told from the horizon.
    if (id == "section") {
      h->set_geom_is_profile(true);
      h->set_subgeometry_count(2);
    } else {
      h->set_belongs_to(id16("section"));
      auto* a = h->add_feature_attribute_values();
      a->set_name("m_subfeature_kind");
      a->set_id(-1);
      a->mutable_value()->set_string_value(kind);
    }
    out.push_back(std::move(m));
  };
  const auto line = [&](const std::string& id, std::vector<std::array<double, 3>> points) {
    ::LoadFeatureStream p;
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
    // Joins neighbouring points: three points give the pairs (0, 1) and (1, 2). Written as k + 1 <
    // size, the condition also holds for an empty list, where size - 1 would wrap around to a huge
    // number.
    for (std::uint64_t k = 0; k + 1 < points.size(); ++k) {
      auto* prim = s.mutable_primitive_buffer()->add_primitives();
      prim->add_indices(k);
      prim->add_indices(k + 1);
    }
    out.push_back(std::move(s));
    ::LoadFeatureStream f;
    f.mutable_footer()->set_id(id16(id));
    out.push_back(std::move(f));
  };
  // Ten messages in all: the header of the section, then for each of the two lines a header, its
  // points, its segments and its footer, and last the footer of the section. The parent is closed
  // after its parts, as they belong to it.
  header("section", "", ::FeatureClassType_Profile);
  header("pl", position_kind, ::FeatureClassType_MultiLine);
  line("pl", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  header("h", "Horizon", ::FeatureClassType_MultiLine);
  // In x and y the points lie on the position line: halfway along its first segment, on its corner
  // and halfway along the second. The depths -1, -2 and -3 differ, so the pieces can be told apart
  // after the cut.
  line("h", {{5, 0, -1}, {10, 0, -2}, {10, 5, -3}});
  ::LoadFeatureStream f;
  f.mutable_footer()->set_id(id16("section"));
  out.push_back(std::move(f));
  return out;
}

TEST_F(FeatureExports, AProfileBecomesItsPositionLineAndPiecesPerSegment) {
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  const Bytes fid = enc(std::uint64_t{500}), srs_arg = enc(srs), key = enc(std::uint32_t{0}),
              kind = enc(std::optional<std::string>{});
  // No feature 500 was ever created; the script alone answers its download. The code 0 ends the
  // stream without an error.
  server_.server().downloads().script_download(500, {profile_stream("Position Line"), 0, ""});
  const auto section = FEATURE_CALL(get_profile_for_cross_section, full_, ARG(fid), ARG(srs_arg), ARG(key), ARG(kind))
                           .value<kyr3_api::ProfileForCrossSectionAbi>();
  EXPECT_EQ(section.name, "section");
  EXPECT_EQ(section.position_line, (std::vector<kyr3_api::Point>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}));
  // One entry for each segment of the position line. The horizon is cut at the corner (10 0), and
  // its middle point appears in both pieces: as the end of the first and as the start of the
  // second.
  ASSERT_EQ(section.profile_lines.size(), 2u);
  ASSERT_EQ(section.profile_lines[0].size(), 1u);
  EXPECT_EQ(section.profile_lines[0][0].lines,
            (std::vector<std::vector<kyr3_api::Point>>{{{5, 0, -1}, {10, 0, -2}}}));
  ASSERT_EQ(section.profile_lines[1].size(), 1u);
  EXPECT_EQ(section.profile_lines[1][0].lines,
            (std::vector<std::vector<kyr3_api::Point>>{{{10, 0, -2}, {10, 5, -3}}}));
  ASSERT_FALSE(section.profile_lines[1][0].attributes.empty());

  // The default kind is compared case-sensitively.
  server_.server().downloads().script_download(501, {profile_stream("position line"), 0, ""});
  const Bytes other = enc(std::uint64_t{501});
  EXPECT_EQ(FEATURE_CALL(get_profile_for_cross_section, full_, ARG(other), ARG(srs_arg), ARG(key), ARG(kind)).message(),
            "No position line found");
}

TEST_F(FeatureExports, ASelectionCopyIsANewClassAndTheIdsNotCopied) {
  const auto id = create(upload_request()).value<kyr3_api::FeatureDescriptionAbi>().id;
  // The id 9999 belongs to no feature. The copy goes ahead with the other one and reports this id
  // back instead of failing as a whole.
  const Bytes name = enc(std::string("snapshot")), text = enc(std::string("")), owner = enc(std::uint32_t{3}),
              ids = enc(std::vector<std::int64_t>{id, 9999}), no_area = enc(std::optional<kyr3_api::AreaLimiterAbi>{});
  const auto copy = FEATURE_CALL(copy_feature_selection2, full_, ARG(name), ARG(text), ARG(owner), ARG(ids), ARG(no_area))
                        .value<kyr3_api::FeatureSelectionCopyAbi>();
  EXPECT_EQ(copy.feature_class.name, "snapshot");
  EXPECT_NE(copy.feature_class.id, class_id_);
  EXPECT_EQ(copy.rejected_feature_ids, std::vector<std::int64_t>{9999});
  const auto sent = last_request<::CreateFeatureClassSnapshotRequest>("/KyrFeatureClassApi/create_feature_class_snapshot");
  // The features are chosen by id, so the request names no source class, and without an area it
  // must leave the limiter out altogether instead of sending an empty one.
  EXPECT_FALSE(sent.has_source_feature_class_id());
  EXPECT_FALSE(sent.has_area_limiter());
  EXPECT_EQ(sent.owner_id(), 3);

  // A box limits the copy; it goes out as it is.
  kyr3_api::AreaLimiterAbi area;
  // Given as an origin and three edges of length 5 along x, y and z. The feature's points, with x
  // from 1 to 3 and z from 0 to 5, lie inside it or on its border.
  area.selection = kyr3_api::BoundingBox{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}};
  const Bytes boxed = enc(std::optional<kyr3_api::AreaLimiterAbi>(area));
  ASSERT_TRUE(FEATURE_CALL(copy_feature_selection2, full_, ARG(name), ARG(text), ARG(owner), ARG(ids), ARG(boxed)).ok());
  EXPECT_TRUE(last_request<::CreateFeatureClassSnapshotRequest>("/KyrFeatureClassApi/create_feature_class_snapshot")
                  .has_area_limiter());
}

} // namespace
