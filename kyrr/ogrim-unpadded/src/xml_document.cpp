/*
 * Builds the document by appending to one string and, in pretty form, trimming its tail again.
 * There a finished tag leaves a line break and one indentation per open level behind it, and the
 * next call relies on that tail: a child continues after it, a closing tag takes one level off, a
 * text takes off what its placement needs. A start tag is written in pieces, so open_element, the
 * attributes and close_start_tag or close_empty_element must come in that order.
 */
#include "ogrim_unpadded/xml_document.hpp"

#include "kyr_helper/error.hpp"

namespace ogrim_unpadded {

void xml_escape(std::string& out, std::string_view value, bool attribute) {
  // Start of the stretch not yet copied. For `a>b` the match at i = 1 copies `a`, appends `&gt;`
  // and sets run to 2; the append after the loop adds `b`.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char* replacement = nullptr;
    switch (c) {
    case '&': replacement = "&amp;"; break;
    case '<': replacement = "&lt;"; break;
    case '>': replacement = "&gt;"; break;
    case '"':
      if (attribute) replacement = "&quot;";
      break;
    default: break;
    }
    if (replacement == nullptr) continue;
    out.append(value.substr(run, i - run));
    out.append(replacement);
    run = i + 1;
  }
  out.append(value.substr(run));
}

XmlDocument::XmlDocument(XmlVersion version, Standalone standalone, XmlFormat format) : format_(std::move(format)) {
  buf_.reserve(64);
  buf_ += version == XmlVersion::V1_1 ? R"(<?xml version="1.1" encoding="UTF-8")" : R"(<?xml version="1.0" encoding="UTF-8")";
  if (standalone == Standalone::Yes) buf_ += R"( standalone="yes")";
  if (standalone == Standalone::No) buf_ += R"( standalone="no")";
  buf_ += "?>";
  if (format_.pretty) buf_ += '\n';
}

void XmlDocument::newline_and_indent() {
  buf_ += '\n';
  for (std::uint32_t i = 0; i < depth_; ++i) buf_ += format_.indent;
}

bool XmlDocument::ends_with_indent() const { return buf_.ends_with(format_.indent); }

void XmlDocument::open_element(std::string_view name) {
  buf_ += '<';
  buf_ += name;
}

void XmlDocument::attribute(std::string_view name, std::string_view value) {
  buf_ += ' ';
  buf_ += name;
  buf_ += "=\"";
  xml_escape(buf_, value, true);
  buf_ += '"';
}

void XmlDocument::attribute(std::string_view name, std::int64_t value) { attribute(name, std::to_string(value)); }
void XmlDocument::attribute(std::string_view name, std::uint64_t value) { attribute(name, std::to_string(value)); }

void XmlDocument::close_start_tag() {
  buf_ += '>';
  // Raised before the line break, so that the content is indented one level deeper.
  ++depth_;
  if (format_.pretty) newline_and_indent();
}

void XmlDocument::close_empty_element() {
  if (!format_.pretty) {
    buf_ += "/>";
    return;
  }
  buf_ += " />";
  newline_and_indent();
}

void XmlDocument::close_element(std::string_view name) {
  // Tested before anything is written, as the unsigned depth_ would wrap below zero.
  if (depth_ == 0) kyr_helper::panic("XmlDocument: an element is closed at depth zero");
  if (format_.pretty) {
    if (format_.text == XmlFormat::TextPlacement::OwnLine && !ends_with_indent())
      kyr_helper::panic("XmlDocument: the document does not end with its indentation");
    if (buf_.size() >= format_.indent.size() && ends_with_indent()) buf_.resize(buf_.size() - format_.indent.size());
  }
  --depth_;
  buf_ += "</";
  buf_ += name;
  buf_ += '>';
  if (format_.pretty) newline_and_indent();
}

void XmlDocument::text(std::string_view value) {
  if (format_.pretty) {
    if (!ends_with_indent()) kyr_helper::panic("XmlDocument: a text does not follow a start tag");
    if (format_.text == XmlFormat::TextPlacement::Inline) {
      // The line break plus the indentation of the open levels: 2 * 2 + 1 = 5 bytes at depth 2
      // with two spaces. This puts the text right behind the `>`, provided the call directly
      // follows close_start_tag().
      const std::size_t written = static_cast<std::size_t>(depth_) * format_.indent.size() + 1;
      if (buf_.size() >= written) buf_.resize(buf_.size() - written);
    } else {
      buf_.resize(buf_.size() - format_.indent.size());
    }
  }
  xml_escape(buf_, value, false);
  if (format_.pretty) {
    // Gives close_element() an indentation to strip; otherwise a text that itself ends in one
    // would lose those characters.
    if (format_.text == XmlFormat::TextPlacement::Inline)
      buf_ += format_.indent;
    else
      newline_and_indent();
  }
}

void XmlDocument::text(std::int64_t value) { text(std::to_string(value)); }
void XmlDocument::text(std::uint64_t value) { text(std::to_string(value)); }

void XmlDocument::leaf(std::string_view name,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> attributes,
                       std::string_view value) {
  open_element(name);
  for (const auto& [k, v] : attributes) attribute(k, v);
  close_start_tag();
  text(value);
  close_element(name);
}

} // namespace ogrim_unpadded
