// The feature class exports called from C through the shared library and its generated header,
// against the in-process stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/connection_support.hpp"

namespace {

TEST(FeatureClassCCaller, CreatesRenamesProtectsAndDeletes) {
  kyr_api_testing::AuthServer server;
  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_FEATURE_CLASS, server.port()), 0);

  std::vector<std::string> paths;
  for (const auto& c : server.recorder().calls())
    if (c.path.starts_with("/KyrFeatureClassApi/")) paths.push_back(c.path.substr(20));
  EXPECT_EQ(paths, (std::vector<std::string>{"create_feature_class", "rename_feature_class", "protect_feature_class",
                                             "delete_feature_class", "deprotect_feature_class",
                                             "delete_feature_class"}));
}

} // namespace
