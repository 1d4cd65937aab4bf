#pragma once
// The feature operations of a KyrClient: features created and updated from files (on disk or in
// memory), downloaded into any writer's format (in memory or into a directory), and files
// converted between formats without a server. Uploads settle their commit ("auto-created
// commit" when the caller passes INVALID_ID) only after every local check has passed, so a
// request that cannot be read leaves nothing on the server.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/feature_api/records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/transformator.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr3_api::feature_api {

using kyr_helper::Result;
using kyr_helper::Status;

inline constexpr std::string_view kTarget = "kyr3_api::feature_api";
inline constexpr std::string_view kInnerTarget = "kyr3_api::feature_api::inner";
inline constexpr std::string_view kInternTarget = "kyr3_api::feature_api::intern";

/// The message of the commits that uploads create for callers that name none.
inline constexpr std::string_view kAutoCommitMessage = "auto-created commit";

// ---- uploads -------------------------------------------------------------------------------

/// Creates a feature from `main_file_name` in `file_path` and returns the server's description.
Result<FeatureDescriptionAbi> create_feature2(KyrClient& client, UploadRequestAbi request);
/// Replaces the geometry of the feature locked by `request.lock` with the file's.
Status update_feature2(KyrClient& client, UpdateRequestAbi request);
/// As create_feature2, the file given as texts (SFSPLUS and ISATIS only): the first is the main
/// file ("Mainfile.SFSP", "Mainfile.hd"), the second the SFSPLUS property file; more are ignored.
Result<FeatureDescriptionAbi> create_feature_from_memory2(KyrClient& client, UploadRequestAbi request,
                                                          std::vector<std::string> memory_files);
Status update_feature_from_memory2(KyrClient& client, UpdateRequestAbi request,
                                   std::vector<std::string> memory_files);

/// The request's commit id, or a new commit "auto-created commit" for INVALID_ID.
Result<std::int64_t> get_or_create_commit(KyrClient& client, std::int64_t commit_id);

/// The attribute ids of the target's feature class, keyed by attribute key and sub-feature kind
/// (profiles and shapefile collections: per sub-feature kind; SEG-Y classes: the class's own;
/// any other class: none); a caller's mapping replaces it except for "m_subfeature_kind".
Result<kyr_geometry::AttributeMapping> get_attribute_mapping(
    KyrClient& client, AttributeMappingTarget target, const std::optional<std::vector<AttributeMapAbi>>& user_mapping);
/// The class's own mapping of `get_attribute_mapping`, without a caller's mapping.
Result<kyr_geometry::AttributeMapping> get_attribute_mapping_for_class(KyrClient& client,
                                                                       AttributeMappingTarget target);

/// The reader of `format` with the options: formats that have writers only are refused ("Parsing
/// of CSV files is not supported by this function."), RESQML needs a `subfeature_id` ("Uuid is
/// obligatory for RESQML parser."), geoh5 too ("No object selected for parsing of Geoh5
/// archive."), a composite profile its `model_name` ("No model name set"); a reader that this
/// build lacks is the registry's "not available in this build".
Result<std::unique_ptr<kyr_parsers::FileParser>> parse_file_boxed(FileFormat format, const FileParsingOptionsAbi& options,
                                                                 std::optional<kyr_parsers::ZAxisType> z_axis);
/// Whether the format has writers only (no reader by design).
bool writer_only_format(FileFormat format);
/// The refusal of a conversion's output format, when it is one of those that conversions do not
/// write by design; nullopt for the others.
std::optional<std::string> output_format_refusal(FileFormat format);

/// The readers' options of the exported parsing options (nested profile settings included).
Result<kyr_parsers::ReaderOptions> reader_options_from_abi(const FileParsingOptionsAbi& options,
                                                           std::optional<kyr_parsers::ZAxisType> z_axis);

// ---- downloads -----------------------------------------------------------------------------

/// The first requested feature written into memory: every file's name and bytes, and the lock
/// the server granted when one was asked for.
Result<DownloadResultAbi> download_feature2(KyrClient& client, DownloadRequestAbi request);
/// Into `output_path`: one feature with its own files, several features into one archive.
Result<SaveResultAbi> save_feature2(KyrClient& client, DownloadSaveFileRequestAbi request);
/// The first feature of the parameters as the stream rebuilds it (the area limiter is not
/// resolved); the stream's failure when it breaks off.
Result<kyr_geometry::BufferedGeometry> load_feature_geometry(KyrClient& client, const DownloadParamsAbi& params);
/// The first feature of the request written into `output_path` coloured by `colormap` through
/// the named property, in the web viewer's forms for its kind (grid slices and iso-faces, or one
/// coloured POP geometry), glTF or 3D Tiles; any other writer is refused with "Writer is not yet
/// supported with color map" once the first part's header arrived. All files or none.
Result<SaveResultAbi> save_feature_with_colormap_intern(KyrClient& client, const kyr_geometry::Colormap& colormap,
                                                        const std::string& property_name, DownloadSaveFileRequestAbi request);
/// The name of the archive of several features: the options' `use_preexisting_archive`, else
/// "multi_geometry_archive"; only GeoPackage, shapefile, IFC and 3D Tiles options make archives.
Result<std::string> multi_geometry_archive_name(const kyr_writers::WriterOptionsAbi& options);

/// The profile feature rearranged for a cross section ("Position Line" when no position-line
/// kind is given). A profile line without points is refused.
Result<ProfileForCrossSectionAbi> get_profile_for_cross_section(KyrClient& client, std::uint64_t feature_id,
                                                                RequestSrsAbi srs, std::uint32_t commit_key,
                                                                std::optional<std::string> position_line_kind);
/// The pieces of a profile line (its linestrings) on each segment of the position line, in the
/// walk of the cross section: a segment the walk entered has at least one (maybe empty)
/// polyline, one it never reached has none. Fails for a line without points.
Result<std::vector<std::vector<std::vector<kyr_geometry::Point>>>> profile_line_pieces(
    const std::vector<kyr_geometry::Point>& position_line, const std::vector<std::vector<kyr_geometry::Point>>& line);

/// The file names of a save's written paths, in their order: "No files written" for a path
/// without a file name, "Path contains invalid utf8" for a name that is not UTF-8.
Result<std::vector<std::string>> written_file_names(std::vector<std::filesystem::path> paths);
/// The triangle count a simplification aims at: the count times `ratio`, truncated; 0 for a
/// negative or undefined product, the largest count for a product beyond it.
std::uint64_t simplification_target(std::uint64_t triangle_count, double ratio);
/// One tile's write by a second writer: nothing without a target; else the geometry written into
/// it, the target handed back.
Result<std::optional<std::unique_ptr<kyr_writers::OutputTarget>>> nested_write(
    std::optional<std::unique_ptr<kyr_writers::OutputTarget>> target, kyr_geometry::BufferedGeometry geometry,
    std::unique_ptr<kyr_writers::GeometryWriter> writer);

/// The display name of a kind: "pointset", "tin", "segy 3d", …
std::string geometry_kind_name_of_tag(kyr_geometry::GeometryTag tag);
/// "pointset", "tin", …; a collection answers for its first part ("empty collection").
std::string geometry_kind_name(const kyr_geometry::BufferedGeometry& geometry);

// ---- queries -------------------------------------------------------------------------------

/// The attribute values of every feature of a class, in the server's order; a value the server
/// leaves out is NotSet (with a warning).
Result<std::vector<FeatureAttributeWithFeatureDataAbi>> get_feature_attribute_values_of_feature_class2(
    KyrClient& client, std::uint64_t feature_class_id);
/// The recorded versions of a feature's attribute values; an entry without a value fails the list.
Result<std::vector<VersionedFeatureAttributeValueAbi>> list_versioned_feature_attribute_values_for_feature2(
    KyrClient& client, std::uint64_t feature_id);
Result<std::vector<VersionedFeatureAttributeValueAbi>> list_versioned_feature_attribute_values_for_attribute2(
    KyrClient& client, std::uint64_t attribute_id);
/// Sets one attribute value (a name given as well is not sent) or renames the feature; neither
/// fails with "`value` and `feature_name` are both `None`." before any call.
Status update_feature_attribute_value2(KyrClient& client, std::uint64_t feature_id,
                                       std::optional<FeatureAttributeInAbi> value,
                                       std::optional<std::string> feature_name);
/// The box of one feature, or one box of several, in the requested SRS as the server computes it.
Result<BoundingBox> get_feature_bbox_transformed2(KyrClient& client, std::int64_t feature_id,
                                                  std::optional<RequestSrsAbi> srs);
Result<BoundingBox> get_bbox_for_features_transformed2(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                       std::optional<RequestSrsAbi> srs);
Result<std::vector<AdditionalMetadataAbi>> get_additional_metadata_for_features2(KyrClient& client,
                                                                                std::vector<std::int64_t> feature_ids);
/// A stream without items fails with "No main geometry received".
Result<FeatureAndSubgeometriesAbi> get_feature_with_subgeometries2(KyrClient& client, std::int64_t feature_id);

/// A new feature class copied from the features' class with the selected features (within the
/// area, when one is given); the ids the server did not copy.
Result<FeatureSelectionCopyAbi> copy_feature_selection2(KyrClient& client, std::string first_text,
                                                        std::string second_text, std::uint32_t owner_id,
                                                        std::vector<std::int64_t> feature_ids,
                                                        std::optional<AreaLimiterAbi> area_limiter);

/// The files of a web viewer's cache for one feature, in `target_directory`: the feature (with
/// the properties the colour maps select, all for point sets) written per writer option, then
/// per colour map that selects a property its coloured web form (voxet slice images, SEG-Y line
/// planes "inline_<map id>"); a colour map on other writer options than the web viewer's, USD
/// and OBJ is refused ("Unsupported writer by the web cache: {}").
Status write_feature_for_webcache(KyrClient& client, std::string target_directory, RequestSrsAbi requested_srs,
                                  std::int64_t feature_id, std::vector<std::int64_t> colormap_ids,
                                  std::vector<kyr_writers::WriterOptionsAbi> writer_options);

// ---- TIN textures --------------------------------------------------------------------------

/// Uploads the texture file for a stored geometry (the update replaces the stored texture).
Status stream_texture_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string path);
Status stream_texture_update_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string path);
/// Downloads the geometry's texture into the directory; only success or failure is reported.
Status test_download_texture_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string directory);

// ---- transforms --------------------------------------------------------------------

/// A transformator that runs the custom transform, with no point pass.
kyr_geometry::Transformator transformator_from_custom_transform(kyr_writers::CustomTransform t);
/// Applies the transformation to every vertex of the geometry (parts, grids through their
/// origin and axes); refused when it cannot be inverted.
Status transform_geometry_with_custom_transform(kyr_geometry::BufferedGeometry& geometry,
                                                const CustomTransformationAbi& t);

/// The fixed axis swap of glTF output: (x, y, z) to (x, z, y), as a shared transformator.
std::shared_ptr<const kyr_geometry::Transformator> swap_yz_transform();
/// The local frame at `origin`: (x - x0, y - y0, z - z0) when `keep_y`, else (x - x0, y0 - y,
/// z - z0).
std::shared_ptr<kyr_writers::CustomTransform> origin_shift_transform(Point origin, bool keep_y);

// ---- conversion ----------------------------------------------------------------------------

/// Reads `input_file` from `input_dir` with the reader of `input_format`, re-projects it from
/// `source_srs` to `target_srs` when both are given, and writes it into `output_dir`. The files
/// written.
Result<std::vector<std::string>> convert_file(std::string input_dir, std::string input_file,
                                              FileFormat input_format, std::string output_dir,
                                              FileFormat output_format, std::optional<std::string> source_srs,
                                              std::optional<std::string> target_srs);

} // namespace kyr3_api::feature_api
