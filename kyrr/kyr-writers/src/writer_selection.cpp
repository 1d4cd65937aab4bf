// The multi-geometry writer selection: the six formats that gather several geometries into one
// output, each made through the registry with what the caller knows of the geometries.

#include <fmt/format.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

Result<kg::GeometryKind> geometry_kind_for_writer(kyr_helper::FeatureTypeAbi type) {
  using T = kyr_helper::FeatureTypeAbi;
  using K = kg::GeometryKind;
  switch (type) {
  case T::PointSet: return K::PointSet;
  case T::Tin: return K::Tin;
  case T::MultiLine: return K::MultiLine;
  case T::Tetrahedral: return K::Tetrahedral;
  case T::Voxet: return K::Voxet;
  case T::SGrid: return K::SGrid;
  case T::Profile: return K::MultiLine; // a profile is written as lines
  case T::ElevationGrid: return K::ElevationGrid;
  case T::Segy2D: return K::Segy2D;
  case T::Segy3D: return K::Segy3D;
  case T::SubdividedGeometry: return kyr_helper::fail_message("Subdivided geometries have no writer kind");
  case T::Unknown: break;
  }
  return kyr_helper::fail_message("Unknown writer types are not supported");
}

Result<std::unique_ptr<IncrementalWriter>> writer_from_options(const WriterRegistry& registry,
                                                               const WriterOptionsAbi& options,
                                                               MultiGeometryTarget target) {
  namespace wo = writer_options;
  const std::size_t tag = options.tag();
  WriterContext context;
  if (tag == writer_options_tag<wo::GeoJson>()) {
    // GeoJSON names the SRS of its coordinates; it writes no collector.
    context.srs = std::move(target.srs);
  } else if (tag == writer_options_tag<wo::DXF>()) {
    // DXF writes no SRS and no collector.
  } else if (tag == writer_options_tag<wo::Tiles3D>()) {
    context.srs = std::move(target.srs);
  } else if (tag == writer_options_tag<wo::Gpkg>() || tag == writer_options_tag<wo::Shp>()) {
    if (target.geometry_type) {
      KYR_TRY(context.geometry_kind, geometry_kind_for_writer(*target.geometry_type));
    }
    context.srs = std::move(target.srs);
    context.skip_properties = target.skip_properties;
  } else if (tag == writer_options_tag<wo::Ifc>()) {
    context.srs = target.srs ? std::move(target.srs) : kg::Srs{};
    context.transform = std::move(target.transform);
    if (target.geometry_type) {
      KYR_TRY(const auto kind, geometry_kind_for_writer(*target.geometry_type));
      const bool as_tins = kind == kg::GeometryKind::SGrid && target.per_geometry_flags &&
                           !target.per_geometry_flags->empty() && target.per_geometry_flags->front();
      // An s-grid cut into solids arrives as TINs, collected under the feature's name.
      context.geometry_kind = as_tins ? kg::GeometryKind::Tin : kind;
      if (as_tins) context.collector_name = std::move(target.collector_name);
    }
  } else {
    return kyr_helper::fail_message(fmt::format("Writing of {} files is not supported by this function.",
                                                kyr_helper::debug_text(options)));
  }
  return make_incremental_writer(registry, options, context);
}

} // namespace kyr_writers
