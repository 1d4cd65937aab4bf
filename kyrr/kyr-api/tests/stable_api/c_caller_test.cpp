// The stable exports called from C through the shared library and its generated header, against
// the in-process stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/connection_support.hpp"

namespace {

TEST(StableCCaller, CommitsReadsAnSrsAndIsRefusedALock) {
  kyr_api_testing::AuthServer server;
  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_STABLE, server.port()), 0);

  std::vector<std::string> paths;
  for (const auto& c : server.recorder().calls()) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/KyrStableCommitsApi/CreateCommit", "/KyrStableCommitsApi/ListCommits",
                                             "/KyrStableSrsApi/GetSrsById", "/KyrStableLockApi/AcquireLock"}));
}

// Freed, foreign and wrongly typed handles answer an error record instead of crashing the caller.
TEST(HandlesCCaller, RefusesFreedForeignAndWronglyTypedHandles) {
  kyr_api_testing::AuthServer server;
  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_HANDLES, server.port()), 0);
}

} // namespace
