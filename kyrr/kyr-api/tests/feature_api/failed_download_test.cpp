// Downloads that fail after the stream has started: a lock the server granted never outlives the
// call, a stream that broke off reports its own failure, and a failed save leaves the target
// directory as it was (the texture fetched beside the files included).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "feature_api/download_fixture.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/debug_text.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"
#include "kyr_testing/file_size_limit.hpp"

namespace {

namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;
using namespace kyr_feature_testing::stream;

class FailedDownloads : public kyr_feature_testing::DownloadFixture {
protected:
  /// A feature the stable tables know, so that a download with lock takes a lock on it.
  std::int64_t stored_feature() {
    if (class_id_ == 0) class_id_ = make_class("wells");
    return upload(class_id_, "well", {"multipoint z ((1 0 0), (2 0 0))"}).id;
  }
  /// The stand-in breaks its download streams off after `messages` messages.
  void break_downloads_after(std::size_t messages) {
    kyr_storage_server::CallScript broken;
    broken.refusal = kyr_storage_server::Refusal{13, "disk failure", "", messages};
    server_.server().state().set_script("/KyrFeatureApi/load_feature2", broken);
  }
  void refuse_texture(std::int64_t id) {
    kyr_storage_server::ScriptedStream<::DownloadTextureForTinResponse> refused;
    refused.end_code = 13;
    refused.end_message = "texture store down";
    server_.server().downloads().script_texture(static_cast<std::uint64_t>(id), refused);
  }
  std::int64_t class_id_ = 0;
};

std::vector<::LoadFeatureStream> collection_header_only(int parts) {
  std::vector<::LoadFeatureStream> out;
  add_header(out, "model", ::FeatureClassType_SubdividedGeometry, "", parts);
  return out;
}

std::vector<::LoadFeatureStream> two_points() {
  return single("wells", ::FeatureClassType_PointSet, {{1, 0, 0}, {2, 0, 0}}, {});
}

std::vector<::LoadFeatureStream> triangle() {
  return single("surface", ::FeatureClassType_Tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

TEST_F(FailedDownloads, EveryFailureOfALockingDownloadLeavesNoLock) {
  struct Case {
    const char* name;
    std::vector<::LoadFeatureStream> stream;
    std::optional<std::size_t> broken_after; // the stand-in ends the stream with "disk failure"
    bool texture_refused;
    kyr_writers::WriterOptionsAbi options;
    bool into_memory;
    bool target_is_a_file;
    const char* message; // a part of the failure's text
  };
  std::vector<::LoadFeatureStream> empty = collection_header_only(0);
  add_footer(empty, "model");
  std::vector<::LoadFeatureStream> cut_points = two_points();
  cut_points.pop_back();
  const Case cases[] = {
      {"broken before its first part", collection_header_only(1), 1, false, wo::Sfs{}, false, false, "disk failure"},
      {"broken after its first part", cut_points, 2, false, wo::Sfs{}, false, false, "disk failure"},
      {"without parts", empty, std::nullopt, false, wo::Sfs{}, false, false, "The collection is empty."},
      {"texture refused", two_points(), std::nullopt, true, wo::Obj{}, false, false, "texture store down"},
      {"writer refused", two_points(), std::nullopt, false, wo::Tiles3D{}, true, false, "SRS"},
      {"target not writable", two_points(), std::nullopt, false, wo::Sfs{}, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = stored_feature();
    script(id, c.stream);
    if (c.broken_after) break_downloads_after(*c.broken_after);
    else server_.server().state().clear_scripts();
    if (c.texture_refused) refuse_texture(id);
    auto r = request(id, c.options);
    r.params.lock = true;
    kyr_testing::TempDir dir;
    fs::path target = dir.path();
    if (c.target_is_a_file) {
      target = dir / "occupied";
      kyr_testing::write_file(target, "");
    }
    const auto out = c.into_memory ? download(r) : save(target.string(), r);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.message().find(c.message), std::string::npos) << out.message();
    EXPECT_TRUE(store().locks().empty());
    if (!c.target_is_a_file) {
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
  // Each lock that reached the client went back by a release; broken streams never handed one.
  EXPECT_EQ(calls("/KyrStableLockApi/ReleaseLock").size(), 4u);
}

TEST_F(FailedDownloads, AStreamBrokenBeforeItsFirstPartReportsItsOwnFailure) {
  // Without a lock too, into memory and into a directory.
  script(3, collection_header_only(2));
  break_downloads_after(1);
  EXPECT_NE(download(request(3, wo::Sfs{})).message().find("disk failure"), std::string::npos);
  kyr_testing::TempDir dir;
  EXPECT_NE(save(dir.path().string(), request(3, wo::Sfs{})).message().find("disk failure"), std::string::npos);
}

TEST_F(FailedDownloads, AFailedSaveLeavesTheTargetDirectoryAsItWas) {
  // A textured TIN, its stream broken off after each of its messages in turn, for the writers that
  // take the texture by name and for one that draws no texture: nothing stays behind, not even
  // the texture.
  const std::int64_t id = 21;
  server_.server().downloads().put_texture(id, {"rock.png", std::string("\x89PNG\r\n\x1a\n", 8)});
  const kyr_writers::WriterOptionsAbi writers[] = {wo::Obj{}, wo::KyrWebPop{}, wo::Sfs{}};
  const auto stream = triangle();
  kyr_testing::TempDir dir;
  kyr_testing::write_file(dir / "earlier.txt", "kept");
  for (const auto& options : writers) {
    SCOPED_TRACE(kyr_helper::debug_text(options));
    script(id, stream);
    server_.server().state().clear_scripts();
    const auto whole = save(dir.path().string(), request(id, options));
    ASSERT_TRUE(whole.ok()) << whole.message();
    ASSERT_FALSE(whole.value<kyr3_api::SaveResultAbi>().file_names.empty());
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename() != "earlier.txt") fs::remove(entry.path());

    for (std::size_t after = 1; after <= stream.size(); ++after) {
      SCOPED_TRACE(after);
      // The complete stream ended by a failure instead of success, or cut before its end.
      break_downloads_after(after);
      const auto out = save(dir.path().string(), request(id, options));
      ASSERT_FALSE(out.ok());
      std::vector<fs::path> left;
      for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
      EXPECT_EQ(left, std::vector<fs::path>{"earlier.txt"});
    }
  }
  EXPECT_GT(calls("/KyrFeatureApi/download_texture").size(), 0u);
}

std::vector<::LoadFeatureStream> many_points(int n) {
  std::vector<kyr_geometry::Point> points;
  for (int i = 0; i < n; ++i) points.push_back({1000.5 + i, 2000.25 + i, -3.125 * i});
  return single("wells", ::FeatureClassType_PointSet, points, {});
}

// A locking save stopped through its call group while the stand-in holds the stream, or whose
// disk fills while it writes: the call fails, the lock goes back, and the directory holds what it
// held before (no file under a final name, no temporary, the older file of the same name intact).
TEST_F(FailedDownloads, AStoppedOrFullDiskSaveLeavesTheTargetDirectoryAsItWas) {
  enum class Way { Stopped, DiskFull };
  struct Case {
    const char* name;
    Way way;
    std::size_t after; // messages the stand-in sends before it holds the stream (Stopped)
    kyr_writers::WriterOptionsAbi options;
  };
  const auto stream = many_points(2000);
  const Case cases[] = {
      {"stopped after the header", Way::Stopped, 1, wo::Sfs{}},
      {"stopped before the footer", Way::Stopped, stream.size() - 1, wo::Sfs{}},
      {"stopped before the footer, a set of files", Way::Stopped, stream.size() - 1, wo::Shp{}},
      {"disk full", Way::DiskFull, 0, wo::Sfs{}},
      {"disk full, a set of files", Way::DiskFull, 0, wo::Shp{}},
      {"disk full, a textured writer", Way::DiskFull, 0, wo::Obj{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = stored_feature();
    script(id, stream);
    server_.server().state().clear_scripts();
    kyr_testing::TempDir dir;
    // The names a whole save of this feature takes, then an older file under each of them.
    const auto whole = save(dir.path().string(), request(id, c.options));
    ASSERT_TRUE(whole.ok()) << whole.message();
    const auto names = whole.value<kyr3_api::SaveResultAbi>().file_names;
    ASSERT_FALSE(names.empty());
    std::vector<fs::path> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      kyr_testing::write_file(entry.path(), "older " + entry.path().filename().string());
      before.push_back(entry.path().filename());
    }
    std::sort(before.begin(), before.end());

    auto r = request(id, c.options);
    r.params.lock = true;
    kyr_stable_testing::Outcome out;
    if (c.way == Way::Stopped) {
      kyr_storage_server::CallScript pause;
      pause.pause_after = c.after;
      server_.server().state().set_script("/KyrFeatureApi/load_feature2", pause);
      KyrCallGroup* group = kyr3_api::connection::ffi_new_call_group();
      auto call = std::async(std::launch::async, [&] {
        kyr3_api::connection::ffi_set_thread_call_group(group);
        auto o = save(dir.path().string(), r);
        kyr3_api::connection::ffi_set_thread_call_group(nullptr);
        return o;
      });
      for (int i = 0; i < 2000 && server_.server().state().paused_readers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(server_.server().state().paused_readers(), 1u);
      kyr3_api::connection::ffi_cancel_call_group(group);
      out = call.get();
      kyr3_api::connection::ffi_free_call_group(group);
      // The held stream goes on only once the stand-in has seen the cancel (its reader leaves the
      // pause by itself then): resumed before, a loaded stand-in could still send the footer with
      // the lock's key into a call the client has given up, and count the lock as handed over.
      for (int i = 0; i < 4000 && server_.server().state().paused_readers() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(server_.server().state().paused_readers(), 0u) << "the stand-in never saw the cancel";
      server_.server().state().resume_reading();
      // The stand-in gives the lock back once it sees the cancel: wait for the call's end there.
      const auto loads = calls("/KyrFeatureApi/load_feature2");
      ASSERT_FALSE(loads.empty());
      ASSERT_TRUE(server_.recorder().wait_for_end(loads.back().number, std::chrono::seconds(20)));
    } else {
      const kyr_testing::FileSizeLimit limit(4096);
      out = save(dir.path().string(), r);
    }
    server_.server().state().clear_scripts();
    EXPECT_FALSE(out.ok());
    EXPECT_NE(out.message().find(c.way == Way::Stopped ? "CANCELLED" : "File too large"), std::string::npos)
        << out.message();
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename());
      EXPECT_EQ(kyr_testing::read_file(entry.path()), "older " + entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, before);
    // The stand-in records the call's end before its handler has given the lock back: a lock
    // still held after a few seconds is one left behind.
    for (int i = 0; i < 1000 && !store().locks().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(store().locks().empty());
  }
}

TEST_F(FailedDownloads, AFailedWebCacheWriteLeavesTheTargetDirectoryAsItWas) {
  // The first writer option is written with the texture beside it; the second one refuses the
  // points (Isatis holds grids only), which fails the call: neither the files nor the texture stay.
  const std::int64_t id = stored_feature();
  server_.server().downloads().put_texture(static_cast<std::uint64_t>(id), {"rock.png", "not an image"});
  kyr_testing::TempDir dir;
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  using kyr_stable_testing::enc;
  const kyr_stable_testing::Bytes target = enc(dir.path().string()), srs_arg = enc(srs), fid = enc(id),
                                  no_maps = enc(std::vector<std::int64_t>{}),
                                  options = enc(std::vector<kyr_writers::WriterOptionsAbi>{wo::Obj{}, wo::Isatis{}});
  const auto out =
      FEATURE_CALL(write_feature_for_webcache, full_, ARG(target), ARG(srs_arg), ARG(fid), ARG(no_maps), ARG(options));
  EXPECT_NE(out.message().find("ISATIS"), std::string::npos) << out.message();
  EXPECT_EQ(calls("/KyrFeatureApi/download_texture").size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
