// The RESQML reader's entry: the package and its HDF5 file opened, the asked object handed to its
// reader; and the header listing of the package's readable objects.

#include "kyr_parsers/resqml/reader.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "../located.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/event_times.hpp"
#include "kyr_parsers/resqml/epc.hpp"
#include "representations.hpp"

namespace kyr_parsers::resqml {

using namespace detail;

namespace {

/// A failure of reading the package `file_name`, its text followed by the package and the part
/// it concerns: the part (archive member) that the reading located it in, else `part`.
kyr_helper::ErrorReport in_package(kyr_helper::ErrorReport e, std::string_view file_name, std::string_view part) {
  const std::string member = e.input_location() ? e.input_location()->file : std::string(part);
  std::string text = member.empty() ? fmt::format("{} ({})", e.display(), file_name)
                                    : fmt::format("{} ({}, part {})", e.display(), file_name, member);
  e.in_input({std::string(file_name), std::nullopt, std::nullopt}); // kept when the part is recorded
  e.context(std::move(text));
  return e;
}

Status read_object(const ResqmlParser& parser, const FileSource& source, std::string_view file_name, GeometrySink& sink,
                   hid_t file, std::string& part);
Result<std::vector<GeometryFileHeader>> read_headers(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType geometry_type);

} // namespace

Status ResqmlParser::parse(FileSource source, std::string_view file_name, GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  const std::filesystem::path name(file_name);
  if (!name.has_filename() || name.stem().empty()) return fail_message("Failed to extract file stem");
  // The arrays lie in "<stem>.h5" beside the package.
  const std::string h5_name = name.stem().string() + ".h5";
  KYR_TRY(const std::filesystem::path h5, file_path(source, h5_name));
  auto opened = geoh5::open_file(h5);
  if (!opened)
    return std::unexpected(kyr_parsers::detail::located(std::move(opened).error(), {h5_name, std::nullopt, std::nullopt}));
  const Hid file = std::move(*opened);
  const geoh5::InflationBudget budget(file.get(), hdf5_limits);
  // A failure names the package and the part it concerns.
  std::string part;
  auto read = read_object(*this, source, file_name, sink, file.get(), part);
  if (!read) return std::unexpected(in_package(std::move(read).error(), file_name, part));
  return read;
}

namespace {

/// The object `uuid` of the package into the sink; `part` is set to its part once it is found.
Status read_object(const ResqmlParser& parser, const FileSource& source, std::string_view file_name, GeometrySink& sink,
                   hid_t file, std::string& part) {
  const Uuid& uuid = parser.uuid;
  const FeatureGeometryType geometry_type = parser.geometry_type;
  // A part that cannot be read fails only when it is the one asked for.
  std::vector<UnreadablePart> unreadable;
  KYR_TRY(const EpcPackage package, from_epc(source, file_name, {}, &unreadable));
  const auto it = package.find(uuid);
  if (it == package.end()) {
    for (auto& u : unreadable)
      if (u.uuid == uuid) return std::unexpected(std::move(u.error));
    return fail_message("Feature with given subfeature id not found");
  }
  const EpcEntry& entry = it->second;
  part = entry.part_name;
  const auto& rels = entry.relationships;
  switch (object_kind(entry.object)) {
  case ObjectKind::TriangulatedSetRepresentation:
    return read_triangulated_set(sink, std::get<TriangulatedSetRepresentation>(entry.object), rels, package, file);
  case ObjectKind::PointSetRepresentation:
    return read_point_set(sink, std::get<PointSetRepresentation>(entry.object), rels, package, file);
  case ObjectKind::PolylineSetRepresentation:
    return read_polyline_set(sink, std::get<PolylineSetRepresentation>(entry.object), rels, package, file);
  case ObjectKind::IjkGridRepresentation: {
    const auto& grid = *std::get<std::shared_ptr<const IjkGridRepresentation>>(entry.object);
    if (geometry_type == FeatureGeometryType::Voxet) {
      if (!check_ijk_grid_as_voxet(grid, rels, package)) return fail_message("Cannot parse IjkGrid as voxet. Try parsing as SGrid.");
      return read_ijk_grid_as_voxet(sink, grid, rels, package, file);
    }
    return read_ijk_grid_as_sgrid(sink, grid, rels, package, file);
  }
  case ObjectKind::Grid2dRepresentation:
    return read_grid2d(sink, std::get<Grid2dRepresentation>(entry.object), rels, package, file);
  default: return fail_message("Unsupported geometry type");
  }
}

} // namespace

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType geometry_type) {
  KYR_SPAN(span, kTarget, "parse_header");
  auto headers = read_headers(source, file_name, geometry_type);
  if (!headers) return std::unexpected(in_package(std::move(headers).error(), file_name, {}));
  return headers;
}

namespace {

Result<std::vector<GeometryFileHeader>> read_headers(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType geometry_type) {
  // Parts that cannot be read are left out of the listing, each with a warning that names it and
  // says why (the package reading gives it), the others listed.
  std::vector<UnreadablePart> unreadable;
  KYR_TRY(const EpcPackage package, from_epc(source, file_name, {}, &unreadable));
  // Told here, where the user chooses among the parts: the reading of a chosen one passes over
  // the others without a word, and fails only when the chosen one cannot be read.
  for (const auto& u : unreadable) KYR_WARN(kTarget, "{}; it is left out of the package", u.error.display());
  std::vector<GeometryFileHeader> out;
  for (const auto& item : package) {
    const Uuid& uuid = item.first;
    const EpcEntry& entry = item.second;
    FeatureGeometryType kind = FeatureGeometryType::Undefined;
    const Citation* citation = nullptr;
    const Uuid* crs = nullptr;
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, std::shared_ptr<const IjkGridRepresentation>>) {
            // A grid neither listed as a voxet nor as an s-grid is left out with a warning saying why.
            std::string not_voxet = "voxets are listed when asked for";
            if (geometry_type == FeatureGeometryType::Voxet) {
              const auto voxet = check_ijk_grid_as_voxet(*o, entry.relationships, package);
              if (voxet) kind = FeatureGeometryType::Voxet;
              else not_voxet = voxet.error().display();
            }
            if (kind == FeatureGeometryType::Undefined && check_ijk_grid_as_sgrid(*o)) kind = FeatureGeometryType::SGrid;
            if (kind == FeatureGeometryType::Undefined)
              KYR_WARN(kTarget,
                       "The IJK grid \"{}\" ({}) is not listed: not as an s-grid, which needs PillarGeometryIsDefined, "
                       "nor as a voxet ({})",
                       o->citation.title, uuid_text(uuid), not_voxet);
            citation = &o->citation;
            crs = &o->geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, TriangulatedSetRepresentation>) {
            kind = FeatureGeometryType::Tin;
            citation = &o.citation;
            crs = &o.triangle_patches.front().geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, PolylineSetRepresentation>) {
            kind = FeatureGeometryType::MultiLine;
            citation = &o.citation;
            crs = &o.line_patches.front().geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, PointSetRepresentation>) {
            kind = FeatureGeometryType::PointSet;
            citation = &o.citation;
            crs = &o.node_patches.front().geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, Grid2dRepresentation>) {
            kind = FeatureGeometryType::ElevationGrid;
            citation = &o.citation;
            crs = &o.grid2d_patch.geometry.local_crs.uuid;
          }
        },
        entry.object);
    if (kind == FeatureGeometryType::Undefined) continue;
    // An object is listed as its reading would place it: one whose local CRS the reading refuses
    // (an axis order, a rotation or a length unit it does not know) is left out with the reason,
    // and a conversion of units is told here as well.
    if (const auto frame = local_frame(package, *crs); !frame) {
      KYR_WARN(kTarget, "\"{}\" ({}) is not listed: {}", citation->title, uuid_text(uuid), frame.error().display());
      continue;
    }
    GeometryFileHeader h;
    h.temporal_z_axis = std::nullopt; // set by the local CRS, when the package holds it
    h.name = citation->title;
    h.subfeature_id = uuid_text(uuid);
    const auto created = parse_rfc3339(citation->creation);
    if (!created) return fail_message(fmt::format("Invalid date-time \"{}\" in the citation of \"{}\"", citation->creation, citation->title));
    h.attributes.emplace_back(kyr_geometry::ObjectAttributeKey::custom("Author"),
                              kyr_geometry::ObjectAttributeValue::string(citation->originator));
    h.attributes.emplace_back(kyr_geometry::ObjectAttributeKey::custom("Creation date"),
                              kyr_geometry::ObjectAttributeValue::timestamp(*created));
    for (const auto& p : related_properties(entry.relationships, package)) {
      with_fields(p, [&](const auto& q) {
        const auto alignment = *element_alignment(q.indexable_element);
        h.properties.push_back(HeaderPropertyDescriptor{
            q.citation.title, static_cast<std::uint8_t>(alignment == PropertyAlignment::CellAligned ? 1 : 0),
            value_type_of(p, package)});
      });
    }
    h.feature_type = kind;
    apply_local_crs_to_header(package, *crs, h);
    out.push_back(std::move(h));
  }
  return out;
}

} // namespace

} // namespace kyr_parsers::resqml
