#include "statements.hpp"

#include <array>

#include <fmt/format.h>

#include "../located.hpp"

namespace kyr_parsers::ifc {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

/// The bytes that end a run of plain statement text: white space, a quote, ";" and the "/" that
/// may open a comment.
constexpr std::array<bool, 256> kRunEnd = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\r', '\f', '\v', '\'', ';', '/'}) t[c] = true;
  return t;
}();

/// Characters of keywords, numbers, enumerations, references and the unset values: two of them
/// with white space between belong to two tokens.
bool word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '$' || c == '*' || c == '#' || c == '+' || c == '-' || c == '!';
}

} // namespace

void StatementReader::append(std::size_t from, std::size_t to) {
  if (from >= to) return;
  if (separated_ && !text_.empty() && word(text_.back()) && word(line_[from])) text_.push_back(' ');
  separated_ = false;
  text_.append(line_.data() + from, to - from);
}

void StatementReader::keep(std::size_t at) {
  if (pending_ != kNone) return;
  if (text_.empty()) start_line_ = line_no_;
  pending_ = at;
}

void StatementReader::flush(std::size_t to) {
  if (pending_ == kNone) return;
  append(pending_, to);
  pending_ = kNone;
}

bool StatementReader::scan() {
  const std::size_t n = line_.size();
  const char* const data = line_.data();
  while (pos_ < n) {
    if (in_comment_) {
      const auto end = line_.find("*/", pos_);
      if (end == std::string_view::npos) {
        pos_ = n;
        break;
      }
      pos_ = end + 2;
      in_comment_ = false;
      separated_ = true;
      continue;
    }
    if (in_string_) {
      // The text runs to the next apostrophe; a doubled one closes it and opens the next at once.
      const auto close = line_.find('\'', pos_);
      keep(pos_);
      pos_ = close == std::string_view::npos ? n : close + 1;
      in_string_ = close == std::string_view::npos;
      continue;
    }
    std::size_t i = pos_;
    for (; i < n; ++i)
      if (kRunEnd[static_cast<unsigned char>(data[i])] && (data[i] != '/' || (i + 1 < n && data[i + 1] == '*'))) break;
    if (i > pos_) keep(pos_);
    if (i == n) {
      pos_ = n;
      break;
    }
    const char c = data[i];
    if (blank(c) || c == '/') {
      flush(i);
      separated_ = true;
      in_comment_ = c == '/';
      if (in_comment_) opened_line_ = line_no_;
      pos_ = i + (c == '/' ? 2 : 1);
    } else {
      keep(i);
      pos_ = i + 1;
      if (c == ';') return true;
      in_string_ = true;
      opened_line_ = line_no_;
    }
  }
  // The line's bytes are gone with the next line: what is kept of it is copied.
  flush(n);
  return false;
}

Result<std::optional<Statement>> StatementReader::next() {
  text_.clear();
  separated_ = false;
  for (;;) {
    if (scan()) {
      // A statement that lies in one line as it stands is handed on where it stands.
      if (text_.empty()) {
        const std::string_view whole = line_.substr(pending_, pos_ - pending_);
        pending_ = kNone;
        return Statement{whole, start_line_};
      }
      flush(pos_);
      return Statement{text_, start_line_};
    }
    KYR_TRY(std::optional<std::string_view> line, lines_.next());
    if (!line) {
      if (in_comment_ || in_string_) {
        // Dropping what follows the opening would read a cut file as whole.
        const kyr_helper::InputLocation where{file_name_, opened_line_, std::nullopt};
        if (in_comment_)
          return std::unexpected(detail::located(
              kyr_helper::ErrorReport::message("A comment opened with \"/*\" is never closed"), where));
        return std::unexpected(
            detail::located(kyr_helper::ErrorReport::message("Nom Error parsing T"), where,
                            fmt::format("line {}, where a quoted text opens that is never closed", opened_line_)));
      }
      if (done_ || text_.empty()) {
        done_ = true;
        return std::optional<Statement>();
      }
      done_ = true;
      return Statement{text_, start_line_};
    }
    line_ = *line;
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    pos_ = 0;
    ++line_no_;
    // A line end separates tokens; inside a quoted text it is dropped.
    if (!in_string_) separated_ = true;
  }
}

} // namespace kyr_parsers::ifc
