// A shapefile as one collection: every usable feature of the first layer one part.

#include <fmt/format.h>

#include "common.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::gdal_based {

namespace {
constexpr std::string_view kTarget = "kyr_parsers::gdal_based::shapefile_collection";
constexpr std::string_view kSubfeatureKind = "shp-subfeature";
} // namespace

// Goes through the layer twice. The first pass settles the kind of the collection and keeps the
// ids of the matching features; the second fetches each feature by id and sends its parts to the
// sink. The geometry is begun before the layer is examined, and end_geometry is reached only if at
// least one point was written.
Status ShapefileCollectionParser::parse(FileSource source, std::string_view file_name,
                                        kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // Failures that name no file are named with it, and with the feature being read.
  std::string at;
  const auto read = [&]() -> Status {
    const GdalLogScope log(kTarget);
    // A kind set beforehand applies from the first feature on; only Undefined lets the features
    // decide.
    FeatureType kind = fc_geometry_type;
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    kyr_geometry::SubdividedGeometry whole{
        kyr_geometry::geometry_common_new(base_name_of(file_name), kyr_geometry::Point{}, {}, {}, false), {}};
    KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    if (layer == nullptr) return kyr_helper::fail_message(std::string(kEmptyDataset));

    // The listing keeps only the feature ids; features are fetched again one at a time. The kind
    // of the first feature with a geometry is the kind of the collection; features without a
    // geometry or of another kind cannot be parts of it and are counted for the warning below.
    std::vector<GIntBig> listed;
    std::vector<std::string> without_geometry;
    std::uint64_t other_kind = 0;
    // The read position belongs to the layer, so it is put back to the start before the pass and
    // again after it.
    OGR_L_ResetReading(layer);
    for (;;) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      const auto type = feature_geometry_type(f.get());
      if (!type) {
        without_geometry.push_back(fmt::format("feature {}", OGR_F_GetFID(f.get())));
        continue;
      }
      // A feature of Undefined type leaves the kind open and is still listed. For the types
      // Undefined, MultiLine, PointSet, MultiLine in this order, the second feature sets the kind,
      // the third is counted in `other_kind`, and the first, second and fourth are listed.
      if (kind == FeatureType::Undefined) {
        kind = *type;
        listed.push_back(OGR_F_GetFID(f.get()));
      } else if (*type == kind || *type == FeatureType::Undefined) {
        listed.push_back(OGR_F_GetFID(f.get()));
      } else {
        ++other_kind;
      }
    }
    OGR_L_ResetReading(layer);
    if (!without_geometry.empty()) KYR_WARN(kTarget, "{}", without_geometry_text(without_geometry, file_name));
    if (other_kind != 0)
      KYR_WARN(kTarget, "{} features were left out of {}: their geometry is no {} like the collection's first feature",
               other_kind, file_name, feature_type_name(kind));

    // Has to come before the kind is tested, since the failure message there fetches
    // listed.front().
    if (listed.empty()) return kyr_helper::fail_message(std::string(kNoPoints));
    kyr_geometry::GeometryTag part;
    // Only MultiLine and PointSet have a matching part tag. Other kinds, including one still
    // Undefined after the pass, end in the failure below, which shows the first listed feature as
    // the example.
    if (kind == FeatureType::MultiLine) part = kyr_geometry::GeometryTag::MultiLine;
    else if (kind == FeatureType::PointSet) part = kyr_geometry::GeometryTag::PointSet;
    else {
      const Feature first(OGR_L_GetFeature(layer, listed.front()));
      return named(kyr_helper::fail_message(
                       fmt::format("The geopackage can only be converted to Pointset, Lineset. Current FC type: {} in {}{}",
                                   feature_type_name(kind), feature_place(file_name, layer, first.get()),
                                   unconvertible_text(kind, FeatureType::Undefined, file_name))),
                   file_name);
    }

    std::uint64_t total = 0;
    for (const GIntBig fid : listed) {
      kyr_geometry::AttributeList attributes;
      // Lines hold rings: each polygon of a multi-polygon is a part of its own.
      std::vector<std::vector<std::vector<kyr_geometry::Point>>> parts;
      {
        // The block limits the feature's life to copying out its attributes and vertices. It is
        // released before the points go to the sink, so one feature is held at a time.
        Feature f(OGR_L_GetFeature(layer, fid));
        // Set before the null test, so that a feature that cannot be fetched is named in the
        // failure too.
        at = feature_at(layer, fid);
        if (!f) return kyr_helper::fail_message("The feature has already been indexed");
        KYR_TRY(attributes, feature_attributes(feature_fields(f.get())));
        OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
        if (g == nullptr) return kyr_helper::fail_message("Failed to get geometry");
        // For lines each polygon gives its own entry, while a point set puts all its runs into a
        // single entry. A multi-polygon of two polygons therefore becomes two parts, and a
        // multi-point feature one.
        if (part == kyr_geometry::GeometryTag::MultiLine) parts = polygon_vertex_runs(g);
        else parts.push_back(vertex_runs(g));
      }
      // Added once per feature, so the parts that come from one feature carry the same attributes.
      attributes.emplace_back(kyr_geometry::ObjectAttributeKey::subfeature_kind(),
                              kyr_geometry::ObjectAttributeValue::string(std::string(kSubfeatureKind)));
      for (const auto& runs : parts) {
        KYR_TRY_VOID(sink.begin_part(part, attributes, std::nullopt, std::monostate{}, std::nullopt));
        KYR_TRY(const std::uint64_t written, push_gdal_geometry_points(runs, part, sink));
        KYR_TRY_VOID(sink.end_part());
        total += written;
      }
    }
    // The features are done: failures from here on concern the whole file and must not be blamed
    // on the last feature read.
    at.clear();
    // Listed features can still hold no vertices, so the points actually written are what counts,
    // not the number of parts.
    if (total == 0) return kyr_helper::fail_message(std::string(kNoPoints));
    return sink.end_geometry();
  };
  auto read_back = read(); // before `at` is taken: the reading moves it
  return in_gdal_file(std::move(read_back), file_name, at);
}

// Returns at most one record, which stands for the whole collection. It looks for the first
// feature that fits the requested kind and reads no further; without one the list is empty, which
// is a success and is not logged as an error.
Result<std::vector<GeometryFileHeader>> parse_shapefile_collection_header(const FileSource& source,
                                                                          std::string_view file_name,
                                                                          const GdalHeaderOptions& options) {
  kyr_helper::tracing::Span span(kTarget, "parse_header");
  span.set_attribute("filename", std::string(file_name));
  auto run = [&]() -> Result<std::vector<GeometryFileHeader>> {
    const GdalLogScope log(kTarget);
    const FeatureType wanted = options.fc_geometry_type;
    // Tested before the file is opened, so a request for another kind costs no reading.
    if (wanted != FeatureType::PointSet && wanted != FeatureType::MultiLine && wanted != FeatureType::Profile) {
      KYR_DEBUG(kTarget, "Unsupported geometry type: {}", feature_type_name(wanted));
      return std::vector<GeometryFileHeader>{};
    }
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    OGRSpatialReferenceH ds_srs = GDALGetSpatialRef(ds.get());
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    if (layer == nullptr) return std::vector<GeometryFileHeader>{};
    bool found = false;
    OGR_L_ResetReading(layer);
    for (;;) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      const auto type = feature_geometry_type(f.get());
      KYR_DEBUG(kTarget, "Layer geometry type: {}",
                type ? fmt::format("Ok({})", feature_type_name(*type)) : fmt::format("Err({})", type.error().display()));
      // Lines also answer a request for a Profile, and the record then bears the requested kind,
      // not the stored one. Features whose type cannot be told are passed over.
      if (type && (*type == wanted || (*type == FeatureType::MultiLine && wanted == FeatureType::Profile))) {
        found = true;
        break;
      }
    }
    OGR_L_ResetReading(layer);
    if (!found) return std::vector<GeometryFileHeader>{};
    GeometryFileHeader h;
    h.name = base_name_of(file_name);
    h.feature_type = wanted;
    // The layer's own reference system comes first and the data set's is the fallback. If no
    // identified copy results, the record keeps its default `srs`.
    OGRSpatialReferenceH chosen = OGR_L_GetSpatialRef(layer);
    if (chosen == nullptr) chosen = ds_srs;
    if (Srs identified = identified_copy(chosen)) {
      KYR_TRY(auto srs, layer_srs_from_spatial_ref(identified.get()));
      h.srs = std::move(srs);
    }
    return std::vector<GeometryFileHeader>{std::move(h)};
  };
  auto r = in_gdal_file(run(), file_name);
  if (!r) KYR_ERROR(kTarget, "error={}", r.error().display());
  return r;
}

} // namespace kyr_parsers::gdal_based
