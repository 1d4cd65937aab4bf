#pragma once
// The credentials and the session of one client handle: a text that is wiped when released, the
// session slot that every request of a handle shares, and the two values of the "authorization"
// header.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kyr3_api::connection {

/// A text holding a secret (a password, a Basic value). Its memory is overwritten with zeros
/// before it is released, also by copies and moves; a move takes the other's buffer without
/// copying it. It has no debug or text form.
class SecretText {
public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  /// Takes over `text`'s buffer and wipes what `text` may still hold.
  static SecretText adopt(std::string&& text) noexcept;
  SecretText(const SecretText& other) : text_(other.text_) {}
  // A string short enough to live inside the object is copied by its move and left behind in
  // the source: the source is wiped after each move.
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  /// Overwrites the whole allocation (not only the used part) and empties the text.
  void wipe() noexcept;

private:
  std::string text_;
};

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

/// "Basic " and the Base64 text of "user:password".
SecretText basic_authorization(std::string_view user, std::string_view password);

/// Whether a session id from the server may be kept and sent back: every byte a visible ASCII
/// character (32 to 126). An empty id is acceptable.
bool acceptable_session_id(std::string_view id) noexcept;

/// The session id that all requests of one handle share. Readers (requests that authorise) and
/// writers (a response with a session id, the start of a retry) hold the lock only for the copy.
class SessionSlot {
public:
  std::optional<SecretText> get() const {
    std::shared_lock lock(mutex_);
    return id_;
  }
  /// Keeps `id` when it is acceptable; otherwise forgets any id held.
  void store(std::string_view id) {
    std::unique_lock lock(mutex_);
    if (acceptable_session_id(id)) id_.emplace(id);
    else id_.reset();
  }
  void clear() {
    std::unique_lock lock(mutex_);
    id_.reset();
  }

private:
  mutable std::shared_mutex mutex_;
  std::optional<SecretText> id_;
};

/// The password of one client handle, shared by every copy of its layer. A successful change of
/// the own password replaces it (the old text is wiped), so that later Basic authorisations, after
/// a session has expired, use the new one. Readers hold the lock only for the copy.
class CredentialSlot {
public:
  explicit CredentialSlot(SecretText password) : password_(std::move(password)) {}
  SecretText get() const {
    std::shared_lock lock(mutex_);
    return password_;
  }
  void replace(std::string_view password) {
    std::unique_lock lock(mutex_);
    password_ = SecretText(password);
  }

private:
  mutable std::shared_mutex mutex_;
  SecretText password_;
};

} // namespace kyr3_api::connection
