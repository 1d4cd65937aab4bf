/*
 * Turns the property declarations of a GOCAD grid header into typed slots and streams the matching
 * values from big-endian binary files into a geometry sink. Header records are first folded into a
 * list of property headers, a storage form is derived for each, slots are made from the list, and
 * the files are then read chunk by chunk against those slots. Slot creation must come before
 * reading and on the same list, because it rewrites the no-data values of integer slots in place.
 * Both steps filter and walk the list alike, which is what keeps slot numbers and headers in step.
 * Axis entries and region flags are read independently of that path, and problems in the input
 * come back as error results.
 */
#include "kyr_parsers/gocad/grid_helper.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::gocad {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::gocad::grid_helper";
constexpr double kDefaultNoData = -9999.0;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

// The text counts as UTF-8 when the lossy conversion has nothing to change in it.
bool utf8(std::string_view s) { return lossy_text(s) == s; }

// Invalid text becomes no value instead of an error, so a caller sees the field as if it had not
// been declared.
std::optional<std::string> utf8_or_none(std::string_view s) {
  if (!utf8(s)) return std::nullopt;
  return std::string(s);
}

using kyr_helper::ascii_lower;

/// Saturating conversion toward zero; NaN gives 0.
std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, the first value that no longer fits, so the
  // comparison has to include equality. Casting such a value directly would be undefined
  // behaviour.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

} // namespace

// ---- Files -------------------------------------------------------------------------------

std::string companion_file_name(std::string_view name) {
  // Header names may use Windows separators: data\v.bin becomes data/v.bin. The cache lookup and
  // the per-file extents both use this form as their key, so one file written in two ways is still
  // one file.
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<std::unique_ptr<InputFile>> open_companion(const FileSource& source, std::string_view name) {
  return open_file(source, companion_file_name(name));
}

// A cached file is measured from its stored contents and a file on disk from the file system, so
// in neither case is the data read to find its length.
Result<std::uint64_t> companion_size(const FileSource& source, std::string_view name) {
  const std::string n = companion_file_name(name);
  if (const auto* cache = std::get_if<ParserFileCache>(&source)) {
    auto it = cache->find(n);
    if (it == cache->end()) {
      // The file is opened here for its error: on a miss the macro returns that report. The plain
      // message below is reached only if the open succeeds although the lookup failed.
      KYR_TRY(auto f, open_file(source, n)); // the cache's own report of a miss
      (void)f;
      return fail(fmt::format("Cache does not contain {}", n));
    }
    return it->second.size();
  }
  KYR_TRY(auto opened, open_file(source, n)); // containment and kind checks
  (void)opened;
  KYR_TRY(auto path, file_path(source, n));
  std::error_code ec;
  // The overload with an error code is used so that a failure is returned as a report and does not
  // throw.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, path));
  return static_cast<std::uint64_t>(size);
}

// One read may deliver fewer bytes than asked, so reading goes on until the buffer is full or a
// read gives 0 bytes. A result below the buffer size therefore means the data ended, which is not
// an error here; callers compare the count themselves.
Result<std::size_t> read_full(InputFile& file, std::span<char> buf) {
  std::size_t total = 0;
  while (total < buf.size()) {
    KYR_TRY(std::size_t n, file.read(buf.subspan(total)));
    if (n == 0) break;
    total += n;
  }
  return total;
}

// ---- Property declarations ---------------------------------------------------------------

kyr_helper::Status apply_property_header_line(const GocadRecord& r, std::vector<GridPropertyHeader>& headers) {
  // The last element of the header list is the property being described, so lines must arrive in
  // file order. Property maps and comments carry nothing for it and are skipped, while any other
  // kind of record that is not an entry ends the parse with an error.
  if (std::holds_alternative<record::PropertyMap>(r) || std::holds_alternative<record::Comment>(r)) return {};
  const auto* e = std::get_if<record::PropertyEntry>(&r);
  if (e == nullptr) {
    const std::string text = record_debug_text(r);
    KYR_WARN(kTarget, "{}", text);
    return fail(fmt::format("Voxet did not expect {}", text));
  }
  const auto& w = e->words;
  const std::string_view key = e->name;
  if (key == "PROPERTY") {
    // A PROPERTY line starts a new header even when it has no second word. The name then stays
    // empty, and the lack is reported later, when the property is about to be used.
    headers.emplace_back();
    if (w.size() >= 2) {
      if (!utf8(w[1])) return fail("Could not convert property name to utf8");
      headers.back().name = std::string(w[1]);
    }
    KYR_TRACE(kTarget, "found name: {}", headers.back().name ? *headers.back().name : std::string("None"));
    return {};
  }
  // Entries that come before the first PROPERTY line have no header to attach to and are dropped.
  if (headers.empty()) return {};
  GridPropertyHeader& h = headers.back();
  // This key has its value in the first word, while the keys further down have theirs in the
  // second. It must be handled before the check for two words, which would discard it.
  if (key == "INTERPOLATION_METHOD") {
    if (!w.empty()) h.interpolation_method = utf8_or_none(w[0]);
    return {};
  }
  if (w.size() < 2) return {};
  const std::string_view v = w[1];
  // A key repeated for the same property replaces the earlier value, and a key that matches no
  // branch is ignored.
  if (key == "PROP_FILE") h.file = utf8_or_none(v);
  else if (key == "PROP_TYPE" || key == "PROP_ETYPE") h.etype = utf8_or_none(v);
  else if (key == "PROP_FORMAT") h.format = utf8_or_none(v);
  else if (key == "PROP_STORAGE_TYPE") h.storage_type = utf8_or_none(v);
  else if (key == "PROP_ESIZE") h.esize = parse_i64_text(v);
  else if (key == "PROP_SIGNED") h.is_signed = parse_i64_text(v);
  else if (key == "PROP_OFFSET") {
    // Offsets are later cast to an unsigned type, where -1 would turn into 2^64 - 1, so negative
    // or unparsable text is refused already here.
    const auto offset = parse_i64_text(v);
    if (!offset || *offset < 0) return fail(fmt::format("Invalid PROP_OFFSET {}: it must be a byte count of 0 or more", lossy_text(v)));
    h.offset = offset;
  }
  else if (key == "PROP_NO_DATA_VALUE") {
    auto d = leading_number(v);
    if (!d) return fail("Failed to parse nodata value");
    h.no_data = NoDataValue(*d);
  } else if (key == "PROP_ALIGNMENT") {
    if (!utf8(v)) return fail(fmt::format("invalid utf-8 sequence in PROP_ALIGNMENT: {}", byte_list(v)));
    if (v == "POINTS") h.alignment = kyr_geometry::PropertyAlignment::PointAligned;
    else if (v == "CELLS") h.alignment = kyr_geometry::PropertyAlignment::CellAligned;
    else return fail(fmt::format("Unexpected value for PROP_ALIGNMENT: {}", v));
  }
  return {};
}

// Records are applied in order and the first failure ends the reading. An empty result is an error
// only when the caller requires headers.
kyr_helper::Result<std::vector<GridPropertyHeader>> read_property_headers(const std::vector<GocadRecord>& records,
                                                                          bool require_headers) {
  std::vector<GridPropertyHeader> headers;
  for (const auto& r : records) KYR_TRY_VOID(apply_property_header_line(r, headers));
  if (require_headers && headers.empty()) return fail("No Property-Headers found");
  return headers;
}

bool is_short_block_property(const GridPropertyHeader& h) {
  // An undeclared PROP_SIGNED or PROP_ESIZE compares unequal to the number, so a missing field
  // makes the test false. The two texts are compared without regard to case.
  return h.is_signed == 1 && h.esize == 2 && h.storage_type && ascii_lower(*h.storage_type) == "short" &&
         h.interpolation_method && ascii_lower(*h.interpolation_method) == "block";
}

std::size_t grid_element_size(GridElementForm form) {
  switch (form) {
  case GridElementForm::Int8:
  case GridElementForm::UInt8: return 1;
  case GridElementForm::Int16:
  case GridElementForm::UInt16: return 2;
  case GridElementForm::Int32:
  case GridElementForm::UInt32:
  case GridElementForm::Float32: return 4;
  case GridElementForm::Float64: return 8;
  }
  // Reached only by a form that none of the cases names.
  return 4;
}

bool is_integer_form(GridElementForm form) {
  return form != GridElementForm::Float32 && form != GridElementForm::Float64;
}

// The element size selects the branch, the storage type then separates integers from floats, and
// the element type is checked only for floats. For example, size 4 with storage "integer" and
// PROP_SIGNED 0 gives UInt32, while size 4 with neither storage nor element type declared gives
// Float32.
kyr_helper::Result<GridElementForm> grid_element_form(const GridPropertyHeader& h) {
  // This match is decided before the format and element type are looked at, so those two fields
  // cannot refuse such a property.
  if (is_short_block_property(h)) return GridElementForm::Int16;
  const std::string name = h.name.value_or("(unnamed)");
  const std::string storage = h.storage_type ? ascii_lower(*h.storage_type) : std::string();
  const std::string etype = h.etype ? ascii_lower(*h.etype) : std::string();
  // The message shows the fields in their declared spelling, not the lowercased copies used for
  // the comparisons.
  const auto refused = [&](std::string_view why) {
    return fail(fmt::format("The property {} declares PROP_ESIZE {}, PROP_ETYPE {}, PROP_STORAGE_TYPE {} and "
                            "PROP_FORMAT {}: {}",
                            name, h.esize ? fmt::format("{}", *h.esize) : std::string("(none)"),
                            h.etype.value_or("(none)"), h.storage_type.value_or("(none)"),
                            h.format.value_or("(none)"), why));
  };
  // A property without a PROP_FORMAT line passes this test and is read as raw.
  if (h.format && ascii_lower(*h.format) != "raw")
    return refused("only RAW property files (plain big-endian elements) can be read");
  if (!h.esize) return refused("a property file is read only with its element size");
  // The signedness GOCAD gives where PROP_SIGNED says nothing: octets unsigned, the rest signed.
  const auto is_signed = [&](bool fallback) { return h.is_signed ? *h.is_signed != 0 : fallback; };
  const bool integer_storage = storage == "octet" || storage == "short" || storage == "integer" || storage == "int" ||
                               storage == "long";
  switch (*h.esize) {
  case 1:
    if (!storage.empty() && storage != "octet" && storage != "byte")
      return refused("1-byte elements are octets");
    return is_signed(false) ? GridElementForm::Int8 : GridElementForm::UInt8;
  case 2:
    if (!storage.empty() && storage != "short") return refused("2-byte elements are shorts");
    return is_signed(true) ? GridElementForm::Int16 : GridElementForm::UInt16;
  case 4:
    if (storage == "integer" || storage == "int" || storage == "long")
      return is_signed(true) ? GridElementForm::Int32 : GridElementForm::UInt32;
    // Of the integer storage names only octet and short can still arrive here, and both contradict
    // an element of four bytes.
    if (integer_storage) return refused("4-byte elements are IEEE floats or integers");
    if (!etype.empty() && etype != "ieee") return refused("floats are read as IEEE floats only");
    return GridElementForm::Float32;
  case 8:
    if (integer_storage) return refused("8-byte elements are IEEE doubles");
    if (!etype.empty() && etype != "ieee") return refused("doubles are read as IEEE doubles only");
    return GridElementForm::Float64;
  default: return refused("elements of 1, 2, 4 or 8 bytes can be read");
  }
}

// A property whose form is refused gives false and the reason is dropped, so false does not imply
// an integer property.
bool is_ieee_float_property(const GridPropertyHeader& h) {
  const auto form = grid_element_form(h);
  return form && !is_integer_form(*form);
}

// Asks for the same three things as readable_form, but as a plain yes or no and without
// considering the kind of object.
bool is_valid_grid_property(const GridPropertyHeader& h) {
  return h.name && h.file && grid_element_form(h).has_value();
}

bool accepts_property_for_object(const std::optional<std::string>& name, GocadObjectKind kind) {
  // The names are compared exactly, so "z" is still accepted. A property without a name is
  // accepted too, which lets readable_form report the missing name instead of having it skipped
  // silently.
  return !(kind == GocadObjectKind::GSurf2D && name && (*name == "W" || *name == "Z"));
}

namespace {

/// The properties a reading of the object takes: all but a GSurf's heights.
bool accepted(const GridPropertyHeader& h, GocadObjectKind kind) { return accepts_property_for_object(h.name, kind); }

/// The element form of a property the reading takes, or its refusal: one without a name or a
/// file holds no values to read, one of another form none the reader decodes.
kyr_helper::Result<GridElementForm> readable_form(const GridPropertyHeader& h, GocadObjectKind kind) {
  if (!h.name) return fail(fmt::format("A property of the {} has no name (a PROPERTY line with only its number)",
                                       object_kind_name(kind)));
  if (!h.file)
    return fail(fmt::format("The property {} of the {} names no file of values (PROP_FILE)", *h.name,
                            object_kind_name(kind)));
  return grid_element_form(h);
}

ParserPropertyType native_type(GridElementForm form) {
  // All integer widths widen to 64 bits, so an unsigned 32-bit 4294967295 keeps its value and does
  // not turn negative.
  if (is_integer_form(form)) return ParserPropertyType::Int64;
  return form == GridElementForm::Float64 ? ParserPropertyType::Float64 : ParserPropertyType::Float32;
}

} // namespace

kyr_helper::Result<std::vector<HeaderPropertyDescriptor>> header_grid_info(
    const std::vector<GridPropertyHeader>& headers, GocadObjectKind kind, kyr_geometry::PropertyAlignment alignment) {
  std::vector<HeaderPropertyDescriptor> out;
  for (const auto& h : headers) {
    if (!accepted(h, kind)) continue;
    // The form is checked before the alignment, so an unreadable property fails the whole call
    // even if the next line would have left it out. A property that declares no alignment is
    // listed under any alignment asked for.
    KYR_TRY(const GridElementForm form, readable_form(h, kind));
    if (h.alignment && *h.alignment != alignment) continue;
    out.push_back(HeaderPropertyDescriptor{*h.name, static_cast<std::uint8_t>(alignment), native_type(form)});
  }
  return out;
}

// Makes one slot per accepted header, in header order. The header list is changed as well, and
// read_property_files relies on that change for integer slots.
kyr_helper::Result<std::vector<GridPropertySlot>> create_property_slots(
    std::vector<GridPropertyHeader>& headers, GocadObjectKind kind, const std::vector<CrossParseRequest>& requests,
    std::optional<kyr_geometry::PropertyAlignment> grid_alignment) {
  // When no grid alignment is given the comparison is false, so the slots are point aligned.
  const auto alignment = grid_alignment == kyr_geometry::PropertyAlignment::CellAligned
                             ? kyr_geometry::PropertyAlignment::CellAligned
                             : kyr_geometry::PropertyAlignment::PointAligned;
  std::vector<GridPropertySlot> slots;
  for (auto& h : headers) {
    if (!accepted(h, kind)) continue;
    KYR_TRY(const GridElementForm form, readable_form(h, kind));
    kyr_geometry::PropertyValueType type = container_type_of(native_type(form));
    // Requests are matched by the name in the file, and the first match wins if several name the
    // same property.
    auto request = std::find_if(requests.begin(), requests.end(),
                                [&](const CrossParseRequest& q) { return q.prop_name_in_file == *h.name; });
    if (request != requests.end()) {
      // A float property is checked as the narrowest float, so that any numeric type may be asked of it.
      const ParserPropertyType native =
          is_integer_form(form) ? ParserPropertyType::Int64 : ParserPropertyType::Float32;
      // Only the value type is taken from the property made here; the slot below keeps the name
      // from the file.
      KYR_TRY(auto named, cross_parse_property_new(*request, *h.name, native));
      type = named.values.type();
    }
    // For integer slots convert_into looks only for the integer alternative of the no-data value,
    // and a double left in place would never match. A declared -999.25 is truncated to -999, and
    // an undeclared one becomes -9999.
    if (type == kyr_geometry::PropertyValueType::Int64) {
      if (!h.no_data) h.no_data = NoDataInt{-9999};
      else if (const auto* d = std::get_if<double>(&*h.no_data)) h.no_data = NoDataInt{saturate_i64(*d)};
    }
    slots.push_back(GridPropertySlot{
        kyr_geometry::GeometryProperty(*h.name, alignment, kyr_geometry::PropertyValues::empty(type))});
  }
  return slots;
}

namespace {

// The reading state of one property. Each entry has its own file object, so two properties that
// share a file keep separate positions. A failed open is kept in the result and reported when the
// reading loop reaches the entry.
struct PropertyFileEntry {
  std::string file_name;
  Result<std::unique_ptr<InputFile>> file;
  std::optional<NoDataValue> no_data;
  std::size_t slot = 0;
  GridElementForm form = GridElementForm::Float32;
  std::uint64_t offset = 0;
  std::uint64_t left = 0; ///< bytes of this property still to read
  bool started = false;
};

/// The big-endian elements of `bytes` (a whole number of them) as numbers of type T.
template <typename T, typename Word>
std::vector<T> decode_be(std::span<const unsigned char> bytes) {
  std::vector<T> out(bytes.size() / sizeof(Word));
  for (std::size_t i = 0; i < out.size(); ++i) {
    Word w = 0;
    // Earlier bytes move up by eight bits as each new one enters at the bottom, so the first byte
    // ends up highest: 01 2C gives 300. The shift is done in 64 bits and the cast keeps the low
    // bits of Word, so FF FE read as a signed 16-bit word gives -2, and the sign survives the
    // widening to T.
    for (std::size_t b = 0; b < sizeof(Word); ++b)
      w = static_cast<Word>((static_cast<std::uint64_t>(w) << 8) | bytes[i * sizeof(Word) + b]);
    out[i] = static_cast<T>(w);
  }
  return out;
}

template <typename T, typename Word>
std::vector<T> decode_be_float(std::span<const unsigned char> bytes) {
  std::vector<T> out(bytes.size() / sizeof(Word));
  for (std::size_t i = 0; i < out.size(); ++i) {
    Word w = 0;
    for (std::size_t b = 0; b < sizeof(Word); ++b) w = static_cast<Word>((w << 8) | bytes[i * sizeof(Word) + b]);
    // The bits are reinterpreted, not converted, which requires T and Word to have the same size:
    // 3F 80 00 00 gives 1.0.
    out[i] = std::bit_cast<T>(w);
  }
  return out;
}

/// Appends n values to a container of numbers with null bits in one block: value(i) for the
/// slots where missing(i) is false, none for the others.
template <typename E, typename Value, typename Missing>
void push_nullable(kyr_geometry::NullableValues<E>& c, std::size_t n, Value value, Missing missing) {
  // One bit per value, rounded up to whole 64-bit words, so 65 values take two words.
  std::vector<std::uint64_t> nulls((n + 63) / 64, 0);
  std::size_t none = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The test runs once per value and its answer is kept in the bits, because it may write a
    // trace line and the second loop needs the answer again.
    const bool m = missing(i);
    nulls[i / 64] |= std::uint64_t{m} << (i % 64);
    none += m;
  }
  // With nothing missing an empty span is passed in place of a bitmap full of zeros.
  const std::span<E> out = c.push_block(n, none == 0 ? std::span<const std::uint64_t>() : nulls);
  for (std::size_t i = 0; i < n; ++i)
    if (!((nulls[i / 64] >> (i % 64)) & 1)) out[i] = value(i);
}

/// Appends the chunk's values to `values` (of the slot's type), missing where they equal the
/// no-data value.
template <typename Raw>
void convert_into(const std::vector<Raw>& raw, const NoDataValue& no_data, kyr_geometry::PropertyValues& values) {
  using T = kyr_geometry::PropertyValueType;
  // The values go in one block where the container keeps null bits, else one by one.
  const auto block = [&]<typename E>(auto& container, auto value, auto missing) {
    if (auto* c = dynamic_cast<kyr_geometry::NullableValues<E>*>(&container)) {
      push_nullable<E>(*c, raw.size(), value, missing);
      return;
    }
    container.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
      container.push(missing(i) ? std::nullopt : std::optional<E>(value(i)));
  };
  switch (values.type()) {
  case T::Int64: {
    // The comparison is made on the converted value, so with a no-data value of -999 a float
    // -999.25 is missing as well. If the no-data value is held as a double, nothing is treated as
    // missing here.
    const auto* nd = std::get_if<NoDataInt>(&no_data);
    const auto value = [&](std::size_t i) -> std::int64_t {
      if constexpr (std::is_floating_point_v<Raw>) return saturate_i64(raw[i]);
      else return static_cast<std::int64_t>(raw[i]);
    };
    block.template operator()<std::int64_t>(values.as<T::Int64>(), value,
                                            [&](std::size_t i) { return nd && value(i) == nd->value; });
    break;
  }
  case T::Float64:
  case T::Float32: {
    const double* nd = std::get_if<double>(&no_data);
    // The comparison traces each value when its trace is on; otherwise the same test untraced.
    const bool traced = nd != nullptr && kyr_helper::approx_traced();
    const auto missing = [&](double v) {
      return nd != nullptr && (traced ? kyr_helper::approx_eq(v, *nd) : kyr_helper::approx_eq_quiet(v, *nd));
    };
    // A 32-bit float file holds the declared no-data value as its nearest 32-bit float, which
    // differs from the declared text's value where that has more digits than a float holds
    // (-1e+30, -99999.99): the stored form stands for no value as well.
    std::optional<float> stored_no_data;
    // Converting a finite double beyond the float range is undefined, so a no-data value such as
    // 1e300 gets no stored form and only the approximate comparison applies. Infinities convert
    // exactly and are let through.
    if constexpr (std::is_same_v<Raw, float>)
      if (nd != nullptr && (std::isinf(*nd) || std::fabs(*nd) <= std::numeric_limits<float>::max()))
        stored_no_data = static_cast<float>(*nd);
    const auto missing_raw = [&](std::size_t i) {
      if constexpr (std::is_same_v<Raw, float>)
        if (stored_no_data && raw[i] == *stored_no_data) return true;
      return missing(static_cast<double>(raw[i]));
    };
    if (values.type() == T::Float64) {
      const auto value = [&](std::size_t i) { return static_cast<double>(raw[i]); };
      block.template operator()<double>(values.as<T::Float64>(), value, missing_raw);
    } else {
      const auto value = [&](std::size_t i) { return static_cast<float>(raw[i]); };
      block.template operator()<float>(values.as<T::Float32>(), value, missing_raw);
    }
    break;
  }
  default: kyr_helper::panic("a grid property slot of an unreadable type");
  }
}

} // namespace

// Gives no value for an empty chunk or one that ends inside an element, such as 6 bytes. The bytes
// C2 C8 00 00 decode to -100.0.
std::optional<std::vector<float>> decode_be_f32_chunk(std::span<const unsigned char> bytes) {
  if (bytes.size() < 4 || bytes.size() % 4 != 0) return std::nullopt;
  std::optional<std::vector<float>> out(std::in_place, bytes.size() / 4);
  std::vector<float>& raw = *out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::uint32_t word = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
                               (std::uint32_t{bytes[4 * i + 2]} << 8) | std::uint32_t{bytes[4 * i + 3]};
    raw[i] = std::bit_cast<float>(word);
  }
  return out;
}

// Like the float version, it refuses empty input and a length that is not a whole number of
// elements, here any odd one.
std::optional<std::vector<std::int16_t>> decode_be_i16_chunk(std::span<const unsigned char> bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::optional<std::vector<std::int16_t>> out(std::in_place, bytes.size() / 2);
  std::vector<std::int16_t>& raw = *out;
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::int16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return out;
}

// Only bytes beyond the furthest end are refused; a file that is too short is not noticed here.
// Two properties of 1000 floats sharing a file at offsets 0 and 4000 end at 4000 and 8000, so the
// file may hold at most 8000 bytes.
kyr_helper::Status check_no_bytes_past(const FileSource& source, const GridFileExtents& ends, GocadObjectKind kind) {
  std::map<std::string, std::uint64_t> last;
  for (const auto& [name, end] : ends) {
    // A new key starts at 0, and the normalised name gathers different spellings of one file under
    // a single end.
    auto& e = last[companion_file_name(name)];
    e = std::max(e, end);
  }
  for (const auto& [name, end] : last) {
    KYR_TRY(const std::uint64_t size, companion_size(source, name));
    if (size > end)
      return fail(fmt::format("The file {} holds {} bytes, more than the {} bytes that the {}'s header places in it: "
                              "it holds values for more nodes or cells than the grid has",
                              name, size, end, object_kind_name(kind)));
  }
  return {};
}

// Works in two phases: the extents of all accepted properties are checked against their files
// first, then the values are read in rounds of one chunk per property. A size problem is thus
// reported before the sink gets any values, and the sink receives chunks of different slots
// interleaved.
kyr_helper::Status read_property_files(const std::vector<GridPropertyHeader>& headers,
                                       const std::vector<GridPropertySlot>& slots, const FileSource& source,
                                       GocadObjectKind kind, std::uint64_t count, const GridFileExtents& others,
                                       kyr_geometry::GeometrySink& sink) {
  std::vector<PropertyFileEntry> entries;
  GridFileExtents ends = others;
  for (const auto& h : headers) {
    if (!accepted(h, kind)) continue;
    KYR_TRY(const GridElementForm form, readable_form(h, kind));
    // The number of entries so far is the slot index, which holds only while this loop skips the
    // same headers as create_property_slots.
    const std::size_t slot = entries.size();
    if (slot >= slots.size()) kyr_helper::panic("fewer property slots than readable properties");
    const std::uint64_t offset = static_cast<std::uint64_t>(h.offset.value_or(0));
    std::uint64_t bytes = 0, end = 0;
    // Without the overflow checks a huge grid could pass as a small one: 2^62 values of 4 bytes
    // would wrap to 0 bytes and satisfy the size test.
    if (__builtin_mul_overflow(count, grid_element_size(form), &bytes) || __builtin_add_overflow(offset, bytes, &end))
      return fail(fmt::format("The property {} of {} values is too large", *h.name, count));
    auto size = companion_size(source, *h.file);
    if (!size) return fail(fmt::format("Failed to open file: {}", size.error().display()));
    if (*size < end)
      return fail(fmt::format("Failed to read property {}: the file holds {} bytes, and the {} values of property {} "
                              "({} bytes each, from offset {}) need {}",
                              *h.file, *size, count, *h.name, grid_element_size(form), offset, end));
    ends.emplace_back(*h.file, end);
    // The default no-data value is a double and so serves float slots; integer slots already had
    // theirs filled in when the slots were made.
    entries.push_back(PropertyFileEntry{*h.file, open_companion(source, *h.file),
                                        h.no_data.value_or(NoDataValue(kDefaultNoData)), slot, form, offset, bytes,
                                        false});
  }
  // The extents passed in by the caller take part, so bytes of a shared file that they account for
  // are not taken for surplus.
  if (!entries.empty()) KYR_TRY_VOID(check_no_bytes_past(source, ends, kind));
  std::vector<char> buffer(kChunkSize);
  bool again = !entries.empty();
  while (again) {
    again = false;
    for (auto& e : entries) {
      if (!e.file) return fail(fmt::format("Failed to open file: {}", e.file.error().display()));
      if (!e.started) {
        // Properties that share a file each begin at their own offset.
        if (e.offset > 0) KYR_TRY_VOID((*e.file)->seek(e.offset));
        e.started = true;
      }
      // Skips a property that is finished while longer ones go on. With a count of 0 this holds
      // for all of them, and nothing is pushed.
      if (e.left == 0) continue;
      const std::size_t esize = grid_element_size(e.form);
      // The chunk is cut down to a whole number of elements, so no element is split between two
      // reads and nothing has to be carried over. With a chunk of 10 bytes, 4-byte elements would
      // be read 8 bytes at a time.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(e.left, kChunkSize - kChunkSize % esize));
      KYR_TRY(std::size_t n, read_full(**e.file, std::span(buffer).first(want)));
      if (n < want || n % esize != 0) return fail(fmt::format("Failed to read property {}", e.file_name));
      e.left -= n;
      if (e.left > 0) again = true;
      // Each chunk gets a fresh container of the slot's type. The slot is consulted for that type
      // alone and is not filled here; the values go to the sink.
      kyr_geometry::PropertyValues values =
          kyr_geometry::PropertyValues::empty(slots[e.slot].property.values.type());
      const std::span bytes(reinterpret_cast<const unsigned char*>(buffer.data()), n);
      // Integer forms are all decoded to 64 bits, so convert_into has just three raw types to deal
      // with: 64-bit integers, floats and doubles.
      switch (e.form) {
      case GridElementForm::Int8: convert_into(decode_be<std::int64_t, std::int8_t>(bytes), *e.no_data, values); break;
      case GridElementForm::UInt8: convert_into(decode_be<std::int64_t, std::uint8_t>(bytes), *e.no_data, values); break;
      case GridElementForm::Int16: convert_into(decode_be<std::int64_t, std::int16_t>(bytes), *e.no_data, values); break;
      case GridElementForm::UInt16:
        convert_into(decode_be<std::int64_t, std::uint16_t>(bytes), *e.no_data, values);
        break;
      case GridElementForm::Int32: convert_into(decode_be<std::int64_t, std::int32_t>(bytes), *e.no_data, values); break;
      case GridElementForm::UInt32:
        convert_into(decode_be<std::int64_t, std::uint32_t>(bytes), *e.no_data, values);
        break;
      case GridElementForm::Float32: convert_into(decode_be_float<float, std::uint32_t>(bytes), *e.no_data, values); break;
      case GridElementForm::Float64:
        convert_into(decode_be_float<double, std::uint64_t>(bytes), *e.no_data, values);
        break;
      }
      KYR_TRY_VOID(sink.push_values(e.slot, values));
    }
  }
  return {};
}

// ---- Axis entries and region flags -------------------------------------------------------

kyr_helper::Result<std::array<double, 3>> grid_axis_entry(const std::vector<GocadRecord>& records,
                                                          std::string_view keyword, int dims) {
  // The first entry with the keyword, exactly dims words and a number in each of them wins.
  // Entries that fall short are passed over without an error, so a later valid one can still be
  // found.
  for (const auto& r : records) {
    const auto* e = std::get_if<record::PropertyEntry>(&r);
    if (e == nullptr || e->name != keyword || e->words.size() != static_cast<std::size_t>(dims)) continue;
    // Declared inside the loop so that numbers from a rejected entry do not leak into the next.
    // With dims of 2 the third component stays 1, so "100 200" gives {100, 200, 1}; dims must not
    // exceed 3.
    std::array<double, 3> out{0, 0, 1.0};
    bool ok = true;
    for (int i = 0; i < dims && ok; ++i) {
      auto o = parse_number_complete(e->words[i]);
      // The number has to use up the whole word, so "12abc" is not accepted as 12.
      ok = o.is_done() && o.rest().empty() && utf8(e->words[i]);
      if (ok) out[i] = o.value();
    }
    if (ok) return out;
  }
  return fail(fmt::format("No valid {} entry found", keyword));
}

kyr_helper::Result<kyr_geometry::RegionFlags> read_region_flags(const GocadGeomInfo& info, InputFile& file,
                                                               std::string_view file_name) {
  const std::int64_t esize = info.flags_esize.value_or(0);
  // A missing size counts as 0 and is refused, which also keeps the remainder taken below from
  // dividing by zero. A size above the chunk size would round the chunk down to 0 bytes, and
  // nothing could be read.
  if (esize <= 0 || static_cast<std::uint64_t>(esize) > kChunkSize)
    return fail(fmt::format("Unsupported region flags element size {}: it must lie between 1 and {} bytes", esize,
                            kChunkSize));
  // A missing length or offset counts as 0. With a length of 0 the loop below does not run and
  // flags without any data are returned.
  const std::int64_t length = info.flags_array_length.value_or(0);
  const std::int64_t offset = info.flags_offset.value_or(0);
  if (length < 0) return fail(fmt::format("Invalid region flags array length {}", length));
  if (offset < 0) return fail(fmt::format("Invalid region flags offset {}", offset));
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(esize), &needed))
    return fail(fmt::format("Region flags of {} elements of {} bytes are too large", length, esize));

  std::vector<kyr_geometry::FlagRegion> regions;
  for (const auto& [name, bit] : info.regions) regions.push_back({name, static_cast<std::uint64_t>(bit)});
  // Regions are put in order of their bit position, and those that share a position keep their
  // order from the header.
  std::stable_sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  KYR_TRY(auto flags, kyr_geometry::region_flags_new(std::move(regions), static_cast<std::uint64_t>(esize)));
  if (offset > 0) KYR_TRY_VOID(file.seek(static_cast<std::uint64_t>(offset)));

  // Rounded down to whole flag elements, so a full chunk never ends in the middle of one.
  const std::size_t chunk = kChunkSize - kChunkSize % static_cast<std::size_t>(esize);
  std::vector<char> buffer(chunk);
  std::uint64_t total = 0;
  while (total < needed) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, needed - total));
    KYR_TRY(std::size_t n, read_full(file, std::span(buffer).first(want)));
    // The end of the file only leaves the loop; the comparison after it turns the shortfall into
    // an error, and the flags gathered so far are discarded.
    if (n == 0) break;
    kyr_geometry::region_flags_push_bytes(flags, std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), n));
    total += n;
  }
  if (total < needed)
    return fail(fmt::format("The region flags file {} is too short: expected {} bytes of flags at offset {}, found {}",
                            file_name, needed, offset, total));
  return flags;
}

} // namespace kyr_parsers::gocad
