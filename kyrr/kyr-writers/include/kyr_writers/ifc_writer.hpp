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

struct IfcWriter {
  kyr_geometry::Srs srs;
  CustomTransform local_transform = custom_transform_identity();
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
