// GDAL datasets and layers for the vector writers: drivers, failures with GDAL's message, the
// check of what a shapefile's close wrote, the stored kinds and layer types, and new datasets
// guarded until their files are registered with the target.

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"

#include "gdal_support.hpp"
#include "merged_stream.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;


void register_drivers() {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
}

std::unexpected<ErrorReport> gdal_failure(std::string_view call, const kyr_helper::GdalErrorScope& scope) {
  std::string msg = scope.last_error();
  if (msg.empty()) {
    const char* last = CPLGetLastErrorMsg();
    if (last != nullptr) msg = last;
  }
  if (msg.empty()) msg = fmt::format("GDAL error number {}", static_cast<int>(CPLGetLastErrorNo()));
  return kyr_helper::fail_message(fmt::format("GDAL call {} failed: {}", call, msg));
}

const char* driver_name(GdalVectorFormat f) { return f == GdalVectorFormat::Shapefile ? "ESRI Shapefile" : "GPKG"; }
std::string_view extension_of(GdalVectorFormat f) { return f == GdalVectorFormat::Shapefile ? "shp" : "gpkg"; }

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string trim(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

/// The first `n` characters of an ASCII-only name.
std::string first_chars(const std::string& s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }

std::optional<StoredKind> stored_kind_of(kg::GeometryTag tag) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return StoredKind::PointSet;
  case kg::GeometryTag::MultiLine: return StoredKind::MultiLine;
  case kg::GeometryTag::Tin: return StoredKind::Tin;
  default: return std::nullopt;
  }
}

GeometryKind geometry_kind_of_tag(kg::GeometryTag tag) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return GeometryKind::PointSet;
  case kg::GeometryTag::Tin: return GeometryKind::Tin;
  case kg::GeometryTag::MultiLine: return GeometryKind::MultiLine;
  case kg::GeometryTag::Tetrahedral: return GeometryKind::Tetrahedral;
  case kg::GeometryTag::Voxet: return GeometryKind::Voxet;
  case kg::GeometryTag::SGrid: return GeometryKind::SGrid;
  case kg::GeometryTag::ElevationGrid: return GeometryKind::ElevationGrid;
  case kg::GeometryTag::Segy2D: return GeometryKind::Segy2D;
  case kg::GeometryTag::Segy3D: return GeometryKind::Segy3D;
  case kg::GeometryTag::Profile:
  case kg::GeometryTag::Collection: break;
  }
  return GeometryKind::Profile;
}

/// The kind a pre-existing feature's geometry type stands for.
std::optional<StoredKind> kind_of_ogr_type(OGRwkbGeometryType t) {
  const bool flag25d = (static_cast<std::uint32_t>(t) & 0x80000000u) != 0;
  const auto code = static_cast<std::uint32_t>(t) & 0x7fffffffu;
  if (flag25d && code > 7) return std::nullopt;
  const std::uint32_t base = code % 1000;
  const std::uint32_t dims = code / 1000;
  if (dims == 1 && !flag25d && base != 16) return std::nullopt; // ISO Z forms of the simple types
  if (dims > 3) return std::nullopt;
  switch (base) {
  case 1:
  case 4: return StoredKind::PointSet;
  case 2:
  case 3:
  case 5:
  case 6: return StoredKind::MultiLine;
  case 16: return flag25d ? std::nullopt : std::optional(StoredKind::Tin);
  default: return std::nullopt;
  }
}

/// Whether a pre-existing dataset takes a geometry of kind `tag`: judged by the geometry of the
/// first feature of its first layer alone; no layer or no feature takes any kind.
Status check_pre_existing_compatibility(GDALDatasetH ds, kg::GeometryTag tag) {
  if (GDALDatasetGetLayerCount(ds) == 0) return {};
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGR_L_ResetReading(layer);
  Feature first(OGR_L_GetNextFeature(layer));
  OGR_L_ResetReading(layer);
  if (!first) return {};
  OGRGeometryH geom = OGR_F_GetGeometryRef(first.get());
  // A first feature without geometry fits no kind.
  if (geom == nullptr) return kyr_helper::fail_message(std::string(kIncompatibleGeometry));
  const auto file_kind = kind_of_ogr_type(OGR_G_GetGeometryType(geom));
  const auto kind = stored_kind_of(tag);
  if (!file_kind || !kind || *file_kind != *kind) return kyr_helper::fail_message(std::string(kIncompatibleGeometry));
  return {};
}

Result<OGRwkbGeometryType> layer_type_of(kg::GeometryTag tag, bool has_properties) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return has_properties ? wkbPointZM : wkbMultiPointZM;
  case kg::GeometryTag::MultiLine: return wkbMultiLineStringZM;
  case kg::GeometryTag::Tin: return wkbTINZM;
  default: return kyr_helper::fail_message(std::string(kLayerKindRefused));
  }
}

Result<OGRwkbGeometryType> layer_type_of(const kg::BufferedGeometry& g) {
  return layer_type_of(g.tag(), !g.common().properties.empty());
}

namespace {

/// The parameters of a spatial reference's PROJ.4 text; a null shift to WGS 84, which GDAL adds
/// for datums such as ETRS89, counts as none. Empty when there is no PROJ.4 text.
std::vector<std::string> proj4_terms(const kg::SpatialRef& srs) {
  char* text = nullptr;
  const OGRErr err = OSRExportToProj4(static_cast<OGRSpatialReferenceH>(srs.get()), &text);
  std::vector<std::string> terms;
  if (err == OGRERR_NONE && text != nullptr) {
    std::istringstream words(text);
    for (std::string word; words >> word;)
      if (word != "+towgs84=0,0,0,0,0,0,0" && word != "+type=crs") terms.push_back(std::move(word));
  }
  CPLFree(text);
  std::sort(terms.begin(), terms.end());
  return terms;
}

} // namespace

Result<kg::SpatialRef> layer_srs(const std::optional<kg::Srs>& srs) {
  if (!srs) return kg::SpatialRef{};
  KYR_TRY(kg::SpatialRef defined, kg::srs_from_definition(*srs));
  // Written from its PROJ.4 text an SRS is "unknown" to every reader of the file. Where it names an
  // EPSG code whose definition the text agrees with, the layer takes the code's definition, so
  // that the file names its SRS (the .prj as GDAL identifies it, the GeoPackage's SRS table).
  if (!srs->proj4_param || !defined || !kyr_helper::ascii_iequals(srs->code_type, "EPSG")) return defined;
  kg::Srs by_code = *srs;
  by_code.proj4_param.reset();
  auto coded = kg::srs_from_definition(std::move(by_code));
  if (!coded || !*coded) return defined;
  const auto terms = proj4_terms(*coded);
  if (terms.empty() || terms != proj4_terms(defined)) return defined;
  return std::move(*coded);
}

Result<FileWriter*> file_target(OutputTarget& target) {
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return kyr_helper::fail_message(std::string(kMemoryTargetRefused));
  return files;
}

Result<NewDataset> create_gdal_file(FileWriter& files, std::string_view name, const char* driver_name,
                                  std::string_view extension, const kyr_helper::GdalErrorScope& scope) {
  std::error_code ec;
  fs::create_directories(files.dir(), ec);
  if (ec) return std::unexpected(ErrorReport::io(ec, files.dir()));
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files.dir(), name, extension));
  record.self_destruct = true;
  SelfDestructGuard guard(std::move(record));
  KYR_TRY(std::string path_text, writer_path_to_str(guard.record().path));
  register_drivers();
  GDALDriverH driver = GDALGetDriverByName(driver_name);
  if (driver == nullptr) return gdal_failure("GDALGetDriverByName (Unable to find driver)", scope);
  Dataset ds(GDALCreate(driver, path_text.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!ds) return gdal_failure("GDALCreate", scope);
  return NewDataset{std::move(guard), std::move(ds)};
}

Status close_and_adopt(OutputTarget& target, NewDataset created, const kyr_helper::GdalErrorScope& scope) {
  CPLErrorReset();
  created.dataset.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  KYR_TRY_VOID(check_shapefile_parts(created.guard.record().path));
  return target.adopt_path(std::move(created.guard));
}

std::string layer_name_for(GDALDatasetH ds, const std::string& name) {
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  if (driver == nullptr || std::string_view(GDALGetDriverShortName(driver)) != "ESRI Shapefile") return name;
  const fs::path directory(GDALGetDescription(ds));
  const std::size_t limit = kyr_helper::file_name_limit(directory);
  return limit > 4 ? kyr_helper::file_detail::utf8_prefix(name, limit - 4) : name;
}

namespace {
std::string_view driver_short_name(GDALDatasetH ds) {
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  return driver == nullptr ? std::string_view() : std::string_view(GDALGetDriverShortName(driver));
}

/// The format's name in the log.
std::string_view driver_label(GDALDatasetH ds) {
  const std::string_view driver = driver_short_name(ds);
  return driver == "GPKG" ? std::string_view("GeoPackage") : driver == "ESRI Shapefile" ? std::string_view("A shapefile") : driver;
}

/// `base`, else `base` with "_1", "_2", ...: the first that no field takes (compared in lower case).
std::string free_column_name(std::string_view base, const std::vector<std::string>& field_names) {
  const auto taken = [&](const std::string& n) {
    return std::any_of(field_names.begin(), field_names.end(), [&](const auto& f) { return lower(f) == lower(n); });
  };
  std::string name(base);
  for (std::size_t k = 1; taken(name); ++k) name = fmt::format("{}_{}", base, k);
  return name;
}
} // namespace

FieldNaming field_naming_of(GDALDatasetH ds) {
  return driver_short_name(ds) == "ESRI Shapefile" ? FieldNaming::Shapefile : FieldNaming::Kept;
}

std::vector<std::string> layer_creation_options(GDALDatasetH ds, const std::vector<std::string>& field_names) {
  const std::string_view driver = driver_short_name(ds);
  if (driver == "ESRI Shapefile") return {"ENCODING=UTF-8"};
  if (driver == "GPKG")
    return {"FID=" + free_column_name("fid", field_names), "GEOMETRY_NAME=" + free_column_name("geom", field_names)};
  return {};
}

Result<OGRLayerH> create_geometry_layer(GDALDatasetH ds, const std::string& name, kg::GeometryTag tag,
                                        bool has_properties, const std::optional<kg::Srs>& srs_text,
                                        const std::vector<std::string>& field_names,
                                        const kyr_helper::GdalErrorScope& scope) {
  KYR_TRY(const OGRwkbGeometryType type, layer_type_of(tag, has_properties));
  KYR_TRY(kg::SpatialRef srs, layer_srs(srs_text));
  const auto options = layer_creation_options(ds, field_names);
  std::vector<const char*> option_list;
  for (const auto& o : options) option_list.push_back(o.c_str());
  option_list.push_back(nullptr);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, layer_name_for(ds, name).c_str(),
                                           static_cast<OGRSpatialReferenceH>(srs.get()), type,
                                           const_cast<char**>(option_list.data()));
  if (layer == nullptr) return gdal_failure("GDALDatasetCreateLayer", scope);
  return layer;
}

namespace {

/// The kind a pre-existing file is checked against: a collection's through its first part.
kg::GeometryTag compared_tag(const DatasetGeometry& geometry) {
  if (const auto* merged = std::get_if<MergedStream*>(&geometry)) return (*merged)->head().tag;
  const kg::BufferedGeometry* g = std::get<const kg::BufferedGeometry*>(geometry);
  while (g->is_subdivided()) {
    const auto& parts = std::get<kg::SubdividedGeometry>(g->record()).parts;
    if (parts.empty()) break;
    g = &parts.front();
  }
  return g->tag();
}

std::string_view name_of(const DatasetGeometry& geometry) {
  if (const auto* merged = std::get_if<MergedStream*>(&geometry)) return (*merged)->head().name;
  return std::get<const kg::BufferedGeometry*>(geometry)->common().name;
}

/// The parts of a collection as features of one new layer typed and named after the first part.
/// Names the fields of `attributes` and creates every one on a layer that has none yet, typed by
/// each attribute's value; returns the names in attribute order.
Status create_layer_fields(const AttributeList& attributes, const std::vector<std::string>& names, OGRLayerH layer,
                           FieldNaming naming, const kyr_helper::GdalErrorScope& scope) {
  for (std::size_t k = 0; k < attributes.size(); ++k)
    KYR_TRY_VOID(create_field(layer, names[k], stored_field_type(field_type_of(attributes[k].second), naming), scope));
  return {};
}

Status write_collection_layer(GDALDatasetH ds, const kg::BufferedGeometry& g, const std::optional<kg::Srs>& srs_text,
                              const kyr_helper::GdalErrorScope& scope) {
  if (!g.is_subdivided()) return kyr_helper::fail_message(std::string(kCollectionOnly));
  const auto& collection = std::get<kg::SubdividedGeometry>(g.record());
  if (collection.parts.empty()) return kyr_helper::fail_message(std::string(kNoParts));

  // The union of the attribute keys: the collection's own values (the last of a repeated key),
  // then each part's keys not met before; the first value set decides a field's type (an unset
  // value says nothing of the type).
  AttributeList keys;
  const auto find_key = [&](const ObjectAttributeKey& k) {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& p) { return p.first == k; });
  };
  for (const auto& pair : collection.common.attributes) {
    if (auto it = find_key(pair.first); it != keys.end()) it->second = pair.second;
    else keys.push_back(pair);
  }
  for (const auto& part : collection.parts)
    for (const auto& pair : part.common().attributes) {
      const auto it = find_key(pair.first);
      if (it == keys.end()) keys.push_back(pair);
      else if (it->second.tag() == ObjectAttributeValue::Tag::NotSet) it->second = pair.second;
    }

  const FieldNaming naming = field_naming_of(ds);
  const auto names = gdal_field_names(keys, naming);
  warn_renamed_fields(attribute_key_texts(keys), names);
  const auto& first = collection.parts.front();
  KYR_TRY(OGRLayerH layer, create_geometry_layer(ds, first.common().name, first.tag(),
                                                 !first.common().properties.empty(), srs_text, names, scope));
  KYR_TRY_VOID(create_layer_fields(keys, names, layer, naming, scope));

  for (const auto& part : collection.parts) {
    if (!part.common().properties.empty()) {
      std::vector<std::string> left_out;
      for (const auto& p : part.common().properties) left_out.push_back(p.name);
      KYR_WARN(kTarget, "{}", properties_left_out_text(driver_label(ds), part.common().name, left_out));
    }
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
  return {};
}

/// The features of a single geometry, into the first layer when appending to a dataset that has
/// one, else into a new layer named and typed after it.
Status write_single_layer(GDALDatasetH ds, const DatasetGeometry& geometry, const std::optional<kg::Srs>& srs_text,
                          bool appending, const kyr_helper::GdalErrorScope& scope) {
  std::optional<kg::BufferedGeometry> single;
  const MergedHead* merged_head = nullptr;
  if (const auto* merged = std::get_if<MergedStream*>(&geometry)) {
    merged_head = &(*merged)->head();
  } else {
    const kg::BufferedGeometry& g = *std::get<const kg::BufferedGeometry*>(geometry);
    if (g.is_subdivided()) {
      KYR_TRY(single, kg::into_single_geometry(g));
    }
  }
  const kg::BufferedGeometry* whole =
      merged_head != nullptr ? nullptr : (single ? &*single : std::get<const kg::BufferedGeometry*>(geometry));
  const kg::GeometryTag tag = merged_head != nullptr ? merged_head->tag : whole->tag();
  const std::string& name = merged_head != nullptr ? merged_head->name : whole->common().name;
  const AttributeList& attributes = merged_head != nullptr ? merged_head->attributes : whole->common().attributes;
  const bool has_properties =
      merged_head != nullptr ? !merged_head->properties.empty() : !whole->common().properties.empty();

  // A point set with properties is written a feature per point: its properties become fields
  // beside the attributes, each point's values in its feature.
  // A vector-valued property has no field type: it is left out, and the log says so.
  std::vector<std::string> property_names;
  std::vector<kg::PropertyValueType> property_types;
  std::vector<bool> property_kept;
  const auto take = [&](const std::string& property, kg::PropertyValueType type) {
    const bool scalar = property_field_type(type).has_value();
    property_kept.push_back(scalar);
    if (!scalar) {
      KYR_WARN(kTarget, "The vector-valued property {:?} of {:?} has no field type and is left out", property, name);
      return;
    }
    property_names.push_back(property);
    property_types.push_back(type);
  };
  if (tag != kg::GeometryTag::PointSet && has_properties) {
    // A TIN or lines are one feature: one value per field, none per vertex or cell.
    std::vector<std::string> left_out;
    if (merged_head != nullptr)
      for (const auto& p : merged_head->properties) left_out.push_back(p.name);
    else
      for (const auto& p : whole->common().properties) left_out.push_back(p.name);
    KYR_WARN(kTarget, "{}", properties_left_out_text(driver_label(ds), name, left_out));
  }
  if (tag == kg::GeometryTag::PointSet && has_properties) {
    if (merged_head != nullptr)
      for (const auto& p : merged_head->properties) take(p.name, p.type);
    else
      for (const auto& p : whole->common().properties) take(p.name, p.values.type());
  }
  const FieldNaming naming = field_naming_of(ds);
  AttributeList named_attributes = attributes;
  if (std::none_of(named_attributes.begin(), named_attributes.end(),
                   [](const auto& p) { return p.first.tag() == ObjectAttributeKey::Tag::Oname; }))
    named_attributes.emplace_back(ObjectAttributeKey::oname(), ObjectAttributeValue::string(name));
  // Attribute fields first, then the property fields, all names unique together.
  std::vector<std::string> originals = attribute_key_texts(named_attributes);
  originals.insert(originals.end(), property_names.begin(), property_names.end());
  const std::vector<std::string> all_names = naming == FieldNaming::Kept
                                                 ? unique_kept_names(originals)
                                                 : merged_field_names(originals, FieldNaming::Shapefile);

  OGRLayerH layer = nullptr;
  if (appending && GDALDatasetGetLayerCount(ds) > 0) {
    layer = GDALDatasetGetLayer(ds, 0);
  } else {
    KYR_TRY(layer, create_geometry_layer(ds, name, tag, has_properties, srs_text, all_names, scope));
  }
  KYR_TRY(FeatureFields fields, ensure_layer_fields(name, attributes, layer, naming, scope));
  std::vector<int> property_indices;
  if (!property_names.empty()) {
    // The property fields' names follow the attribute fields' names; a name an attribute took
    // is numbered on.
    std::vector<std::string> with_attributes = fields.names;
    with_attributes.insert(with_attributes.end(), property_names.begin(), property_names.end());
    auto named = naming == FieldNaming::Kept ? unique_kept_names(with_attributes)
                                             : merged_field_names(with_attributes, FieldNaming::Shapefile);
    named.erase(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(fields.names.size()));
    warn_renamed_fields(property_names, named);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    std::size_t next = 0;
    for (const bool kept : property_kept) {
      // The fields at the properties' places: -1 for one left out.
      if (!kept) {
        property_indices.push_back(-1);
        continue;
      }
      const std::size_t k = next++;
      if (OGR_FD_GetFieldIndex(defn, named[k].c_str()) < 0) {
        KYR_TRY(const OGRFieldType t, property_field_type(property_types[k]));
        KYR_TRY_VOID(create_field(layer, named[k], stored_field_type(t, naming), scope));
      }
      KYR_TRY(const int index, field_index(layer, named[k]));
      property_indices.push_back(index);
    }
  }
  KYR_TRY(FieldSetter setter, FieldSetter::make(layer, std::move(fields), scope));

  // One transaction for the features of the geometry: a commit per feature would dominate. The
  // features of an arriving geometry are written as it arrives.
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  const bool transaction = driver != nullptr && std::string_view(GDALGetDriverShortName(driver)) == "GPKG";
  if (transaction && GDALDatasetStartTransaction(ds, FALSE) != OGRERR_NONE)
    return gdal_failure("GDALDatasetStartTransaction", scope);
  Status written;
  if (!property_indices.empty() && merged_head != nullptr)
    written = write_cloud_features(*std::get<MergedStream*>(geometry), layer, property_indices, scope, &setter);
  else if (!property_indices.empty())
    written = write_point_features(*whole, layer, setter, property_indices, scope);
  else if (merged_head != nullptr)
    written = write_merged_features(*std::get<MergedStream*>(geometry), layer, setter, scope);
  else
    written = write_geometry_features(*whole, layer, setter, scope);
  if (transaction) {
    if (!written) {
      GDALDatasetRollbackTransaction(ds);
      return written;
    }
    if (GDALDatasetCommitTransaction(ds) != OGRERR_NONE) return gdal_failure("GDALDatasetCommitTransaction", scope);
  }
  return written;
}

} // namespace

Status write_geometry_to_dataset(Dataset dataset, DatasetGeometry geometry, const std::optional<kg::Srs>& srs,
                                 bool shp_collection, bool appending, const kyr_helper::GdalErrorScope& scope) {
  UnstoredNumbers unstored(dataset.get());
  if (shp_collection) {
    const auto* whole = std::get_if<const kg::BufferedGeometry*>(&geometry);
    if (whole == nullptr) return kyr_helper::fail_message(std::string(kCollectionOnly));
    KYR_TRY_VOID(write_collection_layer(dataset.get(), **whole, srs, scope));
  } else {
    KYR_TRY_VOID(write_single_layer(dataset.get(), geometry, srs, appending, scope));
  }
  CPLErrorReset();
  dataset.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  unstored.warn();
  return {};
}

Status write_gdal_geometry(OutputTarget& target, const std::optional<fs::path>& pre_existing,
                           const std::optional<kg::Srs>& srs, DatasetGeometry geometry, const char* driver_name,
                           std::string_view extension, bool shp_collection) {
  register_drivers();
  kyr_helper::GdalErrorScope scope(kTarget);
  if (pre_existing) {
    const char* const drivers[] = {driver_name, nullptr};
    const std::string path_text = pre_existing->string();
    Dataset ds(GDALOpenEx(path_text.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR, drivers,
                          nullptr, nullptr));
    if (!ds) return gdal_failure("GDALOpenEx", scope);
    KYR_TRY_VOID(check_pre_existing_compatibility(ds.get(), compared_tag(geometry)));
    return write_geometry_to_dataset(std::move(ds), geometry, srs, shp_collection, true, scope);
  }
  KYR_TRY(FileWriter * files, file_target(target));
  KYR_TRY(NewDataset created, create_gdal_file(*files, name_of(geometry), driver_name, extension, scope));
  KYR_TRY_VOID(write_geometry_to_dataset(std::move(created.dataset), geometry, srs, shp_collection, false, scope));
  KYR_TRY_VOID(check_shapefile_parts(created.guard.record().path));
  return target.adopt_path(std::move(created.guard));
}

} // namespace kyr_writers::gdal
