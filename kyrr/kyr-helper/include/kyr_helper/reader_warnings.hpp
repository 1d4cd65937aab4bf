#pragma once
// Reader warnings kept for the result they belong to: while a call reads or writes files, the
// warnings of its readers and of its writers are kept beside the log, whatever the LOGGING filter
// says, so that the call can hand them to its caller with its result.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyr_helper::tracing {

/// A warning of a file's reader, kept for the result of the call that read the file.
struct ReaderWarning {
  std::string target;
  std::string message;
  friend bool operator==(const ReaderWarning&, const ReaderWarning&) = default;
};

/// Whether events of `target` come from a file's reader (the reader framework, the OBJ loader,
/// the SEG-Y trace input).
bool is_reader_target(std::string_view target);
/// Whether events of `target` come from a format's writer ("kyr_writers::gocad", ...): what it
/// leaves out of a file or writes otherwise than held. The output layer's own notes ("kyr_writers")
/// are not among them.
bool is_writer_target(std::string_view target);

/// Keeps the reader warnings of one call. While a `KeepReaderWarnings` scope for it is active on
/// a thread, every event of level warn or error of a reader or writer target emitted on that
/// thread is kept here, whatever the filter says (the sinks still see only what the filter enables).
///
/// A warning's kind is the place in the code that tells it: of each kind the first kPerKind
/// warnings are kept, the rest counted on the last one kept ("(and 12 more of this kind)"), so
/// that a reader that tells one thing many times leaves room for the others. At most kMaxKept
/// warnings are kept: a new kind past them takes the room of the last repeat kept (counted on its
/// kind's warning before it), and only when none is left is it counted by one closing entry. Each
/// message holds at most kMaxMessageBytes, all of them kMaxBytes: past that, repeats are counted
/// and a new kind is kept cut to kShortBytes. Messages are kept as valid UTF-8 (what is not
/// becomes U+FFFD).
/// The list tells first what left data out: errors, then warnings saying "left out" (the words
/// readers use for what they did not store), then the rest, each group in the order it came.
class ReaderWarnings {
public:
  static constexpr std::size_t kMaxKept = 200;
  static constexpr std::size_t kPerKind = 8;
  static constexpr std::size_t kMaxMessageBytes = 4096;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 10;
  static constexpr std::size_t kShortBytes = 160;
  /// Keeps a warning of `kind` (empty: a kind of its own); `error` when told at level error.
  void keep(std::string_view target, std::string message, std::string_view kind = {}, bool error = false);
  /// The kept warnings, data left out first, with the closing count when some were not kept.
  std::vector<ReaderWarning> list() const;
  bool empty() const;

private:
  struct Kept {
    ReaderWarning warning;
    std::string kind;     // empty: a kind of its own
    bool error = false;
    bool repeat = false;  // not the first of its kind
    std::size_t more = 0; // further warnings of its kind, counted on the last one kept
  };
  struct Kind {
    std::size_t kept = 0; // warnings of the kind kept
    std::size_t last = 0; // the index of the last of them
  };
  void count_repeat(Kind& kind);
  bool make_room();

  mutable std::mutex mutex_;
  std::vector<Kept> kept_;
  std::unordered_map<std::string, Kind> kinds_;
  std::size_t repeats_ = 0; // kept warnings that repeat a kind
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

/// RAII: the calling thread keeps its reader warnings in `into` until the scope ends; scopes
/// nest, the innermost keeps.
class KeepReaderWarnings {
public:
  explicit KeepReaderWarnings(ReaderWarnings& into);
  ~KeepReaderWarnings();
  KeepReaderWarnings(const KeepReaderWarnings&) = delete;
  KeepReaderWarnings& operator=(const KeepReaderWarnings&) = delete;

private:
  ReaderWarnings* previous_;
};

/// RAII: while a reader reads the file `name` on the calling thread, each reader warning kept on
/// it that does not name the file (its name as given, or the last part of it) is kept with
/// "name: " before it. Scopes nest, the innermost names the file.
class ReadingFile {
public:
  explicit ReadingFile(std::string_view name);
  ~ReadingFile();
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

private:
  std::string name_;
  const ReadingFile* previous_;
  friend std::string named_by_reading_file(std::string message);
};

/// `message` with the name of the file being read before it, when one is read and `message`
/// does not name it.
std::string named_by_reading_file(std::string message);

} // namespace kyr_helper::tracing
