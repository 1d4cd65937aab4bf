// The user and catalogue exports called from C through the shared library and its generated
// header, against the in-process stand-in.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/connection_support.hpp"

extern char** environ;

namespace {

TEST(UsersCCaller, GrantsAGroupARightAndListsIt) {
  kyr_api_testing::AuthServer server;
  std::vector<std::string> args = {KYR3_API_C_USERS, std::to_string(server.port()),
                                   kyr_api_testing::ca_files().pem.string(), kyr_api_testing::kUser,
                                   kyr_api_testing::kPassword};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> paths;
  for (const auto& c : server.recorder().calls())
    if (c.path.starts_with("/KyrUserManagement/") || c.path.starts_with("/KyrBackgroundTaskApi/"))
      paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/KyrUserManagement/CreateGroup", "/KyrUserManagement/GetGroupByName",
                                             "/KyrUserManagement/grant_rights_on_element",
                                             "/KyrUserManagement/list_rights_on_element"}));
}

} // namespace
