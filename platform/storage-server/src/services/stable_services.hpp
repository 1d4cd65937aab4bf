#pragma once
// The eight stable services of the stand-in over one StableStore (rules in stable.hpp). Every
// call is recorded and admitted like the other services' calls; a scripted refusal of a
// server-streaming method with `after_messages` n sends n items first, then ends with the
// refusal.

#include "kyr_data_table.grpc.pb.h"
#include "kyr_diva.grpc.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_srs.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"
#include "kyr_users.grpc.pb.h"
#include "services/feature_class_service.hpp"
#include "services/gated_service.hpp"

namespace kyr_storage_server::services {

/// What every stable service works on.
struct StableContext {
  ServerState& state;
  StableStore& store;
  const FeatureClassService& classes;
};

class StableCommitsService final : public ::KyrStableCommitsApi::Service {
public:
  explicit StableCommitsService(StableContext c) : c_(c) {}
  grpc::Status CreateCommit(grpc::ServerContext*, const ::CreateCommitRequest*, ::CommitDesc*) override;
  grpc::Status ListCommits(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::CommitDesc>*) override;
  grpc::Status ListCommitsByFeature(grpc::ServerContext*, const ::ObjectIdRequest*,
                                    grpc::ServerWriter<::CommitDesc>*) override;

private:
  StableContext c_;
};

class StableUserService final : public ::KyrStableUserApi::Service {
public:
  explicit StableUserService(StableContext c) : c_(c) {}
  grpc::Status GetUserByName(grpc::ServerContext*, const ::UserNameRequest*, ::User*) override;
  grpc::Status ListAllOwners(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::User>*) override;
  grpc::Status ListOwners(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::User>*) override;

private:
  StableContext c_;
};

class StableLockService final : public ::KyrStableLockApi::Service {
public:
  explicit StableLockService(StableContext c) : c_(c) {}
  grpc::Status AcquireLock(grpc::ServerContext*, const ::AcquireLockRequest*, ::LockInfo*) override;
  grpc::Status GetFeatureDescriptionForLock(grpc::ServerContext*, const ::CreateCommitRequest*,
                                            ::FeatureDescription*) override;
  grpc::Status GetLockInfos(grpc::ServerContext*, const ::ObjectIdRequest*, grpc::ServerWriter<::LockInfo>*) override;
  grpc::Status ReleaseLock(grpc::ServerContext*, const ::CreateCommitRequest*, ::Empty*) override;

private:
  StableContext c_;
};

class StableSrsService final : public ::KyrStableSrsApi::Service {
public:
  explicit StableSrsService(StableContext c) : c_(c) {}
  grpc::Status CreateSrs(grpc::ServerContext*, const ::CreateSrsRequest*, ::SrsDefinition*) override;
  grpc::Status GetSrsById(grpc::ServerContext*, const ::SrsIdRequest*, ::SrsDefinition*) override;
  grpc::Status ListSrs(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::SrsDefinition>*) override;

private:
  StableContext c_;
};

class StableFeatureClassService final : public ::KyrStableFeatureClassApi::Service {
public:
  explicit StableFeatureClassService(StableContext c) : c_(c) {}
  grpc::Status GetFeatureClassDescription(grpc::ServerContext*, const ::ObjectIdRequest*,
                                          ::FeatureClassDescription*) override;
  grpc::Status GetFeatureClassDescriptions(grpc::ServerContext*, const ::Empty*,
                                           grpc::ServerWriter<::SimpleFeatureClassDescriptionWithFeatureCount>*) override;

private:
  StableContext c_;
};

class StableDivaService final : public ::KyrStableDivaApi::Service {
public:
  explicit StableDivaService(StableContext c) : c_(c) {}
  grpc::Status CreateElement(grpc::ServerContext*, const ::CreateElementRequest*, ::DivaElement*) override;
  grpc::Status CreateLinkAdjacency(grpc::ServerContext*, const ::CreateLinkAdjacencyRequest*, ::NodeLink*) override;
  grpc::Status DeleteLinkAdjacency(grpc::ServerContext*, const ::ObjectIdRequest*, ::Empty*) override;
  grpc::Status GetAllChildElementInfosForNodeLink(grpc::ServerContext*, const ::ObjectIdRequest*,
                                                  ::GetAllChildElementInfosForNodeLinkResponse*) override;
  grpc::Status ListElements(grpc::ServerContext*, const ::ListElementsRequest*,
                            grpc::ServerWriter<::ElementWithParentCount>*) override;
  grpc::Status ListDivaPropertyValues(grpc::ServerContext*, const ::ObjectIdRequest*,
                                      grpc::ServerWriter<::DivaPropertyValue>*) override;

private:
  StableContext c_;
};

/// The model tree's management service over the same elements and links.
class DivaService final : public ::KyrDiva::Service {
public:
  explicit DivaService(StableContext c) : c_(c) {}
  grpc::Status ChownElement(grpc::ServerContext*, const ::ChownFeatureClassRequest*, ::Empty*) override;
  grpc::Status ChownDivaPropertyDesc(grpc::ServerContext*, const ::ChangeFeatureClassSrsRequest*, ::Empty*) override;
  grpc::Status CreateDivaPropertyDesc(grpc::ServerContext*, const ::CreateDivaPropertyDescRequest*,
                                      ::DivaPropertyDesc*) override;
  grpc::Status CreateDivaPropertyValue(grpc::ServerContext*, const ::CreateDivaPropertyValueRequest*, ::Empty*) override;
  grpc::Status DeleteElement(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status DeleteDivaPropertyDesc(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status DeleteDivaPropertyValue(grpc::ServerContext*, const ::DeleteDivaPropertyValueRequest*, ::Empty*) override;
  grpc::Status FetchAllChildrenMatchingFilterForOgcApi(grpc::ServerContext*,
                                                       const ::FetchAllChildrenMatchingFilterForOgcApiRequest*,
                                                       grpc::ServerWriter<::OgcFeatureFilterResponse>*) override;
  grpc::Status ForceUnlinkFeature(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status GetBboxFromDiva(grpc::ServerContext*, const ::GetFeatureBboxTransformedRequest*,
                               ::GetBboxFromDivaResponse*) override;
  grpc::Status GetGeometryIdsFromDiva(grpc::ServerContext*, const ::IdRequest*,
                                      grpc::ServerWriter<::LinkAndGeometryId>*) override;
  grpc::Status GetLinkedElement(grpc::ServerContext*, const ::IdRequest*, ::LinkedElement*) override;
  grpc::Status GetDivaPropertyDesc(grpc::ServerContext*, const ::IdRequest*, ::DivaPropertyDesc*) override;
  grpc::Status GetParentLabelsByRankOfFeatures(grpc::ServerContext*, const ::GetParentLabelsByRankOfFeaturesRequest*,
                                               grpc::ServerWriter<::DiVaLabel>*) override;
  grpc::Status ListAllElementLinks(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status ListAllElements(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::DivaElement>*) override;
  grpc::Status ListAllFeatureLinks(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status ListAllLinks(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status ListElementChildren(grpc::ServerContext*, const ::IdRequest*, grpc::ServerWriter<::LinkedElement>*) override;
  grpc::Status ListFeatureChildren(grpc::ServerContext*, const ::IdRequest*, grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status ListModelsOfFeature(grpc::ServerContext*, const ::IdRequest*, grpc::ServerWriter<::DivaElement>*) override;
  grpc::Status ListDivaPropertyDesc(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::DivaPropertyDesc>*) override;
  grpc::Status ListDivaPropertyValues(grpc::ServerContext*, const ::ListDivaPropertyValuesRequest*,
                                      grpc::ServerWriter<::DivaPropertyValue>*) override;
  grpc::Status ListParentsForFeature(grpc::ServerContext*, const ::IdRequest*, grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status RemoveAutoSorting(grpc::ServerContext*, const ::ObjectIdRequest*, ::Empty*) override;
  grpc::Status RenameElement(grpc::ServerContext*, const ::RenameFeatureClassRequest*, ::Empty*) override;
  grpc::Status RenameDivaPropertyDesc(grpc::ServerContext*, const ::RenameFeatureClassRequest*, ::Empty*) override;
  grpc::Status SetAutoSorting(grpc::ServerContext*, const ::SetAutoSortingRequest*, ::SetAutoSortingResponse*) override;
  grpc::Status SortDivaElementsBy(grpc::ServerContext*, const ::SetAutoSortingRequest*,
                                  grpc::ServerWriter<::NodeLink>*) override;
  grpc::Status UpdateLinkSiblingRank(grpc::ServerContext*, const ::UpdateLinkSiblingRankRequest*, ::Empty*) override;
  grpc::Status UpdateDivaPropertyValue(grpc::ServerContext*, const ::CreateDivaPropertyValueRequest*, ::Empty*) override;

private:
  StableContext c_;
};

class StableDataTableService final : public ::KyrStableDataTableApi::Service {
public:
  explicit StableDataTableService(StableContext c) : c_(c) {}
  grpc::Status DeleteRecord(grpc::ServerContext*, const ::DeleteRecordRequest*, ::Empty*) override;
  grpc::Status GetTableValues(grpc::ServerContext*, const ::GetTableValuesRequest*, ::DataTable*) override;
  grpc::Status InsertRecord(grpc::ServerContext*, const ::InsertRecordRequest*, ::Empty*) override;
  grpc::Status ListAllTables(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::TableDescription>*) override;
  grpc::Status UpdateTableValues(grpc::ServerContext*, const ::UpdateTableValuesRequest*, ::Empty*) override;

private:
  StableContext c_;
};

class StableFeatureService final : public ::KyrStableFeatureApi::Service {
public:
  explicit StableFeatureService(StableContext c) : c_(c) {}
  grpc::Status DeleteFeature(grpc::ServerContext*, const ::ObjectIdRequest*, ::Empty*) override;
  grpc::Status DownloadFeatureAsSfs(grpc::ServerContext*, const ::DownloadFeatureAsSfsRequest*,
                                    grpc::ServerWriter<::DownloadFeatureAsSfsResponse>*) override;
  grpc::Status GetFeatureAttributeValues(grpc::ServerContext*, const ::GetFeatureAttributeValuesRequest*,
                                         ::GetFeatureAttributeValuesResponse*) override;
  grpc::Status GetFeatureDescription(grpc::ServerContext*, const ::ObjectIdRequest*, ::FeatureDescription*) override;
  grpc::Status GetFeatureDescriptionsOfFeatureClass(grpc::ServerContext*, const ::ObjectIdRequest*,
                                                    grpc::ServerWriter<::FeatureDescription>*) override;
  grpc::Status GetValuesForAttribute(grpc::ServerContext*, const ::GetParentLabelsByRankOfFeaturesRequest*,
                                     grpc::ServerWriter<::ConstraintValueList>*) override;
  grpc::Status UpdateFeatureAttributeValues(grpc::ServerContext*, const ::UpdateFeatureAttributeValuesRequest*,
                                            ::Empty*) override;
  grpc::Status serve_UpdateFeatureFromSfs(grpc::ServerContext* context,
                                          grpc::ServerReaderInterface<::UpdateFeatureFromSfsRequest>* reader,
                                          ::Empty* reply);
  grpc::Status serve_UploadNewFeatureFromSfs(grpc::ServerContext* context,
                                             grpc::ServerReaderInterface<::UploadNewFeatureFromSfsRequest>* reader,
                                             ::FeatureDescription* reply);
  /// The bodies of its client streams, which the gated service runs over the judged stream.
  StreamBodies client_streams();

private:
  StableContext c_;
};

/// Whether the caller holds `level` (FeatureClassService::kRead, kWrite) on the class of a stored
/// feature: reading a feature (its description, attribute values, geometry, locks, hulls) needs
/// read access, changing it (deleting, locking, updating, its hulls and textures) write access.
/// A feature the tables do not know passes: the call answers for it as it does. `_locked`: the
/// caller holds `c.store.mutex`.
grpc::Status feature_access_locked(StableContext c, std::int64_t feature_id, int level);
grpc::Status feature_access(StableContext c, std::int64_t feature_id, int level);
/// A lock on the whole feature for a download with lock; its key through `key`.
grpc::Status take_feature_lock(StableContext c, std::int64_t feature_id, std::string* key);
/// The feature a lock is held on, when the lock is known.
std::optional<std::int64_t> locked_feature(StableContext c, const std::string& key);
/// Gives back a lock taken for a download whose call failed before it was handed over.
void return_feature_lock(StableContext c, const std::string& key);
/// The lock of an update stream: it must be held on the feature; released unless kept.
grpc::Status check_feature_lock(StableContext c, const std::string& key, std::int64_t feature_id, bool keep);
/// The owner of an element (kind 1) or a model property (kind 2), for rights on them.
std::optional<std::int32_t> right_target_owner(StableStore& store, int kind, std::int64_t id);
/// Refuses the deletion of a feature class whose features are placed in the model tree, naming
/// their links, or whose features another user holds locks on.
grpc::Status class_deletion_refusal(StableContext c, std::int64_t class_id);

} // namespace kyr_storage_server::services
