// A text with a NUL byte is refused before its request leaves, whatever the kind of call: through
// a proxy that counts what clients send, not one byte of the request reaches the server, and the
// server records no call.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/catalog_api/ffi.hpp"
#include "kyr3_api/user_api/ffi.hpp"
#include "stable_api/exports_fixture.hpp"
#include "support/connection_support.hpp"

namespace {

using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::via;

class TextsRefused : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override { connect(proxy_.port()); }

  kyr_api_testing::FaultProxy proxy_{server_.port()};
};

TEST_F(TextsRefused, NoRequestWithANulByteReachesTheServer) {
  namespace ca = kyr3_api::constrained_attributes_api;
  namespace ua = kyr3_api::user_api;
  struct Case {
    std::string what;
    std::function<Outcome(const std::string&)> call;
  };
  const std::vector<Case> cases = {
      {"the columns of a table (server stream)",
       [&](const std::string& t) {
         return via(ca::ffi_list_columns_for_table2, full_, enc(std::string("demo")), enc(t), enc(std::int32_t{0}));
       }},
      {"a column of a table (server stream)",
       [&](const std::string& t) {
         return via(ca::ffi_get_column_description2, full_, enc(std::string("demo")), enc(std::string("lithology")),
                    enc(t), enc(std::int32_t{0}));
       }},
      {"the web model's text (server stream)",
       [&](const std::string& t) { return via(ua::ffi_reset_web_model2, full_, enc(false), enc(std::optional<std::string>(t))); }},
      {"a group looked up by name (unary)",
       [&](const std::string& t) { return via(ua::ffi_get_group_by_name2, full_, enc(t)); }},
      {"a feature uploaded from SFS (client stream)",
       [&](const std::string& t) {
         kyr3_api::UploadFeatureFromSfs u;
         u.target_feature_class_id = 1;
         u.feature_name = t;
         const std::string part = "multipoint z ((1 2 3))";
         u.geometry.emplace_back(part.begin(), part.end());
         const auto arg = enc(u);
         return STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(arg));
       }},
  };
  const std::string nul("a\0b", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same call with a plain text first: the connection is up and has carried this kind.
    (void)c.call("plain");
    proxy_.wait_until_quiet();
    const std::uint64_t bytes = proxy_.bytes_up();
    const std::size_t calls = server_.recorder().calls().size();
    const Outcome refused = c.call(nul);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("holds a NUL byte at index 1 of its 3 bytes"), std::string::npos)
        << refused.message();
    proxy_.wait_until_quiet();
    EXPECT_EQ(proxy_.bytes_up(), bytes) << "bytes of the request reached the server";
    EXPECT_EQ(server_.recorder().calls().size(), calls) << "the server saw the call";
  }
}

} // namespace
