#pragma once
// What the two event readers share: reading UTF-8 lines in chunks, batched property values of a
// point-set part, and the coordinate system of their headers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::detail {

/// True when a byte of the text has its high bit set (the text is not plain ASCII).
inline bool has_high_bit(const char* p, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return (acc & kHigh) != 0;
}

/// Lines of an input file without their line ends (a CR before the LF is dropped), each checked
/// as UTF-8 ("stream did not contain valid UTF-8").
class InputLines {
public:
  explicit InputLines(InputFile& in) : in_(in) {}
  /// The next line, or nullopt at the end; the view lives until the next call.
  Result<std::optional<std::string_view>> next() {
    for (;;) {
      const char* base = buf_.get() + begin_;
      const std::size_t avail = end_ - begin_;
      const void* lf = avail ? std::memchr(base, '\n', avail) : nullptr;
      std::string_view line;
      if (lf != nullptr) {
        line = std::string_view(base, static_cast<const char*>(lf) - base);
        begin_ += line.size() + 1;
      } else if (at_end_) {
        if (avail == 0) return std::optional<std::string_view>{};
        line = std::string_view(base, avail);
        begin_ = end_;
      } else {
        KYR_TRY_VOID(refill());
        continue;
      }
      ++line_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (has_high_bit(line.data(), line.size()) &&
          kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
        return kyr_helper::fail_message("stream did not contain valid UTF-8");
      return std::optional<std::string_view>(line);
    }
  }

  /// The number (from 1) of the line last given, or of the line that failed; 0 before the first.
  std::uint64_t line() const { return line_; }

private:
  /// Moves the unread rest to the front and reads the next chunk behind it (the buffer grows
  /// only for a line longer than the room left).
  Status refill() {
    const std::size_t rest = end_ - begin_;
    if (cap_ - rest < kChunk) {
      const std::size_t cap = std::max(cap_ * 2, rest + kChunk);
      auto bigger = std::make_unique_for_overwrite<char[]>(cap);
      if (rest != 0) std::memcpy(bigger.get(), buf_.get() + begin_, rest);
      buf_ = std::move(bigger);
      cap_ = cap;
    } else if (rest != 0 && begin_ != 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, rest);
    }
    begin_ = 0;
    end_ = rest;
    KYR_TRY(std::size_t n, in_.read(std::span<char>(buf_.get() + end_, cap_ - end_)));
    end_ += n;
    if (n == 0) at_end_ = true;
    return {};
  }

  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  InputFile& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, begin_ = 0, end_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 0;
};

/// Property values of the open part, collected and handed to the sink in batches. The reader
/// builds the property list itself and pushes by position; each push checks that the property at
/// that position has the pushed type, and a mismatch or a missing position is an internal fault
/// ("Bad prop order.").
class ValueBatches {
public:
  static constexpr std::size_t kBatchRows = 4096;

  explicit ValueBatches(const kyr_geometry::PropertyList& props) {
    for (const auto& p : props) batches_.push_back(kyr_geometry::PropertyValues::empty(p.type()));
    texts_.resize(batches_.size());
    for (std::size_t k = 0; k < batches_.size(); ++k) prepare(k);
  }
  template <kyr_geometry::PropertyValueType V>
  void push(std::size_t property, std::optional<kyr_geometry::element_t<V>> value) {
    batch<V>(property).push(std::move(value));
  }
  /// A text value: an empty text is a missing value.
  void push_text(std::size_t property, std::string_view text) {
    auto* t = property < texts_.size() ? texts_[property] : nullptr;
    if (t == nullptr) {
      // Not the standard text storage (or not a text property at all: the push then fails).
      push<kyr_geometry::PropertyValueType::String>(
          property, text.empty() ? std::nullopt : std::optional<std::string>(std::string(text)));
    } else if (text.empty()) {
      t->push_missing();
    } else {
      t->emplace(text);
    }
  }
  /// Hands a batch to the sink once it holds `every` rows, or always when `every` is 0.
  Status flush(kyr_geometry::GeometrySink& sink, std::size_t rows, std::size_t every = kBatchRows) {
    if (every != 0 && rows % every != 0) return {};
    for (std::size_t k = 0; k < batches_.size(); ++k)
      if (batches_[k].len() > 0) {
        KYR_TRY_VOID(sink.push_values(k, batches_[k]));
        // The sink takes the values and may leave another container behind.
        if (every != 0) prepare(k);
      }
    return {};
  }

private:
  using TextValues = kyr_geometry::TextValues;

  template <kyr_geometry::PropertyValueType V>
  kyr_geometry::PropertyContainer<kyr_geometry::element_t<V>>& batch(std::size_t property) {
    if (property >= batches_.size() || batches_[property].type() != V) kyr_helper::panic("Bad prop order.");
    return batches_[property].template as<V>();
  }
  /// Room for a whole batch, and the direct path to a standard text container.
  void prepare(std::size_t k) {
    batches_[k].reserve(kBatchRows);
    texts_[k] = batches_[k].type() == kyr_geometry::PropertyValueType::String
                    ? dynamic_cast<TextValues*>(&batches_[k].as<kyr_geometry::PropertyValueType::String>())
                    : nullptr;
  }

  std::vector<kyr_geometry::PropertyValues> batches_;
  std::vector<TextValues*> texts_; // per property: its standard text container, else null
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
inline LayerSrs wgs84_srs() { return LayerSrs{"+proj=longlat +datum=WGS84 +no_defs +type=crs", 4326}; }

} // namespace kyr_parsers::detail
