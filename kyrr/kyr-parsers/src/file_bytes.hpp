#pragma once
// The whole bytes of an input file, for the readers of binary formats that take a file in one
// piece (VTK, STL).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_helper/uninitialized_allocator.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::detail {

/// The bytes of one input file, read in place where they already are: a cache entry as it
/// stands, a file on disk mapped read-only (or, where it cannot be mapped, read once into one
/// buffer of its size, which nothing clears first). Readers that copy the file into arrays part by
/// part give those parts back, so that a mapped file's pages leave the process while the rest of
/// it is read.
class FileBytes {
public:
  /// A buffer of bytes read from a file.
  using Owned = std::vector<std::uint8_t, kyr_helper::UninitializedAllocator<std::uint8_t>>;

  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& o) noexcept;
  FileBytes& operator=(FileBytes&& o) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  static FileBytes borrowed(std::span<const std::uint8_t> bytes);
  static FileBytes owned(Owned bytes);
  /// Maps `size` bytes of the open file `fd`; nullopt when the file cannot be mapped.
  static std::optional<FileBytes> mapped(int fd, std::size_t size);

  std::span<const std::uint8_t> bytes() const { return view_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(view_.data()), view_.size()}; }
  /// The bytes [begin, end) of the file are no longer needed: a mapping drops the whole pages
  /// inside them (they would be read again from the file if touched). Other forms keep them.
  void release(const std::uint8_t* begin, const std::uint8_t* end) const;

private:
  std::span<const std::uint8_t> view_;
  Owned owned_;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

/// The bytes of the named file of the source; the errors of `open_file` when it cannot be opened.
Result<FileBytes> load_file_bytes(const FileSource& source, std::string_view name);

} // namespace kyr_parsers::detail
