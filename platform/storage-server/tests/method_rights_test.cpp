// The stand-in's table of method rights against the services it serves, and the gate that
// applies it: every method has one row of its own request type, and a call the gate cannot
// judge (no row, no request seen, no gate at all) is refused.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>

#include "kyr_diva.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_storage_server/rights.hpp"
#include "services/feature_access.hpp"
#include "services/rights_gate.hpp"

namespace kyr_storage_server {
namespace {

std::vector<std::string> served_proto_files() {
  std::vector<std::string> out;
  std::stringstream in(KYR_SERVED_PROTOS);
  for (std::string name; std::getline(in, name, ',');)
    if (!name.empty()) out.push_back(name);
  return out;
}

TEST(MethodRights, EveryServedMethodHasOneRowOfItsRequestType) {
  std::map<std::string, MethodRight> rows;
  for (const auto& r : method_rights()) EXPECT_TRUE(rows.emplace(r.method, r).second) << "two rows for " << r.method;

  std::size_t methods = 0;
  const auto files = served_proto_files();
  ASSERT_FALSE(files.empty());
  for (const auto& name : files) {
    const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name << " is not linked into the server";
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const auto* method = service->method(m);
        const std::string path = "/" + service->full_name() + "/" + method->name();
        SCOPED_TRACE(path);
        ++methods;
        auto row = rows.find(path);
        ASSERT_NE(row, rows.end()) << "no row: the method would be refused to everyone";
        EXPECT_EQ(row->second.request, method->input_type());
        EXPECT_EQ(row->second.judged_per_message, method->client_streaming());
        EXPECT_FALSE(row->second.text.empty());
      }
    }
  }
  EXPECT_EQ(methods, rows.size()) << "a row names a method that no service has";
}

class Gate : public ::testing::Test {
protected:
  void SetUp() override {
    stable_.elements[5].mutable_body()->set_owner_id(1);
    admin_.users.push_back(AdminUser{1, "owner", 2});
    admin_.users.push_back(AdminUser{2, "reader", 1});
    admin_.users.push_back(AdminUser{3, "writer", 2});
  }
  ServerState state_;
  services::FeatureClassService classes_{state_};
  StableStore stable_;
  AdminStore admin_;
  services::RightsGate gate_{state_, classes_, stable_, admin_};
};

TEST_F(Gate, RefusesWhatItCannotJudgeAndJudgesARowOnItsRequest) {
  int unseen = 0, unknown = 0, rename = 0, stream = 0;
  const auto message = [](const std::optional<Refusal>& r) { return r ? r->message : std::string("(allowed)"); };

  EXPECT_EQ(message(gate_.check(&unseen, "owner")), "the call passed no rights check");
  gate_.begin(&unknown, "/KyrDiva/NoSuchMethod");
  EXPECT_EQ(message(gate_.check(&unknown, "owner")), "method /KyrDiva/NoSuchMethod has no rights rule");

  gate_.begin(&rename, "/KyrDiva/RenameElement");
  EXPECT_EQ(message(gate_.check(&rename, "owner")), "the request of /KyrDiva/RenameElement was not seen by the rights check");
  ::RenameFeatureClassRequest request;
  request.set_feature_class_id(5);
  gate_.request(&rename, &request);
  EXPECT_EQ(message(gate_.check(&rename, "reader")), "no write access to element 5");
  EXPECT_EQ(gate_.check(&rename, "reader")->code, 7);
  EXPECT_EQ(message(gate_.check(&rename, "owner")), "(allowed)");
  // A write grant lets a user of level Write change the element; one of level Read changes
  // nothing, whatever it was granted.
  admin_.rights.push_back(AdminRight{1, 5, 1, 2, 2});
  admin_.rights.push_back(AdminRight{1, 5, 1, 3, 2});
  EXPECT_EQ(message(gate_.check(&rename, "writer")), "(allowed)");
  EXPECT_EQ(message(gate_.check(&rename, "reader")), "no write access: user reader may only read");
  // A name the user table does not hold is refused, even for what is open to everyone.
  EXPECT_EQ(message(gate_.check(&rename, "ghost")), "user ghost is not known to the server");
  gate_.end(&rename);
  EXPECT_EQ(message(gate_.check(&rename, "owner")), "the call passed no rights check");

  // A client stream is judged by its first message, which must be its header: a buffer first, or
  // a stream that ends before any message, is refused, and so are all its later messages.
  ::UpdateFeatureFromSfsRequest buffer;
  buffer.mutable_buffer();
  ::UpdateFeatureFromSfsRequest header;
  header.mutable_header()->set_lock("k");
  const std::string no_header = "the first message must be the header";
  struct Case {
    std::vector<const ::UpdateFeatureFromSfsRequest*> sent;
    bool ended;
    const char* user;
    std::string verdict;
  };
  const std::vector<Case> cases{
      {{}, false, "reader", "(allowed)"}, // before its first message: only the caller is known
      {{}, true, "writer", no_header},
      {{&buffer}, false, "writer", no_header},
      {{&buffer, &header}, false, "writer", no_header},
      {{&buffer, &header}, true, "owner", no_header},
      {{&header}, false, "reader", "no write access: user reader may only read"},
      {{&header, &buffer}, true, "reader", "no write access: user reader may only read"},
      {{&header}, false, "writer", "(allowed)"}, // a lock nobody holds: the handler answers
      {{&header, &buffer}, true, "writer", "(allowed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent.size()) + " messages, ended " + std::to_string(c.ended) + ", " + c.user);
    gate_.begin(&stream, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
    for (const auto* m : c.sent) {
      gate_.request(&stream, m);
      (void)gate_.check(&stream, c.user);
    }
    EXPECT_EQ(message(gate_.check(&stream, c.user, c.ended)), c.verdict);
    EXPECT_EQ(message(gate_.check(&stream, c.user, true)), c.sent.empty() ? no_header : c.verdict) << "at its end";
    gate_.end(&stream);
  }
}

TEST(RightsChecks, RefuseWhenNobodySetThem) {
  ServerState state;
  int call = 0;
  const auto refused = state.check_call(&call, "someone");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 7);

  const services::FeatureAccess access;
  EXPECT_EQ(access(1, services::kReadAccess).error_code(), grpc::StatusCode::PERMISSION_DENIED);

  const services::FeatureClassService classes(state);
  EXPECT_LT(classes.caller_level_on(0, 1, 1), 0);
}

} // namespace
} // namespace kyr_storage_server
