// The model tree: elements, links and their ranks, the model properties and their values,
// element owners and rights, link sorting and the geometries below a node.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- model management ----------------------------------------------------------------------------

namespace {
AssignableElementListPtr toElements(const std::vector<kyr3_api::ElementWithParentCountAbi>& elements) {
    auto list = makeList<AssignableElement>();
    for (const auto& item : elements) {
        auto element = boost::make_shared<AssignableElement>();
        element->id = item.element.id;
        element->name = item.element.label;
        element->ownerId = item.element.owner_id;
        element->assigned = item.parent_count > 0;
        list->push_back(element);
    }
    return list;
}
}  // namespace

AssignableElementListPtr GrpcNetwork::GetElements() {
    if (!isConnected()) throw ex::NoConnection("GetElements: the connection is closed.", 1);
    if (isSuperUserConnection() || !state_->userNow()) return GetAllElements();
    // The elements of the owners the user acts for.
    auto list = makeList<AssignableElement>();
    const auto owners = GetOwners();
    for (const auto& owner : *owners) {
        const auto elements = toElements(exportCall<std::vector<kyr3_api::ElementWithParentCountAbi>>(
            "GetElements", zelo_list_elements, state_->stable, std::optional<std::int32_t>(static_cast<std::int32_t>(owner->id))));
        list->insert(list->end(), elements->begin(), elements->end());
    }
    return list;
}

AssignableElementListPtr GrpcNetwork::GetAllElements() {
    return toElements(exportCall<std::vector<kyr3_api::ElementWithParentCountAbi>>("GetAllElements", zelo_list_elements,
                                                                                   state_->stable, std::optional<std::int32_t>{}));
}

ElementPtr GrpcNetwork::CreateElement(const Element& element, bool ignoreDuplicate) {
    if (element.name.empty()) throw ex::KYRInvalidArgument("CreateElement: an element needs a name.", 1);
    const Id ownerId = state_->ownerOrCurrentUser(element.ownerId, isConnected(), "CreateElement");
    if (!ignoreDuplicate) {
        const auto existing = GetAllElements();
        for (const auto& other : *existing) {
            if (other->ownerId == ownerId && sameName(other->name, element.name)) {
                throw ex::DuplicateName("CreateElement: the owner has an element " + element.name + " already.", 1);
            }
        }
    }
    kyr3_api::NewElementAbi created{element.name, static_cast<std::int32_t>(ownerId)};
    const auto stored = exportCall<kyr3_api::DivaElementAbi>("CreateElement", zelo_create_element, state_->stable, created);
    auto out = boost::make_shared<Element>(element);
    out->id = stored.id;
    out->name = stored.label;
    out->ownerId = stored.owner_id;
    return out;
}

void GrpcNetwork::DropElement(Id elementId) {
    exportCall<void>("DropElement", zelo_delete_element2, state_->full, elementId);
}

ElementPtr GrpcNetwork::RenameElement(const Element& element, bool ignoreDuplicate) {
    if (element.name.empty()) throw ex::KYRInvalidArgument("RenameElement: an element needs a name.", 1);
    if (!ignoreDuplicate) {
        const auto existing = GetAllElements();
        for (const auto& other : *existing) {
            if (other->id != element.id && other->ownerId == element.ownerId && sameName(other->name, element.name)) {
                throw ex::DuplicateName("RenameElement: the owner has an element " + element.name + " already.", 1);
            }
        }
    }
    exportCall<void>("RenameElement", zelo_rename_element2, state_->full, element.id, element.name);
    return boost::make_shared<Element>(element);
}

namespace {
LinkAdjacency toLink(const kyr3_api::NodeLinkAbi& link) { return exports::linkFromWire(link); }
}  // namespace

LinkedNodeListPtr GrpcNetwork::GetChilds(Id parentLinkId) {
    kyr3_api::ChildElementInfosAbi children;
    if (parentLinkId == 0) {
        // The top of the tree is no link of its own: its children are the element links without a
        // parent (features are never placed there).
        for (const auto& link : exportCall<std::vector<kyr3_api::NodeLinkAbi>>("GetChilds", zelo_list_all_element_links2,
                                                                               state_->full)) {
            if (link.parent_id != 0) continue;
            children.element_children.push_back(
                exportCall<kyr3_api::LinkedElementAbi>("GetChilds", zelo_get_linked_element2, state_->full, link.id));
        }
    } else {
        try {
            children = exportCall<kyr3_api::ChildElementInfosAbi>(
                "GetChilds", zelo_get_all_child_element_infos_for_node_link, state_->stable, parentLinkId);
        } catch (const ex::LinkCantGetResolved& missing) {
            // Asked for the children of a link, a link that is not there is not found.
            throw ex::KYRNotFound(missing.what(), 1);
        }
    }
    auto list = makeList<LinkedNode>();
    for (const auto& child : children.element_children) {
        auto node = boost::make_shared<LinkedElement>();
        node->link = toLink(child.node_link);
        node->element = boost::make_shared<Element>();
        node->element->id = child.element.id;
        node->element->name = child.element.label;
        node->element->ownerId = child.element.owner_id;
        node->childCount = int(child.child_count);
        list->push_back(node);
    }
    for (const auto& child : children.feature_children) {
        auto node = boost::make_shared<LinkedFeatureDesc>();
        node->link = toLink(child.node_link);
        node->feature = toFeature(child.feature_description);
        list->push_back(node);
    }
    // Siblings in their rank order; elements before features of the same rank.
    std::stable_sort(list->begin(), list->end(),
                     [](const LinkedNodePtr& a, const LinkedNodePtr& b) { return a->link.siblingRank < b->link.siblingRank; });
    return list;
}

LinkAdjacencyPtr GrpcNetwork::CreateLinkAdjacency(Id parentLinkId, Id targetId, LinkTargetType targetType, Id ownerId,
                                                  int siblingRank) {
    ownerId = state_->ownerOrCurrentUser(ownerId, isConnected(), "CreateLinkAdjacency");
    const auto type = targetType == LinkTargetType::Feature ? kyr3_api::TargetTypeAbi::Geometry : kyr3_api::TargetTypeAbi::Element;
    if (targetType == LinkTargetType::Element) {
        // An element placed below itself would make the tree endless: its links up to the top
        // must not hold it already.
        for (Id up = parentLinkId; up != 0;) {
            const auto above =
                exportCall<kyr3_api::LinkedElementAbi>("CreateLinkAdjacency", zelo_get_linked_element2, state_->full, up);
            if (above.node_link.ref_id == targetId) {
                throw ex::KYRInvalidArgument("CreateLinkAdjacency: the element " + std::to_string(targetId) +
                                                 " lies above the link " + std::to_string(parentLinkId) + " already.",
                                             1);
            }
            up = above.node_link.parent_id;
        }
    }
    const auto link = exportCall<kyr3_api::NodeLinkAbi>("CreateLinkAdjacency", zelo_create_link_adjacency, state_->stable,
                                                        parentLinkId, targetId, type, static_cast<std::int32_t>(ownerId),
                                                        static_cast<std::int64_t>(siblingRank));
    return boost::make_shared<LinkAdjacency>(toLink(link));
}

void GrpcNetwork::DropLinkAdjacency(Id linkId) {
    // The link goes with everything below it; the server drops a link only once it has no
    // children, so the links below go first, deepest first.
    std::vector<Id> order{linkId};
    for (std::size_t next = 0; next < order.size(); ++next) {
        const auto children = exportCall<kyr3_api::ChildElementInfosAbi>(
            "DropLinkAdjacency", zelo_get_all_child_element_infos_for_node_link, state_->stable, order[next]);
        for (const auto& child : children.element_children) order.push_back(child.node_link.id);
        for (const auto& child : children.feature_children) order.push_back(child.node_link.id);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        exportCall<void>("DropLinkAdjacency", zelo_delete_link_adjacency, state_->stable, *it);
    }
}

void GrpcNetwork::UpdateLinkAdjacencySiblingRank(Id linkId, int siblingRank) {
    exportCall<void>("UpdateLinkAdjacencySiblingRank", zelo_update_link_sibling_rank2, state_->full, linkId,
                     static_cast<std::int64_t>(siblingRank));
}

// ---- model properties, element owners and rights ------------------------------------------------

namespace {

kyr3_api::DivaPropertyTypeAbi divaTypeToWire(DataType type) {
    using T = kyr3_api::DivaPropertyTypeAbi;
    switch (type) {
        case DataType::Bool: return T::BOOL;
        case DataType::Int32:
        case DataType::Int64: return T::INT;
        case DataType::Float:
        case DataType::Double: return T::DOUBLE;
        case DataType::Text:
        case DataType::Unknown: return T::TEXT;
        default: break;
    }
    throw ex::KYRInvalidArgument("A model property of this data type cannot be stored.", 1);
}

DataType divaTypeFromWire(kyr3_api::DivaPropertyTypeAbi type) {
    using T = kyr3_api::DivaPropertyTypeAbi;
    switch (type) {
        case T::BOOL: return DataType::Bool;
        case T::INT: return DataType::Int64;
        case T::DOUBLE: return DataType::Double;
        case T::TEXT:
        case T::CONSTRAINED: return DataType::Text;
        case T::UNKNOWN: break;
    }
    return DataType::Unknown;
}

DiVaPropertyDescPtr toDivaDesc(const kyr3_api::DivaPropertyDescAbi& d, const OwnerListPtr& owners) {
    auto out = boost::make_shared<DiVaPropertyDesc>();
    out->id = d.id;
    out->name = d.name;
    out->type = divaTypeFromWire(d.dtype);
    out->ownerId = d.owner_id;
    if (d.constrained_data) {
        // The source table and its columns; each column's index is its place in the values a
        // node's row carries.
        const auto& data = *d.constrained_data;
        out->constrained = true;
        out->sourceTable = fullTableName(data.table.schema_name, data.table.table_name);
        int index = 0;
        for (const auto& column : data.columns) {
            auto desc = boost::make_shared<TableAttributeDesc>(column.column_name, out->sourceTable,
                                                               attributeTypeFromWire(column.datatype), 1,
                                                               !column.is_nullable, "", index++, column.id);
            out->sourceColumns.push_back(column.column_name);
            out->sourceColumnDescs[column.column_name] = desc;
        }
        // A value is the key of a row of the table.
        if (d.dtype == kyr3_api::DivaPropertyTypeAbi::CONSTRAINED) out->type = attributeTypeFromWire(data.table.key_datatype);
    }
    if (owners) {
        for (const auto& owner : *owners) {
            if (owner->id == d.owner_id && !owner->getIsGroup()) out->owner = owner;
        }
    }
    return out;
}

boost::any divaValueFromWire(const kyr3_api::DivaAttributeValueAbi& value) {
    return std::visit(
        [](const auto& v) -> boost::any {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, kyr3_api::DivaValueNotSet>) return {};
            else return v;
        },
        value);
}

/// The value in the type of the description; `BadCast` when it has another.
kyr3_api::DivaAttributeValueAbi divaValueToWire(const boost::any& any, DataType type, const std::string& name) {
    if (any.empty()) return kyr3_api::DivaValueNotSet{};
    auto wrong = [&name]() { return ex::BadCast("The value of " + name + " does not have the type of its property.", 1); };
    switch (type) {
        case DataType::Bool:
            if (const auto* v = boost::any_cast<bool>(&any)) return *v;
            throw wrong();
        case DataType::Int32:
        case DataType::Int64:
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) return *v;
            if (const auto* v = boost::any_cast<int>(&any)) return std::int64_t{*v};
            throw wrong();
        case DataType::Float:
        case DataType::Double:
            if (const auto* v = boost::any_cast<double>(&any)) return *v;
            if (const auto* v = boost::any_cast<float>(&any)) return double{*v};
            throw wrong();
        default:
            if (const auto* v = boost::any_cast<std::string>(&any)) return *v;
            throw wrong();
    }
}

DiVaPropertyValuePtr toDivaValue(const kyr3_api::DivaPropertyValueAbi& v) {
    auto out = boost::make_shared<DiVaPropertyValue>();
    out->desc = toDivaDesc(v.property, {});
    out->value = divaValueFromWire(v.value);
    out->descId = v.property.id;
    out->elementId = v.element_link.node_link.id;
    out->id = v.element_link.node_link.id;
    out->elementName = v.element_link.element.label;
    if (v.property.constrained_data) {
        for (const auto& source : v.constrained_values) out->sourceValues.push_back(valueFromWire(source));
    }
    return out;
}


kyr3_api::AccessLevelAbi levelOrThrow(int accessLevel, const char* operation) {
    const auto level = accessLevelToWire(accessLevel);
    if (!level) throw ex::KYRInvalidArgument(std::string(operation) + ": unknown access level " + std::to_string(accessLevel) + ".", 1);
    return *level;
}

}  // namespace

DiVaPropertyDescListPtr GrpcNetwork::ListDiVaPropertyDesc() {
    const auto owners = GetAllOwners();
    auto list = makeList<DiVaPropertyDesc>();
    for (const auto& d : exportCall<std::vector<kyr3_api::DivaPropertyDescAbi>>("ListDiVaPropertyDesc",
                                                                               zelo_list_diva_property_desc2, state_->full)) {
        list->push_back(toDivaDesc(d, owners));
    }
    return list;
}

DiVaPropertyValueListPtr GrpcNetwork::ListDiVaPropertyValues(Id descId) {
    auto list = makeList<DiVaPropertyValue>();
    for (const auto& v : exportCall<std::vector<kyr3_api::DivaPropertyValueAbi>>(
             "ListDiVaPropertyValues", zelo_list_diva_property_values_by_property2, state_->full, descId)) {
        list->push_back(toDivaValue(v));
    }
    return list;
}

DiVaPropertyValueListPtr GrpcNetwork::ListDiVaPropertyValues(const LinkedElement& node) {
    auto list = makeList<DiVaPropertyValue>();
    for (const auto& v : exportCall<std::vector<kyr3_api::DivaPropertyValueAbi>>(
             "ListDiVaPropertyValues", zelo_list_diva_property_values_recursive, state_->stable, node.link.linkId)) {
        list->push_back(toDivaValue(v));
    }
    return list;
}

DiVaPropertyDescPtr GrpcNetwork::CreateDiVaPropertyDesc(const DiVaPropertyDesc& desc) {
    if (desc.name.empty()) throw ex::KYRInvalidArgument("CreateDiVaPropertyDesc: a model property needs a name.", 1);
    const Id ownerId =
        state_->ownerOrCurrentUser(desc.owner ? desc.owner->id : desc.ownerId, isConnected(), "CreateDiVaPropertyDesc");
    for (const auto& d : exportCall<std::vector<kyr3_api::DivaPropertyDescAbi>>("CreateDiVaPropertyDesc",
                                                                               zelo_list_diva_property_desc2, state_->full)) {
        if (d.owner_id == ownerId && sameName(d.name, desc.name)) {
            throw ex::NameAlreadyExists("CreateDiVaPropertyDesc: the model property " + desc.name + " exists already.", 1);
        }
    }
    // A constrained description's values are keys of its table's rows: it takes the key's type.
    std::optional<kyr3_api::NewConstrainedAttributeDataAbi> constraint;
    DataType type = desc.type;
    if (desc.isConstrainedDesc()) {
        const auto tables = exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("CreateDiVaPropertyDesc",
                                                                                   zelo_list_all_tables, state_->stable);
        constraint = constraintOf(tables, desc.sourceTable.empty() ? desc.GetSourceColumnTableName() : desc.sourceTable,
                                  sourceColumnsOf(desc), "CreateDiVaPropertyDesc");
        type = attributeTypeFromWire(constraint->table.key_datatype);
    }
    const auto created = exportCall<kyr3_api::DivaPropertyDescAbi>(
        "CreateDiVaPropertyDesc", zelo_create_diva_property_desc2, state_->full, desc.name, divaTypeToWire(type),
        static_cast<std::int32_t>(ownerId), constraint);
    return toDivaDesc(created, GetAllOwners());
}

DiVaPropertyDescPtr GrpcNetwork::RenameDiVaPropertyDesc(Id descId, const std::string& newName) {
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameDiVaPropertyDesc: a model property needs a name.", 1);
    exportCall<void>("RenameDiVaPropertyDesc", zelo_rename_diva_property_desc2, state_->full, descId, newName);
    return toDivaDesc(exportCall<kyr3_api::DivaPropertyDescAbi>("RenameDiVaPropertyDesc", zelo_get_diva_property_desc2,
                                                                state_->full, descId),
                      GetAllOwners());
}

DiVaPropertyDescPtr GrpcNetwork::RenameDiVaPropertyDesc(const DiVaPropertyDesc& desc, const std::string& newName) {
    return RenameDiVaPropertyDesc(desc.id, newName);
}

DiVaPropertyDescPtr GrpcNetwork::ChownDiVaPropertyDesc(Id descId, Id ownerId) {
    exportCall<void>("ChownDiVaPropertyDesc", zelo_chown_diva_property_desc2, state_->full, descId,
                     static_cast<std::int32_t>(ownerId));
    return toDivaDesc(exportCall<kyr3_api::DivaPropertyDescAbi>("ChownDiVaPropertyDesc", zelo_get_diva_property_desc2,
                                                                state_->full, descId),
                      GetAllOwners());
}

DiVaPropertyDescPtr GrpcNetwork::ChownDiVaPropertyDesc(const DiVaPropertyDesc& desc, const Owner& owner) {
    return ChownDiVaPropertyDesc(desc.id, owner.id);
}

void GrpcNetwork::DeleteDiVaPropertyDesc(Id descId) {
    exportCall<void>("DeleteDiVaPropertyDesc", zelo_delete_diva_property_desc2, state_->full, descId);
}

void GrpcNetwork::DeleteDiVaPropertyDesc(const DiVaPropertyDesc& desc) { DeleteDiVaPropertyDesc(desc.id); }

DiVaPropertyValuePtr GrpcNetwork::CreateDiVaPropertyValue(const LinkedElement& node, const DiVaPropertyDesc& desc,
                                                          const TableAttributeVal& value) {
    const auto wire = divaValueToWire(value.value, desc.type, desc.name);
    // The server keeps values per element: the element of the node's link carries it.
    const Id elementId = elementOfNode("CreateDiVaPropertyValue", node);
    // A value on a node that has one already replaces it.
    bool present = false;
    for (const auto& v : exportCall<std::vector<kyr3_api::DivaPropertyValueAbi>>(
             "CreateDiVaPropertyValue", zelo_list_diva_property_values_by_property2, state_->full, desc.id)) {
        if (v.element_link.element.id == elementId) present = true;
    }
    if (present) {
        exportCall<void>("CreateDiVaPropertyValue", zelo_update_diva_property_value2, state_->full, elementId, desc.id, wire);
    } else {
        exportCall<void>("CreateDiVaPropertyValue", zelo_create_diva_property_value2, state_->full, elementId, desc.id, wire);
    }
    auto out = boost::make_shared<DiVaPropertyValue>();
    out->desc = desc.clone();
    out->value = value.value;
    out->descId = desc.id;
    out->elementId = node.link.linkId;
    out->id = node.link.linkId;
    return out;
}

DiVaPropertyValuePtr GrpcNetwork::CreateDiVaPropertyValue(const DiVaPropertyValue& value) {
    auto desc = boost::dynamic_pointer_cast<DiVaPropertyDesc>(value.desc);
    DiVaPropertyDesc plain;
    if (!desc) {
        plain.id = value.descId;
        plain.type = value.desc ? value.desc->type : DataType::Text;
    }
    LinkedElement node;
    node.link.linkId = value.elementId;
    return CreateDiVaPropertyValue(node, desc ? *desc : plain, value);
}

void GrpcNetwork::DeleteDiVaPropertyValue(const DiVaPropertyValue& value) {
    LinkedElement node;
    node.link.linkId = value.elementId;
    exportCall<void>("DeleteDiVaPropertyValue", zelo_delete_diva_property_value2, state_->full,
                     elementOfNode("DeleteDiVaPropertyValue", node), value.descId);
}

Id GrpcNetwork::elementOfNode(const char* operation, const LinkedElement& node) {
    if (node.element && node.element->id != kInvalidId) return node.element->id;
    if (node.link.targetType == LinkTargetType::Element && node.link.targetId != kInvalidId) return node.link.targetId;
    return exportCall<kyr3_api::LinkedElementAbi>(operation, zelo_get_linked_element2, state_->full, node.link.linkId)
        .node_link.ref_id;
}

ElementPtr GrpcNetwork::ChownElement(const Element& element, const Owner& owner, const std::string& newName) {
    const std::string name = newName.empty() ? element.name : newName;
    exportCall<void>("ChownElement", zelo_chown_element2, state_->full, element.id, static_cast<std::int32_t>(owner.id), name);
    // As sent; as stored if the caller still reads the element (giving it away may end that).
    auto out = boost::make_shared<Element>(element);
    out->name = name;
    out->ownerId = owner.id;
    for (const auto& stored : exportCall<std::vector<kyr3_api::DivaElementAbi>>("ChownElement", zelo_list_all_elements2,
                                                                               state_->full)) {
        if (stored.id != element.id) continue;
        out->name = stored.label;
        out->ownerId = stored.owner_id;
    }
    return out;
}

AssignedAccessRightListPtr GrpcNetwork::listAccessRightsOfElement(const Element& element) {
    return toRights(exportCall<std::vector<kyr3_api::ElementRightAbi>>("listAccessRightsOfElement",
                                                                       zelo_list_rights_for_diva_element, state_->full, element.id),
                    GetAllOwners());
}

void GrpcNetwork::grantAccessRightOnElement(const Element& element, const Owner& owner, int accessLevel) {
    exportCall<void>("grantAccessRightOnElement", zelo_grant_right_for_diva_element, state_->full, element.id,
                     granteeOf(owner), levelOrThrow(accessLevel, "grantAccessRightOnElement"));
}

void GrpcNetwork::revokeAccessRightFromElement(const Element& element, const Owner& owner) {
    exportCall<void>("revokeAccessRightFromElement", zelo_remove_right_for_diva_element, state_->full, element.id,
                     granteeOf(owner));
}

AssignedAccessRightListPtr GrpcNetwork::listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& property) {
    return toRights(exportCall<std::vector<kyr3_api::ElementRightAbi>>("listAccessRightsOfDiVaProperty",
                                                                       zelo_list_rights_for_diva_element_property,
                                                                       state_->full, property.id),
                    GetAllOwners());
}

void GrpcNetwork::grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner, int accessLevel) {
    exportCall<void>("grantAccessRightOnDiVaProperty", zelo_grant_right_for_diva_element_property, state_->full, property.id,
                     granteeOf(owner), levelOrThrow(accessLevel, "grantAccessRightOnDiVaProperty"));
}

void GrpcNetwork::revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner) {
    exportCall<void>("revokeAccessRightFromDiVaProperty", zelo_remove_right_for_diva_element_property, state_->full,
                     property.id, granteeOf(owner));
}

// ---- link sorting and geometries below a node ---------------------------------------------------

namespace {
kyr3_api::SortOrderAbi sortOrderToWire(SortOrder order) {
    return order == SortOrder::Descending ? kyr3_api::SortOrderAbi::Descending : kyr3_api::SortOrderAbi::Ascending;
}
}  // namespace

void GrpcNetwork::SortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property, SortOrder order) {
    exportCall<std::vector<kyr3_api::NodeLinkAbi>>("SortLinkAdjacenciesByObjectPropertyRecursively", zelo_sort_diva_elements_by,
                                                   state_->full, linkId, kyr3_api::SortCriteriaAbi{property},
                                                   sortOrderToWire(order));
}

void GrpcNetwork::SortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId, SortOrder order) {
    // The server sorts by a scale it does not know as by none; an unknown theme is an error here
    // (`KYRNotFound` from the look-up).
    exportCall<ds::ColorScaleWithValuesAbi>("SortLinkAdjacenciesByDynamicColorScaleRecursively", zelo_get_dynamic_colorscale2,
                                            state_->full, std::int64_t{themeId});
    exportCall<std::vector<kyr3_api::NodeLinkAbi>>("SortLinkAdjacenciesByDynamicColorScaleRecursively",
                                                   zelo_sort_diva_elements_by, state_->full, linkId,
                                                   kyr3_api::SortCriteriaAbi{std::int64_t{themeId}}, sortOrderToWire(order));
}

AutoSortCriteriaPtr GrpcNetwork::AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property,
                                                                                  SortOrder order) {
    exportCall<std::string>("AutoSortLinkAdjacenciesByObjectPropertyRecursively", zelo_set_auto_sorting, state_->full, linkId,
                            kyr3_api::SortCriteriaAbi{property}, sortOrderToWire(order));
    auto criteria = boost::make_shared<AutoSortCriteria>();
    criteria->kind = AutoSortCriteria::ObjectProperty;
    criteria->sortOrder = order;
    criteria->attributeName = property;
    return criteria;
}

AutoSortCriteriaPtr GrpcNetwork::AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId,
                                                                                     SortOrder order) {
    exportCall<std::string>("AutoSortLinkAdjacenciesByDynamicColorScaleRecursively", zelo_set_auto_sorting, state_->full,
                            linkId, kyr3_api::SortCriteriaAbi{std::int64_t{themeId}}, sortOrderToWire(order));
    auto criteria = boost::make_shared<AutoSortCriteria>();
    criteria->kind = AutoSortCriteria::DynamicColorScale;
    criteria->sortOrder = order;
    criteria->dynamicColorScaleId = themeId;
    return criteria;
}

void GrpcNetwork::RemoveAutoSortLinkAdjacencies(Id linkId) {
    try {
        exportCall<void>("RemoveAutoSortLinkAdjacencies", zelo_remove_auto_sorting, state_->full, linkId);
    } catch (const ex::LinkCantGetResolved& error) {
        // The server names a node without a rule as an unknown link.
        throw ex::KYRNotFound("RemoveAutoSortLinkAdjacencies: the node " + std::to_string(linkId) +
                                  " is not sorted automatically (" + error.what() + ").",
                              1);
    }
}

boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> GrpcNetwork::ResolveGeometries(long subtreeRootElement,
                                                                                          long /*csRootElement*/,
                                                                                          long /*csRootScale*/) {
    // The geometries linked anywhere below the node, in the server's (tree) order. The colour
    // scale of the key does not choose geometries.
    auto pairs = boost::make_shared<std::vector<FeatureLinkIdGeometryIdPair>>();
    for (const auto& item : exportCall<std::vector<kyr3_api::LinkAndGeometryIdAbi>>(
             "ResolveGeometries", zelo_get_geometry_ids_from_diva2, state_->full, std::int64_t{subtreeRootElement})) {
        pairs->push_back({static_cast<Id>(item.link_id), static_cast<Id>(item.geometry_id)});
    }
    return pairs;
}

}  // namespace KYR::ClientUtils
