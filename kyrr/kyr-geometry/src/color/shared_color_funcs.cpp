/*
 * Maps property values to colours, singly or as lazy streams, and finds the property to colour by
 * name or pattern. color_for_value and class_index take one tagged value. colors_for_property
 * chooses a step function once, by type and storage, and wraps it in a ColorIter; SegyColorIter
 * walks traces sample by sample, with next, skip and remaining sharing its current trace and
 * sample. The streams point to the map and the values, so both must outlive them. A null gives the
 * nodata colour, whereas a type that cannot be coloured gives no colour or an error.
 */
#include "kyr_geometry/color/shared_color_funcs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "kyr_geometry/color/value_text.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/overload.hpp"

namespace kyr_geometry::color {

namespace {

constexpr std::string_view kTarget = "kyr_geometry::color::shared_color_funcs";

using kyr_helper::Overload;

// Decimal text of an integer in a caller's buffer (no allocation on the colouring path).
std::string_view int_text(std::int64_t v, char (&buf)[24]) {
  // The result is a view into buf and must be used before buf goes out of scope or is filled
  // again. The longest text, that of the smallest int64, has 20 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec; // 24 bytes hold every int64
  return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

std::string_view bool_text(bool v) { return v ? "true" : "false"; }

// The float64 of a numeric or boolean value for continuous maps; none for other tags and nulls.
std::optional<double> continuous_number(const PropertyValue& value) {
  // The generic lambda takes the tags that have no exact overload, such as strings, vectors and
  // timestamps. An int64 beyond 2^53 in magnitude may be rounded by the conversion to double.
  return std::visit(Overload{
                        [](const std::optional<std::int64_t>& v) -> std::optional<double> {
                          if (!v) return std::nullopt;
                          return static_cast<double>(*v);
                        },
                        [](const std::optional<double>& v) -> std::optional<double> { return v; },
                        [](const std::optional<float>& v) -> std::optional<double> {
                          if (!v) return std::nullopt;
                          return static_cast<double>(*v);
                        },
                        [](const std::optional<bool>& v) -> std::optional<double> {
                          if (!v) return std::nullopt;
                          return *v ? 1.0 : 0.0;
                        },
                        [](const auto&) -> std::optional<double> { return std::nullopt; },
                    },
                    value.value);
}

bool is_continuous_number_tag(PropertyValueType t) {
  return t == PropertyValueType::Int64 || t == PropertyValueType::Float64 || t == PropertyValueType::Float32 ||
         t == PropertyValueType::Bool;
}

// Position of x in the ascending bounds under the IEEE total order (-0 before +0): the last
// equal bound's position, or the number of bounds smaller than x. x is finite; the first
// `numbers` bounds are numbers, the rest NaN.
std::size_t continuum_class(const std::vector<double>& values, std::size_t numbers, double x) {
  // Bounds are sorted with "<", so the numerically equal ones form one block.
  const auto nan_begin = values.begin() + static_cast<std::ptrdiff_t>(numbers);
  // lo and hi enclose the bounds equal to x. For 0, 10, 10, 20, x = 10 gives lo = 1 and hi = 3, so
  // the result is 2, the last equal bound; x = 15 gives lo = hi = 3, the number of smaller bounds.
  auto lo = std::lower_bound(values.begin(), nan_begin, x);
  auto hi = std::upper_bound(lo, nan_begin, x);
  const auto before = static_cast<std::size_t>(lo - values.begin());
  if (x != 0.0) return lo == hi ? before : static_cast<std::size_t>(hi - values.begin()) - 1;
  // Zeros: only bounds of the same sign are equal under the total order; -0 sorts before +0.
  const bool neg = std::signbit(x);
  // The block can mix both zeros in any order, because "<" does not tell them apart. With -1, +0,
  // -0, 1, x = -0 finds its last equal at 2 and x = +0 at 1. With -1, -0, 1, x = +0 has no equal,
  // so -0 counts as smaller and the result is 2.
  std::size_t smaller = before;
  std::optional<std::size_t> last_equal;
  for (auto it = lo; it != hi; ++it) {
    const bool it_neg = std::signbit(*it);
    if (it_neg == neg) last_equal = static_cast<std::size_t>(it - values.begin());
    else if (it_neg) ++smaller;
  }
  return last_equal ? *last_equal : smaller;
}

void warn_type(std::string_view message, PropertyValueType type) {
  KYR_WARN(kTarget, "{} tpe={}", message, kyr_helper::dbg(type));
}

} // namespace

// Builds a null that still carries its type, which color_for_value needs to tell a null number
// from a type it cannot colour. A value outside the enumeration matches no case and panics.
PropertyValue PropertyValue::null(PropertyValueType type) {
  switch (type) {
  case PropertyValueType::Int64: return of<PropertyValueType::Int64>(std::nullopt);
  case PropertyValueType::Float64: return of<PropertyValueType::Float64>(std::nullopt);
  case PropertyValueType::Float32: return of<PropertyValueType::Float32>(std::nullopt);
  case PropertyValueType::Bool: return of<PropertyValueType::Bool>(std::nullopt);
  case PropertyValueType::String: return of<PropertyValueType::String>(std::nullopt);
  case PropertyValueType::VecInt64: return of<PropertyValueType::VecInt64>(std::nullopt);
  case PropertyValueType::VecFloat64: return of<PropertyValueType::VecFloat64>(std::nullopt);
  case PropertyValueType::VecFloat32: return of<PropertyValueType::VecFloat32>(std::nullopt);
  case PropertyValueType::VecBool: return of<PropertyValueType::VecBool>(std::nullopt);
  case PropertyValueType::Timestamp: return of<PropertyValueType::Timestamp>(std::nullopt);
  }
  kyr_helper::panic("unknown property value type");
}

// ---- Class index ----------------------------------------------------------------------------

std::uint64_t Colormap::class_index(const PropertyValue& value) const {
  // A discrete map is searched by text for each supported type. Floating-point values go through
  // number_value_text and must match a key exactly, whereas color_for_value compares them as
  // numbers within a tolerance.
  if (const auto* lookup = std::get_if<QuantumLookup>(&optimised())) {
    const std::uint64_t none = lookup->size();
    auto index_of = [&](std::string_view text) -> std::uint64_t {
      const OptimisedQuantum* q = lookup->find(text);
      return q ? q->index : none;
    };
    // Declared outside the visit so that the view from int_text stays valid while index_of
    // searches.
    char buf[24];
    return std::visit(Overload{
                          [&](const std::optional<std::int64_t>& v) { return v ? index_of(int_text(*v, buf)) : none; },
                          [&](const std::optional<double>& v) { return v ? index_of(number_value_text(*v)) : none; },
                          [&](const std::optional<float>& v) { return v ? index_of(number_value_text(*v)) : none; },
                          [&](const std::optional<bool>& v) { return v ? index_of(bool_text(*v)) : none; },
                          [&](const std::optional<std::string>& v) { return v ? index_of(*v) : none; },
                          [&](const auto&) { return none; },
                      },
                      value.value);
  }
  const auto& values = std::get<Continuum>(optimised()).segment_values;
  // Counts the NaN bounds as well, whereas the search below sees only the first number_bounds_
  // bounds. Null, non-finite and non-numeric values get this result.
  const std::uint64_t none = values.size();
  auto x = continuous_number(value);
  if (!x || !std::isfinite(*x)) return none;
  return continuum_class(values, number_bounds_, *x);
}

// ---- Single values --------------------------------------------------------------------------

std::optional<Color> color_for_value(const ColormapSource& map, PropertyValue value) {
  // An empty optional means that the value's type cannot be coloured by this kind of map; a null
  // of a suitable type gives the nodata colour instead.
  if (map.is_continuous()) {
    // continuous_number returns nothing both for a null and for an unsuitable type, so the tag has
    // to be checked first to keep the two apart.
    if (!is_continuous_number_tag(value.type())) return std::nullopt;
    auto x = continuous_number(value);
    return x ? map.continuous_color(*x) : map.nodata_color();
  }
  char buf[24];
  // Integers and booleans are looked up by their text, floating-point values by number. A boolean
  // therefore needs a quantum named true or false here, while a continuous map places it at 1 or
  // 0.
  return std::visit(Overload{
                        [&](const std::optional<std::int64_t>& v) -> std::optional<Color> {
                          return v ? map.discrete_color_for_text(int_text(*v, buf)) : map.nodata_color();
                        },
                        [&](const std::optional<double>& v) -> std::optional<Color> {
                          return v ? map.discrete_color_for_number(*v) : map.nodata_color();
                        },
                        [&](const std::optional<float>& v) -> std::optional<Color> {
                          return v ? map.discrete_color_for_number(static_cast<double>(*v)) : map.nodata_color();
                        },
                        [&](const std::optional<bool>& v) -> std::optional<Color> {
                          return v ? map.discrete_color_for_text(bool_text(*v)) : map.nodata_color();
                        },
                        [&](const std::optional<std::string>& v) -> std::optional<Color> {
                          return v ? map.discrete_color_for_text(*v) : map.nodata_color();
                        },
                        [&](const auto&) -> std::optional<Color> { return std::nullopt; },
                    },
                    value.value);
}

// ---- Colour streams of a property -----------------------------------------------------------

struct ColorIterAccess {
  // source_ has lost its type, so Container must be exactly the type whose pointer was given to
  // make. The *_nullable steps therefore go with a NullableValues pointer and the others with a
  // PropertyContainer pointer; mixing them is undefined behaviour.
  template <typename Container>
  static const Container& source(const ColorIter& it) {
    return *static_cast<const Container*>(it.source_);
  }
  static const ColormapSource& map(const ColorIter& it) { return *it.map_; }
  // Stores addresses only and copies neither map nor source. step must fit the type behind source,
  // since nothing checks it later.
  static ColorIter make(const ColormapSource& map, const void* source, ColorIter::Step step, std::size_t count) {
    return ColorIter(map, source, step, count);
  }
};

namespace {

using A = ColorIterAccess;

// Continuous maps over numeric storage read the value block and null bits directly.
template <typename E>
Color continuous_nullable(const ColorIter& it, std::size_t i) {
  const auto& c = A::source<NullableValues<E>>(it);
  // The null bit is tested first, so the stored value at a null position never reaches the map.
  if (c.nulls().test(i)) return A::map(it).nodata_color();
  return A::map(it).continuous_color(static_cast<double>(c.values()[i]));
}
// Fallback for storage other than NullableValues: it goes through the container's get, which
// yields an empty result for a null.
template <typename E>
Color continuous_generic(const ColorIter& it, std::size_t i) {
  auto v = A::source<PropertyContainer<E>>(it).get(i);
  if (!v) return A::map(it).nodata_color();
  return A::map(it).continuous_color(static_cast<double>(*v));
}

// Used for the floating-point types only, which match a quantum by number; numeric_iter sends
// int64 to the text lookup.
template <typename E>
Color discrete_number_nullable(const ColorIter& it, std::size_t i) {
  const auto& c = A::source<NullableValues<E>>(it);
  if (c.nulls().test(i)) return A::map(it).nodata_color();
  return A::map(it).discrete_color_for_number(static_cast<double>(c.values()[i]));
}
template <typename E>
Color discrete_number_generic(const ColorIter& it, std::size_t i) {
  auto v = A::source<PropertyContainer<E>>(it).get(i);
  if (!v) return A::map(it).nodata_color();
  return A::map(it).discrete_color_for_number(static_cast<double>(*v));
}

// Looking integers up by text keeps large ones apart that would round to the same double, such as
// 2^53 and 2^53 + 1.
Color discrete_int_nullable(const ColorIter& it, std::size_t i) {
  const auto& c = A::source<NullableValues<std::int64_t>>(it);
  if (c.nulls().test(i)) return A::map(it).nodata_color();
  char buf[24];
  return A::map(it).discrete_color_for_text(int_text(c.values()[i], buf));
}
Color discrete_int_generic(const ColorIter& it, std::size_t i) {
  auto v = A::source<PropertyContainer<std::int64_t>>(it).get(i);
  if (!v) return A::map(it).nodata_color();
  char buf[24];
  return A::map(it).discrete_color_for_text(int_text(*v, buf));
}
Color discrete_bool(const ColorIter& it, std::size_t i) {
  auto v = A::source<PropertyContainer<bool>>(it).get(i);
  if (!v) return A::map(it).nodata_color();
  return A::map(it).discrete_color_for_text(bool_text(*v));
}
Color discrete_string(const ColorIter& it, std::size_t i) {
  // For strings get yields a pointer, so the null check is against nullptr and the text is looked
  // up without a copy here.
  auto v = A::source<PropertyContainer<std::string>>(it).get(i);
  if (v == nullptr) return A::map(it).nodata_color();
  return A::map(it).discrete_color_for_text(*v);
}

// Makes the choice of storage, map kind and element type once per stream, so the step functions
// need not repeat it for each element.
template <typename E>
ColorIter numeric_iter(const ColormapSource& map, const PropertyContainer<E>& c, bool continuous) {
  // The cast gives null for any other storage, which then takes the generic steps below. Passing
  // on nullable rather than &c matters, because the step casts the untyped pointer back to
  // NullableValues.
  if (const auto* nullable = dynamic_cast<const NullableValues<E>*>(&c)) {
    if (continuous) return A::make(map, nullable, &continuous_nullable<E>, c.len());
    if constexpr (std::is_same_v<E, std::int64_t>) return A::make(map, nullable, &discrete_int_nullable, c.len());
    else return A::make(map, nullable, &discrete_number_nullable<E>, c.len());
  }
  if (continuous) return A::make(map, &c, &continuous_generic<E>, c.len());
  if constexpr (std::is_same_v<E, std::int64_t>) return A::make(map, &c, &discrete_int_generic, c.len());
  else return A::make(map, &c, &discrete_number_generic<E>, c.len());
}

} // namespace

// Fails with PropertyTypeMismatch when the map cannot colour the type. Strings and booleans need a
// discrete map; a continuous map takes only the three numeric types here, although color_for_value
// also accepts single booleans.
kyr_helper::Result<ColorIter> colors_for_property(const ColormapSource& map, const PropertyValues& values) {
  const bool continuous = map.is_continuous();
  switch (values.type()) {
  case PropertyValueType::Int64:
    return numeric_iter(map, values.as<PropertyValueType::Int64>(), continuous);
  case PropertyValueType::Float64:
    return numeric_iter(map, values.as<PropertyValueType::Float64>(), continuous);
  case PropertyValueType::Float32:
    return numeric_iter(map, values.as<PropertyValueType::Float32>(), continuous);
  case PropertyValueType::Bool:
    if (continuous) break;
    {
      const auto& c = values.as<PropertyValueType::Bool>();
      return A::make(map, &c, &discrete_bool, c.len());
    }
  case PropertyValueType::String:
    if (continuous) break;
    {
      const auto& c = values.as<PropertyValueType::String>();
      return A::make(map, &c, &discrete_string, c.len());
    }
  default: break;
  }
  warn_type("Invalid property type for discrete colormap", values.type());
  return geometry_fail(geometry_error::PropertyTypeMismatch{});
}

// ---- SEG-Y traces ---------------------------------------------------------------------------

SegyColorIter::SegyColorIter(const ColormapSource& map, const PropertyContainer<std::vector<float>>& traces,
                             std::uint64_t samples_per_trace, bool trim)
    : map_(&map), traces_(&traces), samples_per_trace_(samples_per_trace), trim_(trim),
      continuous_(map.is_continuous()), trace_count_(samples_per_trace == 0 ? 0 : traces.len()) {}

// Fetches the current trace and sets the half-open range of samples to colour. Trimming removes
// zeros at both ends but keeps inner ones: 0, 0, 5, 0, 7, 0 gives the range 2 to 5. A null trace,
// or an all-zero one when trimming, leaves the range empty.
void SegyColorIter::load_trace() {
  samples_ = traces_->get(trace_);
  keep_begin_ = 0;
  keep_end_ = samples_ ? samples_->size() : 0;
  if (samples_ && trim_) {
    const auto& s = *samples_;
    while (keep_begin_ < keep_end_ && s[keep_begin_] == 0.0f) ++keep_begin_;
    while (keep_end_ > keep_begin_ && s[keep_end_ - 1] == 0.0f) --keep_end_;
  }
  loaded_ = true;
}

// Yields exactly samples_per_trace_ colours per trace, whatever the trace's real length. With 4
// per trace, a trace of 3 samples ends in one nodata colour, and a trace of 6 has its last two
// samples ignored.
std::optional<Color> SegyColorIter::next() {
  if (trace_ >= trace_count_) return std::nullopt;
  if (!loaded_) load_trace();
  const std::uint64_t s = sample_;
  Color color = map_->nodata_color();
  // The range is empty for a null trace and never passes the end of the samples, so this test also
  // guards the access below.
  if (s >= keep_begin_ && s < keep_end_) {
    const double x = static_cast<double>((*samples_)[static_cast<std::size_t>(s)]);
    color = continuous_ ? map_->continuous_color(x) : map_->discrete_color_for_number(x);
  }
  // The next trace is fetched only when a colour from it is asked for, so skip can pass over
  // traces without reading them.
  if (++sample_ == samples_per_trace_) {
    sample_ = 0;
    ++trace_;
    loaded_ = false;
  }
  return color;
}

// Moves on by n colours without computing them. With 10 samples per trace, skipping 25 from sample
// 7 of trace 0 uses 3 to reach trace 1 and leaves 22, which is 2 whole traces and 2 samples: trace
// 3, sample 2.
void SegyColorIter::skip(std::size_t n) {
  if (n == 0 || trace_ >= trace_count_) return;
  const std::uint64_t left_in_trace = samples_per_trace_ - sample_;
  if (n < left_in_trace) {
    // The trace stays the same, so its loaded samples and range remain usable.
    sample_ += n;
    return;
  }
  // Move to the start of the next trace, then over whole traces.
  n -= static_cast<std::size_t>(left_in_trace);
  ++trace_;
  sample_ = 0;
  loaded_ = false;
  // The divisor is not zero: with samples_per_trace_ == 0 the constructor sets trace_count_ to 0,
  // and the check at the top has already returned.
  const std::uint64_t whole = n / samples_per_trace_;
  // Comparing before adding keeps trace_ from passing trace_count_ or wrapping for a huge n.
  if (whole >= trace_count_ - trace_) {
    trace_ = trace_count_;
    return;
  }
  trace_ += static_cast<std::size_t>(whole);
  sample_ = n % samples_per_trace_;
}

// Counts the rest of this trace plus all later ones: at sample 7 of 10 in the first of 3 traces
// that is 2 * 10 + 3 = 23.
std::size_t SegyColorIter::remaining() const {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  if (trace_ >= trace_count_) return 0;
  const std::uint64_t traces_after = trace_count_ - trace_ - 1;
  const std::uint64_t in_trace = samples_per_trace_ - sample_;
  // Tests by division whether the total would exceed size_t, as the product itself could wrap; in
  // that case the result stays at the maximum.
  if (traces_after != 0 && samples_per_trace_ > (max - in_trace) / traces_after) return max;
  return static_cast<std::size_t>(traces_after * samples_per_trace_ + in_trace);
}

kyr_helper::Result<SegyColorIter> colors_for_segy_traces(const ColormapSource& map, const PropertyValues& values,
                                                        std::uint64_t samples_per_trace, bool trim_zero_samples) {
  // Only VecFloat32 holds traces; checking the tag first makes sure as is called with the matching
  // type.
  if (values.type() != PropertyValueType::VecFloat32) {
    warn_type("Invalid property type for segy colorizing", values.type());
    return geometry_fail(geometry_error::PropertyTypeMismatch{});
  }
  return SegyColorIter(map, values.as<PropertyValueType::VecFloat32>(), samples_per_trace, trim_zero_samples);
}

// ---- Properties -----------------------------------------------------------------------------

const GeometryProperty* find_property_entry(std::span<const GeometryProperty> properties, std::string_view name) {
  // Names must be equal in full, and the first of several equal names wins. The result points into
  // the caller's span.
  for (const auto& p : properties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// A missing name and a cell-aligned property fail with different errors. On success the pointer
// refers to the caller's property, which must stay alive while it is used.
kyr_helper::Result<const PropertyValues*> find_property_by_name(std::span<const GeometryProperty> properties,
                                                                std::string_view name) {
  const GeometryProperty* p = find_property_entry(properties, name);
  if (p == nullptr) return geometry_fail(geometry_error::PropertyNotFound{});
  if (p->alignment == PropertyAlignment::CellAligned) return geometry_fail(geometry_error::PropertyTypeMismatch{});
  return &p->values;
}

kyr_helper::Result<ColorIter> colors_for_named_property(const ColormapSource& map,
                                                        std::span<const GeometryProperty> properties,
                                                        std::string_view name) {
  KYR_TRY(const PropertyValues* values, find_property_by_name(properties, name));
  return colors_for_property(map, *values);
}

namespace {

// One character of a UTF-8 text: a whole valid sequence, or a single byte where the text is not
// valid UTF-8.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  // The lead byte sets the length: C3 starts a 2-byte character, E2 one of 3 bytes and F0 one of
  // 4. ASCII, stray continuation bytes and bytes that cannot start a sequence, such as C0 or F5,
  // count as one.
  if (b >= 0xF0 && b <= 0xF4) n = 4;
  else if (b >= 0xE0) n = b <= 0xEF ? 3 : 1;
  else if (b >= 0xC2) n = 2;
  // A sequence cut off by the end of the text is taken byte by byte, which also keeps the loop
  // below within s.
  if (n == 1 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The pieces are views into s and cover it without gaps, so s must outlive them. char_length
// returns at least 1, so the loop ends.
std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = char_length(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Compares whole characters, so "?" takes one multi-byte character rather than one byte. The
// entire name has to be used up; an empty alternative therefore matches only an empty name.
bool alternative_matches(std::string_view alternative, const std::vector<std::string_view>& name) {
  const auto pattern = split_chars(alternative);
  std::size_t ni = 0;
  for (std::size_t pi = 0; pi < pattern.size(); ++pi) {
    const std::string_view c = pattern[pi];
    if (c == "?") {
      if (ni >= name.size()) return false;
      ++ni;
    } else if (c == "*") {
      // A final "*" accepts any rest, even none: "ab*" matches "ab".
      if (pi + 1 == pattern.size()) return true;
      // The next pattern character is taken literally and matched at its first occurrence.
      const std::string_view wanted = pattern[++pi];
      while (ni < name.size() && name[ni] != wanted) ++ni;
      // There is no backtracking after the first occurrence. "a*c" matches "abbc", but "a*b" does
      // not match "abcb": "*" stops at the first b, the pattern ends there, and two characters of
      // the name are left over.
      if (ni >= name.size()) return false;
      ++ni;
    } else {
      if (ni >= name.size() || name[ni] != c) return false;
      ++ni;
    }
  }
  return ni == name.size();
}

} // namespace

// Tries the alternatives between semicolons from left to right until one matches. An empty
// pattern, or a semicolon at the end, yields an empty alternative. The name is split once, before
// the loop, and shared by all of them.
bool name_matches_pattern(std::string_view pattern, std::string_view name) {
  const auto name_chars = split_chars(name);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pattern.find(';', start);
    const std::string_view alternative =
        pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (alternative_matches(alternative, name_chars)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The order of the properties decides, not that of the alternatives: "b;a" over the properties a,
// b selects a. Alignment is not looked at, unlike in find_property_by_name.
const GeometryProperty* select_property_by_pattern(std::span<const GeometryProperty> properties,
                                                   std::string_view pattern) {
  for (const auto& p : properties) {
    if (name_matches_pattern(pattern, p.name)) return &p;
  }
  return nullptr;
}

// Turns the null result into an error that quotes the pattern. Several matches are not an error;
// the first one is returned.
kyr_helper::Result<const GeometryProperty*> select_required_property_by_pattern(
    std::span<const GeometryProperty> properties, std::string_view pattern) {
  const GeometryProperty* p = select_property_by_pattern(properties, pattern);
  if (p == nullptr)
    return kyr_helper::fail_message("Couldn't select a single property based on this pattern: " + std::string(pattern));
  return p;
}

} // namespace kyr_geometry::color
