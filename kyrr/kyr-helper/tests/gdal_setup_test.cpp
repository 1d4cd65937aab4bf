/*
 * Runs setup_gdal_data against real directories: missing, complete, damaged, stale, empty or
 * shared between processes. Each case prepares a directory, calls the setup and then compares the
 * listing, the version file and the file sizes through expect_complete, so leftovers fail as much
 * as gaps do. PROJ search paths and GDAL options belong to the whole process, so a test that
 * checks them sets them first or relies on its own setup call.
 */
#include "kyr_helper/gdal_setup.hpp"

#include <gtest/gtest.h>

#include "kyr_testing/temp_dir.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {
namespace {

namespace fs = std::filesystem;

// The data files expected after unpacking. The set is compared with a whole directory listing, so
// it has to change together with the archive.
const std::set<std::string> kMembers = {
    "CH", "deformation_model.schema.json", "GL27", "ITRF2000", "ITRF2008", "ITRF2014", "nad.lst",
    "nad27", "nad83", "other.extra", "proj.db", "proj.ini", "projjson.schema.json",
    "triangulation.schema.json", "world", "BETA2007.gsb", "egm96_15.gtx"};

struct TempDir : kyr_testing::TempDir {
  TempDir() : kyr_testing::TempDir("kyr-gdal-setup-test") {}
};

using kyr_testing::read_file;
using kyr_testing::write_file;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The version file is kept apart from kMembers because only data files have an installed
// counterpart whose size can be compared.
std::set<std::string> members_and_version() {
  auto s = kMembers;
  s.insert("kyr-version.txt");
  return s;
}

std::vector<std::string> proj_search_paths() {
  std::vector<std::string> out;
  // The list ends with a null pointer and belongs to the caller, so it is copied into strings and
  // then freed with CSLDestroy.
  char** list = OSRGetPROJSearchPaths();
  for (char** p = list; p && *p; ++p) out.emplace_back(*p);
  CSLDestroy(list);
  return out;
}

// Whether the unpacked files equal those the archive was packed from.
void expect_complete(const fs::path& dir) {
  EXPECT_EQ(entries(dir), members_and_version());
  EXPECT_EQ(read_file(dir / "kyr-version.txt"), "14c716a3472f");
  for (const auto& m : kMembers) {
    const auto packed_from = fs::path("/usr/share/proj") / m;
    // Some members may not be installed on the machine; their sizes are then left unchecked, but
    // their presence was tested above.
    if (fs::exists(packed_from)) {
      EXPECT_EQ(fs::file_size(dir / m), fs::file_size(packed_from)) << m;
    }
  }
  EXPECT_EQ(read_file(dir / "proj.ini"), read_file("/usr/share/proj/proj.ini"));
}

TEST(ProjDataArchive, IsAZipOfTheDataFiles) {
  const auto a = proj_data_archive();
  ASSERT_GT(a.size(), 1000000u);
  EXPECT_EQ(a[0], 'P');
  EXPECT_EQ(a[1], 'K');
}

TEST(SetupGdalData, MissingTargetIsCreatedAndUnpackedAndProjFindsIt) {
  TempDir t;
  const auto dir = t.path() / "a" / "b";
  auto r = setup_gdal_data(std::string("/extra/proj"), std::string("/gdal/data"), dir);
  ASSERT_TRUE(r) << r.error().chain();
  // The result has two layers: the call succeeded, and the optional inside is empty because a
  // target was given and there is no temporary directory to hand over.
  EXPECT_FALSE(r->has_value());
  expect_complete(dir);
  // The unpacked directory comes before the extra path, so PROJ looks there first.
  EXPECT_EQ(proj_search_paths(), (std::vector<std::string>{dir.string(), "/extra/proj"}));
  EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", ""), "/gdal/data");

  // PROJ works from the unpacked database.
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  EXPECT_EQ(OSRImportFromEPSG(srs, 32632), OGRERR_NONE);
  OSRDestroySpatialReference(srs);
}

TEST(SetupGdalData, CompleteCurrentDataIsReusedWithoutUnpacking) {
  TempDir t;
  ASSERT_TRUE(setup_gdal_data(std::nullopt, std::nullopt, t.path()));
  // A file of our own beside the data stays, and the unpacked files are not replaced.
  write_file(t.path() / "mine.txt", "x");
  // An unchanged inode shows that the file was left in place. Comparing content would not do,
  // since unpacking again would write the same bytes.
  const auto inode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((t.path() / name).c_str(), &st), 0);
    return st.st_ino;
  };
  const auto db = inode("proj.db");
  auto r = setup_gdal_data(std::nullopt, std::nullopt, t.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(inode("proj.db"), db);
  EXPECT_TRUE(fs::exists(t.path() / "mine.txt"));
  EXPECT_EQ(proj_search_paths(), std::vector<std::string>{t.path().string()});
}

TEST(SetupGdalData, CurrentVersionWithMissingOrCutFilesIsUnpackedAgain) {
  // Only the version file: every data file is missing.
  TempDir bare;
  write_file(bare.path() / "kyr-version.txt", "14c716a3472f");
  ASSERT_TRUE(setup_gdal_data(std::nullopt, std::nullopt, bare.path()));
  expect_complete(bare.path());

  // A complete directory whose database was cut short (an interrupted copy).
  TempDir cut;
  ASSERT_TRUE(setup_gdal_data(std::nullopt, std::nullopt, cut.path()));
  // The version file still names the current version, so the setup has to look at the data files
  // themselves to notice the damage.
  fs::resize_file(cut.path() / "proj.db", 100);
  ASSERT_TRUE(setup_gdal_data(std::nullopt, std::nullopt, cut.path()));
  expect_complete(cut.path());
}

TEST(SetupGdalData, StaleVersionReplacesOnlyTheArchiveFiles) {
  TempDir t;
  write_file(t.path() / "kyr-version.txt", "14c716a3472f\n");
  // A recognisable text, so that the checks below can tell the old file from the unpacked one.
  write_file(t.path() / "proj.ini", "OLD CONTENT");
  write_file(t.path() / "unrelated.txt", "keep me");
  fs::create_directory(t.path() / "sub");
  // Another process reads the old file while we replace it: its content must stay intact.
  std::ifstream reader(t.path() / "proj.ini", std::ios::binary);

  auto r = setup_gdal_data(std::nullopt, std::nullopt, t.path());
  ASSERT_TRUE(r) << r.error().chain();
  auto expected = members_and_version();
  expected.insert({"unrelated.txt", "sub"});
  EXPECT_EQ(entries(t.path()), expected);
  EXPECT_EQ(read_file(t.path() / "unrelated.txt"), "keep me");
  EXPECT_EQ(read_file(t.path() / "proj.ini"), read_file("/usr/share/proj/proj.ini"));
  // The stream was opened before the setup ran. It still reads the old text because the new file
  // takes over the name while the open one lives on; writing into the file in place would show
  // here.
  std::string old((std::istreambuf_iterator<char>(reader)), {});
  EXPECT_EQ(old, "OLD CONTENT");
}

TEST(SetupGdalData, DirectoryWithoutVersionFileWaitsWarnsAndUnpacks) {
  TempDir t;
  auto sink = std::make_shared<tracing::CaptureSink>();
  tracing::set_filter(tracing::Filter::parse("kyr_helper::gdal_helper=info"));
  tracing::add_sink(sink);
  auto r = setup_gdal_data(std::nullopt, std::nullopt, t.path());
  tracing::remove_sink(sink);
  tracing::set_filter(tracing::Filter::off());
  ASSERT_TRUE(r);
  expect_complete(t.path());
  std::vector<std::string> messages;
  for (const auto& e : sink->events()) messages.push_back(e.message);
  // An assertion, because both messages are indexed below. The order matters too: the start of the
  // setup is logged before the warning about the empty directory.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Setup gdal dir=" + t.path().string());
  EXPECT_EQ(messages[1], "Found an empty temporary directory: `" + t.path().string() + "`");
}

TEST(SetupGdalData, TemporaryDirectoryWhenNoTargetIsGiven) {
  auto r = setup_gdal_data(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().chain();
  // Without a target the optional holds the handle of a new temporary directory.
  ASSERT_TRUE(r->has_value());
  const fs::path dir = (*r)->path();
  EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
  const auto name = dir.filename().string();
  // The prefix has 15 characters, which leaves six that vary from one directory to the next.
  ASSERT_EQ(name.size(), 21u);
  EXPECT_TRUE(name.starts_with("pemo-softworks-"));
  expect_complete(dir);
  // Dropping the handle deletes the directory and all the unpacked files, so a caller has to keep
  // it for as long as PROJ needs them.
  r->reset();
  EXPECT_FALSE(fs::exists(dir)); // the handle owns it unless released
}

TEST(SetupGdalData, NulInExtraPathFailsAfterUnpackingWithoutChangingSettings) {
  TempDir t;
  const std::string before = "/before";
  const char* paths[] = {before.c_str(), nullptr};
  // A known search path is set first, so that any change made by the failing call would be visible
  // afterwards.
  OSRSetPROJSearchPaths(paths);
  // The length of 3 keeps the NUL inside the string. The path is rejected only after unpacking,
  // which is why the directory is complete although the call fails.
  auto r = setup_gdal_data(std::string("a\0b", 3), std::nullopt, t.path() / "d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "path musn't contain a nul byte");
  expect_complete(t.path() / "d");
  EXPECT_EQ(proj_search_paths(), std::vector<std::string>{before});
}

TEST(SetupGdalData, TwoProcessesUnpackIntoOneDirectory) {
  TempDir t;
  const auto dir = t.path() / "shared";
  for (int round = 0; round < 2; ++round) { // into a missing, then into a stale directory
    if (round == 1) write_file(dir / "kyr-version.txt", "old");
    // Processes take turns on the directory: none may read a version file another is removing.
    std::vector<pid_t> children;
    // All four children are started before any is waited for, so that their setups can overlap.
    for (int i = 0; i < 4; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves through _exit, so it neither continues this loop with forks of its own
      // nor runs the parent's exit handlers. Its exit code carries the result back.
      if (pid == 0) {
        auto r = setup_gdal_data(std::nullopt, std::nullopt, dir);
        ::_exit(r ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // WIFEXITED comes first because a child killed by a signal has no valid exit code.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_complete(dir); // also: no staging directory left behind
  }
}

TEST(GdalErrorScope, CollectsThisThreadsErrors) {
  // The scope must exist before the error is raised; it then holds the formatted text, with 42
  // already filled in.
  GdalErrorScope scope;
  CPLError(CE_Failure, CPLE_AppDefined, "something failed: %d", 42);
  EXPECT_EQ(scope.last_error(), "something failed: 42");
}

} // namespace
} // namespace kyr_helper
