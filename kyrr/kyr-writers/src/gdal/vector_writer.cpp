/*
 * Writes geometries through GDAL as shapefiles, GeoPackages and, for a SEG-Y 2D section, a GeoTIFF
 * with a line shapefile beside it. A source is read either piece by piece through MergedStream or
 * loaded whole, and its points, segments and triangles become OGR features carrying the object
 * attributes as fields. The archive has a fixed order of calls: check_geometry records the kind,
 * begin_output creates the dataset, the write calls reopen and extend it, and finish_output hands
 * the files over. The point-cloud, collection and GeoTIFF writers create their datasets directly
 * and share the same helpers. New files sit behind a SelfDestructGuard until the target adopts
 * them, so an early return drops them.
 */
#include "kyr_writers/gdal/gdal_writer.hpp"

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

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

namespace {

constexpr std::string_view kTarget = "kyr_writers::gdal";

// Closes the dataset handle when its unique_ptr goes. GDALClose also flushes pending writes, and
// its outcome is lost in a deleter, so success paths reset the pointer explicitly and look at
// GDAL's error state afterwards.
struct DatasetClose {
  void operator()(void* h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<void, DatasetClose>;
// Frees a geometry that still belongs to this code. Once a parent geometry or a feature has taken
// it over, the pointer has to be released, or it would be freed twice.
struct GeometryDestroy {
  void operator()(void* h) const { OGR_G_DestroyGeometry(h); }
};
using Geometry = std::unique_ptr<void, GeometryDestroy>;
// Frees a feature together with the geometry it took over; writing a feature to a layer does not
// take the feature, so it is freed after each write.
struct FeatureDestroy {
  void operator()(void* h) const { OGR_F_Destroy(h); }
};
using Feature = std::unique_ptr<void, FeatureDestroy>;

// Registers GDAL's drivers once per process. call_once makes a concurrent first caller wait until
// registration is done. It has to run before a driver is looked up or a dataset is opened.
void register_drivers() {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
}

// Builds the error of a failed GDAL call from the first source that has text: the scope's recorded
// error, then GDAL's own last message, then the bare error number. Call it right after the
// failure, before another GDAL call or a CPLErrorReset changes that state.
std::unexpected<ErrorReport> gdal_failure(std::string_view call, const kyr_helper::GdalErrorScope& scope) {
  std::string msg = scope.last_error();
  if (msg.empty()) {
    const char* last = CPLGetLastErrorMsg();
    if (last != nullptr) msg = last;
  }
  // Keeps the report from ending in nothing when GDAL failed without a message.
  if (msg.empty()) msg = fmt::format("GDAL error number {}", static_cast<int>(CPLGetLastErrorNo()));
  return kyr_helper::fail_message(fmt::format("GDAL call {} failed: {}", call, msg));
}

// The short names under which GDAL registers the two drivers; they are used both to create
// datasets and to restrict which driver may reopen them.
const char* driver_name(GdalVectorFormat f) { return f == GdalVectorFormat::Shapefile ? "ESRI Shapefile" : "GPKG"; }
std::string_view extension_of(GdalVectorFormat f) { return f == GdalVectorFormat::Shapefile ? "shp" : "gpkg"; }

// Lowercases UTF-8 text by Unicode rules. The root locale keeps the result the same on every
// machine; under a Turkish locale, for instance, "I" would not become "i" and names would stop
// matching.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

/// Whether a part of a shapefile holds what its own header declares: the .shp and .shx length
/// field (in 16-bit words) covers at least the 100-byte header and the file; a .dbf header
/// names its header length (at least 32 bytes and the terminator), a record length and as many
/// records as follow it. Other files are not looked at.
bool shapefile_part_intact(const fs::path& path, std::uint64_t size) {
  // Lowercased so that ".SHP" is checked like ".shp".
  const std::string ext = lower(path.extension().string());
  const bool main_or_index = ext == ".shp" || ext == ".shx";
  if (!main_or_index && ext != ".dbf") return true;
  // The number of bytes that has to be readable: the full 100-byte header of .shp and .shx, or the
  // fixed 32-byte start of a .dbf header, which holds the counts used below.
  const std::size_t header = main_or_index ? 100 : 32;
  std::array<unsigned char, 100> b{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const std::size_t got = std::fread(b.data(), 1, header, f);
  std::fclose(f);
  // A file shorter than its fixed header cannot be whole, so a short read counts as damage and not
  // as an I/O error.
  if (got < header) return false;
  if (main_or_index) {
    // The length field is big-endian at bytes 24 to 27. Bytes 0, 0, 0, 50 give 50 words, which is
    // 100 bytes: a file with a header and no records, and it passes.
    const std::uint64_t words = (std::uint64_t{b[24]} << 24) | (std::uint64_t{b[25]} << 16) |
                                (std::uint64_t{b[26]} << 8) | std::uint64_t{b[27]};
    // A header still holding zeros gives 0 words and fails the first test; a file cut short fails
    // the second. A file longer than declared passes.
    return 2 * words >= header && size >= 2 * words;
  }
  // Unlike the .shp length, the .dbf numbers are little-endian: the record count at bytes 4 to 7,
  // the header length at 8 and 9, the record length at 10 and 11.
  const std::uint64_t records = std::uint64_t{b[4]} | (std::uint64_t{b[5]} << 8) | (std::uint64_t{b[6]} << 16) |
                                (std::uint64_t{b[7]} << 24);
  const std::uint64_t header_bytes = std::uint64_t{b[8]} | (std::uint64_t{b[9]} << 8);
  const std::uint64_t record_bytes = std::uint64_t{b[10]} | (std::uint64_t{b[11]} << 8);
  // The header must exceed 32 bytes to leave room for its terminator. With a header of 65 bytes
  // and 10 records of 20 bytes, the file needs at least 65 + 200 = 265 bytes. The sum is done in
  // 64 bits, so large record counts do not wrap.
  return header_bytes > header && record_bytes > 0 && size >= header_bytes + records * record_bytes;
}

/// Fails when a part of a closed shapefile output (a file, or the files of a directory) does
/// not hold what its header declares. The shapefile library does not check the writes of its
/// closing flush, so a full device or a size limit would otherwise leave cut records or an
/// unwritten header behind a successful close.
Status check_shapefile_parts(const fs::path& output) {
  std::vector<fs::path> parts;
  std::error_code ec;
  // A directory is checked file by file. For a single path the three parts are derived by swapping
  // the extension, since the path names just one of them.
  if (fs::is_directory(output, ec)) {
    for (const auto& e : fs::directory_iterator(output, ec))
      if (e.is_regular_file(ec)) parts.push_back(e.path());
  } else {
    for (const char* ext : {".shp", ".shx", ".dbf"}) parts.push_back(fs::path(output).replace_extension(ext));
  }
  for (const auto& part : parts) {
    // A part that does not exist is passed over, so this check finds damaged parts and does not
    // report absent ones.
    if (!fs::exists(part, ec)) continue;
    const std::uint64_t size = fs::file_size(part, ec);
    if (ec) return std::unexpected(ErrorReport::io(ec, part));
    if (!shapefile_part_intact(part, size))
      return kyr_helper::fail_message(
          fmt::format("Writing {} failed: the file does not hold what its header declares", part.string()));
  }
  return {};
}

// Strips ASCII whitespace from both ends. The second loop stops at b, so text made of spaces alone
// gives an empty string.
std::string trim(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

/// The first `n` characters of an ASCII-only name.
std::string first_chars(const std::string& s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }

// Chooses the column type for an attribute and has to agree with attribute_field_value: bools
// become 0 or 1 in an integer column, while colours, timestamps and unset values fall to the
// default and are stored as text.
OGRFieldType field_type_of(const ObjectAttributeValue& v) {
  switch (v.tag()) {
  case ObjectAttributeValue::Tag::Integer: return OFTInteger64;
  case ObjectAttributeValue::Tag::Float: return OFTReal;
  case ObjectAttributeValue::Tag::Bool: return OFTInteger;
  default: return OFTString;
  }
}

/// A kind the vector writers store, or none.
enum class StoredKind { PointSet, MultiLine, Tin };

// Maps a geometry tag to one of the three kinds that can be stored; nullopt makes the
// compatibility check refuse the geometry.
std::optional<StoredKind> stored_kind_of(kg::GeometryTag tag) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return StoredKind::PointSet;
  case kg::GeometryTag::MultiLine: return StoredKind::MultiLine;
  case kg::GeometryTag::Tin: return StoredKind::Tin;
  default: return std::nullopt;
  }
}

// Translates the tag for check_geometry. Profile and Collection both end as GeometryKind::Profile,
// which begin_output refuses, so an unmerged collection cannot slip through as a storable kind.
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
  // OGR type codes mark a third dimension in two ways: the older one sets the top bit, the ISO one
  // adds 1000 for Z, 2000 for M or 3000 for ZM. The bit is split off first, so that the rest can
  // be read as a plain code.
  const bool flag25d = (static_cast<std::uint32_t>(t) & 0x80000000u) != 0;
  const auto code = static_cast<std::uint32_t>(t) & 0x7fffffffu;
  // The top bit is accepted just with the simple types up to code 7.
  if (flag25d && code > 7) return std::nullopt;
  // Splits an ISO code into shape and dimensions. 3005 gives base 5 and dims 3, a multi line
  // string with Z and M, and so MultiLine; 3016 gives base 16, a TIN.
  const std::uint32_t base = code % 1000;
  const std::uint32_t dims = code / 1000;
  // Of the codes from 1000 to 1999 only 1016, the TIN with Z, gets through. 1005 is turned away,
  // whereas the same shape marked with the top bit is accepted.
  if (dims == 1 && !flag25d && base != 16) return std::nullopt; // ISO Z forms of the simple types
  if (dims > 3) return std::nullopt;
  switch (base) {
  case 1:
  case 4: return StoredKind::PointSet;
  // Polygons (3) and multi polygons (6) count as lines here, together with line strings (2) and
  // multi line strings (5).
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
  // Reading is rewound before the look at the first feature and again after it, so the layer's
  // cursor is left at the start for later use.
  OGR_L_ResetReading(layer);
  Feature first(OGR_L_GetNextFeature(layer));
  OGR_L_ResetReading(layer);
  if (!first) return {};
  OGRGeometryH geom = OGR_F_GetGeometryRef(first.get());
  // A first feature without geometry fits no kind.
  if (geom == nullptr) return kyr_helper::fail_message(std::string(kIncompatibleGeometry));
  // Both sides have to map to a stored kind. Two unknown kinds are refused too and do not count as
  // equal.
  const auto file_kind = kind_of_ogr_type(OGR_G_GetGeometryType(geom));
  const auto kind = stored_kind_of(tag);
  if (!file_kind || !kind || *file_kind != *kind) return kyr_helper::fail_message(std::string(kIncompatibleGeometry));
  return {};
}

// The layer type has to match how the features are written: a point set with properties becomes
// one point feature per point, one without becomes a single multipoint. Changing this rule means
// changing write_geometry_features and write_merged_features with it.
Result<OGRwkbGeometryType> layer_type_of(kg::GeometryTag tag, bool has_properties) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return has_properties ? wkbPointZM : wkbMultiPointZM;
  case kg::GeometryTag::MultiLine: return wkbMultiLineStringZM;
  case kg::GeometryTag::Tin: return wkbTINZM;
  default: return kyr_helper::fail_message(std::string(kLayerKindRefused));
  }
}

// The same rule for a geometry that is already in memory.
Result<OGRwkbGeometryType> layer_type_of(const kg::BufferedGeometry& g) {
  return layer_type_of(g.tag(), !g.common().properties.empty());
}

// No SRS is not an error: the layer is then created from an empty SpatialRef. A definition that
// cannot be turned into an SRS fails the write.
Result<kg::SpatialRef> layer_srs(const std::optional<kg::Srs>& srs) {
  if (!srs) return kg::SpatialRef{};
  return kg::srs_from_definition(*srs);
}

// Two parallel lists: values[i] belongs to the field called names[i], so both must grow together.
struct FeatureFields {
  std::vector<std::string> names;
  std::vector<FieldValue> values;
};

/// Creates the fields of `attributes` that the layer lacks and returns the names and values.
Result<FeatureFields> ensure_layer_fields(const std::string& name, AttributeList attributes, OGRLayerH layer,
                                          const kyr_helper::GdalErrorScope& scope) {
  // A geometry without an object-name attribute gets one from its own name, so that its features
  // can still be told apart in the table.
  const bool has_name = std::any_of(attributes.begin(), attributes.end(), [](const auto& p) {
    return p.first.tag() == ObjectAttributeKey::Tag::Oname;
  });
  if (!has_name) attributes.emplace_back(ObjectAttributeKey::oname(), ObjectAttributeValue::string(name));
  FeatureFields out;
  // Names are made after the object name has been appended, since clashing names are numbered over
  // the whole list.
  out.names = gdal_field_names(attributes);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  // The fields the layer had before this call. Appending a second geometry to the same layer
  // reuses those with equal names.
  std::vector<std::string> existing;
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) existing.emplace_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    // The value is stored before the test for an existing field, because names and values have to
    // keep the same length even when no field is created.
    out.values.push_back(attribute_field_value(attributes[i].second));
    if (std::find(existing.begin(), existing.end(), out.names[i]) != existing.end()) continue;
    // The C interface ends a string at its first NUL, so such a name would be silently cut into a
    // different one.
    if (out.names[i].find('\0') != std::string::npos)
      return kyr_helper::fail_message(fmt::format("Field name {:?} cannot be given to GDAL", out.names[i]));
    OGRFieldDefnH fd = OGR_Fld_Create(out.names[i].c_str(), field_type_of(attributes[i].second));
    if (fd == nullptr) return gdal_failure("OGR_Fld_Create", scope);
    // The last argument lets the driver adjust a definition it cannot store exactly and still
    // create the field.
    const OGRErr err = OGR_L_CreateField(layer, fd, 1);
    // The layer keeps its own copy of the definition, so this one is freed before the result is
    // examined and does not leak on failure.
    OGR_Fld_Destroy(fd);
    if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateField (error code {})", err), scope);
    // Recording the new name stops a repeat of it later in the same list from creating a second
    // column.
    existing.push_back(out.names[i]);
  }
  return out;
}

/// The field values resolved to the layer's field indices once per geometry.
class FieldSetter {
public:
  // Looks the names up once so that apply can work with indices for a large number of features.
  // The fields must already exist on the layer, which is why callers create them first.
  static Result<FieldSetter> make(OGRLayerH layer, FeatureFields fields, const kyr_helper::GdalErrorScope& scope) {
    FieldSetter s;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (std::size_t i = 0; i < fields.names.size(); ++i) {
      // GDAL answers -1 for a name it does not find; its lookup ignores case.
      const int index = OGR_FD_GetFieldIndex(defn, fields.names[i].c_str());
      if (index < 0)
        return kyr_helper::fail_message(
            fmt::format("GDAL call OGR_F_GetFieldIndex failed: the layer has no field {:?}", fields.names[i]));
      s.entries_.emplace_back(index, std::move(fields.values[i]));
    }
    (void)scope;
    return s;
  }

  // Sets the resolved values on one feature. A default-made FieldSetter has no entries and leaves
  // the feature's fields untouched, which the point-cloud writer relies on for clouds without
  // properties.
  void apply(OGRFeatureH f) const {
    for (const auto& entry : entries_) {
      const int index = entry.first;
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // An empty optional of whatever type is an explicit null in the table, distinct from
            // an empty string or a zero.
            if (!v) {
              OGR_F_SetFieldNull(f, index);
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
              OGR_F_SetFieldString(f, index, v->c_str());
            } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
              OGR_F_SetFieldInteger64(f, index, static_cast<GIntBig>(*v));
            } else if constexpr (std::is_same_v<T, std::optional<double>>) {
              OGR_F_SetFieldDouble(f, index, *v);
            } else {
              // The remaining alternative is the bool, stored as 1 or 0 to fit the OFTInteger
              // column chosen by field_type_of.
              OGR_F_SetFieldInteger(f, index, *v ? 1 : 0);
            }
          },
          entry.second);
    }
  }

private:
  std::vector<std::pair<int, FieldValue>> entries_;
};

// Adds one feature made of a geometry and the shared field values. The geometry is taken over
// whether the call succeeds or fails.
Status create_feature(OGRLayerH layer, Geometry geometry, const FieldSetter& fields,
                      const kyr_helper::GdalErrorScope& scope) {
  Feature f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
  if (!f) return gdal_failure("OGR_F_Create", scope);
  // The feature owns the geometry from this call on, even when the call fails, so the pointer is
  // released on the way in. Holding on to it would free it twice.
  if (OGR_F_SetGeometryDirectly(f.get(), geometry.release()) != OGRERR_NONE)
    return gdal_failure("OGR_F_SetGeometry", scope);
  fields.apply(f.get());
  const OGRErr err = OGR_L_CreateFeature(layer, f.get());
  if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateFeature (error code {})", err), scope);
  return {};
}

// Turns GDAL's null result into an error, so callers can use the returned geometry without a test.
Result<Geometry> new_geometry(OGRwkbGeometryType t, const kyr_helper::GdalErrorScope& scope) {
  Geometry g(OGR_G_CreateGeometry(t));
  if (!g) return gdal_failure("OGR_G_CreateGeometry", scope);
  return g;
}

// Hands a child geometry to its parent. Unlike the feature call, a failed add leaves the child
// with the caller, so it is released after success; releasing it earlier would leak it on failure.
Status add_directly(OGRGeometryH parent, Geometry child, const kyr_helper::GdalErrorScope& scope) {
  if (OGR_G_AddGeometryDirectly(parent, child.get()) != OGRERR_NONE) return gdal_failure("OGR_G_AddGeometryDirectly", scope);
  child.release();
  return {};
}

// The type declares Z and M, but just x, y and z are given; no measure is set from the data.
Result<Geometry> point_geometry(const kg::Point& p, const kyr_helper::GdalErrorScope& scope) {
  KYR_TRY(Geometry g, new_geometry(wkbPointZM, scope));
  OGR_G_AddPoint(g.get(), p.x, p.y, p.z);
  return g;
}

// Writes a geometry held in memory, for the collection writer and for the line of a SEG-Y section.
// write_merged_features is its counterpart for geometry that arrives in pieces, and the two must
// produce the same feature layout.
Status write_geometry_features(const kg::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                               const kyr_helper::GdalErrorScope& scope) {
  switch (g.tag()) {
  case kg::GeometryTag::PointSet: {
    const auto& ps = std::get<kg::PointSet>(g.record());
    // Every point feature repeats the same object attributes; the property values themselves are
    // not written here.
    if (!g.common().properties.empty()) {
      for (const auto& p : ps.points) {
        KYR_TRY(Geometry pg, point_geometry(p, scope));
        KYR_TRY_VOID(create_feature(layer, std::move(pg), fields, scope));
      }
      return {};
    }
    // Without properties the whole set is one feature. An empty set still gives one feature, with
    // an empty multipoint.
    KYR_TRY(Geometry multi, new_geometry(wkbMultiPointZM, scope));
    for (const auto& p : ps.points) {
      KYR_TRY(Geometry pg, point_geometry(p, scope));
      KYR_TRY_VOID(add_directly(multi.get(), std::move(pg), scope));
    }
    return create_feature(layer, std::move(multi), fields, scope);
  }
  case kg::GeometryTag::MultiLine: {
    // Joins the two-point segments into longer runs first, so the output holds connected lines and
    // not one line per segment.
    KYR_TRY(const auto lines, kg::segments_to_linestrings(std::get<kg::LineMesh>(g.record())));
    KYR_TRY(Geometry multi, new_geometry(wkbMultiLineStringZM, scope));
    for (const auto& line : lines) {
      KYR_TRY(Geometry ls, new_geometry(wkbLineStringZM, scope));
      for (const auto& p : line) OGR_G_AddPoint(ls.get(), p.x, p.y, p.z);
      KYR_TRY_VOID(add_directly(multi.get(), std::move(ls), scope));
    }
    return create_feature(layer, std::move(multi), fields, scope);
  }
  case kg::GeometryTag::Tin: {
    const auto& mesh = std::get<kg::TriangleMesh>(g.record());
    KYR_TRY(Geometry tin, new_geometry(wkbTINZM, scope));
    for (const auto& t : mesh.primitives) {
      // Indices are checked before they are used to read the points; a triangle naming vertex 3 of
      // a mesh with 3 points is refused, since the last valid index is 2.
      for (auto v : t.vertices)
        if (v >= mesh.points.size())
          return kyr_helper::fail_message(
              fmt::format("Triangle refers to vertex {} of a mesh with {} points", v, mesh.points.size()));
      KYR_TRY(Geometry tri, new_geometry(wkbTriangleZM, scope));
      KYR_TRY(Geometry ring, new_geometry(wkbLinearRing, scope));
      // A linear ring has to end where it began: i % 3 yields 0, 1, 2, 0, so the first vertex is
      // added again as the fourth point.
      for (int i = 0; i < 4; ++i) {
        const auto& p = mesh.points[t.vertices[static_cast<std::size_t>(i % 3)]];
        OGR_G_AddPoint(ring.get(), p.x, p.y, p.z);
      }
      // The ring goes into the triangle before the triangle goes into the TIN, because the second
      // call gives the triangle away.
      KYR_TRY_VOID(add_directly(tri.get(), std::move(ring), scope));
      KYR_TRY_VOID(add_directly(tin.get(), std::move(tri), scope));
    }
    return create_feature(layer, std::move(tin), fields, scope);
  }
  default: return kyr_helper::fail_message(std::string(kLayerKindRefused));
  }
}


} // namespace

namespace detail {

// ---- a source read as the one geometry it merges into ----

/// What the merged geometry of a source is known by before its data: the kind, name and object
/// attributes of the single geometry or of the first part, and the property definitions in the
/// merged order (several parts are merged with their properties sorted by name).
struct MergedHead {
  kg::GeometryTag tag = kg::GeometryTag::PointSet;
  std::string name;
  AttributeList attributes;
  std::vector<kg::PropertyDefinition> properties;
};

// Reduces the properties of a loaded part to name, alignment and value type, so parts can be
// compared without touching their values.
std::vector<kg::PropertyDefinition> definitions_of(const kg::BufferedGeometry& g) {
  std::vector<kg::PropertyDefinition> out;
  for (const auto& p : g.common().properties) out.push_back({p.name, p.alignment, p.values.type()});
  return out;
}

/// The positions of `defs` in the stable order of their names.
std::vector<std::size_t> name_order(const std::vector<kg::PropertyDefinition>& defs) {
  // Returns positions and leaves the definitions in place. Names c, a, b give 1, 2, 0. The stable
  // sort keeps equal names in their original order, so repeated names pair up the same way in each
  // part.
  std::vector<std::size_t> order(defs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return defs[a].name < defs[b].name; });
  return order;
}

/// A geometry source read as the single geometry that merging its parts gives (a geometry that
/// is not made of parts is itself), piece by piece while it arrives: the single geometry, or each
/// part of the first part's kind in order (parts of other kinds are left out, as merging does).
/// At most the first two parts are held at once: a second part decides the property order.
class MergedStream {
public:
  // Reads just enough to fill the head, so a caller can create the layer and its fields before the
  // data flows. A plain geometry is opened as a stream; for a collection or profile up to two
  // parts are fetched.
  static Result<MergedStream> open(GeometrySource& source) {
    MergedStream m;
    // Kept as a plain pointer, so the source has to outlive this stream.
    m.source_ = &source;
    const kg::GeometryTag top = source.tag();
    if (top != kg::GeometryTag::Collection && top != kg::GeometryTag::Profile) {
      KYR_TRY(auto first, source.next_streamed());
      if (!first) return kyr_helper::fail_message(fmt::format("The source of '{}' delivered no geometry", source.name()));
      const auto& h = (*first)->header();
      // The header is copied because the streamed geometry it belongs to is moved away next and
      // later handed to the caller.
      m.head_ = MergedHead{h.tag, h.name, h.attributes, h.properties};
      m.single_ = std::move(*first);
      return m;
    }
    m.collection_ = true;
    KYR_TRY(auto first, source.next_part());
    if (!first) return kyr_helper::fail_message(std::string(kNoParts));
    // Parts made of parts are not merged into one geometry.
    if (first->is_subdivided()) return kyr_helper::fail_message(std::string(kLayerKindRefused));
    // Whether there is a second part has to be known before the head is final, since it decides
    // between the first part's own property order and the order by name. A second part of another
    // kind counts too.
    KYR_TRY(auto second, source.next_part());
    m.head_ = MergedHead{first->tag(), first->common().name, first->common().attributes, definitions_of(*first)};
    m.multipart_ = second.has_value();
    // With properties z, a in the first part, the head lists a, z when a second part exists, but
    // keeps z, a for a lone part.
    if (m.multipart_) {
      const auto order = name_order(m.head_.properties);
      std::vector<kg::PropertyDefinition> sorted;
      for (const auto i : order) sorted.push_back(m.head_.properties[i]);
      m.head_.properties = std::move(sorted);
    }
    // The parts read ahead are queued in their order of arrival and come out of next before
    // anything more is read.
    m.ahead_.push_back(std::move(*first));
    if (second) m.ahead_.push_back(std::move(*second));
    return m;
  }

  const MergedHead& head() const { return head_; }

  /// The next piece; nullopt after the last, once a download's end has been checked.
  Result<std::optional<std::unique_ptr<kg::StreamedGeometry>>> next() {
    using Out = std::optional<std::unique_ptr<kg::StreamedGeometry>>;
    // Keeps a call after the end from reading the source again.
    if (ended_) return Out{};
    // A plain geometry is handed out once. Moving it out leaves single_ null, so the following
    // call falls through to the check for the end of the source. Its header already has the head's
    // order, hence the identity mapping 0, 1, 2 and so on.
    if (single_) {
      piece_order_.clear();
      for (std::size_t i = 0; i < head_.properties.size(); ++i) piece_order_.push_back(i);
      return Out(std::move(single_));
    }
    if (!collection_) {
      // The source is read to its end, where a download is checked.
      ended_ = true;
      KYR_TRY(auto more, source_->next_streamed());
      if (more) return kyr_helper::fail_message(fmt::format("'{}' arrived with more than one geometry", head_.name));
      return Out{};
    }
    for (;;) {
      std::optional<kg::BufferedGeometry> part;
      // First the queued parts, then the source. Once the queue is used up it is cleared and the
      // index set back to 0, so the test stays false and parts are fetched one at a time.
      if (next_ahead_ < ahead_.size()) {
        part = std::move(ahead_[next_ahead_++]);
      } else {
        ahead_.clear();
        next_ahead_ = 0;
        KYR_TRY(part, source_->next_part());
      }
      if (!part) break;
      // Parts of another kind are skipped before their properties are compared, so a differing
      // property list there does no harm.
      if (part->tag() != head_.tag) continue;
      // The comparison happens as a part arrives. A mismatch in a late part therefore shows up
      // after earlier features have been written, and the caller has to undo them.
      KYR_TRY_VOID(match_properties(*part));
      return Out(kg::stream_buffered_geometry(std::move(*part)));
    }
    ended_ = true;
    return Out{};
  }

  /// For each property of the head, its index in the header of the piece last handed out.
  const std::vector<std::size_t>& piece_order() const { return piece_order_; }

private:
  // Checks one part against the head and fills piece_order_ to translate between them. A lone part
  // defined the head itself and so maps one to one.
  Status match_properties(const kg::BufferedGeometry& part) {
    auto defs = definitions_of(part);
    piece_order_.clear();
    if (!multipart_) {
      for (std::size_t i = 0; i < defs.size(); ++i) piece_order_.push_back(i);
      return {};
    }
    // Merged parts have the same properties, compared in the order of their names.
    if (defs.size() != head_.properties.size())
      return kyr_helper::fail_message("Geometry parts should have the same number of properties");
    // With head a, b and a part that lists b, a, the order becomes 1, 0: head property 0 is found
    // at index 1 of the part. Walking both lists in name order lets position k be compared
    // directly.
    piece_order_ = name_order(defs);
    for (std::size_t k = 0; k < piece_order_.size(); ++k) {
      const auto& d = defs[piece_order_[k]];
      if (d.name != head_.properties[k].name)
        return kyr_helper::fail_message("Geometry parts should have the same properties");
      if (d.type != head_.properties[k].type)
        return kyr_helper::fail_message(fmt::format("The property '{}' has different value types in the parts of '{}'",
                                                    d.name, head_.name));
    }
    return {};
  }

  // Not owned; set by open.
  GeometrySource* source_ = nullptr;
  MergedHead head_;
  std::unique_ptr<kg::StreamedGeometry> single_;
  // Holds the first one or two parts read by open, until next has handed them out.
  std::vector<kg::BufferedGeometry> ahead_;
  std::size_t next_ahead_ = 0;
  std::vector<std::size_t> piece_order_;
  bool collection_ = false;
  bool multipart_ = false;
  bool ended_ = false;
};

} // namespace detail

using detail::MergedHead;
using detail::MergedStream;

namespace {

// ---- features written piece by piece ----

/// The vertices of a piece, held for its elements to refer to.
Result<std::vector<kg::Point>> piece_points(kg::StreamedGeometry& g) {
  // A piece without points gives an empty list, so an element that refers to a vertex then fails
  // the range check of its caller.
  std::vector<kg::Point> out;
  auto points = g.take_points();
  if (!points) return out;
  // The two layers mean different things: an empty optional is the end of the stream, a failed
  // result inside it is a read error that stops the write.
  while (auto item = (*points)->next()) {
    KYR_TRY(const kg::Point p, std::move(*item));
    out.push_back(p);
  }
  return out;
}

/// The segments of a piece as line strings of `multi`: a segment that starts where the one
/// before ended continues its line string, any other starts a new one.
Status add_piece_lines(kg::StreamedGeometry& g, OGRGeometryH multi, const kyr_helper::GdalErrorScope& scope) {
  // Points are collected before the elements are read, because a segment may refer to any vertex
  // of its piece. Indices are local to the piece, so no lines are joined across pieces.
  KYR_TRY(const auto points, piece_points(g));
  auto elements = g.take_elements();
  if (!elements) return {};
  Geometry line;
  std::optional<std::uint64_t> last;
  while (auto item = (*elements)->next()) {
    KYR_TRY(const kg::ElementIndices e, std::move(*item));
    // The element type can hold other vertex counts, so the count is checked before v[0] and v[1]
    // are taken as a segment.
    if (e.count != 2) return kyr_helper::fail_message(fmt::format("'{}' holds an element of {} vertices among its segments", g.header().name, e.count));
    for (std::size_t i = 0; i < 2; ++i)
      if (e.v[i] >= points.size())
        return kyr_helper::fail_message(
            fmt::format("Segment refers to vertex {} of a line with {} points", e.v[i], points.size()));
    // Vertex indices are compared, not coordinates: two vertices at the same place but with
    // different indices start a new line string.
    if (!last || e.v[0] != *last) {
      // A finished line is handed over before its variable is reused. On the first segment there
      // is none yet, so the test is needed.
      if (line) KYR_TRY_VOID(add_directly(multi, std::move(line), scope));
      KYR_TRY(line, new_geometry(wkbLineStringZM, scope));
      const auto& a = points[e.v[0]];
      OGR_G_AddPoint(line.get(), a.x, a.y, a.z);
    }
    const auto& b = points[e.v[1]];
    OGR_G_AddPoint(line.get(), b.x, b.y, b.z);
    last = e.v[1];
  }
  // The last line has no following segment to push it out. Without segments the pointer is still
  // null and nothing is added.
  if (line) KYR_TRY_VOID(add_directly(multi, std::move(line), scope));
  return {};
}

/// The triangles of a piece as triangles of `tin`, each ring closed on its first vertex.
Status add_piece_triangles(kg::StreamedGeometry& g, OGRGeometryH tin, const kyr_helper::GdalErrorScope& scope) {
  // As with lines, the vertices have to be in memory before the triangles that refer to them are
  // read.
  KYR_TRY(const auto points, piece_points(g));
  auto elements = g.take_elements();
  if (!elements) return {};
  while (auto item = (*elements)->next()) {
    KYR_TRY(const kg::ElementIndices e, std::move(*item));
    if (e.count != 3) return kyr_helper::fail_message(fmt::format("'{}' holds an element of {} vertices among its triangles", g.header().name, e.count));
    for (std::size_t i = 0; i < 3; ++i)
      if (e.v[i] >= points.size())
        return kyr_helper::fail_message(
            fmt::format("Triangle refers to vertex {} of a mesh with {} points", e.v[i], points.size()));
    KYR_TRY(Geometry tri, new_geometry(wkbTriangleZM, scope));
    KYR_TRY(Geometry ring, new_geometry(wkbLinearRing, scope));
    // Four steps over three vertices: the fourth index wraps to 0 and closes the ring.
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& p = points[e.v[i % 3]];
      OGR_G_AddPoint(ring.get(), p.x, p.y, p.z);
    }
    KYR_TRY_VOID(add_directly(tri.get(), std::move(ring), scope));
    KYR_TRY_VOID(add_directly(tin, std::move(tri), scope));
  }
  return {};
}

/// The merged geometry as features of `layer`, each carrying `fields`: a point set with
/// properties as one point feature per point, written as the points arrive; any other as one
/// feature holding every piece (a multipoint, a multiline or a TIN).
Status write_merged_features(MergedStream& merged, OGRLayerH layer, const FieldSetter& fields,
                             const kyr_helper::GdalErrorScope& scope) {
  // Takes the pieces until the stream ends. The kind comes from the head and stays valid for the
  // whole loop, since the stream leaves out pieces of other kinds.
  const auto tag = merged.head().tag;
  // The same condition under which layer_type_of chooses a single-point layer; the two must not
  // drift apart.
  const bool per_point = tag == kg::GeometryTag::PointSet && !merged.head().properties.empty();
  // Asks for the type of the one feature that holds everything. It is done in the per-point case
  // as well, and it refuses kinds that cannot be stored before a piece is taken.
  KYR_TRY(const OGRwkbGeometryType whole_type, layer_type_of(tag, false));
  // Stays null in the per-point case, which is how the end of the function knows that the features
  // are already written.
  Geometry whole;
  if (!per_point) {
    KYR_TRY(whole, new_geometry(whole_type, scope));
  }
  for (;;) {
    KYR_TRY(auto piece, merged.next());
    if (!piece) break;
    kg::StreamedGeometry& g = **piece;
    if (tag == kg::GeometryTag::MultiLine) {
      KYR_TRY_VOID(add_piece_lines(g, whole.get(), scope));
    } else if (tag == kg::GeometryTag::Tin) {
      KYR_TRY_VOID(add_piece_triangles(g, whole.get(), scope));
    } else if (auto points = g.take_points()) {
      while (auto item = (*points)->next()) {
        KYR_TRY(const kg::Point p, std::move(*item));
        KYR_TRY(Geometry pg, point_geometry(p, scope));
        if (per_point) KYR_TRY_VOID(create_feature(layer, std::move(pg), fields, scope));
        else KYR_TRY_VOID(add_directly(whole.get(), std::move(pg), scope));
      }
    }
  }
  // The collected geometry is written after the last piece, so it is held in memory until then,
  // while per-point features go out as the points arrive. A source without elements still yields
  // one empty feature.
  if (whole) return create_feature(layer, std::move(whole), fields, scope);
  return {};
}

} // namespace

// Shortens a name to 10 characters, the limit of .dbf field names, and replaces each non-ASCII
// character by one underscore. "Größe" becomes "Gr__e".
std::string gdal_field_name(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < 10) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // The first byte of a UTF-8 character tells its length, so a character of several bytes gives
    // one underscore and counts once towards the limit.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out += c < 0x80 ? static_cast<char>(c) : '_';
    // A sequence cut off at the end of the text would claim more bytes than remain; the cap keeps
    // the index within the text.
    i += std::min(len, text.size() - i);
    ++count;
  }
  return out;
}

// Makes one field name per attribute, in the same order, and tells clashing names apart by number.
// Two passes are needed: the first has to know that a name repeats before the second can number
// even its first occurrence.
std::vector<std::string> gdal_field_names(const AttributeList& attributes) {
  std::vector<std::string> bases;
  bases.reserve(attributes.size());
  for (const auto& [key, value] : attributes) {
    if (key.tag() == ObjectAttributeKey::Tag::Color) bases.emplace_back("colorval");
    else if (key.tag() == ObjectAttributeKey::Tag::Oname) bases.emplace_back("name");
    else bases.push_back(gdal_field_name(kg::object_attribute_key_display(key)));
  }
  std::unordered_map<std::string, std::size_t> totals;
  // Counted without regard to case, so "Depth" and "depth" clash and become "Depth1" and "depth2".
  for (const auto& b : bases) ++totals[lower(b)];
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> names;
  names.reserve(bases.size());
  for (const auto& b : bases) {
    const std::string l = lower(b);
    const std::size_t k = ++seen[l];
    // Clashing names are cut to 8 characters so that a number of up to two digits still fits into
    // 10: "Temperatur" twice gives "Temperat1" and "Temperat2". Trimming comes last and removes
    // blanks at the ends of the finished name.
    if (totals[l] == 1) names.push_back(trim(b));
    else names.push_back(trim(first_chars(b, 8) + std::to_string(k)));
  }
  return names;
}

// Converts an attribute to the value to be stored. An unset attribute becomes an empty string
// optional and so a null field; what is left after the listed types is a timestamp, written as RFC
// 3339 text.
FieldValue attribute_field_value(const ObjectAttributeValue& value) {
  return std::visit(
      [](const auto& v) -> FieldValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, kg::attribute_value::NotSet>) return std::optional<std::string>{};
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::optional<std::int64_t>(v);
        else if constexpr (std::is_same_v<T, double>) return std::optional<double>(v);
        else if constexpr (std::is_same_v<T, std::string>) return std::optional<std::string>(v);
        else if constexpr (std::is_same_v<T, bool>) return std::optional<bool>(v);
        else if constexpr (std::is_same_v<T, kg::Color>) {
          // Scales a channel to 0..255 and forces it into range, since converting a negative, too
          // large or NaN number to unsigned is undefined. NaN becomes 0, and 0.5 gives 127.5,
          // rounded to 128. The colour (1, 0.5, 0) thus becomes "#ff8000".
          const auto byte = [](float c) {
            const double scaled = std::round(static_cast<double>(c) * 255.0);
            return static_cast<unsigned>(std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 255.0));
          };
          return std::optional<std::string>(fmt::format("#{:02x}{:02x}{:02x}", byte(v.r), byte(v.g), byte(v.b)));
        } else return std::optional<std::string>(kyr_helper::format_rfc3339(v));
      },
      value.value);
}

// ---- the dataset of an archive ----

namespace {

// The record's type carries the format, so there is no separate flag that could disagree with it.
GdalVectorFormat format_of(const GdalVectorRecord& r) {
  return std::holds_alternative<GDALShapefileWriter>(r) ? GdalVectorFormat::Shapefile : GdalVectorFormat::Geopackage;
}

// Returns a reference into the record, which has to stay alive and unmoved while it is used.
const std::optional<kg::Srs>& srs_of(const GdalVectorRecord& r) {
  return std::visit([](const auto& w) -> const std::optional<kg::Srs>& { return w.srs; }, r);
}

// The dataset created by begin_output. It is empty before that call and again after finish_output,
// and the write calls use this to refuse work out of order.
std::optional<GDALPersistentData>& dataset_of(GdalVectorRecord& r) {
  return std::visit([](auto& w) -> std::optional<GDALPersistentData>& { return w.pre_existing_archive; }, r);
}

/// The recorded (skip properties, kind); the GeoPackage writer keeps no skip flag.
std::optional<std::pair<bool, GeometryKind>> kind_of(const GdalVectorRecord& r) {
  if (const auto* shp = std::get_if<GDALShapefileWriter>(&r)) return shp->skip_props_geometry_kind;
  const auto& kind = std::get<GDALGeopackageWriter>(r).geometry_kind;
  if (!kind) return std::nullopt;
  // The false is a placeholder to share one result type; begin_output reads the flag only when it
  // creates a shapefile layer.
  return std::pair(false, *kind);
}

/// The record of what the dataset creation made at the guarded path: a GeoPackage file, or a
/// shapefile directory whose files the target will move beside it on adoption.
Result<GDALPersistentData> persistent_data_from_new_files(SelfDestructGuard guard) {
  // Needs the dataset to be closed already, so that its files are on disk to be found. It takes
  // the guard over and stores it in the result, so the files stay under its control.
  GDALPersistentData data;
  const fs::path& created = guard.record().path;
  std::vector<fs::path> files;
  if (fs::is_directory(created)) {
    KYR_TRY(auto moves, guard.flattened_paths());
    // Listing order is the file system's; sorted, the record is the same on every run.
    std::sort(moves.begin(), moves.end());
    for (auto& [from, to] : moves) {
      // Two lists on purpose: files holds where things are now, file_names where they will be
      // after adoption.
      files.push_back(from);
      data.file_names.push_back(to.string());
    }
  } else {
    files.push_back(created);
    data.file_names.push_back(created.string());
  }
  // The main file is what GDAL is later told to open; companions such as .dbf or .shx are not
  // chosen.
  const auto dataset = std::find_if(files.begin(), files.end(), [](const fs::path& p) {
    return p.extension() == ".gpkg" || p.extension() == ".shp";
  });
  if (dataset == files.end())
    return kyr_helper::fail_message("Should have created gdal based file, but this has failed.");
  // The present path and not the later one, because the dataset is reopened for writing before it
  // is adopted.
  data.archive_path = *dataset;
  // Moved last, since `created` above refers into this guard.
  data.self_destruct_paths.push_back(std::move(guard));
  return data;
}

} // namespace

// Makes a record with no kind and no dataset yet; the SRS stays unset when none is given.
GdalVectorRecord gdal_vector_record(GdalVectorFormat format, const std::optional<kg::Srs>& srs) {
  GdalVectorRecord record = format == GdalVectorFormat::Shapefile ? GdalVectorRecord(GDALShapefileWriter{})
                                                                  : GdalVectorRecord(GDALGeopackageWriter{});
  if (srs) std::visit([&srs](auto& w) { w.srs = *srs; }, record);
  return record;
}

GdalVectorArchive::GdalVectorArchive(GdalVectorRecord record) : record_(std::move(record)) {}
GdalVectorArchive::GdalVectorArchive(GdalVectorFormat format, const std::optional<kg::Srs>& srs)
    : record_(gdal_vector_record(format, srs)) {}
GdalVectorArchive::~GdalVectorArchive() = default;
GdalVectorArchive::GdalVectorArchive(GdalVectorArchive&&) noexcept = default;
GdalVectorArchive& GdalVectorArchive::operator=(GdalVectorArchive&&) noexcept = default;

std::string GdalVectorArchive::debug_text() const {
  return std::visit([](const auto& w) { return kyr_helper::debug_text(w); }, record_);
}

// Records the kind without judging it; begin_output does the refusing. A later call replaces what
// was recorded. Shapefiles also keep whether properties are absent, because their layer type is
// fixed before the geometry is seen.
Status GdalVectorArchive::check_geometry(GeometryKind kind, bool has_properties) {
  if (auto* shp = std::get_if<GDALShapefileWriter>(&record_))
    shp->skip_props_geometry_kind = std::pair(!has_properties, kind);
  else
    std::get<GDALGeopackageWriter>(record_).geometry_kind = kind;
  return {};
}

// Creates the empty dataset and records it. The requests that cannot work, such as no recorded
// kind, a kind that cannot be stored or a target that is not file based, are refused before
// anything is created on disk.
Status GdalVectorArchive::begin_output(OutputTarget& target, std::string_view stem) {
  const auto recorded = kind_of(record_);
  if (!recorded) return kyr_helper::fail_message(std::string(kKindNotSet));
  const auto [skip, kind] = *recorded;
  if (kind != GeometryKind::PointSet && kind != GeometryKind::MultiLine && kind != GeometryKind::Tin)
    return kyr_helper::fail_message(std::string(kUnsupportedKind));
  // GDAL is given a path to write to, so a target that does not offer a directory cannot be used.
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return kyr_helper::fail_message(std::string(kMemoryTargetRefused));
  const GdalVectorFormat format = format_of(record_);

  std::error_code ec;
  fs::create_directories(files->dir(), ec);
  if (ec) return std::unexpected(ErrorReport::io(ec, files->dir()));
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files->dir(), stem, extension_of(format)));
  // Armed before GDAL creates anything, so each early return below removes what has been made so
  // far.
  record.self_destruct = true;
  SelfDestructGuard guard(std::move(record));
  KYR_TRY(std::string path_text, writer_path_to_str(guard.record().path));

  register_drivers();
  {
    // The block ends the dataset's life before the files are listed below; the layer's files have
    // to be closed by then.
    kyr_helper::GdalErrorScope scope(kTarget);
    GDALDriverH driver = GDALGetDriverByName(driver_name(format));
    if (driver == nullptr) return gdal_failure("GDALGetDriverByName", scope);
    // Zero width, height and bands with an unknown pixel type is how GDAL is asked for a dataset
    // that holds vector layers.
    Dataset ds(GDALCreate(driver, path_text.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) return gdal_failure("GDALCreate", scope);
    // A shapefile comes into being with its layer, and the search for the main file below needs a
    // .shp. A GeoPackage gets its layer on the first write instead, when the name and kind of the
    // geometry are at hand.
    if (format == GdalVectorFormat::Shapefile) {
      // skip set means no properties and so a single multipoint; otherwise points become features
      // of their own. This mirrors layer_type_of.
      const OGRwkbGeometryType type = kind == GeometryKind::PointSet ? (skip ? wkbMultiPointZM : wkbPointZM)
                                      : kind == GeometryKind::MultiLine ? wkbMultiLineStringZM
                                                                        : wkbTINZM;
      KYR_TRY(kg::SpatialRef srs, layer_srs(srs_of(record_)));
      if (GDALDatasetCreateLayer(ds.get(), std::string(stem).c_str(), static_cast<OGRSpatialReferenceH>(srs.get()),
                                 type, nullptr) == nullptr)
        return gdal_failure("GDALDatasetCreateLayer", scope);
    }
  }
  // A dataset created before is dropped, and with it what it still holds armed.
  KYR_TRY(auto data, persistent_data_from_new_files(std::move(guard)));
  dataset_of(record_) = std::move(data);
  return {};
}

// Wraps a geometry in memory as a source, so both entry points share one path.
Status GdalVectorArchive::write_geometry(OutputTarget& target, BufferedGeometry geometry) {
  InMemorySource source(std::move(geometry));
  return write_source(target, source);
}

Status GdalVectorArchive::write_source(OutputTarget&, GeometrySource& source) {
  // Tested before the source is opened, so a call out of order does not consume it.
  if (!dataset_of(record_)) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  return write_merged(merged);
}

// Appends one geometry to the dataset made by begin_output. The file is opened and closed on each
// call, so several geometries can be written one after the other into the same first layer.
Status GdalVectorArchive::write_merged(MergedStream& merged) {
  const auto& dataset = dataset_of(record_);
  if (!dataset) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  const GdalVectorFormat format = format_of(record_);
  const MergedHead& head = merged.head();
  register_drivers();
  // Declared before the dataset, so on an early return the dataset closes while the scope is still
  // there to take its messages.
  kyr_helper::GdalErrorScope scope(kTarget);
  // Limits the opening to the driver that made the file, so another one cannot claim it.
  const char* const drivers[] = {driver_name(format), nullptr};
  const std::string path_text = dataset->archive_path.string();
  Dataset ds(GDALOpenEx(path_text.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR, drivers, nullptr,
                        nullptr));
  if (!ds) return gdal_failure("GDALOpenEx", scope);
  // Done before fields or features are added, so a geometry of the wrong kind leaves the dataset
  // as it was.
  KYR_TRY_VOID(check_pre_existing_compatibility(ds.get(), head.tag));

  OGRLayerH layer = nullptr;
  // An existing layer is reused whatever its name: the one begin_output made for a shapefile, or
  // the one an earlier geometry made in a GeoPackage. The geometry's name is used just when the
  // layer is created here.
  if (GDALDatasetGetLayerCount(ds.get()) > 0) {
    layer = GDALDatasetGetLayer(ds.get(), 0);
  } else {
    KYR_TRY(const OGRwkbGeometryType type, layer_type_of(head.tag, !head.properties.empty()));
    KYR_TRY(kg::SpatialRef srs, layer_srs(srs_of(record_)));
    layer = GDALDatasetCreateLayer(ds.get(), head.name.c_str(), static_cast<OGRSpatialReferenceH>(srs.get()), type,
                                   nullptr);
    if (layer == nullptr) return gdal_failure("GDALDatasetCreateLayer", scope);
  }
  // Fields come before the setter, which needs their indices, and before the features, which are
  // built from the layer's definition.
  KYR_TRY(FeatureFields fields, ensure_layer_fields(head.name, head.attributes, layer, scope));
  KYR_TRY(FieldSetter setter, FieldSetter::make(layer, std::move(fields), scope));

  // One transaction for the features of the geometry: a commit per feature would dominate. The
  // features are written as the geometry arrives.
  const bool transaction = format == GdalVectorFormat::Geopackage;
  // FALSE asks for a real transaction and refuses an emulated one. The shapefile path runs
  // without.
  if (transaction && GDALDatasetStartTransaction(ds.get(), FALSE) != OGRERR_NONE)
    return gdal_failure("GDALDatasetStartTransaction", scope);
  // The result is kept and not returned at once, because an open transaction has to be rolled back
  // first.
  auto written = write_merged_features(merged, layer, setter, scope);
  if (transaction) {
    if (!written) {
      GDALDatasetRollbackTransaction(ds.get());
      return written;
    }
    if (GDALDatasetCommitTransaction(ds.get()) != OGRERR_NONE) return gdal_failure("GDALDatasetCommitTransaction", scope);
  }
  KYR_TRY_VOID(std::move(written));
  // Closing writes out what is still buffered, and the pointer's deleter drops its result.
  // Clearing the error state first means that a failure found afterwards came from the close and
  // not from an earlier call.
  CPLErrorReset();
  ds.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  return {};
}

// Hands the files to the target and returns the names they will have. It fails when no dataset is
// recorded.
Result<std::vector<std::string>> GdalVectorArchive::finish_output(OutputTarget& target) {
  auto& dataset = dataset_of(record_);
  if (!dataset) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  // The record is emptied at once. If a later step fails, the guards in `data` go out of scope
  // still armed, and a second call is refused.
  GDALPersistentData data = std::move(*dataset);
  dataset.reset();
  // The names as adopted now: writing may have added files beside those first created.
  data.file_names.clear();
  for (const auto& guard : data.self_destruct_paths) {
    if (!fs::is_directory(guard.record().path)) {
      data.file_names.push_back(guard.record().path.string());
      continue;
    }
    KYR_TRY(auto moves, guard.flattened_paths());
    std::sort(moves.begin(), moves.end());
    for (const auto& [from, to] : moves) data.file_names.push_back(to.string());
  }
  // A separate loop before the adoption, so that a damaged part in one output is found before a
  // single file has been handed over.
  for (const auto& guard : data.self_destruct_paths) KYR_TRY_VOID(check_shapefile_parts(guard.record().path));
  for (auto& guard : data.self_destruct_paths) KYR_TRY_VOID(target.adopt_path(std::move(guard)));
  return std::move(data.file_names);
}

// ---- the single-geometry writer ----

std::string GdalVectorWriter::debug_text() const {
  return std::visit([](const auto& w) { return kyr_helper::debug_text(w); }, settings_);
}

// Starts from the format and SRS alone, so a kind or dataset held in the settings does not carry
// over and the writer can be used again.
GdalVectorArchive GdalVectorWriter::archive() const {
  return GdalVectorArchive(format_of(settings_), srs_of(settings_));
}

// Runs the archive's calls in their required order for one geometry. The stream is opened first,
// because the kind and the presence of properties come from its head, while the file is named
// after the source.
Status GdalVectorWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  GdalVectorArchive archive = this->archive();
  const std::string name = source.name();
  // A profile is no kind these writers store; it is refused before anything is read.
  if (source.tag() == GeometryTag::Profile) {
    // Goes through the usual calls so that a profile gets the same refusal as other kinds:
    // begin_output returns the error.
    KYR_TRY_VOID(archive.check_geometry(GeometryKind::Profile, false));
    return archive.begin_output(target, name);
  }
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  const MergedHead& head = merged.head();
  // For a collection this is the kind of its first part, so a collection of tetrahedral parts is
  // refused by the next call.
  KYR_TRY_VOID(archive.check_geometry(geometry_kind_of_tag(head.tag), !head.properties.empty()));
  KYR_TRY_VOID(archive.begin_output(target, name));
  KYR_TRY_VOID(archive.write_merged(merged));
  KYR_TRY(auto files, archive.finish_output(target));
  (void)files;
  return {};
}

} // namespace kyr_writers::gdal

// ---- shared by the point-cloud and collection writers ----

namespace kyr_writers::gdal {
namespace {

/// A new dataset at a fresh path named after `name` in the target's directory, and its guard.
struct NewDataset {
  // Members are destroyed in reverse order, so the dataset below is closed before this guard
  // removes its files. Swapping the two would remove files that are still open.
  SelfDestructGuard guard;
  Dataset dataset;
};

// Gives the file-based view of the target or the refusal that callers pass on.
Result<FileWriter*> file_target(OutputTarget& target) {
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return kyr_helper::fail_message(std::string(kMemoryTargetRefused));
  return files;
}

// Creates a dataset without layers; the caller adds the layer, since its type depends on the
// geometry. The guard is armed before GDAL runs, so a failed creation is cleaned up as well.
Result<NewDataset> create_dataset(FileWriter& files, std::string_view name, const char* driver_name,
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

// The last step of a successful write. The order matters: close to flush, look at the error state,
// check the parts on disk, and then hand over. A failure at any step drops `created` with its
// guard still armed.
Status close_and_adopt(OutputTarget& target, NewDataset created, const kyr_helper::GdalErrorScope& scope) {
  CPLErrorReset();
  created.dataset.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  KYR_TRY_VOID(check_shapefile_parts(created.guard.record().path));
  return target.adopt_path(std::move(created.guard));
}

// Chooses the column type for a property and has to match what item_field_value yields: 32-bit
// floats are widened to real, timestamps become text and bools integers. Vector-valued types are
// refused.
Result<OGRFieldType> property_field_type(kg::PropertyValueType t) {
  switch (t) {
  case kg::PropertyValueType::Int64: return OFTInteger64;
  case kg::PropertyValueType::Float64:
  case kg::PropertyValueType::Float32: return OFTReal;
  case kg::PropertyValueType::Bool: return OFTInteger;
  case kg::PropertyValueType::String:
  case kg::PropertyValueType::Timestamp: return OFTString;
  default: return kyr_helper::fail_message(std::string(kScalarPropertiesOnly));
  }
}

// Sets one value on one feature by the same rules as FieldSetter::apply, for values that change
// from point to point. An empty optional becomes null.
void set_field(OGRFeatureH f, int index, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if (!v) OGR_F_SetFieldNull(f, index);
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) OGR_F_SetFieldString(f, index, v->c_str());
        else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
          OGR_F_SetFieldInteger64(f, index, static_cast<GIntBig>(*v));
        else if constexpr (std::is_same_v<T, std::optional<double>>) OGR_F_SetFieldDouble(f, index, *v);
        else OGR_F_SetFieldInteger(f, index, *v ? 1 : 0);
      },
      value);
}

// Creates a field without looking for an existing one, so it suits layers that were just made. The
// definition is freed on both outcomes.
Status create_field(OGRLayerH layer, const std::string& name, OGRFieldType type, const kyr_helper::GdalErrorScope& scope) {
  OGRFieldDefnH fd = OGR_Fld_Create(name.c_str(), type);
  if (fd == nullptr) return gdal_failure("OGR_Fld_Create", scope);
  const OGRErr err = OGR_L_CreateField(layer, fd, 1);
  OGR_Fld_Destroy(fd);
  if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateField (error code {})", err), scope);
  return {};
}

// Looks up a field that create_field has made; its position is asked for and not assumed.
Result<int> field_index(OGRLayerH layer, const std::string& name) {
  const int index = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), name.c_str());
  if (index < 0)
    return kyr_helper::fail_message(fmt::format("GDAL call OGR_F_GetFieldIndex failed: the layer has no field {:?}", name));
  return index;
}

/// The field value of a streamed property value; vector kinds are refused before.
FieldValue item_field_value(const kg::PropertyValueItem& item) {
  // The timestamp type is picked out of the variant by the number of its enum value, so the enum
  // and the variant's alternatives must keep the same order. Floats are widened to double, and a
  // null stays null in each branch.
  return std::visit(
      [](const auto& v) -> FieldValue {
        using T = std::decay_t<decltype(v)>;
        using Stamp = std::variant_alternative_t<static_cast<std::size_t>(kg::PropertyValueType::Timestamp),
                                                 kg::PropertyValueItem>;
        if constexpr (std::is_same_v<T, std::optional<std::int64_t>> || std::is_same_v<T, std::optional<double>> ||
                      std::is_same_v<T, std::optional<bool>> || std::is_same_v<T, std::optional<std::string>>)
          return v;
        else if constexpr (std::is_same_v<T, std::optional<float>>)
          return v ? std::optional<double>(*v) : std::optional<double>();
        else if constexpr (std::is_same_v<T, Stamp>)
          return v ? std::optional<std::string>(kyr_helper::format_rfc3339(*v)) : std::optional<std::string>();
        else return std::optional<std::string>();
      },
      item);
}

/// One point feature per point of every piece, its fields (at `indices`, in the head's property
/// order) from the piece's property values; a value past the end of its property is null.
Status write_cloud_features(MergedStream& merged, OGRLayerH layer, const std::vector<int>& indices,
                            const kyr_helper::GdalErrorScope& scope) {
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (;;) {
    KYR_TRY(auto piece, merged.next());
    if (!piece) return {};
    kg::StreamedGeometry& g = **piece;
    // Read after next, which has just set it for this piece.
    const auto& order = merged.piece_order();
    std::vector<kg::ItemStreamPtr<kg::PropertyValueItem>> values;
    // Opens one value stream per field, so values[k] feeds indices[k]. With head a, b and a piece
    // listing b, a, the order is 1, 0 and field 0 reads the piece's property 1. A property that
    // cannot be taken leaves a null stream.
    for (std::size_t k = 0; k < indices.size(); ++k) {
      auto stream = k < order.size() ? g.take_property(order[k]) : std::nullopt;
      values.push_back(stream ? std::move(*stream) : nullptr);
    }
    auto points = g.take_points();
    if (!points) continue;
    // One value is drawn from every open stream for each point, so points and values advance in
    // step; skipping a draw would shift all later values of that property.
    while (auto item = (*points)->next()) {
      KYR_TRY(const kg::Point p, std::move(*item));
      KYR_TRY(Geometry pg, point_geometry(p, scope));
      Feature f(OGR_F_Create(defn));
      if (!f) return gdal_failure("OGR_F_Create", scope);
      if (OGR_F_SetGeometryDirectly(f.get(), pg.release()) != OGRERR_NONE) return gdal_failure("OGR_F_SetGeometry", scope);
      for (std::size_t k = 0; k < indices.size(); ++k) {
        // Starts out as an empty optional, so a missing stream or one that has run out gives a
        // null field.
        FieldValue value;
        if (values[k]) {
          if (auto v = values[k]->next()) {
            KYR_TRY(const kg::PropertyValueItem got, std::move(*v));
            value = item_field_value(got);
          } else {
            values[k].reset(); // this property has no more values
          }
        }
        set_field(f.get(), indices[k], value);
      }
      const OGRErr err = OGR_L_CreateFeature(layer, f.get());
      if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateFeature (error code {})", err), scope);
    }
  }
}

} // namespace

// Shortens property names and numbers those that become equal: "Temperature_a" and "Temperature_b"
// both shorten to "Temperatur" and end as "Temperat1" and "Temperat2". A name that stays unique is
// kept as shortened.
std::vector<std::string> merged_field_names(const std::vector<std::string>& property_names) {
  std::vector<std::string> bases;
  std::unordered_map<std::string, std::size_t> totals;
  for (const auto& n : property_names) ++totals[bases.emplace_back(gdal_field_name(n))];
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> names;
  for (const auto& b : bases) {
    const std::size_t k = ++seen[b];
    names.push_back(totals[b] == 1 ? b : first_chars(b, 8) + std::to_string(k));
  }
  return names;
}

std::string GdalPointCloudWriter::debug_text() const {
  return fmt::format("{} {{ srs: {} }}",
                     format_ == GdalVectorFormat::Shapefile ? "GDALMergedShapefileWriter" : "GDALMergedGeopackageWriter",
                     kyr_helper::debug_text(srs_));
}

// Writes a point set whose properties become columns, unlike the other writers here, which store
// object attributes. The dataset is local, so each early return closes it and removes its files.
Status GdalPointCloudWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  const MergedHead& head = merged.head();
  KYR_TRY(FileWriter * files, file_target(target));
  kyr_helper::GdalErrorScope scope(kTarget);
  KYR_TRY(NewDataset created, create_dataset(*files, head.name, driver_name(format_), extension_of(format_), scope));
  KYR_TRY(const OGRwkbGeometryType type, layer_type_of(head.tag, !head.properties.empty()));
  KYR_TRY(kg::SpatialRef srs, layer_srs(srs_));
  OGRLayerH layer = GDALDatasetCreateLayer(created.dataset.get(), head.name.c_str(),
                                           static_cast<OGRSpatialReferenceH>(srs.get()), type, nullptr);
  if (layer == nullptr) return gdal_failure("GDALDatasetCreateLayer", scope);
  // Lines and TINs have a layer type and get this far; they are refused here, and the files just
  // created go with their guard.
  if (head.tag != kg::GeometryTag::PointSet) return kyr_helper::fail_message(std::string(kPointCloudOnly));

  std::vector<std::string> property_names;
  std::vector<OGRFieldType> types;
  // All types are settled before the first field is created, so a vector property is refused
  // without a half-built table. names, types and indices follow the head's property order.
  for (const auto& p : head.properties) {
    KYR_TRY(const OGRFieldType t, property_field_type(p.type));
    property_names.push_back(p.name);
    types.push_back(t);
  }
  const auto names = merged_field_names(property_names);
  for (std::size_t k = 0; k < names.size(); ++k) KYR_TRY_VOID(create_field(layer, names[k], types[k], scope));
  std::vector<int> indices;
  for (const auto& n : names) {
    KYR_TRY(const int index, field_index(layer, n));
    indices.push_back(index);
  }

  // One transaction for all features: a commit per feature would dominate the time. The points
  // are written as they arrive.
  const bool transaction = format_ == GdalVectorFormat::Geopackage;
  if (transaction && GDALDatasetStartTransaction(created.dataset.get(), FALSE) != OGRERR_NONE)
    return gdal_failure("GDALDatasetStartTransaction", scope);
  Status written;
  // Without properties there are no columns: the cloud goes out as one multipoint feature, which
  // is what the layer type chosen above expects, with an empty setter.
  if (head.properties.empty()) {
    written = write_merged_features(merged, layer, FieldSetter{}, scope);
  } else {
    written = write_cloud_features(merged, layer, indices, scope);
  }
  if (!written) return written; // the dataset is closed and removed with its guard
  // The commit has to come before the close, which would otherwise not keep the features.
  if (transaction && GDALDatasetCommitTransaction(created.dataset.get()) != OGRERR_NONE)
    return gdal_failure("GDALDatasetCommitTransaction", scope);
  return close_and_adopt(target, std::move(created), scope);
}

std::string GdalShapefileCollectionWriter::debug_text() const {
  return fmt::format("GDALShapefileCollectionWriter {{ srs: {} }}", kyr_helper::debug_text(srs_));
}

// Writes the parts of a collection into a single shapefile layer. The source is loaded whole
// because the columns have to cover the attributes of all parts before the first feature is
// written.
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
  // The collection's own values help to decide the column types, but the features below take their
  // values from the parts. With a = 1 on the collection and a = "x", b = 2.5 on a part, column a
  // is an integer and b a real.
  for (const auto& pair : collection.common.attributes) {
    if (auto it = find_key(pair.first); it != keys.end()) it->second = pair.second;
    else keys.push_back(pair);
  }
  for (const auto& part : collection.parts)
    for (const auto& pair : part.common().attributes)
      if (find_key(pair.first) == keys.end()) keys.push_back(pair);
  // Parallel to keys: names[k] is the column of keys[k]. Making all names at once keeps the
  // numbering of clashing names the same for each part.
  const auto names = gdal_field_names(keys);

  kyr_helper::GdalErrorScope scope(kTarget);
  KYR_TRY(NewDataset created, create_dataset(*files, g.common().name, "ESRI Shapefile", "", scope));
  const auto& first = collection.parts.front();
  // The first part alone decides the layer's geometry type.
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
      // The search succeeds because keys was gathered from these same parts.
      const auto at = static_cast<std::size_t>(find_key(key) - keys.begin());
      // A key repeated within a part keeps its first value.
      if (std::find(fields.names.begin(), fields.names.end(), names[at]) != fields.names.end()) continue;
      fields.names.push_back(names[at]);
      fields.values.push_back(attribute_field_value(value));
    }
    // Made anew for each part, since parts may carry different keys; a column the part has no key
    // for is not set on its features.
    KYR_TRY(FieldSetter setter, FieldSetter::make(layer, std::move(fields), scope));
    KYR_TRY_VOID(write_geometry_features(part, layer, setter, scope));
  }
  return close_and_adopt(target, std::move(created), scope);
}

} // namespace kyr_writers::gdal

// ---- SEG-Y 2D section as GeoTIFF ----

namespace kyr_writers::gdal {

namespace {

constexpr std::string_view kGeoTiffTarget = "kyr_writers::gdal_based::geotiff";

// The handler pushed by GdalWarningLog. Warnings are logged and end here, so they are not taken
// for errors of the write; debug messages rank below warnings and match neither branch.
void CPL_STDCALL geotiff_gdal_message(CPLErr err_class, CPLErrorNum err_no, const char* message) {
  // The user data given with the push, which is the write's own error scope.
  auto* outer = static_cast<kyr_helper::GdalErrorScope*>(CPLGetErrorHandlerUserData());
  if (err_class == CE_Warning) {
    KYR_WARN(kGeoTiffTarget, "GDAL warning No.{}: {}", err_no, message != nullptr ? message : "");
    return;
  }
  // Failures still reach the write's own scope, which keeps them for its error reports.
  if (outer != nullptr && err_class > CE_Warning) outer->on_error(static_cast<int>(err_class), err_no, message);
}

/// While it lives, GDAL's warnings on this thread are logged at WARN as "GDAL warning No.{}: {}";
/// failures go on to `outer`, debug messages are dropped. Per thread, like every GDAL handler of
/// the library: the process-wide handler belongs to the program.
class GdalWarningLog {
public:
  // Handlers form a stack, so this one covers the scope's until the destructor pops it. It has to
  // be declared after `outer` and so be destroyed before it.
  explicit GdalWarningLog(kyr_helper::GdalErrorScope& outer) { CPLPushErrorHandlerEx(geotiff_gdal_message, &outer); }
  ~GdalWarningLog() { CPLPopErrorHandler(); }
  // A copy would pop the handler stack a second time and take away someone else's handler.
  GdalWarningLog(const GdalWarningLog&) = delete;
  GdalWarningLog& operator=(const GdalWarningLog&) = delete;
};

} // namespace

std::string GdalSegy2DGeoTiffWriter::debug_text() const {
  return fmt::format("GDALSegy2DGeoTiffWriter {{ srs: {} }}", kyr_helper::debug_text(srs_));
}

// Writes two outputs: the section's course as a line shapefile and its traces as an image. Both
// are created under guards and handed over at the end, so an error while the image is written
// drops the shapefile too.
Status GdalSegy2DGeoTiffWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(BufferedGeometry loaded, source.load());
  // The sample interval: the first SEG-Y sample-interval pair holding a float.
  std::optional<double> interval;
  const auto sample_key = ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval));
  for (const auto& [key, value] : loaded.common().attributes)
    if (key == sample_key && value.tag() == ObjectAttributeValue::Tag::Float) {
      interval = std::get<double>(value.value);
      break;
    }
  if (!interval)
    return kyr_helper::fail_message(fmt::format(
        "Segy2D GeoTIFF writer requires a sample interval to be set, but none was found in \"{}\".", loaded.common().name));

  // A section is either a single Segy2D or a collection whose first part is one; the merge below
  // turns both into one line.
  const bool single = loaded.tag() == kg::GeometryTag::Segy2D;
  const bool parts = loaded.tag() == kg::GeometryTag::Collection &&
                     !std::get<kg::SubdividedGeometry>(loaded.record()).parts.empty() &&
                     std::get<kg::SubdividedGeometry>(loaded.record()).parts.front().tag() == kg::GeometryTag::Segy2D;
  if (!single && !parts) return kyr_helper::fail_message(std::string(kSegyOnlyMultiline));
  KYR_TRY(BufferedGeometry merged, kg::into_single_geometry(std::move(loaded)));
  auto* line = merged.get_if<kg::LineMesh>();
  if (line == nullptr) return kyr_helper::fail_message(std::string(kSegyOnlyMultiline));

  const double line_length = kg::polyline_length(line->points);
  // The properties are moved out so that the shapefile holds the line alone. They have to live
  // until the pixels are filled, because `traces` refers into them.
  kg::PropertyList properties = std::move(line->common.properties);
  line->common.properties.clear();
  // The traces are looked for in the last property, which must hold one list of 32-bit floats per
  // point.
  if (properties.empty() || properties.back().alignment != kg::PropertyAlignment::PointAligned ||
      properties.back().values.type() != kg::PropertyValueType::VecFloat32)
    return kyr_helper::fail_message(std::string(kNoTraceData));
  const auto& traces = properties.back().values.as<kg::PropertyValueType::VecFloat32>();
  const std::size_t trace_count = traces.len();
  // The longest trace sets the image width. Traces of 3 and 5 samples give 5 columns; a missing
  // trace counts for nothing.
  std::size_t max_samples = 0;
  for (std::size_t i = 0; i < trace_count; ++i)
    if (auto t = traces.get_owned(i)) max_samples = std::max(max_samples, t->size());

  KYR_TRY(FileWriter * files, file_target(target));
  kyr_helper::GdalErrorScope scope(kTarget);
  // After the scope and thus destroyed before it, as the handler stack requires.
  const GdalWarningLog log_gdal_warnings(scope);

  // The line shapefile: the multiline without its properties.
  BufferedGeometry plain = BufferedGeometry::multi_line(std::move(*line));
  const std::string name = plain.common().name;
  KYR_TRY(NewDataset shp, create_dataset(*files, name, "ESRI Shapefile", "shp", scope));
  {
    KYR_TRY(kg::SpatialRef srs, layer_srs(srs_));
    OGRLayerH layer = GDALDatasetCreateLayer(shp.dataset.get(), name.c_str(), static_cast<OGRSpatialReferenceH>(srs.get()),
                                             wkbMultiLineStringZM, nullptr);
    if (layer == nullptr) return gdal_failure("GDALDatasetCreateLayer", scope);
    KYR_TRY(FeatureFields fields, ensure_layer_fields(plain.common().name, plain.common().attributes, layer, scope));
    KYR_TRY(FieldSetter setter, FieldSetter::make(layer, std::move(fields), scope));
    KYR_TRY_VOID(write_geometry_features(plain, layer, setter, scope));
    CPLErrorReset();
    // The shapefile is finished before the image is begun, but its guard stays armed in `shp`
    // until the end.
    shp.dataset.reset();
    if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  }

  // The image.
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files->dir(), name, "tif"));
  record.self_destruct = true;
  SelfDestructGuard tif(std::move(record));
  KYR_TRY(std::string tif_text, writer_path_to_str(tif.record().path));
  // CSLSetNameValue may return a new list, so its result has to be kept each time. The list is a C
  // allocation and is freed on each way out from here on.
  char** options = nullptr;
  options = CSLSetNameValue(options, "COMPRESS", "LZW");
  options = CSLSetNameValue(options, "PHOTOMETRIC", "MINISBLACK");
  options = CSLSetNameValue(options, "PROFILE", "GeoTIFF");
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  if (gtiff == nullptr) {
    CSLDestroy(options);
    return gdal_failure("GDALGetDriverByName (Unable to find driver)", scope);
  }
  // GDAL takes sizes as int; checking first keeps the casts below from changing the numbers.
  if (max_samples > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      trace_count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    CSLDestroy(options);
    return kyr_helper::fail_message(fmt::format("The section of {} traces of up to {} samples is too large for a GeoTIFF",
                                                trace_count, max_samples));
  }
  // A trace is a row and a sample a column, so the image shows depth from left to right.
  const int width = static_cast<int>(max_samples);
  const int height = static_cast<int>(trace_count);
  Dataset ds(GDALCreate(gtiff, tif_text.c_str(), width, height, 1, GDT_Float32, options));
  CSLDestroy(options);
  if (!ds) return gdal_failure("GDALCreate", scope);
  {
    KYR_TRY(kg::SpatialRef srs, kg::srs_from_definition(srs_));
    if (srs && GDALSetSpatialRef(ds.get(), static_cast<OGRSpatialReferenceH>(srs.get())) != CE_None)
      return gdal_failure("GDALSetSpatialRef", scope);
  }
  // The depth covered by the longest trace: an interval of 2 and 5 samples give 10.
  const double depth_extent = *interval * static_cast<double>(max_samples);
  const double px = static_cast<double>(max_samples);
  const double ln = static_cast<double>(trace_count);
  // GDAL's control-point struct takes writable char pointers, so the texts are local arrays and
  // not literals.
  char id0[] = "0", id1[] = "1", id2[] = "2", id3[] = "3";
  char in0[] = "(Surface, Start)", in1[] = "(Max Depth, Start)", in2[] = "(Surface, End)", in3[] = "(Max Depth, End)";
  // Ties the four image corners to distance along the line (x) and height above the deepest sample
  // (y). With 3 traces, 5 samples, an interval of 2 and a line of length 300, pixel (0, 0) lies at
  // (0, 10) and pixel (5, 3) at (300, 0). Column 0, the surface, therefore has the largest y.
  const GDAL_GCP gcps[4] = {{id0, in0, 0, 0, 0, depth_extent, 0},
                            {id1, in1, px, 0, 0, 0, 0},
                            {id2, in2, 0, ln, line_length, depth_extent, 0},
                            {id3, in3, px, ln, line_length, 0, 0}};
  if (const CPLErr e = GDALSetGCPs(ds.get(), 4, gcps, nullptr); e != CE_None)
    return kyr_helper::fail_message(fmt::format("A GDAL error (Error Code {}) occurred when setting GCPs", static_cast<int>(e)));
  // Filled with zeros first, so short or missing traces are padded.
  std::vector<float> pixels(max_samples * trace_count, 0.0f);
  // Trace i starts at i * max_samples. In an image 5 wide, a trace 1 of 3 samples fills positions
  // 5 to 7 and leaves 8 and 9 at zero. No trace can run into the next row, as the width is the
  // longest length.
  for (std::size_t i = 0; i < trace_count; ++i)
    if (auto t = traces.get_owned(i)) std::copy(t->begin(), t->end(), pixels.begin() + static_cast<std::ptrdiff_t>(i * max_samples));
  GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
  if (band == nullptr) return gdal_failure("GDALGetRasterBand", scope);
  if (GDALSetRasterColorInterpretation(band, GCI_Undefined) != CE_None)
    return gdal_failure("GDALSetRasterColorInterpretation", scope);
  // Writes the whole image in one call. Buffer and window have the same size, so nothing is
  // resampled, and the zero spacings mean tightly packed rows.
  if (GDALRasterIOEx(band, GF_Write, 0, 0, width, height, pixels.data(), width, height, GDT_Float32, 0, 0, nullptr) !=
      CE_None)
    return gdal_failure("GDALRasterIOEx", scope);
  CPLErrorReset();
  ds.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  // Reached after both datasets have been closed without error, so an adopted file is no longer
  // open in GDAL.
  KYR_TRY_VOID(target.adopt_path(std::move(shp.guard)));
  return target.adopt_path(std::move(tif));
}

} // namespace kyr_writers::gdal
