#pragma once
// The large arrays a download rebuilds (vertices, primitives), gathered in chunks while the
// stream arrives and joined into one array at its end.
//
// No count is announced ahead. An array grown by the standard rule copies itself into fresh pages
// at every doubling: the step that moves a few hundred megabytes stalls its consumer long enough
// to fill the download's budget, and the stream thread waits. Chunks are never copied while the
// stream arrives. At the end the whole array is reserved once (its pages are mapped only as they
// are written) and the chunks are appended one after another, each chunk's pages handed back to
// the system as soon as it has been copied: the join needs the array and one chunk, not the array
// twice.

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kyr_network::receiving_geometry {

namespace detail {
/// Chunks of at least this many bytes live in pages of their own.
inline constexpr std::size_t kOwnPagesBytes = std::size_t{64} << 10;
/// Pages of their own for `bytes` (at least kOwnPagesBytes); throws std::bad_alloc.
void* map_pages(std::size_t bytes);
/// Hands the pages of map_pages(bytes) back to the system.
void unmap_pages(void* p, std::size_t bytes) noexcept;

/// The allocator of the chunks: a large chunk in pages of its own, which go back to the system
/// when it is freed (the heap would keep them, and the join would hold the array twice).
template <typename T>
struct ChunkAllocator {
  using value_type = T;
  ChunkAllocator() = default;
  template <typename U>
  ChunkAllocator(const ChunkAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kOwnPagesBytes) return static_cast<T*>(map_pages(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kOwnPagesBytes) unmap_pages(p, bytes);
    else ::operator delete(p);
  }
  friend bool operator==(const ChunkAllocator&, const ChunkAllocator&) noexcept { return true; }
};
} // namespace detail

template <typename T>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T>);
  using Chunk = std::vector<T, detail::ChunkAllocator<T>>;

public:
  /// Chunks grow with the array up to this many elements each. The first one holds the first
  /// run alone: the array of a small part (a group of a few faces) takes no more than it holds.
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

  /// `n` more elements at the end, value-initialised, for the caller to write.
  std::span<T> append(std::size_t n) {
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < n) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(n, std::min(size_, kLargestChunk)));
    }
    auto& chunk = chunks_.back();
    const std::size_t at = chunk.size();
    chunk.resize(at + n);
    size_ += n;
    return std::span<T>(chunk.data() + at, n);
  }

  std::size_t size() const { return size_; }

  /// Moves every element to the end of `out`, in order; the array is empty afterwards. `out` gets
  /// room for all of them at once when it has too little; each chunk is freed once copied.
  void move_into(std::vector<T>& out) {
    if (size_ != 0 && out.capacity() - out.size() < size_) out.reserve(out.size() + size_);
    for (auto& c : chunks_) {
      out.insert(out.end(), c.begin(), c.end());
      Chunk().swap(c);
    }
    chunks_.clear();
    size_ = 0;
  }

private:
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

} // namespace kyr_network::receiving_geometry
