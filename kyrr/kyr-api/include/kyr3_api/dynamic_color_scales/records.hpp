#pragma once
// The records in which dynamic colour scales cross the exported interface. Colours carry an
// opacity (`Color`: a, r, g, b), bit for bit. The kind of a scale is 0 continuous, 1 discrete;
// on the wire a constrained scale adds 2, which the result records do not keep.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api::dynamic_color_scales {

enum class DynamicColorScaleTypeAbi : std::uint8_t { Continuous, Discrete };

/// A stored scale without its entries.
struct ColorScaleAbi {
  std::int64_t id = 0;
  std::string label;
  Color ndv_color;
  DynamicColorScaleTypeAbi scale_type = DynamicColorScaleTypeAbi::Continuous;
  std::string regex;
  bool ndv_color_dominates = false;
  std::string ndv_label;
  WebAccessLevelAbi access_level = WebAccessLevelAbi::Public;
  friend bool operator==(const ColorScaleAbi&, const ColorScaleAbi&) = default;
};

struct DynamicColorValueIntervalAbi {
  std::int64_t id = 0;
  std::string label;
  Color color;
  double to_value = 0;
  friend bool operator==(const DynamicColorValueIntervalAbi&, const DynamicColorValueIntervalAbi&) = default;
};

struct DynamicColorValueQuantumAbi {
  std::int64_t id = 0;
  std::string label;
  Color color;
  std::string value;
  std::int32_t order = 0;
  friend bool operator==(const DynamicColorValueQuantumAbi&, const DynamicColorValueQuantumAbi&) = default;
};

/// A stored scale with its entries: an entry list the server sent empty is absent.
struct ColorScaleWithValuesAbi {
  std::int64_t id = 0;
  std::string label;
  Color ndv_color;
  DynamicColorScaleTypeAbi scale_type = DynamicColorScaleTypeAbi::Continuous;
  std::string regex;
  bool ndv_color_dominates = false;
  std::string ndv_label;
  WebAccessLevelAbi access_level = WebAccessLevelAbi::Public;
  std::optional<std::vector<DynamicColorValueIntervalAbi>> interval_dcv;
  std::optional<std::vector<DynamicColorValueQuantumAbi>> quantum_dcv;
  std::optional<ConstraintDynamicColorScaleInfo> constraint_info;
  friend bool operator==(const ColorScaleWithValuesAbi&, const ColorScaleWithValuesAbi&) = default;
};

/// The wire number of a scale's kind: 2 x (constrained) + the kind's index.
std::int32_t scale_type_to_wire(DynamicColorScaleTypeAbi kind, bool constrained);

} // namespace kyr3_api::dynamic_color_scales

KYR_CODEC_ENUM(kyr3_api::dynamic_color_scales::DynamicColorScaleTypeAbi, 2);
KYR_CODEC_RECORD(kyr3_api::dynamic_color_scales::ColorScaleAbi, id, label, ndv_color, scale_type, regex,
                 ndv_color_dominates, ndv_label, access_level);
KYR_CODEC_RECORD(kyr3_api::dynamic_color_scales::DynamicColorValueIntervalAbi, id, label, color, to_value);
KYR_CODEC_RECORD(kyr3_api::dynamic_color_scales::DynamicColorValueQuantumAbi, id, label, color, value, order);
KYR_CODEC_RECORD(kyr3_api::dynamic_color_scales::ColorScaleWithValuesAbi, id, label, ndv_color, scale_type, regex,
                 ndv_color_dominates, ndv_label, access_level, interval_dcv, quantum_dcv, constraint_info);
