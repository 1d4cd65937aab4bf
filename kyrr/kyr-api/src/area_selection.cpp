/*
 * Converts area selections into the wire message AreaLimiter and replaces the navigation line path
 * in SEG-Y settings by its points. A selection is a box or a polygon; the polygon's rings come
 * from the caller, from a geometry file or from a stored feature that is downloaded and parsed in
 * memory. Files and downloads share one reading path: read_geometry, then parts_of, then the
 * vertices of the parts. Converting a limiter can therefore read the disk or call the server
 * before the request that needs the area is sent.
 */
#include "kyr3_api/area_selection.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_common.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/registry.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api {

namespace {

// The codec's check returns a description of the first error, so no value means valid text; an
// empty string has no bytes to fail on.
bool valid_utf8(const std::string& s) {
  return !kyr_helper::codec::utf8_error(
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()))
              .has_value();
}

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using GPoint2 = kyr_geometryhelper::Point2;

// The formats whose files can hold a selection polygon.
bool polygon_format(FileFormat f) {
  switch (f) {
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::GOCAD:
  case FileFormat::X3DOMBIN:
  case FileFormat::ISATIS:
  case FileFormat::OBJ:
  case FileFormat::STL:
  case FileFormat::GPKG:
  case FileFormat::SHP: return true;
  default: return false;
  }
}

// One geometry read with the default settings of its format's reader.
kyr_helper::Result<BufferedGeometry> read_geometry(FileFormat format, const kyr_parsers::FileSource& source,
                                                   std::string_view file_name) {
  // Fails here when no reader can be made for the format, before the source is touched.
  KYR_TRY(auto parser, kyr_parsers::make_file_parser(format, kyr_parsers::ReaderOptions{}));
  return kyr_parsers::parse_file_in_memory(*parser, source, file_name);
}

// The parts of a read geometry: those of a collection, else the geometry itself.
std::vector<const BufferedGeometry*> parts_of(const BufferedGeometry& g) {
  // The pointers refer into `g`, which must outlive the result. An empty collection gives an empty
  // list, and a collection nested in another is kept as one part, not expanded.
  std::vector<const BufferedGeometry*> out;
  if (g.tag() == GeometryTag::Collection) {
    for (const auto& p : g.get_if<kyr_geometry::SubdividedGeometry>()->parts) out.push_back(&p);
  } else {
    out.push_back(&g);
  }
  return out;
}

// The vertices of a point set or multiline, in stored order; none for any other kind.
const std::vector<Point>* vertices_of(const BufferedGeometry& g) {
  if (g.tag() == GeometryTag::PointSet) return &g.get_if<kyr_geometry::PointSet>()->points;
  if (g.tag() == GeometryTag::MultiLine) return &g.get_if<kyr_geometry::LineMesh>()->points;
  return nullptr;
}

// Drops z, since a selection ring is flat. The extra reserved slot leaves room for a closing
// point, so that closing the ring need not reallocate.
std::vector<GPoint2> closed_ring(const std::vector<Point>& points) {
  std::vector<GPoint2> ring;
  ring.reserve(points.size() + 1);
  for (const auto& p : points) ring.push_back(GPoint2{p.x, p.y});
  return kyr_geometryhelper::close_polygon_ring(std::move(ring));
}

kyr_helper::Result<std::vector<std::vector<GPoint2>>> rings_of(KyrStableClient& client, const PolygonAbi& polygon,
                                                              const std::optional<RequestSrsAbi>& srs) {
  // Given rings win and the source is then ignored. This test has to come first: a limiter read
  // back from the wire has its rings together with source id -1, which the cast below would turn
  // into feature 18446744073709551615.
  if (!polygon.rings.empty()) {
    std::vector<std::vector<GPoint2>> rings;
    for (const auto& r : polygon.rings) rings.push_back(closed_ring(r));
    return rings;
  }
  if (const auto* file = std::get_if<FileParamsAbi>(&polygon.source)) {
    // Checked before reading, so an unsuitable format fails by its name without opening the file.
    if (!polygon_format(file->file_format))
      return kyr_helper::fail_message(std::string(file_format_name(file->file_format)) +
                                      " is an unsupported input format for a polygon");
    KYR_TRY(auto g, read_geometry(file->file_format, kyr_parsers::InputDirectory{file->file_path}, file->file_name));
    return polygon_rings_from_geometry(g);
  }
  DownloadSfsRequest request;
  request.feature_id = static_cast<std::uint64_t>(std::get<GeometryDbIdAbi>(polygon.source).id);
  request.skip_properties = true;
  // Asks the server for the polygon in the SRS of the selection, so that its points match the
  // selection_srs sent with them. Given rings and file points are used with the coordinates they
  // have.
  request.requested_srs = srs;
  KYR_TRY(auto downloaded, stable_api::download_feature_as_sfs(client, std::move(request)));
  if (downloaded.geometry.empty()) return kyr_helper::fail_message("No polygon data returned from server.");
  kyr_parsers::ParserFileCache cache;
  // The first geometry of the reply is used. The cache entry's name must equal the file name
  // passed to read_geometry on the next line, as that is how the parser finds the data.
  cache.emplace("polyline.sfsp", std::move(downloaded.geometry.front()));
  KYR_TRY(auto g, read_geometry(FileFormat::SFSPLUS, std::move(cache), "polyline.sfsp"));
  return polygon_rings_from_geometry(g);
}

} // namespace

// Makes one closed ring per part. A single part that is neither a point set nor a multiline fails
// the whole polygon, so no partial selection is returned. For a multiline the stored vertex order
// makes the ring; its segments are not consulted.
kyr_helper::Result<std::vector<std::vector<GPoint2>>> polygon_rings_from_geometry(const BufferedGeometry& geometry) {
  std::vector<std::vector<GPoint2>> rings;
  for (const BufferedGeometry* part : parts_of(geometry)) {
    const auto* points = vertices_of(*part);
    if (!points) return kyr_helper::fail_message("Unsupported geometry selected as polygon");
    rings.push_back(closed_ring(*points));
  }
  // Reached by a collection without parts, since a plain geometry counts as one part.
  if (rings.empty()) return kyr_helper::fail_message("Empty geometry selected for polygon");
  return rings;
}

kyr_helper::Result<::AreaLimiter> area_limiter_to_proto(KyrStableClient& client, const AreaLimiterAbi& limiter) {
  ::AreaLimiter out;
  if (limiter.requested_selection_srs) {
    // Converted before the rings, so a bad SRS fails without a file read or a download.
    KYR_TRY(auto srs, request_srs_to_proto(*limiter.requested_selection_srs));
    *out.mutable_selection_srs() = std::move(srs);
  }
  if (const auto* box = std::get_if<BoundingBox>(&limiter.selection)) {
    *out.mutable_box() = stable_api::bounding_box_to_proto(*box);
  } else {
    const auto& polygon = std::get<PolygonAbi>(limiter.selection);
    KYR_TRY(auto rings, rings_of(client, polygon, limiter.requested_selection_srs));
    auto* p = out.mutable_polygon();
    // A height limitation needs both limits; with one of them alone the message has none and the
    // polygon is sent without height bounds.
    if (polygon.z_min && polygon.z_max) {
      p->mutable_limitation()->set_z_min(*polygon.z_min);
      p->mutable_limitation()->set_z_max(*polygon.z_max);
    }
    for (const auto& ring : rings) {
      auto* wire = p->add_polygons();
      for (const auto& pt : ring) {
        auto* w = wire->add_points();
        w->set_x(pt.x);
        w->set_y(pt.y);
      }
    }
  }
  // Mode0 travels as 1 and the other mode as 0, which matches area_limiter_from_proto, where 1 is
  // index 0 and other numbers are index 1. The threshold below is coded the same way. An absent
  // value leaves its field unset.
  if (limiter.load_mode) out.set_load_mode(*limiter.load_mode == LoadModeAbi::Mode0 ? 1 : 0);
  if (limiter.load_threshold) out.set_load_threshold(*limiter.load_threshold == LoadThresholdAbi::Threshold0 ? 1 : 0);
  if (limiter.safe_area_width) out.set_safe_area_width(*limiter.safe_area_width);
  out.set_load_primitives_touching_selection(limiter.load_primitives_touching_selection);
  return out;
}

kyr_helper::Result<::AreaLimiter> download_polygon_from_feature(KyrStableClient& client, const AreaLimiterAbi& limiter) {
  return area_limiter_to_proto(client, limiter);
}

kyr_helper::Result<::LoadFeature2Request> fill_load_request_area(KyrClient& client, ::LoadFeature2Request load,
                                                                 const AreaLimiterAbi& limiter) {
  // Overwrites an area limiter already in `load`; on failure the partly filled request is dropped
  // and the error is returned.
  KYR_TRY(*load.mutable_area_limiter(), area_limiter_to_proto(client.stable, limiter));
  return load;
}

// Does nothing without a navigation line or when its value is not a path. After success the value
// holds points, so a second call returns early without reading the file again.
kyr_helper::Status resolve_navigation_line(kyr_parsers::segy::ExtendedSegySettings& settings) {
  if (!settings.navigation_line) return {};
  const auto* path_text = std::get_if<std::string>(&settings.navigation_line->value);
  if (!path_text) return {};
  const std::filesystem::path path(*path_text);
  // extension() includes the dot, so "line.sfsp" gives "sfsp". Both "line." and ".shp" end up with
  // an empty text and fail below. The comparisons are case-sensitive: "SHP" matches no format.
  const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
  std::optional<FileFormat> format;
  if (extension == "sfs") format = FileFormat::SFS;
  else if (extension == "sfsp") format = FileFormat::SFSPLUS;
  else if (extension == "ts" || extension == "pl" || extension == "vs") format = FileFormat::GOCAD;
  else if (extension == "bin") format = FileFormat::X3DOMBIN;
  else if (extension == "shp") format = FileFormat::SHP;
  // Tested before the unknown format, so a missing or unreadable extension gets its own message
  // with the path in it.
  if (extension.empty() || !valid_utf8(extension))
    return kyr_helper::fail_message("File format for navigation line (" + *path_text + ") could not be determined.");
  if (!format) return kyr_helper::fail_message("Navigation file must be in the Gocad, Shapefile, X3dom or Ifc format.");
  const std::string file_name = path.filename().string();
  if (file_name.empty() || !valid_utf8(file_name))
    return kyr_helper::fail_message("Invalid navigation file.");
  std::filesystem::path directory = path.parent_path();
  // A bare name such as "line.shp" has an empty parent path; "." makes the reader look in the
  // current directory.
  if (directory.empty()) directory = ".";
  KYR_TRY(auto g, read_geometry(*format, kyr_parsers::InputDirectory{directory}, file_name));
  const auto parts = parts_of(g);
  if (parts.empty()) return kyr_helper::fail_message("Empty geometry selected for navigation line.");
  // The first part alone supplies the line; further parts are ignored. It refers into `g`, which
  // has to stay alive until the points are copied.
  const BufferedGeometry& first = *parts.front();
  std::vector<Point> points;
  if (first.tag() == GeometryTag::PointSet) {
    points = first.get_if<kyr_geometry::PointSet>()->points;
  } else if (first.tag() == GeometryTag::MultiLine) {
    KYR_TRY(auto lines, kyr_geometry::segments_to_linestrings(*first.get_if<kyr_geometry::LineMesh>()));
    // The linestrings are joined end to end in one list, so the boundary between two of them is no
    // longer visible.
    for (auto& line : lines) points.insert(points.end(), line.begin(), line.end());
  } else {
    return kyr_helper::fail_message("Unsupported geometry selected as navigation line.");
  }
  // Ends the life of the string `path_text` points to, so that pointer must not be used after this
  // line.
  settings.navigation_line->value = std::move(points);
  return {};
}

} // namespace kyr3_api
