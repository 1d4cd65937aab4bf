/*
 * Reads vector data through GDAL and turns it into the reader's own features, attributes, file
 * headers and geometry parts. A data set is opened with one named driver, its layers are fetched
 * by index, and their features are either listed as headers or looked up by name or address. The
 * content of a found feature then goes to a geometry sink as a collection with one part. Listing
 * and lookup use the same naming and filtering functions, because a listed name has to lead back
 * to the same feature. Between calls, each thread remembers which layers it has warned about, and
 * that record is cleared per data set. Failures are returned as results, many of them with GDAL's
 * last error text.
 */
#include "common.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <span>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::gdal_based {

namespace {
constexpr std::string_view kReaderTarget = "kyr_parsers::gdal_based";

/// The layers of the open data sets of this thread whose M values were told: each is told once
/// while its data set is open, however often a reading asks for it.
thread_local std::set<std::pair<void*, int>> told_measures;
} // namespace

// The set is ordered by data set pointer first and layer index second, so the smallest possible
// index finds the first entry of this data set and the loop erases the run that follows. Without
// this, a data set opened later at the same address would count as already told. The record is per
// thread, so only the calling thread's entries go.
void forget_told_layers(void* dataset) {
  auto it = told_measures.lower_bound({dataset, std::numeric_limits<int>::min()});
  while (it != told_measures.end() && it->first == dataset) it = told_measures.erase(it);
}

using kyr_geometry::AttributeList;
using kyr_geometry::AttributePair;
using kyr_geometry::GeometryTag;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::Point;

namespace {

constexpr std::string_view kCommonTarget = "kyr_parsers::gdal_based::common";

std::string_view error_class_name(CPLErr c) {
  switch (c) {
  case CE_None: return "None";
  case CE_Debug: return "Debug";
  case CE_Warning: return "Warning";
  case CE_Failure: return "Failure";
  case CE_Fatal: return "Fatal";
  }
  return "Unknown";
}

// GDAL hands back the user data given when the handler was pushed, which is the innermost
// GdalLogScope of this thread. Errors of each class are logged at info level only; callers learn
// of a failure from return values and the last error state.
void CPL_STDCALL log_gdal_error(CPLErr err_class, CPLErrorNum err_no, const char* msg) {
  const auto* scope = static_cast<const GdalLogScope*>(CPLGetErrorHandlerUserData());
  const std::string_view target = scope != nullptr ? std::string_view(scope->target()) : kCommonTarget;
  KYR_INFO(target, "Gdal error tpe={} a={} msg={}", error_class_name(err_class), err_no, msg != nullptr ? msg : "");
}

// The root locale keeps the result the same on each machine: under Turkish rules a capital "I"
// would become a dotless letter, and field names or extensions would stop matching.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<DateTime> date_time_at(int year, int month, int day, int hour, int minute, float second) {
  // The negated comparison also refuses NaN, which "second < 0" would let through. The upper limit
  // leaves room for a leap second such as 60.5.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      !(second >= 0.0f) || second >= 61.0f)
    return std::nullopt;
  const double whole = std::floor(static_cast<double>(second));
  // Rounding to milliseconds removes the noise of the float: 12.345 gives 12 whole seconds and 345
  // ms, stored as 345,000,000 ns. A value such as 59.9996 rounds to 1000 ms and is held at 999
  // below, so the fraction does not reach a full second.
  const auto millis = static_cast<std::uint32_t>(std::lround((static_cast<double>(second) - whole) * 1000.0));
  auto t = DateTime::from_civil(year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day),
                                static_cast<std::uint32_t>(hour), static_cast<std::uint32_t>(minute),
                                static_cast<std::uint32_t>(whole), std::min<std::uint32_t>(millis, 999) * 1'000'000u);
  // A day past the month's end makes no date.
  if (t && (static_cast<int>(t->date().month) != month || static_cast<int>(t->date().day) != day)) return std::nullopt;
  return t;
}

// The integers 1, 2 and 3 become "1,2,3" and an empty list becomes an empty text. Floating-point
// items go through shortest_fixed_text instead of std::to_string, which would write six decimals
// for each.
template <typename T>
std::string join_numbers(const std::vector<T>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_floating_point_v<T>) out += kyr_helper::shortest_fixed_text(v[i]);
    else out += std::to_string(v[i]);
  }
  return out;
}

} // namespace

// GDAL keeps the address of this object as user data, so it must stay where it is until it is
// destroyed. The destructor pops whatever handler is on top of the thread's stack, so scopes have
// to end in reverse order and on the thread that made them.
GdalLogScope::GdalLogScope(std::string_view target) : target_(target) {
  CPLPushErrorHandlerEx(log_gdal_error, this);
}
GdalLogScope::~GdalLogScope() { CPLPopErrorHandler(); }

// Takes the thread's last GDAL error, so it has to be called before another GDAL call replaces
// that text. The text belongs to the failed call only if the error state was reset before it.
std::unexpected<kyr_helper::ErrorReport> gdal_failure(std::string_view call) {
  const char* msg = CPLGetLastErrorMsg();
  return kyr_helper::fail_message(fmt::format("{} failed: {}", call, msg != nullptr && *msg ? msg : "unknown GDAL error"));
}

Result<Dataset> open_vector(const FileSource& source, std::string_view file_name, const char* driver) {
  // Driver registration is process-wide and has to be done before the first open; call_once makes
  // concurrent first callers wait until it has finished.
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  auto contained = file_path(source, file_name);
  // The input layer's texts name the file (or say that the source cannot be read from): they stay.
  if (!contained) return std::unexpected(detail::in_file(std::move(contained).error(), file_name));
  const std::filesystem::path path = std::move(*contained);
  // The list ends with a null entry, as GDAL expects. Naming one driver keeps GDAL from trying the
  // others on the file.
  const char* const drivers[] = {driver, nullptr};
  // Clears older errors so that the text read after a failed open belongs to this open. The
  // verbose flag makes GDAL set an error also when the driver does not recognise the file.
  CPLErrorReset();
  GDALDatasetH h = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, drivers,
                              nullptr, nullptr);
  if (h == nullptr) {
    auto failure = gdal_failure("GDALOpenEx");
    // GDAL's text may name another file (a missing index) or none: the file opened is named.
    failure.error().context(fmt::format("{} ({})", failure.error().display(), path.filename().string()));
    return named(std::move(failure), file_name);
  }
  return Dataset(h);
}

// Only the last extension goes: "data/wells.gpkg" gives "wells", and "a.tar.gz" gives "a.tar".
std::string base_name_of(std::string_view file_name) {
  return std::filesystem::path(std::string(file_name)).filename().stem().string();
}

// An index out of range is a success that holds a null layer, not an error, so callers have to
// test the handle as well as the result.
Result<OGRLayerH> layer_at(const Dataset& ds, int index) {
  if (index < 0 || index >= GDALDatasetGetLayerCount(ds.get())) return nullptr;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), index);
  if (layer == nullptr) return nullptr;
  // A driver may build the layer definition only when it is asked for. It is requested here so
  // that a failure shows up now; the error state is what tells of it, so that has to be cleared
  // first.
  CPLErrorReset();
  (void)OGR_L_GetLayerDefn(layer);
  if (CPLGetLastErrorType() >= CE_Failure) {
    const char* name = OGR_L_GetName(layer);
    return kyr_helper::fail_message(fmt::format("GDAL cannot read the definition of the layer {}: {}",
                                                name != nullptr ? name : "", CPLGetLastErrorMsg()));
  }
  // The stored geometries hold x, y and z: a layer of measured geometries (PointM, LineStringZM,
  // ...) loses its M values, which is told.
  if (OGR_GT_HasM(OGR_L_GetGeomType(layer)) && told_measures.insert({ds.get(), index}).second) {
    const char* name = OGR_L_GetName(layer);
    KYR_WARN(kReaderTarget, "The M values (measures) of the layer \"{}\" ({}) are left out: only x, y and z are stored",
             name != nullptr ? name : "", OGRGeometryTypeToName(OGR_L_GetGeomType(layer)));
  }
  return layer;
}

// A given attribute name has to match in full, ignoring case. Without one, "Name", "name_2" and
// "FeatureName" count as name fields, while "WellName" does not.
bool is_name_field(std::string_view field_name, const std::optional<std::string>& name_attribute) {
  const std::string l = lower(field_name);
  if (name_attribute) return l == lower(*name_attribute);
  if (l.starts_with("name")) return true;
  return l.starts_with("feature") && l.find("name") != std::string::npos;
}

// Three features called "Well" become "Well", "Well_1" and "Well_2" in the order they come. The
// suffix depends on what went through the map before, so two passes agree only if they feed it the
// same features in the same order.
std::string unique_feature_name(std::string name, RepetitionMap& repetitions) {
  auto it = repetitions.find(name);
  if (it == repetitions.end()) {
    repetitions.emplace(name, 0);
    return name;
  }
  ++it->second;
  return fmt::format("{}_{}", name, it->second);
}

FeatureType feature_type_of_ogr_code(std::uint32_t code) {
  // The top bit is the 2.5D flag and the other bits are the plain kind: 0x80000002 has the flag
  // set and base 2, a line string, and gives MultiLine.
  const bool flat25d = (code & 0x80000000u) != 0;
  const std::uint32_t base = code & 0x7fffffffu;
  if (flat25d) {
    // GDAL reports three-dimensional simple geometries with the 2.5D flag.
    switch (base) {
    case wkbPoint: case wkbMultiPoint: return FeatureType::PointSet;
    case wkbLineString: case wkbPolygon: case wkbMultiLineString: case wkbMultiPolygon: return FeatureType::MultiLine;
    default: return FeatureType::Undefined;
    }
  }
  // ISO codes: the thousands say Z (1), M (2) or ZM (3), the rest the simple kind.
  const std::uint32_t thousands = base / 1000, simple = base % 1000;
  if (base > 3999) return FeatureType::Undefined;
  switch (simple) {
  case wkbPoint: case wkbMultiPoint:
    return thousands == 1 ? FeatureType::Undefined : FeatureType::PointSet;
  case wkbLineString: case wkbPolygon: case wkbMultiLineString: case wkbMultiPolygon:
    return thousands == 1 ? FeatureType::Undefined : FeatureType::MultiLine;
  case wkbMultiSurface: case wkbSurface: case wkbPolyhedralSurface: case wkbTIN: case wkbTriangle:
    return FeatureType::Tin;
  default:
    return FeatureType::Undefined;
  }
}

std::string_view feature_type_name(FeatureType t) { return kyr_helper::name_of(t); }

std::optional<DateTime> field_instant(OGRFeatureH f, int i, bool date_only) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, tz = 0;
  float ss = 0;
  if (!OGR_F_GetFieldAsDateTimeEx(f, i, &y, &m, &d, &hh, &mm, &ss, &tz)) return std::nullopt;
  // A pure date ignores the zone flag and the time of day, so it becomes midnight of that day
  // whatever zone is stated.
  if (date_only) return date_time_at(y, m, d, 0, 0, 0);
  // Flag 0 (unknown) and 100 (UTC) are UTC; 5..195 quarter hours off UTC; local time (1) and
  // anything else cannot be placed in time.
  std::int64_t offset_minutes = 0;
  if (tz == 0 || tz == 100) offset_minutes = 0;
  else if (tz >= 5 && tz <= 195) offset_minutes = (tz - 100) * 15;
  else return std::nullopt;
  const auto at = date_time_at(y, m, d, hh, mm, ss);
  if (!at) return std::nullopt;
  // The offset says how far the local clock is ahead of UTC, so it is subtracted. Flag 104 means
  // (104 - 100) * 15 = 60 minutes, and 12:00 becomes 11:00 UTC; flag 96 gives -60, and 12:00
  // becomes 13:00.
  return DateTime::from_parts(at->seconds - offset_minutes * 60, at->nanos);
}

namespace {

/// A text field's value as UTF-8. A shapefile that declares its code page (a .cpg file, or the
/// language driver id of its DBF) has its texts recoded by GDAL; one that declares none is read as
/// it stands, and a text of it that is not UTF-8 is read as ISO-8859-1, the code page of DBF files
/// that declare none, with a warning that names the attribute and the feature.
std::string field_text(OGRFeatureH f, const char* attribute, const char* raw) {
  std::string text(raw != nullptr ? raw : "");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // Valid UTF-8, which includes plain ASCII and the empty text, is returned unchanged and without
  // a warning.
  if (!kyr_helper::codec::utf8_error(std::span(bytes, text.size()))) return text;
  std::string out;
  out.reserve(text.size() * 2);
  // An ISO-8859-1 byte is equal to its Unicode code point, so each byte from 0x80 up becomes
  // exactly two UTF-8 bytes: 0xE4 turns into 0xC3 0xA4. That is why twice the input size is enough
  // for the reservation.
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  KYR_WARN(kReaderTarget,
           "The text of attribute \"{}\" of feature {} is not UTF-8 and is read as ISO-8859-1 (\"{}\"): the file "
           "declares no code page that makes it UTF-8 (a shapefile names its code page in a .cpg file beside it)",
           attribute, OGR_F_GetFID(f), out);
  return out;
}

} // namespace

// There are two kinds of absence. An empty result means the field is not delivered at all, and
// callers skip it; a field without a value is unset or null in this feature and still becomes an
// attribute, marked as not set.
std::optional<GdalField> feature_field(OGRFeatureH f, int i) {
  {
    OGRFieldDefnH defn = OGR_F_GetFieldDefnRef(f, i);
    if (defn == nullptr) {
      return std::nullopt;
    }
    GdalField field{OGR_Fld_GetNameRef(defn), std::nullopt};
    const OGRFieldType type = OGR_Fld_GetType(defn);
    const bool has_value = OGR_F_IsFieldSetAndNotNull(f, i) != 0;
    switch (type) {
    case OFTInteger:
      if (has_value) field.value = static_cast<std::int32_t>(OGR_F_GetFieldAsInteger(f, i));
      break;
    case OFTInteger64:
      if (has_value) field.value = static_cast<std::int64_t>(OGR_F_GetFieldAsInteger64(f, i));
      break;
    case OFTReal:
      if (has_value) field.value = OGR_F_GetFieldAsDouble(f, i);
      break;
    case OFTString:
      if (has_value) field.value = field_text(f, field.name.c_str(), OGR_F_GetFieldAsString(f, i));
      break;
    case OFTIntegerList:
      if (has_value) {
        int count = 0;
        // The array belongs to GDAL and may be short-lived, so it is copied into a vector at once.
        // A count of zero gives an empty list, which is still a value and not a null.
        const int* p = OGR_F_GetFieldAsIntegerList(f, i, &count);
        field.value = std::vector<std::int32_t>(p, p + count);
      }
      break;
    case OFTInteger64List:
      if (has_value) {
        int count = 0;
        const GIntBig* p = OGR_F_GetFieldAsInteger64List(f, i, &count);
        field.value = std::vector<std::int64_t>(p, p + count);
      }
      break;
    case OFTRealList:
      if (has_value) {
        int count = 0;
        const double* p = OGR_F_GetFieldAsDoubleList(f, i, &count);
        field.value = std::vector<double>(p, p + count);
      }
      break;
    case OFTStringList:
      if (has_value) {
        std::vector<std::string> v;
        // The list ends with a null pointer, and a null list gives an empty vector. Each item is
        // checked for UTF-8 by itself, so one value can cause several warnings.
        if (char** p = OGR_F_GetFieldAsStringList(f, i)) {
          for (; *p != nullptr; ++p) v.push_back(field_text(f, field.name.c_str(), *p));
        }
        field.value = std::move(v);
      }
      break;
    case OFTDate:
    case OFTDateTime:
      if (has_value) {
        const auto at = field_instant(f, i, type == OFTDate);
        // A moment that cannot be placed, such as one in unspecified local time or on 31 February,
        // makes the field undelivered and not null.
        if (!at) return std::nullopt;
        if (type == OFTDate) field.value = GdalDate{*at};
        else field.value = GdalDateTime{*at};
      }
      break;
    default:
      // Binary, Time, wide strings: not delivered.
      return std::nullopt;
    }
    return field;
  }
}

// Keeps one slot per field index, also for fields that are not delivered, so that a position here
// matches the same position in the layer's definition. The header listing pairs values with field
// kinds by that index.
std::vector<std::optional<GdalField>> feature_fields(OGRFeatureH f) {
  const int n = OGR_F_GetFieldCount(f);
  std::vector<std::optional<GdalField>> out;
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out.push_back(feature_field(f, i));
  return out;
}

// Gives the kind from the column's definition alone, so it is known even where a feature has no
// value. Lists count as strings because their values are joined into one text. The test for
// "colorval" is case-sensitive, as it is where the values are converted.
AttributeValueKind field_type_code(OGRFieldDefnH defn) {
  switch (OGR_Fld_GetType(defn)) {
  case OFTInteger:
  case OFTInteger64: return AttributeValueKind::Integer;
  case OFTReal: return AttributeValueKind::Float;
  case OFTString:
    return std::string_view(OGR_Fld_GetNameRef(defn)) == "colorval" ? AttributeValueKind::Color : AttributeValueKind::String;
  case OFTIntegerList:
  case OFTInteger64List:
  case OFTRealList:
  case OFTStringList:
  case OFTWideString:
  case OFTWideStringList: return AttributeValueKind::String;
  case OFTDate:
  case OFTDateTime: return AttributeValueKind::TimeStamp;
  default: return AttributeValueKind::NotSet;
  }
}

Result<ObjectAttributeValue> field_value_to_attribute_value(const std::optional<GdalFieldValue>& value,
                                                            bool colour_field) {
  if (!value) {
    // A null in a colour field becomes a fixed colour, while a null in another field stays not
    // set.
    if (colour_field) return ObjectAttributeValue::color(kyr_geometry::Color{1.0f, 0.8f, 0.8f, 0.8f});
    return ObjectAttributeValue::not_set();
  }
  return std::visit(
      [&](const auto& v) -> Result<ObjectAttributeValue> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return ObjectAttributeValue::integer(static_cast<std::int64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return ObjectAttributeValue::float64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (colour_field) {
            // Only text values are read as colours. A text that is no valid hex colour fails the
            // whole conversion and does not fall back to a string.
            KYR_TRY(const auto c, kyr_geometry::color::color_from_hex(v));
            return ObjectAttributeValue::color(c);
          }
          return ObjectAttributeValue::string(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          std::string out;
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            out += v[i];
          }
          return ObjectAttributeValue::string(std::move(out));
        } else if constexpr (std::is_same_v<T, GdalDate> || std::is_same_v<T, GdalDateTime>) {
          return ObjectAttributeValue::timestamp(v.at);
        } else {
          // What remains are the lists of numbers. A new alternative in the variant would land
          // here too, and would compile only if join_numbers accepts it.
          return ObjectAttributeValue::string(join_numbers(v));
        }
      },
      *value);
}

// A field named exactly "colorval" gets the dedicated colour key; the key of another field is
// parsed from its name.
Result<AttributePair> field_to_attribute(const GdalField& field) {
  KYR_DEBUG(kCommonTarget, "From gdal n={}", field.name);
  if (field.name == "colorval") {
    KYR_TRY(auto v, field_value_to_attribute_value(field.value, true));
    return AttributePair{ObjectAttributeKey::color(), std::move(v)};
  }
  KYR_TRY(auto v, field_value_to_attribute_value(field.value, false));
  return AttributePair{kyr_geometry::object_attribute_key_parse(field.name), std::move(v)};
}

// The first field that fails to convert ends the call with its error, whereas read_feature_content
// leaves such a field out and goes on.
Result<AttributeList> feature_attributes(const std::vector<std::optional<GdalField>>& fields) {
  AttributeList out;
  for (const auto& f : fields) {
    if (!f) continue;
    KYR_TRY(auto pair, field_to_attribute(*f));
    out.push_back(std::move(pair));
  }
  return out;
}

Result<ListedAttribute> field_to_dated_attribute(const GdalField& field, AttributeValueKind kind,
                                                 const std::optional<std::string>& timestamp_attribute) {
  KYR_TRY(auto value, field_value_to_attribute_value(field.value, field.name == "colorval"));
  // Only a value that arrived as text is parsed as day.month.year hour:minute:second. A null, or a
  // column that is already of a date type, passes on unchanged, and a text in another form is an
  // error.
  if (const auto* text = std::get_if<std::string>(&value.value);
      text != nullptr && timestamp_attribute && field.name == *timestamp_attribute) {
    auto t = parse_date_time(*text, "%d.%m.%Y %H:%M:%S");
    if (!t) return kyr_helper::fail_message(fmt::format("error while parsing timestamp: {}", t.error().display()));
    return ListedAttribute{field.name, ObjectAttributeValue::timestamp(*t), AttributeValueKind::TimeStamp};
  }
  // A converted colour overrides the column's kind. Otherwise the kind from the definition stays,
  // so a null in an integer column is still listed as an integer column.
  const AttributeValueKind k = value.tag() == AttributeValueKind::Color ? AttributeValueKind::Color : kind;
  return ListedAttribute{field.name, std::move(value), k};
}

// A feature without a geometry is an error here, while one with an empty geometry still has a
// type. The geometry handle stays owned by the feature.
Result<FeatureType> feature_geometry_type(OGRFeatureH f) {
  OGRGeometryH g = OGR_F_GetGeometryRef(f);
  if (g == nullptr) return kyr_helper::fail_message("Failed to get geometry");
  return feature_type_of_ogr_code(static_cast<std::uint32_t>(OGR_G_GetGeometryType(g)));
}

namespace {
std::vector<Point> own_vertices(OGRGeometryH g) {
  // An empty point (a GeoPackage's POINT EMPTY) still counts one vertex in GDAL, at NaN: it has none.
  const int n = OGR_G_IsEmpty(g) ? 0 : OGR_G_GetPointCount(g);
  std::vector<Point> out;
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    Point p;
    // GDAL sets z to 0 for a geometry without heights, so two-dimensional data lies at z = 0.
    OGR_G_GetPoint(g, i, &p.x, &p.y, &p.z);
    out.push_back(p);
  }
  return out;
}
} // namespace

namespace {
// Leaves (points, lines, rings) hold the vertices; polygons and collections hold leaves. Depth
// is bounded by GDAL's own nesting limit on reading.
void append_leaf_runs(OGRGeometryH g, std::vector<std::vector<Point>>& runs) {
  const int subs = OGR_G_GetGeometryCount(g);
  // An empty polygon or collection has no sub-geometries either and takes this branch, which adds
  // one empty run. Users of the runs therefore have to accept runs without points.
  if (subs == 0) {
    runs.push_back(own_vertices(g));
    return;
  }
  for (int i = 0; i < subs; ++i) {
    if (OGRGeometryH s = OGR_G_GetGeometryRef(g, i)) append_leaf_runs(s, runs);
  }
}
} // namespace

// A polygon with one hole gives two runs, the outer ring first and then the hole. For a
// multi-polygon the rings of all its polygons follow each other in one list, without a mark where
// the next polygon starts.
std::vector<std::vector<Point>> vertex_runs(OGRGeometryH g) {
  std::vector<std::vector<Point>> runs;
  append_leaf_runs(g, runs);
  return runs;
}

// Keeps the grouping that vertex_runs loses: one entry per polygon, each with its own rings. A
// geometry of another kind gives a single entry with its runs.
std::vector<std::vector<std::vector<Point>>> polygon_vertex_runs(OGRGeometryH g) {
  std::vector<std::vector<std::vector<Point>>> out;
  // Flattening drops the Z and M parts of the type, so a multi-polygon with heights matches the
  // same constants.
  const auto flat = wkbFlatten(OGR_G_GetGeometryType(g));
  if (flat == wkbMultiPolygon || flat == wkbMultiSurface) {
    for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
      if (OGRGeometryH polygon = OGR_G_GetGeometryRef(g, i)) out.push_back(vertex_runs(polygon));
    }
  } else {
    out.push_back(vertex_runs(g));
  }
  return out;
}

// The first delivered name field decides. If its value is null or not text, the search stops there
// and the name is built from the base and the index, such as "wells_shape_3"; a later name field
// is not tried. Such a built name does not enter the repetition map.
std::string feature_name(const std::vector<std::optional<GdalField>>& fields, const std::optional<std::string>& name_attribute,
                         const std::string& base, std::uint64_t index, RepetitionMap& names) {
  for (const auto& f : fields) {
    if (!f || !is_name_field(f->name, name_attribute)) continue;
    if (f->value) {
      if (const auto* text = std::get_if<std::string>(&*f->value)) return unique_feature_name(*text, names);
    }
    break;
  }
  return fmt::format("{}_shape_{}", base, index);
}

// Decides which features a listing shows and which ones count when a name is looked up again, so
// both must go through it. Undefined as the wanted class admits each known type, and Profile and
// MultiLine stand for each other. The result is the type found, not the one wanted.
std::optional<FeatureType> listed_type(OGRFeatureH f, FeatureType fc) {
  const auto type = feature_geometry_type(f);
  if (!type || *type == FeatureType::Undefined) return std::nullopt;
  const bool profile_pair = (fc == FeatureType::Profile && *type == FeatureType::MultiLine) ||
                            (fc == FeatureType::MultiLine && *type == FeatureType::Profile);
  if (!(fc == FeatureType::Undefined || fc == *type || profile_pair)) return std::nullopt;
  return *type;
}

// Returns a feature that the caller owns, or an empty one when nothing matches. The layer has a
// single read cursor, so it is rewound before the search and again after it. Without a wanted name
// the feature class plays no part: the first feature with a geometry is taken, even one of a kind
// that is refused later.
Feature find_feature_by_name(OGRLayerH layer, const std::optional<std::string>& wanted, const std::string& base,
                             const std::optional<std::string>& name_attribute, FeatureType fc,
                             std::vector<std::string>* without_geometry) {
  OGR_L_ResetReading(layer);
  Feature found;
  if (!wanted) {
    // A feature whose geometry is NULL gives nothing to read: the next one is taken.
    RepetitionMap names;
    for (std::uint64_t i = 0;; ++i) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      if (OGR_F_GetGeometryRef(f.get()) != nullptr) {
        found = std::move(f);
        break;
      }
      // The caller may pass a list to learn which features were skipped; they are named only for
      // that message.
      if (without_geometry != nullptr)
        without_geometry->push_back(feature_name(feature_fields(f.get()), name_attribute, base, i, names));
    }
  } else {
    // Named as the header listing names them: only the features it lists enter the repetition
    // map, so that its "Well_1" is this "Well_1". A feature it leaves out (no geometry, a kind
    // it cannot convert) is found by its own name only when no listed feature bears the name,
    // so that its refusal says what is wrong with it.
    RepetitionMap names;
    Feature unlisted;
    for (std::uint64_t i = 0;; ++i) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      if (listed_type(f.get(), fc)) {
        // The call also counts the name, so it has to run for each listed feature up to the match.
        // The index counts the unlisted features too, as in the listing, so that a name built from
        // it comes out the same.
        if (feature_name(feature_fields(f.get()), name_attribute, base, i, names) == *wanted) {
          found = std::move(f);
          break;
        }
      } else if (!unlisted) {
        // A map of its own gives the bare name and leaves the shared counts alone, so an unlisted
        // "Well" does not turn the next listed one into "Well_1".
        RepetitionMap own;
        if (feature_name(feature_fields(f.get()), name_attribute, base, i, own) == *wanted) unlisted = std::move(f);
      }
    }
    // A listed feature wins even if it comes later in the layer, which is why the unlisted
    // candidate is only held back until the loop ends.
    if (!found) found = std::move(unlisted);
  }
  OGR_L_ResetReading(layer);
  return found;
}

// Reads "2/15" as layer 2 and feature id 15, and gives nothing for a text of another form.
std::optional<FeatureAddress> parse_feature_address(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  FeatureAddress a;
  const auto whole = [](std::string_view digits, auto& out) {
    // Eighteen digits fit into a signed 64-bit number; a value too large for a smaller type is
    // reported by from_chars.
    if (digits.empty() || digits.size() > 18) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Parsing stops at the first character that is no digit, so the end has to be checked: "0/12x"
    // and "1/2/3" are refused. A minus sign is accepted here, which is why negative values are
    // tested afterwards.
    return ec == std::errc{} && end == digits.data() + digits.size();
  };
  if (!whole(text.substr(0, slash), a.layer) || !whole(text.substr(slash + 1), a.fid) || a.layer < 0 || a.fid < 0)
    return std::nullopt;
  return a;
}

std::string feature_address_text(int layer, GIntBig fid) { return fmt::format("{}/{}", layer, fid); }

// Goes by the stored id and not by name or type, so features of the same name stay apart. A
// feature without a geometry, or of a kind that cannot be read, is returned as well and refused
// only when its content is used.
Result<Feature> find_feature_by_address(const Dataset& ds, std::string_view address, std::string_view file_name) {
  const auto a = parse_feature_address(address);
  if (!a)
    return named(kyr_helper::fail_message(fmt::format("The feature \"{}\" of {} is no feature address: the header "
                                                      "listing gives it as the layer's index and the feature's id, "
                                                      "\"<layer>/<id>\"",
                                                      address, file_name)),
                 file_name);
  const int layers = GDALDatasetGetLayerCount(ds.get());
  // Checked before the layer is fetched, because layer_at would report a wrong index merely as a
  // null layer and the message could not say how many layers there are.
  if (a->layer >= layers)
    return named(kyr_helper::fail_message(fmt::format("The feature \"{}\" is not in {}: the file has {} {}", address,
                                                      file_name, layers, layers == 1 ? "layer" : "layers")),
                 file_name);
  KYR_TRY(OGRLayerH layer, layer_at(ds, a->layer));
  if (layer == nullptr) return gdal_failure("GDALDatasetGetLayer");
  CPLErrorReset();
  Feature f(OGR_L_GetFeature(layer, static_cast<GIntBig>(a->fid)));
  if (!f) {
    const char* name = OGR_L_GetName(layer);
    return named(kyr_helper::fail_message(fmt::format("The feature \"{}\" is not in {}: layer {} has no feature {}",
                                                      address, file_name, name != nullptr ? name : "", a->fid)),
                 file_name);
  }
  return f;
}

// Names at most ten features but counts them all: for twelve the text starts with "12 features",
// lists ten names and ends the list with ", ...".
std::string without_geometry_text(const std::vector<std::string>& features, std::string_view file_name) {
  constexpr std::size_t kNamed = 10;
  std::string named;
  for (std::size_t i = 0; i < features.size() && i < kNamed; ++i) named += (i == 0 ? "" : ", ") + features[i];
  if (features.size() > kNamed) named += ", ...";
  return fmt::format("{} {} without a geometry (NULL) {} left out of {}: {}", features.size(),
                     features.size() == 1 ? "feature" : "features", features.size() == 1 ? "was" : "were", file_name,
                     named);
}

// Copies what the later steps need, so the result does not depend on the feature handle. A missing
// geometry does not fail here: its error is kept in the type and reported by
// start_feature_geometry, with the runs left empty.
FeatureContent read_feature_content(OGRLayerH layer, OGRFeatureH f, std::string_view file_name) {
  FeatureContent c{feature_geometry_type(f), {}, {}, feature_place(file_name, layer, f), feature_at(layer, f)};
  for (const auto& field : feature_fields(f)) {
    if (!field) continue;
    // A field whose value cannot be converted is left out, so one bad attribute does not keep the
    // geometry from being read.
    if (auto pair = field_to_attribute(*field)) c.attributes.push_back(std::move(*pair));
  }
  if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) c.runs = vertex_runs(g);
  return c;
}

std::string feature_at(OGRLayerH layer, GIntBig fid) {
  const char* layer_name = layer == nullptr ? nullptr : OGR_L_GetName(layer);
  return fmt::format("layer {}, feature {}", layer_name == nullptr ? "" : layer_name, fid);
}

// The id -1 stands for no feature; it is GDAL's own null id.
std::string feature_at(OGRLayerH layer, OGRFeatureH f) { return feature_at(layer, f == nullptr ? GIntBig{-1} : OGR_F_GetFID(f)); }

// Builds a text such as "wells.gpkg, layer tops, feature 4 (a POINT geometry)", or "(no geometry)"
// at the end where there is none. Null handles are accepted, so it can be used while reporting a
// failure.
std::string feature_place(std::string_view file_name, OGRLayerH layer, OGRFeatureH f) {
  const char* layer_name = layer == nullptr ? nullptr : OGR_L_GetName(layer);
  OGRGeometryH g = f == nullptr ? nullptr : OGR_F_GetGeometryRef(f);
  const char* geometry = g == nullptr ? nullptr : OGR_G_GetGeometryName(g);
  return fmt::format("{}, layer {}, feature {} ({} geometry)",
                     std::filesystem::path(std::string(file_name)).filename().string(),
                     layer_name == nullptr ? "" : layer_name, f == nullptr ? GIntBig{-1} : OGR_F_GetFID(f),
                     geometry == nullptr ? std::string("no") : fmt::format("a {}", geometry));
}

// Gives the second half of an error sentence, hence the leading semicolon. An unsuitable target
// class is checked first, because then no kind of feature would fit; after that the kind found
// decides the text.
std::string unconvertible_text(FeatureType found, FeatureType fc, std::string_view file_name) {
  if (fc != FeatureType::Undefined && fc != FeatureType::PointSet && fc != FeatureType::MultiLine)
    return fmt::format("; features are read into point-set and line feature classes, not into one of type {}",
                       feature_type_name(fc));
  const std::filesystem::path path(file_name);
  const bool shapefile = lower(path.extension().string()) == ".shp";
  if (found == FeatureType::Tin)
    return shapefile ? fmt::format("; {} is a shapefile of multipatch (TIN) features, which the shapefile readers do not "
                                   "read: they read points, lines and polygons",
                                   path.filename().string())
                     : "; surfaces (TINs, triangles, polyhedral surfaces, multi-surfaces) are not read: the reader "
                       "reads points, lines and polygons";
  if (found == FeatureType::Undefined)
    return "; curves and geometry collections are not read: the reader reads points, lines and polygons (ogr2ogr -nlt "
           "CONVERT_TO_LINEAR makes curves lines)";
  return fmt::format("; the reader reads points, lines and polygons, not features of type {}", feature_type_name(found));
}

// A wanted class of lines or points decides alone, whatever the feature holds: a polygon read into
// a point set gives its vertices. Only with an undefined class does the feature's own type choose
// the part.
Result<GeometryTag> part_kind_for(FeatureType found, FeatureType fc, std::string_view place, std::string_view file_name) {
  if (fc == FeatureType::MultiLine) return GeometryTag::MultiLine;
  if (fc == FeatureType::PointSet) return GeometryTag::PointSet;
  if (fc == FeatureType::Undefined) {
    if (found == FeatureType::MultiLine) return GeometryTag::MultiLine;
    if (found == FeatureType::PointSet) return GeometryTag::PointSet;
  }
  return kyr_helper::fail_message(
      fmt::format("The geopackage can only be converted to Pointset, Lineset. (found: {} vs fc: {}){}{}{}",
                  feature_type_name(found), feature_type_name(fc), place.empty() ? "" : " in ", place,
                  unconvertible_text(found, fc, file_name)));
}

Result<std::uint64_t> push_gdal_geometry_points(const std::vector<std::vector<Point>>& runs, GeometryTag part,
                                                kyr_geometry::GeometrySink& sink) {
  std::uint64_t written = 0;
  std::vector<std::uint64_t> indices;
  for (const auto& run : runs) {
    indices.clear();
    for (const Point& p : run) {
      // Segments use the indices that the sink returns, so they stay right when the sink already
      // holds points.
      KYR_TRY(const std::uint64_t index, sink.push_point(p));
      indices.push_back(index);
    }
    written += run.size();
    if (part != GeometryTag::MultiLine) continue;
    // A single point makes no segment and is refused, while an empty run passes and adds nothing.
    // Points pushed before this failure are already in the sink.
    if (run.size() == 1)
      return kyr_helper::fail_message("GDAL reader found invalid line based geometry (fewer than two points).");
    // Four points give three segments, 0-1, 1-2 and 2-3. No closing segment is added: a ring comes
    // out closed because its last vertex repeats the first.
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const std::uint64_t segment[2] = {indices[i - 1], indices[i]};
      KYR_TRY_VOID(sink.push_primitive(segment));
    }
  }
  return written;
}

// Moves the attributes, or the type's error, out of the content and leaves the runs for the
// caller. On success both the geometry and its part are open in the sink, so the caller has to
// push the points and then end the part and the geometry, in that order.
Result<GeometryTag> start_feature_geometry(FeatureContent& content, std::string name, FeatureType fc,
                                           std::string_view file_name, kyr_geometry::GeometrySink& sink) {
  if (!content.type) return in_gdal_file(Result<GeometryTag>(std::unexpected(std::move(content.type).error())), file_name, content.at);
  // Decided before the sink is touched, so a refused feature starts no geometry there.
  auto part = part_kind_for(*content.type, fc, content.place, file_name);
  // The text names the feature's place.
  if (!part) return named(std::unexpected(std::move(part).error()), file_name);
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::move(name), Point{}, {}, std::move(content.attributes), false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(*part, {}, std::nullopt, std::monostate{}, std::nullopt));
  return *part;
}

Status push_single_feature(FeatureContent content, std::string name, FeatureType fc, std::string_view file_name,
                           kyr_geometry::GeometrySink& sink) {
  KYR_TRY(const GeometryTag part, start_feature_geometry(content, std::move(name), fc, file_name, sink));
  KYR_TRY(const std::uint64_t written,
          in_gdal_file(push_gdal_geometry_points(content.runs, part, sink), file_name, content.at));
  // A feature without a single point, such as an empty one, fails before the part and the geometry
  // are ended, so the sink is not told that they are complete.
  if (written == 0) return in_gdal_file(Status(kyr_helper::fail_message(std::string(kNoPoints))), file_name, content.at);
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<LayerSrs> layer_srs_from_spatial_ref(OGRSpatialReferenceH srs) {
  // A file's SRS that PROJ would fail on is refused before its PROJ.4 text is asked for.
  KYR_TRY_VOID(kyr_helper::check_srs_codes(srs));
  char* proj4 = nullptr;
  CPLErrorReset();
  // GDAL allocates the text, so it is copied and then released with CPLFree on both paths; CPLFree
  // accepts null.
  if (OSRExportToProj4(srs, &proj4) != OGRERR_NONE || proj4 == nullptr) {
    CPLFree(proj4);
    return gdal_failure("OSRExportToProj4");
  }
  std::string text(proj4);
  CPLFree(proj4);
  LayerSrs out{text, std::nullopt};
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  const char* name = OSRGetAuthorityName(srs, nullptr);
  // The code is set only if the authority is EPSG and the whole code is a number: "4326" gives
  // 4326. With another authority or a code with letters the result holds the PROJ.4 text alone.
  if (code != nullptr && name != nullptr && std::string_view(name) == "EPSG") {
    std::int32_t n = 0;
    const std::string_view c(code);
    const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
    if (ec == std::errc() && end == c.data() + c.size()) {
      if (n == 0) return kyr_helper::fail_message(fmt::format("Zero value for EPSG code is not valid. (Proj: {})", text));
      out.epsg = n;
    }
  }
  return out;
}

Srs identified_copy(OGRSpatialReferenceH srs) {
  if (srs == nullptr) return {};
  // Identifying the EPSG code writes into the SRS, and the one passed in belongs to the layer, so
  // the work is done on a clone. An empty result means no usable SRS, and the listing then falls
  // back to that of the data set.
  Srs copy(OSRClone(srs));
  if (!copy) return {};
  // An SRS that PROJ would fail on goes on as it is, to be refused where its text is taken.
  if (!kyr_helper::check_srs_codes(copy.get())) return copy;
  if (OSRAutoIdentifyEPSG(copy.get()) == OGRERR_NONE) return copy;
  // Without an EPSG code the file's SRS is still known: it goes on as its PROJ.4 text, so long as
  // GDAL can write that text.
  char* proj4 = nullptr;
  CPLErrorReset();
  // The text is produced only to see whether GDAL can write it, and is released at once. The error
  // state is cleared afterwards, so that a failed attempt is not taken for the failure of a later
  // call.
  const bool written = OSRExportToProj4(copy.get(), &proj4) == OGRERR_NONE && proj4 != nullptr && *proj4 != '\0';
  CPLFree(proj4);
  CPLErrorReset();
  if (!written) return {};
  return copy;
}

Result<std::vector<GeometryFileHeader>> list_features_in_layer(OGRLayerH layer, int layer_index,
                                                               const GdalHeaderOptions& options, const std::string& base,
                                                               OGRSpatialReferenceH dataset_srs) {
  KYR_SPAN(span, kCommonTarget, "list_features_in_layer");
  // The work sits in a lambda so that each early return passes the single place below that logs
  // the error.
  auto run = [&]() -> Result<std::vector<GeometryFileHeader>> {
    Srs layer_srs = identified_copy(OGR_L_GetSpatialRef(layer));
    // The chosen handle is only borrowed, so layer_srs has to live as long as the loop that uses
    // it.
    OGRSpatialReferenceH chosen = layer_srs ? layer_srs.get() : dataset_srs;
    // Field kinds once per layer, by field index.
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    std::vector<AttributeValueKind> kinds;
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) kinds.push_back(field_type_code(OGR_FD_GetFieldDefn(defn, i)));

    std::vector<GeometryFileHeader> out;
    RepetitionMap names;
    OGR_L_ResetReading(layer);
    // The destructor rewinds the layer on each way out, also when a conversion error leaves the
    // loop early.
    struct Rewind {
      OGRLayerH l;
      ~Rewind() { OGR_L_ResetReading(l); }
    } rewind{layer};
    const FeatureType fc = options.fc_geometry_type;
    // Counts each feature of the layer, also those left out, just as find_feature_by_name does; a
    // name such as "wells_shape_3" depends on that.
    for (std::uint64_t i = 0;; ++i) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      const auto found = feature_geometry_type(f.get());
      KYR_DEBUG(kCommonTarget, "Layer {}: {}", i,
                found ? fmt::format("Ok({})", feature_type_name(*found)) : fmt::format("Err({})", found.error().display()));
      // Filtered before the name is made, so that a feature left out does not use up a repetition
      // suffix.
      const auto type = listed_type(f.get(), fc);
      if (!type) continue;

      const auto fields = feature_fields(f.get());
      GeometryFileHeader h;
      h.name = feature_name(fields, options.name_attribute, base, i, names);
      // The names follow the readers' lookup; the address picks this very feature, also where
      // another layer lists a feature of the same name.
      h.subfeature_id = feature_address_text(layer_index, OGR_F_GetFID(f.get()));
      // Each delivered field with the kind of its own definition.
      std::vector<ListedAttribute> listed;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (!fields[k]) continue;
        // A field that fails to convert ends the whole listing, not only this feature's header.
        KYR_TRY(auto a, field_to_dated_attribute(*fields[k], k < kinds.size() ? kinds[k] : AttributeValueKind::NotSet,
                                                 options.timestamp_attribute));
        listed.push_back(std::move(a));
      }
      for (std::size_t k = 0; k < listed.size(); ++k) {
        if (listed[k].name != "colorval") continue;
        if (const auto* c = std::get_if<kyr_geometry::Color>(&listed[k].value.value)) h.color = *c;
        // The colour leaves the attributes and becomes the header's own. Its slot is filled with
        // the last entry, so the order changes: a, colorval, b, c becomes a, c, b. The loop has to
        // stop here because the vector has shrunk.
        listed[k] = std::move(listed.back());
        listed.pop_back();
        break;
      }
      h.feature_type = (*type == FeatureType::MultiLine && fc == FeatureType::Profile) ? FeatureType::Profile : *type;
      if (chosen != nullptr) {
        KYR_TRY(auto srs, layer_srs_from_spatial_ref(chosen));
        h.srs = std::move(srs);
      }
      if (options.color_attribute) {
        for (const auto& field : fields) {
          if (!field || field->name != *options.color_attribute) continue;
          if (field->value) {
            if (const auto* text = std::get_if<std::string>(&*field->value)) {
              // The colour attribute takes precedence over "colorval": "#ff8000" has seven
              // characters and is parsed without its hash. A text of another form clears the
              // colour, also one set above, while a null or a value that is not text leaves it as
              // it was.
              if (text->size() == 7 && text->front() == '#') {
                KYR_TRY(const auto c, parse_hex_colour(text->substr(1)));
                h.color = kyr_geometry::Color::opaque(c);
              } else {
                h.color.reset();
              }
            }
          }
          break;
        }
      }
      // Both vectors grow together, so the same index means the same field in each. The kind is
      // stored apart from the value so that a null still shows what its column holds.
      for (auto& a : listed) {
        h.attributes.emplace_back(kyr_geometry::object_attribute_key_parse(a.name), std::move(a.value));
        h.attribute_kinds.push_back(a.kind);
      }
      out.push_back(std::move(h));
    }
    return out;
  };
  auto r = run();
  if (!r) KYR_ERROR(kCommonTarget, "error={}", r.error().display());
  return r;
}

} // namespace kyr_parsers::gdal_based
