/*
 * Turns the segments of a colour map into forms that are quick to query and answers colour queries
 * from them. A Colormap runs colormap_optimise once, during construction: quanta become a
 * QuantumLookup searchable by text and by number, intervals become a Continuum of ascending bounds
 * with their colours. The query methods work from those prepared forms and fall back to the nodata
 * colour; asking a discrete map a continuous question, or the reverse, panics. The free functions
 * build maps from description and entry records or write their debug text.
 */
#include "kyr_geometry/color/color_maps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kyr_geometry/color/value_text.hpp"

namespace kyr_geometry::color {

// ---- QuantumLookup ---------------------------------------------------------------------------

QuantumLookup QuantumLookup::build(std::span<const ColormapQuantum> quanta) {
  // The last quantum of each value text wins; collect the winners' positions first.
  std::unordered_map<std::string_view, std::size_t> last;
  // The keys are views into quanta, so no text is copied for this temporary map.
  last.reserve(quanta.size());
  for (std::size_t i = 0; i < quanta.size(); ++i) last[quanta[i].value] = i;
  std::vector<std::size_t> winners;
  winners.reserve(last.size());
  for (const auto& [text, i] : last) winners.push_back(i);
  // An unordered_map yields its items in no fixed order. Sorting brings back the order of quanta,
  // on which entries_ and the tie rule in find_number rest.
  std::sort(winners.begin(), winners.end());

  QuantumLookup m;
  m.entries_.reserve(winners.size());
  m.by_text_.reserve(winners.size());
  for (std::size_t i : winners) {
    const ColormapQuantum& q = quanta[i];
    m.by_text_.emplace(q.value, m.entries_.size());
    // The index is the position in quanta, not in entries_. For the values a, b, a the winners are
    // 1 and 2, so entries_ holds b with index 1, then a with index 2.
    m.entries_.emplace_back(q.value, OptimisedQuantum{q.color, q.ordering, q.label, static_cast<std::uint64_t>(i)});
  }
  for (std::size_t pos = 0; pos < m.entries_.size(); ++pos) {
    // Texts that are not numbers stay out of numbers_ and can be reached only through find.
    auto n = parse_number_text(m.entries_[pos].first);
    // A non-finite key never lies within the tolerance of any number.
    if (n && std::isfinite(*n)) m.numbers_.emplace_back(*n, pos);
  }
  // find_number runs a binary search on this order. Pairs compare by number first, so numerically
  // equal keys end up side by side, ordered by position.
  std::sort(m.numbers_.begin(), m.numbers_.end());
  return m;
}

// The result points into entries_, so it is valid no longer than this lookup; an unknown text
// gives null.
const OptimisedQuantum* QuantumLookup::find(std::string_view text) const {
  auto it = by_text_.find(text);
  return it == by_text_.end() ? nullptr : &entries_[it->second].second;
}

// Several keys can lie within the tolerance of x, such as two different texts that both parse to
// 2.0. The smallest position wins, even if a later entry is numerically closer. An infinite x
// finds nothing, because numbers_ holds finite keys only.
const OptimisedQuantum* QuantumLookup::find_number(double x) const {
  constexpr double tolerance = 1e-6;
  // Candidates lie in a window around x that is wider than the tolerance, so that rounding of
  // the window's ends never drops one; each candidate is then checked exactly.
  constexpr double window = 4 * tolerance;
  if (std::isnan(x)) return nullptr;
  auto it = std::lower_bound(numbers_.begin(), numbers_.end(), x - window,
                             [](const auto& entry, double v) { return entry.first < v; });
  // entries_.size() is not a valid position, so it stands for "no match" until a candidate lowers
  // it.
  std::size_t best = entries_.size();
  for (; it != numbers_.end() && it->first <= x + window; ++it) {
    if (std::fabs(it->first - x) < tolerance) best = std::min(best, it->second);
  }
  return best < entries_.size() ? &entries_[best].second : nullptr;
}

// ---- Preparing ------------------------------------------------------------------------------

OptimisedSegments colormap_optimise(const ColormapSegments& segments, const ColorNoAlpha& nodata_color) {
  if (const auto* quanta = std::get_if<std::vector<ColormapQuantum>>(&segments))
    return QuantumLookup::build(*quanta);

  // Works on a copy, so the segments passed in keep their given order.
  std::vector<ColormapInterval> sorted = std::get<std::vector<ColormapInterval>>(segments);
  // Ascending by bound, equal bounds in their given order; NaN bounds go last.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ColormapInterval& a, const ColormapInterval& b) {
    // Plain "<" is no strict weak ordering once NaN takes part, and stable_sort requires one.
    // Ranking NaN after the numbers restores it; two NaN bounds count as equal.
    const bool a_nan = std::isnan(a.to_value), b_nan = std::isnan(b.to_value);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a.to_value < b.to_value;
  });
  Continuum c;
  // Even without intervals the continuum gets one bound and one colour, so continuous_color can
  // rely on col[0]. Each number then takes the opaque nodata colour, being either at most or at
  // least 0.0.
  if (sorted.empty()) {
    c.segment_colors.push_back(nodata_color);
    c.segment_values.push_back(0.0);
    return c;
  }
  c.segment_colors.reserve(sorted.size());
  c.segment_values.reserve(sorted.size());
  for (const auto& interval : sorted) {
    c.segment_colors.push_back(interval.to_color);
    c.segment_values.push_back(interval.to_value);
  }
  return c;
}

// ---- Colormap -------------------------------------------------------------------------------

Colormap::Colormap(std::int64_t id, std::string name, ColorNoAlpha nodata_color, std::string regex,
                   std::int64_t web_access_level, bool nodata_is_transparent, ColormapSegments segments)
    : id_(id), name_(std::move(name)), nodata_color_(nodata_color), regex_(std::move(regex)),
      web_access_level_(web_access_level), nodata_is_transparent_(nodata_is_transparent),
      segments_(std::move(segments)), optimised_(colormap_optimise(segments_, nodata_color_)),
      nodata_(nodata_is_transparent ? Color{0, 0, 0, 0} : Color::opaque(nodata_color)) {
  // Members initialise in declaration order, so the class must declare segments_ and nodata_color_
  // before optimised_, which is built from them. As NaN bounds sort last, the distance to the
  // first one is the count of usable bounds: 0, 10, NaN gives 2.
  if (const auto* c = std::get_if<Continuum>(&optimised_)) {
    const auto& v = c->segment_values;
    number_bounds_ = static_cast<std::size_t>(
        std::find_if(v.begin(), v.end(), [](double b) { return std::isnan(b); }) - v.begin());
  }
}

std::string Colormap::debug_text() const { return kyr_helper::debug_text(*this); }

const QuantumLookup& Colormap::discrete_lookup() const {
  const auto* lookup = std::get_if<QuantumLookup>(&optimised_);
  // The dereference below relies on panic not returning.
  if (!lookup) kyr_helper::panic("Discrete map is expected. Got continuous map.");
  return *lookup;
}

const Continuum& Colormap::continuum() const {
  const auto* c = std::get_if<Continuum>(&optimised_);
  if (!c)
    kyr_helper::panic(
        "function expected to be interpolating against f64 values, but colour map values were strings.");
  return *c;
}

// A text without a quantum gets nodata_, which the constructor fixed as either fully transparent
// or the opaque nodata colour.
Color Colormap::discrete_color_for_text(std::string_view text) const {
  const OptimisedQuantum* q = discrete_lookup().find(text);
  return q ? Color::opaque(q->color) : nodata_;
}

Color Colormap::discrete_color_for_number(double x) const {
  const OptimisedQuantum* q = discrete_lookup().find_number(x);
  return q ? Color::opaque(q->color) : nodata_;
}

// Clamps to the end colours outside the bounds and blends linearly between them. With blue at
// -1000 and red at 1000, x = 250 gives f = 1250 / 2000 = 0.625, so red is 0.625 and blue 0.375.
// Equal bounds form a hard step: with 0, 10, 10, 20 and x = 10 the first bound above is 20, so i =
// 2 and the second 10 supplies the colour.
Color Colormap::continuous_color(double x) const {
  const Continuum& c = continuum();
  const double* v = c.segment_values.data();
  const auto& col = c.segment_colors;
  // NaN bounds sort last and are never reached: only the first `m` bounds are numbers.
  const std::size_t m = number_bounds_;
  // NaN has to leave here: it would fail both range checks below and pick up a colour from the
  // search.
  if (std::isnan(x)) return nodata_;
  if (m == 0) return Color::opaque(col[0]);
  if (x <= v[0]) return Color::opaque(col[0]);
  if (x >= v[m - 1]) return Color::opaque(col[m - 1]);
  // Find the first bound above x among v[1..m-1] (there is one: x < v[m-1]); x lies between the
  // bound before it and that bound. The search is branch-free: values arrive in no particular
  // order, so branches on them would be mispredicted half of the time.
  const double* base = v + 1;
  // The wanted bound stays within base[0..len-1]. For bounds 0, 10, 20, 30, 40 and x = 25, len
  // starts at 4: 20 is not above x, so base moves to 30 and len becomes 2; 30 is above x, so base
  // stays and len becomes 1. That gives i = 2 and f = 0.5.
  std::size_t len = m - 1;
  while (len > 1) {
    const std::size_t half = len / 2;
    base = base[half - 1] > x ? base : base + half;
    len -= half;
  }
  const std::size_t i = static_cast<std::size_t>(base - v) - 1;
  // Here v[i] <= x < v[i + 1], so the divisor is above zero even when other bounds repeat.
  const float f = static_cast<float>((x - v[i]) / (v[i + 1] - v[i]));
  // An infinite lower bound (or a span that overflows) leaves no fraction: x is then nearer the
  // upper bound, and a colour must never carry NaN channels.
  if (std::isnan(f)) return Color::opaque(col[i + 1]);
  const float g = 1.0f - f;
  const ColorNoAlpha& lo = col[i];
  const ColorNoAlpha& hi = col[i + 1];
  return Color{1.0f, lo.r * g + hi.r * f, lo.g * g + hi.g * f, lo.b * g + hi.b * f};
}

bool operator==(const Colormap& a, const Colormap& b) {
  // nodata_ and number_bounds_ are not compared, as both follow from members that are.
  return a.id_ == b.id_ && a.name_ == b.name_ && a.nodata_color_ == b.nodata_color_ && a.regex_ == b.regex_ &&
         a.web_access_level_ == b.web_access_level_ && a.nodata_is_transparent_ == b.nodata_is_transparent_ &&
         a.segments_ == b.segments_ && a.optimised_ == b.optimised_;
}

// ---- Constructors ---------------------------------------------------------------------------

Colormap colormap_new(std::int64_t id, std::string name, ColorNoAlpha nodata_color, std::string regex,
                      std::int64_t web_access_level, bool nodata_is_transparent, ColormapSegments segments) {
  return Colormap(id, std::move(name), nodata_color, std::move(regex), web_access_level, nodata_is_transparent,
                  std::move(segments));
}

Colormap default_colormap_new(std::string_view pattern) {
  // Nodata is transparent here, so the grey is not what missing values show. The value 0 lies
  // midway and gives half red, half blue.
  return colormap_new(0, "", ColorNoAlpha{0.8f, 0.8f, 0.8f}, std::string(pattern), 0, true,
                      std::vector<ColormapInterval>{{-1000.0, ColorNoAlpha{0.0f, 0.0f, 1.0f}},
                                                    {1000.0, ColorNoAlpha{1.0f, 0.0f, 0.0f}}});
}

Colormap colormap_from_entries_a(const ColormapDescriptionRecord& description,
                                 std::span<const ColormapIntervalRecord> entries) {
  std::vector<ColormapInterval> intervals;
  intervals.reserve(entries.size());
  // The entries keep their order, since it decides which of two equal bounds comes first. A
  // missing colour becomes a default ColorNoAlpha.
  for (const auto& e : entries) intervals.push_back({e.to_value, e.color.value_or(ColorNoAlpha{})});
  return colormap_new(description.id, description.name, description.nodata_color.value_or(ColorNoAlpha{}),
                      description.regex, description.web_access_level, description.nodata_is_transparent,
                      std::move(intervals));
}

Colormap colormap_from_entries_b(const ColormapDescriptionRecord& description,
                                 std::span<const ColormapQuantumRecord> entries) {
  std::vector<ColormapQuantum> quanta;
  quanta.reserve(entries.size());
  // Order matters here too: the last of several equal values wins, and the position in entries
  // becomes the quantum's index.
  for (const auto& e : entries) quanta.push_back({e.value, e.color.value_or(ColorNoAlpha{}), e.ordering, e.label});
  return colormap_new(description.id, description.name, description.nodata_color.value_or(ColorNoAlpha{}),
                      description.regex, description.web_access_level, description.nodata_is_transparent,
                      std::move(quanta));
}

// ---- Debug text forms -----------------------------------------------------------------------

void debug_write(kyr_helper::DebugWriter& w, const QuantumLookup& m) {
  w.raw('{');
  bool first = true;
  for (const auto& [text, q] : m) {
    // The separator goes before each entry but the first, so an empty lookup prints as {}.
    if (!first) w.raw(", ");
    first = false;
    kyr_helper::debug_write(w, text);
    w.raw(": ");
    debug_write(w, q);
  }
  w.raw('}');
}

void debug_write(kyr_helper::DebugWriter& w, const ColormapSegments& s) {
  if (const auto* quanta = std::get_if<std::vector<ColormapQuantum>>(&s)) {
    w.tuple("Quanta").value(*quanta).finish();
  } else {
    w.tuple("Intervals").value(std::get<std::vector<ColormapInterval>>(s)).finish();
  }
}

void debug_write(kyr_helper::DebugWriter& w, const OptimisedSegments& s) {
  if (const auto* lookup = std::get_if<QuantumLookup>(&s)) {
    w.tuple("Discrete").value(*lookup).finish();
  } else {
    w.tuple("Continuous").value(std::get<Continuum>(s)).finish();
  }
}

void debug_write(kyr_helper::DebugWriter& w, const Colormap& m) {
  // The labels are part of the text and need not match the members: optimised_ is written as
  // segments_optimised.
  w.record("Colormap")
      .field("id", m.id_)
      .field("name", m.name_)
      .field("nodata_color", m.nodata_color_)
      .field("regex", m.regex_)
      .field("web_access_level", m.web_access_level_)
      .field("nodata_is_transparent", m.nodata_is_transparent_)
      .field("segments", m.segments_)
      .field("segments_optimised", m.optimised_)
      .finish();
}

} // namespace kyr_geometry::color
