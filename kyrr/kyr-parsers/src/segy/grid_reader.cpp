#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <tuple>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "../located.hpp"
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

using pemo_segy_in::TraceKey;

Point position(const SegyFile& file, const TraceKey& t) {
  const auto [x, y] = trace_xy(t, file, std::nullopt);
  return {x, y, 0};
}
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point scale(Point a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Point from_triple(const pemo_segy_in::Triple& t) { return {t[0], t[1], t[2]}; }

auto invalid3d(std::string msg) { return kyr_helper::fail(ParserError(pe::InvalidGeometry{"SEGY 3D", std::move(msg)})); }
/// A failure whose text names the file and the trace header bytes at fault: placed in the file
/// as it stands.
std::unexpected<kyr_helper::ErrorReport> named(std::unexpected<kyr_helper::ErrorReport> e, std::string_view file_name) {
  return std::unexpected(kyr_parsers::detail::in_file(std::move(e).error(), file_name));
}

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
/// `file_name` (the file's base name) is named in the text.
Status check_grid_span(const SegyFile& file, std::string_view file_name, std::int32_t min_il, std::int32_t max_il,
                       std::int32_t min_xl, std::int32_t max_xl) {
  const std::uint64_t n_xl = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{max_xl} - min_xl, 0)) + 1;
  const std::uint64_t n_il = static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{max_il} - min_il, 0)) + 1;
  const std::uint64_t traces = file.trace_count();
  if (n_xl > table_limit(traces) / n_il)
    return named(invalid3d(fmt::format("The inline and crossline ranges span {} x {} positions for {} traces ({}: inlines {} "
                                 "to {} and crosslines {} to {} at trace header bytes {} and {}); the grid is too "
                                 "sparse to read",
                                 n_il, n_xl, traces, file_name, min_il, max_il, min_xl, max_xl,
                                 file.settings().inline_no_bidx + 1, file.settings().crossline_no_bidx + 1)),
                 file_name);
  return {};
}

/// Whether the file holds traces and none of them carries a horizontal position: every x and y
/// at the trace header bytes of the settings is 0 (segyio's own test cubes are such files).
bool traces_without_coordinates(const SegyFile& file) {
  for (std::size_t i = 0; i < file.trace_count(); ++i) {
    const TraceKey& k = file.key(i);
    if (k.x_ensemble != 0 || k.y_ensemble != 0) return false;
  }
  return file.trace_count() > 0;
}

/// A zero step becomes the other one turned by a right angle; both zero fail.
Result<GridPlacement> repaired(Point origin, Point u, Point v) {
  const Point v_before = v;
  if (length(v) == 0) v = {u.y, -u.x, 0};
  if (length(u) == 0) u = {v_before.y, -v_before.x, 0};
  if (length(u) == 0 || length(v) == 0) return kyr_helper::fail_message("Custom set inline or crossline step is zero.");
  KYR_DEBUG(kTarget, "get_o_u_v_for_geometry: u_vec:{}, v_vec:{}", kyr_helper::dbg(u), kyr_helper::dbg(v));
  return GridPlacement{origin, u, v};
}

/// Whether a trace's CDP X/Y is a position: some writers put the 32-bit integer minimum there for
/// "no coordinate", and others leave a trace without one at 0/0 (in a file whose other traces
/// have positions: the reader never asks otherwise).
constexpr std::int32_t kNoCoordinate = std::numeric_limits<std::int32_t>::min();
bool no_coordinate(const TraceKey& t) { return t.x_ensemble == kNoCoordinate || t.y_ensemble == kNoCoordinate; }
bool at_zero(const TraceKey& t) { return t.x_ensemble == 0 && t.y_ensemble == 0; }

/// The traces the grid is placed by: a trace at a grid position whose CDP X/Y is a position
/// (with `zero_placed`, one at 0/0 counts as one).
struct PlacingTraces {
  const SegyFile& file;
  bool zero_placed = false;
  std::optional<TraceKey> at(std::int64_t xl, std::int64_t il) const {
    auto t = file.key_at(static_cast<std::int32_t>(xl), static_cast<std::int32_t>(il));
    if (t && (no_coordinate(*t) || (!zero_placed && at_zero(*t)))) return std::nullopt;
    return t;
  }
};

std::pair<std::optional<SegyUnitVec>, std::optional<SegyUnitVec>> unit_vectors(const PlacingTraces& traces,
                                                                               const SegySettings& s, std::int32_t min_il,
                                                                               std::int32_t max_il, std::int32_t min_xl,
                                                                               std::int32_t max_xl) {
  const SegyFile& file = traces.file;
  std::optional<SegyUnitVec> u, v;
  if (s.override_u) u = SegyUnitVec{from_triple(*s.override_u), min_il, min_xl};
  if (s.override_v) v = SegyUnitVec{from_triple(*s.override_v), min_il, min_xl};
  if (!(min_il < max_il)) return {u, v};
  std::optional<TraceKey> t0;
  std::int64_t il0 = 0, xl0 = 0;
  for (std::int64_t il = min_il; il < max_il && !t0; ++il)
    for (std::int64_t xl = min_xl; xl < max_xl; ++xl)
      if (const auto t = traces.at(xl, il)) {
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
          if (const auto t1 = traces.at(xl1, il0)) {
            auto d = scale(sub(position(file, *t1), p0), 1.0 / static_cast<double>(xl1 - xl0));
            u = SegyUnitVec{{d.x, d.y, 0}, static_cast<std::int32_t>(il0), static_cast<std::int32_t>(xl1)};
          }
        if (!v)
          if (const auto t2 = traces.at(xl0, il1)) {
            auto d = scale(sub(position(file, *t2), p0), 1.0 / static_cast<double>(il1 - il0));
            v = SegyUnitVec{{d.x, d.y, 0}, static_cast<std::int32_t>(il1), static_cast<std::int32_t>(xl0)};
          }
      }
  }
  return {u, v};
}

/// The placement by the traces of `traces` (the file has traces with coordinates).
Result<GridPlacement> placement_by(const PlacingTraces& traces, const SegySettings& s, std::int32_t min_il,
                                   std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl) {
  const SegyFile& file = traces.file;
  auto [ou, ov] = unit_vectors(traces, s, min_il, max_il, min_xl, max_xl);
  if (!ou && !ov) {
    // The search above needs three inlines and three crosslines; a narrower grid is placed by
    // the traces at its corners: the first one and the last of its first inline and crossline
    // (where a corner's trace has no position, the nearest one inward that has).
    std::optional<TraceKey> c;
    std::int64_t xl0 = min_xl;
    while (xl0 <= max_xl && !(c = traces.at(xl0, min_il))) ++xl0;
    if (c) {
      const Point p0 = position(file, *c);
      // One step in the map plane, as the search gives it.
      const auto step = [&](const TraceKey& t, std::int64_t steps) {
        const Point d = scale(sub(position(file, t), p0), 1.0 / static_cast<double>(steps));
        return Point{d.x, d.y, 0};
      };
      for (std::int64_t xl1 = max_xl; xl1 > xl0 && !ou; --xl1)
        if (const auto t = traces.at(xl1, min_il))
          ou = SegyUnitVec{step(*t, xl1 - xl0), min_il, static_cast<std::int32_t>(xl1)};
      for (std::int64_t il1 = max_il; il1 > min_il && !ov; --il1)
        if (const auto t = traces.at(xl0, il1))
          ov = SegyUnitVec{step(*t, il1 - min_il), static_cast<std::int32_t>(il1), static_cast<std::int32_t>(xl0)};
    }
  }
  if (!ou && !ov) return kyr_helper::fail_message("Could not determine grid orientation of SEG-Y grid");
  SegyUnitVec u = ou.value_or(SegyUnitVec{{}, min_il, min_xl});
  SegyUnitVec v = ov.value_or(SegyUnitVec{{}, min_il, min_xl});
  Point origin;
  if (s.origin) {
    origin = from_triple(*s.origin);
  } else if (const auto c = traces.at(min_xl, min_il)) {
    origin = position(file, *c);
    if (const auto t = traces.at(min_xl, max_il))
      v.vec = max_il == min_il ? Point{} : scale(sub(position(file, *t), origin), 1.0 / (static_cast<double>(max_il) - min_il));
    if (const auto t = traces.at(max_xl, min_il))
      u.vec = max_xl == min_xl ? Point{} : scale(sub(position(file, *t), origin), 1.0 / (static_cast<double>(max_xl) - min_xl));
  } else {
    const auto anchored = [&](const SegyUnitVec& a) -> std::optional<Point> {
      const auto t = traces.at(a.xline, a.inline_no);
      if (!t) return std::nullopt;
      const Point p = position(file, *t);
      const double du = static_cast<double>(a.xline) - min_xl, dv = static_cast<double>(a.inline_no) - min_il;
      return Point{p.x - du * u.vec.x - dv * v.vec.x, p.y - du * u.vec.y - dv * v.vec.y, p.z - du * u.vec.z - dv * v.vec.z};
    };
    if (auto o = anchored(u)) origin = *o;
    else if (auto o2 = anchored(v)) origin = *o2;
    else return kyr_helper::fail_message("Could not determine grid orientation of SEG-Y grid");
  }
  return repaired(origin, u.vec, v.vec);
}

/// A trace whose CDP X/Y gave no position for the placement.
struct PassedOver {
  std::size_t number; // in the file, from 1
  TraceKey key;
};

/// The text naming the traces passed over: their count, the first few and how many more.
std::string passed_over_text(const std::vector<PassedOver>& passed, const SegySettings& s) {
  constexpr std::size_t kNamed = 8;
  std::string named;
  for (std::size_t i = 0; i < passed.size() && i < kNamed; ++i) {
    const auto& p = passed[i];
    fmt::format_to(std::back_inserter(named), "{}trace {} (inline {}, crossline {}, at {}/{})", i == 0 ? "" : ", ",
                   p.number, p.key.inline_no, p.key.crossline_no, p.key.x_ensemble, p.key.y_ensemble);
  }
  if (passed.size() > kNamed) fmt::format_to(std::back_inserter(named), " and {} more", passed.size() - kNamed);
  return fmt::format("{} trace(s) carry no position in their CDP X/Y (trace header bytes {} and {}: {} or 0/0 where "
                     "the other traces have positions): {}",
                     passed.size(), s.x_ensemble_bidx + 1, s.y_ensemble_bidx + 1, kNoCoordinate, named);
}

/// A trace's number in the file (from 1), its grid position and where its CDP X/Y puts it.
std::string trace_text(const SegyFile& file, std::size_t i) {
  const TraceKey& t = file.key(i);
  const Point p = position(file, t);
  return fmt::format("trace {} (inline {}, crossline {}, at {}/{})", i + 1, t.inline_no, t.crossline_no, p.x, p.y);
}

/// The texts of the first few of `traces` (indices into the file) and how many more.
std::string traces_text(const SegyFile& file, const std::vector<std::size_t>& traces) {
  constexpr std::size_t kNamed = 8;
  std::string out;
  for (std::size_t k = 0; k < traces.size() && k < kNamed; ++k)
    fmt::format_to(std::back_inserter(out), "{}{}", k == 0 ? "" : ", ", trace_text(file, traces[k]));
  if (traces.size() > kNamed) fmt::format_to(std::back_inserter(out), " and {} more", traces.size() - kNamed);
  return out;
}

constexpr std::string_view kGiveSteps =
    "Give the grid's origin and its steps per crossline (override_u) and per inline (override_v) in the reading "
    "settings, or read the file as lines or as points.";

/// The traces whose CDP X/Y is a position (neither the integer minimum nor 0/0), in file order.
std::vector<std::size_t> positioned_traces(const SegyFile& file) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < file.trace_count(); ++i)
    if (!no_coordinate(file.key(i)) && !at_zero(file.key(i))) out.push_back(i);
  return out;
}

/// Whether the positioned traces can fix what the settings leave to them: an origin and a step
/// along each axis of more than one line, that is three traces not on one line of the grid, or
/// two on different lines of a grid of one inline or one crossline (the other step is then the
/// first turned by a right angle). The refusal names the traces and what they lack; all of them
/// at one place give no step either. With steps along both axes to fix, gives the three traces
/// found that are not on one line.
Result<std::optional<std::array<std::size_t, 3>>> check_placing_traces(
    const SegyFile& file, const SegySettings& s, const std::vector<std::size_t>& placing, std::int32_t min_il,
    std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl) {
  using Found = std::optional<std::array<std::size_t, 3>>;
  const bool need_u = !s.override_u && max_xl > min_xl;
  const bool need_v = !s.override_v && max_il > min_il;
  if (placing.empty() || (!need_u && !need_v)) return Found{};
  std::array<std::size_t, 3> three{placing.front(), 0, 0};
  const auto index = [&](std::size_t i) {
    const TraceKey& t = file.key(i);
    return std::pair<std::int64_t, std::int64_t>{t.crossline_no, t.inline_no};
  };
  const auto [xl0, il0] = index(placing.front());
  bool fixed = false;
  if (need_u && need_v) {
    // A second trace at another grid position, then a third off the line through both.
    std::optional<std::pair<std::int64_t, std::int64_t>> d1;
    for (std::size_t k = 1; k < placing.size() && !fixed; ++k) {
      const auto [xl, il] = index(placing[k]);
      const std::pair<std::int64_t, std::int64_t> d{xl - xl0, il - il0};
      if (!d1) {
        if (d.first != 0 || d.second != 0) d1 = d, three[1] = placing[k];
      } else if (d1->first * d.second - d1->second * d.first != 0) {
        fixed = true;
        three[2] = placing[k];
      }
    }
  } else {
    for (std::size_t k = 1; k < placing.size() && !fixed; ++k)
      fixed = need_u ? index(placing[k]).first != xl0 : index(placing[k]).second != il0;
  }
  if (!fixed) {
    const std::string needs =
        need_u && need_v ? "three traces with positions that are not on one line of the grid"
        : need_u         ? "two traces with positions on different crosslines"
                         : "two traces with positions on different inlines";
    return kyr_helper::fail_message(fmt::format(
        "{} of the {} traces carry a position in their CDP X/Y (trace header bytes {} and {}; the others hold {} or "
        "0/0): {}; a grid of {} inline(s) and {} crossline(s) is placed by {}. {}",
        placing.size(), file.trace_count(), s.x_ensemble_bidx + 1, s.y_ensemble_bidx + 1, kNoCoordinate,
        traces_text(file, placing), std::int64_t{max_il} - min_il + 1, std::int64_t{max_xl} - min_xl + 1, needs,
        kGiveSteps));
  }
  const Point p0 = position(file, file.key(placing.front()));
  for (const std::size_t i : placing) {
    const Point p = position(file, file.key(i));
    if (p.x != p0.x || p.y != p0.y) return need_u && need_v ? Found{three} : Found{};
  }
  const TraceKey& t0 = file.key(placing.front());
  return kyr_helper::fail_message(fmt::format(
      "All {} traces with positions lie at one position, {}/{} (CDP X/Y {}/{} at trace header bytes {} and {}), so "
      "the grid's inline and crossline steps cannot be taken from them. {}",
      placing.size(), p0.x, p0.y, t0.x_ensemble, t0.y_ensemble, s.x_ensemble_bidx + 1, s.y_ensemble_bidx + 1,
      kGiveSteps));
}

/// The placement by three traces not on one line of the grid: the origin and the steps that put
/// each where it lies.
std::optional<GridPlacement> placement_by_three(const SegyFile& file, const std::array<std::size_t, 3>& three,
                                                std::int32_t min_il, std::int32_t min_xl) {
  const TraceKey& t0 = file.key(three[0]);
  const Point p0 = position(file, t0);
  const auto offset = [&](std::size_t i) {
    const TraceKey& t = file.key(i);
    return std::tuple{static_cast<double>(std::int64_t{t.crossline_no} - t0.crossline_no),
                      static_cast<double>(std::int64_t{t.inline_no} - t0.inline_no), sub(position(file, t), p0)};
  };
  const auto [a1, b1, d1] = offset(three[1]);
  const auto [a2, b2, d2] = offset(three[2]);
  const double det = a1 * b2 - a2 * b1;
  if (det == 0) return std::nullopt;
  const Point u{(b2 * d1.x - b1 * d2.x) / det, (b2 * d1.y - b1 * d2.y) / det, 0};
  const Point v{(a1 * d2.x - a2 * d1.x) / det, (a1 * d2.y - a2 * d1.y) / det, 0};
  const double du = static_cast<double>(std::int64_t{t0.crossline_no} - min_xl);
  const double dv = static_cast<double>(std::int64_t{t0.inline_no} - min_il);
  return GridPlacement{{p0.x - du * u.x - dv * v.x, p0.y - du * u.y - dv * v.y, 0}, u, v};
}

/// Every positioned trace must lie where the placement puts its inline and crossline, within half
/// the shorter step: a placement that puts one elsewhere was taken from traces that do not span
/// the grid (a trace at 0/0 taken for a position, a step missing and turned from the other), or
/// the traces lie on no regular grid. Refused, naming them.
Status check_placement_fits(const SegyFile& file, const SegySettings& s, const std::vector<std::size_t>& placing,
                            const GridPlacement& placed, std::int32_t min_il, std::int32_t min_xl) {
  const double tolerance = 0.5 * std::min(length(placed.u), length(placed.v));
  std::vector<std::size_t> off;
  std::optional<Point> first_at;
  for (const std::size_t i : placing) {
    const TraceKey& t = file.key(i);
    const double du = static_cast<double>(t.crossline_no) - min_xl, dv = static_cast<double>(t.inline_no) - min_il;
    const Point& o = placed.origin;
    const Point at{o.x + du * placed.u.x + dv * placed.v.x, o.y + du * placed.u.y + dv * placed.v.y, 0};
    const Point p = position(file, t);
    if (!(length(Point{p.x - at.x, p.y - at.y, 0}) <= tolerance)) {
      if (off.empty()) first_at = at;
      off.push_back(i);
    }
  }
  if (off.empty()) return {};
  return kyr_helper::fail_message(fmt::format(
      "The grid placed by the traces' CDP X/Y (trace header bytes {} and {}) does not fit {} of the {} traces with "
      "positions: {}; the grid puts the first at {}/{}. The traces do not lie on one regular grid of their inlines "
      "and crosslines. {}",
      s.x_ensemble_bidx + 1, s.y_ensemble_bidx + 1, off.size(),
      placing.size(), traces_text(file, off), first_at->x, first_at->y, kGiveSteps));
}

} // namespace

std::pair<std::optional<SegyUnitVec>, std::optional<SegyUnitVec>> get_v_u_unit_vectors(
    const SegyFile& file, const SegySettings& s, std::int32_t min_il, std::int32_t max_il, std::int32_t min_xl,
    std::int32_t max_xl) {
  return unit_vectors(PlacingTraces{file}, s, min_il, max_il, min_xl, max_xl);
}

Result<GridPlacement> get_o_u_v_for_geometry(const SegyFile& file, const SegySettings& s, std::int32_t min_il,
                                             std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl,
                                             std::string_view file_name) {
  KYR_DEBUG(kTarget, "minmax_i:[{},{}], minmax_x:[{},{}]", min_il, max_il, min_xl, max_xl);
  KYR_TRY_VOID(check_grid_span(file, file_name.empty() ? "the file" : file_name, min_il, max_il, min_xl, max_xl));
  if (traces_without_coordinates(file)) {
    // Traces at one position give no steps and no origin: the grid is placed by the settings
    // alone, at the traces' position (0, 0, 0) unless they give an origin.
    if (!s.override_u && !s.override_v)
      return named(kyr_helper::fail_message(fmt::format(
          "The traces carry no coordinates ({}{}x and y at trace header bytes {} and {} are 0 in all {} traces), so the "
          "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and "
          "its steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file "
          "as lines or as points.",
          file_name, file_name.empty() ? "" : ": ", s.x_ensemble_bidx + 1, s.y_ensemble_bidx + 1, file.trace_count())),
                   file_name);
    const Point origin = s.origin ? from_triple(*s.origin) : Point{0, 0, 0};
    return repaired(origin, s.override_u ? from_triple(*s.override_u) : Point{},
                    s.override_v ? from_triple(*s.override_v) : Point{});
  }
  // A trace without a position never places the grid: the integer minimum is none, and 0/0 is
  // taken only where the traces with positions leave no other placement. The traces with
  // positions must be enough to fix the grid, and it must put each where it lies.
  const std::vector<std::size_t> placing = positioned_traces(file);
  KYR_TRY(const auto three, check_placing_traces(file, s, placing, min_il, max_il, min_xl, max_xl));
  bool zeros = false;
  for (std::size_t i = 0; i < file.trace_count() && !zeros; ++i) zeros = at_zero(file.key(i));
  auto placed = placement_by(PlacingTraces{file, false}, s, min_il, max_il, min_xl, max_xl);
  if (!placed && zeros) placed = placement_by(PlacingTraces{file, true}, s, min_il, max_il, min_xl, max_xl);
  if (!s.override_u && !s.override_v && !s.origin) {
    // The search above takes its traces at set places of the grid; where those lack positions
    // its placement may not fit the others, and three traces that span the grid place it.
    Status fits = placed ? check_placement_fits(file, s, placing, *placed, min_il, min_xl) : Status{};
    if ((!placed || !fits) && three)
      if (auto by_three = placement_by_three(file, *three, min_il, min_xl);
          by_three && check_placement_fits(file, s, placing, *by_three, min_il, min_xl)) {
        placed = *by_three;
        fits = {};
      }
    KYR_TRY_VOID(fits);
  }
  // The traces passed over: those of the integer minimum, and those at 0/0 that the placement
  // puts elsewhere (a grid may well have a trace at 0/0: half a step off it is another place).
  std::vector<PassedOver> passed;
  for (std::size_t i = 0; i < file.trace_count(); ++i) {
    const TraceKey& t = file.key(i);
    if (no_coordinate(t)) {
      passed.push_back({i + 1, t});
    } else if (at_zero(t) && placed) {
      const double du = static_cast<double>(t.crossline_no) - min_xl, dv = static_cast<double>(t.inline_no) - min_il;
      const Point& o = placed->origin;
      const Point at{o.x + du * placed->u.x + dv * placed->v.x, o.y + du * placed->u.y + dv * placed->v.y, 0};
      if (!(length(at) <= 0.5 * std::min(length(placed->u), length(placed->v)))) passed.push_back({i + 1, t});
    }
  }
  if (!placed) {
    if (passed.empty()) return placed;
    return kyr_helper::fail_message(fmt::format("{}: {}, and the traces with positions do not place the grid",
                                                placed.error().display(), passed_over_text(passed, s)));
  }
  if (!passed.empty())
    KYR_WARN(kTarget, "{}{}{}; the grid is placed by the other traces, and these take the places of their inline and "
                      "crossline",
             file_name, file_name.empty() ? "" : ": ", passed_over_text(passed, s));
  return placed;
}

std::pair<std::uint16_t, double> segy_trace_length_and_interval(const SegyFile& file, const SegySettings& s,
                                                                const SegyZAxis& z, std::string_view file_name) {
  const auto& bin = file.bin_header();
  std::uint16_t length = 0;
  if (bin.no_samples != 0 && bin.fixed_length_trace_flag == pemo_segy_in::FixedLengthTraces::Yes) {
    length = bin.no_samples;
  } else {
    for (std::size_t i = 0; i < file.trace_count(); ++i) length = std::max(length, file.key(i).no_samples);
  }
  return {length, segy_sample_interval(file, s, z, file_name)};
}

namespace {

/// The grid's inline and crossline ranges, within the table limit.
struct GridExtent {
  std::int32_t min_il = 0, max_il = 0, min_xl = 0, max_xl = 0;
  std::uint64_t n_il() const { return static_cast<std::uint64_t>(std::int64_t{max_il} - min_il) + 1; }
  std::uint64_t n_xl() const { return static_cast<std::uint64_t>(std::int64_t{max_xl} - min_xl) + 1; }
  std::uint64_t entries() const { return n_il() * n_xl(); }
};

/// Each grid position's trace, crossline fastest: the trace the file's lookup gives (of traces
/// at one position, the last); and the positions that hold a trace, in file order (the order of
/// the file's trace list). Of a file scanned for keys.
class TraceTable {
public:
  TraceTable(const SegyFile& file, const GridExtent& g) : traces_(file.keys().data()) {
    const auto& traces = file.keys();
    if (traces.size() != file.trace_count()) kyr_helper::panic("the grid is read from a file scanned for keys");
    const std::uint64_t n_xl = g.n_xl();
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const auto entry_of = [&](const TraceKey& t) {
      const std::int64_t il = t.inline_no, xl = t.crossline_no;
      if (il < g.min_il || il > g.max_il || xl < g.min_xl || xl > g.max_xl) return kNone;
      return static_cast<std::size_t>(static_cast<std::uint64_t>(il - g.min_il) * n_xl +
                                      static_cast<std::uint64_t>(xl - g.min_xl));
    };
    constexpr std::size_t kGrain = std::size_t{1} << 14;
    table_.resize(static_cast<std::size_t>(g.entries())); // cleared here
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, table_.size(), kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
      std::fill(table_.data() + r.begin(), table_.data() + r.end(), nullptr);
    });
    if (file.hidden_duplicates() == 0) {
      // No two traces share a position: each fills its own entry.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, traces.size(), kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          if (const std::size_t e = entry_of(traces[i]); e != kNone) table_[e] = &traces[i];
      });
    } else {
      for (const TraceKey& t : traces)
        if (const std::size_t e = entry_of(t); e != kNone) table_[e] = &t;
    }
    // The entries of the traces the table holds, in list order, gathered by parts: each part's
    // count first, then each part writes from where the parts before it end.
    const std::size_t parts = (traces.size() + kGrain - 1) / kGrain;
    std::vector<std::size_t> ends(parts);
    const auto held = [&](std::size_t i) {
      const std::size_t e = entry_of(traces[i]);
      return e != kNone && table_[e] == &traces[i] ? e : kNone;
    };
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
      std::size_t n = 0;
      for (std::size_t i = p * kGrain; i < std::min(traces.size(), (p + 1) * kGrain); ++i) n += held(i) != kNone;
      ends[p] = n;
    });
    std::size_t total = 0;
    for (auto& end : ends) end = total += end;
    order_.resize(total); // every slot written below
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
      std::size_t out = p == 0 ? 0 : ends[p - 1];
      for (std::size_t i = p * kGrain; i < std::min(traces.size(), (p + 1) * kGrain); ++i)
        if (const std::size_t e = held(i); e != kNone) order_[out++] = e;
    });
  }

  std::size_t entries() const { return table_.size(); }
  const TraceKey* at(std::size_t e) const { return table_[e]; }
  /// Position in the file's trace list of the trace of entry e (which holds one).
  std::size_t trace_index(std::size_t e) const { return static_cast<std::size_t>(table_[e] - traces_); }
  /// The entries that hold a trace, by the trace's offset in the file (the scan lists the
  /// traces in file order).
  std::span<const std::size_t> file_order() const { return order_; }

private:
  const TraceKey* traces_;
  std::vector<const TraceKey*, kyr_helper::UninitializedAllocator<const TraceKey*>> table_;
  std::vector<std::size_t, kyr_helper::UninitializedAllocator<std::size_t>> order_;
};

/// Which sample positions a trace holds: every step-th sample is one position; in a
/// fixed-length file every trace holds all, else as many as its own length reaches.
struct SamplePositions {
  bool fixed = true;
  std::uint64_t step = 1;

  /// Of the nb positions from p0 on, how many the trace holds.
  std::uint64_t held(const TraceKey& t, std::uint64_t p0, std::uint64_t nb) const {
    if (fixed) return nb;
    const std::uint64_t ns = t.no_samples;
    const std::uint64_t first = p0 * step;
    return first >= ns ? 0 : std::min<std::uint64_t>(nb, (ns - first + step - 1) / step);
  }
  /// Samples from the first to the last of n positions.
  std::uint64_t span(std::uint64_t n) const { return (n - 1) * step + 1; }
};

/// The null bits of a band of nb positions (bit b * entries + e set where entry e holds fewer
/// than b + 1 of them), packed 64 to a word; empty when every slot holds a value.
std::vector<std::uint64_t> band_null_words(std::span<const std::uint32_t> have, std::uint64_t nb) {
  const std::size_t entries = have.size();
  if (std::all_of(have.begin(), have.end(), [&](std::uint32_t h) { return h == nb; })) return {};
  const std::size_t slots = static_cast<std::size_t>(nb * entries);
  std::vector<std::uint64_t> words((slots + 63) / 64);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, words.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    std::size_t slot = r.begin() * 64;
    std::uint64_t b = slot / entries;
    std::size_t e = slot % entries;
    for (std::size_t w = r.begin(); w != r.end(); ++w) {
      std::uint64_t word = 0;
      for (unsigned j = 0; j < 64 && slot < slots; ++j, ++slot) {
        if (have[e] <= b) word |= std::uint64_t{1} << j;
        if (++e == entries) e = 0, ++b;
      }
      words[w] = word;
    }
  });
  return words;
}

/// Of failures reported by several threads, the one of the first grid entry: the failure a
/// reading entry by entry would meet first.
class FirstFailure {
public:
  void offer(std::size_t entry, kyr_helper::ErrorReport err) {
    const std::lock_guard lock(mutex_);
    if (!failure_ || entry < failure_->first) failure_.emplace(entry, std::move(err));
  }
  /// The failure, with the inline and crossline of its entry's trace in `at`.
  Status status(const TraceTable& table, SegyPlace& at) && {
    if (!failure_) return {};
    const TraceKey& t = *table.at(failure_->first);
    at.grid_trace = {t.inline_no, t.crossline_no};
    return std::unexpected(std::move(failure_->second));
  }

private:
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, kyr_helper::ErrorReport>> failure_;
};

/// The container of values handed to the sink band after band; each band is built in place.
class ValueBatch {
public:
  ValueBatch() { renew(); }
  std::span<float> push_block(std::size_t slots, std::span<const std::uint64_t> null_words) {
    return batch_->push_block(slots, null_words);
  }
  /// Hands the values to the sink, which may leave another (empty) container behind.
  Status flush(kyr_geometry::GeometrySink& sink) {
    KYR_TRY_VOID(sink.push_values(0, values_));
    batch_ = dynamic_cast<NullableValues<float>*>(&values_.as<kyr_geometry::PropertyValueType::Float32>());
    if (batch_ == nullptr || batch_->len() != 0) renew();
    return {};
  }

private:
  void renew() {
    auto fresh = std::make_unique<NullableValues<float>>();
    batch_ = fresh.get();
    values_ = PropertyValues(std::unique_ptr<kyr_geometry::PropertyContainer<float>>(std::move(fresh)));
  }
  NullableValues<float>* batch_ = nullptr;
  PropertyValues values_ = PropertyValues::empty(kyr_geometry::PropertyValueType::Float32);
};

/// Fills a band of sample positions with the traces' samples, slot b * entries + e holding
/// position p0 + b of entry e. The samples come from the bytes the scan kept where it kept
/// them, else from the file in reads of runs that touch, over disjoint ranges in parallel:
/// each byte of a trace is read once over all bands.
class BandGather {
public:
  BandGather(const SegyFile& file, const TraceTable& table, SamplePositions positions)
      : file_(file), table_(table), positions_(positions), datum_(file.datum_bytes()),
        decoder_(pemo_segy_in::select_decoder(file.sample_format(), file.little_endian())) {}

  /// The band from position p0 on, `have[e]` of its positions held by entry e, into `out`.
  Status gather(std::uint64_t p0, std::span<const std::uint32_t> have, std::span<float> out, SegyPlace& at) {
    const Band band{p0 * positions_.step, have, out};
    plan_windows(band);
    FirstFailure failure;
    const auto& order = table_.file_order();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      Scratch& local = scratches_.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const std::size_t e = order[i];
        if (have[e] > 0 && kept(band, e)) decode_run(band, e, file_.kept_samples(table_.trace_index(e)).bytes.data() +
                                                                  band.first * datum_, local);
      }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, windows_.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      Scratch& local = scratches_.local();
      for (std::size_t wi = r.begin(); wi != r.end(); ++wi) read_window(band, windows_[wi], local, failure);
    });
    return std::move(failure).status(table_, at);
  }

private:
  struct Band {
    std::uint64_t first; ///< the first sample of the band's first position
    std::span<const std::uint32_t> have;
    std::span<float> out;
  };
  /// A read of neighbouring runs: file_order()[lo, hi) whose bytes lie in [begin, end).
  struct Window {
    std::size_t lo, hi;
    std::uint64_t begin, end;
  };
  /// Buffers of each worker thread, kept from window to window and band to band.
  struct Scratch {
    std::vector<std::uint8_t> bytes;
    std::vector<float> run;
    std::vector<std::uint8_t> scratch;
  };
  /// A read spans at most this much unless one run alone is longer.
  static constexpr std::uint64_t kWindowBytes = std::uint64_t{4} << 20;

  /// Samples a run of entry e's band spans.
  std::uint64_t run_samples(const Band& band, std::size_t e) const { return positions_.span(band.have[e]); }
  /// Whether the scan kept every sample of entry e's run of the band (the run then also lies
  /// inside its trace and the file).
  bool kept(const Band& band, std::size_t e) const {
    return decoder_.has_value() &&
           file_.kept_samples(table_.trace_index(e)).bytes.size() >= (band.first + run_samples(band, e)) * datum_;
  }

  /// The runs read from the file, in file order, cut where they stop touching or a read grows
  /// too long.
  void plan_windows(const Band& band) {
    windows_.clear();
    const auto& order = table_.file_order();
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::size_t e = order[i];
      if (band.have[e] == 0 || kept(band, e)) continue;
      const std::uint64_t begin = table_.at(e)->data_start + band.first * datum_;
      const std::uint64_t end = begin + run_samples(band, e) * datum_;
      if (!windows_.empty() && windows_.back().hi == i && begin == windows_.back().end &&
          end - windows_.back().begin <= kWindowBytes) {
        windows_.back().hi = i + 1;
        windows_.back().end = end;
      } else {
        windows_.push_back({i, i + 1, begin, end});
      }
    }
  }

  /// Entry e's run of the band from its bytes at `src` into its slots.
  void decode_run(const Band& band, std::size_t e, const std::uint8_t* src, Scratch& local) const {
    const std::uint64_t n = band.have[e];
    const std::uint64_t entries = table_.entries();
    float* dst = band.out.data() + e;
    if (positions_.step == 1) {
      local.run.resize(static_cast<std::size_t>(n));
      (*decoder_)(src, static_cast<std::size_t>(n), local.run.data());
      for (std::uint64_t b = 0; b < n; ++b) dst[b * entries] = local.run[b];
    } else {
      for (std::uint64_t b = 0; b < n; ++b) (*decoder_)(src + b * positions_.step * datum_, 1, &dst[b * entries]);
    }
  }

  /// The window's runs in one read; a run outside its trace or the file, a format without a
  /// decoder or a read that fails (the file shrank) go run by run, which names the failure of
  /// each.
  void read_window(const Band& band, const Window& w, Scratch& local, FirstFailure& failure) const {
    const auto& order = table_.file_order();
    bool whole = decoder_.has_value() && w.end <= file_.file_size();
    for (std::size_t i = w.lo; whole && i < w.hi; ++i) {
      const std::size_t e = order[i];
      if (band.first + run_samples(band, e) > table_.at(e)->data_len / datum_) whole = false;
    }
    if (whole) {
      local.bytes.resize(static_cast<std::size_t>(w.end - w.begin));
      whole = static_cast<bool>(file_.read_bytes(w.begin, local.bytes));
    }
    for (std::size_t i = w.lo; i < w.hi; ++i) {
      const std::size_t e = order[i];
      if (whole) {
        decode_run(band, e, local.bytes.data() + (table_.at(e)->data_start + band.first * datum_ - w.begin), local);
      } else if (auto st = read_alone(band, e, local); !st) {
        failure.offer(e, std::move(st).error());
      }
    }
  }

  /// Entry e's run read alone. It names the failure of a run that lies outside its trace or
  /// the file exactly as a one-sample read would.
  Status read_alone(const Band& band, std::size_t e, Scratch& local) const {
    const TraceKey& t = *table_.at(e);
    const std::uint64_t n = band.have[e];
    const std::uint64_t count = run_samples(band, e);
    local.run.resize(static_cast<std::size_t>(count));
    if (auto r = file_.read_samples(t, band.first, local.run, local.scratch); !r) {
      // Name the first sample that cannot be read, as a one-sample read would.
      const std::uint64_t avail = std::min(
          t.data_len / datum_, t.data_start >= file_.file_size() ? 0 : (file_.file_size() - t.data_start) / datum_);
      std::uint64_t bad = band.first;
      while (bad < avail) bad += positions_.step;
      if (bad >= band.first + count) return std::unexpected(std::move(r).error());
      return pemo_segy_in::segy_fail(pemo_segy_in::segy_error::TracePointOutOfBounds{bad});
    }
    const std::uint64_t entries = table_.entries();
    for (std::uint64_t b = 0; b < n; ++b) band.out[b * entries + e] = local.run[b * positions_.step];
    return {};
  }

  const SegyFile& file_;
  const TraceTable& table_;
  SamplePositions positions_;
  std::uint64_t datum_;
  Result<pemo_segy_in::BlockDecoder> decoder_;
  std::vector<Window> windows_;
  tbb::enumerable_thread_specific<Scratch> scratches_;
};

/// The fewest values per band.
std::atomic<std::uint64_t> min_band_values{std::uint64_t{1} << 25};

/// Positions per band: a band holds as many bytes of floats as the file holds (at least
/// 128 MiB), so that a file of 4-byte samples goes in one band and a grid far larger than its
/// file (few traces over a wide survey) still goes in bounded bands.
std::uint64_t band_positions(const SegyFile& file, std::uint64_t entries, std::uint64_t positions) {
  const std::uint64_t band_values =
      std::max<std::uint64_t>(min_band_values.load(std::memory_order_relaxed), file.file_size() / sizeof(float));
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(positions, band_values / entries));
}

/// The values, sample position by sample position, in bands of positions handed to the sink.
Status push_grid_values(const SegyFile& file, const GridExtent& extent, std::uint64_t positions,
                        SamplePositions sample_positions, kyr_geometry::GeometrySink& sink, SegyPlace& at) {
  const TraceTable table(file, extent);
  const std::uint64_t entries = table.entries();
  // A sink that keeps the values may make room for all of them at once, when they are about as
  // many as the file holds samples (a sparse grid's values grow as they come instead).
  if (entries * positions <= 2 * (file.file_size() / file.datum_bytes())) sink.expect_values(0, entries * positions);
  const std::uint64_t band = band_positions(file, entries, positions);
  ValueBatch batch;
  BandGather gather(file, table, sample_positions);
  std::vector<std::uint32_t> have(static_cast<std::size_t>(entries)); // at most 65535 positions
  for (std::uint64_t p0 = 0; p0 < positions; p0 += band) {
    const std::uint64_t nb = std::min(band, positions - p0);
    // Which slots hold no value: known from the table and the trace lengths, before any read.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, have.size(), std::size_t{1} << 14),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t e = r.begin(); e != r.end(); ++e)
                          have[e] = table.at(e) ? static_cast<std::uint32_t>(sample_positions.held(*table.at(e), p0, nb)) : 0;
                      });
    const std::vector<std::uint64_t> null_words = band_null_words(have, nb);
    const std::span<float> out = batch.push_block(static_cast<std::size_t>(nb * entries), null_words);
    KYR_TRY_VOID(gather.gather(p0, have, out, at));
    KYR_TRY_VOID(batch.flush(sink));
  }
  return {};
}

/// The grid's inline and crossline ranges from the traces holding their ends.
Result<GridExtent> grid_extent(const SegyFile& file, std::pair<std::size_t, std::size_t> xi,
                               std::pair<std::size_t, std::size_t> ii) {
  const std::size_t traces = file.trace_count();
  if (ii.first >= traces) return invalid3d("No minimum inline number found");
  if (ii.second >= traces) return invalid3d("No maximum inline number found");
  if (xi.first >= traces) return invalid3d("No minimum xline number found");
  if (xi.second >= traces) return invalid3d("No maximum xline number found");
  return GridExtent{file.key(ii.first).inline_no, file.key(ii.second).inline_no, file.key(xi.first).crossline_no,
                    file.key(xi.second).crossline_no};
}

Status read_segy_grid(SegyInput& in, kyr_geometry::GeometrySink& sink, std::pair<std::size_t, std::size_t> xi,
                      std::pair<std::size_t, std::size_t> ii, SegyPlace& at) {
  SegyFile& file = in.file;
  const auto& s = in.settings;
  KYR_TRY(auto extent, grid_extent(file, xi, ii));
  const auto [min_il, max_il, min_xl, max_xl] = extent;
  const std::string file_name = std::filesystem::path(in.path).filename().string();
  if (min_il == max_il && min_xl == max_xl && !s.override_u && !s.override_v)
    return named(invalid3d(fmt::format("Error creating grid from SEG-Y: Maximum and Minimum inline and xline are the same "
                                 "value. ({}: inline {} and crossline {} at trace header bytes {} and {} in {})",
                                 file_name, min_il, min_xl, s.inline_no_bidx + 1, s.crossline_no_bidx + 1,
                                 file.trace_count() == 1 ? std::string("its one trace")
                                                         : fmt::format("all {} traces", file.trace_count()))),
                 file_name);
  if (s.step_by == 0) return invalid3d("The sample step must be at least 1.");
  KYR_TRY_VOID(check_grid_span(file, file_name, min_il, max_il, min_xl, max_xl));
  KYR_TRY(auto attributes, segy_special_attributes(file, s));
  KYR_TRY(auto placement, get_o_u_v_for_geometry(file, s, min_il, max_il, min_xl, max_xl, file_name));
  const auto [trace_length, interval] = segy_trace_length_and_interval(file, s, in.z_axis, file_name);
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
  const std::uint64_t entries = extent.entries();
  if (positions > value_limit(file) / entries)
    return invalid3d(fmt::format("The grid of {} x {} positions and {} samples per trace asks for {} values, far more "
                                 "than the {} bytes of the file hold",
                                 extent.n_il(), extent.n_xl(), positions, entries * positions, file.file_size()));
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

  const SamplePositions sample_positions{
      file.bin_header().fixed_length_trace_flag == pemo_segy_in::FixedLengthTraces::Yes, s.step_by};
  const Status pushed = push_grid_values(file, extent, positions, sample_positions, sink, at);
  file.release_kept_samples();
  KYR_TRY_VOID(pushed);
  return sink.end_geometry();
}

} // namespace

std::uint64_t detail::exchange_min_band_values(std::uint64_t values) { return min_band_values.exchange(values); }

namespace {

Status parse_segy_grid(const FileSource& source, std::string_view file_name, const ExtendedSegySettings& segy_settings,
                       kyr_geometry::GeometrySink& sink, SegyPlace& at) {
  // The grid wants every trace's samples: the scan keeps those it reads along with the headers.
  // Of the headers it wants only the keys.
  KYR_TRY(auto in, open_segy_input(source, file_name, segy_settings, pemo_segy_in::ScannedSamples::Keep,
                                   pemo_segy_in::ScannedHeaders::Keys, &at));
  KYR_DEBUG(kTarget, "SETTINGS{}", pemo_segy_in::segy_settings_debug_text(in.settings));
  const auto x = in.file.xline_min_max_idx();
  const auto i = in.file.inline_min_max_idx();
  KYR_DEBUG(kTarget, "x:{}", kyr_helper::dbg(x));
  KYR_DEBUG(kTarget, "i:{}", kyr_helper::dbg(i));
  if (!x && !i) return kyr_helper::fail_message("No inline or crossline range detected in SEG-Y file.");
  return read_segy_grid(in, sink, x.value_or(std::pair<std::size_t, std::size_t>{0, 0}),
                        i.value_or(std::pair<std::size_t, std::size_t>{0, 0}), at);
}

} // namespace

Status SEGYParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRACE(kTarget, "SEGYParser: SEGYParser {{ segy_settings: {} }}", kyr_helper::dbg(segy_settings));
  SegyPlace at;
  if (auto read = parse_segy_grid(source, file_name, segy_settings, sink, at); !read)
    return std::unexpected(in_segy_file(std::move(read).error(), file_name, at));
  return {};
}

} // namespace kyr_parsers::segy
