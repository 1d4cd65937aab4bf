/*
 * Escapes XML markup characters by appending whole runs of ordinary text between entities,
 * touching double quotes only in Attribute mode.
 */
#include "kyr_helper/xml_text.hpp"

namespace kyr_helper {

void append_xml_escaped(std::string& out, std::string_view text, XmlEscape mode) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"':
        if (mode == XmlEscape::Attribute) entity = "&quot;";
        break;
      default: break;
    }
    if (entity.empty()) continue;
    // For "a&b", i is 1 and run is 0, so "a" goes out before the entity; run then becomes 2.
    out.append(text.substr(run, i - run));
    out += entity;
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string xml_escape(std::string_view text, XmlEscape mode) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text, mode);
  return out;
}

} // namespace kyr_helper
