/*
 * Keeps a numbered log of calls in a bounded queue and lets other threads wait until the log
 * reaches some state. begin appends a call and returns its number, which add_message and end later
 * use to find it again. The kept calls have consecutive numbers, so the call at index i has number
 * first_ + i, and each removal from the front must move first_ along. One mutex guards the log,
 * and changes to kept calls wake the waiters through changed_.
 */
#include "kyr_storage_server/recorder.hpp"

namespace kyr_storage_server {

std::vector<std::string> RecordedCall::metadata_values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata) {
    if (k == key) out.push_back(v);
  }
  return out;
}

void Recorder::set_limit(std::size_t max_calls) {
  std::lock_guard lock(mutex_);
  limit_ = max_calls;
  while (calls_.size() > limit_) {
    calls_.pop_front();
    ++first_;
  }
}

std::size_t Recorder::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

RecordedCall* Recorder::find_locked(std::size_t number) {
  // With first_ at 5 and three calls kept, numbers 5 to 7 are found, and 6 gives index 1. The
  // first test also keeps the unsigned subtraction from wrapping.
  if (number < first_ || number - first_ >= calls_.size()) return nullptr;
  return &calls_[number - first_];
}

const RecordedCall* Recorder::find_locked(std::size_t number) const {
  if (number < first_ || number - first_ >= calls_.size()) return nullptr;
  return &calls_[number - first_];
}

std::size_t Recorder::begin(std::string path,
                            std::vector<std::pair<std::string, std::string>> metadata) {
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = next_++;
    if (limit_ == 0) {
      // A limit of 0 still uses up numbers; moving first_ up to next_ makes find_locked miss this
      // call.
      first_ = next_;
      return number;
    }
    if (calls_.size() >= limit_) {
      calls_.pop_front();
      ++first_;
    }
    if (calls_.empty()) first_ = number;
    RecordedCall call;
    call.number = number;
    call.path = std::move(path);
    call.metadata = std::move(metadata);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
  return number;
}

void Recorder::add_message(std::size_t call,
                           std::shared_ptr<const google::protobuf::Message> message) {
  {
    std::lock_guard lock(mutex_);
    if (auto* c = find_locked(call)) c->messages.push_back(std::move(message));
    else return;
  }
  changed_.notify_all();
}

bool Recorder::keeps(std::size_t call) const {
  std::lock_guard lock(mutex_);
  return find_locked(call) != nullptr;
}

void Recorder::end(std::size_t call, CallEnd how) {
  {
    std::lock_guard lock(mutex_);
    if (auto* c = find_locked(call)) c->end = how;
    else return;
  }
  changed_.notify_all();
}

std::vector<RecordedCall> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return std::vector<RecordedCall>(calls_.begin(), calls_.end());
}

std::vector<RecordedCall> Recorder::calls(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_) {
    if (c.path == path) out.push_back(c);
  }
  return out;
}

void Recorder::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  first_ = next_;
}

bool Recorder::wait_until(const std::function<bool(const std::vector<RecordedCall>&)>& ready,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const std::vector<RecordedCall> snapshot(calls_.begin(), calls_.end());
    return ready(snapshot);
  });
}

std::optional<RecordedCall> Recorder::wait_for_end(std::size_t number,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // A call that was dropped, or not kept at all, is not found, so waiting for it lasts the full
  // timeout and gives nullopt.
  const bool ended = changed_.wait_for(lock, timeout, [&] {
    const auto* c = find_locked(number);
    return c && c->end != CallEnd::Open;
  });
  if (!ended) return std::nullopt;
  // The lock is held again since the predicate succeeded, so the call is still there.
  return *find_locked(number);
}

std::vector<RecordedCall> Recorder::wait_for_ended(const std::string& path, std::size_t count,
                                                   std::chrono::milliseconds timeout) const {
  std::vector<RecordedCall> out;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    // The predicate may run several times, so it starts afresh; after a timeout, out holds the
    // matches of the last run, perhaps fewer than count.
    out.clear();
    for (const auto& c : calls_) {
      if (c.path == path && c.end != CallEnd::Open) out.push_back(c);
    }
    return out.size() >= count;
  });
  return out;
}

} // namespace kyr_storage_server
