// The KML writer: the frame of a geometry (global projection, height correction, ellipsoid), the
// point placemark documents, the tiled model documents and the writer entry.

#include "kyr_writers/kml/kml_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/xml_text.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/tiled_write.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers::kml {

namespace kg = kyr_geometry;
using kyr_helper::XmlEscape;

namespace {

constexpr std::string_view kTarget = "kyr_writers::kml";
constexpr std::size_t kFlushBytes = 1 << 16;
/// Points are carried to longitude and latitude in batches of this size.
constexpr std::size_t kPointBatch = 1 << 15;

// Leaves the Document element open: each path has to end its text with kKmlTrailer, after the last
// placemark.
constexpr std::string_view kKmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
constexpr std::string_view kKmlTrailer = "</Document>\n</kml>\n";

std::string num(double v) { return kyr_helper::shortest_fixed_text(v); }

// For element content only; text inside an attribute's quotes goes through XmlEscape::Attribute
// instead.
void text(std::string& out, std::string_view s) { kyr_helper::append_xml_escaped(out, s, XmlEscape::Text); }

/// A spatial reference from a PROJ definition, with longitude (easting) first.
Result<kg::SpatialRef> spatial_ref_from_proj(const std::string& definition) {
  // Has to be in place before the import, since last_error() is read from it when the import
  // fails.
  kyr_helper::GdalErrorScope errors(kTarget);
  OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
  if (h == nullptr) return kyr_helper::fail_message("Failed to create a spatial reference");
  kg::SpatialRef srs(h);
  if (const OGRErr err = OSRImportFromProj4(h, definition.c_str()); err != OGRERR_NONE) {
    return kyr_helper::fail_message(fmt::format("Cannot create a spatial reference from '{}': {} (OGR error {})",
                                                definition, errors.last_error(), err));
  }
  // The rest of the writer reads x as longitude and y as latitude; with the axes in the order of
  // an authority definition the two could come out swapped.
  OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

/// Carries points through the main transformation and the height correction, in place.
Status carry(const KmlTransformation& t, std::span<Point> points) {
  // An empty batch is normal here: a point list without points still produces one.
  if (points.empty()) return {};
  std::vector<double> x(points.size()), y(points.size()), z(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    x[i] = points[i].x;
    y[i] = points[i].y;
    z[i] = points[i].z;
  }
  // The height correction works on the longitude, latitude and height that the main transformation
  // gives, so the order is fixed. The points are overwritten only after both have succeeded; on an
  // error they keep their source coordinates.
  KYR_TRY_VOID(t.main->transform(x, y, z));
  if (t.height_correction) KYR_TRY_VOID(t.height_correction->transform(x, y, z));
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {x[i], y[i], z[i]};
  return {};
}

/// A KML file written through a text buffer.
class KmlText {
public:
  // Takes over the file, so the file lives as long as this buffer.
  explicit KmlText(OutputFile file) : file_(std::move(file)) { text_.reserve(kFlushBytes + 1024); }
  std::string& text() { return text_; }
  Status maybe_flush() { return text_.size() < kFlushBytes ? Status{} : flush(); }
  // The last call is up to the user of the class: nothing is written on destruction.
  Status flush() {
    if (text_.empty()) return {};
    KYR_TRY_VOID(file_.write(std::string_view(text_)));
    text_.clear();
    return {};
  }

private:
  OutputFile file_;
  std::string text_;
};

/// The centre of a geometry: the mean of its oriented box's corners.
Point geometry_centre(const kg::BufferedGeometry& g) {
  // A box has eight corners, hence the weight 0.125. The result is in source coordinates;
  // build_kml_transformation carries it to the globe.
  const auto corners = oriented_box_corners(kg::geometry_oriented_box(g));
  Point c{0, 0, 0};
  for (const auto& p : corners) {
    c.x += p.x * 0.125;
    c.y += p.y * 0.125;
    c.z += p.z * 0.125;
  }
  return c;
}

/// Produces the points of a point placemark in batches: `fill` appends up to `kPointBatch`
/// points and returns false once there are no more.
template <typename Fill>
Status write_point_elements(KmlText& w, const KmlTransformation& t, Fill fill) {
  std::vector<Point> batch;
  batch.reserve(kPointBatch);
  // Runs on across batches, so the point ids are unique within the document and follow the order
  // in which `fill` gives the points.
  std::uint64_t index = 0;
  bool more = true;
  while (more) {
    batch.clear();
    // The batch that comes with false can still hold points, so the loop ends only after it has
    // been written.
    more = fill(batch);
    KYR_TRY_VOID(carry(t, batch));
    for (const auto& p : batch) {
      kml_point_element(w.text(), p, index++);
      KYR_TRY_VOID(w.maybe_flush());
    }
  }
  return {};
}

// Writes a whole document with one placemark. `look_at` and the points of `fill` are both in
// source coordinates and are transformed here. The property files are written before the document
// is opened, because their names and no-data values are listed ahead of the points.
template <typename Fill>
Status write_point_document(OutputTarget& target, const kg::GeometryCommon& common, const KmlTransformation& t,
                            Point look_at, Fill fill) {
  KYR_DEBUG(kTarget, "Writing KML placemarks of {} with {} property files", common.name, common.properties.size());
  KYR_TRY(auto properties, write_kml_property_files(target, common.name, common.properties));
  KYR_TRY(auto file, target.open_file(common.name, "kml"));
  KmlText w(std::move(file));
  Point look_at_global = look_at;
  // Goes through the same transformation as the points, height correction included, so that the
  // view lies where they are drawn.
  KYR_TRY_VOID(carry(t, std::span<Point>(&look_at_global, 1)));
  auto& s = w.text();
  s.append(kKmlHeader);
  s.append("<Placemark><name>");
  text(s, common.name);
  s.append("</name>\n");
  kml_look_at_element(s, look_at_global);
  kml_extended_data(s, common.attributes);
  if (!properties.empty()) {
    s.append("<Properties>\n");
    for (const auto& p : properties) kml_property_element(s, p);
    s.append("</Properties>\n");
  }
  s.append("<MultiGeometry id=\"0\">\n<altitudeMode>absolute</altitudeMode>\n");
  KYR_TRY_VOID(write_point_elements(w, t, fill));
  s.append("</MultiGeometry></Placemark>\n");
  s.append(kKmlTrailer);
  return w.flush();
}

/// Fills batches from a point list.
auto list_filler(std::span<const Point> points) {
  // Keeps a view of the points and its own position, so the list must outlive the filler. 70000
  // points come as batches of 32768, 32768 and 4464, the third returning false; an empty list
  // returns false at once with nothing added.
  return [points, next = std::size_t{0}](std::vector<Point>& batch) mutable {
    const std::size_t n = std::min(kPointBatch, points.size() - next);
    batch.insert(batch.end(), points.begin() + static_cast<std::ptrdiff_t>(next),
                 points.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    return next < points.size();
  };
}

Status write_kml_point_set(OutputTarget& target, const kg::PointSet& ps, const KmlTransformation& t) {
  return write_point_document(target, ps.common, t, kg::points_min_corner(ps.points), list_filler(ps.points));
}

// The grid appears as its points alone; its cells are not drawn.
Status write_kml_sgrid_points(OutputTarget& target, const kg::SGrid& grid, const KmlTransformation& t) {
  return write_point_document(target, grid.common, t, kg::points_min_corner(grid.points), list_filler(grid.points));
}

// The upper bound is exclusive. Bounds from (0, 0, 0) to (2, 2, 1) give four points: (0, 0, 0),
// (1, 0, 0), (0, 1, 0) and (1, 1, 0).
Status write_kml_voxet_points(OutputTarget& target, const kg::RegularGrid& grid, const KmlTransformation& t) {
  const auto& lo = grid.bounds.lower;
  const auto& hi = grid.bounds.upper;
  const bool empty = hi.x <= lo.x || hi.y <= lo.y || hi.z <= lo.z;
  // Grid points in index order: i fastest, then j, then k.
  auto fill = [&, i = lo.x, j = lo.y, k = lo.z](std::vector<Point>& batch) mutable {
    // The loop adds a point before it tests a bound, and tests for equality alone. On an empty
    // range it would write a point that does not exist and could step past the bound without
    // meeting it.
    if (empty) return false;
    while (batch.size() < kPointBatch) {
      batch.push_back(kg::grid_local_to_world(
          grid.common.origin, grid.orientation,
          Point{static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)}));
      // The indices are kept between calls, so a full batch resumes at the next point. If the last
      // point also fills the batch, false is returned from here and no empty batch follows.
      if (++i == hi.x) {
        i = lo.x;
        if (++j == hi.y) {
          j = lo.y;
          if (++k == hi.z) return false;
        }
      }
    }
    return true;
  };
  // The look-at is the first point written, the grid point at the lower bound.
  const Point first = kg::grid_local_to_world(grid.common.origin, grid.orientation,
                                              Point{static_cast<double>(lo.x), static_cast<double>(lo.y),
                                                    static_cast<double>(lo.z)});
  // The filler refers to the grid and its bounds, which is sound because the document is finished
  // before this call returns.
  return write_point_document(target, grid.common, t, first, fill);
}

/// The model path: an attribute placemark, then one COLLADA model per k-d tile.
/// One tile of a mesh or line set as the model file numbered `index`, with its property files;
/// returns the placemark that shows the model.
Result<std::string> write_kml_tile(TileGeometry tile, std::size_t index, const std::string& name, const kg::Color& color,
                                   const KmlTransformation& t, OutputTarget& target, const std::string& created) {
  // The model file takes primitives of 64-bit indices; a tile's are 32-bit.
  std::vector<std::array<std::uint64_t, 3>> triangles;
  // Both lists are declared outside the branches because `primitives` only views them and must
  // stay valid until the model file is written.
  std::vector<std::array<std::uint64_t, 2>> segments;
  const auto widen = [](const auto& from, auto& to) {
    to.reserve(from.size());
    for (const auto& p : from) to.push_back(widened(p));
  };
  DaePrimitives primitives;
  if (const auto* tris = std::get_if<TilePrimitives::Triangles>(&tile.primitives.value)) {
    widen(*tris, triangles);
    // The view is taken after the list is filled, since growing the list could move its storage.
    primitives = std::span<const std::array<std::uint64_t, 3>>(triangles);
  } else if (const auto* lines = std::get_if<TilePrimitives::Lines>(&tile.primitives.value)) {
    widen(*lines, segments);
    primitives = std::span<const std::array<std::uint64_t, 2>>(segments);
  } else {
    // write_kml_document sends surfaces and line sets down this path and writes point sets and
    // plain grids as placemarks, so another kind here is a programming error and not bad input.
    kyr_helper::panic("KML tiles hold triangles or segments");
  }
  const KmlModel model{tile.vertices, primitives, tile.properties, name, index, color};
  KYR_DEBUG(kTarget, "Writing KML model {}_{}", name, model.number);
  KYR_TRY(auto written, write_kml_model_file(t, model, target, created));
  // Every tile gets the same Location, the centre of the whole geometry: the vertices of each
  // model are measured from that point, so a centre per tile would move the tiles apart.
  return kml_model_placemark(
      KmlModelPlacemark{written.dae_file, written.base_name, std::move(written.properties), written.number},
      t.global_centre.x, t.global_centre.y);
}

// Writes the head of the document with the attributes, then the model and property files of the
// tiles, and last the collected placemarks with the trailer. The placemarks wait in memory because
// each one names files that exist only once its tile is written.
Status write_kml_mesh_document(OutputTarget& target, kg::BufferedGeometry geometry, const KmlTransformation& t) {
  const kg::GeometryCommon& common = geometry.common();
  // Copied because the name is needed after the geometry has been moved into write_tiled; `common`
  // refers into the geometry and must not be used from then on.
  const std::string name = common.name;
  {
    // The block ends the life of this file object before the tiles open files of their own.
    KYR_TRY(auto file, target.open_file(name, "kml"));
    std::string s(kKmlHeader);
    s.append("<Placemark><name>");
    text(s, name);
    s.append("</name>\n");
    kml_extended_data(s, common.attributes);
    s.append("</Placemark>\n");
    KYR_TRY_VOID(file.write(std::string_view(s)));
  }
  // Chosen once from the whole geometry, and before it is moved, so that the tiles share one
  // colour. The time stamp below is shared in the same way.
  const kg::Color color = pick_preferred_color(common.attributes, PreferredColor::Constrained);
  const std::string created = dae_time_stamp_now();

  std::vector<std::string> placemarks;
  TilingConfig<std::monostate, std::monostate> config;
  config.scheme = KdTreeTiles{kKmlTilePrimitives, {0, 1, 2}};
  // Each tile brings its part of every property, which write_kml_model_file stores beside the
  // model.
  config.property_selection = TilePropertySelection::All;
  config.tile_consumer = [&](TileGeometry tile) -> Result<std::monostate> {
    // The tile's number is the count of placemarks so far: 0, 1, 2 and so on. This relies on tiles
    // arriving one after another, as a second tile started before the push would get the same
    // number and file names.
    KYR_TRY(auto placemark, write_kml_tile(std::move(tile), placemarks.size(), name, color, t, target, created));
    placemarks.push_back(std::move(placemark));
    return std::monostate{};
  };
  KYR_TRY_VOID(write_tiled(std::move(config), std::move(geometry)));

  KYR_TRY(auto file, target.open_file(name, "kml"));
  std::string s;
  // Joined in tile order and written in pieces of about 64 KiB. Without any tile the trailer alone
  // is written, which still closes the document.
  for (const auto& p : placemarks) {
    s.append(p);
    if (s.size() >= kFlushBytes) {
      KYR_TRY_VOID(file.write(std::string_view(s)));
      s.clear();
    }
  }
  s.append(kKmlTrailer);
  return file.write(std::string_view(s));
}

} // namespace

// The second definition adds the EGM96 geoid grid, so the pair turns heights above the ellipsoid
// into heights above that geoid, the sea level that absolute KML altitudes refer to. PROJ has to
// find the grid file for this to work.
ProjHeightCorrection kml_default_projections() {
  return ProjHeightCorrection{std::string(kKmlGlobalProjection),
                              "+proj=longlat +vunits=m +step +geoidgrids=egm96_15.gtx"};
}

// Prepares what the other functions need: the transformations, the ellipsoid and the centre in
// three forms. `centre` is in source coordinates and becomes the origin of the models.
Result<KmlTransformation> build_kml_transformation(const KmlWriter& writer, const Point& centre) {
  const std::string global_text = writer.alt_global_projection.value_or(std::string(kKmlGlobalProjection));
  // The radii are not read from the projection text. A caller who sets another global projection
  // has to set matching radii, or kml_local_positions will measure on a different ellipsoid from
  // the one the coordinates refer to.
  const double a = writer.radius_a.value_or(kKmlRadiusA);
  const double b = writer.radius_b.value_or(kKmlRadiusB);
  KYR_TRY(auto global, spatial_ref_from_proj(global_text));
  // The default global projection names the WGS 84 ellipsoid but no datum, and PROJ would carry a
  // source on another datum (DHDN, for one) onto it without its datum shift, some hundred metres
  // off. Tied to WGS 84 by a null shift, the source's own datum transformation is applied.
  if (!writer.alt_global_projection) {
    kyr_helper::GdalErrorScope errors(kTarget);
    const auto handle = static_cast<OGRSpatialReferenceH>(global.get());
    if (const OGRErr err = OSRSetTOWGS84(handle, 0, 0, 0, 0, 0, 0, 0); err != OGRERR_NONE)
      return kyr_helper::fail_message(
          fmt::format("Cannot tie '{}' to WGS 84: {} (OGR error {})", global_text, errors.last_error(), err));
  }
  KYR_TRY(auto source, kg::srs_from_definition(writer.original_srs));
  KmlTransformation t;
  t.centre = centre;
  t.radius = a;
  t.axis_ratio = b / a;
  // Moves `global` away, so changes to it, such as the null shift above, have to come before this.
  t.main = kg::srs_pair_new(std::move(source), std::move(global), false);
  // Without a correction the member stays empty, and carry then leaves the heights of the main
  // transformation as they are.
  if (writer.geoid_correction) {
    KYR_TRY(auto from, spatial_ref_from_proj(writer.geoid_correction->proj_from));
    // A two-dimensional source has no ellipsoidal height to correct, and PROJ would pass heights
    // through unchanged: the source of the correction is taken as 3D.
    {
      kyr_helper::GdalErrorScope errors(kTarget);
      if (const OGRErr err = OSRPromoteTo3D(from.get(), nullptr); err != OGRERR_NONE)
        return kyr_helper::fail_message(fmt::format("Cannot use '{}' as the source of a height correction: {}",
                                                    writer.geoid_correction->proj_from, errors.last_error()));
    }
    KYR_TRY(auto to, spatial_ref_from_proj(writer.geoid_correction->proj_to));
    t.height_correction = kg::srs_pair_new(std::move(from), std::move(to), false);
  }
  double x = centre.x, y = centre.y, z = centre.z;
  KYR_TRY_VOID(t.main->transform(std::span(&x, 1), std::span(&y, 1), std::span(&z, 1)));
  // Taken before the height correction, and corrected_centre after it, because the difference of
  // their heights is the correction at the centre. With no correction the two are equal.
  t.global_centre = {x, y, z};
  if (t.height_correction) {
    KYR_TRY_VOID(t.height_correction->transform(std::span(&x, 1), std::span(&y, 1), std::span(&z, 1)));
  }
  t.corrected_centre = {x, y, z};
  return t;
}

Result<KmlTransformedVertices> kml_transform_vertices(const KmlTransformation& t, std::span<const Point> vertices) {
  KmlTransformedVertices out;
  out.global.assign(vertices.begin(), vertices.end());
  KYR_TRY_VOID(carry(t, out.global));
  // A centre at height 100 that is corrected to 52 gives -48. kml_local_positions subtracts this
  // again, so a vertex corrected to 60 is placed at 108 and just the change of the correction away
  // from the centre remains in the model.
  out.centre_offset = t.corrected_centre.z - t.global_centre.z;
  return out;
}

// Turns longitude, latitude and height into metres east, north and up of the centre, by way of
// Earth-centred coordinates. Because these are straight axes on a curved Earth, a point at height
// 0 some 10 km away gets an up value of about -7.8.
std::vector<Point> kml_local_positions(const KmlTransformation& t, const KmlTransformedVertices& global) {
  const double a = t.radius;
  // The squared eccentricity, from b/a; it is 0 for a sphere.
  const double e2 = 1.0 - t.axis_ratio * t.axis_ratio;
  const double deg = std::numbers::pi / 180.0;
  auto ecef = [&](double lon, double lat, double h) {
    const double sl = std::sin(lat * deg), cl = std::cos(lat * deg);
    // The radius of curvature across the meridian. At the equator it is a; at the pole it is a * a
    // / b, and the factor (1 - e2) in the z term brings that back to b, the polar radius.
    const double n = a / std::sqrt(1.0 - e2 * sl * sl);
    return std::array<double, 3>{(n + h) * cl * std::cos(lon * deg), (n + h) * cl * std::sin(lon * deg),
                                 (n * (1.0 - e2) + h) * sl};
  };
  const double lon0 = t.global_centre.x, lat0 = t.global_centre.y;
  // The origin lies on the ellipsoid itself, not at the centre's height, to match the altitude 0
  // that kml_model_placemark writes.
  const auto o = ecef(lon0, lat0, 0.0);
  // Here sl and cl belong to the longitude, while inside the lambda the same names belong to the
  // latitude; sp and cp are the latitude's.
  const double sl = std::sin(lon0 * deg), cl = std::cos(lon0 * deg);
  const double sp = std::sin(lat0 * deg), cp = std::cos(lat0 * deg);
  std::vector<Point> out;
  out.reserve(global.global.size());
  for (const Point& g : global.global) {
    // The height relative to the centre's correction, as the Location's altitude 0 stands for it.
    const auto p = ecef(g.x, g.y, g.z - global.centre_offset);
    const double dx = p[0] - o[0], dy = p[1] - o[1], dz = p[2] - o[2];
    // The three terms are the offset projected on the east, north and up directions at the centre.
    // At longitude 0 and latitude 0 they reduce to (dy, dz, dx): up is then the Earth-centred x
    // axis.
    out.push_back({-sl * dx + cl * dy, -sp * cl * dx - sp * sl * dy + cp * dz, cp * cl * dx + cp * sl * dy + sp * dz});
  }
  return out;
}

// The squared distance from the ellipsoid's centre to its surface, for an angle measured at that
// centre from the equator. At 0 degrees it is a * a, at 90 degrees b * b. No root is taken, so
// callers must compare it with squared lengths.
double kml_local_radius_squared(const KmlTransformation& t, double angle_degrees) {
  const double r = angle_degrees * std::numbers::pi / 180.0;
  const double s = std::sin(r);
  const double c = std::cos(r);
  const double q = t.axis_ratio;
  return t.radius * t.radius / (s * s / (q * q) + c * c);
}

// ---- element texts ------------------------------------------------------------------------------

void kml_point_element(std::string& out, const Point& p, std::uint64_t index) {
  // The three numbers stand without spaces between them because KML uses a space to separate one
  // coordinate triple from the next.
  fmt::format_to(std::back_inserter(out),
                 "<Point id=\"{}\">\n<extrude>0</extrude>\n<altitudeMode>absolute</altitudeMode>\n"
                 "<coordinates>{},{},{}</coordinates>\n</Point>\n",
                 index, num(p.x), num(p.y), num(p.z));
}

// Expects a point already in longitude, latitude and height.
void kml_look_at_element(std::string& out, const Point& p) {
  fmt::format_to(std::back_inserter(out),
                 "<LookAt>\n<longitude>{}</longitude>\n<latitude>{}</latitude>\n<altitude>{}</altitude>\n</LookAt>\n",
                 num(p.x), num(p.y), num(p.z));
}

// Returns the text unescaped; kml_extended_data escapes it. An attribute that is not set gives an
// empty text, and a colour loses its alpha.
std::string kml_attribute_value_text(const kg::ObjectAttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever kind is left over as a time. A new kind of attribute
        // value needs a branch of its own ahead of it.
        if constexpr (std::is_same_v<V, kg::attribute_value::NotSet>) return {};
        else if constexpr (std::is_same_v<V, std::int64_t>) return fmt::format("{}", v);
        else if constexpr (std::is_same_v<V, double>) return num(v);
        else if constexpr (std::is_same_v<V, std::string>) return v;
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<V, kg::Color>)
          return kyr_helper::hex_rgb_text(kyr_helper::color_byte_rounded(v.r), kyr_helper::color_byte_rounded(v.g),
                                          kyr_helper::color_byte_rounded(v.b));
        else return kyr_helper::format_rfc3339(v, kyr_helper::UtcMark::Z);
      },
      value.value);
}

void kml_extended_data(std::string& out, const kg::AttributeList& attributes) {
  // No attributes means no element at all, not an empty one.
  if (attributes.empty()) return;
  out.append("<ExtendedData>\n");
  for (const auto& [key, value] : attributes) {
    const std::string k = kg::object_attribute_key_display(key);
    out.append("<Data name=\"");
    // The key is written twice with different escaping: here inside quotes, below as element
    // content.
    kyr_helper::append_xml_escaped(out, k, XmlEscape::Attribute);
    out.append("\">\n<displayName>");
    text(out, k);
    out.append("</displayName>\n<value>");
    text(out, kml_attribute_value_text(value));
    out.append("</value>\n</Data>\n");
  }
  out.append("</ExtendedData>\n");
}

void kml_property_element(std::string& out, const KmlPropertyFile& f) {
  out.append("<Property>\n<name>");
  text(out, f.name);
  out.append("</name>\n<url>");
  text(out, f.url);
  out.append("</url>\n<kind>");
  text(out, f.kind);
  out.append("</kind>\n<noDataValue>");
  text(out, f.no_data_value);
  out.append("</noDataValue>\n</Property>\n");
}

// Heading, tilt and roll are 0, the scale is 1 and the altitude is 0 because the vertices are
// already in metres along east, north and up, with their heights included. Changing one of these
// values needs the matching change in kml_local_positions.
std::string kml_model_placemark(const KmlModelPlacemark& m, double longitude, double latitude) {
  std::string s("<Placemark><name>");
  text(s, fmt::format("{}_{}", m.name, m.index));
  fmt::format_to(std::back_inserter(s),
                 "</name>\n<Model id=\"{}\">\n<altitudeMode>absolute</altitudeMode>\n"
                 "<Orientation>\n<heading>0</heading>\n<tilt>0</tilt>\n<roll>0</roll>\n</Orientation>\n"
                 "<Scale>\n<x>1</x>\n<y>1</y>\n<z>1</z>\n</Scale>\n"
                 "<Location>\n<longitude>{}</longitude>\n<latitude>{}</latitude>\n<altitude>0</altitude>\n</Location>\n",
                 m.index, num(longitude), num(latitude));
  if (!m.properties.empty()) {
    s.append("<Properties>\n");
    for (const auto& p : m.properties) kml_property_element(s, p);
    s.append("</Properties>\n");
  }
  s.append("<Link><href>");
  text(s, m.href);
  s.append("</href></Link>\n</Model></Placemark>\n");
  return s;
}

// ---- the writer -----------------------------------------------------------------------------------

Status write_kml_document(OutputTarget& target, kg::BufferedGeometry geometry, const KmlWriter& writer) {
  // The centre is computed before the switch because some branches move the geometry's contents
  // away. A surface made from a grid or a tetrahedral mesh therefore keeps the centre of its
  // source.
  KYR_TRY(const auto t, build_kml_transformation(writer, geometry_centre(geometry)));
  switch (geometry.tag()) {
  case kg::GeometryTag::PointSet:
    return write_kml_point_set(target, std::get<kg::PointSet>(geometry.record()), t);
  case kg::GeometryTag::SGrid:
    return write_kml_sgrid_points(target, std::get<kg::SGrid>(geometry.record()), t);
  case kg::GeometryTag::Voxet: {
    auto& grid = std::get<kg::RegularGrid>(geometry.record());
    // A grid without elevation is written as points; one with elevation is first turned into a
    // surface and then tiled like a mesh.
    if (!grid.elevation) return write_kml_voxet_points(target, grid, t);
    KYR_TRY(auto mesh, elevation_grid_surface(std::move(grid)));
    return write_kml_mesh_document(target, kg::BufferedGeometry::tin(std::move(mesh)), t);
  }
  case kg::GeometryTag::Tin:
    return write_kml_mesh_document(target, std::move(geometry), t);
  case kg::GeometryTag::Tetrahedral: {
    // Only the outer surface of the tetrahedra is written, since tiles hold triangles or segments.
    KYR_TRY(auto hull, kg::extract_hull_surface(std::get<kg::TetrahedralMesh>(geometry.record()), true));
    return write_kml_mesh_document(target, kg::BufferedGeometry::tin(std::move(hull)), t);
  }
  case kg::GeometryTag::MultiLine:
    return write_kml_mesh_document(target, std::move(geometry), t);
  default:
    return writer_fail(writer_error::UnknownError{
        fmt::format("KML writer does not support {} geometries.", kg::geometry_tag_name(geometry.tag()))});
  }
}

std::string KmlGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

Status KmlGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_SPAN(span, kTarget, "write_file");
  KYR_TRY(auto geometry, source.load());
  // The loaded geometry is replaced by its single form, because write_kml_document handles one
  // geometry per document.
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  return write_kml_document(target, std::move(geometry), settings_);
}

} // namespace kyr_writers::kml
