/*
 * Splits a geological profile into one output per subfeature kind and writes its position line
 * last, through a separate writer. All parts are read and grouped first; then the position line is
 * pulled out and measured, and its running distances turn map coordinates into distance along the
 * line and height for writers registered with Paper2d. Subfeature writers must be added before a
 * write, which takes them out of the shared map under the mutex, so a further write needs them
 * added again.
 */
#include "kyr_writers/profile.hpp"

#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {
constexpr const char* kTarget = "kyr_writers::profile";
// Largest offset, tested separately in x and y, at which a point still counts as lying on a
// segment.
constexpr double kOnSegment = 0.00001;
constexpr const char* kDefaultPositionLine = "Position Line";

double horizontal(const kg::Point& a, const kg::Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

// Running horizontal length at each point, ignoring z: (0,0), (3,4), (3,10) give 0, 5, 11. An
// empty line still yields a single 0.
std::vector<double> profile_line_distances(std::span<const kg::Point> line) {
  std::vector<double> d;
  d.reserve(std::max<std::size_t>(line.size(), 1));
  d.push_back(0.0);
  for (std::size_t i = 1; i < line.size(); ++i) d.push_back(d.back() + horizontal(line[i - 1], line[i]));
  return d;
}

// Returns the distance along q of the first segment that carries p. d must hold the running
// distances of q, one per point. For q (0,0), (10,0), (10,10) and p (10,4), the first segment is
// rejected because p is 4 off it; the second gives 4 + d[1] = 14.
Result<double> profile_position(const kg::Point& p, std::span<const kg::Point> q, std::span<const double> d) {
  const std::size_t n = q.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double wx = p.x - q[i].x, wy = p.y - q[i].y;
    const double cx = q[i + 1].x - q[i].x, cy = q[i + 1].y - q[i].y;
    const double wc = wx * cx + wy * cy, cc = cx * cx + cy * cy;
    // Keeps only segments where the foot of the perpendicular from p falls between the two ends,
    // both included.
    if (wc < 0 || wc > cc) continue;
    // A repeated point makes wc and cc both 0, so t is NaN, the comparisons below are false and
    // the zero-length segment is skipped.
    const double t = wc / cc;
    if (std::abs(wx - cx * t) <= kOnSegment && std::abs(wy - cy * t) <= kOnSegment)
      return horizontal(p, q[i]) + d[i];
  }
  KYR_WARN(kTarget, "out of bounds? position_line_point_count={}", n);
  // Must precede the reads of q[0] and q[n - 1].
  if (n == 0) return kyr_helper::fail_message("Position line needs to contain at least one point");
  const double a = horizontal(p, q[0]), b = horizontal(p, q[n - 1]);
  return a < b ? a : d[n - 1] - b;
}

// Converts points in place, descending into collections. A failure partway leaves the points
// before it already converted.
Status to_profile_coordinates(BufferedGeometry& g, std::span<const kg::Point> line, std::span<const double> d) {
  const auto move_points = [&](std::vector<kg::Point>& points) -> Status {
    for (auto& p : points) {
      KYR_TRY(const double s, profile_position(p, line, d));
      // Height moves from z to y, and z becomes 0. s is computed beforehand because it needs the
      // old x and y.
      p = {s, p.z, 0.0};
    }
    return {};
  };
  switch (g.tag()) {
  case GeometryTag::PointSet:
    return move_points(std::get<kg::PointSet>(g.record()).points);
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
    return move_points(std::get<kg::LineMesh>(g.record()).points);
  case GeometryTag::Collection:
    for (auto& part : std::get<kg::SubdividedGeometry>(g.record()).parts)
      KYR_TRY_VOID(to_profile_coordinates(part, line, d));
    return {};
  default:
    return kyr_helper::fail_message("Unsupported geometry type");
  }
}

// Lower-cases the words of a kind and joins them with single underscores, so " Position  Line "
// becomes "position_line". Leading, trailing and repeated white space adds no underscore.
std::string subfeature_name(std::string_view kind) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(kind.data(), static_cast<int32_t>(kind.size())));
  std::string out;
  icu::UnicodeString word;
  const auto flush = [&] {
    if (word.isEmpty()) return;
    if (!out.empty()) out += '_';
    word.toLower(icu::Locale::getRoot());
    word.toUTF8String(out);
    word.remove();
  };
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isUWhiteSpace(c)) flush();
    else word.append(c);
    // Steps by code point, so a character stored as a surrogate pair is not visited twice.
    i = text.moveIndex32(i, 1);
  }
  // The last word has no white space after it to trigger a flush.
  flush();
  return out;
}

// The position line writer must not be null, since debug_text and the write dereference it.
CompositeProfileWriter::CompositeProfileWriter(std::unique_ptr<GeometryWriter> position_line_writer,
                                               std::optional<std::string> position_line_subkind_name)
    : position_line_writer_(std::move(position_line_writer)),
      position_line_subkind_name_(std::move(position_line_subkind_name)) {}

std::unique_ptr<CompositeProfileWriter> composite_profile_writer_new(std::unique_ptr<GeometryWriter> position_line_writer,
                                                                     std::optional<std::string> position_line_subkind_name) {
  return std::make_unique<CompositeProfileWriter>(std::move(position_line_writer), std::move(position_line_subkind_name));
}

// Adding a kind a second time replaces its earlier writer and coordinate space.
void CompositeProfileWriter::add_subfeature_writer(std::string kind, std::unique_ptr<IncrementalWriter> writer,
                                                   CoordinateSpace space) {
  std::lock_guard lock(mutex_);
  subfeature_writers_.insert_or_assign(std::move(kind), SubWriter{std::move(writer), space});
}

std::string CompositeProfileWriter::debug_text() const {
  std::string subs = "{";
  {
    std::lock_guard lock(mutex_);
    bool first = true;
    for (const auto& [kind, sub] : subfeature_writers_) {
      subs += fmt::format("{}{}: SubWriter {{ writer: {}, coordinate_space: {} }}", first ? "" : ", ",
                          kyr_helper::debug_text(kind), sub.writer ? sub.writer->debug_text() : "null",
                          kyr_helper::debug_text(sub.coordinate_space));
      first = false;
    }
  }
  subs += "}";
  return fmt::format(
      "CompositeProfileWriter {{ position_line_writer: {}, subfeature_writers: {}, position_line_subkind_name: {} }}",
      position_line_writer_->debug_text(), subs, kyr_helper::debug_text(position_line_subkind_name_));
}

namespace {

// Accepts a multi-line, or a subdivided geometry holding exactly one multi-line, and moves the
// record out instead of copying it.
Result<kg::LineMesh> extract_line(BufferedGeometry part) {
  if (part.tag() == GeometryTag::MultiLine) return std::get<kg::LineMesh>(std::move(part).take_record());
  if (part.is_subdivided()) {
    auto& parts = std::get<kg::SubdividedGeometry>(part.record()).parts;
    if (parts.size() == 1 && parts.front().tag() == GeometryTag::MultiLine)
      return std::get<kg::LineMesh>(std::move(parts.front()).take_record());
  }
  return kyr_helper::fail_message("Position line is no line");
}

struct Group {
  std::string kind;
  std::vector<BufferedGeometry> parts;
};

} // namespace

Status CompositeProfileWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  return composite_profile_write_file(*this, target, source);
}

// Problems with classification or the position line are reported before any writer is called. A
// kind without a writer is only noticed when its turn comes, after earlier groups have been
// written.
Status composite_profile_write_file(const CompositeProfileWriter& writer, OutputTarget& target, GeometrySource& source) {
  kyr_helper::tracing::Span span(kTarget, "write_file");
  if (source.tag() != GeometryTag::Profile) return kyr_helper::fail_message("Unsupported geometry type");
  const std::string base = source.name();

  // Groups in order of first appearance, parts in profile order.
  std::vector<Group> groups;
  for (;;) {
    KYR_TRY(auto part, source.next_part());
    if (!part) break;
    const auto& kind_value = kg::geometry_attribute_value(*part, kg::ObjectAttributeKey::subfeature_kind());
    const auto* kind = std::get_if<std::string>(&kind_value.value);
    if (!kind) return kyr_helper::fail_message("Geological profile is missing line classification");
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.kind == *kind; });
    if (it == groups.end()) {
      groups.push_back(Group{*kind, {}});
      // push_back may reallocate, so the iterator is taken afresh.
      it = groups.end() - 1;
    }
    it->parts.push_back(std::move(*part));
  }

  // Compared with the kind exactly as stored, not with its normalised name.
  const std::string line_kind = writer.position_line_subkind_name_.value_or(kDefaultPositionLine);
  auto line_group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.kind == line_kind; });
  if (line_group == groups.end()) return kyr_helper::fail_message("No position line found");
  if (line_group->parts.size() != 1)
    return kyr_helper::fail_message("Found no position line or found more than one position line");
  KYR_TRY(auto line, extract_line(std::move(line_group->parts.front())));
  // Removed so that the loop below does not look for a subfeature writer for the position line.
  groups.erase(line_group);
  const auto distances = profile_line_distances(line.points);

  std::map<std::string, CompositeProfileWriter::SubWriter> writers;
  {
    std::lock_guard lock(writer.mutex_);
    // Swapping keeps the lock short and lets the writers run without it. The shared map stays
    // empty afterwards, even if the write fails.
    writers.swap(writer.subfeature_writers_);
  }

  for (auto& group : groups) {
    auto w = writers.find(group.kind);
    if (w == writers.end())
      return kyr_helper::fail_message(fmt::format("Did not find a subfeature writer for {}", group.kind));
    CompositeProfileWriter::SubWriter sub = std::move(w->second);
    writers.erase(w);
    const std::string stem = fmt::format("{}_{}", base, subfeature_name(group.kind));
    bool first = true;
    for (auto& part : group.parts) {
      // Conversion comes before the check, so the writer is checked against the geometry it will
      // receive.
      if (sub.coordinate_space == CoordinateSpace::Paper2d)
        KYR_TRY_VOID(to_profile_coordinates(part, line.points, distances));
      // The first part alone decides the check and opens the output; later parts of the group are
      // appended to it.
      if (first) {
        KYR_TRY(const auto kind, geometry_kind_of(part));
        KYR_TRY_VOID(sub.writer->check_geometry(kind, !kg::geometry_properties(part).empty()));
        KYR_TRY_VOID(sub.writer->begin_output(target, stem));
        first = false;
      }
      KYR_TRY_VOID(sub.writer->write_geometry(target, std::move(part)));
    }
    KYR_TRY(auto names, sub.writer->finish_output(target));
    (void)names;
  }

  // The line is moved only now because the conversions above read its points. It keeps its map
  // coordinates.
  InMemorySource line_source(BufferedGeometry::multi_line(std::move(line)));
  return writer.position_line_writer_->write_file(target, line_source);
}

} // namespace kyr_writers
