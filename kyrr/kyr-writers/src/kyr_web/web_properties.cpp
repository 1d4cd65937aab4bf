// Property value files of point sets (numbers, time stamps, booleans, texts), their metadata, and
// the typed attribute records of profile parts.

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"

namespace kyr_writers::kyr_web {

namespace {

// Writes the values of a point set's properties as binary arrays and gathers the metadata that
// describes them, and separately turns object attributes into typed JSON records. A property goes
// through one dispatcher, which opens the value file and picks a writer by type; that writer fills
// the file, adds a flag or lookup file where its type needs one, and completes the shared
// metadata. Missing values keep their slot in the value file, so positions still match the points.
// Profile attributes take another path: aliases and constrained rows are looked up by name, and
// one attribute may become several records.
constexpr const char* kTarget = "kyr_writers::kyr_web::binary";
using VT = kg::PropertyValueType;

/// The slots of a numeric container read as (present, value): from the contiguous block and its
/// null bits where the container keeps them, else slot by slot. flags(first, last, at) writes the
/// no-data flags of slots [first, last) at `at`, 1 for missing.
template <typename E>
struct NullableSlots {
  // Both pointers borrow from the container, which must outlive this view. A set bit means
  // missing: slot 70 is bit 6 of word 1.
  const E* values;
  const std::uint64_t* null_words;
  std::pair<bool, E> operator()(std::size_t i) const { return {((null_words[i / 64] >> (i % 64)) & 1) == 0, values[i]}; }
  void flags(std::size_t first, std::size_t last, std::uint8_t* at) const {
    // Eight null bits at a time as eight bytes, where the slots start at a whole byte of bits.
    static constexpr auto kBytesOfBits = [] {
      // Entry b spreads its eight bits over eight bytes, bit k to byte k. For b = 5 (bits 0 and 2)
      // the entry is 0x10001, stored little-endian as 01 00 01 00 00 00 00 00, which flags slots 0
      // and 2 as missing.
      std::array<std::uint64_t, 256> table{};
      for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t k = 0; k < 8; ++k) table[b] |= std::uint64_t{(b >> k) & 1} << (8 * k);
      return table;
    }();
    std::size_t i = first;
    // From a multiple of 8, the eight bits never straddle two words, as i % 64 is at most 56. A
    // range starting elsewhere, say at 5, is done slot by slot in the last loop.
    if (i % 8 == 0)
      for (; i + 8 <= last; i += 8, at += 8) {
        const std::uint64_t bytes = kBytesOfBits[(null_words[i / 64] >> (i % 64)) & 0xFF];
        store_le(at, bytes);
      }
    // This finishes the slots left over after the groups of eight, or does the whole range if it
    // did not start on a multiple of 8.
    for (; i < last; ++i) *at++ = static_cast<std::uint8_t>((null_words[i / 64] >> (i % 64)) & 1);
  }
};
// The fallback for containers without a contiguous block: each slot costs a get call. The E{}
// returned for a missing slot is a filler that the writer replaces, so only the flag beside it
// counts.
template <typename E>
struct ContainerSlots {
  const kg::PropertyContainer<E>* c;
  std::pair<bool, E> operator()(std::size_t i) const {
    const auto v = c->get(i);
    return {v.has_value(), v ? *v : E{}};
  }
  void flags(std::size_t first, std::size_t last, std::uint8_t* at) const {
    for (std::size_t i = first; i < last; ++i) *at++ = c->get(i) ? 0 : 1;
  }
};

/// The flag file: one byte per value, 1 for missing.
template <typename Present>
Status write_flags(OutputTarget& target, const std::string& base, std::size_t count, Present&& present,
                   PropertyMetadata& m) {
  KYR_TRY(auto flags, open_array_file(target, base + "_nodataflags"));
  for (std::size_t i = 0; i < count; ++i) flags.u8(present(i) ? 0 : 1);
  KYR_TRY_VOID(flags.finish());
  m.property_no_data_flags = flags.name();
  return {};
}

// Writes the values and collects their extremes in one walk, then the flags in a second. Each
// block gathers its own minimum, maximum and missing count, and these are merged afterwards. For
// 3, missing, NaN, -2 the result is minimum -2, maximum 3 and one missing; the NaN is written as
// it is.
template <typename E, typename Slots>
Status write_numeric_slots(OutputTarget& target, const std::string& base, std::size_t count, const Slots& slots,
                           ArrayWriter& out, PropertyMetadata& m) {
  constexpr bool kInt = std::is_same_v<E, std::int64_t>;
  constexpr E kHighest = std::numeric_limits<E>::max();
  constexpr E kLowest = std::numeric_limits<E>::lowest();
  // The lowest value of the type stands for a missing one.
  constexpr E kMissing = kLowest;
  struct Extremes {
    E min = kHighest;
    E max = kLowest;
    std::uint64_t missing = 0;
  };
  // There is one result slot per block, so the count and element size given here must be the ones
  // given to put_encoded below, or the block numbers would not fit the vector.
  std::vector<Extremes> blocks(ArrayWriter::block_count(count, sizeof(E)));
  m.count = count;
  out.put_encoded(count, sizeof(E), [&](std::size_t block, std::size_t first, std::size_t last, std::uint8_t* at) {
    const Slots slot = slots;
    Extremes x;
    for (std::size_t i = first; i < last; ++i, at += sizeof(E)) {
      const auto [present, v] = slot(i);
      x.missing += present ? 0 : 1;
      // Strict comparisons: NaN never becomes the minimum or the maximum. A missing value counts
      // as the type's far end on the other side, which never wins either.
      const E for_min = present ? v : kHighest;
      const E for_max = present ? v : kLowest;
      if (for_min < x.min) x.min = for_min;
      if (for_max > x.max) x.max = for_max;
      store_le(at, present ? v : kMissing);
    }
    // The block works on a local and stores it once at the end, so no block touches the result of
    // another.
    blocks[block] = x;
  });
  // The blocks in order, with the same strict comparisons, give the extremes of one walk over
  // all values: the first of equal values (0.0 and -0.0) stays.
  E min = kHighest;
  E max = kLowest;
  for (const auto& x : blocks) {
    if (x.min < min) min = x.min;
    if (x.max > max) max = x.max;
    // The count is added to what m already holds, so m has to arrive with a missing count of zero.
    m.no_data_count += x.missing;
  }
  KYR_TRY_VOID(out.finish());
  // The second walk over the values gives the flags.
  {
    KYR_TRY(auto flags, open_array_file(target, base + "_nodataflags"));
    flags.put_encoded(count, 1, [&](std::size_t, std::size_t first, std::size_t last, std::uint8_t* at) {
      slots.flags(first, last, at);
    });
    KYR_TRY_VOID(flags.finish());
    m.property_no_data_flags = flags.name();
  }
  if constexpr (kInt) {
    // If no value was present, both still hold their starting points, so the minimum written is
    // the type's highest value and the maximum its lowest.
    m.max_value = JsonValue(max);
    m.min_value = JsonValue(min);
  } else {
    // A 32-bit value is written as the double it widens to (0.1f as 0.10000000149011612).
    if (std::isfinite(max)) m.max_value = JsonValue(static_cast<double>(max));
    if (std::isfinite(min)) m.min_value = JsonValue(static_cast<double>(min));
  }
  return {};
}

template <typename E>
Status write_numeric(OutputTarget& target, const std::string& base, const kg::PropertyContainer<E>& c,
                     ArrayWriter& out, PropertyMetadata& m) {
  // Only NullableValues exposes its value block and null words; any other container is read
  // through get. Both routes give the same files, so this choice affects speed alone.
  if (const auto* n = dynamic_cast<const kg::NullableValues<E>*>(&c))
    return write_numeric_slots<E>(target, base, c.len(), NullableSlots<E>{n->values().data(), n->nulls().words().data()},
                                  out, m);
  return write_numeric_slots<E>(target, base, c.len(), ContainerSlots<E>{&c}, out, m);
}

// The numeric kinds, one instance of the shared writer each.
Status write_property_values_i64(OutputTarget& target, const std::string& base, const kg::PropertyContainer<std::int64_t>& c,
                                 ArrayWriter& out, PropertyMetadata& m) {
  return write_numeric(target, base, c, out, m);
}

Status write_property_values_f32(OutputTarget& target, const std::string& base, const kg::PropertyContainer<float>& c,
                                 ArrayWriter& out, PropertyMetadata& m) {
  return write_numeric(target, base, c, out, m);
}

Status write_property_values_f64(OutputTarget& target, const std::string& base, const kg::PropertyContainer<double>& c,
                                 ArrayWriter& out, PropertyMetadata& m) {
  return write_numeric(target, base, c, out, m);
}

Status write_property_values_timestamp(OutputTarget& target, const std::string& base,
                                       const kg::PropertyContainer<kyr_helper::DateTime>& c, ArrayWriter& out,
                                       PropertyMetadata& m) {
  const std::int64_t missing = date_time_to_millis(missing_date_time());
  // The latest date-time of the model, +262142-12-31T23:59:59.999999999, in milliseconds.
  constexpr std::int64_t kLatestMillis = 8210266876799999;
  // The search starts from the far ends, the latest date-time for the minimum and the missing
  // marker for the maximum. With no value present, these starting points are what the metadata
  // reports.
  std::int64_t min = kLatestMillis;
  std::int64_t max = missing;
  m.count = c.len();
  for (std::size_t i = 0; i < c.len(); ++i) {
    const auto v = c.get(i);
    if (!v) {
      ++m.no_data_count;
      // A missing slot still writes eight bytes, otherwise every later time stamp would shift
      // against its point.
      out.i64(missing);
      continue;
    }
    const std::int64_t ms = date_time_to_millis(*v);
    if (ms < min) min = ms;
    if (ms > max) max = ms;
    out.i64(ms);
  }
  KYR_TRY_VOID(out.finish());
  // The flags need a second pass over the container, since they go to a file of their own that is
  // opened once the values are finished.
  KYR_TRY_VOID(write_flags(target, base, c.len(), [&](std::size_t i) { return c.get(i).has_value(); }, m));
  m.max_value = JsonValue(max);
  m.min_value = JsonValue(min);
  return {};
}

// The marker 2 carries the missing state within the value file, so booleans have no flag file, and
// no minimum or maximum is set for them either.
Status write_booleans(const kg::PropertyContainer<bool>& c, ArrayWriter& out, PropertyMetadata& m) {
  // One byte per value: 1 true, 0 false, 2 missing.
  constexpr std::uint8_t kMissing = 2;
  const std::size_t count = c.len();
  m.count = count;
  const auto* stored = dynamic_cast<const kg::OptionalValues<bool>*>(&c);
  std::vector<std::uint64_t> missing(ArrayWriter::block_count(count, 1), 0);
  out.put_encoded(count, 1, [&](std::size_t block, std::size_t first, std::size_t last, std::uint8_t* at) {
    std::uint64_t n = 0;
    if (stored != nullptr) {
      const std::uint8_t* const slots = stored->byte_slots().data();
      for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t s = slots[i];
        // The none marker is compared before the truth test, because a nonzero marker would
        // otherwise be written as true.
        const std::uint8_t b = s == kg::OptionalValues<bool>::kNone ? kMissing : (s != 0 ? 1 : 0);
        n += b == kMissing ? 1 : 0;
        at[i - first] = b;
      }
    } else {
      for (std::size_t i = first; i < last; ++i) {
        const auto v = c.get(i);
        n += v ? 0 : 1;
        at[i - first] = !v ? kMissing : (*v ? 1 : 0);
      }
    }
    // The block's count is kept apart from the metadata and summed after the walk, so the callback
    // changes nothing shared but its own element.
    missing[block] = n;
  });
  for (std::uint64_t n : missing) m.no_data_count += n;
  return out.finish();
}

// Replaces each text by its index in a table written as JSON. For "a", missing, "b", "a" the value
// file holds 0, 1, 2, 0 and the table is ["a", null, "b"], with a size of 3 and one missing value.
// Missing is recognised by the null entry, so there is no flag file. An empty string is a text
// like the others.
Status write_texts(OutputTarget& target, const std::string& base, const kg::PropertyContainer<std::string>& c,
                   ArrayWriter& out, PropertyMetadata& m) {
  m.count = c.len();
  // Entries in order of first appearance; the missing value is an entry of its own.
  std::unordered_map<std::string, std::uint64_t> index;
  std::optional<std::uint64_t> missing_index;
  auto table = JsonValue::array();
  std::uint64_t entries = 0;
  for (std::size_t i = 0; i < c.len(); ++i) {
    const auto v = c.get(i);
    std::uint64_t k = 0;
    if (v == nullptr) {
      ++m.no_data_count;
      if (!missing_index) {
        missing_index = entries++;
        table.push(nullptr);
      }
      k = *missing_index;
    } else {
      // The candidate index is stored only if the text is new; for a known text the map keeps the
      // old index and entries stays as it is. The counter and the table must grow together,
      // because an index is a position in the table.
      auto [it, inserted] = index.try_emplace(std::string(*v), entries);
      if (inserted) {
        ++entries;
        table.push(it->first);
      }
      k = it->second;
    }
    out.u64(k);
  }
  KYR_TRY_VOID(out.finish());
  KYR_TRY(auto lookup, open_fresh_file(target, base + "_lookup", "json"));
  KYR_TRY_VOID(lookup.write(kyr_helper::json_text(table)));
  m.lookup_table_size = entries;
  m.property_lookup_table = lookup.name();
  return {};
}

} // namespace

kyr_helper::DateTime missing_date_time() {
  // This date-time fills the missing slots of a time stamp file and is also where the search for
  // the maximum starts, so a change here alters both.
  return *kyr_helper::DateTime::from_millis(-922337203685477);
}

std::int64_t date_time_to_millis(const kyr_helper::DateTime& t) { return t.millis(); }

std::string_view web_data_type_name(kg::PropertyValueType type) {
  // The model orders Float64 before Float32; the names are matched by type, never by number.
  switch (type) {
  case VT::Int64: return "Int64";
  case VT::Float32: return "Float32";
  case VT::Float64: return "Float64";
  case VT::Bool: return "Bool";
  case VT::String: return "String";
  case VT::VecInt64: return "VecInt64";
  case VT::VecFloat64: return "VecFloat64";
  case VT::VecFloat32: return "VecFloat32";
  case VT::VecBool: return "VecBool";
  case VT::Timestamp: return "Timestamp";
  }
  // The switch has no default; a value outside the enumeration falls through to here and stops the
  // program instead of yielding a wrong name.
  kyr_helper::panic("unknown property value type");
}

JsonValue property_metadata_json(const PropertyMetadata& m) {
  auto o = JsonValue::object();
  o.add("alignment", m.alignment == kg::PropertyAlignment::CellAligned ? "Primitive" : "Vertex");
  o.add("type", web_data_type_name(m.type));
  o.add("count", m.count);
  o.add("no_data_count", m.no_data_count);
  o.add("property_value_data", m.property_value_data);
  // The optional keys appear only if a writer set them, so readers must expect them to be absent:
  // booleans have none of them, texts only the lookup table and its size.
  if (m.property_no_data_flags) o.add("property_no_data_flags", *m.property_no_data_flags);
  if (m.property_lookup_table) o.add("property_lookup_table", *m.property_lookup_table);
  if (m.lookup_table_size) o.add("lookup_table_size", *m.lookup_table_size);
  if (m.min_value) o.add("min_value", *m.min_value);
  if (m.max_value) o.add("max_value", *m.max_value);
  return o;
}

// Names stay unique and keep the place of their first insertion: inserting "a", "b", "a" leaves a,
// b, with the newer metadata under "a". The search is linear, so the cost grows with the number of
// properties.
void PropertyMap::insert(std::string name, PropertyMetadata metadata) {
  for (auto& e : entries_)
    if (e.first == name) {
      e.second = std::move(metadata);
      return;
    }
  entries_.emplace_back(std::move(name), std::move(metadata));
}

// Opens the value file, lets the writer for the type fill it and returns the metadata. Each branch
// must finish the file itself, as nothing after the switch does so. The property name is the base
// of the file names, to which the writers add "_nodataflags" or "_lookup".
Result<PropertyMetadata> write_point_set_property(OutputTarget& target, const kg::GeometryProperty& property) {
  KYR_DEBUG(kTarget, "Write {}", property.name);
  KYR_TRY(auto out, open_array_file(target, property.name));
  PropertyMetadata m;
  m.alignment = property.alignment;
  m.type = property.type();
  m.property_value_data = out.name();
  const auto& v = property.values;
  switch (property.type()) {
  case VT::Int64: KYR_TRY_VOID(write_property_values_i64(target, property.name, v.as<VT::Int64>(), out, m)); break;
  case VT::Float64: KYR_TRY_VOID(write_property_values_f64(target, property.name, v.as<VT::Float64>(), out, m)); break;
  case VT::Float32: KYR_TRY_VOID(write_property_values_f32(target, property.name, v.as<VT::Float32>(), out, m)); break;
  case VT::Timestamp: KYR_TRY_VOID(write_property_values_timestamp(target, property.name, v.as<VT::Timestamp>(), out, m)); break;
  case VT::Bool: KYR_TRY_VOID(write_booleans(v.as<VT::Bool>(), out, m)); break;
  case VT::String: KYR_TRY_VOID(write_texts(target, property.name, v.as<VT::String>(), out, m)); break;
  case VT::VecInt64:
  case VT::VecFloat64:
  case VT::VecFloat32:
  case VT::VecBool:
    KYR_WARN(kTarget, "Vec vertex properties are not supported yet for pointsets");
    // A vector property is not refused: its file is finished without values, a warning is logged,
    // and metadata naming that file is still returned.
    KYR_TRY_VOID(out.finish());
    break;
  }
  return m;
}

// Stops at the first failure, with the earlier properties already in the map. Of two properties
// with the same name, the map keeps the later one's metadata. The callback may be empty; otherwise
// it gets the index once the property is written and recorded.
Status write_point_set_property_files(OutputTarget& target, std::span<const kg::GeometryProperty> properties,
                                      PropertyMap& map, const std::function<void(std::size_t)>& written) {
  for (std::size_t i = 0; i < properties.size(); ++i) {
    KYR_TRY(auto m, write_point_set_property(target, properties[i]));
    map.insert(properties[i].name, std::move(m));
    if (written) written(i);
  }
  return {};
}

// ---- attribute records -----------------------------------------------------------------------------

std::string_view web_value_type_name(WebValueType t) {
  switch (t) {
  case WebValueType::FLOAT: return "FLOAT";
  case WebValueType::STRING: return "STRING";
  case WebValueType::INT: return "INT";
  case WebValueType::BOOL: return "BOOL";
  case WebValueType::NULL_: return "NULL";
  }
  // A value outside the enumeration is reported as NULL here, whereas web_data_type_name panics.
  return "NULL";
}

JsonValue web_attribute_json(const WebAttributeRecord& r) {
  auto o = JsonValue::object();
  // Access level and alias are left out altogether when unset, not written as null.
  if (r.access_level) o.add("accessLevel", web_access_level_name(*r.access_level));
  if (r.alias) o.add("alias", *r.alias);
  o.add("name", r.name);
  o.add("type", web_value_type_name(r.type));
  o.add("value", r.value);
  return o;
}

// Appends the records for one value: a colour gives four, any other kind one. The four colour
// records have fixed names and ignore the given one, but they still carry its alias and access
// level.
void attribute_to_web_attributes(std::vector<WebAttributeRecord>& records, std::optional<WebAccessLevel> access_level,
                                 std::string_view name, const std::optional<std::string>& alias,
                                 const kg::ObjectAttributeValue& value) {
  const auto push = [&](std::string_view n, WebValueType type, JsonValue v) {
    records.push_back(WebAttributeRecord{std::string(n), alias, std::move(v), access_level, type});
  };
  // A float32 component as the double of the same value; null when not finite.
  const auto component = [](float f) -> JsonValue {
    // JSON has no NaN or infinity, so the record stays, typed FLOAT, with a null value.
    if (!std::isfinite(f)) return JsonValue(nullptr);
    return JsonValue(static_cast<double>(f));
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, kg::attribute_value::NotSet>) push(name, WebValueType::NULL_, nullptr);
        else if constexpr (std::is_same_v<T, std::int64_t>) push(name, WebValueType::INT, v);
        else if constexpr (std::is_same_v<T, double>)
          push(name, WebValueType::FLOAT, std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr));
        else if constexpr (std::is_same_v<T, std::string>) push(name, WebValueType::STRING, v);
        else if constexpr (std::is_same_v<T, bool>) push(name, WebValueType::BOOL, v);
        else if constexpr (std::is_same_v<T, kg::Color>) {
          push("color_red", WebValueType::FLOAT, component(v.r));
          push("color_green", WebValueType::FLOAT, component(v.g));
          push("color_blue", WebValueType::FLOAT, component(v.b));
          // The viewer record holds transparency, the complement of alpha: an alpha of 0.25 is
          // written as 0.75.
          push("style_transparency", WebValueType::FLOAT, component(1.0f - v.a));
        } else {
          // This branch takes whatever the variant holds besides the types above and writes it as
          // text made from Unix milliseconds. A new kind of value needs its own branch before this
          // one.
          push(name, WebValueType::STRING, kyr_helper::unix_millis_text(v));
        }
      },
      value.value);
}

std::string string_value_or_empty(const kg::ObjectAttributeValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
  return std::string();
}

JsonValue web_colour_json(const kg::Color& c) {
  auto o = JsonValue::object();
  o.add("a", c.a).add("r", c.r).add("g", c.g).add("b", c.b);
  return o;
}

// Writes the attributes of one profile part as a JSON array and returns the file's name.
// Constrained rows are looked up under gid, then under fallback_gid, and otherwise there are none;
// the file is named after gid in each case.
Result<std::string> write_profile_attributes(OutputTarget& target, std::int64_t gid, std::int64_t fallback_gid,
                                             const kg::AttributeList& attributes, const ProfileLineData& data) {
  // The static empty list gives rows a valid target when neither id has data, so the loop below
  // needs no null check.
  static const std::vector<WriterConstrainedData> kNoRows;
  const std::vector<WriterConstrainedData>* rows = &kNoRows;
  if (!data.constrained_data.empty()) {
    if (auto it = data.constrained_data.find(gid); it != data.constrained_data.end()) rows = &it->second;
    else if (auto fb = data.constrained_data.find(fallback_gid); fb != data.constrained_data.end()) rows = &fb->second;
  }
  KYR_TRY(auto file, open_fresh_file(target, fmt::format("{}_attrs", gid), "json"));
  std::vector<WebAttributeRecord> records;
  for (const auto& [key, value] : attributes) {
    const std::string name = kg::object_attribute_key_display(key);
    std::optional<std::string> alias;
    std::optional<WebAccessLevel> level;
    // The access level is taken only together with an alias; an entry that has a level but no
    // alias adds neither.
    if (auto it = data.aliases.find(name); it != data.aliases.end() && it->second.alias) {
      alias = it->second.alias;
      level = it->second.web_access_level;
    }
    for (const auto& row : *rows) {
      // Value equality of the variants: floats and colour components compare as IEEE numbers.
      if (row.attribute_name == name && row.key_value == value) {
        for (const auto& column : row.column_values) attribute_to_web_attributes(records, level, name, alias, column);
        break;
      }
    }
    attribute_to_web_attributes(records, level, name, alias, value);
  }
  auto array = JsonValue::array();
  for (const auto& r : records) array.push(web_attribute_json(r));
  KYR_TRY_VOID(file.write(kyr_helper::json_text(array)));
  return file.name();
}

} // namespace kyr_writers::kyr_web
