/*
 * Turns a SEG-Y file and the caller's reading settings into what the readers work on, with lengths
 * in metres. open_segy_input comes first: it opens the file with the settings as given, then
 * converts the steps, origin and navigation points with the units of the file's binary header. The
 * position, offset, attribute and sample interval helpers then work from the opened file and the z
 * axis that it returns. A failure travels apart from its place: the steps fill a SegyPlace, and
 * in_segy_file joins the two at the end.
 */
#include "kyr_parsers/segy/front_end.hpp"

#include <span>

#include <fmt/format.h>

#include "../located.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::segy {

using kyr_geometry::AttributeList;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::SegyAttributeKey;
using kyr_helper::ParserError;
namespace pe = kyr_helper::parser_error;

namespace {
constexpr std::string_view kTarget = "kyr_parsers::segy";
} // namespace

// Any value other than Spatial and Temporal prints as Any, so a new enumerator needs its own case
// here.
void debug_write(kyr_helper::DebugWriter& w, SegyZAxisType t) {
  w.raw(t == SegyZAxisType::Spatial ? "Spatial" : t == SegyZAxisType::Temporal ? "Temporal" : "Any");
}
void debug_write(kyr_helper::DebugWriter& w, SegyDimensionality d) {
  w.raw(d == SegyDimensionality::TwoD ? "TwoD" : d == SegyDimensionality::ThreeD ? "ThreeD" : "FourD");
}
// Without a divisor the unit is "No"; with one of 1000 the text has the form Temporal(...) around
// that number. segy_z_axis formats this type into its refusal.
void debug_write(kyr_helper::DebugWriter& w, const CustomDepthUnit& u) {
  if (!u.temporal_divisor) {
    w.raw("No");
    return;
  }
  w.raw("Temporal(");
  w.raw(kyr_helper::debug_text(*u.temporal_divisor));
  w.raw(")");
}
// The value is either the raw text of a line not yet parsed or its points; open_segy_input accepts
// only the points.
void debug_write(kyr_helper::DebugWriter& w, const NavigationLine& n) {
  if (const auto* s = std::get_if<std::string>(&n.value)) w.raw("Unparsed(" + kyr_helper::debug_text(*s) + ")");
  else w.raw("Parsed(" + kyr_helper::debug_text(std::get<std::vector<Point>>(n.value)) + ")");
}
void debug_write(kyr_helper::DebugWriter& w, const ExtendedSegySettings& s) {
  w.raw("ExtendedSegySettings { z_axis_type: ");
  debug_write(w, s.z_axis_type);
  w.raw(", dimensionality: ");
  debug_write(w, s.dimensionality);
  w.raw(", custom_depth_unit: ");
  debug_write(w, s.custom_depth_unit);
  w.raw(", general_segy_settings: ");
  pemo_segy_in::debug_write(w, s.general_segy_settings);
  w.raw(", navigation_line: ");
  if (s.navigation_line) debug_write(w, *s.navigation_line);
  else w.raw("None");
  w.raw(" }");
}

// A trace number wins over a grid position, and with neither the place stays empty while the
// offset is still passed on. Opening fills the trace and offset, reading grid samples fills the
// inline and crossline, giving for example "trace at inline 5, crossline 9".
kyr_helper::ErrorReport in_segy_file(kyr_helper::ErrorReport e, std::string_view file_name, const SegyPlace& at) {
  std::string place;
  if (at.trace) place = fmt::format("trace {}", *at.trace);
  else if (at.grid_trace)
    place = fmt::format("trace at inline {}, crossline {}", at.grid_trace->first, at.grid_trace->second);
  return detail::located(std::move(e), {std::string(file_name), std::nullopt, at.offset}, place);
}

// Feet per metre: dividing a length by it gives metres. Any system other than Feet counts as
// metres already.
double length_factor(MeasurementSystem m) { return m == MeasurementSystem::Feet ? 3.28084 : 1.0; }

// A time divisor has no meaning on a depth axis, so that pair is refused. An axis type of Any
// passes with or without a divisor.
Result<SegyZAxis> segy_z_axis(const ExtendedSegySettings& s) {
  if (s.z_axis_type == SegyZAxisType::Spatial && s.custom_depth_unit.temporal_divisor)
    return kyr_helper::fail(ParserError(pe::IncompatibleZAxis{
        "Cannot apply " + kyr_helper::debug_text(s.custom_depth_unit) + " to a spatial z-axis"}));
  return SegyZAxis{s.custom_depth_unit, s.z_axis_type};
}

// Converts the settings in place, so it must run exactly once per settings object: a second call
// would divide again. With feet, a step of 328.084 becomes 100. The axis check comes before the
// first change, so a refusal leaves the settings as they were.
Status apply_segy_units(ExtendedSegySettings& s, const SegyFile& file) {
  if (auto z = segy_z_axis(s); !z) return std::unexpected(std::move(z).error());
  auto& g = s.general_segy_settings;
  const double h = length_factor(g.override_coordinate_units.value_or(file.bin_header().measurement_system));
  // On a temporal axis the third component is a time, which no length unit may scale. Otherwise
  // the trace depth override goes before the file's own unit, independently of the horizontal one.
  const double v = s.z_axis_type == SegyZAxisType::Temporal
                       ? 1.0
                       : length_factor(g.override_trace_depth_units.value_or(file.bin_header().measurement_system));
  // Overrides that are not set are skipped, and so stay unset for the code that later tests for
  // them.
  for (auto* t : {&g.override_u, &g.override_v, &g.origin})
    if (*t) {
      (**t)[0] /= h;
      (**t)[1] /= h;
      (**t)[2] /= v;
    }
  // Only parsed points can be scaled; a line still in text form passes through here and is refused
  // by open_segy_input.
  if (s.navigation_line)
    if (auto* pts = std::get_if<std::vector<Point>>(&s.navigation_line->value))
      for (auto& p : *pts) {
        p.x /= h;
        p.y /= h;
        p.z /= v;
      }
  return {};
}

// Takes the settings by value because it converts them and then moves them into the result.
// failed_at may be null; it is filled only when opening the file itself fails.
Result<SegyInput> open_segy_input(const FileSource& source, std::string_view file_path, ExtendedSegySettings s,
                                  pemo_segy_in::ScannedSamples samples, pemo_segy_in::ScannedHeaders headers,
                                  SegyPlace* failed_at) {
  // The input layer's texts name the file (or say that the source cannot be read from): they stay.
  if (std::holds_alternative<ParserFileCache>(source))
    return std::unexpected(detail::in_file(kyr_helper::ErrorReport::message("not implemented"), file_path));
  // This joined path serves only as the name in the result; the file is opened by the path
  // resolved further down. The cache source was refused above, so the variant holds a directory
  // here.
  const std::filesystem::path joined = std::get<InputDirectory>(source).root / std::filesystem::path(file_path);
  std::string path_text = joined.string();
  // The path becomes the geometry's name, which is text.
  if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(path_text.data()), path_text.size())))
    return std::unexpected(detail::in_file(kyr_helper::ErrorReport::from(ParserError(pe::InvalidFile{std::string(file_path)})),
                                           file_path));
  auto resolved = kyr_parsers::file_path(source, file_path);
  if (!resolved) return std::unexpected(detail::in_file(std::move(resolved).error(), file_path));
  pemo_segy_in::OpenFailure failure;
  // The settings go in unconverted, as the conversion needs the binary header that this call
  // reads.
  auto opened = SegyFile::open(*resolved, s.general_segy_settings, samples, headers, &failure);
  if (!opened) {
    if (failed_at) {
      failed_at->trace = failure.trace;
      failed_at->offset = failure.file_end;
    }
    return std::unexpected(std::move(opened).error());
  }
  auto file = std::move(*opened);
  KYR_TRY(auto z, segy_z_axis(s));
  // Must come before the points are moved out of the settings below, or they would keep the file's
  // units.
  KYR_TRY_VOID(apply_segy_units(s, file));
  std::vector<Point> nav;
  if (s.navigation_line) {
    if (const auto* unparsed = std::get_if<std::string>(&s.navigation_line->value))
      return kyr_helper::fail_message("Navigation line at (" + *unparsed + ") has not been parsed.");
    nav = std::get<std::vector<Point>>(std::move(s.navigation_line->value));
  }
  return SegyInput{std::move(s.general_segy_settings), std::move(file), z, std::move(path_text), std::move(nav)};
}

namespace {
// SEG-Y scalar rule: a positive value multiplies, a negative one divides, and 0 means no scaling.
// So 10 gives 10, and -100 gives 0.01.
double scalar_multiplier(std::int16_t s) {
  if (s == 0) return 1.0;
  if (s > 0) return s;
  return 1.0 / std::abs(static_cast<double>(s));
}
} // namespace

// Scales the stored integers and converts them to metres. With feet, a scalar of -100 and a stored
// x of 328084, the result is 0.01 / 3.28084 * 328084 = 1000. Taking a key rather than a full trace
// lets a file scanned for keys alone use it.
std::pair<double, double> trace_xy(const pemo_segy_in::TraceKey& t, const SegyFile& file,
                                   std::optional<MeasurementSystem> units) {
  const double f = length_factor(units.value_or(file.bin_header().measurement_system));
  const double c = scalar_multiplier(t.coordinate_scalar);
  return {c / f * t.x_ensemble, c / f * t.y_ensemble};
}

std::pair<double, double> trace_xy(const SegyTrace& t, const SegyFile& file, std::optional<MeasurementSystem> units) {
  return trace_xy(pemo_segy_in::TraceKey::of(t), file, units);
}

// The z value comes from the uphole time on a temporal axis, negated so that later times lie
// lower, and from the receiver datum elevation otherwise, which includes the axis type Any.
Point trace_position(const SegyTrace& t, const SegyFile& file, const SegyZAxis& z) {
  const double f = length_factor(file.bin_header().measurement_system);
  const auto [x, y] = trace_xy(t, file, std::nullopt);
  const double e = scalar_multiplier(t.header.elevation_scalar);
  double zz = 0;
  // The cast reads the 16 bits as unsigned, so times above 32767 do not turn negative.
  if (z.z_axis_type == SegyZAxisType::Temporal)
    zz = e / -z.time_divisor() * static_cast<double>(static_cast<std::uint16_t>(t.header.receiver_uphole_time));
  else zz = e / f * t.header.receiver_datum_elevation;
  return {x, y, zz};
}

// The shift that brings the line's first point onto the requested origin: origin (100, 200, 0) and
// first point (40, 50, -10) give (60, 150, 10). Origin and navigation points must already be in
// metres, as open_segy_input leaves them.
Result<std::optional<Point>> segy_2d_offset(const SegyFile& file, const std::optional<pemo_segy_in::Triple>& origin,
                                            const SegyZAxis& z, std::vector<Point> nav) {
  // No origin means no shift, which is a success with an empty value, and none of the checks below
  // apply.
  if (!origin) return std::optional<Point>{};
  const auto& traces = file.traces();
  const auto invalid = [](std::string msg) {
    return kyr_helper::fail(ParserError(pe::InvalidGeometry{"SEGY 2D", std::move(msg)}));
  };
  // The first trace decides both the kind check and the fallback position, so there must be one.
  if (traces.empty()) return invalid("2D SEGY with offset cannot be parsed if there are no traces");
  using pemo_segy_in::TraceIdCode;
  const TraceIdCode code = traces.front().header.trace_identification_code;
  // The first trace's kind must not contradict the axis, since subtracting a time from a depth
  // gives nothing usable. An axis type of Any passes both checks.
  const bool time_kind = code == TraceIdCode::TimeDomainSeismic || code == TraceIdCode::TimeBreak ||
                         code == TraceIdCode::Timing || code == TraceIdCode::TimeVelocityPairs ||
                         code == TraceIdCode::TimeDepthPairs;
  const std::string name(pemo_segy_in::code_name(code));
  if (time_kind && z.z_axis_type == SegyZAxisType::Spatial)
    return invalid("Trace with a type of (" + name + ") cannot have an offset when working with a spatial z-axis.");
  if (code == TraceIdCode::DepthDomainSeismic && z.z_axis_type == SegyZAxisType::Temporal)
    return invalid("Trace with a type of (" + name + ") cannot have an offset when working with a temporal z-axis.");
  // A navigation line counts from two points on; with fewer, the first trace's own header gives
  // the position.
  const Point p = nav.size() >= 2 ? nav.front() : trace_position(traces.front(), file, z);
  return std::optional<Point>(Point{(*origin)[0] - p.x, (*origin)[1] - p.y, (*origin)[2] - p.z});
}

Result<AttributeList> segy_special_attributes(const SegyFile& file, const SegySettings& settings) {
  AttributeList a;
  const auto add = [&](SegyAttributeKey k, std::string v) {
    a.emplace_back(ObjectAttributeKey::segy(k), ObjectAttributeValue::string(std::move(v)));
  };
  std::string text;
  for (const auto& line : file.text_header_lines()) {
    if (!text.empty()) text.push_back('\n');
    text += line;
  }
  add(SegyAttributeKey::of(SegyAttributeKey::Tag::TextHeader), std::move(text));
  add(SegyAttributeKey::of(SegyAttributeKey::Tag::BinaryHeader), pemo_segy_in::bin_header_to_json(file.bin_header()));
  add(SegyAttributeKey::of(SegyAttributeKey::Tag::SegySettings), pemo_segy_in::segy_settings_to_json(settings));
  if (file.tape_label())
    add(SegyAttributeKey::of(SegyAttributeKey::Tag::VolumeLabel), pemo_segy_in::tape_label_to_json(*file.tape_label()));
  const auto& ext = file.extended_headers();
  // The key holds a 16-bit number. Without the cap, header 65536 would wrap to 0 and repeat the
  // first key.
  for (std::size_t n = 0; n < ext.size() && n <= 0xFFFF; ++n)
    add(SegyAttributeKey::extra_text_header(static_cast<std::uint16_t>(n)), ext[n]);
  return a;
}

// The distance between samples in the axis unit. The settings' override wins, then the extended
// interval, the 16-bit one, the first trace header's and last the default. With a time divisor of
// 1000, 4000 microseconds give 4.
double segy_sample_interval(const SegyFile& file, const SegySettings& s, const SegyZAxis& z, std::string_view file_name) {
  // Revision 2's extended sample interval, where given, holds the fraction the 16-bit one cannot.
  const auto& bin = file.bin_header();
  double declared = bin.extended_sample_interval > 0 ? bin.extended_sample_interval : static_cast<double>(bin.sample_interval);
  // With an override the declared value is not used, so neither the search nor its warnings run.
  if (declared <= 0 && !s.override_sample_interval) {
    // No interval in the binary header: take the first trace header's, as segyio does, and
    // where that gives none either its default of 4 ms. Either way say so, for the depths or
    // times of every sample hang on it.
    const std::int16_t first_trace = file.first_trace_sample_interval();
    if (first_trace > 0) {
      declared = first_trace;
      KYR_WARN(kTarget,
               "{}: the binary header gives no sample interval (0 at bytes 3217-3218 and 3273-3280); read at the {} "
               "microseconds of the first trace header (its bytes 117-118), as the common SEG-Y tools read it. Give "
               "the sample interval in the reading settings if it is another.",
               file_name, first_trace);
    } else {
      declared = kDefaultSampleInterval;
      KYR_WARN(kTarget,
               "{}: the file gives no sample interval (0 at bytes 3217-3218 and 3273-3280 of its binary header and "
               "at bytes 117-118 of its first trace header); read at {} microseconds (4 ms), the default of the "
               "common SEG-Y tools. Give the sample interval in the reading settings if it is another.",
               file_name, kDefaultSampleInterval);
    }
  }
  const double interval = s.override_sample_interval.value_or(declared);
  double divisor = z.time_divisor();
  // On a spatial axis the interval is a length, so the divisor converts feet to metres in place of
  // scaling time. The override is divided as well.
  if (z.z_axis_type == SegyZAxisType::Spatial)
    divisor = length_factor(s.override_trace_depth_units.value_or(file.bin_header().measurement_system));
  return interval / divisor;
}

// The maximum starts at 0, so a file without traces gives 0. The division rounds down: a longest
// data_len of 10 gives 2.
std::int64_t segy_trace_max_length(const SegyFile& file) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < file.trace_count(); ++i) m = std::max(m, file.key(i).data_len);
  return static_cast<std::int64_t>(m / 4);
}

} // namespace kyr_parsers::segy
