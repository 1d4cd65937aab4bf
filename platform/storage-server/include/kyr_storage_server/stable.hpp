#pragma once
// The tables of the stand-in's stable services: commits, owners, locks, SRS, the model tree,
// data tables, features stored as SFS chunks (one version per upload or update) with their
// attribute values. Tests seed what the stable services cannot create themselves (owners' access
// levels, data tables, model-tree property values) and read what the services stored.
//
// Rules of the stand-in (a real server may differ):
//  - locks: a whole-feature lock clashes with any lock on the feature (CannotLockGeometryFully);
//    an area lock clashes with a whole-feature lock (GeometryFullyLocked) and with an area lock
//    whose axis-aligned extent overlaps its own (AreaAlreadyLocked). Lock state 2: whole
//    feature, 1: area. Unknown keys: LockNotFound.
//  - an upload or update without a commit id gets a commit of its own ("auto-created commit");
//    a commit's message is edited by its author or an admin.
//  - a download sends each part's geometry in chunks of `download_chunk_bytes`; the first chunk
//    of each part carries its sub-feature kind, attribute values and image metadata; then the
//    property and image chunks.
//  - ListOwners lists the owners with write or admin rights; ListAllOwners every owner.
//  - model tree (KyrDiva): property values are kept per (element, description) and shown below
//    the element's first link; the stable listing of a link gives the values of its element,
//    then those of the elements above it, nearest first; sorting renumbers the sibling ranks 0, 1, … in the asked order
//    (by a property value's text, or by label for any other criterion; features by the value of
//    their class's attribute of that name, numbers as numbers, features without one last),
//    recursively through the links below; an automatic rule is also kept as the value of the
//    model property "M_AUTO_SORTING" on the node's element and sorts in links created below it; the box below a node is
//    the axis-aligned extent of the features' boxes, answered in the requested SRS as given (no
//    transformation) or by SRS id 0; the OGC search walks the links depth first by sibling rank.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyr_common.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_srs.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_users.pb.h"

namespace kyr_storage_server {

/// One stored version of a feature's SFS contents.
struct SfsVersion {
  std::int64_t id = 0; // the version's id (KyrCommits)
  std::int64_t commit_id = 0;
  /// Per chunk type (0 geometry, 1 properties, 2 images): the reassembled buffer per chunk id.
  std::map<int, std::map<std::int64_t, std::string>> buffers;
  std::vector<::FeatureAttribute> attribute_values;
  std::vector<::AttributeMap> sub_features;
  /// The class properties that the property text's columns belong to, in column order.
  std::vector<std::int64_t> property_ids;
};

struct StableFeature {
  ::FeatureDescription description;
  std::vector<SfsVersion> versions;
  std::map<std::int64_t, ::AttributeValue> attribute_values; // by attribute id
  /// The points of a feature stored from a create stream (as its latest update left them).
  std::optional<std::int64_t> vertex_count;
};

struct StableLock {
  std::string key;
  std::int64_t feature_id = 0;
  std::optional<::BoundingBox> area;
  std::string owner;
  std::int64_t created_at = 0; // seconds since 1970
};

struct StableTable {
  ::TableDescription description;
  std::vector<::DataTableColumn> columns; // the key column first
  std::vector<std::map<std::string, ::DataTableValue>> rows;
};

class StableStore {
public:
  // Seeding and inspection by tests (and by the services).
  void add_owner(std::int32_t id, std::string name, int right);
  /// A table with its key column (first of `columns`); returns nothing.
  void add_table(std::string schema, std::string name, std::int32_t database_id,
                 std::vector<::DataTableColumn> columns);
  std::optional<StableTable> table(const std::string& schema, const std::string& name) const;
  /// A property value shown below its element link's node link.
  void add_diva_property_value(::DivaPropertyValue value);
  std::optional<StableFeature> feature(std::int64_t id) const;
  std::vector<StableLock> locks() const;
  std::vector<::CommitDesc> commits() const;
  /// The size of the geometry chunks of downloads (1,000,000 unless changed).
  void set_download_chunk_bytes(std::size_t n);
  /// Stores a feature's attribute value and keeps it as the attribute's next version; the
  /// caller holds `mutex`.
  void set_attribute_value(std::int64_t feature_id, std::int64_t attribute_id, const ::AttributeValue& value);

  // Used by the services; every member is guarded by `mutex`.
  mutable std::mutex mutex;
  std::int64_t next_commit_id = 1;
  std::int64_t next_version_id = 1;
  std::int64_t next_lock = 1;
  std::int32_t next_srs_id = 100000;
  std::int64_t next_element_id = 1;
  std::int64_t next_link_id = 1;
  std::size_t download_chunk_bytes = 1'000'000;
  std::vector<::CommitDesc> commit_list;
  /// The user who made each commit, by commit id (commits made with no user known have none).
  std::map<std::int64_t, std::string> commit_authors;
  std::map<std::int64_t, std::vector<std::int64_t>> commits_by_feature;
  /// The users, from the one store the user service keeps (set by the server): GetUserByName,
  /// ListOwners and ListAllOwners answer from it, so they agree with ListUsers. Called with
  /// `mutex` held.
  std::function<std::vector<::User>()> owner_list;
  /// Forgets what the other stores keep of a deleted feature (texture, geometry, hulls, levels
  /// of detail, tasks; set by the server). Called with `mutex` held.
  std::function<void(std::int64_t feature_id)> feature_deleted;
  /// Puts an owner into that store (`add_owner`), replacing one of the same id.
  std::function<void(std::int32_t id, std::string name, int right)> owner_seed;
  std::vector<StableLock> lock_list;
  std::map<std::int32_t, ::SrsDefinition> srs;
  std::map<std::int64_t, ::DivaElement> elements;
  std::map<std::int64_t, ::NodeLink> links;
  std::vector<::DivaPropertyValue> property_values;
  std::int64_t next_property_desc_id = 1;
  std::map<std::int64_t, ::DivaPropertyDesc> property_descs;
  /// The automatic sorting rule of a node link, as the JSON text the server answered with.
  std::map<std::int64_t, std::string> auto_sorting;
  /// The automatic sorting rule of a node link as asked: links created below it are sorted in.
  std::map<std::int64_t, ::SetAutoSortingRequest> auto_sort_rules;
  std::vector<StableTable> tables;
  std::map<std::int64_t, StableFeature> features;
  /// Every value an attribute of a feature had, in the order they were set.
  std::vector<::VersionedFeatureAttributeValue> attribute_versions;
};

} // namespace kyr_storage_server
