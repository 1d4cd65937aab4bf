#pragma once
// A small streaming XML writer: the document is built as UTF-8 text in memory, element by
// element. Its bytes are part of the written files, so every space is fixed here:
//  - the declaration `<?xml version="1.0" encoding="UTF-8"?>` (standalone="yes"/"no" when asked);
//  - pretty form: one line per element, `indent` repeated per depth, a text on the line of its
//    element (inline) or on a line of its own, empty elements closed with " />";
//  - terse form: no line breaks, empty elements closed with "/>";
//  - names are written unchanged; texts escape & < >, attribute values also ".
// An element holds either one text or child elements; the caller keeps the nesting balanced
// (a violation is a contract violation and panics).

#include <cstdint>
#include <string>
#include <string_view>

namespace ogrim_unpadded {

enum class XmlVersion : std::uint8_t { V1_0, V1_1 };
enum class Standalone : std::uint8_t { None, Yes, No };

struct XmlFormat {
  enum class TextPlacement : std::uint8_t { Inline, OwnLine };
  bool pretty = true;
  std::string indent = "  ";
  TextPlacement text = TextPlacement::Inline;

  static XmlFormat terse() { return XmlFormat{false, {}, TextPlacement::Inline}; }
  static XmlFormat pretty_inline(std::string indent = "  ") {
    return XmlFormat{true, std::move(indent), TextPlacement::Inline};
  }
};

/// Appends `value` escaped: & < > always, " only in attribute mode. Runs without a character to
/// escape are copied whole.
void xml_escape(std::string& out, std::string_view value, bool attribute);

class XmlDocument {
public:
  XmlDocument(XmlVersion version, Standalone standalone, XmlFormat format);

  void open_element(std::string_view name);
  void attribute(std::string_view name, std::string_view value);
  void attribute(std::string_view name, std::int64_t value);
  void attribute(std::string_view name, std::uint64_t value);
  void close_start_tag();
  void close_empty_element();
  void close_element(std::string_view name);
  void text(std::string_view value);
  void text(std::int64_t value);
  void text(std::uint64_t value);

  /// A leaf element with its attribute pairs and a text: open, attributes, close the start tag,
  /// text, close.
  void leaf(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> attributes,
            std::string_view value);

  std::uint32_t depth() const { return depth_; }
  const std::string& buffer() const { return buf_; }
  /// The finished document.
  std::string take() && { return std::move(buf_); }

private:
  void newline_and_indent();
  bool ends_with_indent() const;

  std::string buf_;
  XmlFormat format_;
  std::uint32_t depth_ = 0;
};

} // namespace ogrim_unpadded
