#pragma once
// Reuse of the large buffer messages of the streams. A point or primitive buffer holds one
// sub-message per element; building a fresh one per message would allocate (and another thread
// free) thousands of small objects each time. Once used, a message goes back to the pool of its
// type, cleared: its sub-messages stay allocated, and the next message filled into it reuses
// them. A cleared message serialises exactly as a fresh one filled the same way. The upload
// streams carry their messages encoded (see sending_geometry::encoded_envelope): the strings of
// the bytes are reused the same way (EncodedBytesPool).

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/unknown_field_set.h>

namespace kyr_network {

/// Up to `Limit` values kept for reuse, shared between threads; more are dropped.
template <typename T, std::size_t Limit>
class KeptValues {
public:
  static constexpr std::size_t kKept = Limit;

  /// A kept value, if there is one.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::nullopt;
    std::optional<T> v(std::move(kept_.back()));
    kept_.pop_back();
    return v;
  }

  /// Keeps `v`, unless `Limit` are kept already.
  void keep(T&& v) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < Limit) kept_.push_back(std::move(v));
  }

  /// Keeps the values of `values` (emptied) up to the limit; the rest are dropped.
  void keep_all(std::vector<T>& values) {
    {
      std::lock_guard lock(mutex_);
      for (auto& v : values) {
        if (kept_.size() >= Limit) break;
        kept_.push_back(std::move(v));
      }
    }
    values.clear();
  }

  /// Frees every kept value (see transfer_memory.hpp); outside the lock.
  void drain() {
    std::vector<T> freed;
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
  }

  /// Values kept now.
  std::size_t kept() {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

private:
  std::mutex mutex_;
  std::vector<T> kept_;
};

/// Messages kept at most by MessagePool and strings by EncodedBytesPool. An upload channel holds
/// up to 200 messages and its call thread up to 128 more taken from it: when the points of a large
/// mesh end, that many point buffers come back at once, and the primitives fill the channel with
/// as many new ones. Keeping them all lets every upload after the first fill its channel without
/// allocating their sub-messages again (nor the call thread freeing them).
inline constexpr std::size_t kKeptUploadMessages = 336;

template <typename M>
class MessagePool {
public:
  static constexpr std::size_t kKept = kKeptUploadMessages;

  /// The pool of this message type, shared by every upload of the process.
  static MessagePool& instance() {
    static MessagePool pool;
    return pool;
  }

  /// A cleared message: a kept one, else a new one.
  std::unique_ptr<M> take() {
    if (auto m = kept_.take()) return std::move(*m);
    return std::make_unique<M>();
  }

  /// Clears `m` and keeps it for reuse, unless the pool is full.
  void give(std::unique_ptr<M> m) {
    if (!m) return;
    m->Clear();
    kept_.keep(std::move(m));
  }

  void drain() { kept_.drain(); }
  std::size_t kept() { return kept_.kept(); }

private:
  KeptValues<std::unique_ptr<M>, kKept> kept_;
};

/// Reuse of the byte strings that carry the encoded messages of the upload streams (see
/// sending_geometry::encoded_envelope): a string of a written message keeps its room for the next
/// one, so that encoding does not fault in fresh pages for every message. Written messages come
/// back to the producing thread, which takes and gives the strings (see recycle_upload_envelopes).
class EncodedBytesPool {
public:
  static constexpr std::size_t kKept = kKeptUploadMessages;

  static EncodedBytesPool& instance() {
    static EncodedBytesPool pool;
    return pool;
  }

  /// An empty string, with the room of a kept one when there is one.
  std::string take() { return kept_.take().value_or(std::string()); }

  /// Keeps `s`'s room for reuse, unless the pool is full.
  void give(std::string&& s) {
    if (s.capacity() <= sizeof(std::string)) return;
    s.clear();
    kept_.keep(std::move(s));
  }
  /// The same for several at once (one lock for all).
  void give_all(std::vector<std::string>& strings) { kept_.keep_all(strings); }

  void drain() { kept_.drain(); }
  std::size_t kept() { return kept_.kept(); }

private:
  KeptValues<std::string, kKept> kept_;
};

namespace detail {
// Moves the bytes of an encoded envelope (see recycle_upload_envelope) into `out`; true when it is
// one.
template <typename Envelope>
bool take_encoded_bytes(Envelope& e, std::vector<std::string>& out) {
  if (e.msg_case() != Envelope::MSG_NOT_SET) return false;
  auto* encoded = e.GetReflection()->MutableUnknownFields(&e);
  for (int i = 0; i < encoded->field_count(); ++i) {
    auto* field = encoded->mutable_field(i);
    if (field->type() == google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) {
      auto& bytes = *field->mutable_length_delimited();
      if (bytes.capacity() > sizeof(std::string)) {
        bytes.clear();
        out.push_back(std::move(bytes));
      }
    }
  }
  encoded->Clear();
  return true;
}
} // namespace detail

/// Gives the point or primitive buffer of a written upload envelope back to its pool (or the bytes
/// of an encoded one to theirs); other messages are left to be freed as usual.
template <typename Envelope>
void recycle_upload_envelope(Envelope& e) {
  if constexpr (requires { e.release_point_buffer(); e.release_primitive_buffer(); }) {
    std::vector<std::string> bytes;
    if (detail::take_encoded_bytes(e, bytes)) {
      EncodedBytesPool::instance().give_all(bytes);
    } else if (e.has_point_buffer()) {
      using P = std::remove_pointer_t<decltype(e.release_point_buffer())>;
      MessagePool<P>::instance().give(std::unique_ptr<P>(e.release_point_buffer()));
    } else if (e.has_primitive_buffer()) {
      using P = std::remove_pointer_t<decltype(e.release_primitive_buffer())>;
      MessagePool<P>::instance().give(std::unique_ptr<P>(e.release_primitive_buffer()));
    }
  }
}

/// recycle_upload_envelope for several written envelopes at once: their encoded bytes go back to
/// their pool under one lock.
template <typename Envelope>
void recycle_upload_envelopes(std::vector<Envelope>& envelopes) {
  if constexpr (requires { envelopes.front().release_point_buffer(); }) {
    std::vector<std::string> bytes;
    bytes.reserve(envelopes.size());
    for (auto& e : envelopes)
      if (!detail::take_encoded_bytes(e, bytes)) recycle_upload_envelope(e);
    EncodedBytesPool::instance().give_all(bytes);
  }
}

} // namespace kyr_network
