#pragma once
// The results of the header and line parsing exports: one record per geometry a file holds
// (what an upload of the file would create) and the vertices of a file's first line.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr3_api::parser_api {

/// How the heights of a geometry are measured: in space, or as (seismic) time.
enum class ZAxisDomainAbi : std::uint8_t { Spatial, Temporal, Unknown };

/// One attribute of a parsed header: its name, its value and its data type.
struct ParsedAttributeAbi {
  std::string name;
  kyr_geometry::ObjectAttributeValue value;
  AttributeDataTypeAbi data_type = AttributeDataTypeAbi::Int;
  friend bool operator==(const ParsedAttributeAbi&, const ParsedAttributeAbi&) = default;
};

/// The SRS a header reports: its PROJ.4 text and its EPSG code, each where known.
struct ParsedSrsAbi {
  std::optional<std::string> proj4;
  std::optional<std::int32_t> epsg;
  friend bool operator==(const ParsedSrsAbi&, const ParsedSrsAbi&) = default;
};

/// One geometry of a parsed file header. The offsets are the object's byte range in its file
/// (all bits set when there is none), to be handed back as the read offsets of an upload.
struct ParsedHeaderAbi {
  std::string name;
  std::optional<kyr_geometry::color::Color> color;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  ZAxisDomainAbi z_axis_domain = ZAxisDomainAbi::Spatial;
  std::vector<ParsedAttributeAbi> attributes;
  std::vector<NewFeaturePropertyAbi> properties;
  /// (kind, path) of each texture file the geometry's material names.
  std::vector<std::pair<std::string, std::string>> textures;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::optional<ParsedSrsAbi> srs;
  std::optional<std::string> subfeature_id;
  friend bool operator==(const ParsedHeaderAbi&, const ParsedHeaderAbi&) = default;
};

/// The vertices of the first line of a file, in the line's order.
struct ParsedLineAbi {
  std::vector<kyr_geometry::Point> points;
  friend bool operator==(const ParsedLineAbi&, const ParsedLineAbi&) = default;
};

/// A reader's header as the exported record. An attribute of unknown kind fails the header with
/// "Unknown parser attribute kind."; a header without a geometry kind is a reader fault (panic).
kyr_helper::Result<ParsedHeaderAbi> parsed_header_to_abi(kyr_parsers::GeometryFileHeader header);

/// Appends the exported encoding of a parsed header: its fields in declared order, the colour as
/// an option of four 32-bit values, the kinds as 32-bit indices.
void encode_parsed_header(kyr_helper::codec::Writer& w, const ParsedHeaderAbi& header);

} // namespace kyr3_api::parser_api

KYR_CODEC_ENUM(kyr3_api::parser_api::ZAxisDomainAbi, 3);
KYR_CODEC_RECORD(kyr3_api::parser_api::ParsedAttributeAbi, name, value, data_type);
KYR_CODEC_RECORD(kyr3_api::parser_api::ParsedSrsAbi, proj4, epsg);
KYR_CODEC_RECORD(kyr3_api::parser_api::ParsedHeaderAbi, name, color, feature_type, z_axis_domain, attributes,
                 properties, textures, start_offset, end_offset, srs, subfeature_id);
KYR_CODEC_RECORD(kyr3_api::parser_api::ParsedLineAbi, points);
