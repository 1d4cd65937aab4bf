/*
 * Declares the plain value types that carry a caller's arguments through the exported interface,
 * then registers them with the codec at global scope. The types only hold and compare data:
 * nothing here checks a range, a name or an id. Larger requests are built by nesting, so a parse
 * request holds a polygon, whose source is either a stored id or a file. The field lists at the
 * end fix the encoded order, so a change to a struct has to be matched in its codec line and by
 * whoever encodes or decodes the other side. Enumerators and variant alternatives are exchanged by
 * position and must not be reordered.
 */
#pragma once
// Argument records of the exported interface: how a request names an SRS, the section and
// borehole parameters, polygons and files to read, the parse and hull-upload requests, and the
// colour entries of colour maps, colour schemes and dynamic colour scales.
//
// Every record travels as its fields in declared order (see kyr_helper/codec.hpp); every
// enumeration with a payload is a std::variant whose alternative index is the exchanged index.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/options.hpp"

namespace kyr3_api {

// ---- SRS requests --------------------------------------------------------------------------

enum class AxisMappingAbi : std::uint8_t { TraditionalGis, AuthorityCompliant };
// Numbered 0 to 3 in this order; the name table and the codec count of 4 below both depend on it.
enum class SrsParamTypeAbi : std::uint8_t { Esri, Wkt, Proj4, Epsg };

template <>
struct EnumNames<AxisMappingAbi> {
  static constexpr std::string_view type = "AxisMappingAbi";
  // Names stand in enumerator order. The array takes its length from the list, so a new enumerator
  // needs its name added here at the same position.
  static constexpr auto names = std::to_array<std::string_view>({"TraditionalGis", "AuthorityCompliant"});
};
template <>
struct EnumNames<SrsParamTypeAbi> {
  static constexpr std::string_view type = "SrsParamTypeAbi";
  static constexpr auto names = std::to_array<std::string_view>({"Esri", "Wkt", "Proj4", "Epsg"});
};

/// An SRS given by its definition.
struct RequestSrsParamAbi {
  SrsParamTypeAbi param_type = SrsParamTypeAbi::Esri;
  // Kept as text for every param_type, so an EPSG code is held as digits such as "4326", not as a
  // number.
  std::string definition;
  friend bool operator==(const RequestSrsParamAbi&, const RequestSrsParamAbi&) = default;
};

/// An SRS stored on the server, by its id.
struct SrsDbIdAbi {
  std::int32_t id = 0;
  friend bool operator==(const SrsDbIdAbi&, const SrsDbIdAbi&) = default;
};

/// 0 DbId, 1 Param.
using RequestSrsVariantAbi = std::variant<SrsDbIdAbi, RequestSrsParamAbi>;
// Pins the exchanged indexes at compile time. Swapping the alternatives would otherwise still
// compile here, yet index 0 would then announce a definition where the other side expects an id.
static_assert(std::is_same_v<std::variant_alternative_t<0, RequestSrsVariantAbi>, SrsDbIdAbi>);
static_assert(std::is_same_v<std::variant_alternative_t<1, RequestSrsVariantAbi>, RequestSrsParamAbi>);

/// The SRS in which a request wants coordinates, or in which given coordinates are expressed.
struct RequestSrsAbi {
  // A default-constructed request holds the first alternative, a stored SRS with id 0, so callers
  // have to set this explicitly.
  RequestSrsVariantAbi variant;
  // Absent is a state of its own and compares unequal to TraditionalGis, although that enumerator
  // has the value 0.
  std::optional<AxisMappingAbi> axis_mapping;
  friend bool operator==(const RequestSrsAbi&, const RequestSrsAbi&) = default;
};

/// DbId(7) or Param(RequestSrsParamAbi { param_type: Epsg, definition: "4326" }).
void debug_write(kyr_helper::DebugWriter& w, const RequestSrsVariantAbi& v);
// SrsDbIdAbi gets no debug record of its own; its id is written through the variant overload
// declared above.
KYR_DEBUG_RECORD(RequestSrsParamAbi, "RequestSrsParamAbi", param_type, definition)
KYR_DEBUG_RECORD(RequestSrsAbi, "RequestSrsAbi", variant, axis_mapping)

// ---- sections, boreholes, polygons and files -----------------------------------------------

struct CrossSectionParametersAbi {
  // The limits are optional because 0 is a valid height: an absent min_height and a min_height of
  // 0.0 are different requests.
  std::optional<double> min_height;
  std::optional<double> max_height;
  std::optional<double> point_projection_distance;
  friend bool operator==(const CrossSectionParametersAbi&, const CrossSectionParametersAbi&) = default;
};

// The length limit is separate from the ray. The ray's direction is stored as given and is not
// normalised here.
struct SingleBoreholeParamsAbi {
  std::optional<double> max_bore_length;
  Ray3 ray;
  friend bool operator==(const SingleBoreholeParamsAbi&, const SingleBoreholeParamsAbi&) = default;
};

struct UploadHullGeometryRequestAbi {
  std::string file_path;
  FileFormat file_format = FileFormat::SFS;
  std::int64_t geometry_id = 0;
  std::string main_file_name;
  friend bool operator==(const UploadHullGeometryRequestAbi&,
                         const UploadHullGeometryRequestAbi&) = default;
};

/// A file to read: `file_name` inside the directory `file_path`.
struct FileParamsAbi {
  std::string file_name;
  std::string file_path;
  FileFormat file_format = FileFormat::SFS;
  friend bool operator==(const FileParamsAbi&, const FileParamsAbi&) = default;
};

/// A stored geometry, by its id.
struct GeometryDbIdAbi {
  std::int64_t id = 0;
  friend bool operator==(const GeometryDbIdAbi&, const GeometryDbIdAbi&) = default;
};

/// 0 DbId, 1 File.
using PolygonSourceAbi = std::variant<GeometryDbIdAbi, FileParamsAbi>;
// With two alternatives, fixing the file at index 1 leaves index 0 for the stored geometry.
static_assert(std::is_same_v<std::variant_alternative_t<1, PolygonSourceAbi>, FileParamsAbi>);

// A default-constructed polygon refers to stored geometry id 0 and has no rings and no height
// limits.
struct PolygonAbi {
  PolygonSourceAbi source;
  std::optional<double> z_min;
  std::optional<double> z_max;
  // One inner vector per ring, its points in sequence. The record does not enforce closure or a
  // minimum number of points.
  std::vector<std::vector<Point>> rings;
  friend bool operator==(const PolygonAbi&, const PolygonAbi&) = default;
};

using kyr_writers::IfcPeuckerParams;

// Unlike the other records here it has no equality operator, so two parse requests cannot be
// compared directly.
struct ParseRequestAbi {
  PolygonAbi object;
  std::optional<IfcPeuckerParams> ifc_settings;
};

// ---- colour entries ------------------------------------------------------------------------

struct NewColormapQuantum {
  // A discrete entry carries its own rank in `ordering`, so its place in a list need not express
  // the order.
  std::string label;
  std::string value;
  ColorNoAlpha color;
  std::int64_t ordering = 0;
  friend bool operator==(const NewColormapQuantum&, const NewColormapQuantum&) = default;
};
// Only the end value is stored, with neither a start value nor a rank. The sequence of the
// segments in their list is therefore the only thing that tells how they follow each other, and it
// must be preserved.
struct NewColormapSegment {
  std::string label;
  double to_value = 0;
  ColorNoAlpha to_color;
  friend bool operator==(const NewColormapSegment&, const NewColormapSegment&) = default;
};
struct ColorSchemeQuantum {
  ColorNoAlpha color;
  std::int64_t ordering = 0;
  friend bool operator==(const ColorSchemeQuantum&, const ColorSchemeQuantum&) = default;
};
// Like NewColormapSegment but without a label; here too the list sequence carries the order.
struct ColorSchemeSegment {
  double to_value = 0;
  ColorNoAlpha to_color;
  friend bool operator==(const ColorSchemeSegment&, const ColorSchemeSegment&) = default;
};
/// The entries of a colour scheme; the alternative index is the exchanged one (0 Discrete).
using ColorSchemeEntriesAbi =
    std::variant<std::vector<ColorSchemeQuantum>, std::vector<ColorSchemeSegment>>;

// Uses Color, which has an alpha channel and is encoded as a, r, g, b, whereas the colour-map
// segments use ColorNoAlpha.
struct NewDynamicColorValueInterval {
  std::string label;
  Color color;
  double to_value = 0;
  friend bool operator==(const NewDynamicColorValueInterval&,
                         const NewDynamicColorValueInterval&) = default;
};
struct NewDynamicColorValueQuantum {
  std::string label;
  Color color;
  std::string value;
  // 32 bits wide, while `ordering` in NewColormapQuantum has 64, so the two fields are not
  // interchangeable in encoded form.
  std::int32_t order = 0;
  friend bool operator==(const NewDynamicColorValueQuantum&,
                         const NewDynamicColorValueQuantum&) = default;
};
/// The entries of a dynamic colour scale: 0 intervals, 1 quanta.
using NewDynamicColorValues =
    std::variant<std::vector<NewDynamicColorValueInterval>, std::vector<NewDynamicColorValueQuantum>>;

// Holds the names of the columns, not colour values.
struct ColorRgbColumns {
  std::string color_r_column, color_g_column, color_b_column;
  friend bool operator==(const ColorRgbColumns&, const ColorRgbColumns&) = default;
};
struct ColorRgbaColumns {
  std::string color_r_column, color_g_column, color_b_column, color_a_column;
  friend bool operator==(const ColorRgbaColumns&, const ColorRgbaColumns&) = default;
};
/// The column that holds a colour as hexadecimal text.
struct ColorHexColumn {
  std::string column;
  friend bool operator==(const ColorHexColumn&, const ColorHexColumn&) = default;
};
/// 0 Rgb, 1 Hex.
using ColorColumn = std::variant<ColorRgbColumns, ColorHexColumn>;
/// 0 Rgba, 1 Hex.
using ConstraintColorColumns = std::variant<ColorRgbaColumns, ColorHexColumn>;

struct ConstraintColormapInfo {
  std::string constraint_table_name;
  std::string constraint_schema_name;
  // A 32-bit number despite its name; no address text is stored here.
  std::int32_t constraint_url = 0;
  std::string value_column;
  ColorColumn color_column;
  std::string label_column;
  std::string order_column;
  friend bool operator==(const ConstraintColormapInfo&, const ConstraintColormapInfo&) = default;
};
// Close to ConstraintColormapInfo but encoded differently: the schema name may be absent, and the
// colour columns include alpha unless the colour is hexadecimal text.
struct ConstraintDynamicColorScaleInfo {
  std::string constraint_table_name;
  std::optional<std::string> constraint_schema_name;
  std::int32_t constraint_url = 0;
  std::string value_column;
  ConstraintColorColumns color_column;
  std::string label_column;
  std::string order_column;
  friend bool operator==(const ConstraintDynamicColorScaleInfo&,
                         const ConstraintDynamicColorScaleInfo&) = default;
};

/// The scale of a constrained colour map: 0 continuous, 1 discrete.
enum class MapTypeAbi : std::uint8_t { Continuous, Discrete };
template <>
struct EnumNames<MapTypeAbi> {
  static constexpr std::string_view type = "MapTypeAbi";
  static constexpr auto names = std::to_array<std::string_view>({"Continuous", "Discrete"});
};

struct CompleteConstraintColormapInfo {
  ConstraintColormapInfo constraint_info;
  MapTypeAbi scale_type = MapTypeAbi::Continuous;
  friend bool operator==(const CompleteConstraintColormapInfo&,
                         const CompleteConstraintColormapInfo&) = default;
};

/// Colour-map file kinds and dynamic colour scale kinds, taken alone as arguments.
enum class ColormapFileKindAbi : std::uint8_t { Xcmap, StratigraphicXml, ColorPaletteTable };
enum class DynamicColorScaleKindAbi : std::uint8_t { Kind0, Kind1, Kind2 };

} // namespace kyr3_api

// The second argument is the number of enumerators, so 2 covers the values 0 and 1. Raise it
// together with the enumeration.
KYR_CODEC_ENUM(kyr3_api::AxisMappingAbi, 2);
KYR_CODEC_ENUM(kyr3_api::SrsParamTypeAbi, 4);
KYR_CODEC_ENUM(kyr3_api::MapTypeAbi, 2);
KYR_CODEC_ENUM(kyr3_api::ColormapFileKindAbi, 3);
KYR_CODEC_ENUM(kyr3_api::DynamicColorScaleKindAbi, 3);
KYR_CODEC_RECORD(kyr3_api::RequestSrsParamAbi, param_type, definition);
KYR_CODEC_RECORD(kyr3_api::SrsDbIdAbi, id);
// The variant travels as its index followed by the chosen record. For EPSG "4326" that is index 1,
// then param_type 3, then the text, and after these the optional axis mapping.
KYR_CODEC_RECORD(kyr3_api::RequestSrsAbi, variant, axis_mapping);
KYR_CODEC_RECORD(kyr3_api::CrossSectionParametersAbi, min_height, max_height,
                 point_projection_distance);
KYR_CODEC_RECORD(kyr3_api::SingleBoreholeParamsAbi, max_bore_length, ray);
KYR_CODEC_RECORD(kyr3_api::UploadHullGeometryRequestAbi, file_path, file_format, geometry_id,
                 main_file_name);
KYR_CODEC_RECORD(kyr3_api::FileParamsAbi, file_name, file_path, file_format);
KYR_CODEC_RECORD(kyr3_api::GeometryDbIdAbi, id);
KYR_CODEC_RECORD(kyr3_api::PolygonAbi, source, z_min, z_max, rings);
// This record belongs to kyr_writers but receives its encoded form here, since the parse request
// below contains it.
KYR_CODEC_RECORD(kyr_writers::IfcPeuckerParams, h_relative_deviation, h_absolute_deviation,
                 v_relative_deviation, v_absolute_deviation, ifc_step_constant);
KYR_CODEC_RECORD(kyr3_api::ParseRequestAbi, object, ifc_settings);
KYR_CODEC_RECORD(kyr3_api::NewColormapQuantum, label, value, color, ordering);
KYR_CODEC_RECORD(kyr3_api::NewColormapSegment, label, to_value, to_color);
KYR_CODEC_RECORD(kyr3_api::ColorSchemeQuantum, color, ordering);
KYR_CODEC_RECORD(kyr3_api::ColorSchemeSegment, to_value, to_color);
KYR_CODEC_RECORD(kyr3_api::NewDynamicColorValueInterval, label, color, to_value);
// The colour comes before the value, as in the struct, whereas NewColormapQuantum has the value
// first.
KYR_CODEC_RECORD(kyr3_api::NewDynamicColorValueQuantum, label, color, value, order);
KYR_CODEC_RECORD(kyr3_api::ColorRgbColumns, color_r_column, color_g_column, color_b_column);
KYR_CODEC_RECORD(kyr3_api::ColorRgbaColumns, color_r_column, color_g_column, color_b_column,
                 color_a_column);
KYR_CODEC_RECORD(kyr3_api::ColorHexColumn, column);
KYR_CODEC_RECORD(kyr3_api::ConstraintColormapInfo, constraint_table_name, constraint_schema_name,
                 constraint_url, value_column, color_column, label_column, order_column);
KYR_CODEC_RECORD(kyr3_api::ConstraintDynamicColorScaleInfo, constraint_table_name,
                 constraint_schema_name, constraint_url, value_column, color_column, label_column,
                 order_column);
KYR_CODEC_RECORD(kyr3_api::CompleteConstraintColormapInfo, constraint_info, scale_type);
