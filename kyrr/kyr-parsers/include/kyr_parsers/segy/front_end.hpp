#pragma once
// What the three SEG-Y readers share: their settings, the opening of a file with the user's
// values converted into the system's units, the z-axis rules, the world position of a trace, the
// offset of a 2D line and the special attributes that describe the file's headers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_parsers/input.hpp"
#include "pemo_segy_in/segy_file.hpp"

namespace kyr_parsers::segy {

using kyr_geometry::Point;
using pemo_segy_in::MeasurementSystem;
using pemo_segy_in::SegyFile;
using pemo_segy_in::SegySettings;
using pemo_segy_in::SegyTrace;

enum class SegyZAxisType : std::uint8_t { Spatial = 0, Temporal = 1, Any = 2 };
enum class SegyDimensionality : std::uint8_t { TwoD = 0, ThreeD = 1, FourD = 2 };

/// No, or Temporal with the divisor of time values.
struct CustomDepthUnit {
  std::optional<double> temporal_divisor;
  friend bool operator==(const CustomDepthUnit&, const CustomDepthUnit&) = default;
};

/// A navigation file not read yet, or its points.
struct NavigationLine {
  std::variant<std::string, std::vector<Point>> value;
  friend bool operator==(const NavigationLine&, const NavigationLine&) = default;
};

struct ExtendedSegySettings {
  SegyZAxisType z_axis_type = SegyZAxisType::Any;
  SegyDimensionality dimensionality = SegyDimensionality::ThreeD;
  CustomDepthUnit custom_depth_unit;
  SegySettings general_segy_settings;
  std::optional<NavigationLine> navigation_line;
  friend bool operator==(const ExtendedSegySettings&, const ExtendedSegySettings&) = default;
};

void debug_write(kyr_helper::DebugWriter& w, SegyZAxisType t);
void debug_write(kyr_helper::DebugWriter& w, SegyDimensionality d);
void debug_write(kyr_helper::DebugWriter& w, const CustomDepthUnit& u);
void debug_write(kyr_helper::DebugWriter& w, const NavigationLine& n);
void debug_write(kyr_helper::DebugWriter& w, const ExtendedSegySettings& s);

struct SegyZAxis {
  CustomDepthUnit custom_depth_unit;
  SegyZAxisType z_axis_type = SegyZAxisType::Any;
  /// The Temporal divisor, else 1000.
  double time_divisor() const { return custom_depth_unit.temporal_divisor.value_or(1000.0); }
};

/// An opened input: converted settings, the file, the z-axis, the joined path, navigation points.
struct SegyInput {
  SegySettings settings;
  SegyFile file;
  SegyZAxis z_axis;
  std::string path;
  std::vector<Point> navigation_points;
};

/// Where a reading of a SEG-Y file failed, as far as it knows: the trace (from 1, in file order)
/// at which the scan stopped, the inline and crossline of the grid trace whose samples failed,
/// or a byte of the file (where the failing trace's samples begin, or where a short file ends).
struct SegyPlace {
  std::optional<std::uint64_t> trace;
  std::optional<std::pair<std::int32_t, std::int32_t>> grid_trace;
  std::optional<std::uint64_t> offset;
};

/// A failure of reading `file_name` with the file and the place appended to its text:
/// " (<file>, trace N)", " (<file>, trace at inline I, crossline X)", " (<file>, byte N)" or
/// " (<file>)". A text that names the file and its place itself is located where it is raised
/// and stays as it is.
kyr_helper::ErrorReport in_segy_file(kyr_helper::ErrorReport e, std::string_view file_name, const SegyPlace& at);

/// 3.28084 for Feet, else 1.
double length_factor(MeasurementSystem m);

/// Opens `file_path` of the source (an input directory only: the in-memory cache fails with
/// "not implemented"; the name must stay inside the directory) and converts the user's values.
/// `samples`: whether the scan keeps the samples it reads along with the headers; `headers`:
/// whether it keeps whole headers or only the traces' keys. Where the scan stopped goes to
/// `failed_at`; a name that is not valid UTF-8 or leaves the directory is refused with a text
/// that names it.
Result<SegyInput> open_segy_input(const FileSource& source, std::string_view file_path,
                                  ExtendedSegySettings settings,
                                  pemo_segy_in::ScannedSamples samples = pemo_segy_in::ScannedSamples::Drop,
                                  pemo_segy_in::ScannedHeaders headers = pemo_segy_in::ScannedHeaders::Full,
                                  SegyPlace* failed_at = nullptr);
/// IncompatibleZAxis for a Temporal custom unit on a Spatial z-axis.
Result<SegyZAxis> segy_z_axis(const ExtendedSegySettings& settings);
/// Divides the user's lengths (override_u, override_v, origin, parsed navigation points) into
/// metres: x and y by the horizontal factor; z by the vertical factor on a Spatial or Any axis.
/// On a Temporal axis z values are taken to be in the units trace positions have already.
Status apply_segy_units(ExtendedSegySettings& settings, const SegyFile& file);
/// The world position of a trace (x, y scaled and in metres; z from the elevation or the time).
Point trace_position(const SegyTrace& trace, const SegyFile& file, const SegyZAxis& z_axis);
/// Horizontal position of a trace, as the grid reader uses it.
std::pair<double, double> trace_xy(const SegyTrace& trace, const SegyFile& file,
                                   std::optional<MeasurementSystem> units);
std::pair<double, double> trace_xy(const pemo_segy_in::TraceKey& trace, const SegyFile& file,
                                   std::optional<MeasurementSystem> units);
/// origin minus the reference point (first navigation point when there are two or more, else the
/// first trace); none without origin.
Result<std::optional<Point>> segy_2d_offset(const SegyFile& file, const std::optional<pemo_segy_in::Triple>& origin,
                                            const SegyZAxis& z_axis, std::vector<Point> navigation_points);
/// m_text_header, m_binary_header, m_segy_settings, m_volume_label (with a tape label) and the
/// numbered m_extended_header_ entries.
Result<kyr_geometry::AttributeList> segy_special_attributes(const SegyFile& file, const SegySettings& settings);

/// The sample interval taken where neither the file nor the settings give one, in microseconds:
/// segyio's default, 4 ms.
inline constexpr double kDefaultSampleInterval = 4000.0;
/// The geometry's sample interval: the override, or the binary header's extended or 16-bit one,
/// or where that is 0 the first trace header's, or where the file gives none
/// kDefaultSampleInterval; the last two with a warning naming `file_name`. Divided
/// by the time divisor (non-spatial axes) or the depth unit's length factor.
double segy_sample_interval(const SegyFile& file, const SegySettings& settings, const SegyZAxis& z_axis,
                            std::string_view file_name);
/// Largest data length over the traces, divided by 4.
std::int64_t segy_trace_max_length(const SegyFile& file);

} // namespace kyr_parsers::segy
