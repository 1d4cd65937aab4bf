/*
 * Carries out the client library's network interface against the server through exported C
 * functions. A request is checked and turned into wire records, exportCall runs it on one of two
 * clients, and the reply is turned back into the library's records. connect opens both clients and
 * reads the logged-in user into the shared State, which other methods use for owners and rights.
 * The server's lock texts are exchanged for numeric keys in a table shared by the process, which
 * updates and unlocking depend on. Many changes first look up names, locks or kinds, so that the
 * caller gets a specific exception.
 */
#include "kyr_api-3/grpc_network.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/polygon_files.h"
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/object_value_text.h"

#include "export_calls.h"
#include "geometry_files.h"

#include "kyr3_api.h"
#include "kyr3_api/catalog_api/records.hpp"
#include "kyr3_api/color_scheme_api/records.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "kyr3_api/description_records.hpp"
#include "kyr3_api/descriptions.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr3_api/feature_api/records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/intersection_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr3_api/user_api/records.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <typeinfo>
#include <variant>
#include <unistd.h>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
using exports::exportCall;
using Geometry::GeometryTypes;

namespace {

// ---- conversions between the exported records and the connection's records ----------------

kyr3_api::FeatureTypeAbi toWire(GeometryTypes type) { return GeometryTypeToWire(type); }
// A wire kind without an entry in the type table comes back as PointSet instead of raising,
// whereas toWire throws for a client type it cannot find.
GeometryTypes fromWire(kyr3_api::FeatureTypeAbi type) { return GeometryTypeFromWire(type); }

// Several client types share one wire type, so a type can change on a round trip: Int32 is stored
// as Int and read back as Int64, and Float comes back as Double. Types without a case, such as
// FloatVector, raise here before anything is sent.
kyr3_api::AttributeDataTypeAbi attributeTypeToWire(DataType type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case DataType::Bool: return A::Bool;
        case DataType::Serial:  // a key column is an integer on the wire
        case DataType::Int32:
        case DataType::Int64: return A::Int;
        case DataType::Float:
        case DataType::Double: return A::Float;
        case DataType::Text: return A::String;
        case DataType::Date: return A::TimeStamp;
        case DataType::Color: return A::Color;
        default: break;
    }
    throw ex::KYRInvalidArgument("An attribute of this data type cannot be stored.", 1);
}

// A constrained attribute reads as Text; its source table and columns come separately, in
// constrained_data, and are unpacked by toObjectProperty. An unknown type does not raise, so a
// class that has such an attribute can still be described.
DataType attributeTypeFromWire(kyr3_api::AttributeDataTypeAbi type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case A::Int: return DataType::Int64;
        case A::Float: return DataType::Double;
        case A::Bool: return DataType::Bool;
        case A::String: return DataType::Text;
        case A::Color: return DataType::Color;
        case A::TimeStamp: return DataType::Date;
        case A::Constrained: return DataType::Text;
        case A::Unknown: break;
    }
    return DataType::Unknown;
}

// Simplex properties keep Float and Double apart, unlike attributes, and also know FloatVector,
// which is sent as a list of 32-bit floats. Serial and Color have no case here and raise.
kyr3_api::PropertyDataTypeAbi propertyTypeToWire(DataType type) {
    using P = kyr3_api::PropertyDataTypeAbi;
    switch (type) {
        case DataType::Bool: return P::Bool;
        case DataType::Int32:
        case DataType::Int64: return P::Int;
        case DataType::Float: return P::Float32;
        case DataType::Double: return P::Float64;
        case DataType::Text: return P::String;
        case DataType::Date: return P::Timestamp;
        case DataType::FloatVector: return P::VecFloat32;
        default: break;
    }
    throw ex::KYRInvalidArgument("A property of this data type cannot be stored.", 1);
}

DataType propertyTypeFromWire(kyr3_api::PropertyDataTypeAbi type) {
    using P = kyr3_api::PropertyDataTypeAbi;
    switch (type) {
        case P::Int:
        case P::VecInt: return DataType::Int64;
        case P::Float64:
        case P::VecFloat64: return DataType::Double;
        case P::Float32:
        case P::VecFloat32: return DataType::Float;
        case P::Bool:
        case P::VecBool: return DataType::Bool;
        case P::String: return DataType::Text;
        case P::Timestamp: return DataType::Date;
        case P::Unknown: break;
    }
    return DataType::Unknown;
}

// The superuser flag comes from the access level: Admin gives true and any other level false.
// isSuperUserConnection answers from this flag, and with it GetOwners and GetElements decide how
// much they list.
UserPtr toUser(const kyr3_api::UserAbi& user) {
    return boost::make_shared<User>(user.id, user.name, user.access_level == kyr3_api::AccessLevelAbi::Admin);
}

// The kind USER is stored beside the id, because toRights and the snapshot check match an owner by
// id and kind together.
OwnerPtr toOwner(const kyr3_api::UserAbi& user) {
    return boost::make_shared<Owner>(user.id, Owner::USER, user.name);
}

GroupPtr toGroup(const kyr3_api::GroupAbi& group) { return boost::make_shared<Group>(group.id, group.name); }

// The record's wkt field is not filled here. InsertSRS may send a WKT definition, but what comes
// back is the PROJ.4 text together with the code and its type.
Geometry::SRSItemDescPtr toSrs(const kyr3_api::SrsAbi& srs) {
    auto item = boost::make_shared<Geometry::SRSItemDesc>();
    item->id = srs.id;
    item->name = srs.name;
    item->proj4 = srs.proj4_param;
    item->codeType = srs.code_type;
    item->codeValue = srs.code;
    return item;
}

/// The server knows the textured-geometry and shapefile-collection tags; a class that is no
/// shapefile collection carries the default tag.
std::set<FeatureClassTag> tagsFromWire(const std::vector<kyr3_api::FeatureClassTagAbi>& wire) {
    // An empty list gives {Default}, TexturedGeometry alone gives {TexturedGeometry, Default}, and
    // SHPCollection alone gives {ShapefileCollection}. Wire tags other than these two are passed
    // over.
    std::set<FeatureClassTag> out;
    for (const auto tag : wire) {
        if (tag == kyr3_api::FeatureClassTagAbi::TexturedGeometry) out.insert(FeatureClassTag::TexturedGeometry);
        if (tag == kyr3_api::FeatureClassTagAbi::SHPCollection) out.insert(FeatureClassTag::ShapefileCollection);
    }
    if (!out.contains(FeatureClassTag::ShapefileCollection)) out.insert(FeatureClassTag::Default);
    return out;
}

// The Default tag is not sent, since tagsFromWire derives it again. A class with nothing but
// Default therefore travels with an empty list.
std::vector<kyr3_api::FeatureClassTagAbi> tagsToWire(const std::set<FeatureClassTag>& tags) {
    std::vector<kyr3_api::FeatureClassTagAbi> out;
    if (tags.contains(FeatureClassTag::TexturedGeometry)) out.push_back(kyr3_api::FeatureClassTagAbi::TexturedGeometry);
    if (tags.contains(FeatureClassTag::ShapefileCollection)) out.push_back(kyr3_api::FeatureClassTagAbi::SHPCollection);
    return out;
}

// Fills the fields that the simple and the detailed description have in common, so toClass and
// toDetailed agree on them. The SRS is kept as a reference by id, without its definition.
void fillSimple(FeatureClassDesc& out, std::int64_t id, const std::string& name, kyr3_api::FeatureTypeAbi type,
                const kyr3_api::UserAbi& owner, const kyr3_api::SrsAbi& srs, bool isProtected,
                const std::vector<kyr3_api::FeatureClassTagAbi>& tags) {
    out.id = id;
    out.tags = tagsFromWire(tags);
    out.name = name;
    out.setGeomtype(fromWire(type));
    out.owner = toOwner(owner);
    out.setSrsRef(Geometry::KYRSRSRef{srs.id});
    out.isProtected = isProtected;
}

FeatureClassDescPtr toClass(const kyr3_api::SimpleFeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected, d.tags);
    return out;
}

/// "schema.table", or the table alone without a schema.
std::string fullTableName(const std::string& schema, const std::string& table) {
    return schema.empty() ? table : schema + "." + table;
}

// The dynamic type of the result carries meaning: an attribute with constraint data becomes a
// ConstrainedObjectPropertyDesc, any other a plain ObjectPropertyDesc. fillAliases, aliasTarget
// and AppendConstrainedObjectProperty tell the two apart by a dynamic cast.
ObjectPropertyDescPtr toObjectProperty(const kyr3_api::FeatureAttributeAbi& a, const std::string& table) {
    ObjectPropertyDescPtr out;
    if (a.constrained_data) {
        // The source table and its columns, each column with the id the server gave it (aliases
        // of source columns are keyed by these ids).
        auto constrained = boost::make_shared<ConstrainedObjectPropertyDesc>();
        const auto& data = *a.constrained_data;
        constrained->sourceTable = fullTableName(data.table.schema_name, data.table.table_name);
        for (const auto& column : data.columns) {
            // The column's place stays at -1 here. toDivaDesc numbers its columns instead, because
            // the values of a model property bring their source values by position.
            auto desc = boost::make_shared<TableAttributeDesc>(column.column_name, constrained->sourceTable,
                                                               attributeTypeFromWire(column.datatype), 1,
                                                               !column.is_nullable, "", -1, column.id);
            constrained->sourceColumns.push_back(column.column_name);
            constrained->sourceColumnDescs[column.column_name] = desc;
        }
        out = constrained;
    } else {
        out = boost::make_shared<ObjectPropertyDesc>();
    }
    out->id = a.id;
    out->name = a.name;
    out->type = attributeTypeFromWire(a.dtype);
    out->tableName = table;
    // The type alone does not show a constraint, since both String and Constrained attributes read
    // as Text. This flag does.
    out->constrained = a.constrained_data.has_value();
    return out;
}

SimplexPropertyDescPtr toSimplexProperty(const kyr3_api::FeaturePropertyAbi& p, const std::string& table) {
    auto out = boost::make_shared<SimplexPropertyDesc>();
    out->id = p.id;
    out->name = p.name;
    out->type = propertyTypeFromWire(p.dtype);
    out->dimension = static_cast<int>(p.dimension);
    out->tableName = table;
    // Primitive values belong to the cells; any other kind on the wire is taken for a value per
    // vertex. CreateFeatureClass makes the reverse choice when it sends a property.
    out->alignment = p.kind == kyr3_api::FeaturePropertyKindAbi::Primitive ? Geometry::PropertyAlignments::Cell
                                                                           : Geometry::PropertyAlignments::Vertex;
    return out;
}

// Alias access levels travel as web access levels: read is public, write partner, admin private.
kyr3_api::WebAccessLevelAbi webLevelToWire(const AccessLevel& level) {
    switch (level.id) {
        case ACCESS_WRITE: return kyr3_api::WebAccessLevelAbi::Partner;
        case ACCESS_ADMIN: return kyr3_api::WebAccessLevelAbi::Private;
        default: return kyr3_api::WebAccessLevelAbi::Public;
    }
}

AccessLevel webLevelFromWire(kyr3_api::WebAccessLevelAbi level) {
    switch (level) {
        case kyr3_api::WebAccessLevelAbi::Partner: return AccessLevel{ACCESS_WRITE, "write"};
        case kyr3_api::WebAccessLevelAbi::Private: return AccessLevel{ACCESS_ADMIN, "admin"};
        default: return AccessLevel{ACCESS_READ, "read"};
    }
}

PropertyAliasPtr toAlias(const std::string& alias, kyr3_api::WebAccessLevelAbi level, bool constrainedColumn) {
    return boost::make_shared<PropertyAlias>(alias, webLevelFromWire(level), constrainedColumn);
}

/// Files the class's aliases under their properties: a property's own alias under -1, the alias
/// of a source column of a constrained property under the column's id.
void fillAliases(FeatureClassDetailedDesc& out, const std::vector<kyr3_api::AttributeAliasAbi>& attributeAliases,
                 const std::vector<kyr3_api::PropertyAliasAbi>& propertyAliases) {
    // An alias names its target by id alone, so the properties are searched for it. The
    // is_constrained flag says what the id counts: without it, attribute 12 and source column 12
    // could not be told apart. Column 12 of the property "rock" is filed under ["rock"][12], the
    // alias of "rock" itself under its own key.
    for (const auto& alias : attributeAliases) {
        for (const auto& [name, property] : out.objectProperties) {
            if (!property) continue;
            if (!alias.is_constrained && property->id == alias.id) {
                out.objectPropertyAliases[property->name][kOwnAliasKey] = toAlias(alias.alias, alias.web_access_level, false);
            }
            const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(property.get());
            if (alias.is_constrained && constrained && constrained->sourceColumnById(alias.id)) {
                out.objectPropertyAliases[property->name][static_cast<int>(alias.id)] =
                    toAlias(alias.alias, alias.web_access_level, true);
            }
        }
    }
    // Simplex properties have no source columns, so one comparison by id is enough and the alias
    // goes under the property's own key.
    for (const auto& alias : propertyAliases) {
        for (const auto& [name, property] : out.simplexProperties) {
            if (property && property->id == alias.id) {
                out.simplexPropertyAliases[property->name][kOwnAliasKey] = toAlias(alias.alias, alias.web_access_level, false);
            }
        }
    }
}

FeatureClassDetailedDescPtr toDetailed(const kyr3_api::FeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDetailedDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected, d.tags);
    // Read after fillSimple, because the full name is built from what that call has set. Each
    // property of the class records this text as its table.
    const std::string table = out->getFullName();
    // The map is keyed by the name the server gives. Attributes of sub-feature kinds do not go in
    // here; they are added to their kind further down.
    for (const auto& attribute : d.object_attributes) {
        out->objectProperties[attribute.name] = toObjectProperty(attribute, table);
    }
    for (const auto& property : d.simplex_properties) {
        out->simplexProperties[property.name] = toSimplexProperty(property, table);
    }
    // The defined kinds first (with or without attributes), then any kind known only by its
    // attributes.
    auto kindNamed = [&out](const std::string& name) {
        // Kinds are matched by their exact name. A kind that appears both among the definitions
        // and among the attribute lists ends up as one record holding both parts.
        for (const auto& kind : out->subfeatureKinds) {
            if (kind->name == name) return kind;
        }
        auto sub = boost::make_shared<SubfeatureKind>();
        sub->name = name;
        out->subfeatureKinds.push_back(sub);
        return sub;
    };
    for (const auto& definition : d.sub_feature_kinds) {
        auto sub = kindNamed(definition.name);
        sub->geometryType = fromWire(definition.feature_type);
        sub->required = definition.is_required;
        sub->positionLine = definition.is_position_line;
        sub->imageData = definition.allow_image;
    }
    // A kind that has attributes but no definition is created by kindNamed here and keeps the
    // record's default geometry type and flags.
    for (const auto& kind : d.sub_feature_attributes) {
        auto sub = kindNamed(kind.sub_feature_kind);
        for (const auto& attribute : kind.attributes) {
            sub->objectProperties[attribute.name] = toObjectProperty(attribute, table);
        }
    }
    return out;
}

// State1 stands for a feature locked in part and State2 for one locked as a whole. Any other state
// reads as not locked.
int lockStateFromWire(kyr3_api::FeatureLockStateAbi state) {
    switch (state) {
        case kyr3_api::FeatureLockStateAbi::State1: return LOCK_PARTLY;
        case kyr3_api::FeatureLockStateAbi::State2: return LOCK_LOCKED;
        default: return LOCK_NONE;
    }
}

// A feature and its geometry go by the same id on this connection, so both fields receive d.id.
// The class is optional: without it featureClassId still names the class, but the featureClass
// pointer stays null, as for the features that GetChilds returns.
FeatureDescPtr toFeature(const kyr3_api::FeatureDescriptionAbi& d, FeatureClassDescPtr featureClass = nullptr) {
    auto out = boost::make_shared<FeatureDesc>();
    out->featureClass = std::move(featureClass);
    out->id = d.id;
    out->geometryId = d.id;
    out->name = d.name;
    out->featureClassId = d.feature_class_id;
    out->lockState = lockStateFromWire(d.lock_state);
    // The state just says whether the server has texture metadata for the feature: 1 with, 0
    // without.
    out->textureState = d.texture_metadata ? 1 : 0;
    return out;
}

/// Milliseconds since 1970 of a server time "YYYY-MM-DDTHH:MM:SS[...]" in UTC; 0 when unreadable.
std::int64_t timeMs(const std::string& text) {
    // The spelling with a "T" is tried first and the one with a blank second, on a fresh stream,
    // because a failed read leaves the first stream in an error state. Whatever follows the
    // seconds is ignored: "1970-01-02T00:00:00.5" gives 86400000.
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) {
        std::istringstream spaced(text);
        spaced >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
        if (spaced.fail()) return 0;
    }
    // timegm takes the fields as UTC, where mktime would shift them by the time zone of the
    // machine.
    return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

// Without a given precision to_chars writes the shortest text that reads back as the same double,
// and it does not depend on the locale: 0.1 becomes "0.1" even where the decimal sign is a comma.
// The 64 characters are ample for that form.
std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// The geometry as the SFS text that the stable upload takes, for point sets and line sets.
std::string sfsText(const Geometry::ClientGeometry& geometry) {
    // Refused first, since the loops below would otherwise build a text with empty brackets.
    if (geometry.vertices.empty()) throw ex::KYRInvalidArgument("The geometry " + geometry.name + " has no vertices.", 1);
    auto point = [](const Geometry::Point3& p) {
        return formatNumber(p.x) + " " + formatNumber(p.y) + " " + formatNumber(p.z);
    };
    std::string text;
    // The vertices (1, 2, 3) and (4, 5, 6) become "multipoint z ((1 2 3), (4 5 6))" for a point
    // set and "multilinestring z ((1 2 3, 4 5 6))" for a line. Points each get brackets of their
    // own, while the vertices of a line share one pair.
    switch (geometry.geometryType) {
        case GeometryTypes::PointSet:
            text = "multipoint z (";
            for (std::size_t i = 0; i < geometry.vertices.size(); ++i) {
                text += (i ? ", (" : "(") + point(geometry.vertices[i]) + ")";
            }
            return text + ")";
        case GeometryTypes::MultiLine:
            text = "multilinestring z ((";
            for (std::size_t i = 0; i < geometry.vertices.size(); ++i) {
                text += (i ? ", " : "") + point(geometry.vertices[i]);
            }
            return text + "))";
        default: break;
    }
    throw ex::KYRInvalidArgument("Geometries of this type are uploaded from files on this connection.", 1);
}

/// The geometry's simplex property values as SFS property text (a line of names, a line of type
/// words, then the values vertex by vertex), with the ids of the class properties the columns
/// belong to. A property the class does not have, one of another alignment or type, or more
/// values than vertices are refused; fewer values leave the last vertices without one.
std::string sfsPropertyText(const Geometry::ClientGeometry& geometry, const SimplexPropertyMap& classProperties,
                            const char* operation, std::vector<std::uint64_t>& ids) {
    // This local has to live until the text is finished: `columns` below holds pointers to the
    // value lists inside it instead of copies.
    const auto uploaded = geometry.propertiesForUpload();
    if (uploaded.empty()) return {};
    std::string names, types;
    std::vector<std::pair<const std::vector<double>*, DataType>> columns;
    for (const auto& [name, values] : uploaded) {
        const std::string& property = name; // clang 14 cannot capture a structured binding
        auto refuse = [&](const std::string& why) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the property " + property + " " + why + ".", 1);
        };
        const auto found = classProperties.find(name);
        // refuse throws, and the dereference of found->second below relies on that.
        if (found == classProperties.end() || !found->second) {
            refuse("is not a simplex property of the feature class");
        }
        const auto& desc = *found->second;
        if (desc.getAlignment() != Geometry::PropertyAlignments::Vertex) refuse("is not a property of the vertices");
        // The property text's names allow letters, digits, "-", "_", "." and blanks.
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                // The cast matters: isalnum is undefined for negative values, which the bytes of a
                // non-ASCII letter have where char is signed. Such a letter is refused here in the
                // usual locale instead of reaching the property text.
                return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ');
            })) {
            refuse("has a name that the property text cannot carry");
        }
        if (values.size() > geometry.vertices.size()) refuse("has more values than the geometry has vertices");
        const char* word = nullptr;
        // The word tells the server how to read the column. Float and Double get different words,
        // so a 32-bit property is not declared as a 64-bit one; the two integer types share "int".
        // Text, date and colour properties are refused, because the values are held as doubles.
        switch (desc.type) {
            case DataType::Float: word = "float 4 bytes"; break;
            case DataType::Double: word = "float"; break;
            case DataType::Int32:
            case DataType::Int64: word = "int"; break;
            case DataType::Bool: word = "bool"; break;
            default: refuse("does not hold numbers");
        }
        // Name, type word, id and values are appended in the same pass, so the four lists stay in
        // step. The server matches them by position.
        names += (names.empty() ? "" : ";") + desc.name;
        types += (types.empty() ? "" : ";") + std::string(word);
        ids.push_back(static_cast<std::uint64_t>(desc.id));
        columns.emplace_back(&values, desc.type);
    }
    std::string body;
    // With the columns a (Double: 1.5, 2) and b (Int64: 7) on two vertices the fields are written
    // as "1.5;7;2;", where nothing follows the last separator because b has no second value. The
    // whole text is then "a;b", "float;int" and "(1.5;7;2;)" on three lines.
    for (std::size_t vertex = 0; vertex < geometry.vertices.size(); ++vertex) {
        for (const auto& [values, type] : columns) {
            if (!body.empty()) body += ';';
            if (vertex >= values->size()) continue;  // an empty field: no value
            const double v = (*values)[vertex];
            if (type == DataType::Bool) {
                // Boolean values arrive as doubles like the rest: 0 is written as "0" and anything
                // else as "1".
                body += v != 0 ? "1" : "0";
            } else if (type == DataType::Int32 || type == DataType::Int64) {
                // Tested before the cast below, which is undefined for values outside the 64-bit
                // range. The bound of 9.2e18 lies just under the largest such integer, about
                // 9.223e18. So 3.0 is written as "3", while 3.5, a NaN or 1e19 is refused.
                if (!std::isfinite(v) || v != std::trunc(v) || std::abs(v) > 9.2e18) {
                    throw ex::KYRInvalidArgument(std::string(operation) + ": " + formatNumber(v) +
                                                     " is no integer value of an integer property.", 1);
                }
                body += std::to_string(static_cast<std::int64_t>(v));
            } else if (std::isnan(v)) {
                // A NaN is kept as the word "nan" in a floating-point column, whereas an infinity
                // is refused in the next branch.
                body += "nan";
            } else if (std::isinf(v)) {
                throw ex::KYRInvalidArgument(std::string(operation) + ": infinite property values cannot be stored.", 1);
            } else {
                body += formatNumber(v);
            }
        }
    }
    return names + "\n" + types + "\n(" + body + ")";
}

// ---- lock keys ------------------------------------------------------------------------------

// The server names a lock by a text, the interface by a number: numbers are handed out here, once
// per lock text, for the whole process, so that every connection names a lock alike.
class LockKeys {
public:
    // Answers with the key a text has already, whether it came from an earlier call or from a
    // group, and registers the text under a new number otherwise. Asking twice for the same lock
    // therefore gives the same key.
    Id keyOf(const std::string& lock) {
        std::lock_guard guard(mutex_);
        if (auto it = byText_.find(lock); it != byText_.end()) return it->second;
        const Id key = next_++;
        byText_[lock] = key;
        texts_[key] = {lock};
        return key;
    }
    // Takes one new key for several locks, so that UnlockByKey frees them together. Each text is
    // pointed to the new key as well: when "a" and "b" are grouped under 5, keyOf answers 5 for
    // either of them.
    Id group(const std::vector<std::string>& locks) {
        std::lock_guard guard(mutex_);
        const Id key = next_++;
        for (const auto& lock : locks) byText_[lock] = key;
        texts_[key] = locks;
        return key;
    }
    // Hands out a copy, since the table may change as soon as the mutex is released. A key that
    // was not given out, or has been forgotten, raises LockKeyDoesNotExist.
    std::vector<std::string> textsOf(Id key) {
        std::lock_guard guard(mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
        throw ex::LockKeyDoesNotExist("The lock " + std::to_string(key) + " does not exist.", 1);
    }
    // Removes both directions of the mapping. An unknown key is passed over, so it does no harm to
    // forget a key that is gone already. Its number is not given out again, because next_ just
    // grows.
    void forget(Id key) {
        std::lock_guard guard(mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) {
            for (const auto& lock : it->second) byText_.erase(lock);
            texts_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    Id next_ = 1;
    // The two maps mirror each other: a text leads to its key and the key to its texts, of which a
    // group has several. They must be changed together and under mutex_.
    std::map<std::string, Id> byText_;
    std::map<Id, std::vector<std::string>> texts_;
};

// The table is created at its first use, which C++ makes thread-safe, so it does not depend on the
// order in which static objects are set up.
LockKeys& lockKeys() {
    static LockKeys keys;
    return keys;
}

// Returns none instead of throwing for a level other than read, write or admin, which leaves the
// wording of the refusal to the caller, who knows the operation's name.
std::optional<kyr3_api::AccessLevelAbi> accessLevelToWire(int level) {
    switch (level) {
        case ACCESS_READ: return kyr3_api::AccessLevelAbi::Read;
        case ACCESS_WRITE: return kyr3_api::AccessLevelAbi::Write;
        case ACCESS_ADMIN: return kyr3_api::AccessLevelAbi::Admin;
        default: return std::nullopt;
    }
}

// A level that is not known here is shown as no access, not as read.
int accessLevelFromWire(kyr3_api::AccessLevelAbi level) {
    switch (level) {
        case kyr3_api::AccessLevelAbi::Read: return ACCESS_READ;
        case kyr3_api::AccessLevelAbi::Write: return ACCESS_WRITE;
        case kyr3_api::AccessLevelAbi::Admin: return ACCESS_ADMIN;
        default: return ACCESS_NONE;
    }
}

// On the wire the type of the record, not a flag, says whether the id is a user's or a group's.
// The owner's kind must therefore be right, or the right goes to another grantee with the same
// number.
kyr3_api::GranteeAbi granteeOf(const Owner& owner) {
    const auto id = static_cast<std::int32_t>(owner.getId());
    if (owner.getIsGroup()) return kyr3_api::GranteeGroup{id};
    return kyr3_api::GranteeUser{id};
}

// Takes over a text that the library allocated: it is copied and then given back to the library's
// own release function, so the pointer must not be used afterwards. A null pointer gives an empty
// text.
std::string freeText(char* text) {
    if (text == nullptr) return {};
    std::string copy(text);
    kyrr_free_kyr_string(text);
    return copy;
}

// Compares without regard to case, so "Rock" and "rock" count as the same user, group, class,
// element or table name. Colour schemes and colour maps are stricter and go through
// requireUniqueName.
bool sameName(const std::string& a, const std::string& b) { return boost::iequals(a, b); }

}  // namespace

// ---- the connection -------------------------------------------------------------------------

struct GrpcNetwork::State {
    EndPointPtr endPoint;
    // Both handles belong to this State and are freed by release. Each export is written for one
    // of the two, so a call has to pass the client that its export takes.
    KyrClient* full = nullptr;
    KyrStableClient* stable = nullptr;
    UserPtr user;  // the logged-in KYR user, read at connect

    // The pointers are cleared after they are freed, so the destructor may follow a disconnect
    // without freeing them twice. The user record stays in place until the next connect, so
    // methods ask isConnected before they rely on it.
    void release() {
        kyrr_free_kyr_client(full);
        kyrr_free_kyr_stable_client(stable);
        full = nullptr;
        stable = nullptr;
    }
};

// Opens nothing: a new connection is closed until connect is called. A missing end point or host
// is refused here, because later methods dereference both without another test.
GrpcNetwork::GrpcNetwork(EndPointPtr endPoint) : state_(std::make_unique<State>()) {
    if (!endPoint || !endPoint->host) throw ex::KYRInvalidArgument("A connection needs an end point with a host.", 1);
    state_->endPoint = std::move(endPoint);
}

GrpcNetwork::~GrpcNetwork() { state_->release(); }

NetworkPtr GrpcNetwork::create(const EndPointPtr& endPoint) { return NetworkPtr(new GrpcNetwork(endPoint)); }

// The factory hands out connections that are still closed; logging in stays with whoever asks for
// one.
void GrpcNetwork::installAsConnectionFactory() {
    NetworkInterface::setConnectionFactory([](const EndPointPtr& endPoint) { return GrpcNetwork::create(endPoint); });
}

// Logs in on both clients and stores them once both are open, so isConnected does not report half
// a connection. On an open connection the call returns at once. If reading the user fails, both
// clients are released again.
void GrpcNetwork::connect() {
    if (isConnected()) return;
    const Host& host = *state_->endPoint->host;
    const char* certificate = host.certificatePath.empty() ? nullptr : host.certificatePath.c_str();
    char* error = nullptr;
    KyrClient* full = kyrr_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    // A failed login and an unreachable server both give a null client and differ just in the
    // text. It is searched for "Invalid login" so that a wrong account raises InvalidUserAccount
    // and anything else NoConnection.
    if (full == nullptr) {
        const std::string text = freeText(error);
        const std::string message = "Cannot connect to " + host.host + ":" + std::to_string(host.port) + " as " +
                                    host.user + ": " + text;
        if (text.find("Invalid login") != std::string::npos) throw ex::InvalidUserAccount(message, 1);
        throw ex::NoConnection(message, 1);
    }
    KyrStableClient* stable =
        kyrr_stable_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    // The full client is not in state_ yet, so release would not reach it: it has to be freed here
    // by hand.
    if (stable == nullptr) {
        kyrr_free_kyr_client(full);
        throw ex::NoConnection("Cannot connect to " + host.host + ": " + freeText(error), 1);
    }
    // Stored before the user is read, because the two calls below go out through state_->full.
    state_->full = full;
    state_->stable = stable;
    try {
        const auto info = exportCall<kyr3_api::CurrentUserInfoAbi>("connect", zelo_current_user_info, state_->full);
        // Cleared first, so that the user of an earlier login does not survive when the list lacks
        // the current one. The user may then stay null on an open connection, and the methods that
        // need an owner for a new object refuse in that case.
        state_->user.reset();
        for (const auto& user : exportCall<std::vector<kyr3_api::UserAbi>>("connect", zelo_list_users2, state_->full)) {
            if (user.name == info.kyr_user) state_->user = toUser(user);
        }
    } catch (...) {
        state_->release();
        throw;
    }
}

void GrpcNetwork::disconnect() { state_->release(); }

// Says that both clients are held, without asking the server. A connection that the server has
// dropped meanwhile still counts as connected here.
bool GrpcNetwork::isConnected() const { return state_->full != nullptr && state_->stable != nullptr; }

// The host is copied, not shared, so a change to one connection's host does not reach the other.
// The copy logs in for itself when this connection is open; a closed one gives a closed copy.
NetworkPtr GrpcNetwork::fork() {
    auto host = boost::make_shared<Host>(*state_->endPoint->host);
    NetworkPtr copy = create(boost::make_shared<EndPoint>(state_->endPoint->name, host));
    if (isConnected()) copy->connect();
    return copy;
}

// Opens a second connection to the same host under another login and leaves this one as it is.
// When the login fails, connect throws and the new connection is dropped.
NetworkPtr GrpcNetwork::reconnect(const std::string& user, const std::string& password) {
    auto host = boost::make_shared<Host>(*state_->endPoint->host);
    host->user = user;
    host->password = password;
    NetworkPtr other = create(boost::make_shared<EndPoint>(state_->endPoint->name, host));
    other->connect();
    return other;
}

// A login without a KYR user record does not count as a superuser. The answer comes from the
// record read at connect, so a change of rights on the server shows after the next login.
bool GrpcNetwork::isSuperUserConnection() {
    if (!isConnected()) throw ex::NoConnection("isSuperUserConnection: the connection is closed.", 1);
    return state_->user && state_->user->isSuperUser;
}

// Returns a copy, so the caller cannot alter the user that this connection decides by. Null means
// that the login has no KYR user.
UserPtr GrpcNetwork::getCurrentKYRUser() {
    if (!isConnected()) throw ex::NoConnection("getCurrentKYRUser: the connection is closed.", 1);
    return state_->user ? boost::make_shared<User>(*state_->user) : UserPtr();
}

std::string GrpcNetwork::getUserName() const { return state_->endPoint->host->user; }
std::string GrpcNetwork::getEndPointName() const { return state_->endPoint->name; }
// Hands out the end point itself, not a copy. ChangeUserPassword puts a new one in its place, so a
// pointer fetched before keeps the old password.
EndPointPtr GrpcNetwork::getEndPoint() const { return state_->endPoint; }
NetworkInterface::BackendType GrpcNetwork::GetBackendType() { return GRPC_BACKEND; }

KYRVersionPtr GrpcNetwork::GetStorageVersion() {
    const auto text = exportCall<std::string>("GetStorageVersion", zelo_get_server_version2, state_->full);
    auto version = boost::make_shared<KYRVersion>();
    // Major and minor are required, the patch number is not: "3.7.2" fills all three fields, "3.7"
    // leaves the patch at its default, and "dev" yields no number and is refused.
    if (std::sscanf(text.c_str(), "%d.%d.%d", &version->major, &version->minor, &version->patch) < 2) {
        throw ex::KYRRuntimeException("GetStorageVersion: the server states no version (" + text + ").", 1);
    }
    return version;
}

std::string GrpcNetwork::GetStorageRevision() {
    return exportCall<std::string>("GetStorageRevision", zelo_get_buildinfo2, state_->full);
}

// ---- users, groups and rights ----------------------------------------------------------------

UserListPtr GrpcNetwork::GetAllKYRUsers() {
    // The list is asked of the server on each call and nothing is cached, so
    // CreateUserWithAccessLevel can find its new user by calling this again.
    auto list = makeList<User>();
    for (const auto& user : exportCall<std::vector<kyr3_api::UserAbi>>("GetAllKYRUsers", zelo_list_users2, state_->full)) {
        list->push_back(toUser(user));
    }
    return list;
}

GroupListPtr GrpcNetwork::GetAllKYRGroups() {
    auto list = makeList<Group>();
    for (const auto& group : exportCall<std::vector<kyr3_api::GroupAbi>>("GetAllKYRGroups", zelo_list_groups2, state_->full)) {
        list->push_back(toGroup(group));
    }
    return list;
}

// Users come first, then groups, in one list. An id on its own does not name an owner here;
// look-ups have to compare the kind too.
OwnerListPtr GrpcNetwork::GetAllOwners() {
    auto list = boost::make_shared<OwnerList>();
    const auto users = GetAllKYRUsers();
    for (const auto& user : *users) list->push_back(boost::make_shared<Owner>(user->id, Owner::USER, user->name));
    const auto groups = GetAllKYRGroups();
    for (const auto& group : *groups) list->push_back(boost::make_shared<Owner>(group->id, Owner::GROUP, group->name));
    return list;
}

// The owners this login may act for: every owner for a superuser, otherwise the user itself and
// its groups. GetElements lists by them, and CreateFeatureClassSnapshot refuses a target that is
// not among them.
OwnerListPtr GrpcNetwork::GetOwners() {
    if (isSuperUserConnection()) return GetAllOwners();
    auto list = boost::make_shared<OwnerList>();
    if (state_->user) list->push_back(boost::make_shared<Owner>(state_->user->id, Owner::USER, state_->user->name));
    const auto groups = GetGroupsByCurrentUser();
    for (const auto& group : *groups) list->push_back(boost::make_shared<Owner>(group->id, Owner::GROUP, group->name));
    return list;
}

GroupListPtr GrpcNetwork::GetGroupsByUser(const User& user) {
    auto list = makeList<Group>();
    for (const auto& group : exportCall<std::vector<kyr3_api::GroupAbi>>("GetGroupsByUser", zelo_list_groups_by_user2,
                                                                          state_->full, static_cast<std::int32_t>(user.id))) {
        list->push_back(toGroup(group));
    }
    return list;
}

GroupListPtr GrpcNetwork::ListGroupsForUser(const User& user) { return GetGroupsByUser(user); }

// The current user's record names its groups by text. The ids come from matching these names
// exactly with the list of all groups, and a name that the list lacks is left out.
GroupListPtr GrpcNetwork::GetGroupsByCurrentUser() {
    const auto info = exportCall<kyr3_api::CurrentUserInfoAbi>("GetGroupsByCurrentUser", zelo_current_user_info, state_->full);
    auto list = makeList<Group>();
    const auto groups = GetAllKYRGroups();
    for (const auto& group : *groups) {
        for (const auto& name : info.kyr_groups) {
            if (group->name == name) list->push_back(group);
        }
    }
    return list;
}

// A user who is no superuser gets write access, not just read access.
UserPtr GrpcNetwork::CreateUser(const std::string& name, const std::string& password, bool superUser) {
    return CreateUserWithAccessLevel(name, password, superUser ? ACCESS_ADMIN : ACCESS_WRITE);
}

// Level, name and duplicates are checked before the server is asked to create anything. The
// duplicate check ignores case, so "Guest" is refused when "guest" exists.
UserPtr GrpcNetwork::CreateUserWithAccessLevel(const std::string& name, const std::string& password, int accessLevel) {
    const auto level = accessLevelToWire(accessLevel);
    if (!level) throw ex::KYRInvalidArgument("CreateUser: no access level " + std::to_string(accessLevel) + ".", 1);
    if (name.empty()) throw ex::KYRInvalidArgument("CreateUser: a user needs a name.", 1);
    const auto existing = GetAllKYRUsers();
    for (const auto& user : *existing) {
        if (sameName(user->name, name)) throw ex::NameAlreadyExists("CreateUser: the user " + name + " exists already.", 1);
    }
    exportCall<void>("CreateUser", zelo_create_user2, state_->full, name, password, *level);
    // The create call returns nothing, so the new user and its id are found by listing the users
    // again, this time by the exact name.
    const auto after = GetAllKYRUsers();
    for (const auto& user : *after) {
        if (user->name == name) return user;
    }
    throw ex::KYRRuntimeException("CreateUser: the server does not list the new user " + name + ".", 1);
}

void GrpcNetwork::DropUser(const User& user) {
    exportCall<void>("DropUser", zelo_drop_user2, state_->full, static_cast<std::int32_t>(user.id));
}

GroupPtr GrpcNetwork::CreateGroup(const std::string& name) {
    if (name.empty()) throw ex::KYRInvalidArgument("CreateGroup: a group needs a name.", 1);
    const auto existing = GetAllKYRGroups();
    for (const auto& group : *existing) {
        if (sameName(group->name, name)) throw ex::NameAlreadyExists("CreateGroup: the group " + name + " exists already.", 1);
    }
    exportCall<void>("CreateGroup", zelo_create_group2, state_->full, name);
    // A group can be asked for by its name, so the new id needs no second listing as it does for a
    // user.
    return toGroup(exportCall<kyr3_api::GroupAbi>("CreateGroup", zelo_get_group_by_name2, state_->full, name));
}

void GrpcNetwork::DropGroup(const Group& group) {
    exportCall<void>("DropGroup", zelo_drop_group2, state_->full, static_cast<std::int32_t>(group.id));
}

void GrpcNetwork::AddUserToGroup(const User& user, const Group& group) {
    exportCall<void>("AddUserToGroup", zelo_add_user_to_group2, state_->full, static_cast<std::int32_t>(user.id),
                     static_cast<std::int32_t>(group.id));
}

void GrpcNetwork::DropUserFromGroup(const User& user, const Group& group) {
    exportCall<void>("DropUserFromGroup", zelo_remove_user_from_group2, state_->full,
                     static_cast<std::int32_t>(user.id), static_cast<std::int32_t>(group.id));
}

void GrpcNetwork::ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword) {
    if (!isConnected()) throw ex::NoConnection("ChangeUserPassword: the connection is closed.", 1);
    // The server takes the new password from the logged-in user alone; the old one must be the
    // one this connection logged in with.
    if (oldPassword != state_->endPoint->host->password) {
        throw ex::InvalidUserAccount("ChangeUserPassword: the old password is wrong.", 1);
    }
    // The end point is replaced after this call. If the server refuses the change, the exception
    // leaves the stored password as it was, and later forks still log in with it.
    exportCall<void>("ChangeUserPassword", zelo_change_user_password2, state_->full, newPassword);
    // Connections opened from here on (forks) log in with the new password; the end point's host
    // may be shared with other connections, so it is replaced, not changed.
    auto host = boost::make_shared<Host>(*state_->endPoint->host);
    host->password = newPassword;
    state_->endPoint = boost::make_shared<EndPoint>(state_->endPoint->name, host);
}

void GrpcNetwork::ChangeUserPasswordAsAdmin(const User& user, const std::string& newPassword) {
    exportCall<void>("ChangeUserPasswordAsAdmin", zelo_change_user_password_as_admin2, state_->full,
                     static_cast<std::int32_t>(user.id), newPassword);
}

// The three levels are fixed in the client, so no call is made and the list is available on a
// closed connection too. The texts are the ones that webLevelFromWire uses.
AccessLevelListPtr GrpcNetwork::ListAccessLevels() {
    auto list = makeList<AccessLevel>();
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_READ, "read"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_WRITE, "write"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_ADMIN, "admin"}));
    return list;
}

namespace {
/// The rights of the wire with their owners from `owners` (a stand-in owner for an unlisted one).
AssignedAccessRightListPtr toRights(const std::vector<kyr3_api::ElementRightAbi>& rights, const OwnerListPtr& owners);
}  // namespace

AssignedAccessRightListPtr GrpcNetwork::listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass) {
    const auto rights = exportCall<std::vector<kyr3_api::ElementRightAbi>>(
        "listAccessRightsOfFeatureClass", zelo_list_rights_for_feature_class, state_->full, featureClass.id);
    // The rights name their grantees just by id and kind. The owner list, fetched in addition,
    // supplies the names that a user can read.
    return toRights(rights, GetAllOwners());
}

// The level is checked before the call, so ACCESS_NONE raises here. Taking a right away is the
// task of revokeAccessRightFromFeatureClass.
void GrpcNetwork::grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner, int accessLevel) {
    const auto level = accessLevelToWire(accessLevel);
    if (!level) {
        throw ex::KYRInvalidArgument("grantAccessRightOnFeatureClass: unknown access level " + std::to_string(accessLevel) + ".", 1);
    }
    exportCall<void>("grantAccessRightOnFeatureClass", zelo_grant_right_for_feature_class, state_->full, featureClass.id,
                     granteeOf(owner), *level);
}

void GrpcNetwork::revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner) {
    exportCall<void>("revokeAccessRightFromFeatureClass", zelo_remove_right_for_feature_class, state_->full,
                     featureClass.id, granteeOf(owner));
}

// ---- feature classes ---------------------------------------------------------------------------

FeatureClassDescListPtr GrpcNetwork::ListFeatureClasses() {
    auto list = makeList<FeatureClassDesc>();
    for (const auto& item : exportCall<std::vector<kyr3_api::SimpleFeatureClassDescriptionWithFeatureCountAbi>>(
             "ListFeatureClasses", zelo_list_feature_classes, state_->stable)) {
        // The reply also carries a feature count per class, which is not taken over here.
        // ListFeatureClassesDetailed sets numberOfFeatures.
        list->push_back(toClass(item.feature_class_description));
    }
    return list;
}

FeatureClassDetailedDescListPtr GrpcNetwork::ListFeatureClassesDetailed() {
    // One call brings the descriptions, aliases and feature counts of the classes together, where
    // GetFeatureClassDescription makes three calls for a single class.
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const auto& item : exportCall<std::vector<kyr3_api::FeatureClassDataAbi>>(
             "ListFeatureClassesDetailed", zelo_reset_full_model2, state_->full)) {
        auto detailed = toDetailed(item.feature_class_description);
        auto attributeAliases = item.attribute_aliases;
        for (const auto& kind : item.subfeature_attribute_aliases) {
            attributeAliases.insert(attributeAliases.end(), kind.aliases.begin(), kind.aliases.end());
        }
        fillAliases(*detailed, attributeAliases, item.property_aliases);
        detailed->numberOfFeatures = static_cast<std::int64_t>(item.feature_count);
        list->push_back(detailed);
    }
    return list;
}

// Just the id of the passed record is read, so a fresh record with nothing but its id set is
// enough, as withClass and ShowCommit use it. Properties and aliases come from separate calls and
// are joined by fillAliases. The number of features is not set.
FeatureClassDetailedDescPtr GrpcNetwork::GetFeatureClassDescription(const FeatureClassDesc& featureClass) {
    auto detailed = toDetailed(exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "GetFeatureClassDescription", zelo_get_feature_class_description, state_->stable, featureClass.id));
    auto attributes = exportCall<kyr3_api::AttributeAliasesAbi>("GetFeatureClassDescription",
                                                               zelo_list_feature_attribute_aliases2, state_->full,
                                                               featureClass.id);
    for (const auto& kind : attributes.subfeature_aliases) {
        attributes.aliases.insert(attributes.aliases.end(), kind.aliases.begin(), kind.aliases.end());
    }
    const auto properties = exportCall<std::vector<kyr3_api::PropertyAliasAbi>>(
        "GetFeatureClassDescription", zelo_list_feature_property_aliases2, state_->full, featureClass.id);
    fillAliases(*detailed, attributes.aliases, properties);
    return detailed;
}

FeatureClassDescPtr GrpcNetwork::CreateFeatureClass(const FeatureClassDetailedDesc& definition) {
    if (definition.name.empty()) throw ex::KYRInvalidArgument("CreateFeatureClass: a feature class needs a name.", 1);
    Id ownerId = definition.owner ? definition.owner->id : kInvalidId;
    // A definition without an owner goes to the logged-in user, which is why a connection with no
    // KYR user cannot create one.
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateFeatureClass: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    const auto classes = ListFeatureClasses();
    for (const auto& existing : *classes) {
        // Names are unique per owner and without regard to case: another owner may have a class of
        // the same name. The check runs before the create call, so the caller gets
        // NameAlreadyExists with the full name of the class in the way.
        if (existing->owner && existing->owner->id == ownerId && sameName(existing->name, definition.name)) {
            throw ex::NameAlreadyExists("CreateFeatureClass: " + existing->getFullName() + " exists already.", 1);
        }
    }
    std::vector<kyr3_api::NewFeatureAttributeAbi> attributes;
    for (const auto& [name, property] : definition.objectProperties) {
        kyr3_api::NewFeatureAttributeAbi attribute;
        // The name inside the description is sent, not the key under which the map holds it.
        attribute.name = property->name;
        attribute.dtype = attributeTypeToWire(property->type);
        attributes.push_back(std::move(attribute));
    }
    std::vector<kyr3_api::NewFeaturePropertyAbi> properties;
    for (const auto& [name, property] : definition.simplexProperties) {
        kyr3_api::NewFeaturePropertyAbi out;
        out.name = property->name;
        out.dtype = propertyTypeToWire(property->type);
        // A dimension of 0 or less is sent as 1. Without the lower bound a negative number would
        // turn into a huge one in the conversion to an unsigned type.
        out.dimension = static_cast<std::uint64_t>(std::max(1, property->dimension));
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
    // The result is built from the server's reply, not from the definition, so it carries the id
    // and owner that were stored.
    return toDetailed(created)->getSimpleDesc();
}

namespace {

/// Whether a failure is the family's base exception itself: the server's kinds that the client
/// maps to no exception of their own (an unknown commit, a locked feature in a class) end so.
bool isUnmappedFailure(const ex::KYRRuntimeException& error) { return typeid(error) == typeid(ex::KYRRuntimeException); }

}  // namespace

// The locks are looked at after the server has refused, so an ordinary deletion costs one call.
// Failures with an exception type of their own pass through unchanged; just the general one is
// examined.
void GrpcNetwork::DeleteFeatureClass(const FeatureClassDesc& featureClass) {
    try {
        exportCall<void>("DeleteFeatureClass", zelo_delete_feature_class2, state_->full, featureClass.id);
    } catch (const ex::KYRRuntimeException& error) {
        if (!isUnmappedFailure(error)) throw;
        // The server's refusal for a class with features locked by others has no kind of its own
        // on the client: the locks say whether that was the reason.
        const auto features = ListAllFeatures(featureClass);
        // Locks of this user do not count as the reason. If no feature is locked by somebody else,
        // the `throw` at the end passes on the server's own failure.
        for (const auto& feature : *features) {
            if (const auto lock = GetLockInfo(feature->getGeometryId()); lock && lock->getUserName() != getUserName()) {
                throw ex::GeometryIsLocked("DeleteFeatureClass: features of " + featureClass.getFullName() +
                                               " are locked by " + lock->getUserName() + ".",
                                           1);
            }
        }
        throw;
    }
}

FeatureClassDescPtr GrpcNetwork::RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName) {
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameFeatureClass: a feature class needs a name.", 1);
    exportCall<std::string>("RenameFeatureClass", zelo_rename_feature_class2, state_->full, featureClass.id, newName);
    // The class is read again, because the passed record still has the old name.
    return GetFeatureClassDescription(featureClass)->getSimpleDesc();
}

FeatureClassDescPtr GrpcNetwork::ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& newName) {
    // Without a new name the class keeps the name it has on the server (the caller's record may
    // be older than a rename).
    const std::string name = newName.empty() ? GetFeatureClassDescription(featureClass)->name : newName;
    exportCall<void>("ChownFeatureClass", zelo_chown_feature_class2, state_->full, featureClass.id,
                     static_cast<std::int32_t>(owner.id), name);
    // Read back after the change, so the returned record shows the new owner and the name that was
    // stored.
    return GetFeatureClassDescription(featureClass)->getSimpleDesc();
}

void GrpcNetwork::ProtectFeatureClass(const FeatureClassDesc& featureClass) {
    exportCall<void>("ProtectFeatureClass", zelo_protect_feature_class2, state_->full, featureClass.id);
}

void GrpcNetwork::DeprotectFeatureClass(const FeatureClassDesc& featureClass) {
    exportCall<void>("DeprotectFeatureClass", zelo_deprotect_feature_class2, state_->full, featureClass.id);
}

namespace {
/// Refuses a new attribute whose name the class (or its sub-feature kind) has already, and a
/// sub-feature kind the class does not define, before anything is sent.
void checkNewAttribute(const FeatureClassDetailedDesc& cls, const std::string& name, const std::string& subfeatureKind,
                       const char* operation) {
    if (name.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a property needs a name.", 1);
    // Points to the attributes among which the name has to be new: the class's own or those of the
    // given sub-feature kind. The two are separate, so a kind may use a name that the class has as
    // well.
    const ObjectPropertyMap* existing = &cls.objectProperties;
    if (!subfeatureKind.empty()) {
        // Null stands for a kind that has not been found. A kind without attributes leaves a
        // pointer to an empty map instead, so it is not mistaken for a missing one.
        existing = nullptr;
        for (const auto& kind : cls.subfeatureKinds) {
            if (kind && kind->name == subfeatureKind) existing = &kind->objectProperties;
        }
        if (existing == nullptr) {
            throw ex::KYRNotFound(std::string(operation) + ": " + cls.getFullName() + " has no sub-feature kind " +
                                      subfeatureKind + ".",
                                  1);
        }
    }
    if (existing->contains(name)) {
        throw ex::NameAlreadyExists(std::string(operation) + ": property " + name + " exists already.", 1);
    }
}
}  // namespace

// The class is read anew for the check, because the caller's record may be older than the last
// change. The result is built from the stored attribute and so has the id that later renames,
// aliases and deletions need.
ObjectPropertyDescPtr GrpcNetwork::AppendObjectProperty(const FeatureClassDesc& featureClass,
                                                        const TableAttributeDesc& property,
                                                        const std::string& subfeatureKind) {
    checkNewAttribute(*GetFeatureClassDescription(featureClass), property.name, subfeatureKind, "AppendObjectProperty");
    kyr3_api::NewFeatureAttributeAbi attribute;
    attribute.name = property.name;
    attribute.dtype = attributeTypeToWire(property.type);
    // Left unset for an attribute of the class itself, so that an empty text is not sent as the
    // name of a kind.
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
    // Keeps the dimension at 1 or more before the conversion to an unsigned number, as
    // CreateFeatureClass does.
    out.dimension = static_cast<std::uint64_t>(std::max(1, property.dimension));
    if (!subfeatureKind.empty()) out.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeaturePropertyAbi>("AppendSimplexProperty", zelo_add_feature_property2,
                                                                 state_->full, featureClass.id, out);
    return toSimplexProperty(stored, featureClass.getFullName());
}

// The overloads for object and simplex properties go to different exports with identifier types of
// their own. The static type at the call decides between them, so a property held through a base
// class has to be cast first.
void GrpcNetwork::DeleteProperty(const ObjectPropertyDesc& property) {
    exportCall<void>("DeleteProperty", zelo_delete_feature_attribute2, state_->full,
                     kyr3_api::FeatureAttributeIdentifierAbi{kyr3_api::FeatureItemIdAbi{property.id}});
}

void GrpcNetwork::DeleteProperty(const SimplexPropertyDesc& property) {
    exportCall<void>("DeleteProperty", zelo_delete_feature_property2, state_->full,
                     kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{property.id}});
}

// The class is not needed, because the property's id is enough for the server. Whether that id is
// an attribute's or a simplex property's is told by the dynamic type: anything that is no
// SimplexPropertyDesc is renamed as an attribute.
void GrpcNetwork::RenameProperty(const FeatureClassDesc& /*featureClass*/, const TableAttributeDescPtr& property,
                                 const std::string& newName) {
    Utils::checkPointer(property);
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameProperty: a property needs a name.", 1);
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

// Copies the map out of the description, which is a temporary and gone after this line.
SimplexPropertyMapPtr GrpcNetwork::GetSimplexPropertyList(const FeatureClassDesc& featureClass) {
    return boost::make_shared<SimplexPropertyMap>(GetFeatureClassDescription(featureClass)->simplexProperties);
}

// ---- features, locks, commits ----------------------------------------------------------------

FeatureDescListPtr GrpcNetwork::ListAllFeatures(const FeatureClassDesc& featureClass) {
    auto list = makeList<FeatureDesc>();
    // Taken once and shared by the features of the list, which saves a look-up per feature. A
    // change made through one feature's class record shows in the others.
    const auto cls = featureClass.getSimpleDesc();
    for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
             "ListAllFeatures", zelo_list_features_of_class2, state_->stable, featureClass.id)) {
        list->push_back(toFeature(feature, cls));
    }
    return list;
}

namespace {
/// A described feature with the description of its class, asked of the server.
FeatureDescPtr withClass(GrpcNetwork& network, const kyr3_api::FeatureDescriptionAbi& feature) {
    // A bare record with the id is enough for GetFeatureClassDescription, which reads nothing else
    // from it.
    FeatureClassDesc cls;
    cls.id = feature.feature_class_id;
    return toFeature(feature, network.GetFeatureClassDescription(cls)->getSimpleDesc());
}
}  // namespace

// Besides the feature itself its class is fetched, which takes three more calls. For many features
// of one class ListAllFeatures is much cheaper.
FeatureDescPtr GrpcNetwork::GetFeatureDescByGeomId(Id geometryId) {
    return withClass(*this, exportCall<kyr3_api::FeatureDescriptionAbi>("GetFeatureDescByGeomId", zelo_get_feature_description,
                                                                 state_->stable, geometryId));
}

FeatureClassDescPtr GrpcNetwork::ResolveFeatureClassFromGeometryId(Id geometryId) {
    return GetFeatureDescByGeomId(geometryId)->getFeatureClassDesc();
}

FeatureDescPtr GrpcNetwork::GetFeatureDescByLockId(Id lockKey) {
    // A key can stand for several locks taken together; the feature of the first one is returned.
    // There is a first one, since LockGeometry refuses an empty list and keyOf registers one text.
    const auto texts = lockKeys().textsOf(lockKey);
    return withClass(*this, exportCall<kyr3_api::FeatureDescriptionAbi>(
        "GetFeatureDescByLockId", zelo_get_feature_description_for_lock, state_->stable, texts.front()));
}

// The export has no counterpart for the force flag, so it has no effect.
void GrpcNetwork::DeleteFeature(const FeatureDesc& feature, bool /*force*/) {
    exportCall<void>("DeleteFeature", zelo_delete_feature, state_->stable, feature.geometryId);
}

namespace {

// Declared ahead for the uploads of profiles; the definition stands with the area conversions
// further down.
std::optional<kyr3_api::RequestSrsAbi> srsToWire(const Geometry::SRSPtr& srs);

/// A folder of copies of a profile's files, removed with this object.
class StagedProfileFiles {
public:
    explicit StagedProfileFiles(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    ~StagedProfileFiles() {
        // Errors are swallowed, because the destructor may run while an exception is on its way,
        // and a second one would end the program. A folder that cannot be removed stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // Copying is ruled out, since two owners of one folder would mean that the first to go removes
    // it while the other still needs it.
    StagedProfileFiles(const StagedProfileFiles&) = delete;
    StagedProfileFiles& operator=(const StagedProfileFiles&) = delete;
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
using StagedProfileFilesPtr = std::unique_ptr<StagedProfileFiles>;

/// The path of `file` relative to `root` when it lies below it.
std::optional<std::string> pathBelow(const std::filesystem::path& root, const std::filesystem::path& file) {
    // Both paths are made canonical first, so that links and ".." do not hide where a file lies.
    // Below the root "/data/p" the file "/data/p/sub/a.shp" gives "sub/a.shp", while
    // "/data/q/a.shp" gives "../q/a.shp" and so none.
    std::error_code error;
    const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if (error) return std::nullopt;
    const auto canonicalFile = std::filesystem::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const auto relative = canonicalFile.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative.generic_string();
}

/// Copies a file and the files beside it of the same stem (a shapefile's index, table and SRS)
/// into `target`.
void copyWithSidecars(const std::filesystem::path& file, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Tested before the target folder is created. A missing file thus raises FileNotExists with
    // its path instead of leaving an empty folder for the reader to stumble over.
    if (!fs::is_regular_file(file, error)) throw ex::FileNotExists("The file " + file.string() + " does not exist.", 1);
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(file.has_parent_path() ? file.parent_path() : fs::path("."))) {
        // The stem is the name without its last extension: line.shp, line.shx, line.dbf and
        // line.prj share "line" and are copied together. A file named "line.shp.xml" has the stem
        // "line.shp" and is left out.
        if (entry.is_regular_file() && entry.path().stem() == file.stem())
            fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
}

/// The core's composite profile reading of a wrapped profile: the geometry file is the position
/// line, every further sub-feature file is read by the reader of the same file type. The core
/// opens every file of a profile below the position line's folder; when a file lies elsewhere,
/// copies of all of them are read from a folder of their own, which the result removes.
template <typename Request>
StagedProfileFilesPtr fillProfileRequest(Request& request, const Geometry::FileWrappingGeometry& geometry,
                                         kyr_helper::FileFormat format) {
    namespace fs = std::filesystem;
    // The settings have to be present; fillFileRequest tests them before it calls this.
    const auto& settings = *geometry.geologicalProfileSettings;
    const fs::path line(geometry.filePath);
    const fs::path lineDir = line.has_parent_path() ? line.parent_path() : fs::path(".");
    std::vector<std::pair<std::string, std::string>> names;  // kind, name below the root
    bool local = true;
    // A name is recorded for each file, an empty one for a file that lies elsewhere. So `names`
    // keeps the order of subfeatureFiles, and the copying loop below can reach the matching entry
    // by its counter.
    for (const auto& [kind, path] : settings.subfeatureFiles) {
        auto below = pathBelow(lineDir, path);
        local = local && below.has_value();
        names.emplace_back(kind, below.value_or(std::string()));
    }
    StagedProfileFilesPtr staged;
    if (!local) {
        // mkdtemp overwrites the six X in place with a unique ending and creates the folder for
        // this user alone. It therefore needs a writable text, which the std::string provides.
        std::string pattern = (fs::temp_directory_path() / "kyr_profile_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw ex::KYRRuntimeException("Cannot create a folder for the profile's files.", 1);
        // The folder has an owner from here on, so it is removed again if one of the copies fails.
        staged = std::make_unique<StagedProfileFiles>(pattern);
        try {
            copyWithSidecars(line, staged->dir());
            std::size_t n = 0;
            for (const auto& [kind, path] : settings.subfeatureFiles) {
                // Each sub-feature file gets a numbered folder of its own. Two files of the same
                // name from different places become "1/line.shp" and "2/line.shp" instead of
                // overwriting one another.
                const std::string folder = std::to_string(++n);
                copyWithSidecars(path, staged->dir() / folder);
                names[n - 1].second = folder + "/" + fs::path(path).filename().string();
            }
        } catch (const fs::filesystem_error& e) {
            throw ex::FileOpenProblem(std::string("Cannot copy the profile's files: ") + e.what(), 1);
        }
        // The reading moves to the copies. The main file's name stays valid, since the position
        // line was copied under its own name to the top of the folder.
        request.file_path = staged->dir().string();
    }
    auto& options = request.parsing_options;
    // Replaces the format that fillFileRequest has set. The files' own format goes into the
    // setting of each sub-parser instead.
    request.file_format = kyr_helper::FileFormat::COMPOSITE_PROFILE_PARSER;
    options.model_name = geometry.name;
    options.geological_profile_position_line_subfeature_kind = settings.positionLineSubfeatureKind;
    kyr3_api::ProfileParserSetting lineSetting;
    lineSetting.subfeature_kind = settings.positionLineSubfeatureKind;
    lineSetting.file_name = request.main_file_name;
    lineSetting.parser = format;
    options.geological_profile_subparser_settings.push_back(std::move(lineSetting));
    // Adds the remaining files after the position line, each under its own kind and with the path
    // relative to the request's folder.
    for (const auto& [kind, name] : names) {
        kyr3_api::ProfileParserSetting sub;
        sub.subfeature_kind = kind;
        sub.file_name = name;
        sub.parser = format;
        options.geological_profile_subparser_settings.push_back(std::move(sub));
    }
    if (settings.lineCheckMargin)
        options.geological_profile_gating = kyr3_api::profile_gating::CutoffWithMargin{*settings.lineCheckMargin};
    else
        options.geological_profile_gating = kyr3_api::profile_gating::AbsoluteScale{};
    options.geological_profile_exaggeration = settings.exaggeration;
    // No mapping at all leaves the class's own (attributes matched by name).
    if (!settings.attributeMapping.empty()) {
        // The nested map of kind, attribute name and class attribute id is flattened into one
        // record per attribute, which repeats the kind.
        std::vector<kyr3_api::AttributeMapAbi> mapping;
        for (const auto& [kind, pairs] : settings.attributeMapping)
            for (const auto& [name, id] : pairs)
                mapping.push_back(kyr3_api::AttributeMapAbi{name, static_cast<std::uint64_t>(id), kind});
        request.attribute_mapping = std::move(mapping);
    }
    return staged;
}

/// The core's reading of a wrapped geometry: its file split into folder and name, its format and
/// its place in the file. A profile's copied files, if any, live as long as the result.
template <typename Request>
[[nodiscard]] StagedProfileFilesPtr fillFileRequest(Request& request, const Geometry::FileWrappingGeometry& geometry) {
    // The request is that of an upload or an update, which have the fields filled here in common.
    // The format is looked up first, so a file type without a reader is refused before the request
    // is touched.
    const auto format = GeometryFileFormat(geometry.fileFormat);
    if (!format) {
        throw ex::KYRInvalidArgument("Files of type " + std::to_string(geometry.fileFormat) + " cannot be uploaded.", 1);
    }
    const std::filesystem::path file(geometry.filePath);
    request.file_path = file.parent_path().string();
    request.main_file_name = file.filename().string();
    request.file_format = *format;
    // A SEG-Y file is read as a grid, a line or points, with the settings chosen for it.
    if (geometry.fileFormat == Geometry::IFileSerialisable::SEGY) {
        const auto segy = SegyFileFormat(geometry.geometryType);
        if (!segy) {
            throw ex::KYRInvalidArgument("A SEG-Y file cannot be uploaded as a geometry of type " +
                                             std::to_string(int(geometry.geometryType)) + ".",
                                         1);
        }
        request.file_format = *segy;
        if (geometry.segySettings) {
            auto settings = SegySettingsOf(*geometry.segySettings);
            // The chosen geometry type decides, whatever the settings say: Segy2D is read in two
            // dimensions, a cube and points in three.
            settings.dimensionality = geometry.geometryType == Geometry::GeometryTypes::Segy2D
                                          ? kyr3_api::SegyDimensionality::TwoD
                                          : kyr3_api::SegyDimensionality::ThreeD;
            request.parsing_options.segy_settings = std::move(settings);
        }
    }
    // A header without a byte range reports all bits set: the whole file is read then.
    constexpr auto kNoOffset = ~std::uint64_t{0};
    // Offsets 100 and 900 restrict the reading to that stretch of the file. A range that is empty
    // or runs backwards is not sent, and then the file is read as a whole.
    if (geometry.startOffset != kNoOffset && geometry.endOffset != kNoOffset && geometry.endOffset > geometry.startOffset) {
        request.parsing_options.read_offset_start = geometry.startOffset;
        request.parsing_options.read_offset_end = geometry.endOffset;
    }
    request.parsing_options.subfeature_id = geometry.subfeatureId;
    // OBJ files are read with the axes chosen for them.
    if (geometry.fileFormat == Geometry::IFileSerialisable::OBJ) {
        // Just the value 1 selects the Y axis or the left-handed orientation; any other value
        // keeps Z and right-handed.
        request.parsing_options.up_axis = geometry.upAxis == 1 ? kyr3_api::UpAxis::Y : kyr3_api::UpAxis::Z;
        request.parsing_options.coordinate_orientation = geometry.handedness == 1
                                                             ? kyr3_api::CoordinateOrientation::LeftHanded
                                                             : kyr3_api::CoordinateOrientation::RightHanded;
    }
    // The attributes of a shapefile collection go to the class attributes chosen for them.
    if (const auto& mapping = geometry.GetShapefileCollectionAttributeMapping();
        mapping && geometry.fileFormat == Geometry::IFileSerialisable::SHAPEFILE_COLLECTION) {
        std::vector<kyr3_api::AttributeMapAbi> pairs;
        for (const auto& [name, id] : *mapping)
            pairs.push_back(kyr3_api::AttributeMapAbi{name, static_cast<std::uint64_t>(id), std::string("shp-subfeature")});
        request.attribute_mapping = std::move(pairs);
    }
    // Comes last, because the profile builds on what is set above: it uses the main file's name
    // and replaces the format and, if copies are needed, the folder.
    if (geometry.geologicalProfileSettings) return fillProfileRequest(request, geometry, *format);
    return nullptr;
}

/// The class property each property of the file goes to, in the order the file declares them:
/// the id of the matched class property, none for a property left out. Without a match list the
/// list stays empty, as before.
std::vector<std::optional<std::uint64_t>> matchedPropertyIds(const Geometry::FileWrappingGeometry& geometry,
                                                             const std::function<SimplexPropertyMapPtr()>& classProperties,
                                                             const char* operation) {
    // The class's properties come through a function, so the server is asked for them only when
    // the geometry has a match list.
    const auto& matches = geometry.getSimplexPropertyMatchList();
    if (!matches || matches->empty()) return {};
    const auto properties = classProperties();
    std::vector<std::optional<std::uint64_t>> ids;
    for (const auto& described : geometry.propertyDescriptions) {
        const auto match = matches->find(described.name);
        if (match == matches->end()) {
            // The empty entry keeps the positions: if the file declares a, b and c, and just a and
            // c are matched, to the ids 7 and 9, the result is {7, none, 9}. Leaving the gap out
            // would send c's values to the wrong property.
            ids.emplace_back();
            continue;
        }
        const auto found = properties->find(match->second);
        // Leaving a property unmatched is allowed, but a match with a name that the class does not
        // have is an error, since its values would have nowhere to go.
        if (found == properties->end() || !found->second) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the property " + match->second +
                                             " is not a simplex property of the feature class.",
                                         1);
        }
        ids.emplace_back(static_cast<std::uint64_t>(found->second->id));
    }
    return ids;
}

/// The geometry's object property values for the class's columns of the same name, typed
/// (defined with the value conversions below).
std::vector<kyr3_api::FeatureAttributeInAbi> objectValuesForUpload(const Geometry::ClientGeometry& geometry,
                                                                   const kyr3_api::FeatureClassDescriptionAbi& description);

}  // namespace

// Called after a failure that has no exception type of its own. It throws CommitFailed if the
// commit is missing from the server's list and returns otherwise, so that the caller can pass on
// the original error. Without a commit key there is nothing to check.
void GrpcNetwork::throwIfCommitUnknown(Id commitKey, const char* operation) {
    if (commitKey == kInvalidId) return;
    const auto commits = ListCommits();
    for (const auto& commit : *commits) {
        if (commit->getKey() == commitKey) return;
    }
    throw ex::CommitFailed(std::string(operation) + ": the commit " + std::to_string(commitKey) + " does not exist.", 1);
}

// Uses the same export as AllowUploads and differs just in the flag, which is true here. On a
// closed connection both do nothing instead of raising, so they may be called during shutdown.
void GrpcNetwork::CancelUploads() {
    if (state_->full != nullptr) exportCall<void>("CancelUploads", zelo_cancel_uploads, state_->full, true);
}

void GrpcNetwork::AllowUploads() {
    if (state_->full != nullptr) exportCall<void>("AllowUploads", zelo_cancel_uploads, state_->full, false);
}

// Wraps uploadNewFeature to explain failures. The commit is looked up only after an unspecific
// error, so a successful upload pays nothing for it.
FeatureDescPtr GrpcNetwork::UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    try {
        return uploadNewFeature(geometry, featureClass, commitKey, keepLock);
    } catch (const ex::KYRRuntimeException& error) {
        if (isUnmappedFailure(error)) throwIfCommitUnknown(commitKey, "UploadNewFeature");
        throw;
    }
}

FeatureDescPtr GrpcNetwork::uploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    // There are two routes: a geometry that wraps a file is read by the core from that file and
    // goes through the full client, and one held in memory is sent as SFS text through the stable
    // client.
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        // A geometry read from a file goes up from that file, through the core's readers.
        kyr3_api::UploadRequestAbi upload;
        // Must stay in scope until the export has returned: for a profile it may own the folder
        // with the copies that the core reads, and its destructor removes that folder.
        const auto staged = fillFileRequest(upload, *wrapped);
        // The feature is uploaded as the type of its class. The wrapped geometry's own type is not
        // compared here, unlike on the route for geometries in memory.
        upload.feature_type = toWire(featureClass.getGeomtype());
        upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
        upload.upload_srs.variant = kyr3_api::SrsDbIdAbi{static_cast<std::int32_t>(featureClass.getSrsRef().isSet() ? featureClass.getSrsRef().id : 0)};
        upload.z_axis_type = 1;
        upload.feature_name = geometry.name;
        upload.commit_id = commitKey;
        // A profile's coordinates are in the SRS chosen for it.
        if (wrapped->geologicalProfileSettings)
            if (auto srs = srsToWire(wrapped->GetSRS())) upload.upload_srs = std::move(*srs);
        // The class's properties are fetched inside the function passed here, so a geometry
        // without matches spares those calls.
        upload.property_ids = matchedPropertyIds(
            *wrapped, [&] { return GetSimplexPropertyList(featureClass); }, "UploadNewFeature");
        if (!geometry.GetObjProperties().empty())
            upload.attribute_values = objectValuesForUpload(
                geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>(
                              "UploadNewFeature", zelo_get_feature_class_description, state_->stable, featureClass.id));
        // The texture chosen for the geometry goes up right after it; a missing file is refused
        // before the feature is created.
        if (const auto& texture = geometry.GetUploadTexturePath(); !texture.empty()) {
            // The texture travels with the same request, so its path has to be right before the
            // request is sent.
            if (!std::filesystem::is_regular_file(texture))
                throw ex::FileNotExists("UploadNewFeature: no texture file " + texture + ".", 1);
            upload.texture_file = texture;
        }
        auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_create_feature2,
                                                                              state_->full, upload),
                                 featureClass.getSimpleDesc());
        // The lock is taken in a step of its own, because the geometry's id is known only after
        // the feature exists. Its message is left empty.
        if (keepLock) LockGeometry({feature->geometryId}, "");
        return feature;
    }
    // A geometry in memory has to fit the class, since the SFS text below is written by the
    // geometry's type, not by that of the class.
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UploadNewFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    kyr3_api::UploadFeatureFromSfs upload;
    const std::string text = sfsText(geometry);
    // The text is sent as a list of bytes and as the single geometry of this upload.
    upload.geometry.emplace_back(text.begin(), text.end());
    if (!geometry.propertiesForUpload().empty()) {
        // sfsPropertyText does two things at once: it returns the value text and appends the ids
        // of the class properties to upload.properties. Both describe the same columns in the same
        // order, so they have to come from one call.
        const std::string values =
            sfsPropertyText(geometry, *GetSimplexPropertyList(featureClass), "UploadNewFeature", upload.properties);
        upload.property_values.emplace_back(values.begin(), values.end());
    }
    upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
    upload.feature_name = geometry.name;
    // Set just when a commit is given; without one the field stays unset.
    if (commitKey != kInvalidId) upload.commit_id = static_cast<std::uint64_t>(commitKey);
    if (!geometry.GetObjProperties().empty())
        upload.attribute_values = objectValuesForUpload(
            geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>("UploadNewFeature", zelo_get_feature_class_description,
                                                                       state_->stable, featureClass.id));
    auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_upload_new_feature_from_sfs,
                                                                          state_->stable, upload),
                             featureClass.getSimpleDesc());
    if (keepLock) LockGeometry({feature->geometryId}, "");
    return feature;
}

// Wraps updateFeature in the same way as UploadNewFeature does its own worker: an unspecific
// failure is checked against the list of commits before it is passed on.
FeatureDescPtr GrpcNetwork::UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    try {
        return updateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    } catch (const ex::KYRRuntimeException& error) {
        if (isUnmappedFailure(error)) throwIfCommitUnknown(commitKey, "UpdateFeature");
        throw;
    }
}

FeatureDescPtr GrpcNetwork::updateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    // Here the type is compared on both routes, for files as well, because the stored feature's
    // type cannot change with an update.
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UpdateFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    // The update goes under this user's lock on the feature.
    std::optional<std::string> lock;
    // A lock held by someone else ends the update at once, even when this user holds another lock
    // on the same geometry. The text of the user's own lock is kept, since the server expects it
    // with the update.
    for (const auto& info : exportCall<std::vector<kyr3_api::LockInfoAbi>>("UpdateFeature", zelo_get_lock_infos,
                                                                           state_->stable, geometryId)) {
        if (info.owner == getUserName()) lock = info.lock;
        else throw ex::GeometryIsLocked("UpdateFeature: the geometry is locked by " + info.owner + ".", 1);
    }
    // An update without a lock is not attempted. InstantUpdateFeature takes the lock itself for
    // callers that do not hold one.
    if (!lock) throw ex::LockKeyDoesNotExist("UpdateFeature: the geometry is not locked by " + getUserName() + ".", 1);
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        kyr3_api::UpdateRequestAbi request;
        // Kept until the export below has returned, for the reason given at the upload: it may own
        // the files being read.
        const auto staged = fillFileRequest(request, *wrapped);
        request.feature_id = static_cast<std::uint64_t>(geometryId);
        request.lock = *lock;
        request.keep_lock = keepLock;
        request.commit_id = commitKey;
        if (wrapped->geologicalProfileSettings) request.update_srs = srsToWire(wrapped->GetSRS());
        request.property_ids =
            matchedPropertyIds(*wrapped, [&] { return GetSimplexPropertyList(featureClass); }, "UpdateFeature");
        if (!geometry.GetObjProperties().empty())
            request.attribute_values = objectValuesForUpload(
                geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>(
                              "UpdateFeature", zelo_get_feature_class_description, state_->stable, featureClass.id));
        exportCall<void>("UpdateFeature", zelo_update_feature2, state_->full, request);
        // With keep_lock off the server gives up the lock together with the update, so its key
        // must not live on in the table. keyOf finds the key, or registers one that forget removes
        // straight away.
        if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
        // The feature is read again, because the update export returns nothing.
        return GetFeatureDescByGeomId(geometryId);
    }
    kyr3_api::UpdateFeatureFromSfs update;
    const std::string text = sfsText(geometry);
    update.geometry.emplace_back(text.begin(), text.end());
    if (!geometry.propertiesForUpload().empty()) {
        const std::string values =
            sfsPropertyText(geometry, *GetSimplexPropertyList(featureClass), "UpdateFeature", update.properties);
        update.property_values.emplace_back(values.begin(), values.end());
    }
    update.lock = *lock;
    update.keep_lock = keepLock;
    if (!geometry.GetObjProperties().empty())
        update.attribute_values = objectValuesForUpload(
            geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>("UpdateFeature", zelo_get_feature_class_description,
                                                                       state_->stable, featureClass.id));
    if (commitKey != kInvalidId) update.commit_id = static_cast<std::uint64_t>(commitKey);
    exportCall<void>("UpdateFeature", zelo_update_feature_from_sfs, state_->stable, update);
    // The same step as on the file route: the lock ended with the update, so its key goes too.
    if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
    return GetFeatureDescByGeomId(geometryId);
}

// Takes the lock, updates and gives the lock back in one call. There is no unlocking on the
// successful path, because the update itself ends the lock unless keepLock asks for it to stay.
FeatureDescPtr GrpcNetwork::InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    // A feature this user holds locked already (as an upload that kept its lock leaves it) is
    // updated under that lock.
    for (const auto& info : exportCall<std::vector<kyr3_api::LockInfoAbi>>("InstantUpdateFeature", zelo_get_lock_infos,
                                                                           state_->stable, geometryId)) {
        if (info.owner == getUserName()) return UpdateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    }
    // Stands outside the try: if somebody else holds the geometry, locking throws and there is
    // nothing to undo.
    auto lock = LockGeometry({geometryId}, "");
    try {
        return UpdateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    } catch (...) {
        // A failure while unlocking is swallowed, so that the caller sees why the update failed
        // and not a consequence of it.
        try {
            UnlockByKey(lock->lockKey);
        } catch (const ex::KYRRuntimeException&) {
            // the lock may be gone with the failed update
        }
        throw;
    }
}

// ---- object property values ------------------------------------------------------------------
// Values cross as the attribute value of the geometry model; here they are held in the type of
// their column: 64-bit integers, doubles, texts, booleans, colours (ColorRGBA) and times
// (milliseconds since 1970 as 64-bit integers). A NOT SET value is NULL.

namespace {

// A value that is not set becomes an empty boost::any, which stands for NULL throughout this
// connection. Times are kept as milliseconds in a 64-bit integer, so the description's type is
// needed to tell them from plain numbers.
boost::any valueFromWire(const kyr_geometry::ObjectAttributeValue& value) {
    using Tag = kyr_geometry::ObjectAttributeValue::Tag;
    switch (value.tag()) {
        case Tag::NotSet: return {};
        case Tag::Integer: return std::get<std::int64_t>(value.value);
        case Tag::Float: return std::get<double>(value.value);
        case Tag::String: return std::get<std::string>(value.value);
        case Tag::Bool: return std::get<bool>(value.value);
        case Tag::Color: {
            const auto& c = std::get<kyr_geometry::color::Color>(value.value);
            return Utils::ColorRGBA(c.r, c.g, c.b, c.a);
        }
        case Tag::TimeStamp: return std::get<kyr_helper::DateTime>(value.value).millis();
    }
    return {};
}

/// The value for an attribute of the wire type; `BadCast` when the value has another type.
kyr_geometry::ObjectAttributeValue valueToWire(const TableAttributeVal& cell, kyr3_api::AttributeDataTypeAbi type,
                                               const std::string& name) {
    using A = kyr3_api::AttributeDataTypeAbi;
    using V = kyr_geometry::ObjectAttributeValue;
    const boost::any& any = cell.value;
    // Tested before the type, so NULL can be sent to a column of any type.
    if (any.empty()) return V::not_set();
    // Returns the exception instead of throwing it, so that `throw wrong()` visibly ends each
    // case.
    auto wrong = [&name]() -> ex::BadCast {
        return ex::BadCast("The value of " + name + " does not have the type of its column.", 1);
    };
    switch (type) {
        // any_cast asks for the exact type held, not a convertible one. So the common integer
        // types are tried one after another, and a double such as 3.0 is refused for an integer
        // column with BadCast.
        case A::Int:
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) return V::integer(*v);
            if (const auto* v = boost::any_cast<int>(&any)) return V::integer(*v);
            if (const auto* v = boost::any_cast<long>(&any)) return V::integer(*v);
            throw wrong();
        case A::Float:
            if (const auto* v = boost::any_cast<double>(&any)) return V::float64(*v);
            if (const auto* v = boost::any_cast<float>(&any)) return V::float64(*v);
            throw wrong();
        case A::String:
        case A::Constrained:
            if (const auto* v = boost::any_cast<std::string>(&any)) return V::string(*v);
            throw wrong();
        case A::Bool:
            if (const auto* v = boost::any_cast<bool>(&any)) return V::boolean(*v);
            throw wrong();
        case A::Color:
            if (const auto* v = boost::any_cast<Utils::ColorRGBA>(&any)) {
                // The wire colour lists alpha first, while ColorRGBA lists it last, so the order
                // here is not a copy of the one in valueFromWire.
                return V::color(kyr_geometry::color::Color{v->a, v->r, v->g, v->b});
            }
            throw wrong();
        case A::TimeStamp:
            // A number that DateTime cannot represent is refused with BadCast as well, just like a
            // value of another type.
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) {
                if (auto t = kyr_helper::DateTime::from_millis(*v)) return V::timestamp(*t);
            }
            throw wrong();
        case A::Unknown: break;
    }
    throw wrong();
}

std::vector<kyr3_api::FeatureAttributeInAbi> objectValuesForUpload(const Geometry::ClientGeometry& geometry,
                                                                   const kyr3_api::FeatureClassDescriptionAbi& description) {
    // Values of object properties the class has no column for stay behind, as unmatched simplex
    // properties do; an empty value sets nothing.
    using A = kyr3_api::AttributeDataTypeAbi;
    std::vector<kyr3_api::FeatureAttributeInAbi> values;
    for (const auto& [name, text] : geometry.GetObjProperties()) {
        for (const auto& column : description.object_attributes) {
            // Names from files are matched without regard to case, so the value of "ROCK" reaches
            // the column "Rock".
            if (!sameName(column.name, name)) continue;
            DataType type = DataType::Text;
            // A file gives its values as text, and the column's type decides how that text is
            // read: "12" is meant as a number for an integer column and as a text for a text
            // column.
            switch (column.dtype) {
                case A::Int: type = DataType::Int64; break;
                case A::Float: type = DataType::Double; break;
                case A::Bool: type = DataType::Bool; break;
                case A::TimeStamp: type = DataType::Date; break;
                case A::Color: type = DataType::Color; break;
                case A::String:
                case A::Constrained: type = DataType::Text; break;
                case A::Unknown: type = DataType::Unknown; break;
            }
            // The cell has no description, because valueToWire needs just the value; the type and
            // the name are passed beside it.
            const TableAttributeVal cell(nullptr, objectValueFromText(text, type, column.name));
            // Ends the search for this value's column without adding anything, so an empty text
            // does not overwrite a value with NULL.
            if (cell.value.empty()) break;
            values.push_back({column.id, valueToWire(cell, column.dtype, column.name)});
            break;
        }
    }
    return values;
}

Record toRecord(const std::vector<kyr3_api::FeatureAttributeValueAbi>& values) {
    Record record;
    for (const auto& value : values) {
        // Filed under the attribute's name. The description gets an empty table name, because the
        // reply does not state which class it belongs to.
        record[value.description.name] =
            boost::make_shared<TableAttributeVal>(toObjectProperty(value.description, ""), valueFromWire(value.value));
    }
    return record;
}

}  // namespace

ObjectPropertyValuesPtr GrpcNetwork::GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) {
    // One call brings the values of the whole class, keyed by feature id. GetObjectPropertyValues
    // makes a call per feature, so this one suits lists.
    auto values = boost::make_shared<ObjectPropertyValues>();
    for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureAttributeWithFeatureDataAbi>>(
             "GetObjectPropertyValuesOfFeatureClass", zelo_get_feature_attribute_values_of_feature_class2, state_->full,
             featureClass.id)) {
        (*values)[static_cast<Id>(feature.feature_id)] = toRecord(feature.feature_attribute_values);
    }
    return values;
}

RecordPtr GrpcNetwork::GetObjectPropertyValues(const FeatureDesc& feature) {
    const auto values = exportCall<kyr3_api::FeatureAttributeValuesAbi>(
        "GetObjectPropertyValues", zelo_get_feature_attribute_values, state_->stable, feature.geometryId,
        std::optional<std::int64_t>{});
    return boost::make_shared<Record>(toRecord(values.feature_attribute_values));
}

void GrpcNetwork::UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values) {
    // Every value is checked against the class's columns before anything is sent, so a refused
    // change changes nothing.
    const auto description = exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "UpdateObjectPropertyValues", zelo_get_feature_class_description, state_->stable, featureClass.id);
    // Collects the converted rows first; the sending loop at the end starts when the last value
    // has passed its check.
    std::vector<std::pair<Id, std::vector<kyr3_api::FeatureAttributeInAbi>>> changes;
    for (const auto& [featureId, row] : values) {
        std::vector<kyr3_api::FeatureAttributeInAbi> attributes;
        for (const auto& [name, cell] : row) {
            const kyr3_api::FeatureAttributeAbi* column = nullptr;
            for (const auto& attribute : description.object_attributes) {
                // Names are matched without regard to case, as for uploads.
                if (sameName(attribute.name, name)) column = &attribute;
            }
            if (column == nullptr) {
                // The column's name is stored in the exception apart from the message, so that a
                // caller can point at the column without taking the text to pieces.
                ex::ColumnNotFound error("UpdateObjectPropertyValues: " + featureClass.getFullName() + " has no property " + name + ".", 1);
                error.column = name;
                throw error;
            }
            // A null cell leaves the stored value alone, while a cell that holds an empty value is
            // sent as not set and so writes NULL.
            if (!cell) continue;
            attributes.push_back({column->id, valueToWire(*cell, column->dtype, name)});
        }
        changes.emplace_back(featureId, std::move(attributes));
    }
    for (auto& change : changes) {
        exportCall<void>("UpdateObjectPropertyValues", zelo_update_feature_attribute_values, state_->stable, change.first,
                         change.second, std::optional<std::string>{});
    }
}

// Locks each geometry on its own but answers with one key for the whole list. Either all of them
// end up locked or the exception leaves none of the new locks behind, as far as the server accepts
// their release.
LockInfoPtr GrpcNetwork::LockGeometry(const GeometryIdList& geometryIds, const std::string& message) {
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("LockGeometry: no geometry to lock.", 1);
    // One lock per geometry on the server; a refusal gives back the ones already taken.
    std::vector<std::string> taken;
    std::string created;
    try {
        for (const Id id : geometryIds) {
            const auto info = exportCall<kyr3_api::LockInfoAbi>("LockGeometry", zelo_acquire_lock, state_->stable, id,
                                                                std::optional<kyr3_api::BoundingBox>{},
                                                                std::optional<double>{});
            // Noted as soon as it is granted, so the handler below knows what to give back when
            // the next geometry is refused.
            taken.push_back(info.lock);
            created = info.created_at;
        }
    } catch (...) {
        // Each release has a handler of its own, so one that fails does not keep the others from
        // being given back. The original refusal is then rethrown.
        for (const auto& lock : taken) {
            try {
                exportCall<void>("LockGeometry", zelo_release_lock, state_->stable, lock);
            } catch (const ex::KYRRuntimeException&) {
                // gone already
            }
        }
        throw;
    }
    auto info = boost::make_shared<LockInfo>();
    // One key is made for all of these locks, even for a single one. UnlockByKey with this key
    // releases the geometries together.
    info->lockKey = lockKeys().group(taken);
    info->geometryIds = geometryIds;
    info->userName = getUserName();
    info->message = message;
    // The time is that of the last lock taken, since `created` is overwritten in each round. The
    // message stays in this record; the export for locking takes none.
    info->lockedAtMs = timeMs(created);
    return info;
}

// Null means that the geometry is not locked. If the server reports several locks, the first one
// is described.
LockInfoPtr GrpcNetwork::GetLockInfo(Id geometryId) {
    const auto infos =
        exportCall<std::vector<kyr3_api::LockInfoAbi>>("GetLockInfo", zelo_get_lock_infos, state_->stable, geometryId);
    if (infos.empty()) return {};
    const auto& first = infos.front();
    auto info = boost::make_shared<LockInfo>();
    // Gives the same key that LockGeometry made for this lock in the same process, so a caller can
    // unlock with the key found here. A lock taken elsewhere gets a new number.
    info->lockKey = lockKeys().keyOf(first.lock);
    info->geometryIds = {geometryId};
    info->userName = first.owner;
    info->lockedAtMs = timeMs(first.created_at);
    info->lockState = first.lock_state == kyr3_api::FeatureLockStateAbi::State1 ? 2 : 1;
    return info;
}

// An unknown key raises in textsOf before anything is sent. The key is forgotten after the
// releases have gone through, so an exception on the way leaves it known.
void GrpcNetwork::UnlockByKey(Id lockKey) {
    for (const auto& lock : lockKeys().textsOf(lockKey)) {
        exportCall<void>("UnlockByKey", zelo_release_lock, state_->stable, lock);
    }
    lockKeys().forget(lockKey);
}

// The returned id is the commit key that uploads and updates take to be recorded under this
// commit.
Id GrpcNetwork::BeginCommit(const std::string& message) {
    return exportCall<kyr3_api::CommitAbi>("BeginCommit", zelo_create_commit, state_->stable, message).id;
}

namespace {
CommitListPtr toCommits(const std::vector<kyr3_api::CommitAbi>& commits, const UserListPtr& users) {
    auto list = makeList<CommitDesc>();
    for (const auto& commit : commits) {
        auto desc = boost::make_shared<CommitDesc>();
        desc->key = commit.id;
        desc->message = commit.commit_message;
        desc->timestampMs = timeMs(commit.created_at);
        // A commit may name no user, and its user may be missing from the list. userName then
        // keeps its default.
        if (commit.user_id && users) {
            for (const auto& user : *users) {
                if (user->id == *commit.user_id) desc->userName = user->name;
            }
        }
        list->push_back(desc);
    }
    // Newest first, as the interface lists commits; the server's order is its own.
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a->key > b->key; });
    return list;
}
}  // namespace

CommitListPtr GrpcNetwork::ListCommits() {
    const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ListCommits", zelo_list_commits, state_->stable);
    // The commits carry just user ids, so the users are fetched as well to show names.
    return toCommits(commits, GetAllKYRUsers());
}

CommitListPtr GrpcNetwork::ListCommitsByFeature(const FeatureDesc& feature) {
    const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ListCommitsByFeature", zelo_list_commits_by_feature,
                                                                      state_->stable, feature.geometryId);
    return toCommits(commits, GetAllKYRUsers());
}

void GrpcNetwork::EditCommitMessage(Id commitKey, const std::string& message) {
    exportCall<void>("EditCommitMessage", zelo_edit_commit_message, state_->full, commitKey, message);
}

// ---- SRS -------------------------------------------------------------------------------------

Geometry::SRSItemDescListPtr GrpcNetwork::ListAllSRS() {
    auto list = boost::make_shared<Geometry::SRSItemDescList>();
    for (const auto& srs : exportCall<std::vector<kyr3_api::SrsAbi>>("ListAllSRS", zelo_list_srs, state_->stable)) {
        list->push_back(toSrs(srs));
    }
    return list;
}

Geometry::SRSItemDescPtr GrpcNetwork::InsertSRS(const Geometry::SRSItemDesc& srs) {
    if (srs.name.empty()) throw ex::KYRInvalidArgument("InsertSRS: an SRS needs a name.", 1);
    const auto stored = ListAllSRS();
    for (const auto& item : *stored) {
        // Compared without regard to case before anything is stored, so the caller learns which
        // name is taken.
        if (sameName(item->name, srs.name)) throw ex::NameAlreadyExists("InsertSRS: the SRS " + srs.name + " exists already.", 1);
    }
    // One definition is sent, chosen in the order PROJ.4, WKT, EPSG code. A record with both
    // PROJ.4 and WKT sends the PROJ.4 text; one with just the type "EPSG" and the value "4326"
    // sends "4326" as an EPSG definition. The code goes along in each case.
    kyr3_api::SrsParamTypeAbi format = kyr3_api::SrsParamTypeAbi::Proj4;
    std::string definition = srs.proj4;
    if (definition.empty() && !srs.wkt.empty()) {
        format = kyr3_api::SrsParamTypeAbi::Wkt;
        definition = srs.wkt;
    } else if (definition.empty() && boost::iequals(srs.codeType, "EPSG") && !srs.codeValue.empty()) {
        format = kyr3_api::SrsParamTypeAbi::Epsg;
        definition = srs.codeValue;
    }
    if (definition.empty()) throw ex::KYRInvalidArgument("InsertSRS: the SRS " + srs.name + " has no definition.", 1);
    return toSrs(exportCall<kyr3_api::SrsAbi>("InsertSRS", zelo_create_srs, state_->stable, srs.name, format, definition,
                                              srs.codeType, srs.codeValue));
}

void GrpcNetwork::DeleteSRS(const Geometry::SRSItemDesc& srs) {
    // The server refuses an SRS in use without naming the classes; the caller shows them.
    std::vector<std::string> users;
    const auto classes = ListFeatureClasses();
    for (const auto& featureClass : *classes) {
        if (featureClass && featureClass->getSrsRef().id == srs.id) users.push_back(featureClass->getFullName());
    }
    if (!users.empty()) {
        // The message names the first class and the exception carries the full list in
        // featureClassNames.
        ex::SRSStillInUseException error("DeleteSRS: SRS " + srs.name + " is used by " + users.front() + ".", 1);
        error.featureClassNames = users;
        throw error;
    }
    exportCall<void>("DeleteSRS", zelo_delete_srs2, state_->full, static_cast<std::int32_t>(srs.id));
}

// The flag picks one of two exports: one converts the stored geometries to the new SRS, and the
// other leaves the coordinates as they are and changes what they are taken to mean.
void GrpcNetwork::ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                           bool transformExisting) {
    const auto srsId = static_cast<std::int32_t>(srs.id);
    if (transformExisting) {
        exportCall<void>("ChangeSRSForFeatureClass", zelo_change_feature_class_srs2, state_->full, featureClass.id, srsId);
    } else {
        exportCall<void>("ChangeSRSForFeatureClass", zelo_change_feature_class_srs_without_transformations, state_->full,
                         featureClass.id, srsId);
    }
}

// ---- model management ----------------------------------------------------------------------------

namespace {
AssignableElementListPtr toElements(const std::vector<kyr3_api::ElementWithParentCountAbi>& elements) {
    auto list = makeList<AssignableElement>();
    for (const auto& item : elements) {
        auto element = boost::make_shared<AssignableElement>();
        element->id = item.element.id;
        element->name = item.element.label;
        element->ownerId = item.element.owner_id;
        // An element counts as assigned when it hangs at one place or more in the model tree. One
        // without a parent link is free to be placed.
        element->assigned = item.parent_count > 0;
        list->push_back(element);
    }
    return list;
}
}  // namespace

AssignableElementListPtr GrpcNetwork::GetElements() {
    if (!isConnected()) throw ex::NoConnection("GetElements: the connection is closed.", 1);
    if (isSuperUserConnection() || !state_->user) return GetAllElements();
    // The elements of the owners the user acts for.
    auto list = makeList<AssignableElement>();
    // One call goes out per owner, and the results are joined in the owners' order: the user
    // first, then the groups.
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
    Id ownerId = element.ownerId;
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateElement: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    // That an owner's element names are unique is a rule kept on this side. ignoreDuplicate
    // switches it off and saves the listing of all elements.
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
    // Starts from the caller's record to keep its other fields, then takes over id, name and owner
    // as the server stored them.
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
            // The element itself is left out of the comparison. Otherwise changing just the case
            // of a name, from "fault" to "Fault", would be refused as a duplicate of itself.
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

// Reads one level of the model tree. A node of the result holds its link as well as the element or
// the feature, and the link's id is what a further call takes as parent.
LinkedNodeListPtr GrpcNetwork::GetChilds(Id parentLinkId) {
    kyr3_api::ChildElementInfosAbi children;
    if (parentLinkId == 0) {
        // The top of the tree is no link of its own: its children are the element links without a
        // parent (features are never placed there).
        for (const auto& link : exportCall<std::vector<kyr3_api::NodeLinkAbi>>("GetChilds", zelo_list_all_element_links2,
                                                                               state_->full)) {
            // The link list carries no element names, so each link at the top costs another call
            // for its element. Links with a parent belong to lower levels.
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
        // The feature is described without its class here: featureClass stays null and
        // featureClassId names the class.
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
    // The parameter is a copy, so the logged-in user can be filled in for a missing owner without
    // touching anything of the caller's.
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateLinkAdjacency: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    const auto type = targetType == LinkTargetType::Feature ? kyr3_api::TargetTypeAbi::Geometry : kyr3_api::TargetTypeAbi::Element;
    // Features are not checked, because nothing is placed below a feature and so it cannot close a
    // circle.
    if (targetType == LinkTargetType::Element) {
        // An element placed below itself would make the tree endless: its links up to the top
        // must not hold it already.
        for (Id up = parentLinkId; up != 0;) {
            // Climbs one level per call up to the top. Say link 10 holds element 1 at the top and
            // link 20 holds element 2 below it: placing element 1 under link 20 visits 20, then
            // 10, finds element 1 there and is refused.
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
    // The list grows while it is walked, so it is indexed instead of iterated; push_back could
    // invalidate an iterator. Link 1 with the children 2 and 3, and 4 below 2, gives the order 1,
    // 2, 3, 4 and is deleted as 4, 3, 2, 1.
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

// ---- aliases and constrained properties -------------------------------------------------------
// The server keeps one alias per attribute or property, and one per source column of a
// constrained attribute (named by the column's id). An alias map's entry -1 is the property's own
// alias, any other key the id of a source column.

namespace {

// Attributes and simplex properties have identifier types of their own on the wire, so the
// compiler catches an id that is passed to the wrong kind of export.
kyr3_api::FeatureAttributeIdentifierAbi attributeById(Id id) {
    return kyr3_api::FeatureAttributeIdentifierAbi{kyr3_api::FeatureItemIdAbi{id}};
}
kyr3_api::FeaturePropertyIdentifierAbi propertyById(Id id) {
    return kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{id}};
}

/// The id an alias key names on the server, and whether it is a source column's.
std::pair<Id, bool> aliasTarget(const ObjectPropertyDesc& property, int key, const char* operation) {
    // For an attribute with id 40 and a source column with id 12, the property's own key gives
    // {40, false} and the key 12 gives {12, true}. The flag has to travel with the id, since the
    // server cannot see from the number which of the two is meant.
    if (key == kOwnAliasKey) return {property.id, false};
    const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property);
    // A plain attribute has no source columns, so any key but its own is refused for it, as is a
    // column id the constraint does not contain.
    if (constrained == nullptr || !constrained->sourceColumnById(key)) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": " + property.name + " has no source column with id " +
                                         std::to_string(key) + ".",
                                     1);
    }
    return {static_cast<Id>(key), true};
}

}  // namespace

void GrpcNetwork::CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases) {
    // Every key is checked before any alias is sent.
    std::vector<std::pair<std::pair<Id, bool>, PropertyAliasPtr>> targets;
    for (const auto& [key, alias] : aliases) {
        // An entry without an alias is passed over. It does not remove a stored alias; that takes
        // DropObjectPropertyAlias.
        if (alias) targets.emplace_back(aliasTarget(property, key, "CreateUpdateObjectPropertyAlias"), alias);
    }
    for (const auto& [target, alias] : targets) {
        exportCall<kyr3_api::AttributeAliasAbi>("CreateUpdateObjectPropertyAlias", zelo_create_update_feature_attribute_alias2,
                                                state_->full, attributeById(target.first), alias->alias,
                                                webLevelToWire(alias->accessLevel), target.second);
    }
}

void GrpcNetwork::CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases) {
    // The first loop just looks for keys that a simplex property cannot have and sends nothing, so
    // a map with a wrong key leaves the stored alias as it was.
    for (const auto& [key, alias] : aliases) {
        if (alias && key != kOwnAliasKey) {
            throw ex::KYRInvalidArgument("CreateUpdateSimplexPropertyAlias: a simplex property has only its own alias (key -1).", 1);
        }
    }
    if (auto own = aliases.find(kOwnAliasKey); own != aliases.end() && own->second) {
        exportCall<kyr3_api::PropertyAliasAbi>("CreateUpdateSimplexPropertyAlias", zelo_create_update_feature_property_alias2,
                                               state_->full, propertyById(property.id), own->second->alias,
                                               webLevelToWire(own->second->accessLevel));
    }
}

// The key is resolved as for creating an alias, so one that names no source column raises before
// the call.
void GrpcNetwork::DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey) {
    const auto target = aliasTarget(property, aliasKey, "DropObjectPropertyAlias");
    exportCall<void>("DropObjectPropertyAlias", zelo_drop_feature_attribute_alias2, state_->full,
                     attributeById(target.first), target.second);
}

void GrpcNetwork::DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey) {
    if (aliasKey != kOwnAliasKey) {
        throw ex::KYRInvalidArgument("DropSimplexPropertyAlias: a simplex property has only its own alias (key -1).", 1);
    }
    exportCall<void>("DropSimplexPropertyAlias", zelo_drop_feature_property_alias2, state_->full, propertyById(property.id));
}

// Goes the way of DropObjectPropertyAlias but refuses the property's own key, which would drop the
// alias of the whole property there.
void GrpcNetwork::DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey) {
    if (aliasKey == kOwnAliasKey) throw ex::KYRInvalidArgument("DropConstrainedColumnAlias: -1 names no source column.", 1);
    DropObjectPropertyAlias(property, aliasKey);
}

// Works with the column's id alone. There is no description to check it against, so an id that
// names no column is left for the server to judge. The flag marks the id as a source column's.
void GrpcNetwork::DropConstrainedColumnAlias(Id columnId) {
    exportCall<void>("DropConstrainedColumnAlias", zelo_drop_feature_attribute_alias2, state_->full, attributeById(columnId),
                     true);
}

namespace {

DataType tableKeyType(kyr3_api::AttributeDataTypeAbi type) { return attributeTypeFromWire(type); }

/// The constraint of a source table and columns as the server takes it; the table must be one
/// the server lists.
kyr3_api::NewConstrainedAttributeDataAbi constraintOf(const std::vector<kyr3_api::TableDescriptionAbi>& tables,
                                                      const std::string& sourceTable,
                                                      const std::vector<std::string>& columns, const char* operation) {
    // An empty table or column list is refused before the search, so the message says which part
    // is missing. The table list is passed in, which lets the caller word and time the server
    // call.
    if (sourceTable.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": no source table given.", 1);
    if (columns.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": no source column given.", 1);
    for (const auto& table : tables) {
        if (!sameName(fullTableName(table.schema_name, table.table_name), sourceTable) &&
            !(table.schema_name.empty() && sameName(table.table_name, sourceTable))) {
            continue;
        }
        kyr3_api::NewConstrainedAttributeDataAbi data;
        // The server's own description of the table is sent, so schema and table are spelled its
        // way, however the caller wrote them. The column names go out as they were given.
        data.table = table;
        for (const auto& column : columns) data.columns.push_back({column, kyr3_api::AdditionalConstrainedInfoAbi::NoInfo});
        return data;
    }
    throw ex::KYRNotFound(std::string(operation) + ": the server has no table " + sourceTable + ".", 1);
}

std::vector<std::string> sourceColumnsOf(const TableConstrainedAttributeDesc& property) {
    std::vector<std::string> columns = property.sourceColumns;
    // The explicit list has priority. If it is empty, the names of the described columns are
    // taken, in the order in which that map holds them.
    if (columns.empty()) {
        for (const auto& [name, desc] : property.sourceColumnDescs) columns.push_back(name);
    }
    return columns;
}

}  // namespace

TableDescriptionList GrpcNetwork::ListAllTablesEx() {
    TableDescriptionList list;
    for (const auto& table : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("ListAllTablesEx", zelo_list_all_tables,
                                                                                    state_->stable)) {
        TableDescription out;
        out.schema = table.schema_name;
        out.tableName = table.table_name;
        // The combined name is the form that findTable, constraintOf and ListAllColumnsEx compare
        // with, so it can be passed back to them as it is.
        out.fullTableName = fullTableName(table.schema_name, table.table_name);
        out.keyColumn = table.key_column_name;
        out.keyType = tableKeyType(table.key_datatype);
        list.push_back(std::move(out));
    }
    return list;
}

namespace {
/// The column type codes of the server's tables: 0 integer, 1 64-bit float, 2 boolean, 3 text,
/// 4 32-bit float.
DataType columnTypeFromWire(kyr3_api::ColumnTypeAbi type) {
    switch (type) {
        case kyr3_api::ColumnTypeAbi::Type0: return DataType::Int64;
        case kyr3_api::ColumnTypeAbi::Type1: return DataType::Double;
        case kyr3_api::ColumnTypeAbi::Type2: return DataType::Bool;
        case kyr3_api::ColumnTypeAbi::Type3: return DataType::Text;
        case kyr3_api::ColumnTypeAbi::Type4: return DataType::Float;
        default: return DataType::Unknown;
    }
}
}  // namespace

ColumnDescriptionList GrpcNetwork::ListAllColumnsEx(const std::string& table) {
    // No name gives an empty list without a call, whereas a name that the server does not have
    // raises KYRNotFound below.
    if (table.empty()) return {};
    for (const auto& t : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("ListAllColumnsEx", zelo_list_all_tables,
                                                                                state_->stable)) {
        if (!sameName(fullTableName(t.schema_name, t.table_name), table)) continue;
        ColumnDescriptionList columns;
        // The columns are asked for by schema, table and database id. The caller gives just a
        // name, which is why the table list has to be read first.
        for (const auto& column : exportCall<std::vector<kyr3_api::ColumnDescriptionAbi>>(
                 "ListAllColumnsEx", zelo_list_columns_for_table2, state_->full, t.schema_name, t.table_name, t.database_id)) {
            columns.emplace_back(column.column_name, columnTypeFromWire(column.column_type));
        }
        return columns;
    }
    throw ex::KYRNotFound("ListAllColumnsEx: the server has no table " + table + ".", 1);
}

NamesListPtr GrpcNetwork::ListAllViewsRefersTable(const std::string& /*table*/) {
    if (!isConnected()) throw ex::NoConnection("ListAllViewsRefersTable: the connection is closed.", 1);
    return NamesListPtr(new std::vector<std::string>);
}

NamesListPtr GrpcNetwork::ListAllColumns(const std::string& table) {
    auto names = boost::make_shared<std::vector<std::string>>();
    for (const auto& column : ListAllColumnsEx(table)) names->push_back(column.name);
    return names;
}

namespace {

DataType dbTypeFromWire(kyr3_api::DbPropertyDataTypeAbi type) {
    using T = kyr3_api::DbPropertyDataTypeAbi;
    switch (type) {
        case T::Int: return DataType::Int64;
        case T::Float64: return DataType::Double;
        case T::Bool: return DataType::Bool;
        case T::String: return DataType::Text;
        case T::Float32: return DataType::Float;
        case T::Unknown: break;
    }
    return DataType::Unknown;
}

boost::any cellFromWire(const kyr3_api::DataTableValueAbi& value) {
    return std::visit(
        [](const auto& v) -> boost::any {
            using V = std::decay_t<decltype(v)>;
            // NULL becomes an empty boost::any, the form that cellToWire and valueToWire turn back
            // into an unset value. Anything else is stored in the type it has in the variant.
            if constexpr (std::is_same_v<V, kyr3_api::DataTableNull>) return {};
            else return v;
        },
        value);
}

/// A cell in the type of its column; `BadCast` when it has another.
kyr3_api::DataTableValueAbi cellToWire(const TableAttributeVal& cell, const std::string& name) {
    const boost::any& any = cell.value;
    if (any.empty()) return kyr3_api::DataTableNull{};
    // any_cast on a pointer gives null for another type instead of throwing, so the types can be
    // tried in turn. An int is widened to the 64-bit integer of the wire.
    if (const auto* v = boost::any_cast<std::string>(&any)) return *v;
    if (const auto* v = boost::any_cast<std::int64_t>(&any)) return *v;
    if (const auto* v = boost::any_cast<int>(&any)) return std::int64_t{*v};
    if (const auto* v = boost::any_cast<double>(&any)) return *v;
    if (const auto* v = boost::any_cast<float>(&any)) return *v;
    if (const auto* v = boost::any_cast<bool>(&any)) return *v;
    throw ex::BadCast("The value of " + name + " has no type a table column holds.", 1);
}

// Types without a counterpart in the server's tables, such as dates and colours, are declared as
// text.
kyr3_api::DbPropertyDataTypeAbi dbTypeToWire(DataType type) {
    using T = kyr3_api::DbPropertyDataTypeAbi;
    switch (type) {
        case DataType::Bool: return T::Bool;
        case DataType::Int32:
        case DataType::Int64: return T::Int;
        case DataType::Float: return T::Float32;
        case DataType::Double: return T::Float64;
        default: return T::String;
    }
}

/// The server's table named "schema.table" (or a table without schema by its name).
kyr3_api::TableDescriptionAbi findTable(KyrStableClient* stable, const std::string& name, const char* operation) {
    // The list of tables is read on each call. The match ignores case, and the returned record has
    // the server's own spelling and the schema that later calls need.
    for (const auto& t : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>(operation, zelo_list_all_tables, stable)) {
        if (sameName(fullTableName(t.schema_name, t.table_name), name)) return t;
    }
    throw ex::KYRNotFound(std::string(operation) + ": the server has no table " + name + ".", 1);
}

}  // namespace

// Reads the whole source table of a constrained attribute, one record per row. The rows can be
// changed and given back to UpdateTableValues, since each cell knows its column, table and whether
// it is the key.
std::vector<RecordPtr> GrpcNetwork::GetConstrainedPropertyValues(const TableAttributeDesc& property) {
    std::string source;
    // Any other kind of description has no source table, so `source` stays empty and is refused
    // below.
    if (const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property)) source = constrained->sourceTable;
    if (source.empty()) {
        throw ex::KYRInvalidArgument("GetConstrainedPropertyValues: " + property.name + " names no source table.", 1);
    }
    const auto table = findTable(state_->stable, source, "GetConstrainedPropertyValues");
    const auto data = exportCall<kyr3_api::DataTableAbi>(
        "GetConstrainedPropertyValues", zelo_get_table_values, state_->stable,
        kyr3_api::DataTableDescriptionAbi{table.table_name, table.schema_name}, std::vector<kyr3_api::DataTableColumnAbi>{});
    const std::string full = fullTableName(table.schema_name, table.table_name);
    std::vector<TableAttributeDescPtr> columns;
    for (const auto& column : data.columns) {
        auto desc = boost::make_shared<TableAttributeDesc>(column.column_name, full, dbTypeFromWire(column.column_type), 1,
                                                           false, "", -1, kInvalidId);
        // The mark is what UpdateTableValues later finds the key of a row by.
        desc->isPrimaryKey = column.column_name == data.primary_key_column.column_name;
        columns.push_back(desc);
    }
    // The values come row by row, one per column.
    if (!columns.empty() && data.values.size() != data.row_count * columns.size()) {
        throw ex::KYRRuntimeException("GetConstrainedPropertyValues: the rows of " + full + " do not fill its columns.", 1);
    }
    std::vector<RecordPtr> rows;
    // A reply without columns gives no rows, whatever row count it states, because there would be
    // nothing to put into them.
    for (std::size_t row = 0; row < data.row_count && !columns.empty(); ++row) {
        auto record = boost::make_shared<Record>();
        // The cell of a row and column lies at row * columns + column: with 3 columns, row 2 and
        // column 1 it is value 7. The size check above keeps this index inside the list.
        for (std::size_t k = 0; k < columns.size(); ++k) {
            (*record)[columns[k]->name] =
                boost::make_shared<TableAttributeVal>(columns[k], cellFromWire(data.values[row * columns.size() + k]));
        }
        rows.push_back(record);
    }
    return rows;
}

// Writes one row, such as GetConstrainedPropertyValues returns. The cells are sorted into the one
// key that finds the row and the values to be written; everything is checked before the server is
// asked for the table.
void GrpcNetwork::UpdateTableValues(const Record& row) {
    if (row.empty()) throw ex::KYRInvalidArgument("UpdateTableValues: the row holds no values.", 1);
    std::string tableName;
    std::optional<kyr3_api::DataTableColumnValueAbi> key;
    std::vector<kyr3_api::DataTableColumnValueAbi> values;
    for (const auto& [name, cell] : row) {
        if (!cell || !cell->desc) throw ex::KYRInvalidArgument("UpdateTableValues: a value of the row has no description.", 1);
        // The first cell names the table and the others have to agree, since one call writes to
        // one table.
        if (tableName.empty()) tableName = cell->desc->tableName;
        if (!sameName(tableName, cell->desc->tableName)) throw ex::KYRInvalidArgument("UpdateTableValues: the row spans several tables.", 1);
        kyr3_api::DataTableColumnValueAbi value{{name, dbTypeToWire(cell->desc->type)}, cellToWire(*cell, name)};
        // The key goes separately from the values, so this call finds a row by its key and does
        // not change the key. NULL cannot find a row, and a second key cell would leave open which
        // one is meant.
        if (cell->desc->isPrimaryKey) {
            if (cell->isNullValue()) throw ex::KeyIsNull("UpdateTableValues: the key " + name + " is NULL.", 1);
            if (key) throw ex::KYRInvalidArgument("UpdateTableValues: the row names more than one key column.", 1);
            key = value;
        } else {
            values.push_back(std::move(value));
        }
    }
    // Raised after the loop, because the key may stand at any place in the record.
    if (!key) throw ex::KeyIsNull("UpdateTableValues: the row names no key.", 1);
    const auto table = findTable(state_->stable, tableName, "UpdateTableValues");
    exportCall<void>("UpdateTableValues", zelo_update_table_values, state_->stable,
                     kyr3_api::DataTableDescriptionAbi{table.table_name, table.schema_name}, values, *key);
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::AppendConstrainedObjectProperty(const FeatureClassDesc& featureClass,
                                                                              const ConstrainedObjectPropertyDesc& property,
                                                                              const std::string& subfeatureKind) {
    // The name is checked against the current class, as for an ordinary attribute, before the
    // table list is fetched.
    checkNewAttribute(*GetFeatureClassDescription(featureClass), property.name, subfeatureKind,
                      "AppendConstrainedObjectProperty");
    const auto tables = exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("AppendConstrainedObjectProperty",
                                                                               zelo_list_all_tables, state_->stable);
    kyr3_api::NewFeatureAttributeAbi attribute;
    attribute.name = property.name;
    attribute.dtype = kyr3_api::AttributeDataTypeAbi::Constrained;
    attribute.constrained_data =
        constraintOf(tables, property.sourceTable, sourceColumnsOf(property), "AppendConstrainedObjectProperty");
    if (!subfeatureKind.empty()) attribute.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>("AppendConstrainedObjectProperty",
                                                                  zelo_add_feature_attribute2, state_->full,
                                                                  featureClass.id, attribute);
    // toObjectProperty gives the constrained type just when the server's reply holds constraint
    // data, so a failed cast shows that the attribute was stored without it.
    auto out = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(toObjectProperty(stored, featureClass.getFullName()));
    if (!out) throw ex::KYRRuntimeException("AppendConstrainedObjectProperty: the server stored no constraint.", 1);
    return out;
}

namespace {
// Sets the constraint of an existing attribute, for both UpdateConstrainedPropertyDesc and
// SetConstrainedInformation. The table must be one the server lists. The class's name is unknown
// here, so the result's tableName is empty until SetConstrainedInformation fills it.
ConstrainedObjectPropertyDescPtr constrain(KyrClient* full, KyrStableClient* stable, Id attributeId,
                                           const std::string& sourceTable, const std::vector<std::string>& columns,
                                           const char* operation) {
    const auto tables = exportCall<std::vector<kyr3_api::TableDescriptionAbi>>(operation, zelo_list_all_tables, stable);
    const auto data = constraintOf(tables, sourceTable, columns, operation);
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>(operation, zelo_update_constraint_feature_attribute2, full,
                                                                  attributeById(attributeId),
                                                                  std::optional<kyr3_api::NewConstrainedAttributeDataAbi>(data));
    auto out = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(toObjectProperty(stored, ""));
    if (!out) throw ex::KYRRuntimeException(std::string(operation) + ": the server stored no constraint.", 1);
    return out;
}
}  // namespace

void GrpcNetwork::UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& property) {
    // The constraint travels with the column it constrains.
    const auto* column = dynamic_cast<const TableAttributeDesc*>(&property);
    // The constraint description has no id of its own. The cast reaches the column description of
    // the same object, and gives null for a constraint that belongs to none.
    if (column == nullptr) throw ex::KYRInvalidArgument("UpdateConstrainedPropertyDesc: the constraint belongs to no property.", 1);
    constrain(state_->full, state_->stable, column->id, property.sourceTable, sourceColumnsOf(property),
              "UpdateConstrainedPropertyDesc");
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::SetConstrainedInformation(const ObjectPropertyDesc& property,
                                                                       const std::string& sourceTable,
                                                                       const std::vector<std::string>& sourceColumns) {
    auto out = constrain(state_->full, state_->stable, property.id, sourceTable, sourceColumns, "SetConstrainedInformation");
    out->tableName = property.tableName;
    return out;
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::SetConstrainedInformation(
    const ObjectPropertyDesc& property, const std::string& sourceTable,
    const ConstrainedObjectPropertyDesc::SourceColumnMap& sourceColumns) {
    // Just the names of the columns are used, in the order in which the map holds them; the
    // descriptions are not sent.
    std::vector<std::string> names;
    for (const auto& [name, desc] : sourceColumns) names.push_back(name);
    return SetConstrainedInformation(property, sourceTable, names);
}

ObjectPropertyDescPtr GrpcNetwork::RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& property) {
    // Uses the export that also sets a constraint: an empty optional in its place removes it. The
    // result is built from the reply and is then a plain description.
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>(
        "RemoveConstrainedInformation", zelo_update_constraint_feature_attribute2, state_->full, attributeById(property.id),
        std::optional<kyr3_api::NewConstrainedAttributeDataAbi>{});
    return toObjectProperty(stored, property.tableName);
}

// ---- colour schemes, colour maps and themes -----------------------------------------------------

namespace {

using kyr_geometry::color::ColorNoAlpha;
namespace cm = kyr3_api::colormaps_api;
namespace ds = kyr3_api::dynamic_color_scales;
namespace cs = kyr3_api::color_scheme_api;

// The server keeps colours as they come; components outside 0..1 are refused before they leave.
void requireUnitColor(const char* operation, float r, float g, float b, float a = 1.0f) {
    // The test is written as the negation of "inside the range" so that a NaN is refused too: each
    // comparison with it is false, and v < 0 || v > 1 would let it pass.
    for (float v : {r, g, b, a}) {
        if (!(v >= 0.0f && v <= 1.0f)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": colour components lie in 0..1.", 1);
        }
    }
}
void requireUnitColor(const char* operation, const ColorRGB& c) { requireUnitColor(operation, c.r, c.g, c.b); }

ColorNoAlpha toWire(const ColorRGB& c) { return ColorNoAlpha{c.r, c.g, c.b}; }
ColorRGB fromWire(const ColorNoAlpha& c) { return ColorRGB(c.r, c.g, c.b); }
// The wire colour begins with alpha, so the components change places here; the function below
// restores them by name.
kyr_geometry::color::Color toWire(const ColorRGBA& c) { return kyr_geometry::color::Color{c.a, c.r, c.g, c.b}; }
ColorRGBA fromWire(const kyr_geometry::color::Color& c) { return ColorRGBA(c.r, c.g, c.b, c.a); }

// Colour maps and themes hold the level as a bare id. It is wrapped in a record so that one
// function decides on the mapping for aliases, maps and themes.
kyr3_api::WebAccessLevelAbi mapLevelToWire(std::int32_t accessLevelId) {
    AccessLevel level;
    level.id = accessLevelId;
    return webLevelToWire(level);
}

// Names of colour maps and schemes are compared byte for byte: another case is another name.
template <typename List>
void requireUniqueName(const char* operation, const List& stored, const std::string& name, Id except, const char* what) {
    if (name.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a " + what + " needs a name.", 1);
    for (const auto& item : stored) {
        // `except` is the id of the item being changed, which may keep its own name. For a new
        // item the callers pass kInvalidId, so the stored items are all compared.
        if (item.id != except && item.name == name) {
            throw ex::NameAlreadyExists(std::string(operation) + ": the " + what + " " + name + " exists already.", 1);
        }
    }
}

ColorSchemePtr toScheme(const cs::ColorSchemeAbi& abi) {
    if (const auto* quanta = std::get_if<std::vector<kyr3_api::ColorSchemeQuantum>>(&abi.scheme_type)) {
        // The reply is const, so the list is copied before it is sorted. The position in the
        // resulting colour list stands for the ordering, which is not stored on its own.
        auto sorted = *quanta;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.ordering < b.ordering; });
        auto scheme = boost::make_shared<DiscreteColorScheme>();
        scheme->id = abi.id;
        scheme->name = abi.name;
        for (const auto& q : sorted) scheme->colors.push_back(fromWire(q.color));
        return scheme;
    }
    auto scheme = boost::make_shared<ContinuousColorScheme>();
    scheme->id = abi.id;
    scheme->name = abi.name;
    // A segment is kept by its end: the colour reached there and the stop, which schemeEntries
    // sends back in the same two fields.
    for (const auto& s : std::get<std::vector<kyr3_api::ColorSchemeSegment>>(abi.scheme_type)) {
        scheme->values.push_back(ContinuousColorSchemeValue{fromWire(s.to_color), s.to_value});
    }
    return scheme;
}

kyr3_api::ColorSchemeEntriesAbi schemeEntries(const char* operation, const std::vector<ContinuousColorSchemeValue>& values) {
    // A scheme without colours is refused in both overloads, while colour maps may be empty.
    if (values.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a colour scheme needs colours.", 1);
    std::vector<kyr3_api::ColorSchemeSegment> segments;
    for (const auto& v : values) {
        requireUnitColor(operation, v.color);
        // Written as a negation so that a NaN is refused along with stops outside 0 to 1.
        if (!(v.stop >= 0 && v.stop <= 1)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": scheme stops lie in 0..1.", 1);
        }
        // The type of the list returned, segments here and quanta in the other overload, is what
        // storeColorScheme tells the kind of a scheme by.
        segments.push_back(kyr3_api::ColorSchemeSegment{v.stop, toWire(v.color)});
    }
    return segments;
}

kyr3_api::ColorSchemeEntriesAbi schemeEntries(const char* operation, const std::vector<ColorRGB>& colors) {
    if (colors.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a colour scheme needs colours.", 1);
    std::vector<kyr3_api::ColorSchemeQuantum> quanta;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        requireUnitColor(operation, colors[i]);
        // The place in the list becomes the ordering, by which toScheme sorts when the scheme is
        // read back: the first colour gets 0, the second 1.
        quanta.push_back(kyr3_api::ColorSchemeQuantum{toWire(colors[i]), static_cast<std::int64_t>(i)});
    }
    return quanta;
}

ConstrainedColorColumnDesc fromWire(const kyr3_api::ColorColumn& columns) {
    if (const auto* hex = std::get_if<kyr3_api::ColorHexColumn>(&columns)) return ConstrainedColorColumnDesc(hex->column);
    const auto& rgb = std::get<kyr3_api::ColorRgbColumns>(columns);
    return ConstrainedColorColumnDesc(rgb.color_r_column, rgb.color_g_column, rgb.color_b_column);
}

ConstrainedColorColumnDesc fromWire(const kyr3_api::ConstraintColorColumns& columns) {
    if (const auto* hex = std::get_if<kyr3_api::ColorHexColumn>(&columns)) return ConstrainedColorColumnDesc(hex->column);
    const auto& rgba = std::get<kyr3_api::ColorRgbaColumns>(columns);
    // The wire has no three-column form in this variant, so an empty alpha column stands for it.
    // CreateUpdateDynamicColorScale sends a description without alpha in just this way.
    if (rgba.color_a_column.empty()) {
        return ConstrainedColorColumnDesc(rgba.color_r_column, rgba.color_g_column, rgba.color_b_column);
    }
    return ConstrainedColorColumnDesc(rgba.color_r_column, rgba.color_g_column, rgba.color_b_column, rgba.color_a_column);
}

ColorMapPtr toColorMap(const cm::ColormapAbi& abi) {
    ColorMapPtr map;
    // An empty map needs care, since the form of its entries may not match its type. Quanta make a
    // discrete map if the map says so or if there are any; an empty list of quanta in a continuous
    // map falls through to the last branch and gives a continuous map without segments.
    if (const auto* quanta = std::get_if<std::vector<cm::ColormapQuantumAbi>>(&abi.entries);
        quanta != nullptr && (abi.desc.map_type == kyr3_api::MapTypeAbi::Discrete || !quanta->empty())) {
        auto discrete = boost::make_shared<DiscreteColorMap>(abi.desc.name);
        for (const auto& q : *quanta) {
            discrete->values.push_back(
                ColorMapDiscreteValue{q.value, fromWire(q.color), q.label, static_cast<std::int32_t>(q.ordering)});
        }
        map = discrete;
    } else if (abi.desc.map_type == kyr3_api::MapTypeAbi::Discrete) {
        map = boost::make_shared<DiscreteColorMap>(abi.desc.name);
    } else {
        auto continuous = boost::make_shared<ContinuousColorMap>(abi.desc.name);
        if (const auto* segments = std::get_if<std::vector<cm::ColormapSegmentAbi>>(&abi.entries)) {
            for (const auto& s : *segments) {
                // The value is held as a float on the client and as a double on the server, so it
                // is narrowed here and widened again in mapSegments.
                continuous->segments.push_back(
                    ColorMapToSegment{static_cast<float>(s.to_value), fromWire(s.to_color), s.label});
            }
        }
        map = continuous;
    }
    // These fields are common to both kinds, so they are set once the object has its type.
    map->id = abi.desc.id;
    map->matchString = abi.desc.regex;
    map->accessLevelId = webLevelFromWire(abi.desc.web_access_level).id;
    map->noDataColor = fromWire(abi.desc.nodata_color);
    map->transparentForGrids = abi.desc.nodata_is_transparent;
    if (abi.constraint_info) {
        // Present for a map whose colours come from a table. Its entries have been filled above as
        // for any other map.
        const auto& info = *abi.constraint_info;
        map->setConstrainedDesc(ConstrainedColorValueDesc(fullTableName(info.constraint_schema_name, info.constraint_table_name),
                                                          fromWire(info.color_column), info.value_column,
                                                          info.label_column, info.order_column));
    }
    return map;
}

// An empty list is accepted, unlike for a colour scheme. The colours are checked here, and so
// before the map is sent.
std::vector<kyr3_api::NewColormapSegment> mapSegments(const char* operation, const std::vector<ColorMapToSegment>& segments) {
    std::vector<kyr3_api::NewColormapSegment> out;
    for (const auto& s : segments) {
        requireUnitColor(operation, s.color);
        out.push_back(kyr3_api::NewColormapSegment{s.label, static_cast<double>(s.value), toWire(s.color)});
    }
    return out;
}

std::vector<kyr3_api::NewColormapQuantum> mapQuanta(const char* operation, const std::vector<ColorMapDiscreteValue>& values) {
    std::set<std::string> seen;
    std::vector<kyr3_api::NewColormapQuantum> out;
    for (const auto& v : values) {
        requireUnitColor(operation, v.color);
        // insert reports whether the value is new. Values are compared as exact texts, so "Clay"
        // and "clay" are two entries, while "Clay" twice is refused, as it would leave its colour
        // open.
        if (!seen.insert(v.value).second) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the value " + v.value + " is listed twice.", 1);
        }
        out.push_back(kyr3_api::NewColormapQuantum{v.label, v.value, toWire(v.color), v.order});
    }
    return out;
}

}  // namespace

ColorSchemeListPtr GrpcNetwork::ListColorSchemes() {
    auto list = boost::make_shared<std::vector<ColorSchemePtr>>();
    for (const auto& scheme :
         exportCall<std::vector<cs::ColorSchemeAbi>>("ListColorSchemes", zelo_list_color_scheme, state_->full)) {
        list->push_back(toScheme(scheme));
    }
    return list;
}

namespace {

// Creates or replaces, depending on the id: kInvalidId creates. The name is compared with the
// other schemes in both cases.
ColorSchemePtr storeColorScheme(KyrClient* full, const char* operation, Id id, const std::string& name,
                                const kyr3_api::ColorSchemeEntriesAbi& entries) {
    const auto stored = exportCall<std::vector<cs::ColorSchemeAbi>>(operation, zelo_list_color_scheme, full);
    requireUniqueName(operation, stored, name, id, "colour scheme");
    if (id == kInvalidId) {
        return toScheme(exportCall<cs::ColorSchemeAbi>(operation, zelo_create_color_scheme, full, name, entries));
    }
    // A stored scheme keeps its kind.
    const auto current = exportCall<cs::ColorSchemeAbi>(operation, zelo_get_color_scheme, full, std::int64_t{id});
    // The index of the variant tells segments from quanta, so comparing the two indices compares
    // the kinds, continuous and discrete, without looking at the entries.
    if (current.scheme_type.index() != entries.index()) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": the colour scheme " + current.name + " is of the other kind.", 1);
    }
    return toScheme(exportCall<cs::ColorSchemeAbi>(operation, zelo_update_color_scheme, full, std::int64_t{id}, name, entries));
}

}  // namespace

ColorSchemePtr GrpcNetwork::CreateContinuousColorScheme(const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    constexpr const char* op = "CreateContinuousColorScheme";
    // schemeEntries runs while the arguments are built, so wrong colours or stops are refused
    // before the server is asked anything.
    return storeColorScheme(state_->full, op, kInvalidId, name, schemeEntries(op, values));
}

ColorSchemePtr GrpcNetwork::CreateDiscreteColorScheme(const std::string& name, const std::vector<ColorRGB>& colors) {
    constexpr const char* op = "CreateDiscreteColorScheme";
    return storeColorScheme(state_->full, op, kInvalidId, name, schemeEntries(op, colors));
}

ColorSchemePtr GrpcNetwork::UpdateContinuousColorScheme(Id id, const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    constexpr const char* op = "UpdateContinuousColorScheme";
    // storeColorScheme takes this id as the wish to create a scheme, so without the check an
    // update of an unsaved one would add it to the server.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour scheme is not stored.", 1);
    return storeColorScheme(state_->full, op, id, name, schemeEntries(op, values));
}

ColorSchemePtr GrpcNetwork::UpdateDiscreteColorScheme(Id id, const std::string& name, const std::vector<ColorRGB>& colors) {
    constexpr const char* op = "UpdateDiscreteColorScheme";
    // As above: kInvalidId would otherwise create a scheme instead of updating one.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour scheme is not stored.", 1);
    return storeColorScheme(state_->full, op, id, name, schemeEntries(op, colors));
}

void GrpcNetwork::DeleteColorScheme(Id id) {
    exportCall<void>("DeleteColorScheme", zelo_delete_color_scheme, state_->full, std::int64_t{id});
}

ColorMapDescListPtr GrpcNetwork::ListColorMaps() {
    auto list = boost::make_shared<std::vector<ColorMapDescPtr>>();
    for (const auto& desc : exportCall<std::vector<cm::ColormapDescAbi>>("ListColorMaps", zelo_list_colormaps2, state_->full)) {
        auto out = boost::make_shared<ColorMapDesc>();
        out->id = desc.id;
        out->name = desc.name;
        out->matchString = desc.regex;
        // Just the descriptions are listed. The colours, the no-data colour and a table constraint
        // come with GetColorMap.
        out->type = desc.map_type == kyr3_api::MapTypeAbi::Discrete ? DISCRETE_COLORMAP : CONTINUOUS_COLORMAP;
        list->push_back(out);
    }
    return list;
}

ColorMapPtr GrpcNetwork::GetColorMap(Id id) {
    return toColorMap(exportCall<cm::ColormapAbi>("GetColorMap", zelo_get_colormap2, state_->full, std::int64_t{id}));
}

namespace {

// Stores a new map (kInvalidId) or replaces a stored one of the same kind; the map's id.
Id storeColorMap(KyrClient* full, const char* operation, Id id, const std::string& name,
                 const cm::NewColormapEntries& entries, const ColorRGB& noDataColor, const std::string& matchString,
                 std::int32_t accessLevelId, bool transparentForGrids) {
    // The other colours are checked while the entries are built; this covers the one that travels
    // beside them.
    requireUnitColor(operation, noDataColor);
    const auto stored = exportCall<std::vector<cm::ColormapDescAbi>>(operation, zelo_list_colormaps2, full);
    struct Named {
        Id id;
        std::string name;
    };
    std::vector<Named> names;
    for (const auto& desc : stored) names.push_back({desc.id, desc.name});
    requireUniqueName(operation, names, name, id, "colour map");
    const auto level = mapLevelToWire(accessLevelId);
    const ColorNoAlpha noData = toWire(noDataColor);
    if (id == kInvalidId) {
        return exportCall<cm::ColormapDescAbi>(operation, zelo_insert_colormap2, full, name, noData, matchString,
                                               level, transparentForGrids, entries)
            .id;
    }
    // A stored map keeps its kind: continuous or discrete, from a table or not.
    const auto current = exportCall<cm::ColormapAbi>(operation, zelo_get_colormap2, full, std::int64_t{id});
    // The kind comes from the entries. For a map from a table it is the scale type that
    // constrainedMapEntries has chosen; otherwise alternative 1 of the variant is the list of
    // quanta and stands for a discrete map.
    const bool constrained = std::holds_alternative<kyr3_api::CompleteConstraintColormapInfo>(entries);
    auto kind = kyr3_api::MapTypeAbi::Continuous;
    if (constrained) kind = std::get<kyr3_api::CompleteConstraintColormapInfo>(entries).scale_type;
    else if (entries.index() == 1) kind = kyr3_api::MapTypeAbi::Discrete;
    // Two things have to agree: continuous or discrete, and whether the colours come from a table.
    // A continuous map with its own segments can thus not be turned into a continuous map from a
    // table.
    if (current.desc.map_type != kind || current.constraint_info.has_value() != constrained) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": the colour map " + current.desc.name + " is of another kind.", 1);
    }
    exportCall<cm::ColormapDescAbi>(operation, zelo_update_colormap2, full, std::int64_t{id}, name, noData,
                                    matchString, level, transparentForGrids, entries);
    return id;
}

// The entries of a map whose colours come from the rows of a server table; the table and its
// columns must exist.
kyr3_api::CompleteConstraintColormapInfo constrainedMapEntries(GrpcNetwork& con, KyrStableClient* stable,
                                                               const char* operation,
                                                               const ConstrainedColorValueDesc& desc) {
    // Raises when the server has no such table, before any column is looked up.
    const auto table = findTable(stable, desc.tableName, operation);
    std::vector<std::string> columns = desc.colorColumns.columnNames();
    columns.push_back(desc.valueColumn);
    columns.push_back(desc.labelColumn);
    // The order column is optional, so it is checked just when it is given. The value, label and
    // colour columns are required.
    if (desc.hasOrderColumn()) columns.push_back(desc.orderColumn);
    const auto known = con.ListAllColumnsEx(desc.tableName);
    for (const auto& column : columns) {
        // Column names are compared without regard to case. The message names the first column
        // that is missing.
        if (std::none_of(known.begin(), known.end(), [&](const ColumnDescription& c) { return sameName(c.name, column); })) {
            throw ex::ColumnNotExists(std::string(operation) + ": column " + column + " not found in " + desc.tableName + ".", 1);
        }
    }
    kyr3_api::ConstraintColormapInfo info;
    info.constraint_table_name = table.table_name;
    info.constraint_schema_name = table.schema_name;
    info.constraint_url = table.database_id;
    info.value_column = desc.valueColumn;
    info.label_column = desc.labelColumn;
    info.order_column = desc.orderColumn;
    switch (desc.colorColumns.getForm()) {
        case ConstrainedColorColumnDesc::Hex: info.color_column = kyr3_api::ColorHexColumn{desc.colorColumns.hex}; break;
        case ConstrainedColorColumnDesc::RGB:
            info.color_column =
                kyr3_api::ColorRgbColumns{desc.colorColumns.red, desc.colorColumns.green, desc.colorColumns.blue};
            break;
        case ConstrainedColorColumnDesc::RGBA:
            // The wire type for colour maps holds a hex column or three colour columns and has no
            // place for alpha. Themes use another type that does.
            throw ex::KYRInvalidArgument(std::string(operation) + ": colour maps take no alpha column.", 1);
    }
    // The order column decides on the kind: with it the rows are separate values in a given order
    // and the map is discrete, without it the map is continuous.
    return kyr3_api::CompleteConstraintColormapInfo{
        info, desc.hasOrderColumn() ? kyr3_api::MapTypeAbi::Discrete : kyr3_api::MapTypeAbi::Continuous};
}

}  // namespace

Id GrpcNetwork::CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments,
                               const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                               bool transparentForGrids) {
    constexpr const char* op = "CreateColorMap";
    // mapSegments checks the colours before the first call to the server.
    return storeColorMap(state_->full, op, kInvalidId, name, mapSegments(op, segments), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

Id GrpcNetwork::CreateDiscreteColorMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                       const ColorRGB& noDataColor, const std::string& matchString,
                                       std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "CreateDiscreteColorMap";
    return storeColorMap(state_->full, op, kInvalidId, name, mapQuanta(op, values), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

Id GrpcNetwork::CreateConstrainedColorMap(const std::string& name, const ConstrainedColorValueDesc& desc,
                                          const ColorRGB& noDataColor, const std::string& matchString,
                                          std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "CreateConstrainedColorMap";
    // The entries need the connection itself, to list the columns of the table, and the stable
    // client, to find it.
    return storeColorMap(state_->full, op, kInvalidId, name, constrainedMapEntries(*this, state_->stable, op, desc), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

void GrpcNetwork::UpdateColorMap(Id id, const std::string& name, const std::vector<ColorMapToSegment>& segments,
                                 const ColorRGB& noDataColor, const std::string& matchString,
                                 std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateColorMap";
    // kInvalidId means "create" to storeColorMap, so an unsaved map has to be stopped here.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    storeColorMap(state_->full, op, id, name, mapSegments(op, segments), noDataColor, matchString, accessLevelId, transparentForGrids);
}

void GrpcNetwork::UpdateDiscreteColorMap(Id id, const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                         const ColorRGB& noDataColor, const std::string& matchString,
                                         std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateDiscreteColorMap";
    // Guards against the same thing as in UpdateColorMap: the id would make storeColorMap insert a
    // new map.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    storeColorMap(state_->full, op, id, name, mapQuanta(op, values), noDataColor, matchString, accessLevelId, transparentForGrids);
}

void GrpcNetwork::UpdateConstrainedColorMap(Id id, const std::string& name, const ConstrainedColorValueDesc& desc,
                                            const ColorRGB& noDataColor, const std::string& matchString,
                                            std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateConstrainedColorMap";
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    storeColorMap(state_->full, op, id, name, constrainedMapEntries(*this, state_->stable, op, desc), noDataColor, matchString, accessLevelId,
                  transparentForGrids);
}

void GrpcNetwork::DeleteColorMap(Id id) {
    exportCall<void>("DeleteColorMap", zelo_drop_colormap2, state_->full, std::int64_t{id});
}

namespace {

// Serves both the short record of the listing and the full record of a single theme, which have
// these fields in common. Values and a table constraint are added by GetDynamicColorScale.
template <typename Abi>
DynamicColorScalePtr toTheme(const Abi& abi) {
    DynamicColorScalePtr theme;
    // The class of the object fixes what getType answers later, so it has to be chosen before any
    // value is added.
    if (abi.scale_type == ds::DynamicColorScaleTypeAbi::Discrete) theme.reset(new DynamicDiscreteScale);
    else theme.reset(new DynamicContinousScale);
    theme->id = abi.id;
    theme->label = abi.label;
    theme->regEx = abi.regex;
    theme->ndvColor = fromWire(abi.ndv_color);
    theme->ndvLabel = abi.ndv_label;
    theme->ndv_color_dominates = abi.ndv_color_dominates;
    theme->accessLevelId = webLevelFromWire(abi.access_level).id;
    return theme;
}

}  // namespace

DynamicColorScaleListPtr GrpcNetwork::ListDynamicColorScales() {
    // The listing names the themes without their values; GetDynamicColorScale gives a whole one.
    auto list = boost::make_shared<std::vector<DynamicColorScalePtr>>();
    for (const auto& scale : exportCall<std::vector<ds::ColorScaleAbi>>("ListDynamicColorScales",
                                                                        zelo_list_dynamic_colorscales2, state_->full)) {
        list->push_back(toTheme(scale));
    }
    return list;
}

DynamicColorScalePtr GrpcNetwork::GetDynamicColorScale(Id id) {
    const auto abi = exportCall<ds::ColorScaleWithValuesAbi>("GetDynamicColorScale", zelo_get_dynamic_colorscale2,
                                                             state_->full, std::int64_t{id});
    auto theme = toTheme(abi);
    // Values are taken over just when they fit the theme's type, so each theme holds one kind:
    // intervals with an upper value or quanta with a value and an order.
    if (theme->getType() == DYNAMIC_CONTINUOUS && abi.interval_dcv) {
        for (const auto& v : *abi.interval_dcv) {
            DCVIntervalPtr value(new DCVInterval);
            value->id = v.id;
            value->label = v.label;
            value->color = fromWire(v.color);
            value->value = v.to_value;
            theme->addValue(value);
        }
    }
    if (theme->getType() == DYNAMIC_DISCRETE && abi.quantum_dcv) {
        for (const auto& v : *abi.quantum_dcv) {
            DCVQuantumPtr value(new DCVQuantum);
            value->id = v.id;
            value->label = v.label;
            value->color = fromWire(v.color);
            value->value = v.value;
            value->order = v.order;
            theme->addValue(value);
        }
    }
    if (abi.constraint_info) {
        const auto& info = *abi.constraint_info;
        // The schema may be absent in a theme's constraint, in which case the table is named
        // alone.
        theme->setConstrainedDesc(ConstrainedColorValueDesc(
            fullTableName(info.constraint_schema_name.value_or(""), info.constraint_table_name),
            fromWire(info.color_column), info.value_column, info.label_column, info.order_column));
    }
    return theme;
}

// Creates the theme or updates a stored one, depending on its id. All colours, the values and the
// table are checked before anything is written.
void GrpcNetwork::CreateUpdateDynamicColorScale(const DynamicColorScalePtr& scale) {
    constexpr const char* op = "CreateUpdateDynamicColorScale";
    Utils::checkPointer(scale);
    if (scale->label.empty()) throw ex::KYRInvalidArgument(std::string(op) + ": a theme needs a label.", 1);
    requireUnitColor(op, scale->ndvColor.r, scale->ndvColor.g, scale->ndvColor.b, scale->ndvColor.a);
    const auto kind = scale->getType() == DYNAMIC_DISCRETE ? ds::DynamicColorScaleTypeAbi::Discrete
                                                           : ds::DynamicColorScaleTypeAbi::Continuous;
    std::optional<std::vector<kyr3_api::NewDynamicColorValueInterval>> intervals;
    std::optional<std::vector<kyr3_api::NewDynamicColorValueQuantum>> quanta;
    // One of the two lists exists, even if it stays empty, and the other stays unset. A theme
    // without values is thus still sent as the right kind.
    if (kind == ds::DynamicColorScaleTypeAbi::Continuous) intervals.emplace();
    else quanta.emplace();
    for (const auto& value : scale->values()) {
        // The no-data value is not one of the theme's entries on the server: its colour and label
        // travel as ndvColor and ndvLabel.
        if (value->isNoDataValue()) continue;
        const auto& c = value->color;
        requireUnitColor(op, c.r, c.g, c.b, c.a);
        if (const auto* interval = dynamic_cast<const DCVInterval*>(value.get())) {
            intervals->push_back(kyr3_api::NewDynamicColorValueInterval{interval->label, toWire(c), interval->value});
        } else if (const auto* quantum = dynamic_cast<const DCVQuantum*>(value.get())) {
            quanta->push_back(kyr3_api::NewDynamicColorValueQuantum{quantum->label, toWire(c), quantum->value, quantum->order});
        }
    }
    std::optional<kyr3_api::ConstraintDynamicColorScaleInfo> constraint;
    if (scale->constrainedDesc) {
        const auto& desc = *scale->constrainedDesc;
        const auto table = findTable(state_->stable, desc.tableName, op);
        kyr3_api::ConstraintDynamicColorScaleInfo info;
        info.constraint_table_name = table.table_name;
        // Left unset for a table without a schema, which GetDynamicColorScale reads back as an
        // empty name.
        if (!table.schema_name.empty()) info.constraint_schema_name = table.schema_name;
        info.constraint_url = table.database_id;
        info.value_column = desc.valueColumn;
        info.label_column = desc.labelColumn;
        info.order_column = desc.orderColumn;
        const auto& cc = desc.colorColumns;
        // Any form other than hex is sent with four column names. An empty alpha name marks the
        // form with three, and fromWire reads it back so.
        if (cc.getForm() == ConstrainedColorColumnDesc::Hex) info.color_column = kyr3_api::ColorHexColumn{cc.hex};
        else info.color_column = kyr3_api::ColorRgbaColumns{cc.red, cc.green, cc.blue, cc.alpha};
        constraint = std::move(info);
    }
    const auto level = mapLevelToWire(scale->accessLevelId);
    if (scale->id == kInvalidId) {
        const auto stored = exportCall<ds::ColorScaleAbi>(op, zelo_insert_dynamic_colorscale2, state_->full, scale->label,
                                                          toWire(scale->ndvColor), kind, scale->regEx,
                                                          scale->ndv_color_dominates, scale->ndvLabel, level, intervals,
                                                          quanta, constraint);
        // The new id is written into the caller's object. Calling again with the same theme then
        // updates it instead of creating a second one.
        scale->id = stored.id;
        return;
    }
    // A stored theme keeps its kind.
    const auto current = exportCall<ds::ColorScaleWithValuesAbi>(op, zelo_get_dynamic_colorscale2, state_->full,
                                                                 std::int64_t{scale->id});
    // A theme of the other kind is refused before the update, since its stored values would not
    // fit the new ones.
    if (current.scale_type != kind) {
        throw ex::KYRInvalidArgument(std::string(op) + ": the theme " + current.label + " is of the other kind.", 1);
    }
    exportCall<ds::ColorScaleAbi>(op, zelo_update_dynamic_colorscale2, state_->full, std::int64_t{scale->id}, scale->label,
                                  toWire(scale->ndvColor), kind, scale->regEx, scale->ndv_color_dominates, scale->ndvLabel,
                                  level, intervals, quanta, constraint);
}

void GrpcNetwork::DropDynamicColorScale(Id id) {
    exportCall<void>("DropDynamicColorScale", zelo_drop_dynamic_colorscale2, state_->full, std::int64_t{id});
}

// ---- feature data, histories, commits ----------------------------------------------------------

FeatureDataListPtr GrpcNetwork::ListFeatureData(const FeatureClassDesc& featureClass) {
    // Features and values each come with one call for the whole class and are joined by feature id
    // below.
    const auto features = ListAllFeatures(featureClass);
    const auto values = GetObjectPropertyValuesOfFeatureClass(featureClass);
    auto list = makeList<FeatureData>();
    for (const auto& feature : *features) {
        auto data = boost::make_shared<FeatureData>();
        data->feature = feature;
        // A feature without an entry keeps an empty record instead of being left out of the list.
        if (auto row = values->find(feature->id); row != values->end()) data->values = row->second;
        // The listing names no hulls: the hull service is asked per feature.
        data->hasHull = exportCall<bool>("ListFeatureData", zelo_has_geometry_hull2, state_->full, feature->geometryId);
        list->push_back(data);
    }
    return list;
}

FeatureDataListPtr GrpcNetwork::ListFeatureDataOfChildFeatures(const FeatureDesc& parent) {
    const auto tree = exportCall<kyr3_api::FeatureAndSubgeometriesAbi>(
        "ListFeatureDataOfChildFeatures", zelo_get_feature_with_subgeometries2, state_->full, parent.geometryId);
    auto list = makeList<FeatureData>();
    for (const auto& child : tree.subgeometries) {
        auto data = boost::make_shared<FeatureData>();
        // The children are described without their class; featureClassId still names it. Values
        // and the hull flag come with the same reply, so no further call is needed per child.
        data->feature = toFeature(child.feature_description);
        data->values = toRecord(child.feature_attribute_values);
        data->hasHull = child.has_hull;
        list->push_back(data);
    }
    return list;
}

VersionedObjectPropertyValueListPtr GrpcNetwork::ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                                Id geometryId) {
    auto versions = exportCall<std::vector<kyr3_api::VersionedFeatureAttributeValueAbi>>(
        "ListObjectPropertyValueHistory", zelo_list_versioned_feature_attribute_values_for_feature2, state_->full,
        static_cast<std::uint64_t>(geometryId));
    // Puts the oldest version first, whatever order the server uses.
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    auto list = makeList<VersionedObjectPropertyValue>();
    // One copy of the description is shared by the values of the list, so they do not depend on
    // the caller's object.
    auto desc = property.clone();
    for (const auto& version : versions) {
        // The reply covers the history of each attribute of the feature, so the entries of other
        // attributes are passed over here.
        if (static_cast<Id>(version.feature_attribute_id) != property.id) continue;
        auto item = boost::make_shared<VersionedObjectPropertyValue>();
        item->geometryId = static_cast<Id>(version.geometry_id);
        item->value = boost::make_shared<TableAttributeVal>(desc, valueFromWire(version.value));
        item->versionId = static_cast<Id>(version.id);
        item->objectPropertyId = static_cast<Id>(version.feature_attribute_id);
        item->userId = version.editing_user_id;
        item->timestamp = version.edit_time;
        list->push_back(item);
    }
    return list;
}

CommitVersionListPtr GrpcNetwork::ShowCommit(Id commitKey) {
    const auto commit = exportCall<kyr3_api::CommitWithVersionsAbi>("ShowCommit", zelo_get_commit2, state_->full, commitKey);
    auto list = makeList<CommitVersion>();
    // Remembers the class names already found. A commit often touches many features of one class,
    // and each look-up takes three calls.
    std::map<Id, std::string> classNames;
    for (const auto& version : commit.versions) {
        auto item = boost::make_shared<CommitVersion>();
        item->geometryId = version.geometry_id;
        try {
            const auto feature = GetFeatureDescByGeomId(version.geometry_id);
            item->featureName = feature->name;
            if (!classNames.contains(feature->featureClassId)) {
                FeatureClassDesc cls;
                cls.id = feature->featureClassId;
                classNames[cls.id] = GetFeatureClassDescription(cls)->getFullName();
            }
            item->featureClassName = classNames[feature->featureClassId];
            // A feature whose first commit this is was created by it.
            const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ShowCommit", zelo_list_commits_by_feature,
                                                                              state_->stable, version.geometry_id);
            // Relies on commit ids growing with time. For a feature with the commits 4, 7 and 9
            // the smallest is 4: commit 4 shows it as created, while 7 and 9 show it as updated.
            Id first = commitKey;
            for (const auto& c : commits) first = std::min<Id>(first, c.id);
            item->change = first == commitKey ? CommitVersion::Created : CommitVersion::Updated;
        } catch (const ex::GeometryIdUnknown&) {
            // The geometry's id is not known to the server any more, so the feature has been
            // deleted since. Its name and class cannot be found and stay empty.
            item->change = CommitVersion::Deleted;
        }
        list->push_back(item);
    }
    return list;
}

// ---- model properties, element owners and rights ------------------------------------------------

namespace {

// An unknown type is stored as text, while dates and colours raise. That differs from attributes
// of feature classes, which can hold both.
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

// Text is provisional for a constrained property: toDivaDesc replaces it by the type of the
// table's key.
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
    // The owners may be missing, as when toDivaValue passes none. The owner's id is set in any
    // case, but the owner record stays null.
    if (owners) {
        for (const auto& owner : *owners) {
            // A group with the same number is not taken, because the owner of a model property is
            // looked for among the users.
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
    // An empty value is sent as not set for a property of any type. Otherwise the value has to be
    // held in the property's own type: just int to 64-bit integer and float to double are
    // converted.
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
        // Types other than the numbers and Bool, including Unknown, are expected as text.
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
    // Despite its name elementId receives the id of the node's link, as id does.
    // CreateDiVaPropertyValue and DeleteDiVaPropertyValue read it back as a link id and find the
    // element from there, so it must not be changed to the element's own id on one side alone.
    out->elementId = v.element_link.node_link.id;
    out->id = v.element_link.node_link.id;
    out->elementName = v.element_link.element.label;
    if (v.property.constrained_data) {
        // The source values come in the order of the source columns, whose index toDivaDesc has
        // set for this purpose.
        for (const auto& source : v.constrained_values) out->sourceValues.push_back(valueFromWire(source));
    }
    return out;
}

AssignedAccessRightListPtr toRights(const std::vector<kyr3_api::ElementRightAbi>& rights, const OwnerListPtr& owners) {
    auto list = makeList<AssignedAccessRight>();
    for (const auto& right : rights) {
        // The alternative held by the grantee says whether the id belongs to a group or a user,
        // and the search below compares both.
        const bool group = std::holds_alternative<kyr3_api::GranteeGroup>(right.grantee);
        const Id id = group ? std::get<kyr3_api::GranteeGroup>(right.grantee).id : std::get<kyr3_api::GranteeUser>(right.grantee).id;
        auto assigned = boost::make_shared<AssignedAccessRight>();
        assigned->accessLevel = accessLevelFromWire(right.access_level);
        for (const auto& owner : *owners) {
            if (owner->id == id && owner->getIsGroup() == group) assigned->owner = owner;
        }
        if (!assigned->owner) assigned->owner = boost::make_shared<Owner>(id, group ? Owner::GROUP : Owner::USER, "");
        list->push_back(assigned);
    }
    return list;
}

// For the rights on elements and model properties: the level is checked while the arguments are
// built, so a wrong one raises before the call.
kyr3_api::AccessLevelAbi levelOrThrow(int accessLevel, const char* operation) {
    const auto level = accessLevelToWire(accessLevel);
    if (!level) throw ex::KYRInvalidArgument(std::string(operation) + ": unknown access level " + std::to_string(accessLevel) + ".", 1);
    return *level;
}

}  // namespace

DiVaPropertyDescListPtr GrpcNetwork::ListDiVaPropertyDesc() {
    // Fetched once for the whole list; each description then finds its owner in it without a
    // further call.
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

// This overload goes by a node of the tree instead of a property: the export is recursive and
// starts at the node's link. Just the link's id is read from the node.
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
    // The owner record has priority over the bare id, and the logged-in user fills in when neither
    // names an owner.
    Id ownerId = desc.owner ? desc.owner->id : desc.ownerId;
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateDiVaPropertyDesc: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    for (const auto& d : exportCall<std::vector<kyr3_api::DivaPropertyDescAbi>>("CreateDiVaPropertyDesc",
                                                                               zelo_list_diva_property_desc2, state_->full)) {
        // Names are unique per owner and without regard to case, like those of feature classes.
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
        // If the description names no source table, the one that its source columns state is used.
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
    // The rename returns nothing, so the description is read back to hand out what the server now
    // holds.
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
    // The conversion comes first, so a value of the wrong type raises before any call is made.
    const auto wire = divaValueToWire(value.value, desc.type, desc.name);
    // The server keeps values per element: the element of the node's link carries it.
    const Id elementId = elementOfNode("CreateDiVaPropertyValue", node);
    // A value on a node that has one already replaces it.
    bool present = false;
    // Creating and updating are different exports, so the stored values of the property are
    // searched for this element to choose between them.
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
    // Filled with the link's id, as toDivaValue does, so the result can be passed to
    // DeleteDiVaPropertyValue like one from a listing.
    out->elementId = node.link.linkId;
    out->id = node.link.linkId;
    return out;
}

DiVaPropertyValuePtr GrpcNetwork::CreateDiVaPropertyValue(const DiVaPropertyValue& value) {
    auto desc = boost::dynamic_pointer_cast<DiVaPropertyDesc>(value.desc);
    DiVaPropertyDesc plain;
    // A value whose description is no DiVaPropertyDesc still has the property's id. A plain
    // description is put together from it, with the type at hand or Text without one.
    if (!desc) {
        plain.id = value.descId;
        plain.type = value.desc ? value.desc->type : DataType::Text;
    }
    LinkedElement node;
    // elementId holds a link id, so the node is rebuilt from the link alone and elementOfNode asks
    // the server for the element.
    node.link.linkId = value.elementId;
    return CreateDiVaPropertyValue(node, desc ? *desc : plain, value);
}

void GrpcNetwork::DeleteDiVaPropertyValue(const DiVaPropertyValue& value) {
    LinkedElement node;
    // As on creation, elementId is the id of the node's link, from which the element is found for
    // the call.
    node.link.linkId = value.elementId;
    exportCall<void>("DeleteDiVaPropertyValue", zelo_delete_diva_property_value2, state_->full,
                     elementOfNode("DeleteDiVaPropertyValue", node), value.descId);
}

// Tries the cheapest source first: the element the node carries, then the target of its link, and
// the server last. A node that has just its link id, as built from a property value, needs the
// call.
Id GrpcNetwork::elementOfNode(const char* operation, const LinkedElement& node) {
    if (node.element && node.element->id != kInvalidId) return node.element->id;
    if (node.link.targetType == LinkTargetType::Element && node.link.targetId != kInvalidId) return node.link.targetId;
    return exportCall<kyr3_api::LinkedElementAbi>(operation, zelo_get_linked_element2, state_->full, node.link.linkId)
        .node_link.ref_id;
}

ElementPtr GrpcNetwork::ChownElement(const Element& element, const Owner& owner, const std::string& newName) {
    const std::string name = newName.empty() ? element.name : newName;
    exportCall<void>("ChownElement", zelo_chown_element2, state_->full, element.id, static_cast<std::int32_t>(owner.id), name);
    auto out = boost::make_shared<Element>(element);
    // The change returns nothing, so the element is looked up in the list of all elements. If it
    // is not there, the copy of the caller's record is returned as it is.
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
// Any order other than descending is sent as ascending.
kyr3_api::SortOrderAbi sortOrderToWire(SortOrder order) {
    return order == SortOrder::Descending ? kyr3_api::SortOrderAbi::Descending : kyr3_api::SortOrderAbi::Ascending;
}
}  // namespace

// A sort criterion is either a property's name, sent as text as here, or a theme's id, sent as a
// 64-bit integer. The sorted links that come back are not needed; callers read the new order with
// GetChilds.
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
    // Sets a lasting rule on the node, where the function without "Auto" sorts once. The reply's
    // text is not used: the returned criteria repeat the arguments.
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
    // The theme is named by its id here, and attributeName stays empty. `kind` tells which of the
    // two fields counts.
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
        // A geometry can be linked at several places below the node, so the pair keeps the link's
        // id beside the geometry's.
        pairs->push_back({static_cast<Id>(item.link_id), static_cast<Id>(item.geometry_id)});
    }
    return pairs;
}

// ---- areas, query filters, snapshots ------------------------------------------------------------

namespace {

/// An SRS as a download or an area names it: a registered id or a definition text.
std::optional<kyr3_api::RequestSrsAbi> srsToWire(const Geometry::SRSPtr& srs) {
    // No SRS and one of the kind None both give no value, and the caller then leaves the field
    // unset.
    if (!srs) return std::nullopt;
    kyr3_api::RequestSrsAbi out;
    switch (srs->getKind()) {
        case Geometry::SRS::None: return std::nullopt;
        // A registered SRS travels as its id alone. The other kinds send their definition together
        // with the format it is written in.
        case Geometry::SRS::Reference:
            out.variant = kyr3_api::SrsDbIdAbi{static_cast<std::int32_t>(srs->id)};
            return out;
        case Geometry::SRS::Wkt: out.variant = kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Wkt, srs->definition}; return out;
        case Geometry::SRS::Proj4:
            out.variant = kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Proj4, srs->definition};
            return out;
        case Geometry::SRS::EsriWkt:
            out.variant = kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Esri, srs->definition};
            return out;
    }
    return std::nullopt;
}

kyr3_api::AreaLimiterAbi areaToWire(const AreaLimiter& limiter, const char* operation) {
    kyr3_api::AreaLimiterAbi out;
    const Area& area = limiter.area;
    if (area.boundingBox) {
        const auto& b = area.boundingBox->box;
        // Checked before the edges are computed, since a minimum above the maximum would give
        // edges that point backwards.
        if (!b.isValid()) throw ex::BadBox(std::string(operation) + ": the box's minimum exceeds its maximum.", 1);
        kyr3_api::BoundingBox box;
        // The wire describes a box by a corner and three edge vectors. The ranges x 10 to 30, y 0
        // to 5 and z -2 to 0 give the corner (10, 0, -2) and the edges (20, 0, 0), (0, 5, 0) and
        // (0, 0, 2).
        box.o = {b.xmin, b.ymin, b.zmin};
        box.u = {b.xmax - b.xmin, 0, 0};
        box.v = {0, b.ymax - b.ymin, 0};
        box.w = {0, 0, b.zmax - b.zmin};
        out.selection = box;
        out.requested_selection_srs = srsToWire(area.boundingBox->srs);
    } else if (area.polygonSelection) {
        const PolygonSelection& selection = *area.polygonSelection;
        kyr3_api::PolygonAbi polygon;
        // A polygon comes from one of three sources, tried in this order: its own vertices, the
        // outline of a stored feature, or a file on this computer. Two of them send points with
        // their SRS, and the feature sends just its id.
        if (selection.polygon) {
            if (selection.polygon->vertices.size() < 3)
                throw ex::KYRInvalidArgument(std::string(operation) + ": a polygon needs three points.", 1);
            std::vector<kyr3_api::Point> ring;
            for (const auto& p : selection.polygon->vertices) ring.push_back({p.x, p.y, p.z});
            polygon.rings.push_back(std::move(ring));
            out.requested_selection_srs = srsToWire(selection.polygon->srs);
        } else if (selection.feature) {
            // The server takes the outline of the stored feature's geometry.
            polygon.source = kyr3_api::GeometryDbIdAbi{static_cast<std::int64_t>(selection.feature->geometryId)};
        } else if (selection.geometryFile) {
            // The server knows no files of this computer: the polygon is read here and sent.
            const Polygon read = ReadPolygonFile(*selection.geometryFile);
            std::vector<kyr3_api::Point> ring;
            for (const auto& p : read.vertices) ring.push_back({p.x, p.y, p.z});
            polygon.rings.push_back(std::move(ring));
            out.requested_selection_srs = srsToWire(read.srs);
        } else {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the polygon selection is empty.", 1);
        }
        out.selection = polygon;
    } else {
        throw ex::KYRInvalidArgument(std::string(operation) + ": the area limiter has no area.", 1);
    }
    // Partial loading is Mode1 and anything else Mode0; likewise Intersected is Threshold1.
    // areaFromWire makes the reverse choice, so the two have to be changed together.
    out.load_mode = limiter.geometryLoadMode == GeometryLoadMode::Partial ? kyr3_api::AreaLoadMode::Mode1
                                                                         : kyr3_api::AreaLoadMode::Mode0;
    out.load_threshold = limiter.geometryLoadThreshold == GeometryLoadThreshold::Intersected
                             ? kyr3_api::AreaLoadThreshold::Threshold1
                             : kyr3_api::AreaLoadThreshold::Threshold0;
    out.safe_area_width = limiter.safeAreaWidth;
    out.load_primitives_touching_selection = limiter.includePartialBorderSimplexes;
    return out;
}

AreaLimiterPtr areaFromWire(const kyr3_api::AreaLimiterAbi& area) {
    auto out = boost::make_shared<AreaLimiter>();
    Geometry::SRSPtr srs;
    if (area.requested_selection_srs) {
        if (const auto* id = std::get_if<kyr3_api::SrsDbIdAbi>(&area.requested_selection_srs->variant)) {
            srs = Geometry::SRS::FromKYRSRSID(id->id);
        }
    }
    if (const auto* box = std::get_if<kyr3_api::BoundingBox>(&area.selection)) {
        // Adds the three edges to the corner to reach the opposite one. The box from the example
        // in areaToWire gives 10 and 30 for x. Taking the smaller and larger of each pair also
        // orders a box whose edges point in the negative direction.
        const double xs[] = {box->o.x, box->o.x + box->u.u + box->v.u + box->w.u};
        const double ys[] = {box->o.y, box->o.y + box->u.v + box->v.v + box->w.v};
        const double zs[] = {box->o.z, box->o.z + box->u.w + box->v.w + box->w.w};
        const Geometry::KYRbox b{std::min(xs[0], xs[1]), std::max(xs[0], xs[1]), std::min(ys[0], ys[1]),
                                 std::max(ys[0], ys[1]), std::min(zs[0], zs[1]), std::max(zs[0], zs[1])};
        out->area = Area(BoundingBox(b, srs));
    } else if (const auto* polygon = std::get_if<kyr3_api::PolygonAbi>(&area.selection)) {
        std::vector<Geometry::Point3> vertices;
        if (!polygon->rings.empty()) {
            // The first ring is taken, as the client's polygon has one list of vertices, and
            // areaToWire writes a single ring as well.
            for (const auto& p : polygon->rings.front()) vertices.push_back({p.x, p.y, p.z});
        }
        out->area = Area(PolygonSelection(Polygon(std::move(vertices), srs), std::nullopt));
    }
    out->geometryLoadMode =
        area.load_mode == kyr3_api::AreaLoadMode::Mode1 ? GeometryLoadMode::Partial : GeometryLoadMode::Full;
    out->geometryLoadThreshold = area.load_threshold == kyr3_api::AreaLoadThreshold::Threshold1
                                     ? GeometryLoadThreshold::Intersected
                                     : GeometryLoadThreshold::Contained;
    out->safeAreaWidth = area.safe_area_width;
    out->includePartialBorderSimplexes = area.load_primitives_touching_selection;
    return out;
}

}  // namespace

GeometryIdList GrpcNetwork::applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area) {
    // The area is converted before the list is looked at, so an invalid area raises even if there
    // is nothing to filter.
    const auto wire = areaToWire(area, "applySpatialFilter");
    if (geometryIds.empty()) return {};
    const auto passed = exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
        "applySpatialFilter", zelo_filter_feature_list2, state_->full, wire, std::vector<std::int64_t>(geometryIds.begin(), geometryIds.end()));
    // In the caller's order.
    GeometryIdList out;
    // The server's reply just says which features passed. Walking the caller's own list keeps its
    // order and any id that appears in it twice.
    for (const Id id : geometryIds) {
        if (std::any_of(passed.begin(), passed.end(), [id](const auto& f) { return f.id == id; })) out.push_back(id);
    }
    return out;
}

QueryFilterSummaryListPtr GrpcNetwork::listQueryFilterSummaries() {
    const auto owners = GetAllOwners();
    auto list = makeList<QueryFilterSummary>();
    for (const auto& item : exportCall<std::vector<kyr3_api::QueryFilterSummaryAbi>>(
             "listQueryFilterSummaries", zelo_list_query_filter_summaries2, state_->full)) {
        auto summary = boost::make_shared<QueryFilterSummary>();
        summary->id = item.id;
        summary->name = item.name;
        for (const auto& owner : *owners) {
            // The owner's id is looked for among the users; a group with the same number is passed
            // over. Without a match the summary has no owner.
            if (owner->id == static_cast<Id>(item.owner_id) && !owner->getIsGroup()) summary->owner = owner;
        }
        list->push_back(summary);
    }
    return list;
}

namespace {
QueryFilterPtr toQueryFilter(const kyr3_api::QueryFilterAbi& filter, const OwnerListPtr& owners) {
    auto out = boost::make_shared<QueryFilter>();
    out->id = filter.id;
    out->name = filter.name;
    // A filter text that is not set comes back as an empty one, the counterpart of what
    // createQueryFilter does when it sends.
    out->featureClassFilter = filter.fc_filter.value_or("");
    out->attributeFilter = filter.attribute_filter.value_or("");
    if (filter.spatial_filter) out->area = areaFromWire(*filter.spatial_filter);
    for (const auto& owner : *owners) {
        if (owner->id == static_cast<Id>(filter.owner_id) && !owner->getIsGroup()) out->owner = owner;
    }
    return out;
}
}  // namespace

QueryFilterPtr GrpcNetwork::getQueryFilter(Id id) {
    // The server names no kind for a filter it does not have: one it does not list is not found.
    const auto summaries = listQueryFilterSummaries();
    if (std::none_of(summaries->begin(), summaries->end(), [&](const auto& s) { return s->getId() == id; })) {
        throw ex::KYRNotFound("getQueryFilter: query filter " + std::to_string(id) + " not found.", 1);
    }
    // The owners are fetched once more to name the filter's owner, as the reply has just an id.
    return toQueryFilter(exportCall<kyr3_api::QueryFilterAbi>("getQueryFilter", zelo_load_query_filter2, state_->full, id),
                         GetAllOwners());
}

QueryFilterPtr GrpcNetwork::createQueryFilter(const NewQueryFilter& filter) {
    if (filter.name.empty()) throw ex::KYRInvalidArgument("createQueryFilter: a query filter needs a name.", 1);
    // A filter without an owner goes to the logged-in user, so it needs a login that has a KYR
    // user.
    Id ownerId = filter.owner ? filter.owner->id : kInvalidId;
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("createQueryFilter: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    std::optional<kyr3_api::AreaLimiterAbi> area;
    if (filter.area) area = areaToWire(*filter.area, "createQueryFilter");
    // An empty text means that there is no such filter, so it is sent as unset.
    auto text = [](const std::string& t) { return t.empty() ? std::optional<std::string>{} : std::optional<std::string>{t}; };
    const auto stored = exportCall<kyr3_api::QueryFilterAbi>("createQueryFilter", zelo_create_query_filter2, state_->full, area,
                                                             text(filter.attributeFilter), text(filter.featureClassFilter),
                                                             filter.name, static_cast<std::int32_t>(ownerId));
    return toQueryFilter(stored, GetAllOwners());
}

void GrpcNetwork::deleteQueryFilter(Id id) {
    // The server deletes what it finds; a filter it does not know is refused here.
    getQueryFilter(id);
    exportCall<void>("deleteQueryFilter", zelo_delete_query_filters2, state_->full, std::vector<std::int64_t>{id});
}

FeatureClassDescPtr GrpcNetwork::CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                            const std::string& name, const std::string& description) {
    if (name.empty()) throw ex::KYRInvalidArgument("CreateFeatureClassSnapshot: a feature class needs a name.", 1);
    // The copy goes to one of the caller's own owners (the user or its groups), any for an admin.
    if (!isSuperUserConnection()) {
        const auto mine = GetOwners();
        // Id and kind both have to match, so a group with the user's number does not pass as the
        // user. The exception carries the owner's name and kind in fields of their own for the
        // caller to show.
        if (std::none_of(mine->begin(), mine->end(),
                         [&](const OwnerPtr& o) { return o->id == owner.id && o->getIsGroup() == owner.getIsGroup(); })) {
            ex::OwnerNotAvailable error("CreateFeatureClassSnapshot: the owner " + owner.name + " is not available.", 1);
            error.ownerName = owner.name;
            error.ownerIsGroup = owner.getIsGroup();
            throw error;
        }
    }
    const auto classes = ListFeatureClasses();
    for (const auto& existing : *classes) {
        // The name has to be new just for the owner the copy goes to; the source class may have
        // the same one.
        if (existing->owner && existing->owner->id == owner.id && sameName(existing->name, name)) {
            throw ex::NameAlreadyExists("CreateFeatureClassSnapshot: " + existing->getFullName() + " exists already.", 1);
        }
    }
    const auto created = exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "CreateFeatureClassSnapshot", zelo_create_feature_class_snapshot2, state_->full, name, description,
        static_cast<std::int32_t>(owner.id), featureClass.id);
    return toDetailed(created)->getSimpleDesc();
}

std::pair<FeatureClassDescPtr, FeatureDescListPtr> GrpcNetwork::CreateFeatureSelectionSnapshot(
    const FeatureDescListPtr& features, const Owner& owner, const std::string& name, const std::string& description,
    const AreaLimiterPtr& area) {
    Utils::checkPointer(features);
    if (features->empty()) throw ex::KYRInvalidArgument("CreateFeatureSelectionSnapshot: the selection is empty.", 1);
    // The geometry ids are gathered before any call, and a null entry raises here instead of in
    // the middle of the copy.
    std::vector<std::int64_t> ids;
    for (const auto& feature : *features) {
        Utils::checkPointer(feature);
        ids.push_back(feature->geometryId);
    }
    std::optional<kyr3_api::AreaLimiterAbi> wireArea;
    if (area) wireArea = areaToWire(*area, "CreateFeatureSelectionSnapshot");
    const auto copy = exportCall<kyr3_api::FeatureSelectionCopyAbi>("CreateFeatureSelectionSnapshot", zelo_copy_feature_selection2,
                                                                    state_->full, name, description,
                                                                    static_cast<std::uint32_t>(owner.id), ids, wireArea);
    auto rejected = makeList<FeatureDesc>();
    // The server may leave features out of the copy, for instance when an area is given, and names
    // them by id. The second part of the result holds copies of the caller's records for them, in
    // the caller's order.
    for (const auto& feature : *features) {
        if (std::find(copy.rejected_feature_ids.begin(), copy.rejected_feature_ids.end(), feature->geometryId) !=
            copy.rejected_feature_ids.end()) {
            rejected->push_back(boost::make_shared<FeatureDesc>(*feature));
        }
    }
    return {toDetailed(copy.feature_class)->getSimpleDesc(), rejected};
}

// ---- textures and hulls ------------------------------------------------------------------------

void GrpcNetwork::uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture) {
    // Tested first, so that a wrong path does not reach the server as a failed stream.
    if (!std::filesystem::is_regular_file(path)) throw ex::FileNotExists("uploadTextureForGeometry: no file " + path + ".", 1);
    // A texture the geometry has already is replaced through the update stream.
    exportCall<void>("uploadTextureForGeometry", hasTexture ? zelo_stream_texture_update_for_tin2 : zelo_stream_texture_for_tin2,
                     state_->full, static_cast<std::uint64_t>(geometryId), path);
}

// Works in two ways, depending on the path: into an existing folder under the name the server
// stores, or to exactly the file that is named.
void GrpcNetwork::downloadTextureForGeometry(Id geometryId, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code isFolder;
    if (fs::is_directory(path, isFolder)) {
        // Into a folder: the core writes the stored name as one sanitised component there and
        // never replaces a file.
        const auto before = std::distance(fs::directory_iterator(path), fs::directory_iterator());
        exportCall<void>("downloadTextureForGeometry", zelo_test_download_texture_for_tin2, state_->full,
                         static_cast<std::uint64_t>(geometryId), path);
        // An unchanged number of entries means that nothing was written. Counting is enough
        // because an existing file is not replaced, so a download that took place adds an entry.
        if (std::distance(fs::directory_iterator(path), fs::directory_iterator()) == before)
            throw ex::KYRNotFound("downloadTextureForGeometry: the geometry has no texture.", 1);
        return;
    }
    // The server's texture is written into a fresh folder beside the target under its stored
    // name, then moved to the path the caller asked for.
    const fs::path target(path);
    // The folder lies beside the target, so the rename at the end stays within one file system and
    // does not have to copy. The geometry's id and the process id in its name keep two downloads
    // at the same time apart.
    const fs::path folder = (target.has_parent_path() ? target.parent_path() : fs::path(".")) /
                            (".texture-" + std::to_string(geometryId) + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    // Clears what an interrupted run with the same ids may have left, since an old file in the
    // folder would be taken for the new texture.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    try {
        exportCall<void>("downloadTextureForGeometry", zelo_test_download_texture_for_tin2, state_->full,
                         static_cast<std::uint64_t>(geometryId), folder.string());
        std::optional<fs::path> written;
        // The stored name is not known beforehand, so the folder is searched for the file that was
        // written.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) written = entry.path();
        }
        if (!written) throw ex::KYRNotFound("downloadTextureForGeometry: the geometry has no texture.", 1);
        // On the platforms this file is built for, the rename replaces an existing file of that
        // name in one step, so the target holds either the old texture or the complete new one.
        fs::rename(*written, target);
    } catch (...) {
        // The folder is removed on failure too, and the error of the removal is ignored so that
        // the real cause reaches the caller.
        fs::remove_all(folder, ignored);
        throw;
    }
    fs::remove_all(folder, ignored);
}

void GrpcNetwork::uploadLatestHullForGeometry(Id geometryId, const std::string& path) {
    // Hulls come from GOCAD PLine and shapefiles, read by the core's readers.
    namespace fs = std::filesystem;
    const fs::path file(path);
    if (!fs::is_regular_file(file)) throw ex::FileNotExists("uploadLatestHullForGeometry: no file " + path + ".", 1);
    kyr3_api::UploadHullGeometryRequestAbi request;
    // The extension decides on the reader and is compared without regard to case, so ".PL" works
    // like ".pl".
    if (boost::iequals(file.extension().string(), ".pl")) {
        request.file_format = kyr_helper::FileFormat::GOCAD;
    } else if (boost::iequals(file.extension().string(), ".shp")) {
        request.file_format = kyr_helper::FileFormat::SHP;
    } else {
        throw ex::KYRInvalidArgument("uploadLatestHullForGeometry: a hull is read from a GOCAD PLine (.pl) or a shapefile (.shp).", 1);
    }
    // Made absolute first, because a bare file name such as "hull.shp" has no parent folder and
    // would give the request an empty path.
    request.file_path = fs::absolute(file).parent_path().string();
    request.main_file_name = file.filename().string();
    request.geometry_id = geometryId;
    exportCall<kyr3_api::GeometryHull>("uploadLatestHullForGeometry", zelo_upload_latest_geometry_hull2, state_->full, request);
}

void GrpcNetwork::calculateConcaveHull(Id geometryId) {
    exportCall<kyr3_api::GeometryHull>("calculateConcaveHull", zelo_calculate_concave_hull2, state_->full, geometryId,
                                          std::int32_t{3}, std::int32_t{1}, false);
}

void GrpcNetwork::deleteLatestGeometryHull(Id geometryId) {
    // The server's refusal for a geometry without a hull names no kind of its own: ask first.
    if (!exportCall<bool>("deleteLatestGeometryHull", zelo_has_geometry_hull2, state_->full, geometryId))
        throw ex::KYRNotFound("deleteLatestGeometryHull: geometry " + std::to_string(geometryId) + " has no hull.", 1);
    exportCall<void>("deleteLatestGeometryHull", zelo_remove_latest_geometry_hull2, state_->full, geometryId);
}

// ---- downloads into files ----------------------------------------------------------------------
// The feature API's downloads write with the core's writers: into the caller's folder, named
// after the feature by the core (its names never leave the folder), or into memory.

namespace {

// The type of the options selects the writer, and their default values apply unless the overload
// below changes them. GLTF and GLB share one writer. A format without a case, such as I3S, raises.
kyr_writers::WriterOptionsAbi writerOptionsOf(RequestFormats format) {
    namespace w = kyr_writers::writer_options;
    switch (format) {
        case RequestFormats::SFS: return w::Sfs{};
        case RequestFormats::GOCAD: return w::Gocad{};
        case RequestFormats::GLTF:
        case RequestFormats::GLB: return w::Gltf{};
        case RequestFormats::TILES3D: return w::Tiles3D{};
        case RequestFormats::RESQML: return w::Resqml{};
        case RequestFormats::KML: return w::Kml{};
        case RequestFormats::PARAVIEW: return w::VtkBin{};
        case RequestFormats::IFC: return w::Ifc{};
        case RequestFormats::NETCDF: return w::Netcdf{};
        case RequestFormats::ISATIS: return w::Isatis{};
        case RequestFormats::USD: return w::Usd{};
        case RequestFormats::GEOJSON: return w::GeoJson{};
        case RequestFormats::CSV: return w::Csv{};
        case RequestFormats::DXF: return w::DXF{};
        case RequestFormats::OBJ: return w::Obj{};
        case RequestFormats::STL: return w::Stl{};
        case RequestFormats::SEGY: return w::Segy{};
        case RequestFormats::GEOTIFF: return w::GeoTiff{};
        case RequestFormats::SHAPEFILE: return w::Shp{};
        case RequestFormats::GEOPACKAGE: return w::Gpkg{};
    }
    throw ex::KYRInvalidArgument("Unknown download format " + std::to_string(static_cast<int>(format)) + ".", 1);
}

/// Reads the caller's writer options (name -> text) into the options of the format's writer. A
/// name the format does not know, or a text that is not a value of the option, is refused naming
/// the option, so that no setting is dropped without a word.
class OptionReader {
public:
    // Keeps a reference to the caller's map, so a reader must not outlive it.
    OptionReader(const char* operation, const std::map<std::string, std::string>& options)
        : operation_(operation), options_(options) {}

    // Each look-up that finds its name marks it as used. requireAllUsed relies on that, so options
    // have to be read through this function and not from the map directly.
    const std::string* text(const std::string& name) {
        auto it = options_.find(name);
        if (it == options_.end()) return nullptr;
        used_.insert(name);
        return &it->second;
    }
    // Without the option `out` keeps its value, which is how the writer's default stays in force.
    void flag(const std::string& name, bool& out) {
        if (const auto* t = text(name)) {
            if (boost::iequals(*t, "true")) out = true;
            else if (boost::iequals(*t, "false")) out = false;
            else refuse(name, *t);
        }
    }
    template <typename N>
    std::optional<N> number(const std::string& name) {
        const auto* t = text(name);
        if (t == nullptr) return std::nullopt;
        N value{};
        // The whole text has to be the number: "12" passes, while "12abc", " 12" and an empty text
        // are refused. A value too large for the type fails as well, such as "300" for an 8-bit
        // number.
        const auto [end, error] = std::from_chars(t->data(), t->data() + t->size(), value);
        if (error != std::errc() || end != t->data() + t->size()) refuse(name, *t);
        return value;
    }
    /// The index of the text among `choices` ("0", "1", ...).
    std::optional<unsigned> choice(const std::string& name, unsigned choices) {
        const auto index = number<unsigned>(name);
        // With two choices "0" and "1" are accepted and "2" is refused. A negative index fails
        // already when it is read as an unsigned number.
        if (index && *index >= choices) refuse(name, *text(name));
        return index;
    }
    // Has to be called after the last option has been read, since it reports whatever no one has
    // asked for.
    void requireAllUsed(RequestFormats format) const {
        for (const auto& [name, value] : options_) {
            if (!used_.contains(name)) {
                throw ex::KYRInvalidArgument(std::string(operation_) + ": the writer of format " +
                                                 std::to_string(static_cast<int>(format)) + " has no option " + name + ".",
                                             1);
            }
        }
    }

private:
    [[noreturn]] void refuse(const std::string& name, const std::string& value) const {
        throw ex::KYRInvalidArgument(std::string(operation_) + ": " + value + " is no value of the writer option " + name + ".", 1);
    }

    const char* operation_;
    const std::map<std::string, std::string>& options_;
    std::set<std::string> used_;
};

kyr_writers::WriterOptionsAbi writerOptionsOf(RequestFormats format, const WriterOptionsPtr& given, const char* operation) {
    namespace w = kyr_writers::writer_options;
    auto options = writerOptionsOf(format);
    // Without options the defaults are returned right away, which also spares a look at the
    // format.
    if (!given || given->options.empty()) return options;
    OptionReader read(operation, given->options);
    // Each branch reads the names its writer knows. A format without a branch reads none, so any
    // option given for it is refused by requireAllUsed at the end.
    if (auto* segy = std::get_if<w::Segy>(&options.value)) {
        read.flag("write_original_segy_header", segy->write_original_text_header);
    } else if (auto* obj = std::get_if<w::Obj>(&options.value)) {
        read.flag("write_normals", obj->write_normals);
        // The choices in the order the download panel lists them: Z, Y and right, left.
        if (const auto axis = read.choice("up_axis", 2)) obj->up_axis = *axis == 0 ? kyr_writers::UpAxis::Z : kyr_writers::UpAxis::Y;
        if (const auto hand = read.choice("handedness", 2)) {
            obj->coordinate_orientation = *hand == 0 ? kyr_writers::CoordinateOrientation::RightHanded
                                                     : kyr_writers::CoordinateOrientation::LeftHanded;
        }
    } else if (auto* kml = std::get_if<w::Kml>(&options.value)) {
        if (const auto* srs = read.text("global_srs")) kml->alt_global_projection = *srs;
        const auto* from = read.text("geoid_source_srs");
        const auto* to = read.text("geoid_target_srs");
        // True when exactly one of the two is given. Neither means no correction and both mean
        // one; half a correction could not be computed.
        if ((from == nullptr) != (to == nullptr)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": a geoid correction needs its source and its target SRS.", 1);
        }
        if (from != nullptr) kml->geoid_correction = kyr_writers::ProjHeightCorrection{*from, *to};
        // Stays unset without the option, and then the writer's own radius applies.
        kml->radius_a = read.number<double>("semi_major_axis");
        kml->radius_b = read.number<double>("semi_minor_axis");
    } else if (auto* tiles = std::get_if<w::Tiles3D>(&options.value)) {
        tiles->tiling_threshold = read.number<std::uint64_t>("tiling_threshold");
        tiles->max_lod = read.number<std::uint8_t>("max_levels");
        read.flag("write_normals", tiles->write_normals);
    } else if (auto* gltf = std::get_if<w::Gltf>(&options.value)) {
        read.flag("write_normals", gltf->write_normals);
    } else if (auto* gocad = std::get_if<w::Gocad>(&options.value)) {
        read.flag("write_attributes", gocad->gocad_write_feature_attributes);
        read.flag("one_file_per_part", gocad->gocad_write_geometries_as_separate_file);
    }
    // Turns a misspelled option, or one meant for another format, into an error that names it.
    read.requireAllUsed(format);
    return options;
}

/// Names the archive that several features are written into, for the formats that gather them.
void nameArchive(kyr_writers::WriterOptionsAbi& options, const std::string& name) {
    namespace w = kyr_writers::writer_options;
    // Just these four formats take an archive name. For any other format the options stay as they
    // are and the name has no effect.
    if (auto* o = std::get_if<w::Gpkg>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Shp>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Ifc>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Tiles3D>(&options.value)) o->use_preexisting_archive = name;
}


void requireFolder(const std::string& directory, const char* operation) {
    if (!std::filesystem::is_directory(directory)) {
        throw ex::FileNotExists(std::string(operation) + ": the folder " + directory + " does not exist.", 1);
    }
}

/// A written file's name relative to the folder when it lies inside it.
std::string relativeName(const std::string& directory, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path path(file);
    // A relative name is returned as it is. For the folder "/out" the file "/out/a/top.ts" becomes
    // "a/top.ts", while "/tmp/top.ts" lies outside and keeps its full path.
    if (!path.is_absolute()) return file;
    std::error_code error;
    const auto relative = fs::relative(path, fs::path(directory), error);
    if (error || relative.empty() || *relative.begin() == "..") return file;
    return relative.string();
}

kyr3_api::DownloadParamsAbi downloadParams(const std::vector<Id>& ids, const Geometry::SRSPtr& srs,
                                           const AreaLimiterPtr& area, bool lock, Id commitKey,
                                           const std::optional<std::vector<Id>>& simplexProperties, const char* operation) {
    kyr3_api::DownloadParamsAbi params;
    params.feature_ids.assign(ids.begin(), ids.end());
    // One colour map choice per feature: none.
    params.colormap_ids.assign(ids.size(), std::nullopt);
    params.requested_srs = srsToWire(srs);
    // 0 asks for the latest version; a commit key travels as the load request's version choice.
    if (commitKey > 0) {
        // The commit is stated twice, as the key and as the version selector, and both have to
        // name the same one.
        params.commit_key = static_cast<std::uint32_t>(commitKey);
        params.version_selector = kyr3_api::version_selector::Second{commitKey};
    }
    params.lock = lock;
    // No list and an empty list both mean every property.
    if (simplexProperties && !simplexProperties->empty()) {
        // Sent just for a list with entries, because an empty one would read as a wish for no
        // property at all.
        params.simplex_property_ids = std::vector<std::int64_t>(simplexProperties->begin(), simplexProperties->end());
    }
    if (area) params.area_limiter = areaToWire(*area, operation);
    return params;
}

}  // namespace

// Downloads one feature into files in the given folder. Folder, options and area are checked
// before the request goes out. The result names the files relative to the folder and carries the
// lock key, if a lock was asked for, and a record that ties the files to the geometry.
StreamedSaveResultPtr GrpcNetwork::SaveFeatureStreamed(
    const std::string& directory, const FeatureDesc& feature, RequestFormats format, const Geometry::SRSPtr& srs,
    const AreaLimiterPtr& area, bool lock, int /*downloadValue*/, const std::optional<std::vector<Id>>& simplexProperties,
    const WriterOptionsPtr& writerOptions, const std::optional<TilingParameters>& tiling,
    const std::optional<std::int64_t>& commitKey, const std::optional<Geometry::Point3>& shift,
    const std::optional<MeshSimplificationParameters>& simplification) {
    requireFolder(directory, "SaveFeatureStreamed");
    kyr3_api::DownloadSaveFileRequestAbi request;
    request.download_params.writer_options = writerOptionsOf(format, writerOptions, "SaveFeatureStreamed");
    request.output_path = directory;
    request.download_params.params = downloadParams({feature.geometryId}, srs, area, lock,
                                                    commitKey.value_or(kInvalidId), simplexProperties, "SaveFeatureStreamed");
    // The transformation consists of a shift and a scale. The scale has to be set to 1 explicitly
    // so that the shift alone takes effect.
    if (shift) {
        kyr3_api::CustomTransformationAbi move;
        move.translate = {shift->x, shift->y, shift->z};
        move.scale = {1, 1, 1};
        request.download_params.params.custom_transformation = move;
    }
    if (tiling) {
        kyr3_api::TilingParametersAbi t;
        t.values = {tiling->xOrigin, tiling->yOrigin, tiling->xSize, tiling->ySize};
        request.download_params.params.tiling = t;
    }
    if (simplification) {
        request.download_params.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{simplification->targetRatio, simplification->keepBorder};
    }
    const auto saved = exportCall<kyr3_api::SaveResultAbi>("SaveFeatureStreamed", zelo_save_feature2, state_->full, request);
    auto result = boost::make_shared<StreamedSaveResult>();
    for (const auto& file : saved.file_names) result->files.push_back(relativeName(directory, file));
    // A reply without files is treated as a failure, which also makes the access to the first file
    // below valid.
    if (result->files.empty()) throw ex::KYRRuntimeException("SaveFeatureStreamed: nothing was written for " + feature.name + ".", 1);
    result->fileName = result->files.front();
    // Registers the lock that the download took, so the caller can free it later with UnlockByKey.
    if (saved.lock) result->lockKey = lockKeys().keyOf(*saved.lock);
    // When a geometry is made from these files later, setArchiveLowPriority takes the lock and the
    // name from this record, unless the geometry has its own.
    result->archive = boost::make_shared<ObjectArchive>();
    result->archive->geometryId = feature.geometryId;
    result->archive->featureName = feature.name;
    result->archive->commitKey = commitKey.value_or(kInvalidId);
    result->archive->lockKey = result->lockKey;
    result->archive->files = result->files;
    return result;
}

// Passes on to the overload above and adds a small archive file on request. Mind the order of the
// arguments: the lock flag comes before the area here and after it there.
void GrpcNetwork::SaveFeatureStreamed(const std::string& directory, const FeatureDesc& feature, RequestFormats format,
                                      const Geometry::SRSPtr& srs, bool lock, const AreaLimiterPtr& area, Id commitKey,
                                      const std::optional<std::vector<Id>>& simplexProperties, bool writeArchive) {
    const auto result = SaveFeatureStreamed(directory, feature, format, srs, area, lock, 0, simplexProperties, {}, std::nullopt,
                                            std::optional<std::int64_t>(commitKey), std::nullopt, std::nullopt);
    if (!writeArchive) return;
    // The archive names what the download wrote, beside it.
    const auto& ar = *result->archive;
    // The feature's name may hold characters that a file name cannot, such as a slash, so it is
    // cleaned before it becomes part of the path.
    const auto path = std::filesystem::path(directory) / (Utils::SanitizeFileName(ar.featureName) + ".kyrarchive");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Each line holds a field name and its value, separated by a tab. An archive of the same name
    // is overwritten, since the file is opened with trunc.
    out << "geometry\t" << ar.geometryId << "\nfeature\t" << ar.featureName << "\nclass\t" << ar.featureClassName
        << "\nfile\t" << result->fileName << "\nlock\t" << ar.lockKey << "\n";
    // The state of the stream is tested once after writing; it also shows a failure to open the
    // file.
    if (!out) throw ex::FileOpenProblem("SaveFeatureStreamed: cannot write " + path.string() + ".", 1);
}

StreamedSaveResultPtr GrpcNetwork::SaveFeaturesStreamed(
    const std::string& directory, const FeatureClassDesc& featureClass, const GeometryIdList& geometryIds,
    RequestFormats format, const Geometry::SRSPtr& srs, const AreaLimiterPtr& area, Id commitKey,
    const std::optional<std::vector<Id>>& simplexProperties, const std::string& name,
    const std::optional<Geometry::Point3>& shift, const std::optional<std::map<Id, Id>>& idMap,
    const std::string& suffix, const WriterOptionsPtr& writerOptions) {
    // The cheap checks come first, so nothing is asked of the server for a missing folder or an
    // empty selection.
    requireFolder(directory, "SaveFeaturesStreamed");
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("SaveFeaturesStreamed: nothing to save.", 1);
    // The exports carry no mapping of ids into the written files: one asked for is refused rather
    // than dropped.
    if (idMap && !idMap->empty()) {
        throw ex::KYRInvalidArgument("SaveFeaturesStreamed: ids cannot be mapped in downloads of this connection.", 1);
    }
    kyr3_api::DownloadSaveFileRequestAbi request;
    request.download_params.writer_options = writerOptionsOf(format, writerOptions, "SaveFeaturesStreamed");
    // Several features go into one archive named after the given name (else the class) and the
    // suffix, as one component inside the folder.
    const std::string archive = Utils::SanitizeFileName((name.empty() ? featureClass.name : name) + suffix);
    // With an empty name the writer keeps its own default for the archive.
    if (!archive.empty()) nameArchive(request.download_params.writer_options, archive);
    request.output_path = directory;
    // Several features are downloaded without a lock, so the result carries neither a lock key nor
    // an archive record, unlike that of a single feature.
    request.download_params.params =
        downloadParams(geometryIds, srs, area, false, commitKey, simplexProperties, "SaveFeaturesStreamed");
    if (shift) {
        kyr3_api::CustomTransformationAbi move;
        move.translate = {shift->x, shift->y, shift->z};
        move.scale = {1, 1, 1};
        request.download_params.params.custom_transformation = move;
    }
    const auto saved = exportCall<kyr3_api::SaveResultAbi>("SaveFeaturesStreamed", zelo_save_feature2, state_->full, request);
    auto result = boost::make_shared<StreamedSaveResult>();
    for (const auto& file : saved.file_names) result->files.push_back(relativeName(directory, file));
    if (result->files.empty()) throw ex::KYRRuntimeException("SaveFeaturesStreamed: nothing was written.", 1);
    result->fileName = result->files.front();
    return result;
}

boost::shared_ptr<std::string> GrpcNetwork::GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey) {
    // A key of 0 or less asks for the latest version and needs no check.
    if (commitKey > 0) {
        // A commit the server does not list is no version of the feature.
        const auto commits = ListCommits();
        if (std::none_of(commits->begin(), commits->end(), [&](const auto& c) { return c->getKey() == commitKey; })) {
            throw ex::KYRNotFound("GetSimplexPropertiesAsCsv: commit " + std::to_string(commitKey) + " not found.", 1);
        }
    }
    kyr3_api::DownloadRequestAbi request;
    // No SRS, no area and no choice of properties: the text holds each property of the whole
    // feature in its stored coordinates.
    request.params = downloadParams({feature.geometryId}, {}, {}, false, commitKey, std::nullopt, "GetSimplexPropertiesAsCsv");
    request.writer_options = writerOptionsOf(RequestFormats::CSV);
    const auto downloaded =
        exportCall<kyr3_api::DownloadResultAbi>("GetSimplexPropertiesAsCsv", zelo_download_feature2, state_->full, request);
    for (const auto& file : downloaded.files) {
        // The download may bring several files, of which the first with the ending ".csv", in any
        // case, is taken. The content is returned as text and nothing is written to disk.
        if (boost::iends_with(file.name, ".csv")) {
            return boost::make_shared<std::string>(file.content.begin(), file.content.end());
        }
    }
    throw ex::KYRRuntimeException("GetSimplexPropertiesAsCsv: the download of " + feature.name + " holds no CSV file.", 1);
}

LockInfoListPtr GrpcNetwork::GetLocks() {
    // The server lists locks per feature: the locked features of every class the user sees.
    auto list = makeList<LockInfo>();
    // Takes one call for the classes, one per class for its features and one per locked feature
    // for the locks, so it grows with the size of the storage.
    const auto classes = ListFeatureClasses();
    for (const auto& cls : *classes) {
        for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
                 "GetLocks", zelo_list_features_of_class2, state_->stable, cls->id)) {
            // The state in the listing spares the call for the locks of features that have none.
            if (feature.lock_state == kyr3_api::FeatureLockStateAbi::State0) continue;
            for (const auto& lock : exportCall<std::vector<kyr3_api::LockInfoAbi>>("GetLocks", zelo_get_lock_infos,
                                                                                   state_->stable, feature.id)) {
                auto info = boost::make_shared<LockInfo>();
                // The same table serves GetLockInfo and LockGeometry, so a lock has the same key
                // wherever it is reported in this process.
                info->lockKey = lockKeys().keyOf(lock.lock);
                info->geometryIds = {feature.id};
                info->userName = lock.owner;
                info->lockedAtMs = timeMs(lock.created_at);
                info->lockState = lock.lock_state == kyr3_api::FeatureLockStateAbi::State1 ? 2 : 1;
                list->push_back(info);
            }
        }
    }
    return list;
}

const std::map<std::string, std::string, std::less<>>& GrpcNetwork::notOffered() {
    // The transparent comparison std::less<> lets `offers` look up a string_view without making a
    // std::string of it. The map holds the reason for each operation beside its name.
    static const std::map<std::string, std::string, std::less<>> list{
        {"ExecuteScript", "the storage protocol has no service that runs scripts"},
        {"UpdateTableValuesInternal", "the internal tables of the server are not reachable over the exported "
                                      "interface; rows of the listed tables are written through UpdateTableValues"},
    };
    return list;
}

bool GrpcNetwork::offers(std::string_view operation) const { return !notOffered().contains(operation); }

void GrpcNetwork::throwNotAvailable(const char* operation) const {
    // A closed connection is reported first, so the caller is not told that an operation is
    // missing when the connection is the problem.
    if (!isConnected()) throw ex::NoConnection(std::string(operation) + ": the connection is closed.", 1);
    NetworkInterface::throwNotAvailable(operation);
}

void GrpcNetwork::UpdateTableValuesInternal(const Record& /*row*/) { notAvailable("UpdateTableValuesInternal"); }

std::string GrpcNetwork::compute_histogram(const long& geometryId, const std::string& propertyName,
                                           const std::string& options) const {
    return exportCall<std::string>("compute_histogram", zelo_compute_histogram2, state_->full,
                                   std::int64_t{geometryId}, propertyName, options);
}

}  // namespace KYR::ClientUtils

// ---- section cuts ---------------------------------------------------------------------------------

// The replies of the horizontal section and borehole exports, read as they are written.
namespace kyr_api3_cuts {
// Points, lines and polygons have types of their own, although lines and polygons hold the same
// data: the variant below tells the kinds apart by type.
struct HorizontalPoints {
    std::vector<kyr3_api::Point> value;
};
struct HorizontalLines {
    std::vector<std::vector<kyr3_api::Point>> value;
};
struct HorizontalPolygons {
    std::vector<std::vector<kyr3_api::Point>> value;
};
using HorizontalResult = std::variant<kyr3_api::CrossSectionNoIntersection, HorizontalPoints, HorizontalLines,
                                      HorizontalPolygons>;
struct HorizontalItem {
    std::int64_t feature_id = 0;
    HorizontalResult result;
};
struct BoreholePoints {
    std::vector<kyr3_api::Point> value;
};
// A borehole can run through a body, which gives a stretch with two ends. CutFeatures turns each
// into a line of two points.
struct BoreholeSegment {
    kyr3_api::Point origin;
    kyr3_api::Point destination;
};
struct BoreholeSegments {
    std::vector<BoreholeSegment> value;
};
using BoreholeResult = std::variant<kyr3_api::CrossSectionNoIntersection, BoreholePoints, BoreholeSegments>;
}  // namespace kyr_api3_cuts

// The macros name each record's fields to the codec that decodes the replies. They stand outside
// any namespace, after the structs, and list the fields in the order in which they are declared.
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalPoints, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalLines, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalPolygons, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalItem, feature_id, result);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholePoints, value);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholeSegment, origin, destination);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholeSegments, value);

namespace KYR::ClientUtils {

namespace {

CutPoint cutPoint(const kyr3_api::Point& p) { return {p.x, p.y, p.z}; }

CutLine cutLine(const std::vector<kyr3_api::Point>& points) {
    CutLine out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(cutPoint(p));
    return out;
}

}  // namespace

// Cuts the features by a vertical section, a horizontal map or a borehole and collects points,
// lines and polygons per feature. With a property named in the request a second stage adds its
// values: it fetches the triangles that the cut meets and the values at the vertices, and
// CarryVertexValues joins them.
std::vector<FeatureCut> GrpcNetwork::CutFeatures(const CutRequest& request, const std::vector<Id>& geometryIds) {
    // Coordinates travel in the request's SRS, or else in the SRS of the node's data.
    kyr3_api::RequestSrsAbi srs;
    if (auto wire = srsToWire(request.srs)) {
        srs = std::move(*wire);
    } else {
        // Without an SRS in the request the box of the node is asked for, just to learn the SRS
        // its data is in.
        const auto box = exportCall<kyr3_api::DivaBboxAbi>("CutFeatures", zelo_get_bbox_from_diva2, state_->full,
                                                           std::int64_t{request.node},
                                                           std::optional<kyr3_api::RequestSrsAbi>{});
        srs.variant = kyr3_api::SrsDbIdAbi{box.srs_id};
    }
    const std::vector<std::int64_t> ids(geometryIds.begin(), geometryIds.end());
    std::vector<FeatureCut> out;
    auto cutOf = [&](std::int64_t id) -> FeatureCut& {
        // Finds the feature's cut or adds an empty one, so several results for one feature are
        // gathered in one place. The reference is valid until the next call, because adding an
        // entry may move the others.
        for (auto& c : out) {
            if (c.geometryId == id) return c;
        }
        FeatureCut c;
        c.geometryId = id;
        out.push_back(std::move(c));
        return out.back();
    };
    switch (request.kind) {
        case CutKind::Section: {
            std::vector<kyr3_api::Point2> line;
            // The section stands upright on a line in the plane, so the path's x and y are enough;
            // the heights come from the depth range.
            for (const auto& p : request.path) line.push_back({p[0], p[1]});
            kyr3_api::CrossSectionParametersAbi parameters;
            parameters.min_height = request.depthRange.zmin;
            parameters.max_height = request.depthRange.zmax;
            parameters.point_projection_distance = request.pointProjectionDistance.value;
            for (const auto& item : exportCall<std::vector<kyr3_api::FeatureCrossSectionAbi>>(
                     "CutFeatures", zelo_cross_section_from_features, state_->full, ids, srs, line, parameters)) {
                FeatureCut& c = cutOf(item.feature_id);
                if (const auto* points = std::get_if<kyr3_api::CrossSectionMultiPoints>(&item.result)) {
                    // The reply groups its parts in two levels, which are joined into one flat
                    // list per feature. The same is done for lines and polygons below.
                    for (const auto& multi : points->value) {
                        for (const auto& p : multi) c.points.push_back(cutPoint(p));
                    }
                } else if (const auto* lines = std::get_if<kyr3_api::CrossSectionMultiLineStrings>(&item.result)) {
                    for (const auto& multi : lines->value) {
                        for (const auto& l : multi) c.lines.push_back(cutLine(l));
                    }
                } else if (const auto* polygons = std::get_if<kyr3_api::CrossSectionMultiPolygons>(&item.result)) {
                    for (const auto& multi : polygons->value) {
                        for (const auto& r : multi) c.polygons.push_back(cutLine(r));
                    }
                }
            }
            break;
        }
        case CutKind::Map: {
            // The map lies beside its line: the rectangle's centre line is the line moved half the
            // width to that side.
            const auto& a = request.path.at(0);
            // at() raises for a path with fewer than two points, before anything is sent.
            const auto& b = request.path.at(1);
            const double dx = b[0] - a[0], dy = b[1] - a[1];
            const double length = std::hypot(dx, dy);
            const double side = request.direction == MapImageDirection::Left ? 1.0 : -1.0;
            // (-dy, dx) divided by the length is the unit vector to the left of the line. For a
            // line from (0, 0) to (10, 0) and a width of 4, Left gives the shift (0, 2), so the
            // centre line runs from (0, 2) to (10, 2); Right gives (0, -2).
            const double nx = -dy / length * side * request.width / 2, ny = dx / length * side * request.width / 2;
            kyr3_api::Rectangle2 rectangle;
            rectangle.segment.origin = {a[0] + nx, a[1] + ny};
            rectangle.segment.destination = {b[0] + nx, b[1] + ny};
            rectangle.width = request.width;
            for (const auto& item : exportCall<std::vector<kyr_api3_cuts::HorizontalItem>>(
                     "CutFeatures", zelo_horizontal_section_from_features, state_->full, ids, srs, rectangle,
                     request.depth, std::optional<double>{})) {
                FeatureCut& c = cutOf(item.feature_id);
                if (const auto* points = std::get_if<kyr_api3_cuts::HorizontalPoints>(&item.result)) {
                    for (const auto& p : points->value) c.points.push_back(cutPoint(p));
                } else if (const auto* lines = std::get_if<kyr_api3_cuts::HorizontalLines>(&item.result)) {
                    for (const auto& l : lines->value) c.lines.push_back(cutLine(l));
                } else if (const auto* polygons = std::get_if<kyr_api3_cuts::HorizontalPolygons>(&item.result)) {
                    for (const auto& r : polygons->value) c.polygons.push_back(cutLine(r));
                }
            }
            break;
        }
        case CutKind::Borehole: {
            const auto& start = request.path.at(0);
            const kyr3_api::Ray3 ray{{start[0], start[1], start[2]},
                                     {request.rayDirection[0], request.rayDirection[1], request.rayDirection[2]}};
            // The export takes a single feature, so there is one call per id, unlike for the other
            // two kinds.
            for (const std::int64_t id : ids) {
                const auto result = exportCall<kyr_api3_cuts::BoreholeResult>(
                    "CutFeatures", zelo_borehole_from_feature, state_->full, id, srs, ray, request.maxLength.value);
                // An entry is added just for a feature that the ray meets; a result without an
                // intersection matches neither branch.
                if (const auto* points = std::get_if<kyr_api3_cuts::BoreholePoints>(&result)) {
                    FeatureCut& c = cutOf(id);
                    for (const auto& p : points->value) c.points.push_back(cutPoint(p));
                } else if (const auto* segments = std::get_if<kyr_api3_cuts::BoreholeSegments>(&result)) {
                    FeatureCut& c = cutOf(id);
                    for (const auto& s : segments->value) c.lines.push_back({cutPoint(s.origin), cutPoint(s.destination)});
                }
            }
            break;
        }
    }
    // Features the cut misses are left out.
    std::erase_if(out, [](const FeatureCut& c) { return c.empty(); });
    // Without a property the cut is complete, and the further calls per feature are spared.
    if (request.property.empty()) return out;

    // A cut coloured by a property carries its values: the vertices' values come from the feature's
    // simplex property values, those inside triangles are interpolated in the triangles that the
    // property section of the same cut meets. A feature without the property keeps no-data values.
    // Only the triangles' corners are used, not the server's colours: no property parameter.
    const std::int64_t parameter = 0;
    for (auto& c : out) {
        // Each feature is asked for on its own, so a failure costs the values of this one and not
        // of the others.
        const std::vector<std::int64_t> one{c.geometryId};
        std::vector<std::array<CutPoint, 3>> triangles;
        auto addTriangle = [&](const kyr3_api::TriangleWithColorAbi& t) {
            triangles.push_back({cutPoint(t.a), cutPoint(t.b), cutPoint(t.c)});
        };
        try {
            // A borehole's hits on surfaces lie in the vertical plane through the ray: the property
            // section along the ray's plan line (a short line across a vertical ray) meets their
            // triangles.
            std::vector<kyr3_api::Point2> boreholeLine;
            // Just hits on surfaces need triangles, and these appear as points. The line stays
            // empty for any other cut, which the conditions below use to tell the cases apart.
            if (request.kind == CutKind::Borehole && !c.points.empty()) {
                double ux = request.rayDirection[0], uy = request.rayDirection[1];
                const double plan = std::hypot(ux, uy);
                // A vertical ray has no direction in the plane, and dividing by a length near 0
                // would give useless numbers. Any direction does then, and the x axis is taken.
                if (plan < 1e-9) {
                    ux = 1;
                    uy = 0;
                } else {
                    ux /= plan;
                    uy /= plan;
                }
                const auto& s0 = request.path.at(0);
                // Both start at 0, the ray's own start, so the line covers it even if the hits lie
                // on one side.
                double lo = 0, hi = 0;
                for (const auto& p : c.points) {
                    // The distance of the hit from the start, measured along the ray's direction
                    // in the plane: for the direction (0.6, 0.8) and a hit 3 further in x and 4 in
                    // y it is 5.
                    const double along = (p[0] - s0[0]) * ux + (p[1] - s0[1]) * uy;
                    lo = std::min(lo, along);
                    hi = std::max(hi, along);
                }
                // The line is made longer by 1 at both ends, so that it has a length even for a
                // single hit. A vertical ray at (100, 50) gives the line from (99, 50) to (101,
                // 50).
                boreholeLine = {{s0[0] + (lo - 1) * ux, s0[1] + (lo - 1) * uy}, {s0[0] + (hi + 1) * ux, s0[1] + (hi + 1) * uy}};
            }
            // A section needs this just when it has lines: they cross triangles and have to be
            // interpolated inside them.
            if ((request.kind == CutKind::Section && !c.lines.empty()) || !boreholeLine.empty()) {
                std::vector<kyr3_api::Point2> line = boreholeLine;
                if (line.empty()) {
                    for (const auto& p : request.path) line.push_back({p[0], p[1]});
                }
                kyr3_api::PropertyCrossSectionParametersAbi parameters;
                // The height limits belong to a section. For a borehole they stay at their
                // defaults, since the hits may lie at any depth along the ray.
                if (boreholeLine.empty()) {
                    parameters.min_height = request.depthRange.zmin;
                    parameters.max_height = request.depthRange.zmax;
                    parameters.point_projection_distance = request.pointProjectionDistance.value;
                }
                for (const auto& item : exportCall<std::vector<kyr3_api::FeaturePropertyCrossSectionAbi>>(
                         "CutFeatures", zelo_property_cross_section_from_features, state_->full, one, srs,
                         request.property, parameter, line, parameters)) {
                    if (const auto* groups = std::get_if<kyr3_api::SectionTriangleGroups>(&item.result)) {
                        for (const auto& group : groups->value)
                            for (const auto& t : group) addTriangle(t);
                    }
                }
            } else if (request.kind == CutKind::Map && !c.lines.empty()) {
                // Builds the same rectangle as the map cut above, so the triangles found are the
                // ones its lines run through. A change to one computation has to be made in the
                // other too.
                const auto& a = request.path.at(0);
                const auto& b = request.path.at(1);
                const double dx = b[0] - a[0], dy = b[1] - a[1];
                const double length = std::hypot(dx, dy);
                const double side = request.direction == MapImageDirection::Left ? 1.0 : -1.0;
                const double nx = -dy / length * side * request.width / 2, ny = dx / length * side * request.width / 2;
                kyr3_api::Rectangle2 rectangle;
                rectangle.segment.origin = {a[0] + nx, a[1] + ny};
                rectangle.segment.destination = {b[0] + nx, b[1] + ny};
                rectangle.width = request.width;
                for (const auto& item : exportCall<std::vector<kyr3_api::PropertyHorizontalSectionResultAbi>>(
                         "CutFeatures", zelo_horizontal_property_section_from_features, state_->full, one, srs,
                         request.property, parameter, rectangle, request.depth, kyr3_api::ExtraValuesAbi{})) {
                    if (const auto* flat = std::get_if<kyr3_api::SectionTriangles>(&item.result)) {
                        for (const auto& t : flat->value) addTriangle(t);
                    }
                }
            }
        } catch (const std::exception& error) {
            // The cut itself is already known at this point, so a failed property section is
            // reported as a warning and the feature goes on with its vertex values alone.
            Utils::Console::SendWarning("No property section of geometry " + std::to_string(c.geometryId) + ": " + error.what());
        }
        std::vector<std::pair<CutPoint, double>> vertices;
        try {
            FeatureDesc feature;
            feature.id = c.geometryId;
            feature.geometryId = c.geometryId;
            // There is no description of the feature at hand, just its id. The name is made up for
            // the messages of the download.
            feature.name = "geometry " + std::to_string(c.geometryId);
            // Reads the latest version, as no commit is named, and picks the column of the wanted
            // property from the CSV text.
            vertices = VertexValuesFromCsv(*GetSimplexPropertiesAsCsv(feature, kInvalidId), request.property);
        } catch (const std::exception& error) {
            Utils::Console::SendWarning("No values of \"" + request.property + "\" for geometry " +
                                        std::to_string(c.geometryId) + ": " + error.what());
        }
        // Called even when one of the two lists is empty after a failure, so the cut ends up with
        // values or with no-data values in each case.
        CarryVertexValues(c, vertices, triangles);
    }
    return out;
}

}  // namespace KYR::ClientUtils
