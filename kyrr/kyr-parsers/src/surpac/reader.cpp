// The Surpac reader: both files are read in one pass, line by line, and every vertex and triangle
// goes to the sink as soon as its line is classified. A DTM's triangles reach the sink before the
// vertices of its string file; their point numbers are checked once the string file is read.

#include "kyr_parsers/surpac/reader.hpp"

#include <cmath>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/surpac/grammar.hpp"
#include "../line_reader.hpp"
#include "../located.hpp"

namespace kyr_parsers::surpac {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::surpac";

enum class FileKind { String, Dtm };

std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<FileKind> kind_of(std::string_view path) {
  const std::string_view name = last_component(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "dtm") return FileKind::Dtm;
  if (ext == "str") return FileKind::String;
  return std::nullopt;
}

std::unexpected<kyr_helper::ErrorReport> unknown_type(std::string_view name) {
  KYR_INFO(kTarget, "Unknown file type filename={}", name);
  return kyr_helper::fail_message(fmt::format("Unknown file type {}", name));
}

/// Whether every byte is below 0x80 (then the text is UTF-8 without further checks).
bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

/// Reads the lines of one file: `each(line, index)` gets every line without its line end.
template <typename Each>
Status for_each_line(InputFile& file, std::string_view name, Each&& each) {
  detail::LineReader lines(file);
  for (std::uint64_t index = 0;; ++index) {
    KYR_TRY(std::optional<std::string_view> next, lines.next());
    if (!next) return {};
    std::string_view line = *next;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    if (!all_ascii(line) && kyr_helper::codec::utf8_error(std::span(bytes, line.size())))
      return kyr_helper::fail_message(
          fmt::format("stream did not contain valid UTF-8 (line {} of {})", index + 1, name));
    KYR_TRY_VOID(each(line, index));
  }
}

Status begin_collection(kyr_geometry::GeometrySink& sink, std::string_view path, kyr_geometry::GeometryTag part) {
  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = std::string(path);
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  return sink.begin_part(part, {}, std::nullopt, std::monostate{}, std::nullopt);
}

/// Whether the first comma-separated field of a line is a whole number from 1 to `most`: the
/// line is a point or triangle line that its grammar could not read (0 leads axis and segment
/// end lines).
bool leads_with_number(std::string_view line, std::uint64_t most = ~std::uint64_t{0}) {
  std::string_view first = line.substr(0, line.find(','));
  while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
  while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
  if (first.empty()) return false;
  std::uint64_t n = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (most - digit) / 10) return false;
    n = n * 10 + digit;
  }
  return n >= 1 && n <= most;
}

/// Pushes the vertex of every point line of a string file; the count.
Result<std::uint64_t> push_points(InputFile& file, std::string_view name, kyr_geometry::GeometrySink& sink) {
  std::uint64_t count = 0;
  KYR_TRY_VOID(for_each_line(file, name, [&](std::string_view line, std::uint64_t index) -> Status {
    StringLine record = parse_string_line(line, index, false);
    if (const auto* p = std::get_if<PointRecord>(&record)) {
      // Stored, an infinite or NaN position would spoil every bound and writer after it.
      if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z))
        return kyr_helper::fail_message(
            fmt::format("A point has a coordinate that is not a finite number (line {} of {})", index + 1, name));
      KYR_TRY(std::uint64_t at, sink.push_point(kyr_geometry::Point{p->x, p->y, p->z}));
      (void)at;
      ++count;
    } else if (index >= 2 && std::holds_alternative<UnknownLine>(record) && leads_with_number(line, 32000)) {
      // A point line whose string number reads but whose y, x or z does not (the grammar tells a
      // string number it cannot read itself).
      KYR_WARN(kTarget, "line {} of {}: a point line needs its y, x and z as numbers; the line is left out: {}",
               index + 1, name, line);
    }
    return {};
  }));
  return count;
}

/// A referenced name as a name of the file source: "\" separates directories like "/".
std::string source_name(const FileSource& source, std::string_view name) {
  if (const auto* cache = std::get_if<ParserFileCache>(&source); cache != nullptr && cache->contains(name))
    return std::string(name);
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

Status read_dtm(const FileSource& source, std::string_view path, InputFile& dtm, kyr_geometry::GeometrySink& sink) {
  KYR_TRY_VOID(begin_collection(sink, path, kyr_geometry::GeometryTag::Tin));
  std::optional<std::string> reference;
  // The largest point number of any triangle and the line that names it.
  std::uint64_t largest = 0, largest_line = 0;
  std::uint64_t triangles = 0, left_out = 0;
  KYR_TRY_VOID(for_each_line(dtm, path, [&](std::string_view line, std::uint64_t index) -> Status {
    DtmLine record = parse_dtm_line(line);
    if (std::holds_alternative<IgnoredLine>(record) && leads_with_number(line)) {
      ++left_out;
      KYR_WARN(kTarget,
               "line {} of {}: a triangle line needs its id and three point numbers; the line is left out: {}",
               index + 1, path, line);
    } else if (auto* r = std::get_if<StringFileReference>(&record)) {
      reference = std::move(r->name);
    } else if (const auto* t = std::get_if<TriangleRecord>(&record)) {
      std::uint64_t v[3];
      for (int i = 0; i < 3; ++i) {
        const std::uint64_t number = t->points[static_cast<std::size_t>(i)];
        if (number == 0)
          return kyr_helper::fail_message(
              fmt::format("Triangle on line {} of {} names point 0; point numbers start at 1", index + 1, path));
        if (number > largest) {
          largest = number;
          largest_line = index + 1;
        }
        v[i] = number - 1;
      }
      KYR_TRY(std::uint64_t at, sink.push_primitive(v));
      (void)at;
      ++triangles;
    }
    return {};
  }));
  // The other refusals name the file (and line) in their text; a DTM without a reference is
  // refused as a whole.
  if (!reference)
    return std::unexpected(detail::located(kyr_helper::ErrorReport::message("Defective str file reference in dtm file"),
                                           {std::string(path), std::nullopt, std::nullopt}));
  const std::string name = source_name(source, *reference);
  KYR_TRY(auto file, open_file(source, name));
  KYR_TRY(std::uint64_t points, push_points(*file, name, sink));
  if (largest > points)
    return kyr_helper::fail_message(fmt::format(
        "Triangle on line {} of {} names point {}, but the string file {} holds {} points", largest_line, path,
        largest, *reference, points));
  // A surface without triangles would be stored empty.
  if (triangles == 0)
    return kyr_helper::fail_message(
        left_out == 0 ? fmt::format("The DTM file {} holds no triangle", path)
                      : fmt::format("The DTM file {} holds no triangle: its {} triangle line{} could not be read "
                                    "(each needs its id and three point numbers)",
                                    path, left_out, left_out == 1 ? "" : "s"));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

/// Reads the first two lines of a string file as its reading reads them, so that a second line
/// that is no axis line is told in the reading's words. The lines after them are the file's
/// points, left to the reading; a file that does not read is left to it too.
void tell_axis_line(InputFile& file) {
  detail::LineReader lines(file);
  for (std::uint64_t index = 0; index < 2; ++index) {
    auto next = lines.next();
    if (!next || !*next) return;
    std::string_view line = **next;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    if (!all_ascii(line) && kyr_helper::codec::utf8_error(std::span(bytes, line.size()))) return;
    (void)parse_string_line(line, index, false);
  }
}

/// The string file a DTM's header names: the reference among its lines before the first
/// triangle (the header's), or none.
std::optional<std::string> header_reference(InputFile& dtm) {
  detail::LineReader lines(dtm);
  for (;;) {
    auto next = lines.next();
    if (!next || !*next) return std::nullopt;
    DtmLine record = parse_dtm_line(**next);
    if (auto* r = std::get_if<StringFileReference>(&record)) return std::move(r->name);
    if (std::holds_alternative<TriangleRecord>(record)) return std::nullopt;
  }
}

} // namespace

Status SurpacParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  const auto kind = kind_of(file_name);
  if (!kind) return unknown_type(file_name);
  KYR_TRY(auto file, open_file(source, file_name));
  if (*kind == FileKind::Dtm) return read_dtm(source, file_name, *file, sink);
  KYR_TRY_VOID(begin_collection(sink, file_name, kyr_geometry::GeometryTag::PointSet));
  KYR_TRY(std::uint64_t points, push_points(*file, file_name, sink));
  (void)points;
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(std::string_view path) {
  KYR_SPAN(span, kTarget, "parse_header");
  const std::string_view name = last_component(path);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  if (name.empty() || name == "." || name == ".." || kyr_helper::codec::utf8_error(std::span(bytes, name.size())))
    return kyr_helper::fail_message("Defective filename in parse_header()");
  const auto kind = kind_of(name);
  if (!kind) return unknown_type(name);
  GeometryFileHeader h;
  h.name = std::string(name);
  h.feature_type = *kind == FileKind::Dtm ? FeatureGeometryType::Tin : FeatureGeometryType::PointSet;
  return std::vector<GeometryFileHeader>{std::move(h)};
}

void tell_first_lines(const FileSource& source, std::string_view file_name) {
  // A file that does not open is left to the reading's refusal.
  const auto kind = kind_of(file_name);
  if (!kind) return;
  auto file = open_file(source, file_name);
  if (!file) return;
  if (*kind == FileKind::String) {
    tell_axis_line(**file);
  } else if (const auto reference = header_reference(**file)) {
    if (auto str = open_file(source, source_name(source, *reference))) tell_axis_line(**str);
  }
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto path, file_path(source, file_name));
  KYR_TRY(auto headers, parse_header(path.string()));
  // What the reading leaves out of the string file's first lines is told by the listing too, so
  // that it is known before the upload reads the file.
  tell_first_lines(source, file_name);
  return headers;
}

} // namespace kyr_parsers::surpac
