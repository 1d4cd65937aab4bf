/*
 * Hands out small file handles for a directory on disk or for memory, and turns a round of writes
 * into finished files or none. A handle names its target, an entry index and a generation; the
 * target checks the generation, finds the entry and takes the bytes. On disk they pass through a
 * buffer or a shared mapping into a hidden temporary file, while an empty file holds the final
 * name. finish() closes the writers, then either moves the temporaries onto their names or
 * discards the round. Buffered files share an error list with their writer, so a failure in a
 * destructor still reaches finish().
 */
#include "kyr_writers/output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers {

namespace {
constexpr const char* kTarget = "kyr_writers";
constexpr const char* kNoExternalPaths = "Memory writer does not support external paths.";

// The default argument is evaluated where io_error is called, so the report names the failing
// call's position. Callers pass errno by value and save it first wherever a cleanup call comes in
// between.
ErrorReport io_error(int err, const fs::path& path,
                     std::source_location where = std::source_location::current()) {
  return ErrorReport::io(std::error_code(err, std::generic_category()), path, where);
}

// The directory compared component by component, a trailing separator ignored.
fs::path comparable_dir(const fs::path& p) {
  // The comparison is lexical: "out", "./out" and "out/" all come out as "out", but links are not
  // resolved and a relative path never equals its absolute spelling.
  fs::path n = p.lexically_normal();
  // After normalising, "out/" has an empty filename and its parent is "out". The root also lacks a
  // filename and is left alone.
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

// Moves a finished temporary file onto its reserved name, which holds the empty file that
// reserved it: the two are swapped and the placeholder, now under the temporary name, removed.
// The name is never free meanwhile, and no flush starts: ext4 writes out a whole file renamed
// over an existing one at once, to save the contents it replaces, of which a placeholder has
// none. Where swapping is not possible (another file system, the placeholder gone), a rename.
// Returns 0 or the errno of the failure.
int move_onto_reserved(const fs::path& temp, const fs::path& final_path) {
  // The exchange is a single step for other processes: they see the placeholder or the finished
  // file under the final name, never a missing one.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
    (void)::unlink(temp.c_str());
    return 0;
  }
  // The errno returned is that of the rename; the reason the exchange failed is dropped, since the
  // rename is the attempt that counts.
  return ::rename(temp.c_str(), final_path.c_str()) == 0 ? 0 : errno;
}

// The memory page size, and how far `offset` lies past the start of its page: files are mapped
// from page boundaries.
std::uint64_t page_bytes() {
  // Asked for once, on the first call; a function-local static is initialised safely even when
  // several threads arrive together.
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}
// With 4096-byte pages, offset 10000 lies 1808 bytes past the page start at 8192.
std::uint64_t page_lead(std::uint64_t offset) { return offset % page_bytes(); }
} // namespace

// ---- deferred errors and buffered files ----------------------------------------------------------

/// Failures met where they cannot be returned (closing files to make room, joins, destruction),
/// kept for finish().
struct DeferredErrors {
  // Kept in order of arrival: finish() returns the front one and logs the others.
  std::vector<ErrorReport> reports;
};

// Owns one descriptor and appends to its file in order. Pending bytes sit either in the buffer or
// in a prepared range at the file's end, not in both: prepare_append flushes first, and write
// gives up a preparation before it buffers. Breaking that rule would put bytes in the wrong order.
class BufferedFile {
public:
  BufferedFile(int fd, fs::path path, std::shared_ptr<DeferredErrors> errors)
      : fd_(fd), path_(std::move(path)), errors_(std::move(errors)) {
    // Full capacity is taken up front. write() never lets the buffer exceed this size, so
    // inserting does not reallocate.
    buffer_.reserve(kFileBufferSize);
  }
  // A copy would close the same descriptor twice. With a destructor declared and copying deleted
  // there is no move either, which is why owners hold it by unique_ptr.
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  // Catches handles dropped without an explicit close(). Buffered bytes are still written here,
  // and a failure can only go to the shared list, which the shared_ptr keeps alive for as long as
  // this object needs it.
  ~BufferedFile() {
    if (fd_ < 0) return;
    if (auto s = close(); !s) {
      KYR_WARN(kTarget, "Closing {} failed: {}", path_.string(), s.error().display());
      if (errors_) errors_->reports.push_back(s.error());
    }
  }

  // A preparation must end before bytes are buffered or written: the file runs to the end of the
  // reserved range meanwhile, and its length would no longer tell where the next byte belongs.
  Status write(std::span<const std::uint8_t> bytes) {
    KYR_TRY_VOID(give_up_prepared());
    // Flushing comes before the direct write so that earlier bytes stay first. With a limit of 8
    // and 6 bytes buffered, 3 more flush the 6 and are then buffered; 8 more flush the 6 and go
    // straight to the file.
    if (buffer_.size() + bytes.size() > kFileBufferSize) KYR_TRY_VOID(flush());
    if (bytes.size() >= kFileBufferSize) return write_all(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  // The buffer is emptied even when writing fails, so a later flush or close does not write part
  // of the same bytes again. The returned status is then the only trace of the loss.
  Status flush() {
    if (buffer_.empty()) return {};
    auto s = write_all(buffer_);
    buffer_.clear();
    return s;
  }

  /// Writes out the buffer and closes the handle; the first failure is returned.
  Status close() {
    Status result = give_up_prepared();
    // The flush runs in any case; the condition after the semicolon only decides whether its
    // status is kept, so an earlier failure is not overwritten.
    if (Status flushed = flush(); result) result = std::move(flushed);
    if (fd_ >= 0) {
      const int rc = ::close(fd_);
      // Cleared before the result is looked at: Linux releases the descriptor even when close
      // reports an error, and a second close could hit a number already reused. The negative value
      // also makes the destructor do nothing.
      fd_ = -1;
      if (rc != 0 && result) result = std::unexpected(io_error(errno, path_));
    }
    return result;
  }

  /// See OutputFile::prepare_append_mapped. Best effort: where the blocks cannot be reserved or
  /// the range mapped, nothing is prepared, and append_mapped meets the failure itself.
  void prepare_append(std::uint64_t bytes, std::uint64_t asked_room = 0) {
    if (bytes == 0) return;
    if (prepared_) return; // its room holds the larger amount, or append_mapped extends it
    if (!flush()) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    // The buffer is empty at this point, so the file's length is the offset where the next
    // appended byte goes.
    const auto at = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t lead = page_lead(at);
    // Room for the bytes to come out at up to three times the first amount (1 GiB more at most),
    // reserved and mapped at once: a larger amount then needs no second reservation or mapping.
    // Where the disk has no room for that, the first amount alone.
    // A room asked for is reserved as it is, or nothing is prepared.
    if (asked_room != 0) {
      // The quarter of the size range leaves space for tripling the amount and adding the page
      // lead without overflow, and the second test keeps the end offset within off_t. A room
      // smaller than the announced bytes is refused.
      if (asked_room < bytes || asked_room > std::numeric_limits<std::size_t>::max() / 4 ||
          at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - asked_room)
        return;
    } else if (bytes > std::numeric_limits<std::size_t>::max() / 4 ||
               at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - 3 * bytes) {
      return;
    }
    // 100 MiB gives 300 MiB of room; 1 GiB gives 2 GiB, because the extra 1 GiB is then the
    // smaller choice. The two formulas meet at 512 MiB.
    std::uint64_t room = asked_room != 0 ? asked_room : std::min(3 * bytes, bytes + (std::uint64_t{1} << 30));
    // Mode 0 also extends the file to at + room, which the mapping needs: touching a page wholly
    // past the end of the file would raise a signal. Each failure path therefore cuts the file
    // back, which also frees blocks a partial reservation may have left.
    if (::fallocate(fd_, 0, static_cast<off_t>(at), static_cast<off_t>(room)) != 0) {
      if (asked_room != 0) {
        (void)::ftruncate(fd_, static_cast<off_t>(at));
        return;
      }
      (void)::ftruncate(fd_, static_cast<off_t>(at));
      // The second attempt asks for the announced bytes alone; `room` is lowered with it because
      // the mapping length and the record below are derived from it.
      room = bytes;
      if (::fallocate(fd_, 0, static_cast<off_t>(at), static_cast<off_t>(room)) != 0) {
        (void)::ftruncate(fd_, static_cast<off_t>(at));
        return;
      }
    }
    // A mapping offset must be a multiple of the page size, so the mapping begins at the page
    // holding `at` and is longer by the lead. For at = 10000 it starts at 8192, and the new bytes
    // begin 1808 bytes into it.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(lead + room), PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(at - lead));
    if (base == MAP_FAILED) {
      (void)::ftruncate(fd_, static_cast<off_t>(at));
      return;
    }
    // Large folios for the range's pages where the file system takes them: a fault then brings in
    // a large folio instead of a page, which spares the writing threads most of their faults and
    // the page cache's locks they contend for (a refusal only costs speed).
    (void)::madvise(base, static_cast<std::size_t>(lead + room), MADV_HUGEPAGE);
    // From here prepared_ stands for the mapping until take_prepared passes it on or
    // give_up_prepared unmaps it.
    prepared_ = std::make_unique<Prepared>(Prepared{at, room, base, static_cast<std::size_t>(lead + room)});
  }

  /// See OutputFile::prepared_bytes.
  std::span<std::uint8_t> prepared_span() const {
    // The span covers the whole reserved room, not just the amount announced. It is good until the
    // next write, close or append_mapped on this file: the first two unmap it, and the last may
    // move the mapping. Bytes stored through it remain when append_mapped takes the range.
    if (!prepared_) return {};
    return {static_cast<std::uint8_t*>(prepared_->base) + page_lead(prepared_->at),
            static_cast<std::size_t>(prepared_->reserved)};
  }

  /// See OutputFile::reserve: the blocks after the bytes written and buffered so far, the
  /// length kept. Nothing while a range is prepared for mapping (its blocks are reserved).
  void reserve(std::uint64_t bytes) {
    if (bytes == 0 || prepared_) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    // Buffered bytes are not in the file's length yet, so they are added: with 1000 bytes in the
    // file and 200 buffered, the reservation starts at 1200.
    const auto at = static_cast<std::uint64_t>(st.st_size) + buffer_.size();
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Testing `at` first keeps limit - at from wrapping around; the sum at + bytes is never formed
    // before it is known to fit.
    if (at > limit || bytes > limit - at) return;
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(bytes));
  }

  /// See OutputFile::append_mapped. The bytes go at the file's end, where every write of this
  /// handle goes (appending or not, the file is written in order).
  Result<std::optional<MappedAppend>> map_append(std::uint64_t size) {
    // A prepared range already fixes where the next bytes go, and the file's length includes its
    // reserve, so the steps below would compute a wrong offset.
    if (prepared_) return take_prepared(size);
    KYR_TRY_VOID(flush());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(io_error(errno, path_));
    const auto at = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t from = at - page_lead(at);
    // An empty optional is not a failure: it tells the caller to send the bytes through write()
    // instead. The limits are tested by subtraction so the sums cannot overflow.
    if (size == 0 || size > std::numeric_limits<std::size_t>::max() - (at - from) ||
        size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - at)
      return std::nullopt;
    // Without reserved blocks a full disk would surface as a fault in the middle of a write into
    // the mapping, so a file system that reserves none takes the bytes written instead.
    if (::fallocate(fd_, 0, static_cast<off_t>(at), static_cast<off_t>(size)) != 0) {
      if (errno == EOPNOTSUPP || errno == ENOSYS) return std::nullopt;
      // Saved because ftruncate may overwrite errno. The truncation drops whatever part of the
      // range was already reserved.
      const int err = errno;
      (void)::ftruncate(fd_, static_cast<off_t>(at));
      return std::unexpected(io_error(err, path_));
    }
    // For at = 10000 and size = 5000 with 4096-byte pages, 6808 bytes are mapped from offset 8192.
    const std::size_t mapped = static_cast<std::size_t>(size + (at - from));
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(from));
    if (base == MAP_FAILED) {
      // The file goes back to its length, and the bytes come by writing.
      if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) return std::unexpected(io_error(errno, path_));
      return std::nullopt;
    }
    // Storing through a mapping does not move the file position, so it is set past the range by
    // hand; otherwise the next write() on a handle opened without O_APPEND would overwrite the
    // mapped bytes.
    if (::lseek(fd_, static_cast<off_t>(at + size), SEEK_SET) < 0) {
      const int err = errno;
      ::munmap(base, mapped);
      return std::unexpected(io_error(err, path_));
    }
    // The returned object now owns the mapping and unmaps it when destroyed. A mapping outlives
    // its descriptor, so closing this file to make room does not invalidate it.
    return MappedAppend(base, mapped, static_cast<std::uint8_t*>(base) + (at - from), static_cast<std::size_t>(size));
  }

private:
  // A range at the file's end reserved and mapped ahead of append_mapped: the file runs to
  // at + reserved meanwhile.
  struct Prepared {
    // The file's length before the reservation, and the length it returns to if nothing is taken.
    // The struct has no destructor, so whoever drops it must first unmap `base` or pass it on.
    std::uint64_t at;
    std::uint64_t reserved;
    void* base; // the mapping, from the page of `at`
    // Page lead plus reserved room, the exact length munmap and mremap are given.
    std::size_t mapped;
  };

  // The prepared range as the mapping of the next `size` bytes: the file cut or extended to end
  // with them, the mapping moved where it is too short.
  Result<std::optional<MappedAppend>> take_prepared(std::uint64_t size) {
    // The record is taken out before anything can fail, so on every path below the file no longer
    // counts as prepared and a later write does not unmap the range a second time.
    Prepared p = std::move(*prepared_);
    prepared_.reset();
    const std::uint64_t lead = page_lead(p.at);
    // The error number comes in by value, read before munmap and ftruncate can change errno.
    const auto fail = [&](int err) -> Result<std::optional<MappedAppend>> {
      ::munmap(p.base, p.mapped);
      (void)::ftruncate(fd_, static_cast<off_t>(p.at));
      return std::unexpected(io_error(err, path_));
    };
    // Nothing to map, or more than can be mapped: the reservation is undone and the caller is told
    // to write the bytes instead.
    if (size == 0 || size > std::numeric_limits<std::size_t>::max() - lead ||
        size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - p.at) {
      ::munmap(p.base, p.mapped);
      if (::ftruncate(fd_, static_cast<off_t>(p.at)) != 0) return std::unexpected(io_error(errno, path_));
      return std::nullopt;
    }
    // The file must end exactly with the new bytes. With 300 reserved, a size of 400 reserves 100
    // more behind the range, a size of 120 cuts the file to at + 120, and 300 leaves it as it is.
    if (size > p.reserved) {
      if (::fallocate(fd_, 0, static_cast<off_t>(p.at + p.reserved), static_cast<off_t>(size - p.reserved)) != 0)
        return fail(errno);
    } else if (size < p.reserved && ::ftruncate(fd_, static_cast<off_t>(p.at + size)) != 0) {
      return fail(errno);
    }
    // Follows the extension of the file, so the added pages have blocks behind them. After a cut
    // the mapping is left longer than the file; the size handed on below ends at the file's last
    // byte, and pages beyond that must not be touched.
    if (lead + size > p.mapped) {
      // The kernel may place the longer mapping at another address, so pointers from an earlier
      // prepared_span() must not be used after this. Contents are kept.
      void* moved = ::mremap(p.base, p.mapped, static_cast<std::size_t>(lead + size), MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return fail(errno);
      p.base = moved;
      p.mapped = static_cast<std::size_t>(lead + size);
    }
    // As in map_append, the position has to follow the mapped bytes for later plain writes.
    if (::lseek(fd_, static_cast<off_t>(p.at + size), SEEK_SET) < 0) return fail(errno);
    return MappedAppend(p.base, p.mapped, static_cast<std::uint8_t*>(p.base) + lead, static_cast<std::size_t>(size));
  }

  // Ends a preparation that no mapping took: the file goes back to its length.
  Status give_up_prepared() {
    // Also the ordinary case: write() and close() call this each time, mostly with nothing
    // prepared.
    if (!prepared_) return {};
    ::munmap(prepared_->base, prepared_->mapped);
    const std::uint64_t at = prepared_->at;
    prepared_.reset();
    // Without the cut the file would keep the unused reserve as zero bytes after its content.
    // Anything stored through prepared_span() is given up with it.
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0 || ::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0)
      return std::unexpected(io_error(errno, path_));
    return {};
  }

  Status write_all(std::span<const std::uint8_t> bytes) {
    // write may accept fewer bytes than offered, so the loop goes on from what was taken: of 100
    // bytes with 60 accepted, the next call offers the 40 left.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        // A signal arrived before any byte was written; the same call is simply repeated.
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, path_));
      }
      // No progress and no errno: reported as an I/O error, since repeating it could loop for
      // ever.
      if (n == 0) return std::unexpected(io_error(EIO, path_));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Negative once closed.
  int fd_;
  // Used for messages only; a reopened committed file has its final path here, otherwise it is the
  // temporary one.
  fs::path path_;
  std::shared_ptr<DeferredErrors> errors_;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<Prepared> prepared_;
};

// ---- OutputFile ------------------------------------------------------------------------------------

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  // The handle keeps no bytes or descriptor itself. It passes its index and generation along,
  // which lets the target close and reopen files behind it.
  return target_->write_entry(entry_, generation_, bytes);
}

Result<std::optional<MappedAppend>> OutputFile::append_mapped(std::uint64_t size) {
  return target_->map_entry(entry_, generation_, size);
}

// The default for a target without mappings. It still reports a stale handle, so a caller learns
// of that here and not only on the fallback write.
Result<std::optional<MappedAppend>> OutputTarget::map_entry(std::size_t, std::uint64_t generation, std::uint64_t) {
  KYR_TRY_VOID(check_generation(generation));
  return std::nullopt;
}

// A room of 0 leaves the choice to the writer, which tries for up to three times the amount.
void OutputFile::prepare_append_mapped(std::uint64_t bytes) { target_->prepare_map_entry(entry_, generation_, bytes, 0); }

// An explicit room is taken whole or not at all; there is no smaller second attempt.
void OutputFile::prepare_append_mapped(std::uint64_t bytes, std::uint64_t room) {
  target_->prepare_map_entry(entry_, generation_, bytes, room);
}

std::span<std::uint8_t> OutputFile::prepared_bytes() { return target_->prepared_entry(entry_, generation_); }

void OutputTarget::prepare_map_entry(std::size_t, std::uint64_t, std::uint64_t, std::uint64_t) {}

// An empty span means that nothing is prepared, so callers have to test for it before storing
// anything.
std::span<std::uint8_t> OutputTarget::prepared_entry(std::size_t, std::uint64_t) { return {}; }

void OutputFile::reserve(std::uint64_t bytes) { target_->reserve_entry(entry_, generation_, bytes); }

void OutputTarget::reserve_entry(std::size_t, std::uint64_t, std::uint64_t) {}

// ---- MappedAppend ----------------------------------------------------------------------------------

MappedAppend::MappedAppend(MappedAppend&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), mapped_(std::exchange(other.mapped_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// Releases the mapping held so far before taking the other's; without the identity test a
// self-assignment would unmap the range it is meant to keep.
MappedAppend& MappedAppend::operator=(MappedAppend&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedAppend::~MappedAppend() { release(); }

// A null base marks an object that owns nothing, such as one moved from, and makes a second call
// harmless. Unmapping does not wait for the disk; the kernel writes the changed pages out later.
void MappedAppend::release() noexcept {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  base_ = nullptr;
}

// Brings the pages of a part of the range in ahead of the writes. It changes no contents, and its
// result is ignored: where the kernel refuses, the pages are faulted in on first use.
void MappedAppend::prefault(std::size_t offset, std::size_t n) const {
  if (offset >= size_ || n == 0) return;
  // Limits the request to the range: with size_ 10000, offset 8000 and n 4096, only 2000 bytes
  // remain. Subtracting avoids an overflow of offset + n.
  n = std::min(n, size_ - offset);
  const auto first =
      reinterpret_cast<std::uintptr_t>(bytes_ + offset) - page_lead(reinterpret_cast<std::uintptr_t>(bytes_ + offset));
  // Only the start has to lie on a page boundary for madvise; the end may fall inside a page.
  const auto end = reinterpret_cast<std::uintptr_t>(bytes_ + offset + n);
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

Status OutputTarget::check_generation(std::uint64_t handle_generation) const {
  // Targets raise their generation when they drop their entries, so an index from before cannot
  // reach a new file that happens to have the same position.
  if (handle_generation != generation_)
    return kyr_helper::fail_message("The output file was forgotten by its target and cannot be written");
  return {};
}

Status OutputFile::write(std::string_view text) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

// ---- SelfDestructGuard -----------------------------------------------------------------------------

SelfDestructGuard::SelfDestructGuard(kyr_helper::SelfDestructPath record) : record_(std::move(record)) {}

SelfDestructGuard SelfDestructGuard::for_path(fs::path path, std::string file_type) {
  return SelfDestructGuard(kyr_helper::path_with_file_stem(std::move(path), std::move(file_type)));
}

// The source is made inactive, so exactly one guard acts on the path.
SelfDestructGuard::SelfDestructGuard(SelfDestructGuard&& other) noexcept
    : record_(std::move(other.record_)), active_(other.active_) {
  other.active_ = false;
}

// Assigning over an active guard first deals with its old path, which can delete or flatten files
// at once.
SelfDestructGuard& SelfDestructGuard::operator=(SelfDestructGuard&& other) noexcept {
  if (this != &other) {
    release();
    record_ = std::move(other.record_);
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

// Leaving scope can do real file system work; see release().
SelfDestructGuard::~SelfDestructGuard() { release(); }

void debug_write(kyr_helper::DebugWriter& w, const SelfDestructGuard& guard) {
  // Works on a copy, so the printed record shows the guard's current state without changing the
  // guard.
  kyr_helper::SelfDestructPath shown = guard.record();
  shown.self_destruct = guard.armed();
  debug_write(w, shown);
}

// Only computes source and target pairs; nothing is moved. With filename "result", an entry
// "part.txt" is paired with "result.txt" beside the directory. Two entries with one extension get
// the same target, which callers have to check for.
Result<std::vector<std::pair<fs::path, fs::path>>> SelfDestructGuard::flattened_paths() const {
  std::vector<std::pair<fs::path, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(record_.path, ec);
  if (ec) return std::unexpected(ErrorReport::io(ec, record_.path));
  const fs::path parent = record_.path.parent_path();
  // On a failed step the iterator becomes the end iterator, so the loop stops and the error is
  // seen after it, not inside.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::path target = parent / record_.filename;
    target.replace_extension(it->path().extension());
    out.emplace_back(it->path(), std::move(target));
  }
  if (ec) return std::unexpected(ErrorReport::io(ec, record_.path));
  return out;
}

void SelfDestructGuard::release() noexcept {
  if (!active_) return;
  // Cleared before the work, so a failure on the way is not retried by the destructor.
  active_ = false;
  const auto warn = [&](const std::string& message) {
    KYR_WARN(kTarget, "Error: {} when removing {} file.", message, record_.file_type);
  };
  try {
    std::error_code ec;
    // The link itself is examined, not what it points to. A path that is already gone needs
    // nothing.
    const auto st = fs::symlink_status(record_.path, ec);
    if (ec || !fs::exists(st)) return;
    // Two outcomes: a record set to self-destruct is removed whole; otherwise a directory has its
    // files copied out beside it, and a single file stays where it is.
    if (record_.self_destruct) {
      fs::remove_all(record_.path, ec);
      if (ec) warn(ec.message());
      return;
    }
    if (!fs::is_directory(st) || !record_.path.has_parent_path()) return;
    auto moves = flattened_paths();
    if (!moves) {
      warn(moves.error().display());
      return;
    }
    for (const auto& [from, to] : *moves) {
      if (!fs::is_regular_file(fs::symlink_status(from, ec))) continue;
      // Never overwrites: a file that appeared there since the adoption stops the flattening.
      if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
        warn(ec ? ec.message() : std::string("file exists"));
        return;
      }
    }
    // Reached only after all the copies succeeded. An early return above leaves the directory in
    // place, so the originals are still there after a failed copy.
    fs::remove_all(record_.path, ec);
    if (ec) warn(ec.message());
  } catch (const std::exception& e) {
    warn(e.what());
  }
}

// ---- FileWriter ------------------------------------------------------------------------------------

FileWriter::Entry::Entry() = default;
FileWriter::Entry::Entry(Entry&&) noexcept = default;
FileWriter::Entry& FileWriter::Entry::operator=(Entry&&) noexcept = default;
// Defaulted here and not at the declaration because destroying the unique_ptr to a BufferedFile
// needs that type complete.
FileWriter::Entry::~Entry() = default;

// Does not touch the directory; the error list is created here and later shared with each
// BufferedFile.
FileWriter::FileWriter(fs::path dir) : dir_(std::move(dir)), errors_(std::make_shared<DeferredErrors>()) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : dir_(std::move(other.dir_)), entries_(std::move(other.entries_)), keys_(std::move(other.keys_)),
      pending_(std::move(other.pending_)), adopted_(std::move(other.adopted_)), open_count_(other.open_count_),
      errors_(std::move(other.errors_)) {
  generation_ = other.generation_;
  fresh_next_ = std::move(other.fresh_next_);
  // The source's destructor runs discard(), which would remove the files now owned here if it
  // still listed them. Its error list is null after the move, which is why discard() tests that
  // pointer.
  other.entries_.clear();
  other.keys_.clear();
  other.pending_.clear();
  other.adopted_.clear();
  other.open_count_ = 0;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this == &other) return *this;
  // Has to run while dir_, entries_ and pending_ still describe the old round.
  discard(); // the files of the write this target held are abandoned
  entries_.clear();
  dir_ = std::move(other.dir_);
  entries_ = std::move(other.entries_);
  keys_ = std::move(other.keys_);
  pending_ = std::move(other.pending_);
  adopted_ = std::move(other.adopted_);
  open_count_ = other.open_count_;
  errors_ = std::move(other.errors_);
  fresh_next_ = std::move(other.fresh_next_);
  generation_ = other.generation_ + 1; // handles of the old files never reach the new ones
  other.entries_.clear();
  other.keys_.clear();
  other.pending_.clear();
  other.adopted_.clear();
  other.open_count_ = 0;
  return *this;
}

// Whatever was not committed is removed, so a writer dropped without finish() leaves none of its
// round behind.
FileWriter::~FileWriter() { discard(); }

// An entry can lose its writer here without its handle knowing; open() and entry_writer() notice
// the null writer and call reopen().
void FileWriter::make_room() {
  if (open_count_ < kOpenFileLimit) return;
  KYR_WARN(kTarget, "Too many open files detected open_files={}", open_count_);
  kyr_helper::close_open_files(open_count_, entries_);
}

namespace {
// A hidden file beside `final_path` for its bytes, created exclusively: ".<name>.part",
// ".<name>.1.part", ...
Result<std::pair<int, fs::path>> create_temp_beside(const fs::path& final_path) {
  // The same directory as the final file, so that the later exchange or rename stays within one
  // file system.
  const fs::path dir = final_path.parent_path();
  const std::string name = final_path.filename().string();
  for (std::uint64_t n = 0;; ++n) {
    fs::path temp = dir / (n == 0 ? fmt::format(".{}.part", name) : fmt::format(".{}.{}.part", name, n));
    // Opened for reading as well because a shared writable mapping of the file requires it. O_EXCL
    // makes the check for the name and its creation one step.
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    // Only a taken name leads to another try, and no more after ".<name>.1000.part"; other errors,
    // such as a missing directory, are returned at once.
    if (errno != EEXIST || n >= 1000) return std::unexpected(io_error(errno, temp));
  }
}
} // namespace

// Reports through e.failure instead of a return value: the failed entry is stored like any other,
// and asking for the same name again gives the same failure.
void FileWriter::create(Entry& e) {
  // The final name is reserved by an empty file created exclusively; another writer that chose
  // the same name in the meantime makes us take the next one.
  for (int attempt = 0;; ++attempt) {
    auto path = kyr_helper::unique_file_path(
        dir_, e.name, e.marked ? kyr_helper::NamePattern::Marked : kyr_helper::NamePattern::Plain,
        e.extension, kyr_helper::CounterScope::Shared);
    if (!path) {
      e.failure = std::move(path).error();
      return;
    }
    const int reserved = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (reserved < 0) {
      // Another creator won the name between the lookup and this open. Up to 64 such losses are
      // retried with a fresh name; the next one is reported.
      if (errno == EEXIST && attempt < 64) continue;
      e.failure = io_error(errno, *path);
      return;
    }
    ::close(reserved);
    if (auto started = start_reserved(e, std::move(*path)); !started) e.failure = std::move(started).error();
    return;
  }
}

// Takes over a name already reserved by an empty file. On failure that reservation is removed
// here, so callers must not remove it again; on success the entry has a temporary file, an open
// writer and a counted handle.
Status FileWriter::start_reserved(Entry& e, fs::path path) {
  auto temp = create_temp_beside(path);
  if (!temp) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(temp).error());
  }
  ++open_count_;
  e.file_name = path.filename().string();
  e.temp_path = std::move(temp->second);
  e.writer = std::make_unique<BufferedFile>(temp->first, e.temp_path, errors_);
  // A set path marks an entry that has files on disk; written_files(), commit() and discard() all
  // go by it.
  e.path = std::move(path);
  return {};
}

Result<std::vector<OutputFile>> FileWriter::open_file_set(std::string_view name,
                                                          std::span<const std::string_view> extensions) {
  if (extensions.empty()) return std::vector<OutputFile>{};
  // Room is made for the whole set before any file is opened, since the handles are all open
  // together afterwards.
  if (open_count_ + extensions.size() > kOpenFileLimit) {
    KYR_WARN(kTarget, "Too many open files detected open_files={}", open_count_);
    kyr_helper::close_open_files(open_count_, entries_);
  }
  std::vector<std::string> exts;
  for (auto x : extensions) exts.push_back(kyr_helper::sanitize_file_name(x));
  // The first extension's name comes from the shared counter like any other file; the others
  // take its stem. Each name is reserved by an empty file created exclusively; when one of the
  // others is taken, the reservations are given back and the next counter is tried.
  std::vector<fs::path> reserved;
  const auto give_back = [&] {
    for (const auto& p : reserved) ::unlink(p.c_str());
    reserved.clear();
  };
  for (int attempt = 0;; ++attempt) {
    KYR_TRY(fs::path first, kyr_helper::unique_file_path(dir_, name, kyr_helper::NamePattern::Plain, exts[0],
                                                         kyr_helper::CounterScope::Shared));
    std::string stem = first.filename().string();
    // Cuts the dot and the extension: "model_1.cif" has 11 characters, less 3 and 1 leaves
    // "model_1". The other members then get the same stem.
    if (!exts[0].empty()) stem.resize(stem.size() - exts[0].size() - 1);
    bool collided = false;
    for (std::size_t i = 0; i < exts.size() && !collided; ++i) {
      const fs::path path = i == 0 ? first : dir_ / (exts[i].empty() ? stem : stem + "." + exts[i]);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        reserved.push_back(path);
        continue;
      }
      // Saved before the reservations are given back, because unlink may overwrite errno.
      const int err = errno;
      give_back();
      if (err != EEXIST || attempt >= 64) return std::unexpected(io_error(err, path));
      collided = true;
    }
    if (!collided) break;
  }
  std::vector<Entry> created(exts.size());
  for (std::size_t i = 0; i < exts.size(); ++i) {
    created[i].name = std::string(name);
    created[i].extension = std::string(extensions[i]);
    if (auto started = start_reserved(created[i], reserved[i]); !started) {
      // Undoes the set in two parts: later members hold only their reservation, earlier ones also
      // a writer, a count and a temporary file. Member i itself was cleaned up by start_reserved.
      for (std::size_t j = i + 1; j < reserved.size(); ++j) ::unlink(reserved[j].c_str());
      for (std::size_t j = 0; j < i; ++j) {
        created[j].writer.reset();
        --open_count_;
        ::unlink(created[j].temp_path.c_str());
        ::unlink(created[j].path->c_str());
      }
      return std::unexpected(std::move(started).error());
    }
  }
  std::vector<OutputFile> out;
  for (auto& e : created) {
    Key key{e.name, e.extension, false};
    const std::string file_name = e.file_name;
    entries_.push_back(std::move(e));
    // Replaces an earlier mapping of this key. The earlier entry stays in entries_ and is still
    // committed; only later calls to open() with that name reach the new file.
    keys_.insert_or_assign(std::move(key), entries_.size() - 1);
    // Handles carry a position, not a pointer, because entries_ may reallocate as it grows.
    // Entries are therefore never removed singly.
    out.emplace_back(*this, entries_.size() - 1, generation_, file_name);
  }
  return out;
}

Status FileWriter::reopen(Entry& e) {
  KYR_WARN(kTarget, "Reopen already closed file file={}", e.file_name);
  make_room();
  // After a commit the temporary name is gone and the bytes are under the final one, so writing
  // after finish() extends the finished file.
  const fs::path path = e.committed ? dir_ / e.file_name : e.temp_path;
  // Appends after the bytes already there. Without O_CREAT a file removed in the meantime is an
  // error and not a silent restart from empty.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno, path));
  ++open_count_;
  e.writer = std::make_unique<BufferedFile>(fd, path, errors_);
  return {};
}

namespace {
// Builds a new report for each call on a failed entry. A WriterError keeps its type so callers can
// still tell the kinds apart; other failures are reduced to a message. Two of the kinds pass
// without being logged.
ErrorReport replay_failure(const ErrorReport& stored) {
  if (const auto* we = stored.get<WriterError>()) {
    if (!we->is<writer_error::InvalidFilename>() && !we->is<writer_error::UnknownError>())
      KYR_ERROR(kTarget, "Hit unexpected error error={}", stored.display());
    return ErrorReport::from(*we);
  }
  KYR_ERROR(kTarget, "Hit unexpected error error={}", stored.display());
  return ErrorReport::message("Namegen error: " + stored.display());
}
} // namespace

Result<OutputFile> FileWriter::open(std::string_view name, std::string_view extension, bool marked) {
  // Comes before the lookup, so that the entry about to be used does not lose its writer in
  // between.
  make_room();
  Key key{std::string(name), std::string(extension), marked};
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    Entry e;
    e.name = std::get<0>(key);
    e.extension = std::get<1>(key);
    e.marked = marked;
    create(e);
    // Stored even if create() failed; the key then leads to the failure without another attempt on
    // the disk.
    entries_.push_back(std::move(e));
    it = keys_.emplace(std::move(key), entries_.size() - 1).first;
  }
  const std::size_t index = it->second;
  Entry& e = entries_[index];
  if (e.failure) return std::unexpected(replay_failure(*e.failure));
  if (!e.writer) KYR_TRY_VOID(reopen(e));
  return OutputFile(*this, index, generation_, e.file_name);
}

Result<OutputFile> FileWriter::open_file(std::string_view name, std::string_view extension) {
  return open(name, extension, false);
}

// Marked files have no extension, so their key carries an empty one; holds_file relies on the same
// rule.
Result<OutputFile> FileWriter::open_marked_file(std::string_view base) { return open(base, "", true); }

Result<BufferedFile*> FileWriter::entry_writer(std::size_t index, std::uint64_t generation) {
  // Checked before the index: after the entries were dropped, an old index may be out of range or
  // belong to another file.
  KYR_TRY_VOID(check_generation(generation));
  if (index >= entries_.size()) kyr_helper::panic("file handle of another target");
  Entry& e = entries_[index];
  if (e.failure) return std::unexpected(e.failure->get<WriterError>() ? replay_failure(*e.failure) : *e.failure);
  if (!e.writer) KYR_TRY_VOID(reopen(e));
  // Meant for immediate use: a later call may close this writer to make room and destroy the
  // object.
  return e.writer.get();
}

Status FileWriter::write_entry(std::size_t index, std::uint64_t generation, std::span<const std::uint8_t> bytes) {
  KYR_TRY(BufferedFile * writer, entry_writer(index, generation));
  auto s = writer->write(bytes);
  // Recorded as well as returned, so finish() fails the round even if the caller ignores the
  // status.
  if (!s) errors_->reports.push_back(s.error());
  return s;
}

Result<std::optional<MappedAppend>> FileWriter::map_entry(std::size_t index, std::uint64_t generation,
                                                          std::uint64_t size) {
  KYR_TRY(BufferedFile * writer, entry_writer(index, generation));
  auto mapped = writer->map_append(size);
  // An empty optional counts as success here; only a real error spoils the round.
  if (!mapped) errors_->reports.push_back(mapped.error());
  return mapped;
}

void FileWriter::prepare_map_entry(std::size_t index, std::uint64_t generation, std::uint64_t bytes,
                                   std::uint64_t room) {
  // A hint: if the entry cannot be reached, nothing happens, and the write that follows reports
  // the reason.
  if (auto writer = entry_writer(index, generation)) (*writer)->prepare_append(bytes, room);
}

std::span<std::uint8_t> FileWriter::prepared_entry(std::size_t index, std::uint64_t generation) {
  if (auto writer = entry_writer(index, generation)) return (*writer)->prepared_span();
  return {};
}

void FileWriter::reserve_entry(std::size_t index, std::uint64_t generation, std::uint64_t bytes) {
  if (auto writer = entry_writer(index, generation)) (*writer)->reserve(bytes);
}

Status FileWriter::add_external_path(const fs::path& path) {
  file_writer_add_path(*this, path);
  return {};
}

void file_writer_add_path(FileWriter& target, const fs::path& path) {
  const auto same = [&](const FileWriter::Adopted& a) { return a.path == path; };
  // Compared as spelled, so adding the same path twice keeps one record, while "a/b" and "a/./b"
  // count as two. The record starts uncommitted, which means discard() deletes the file.
  if (std::find_if(target.adopted_.begin(), target.adopted_.end(), same) == target.adopted_.end())
    target.adopted_.push_back({path, false});
}

// Takes the guard by value: on an early return it is still armed as it came in, and its destructor
// deals with the path by the rules of release().
Status FileWriter::adopt_path(SelfDestructGuard guard) {
  const fs::path path = guard.record().path;
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    return kyr_helper::fail_message(fmt::format("Retrieving path failed: Path ({}) does not exist.",
                                                kyr_helper::debug_text(path)));
  if (fs::is_regular_file(st)) {
    file_writer_add_path(*this, path);
  } else if (fs::is_directory(st)) {
    // The contents end up beside the directory under the computed names, so those names are what
    // gets registered, not the directory.
    KYR_TRY(auto moves, guard.flattened_paths());
    std::set<fs::path> targets;
    // All targets are checked before the first is added, so a refused set leaves adopted_ as it
    // was. The directory's own path is exempt, since it can be moved away.
    for (const auto& [from, to] : moves) {
      // Two entries with one extension, or a file already there, would be overwritten.
      const bool exists = to != path && fs::exists(fs::symlink_status(to, ec));
      if (exists || !targets.insert(to).second)
        return std::unexpected(ErrorReport::io(std::make_error_code(std::errc::file_exists), to));
    }
    for (const auto& [from, to] : moves) file_writer_add_path(*this, to);
    // For example, a directory "/out/a.txt" with the filename "a" and an entry "x.txt" has the
    // target "/out/a.txt", which is itself.
    if (!moves.empty() && targets.contains(path)) {
      // The directory itself stands where one of its files goes: move it aside first.
      auto aside = kyr_helper::unique_file_path(path.parent_path(), path.filename().string() + ".staged",
                                                kyr_helper::NamePattern::Plain, "",
                                                kyr_helper::CounterScope::PerCall);
      if (!aside) return std::unexpected(std::move(aside).error());
      fs::rename(path, *aside, ec);
      if (ec) return std::unexpected(ErrorReport::io(ec, path));
      // The guard still names the old place, so the record is copied with the new path and given
      // to a second guard. After the rename the first finds nothing at its path and returns.
      auto record = guard.record();
      record.path = *aside;
      guard.disarm();
      SelfDestructGuard moved(std::move(record));
      moved.disarm();
      return {};
    }
  }
  guard.disarm();
  return {};
}

// Failed and discarded entries have no path and are left out. Files put into pending_ by
// file_writer_clear_files are not listed either.
std::vector<fs::path> FileWriter::written_files() const {
  std::vector<fs::path> out;
  out.reserve(entries_.size() + adopted_.size());
  for (const auto& e : entries_)
    if (e.path) out.push_back(dir_ / e.file_name);
  for (const auto& a : adopted_) out.push_back(a.path);
  return out;
}

Status FileWriter::commit() {
  // Renames every file of this round onto its reserved name; a failed rename takes back the
  // renames before it, so the round stays all or nothing.
  std::vector<fs::path> renamed;
  const auto undo = [&](const fs::path& at, int err) {
    for (const auto& p : renamed) ::unlink(p.c_str());
    return io_error(err, at);
  };
  for (auto& e : entries_) {
    // Skips entries that never got a file and those finished in an earlier round, so commit() can
    // run once per round on one writer.
    if (!e.path || e.committed) continue;
    if (const int err = move_onto_reserved(e.temp_path, *e.path); err != 0) return std::unexpected(undo(*e.path, err));
    renamed.push_back(*e.path);
  }
  for (const auto& p : pending_) {
    if (const int err = move_onto_reserved(p.temp, p.final_path); err != 0)
      return std::unexpected(undo(p.final_path, err));
    renamed.push_back(p.final_path);
  }
  // Flags change only after every rename went through; after a failure they still read
  // uncommitted, so the discard() that follows removes the whole round.
  for (auto& e : entries_)
    if (e.path) e.committed = true;
  pending_.clear();
  // From now on discard() leaves the adopted files alone.
  for (auto& a : adopted_) a.committed = true;
  return {};
}

void FileWriter::discard() noexcept {
  try {
    // Remembers positions, because keys_ maps names to indexes and is cleaned afterwards in one
    // pass.
    std::vector<bool> removed(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (!e.path || e.committed) continue;
      if (e.writer) {
        // Closing may still flush and add a report to the shared list; the list is therefore
        // cleared near the end and not here.
        e.writer.reset();
        if (open_count_ > 0) --open_count_;
      }
      ::unlink(e.temp_path.c_str());
      ::unlink(e.path->c_str());
      e.path.reset();
      removed[i] = true;
      // Entries keep their place, so old handles still find one, and entry_writer returns this
      // message instead of reopening a deleted file.
      e.failure = ErrorReport::message(
          fmt::format("The output file {} was removed when its write failed", e.file_name));
    }
    // Asked for again, a removed file's name gives a new file.
    std::erase_if(keys_, [&](const auto& kv) { return kv.second < removed.size() && removed[kv.second]; });
    for (const auto& p : pending_) {
      ::unlink(p.temp.c_str());
      ::unlink(p.final_path.c_str());
    }
    pending_.clear();
    std::error_code ec;
    // Removes the record along with the file, even when the removal fails; that is logged only.
    // Committed files stay listed.
    std::erase_if(adopted_, [&](const Adopted& a) {
      if (a.committed) return false;
      fs::remove(a.path, ec);
      if (ec) KYR_WARN(kTarget, "Removing {} failed: {}", a.path.string(), ec.message());
      return true;
    });
    if (errors_) errors_->reports.clear();
  } catch (const std::exception& e) {
    KYR_WARN(kTarget, "Removing the files of a failed write failed: {}", e.what());
  }
}

// All writers are closed before the error list is read, since closing writes out buffers and can
// itself fail. One failure anywhere costs the whole round.
Status FileWriter::finish() {
  for (auto& e : entries_) {
    if (!e.writer) continue;
    if (auto s = e.writer->close(); !s) errors_->reports.push_back(s.error());
    e.writer.reset();
    if (open_count_ > 0) --open_count_;
  }
  if (errors_->reports.empty()) {
    auto committed = commit();
    if (committed) return {};
    discard();
    return committed;
  }
  // Copied before discard(), which clears the list.
  ErrorReport first = errors_->reports.front();
  const std::size_t others = errors_->reports.size() - 1;
  for (std::size_t i = 1; i < errors_->reports.size(); ++i)
    KYR_ERROR(kTarget, "Writing output failed: {}", errors_->reports[i].display());
  if (others > 0) first.context(fmt::format("{} (and {} further output failures)", first.display(), others));
  discard();
  return std::unexpected(std::move(first));
}

// Shares only the directory. Two writers can work there side by side because names are reserved by
// exclusive creation.
FileWriter FileWriter::fork() const { return FileWriter(dir_); }

// Closes the entry's file and hands it to the next commit() by its two paths, without the entry.
// open_count_ is left to the caller, because in a join the handle is counted by the sibling.
void FileWriter::set_aside(Entry& e) {
  if (e.writer) {
    if (auto s = e.writer->close(); !s) errors_->reports.push_back(s.error());
    e.writer.reset();
  }
  if (e.path && !e.committed) pending_.push_back({e.temp_path, *e.path});
}

// The sibling is taken by value and destroyed at the end, and its destructor discards whatever it
// still lists. Each part is therefore cleared from it once taken over.
Status FileWriter::join(FileWriter sibling) {
  if (comparable_dir(dir_) != comparable_dir(sibling.dir_))
    return kyr_helper::fail_message("Cannot join FileWriters of different directories.");
  // Its failures come along, so a sibling's failed write makes this writer's finish() fail too.
  errors_->reports.insert(errors_->reports.end(), sibling.errors_->reports.begin(),
                          sibling.errors_->reports.end());
  sibling.errors_->reports.clear();
  for (const auto& a : sibling.adopted_) {
    KYR_TRY_VOID(add_external_path(a.path));
    if (a.committed)
      for (auto& mine : adopted_)
        if (mine.path == a.path) mine.committed = true;
  }
  sibling.adopted_.clear();
  pending_.insert(pending_.end(), sibling.pending_.begin(), sibling.pending_.end());
  sibling.pending_.clear();
  for (auto& e : sibling.entries_) {
    Key key{e.name, e.extension, e.marked};
    // Both writers opened the same name and extension, but each has its own file on disk. The key
    // keeps pointing to this writer's entry; the sibling's file is only kept for the commit and
    // listed.
    if (auto it = keys_.find(key); it != keys_.end()) {
      if (e.failure) return std::unexpected(*e.failure);
      set_aside(e);
      if (e.path) {
        KYR_TRY_VOID(add_external_path(dir_ / e.file_name));
        if (e.committed) adopted_.back().committed = true;
      }
      continue;
    }
    if (e.writer) ++open_count_; // the handle now counts here
    entries_.push_back(std::move(e));
    keys_.emplace(std::move(key), entries_.size() - 1);
  }
  sibling.entries_.clear();
  sibling.keys_.clear();
  sibling.open_count_ = 0;
  // Run after the handles are added up: two writers below the limit can exceed it together.
  make_room();
  return {};
}

void file_writer_clear_files(FileWriter& target) {
  for (auto& e : target.entries_) {
    // Counted down before set_aside, which resets the writer and would leave nothing to test.
    if (e.writer && target.open_count_ > 0) --target.open_count_;
    target.set_aside(e); // a close failure lands in the deferred errors
  }
  target.entries_.clear();
  target.keys_.clear();
  // Handles given out so far now fail the generation check instead of reaching entries opened
  // later under the same indexes.
  ++target.generation_;
}

// ---- MemoryWriter ----------------------------------------------------------------------------------

bool MemoryWriter::name_taken(const std::string& candidate) const {
  // Reserved names come from the writer this one was forked from, which holds their bytes; they
  // are unusable here just like names of own files.
  return reserved_.contains(candidate) || names_.contains(candidate);
}

Result<OutputFile> MemoryWriter::open(std::string_view name, std::string_view extension, bool marked) {
  // The key holds the arguments as given, while the file name is built from the cleaned ones. Two
  // names that clean to the same text are thus separate files with different numbers.
  Key key{std::string(name), std::string(extension), marked};
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    const std::string base = kyr_helper::sanitize_file_name(name);
    const std::string ext = kyr_helper::sanitize_file_name(extension);
    // For base "a", number 2, marked and extension "txt" this gives "a_2@@.txt"; number 0 adds no
    // suffix.
    const auto form = [&](std::uint64_t i) {
      std::string c = base;
      if (i > 0) c += fmt::format("_{}", i);
      if (marked) c += "@@";
      if (!ext.empty()) c += "." + ext;
      return c;
    };
    std::string candidate = form(0);
    // If "a.txt" is taken, "a_1.txt" is tried next, and so on to the first free number.
    for (std::uint64_t i = 1; name_taken(candidate); ++i) candidate = form(i);
    files_.push_back(File{candidate, {}});
    names_.emplace(candidate, files_.size() - 1);
    it = keys_.emplace(std::move(key), files_.size() - 1).first;
  }
  return OutputFile(*this, it->second, generation_, files_[it->second].name);
}

Result<std::vector<OutputFile>> MemoryWriter::open_file_set(std::string_view name,
                                                            std::span<const std::string_view> extensions) {
  const std::string base = kyr_helper::sanitize_file_name(name);
  const auto form = [&](std::uint64_t i, std::string_view extension) {
    std::string c = base;
    if (i > 0) c += fmt::format("_{}", i);
    const std::string ext = kyr_helper::sanitize_file_name(extension);
    if (!ext.empty()) c += "." + ext;
    return c;
  };
  std::uint64_t i = 0;
  // One number has to suit the whole set: for "m" with "cif" and "json", a taken "m.json" alone
  // moves both files on to "m_1".
  const auto all_free = [&] {
    return std::none_of(extensions.begin(), extensions.end(),
                        [&](std::string_view x) { return name_taken(form(i, x)); });
  };
  while (!all_free()) ++i;
  std::vector<OutputFile> out;
  for (auto x : extensions) {
    files_.push_back(File{form(i, x), {}});
    names_.emplace(files_.back().name, files_.size() - 1);
    keys_.insert_or_assign(Key{std::string(name), std::string(x), false}, files_.size() - 1);
    out.emplace_back(*this, files_.size() - 1, generation_, files_.back().name);
  }
  return out;
}

Result<OutputFile> MemoryWriter::open_file(std::string_view name, std::string_view extension) {
  return open(name, extension, false);
}

Result<OutputFile> MemoryWriter::open_marked_file(std::string_view base) { return open(base, "", true); }

Status MemoryWriter::write_entry(std::size_t index, std::uint64_t generation, std::span<const std::uint8_t> bytes) {
  KYR_TRY_VOID(check_generation(generation));
  if (index >= files_.size()) kyr_helper::panic("file handle of another target");
  auto& b = files_[index].bytes;
  b.insert(b.end(), bytes.begin(), bytes.end());
  return {};
}

void MemoryWriter::reserve_entry(std::size_t index, std::uint64_t generation, std::uint64_t bytes) {
  if (!check_generation(generation)) return;
  if (index >= files_.size()) kyr_helper::panic("file handle of another target");
  auto& b = files_[index].bytes;
  // Compared by subtraction, so the addition below cannot overflow; a larger request is ignored
  // because reserving is only a hint.
  if (bytes > b.max_size() - b.size()) return;
  try {
    b.reserve(b.size() + static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) { // the writes meet the shortage themselves
  }
}

Status MemoryWriter::add_external_path(const fs::path&) {
  return kyr_helper::fail_message(kNoExternalPaths);
}

Status MemoryWriter::adopt_path(SelfDestructGuard guard) {
  const fs::path path = guard.record().path;
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    return kyr_helper::fail_message(fmt::format("Retrieving path failed: Path ({}) does not exist.",
                                                kyr_helper::debug_text(path)));
  if (fs::is_regular_file(st)) return kyr_helper::fail_message(kNoExternalPaths);
  // An empty directory brings no files and can be accepted; one with contents is refused, since
  // memory holds no paths.
  if (fs::is_directory(st) && !fs::is_empty(path, ec)) return kyr_helper::fail_message(kNoExternalPaths);
  guard.disarm();
  return {};
}

std::vector<fs::path> MemoryWriter::written_files() const {
  // The set sorts the names and drops duplicates. Reserved names are included although their bytes
  // are not held here.
  std::set<fs::path> all;
  for (const auto& f : files_) all.insert(f.name);
  for (const auto& r : reserved_) all.insert(r);
  return {all.begin(), all.end()};
}

MemoryWriter MemoryWriter::fork() const {
  MemoryWriter m;
  m.reserved_ = reserved_;
  // The fork receives names, not bytes, so it numbers around the files that exist now. Files
  // opened here later are unknown to it and can clash in join().
  for (const auto& f : files_) m.reserved_.insert(f.name);
  return m;
}

Status MemoryWriter::join(MemoryWriter sibling) {
  for (auto& f : sibling.files_) {
    if (names_.contains(f.name))
      return kyr_helper::fail_message(fmt::format("Non-unique files found (\"{}\"). Aborting.", f.name));
    // Separate from the test above: this name belongs to a writer further up the chain of forks,
    // not to a file held here.
    if (reserved_.contains(f.name))
      return kyr_helper::fail_message(fmt::format("Non-unique files (\"{}\") found. Aborting", f.name));
    files_.push_back(std::move(f));
    // The sibling's keys are not taken over, so opening the same name here later creates a new
    // numbered file and does not append to the joined one.
    names_.emplace(files_.back().name, files_.size() - 1);
  }
  // A fork's reserved names usually include this writer's own files; those already have an entry
  // in names_ and are skipped.
  for (const auto& r : sibling.reserved_)
    if (!names_.contains(r)) reserved_.insert(r);
  return {};
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> memory_writer_into_files(MemoryWriter&& target) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  out.reserve(target.files_.size());
  // Files come out in the order they were opened or joined.
  for (auto& f : target.files_) out.emplace_back(std::move(f.name), std::move(f.bytes));
  target.files_.clear();
  target.keys_.clear();
  target.names_.clear();
  ++target.generation_;
  return out;
}

// Null for an unknown name and also for a merely reserved one. The pointer is good only until
// files are added or this file grows.
const std::vector<std::uint8_t>* MemoryWriter::content(std::string_view name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : &files_[it->second].bytes;
}

Result<OutputFile> OutputTarget::open_fresh(std::string_view name, std::string_view extension, bool marked) {
  // Remembers the next number to try for each name, so a long series of calls does not start from
  // zero each time.
  auto it = fresh_next_.try_emplace(std::tuple(std::string(name), std::string(extension), marked), 0).first;
  for (std::uint64_t& k = it->second;; ++k) {
    // The first call for "a" opens "a", the second "a_1". If "a_1" was already opened directly, it
    // is skipped and "a_2" is used.
    const std::string key = k == 0 ? std::string(name) : fmt::format("{}_{}", name, k);
    if (holds_file(key, extension, marked)) continue;
    // Raised before opening, so a name whose opening fails is not tried again by the next call.
    ++k;
    return marked ? open_marked_file(key) : open_file(key, extension);
  }
}

bool FileWriter::holds_file(std::string_view name, std::string_view extension, bool marked) const {
  // The extension is ignored for marked names, matching the key open_marked_file stores; otherwise
  // a marked file would not be found and open_fresh would return the old one.
  return keys_.contains(Key(std::string(name), std::string(marked ? "" : extension), marked));
}

bool MemoryWriter::holds_file(std::string_view name, std::string_view extension, bool marked) const {
  return keys_.contains(Key(std::string(name), std::string(marked ? "" : extension), marked));
}

Result<OutputFile> open_fresh_file(OutputTarget& target, std::string_view name, std::string_view extension) {
  return target.open_fresh(name, extension, false);
}

Result<std::string> writer_path_to_str(const fs::path& path) {
  const std::string& native = path.native();
  // Paths on this platform are plain bytes and need not be valid UTF-8. Valid ones are returned
  // unchanged; for others the error carries the raw bytes.
  if (kyr_helper::codec::utf8_error(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(native.data()), native.size())))
    return writer_fail(writer_error::OsStringError{native});
  return native;
}

} // namespace kyr_writers
