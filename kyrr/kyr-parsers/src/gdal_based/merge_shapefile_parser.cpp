// A point shapefile merged into one point set: a vertex per feature, a property per field.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::gdal_based {

namespace {

// Streams the points of a shapefile's first layer into a sink as one point set, and describes that
// set in a single header record. While parsing, one index ties a layer field, its property and its
// gathered column together, so no field may be skipped. Each accepted feature adds its values to
// the columns and its point to the sink; the columns follow in batches. The sink calls keep the
// order begin_geometry, begin_part, points and values, end_part, end_geometry.
constexpr std::string_view kTarget = "kyr_parsers::gdal_based::merge_shapefile_parser";
// Names the default formats in the InvalidTimestamp error. It must match the list that
// parse_timestamp tries, or the message misleads.
constexpr std::string_view kDefaultFormats = "[%+,%d.%m.%Y %H:%M:%S]";
/// Features whose values are gathered before they go to the sink together.
constexpr std::size_t kBatch = 4096;

using kyr_geometry::PropertyValueType;
using kyr_geometry::PropertyValues;

/// The property type a field has when nothing else is asked for.
std::optional<ParserPropertyType> native_type(AttributeValueKind kind) {
  switch (kind) {
  case AttributeValueKind::Integer: return ParserPropertyType::Int64;
  case AttributeValueKind::Float: return ParserPropertyType::Float64;
  case AttributeValueKind::String: return ParserPropertyType::String;
  case AttributeValueKind::TimeStamp: return ParserPropertyType::Timestamp;
  // Kinds without a column type, such as Color, end here. layer_property_list turns this into a
  // failure, while the header listing leaves the field out.
  default: return std::nullopt;
  }
}

// The first request whose name matches exactly wins, and later duplicates are ignored. The pointer
// refers into the caller's vector and is valid while that vector stays unchanged.
const CrossParseRequest* request_for(const std::vector<CrossParseRequest>& requests, std::string_view name) {
  for (const auto& r : requests)
    if (r.prop_name_in_file == name) return &r;
  return nullptr;
}

/// One property per field of the layer, in field order.
Result<kyr_geometry::PropertyList> layer_property_list(OGRLayerH layer, const std::vector<CrossParseRequest>& requests) {
  kyr_geometry::PropertyList out;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  // A field that cannot become a property fails the whole list instead of being skipped, because a
  // gap would shift the later properties away from their field indexes.
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH field = OGR_FD_GetFieldDefn(defn, i);
    const std::string name = OGR_Fld_GetNameRef(field);
    const AttributeValueKind kind = field_type_code(field);
    const CrossParseRequest* request = request_for(requests, name);
    // Tested before native_type, which has no entry for Color either, so that the message names
    // the cause. A request does not lift this refusal.
    if (kind == AttributeValueKind::Color) return kyr_helper::fail_message("Color properties are not supported.");
    const auto native = native_type(kind);
    if (!native)
      return kyr_helper::fail_message(request != nullptr ? "Unknown property kind"
                                                         : "Could not determine property type (attribute value not set).");
    if (request != nullptr) {
      // The column type later follows the property made here, not the field. That is how a text
      // field can end up filling a Timestamp column.
      KYR_TRY(auto named, cross_parse_property_new(*request, name, *native));
      out.emplace_back(std::move(named), kyr_geometry::PropertyAlignment::PointAligned);
    } else {
      out.emplace_back(name, kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(container_type_of(*native)));
    }
  }
  return out;
}

// Converts with truncation towards zero, so -2.7 gives -2. The bounds are tested first because
// casting a double outside the target range is undefined in C++.
std::int64_t saturating_i64(double f) {
  if (std::isnan(f)) return 0;
  // The constant is 2^63, which a double holds exactly; the largest int64 is one less and would
  // round up to it. Hence >= here: 2^63 itself already has to saturate.
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

Result<DateTime> parse_timestamp(const std::string& text, const std::string& field_name,
                                 const std::vector<CrossParseRequest>& requests) {
  const CrossParseRequest* r = request_for(requests, field_name);
  // A requested format is tried alone: when it does not match, the defaults below are not
  // consulted. A request without a format uses the defaults.
  if (r != nullptr && r->timestamp_format) {
    auto t = parse_date_time(text, *r->timestamp_format);
    if (!t) return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidTimestamp{*r->timestamp_format, text}));
    return t;
  }
  // The order matters little for usual texts: "01.02.2023 04:05:06" fails %+ at once, which wants
  // a four-digit year first, and is then read as 1 February.
  for (std::string_view format : {"%+", "%d.%m.%Y %H:%M:%S"}) {
    if (auto t = parse_date_time(text, format)) return t;
  }
  return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidTimestamp{std::string(kDefaultFormats), text}));
}

/// Appends one field's value to a column of values gathered for the sink.
Status push_value(PropertyValues& column, const std::optional<GdalField>& field, const std::vector<CrossParseRequest>& requests) {
  // The column's type picks the branch and the value must suit it. Each successful path appends
  // exactly one entry, which keeps the columns equally long.
  const auto unsupported = [] { return kyr_helper::fail_message("Unsupported property type"); };
  // A field GDAL cannot deliver for this feature leaves its slot empty, so that every column
  // keeps one value per vertex.
  ObjectAttributeValue value;
  std::string name;
  if (field) {
    name = field->name;
    KYR_TRY(value, field_value_to_attribute_value(field->value, field->name == "colorval"));
  }
  // A value that is not set is tested first in each branch and becomes an empty slot, whatever the
  // column's type.
  const auto tag = value.tag();
  switch (column.type()) {
  case PropertyValueType::Int64: {
    auto& c = column.as<PropertyValueType::Int64>();
    if (tag == AttributeValueKind::NotSet) c.push(std::nullopt);
    else if (const auto* i = std::get_if<std::int64_t>(&value.value)) c.push(*i);
    else if (const auto* f = std::get_if<double>(&value.value)) c.push(saturating_i64(*f));
    else return unsupported();
    return {};
  }
  case PropertyValueType::Float64: {
    auto& c = column.as<PropertyValueType::Float64>();
    if (tag == AttributeValueKind::NotSet) c.push(std::nullopt);
    else if (const auto* i = std::get_if<std::int64_t>(&value.value)) c.push(static_cast<double>(*i));
    else if (const auto* f = std::get_if<double>(&value.value)) c.push(*f);
    else return unsupported();
    return {};
  }
  // Takes integers only; a double value is refused, as it is in push_field.
  case PropertyValueType::Float32: {
    auto& c = column.as<PropertyValueType::Float32>();
    if (tag == AttributeValueKind::NotSet) c.push(std::nullopt);
    else if (const auto* i = std::get_if<std::int64_t>(&value.value)) c.push(static_cast<float>(*i));
    else return unsupported();
    return {};
  }
  case PropertyValueType::String: {
    auto& c = column.as<PropertyValueType::String>();
    if (tag == AttributeValueKind::NotSet) c.push(std::nullopt);
    else if (auto* s = std::get_if<std::string>(&value.value)) c.push(std::move(*s));
    else return unsupported();
    return {};
  }
  case PropertyValueType::Timestamp: {
    auto& c = column.as<PropertyValueType::Timestamp>();
    if (tag == AttributeValueKind::NotSet) c.push(std::nullopt);
    else if (const auto* t = std::get_if<DateTime>(&value.value)) c.push(*t);
    else if (const auto* s = std::get_if<std::string>(&value.value)) {
      // Text is accepted for a Timestamp column if it parses. A text that matches no format, an
      // empty one included, fails the read instead of leaving an empty slot.
      KYR_TRY(const DateTime at, parse_timestamp(*s, name, requests));
      c.push(at);
    } else {
      return unsupported();
    }
    return {};
  }
  default:
    return unsupported();
  }
}

/// Appends field `k` of a feature: scalar numbers and texts straight from GDAL, other kinds
/// through their attribute values; the same results as `push_value`.
Status push_field(PropertyValues& column, OGRFeatureH f, int k, OGRFieldType type, const std::string& name,
                  const std::vector<CrossParseRequest>& requests) {
  // These types are read directly, without building a GdalField for each value; lists, binary and
  // the remaining types take the slower way through push_value.
  if (type != OFTInteger && type != OFTInteger64 && type != OFTReal && type != OFTString && type != OFTDate &&
      type != OFTDateTime)
    return push_value(column, feature_field(f, k), requests);
  const auto unsupported = [] { return kyr_helper::fail_message("Unsupported property type"); };
  const PropertyValueType ct = column.type();
  // An unset or null field is settled before its type is compared with the column's, so a null
  // never causes a type failure in these five column types.
  if (!OGR_F_IsFieldSetAndNotNull(f, k)) {
    switch (ct) {
    case PropertyValueType::Int64: column.as<PropertyValueType::Int64>().push(std::nullopt); return {};
    case PropertyValueType::Float64: column.as<PropertyValueType::Float64>().push(std::nullopt); return {};
    case PropertyValueType::Float32: column.as<PropertyValueType::Float32>().push(std::nullopt); return {};
    case PropertyValueType::String: column.as<PropertyValueType::String>().push(std::nullopt); return {};
    case PropertyValueType::Timestamp: column.as<PropertyValueType::Timestamp>().push(std::nullopt); return {};
    default: return unsupported();
    }
  }
  if (type == OFTDate || type == OFTDateTime) {
    if (ct != PropertyValueType::Timestamp) return unsupported();
    // A date-time GDAL cannot place in time leaves the slot empty.
    column.as<PropertyValueType::Timestamp>().push(field_instant(f, k, type == OFTDate));
    return {};
  }
  if (type == OFTString) {
    // GDAL owns this text and may reuse it soon, so it is copied or parsed before any further call
    // on the feature.
    const char* text = OGR_F_GetFieldAsString(f, k);
    if (ct == PropertyValueType::String) {
      column.as<PropertyValueType::String>().push(std::string(text));
      return {};
    }
    if (ct == PropertyValueType::Timestamp) {
      KYR_TRY(const DateTime at, parse_timestamp(text, name, requests));
      column.as<PropertyValueType::Timestamp>().push(at);
      return {};
    }
    return unsupported();
  }
  if (type == OFTReal) {
    const double d = OGR_F_GetFieldAsDouble(f, k);
    if (ct == PropertyValueType::Float64) column.as<PropertyValueType::Float64>().push(d);
    else if (ct == PropertyValueType::Int64) column.as<PropertyValueType::Int64>().push(saturating_i64(d));
    else return unsupported();
    return {};
  }
  // Only OFTInteger and OFTInteger64 get this far, and the 64-bit getter serves both. In the
  // floating columns large values lose precision: a double is exact up to 2^53, a float up to
  // 2^24.
  const std::int64_t i = OGR_F_GetFieldAsInteger64(f, k);
  if (ct == PropertyValueType::Int64) column.as<PropertyValueType::Int64>().push(i);
  else if (ct == PropertyValueType::Float64) column.as<PropertyValueType::Float64>().push(static_cast<double>(i));
  else if (ct == PropertyValueType::Float32) column.as<PropertyValueType::Float32>().push(static_cast<float>(i));
  else return unsupported();
  return {};
}

/// Appends every field of a feature to the column of the same index, converted to the column's
/// type; the first refusal ends the step (values appended before it stay).
Status push_attribute_values(OGRFeatureH f, const std::vector<OGRFieldType>& field_types,
                             const std::vector<std::string>& field_names, std::vector<PropertyValues>& columns,
                             const std::vector<CrossParseRequest>& requests) {
  // Field k goes to column k, so the type and name lists must be at least as long as the columns.
  // After a failure the columns may differ in length; parse then returns without flushing them.
  for (std::size_t k = 0; k < columns.size(); ++k)
    KYR_TRY_VOID(push_field(columns[k], f, static_cast<int>(k), field_types[k], field_names[k], requests));
  return {};
}

} // namespace

// The work is done in one lambda so that every early return passes through in_gdal_file at the
// end, which adds the file and the current feature to the error.
Status MergeShapefileParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // Failures that name no file are named with it, and with the feature being read.
  std::string at;
  const auto read = [&]() -> Status {
    // Declared before the data set and therefore destroyed after it, so messages that GDAL raises
    // while closing the file still reach the log.
    const GdalLogScope log(kTarget);
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    // Must stay ahead of the dereference of model_name further down. It comes after the opening,
    // so a file that cannot be opened is reported first.
    if (!model_name) return kyr_helper::fail_message("No model name provided");
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    if (layer == nullptr) return kyr_helper::fail_message(std::string(kEmptyDataset));
    // TRUE lets GDAL scan the layer when the count is not at hand. The loop below relies on this
    // number for its end.
    const GIntBig count = OGR_L_GetFeatureCount(layer, TRUE);
    {
      // The kind of the first feature with a geometry: features without one are left out below.
      OGR_L_ResetReading(layer);
      Feature first(OGR_L_GetNextFeature(layer));
      // Remembers whether the layer had any feature at all, since first is also null after a
      // search that found no geometry. The two cases give different errors.
      const bool any = static_cast<bool>(first);
      while (first && OGR_F_GetGeometryRef(first.get()) == nullptr) first.reset(OGR_L_GetNextFeature(layer));
      OGR_L_ResetReading(layer);
      // The message already contains the file name, so it goes through named, which keeps
      // in_gdal_file from appending the name again.
      if (!first && any)
        return named(kyr_helper::fail_message(fmt::format("No feature of {} has a geometry", file_name)), file_name);
      if (!first) return kyr_helper::fail_message("Empty GDAL dataset");
      // One feature decides the type for the layer; later ones are checked singly in the loop by
      // their point count.
      KYR_TRY(const FeatureType type, feature_geometry_type(first.get()));
      if (type != FeatureType::PointSet) return kyr_helper::fail_message("The MergeShapefileParser only supports pointsets");
    }
    KYR_TRY(kyr_geometry::PropertyList properties, layer_property_list(layer, requests));
    std::vector<PropertyValues> pending;
    // Typed after the property, which a request may have changed, and built before the property
    // list is moved into the geometry.
    for (const auto& p : properties) pending.push_back(PropertyValues::empty(p.type()));
    std::vector<OGRFieldType> field_types;
    std::vector<std::string> field_names;
    {
      OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
      // Types and names are looked up once here, so that the loop need not ask the layer
      // definition again for each value.
      for (std::size_t k = 0; k < pending.size(); ++k) {
        OGRFieldDefnH field = OGR_FD_GetFieldDefn(defn, static_cast<int>(k));
        field_types.push_back(OGR_Fld_GetType(field));
        field_names.emplace_back(OGR_Fld_GetNameRef(field));
      }
    }

    // The properties start out with empty columns; their values arrive later through push_values.
    kyr_geometry::SubdividedGeometry whole{
        kyr_geometry::geometry_common_new(*model_name, kyr_geometry::Point{}, std::move(properties), {}, false), {}};
    KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
    KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));

    // Hands each gathered column to the sink under its property index and starts a fresh one of
    // the same type, so that no value is sent twice. Empty columns are skipped, which makes the
    // last call harmless when the batch has just been emptied.
    const auto flush = [&]() -> Status {
      for (std::size_t k = 0; k < pending.size(); ++k) {
        if (pending[k].is_empty()) continue;
        KYR_TRY_VOID(sink.push_values(k, pending[k]));
        pending[k] = PropertyValues::empty(pending[k].type());
      }
      return {};
    };

    std::uint64_t without_point = 0;
    std::vector<std::string> without_geometry;
    std::size_t batched = 0;
    OGR_L_ResetReading(layer);
    for (GIntBig i = 0; i < count; ++i) {
      Feature f(OGR_L_GetNextFeature(layer));
      // Set before the checks, so that a failure on this feature, even a missing one, names its
      // place.
      at = feature_at(layer, i);
      // Features are numbered from 0 without gaps; a missing number ends the read.
      if (!f || OGR_F_GetFID(f.get()) != i) return kyr_helper::fail_message(std::string(kEmptyDataset));
      OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
      if (g == nullptr) {
        // No point to carry the values, as for an empty point.
        without_geometry.push_back(fmt::format("feature {}", i));
        continue;
      }
      // A multi-point has sub-geometries and is refused here even if it holds a single point; a
      // line with several vertices is caught by the point count.
      if (OGR_G_GetGeometryCount(g) != 0) return kyr_helper::fail_message("Expected single point geometries");
      const int points = OGR_G_GetPointCount(g);
      if (points > 1) return kyr_helper::fail_message("Expected single point geometries");
      if (points == 0) {
        // No vertex to carry the values: the feature is left out as a whole.
        ++without_point;
        continue;
      }
      kyr_geometry::Point p;
      OGR_G_GetPoint(g, 0, &p.x, &p.y, &p.z);
      // The values are taken into the gathered columns before the feature is released.
      KYR_TRY_VOID(push_attribute_values(f.get(), field_types, field_names, pending, requests));
      f.reset();
      // Values were gathered first, so a feature whose values are refused never puts its point
      // into the sink. Between flushes the sink is ahead by up to 4096 points without values.
      KYR_TRY_VOID(sink.push_point(p));
      // Counts accepted points only. With 10000 of them, flushes happen after 4096 and 8192, and
      // the final flush carries the remaining 1808.
      if (++batched == kBatch) {
        KYR_TRY_VOID(flush());
        batched = 0;
      }
    }
    OGR_L_ResetReading(layer);
    // From here on a failure belongs to the whole file, so the last feature's place must not be
    // attached to it.
    at.clear();
    // Sends the last partial batch; this has to happen while the part is still open.
    KYR_TRY_VOID(flush());
    if (without_point != 0)
      KYR_WARN(kTarget, "{} point features without a point were left out of {}", without_point, file_name);
    if (!without_geometry.empty()) KYR_WARN(kTarget, "{}", without_geometry_text(without_geometry, file_name));
    KYR_TRY_VOID(sink.end_part());
    return sink.end_geometry();
  };
  auto read_back = read(); // before `at` is taken: the reading moves it
  return in_gdal_file(std::move(read_back), file_name, at);
}

// Gives one record for the whole file, since its features are merged, and does not walk them to
// check that they are points.
Result<std::vector<GeometryFileHeader>> parse_merged_shapefile_header(const FileSource& source,
                                                                      std::string_view file_name,
                                                                      const GdalHeaderOptions& options) {
  const auto read = [&]() -> Result<std::vector<GeometryFileHeader>> {
    // Another feature class type is not an error: the result is an empty list, and the file is not
    // opened.
    if (options.fc_geometry_type != FeatureType::PointSet) {
      KYR_DEBUG(kTarget, "Unknown file type: {}", feature_type_name(options.fc_geometry_type));
      return std::vector<GeometryFileHeader>{};
    }
    const GdalLogScope log(kTarget);
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    GeometryFileHeader h;
    // The data set's own spatial reference wins, and the layer's is asked only when this gives
    // none. A reference that is found but cannot be put into header form fails the whole listing.
    if (Srs srs = identified_copy(GDALGetSpatialRef(ds.get()))) {
      KYR_TRY(auto s, layer_srs_from_spatial_ref(srs.get()));
      h.srs = std::move(s);
    }
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    if (layer == nullptr) return gdal_failure("GDALDatasetGetLayer");
    if (!h.srs) {
      if (Srs srs = identified_copy(OGR_L_GetSpatialRef(layer))) {
        KYR_TRY(auto s, layer_srs_from_spatial_ref(srs.get()));
        h.srs = std::move(s);
      }
    }
    h.name = base_name_of(file_name);
    h.feature_type = FeatureType::PointSet;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
      OGRFieldDefnH field = OGR_FD_GetFieldDefn(defn, i);
      // Lists the native types, as no requests are known here; a parse with requests may deliver
      // other types for the same fields.
      if (const auto native = native_type(field_type_code(field)))
        h.properties.push_back(HeaderPropertyDescriptor{OGR_Fld_GetNameRef(field), 0, *native});
    }
    return std::vector<GeometryFileHeader>{std::move(h)};
  };
  // No feature is read singly here, so failures are placed in the file alone.
  return in_gdal_file(read(), file_name);
}

} // namespace kyr_parsers::gdal_based
