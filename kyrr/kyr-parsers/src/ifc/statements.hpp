#pragma once
// The statements of an ISO 10303-21 text: the lexical layer under the IFC entity forms.
//
// A statement runs to the ";" that ends it outside any quoted text and comment, over as many
// lines as it takes; several may share a line. Each is handed on in one canonical spelling:
// comments ("/* ... */") and the white space between tokens (line ends included) are taken out,
// and where white space or a comment stood between two characters that would otherwise run into
// one token (a keyword and a number), one blank stays. Quoted texts are kept byte for byte, their
// doubled apostrophes included; a line end inside one is dropped, as the standard has it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_parsers/input.hpp"
#include "../line_reader.hpp"

namespace kyr_parsers::ifc {

struct Statement {
  std::string_view text; ///< the canonical text with its ";" (none when the input ended first)
  std::uint64_t line = 0; ///< the line of the file the statement begins on, from 1
};

class StatementReader {
public:
  /// `file_name` names the file in the refusals of an unclosed comment or text.
  StatementReader(InputFile& input, std::string_view file_name) : lines_(input), file_name_(file_name) {}

  /// The next statement (valid until the next call). At the end of the input, the text of a last
  /// statement without its ";" when there is one, then nullopt. An input that ends inside a
  /// comment or a quoted text is refused with the line where that opens.
  Result<std::optional<Statement>> next();

private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  /// Scans the current line from `pos_`; true when a ";" ended the statement.
  bool scan();
  /// Keeps the current line's bytes from `at` on, up to where the next flush or the statement's
  /// end takes them (a run of them is copied only when something between is dropped).
  void keep(std::size_t at);
  /// Copies the kept bytes before `to` into the statement's text.
  void flush(std::size_t to);
  /// Appends line_[from, to), with the blank that a pending separation asks for before it.
  void append(std::size_t from, std::size_t to);

  kyr_parsers::detail::LineReader lines_;
  std::string_view line_;
  std::size_t pos_ = 0;
  std::size_t pending_ = kNone; ///< where the kept, not yet copied bytes of the line begin
  std::uint64_t line_no_ = 0;
  std::uint64_t start_line_ = 0;
  std::uint64_t opened_line_ = 0; ///< where the comment or quoted text being scanned opens
  std::string file_name_;
  std::string text_;
  bool in_comment_ = false;
  bool in_string_ = false;
  bool separated_ = false; ///< white space or a comment stood since the last character kept
  bool done_ = false;
};

} // namespace kyr_parsers::ifc
