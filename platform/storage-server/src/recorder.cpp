#include "kyr_storage_server/recorder.hpp"

namespace kyr_storage_server {

std::vector<std::string> RecordedCall::metadata_values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::size_t Recorder::begin(std::string path,
                            std::vector<std::pair<std::string, std::string>> metadata) {
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = calls_.size();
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
    if (call < calls_.size()) calls_[call].messages.push_back(std::move(message));
  }
  changed_.notify_all();
}

void Recorder::end(std::size_t call, CallEnd how) {
  {
    std::lock_guard lock(mutex_);
    if (call < calls_.size()) calls_[call].end = how;
  }
  changed_.notify_all();
}

std::vector<RecordedCall> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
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
}

bool Recorder::wait_until(const std::function<bool(const std::vector<RecordedCall>&)>& ready,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(calls_); });
}

std::optional<RecordedCall> Recorder::wait_for_end(std::size_t number,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const bool ended = changed_.wait_for(lock, timeout, [&] {
    return number < calls_.size() && calls_[number].end != CallEnd::Open;
  });
  if (!ended) return std::nullopt;
  return calls_[number];
}

std::vector<RecordedCall> Recorder::wait_for_ended(const std::string& path, std::size_t count,
                                                   std::chrono::milliseconds timeout) const {
  std::vector<RecordedCall> out;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    out.clear();
    for (const auto& c : calls_) {
      if (c.path == path && c.end != CallEnd::Open) out.push_back(c);
    }
    return out.size() >= count;
  });
  return out;
}

} // namespace kyr_storage_server
