// The in-memory server: server tables and constrained properties, feature data and history,
// snapshots, spatial tests, colour files and the operations that write files.
#include "export_calls.h"
#include "fake_state.h"
#include "kyr_api-3/section_cuts.h"
#include "kyr_api-3/polygon_files.h"
#include "kyr_api-3/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using fake::Access;
using fake::sameName;
using fake::share;

namespace {

// Finds a table or throws with the table name in the error's own field, so callers can use the
// result without a null test. The reference points into the server's state and holds while the
// caller keeps the lock taken by begin.
TableRec& requireTable(Access& a, const std::string& name) {
    auto it = a.s.tables.find(name);
    if (it == a.s.tables.end()) {
        ex::SourceTableNotAvailable error("Table not found: " + name, 1);
        error.table = name;
        error.errorText = "no such table";
        throw error;
    }
    return it->second;
}

// A constrained copy of `base` over the named columns of `table`; ids of columns that `previous`
// already has stay.
ConstrainedObjectPropertyDescPtr constrain(Access& a, const TableAttributeDesc& base, const std::string& table,
                                           const std::vector<std::string>& columns,
                                           const ConstrainedObjectPropertyDesc* previous) {
    TableRec& source = requireTable(a, table);
    if (columns.empty()) throw ex::KYRInvalidArgument("A constrained property needs a source column.", 1);
    ConstrainedObjectPropertyDescPtr stored(new ConstrainedObjectPropertyDesc);
    // Copies just the plain attribute part of base: its id and name come along, while the source
    // columns of an already constrained base are left behind and rebuilt below.
    static_cast<TableAttributeDesc&>(*stored) = base;
    stored->constrained = true;
    // The property takes the type of the table's key, and the table's full name replaces the
    // spelling the caller used.
    stored->type = source.desc.keyType;
    stored->sourceTable = source.desc.fullTableName;
    for (const auto& name : columns) {
        auto column = std::find_if(source.columns.begin(), source.columns.end(),
                                   [&](const auto& c) { return sameName(c.name, name); });
        if (column == source.columns.end()) {
            ex::SourceColumnNotAvailable error("Column " + name + " not found in " + table + ".", 1);
            error.table = table;
            error.column = name;
            error.errorText = "no such column";
            throw error;
        }
        Id id = kInvalidId;
        // Column ids double as alias keys, so keeping them keeps the aliases. Say a property over
        // A (id 41) and B (id 42) is constrained again to B and C: B stays 42, C gets a new id,
        // and pruneColumnAliases later drops what was stored under 41.
        if (previous) {
            if (auto old = previous->sourceColumnDescs.find(column->name); old != previous->sourceColumnDescs.end()) {
                id = old->second->id;
            }
        }
        // The position handed over is the column's offset in the source table, not in the
        // property's list: the table's third column gives 2 even if it is the first one named.
        TableAttributeDescPtr desc(new TableAttributeDesc(column->name, source.desc.fullTableName, column->type, 1,
                                                          false, "", static_cast<int>(column - source.columns.begin()),
                                                          id == kInvalidId ? a.s.newId() : id));
        stored->sourceColumns.push_back(column->name);
        stored->sourceColumnDescs[column->name] = desc;
    }
    return stored;
}

// Keeps the own alias and the aliases of columns that the property still has.
void pruneColumnAliases(PropertyAliasMap& aliases, const ConstrainedObjectPropertyDesc* property) {
    std::erase_if(aliases, [&](const auto& entry) {
        // A null property, as after its constraint was removed, leaves nothing but the own alias.
        return entry.first != kOwnAliasKey && (!property || !property->sourceColumnById(entry.first));
    });
}

// Result of a property search: the class, the map that holds the property (the class's own or that
// of one of its subfeature kinds) and the property itself. Callers replace the stored property
// through map without having to know which of the two it is. A null cls means not found. The raw
// pointers refer to server state and hold while the lock is held.
struct PropertyRef {
    ClassRec* cls = nullptr;
    ObjectPropertyMap* map = nullptr;
    ObjectPropertyDescPtr property;
};

// Scans the classes for a property id, looking in each class at its own properties first and then
// at those of its subfeature kinds. It throws when nothing matches, so callers never see a null
// cls. It checks no access rights: each caller follows it with requireClass for the level it
// needs.
PropertyRef findObjectProperty(Access& a, Id propertyId) {
    for (auto& entry : a.s.classes) {
        auto& rec = entry.second;  // a plain reference: lambdas capture it on every compiler
        auto search = [&](ObjectPropertyMap& map) -> PropertyRef {
            for (auto& [name, prop] : map) {
                if (prop && prop->id == propertyId) return {&rec, &map, prop};
            }
            return {};
        };
        if (auto found = search(rec.desc.objectProperties); found.cls) return found;
        for (auto& kind : rec.desc.subfeatureKinds) {
            if (!kind) continue;
            if (auto found = search(kind->objectProperties); found.cls) return found;
        }
    }
    throw ex::KYRNotFound("Property not found: " + std::to_string(propertyId), 1);
}

// Builds a row with a cell for each property the class defines, including those the feature has no
// value for; such cells hold an empty boost::any. Values stored under names that the class does
// not define are left out.
Record valuesOf(const ClassRec& cls, const FeatureRec& feature) {
    Record row;
    for (const auto& [name, prop] : cls.desc.objectProperties) {
        auto v = feature.values.find(name);
        row[name] = TableAttributeValPtr(
            new TableAttributeVal(prop, v == feature.values.end() || !v->second ? boost::any() : v->second->value));
    }
    return row;
}

// Even-odd test in x and y: a ray from the point towards larger x flips the result at each edge it
// crosses. For the square (0,0), (4,0), (4,4), (0,4) and the point (1,2), the edge at x=0 is not
// to the right, the edge at x=4 is, and the two level edges do not count, so one flip leaves it
// inside. An empty polygon runs no step and gives false.
bool insidePolygon(const std::vector<Geometry::Point3>& polygon, double x, double y) {
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto& p = polygon[i];
        const auto& q = polygon[j];
        // The first condition holds only for edges whose ends lie on different sides of y, so q.y
        // - p.y is not zero in the division after it.
        if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) inside = !inside;
    }
    return inside;
}

// The corners of the polygon that a selection stands for: its own, or a stored feature's.
std::vector<Geometry::Point3> selectionPolygon(Access& a, const PolygonSelection& selection) {
    if (selection.polygon) return selection.polygon->vertices;
    if (selection.feature) return a.requireFeature(selection.feature->getGeometryId()).vertices;
    // A polygon file is read on the caller's computer, as the server connection does.
    if (selection.geometryFile) return ReadPolygonFile(*selection.geometryFile).vertices;
    throw ex::KYRInvalidArgument("The area's polygon selection is empty.", 1);
}

// Whether a feature passes an area: all vertices inside, or any for intersected loads.
bool passes(Access& a, const FeatureRec& feature, const AreaLimiter& limiter) {
    // Needed because std::all_of is true for an empty range: a feature without vertices would
    // otherwise count as contained in an area.
    if (feature.vertices.empty()) return false;
    const Area& area = limiter.area;
    // Widens the box alone; the polygon branch ignores it. With xmin 0, xmax 10 and a width of 2,
    // x = -1.5 passes and x = -3 does not. Heights are not compared in either branch.
    const double border = limiter.safeAreaWidth.value_or(0.0);
    std::function<bool(const Geometry::Point3&)> in;
    // Declared out here because the polygon predicate refers to it and is called after the branch
    // has ended.
    std::vector<Geometry::Point3> polygon;
    if (area.boundingBox) {
        const Geometry::KYRbox box = area.boundingBox->box;
        if (!box.isValid()) throw ex::BadBox("The area's box is invalid.", 1);
        in = [box, border](const Geometry::Point3& p) {
            return p.x >= box.xmin - border && p.x <= box.xmax + border && p.y >= box.ymin - border &&
                   p.y <= box.ymax + border;
        };
    } else if (area.polygonSelection) {
        polygon = selectionPolygon(a, *area.polygonSelection);
        if (polygon.size() < 3) throw ex::KYRInvalidArgument("The area's polygon needs three corners.", 1);
        in = [&polygon](const Geometry::Point3& p) { return insidePolygon(polygon, p.x, p.y); };
    } else {
        throw ex::KYRInvalidArgument("The area has neither a box nor a polygon.", 1);
    }
    // Vertices alone are tested, so a feature whose edges cross the area without a vertex in it
    // does not pass. Every threshold other than Contained needs just one vertex inside.
    return limiter.geometryLoadThreshold == GeometryLoadThreshold::Contained
               ? std::all_of(feature.vertices.begin(), feature.vertices.end(), in)
               : std::any_of(feature.vertices.begin(), feature.vertices.end(), in);
}

// A copy of a class under another owner and name, with its own property ids.
ClassRec& copyClass(Access& a, const ClassRec& from, const Owner& owner, const std::string& name,
                    const std::string& description) {
    a.requireUser();
    OwnerPtr target = a.owner(owner.id);
    if (!target || (!a.isSuper() && !a.ownerIds().contains(target->id))) {
        ex::OwnerNotAvailable error("Owner not available.", 1);
        error.ownerName = owner.name;
        error.ownerIsGroup = owner.getIsGroup();
        throw error;
    }
    if (name.empty()) throw ex::KYRInvalidArgument("A feature class needs a name.", 1);
    // Names have to be unique per owner as sameName compares them; the same name under another
    // owner is accepted. The checks come before the first new id, so a refused copy changes
    // nothing.
    for (const auto& [id, rec] : a.s.classes) {
        if (rec.desc.owner && rec.desc.owner->id == target->id && sameName(rec.desc.name, name)) {
            throw ex::NameAlreadyExists("Feature class " + rec.desc.getFullName() + " exists already.", 1);
        }
    }
    ClassRec copy;
    copy.desc = from.desc;
    copy.desc.id = a.s.newId();
    copy.desc.name = name;
    copy.desc.owner = target;
    copy.desc.description = description;
    copy.desc.isProtected = false;
    for (auto& [n, prop] : copy.desc.objectProperties) {
        // Copying the description copied pointers, so each property gets an object of its own
        // before its id changes; otherwise the source class would change with the copy.
        prop = share(*prop);
        prop->id = a.s.newId();
        prop->tableName = name;
    }
    for (auto& [n, prop] : copy.desc.simplexProperties) {
        prop = share(*prop);
        prop->id = a.s.newId();
        prop->tableName = name;
    }
    const Id id = copy.desc.id;
    return a.s.classes.emplace(id, std::move(copy)).first->second;
}

// Stores a copy of a feature in another class under a new geometry id, detached from any parent.
// Locks, hulls and textures are filed under geometry ids and are not carried over. It inserts into
// the feature table, so it must not be called from a loop over that table.
void copyFeature(Access& a, const FeatureRec& from, ClassRec& to, Id commitKey) {
    FeatureRec copy = from;
    copy.desc.geometryId = a.s.newId();
    copy.desc.id = copy.desc.geometryId;
    copy.desc.featureClassId = to.desc.id;
    copy.desc.parentGeometryId = kInvalidId;
    for (auto& [name, value] : copy.values) {
        auto prop = to.desc.objectProperties.find(name);
        // Each value is rebuilt against the copied class's property, whose id differs from the
        // original's. A new object is needed since the copied map still shares its values with the
        // source feature.
        if (value && prop != to.desc.objectProperties.end()) value.reset(new TableAttributeVal(prop->second, value->value));
    }
    copy.desc.commitKey = a.recordCommit(commitKey, copy, CommitVersion::Created);
    a.s.features.emplace(copy.desc.geometryId, copy);
}

// Opens one commit entry and returns its key. A snapshot calls it once and passes the key to each
// copyFeature, so all its features share that commit.
Id beginCommit(Access& a, const std::string& message) {
    CommitDesc commit;
    commit.key = a.s.newId();
    commit.message = message;
    commit.userName = a.userName();
    commit.timestampMs = a.s.now();
    a.s.commits.push_back(commit);
    return commit.key;
}

std::string fileName(const std::string& name) { return Utils::SanitizeFileName(name); }

std::string extension(RequestFormats format) {
    static const char* const kExtensions[] = {"wkt", "ts", "gltf", "glb", "glb", "epc", "kml", "vtk", "ifc", "nc", "hd",
                                              "usd", "geojson", "csv", "dxf", "obj", "stl", "sgy", "tif", "shp", "gpkg"};
    // The format's numeric value is the index, so the table must keep the order of RequestFormats:
    // 0 gives wkt, 3 and 4 both give glb, 20 gives gpkg. Values from 21 on are refused, and so is
    // a negative one, which the cast turns into a huge number.
    const auto index = static_cast<std::size_t>(format);
    if (index >= std::size(kExtensions)) throw ex::KYRInvalidArgument("Unknown request format.", 1);
    return kExtensions[index];
}

void requireDirectory(const std::string& directory) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) throw ex::FileNotExists("Directory not found: " + directory, 1);
}

/// Judged after the close: a full disk shows only when the buffer goes out. A file cut short is
/// removed, as the real downloads leave none.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // A failed open, write or flush each leaves the stream in a failed state, so one test covers
    // them. The removal ignores its own error so that the write's is reported.
    if (!out) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw ex::FileOpenProblem("Cannot write " + path.string(), 1);
    }
}

std::string readText(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw ex::FileNotExists("File not found: " + path, 1);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The test is on in, not on text: inserting an empty buffer marks text as failed, so testing
    // that would refuse empty files. An empty file gives an empty string, which
    // uploadLatestHullForGeometry turns into its own error.
    if (!in) throw ex::FileOpenProblem("Cannot read " + path, 1);
    return text.str();
}

// The stored geometry of a feature, as a connection hands it to the installed file writer.
Geometry::ClientGeometry geometryOf(Access& a, const FeatureRec& feature) {
    Geometry::ClientGeometry g;
    g.name = feature.desc.name;
    g.geometryType = a.s.classes.at(feature.desc.featureClassId).desc.getGeomtype();
    g.vertices = feature.vertices;
    g.properties = feature.simplexValues;
    // Each value array with the type its class defines, so that a writer keeps integers as such.
    const auto& defined = a.s.classes.at(feature.desc.featureClassId).desc.simplexProperties;
    for (const auto& [name, values] : feature.simplexValues) {
        const auto found = defined.find(name);
        if (found == defined.end() || !found->second) continue;
        g.propertyDescriptions.push_back(Geometry::ClientSimplexProperty{name, found->second->type, found->second->alignment});
    }
    return g;
}

// The text the fake writes for a feature: its name, class, format and vertices.
std::string featureText(Access& a, const FeatureRec& feature, RequestFormats format) {
    const auto& cls = a.s.classes.at(feature.desc.featureClassId);
    std::string text = fmt::format("feature\t{}\nclass\t{}\nformat\t{}\n", feature.desc.name, cls.desc.getFullName(),
                                   static_cast<int>(format));
    for (const auto& p : feature.vertices) text += fmt::format("vertex\t{}\t{}\t{}\n", p.x, p.y, p.z);
    return text;
}

}  // namespace

// ---- server tables ----------------------------------------------------------------------------

TableDescriptionList FakeNetwork::ListAllTablesEx() {
    // begin returns the lock that covers the server's state. It has to stay in a local for the
    // whole method, since the state may be touched only while it is held; a bare call would
    // release it at once.
    auto lock = begin("ListAllTablesEx");
    TableDescriptionList list;
    for (const auto& [name, table] : m_server->state().tables) list.push_back(table.desc);
    return list;
}

NamesListPtr FakeNetwork::ListAllColumns(const std::string& table) {
    auto lock = begin("ListAllColumns");
    Access a(m_server->state(), m_userId);
    NamesListPtr names(new std::vector<std::string>);
    if (table.empty()) return names;
    for (const auto& column : requireTable(a, table).columns) names->push_back(column.name);
    return names;
}

ColumnDescriptionList FakeNetwork::ListAllColumnsEx(const std::string& table) {
    auto lock = begin("ListAllColumnsEx");
    Access a(m_server->state(), m_userId);
    if (table.empty()) return {};
    return requireTable(a, table).columns;
}

NamesListPtr FakeNetwork::ListAllViewsRefersTable(const std::string& table) {
    auto lock = begin("ListAllViewsRefersTable");
    Access a(m_server->state(), m_userId);
    const std::string full = requireTable(a, table).desc.fullTableName;
    NamesListPtr names(new std::vector<std::string>);
    for (const auto& [name, rec] : a.s.tables) {
        if (rec.desc.isView && sameName(rec.viewOf, full)) names->push_back(rec.desc.fullTableName);
    }
    return names;
}

namespace {

// Updates one stored row, found by the primary key values among the given ones. The checks on the
// row, its keys, the table and the columns run before the first write, so a refused row leaves the
// table unchanged. When no row has the key it throws; it does not insert.
void updateRow(Access& a, const Record& row) {
    if (row.empty()) throw ex::KYRInvalidArgument("The row holds no values.", 1);
    std::string table;
    std::vector<std::pair<std::string, TableAttributeValPtr>> keys;
    for (const auto& [name, value] : row) {
        if (!value || !value->desc) throw ex::KYRInvalidArgument("A value of the row has no description.", 1);
        if (table.empty()) table = value->desc->tableName;
        if (!sameName(table, value->desc->tableName)) throw ex::KYRInvalidArgument("The row spans several tables.", 1);
        if (value->desc->isPrimaryKey) keys.emplace_back(name, value);
    }
    if (keys.empty()) throw ex::KeyIsNull("The row names no key.", 1);
    for (const auto& [name, key] : keys) {
        if (key->isNullValue()) throw ex::KeyIsNull("The key " + name + " is NULL.", 1);
    }
    TableRec& rec = requireTable(a, table);
    if (rec.desc.isView) throw ex::KYRInvalidArgument("Views cannot be written: " + table, 1);
    for (const auto& entry : row) {
        const auto& name = entry.first;  // a plain reference: lambdas capture it on every compiler
        // Without this, the write below would create cells for columns the table does not have,
        // because stored[name] adds missing entries.
        if (std::none_of(rec.columns.begin(), rec.columns.end(), [&](const auto& c) { return sameName(c.name, name); })) {
            ex::ColumnNotFound error("Column not found.", 1);
            error.column = name;
            throw error;
        }
    }
    for (auto& stored : rec.rows) {
        // Every key has to match, compared as text through ToString, so two keys of different
        // types are equal when they print alike. A stored row that lacks a key or holds a null
        // pointer there does not match.
        const bool match = std::all_of(keys.begin(), keys.end(), [&](const auto& key) {
            auto v = stored.find(key.first);
            return v != stored.end() && v->second && v->second->ToString() == key.second->ToString();
        });
        if (!match) continue;
        for (const auto& [name, value] : row) {
            auto& cell = stored[name];
            // A cell keeps its stored description and takes just the new value; the caller's
            // description serves where the cell was missing. The cell gets a new object instead of
            // a changed one, so rows handed out earlier keep the values they had.
            cell.reset(new TableAttributeVal(cell ? cell->desc : value->desc, value->value));
        }
        return;
    }
    throw ex::KYRNotFound("No row of " + table + " has that key.", 1);
}

}  // namespace

void FakeNetwork::UpdateTableValues(const Record& row) {
    auto lock = begin("UpdateTableValues");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    updateRow(a, row);
}

void FakeNetwork::UpdateTableValuesInternal(const Record& row) {
    auto lock = begin("UpdateTableValuesInternal");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    updateRow(a, row);
}

std::vector<RecordPtr> FakeNetwork::GetConstrainedPropertyValues(const TableAttributeDesc& property) {
    auto lock = begin("GetConstrainedPropertyValues");
    Access a(m_server->state(), m_userId);
    std::string table;
    if (const auto* cop = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property); cop && !cop->sourceTable.empty()) {
        table = cop->sourceTable;
    } else {
        auto found = findObjectProperty(a, property.id);
        a.requireClass(found.cls->desc.id, ACCESS_READ);
        auto stored = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(found.property);
        if (!stored) throw ex::KYRInvalidArgument("Property " + property.name + " is not constrained.", 1);
        table = stored->sourceTable;
    }
    std::vector<RecordPtr> rows;
    TableRec& rec = requireTable(a, table);
    // A view's rows are read from the table it stands on, which is looked up a single step down.
    const TableRec& data = rec.desc.isView ? requireTable(a, rec.viewOf) : rec;
    for (const auto& row : data.rows) rows.push_back(share(row));
    return rows;
}

// ---- constrained properties and aliases -------------------------------------------------------

ConstrainedObjectPropertyDescPtr FakeNetwork::AppendConstrainedObjectProperty(const FeatureClassDesc& featureClass,
                                                                              const ConstrainedObjectPropertyDesc& property,
                                                                              const std::string& subfeatureKind) {
    auto lock = begin("AppendConstrainedObjectProperty");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (property.name.empty()) throw ex::KYRInvalidArgument("A property needs a name.", 1);
    ObjectPropertyMap* target = &fake::objectPropertiesOf(rec, subfeatureKind);
    if (target->contains(property.name)) throw ex::NameAlreadyExists("Property " + property.name + " exists already.", 1);
    // sourceColumns sets the order of the columns. When it is empty the names come from
    // sourceColumnDescs, in that map's order.
    std::vector<std::string> columns = property.sourceColumns;
    if (columns.empty()) {
        for (const auto& [name, desc] : property.sourceColumnDescs) columns.push_back(name);
    }
    auto stored = constrain(a, property, property.sourceTable, columns, nullptr);
    // Set after constrain, which copied the caller's id along with the rest; the server's id and
    // the class's name take over here.
    stored->id = a.s.newId();
    stored->tableName = rec.desc.name;
    (*target)[stored->name] = stored;
    return share(*stored);
}

ConstrainedObjectPropertyDescPtr FakeNetwork::SetConstrainedInformation(const ObjectPropertyDesc& property,
                                                                       const std::string& sourceTable,
                                                                       const std::vector<std::string>& sourceColumns) {
    auto lock = begin("SetConstrainedInformation");
    Access a(m_server->state(), m_userId);
    auto found = findObjectProperty(a, property.id);
    a.requireClass(found.cls->desc.id, ACCESS_WRITE);
    // Null when the property was plain until now, in which case each source column gets a new id.
    auto previous = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(found.property);
    auto stored = constrain(a, *found.property, sourceTable, sourceColumns, previous.get());
    (*found.map)[stored->name] = stored;
    pruneColumnAliases(found.cls->desc.objectPropertyAliases[stored->name], stored.get());
    return share(*stored);
}

// Uses the names in the map and ignores its descriptions, so column ids sent by the caller have no
// effect. It takes no lock itself, as the overload it calls does.
ConstrainedObjectPropertyDescPtr FakeNetwork::SetConstrainedInformation(
    const ObjectPropertyDesc& property, const std::string& sourceTable,
    const ConstrainedObjectPropertyDesc::SourceColumnMap& sourceColumns) {
    std::vector<std::string> names;
    for (const auto& [name, desc] : sourceColumns) names.push_back(name);
    return SetConstrainedInformation(property, sourceTable, names);
}

ObjectPropertyDescPtr FakeNetwork::RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& property) {
    auto lock = begin("RemoveConstrainedInformation");
    Access a(m_server->state(), m_userId);
    auto found = findObjectProperty(a, property.id);
    a.requireClass(found.cls->desc.id, ACCESS_WRITE);
    if (!boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(found.property)) {
        throw ex::KYRInvalidArgument("Property " + property.name + " is not constrained.", 1);
    }
    ObjectPropertyDescPtr plain(new ObjectPropertyDesc);
    // Copying the plain part drops the source table and columns, while id, name and the type the
    // property had under its constraint stay.
    static_cast<TableAttributeDesc&>(*plain) = *found.property;
    plain->constrained = false;
    (*found.map)[plain->name] = plain;
    pruneColumnAliases(found.cls->desc.objectPropertyAliases[plain->name], nullptr);
    return share(*plain);
}

void FakeNetwork::UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& property) {
    auto lock = begin("UpdateConstrainedPropertyDesc");
    Access a(m_server->state(), m_userId);
    // The constraint travels with the column it constrains.
    const auto* column = dynamic_cast<const TableAttributeDesc*>(&property);
    if (!column) throw ex::KYRInvalidArgument("The constraint belongs to no property.", 1);
    auto found = findObjectProperty(a, column->id);
    a.requireClass(found.cls->desc.id, ACCESS_WRITE);
    auto previous = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(found.property);
    if (!previous) throw ex::KYRInvalidArgument("Property " + column->name + " is not constrained.", 1);
    std::vector<std::string> columns = property.sourceColumns;
    if (columns.empty()) {
        for (const auto& [name, desc] : property.sourceColumnDescs) columns.push_back(name);
    }
    // The stored property is both base and predecessor: its name and id stay, source columns that
    // remain keep their ids, and table and columns come from the argument.
    auto stored = constrain(a, *previous, property.sourceTable, columns, previous.get());
    (*found.map)[stored->name] = stored;
    pruneColumnAliases(found.cls->desc.objectPropertyAliases[stored->name], stored.get());
}

namespace {

// Removes one alias of a property and throws when there is none to remove, whether the property
// has no aliases or lacks that key. An emptied map stays in place.
void dropAlias(std::map<std::string, PropertyAliasMap>& aliases, const std::string& property, int key) {
    auto it = aliases.find(property);
    if (it == aliases.end() || it->second.erase(key) == 0) {
        throw ex::KYRNotFound("Property " + property + " has no alias with key " + std::to_string(key) + ".", 1);
    }
}

}  // namespace

void FakeNetwork::DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey) {
    auto lock = begin("DropObjectPropertyAlias");
    Access a(m_server->state(), m_userId);
    auto found = findObjectProperty(a, property.id);
    a.requireClass(found.cls->desc.id, ACCESS_WRITE);
    // Goes by the name stored on the server, so a caller whose description holds an outdated name
    // still reaches the right aliases.
    dropAlias(found.cls->desc.objectPropertyAliases, found.property->name, aliasKey);
}

void FakeNetwork::DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey) {
    auto lock = begin("DropSimplexPropertyAlias");
    Access a(m_server->state(), m_userId);
    ClassRec* owner = nullptr;
    auto prop = a.findSimplexProperty(property.id, &owner);
    a.requireClass(owner->desc.id, ACCESS_WRITE);
    dropAlias(owner->desc.simplexPropertyAliases, prop->name, aliasKey);
}

void FakeNetwork::DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey) {
    auto lock = begin("DropConstrainedColumnAlias");
    Access a(m_server->state(), m_userId);
    auto found = findObjectProperty(a, property.id);
    a.requireClass(found.cls->desc.id, ACCESS_WRITE);
    auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(found.property);
    // Aliases of columns sit in the property's alias map under the column's id, next to the own
    // alias under kOwnAliasKey. Checking the key against the source columns limits this call to
    // aliases of columns.
    if (!cop || !cop->sourceColumnById(aliasKey)) {
        throw ex::KYRInvalidArgument(fmt::format("{} is no source column of {}.", aliasKey, property.name), 1);
    }
    dropAlias(found.cls->desc.objectPropertyAliases, cop->name, aliasKey);
}

void FakeNetwork::DropConstrainedColumnAlias(Id columnId) {
    auto lock = begin("DropConstrainedColumnAlias");
    Access a(m_server->state(), m_userId);
    // Looks through the properties of the classes themselves, not those of subfeature kinds, and
    // stops at the first one that owns the column id. The id becomes the alias key, an int, hence
    // the cast.
    for (auto& [id, rec] : a.s.classes) {
        for (auto& [name, prop] : rec.desc.objectProperties) {
            auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(prop);
            if (!cop || !cop->sourceColumnById(columnId)) continue;
            a.requireClass(id, ACCESS_WRITE);
            dropAlias(rec.desc.objectPropertyAliases, name, static_cast<int>(columnId));
            return;
        }
    }
    throw ex::KYRNotFound("No source column has the id " + std::to_string(columnId) + ".", 1);
}

// ---- feature data -----------------------------------------------------------------------------

FeatureDescPtr FakeNetwork::GetFeatureDescByLockId(Id lockKey) {
    auto lock = begin("GetFeatureDescByLockId");
    Access a(m_server->state(), m_userId);
    auto it = a.s.locks.find(lockKey);
    // A lock may cover several geometries; the first stands for it. A lock without any is reported
    // like an unknown key, which also keeps front() from reading an empty list.
    if (it == a.s.locks.end() || it->second.geometryIds.empty()) {
        throw ex::LockKeyDoesNotExist("Lock key does not exist: " + std::to_string(lockKey), 1);
    }
    FeatureRec& feature = a.requireFeature(it->second.geometryIds.front());
    a.requireClass(feature.desc.featureClassId, ACCESS_READ);
    return a.describe(feature);
}

namespace {
// The map counts hulls per geometry. deleteLatestGeometryHull lowers the count and leaves the
// entry, so a count of 0 has to read as no hull.
bool hullStored(const FakeServer::State& s, Id geometryId) {
    const auto it = s.hulls.find(geometryId);
    return it != s.hulls.end() && it->second > 0;
}

LockInfoListPtr locksOf(const FakeServer::State& s, Id geometryId) {
    auto locks = makeList<LockInfo>();
    for (const auto& [key, lock] : s.locks)
        if (std::find(lock.geometryIds.begin(), lock.geometryIds.end(), geometryId) != lock.geometryIds.end())
            locks->push_back(boost::make_shared<LockInfo>(lock));
    return locks;
}
}  // namespace

// Gathers description, hull flag, locks and values for each feature of one class. The features of
// all classes share one table, so the whole of it is scanned, and each match goes through the lock
// table again.
FeatureDataListPtr FakeNetwork::ListFeatureData(const FeatureClassDesc& featureClass) {
    auto lock = begin("ListFeatureData");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    auto list = makeList<FeatureData>();
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.featureClassId != rec.desc.id) continue;
        FeatureDataPtr data(new FeatureData);
        data->feature = a.describe(feature);
        data->hasHull = hullStored(a.s, gid);
        data->locks = locksOf(a.s, gid);
        data->values = valuesOf(rec, feature);
        list->push_back(data);
    }
    return list;
}

FeatureDataListPtr FakeNetwork::ListFeatureDataOfChildFeatures(const FeatureDesc& parent) {
    auto lock = begin("ListFeatureDataOfChildFeatures");
    Access a(m_server->state(), m_userId);
    FeatureRec& parentRec = a.requireFeature(parent.geometryId);
    a.requireClass(parentRec.desc.featureClassId, ACCESS_READ);
    auto list = makeList<FeatureData>();
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.parentGeometryId != parent.geometryId) continue;
        const auto cls = a.s.classes.find(feature.desc.featureClassId);
        // Children may belong to other classes than the parent. Those in classes the caller cannot
        // read are left out without an error, while the parent's class has to be readable.
        if (cls == a.s.classes.end() || a.level(cls->second) < ACCESS_READ) continue;
        FeatureDataPtr data(new FeatureData);
        data->feature = a.describe(feature);
        data->hasHull = hullStored(a.s, gid);
        data->locks = locksOf(a.s, gid);
        data->values = valuesOf(cls->second, feature);
        list->push_back(data);
    }
    return list;
}

RecordPtr FakeNetwork::GetObjectPropertyValues(const FeatureDesc& feature) {
    auto lock = begin("GetObjectPropertyValues");
    Access a(m_server->state(), m_userId);
    FeatureRec& rec = a.requireFeature(feature.geometryId);
    return share(valuesOf(a.requireClass(rec.desc.featureClassId, ACCESS_READ), rec));
}

VersionedObjectPropertyValueListPtr FakeNetwork::ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                               Id geometryId) {
    auto lock = begin("ListObjectPropertyValueHistory");
    Access a(m_server->state(), m_userId);
    auto found = findObjectProperty(a, property.id);
    a.requireClass(found.cls->desc.id, ACCESS_READ);
    auto list = makeList<VersionedObjectPropertyValue>();
    for (const auto& entry : a.s.history) {
        // kInvalidId as the geometry id selects the history of all features. Entries come in the
        // order in which the server's history holds them.
        if (entry.propertyId == property.id && (geometryId == kInvalidId || entry.version.geometryId == geometryId)) {
            list->push_back(share(entry.version));
        }
    }
    return list;
}

boost::shared_ptr<std::string> FakeNetwork::GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey) {
    auto lock = begin("GetSimplexPropertiesAsCsv");
    Access a(m_server->state(), m_userId);
    FeatureRec& rec = a.requireFeature(feature.geometryId);
    a.requireClass(rec.desc.featureClassId, ACCESS_READ);
    if (commitKey != kInvalidId &&
        std::none_of(a.s.commits.begin(), a.s.commits.end(), [&](const auto& c) { return c.key == commitKey; })) {
        throw ex::KYRNotFound("Commit not found: " + std::to_string(commitKey), 1);
    }
    // One row per vertex: the coordinates, then each property's value (empty where it has none).
    // As in the core's CSV files, each row begins with its line feed and none follows the last.
    std::string csv = "x,y,z";
    for (const auto& [name, values] : rec.simplexValues) csv += "," + name;
    for (std::size_t i = 0; i < rec.vertices.size(); ++i) {
        const auto& p = rec.vertices[i];
        csv += fmt::format("\n{},{},{}", p.x, p.y, p.z);
        for (const auto& [name, values] : rec.simplexValues) {
            // A shorter value array still yields its comma, so every row has as many fields as the
            // header. With vertices (0.5,1.5,2.5) and (3.5,4.5,5.5) and a property holding the
            // single value 7.5, the rows are 0.5,1.5,2.5,7.5 and 3.5,4.5,5.5 followed by a comma.
            csv += i < values.size() ? fmt::format(",{}", values[i]) : std::string(",");
        }
    }
    return boost::shared_ptr<std::string>(new std::string(std::move(csv)));
}

// Lists the feature links below an element, depth first with pending as a stack. Take a root
// holding element A (rank 0, with feature f2), feature f1 (rank 1) and element B (rank 2, with
// feature f3): the result is f1, f2, f3, since an element's own features come before those of its
// child elements. No visited links are remembered, so the links must not form a cycle.
boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> FakeNetwork::ResolveGeometries(long subtreeRootElement,
                                                                                          long /*csRootElement*/,
                                                                                          long /*csRootScale*/) {
    auto lock = begin("ResolveGeometries");
    Access a(m_server->state(), m_userId);
    const Id root = subtreeRootElement;
    // 0 stands for the top of the tree, which has no link of its own and so is not looked up.
    if (root != 0 && !a.s.links.contains(root)) throw ex::LinkCantGetResolved("Link not found: " + std::to_string(root), 1);
    boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> pairs(new std::vector<FeatureLinkIdGeometryIdPair>);
    std::vector<Id> pending{root};
    while (!pending.empty()) {
        const Id parent = pending.back();
        pending.pop_back();
        std::vector<LinkAdjacency> children;
        for (const auto& [id, link] : a.s.links) {
            if (link.parentLinkId == parent) children.push_back(link);
        }
        std::stable_sort(children.begin(), children.end(),
                         [](const auto& x, const auto& y) { return x.siblingRank < y.siblingRank; });
        // Pushed in reverse because the stack hands out the last one first: the child element of
        // lowest rank is then walked next.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (it->targetType == LinkTargetType::Element) pending.push_back(it->linkId);
        }
        for (const auto& link : children) {
            if (link.targetType == LinkTargetType::Feature) pairs->push_back({link.linkId, link.targetId});
        }
    }
    return pairs;
}

GeometryIdList FakeNetwork::applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area) {
    auto lock = begin("applySpatialFilter");
    Access a(m_server->state(), m_userId);
    GeometryIdList passed;
    for (Id gid : geometryIds) {
        // The order of the ids and any repeats are kept. An unknown id ends the whole call with
        // requireFeature's error instead of being skipped.
        if (passes(a, a.requireFeature(gid), area)) passed.push_back(gid);
    }
    return passed;
}

// ---- snapshots --------------------------------------------------------------------------------

FeatureClassDescPtr FakeNetwork::CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                            const std::string& name, const std::string& description) {
    auto lock = begin("CreateFeatureClassSnapshot");
    Access a(m_server->state(), m_userId);
    const ClassRec& from = a.requireClass(featureClass.id, ACCESS_READ);
    // from stays in use after this call has added a class, which relies on the class table keeping
    // references valid on insertion, as std::map does.
    ClassRec& to = copyClass(a, from, owner, name, description);
    const Id commit = beginCommit(a, description);
    // Copied out first: copyFeature inserts into the table that this loop walks, so copying on the
    // spot could meet the new entries.
    std::vector<FeatureRec> features;
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.featureClassId == from.desc.id) features.push_back(feature);
    }
    for (const auto& feature : features) copyFeature(a, feature, to, commit);
    return a.simple(to);
}

std::pair<FeatureClassDescPtr, FeatureDescListPtr> FakeNetwork::CreateFeatureSelectionSnapshot(
    const FeatureDescListPtr& features, const Owner& owner, const std::string& name, const std::string& description,
    const AreaLimiterPtr& area) {
    auto lock = begin("CreateFeatureSelectionSnapshot");
    Utils::checkPointer(features);
    Access a(m_server->state(), m_userId);
    if (features->empty()) throw ex::KYRInvalidArgument("The selection is empty.", 1);
    // The class of the first feature gives the snapshot's schema; others of another class are left out.
    Utils::checkPointer(features->front());
    const ClassRec& from = a.requireClass(a.requireFeature(features->front()->geometryId).desc.featureClassId, ACCESS_READ);
    ClassRec& to = copyClass(a, from, owner, name, description);
    const Id commit = beginCommit(a, description);
    auto rejected = makeList<FeatureDesc>();
    for (const auto& selected : *features) {
        Utils::checkPointer(selected);
        // A copy by value, since copyFeature adds to the table that a reference would point into.
        const FeatureRec feature = a.requireFeature(selected->geometryId);
        // The class is compared first, so a feature of another class is turned away without an
        // area test. Whatever is turned away is reported back in the second part of the result.
        if (feature.desc.featureClassId != from.desc.id || (area && !passes(a, feature, *area))) {
            rejected->push_back(a.describe(feature));
            continue;
        }
        copyFeature(a, feature, to, commit);
    }
    return {a.simple(to), rejected};
}

// ---- files written by the server side ---------------------------------------------------------

namespace {

// Gives the key of a lock that the caller has on the geometry. Locks of others are refused first,
// so a lock found afterwards is the caller's and its key is reused; a second save therefore adds
// no second lock. Otherwise a new one is stored.
Id lockForSave(Access& a, Id geometryId) {
    a.requireNotLockedByOthers(geometryId);
    if (const auto* held = a.lockOf(geometryId)) return held->lockKey;
    LockInfo info;
    info.lockKey = a.s.newId();
    info.geometryIds = {geometryId};
    info.userName = a.userName();
    info.message = "download";
    info.lockedAtMs = a.s.now();
    a.s.locks.emplace(info.lockKey, info);
    return info.lockKey;
}

// kInvalidId means that no commit was named and passes unchecked.
void requireCommit(Access& a, Id commitKey) {
    if (commitKey != kInvalidId &&
        std::none_of(a.s.commits.begin(), a.s.commits.end(), [&](const auto& c) { return c.key == commitKey; })) {
        throw ex::KYRNotFound("Commit not found: " + std::to_string(commitKey), 1);
    }
}

// Writes one feature for both SaveFeatureStreamed overloads and returns the file names, the lock
// key and the archive data. It expects the caller to hold the server's lock. Directory, access,
// commit and area are checked before the geometry is locked, so a save refused by them leaves no
// new lock. The request is recorded at the end, so a save that threw is not in the record.
StreamedSaveResultPtr saveOne(Access& a, FakeServer& server, const std::string& directory, Id geometryId,
                              RequestFormats format, const AreaLimiterPtr& area, bool lock, Id commitKey,
                              const WriterOptionsPtr& writerOptions = {}) {
    requireDirectory(directory);
    FeatureRec& feature = a.requireFeature(geometryId);
    a.requireClass(feature.desc.featureClassId, lock ? ACCESS_WRITE : ACCESS_READ);
    requireCommit(a, commitKey);
    if (area && !passes(a, feature, *area)) {
        throw ex::GeometryRejectedByAreaLimiter("Feature " + feature.desc.name + " lies outside the area.", 1);
    }
    StreamedSaveResultPtr result(new StreamedSaveResult);
    if (lock) {
        a.requireUser();
        result->lockKey = lockForSave(a, geometryId);
    }
    if (auto writer = FeatureFileWriter::installed()) {
        // What the writer tells goes with the result, as a server's save gives its writer's warnings.
        const exports::CollectReaderWarnings told;
        result->files = writer->write(directory, fileName(feature.desc.name), format, {geometryOf(a, feature)}, writerOptions);
        // Read while told is still in scope; warnings reach it through FeatureFileWriter::tell and
        // reportReaderWarnings.
        result->warnings = told.warnings();
        // An empty list counts as a failure, and front() below needs at least one entry.
        if (result->files.empty()) throw ex::KYRRuntimeException("The writer wrote no file for " + feature.desc.name + ".", 1);
        result->fileName = result->files.front();
    } else {
        result->fileName = fileName(feature.desc.name) + "." + extension(format);
        writeText(fs::path(directory) / result->fileName, featureText(a, feature, format));
        result->files = {result->fileName};
    }
    result->archive.reset(new ObjectArchive);
    result->archive->geometryId = geometryId;
    result->archive->featureName = feature.desc.name;
    result->archive->featureClassName = a.s.classes.at(feature.desc.featureClassId).desc.getFullName();
    result->archive->commitKey = feature.desc.commitKey;
    result->archive->lockKey = result->lockKey;
    result->archive->files = result->files;
    server.recordRequest({"SaveFeatureStreamed", {geometryId}, directory, std::to_string(static_cast<int>(format))});
    return result;
}

}  // namespace

void FakeNetwork::SaveFeatureStreamed(const std::string& directory, const FeatureDesc& feature, RequestFormats format,
                                      const Geometry::SRSPtr& /*srs*/, bool lock, const AreaLimiterPtr& area, Id commitKey,
                                      const std::optional<std::vector<Id>>& /*simplexProperties*/, bool writeArchive) {
    auto guard = begin("SaveFeatureStreamed");
    Access a(m_server->state(), m_userId);
    auto result = saveOne(a, *m_server, directory, feature.geometryId, format, area, lock, commitKey);
    if (writeArchive) {
        const auto& ar = *result->archive;
        // A second file beside the data, named after the feature, with one tab-separated entry per
        // line for geometry, feature, class, file and lock.
        writeText(fs::path(directory) / (fileName(ar.featureName) + ".kyrarchive"),
                  fmt::format("geometry\t{}\nfeature\t{}\nclass\t{}\nfile\t{}\nlock\t{}\n", ar.geometryId,
                              ar.featureName, ar.featureClassName, result->fileName, ar.lockKey));
    }
}

// Returns its result instead of writing an archive file. Coordinate system, tiling, shift,
// simplification, download value and the choice of simplex properties are not read here. An absent
// commit becomes kInvalidId, which requireCommit lets pass.
StreamedSaveResultPtr FakeNetwork::SaveFeatureStreamed(
    const std::string& directory, const FeatureDesc& feature, RequestFormats format, const Geometry::SRSPtr& /*srs*/,
    const AreaLimiterPtr& area, bool lock, int /*downloadValue*/, const std::optional<std::vector<Id>>& /*simplexProperties*/,
    const WriterOptionsPtr& writerOptions, const std::optional<TilingParameters>& /*tiling*/,
    const std::optional<std::int64_t>& commitKey, const std::optional<Geometry::Point3>& /*shift*/,
    const std::optional<MeshSimplificationParameters>& /*simplification*/) {
    auto guard = begin("SaveFeatureStreamed");
    Access a(m_server->state(), m_userId);
    return saveOne(a, *m_server, directory, feature.geometryId, format, area, lock, commitKey.value_or(kInvalidId),
                   writerOptions);
}

// Writes several features of one class into a single output. Unlike in the save of one feature, a
// feature outside the area is skipped instead of refused, while an unknown feature or one of
// another class ends the call before a file is written. No locks are taken.
StreamedSaveResultPtr FakeNetwork::SaveFeaturesStreamed(
    const std::string& directory, const FeatureClassDesc& featureClass, const GeometryIdList& geometryIds,
    RequestFormats format, const Geometry::SRSPtr& /*srs*/, const AreaLimiterPtr& area, Id commitKey,
    const std::optional<std::vector<Id>>& /*simplexProperties*/, const std::string& name,
    const std::optional<Geometry::Point3>& /*shift*/, const std::optional<std::map<Id, Id>>& /*idMap*/,
    const std::string& suffix, const WriterOptionsPtr& writerOptions) {
    auto guard = begin("SaveFeaturesStreamed");
    Access a(m_server->state(), m_userId);
    requireDirectory(directory);
    ClassRec& cls = a.requireClass(featureClass.id, ACCESS_READ);
    requireCommit(a, commitKey);
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("Nothing to save.", 1);
    std::string text;
    std::vector<Id> written;
    std::vector<Geometry::ClientGeometry> geometries;
    for (Id gid : geometryIds) {
        FeatureRec& feature = a.requireFeature(gid);
        if (feature.desc.featureClassId != cls.desc.id) {
            throw ex::KYRInvalidArgument("Feature " + feature.desc.name + " is no feature of " + cls.desc.getFullName() + ".", 1);
        }
        if (area && !passes(a, feature, *area)) continue;
        text += featureText(a, feature, format);
        geometries.push_back(geometryOf(a, feature));
        written.push_back(gid);
    }
    StreamedSaveResultPtr result(new StreamedSaveResult);
    // The suffix is added before the name is cleaned, so its characters are covered as well.
    const std::string stem = fileName((name.empty() ? cls.desc.name : name) + suffix);
    if (auto writer = FeatureFileWriter::installed()) {
        const exports::CollectReaderWarnings told;
        result->files = writer->write(directory, stem, format, geometries, writerOptions);
        result->warnings = told.warnings();
        if (result->files.empty()) throw ex::KYRRuntimeException("The writer wrote no file for " + stem + ".", 1);
        result->fileName = result->files.front();
    } else {
        result->fileName = stem + "." + extension(format);
        writeText(fs::path(directory) / result->fileName, text);
        result->files = {result->fileName};
    }
    m_server->recordRequest({"SaveFeaturesStreamed", written, directory, std::to_string(static_cast<int>(format))});
    return result;
}

void FakeNetwork::uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture) {
    auto guard = begin("uploadTextureForGeometry");
    Access a(m_server->state(), m_userId);
    a.requireClass(a.requireFeature(geometryId).desc.featureClassId, ACCESS_WRITE);
    a.requireNotLockedByOthers(geometryId);
    // The file is read before the entry is touched, as an assignment evaluates its right side
    // first; an unreadable file leaves the earlier texture in place.
    a.s.textures[geometryId] = readText(path);
    a.s.textureNames[geometryId] = fs::path(path).filename().string();
    m_server->recordRequest({"uploadTextureForGeometry", {geometryId}, path, hasTexture ? "replace" : "new"});
}

void FakeNetwork::downloadTextureForGeometry(Id geometryId, const std::string& path) {
    auto guard = begin("downloadTextureForGeometry");
    Access a(m_server->state(), m_userId);
    a.requireClass(a.requireFeature(geometryId).desc.featureClassId, ACCESS_READ);
    auto it = a.s.textures.find(geometryId);
    if (it == a.s.textures.end()) throw ex::KYRNotFound("Geometry " + std::to_string(geometryId) + " has no texture.", 1);
    std::error_code error;
    // A folder gets a new file under the stored name; any other path is taken as the file itself
    // and is overwritten.
    if (fs::is_directory(path, error)) {
        // Into a folder: the stored name as one sanitised component, beside what is there.
        const auto named = a.s.textureNames.find(geometryId);
        const fs::path stored = Utils::SanitizeFileName(named == a.s.textureNames.end() ? std::string("texture") : named->second);
        std::set<std::string, Utils::UpperCaseCompare> existing;
        for (const auto& entry : fs::directory_iterator(path, error)) existing.insert(entry.path().filename().string());
        // Splits at the last dot, so map.v2.png gives map.v2 and .png, the parts that nextFreeName
        // is given along with the names already there.
        const std::string stem = stored.has_extension() ? stored.stem().string() : stored.string();
        const std::string extension = stored.has_extension() ? stored.extension().string() : std::string();
        const fs::path target = fs::path(path) / nextFreeName(stem, extension, existing);
        writeText(target, it->second);
        m_server->recordRequest({"downloadTextureForGeometry", {geometryId}, target.string(), {}});
        return;
    }
    writeText(path, it->second);
    m_server->recordRequest({"downloadTextureForGeometry", {geometryId}, path, {}});
}

void FakeNetwork::uploadLatestHullForGeometry(Id geometryId, const std::string& path) {
    auto guard = begin("uploadLatestHullForGeometry");
    Access a(m_server->state(), m_userId);
    a.requireClass(a.requireFeature(geometryId).desc.featureClassId, ACCESS_WRITE);
    // The content is checked for being there and then dropped; what the server keeps is the count
    // of hulls, raised by one. The [] starts a new geometry at 0.
    if (readText(path).empty()) throw ex::KYRInvalidArgument("The hull file " + path + " is empty.", 1);
    ++a.s.hulls[geometryId];
    m_server->recordRequest({"uploadLatestHullForGeometry", {geometryId}, path, {}});
}

// Nothing is computed: a feature with at least three vertices gets its hull count raised, after
// which hullStored reports a hull for it.
void FakeNetwork::calculateConcaveHull(Id geometryId) {
    auto guard = begin("calculateConcaveHull");
    Access a(m_server->state(), m_userId);
    FeatureRec& feature = a.requireFeature(geometryId);
    a.requireClass(feature.desc.featureClassId, ACCESS_WRITE);
    if (feature.vertices.size() < 3) throw ex::KYRInvalidArgument("A hull needs three vertices.", 1);
    ++a.s.hulls[geometryId];
    m_server->recordRequest({"calculateConcaveHull", {geometryId}, {}, {}});
}

void FakeNetwork::deleteLatestGeometryHull(Id geometryId) {
    auto guard = begin("deleteLatestGeometryHull");
    Access a(m_server->state(), m_userId);
    a.requireClass(a.requireFeature(geometryId).desc.featureClassId, ACCESS_WRITE);
    auto it = a.s.hulls.find(geometryId);
    // An entry can exist with a count of 0 after earlier deletions, so both cases mean no hull.
    // Without the test the decrement would start from 0.
    if (it == a.s.hulls.end() || it->second == 0) {
        throw ex::KYRNotFound("Geometry " + std::to_string(geometryId) + " has no hull.", 1);
    }
    --it->second;
    m_server->recordRequest({"deleteLatestGeometryHull", {geometryId}, {}, {}});
}

namespace {

// Checks a cut request and gives the stem of the files it writes: the kind and a number of the
// server's, unique per server.
std::string checkCut(Access& a, const IntersectionGeometryParameters& cut, const std::string& folder,
                     const char* kind) {
    if (cut.getIntersectionGeometry().empty()) throw ex::KYRInvalidArgument("No intersection geometry.", 1);
    if (cut.getGeometryFileType().empty()) throw ex::KYRInvalidArgument("No geometry type.", 1);
    if (folder.empty()) throw ex::KYRInvalidArgument("No output path.", 1);
    requireDirectory(folder);
    // A root of 0 means the whole tree and needs no link.
    const auto& key = cut.getMomakey();
    if (key.subtreeRootElement != 0 && !a.s.links.contains(key.subtreeRootElement)) {
        throw ex::LinkCantGetResolved("Link not found: " + std::to_string(key.subtreeRootElement), 1);
    }
    // The number is drawn after all checks, from the same source as the ids of features and
    // classes, so section_57 names one request.
    return fmt::format("{}_{}", kind, a.s.newId());
}

// With canned cuts the request is laid out as a real one and its cut drawn or written.
template <typename Cut>
std::optional<SectionCut> cannedCut(FakeServer& server, const Cut& cut, const char* operation, const std::string& path) {
    auto canned = server.cannedCuts();
    if (!canned) return std::nullopt;
    SectionCut out = LayoutOf(cut);
    // canned is a copy held by this call, so its features can be moved out without emptying the
    // server's.
    out.features = std::move(*canned);
    (void)operation;
    (void)path;
    return out;
}

// Writes an image file and a legend file holding short texts, for a server without canned cuts.
// With kind section, number 57 and a type text of PNG the names are section_57.png and
// section_57_legend.png. The result carries these names without the folder, the record the image's
// full path.
IntersectionInfoPtr saveImage(Access& a, FakeServer& server, const char* operation, const char* kind,
                              const IntersectionGeometryParameters& cut, const OutputImageParameters& output) {
    std::string extension = ImageType2String(output.getOutputImageType());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string stem = checkCut(a, cut, output.getOutputPath(), kind);
    IntersectionInfoPtr info(new IntersectionInfo);
    info->sectionImageFileName = stem + "." + extension;
    info->legendImageFileName = stem + "_legend." + extension;
    info->legendJson = fmt::format("{{\"kind\":\"{}\",\"entries\":[]}}", kind);
    const fs::path folder(output.getOutputPath());
    writeText(folder / info->sectionImageFileName, fmt::format("{} {}\n", operation, cut.getIntersectionGeometry()));
    writeText(folder / info->legendImageFileName, "legend\n");
    server.recordRequest({operation, {}, (folder / info->sectionImageFileName).string(), {}});
    return info;
}

// Counterpart of saveImage for shapefiles: one line of text under a .zip name. It returns the full
// path, where saveImage returns bare names.
std::string saveShapefileZip(Access& a, FakeServer& server, const char* operation, const char* kind,
                             const IntersectionGeometryParameters& cut, const OutputShapeParameters& output) {
    const std::string stem = checkCut(a, cut, output.getOutputPath(), kind);
    const fs::path zip = fs::path(output.getOutputPath()) / (stem + ".zip");
    writeText(zip, fmt::format("{} {}\n", operation, cut.getIntersectionGeometry()));
    server.recordRequest({operation, {}, zip.string(), {}});
    return zip.string();
}

}  // namespace

// Has two ways to an image. With canned cuts the request is checked, laid out and recorded, and
// DrawCut draws it after the lock is released; without them saveImage writes its text files under
// the lock.
IntersectionInfoPtr FakeNetwork::SaveBoreholeImage(const BoreHoleImageParameters& cut, const OutputImageParameters& output) {
    auto guard = begin("SaveBoreholeImage");
    Access a(m_server->state(), m_userId);
    // Called for its checks; the stem is not used. saveImage makes the same checks itself, so they
    // run here just for the canned way.
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveBoreholeImage", output.getOutputPath())) {
        m_server->recordRequest({"SaveBoreholeImage", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        guard.unlock();  // the renderer may wait for the GUI thread
        // Gets this connection and may call its methods, which take the lock again through begin.
        // After the unlock, a and the server's state must not be touched any more.
        ResolveColorMap(*this, *canned);
        return DrawCut(*canned, output, "SaveBoreholeImage");
    }
    return saveImage(a, *m_server, "SaveBoreholeImage", "borehole", cut, output);
}

// Takes the same two ways as SaveBoreholeImage. The parameter type picks the layout in cannedCut,
// and section is the kind in the fallback's file names.
IntersectionInfoPtr FakeNetwork::SaveSectionImage(const SectionImageParameters& cut, const OutputImageParameters& output) {
    auto guard = begin("SaveSectionImage");
    Access a(m_server->state(), m_userId);
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveSectionImage", output.getOutputPath())) {
        m_server->recordRequest({"SaveSectionImage", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        guard.unlock();  // the renderer may wait for the GUI thread
        ResolveColorMap(*this, *canned);
        return DrawCut(*canned, output, "SaveSectionImage");
    }
    return saveImage(a, *m_server, "SaveSectionImage", "section", cut, output);
}

// The map variant; the order of check, record, unlock and draw has to stay the same as in the
// other image saves.
IntersectionInfoPtr FakeNetwork::SaveMapImage(const MapImageParameters& cut, const OutputImageParameters& output) {
    auto guard = begin("SaveMapImage");
    Access a(m_server->state(), m_userId);
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveMapImage", output.getOutputPath())) {
        m_server->recordRequest({"SaveMapImage", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        guard.unlock();  // the renderer may wait for the GUI thread
        ResolveColorMap(*this, *canned);
        return DrawCut(*canned, output, "SaveMapImage");
    }
    return saveImage(a, *m_server, "SaveMapImage", "map", cut, output);
}

// Shapefile counterpart of SaveBoreholeImage: the canned cut goes to WriteCutShapefileZip, without
// a colour map being resolved here.
std::string FakeNetwork::SaveBoreholeAsShapefileZip(const BoreHoleImageParameters& cut, const OutputShapeParameters& output) {
    auto guard = begin("SaveBoreholeAsShapefileZip");
    Access a(m_server->state(), m_userId);
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveBoreholeAsShapefileZip", output.getOutputPath())) {
        m_server->recordRequest({"SaveBoreholeAsShapefileZip", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        // The exaggeration comes with the output settings and replaces what the layout put into
        // the cut; the image saves leave the layout's value.
        canned->verticalExaggeration = output.getVerticalExaggeration();
        guard.unlock();
        return WriteCutShapefileZip(*canned, output);
    }
    return saveShapefileZip(a, *m_server, "SaveBoreholeAsShapefileZip", "borehole", cut, output);
}

std::string FakeNetwork::SaveSectionAsShapefileZip(const SectionImageParameters& cut, const OutputShapeParameters& output) {
    auto guard = begin("SaveSectionAsShapefileZip");
    Access a(m_server->state(), m_userId);
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveSectionAsShapefileZip", output.getOutputPath())) {
        m_server->recordRequest({"SaveSectionAsShapefileZip", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        canned->verticalExaggeration = output.getVerticalExaggeration();
        guard.unlock();
        return WriteCutShapefileZip(*canned, output);
    }
    return saveShapefileZip(a, *m_server, "SaveSectionAsShapefileZip", "section", cut, output);
}

std::string FakeNetwork::SaveMapAsShapefileZip(const MapImageParameters& cut, const OutputShapeParameters& output) {
    auto guard = begin("SaveMapAsShapefileZip");
    Access a(m_server->state(), m_userId);
    if (m_server->cannedCuts()) checkCut(a, cut, output.getOutputPath(), "cut");
    if (auto canned = cannedCut(*m_server, cut, "SaveMapAsShapefileZip", output.getOutputPath())) {
        m_server->recordRequest({"SaveMapAsShapefileZip", {}, output.getOutputPath(), cut.getIntersectionGeometry()});
        canned->title = output.getTitle();
        canned->verticalExaggeration = output.getVerticalExaggeration();
        // No server state is needed from here on, so other calls need not wait for the file.
        guard.unlock();
        return WriteCutShapefileZip(*canned, output);
    }
    return saveShapefileZip(a, *m_server, "SaveMapAsShapefileZip", "map", cut, output);
}

// Runs nothing: the script of an administrator is put into the record. The right is checked before
// the text, and a script of blanks, tabs and line ends alone is refused.
void FakeNetwork::ExecuteScript(const std::string& script) {
    auto guard = begin("ExecuteScript");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("execute scripts");
    if (script.find_first_not_of(" \t\r\n") == std::string::npos) throw ex::KYRInvalidArgument("The script is empty.", 1);
    m_server->recordRequest({"ExecuteScript", {}, {}, script});
}

namespace {

/// The bin count of histogram options {"numberOfBins":n}.
std::int64_t numberOfBins(const std::string& options) {
    // Finds the number behind the quoted key without parsing the JSON as a whole. From
    // {"numberOfBins": 20} std::stoll gets the text after the colon, skips the space, reads 20 and
    // stops at the brace.
    const auto key = options.find("\"numberOfBins\"");
    const auto colon = key == std::string::npos ? key : options.find(':', key);
    if (colon == std::string::npos) throw ex::KYRInvalidArgument("The histogram options name no numberOfBins: " + options, 1);
    std::size_t used = 0;
    std::int64_t bins = 0;
    try {
        bins = std::stoll(options.substr(colon + 1), &used);
    } catch (const std::exception&) {
        // Reached for text that is no number, such as a quoted "20", and for a number too large
        // for the type.
        throw ex::KYRInvalidArgument("The histogram options name no numberOfBins: " + options, 1);
    }
    if (bins < 1) throw ex::KYRInvalidArgument("The number of bins must be at least 1.", 1);
    return bins;
}

}  // namespace

// Counts a property's values in equal intervals between its smallest and largest and returns them
// as JSON. For 0, 1, 4, 10 and 5 bins the width is 2 and the bins get 2, 0, 1, 0, 1 values: 10
// would fall into a sixth bin and is clamped into the fifth.
std::string FakeNetwork::compute_histogram(const long& geometryId, const std::string& propertyName,
                                           const std::string& options) const {
    // begin is not const, so this const method needs the cast to take the lock.
    auto guard = const_cast<FakeNetwork*>(this)->begin("compute_histogram");
    Access a(m_server->state(), m_userId);
    FeatureRec& feature = a.requireFeature(geometryId);
    a.requireClass(feature.desc.featureClassId, ACCESS_READ);
    // Recorded before the property and the options are checked, so a request refused for them is
    // in the record too.
    m_server->recordRequest({"compute_histogram", {Id(geometryId)}, propertyName, options});
    const auto found = feature.simplexValues.find(propertyName);
    if (found == feature.simplexValues.end())
        throw ex::KYRNotFound("The feature has no property " + propertyName + ".", 1);
    const std::int64_t bins = numberOfBins(options);
    std::vector<double> values;
    // NaN and infinities are left out: they would spoil the range, and casting them to an integer
    // is undefined. When nothing is left the list of intervals is empty.
    for (double v : found->second)
        if (std::isfinite(v)) values.push_back(v);
    std::string json = R"({"intervals":[)";
    if (!values.empty()) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const double low = *lo, high = *hi, width = (high - low) / double(bins);
        std::vector<std::int64_t> counts(std::size_t(bins), 0);
        for (double v : values) {
            // Equal values give a width of 0; they go into the first bin instead of dividing by
            // zero.
            auto bin = width > 0 ? std::int64_t((v - low) / width) : 0;
            counts[std::size_t(std::clamp<std::int64_t>(bin, 0, bins - 1))] += 1;
        }
        for (std::int64_t i = 0; i < bins; ++i) {
            // The last bin ends at high itself, since low plus bins times width can miss it by
            // rounding.
            const double min = low + double(i) * width, max = i + 1 == bins ? high : low + double(i + 1) * width;
            json += fmt::format(R"({}{{"min":{},"max":{},"count":{}}})", i ? "," : "", min, max, counts[std::size_t(i)]);
        }
    }
    json += "]}";
    return json;
}

}  // namespace KYR::ClientUtils
