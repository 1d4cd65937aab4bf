// The text pieces of GOCAD ASCII objects: headers, declarations, vertex lines, grid property
// blocks, flag declarations, the s-grid axis block and face-set entries.

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/srs.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/overload.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"

namespace kyr_writers::gocad {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

// The result is a reference, not a copy. write_gocad_header reads it while the geometry header
// that owns the list is still in use, and looks only for a string in it.
const kg::ObjectAttributeValue& attribute_list_get(const kg::AttributeList& attributes, const kg::ObjectAttributeKey& key) {
  return kg::geometry_attribute_get(attributes, key);
}

namespace {

// The types that may become a GOCAD property. Text is not among them: write_gocad_header skips it
// with a warning, while write_property_headers refuses it like any other non-numeric type.
bool is_numeric(PropertyValueType t) {
  return t == PropertyValueType::Int64 || t == PropertyValueType::Float64 || t == PropertyValueType::Float32;
}

// For these types write_gocad_header stops before the PROPERTIES lines, which belong to objects
// that carry their values on vertex lines. Grid properties get PROPERTY blocks from
// write_property_headers instead.
bool is_grid_type(std::string_view type) { return type == "Voxet" || type == "GSurf" || type == "SGrid"; }

void append_u64(std::string& out, std::uint64_t v) {
  // The longest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
  // out of room and its error code can be ignored. std::to_chars writes no terminating null, hence
  // the append by range.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void append_i64(std::string& out, std::int64_t v) {
  // The lowest value, -9223372036854775808, takes 20 characters with its sign, so this buffer is
  // also large enough in every case.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Stays in float throughout, so 0.1f is written as 0.1; widened to double first, it would come out
// as 0.10000000149011612. Infinities and NaN skip the first branch, because their text holds no
// 'e' and would pass the exponent test.
void append_f32(std::string& out, float value) {
  // The plain shortest form is positional whenever it has no exponent; otherwise spell it out.
  if (std::isfinite(value)) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    // std::to_chars picks the shorter of the positional and the exponent form, so even a modest
    // value can land in the fallback: 0.0001f gives 1e-04, one character less than 0.0001.
    if (s.find('e') == std::string_view::npos) {
      out += s;
      return;
    }
  }
  kyr_helper::append_float_text(out, value, kyr_helper::FloatTextForm{});
}

// Blanks inside the text stay: " a b " becomes "a b". Text made only of blanks gives an empty
// string.
std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

/// Whether the UTF-8 text at `i` starts with a character that ends a word for a GOCAD reader: a
/// control character, a blank of any kind, or a brace. Sets `len` to the bytes it spans.
bool word_stop_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Reads as 0 past the end of the text. Each multi-byte test below needs following bytes of at
  // least 0x80, so a sequence cut off at the end matches none of them and nothing is read out of
  // bounds.
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  // One byte is also the step for ordinary characters of several bytes. Their continuation bytes
  // lie in 0x80 to 0xBF and match no test as a first byte, so "é" (C3 A9) is passed in two steps
  // without a false stop.
  len = 1;
  if (c <= 0x20 || c == 0x7F || c == '{' || c == '}') return true;
  if (c == 0xC2 && b(1) >= 0x80 && b(1) <= 0xA0) return len = 2, true; // C1 controls, U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return len = 3, true; // U+1680
  // The lower bound on the third byte matters: without it a cut-off sequence, whose third byte
  // reads as 0, would satisfy b(2) <= 0x8A. U+2003, for example, is E2 80 83 and matches.
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
    return len = 3, true;                                                // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return len = 3, true; // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return len = 3, true; // U+3000
  return false;
}

} // namespace

// Writes the word bare when it can, otherwise in double quotes: porosity stays as it is, "net pay"
// is quoted, and an empty word becomes a pair of quotes so that it still counts as one word. A
// quote inside an otherwise plain word, as in a"b, needs no quoting. A word that needs quotes and
// holds one itself is refused, with nothing appended here, though callers have already written the
// start of their line.
Status append_gocad_word(std::string& out, std::string_view word) {
  bool plain = !word.empty() && word.front() != '"';
  // word_stop_at sets len before the loop adds it to i, so a stop of several bytes is measured as
  // a whole. The loop ends at the first stop, since plain is then false.
  for (std::size_t i = 0, len = 1; plain && i < word.size(); i += len) plain = !word_stop_at(word, i, len);
  if (plain) {
    out += word;
    return {};
  }
  if (word.find('"') != std::string_view::npos)
    return kyr_helper::fail_message(fmt::format(
        "The name '{}' holds a double quote and a blank, which a GOCAD file cannot hold in one word", word));
  out += '"';
  out += word;
  out += '"';
  return {};
}

// The spellings matter beyond the file text: is_grid_type and write_gocad_header compare type
// names literally to choose the colour prefix and to decide whether PROPERTIES lines follow. A
// collection has no GOCAD kind of its own and gives no name.
std::optional<std::string_view> gocad_kind_name(GeometryTag tag) {
  switch (tag) {
  case GeometryTag::PointSet: return "VSet";
  case GeometryTag::Tin: return "TSurf";
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
  case GeometryTag::Profile: return "PLine";
  case GeometryTag::Tetrahedral: return "TSolid";
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D: return "Voxet";
  case GeometryTag::SGrid: return "SGrid";
  case GeometryTag::ElevationGrid: return "GSurf";
  case GeometryTag::Collection: return std::nullopt;
  }
  return std::nullopt;
}

// Covers the same geometry kinds as gocad_kind_name, and the extensions are the ones
// register_format lists. A new kind has to be added in all three places.
std::optional<std::string_view> gocad_extension(GeometryTag tag) {
  switch (tag) {
  case GeometryTag::PointSet: return "vs";
  case GeometryTag::Tin: return "ts";
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
  case GeometryTag::Profile: return "pl";
  case GeometryTag::Tetrahedral: return "so";
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D: return "vo";
  case GeometryTag::SGrid: return "sg";
  case GeometryTag::ElevationGrid: return "gs";
  case GeometryTag::Collection: return std::nullopt;
  }
  return std::nullopt;
}

// Strips the extension as often as it is repeated, then trailing dots: "fault.ts.ts" and
// "fault..ts" both give "fault". The comparison is case-sensitive, so "fault.TS" stays whole, and
// a name of just ".ts" becomes empty.
std::string object_base_name(std::string_view main_file, std::string_view ext) {
  std::string_view s = main_file;
  // The suffix includes the dot, so it is never empty; each pass of the loop below shortens the
  // name and the loop must end.
  const std::string suffix = fmt::format(".{}", ext);
  while (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) s.remove_suffix(suffix.size());
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

// The double counterpart of append_f32, with the same rule for exponents and non-finite values.
// 1234567.25 is written directly, while a round 100000 comes out of std::to_chars as 1e+05 and
// goes through append_float_text.
void append_coordinate(std::string& out, double value) {
  if (std::isfinite(value)) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    if (s.find('e') == std::string_view::npos) {
      out += s;
      return;
    }
  }
  kyr_helper::append_float_text(out, value, kyr_helper::FloatTextForm{});
}

namespace {

constexpr std::string_view kTarget = "kyr_writers::gocad";
// The no-data values of the mesh columns: ones that no value of the column takes in practice (the
// lowest double, the lowest 64-bit integer); a value equal to one is told, since it reads back
// as missing.
constexpr std::string_view kFloatNoData = "-1.7976931348623157e+308";
// Has to stay the text of the lowest std::int64_t: property_value_text compares values with that
// limit, and write_property_declarations announces this text as the no-data value of integer
// columns.
constexpr std::string_view kIntegerNoData = "-9223372036854775808";
// Written for a missing boolean or text value.
constexpr std::string_view kOtherNoData = "-99999";

} // namespace

// Appends one value as text, or returns false with nothing appended for the kinds that have no
// single text form, which write_vertex_line turns into an error. Missing numbers must use the same
// constants that write_property_declarations puts in NO_DATA_VALUES, or a reader would take them
// for data.
bool property_value_text(std::string& out, const PropertyValueItem& value) {
  return std::visit(kyr_helper::Overload{
                        [&](const std::optional<std::int64_t>& v) {
                          if (!v) {
                            out += kIntegerNoData;
                            return true;
                          }
                          if (*v == std::numeric_limits<std::int64_t>::min())
                            KYR_WARN(kTarget, "An integer value {} equals the GOCAD no-data value and reads back as "
                                              "missing", *v);
                          append_i64(out, *v);
                          return true;
                        },
                        [&](const std::optional<double>& v) {
                          if (!v) {
                            out += kFloatNoData;
                            return true;
                          }
                          if (*v == std::numeric_limits<double>::lowest())
                            KYR_WARN(kTarget, "A value {} equals the GOCAD no-data value and reads back as missing", *v);
                          // Doubles in full: the shortest text that reads back to the same value.
                          append_coordinate(out, *v);
                          return true;
                        },
                        [&](const std::optional<float>& v) {
                          // A missing float uses the no-data text of the double columns, because
                          // NO_DATA_VALUES declares that one text for both float types. The cast
                          // to void gives both branches the same type.
                          v ? append_f32(out, *v) : void(out += kFloatNoData);
                          return true;
                        },
                        [&](const std::optional<bool>& v) {
                          out += v ? (*v ? "1" : "0") : kOtherNoData;
                          return true;
                        },
                        [&](const std::optional<std::string>& v) {
                          out += v ? std::string_view(*v) : kOtherNoData;
                          return true;
                        },
                        [](const auto&) { return false; }},
                    value);
}

// Writes one "key: value" line per attribute into the open HEADER block, so it must run before the
// closing brace. Attributes without a text form are passed over silently.
void write_attribute_lines(std::string& out, const kg::AttributeList& attributes, bool write_attributes) {
  if (!write_attributes) return;
  using Tag = kg::ObjectAttributeKey::Tag;
  for (const auto& [key, value] : attributes) {
    // The colour is left out because write_gocad_header has already written it on its own line,
    // whatever write_attributes says.
    if (key.tag() == Tag::Color || key.tag() == Tag::Oname || key.tag() == Tag::Segy) continue;
    const auto text = kg::attribute_value_text(value);
    if (!text) continue;
    out += trimmed(kg::object_attribute_key_display(key));
    out += ": ";
    out += *text;
    out += '\n';
  }
}

namespace {

/// The name as one line of text: control characters become blanks, blanks at either end go.
std::string one_line(std::string_view s) {
  // Control characters are replaced before trimming, so one at either end disappears too. Each
  // becomes its own blank: a carriage return and line feed inside a name leave two.
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return trimmed(out);
}

// PROJ reports "unknown" for a definition without a name, so that word counts as no name and lets
// the caller try its next source.
bool named(std::string_view name) { return !name.empty() && name != "unknown"; }

/// The GOCAD name of a linear unit of `metres` metres: the ones GOCAD readers take by name,
/// else none.
std::optional<std::string_view> gocad_unit(double metres) {
  // The tolerance is relative and absorbs only rounding. The international foot (0.3048) and the
  // US survey foot (about 0.3048006) differ by some two parts in a million, far more than 1e-12,
  // so they are never confused.
  const auto near = [&](double m) { return std::abs(metres - m) <= m * 1e-12; };
  if (near(1.0)) return "m";
  if (near(0.3048)) return "ft";
  if (near(1200.0 / 3937.0)) return "ftUS";
  if (near(1000.0)) return "km";
  return std::nullopt;
}

} // namespace

// Starts from the default name and unit and replaces each only when the SRS supplies something
// usable. No SRS, or one that cannot be resolved, therefore gives the defaults instead of an
// error.
GocadCoordinateSystem gocad_coordinate_system(const std::optional<kg::Srs>& srs) {
  GocadCoordinateSystem out;
  if (!srs) return out;
  auto ref = kg::srs_from_definition(*srs);
  if (!ref) {
    KYR_WARN(kTarget, "The SRS {} gives no spatial reference ({}): the GOCAD coordinate system is written as Default "
                      "in metres",
             kyr_helper::debug_text(*srs), ref.error().display());
    return out;
  }
  // The handle belongs to ref, which has to stay alive for as long as h is used.
  auto* h = static_cast<OGRSpatialReferenceH>(ref->get());
  std::string name = one_line(ref->name());
  // The name is sought in three steps: the resolved definition, then the EPSG code, then the name
  // stored in the record. Each step runs only if the one before gave none, and if all fail the
  // default name stays.
  if (!named(name) && kyr_helper::ascii_lower(srs->code_type) == "epsg") {
    // A PROJ.4 definition has no name: the one of the record's EPSG code, which a reader finds.
    kg::Srs by_code = *srs;
    // Cleared on a copy, so that the second lookup cannot end at the same nameless PROJ.4 text and
    // the caller's SRS stays unchanged.
    by_code.proj4_param.reset();
    if (auto coded = kg::srs_from_definition(std::move(by_code))) name = one_line(coded->name());
  }
  if (!named(name)) name = one_line(srs->name);
  if (named(name)) out.name = std::move(name);
  // Only a projected system has its linear unit looked up. Any other keeps the default unit.
  if (OSRIsProjected(h)) {
    // OGR sets this to text held inside the spatial reference. It must not be freed, and is copied
    // into out.unit while ref is still alive.
    char* unit_name = nullptr;
    const double metres = OSRGetLinearUnits(h, &unit_name);
    if (const auto unit = gocad_unit(metres)) {
      out.unit = std::string(*unit);
    } else {
      // A unit GOCAD has no name for is written as PROJ names it: labelled metres, the
      // coordinates would be read at the wrong scale.
      out.unit = unit_name != nullptr && *unit_name != '\0' ? one_line(unit_name) : fmt::format("{} m", metres);
      KYR_WARN(kTarget, "The linear unit \"{}\" ({} m) of the SRS {} has no GOCAD name: AXIS_UNIT names it as it is",
               out.unit, metres, out.name);
    }
  }
  return out;
}

// Writes everything from the GOCAD line to the property declarations: the HEADER block, the
// coordinate system, the geological feature and, for objects that are not grids, the PROPERTIES
// lines. On an error, out keeps what was written up to that point, so the caller must not use it
// as a complete header.
Status write_gocad_header(std::string& out, const StreamedGeometryHeader& g, std::string_view name,
                          std::string_view type, bool write_attributes, const GocadCoordinateSystem& crs) {
  out += fmt::format("GOCAD {} 1.0\nHEADER{{\nname: {}\n", type, name);
  // Stays empty for Voxet and SGrid, whose line is plain "color:". A red opaque PLine gets
  // "*line*color: 1 0 0 1".
  std::string_view prefix;
  if (type == "VSet") prefix = "*atoms*";
  else if (type == "PLine") prefix = "*line*";
  else if (type == "TSurf" || type == "GSurf" || type == "TSolid") prefix = "*solid*";
  const kg::Color c = pick_preferred_color(g.attributes, PreferredColor::Constrained);
  out += prefix;
  out += "color: ";
  append_f32(out, c.r);
  out += ' ';
  append_f32(out, c.g);
  out += ' ';
  append_f32(out, c.b);
  out += ' ';
  append_f32(out, c.a);
  out += '\n';
  write_attribute_lines(out, g.attributes, write_attributes);
  out += "}\n\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\nNAME ";
  // A name of several words in double quotes, as one word for every reader.
  const bool quoted = crs.name.find_first_of(" \t") != std::string::npos && crs.name.find('"') == std::string::npos;
  // A name that itself holds a double quote is written unquoted, since quotes around it would end
  // early.
  out += quoted ? fmt::format("\"{}\"", crs.name) : crs.name;
  out += "\nAXIS_NAME \"X\" \"Y\" \"Z\"\n";
  // With a time axis only the third unit changes: a system in feet gives "ft" "ft" "ms", and Z
  // then counts as Depth, growing downwards.
  out += fmt::format("AXIS_UNIT \"{0}\" \"{0}\" \"{1}\"\nZPOSITIVE {2}\n", crs.unit, g.temporal_z_axis ? "ms" : crs.unit,
                     g.temporal_z_axis ? "Depth" : "Elevation");
  out += "END_ORIGINAL_COORDINATE_SYSTEM\n\n";
  const auto& feature = attribute_list_get(g.attributes, kg::ObjectAttributeKey::custom("model_feature"));
  if (const auto* text = std::get_if<std::string>(&feature.value)) out += fmt::format("GEOLOGICAL_FEATURE {}\n", *text);
  if (is_grid_type(type)) return {};
  // PROPERTIES hold numbers: a text property is left out, and told; other kinds are refused.
  for (const auto& p : g.properties) {
    // This pass checks the types of all properties before anything is declared, including those
    // not aligned to points, so an unsupported type stops the header before any PROPERTIES line is
    // written.
    if (p.type == PropertyValueType::String) continue;
    if (!is_numeric(p.type))
      return writer_fail(writer_error::UnsupportedPropertyType{"Gocad Ascii", "non-float/non-int property types."});
  }
  // Holds pointers into g.properties, valid here because the list is not changed and the pointers
  // are not kept after the call.
  std::vector<const PropertyDefinition*> declared;
  for (const auto& p : g.properties) {
    if (p.type == PropertyValueType::String) {
      KYR_WARN(kTarget, "GOCAD holds no text properties: the text attribute {:?} of {:?} is left out", p.name, name);
      continue;
    }
    // Only these properties have one value per vertex, which is what a PVRTX line can carry.
    if (p.alignment == kg::PropertyAlignment::PointAligned) declared.push_back(&p);
  }
  // With nothing declared the vertices have no values either, and write_vertex_line then writes
  // VRTX instead of PVRTX.
  if (declared.empty()) return {};
  return write_property_declarations(out, declared);
}

// Each line written here has one entry per property, in the order of the span. The values given to
// write_vertex_line must follow that order, because PVRTX lines carry no names. A Float64 "por"
// and an Int64 "facies" give "PROPERTIES por facies", "PROP_STORAGE_TYPES Double Long" and "ESIZES
// 1 1".
Status write_property_declarations(std::string& out, std::span<const PropertyDefinition* const> properties) {
  out += "PROPERTIES";
  bool all_float = true;
  for (const auto* p : properties) {
    out += ' ';
    KYR_TRY_VOID(append_gocad_word(out, p->name));
    // A single property that is not a float brings in the storage line for all of them, since its
    // entries are matched by position. With floats only, the line is omitted.
    if (p->type != PropertyValueType::Float64 && p->type != PropertyValueType::Float32) all_float = false;
  }
  out += '\n';
  if (!all_float) {
    // The storage type of the data: 64-bit integers as Long (the text holds every digit).
    out += "PROP_STORAGE_TYPES";
    for (const auto* p : properties) {
      if (p->type == PropertyValueType::Float64) out += " Double";
      else if (p->type == PropertyValueType::Float32) out += " Float";
      else if (p->type == PropertyValueType::Int64) out += " Long";
      else
        return writer_fail(
            writer_error::UnsupportedPropertyType{"Gocad mesh", "anything other than Float or Integer"});
    }
    out += '\n';
  }
  out += "ESIZES";
  // One element per property, matching the single text that property_value_text writes for each
  // value.
  for (std::size_t i = 0; i < properties.size(); ++i) out += " 1";
  out += "\nNO_DATA_VALUES";
  for (const auto* p : properties) {
    out += ' ';
    out += p->type == PropertyValueType::Int64 ? kIntegerNoData : kFloatNoData;
  }
  out += "\n\n";
  return {};
}

// Vertex 1 at (0.5, 2, 3) gives "VRTX 1 0.5 2 3", and with one value of 7 "PVRTX 1 0.5 2 3 7". The
// values must match the declared properties in number and order, which is not checked here. If a
// value has no text form, the unfinished line stays in out.
Status write_vertex_line(std::string& out, std::uint64_t number, double x, double y, double z,
                         std::span<const PropertyValueItem> values) {
  out += values.empty() ? "VRTX " : "PVRTX ";
  append_u64(out, number);
  out += ' ';
  append_coordinate(out, x);
  out += ' ';
  append_coordinate(out, y);
  out += ' ';
  append_coordinate(out, z);
  for (const auto& v : values) {
    out += ' ';
    if (!property_value_text(out, v))
      return kyr_helper::fail_message("Vectorised properties are not supported for GoCad Writer.");
  }
  out += '\n';
  return {};
}

// Pairs the i-th file name with the i-th property and writes one block for each. If the spans
// differ in length, the surplus entries are ignored.
Status write_property_headers(std::string& out, std::span<const std::string> file_names,
                              std::span<const PropertyDefinition> properties, std::uint64_t start) {
  const std::size_t n = std::min(file_names.size(), properties.size());
  for (std::size_t i = 0; i < n; ++i) {
    const PropertyDefinition& p = properties[i];
    // Numbering begins after start: with start 0 the first property is number 1, which leaves 0
    // for the block of write_elevation_property_block.
    const std::uint64_t k = start + 1 + i;
    if (!is_numeric(p.type))
      return writer_fail(writer_error::UnsupportedPropertyType{"Gocad Voxet", "Non-numeric found"});
    out += fmt::format("PROPERTY {} ", k);
    KYR_TRY_VOID(append_gocad_word(out, p.name));
    out += '\n';
    // The element the values need: 32-bit floats as 4-byte floats, 64-bit floats in full as
    // 8-byte doubles, integers as 4-byte signed integers; the no-data value is the element's
    // lowest value, which no value takes in practice.
    if (p.type == PropertyValueType::Float32) {
      out += fmt::format("PROP_UNIT {0} unitless\nPROP_NO_DATA_VALUE {0} -3.4028234663852886e+38\n"
                         "PROP_STORAGE_TYPE {0} Float\nPROP_ESIZE {0} 4\n",
                         k);
    } else if (p.type == PropertyValueType::Int64) {
      // The only block with PROP_SIGNED, without which the negative no-data value would depend on
      // the reader's default.
      out += fmt::format("PROP_UNIT {0} unitless\nPROP_NO_DATA_VALUE {0} -2147483648\nPROP_STORAGE_TYPE {0} Integer\n"
                         "PROP_ESIZE {0} 4\nPROP_SIGNED {0} 1\n",
                         k);
    } else {
      // Only Float64 reaches this branch, since is_numeric has already refused everything but the
      // three numeric types.
      out += fmt::format("PROP_UNIT {0} unitless\nPROP_NO_DATA_VALUE {0} -1.7976931348623157e+308\nPROP_ESIZE {0} 8\n",
                         k);
    }
    // Each property has a data file to itself, hence the offset of 0 for each.
    out += fmt::format("PROP_ETYPE {0} IEEE\nPROP_FORMAT {0} RAW\nPROP_OFFSET {0} 0\nPROP_FILE {0} ", k);
    KYR_TRY_VOID(append_gocad_word(out, file_names[i]));
    out += "\n\n";
  }
  return {};
}

// Without a header nothing is written and the result is empty. Otherwise it hands back the file
// name, which tells the caller that the text refers to a flag file by that name.
Result<std::optional<std::string>> write_flag_header(std::string& out, std::string_view file_name,
                                                     std::uint64_t array_length,
                                                     const std::optional<kg::RegionFlagsHeader>& header,
                                                     bool region_keyword) {
  if (!header) return std::optional<std::string>{};
  const std::string_view k = region_keyword ? "REGION_FLAGS" : "FLAGS";
  // Without regions there is no bit to count: the bit length is 0.
  std::uint64_t bits = 0;
  // The bit length is the highest position plus one, not the number of regions: positions 0 and 8
  // need 9 bits. The largest 64-bit position is taken as it is, because adding one would wrap
  // round to 0.
  for (const auto& r : header->regions)
    bits = std::max(bits, r.position == std::numeric_limits<std::uint64_t>::max() ? r.position : r.position + 1);
  // Rounds up to whole bytes: 9 bits give 1.125 and so 2 bytes.
  const double bytes = std::ceil(static_cast<double>(bits) / 8.0);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a value is
  // capped before the cast.
  const std::uint64_t esize = bytes >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(bytes);
  // A mismatch is only reported; the ESIZE line below carries the stored size, not the computed
  // one.
  if (esize != header->flag_esize)
    KYR_WARN("kyr_writers::gocad", "Broken SGRID detected. Esize should be {}, but is stored as {}.", esize,
             header->flag_esize);
  out += fmt::format("{0}_ARRAY_LENGTH {1}\n{0}_BIT_LENGTH {2}\n{0}_ESIZE {3}\n{0}_OFFSET 0\n{0}_FILE ", k,
                     array_length, bits, header->flag_esize);
  KYR_TRY_VOID(append_gocad_word(out, file_name));
  out += "\n\n";
  // Each REGION line ties a name to its bit position within the flags of one element.
  for (const auto& r : header->regions) {
    out += "REGION ";
    KYR_TRY_VOID(append_gocad_word(out, r.region_name));
    out += fmt::format(" {}\n", r.position);
  }
  out += '\n';
  return std::optional<std::string>(std::string(file_name));
}

// Without a file name the object has no height block at all, and that is not an error. The heights
// take the fixed number 0 and the name W.
Status write_elevation_property_block(std::string& out, const std::optional<std::string>& file_name) {
  if (!file_name) return {};
  // Heights in full as 8-byte doubles, no height as the lowest double.
  out += "PROPERTY 0 W\nPROP_UNIT 0 unitless\nPROP_NO_DATA_VALUE 0 -1.7976931348623157e+308\nPROP_ESIZE 0 8\n"
         "PROP_ETYPE 0 IEEE\nPROP_FORMAT 0 RAW\nPROP_OFFSET 0 0\nPROP_FILE 0 ";
  KYR_TRY_VOID(append_gocad_word(out, *file_name));
  out += "\n\n";
  return {};
}

// The three counts come from the extent of the bounds along each axis, and PROP_ALIGNMENT tells a
// reader whether the property values belong to the points or to the cells.
void write_sgrid_axis_header(std::string& out, const kg::GridBound& bounds, bool point_aligned) {
  const auto n = kg::grid_bounds_extent(bounds);
  out += fmt::format("AXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\n"
                     "AXIS_TYPE even even even\nAXIS_N {} {} {}\nPROP_ALIGNMENT {}\n\n",
                     n[0], n[1], n[2], point_aligned ? "POINTS" : "CELLS");
}

// Collects entries in line and moves them to out five at a time. The caller must pass the same
// line for the whole set, count entry from 0, and append what is left in line after the last call,
// because an incomplete row is not written here.
void write_face_set_entry(std::string& out, std::string& line, std::uint64_t entry, std::uint64_t cell,
                          std::uint8_t face, bool sided) {
  append_u64(line, cell);
  line += " \t";
  // Faces come in pairs, one pair per axis, and the digit is the axis: face 3 of cell 12 is
  // written as 12, a blank, a tab and "1-" when sided. The remainder keeps it to a single digit.
  line += static_cast<char>('0' + (face / 2) % 10);
  // Even faces are the plus side and odd ones the minus side. A blank takes the place of the sign
  // when the side does not matter.
  line += sided ? (face % 2 == 0 ? '+' : '-') : ' ';
  // Entries 4, 9, 14 and so on complete a row; the others end in a tab that separates them from
  // the next.
  if (entry % 5 == 4) {
    out += line;
    out += '\n';
    line.clear();
  } else {
    line += '\t';
  }
}

} // namespace kyr_writers::gocad
