#include "kyr_network/call.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <grpc/grpc.h>

#include "calltest_server.hpp"
#include "kyr_colors.grpc.pb.h"
#include "kyr_feature.grpc.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_testing/running_clock.hpp"

namespace kyr_network {
namespace {

using calltest::TestServer;

CallTestRequest request(int mode, std::string text = {}, std::int64_t count = 0) {
  CallTestRequest r;
  r.set_mode(mode);
  r.set_text(std::move(text));
  r.set_count(count);
  return r;
}

const GrpcStatus& status_of(const kyr_helper::ErrorReport& e) {
  const auto* s = e.get<GrpcStatus>();
  if (!s) throw std::runtime_error("not a status: " + e.full());
  return *s;
}

class CallLayer : public ::testing::Test {
protected:
  TestServer server;
  std::shared_ptr<grpc::Channel> channel = server.channel();
  CallTest::Stub stub{channel};
  RawCallTest::Stub raw{channel};
};

TEST_F(CallLayer, UnaryReturnsTheReply) {
  auto r = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "hi"));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->text(), "hi");
  // The stub stays usable for the next call.
  auto again = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(0, "again"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "again");
}

TEST_F(CallLayer, RequestHeadersGoOutAndResponseHeadersComeBack) {
  Metadata response;
  CallOptions options{{{"kyr-client", "desktop"}}, &response};
  auto r = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(0, "h"), options);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_NE(std::find(response.begin(), response.end(),
                      std::pair<std::string, std::string>("x-echo", "desktop")),
            response.end());
  EXPECT_NE(std::find(response.begin(), response.end(),
                      std::pair<std::string, std::string>("x-trailer", "t")),
            response.end());

  // A failed call keeps them in its status.
  auto failed = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary,
                           request(calltest::kFail, "no", grpc::StatusCode::ABORTED), options);
  ASSERT_FALSE(failed);
  const auto& md = status_of(failed.error()).metadata;
  EXPECT_NE(
      std::find(md.begin(), md.end(), std::pair<std::string, std::string>("x-echo", "desktop")),
      md.end());
}

TEST_F(CallLayer, UnaryFailureKeepsTheServerStatus) {
  auto req = request(calltest::kFail, "no such user", grpc::StatusCode::NOT_FOUND);
  req.set_details("\"UserNotFound\"");
  auto r = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, req);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().holds<GrpcStatus>());
  const auto& s = status_of(r.error());
  EXPECT_EQ(s.code, StatusCode::NotFound);
  EXPECT_EQ(s.message, "no such user");
  EXPECT_EQ(s.details, "\"UserNotFound\"");
  EXPECT_EQ(r.error().display(), "no such user");
  EXPECT_EQ(r.error().cause_debug(),
            "GrpcStatus { code: NotFound, message: \"no such user\", details: "
            "\"\\\"UserNotFound\\\"\" }");
}

TEST_F(CallLayer, UnaryWithoutReplyMessageIsMissingResponse) {
  auto r = unary_call(raw, &RawCallTest::Stub::PrepareAsyncUnary, request(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::Internal);
  EXPECT_EQ(status_of(r.error()).message, "Missing response message.");
}

TEST_F(CallLayer, UndecodableReplyIsInternal) {
  auto r = unary_call(raw, &RawCallTest::Stub::PrepareAsyncUnary, request(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::Internal);
  EXPECT_NE(status_of(r.error()).message, "Missing response message.");
}

TEST_F(CallLayer, ReceiveLimitIsFourMebibytes) {
  auto req = request(calltest::kSized);
  req.set_size(4194304);
  auto ok = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, req);
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->ByteSizeLong(), 4194304u);

  req.set_size(4194305);
  auto refused = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(status_of(refused.error()).code, StatusCode::ResourceExhausted);

  // The same limit holds for every message of a stream.
  req.set_count(1);
  auto stream = server_stream(stub, &CallTest::Stub::ServerStream, req);
  auto first = stream.next();
  ASSERT_FALSE(first);
  EXPECT_EQ(status_of(first.error()).code, StatusCode::ResourceExhausted);
}

TEST_F(CallLayer, CompressedReplyIsRefused) {
  auto r = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary,
                      request(calltest::kCompressed, "squeezed"));
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::Unimplemented) << r.error().full();

  auto stream =
      server_stream(stub, &CallTest::Stub::ServerStream, request(calltest::kCompressed, {}, 2));
  auto first = stream.next();
  ASSERT_FALSE(first);
  EXPECT_EQ(status_of(first.error()).code, StatusCode::Unimplemented);

  bool sent = false;
  auto upload = client_stream_call(stub, &CallTest::Stub::PrepareAsyncClientStream,
                                   [&]() -> std::optional<CallTestRequest> {
                                     if (std::exchange(sent, true)) return std::nullopt;
                                     return request(calltest::kCompressed);
                                   });
  ASSERT_FALSE(upload);
  EXPECT_EQ(status_of(upload.error()).code, StatusCode::Unimplemented);
}

TEST_F(CallLayer, ServerStreamYieldsEveryMessageThenEnds) {
  auto stream = server_stream(stub, &CallTest::Stub::ServerStream, request(0, {}, 3));
  for (std::int64_t i = 0; i < 3; ++i) {
    auto m = stream.next();
    ASSERT_TRUE(m) << m.error().full();
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ((*m)->count(), i);
  }
  auto end = stream.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(stream.done());
  EXPECT_FALSE(stream.next()->has_value());
}

TEST_F(CallLayer, EmptyServerStreamIsNotAnError) {
  auto stream = server_stream(stub, &CallTest::Stub::ServerStream, request(0, {}, 0));
  auto end = stream.next();
  ASSERT_TRUE(end) << end.error().full();
  EXPECT_FALSE(end->has_value());
}

TEST_F(CallLayer, FailingServerStreams) {
  // Refused before the first message.
  auto refused = server_stream(stub, &CallTest::Stub::ServerStream,
                               request(calltest::kFail, "denied", grpc::PERMISSION_DENIED));
  auto r = refused.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::PermissionDenied);
  EXPECT_EQ(status_of(r.error()).message, "denied");
  EXPECT_FALSE(refused.next()->has_value()); // over after the failure

  // Failing after two messages.
  auto late = server_stream(stub, &CallTest::Stub::ServerStream,
                            request(calltest::kReplyThenFail, "broke", grpc::DATA_LOSS));
  ASSERT_TRUE(late.next()->has_value());
  ASSERT_TRUE(late.next()->has_value());
  auto f = late.next();
  ASSERT_FALSE(f);
  EXPECT_EQ(status_of(f.error()).code, StatusCode::DataLoss);

  // A message that does not decode ends the stream with INTERNAL, not with a quiet end.
  auto bad = server_stream(raw, &RawCallTest::Stub::ServerStream, request(1));
  auto b = bad.next();
  ASSERT_FALSE(b);
  EXPECT_EQ(status_of(b.error()).code, StatusCode::Internal);
}

TEST_F(CallLayer, AbandonedServerStreamIsCancelled) {
  {
    auto stream =
        server_stream(stub, &CallTest::Stub::ServerStream, request(calltest::kUntilCancel));
    auto first = stream.next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_value());
  } // dropped while the server keeps sending
  EXPECT_TRUE(server.typed.stream_cancelled.wait());
}

// Calls that join a register end cancelled when it is closed: a server stream that runs on (the
// server sends until cancelled), and every call made after the close, before it reaches the server.
// A call of another register, or of none, goes on.
TEST_F(CallLayer, ClosingARegisterCancelsItsCallsAndThoseThatJoinLater) {
  auto calls = std::make_shared<CallRegister>();
  CallOptions joined;
  joined.calls = calls;
  auto stream = server_stream(stub, &CallTest::Stub::ServerStream, request(calltest::kUntilCancel), joined);
  auto first = stream.next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  CallOptions other;
  other.calls = std::make_shared<CallRegister>();
  auto apart = server_stream(stub, &CallTest::Stub::ServerStream, request(calltest::kUntilCancel), other);
  ASSERT_TRUE(apart.next());

  calls->close();
  EXPECT_TRUE(calls->closed());
  kyr_helper::Result<std::optional<CallTestReply>> last = std::optional<CallTestReply>{};
  for (int i = 0; i < 1000000; ++i) {
    last = stream.next();
    if (!last || !*last) break;
  }
  ASSERT_FALSE(last) << "the stream ran on after its register was closed";
  EXPECT_EQ(status_of(last.error()).code, StatusCode::Cancelled);
  auto next = apart.next();
  ASSERT_TRUE(next) << next.error().full();
  EXPECT_TRUE(next->has_value());

  auto later = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "late"), joined);
  ASSERT_FALSE(later);
  EXPECT_EQ(status_of(later.error()).code, StatusCode::Cancelled);
  auto unjoined = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "free"));
  ASSERT_TRUE(unjoined) << unjoined.error().full();
}

// The calls of one thread's work end cancelled when its work register is closed: a unary call the
// server is holding (the server sees it cancelled), an upload the thread started on a thread of its
// own, and a call started afterwards, before anything reaches the server. A call of other work on
// the same channel goes on.
TEST_F(CallLayer, ClosingAThreadsWorkRegisterCancelsThatWorksCallsAlone) {
  auto work = std::make_shared<CallRegister>();
  std::optional<kyr_helper::Result<CallTestReply>> held, later;
  auto [tx, rx] = kyr_helper::channel<CallTestRequest>(4);
  std::optional<UploadCall<CallTestReply>> upload;
  calltest::Flag upload_started, closed;
  std::jthread stopped([&, rx = std::move(rx)]() mutable {
    const ThreadCalls calls(work);
    upload.emplace(UploadCall<CallTestReply>::start(channel, &CallTest::Stub::PrepareAsyncClientStream, std::move(rx)));
    upload_started.raise();
    held = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kUntilCancel));
    closed.wait();
    later = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "late"));
  });
  ASSERT_TRUE(upload_started.wait());
  ASSERT_TRUE(tx.send(request(0, "m", 1)));
  ASSERT_TRUE(server.typed.upload_first_read.wait());
  ASSERT_TRUE(server.typed.unary_started.wait());
  // Other work on the same channel, running beside it.
  auto other_work = std::make_shared<CallRegister>();
  std::optional<ServerStream<CallTestReply>> apart;
  {
    const ThreadCalls calls(other_work);
    apart.emplace(server_stream(stub, &CallTest::Stub::ServerStream, request(calltest::kUntilCancel)));
  }
  ASSERT_TRUE(apart->next());

  work->close();
  EXPECT_TRUE(server.typed.unary_cancelled.wait());
  EXPECT_TRUE(server.typed.upload_cancelled.wait());
  closed.raise();
  stopped.join();
  ASSERT_TRUE(held && !*held);
  EXPECT_EQ(status_of(held->error()).code, StatusCode::Cancelled);
  ASSERT_TRUE(later && !*later);
  EXPECT_EQ(status_of(later->error()).code, StatusCode::Cancelled);
  EXPECT_EQ(server.typed.unary_calls.load(), 1) << "the call after the close reached the server";
  tx.release();
  auto uploaded = upload->finish();
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(status_of(uploaded.error()).code, StatusCode::Cancelled);

  for (int i = 0; i < 3; ++i) {
    auto next = apart->next();
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_TRUE(next->has_value());
  }
  EXPECT_FALSE(other_work->closed());
  // Without a work register of its own, a thread's calls join none.
  EXPECT_EQ(thread_calls(), nullptr);
  auto unjoined = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "free"));
  ASSERT_TRUE(unjoined) << unjoined.error().full();
}

TEST_F(CallLayer, ClientStreamSendsEveryMessage) {
  int left = 3;
  auto r = client_stream_call(stub, &CallTest::Stub::PrepareAsyncClientStream,
                              [&]() -> std::optional<CallTestRequest> {
                                if (left == 0) return std::nullopt;
                                return request(0, "m", left--);
                              });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->count(), 6);
  EXPECT_EQ(r->text(), "3");
}

TEST_F(CallLayer, ClientStreamWithoutReplyMessageIsAnError) {
  bool sent = false;
  auto r = client_stream_call(raw, &RawCallTest::Stub::PrepareAsyncClientStream,
                              [&]() -> std::optional<CallTestRequest> {
                                if (std::exchange(sent, true)) return std::nullopt;
                                return request(0);
                              });
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::Internal);
  EXPECT_EQ(status_of(r.error()).message, "Missing response message.");
}

// An upload's messages at hand may wait in gRPC's buffer for the next one, but the last one at
// hand goes out at once: after a burst of messages, with the stream still open and nothing more
// coming, the server has read every one of them.
TEST_F(CallLayer, UploadSendsTheLastMessageAtHandWithoutWaitingForMore) {
  constexpr std::int64_t kBurst = 150;
  auto [tx, rx] = kyr_helper::channel<CallTestRequest>(200);
  for (std::int64_t i = 0; i < kBurst; ++i) ASSERT_TRUE(tx.send(request(0, "m", 1)));
  auto upload = UploadCall<CallTestReply>::start(channel, &CallTest::Stub::PrepareAsyncClientStream, std::move(rx));
  // Twenty seconds that the test could run: a machine that holds it back does not use them up.
  const kyr_testing::RunningClock started;
  constexpr auto kWait = std::chrono::seconds(20);
  while (server.typed.upload_reads.load() < kBurst && started.elapsed() < kWait)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server.typed.upload_reads.load(), kBurst);
  // One more after a pause goes out on its own too.
  ASSERT_TRUE(tx.send(request(0, "m", 1)));
  while (server.typed.upload_reads.load() < kBurst + 1 && started.elapsed() < kWait)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server.typed.upload_reads.load(), kBurst + 1);
  tx.release();
  auto r = upload.finish();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->count(), kBurst + 1);
}

// The keepalive time that the channel settings give, in milliseconds.
int keepalive_time_ms() {
  const grpc::ChannelArguments args = channel_arguments();
  const grpc_channel_args c = args.c_channel_args();
  for (std::size_t i = 0; i < c.num_args; ++i)
    if (std::string_view(c.args[i].key) == GRPC_ARG_KEEPALIVE_TIME_MS) return c.args[i].value.integer;
  return -1;
}

// A string field at any depth, one of a repeated field too, that holds a NUL byte or is too long
// is refused, naming it.
TEST(RequestTexts, EveryStringFieldIsJudged) {
  const std::string nul("a\0b", 3);
  const auto refusal = [](const google::protobuf::Message& m) {
    const auto r = check_request_texts(m);
    return r ? std::string("(accepted)") : r.error().display();
  };
  CallTestRequest plain = request(0, "plain");
  EXPECT_TRUE(check_request_texts(plain));
  EXPECT_EQ(refusal(request(0, nul)),
            "The text `text` of CallTestRequest holds a NUL byte at index 1 of its 3 bytes; a name or text sent to the "
            "server may not hold one");
  ::StringBuffer strings;
  strings.add_strings("first");
  strings.add_strings(nul);
  EXPECT_EQ(refusal(strings),
            "The text `strings` of StringBuffer holds a NUL byte at index 1 of its 3 bytes; a name or text sent to the "
            "server may not hold one");
  ::StringBuffer long_one;
  long_one.add_strings(std::string(kMaxRequestTextBytes + 1, 'n'));
  EXPECT_FALSE(check_request_texts(long_one));
  ::GetTableValuesRequest nested; // a repeated message's string field
  nested.add_columns()->set_column_name("ok");
  nested.add_columns()->set_column_name(nul);
  EXPECT_EQ(refusal(nested),
            "The text `columns.column_name` of GetTableValuesRequest holds a NUL byte at index 1 of its 3 bytes; a name "
            "or text sent to the server may not hold one");
}

// A request whose text holds a NUL byte never leaves, whatever the kind of call: a unary call and
// a server stream never reach the service; a client stream whose first message holds one is not
// started, and one whose later message does is cancelled without sending it.
TEST_F(CallLayer, ATextWithANulByteIsSentByNoKindOfCall) {
  const std::string nul("a\0b", 3);
  const std::string refusal = "The text `text` of CallTestRequest holds a NUL byte at index 1 of its 3 bytes";
  auto unary = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, nul));
  ASSERT_FALSE(unary);
  EXPECT_NE(unary.error().display().find(refusal), std::string::npos);
  EXPECT_EQ(server.typed.unary_calls, 0);

  auto stream = server_stream(stub, &CallTest::Stub::ServerStream, request(0, nul, 3));
  auto first = stream.next();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().display().find(refusal), std::string::npos);
  EXPECT_FALSE(stream.next()->has_value()); // over after the refusal
  EXPECT_EQ(server.typed.stream_calls, 0);

  for (const int bad : {0, 1}) {
    SCOPED_TRACE(bad == 0 ? "the first message" : "a later message");
    int sent = 0;
    auto upload = client_stream_call(stub, &CallTest::Stub::PrepareAsyncClientStream,
                                     [&]() -> std::optional<CallTestRequest> {
                                       if (sent == 3) return std::nullopt;
                                       return request(0, sent++ == bad ? nul : "m", 1);
                                     });
    ASSERT_FALSE(upload);
    EXPECT_NE(upload.error().display().find(refusal), std::string::npos) << upload.error().full();
    if (bad == 1) {
      EXPECT_TRUE(server.typed.upload_cancelled.wait()) << "the stream was ended as complete";
    }
    // Messages before it may be read (or die in the cancelled call's buffer); it never is.
    EXPECT_LE(server.typed.upload_reads, bad) << "the server read the message with the NUL byte";
    std::lock_guard lock(server.typed.mutex);
    EXPECT_EQ(std::count(server.typed.upload_texts.begin(), server.typed.upload_texts.end(), nul), 0);
  }
  // The channel goes on carrying calls.
  EXPECT_TRUE(unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(calltest::kEcho, "after")));
}

TEST(DeadPeerTimeout, ValuesOutsideWholeSecondsInRangeFallBackToTheDefault) {
  struct Case {
    const char* text;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {"0", kDefaultDeadPeerTimeout},     {"-5", kDefaultDeadPeerTimeout},   {"abc", kDefaultDeadPeerTimeout},
      {"", kDefaultDeadPeerTimeout},      {"2s", kDefaultDeadPeerTimeout},   {" 2", kDefaultDeadPeerTimeout},
      {"1.5", kDefaultDeadPeerTimeout},   {"86401", kDefaultDeadPeerTimeout}, {"1", std::chrono::seconds(1)},
      {"86400", std::chrono::seconds(86400)},
  };
  for (const auto& c : cases) {
    setenv(kDeadPeerTimeoutVariable, c.text, 1);
    EXPECT_EQ(dead_peer_timeout(), c.bound) << '"' << c.text << '"';
    // Pings go out after half the bound less the retry's reserve: never every millisecond for a
    // value that is no bound.
    EXPECT_EQ(keepalive_time_ms(), (c.bound - retry_reserve()).count() / 2) << '"' << c.text << '"';
    EXPECT_EQ(retry_reserve(), std::min<std::chrono::milliseconds>(std::chrono::seconds(1), c.bound / 4));
  }
  unsetenv(kDeadPeerTimeoutVariable);
  EXPECT_EQ(dead_peer_timeout(), kDefaultDeadPeerTimeout);
}

TEST(CallLayerNoServer, UnreachableServerIsUnavailable) {
  // A port that was bound once and is closed now.
  int port = 0;
  {
    TestServer gone;
    port = gone.port();
  }
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                           grpc::InsecureChannelCredentials(), channel_arguments());
  CallTest::Stub stub(channel);
  auto r = unary_call(stub, &CallTest::Stub::PrepareAsyncUnary, request(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()).code, StatusCode::Unavailable);

  // The templates fit the storage server's generated stubs of every call kind.
  {
    KyrColormaps::Stub colormaps(channel);
    auto unary = unary_call(colormaps, &KyrColormaps::Stub::PrepareAsyncGetColormap, IdRequest{});
    EXPECT_FALSE(unary);
    KyrFeatureApi::Stub features(channel);
    auto stream =
        server_stream(features, &KyrFeatureApi::Stub::load_feature2, LoadFeature2Request{});
    EXPECT_FALSE(stream.next());
    auto [tx, rx] = kyr_helper::channel<CreateFeatureStream>(200);
    auto upload = UploadCall<FeatureDescription>::start(
        channel, &KyrFeatureApi::Stub::PrepareAsynccreate_feature2, std::move(rx));
    tx.release();
    EXPECT_FALSE(upload.finish());
  }
}

} // namespace
} // namespace kyr_network
