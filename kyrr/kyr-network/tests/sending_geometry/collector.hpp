#pragma once
// Test helpers of the upload buffers: a real bounded channel drained by a collecting receiver on
// a thread of its own, and readers of the collected envelopes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_helper/channel.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace sending_test {

namespace sg = kyr_network::sending_geometry;

/// The envelope as the server reads it: one that carries its member in encoded form (see
/// sending_geometry::encoded_envelope) parsed into the member, so that tests see its fields.
template <typename Envelope>
Envelope as_received(Envelope&& e) {
  if (e.msg_case() != Envelope::MSG_NOT_SET) return std::move(e);
  Envelope parsed;
  EXPECT_TRUE(parsed.ParseFromString(e.SerializeAsString()));
  return parsed;
}

/// A bounded channel whose receiving end collects every message (as the server reads it) until
/// the last sending handle is gone.
template <typename Envelope>
class Collector {
public:
  explicit Collector(std::size_t capacity = 4) {
    auto [tx, rx] = kyr_helper::channel<Envelope>(capacity);
    sender_ = std::move(tx);
    thread_ = std::jthread([this, rx = std::move(rx)](std::stop_token stop) mutable {
      while (auto m = rx.receive(stop)) {
        std::lock_guard lock(mutex_);
        messages_.push_back(as_received(std::move(*m)));
      }
      std::lock_guard lock(mutex_);
      done_ = true;
      cv_.notify_all();
    });
  }
  ~Collector() {
    thread_.request_stop();
  }

  /// A new sending handle.
  kyr_helper::Sender<Envelope> sender() const { return sender_; }
  /// Gives up the collector's own handle (the channel ends when the code under test releases
  /// the others).
  void release() { sender_.release(); }

  /// Waits for the end of the channel (every handle released) and returns what was received. A
  /// channel that does not end in time is a test failure (a handle was not released).
  std::vector<Envelope> finish() {
    release();
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done_; })) {
      lock.unlock();
      thread_.request_stop();
      thread_.join();
      ADD_FAILURE() << "the channel did not end: a sending handle is still alive";
      lock.lock();
    }
    return std::move(messages_);
  }

  /// Messages received so far (the channel stays open).
  std::size_t received() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

private:
  kyr_helper::Sender<Envelope> sender_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Envelope> messages_;
  bool done_ = false;
  std::jthread thread_; // last: joins before the members it uses go away
};

/// A sending handle whose receiving end is gone.
template <typename Envelope>
kyr_helper::Sender<Envelope> closed_sender() {
  auto [tx, rx] = kyr_helper::channel<Envelope>(4);
  (void)rx; // dropped at the end of this scope
  return std::move(tx);
}

inline sg::GeometryId test_id(std::uint8_t seed) {
  sg::GeometryId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

inline std::string id_bytes(const sg::GeometryId& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

/// The member names of the collected envelopes, for order checks.
template <typename Envelope>
std::vector<std::string> member_names(const std::vector<Envelope>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    const auto* field = m.GetReflection()->GetOneofFieldDescriptor(
        m, m.GetDescriptor()->FindOneofByName("msg"));
    out.push_back(field ? field->name() : "none");
  }
  return out;
}

} // namespace sending_test
