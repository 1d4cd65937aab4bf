#pragma once
// The stand-in server's shared state: the recorder, the scripted replies and the tables. Every
// service object of the server works on one ServerState.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyr_storage_server/recorder.hpp"

namespace kyr_storage_server {

/// A scripted refusal: the call ends with this status once `after_messages` request messages
/// have been read (0: before the first one).
struct Refusal {
  int code = 9; // a grpc::StatusCode value (9: FAILED_PRECONDITION)
  std::string message;
  std::string details; // the status's binary details (the server's error JSON)
  std::size_t after_messages = 0;
};

/// What the server does on calls of one method path until the script is changed.
struct CallScript {
  std::optional<Refusal> refusal;
  /// Waits this long before each read: a slow reader.
  std::chrono::milliseconds read_delay{0};
  /// Stops reading after this many messages until `ServerState::resume_reading()`.
  std::optional<std::size_t> pause_after;
};

/// A feature stored by a successful create call.
struct StoredFeature {
  std::int64_t id = 0;
  std::string name;
  std::int64_t feature_class_id = 0;
  int feature_type = 0;
  std::size_t call = 0; // the recorded call that created it
};

/// A geometry replaced by a successful update call.
struct StoredUpdate {
  std::uint64_t geometry_id = 0;
  std::size_t call = 0;
};

/// A hull stored by a successful hull upload.
struct StoredHull {
  std::int64_t id = 0;
  std::uint64_t geometry_id = 0;
  std::int64_t version_id = 0;
  std::size_t call = 0;
};

class ServerState {
public:
  Recorder recorder;

  void set_script(const std::string& path, CallScript script);
  void clear_scripts();
  CallScript script(const std::string& path) const;

  /// Lets paused readers go on.
  void resume_reading();
  /// Blocks a reader that is paused until `resume_reading()` or until `give_up()` holds;
  /// checked again every few milliseconds.
  template <typename GiveUp>
  void wait_while_paused(GiveUp give_up) {
    std::unique_lock lock(mutex_);
    while (!resumed_ && !give_up()) gate_.wait_for(lock, std::chrono::milliseconds(5));
  }

  // Tables.
  StoredFeature add_feature(std::string name, std::int64_t feature_class_id, int feature_type,
                            std::size_t call);
  void add_update(std::uint64_t geometry_id, std::size_t call);
  StoredHull add_hull(std::uint64_t geometry_id, std::size_t call);
  std::vector<StoredFeature> features() const;
  std::vector<StoredUpdate> updates() const;
  std::vector<StoredHull> hulls() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool resumed_ = false;
  std::map<std::string, CallScript> scripts_;
  std::int64_t next_feature_id_ = 1;
  std::int64_t next_hull_id_ = 1;
  std::map<std::int64_t, StoredFeature> features_;
  std::vector<StoredUpdate> updates_;
  std::vector<StoredHull> hulls_;
};

} // namespace kyr_storage_server
