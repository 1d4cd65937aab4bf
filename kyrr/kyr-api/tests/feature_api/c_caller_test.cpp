// The feature exports called from C through the shared library and its generated header,
// against the in-process stand-in.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"

extern char** environ;

namespace {

class FeatureCCaller : public kyr_stable_testing::StableFixture {};

TEST_F(FeatureCCaller, CreatesAndDownloadsAFeature) {
  kyr_testing::TempDir dir;
  kyr_testing::write_file(dir / "model.SFSP", "multipoint z ((1 0 0), (2 0 0), (3 0 5))");
  const std::int64_t class_id = make_class("from C");
  std::vector<std::string> args = {KYR3_API_C_FEATURE, std::to_string(server_.port()),
                                   kyr_api_testing::ca_files().pem.string(), kyr_api_testing::kUser,
                                   kyr_api_testing::kPassword, dir.path().string(), std::to_string(class_id)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The refused z-axis code made no commit; the accepted upload made one before its stream.
  EXPECT_EQ(calls("/KyrStableCommitsApi/CreateCommit").size(), 1u);
  EXPECT_EQ(calls("/KyrFeatureApi/create_feature2").size(), 1u);
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), 1u);
}

} // namespace
