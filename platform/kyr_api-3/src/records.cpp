/*
 * Looks up, copies, compares and renames descriptors of spatial reference systems, feature classes
 * and their properties, and converts some of them to text and back. Descriptors refer to each
 * other through shared pointers, so a plain copy still shares its columns, owners and aliases; the
 * clone methods replace those pointers one level at a time. Constrained properties keep a column
 * map, a name list and foreign key links that must agree with each other. Table names are split by
 * one parser, which the database and schema replacements build on.
 */
#include "kyr_api-3/records.h"

#include <boost/make_shared.hpp>

#include <charconv>

namespace KYR::Geometry {

// Returns the first entry with this id, or a null pointer when there is none; null entries in the
// list are skipped.
SRSItemDescPtr SRSItemDescList::getByKey(Id id) const {
    for (const auto& item : *this) {
        if (item && item->id == id) return item;
    }
    return {};
}

// Codes are compared exactly. Without a match the result is an empty list, not a null pointer, and
// the entries in it are shared with this list.
boost::shared_ptr<SRSItemDescList> SRSItemDescList::getByCode(const std::string& code) const {
    auto result = boost::make_shared<SRSItemDescList>();
    for (const auto& item : *this) {
        if (item && item->codeValue == code) result->push_back(item);
    }
    return result;
}

boost::shared_ptr<SRSItemDescList> SRSItemDescList::getByName(const std::string& part) const {
    auto result = boost::make_shared<SRSItemDescList>();
    const auto wanted = Utils::toUpper(part);
    for (const auto& item : *this) {
        // Matches a part of the name regardless of case; an empty search text is found in each
        // name and so returns all non-null entries.
        if (item && Utils::toUpper(item->name).find(wanted) != std::string::npos) result->push_back(item);
    }
    return result;
}

// Unlike getByKey, a miss throws NotFound. The code type ignores case while the code itself must
// match exactly.
SRSItemDescPtr SRSItemDescList::getByCodeAndCodeType(const std::string& codeType, const std::string& code) const {
    const auto wantedType = Utils::toUpper(codeType);
    for (const auto& item : *this) {
        if (item && item->codeValue == code && Utils::toUpper(item->codeType) == wantedType) return item;
    }
    throw exceptions::NotFound("No SRS with code " + codeType + ":" + code + ".", 1);
}

std::string SRS::ToString() const {
    switch (getKind()) {
        case None: return "<No SRS>";
        case Reference: return "SRS " + std::to_string(id);
        default: return definition;
    }
}

std::string SRSItemDesc::ToString() const { return codeType + ":" + codeValue + " (" + name + ")"; }

// FromEncode reads this form back: "0" for none, "1:" and the id for a reference, otherwise the
// number of the kind and the definition. The enum values written here must stay in step with the
// digits in FromEncode's switch, or stored texts change their meaning.
std::string SRS::encode() const {
    const Kind k = getKind();
    if (k == None) return "0";
    if (k == Reference) return "1:" + std::to_string(id);
    return std::to_string(static_cast<int>(k)) + ":" + definition;
}

namespace {

SRSPtr withDefinition(SRS::Kind kind, const std::string& text) {
    // Decoding passes through here too, so an encoding such as "2:" with nothing after the colon
    // is refused.
    if (text.empty()) throw exceptions::KYRInvalidArgument("An SRS definition must not be empty.", 1);
    return SRSPtr(new SRS(kind, kInvalidId, text));
}

}  // namespace

SRSPtr SRS::FromEncode(const std::string& text) {
    if (text == "0") return EmptySRS();
    // Splitting at the first colon leaves later colons inside the definition intact.
    const auto colon = text.find(':');
    const std::string kindText = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    auto bad = [&]() -> exceptions::KYRInvalidArgument {
        return exceptions::KYRInvalidArgument("Not an SRS encoding: \"" + text + "\"", 1);
    };
    // Kinds are a single digit, so "12:abc" is refused here instead of being read as kind 1.
    if (colon == std::string::npos || kindText.size() != 1) throw bad();
    switch (kindText[0]) {
        case '1': {
            Id registered = kInvalidId;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), registered);
            // The id must fill the whole rest: "1:25" is read as 25, while "1:", "1:25x" and
            // "1:-3" are refused.
            if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || registered < 0) throw bad();
            return FromKYRSRSID(registered);
        }
        case '2': return FromWKT(rest);
        case '3': return FromPROJ4(rest);
        case '4': return FromESRIWKT(rest);
        default: throw bad();
    }
}

SRSPtr SRS::EmptySRS() { return SRSPtr(new SRS); }

SRSPtr SRS::FromRef(const KYRSRSRef& registered) { return FromKYRSRSID(registered.id); }

SRSPtr SRS::FromKYRSRSID(Id registeredId) {
    // The invalid id stands for no reference system, so callers get the empty SRS instead of a
    // reference that points nowhere.
    if (registeredId == kInvalidId) return EmptySRS();
    return SRSPtr(new KYRSRSRef(registeredId));
}

SRSPtr SRS::FromWKT(const std::string& text) { return withDefinition(Wkt, text); }
SRSPtr SRS::FromPROJ4(const std::string& text) { return withDefinition(Proj4, text); }
SRSPtr SRS::FromESRIWKT(const std::string& text) { return withDefinition(EsriWkt, text); }
SRSPtr SRS::SafePtr(const SRSPtr& srs) { return srs ? srs : EmptySRS(); }

}  // namespace KYR::Geometry

namespace KYR::ClientUtils {

Geometry::KYRSRSRef GeoColumnDesc::getSrsRef() const {
    // Systems given by a definition have no registered id to hand out, so they yield a default
    // reference just as a missing SRS does.
    if (!srs || srs->getKind() != Geometry::SRS::Reference) return Geometry::KYRSRSRef();
    return Geometry::KYRSRSRef(srs->id);
}

// The geometry column is copied so that changes to one descriptor don't show in the other, but the
// owner stays shared. The source's geometryColumn is dereferenced and must not be null.
FeatureClassDesc::FeatureClassDesc(const FeatureClassDesc& other)
    : id(other.id), name(other.name), owner(other.owner), tags(other.tags), zAxisDomain(other.zAxisDomain),
      isProtected(other.isProtected), description(other.description),
      geometryColumn(new GeoColumnDesc(*other.geometryColumn)) {}

// Follows the same sharing rules as the copy constructor; a new field has to be added in both
// places.
FeatureClassDesc& FeatureClassDesc::operator=(const FeatureClassDesc& other) {
    if (this == &other) return *this;
    id = other.id;
    name = other.name;
    owner = other.owner;
    tags = other.tags;
    zAxisDomain = other.zAxisDomain;
    isProtected = other.isProtected;
    description = other.description;
    geometryColumn.reset(new GeoColumnDesc(*other.geometryColumn));
    return *this;
}

void FeatureClassDesc::setGeometryColumn(const GeoColumnDescPtr& column) {
    // Null is replaced by a default column, which keeps the pointer fit for the copy operations
    // that dereference it.
    geometryColumn = column ? column : GeoColumnDescPtr(new GeoColumnDesc);
}

std::string FeatureClassDesc::getFullName() const {
    if (!owner || owner->name.empty()) return name;
    return owner->name + "." + name;
}

FeatureClassDescPtr FeatureClassDesc::getSimpleDesc() const {
    // Constructing the base type cuts off whatever a derived descriptor adds. The copy constructor
    // leaves the owner shared, so it is duplicated in the next step.
    FeatureClassDescPtr copy(new FeatureClassDesc(static_cast<const FeatureClassDesc&>(*this)));
    if (copy->owner) copy->owner.reset(new Owner(*copy->owner));
    return copy;
}

// Equality rests on id, name and owner name; tags, description and geometry column don't count. A
// missing owner equals one with an empty name.
bool operator==(const FeatureClassDesc& a, const FeatureClassDesc& b) {
    const std::string ownerA = a.owner ? a.owner->name : std::string();
    const std::string ownerB = b.owner ? b.owner->name : std::string();
    return a.id == b.id && a.name == b.name && ownerA == ownerB;
}

}  // namespace KYR::ClientUtils

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <charconv>
#include <sstream>

namespace KYR::ClientUtils {

namespace {

// Without a format or precision, to_chars writes the fewest digits that read back as the same
// value, independent of the locale: float 0.1f becomes "0.1", not its longer double expansion.
template <typename T>
std::string shortest(T value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The held type must match one of these exactly, since any_cast does no numeric conversion; a
// short or a colour ends in BadCast. An empty any becomes an empty string.
std::string anyToString(const boost::any& value) {
    if (value.empty()) return {};
    const auto& t = value.type();
    if (t == typeid(std::string)) return boost::any_cast<std::string>(value);
    if (t == typeid(bool)) return boost::any_cast<bool>(value) ? "true" : "false";
    if (t == typeid(int)) return std::to_string(boost::any_cast<int>(value));
    // Both long and long long are tested because std::int64_t is one or the other depending on the
    // platform.
    if (t == typeid(long)) return std::to_string(boost::any_cast<long>(value));
    if (t == typeid(long long)) return std::to_string(boost::any_cast<long long>(value));
    if (t == typeid(float)) return shortest(boost::any_cast<float>(value));
    if (t == typeid(double)) return shortest(boost::any_cast<double>(value));
    throw exceptions::BadCast(std::string("No text form for a value of type ") + t.name() + ".", 1);
}

}  // namespace

std::string TableAttributeVal::ToString() const { return anyToString(value); }

std::string ConstrainedTableAttributeVal::ToString(int index) const {
    // Negative indexes are caught before the cast to an unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) {
        throw exceptions::KYRInvalidArgument("No source value at index " + std::to_string(index) + ".", 1);
    }
    return anyToString(values[static_cast<std::size_t>(index)]);
}

// The map is copied but its columns stay shared with the caller. sourceColumns takes the names in
// the map's iteration order, and the table name comes from the first column that isn't null.
TableConstrainedAttributeDesc::TableConstrainedAttributeDesc(const SourceColumnMapPtr& columns, ForeignKey::FKTYPE type)
    : fkType(type) {
    if (!columns) return;
    sourceColumnDescs = *columns;
    for (const auto& [name, column] : sourceColumnDescs) {
        sourceColumns.push_back(name);
        if (sourceTable.empty() && column) sourceTable = column->tableName;
    }
}

// Asks the column descriptors first, in sourceColumns order, and falls back on the stored
// sourceTable when none is present.
std::string TableConstrainedAttributeDesc::GetSourceColumnTableName() const {
    for (const auto& name : sourceColumns) {
        const auto found = sourceColumnDescs.find(name);
        if (found != sourceColumnDescs.end() && found->second) return found->second->tableName;
    }
    return sourceTable;
}

void TableConstrainedAttributeDesc::AddForeignKeyColumn(const TableAttributeDescPtr& column,
                                                        const TableAttributeKeyDescPtr& key) {
    Utils::checkPointer(column);
    Utils::checkPointer(key);
    // The name list grows only when the map accepted a new entry, so a name already present is not
    // listed twice and keeps its earlier column.
    if (sourceColumnDescs.emplace(column->name, column).second) sourceColumns.push_back(column->name);
    if (sourceTable.empty()) sourceTable = column->tableName;
    foreignKeyColumns.push_back({column, key});
}

namespace {

// "database.schema.table" with the database part replaced; a name without one is left alone.
std::string withDatabase(const std::string& name, const std::string& database) {
    std::string table, schema, oldDatabase;
    // Quotes are kept so that quoted schema and table names go back unchanged. With database
    // "new", "old.s.t" becomes "new.s.t", while "s.t" has no database part and stays as it is.
    ParseTablename(name, table, schema, oldDatabase, false);
    if (oldDatabase.empty()) return name;
    return database + "." + schema + "." + table;
}

}  // namespace

// Columns and keys are changed through their pointers, so descriptors sharing them see the new
// name as well; clone first where that is unwanted. A key reached through two links is no problem,
// as a second replacement gives the same result.
void TableConstrainedAttributeDesc::changeDatabaseName(const std::string& name) {
    sourceTable = withDatabase(sourceTable, name);
    sourceView = withDatabase(sourceView, name);
    for (auto& [columnName, column] : sourceColumnDescs) {
        if (column) column->tableName = withDatabase(column->tableName, name);
    }
    for (auto& link : foreignKeyColumns) {
        if (link.key) link.key->tableName = withDatabase(link.key->tableName, name);
    }
}

TableAttributeDescPtr TableConstrainedAttributeDesc::sourceColumnById(Id columnId) const {
    for (const auto& [name, column] : sourceColumnDescs) {
        if (column && column->id == columnId) return column;
    }
    return {};
}

void TableConstrainedAttributeDesc::cloneSourceColumns() {
    // The map goes first because the links below look up their columns in it; in the reverse order
    // they would keep pointing at the old objects.
    for (auto& [name, column] : sourceColumnDescs) {
        if (column) column = column->clone();
    }
    for (auto& link : foreignKeyColumns) {
        // A linked column is one of the source columns: keep it the same object as its entry.
        if (link.column) {
            const auto entry = sourceColumnDescs.find(link.column->name);
            link.column = entry != sourceColumnDescs.end() ? entry->second : link.column->clone();
        }
        // Keys have no map entry to follow, so each link gets its own copy.
        if (link.key) link.key.reset(new TableAttributeKeyDesc(*link.key));
    }
}

ConstrainedObjectPropertyDesc::ConstrainedObjectPropertyDesc(std::string name_, std::string tableName_, DataType type_,
                                                             int dimension_, bool notNull_,
                                                             const SourceColumnMapPtr& columns,
                                                             ForeignKey::FKTYPE fkType_, std::string sourceView_,
                                                             std::string alternativeType_, int colIndex_, Id id_)
    : ObjectPropertyDesc(std::move(name_), std::move(tableName_), type_, dimension_, notNull_,
                         std::move(alternativeType_), colIndex_, id_),
      TableConstrainedAttributeDesc(columns, fkType_) {
    constrained = true;
    // The base constructor takes just the columns and the key type, so the view is filled in
    // afterwards.
    sourceView = std::move(sourceView_);
}

// The copy constructor alone would leave source columns and keys shared with the original;
// cloneSourceColumns separates them.
TableAttributeDescPtr ConstrainedObjectPropertyDesc::clone() const {
    boost::shared_ptr<ConstrainedObjectPropertyDesc> copy(new ConstrainedObjectPropertyDesc(*this));
    copy->cloneSourceColumns();
    return copy;
}

TableAttributeDescPtr ConstrainedSimplexPropertyDesc::clone() const {
    boost::shared_ptr<ConstrainedSimplexPropertyDesc> copy(new ConstrainedSimplexPropertyDesc(*this));
    copy->cloneSourceColumns();
    return copy;
}

TableAttributeDescPtr DiVaPropertyDesc::clone() const {
    boost::shared_ptr<DiVaPropertyDesc> copy(new DiVaPropertyDesc(*this));
    // The owner is another shared pointer that the copy constructor leaves in common, so it is
    // duplicated along with the source columns.
    if (copy->owner) copy->owner.reset(new Owner(*copy->owner));
    copy->cloneSourceColumns();
    return copy;
}

namespace {

template <typename Map>
void clonePropertyMap(Map& map) {
    using Desc = typename Map::mapped_type::element_type;
    for (auto& [name, property] : map) {
        // clone returns the base pointer type and the cast back is unchecked. A class stored in
        // these maps must therefore override clone to return its own type.
        if (property) property = boost::static_pointer_cast<Desc>(property->clone());
    }
}

// Aliases are held by pointer in both map levels' values, so copying the maps alone would leave
// edits visible in the original.
void cloneAliasMaps(std::map<std::string, PropertyAliasMap>& maps) {
    for (auto& [name, aliases] : maps) {
        for (auto& [key, alias] : aliases) {
            if (alias) alias.reset(new PropertyAlias(*alias));
        }
    }
}

}  // namespace

namespace {
// A property without aliases gives an empty map. The result is a copy of the map, but the alias
// objects in it are still shared.
PropertyAliasMap aliasesOf(const std::map<std::string, PropertyAliasMap>& aliases, const std::string& name) {
    const auto found = aliases.find(name);
    return found == aliases.end() ? PropertyAliasMap() : found->second;
}
}  // namespace

PropertyAliasMap FeatureClassDetailedDesc::getPropertyAlias(const ObjectPropertyDesc& property) const {
    return aliasesOf(objectPropertyAliases, property.getName());
}

PropertyAliasMap FeatureClassDetailedDesc::getPropertyAlias(const SimplexPropertyDesc& property) const {
    return aliasesOf(simplexPropertyAliases, property.getName());
}

// An unknown kind throws from at, whereas a known kind without aliases for this property returns
// an empty map.
PropertyAliasMap FeatureClassDetailedDesc::getAttributeAliasFromKind(const std::string& kind,
                                                                     const ObjectPropertyDesc& property) const {
    return aliasesOf(getSubFeatureAttributesAliasesByKindMap().at(kind), property.getName());
}

// Builds a fresh map on each call, so inserting into the result doesn't change the kinds, though
// the property objects are shared. If two kinds have the same name, emplace keeps the first, the
// same one kindNamed finds.
FeatureClassDetailedDesc::ObjectPropertiesByKind FeatureClassDetailedDesc::getSubFeatureAttributesByKindMap() const {
    ObjectPropertiesByKind byKind;
    for (const auto& kind : subfeatureKinds)
        if (kind) byKind.emplace(kind->name, kind->objectProperties);
    return byKind;
}

FeatureClassDetailedDesc::SimplexPropertiesByKind FeatureClassDetailedDesc::getSubFeaturePropertiesByKindMap() const {
    SimplexPropertiesByKind byKind;
    for (const auto& kind : subfeatureKinds)
        if (kind) byKind.emplace(kind->name, kind->simplexProperties);
    return byKind;
}

FeatureClassDetailedDesc::AliasesByKind FeatureClassDetailedDesc::getSubFeatureAttributesAliasesByKindMap() const {
    AliasesByKind byKind;
    for (const auto& kind : subfeatureKinds)
        if (kind) byKind.emplace(kind->name, kind->objectPropertyAliases);
    return byKind;
}

FeatureClassDetailedDesc::AliasesByKind FeatureClassDetailedDesc::getSubFeaturePropertyAliasesByKindMap() const {
    AliasesByKind byKind;
    for (const auto& kind : subfeatureKinds)
        if (kind) byKind.emplace(kind->name, kind->simplexPropertyAliases);
    return byKind;
}

// Finds the kind or appends a new one under that name. The reference is to the kind object and not
// to the list slot, so it stays valid when the list grows.
SubfeatureKind& FeatureClassDetailedDesc::kindNamed(const std::string& name) {
    for (const auto& kind : subfeatureKinds)
        if (kind && kind->name == name) return *kind;
    subfeatureKinds.push_back(SubfeatureKindPtr(new SubfeatureKind));
    subfeatureKinds.back()->name = name;
    return *subfeatureKinds.back();
}

// Each of the four setters replaces one member of the named kinds, so they can run in any order
// and build up the same kind together. Kinds missing from the map keep what they had.
void FeatureClassDetailedDesc::setSubFeatureAttributesByKindMap(const ObjectPropertiesByKind& byKind) {
    for (const auto& [name, properties] : byKind) kindNamed(name).objectProperties = properties;
}

void FeatureClassDetailedDesc::setSubFeaturePropertiesByKindMap(const SimplexPropertiesByKind& byKind) {
    for (const auto& [name, properties] : byKind) kindNamed(name).simplexProperties = properties;
}

void FeatureClassDetailedDesc::setSubFeatureAttributesAliasesByKindMap(const AliasesByKind& byKind) {
    for (const auto& [name, aliases] : byKind) kindNamed(name).objectPropertyAliases = aliases;
}

void FeatureClassDetailedDesc::setSubFeaturePropertyAliasesByKindMap(const AliasesByKind& byKind) {
    for (const auto& [name, aliases] : byKind) kindNamed(name).simplexPropertyAliases = aliases;
}

// Starts from a member-wise copy and then replaces the shared owner, properties, aliases and
// kinds. A new pointer member needs its own step here, or the clone would share it with the
// original.
boost::shared_ptr<FeatureClassDetailedDesc> FeatureClassDetailedDesc::clone() const {
    boost::shared_ptr<FeatureClassDetailedDesc> copy(new FeatureClassDetailedDesc(*this));
    if (copy->owner) copy->owner.reset(new Owner(*copy->owner));
    clonePropertyMap(copy->objectProperties);
    clonePropertyMap(copy->simplexProperties);
    cloneAliasMaps(copy->objectPropertyAliases);
    cloneAliasMaps(copy->simplexPropertyAliases);
    for (auto& kind : copy->subfeatureKinds) {
        if (!kind) continue;
        // The kind itself must be duplicated before its maps are; otherwise the cloned properties
        // would be written into the original's kind.
        kind.reset(new SubfeatureKind(*kind));
        clonePropertyMap(kind->objectProperties);
        clonePropertyMap(kind->simplexProperties);
        cloneAliasMaps(kind->objectPropertyAliases);
        cloneAliasMaps(kind->simplexPropertyAliases);
    }
    return copy;
}

// Fills the parts from the right: the last is the table, the one before it the schema, and
// whatever precedes them the database. "a.b.c.d" gives table d, schema c and database "a.b"; a
// bare "t" leaves schema and database empty.
void ParseTablename(const std::string& name, std::string& table, std::string& schema, std::string& database,
                    bool stripQuotes) {
    // Split at dots outside double quotes.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : name) {
        if (c == '"') {
            quoted = !quoted;
            // Quotes left in place let the parts be joined again without a dot inside a quoted
            // name turning into a separator.
            if (stripQuotes) continue;
        } else if (c == '.' && !quoted) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    table = parts.back();
    schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    database.clear();
    // Writing i + 2 < size avoids the unsigned underflow that size - 2 would have for a single
    // part.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) database += (i ? "." : "") + parts[i];
}

// Sets the schema and keeps table and database: with "new", "db.old.t" becomes "db.new.t" and a
// bare "t" becomes "new.t". An empty schema removes the part, so "old.t" becomes "t".
std::string ReplaceSchema(const std::string& tableName, const std::string& schema) {
    if (tableName.empty()) return tableName;
    std::string table, oldSchema, database;
    ParseTablename(tableName, table, oldSchema, database, false);
    std::string result = database.empty() ? std::string() : database + ".";
    if (!schema.empty()) result += schema + ".";
    return result + table;
}

// Alias keys are source column ids, which differ between the two descriptors, so the column name
// serves as the bridge. If key 12 is column CODE in requested and CODE has id 40 in created, the
// alias moves to key 40. Keys without a counterpart are dropped, and alias objects are shared with
// the input.
PropertyAliasMap remapCopAliasMap(const ConstrainedObjectPropertyDesc& created,
                                  const ConstrainedObjectPropertyDesc& requested, const PropertyAliasMap& aliases) {
    PropertyAliasMap remapped;
    for (const auto& [key, alias] : aliases) {
        // This key marks the property's own alias and is no column id, so it is carried over
        // unchanged.
        if (key == kOwnAliasKey) {
            remapped[key] = alias;
            continue;
        }
        const auto column = requested.sourceColumnById(key);
        if (!column) continue;
        auto target = created.sourceColumnDescs.find(column->name);
        if (target == created.sourceColumnDescs.end() || !target->second) continue;
        remapped[static_cast<int>(target->second->id)] = alias;
    }
    return remapped;
}

std::string AutoSortCriteriaToJson(const AutoSortCriteria& criteria) {
    boost::property_tree::ptree tree;
    // Enums are stored as their numbers, so renumbering them would change the meaning of texts
    // already written.
    tree.put("kind", static_cast<int>(criteria.kind));
    tree.put("sortOrder", static_cast<int>(criteria.sortOrder));
    tree.put("attributeName", criteria.attributeName);
    tree.put("dynamicColorScaleId", criteria.dynamicColorScaleId);
    std::ostringstream out;
    // The false asks for compact output, which write_json still ends with a newline; the loop
    // below strips it.
    boost::property_tree::write_json(out, tree, false);
    std::string text = out.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A missing or non-numeric kind is an error, while the other three fields fall back on defaults
// when absent. Parse errors from property_tree come out as KYRInvalidArgument, so callers have one
// type to handle.
AutoSortCriteria AutoSortCriteriaFromJson(const std::string& json) {
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(json);
        boost::property_tree::read_json(in, tree);
        AutoSortCriteria criteria;
        const int kind = tree.get<int>("kind");
        const int order = tree.get<int>("sortOrder", 0);
        // Both numbers are checked before their casts, since static_cast would accept values that
        // name no enumerator.
        if (kind != AutoSortCriteria::ObjectProperty && kind != AutoSortCriteria::DynamicColorScale) {
            throw exceptions::KYRInvalidArgument("Unknown sort kind " + std::to_string(kind) + ".", 1);
        }
        if (order != 0 && order != 1) {
            throw exceptions::KYRInvalidArgument("Unknown sort order " + std::to_string(order) + ".", 1);
        }
        criteria.kind = static_cast<AutoSortCriteria::Kind>(kind);
        criteria.sortOrder = static_cast<SortOrder>(order);
        criteria.attributeName = tree.get<std::string>("attributeName", "");
        criteria.dynamicColorScaleId = tree.get<Id>("dynamicColorScaleId", kInvalidId);
        return criteria;
    } catch (const boost::property_tree::ptree_error& error) {
        throw exceptions::KYRInvalidArgument(std::string("Sort criteria are no valid JSON: ") + error.what(), 1);
    }
}

}  // namespace KYR::ClientUtils

namespace KYR {

// Without a default label compilers can warn when an enumerator has no case here; a value outside
// the enum falls through to the throw.
std::string ImageType2String(ImageType type) {
    switch (type) {
        case ImageType::SVG: return "SVG";
        case ImageType::PDF: return "PDF";
        case ImageType::PNG: return "PNG";
    }
    throw exceptions::KYRInvalidArgument("Unknown image type " + std::to_string(static_cast<int>(type)) + ".", 1);
}

}  // namespace KYR
