#pragma once
// An in-process server on 127.0.0.1 for the call-layer tests: the typed CallTest service and a
// raw handler for RawCallTest that sends what a typed service cannot.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

#include "calltest.grpc.pb.h"
#include "kyr_network/call.hpp"

namespace calltest {

// What the typed service does, chosen by CallTestRequest.mode.
enum Mode : int {
  kEcho = 0,         // reply with the text (unary), `count` replies (stream), the sum (upload)
  kFail = 1,         // fail with code `count`, message `text` and `details`
  kSized = 2,        // reply with a message of exactly `size` encoded bytes
  kCompressed = 3,   // reply compressed with gzip
  kUntilCancel = 4,  // keep the call open until the client cancels it (unary: answer nothing until then)
  kReplyThenFail = 5 // stream: `count` replies, then fail like kFail
};

// A flag that a server handler raises and a test waits for.
class Flag {
public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  // Waits for the flag; the long bound only keeps a broken test from hanging.
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return raised_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

inline grpc::Status failure(const CallTestRequest& r) {
  return grpc::Status(static_cast<grpc::StatusCode>(r.count()), r.text(), r.details());
}

// A reply whose encoding is exactly `size` bytes (size >= 2^21 + 5): field 2 with a 4-byte
// length prefix.
inline CallTestReply sized_reply(std::int64_t size) {
  CallTestReply reply;
  reply.set_payload(std::string(static_cast<std::size_t>(size - 5), 'x'));
  return reply;
}

// Echoes the request header "kyr-client" as the response header "x-echo" and adds the trailer
// "x-trailer".
inline void echo_headers(grpc::ServerContext* context) {
  const auto& headers = context->client_metadata();
  auto it = headers.find("kyr-client");
  if (it == headers.end()) return;
  context->AddInitialMetadata("x-echo", std::string(it->second.data(), it->second.size()));
  context->AddTrailingMetadata("x-trailer", "t");
}

class TypedService final : public CallTest::Service {
public:
  Flag stream_cancelled;
  std::atomic<int> unary_calls{0}; // unary calls that reached the service
  std::atomic<int> stream_calls{0}; // server-streaming calls that reached the service
  Flag unary_started;   // a kUntilCancel unary call has reached the server
  Flag unary_cancelled; // and the client cancelled it
  Flag upload_cancelled;
  Flag upload_first_read; // an upload's first message has arrived
  std::mutex mutex;
  std::vector<std::string> upload_texts; // what the last upload received
  std::atomic<std::int64_t> upload_reads{0}; // messages of uploads read so far

  grpc::Status Unary(grpc::ServerContext* context, const CallTestRequest* request,
                     CallTestReply* reply) override {
    ++unary_calls;
    echo_headers(context);
    switch (request->mode()) {
    case kFail: return failure(*request);
    case kSized: *reply = sized_reply(request->size()); return grpc::Status::OK;
    case kCompressed: context->set_compression_algorithm(GRPC_COMPRESS_GZIP); break;
    case kUntilCancel:
      unary_started.raise();
      while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      unary_cancelled.raise();
      return grpc::Status::CANCELLED;
    default: break;
    }
    reply->set_text(request->text());
    return grpc::Status::OK;
  }

  grpc::Status ServerStream(grpc::ServerContext* context, const CallTestRequest* request,
                            grpc::ServerWriter<CallTestReply>* writer) override {
    ++stream_calls;
    if (request->mode() == kFail) return failure(*request);
    if (request->mode() == kCompressed) context->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    if (request->mode() == kUntilCancel) {
      CallTestReply reply;
      reply.set_text("tick");
      while (writer->Write(reply)) {
      }
      if (context->IsCancelled()) stream_cancelled.raise();
      return grpc::Status::CANCELLED;
    }
    for (std::int64_t i = 0; i < (request->mode() == kReplyThenFail ? 2 : request->count()); ++i) {
      CallTestReply reply;
      reply.set_count(i);
      if (request->mode() == kSized) reply = sized_reply(request->size());
      if (!writer->Write(reply)) return grpc::Status::CANCELLED;
    }
    if (request->mode() == kReplyThenFail) return failure(*request);
    return grpc::Status::OK;
  }

  grpc::Status ClientStream(grpc::ServerContext* context,
                            grpc::ServerReader<CallTestRequest>* reader,
                            CallTestReply* reply) override {
    echo_headers(context);
    CallTestRequest request;
    std::vector<std::string> texts;
    std::int64_t sum = 0;
    while (reader->Read(&request)) {
      if (request.mode() == kFail) return failure(request); // refuse at once
      if (request.mode() == kCompressed) context->set_compression_algorithm(GRPC_COMPRESS_GZIP);
      texts.push_back(request.text());
      sum += request.count();
      ++upload_reads;
      if (texts.size() == 1) upload_first_read.raise();
    }
    {
      std::lock_guard lock(mutex);
      upload_texts = texts;
    }
    if (context->IsCancelled()) {
      upload_cancelled.raise();
      return grpc::Status::CANCELLED;
    }
    reply->set_count(sum);
    reply->set_text(std::to_string(texts.size()));
    return grpc::Status::OK;
  }
};

// Answers every RawCallTest method: reads all requests, then acts on the first one's mode:
// kEcho (0) ends OK without any message, 1 sends bytes that do not decode and ends OK,
// 2 sends two messages and ends OK.
class RawService final : public grpc::CallbackGenericService {
public:
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    return new Reactor;
  }

private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
  public:
    Reactor() { StartRead(&in_); }
    void OnReadDone(bool ok) override {
      if (ok) {
        if (!have_first_) {
          std::vector<grpc::Slice> slices;
          (void)in_.Dump(&slices);
          std::string bytes;
          for (const auto& s : slices)
            bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
          first_.ParseFromString(bytes);
          have_first_ = true;
        }
        StartRead(&in_);
        return;
      }
      if (first_.mode() == 1) out_.emplace_back("\x0a\x05\x61", 3); // truncated text field
      if (first_.mode() == 2) {
        CallTestReply a, b;
        a.set_text("first");
        b.set_text("second");
        out_.push_back(a.SerializeAsString());
        out_.push_back(b.SerializeAsString());
      }
      WriteNext();
    }
    void OnWriteDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status::CANCELLED);
        return;
      }
      WriteNext();
    }
    void OnDone() override { delete this; }

  private:
    void WriteNext() {
      if (next_ == out_.size()) {
        Finish(grpc::Status::OK);
        return;
      }
      grpc::Slice slice(out_[next_]);
      ++next_;
      buffer_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&buffer_);
    }
    grpc::ByteBuffer in_, buffer_;
    CallTestRequest first_;
    bool have_first_ = false;
    std::vector<std::string> out_;
    std::size_t next_ = 0;
  };
};

class TestServer {
public:
  TestServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&typed);
    builder.RegisterCallbackGenericService(&raw_);
    server_ = builder.BuildAndStart();
  }
  ~TestServer() { server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }

  int port() const { return port_; }
  std::shared_ptr<grpc::Channel> channel() const {
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                     grpc::InsecureChannelCredentials(),
                                     kyr_network::channel_arguments());
  }

  TypedService typed;

private:
  RawService raw_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

} // namespace calltest
