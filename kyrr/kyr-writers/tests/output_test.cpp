#include "kyr_writers/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kyr_helper/tracing.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace tracing = kyr_helper::tracing;

struct CaptureWarnings {
  std::shared_ptr<tracing::CaptureSink> sink = std::make_shared<tracing::CaptureSink>();
  CaptureWarnings() {
    tracing::set_filter(tracing::Filter::parse("warn"));
    tracing::add_sink(sink);
  }
  ~CaptureWarnings() {
    tracing::remove_sink(sink);
    tracing::set_filter(tracing::Filter::off());
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& e : sink->events())
      if (e.message.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

TEST(FileWriter, ThreeHundredFilesThroughThePool) {
  TempDir tmp;
  CaptureWarnings log;
  FileWriter target(tmp.path() / "out");
  std::vector<OutputFile> files;
  for (int i = 0; i < 300; ++i) {
    auto f = target.open_file(fmt::format("f{}", i), "txt");
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_TRUE(f->write(fmt::format("first {}\n", i)));
    files.push_back(*f);
    ASSERT_LE(target.open_count(), kOpenFileLimit);
    if (i == 256) {
      EXPECT_EQ(target.open_count(), 129u); // 256 open, closed down to 128, one new
    }
  }
  EXPECT_EQ(log.count("Too many open files detected"), 1u);
  // Writing through the kept handles reopens the closed files and appends.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(files[i].write(fmt::format("second {}\n", i)));
    ASSERT_LE(target.open_count(), kOpenFileLimit);
  }
  EXPECT_GE(log.count("Reopen already closed file"), 128u);
  // Asking again by name gives the same file.
  auto again = target.open_file("f0", "txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name(), "f0.txt");
  ASSERT_TRUE(again->write("third 0\n"));

  ASSERT_TRUE(target.finish());
  const auto written = target.written_files();
  ASSERT_EQ(written.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(written[i], tmp.path() / "out" / fmt::format("f{}.txt", i));
    std::string expected = fmt::format("first {}\nsecond {}\n", i, i);
    if (i == 0) expected += "third 0\n";
    EXPECT_EQ(read_file(written[i]), expected) << i;
  }
}

TEST(FileWriter, KeysByNameAndExtensionPair) {
  TempDir tmp;
  FileWriter target(tmp.path());
  auto a = target.open_file("data", "csv");
  auto b = target.open_file("datacsv", "");
  auto a2 = target.open_file("data", "csv");
  ASSERT_TRUE(a && b && a2);
  EXPECT_EQ(a->name(), "data.csv");
  EXPECT_EQ(b->name(), "datacsv");
  EXPECT_EQ(a2->name(), "data.csv");
  ASSERT_TRUE(a->write("1"));
  ASSERT_TRUE(b->write("2"));
  ASSERT_TRUE(a2->write("3"));
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(read_file(tmp.path() / "data.csv"), "13");
  EXPECT_EQ(read_file(tmp.path() / "datacsv"), "2");
  EXPECT_EQ(target.written_files().size(), 2u);
}

TEST(FileWriter, NamesStayInsideAndExistingFilesAreKept) {
  TempDir tmp;
  write_file(tmp.path() / "a.csv", "keep");
  FileWriter target(tmp.path() / "t");
  std::filesystem::create_directories(tmp.path() / "t");
  write_file(tmp.path() / "t" / "a.csv", "keep too");
  auto up = target.open_file("../x", "../../y");
  ASSERT_TRUE(up);
  auto a = target.open_file("a", "csv");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name(), "a_1.csv");
  ASSERT_TRUE(a->write("new"));
  auto marked = target.open_marked_file("obj");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->name(), "obj@@");
  ASSERT_TRUE(target.finish());
  for (const auto& p : target.written_files()) EXPECT_EQ(p.parent_path(), tmp.path() / "t") << p;
  EXPECT_EQ(up->name(), ".._x..._.._y");
  EXPECT_EQ(read_file(tmp.path() / "t" / "a.csv"), "keep too");
  EXPECT_EQ(read_file(tmp.path() / "t" / "a_1.csv"), "new");
  EXPECT_EQ(read_file(tmp.path() / "a.csv"), "keep");
}

TEST(FileWriter, FileSetsShareOneStem) {
  const std::array<std::string_view, 2> exts{"epc", "h5"};
  struct Case {
    std::vector<std::string> existing;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {{}, "pkg"},
      {{"pkg.epc"}, "pkg_1"},
      {{"pkg.h5"}, "pkg_1"},
      {{"pkg.h5", "pkg_1.epc", "pkg_2.h5"}, "pkg_3"},
      {{"pkg", "pkg_1"}, "pkg"}, // names without the extensions do not collide
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& f : c.existing) write_file(tmp.path() / f, "old");
    FileWriter target(tmp.path());
    auto set = target.open_file_set("pkg", exts);
    ASSERT_TRUE(set) << set.error().display();
    ASSERT_EQ(set->size(), 2u);
    EXPECT_EQ((*set)[0].name(), c.stem + ".epc") << c.stem;
    EXPECT_EQ((*set)[1].name(), c.stem + ".h5") << c.stem;
    ASSERT_TRUE((*set)[0].write("zip"));
    ASSERT_TRUE((*set)[1].write("hdf"));
    ASSERT_TRUE(target.finish());
    EXPECT_EQ(read_file(tmp.path() / (c.stem + ".epc")), "zip");
    EXPECT_EQ(read_file(tmp.path() / (c.stem + ".h5")), "hdf");
    for (const auto& f : c.existing) EXPECT_EQ(read_file(tmp.path() / f), "old") << f;
    // Only the set's two files were added: a reservation given back leaves nothing behind.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp.path())) ++n;
    EXPECT_EQ(n, c.existing.size() + 2) << c.stem;
  }

  // A second set of one name gets the next stem; the keys then name the latest set's files.
  TempDir tmp;
  FileWriter target(tmp.path());
  auto first = target.open_file_set("pkg", exts);
  auto second = target.open_file_set("pkg", exts);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*second)[0].name(), "pkg_1.epc");
  EXPECT_EQ((*second)[1].name(), "pkg_1.h5");
  EXPECT_EQ(target.open_file("pkg", "h5")->name(), "pkg_1.h5");
  ASSERT_TRUE((*first)[0].write("a"));
  ASSERT_TRUE((*second)[0].write("b"));
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(read_file(tmp.path() / "pkg.epc"), "a");
  EXPECT_EQ(read_file(tmp.path() / "pkg_1.epc"), "b");
  EXPECT_EQ(target.written_files().size(), 4u);

  // A failed write removes the set with the rest.
  TempDir gone;
  {
    FileWriter abandoned(gone.path());
    ASSERT_TRUE(abandoned.open_file_set("pkg", exts));
  }
  EXPECT_TRUE(std::filesystem::is_empty(gone.path()));
}

TEST(FileWriter, FailedCreationIsReplayedOnEveryOpen) {
  TempDir tmp;
  write_file(tmp.path() / "not_a_dir", "x");
  FileWriter target(tmp.path() / "not_a_dir");
  auto first = target.open_file("a", "txt");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display().rfind("Namegen error: ", 0), 0u) << first.error().display();
  auto second = target.open_file("a", "txt");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), first.error().display());
  EXPECT_TRUE(target.written_files().empty());
  EXPECT_EQ(target.open_count(), 0u);
  EXPECT_TRUE(target.finish());
}

// Files may not grow past a limit: writes beyond it fail with EFBIG, as on a full disk.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(FileWriter, FinishReportsFailedWritesOut) {
  TempDir tmp;
  FileWriter target(tmp.path());
  auto small = target.open_file("small", "bin");
  auto big = target.open_file("big", "bin");
  ASSERT_TRUE(small && big);
  {
    FileSizeLimit limit(1000);
    // Fits in the buffer: the failure only shows when the buffer is written out.
    ASSERT_TRUE(small->write(std::string(5000, 'a')));
    // Larger than the buffer: fails at once.
    auto direct = big->write(std::string(20000, 'b'));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().get<kyr_helper::IoError>()->code, std::errc::file_too_large);
    auto done = target.finish();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().display().find("further output failures"), std::string::npos)
        << done.error().display();
  }
  // /dev/full behind a reopened file: the buffered bytes fail when written out.
  TempDir tmp2;
  FileWriter full(tmp2.path());
  auto f = full.open_file("x", "bin");
  ASSERT_TRUE(f);
  ASSERT_TRUE(full.finish()); // closed; the next write reopens it
  std::filesystem::remove(tmp2.path() / "x.bin");
  std::filesystem::create_symlink("/dev/full", tmp2.path() / "x.bin");
  ASSERT_TRUE(f->write("lost?"));
  auto r = full.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<kyr_helper::IoError>()->code, std::errc::no_space_on_device);
}

// Every entry of a directory, hidden ones included.
std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWriter, FilesAppearOnlyWhenTheWriteFinishes) {
  TempDir tmp;
  write_file(tmp.path() / "a.txt", "someone else's");
  FileWriter target(tmp.path());
  auto a = target.open_file("a", "txt");
  auto m = target.open_marked_file("grid");
  ASSERT_TRUE(a && m);
  ASSERT_TRUE(a->write("mine"));
  ASSERT_TRUE(m->write(std::string(20000, 'x'))); // past the buffer: written out at once
  // The names are reserved (empty) while the bytes wait under hidden names.
  EXPECT_EQ(a->name(), "a_1.txt");
  EXPECT_EQ(read_file(tmp.path() / "a_1.txt"), "");
  EXPECT_EQ(read_file(tmp.path() / "grid@@"), "");
  EXPECT_EQ(listing(tmp.path()).size(), 5u);
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"a.txt", "a_1.txt", "grid@@"}));
  EXPECT_EQ(read_file(tmp.path() / "a_1.txt"), "mine");
  EXPECT_EQ(read_file(tmp.path() / "grid@@").size(), 20000u);
  EXPECT_EQ(read_file(tmp.path() / "a.txt"), "someone else's");
}

// The bytes take the reserved name by swapping with its placeholder; where that is gone (removed
// by someone else meanwhile), they still land under the name, and nothing hidden stays behind.
TEST(FileWriter, FinishedFileTakesItsNameWithOrWithoutThePlaceholder) {
  for (const bool removed : {false, true}) {
    TempDir tmp;
    FileWriter target(tmp.path());
    auto f = target.open_file("model", "glb");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(std::string(70000, 'g')));
    if (removed) std::filesystem::remove(tmp.path() / "model.glb");
    ASSERT_TRUE(target.finish()) << "placeholder removed: " << removed;
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"model.glb"}) << "placeholder removed: " << removed;
    EXPECT_EQ(read_file(tmp.path() / "model.glb"), std::string(70000, 'g')) << "placeholder removed: " << removed;
  }
}

// How a write goes wrong; in every case nothing of it may stay in the target directory, and the
// files that were there before stay untouched.
enum class Failure { WriteFailsAtOnce, WriteFailsWhenFlushed, DroppedUnfinished, AdoptedThenDropped };

TEST(FileWriter, AFailedOrAbandonedWriteLeavesNothing) {
  for (Failure how : {Failure::WriteFailsAtOnce, Failure::WriteFailsWhenFlushed, Failure::DroppedUnfinished,
                      Failure::AdoptedThenDropped}) {
    SCOPED_TRACE(static_cast<int>(how));
    TempDir tmp;
    const auto out = tmp.path() / "out";
    std::filesystem::create_directories(out);
    write_file(out / "before.txt", "old");
    {
      FileWriter target(out);
      auto head = target.open_file("model", "ts");
      auto values = target.open_marked_file("model_values");
      ASSERT_TRUE(head && values);
      ASSERT_TRUE(head->write("GOCAD TSurf 1\n"));
      ASSERT_TRUE(values->write(std::string(100, 'v')));
      auto sibling = target.fork();
      auto extra = sibling.open_file("model", "ts"); // joined under a name of its own
      ASSERT_TRUE(extra && extra->write("other"));
      ASSERT_TRUE(target.join(std::move(sibling)));
      if (how == Failure::AdoptedThenDropped) {
        write_file(out / "layer.tif", "tif");
        ASSERT_TRUE(target.adopt_path(SelfDestructGuard::for_path(out / "layer.tif", "GDAL")));
      }
      if (how == Failure::WriteFailsAtOnce || how == Failure::WriteFailsWhenFlushed) {
        FileSizeLimit limit(1000);
        const std::size_t size = how == Failure::WriteFailsAtOnce ? 50000 : 5000;
        (void)values->write(std::string(size, 'w'));
        auto done = target.finish();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().get<kyr_helper::IoError>()->code, std::errc::file_too_large);
        EXPECT_TRUE(target.written_files().empty());
        EXPECT_FALSE(values->write("more")) << "a removed file takes no more bytes";
      }
    }
    EXPECT_EQ(listing(out), std::vector<std::string>{"before.txt"});
    EXPECT_EQ(read_file(out / "before.txt"), "old");
  }
}

TEST(FileWriter, LaterFailureKeepsWhatAnEarlierFinishCommitted) {
  TempDir tmp;
  FileWriter target(tmp.path());
  auto first = target.open_file("first", "txt");
  ASSERT_TRUE(first && first->write("1"));
  ASSERT_TRUE(target.finish());
  auto second = target.open_file("second", "txt");
  ASSERT_TRUE(second && second->write("2"));
  ASSERT_TRUE(first->write("+")); // appends to the committed file in place
  {
    FileSizeLimit limit(100);
    ASSERT_FALSE(second->write(std::string(10000, 'x')));
    ASSERT_FALSE(target.finish());
  }
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(read_file(tmp.path() / "first.txt"), "1+");
  // Asked for again after the failure, the name gives a fresh file.
  auto again = target.open_file("second", "txt");
  ASSERT_TRUE(again && again->write("3"));
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(read_file(tmp.path() / again->name()), "3");
  EXPECT_EQ(listing(tmp.path()).size(), 2u);
}

// Bytes written in place through a mapping land between the writes before and after them, at
// any offset (mid-page, mid-buffer), also in a file closed meanwhile to make room.
TEST(FileWriter, MappedBytesLandBetweenTheWritesAroundThem) {
  struct Case {
    const char* name;
    std::size_t before, mapped;
    bool closed_between;
  };
  for (const Case& c : {Case{"at the start", 0, 9000, false}, Case{"after a buffered write", 3, 5000, false},
                        Case{"after a page and more", 20000, 70000, false},
                        Case{"in a file closed and reopened", 4099, 4096, true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FileWriter target(tmp.path());
    auto f = target.open_file("model", "glb");
    ASSERT_TRUE(f);
    std::string expected(c.before, 'a');
    ASSERT_TRUE(f->write(expected));
    std::vector<OutputFile> others;
    if (c.closed_between) // enough other files that the pool closes this one
      for (std::uint64_t i = 0; i < kOpenFileLimit; ++i) {
        auto o = target.open_file(fmt::format("other{}", i), "txt");
        ASSERT_TRUE(o);
        others.push_back(*o);
      }
    auto mapped = f->append_mapped(c.mapped);
    ASSERT_TRUE(mapped) << mapped.error().display();
    ASSERT_TRUE(mapped->has_value()) << "a local ext4 or tmpfs directory reserves blocks";
    ASSERT_EQ((*mapped)->bytes().size(), c.mapped);
    (*mapped)->prefault(0, c.mapped);
    for (std::size_t i = 0; i < c.mapped; ++i) (*mapped)->bytes()[i] = static_cast<std::uint8_t>('0' + i % 10);
    *mapped = std::nullopt; // unmapped
    for (std::size_t i = 0; i < c.mapped; ++i) expected.push_back(static_cast<char>('0' + i % 10));
    ASSERT_TRUE(f->write("tail"));
    expected += "tail";
    ASSERT_TRUE(target.finish());
    EXPECT_EQ(read_file(tmp.path() / "model.glb"), expected);
  }
  // A target in memory maps nothing: its writers write the bytes instead.
  MemoryWriter memory;
  auto m = memory.open_file("model", "glb");
  ASSERT_TRUE(m);
  auto none = m->append_mapped(100);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Room reserved ahead of the writes holds the file's blocks and changes none of its bytes: the
// file is as long as what was written, fewer bytes, as many or more than were reserved, after
// bytes still buffered or already written; a file in memory likewise. A handle its target has
// forgotten reserves nothing and raises nothing.
TEST(FileWriter, ReservedRoomChangesNoBytes) {
  struct Case {
    const char* name;
    std::size_t before, reserved, after;
    bool flushed; // the bytes before reach the file ahead of the reservation
  };
  for (const Case& c : {Case{"at the start, as many", 0, 300000, 300000, false},
                        Case{"after buffered bytes, fewer", 3, 100000, 5000, false},
                        Case{"after written bytes, more", 20000, 40000, 90001, true}}) {
    SCOPED_TRACE(c.name);
    const std::string before(c.before, 'a');
    std::string after(c.after, 'b');
    for (std::size_t i = 0; i < after.size(); i += 4096) after[i] = static_cast<char>('0' + i % 10);
    TempDir tmp;
    FileWriter target(tmp.path());
    auto f = target.open_file("array", "bin");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(before));
    if (c.flushed) {
      ASSERT_TRUE(f->write(std::string(kFileBufferSize, 'c')));
    }
    f->reserve(c.reserved);
    // The bytes go to the hidden temporary file beside the reserved name until finish().
    const auto names = listing(tmp.path());
    const auto temp = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
    ASSERT_NE(temp, names.end());
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / *temp).c_str(), &st), 0);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, c.reserved) << "a local ext4 or tmpfs directory reserves blocks";
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.flushed ? c.before + kFileBufferSize : 0);
    ASSERT_TRUE(f->write(after));
    ASSERT_TRUE(target.finish());
    EXPECT_EQ(read_file(tmp.path() / "array.bin"), before + (c.flushed ? std::string(kFileBufferSize, 'c') : "") + after);

    MemoryWriter memory;
    auto m = memory.open_file("array", "bin");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->write(before));
    m->reserve(c.reserved);
    ASSERT_TRUE(m->write(after));
    const auto* held = memory.content("array.bin");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(held->begin(), held->end()), before + after);
  }
  TempDir tmp;
  FileWriter target(tmp.path());
  auto f = target.open_file("gone", "bin");
  ASSERT_TRUE(f);
  file_writer_clear_files(target);
  f->reserve(1000);
  EXPECT_FALSE(f->write("x"));
  MemoryWriter memory;
  auto m = memory.open_file("gone", "bin");
  ASSERT_TRUE(m);
  (void)memory_writer_into_files(std::move(memory));
  m->reserve(1000);
  EXPECT_FALSE(m->write("x"));
}

// Pages prepared ahead of a mapping whose size was not known yet: the mapping that follows holds
// exactly the bytes asked for then, fewer, as many or more than were prepared (past the room the
// preparation mapped too), after bytes written before it at any offset; raising the amount on the
// way (within the room or past it) changes nothing of that. A write or the file's closing without
// a mapping gives the prepared range up, and the file holds just what was written to it.
TEST(FileWriter, PreparedPagesGoToTheMappingThatFollows) {
  enum class Then { Mapped, Written, Closed, ClosedToMakeRoom };
  struct Case {
    const char* name;
    std::size_t before, prepared, raised, mapped;
    Then then;
  };
  for (const Case& c : {
           Case{"fewer bytes than prepared", 0, 300000, 0, 123457, Then::Mapped},
           Case{"as many, after a part of a page", 5, 70000, 0, 70000, Then::Mapped},
           Case{"more, within the room", 20000, 50000, 0, 90001, Then::Mapped},
           Case{"more than the room", 4099, 40000, 0, 250000, Then::Mapped},
           Case{"raised on the way", 3, 40000, 120000, 110000, Then::Mapped},
           Case{"a write instead", 7, 50000, 60000, 0, Then::Written},
           Case{"closed by finishing", 7, 50000, 0, 0, Then::Closed},
           Case{"closed to make room", 7, 50000, 0, 30000, Then::ClosedToMakeRoom},
           Case{"raised past the room", 9, 3000, 4000000, 3500003, Then::Mapped},
       }) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FileWriter target(tmp.path());
    auto f = target.open_file("model", "glb");
    ASSERT_TRUE(f);
    std::string expected(c.before, 'a');
    ASSERT_TRUE(f->write(expected));
    f->prepare_append_mapped(c.prepared);
    if (c.raised != 0) f->prepare_append_mapped(c.raised);
    std::vector<OutputFile> others;
    if (c.then == Then::ClosedToMakeRoom) // enough other files that the pool closes this one
      for (std::uint64_t i = 0; i < kOpenFileLimit; ++i) {
        auto o = target.open_file(fmt::format("other{}", i), "txt");
        ASSERT_TRUE(o);
        others.push_back(*o);
      }
    if (c.then == Then::Mapped || c.then == Then::ClosedToMakeRoom) {
      auto mapped = f->append_mapped(c.mapped);
      ASSERT_TRUE(mapped) << mapped.error().display();
      ASSERT_TRUE(mapped->has_value());
      ASSERT_EQ((*mapped)->bytes().size(), c.mapped);
      for (std::size_t i = 0; i < c.mapped; ++i) (*mapped)->bytes()[i] = static_cast<std::uint8_t>('0' + i % 10);
      *mapped = std::nullopt;
      for (std::size_t i = 0; i < c.mapped; ++i) expected.push_back(static_cast<char>('0' + i % 10));
    }
    if (c.then != Then::Closed) {
      ASSERT_TRUE(f->write("tail"));
      expected += "tail";
    }
    ASSERT_TRUE(target.finish());
    EXPECT_EQ(read_file(tmp.path() / "model.glb"), expected);
  }
  // A target in memory prepares nothing and still writes what it is given.
  MemoryWriter memory;
  auto m = memory.open_file("model", "glb");
  ASSERT_TRUE(m);
  m->prepare_append_mapped(100000);
  ASSERT_TRUE(m->write("x"));
  auto none = m->append_mapped(100);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// A reservation past the room there is fails, naming the file, before anything is mapped; a
// failure or an abandoned write after a mapping leaves nothing either.
TEST(FileWriter, MappedWritesThatFailLeaveNothing) {
  enum class How { ReservationRefused, PreparedThenRefused, LaterWriteFails, DroppedAfterMapping };
  for (How how : {How::ReservationRefused, How::PreparedThenRefused, How::LaterWriteFails, How::DroppedAfterMapping}) {
    SCOPED_TRACE(static_cast<int>(how));
    TempDir tmp;
    write_file(tmp.path() / "before.txt", "old");
    {
      FileWriter target(tmp.path());
      auto f = target.open_file("model", "glb");
      ASSERT_TRUE(f && f->write("head"));
      if (how == How::ReservationRefused || how == How::PreparedThenRefused) {
        FileSizeLimit limit(100000);
        if (how == How::PreparedThenRefused) f->prepare_append_mapped(30000); // fits, but the mapping does not
        auto mapped = f->append_mapped(200000);
        ASSERT_FALSE(mapped);
        EXPECT_EQ(mapped.error().get<kyr_helper::IoError>()->code, std::errc::file_too_large);
        auto done = target.finish();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().get<kyr_helper::IoError>()->code, std::errc::file_too_large);
      } else {
        auto mapped = f->append_mapped(50000);
        ASSERT_TRUE(mapped && mapped->has_value());
        std::fill((*mapped)->bytes().begin(), (*mapped)->bytes().end(), std::uint8_t{7});
        if (how == How::LaterWriteFails) {
          FileSizeLimit limit(40000);
          ASSERT_FALSE(f->write(std::string(20000, 'x')));
          ASSERT_FALSE(target.finish());
        }
      }
    }
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"before.txt"});
    EXPECT_EQ(read_file(tmp.path() / "before.txt"), "old");
  }
}

TEST(FileWriter, ForkJoinAndClear) {
  TempDir tmp;
  FileWriter target(tmp.path() / "d");
  auto m = target.open_file("model", "obj");
  ASSERT_TRUE(m && m->write("parent"));
  FileWriter sibling = target.fork();
  auto s = sibling.open_file("model", "obj");
  ASSERT_TRUE(s && s->write("sibling"));
  auto only = sibling.open_file("other", "mtl");
  ASSERT_TRUE(only);
  EXPECT_EQ(s->name(), "model_1.obj");
  ASSERT_TRUE(target.join(std::move(sibling)));
  EXPECT_EQ(target.open_count(), 2u); // model.obj and the moved other.mtl; model_1.obj was closed
  const auto listed = target.written_files();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].filename(), "model.obj");
  EXPECT_EQ(listed[1].filename(), "other.mtl");
  EXPECT_EQ(listed[2], tmp.path() / "d" / "model_1.obj");

  FileWriter elsewhere(tmp.path() / "e");
  auto bad = target.join(std::move(elsewhere));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Cannot join FileWriters of different directories.");
  FileWriter trailing((tmp.path() / "d").string() + "/");
  EXPECT_TRUE(target.join(std::move(trailing)));

  file_writer_clear_files(target);
  EXPECT_EQ(target.open_count(), 0u);
  // A handle from before the clearing never writes into a later file of the same slot.
  auto later = target.open_file("later", "txt");
  ASSERT_TRUE(later);
  EXPECT_FALSE(m->write("stale"));
  file_writer_clear_files(target);
  ASSERT_EQ(target.written_files().size(), 1u); // the adopted model_1.obj stays
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(read_file(tmp.path() / "d" / "model.obj"), "parent");
  EXPECT_EQ(read_file(tmp.path() / "d" / "model_1.obj"), "sibling");
}

TEST(MemoryWriter, NamingTable) {
  MemoryWriter m;
  auto a = m.open_file("part", "bin");
  auto b = m.open_file("part", "bin");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name(), "part.bin");
  EXPECT_EQ(b->name(), "part.bin");
  ASSERT_TRUE(a->write("1"));
  ASSERT_TRUE(b->write("2"));
  EXPECT_EQ(*m.content("part.bin"), (std::vector<std::uint8_t>{'1', '2'}));

  MemoryWriter r;
  r.reserve_name("part.bin");
  r.reserve_name("part_1.bin");
  r.reserve_name("x");
  r.reserve_name("obj@@");
  EXPECT_EQ(r.open_file("part", "bin")->name(), "part_2.bin");
  EXPECT_EQ(r.open_file("x", "")->name(), "x_1");
  EXPECT_EQ(r.open_marked_file("obj")->name(), "obj_1@@");
  EXPECT_EQ(r.open_marked_file("new")->name(), "new@@");
  // A different request whose name collides with a held file gets its own file.
  EXPECT_EQ(r.open_file("part_2.bin", "")->name(), "part_2.bin_1");
  EXPECT_EQ(r.open_file("../evil", "txt")->name(), ".._evil.txt");
}

TEST(MemoryWriter, FileSetsShareOneStem) {
  const std::array<std::string_view, 2> exts{"epc", "h5"};
  MemoryWriter m;
  m.reserve_name("pkg.h5");
  m.reserve_name("pkg_1.epc");
  auto set = m.open_file_set("pkg", exts);
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)[0].name(), "pkg_2.epc");
  EXPECT_EQ((*set)[1].name(), "pkg_2.h5");
  auto next = m.open_file_set("pkg", exts);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[0].name(), "pkg_3.epc");
  ASSERT_TRUE((*set)[1].write("x"));
  EXPECT_EQ(*m.content("pkg_2.h5"), (std::vector<std::uint8_t>{'x'}));
  EXPECT_EQ(m.open_file("pkg", "epc")->name(), "pkg_3.epc");
}

TEST(MemoryWriter, ForkJoinListingAndAdoption) {
  TempDir tmp;
  MemoryWriter parent;
  ASSERT_TRUE(parent.open_file("x", "csv"));
  MemoryWriter fork = parent.fork();
  EXPECT_EQ(fork.open_file("x", "csv")->name(), "x_1.csv");
  ASSERT_TRUE(parent.join(std::move(fork)));
  const auto listed = parent.written_files();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], "x.csv");
  EXPECT_EQ(listed[1], "x_1.csv");

  MemoryWriter clash;
  ASSERT_TRUE(clash.open_file("x", "csv"));
  auto e = parent.join(std::move(clash));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "Non-unique files found (\"x.csv\"). Aborting.");
  MemoryWriter reserved_only;
  reserved_only.reserve_name("y.csv");
  MemoryWriter holder;
  ASSERT_TRUE(holder.open_file("y", "csv"));
  auto e2 = reserved_only.join(std::move(holder));
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().display(), "Non-unique files (\"y.csv\") found. Aborting");

  write_file(tmp.path() / "staged.tif", "t");
  auto adopt = parent.adopt_path(SelfDestructGuard::for_path(tmp.path() / "staged.tif", "GDAL"));
  ASSERT_FALSE(adopt);
  EXPECT_EQ(adopt.error().display(), "Memory writer does not support external paths.");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "staged.tif"));
  EXPECT_FALSE(parent.add_external_path(tmp.path()));
}

TEST(SelfDestructGuard, DeletesUnlessAdoptedAndFlattensWithoutOverwriting) {
  TempDir tmp;
  write_file(tmp.path() / "gone.tif", "t");
  { auto g = SelfDestructGuard::for_path(tmp.path() / "gone.tif", "GDAL"); }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gone.tif"));
  { auto g = SelfDestructGuard::for_path(tmp.path() / "never", "GDAL"); }

  // A directory whose own name takes one of the flattened names.
  const auto dir = tmp.path() / "out.shp";
  std::filesystem::create_directories(dir);
  write_file(dir / "a.shp", "shp");
  write_file(dir / "a.dbf", "dbf");
  FileWriter target(tmp.path());
  ASSERT_TRUE(target.adopt_path(SelfDestructGuard::for_path(dir, "GDAL")));
  auto listed = target.written_files();
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], tmp.path() / "out.dbf");
  EXPECT_EQ(listed[1], tmp.path() / "out.shp");
  EXPECT_EQ(read_file(tmp.path() / "out.shp"), "shp");
  EXPECT_EQ(read_file(tmp.path() / "out.dbf"), "dbf");

  // Flattening would overwrite an existing file: refused, the existing file stays, the staged
  // output is removed.
  const auto dir2 = tmp.path() / "layer";
  std::filesystem::create_directories(dir2);
  write_file(dir2 / "b.shp", "new");
  write_file(tmp.path() / "layer.shp", "old");
  auto refused = target.adopt_path(SelfDestructGuard::for_path(dir2, "GDAL"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_file(tmp.path() / "layer.shp"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir2));

  auto missing = target.adopt_path(SelfDestructGuard::for_path(tmp.path() / "nope", "GDAL"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display().rfind("Retrieving path failed: Path (\"", 0), 0u);
}

TEST(SelfDestructGuard, StagedFilesThatFlattenToOneNameAreRefused) {
  // Two files of one extension would both become <dir name>.<extension>: the second would
  // overwrite the first.
  TempDir tmp;
  const auto dir = tmp.path() / "two";
  std::filesystem::create_directories(dir);
  write_file(dir / "a.shp", "first");
  write_file(dir / "b.shp", "second");
  write_file(dir / "a.dbf", "dbf");
  FileWriter target(tmp.path());
  auto refused = target.adopt_path(SelfDestructGuard::for_path(dir, "GDAL"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holds<kyr_helper::IoError>()) << refused.error().display();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "two.shp"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "two.dbf"));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(target.written_files().empty());
}

TEST(OpenFreshFile, NeverHandsOutAFileTwiceOnEitherTarget) {
  TempDir dir;
  FileWriter disk(dir.path());
  MemoryWriter memory;
  for (OutputTarget* t : {static_cast<OutputTarget*>(&disk), static_cast<OutputTarget*>(&memory)}) {
    SCOPED_TRACE(t == &disk ? "disk" : "memory");
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k) {
      auto f = open_fresh_file(*t, "coord", "bin");
      ASSERT_TRUE(f) << f.error().display();
      ASSERT_TRUE(f->write(std::to_string(k)));
      names.push_back(f->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"coord.bin", "coord_1.bin", "coord_2.bin"}));
    // A plain request made "coord_3" meanwhile: the next fresh file passes over it.
    ASSERT_TRUE(t->open_file("coord_3", "bin"));
    auto next = open_fresh_file(*t, "coord", "bin");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->name(), "coord_4.bin");
    // The plain request for the first key still appends to the first file.
    auto again = t->open_file("coord", "bin");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name(), "coord.bin");
    auto m1 = t->open_fresh("grid", "", true);
    auto m2 = t->open_fresh("grid", "", true);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->name(), "grid@@");
    EXPECT_EQ(m2->name(), "grid_1@@");
  }
  EXPECT_EQ(*memory.content("coord_1.bin"), (std::vector<std::uint8_t>{'1'}));
}

TEST(WriterPathToStr, RefusesInvalidUtf8) {
  EXPECT_EQ(*writer_path_to_str("a/b.txt"), "a/b.txt");
  auto bad = writer_path_to_str(std::string("a\xff.txt"));
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().get<WriterError>(), nullptr);
  EXPECT_TRUE(bad.error().get<WriterError>()->is<writer_error::OsStringError>());
}

} // namespace
} // namespace kyr_writers
