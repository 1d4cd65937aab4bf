// What a user may see and change beside what it was granted, through the exports and over gRPC
// with the services' own messages: a user of level Read changes nothing, a user without a grant
// sees nothing of the admin's in any answer of any method (but for what a method's row says is
// open to everyone), a deleted feature leaves nothing behind, owned objects are changed by their
// owner or an admin, a commit is its caller's, a name the user table does not hold is refused,
// an upload is refused at its header, and every name and level a caller gives is checked before
// anything is sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/catalog_api/ffi.hpp"
#include "kyr3_api/diva_api/ffi.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/geometry_hull_api/ffi.hpp"
#include "kyr3_api/connection/session.hpp"
#include "kyr3_api/user_api/ffi.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_colors.grpc.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_users.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_query_filter.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_storage_server/rights.hpp"
#include "kyr_testing/heap.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/storage_server_tls.hpp"

namespace {

using namespace kyr3_api;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace pb = google::protobuf;

using kyr_stable_testing::via;

// The texts every object of the admin carries in its name, and the sibling rank of its links:
// an answer that holds either shows the admin's data.
constexpr const char* kMark = "zq-";
constexpr std::int64_t kRank = 7340033;

std::string bytes_of(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// Where in a message the admin's data shows ("name: zq-element"), if anywhere.
std::optional<std::string> shows_mark(const pb::Message& m) {
  const pb::Reflection* r = m.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const auto* f : fields) {
    const int n = f->is_repeated() ? r->FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      const bool rep = f->is_repeated();
      switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING: {
        const std::string v = rep ? r->GetRepeatedString(m, f, i) : r->GetString(m, f);
        if (v.find(kMark) != std::string::npos) return f->name() + ": " + v.substr(0, 80);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_INT64:
        if ((rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f)) == kRank) return f->name() + ": the admin's rank";
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        if (auto inner = shows_mark(rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f)))
          return f->name() + "." + *inner;
        break;
      default: break;
      }
    }
  }
  return std::nullopt;
}

// The values a request is filled with: every integer field the number, every text field the
// next of the texts, every flag set, the first three decimals far below and the others far
// above anything stored (a box holding everything), nested messages alike.
struct Filling {
  std::int64_t number = 0;
  std::vector<std::string> texts;
  std::size_t next_text = 0;
  int decimals = 0;
};

void fill(pb::Message& m, Filling& f, int depth = 0) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* fd = d->field(i);
    if (fd->is_map()) continue;
    if (const auto* o = fd->real_containing_oneof(); o && o->field(0) != fd) continue;
    const bool rep = fd->is_repeated();
    const auto n = f.number;
    switch (fd->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      rep ? r->AddInt32(&m, fd, static_cast<std::int32_t>(n)) : r->SetInt32(&m, fd, static_cast<std::int32_t>(n));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64: rep ? r->AddInt64(&m, fd, n) : r->SetInt64(&m, fd, n); break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      rep ? r->AddUInt32(&m, fd, static_cast<std::uint32_t>(n)) : r->SetUInt32(&m, fd, static_cast<std::uint32_t>(n));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      rep ? r->AddUInt64(&m, fd, static_cast<std::uint64_t>(n)) : r->SetUInt64(&m, fd, static_cast<std::uint64_t>(n));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
    case pb::FieldDescriptor::CPPTYPE_FLOAT: {
      const double v = f.decimals++ < 3 ? -1e6 : 2e6;
      if (fd->cpp_type() == pb::FieldDescriptor::CPPTYPE_DOUBLE) rep ? r->AddDouble(&m, fd, v) : r->SetDouble(&m, fd, v);
      else rep ? r->AddFloat(&m, fd, static_cast<float>(v)) : r->SetFloat(&m, fd, static_cast<float>(v));
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_BOOL: rep ? r->AddBool(&m, fd, true) : r->SetBool(&m, fd, true); break;
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      if (fd->type() == pb::FieldDescriptor::TYPE_BYTES || f.texts.empty()) break;
      const std::string& v = f.texts[f.next_text++ % f.texts.size()];
      rep ? r->AddString(&m, fd, v) : r->SetString(&m, fd, v);
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      if (depth < 3) fill(rep ? *r->AddMessage(&m, fd) : *r->MutableMessage(&m, fd), f, depth + 1);
      break;
    default: break;
    }
  }
}

class Reads : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    namespace fc = feature_class;
    class_id_ = make_class("zq-class", {NewFeatureAttributeAbi{"zq-attr", AttributeDataTypeAbi::Int, {}, {}}});
    feature_ = upload(class_id_, "zq-feature", {"multipoint z ((1 0 0), (2 0 0), (2 3 0))"}).id;
    coarse_ = upload(class_id_, "zq-coarse", {"multipoint z ((1 0 0))"}).id;
    ASSERT_GT(feature_, 0);
    ASSERT_GT(coarse_, 0);
    const Bytes fid = enc(feature_);
    const auto ufid = static_cast<std::uint64_t>(feature_);
    kyr_testing::write_file(dir_ / "zq-texture.png", "zq-not really a png");
    (void)via(feature_api::ffi_stream_texture_for_tin2, full_, enc(ufid), enc((dir_ / "zq-texture.png").string()));
    ASSERT_TRUE(via(geometry_hull_api::ffi_calculate_concave_hull2, full_, fid, enc(std::int32_t{3}), enc(std::int32_t{1}),
                    enc(false))
                    .ok());
    ASSERT_TRUE(via(lod_api::ffi_create_level_of_detail2, full_, fid, enc(coarse_)).ok());
    const FeatureAttributeIdentifierAbi attr = kyr3_api::AttributeNameAndId{"zq-attr", class_id_, std::nullopt};
    (void)via(fc::ffi_create_update_feature_attribute_alias2, full_, enc(attr), enc(std::string("zq-alias")),
              enc(WebAccessLevelAbi::Public), enc(false));
    const auto property =
        via(fc::ffi_add_feature_property2, full_, enc(class_id_), enc(NewFeaturePropertyAbi{"zq-prop", {}, 1, {}, {}}))
            .value<FeaturePropertyAbi>();
    property_ = property.id;
    const auto locked = STABLE_CALL(acquire_lock, client_, ARG(fid), ARG(enc(std::optional<kyr3_api::BoundingBox>{})),
                                    ARG(enc(std::optional<double>{})));
    ASSERT_TRUE(locked.ok()) << locked.message();
    lock_ = locked.value<LockInfoAbi>().lock;
    element_ = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"zq-element", 1}))).value<DivaElementAbi>().id;
    const auto link = [&](std::int64_t parent, std::int64_t ref, TargetTypeAbi type) {
      return STABLE_CALL(create_link_adjacency, client_, ARG(enc(parent)), ARG(enc(ref)), ARG(enc(type)),
                         ARG(enc(std::int32_t{1})), ARG(enc(kRank)))
          .value<NodeLinkAbi>()
          .id;
    };
    root_ = link(0, element_, TargetTypeAbi::Element);
    placed_ = link(root_, feature_, TargetTypeAbi::Geometry);
    desc_ = via(diva_api::ffi_create_diva_property_desc2, full_, enc(std::string("zq-desc")),
                enc(DivaPropertyTypeAbi::TEXT), enc(std::int32_t{1}), enc(std::optional<NewConstrainedAttributeDataAbi>{}))
                .value<DivaPropertyDescAbi>()
                .id;
    ASSERT_TRUE(via(diva_api::ffi_create_diva_property_value2, full_, enc(element_), enc(desc_),
                    enc(DivaAttributeValueAbi(std::string("zq-value"))))
                    .ok());
    commit_ = STABLE_CALL(create_commit, client_, ARG(enc(std::string("zq-commit")))).value<CommitAbi>().id;
    filter_ = via(query_filter_api::ffi_create_query_filter2, full_, enc(std::optional<AreaLimiterAbi>{}),
                  enc(std::optional<std::string>("zq-attr > 1")), enc(std::optional<std::string>{}),
                  enc(std::string("zq-filter")), enc(std::int32_t{1}))
                  .value<QueryFilterAbi>()
                  .id;
    ::CreateColormapRequest map;
    map.set_name("zq-map");
    ::ColormapDesc made;
    grpc::ClientContext ctx;
    authorize(ctx, kyr_api_testing::kUser, kyr_api_testing::kPassword);
    ASSERT_TRUE(::KyrColormaps::NewStub(channel())->CreateColormap(&ctx, map, &made).ok());
    map_ = made.id();
  }
  void TearDown() override {
    for (const auto& [stable, full] : opened_) {
      kyr3_api::connection::ffi_free_stable_client(stable);
      kyr3_api::connection::ffi_free_client(full);
    }
    StableFixture::TearDown();
  }

  std::shared_ptr<grpc::Channel> channel() {
    if (!channel_) {
      grpc::SslCredentialsOptions ssl;
      ssl.pem_root_certs = kyr_storage_server::testing::test_tls().ca_pem;
      channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_.port()), grpc::SslCredentials(ssl));
    }
    return channel_;
  }
  static void authorize(grpc::ClientContext& ctx, const std::string& user, const std::string& password) {
    ctx.AddMetadata("authorization", "Basic " + kyr3_api::connection::base64_encode(user + ":" + password));
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  }
  UserAbi user(const std::string& name, AccessLevelAbi level) {
    EXPECT_TRUE(via(user_api::ffi_create_user2, full_, enc(name), enc(name + "-pw"), enc(level)).ok());
    for (const auto& u : via(user_api::ffi_list_users2, full_).value<std::vector<UserAbi>>())
      if (u.name == name) return u;
    ADD_FAILURE() << "no user " << name;
    return {};
  }
  std::pair<KyrStableClient*, KyrClient*> connect_as(const std::string& name) {
    const std::string pw = name + "-pw";
    char* error = nullptr;
    auto* stable = kyr3_api::connection::ffi_stable_connect("127.0.0.1", server_.port(), name.c_str(), pw.c_str(),
                                                           kyr_api_testing::ca_files().pem.c_str(), &error);
    auto* full = kyr3_api::connection::ffi_connect("127.0.0.1", server_.port(), name.c_str(), pw.c_str(),
                                                   kyr_api_testing::ca_files().pem.c_str(), &error);
    EXPECT_TRUE(stable && full) << (error ? error : "");
    opened_.emplace_back(stable, full);
    return {stable, full};
  }

  // One call of a method as `user` with the request `bytes`: its status and its replies.
  std::pair<grpc::Status, std::vector<std::string>> exchange(const pb::MethodDescriptor& method, const std::string& path,
                                                             const std::string& bytes, const std::string& user,
                                                             const std::string& password) {
    grpc::ByteBuffer out;
    {
      grpc::Slice slice(bytes);
      out = grpc::ByteBuffer(&slice, 1);
    }
    std::vector<std::string> replies;
    grpc::ClientContext ctx;
    authorize(ctx, user, password);
    grpc::Status status;
    if (method.client_streaming()) {
      grpc::ByteBuffer reply;
      const grpc::internal::RpcMethod rpc(path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING, channel());
      std::unique_ptr<grpc::ClientWriter<grpc::ByteBuffer>> writer(
          grpc::internal::ClientWriterFactory<grpc::ByteBuffer>::Create(channel().get(), rpc, &ctx, &reply));
      writer->Write(out);
      writer->WritesDone();
      status = writer->Finish();
      if (status.ok()) replies.push_back(bytes_of(reply));
    } else if (method.server_streaming()) {
      const grpc::internal::RpcMethod rpc(path.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING, channel());
      std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader(
          grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(channel().get(), rpc, &ctx, out));
      grpc::ByteBuffer reply;
      while (replies.size() < 10000 && reader->Read(&reply)) replies.push_back(bytes_of(reply));
      if (replies.size() >= 10000) ctx.TryCancel();
      status = reader->Finish();
    } else {
      grpc::ByteBuffer reply;
      const grpc::internal::RpcMethod rpc(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, channel());
      status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channel().get(), rpc, &ctx, out,
                                                                                      &reply);
      if (status.ok()) replies.push_back(bytes_of(reply));
    }
    return {status, replies};
  }

  // One call of a method as `user`, with the request filled by `f`: where its answer (replies,
  // status text) shows the admin's data, if anywhere.
  std::optional<std::string> call(const pb::MethodDescriptor& method, const std::string& path, Filling f,
                                  const std::string& user, const std::string& password) {
    const pb::Message* proto = pb::MessageFactory::generated_factory()->GetPrototype(method.input_type());
    std::unique_ptr<pb::Message> request(proto->New());
    const std::vector<std::string> sent = f.texts;
    fill(*request, f);
    const auto [status, replies] = exchange(method, path, request->SerializeAsString(), user, password);
    // A list whose handler did not apply the filter its row names is refused.
    if (status.error_message().starts_with("the list of ") ||
        status.error_message().find("is no list of the rights table") != std::string::npos)
      return "the list's filter: " + status.error_message();
    // A refusal may name what the caller itself sent ("lock zq-class not found").
    std::string said = status.error_message();
    for (const auto& t : sent)
      for (auto at = t.empty() ? std::string::npos : said.find(t); at != std::string::npos; at = said.find(t))
        said.erase(at, t.size());
    if (said.find(kMark) != std::string::npos) return "the refusal: " + status.error_message();
    if (status.error_details().find(kMark) != std::string::npos) return "the refusal's details";
    const pb::Message* reply_proto = pb::MessageFactory::generated_factory()->GetPrototype(method.output_type());
    for (const auto& bytes : replies) {
      std::unique_ptr<pb::Message> reply(reply_proto->New());
      if (!reply->ParseFromString(bytes)) return "an answer that does not parse";
      if (auto shown = shows_mark(*reply)) return *shown;
    }
    return std::nullopt;
  }

  // Every method of the table called with the ids of each of the admin's objects: the first
  // evidence of the admin's data in each method's answers.
  std::map<std::string, std::string> walk(const std::string& user, const std::string& password, bool reads_only) {
    const std::vector<std::int64_t> ids{class_id_, feature_, coarse_, element_, root_, placed_, desc_,
                                        commit_,   filter_,  map_,    property_, 1};
    std::map<std::string, std::string> shown;
    for (const auto& row : kyr_storage_server::method_rights()) {
      if (reads_only && row.changes) continue;
      const auto slash = row.method.find('/', 1);
      const auto* service = pb::DescriptorPool::generated_pool()->FindServiceByName(row.method.substr(1, slash - 1));
      const auto* method = service ? service->FindMethodByName(row.method.substr(slash + 1)) : nullptr;
      if (method == nullptr) {
        ADD_FAILURE() << row.method << " is not a method of a linked service";
        continue;
      }
      for (const std::int64_t id : ids)
        for (const auto& texts : {std::vector<std::string>{lock_}, std::vector<std::string>{"zq-class", "zq-attr", ""}}) {
          if (shown.contains(row.method)) break;
          if (auto s = call(*method, row.method, Filling{id, texts}, user, password)) shown[row.method] = *s;
        }
    }
    return shown;
  }

  kyr_testing::TempDir dir_;
  std::int64_t class_id_ = 0, feature_ = 0, coarse_ = 0, property_ = 0, element_ = 0, root_ = 0, placed_ = 0,
               desc_ = 0, commit_ = 0, filter_ = 0, map_ = 0;
  std::string lock_;
  std::shared_ptr<grpc::Channel> channel_;
  std::vector<std::pair<KyrStableClient*, KyrClient*>> opened_;
};

// Every method of every served service, called by a user of level Read without any grant: no
// answer shows anything the admin made, but where the method's row says why it is open to every
// user, and every list is answered through the filter its row names. The same walk as the admin (its reads) finds the admin's data in the lists and lookups
// that hide it from the others, so the walk reaches them.
TEST_F(Reads, NoAnswerShowsAUserWithoutAGrantWhatTheAdminMade) {
  (void)user("peeker", AccessLevelAbi::Read);
  const auto peeked = walk("peeker", "peeker-pw", false);
  std::set<std::string> open_and_shown;
  for (const auto& [method, evidence] : peeked) {
    const auto rows = kyr_storage_server::method_rights();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.method == method; });
    ASSERT_NE(row, rows.end());
    if (row->text.starts_with("open: ")) {
      open_and_shown.insert(method);
      continue;
    }
    ADD_FAILURE() << method << " (" << row->text << ") shows the admin's data: " << evidence;
  }
  // What stays whole for everyone, and shows the admin's objects here.
  for (const char* open : {"/KyrStableCommitsApi/ListCommits", "/KyrColormaps/ListColormaps"})
    EXPECT_TRUE(open_and_shown.contains(open)) << open;

  const auto seen = walk(kyr_api_testing::kUser, kyr_api_testing::kPassword, true);
  for (const char* hidden :
       {"/KyrQueryFilterApi/filter_features", "/KyrFeatureClassApi/resolve_feature_attribute_by_name",
        "/KyrDiva/ListAllElements", "/KyrStableDivaApi/ListElements", "/KyrDiva/ListAllLinks",
        "/KyrDiva/ListAllFeatureLinks", "/KyrDiva/ListAllElementLinks", "/KyrDiva/ListModelsOfFeature",
        "/KyrDiva/ListParentsForFeature", "/KyrDiva/GetLinkedElement", "/KyrQueryFilterApi/list_query_filter_summaries",
        "/KyrQueryFilterApi/load_query_filter", "/KyrStableFeatureClassApi/GetFeatureClassDescriptions",
        "/KyrDiva/ListDivaPropertyDesc", "/KyrStableFeatureApi/GetFeatureDescription",
        "/KyrFeatureApi/download_texture", "/KyrFeatureClassApi/ListAttributeAliases"})
    EXPECT_TRUE(seen.contains(hidden)) << hidden << ": the walk does not reach the admin's data";
}

// A user of level Read changes nothing on the server, its own objects included: an element, a
// model property description or a query filter owned by itself, a link at the root. A user of
// level Write makes each of them.
TEST_F(Reads, AReadUserMakesNothingOfItsOwnAndAWriteUserDoes) {
  const UserAbi reader = user("reader", AccessLevelAbi::Read), writer = user("writer", AccessLevelAbi::Write);
  const auto as_reader = connect_as("reader"), as_writer = connect_as("writer");
  using Make = std::function<Outcome(std::pair<KyrStableClient*, KyrClient*>, std::int32_t self, const std::string&)>;
  const std::vector<std::pair<const char*, Make>> makes{
      {"an element",
       [](auto h, std::int32_t self, const std::string& name) {
         return STABLE_CALL(create_element, h.first, ARG(enc(NewElementAbi{name, self})));
       }},
      {"a model property description",
       [](auto h, std::int32_t self, const std::string& name) {
         return via(diva_api::ffi_create_diva_property_desc2, h.second, enc(name), enc(DivaPropertyTypeAbi::TEXT),
                    enc(self), enc(std::optional<NewConstrainedAttributeDataAbi>{}));
       }},
      {"a query filter",
       [](auto h, std::int32_t self, const std::string& name) {
         return via(query_filter_api::ffi_create_query_filter2, h.second, enc(std::optional<AreaLimiterAbi>{}),
                    enc(std::optional<std::string>{}), enc(std::optional<std::string>{}), enc(name), enc(self));
       }},
      {"a link at the root",
       [this](auto h, std::int32_t self, const std::string&) {
         return STABLE_CALL(create_link_adjacency, h.first, ARG(enc(std::int64_t{0})), ARG(enc(element_)),
                            ARG(enc(TargetTypeAbi::Element)), ARG(enc(self)), ARG(enc(std::int64_t{0})));
       }},
  };
  // The link needs read on the element, granted to both: only the reader's level refuses it.
  for (const auto& u : {reader, writer})
    ASSERT_TRUE(via(user_api::ffi_grant_right_for_diva_element, full_, enc(element_), enc(GranteeAbi{GranteeUser{u.id}}),
                    enc(AccessLevelAbi::Read))
                    .ok());
  const std::size_t links = store().links.size(), elements = store().elements.size();
  for (const auto& [what, make] : makes) {
    SCOPED_TRACE(what);
    const Outcome refused = make(as_reader, reader.id, "readers");
    EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
    EXPECT_NE(refused.message().find("user reader may only read"), std::string::npos) << refused.message();
  }
  EXPECT_EQ(store().links.size(), links);
  EXPECT_EQ(store().elements.size(), elements);
  for (const auto& [what, make] : makes) {
    SCOPED_TRACE(what);
    const Outcome made = make(as_writer, writer.id, "writers");
    EXPECT_TRUE(made.ok()) << made.message();
  }
}

// Deleting a feature deletes all that belongs to it: its texture, hulls and levels of detail are
// gone, and asking for them answers "not found" or nothing, for the admin too.
TEST_F(Reads, ADeletedFeatureLeavesNothingBehind) {
  const std::int64_t gone = upload(class_id_, "doomed", {"multipoint z ((1 0 0), (2 0 0), (2 3 0))"}).id;
  const auto ugone = static_cast<std::uint64_t>(gone);
  kyr_testing::write_file(dir_ / "doomed.png", "texture bytes");
  const auto textured = via(feature_api::ffi_stream_texture_for_tin2, full_, enc(ugone), enc((dir_ / "doomed.png").string()));
  ASSERT_TRUE(textured.ok()) << textured.message();
  ASSERT_TRUE(via(geometry_hull_api::ffi_calculate_concave_hull2, full_, enc(gone), enc(std::int32_t{3}),
                  enc(std::int32_t{1}), enc(false))
                  .ok());
  ASSERT_TRUE(via(lod_api::ffi_create_level_of_detail2, full_, enc(feature_), enc(gone)).ok());
  ASSERT_TRUE(via(lod_api::ffi_create_level_of_detail2, full_, enc(gone), enc(coarse_)).ok());
  ASSERT_TRUE(via(geometry_hull_api::ffi_has_geometry_hull2, full_, enc(gone)).value<bool>());

  const auto deleted = STABLE_CALL(delete_feature, client_, ARG(enc(gone)));
  ASSERT_TRUE(deleted.ok()) << deleted.message();

  const auto hull = via(geometry_hull_api::ffi_has_geometry_hull2, full_, enc(gone));
  EXPECT_TRUE(!hull.ok() || !hull.value<bool>()) << "a deleted feature still has a hull";
  EXPECT_FALSE(via(geometry_hull_api::ffi_get_latest_geojson_hull_geometry2, full_, enc(gone)).ok());
  kyr_testing::TempDir into;
  (void)via(feature_api::ffi_test_download_texture_for_tin2, full_, enc(ugone), enc(into.path().string()));
  EXPECT_TRUE(std::filesystem::is_empty(into.path())) << "the deleted feature's texture is still served";
  for (const std::int64_t kept : {feature_, coarse_}) {
    const auto lods = via(lod_api::ffi_get_level_of_details2, full_, enc(kept));
    ASSERT_TRUE(lods.ok()) << lods.message();
    for (const auto& lod : lods.value<std::vector<FeatureDescriptionAbi>>())
      EXPECT_NE(lod.id, gone) << "a level of detail still names the deleted feature";
  }
  for (const auto& call : server_.server().state().hulls()) EXPECT_NE(call.geometry_id, ugone);
  EXPECT_FALSE(server_.server().downloads().texture(ugone));
}

// A commit made by a user of level Write is that user's: the reply and the listing name it.
TEST_F(Reads, ACommitIsRecordedAsItsCallers) {
  const UserAbi writer = user("writer", AccessLevelAbi::Write);
  const auto as_writer = connect_as("writer");
  const auto made = STABLE_CALL(create_commit, as_writer.first, ARG(enc(std::string("by the writer"))));
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(made.value<CommitAbi>().user_id, writer.id);
  bool listed = false;
  for (const auto& c : STABLE_CALL(list_commits, client_).value<std::vector<CommitAbi>>())
    if (c.id == made.value<CommitAbi>().id) {
      listed = true;
      EXPECT_EQ(c.user_id, writer.id);
    } else if (c.id == commit_) {
      EXPECT_EQ(c.user_id, 1); // the admin's
    }
  EXPECT_TRUE(listed);
}

// A colour map, scale or scheme is changed and deleted by the user who made it or an admin: a
// user of level Write changes its own but not the admin's; the admin changes the user's.
TEST_F(Reads, AColouringRuleIsChangedByItsMakerOrAnAdmin) {
  (void)user("writer", AccessLevelAbi::Write);
  auto stub = ::KyrColormaps::NewStub(channel());
  const auto as = [](grpc::ClientContext& ctx, bool admin) {
    authorize(ctx, admin ? kyr_api_testing::kUser : "writer", admin ? kyr_api_testing::kPassword : "writer-pw");
  };
  ::CreateColormapRequest mine;
  mine.set_name("mine");
  ::ColormapDesc own;
  {
    grpc::ClientContext ctx;
    as(ctx, false);
    ASSERT_TRUE(stub->CreateColormap(&ctx, mine, &own).ok());
  }
  const auto update = [&](std::int64_t id, bool admin) {
    ::UpdateColormapRequest r;
    r.set_id(id);
    r.set_name("renamed");
    ::ColormapDesc out;
    grpc::ClientContext ctx;
    as(ctx, admin);
    return stub->UpdateColormap(&ctx, r, &out);
  };
  const auto drop = [&](std::int64_t id, bool admin) {
    ::IdRequest r;
    r.set_id(id);
    ::Empty out;
    grpc::ClientContext ctx;
    as(ctx, admin);
    return stub->DeleteColormap(&ctx, r, &out);
  };
  EXPECT_EQ(update(map_, false).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(drop(map_, false).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  const auto kept = server_.server().colours().map(map_);
  ASSERT_TRUE(kept) << "the writer deleted the admin's map";
  EXPECT_EQ(kept->colormap().name(), "zq-map");
  EXPECT_TRUE(update(own.id(), false).ok());
  EXPECT_TRUE(update(own.id(), true).ok());
  EXPECT_TRUE(drop(own.id(), true).ok());
  EXPECT_TRUE(update(map_, true).ok());
}

// The user table is the one source of who may call: a name the server admits by its password
// but the table does not hold is refused, for what is open to everyone too, and a user dropped
// while its session lives is refused on its next call.
TEST_F(Reads, ANameTheUserTableDoesNotHoldIsRefused) {
  server_.state().add_user("ghost", "ghost-pw");
  ::Empty empty;
  grpc::ClientContext ctx;
  authorize(ctx, "ghost", "ghost-pw");
  ::ColormapDesc reply;
  ::CreateColormapRequest r;
  r.set_name("haunted");
  const auto made = ::KyrColormaps::NewStub(channel())->CreateColormap(&ctx, r, &reply);
  EXPECT_EQ(made.error_code(), grpc::StatusCode::PERMISSION_DENIED) << made.error_message();
  EXPECT_EQ(made.error_message(), "user ghost is not known to the server");
  char* error = nullptr;
  auto* ghost = kyr3_api::connection::ffi_connect("127.0.0.1", server_.port(), "ghost", "ghost-pw",
                                                 kyr_api_testing::ca_files().pem.c_str(), &error);
  if (ghost) {
    opened_.emplace_back(nullptr, ghost);
    const auto listed = via(user_api::ffi_list_users2, ghost);
    EXPECT_EQ(listed.kind(), ErrorKind::AccessDenied) << listed.message();
  } else {
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("user ghost is not known to the server"), std::string::npos) << error;
    std::free(error);
  }

  const UserAbi doomed = user("doomed", AccessLevelAbi::Write);
  const auto as_doomed = connect_as("doomed");
  ASSERT_TRUE(via(user_api::ffi_list_users2, as_doomed.second).ok());
  ASSERT_TRUE(via(user_api::ffi_drop_user2, full_, enc(doomed.id)).ok());
  EXPECT_FALSE(via(user_api::ffi_list_users2, as_doomed.second).ok());
}

// An upload a user may not make is refused at its header: the server reads no message after it.
TEST_F(Reads, AnUploadIsRefusedAtItsHeader) {
  (void)user("stranger", AccessLevelAbi::Write);
  const std::string path = "/KyrGeometryHullApi/upload_hull_for_latest_geometry";
  grpc::ClientContext ctx;
  authorize(ctx, "stranger", "stranger-pw");
  grpc::ByteBuffer reply;
  const grpc::internal::RpcMethod rpc(path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING, channel());
  std::unique_ptr<grpc::ClientWriter<::UploadHullStream>> writer(
      grpc::internal::ClientWriterFactory<::UploadHullStream>::Create(channel().get(), rpc, &ctx, &reply));
  ::UploadHullStream header;
  header.mutable_header()->set_geometry_id(static_cast<std::uint64_t>(feature_));
  ASSERT_TRUE(writer->Write(header));
  // Wait for the server's verdict on the header before more comes.
  for (int i = 0; i < 200 && !server_.recorder().calls(path).empty() &&
                  server_.recorder().calls(path).back().end == kyr_storage_server::CallEnd::Open;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::UploadHullStream points;
  points.mutable_point_buffer();
  for (int i = 0; i < 20; ++i)
    if (!writer->Write(points)) break;
  writer->WritesDone();
  const grpc::Status status = writer->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << status.error_message();
  EXPECT_NE(status.error_message().find("no write access to feature class"), std::string::npos) << status.error_message();
  const auto calls = server_.recorder().calls(path);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].messages.size(), 1u) << "the server read on after the refused header";
}

// The upload streams of the table as a caller may send them: the first message a header naming
// the admin's object or a chunk of 256 KiB, each later one such a chunk, made as it is sent.
constexpr std::size_t kChunk = std::size_t{256} << 10;
constexpr std::size_t kMessages = (std::size_t{200} << 20) / kChunk; // 200 MiB a stream
struct UploadStream {
  std::string path;
  std::string header, chunk; // serialized
};

template <typename M>
std::string serialized(const std::function<void(M&)>& fill_in) {
  M m;
  fill_in(m);
  return m.SerializeAsString();
}

std::vector<UploadStream> upload_streams(std::int64_t class_id, std::int64_t feature, const std::string& lock) {
  const std::string mib(kChunk, 'z');
  const auto fid = static_cast<std::uint64_t>(feature);
  const std::string points = serialized<::CreateFeatureStream>([&](auto& m) { m.mutable_point_buffer()->set_id(mib); });
  const std::string file = serialized<::StreamTextureUploadRequest>([&](auto& m) {
    m.mutable_file_chunk()->set_id(1);
    m.mutable_file_chunk()->set_data(mib);
  });
  const std::string sfs = serialized<::UploadNewFeatureFromSfsRequest>([&](auto& m) { m.mutable_buffer()->set_buffer(mib); });
  return {
      {"/KyrFeatureApi/create_feature2",
       serialized<::CreateFeatureStream>([&](auto& m) {
         m.mutable_header()->set_name("zq-sneaked");
         m.mutable_header()->set_feature_class_id(class_id);
       }),
       points},
      {"/KyrFeatureApi/update_feature2",
       serialized<::UpdateFeatureStream>([&](auto& m) { m.mutable_header()->set_geometry_id(fid); }), points},
      {"/KyrGeometryHullApi/upload_hull_for_latest_geometry",
       serialized<::UploadHullStream>([&](auto& m) { m.mutable_header()->set_geometry_id(fid); }), points},
      {"/KyrFeatureApi/stream_texture_upload",
       serialized<::StreamTextureUploadRequest>([&](auto& m) { m.mutable_header()->set_geom_id(fid); }), file},
      {"/KyrFeatureApi/stream_texture_update",
       serialized<::StreamTextureUpdateRequest>([&](auto& m) { m.mutable_header()->set_geom_id(fid); }), file},
      {"/KyrStableFeatureApi/UploadNewFeatureFromSfs",
       serialized<::UploadNewFeatureFromSfsRequest>([&](auto& m) {
         m.mutable_header()->set_target_feature_class_id(class_id);
         m.mutable_header()->set_feature_name("zq-sneaked");
       }),
       sfs},
      {"/KyrStableFeatureApi/UpdateFeatureFromSfs",
       serialized<::UpdateFeatureFromSfsRequest>([&](auto& m) { m.mutable_header()->set_lock(lock); }), sfs},
  };
}

// The most a sampled value reached while it runs.
class PeakSampler {
public:
  explicit PeakSampler(std::function<std::size_t()> sample)
      : sample_(std::move(sample)), peak_(sample_()), thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), sample_());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakSampler() { stop(); }
  std::size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

private:
  std::function<std::size_t()> sample_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every upload stream of the table, sent by a user of level Read with a read grant and by a user
// of level Write with none, without a header, with a chunk before its header and with a header
// naming the admin's object: each is refused by its first message (the server reads no other),
// long before its 200 MiB are sent; the admin's own streams broken off midway store nothing;
// nothing the admin lists changes, and the server's memory is back where it was.
TEST_F(Reads, AnUploadStreamIsJudgedByItsFirstMessage) {
  const UserAbi reader = user("reader", AccessLevelAbi::Read);
  (void)user("stranger", AccessLevelAbi::Write);
  ASSERT_TRUE(via(user_api::ffi_grant_right_for_feature_class, full_, enc(class_id_), enc(GranteeAbi{GranteeUser{reader.id}}),
                  enc(AccessLevelAbi::Read))
                  .ok());
  const auto streams = upload_streams(class_id_, feature_, lock_);
  std::set<std::string> streamed;
  for (const auto& row : kyr_storage_server::method_rights())
    if (row.judged_per_message) streamed.insert(row.method);
  std::set<std::string> covered;
  for (const auto& s : streams) covered.insert(s.path);
  EXPECT_EQ(covered, streamed) << "an upload stream of the table is not sent here";

  const auto listings = [&] {
    const std::vector<std::pair<std::string, std::int64_t>> lists{
        {"KyrStableFeatureClassApi.GetFeatureClassDescriptions", 0},
        {"KyrStableFeatureApi.GetFeatureDescriptionsOfFeatureClass", class_id_},
        {"KyrStableFeatureApi.GetFeatureDescription", feature_},
        {"KyrFeatureApi.download_texture", feature_},
        {"KyrGeometryHullApi.get_latest_hull_geojson", feature_},
        {"KyrGeometryHullApi.has_geometry_hull", 0},
        {"KyrStableLockApi.GetLockInfos", feature_},
        {"KyrStableCommitsApi.ListCommitsByFeature", feature_},
    };
    std::vector<std::string> out;
    for (const auto& [name, id] : lists) {
      const auto* method = pb::DescriptorPool::generated_pool()->FindMethodByName(name);
      if (method == nullptr) {
        ADD_FAILURE() << name;
        continue;
      }
      std::unique_ptr<pb::Message> request(pb::MessageFactory::generated_factory()->GetPrototype(method->input_type())->New());
      if (const auto* field = request->GetDescriptor()->FindFieldByName("id"))
        request->GetReflection()->SetInt64(request.get(), field, id);
      const std::string path = "/" + method->service()->full_name() + "/" + method->name();
      auto [status, replies] = exchange(*method, path, request->SerializeAsString(), kyr_api_testing::kUser,
                                        kyr_api_testing::kPassword);
      replies.insert(replies.begin(), name + " " + std::to_string(status.error_code()));
      out.insert(out.end(), replies.begin(), replies.end());
    }
    out.push_back("records " + std::to_string(server_.server().held_records()));
    return out;
  };
  const auto listed = listings();

  enum class First { NoHeader, ChunkThenHeader, Header };
  // The streams go over a connection of their own, closed after them: a connection's read buffers
  // grow with the messages it carries.
  std::shared_ptr<grpc::Channel> own;
  const auto connect = [&] {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = kyr_storage_server::testing::test_tls().ca_pem;
    grpc::ChannelArguments args;
    args.SetInt("kyr-test-own-connection", 1); // not shared with the fixture's channel
    own = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_.port()), grpc::SslCredentials(ssl), args);
  };
  // A stream as `user`; one broken off by its client after `break_after` messages.
  const auto send = [&](const UploadStream& s, First first, const std::string& user, std::size_t break_after = kMessages) {
    grpc::ClientContext ctx;
    authorize(ctx, user, user == kyr_api_testing::kUser ? std::string(kyr_api_testing::kPassword) : user + "-pw");
    grpc::ByteBuffer reply;
    const grpc::internal::RpcMethod rpc(s.path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING, own);
    std::unique_ptr<grpc::ClientWriter<grpc::ByteBuffer>> writer(
        grpc::internal::ClientWriterFactory<grpc::ByteBuffer>::Create(own.get(), rpc, &ctx, &reply));
    std::size_t written = 0;
    for (; written < std::min(kMessages, break_after); ++written) {
      const bool header = (first == First::Header && written == 0) || (first == First::ChunkThenHeader && written == 1);
      grpc::Slice slice(header ? s.header : s.chunk);
      if (!writer->Write(grpc::ByteBuffer(&slice, 1))) break;
    }
    if (break_after < kMessages) {
      // Until the server has read them: a stream broken off midway, not one refused at its start.
      for (int i = 0; i < 2000; ++i) {
        const auto calls = server_.recorder().calls(s.path);
        if (!calls.empty() && calls.back().messages.size() >= break_after) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ctx.TryCancel();
    } else {
      writer->WritesDone();
    }
    return std::make_pair(writer->Finish(), written);
  };
  const auto settled = [&](std::size_t bound) { // the server ends a call on its own threads after its answer
    std::size_t now = kyr_testing::heap_in_use();
    for (int i = 0; i < 500 && now >= bound; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      malloc_trim(0);
      now = kyr_testing::heap_in_use();
    }
    return now;
  };
  server_.recorder().set_limit(1);
  connect();
  (void)send(streams.front(), First::NoHeader, "stranger"); // the server's threads are made
  own.reset();
  server_.recorder().clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  malloc_trim(0);
  const std::size_t before = kyr_testing::heap_in_use();
  PeakSampler peak(kyr_testing::heap_in_use);
  connect();
  std::size_t sent = 0;
  for (const auto& s : streams)
    for (const First first : {First::NoHeader, First::ChunkThenHeader, First::Header})
      for (const char* caller : {"reader", "stranger"}) {
        SCOPED_TRACE(s.path + " " + caller + " first " + std::to_string(static_cast<int>(first)));
        const auto [status, written] = send(s, first, caller);
        ++sent;
        EXPECT_LT(written, kMessages) << "the whole stream was taken";
        if (first == First::Header) {
          EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << status.error_message();
          EXPECT_NE(status.error_message().find("no write access"), std::string::npos) << status.error_message();
        } else {
          EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
          EXPECT_EQ(status.error_message(), "the first message must be the header");
        }
        const auto calls = server_.recorder().calls(s.path);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].end, kyr_storage_server::CallEnd::Refused);
        EXPECT_EQ(calls[0].messages.size(), 1u) << "the server read on after the stream's first message";
        server_.recorder().clear();
      }
  // The admin's own streams broken off after 10 MiB: nothing of them is stored or kept.
  server_.recorder().set_limit(1);
  for (const auto& s : streams) {
    SCOPED_TRACE(s.path + " broken off");
    const auto [status, written] = send(s, First::Header, kyr_api_testing::kUser, 40);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED) << status.error_message();
    const auto ended = server_.recorder().wait_for_ended(s.path, 1, std::chrono::seconds(20));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].end, kyr_storage_server::CallEnd::Cancelled);
    server_.recorder().clear();
  }
  own.reset();
  const std::size_t highest = peak.stop();
  const std::size_t after = settled(before + before / 10);
  EXPECT_GE(sent, 20u);
  // Client and server share this process: the peak holds the transport's buffers of both ends
  // too, whose windows grow on a loaded machine (68 MB seen at load 70). A server that kept a
  // refused stream's data would hold its 200 MiB.
  EXPECT_LT(highest - before, std::size_t{96} << 20) << "the server held a refused stream's data";
  EXPECT_LT(after, before + before / 10) << before << " bytes before, " << after << " after";
  EXPECT_EQ(listings(), listed) << "a refused stream changed what the admin lists";
}

// A Blacklist grant (level 0) on a class lets its user read none of the class's features in a
// filtering of all features, and a filtering that names one is refused; a Read grant in its
// place lets both through.
TEST_F(Reads, ABlacklistGrantOnAClassIsNoReadGrantInAFiltering) {
  const UserAbi blocked = user("blocked", AccessLevelAbi::Read);
  const auto* method = pb::DescriptorPool::generated_pool()->FindMethodByName("KyrQueryFilterApi.filter_features");
  ASSERT_NE(method, nullptr);
  const auto filtered = [&](bool all) {
    ::FilterFeaturesRequest r;
    Filling f{999999, {}};
    fill(r, f); // a box that holds everything; no feature of that id
    r.set_all_features(all);
    if (!all) {
      r.clear_feature_ids();
      r.add_feature_ids(feature_);
    }
    const auto [status, replies] = exchange(*method, "/KyrQueryFilterApi/filter_features", r.SerializeAsString(),
                                            "blocked", "blocked-pw");
    std::set<std::int64_t> ids;
    for (const auto& bytes : replies) {
      ::FeatureDescription d;
      EXPECT_TRUE(d.ParseFromString(bytes));
      ids.insert(d.id());
    }
    return std::make_pair(status.error_code(), ids);
  };
  using Ids = std::set<std::int64_t>;
  struct Case {
    AccessLevelAbi level;
    grpc::StatusCode all_code;
    Ids all;
    grpc::StatusCode named_code;
    Ids named;
  };
  for (const Case& c : {Case{AccessLevelAbi::Blacklist, grpc::StatusCode::OK, {}, grpc::StatusCode::PERMISSION_DENIED, {}},
                        Case{AccessLevelAbi::Read, grpc::StatusCode::OK, {feature_, coarse_}, grpc::StatusCode::OK, {feature_}}}) {
    SCOPED_TRACE(static_cast<int>(c.level));
    ASSERT_TRUE(via(user_api::ffi_grant_right_for_feature_class, full_, enc(class_id_),
                    enc(GranteeAbi{GranteeUser{blocked.id}}), enc(c.level))
                    .ok());
    EXPECT_EQ(filtered(true), std::make_pair(c.all_code, c.all));
    EXPECT_EQ(filtered(false), std::make_pair(c.named_code, c.named));
  }
}

// Names the library refuses before sending (empty, NUL, blanks only, 10 MB), sent straight over
// gRPC by the admin to each method that names a user, group, class, element, model property,
// query filter, colouring rule or feature: each call is answered, stored or refused, and after
// them every listing answers whole to a client of the usual limits, a later call works, and the
// server's record of the calls reads back.
TEST_F(Reads, NamesTheLibraryRefusesLeaveEveryAnswerReadable) {
  using Make = std::function<std::string(const std::string&)>;
  const std::vector<std::pair<std::string, Make>> named{
      {"KyrUserManagement.CreateUser",
       [](const std::string& n) {
         return serialized<::CreateUserRequest>([&](auto& r) {
           r.set_name(n);
           r.set_password("pw");
           r.set_right(static_cast<::AccessLevel>(1));
         });
       }},
      {"KyrUserManagement.CreateGroup", [](const std::string& n) { return serialized<::NameRequest>([&](auto& r) { r.set_name(n); }); }},
      {"KyrFeatureClassApi.create_feature_class",
       [](const std::string& n) {
         return serialized<::CreateFeatureClassRequest>([&](auto& r) {
           r.set_name(n);
           r.set_number_5(4326);
         });
       }},
      {"KyrFeatureClassApi.rename_feature_class",
       [&](const std::string& n) {
         return serialized<::RenameFeatureClassRequest>([&](auto& r) {
           r.set_feature_class_id(class_id_);
           r.set_new_name(n);
         });
       }},
      {"KyrStableDivaApi.CreateElement",
       [](const std::string& n) {
         return serialized<::CreateElementRequest>([&](auto& r) {
           r.set_label(n);
           r.set_owner_id(1);
         });
       }},
      {"KyrDiva.RenameElement",
       [&](const std::string& n) {
         return serialized<::RenameFeatureClassRequest>([&](auto& r) {
           r.set_feature_class_id(element_);
           r.set_new_name(n);
         });
       }},
      {"KyrDiva.CreateDivaPropertyDesc",
       [](const std::string& n) {
         return serialized<::CreateDivaPropertyDescRequest>([&](auto& r) {
           r.mutable_property_desc()->set_name(n);
           r.mutable_property_desc()->set_dtype(3);
           r.set_owner_id(1);
         });
       }},
      {"KyrQueryFilterApi.create_query_filter",
       [](const std::string& n) {
         return serialized<::CreateQueryFilterRequest>([&](auto& r) {
           r.mutable_query_filter()->set_name(n);
           r.mutable_query_filter()->set_owner_id(1);
         });
       }},
      {"KyrColormaps.CreateColormap", [](const std::string& n) { return serialized<::CreateColormapRequest>([&](auto& r) { r.set_name(n); }); }},
      {"KyrDynamicColorScales.CreateColorscale",
       [](const std::string& n) { return serialized<::CreateColorscaleRequest>([&](auto& r) { r.set_label(n); }); }},
      {"KyrColorSchemeApi.CreateColorScheme",
       [](const std::string& n) { return serialized<::CreateColorSchemeRequest>([&](auto& r) { r.set_name(n); }); }},
      {"KyrStableFeatureApi.UploadNewFeatureFromSfs",
       [&](const std::string& n) {
         return serialized<::UploadNewFeatureFromSfsRequest>([&](auto& r) {
           r.mutable_header()->set_target_feature_class_id(class_id_);
           r.mutable_header()->set_feature_name(n);
         });
       }},
  };
  const std::vector<std::string> names{"", std::string("a\0b", 3), " \t\n", "\u3000", std::string(10u << 20, 'n')};
  const auto method = [](const std::string& name) {
    const auto* m = pb::DescriptorPool::generated_pool()->FindMethodByName(name);
    EXPECT_NE(m, nullptr) << name;
    return m;
  };
  const auto path = [](const pb::MethodDescriptor& m) { return "/" + m.service()->full_name() + "/" + m.name(); };
  for (const auto& [name, make] : named)
    for (const auto& n : names) {
      SCOPED_TRACE(name + " with a name of " + std::to_string(n.size()) + " bytes");
      const auto* m = method(name);
      if (m == nullptr) continue;
      const auto [status, replies] = exchange(*m, path(*m), make(n), kyr_api_testing::kUser, kyr_api_testing::kPassword);
      EXPECT_LT(status.error_message().size(), 1000u) << "a refusal that names all of it";
      if (n.size() > (4u << 20)) {
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << "no listing could carry it";
      }
    }

  // Every list, as the admin with a client's usual limits: whole, and every entry parses.
  for (const char* list :
       {"KyrUserManagement.ListUsers", "KyrUserManagement.ListGroups", "KyrStableUserApi.ListOwners",
        "KyrStableUserApi.ListAllOwners", "KyrUserManagement.CurrentUserInfo",
        "KyrStableFeatureClassApi.GetFeatureClassDescriptions", "KyrFeatureClassApi.reset_full_model",
        "KyrDiva.ListAllElements", "KyrStableDivaApi.ListElements", "KyrDiva.ListDivaPropertyDesc",
        "KyrQueryFilterApi.list_query_filter_summaries", "KyrColormaps.ListColormaps",
        "KyrDynamicColorScales.ListColorscales", "KyrColorSchemeApi.ListColorScheme",
        "KyrStableFeatureApi.GetFeatureDescriptionsOfFeatureClass", "KyrStableCommitsApi.ListCommits"}) {
    SCOPED_TRACE(list);
    const auto* m = method(list);
    if (m == nullptr) continue;
    std::unique_ptr<pb::Message> request(pb::MessageFactory::generated_factory()->GetPrototype(m->input_type())->New());
    if (const auto* id = request->GetDescriptor()->FindFieldByName("id"))
      request->GetReflection()->SetInt64(request.get(), id, class_id_);
    const auto [status, replies] =
        exchange(*m, path(*m), request->SerializeAsString(), kyr_api_testing::kUser, kyr_api_testing::kPassword);
    EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message().substr(0, 200);
    const pb::Message* reply = pb::MessageFactory::generated_factory()->GetPrototype(m->output_type());
    for (const auto& bytes : replies) {
      std::unique_ptr<pb::Message> entry(reply->New());
      EXPECT_TRUE(entry->ParseFromString(bytes));
    }
  }
  // A later call, through the library, and the server's record of every call.
  (void)user("later", AccessLevelAbi::Read);
  const auto as_later = connect_as("later");
  EXPECT_TRUE(via(user_api::ffi_list_users2, as_later.second).ok());
  for (const auto& call : server_.recorder().calls()) {
    for (const auto& message : call.messages) {
      std::unique_ptr<pb::Message> copy(message->New());
      EXPECT_TRUE(copy->ParseFromString(message->SerializeAsString())) << call.path;
    }
  }
}

// A write grant on an element does not let a user delete it (that takes its owner or an admin);
// an admin grant does.
TEST_F(Reads, AWriteGrantOnAnElementDoesNotDeleteIt) {
  const UserAbi writer = user("writer", AccessLevelAbi::Write);
  const auto as_writer = connect_as("writer");
  const auto lone = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"lone", 1}))).value<DivaElementAbi>().id;
  const Bytes grantee = enc(GranteeAbi{GranteeUser{writer.id}});
  ASSERT_TRUE(via(user_api::ffi_grant_right_for_diva_element, full_, enc(lone), grantee, enc(AccessLevelAbi::Write)).ok());
  ASSERT_TRUE(via(diva_api::ffi_rename_element2, as_writer.second, enc(lone), enc(std::string("renamed"))).ok());
  const auto refused = via(diva_api::ffi_delete_element2, as_writer.second, enc(lone));
  EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
  EXPECT_TRUE(store().elements.contains(lone));
  ASSERT_TRUE(via(user_api::ffi_grant_right_for_diva_element, full_, enc(lone), grantee, enc(AccessLevelAbi::Admin)).ok());
  EXPECT_TRUE(via(diva_api::ffi_delete_element2, as_writer.second, enc(lone)).ok());
  EXPECT_FALSE(store().elements.contains(lone));
}

// An element made for an owner id that no user holds gives nobody its rights: the next user
// made takes another id, and may not change the element.
TEST_F(Reads, ANewUserNeverTakesTheIdOfAnElementsOwner) {
  std::int32_t free_id = 1;
  for (const auto& u : via(user_api::ffi_list_users2, full_).value<std::vector<UserAbi>>())
    free_id = std::max(free_id, u.id + 1);
  const auto orphan = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"orphan", free_id})));
  ASSERT_TRUE(orphan.ok()) << orphan.message();
  const UserAbi carol = user("carol", AccessLevelAbi::Write);
  EXPECT_NE(carol.id, free_id);
  const auto as_carol = connect_as("carol");
  const auto id = orphan.value<DivaElementAbi>().id;
  EXPECT_EQ(via(diva_api::ffi_rename_element2, as_carol.second, enc(id), enc(std::string("mine"))).kind(),
            ErrorKind::AccessDenied);
}

// Every name a caller gives a new user, group, element, model property, web user (also its new
// name in an edit, where an empty one would keep the old while the edit answers done) or SRS is
// checked as class and feature names are, before anything is sent; the other names and texts of
// web users and SRS refuse a NUL byte. The labels of an element's rename and change
// of owner, and a model property's new name, go as given, empty or blank; only a NUL byte, which
// a C string cannot carry, is refused. An access level the interface cannot send fails as an
// internal fault before anything is sent.
TEST_F(Reads, EveryNameAndLevelIsCheckedBeforeItIsSent) {
  using Named = std::function<Outcome(const std::string&)>;
  struct Export {
    std::string what;
    Named call;
    bool takes_blanks;
    std::string path;
  };
  const std::vector<Export> exports{
      {"user name",
       [&](const std::string& n) { return via(user_api::ffi_create_user2, full_, enc(n), enc(std::string("pw")), enc(AccessLevelAbi::Read)); },
       false, "/KyrUserManagement/CreateUser"},
      {"group name", [&](const std::string& n) { return via(user_api::ffi_create_group2, full_, enc(n)); }, false,
       "/KyrUserManagement/CreateGroup"},
      {"element label",
       [&](const std::string& n) { return STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{n, 1}))); }, false, ""},
      {"new element label",
       [&](const std::string& n) { return via(diva_api::ffi_rename_element2, full_, enc(element_), enc(n)); }, true,
       "/KyrDiva/RenameElement"},
      {"new element label",
       [&](const std::string& n) {
         return via(diva_api::ffi_chown_element2, full_, enc(element_), enc(std::int32_t{1}), enc(n));
       },
       true, "/KyrDiva/ChownElement"},
      {"model property name",
       [&](const std::string& n) {
         return via(diva_api::ffi_create_diva_property_desc2, full_, enc(n), enc(DivaPropertyTypeAbi::TEXT),
                    enc(std::int32_t{1}), enc(std::optional<NewConstrainedAttributeDataAbi>{}));
       },
       false, "/KyrDiva/CreateDivaPropertyDesc"},
      {"new model property name",
       [&](const std::string& n) { return via(diva_api::ffi_rename_diva_property_desc2, full_, enc(desc_), enc(n)); },
       true, "/KyrDiva/RenameDivaPropertyDesc"},
      {"web user name",
       [&](const std::string& n) {
         return via(user_api::ffi_create_web_user2, full_, enc(n), enc(std::string("pw")), enc(WebAccessLevelAbi::Public),
                    enc(std::string()), enc(std::string("{}")));
       },
       false, "/KyrWeb/CreateWebUser"},
      // An empty new name would keep the old one while the edit answers done.
      {"new web user name",
       [&](const std::string& n) {
         return via(user_api::ffi_edit_web_user2, full_, enc(std::string("viewer")), enc(n), enc(std::string()),
                    enc(WebAccessLevelAbi::Public), enc(std::string()), enc(std::string("{}")));
       },
       false, "/KyrWeb/EditWebUser"},
      {"SRS name",
       [&](const std::string& n) {
         return STABLE_CALL(create_srs, client_, ARG(enc(n)), ARG(enc(SrsParamTypeAbi::Epsg)), ARG(enc(std::string("EPSG:4326"))),
                            ARG(enc(std::string("EPSG"))), ARG(enc(std::string("4326"))));
       },
       false, "/KyrStableSrsApi/CreateSrs"},
  };
  const std::string nul_refusal = "holds a NUL byte at index 1 of its 3 bytes; a name sent to the server may not hold one";
  const std::vector<std::pair<std::string, std::string>> names{
      {"", "is empty; what is sent to the server needs a name"},
      {" \t\n", "holds only blanks; what is sent to the server needs a name"},
      {"\u00a0", "holds only blanks; what is sent to the server needs a name"},
      {"\u3000", "holds only blanks; what is sent to the server needs a name"},
      {"\u200b", "holds only blanks; what is sent to the server needs a name"},
      {"\u2060", "holds only blanks; what is sent to the server needs a name"},
      {"\u00ad", "holds only blanks; what is sent to the server needs a name"},
      {"\ufeff", "holds only blanks; what is sent to the server needs a name"},
      {" \u00a0\u3000", "holds only blanks; what is sent to the server needs a name"},
  };
  for (const auto& e : exports) {
    const std::size_t recorded = server_.recorder().calls().size();
    const Outcome nul = e.call(std::string("a\0b", 3));
    EXPECT_FALSE(nul.ok()) << e.what;
    EXPECT_EQ(nul.message(), "The " + e.what + " " + nul_refusal);
    EXPECT_EQ(server_.recorder().calls().size(), recorded) << e.what << ": a NUL byte reached the server";
    for (const auto& [name, refusal] : names) {
      SCOPED_TRACE(e.what + " " + std::to_string(name.size()) + " bytes");
      const std::size_t sent_before = e.path.empty() ? 0 : server_.recorder().calls(e.path).size();
      const Outcome out = e.call(name);
      if (!e.takes_blanks) {
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.message(), "The " + e.what + " " + refusal);
        if (!e.path.empty()) {
          EXPECT_EQ(server_.recorder().calls(e.path).size(), sent_before) << "a refused name was sent";
        }
        continue;
      }
      EXPECT_TRUE(out.ok()) << out.message();
      const auto sent = server_.recorder().calls(e.path);
      ASSERT_EQ(sent.size(), sent_before + 1);
      ASSERT_FALSE(sent.back().messages.empty());
      const auto& m = *sent.back().messages.front();
      const auto* label = m.GetDescriptor()->FindFieldByNumber(e.path == "/KyrDiva/ChownElement" ? 4 : 3);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(m.GetReflection()->GetString(m, label), name) << "the label is sent as given";
    }
  }

  // The other names and texts these exports send: only a NUL byte is refused (a lookup by name
  // finds what is stored; a code is the server's to judge).
  const std::vector<std::pair<std::string, Named>> texts{
      {"web user name",
       [&](const std::string& n) {
         return via(user_api::ffi_edit_web_user2, full_, enc(n), enc(std::string("partner")), enc(std::string()),
                    enc(WebAccessLevelAbi::Public), enc(std::string()), enc(std::string("{}")));
       }},
      {"web user name", [&](const std::string& n) { return via(user_api::ffi_drop_web_user2, full_, enc(n)); }},
      {"web user name",
       [&](const std::string& n) { return via(user_api::ffi_change_webuser_password, full_, enc(n), enc(std::string("pw"))); }},
      {"linked user name",
       [&](const std::string& n) {
         return via(user_api::ffi_create_web_user2, full_, enc(std::string("viewer")), enc(std::string("pw")),
                    enc(WebAccessLevelAbi::Public), enc(n), enc(std::string("{}")));
       }},
      {"linked user name",
       [&](const std::string& n) {
         return via(user_api::ffi_edit_web_user2, full_, enc(std::string("viewer")), enc(std::string("partner")),
                    enc(std::string()), enc(WebAccessLevelAbi::Public), enc(n), enc(std::string("{}")));
       }},
      {"SRS code type",
       [&](const std::string& n) {
         return STABLE_CALL(create_srs, client_, ARG(enc(std::string("local"))), ARG(enc(SrsParamTypeAbi::Epsg)),
                            ARG(enc(std::string("EPSG:4326"))), ARG(enc(n)), ARG(enc(std::string("4326"))));
       }},
      {"SRS code",
       [&](const std::string& n) {
         return STABLE_CALL(create_srs, client_, ARG(enc(std::string("local"))), ARG(enc(SrsParamTypeAbi::Epsg)),
                            ARG(enc(std::string("EPSG:4326"))), ARG(enc(std::string("EPSG"))), ARG(enc(n)));
       }},
  };
  for (const auto& [what, call] : texts) {
    const std::size_t recorded = server_.recorder().calls().size();
    EXPECT_EQ(call(std::string("a\0b", 3)).message(), "The " + what + " " + nul_refusal);
    EXPECT_EQ(server_.recorder().calls().size(), recorded) << what << ": a NUL byte reached the server";
  }

  const char* no_level = "Panic: 'internal error: entered unreachable code: we only set possible values on the API side'";
  const std::size_t recorded = server_.recorder().calls().size();
  const auto unknown = via(user_api::ffi_create_user2, full_, enc(std::string("u4")), enc(std::string("pw")),
                           enc(AccessLevelAbi::Unknown));
  EXPECT_EQ(unknown.kind(), ErrorKind::Internal);
  EXPECT_EQ(unknown.message(), no_level);
  const auto granted = via(user_api::ffi_grant_right_for_diva_element, full_, enc(element_),
                           enc(GranteeAbi{GranteeUser{1}}), enc(AccessLevelAbi::Unknown));
  EXPECT_EQ(granted.kind(), ErrorKind::Internal);
  EXPECT_EQ(granted.message(), no_level);
  EXPECT_EQ(server_.recorder().calls().size(), recorded) << "an Unknown level reached the server";
  for (const auto level : {AccessLevelAbi::Blacklist, AccessLevelAbi::Read, AccessLevelAbi::Write, AccessLevelAbi::Admin}) {
    const std::string n = "level" + std::to_string(static_cast<int>(level));
    EXPECT_TRUE(via(user_api::ffi_create_user2, full_, enc(n), enc(std::string("pw")), enc(level)).ok()) << n;
  }
}

} // namespace
