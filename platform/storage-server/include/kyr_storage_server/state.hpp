#pragma once
// The stand-in server's shared state: the recorder, the scripted replies and the tables. Every
// service object of the server works on one ServerState.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "kyr_storage_server/recorder.hpp"

namespace kyr_storage_server {

/// What each entry of a list is judged by before the caller sees it: read on its class, on its
/// feature's class, on what its model-tree link points to, on it as an element or a model
/// property, or its being the caller's own (an admin's: all).
enum class ListedBy { Class, Feature, LinkTarget, Element, ModelProperty, Ownership };

/// A scripted refusal: the call ends with this status once `after_messages` request messages
/// have been read (0: before the first one); a feature download ends so once it has sent
/// `after_messages` messages, and gives back a lock it took for the call.
struct Refusal {
  int code = 9; // a grpc::StatusCode value (9: FAILED_PRECONDITION)
  std::string message;
  std::string details; // the status's binary details (the server's error JSON)
  std::size_t after_messages = 0;
};

/// How the server answered a request's "authorization".
struct Admission {
  bool admitted = false;
  std::string refusal; // UNAUTHENTICATED with this message when not admitted
  /// A session id to hand out in the response headers.
  std::optional<std::string> new_session;
  /// The admitted user's name; empty when no user is known (everyone is admitted).
  std::string user;
  /// Set when the caller was admitted but lacks the right the method needs: the call ends with it.
  std::optional<Refusal> denied;
};

/// What the server does on calls of one method path until the script is changed.
struct CallScript {
  std::optional<Refusal> refusal;
  /// Waits this long before each read: a slow reader.
  std::chrono::milliseconds read_delay{0};
  /// Stops reading after this many messages until `ServerState::resume_reading()`; a download
  /// stops writing after this many messages the same way.
  std::optional<std::size_t> pause_after{};
  /// Holds each admitted call of a unary or server-streaming method before it answers, until
  /// `ServerState::resume_reading()` or until the client cancels: a server that does not answer.
  /// (A client stream is held with `pause_after` 0.)
  bool hold = false;
};

/// The request messages of an upload, kept as the stored geometry: their encoded bytes one after
/// the other, and their message type. A message held parsed takes several times its encoded size
/// (a small part of a collection a kilobyte and more), so the stored form is the encoded one and
/// its readers parse what they use.
class StoredStream {
public:
  /// The encoded form of `messages`, all of one generated type.
  template <typename Message>
  static std::shared_ptr<const StoredStream> of(std::span<const std::shared_ptr<const Message>> messages) {
    auto out = std::make_shared<StoredStream>();
    out->type_ = Message::descriptor();
    out->ends_.reserve(messages.size());
    for (const auto& m : messages) {
      m->AppendToString(&out->bytes_);
      out->ends_.push_back(out->bytes_.size());
    }
    out->bytes_.shrink_to_fit();
    return out;
  }

  /// The encoded form built one message at a time as it arrives, the same as `of` makes of them
  /// all, without holding them parsed.
  class Builder {
  public:
    explicit Builder(const google::protobuf::Descriptor* type) : out_(std::make_shared<StoredStream>()) {
      out_->type_ = type;
    }
    void add(const google::protobuf::Message& m) {
      m.AppendToString(&out_->bytes_);
      out_->ends_.push_back(out_->bytes_.size());
    }
    std::size_t size() const { return out_->ends_.size(); }
    /// The messages added so far, as a stored stream (the builder is left empty).
    std::shared_ptr<const StoredStream> finish() && {
      out_->bytes_.shrink_to_fit();
      out_->ends_.shrink_to_fit();
      return std::move(out_);
    }
    /// Message `i` parsed into `out`; false when it does not parse.
    bool parse(std::size_t i, google::protobuf::Message& out) const { return out_->parse(i, out); }

  private:
    std::shared_ptr<StoredStream> out_;
  };

  /// The generated type of the messages.
  const google::protobuf::Descriptor* type() const { return type_; }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  /// Message `i` parsed into `out` (of the stored type); false when it does not parse.
  bool parse(std::size_t i, google::protobuf::Message& out) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return out.ParseFromArray(bytes_.data() + begin, static_cast<int>(ends_[i] - begin));
  }

private:
  const google::protobuf::Descriptor* type_ = nullptr;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

/// A stored upload, shared and never changed.
using StoredMessages = std::shared_ptr<const StoredStream>;

/// The stored messages parsed as their generated type (empty when they are of another type).
template <typename M>
std::vector<M> typed_messages(const StoredStream& messages) {
  if (messages.type() != M::descriptor()) return {};
  std::vector<M> out(messages.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!messages.parse(i, out[i])) return {};
  return out;
}

/// A feature stored by a successful create call.
struct StoredFeature {
  std::int64_t id = 0;
  std::string name;
  std::int64_t feature_class_id = 0;
  int feature_type = 0;
  std::size_t call = 0; // the number of the call that created it (in the recorder when recording)
  StoredMessages messages; // the create call's request messages
};

/// A geometry replaced by a successful update call.
struct StoredUpdate {
  std::uint64_t geometry_id = 0;
  std::size_t call = 0;
  /// The update's request messages; only the latest update of a geometry keeps them.
  StoredMessages messages;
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

  // Users and sessions. With no user known, every request is admitted and no session is handed
  // out. Otherwise "Basic" with a known user's password opens a session whose id goes back in the
  // response header "session_id", and "Session <id>" of an open session is admitted; an unknown
  // or expired session is refused with "Invalid session". At most kMaxSessions sessions stay
  // open: a login beyond them ends the oldest.
  /// Adds a user, or gives a known user a new password (the one Basic checks from then on).
  void add_user(std::string name, std::string password);
  /// Forgets a user and ends its sessions.
  void remove_user(const std::string& name);
  /// The known users' names, in name order.
  std::vector<std::string> user_names() const;
  Admission admit(const std::optional<std::string>& authorization);
  static constexpr std::size_t kMaxSessions = 4096;
  /// The user admitted for the call this thread serves; empty when no user is known.
  static const std::string& current_caller();
  /// Ends every open session: their next request gets "Invalid session".
  void expire_sessions();
  /// The id of the next session to open (once), instead of a made-up one.
  void set_next_session_id(std::string id);
  /// A session id that scripted refusals of `path` send in their trailers (a reply that ends
  /// with its headers); empty: none.
  void set_refusal_session_id(const std::string& path, std::string id);
  std::string refusal_session_id(const std::string& path) const;

  /// The admission of a call (`call`: its server context) that the rights gate made before the
  /// call's handler ran: its caller and its new session. The handler takes it instead of
  /// admitting the caller again; a call the gate did not admit is refused, and so is every call
  /// while it is unset.
  using CallAdmission = std::function<std::optional<Admission>(const void* call)>;
  void set_call_admission(CallAdmission admission);
  Admission call_admission(const void* call) const;
  /// The check of a list's filter: a list handler tells before it answers that it judges each
  /// entry `by` what its method's row names; a refusal when the row names another filter or is
  /// no list. Unset, every list is refused.
  using ListCheck = std::function<std::optional<Refusal>(const void* call, ListedBy by)>;
  void set_list_check(ListCheck check);
  std::optional<Refusal> check_list(const void* call, ListedBy by) const;

  // The answers of KyrNetworkApi.
  void set_server_version(std::string semver);
  std::string server_version() const;
  void set_build_info(std::string version, std::string commit_hash);
  std::pair<std::string, std::string> build_info() const;

  void set_script(const std::string& path, CallScript script);
  void clear_scripts();
  /// The script of the method `path`. A script set for `kEveryMethod` that holds adds its hold
  /// to every method's: unary and server-streaming calls wait before they answer, client
  /// streams before their first message is read.
  CallScript script(const std::string& path) const;
  /// The path whose script applies to every method (its hold only).
  static constexpr const char* kEveryMethod = "*";

  /// Lets paused readers go on.
  void resume_reading();
  /// Blocks a reader that is paused until `resume_reading()` or until `give_up()` holds;
  /// checked again every few milliseconds.
  template <typename GiveUp>
  void wait_while_paused(GiveUp give_up) {
    std::unique_lock lock(mutex_);
    ++paused_readers_;
    while (!resumed_ && !give_up()) gate_.wait_for(lock, std::chrono::milliseconds(5));
    --paused_readers_;
  }
  /// Readers waiting in `wait_while_paused` now.
  std::size_t paused_readers() const {
    std::lock_guard lock(mutex_);
    return paused_readers_;
  }

  // Tables.
  StoredFeature add_feature(std::string name, std::int64_t feature_class_id, int feature_type,
                            std::size_t call, StoredMessages messages = {});
  void add_update(std::uint64_t geometry_id, std::size_t call, StoredMessages messages = {});
  /// Forgets a deleted feature: its stored upload, its updates and its hulls.
  void remove_feature(std::int64_t id);
  StoredHull add_hull(std::uint64_t geometry_id, std::size_t call);
  std::vector<StoredFeature> features() const;
  /// The class of a stored feature; none for an unknown one.
  std::optional<std::int64_t> feature_class_of(std::int64_t id) const;
  /// The stored upload of a feature (null when it has none or is unknown).
  StoredMessages feature_messages(std::int64_t id) const;
  std::vector<StoredUpdate> updates() const;
  std::vector<StoredHull> hulls() const;

private:
  Admission admit_locked(const std::optional<std::string>& authorization);

  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool resumed_ = false;
  std::size_t paused_readers_ = 0;
  std::map<std::string, CallScript> scripts_;
  std::int64_t next_feature_id_ = 1;
  std::int64_t next_hull_id_ = 1;
  std::map<std::int64_t, StoredFeature> features_;
  std::vector<StoredUpdate> updates_;
  std::vector<StoredHull> hulls_;
  std::map<std::string, std::string> users_;
  std::map<std::string, std::string> sessions_; // id -> user
  // The session ids in the order they were handed out: beyond kMaxSessions the oldest is
  // forgotten (its client logs in again on "Invalid session"), so that clients that log in on
  // every call cannot grow the table without bound. May hold ids already gone from sessions_.
  std::deque<std::string> session_order_;
  std::optional<std::string> next_session_id_;
  std::map<std::string, std::string> refusal_session_ids_;
  CallAdmission call_admission_; // set once, before the server starts
  ListCheck list_check_; // likewise
  std::uint64_t session_counter_ = 0;
  std::string server_version_ = "3.16.0";
  std::pair<std::string, std::string> build_info_{"3.16.0", "0123456789ab"};
};

} // namespace kyr_storage_server
