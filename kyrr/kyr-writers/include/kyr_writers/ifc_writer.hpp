#pragma once
// The IFC writer's settings and running state, as the writer selection sets them up.

#include <optional>
#include <string>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/node_tree.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer_records.hpp"

namespace kyr_writers {

/// The transform that leaves coordinates as they are: identity matrix, origin and translation
/// 0, scale 1, no axis swapped.
CustomTransform identity_custom_transform();

/// Scaling about `origin`, then the shift `translate`; output axis r reads the input axis of
/// its swap a: out[r] = scale[a] * (in[a] - origin[a]) + origin[a] + translate[a]. The vectors
/// and swaps are kept beside the matrix. Only invertible transforms are made: a scale of 0 (or
/// not finite) and an input axis read by two output axes are refused with "Custom transform is
/// not invertible: " and the reason.
Result<CustomTransform> custom_transform_new(kyr_geometry::Point origin, kyr_geometry::Vec3 translate,
                                             kyr_geometry::Vec3 scale, Axis x_axis_swap, Axis y_axis_swap,
                                             Axis z_axis_swap);

struct IfcWriter {
  kyr_geometry::Srs srs;
  CustomTransform local_transform = identity_custom_transform();
  /// Kind of the geometries of a multigeometry file; unset when the writer is made.
  std::optional<kyr_geometry::GeometryKind> geometry_kind;
  /// State of the open file; absent until a file is started.
  std::optional<IfcTracker> ifc_tracker;
  /// Name of the open file without extension; absent until a file is started.
  std::optional<std::string> archive_name;
  /// Model-management tree: element name -> names of its children.
  kyr_helper::NodeTree diva_map;
  /// Element under which the written geometries are collected.
  std::optional<std::string> collector_name;
  bool assume_closed_tins = false;
};
KYR_DEBUG_RECORD(IfcWriter, "IfcWriter", srs, local_transform, geometry_kind, ifc_tracker,
                 archive_name, diva_map, collector_name, assume_closed_tins)

/// A new writer state for the target SRS: identity transform, no kind, no file, empty tree.
IfcWriter ifc_writer_new(kyr_geometry::Srs srs);
/// Sets the writer's local transform; none sets the identity.
void ifc_writer_set_local_transform(IfcWriter& writer, std::optional<CustomTransform> transform);

} // namespace kyr_writers
