#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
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

/// Largest trace table for the traces the file holds: a sparse grid may leave most of its
/// (inline, crossline) positions empty, but no more than 63 in 64 of them (any file may span a
/// few thousand), so that a handful of traces cannot make the reader walk and fill a table of
/// millions of empty entries.
std::uint64_t table_limit(std::uint64_t traces) {
  constexpr std::uint64_t kFloor = 4096;
  constexpr std::uint64_t kSparsity = 64;
  return std::max(kFloor, traces > (std::numeric_limits<std::uint64_t>::max() / kSparsity) ? traces : traces * kSparsity);
}
/// Largest number of grid values (positions x sample positions) for a file: 64 times the samples
/// it can hold, and at least 2^22. The trace length comes from headers and settings, not from
/// the bytes present, so a short file cannot ask for gigabytes of empty values.
std::uint64_t value_limit(const SegyFile& file) {
  constexpr std::uint64_t kFloor = std::uint64_t{1} << 22;
  return std::max(kFloor, 64 * (file.file_size() / file.datum_bytes()));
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
  if (positions > value_limit(file) / entries)
    return invalid3d(fmt::format("The grid of {} x {} positions and {} samples per trace asks for {} values, far more "
                                 "than the {} bytes of the file hold",
                                 n_il, n_xl, positions, entries * positions, file.file_size()));
  KYR_DEBUG(kTarget, "u={}", kyr_helper::dbg(u));
  KYR_DEBUG(kTarget, "v={}", kyr_helper::dbg(v));
  KYR_DEBUG(kTarget, "w={}", kyr_helper::dbg(w));
  KYR_DEBUG(kTarget, "Origin:{}", kyr_helper::dbg(origin));
  KYR_DEBUG(kTarget, "{}", kyr_helper::dbg(bounds));
  KYR_DEBUG(kTarget, "Cell count = {}", entries * positions);
  KYR_DEBUG(kTarget, "{}", kyr_helper::dbg(orientation));
  KYR_DEBUG(kTarget, "bbox:{}",
            kyr_helper::dbg(kyr_geometry::grid_bounds_world_box(bounds, origin, u, v, w)));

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

  // The trace table, crossline fastest: each position's trace as the file's lookup gives it (of
  // traces at one position, the last), filled in one walk over the traces.
  std::vector<const SegyTrace*> table(static_cast<std::size_t>(entries), nullptr);
  for (const SegyTrace& t : traces) {
    const std::int64_t il = t.header.inline_no, xl = t.header.crossline_no;
    if (il < min_il || il > max_il || xl < min_xl || xl > max_xl) continue;
    table[static_cast<std::size_t>(static_cast<std::uint64_t>(il - min_il) * n_xl + static_cast<std::uint64_t>(xl - min_xl))] = &t;
  }

  // Values, sample position by sample position, read in bands of positions: the band is built in
  // place in the container handed to the sink. Where traces are short, the runs of one band in
  // neighbouring traces share a read that spans the whole traces, so every band reads the file
  // again. A band therefore holds as many bytes of floats as the file holds (at least 128 MiB):
  // a file of 4-byte samples is read once, and a grid far larger than its file (few traces over
  // a wide survey) still goes in bounded bands.
  const bool fixed = file.bin_header().fixed_length_trace_flag == pemo_segy_in::FixedLengthTraces::Yes;
  constexpr std::uint64_t kMinBandValues = std::uint64_t{1} << 25;
  const std::uint64_t band_values = std::max<std::uint64_t>(kMinBandValues, file.file_size() / sizeof(float));
  const std::uint64_t band = std::max<std::uint64_t>(1, std::min<std::uint64_t>(positions, band_values / entries));
  // A sink that keeps the values may make room for all of them at once, when they are about as
  // many as the file holds samples (a sparse grid's values grow as they come instead).
  if (entries * positions <= 2 * (file.file_size() / file.datum_bytes())) sink.expect_values(0, entries * positions);
  auto batch_owner = std::make_unique<NullableValues<float>>();
  NullableValues<float>* batch = batch_owner.get();
  PropertyValues batch_values(std::unique_ptr<kyr_geometry::PropertyContainer<float>>(std::move(batch_owner)));
  // The sink takes the values and may leave another (empty) container behind.
  const auto flush = [&]() -> Status {
    KYR_TRY_VOID(sink.push_values(0, batch_values));
    batch = dynamic_cast<NullableValues<float>*>(&batch_values.as<kyr_geometry::PropertyValueType::Float32>());
    if (batch == nullptr || batch->len() != 0) {
      auto fresh = std::make_unique<NullableValues<float>>();
      batch = fresh.get();
      batch_values = PropertyValues(std::unique_ptr<kyr_geometry::PropertyContainer<float>>(std::move(fresh)));
    }
    return {};
  };

  // The traces in file order, so that neighbouring runs of a band share one read.
  std::vector<std::size_t> order;
  for (std::size_t e = 0; e < table.size(); ++e)
    if (table[e]) order.push_back(e);
  const auto by_offset = [&](std::size_t a, std::size_t b) { return table[a]->data_start < table[b]->data_start; };
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) std::sort(order.begin(), order.end(), by_offset);
  const std::uint64_t datum = file.datum_bytes();
  const auto decoder = pemo_segy_in::select_decoder(file.sample_format(), file.little_endian());

  // Positions of the band starting at p0 (nb of them) that the trace holds.
  const auto held = [&](const SegyTrace& t, std::uint64_t p0, std::uint64_t nb) -> std::uint64_t {
    if (fixed) return nb;
    const std::uint64_t ns = t.header.no_samples;
    const std::uint64_t first = p0 * s.step_by;
    return first >= ns ? 0 : std::min<std::uint64_t>(nb, (ns - first + s.step_by - 1) / s.step_by);
  };
  // One trace's run of the band into column e of `out`, read alone. It also names the failure of
  // a run that lies outside its trace or the file exactly as a one-sample read would.
  const auto read_entry = [&](std::size_t e, std::uint64_t p0, std::uint64_t nb, std::span<float> out,
                              std::vector<float>& run, std::vector<std::uint8_t>& scratch) -> Status {
    const SegyTrace* t = table[e];
    if (!t) return {};
    const std::uint64_t have = held(*t, p0, nb);
    if (have == 0) return {};
    const std::uint64_t first = p0 * s.step_by;
    const std::uint64_t count = (have - 1) * s.step_by + 1;
    run.resize(static_cast<std::size_t>(count));
    if (auto r = file.read_samples(*t, first, run, scratch); !r) {
      // Name the first sample that cannot be read, as a one-sample read would.
      const std::uint64_t avail = std::min(
          t->data_len / datum, t->data_start >= file.file_size() ? 0 : (file.file_size() - t->data_start) / datum);
      std::uint64_t bad = first;
      while (bad < avail) bad += s.step_by;
      if (bad >= first + count) return std::unexpected(std::move(r).error());
      return pemo_segy_in::segy_fail(pemo_segy_in::segy_error::TracePointOutOfBounds{bad});
    }
    for (std::uint64_t b = 0; b < have; ++b) out[b * entries + e] = run[b * s.step_by];
    return {};
  };

  // A read of neighbouring runs: order[lo, hi) whose bytes lie in [begin, end) of the file.
  struct Window {
    std::size_t lo, hi;
    std::uint64_t begin, end;
  };
  // Runs closer than kGap share a read (copying the gap costs less than another system call);
  // a read spans at most kWindowBytes unless one run alone is longer.
  constexpr std::uint64_t kGap = std::uint64_t{64} << 10;
  constexpr std::uint64_t kWindowBytes = std::uint64_t{4} << 20;
  std::vector<Window> windows;
  // Buffers of each worker thread, kept from window to window and band to band.
  struct Scratch {
    std::vector<std::uint8_t> bytes;
    std::vector<float> run;
    std::vector<std::uint8_t> scratch;
  };
  tbb::enumerable_thread_specific<Scratch> scratches;
  std::vector<std::uint32_t> have(static_cast<std::size_t>(entries)); // at most 65535 positions
  std::vector<std::uint64_t> null_words;

  for (std::uint64_t p0 = 0; p0 < positions; p0 += band) {
    const std::uint64_t nb = std::min(band, positions - p0);
    const std::uint64_t first = p0 * s.step_by;
    const std::size_t slots = static_cast<std::size_t>(nb * entries);
    // Which slots hold no value: known from the table and the trace lengths, before any read.
    bool dense = true;
    for (std::size_t e = 0; e < table.size(); ++e) {
      have[e] = table[e] ? static_cast<std::uint32_t>(held(*table[e], p0, nb)) : 0;
      dense = dense && have[e] == nb;
    }
    null_words.clear();
    if (!dense) {
      null_words.resize((slots + 63) / 64);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, null_words.size(), 4096),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          std::size_t slot = r.begin() * 64;
                          std::uint64_t b = slot / entries;
                          std::size_t e = static_cast<std::size_t>(slot % entries);
                          for (std::size_t w = r.begin(); w != r.end(); ++w) {
                            std::uint64_t word = 0;
                            for (unsigned j = 0; j < 64 && slot < slots; ++j, ++slot) {
                              if (have[e] <= b) word |= std::uint64_t{1} << j;
                              if (++e == entries) e = 0, ++b;
                            }
                            null_words[w] = word;
                          }
                        });
    }
    const std::span<float> out = batch->push_block(slots, null_words);

    // The windows of this band: runs in file order, cut where a gap or the size limit says so.
    windows.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::size_t e = order[i];
      if (have[e] == 0) continue;
      const SegyTrace& t = *table[e];
      const std::uint64_t begin = t.data_start + first * datum;
      const std::uint64_t end = begin + ((have[e] - 1) * s.step_by + 1) * datum;
      if (!windows.empty() && windows.back().hi == i && begin >= windows.back().end &&
          begin - windows.back().end <= kGap && end - windows.back().begin <= kWindowBytes) {
        windows.back().hi = i + 1;
        windows.back().end = end;
      } else {
        windows.push_back({i, i + 1, begin, end});
      }
    }

    std::mutex failure_mutex;
    std::optional<std::pair<std::size_t, kyr_helper::ErrorReport>> failure;
    const auto fail = [&](std::size_t e, kyr_helper::ErrorReport err) {
      const std::lock_guard lock(failure_mutex);
      if (!failure || e < failure->first) failure.emplace(e, std::move(err));
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, windows.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      Scratch& local = scratches.local();
      std::vector<std::uint8_t>& bytes = local.bytes;
      std::vector<float>& run = local.run;
      std::vector<std::uint8_t>& scratch = local.scratch;
      for (std::size_t wi = r.begin(); wi != r.end(); ++wi) {
        const Window& w = windows[wi];
        // A run outside its trace or the file, a format without a decoder or a read that fails
        // (the file shrank) go run by run, which names the failure of each.
        bool whole = decoder.has_value() && w.end <= file.file_size();
        for (std::size_t i = w.lo; whole && i < w.hi; ++i) {
          const std::size_t e = order[i];
          if (have[e] > 0 && first + (have[e] - 1) * s.step_by + 1 > table[e]->data_len / datum) whole = false;
        }
        if (whole) {
          bytes.resize(static_cast<std::size_t>(w.end - w.begin));
          whole = static_cast<bool>(file.read_bytes(w.begin, bytes));
        }
        if (!whole) {
          for (std::size_t i = w.lo; i < w.hi; ++i)
            if (auto st = read_entry(order[i], p0, nb, out, run, scratch); !st) fail(order[i], std::move(st).error());
          continue;
        }
        for (std::size_t i = w.lo; i < w.hi; ++i) {
          const std::size_t e = order[i];
          const std::uint64_t n = have[e];
          if (n == 0) continue;
          const std::uint64_t count = (n - 1) * s.step_by + 1;
          const std::uint8_t* src = bytes.data() + (table[e]->data_start + first * datum - w.begin);
          if (s.step_by == 1) {
            run.resize(static_cast<std::size_t>(count));
            (*decoder)(src, static_cast<std::size_t>(count), run.data());
            float* dst = out.data() + e;
            for (std::uint64_t b = 0; b < n; ++b) dst[b * entries] = run[b];
          } else {
            for (std::uint64_t b = 0; b < n; ++b) (*decoder)(src + b * s.step_by * datum, 1, &out[b * entries + e]);
          }
        }
      }
    });
    if (failure) return std::unexpected(std::move(failure->second));
    KYR_TRY_VOID(flush());
  }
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
  KYR_DEBUG(kTarget, "x:{}", kyr_helper::dbg(x));
  KYR_DEBUG(kTarget, "i:{}", kyr_helper::dbg(i));
  if (!x && !i) return kyr_helper::fail_message("No inline or crossline range detected in SEG-Y file.");
  return read_segy_grid(in, sink, x.value_or(std::pair<std::size_t, std::size_t>{0, 0}),
                        i.value_or(std::pair<std::size_t, std::size_t>{0, 0}));
}

} // namespace kyr_parsers::segy
