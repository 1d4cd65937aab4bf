#pragma once
// A bounded multi-producer, single-consumer channel for handing messages between threads.
//
// `channel<T>(capacity)` returns a sending handle and the receiving end. Sending handles are
// counted: copying one adds a handle, destroying or `release()`-ing one removes it. A send blocks
// while `capacity` messages are queued and fails once the receiving end is gone or the channel
// has been closed. The receiver blocks while the channel is empty and sees the end (nullopt)
// once every sending handle is gone or the channel is closed, after the queued messages.
// Destroying the receiver drops the queued messages and wakes every blocked sender.
//
// A receiver may give the messages it is done with back to the sending side (`receive_some`'s
// `spent`): the next send passes them to the channel's `recycle` function (if it has one) and
// destroys them, on the sending thread. Memory is then freed (or kept for reuse) by the thread
// that allocated it; glibc's allocator frees another thread's blocks only under that thread's
// arena lock, which a producer allocating message after message keeps contended.
//
// `receive_some` takes messages in groups: once one has come it waits a moment (at most
// kGatherWait) for a few more, and the senders wake it once per group instead of once per message.

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace kyr_helper {

/// How long `receive_some` waits, once a message has come, for more to gather.
inline constexpr std::chrono::microseconds kGatherWait{500};

namespace detail {
template <typename T>
struct ChannelState {
  ChannelState(std::size_t cap, void (*r)(std::vector<T>&)) : capacity(cap == 0 ? 1 : cap), recycle(r) {}
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;
  /// Spent messages no send took any more are recycled all the same.
  ~ChannelState() {
    if (recycle != nullptr && !returned.empty()) recycle(returned);
  }

  std::mutex mutex;
  std::condition_variable_any not_full;
  std::condition_variable_any not_empty;
  std::deque<T> queue;
  std::vector<T> returned; // spent messages for the next send
  std::size_t capacity;
  void (*recycle)(std::vector<T>&) = nullptr;
  bool receiver_waiting = false;
  std::size_t wake_at = 1; // the queue length at which a send wakes the waiting receiver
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
    std::vector<T> spent; // recycled and destroyed here, after the lock is released
    bool wake = false;
    {
      std::unique_lock lock(state_->mutex);
      state_->not_full.wait(lock, [&] {
        return !state_->receiver_alive || state_->closed || state_->queue.size() < state_->capacity;
      });
      if (!state_->receiver_alive || state_->closed)
        return fail(ChannelError{channel_error::ChannelSendError{}});
      state_->queue.push_back(std::move(value));
      wake = state_->receiver_waiting && (state_->queue.size() == 1 || state_->queue.size() >= state_->wake_at);
      if (!state_->returned.empty()) spent.swap(state_->returned);
    }
    if (wake) state_->not_empty.notify_one();
    if (!spent.empty()) {
      if (state_->recycle != nullptr) state_->recycle(spent);
      spent.clear();
      // The emptied room goes back for the next spent messages.
      std::lock_guard lock(state_->mutex);
      if (state_->returned.empty() && state_->returned.capacity() < spent.capacity()) state_->returned.swap(spent);
    }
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
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, void (*recycle)(std::vector<U>&));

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
      state_->receiver_waiting = true;
      state_->not_empty.wait(lock, stop, [&] {
        return !state_->queue.empty() || state_->senders == 0 || state_->closed;
      });
      state_->receiver_waiting = false;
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
  /// `spent` (emptied) goes to the senders, whose next send destroys it; when no sender can send
  /// any more it stays with the caller.
  bool receive_some(std::deque<T>& out, std::size_t most, std::stop_token stop = {},
                    std::vector<T>* spent = nullptr) {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      if (spent != nullptr && !spent->empty() && state_->senders > 0 && !state_->closed) {
        for (auto& m : *spent) state_->returned.push_back(std::move(m));
        spent->clear();
      }
      auto ended = [&] { return state_->senders == 0 || state_->closed; };
      state_->receiver_waiting = true;
      state_->not_empty.wait(lock, stop, [&] { return !state_->queue.empty() || ended(); });
      state_->receiver_waiting = false;
      if (state_->queue.empty()) return false;
      // A few more, unless they are not coming soon.
      const std::size_t gather = std::min(most / 4, state_->capacity / 2);
      if (state_->queue.size() < gather && !ended()) {
        state_->wake_at = gather;
        state_->receiver_waiting = true;
        state_->not_empty.wait_until(lock, stop, std::chrono::steady_clock::now() + kGatherWait,
                                     [&] { return state_->queue.size() >= gather || ended(); });
        state_->receiver_waiting = false;
        state_->wake_at = 1;
      }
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
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, void (*recycle)(std::vector<U>&));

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
/// `recycle` (optional) is given the spent messages on the sending thread before they are destroyed.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, void (*recycle)(std::vector<T>&) = nullptr) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity, recycle);
  return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace kyr_helper
