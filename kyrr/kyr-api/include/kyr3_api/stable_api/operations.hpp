#pragma once
// The operations of the stable services on a KyrStableClient: commits, users, locks, SRS,
// feature classes, the model tree, data tables, feature attribute values, feature descriptions
// and the SFS transfer in both directions. Each sends one request (or one request stream) to
// one method and converts what comes back; a reply stream is gathered whole in arrival order,
// and its first failure drops what was gathered. A reply that lacks a part it must have aborts
// the operation (a panic naming the field); the export frame reports it as "Panic: '…'".
//
// The look-ups `get_srs_by_id`, `get_feature_class_description` and `get_feature_description`
// are awaited by the feature downloads as well as by their exports: each opens its own INFO
// span (named after it, target kTarget, no fields) when tracing is enabled for it, and behaves
// the same with tracing off.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr_helper/error.hpp"

class SrsDefinition; // the server's SRS message (kyr_srs.pb.h)

namespace kyr3_api::stable_api {

using kyr_helper::Result;
using kyr_helper::Status;

inline constexpr std::string_view kTarget = "kyr3_api::stable_api";

/// The size of the chunks an SFS upload cuts its buffers into.
inline constexpr std::size_t kSfsChunkBytes = 1'000'000;
/// The highest part index an SFS download accepts from the server: a larger chunk id would make
/// the part lists grow without bound, so the download fails instead.
inline constexpr std::uint64_t kMaxSfsPartIndex = 1u << 20;
/// The most bytes an SFS download gathers over all its parts, properties and images: the whole
/// download is held in memory and copied once more into the result, so a server that keeps
/// sending fails the download instead of exhausting memory.
inline constexpr std::uint64_t kMaxSfsDownloadBytes = std::uint64_t{1} << 31;

// ---- commits -------------------------------------------------------------------------------
Result<CommitAbi> create_commit(KyrStableClient& client, std::string message);
Result<std::vector<CommitAbi>> list_commits(KyrStableClient& client);
Result<std::vector<CommitAbi>> list_commits_by_feature(KyrStableClient& client, std::int64_t feature_id);

// ---- users ---------------------------------------------------------------------------------
Result<UserAbi> get_user_by_name(KyrStableClient& client, std::string name);
Result<std::vector<UserAbi>> list_owners(KyrStableClient& client);
Result<std::vector<UserAbi>> list_all_owners(KyrStableClient& client);

// ---- locks ---------------------------------------------------------------------------------
Result<LockInfoAbi> acquire_lock(KyrStableClient& client, std::int64_t feature_id,
                                 std::optional<BoundingBox> area, std::optional<double> safe_area_width);
Status release_lock(KyrStableClient& client, std::string lock);
Result<std::vector<LockInfoAbi>> get_lock_infos(KyrStableClient& client, std::int64_t feature_id);

// ---- SRS -----------------------------------------------------------------------------------
/// A bad EPSG text fails with "Passed EPSG code, but no code number" before anything is sent.
Result<SrsAbi> create_srs(KyrStableClient& client, std::string name, SrsParamTypeAbi format,
                          std::string definition, std::string code_type, std::string code);
/// The server's SRS message as it arrived, every field included; its export writes the five
/// fields of an SrsAbi.
Result<::SrsDefinition> get_srs_by_id(KyrStableClient& client, std::int32_t srs_id);
Result<std::vector<SrsAbi>> list_srs(KyrStableClient& client);

// ---- feature classes -----------------------------------------------------------------------
Result<std::vector<SimpleFeatureClassDescriptionWithFeatureCountAbi>> list_feature_classes(
    KyrStableClient& client);
/// A reply without owner or SRS aborts ("owner field is set", "srs field is set").
Result<FeatureClassDescriptionAbi> get_feature_class_description(KyrStableClient& client,
                                                                 std::int64_t feature_class_id);

// ---- model tree ----------------------------------------------------------------------------
Result<DivaElementAbi> create_element(KyrStableClient& client, NewElementAbi element);
/// An `Unknown` target type aborts with "Sending a Unknown value is not supported".
Result<NodeLinkAbi> create_link_adjacency(KyrStableClient& client, std::int64_t parent_id, std::int64_t ref_id,
                                          TargetTypeAbi target_type, std::int32_t owner_id,
                                          std::int64_t sibling_rank);
Status delete_link_adjacency(KyrStableClient& client, std::int64_t node_link_id);
Result<ChildElementInfosAbi> get_all_child_element_infos_for_node_link(KyrStableClient& client,
                                                                      std::int64_t node_link_id);
Result<std::vector<ElementWithParentCountAbi>> list_elements(KyrStableClient& client,
                                                             std::optional<std::int32_t> owner_id);
Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_recursive(KyrStableClient& client,
                                                                             std::int64_t id);

// ---- data tables ---------------------------------------------------------------------------
Result<std::vector<TableDescriptionAbi>> list_all_tables(KyrStableClient& client);
/// A column of type Unknown aborts with "Sending a Unknown value is not supported".
Result<DataTableAbi> get_table_values(KyrStableClient& client, DataTableDescriptionAbi table,
                                      std::vector<DataTableColumnAbi> columns);
Status delete_record(KyrStableClient& client, DataTableDescriptionAbi table, DataTableColumnValueAbi key);
Status insert_record(KyrStableClient& client, DataTableDescriptionAbi table,
                     std::vector<DataTableColumnValueAbi> values);
Status update_table_values(KyrStableClient& client, DataTableDescriptionAbi table,
                           std::vector<DataTableColumnValueAbi> values, DataTableColumnValueAbi key);

// ---- feature attribute values --------------------------------------------------------------
Result<FeatureAttributeValuesAbi> get_feature_attribute_values(KyrStableClient& client, std::int64_t feature_id,
                                                               std::optional<std::int64_t> optional_id);
Result<std::vector<ConstrainedValueEntry>> get_constrained_value_map(KyrStableClient& client,
                                                                    std::vector<std::int64_t> ids,
                                                                    ConstrainedValueMapMode option);
Status update_feature_attribute_values(KyrStableClient& client, std::int64_t feature_id,
                                       std::vector<FeatureAttributeInAbi> attributes,
                                       std::optional<std::string> optional_text);

// ---- feature descriptions ------------------------------------------------------------------
Result<std::vector<FeatureDescriptionAbi>> list_features_of_class2(KyrStableClient& client,
                                                                   std::int64_t feature_class_id);
/// A reply without its bounding box aborts ("bbox field is set").
Result<FeatureDescriptionAbi> get_feature_description(KyrStableClient& client, std::int64_t feature_id);
Result<FeatureDescriptionAbi> get_feature_description_for_lock(KyrStableClient& client, std::string lock);
Status delete_feature(KyrStableClient& client, std::int64_t feature_id);

// ---- SFS transfer --------------------------------------------------------------------------
/// The feature's parts as SFS texts. A chunk id above kMaxSfsPartIndex or more than
/// kMaxSfsDownloadBytes in all fail the download;
/// parts beyond the larger of 1 and the number of sub-features are left out with a warning.
Result<DownloadSfsResultAbi> download_feature_as_sfs(KyrStableClient& client, DownloadSfsRequest request);
/// The header, then every buffer in chunks of kSfsChunkBytes (geometry, properties, images).
Result<FeatureDescriptionAbi> upload_new_feature_from_sfs(KyrStableClient& client, UploadFeatureFromSfs upload);
Status update_feature_from_sfs(KyrStableClient& client, UpdateFeatureFromSfs update);

/// One chunk of an SFS upload: which list (0 geometry, 1 properties, 2 images), the buffer's
/// index in its list, and the bytes.
struct SfsChunk {
  std::int32_t chunk_type = 0;
  std::int64_t chunk_id = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const SfsChunk&, const SfsChunk&) = default;
};

/// Yields the chunks of an upload in sending order, one at a time (a copy of each chunk).
class SfsChunkSequence {
public:
  SfsChunkSequence(const std::vector<ByteList>& geometry, const std::vector<ByteList>& property_values,
                   const std::vector<std::optional<ByteList>>& images)
      : geometry_(&geometry), properties_(&property_values), images_(&images) {}
  /// The next chunk; nullopt after the last.
  std::optional<SfsChunk> next();

private:
  const ByteList* buffer(std::size_t list, std::size_t index) const;
  const std::vector<ByteList>* geometry_;
  const std::vector<ByteList>* properties_;
  const std::vector<std::optional<ByteList>>* images_;
  std::size_t list_ = 0;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};
/// The chunk sequence of an upload's geometry, property and image buffers (which must outlive it).
inline SfsChunkSequence sfs_chunk_sequence(const std::vector<ByteList>& geometry,
                                           const std::vector<ByteList>& property_values,
                                           const std::vector<std::optional<ByteList>>& attached_image_data) {
  return SfsChunkSequence(geometry, property_values, attached_image_data);
}
/// The next chunk of the sequence in sending order; nullopt after the last.
inline std::optional<SfsChunk> next_sfs_chunk(SfsChunkSequence& chunks) { return chunks.next(); }

} // namespace kyr3_api::stable_api
