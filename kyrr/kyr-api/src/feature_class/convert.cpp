/*
 * Translates feature class, feature, alias, lock and attribute records between protobuf messages
 * and the Abi structs, in both directions. The from-wire functions take their message as an rvalue
 * and move strings and lists out of it, so a message is spent after one conversion. Larger records
 * are built from the smaller converters, with `convert_all` walking the repeated fields. A
 * required submessage that is absent panics, whereas an attribute value that cannot be converted
 * comes back as a failed Result. The to-wire functions set optional fields just when the struct
 * holds them, so the receiver can tell absent from empty.
 */
#include "feature_class/convert.hpp"

#include <optional>
#include <string>
#include <utility>

#include "kyr3_api/helpers.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"

namespace kyr3_api::feature_class {

namespace {

// The target name under which this code's warnings are traced; it names the types' module and not
// this namespace.
constexpr std::string_view kFeatureTypes = "kyr3_api::feature_api::types";

// Moves the items of a repeated field through `convert` one by one and keeps their order; an empty
// list gives an empty vector. `Out` cannot be deduced and has to be named at the call. The
// converter must return a plain value: conversions that return a Result are looped by hand further
// down, so that the first error can be passed on.
template <typename Out, typename In, typename Convert>
std::vector<Out> convert_all(google::protobuf::RepeatedPtrField<In>&& list, Convert convert) {
  std::vector<Out> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (auto& item : list) out.push_back(convert(std::move(item)));
  return out;
}

// Protobuf keeps repeated enums as plain ints, so there is nothing to move and the numbers go
// through the converter one by one. `E` is deduced from the function pointer, which is why the
// calls name no type. Order and duplicates are kept.
template <typename E>
std::vector<E> convert_enums(const google::protobuf::RepeatedField<int>& list, E (*convert)(std::int32_t)) {
  std::vector<E> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (int v : list) out.push_back(convert(v));
  return out;
}

} // namespace

// ---- from the wire -------------------------------------------------------------------------

UserAbi user_from_proto(::User&& user) {
  return UserAbi{user.id(), std::move(*user.mutable_name()), access_level_from_proto(user.right())};
}

// Takes over the PROJ.4 text as it is, so an empty text stays an empty string and the reader has
// to treat it as none. The message's `prefer_authority_definition` flag has no counterpart in
// `SrsAbi` and is lost here.
SrsAbi srs_from_proto(::SrsDefinition&& srs) {
  return SrsAbi{srs.id(), std::move(*srs.mutable_name()), std::move(*srs.mutable_proj_4_param()),
                std::move(*srs.mutable_code_type()), std::move(*srs.mutable_code_name())};
}

TableDescriptionAbi table_description_from_proto(::TableDescription&& table) {
  return TableDescriptionAbi{std::move(*table.mutable_table_name()),
                             std::move(*table.mutable_schema_name()), table.database_id(),
                             std::move(*table.mutable_key_column_name()),
                             attribute_data_type_from_proto(table.key_datatype())};
}

ConstrainedDataAbi constraint_data_from_proto(::ConstraintData&& data) {
  // Checked first because `mutable_table()` would quietly create an empty table description
  // instead of reporting the absence. The panic text states the condition that was expected to
  // hold.
  if (!data.has_table()) kyr_helper::panic("table field is set");
  ConstrainedDataAbi out;
  out.columns = convert_all<ConstrainedColumnAbi>(std::move(*data.mutable_fields()),
                                                  [](::ConstraintAttributeDescription&& c) {
    return ConstrainedColumnAbi{c.id(), std::move(*c.mutable_column_name()), c.is_nullable(),
                                attribute_data_type_from_proto(c.datatype()),
                                additional_constrained_info_from_proto(c.info())};
  });
  out.table = table_description_from_proto(std::move(*data.mutable_table()));
  return out;
}

FeatureAttributeAbi feature_attribute_from_proto(::FeatureAttributeDescription&& a) {
  // The trailing `{}` leaves `constrained_data` empty; it is filled below when the message has it,
  // so an attribute without constraints differs from one with an empty column list.
  FeatureAttributeAbi out{a.id(), std::move(*a.mutable_name()), attribute_data_type_from_proto(a.type()), {}};
  if (a.has_constrained_data())
    out.constrained_data = constraint_data_from_proto(std::move(*a.mutable_constrained_data()));
  return out;
}

FeaturePropertyAbi feature_property_from_proto(::FeaturePropertyDescription&& p) {
  return FeaturePropertyAbi{p.id(), std::move(*p.mutable_name()), property_data_type_from_proto(p.type()),
                            p.dimension(), feature_property_kind_from_proto(p.kind())};
}

SubFeatureDefinitionAbi sub_feature_definition_from_proto(::SubFeatureDefinition&& d) {
  return SubFeatureDefinitionAbi{std::move(*d.mutable_name()), feature_type_from_proto(d.feature_type()),
                                 d.is_required(), d.is_position_line(), d.allow_image()};
}

// Builds the full description with attributes, properties and their sub-feature counterparts.
// Owner and SRS are required and are checked before anything is moved, because the mutable
// accessors used below would otherwise create empty records in their place.
FeatureClassDescriptionAbi feature_class_description_from_proto(::FeatureClassDescription&& d) {
  if (!d.has_owner()) kyr_helper::panic("owner field is set");
  if (!d.has_srs()) kyr_helper::panic("srs field is set");
  FeatureClassDescriptionAbi out;
  out.id = d.id();
  out.name = std::move(*d.mutable_name());
  out.feature_type = feature_type_from_proto(d.type());
  out.owner = user_from_proto(std::move(*d.mutable_owner()));
  out.srs = srs_from_proto(std::move(*d.mutable_srs()));
  out.coordinatesystem = d.coordinatesystem();
  out.object_attributes = convert_all<FeatureAttributeAbi>(std::move(*d.mutable_feature_attribute_descriptions()),
                                                           feature_attribute_from_proto);
  out.simplex_properties = convert_all<FeaturePropertyAbi>(std::move(*d.mutable_feature_property_descriptions()),
                                                           feature_property_from_proto);
  out.tags = convert_enums(d.tags(), feature_class_tag_from_proto);
  out.is_protected = d.is_protected();
  // Two levels of lists: the outer items are one sub-feature kind each, the inner lists its
  // attributes. An item of kind "k" with two attributes becomes one entry holding "k" and two
  // converted attributes. Kinds are not merged, so a kind sent twice gives two entries.
  out.sub_feature_attributes = convert_all<SubFeatureAttributesAbi>(
      std::move(*d.mutable_sub_feature_attribute_descriptions()), [](::SubFeatureAttributeDescription&& s) {
        return SubFeatureAttributesAbi{
            std::move(*s.mutable_sub_feature_kind()),
            convert_all<FeatureAttributeAbi>(std::move(*s.mutable_feature_attribute_descriptions()),
                                             feature_attribute_from_proto)};
      });
  out.sub_feature_kinds = convert_all<SubFeatureDefinitionAbi>(std::move(*d.mutable_subfeatures()),
                                                               sub_feature_definition_from_proto);
  // Same nesting as for the sub-feature attributes, with properties as the inner lists.
  out.sub_feature_properties = convert_all<SubFeaturePropertiesAbi>(
      std::move(*d.mutable_sub_feature_property_descriptions()), [](::SubFeaturePropertyDescription&& s) {
        return SubFeaturePropertiesAbi{
            std::move(*s.mutable_sub_feature_kind()),
            convert_all<FeaturePropertyAbi>(std::move(*s.mutable_feature_property_descriptions()),
                                            feature_property_from_proto)};
      });
  return out;
}

// The short form for listings of classes: it has the same required owner and SRS as the full
// description, but carries no attributes or properties, just the sub-feature definitions. A field
// added to both messages has to be added in both functions.
SimpleFeatureClassDescriptionAbi simple_feature_class_description_from_proto(::SimpleFeatureClassDescription&& d) {
  if (!d.has_owner()) kyr_helper::panic("owner field is set");
  if (!d.has_srs()) kyr_helper::panic("srs field is set");
  SimpleFeatureClassDescriptionAbi out;
  out.id = d.id();
  out.name = std::move(*d.mutable_name());
  out.feature_type = feature_type_from_proto(d.type());
  out.owner = user_from_proto(std::move(*d.mutable_owner()));
  out.srs = srs_from_proto(std::move(*d.mutable_srs()));
  out.coordinatesystem = d.coordinatesystem();
  out.tags = convert_enums(d.tags(), feature_class_tag_from_proto);
  out.is_protected = d.is_protected();
  out.subfeatures = convert_all<SubFeatureDefinitionAbi>(std::move(*d.mutable_subfeatures()),
                                                         sub_feature_definition_from_proto);
  return out;
}

AttributeAliasAbi attribute_alias_from_proto(::AliasComplete&& a) {
  // The level is checked before anything else is taken over.
  const WebAccessLevelAbi level = web_access_level_from_proto(a.web_access_level());
  return AttributeAliasAbi{a.id(), std::move(*a.mutable_alias()), level, a.is_constrained()};
}

// Reads the same wire message as the attribute alias. `PropertyAliasAbi` has no place for
// `is_constrained`, so that flag is dropped.
PropertyAliasAbi property_alias_from_proto(::AliasComplete&& a) {
  const WebAccessLevelAbi level = web_access_level_from_proto(a.web_access_level());
  return PropertyAliasAbi{a.id(), std::move(*a.mutable_alias()), level};
}

namespace {
// Shared by the alias listing and the full class data, whose messages carry the same list type
// under different field names. Entries stay grouped by sub-feature kind in the order sent.
std::vector<SubfeatureAttributeAliasesAbi>
subfeature_alias_lists_from_proto(google::protobuf::RepeatedPtrField<::SubFeatureAttributeAliasList>&& lists) {
  return convert_all<SubfeatureAttributeAliasesAbi>(std::move(lists), [](::SubFeatureAttributeAliasList&& l) {
    return SubfeatureAttributeAliasesAbi{
        std::move(*l.mutable_subfeature_kind()),
        convert_all<AttributeAliasAbi>(std::move(*l.mutable_aliases()), attribute_alias_from_proto)};
  });
}
} // namespace

AttributeAliasesAbi attribute_aliases_from_proto(::ListAliasesResponse&& reply) {
  AttributeAliasesAbi out;
  out.aliases = convert_all<AttributeAliasAbi>(std::move(*reply.mutable_aliases()), attribute_alias_from_proto);
  out.subfeature_aliases = subfeature_alias_lists_from_proto(std::move(*reply.mutable_subfeature_aliases()));
  return out;
}

// Takes the bare list and not a reply message, so that `feature_class_data_from_proto` can use it
// for its own alias field too.
std::vector<PropertyAliasAbi>
property_aliases_from_proto(google::protobuf::RepeatedPtrField<::AliasComplete>&& aliases) {
  return convert_all<PropertyAliasAbi>(std::move(aliases), property_alias_from_proto);
}

// Bundles a class description with its aliases and feature count. The description is required;
// alias lists may be empty and then give empty vectors.
FeatureClassDataAbi feature_class_data_from_proto(::FeatureClassData&& data) {
  if (!data.has_feature_class_description()) kyr_helper::panic("feature_class_description field is set");
  FeatureClassDataAbi out;
  out.feature_class_description =
      feature_class_description_from_proto(std::move(*data.mutable_feature_class_description()));
  out.attribute_aliases =
      convert_all<AttributeAliasAbi>(std::move(*data.mutable_attribute_aliases()), attribute_alias_from_proto);
  out.property_aliases = property_aliases_from_proto(std::move(*data.mutable_property_aliases()));
  // The count travels as the 8 bytes the server sent.
  out.feature_count = static_cast<std::uint64_t>(data.feature_count());
  out.subfeature_attribute_aliases =
      subfeature_alias_lists_from_proto(std::move(*data.mutable_subfeature_attribute_aliases()));
  return out;
}

// The bounding box is required twice over: it must be present and it must convert. This function
// returns a plain value, so a box that fails to convert panics with the converter's message
// instead of yielding an error.
FeatureDescriptionAbi feature_description_from_proto(::FeatureDescription&& d) {
  if (!d.has_box()) kyr_helper::panic("bbox field is set");
  auto box = kyr_network::bounding_box_from_proto(d.box());
  if (!box) kyr_helper::panic(box.error().display());
  FeatureDescriptionAbi out;
  out.id = d.id();
  out.name = std::move(*d.mutable_name());
  out.feature_type = feature_type_from_proto(d.type());
  out.feature_class_id = d.feature_class_id();
  out.bbox = *box;
  out.lock_state = feature_lock_state_from_proto(d.lock_state());
  out.feature_is_linked = d.feature_is_linked();
  // Without this submessage the optional stays empty, which keeps "no metadata" apart from
  // metadata with a vertex count of 0.
  if (d.has_additional_metadata()) {
    const auto& m = d.additional_metadata();
    out.additional_metadata =
        AdditionalMetadataAbi{m.feature_id(), m.is_up_to_date(), static_cast<std::uint64_t>(m.vertex_count())};
  }
  // Taken as mutable, unlike the metadata above, because the file name is moved out of it.
  if (d.has_texture_metadata()) {
    auto& t = *d.mutable_texture_metadata();
    out.texture_metadata = TextureMetadataAbi{static_cast<std::uint64_t>(t.stored_file_size()),
                                              std::move(*t.mutable_original_file_name())};
  }
  return out;
}

// The creation time is optional on the wire. Presence is tested explicitly, since reading an
// absent timestamp would give 0 seconds, which is the start of 1970 and looks like a real time.
LockInfoAbi lock_info_from_proto(::LockInfo&& lock) {
  std::optional<ProtoTimestamp> created;
  if (lock.has_created_at()) created = ProtoTimestamp{lock.created_at().seconds(), lock.created_at().nanos()};
  return LockInfoAbi{std::move(*lock.mutable_lock()), std::move(*lock.mutable_owner()),
                     timestamp_to_string(created), feature_lock_state_from_proto(lock.lock_state())};
}

// Three outcomes: a missing description panics, a missing value is logged and tolerated, and a
// value that does not convert fails the whole record. A caller therefore never gets a record with
// some constraint values left out because of an error.
kyr_helper::Result<FeatureAttributeValueAbi> feature_attribute_value_from_proto(::FeatureAttributeValue&& v) {
  if (!v.has_description()) kyr_helper::panic("description field is set");
  FeatureAttributeValueAbi out;
  out.description = feature_attribute_from_proto(std::move(*v.mutable_description()));
  if (v.has_value()) {
    KYR_TRY(out.value, kyr_network::attribute_value_from_proto(std::move(*v.mutable_value())));
  } else {
    // `out.value` keeps its default here and conversion goes on to the constraint values.
    KYR_WARN(kFeatureTypes, "value field is not set");
  }
  out.constraint_values.reserve(static_cast<std::size_t>(v.constraint_values_size()));
  // Looped by hand because the conversion returns a Result: the first bad value ends the function,
  // and the values converted so far are discarded with `out`. The order is kept, as the values
  // carry no column name of their own.
  for (auto& c : *v.mutable_constraint_values()) {
    KYR_TRY(auto value, kyr_network::attribute_value_from_proto(std::move(c)));
    out.constraint_values.push_back(std::move(value));
  }
  return out;
}

// Passes on the first attribute value error, so one bad value costs the whole item. A missing
// feature description, or a missing or bad box inside it, panics instead.
kyr_helper::Result<FeatureWithSubgeometriesAbi>
feature_with_subgeometries_from_proto(::FeatureWithAttributes&& item) {
  if (!item.has_feature_description()) kyr_helper::panic("feature_description field is set");
  FeatureWithSubgeometriesAbi out;
  out.feature_description = feature_description_from_proto(std::move(*item.mutable_feature_description()));
  out.feature_attribute_values.reserve(static_cast<std::size_t>(item.feature_attribute_values_size()));
  for (auto& v : *item.mutable_feature_attribute_values()) {
    KYR_TRY(auto value, feature_attribute_value_from_proto(std::move(v)));
    out.feature_attribute_values.push_back(std::move(value));
  }
  out.lock = convert_all<LockInfoAbi>(std::move(*item.mutable_lock()), lock_info_from_proto);
  // Just the presence of the hull is recorded; its geometry is not taken over.
  out.has_hull = item.has_hull();
  return out;
}

// ---- to the wire ---------------------------------------------------------------------------

google::protobuf::RepeatedField<int> feature_class_tags_to_proto(const std::vector<FeatureClassTagAbi>& tags) {
  google::protobuf::RepeatedField<int> out;
  out.Reserve(static_cast<int>(tags.size()));
  for (auto t : tags) out.Add(feature_class_tag_to_proto(t));
  return out;
}

::NewConstrainedData new_constrained_data_to_proto(const NewConstrainedAttributeDataAbi& data) {
  ::NewConstrainedData out;
  // `mutable_table()` marks the table as present even if the fields set below are all empty or
  // zero, so the receiver always finds the submessage.
  auto& table = *out.mutable_table();
  table.set_table_name(data.table.table_name);
  table.set_schema_name(data.table.schema_name);
  table.set_database_id(data.table.database_id);
  table.set_key_column_name(data.table.key_column_name);
  // Two steps: the converter gives the wire number, and the cast turns it into the generated enum
  // type that the setter demands. The other enum fields below follow the same pattern.
  table.set_key_datatype(static_cast<::AttributeDataType>(attribute_data_type_to_proto(data.table.key_datatype)));
  for (const auto& c : data.columns) {
    auto& column = *out.add_columns();
    column.set_column_name(c.name);
    column.set_info(static_cast<::AdditionalConstrainedInfo>(additional_constrained_info_to_proto(c.info)));
  }
  return out;
}

namespace {
::NewFeatureAttribute attribute_to_proto(const NewFeatureAttributeAbi& a) {
  ::NewFeatureAttribute out;
  out.set_name(a.name);
  // Copied just when set, independently of `dtype`. The submessage stays absent otherwise, and
  // `has_constrained_data()` is then false at the receiver.
  if (a.constrained_data) *out.mutable_constrained_data() = new_constrained_data_to_proto(*a.constrained_data);
  if (a.sub_feature_kind) out.set_sub_feature_kind(*a.sub_feature_kind);
  out.set_dtype(static_cast<::AttributeDataType>(attribute_data_type_to_proto(a.dtype)));
  return out;
}
} // namespace

// The checked form for a single attribute. It refuses the Constrained datatype without constrained
// data before building anything. The reverse passes: constrained data together with another
// datatype is sent as given.
kyr_helper::Result<::NewFeatureAttribute> new_feature_attribute_to_proto(const NewFeatureAttributeAbi& a) {
  if (a.dtype == AttributeDataTypeAbi::Constrained && !a.constrained_data)
    return kyr_helper::fail_message("Attribute datatype is Constrained but no constrained data set");
  return attribute_to_proto(a);
}

// Converts the list without the datatype check of `new_feature_attribute_to_proto`, so it returns
// a plain vector and cannot report a refusal; a caller that needs the check has to make it
// beforehand.
std::vector<::NewFeatureAttribute> new_feature_attributes_to_proto(std::vector<NewFeatureAttributeAbi>&& list) {
  std::vector<::NewFeatureAttribute> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(attribute_to_proto(a));
  return out;
}

::NewFeatureProperty new_feature_property_to_proto(NewFeaturePropertyAbi&& p) {
  ::NewFeatureProperty out;
  const auto dtype = property_data_type_to_proto(p.dtype);
  const auto kind = feature_property_kind_to_proto(p.kind);
  out.set_name(std::move(p.name));
  // An unset kind leaves the field unset, meaning the property is not tied to a sub-feature kind;
  // an empty string would be sent as a kind that is present.
  if (p.sub_feature_kind) out.set_sub_feature_kind(std::move(*p.sub_feature_kind));
  out.set_dimension(p.dimension);
  out.set_dtype(static_cast<::PropertyDataType>(dtype));
  out.set_kind(static_cast<::FeaturePropertyKind>(kind));
  return out;
}

// Moves the names out of the list items, so the caller's list still has its length afterwards but
// its strings must not be relied on.
std::vector<::NewFeatureProperty> new_feature_properties_to_proto(std::vector<NewFeaturePropertyAbi>&& list) {
  std::vector<::NewFeatureProperty> out;
  out.reserve(list.size());
  for (auto& p : list) out.push_back(new_feature_property_to_proto(std::move(p)));
  return out;
}

// Counterpart of `sub_feature_definition_from_proto`; the two cover the same five fields and have
// to be extended together.
std::vector<::SubFeatureDefinition> sub_feature_definitions_to_proto(std::vector<SubFeatureDefinitionAbi>&& list) {
  std::vector<::SubFeatureDefinition> out;
  out.reserve(list.size());
  for (auto& d : list) {
    ::SubFeatureDefinition m;
    m.set_feature_type(static_cast<::FeatureClassType>(feature_type_to_proto(d.feature_type)));
    m.set_name(std::move(d.name));
    m.set_is_required(d.is_required);
    m.set_is_position_line(d.is_position_line);
    m.set_allow_image(d.allow_image);
    out.push_back(std::move(m));
  }
  return out;
}

::FeatureAttributeIdentifier attribute_identifier_to_proto(FeatureAttributeIdentifierAbi&& id) {
  ::FeatureAttributeIdentifier out;
  // An item is identified either by its id alone or by name plus feature class id. One of the two
  // fields is set, never both, so the receiver can tell which form was meant.
  if (auto* by_id = std::get_if<FeatureItemIdAbi>(&id)) {
    out.set_id(by_id->id);
  } else {
    auto& named = std::get<AttributeNameAndId>(id);
    auto& m = *out.mutable_name_and_id();
    m.set_feature_attribute_name(std::move(named.feature_attribute_name));
    m.set_feature_class_id(named.feature_class_id);
    // Narrows the name to one sub-feature kind; when unset, the field is left out instead of being
    // sent empty.
    if (named.subfeature_kind) m.set_sub_feature_kind(std::move(*named.subfeature_kind));
  }
  return out;
}

::FeaturePropertyIdentifier property_identifier_to_proto(FeaturePropertyIdentifierAbi&& id) {
  ::FeaturePropertyIdentifier out;
  if (auto* by_id = std::get_if<FeatureItemIdAbi>(&id)) {
    out.set_id(by_id->id);
  } else {
    // Same two forms as for attributes, but a property's name form has no sub-feature kind to pass
    // on.
    auto& named = std::get<PropertyNameAndId>(id);
    auto& m = *out.mutable_name_and_id();
    m.set_feature_property_name(std::move(named.feature_property_name));
    m.set_feature_class_id(named.feature_class_id);
  }
  return out;
}

} // namespace kyr3_api::feature_class

namespace kyr3_api {

// Adds nothing of its own: the field order and layout are those `encode_record_fields` gives the
// record, so a change to the fields of `LockInfoAbi` can change the encoded bytes. It is defined
// in the outer `kyr3_api` namespace, apart from the converters above.
void encode_lock_info(kyr_helper::codec::Writer& w, const LockInfoAbi& lock) { encode_record_fields(w, lock); }

} // namespace kyr3_api
