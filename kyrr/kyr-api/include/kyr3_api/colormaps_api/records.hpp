#pragma once
// The records in which colour maps cross the exported interface: the entries a caller stores or
// writes to a file, the descriptions and entries the server keeps, and the kind numbers of the
// wire. Colours are ColorNoAlpha throughout, carried bit for bit.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api::colormaps_api {

/// The entries of a colour map to store or to write: 0 segments, 1 quanta, 2 a constraint.
using NewColormapEntries =
    std::variant<std::vector<NewColormapSegment>, std::vector<NewColormapQuantum>, CompleteConstraintColormapInfo>;
static_assert(std::is_same_v<std::variant_alternative_t<2, NewColormapEntries>, CompleteConstraintColormapInfo>);

/// The description of a stored colour map. `map_type` is the scale's kind; whether the map is
/// constrained shows only in the `constraint_info` of a fetched map.
struct ColormapDescAbi {
  std::int64_t id = 0;
  std::string name;
  ColorNoAlpha nodata_color;
  std::string regex;
  WebAccessLevelAbi web_access_level = WebAccessLevelAbi::Public;
  bool nodata_is_transparent = false;
  MapTypeAbi map_type = MapTypeAbi::Continuous;
  std::string updated_at;
  friend bool operator==(const ColormapDescAbi&, const ColormapDescAbi&) = default;
};

struct ColormapSegmentAbi {
  std::int64_t id = 0;
  std::string label;
  double to_value = 0;
  ColorNoAlpha to_color;
  friend bool operator==(const ColormapSegmentAbi&, const ColormapSegmentAbi&) = default;
};

struct ColormapQuantumAbi {
  std::int64_t id = 0;
  std::string label;
  std::string value;
  ColorNoAlpha color;
  std::int64_t ordering = 0;
  friend bool operator==(const ColormapQuantumAbi&, const ColormapQuantumAbi&) = default;
};

/// 0 segments, 1 quanta.
using ColormapEntriesAbi = std::variant<std::vector<ColormapSegmentAbi>, std::vector<ColormapQuantumAbi>>;

/// A whole stored colour map: its segments exactly when continuous, its quanta when discrete.
struct ColormapAbi {
  ColormapDescAbi desc;
  ColormapEntriesAbi entries;
  std::optional<ConstraintColormapInfo> constraint_info;
  friend bool operator==(const ColormapAbi&, const ColormapAbi&) = default;
};

/// The number of a map's kind on the wire: 2 x (constrained) + the kind's index.
std::int32_t map_type_to_wire(MapTypeAbi kind, bool constrained);
/// The kind of a wire number: 0 and 2 continuous, 1 and 3 discrete; nothing for another number.
std::optional<MapTypeAbi> map_type_from_wire(std::int32_t wire);

} // namespace kyr3_api::colormaps_api

KYR_CODEC_RECORD(kyr3_api::colormaps_api::ColormapDescAbi, id, name, nodata_color, regex, web_access_level,
                 nodata_is_transparent, map_type, updated_at);
KYR_CODEC_RECORD(kyr3_api::colormaps_api::ColormapSegmentAbi, id, label, to_value, to_color);
KYR_CODEC_RECORD(kyr3_api::colormaps_api::ColormapQuantumAbi, id, label, value, color, ordering);
KYR_CODEC_RECORD(kyr3_api::colormaps_api::ColormapAbi, desc, entries, constraint_info);
