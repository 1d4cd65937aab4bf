#pragma once
// Error reports and contract violations.
//
// Fallible operations return `Result<T>` = std::expected<T, ErrorReport>. A report owns one cause
// (any error enumeration of the system, a file-system error with its path, or a plain message),
// outer context messages, the source location of the raise and the names of the spans that were
// active then. Any type can be a cause as long as `error_message(const E&)` (its user-facing text)
// and `debug_write(DebugWriter&, const E&)` (its debug text form) are found for it.
//
// Contract violations (an index past the end, a wire value that cannot be sent) throw `Panic`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {

/// A contract violation: a bug, never the result of bad input. Only the export frame and the
/// GUI's event dispatch catch it.
class Panic : public std::logic_error {
public:
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current());
  const std::source_location& where() const noexcept { return where_; }

private:
  std::source_location where_;
};

/// Throws a Panic with the given message (marked cold so checks stay cheap).
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

/// A plain message as an error cause.
struct MessageError {
  std::string text;
};
std::string error_message(const MessageError& e);
void debug_write(DebugWriter& w, const MessageError& e);

/// A failed file-system or I/O operation, with the path it concerned.
struct IoError {
  std::error_code code;
  std::filesystem::path path;
};
std::string error_message(const IoError& e);
void debug_write(DebugWriter& w, const IoError& e);

/// Where in an input file an error happened: the file's name and, where known, the line
/// (from 1) and the byte offset (from 0) at which the reading stood.
struct InputLocation {
  std::string file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> offset;
  friend bool operator==(const InputLocation&, const InputLocation&) = default;
};
/// "<file>", "<file>, line 3", "<file>, line 3, byte 42", "<file>, byte 42".
std::string input_location_text(const InputLocation& l);
void debug_write(DebugWriter& w, const InputLocation& l);

namespace detail {
struct CauseBase {
  virtual ~CauseBase() = default;
  virtual std::string message() const = 0;
  virtual std::string describe() const = 0;
  virtual const std::type_info& type() const noexcept = 0;
  virtual const void* address() const noexcept = 0;
};

template <typename E>
struct Cause final : CauseBase {
  E value;
  explicit Cause(E v) : value(std::move(v)) {}
  std::string message() const override { return error_message(value); }
  std::string describe() const override { return debug_text(value); }
  const std::type_info& type() const noexcept override { return typeid(E); }
  const void* address() const noexcept override { return &value; }
};
} // namespace detail

class ErrorReport {
public:
  /// A report whose cause is `error`.
  template <typename E>
  static ErrorReport from(E error, std::source_location where = std::source_location::current()) {
    return ErrorReport(std::make_shared<detail::Cause<E>>(std::move(error)), where);
  }
  static ErrorReport message(std::string text,
                             std::source_location where = std::source_location::current());
  static ErrorReport io(std::error_code code, std::filesystem::path path,
                        std::source_location where = std::source_location::current());

  /// Adds an outer context message; the report's display text becomes that message.
  ErrorReport& context(std::string text) &;
  ErrorReport&& context(std::string text) &&;

  /// Records where in an input file the error happened, unless a location is recorded already
  /// (the innermost, most precise one is kept). The display text does not change; the log
  /// form (`full`) names the location.
  ErrorReport& in_input(InputLocation location) &;
  ErrorReport&& in_input(InputLocation location) &&;
  const std::optional<InputLocation>& input_location() const noexcept { return input_location_; }

  /// Whether the cause is of type E.
  template <typename E>
  bool holds() const noexcept {
    return cause_->type() == typeid(E);
  }
  /// The cause as E, or null.
  template <typename E>
  const E* get() const noexcept {
    return holds<E>() ? static_cast<const E*>(cause_->address()) : nullptr;
  }

  /// The report's own text: the outermost context message, or the cause's message.
  std::string display() const;
  /// The cause's own message, without context.
  std::string cause_message() const { return cause_->message(); }
  /// The debug text form of the cause.
  std::string cause_debug() const { return cause_->describe(); }
  /// Every message from the outermost context down to the cause, joined by ": ".
  std::string chain() const;
  /// The whole report for the log: chain, input location, raise location and spans.
  std::string full() const;

  const std::vector<std::string>& contexts() const noexcept { return contexts_; }
  const std::source_location& where() const noexcept { return where_; }
  const std::vector<std::string>& spans() const noexcept { return spans_; }

private:
  ErrorReport(std::shared_ptr<const detail::CauseBase> cause, std::source_location where);

  std::shared_ptr<const detail::CauseBase> cause_;
  std::vector<std::string> contexts_; // innermost first
  std::optional<InputLocation> input_location_;
  std::source_location where_;
  std::vector<std::string> spans_; // outermost first
};

template <typename T>
using Result = std::expected<T, ErrorReport>;
using Status = Result<void>;

/// An unexpected holding a report made from `error`.
template <typename E>
std::unexpected<ErrorReport> fail(E error,
                                  std::source_location where = std::source_location::current()) {
  return std::unexpected(ErrorReport::from(std::move(error), where));
}
std::unexpected<ErrorReport> fail_message(std::string text,
                                          std::source_location where = std::source_location::current());

/// Adds context to a failed result and passes a value through.
template <typename T>
Result<T> with_context(Result<T> r, std::string text) {
  if (!r) r.error().context(std::move(text));
  return r;
}

void debug_write(DebugWriter& w, const ErrorReport& e);

} // namespace kyr_helper

#define KYR_CONCAT_INNER_(a, b) a##b
#define KYR_CONCAT_(a, b) KYR_CONCAT_INNER_(a, b)

/// KYR_TRY(auto v, expr); binds the value of a Result or returns its error from the enclosing
/// function (which must return a Result). KYR_TRY_VOID(expr); does the same for Result<void>.
#define KYR_TRY(decl, expr) KYR_TRY_IMPL_(KYR_CONCAT_(kyr_try_, __LINE__), decl, expr)
#define KYR_TRY_IMPL_(tmp, decl, expr)                                                            \
  auto tmp = (expr);                                                                              \
  if (!tmp) return std::unexpected(std::move(tmp).error());                                       \
  decl = std::move(*tmp)

#define KYR_TRY_VOID(expr)                                                                        \
  do {                                                                                            \
    auto kyr_try_void_ = (expr);                                                                  \
    if (!kyr_try_void_) return std::unexpected(std::move(kyr_try_void_).error());                 \
  } while (false)
