#include "kyr_writers/segy/segy_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/segy_helper.hpp"
#include "kyr_writers/grid_axes.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "pemo_segy_out/segy_output_file.hpp"

namespace kyr_writers::segy {

namespace fs = std::filesystem;
using kyr_geometry::BufferedGeometry;
using kyr_geometry::PropertyValueType;
using namespace pemo_segy_in;
using kyr_helper::fail_message;

namespace {

constexpr std::string_view kTarget = "kyr_writers::segy";
constexpr std::uint64_t kMax16 = 65535;
/// The traces of a volume are gathered this many crosslines at a time (a cache line of floats
/// per stored run), in at most this many bytes.
constexpr std::size_t kGatherCrosslines = 16;
constexpr std::size_t kGatherBytes = std::size_t{32} << 20;

std::string float_text(double v) { return kyr_helper::shortest_fixed_text(v); }

/// The scalars a SEG-Y trace header gives its coordinates or elevations, finest first. A
/// negative one divides the stored integer, a positive one multiplies it; centimetres (-100)
/// are the finest we write.
constexpr std::array<std::int16_t, 7> kScalars = {-100, -10, 1, 10, 100, 1000, 10000};

/// A value in the 32-bit field under `scalar`, rounded to the nearest unit; none where it does
/// not fit.
std::optional<std::int32_t> scaled(double v, std::int16_t scalar) {
  const double s = std::round(scalar < 0 ? v * -scalar : v / scalar);
  if (!(s >= -2147483648.0 && s <= 2147483647.0)) return std::nullopt;
  return static_cast<std::int32_t>(s);
}

/// The value a field holding `n` under `scalar` stands for.
double unscaled(std::int32_t n, std::int16_t scalar) {
  return scalar < 0 ? static_cast<double>(n) / -scalar : static_cast<double>(n) * scalar;
}

/// The unit of a field under `scalar`, in the values' own unit.
double scalar_unit(std::int16_t scalar) { return scalar < 0 ? 1.0 / -scalar : static_cast<double>(scalar); }

/// Headers hold positions to their scalar's unit: a value moved by more than this on the way is
/// warned of.
constexpr double kWarnedRounding = 0.001;

/// The one scalar of a kind of field (coordinates, elevations) in a file: the finest at which
/// every value written to such a field fits, chosen from all values before the first trace.
/// A value that is not finite, or fits under no scalar, is refused with its trace and field.
class FieldScalar {
public:
  Status add(double v, std::int32_t trace, std::string_view field) {
    if (!std::isfinite(v))
      return fail_message(fmt::format("Cannot write SEGY: trace {} has the {} {}, which a SEG-Y header cannot hold", trace,
                                      field, float_text(v)));
    if (v < low_.value) low_ = {v, trace, field};
    if (v > high_.value) high_ = {v, trace, field};
    for (std::size_t k = 0; k < kScalars.size(); ++k)
      if (const auto n = scaled(v, kScalars[k])) moved_[k] = std::max(moved_[k], std::abs(unscaled(*n, kScalars[k]) - v));
    return {};
  }
  /// The most that rounding under `scalar` moves any value added.
  double moved(std::int16_t scalar) const {
    for (std::size_t k = 0; k < kScalars.size(); ++k)
      if (kScalars[k] == scalar) return moved_[k];
    return 0;
  }
  Result<std::int16_t> choose() const {
    for (const std::int16_t s : kScalars)
      if (scaled(low_.value, s) && scaled(high_.value, s)) return s;
    const Extreme& e = scaled(high_.value, kScalars.back()) ? low_ : high_;
    return fail_message(fmt::format("Cannot write SEGY: trace {} has the {} {}, which fits no 32-bit header field under "
                                    "any scalar (at most {} times 2147483647)",
                                    e.trace, e.field, float_text(e.value), kScalars.back()));
  }

private:
  struct Extreme {
    double value = 0;
    std::int32_t trace = 0;
    std::string_view field;
  };
  Extreme low_, high_;
  std::array<double, kScalars.size()> moved_{};
};

/// Warns when the header fields of `what` (coordinates, elevations) hold the geometry's values
/// less finely than kWarnedRounding: each is rounded to the nearest unit of the scalar.
void warn_of_rounding(std::string_view geometry, std::string_view what, const FieldScalar& values, std::int16_t scalar) {
  const double moved = values.moved(scalar);
  if (moved > kWarnedRounding)
    KYR_WARN(kTarget,
             "The SEG-Y headers of '{}' hold its {} in units of {} (scalar {}): they are rounded to the nearest, "
             "moved by up to {:.4f}",
             geometry, what, float_text(scalar_unit(scalar)), scalar, moved);
}

/// A value under the scalar that FieldScalar chose for its kind, which it fits.
std::int32_t coordinate(double v, std::int16_t scalar) { return scaled(v, scalar).value_or(0); }

/// The fields of every written trace: its number, kind, scalars, ensemble position (the
/// elevation goes to a field of its kind's own) and the binary header's 16-bit sample interval,
/// which readers also take from the trace (bytes 117-118), bit for bit.
TraceHeader trace_header(std::int32_t number, TraceIdCode id, const kyr_geometry::Point& at, std::int16_t xy_scalar,
                         std::int16_t z_scalar, const BinHeader& bin) {
  TraceHeader h;
  h.sample_interval = static_cast<std::int16_t>(bin.sample_interval);
  h.trace_sequence_in_file = number;
  h.trace_no = number;
  h.trace_identification_code = id;
  h.elevation_scalar = z_scalar;
  h.coordinate_scalar = xy_scalar;
  h.x_ensemble = coordinate(at.x, xy_scalar);
  h.y_ensemble = coordinate(at.y, xy_scalar);
  return h;
}

constexpr std::string_view kCdpX = "CDP X (trace header bytes 181-184)";
constexpr std::string_view kCdpY = "CDP Y (trace header bytes 185-188)";
constexpr std::string_view kReceiverDatum = "receiver datum elevation (trace header bytes 53-56)";
constexpr std::string_view kSourceSurface = "source surface elevation (trace header bytes 45-48)";


std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

/// The first `n` characters of `s` (as a byte count).
std::size_t bytes_of_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

/// The binary header of a written file. A sample interval (µs, or m for depth) that is not a
/// whole number, or more than 16 bits hold, goes into revision 2's extended sample interval,
/// and the 16-bit field holds its nearest whole value (at least 1; 0, unknown, above 65535),
/// which tools that read revision 1 only take. The interval is finite (the callers refuse
/// others).
BinHeader base_bin_header(SampleFormatCode format, double segy_step, std::uint16_t samples) {
  BinHeader b;
  const double v = std::abs(segy_step);
  if (v == std::floor(v) && v <= 65535.0) {
    b.sample_interval = static_cast<std::uint16_t>(v);
  } else {
    b.sample_interval = v <= 65535.0 ? static_cast<std::uint16_t>(std::clamp(std::round(v), 1.0, 65535.0)) : 0;
    b.extended_sample_interval = v;
  }
  b.no_samples = samples;
  b.sample_format_code = format;
  b.measurement_system = MeasurementSystem::Meters;
  b.segy_revision_number = {2, 0};
  b.fixed_length_trace_flag = FixedLengthTraces::No;
  b.binary_flag_direction_is_le = false;
  return b;
}

/// The SEG-Y sample interval of a step: microseconds from milliseconds, else metres.
double segy_interval(double depth_step, bool temporal) { return temporal ? depth_step * 1000.0 : depth_step; }

Result<SampleFormatCode> get_sample_format(const kyr_geometry::PropertyList& props, std::string_view name, bool vector) {
  if (props.empty())
    return fail_message(fmt::format("Cannot write SEGY: Voxet with name {} has no properties.", name));
  const auto t = props.front().type();
  if (vector ? t == PropertyValueType::VecInt64 : t == PropertyValueType::Int64) return SampleFormatCode::Int64;
  if (vector ? t == PropertyValueType::VecFloat64 : t == PropertyValueType::Float64) return SampleFormatCode::Float64;
  if (vector ? t == PropertyValueType::VecFloat32 : t == PropertyValueType::Float32) return SampleFormatCode::Float32;
  return fail_message("Cannot write SEGY: Only float 8 byte, float 4 byte and integer properties are supported.");
}

/// A SEG-Y file holds one value a sample: the properties after the first are left out, told with
/// their names.
void warn_other_properties_left_out(const kyr_geometry::GeometryCommon& c) {
  if (c.properties.size() < 2) return;
  std::string names;
  for (std::size_t i = 1; i < c.properties.size(); ++i)
    names += fmt::format("{}\"{}\"", i > 1 ? ", " : "", c.properties[i].name);
  KYR_WARN(kTarget, "SEG-Y holds one value a sample: \"{}\" is written with its property \"{}\"; {} other "
                    "properties left out ({})",
           c.name, c.properties.front().name, c.properties.size() - 1, names);
}

/// The samples of a grid's property that have no value (or lie past its stored values), which
/// SEG-Y writes as 0.
template <typename Container>
std::size_t absent_samples(const Container& container, std::size_t samples) {
  using E = typename Container::element_type;
  const std::size_t stored = std::min(container.len(), samples);
  std::size_t absent = samples - stored;
  const auto* dense = dynamic_cast<const kyr_geometry::NullableValues<E>*>(&container);
  if (dense != nullptr && stored == container.len() && dense->nulls().size() == stored)
    return absent + dense->nulls().count();
  for (std::size_t i = 0; i < stored; ++i)
    if (!container.get_owned(i)) ++absent;
  return absent;
}

Status write_original_text_header_file(OutputTarget& target, const kyr_geometry::AttributeList& attributes, const std::string& name) {
  std::string text = "Original text header not found.";
  const auto key = kyr_geometry::ObjectAttributeKey::segy(
      kyr_geometry::SegyAttributeKey::of(kyr_geometry::SegyAttributeKey::Tag::TextHeader));
  for (const auto& [k, v] : attributes)
    if (k == key)
      if (const auto* s = std::get_if<std::string>(&v.value)) {
        text = *s;
        break;
      }
  KYR_TRY(auto file, target.open_file(name + "_original_text_header", "txt"));
  return file.write(text);
}

/// A SEG-Y file being written under a temporary name beside its final name, which is reserved
/// (created empty) from the start; the file is renamed onto it only when complete, and both are
/// removed when the write fails.
class PendingFile {
public:
  PendingFile(fs::path temp, fs::path final_path) : temp_(std::move(temp)), final_(std::move(final_path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!done_) {
      std::error_code ec;
      fs::remove(temp_, ec);
      fs::remove(final_, ec);
    }
  }
  const fs::path& temp() const { return temp_; }
  /// Moves the file onto its reserved name.
  Status commit() {
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
      return fail_message(fmt::format("Could not move the SEG-Y file into place ({}): {}", final_.string(),
                                      std::error_code(errno, std::generic_category()).message()));
    done_ = true;
    return {};
  }

private:
  fs::path temp_, final_;
  bool done_ = false;
};

struct Output {
  fs::path final_path;
  std::unique_ptr<PendingFile> pending;
};

/// Target directory, a free "<name>.sgy" / "<name>_<n>.sgy" inside it (the name sanitised into
/// one path component, reserved at once) and the temporary file beside it.
Result<Output> choose_output(OutputTarget& target, const std::string& name) {
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return fail_message("SEGY writer writes only to file.");
  const fs::path dir = files->dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  KYR_TRY(auto reserved, free_segy_file_path(dir, name));
  SelfDestructGuard guard(reserved); // removes the reservation on an early return
  const fs::path& path = reserved.path;
  fs::path temp = dir / ("." + path.filename().string() + ".part");
  for (std::uint64_t n = 1; fs::exists(temp, ec); ++n) temp = dir / fmt::format(".{}.{}.part", path.filename().string(), n);
  KYR_TRY_VOID(writer_path_to_str(path));
  guard.disarm();
  return Output{path, std::make_unique<PendingFile>(temp, path)};
}

Status finish_output(OutputTarget& target, pemo_segy_out::SegyOutputFile& file, Output& out) {
  if (auto r = file.sync(); !r) return fail_message(r.error().display());
  KYR_TRY_VOID(out.pending->commit());
  return target.add_external_path(out.final_path);
}

template <typename T>
std::span<const T> samples_of(const std::vector<T>* v) {
  return v ? std::span<const T>(*v) : std::span<const T>();
}

/// The header info of a line: the first vertex's trace gives the trace length (it must exist and
/// fit 16 bits), the "m_sample_interval" attribute the depth step (a float whose SEG-Y interval
/// fits 16 bits).
Result<SegyHeaderInfo> segy2d_header_info(const kyr_geometry::LineMesh& line, const std::string& epsg) {
  const auto& c = line.common;
  std::size_t first_len = 0;
  bool has_first = false;
  if (!c.properties.empty())
    c.properties.front().values.visit([&](const auto& container) {
      using E = typename std::decay_t<decltype(container)>::element_type;
      if constexpr (std::is_same_v<E, std::vector<float>> || std::is_same_v<E, std::vector<double>> ||
                    std::is_same_v<E, std::vector<std::int64_t>>) {
        if (container.len() > 0)
          if (const auto* v = container.get(0)) {
            has_first = true;
            first_len = v->size();
          }
      }
    });
  if (!has_first) return fail_message("No traces in geometry. Cannot write SEGY 2D.");
  if (first_len > kMax16)
    return fail_message(fmt::format("Cannot write SEGY 2D: Geometry traces are too long ({} vs {})", first_len, kMax16));
  const auto key = kyr_geometry::ObjectAttributeKey::segy(
      kyr_geometry::SegyAttributeKey::of(kyr_geometry::SegyAttributeKey::Tag::SampleInterval));
  const kyr_geometry::ObjectAttributeValue* interval = nullptr;
  for (const auto& [k, v] : c.attributes)
    if (k == key) {
      interval = &v;
      break;
    }
  if (!interval) return fail_message("No sample interval specified. Cannot write SEGY 2D.");
  const auto* depth_step = std::get_if<double>(&interval->value);
  if (!depth_step) return fail_message("Sample interval is recorded as float in KYR");
  const double segy_step = segy_interval(*depth_step, c.temporal_z_axis);
  if (std::isnan(segy_step)) return fail_message("Cannot write SEGY 2D: the sample interval is not a number (NaN)");
  if (std::abs(segy_step) > 65535.0)
    return fail_message(fmt::format("Trace length longer than theoretical maximum for SEGY ({} vs {})",
                                    float_text(segy_step), kMax16));
  return SegyHeaderInfo{c.name, epsg, 0, 0, c.origin, {}, {}, first_len, *depth_step, c.temporal_z_axis};
}

/// The header info of a volume: counts and steps along its v (inline) and u (crossline) axes,
/// the trace length its w extent, the depth step the length of its w axis vector.
SegyHeaderInfo segy3d_header_info(const kyr_geometry::RegularGrid& grid, const std::string& epsg) {
  const auto& c = grid.common;
  const auto ext = kyr_geometry::grid_bounds_extent(grid.bounds);
  const auto& o = grid.orientation;
  const double depth_step = std::sqrt(o.w_direction.u * o.w_direction.u + o.w_direction.v * o.w_direction.v +
                                      o.w_direction.w * o.w_direction.w);
  return SegyHeaderInfo{c.name, epsg, ext[1], ext[0], c.origin,
                        {o.v_direction.u, o.v_direction.v, o.v_direction.w},
                        {o.u_direction.u, o.u_direction.v, o.u_direction.w}, ext[2], depth_step, c.temporal_z_axis};
}

Status write_segy2d_intern(OutputTarget& target, const kyr_geometry::LineMesh& line, const std::string& epsg, bool original) {
  const auto& c = line.common;
  if (original) KYR_TRY_VOID(write_original_text_header_file(target, c.attributes, c.name));
  if (line.points.size() > kMax16)
    return fail_message(fmt::format("Cannot write SEGY 2D: Geometry has too many traces ({} vs {})", line.points.size(), kMax16));
  KYR_TRY(auto format, get_sample_format(c.properties, c.name, true));
  warn_other_properties_left_out(c);
  const auto& prop = c.properties.front().values;
  KYR_TRY(const SegyHeaderInfo info, segy2d_header_info(line, epsg));
  const double segy_step = segy_interval(info.depth_step, info.temporal);
  BinHeader bin = base_bin_header(format, segy_step, static_cast<std::uint16_t>(info.trace_length));
  bin.no_traces = static_cast<std::uint16_t>(line.points.size());
  // The vertices of the traces, in trace order: along the chained segments, a vertex shared by
  // two neighbouring segments once.
  std::vector<kyr_geometry::Segment> segments = line.primitives;
  chain_segments(segments);
  std::vector<std::uint64_t> trace_vertices;
  for (const auto& seg : segments)
    for (std::uint64_t vi : seg.vertices) {
      if (!trace_vertices.empty() && trace_vertices.back() == vi) continue;
      if (vi >= line.points.size())
        return fail_message(fmt::format("Cannot write SEGY 2D: a segment names vertex {} of {}", vi, line.points.size()));
      trace_vertices.push_back(vi);
    }
  FieldScalar xy, elevation;
  for (std::size_t t = 0; t < trace_vertices.size(); ++t) {
    const auto& p = line.points[trace_vertices[t]];
    const auto number = static_cast<std::int32_t>(t + 1);
    KYR_TRY_VOID(xy.add(p.x, number, kCdpX));
    KYR_TRY_VOID(xy.add(p.y, number, kCdpY));
    KYR_TRY_VOID(elevation.add(p.z, number, kReceiverDatum));
  }
  KYR_TRY(const std::int16_t xy_scalar, xy.choose());
  KYR_TRY(const std::int16_t z_scalar, elevation.choose());
  warn_of_rounding(c.name, "trace coordinates", xy, xy_scalar);
  warn_of_rounding(c.name, "elevations", elevation, z_scalar);
  KYR_TRY(auto out, choose_output(target, c.name));
  const SegySettings settings;
  auto created = pemo_segy_out::SegyOutputFile::create(out.pending->temp(), settings,
                                                       compose_text_header(info, settings, bin), bin, std::nullopt);
  if (!created) return fail_message(created.error().display());
  auto& file = *created;
  const TraceIdCode id = c.temporal_z_axis ? TraceIdCode::TimeDomainSeismic : TraceIdCode::DepthDomainSeismic;
  std::int32_t number = 0;
  for (const std::uint64_t vi : trace_vertices) {
    const auto& p = line.points[vi];
    TraceHeader h = trace_header(++number, id, p, xy_scalar, z_scalar, bin);
    h.receiver_datum_elevation = coordinate(p.z, z_scalar);
    Status st;
    prop.visit([&](const auto& container) {
      using E = typename std::decay_t<decltype(container)>::element_type;
      if constexpr (std::is_same_v<E, std::vector<float>> || std::is_same_v<E, std::vector<double>> ||
                    std::is_same_v<E, std::vector<std::int64_t>>) {
        const E* v = vi < container.len() ? container.get(vi) : nullptr;
        const auto samples = samples_of(v);
        h.no_samples = static_cast<std::uint16_t>(std::min<std::size_t>(samples.size(), kMax16));
        auto r = file.add_trace(h, std::nullopt, samples);
        if (!r) st = fail_message(r.error().display());
      }
    });
    KYR_TRY_VOID(st);
  }
  return finish_output(target, file, out);
}

Status write_voxet_intern(OutputTarget& target, const kyr_geometry::RegularGrid& given, const std::string& epsg, bool original) {
  KYR_SPAN(span, "kyr_writers::segy::segy3d", "write_voxet_intern");
  // A trace's samples run down from its top at the file's interval, and the traces stand on the
  // map plane where their headers put them. A grid whose w points up is written with w turned
  // round (each cell in its place): its traces begin at its top. A w that is not vertical, or a u
  // or v that climbs, no SEG-Y file holds: the traces are written at their tops, with a warning.
  const auto& go = given.orientation;
  std::optional<kyr_geometry::RegularGrid> turned;
  if (go.w_direction.w > 0) {
    turned = given;
    flip_grid_axis(*turned, 2);
  }
  if (go.w_direction.u != 0 || go.w_direction.v != 0 || go.u_direction.w != 0 || go.v_direction.w != 0)
    KYR_WARN(kTarget,
             "The grid '{}' is not held by SEG-Y traces as it lies (u ({}, {}, {}), v ({}, {}, {}), w ({}, {}, {})): "
             "its traces are written at their tops, their samples straight down at the length of w",
             given.common.name, go.u_direction.u, go.u_direction.v, go.u_direction.w, go.v_direction.u,
             go.v_direction.v, go.v_direction.w, go.w_direction.u, go.w_direction.v, go.w_direction.w);
  const kyr_geometry::RegularGrid& grid = turned ? *turned : given;
  span.set_attribute("write_old_header", original);
  const auto& c = grid.common;
  if (original) KYR_TRY_VOID(write_original_text_header_file(target, c.attributes, c.name));
  KYR_TRY(auto format, get_sample_format(c.properties, c.name, false));
  warn_other_properties_left_out(c);
  const auto ext = kyr_geometry::grid_bounds_extent(grid.bounds);
  if (ext[2] > kMax16)
    return fail_message(fmt::format("Voxet trace length than permitted maximum ({} vs {}).", ext[2], kMax16));
  const SegyHeaderInfo info = segy3d_header_info(grid, epsg);
  const double segy_step = segy_interval(info.depth_step, c.temporal_z_axis);
  if (!std::isfinite(segy_step))
    return fail_message(fmt::format("Cannot write SEGY: the voxet's sample interval is {}", float_text(segy_step)));
  BinHeader bin = base_bin_header(format, segy_step, static_cast<std::uint16_t>(ext[2]));
  bin.no_traces = (ext[0] != 0 && ext[1] > 65535 / ext[0]) || ext[0] * ext[1] >= 65536 ? 0 : static_cast<std::uint16_t>(ext[0] * ext[1]);
  const auto& b = grid.bounds;
  const auto& o = grid.orientation;
  // The inline and crossline numbers are the grid's v and u indices, in 32-bit fields.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
  if (b.lower.x < kLow || b.lower.y < kLow || (b.upper.x > b.lower.x && b.upper.x - 1 > kHigh) ||
      (b.upper.y > b.lower.y && b.upper.y - 1 > kHigh))
    return fail_message(fmt::format("Cannot write SEGY: the voxet's crossline (u) indices {} to {} or inline (v) indices {} "
                                    "to {} do not fit the 32-bit header fields",
                                    b.lower.x, b.upper.x - 1, b.lower.y, b.upper.y - 1));
  const auto trace_top = [&](std::int64_t u, std::int64_t v) {
    return kyr_geometry::grid_local_to_world(c.origin, o, kyr_geometry::Point{double(u), double(v), double(b.lower.z)});
  };
  FieldScalar xy, elevation;
  {
    std::int32_t number = 0;
    for (std::int64_t u = b.lower.x; u < b.upper.x; ++u)
      for (std::int64_t v = b.lower.y; v < b.upper.y; ++v) {
        const kyr_geometry::Point top = trace_top(u, v);
        ++number;
        KYR_TRY_VOID(xy.add(top.x, number, kCdpX));
        KYR_TRY_VOID(xy.add(top.y, number, kCdpY));
        KYR_TRY_VOID(elevation.add(top.z, number, kSourceSurface));
      }
  }
  KYR_TRY(const std::int16_t xy_scalar, xy.choose());
  KYR_TRY(const std::int16_t z_scalar, elevation.choose());
  warn_of_rounding(c.name, "trace coordinates", xy, xy_scalar);
  warn_of_rounding(c.name, "elevations", elevation, z_scalar);
  KYR_TRY(auto out, choose_output(target, c.name));
  const SegySettings settings;
  auto created = pemo_segy_out::SegyOutputFile::create(out.pending->temp(), settings,
                                                       compose_text_header(info, settings, bin), bin, std::nullopt);
  if (!created) return fail_message(created.error().display());
  auto& file = *created;
  const TraceIdCode id = c.temporal_z_axis ? TraceIdCode::TimeDomainSeismic : TraceIdCode::DepthDomainSeismic;
  const auto& prop = c.properties.front().values;
  std::int32_t number = 0;
  Status st;
  prop.visit([&](const auto& container) {
    using E = typename std::decay_t<decltype(container)>::element_type;
    if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double> || std::is_same_v<E, std::int64_t>) {
      // The property holds u fastest, then v, then w, so a trace's samples lie a u-v plane
      // apart. The traces of a few neighbouring crosslines are gathered at a time, reading each
      // stored run of their u once: the property is read in its own order whatever its size.
      const auto nu = static_cast<std::size_t>(ext[0]), nv = static_cast<std::size_t>(ext[1]),
                 nw = static_cast<std::size_t>(ext[2]);
      if (const std::size_t absent = absent_samples(container, nu * nv * nw); absent > 0)
        KYR_WARN(kTarget, "SEG-Y samples hold a number each: {} of the {} samples of \"{}\" have no value in "
                          "\"{}\" and are written as 0",
                 absent, nu * nv * nw, c.properties.front().name, c.name);
      const std::size_t per_crossline = std::max<std::size_t>(1, nv * nw);
      const std::size_t block = std::clamp<std::size_t>(kGatherBytes / (per_crossline * sizeof(E)), 1, kGatherCrosslines);
      std::vector<E> traces(std::min(block, nu) * nv * nw);
      const std::size_t stored = container.len();
      // Values held in one block (0 where a cell has none, as it is written) are read from it.
      const auto* dense = dynamic_cast<const kyr_geometry::NullableValues<E>*>(&container);
      const auto value_at = [&](std::size_t i) {
        if (i >= stored) return E{};
        return dense ? dense->values()[i] : container.get_owned(i).value_or(E{});
      };
      // Every value held in one block: read straight from it.
      const E* whole = dense != nullptr && stored >= nu * nv * nw ? dense->values().data() : nullptr;
      constexpr std::size_t kSamplesAtOnce = 16;
      for (std::size_t u0 = 0; u0 < nu && st; u0 += block) {
        const std::size_t count = std::min(block, nu - u0);
        // A few samples of each trace at a time: both the runs read and the stretches of traces
        // written stay in a few pages and cache lines.
        for (std::size_t w0 = 0; w0 < nw; w0 += kSamplesAtOnce)
          for (std::size_t v = 0; v < nv; ++v)
            for (std::size_t w = w0, we = std::min(nw, w0 + kSamplesAtOnce); w < we; ++w) {
              const std::size_t row = (w * nv + v) * nu + u0;
              if (whole != nullptr)
                for (std::size_t k = 0; k < count; ++k) traces[(k * nv + v) * nw + w] = whole[row + k];
              else
                for (std::size_t k = 0; k < count; ++k) traces[(k * nv + v) * nw + w] = value_at(row + k);
            }
        for (std::size_t k = 0; k < count && st; ++k)
          for (std::size_t vi = 0; vi < nv && st; ++vi) {
            const std::int64_t u = b.lower.x + static_cast<std::int64_t>(u0 + k);
            const std::int64_t v = b.lower.y + static_cast<std::int64_t>(vi);
            const kyr_geometry::Point top = trace_top(u, v);
            TraceHeader h = trace_header(++number, id, top, xy_scalar, z_scalar, bin);
            h.source_surface_elevation = coordinate(top.z, z_scalar);
            h.no_samples = static_cast<std::uint16_t>(nw);
            h.inline_no = static_cast<std::int32_t>(v);
            h.crossline_no = static_cast<std::int32_t>(u);
            auto r = file.add_trace(h, std::nullopt, std::span<const E>(traces.data() + (k * nv + vi) * nw, nw));
            if (!r) st = fail_message(r.error().display());
          }
      }
    }
  });
  KYR_TRY_VOID(st);
  return finish_output(target, file, out);
}

} // namespace

void chain_segments(std::vector<kyr_geometry::Segment>& segs) {
  if (segs.empty()) return;
  // Remaining segments per vertex, so that the first continuing segment is found quickly.
  std::unordered_map<std::uint64_t, std::set<std::size_t>> at;
  std::set<std::size_t> remaining;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    remaining.insert(i);
    at[segs[i].vertices[0]].insert(i);
    at[segs[i].vertices[1]].insert(i);
  }
  const auto take = [&](std::size_t i) {
    remaining.erase(i);
    at[segs[i].vertices[0]].erase(i);
    at[segs[i].vertices[1]].erase(i);
  };
  const auto first_at = [&](std::uint64_t v) -> std::optional<std::size_t> {
    auto it = at.find(v);
    if (it == at.end() || it->second.empty()) return std::nullopt;
    return *it->second.begin();
  };
  std::vector<kyr_geometry::Segment> out;
  out.reserve(segs.size());
  while (!remaining.empty()) {
    const std::size_t start = *remaining.rbegin();
    take(start);
    std::deque<kyr_geometry::Segment> chain{segs[start]};
    for (;;) {
      const auto at_end = first_at(chain.back().vertices[1]);
      const auto at_start = first_at(chain.front().vertices[0]);
      if (!at_end && !at_start) break;
      const bool use_end = at_end && (!at_start || *at_end <= *at_start);
      const std::size_t i = use_end ? *at_end : *at_start;
      take(i);
      auto s = segs[i];
      if (use_end) {
        if (s.vertices[0] != chain.back().vertices[1]) std::swap(s.vertices[0], s.vertices[1]);
        chain.push_back(s);
      } else {
        if (s.vertices[1] != chain.front().vertices[0]) std::swap(s.vertices[0], s.vertices[1]);
        chain.push_front(s);
      }
    }
    out.insert(out.end(), chain.begin(), chain.end());
  }
  segs = std::move(out);
}

namespace {
/// The text with each character outside ASCII as one "?": the textual header holds one byte per
/// character, so that its 40 cards of 80 characters are the 3200 bytes the format fixes.
std::string ascii_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch;
    else if (c >= 0xC0) out += '?'; // a lead byte; its continuation bytes (0x80 to 0xBF) are dropped
  }
  return out;
}
} // namespace

std::string compose_text_header(const SegyHeaderInfo& info, const SegySettings& settings, const BinHeader& bin) {
  const std::string unit = info.temporal ? "ms" : "meters";
  const bool le = settings.override_to_le.value_or(bin.binary_flag_direction_is_le);
  const std::vector<std::string> lines = {
      info.epsg,
      "Geometry name:         " + info.name,
      fmt::format("Inline count:          {}", info.inline_count),
      fmt::format("Crossline count:       {}", info.crossline_count),
      "Inline step (x):       " + float_text(info.inline_step.x),
      "Inline step (y):       " + float_text(info.inline_step.y),
      "Crossline step (x):    " + float_text(info.crossline_step.x),
      "Crossline step (y):    " + float_text(info.crossline_step.y),
      "X origin (northing):   " + float_text(info.origin.x),
      "Y origin (easting):    " + float_text(info.origin.y),
      fmt::format("Trace Length:          {}", info.trace_length),
      "Trace depth step:      " + float_text(info.depth_step) + " " + unit,
      "Trace sample format:   " + std::string(code_name(bin.sample_format_code)),
      fmt::format("Inline byte index:     {}", settings.inline_no_bidx + 1),
      fmt::format("Crossline byte index:  {}", settings.crossline_no_bidx + 1),
      fmt::format("X ensemble byte index: {}", settings.x_ensemble_bidx + 1),
      fmt::format("Y ensemble byte index: {}", settings.y_ensemble_bidx + 1),
      std::string("Data Endianness:       ") + (le ? "Little endian" : "Big endian"),
      "Written by Pemo-softworks KYR3 SEGY writer.",
  };
  std::string out;
  int card = 1;
  const auto add_card = [&](std::string_view piece) {
    out += fmt::format("C{}{} ", card < 10 ? " " : "", card);
    out += piece;
    out.append(76 - char_count(piece), ' ');
    ++card;
  };
  for (const auto& line : lines) {
    const std::string ascii = ascii_text(line);
    std::string_view rest = ascii;
    while (!rest.empty()) {
      const std::size_t n = bytes_of_chars(rest, 76);
      add_card(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  while (card <= 40) {
    out += fmt::format("C{}", card);
    out.append(77, ' ');
    ++card;
  }
  return out;
}

std::string SEGYWriter::debug_text() const {
  return fmt::format("SEGYWriter {{ epsg: {}, write_original_text_header: {} }}", kyr_helper::debug_text(epsg),
                     write_original_text_header);
}

Status SEGYWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_SPAN(span, kTarget, "write_file");
  KYR_TRY(auto loaded, source.load());
  KYR_TRY(auto g, kyr_geometry::into_single_geometry(std::move(loaded)));
  if (g.tag() == GeometryTag::Segy2D) return write_segy2d_intern(target, *g.get_if<kyr_geometry::LineMesh>(), epsg, write_original_text_header);
  if (g.tag() == GeometryTag::Segy3D)
    return write_voxet_intern(target, *g.get_if<kyr_geometry::RegularGrid>(), epsg, write_original_text_header);
  return fail_message(fmt::format("SEGY writer can write segy2d and segy3d. Geometry ({}) is neither.", g.common().name));
}

void register_format(WriterRegistry& registry) {
  // The SEG-Y headers name the SRS; a context without its text cannot be written.
  registry.add(WriterFormat{
      FileFormat::SEGY,
      "SEGY",
      {"sgy", "segy"},
      writer_options_tag<writer_options::Segy>(),
      [](const WriterOptionsAbi& o, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        if (!c.srs_text) return fail_message(c.srs_text_refusal.value_or("Impossible to determine SRS."));
        const auto* segy = o.as<writer_options::Segy>();
        return std::make_unique<SEGYWriter>(*c.srs_text, segy != nullptr && segy->write_original_text_header);
      },
  });
}

} // namespace kyr_writers::segy
