#pragma once
// Reader warnings kept for the result they belong to: while a call reads files, the warnings of
// its readers are kept beside the log, whatever the LOGGING filter says, so that the call can
// hand them to its caller with its result.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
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

/// Keeps the reader warnings of one call. While a `KeepReaderWarnings` scope for it is active on
/// a thread, every event of level warn or error of a reader target emitted on that thread is kept
/// here, whatever the filter says (the sinks still see only what the filter enables). At most
/// kMaxKept are kept; the rest are counted and told by one closing entry.
class ReaderWarnings {
public:
  static constexpr std::size_t kMaxKept = 200;
  void keep(std::string_view target, std::string message);
  /// The kept warnings in the order they came, with the closing count when some were not kept.
  std::vector<ReaderWarning> list() const;
  bool empty() const;

private:
  mutable std::mutex mutex_;
  std::vector<ReaderWarning> kept_;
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

} // namespace kyr_helper::tracing
