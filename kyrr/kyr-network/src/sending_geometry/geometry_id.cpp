#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>

#include <pthread.h>
#include <sys/random.h>

#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

namespace {
bool fill_from_os(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

void fill_random(std::uint8_t* bytes, std::size_t size) {
  if (fill_from_os(bytes, size)) return;
  // getrandom is missing (very old kernels): the random device reads the same source.
  std::random_device device;
  for (std::size_t i = 0; i < size; i += 4) {
    const unsigned v = device();
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

// Bytes of the operating system's random source drawn a block at a time, so that a collection of
// many parts makes one system call per 128 ids instead of one per id. Every byte is handed out
// once and wiped as it goes. A forked child draws a block of its own: it never repeats the ids
// its parent makes from the block they shared.
std::atomic<unsigned> g_fork_generation{0};

struct RandomBlock {
  static constexpr std::size_t kBytes = 128 * std::tuple_size_v<GeometryId>;
  std::array<std::uint8_t, kBytes> bytes{};
  std::size_t used = kBytes;
  unsigned generation = 0;

  ~RandomBlock() { explicit_bzero(bytes.data(), bytes.size()); }

  void take(std::uint8_t* out, std::size_t n) {
    const unsigned now = g_fork_generation.load(std::memory_order_relaxed);
    if (used + n > bytes.size() || generation != now) {
      fill_random(bytes.data(), bytes.size());
      used = 0;
      generation = now;
    }
    std::memcpy(out, bytes.data() + used, n);
    explicit_bzero(bytes.data() + used, n);
    used += n;
  }
};

thread_local RandomBlock t_random;

void watch_forks() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
  });
}
} // namespace

GeometryId new_geometry_id() {
  watch_forks();
  GeometryId id{};
  t_random.take(id.data(), id.size());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40); // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80); // variant 10
  return id;
}

} // namespace kyr_network::sending_geometry
