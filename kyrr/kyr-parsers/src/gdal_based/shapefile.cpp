// The shapefile and GeoPackage readers: one feature, chosen by name, as one geometry.

#include <fmt/format.h>

#include "common.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::gdal_based {

namespace {

constexpr std::string_view kShapefileTarget = "kyr_parsers::gdal_based::shapefile";
constexpr std::string_view kGeopackageTarget = "kyr_parsers::gdal_based::geopackage";

/// The name of the geometry: the wanted name, else layer 0's.
Result<std::string> layer_name_or_first(const std::optional<std::string>& name, const Dataset& ds) {
  // A wanted name is returned before the data set is looked at, so success here does not prove
  // that a layer exists. ShapefileParser::parse therefore tests layer 0 again for null.
  if (name) return *name;
  KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
  if (layer == nullptr) return kyr_helper::fail_message(std::string(kEmptyDataset));
  const char* n = OGR_L_GetName(layer);
  return std::string(n != nullptr ? n : "");
}

/// The data set's own spatial reference (`identified_copy`).
Srs dataset_srs(const Dataset& ds) { return identified_copy(GDALGetSpatialRef(ds.get())); }

// Runs `body` inside a tracing span that carries the file name and logs a failure before handing
// it back. The result passes through unchanged, so callers see the same error as without the
// wrapper.
template <typename F>
Result<std::vector<GeometryFileHeader>> logged_header(std::string_view target, std::string_view file_name, F&& body) {
  kyr_helper::tracing::Span span(target, "parse_header");
  span.set_attribute("filename", std::string(file_name));
  auto r = body();
  if (!r) KYR_ERROR(target, "error={}", r.error().display());
  return r;
}

/// A feature found by its name must hold a geometry (one found without a name always does).
Status has_geometry(OGRFeatureH f, std::string_view name, std::string_view file_name) {
  if (OGR_F_GetGeometryRef(f) != nullptr) return {};
  return named(kyr_helper::fail_message(
                   fmt::format("Failed to get geometry: the feature {} of {} has no geometry (NULL)", name, file_name)),
               file_name);
}

} // namespace

namespace {

/// The content of the feature at a header record's address, which must hold a geometry. A
/// shapefile has one layer.
Result<FeatureContent> addressed_content(const Dataset& ds, std::string_view address, std::string_view file_name) {
  // The checks run in this order because each step needs the one before: the feature has to exist
  // before its geometry can be tested, and the geometry has to exist before the content is read.
  KYR_TRY(const Feature f, find_feature_by_address(ds, address, file_name));
  KYR_TRY_VOID(has_geometry(f.get(), address, file_name));
  // Parsed a second time only to get the layer index. The result is dereferenced without a test,
  // because the same address has just led to a feature.
  const auto a = parse_feature_address(address);
  KYR_TRY(OGRLayerH layer, layer_at(ds, a->layer));
  return read_feature_content(layer, f.get(), file_name);
}

} // namespace

// Reads one feature of layer 0 into a FeatureContent and pushes it to the sink as the last step. A
// feature id takes precedence over the search by name. Failures up to that point leave the sink
// untouched, since nothing has been sent to it yet.
Status ShapefileParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kShapefileTarget, "parse_file");
  // Failures that name no file are named with it.
  const auto read = [&]() -> Status {
    // Declared first and so destroyed last: it is still in place while the feature and the data
    // set below are released.
    const GdalLogScope log(kShapefileTarget);
    // The data set owns its layers, so `ds` has to outlive `layer` and the features read from it.
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    const std::string base = base_name_of(file_name);
    KYR_TRY(std::string name, layer_name_or_first(model_name, ds));
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    if (layer == nullptr) return kyr_helper::fail_message(std::string(kEmptyDataset));
    FeatureContent content;
    if (feature_id) {
      KYR_TRY(content, addressed_content(ds, *feature_id, file_name));
    } else {
      // Everything the sink needs is read out of the feature before the sink is touched.
      std::vector<std::string> without_geometry;
      Feature f = find_feature_by_name(layer, model_name, base, model_name_attribute, fc_geometry_type, &without_geometry);
      // Warned about before the outcome is tested, so the features passed over are reported even
      // when the search ends in a failure.
      if (!without_geometry.empty()) KYR_WARN(kShapefileTarget, "{}", without_geometry_text(without_geometry, file_name));
      // Separates two reasons for finding nothing. If no name was wanted and features were passed
      // over for lack of a geometry, the missing geometries are the cause. With a wanted name the
      // next test answers instead, saying that the desired feature was not found.
      if (!f && !model_name && !without_geometry.empty())
        return named(kyr_helper::fail_message(fmt::format("No feature of {} has a geometry", file_name)), file_name);
      if (!f)
        return named(kyr_helper::fail_message(fmt::format("Desired feature not found in Shapefile ({})", file_name)),
                     file_name);
      KYR_TRY_VOID(has_geometry(f.get(), model_name.value_or(""), file_name));
      content = read_feature_content(layer, f.get(), file_name);
    }
    return push_single_feature(std::move(content), std::move(name), fc_geometry_type, file_name, sink);
  };
  return in_gdal_file(read(), file_name);
}

// Works like ShapefileParser::parse, but the search by name goes through the layers in order and
// ends at the first match. The sink is again touched only by push_single_feature, after the
// content has been read.
Status GeopackageParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kGeopackageTarget, "parse_file");
  // Failures that name no file are named with it.
  const auto read = [&]() -> Status {
    const GdalLogScope log(kGeopackageTarget);
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kGeopackageDriver));
    const std::string base = base_name_of(file_name);
    // Fixed before the search: without a wanted name the geometry bears the first layer's name,
    // wherever its feature comes from.
    KYR_TRY(std::string name, layer_name_or_first(model_name, ds));
    // An address already says which layer to use, so this path returns before the search and its
    // warnings.
    if (feature_id) {
      KYR_TRY(FeatureContent content, addressed_content(ds, *feature_id, file_name));
      return push_single_feature(std::move(content), std::move(name), fc_geometry_type, file_name, sink);
    }
    // Doubles as the stop signal of the loop: once it is filled no further layer is opened. With
    // three layers and a match in layer 1, layer 2 is not looked at.
    std::optional<FeatureContent> content;
    // Collected across the layers searched, so one warning covers them together.
    std::vector<std::string> without_geometry;
    const int layers = GDALDatasetGetLayerCount(ds.get());
    for (int i = 0; i < layers && !content; ++i) {
      KYR_TRY(OGRLayerH layer, layer_at(ds, i));
      // The index is below the layer count, so a missing layer is a GDAL failure here and not the
      // end of the list.
      if (layer == nullptr) return gdal_failure("GDALDatasetGetLayer");
      Feature f = find_feature_by_name(layer, model_name, base, model_name_attribute, fc_geometry_type, &without_geometry);
      if (!f) continue;
      KYR_TRY_VOID(has_geometry(f.get(), model_name.value_or(""), file_name));
      // Read while the feature and its layer are still at hand: `f` is destroyed at the end of
      // this round, but the content is pushed after the loop.
      content = read_feature_content(layer, f.get(), file_name);
    }
    if (!without_geometry.empty()) KYR_WARN(kGeopackageTarget, "{}", without_geometry_text(without_geometry, file_name));
    if (!content && !model_name && !without_geometry.empty())
      return named(kyr_helper::fail_message(fmt::format("No feature of {} has a geometry", file_name)), file_name);
    if (!content)
      return named(kyr_helper::fail_message(fmt::format("Desired GDAL feature not found in file ({}).", file_name)),
                   file_name);
    return push_single_feature(std::move(*content), std::move(name), fc_geometry_type, file_name, sink);
  };
  return in_gdal_file(read(), file_name);
}

Result<std::vector<GeometryFileHeader>> parse_shapefile_header(const FileSource& source, std::string_view file_name,
                                                               const GdalHeaderOptions& options) {
  return logged_header(kShapefileTarget, file_name, [&]() -> Result<std::vector<GeometryFileHeader>> {
    const GdalLogScope log(kShapefileTarget);
    KYR_TRY(const Dataset ds, open_vector(source, file_name, kShapefileDriver));
    // Held in a local because the listing below receives only the raw handle; it has to live until
    // the records are built.
    const Srs srs = dataset_srs(ds);
    KYR_TRY(OGRLayerH layer, layer_at(ds, 0));
    // A file without a layer has nothing to list, which is an empty result and not an error.
    // Parsing the same file fails instead.
    if (layer == nullptr) return std::vector<GeometryFileHeader>{};
    return in_gdal_file(list_features_in_layer(layer, 0, options, base_name_of(file_name), srs.get()), file_name);
  });
}

// Lists the features of the layers in order into one vector. A failure in one layer ends the
// listing, and the records gathered from earlier layers are dropped with it.
Result<std::vector<GeometryFileHeader>> parse_geopackage_header(const FileSource& source, std::string_view file_name,
                                                                const GdalHeaderOptions& options) {
  const GdalLogScope log(kGeopackageTarget);
  KYR_TRY(const Dataset ds, open_vector(source, file_name, kGeopackageDriver));
  const Srs srs = dataset_srs(ds);
  const std::string base = base_name_of(file_name);
  std::vector<GeometryFileHeader> out;
  const int layers = GDALDatasetGetLayerCount(ds.get());
  for (int i = 0; i < layers; ++i) {
    KYR_TRY(OGRLayerH layer, in_gdal_file(layer_at(ds, i), file_name));
    if (layer == nullptr) break;
    const char* layer_name = OGR_L_GetName(layer);
    // The failure is named with the layer as well as the file, since several layers may be read. A
    // layer without a name shows up as "layer " with nothing after it.
    KYR_TRY(auto records, in_gdal_file(list_features_in_layer(layer, i, options, base, srs.get()), file_name,
                                       fmt::format("layer {}", layer_name == nullptr ? "" : layer_name)));
    for (auto& r : records) out.push_back(std::move(r));
  }
  return out;
}

} // namespace kyr_parsers::gdal_based
