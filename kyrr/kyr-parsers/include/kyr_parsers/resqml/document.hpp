#pragma once
// The reading frame of RESQML and EPC XML documents: one forward pass of a streaming XML reader
// over a part's bytes fills one typed record from field tables (XML name, presence, value kind),
// or ends with one error text. Nothing here opens files or follows references between documents.
//
// Hardened: no DTD is loaded, no entity is declared or substituted beyond the predefined ones and
// character references, nothing is fetched from the network, nesting is bounded by the XML
// reader, and a document type declaration that declares entities is refused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kyr_helper/debug_text.hpp"

namespace kyr_parsers::resqml {

/// The one error of a document read: a single message text.
struct DocumentReadError {
  std::string message;
  friend bool operator==(const DocumentReadError&, const DocumentReadError&) = default;
};
std::string error_message(const DocumentReadError& e);
void debug_write(kyr_helper::DebugWriter& w, const DocumentReadError& e);

template <typename T>
using DocumentResult = std::expected<T, DocumentReadError>;

/// The bytes of one part, read forward. A failure is a message ("I/O error: " is put in front).
class ByteStream {
public:
  virtual ~ByteStream() = default;
  /// Up to `buf.size()` bytes; 0 at the end.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buf) = 0;
};

/// A stream over bytes held by the caller.
class MemoryByteStream final : public ByteStream {
public:
  explicit MemoryByteStream(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(std::span<char> buf) override;

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

/// The entry operation of a document whose root record is R (instantiated for every record of
/// the document model): a fresh reader over the stream, the root element read into R, nothing
/// after the root's end tag parsed.
template <typename R>
DocumentResult<R> read_document(ByteStream& in);

template <typename R>
DocumentResult<R> read_document(std::string_view xml) {
  MemoryByteStream s(xml);
  return read_document<R>(s);
}

} // namespace kyr_parsers::resqml

namespace kyr_parsers::resqml {

/// The position of a field in record R's table (declared order) for an attribute name with its
/// "@" or an element's local name; the number of fields (the skip position) when none matches.
template <typename R>
std::size_t field_from_element_name(std::string_view name);

} // namespace kyr_parsers::resqml
