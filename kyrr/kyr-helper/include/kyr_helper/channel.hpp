#pragma once
// A bounded multi-producer, single-consumer channel for handing messages between threads.
//
// `channel<T>(capacity)` returns a sending handle and the receiving end. Sending handles are
// counted: copying one adds a handle, destroying or `release()`-ing one removes it. A send blocks
// while `capacity` messages are queued and fails once the receiving end is gone or the channel
// has been closed. The receiver blocks while the channel is empty and sees the end (nullopt)
// once every sending handle is gone or the channel is closed, after the queued messages.
// Destroying the receiver drops the queued messages and wakes every blocked sender.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace kyr_helper {

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::condition_variable_any not_full;
  std::condition_variable_any not_empty;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    not_full.notify_all();
    not_empty.notify_all();
  }
};
} // namespace detail

template <typename T>
class Receiver;

/// A counted sending handle.
template <typename T>
class Sender {
public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { acquire(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      acquire();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  /// Puts a message into the channel, waiting while it is full. Fails with ChannelSendError when
  /// the receiver is gone or the channel is closed (the message is dropped), and with
  /// InvalidState on a released handle.
  Status send(T value) {
    if (!state_)
      return fail(ChannelError{channel_error::InvalidState{"send on a released channel handle"}});
    {
      std::unique_lock lock(state_->mutex);
      state_->not_full.wait(lock, [&] {
        return !state_->receiver_alive || state_->closed || state_->queue.size() < state_->capacity;
      });
      if (!state_->receiver_alive || state_->closed)
        return fail(ChannelError{channel_error::ChannelSendError{}});
      state_->queue.push_back(std::move(value));
    }
    state_->not_empty.notify_one();
    return {};
  }

  /// Whether the receiving end is gone or the channel has been closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive || state_->closed;
  }

  /// Closes the channel for everyone: further sends fail, the receiver sees the end after the
  /// queued messages.
  void close() {
    if (state_) state_->close();
  }

  /// Gives this handle up; when it was the last one the receiver sees the end.
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

  bool valid() const noexcept { return state_ != nullptr; }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { acquire(); }
  void acquire() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The single receiving end.
template <typename T>
class Receiver {
public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  /// The next message, waiting while the channel is empty; nullopt at the end of the channel
  /// (every sender gone or the channel closed, nothing queued) or when `stop` is requested.
  std::optional<T> receive(std::stop_token stop = {}) {
    if (!state_) return std::nullopt;
    std::optional<T> out;
    {
      std::unique_lock lock(state_->mutex);
      state_->not_empty.wait(lock, stop, [&] {
        return !state_->queue.empty() || state_->senders == 0 || state_->closed;
      });
      if (state_->queue.empty()) return std::nullopt;
      out.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    state_->not_full.notify_one();
    return out;
  }

  /// As `receive`, but takes up to `most` of the queued messages at once into `out` (in order,
  /// after what it holds), waking the blocked senders once for all of them instead of once per
  /// message. False at the end of the channel or when `stop` is requested (nothing taken).
  bool receive_some(std::deque<T>& out, std::size_t most, std::stop_token stop = {}) {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      state_->not_empty.wait(lock, stop, [&] {
        return !state_->queue.empty() || state_->senders == 0 || state_->closed;
      });
      if (state_->queue.empty()) return false;
      for (std::size_t n = 0; n < most && !state_->queue.empty(); ++n) {
        out.push_back(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
    }
    state_->not_full.notify_all();
    return true;
  }

  /// Closes the channel: further sends fail; queued messages can still be received.
  void close() {
    if (state_) state_->close();
  }

  bool valid() const noexcept { return state_ != nullptr; }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  void drop() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->not_full.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A channel with room for `capacity` queued messages (at least one).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace kyr_helper
