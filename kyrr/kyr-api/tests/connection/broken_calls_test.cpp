// The data operations of the exports through a loopback proxy that breaks the connection in the
// middle of a call: uploads from a file, downloads into files and into memory, and unary calls
// that change or list the server's tables. Each break must end the call as a failure with a
// text (never a success, a hang past the dead-peer bound or a crash), leave no file behind,
// store an upload whole or not at all and never twice, and leave the handle usable once the
// server is reachable again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "feature_api/download_fixture.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/stable_api/ffi.hpp"
#include "kyr_network/call.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "connection/broken_support.hpp"
#include "support/connection_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using Clock = std::chrono::steady_clock;

using kyr_api_testing::broken::kLimit;
using kyr_api_testing::broken::RunningClock;

const std::string kCreatePath = "/KyrFeatureApi/create_feature2";
const std::string kLoadPath = "/KyrFeatureApi/load_feature2";

// An SFS point set of `n` points.
std::string points_text(std::size_t n) {
  std::string text = "multipoint z (";
  for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}({} {} {})", i ? ", " : "", i, i % 7, 0.25 * (i % 13));
  text += ")";
  return text;
}

class BrokenCalls : public kyr_feature_testing::DownloadFixture {
protected:
  // The server's windows stay small: how much of an upload the client has sent when a test cuts
  // the connection then stays below the part kept for a second attempt however loaded the
  // machine is (a window grown to megabytes let a loaded run send past it before the cut).
  static void SetUpTestSuite() { kyr_api_testing::AuthServer::next_growing_windows = false; }
  static void TearDownTestSuite() { kyr_api_testing::AuthServer::next_growing_windows = true; }
  void SetUp() override {
    connect(proxy_.port());
    if (HasFatalFailure()) return;
    class_id_ = make_class("wells");
  }
  void TearDown() override {
    restore();
    StableFixture::TearDown();
  }

  void restore() { kyr_api_testing::broken::restore(proxy_, server_.server().state()); }

  // Both handles reach the server again: the feature client and the stable one.
  void expect_usable() {
    std::uint8_t* buffer = nullptr;
    const std::size_t n = kyr3_api::connection::ffi_get_server_version2(full_, &buffer);
    const auto version = kyr_stable_testing::take(n, buffer);
    EXPECT_TRUE(version.ok()) << version.message();
    const auto classes = STABLE_CALL(list_feature_classes, client_);
    EXPECT_TRUE(classes.ok()) << classes.message();
  }

  // Waits for the server to start call number `after` or later of `path`; its number.
  std::size_t wait_for_call(const std::string& path, std::size_t after, std::size_t messages = 1) {
    std::size_t number = 0;
    const bool seen = server_.recorder().wait_until(
        [&](const std::vector<kyr_storage_server::RecordedCall>& calls) {
          for (const auto& c : calls)
            if (c.path == path && c.number >= after && c.messages.size() >= messages) {
              number = c.number;
              return true;
            }
          return false;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(seen) << "the server never saw " << path;
    return number;
  }
  std::size_t next_call_number() {
    const auto calls = server_.recorder().calls();
    return calls.empty() ? 0 : calls.back().number + 1;
  }

  kyr3_api::UploadRequestAbi upload_request(const std::string& file, const std::string& name) {
    kyr3_api::UploadRequestAbi r;
    r.file_path = dir_.path().string();
    r.main_file_name = file;
    r.file_format = kyr3_api::FileFormat::SFS;
    r.feature_type = kyr3_api::FeatureTypeAbi::PointSet;
    r.target_feature_class_id = static_cast<std::uint64_t>(class_id_);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{4326};
    r.z_axis_type = 1;
    r.feature_name = name;
    r.commit_id = kyr3_api::kInvalidId;
    return r;
  }
  Outcome create(const kyr3_api::UploadRequestAbi& r) {
    const Bytes arg = enc(r);
    return FEATURE_CALL(create_feature2, full_, ARG(arg));
  }
  // The features of that name the server stored.
  std::vector<kyr_storage_server::StoredFeature> stored_named(const std::string& name) {
    std::vector<kyr_storage_server::StoredFeature> out;
    for (auto& f : server_.server().state().features())
      if (f.name == name) out.push_back(std::move(f));
    return out;
  }
  // The points of a stored feature's upload.
  std::size_t stored_points(const kyr_storage_server::StoredFeature& f) {
    std::size_t n = 0;
    if (f.messages)
      for (const auto& c : kyr_storage_server::typed_messages<::CreateFeatureStream>(*f.messages))
        if (c.has_point_buffer()) n += static_cast<std::size_t>(c.point_buffer().points_size());
    return n;
  }

  kyr_api_testing::broken::BoundSet bound_; // before the handles are made in SetUp
  kyr_api_testing::FaultProxy proxy_{server_.port()};
  kyr_testing::TempDir dir_;
  std::int64_t class_id_ = 0;
};

// ---- uploads -------------------------------------------------------------------------------

TEST_F(BrokenCalls, AnUploadIsStoredWholeOnceOrNotAtAll) {
  constexpr std::size_t kSmall = 200, kLarge = 300'000; // the large one's stream passes 5 MB
  kyr_testing::write_file(dir_ / "small.SFS", points_text(kSmall));
  kyr_testing::write_file(dir_ / "large.SFS", points_text(kLarge));

  enum class Break {
    CutWhilePaused,   // the server stops reading after a few messages; the connection is cut then
    AwayWhilePaused,  // the same, and new connections are refused: the server is away
    FrozenWhilePaused, // the same, the proxy freezing instead of cutting
    CutPastReplay,    // the same, once the server has read more than the replay bound
    ReplyLost,        // the server stores the upload; its reply never arrives
  };
  struct Case {
    const char* name;
    const char* file;
    std::size_t points;
    Break how;
    std::size_t stored; // how many features of the name the server holds afterwards
    const char* text;   // a part of the failure's text; null: the call succeeds
  };
  const Case cases[] = {
      {"large, cut early: sent once more", "large.SFS", kLarge, Break::CutWhilePaused, 1, nullptr},
      {"large, server away", "large.SFS", kLarge, Break::AwayWhilePaused, 0, "was interrupted"},
      {"large, frozen", "large.SFS", kLarge, Break::FrozenWhilePaused, 0, "was interrupted"},
      {"large, cut past the replay bound", "large.SFS", kLarge, Break::CutPastReplay, 0, "was interrupted"},
      {"small, reply lost after it was stored", "small.SFS", kSmall, Break::ReplyLost, 1, "may have stored it"},
  };
  // How many messages of the large upload pass the replay bound: counted on a whole upload.
  std::size_t past_replay = 0;
  {
    const std::size_t first = next_call_number();
    ASSERT_TRUE(create(upload_request("large.SFS", "reference")).ok());
    const auto calls = server_.recorder().calls(kCreatePath);
    ASSERT_FALSE(calls.empty());
    ASSERT_GE(calls.back().number, first);
    std::size_t bytes = 0;
    for (const auto& m : calls.back().messages) {
      ++past_replay;
      bytes += m->ByteSizeLong();
      if (bytes > kyr_network::kReplayLimitBytes + 100'000) break;
    }
    ASSERT_LT(past_replay, calls.back().messages.size());
  }
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("upload {}", round++);
    const std::size_t first = next_call_number();
    const bool paused =
        c.how == Break::CutWhilePaused || c.how == Break::AwayWhilePaused || c.how == Break::FrozenWhilePaused;
    const std::size_t pause_after = paused ? 4 : c.how == Break::CutPastReplay ? past_replay : 1;
    kyr_storage_server::CallScript pause;
    pause.pause_after = pause_after;
    server_.server().state().set_script(kCreatePath, pause);
    std::optional<RunningClock> silent; // from the moment the server went silent
    auto call = std::async(std::launch::async, [&] { return create(upload_request(c.file, name)); });
    switch (c.how) {
    case Break::CutWhilePaused:
    case Break::AwayWhilePaused:
    case Break::FrozenWhilePaused:
    case Break::CutPastReplay: {
      const std::size_t number = wait_for_call(kCreatePath, first, pause_after);
      if (c.how == Break::FrozenWhilePaused) {
        silent.emplace();
        proxy_.freeze();
      } else {
        if (c.how == Break::AwayWhilePaused) proxy_.cut_new_connections(1 << 20);
        proxy_.cut_live_connections();
        // The server has let the broken call go before the stream is sent again.
        const auto ended = server_.recorder().wait_for_end(number, std::chrono::seconds(20));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->end, kyr_storage_server::CallEnd::Cancelled);
      }
      server_.server().state().resume_reading();
      break;
    }
    case Break::ReplyLost: {
      const std::size_t number = wait_for_call(kCreatePath, first, 1);
      proxy_.hold_replies();
      server_.server().state().resume_reading();
      const auto ended = server_.recorder().wait_for_end(number, std::chrono::seconds(20));
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->end, kyr_storage_server::CallEnd::Completed);
      proxy_.cut_live_connections();
      proxy_.pass_replies();
      break;
    }
    }
    const Outcome out = call.get();
    const auto elapsed = silent ? silent->stop() : Clock::duration::zero();
    restore();
    if (c.text) {
      ASSERT_FALSE(out.ok()) << "a broken upload was reported as a success";
      EXPECT_NE(out.message().find(fmt::format("the upload of feature '{}' ", name)), std::string::npos)
          << out.message();
      EXPECT_NE(out.message().find(c.text), std::string::npos) << out.message();
    } else {
      ASSERT_TRUE(out.ok()) << out.message();
    }
    if (c.how == Break::FrozenWhilePaused) {
      EXPECT_LT(elapsed, kLimit);
    }
    const auto stored = stored_named(name);
    ASSERT_EQ(stored.size(), c.stored);
    for (const auto& f : stored) EXPECT_EQ(stored_points(f), c.points);
    // No half-read stream was stored: every call the server did not complete was cancelled.
    for (const auto& rc : server_.recorder().calls(kCreatePath)) {
      if (rc.number < first) continue;
      const auto ended = server_.recorder().wait_for_end(rc.number, std::chrono::seconds(20));
      ASSERT_TRUE(ended);
      EXPECT_NE(ended->end, kyr_storage_server::CallEnd::Open);
    }
    expect_usable();
  }
}

// A stopped upload (its call group cancelled) is told as the server holds it: a stop that came
// once the whole stream had gone out says the server may have stored it, and only a stop before
// that says nothing of the kind. First the stop the old answer hid: the server stored the upload,
// its answer is on the way, the group is cancelled. Then a stop at every millisecond of an
// upload's span, each answer against the server's listing once the server has ended the call.
TEST_F(BrokenCalls, AStoppedUploadIsToldAsTheServerHoldsIt) {
  kyr_testing::write_file(dir_ / "small.SFS", points_text(200));
  kyr_testing::write_file(dir_ / "span.SFS", points_text(20'000));
  const std::string may = "was stopped after it was sent whole, before the server's answer came, so the server may have stored it";
  const auto in_group = [&](KyrCallGroup* group, const std::string& file, const std::string& name) {
    return std::async(std::launch::async, [=, this] {
      kyr3_api::connection::ffi_set_thread_call_group(group);
      Outcome out = create(upload_request(file, name));
      kyr3_api::connection::ffi_set_thread_call_group(nullptr);
      return out;
    });
  };
  // Every call of the upload that the server started since `first` has ended there.
  const auto server_done = [&](std::size_t first) {
    for (const auto& rc : server_.recorder().calls(kCreatePath)) {
      if (rc.number >= first) {
        ASSERT_TRUE(server_.recorder().wait_for_end(rc.number, std::chrono::seconds(20)));
      }
    }
  };
  {
    SCOPED_TRACE("stored, its answer held");
    KyrCallGroup* group = kyr3_api::connection::ffi_new_call_group();
    const std::size_t first = next_call_number();
    kyr_storage_server::CallScript pause;
    pause.pause_after = 1;
    server_.server().state().set_script(kCreatePath, pause);
    auto call = in_group(group, "small.SFS", "answer held");
    const std::size_t number = wait_for_call(kCreatePath, first);
    proxy_.hold_replies();
    server_.server().state().resume_reading();
    const auto ended = server_.recorder().wait_for_end(number, std::chrono::seconds(20));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, kyr_storage_server::CallEnd::Completed);
    kyr3_api::connection::ffi_cancel_call_group(group);
    const Outcome out = call.get();
    kyr3_api::connection::ffi_free_call_group(group);
    restore();
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.message().find("the upload of feature 'answer held' " + may), std::string::npos) << out.message();
    EXPECT_EQ(stored_named("answer held").size(), 1u);
  }

  // The span of a whole upload: the shortest of three.
  auto span = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    ASSERT_TRUE(create(upload_request("span.SFS", fmt::format("whole {}", i))).ok());
    span = std::min(span, Clock::now() - start);
  }
  const auto last = std::chrono::ceil<std::chrono::milliseconds>(span) + std::chrono::milliseconds(3);
  std::size_t stored = 0, maybe = 0, stopped = 0;
  for (std::chrono::milliseconds at{0}; at <= std::min(last, std::chrono::milliseconds(1000)); ++at) {
    const std::string name = fmt::format("stopped at {} ms", at.count());
    SCOPED_TRACE(name);
    KyrCallGroup* group = kyr3_api::connection::ffi_new_call_group();
    const std::size_t first = next_call_number();
    const auto start = Clock::now();
    auto call = in_group(group, "span.SFS", name);
    std::this_thread::sleep_until(start + at);
    kyr3_api::connection::ffi_cancel_call_group(group);
    const Outcome out = call.get();
    kyr3_api::connection::ffi_free_call_group(group);
    server_done(first);
    const std::size_t held = stored_named(name).size();
    ASSERT_LE(held, 1u);
    if (out.ok()) {
      EXPECT_EQ(held, 1u) << "told stored, not listed";
      ++stored;
    } else if (out.message().find(may) != std::string::npos) {
      EXPECT_NE(out.message().find("the upload of feature '" + name + "' "), std::string::npos) << out.message();
      ++maybe;
    } else {
      EXPECT_EQ(held, 0u) << "told stopped without a word of what the server may hold: " << out.message();
      ++stopped;
    }
  }
  // The sweep reached stops before the end of the stream.
  EXPECT_GT(stopped, 0u);
  RecordProperty("span_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
  RecordProperty("stored", static_cast<int>(stored));
  RecordProperty("maybe_stored", static_cast<int>(maybe));
  RecordProperty("stopped", static_cast<int>(stopped));
  expect_usable();
}

// A server that takes an upload and never answers it (its pings answered, so keepalive never
// ends the call): once the whole stream is out the answer is awaited for the answer bound, then
// the call is cancelled and told as one the server may have stored.
TEST_F(BrokenCalls, AnUploadWhoseAnswerNeverComesEndsAsMaybeStored) {
  kyr_testing::write_file(dir_ / "small.SFS", points_text(200));
  constexpr auto kAnswerBound = std::chrono::seconds(2);
  setenv(kyr_network::kAnswerTimeoutVariable, std::to_string(kAnswerBound.count()).c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv(kyr_network::kAnswerTimeoutVariable); }
  } unset;
  kyr_storage_server::CallScript never;
  never.pause_after = 1; // the header is taken, then nothing more is read and nothing answered
  server_.server().state().set_script(kCreatePath, never);
  const std::size_t first = next_call_number();
  auto call = std::async(std::launch::async, [&] { return create(upload_request("small.SFS", "unanswered")); });
  const std::size_t number = wait_for_call(kCreatePath, first);
  // Far past the bound: an upload with no bound waits for ever, and is let go here to fail.
  if (call.wait_for(kAnswerBound + std::chrono::seconds(60)) != std::future_status::ready) restore();
  const Outcome out = call.get();
  ASSERT_FALSE(out.ok()) << "an upload without an answer was told stored";
  EXPECT_NE(out.message().find("the upload of feature 'unanswered' was given up after it was sent whole, as the "
                               "server's answer had not come within 2 s, so the server may have stored it"),
            std::string::npos)
      << out.message();
  const auto ended = server_.recorder().wait_for_end(number, std::chrono::seconds(20));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->end, kyr_storage_server::CallEnd::Cancelled);
  EXPECT_TRUE(stored_named("unanswered").empty());
  // Sent once: a stream the server may have taken is never sent again.
  std::size_t attempts = 0;
  for (const auto& rc : server_.recorder().calls(kCreatePath)) attempts += rc.number >= first ? 1 : 0;
  EXPECT_EQ(attempts, 1u);
  restore();
  expect_usable();
}

// ---- downloads -----------------------------------------------------------------------------

namespace download_cases {
// The files of a directory with their contents.
std::vector<std::pair<std::string, std::string>> files_in(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.emplace_back(e.path().filename().string(), kyr_testing::read_file(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}
} // namespace download_cases

TEST_F(BrokenCalls, ADownloadBrokenOffMidStreamFailsAndLeavesNoFile) {
  using download_cases::files_in;
  kyr_testing::write_file(dir_ / "many.SFS", points_text(20'000));
  const auto created = create(upload_request("many.SFS", "many"));
  ASSERT_TRUE(created.ok()) << created.message();
  const std::int64_t id = created.value<kyr3_api::FeatureDescriptionAbi>().id;
  // Small chunks: the stream has many messages, and the break falls between them.
  store().set_download_chunk_bytes(16 << 10);

  enum class Target { Directory, Memory };
  enum class Break { Away, Frozen };
  struct Case {
    const char* name;
    Target target;
    kyr_writers::WriterOptionsAbi options;
    Break how;
    // The failure names the feature's download (the OBJ writer also fetches the texture, whose
    // call may be the one that meets the break first).
    bool names_feature;
  };
  const Case cases[] = {
      {"SFS file, server away", Target::Directory, wo::Sfs{}, Break::Away, true},
      {"OBJ file, server away", Target::Directory, wo::Obj{}, Break::Away, false},
      {"SFS file, frozen", Target::Directory, wo::Sfs{}, Break::Frozen, true},
      {"into memory, server away", Target::Memory, wo::Sfs{}, Break::Away, true},
      {"into memory, frozen", Target::Memory, wo::Sfs{}, Break::Frozen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const fs::path& target) {
      return c.target == Target::Memory ? download(request(id, c.options)) : save(target.string(), request(id, c.options));
    };
    // The whole download, as a reference.
    kyr_testing::TempDir whole_dir;
    const auto whole = run(whole_dir.path());
    ASSERT_TRUE(whole.ok()) << whole.message();

    kyr_testing::TempDir target;
    kyr_testing::write_file(target / "earlier.txt", "kept");
    kyr_storage_server::CallScript pause;
    pause.pause_after = 3;
    server_.server().state().set_script(kLoadPath, pause);
    const std::size_t first = next_call_number();
    std::optional<RunningClock> silent; // from the moment the server went silent
    auto call = std::async(std::launch::async, [&] { return run(target.path()); });
    wait_for_call(kLoadPath, first);
    if (c.how == Break::Frozen) {
      silent.emplace();
      proxy_.freeze();
    } else {
      // Away for good: a second attempt, had the first message not arrived yet, fails too.
      proxy_.go_away();
    }
    const Outcome out = call.get();
    const auto elapsed = silent ? silent->stop() : Clock::duration::zero();
    restore();
    ASSERT_FALSE(out.ok()) << "a broken download was reported as a success";
    const bool named =
        out.message().find(fmt::format("the download of feature {} was interrupted: ", id)) != std::string::npos;
    if (c.names_feature) {
      EXPECT_TRUE(named) << out.message();
    } else {
      // The texture's call met the break: not sent because the channel was not ready ("Service
      // was not ready: <cause>"), or sent on the dead connection while the channel still showed
      // it ready and failed with its transport failure (UNAVAILABLE: <cause>).
      const std::string not_ready = "Service was not ready: ";
      const bool texture_not_sent =
          out.message().starts_with(not_ready) && out.message().size() > not_ready.size();
      const bool texture_broken = out.message().find("UNAVAILABLE") != std::string::npos;
      EXPECT_TRUE(named || texture_not_sent || texture_broken) << out.message();
    }
    EXPECT_FALSE(out.message().empty());
    if (c.how == Break::Frozen) {
      EXPECT_LT(elapsed, kLimit);
    }
    EXPECT_EQ(files_in(target.path()), (std::vector<std::pair<std::string, std::string>>{{"earlier.txt", "kept"}}));

    // The same handle downloads the whole feature again.
    fs::remove(target / "earlier.txt");
    expect_usable();
    const auto again = run(target.path());
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again.bytes, whole.bytes);
    if (c.target == Target::Directory) {
      EXPECT_EQ(files_in(target.path()), files_in(whole_dir.path()));
    }
  }
}

TEST_F(BrokenCalls, TheFirstDownloadAfterAnOutageReachesTheServer) {
  kyr_testing::write_file(dir_ / "few.SFS", points_text(300));
  const auto created = create(upload_request("few.SFS", "few"));
  ASSERT_TRUE(created.ok()) << created.message();
  const std::int64_t id = created.value<kyr3_api::FeatureDescriptionAbi>().id;
  const auto whole = download(request(id, wo::Sfs{}));
  ASSERT_TRUE(whole.ok()) << whole.message();

  enum class Outage {
    Quiet,          // the server is away and back; no call meanwhile
    FailedDownload, // a download failed while the server was away (the channel then waits to reconnect)
    FailedTextured, // the same with a download that also fetches the texture
    RequestLost,    // the connection breaks unnoticed: the download's request is lost on it
  };
  struct Case {
    const char* name;
    Outage outage;
    kyr_writers::WriterOptionsAbi options;
  };
  const Case cases[] = {
      {"quiet outage", Outage::Quiet, wo::Sfs{}},
      {"a download failed during the outage", Outage::FailedDownload, wo::Sfs{}},
      {"a textured download failed during the outage", Outage::FailedTextured, wo::Obj{}},
      {"the request is lost on a broken connection", Outage::RequestLost, wo::Sfs{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.outage == Outage::RequestLost) {
      proxy_.cut_on_next_send();
    } else {
      proxy_.go_away();
      if (c.outage != Outage::Quiet) {
        const auto failed = download(request(id, c.options));
        ASSERT_FALSE(failed.ok()) << "a download with the server away was reported as a success";
        EXPECT_FALSE(failed.message().empty());
      }
      restore();
    }
    // No other call goes first: the download itself must reach the server that is back.
    const auto first = download(request(id, c.options));
    restore();
    EXPECT_TRUE(first.ok()) << first.message();
    if (first.ok() && c.options.as<wo::Sfs>()) {
      EXPECT_EQ(first.bytes, whole.bytes);
    }
    expect_usable();
  }
}

// ---- unary calls ---------------------------------------------------------------------------

// A call whose request was lost is sent once more, unless it creates, takes, deletes or gives
// back something: the client cannot tell a lost request from a lost answer, and the server may
// have carried that out (a second deletion would find nothing and fail although it was done).
// A call refused for an expired session is sent once more whatever it does: the server did nothing.
TEST_F(BrokenCalls, AUnaryCallIsAppliedOnceAfterARetryOrFailsWithoutEffect) {
  // One run of a call: the call, and a count that it changes by `change` when it succeeds. A call
  // that is sent once only names `once` when its connection is lost.
  struct Run {
    std::function<Outcome()> call;
    std::function<long()> count;
    long change = 0;
    std::string once{};
  };
  auto classes_named = [this](const std::string& name) -> long {
    const auto listed = STABLE_CALL(list_feature_classes, client_);
    EXPECT_TRUE(listed.ok()) << listed.message();
    long n = 0;
    for (const auto& c : listed.value<std::vector<kyr3_api::SimpleFeatureClassDescriptionWithFeatureCountAbi>>())
      n += c.feature_class_description.name == name;
    return n;
  };
  int serial = 0;
  auto fresh = [&serial](const char* what) { return fmt::format("{} {}", what, serial++); };
  auto new_feature = [&] { return upload(class_id_, fresh("feature"), {"multipoint z ((1 0 0), (2 0 0))"}).id; };
  auto take_lock = [this](std::int64_t feature) {
    const Bytes fid = enc(feature), area = enc(std::optional<kyr3_api::BoundingBox>{}),
                width = enc(std::optional<double>{});
    return STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(area), ARG(width));
  };
  auto lock_count = [this](std::int64_t feature) {
    long n = 0;
    for (const auto& l : store().locks()) n += l.feature_id == feature;
    return n;
  };
  // A list call gives what it gave before the break.
  auto listing = [](std::function<Outcome()> call) {
    const auto before = std::make_shared<Bytes>(call().bytes);
    return Run{[call, before] {
                 Outcome o = call();
                 if (o.ok()) {
                   EXPECT_EQ(o.bytes, *before);
                 }
                 return o;
               },
               [] { return 0L; }, 0};
  };

  struct Case {
    const char* name;
    std::function<Run()> prepare;
    bool frozen_too;  // also run against a frozen server (each such run lasts the bound)
    const char* path; // also run with the answer lost after the server carried the call out
  };
  const Case cases[] = {
      {"create a commit", [&] {
         const std::string text = fresh("commit");
         const Bytes arg = enc(text);
         return Run{[this, arg] { return STABLE_CALL(create_commit, client_, ARG(arg)); },
                    [this, text] {
                      long n = 0;
                      for (const auto& c : store().commits()) n += c.commit_message() == text;
                      return n;
                    },
                    1, "the creation of a commit"};
       }, true, "/KyrStableCommitsApi/CreateCommit"},
      {"create a feature class", [&] {
         const std::string name = fresh("class");
         return Run{[this, name] {
                      std::uint8_t* out = nullptr;
                      const Bytes n = enc(name), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}),
                                  type = enc(kyr3_api::FeatureTypeAbi::PointSet),
                                  attrs = enc(std::vector<kyr3_api::NewFeatureAttributeAbi>{}),
                                  props = enc(std::vector<kyr3_api::NewFeaturePropertyAbi>{}), cs = enc(std::int32_t{0}),
                                  tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                                  subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
                      const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
                          full_, ARG(n), ARG(owner), ARG(srs), ARG(type), ARG(attrs), ARG(props), ARG(cs), ARG(tags),
                          ARG(subs), &out);
                      return kyr_stable_testing::take(len, out);
                    },
                    [classes_named, name] { return classes_named(name); }, 1,
                    fmt::format("the creation of feature class '{}'", name)};
       }, false, "/KyrFeatureClassApi/create_feature_class"},
      {"rename a feature class", [&] {
         const std::int64_t id = make_class(fresh("class"));
         const std::string name = fresh("renamed");
         return Run{[this, id, name] {
                      std::uint8_t* out = nullptr;
                      const Bytes fc = enc(id), n = enc(name);
                      const std::size_t len = kyr3_api::feature_class::ffi_rename_feature_class2(full_, ARG(fc), ARG(n), &out);
                      return kyr_stable_testing::take(len, out);
                    },
                    [classes_named, name] { return classes_named(name); }, 1};
       }, false, "/KyrFeatureClassApi/rename_feature_class"},
      {"delete a feature class", [&] {
         const std::string name = fresh("class");
         const std::int64_t id = make_class(name);
         return Run{[this, id] {
                      std::uint8_t* out = nullptr;
                      const Bytes fc = enc(id);
                      const std::size_t len = kyr3_api::feature_class::ffi_delete_feature_class2(full_, ARG(fc), &out);
                      return kyr_stable_testing::take(len, out);
                    },
                    [classes_named, name] { return classes_named(name); }, -1,
                    fmt::format("the deletion of feature class {}", id)};
       }, false, "/KyrFeatureClassApi/delete_feature_class"},
      {"lock a feature", [&] {
         const std::int64_t id = new_feature();
         return Run{[take_lock, id] { return take_lock(id); }, [lock_count, id] { return lock_count(id); }, 1,
                    fmt::format("the lock of feature {}", id)};
       }, false, "/KyrStableLockApi/AcquireLock"},
      {"unlock a feature", [&] {
         const std::int64_t id = new_feature();
         const auto lock = take_lock(id).value<kyr3_api::LockInfoAbi>().lock;
         const Bytes arg = enc(lock);
         return Run{[this, arg] { return STABLE_CALL(release_lock, client_, ARG(arg)); },
                    [lock_count, id] { return lock_count(id); }, -1, "the release of a lock"};
       }, false, "/KyrStableLockApi/ReleaseLock"},
      {"delete a feature", [&] {
         const std::int64_t id = new_feature();
         const Bytes arg = enc(id);
         return Run{[this, arg] { return STABLE_CALL(delete_feature, client_, ARG(arg)); },
                    [this, id] { return store().feature(id) ? 1L : 0L; }, -1, fmt::format("the deletion of feature {}", id)};
       }, false, "/KyrStableFeatureApi/DeleteFeature"},
      {"list the feature classes", [&] { return listing([this] { return STABLE_CALL(list_feature_classes, client_); }); },
       true, nullptr},
      {"list the commits", [&] { return listing([this] { return STABLE_CALL(list_commits, client_); }); }, false,
       "/KyrStableCommitsApi/ListCommits"},
      {"list the features of a class", [&] {
         new_feature();
         const Bytes arg = enc(class_id_);
         return listing([this, arg] { return STABLE_CALL(list_features_of_class2, client_, ARG(arg)); });
       }, false, nullptr},
  };
  const std::string may = "was interrupted before the server's answer came, so the server may have carried it out";
  enum class Break { CutOnSend, Away, Frozen, AnswerLost, SessionExpired };
  for (const Case& c : cases) {
    for (const Break how : {Break::CutOnSend, Break::Away, Break::Frozen, Break::AnswerLost, Break::SessionExpired}) {
      if (how == Break::Frozen && !c.frozen_too) continue;
      if (how == Break::AnswerLost && !c.path) continue;
      SCOPED_TRACE(fmt::format("{}, {}", c.name,
                               how == Break::CutOnSend  ? "request lost"
                               : how == Break::Away     ? "server away"
                               : how == Break::Frozen   ? "frozen"
                               : how == Break::AnswerLost ? "answer lost"
                                                          : "session expired"));
      const Run run = c.prepare();
      const long before = run.count();
      const std::size_t mark = next_call_number();
      // The other handle's last frames must not take the cut meant for this call.
      if (how == Break::CutOnSend || how == Break::Away) proxy_.wait_until_quiet();
      switch (how) {
      case Break::CutOnSend: proxy_.cut_on_next_send(); break;
      case Break::Away:
        proxy_.cut_every_send();
        proxy_.cut_new_connections(1 << 20);
        break;
      case Break::Frozen: proxy_.freeze(); break;
      case Break::AnswerLost: proxy_.hold_replies(); break;
      case Break::SessionExpired: server_.server().state().expire_sessions(); break;
      }
      RunningClock clock;
      auto pending = std::async(std::launch::async, run.call);
      if (how == Break::AnswerLost) {
        // The server carries the call out; its answer never comes back on that connection.
        const std::size_t number = wait_for_call(c.path, mark, 0);
        const auto ended = server_.recorder().wait_for_end(number, std::chrono::seconds(20));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->end, kyr_storage_server::CallEnd::Completed);
        proxy_.cut_live_connections();
        proxy_.pass_replies();
      }
      const Outcome out = pending.get();
      const auto elapsed = clock.stop();
      restore();
      const bool once = !run.once.empty();
      if (how == Break::SessionExpired) {
        // Refused with "Invalid session" and sent again with user and password: applied once.
        EXPECT_TRUE(out.ok()) << out.message();
        EXPECT_EQ(run.count(), before + run.change);
        const auto sent = server_.recorder().calls();
        const auto attempts = std::count_if(sent.begin(), sent.end(), [&](const auto& call) {
          return call.number >= mark && c.path && call.path == c.path;
        });
        if (c.path) {
          EXPECT_EQ(attempts, 2);
        }
        expect_usable();
        continue;
      }
      if (once && (how == Break::CutOnSend || how == Break::AnswerLost)) {
        // Not sent again: the failure says that the server may have done it, and it did it at
        // most once.
        ASSERT_FALSE(out.ok()) << "a call whose answer was lost was reported as a success";
        EXPECT_NE(out.message().find(run.once + " " + may), std::string::npos) << out.message();
        EXPECT_EQ(run.count(), before + (how == Break::AnswerLost ? run.change : 0));
      } else if (how == Break::CutOnSend || how == Break::AnswerLost) {
        // Sent once more on a new connection; applied once.
        EXPECT_TRUE(out.ok()) << out.message();
        EXPECT_EQ(run.count(), before + run.change);
        expect_usable();
        continue;
      } else {
        ASSERT_FALSE(out.ok()) << "a failed call was reported as a success";
        EXPECT_FALSE(out.message().empty());
        EXPECT_EQ(run.count(), before);
        if (how == Break::Frozen) {
          EXPECT_LT(elapsed, kLimit);
        }
      }
      if (how != Break::AnswerLost) {
        // Once the server answers again, the same call goes through on the same handle.
        const Outcome again = run.call();
        EXPECT_TRUE(again.ok()) << again.message() << " (the broken call: " << out.message() << ")";
        EXPECT_EQ(run.count(), before + run.change);
      }
      expect_usable();
    }
  }
}

} // namespace
