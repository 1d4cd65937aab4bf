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
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/method_handler.h>

#include "kyr_diva.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_storage_server/rights.hpp"
#include "services/feature_access.hpp"
#include "services/gated_service.hpp"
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

// Before a handler runs, the gate judges its call by the row of its method: a made-up method
// without a row, a caller the row refuses, a caller that was not admitted, or a call the gate
// never began, is not let through, and its handler gets no admission.
TEST_F(Gate, OpensACallOnlyWhenItsRowAllowsIt) {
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
  const auto admitted = [](std::string user) {
    Admission a;
    a.admitted = true;
    a.user = std::move(user);
    return a;
  };
  Admission unknown;
  unknown.refusal = "Invalid session";
  struct Case {
    const char* what;
    const services::MethodRule* rule; // null: a method added without a row
    bool begun;
    Admission admission;
    std::string verdict; // the refusal, or "(allowed)"
  };
  const std::vector<Case> cases{
      {"no row", nullptr, true, admitted("owner"), "method /KyrDiva/RenameNewThing has no rights rule"},
      {"refused by its row", &row, true, admitted("reader"), "no write access to element 5"},
      {"a caller the user table does not hold", &row, true, admitted("ghost"), "user ghost is not known to the server"},
      {"never begun", &row, false, admitted("owner"), "the call passed no rights check"},
      {"allowed", &row, true, admitted("owner"), "(allowed)"},
  };
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.begun) gate_.begin_row(&call, "/KyrDiva/RenameNewThing", c.rule);
    const Admission opened = gate_.open(&call, &request, c.admission);
    EXPECT_EQ(message(opened.denied), c.verdict);
    EXPECT_EQ(opened.admitted, !opened.denied);
    const auto kept = gate_.admission(&call);
    EXPECT_EQ(kept.has_value(), !opened.denied);
    if (kept) {
      EXPECT_EQ(kept->user, "owner");
    }
    gate_.end(&call);
    EXPECT_FALSE(gate_.admission(&call)) << "after the call";
  }
  // A caller that was not admitted stays refused as it was, whatever its row.
  gate_.begin_row(&call, std::string(row.method), &row);
  const Admission opened = gate_.open(&call, &request, unknown);
  EXPECT_FALSE(opened.admitted);
  EXPECT_EQ(opened.refusal, "Invalid session");
  EXPECT_FALSE(opened.denied);
  EXPECT_FALSE(gate_.admission(&call));
  gate_.end(&call);

  // A client stream is opened on its caller alone, before anything of it is read, and then by
  // its first message, which is judged by the row.
  ::UpdateFeatureFromSfsRequest header;
  header.mutable_header()->set_lock("k");
  ::UpdateFeatureFromSfsRequest buffer;
  buffer.mutable_buffer();
  gate_.begin(&call, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  EXPECT_TRUE(gate_.open(&call, nullptr, admitted("writer")).admitted);
  EXPECT_EQ(message(gate_.open(&call, &header, admitted("writer")).denied), "(allowed)");
  EXPECT_TRUE(gate_.admission(&call));
  gate_.end(&call);
  gate_.begin(&call, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  EXPECT_TRUE(gate_.open(&call, nullptr, admitted("reader")).admitted);
  EXPECT_EQ(message(gate_.open(&call, &header, admitted("reader")).denied), "no write access: user reader may only read");
  gate_.end(&call);
  gate_.begin(&call, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  EXPECT_TRUE(gate_.open(&call, nullptr, admitted("writer")).admitted);
  EXPECT_EQ(message(gate_.open(&call, &buffer, admitted("writer")).denied), "the first message must be the header");
  gate_.end(&call);
  gate_.begin(&call, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  EXPECT_EQ(message(gate_.open(&call, nullptr, admitted("ghost")).denied), "user ghost is not known to the server");
  EXPECT_FALSE(gate_.admission(&call));
  gate_.end(&call);
}

// Over gRPC, behind the gate as the server registers its services: made-up handlers that change
// the stand-in's state without asking the gate. A method without a row, of any kind, and a call
// that its row or the caller's admission refuses, end with the refusal without their handler
// being entered, and the state stays as it was; a call the row allows reaches its handler. A
// client stream with a row is judged by its first message before its body sees anything.
class GatedCalls : public Gate {
protected:
  // The made-up methods: each relabels the element its request names, never asking the gate.
  class MadeUp final : public grpc::Service {
  public:
    explicit MadeUp(GatedCalls& test) : test_(test) {
      using grpc::internal::RpcMethod;
      AddMethod(new grpc::internal::RpcServiceMethod(
          "unregistered", RpcMethod::NORMAL_RPC,
          new grpc::internal::RpcMethodHandler<MadeUp, ::RenameFeatureClassRequest, ::Empty>(
              [](MadeUp* s, grpc::ServerContext*, const ::RenameFeatureClassRequest* r, ::Empty*) {
                s->test_.relabel(r->feature_class_id(), r->new_name());
                return grpc::Status::OK;
              },
              this)));
      AddMethod(new grpc::internal::RpcServiceMethod(
          "unregistered", RpcMethod::SERVER_STREAMING,
          new grpc::internal::ServerStreamingHandler<MadeUp, ::RenameFeatureClassRequest, ::Empty>(
              [](MadeUp* s, grpc::ServerContext*, const ::RenameFeatureClassRequest* r, grpc::ServerWriter<::Empty>* w) {
                s->test_.relabel(r->feature_class_id(), r->new_name());
                w->Write(::Empty());
                return grpc::Status::OK;
              },
              this)));
      AddMethod(new grpc::internal::RpcServiceMethod(
          "unregistered", RpcMethod::CLIENT_STREAMING,
          new grpc::internal::ClientStreamingHandler<MadeUp, ::RenameFeatureClassRequest, ::Empty>(
              [](MadeUp* s, grpc::ServerContext*, grpc::ServerReader<::RenameFeatureClassRequest>* reader, ::Empty*) {
                s->test_.relabel(0, "entered");
                for (::RenameFeatureClassRequest r; reader->Read(&r);) s->test_.relabel(r.feature_class_id(), r.new_name());
                return grpc::Status::OK;
              },
              this)));
    }

    // The body of a client stream with a row: relabels on every message it reads, the first
    // one included, never asking the gate.
    std::shared_ptr<const services::StreamBody> uploads() {
      return services::stream_body<::RenameFeatureClassRequest, ::Empty>(
          [this](grpc::ServerContext*, grpc::ServerReaderInterface<::RenameFeatureClassRequest>* reader, ::Empty*) {
            test_.relabel(0, "entered");
            for (::RenameFeatureClassRequest r; reader->Read(&r);) test_.relabel(r.feature_class_id(), r.new_name());
            return grpc::Status::OK;
          });
    }

  private:
    GatedCalls& test_;
  };

  void SetUp() override {
    Gate::SetUp();
    stable_.elements[5].mutable_body()->set_label("five");
    state_.add_user("owner", "pw");
    state_.add_user("reader", "pw");
    state_.set_call_admission([this](const void* call) { return gate_.admission(call); });
    using grpc::internal::RpcMethod;
    const auto handler = [&](int i) { return services::implementation_handler(made_up_, i); };
    // A client stream whose header (a message naming an element) must carry write on it.
    upload_row_.method = kUploads;
    upload_row_.request = ::RenameFeatureClassRequest::descriptor();
    upload_row_.changes = true;
    upload_row_.names = [](const void* m) { return static_cast<const ::RenameFeatureClassRequest*>(m)->feature_class_id() != 0; };
    upload_row_.demands = [](const void* m) {
      const auto& r = *static_cast<const ::RenameFeatureClassRequest*>(m);
      return std::vector<services::Demand>{{services::Need::Write, services::Target::Element, r.feature_class_id(), 0, {}, {}, {}}};
    };
    upload_row_.text = "write on the element its header names";
    // Three methods without a row, one whose row asks for write on the element, and the stream.
    gated_ = std::make_unique<services::GatedService>(
        state_, gate_,
        std::vector<services::GatedMethod>{
            {"/KyrDiva/RenameNewThing", RpcMethod::NORMAL_RPC, handler(0), ::RenameFeatureClassRequest::descriptor(), {}},
            {"/KyrDiva/StreamNewThings", RpcMethod::SERVER_STREAMING, handler(1), nullptr, {}},
            {"/KyrDiva/UploadNewThings", RpcMethod::CLIENT_STREAMING, handler(2), nullptr, {}},
            {"/KyrDiva/RenameElement", RpcMethod::NORMAL_RPC, handler(0), ::RenameFeatureClassRequest::descriptor(), {}},
            {kUploads, RpcMethod::CLIENT_STREAMING, handler(2), nullptr, made_up_.uploads()}},
        [this](std::string_view path) { return path == kUploads ? &upload_row_ : services::method_rule(path); });
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(gated_.get());
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
    interceptors.push_back(gate_.interceptors());
    builder.experimental().SetInterceptorCreators(std::move(interceptors));
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_ && port_ != 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
  }
  void relabel(std::int64_t id, const std::string& label) {
    std::lock_guard lock(stable_.mutex);
    entered_.push_back(label);
    if (auto e = stable_.elements.find(id); e != stable_.elements.end()) e->second.mutable_body()->set_label(label);
  }
  std::string label() {
    std::lock_guard lock(stable_.mutex);
    return stable_.elements[5].body().label();
  }

  // A call of `path` renaming element 5 by `authorization` (none: empty); its status.
  grpc::Status call(const std::string& path, grpc::internal::RpcMethod::RpcType type, const std::string& authorization) {
    grpc::ClientContext context;
    if (!authorization.empty()) context.AddMetadata("authorization", authorization);
    ::RenameFeatureClassRequest request;
    request.set_feature_class_id(5);
    request.set_new_name("renamed");
    const grpc::internal::RpcMethod method(path.c_str(), type);
    ::Empty reply;
    switch (type) {
    case grpc::internal::RpcMethod::SERVER_STREAMING: {
      std::unique_ptr<grpc::ClientReader<::Empty>> reader(
          grpc::internal::ClientReaderFactory<::Empty>::Create(channel_.get(), method, &context, request));
      while (reader->Read(&reply)) ++answers_;
      return reader->Finish();
    }
    case grpc::internal::RpcMethod::CLIENT_STREAMING: return upload(authorization, {rename(5, "renamed")}, path);
    default: return grpc::internal::BlockingUnaryCall(channel_.get(), method, &context, request, &reply);
    }
  }

  // A client stream of `path` of `messages` (each sent as it stands, parsed or not) by `authorization`.
  grpc::Status upload(const std::string& authorization, const std::vector<std::string>& messages,
                      const std::string& path = kUploads) {
    grpc::ClientContext context;
    if (!authorization.empty()) context.AddMetadata("authorization", authorization);
    const grpc::internal::RpcMethod method(path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING);
    grpc::ByteBuffer reply;
    std::unique_ptr<grpc::ClientWriter<grpc::ByteBuffer>> writer(
        grpc::internal::ClientWriterFactory<grpc::ByteBuffer>::Create(channel_.get(), method, &context, &reply));
    for (const auto& m : messages) {
      grpc::Slice slice(m);
      if (!writer->Write(grpc::ByteBuffer(&slice, 1))) break;
    }
    writer->WritesDone();
    return writer->Finish();
  }
  // A call of `path` refused before its handler (its `what`) ran: its code and text, "AccessDenied"
  // as the details of a refused access, no handler entered, element 5 as it was, and one record of
  // the call, ended Refused as a handler records the refusals it makes.
  void expect_refused(const grpc::Status& status, grpc::StatusCode code, const std::string& message,
                      const std::string& path, const char* what) {
    EXPECT_EQ(status.error_code(), code);
    EXPECT_EQ(status.error_message(), message);
    if (code == grpc::StatusCode::PERMISSION_DENIED) {
      EXPECT_EQ(status.error_details(), "\"AccessDenied\"");
    }
    EXPECT_TRUE(entered_.empty()) << "the " << what << " ran: " << entered_.front();
    EXPECT_EQ(label(), "five");
    const auto calls = state_.recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, path);
    EXPECT_EQ(calls[0].end, CallEnd::Refused);
  }
  static std::string rename(std::int64_t id, const std::string& name) {
    ::RenameFeatureClassRequest r;
    r.set_feature_class_id(id);
    r.set_new_name(name);
    return r.SerializeAsString();
  }

  static constexpr const char* kUploads = "/KyrDiva/UploadRenames";
  services::MethodRule upload_row_;
  MadeUp made_up_{*this};
  std::unique_ptr<services::GatedService> gated_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  int port_ = 0;
  std::vector<std::string> entered_; // the labels the handlers set
  int answers_ = 0;                  // the messages of server streams that reached the client
};

TEST_F(GatedCalls, AHandlerThatSkipsTheGateIsNeverEnteredForACallItRefuses) {
  using grpc::internal::RpcMethod;
  const std::string owner = "Basic b3duZXI6cHc=", reader = "Basic cmVhZGVyOnB3"; // owner:pw, reader:pw
  struct Case {
    const char* path;
    RpcMethod::RpcType type;
    const std::string& authorization;
    grpc::StatusCode code;
    std::string message;
  };
  const std::string none;
  const std::vector<Case> cases{
      {"/KyrDiva/RenameNewThing", RpcMethod::NORMAL_RPC, owner, grpc::StatusCode::PERMISSION_DENIED,
       "method /KyrDiva/RenameNewThing has no rights rule"},
      {"/KyrDiva/StreamNewThings", RpcMethod::SERVER_STREAMING, owner, grpc::StatusCode::PERMISSION_DENIED,
       "method /KyrDiva/StreamNewThings has no rights rule"},
      {"/KyrDiva/UploadNewThings", RpcMethod::CLIENT_STREAMING, owner, grpc::StatusCode::PERMISSION_DENIED,
       "method /KyrDiva/UploadNewThings has no rights rule"},
      {"/KyrDiva/RenameElement", RpcMethod::NORMAL_RPC, reader, grpc::StatusCode::PERMISSION_DENIED,
       "no write access to element 5"},
      {"/KyrDiva/RenameElement", RpcMethod::NORMAL_RPC, none, grpc::StatusCode::UNAUTHENTICATED, "Missing authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " by " + (c.authorization.empty() ? "nobody" : c.authorization));
    state_.recorder.clear();
    ASSERT_NO_FATAL_FAILURE(expect_refused(call(c.path, c.type, c.authorization), c.code, c.message, c.path, "handler"));
    EXPECT_EQ(answers_, 0);
  }
  // What the row allows reaches the handler.
  ASSERT_TRUE(call("/KyrDiva/RenameElement", RpcMethod::NORMAL_RPC, owner).ok());
  EXPECT_EQ(entered_, std::vector<std::string>{"renamed"});
  EXPECT_EQ(label(), "renamed");
}

// A client stream with a row is judged by its first message before its body sees anything: a
// caller refused by the header's demands, an unknown caller, a first message that is no header
// or does not parse, and a stream that ends before any message, each end with the gate's refusal,
// the body never entered and nothing relabelled; the call is recorded Refused with the first
// message it sent. An allowed stream reaches the body, which reads every message in order, the
// judged header first; a later message that does not parse ends the stream there.
TEST_F(GatedCalls, AClientStreamIsJudgedByItsFirstMessageBeforeItsBodyReadsIt) {
  const std::string owner = "Basic b3duZXI6cHc=", reader = "Basic cmVhZGVyOnB3"; // owner:pw, reader:pw
  const std::string garbage("\xff\xff\xff", 3);
  const std::string no_header = "the first message must be the header";
  struct Case {
    const char* what;
    std::string authorization;
    std::vector<std::string> messages;
    grpc::StatusCode code;
    std::string message;
    std::size_t recorded; // the messages of the refused call's record
  };
  const std::vector<Case> cases{
      {"a header its caller may not write", reader, {rename(5, "renamed"), rename(5, "again")},
       grpc::StatusCode::PERMISSION_DENIED, "no write access to element 5", 1},
      {"no authorization", "", {rename(5, "renamed")}, grpc::StatusCode::UNAUTHENTICATED, "Missing authorization", 0},
      {"a first message that is no header", owner, {rename(0, "renamed"), rename(5, "renamed")},
       grpc::StatusCode::INVALID_ARGUMENT, no_header, 1},
      {"a first message that does not parse", owner, {garbage, rename(5, "renamed")}, grpc::StatusCode::INVALID_ARGUMENT,
       no_header, 0},
      {"no message", owner, {}, grpc::StatusCode::INVALID_ARGUMENT, no_header, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.recorder.clear();
    ASSERT_NO_FATAL_FAILURE(expect_refused(upload(c.authorization, c.messages), c.code, c.message, kUploads, "body"));
    EXPECT_EQ(state_.recorder.calls()[0].messages.size(), c.recorded);
  }
  ASSERT_TRUE(upload(owner, {rename(5, "renamed"), rename(5, "again"), rename(5, "third")}).ok());
  EXPECT_EQ(entered_, (std::vector<std::string>{"entered", "renamed", "again", "third"}));
  EXPECT_EQ(label(), "third");
  entered_.clear();
  ASSERT_TRUE(upload(owner, {rename(5, "fourth"), garbage, rename(5, "fifth")}).ok());
  EXPECT_EQ(entered_, (std::vector<std::string>{"entered", "fourth"}));
  EXPECT_EQ(label(), "fourth");
}

// Over gRPC, the stand-in's own services: with handlers that take any admission (as handlers
// that forgot the gate), a call the gate refuses is still refused before its handler runs, a
// unary read, a unary write and a server stream alike, and the write stores nothing. The caller
// logs in with its password but is no user of the table.
TEST(CallRights, AHandlerThatSkipsTheGateIsRefused) {
  testing::TestServer server(testing::TestServer::Transport::Tls, true, {{"admin", "pw"}});
  server.state().add_user("stranger", "pw");
  const std::string admin = "Basic YWRtaW46cHc=", stranger = "Basic c3RyYW5nZXI6cHc="; // admin:pw, stranger:pw
  auto classes = ::KyrFeatureClassApi::NewStub(server.channel());
  const auto create = [&](const std::string& authorization, const std::string& name) {
    grpc::ClientContext context;
    context.AddMetadata("authorization", authorization);
    ::CreateFeatureClassRequest request;
    request.set_name(name);
    request.set_number_5(4326);
    ::FeatureClassDescription reply;
    return std::make_pair(classes->create_feature_class(&context, request, &reply), reply.name());
  };
  const auto listed = [&](const std::string& authorization) {
    grpc::ClientContext context;
    context.AddMetadata("authorization", authorization);
    auto reader = ::KyrStableFeatureClassApi::NewStub(server.channel())->GetFeatureClassDescriptions(&context, ::Empty());
    std::string seen;
    for (::SimpleFeatureClassDescriptionWithFeatureCount m; reader->Read(&m);) seen += m.DebugString();
    return std::make_pair(reader->Finish(), seen);
  };
  ASSERT_TRUE(create(admin, "hidden-class").first.ok());
  server.state().set_call_admission([](const void*) {
    Admission any;
    any.admitted = true;
    return std::optional<Admission>(any);
  });
  const auto refused = [](const grpc::Status& status, const std::string& method) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << method;
    EXPECT_EQ(status.error_message(), "user stranger is not known to the server") << method;
  };
  {
    grpc::ClientContext context;
    context.AddMetadata("authorization", stranger);
    ::GetVersionResponse reply;
    refused(::KyrNetworkApi::NewStub(server.channel())->get_version(&context, ::Empty(), &reply),
            "/KyrNetworkApi/get_version");
    EXPECT_EQ(reply.ByteSizeLong(), 0u) << reply.DebugString();
  }
  {
    const auto [status, name] = create(stranger, "second-class");
    refused(status, "/KyrFeatureClassApi/create_feature_class");
    EXPECT_EQ(name, "");
  }
  {
    const auto [status, seen] = listed(stranger);
    refused(status, "/KyrStableFeatureClassApi/GetFeatureClassDescriptions");
    EXPECT_EQ(seen.find("hidden-class"), std::string::npos) << seen;
  }
  // The handler never ran: the call's record is the gate's refusal, not a handler's answer.
  const auto creates = server.recorder().calls("/KyrFeatureClassApi/create_feature_class");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[1].end, CallEnd::Refused);
  const auto [status, seen] = listed(admin);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_NE(seen.find("hidden-class"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("second-class"), std::string::npos) << "the refused write was stored: " << seen;
}

TEST(RightsChecks, RefuseWhenNobodySetThem) {
  ServerState state;
  int call = 0;
  EXPECT_EQ(state.check_list(&call, ListedBy::Class)->code, 7);

  const Admission admission = state.call_admission(&call);
  EXPECT_FALSE(admission.admitted);
  ASSERT_TRUE(admission.denied);
  EXPECT_EQ(admission.denied->code, 7);

  const services::FeatureAccess access;
  EXPECT_EQ(access(1, services::kReadAccess).error_code(), grpc::StatusCode::PERMISSION_DENIED);

  const services::FeatureClassService classes(state);
  EXPECT_LT(classes.caller_level_on(0, 1, 1), 0);
}

} // namespace
} // namespace kyr_storage_server
