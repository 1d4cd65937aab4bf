#include "statements.hpp"

namespace kyr_parsers::ifc {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

/// Characters of keywords, numbers, enumerations, references and the unset values: two of them
/// with white space between belong to two tokens.
bool word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '$' || c == '*' || c == '#' || c == '+' || c == '-' || c == '!';
}

} // namespace

void StatementReader::append(std::size_t from, std::size_t to) {
  if (from >= to) return;
  begin_text();
  if (separated_ && !text_.empty() && word(text_.back()) && word(line_[from])) text_.push_back(' ');
  separated_ = false;
  text_.append(line_.data() + from, to - from);
}

bool StatementReader::scan() {
  const std::size_t n = line_.size();
  while (pos_ < n) {
    if (in_comment_) {
      const auto end = line_.find("*/", pos_);
      if (end == std::string_view::npos) {
        pos_ = n;
        return false;
      }
      pos_ = end + 2;
      in_comment_ = false;
      separated_ = true;
      continue;
    }
    if (in_string_) {
      // The text runs to the next apostrophe; a doubled one closes it and opens the next at once.
      const auto close = line_.find('\'', pos_);
      const std::size_t to = close == std::string_view::npos ? n : close + 1;
      text_.append(line_.data() + pos_, to - pos_);
      pos_ = to;
      in_string_ = close == std::string_view::npos;
      continue;
    }
    std::size_t i = pos_;
    while (i < n) {
      const char c = line_[i];
      if (blank(c) || c == '\'' || c == ';' || (c == '/' && i + 1 < n && line_[i + 1] == '*')) break;
      ++i;
    }
    append(pos_, i);
    if (i == n) {
      pos_ = n;
      return false;
    }
    const char c = line_[i];
    if (blank(c)) {
      separated_ = true;
      pos_ = i + 1;
    } else if (c == '/') {
      in_comment_ = true;
      separated_ = true;
      pos_ = i + 2;
    } else {
      append(i, i + 1);
      pos_ = i + 1;
      if (c == ';') return true;
      in_string_ = true;
    }
  }
  return false;
}

Result<std::optional<Statement>> StatementReader::next() {
  text_.clear();
  separated_ = false;
  for (;;) {
    if (scan()) return Statement{text_, start_line_};
    KYR_TRY(std::optional<std::string_view> line, lines_.next());
    if (!line) {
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
