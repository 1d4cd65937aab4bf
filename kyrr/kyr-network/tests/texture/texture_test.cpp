// Textures through the stand-in over TLS: names derived from the server's file name, uploads in
// numbered chunks, downloads into unique files, and failed downloads that leave no file.

#include <fstream>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "kyr_network/call.hpp"
#include "kyr_network/texture/texture.hpp"
#include "support/storage_server_tls.hpp"

namespace {

namespace tx = kyr_network::texture;
namespace fs = std::filesystem;
using kyr_storage_server::ScriptedStream;

// Both slash and backslash end a directory part, and the last dot splits stem from extension, so
// "a\\b/c.d.jpg" gives "c.d" and "jpg". A name whose only dot comes first, like ".png", is all
// stem. Nothing usable is left of an empty name, "." or "..", a trailing slash, or bytes that are
// not valid UTF-8.
TEST(TextureName, LastComponentStemAndExtension) {
  struct Case {
    std::string name;
    std::optional<tx::TextureName> want;
  };
  const std::vector<Case> cases = {
      {"tex.png", tx::TextureName{"tex", "png"}},
      {"sub/dir/tex.png", tx::TextureName{"tex", "png"}},
      {"..\\..\\evil.png", tx::TextureName{"evil", "png"}},
      {"../../etc/passwd", tx::TextureName{"passwd", ""}},
      {"a\\b/c.d.jpg", tx::TextureName{"c.d", "jpg"}},
      {"archive.tar.gz", tx::TextureName{"archive.tar", "gz"}},
      {".png", tx::TextureName{".png", ""}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/", std::nullopt},
      {std::string("bad\xff.png"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tx::texture_name(c.name), c.want);
  }
}

class Texture : public ::testing::Test {
protected:
  void SetUp() override {
    // The random number keeps test processes that run side by side out of each other's directory,
    // which TearDown deletes whole.
    dir = fs::temp_directory_path() / ("kyr_texture_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write_file(const std::string& name, std::size_t size) {
    const fs::path p = dir / name;
    std::ofstream out(p, std::ios::binary);
    // The pattern repeats every 251 bytes, and 51'200 is no multiple of that: the second chunk
    // starts with 223 where the first starts with 0. Swapped or repeated full chunks therefore
    // change the content.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 % 251));
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<fs::path> files_in(const fs::path& d) {
    std::vector<fs::path> out;
    // directory_iterator throws for a missing directory, so a directory that was never created
    // counts as holding no files.
    if (!fs::exists(d)) return out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
    return out;
  }
  void script(std::uint64_t id, std::vector<::DownloadTextureForTinResponse> messages, int code = 0,
              std::string text = {}) {
    server.server().downloads().script_texture(
        id, ScriptedStream<::DownloadTextureForTinResponse>{std::move(messages), code, std::move(text)});
  }

  kyr_storage_server::testing::TestServer server;
  // Built from `server`, so it has to be declared after it; members are also destroyed in reverse
  // order, which lets the channel go first.
  std::shared_ptr<grpc::Channel> channel = server.channel(kyr_network::channel_arguments());
  fs::path dir;
};

// What one recorded request stream carried. chunk_sizes and chunk_ids grow together, so the same
// index in both means the same chunk.
struct Sent {
  std::vector<std::size_t> chunk_sizes;
  std::vector<std::int64_t> chunk_ids;
  std::string header_data;
  std::uint64_t file_size = 0;
  std::string end_name;
  bool finished = false;
};

// Upload and update use different request types with the same field names, hence the template on
// the message type.
template <typename Req>
Sent sent_in(const kyr_storage_server::RecordedCall& call) {
  Sent s;
  for (const auto& m : call.messages_as<Req>()) {
    if (m.has_header()) {
      s.header_data = m.header().data();
      s.file_size = m.header().file_size();
    }
    // Tests for presence, not size, so a chunk without data is recorded with size 0.
    if (m.has_file_chunk()) {
      s.chunk_ids.push_back(m.file_chunk().id());
      s.chunk_sizes.push_back(m.file_chunk().data().size());
    }
    if (m.has_end_file_stream()) s.end_name = m.end_file_stream().name();
    if (m.has_finished()) s.finished = true;
  }
  return s;
}

TEST_F(Texture, UploadChunkCounts) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  // Data is cut into chunks of 51'200 bytes, and an empty chunk follows the last one with data:
  // 51'201 bytes give 51'200, 1 and 0. An empty file sends just the empty chunk.
  const std::vector<Case> cases = {{0, {0}}, {51'200, {51'200, 0}}, {51'201, {51'200, 1, 0}}};
  std::int64_t geometry = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = write_file("t" + std::to_string(c.size) + ".png", c.size);
    for (auto kind : {tx::TextureCall::Upload, tx::TextureCall::Update}) {
      // A fresh id for every upload, 31 to 36, so the stored data compared below cannot come from
      // an earlier round.
      ++geometry;
      const bool upload = kind == tx::TextureCall::Upload;
      const std::string path = upload ? "/KyrFeatureApi/stream_texture_upload" : "/KyrFeatureApi/stream_texture_update";
      // The server lives through all rounds and keeps earlier calls on the same path, so the new
      // call is found by counting one more than before.
      const std::size_t before = server.recorder().calls(path).size();
      auto sent = tx::upload_texture(channel, file.string(), geometry, kind);
      ASSERT_TRUE(sent) << sent.error().full();
      // Waits for the call to be recorded as ended; only then is calls.back() this upload, with
      // its message list complete.
      auto calls = server.recorder().wait_for_ended(path, before + 1);
      ASSERT_EQ(calls.size(), before + 1);
      const Sent s = upload ? sent_in<::StreamTextureUploadRequest>(calls.back())
                            : sent_in<::StreamTextureUpdateRequest>(calls.back());
      EXPECT_EQ(s.chunk_sizes, c.chunks);
      std::vector<std::int64_t> ids(c.chunks.size());
      // Numbering starts at 1 and includes the empty last chunk, so 51'201 bytes use 1, 2 and 3.
      std::iota(ids.begin(), ids.end(), 1);
      EXPECT_EQ(s.chunk_ids, ids);
      // Built by count, because a literal of zero bytes converted to a string would stop at the
      // first one.
      EXPECT_EQ(s.header_data, std::string(8, '\0'));
      EXPECT_EQ(s.file_size, c.size);
      // The end marker repeats the path as the caller gave it, directories included.
      EXPECT_EQ(s.end_name, file.string());
      EXPECT_TRUE(s.finished);
      auto stored = server.server().downloads().texture(static_cast<std::uint64_t>(geometry));
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->data, read(file));
    }
  }
}

TEST_F(Texture, UploadOfAMissingFileSendsNothing) {
  auto sent = tx::upload_texture(channel, (dir / "absent.png").string(), 3);
  ASSERT_FALSE(sent);
  // The file has to be opened before the call starts; otherwise the server would have recorded a
  // call here.
  EXPECT_TRUE(server.recorder().calls("/KyrFeatureApi/stream_texture_upload").empty());
}

TEST_F(Texture, DownloadsIntoUniqueFilesOfTheTargetDirectory) {
  // Large enough for several chunks: 51'200, 51'200, 17'600 and the empty one.
  const fs::path file = write_file("source.png", 120'000);
  ASSERT_TRUE(tx::upload_texture(channel, file.string(), 8));
  // Neither of the two levels exists yet, so the download has to create both.
  const fs::path out = dir / "out" / "deeper";
  auto first = tx::download_texture(channel, 8, out);
  ASSERT_TRUE(first) << first.error().full();
  // The result has two layers: the outer one tells failure from success, the inner one is empty
  // when the server has no such texture.
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->parent_path(), out);
  EXPECT_EQ(read(**first), read(file));
  auto second = tx::download_texture(channel, 8, out);
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**first, **second);
  EXPECT_EQ(read(**second), read(file));
  EXPECT_EQ(files_in(out).size(), 2u);
}

TEST_F(Texture, ServerNamesNeverLeaveTheTargetDirectory) {
  // Both names must shrink to their last component, with the blank turned into an underscore.
  for (const std::string name : {"..\\..\\evil name.png", "../../../evil name.png"}) {
    ::DownloadTextureForTinResponse h, c, e, f;
    h.mutable_header()->set_file_name(name);
    c.mutable_file_chunk()->set_id(1);
    c.mutable_file_chunk()->set_data("abc");
    e.mutable_end_file_stream();
    f.mutable_finished();
    script(9, {h, c, e, f});
    const fs::path out = dir / "named";
    auto got = tx::download_texture(channel, 9, out);
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().full());
    EXPECT_EQ((*got)->parent_path(), out);
    // rfind from position 0 can match only at the start. The rest of the name is left open, since
    // the download may add to the stem to make it unique.
    EXPECT_EQ((*got)->filename().string().rfind("evil_name", 0), 0u) << **got;
    EXPECT_EQ((*got)->extension(), ".png");
    fs::remove_all(out);
  }
}

TEST_F(Texture, OverlongServerNamesAreShortenedKeepingTheExtension) {
  // A stem of 300 bytes (here two-byte characters, cut by the sanitiser to one byte each, and
  // plain letters) once made every candidate name fail and the download give up after seconds.
  for (const std::string& stem : {std::string(300, 'w'), [] {
                                   std::string s;
                                   // 400 bytes as sent, but 200 after the sanitiser, so this stem
                                   // differs from the plain one in whether it still exceeds the
                                   // limit once sanitised.
                                   for (int i = 0; i < 200; ++i) s += "\xC3\xA4";
                                   return s;
                                 }()}) {
    ::DownloadTextureForTinResponse h, c, e, f;
    h.mutable_header()->set_file_name(stem + ".png");
    c.mutable_file_chunk()->set_id(1);
    c.mutable_file_chunk()->set_data("abc");
    e.mutable_end_file_stream();
    f.mutable_finished();
    const fs::path out = dir / "long";
    // The second round meets the first one's file, so shortening must leave room for whatever
    // makes the names differ.
    for (int round = 0; round < 2; ++round) {
      script(10, {h, c, e, f});
      auto got = tx::download_texture(channel, 10, out);
      ASSERT_TRUE(got && *got) << (got ? "" : got.error().full());
      EXPECT_EQ((*got)->parent_path(), out);
      EXPECT_EQ((*got)->extension(), ".png");
      // 255 bytes is the usual limit for one file name on Linux file systems.
      EXPECT_LE((*got)->filename().string().size(), 255u);
      EXPECT_EQ(read(**got), "abc");
    }
    EXPECT_EQ(files_in(out).size(), 2u);
    fs::remove_all(out);
  }
}

// An unknown id is a success with an empty result. The directory may be created only once there is
// a texture to write.
TEST_F(Texture, NoTextureCreatesNothing) {
  const fs::path out = dir / "never";
  auto got = tx::download_texture(channel, 12345, out);
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_FALSE(*got);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Texture, FailedDownloadsLeaveNoCompleteLookingFile) {
  ::DownloadTextureForTinResponse h, c1, c2, c3, e, f, empty;
  h.mutable_header()->set_file_name("tex.png");
  c1.mutable_file_chunk()->set_id(1);
  c1.mutable_file_chunk()->set_data(std::string(1000, 'a'));
  c2.mutable_file_chunk()->set_id(2);
  c2.mutable_file_chunk()->set_data("b");
  // Carries number 3 and no data; sent straight after chunk 1 it makes the gap.
  c3.mutable_file_chunk()->set_id(3);
  e.mutable_end_file_stream();
  f.mutable_finished();
  struct Case {
    const char* what;
    std::vector<::DownloadTextureForTinResponse> messages;
    int code;
    std::string error; // empty: the target-path failure text
  };
  // After the header, chunks must count up from 1 and the closing messages must follow. A breach
  // of that order reports the target path, a stream without a leading header reports the missing
  // header, and a broken stream reports its own status text.
  const std::vector<Case> cases = {
      {"stream breaks after a chunk", {h, c1}, 14, "connection reset"},
      {"chunk number gap", {h, c1, c3, e, f}, 0, ""},
      {"first chunk numbered 2", {h, c2, e, f}, 0, ""},
      {"stream ends before the end marker", {h, c1, e}, 0, ""},
      {"second header among the chunks", {h, c1, h, e, f}, 0, ""},
      {"no header", {c1, e, f}, 0, "No header for texture."},
      {"message without payload first", {empty}, 0, "No header for texture."},
  };
  ::DownloadTextureForTinResponse unnamed;
  unnamed.mutable_header()->set_file_name("..");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(10, c.messages, c.code, c.code ? "connection reset" : "");
    const fs::path out = dir / "failed";
    auto got = tx::download_texture(channel, 10, out);
    ASSERT_FALSE(got);
    if (c.error.empty()) {
      EXPECT_EQ(got.error().display(),
                "Cannot write file to '" + (out / "tex.png").string() + "' when downloading texture");
    } else {
      EXPECT_NE(got.error().display().find(c.error), std::string::npos) << got.error().display();
    }
    // Holds whether the partial file was removed or never created, as files_in treats a missing
    // directory as empty.
    EXPECT_TRUE(files_in(out).empty());
    fs::remove_all(out);
  }
  // The name ".." yields no file name, so the header alone is enough to fail the download, with a
  // message of its own.
  script(11, {unnamed});
  auto got = tx::download_texture(channel, 11, dir / "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Texture has no name.");
}

} // namespace

namespace {

TEST_F(Texture, ServerRefusalFailsTheUploadWithItsStatus) {
  // Five full chunks, one of 44'000 bytes and the empty one: the server can end the call while
  // messages are still waiting, and the result must be its status rather than a failed send.
  const fs::path file = write_file("big.png", 300'000);
  kyr_storage_server::CallScript script;
  script.refusal = kyr_storage_server::Refusal{9, "no textures today", {}, 2};
  server.state().set_script("/KyrFeatureApi/stream_texture_upload", script);
  auto sent = tx::upload_texture(channel, file.string(), 5);
  ASSERT_FALSE(sent);
  ASSERT_TRUE(sent.error().holds<kyr_network::GrpcStatus>()) << sent.error().full();
  EXPECT_EQ(sent.error().get<kyr_network::GrpcStatus>()->message, "no textures today");
  // A refused upload must leave nothing stored under its id.
  EXPECT_FALSE(server.server().downloads().texture(5));
}

} // namespace
