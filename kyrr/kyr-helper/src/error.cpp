/*
 * Builds error reports that carry a cause, the contexts added on the way up, an optional input
 * position, the source location and the active tracing spans. The static makers wrap text or an
 * I/O code as the cause, and callers then add to the report. display, chain and full render it
 * with growing detail.
 */
#include "kyr_helper/error.hpp"

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {

Panic::Panic(const std::string& message, std::source_location where)
    : std::logic_error(message), where_(where) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string error_message(const MessageError& e) { return e.text; }
void debug_write(DebugWriter& w, const MessageError& e) { debug_write(w, e.text); }

std::string error_message(const IoError& e) {
  return fmt::format("{}: {}", e.path.string(), e.code.message());
}
void debug_write(DebugWriter& w, const IoError& e) {
  w.record("IoError").field("path", e.path).field("kind", e.code.message()).finish();
}

std::string input_location_text(const InputLocation& l) {
  std::string out = l.file;
  if (l.line) out += fmt::format(", line {}", *l.line);
  if (l.offset) out += fmt::format(", byte {}", *l.offset);
  return out;
}

void debug_write(DebugWriter& w, const InputLocation& l) {
  w.record("InputLocation").field("file", l.file).field("line", l.line).field("offset", l.offset).finish();
}

// The span names are taken when the report is built, since those spans may have closed by the time
// it is printed.
ErrorReport::ErrorReport(std::shared_ptr<const detail::CauseBase> cause, std::source_location where)
    : cause_(std::move(cause)), where_(where), spans_(tracing::active_span_names()) {}

ErrorReport ErrorReport::message(std::string text, std::source_location where) {
  return from(MessageError{std::move(text)}, where);
}

ErrorReport ErrorReport::io(std::error_code code, std::filesystem::path path,
                            std::source_location where) {
  return from(IoError{code, std::move(path)}, where);
}

// Contexts are stored oldest first. The && overload below lets a temporary report be extended and
// returned in one expression.
ErrorReport& ErrorReport::context(std::string text) & {
  contexts_.push_back(std::move(text));
  return *this;
}
ErrorReport&& ErrorReport::context(std::string text) && {
  contexts_.push_back(std::move(text));
  return std::move(*this);
}

ErrorReport& ErrorReport::in_input(InputLocation location) & {
  // The first position wins, so a caller further out cannot replace the one set closest to the
  // failure.
  if (!input_location_) input_location_ = std::move(location);
  return *this;
}
ErrorReport&& ErrorReport::in_input(InputLocation location) && {
  if (!input_location_) input_location_ = std::move(location);
  return std::move(*this);
}

// Shows only the newest context; the cause appears only when no context was added.
std::string ErrorReport::display() const {
  return contexts_.empty() ? cause_->message() : contexts_.back();
}

// Runs from the outermost context to the cause: "read header" then "open file" added to cause "bad
// magic" gives "open file: read header: bad magic".
std::string ErrorReport::chain() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += cause_->message();
  return out;
}

std::string ErrorReport::full() const {
  std::string out = chain();
  if (input_location_) out += fmt::format(" [in {}]", input_location_text(*input_location_));
  out += fmt::format(" (at {}:{}", where_.file_name(), where_.line());
  if (!spans_.empty()) {
    out += ", in ";
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (i) out += "::";
      out += spans_[i];
    }
  }
  out += ')';
  return out;
}

std::unexpected<ErrorReport> fail_message(std::string text, std::source_location where) {
  return std::unexpected(ErrorReport::message(std::move(text), where));
}

void debug_write(DebugWriter& w, const ErrorReport& e) {
  auto r = w.record("ErrorReport");
  r.field("cause", e.cause_debug());
  r.field("context", e.contexts());
  // The input field is left out when no position was set.
  if (e.input_location()) r.field("input", *e.input_location());
  r.finish();
}

} // namespace kyr_helper
