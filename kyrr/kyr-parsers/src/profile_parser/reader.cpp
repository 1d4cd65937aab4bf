// The composite profile reader: the position line is read and checked first, then every
// sub-feature file in turn, its parts placed along the line, and last the position line itself.

#include "kyr_parsers/profile_parser/reader.hpp"

#include <fmt/format.h>

#include "../located.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::profile_parser {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::profile_parser";

/// How deep the settings nest composite profiles, counted up to `limit` + 1.
std::size_t nesting_depth(const ReaderOptions& options, std::size_t limit) {
  // With `limit` 2, options without a nested composite give 1 and a chain of three levels gives 3.
  // A chain of four also gives 3, because the recursion stops once `limit` reaches 0, so the
  // result tells "too deep" but not by how much.
  std::size_t deepest = 0;
  if (limit == 0) return 1;
  for (const auto& s : options.geological_profile_subparser_settings)
    if (s.parser == FileFormat::COMPOSITE_PROFILE_PARSER)
      deepest = std::max(deepest, nesting_depth(s.parser_settings, limit - 1));
  return 1 + deepest;
}

/// A refusal of what file `name` gave, named with the file; the file's own reading named its
/// failures itself.
std::unexpected<kyr_helper::ErrorReport> of_file(kyr_helper::ErrorReport e, std::string_view name) {
  return std::unexpected(kyr_parsers::detail::located(std::move(e), {std::string(name), std::nullopt, std::nullopt}));
}

// Wraps a plain reason into a report first, so the checks in `parse` and the errors of
// `import_profile_part` end up located the same way.
std::unexpected<kyr_helper::ErrorReport> of_file(std::string reason, std::string_view name) {
  return of_file(kyr_helper::ErrorReport::message(std::move(reason)), name);
}

std::vector<BufferedGeometry> parts_of(BufferedGeometry g) {
  // A collection hands over its parts, which may be none at all; a single geometry becomes a list
  // of one. The caller can therefore loop without asking which it got, but must check an index
  // before using it.
  std::vector<BufferedGeometry> out;
  if (g.is_subdivided()) return std::get<kyr_geometry::SubdividedGeometry>(std::move(g).take_record()).parts;
  out.push_back(std::move(g));
  return out;
}

} // namespace

// Only the model name is set here; the other fields keep the defaults of the struct until
// `from_options` overrides them.
ProfileReaderSettings profile_reader_settings_new(std::string model_name) {
  ProfileReaderSettings s;
  s.model_name = std::move(model_name);
  return s;
}

CompositeProfileParser::CompositeProfileParser(ProfileReaderSettings settings, std::unique_ptr<FileParser> position_line_reader)
    : settings_(std::move(settings)), position_line_reader_(std::move(position_line_reader)) {}

// The order of these calls is the order in which `parse` reads the files and writes their parts.
void CompositeProfileParser::add_subfeature_reader(std::string kind, std::unique_ptr<FileParser> reader,
                                                   std::string file_name, CoordinateSpace space) {
  subfeatures_.push_back({std::move(kind), std::move(file_name), std::move(reader), space});
}

Result<std::unique_ptr<FileParser>> CompositeProfileParser::from_options(const ReaderOptions& options) {
  // This comes before any reader is made, because the registry creates a nested composite reader
  // through this same method. Checking the whole settings tree up front bounds that recursion.
  if (nesting_depth(options, kMaxProfileNesting) > kMaxProfileNesting)
    return kyr_helper::fail_message(
        fmt::format("Composite profile settings nest composite profiles deeper than {} levels", kMaxProfileNesting));
  if (!options.model_name) return kyr_helper::fail_message("No model name set");
  ProfileReaderSettings settings = profile_reader_settings_new(*options.model_name);
  // An option that is not set leaves the default in place. The position line kind must be settled
  // before the search below, which compares against it.
  if (options.geological_profile_gating) settings.gating = *options.geological_profile_gating;
  if (options.geological_profile_exaggeration) settings.exaggeration = *options.geological_profile_exaggeration;
  if (options.geological_profile_position_line_idx) settings.position_line_idx = *options.geological_profile_position_line_idx;
  if (options.geological_profile_position_line_subfeature_kind)
    settings.position_line_kind = *options.geological_profile_position_line_subfeature_kind;
  const auto& all = options.geological_profile_subparser_settings;
  // The first setting of the position line kind supplies the line's reader. Its `file_name` is not
  // used, since the position line is read from the file name given to `parse`.
  const auto line_setting = std::find_if(all.begin(), all.end(), [&](const ProfileParserSetting& s) {
    return s.subfeature_kind == settings.position_line_kind;
  });
  if (line_setting == all.end())
    return kyr_helper::fail_message(
        fmt::format("No parser setup for the position line kind `{}` found", settings.position_line_kind));
  // Every file's reader is made from its own setting's options, with the caller's z-axis kind.
  const auto reader_options = [&](const ProfileParserSetting& s) {
    // Works on a copy, so the caller's settings stay as they are; the outer z-axis kind replaces
    // whatever the nested options held.
    ReaderOptions o = s.parser_settings;
    o.temporal_z_axis = options.temporal_z_axis;
    return o;
  };
  KYR_TRY(auto line_reader, make_file_parser(line_setting->parser, reader_options(*line_setting)));
  // Copied out because `settings` is moved into the parser on the next line, while the loop below
  // still needs the kind.
  const std::string line_kind = settings.position_line_kind;
  auto reader = std::make_unique<CompositeProfileParser>(std::move(settings), std::move(line_reader));
  for (const auto& s : all) {
    // Every setting of the position line kind is passed over, not just the one found above, so a
    // second one with the same kind gets no reader.
    if (s.subfeature_kind == line_kind) continue;
    KYR_TRY(auto sub, make_file_parser(s.parser, reader_options(s)));
    reader->add_subfeature_reader(s.subfeature_kind, std::move(sub), s.file_name, s.coordinate_space);
  }
  return std::unique_ptr<FileParser>(std::move(reader));
}

// `file_name` names the position line's file; the sub-feature files are opened from the same
// `source` under the names in their settings. The line is fully checked before `begin_geometry`,
// so a bad line leaves the sink untouched, while a failing sub-feature file returns with the
// geometry begun but not ended.
Status CompositeProfileParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(BufferedGeometry line_file, parse_file_in_memory(*position_line_reader_, source, file_name));
  std::vector<BufferedGeometry> line_parts = parts_of(std::move(line_file));
  // The index counts from zero: 2 asks for the third part and needs at least three.
  const std::uint64_t idx = settings_.position_line_idx;
  if (idx >= line_parts.size())
    return of_file(fmt::format("Did not receive {} geometries in the position line file", idx), file_name);
  // `line` points into `line_parts`, which must stay alive and unmodified to the end of the
  // method, because the line's points and segments are pushed from it last.
  const auto* line = line_parts[idx].get_if<kyr_geometry::LineMesh>();
  if (line == nullptr || line_parts[idx].tag() != GeometryTag::MultiLine)
    return of_file("Expected a line as position line geometry", file_name);

  // Exactly one continuous line string, every segment naming a vertex of the list.
  std::vector<kyr_geometry::Point> chain;
  // Segments (0,1), (1,2) give a chain of the points 0, 1, 2, while (0,1), (2,3) is refused
  // because the second does not start where the first ended. The bounds are tested first, so the
  // pushes below cannot read past the points.
  for (std::size_t s = 0; s < line->primitives.size(); ++s) {
    const auto& v = line->primitives[s].vertices;
    if (v[0] >= line->points.size() || v[1] >= line->points.size() || (s > 0 && line->primitives[s - 1].vertices[1] != v[0]))
      return of_file("Expect a single continuous position line", file_name);
    if (s == 0) chain.push_back(line->points[v[0]]);
    chain.push_back(line->points[v[1]]);
  }
  // Past this check the chain has at least two points, which the access to `chain[1]` relies on.
  if (chain.empty()) return of_file("Expect a single continuous position line", file_name);
  // The distance 0 lies on the first segment: without length it places no point.
  if (chain[0].x == chain[1].x && chain[0].y == chain[1].y)
    return of_file("The first segment of the position line has no length", file_name);
  // The table is built first, as the windows and the length are derived from it. The frame comes
  // from the stored points, so it also covers points that no segment uses, and does not depend on
  // `chain`, which is moved away.
  PreparedPositionLine prepared;
  prepared.frame = points_axis_aligned_frame(line->points);
  prepared.table = position_line_segments_from_points(std::move(chain));
  prepared.windows = position_windows_from_segments(prepared.table);
  prepared.length = line_length(prepared.table);

  // The collection starts with no parts; they follow one by one through the sink.
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(settings_.model_name, kyr_geometry::Point{}, {}, {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(BufferedGeometry::collection(std::move(whole))));

  // The sub-feature files one after the other.
  for (const SubfeatureReader& sub : subfeatures_) {
    // One file is held in memory at a time. `import_profile_part` begins and ends each part itself
    // and begins none for an empty one, so a file may add nothing to the collection.
    KYR_TRY(BufferedGeometry g, parse_file_in_memory(*sub.reader, source, sub.file_name));
    for (auto& part : parts_of(std::move(g))) {
      auto imported = import_profile_part(std::move(part), sub.subfeature_kind, sub.coordinate_space, settings_, prepared, sink);
      if (!imported) return of_file(std::move(imported).error(), sub.file_name);
    }
  }

  // The position line last, on the ground, without properties.
  kyr_geometry::AttributeList attributes = line->common.attributes;
  set_subfeature_kind_attribute(attributes, settings_.position_line_kind);
  KYR_TRY_VOID(sink.begin_part(GeometryTag::MultiLine, std::move(attributes), kyr_geometry::PropertyList{},
                               std::monostate{}, std::nullopt));
  // All points go out in stored order, including unused ones, so that the segments can be pushed
  // with their own vertex indices. The exaggeration has no effect here because z is 0.
  for (const auto& p : line->points) KYR_TRY_VOID(sink.push_point(kyr_geometry::Point{p.x, p.y, 0}));
  for (const auto& s : line->primitives) KYR_TRY_VOID(sink.push_primitive(s.vertices));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::profile_parser
