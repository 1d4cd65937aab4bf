// The feature exports called from C through the shared library and its generated header,
// against the in-process stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/connection_support.hpp"

#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

class FeatureCCaller : public kyr_stable_testing::StableFixture {};

TEST_F(FeatureCCaller, CreatesAndDownloadsAFeature) {
  kyr_testing::TempDir dir;
  kyr_testing::write_file(dir / "model.SFSP", "multipoint z ((1 0 0), (2 0 0), (3 0 5))");
  const std::int64_t class_id = make_class("from C");
  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_FEATURE, server_.port(), {dir.path().string(), std::to_string(class_id)}), 0);

  // The refused z-axis code made no commit; the accepted upload made one before its stream.
  EXPECT_EQ(calls("/KyrStableCommitsApi/CreateCommit").size(), 1u);
  EXPECT_EQ(calls("/KyrFeatureApi/create_feature2").size(), 1u);
  EXPECT_EQ(calls("/KyrFeatureApi/load_feature2").size(), 1u);
}

} // namespace
