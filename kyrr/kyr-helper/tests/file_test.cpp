/*
 * Checks how output file names are cleaned, made unique, shortened and kept inside their
 * directory, and how surplus open writers are closed. Most tests ask unique_file_path for a path
 * and then create, delete or block files on disk to steer the next answer. PerCall scope depends
 * on what is on disk alone, while Shared scope also remembers names it has handed out, so a test's
 * order of calls and touches is part of its meaning.
 */
#include "kyr_helper/file.hpp"

#include <gtest/gtest.h>

#include "kyr_testing/temp_dir.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <thread>

namespace kyr_helper {
namespace {

namespace fs = std::filesystem;

struct TempDir : kyr_testing::TempDir {
  TempDir() : kyr_testing::TempDir("kyr-file-test") {}
};

// The temporary stream closes at the end of the statement, so the file exists before the next
// probe.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(SanitizeFileName, Table) {
  // Valid UTF-8 costs one underscore per character, not per byte: the two special letters of
  // "Größe" take four bytes but give two underscores. The literal "a\x01" "b\n" is split because
  // the hex escape would otherwise swallow the b.
  const std::pair<const char*, const char*> cases[] = {
      {"a b/c:d.e", "a_b_c_d.e"},
      {"Größe", "Gr__e"},
      {"[x]@y+z", "[x]@y+z"},
      {"../x", ".._x"},
      {"..\\x", ".._x"},
      {"a\x01" "b\n", "a_b_"},
      {"\xff\xfe", "__"}, // invalid UTF-8: one underscore per byte
      {"日本", "__"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  EXPECT_EQ(sanitize_file_name(std::string_view("a\0b", 3)), "a_b");
}

TEST(UniqueFilePath, PatternsAndExtensions) {
  TempDir d;
  // Marked puts "@@" before the extension, and a counter goes before the marks. PerCall starts
  // again from the unnumbered name, so only the touch below makes the second call give k_1@@.ext.
  auto p = unique_file_path(d.path(), "k", NamePattern::Marked, "ext", CounterScope::PerCall);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "k@@.ext");
  touch(*p);
  p = unique_file_path(d.path(), "k", NamePattern::Marked, "ext", CounterScope::PerCall);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "k_1@@.ext");

  // Empty extension: no trailing dot, and the probe tests the same name.
  p = unique_file_path(d.path(), "plain", NamePattern::Plain, "", CounterScope::PerCall);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "plain");
  touch(*p);
  p = unique_file_path(d.path(), "plain", NamePattern::Plain, "", CounterScope::PerCall);
  EXPECT_EQ(p->filename(), "plain_1");
}

TEST(UniqueFilePath, CreatesMissingDirectory) {
  TempDir d;
  const auto sub = d.path() / "a" / "b";
  auto p = unique_file_path(sub, "n", NamePattern::Plain, "txt", CounterScope::PerCall);
  ASSERT_TRUE(p);
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_EQ(p->parent_path(), sub);

  // A regular file stands where a directory is needed, so creating the parent fails and the error
  // reaches the caller as an IoError.
  touch(d.path() / "file");
  auto bad = unique_file_path(d.path() / "file" / "x", "n", NamePattern::Plain, "txt", CounterScope::PerCall);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().holds<IoError>());
}

TEST(UniqueFilePath, SharedCountersContinueAcrossExtensionsAndDeletions) {
  TempDir d;
  auto a = unique_file_path(d.path(), "name", NamePattern::Plain, "png", CounterScope::Shared);
  // Neither file was created and name.jpg is free, yet the answer is name_1.jpg: the counter
  // belongs to the directory and the name, not to the extension.
  auto b = unique_file_path(d.path(), "name", NamePattern::Plain, "jpg", CounterScope::Shared);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "name.png");
  EXPECT_EQ(b->filename(), "name_1.jpg");

  auto w = unique_file_path(d.path(), "wood", NamePattern::Plain, "png", CounterScope::Shared);
  touch(*w);
  // With the file gone, PerCall would hand out wood.png again; Shared must not reuse it.
  fs::remove(*w);
  w = unique_file_path(d.path(), "wood", NamePattern::Plain, "png", CounterScope::Shared);
  EXPECT_EQ(w->filename(), "wood_1.png");

  // A predicted name taken meanwhile is skipped.
  touch(d.path() / "wood_2.png");
  touch(d.path() / "wood_3.png");
  // The counter stands at 2, finds 2 and 3 on disk and settles on 4. The next call continues with
  // 5 although wood_4.png was never created.
  w = unique_file_path(d.path(), "wood", NamePattern::Plain, "png", CounterScope::Shared);
  EXPECT_EQ(w->filename(), "wood_4.png");
  w = unique_file_path(d.path(), "wood", NamePattern::Plain, "png", CounterScope::Shared);
  EXPECT_EQ(w->filename(), "wood_5.png");
}

TEST(UniqueFilePath, NamesNeverLeaveTheDirectory) {
  TempDir d;
  const auto dir = d.path() / "out";
  // Names and extensions that would climb out of the directory, replace it with an absolute path
  // or leave no usable name. Each one must still give a path directly inside dir, in both scopes.
  const std::pair<const char*, const char*> cases[] = {
      {"../x", "txt"}, {"..", ""}, {".", ""}, {"/etc/passwd", ""}, {"a", "/../../b"},
      {"..", "."},     {"", ""},   {"x\0y", "t\nt"},
  };
  for (const auto& [name, ext] : cases) {
    for (auto scope : {CounterScope::PerCall, CounterScope::Shared}) {
      auto p = unique_file_path(dir, name, NamePattern::Plain, ext, scope);
      ASSERT_TRUE(p) << name;
      EXPECT_EQ(p->parent_path(), dir) << name << " -> " << *p;
      const auto fname = p->filename().string();
      EXPECT_NE(fname, "..");
      EXPECT_NE(fname, ".");
      EXPECT_EQ(fname.find('/'), std::string::npos);
      // The parent_path check above compares text only. This one resolves links and dot segments,
      // on both sides because the temporary directory may itself be reached through a link.
      EXPECT_EQ(fs::weakly_canonical(*p).parent_path(), fs::weakly_canonical(dir)) << *p;
    }
  }
}

TEST(UniqueFilePath, DanglingSymlinkCountsAsTaken) {
  TempDir d;
  // The link's target does not exist, so a probe that followed links would report the name as
  // free, and a later write would go through the link.
  fs::create_symlink(d.path() / "nowhere", d.path() / "link.txt");
  auto p = unique_file_path(d.path(), "link", NamePattern::Plain, "txt", CounterScope::PerCall);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "link_1.txt");
}

TEST(UniqueFilePath, OverlongNamesAreShortenedToTheFileSystemLimitWithRoomBesideThem) {
  TempDir d;
  // Stems beyond the 255 bytes of a name once made every probe fail and took a million of them.
  for (auto scope : {CounterScope::PerCall, CounterScope::Shared}) {
    // Each scope has its own letter because both use one directory: files left by the first would
    // otherwise take the names of the second.
    const std::string stem(300, scope == CounterScope::PerCall ? 'a' : 'b');
    std::set<std::string> names;
    for (int round = 0; round < 3; ++round) {
      auto p = unique_file_path(d.path(), stem, NamePattern::Marked, "png", scope);
      ASSERT_TRUE(p) << p.error().display();
      const std::string name = p->filename().string();
      // The files kept beside it while it is written fit as well: the file writer's temporary
      // and SQLite's journal.
      EXPECT_LE(fmt::format(".{}.999.part", name).size(), 255u) << name;
      EXPECT_LE((name + "-journal").size(), 255u) << name;
      // Shortening takes bytes from the stem alone; the counter, the marks and the extension stay
      // whole. Round 0 has no counter, and rounds 1 and 2 end in _1@@.png and _2@@.png.
      EXPECT_TRUE(name.ends_with(round == 0 ? "@@.png" : fmt::format("_{}@@.png", round))) << name;
      EXPECT_EQ(name.substr(0, 200), stem.substr(0, 200));
      touch(*p);
      EXPECT_TRUE(fs::exists(*p));
      names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
  }
  // An extension that leaves no room for a name finds none, at once.
  auto none = unique_file_path(d.path(), "x", NamePattern::Plain, std::string(300, 'e'), CounterScope::PerCall);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().holds<HelperError>());
}

TEST(UniqueFilePath, ProbeResultsTable) {
  using file_detail::NameState;
  // Each row holds the probe's error, the file type it reported and the state expected from the
  // two. A missing entry is free whether it is reported as a plain not_found or together with an
  // error code.
  const std::tuple<std::errc, fs::file_type, NameState> cases[] = {
      {std::errc{}, fs::file_type::not_found, NameState::Free},
      {std::errc{}, fs::file_type::regular, NameState::Taken},
      {std::errc{}, fs::file_type::symlink, NameState::Taken},
      {std::errc::no_such_file_or_directory, fs::file_type::not_found, NameState::Free},
      // An entry that cannot be read may exist: it is never free, and the search stops.
      {std::errc::permission_denied, fs::file_type::none, NameState::Unusable},
      {std::errc::filename_too_long, fs::file_type::none, NameState::Unusable},
      {std::errc::io_error, fs::file_type::none, NameState::Unusable},
      {std::errc::not_a_directory, fs::file_type::none, NameState::Unusable},
  };
  for (const auto& [err, type, want] : cases) {
    // A value of zero stands for success and becomes a default error_code, which tests as false.
    const std::error_code ec = err == std::errc{} ? std::error_code() : std::make_error_code(err);
    EXPECT_EQ(file_detail::name_state(ec, type), want) << ec.message();
  }
}

TEST(UniqueFilePath, Utf8PrefixNeverSplitsACharacter) {
  // The limit counts bytes, and a cut inside a character falls back to its start: "aä" is three
  // bytes long, so a limit of 2 leaves "a" and a limit of 3 keeps both. A first character that
  // does not fit leaves an empty string.
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA4" "b", 2, "a"},
      {"a\xC3\xA4" "b", 3, "a\xC3\xA4"},
      {"\xE6\x97\xA5" "x", 2, ""},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"ab", 0, ""},
  };
  for (const auto& [in, max, out] : cases) EXPECT_EQ(file_detail::utf8_prefix(in, max), out) << in << " " << max;
}

TEST(UniqueFilePath, ThreadsNeverGetTheSamePath) {
  TempDir d;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  // Sized before the threads start, so that each thread appends to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<fs::path>> got(kThreads);
  {
    // The jthreads join when this block ends; only then may got be read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto p = unique_file_path(d.path(), "same", NamePattern::Plain, "bin", CounterScope::Shared);
          if (p) got[t].push_back(*p);
        }
      });
  }
  std::set<fs::path> all;
  for (const auto& v : got) {
    // Failed calls add nothing, so this count shows that none failed. With that settled, 400
    // distinct paths in the set below mean no duplicates. No file is created here, so uniqueness
    // cannot come from the disk.
    EXPECT_EQ(v.size(), std::size_t(kPerThread));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), std::size_t(kThreads * kPerThread));
}

TEST(GdalWriterOutputPath, LayerNames) {
  TempDir d;
  // For gpkg the name is cleaned strictly, spaces included, and the path carries the extension
  // while filename does not.
  auto g = gdal_writer_output_path(d.path(), "well top/1", "gpkg");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->path, d.path() / "well_top_1.gpkg");
  EXPECT_EQ(g->filename, "well_top_1");
  EXPECT_EQ(g->file_type, "GDAL");
  EXPECT_TRUE(g->self_destruct);

  // For shp the space stays and only the slash is replaced, and the path has no extension. A name
  // counts as taken by a .shp file beside it or by a directory of that very name, as the next two
  // steps show.
  auto s = gdal_writer_output_path(d.path(), "well top/1", "shp");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, d.path() / "well top_1");
  touch(d.path() / "well top_1.shp");
  s = gdal_writer_output_path(d.path(), "well top/1", "shp");
  EXPECT_EQ(s->path, d.path() / "well top_1_1");
  fs::create_directory(d.path() / "well top_1_1");
  s = gdal_writer_output_path(d.path(), "well top/1", "shp");
  EXPECT_EQ(s->path, d.path() / "well top_1_2");

  // Letters of other scripts stay; separators, dots and control characters do not.
  s = gdal_writer_output_path(d.path(), "Größe ../\n", "shp");
  ASSERT_TRUE(s);
  // The two dots, the slash and the newline give one underscore each; the space before them stays.
  EXPECT_EQ(s->path.filename(), "Größe ____");
}

TEST(PathWithFileStem, Stems) {
  // Only the last extension is cut, and a leading dot does not start one, so .hidden and ".." come
  // back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/a.b.tif", "a.b"}, {"/d/.hidden", ".hidden"}, {"/d/plain", "plain"}, {"/d/..", ".."}};
  for (const auto& [p, stem] : cases) {
    auto r = path_with_file_stem(p, "SEGY");
    EXPECT_EQ(r.filename, stem) << p;
    EXPECT_EQ(r.path, p);
  }
  EXPECT_EQ(debug_text(path_with_file_stem("/d/a.tif", "GDAL")),
            "SelfDestructPath { path: \"/d/a.tif\", filename: \"a\", self_destruct: true, file_type: \"GDAL\" }");
}

TEST(HelperErrorText, DebugForms) {
  // The text names the active alternative directly, without HelperError around it.
  EXPECT_EQ(debug_text(HelperError{HelperError::NoValidFilenameFound{"/d", "n"}}),
            "NoValidFilenameFound { base_path: \"/d\", name: \"n\" }");
  EXPECT_EQ(debug_text(HelperError{HelperError::ThreadFailed{}}), "ThreadFailed");
  EXPECT_EQ(debug_text(std::vector{NamePattern::Plain, NamePattern::Marked}), "[Plain, Marked]");
  EXPECT_EQ(debug_text(CounterScope::PerCall), "PerCall");
  EXPECT_EQ(debug_text(HelperError{HelperError::InvalidArgument{"srs", "v"}}),
            "InvalidArgument { argument: \"srs\", value: \"v\" }");
}

struct FakeWriter {};
// Carries just the two members this test needs from an entry: a path, set once the file has been
// created, and a writer, held while it is open.
struct FakeEntry {
  std::optional<fs::path> path;
  std::unique_ptr<FakeWriter> writer;
};

TEST(CloseOpenFiles, ClosesOldestUntilBelowLimit) {
  // 300 entries: 10 never created, 10 already closed, 256 open, 24 closed again.
  std::vector<FakeEntry> entries(300);
  std::uint64_t open = 0;
  for (std::size_t i = 10; i < entries.size(); ++i) {
    entries[i].path = fs::path("f") / std::to_string(i);
    // Entries 20 to 275 get a writer, which makes 256; the others from 10 on keep a path without
    // one.
    if (i >= 20 && i < 276) {
      entries[i].writer = std::make_unique<FakeWriter>();
      ++open;
    }
  }
  ASSERT_EQ(open, 256u);
  // Closing runs from the lowest index and stops at 128 open: entries 20 to 147 lose their
  // writers, 148 to 275 keep them. The paths stay, so a closed entry still differs from one never
  // created.
  close_open_files(open, entries);
  EXPECT_EQ(open, 128u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(bool(entries[i].writer), i >= 148 && i < 276) << i;
    EXPECT_EQ(bool(entries[i].path), i >= 10) << i;
  }

  // The count may exceed what the list holds. One close brings 129 down to 128, and the remaining
  // writers are left alone.
  std::uint64_t one = 129;
  std::vector<FakeEntry> few(3);
  for (auto& e : few) {
    e.path = "p";
    e.writer = std::make_unique<FakeWriter>();
  }
  close_open_files(one, few);
  EXPECT_EQ(one, 128u);
  EXPECT_FALSE(few[0].writer);
  EXPECT_TRUE(few[1].writer);

  // Below the limit and with no writer to close, the count must stay as it was.
  std::uint64_t none = 5;
  std::vector<FakeEntry> closed_only(2);
  close_open_files(none, closed_only);
  EXPECT_EQ(none, 5u);
}

} // namespace
} // namespace kyr_helper
