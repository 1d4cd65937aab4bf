#pragma once
// The channels between a download's stream thread and the consumers of its parts.
//
// Every part channel of one download shares one `PartBudget`: the bytes its queued messages may
// take in memory together. The stream thread waits while a channel is over that budget, so a
// consumer that drains its parts as they arrive keeps the download's memory bounded whatever the
// size of the model.
//
// A part ends only with its geometry's footer, after every other part of the geometry, so a
// consumer that reads one part to its end before it starts the next one (a writer taking points,
// then elements, then properties) cannot take what the server sends meanwhile. Waiting for it
// would never end. The stream thread therefore queues past the budget when some consumer of the
// download waits on an empty channel and the full channel's own consumer is that waiting thread,
// or has not received anything yet. Such messages go to a temporary file of the channel (read
// back in order), so memory stays bounded there too; where no file can be written they stay in
// memory. A channel that has not been received from for a while while the stream thread waits
// on it is treated the same way, so no consumer pattern can stall the download for good.

#include <array>
#include <new>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

class PointBuffer;
class PropertyBuffer;
class FlagsBuffer;
class ElevationBuffer;
class SplitNodeBuffer;
class CellFaceBuffer;

namespace kyr_network::receiving_geometry {

struct ReceivedPrimitives;

/// What a queued part message takes in memory (about), and its form in a channel's file.
/// A message type without these is never counted against the budget and never leaves memory.
#define KYR_PART_CODEC(M)                                                                          \
  std::size_t part_weight(const M& message);                                                       \
  void part_encode(const M& message, std::string& out);                                            \
  bool part_decode(const std::string& bytes, M& message);
KYR_PART_CODEC(::PointBuffer)
KYR_PART_CODEC(::PropertyBuffer)
KYR_PART_CODEC(::FlagsBuffer)
KYR_PART_CODEC(::ElevationBuffer)
KYR_PART_CODEC(::SplitNodeBuffer)
KYR_PART_CODEC(::CellFaceBuffer)
KYR_PART_CODEC(ReceivedPrimitives)
#undef KYR_PART_CODEC

/// A pause of the processor in a spin loop (nothing where there is no such instruction).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/// A mutex that tries for a moment before it blocks. The stream thread and the consumers of a
/// download take its lock for well under a microsecond per message; one that found it held slept
/// and had to be woken by the other, which cost both threads many times the wait.
class BriefLock {
public:
  void lock() {
    for (int k = 0; k < kTries; ++k) {
      if (mutex_.try_lock()) return;
      cpu_relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

private:
  static constexpr int kTries = 256;
  std::mutex mutex_;
};

/// The bytes the queued messages of one download may take in memory.
inline constexpr std::size_t kPartBudgetBytes = std::size_t{32} << 20;

/// Blocks of a download's small objects (the channels' states and holders, their queue entries),
/// kept for reuse while any of them lives. The stream thread makes them and the consumers free
/// them: through the general allocator, the two threads met in its lock several times per part
/// of a download of many small parts, and each slowed the other. Here a freed block is pushed
/// onto a list of its size without a lock, and the allocating side takes that list whole once
/// its own is empty; allocations take a lock of their own, which the freeing side never takes.
class PartPool {
public:
  PartPool() = default;
  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  void* allocate(std::size_t bytes) {
    const std::size_t k = size_class(bytes);
    if (k >= kClasses) return ::operator new(bytes);
    std::lock_guard lock(lock_);
    if (free_[k] == nullptr) free_[k] = returned_[k].exchange(nullptr, std::memory_order_acquire);
    if (Free* f = free_[k]) {
      free_[k] = f->next;
      return f;
    }
    const std::size_t size = (k + 1) * kGrain;
    if (left_ < size) {
      chunks_.push_back(std::make_unique<std::byte[]>(kChunkBytes));
      next_ = chunks_.back().get();
      left_ = kChunkBytes;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }
  void deallocate(void* p, std::size_t bytes) noexcept {
    const std::size_t k = size_class(bytes);
    if (k >= kClasses) {
      ::operator delete(p);
      return;
    }
    Free* f = new (p) Free{returned_[k].load(std::memory_order_relaxed)};
    while (!returned_[k].compare_exchange_weak(f->next, f, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  /// The most alignment a block has.
  static constexpr std::size_t kAlignment = 16;

private:
  struct Free {
    Free* next;
  };
  static constexpr std::size_t kGrain = kAlignment, kClasses = 64; // blocks of up to 1 KiB
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  static std::size_t size_class(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

  BriefLock lock_;                                  // guards free_ and the chunks
  std::array<Free*, kClasses> free_{};              // blocks for the allocating side
  std::array<std::atomic<Free*>, kClasses> returned_{}; // blocks freed since
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

/// An allocator over a download's pool. `Holder` is how it holds the pool: a shared pointer,
/// whose copies keep the pool alive (objects that may outlive the download's budget), or a plain
/// pointer (the queue of a channel, whose state keeps the budget, and with it the pool, for
/// longer than its queue).
template <typename T, typename Holder = std::shared_ptr<PartPool>>
struct PartAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = PartAllocator<U, Holder>;
  };
  static_assert(alignof(T) <= PartPool::kAlignment);
  explicit PartAllocator(Holder p) noexcept : pool(std::move(p)) {}
  template <typename U>
  PartAllocator(const PartAllocator<U, Holder>& other) noexcept : pool(other.pool) {}
  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { pool->deallocate(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PartAllocator<U, Holder>& other) const noexcept { return pool == other.pool; }
  Holder pool;
};
template <typename T>
using PartQueueAllocator = PartAllocator<T, PartPool*>;

/// Shared accounting of every part channel of one download (see above).
class PartBudget {
public:
  explicit PartBudget(std::size_t limit = kPartBudgetBytes) : limit_(limit == 0 ? 1 : limit) {}

  /// The pool of the download's channel objects.
  const std::shared_ptr<PartPool>& pool() const noexcept { return pool_; }
  PartBudget(const PartBudget&) = delete;
  PartBudget& operator=(const PartBudget&) = delete;

  /// Makes every later or waiting send fail, as if every consumer had gone (the download is
  /// being given up).
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }

  /// Bytes queued in memory now, and the most they have been.
  std::size_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }
  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  /// Messages that went to a channel's file instead of its memory queue.
  std::uint64_t spilled() const {
    std::lock_guard lock(mutex_);
    return spilled_;
  }

private:
  template <typename T>
  friend struct PartState;
  template <typename T>
  friend class PartSender;
  template <typename T>
  friend class PartReceiver;

  struct Waiter {
    std::thread::id thread;
    const void* channel;
  };

  void note_used(std::size_t bytes) {
    used_ += bytes;
    if (used_ > peak_) peak_ = used_;
  }
  void wake_producer() {
    if (producer_waiting_) changed_.notify_all();
  }

  std::shared_ptr<PartPool> pool_ = std::make_shared<PartPool>();
  mutable BriefLock mutex_;
  std::condition_variable_any changed_;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t spilled_ = 0;
  std::vector<Waiter> waiting_;
  bool producer_waiting_ = false;
  bool cancelled_ = false;
};

/// A message type that is counted against the budget and may wait in a channel's file.
template <typename T>
concept SpillablePart = requires(const T& c, T& m, std::string& out, const std::string& in) {
  { part_weight(c) } -> std::convertible_to<std::size_t>;
  part_encode(c, out);
  { part_decode(in, m) } -> std::convertible_to<bool>;
};

/// A channel's file of messages queued past the budget: length-prefixed records appended at the
/// end and read from the front.
class SpillFile {
public:
  SpillFile() = default;
  /// A file to write the records into (taken over and closed with the channel) in place of a
  /// temporary one, and the bytes that records may take in memory once it fails (tests).
  SpillFile(std::FILE* file, std::size_t memory_limit)
      : file_(file), memory_(std::make_unique<Memory>(Memory{{}, 0, memory_limit})) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool empty() const { return count_ == 0; }
  /// Appends one record; where no file can be made or written, the record (and every later one)
  /// is kept in memory instead, as long as those records take at most the memory limit (a
  /// download's budget) together. False, with nothing kept, past that limit.
  [[nodiscard]] bool append(std::string bytes);
  /// The front record; false when it could not be read back.
  bool take(std::string& bytes);
  /// Forgets every record.
  void clear();

private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  // The records after the file's once the file failed, what they take and may take; made then
  // (a download holds two channels for each of its parts, most of which never spill).
  struct Memory {
    std::list<std::string> records;
    std::size_t bytes = 0;
    std::size_t limit = kPartBudgetBytes;
  };
  std::unique_ptr<Memory> memory_;
  std::uint64_t write_at_ = 0;
  std::uint64_t read_at_ = 0;
  std::uint64_t count_ = 0;
};

/// How long a consumer that finds its channel empty watches it before it sleeps. A busy download
/// routes its next message within microseconds, and a sleep and the wake-up that ends it cost
/// both threads more than that: with a part of a few elements a sleep per message was most of
/// the stream thread's time.
inline constexpr auto kPartSpinTime = std::chrono::microseconds(50);

/// Spins until `changes` differs from `seen`, for at most until `until` or a stop; whether it
/// changed.
inline bool watch_for_change(const std::atomic<std::uint64_t>& changes, std::uint64_t seen,
                             std::chrono::steady_clock::time_point until, const std::stop_token& stop) {
  for (;;) {
    for (int k = 0; k < 32; ++k) {
      if (changes.load(std::memory_order_acquire) != seen) return true;
      cpu_relax();
    }
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return false;
  }
}

template <typename T>
struct PartState {
  using Queue = std::list<std::pair<T, std::size_t>, PartQueueAllocator<std::pair<T, std::size_t>>>;
  explicit PartState(std::shared_ptr<PartBudget> b)
      : budget(std::move(b)), queue(PartQueueAllocator<std::pair<T, std::size_t>>(budget->pool().get())) {}
  std::shared_ptr<PartBudget> budget; // its mutex guards everything here
  /// Counts every change a consumer may wait for (a message queued, a sending handle gone, the
  /// channel closed), watched without the lock. It is counted after the change and the release
  /// of the lock: a consumer that sees it take the lock at once, and would otherwise find it
  /// still held and sleep on it.
  std::atomic<std::uint64_t> changes{0};
  /// The same for the end alone (the last sending handle gone, the channel closed): a consumer
  /// that waits for the end is not drawn to the lock by every message queued meanwhile.
  std::atomic<std::uint64_t> ends{0};
  void note_change() { changes.fetch_add(1, std::memory_order_release); }
  void note_end() {
    ends.fetch_add(1, std::memory_order_release);
    note_change();
  }
  /// Waits (the budget's lock held in `lock`) a short while for `ready` by watching `counter`
  /// (`changes` or `ends`) with the lock released, at most until `deadline` when one is given;
  /// whether `ready` holds. A consumer that is still not ready then sleeps on `arrival()`.
  template <typename Ready>
  bool watch_until(std::unique_lock<BriefLock>& lock, Ready ready, const std::stop_token& stop,
                   const std::chrono::steady_clock::time_point* deadline,
                   const std::atomic<std::uint64_t>& counter) {
    auto until = std::chrono::steady_clock::now() + kPartSpinTime;
    if (deadline != nullptr && *deadline < until) until = *deadline;
    while (!ready()) {
      const std::uint64_t seen = counter.load(std::memory_order_relaxed);
      lock.unlock();
      const bool changed = watch_for_change(counter, seen, until, stop);
      lock.lock();
      if (!changed) return ready();
    }
    return true;
  }
  /// Signalled when a message or the end arrives; made by the first consumer that waits (the
  /// budget's lock held), as a download of many parts holds the channels of every part at once and
  /// most are never waited on. Once made it stays until the channel goes.
  std::unique_ptr<std::condition_variable_any> not_empty;
  /// The condition to wait on (the lock held).
  std::condition_variable_any& arrival() {
    if (!not_empty) not_empty = std::make_unique<std::condition_variable_any>();
    return *not_empty;
  }
  // Message and its weight. A list takes no memory while empty, where a deque takes its first
  // block at once: a download of many parts holds the channels of every part from its header on.
  Queue queue;
  SpillFile spill;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
  /// The thread that received last (none before the first receive).
  std::thread::id reader;
  std::uint64_t receives = 0;

  /// Takes everything queued out of the accounts (the lock held) and hands the messages back, to be
  /// destroyed after the lock is released: a queued part receiver of a collection drops its own
  /// channels, which share this budget and its lock.
  Queue drop_queued() {
    for (const auto& [m, w] : queue) budget->used_ -= w;
    Queue dropped(queue.get_allocator());
    dropped.swap(queue);
    spill.clear();
    return dropped;
  }
};

/// The stream thread's sending handle of one part channel; handles are counted, the last one
/// gone ends the channel for its consumer after the queued messages.
template <typename T>
class PartSender {
public:
  PartSender() = default;
  explicit PartSender(std::shared_ptr<PartState<T>> s) : state_(std::move(s)) { acquire(); }
  /// The first handle of a state no other thread sees yet: counted without the lock.
  struct First {};
  PartSender(First, std::shared_ptr<PartState<T>> s) : state_(std::move(s)) { state_->senders = 1; }
  PartSender(const PartSender& other) : state_(other.state_) { acquire(); }
  PartSender(PartSender&& other) noexcept : state_(std::move(other.state_)) {}
  PartSender& operator=(const PartSender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      acquire();
    }
    return *this;
  }
  PartSender& operator=(PartSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~PartSender() { release(); }

  /// Queues a message, waiting while the download is over its budget (see the top of this file).
  /// Fails with ChannelSendError once the consumer is gone, the channel closed or the download
  /// cancelled.
  kyr_helper::Status send(T value);

  void close() {
    if (!state_) return;
    std::condition_variable_any* waiter = nullptr;
    {
      std::lock_guard lock(state_->budget->mutex_);
      state_->closed = true;
      waiter = state_->not_empty.get();
    }
    state_->note_end();
    if (waiter != nullptr) waiter->notify_all();
    state_->budget->changed_.notify_all();
  }

  void release() {
    if (!state_) return;
    bool last = false;
    std::condition_variable_any* waiter = nullptr;
    {
      std::lock_guard lock(state_->budget->mutex_);
      last = --state_->senders == 0;
      waiter = state_->not_empty.get();
    }
    if (last) state_->note_end();
    if (last && waiter != nullptr) waiter->notify_all();
    state_.reset();
  }

  bool valid() const noexcept { return state_ != nullptr; }

private:
  void acquire() {
    if (!state_) return;
    std::lock_guard lock(state_->budget->mutex_);
    ++state_->senders;
  }
  // Whether waiting for room could wait for good: a consumer of the download waits on another
  // channel, and it is the one that would drain this one, or this one has no consumer yet.
  bool waiting_could_stall() const {
    const auto& waiting = state_->budget->waiting_;
    for (const auto& w : waiting) {
      if (w.channel == state_.get()) continue;
      if (state_->reader == std::thread::id{} || w.thread == state_->reader) return true;
    }
    return false;
  }

  std::shared_ptr<PartState<T>> state_;
};

/// The single receiving end of one part channel.
template <typename T>
class PartReceiver {
public:
  PartReceiver() = default;
  explicit PartReceiver(std::shared_ptr<PartState<T>> s) : state_(std::move(s)) {}
  PartReceiver(const PartReceiver&) = delete;
  PartReceiver& operator=(const PartReceiver&) = delete;
  PartReceiver(PartReceiver&& other) noexcept
      : state_(std::move(other.state_)), drained_(std::exchange(other.drained_, false)) {}
  PartReceiver& operator=(PartReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      drained_ = std::exchange(other.drained_, false);
    }
    return *this;
  }
  ~PartReceiver() { drop(); }

  /// The next message, waiting while the channel is empty; nullopt at its end (every sending
  /// handle gone or the channel closed, nothing queued) or when `stop` is requested.
  std::optional<T> receive(std::stop_token stop = {}) { return receive_until(stop, nullptr, nullptr); }
  /// As `receive`, but waits at most `wait` for a message: when none came in time, nullopt with
  /// `timed_out` set (the channel goes on).
  template <typename Rep, typename Period>
  std::optional<T> receive_within(std::chrono::duration<Rep, Period> wait, bool& timed_out,
                                  std::stop_token stop = {}) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    timed_out = false;
    return receive_until(stop, &deadline, &timed_out);
  }

  void close() {
    if (!state_) return;
    std::condition_variable_any* waiter = nullptr;
    {
      std::lock_guard lock(state_->budget->mutex_);
      state_->closed = true;
      waiter = state_->not_empty.get();
    }
    if (waiter != nullptr) waiter->notify_all();
    state_->budget->changed_.notify_all();
  }

  /// Whether nothing more will come (every sending handle gone, or the channel closed), waiting
  /// at most until `deadline` for that; messages may still be queued. It takes nothing, so the
  /// stream thread sees no consumer waiting.
  bool ended_by(std::chrono::steady_clock::time_point deadline) {
    if (!state_ || drained_) return true;
    PartState<T>& s = *state_;
    std::unique_lock lock(s.budget->mutex_);
    const auto ended = [&] { return s.senders == 0 || s.closed; };
    if (s.watch_until(lock, ended, {}, &deadline, s.ends)) return true;
    return s.arrival().wait_until(lock, deadline, ended);
  }

  bool valid() const noexcept { return state_ != nullptr; }

private:
  std::optional<T> receive_until(std::stop_token stop, const std::chrono::steady_clock::time_point* deadline,
                                 bool* timed_out);

  void drop() {
    if (!state_) return;
    if (drained_) { // nothing is queued and nothing more can come: the stream thread is done with it
      state_.reset();
      return;
    }
    typename PartState<T>::Queue dropped(state_->queue.get_allocator()); // destroyed after the lock, below
    bool wake = false; // a stream thread waiting for room learns that this channel takes no more
    {
      std::lock_guard lock(state_->budget->mutex_);
      state_->receiver_alive = false;
      dropped = state_->drop_queued();
      wake = state_->budget->producer_waiting_;
    }
    dropped.clear();
    if (wake) state_->budget->changed_.notify_all();
    state_.reset();
  }

  std::shared_ptr<PartState<T>> state_;
  /// Seen under the lock: nothing queued, and no sending handle left (or the channel closed), so
  /// nothing can come any more. Later receives and the drop need no lock.
  bool drained_ = false;
};

/// A part channel of the download that `budget` accounts.
template <typename T>
std::pair<PartSender<T>, PartReceiver<T>> part_channel_of(const std::shared_ptr<PartBudget>& budget) {
  auto state = std::allocate_shared<PartState<T>>(PartAllocator<PartState<T>>(budget->pool()), budget);
  PartSender<T> first(typename PartSender<T>::First{}, state);
  return {std::move(first), PartReceiver<T>(std::move(state))};
}

// ---- implementation ----------------------------------------------------------------------------

/// How long the stream thread waits on a full channel that nobody receives from before it queues
/// past the budget anyway.
inline constexpr auto kPartStallTime = std::chrono::milliseconds(500);

template <typename T>
kyr_helper::Status PartSender<T>::send(T value) {
  using namespace kyr_helper;
  if (!state_) return fail(ChannelError{channel_error::InvalidState{"send on a released channel handle"}});
  PartState<T>& s = *state_;
  PartBudget& b = *s.budget;
  std::size_t weight = 0;
  if constexpr (SpillablePart<T>) weight = part_weight(value);
  std::condition_variable_any* waiter = nullptr; // notified after the lock is released
  {
    std::unique_lock lock(b.mutex_);
    bool past_budget = false;
    if constexpr (SpillablePart<T>) {
      // Once messages wait in the file, later ones follow them there, so the order holds.
      past_budget = !s.spill.empty();
      std::chrono::steady_clock::time_point stall_since{}; // read once a wait begins
      std::uint64_t receives = s.receives;
      while (!past_budget) {
        if (!s.receiver_alive || s.closed || b.cancelled_) break;
        if (s.queue.empty() || b.used_ + weight <= b.limit_) break;
        if (waiting_could_stall()) {
          past_budget = true;
          break;
        }
        if (stall_since == std::chrono::steady_clock::time_point{}) {
          stall_since = std::chrono::steady_clock::now();
        } else if (s.receives != receives) {
          receives = s.receives;
          stall_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stall_since >= kPartStallTime) {
          past_budget = true;
          break;
        }
        b.producer_waiting_ = true;
        b.changed_.wait_for(lock, kPartStallTime / 5);
        b.producer_waiting_ = false;
      }
    }
    if (!s.receiver_alive || s.closed || b.cancelled_) return fail(ChannelError{channel_error::ChannelSendError{}});
    if constexpr (SpillablePart<T>) {
      if (past_budget) {
        std::string bytes;
        part_encode(value, bytes);
        if (!s.spill.append(std::move(bytes)))
          return fail_message("a download's temporary file could not be written and the messages queued in its "
                              "place passed the download's memory budget of " + std::to_string(kPartBudgetBytes) +
                              " bytes");
        ++b.spilled_;
      }
    }
    if (!past_budget) {
      s.queue.emplace_back(std::move(value), weight);
      b.note_used(weight);
    }
    waiter = s.not_empty.get();
  }
  s.note_change();
  if (waiter != nullptr) waiter->notify_one();
  return {};
}

template <typename T>
std::optional<T> PartReceiver<T>::receive_until(std::stop_token stop,
                                                const std::chrono::steady_clock::time_point* deadline,
                                                bool* timed_out) {
  if (!state_ || drained_) return std::nullopt;
  PartState<T>& s = *state_;
  PartBudget& b = *s.budget;
  std::optional<T> out;
  {
    std::unique_lock lock(b.mutex_);
    s.reader = std::this_thread::get_id();
    const auto has_item = [&] { return !s.queue.empty() || !s.spill.empty(); };
    const auto ready = [&] { return has_item() || s.senders == 0 || s.closed; };
    if (!s.watch_until(lock, ready, stop, deadline, s.changes)) {
      b.waiting_.push_back({s.reader, &s});
      b.wake_producer();
      bool came = true;
      if (deadline != nullptr) came = s.arrival().wait_until(lock, stop, *deadline, ready);
      else s.arrival().wait(lock, stop, ready);
      for (auto it = b.waiting_.begin(); it != b.waiting_.end(); ++it) {
        if (it->channel == &s) {
          b.waiting_.erase(it);
          break;
        }
      }
      if (!came && !stop.stop_requested()) {
        *timed_out = true;
        return std::nullopt;
      }
    }
    if (!s.queue.empty()) {
      out.emplace(std::move(s.queue.front().first));
      b.used_ -= s.queue.front().second;
      s.queue.pop_front();
    } else if (!s.spill.empty()) {
      if constexpr (SpillablePart<T>) {
        std::string bytes;
        T message{};
        if (!s.spill.take(bytes) || !part_decode(bytes, message)) {
          throw kyr_helper::Panic("a queued download message could not be read back from its temporary file");
        }
        out.emplace(std::move(message));
      }
    } else {
      drained_ = s.senders == 0 || s.closed; // not when a stop ended the wait
      return std::nullopt;
    }
    drained_ = s.queue.empty() && s.spill.empty() && (s.senders == 0 || s.closed);
    ++s.receives;
    b.wake_producer();
  }
  return out;
}

} // namespace kyr_network::receiving_geometry
