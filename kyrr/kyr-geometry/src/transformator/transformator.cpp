/*
 * Moves points, grids and whole geometries from one coordinate system to another. A Transformator
 * pairs a coordinate transformation with a pass that handles one point at a time;
 * new_srs_transformator fills the pass with EmptyPass. Geometry is dispatched by record type:
 * regular grids move their origin and oriented box, other records their point lists, and
 * subdivided ones recurse. GdalTransformation creates its GDAL object at the first transform call
 * with coordinates and keeps it for later calls, under its own mutex, so an unusable reference
 * pair shows up there and not at construction.
 */
#include "kyr_geometry/transformator.hpp"

#include <cmath>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/parallel_blocks.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_helper/uninitialized_allocator.hpp"

namespace kyr_geometry {

namespace {

using kyr_helper::fail_message;
using kyr_helper::Status;

constexpr const char* kTarget = "kyr_geometry::transformator::srs";

OGRSpatialReferenceH h(const SpatialRef& s) { return static_cast<OGRSpatialReferenceH>(s.get()); }

// "AUTH:CODE", else the PROJ.4 text of the spatial reference.
kyr_helper::Result<std::string> label_of(const SpatialRef& s) {
  const char* auth = OSRGetAuthorityName(h(s), nullptr);
  const char* code = OSRGetAuthorityCode(h(s), nullptr);
  if (auth && code) return fmt::format("{}:{}", auth, code);
  char* proj4 = nullptr;
  const auto err = OSRExportToProj4(h(s), &proj4);
  std::unique_ptr<char, decltype(&VSIFree)> owned(proj4, &VSIFree);
  if (err != OGRERR_NONE) return fail_message(fmt::format("OGR method '{}' returned error: '{}'", "OSRExportToProj4", err));
  return std::string(proj4 ? proj4 : "");
}

Status transform_with_pass(const Transformator& t, std::span<Point> points) {
  // A pass may keep state from point to point: it runs in order. Neither an identity pass nor an
  // identity transformation needs a pass over the points.
  if (!t.pass->is_identity())
    for (auto& p : points) KYR_TRY_VOID(t.pass->transform_point(p));
  if (t.transformation->is_identity()) return {};
  using Values = std::vector<double, kyr_helper::UninitializedAllocator<double>>;
  // The transformation takes separate columns, so the points are split up and joined again
  // afterwards. The arrays start without set values, so the blocks below must cover every index
  // before the columns are read.
  Values x(points.size()), y(points.size()), z(points.size());
  // Each block writes only its own index range, so blocks may run side by side without a lock.
  for_blocks(points.size(), kPointBlock, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      x[i] = points[i].x;
      y[i] = points[i].y;
      z[i] = points[i].z;
    }
  });
  KYR_TRY_VOID(t.transformation->transform(x, y, z));
  for_blocks(points.size(), kPointBlock, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) points[i] = Point{x[i], y[i], z[i]};
  });
  return {};
}

// The entries are taken out, changed and pushed back. Both the failing and the successful paths
// call restore, so the grid does not lose its nodes.
Status transform_split_nodes(const Transformator& t, SGrid& grid) {
  auto entries = grid.split_nodes.take_entries();
  auto restore = [&] {
    for (auto& e : entries) grid.split_nodes.push(std::move(e));
  };
  std::vector<double> x(entries.size()), y(entries.size()), z(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto st = t.pass->transform_point(entries[i].destination); !st) {
      restore();
      return st;
    }
    x[i] = entries[i].destination.x;
    y[i] = entries[i].destination.y;
    z[i] = entries[i].destination.z;
  }
  auto st = t.transformation->transform(x, y, z);
  // After a failure x, y and z may be partly changed, so they are not copied back.
  if (st)
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].destination = Point{x[i], y[i], z[i]};
  restore();
  return st;
}

} // namespace

GdalTransformation::GdalTransformation(SpatialRefMutex source, SpatialRefMutex target, bool temporal_z_axis)
    : source_(std::move(source)), target_(std::move(target)), temporal_z_axis_(temporal_z_axis) {}

GdalTransformation::~GdalTransformation() {
  if (transformation_) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(transformation_));
}

void GdalTransformation::debug(kyr_helper::DebugWriter& w) const {
  w.record("GdalTransformation")
      .field("source", source_)
      .field("target", target_)
      .field("temporal_z_axis", temporal_z_axis_)
      .finish();
}

Status GdalTransformation::transform(std::span<double> x, std::span<double> y, std::span<double> z) {
  return srs_transform_coordinates(*this, x, y, z);
}

// Transforms the columns in place. A length mismatch is a caller error and panics, even if x is
// empty; empty columns return before any GDAL object is made.
Status srs_transform_coordinates(GdalTransformation& t, std::span<double> x, std::span<double> y, std::span<double> z) {
  if (x.size() != y.size() || x.size() != z.size())
    kyr_helper::panic(fmt::format("coordinate arrays of different lengths: {}, {}, {}", x.size(), y.size(), z.size()));
  if (x.empty()) return {};
  auto errors = install_gdal_log_handler();
  std::vector<double> zeros;
  double* zs = z.data();
  // With a temporal z axis, GDAL works on a column of zeros and the caller's z stays as it is: a z
  // of 1500 is still 1500 afterwards.
  if (t.temporal_z_axis_) {
    zeros.assign(x.size(), 0.0);
    zs = zeros.data();
  }

  // Guards the lazily made transformation and its labels, and stays held through OCTTransform,
  // since one GDAL transformation object must not be used by two threads at once.
  std::lock_guard lock(t.mutex_);
  // If a step in here fails, transformation_ stays null and the next call tries again.
  if (!t.transformation_) {
    auto source_guard = t.source_.lock();
    auto target_guard = t.target_.lock();
    // PROJ is not handed a reference it would fail on when it searches the operations.
    KYR_TRY_VOID(kyr_helper::check_srs_codes(t.source_.locked_ref().get()));
    KYR_TRY_VOID(kyr_helper::check_srs_codes(t.target_.locked_ref().get()));
    // The labels are stored now so that a later failure can name both systems without taking the
    // reference locks again.
    KYR_TRY(t.source_label_, label_of(t.source_.locked_ref()));
    KYR_TRY(t.target_label_, label_of(t.target_.locked_ref()));
    // Whoever built the references, coordinates are x = easting/longitude here. GDAL keeps its
    // own copies of both spatial references.
    use_traditional_axis_order(t.source_.locked_ref());
    use_traditional_axis_order(t.target_.locked_ref());
    t.transformation_ = OCTNewCoordinateTransformation(h(t.source_.locked_ref()), h(t.target_.locked_ref()));
    if (!t.transformation_)
      return fail_message(fmt::format("GDAL method '{}' returned a NULL pointer. Error msg: '{}'",
                                      "OCTNewCoordinateTransformation", errors.last_error()));
  }
  // OCTTransform takes its count as an int; without this test the cast below could change the
  // number.
  if (x.size() > std::size_t(std::numeric_limits<int>::max()))
    return fail_message("Too many coordinates for one transformation call");
  const int ok = OCTTransform(static_cast<OGRCoordinateTransformationH>(t.transformation_), static_cast<int>(x.size()),
                              x.data(), y.data(), zs);
  // One point that fails makes the whole call fail, although the arrays may already hold changed
  // values for other points.
  if (!ok) {
    std::optional<std::string> last;
    if (errors.last_error().find_first_not_of(" \t\r\n") != std::string::npos) last = errors.last_error();
    return fail_message(fmt::format("Invalid coordinate range while transforming points from '{}' to '{}': '{}'",
                                    t.source_label_, t.target_label_, kyr_helper::debug_text(last)));
  }
  return {};
}

std::shared_ptr<CoordinateTransformation> GdalTransformation::inverse() const {
  return gdal_transformation_inverse(*this);
}

// Swaps the two references and clones them under their locks, so the inverse shares neither lock
// nor handle with t. It makes its own GDAL object on first use and keeps the temporal flag.
std::shared_ptr<GdalTransformation> gdal_transformation_inverse(const GdalTransformation& t) {
  return std::make_shared<GdalTransformation>(spatial_ref_mutex_deep_clone(t.target()), spatial_ref_mutex_deep_clone(t.source()),
                                              t.temporal_z_axis());
}

kyr_helper::Result<std::shared_ptr<GdalTransformation>> gdal_transformation_new(Srs source, SpatialRef target,
                                                                                bool temporal_z_axis) {
  KYR_TRY(auto src, srs_from_definition(std::move(source)));
  return srs_pair_new(std::move(src), std::move(target), temporal_z_axis);
}

std::shared_ptr<GdalTransformation> srs_pair_new(SpatialRef source, SpatialRef target, bool temporal_z_axis) {
  return std::make_shared<GdalTransformation>(spatial_ref_mutex_new(std::move(source)),
                                              spatial_ref_mutex_new(std::move(target)), temporal_z_axis);
}

void debug_write(kyr_helper::DebugWriter& w, const Transformator& t) {
  w.record("Transformator").field("transformation", t.transformation).field("pass", t.pass).finish();
}

Transformator new_srs_transformator(std::shared_ptr<CoordinateTransformation> transformation) {
  return Transformator{std::move(transformation), std::make_shared<EmptyPass>()};
}

Status transformator_transform_points(const Transformator& t, std::span<Point> points) {
  return transform_with_pass(t, points);
}

Status transformator_transform_geometry(const Transformator& t, BufferedGeometry& g) {
  return std::visit(
      [&](auto& r) -> Status {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RegularGrid>) {
          return transformator_transform_grid(t, r);
        } else if constexpr (std::is_same_v<R, SGrid>) {
          if (r.split_nodes.len() > 0) KYR_TRY_VOID(transform_split_nodes(t, r));
          return transform_with_pass(t, r.points);
        } else if constexpr (std::is_same_v<R, SubdividedGeometry>) {
          // Stops at the first part that fails; the parts before it have already been moved.
          for (auto& part : r.parts) KYR_TRY_VOID(transformator_transform_geometry(t, part));
          return {};
        } else {
          return transform_with_pass(t, r.points);
        }
      },
      g.record());
}

// The bounds are left alone; the change goes into the origin and the three direction vectors,
// which absorb any stretch. With an x extent of 10 and a transformed u edge of (0, 20, 0),
// u_direction becomes (0, 2, 0).
Status transformator_transform_grid(const Transformator& t, RegularGrid& grid) {
  const auto& lo = grid.bounds.lower;
  const auto& hi = grid.bounds.upper;
  const double eu = std::fabs(double(hi.x - lo.x));
  const double ev = std::fabs(double(hi.y - lo.y));
  const double ew = std::fabs(double(hi.z - lo.z));
  // The extents are divisors further down, so zero must be ruled out before anything in the grid
  // changes.
  for (auto [extent, axis] : {std::pair{eu, "u"}, {ev, "v"}, {ew, "w"}})
    if (extent == 0)
      return fail_message(fmt::format("Cannot transform a grid whose bounds have no extent along {}", axis));

  // Taken before the origin is overwritten, so that it describes the grid as it came in.
  BoundingBox box = regular_grid_oriented_box(grid);
  Point origin = grid.common.origin;
  KYR_TRY_VOID(transform_with_pass(t, std::span<Point>(&origin, 1)));
  grid.common.origin = origin;
  KYR_TRY_VOID(transformator_transform_box(t, box));
  grid.orientation.u_direction = Vec3{box.u.u / eu, box.u.v / eu, box.u.w / eu};
  grid.orientation.v_direction = Vec3{box.v.u / ev, box.v.v / ev, box.v.w / ev};
  grid.orientation.w_direction = Vec3{box.w.u / ew, box.w.v / ew, box.w.w / ew};
  return {};
}

// Edge vectors cannot go through a coordinate transformation by themselves, so the origin and the
// three edge ends are moved as points and the edges are rebuilt as differences. Origin (10, 0, 0)
// with u (5, 0, 0) sends x values 10 and 15; if they come back as 100 and 150, with y and z still
// 0, u is (50, 0, 0).
Status transformator_transform_box(const Transformator& t, BoundingBox& box) {
  if (t.transformation->is_identity() && t.pass->is_identity()) return {};
  const Point& o = box.o;
  std::array<Point, 4> c = {o, Point{o.x + box.u.u, o.y + box.u.v, o.z + box.u.w},
                            Point{o.x + box.v.u, o.y + box.v.v, o.z + box.v.w},
                            Point{o.x + box.w.u, o.y + box.w.v, o.z + box.w.w}};
  std::array<double, 4> x, y, z;
  for (std::size_t i = 0; i < 4; ++i) {
    x[i] = c[i].x;
    y[i] = c[i].y;
    z[i] = c[i].z;
  }
  KYR_TRY_VOID(t.transformation->transform(x, y, z));
  for (std::size_t i = 0; i < 4; ++i) {
    c[i] = Point{x[i], y[i], z[i]};
    KYR_TRY_VOID(t.pass->transform_point(c[i]));
  }
  auto minus = [&](const Point& p) { return Vec3{p.x - c[0].x, p.y - c[0].y, p.z - c[0].z}; };
  box = BoundingBox{c[0], minus(c[1]), minus(c[2]), minus(c[3])};
  return {};
}

} // namespace kyr_geometry
