/*
 * Provides a file's bytes as one span, whether they are borrowed from a cache, mapped from disk or
 * held in an own buffer. Readers see just the view. A non-null map_ marks the mapped form and
 * decides whether there is anything to unmap or release. Borrowed bytes must outlive the object,
 * which holds no copy of them.
 */
#include "file_bytes.hpp"

#include <algorithm>
#include <new>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kyr_helper/huge_pages.hpp"

namespace kyr_parsers::detail {

FileBytes::~FileBytes() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
}

// The source gives up its mapping and view, so its destructor does not unmap pages that now belong
// here.
FileBytes::FileBytes(FileBytes&& o) noexcept
    : view_(std::exchange(o.view_, {})), owned_(std::move(o.owned_)), map_(std::exchange(o.map_, nullptr)),
      map_size_(std::exchange(o.map_size_, 0)) {
  // An owned view must point into the buffer this object now holds.
  if (!owned_.empty()) view_ = owned_;
}

FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
  if (this != &o) {
    // Destroying first frees the old mapping or buffer. Without the self-assignment test, the
    // object would be moved from after its own destruction.
    this->~FileBytes();
    new (this) FileBytes(std::move(o));
  }
  return *this;
}

FileBytes FileBytes::borrowed(std::span<const std::uint8_t> bytes) {
  FileBytes f;
  f.view_ = bytes;
  return f;
}

FileBytes FileBytes::owned(Owned bytes) {
  FileBytes f;
  f.owned_ = std::move(bytes);
  f.view_ = f.owned_;
  return f;
}

std::optional<FileBytes> FileBytes::mapped(int fd, std::size_t size) {
  // mmap refuses a length of zero.
  if (size == 0) return std::nullopt;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::nullopt;
  // The whole file is read: the kernel may read it ahead.
  (void)::madvise(p, size, MADV_WILLNEED);
  FileBytes f;
  f.map_ = p;
  f.map_size_ = size;
  f.view_ = {static_cast<const std::uint8_t*>(p), size};
  return f;
}

void FileBytes::release(const std::uint8_t* begin, const std::uint8_t* end) const {
  if (map_ == nullptr) return;
  const auto* base = static_cast<const std::uint8_t*>(map_);
  // Clamps the range to the mapping, and an empty or inverted range then drops nothing.
  begin = std::max(begin, base);
  end = std::min(end, base + map_size_);
  if (end > begin) kyr_helper::drop_pages(begin, static_cast<std::size_t>(end - begin));
}

Result<FileBytes> load_file_bytes(const FileSource& source, std::string_view name) {
  if (const auto* cache = std::get_if<ParserFileCache>(&source)) {
    if (auto it = cache->find(name); it != cache->end()) return FileBytes::borrowed(it->second);
  }
  // Opening checks the name (it must stay inside the input directory) and gives the errors.
  KYR_TRY(auto input, open_file(source, name));
  if (std::holds_alternative<InputDirectory>(source)) {
    if (auto path = file_path(source, name)) {
      const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        struct stat st{};
        std::optional<FileBytes> mapped;
        // Only a regular, non-empty file is mapped. The descriptor can be closed straight after,
        // since a mapping outlives it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
          mapped = FileBytes::mapped(fd, static_cast<std::size_t>(st.st_size));
        ::close(fd);
        // If any step of mapping failed, control falls through to plain reading.
        if (mapped) return std::move(*mapped);
      }
    }
  }
  // One buffer of the file's size, read in one go; a file that grows meanwhile is read on.
  FileBytes::Owned bytes(static_cast<std::size_t>(input->size_hint().value_or(0)));
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a zero-length read would look like the
    // end of the file. With a correct hint of 100000 bytes it grows to 200000, the next read
    // returns 0, and the resize below cuts it back to 100000.
    if (have == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 16));
    KYR_TRY(const std::size_t n, input->read(std::span(reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have)));
    if (n == 0) break;
    have += n;
  }
  bytes.resize(have);
  return FileBytes::owned(std::move(bytes));
}

} // namespace kyr_parsers::detail
