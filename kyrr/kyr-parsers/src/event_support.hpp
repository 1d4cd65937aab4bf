#pragma once
// What the two event readers share: reading UTF-8 lines in chunks, batched property values of a
// point-set part, and the coordinate system of their headers.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::detail {

/// Lines of an input file without their line ends (a CR before the LF is dropped), each checked
/// as UTF-8 ("stream did not contain valid UTF-8").
class InputLines {
public:
  explicit InputLines(InputFile& in) : in_(in) {}
  /// The next line, or nullopt at the end; the view lives until the next call.
  Result<std::optional<std::string_view>> next() {
    for (;;) {
      const char* base = buf_.data() + start_;
      const std::size_t avail = buf_.size() - start_;
      const void* lf = avail ? std::memchr(base, '\n', avail) : nullptr;
      std::string_view line;
      if (lf != nullptr) {
        line = std::string_view(base, static_cast<const char*>(lf) - base);
        start_ += line.size() + 1;
      } else if (at_end_) {
        if (avail == 0) return std::optional<std::string_view>{};
        line = std::string_view(base, avail);
        start_ = buf_.size();
      } else {
        buf_.erase(0, start_);
        start_ = 0;
        const std::size_t old = buf_.size();
        buf_.resize(old + kChunk);
        KYR_TRY(std::size_t n, in_.read(std::span<char>(buf_.data() + old, kChunk)));
        buf_.resize(old + n);
        if (n == 0) at_end_ = true;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) {
          if (kyr_helper::codec::utf8_error(
                  std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
            return kyr_helper::fail_message("stream did not contain valid UTF-8");
          break;
        }
      return std::optional<std::string_view>(line);
    }
  }

private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  InputFile& in_;
  std::string buf_;
  std::size_t start_ = 0;
  bool at_end_ = false;
};

/// Property values of the open part, collected and handed to the sink in batches.
class ValueBatches {
public:
  explicit ValueBatches(const kyr_geometry::PropertyList& props) {
    for (const auto& p : props) batches_.push_back(kyr_geometry::PropertyValues::empty(p.type()));
  }
  template <kyr_geometry::PropertyValueType V>
  void push(std::size_t property, std::optional<kyr_geometry::element_t<V>> value) {
    batches_[property].template as<V>().push(std::move(value));
  }
  /// A text value: an empty text is a missing value.
  void push_text(std::size_t property, std::string_view text) {
    auto& c = batches_[property].template as<kyr_geometry::PropertyValueType::String>();
    if (text.empty()) c.push(std::nullopt);
    else c.push(std::string(text));
  }
  /// Hands a batch to the sink once it holds `every` rows, or always when `every` is 0.
  Status flush(kyr_geometry::GeometrySink& sink, std::size_t rows, std::size_t every = 4096) {
    if (every != 0 && rows % every != 0) return {};
    for (std::size_t k = 0; k < batches_.size(); ++k)
      if (batches_[k].len() > 0) KYR_TRY_VOID(sink.push_values(k, batches_[k]));
    return {};
  }

private:
  std::vector<kyr_geometry::PropertyValues> batches_;
};

/// The header's type of the value types the event readers use.
inline ParserPropertyType parser_type(kyr_geometry::PropertyValueType t) {
  switch (t) {
  case kyr_geometry::PropertyValueType::Int64: return ParserPropertyType::Int64;
  case kyr_geometry::PropertyValueType::String: return ParserPropertyType::String;
  case kyr_geometry::PropertyValueType::Timestamp: return ParserPropertyType::Timestamp;
  default: return ParserPropertyType::Float64;
  }
}

/// The geographic coordinate system of the event readers' headers.
inline HeaderSrs wgs84_srs() { return HeaderSrs{"+proj=longlat +datum=WGS84 +no_defs +type=crs", 4326}; }

} // namespace kyr_parsers::detail
