/*
 * Holds the state the server's calls share: call scripts, stored features with their updates and
 * hulls, users with their login sessions, and the fixed answers for versions and refusals. Nearly
 * every method takes one mutex and hands back copies, so callers work on their results without the
 * lock. A call's credentials go through admit, which also remembers the caller for the current
 * thread. The rights checks are delegated to two installable functions, and while these are unset
 * every check ends in a refusal.
 */
#include "kyr_storage_server/state.hpp"

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace kyr_storage_server {

void ServerState::set_script(const std::string& path, CallScript script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
  // A new script closes the gate again, so its hold takes effect even if an earlier one was
  // already released by resume_reading.
  resumed_ = false;
}

void ServerState::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

CallScript ServerState::script(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(path);
  // Works on a copy, so the hold merged in below never changes the stored script. Only the hold is
  // taken from the kEveryMethod entry; its other settings do not reach a path's own script.
  CallScript out = it == scripts_.end() ? CallScript{} : it->second;
  if (auto every = scripts_.find(kEveryMethod); every != scripts_.end() && every->second.hold) {
    out.hold = true;
    if (!out.pause_after) out.pause_after = 0;  // a client stream's body waits before it takes its first message
  }
  return out;
}

void ServerState::resume_reading() {
  {
    std::lock_guard lock(mutex_);
    resumed_ = true;
  }
  // Notifies after the inner block has released the mutex, so a woken waiter can take it at once
  // and finds resumed_ already true.
  gate_.notify_all();
}

StoredFeature ServerState::add_feature(std::string name, std::int64_t feature_class_id,
                                       int feature_type, std::size_t call, StoredMessages messages) {
  std::lock_guard lock(mutex_);
  StoredFeature f{next_feature_id_++, std::move(name), feature_class_id, feature_type, call, std::move(messages)};
  features_[f.id] = f;
  return f;
}

void ServerState::add_update(std::uint64_t geometry_id, std::size_t call, StoredMessages messages) {
  std::lock_guard lock(mutex_);
  // Only the latest update of a geometry is served: earlier ones give their messages up.
  for (auto& u : updates_)
    if (u.geometry_id == geometry_id) u.messages.reset();
  // Appended after the loop, or the new update would lose its own messages too. Superseded entries
  // stay in the list with their call number.
  updates_.push_back({geometry_id, call, std::move(messages)});
}

void ServerState::remove_feature(std::int64_t id) {
  std::lock_guard lock(mutex_);
  features_.erase(id);
  // Updates and hulls refer to a feature by its id as an unsigned geometry id, so they go in the
  // same locked step and no reader sees them without their feature.
  std::erase_if(updates_, [&](const StoredUpdate& u) { return u.geometry_id == static_cast<std::uint64_t>(id); });
  std::erase_if(hulls_, [&](const StoredHull& h) { return h.geometry_id == static_cast<std::uint64_t>(id); });
}

StoredHull ServerState::add_hull(std::uint64_t geometry_id, std::size_t call) {
  std::lock_guard lock(mutex_);
  // Hull ids count across all geometries, while versions count per geometry: with two hulls
  // already stored for this one, version_id goes from 1 to 3. After remove_feature dropped them,
  // it would start at 1 again.
  StoredHull h{next_hull_id_++, geometry_id, 1, call};
  for (const auto& other : hulls_) {
    if (other.geometry_id == geometry_id) ++h.version_id;
  }
  hulls_.push_back(h);
  return h;
}

std::vector<StoredFeature> ServerState::features() const {
  std::lock_guard lock(mutex_);
  std::vector<StoredFeature> out;
  for (const auto& [id, f] : features_) out.push_back(f);
  return out;
}

std::optional<std::int64_t> ServerState::feature_class_of(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = features_.find(id);
  if (it == features_.end()) return std::nullopt;
  return it->second.feature_class_id;
}

// An unknown id gives null, so callers must test the result before reading through it.
StoredMessages ServerState::feature_messages(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = features_.find(id);
  return it == features_.end() ? nullptr : it->second.messages;
}

std::vector<StoredUpdate> ServerState::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

std::vector<StoredHull> ServerState::hulls() const {
  std::lock_guard lock(mutex_);
  return hulls_;
}

namespace {
// Strict decoder: the length must be a multiple of four, and any foreign character, whitespace
// included, gives nullopt. Empty text decodes to an empty string. For example "TWE=" has the
// values 19, 22, 4 and one pad, which makes n 0x4D6100 and yields the two bytes "Ma".
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group. The check in the other
      // branch rejects a character after a pad, as in "TW=E".
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}
} // namespace

void ServerState::add_user(std::string name, std::string password) {
  std::lock_guard lock(mutex_);
  users_[std::move(name)] = std::move(password);
}

void ServerState::remove_user(const std::string& name) {
  std::lock_guard lock(mutex_);
  users_.erase(name);
  // Ends the user's open sessions as well. Their ids stay in session_order_, where admit_locked
  // tolerates and later sweeps them.
  std::erase_if(sessions_, [&](const auto& session) { return session.second == name; });
}

std::vector<std::string> ServerState::user_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, password] : users_) out.push_back(name);
  return out;
}

namespace {
// The sync server serves each call on one thread: the caller admitted last on this thread is the
// caller of the call it serves.
thread_local std::string admitted_caller;
} // namespace

// The reference is to a per-thread string that the next admit on this thread overwrites; copy it
// to keep it or to pass it to another thread.
const std::string& ServerState::current_caller() { return admitted_caller; }

void ServerState::set_call_admission(CallAdmission admission) { call_admission_ = std::move(admission); }

Admission ServerState::call_admission(const void* call) const {
  // The installed function runs without mutex_ held, so it may call back into this object. No
  // function and no answer from it both fall through to the refusal; 7 is gRPC's
  // PERMISSION_DENIED.
  if (call_admission_)
    if (auto admission = call_admission_(call)) return *admission;
  Admission refused;
  refused.denied = Refusal{7, "the call passed no rights check", "\"AccessDenied\"", 0};
  return refused;
}

void ServerState::set_list_check(ListCheck check) { list_check_ = std::move(check); }

std::optional<Refusal> ServerState::check_list(const void* call, ListedBy by) const {
  if (!list_check_) return Refusal{7, "the server checks no lists", "\"AccessDenied\"", 0};
  return list_check_(call, by);
}

Admission ServerState::admit(const std::optional<std::string>& authorization) {
  Admission admission = admit_locked(authorization);
  // Cleared on a refusal, so a refused call does not inherit the user of the call served before it
  // on this thread.
  admitted_caller = admission.admitted ? admission.user : std::string();
  return admission;
}

// Takes mutex_ itself, so callers must not already hold it. With an empty user table every call is
// admitted without a user name.
Admission ServerState::admit_locked(const std::optional<std::string>& authorization) {
  std::lock_guard lock(mutex_);
  if (users_.empty()) return Admission{true, {}, std::nullopt, {}, std::nullopt};
  if (!authorization) return Admission{false, "Missing authorization", std::nullopt, {}, std::nullopt};
  const std::string_view value = *authorization;
  if (value.starts_with("Session ")) {
    if (auto it = sessions_.find(std::string(value.substr(8))); it != sessions_.end())
      return Admission{true, {}, std::nullopt, it->second, std::nullopt};
    return Admission{false, "Invalid session", std::nullopt, {}, std::nullopt};
  }
  if (value.starts_with("Basic ")) {
    const auto plain = base64_decode(value.substr(6));
    // The first colon splits the login, so a password may contain colons: "ann:a:b" is user "ann"
    // with password "a:b". Text that fails to decode takes the same path as text without a colon
    // and ends as "Invalid login".
    const auto colon = plain ? plain->find(':') : std::string::npos;
    if (colon != std::string::npos) {
      auto user = users_.find(plain->substr(0, colon));
      if (user != users_.end() && user->second == plain->substr(colon + 1)) {
        std::string id;
        // A preset id serves one successful login and is then used up; failed logins leave it in
        // place.
        if (next_session_id_) {
          id = std::move(*next_session_id_);
          next_session_id_.reset();
        } else {
          static thread_local std::mt19937_64 random{std::random_device{}()};
          // The counter keeps generated ids distinct even if the random part repeats.
          id = fmt::format("s{}-{:016x}", ++session_counter_, random());
        }
        sessions_[id] = user->first;
        session_order_.push_back(id);
        // Drops the oldest logins first. The front id may belong to a session that is already
        // gone; erasing it changes nothing, and the loop goes on to the next.
        while (sessions_.size() > kMaxSessions && !session_order_.empty()) {
          sessions_.erase(session_order_.front());
          session_order_.pop_front();
        }
        // Stale ids would otherwise pile up while the session count stays under its limit, so the
        // queue is swept once it exceeds twice that limit.
        if (session_order_.size() > 2 * kMaxSessions)
          std::erase_if(session_order_, [&](const std::string& s) { return !sessions_.contains(s); });
        return Admission{true, {}, id, user->first, std::nullopt};
      }
    }
    return Admission{false, "Invalid login", std::nullopt, {}, std::nullopt};
  }
  return Admission{false, "Unsupported authorization", std::nullopt, {}, std::nullopt};
}

void ServerState::expire_sessions() {
  std::lock_guard lock(mutex_);
  // Users are kept, so an old session id is refused while a new Basic login still works.
  sessions_.clear();
  session_order_.clear();
}

void ServerState::set_next_session_id(std::string id) {
  std::lock_guard lock(mutex_);
  next_session_id_ = std::move(id);
}

void ServerState::set_refusal_session_id(const std::string& path, std::string id) {
  std::lock_guard lock(mutex_);
  refusal_session_ids_[path] = std::move(id);
}

std::string ServerState::refusal_session_id(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = refusal_session_ids_.find(path);
  // A path without a preset id gives an empty string.
  return it == refusal_session_ids_.end() ? std::string() : it->second;
}

void ServerState::set_server_version(std::string semver) {
  std::lock_guard lock(mutex_);
  server_version_ = std::move(semver);
}

std::string ServerState::server_version() const {
  std::lock_guard lock(mutex_);
  return server_version_;
}

void ServerState::set_build_info(std::string version, std::string commit_hash) {
  std::lock_guard lock(mutex_);
  // Both values change under one lock, so build_info never pairs a new version with an old hash.
  build_info_ = {std::move(version), std::move(commit_hash)};
}

std::pair<std::string, std::string> ServerState::build_info() const {
  std::lock_guard lock(mutex_);
  return build_info_;
}

} // namespace kyr_storage_server
