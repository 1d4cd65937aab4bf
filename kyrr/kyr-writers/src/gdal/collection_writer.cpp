// The shapefile collection writer: the parts of a collection as features of one shapefile, with
// the union of their attribute keys as fields.

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/time.hpp"

#include "gdal_support.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

std::string GdalShapefileCollectionWriter::debug_text() const {
  return fmt::format("GDALShapefileCollectionWriter {{ srs: {} }}", kyr_helper::debug_text(srs_));
}

Status GdalShapefileCollectionWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(FileWriter * files, file_target(target));
  KYR_TRY(BufferedGeometry g, source.load());
  if (!g.is_subdivided()) return kyr_helper::fail_message(std::string(kCollectionOnly));
  const auto& collection = std::get<kg::SubdividedGeometry>(g.record());
  if (collection.parts.empty()) return kyr_helper::fail_message(std::string(kNoParts));

  // The union of the attribute keys: the collection's own values (the last of a repeated key),
  // then each part's keys not met before; the first value met decides a field's type.
  AttributeList keys;
  const auto find_key = [&](const ObjectAttributeKey& k) {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& p) { return p.first == k; });
  };
  for (const auto& pair : collection.common.attributes) {
    if (auto it = find_key(pair.first); it != keys.end()) it->second = pair.second;
    else keys.push_back(pair);
  }
  for (const auto& part : collection.parts)
    for (const auto& pair : part.common().attributes)
      if (find_key(pair.first) == keys.end()) keys.push_back(pair);
  const auto names = gdal_field_names(keys);

  kyr_helper::GdalErrorScope scope(kTarget);
  KYR_TRY(NewDataset created, create_dataset(*files, g.common().name, "ESRI Shapefile", "", scope));
  const auto& first = collection.parts.front();
  KYR_TRY(const OGRwkbGeometryType type, layer_type_of(first));
  KYR_TRY(kg::SpatialRef srs, layer_srs(srs_));
  OGRLayerH layer = GDALDatasetCreateLayer(created.dataset.get(), first.common().name.c_str(),
                                           static_cast<OGRSpatialReferenceH>(srs.get()), type, nullptr);
  if (layer == nullptr) return gdal_failure("GDALDatasetCreateLayer", scope);
  for (std::size_t k = 0; k < keys.size(); ++k)
    KYR_TRY_VOID(create_field(layer, names[k], field_type_of(keys[k].second), scope));

  for (const auto& part : collection.parts) {
    // Each key of the part goes to the field made for that key on the layer.
    FeatureFields fields;
    for (const auto& [key, value] : part.common().attributes) {
      const auto at = static_cast<std::size_t>(find_key(key) - keys.begin());
      if (std::find(fields.names.begin(), fields.names.end(), names[at]) != fields.names.end()) continue;
      fields.names.push_back(names[at]);
      fields.values.push_back(attribute_field_value(value));
    }
    KYR_TRY(FieldSetter setter, FieldSetter::make(layer, std::move(fields), scope));
    KYR_TRY_VOID(write_geometry_features(part, layer, setter, scope));
  }
  return close_and_adopt(target, std::move(created), scope);
}

} // namespace kyr_writers::gdal
