/*
 * Streams messages from a producer to a test server and checks how the call ends. The producer
 * writes into a channel whose receiving end belongs to the running call; releasing the last sender
 * ends the request stream, and finish then returns the reply or the error. finish can also take
 * the producer's status: a failed send gives way to the server's status, while a failure of the
 * producer's own cancels the call and becomes the result.
 */
#include "kyr_network/call.hpp"

#include <gtest/gtest.h>

#include "calltest_server.hpp"

namespace kyr_network {
namespace {

using calltest::TestServer;

CallTestRequest message(std::string text, int mode = calltest::kEcho, std::int64_t count = 1) {
  CallTestRequest r;
  r.set_text(std::move(text));
  r.set_mode(mode);
  r.set_count(count);
  return r;
}

class Upload : public ::testing::Test {
protected:
  // Hands the only sender to the caller through `tx`, so releasing that one handle is enough to
  // end the stream.
  UploadCall<CallTestReply> open(kyr_helper::Sender<CallTestRequest>& tx) {
    auto [sender, receiver] = kyr_helper::channel<CallTestRequest>(200);
    tx = std::move(sender);
    return UploadCall<CallTestReply>::start(
        server.channel(), &CallTest::Stub::PrepareAsyncClientStream, std::move(receiver));
  }

  TestServer server;
};

TEST_F(Upload, SendsEveryQueuedMessageInOrderAndReturnsTheReply) {
  kyr_helper::Sender<CallTestRequest> tx;
  auto call = open(tx);
  ASSERT_TRUE(tx.send(message("header")));
  // With header and footer this makes 502 messages, more than the 200 the channel is made with, so
  // the call has to drain it before finish is reached.
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(tx.send(message("buffer " + std::to_string(i))));
  ASSERT_TRUE(tx.send(message("footer")));
  tx.release(); // the last handle ends the request stream
  auto reply = call.finish();
  ASSERT_TRUE(reply) << reply.error().full();
  EXPECT_EQ(reply->count(), 502);
  std::lock_guard lock(server.typed.mutex);
  ASSERT_EQ(server.typed.upload_texts.size(), 502u);
  EXPECT_EQ(server.typed.upload_texts.front(), "header");
  EXPECT_EQ(server.typed.upload_texts[1], "buffer 0");
  EXPECT_EQ(server.typed.upload_texts.back(), "footer");
}

TEST_F(Upload, HeaderAndFooterOnlyIsTwoMessages) {
  auto [tx, rx] = kyr_helper::channel<CallTestRequest>(200);
  Metadata response;
  // `response` is filled through a pointer, so it must outlive the call and is read only after
  // finish.
  auto call =
      UploadCall<CallTestReply>::start(server.channel(), &CallTest::Stub::PrepareAsyncClientStream,
                                       std::move(rx), {{{"kyr-client", "up"}}, &response});
  ASSERT_TRUE(tx.send(message("header")));
  ASSERT_TRUE(tx.send(message("footer")));
  tx.release();
  auto reply = call.finish();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), "2");
  EXPECT_NE(std::find(response.begin(), response.end(),
                      std::pair<std::string, std::string>("x-echo", "up")),
            response.end());
}

TEST_F(Upload, ServerRefusalReachesTheProducerAsTheServerStatus) {
  kyr_helper::Sender<CallTestRequest> tx;
  auto call = open(tx);
  // In this mode the count carries the status code with which the server ends the call.
  auto refuse = message("area is locked", calltest::kFail, grpc::StatusCode::FAILED_PRECONDITION);
  refuse.set_details(R"({"AreaAlreadyLocked":{"feature_name":"f"}})");
  kyr_helper::Status sent = tx.send(refuse);
  // The producer keeps going until the call has ended and its sends fail.
  for (int i = 0; sent && i < 1000000; ++i)
    sent = tx.send(message("more"));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().holds<kyr_helper::ChannelError>());

  // `sent` says only that the channel is closed; the reason is in the server's status, which
  // finish must prefer.
  auto result = call.finish(sent);
  ASSERT_FALSE(result);
  const auto* status = result.error().get<GrpcStatus>();
  ASSERT_NE(status, nullptr) << result.error().full();
  EXPECT_EQ(status->code, StatusCode::FailedPrecondition);
  EXPECT_EQ(status->message, "area is locked");
  EXPECT_EQ(status->details, R"({"AreaAlreadyLocked":{"feature_name":"f"}})");
}

TEST_F(Upload, AbandonedUploadIsCancelledAndReleasesTheProducer) {
  kyr_helper::Sender<CallTestRequest> tx;
  {
    auto call = open(tx);
    ASSERT_TRUE(tx.send(message("header")));
    // Makes sure the server is already handling the call, so that its handler can notice the
    // cancellation.
    ASSERT_TRUE(server.typed.upload_first_read.wait());
  } // dropped while the producer still holds its handle
  EXPECT_TRUE(server.typed.upload_cancelled.wait());
  auto sent = tx.send(message("late"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "Failed to send to channel");
}

TEST_F(Upload, ProducerFailureCancelsTheCallAndIsTheResult) {
  kyr_helper::Sender<CallTestRequest> tx;
  auto call = open(tx);
  ASSERT_TRUE(tx.send(message("header")));
  ASSERT_TRUE(server.typed.upload_first_read.wait());
  kyr_helper::Status producer = kyr_helper::fail_message("Could not read the input file");
  // `tx` is still held, so the request stream is open; finish must cancel here and not wait for
  // the sender to be released.
  auto result = call.finish(producer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Could not read the input file");
  EXPECT_TRUE(server.typed.upload_cancelled.wait()); // never ended as if complete
}

TEST_F(Upload, ExplicitCancelFailsTheCallWithCancelled) {
  kyr_helper::Sender<CallTestRequest> tx;
  auto call = open(tx);
  ASSERT_TRUE(tx.send(message("header")));
  ASSERT_TRUE(server.typed.upload_first_read.wait());
  call.cancel();
  // Returns although the sender was never released, because the cancellation has ended the call.
  auto result = call.finish();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().holds<GrpcStatus>());
  EXPECT_EQ(result.error().get<GrpcStatus>()->code, StatusCode::Cancelled);
  EXPECT_TRUE(server.typed.upload_cancelled.wait());
}

} // namespace
} // namespace kyr_network
