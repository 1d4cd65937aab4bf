#pragma once
// KyrFeatureClassApi of the stand-in: feature classes kept in memory with their attributes,
// properties (each with an id of its own), aliases, tags, SRS, protection and snapshots.
// Refusals carry the server's error name as JSON text in the status details. Known SRS ids:
// 4326 and 25832; a protected class cannot be deleted (AccessDenied).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/feature_access.hpp"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

class FeatureClassService final : public ::KyrFeatureClassApi::Service {
public:
  explicit FeatureClassService(ServerState& state) : state_(state) {}

  grpc::Status create_feature_class(grpc::ServerContext*, const ::CreateFeatureClassRequest*,
                                    ::FeatureClassDescription*) override;
  grpc::Status create_feature_class_snapshot(grpc::ServerContext*, const ::CreateFeatureClassSnapshotRequest*,
                                             ::CreateFeatureClassSnapshotResponse*) override;
  grpc::Status delete_feature_class(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status protect_feature_class(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status deprotect_feature_class(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status rename_feature_class(grpc::ServerContext*, const ::RenameFeatureClassRequest*,
                                    ::RenameFeatureClassResponse*) override;
  grpc::Status chown_feature_class(grpc::ServerContext*, const ::ChownFeatureClassRequest*, ::Empty*) override;
  grpc::Status change_feature_class_tag(grpc::ServerContext*, const ::ChangeFeatureClassTagRequest*,
                                        ::Empty*) override;
  grpc::Status change_feature_class_srs(grpc::ServerContext*, const ::ChangeFeatureClassSrsRequest*,
                                        ::Empty*) override;
  grpc::Status change_feature_class_srs_without_transformations(grpc::ServerContext*,
                                                                const ::ChangeFeatureClassSrsRequest*,
                                                                ::Empty*) override;
  grpc::Status reset_full_model(grpc::ServerContext*, const ::Empty*,
                                grpc::ServerWriter<::FeatureClassData>*) override;
  grpc::Status setup_feature_class_widget(grpc::ServerContext*, const ::IdRequest*,
                                          grpc::ServerWriter<::FeatureWithAttributes>*) override;

  grpc::Status add_feature_attribute(grpc::ServerContext*, const ::AddFeatureAttributeRequest*,
                                     ::FeatureAttributeDescription*) override;
  grpc::Status update_constrained_feature_attribute(grpc::ServerContext*,
                                                    const ::UpdateConstrainedFeatureAttributeRequest*,
                                                    ::FeatureAttributeDescription*) override;
  grpc::Status rename_feature_attribute(grpc::ServerContext*, const ::RenameFeatureAttributeRequest*,
                                        ::FeatureAttributeDescription*) override;
  grpc::Status delete_feature_attribute(grpc::ServerContext*, const ::DeleteFeatureAttributeRequest*,
                                        ::Empty*) override;
  grpc::Status resolve_feature_attribute_by_name(grpc::ServerContext*,
                                                 const ::ResolveFeatureAttributeByNameRequest*,
                                                 ::FeatureAttributeDescription*) override;
  grpc::Status add_feature_property(grpc::ServerContext*, const ::AddFeaturePropertyRequest*,
                                    ::FeaturePropertyDescription*) override;
  grpc::Status rename_feature_property(grpc::ServerContext*, const ::RenameFeaturePropertyRequest*,
                                       ::FeaturePropertyDescription*) override;
  grpc::Status delete_feature_property(grpc::ServerContext*, const ::DeleteFeaturePropertyRequest*,
                                       ::Empty*) override;

  grpc::Status CreateUpdateAttributeAlias(grpc::ServerContext*, const ::CreateUpdateAttributeAliasRequest*,
                                          ::AliasComplete*) override;
  grpc::Status GetAttributeAlias(grpc::ServerContext*, const ::GetAttributeAliasRequest*,
                                 ::AliasComplete*) override;
  grpc::Status DeleteAttributeAlias(grpc::ServerContext*, const ::GetAttributeAliasRequest*, ::Empty*) override;
  grpc::Status ListAttributeAliases(grpc::ServerContext*, const ::IdRequest*, ::ListAliasesResponse*) override;
  grpc::Status CreateUpdatePropertyAlias(grpc::ServerContext*, const ::CreateUpdateAttributeAliasRequest*,
                                         ::AliasComplete*) override;
  grpc::Status GetPropertyAlias(grpc::ServerContext*, const ::DeleteFeaturePropertyRequest*,
                                ::AliasComplete*) override;
  grpc::Status DeletePropertyAlias(grpc::ServerContext*, const ::DeleteFeaturePropertyRequest*,
                                   ::Empty*) override;
  grpc::Status ListPropertyAliases(grpc::ServerContext*, const ::IdRequest*, ::ListAliasesResponse*) override;
  /// The class of a feature created over the create stream or as SFS.
  grpc::Status get_fc_description_of_feature(grpc::ServerContext*, const ::ObjectIdRequest*,
                                             ::FeatureClassDescription*) override;

  /// Names owners by id (users before groups); without it a class's owner is named "user <id>".
  void set_owner_names(std::function<std::optional<std::string>(std::int32_t)> names) { owner_names_ = std::move(names); }
  /// Told each owner id a class is given (made, copied or given away), so that no user made later
  /// takes an id that already owns classes. Called with the service's lock held.
  void set_owner_noted(std::function<void(std::int32_t)> noted) { owner_noted_ = std::move(noted); }
  /// Finds a registered SRS by id; without it classes know only EPSG 4326 and 25832. Called
  /// without the service's own lock held.
  void set_srs_lookup(std::function<std::optional<::SrsDefinition>(std::int32_t)> lookup) {
    srs_lookup_ = std::move(lookup);
  }
  /// Asked before a class is deleted: a refusal keeps the class (its features are still used).
  void set_deletion_check(std::function<grpc::Status(std::int64_t)> check) { deletion_check_ = std::move(check); }

  /// The level a user holds on a class (its id and owner id); -1: none. Without it no caller
  /// holds any. Called with the service's lock held. Reading a class needs level 1,
  /// changing it 2; deleting, protecting and giving it away 4.
  /// The hook answers for any target of rights: kind 0 classes, 1 elements, 2 model properties.
  void set_access(std::function<int(const std::string& user, int kind, std::int64_t target, std::int32_t owner_id)> access) {
    access_ = std::move(access);
  }
  /// The level the caller of the running call holds on a target of rights owned by `owner_id`.
  int caller_level_on(int kind, std::int64_t target, std::int32_t owner_id) const {
    return access_ ? access_(ServerState::current_caller(), kind, target, owner_id) : -1;
  }
  /// The level the caller of the running call holds on a class; none for an unknown class.
  std::optional<int> caller_level(std::int64_t id) const;
  /// Whether features may be written into the class: a known class must not be protected
  /// (refused with "feature class is protected"; the caller's right is the rights gate's);
  /// features of an unknown class are stored as they come.
  grpc::Status unprotected(std::int64_t id) const;
  /// Whether the caller holds `level` on the class (1 read, 2 write), refused as the class's own
  /// calls refuse ("no read access to feature class 3"); an unknown class passes (the call
  /// answers for it as it does). The checks of the calls on a class's features.
  grpc::Status class_access(std::int64_t id, int level) const;
  static constexpr int kRead = kReadAccess;
  static constexpr int kWrite = kWriteAccess;
  /// Whether the caller of the running call is an admin (level 4 on what it does not own).
  bool caller_is_admin() const { return caller_level_on(0, 0, kNoOwner) >= 4; }
  static constexpr std::int32_t kNoOwner = -1;

  /// Copies the features of a class into its snapshot (source class, copy, the copy's attribute
  /// id for each source attribute id); called without the service's own lock held.
  void set_snapshot_copy(
      std::function<void(std::int64_t, std::int64_t, const std::map<std::int64_t, std::int64_t>&)> copy) {
    snapshot_copy_ = std::move(copy);
  }

  /// Copies the selected features of a selection copy into it (source class, copy, the copy's
  /// attribute ids, the selected feature ids, the area or none) and gives the ids it rejected;
  /// called without the service's own lock held.
  using SelectionCopy = std::function<std::vector<std::int64_t>(
      std::int64_t, std::int64_t, const std::map<std::int64_t, std::int64_t>&, const std::vector<std::int64_t>&,
      const ::AreaLimiter*)>;
  void set_selection_copy(SelectionCopy copy) { selection_copy_ = std::move(copy); }

  /// The class of an attribute (or of a constrained attribute's source column named by id), and
  /// of a class property; none when no class has it.
  std::optional<std::int64_t> class_of_attribute(const ::FeatureAttributeIdentifier& id) const;
  std::optional<std::int64_t> class_of_property(const ::FeaturePropertyIdentifier& id) const;

  /// A copy of every stored class, by id (for the stable feature class service).
  std::map<std::int64_t, ::FeatureClassDescription> descriptions() const;
  std::optional<::FeatureClassDescription> description(std::int64_t id) const;
  /// Deletes every class the owner holds, as a deletion of each would (a dropped user takes its
  /// data with it).
  void drop_classes_of_owner(std::int32_t owner_id);
  /// A stored SRS by id: the server's list, else the two it always knows.
  std::optional<::SrsDefinition> srs_by_id(std::int32_t id) const;
  /// The SRS changes a feature's stored coordinates have still to go through, in order: a class
  /// SRS changed with transformation adds one to each feature the class holds then. A download
  /// moves the stored points through them.
  std::vector<std::pair<::SrsDefinition, ::SrsDefinition>> coordinate_steps(std::int64_t feature_id) const;

private:
  // Whether a request of `added` bytes leaves the class listing within what a reply may be
  // (every class's description goes into one listing): a refusal, or OK. `hold` keeps every
  // other request that can grow the listing waiting until the handler that asked has made its
  // change, so that two of them never pass the check together on the same room.
  struct ListingRoom {
    std::unique_lock<std::mutex> hold;
    grpc::Status status;
  };
  ListingRoom listing_room(std::size_t added) const;
  int level_locked(const ::FeatureClassDescription& fc) const;
  grpc::Status require_level(const ::FeatureClassDescription& fc, int level) const;
  // The class of the id when the caller holds `level` on it and, with `unprotected`, it is not
  // protected; otherwise the refusal. Called with the mutex held.
  grpc::Status class_for(std::int64_t id, int level, bool unprotected, ::FeatureClassDescription*& fc);
  grpc::Status set_protection(grpc::ServerContext* context, const char* method, const ::IdRequest* request,
                              bool is_protected);
  grpc::Status set_srs(grpc::ServerContext* context, const char* method, const ::ChangeFeatureClassSrsRequest* request,
                       bool transform);
  std::string owner_name(std::int32_t id) const;
  void give_owner(::FeatureClassDescription& fc, std::int32_t id) const;

  ServerState& state_;
  std::function<std::optional<std::string>(std::int32_t)> owner_names_;
  std::function<std::optional<::SrsDefinition>(std::int32_t)> srs_lookup_;
  std::function<void(std::int32_t)> owner_noted_;
  std::function<grpc::Status(std::int64_t)> deletion_check_;
  std::function<int(const std::string&, int, std::int64_t, std::int32_t)> access_;
  std::function<void(std::int64_t, std::int64_t, const std::map<std::int64_t, std::int64_t>&)> snapshot_copy_;
  SelectionCopy selection_copy_;
  mutable std::mutex mutex_;
  mutable std::mutex growth_mutex_; // taken before mutex_, by listing_room
  std::map<std::int64_t, std::vector<std::pair<::SrsDefinition, ::SrsDefinition>>> coordinate_steps_;
  std::int64_t next_class_id_ = 1;
  std::int64_t next_item_id_ = 1; // attributes, properties and constrained columns
  std::map<std::int64_t, ::FeatureClassDescription> classes_;
  std::map<std::int64_t, ::AliasComplete> attribute_aliases_; // by attribute id
  std::map<std::int64_t, ::AliasComplete> property_aliases_;  // by property id
};

} // namespace kyr_storage_server::services
