#pragma once
// The escaping of every XML writer: element text and attribute values.

#include <cstdint>
#include <string>
#include <string_view>

namespace kyr_helper {

/// Text: & < > become &amp; &lt; &gt;. Attribute: the same, and " becomes &quot;. Everything else
/// (the apostrophe, control characters, non-ASCII UTF-8) is copied unchanged, runs in one piece.
enum class XmlEscape : std::uint8_t { Text, Attribute };

void append_xml_escaped(std::string& out, std::string_view text, XmlEscape mode);
std::string xml_escape(std::string_view text, XmlEscape mode);

} // namespace kyr_helper
