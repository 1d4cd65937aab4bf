// The stand-in's table of method rights against the services it serves, and the gate that
// applies it: every method has one row of its own request type, and a call the gate cannot
// judge (no row, no request seen, no gate at all, a list that names no filter or whose handler
// did not apply it) is refused.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>

#include <grpcpp/client_context.h>

#include "kyr_diva.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_storage_server/rights.hpp"
#include "services/feature_access.hpp"
#include "services/rights_gate.hpp"
#include "support/storage_server_tls.hpp"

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

// Every row is of one kind: judged by its request's demands, open to everyone for the reason it
// gives, or a list that names what each entry is judged by.
TEST(MethodRights, AnOpenRowSaysWhyAndAListNamesItsFilter) {
  std::set<std::string_view> lists;
  for (const auto& r : services::method_rules()) {
    SCOPED_TRACE(std::string(r.method));
    switch (r.kind) {
    case services::RowKind::Open:
      EXPECT_TRUE(r.text.starts_with("open: ")) << r.text;
      EXPECT_FALSE(r.changes);
      break;
    case services::RowKind::List:
      lists.insert(r.method);
      ASSERT_TRUE(r.lists);
      EXPECT_FALSE(services::listed_by_text(r.lists).empty());
      EXPECT_FALSE(r.changes);
      break;
    case services::RowKind::Demands: EXPECT_FALSE(r.text.starts_with("open: ")) << r.text; break;
    }
  }
  for (const char* list : {"/KyrStableFeatureClassApi/GetFeatureClassDescriptions", "/KyrDiva/ListAllElements",
                           "/KyrQueryFilterApi/filter_features", "/KyrBackgroundTaskApi/ListAllTasks",
                           "/KyrDiva/ListDivaPropertyDesc", "/KyrDiva/ListFeatureChildren"})
    EXPECT_TRUE(lists.contains(list)) << list;
}

// A list row without a filter, and an open row without its reason (a list method added as either),
// are refused; a list whose handler never names its filter, or names another, answers nothing.
TEST_F(Gate, AListIsAnsweredOnlyThroughTheFilterItsRowNames) {
  const auto message = [](const std::optional<Refusal>& r) { return r ? r->message : std::string("(allowed)"); };
  const auto rule = [](services::RowKind kind, std::optional<ListedBy> by, std::string_view text) {
    services::MethodRule r;
    r.method = "/KyrDiva/ListNewThings";
    r.request = ::Empty::descriptor();
    r.demands = [](const void*) { return std::vector<services::Demand>{}; };
    r.text = text;
    r.kind = kind;
    r.lists = by;
    return r;
  };
  const ::Empty empty;
  int call = 0;
  const auto begin = [&](const services::MethodRule& r) {
    gate_.begin_row(&call, std::string(r.method), &r);
    gate_.request(&call, &empty);
  };
  const auto unfiltered = rule(services::RowKind::List, std::nullopt, "lists the things the caller reads");
  begin(unfiltered);
  EXPECT_EQ(message(gate_.check(&call, "reader")), "the list of /KyrDiva/ListNewThings names no filter for its entries");
  const auto unexplained = rule(services::RowKind::Open, std::nullopt, "lists the things the caller reads");
  begin(unexplained);
  EXPECT_EQ(message(gate_.check(&call, "reader")), "method /KyrDiva/ListNewThings is open without a reason");

  const auto filtered = rule(services::RowKind::List, ListedBy::Element, "lists the elements the caller reads");
  begin(filtered);
  EXPECT_EQ(message(gate_.check(&call, "reader")), "(allowed)");
  EXPECT_EQ(message(gate_.unfiltered(&call)), "the list of /KyrDiva/ListNewThings was not filtered by its row");
  EXPECT_EQ(message(gate_.list(&call, ListedBy::Class)),
            "the list of /KyrDiva/ListNewThings is judged by read on it as an element, not by read on its class");
  EXPECT_EQ(message(gate_.unfiltered(&call)), "the list of /KyrDiva/ListNewThings was not filtered by its row");
  EXPECT_EQ(message(gate_.list(&call, ListedBy::Element)), "(allowed)");
  EXPECT_EQ(message(gate_.unfiltered(&call)), "(allowed)");

  const auto open = rule(services::RowKind::Open, std::nullopt, "open: the server's own");
  begin(open);
  EXPECT_EQ(message(gate_.check(&call, "reader")), "(allowed)");
  EXPECT_EQ(message(gate_.unfiltered(&call)), "(allowed)");
  EXPECT_EQ(message(gate_.list(&call, ListedBy::Element)), "method /KyrDiva/ListNewThings is no list of the rights table");
  gate_.end(&call);
}

// Over gRPC: a list whose handler does not name its filter to the gate (as a handler that forgot
// it) is refused, a server stream and a unary answer alike, and none of its entries leaves whole.
TEST(ListRights, AListWhoseHandlerSkipsItsFilterIsRefused) {
  testing::TestServer server;
  auto classes = ::KyrFeatureClassApi::NewStub(server.channel());
  {
    grpc::ClientContext context;
    ::CreateFeatureClassRequest request;
    request.set_name("hidden-class");
    request.set_number_5(4326);
    ::FeatureClassDescription reply;
    ASSERT_TRUE(classes->create_feature_class(&context, request, &reply).ok());
    grpc::ClientContext added;
    ::AddFeatureAttributeRequest attribute;
    attribute.set_feature_class_id(reply.id());
    attribute.mutable_attribute()->set_name("hidden-attribute");
    ::FeatureAttributeDescription made;
    ASSERT_TRUE(classes->add_feature_attribute(&added, attribute, &made).ok());
  }
  const auto listed = [&] {
    grpc::ClientContext context;
    auto reader = ::KyrStableFeatureClassApi::NewStub(server.channel())->GetFeatureClassDescriptions(&context, ::Empty());
    std::string seen;
    for (::SimpleFeatureClassDescriptionWithFeatureCount m; reader->Read(&m);) seen += m.DebugString();
    return std::make_pair(reader->Finish(), seen);
  };
  const auto resolved = [&] {
    grpc::ClientContext context;
    ::ResolveFeatureAttributeByNameRequest request;
    request.set_feature_class_name("hidden-class");
    request.set_feature_attribute_name("hidden-attribute");
    ::FeatureAttributeDescription reply;
    return std::make_pair(classes->resolve_feature_attribute_by_name(&context, request, &reply), reply.name());
  };
  const auto [status, seen] = listed();
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_NE(seen.find("hidden-class"), std::string::npos);
  ASSERT_TRUE(resolved().first.ok());

  server.state().set_list_check([](const void*, ListedBy) { return std::optional<Refusal>(); });
  const auto [skipped, shown] = listed();
  EXPECT_EQ(skipped.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(skipped.error_message(), "the list of /KyrStableFeatureClassApi/GetFeatureClassDescriptions was not filtered by its row");
  EXPECT_EQ(shown.find("hidden-class"), std::string::npos) << shown;
  const auto [refused, name] = resolved();
  EXPECT_EQ(refused.error_message(), "the list of /KyrFeatureClassApi/resolve_feature_attribute_by_name was not filtered by its row");
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

// Every call's answer waits for the gate's verdict on it by its row: a made-up method without a
// row, a handler that answers without asking the gate, or one that answers what the gate
// refused, answers the refusal instead.
TEST_F(Gate, NoCallIsAnsweredBeforeItsRowJudgedIt) {
  const auto message = [](const std::optional<Refusal>& r) { return r ? r->message : std::string("(allowed)"); };
  services::MethodRule row;
  row.method = "/KyrDiva/RenameNewThing";
  row.request = ::RenameFeatureClassRequest::descriptor();
  row.demands = [](const void* request) {
    const auto& r = *static_cast<const ::RenameFeatureClassRequest*>(request);
    return std::vector<services::Demand>{{services::Need::Write, services::Target::Element, r.feature_class_id()}};
  };
  row.text = "write on the element";
  ::RenameFeatureClassRequest request;
  request.set_feature_class_id(5);
  int call = 0;

  gate_.begin(&call, "/KyrDiva/RenameNewThing"); // a method added without a row
  gate_.request(&call, &request);
  EXPECT_EQ(message(gate_.unjudged(&call)), "method /KyrDiva/RenameNewThing has no rights rule");
  (void)gate_.check(&call, "owner");
  EXPECT_EQ(message(gate_.unjudged(&call)), "method /KyrDiva/RenameNewThing has no rights rule");

  gate_.begin_row(&call, std::string(row.method), &row);
  gate_.request(&call, &request);
  const std::string unasked = "the call of /KyrDiva/RenameNewThing was answered without its rights check";
  EXPECT_EQ(message(gate_.unjudged(&call)), unasked); // its handler never asked
  EXPECT_EQ(message(gate_.check(&call, "reader")), "no write access to element 5");
  EXPECT_EQ(message(gate_.unjudged(&call)), "no write access to element 5"); // asked, and answered anyway
  EXPECT_EQ(message(gate_.check(&call, "owner")), "(allowed)");
  EXPECT_EQ(message(gate_.unjudged(&call)), "(allowed)");
  gate_.end(&call);
  EXPECT_EQ(message(gate_.unjudged(&call)), "the call passed no rights check");

  // A client stream is judged once its header came; before it, nothing may be answered.
  ::UpdateFeatureFromSfsRequest header;
  header.mutable_header()->set_lock("k");
  gate_.begin(&call, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  EXPECT_EQ(message(gate_.check(&call, "writer")), "(allowed)");
  EXPECT_EQ(message(gate_.unjudged(&call)), "the call of /KyrStableFeatureApi/UpdateFeatureFromSfs was answered without its rights check");
  gate_.request(&call, &header);
  EXPECT_EQ(message(gate_.check(&call, "writer")), "(allowed)");
  EXPECT_EQ(message(gate_.unjudged(&call)), "(allowed)");
  gate_.end(&call);
}

// Over gRPC: handlers whose admission never asks the gate (as a handler that forgot its call)
// answer nothing but the refusal, a unary read, a unary write and a server stream alike.
TEST(CallRights, AHandlerThatSkipsTheGateIsRefused) {
  testing::TestServer server;
  auto classes = ::KyrFeatureClassApi::NewStub(server.channel());
  {
    grpc::ClientContext context;
    ::CreateFeatureClassRequest request;
    request.set_name("hidden-class");
    request.set_number_5(4326);
    ::FeatureClassDescription reply;
    ASSERT_TRUE(classes->create_feature_class(&context, request, &reply).ok());
  }
  server.state().set_call_check([](const void*, const std::string&, bool) { return std::optional<Refusal>(); });
  const auto refused = [](const grpc::Status& status, const std::string& method) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << method;
    EXPECT_EQ(status.error_message(), "the call of " + method + " was answered without its rights check");
  };
  {
    grpc::ClientContext context;
    ::GetVersionResponse reply;
    refused(::KyrNetworkApi::NewStub(server.channel())->get_version(&context, ::Empty(), &reply),
            "/KyrNetworkApi/get_version");
    EXPECT_EQ(reply.ByteSizeLong(), 0u) << reply.DebugString();
  }
  {
    grpc::ClientContext context;
    ::CreateFeatureClassRequest request;
    request.set_name("second-class");
    request.set_number_5(4326);
    ::FeatureClassDescription reply;
    refused(classes->create_feature_class(&context, request, &reply), "/KyrFeatureClassApi/create_feature_class");
    EXPECT_EQ(reply.name(), "");
  }
  {
    grpc::ClientContext context;
    auto reader = ::KyrStableFeatureClassApi::NewStub(server.channel())->GetFeatureClassDescriptions(&context, ::Empty());
    std::string seen;
    for (::SimpleFeatureClassDescriptionWithFeatureCount m; reader->Read(&m);) seen += m.DebugString();
    refused(reader->Finish(), "/KyrStableFeatureClassApi/GetFeatureClassDescriptions");
    EXPECT_EQ(seen.find("hidden-class"), std::string::npos) << seen;
  }
}

TEST(RightsChecks, RefuseWhenNobodySetThem) {
  ServerState state;
  int call = 0;
  const auto refused = state.check_call(&call, "someone");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 7);

  EXPECT_EQ(state.check_list(&call, ListedBy::Class)->code, 7);

  const services::FeatureAccess access;
  EXPECT_EQ(access(1, services::kReadAccess).error_code(), grpc::StatusCode::PERMISSION_DENIED);

  const services::FeatureClassService classes(state);
  EXPECT_LT(classes.caller_level_on(0, 1, 1), 0);
}

} // namespace
} // namespace kyr_storage_server
