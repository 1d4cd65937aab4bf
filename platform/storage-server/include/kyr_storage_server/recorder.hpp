#pragma once
// What the stand-in server saw: every call with its method path, the client's metadata, the
// request messages in arrival order and how the call ended. Recording is for tests: it keeps at
// most a set number of the latest calls (the oldest go first), or nothing when turned off.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

namespace kyr_storage_server {

/// How a recorded call ended.
enum class CallEnd {
  Open,      // still running
  Completed, // the client ended its request stream and the server replied (OK or refusal)
  Refused,   // the server ended the call with a scripted error
  Cancelled, // the client cancelled the call (or the connection broke)
};

struct RecordedCall {
  std::size_t number = 0; // 0-based, in order of arrival
  std::string path;       // "/Service/method"
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<std::shared_ptr<const google::protobuf::Message>> messages;
  CallEnd end = CallEnd::Open;

  /// The values of a metadata key, in order.
  std::vector<std::string> metadata_values(const std::string& key) const;

  /// Message `i` as its generated type; nullptr when it is of another type.
  template <typename M>
  const M* message(std::size_t i) const {
    if (i >= messages.size()) return nullptr;
    return dynamic_cast<const M*>(messages[i].get());
  }
  /// Copies of all messages as their generated type (empty when they are of another type).
  template <typename M>
  std::vector<M> messages_as() const {
    std::vector<M> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
      const auto* typed = dynamic_cast<const M*>(m.get());
      if (!typed) return {};
      out.push_back(*typed);
    }
    return out;
  }
};

/// Thread-safe log of calls. Services append; tests read snapshots and wait for conditions.
class Recorder {
public:
  /// Calls kept unless set otherwise.
  static constexpr std::size_t kDefaultLimit = 100000;

  /// Keeps at most the latest `max_calls` calls; 0 turns recording off (calls still get their
  /// numbers, but nothing of them is kept).
  void set_limit(std::size_t max_calls);
  std::size_t limit() const;

  /// Starts the record of a new call; returns its number.
  std::size_t begin(std::string path, std::vector<std::pair<std::string, std::string>> metadata);
  void add_message(std::size_t call, std::shared_ptr<const google::protobuf::Message> message);
  /// Whether call `call` is kept (its messages are recorded).
  bool keeps(std::size_t call) const;
  void end(std::size_t call, CallEnd how);

  /// A snapshot of every call so far.
  std::vector<RecordedCall> calls() const;
  /// A snapshot of the calls of one method path.
  std::vector<RecordedCall> calls(const std::string& path) const;
  void clear();

  /// Waits until `ready(calls)` holds; false when `timeout` passes first (a broken test must not
  /// hang; no test relies on the bound).
  bool wait_until(const std::function<bool(const std::vector<RecordedCall>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  /// Waits until call `number` has ended; gives its record.
  std::optional<RecordedCall> wait_for_end(std::size_t number,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  /// Waits until `count` calls of `path` have ended; gives those calls.
  std::vector<RecordedCall> wait_for_ended(const std::string& path, std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
  // The kept call of this number, or null when it was never kept or has been dropped.
  RecordedCall* find_locked(std::size_t number);
  const RecordedCall* find_locked(std::size_t number) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<RecordedCall> calls_; // numbers first_ .. first_ + size - 1
  std::size_t first_ = 0;
  std::size_t next_ = 0;
  std::size_t limit_ = kDefaultLimit;
};

} // namespace kyr_storage_server
