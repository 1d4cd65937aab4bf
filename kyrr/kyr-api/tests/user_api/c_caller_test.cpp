// The user and catalogue exports called from C through the shared library and its generated
// header, against the in-process stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/connection_support.hpp"

namespace {

TEST(UsersCCaller, GrantsAGroupARightAndListsIt) {
  kyr_api_testing::AuthServer server;
  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_USERS, server.port()), 0);

  std::vector<std::string> paths;
  for (const auto& c : server.recorder().calls())
    if (c.path.starts_with("/KyrUserManagement/") || c.path.starts_with("/KyrBackgroundTaskApi/"))
      paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/KyrUserManagement/CreateGroup", "/KyrUserManagement/GetGroupByName",
                                             "/KyrUserManagement/grant_rights_on_element",
                                             "/KyrUserManagement/list_rights_on_element"}));
}

} // namespace
