// The Isatis data rows: a delimited-text record reader (one-byte delimiter, "#" comment lines,
// quoted fields with doubled quotes, no trimming, empty lines skipped, equal record lengths) and
// the voxet they fill, one row per cell, pushed in batches.

#include "kyr_parsers/isatis/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "../located.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/property_outputs.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::isatis {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::isatis";
constexpr std::size_t kBatchRows = 4096;

using kyr_geometry::PropertyValueType;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

/// Delimited records over the rest of an input.
///
/// The buffer always ends in a "\n" sentinel past its data, so the field scan of a record stops
/// without a bounds check on every byte; records without a quoted field take that one pass, a
/// record with one is parsed again byte by byte.
class Records {
public:
  Records(InputFile& input, char delimiter) : input_(input), delimiter_(delimiter) {
    buffer_.push_back('\n');
    for (int c : {'\n', '\r'}) stop_[static_cast<unsigned char>(c)] = true;
    stop_[static_cast<unsigned char>(delimiter)] = true;
  }

  /// The records given so far (from 1 on: a failing record is the one after them).
  std::uint64_t records() const { return records_; }

  /// The next record's fields (valid until the next call), or an empty list at the end.
  Result<const std::vector<std::string_view>*> next() {
    for (;;) {
      if (pos_ < size_ || at_end_) {
        const Step s = parse_record();
        if (s == Step::Record) {
          if (width_ != fields_.size()) {
            if (records_ != 0)
              return fail(fmt::format("Found record with {} fields, but the previous record has {} fields",
                                      fields_.size(), width_));
            width_ = fields_.size();
          }
          ++records_;
          return &fields_;
        }
        if (s == Step::Skipped) continue;
        if (s == Step::End) {
          fields_.clear();
          return &fields_;
        }
      }
      KYR_TRY_VOID(refill());
    }
  }

  /// Discards up to `count` lines (each must be UTF-8); the end of the input ends the skipping.
  Status skip_lines(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count;) {
      const void* nl = std::memchr(buffer_.data() + pos_, '\n', size_ - pos_);
      if (nl == nullptr && !at_end_) {
        KYR_TRY_VOID(refill());
        continue;
      }
      const std::size_t end = nl == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer_.data() + pos_);
      if (kyr_helper::codec::utf8_error(std::span(bytes, end - pos_))) return fail("stream did not contain valid UTF-8");
      pos_ = end;
      ++i;
      if (nl == nullptr) return {};
    }
    return {};
  }

private:
  enum class Step { Record, Skipped, NeedMore, End };

  /// Keeps the unread bytes, appends the next chunk and puts the sentinel after it.
  Status refill() {
    buffer_.erase(0, pos_);
    size_ -= pos_;
    pos_ = 0;
    buffer_.resize(size_ + kChunk + 1);
    auto n = input_.read(std::span(buffer_.data() + size_, kChunk));
    if (!n) return std::unexpected(std::move(n).error());
    size_ += *n;
    buffer_.resize(size_ + 1);
    buffer_[size_] = '\n';
    if (*n == 0) at_end_ = true;
    return {};
  }

  static bool is_end(char c) { return c == '\n' || c == '\r'; }

  /// One record from `pos_`; NeedMore leaves `pos_` unchanged.
  Step parse_record() {
    const char* const data = buffer_.data();
    const std::size_t size = size_;
    std::size_t p = pos_;
    if (p >= size) return at_end_ ? Step::End : Step::NeedMore;
    if (is_end(data[p])) {
      pos_ = p + 1;
      return Step::Skipped;
    }
    if (data[p] == '#') {
      const void* nl = std::memchr(data + p, '\n', size - p);
      if (nl == nullptr) {
        if (!at_end_) return Step::NeedMore;
        pos_ = size;
      } else {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
      }
      return Step::Skipped;
    }
    fields_.clear();
    for (;;) {
      if (data[p] == '"') return parse_quoted_record();
      const std::size_t begin = p;
      while (!stop_[static_cast<unsigned char>(data[p])]) ++p; // the sentinel stops it
      fields_.emplace_back(data + begin, p - begin);
      if (p >= size) {
        if (!at_end_) return Step::NeedMore;
        break;
      }
      if (data[p++] == delimiter_) continue;
      break; // past the line end
    }
    pos_ = p;
    return Step::Record;
  }

  /// The record from `pos_` when one of its fields is quoted: the quoted fields are unquoted
  /// into the scratch text.
  Step parse_quoted_record() {
    const char* const data = buffer_.data();
    const std::size_t size = size_;
    std::size_t p = pos_;
    spans_.clear();
    scratch_.clear();
    for (;;) {
      Span span;
      if (p < size && data[p] == '"') {
        // Quoted: unquoted into the scratch text, then any bytes up to the delimiter.
        span.in_scratch = true;
        span.begin = scratch_.size();
        ++p;
        for (;;) {
          if (p >= size) {
            if (!at_end_) return Step::NeedMore;
            break;
          }
          const char c = data[p];
          if (c == '"') {
            if (p + 1 >= size && !at_end_) return Step::NeedMore;
            if (p + 1 < size && data[p + 1] == '"') {
              scratch_.push_back('"');
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          scratch_.push_back(c);
          ++p;
        }
        while (p < size && data[p] != delimiter_ && !is_end(data[p])) scratch_.push_back(data[p++]);
        span.end = scratch_.size();
      } else {
        span.begin = p;
        while (p < size && data[p] != delimiter_ && !is_end(data[p])) ++p;
        span.end = p;
      }
      spans_.push_back(span);
      if (p >= size) {
        if (!at_end_) return Step::NeedMore;
        break;
      }
      if (data[p] == delimiter_) {
        ++p;
        continue;
      }
      ++p; // the line end
      break;
    }
    pos_ = p;
    fields_.clear();
    for (const Span& s : spans_)
      fields_.emplace_back((s.in_scratch ? scratch_.data() : data) + s.begin, s.end - s.begin);
    return Step::Record;
  }

  struct Span {
    std::size_t begin = 0, end = 0;
    bool in_scratch = false;
  };
  static constexpr std::size_t kChunk = 1 << 16;
  InputFile& input_;
  char delimiter_;
  std::array<bool, 256> stop_{}; // the bytes that end a field: delimiter, "\n", "\r"
  std::string buffer_;           // data in [0, size_), then the "\n" sentinel
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  std::vector<Span> spans_;
  std::string scratch_;
  std::vector<std::string_view> fields_;
  std::size_t width_ = 0;
  std::uint64_t records_ = 0;
};

/// Truncates toward zero and saturates; NaN gives 0.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

/// A plain integer text ("-" and at most 15 digits): the value the decimal route gives, read
/// without it (every such value is exact as a double).
std::optional<std::int64_t> short_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

/// One column: the field it reads, its undefined text and the values of the batch not yet
/// pushed. Numeric values gather in a plain block with a null bit per row and reach the batch
/// container in one piece; texts go to the batch container directly.
struct Column {
  std::uint64_t field_index = 0; // id - 1, wrapping
  std::int64_t id = 0;           // the field's id in the header
  std::string name;
  std::string undefined;
  PropertyValueType type = PropertyValueType::Float64;
  std::size_t count = 0; // rows in the batch
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<std::uint64_t> null_words; // bit i: row i of the batch has no value
  bool any_null = false;
  char decimal = '.'; // the file's decimal symbol
  std::string number; // a value's text with its decimal symbol as "."
  // Texts of a numeric column that are no number (read as missing): their count, the first.
  std::uint64_t no_numbers = 0, first_no_number = 0;
  std::string first_no_number_text;
  kyr_geometry::PropertyValues texts = kyr_geometry::PropertyValues::empty(PropertyValueType::String);

  Column(std::int64_t field_id, std::string field_name, std::string undefined_text, PropertyValueType value_type,
         char decimal_symbol)
      : field_index(static_cast<std::uint64_t>(field_id) - 1), id(field_id), name(std::move(field_name)),
        undefined(std::move(undefined_text)), type(value_type), decimal(decimal_symbol) {
    if (type != PropertyValueType::Int64 && type != PropertyValueType::Float64 && type != PropertyValueType::Float32 &&
        type != PropertyValueType::String)
      kyr_helper::panic("an Isatis column of a value type the rows cannot fill");
  }

  /// Room for the row `count` in the numeric block and its null bits. The block grows with the
  /// rows that arrive, doubling up to a batch, so that a file declaring many fields over few rows
  /// takes no batch per field.
  template <typename E>
  void make_room(std::vector<E>& block) {
    if (count < block.size()) return;
    const std::size_t rows = std::min(kBatchRows, std::max<std::size_t>(64, block.size() * 2));
    block.resize(rows);
    null_words.resize(rows / 64);
  }

  /// Whether the text is the column's undefined text (an empty one makes empty fields missing).
  bool is_undefined(std::string_view text) const {
    if (text.size() != undefined.size()) return false;
    return text.empty() || (text.front() == undefined.front() && std::memcmp(text.data(), undefined.data(), text.size()) == 0);
  }

  void set_null() {
    null_words[count >> 6] |= std::uint64_t{1} << (count & 63);
    any_null = true;
  }

  /// A numeric value's text as a number text: the file's decimal symbol becomes "."; a text that
  /// holds a "." beside another decimal symbol is no number.
  std::string_view number_text(std::string_view text) {
    if (decimal == '.') return text;
    if (text.find('.') != std::string_view::npos) return {};
    number.assign(text);
    for (char& c : number)
      if (c == decimal) c = '.';
    return number;
  }

  /// Notes a text that is no number at the data row `row` (from 0).
  void no_number(std::string_view text, std::uint64_t row) {
    if (no_numbers++ != 0) return;
    first_no_number = row + 1;
    first_no_number_text.assign(text.substr(0, 64));
  }

  Status push(std::string_view text, std::uint64_t row) {
    const bool missing = is_undefined(text);
    switch (type) {
    case PropertyValueType::Int64: {
      std::optional<std::int64_t> v;
      if (!missing) {
        const std::string_view n = number_text(text);
        if (auto i = short_integer(n)) v = *i;
        else if (auto d = detail::whole_f64(n)) v = to_i64(*d);
        else no_number(text, row);
      }
      make_room(ints);
      ints[count] = v.value_or(0);
      if (!v) set_null();
      break;
    }
    case PropertyValueType::Float64: {
      const std::optional<double> v = missing ? std::nullopt : detail::whole_f64(number_text(text));
      if (!missing && !v) no_number(text, row);
      make_room(doubles);
      doubles[count] = v.value_or(0.0);
      if (!v) set_null();
      break;
    }
    case PropertyValueType::Float32: {
      const std::optional<float> v = missing ? std::nullopt : detail::whole_f32(number_text(text));
      if (!missing && !v) no_number(text, row);
      make_room(floats);
      floats[count] = v.value_or(0.0f);
      if (!v) set_null();
      break;
    }
    default: {
      auto& out = texts.as<PropertyValueType::String>();
      if (missing) {
        out.push(std::nullopt);
        break;
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      if (kyr_helper::codec::utf8_error(std::span(bytes, text.size())))
        return fail(fmt::format("The text of data row {} is not valid UTF-8", row + 1));
      out.push(std::string(text));
      break;
    }
    }
    ++count;
    return {};
  }

  /// The batch as a container of the column's type; the column starts a new batch.
  kyr_geometry::PropertyValues take_batch() {
    if (type == PropertyValueType::String) {
      auto out = std::move(texts);
      texts = kyr_geometry::PropertyValues::empty(PropertyValueType::String);
      count = 0;
      return out;
    }
    auto out = kyr_geometry::PropertyValues::empty(type);
    const std::span<const std::uint64_t> nulls =
        any_null ? std::span<const std::uint64_t>(null_words.data(), (count + 63) / 64) : std::span<const std::uint64_t>();
    const auto fill = [&]<typename E>(const std::vector<E>& block, auto& container) {
      auto* nullable = dynamic_cast<kyr_geometry::NullableValues<E>*>(&container);
      if (nullable == nullptr) kyr_helper::panic("a numeric Isatis column without a nullable container");
      const std::span<E> slots = nullable->push_block(count, nulls);
      std::copy_n(block.begin(), count, slots.begin());
    };
    if (type == PropertyValueType::Int64) fill(ints, out.as<PropertyValueType::Int64>());
    else if (type == PropertyValueType::Float64) fill(doubles, out.as<PropertyValueType::Float64>());
    else fill(floats, out.as<PropertyValueType::Float32>());
    if (any_null) std::fill_n(null_words.begin(), (count + 63) / 64, std::uint64_t{0});
    any_null = false;
    count = 0;
    return out;
  }
};

/// The refusal of a record of `fields` fields that lacks the field `id` named `name` (an id below
/// 1 names none).
std::string missing_field(std::int64_t id, std::string_view name, std::size_t fields) {
  if (id < 1)
    return fmt::format("Invalid field accessed. The field \"{}\" has the id {}, but the fields of a record count from 1",
                       name, id);
  return fmt::format("Invalid field accessed. The record has {} field{}, so field {} (\"{}\") is missing", fields,
                     fields == 1 ? "" : "s", id, name);
}

Status flush(std::vector<Column>& columns, kyr_geometry::GeometrySink& sink) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k].count == 0) continue;
    kyr_geometry::PropertyValues batch = columns[k].take_batch();
    KYR_TRY_VOID(sink.push_values(k, batch));
  }
  return {};
}

} // namespace

namespace {

/// A field as a column of the readers' shared column walk: an absent type reads as floating
/// point, an alpha field without a format as numbers stored as text (its requests are checked as
/// for floating point), a numeric one as integers in the integer format, else as floating point.
ReaderColumn reader_column(const FieldInfo& f) {
  ReaderColumn c;
  c.name = f.name;
  c.data_column = true;
  if (!f.type) {
    c.kind = ReaderColumn::FloatingPoint;
  } else if (*f.type == IsatisFieldType::alpha) {
    c.kind = ReaderColumn::Text;
    c.sub_kind = f.f_type ? ReaderColumn::PlainText : ReaderColumn::NumbersAsText;
  } else {
    c.kind = ReaderColumn::Numbers;
    c.sub_kind = f.f_type == IsatisFormatType::Integer ? ReaderColumn::Integers : ReaderColumn::Decimals;
  }
  return c;
}

} // namespace

Result<kyr_geometry::PropertyList> isatis_property_list(const std::vector<FieldInfo>& fields,
                                                        const std::vector<CrossParseRequest>& requests) {
  std::vector<ReaderColumn> columns;
  columns.reserve(fields.size());
  for (const auto& f : fields) columns.push_back(reader_column(f));
  ColumnContainerWalk walk{columns, requests, std::nullopt};
  kyr_geometry::PropertyList out;
  while (auto named = column_container_new(walk)) {
    const PropertyValueType t = named->values.type();
    if (t != PropertyValueType::Int64 && t != PropertyValueType::Float64 && t != PropertyValueType::Float32 &&
        t != PropertyValueType::String) {
      const auto request = std::find_if(requests.begin(), requests.end(),
                                        [&](const CrossParseRequest& r) { return r.prop_name_in_file == named->name; });
      if (request == requests.end()) kyr_helper::panic("an Isatis column of another type than its own without a request");
      return fail(fmt::format("The Isatis field {} cannot be read as {}", named->name,
                              kyr_helper::name_of(request->requested_type)));
    }
    out.emplace_back(std::move(*named), kyr_geometry::PropertyAlignment::PointAligned);
  }
  if (walk.error) return std::unexpected(std::move(*walk.error));
  return out;
}

Result<std::uint64_t> isatis_cell_count(const GridInfos& grid) {
  const std::int64_t n[3] = {grid.nx.value_or(0), grid.ny.value_or(0), grid.nz.value_or(0)};
  if (n[0] < 0 || n[1] < 0 || n[2] < 0)
    return fail(fmt::format("Negative grid cell count (nx={}, ny={}, nz={})", n[0], n[1], n[2]));
  std::uint64_t total = 1;
  for (std::int64_t v : n) {
    const auto u = static_cast<std::uint64_t>(v);
    if (u != 0 && total > std::numeric_limits<std::uint64_t>::max() / 2 / u)
      return fail(fmt::format("Grid cell count nx·ny·nz = {}·{}·{} does not fit 64 bits", n[0], n[1], n[2]));
    total *= u;
  }
  if (total == 0) return fail("Voxet cell count is zero. Empty voxet will not be uploaded");
  return total;
}

namespace {

/// Starts the voxet's collection on the sink, named after the file without its extension, with
/// the header's centre of the first cell, the place of the first value, as its origin and the
/// property columns; the voxet grid (cell counts and axis vectors) for its part.
Result<kyr_geometry::GridPartLayout> start_voxet_upload(const GridInfos& g, std::string_view file_name,
                                                        kyr_geometry::PropertyList properties,
                                                        kyr_geometry::GeometrySink& sink) {
  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = isatis_name(file_name);
  const auto a = grid_axis_vectors(g);
  whole.common.origin = kyr_geometry::Point{g.x0.value_or(0), g.y0.value_or(0), g.z0.value_or(0)};
  whole.common.properties = std::move(properties);
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  kyr_geometry::GridPartLayout layout;
  layout.bounds.upper = kyr_geometry::GridPoint{*g.nx, *g.ny, *g.nz};
  layout.orientation = kyr_geometry::GridOrientation{{a[0], a[1], a[2]}, {a[3], a[4], a[5]}, {a[6], a[7], a[8]}};
  return layout;
}

} // namespace

Status IsatisParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // A refusal names the file, and the data record at fault where there is one; a failing read
  // names the path itself.
  const auto refused = [&](kyr_helper::ErrorReport e, std::optional<std::uint64_t> record = std::nullopt) {
    if (e.holds<kyr_helper::IoError>()) return std::unexpected(std::move(e));
    return std::unexpected(detail::located(std::move(e), {std::string(file_name), std::nullopt, std::nullopt},
                                           record ? fmt::format("record {}", *record) : std::string()));
  };
  KYR_TRY(IsatisHeader header, read_isatis_header(source, file_name));
  auto cell_count = isatis_cell_count(header.grid);
  if (!cell_count) return refused(std::move(cell_count).error());
  const std::uint64_t cells = *cell_count;
  const std::vector<FieldInfo> fields = field_id_order(std::move(header.fields));

  const char separator = header.file_infos.csv_separator.value_or(',');
  const char decimal = header.file_infos.csv_decimal_symbol.value_or('.');
  if (decimal == separator)
    return refused(kyr_helper::ErrorReport::message(
        fmt::format("The decimal symbol (csv_decimal_symbol) and the separator (csv_separator) are both \"{}\": "
                    "the values cannot be told apart",
                    decimal)));
  Records records(*header.source, separator);
  if (header.file_infos.nskip) {
    if (auto skipped = records.skip_lines(static_cast<std::uint64_t>(*header.file_infos.nskip)); !skipped)
      return refused(std::move(skipped).error());
  }
  // The first record tells how many fields every record holds: a named field past them is refused
  // before anything is made for the fields the header declares, whatever their number.
  auto next = records.next();
  if (!next) return refused(std::move(next).error(), records.records() + 1);
  if (const std::size_t width = (*next)->size(); width != 0) {
    for (const auto& f : fields)
      if (f.name && static_cast<std::uint64_t>(f.id) - 1 >= width)
        return refused(kyr_helper::ErrorReport::message(missing_field(f.id, *f.name, width)), records.records());
  }

  auto property_list = isatis_property_list(fields, requests_);
  if (!property_list) return refused(std::move(property_list).error());
  kyr_geometry::PropertyList properties = std::move(*property_list);

  std::vector<Column> columns;
  columns.reserve(properties.size());
  for (const auto& f : fields) {
    if (!f.name) continue;
    const auto type = properties[columns.size()].values.type();
    columns.emplace_back(f.id, *f.name, f.ffff.value_or(std::string()), type, decimal);
  }

  KYR_TRY(kyr_geometry::GridPartLayout layout, start_voxet_upload(header.grid, file_name, std::move(properties), sink));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt));

  std::uint64_t rows = 0, batched = 0;
  for (;; next = records.next()) {
    if (!next) return refused(std::move(next).error(), records.records() + 1);
    const std::vector<std::string_view>& row = **next;
    if (row.empty()) break;
    if (columns.empty()) continue;
    for (auto& c : columns) {
      if (c.field_index >= row.size())
        return refused(kyr_helper::ErrorReport::message(missing_field(c.id, c.name, row.size())), records.records());
      // Rows beyond the grid's cells are counted for the message but not kept. The text of a
      // value that is not UTF-8 names its row: the file is added.
      if (rows < cells) {
        if (auto pushed = c.push(row[c.field_index], rows); !pushed) return refused(std::move(pushed).error());
      }
    }
    ++rows;
    if (rows <= cells && ++batched == kBatchRows) {
      KYR_TRY_VOID(flush(columns, sink));
      batched = 0;
    }
  }
  if (rows != cells)
    return refused(kyr_helper::ErrorReport::message(
        fmt::format("Found incorrect amount of data. {} elements found but {} elements expected.", rows, cells)));
  KYR_TRY_VOID(flush(columns, sink));
  for (const Column& c : columns)
    if (c.no_numbers != 0)
      KYR_WARN(kTarget,
               "field \"{}\": {} value{} that {} no number {} left out (missing), the first at data record {}: \"{}\"",
               c.name, c.no_numbers, c.no_numbers == 1 ? "" : "s", c.no_numbers == 1 ? "is" : "are",
               c.no_numbers == 1 ? "is" : "are", c.first_no_number, c.first_no_number_text);
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::isatis
