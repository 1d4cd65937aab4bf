#pragma once
// The event stream under the record reading: element starts (qualified name, attributes keyed
// "@" + local name, the xsi:nil mark), element ends and joined text, from libxml2's push parser
// fed in 8 KiB chunks. Events set aside by the repeated-elements rule are put back in front.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/resqml/document.hpp"

namespace kyr_parsers::resqml::detail {

using Status = std::expected<void, DocumentReadError>;

inline std::unexpected<DocumentReadError> doc_error(std::string text) {
  return std::unexpected(DocumentReadError{std::move(text)});
}

struct Attribute {
  std::string key; ///< "@" + local name; "@xml:" + local name for the reserved prefix
  std::string value;
};

struct Event {
  enum class Kind : std::uint8_t { Start, End, Text };
  Kind kind = Kind::Text;
  bool nil = false;         ///< Start: xsi:nil is "true" or "1"
  std::uint32_t local = 0;  ///< Start: where the local name begins in `name`
  std::string name;         ///< Start: the qualified name; Text: the text
  std::vector<Attribute> attributes;

  std::string_view local_name() const { return std::string_view(name).substr(local); }
  const std::string& text() const { return name; }
};

class EventReader {
public:
  explicit EventReader(ByteStream& in);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  /// The root element's start. Text before it fails with the invalid-type error naming
  /// `name_text`; no root at all with "unexpected `Event::Eof`".
  DocumentResult<Event> root(std::string_view name_text);
  /// The next event inside the root (consecutive texts joined). The input ending inside an
  /// element fails with the missing-end-tag error.
  DocumentResult<Event> next();
  /// Puts events back in front of the stream, in the order given.
  void unread(std::vector<Event>&& events);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace kyr_parsers::resqml::detail
