#include "kyr3_api/feature_class/operations.hpp"

#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_feature_class.grpc.pb.h"

namespace kyr3_api::feature_class {

namespace {

using Stub = ::KyrFeatureClassApi::Stub;

using client_calls::call;
using client_calls::discard;

::IdRequest id_request(std::int64_t id) {
  ::IdRequest r;
  r.set_id(id);
  return r;
}

::ChangeFeatureClassSrsRequest srs_request(std::int64_t feature_class_id, std::int32_t srs_id) {
  ::ChangeFeatureClassSrsRequest r;
  r.set_feature_class_id(feature_class_id);
  r.set_srs_id(srs_id);
  return r;
}

template <typename Rep>
Result<FeatureAttributeAbi> attribute_reply(Result<Rep> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return feature_attribute_from_proto(std::move(*reply));
}

template <typename Rep>
Result<FeaturePropertyAbi> property_reply(Result<Rep> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return feature_property_from_proto(std::move(*reply));
}

} // namespace

// ---- whole feature classes -----------------------------------------------------------------

Status delete_feature_class2(KyrClient& client, std::int64_t feature_class_id) {
  return discard(call(client, &Stub::PrepareAsyncdelete_feature_class, id_request(feature_class_id),
                      connection::SentOnce{fmt::format("the deletion of feature class {}", feature_class_id)}));
}

Status protect_feature_class2(KyrClient& client, std::int64_t feature_class_id) {
  return discard(call(client, &Stub::PrepareAsyncprotect_feature_class, id_request(feature_class_id)));
}

Status deprotect_feature_class2(KyrClient& client, std::int64_t feature_class_id) {
  return discard(call(client, &Stub::PrepareAsyncdeprotect_feature_class, id_request(feature_class_id)));
}

Result<std::string> rename_feature_class2(KyrClient& client, std::int64_t feature_class_id,
                                          std::string new_name) {
  KYR_TRY_VOID(check_name(new_name, "new feature class name"));
  ::RenameFeatureClassRequest r;
  r.set_feature_class_id(feature_class_id);
  r.set_new_name(std::move(new_name));
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncrename_feature_class, r));
  return std::move(*reply.mutable_new_name());
}

Status chown_feature_class2(KyrClient& client, std::int64_t feature_class_id, std::int32_t owner_id,
                            std::string new_name) {
  // Without a name the class keeps its own.
  KYR_TRY_VOID(check_name(new_name, "new feature class name", true));
  ::ChownFeatureClassRequest r;
  r.set_feature_class_id(feature_class_id);
  r.set_owner_id(owner_id);
  r.set_owner_name(std::move(new_name));
  return discard(call(client, &Stub::PrepareAsyncchown_feature_class, r));
}

Status change_feature_class_tag2(KyrClient& client, std::int64_t feature_class_id,
                                 std::vector<FeatureClassTagAbi> tags) {
  ::ChangeFeatureClassTagRequest r;
  *r.mutable_tags() = feature_class_tags_to_proto(tags);
  r.set_feature_class_id(feature_class_id);
  return discard(call(client, &Stub::PrepareAsyncchange_feature_class_tag, r));
}

Status change_feature_class_srs2(KyrClient& client, std::int64_t feature_class_id, std::int32_t srs_id) {
  return discard(call(client, &Stub::PrepareAsyncchange_feature_class_srs, srs_request(feature_class_id, srs_id)));
}

Status change_feature_class_srs_without_transformations(KyrClient& client, std::int64_t feature_class_id,
                                                        std::int32_t srs_id) {
  return discard(call(client, &Stub::PrepareAsyncchange_feature_class_srs_without_transformations,
                      srs_request(feature_class_id, srs_id)));
}

Result<std::vector<FeatureWithSubgeometriesAbi>> setup_feature_class_widget2(KyrClient& client,
                                                                             std::int64_t feature_class_id) {
  auto stream = client_calls::open_stream(client, &Stub::setup_feature_class_widget, id_request(feature_class_id));
  return collect_features_with_subgeometries(stream);
}

Result<std::vector<FeatureClassDataAbi>> reset_full_model2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::reset_full_model, ::Empty());
  return collect_reset_full_model_classes(stream);
}

Result<FeatureClassDescriptionAbi> create_feature_class_snapshot2(KyrClient& client, std::string name,
                                                                  std::string second_text,
                                                                  std::int32_t owner_id,
                                                                  std::int64_t feature_class_id) {
  KYR_TRY_VOID(check_name(name, "snapshot's feature class name"));
  KYR_TRY_VOID(check_no_nul(second_text, "snapshot's second text"));
  ::CreateFeatureClassSnapshotRequest r;
  r.set_source_feature_class_id(feature_class_id);
  r.set_owner_id(owner_id);
  r.set_name(std::move(name));
  r.set_extra_text(std::move(second_text));
  r.set_from_feature_class(true);
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsynccreate_feature_class_snapshot, r,
                           connection::SentOnce{fmt::format("the snapshot '{}'", r.name())}));
  if (!reply.has_new_fc()) kyr_helper::panic("New fc field is always set");
  return feature_class_description_from_proto(std::move(*reply.mutable_new_fc()));
}

Result<FeatureClassDescriptionAbi> create_feature_class2(
    KyrClient& client, std::string name, std::int32_t owner_id, std::int32_t srs_id,
    FeatureTypeAbi feature_type, std::vector<NewFeatureAttributeAbi> attributes,
    std::vector<NewFeaturePropertyAbi> properties, std::int32_t coordinatesystem,
    std::vector<FeatureClassTagAbi> tags, std::vector<SubFeatureDefinitionAbi> subfeatures) {
  // Every conversion comes before the call, so an unsendable value sends nothing.
  KYR_TRY_VOID(check_name(name, "feature class name"));
  for (const auto& a : attributes) KYR_TRY_VOID(check_no_nul(a.name, "attribute name"));
  ::CreateFeatureClassRequest r;
  r.set_feature_type(static_cast<::FeatureClassType>(feature_type_to_proto(feature_type)));
  for (auto& a : new_feature_attributes_to_proto(std::move(attributes))) *r.add_feature_attributes() = std::move(a);
  for (auto& p : new_feature_properties_to_proto(std::move(properties))) *r.add_feature_properties() = std::move(p);
  *r.mutable_tags() = feature_class_tags_to_proto(tags);
  for (auto& s : sub_feature_definitions_to_proto(std::move(subfeatures))) *r.add_subfeatures() = std::move(s);
  r.set_name(std::move(name));
  r.set_number_4(owner_id);
  r.set_number_5(srs_id);
  r.set_number_8(coordinatesystem);
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsynccreate_feature_class, r,
                           connection::SentOnce{fmt::format("the creation of feature class '{}'", r.name())}));
  return feature_class_description_from_proto(std::move(reply));
}

// ---- attributes and properties -------------------------------------------------------------

Result<FeatureAttributeAbi> add_feature_attribute2(KyrClient& client, std::int64_t feature_class_id,
                                                   NewFeatureAttributeAbi attribute) {
  KYR_TRY_VOID(check_no_nul(attribute.name, "attribute name"));
  ::AddFeatureAttributeRequest r;
  KYR_TRY(*r.mutable_attribute(), new_feature_attribute_to_proto(attribute));
  r.set_feature_class_id(feature_class_id);
  return attribute_reply(call(client, &Stub::PrepareAsyncadd_feature_attribute, r,
                              connection::SentOnce{fmt::format("the addition of attribute '{}'", r.attribute().name())}));
}

Result<FeatureAttributeAbi> update_constraint_feature_attribute2(
    KyrClient& client, FeatureAttributeIdentifierAbi attribute,
    std::optional<NewConstrainedAttributeDataAbi> new_constrained_data) {
  ::UpdateConstrainedFeatureAttributeRequest r;
  if (new_constrained_data) *r.mutable_constrained_data() = new_constrained_data_to_proto(*new_constrained_data);
  *r.mutable_attribute() = attribute_identifier_to_proto(std::move(attribute));
  return attribute_reply(call(client, &Stub::PrepareAsyncupdate_constrained_feature_attribute, r));
}

Result<FeatureAttributeAbi> rename_feature_attribute2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                                      std::string new_name) {
  KYR_TRY_VOID(check_no_nul(new_name, "new attribute name"));
  ::RenameFeatureAttributeRequest r;
  *r.mutable_attribute() = attribute_identifier_to_proto(std::move(attribute));
  r.set_new_name(std::move(new_name));
  return attribute_reply(call(client, &Stub::PrepareAsyncrename_feature_attribute, r));
}

Status delete_feature_attribute2(KyrClient& client, FeatureAttributeIdentifierAbi attribute) {
  ::DeleteFeatureAttributeRequest r;
  *r.mutable_attribute() = attribute_identifier_to_proto(std::move(attribute));
  return discard(call(client, &Stub::PrepareAsyncdelete_feature_attribute, r,
                      connection::SentOnce{"the deletion of an attribute"}));
}

Result<FeatureAttributeAbi> resolve_feature_attribute_by_name2(KyrClient& client, std::string first_name,
                                                               std::string second_name,
                                                               std::string third_name) {
  ::ResolveFeatureAttributeByNameRequest r;
  r.set_feature_class_name(std::move(first_name));
  r.set_feature_attribute_name(std::move(second_name));
  r.set_sub_feature_kind(std::move(third_name));
  return attribute_reply(call(client, &Stub::PrepareAsyncresolve_feature_attribute_by_name, r));
}

Result<FeaturePropertyAbi> add_feature_property2(KyrClient& client, std::int64_t feature_class_id,
                                                 NewFeaturePropertyAbi property) {
  ::AddFeaturePropertyRequest r;
  *r.mutable_property() = new_feature_property_to_proto(std::move(property));
  r.set_feature_class_id(feature_class_id);
  return property_reply(call(client, &Stub::PrepareAsyncadd_feature_property, r,
                             connection::SentOnce{fmt::format("the addition of property '{}'", r.property().name())}));
}

Result<FeaturePropertyAbi> rename_feature_property2(KyrClient& client, FeaturePropertyIdentifierAbi property,
                                                    std::string new_name) {
  ::RenameFeaturePropertyRequest r;
  *r.mutable_property() = property_identifier_to_proto(std::move(property));
  r.set_new_name(std::move(new_name));
  return property_reply(call(client, &Stub::PrepareAsyncrename_feature_property, r));
}

Status delete_feature_property2(KyrClient& client, FeaturePropertyIdentifierAbi property) {
  ::DeleteFeaturePropertyRequest r;
  *r.mutable_property() = property_identifier_to_proto(std::move(property));
  return discard(call(client, &Stub::PrepareAsyncdelete_feature_property, r, connection::SentOnce{"the deletion of a property"}));
}

// ---- aliases -------------------------------------------------------------------------------

Result<AttributeAliasAbi> create_update_feature_attribute_alias2(KyrClient& client,
                                                                 FeatureAttributeIdentifierAbi attribute,
                                                                 std::string alias,
                                                                 WebAccessLevelAbi web_access_level,
                                                                 bool is_constrained) {
  ::CreateUpdateAttributeAliasRequest r;
  auto& update = *r.mutable_attribute_alias();
  *update.mutable_attribute() = attribute_identifier_to_proto(std::move(attribute));
  update.set_alias(std::move(alias));
  update.set_web_access_level(static_cast<::WebAccessLevel>(web_access_level_to_proto(web_access_level)));
  update.set_is_constrained(is_constrained);
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateUpdateAttributeAlias, r));
  return attribute_alias_from_proto(std::move(reply));
}

namespace {
::GetAttributeAliasRequest attribute_alias_request(FeatureAttributeIdentifierAbi&& attribute,
                                                   bool is_constrained) {
  ::GetAttributeAliasRequest r;
  *r.mutable_attribute() = attribute_identifier_to_proto(std::move(attribute));
  r.set_with_sub_feature_aliases(is_constrained);
  return r;
}
::DeleteFeaturePropertyRequest property_alias_request(FeaturePropertyIdentifierAbi&& property) {
  ::DeleteFeaturePropertyRequest r;
  *r.mutable_property() = property_identifier_to_proto(std::move(property));
  return r;
}
} // namespace

Result<AttributeAliasAbi> get_feature_attribute_alias2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                                       bool is_constrained) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetAttributeAlias,
                           attribute_alias_request(std::move(attribute), is_constrained)));
  return attribute_alias_from_proto(std::move(reply));
}

Status drop_feature_attribute_alias2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                     bool is_constrained) {
  return discard(call(client, &Stub::PrepareAsyncDeleteAttributeAlias,
                      attribute_alias_request(std::move(attribute), is_constrained)));
}

Result<AttributeAliasesAbi> list_feature_attribute_aliases2(KyrClient& client, std::int64_t feature_class_id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncListAttributeAliases, id_request(feature_class_id)));
  return attribute_aliases_from_proto(std::move(reply));
}

Result<PropertyAliasAbi> create_update_feature_property_alias2(KyrClient& client,
                                                               FeaturePropertyIdentifierAbi property,
                                                               std::string alias,
                                                               WebAccessLevelAbi web_access_level) {
  ::CreateUpdateAttributeAliasRequest r;
  auto& update = *r.mutable_property_alias();
  *update.mutable_property() = property_identifier_to_proto(std::move(property));
  update.set_alias(std::move(alias));
  update.set_web_access_level(static_cast<::WebAccessLevel>(web_access_level_to_proto(web_access_level)));
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateUpdatePropertyAlias, r));
  return property_alias_from_proto(std::move(reply));
}

Result<PropertyAliasAbi> get_feature_property_alias2(KyrClient& client, FeaturePropertyIdentifierAbi property) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetPropertyAlias, property_alias_request(std::move(property))));
  return property_alias_from_proto(std::move(reply));
}

Status drop_feature_property_alias2(KyrClient& client, FeaturePropertyIdentifierAbi property) {
  return discard(call(client, &Stub::PrepareAsyncDeletePropertyAlias, property_alias_request(std::move(property))));
}

Result<std::vector<PropertyAliasAbi>> list_feature_property_aliases2(KyrClient& client,
                                                                     std::int64_t feature_class_id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncListPropertyAliases, id_request(feature_class_id)));
  return property_aliases_from_proto(std::move(*reply.mutable_aliases()));
}

} // namespace kyr3_api::feature_class
