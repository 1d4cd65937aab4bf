/*
 * Reads a SEG-Y file as one line or as a point set and streams it to a geometry sink. Both parsers
 * call read_segy_2d, which opens the file, runs the body it was given and attaches the recorded
 * place to a failure. Both bodies end in parse_segy_2d, which sends the sink the geometry, one
 * part, the points, the segments of a line and then the sample lists. Point positions come from
 * the traces or, with at least two navigation points, from even steps along the navigation line.
 */
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/segy/readers.hpp"

namespace kyr_parsers::segy {

using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::OptionalValues;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using kyr_geometry::SegyAttributeKey;
using kyr_helper::ParserError;
namespace pe = kyr_helper::parser_error;

namespace {
constexpr std::string_view kTarget = "kyr_parsers::segy";
double vlen(Point a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
} // namespace

// The range gives positions in the trace list; the bounds are the inline numbers of the traces
// found there. Without a range the iterator has no bounds and passes every trace.
InlineTraceIter filter_traces_by_inline(const SegyFile& file) {
  const auto range = file.inline_min_max_idx();
  KYR_DEBUG("kyr_parsers::segy::segy_points", "Filtering SEG-Y traces by inline:{}", kyr_helper::dbg(range));
  if (!range) return InlineTraceIter(file);
  const auto& traces = file.traces();
  return InlineTraceIter(file, std::pair{traces[range->first].header.inline_no, traces[range->second].header.inline_no});
}

const SegyTrace* InlineTraceIter::next() {
  const auto& traces = file_->traces();
  // Both bounds are inclusive: 10 and 12 let inlines 10, 11 and 12 through. The cursor moves
  // before the test, so a skipped trace is not looked at again.
  while (next_ < traces.size()) {
    const SegyTrace& t = traces[next_++];
    if (!bounds_ || (t.header.inline_no >= bounds_->first && t.header.inline_no <= bounds_->second)) return &t;
  }
  return nullptr;
}

std::optional<Point> TracePositionIter::next() {
  if (next_ >= file_->traces().size()) return std::nullopt;
  return trace_position(file_->traces()[next_++], *file_, z_axis_);
}

// Stores for each segment the distance from the start of the line to the segment's end: points at
// x = 0, 3 and 7 give lengths 3 and 7. At least two points are needed, or there would be no last
// length to take as the total.
Result<NavlinePointIter> create_points_with_navline(const SegyFile& file, std::vector<Point> points) {
  if (points.size() < 2) return kyr_helper::fail_message("Too short in `create_points_with_navline`");
  NavlinePointIter it;
  double acc = 0;
  for (std::size_t j = 0; j + 1 < points.size(); ++j) {
    const Point& a = points[j];
    const Point& b = points[j + 1];
    acc += vlen({b.x - a.x, b.y - a.y, b.z - a.z});
    it.lengths_.push_back(acc);
  }
  it.points_ = std::move(points);
  it.n_traces_ = static_cast<double>(file.traces().size());
  it.total_ = it.lengths_.back();
  // The number of selected traces limits how many points come out, while the step between them
  // follows from the number of all traces.
  auto selected = filter_traces_by_inline(file);
  while (selected.next()) ++it.end_;
  return it;
}

// Places trace i at distance e along the line, finds the first segment whose end reaches e, and
// walks back from that end. With points at x = 0, 3 and 7 and 8 traces, i = 5 gives e = 5; the
// second segment ends at 7, so t = (5 - 7) / 4 = -0.5 and x = 7 - 2 = 5.
std::optional<Point> NavlinePointIter::next() {
  if (next_ >= end_) return std::nullopt;
  const std::uint64_t i = next_++;
  // Returning here for the first trace also keeps a file of one trace from dividing by n_traces_ -
  // 1 = 0.
  if (i == 0) return points_.front();
  const double e = static_cast<double>(i) / (n_traces_ - 1) * total_;
  std::size_t j = 0;
  double f = e;
  for (std::size_t k = 0; k < lengths_.size(); ++k)
    if (kyr_geometry::approx_le(e, lengths_[k])) {
      j = k;
      f = lengths_[k];
      break;
    }
  const Point& a = points_[j];
  const Point& b = points_[j + 1];
  const Point d{a.x - b.x, a.y - b.y, a.z - b.z};
  const double s = vlen(d);
  // Two equal neighbouring points make a segment without length, which must not reach the division
  // below.
  if (s == 0) return a;
  const double t = (e - f) / s;
  return Point{b.x - t * d.x, b.y - t * d.y, b.z - t * d.z};
}

namespace {

/// The line or point body: the header, one part, its points (and segments), then one sample
/// list per trace.
Status parse_segy_2d(SegyInput in, kyr_geometry::GeometrySink& sink, bool line, SegyPlace& at) {
  const SegyFile& file = in.file;
  const std::string f_type = line ? "SEGY 2D" : "SEGY (as points)";
  // Refused before begin_geometry, so the sink has received nothing yet.
  if (in.settings.step_by == 0)
    return kyr_helper::fail(ParserError(pe::InvalidGeometry{f_type, "The sample step must be at least 1."}));
  KYR_TRY(auto attributes, segy_special_attributes(file, in.settings));
  attributes.emplace_back(ObjectAttributeKey::segy(SegyAttributeKey::of(SegyAttributeKey::Tag::SampleInterval)),
                          ObjectAttributeValue::float64(segy_sample_interval(
                              file, in.settings, in.z_axis, std::filesystem::path(in.path).filename().string())));
  attributes.emplace_back(ObjectAttributeKey::segy(SegyAttributeKey::of(SegyAttributeKey::Tag::MaxTraceLength)),
                          ObjectAttributeValue::integer(segy_trace_max_length(file)));
  kyr_geometry::PropertyList props;
  // The only property, which is why the sample lists below go to column 0. Its lists may differ in
  // length from trace to trace.
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned,
                     PropertyValues::empty(PropertyValueType::VecFloat32));
  const bool temporal = in.z_axis.z_axis_type != SegyZAxisType::Spatial;
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(in.path, Point{}, std::move(props), std::move(attributes), temporal), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));

  const auto& traces = file.traces();
  std::optional<NavlinePointIter> nav;
  if (in.navigation_points.size() >= 2) {
    // The points are copied here because segy_2d_offset takes the originals by move further down;
    // the two calls cannot change places.
    KYR_TRY(auto it, create_points_with_navline(file, in.navigation_points));
    nav = std::move(it);
  }
  const auto part = line ? kyr_geometry::GeometryTag::Segy2D : kyr_geometry::GeometryTag::PointSet;
  KYR_TRY_VOID(sink.begin_part(part, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY(auto offset, segy_2d_offset(file, in.settings.origin, in.z_axis, std::move(in.navigation_points)));
  // A line of fewer than two traces has no segment, and a line without segments cannot be
  // stored or written as a line.
  if (line && traces.size() < 2)
    return kyr_helper::fail(ParserError(pe::InvalidGeometry{
        f_type, fmt::format("A SEG-Y line needs at least two traces, the file holds {}; read it as points instead",
                            traces.size())}));
  // Applies the offset, if there is one, to positions from either source.
  const auto push = [&](Point p) -> Status {
    if (offset) p = {p.x + offset->x, p.y + offset->y, p.z + offset->z};
    if (auto r = sink.push_point(p); !r) return std::unexpected(std::move(r).error());
    return {};
  };
  if (nav) {
    while (auto p = nav->next()) KYR_TRY_VOID(push(*p));
  } else {
    TracePositionIter positions(file, in.z_axis);
    while (auto p = positions.next()) KYR_TRY_VOID(push(*p));
  }
  if (line)
    for (std::uint64_t i = 0; i + 1 < traces.size(); ++i) {
      // Trace positions serve as point indices: three traces give the segments (0, 1) and (1, 2).
      const std::uint64_t seg[2] = {i, i + 1};
      if (auto r = sink.push_primitive(seg); !r) return std::unexpected(std::move(r).error());
    }
  // The line takes every trace; the points those that the inline selection yields.
  InlineTraceIter selected = line ? InlineTraceIter(file) : filter_traces_by_inline(file);
  // Sample lists go to the sink in batches.
  constexpr std::size_t kBatchBytes = std::size_t{8} << 20;
  PropertyValues batch = PropertyValues::empty(PropertyValueType::VecFloat32);
  std::size_t batch_bytes = 0;
  std::uint64_t n = 0;
  while (const SegyTrace* trace = selected.next()) {
    ++n;
    auto data = file.trace_data(*trace);
    if (!data) {
      // Recorded for read_segy_2d, which adds this place to the error.
      at.offset = trace->data_start;
      return kyr_helper::fail(ParserError(pe::InvalidGeometry{
          f_type, fmt::format("Trace no.{} contains invalid data:{}", n, data.error().display())}));
    }
    batch_bytes += data->size() * sizeof(float);
    batch.as<PropertyValueType::VecFloat32>().push(std::move(*data));
    // Tested after a list is added: lists of 1000 samples count 4000 bytes each, so the first push
    // comes with the 2098th.
    if (batch_bytes >= kBatchBytes) {
      KYR_TRY_VOID(sink.push_values(0, batch));
      batch_bytes = 0;
    }
  }
  // Sends what is left below the batch limit; without a selected trace nothing is pushed.
  if (batch.len() > 0) KYR_TRY_VOID(sink.push_values(0, batch));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

/// The line reader's body: the traces as one line, one segment between each two neighbours.
Status parse_segy_line(SegyInput in, kyr_geometry::GeometrySink& sink, SegyPlace& at) {
  // Fixes the line flag, so that the function has the signature read_segy_2d expects of a body.
  return parse_segy_2d(std::move(in), sink, true, at);
}

/// The point reader's body: the traces of the inline selection as points.
Status parse_segy_points(SegyInput in, kyr_geometry::GeometrySink& sink, SegyPlace& at) {
  return parse_segy_2d(std::move(in), sink, false, at);
}

/// The line or point reader's reading of a file, with that reader's body.
Status read_segy_2d(const FileSource& source, std::string_view file_name, const ExtendedSegySettings& settings,
                    kyr_geometry::GeometrySink& sink,
                    Status (*body)(SegyInput, kyr_geometry::GeometrySink&, SegyPlace&)) {
  // Declared outside the lambda so that a place noted while opening or in the body is still there
  // when the error is built.
  SegyPlace at;
  // KYR_TRY returns from this lambda, not from the function, so failures of opening and of the
  // body both meet the one error wrapper below.
  auto read = [&]() -> Status {
    KYR_TRY(auto in, open_segy_input(source, file_name, settings, pemo_segy_in::ScannedSamples::Drop,
                                     pemo_segy_in::ScannedHeaders::Full, &at));
    KYR_DEBUG(kTarget, "SETTINGS{}", pemo_segy_in::segy_settings_debug_text(in.settings));
    return body(std::move(in), sink, at);
  }();
  if (!read) return std::unexpected(in_segy_file(std::move(read).error(), file_name, at));
  return {};
}

} // namespace

Status SEGYLineParser::parse(FileSource source, std::string_view file_name,
                                  kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRACE(kTarget, "SEGYLineParser: SEGYLineParser {{ segy_settings: {} }}", kyr_helper::dbg(segy_settings));
  return read_segy_2d(source, file_name, segy_settings, sink, parse_segy_line);
}

Status SEGYPointParser::parse(FileSource source, std::string_view file_name,
                                   kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRACE(kTarget, "SEGYPointParser: SEGYPointParser {{ segy_settings: {} }}", kyr_helper::dbg(segy_settings));
  return read_segy_2d(source, file_name, segy_settings, sink, parse_segy_points);
}

} // namespace kyr_parsers::segy
