#pragma once
// Compressed blocks of the XML VTK files (zlib, LZ4 or xz): one block inflated into its place, and
// the blocks of an array inflated in order a bounded window ahead of a reader that takes them one
// group at a time.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

#include "import_common.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_parsers::vtk::detail {

/// One decompressor of the file's kind, reset for each block of the blocks one thread inflates.
class Inflater {
public:
  explicit Inflater(Compressor kind = Compressor::Zlib);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Inflates one block into `out`, which holds exactly the `limit` bytes the block claims;
  /// answers the bytes it gave. A block that would pass `limit` or does not end fails.
  kyr_helper::Result<std::uint64_t> block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t limit);

private:
  kyr_helper::Result<std::uint64_t> zlib_block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t limit);

  Compressor kind_;
  z_stream zs_{};
  bool ok_ = false;
};

/// The most bytes a block of `kind` may inflate to from `compressed` bytes: deflate expands by at
/// most about 1032 times, LZ4 by about 255; LZMA has no such bound of its own, and a block of it
/// is held to the counts and the file's account alone.
std::uint64_t most_inflated(Compressor kind, std::uint64_t compressed);

/// Inflates block `k` of the array named `what`, its compressed bytes `in`, into `out` (the
/// `size` bytes it claims), failing with a message that names the array and the block ("<what>:
/// block k: ...").
kyr_helper::Status inflate_block(Inflater& z, std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t size,
                                 std::string_view what, std::size_t k);
/// The same for block `k` of `v`, its compressed bytes from `start` on.
kyr_helper::Status inflate_block(Inflater& z, const CompressedValues& v, std::size_t k, std::size_t start,
                                 std::uint8_t* out);

/// The blocks of an array left compressed (CompressedValues) inflated in order: worker threads
/// inflate groups of blocks into a small ring of buffers, a bounded window ahead of the reader,
/// which takes the groups one after the other; the compressed bytes are given back to the file as
/// their groups are taken.
class BlockStream {
public:
  BlockStream(const CompressedValues& values, const FileBytes* file);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  /// The next group's inflated bytes (valid until the next call); empty after the last group. A
  /// block that fails fails the call of its group, and every later call.
  kyr_helper::Result<std::span<const std::uint8_t>> next();

private:
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t group = SIZE_MAX; // the group it holds, once inflated
    kyr_helper::Status status;
  };
  void work();
  kyr_helper::Status inflate_group(Inflater& z, std::size_t g, std::uint8_t* out) const;

  const CompressedValues& v_;
  const FileBytes* file_;
  std::vector<std::size_t> starts_;       // each block's first compressed byte
  std::vector<std::size_t> group_blocks_; // each group's first block, and the end
  std::vector<std::size_t> group_bytes_;  // each group's first inflated byte, and the end
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::unique_ptr<std::condition_variable[]> slot_free_; // one per slot: the worker of its next group waits there
  std::size_t handed_ = 0; // groups taken by workers
  std::size_t taken_ = 0;  // groups the reader has finished with
  bool stop_ = false;
  bool failed_ = false;
  std::size_t current_ = SIZE_MAX;
  const std::uint8_t* released_ = nullptr;
  std::unique_ptr<Inflater> own_; // the reader's, when no worker inflates
  std::vector<std::jthread> workers_;
};

/// Walks the values of a BlockStream as runs of whole records of `record` bytes (a point's
/// coordinates, a cell's indices): `f(bytes, first, count)` gets `count` records from record
/// `first` on; a record split between two groups is joined in a small buffer first.
template <typename F>
kyr_helper::Status for_each_record_run(BlockStream& stream, std::size_t record, F&& f) {
  std::vector<std::uint8_t> carry;
  carry.reserve(record);
  std::size_t first = 0;
  for (;;) {
    KYR_TRY(std::span<const std::uint8_t> group, stream.next());
    if (group.empty()) break;
    if (!carry.empty()) {
      const std::size_t take = std::min(record - carry.size(), group.size());
      carry.insert(carry.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(take));
      group = group.subspan(take);
      if (carry.size() < record) continue;
      KYR_TRY_VOID(f(carry.data(), first, std::size_t{1}));
      ++first;
      carry.clear();
    }
    const std::size_t whole = group.size() / record;
    if (whole > 0) KYR_TRY_VOID(f(group.data(), first, whole));
    first += whole;
    carry.assign(group.begin() + static_cast<std::ptrdiff_t>(whole * record), group.end());
  }
  return {};
}

} // namespace kyr_parsers::vtk::detail
