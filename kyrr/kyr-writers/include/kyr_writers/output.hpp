#pragma once
// The output file set of one write: every writer asks its target for files by name and
// extension and writes through the handle it gets; the target picks the final, unique file name
// and lists the written files afterwards. Two targets implement the one interface:
//  - FileWriter: files in one directory on disk, all or nothing. Each file's final name is
//    reserved by creating it exclusively (an existing file is never overwritten) while its bytes
//    go to a hidden temporary file beside it, through an 8 KiB buffer; `finish()` renames the
//    temporary files onto their names. A failed `finish()`, or a target dropped before it,
//    removes every file of the write (paths adopted from path-based libraries included). At
//    most 256 handles are open at once (the oldest are closed down to 128 and reopened for
//    appending when asked for again). Flush and close errors are reported by `finish()`.
//  - MemoryWriter: the files held in memory, as name -> bytes in insertion order.
// Files are keyed by the requested (name, extension) pair; names are sanitised before they are
// used, so a file never leaves its target directory.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kyr_helper/file.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

namespace fs = std::filesystem;

class OutputTarget;

/// Bytes appended to a file and written in place, from any number of threads, through a shared
/// mapping of the file. The file's blocks are reserved before it is mapped, so a full disk fails
/// the reservation instead of a write into the mapping. Unmapped when destroyed; what the mapping
/// holds then is the file's content, whether or not every byte was written (a failed write is
/// removed with the rest of its output). Move-only.
class MappedAppend {
public:
  MappedAppend(void* base, std::size_t mapped, std::uint8_t* bytes, std::size_t size)
      : base_(base), mapped_(mapped), bytes_(bytes), size_(size) {}
  MappedAppend(MappedAppend&& other) noexcept;
  MappedAppend& operator=(MappedAppend&& other) noexcept;
  MappedAppend(const MappedAppend&) = delete;
  MappedAppend& operator=(const MappedAppend&) = delete;
  ~MappedAppend();

  std::span<std::uint8_t> bytes() const { return {bytes_, size_}; }
  /// Maps in the pages of bytes [offset, offset + n) ahead of the writes into them. One thread doing this ahead of the writers costs far less than the
  /// writers' own faults, which contend for the file; a refusal leaves the faults to the writers.
  void prefault(std::size_t offset, std::size_t n) const;

private:
  void release() noexcept;
  void* base_;
  std::size_t mapped_;
  std::uint8_t* bytes_;
  std::size_t size_;
};

/// A file handed out by a target: its registered name and a handle that the target resolves on
/// every write (a file closed to make room is reopened for appending). Valid while its target
/// lives and is not moved.
class OutputFile {
public:
  OutputFile(OutputTarget& target, std::size_t entry, std::uint64_t generation, std::string name)
      : target_(&target), entry_(entry), generation_(generation), name_(std::move(name)) {}

  Status write(std::span<const std::uint8_t> bytes);
  Status write(std::string_view text);
  /// The next `size` bytes of the file, to be written in place (see MappedAppend); later writes
  /// follow them. Nothing when the target or its file system cannot map them (a target in
  /// memory, no block reservation, a refused mapping): the caller writes the bytes instead. Fails
  /// when the blocks cannot be reserved (a full disk).
  Result<std::optional<MappedAppend>> append_mapped(std::uint64_t size);
  /// Reserves and maps room for the file's next `bytes` bytes (up to three times as many where the
  /// disk has room), ahead of an append_mapped whose size is not known yet but is at least that;
  /// a later call within the room changes nothing. The writers then fill the mapping while the
  /// size is still growing. Any other write to the file, or its closing, gives the room up first.
  /// Nothing for a target that maps no files.
  void prepare_append_mapped(std::uint64_t bytes);
  /// The same with exactly `room` bytes (at least `bytes`) reserved and mapped for the
  /// append_mapped to come, or nothing prepared where they cannot be.
  void prepare_append_mapped(std::uint64_t bytes, std::uint64_t room);
  /// The prepared range: the room reserved and mapped by prepare_append_mapped, empty when none
  /// is prepared. Bytes written into it before an append_mapped that takes the range (of at
  /// most its size) are the first bytes of that mapping; any other write to the file, or its
  /// closing, gives them up with the range.
  std::span<std::uint8_t> prepared_bytes();
  /// Reserves room for the file's next `bytes` bytes ahead of their writes, for a writer that
  /// knows how many it is about to write: a file on disk has its blocks allocated at once
  /// instead of page by page as the bytes arrive (its length still grows only with the writes),
  /// a file in memory its capacity. A hint: nothing where the target or its file system
  /// reserves nothing, and a refused reservation (a full disk) leaves the failure to the writes.
  void reserve(std::uint64_t bytes);
  /// The name under which the file is listed (no directory part).
  const std::string& name() const { return name_; }

private:
  OutputTarget* target_;
  std::size_t entry_;
  std::uint64_t generation_; // handles from before the target forgot its files are refused
  std::string name_;
};

/// An output that a path-based library writes (a file or a directory of files). Armed from
/// creation: destroying an armed guard deletes the output. A target adopts it, which disarms
/// it; destroying a disarmed directory guard moves the directory's files beside it, named by the
/// directory's stem and each file's extension, and removes the directory. Existing files there
/// are never overwritten (adoption refuses such an output). Move-only, so one output has one
/// owner.
class SelfDestructGuard {
public:
  explicit SelfDestructGuard(kyr_helper::SelfDestructPath record);
  /// Guards `path` (armed), labelled with the producing library.
  static SelfDestructGuard for_path(fs::path path, std::string file_type);
  SelfDestructGuard(SelfDestructGuard&& other) noexcept;
  SelfDestructGuard& operator=(SelfDestructGuard&& other) noexcept;
  SelfDestructGuard(const SelfDestructGuard&) = delete;
  SelfDestructGuard& operator=(const SelfDestructGuard&) = delete;
  ~SelfDestructGuard();

  const kyr_helper::SelfDestructPath& record() const { return record_; }
  bool armed() const { return active_ && record_.self_destruct; }
  void disarm() { record_.self_destruct = false; }

  /// For a directory: the path each entry will have after the flattening, in listing order.
  Result<std::vector<std::pair<fs::path, fs::path>>> flattened_paths() const;

private:
  void release() noexcept;
  kyr_helper::SelfDestructPath record_;
  bool active_ = true;
};

/// The guarded record, `self_destruct` showing whether the guard is still armed.
void debug_write(kyr_helper::DebugWriter& w, const SelfDestructGuard& guard);

/// The interface every writer writes through.
class OutputTarget {
public:
  virtual ~OutputTarget() = default;

  /// The file for (name, extension), created on the first request; later requests for the same
  /// pair return the same file for appending. The extension is given without its dot and may be
  /// empty.
  virtual Result<OutputFile> open_file(std::string_view name, std::string_view extension) = 0;
  /// A file named with the "@@" mark instead of an extension: base@@, base_1@@, ...
  virtual Result<OutputFile> open_marked_file(std::string_view base) = 0;
  /// New files for one name with several extensions that share one stem (name.a and name.b, or
  /// name_1.a and name_1.b, ...: the first stem free for every extension), in the order of the
  /// extensions (distinct), for outputs whose files find each other by stem. Every call creates a new set;
  /// the (name, extension) keys then give the files of the latest set.
  virtual Result<std::vector<OutputFile>> open_file_set(std::string_view name,
                                                        std::span<const std::string_view> extensions) = 0;
  /// Registers the files of a completed path-based output.
  virtual Status adopt_path(SelfDestructGuard guard) = 0;
  /// Registers a path written by other means.
  virtual Status add_external_path(const fs::path& path) = 0;
  /// The written files: paths (FileWriter) or names (MemoryWriter).
  virtual std::vector<fs::path> written_files() const = 0;
  /// Writes out and closes everything; reports every flush, write and close failure met so far
  /// (the first one, with the count of the others). A write is complete only when this succeeds.
  virtual Status finish() = 0;
  /// Whether an earlier request for (name, extension) made a file, with or without the "@@"
  /// mark; such a request would return that file again.
  virtual bool holds_file(std::string_view name, std::string_view extension, bool marked) const = 0;

  /// A file that no earlier request made: (name, extension), else (name_1, extension),
  /// (name_2, extension), ...; with `marked` the "@@" form of each. The counter of each pair is
  /// kept, so many outputs of one base name cost no more than one probe each.
  Result<OutputFile> open_fresh(std::string_view name, std::string_view extension, bool marked);

protected:
  friend class OutputFile;
  virtual Status write_entry(std::size_t entry, std::uint64_t generation, std::span<const std::uint8_t> bytes) = 0;
  /// See OutputFile::append_mapped; nothing by default.
  virtual Result<std::optional<MappedAppend>> map_entry(std::size_t entry, std::uint64_t generation,
                                                        std::uint64_t size);
  /// See OutputFile::prepare_append_mapped (room 0: the target's own choice); nothing by default.
  virtual void prepare_map_entry(std::size_t entry, std::uint64_t generation, std::uint64_t bytes,
                                 std::uint64_t room);
  /// See OutputFile::prepared_bytes; none by default.
  virtual std::span<std::uint8_t> prepared_entry(std::size_t entry, std::uint64_t generation);
  /// See OutputFile::reserve; nothing by default.
  virtual void reserve_entry(std::size_t entry, std::uint64_t generation, std::uint64_t bytes);
  /// Fails for a handle handed out before the target forgot its files.
  Status check_generation(std::uint64_t handle_generation) const;
  std::uint64_t generation_ = 0;
  /// Per (name, extension, marked), the first counter `open_fresh` has not yet handed out.
  std::map<std::tuple<std::string, std::string, bool>, std::uint64_t, std::less<>> fresh_next_;
};

/// Open handles at which a FileWriter closes its oldest files, and the count it closes down to.
inline constexpr std::uint64_t kOpenFileLimit = kyr_helper::kMaxOpenFiles;
/// Buffer size of every file written to disk.
inline constexpr std::size_t kFileBufferSize = 8192;

class BufferedFile;
struct DeferredErrors;

/// The files of one write in one directory on disk.
class FileWriter final : public OutputTarget {
public:
  /// Nothing is checked or created yet; the directory is created with the first file.
  explicit FileWriter(fs::path dir);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  /// Removes every file not yet committed by a successful finish() (the write is abandoned).
  ~FileWriter() override;

  Result<OutputFile> open_file(std::string_view name, std::string_view extension) override;
  Result<OutputFile> open_marked_file(std::string_view base) override;
  Result<std::vector<OutputFile>> open_file_set(std::string_view name,
                                                std::span<const std::string_view> extensions) override;
  Status adopt_path(SelfDestructGuard guard) override;
  Status add_external_path(const fs::path& path) override;
  /// Created files (directory joined with the file name) in the order first asked for, then
  /// the adopted and external paths in insertion order. Failed creations are not listed.
  std::vector<fs::path> written_files() const override;
  /// Writes out and closes every file and renames each onto its registered name. On any failure
  /// the files of the write are removed and the first failure is returned. Files opened or
  /// adopted later belong to the next finish(); appending to a committed file writes it in place.
  Status finish() override;
  bool holds_file(std::string_view name, std::string_view extension, bool marked) const override;

  /// An empty target on the same directory, for a part written independently.
  FileWriter fork() const;
  /// Takes a sibling's files back. A file whose key this target already holds is closed and
  /// listed as an adopted path. Fails for a sibling of another directory.
  Status join(FileWriter sibling);
  /// Closes and forgets every file entry; adopted paths stay, and the forgotten files are still
  /// committed or removed with the rest of the write.
  friend void file_writer_clear_files(FileWriter& target);
  /// Lists a path among the adopted files (once); never fails.
  friend void file_writer_add_path(FileWriter& target, const fs::path& path);

  const fs::path& dir() const { return dir_; }
  std::uint64_t open_count() const { return open_count_; }

  struct Entry {
    std::string name;
    std::string extension;
    bool marked = false;
    std::optional<fs::path> path;         // set once the file was created: the reserved final name
    fs::path temp_path;                   // where the bytes go until finish() commits them
    bool committed = false;               // renamed onto `path` by a successful finish()
    std::unique_ptr<BufferedFile> writer; // set while the file is open
    std::string file_name;
    std::optional<ErrorReport> failure; // the creation failed
    Entry();
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;
    ~Entry();
  };

protected:
  Status write_entry(std::size_t entry, std::uint64_t generation, std::span<const std::uint8_t> bytes) override;
  Result<std::optional<MappedAppend>> map_entry(std::size_t entry, std::uint64_t generation,
                                                std::uint64_t size) override;
  void prepare_map_entry(std::size_t entry, std::uint64_t generation, std::uint64_t bytes,
                         std::uint64_t room) override;
  std::span<std::uint8_t> prepared_entry(std::size_t entry, std::uint64_t generation) override;
  void reserve_entry(std::size_t entry, std::uint64_t generation, std::uint64_t bytes) override;

private:
  using Key = std::tuple<std::string, std::string, bool>;
  Result<OutputFile> open(std::string_view name, std::string_view extension, bool marked);
  /// The open writer of a live entry, reopened when it was closed to make room.
  Result<BufferedFile*> entry_writer(std::size_t index, std::uint64_t generation);
  void make_room();
  Status reopen(Entry& e);
  void create(Entry& e);
  /// Opens the temporary file of an entry whose final name `path` was reserved.
  Status start_reserved(Entry& e, fs::path path);

  /// A closed file no longer held as an entry (joined twice or cleared), still to be committed.
  struct Pending {
    fs::path temp;
    fs::path final_path;
  };
  void set_aside(Entry& e);
  Status commit();
  void discard() noexcept;

  fs::path dir_;
  std::vector<Entry> entries_;
  std::map<Key, std::size_t, std::less<>> keys_;
  std::vector<Pending> pending_;
  struct Adopted {
    fs::path path;
    bool committed = false; // belongs to a successful finish()
  };
  std::vector<Adopted> adopted_; // insertion order, no duplicates
  std::uint64_t open_count_ = 0;
  std::shared_ptr<DeferredErrors> errors_;
};

void file_writer_clear_files(FileWriter& target);
void file_writer_add_path(FileWriter& target, const fs::path& path);

/// The files of one write held in memory.
class MemoryWriter final : public OutputTarget {
public:
  MemoryWriter() = default;
  MemoryWriter(MemoryWriter&&) noexcept = default;
  MemoryWriter& operator=(MemoryWriter&&) noexcept = default;

  Result<OutputFile> open_file(std::string_view name, std::string_view extension) override;
  Result<OutputFile> open_marked_file(std::string_view base) override;
  Result<std::vector<OutputFile>> open_file_set(std::string_view name,
                                                std::span<const std::string_view> extensions) override;
  /// Fails with "Memory writer does not support external paths." for a file or a non-empty
  /// directory (the output is then deleted); an empty directory is released.
  Status adopt_path(SelfDestructGuard guard) override;
  /// Always fails with "Memory writer does not support external paths.".
  Status add_external_path(const fs::path& path) override;
  /// Every file name and reserved name, sorted, without duplicates.
  std::vector<fs::path> written_files() const override;
  Status finish() override { return {}; }
  bool holds_file(std::string_view name, std::string_view extension, bool marked) const override;

  /// An empty target whose reserved names are this target's reserved and file names.
  MemoryWriter fork() const;
  /// Takes a sibling's files back; a name already held or reserved here fails the join.
  Status join(MemoryWriter sibling);
  /// Consumes the target: its files, name -> content, in insertion order.
  friend std::vector<std::pair<std::string, std::vector<std::uint8_t>>> memory_writer_into_files(MemoryWriter&& target);
  /// The content of a file by its registered name, or null.
  const std::vector<std::uint8_t>* content(std::string_view name) const;
  void reserve_name(std::string name) { reserved_.insert(std::move(name)); }

protected:
  Status write_entry(std::size_t entry, std::uint64_t generation, std::span<const std::uint8_t> bytes) override;
  void reserve_entry(std::size_t entry, std::uint64_t generation, std::uint64_t bytes) override;

private:
  using Key = std::tuple<std::string, std::string, bool>;
  Result<OutputFile> open(std::string_view name, std::string_view extension, bool marked);
  bool name_taken(const std::string& candidate) const;

  struct File {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<File> files_;
  std::map<Key, std::size_t, std::less<>> keys_;
  std::map<std::string, std::size_t, std::less<>> names_;
  std::unordered_set<std::string> reserved_;
};
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> memory_writer_into_files(MemoryWriter&& target);

/// A file for (name, extension) that no earlier request to the target created: the pair itself
/// when it is new, else (name_1, extension), (name_2, extension), ... So outputs of one write
/// that share a base name (two geometries' "coord", a property named like an array file) never
/// append to each other's files; the caller refers to the file by the name it was registered
/// under.
Result<OutputFile> open_fresh_file(OutputTarget& target, std::string_view name, std::string_view extension);

/// The path as UTF-8 text, or an OsStringError with a copy of the path.
Result<std::string> writer_path_to_str(const fs::path& path);

} // namespace kyr_writers
