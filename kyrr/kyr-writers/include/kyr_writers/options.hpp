#pragma once
// Writer options: the caller's choice of output format and its settings (`WriterOptionsAbi`,
// whose variant index is the exchanged tag), the nested option records, and the settings
// records of the writers that the selection builds from them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <filesystem>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_writers/custom_transform.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/writer_records.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/deep_box.hpp"

namespace kyr_writers {

using kyr_geometry::CoordinateOrientation;

/// Largest share of free memory that u/v/w slice generation may use.
struct UvwSlicesConfig {
  float maximial_free_ram_ratio = 0.75f;
  friend bool operator==(const UvwSlicesConfig&, const UvwSlicesConfig&) = default;
};
KYR_DEBUG_RECORD(UvwSlicesConfig, "UvwSlicesConfig", maximial_free_ram_ratio)

/// Source and target PROJ definitions of the KML writer's height correction.
struct ProjHeightCorrection {
  std::string proj_from;
  std::string proj_to;
  friend bool operator==(const ProjHeightCorrection&, const ProjHeightCorrection&) = default;
};
KYR_DEBUG_RECORD(ProjHeightCorrection, "ProjHeightCorrection", proj_from, proj_to)

enum class UpAxis : std::uint8_t { Y = 0, Z = 1 };
void debug_write(kyr_helper::DebugWriter& w, UpAxis a);

/// Whether a profile's sub-feature is moved into the section plane before it is written.
enum class CoordinateSpace : std::uint8_t { Paper2d = 0, RealWorld3d = 1 };
void debug_write(kyr_helper::DebugWriter& w, CoordinateSpace s);

struct WriterOptionsAbi;

/// One writer per sub-feature kind of a geological profile.
struct ProfileSubfeatureWriterOption {
  std::string kind;
  DeepBox<WriterOptionsAbi> writer_options;
  CoordinateSpace coordinate_space = CoordinateSpace::Paper2d;
  friend bool operator==(const ProfileSubfeatureWriterOption&,
                         const ProfileSubfeatureWriterOption&) = default;
};

namespace writer_options {
struct Gocad {
  bool gocad_write_feature_attributes = false;
  bool gocad_write_geometries_as_separate_file = false;
  friend bool operator==(const Gocad&, const Gocad&) = default;
};
struct Sfs { friend bool operator==(Sfs, Sfs) = default; };
struct SfsPlus { friend bool operator==(SfsPlus, SfsPlus) = default; };
struct Stl { friend bool operator==(Stl, Stl) = default; };
struct Usd { friend bool operator==(Usd, Usd) = default; };
struct Isatis { friend bool operator==(Isatis, Isatis) = default; };
struct Csv { friend bool operator==(Csv, Csv) = default; };
struct GeoJson { friend bool operator==(GeoJson, GeoJson) = default; };
struct KyrWebPop {
  std::optional<UvwSlicesConfig> uvw_slice_config;
  friend bool operator==(const KyrWebPop&, const KyrWebPop&) = default;
};
struct KyrWebBin {
  std::optional<std::string> position_line_kind_name;
  friend bool operator==(const KyrWebBin&, const KyrWebBin&) = default;
};
struct VtkAscii {
  bool write_sgrid_as_vtk_hexahdron = false;
  friend bool operator==(const VtkAscii&, const VtkAscii&) = default;
};
struct VtkBin {
  bool write_sgrid_as_vtk_hexahdron = false;
  friend bool operator==(const VtkBin&, const VtkBin&) = default;
};
struct Gltf {
  bool z_axis_is_up = false;
  bool write_normals = false;
  std::optional<UvwSlicesConfig> uvw_slice_config;
  friend bool operator==(const Gltf&, const Gltf&) = default;
};
struct Tiles3D {
  bool write_normals = false;
  std::optional<std::string> use_preexisting_archive;
  std::optional<std::uint64_t> tiling_threshold;
  std::optional<std::uint8_t> max_lod;
  std::optional<std::string> base_uri;
  std::optional<UvwSlicesConfig> uvw_slice_config;
  friend bool operator==(const Tiles3D&, const Tiles3D&) = default;
};
struct Kml {
  std::optional<std::string> alt_global_projection;
  std::optional<ProjHeightCorrection> geoid_correction;
  std::optional<double> radius_a;
  std::optional<double> radius_b;
  friend bool operator==(const Kml&, const Kml&) = default;
};
struct Segy {
  bool write_original_text_header = false;
  friend bool operator==(const Segy&, const Segy&) = default;
};
struct Obj {
  UpAxis up_axis = UpAxis::Y;
  bool write_normals = false;
  CoordinateOrientation coordinate_orientation = CoordinateOrientation::RightHanded;
  friend bool operator==(const Obj&, const Obj&) = default;
};
struct GeoTiff { friend bool operator==(GeoTiff, GeoTiff) = default; };
struct GpkgCloud { friend bool operator==(GpkgCloud, GpkgCloud) = default; };
struct ShpCloud { friend bool operator==(ShpCloud, ShpCloud) = default; };
struct ShpCollection { friend bool operator==(ShpCollection, ShpCollection) = default; };
struct Gpkg {
  std::optional<std::string> use_preexisting_archive;
  friend bool operator==(const Gpkg&, const Gpkg&) = default;
};
struct Shp {
  std::optional<std::string> use_preexisting_archive;
  friend bool operator==(const Shp&, const Shp&) = default;
};
struct I3S { friend bool operator==(I3S, I3S) = default; };
struct Resqml { friend bool operator==(Resqml, Resqml) = default; };
struct Ifc {
  std::optional<std::string> use_preexisting_archive;
  std::string features_json;
  friend bool operator==(const Ifc&, const Ifc&) = default;
};
struct DXF { friend bool operator==(DXF, DXF) = default; };
struct CompositeProfileWriter {
  DeepBox<WriterOptionsAbi> position_line_writer;
  std::optional<std::string> position_line_kind_name;
  std::vector<ProfileSubfeatureWriterOption> subfeature_writers;
  friend bool operator==(const CompositeProfileWriter&, const CompositeProfileWriter&) = default;
};
struct Netcdf { friend bool operator==(Netcdf, Netcdf) = default; };
} // namespace writer_options

namespace detail {
template <typename T, typename V>
inline constexpr bool kIsAlternativeOf = false;
template <typename T, typename... Alts>
inline constexpr bool kIsAlternativeOf<T, std::variant<Alts...>> = (std::is_same_v<T, Alts> || ...);
} // namespace detail

/// The caller's choice of output format and its settings. The variant index is the exchanged tag.
struct WriterOptionsAbi {
  using Variant =
      std::variant<writer_options::Gocad, writer_options::Sfs, writer_options::SfsPlus,
                   writer_options::Stl, writer_options::Usd, writer_options::Isatis,
                   writer_options::Csv, writer_options::GeoJson, writer_options::KyrWebPop,
                   writer_options::KyrWebBin, writer_options::VtkAscii, writer_options::VtkBin,
                   writer_options::Gltf, writer_options::Tiles3D, writer_options::Kml,
                   writer_options::Segy, writer_options::Obj, writer_options::GeoTiff,
                   writer_options::GpkgCloud, writer_options::ShpCloud,
                   writer_options::ShpCollection, writer_options::Gpkg, writer_options::Shp,
                   writer_options::I3S, writer_options::Resqml, writer_options::Ifc,
                   writer_options::DXF, writer_options::CompositeProfileWriter,
                   writer_options::Netcdf>;
  static constexpr std::size_t kVariantCount = 29;
  static_assert(std::variant_size_v<Variant> == kVariantCount);
  template <typename T>
  static constexpr bool kIsAlternative = detail::kIsAlternativeOf<T, Variant>;

  Variant value;

  WriterOptionsAbi() = default;
  /// From one of the alternatives.
  template <typename T>
    requires(kIsAlternative<std::remove_cvref_t<T>>)
  WriterOptionsAbi(T&& v) : value(std::forward<T>(v)) {} // NOLINT: implicit on purpose

  std::size_t tag() const noexcept { return value.index(); }
  template <typename T>
  const T* as() const noexcept {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const WriterOptionsAbi&, const WriterOptionsAbi&) = default;
};

// Exchanged tags as listed for the format choice.
static_assert(std::is_same_v<std::variant_alternative_t<0, WriterOptionsAbi::Variant>, writer_options::Gocad>);
static_assert(std::is_same_v<std::variant_alternative_t<12, WriterOptionsAbi::Variant>, writer_options::Gltf>);
static_assert(std::is_same_v<std::variant_alternative_t<13, WriterOptionsAbi::Variant>, writer_options::Tiles3D>);
static_assert(std::is_same_v<std::variant_alternative_t<16, WriterOptionsAbi::Variant>, writer_options::Obj>);
static_assert(std::is_same_v<std::variant_alternative_t<25, WriterOptionsAbi::Variant>, writer_options::Ifc>);
static_assert(std::is_same_v<std::variant_alternative_t<27, WriterOptionsAbi::Variant>,
                             writer_options::CompositeProfileWriter>);
static_assert(std::is_same_v<std::variant_alternative_t<28, WriterOptionsAbi::Variant>, writer_options::Netcdf>);

/// The alternative's name ("Gocad", "CompositeProfileWriter", ...).
std::string_view writer_options_name(const WriterOptionsAbi& options);

void debug_write(kyr_helper::DebugWriter& w, const WriterOptionsAbi& o);
void debug_write(kyr_helper::DebugWriter& w, const ProfileSubfeatureWriterOption& o);

// ---- settings records of the writers ---------------------------------------------------------

/// The main output file of the GOCAD writer, or one file per geometry.
struct OutputFileMode {
  struct MainFile {
    std::string name;
    friend bool operator==(const MainFile&, const MainFile&) = default;
  };
  struct SeparateFilePerGeometry {
    friend bool operator==(SeparateFilePerGeometry, SeparateFilePerGeometry) = default;
  };
  std::variant<MainFile, SeparateFilePerGeometry> value;
  friend bool operator==(const OutputFileMode&, const OutputFileMode&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const OutputFileMode& m);

struct GocadWriter {
  bool write_attributes = false;
  bool write_geometries_to_separate_files = false;
  OutputFileMode main_file{OutputFileMode::MainFile{}};
  std::string ext;
  /// The SRS of the coordinates, named in every object's coordinate system block.
  std::optional<kyr_geometry::Srs> srs;
  friend bool operator==(const GocadWriter&, const GocadWriter&) = default;
};
KYR_DEBUG_RECORD(GocadWriter, "GocadWriter", write_attributes, write_geometries_to_separate_files,
                 main_file, ext)

struct ObjWriter {
  UpAxis up_axis = UpAxis::Y;
  CoordinateOrientation coordinate_orientation = CoordinateOrientation::RightHanded;
  std::optional<std::string> texture;
  bool write_normals = false;
  friend bool operator==(const ObjWriter&, const ObjWriter&) = default;
};
KYR_DEBUG_RECORD(ObjWriter, "ObjWriter", up_axis, coordinate_orientation, texture, write_normals)

struct GltfWriter {
  UpAxis up_axis = UpAxis::Y;
  std::optional<std::string> textures;
  bool write_normals = false;
  UvwSlicesConfig uvw_slice_config;
  friend bool operator==(const GltfWriter&, const GltfWriter&) = default;
};
KYR_DEBUG_RECORD(GltfWriter, "GltfWriter", up_axis, textures, write_normals, uvw_slice_config)

struct ParaviewWriter {
  bool write_sgrid_as_grid = false;
  bool write_sgrid_flags_as_property = false;
  friend bool operator==(const ParaviewWriter&, const ParaviewWriter&) = default;
};
KYR_DEBUG_RECORD(ParaviewWriter, "ParaviewWriter", write_sgrid_as_grid, write_sgrid_flags_as_property)
struct ParaviewBinaryWriter {
  bool write_sgrid_as_grid = false;
  bool write_sgrid_flags_as_property = false;
  friend bool operator==(const ParaviewBinaryWriter&, const ParaviewBinaryWriter&) = default;
};
KYR_DEBUG_RECORD(ParaviewBinaryWriter, "ParaviewBinaryWriter", write_sgrid_as_grid,
                 write_sgrid_flags_as_property)

struct SEGYWriter {
  std::string epsg;
  bool write_original_text_header = false;
  friend bool operator==(const SEGYWriter&, const SEGYWriter&) = default;
};
KYR_DEBUG_RECORD(SEGYWriter, "SEGYWriter", epsg, write_original_text_header)

struct DXFWriter {
  std::uint64_t current_handle = 0;
  std::optional<std::string> archive_name;
  friend bool operator==(const DXFWriter&, const DXFWriter&) = default;
};
KYR_DEBUG_RECORD(DXFWriter, "DXFWriter", current_handle, archive_name)

/// The web viewer's texture option.
struct X3domOptions {
  struct None {
    friend bool operator==(None, None) = default;
  };
  struct Texture {
    std::optional<std::string> texture;
    friend bool operator==(const Texture&, const Texture&) = default;
  };
  std::variant<None, Texture> value;
  friend bool operator==(const X3domOptions&, const X3domOptions&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const X3domOptions& o);

/// Who may see an attribute in the web viewer.
enum class WebAccessLevel : std::uint8_t { Public = 0, Partner = 1, Private = 2 };
/// "Public", "Partner" or "Private".
std::string_view web_access_level_name(WebAccessLevel level);
void debug_write(kyr_helper::DebugWriter& w, WebAccessLevel level);

/// The display name of an attribute and who may see it.
struct WriterAttributeAlias {
  std::optional<std::string> alias;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  friend bool operator==(const WriterAttributeAlias&, const WriterAttributeAlias&) = default;
};
KYR_DEBUG_RECORD(WriterAttributeAlias, "WriterAttributeAlias", alias, web_access_level)

/// One row of a constrained attribute's table: the attribute whose value `key_value` selects the
/// row, and the further values of the row (a colour among them).
struct WriterConstrainedData {
  std::vector<kyr_geometry::ObjectAttributeValue> column_values;
  std::string attribute_name;
  kyr_geometry::ObjectAttributeValue key_value;
  friend bool operator==(const WriterConstrainedData&, const WriterConstrainedData&) = default;
};
KYR_DEBUG_RECORD(WriterConstrainedData, "WriterConstrainedData", column_values, attribute_name, key_value)

/// The profile data of the web viewer's binary writer: aliases of attributes by name, the
/// constrained rows of each part by its geometry id ("m_gid"), and the sub-feature kind of the
/// position line.
struct ProfileLineData {
  std::map<std::string, WriterAttributeAlias> aliases;
  std::map<std::int64_t, std::vector<WriterConstrainedData>> constrained_data;
  std::optional<std::string> position_line_kind_name;
  friend bool operator==(const ProfileLineData&, const ProfileLineData&) = default;
};
KYR_DEBUG_RECORD(ProfileLineData, "ProfileLineData", aliases, constrained_data, position_line_kind_name)

/// The web viewer binary writer's settings.
struct KyrWebBinaryWriter {
  X3domOptions x3dom_options;
  std::optional<ProfileLineData> profile_data;
  friend bool operator==(const KyrWebBinaryWriter&, const KyrWebBinaryWriter&) = default;
};
KYR_DEBUG_RECORD(KyrWebBinaryWriter, "KyrWebBinaryWriter", x3dom_options, profile_data)

struct KyrWebPopWriter {
  X3domOptions x3dom_options;
  friend bool operator==(const KyrWebPopWriter&, const KyrWebPopWriter&) = default;
};
KYR_DEBUG_RECORD(KyrWebPopWriter, "KyrWebPopWriter", x3dom_options)

struct CsvWriter {};
struct SfsWriter {};
struct SfsPlusWriter {};
struct USDWriter {};
struct IsatisWriter {};
struct StlWriter {};
KYR_DEBUG_UNIT(CsvWriter, "CsvWriter")
KYR_DEBUG_UNIT(SfsWriter, "SfsWriter")
KYR_DEBUG_UNIT(SfsPlusWriter, "SfsPlusWriter")
KYR_DEBUG_UNIT(USDWriter, "USDWriter")
KYR_DEBUG_UNIT(IsatisWriter, "IsatisWriter")
KYR_DEBUG_UNIT(StlWriter, "StlWriter")

using kyr_geometry::Srs;

struct KmlWriter {
  Srs original_srs;
  std::optional<std::string> alt_global_projection;
  std::optional<ProjHeightCorrection> geoid_correction;
  std::optional<double> radius_a;
  std::optional<double> radius_b;
};
KYR_DEBUG_RECORD(KmlWriter, "KmlWriter", original_srs, alt_global_projection, geoid_correction, radius_a,
                 radius_b)

/// The 3D Tiles writer's settings and running state.
struct Tiles3DWriter {
  std::optional<std::string> textures;
  Srs original_srs;
  std::optional<std::uint64_t> tiling_threshold;
  std::optional<std::uint8_t> max_lod;
  std::optional<std::string> base_uri;
  std::optional<std::string> archive_name;
  std::vector<GeometryRecord> geometry_records;
  UvwSlicesConfig uvw_slice_config;
  bool write_normals = false;
};
KYR_DEBUG_RECORD(Tiles3DWriter, "Tiles3DWriter", textures, original_srs, tiling_threshold, max_lod, base_uri,
                 archive_name, geometry_records, uvw_slice_config, write_normals)

/// What the dataset creation of a shapefile or GeoPackage writer made, held until the dataset
/// is finished: the paths its files are registered under, the guards that remove them again if
/// the dataset is abandoned (the GeoPackage file, or the shapefile's directory, whose files the
/// target moves beside it when it adopts it), and the dataset file that is reopened to add
/// geometries (".gpkg", or the ".shp" inside the directory). Move-only: one owner per output.
struct GDALPersistentData {
  std::vector<std::string> file_names;
  std::vector<SelfDestructGuard> self_destruct_paths;
  std::filesystem::path archive_path;
};
KYR_DEBUG_RECORD(GDALPersistentData, "GDALPersistentData", file_names, self_destruct_paths, archive_path)

/// The shapefile writer: its SRS, the dataset in progress and (skip properties, kind) of the
/// geometries, recorded before the dataset is created.
struct GDALShapefileWriter {
  std::optional<Srs> srs;
  std::optional<GDALPersistentData> pre_existing_archive;
  std::optional<std::pair<bool, kyr_geometry::GeometryKind>> skip_props_geometry_kind;
};
KYR_DEBUG_RECORD(GDALShapefileWriter, "GDALShapefileWriter", srs, pre_existing_archive, skip_props_geometry_kind)

/// The GeoPackage writer: as the shapefile writer, with the kind alone.
struct GDALGeopackageWriter {
  std::optional<Srs> srs;
  std::optional<GDALPersistentData> pre_existing_archive;
  std::optional<kyr_geometry::GeometryKind> geometry_kind;
};
KYR_DEBUG_RECORD(GDALGeopackageWriter, "GDALGeopackageWriter", srs, pre_existing_archive, geometry_kind)

struct GDALShapefileCollectionWriter {
  std::optional<Srs> srs;
};
KYR_DEBUG_RECORD(GDALShapefileCollectionWriter, "GDALShapefileCollectionWriter", srs)
struct GDALMergedGeopackageWriter {
  std::optional<Srs> srs;
};
KYR_DEBUG_RECORD(GDALMergedGeopackageWriter, "GDALMergedGeopackageWriter", srs)
struct GDALMergedShapefileWriter {
  std::optional<Srs> srs;
};
KYR_DEBUG_RECORD(GDALMergedShapefileWriter, "GDALMergedShapefileWriter", srs)
struct GDALSegy2DGeoTiffWriter {
  Srs srs;
};
KYR_DEBUG_RECORD(GDALSegy2DGeoTiffWriter, "GDALSegy2DGeoTiffWriter", srs)
struct NetCdfWriter {
  std::optional<Srs> srs;
};
KYR_DEBUG_RECORD(NetCdfWriter, "NetCdfWriter", srs)

struct MissingI3SData {
  std::optional<std::int32_t> id;
  std::optional<std::string> wkt;
};
KYR_DEBUG_RECORD(MissingI3SData, "MissingI3SData", id, wkt)
/// The extra output files that writers make beside an s-grid or a voxet (glTF section files).
/// Each file is named by the base name, "_" and the value's text.
enum class SGridCompanionOutput : std::uint8_t { Wireframes = 0, VolumePlanes = 1 };
enum class VoxetCompanionOutput : std::uint8_t { Wireframes = 0, VolumePlanes = 1, Planes = 2 };

constexpr std::string_view companion_output_text(SGridCompanionOutput o) {
  return o == SGridCompanionOutput::Wireframes ? "sgrid_wireframes" : "sgrid_volume_planes";
}
constexpr std::string_view companion_output_text(VoxetCompanionOutput o) {
  switch (o) {
  case VoxetCompanionOutput::Wireframes: return "voxet_wireframes";
  case VoxetCompanionOutput::VolumePlanes: return "voxet_volume_planes";
  case VoxetCompanionOutput::Planes: return "voxet_planes";
  }
  return "voxet_planes";
}

struct I3SWriter {
  MissingI3SData missing_data;
  std::filesystem::path temp_dir;
};
KYR_DEBUG_RECORD(I3SWriter, "I3SWriter", missing_data, temp_dir)

struct IfcPeuckerParams {
  double h_relative_deviation = 0, h_absolute_deviation = 0;
  double v_relative_deviation = 0, v_absolute_deviation = 0;
  std::optional<double> ifc_step_constant;
};
KYR_DEBUG_RECORD(IfcPeuckerParams, "IfcPeuckerParams", h_relative_deviation, h_absolute_deviation,
                 v_relative_deviation, v_absolute_deviation, ifc_step_constant)

struct UvwSliceOptions {
  std::pair<kyr_helper::RangeBound<std::uint64_t>, kyr_helper::RangeBound<std::uint64_t>> xy_range, xz_range, yz_range;
};
KYR_DEBUG_RECORD(UvwSliceOptions, "UvwSliceOptions", xy_range, xz_range, yz_range)

/// The KML writer's settings; fails with "KML writer requires a SRS but none was supplied."
/// without a spatial reference.
Result<KmlWriter> kml_writer_from(const writer_options::Kml& o, std::optional<Srs> srs);
/// The 3D Tiles writer's settings; fails with "SRS must be present for 3D Tiles writer." without
/// a spatial reference.
Result<Tiles3DWriter> tiles3d_writer_from(const writer_options::Tiles3D& o, std::optional<Srs> srs,
                                          std::optional<std::string> textures);

/// Settings of the writers that need nothing beyond the options (the selection adds the SRS,
/// textures and archives of the others).
GocadWriter gocad_writer_from(const writer_options::Gocad& o);
ObjWriter obj_writer_from(const writer_options::Obj& o, std::optional<std::string> texture);
GltfWriter gltf_writer_from(const writer_options::Gltf& o, std::optional<std::string> textures);
/// The web viewer binary writer's settings; with profile data (a download of a profile) the
/// position line's kind comes from the options.
KyrWebBinaryWriter kyr_web_binary_writer_from(const writer_options::KyrWebBin& o, X3domOptions x3dom_options,
                                              std::optional<ProfileLineData> profile_data);

} // namespace kyr_writers
