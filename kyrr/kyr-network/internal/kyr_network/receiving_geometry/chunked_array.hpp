#pragma once
// The large arrays a download rebuilds (vertices, primitives), gathered in chunks while the
// stream arrives and joined into one array at its end.
//
// No count is announced ahead. An array grown by the standard rule copies itself into fresh pages
// at every doubling: the step that moves a few hundred megabytes stalls its consumer long enough
// to fill the download's budget, and the stream thread waits. Chunks are never copied while the
// stream arrives; at the end the whole array is allocated once, its pages mapped by a few threads
// side by side, and the chunks copied into it side by side.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_network::receiving_geometry {

namespace detail {
/// One slice of a join: `bytes` bytes copied from `from` to `to`.
struct JoinSlice {
  void* to;
  const void* from;
  std::size_t bytes;
};
/// Maps the pages of [data, data + bytes) ahead of their first write, and then runs the copies,
/// both on a few threads side by side; each slice's source is released by `release(i)` once
/// copied. `zero_fill` is called between the two on the calling thread.
void join_slices(void* data, std::size_t bytes, std::vector<JoinSlice> slices,
                 const std::function<void()>& zero_fill, const std::function<void(std::size_t)>& release);
} // namespace detail

template <typename T>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  /// Chunks grow with the array up to this many elements each.
  static constexpr std::size_t kFirstChunk = std::size_t{1} << 12;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

  /// `n` more elements at the end, value-initialised, for the caller to write.
  std::span<T> append(std::size_t n) {
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < n) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(n, std::clamp(size_, kFirstChunk, kLargestChunk)));
    }
    auto& chunk = chunks_.back();
    const std::size_t at = chunk.size();
    chunk.resize(at + n);
    size_ += n;
    return std::span<T>(chunk.data() + at, n);
  }

  std::size_t size() const { return size_; }

  /// Moves every element to the end of `out`, in order; the array is empty afterwards. When `out`
  /// has no room, its elements move to the new block with the chunks, by the same threads.
  void move_into(std::vector<T>& out) {
    if (chunks_.size() == 1 && out.empty()) {
      out = std::move(chunks_.front());
    } else if (!chunks_.empty()) {
      const std::size_t at = out.size();
      std::vector<T> joined;
      std::vector<T>* target = &out;
      std::vector<detail::JoinSlice> slices;
      std::size_t from = at; // where the block is written first
      if (out.capacity() - at < size_) {
        joined.reserve(at + size_);
        target = &joined;
        from = 0;
        // The elements held so far, in pieces the threads share.
        constexpr std::size_t kPiece = kLargestChunk;
        for (std::size_t i = 0; i < at; i += kPiece) {
          slices.push_back({static_cast<void*>(joined.data() + i), out.data() + i,
                            std::min(kPiece, at - i) * sizeof(T)});
        }
      }
      const std::size_t held = slices.size();
      std::size_t offset = at;
      for (const auto& c : chunks_) {
        slices.push_back({static_cast<void*>(target->data() + offset), c.data(), c.size() * sizeof(T)});
        offset += c.size();
      }
      detail::join_slices(static_cast<void*>(target->data() + from), (at + size_ - from) * sizeof(T),
                          std::move(slices), [&] { target->resize(at + size_); },
                          [&](std::size_t i) {
                            if (i >= held) std::vector<T>().swap(chunks_[i - held]);
                          });
      if (target != &out) out.swap(joined);
    }
    chunks_.clear();
    size_ = 0;
  }

private:
  std::vector<std::vector<T>> chunks_;
  std::size_t size_ = 0;
};

} // namespace kyr_network::receiving_geometry
