#pragma once
// Coordinate transformation: the pluggable model (`CoordinateTransformation`, `PointPass`), its
// GDAL implementation between two spatial references, and the `Transformator`, which applies a
// transformation to points, every geometry kind and oriented boxes. The z coordinate is
// transformed with x and y unless it holds time.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// A transformation of coordinate arrays, shared between users.
class CoordinateTransformation {
public:
  virtual ~CoordinateTransformation() = default;
  virtual void debug(kyr_helper::DebugWriter& w) const = 0;
  /// Whether coordinates stay unchanged.
  virtual bool is_identity() const { return false; }
  /// Transforms the arrays in place; they have equal lengths (a contract).
  virtual kyr_helper::Status transform(std::span<double> x, std::span<double> y, std::span<double> z) = 0;
  /// The transformation back, sharing no mutable state with this one.
  virtual std::shared_ptr<CoordinateTransformation> inverse() const = 0;
};
inline void debug_write(kyr_helper::DebugWriter& w, const CoordinateTransformation& t) { t.debug(w); }

/// A per-point step applied together with a transformation.
class PointPass {
public:
  virtual ~PointPass() = default;
  virtual void debug(kyr_helper::DebugWriter& w) const = 0;
  virtual bool is_identity() const = 0;
  virtual kyr_helper::Status transform_point(Point& p) = 0;
  virtual std::shared_ptr<PointPass> inverse() const = 0;
};
inline void debug_write(kyr_helper::DebugWriter& w, const PointPass& p) { p.debug(w); }

/// The pass that does nothing.
class EmptyPass final : public PointPass {
public:
  void debug(kyr_helper::DebugWriter& w) const override { w.raw("EmptyPass"); }
  bool is_identity() const override { return true; }
  kyr_helper::Status transform_point(Point&) override { return {}; }
  std::shared_ptr<PointPass> inverse() const override { return std::make_shared<EmptyPass>(); }
};

/// A transformation between two GDAL spatial references. The GDAL transformation object is built
/// on first use and kept; calls on one object run one after the other.
class GdalTransformation final : public CoordinateTransformation {
public:
  GdalTransformation(SpatialRefMutex source, SpatialRefMutex target, bool temporal_z_axis);
  ~GdalTransformation() override;
  GdalTransformation(const GdalTransformation&) = delete;
  GdalTransformation& operator=(const GdalTransformation&) = delete;

  void debug(kyr_helper::DebugWriter& w) const override;
  kyr_helper::Status transform(std::span<double> x, std::span<double> y, std::span<double> z) override;
  std::shared_ptr<CoordinateTransformation> inverse() const override;

  const SpatialRefMutex& source() const { return source_; }
  const SpatialRefMutex& target() const { return target_; }
  bool temporal_z_axis() const { return temporal_z_axis_; }

private:
  friend kyr_helper::Status srs_transform_coordinates(GdalTransformation& t, std::span<double> x, std::span<double> y,
                                                      std::span<double> z);

  SpatialRefMutex source_;
  SpatialRefMutex target_;
  bool temporal_z_axis_;
  std::mutex mutex_; // guards the cached GDAL objects below
  void* transformation_ = nullptr; // OGRCoordinateTransformationH
  std::string source_label_;
  std::string target_label_;
};

/// The source built from `source` (srs_from_definition), the target taken over.
kyr_helper::Result<std::shared_ptr<GdalTransformation>> gdal_transformation_new(Srs source, SpatialRef target,
                                                                                bool temporal_z_axis);
std::shared_ptr<GdalTransformation> srs_pair_new(SpatialRef source, SpatialRef target, bool temporal_z_axis);
/// The transformation back: deep clones of this one's target and source, the same time axis.
std::shared_ptr<GdalTransformation> gdal_transformation_inverse(const GdalTransformation& t);
/// Transforms the coordinate arrays (of equal lengths, a contract) in place: locks the source
/// before the target, builds the GDAL transformation on first use, with GDAL's messages logged.
kyr_helper::Status srs_transform_coordinates(GdalTransformation& t, std::span<double> x, std::span<double> y,
                                             std::span<double> z);

/// A transformation with a per-point pass.
struct Transformator {
  std::shared_ptr<CoordinateTransformation> transformation;
  std::shared_ptr<PointPass> pass;
};
void debug_write(kyr_helper::DebugWriter& w, const Transformator& t);

Transformator new_srs_transformator(std::shared_ptr<CoordinateTransformation> transformation);

/// Applies the pass to each point, then the transformation to all points in one call.
kyr_helper::Status transformator_transform_points(const Transformator& t, std::span<Point> points);
/// Transforms the points of any geometry kind (grids through their origin and axes, s-grids with
/// their split-node destinations, parts in order); properties and attributes stay.
kyr_helper::Status transformator_transform_geometry(const Transformator& t, BufferedGeometry& g);
/// Transforms a grid's origin and axes; bounds and values stay. A grid whose bounds have no
/// extent along an axis fails unchanged.
kyr_helper::Status transformator_transform_grid(const Transformator& t, RegularGrid& grid);
/// Transforms a box through its origin and the ends of its three edges.
kyr_helper::Status transformator_transform_box(const Transformator& t, BoundingBox& box);

} // namespace kyr_geometry
