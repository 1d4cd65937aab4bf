// The fields of the GDAL vector writers: field names cut to what a shapefile takes, field
// types and values of attributes and properties, and the fields of a layer set on a feature.

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"

#include "gdal_support.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

// Turns attributes and property values into the fields of OGR layers and features. Names are made
// first, either kept and numbered apart or cut to ten ASCII characters. Types and values are
// mapped separately, so the type a field is created with and the value later set on it have to
// agree. ensure_layer_fields joins these steps for attributes and returns names and values in the
// same order. set_field writes each value and consults a per-thread tally, which must be alive
// during the write, to decide whether a number is stored or set null.
OGRFieldType field_type_of(const ObjectAttributeValue& v) {
  switch (v.tag()) {
  case ObjectAttributeValue::Tag::Integer: return OFTInteger64;
  case ObjectAttributeValue::Tag::Float: return OFTReal;
  case ObjectAttributeValue::Tag::Bool: return OFTInteger;
  case ObjectAttributeValue::Tag::TimeStamp: return OFTDateTime;
  default: return OFTString;
  }
}

// The types here go with the values item_field_value builds: a Float32 is widened to double and so
// shares the real field, and a Bool becomes an integer field holding 0 or 1. Kinds not listed fail
// with a message, so they get no field.
Result<OGRFieldType> property_field_type(kg::PropertyValueType t) {
  switch (t) {
  case kg::PropertyValueType::Int64: return OFTInteger64;
  case kg::PropertyValueType::Float64:
  case kg::PropertyValueType::Float32: return OFTReal;
  case kg::PropertyValueType::Bool: return OFTInteger;
  case kg::PropertyValueType::String: return OFTString;
  case kg::PropertyValueType::Timestamp: return OFTDateTime;
  default: return kyr_helper::fail_message(std::string(kScalarPropertiesOnly));
  }
}

namespace {
// The innermost live tally of this thread, which set_field reads without being handed it. Null
// means numbers are stored without being counted.
thread_local UnstoredNumbers* tDatasetTally = nullptr;
} // namespace

// Remembers the tally that was active before, so tallies can nest. A dataset without a driver
// counts as not being a GeoPackage, and NaN is then not tallied.
UnstoredNumbers::UnstoredNumbers(GDALDatasetH ds)
    : nan_as_null_(GDALGetDatasetDriver(ds) != nullptr &&
                   std::string_view(GDALGetDriverShortName(GDALGetDatasetDriver(ds))) == "GPKG"),
      outer_(tDatasetTally) {
  tDatasetTally = this;
}

// Puts the outer tally back. This is right only when tallies end in reverse order of their
// creation and on the thread that made them, as scoped locals do.
UnstoredNumbers::~UnstoredNumbers() { tDatasetTally = outer_; }

// Rebuilds the text a fixed-width field would hold and reads it back to see what is lost. With
// width 10 and 3 decimals, 12345678901.5 has 11 digits before the point and is too wide,
// 123456.7891 becomes 123456.789 and counts as rounded, and 1234567.5 is cut to "1234567.50" and
// loses nothing. Fields that are not real are ignored.
bool UnstoredNumbers::count(OGRFieldDefnH defn, double value) {
  if (defn == nullptr || OGR_Fld_GetType(defn) != OFTReal) return false;
  const int width = OGR_Fld_GetWidth(defn);
  const bool nan = std::isnan(value) && nan_as_null_;
  const int decimals = std::max(0, OGR_Fld_GetPrecision(defn));
  bool too_wide = false;
  bool rounded = false;
  double stored = value;
  // A width of 0 means the field has no fixed width, so there is nothing to test. NaN and
  // infinities have no digits to measure.
  if (width > 0 && std::isfinite(value)) {
    // The digits before the point (and the sign) must fit: the driver cuts a longer text at the
    // field's width, which reads back as another number.
    std::string text = fmt::format("{:.{}f}", value, decimals);
    const std::size_t point = text.find('.');
    too_wide = (point == std::string::npos ? text.size() : point) > static_cast<std::size_t>(width);
    if (!too_wide) {
      // A small number keeps only the digits within the fixed decimals.
      text.resize(std::min(text.size(), static_cast<std::size_t>(width)));
      stored = std::strtod(text.c_str(), nullptr);
      // The tolerance is relative to the value, so the tiny error of printing and parsing a double
      // is not reported. For 0 both sides are 0 and nothing counts as rounded.
      rounded = std::abs(stored - value) > 1e-12 * std::abs(value);
      // A float32 value is kept when its float reads back.
      constexpr double kFloatMax = std::numeric_limits<float>::max();
      // Both numbers must lie in the float range before the casts below, since converting a double
      // outside it to float is undefined. As an example, float 0.1 widens to 0.10000000149; ten
      // decimals keep 0.1000000015, which differs as a double but gives the same float, so it is
      // not reported.
      if (rounded && std::abs(value) <= kFloatMax && std::abs(stored) <= kFloatMax) {
        const auto as_float = static_cast<float>(value);
        if (static_cast<double>(as_float) == value && static_cast<float>(stored) == as_float) rounded = false;
      }
    }
  }
  if (!nan && !too_wide && !rounded) return false;
  const std::string name = OGR_Fld_GetNameRef(defn);
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& x) { return x.name == name; });
  // The positional values follow the member order of Field, so a member added or moved there has
  // to be matched here.
  if (it == fields_.end()) it = fields_.insert(fields_.end(), Field{name, 0, 0, width, 0, 0, 0, 0, decimals});
  if (nan) ++it->nan;
  // The post-increment is zero only for the first such value, which is the one kept as the example
  // for the warning.
  if (too_wide && it->too_wide++ == 0) it->first_too_wide = value;
  if (rounded && it->rounded++ == 0) {
    it->first_rounded = value;
    it->first_rounded_as = stored;
  }
  // Only a number that is too wide asks the caller to set null. A rounded number or a NaN is
  // counted but still handed to the driver.
  return too_wide;
}

void UnstoredNumbers::warn() const {
  for (const auto& f : fields_) {
    if (f.too_wide > 0)
      KYR_WARN(kTarget,
               "The field {:?} holds numbers of at most {} characters: {} values beyond it (the first {}) are "
               "stored as no value",
               f.name, f.width, f.too_wide, f.first_too_wide);
    if (f.rounded > 0)
      KYR_WARN(kTarget,
               "The field {:?} holds numbers with {} decimals: {} values lose digits there (the first {} is stored "
               "as {})",
               f.name, f.decimals, f.rounded, f.first_rounded, f.first_rounded_as);
    if (f.nan > 0)
      KYR_WARN(kTarget, "A GeoPackage holds no NaN: {} NaN values of the field {:?} are stored as no value", f.nan,
               f.name);
  }
}

// Each alternative of the value is an optional, so the empty case is handled once for all types
// before the type is looked at. The boolean is what remains for the last branch.
void set_field(OGRFeatureH f, int index, const FeatureFieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if (!v) OGR_F_SetFieldNull(f, index);
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) OGR_F_SetFieldString(f, index, v->c_str());
        else if constexpr (std::is_same_v<T, std::optional<kyr_helper::DateTime>>) {
          // A date-time field takes the UTC civil time (GDAL keeps milliseconds); a text field
          // (a shapefile has no date-time type) the RFC 3339 text.
          OGRFieldDefnH defn = OGR_F_GetFieldDefnRef(f, index);
          if (defn == nullptr || OGR_Fld_GetType(defn) != OFTDateTime) {
            OGR_F_SetFieldString(f, index, kyr_helper::format_rfc3339(*v).c_str());
            return;
          }
          const kyr_helper::CivilDate d = v->date();
          const std::uint32_t s = v->second_of_day();
          // The nanoseconds are cut to whole milliseconds, not rounded, so 59.9996 s gives 59.999
          // and never reaches 60.
          const float seconds = static_cast<float>(s % 60) + static_cast<float>(v->nanos / 1'000'000) / 1000.0f;
          // Second 3725 of the day splits into hour 1, minute 2 and second 5. The last argument,
          // 100, is OGR's time zone flag for UTC.
          OGR_F_SetFieldDateTimeEx(f, index, d.year, static_cast<int>(d.month), static_cast<int>(d.day),
                                   static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), seconds, 100);
        }
        else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
          OGR_F_SetFieldInteger64(f, index, static_cast<GIntBig>(*v));
        else if constexpr (std::is_same_v<T, std::optional<double>>) {
          // The call to count has a side effect, so it must run once per number written; a second
          // call for the same value would double the figures in the log.
          if (tDatasetTally != nullptr && tDatasetTally->count(OGR_F_GetFieldDefnRef(f, index), *v))
            OGR_F_SetFieldNull(f, index);
          else
            OGR_F_SetFieldDouble(f, index, *v);
        }
        else OGR_F_SetFieldInteger(f, index, *v ? 1 : 0);
      },
      value);
}

OGRFieldType stored_field_type(OGRFieldType type, FieldNaming naming) {
  // A shapefile's dBASE table has dates without times: a time stamp is kept as its text there.
  if (naming == FieldNaming::Shapefile && type == OFTDateTime) return OFTString;
  return type;
}

Status create_field(OGRLayerH layer, const std::string& name, OGRFieldType type, const kyr_helper::GdalErrorScope& scope) {
  OGRFieldDefnH fd = OGR_Fld_Create(name.c_str(), type);
  if (fd == nullptr) return gdal_failure("OGR_Fld_Create", scope);
  const OGRErr err = OGR_L_CreateField(layer, fd, 1);
  // The layer keeps its own copy of the definition, so this one is freed before the error is
  // checked and no path leaks it.
  OGR_Fld_Destroy(fd);
  if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateField (error code {})", err), scope);
  return {};
}

Result<int> field_index(OGRLayerH layer, const std::string& name) {
  // OGR compares field names without regard to case, which is why the kept names are made distinct
  // in lower case.
  const int index = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), name.c_str());
  if (index < 0)
    return kyr_helper::fail_message(fmt::format("GDAL call OGR_F_GetFieldIndex failed: the layer has no field {:?}", name));
  return index;
}

/// The field value of a streamed property value; vector kinds are refused before.
FeatureFieldValue item_field_value(const kg::PropertyValueItem& item) {
  return std::visit(
      [](const auto& v) -> FeatureFieldValue {
        using T = std::decay_t<decltype(v)>;
        using Stamp = std::variant_alternative_t<static_cast<std::size_t>(kg::PropertyValueType::Timestamp),
                                                 kg::PropertyValueItem>;
        // The time stamp type is looked up in the variant by the enum's number, so
        // PropertyValueType and PropertyValueItem must list their kinds in the same order. Floats
        // widen to double, and a kind matched by no branch yields an empty text, which set_field
        // stores as null.
        if constexpr (std::is_same_v<T, std::optional<std::int64_t>> || std::is_same_v<T, std::optional<double>> ||
                      std::is_same_v<T, std::optional<bool>> || std::is_same_v<T, std::optional<std::string>>)
          return v;
        else if constexpr (std::is_same_v<T, std::optional<float>>)
          return v ? std::optional<double>(*v) : std::optional<double>();
        else if constexpr (std::is_same_v<T, Stamp>)
          return v ? std::optional<kyr_helper::DateTime>(*v) : std::optional<kyr_helper::DateTime>();
        else return std::optional<std::string>();
      },
      item);
}

/// Creates the fields of `attributes` that the layer lacks and returns the names and values.
Result<FeatureFields> ensure_layer_fields(const std::string& name, AttributeList attributes, OGRLayerH layer,
                                          FieldNaming naming, const kyr_helper::GdalErrorScope& scope) {
  const bool has_name = std::any_of(attributes.begin(), attributes.end(), [](const auto& p) {
    return p.first.tag() == ObjectAttributeKey::Tag::Oname;
  });
  // The geometry's name becomes an attribute unless one is already present, so the features always
  // carry a name field. It has to be added before the names are made, so that it takes part in
  // keeping them apart.
  if (!has_name) attributes.emplace_back(ObjectAttributeKey::oname(), ObjectAttributeValue::string(name));
  FeatureFields out;
  out.names = gdal_field_names(attributes, naming);
  warn_renamed_fields(attribute_key_texts(attributes), out.names);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  std::vector<std::string> existing;
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) existing.emplace_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    // The value is stored before the check for an existing field, because names and values are
    // paired by index even when no field is created. An existing field keeps the type it has.
    out.values.push_back(attribute_field_value(attributes[i].second));
    if (std::find(existing.begin(), existing.end(), out.names[i]) != existing.end()) continue;
    // GDAL takes the name as a C string, which would end at an embedded NUL and create a field
    // under a shorter name.
    if (out.names[i].find('\0') != std::string::npos)
      return kyr_helper::fail_message(fmt::format("Field name {:?} cannot be given to GDAL", out.names[i]));
    OGRFieldDefnH fd =
        OGR_Fld_Create(out.names[i].c_str(), stored_field_type(field_type_of(attributes[i].second), naming));
    if (fd == nullptr) return gdal_failure("OGR_Fld_Create", scope);
    const OGRErr err = OGR_L_CreateField(layer, fd, 1);
    OGR_Fld_Destroy(fd);
    if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateField (error code {})", err), scope);
    existing.push_back(out.names[i]);
  }
  return out;
}

// Counts characters, not bytes: the lead byte of a UTF-8 sequence gives its length, and the whole
// sequence becomes one underscore. "Größe" thus gives "Gr__e". An empty text stays empty.
std::string gdal_field_name(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < 10) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out += c < 0x80 ? static_cast<char>(c) : '_';
    // A sequence broken off at the end of the text must not move the index past it.
    i += std::min(len, text.size() - i);
    ++count;
  }
  return out;
}

std::vector<std::string> unique_kept_names(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> taken;
  // All given names are reserved before any counter is handed out, so a generated name cannot take
  // one that comes later. From "a", "A", "a_2" the result is "a", "A_3", "a_2". An empty name is
  // treated as "field".
  for (const auto& n : names) taken.emplace(lower(n.empty() ? "field" : n), 0);
  std::vector<std::string> out;
  out.reserve(names.size());
  std::unordered_map<std::string, std::size_t> seen;
  for (const auto& n : names) {
    const std::string base = n.empty() ? "field" : n;
    const std::string l = lower(base);
    std::string name = base;
    // The second and later occurrences of a name get the lowest free counter from 2 on.
    if (seen[l]++ > 0) {
      std::size_t k = 2;
      while (taken.contains(lower(name = fmt::format("{}_{}", base, k)))) ++k;
    }
    taken.emplace(lower(name), 0);
    out.push_back(std::move(name));
  }
  return out;
}

// Gives one text per attribute in the order of the list, which callers rely on when they match
// texts, names and values by index.
std::vector<std::string> attribute_key_texts(const AttributeList& attributes) {
  std::vector<std::string> texts;
  texts.reserve(attributes.size());
  for (const auto& [key, value] : attributes) {
    if (key.tag() == ObjectAttributeKey::Tag::Color) texts.emplace_back("colorval");
    else if (key.tag() == ObjectAttributeKey::Tag::Oname) texts.emplace_back("name");
    else texts.push_back(kg::object_attribute_key_display(key));
  }
  return texts;
}

void warn_renamed_fields(const std::vector<std::string>& originals, const std::vector<std::string>& names) {
  std::size_t renamed = 0;
  std::string first;
  // Every changed name is counted, but only the first five are spelled out, which keeps the log
  // line short for wide tables.
  for (std::size_t i = 0; i < originals.size() && i < names.size(); ++i)
    if (originals[i] != names[i] && renamed++ < 5)
      first += fmt::format("{}{:?} as {:?}", first.empty() ? "" : ", ", originals[i], names[i]);
  if (renamed > 0)
    KYR_WARN(kTarget, "{} field names changed to fit the format (a shapefile holds names of at most 10 ASCII "
                      "characters): {}{}",
             renamed, first, renamed > 5 ? ", ..." : "");
}

std::vector<std::string> gdal_field_names(const AttributeList& attributes, FieldNaming naming) {
  if (naming == FieldNaming::Kept) return unique_kept_names(attribute_key_texts(attributes));
  std::vector<std::string> bases;
  bases.reserve(attributes.size());
  for (auto& text : attribute_key_texts(attributes)) bases.push_back(gdal_field_name(text));
  std::unordered_map<std::string, std::size_t> totals;
  // The totals must be complete before any name is built, because the first name of a clashing
  // group is numbered too.
  for (const auto& b : bases) ++totals[lower(b)];
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> names;
  names.reserve(bases.size());
  for (const auto& b : bases) {
    const std::string l = lower(b);
    const std::size_t k = ++seen[l];
    // "Temperature A" and "Temperature B" are both cut to "Temperatur" and become "Temperat1" and
    // "Temperat2"; eight characters leave room for a counter of two digits. Trimming drops a blank
    // left at the cut, as in "Elevation top", which gives "Elevation".
    if (totals[l] == 1) names.push_back(trim(b));
    else names.push_back(trim(first_chars(b, 8) + std::to_string(k)));
  }
  return names;
}

FeatureFieldValue attribute_field_value(const ObjectAttributeValue& value) {
  return std::visit(
      [](const auto& v) -> FeatureFieldValue {
        using T = std::decay_t<decltype(v)>;
        // An attribute that is not set becomes an empty text, matching the string type
        // field_type_of falls back to, and ends up as null.
        if constexpr (std::is_same_v<T, kg::attribute_value::NotSet>) return std::optional<std::string>{};
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::optional<std::int64_t>(v);
        else if constexpr (std::is_same_v<T, double>) return std::optional<double>(v);
        else if constexpr (std::is_same_v<T, std::string>) return std::optional<std::string>(v);
        else if constexpr (std::is_same_v<T, bool>) return std::optional<bool>(v);
        else if constexpr (std::is_same_v<T, kg::Color>) {
          const auto byte = [](float c) {
            const double scaled = std::round(static_cast<double>(c) * 255.0);
            // NaN passes through clamp unchanged and cannot be converted to an integer, so it is
            // turned into 0 first. Channels outside 0 to 1 are limited: (1.0, 0.5, -0.2) gives
            // "#ff8000", as 127.5 rounds to 128.
            return static_cast<unsigned>(std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 255.0));
          };
          return std::optional<std::string>(fmt::format("#{:02x}{:02x}{:02x}", byte(v.r), byte(v.g), byte(v.b)));
        } else return std::optional<kyr_helper::DateTime>(v);
      },
      value.value);
}

std::vector<std::string> merged_field_names(const std::vector<std::string>& property_names, FieldNaming naming) {
  if (naming == FieldNaming::Kept) return unique_kept_names(property_names);
  std::vector<std::string> bases;
  std::unordered_map<std::string, std::size_t> totals;
  // emplace_back returns the name just added, so one pass both collects the cut names and counts
  // them. The result has one name per property, in the given order.
  for (const auto& n : property_names) ++totals[bases.emplace_back(gdal_field_name(n))];
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> names;
  for (const auto& b : bases) {
    const std::size_t k = ++seen[b];
    names.push_back(totals[b] == 1 ? b : first_chars(b, 8) + std::to_string(k));
  }
  return names;
}

} // namespace kyr_writers::gdal
