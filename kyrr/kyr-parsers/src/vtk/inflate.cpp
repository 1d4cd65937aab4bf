// Compressed blocks of the XML VTK files, inflated whole block by block or streamed in order.

#include "inflate.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <lz4.h>
#include <lzma.h>

namespace kyr_parsers::vtk::detail {

using kyr_helper::Result;
using kyr_helper::Status;

namespace {

/// The inflated bytes a group of blocks aims at: large enough that taking a group costs little,
/// small enough that the ring stays in the cache's reach.
constexpr std::size_t kGroupBytes = std::size_t{512} << 10;
/// The inflated bytes the ring of groups holds at most (at least two groups).
constexpr std::size_t kRingBytes = std::size_t{32} << 20;
/// Below this many bytes an array inflates on the reader's thread alone.
constexpr std::uint64_t kThreadedStream = std::uint64_t{1} << 20;
/// The most threads inflating ahead of the reader.
constexpr std::size_t kMaxWorkers = 8;
/// Compressed bytes given back to the file at least this many at a time.
constexpr std::size_t kReleaseStep = std::size_t{4} << 20;
/// The memory an xz stream's decoder may take (its dictionary): what the strongest preset
/// needs, so that a stream that claims a larger dictionary cannot make the decoder take more.
constexpr std::uint64_t kLzmaMemory = std::uint64_t{128} << 20;

} // namespace

std::uint64_t most_inflated(Compressor kind, std::uint64_t compressed) {
  const auto times = [&](std::uint64_t ratio) {
    return compressed > (std::numeric_limits<std::uint64_t>::max() - 64) / ratio ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : compressed * ratio + 64;
  };
  switch (kind) {
  case Compressor::Zlib: return times(1032);
  case Compressor::Lz4: return times(256);
  case Compressor::Lzma: break;
  }
  return std::numeric_limits<std::uint64_t>::max();
}

Inflater::Inflater(Compressor kind) : kind_(kind) {
  if (kind_ == Compressor::Zlib) ok_ = inflateInit(&zs_) == Z_OK;
}

Inflater::~Inflater() {
  if (ok_) inflateEnd(&zs_);
}

Result<std::uint64_t> Inflater::block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t limit) {
  switch (kind_) {
  case Compressor::Zlib: return zlib_block(in, out, limit);
  case Compressor::Lz4: {
    // One LZ4 block, which never writes past the room it is given: a block that would inflate
    // to more than it claims is malformed to it.
    if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        limit > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      return kyr_helper::fail_message("a block is too large for LZ4");
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out),
                                      static_cast<int>(in.size()), static_cast<int>(limit));
    if (n < 0)
      return kyr_helper::fail_message(
          fmt::format("a block does not inflate to its {} bytes (malformed LZ4 data, or more bytes)", limit));
    return static_cast<std::uint64_t>(n);
  }
  case Compressor::Lzma: {
    // One xz stream, its check verified, and nothing after it. Once the block's bytes are all
    // there, one spare byte tells a stream that gives more than the block claims.
    lzma_stream xz = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&xz, kLzmaMemory, 0) != LZMA_OK) return kyr_helper::fail_message("xz cannot be set up");
    struct End {
      lzma_stream& s;
      ~End() { lzma_end(&s); }
    } end{xz};
    xz.next_in = in.data();
    xz.avail_in = in.size();
    std::uint64_t got = 0;
    for (;;) {
      std::uint8_t spare = 0;
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(limit - got, std::uint64_t{1} << 30));
      xz.next_out = part == 0 ? &spare : out + got;
      xz.avail_out = part == 0 ? 1 : part;
      const std::size_t offered = xz.avail_out;
      const lzma_ret rc = lzma_code(&xz, LZMA_FINISH);
      const std::size_t n = offered - xz.avail_out;
      if (part == 0 && n > 0) return kyr_helper::fail_message(fmt::format("a block inflates to more than its {} bytes", limit));
      got += n;
      if (rc == LZMA_STREAM_END) break;
      if (rc == LZMA_OK) continue;
      if (rc == LZMA_MEMLIMIT_ERROR)
        return kyr_helper::fail_message(
            fmt::format("a block's xz stream needs more than {} MiB to be inflated", kLzmaMemory >> 20));
      return kyr_helper::fail_message(fmt::format("a block does not inflate to its {} bytes ({})", limit,
                                                  rc == LZMA_BUF_ERROR ? "the data ends early" : "malformed xz data"));
    }
    if (xz.avail_in != 0)
      return kyr_helper::fail_message(fmt::format("a block holds {} bytes after its xz stream", xz.avail_in));
    return got;
  }
  }
  return kyr_helper::fail_message("unknown compressor");
}

Result<std::uint64_t> Inflater::zlib_block(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t limit) {
  if (!ok_) return kyr_helper::fail_message("zlib cannot be set up");
  if (in.size() > std::numeric_limits<uInt>::max()) return kyr_helper::fail_message("a block is too large for zlib");
  if (inflateReset(&zs_) != Z_OK) return kyr_helper::fail_message("zlib cannot be set up");
  zs_.next_in = const_cast<Bytef*>(in.data());
  zs_.avail_in = static_cast<uInt>(in.size());
  std::uint64_t got = 0;
  for (;;) {
    // Once the block's bytes are all there, one spare byte tells a block that is longer than
    // it claims.
    std::uint8_t spare = 0;
    const std::uint64_t left = limit - got;
    const auto part = static_cast<uInt>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
    zs_.next_out = part == 0 ? &spare : out + got;
    zs_.avail_out = part == 0 ? 1 : part;
    const uInt offered = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    const std::uint64_t n = offered - zs_.avail_out;
    if (part == 0 && n > 0) return kyr_helper::fail_message(fmt::format("a block inflates to more than its {} bytes", limit));
    got += n;
    if (rc == Z_STREAM_END) return got;
    if (rc != Z_OK)
      return kyr_helper::fail_message(fmt::format("a block does not inflate to its {} bytes ({})", limit,
                                                  rc == Z_BUF_ERROR ? "the data ends early" : zError(rc)));
  }
}

Status inflate_block(Inflater& z, std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t size,
                     std::string_view what, std::size_t k) {
  auto inflated = z.block(in, out, size);
  if (!inflated) return kyr_helper::fail_message(fmt::format("{}: block {}: {}", what, k, inflated.error().display()));
  if (*inflated != size)
    return kyr_helper::fail_message(fmt::format("{}: block {} does not inflate to its {} bytes (fewer bytes)", what, k, size));
  return {};
}

Status inflate_block(Inflater& z, const CompressedValues& v, std::size_t k, std::size_t start, std::uint8_t* out) {
  const auto in = std::span<const std::uint8_t>(v.bytes + start, static_cast<std::size_t>(v.compressed[k]));
  return inflate_block(z, in, out, v.sizes[k], v.what, k);
}

BlockStream::BlockStream(const CompressedValues& values, const FileBytes* file)
    : v_(values), file_(file), released_(values.bytes) {
  const std::size_t blocks = v_.compressed.size();
  starts_.assign(blocks + 1, 0);
  for (std::size_t k = 0; k < blocks; ++k) starts_[k + 1] = starts_[k] + static_cast<std::size_t>(v_.compressed[k]);
  // Groups of whole blocks of about kGroupBytes each (a larger block is a group alone).
  std::size_t largest = 0, total = 0;
  group_blocks_.push_back(0);
  group_bytes_.push_back(0);
  for (std::size_t k = 0; k < blocks;) {
    std::size_t bytes = static_cast<std::size_t>(v_.sizes[k++]);
    while (k < blocks && bytes + v_.sizes[k] <= kGroupBytes) bytes += static_cast<std::size_t>(v_.sizes[k++]);
    group_blocks_.push_back(k);
    total += bytes;
    group_bytes_.push_back(total);
    largest = std::max(largest, bytes);
  }
  const std::size_t groups = group_blocks_.size() - 1;
  if (groups == 0) return;
  const std::size_t workers =
      total < kThreadedStream || groups < 2
          ? 0
          : std::min({static_cast<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)), kMaxWorkers,
                      groups});
  // Two groups per worker, within the ring's bytes, and at least two.
  std::size_t ring = workers == 0 ? 1 : std::max<std::size_t>(2, std::min(2 * workers, kRingBytes / std::max<std::size_t>(largest, 1)));
  ring = std::min(ring, groups);
  slots_.resize(ring);
  slot_free_ = std::make_unique<std::condition_variable[]>(ring);
  for (Slot& s : slots_) s.bytes.reset(new std::uint8_t[std::max<std::size_t>(largest, 1)]);
  try {
    for (std::size_t w = 0; w < workers; ++w) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked: those started do the work (none: the reader inflates alone).
    if (workers_.empty()) {
      slots_.resize(1);
    }
  }
}

BlockStream::~BlockStream() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (std::size_t k = 0; k < slots_.size() && slot_free_; ++k) slot_free_[k].notify_all();
  ready_.notify_all();
  workers_.clear(); // joins
}

Status BlockStream::inflate_group(Inflater& z, std::size_t g, std::uint8_t* out) const {
  std::size_t at = 0;
  for (std::size_t k = group_blocks_[g]; k < group_blocks_[g + 1]; ++k) {
    KYR_TRY_VOID(inflate_block(z, v_, k, starts_[k], out + at));
    at += static_cast<std::size_t>(v_.sizes[k]);
  }
  return {};
}

void BlockStream::work() {
  Inflater z(v_.compressor);
  const std::size_t groups = group_blocks_.size() - 1;
  for (;;) {
    std::size_t g = 0;
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (stop_ || failed_ || handed_ >= groups) return;
      g = handed_++;
      // The slot is free once the reader is done with the group it held before.
      slot_free_[g % slots_.size()].wait(lock, [&] { return stop_ || g < taken_ + slots_.size(); });
      if (stop_) return;
      slot = &slots_[g % slots_.size()];
    }
    Status status = inflate_group(z, g, slot->bytes.get());
    {
      std::lock_guard lock(mutex_);
      if (!status) failed_ = true; // no later group is started; those before finish
      slot->status = std::move(status);
      slot->group = g;
    }
    ready_.notify_one(); // the reader
  }
}

Result<std::span<const std::uint8_t>> BlockStream::next() {
  const std::size_t groups = group_blocks_.size() - 1;
  std::size_t g = 0;
  if (current_ != SIZE_MAX) {
    Slot& done = slots_[current_ % slots_.size()];
    if (!done.status) return std::unexpected(done.status.error());
    // The compressed bytes of the groups taken go back to the file.
    const std::uint8_t* end = v_.bytes + starts_[group_blocks_[current_ + 1]];
    if (current_ + 1 == groups || static_cast<std::size_t>(end - released_) >= kReleaseStep) {
      release(file_, released_, end);
      released_ = end;
    }
    g = current_ + 1;
    if (g >= groups) return std::span<const std::uint8_t>{};
    if (!workers_.empty()) {
      {
        std::lock_guard lock(mutex_);
        taken_ = g;
      }
      // The slot of the group done now takes the group a ring further on.
      slot_free_[current_ % slots_.size()].notify_all();
    }
  } else if (groups == 0) {
    return std::span<const std::uint8_t>{};
  }
  current_ = g;
  Slot& slot = slots_[g % slots_.size()];
  if (workers_.empty()) {
    if (!own_) own_ = std::make_unique<Inflater>(v_.compressor);
    slot.status = inflate_group(*own_, g, slot.bytes.get());
    slot.group = g;
  } else {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return slot.group == g; });
  }
  if (!slot.status) return std::unexpected(slot.status.error());
  return std::span<const std::uint8_t>(slot.bytes.get(), group_bytes_[g + 1] - group_bytes_[g]);
}

namespace {

/// The values of `v` inflated into a buffer of their type, in host order.
Result<ValueBuffer> inflate_whole(const CompressedValues& v, const FileBytes* file) {
  BlockStream stream(v, file);
  Status status;
  ValueBuffer out = typed_buffer(v.type, v.count, [&](auto* values) {
    using T = std::remove_pointer_t<decltype(values)>;
    status = for_each_record_run(stream, sizeof(T), [&](const std::uint8_t* b, std::size_t first, std::size_t count) {
      copy_swapped(b, count, v.big_endian, values + first);
      return Status{};
    });
  });
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

} // namespace

Status inflate_left(PieceData& piece, PackedPiece& packed) {
  if (packed.compressed_points) {
    KYR_TRY(piece.points, inflate_whole(*packed.compressed_points, packed.file));
    packed.compressed_points.reset();
  }
  if (packed.compressed_cells) {
    const CompressedCells& c = *packed.compressed_cells;
    const std::size_t size = element_size(c.connectivity.type);
    CellArray cells = uniform_cells(c.cells, c.per, c.connectivity.count);
    BlockStream stream(c.connectivity, packed.file);
    KYR_TRY_VOID(for_each_record_run(stream, size, [&](const std::uint8_t* b, std::size_t first, std::size_t count) {
      return store_indices(c.connectivity.type, b, count, c.connectivity.big_endian, first,
                           cells.connectivity.data() + first, "connectivity");
    }));
    piece.cells = std::move(cells);
    packed.compressed_cells.reset();
  }
  return {};
}

} // namespace kyr_parsers::vtk::detail
