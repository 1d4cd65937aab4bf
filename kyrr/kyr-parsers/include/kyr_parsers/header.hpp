#pragma once
// The header preview of one geometry of an input file, as the readers' header parsing yields it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers {

/// The feature type of the readers' headers and header filters: the file geometry type of the
/// names of kyr_helper, under the readers' name.
using FeatureGeometryType = kyr_helper::FileGeometryType;

struct HeaderPropertyDescriptor {
  std::string name;
  std::uint8_t alignment = 0; ///< 0 point or vertex, 1 cell
  ParserPropertyType value_type = ParserPropertyType::Float64;
  friend bool operator==(const HeaderPropertyDescriptor&, const HeaderPropertyDescriptor&) = default;
};

/// The discrete colour map of the regions of one geometry.
struct RegionColorTable {
  std::string name;
  std::vector<kyr_geometry::color::ColormapQuantum> entries;
  kyr_geometry::color::ColorNoAlpha missing_color;
  bool missing_transparent = true;
  friend bool operator==(const RegionColorTable&, const RegionColorTable&) = default;
};

/// The SRS of a geometry as its header reports it: its PROJ.4 text and its EPSG code, each
/// absent when the SRS has no such form.
struct LayerSrs {
  std::optional<std::string> proj4;
  std::optional<std::int32_t> epsg;
  friend bool operator==(const LayerSrs&, const LayerSrs&) = default;
};

struct GeometryFileHeader {
  std::string name;
  std::vector<RegionColorTable> region_colors;
  kyr_geometry::AttributeList attributes;
  std::vector<HeaderPropertyDescriptor> properties;
  std::int64_t start = -1; ///< byte offsets of the geometry in its file; -1 when there are none
  std::int64_t end = -1;
  std::optional<kyr_geometry::color::Color> color;
  /// The z-axis kind of the geometry: spatial (false), temporal (true), or absent for either
  /// (the mesh and event readers, whose files say nothing of it).
  std::optional<bool> temporal_z_axis = false;
  FeatureGeometryType feature_type = FeatureGeometryType::Undefined;
  std::optional<LayerSrs> srs;
  /// Texture files the geometry's material names: (kind, path), mesh formats only.
  std::vector<std::pair<std::string, std::string>> textures;
  /// The kind of each attribute, in the attributes' order, where the listing types its columns
  /// (a null value still names its column's kind); empty when each kind is its value's.
  std::vector<kyr_geometry::ObjectAttributeValue::Tag> attribute_kinds;
  /// The path that selects this object again when the file is read (the parsing option
  /// `subfeature_id`); absent for files of one object per name.
  std::optional<std::string> subfeature_id;
};

} // namespace kyr_parsers
