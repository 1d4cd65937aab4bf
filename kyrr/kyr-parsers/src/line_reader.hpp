#pragma once
// Lines of an input file read through one buffer of whole chunks: each line is a view into the
// buffer (valid until the next call), without its line feed; a carriage return before it stays.

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kyr_parsers/input.hpp"

namespace kyr_parsers::detail {

class LineReader {
public:
  explicit LineReader(InputFile& input) : input_(input) {}

  /// The next line, or nullopt at the end of the input.
  Result<std::optional<std::string_view>> next() {
    std::size_t searched = pos_;
    for (;;) {
      if (const void* nl = std::memchr(buffer_.data() + searched, '\n', buffer_.size() - searched)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
        const std::string_view line(buffer_.data() + pos_, end - pos_);
        pos_ = end + 1;
        return line;
      }
      if (at_end_) {
        if (pos_ >= buffer_.size()) return std::optional<std::string_view>();
        const std::string_view line(buffer_.data() + pos_, buffer_.size() - pos_);
        pos_ = buffer_.size();
        return line;
      }
      buffer_.erase(0, pos_);
      pos_ = 0;
      searched = buffer_.size();
      const std::size_t old = buffer_.size();
      buffer_.resize(old + kChunk);
      auto n = input_.read(std::span(buffer_.data() + old, kChunk));
      if (!n) return std::unexpected(std::move(n).error());
      buffer_.resize(old + *n);
      if (*n == 0) at_end_ = true;
    }
  }

  /// The bytes read from the input but not yet handed out as lines (to continue reading them
  /// another way).
  std::string_view unread() const { return std::string_view(buffer_).substr(pos_); }
  bool at_end() const { return at_end_; }

private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  InputFile& input_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
};

} // namespace kyr_parsers::detail
