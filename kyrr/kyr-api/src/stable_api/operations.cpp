// The stable operations: each builds its request, calls its method through the handle's layer
// and converts the reply. The SFS transfer lives in sfs.cpp.

#include "kyr3_api/stable_api/operations.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "collectors.hpp"
#include "connection/requests.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_data_table.grpc.pb.h"
#include "kyr_diva.grpc.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_srs.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"
#include "kyr_users.grpc.pb.h"
#include "client_calls.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api::stable_api {

namespace {

using client_calls::call;
using client_calls::convert_reply;
using client_calls::discard;

using CommitsStub = ::KyrStableCommitsApi::Stub;
using UserStub = ::KyrStableUserApi::Stub;
using LockStub = ::KyrStableLockApi::Stub;
using SrsStub = ::KyrStableSrsApi::Stub;
using ClassStub = ::KyrStableFeatureClassApi::Stub;
using DivaStub = ::KyrStableDivaApi::Stub;
using TableStub = ::KyrStableDataTableApi::Stub;
using FeatureStub = ::KyrStableFeatureApi::Stub;

::ObjectIdRequest id_request(std::int64_t id) {
  ::ObjectIdRequest r;
  r.set_id(id);
  return r;
}

// The one-text request: the stable lock service declares ReleaseLock and
// GetFeatureDescriptionForLock over the commit service's CreateCommitRequest (the lock text in
// its text field), so both send that message.
::CreateCommitRequest text_request(std::string text) {
  ::CreateCommitRequest r;
  r.set_text(std::move(text));
  return r;
}

::DataTableDescription table_to_proto(DataTableDescriptionAbi&& table) {
  ::DataTableDescription out;
  out.set_table_name(std::move(table.table_name));
  out.set_schema_name(std::move(table.schema_name));
  return out;
}

UserAbi user(::User&& m) { return feature_class::user_from_proto(std::move(m)); }
SrsAbi srs(::SrsDefinition&& m) { return feature_class::srs_from_proto(std::move(m)); }
LockInfoAbi lock_info(::LockInfo&& m) { return feature_class::lock_info_from_proto(std::move(m)); }
CommitAbi commit(::CommitDesc&& m) { return commit_desc_from_proto(m); }
FeatureDescriptionAbi feature_description(::FeatureDescription&& m) {
  return feature_class::feature_description_from_proto(std::move(m));
}

// The stable services' streams gathered whole, each message converted as it arrives; the first
// failure drops what was gathered.
template <typename Stream>
Result<std::vector<UserAbi>> collect_owners(Stream& stream) {
  return collect_stream(stream, user);
}

template <typename Stream>
Result<std::vector<LockInfoAbi>> collect_lock_infos(Stream& stream) {
  return collect_stream(stream, lock_info);
}

template <typename Stream>
Result<std::vector<SrsAbi>> collect_srs_list(Stream& stream) {
  return collect_stream(stream, srs);
}

template <typename Stream>
Result<std::vector<FeatureDescriptionAbi>> collect_feature_descriptions(Stream& stream) {
  return collect_stream(stream, feature_description);
}

template <typename Stream>
Result<std::vector<ConstrainedValueEntry>> collect_constrained_values(Stream& stream) {
  return collect_stream(stream, [](::ConstraintValueList&& m) { return constrained_value_entry_from_proto(m); });
}

template <typename Stream>
Result<std::vector<TableDescriptionAbi>> collect_table_descriptions(Stream& stream) {
  return collect_stream(stream, [](::TableDescription&& m) { return feature_class::table_description_from_proto(std::move(m)); });
}

} // namespace

// ---- commits -------------------------------------------------------------------------------

Result<CommitAbi> create_commit(KyrStableClient& client, std::string message) {
  return convert_reply(call(client, &CommitsStub::PrepareAsyncCreateCommit, text_request(std::move(message)),
                            connection::SentOnce{"the creation of a commit"}),
                       commit);
}

Result<std::vector<CommitAbi>> list_commits(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &CommitsStub::ListCommits, ::Empty());
  return collect_commits(stream);
}

Result<std::vector<CommitAbi>> list_commits_by_feature(KyrStableClient& client, std::int64_t feature_id) {
  auto stream = client_calls::open_stream(client, &CommitsStub::ListCommitsByFeature, id_request(feature_id));
  return collect_commits(stream);
}

// ---- users ---------------------------------------------------------------------------------

Result<UserAbi> get_user_by_name(KyrStableClient& client, std::string name) {
  ::UserNameRequest r;
  r.set_name(std::move(name));
  return convert_reply(call(client, &UserStub::PrepareAsyncGetUserByName, r), user);
}

Result<std::vector<UserAbi>> list_owners(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &UserStub::ListOwners, ::Empty());
  return collect_owners(stream);
}

Result<std::vector<UserAbi>> list_all_owners(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &UserStub::ListAllOwners, ::Empty());
  return collect_owners(stream);
}

// ---- locks ---------------------------------------------------------------------------------

Result<LockInfoAbi> acquire_lock(KyrStableClient& client, std::int64_t feature_id, std::optional<BoundingBox> area,
                                 std::optional<double> safe_area_width) {
  ::AcquireLockRequest r;
  r.set_id(feature_id);
  if (area) *r.mutable_bbox() = bounding_box_to_proto(*area);
  if (safe_area_width) r.set_number(*safe_area_width);
  return convert_reply(call(client, &LockStub::PrepareAsyncAcquireLock, r,
                            connection::SentOnce{fmt::format("the lock of feature {}", feature_id)}), lock_info);
}

Status release_lock(KyrStableClient& client, std::string lock) {
  return discard(call(client, &LockStub::PrepareAsyncReleaseLock, text_request(std::move(lock)),
                      connection::SentOnce{"the release of a lock"}));
}

Result<std::vector<LockInfoAbi>> get_lock_infos(KyrStableClient& client, std::int64_t feature_id) {
  auto stream = client_calls::open_stream(client, &LockStub::GetLockInfos, id_request(feature_id));
  return collect_lock_infos(stream);
}

// ---- SRS -----------------------------------------------------------------------------------

Result<SrsAbi> create_srs(KyrStableClient& client, std::string name, SrsParamTypeAbi format, std::string definition,
                          std::string code_type, std::string code) {
  KYR_TRY_VOID(check_name(name, "SRS name"));
  KYR_TRY_VOID(check_no_nul(code_type, "SRS code type"));
  KYR_TRY_VOID(check_no_nul(code, "SRS code"));
  KYR_TRY(auto params, srs_code_from_proto(format, definition));
  ::CreateSrsRequest r;
  connection::SentOnce once{fmt::format("the creation of SRS '{}'", name)};
  r.set_name(std::move(name));
  r.set_code_type(std::move(code_type));
  r.set_code_name(std::move(code));
  *r.mutable_params() = std::move(params);
  return convert_reply(call(client, &SrsStub::PrepareAsyncCreateSrs, r, once), srs);
}

Result<::SrsDefinition> get_srs_by_id(KyrStableClient& client, std::int32_t srs_id) {
  kyr_helper::tracing::Span span(kTarget, "get_srs_by_id");
  ::SrsIdRequest r;
  r.set_id(srs_id);
  return call(client, &SrsStub::PrepareAsyncGetSrsById, r);
}

Result<std::vector<SrsAbi>> list_srs(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &SrsStub::ListSrs, ::Empty());
  return collect_srs_list(stream);
}

// ---- feature classes -----------------------------------------------------------------------

Result<std::vector<SimpleFeatureClassDescriptionWithFeatureCountAbi>> list_feature_classes(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &ClassStub::GetFeatureClassDescriptions, ::Empty());
  return collect_feature_class_descriptions(stream);
}

Result<FeatureClassDescriptionAbi> get_feature_class_description(KyrStableClient& client,
                                                                 std::int64_t feature_class_id) {
  kyr_helper::tracing::Span span(kTarget, "get_feature_class_description");
  return convert_reply(call(client, &ClassStub::PrepareAsyncGetFeatureClassDescription, id_request(feature_class_id)),
                       [](::FeatureClassDescription&& m) {
                         return feature_class::feature_class_description_from_proto(std::move(m));
                       });
}

// ---- model tree ----------------------------------------------------------------------------

Result<DivaElementAbi> create_element(KyrStableClient& client, NewElementAbi element) {
  KYR_TRY_VOID(check_name(element.label, "element label"));
  ::CreateElementRequest r;
  connection::SentOnce once{fmt::format("the creation of element '{}'", element.label)};
  r.set_label(std::move(element.label));
  r.set_owner_id(element.owner_id);
  return convert_reply(call(client, &DivaStub::PrepareAsyncCreateElement, r, once),
                       [](::DivaElement&& m) { return diva_element_from_proto(std::move(m)); });
}

Result<NodeLinkAbi> create_link_adjacency(KyrStableClient& client, std::int64_t parent_id, std::int64_t ref_id,
                                          TargetTypeAbi target_type, std::int32_t owner_id,
                                          std::int64_t sibling_rank) {
  const std::int32_t target = target_type_to_proto(target_type); // Unknown aborts here
  ::CreateLinkAdjacencyRequest r;
  r.set_parent_id(parent_id);
  r.set_ref_id(ref_id);
  r.set_target_type(static_cast<::TargetType>(target));
  r.set_owner_id(owner_id);
  r.set_sibling_rank(sibling_rank);
  return convert_reply(call(client, &DivaStub::PrepareAsyncCreateLinkAdjacency, r,
                            connection::SentOnce{fmt::format("the link below node {}", parent_id)}),
                       [](::NodeLink&& m) { return node_link_from_proto(m); });
}

Status delete_link_adjacency(KyrStableClient& client, std::int64_t node_link_id) {
  return discard(call(client, &DivaStub::PrepareAsyncDeleteLinkAdjacency, id_request(node_link_id),
                      connection::SentOnce{fmt::format("the deletion of node link {}", node_link_id)}));
}

Result<ChildElementInfosAbi> get_all_child_element_infos_for_node_link(KyrStableClient& client,
                                                                      std::int64_t node_link_id) {
  return convert_reply(call(client, &DivaStub::PrepareAsyncGetAllChildElementInfosForNodeLink, id_request(node_link_id)),
                       [](::GetAllChildElementInfosForNodeLinkResponse&& m) {
                         return child_element_infos_from_proto(std::move(m));
                       });
}

Result<std::vector<ElementWithParentCountAbi>> list_elements(KyrStableClient& client,
                                                             std::optional<std::int32_t> owner_id) {
  ::ListElementsRequest r;
  if (owner_id) r.set_owner_id(*owner_id);
  auto stream = client_calls::open_stream(client, &DivaStub::ListElements, r);
  return collect_linked_elements(stream);
}

Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_recursive(KyrStableClient& client,
                                                                             std::int64_t id) {
  auto stream = client_calls::open_stream(client, &DivaStub::ListDivaPropertyValues, id_request(id));
  return collect_diva_property_values(stream);
}

// ---- data tables ---------------------------------------------------------------------------

Result<std::vector<TableDescriptionAbi>> list_all_tables(KyrStableClient& client) {
  auto stream = client_calls::open_stream(client, &TableStub::ListAllTables, ::Empty());
  return collect_table_descriptions(stream);
}

Result<DataTableAbi> get_table_values(KyrStableClient& client, DataTableDescriptionAbi table,
                                      std::vector<DataTableColumnAbi> columns) {
  ::GetTableValuesRequest r;
  *r.mutable_columns() = table_values_to_proto(columns); // Unknown aborts here
  *r.mutable_table() = table_to_proto(std::move(table));
  return convert_reply(call(client, &TableStub::PrepareAsyncGetTableValues, r),
                       [](::DataTable&& m) { return table_values_from_proto(std::move(m)); });
}

Status delete_record(KyrStableClient& client, DataTableDescriptionAbi table, DataTableColumnValueAbi key) {
  ::DeleteRecordRequest r;
  *r.mutable_key() = record_key_to_proto(key);
  *r.mutable_table() = table_to_proto(std::move(table));
  return discard(call(client, &TableStub::PrepareAsyncDeleteRecord, r, connection::SentOnce{"the deletion of a record"}));
}

Status insert_record(KyrStableClient& client, DataTableDescriptionAbi table, std::vector<DataTableColumnValueAbi> values) {
  ::InsertRecordRequest r;
  *r.mutable_values() = record_values_to_proto(values);
  *r.mutable_table() = table_to_proto(std::move(table));
  return discard(call(client, &TableStub::PrepareAsyncInsertRecord, r, connection::SentOnce{"the insertion of a record"}));
}

Status update_table_values(KyrStableClient& client, DataTableDescriptionAbi table,
                           std::vector<DataTableColumnValueAbi> values, DataTableColumnValueAbi key) {
  ::UpdateTableValuesRequest r;
  *r.mutable_values() = record_values_to_proto(values);
  *r.mutable_key() = record_key_to_proto(key);
  *r.mutable_table() = table_to_proto(std::move(table));
  return discard(call(client, &TableStub::PrepareAsyncUpdateTableValues, r));
}

// ---- feature attribute values --------------------------------------------------------------

Result<FeatureAttributeValuesAbi> get_feature_attribute_values(KyrStableClient& client, std::int64_t feature_id,
                                                               std::optional<std::int64_t> optional_id) {
  ::GetFeatureAttributeValuesRequest r;
  r.set_id(feature_id);
  if (optional_id) r.set_optional_id(*optional_id);
  KYR_TRY(auto reply, call(client, &FeatureStub::PrepareAsyncGetFeatureAttributeValues, r));
  return feature_attribute_values_from_proto(std::move(reply));
}

Result<std::vector<ConstrainedValueEntry>> get_constrained_value_map(KyrStableClient& client,
                                                                    std::vector<std::int64_t> ids,
                                                                    ConstrainedValueMapMode option) {
  // GetValuesForAttribute is declared over the model tree's GetParentLabelsByRankOfFeaturesRequest:
  // the ids travel as its feature ids, the mode as its rank.
  ::GetParentLabelsByRankOfFeaturesRequest r;
  r.mutable_feature_ids()->Add(ids.begin(), ids.end());
  r.set_rank(option == ConstrainedValueMapMode::Mode0 ? 0 : 1);
  auto stream = client_calls::open_stream(client, &FeatureStub::GetValuesForAttribute, r);
  return collect_constrained_values(stream);
}

Status update_feature_attribute_values(KyrStableClient& client, std::int64_t feature_id,
                                       std::vector<FeatureAttributeInAbi> attributes,
                                       std::optional<std::string> optional_text) {
  ::UpdateFeatureAttributeValuesRequest r;
  r.set_id(feature_id);
  for (const auto& a : attributes) {
    KYR_TRY(auto wire, feature_attribute_to_proto(a));
    *r.add_feature_attribute_values() = std::move(wire);
  }
  if (optional_text) r.set_text(std::move(*optional_text));
  return discard(call(client, &FeatureStub::PrepareAsyncUpdateFeatureAttributeValues, r));
}

// ---- feature descriptions ------------------------------------------------------------------

Result<std::vector<FeatureDescriptionAbi>> list_features_of_class2(KyrStableClient& client,
                                                                   std::int64_t feature_class_id) {
  auto stream = client_calls::open_stream(client, &FeatureStub::GetFeatureDescriptionsOfFeatureClass, id_request(feature_class_id));
  return collect_feature_descriptions(stream);
}

Result<FeatureDescriptionAbi> get_feature_description(KyrStableClient& client, std::int64_t feature_id) {
  kyr_helper::tracing::Span span(kTarget, "get_feature_description");
  return convert_reply(call(client, &FeatureStub::PrepareAsyncGetFeatureDescription, id_request(feature_id)),
                       feature_description);
}

Result<FeatureDescriptionAbi> get_feature_description_for_lock(KyrStableClient& client, std::string lock) {
  return convert_reply(
      call(client, &LockStub::PrepareAsyncGetFeatureDescriptionForLock, text_request(std::move(lock))),
      feature_description);
}

Status delete_feature(KyrStableClient& client, std::int64_t feature_id) {
  return discard(call(client, &FeatureStub::PrepareAsyncDeleteFeature, id_request(feature_id),
                      connection::SentOnce{fmt::format("the deletion of feature {}", feature_id)}));
}

} // namespace kyr3_api::stable_api
