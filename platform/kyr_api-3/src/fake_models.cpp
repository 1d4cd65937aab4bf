// The in-memory server: model elements, their rights and properties, and the sorting of links.
#include "fake_state.h"

#include <algorithm>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
using fake::Access;
using fake::sameName;
using fake::share;
using fake::valueFits;

namespace {

// The caller's effective level on an object. A super user, or a caller whose ids include the
// owner, gets ACCESS_ADMIN whatever the rights map says; otherwise the highest grant to one of the
// caller's ids counts, or ACCESS_NONE if there is none.
int levelOf(const Access& a, Id ownerId, const std::map<Id, int>& rights) {
    if (a.isSuper()) return ACCESS_ADMIN;
    const auto ids = a.ownerIds();
    if (ids.contains(ownerId)) return ACCESS_ADMIN;
    int best = ACCESS_NONE;
    for (const auto& [owner, level] : rights) {
        if (ids.contains(owner)) best = std::max(best, level);
    }
    return best;
}

// Returns a reference into the stored map, so a write through it changes the server state
// directly. An unknown id and a too low level raise different exceptions, unlike requireDesc.
Element& requireElement(Access& a, Id id, int needed) {
    auto it = a.s.elements.find(id);
    if (it == a.s.elements.end()) throw ex::KYRNotFound("Element not found: " + std::to_string(id), 1);
    // Indexing with [] adds an empty rights map for an element that has no grants yet, which
    // levelOf reads as no rights beyond ownership.
    if (levelOf(a, it->second.ownerId, a.s.elementRights[id]) < needed) {
        throw ex::PermissionDenied("No permission on element " + it->second.name + ".", 1);
    }
    return it->second;
}

// A description the caller can't read is reported exactly like one that doesn't exist, so its
// presence isn't revealed. PermissionDenied is reached only when the caller can read it but needs
// a higher level.
DiVaPropertyDesc& requireDesc(Access& a, Id id, int needed) {
    auto it = a.s.divaDescs.find(id);
    if (it == a.s.divaDescs.end() || levelOf(a, it->second.ownerId, a.s.divaRights[id]) < ACCESS_READ) {
        throw ex::KYRNotFound("Property description not found: " + std::to_string(id), 1);
    }
    if (levelOf(a, it->second.ownerId, a.s.divaRights[id]) < needed) {
        throw ex::PermissionDenied("No permission on property description " + it->second.name + ".", 1);
    }
    return it->second;
}

// Lists explicit grants only. The implied admin level of the owner or a super user comes from
// levelOf and doesn't appear here.
AssignedAccessRightListPtr listRights(const Access& a, const std::map<Id, int>& rights) {
    auto list = makeList<AssignedAccessRight>();
    for (const auto& [owner, level] : rights) {
        AssignedAccessRightPtr right(new AssignedAccessRight);
        right->owner = a.owner(owner);
        right->accessLevel = level;
        list->push_back(right);
    }
    return list;
}

// Checks the level and the owner but not the caller's own rights, so callers must demand
// ACCESS_ADMIN on the object first.
void grant(const Access& a, std::map<Id, int>& rights, const Owner& owner, int accessLevel) {
    if (accessLevel < ACCESS_READ || accessLevel > ACCESS_ADMIN) {
        throw ex::KYRInvalidArgument("Unknown access level: " + std::to_string(accessLevel), 1);
    }
    // The owner is identified by id alone; the name passed in only serves the message.
    if (!a.owner(owner.id)) throw ex::KYRNotFound("Owner not found: " + owner.name, 1);
    // A second grant to the same owner replaces the first, so it can lower a level as well as
    // raise it.
    rights[owner.id] = accessLevel;
}

const LinkAdjacency& requireLink(Access& a, Id linkId) {
    auto it = a.s.links.find(linkId);
    if (it == a.s.links.end()) throw ex::KYRNotFound("Link not found: " + std::to_string(linkId), 1);
    return it->second;
}

/// The table of a constrained description (a view reads the rows of its table), or null.
const TableRec* sourceTableOf(const Access& a, const std::string& name) {
    // Scans the map instead of using find, because the requested name has to match by sameName and
    // needn't be the exact key.
    for (const auto& [full, rec] : a.s.tables) {
        if (!sameName(full, name)) continue;
        if (!rec.desc.isView) return &rec;
        // Follows a single step from view to table. Here viewOf must be the exact key, and a
        // missing target gives null.
        auto of = a.s.tables.find(rec.viewOf);
        return of == a.s.tables.end() ? nullptr : &of->second;
    }
    return nullptr;
}

/// A listed value; for a constrained description with the source values of the row whose key
/// the value holds (none when no row has that key).
DiVaPropertyValuePtr describeValue(const Access& a, const DiVaPropertyValue& value) {
    auto listed = share(value);
    auto desc = a.s.divaDescs.find(value.descId);
    if (desc == a.s.divaDescs.end() || !desc->second.isConstrainedDesc() || value.value.empty()) return listed;
    const TableRec* table = sourceTableOf(a, desc->second.sourceTable);
    if (!table) return listed;
    // Keys are compared in their text form, so the value and the cell may have different types as
    // long as they print the same.
    const std::string key = TableAttributeVal(nullptr, value.value).ToString();
    for (const auto& row : table->rows) {
        auto cell = row.find(table->desc.keyColumn);
        // Rows with no key cell or a NULL key can't be matched and are skipped; the first row that
        // matches ends the search.
        if (cell == row.end() || !cell->second || cell->second->isNullValue() || cell->second->ToString() != key) continue;
        for (const auto& column : desc->second.sourceColumns) {
            auto source = row.find(column);
            // A source column absent from the row still adds an empty entry, which keeps
            // sourceValues aligned with sourceColumns position by position.
            listed->sourceValues.push_back(source != row.end() && source->second ? source->second->value : boost::any());
        }
        break;
    }
    return listed;
}

// ---- sorting ----------------------------------------------------------------------------------

// Orders two values of a property: NULL last, numbers by value, text by bytes.
bool valueLess(const boost::any& x, const boost::any& y) {
    // True only when x has a value and y has none. Two NULLs are therefore equal, as a strict
    // ordering for the sort requires.
    if (x.empty() || y.empty()) return !x.empty() && y.empty();
    auto number = [](const boost::any& v, double& out) {
        const auto& t = v.type();
        if (t == typeid(int)) out = boost::any_cast<int>(v);
        else if (t == typeid(std::int64_t)) out = static_cast<double>(boost::any_cast<std::int64_t>(v));
        else if (t == typeid(float)) out = boost::any_cast<float>(v);
        else if (t == typeid(double)) out = boost::any_cast<double>(v);
        else if (t == typeid(bool)) out = boost::any_cast<bool>(v) ? 1 : 0;
        else return false;
        return true;
    };
    double a = 0, b = 0;
    // Numbers are compared as such only if both sides are numeric: 9 comes before 10 as integers,
    // but "10" comes before "9" as text.
    if (number(x, a) && number(y, b)) return a < b;
    TableAttributeVal vx(TableAttributeDescPtr(), x), vy(TableAttributeDescPtr(), y);
    return vx.ToString() < vy.ToString();
}

// Sorts the children of `linkId` and below: element links first in their order, then feature links
// by the property's value.
void sortBelow(Access& a, Id linkId, const std::string& property, SortOrder order) {
    // Holds pointers into the link map, so no link may be added or removed while the sort runs.
    // Anything that isn't an element link is treated as a feature link.
    std::vector<LinkAdjacency*> elements, features;
    for (auto& [id, link] : a.s.links) {
        if (link.parentLinkId != linkId) continue;
        (link.targetType == LinkTargetType::Element ? elements : features).push_back(&link);
    }
    // Both groups are first put in their present order, so that the stable sort by value below
    // leaves features with equal values as they were.
    auto rank = [](const LinkAdjacency* x, const LinkAdjacency* y) { return x->siblingRank < y->siblingRank; };
    std::stable_sort(elements.begin(), elements.end(), rank);
    std::stable_sort(features.begin(), features.end(), rank);
    auto valueOf = [&](const LinkAdjacency* link) {
        // A link whose feature isn't stored yields an empty value and so sorts with the NULLs.
        auto f = a.s.features.find(link->targetId);
        if (f == a.s.features.end()) return boost::any();
        auto v = f->second.values.find(property);
        if (v == f->second.values.end()) {
            // A theme names its property by a match string: the first property it selects.
            v = std::find_if(f->second.values.begin(), f->second.values.end(),
                             [&](const auto& entry) { return Utils::MatchesPattern(property, entry.first); });
        }
        return v == f->second.values.end() || !v->second ? boost::any() : v->second->value;
    };
    std::stable_sort(features.begin(), features.end(), [&](const LinkAdjacency* x, const LinkAdjacency* y) {
        const auto vx = valueOf(x), vy = valueOf(y);
        // Descending order swaps the arguments of valueLess, which would bring NULL to the front
        // without this check. Values 3, NULL, 7 become 7, 3, NULL descending and 3, 7, NULL
        // ascending.
        if (vx.empty() != vy.empty()) return vy.empty();  // NULL stays last in both orders
        return order == SortOrder::Ascending ? valueLess(vx, vy) : valueLess(vy, vx);
    });
    // One counter runs through both groups, so ranks are gapless among siblings: two elements and
    // three features get 0, 1 and then 2, 3, 4.
    int next = 0;
    for (auto* link : elements) link->siblingRank = next++;
    for (auto* link : features) link->siblingRank = next++;
    // Only element links are descended into. The recursion ends at elements without children and
    // relies on parent links forming no cycle.
    for (auto* link : elements) sortBelow(a, link->linkId, property, order);
}

// Returns the theme's match string, which sortBelow tries first as an exact property name and then
// as a pattern.
std::string themeProperty(Access& a, Id themeId) {
    auto it = a.s.scales.find(themeId);
    if (it == a.s.scales.end()) throw ex::KYRNotFound("Theme not found: " + std::to_string(themeId), 1);
    return it->second->getRegEx();
}

// Finds the reserved description that holds sort criteria, or creates it on first use with the
// current user as owner. Callers need a user, which storeAutoSort ensures beforehand.
DiVaPropertyDesc& autoSortDesc(Access& a) {
    for (auto& [id, desc] : a.s.divaDescs) {
        if (desc.name == kAutoSortPropertyName) return desc;
    }
    DiVaPropertyDesc desc;
    desc.id = a.s.newId();
    desc.name = kAutoSortPropertyName;
    desc.type = DataType::Text;
    desc.ownerId = a.userId;
    desc.owner = a.owner(a.userId);
    return a.s.divaDescs.emplace(desc.id, desc).first->second;
}

// The criterion stored on this very link, or null; ancestors aren't consulted. The pointer refers
// to the stored value and is dead once that value is erased.
const DiVaPropertyValue* autoSortValue(Access& a, Id linkId) {
    for (const auto& [id, desc] : a.s.divaDescs) {
        if (desc.name != kAutoSortPropertyName) continue;
        for (const auto& [vid, value] : a.s.divaValues) {
            if (value.descId == id && value.elementId == linkId) return &value;
        }
    }
    return nullptr;
}

// A theme's match string is looked up each time, so a changed theme takes effect on the next
// reapply. A theme that no longer exists raises KYRNotFound.
void applyCriteria(Access& a, Id linkId, const AutoSortCriteria& criteria) {
    const std::string property = criteria.kind == AutoSortCriteria::ObjectProperty
                                     ? criteria.attributeName
                                     : themeProperty(a, criteria.dynamicColorScaleId);
    sortBelow(a, linkId, property, criteria.sortOrder);
}

AutoSortCriteriaPtr storeAutoSort(Access& a, Id linkId, const AutoSortCriteria& criteria) {
    a.requireUser();
    requireLink(a, linkId);
    // Sorting comes before storing: if the theme is unknown this throws, and the previous
    // criterion is still in place.
    applyCriteria(a, linkId, criteria);
    const DiVaPropertyDesc& desc = autoSortDesc(a);
    // Drops the old criterion so that the link keeps a single one, since autoSortValue returns the
    // first it finds.
    if (const auto* old = autoSortValue(a, linkId)) a.s.divaValues.erase(old->id);
    DiVaPropertyValue value;
    value.id = a.s.newId();
    value.descId = desc.id;
    value.elementId = linkId;
    // The criteria are kept as JSON text, which reapplyAutoSort casts back to std::string and
    // parses.
    value.value = AutoSortCriteriaToJson(criteria);
    a.s.divaValues.emplace(value.id, value);
    return share(criteria);
}

}  // namespace

void fake::reapplyAutoSort(Access& a, Id linkId) {
    // Walks from the link towards the root and stops at the nearest criterion. With link 12 under
    // 8 under 3 and criteria on both 8 and 3, only the one on 8 is applied.
    for (Id up = linkId; up != 0;) {
        if (const auto* stored = autoSortValue(a, up)) {
            // Sorts from the link that carries the criterion, not from the starting link, so
            // siblings and cousins of the starting link are reordered too.
            applyCriteria(a, up, AutoSortCriteriaFromJson(boost::any_cast<std::string>(stored->value)));
            return;
        }
        auto it = a.s.links.find(up);
        // An id without a stored link ends the walk quietly instead of raising an error.
        if (it == a.s.links.end()) return;
        up = it->second.parentLinkId;
    }
}

// ---- rights on elements and model properties --------------------------------------------------

AssignedAccessRightListPtr FakeNetwork::listAccessRightsOfElement(const Element& element) {
    // The result of begin is kept in a named local so that it lives until the method returns,
    // spanning all the state access below.
    auto lock = begin("listAccessRightsOfElement");
    Access a(m_server->state(), m_userId);
    requireElement(a, element.id, ACCESS_READ);
    return listRights(a, a.s.elementRights[element.id]);
}

void FakeNetwork::grantAccessRightOnElement(const Element& element, const Owner& owner, int accessLevel) {
    auto lock = begin("grantAccessRightOnElement");
    Access a(m_server->state(), m_userId);
    // Admin level is needed to pass rights on; write level isn't enough. An unknown element is
    // reported before the level or the new owner is looked at.
    requireElement(a, element.id, ACCESS_ADMIN);
    grant(a, a.s.elementRights[element.id], owner, accessLevel);
}

void FakeNetwork::revokeAccessRightFromElement(const Element& element, const Owner& owner) {
    auto lock = begin("revokeAccessRightFromElement");
    Access a(m_server->state(), m_userId);
    requireElement(a, element.id, ACCESS_ADMIN);
    // Revoking from an owner without a grant does nothing. The element's own owner keeps admin
    // level, because that doesn't come from this map.
    a.s.elementRights[element.id].erase(owner.id);
}

AssignedAccessRightListPtr FakeNetwork::listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& property) {
    auto lock = begin("listAccessRightsOfDiVaProperty");
    Access a(m_server->state(), m_userId);
    // A caller without read level gets KYRNotFound here, not PermissionDenied.
    requireDesc(a, property.id, ACCESS_READ);
    return listRights(a, a.s.divaRights[property.id]);
}

void FakeNetwork::grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner, int accessLevel) {
    auto lock = begin("grantAccessRightOnDiVaProperty");
    Access a(m_server->state(), m_userId);
    requireDesc(a, property.id, ACCESS_ADMIN);
    // Shares the level range and owner checks with elements; only the rights map differs.
    grant(a, a.s.divaRights[property.id], owner, accessLevel);
}

void FakeNetwork::revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner) {
    auto lock = begin("revokeAccessRightFromDiVaProperty");
    Access a(m_server->state(), m_userId);
    requireDesc(a, property.id, ACCESS_ADMIN);
    // Removes the explicit grant only, so the description's owner can't be locked out this way.
    a.s.divaRights[property.id].erase(owner.id);
}

// ---- elements ---------------------------------------------------------------------------------

ElementPtr FakeNetwork::ChownElement(const Element& element, const Owner& owner, const std::string& newName) {
    auto lock = begin("ChownElement");
    Access a(m_server->state(), m_userId);
    // A reference to the stored element, so the assignments at the end are the update itself.
    Element& stored = requireElement(a, element.id, ACCESS_ADMIN);
    if (!a.owner(owner.id)) throw ex::KYRNotFound("Owner not found: " + owner.name, 1);
    const std::string name = newName.empty() ? stored.name : newName;
    // Names must be unique per owner, so the check runs against the new owner's elements and skips
    // this one. It comes before any change, so a clash leaves the element as it was.
    for (const auto& [id, other] : a.s.elements) {
        if (id != stored.id && other.ownerId == owner.id && sameName(other.name, name)) {
            throw ex::DuplicateName("An element named " + name + " exists already.", 1);
        }
    }
    // Existing grants are left alone. The former owner keeps access only through a grant, one of
    // their other ids or super rights.
    stored.ownerId = owner.id;
    stored.name = name;
    return share(stored);
}

// ---- sorting ----------------------------------------------------------------------------------

void FakeNetwork::SortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property, SortOrder order) {
    auto lock = begin("SortLinkAdjacenciesByObjectPropertyRecursively");
    Access a(m_server->state(), m_userId);
    // Link id 0 stands for the top level, where the parent id is 0, and has no stored link to
    // require.
    if (linkId != 0) requireLink(a, linkId);
    // A one-time sort: no criterion is stored, so later changes won't repeat it on its account.
    sortBelow(a, linkId, property, order);
}

void FakeNetwork::SortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId, SortOrder order) {
    auto lock = begin("SortLinkAdjacenciesByDynamicColorScaleRecursively");
    Access a(m_server->state(), m_userId);
    if (linkId != 0) requireLink(a, linkId);
    // The theme is resolved before sorting starts, so an unknown one leaves the ranks untouched.
    sortBelow(a, linkId, themeProperty(a, themeId), order);
}

AutoSortCriteriaPtr FakeNetwork::AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property,
                                                                                   SortOrder order) {
    auto lock = begin("AutoSortLinkAdjacenciesByObjectPropertyRecursively");
    Access a(m_server->state(), m_userId);
    // Rejected before anything is sorted or stored.
    if (property.empty()) throw ex::KYRInvalidArgument("Sorting needs a property name.", 1);
    AutoSortCriteria criteria;
    criteria.kind = AutoSortCriteria::ObjectProperty;
    criteria.attributeName = property;
    criteria.sortOrder = order;
    // Unlike the one-time sort, this needs a stored link to attach the criterion to, so id 0 gets
    // no exemption from the lookup.
    return storeAutoSort(a, linkId, criteria);
}

AutoSortCriteriaPtr FakeNetwork::AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId,
                                                                                      SortOrder order) {
    auto lock = begin("AutoSortLinkAdjacenciesByDynamicColorScaleRecursively");
    Access a(m_server->state(), m_userId);
    // Called only for its exception: an unknown theme is reported before the user and link checks
    // in storeAutoSort.
    themeProperty(a, themeId);
    AutoSortCriteria criteria;
    criteria.kind = AutoSortCriteria::DynamicColorScale;
    criteria.dynamicColorScaleId = themeId;
    criteria.sortOrder = order;
    return storeAutoSort(a, linkId, criteria);
}

void FakeNetwork::RemoveAutoSortLinkAdjacencies(Id linkId) {
    auto lock = begin("RemoveAutoSortLinkAdjacencies");
    Access a(m_server->state(), m_userId);
    requireLink(a, linkId);
    const auto* stored = autoSortValue(a, linkId);
    if (!stored) throw ex::KYRNotFound("The node is not sorted automatically.", 1);
    // Only the criterion goes; the current ranks stay. From now on reapplyAutoSort falls through
    // to the nearest ancestor that has one.
    a.s.divaValues.erase(stored->id);
}

// ---- model properties -------------------------------------------------------------------------

DiVaPropertyDescListPtr FakeNetwork::ListDiVaPropertyDesc() {
    auto lock = begin("ListDiVaPropertyDesc");
    Access a(m_server->state(), m_userId);
    auto list = makeList<DiVaPropertyDesc>();
    for (const auto& [id, desc] : a.s.divaDescs) {
        // Descriptions below read level are left out silently, in line with requireDesc treating
        // them as not found.
        if (levelOf(a, desc.ownerId, a.s.divaRights[id]) >= ACCESS_READ) list->push_back(share(desc));
    }
    return list;
}

DiVaPropertyValueListPtr FakeNetwork::ListDiVaPropertyValues(Id descId) {
    auto lock = begin("ListDiVaPropertyValues");
    Access a(m_server->state(), m_userId);
    // Read level on the description is all that counts; rights on the elements that carry the
    // values aren't checked.
    requireDesc(a, descId, ACCESS_READ);
    auto list = makeList<DiVaPropertyValue>();
    for (const auto& [id, value] : a.s.divaValues) {
        if (value.descId == descId) list->push_back(describeValue(a, value));
    }
    return list;
}

DiVaPropertyValueListPtr FakeNetwork::ListDiVaPropertyValues(const LinkedElement& node) {
    auto lock = begin("ListDiVaPropertyValues");
    Access a(m_server->state(), m_userId);
    requireLink(a, node.link.linkId);
    auto list = makeList<DiVaPropertyValue>();
    // Collects the node's own values first and then those of each ancestor up to the root. A
    // property set at several levels is listed once per level, nearest first.
    for (Id up = node.link.linkId; up != 0;) {
        for (const auto& [id, value] : a.s.divaValues) {
            if (value.elementId != up) continue;
            auto desc = a.s.divaDescs.find(value.descId);
            // Values of unreadable descriptions are skipped without an error, so the list may be
            // shorter than what is stored.
            if (desc == a.s.divaDescs.end() || levelOf(a, desc->second.ownerId, a.s.divaRights[desc->first]) < ACCESS_READ) {
                continue;
            }
            auto listed = describeValue(a, value);
            const LinkAdjacency& link = a.s.links.at(up);
            // Names the element on which the value sits, which tells inherited values from the
            // node's own. Links to other targets get no name here.
            if (auto element = a.s.elements.find(link.targetId);
                link.targetType == LinkTargetType::Element && element != a.s.elements.end())
                listed->elementName = element->second.name;
            list->push_back(listed);
        }
        up = a.s.links.at(up).parentLinkId;
    }
    return list;
}

DiVaPropertyDescPtr FakeNetwork::CreateDiVaPropertyDesc(const DiVaPropertyDesc& desc) {
    auto lock = begin("CreateDiVaPropertyDesc");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (desc.name.empty()) throw ex::KYRInvalidArgument("A property description needs a name.", 1);
    // Names are unique across all descriptions, whoever owns them, so a clash can come from one
    // the caller can't see.
    for (const auto& [id, other] : a.s.divaDescs) {
        if (sameName(other.name, desc.name)) throw ex::NameAlreadyExists("Property " + desc.name + " exists already.", 1);
    }
    DiVaPropertyDesc stored = desc;
    if (desc.isConstrainedDesc()) {
        // The source columns as the table has them, each with an id and its place in a row's values.
        const std::string tableName = desc.sourceTable.empty() ? desc.GetSourceColumnTableName() : desc.sourceTable;
        const TableRec* table = sourceTableOf(a, tableName);
        // Looks up the record under the given name itself, whereas sourceTableOf goes on from a
        // view to its table. The view's name is what gets stored, while columns and key come from
        // the table.
        auto named = std::find_if(a.s.tables.begin(), a.s.tables.end(), [&](const auto& t) { return sameName(t.first, tableName); });
        if (!table || named == a.s.tables.end()) {
            ex::SourceTableNotAvailable error("Table not found: " + tableName, 1);
            error.table = tableName;
            error.errorText = "no such table";
            throw error;
        }
        stored.sourceTable = named->first;
        // Its values are keys of the table's rows.
        stored.type = table->desc.keyType;
        // Falls back to the type of the key column when the table states no key type; once a type
        // is known, later columns change nothing.
        for (const auto& column : table->columns)
            if (stored.type == DataType::Unknown && column.name == table->desc.keyColumn) stored.type = column.type;
        stored.sourceColumnDescs.clear();
        stored.foreignKeyColumns.clear();
        int index = 0;
        // Iterates by reference because each requested name is replaced by the table's own
        // spelling, which describeValue later uses to look up row cells.
        for (auto& name : stored.sourceColumns) {
            auto column = std::find_if(table->columns.begin(), table->columns.end(),
                                       [&](const ColumnDescription& c) { return sameName(c.name, name); });
            // Nothing has been stored yet at this point, so one unknown column rejects the whole
            // description.
            if (column == table->columns.end()) {
                ex::ColumnNotFound error("Column not found: " + name, 1);
                error.column = name;
                throw error;
            }
            name = column->name;
            stored.sourceColumnDescs[name] = boost::make_shared<TableAttributeDesc>(name, stored.sourceTable, column->type, 1,
                                                                                   false, "", index++, a.s.newId());
        }
    } else {
        stored.constrained = false;
    }
    stored.id = a.s.newId();
    // The owner object wins over ownerId, and the caller is the fallback. With no owner object and
    // ownerId 5, the description belongs to 5.
    stored.ownerId = desc.owner ? desc.owner->id : desc.ownerId != kInvalidId ? desc.ownerId : m_userId;
    stored.owner = a.owner(stored.ownerId);
    if (!stored.owner) throw ex::KYRNotFound("Owner not found: " + std::to_string(stored.ownerId), 1);
    a.s.divaDescs.emplace(stored.id, stored);
    return share(stored);
}

DiVaPropertyDescPtr FakeNetwork::RenameDiVaPropertyDesc(const DiVaPropertyDesc& desc, const std::string& newName) {
    // Only the id of the passed description is used. The overload called here does the locking, so
    // this one must not call begin as well.
    return RenameDiVaPropertyDesc(desc.id, newName);
}

DiVaPropertyDescPtr FakeNetwork::RenameDiVaPropertyDesc(Id descId, const std::string& newName) {
    auto lock = begin("RenameDiVaPropertyDesc");
    Access a(m_server->state(), m_userId);
    DiVaPropertyDesc& stored = requireDesc(a, descId, ACCESS_ADMIN);
    if (newName.empty()) throw ex::KYRInvalidArgument("A property description needs a name.", 1);
    for (const auto& [id, other] : a.s.divaDescs) {
        // The description itself is excluded, so renaming it to its present name succeeds.
        if (id != descId && sameName(other.name, newName)) {
            throw ex::NameAlreadyExists("Property " + newName + " exists already.", 1);
        }
    }
    stored.name = newName;
    return share(stored);
}

DiVaPropertyDescPtr FakeNetwork::ChownDiVaPropertyDesc(const DiVaPropertyDesc& desc, const Owner& owner) {
    return ChownDiVaPropertyDesc(desc.id, owner.id);
}

DiVaPropertyDescPtr FakeNetwork::ChownDiVaPropertyDesc(Id descId, Id ownerId) {
    auto lock = begin("ChownDiVaPropertyDesc");
    Access a(m_server->state(), m_userId);
    DiVaPropertyDesc& stored = requireDesc(a, descId, ACCESS_ADMIN);
    OwnerPtr owner = a.owner(ownerId);
    if (!owner) throw ex::KYRNotFound("Owner not found: " + std::to_string(ownerId), 1);
    // Both fields must change together: levelOf decides by ownerId, while the owner object travels
    // with the description to the caller.
    stored.ownerId = ownerId;
    stored.owner = owner;
    return share(stored);
}

void FakeNetwork::DeleteDiVaPropertyDesc(const DiVaPropertyDesc& desc) { DeleteDiVaPropertyDesc(desc.id); }

void FakeNetwork::DeleteDiVaPropertyDesc(Id descId) {
    auto lock = begin("DeleteDiVaPropertyDesc");
    Access a(m_server->state(), m_userId);
    requireDesc(a, descId, ACCESS_ADMIN);
    // Values and rights are removed along with the description, so nothing is left referring to a
    // deleted id.
    std::erase_if(a.s.divaValues, [&](const auto& v) { return v.second.descId == descId; });
    a.s.divaRights.erase(descId);
    a.s.divaDescs.erase(descId);
}

DiVaPropertyValuePtr FakeNetwork::CreateDiVaPropertyValue(const DiVaPropertyValue& value) {
    auto lock = begin("CreateDiVaPropertyValue");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    // Writing a value takes write level on the property; the node only has to exist.
    DiVaPropertyDesc& desc = requireDesc(a, value.descId, ACCESS_WRITE);
    requireLink(a, value.elementId);
    if (!valueFits(value.value, desc.type)) {
        throw ex::BadCast("The value does not fit the data type of " + desc.name + ".", 1);
    }
    // One value per property and node: a new value replaces the old one.
    std::erase_if(a.s.divaValues, [&](const auto& v) {
        // Runs after all the checks, so a rejected value leaves the old one in place.
        return v.second.descId == value.descId && v.second.elementId == value.elementId;
    });
    DiVaPropertyValue stored = value;
    // The replacement gets a fresh id, so the id of a replaced value can no longer be used to
    // delete it.
    stored.id = a.s.newId();
    // The cast makes share work on the base type, so the value carries only the attribute part of
    // the description.
    stored.desc = share(static_cast<const TableAttributeDesc&>(desc));
    a.s.divaValues.emplace(stored.id, stored);
    return describeValue(a, stored);
}

DiVaPropertyValuePtr FakeNetwork::CreateDiVaPropertyValue(const LinkedElement& node, const DiVaPropertyDesc& desc,
                                                          const TableAttributeVal& value) {
    // Packs node, property and value into a request and leaves locking, checks and replacement to
    // the other overload.
    DiVaPropertyValue request;
    request.descId = desc.id;
    request.elementId = node.link.linkId;
    request.value = value.value;
    return CreateDiVaPropertyValue(request);
}

void FakeNetwork::DeleteDiVaPropertyValue(const DiVaPropertyValue& value) {
    auto lock = begin("DeleteDiVaPropertyValue");
    Access a(m_server->state(), m_userId);
    auto it = a.s.divaValues.find(value.id);
    if (it == a.s.divaValues.end()) throw ex::KYRNotFound("Property value not found: " + std::to_string(value.id), 1);
    // Rights are checked against the description of the stored value, not the one named in the
    // argument, of which only the id is read.
    requireDesc(a, it->second.descId, ACCESS_WRITE);
    a.s.divaValues.erase(it);
}

}  // namespace KYR::ClientUtils
