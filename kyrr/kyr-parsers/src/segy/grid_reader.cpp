#include <cmath>
#include <limits>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/segy/readers.hpp"

namespace kyr_parsers::segy {

using kyr_geometry::GeometryProperty;
using kyr_geometry::NullableValues;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::PropertyValues;
using kyr_geometry::SegyAttributeKey;
using kyr_helper::ParserError;
namespace pe = kyr_helper::parser_error;

namespace {
constexpr std::string_view kTarget = "kyr_parsers::segy";

Point position(const SegyFile& file, const SegyTrace& t) {
  const auto [x, y] = trace_xy(t, file, std::nullopt);
  return {x, y, 0};
}
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point scale(Point a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Point from_triple(const pemo_segy_in::Triple& t) { return {t[0], t[1], t[2]}; }

auto invalid3d(std::string msg) { return kyr_helper::fail(ParserError(pe::InvalidGeometry{"SEGY 3D", std::move(msg)})); }

/// Largest trace table, relative to the traces the file holds: a sparse file cannot make the
/// reader build a table of billions of empty entries.
std::uint64_t table_limit(std::uint64_t traces) {
  constexpr std::uint64_t kFloor = std::uint64_t{1} << 22;
  return std::max(kFloor, traces > (std::numeric_limits<std::uint64_t>::max() >> 6) ? traces : traces << 6);
}
/// The inline x crossline span of the ranges must stay within the table limit: the trace table
/// and the searches for reference traces walk it.
Status check_grid_span(const SegyFile& file, std::int32_t min_il, std::int32_t max_il, std::int32_t min_xl,
                       std::int32_t max_xl) {
  const std::uint64_t n_xl = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{max_xl} - min_xl, 0)) + 1;
  const std::uint64_t n_il = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{max_il} - min_il, 0)) + 1;
  const std::uint64_t traces = file.traces().size();
  if (n_xl > table_limit(traces) / n_il)
    return invalid3d(fmt::format("The inline and crossline ranges span {} x {} positions for {} traces; the grid is "
                                 "too sparse to read",
                                 n_il, n_xl, traces));
  return {};
}
} // namespace

std::pair<std::optional<SegyUnitVec>, std::optional<SegyUnitVec>> get_v_u_unit_vectors(
    const SegyFile& file, const SegySettings& s, std::int32_t min_il, std::int32_t max_il, std::int32_t min_xl,
    std::int32_t max_xl) {
  std::optional<SegyUnitVec> u, v;
  if (s.override_u) u = SegyUnitVec{from_triple(*s.override_u), min_il, min_xl};
  if (s.override_v) v = SegyUnitVec{from_triple(*s.override_v), min_il, min_xl};
  if (!(min_il < max_il)) return {u, v};
  const SegyTrace* t0 = nullptr;
  std::int64_t il0 = 0, xl0 = 0;
  for (std::int64_t il = min_il; il < max_il && !t0; ++il)
    for (std::int64_t xl = min_xl; xl < max_xl; ++xl)
      if (const auto* t = file.trace_at(static_cast<std::int32_t>(xl), static_cast<std::int32_t>(il))) {
        t0 = t;
        il0 = il;
        xl0 = xl;
        break;
      }
  if (!t0) return {u, v};
  if (max_il - il0 >= 2 && max_xl - xl0 >= 2) {
    const Point p0 = position(file, *t0);
    for (std::int64_t il1 = max_il - 1; il1 > il0 && !(u && v); --il1)
      for (std::int64_t xl1 = max_xl - 1; xl1 > xl0; --xl1) {
        if (u && v) break;
        if (!u)
          if (const auto* t1 = file.trace_at(static_cast<std::int32_t>(xl1), static_cast<std::int32_t>(il0))) {
            auto d = scale(sub(position(file, *t1), p0), 1.0 / static_cast<double>(xl1 - xl0));
            u = SegyUnitVec{{d.x, d.y, 0}, static_cast<std::int32_t>(il0), static_cast<std::int32_t>(xl1)};
          }
        if (!v)
          if (const auto* t2 = file.trace_at(static_cast<std::int32_t>(xl0), static_cast<std::int32_t>(il1))) {
            auto d = scale(sub(position(file, *t2), p0), 1.0 / static_cast<double>(il1 - il0));
            v = SegyUnitVec{{d.x, d.y, 0}, static_cast<std::int32_t>(il1), static_cast<std::int32_t>(xl0)};
          }
      }
  }
  return {u, v};
}

Result<GridPlacement> get_o_u_v_for_geometry(const SegyFile& file, const SegySettings& s, std::int32_t min_il,
                                             std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl) {
  KYR_DEBUG(kTarget, "minmax_i:[{},{}], minmax_x:[{},{}]", min_il, max_il, min_xl, max_xl);
  KYR_TRY_VOID(check_grid_span(file, min_il, max_il, min_xl, max_xl));
  auto [ou, ov] = get_v_u_unit_vectors(file, s, min_il, max_il, min_xl, max_xl);
  if (!ou && !ov) return kyr_helper::fail_message("Could not determine grid orientation of SEG-Y grid");
  SegyUnitVec u = ou.value_or(SegyUnitVec{{}, min_il, min_xl});
  SegyUnitVec v = ov.value_or(SegyUnitVec{{}, min_il, min_xl});
  Point origin;
  if (s.origin) {
    origin = from_triple(*s.origin);
  } else if (const auto* c = file.trace_at(min_xl, min_il)) {
    origin = position(file, *c);
    if (const auto* t = file.trace_at(min_xl, max_il))
      v.vec = max_il == min_il ? Point{} : scale(sub(position(file, *t), origin), 1.0 / (static_cast<double>(max_il) - min_il));
    if (const auto* t = file.trace_at(max_xl, min_il))
      u.vec = max_xl == min_xl ? Point{} : scale(sub(position(file, *t), origin), 1.0 / (static_cast<double>(max_xl) - min_xl));
  } else {
    const auto anchored = [&](const SegyUnitVec& a) -> std::optional<Point> {
      const auto* t = file.trace_at(a.xline, a.inline_no);
      if (!t) return std::nullopt;
      const Point p = position(file, *t);
      const double du = static_cast<double>(a.xline) - min_xl, dv = static_cast<double>(a.inline_no) - min_il;
      return Point{p.x - du * u.vec.x - dv * v.vec.x, p.y - du * u.vec.y - dv * v.vec.y, p.z - du * u.vec.z - dv * v.vec.z};
    };
    if (auto o = anchored(u)) origin = *o;
    else if (auto o2 = anchored(v)) origin = *o2;
    else return kyr_helper::fail_message("Could not determine grid orientation of SEG-Y grid");
  }
  const Point v_before = v.vec;
  if (length(v.vec) == 0) v.vec = {u.vec.y, -u.vec.x, 0};
  if (length(u.vec) == 0) u.vec = {v_before.y, -v_before.x, 0};
  if (length(u.vec) == 0 || length(v.vec) == 0)
    return kyr_helper::fail_message("Custom set inline or crossline step is zero.");
  KYR_DEBUG(kTarget, "get_o_u_v_for_geometry: u_vec:{}, v_vec:{}", kyr_helper::dbg(u.vec), kyr_helper::dbg(v.vec));
  return GridPlacement{origin, u.vec, v.vec};
}

std::pair<std::uint16_t, double> segy_trace_length_and_interval(const SegyFile& file, const SegySettings& s,
                                                                const SegyZAxis& z) {
  const auto& bin = file.bin_header();
  std::uint16_t length = 0;
  if (bin.no_samples != 0 && bin.fixed_length_trace_flag == pemo_segy_in::FixedLengthTraces::Yes) {
    length = bin.no_samples;
  } else {
    for (const auto& t : file.traces()) length = std::max(length, t.header.no_samples);
  }
  return {length, segy_sample_interval(file, s, z)};
}

namespace {

Status read_segy_grid(const SegyInput& in, kyr_geometry::GeometrySink& sink, std::pair<std::size_t, std::size_t> xi,
                      std::pair<std::size_t, std::size_t> ii) {
  const SegyFile& file = in.file;
  const auto& traces = file.traces();
  const auto& s = in.settings;
  if (ii.first >= traces.size()) return invalid3d("No minimum inline number found");
  if (ii.second >= traces.size()) return invalid3d("No maximum inline number found");
  if (xi.first >= traces.size()) return invalid3d("No minimum xline number found");
  if (xi.second >= traces.size()) return invalid3d("No maximum xline number found");
  const std::int32_t min_il = traces[ii.first].header.inline_no, max_il = traces[ii.second].header.inline_no;
  const std::int32_t min_xl = traces[xi.first].header.crossline_no, max_xl = traces[xi.second].header.crossline_no;
  if (min_il == max_il && min_xl == max_xl && !s.override_u && !s.override_v)
    return invalid3d("Error creating grid from SEG-Y: Maximum and Minimum inline and xline are the same value.");
  if (s.step_by == 0) return invalid3d("The sample step must be at least 1.");
  KYR_TRY_VOID(check_grid_span(file, min_il, max_il, min_xl, max_xl));
  KYR_TRY(auto attributes, segy_special_attributes(file, s));
  KYR_TRY(auto placement, get_o_u_v_for_geometry(file, s, min_il, max_il, min_xl, max_xl));
  const auto [trace_length, interval] = segy_trace_length_and_interval(file, s, in.z_axis);
  attributes.emplace_back(ObjectAttributeKey::segy(SegyAttributeKey::of(SegyAttributeKey::Tag::SampleInterval)),
                          ObjectAttributeValue::float64(interval));
  attributes.emplace_back(ObjectAttributeKey::segy(SegyAttributeKey::of(SegyAttributeKey::Tag::MaxTraceLength)),
                          ObjectAttributeValue::integer(trace_length));
  const double step = static_cast<double>(s.step_by);
  const kyr_geometry::Vec3 w{0, 0, -step * interval};
  if (trace_length == 0) return invalid3d("SEGY traces have max trace length of zero");
  // The w extent is the number of sample positions read: every step_by-th below the length.
  const std::uint64_t positions = (trace_length + s.step_by - 1) / s.step_by;
  kyr_geometry::GridBound bounds{{min_xl, min_il, 0},
                                 {std::int64_t{max_xl} + 1, std::int64_t{max_il} + 1, static_cast<std::int64_t>(positions)}};
  const kyr_geometry::Vec3 u{placement.u.x, placement.u.y, placement.u.z};
  const kyr_geometry::Vec3 v{placement.v.x, placement.v.y, placement.v.z};
  KYR_TRY(auto orientation, kyr_geometry::grid_orientation_from_axes(u, v, w));
  const Point origin = kyr_geometry::grid_local_to_world(
      kyr_geometry::Point{placement.origin.x, placement.origin.y, placement.origin.z}, orientation,
      kyr_geometry::Point{-static_cast<double>(min_xl), -static_cast<double>(min_il), 0});
  // Within the table limit (checked above).
  const std::uint64_t n_xl = static_cast<std::uint64_t>(std::int64_t{max_xl} - min_xl) + 1;
  const std::uint64_t n_il = static_cast<std::uint64_t>(std::int64_t{max_il} - min_il) + 1;
  const std::uint64_t entries = n_il * n_xl;
  KYR_DEBUG(kTarget, "u={}, v={}, w={}, Origin:{}, {}, Cell count = {}", kyr_helper::dbg(u), kyr_helper::dbg(v),
            kyr_helper::dbg(w), kyr_helper::dbg(origin), kyr_helper::dbg(bounds), entries * positions);

  // Sink step 1 and 2: the geometry with its grid.
  kyr_geometry::PropertyList props;
  // One value per trace and sample position, that is per cell of the grid's box (the box
  // counts cells; its nodes lie one further along each axis).
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::CellAligned,
                     PropertyValues::empty(kyr_geometry::PropertyValueType::Float32));
  const bool temporal = in.z_axis.z_axis_type != SegyZAxisType::Spatial;
  auto grid = kyr_geometry::regular_grid_new(in.path, std::move(props), std::move(attributes), origin, temporal,
                                             std::nullopt, {}, bounds, orientation);
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::segy3d(std::move(grid))));

  // The trace table, crossline fastest.
  std::vector<const SegyTrace*> table(static_cast<std::size_t>(entries), nullptr);
  std::size_t k = 0;
  for (std::int64_t il = min_il; il <= max_il; ++il)
    for (std::int64_t xl = min_xl; xl <= max_xl; ++xl)
      table[k++] = file.trace_at(static_cast<std::int32_t>(xl), static_cast<std::int32_t>(il));

  // Values, sample position by sample position, read in bands of positions that fill a bounded
  // buffer: one read per trace and band.
  const bool fixed = file.bin_header().fixed_length_trace_flag == pemo_segy_in::FixedLengthTraces::Yes;
  constexpr std::uint64_t kBandValues = std::uint64_t{1} << 25; // 128 MiB of floats
  const std::uint64_t band = std::max<std::uint64_t>(1, std::min<std::uint64_t>(positions, kBandValues / entries));
  std::vector<float> buf(static_cast<std::size_t>(band * entries));
  std::vector<std::uint8_t> present(static_cast<std::size_t>(band * entries));
  auto batch_owner = std::make_unique<NullableValues<float>>();
  NullableValues<float>* batch = batch_owner.get();
  PropertyValues batch_values(std::unique_ptr<kyr_geometry::PropertyContainer<float>>(std::move(batch_owner)));
  constexpr std::size_t kBatch = std::size_t{1} << 16;
  batch->reserve(kBatch);
  // The sink takes the values and may leave another (empty) container behind.
  const auto flush = [&]() -> Status {
    KYR_TRY_VOID(sink.push_values(0, batch_values));
    batch = dynamic_cast<NullableValues<float>*>(&batch_values.as<kyr_geometry::PropertyValueType::Float32>());
    if (batch == nullptr) {
      auto fresh = std::make_unique<NullableValues<float>>();
      batch = fresh.get();
      batch_values = PropertyValues(std::unique_ptr<kyr_geometry::PropertyContainer<float>>(std::move(fresh)));
    }
    batch->reserve(kBatch);
    return {};
  };
  // One band: every trace's run of the band's positions into column e of the band buffers.
  // Traces are read in parallel (disjoint columns); the failure reported is that of the first
  // failing entry in table order, as a sequential read would report it.
  const auto read_entry = [&](std::size_t e, std::uint64_t p0, std::uint64_t nb, std::vector<float>& run,
                              std::vector<std::uint8_t>& scratch) -> Status {
    const SegyTrace* t = table[e];
    if (!t) {
      for (std::uint64_t b = 0; b < nb; ++b) present[b * entries + e] = 0;
      return {};
    }
    // Positions of this band that the trace holds.
    std::uint64_t have = nb;
    if (!fixed) {
      const std::uint64_t ns = t->header.no_samples;
      const std::uint64_t first = p0 * s.step_by;
      have = first >= ns ? 0 : std::min<std::uint64_t>(nb, (ns - first + s.step_by - 1) / s.step_by);
    }
    if (have > 0) {
      const std::uint64_t first = p0 * s.step_by;
      const std::uint64_t count = (have - 1) * s.step_by + 1;
      run.resize(static_cast<std::size_t>(count));
      if (auto r = file.read_samples(*t, first, run, scratch); !r) {
        // Name the first sample that cannot be read, as a one-sample read would.
        const std::uint64_t datum = file.datum_bytes();
        const std::uint64_t avail = std::min(
            t->data_len / datum, t->data_start >= file.file_size() ? 0 : (file.file_size() - t->data_start) / datum);
        std::uint64_t bad = first;
        while (bad < avail) bad += s.step_by;
        if (bad >= first + count) return std::unexpected(std::move(r).error());
        return pemo_segy_in::segy_fail(pemo_segy_in::segy_error::TracePointOutOfBounds{bad});
      }
      for (std::uint64_t b = 0; b < have; ++b) {
        buf[b * entries + e] = run[b * s.step_by];
        present[b * entries + e] = 1;
      }
    }
    for (std::uint64_t b = have; b < nb; ++b) present[b * entries + e] = 0;
    return {};
  };
  for (std::uint64_t p0 = 0; p0 < positions; p0 += band) {
    const std::uint64_t nb = std::min(band, positions - p0);
    std::mutex failure_mutex;
    std::optional<std::pair<std::size_t, kyr_helper::ErrorReport>> failure;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, table.size(), 512), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<float> run;
      std::vector<std::uint8_t> scratch;
      for (std::size_t e = r.begin(); e != r.end(); ++e) {
        if (auto st = read_entry(e, p0, nb, run, scratch); !st) {
          const std::lock_guard lock(failure_mutex);
          if (!failure || e < failure->first) failure.emplace(e, std::move(st).error());
          return;
        }
      }
    });
    if (failure) return std::unexpected(std::move(failure->second));
    for (std::size_t i = 0; i < nb * entries; ++i) {
      batch->push(present[i] ? std::optional<float>(buf[i]) : std::nullopt);
      if (batch->len() >= kBatch) KYR_TRY_VOID(flush());
    }
  }
  if (batch->len() > 0) KYR_TRY_VOID(flush());
  return sink.end_geometry();
}

} // namespace

Status SEGYParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRACE(kTarget, "SEGYParser: SEGYParser {{ segy_settings: {} }}", kyr_helper::dbg(segy_settings));
  KYR_TRY(auto in, open_segy_input(source, file_name, segy_settings));
  KYR_DEBUG(kTarget, "SETTINGS{}", pemo_segy_in::segy_settings_debug_text(in.settings));
  const auto x = in.file.xline_min_max_idx();
  const auto i = in.file.inline_min_max_idx();
  if (!x && !i) return kyr_helper::fail_message("No inline or crossline range detected in SEG-Y file.");
  return read_segy_grid(in, sink, x.value_or(std::pair<std::size_t, std::size_t>{0, 0}),
                        i.value_or(std::pair<std::size_t, std::size_t>{0, 0}));
}

} // namespace kyr_parsers::segy
