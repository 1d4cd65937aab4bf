// Feature classes: listing, descriptions, creation, renaming, owners, protection and their
// object and simplex properties.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- feature classes ---------------------------------------------------------------------------

FeatureClassDescListPtr GrpcNetwork::ListFeatureClasses() {
    auto list = makeList<FeatureClassDesc>();
    for (const auto& item : exportCall<std::vector<kyr3_api::SimpleFeatureClassDescriptionWithFeatureCountAbi>>(
             "ListFeatureClasses", zelo_list_feature_classes, state_->stable)) {
        // Each item also carries a feature count, which is dropped here;
        // ListFeatureClassesDetailed is the listing that keeps it.
        list->push_back(toClass(item.feature_class_description));
    }
    return list;
}

FeatureClassDetailedDescListPtr GrpcNetwork::ListFeatureClassesDetailed() {
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const auto& item : exportCall<std::vector<kyr3_api::FeatureClassDataAbi>>(
             "ListFeatureClassesDetailed", zelo_reset_full_model2, state_->full)) {
        auto detailed = toDetailed(item.feature_class_description);
        // A copy, because the item is const and the sub-feature aliases are appended below.
        auto attributeAliases = item.attribute_aliases;
        // fillAliases takes a single attribute list, so the aliases of each sub-feature kind are
        // joined to those of the class itself. Two class aliases and kinds with three and one give
        // a list of six.
        for (const auto& kind : item.subfeature_attribute_aliases) {
            attributeAliases.insert(attributeAliases.end(), kind.aliases.begin(), kind.aliases.end());
        }
        fillAliases(*detailed, attributeAliases, item.property_aliases);
        // The count comes with the listing's item, not with the class description;
        // GetFeatureClassDescription has no such step, so callers that need the number should take
        // it from here.
        detailed->numberOfFeatures = static_cast<std::int64_t>(item.feature_count);
        list->push_back(detailed);
    }
    return list;
}

// Only the id of the argument is read, so a record with nothing but its id set is enough;
// withClass and ShowCommit call it that way. The result is put together from three server calls:
// the description, the attribute aliases and the property aliases. A failure in any of them leaves
// the caller with an exception and no partial description.
FeatureClassDetailedDescPtr GrpcNetwork::GetFeatureClassDescription(const FeatureClassDesc& featureClass) {
    auto detailed = toDetailed(exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "GetFeatureClassDescription", zelo_get_feature_class_description, state_->stable, featureClass.id));
    auto attributes = exportCall<kyr3_api::AttributeAliasesAbi>("GetFeatureClassDescription",
                                                               zelo_list_feature_attribute_aliases2, state_->full,
                                                               featureClass.id);
    // Same joining as in ListFeatureClassesDetailed, so both ways of reading a class hand
    // fillAliases the same kind of list. It must come before the fillAliases call, or the
    // sub-feature attributes would go without their aliases.
    for (const auto& kind : attributes.subfeature_aliases) {
        attributes.aliases.insert(attributes.aliases.end(), kind.aliases.begin(), kind.aliases.end());
    }
    const auto properties = exportCall<std::vector<kyr3_api::PropertyAliasAbi>>(
        "GetFeatureClassDescription", zelo_list_feature_property_aliases2, state_->full, featureClass.id);
    fillAliases(*detailed, attributes.aliases, properties);
    return detailed;
}

// Everything is checked and converted before the one call that creates the class, so a missing
// name, a duplicate or a failing conversion leaves the server unchanged. The returned record is
// built from the server's reply, not from the definition.
FeatureClassDescPtr GrpcNetwork::CreateFeatureClass(const FeatureClassDetailedDesc& definition) {
    if (definition.name.empty()) throw ex::KYRInvalidArgument("CreateFeatureClass: a feature class needs a name.", 1);
    // kInvalidId stands for a definition without an owner. The id has to be settled first, since
    // both the duplicate check and the creation use it.
    const Id ownerId =
        state_->ownerOrCurrentUser(definition.owner ? definition.owner->id : kInvalidId, isConnected(), "CreateFeatureClass");
    const auto classes = ListFeatureClasses();
    for (const auto& existing : *classes) {
        // A name is taken only within one owner: the same name under another owner passes. Listed
        // classes without an owner are skipped, which also keeps the id access off a null pointer.
        if (existing->owner && existing->owner->id == ownerId && sameName(existing->name, definition.name)) {
            throw ex::NameAlreadyExists("CreateFeatureClass: " + existing->getFullName() + " exists already.", 1);
        }
    }
    std::vector<kyr3_api::NewFeatureAttributeAbi> attributes;
    // The map key is not used; the name sent is the one in the property's own record. The same
    // holds for the simplex properties below.
    for (const auto& [name, property] : definition.objectProperties) {
        kyr3_api::NewFeatureAttributeAbi attribute;
        attribute.name = property->name;
        attribute.dtype = attributeTypeToWire(property->type);
        attributes.push_back(std::move(attribute));
    }
    std::vector<kyr3_api::NewFeaturePropertyAbi> properties;
    for (const auto& [name, property] : definition.simplexProperties) {
        kyr3_api::NewFeaturePropertyAbi out;
        out.name = property->name;
        out.dtype = propertyTypeToWire(property->type);
        // The lower bound is applied while the value is still signed: 3 stays 3, 0 becomes 1, and
        // -1 becomes 1 too instead of wrapping to a huge unsigned number.
        out.dimension = static_cast<std::uint64_t>(std::max(1, property->dimension));
        // Cell is the one alignment sent as Primitive; every other value, including one added to
        // the enum later, goes up as Vertex.
        out.kind = property->alignment == Geometry::PropertyAlignments::Cell ? kyr3_api::FeaturePropertyKindAbi::Primitive
                                                                             : kyr3_api::FeaturePropertyKindAbi::Vertex;
        properties.push_back(std::move(out));
    }
    // The server needs an SRS for every feature class; one defined without gets WGS 84.
    constexpr std::int32_t kWgs84 = 4326;
    const auto srsId = definition.getSrsRef().isSet() ? static_cast<std::int32_t>(definition.getSrsRef().id) : kWgs84;
    const auto created = exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "CreateFeatureClass", zelo_create_feature_class2, state_->full, definition.name, static_cast<std::int32_t>(ownerId),
        srsId, toWire(definition.getGeomtype()), attributes, properties, std::int32_t{0},
        tagsToWire(definition.getTags()), std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    return toDetailed(created)->getSimpleDesc();
}

void GrpcNetwork::DeleteFeatureClass(const FeatureClassDesc& featureClass) {
    try {
        exportCall<void>("DeleteFeatureClass", zelo_delete_feature_class2, state_->full, featureClass.id);
    } catch (const ex::KYRRuntimeException& error) {
        // Failures that already have a specific kind pass through untouched; the search for locks
        // below costs a listing and up to one call per feature, so it runs only for the unspecific
        // ones.
        if (!isUnmappedFailure(error)) throw;
        // The server's refusal for a class with features locked by others has no kind of its own
        // on the client: the locks say whether that was the reason.
        const auto features = ListAllFeatures(featureClass);
        for (const auto& feature : *features) {
            // GetLockInfo returns null for an unlocked feature, hence the test before the name is
            // read. The user's own locks do not count as the reason, and the search ends at the
            // first lock of somebody else.
            if (const auto lock = GetLockInfo(feature->getGeometryId()); lock && lock->getUserName() != getUserName()) {
                throw ex::GeometryIsLocked("DeleteFeatureClass: features of " + featureClass.getFullName() +
                                               " are locked by " + lock->getUserName() + ".",
                                           1);
            }
        }
        // Reached when no foreign lock was found: the server's original error goes on to the
        // caller.
        throw;
    }
}

FeatureClassDescPtr GrpcNetwork::RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName) {
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameFeatureClass: a feature class needs a name.", 1);
    exportCall<std::string>("RenameFeatureClass", zelo_rename_feature_class2, state_->full, featureClass.id, newName);
    // The argument still holds the old name, but the lookup goes by id, so the result shows the
    // class as the server now has it.
    return GetFeatureClassDescription(featureClass)->getSimpleDesc();
}

FeatureClassDescPtr GrpcNetwork::ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& newName) {
    // Without a new name the class keeps the name it has on the server (the caller's record may
    // be older than a rename).
    const std::string name = newName.empty() ? GetFeatureClassDescription(featureClass)->name : newName;
    exportCall<void>("ChownFeatureClass", zelo_chown_feature_class2, state_->full, featureClass.id,
                     static_cast<std::int32_t>(owner.id), name);
    // Read again after the change, so that owner and name in the result are the server's and not
    // those of the caller's record.
    return GetFeatureClassDescription(featureClass)->getSimpleDesc();
}

void GrpcNetwork::ProtectFeatureClass(const FeatureClassDesc& featureClass) {
    exportCall<void>("ProtectFeatureClass", zelo_protect_feature_class2, state_->full, featureClass.id);
}

void GrpcNetwork::DeprotectFeatureClass(const FeatureClassDesc& featureClass) {
    exportCall<void>("DeprotectFeatureClass", zelo_deprotect_feature_class2, state_->full, featureClass.id);
}

ObjectPropertyDescPtr GrpcNetwork::AppendObjectProperty(const FeatureClassDesc& featureClass,
                                                        const TableAttributeDesc& property,
                                                        const std::string& subfeatureKind) {
    // The check runs on a freshly read description, as the caller's record may lack attributes
    // added since, and it comes before anything is sent.
    checkNewAttribute(*GetFeatureClassDescription(featureClass), property.name, subfeatureKind, "AppendObjectProperty");
    kyr3_api::NewFeatureAttributeAbi attribute;
    attribute.name = property.name;
    attribute.dtype = attributeTypeToWire(property.type);
    // An empty kind leaves the field unset, which is different from sending an empty text: the
    // attribute then names no sub-feature kind.
    if (!subfeatureKind.empty()) attribute.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>("AppendObjectProperty", zelo_add_feature_attribute2,
                                                                  state_->full, featureClass.id, attribute);
    return toObjectProperty(stored, featureClass.getFullName());
}

SimplexPropertyDescPtr GrpcNetwork::AppendSimplexProperty(const FeatureClassDesc& featureClass,
                                                          const TableAttributeDesc& property,
                                                          const std::string& subfeatureKind) {
    kyr3_api::NewFeaturePropertyAbi out;
    out.name = property.name;
    out.dtype = propertyTypeToWire(property.type);
    // Same lower bound as in CreateFeatureClass: a dimension of 0 or less is sent as 1.
    out.dimension = static_cast<std::uint64_t>(std::max(1, property.dimension));
    if (!subfeatureKind.empty()) out.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeaturePropertyAbi>("AppendSimplexProperty", zelo_add_feature_property2,
                                                                 state_->full, featureClass.id, out);
    return toSimplexProperty(stored, featureClass.getFullName());
}

// The overload is chosen by the static type of the argument: object properties are deleted as
// feature attributes, simplex properties as feature properties, each with its own identifier type
// and server call.
void GrpcNetwork::DeleteProperty(const ObjectPropertyDesc& property) {
    exportCall<void>("DeleteProperty", zelo_delete_feature_attribute2, state_->full,
                     kyr3_api::FeatureAttributeIdentifierAbi{kyr3_api::FeatureItemIdAbi{property.id}});
}

void GrpcNetwork::DeleteProperty(const SimplexPropertyDesc& property) {
    exportCall<void>("DeleteProperty", zelo_delete_feature_property2, state_->full,
                     kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{property.id}});
}

void GrpcNetwork::RenameProperty(const FeatureClassDesc& /*featureClass*/, const TableAttributeDescPtr& property,
                                 const std::string& newName) {
    // Has to precede the cast: a null pointer would fail the cast, land in the else branch and be
    // dereferenced there for its id.
    Utils::checkPointer(property);
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameProperty: a property needs a name.", 1);
    // The dynamic type of the record picks the server call, not its data type; whatever is not a
    // SimplexPropertyDesc is renamed as an object attribute. The description the server returns is
    // dropped, and the caller's record keeps its old name.
    if (boost::dynamic_pointer_cast<SimplexPropertyDesc>(property)) {
        exportCall<kyr3_api::FeaturePropertyAbi>("RenameProperty", zelo_rename_feature_property2, state_->full,
                                                 kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{property->id}},
                                                 newName);
    } else {
        exportCall<kyr3_api::FeatureAttributeAbi>("RenameProperty", zelo_rename_feature_attribute2, state_->full,
                                                  kyr3_api::FeatureAttributeIdentifierAbi{kyr3_api::FeatureItemIdAbi{property->id}},
                                                  newName);
    }
}

SimplexPropertyMapPtr GrpcNetwork::GetSimplexPropertyList(const FeatureClassDesc& featureClass) {
    // The map is copied into a new shared one, so the result outlives the temporary description
    // and adding or removing entries does not touch it. The uploads in features.cpp use it to
    // match property names to the class's ids.
    return boost::make_shared<SimplexPropertyMap>(GetFeatureClassDescription(featureClass)->simplexProperties);
}

}  // namespace KYR::ClientUtils
