/*
 * Translates between the client's exported records and the kyr3_api records, and holds what a
 * connection keeps between calls. Server answers become new client objects, while requests are
 * built as wire records or SFS text, with an exception for input the target format cannot express.
 * Class descriptions grow in steps: fillSimple sets the common part, toDetailed adds properties
 * and sub-feature kinds, and fillAliases then files aliases under those properties. Shared state
 * sits in two places: the process-wide LockKeys table under one mutex, and GrpcNetwork::State,
 * whose end point and user have a mutex each.
 */
#pragma once
// What the parts of the gRPC connection (grpc_network/*.cpp) share: the conversions between the
// exported records and the connection's records, the process-wide lock keys and the state of a
// connection. Included by those parts only.

#include "kyr_api-3/grpc_network.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/polygon_files.h"
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/object_value_text.h"

#include "../export_calls.h"
#include "../geometry_files.h"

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
using exports::CollectReaderWarnings;
using exports::exportCall;
using Geometry::GeometryTypes;

namespace ds = kyr3_api::dynamic_color_scales;

namespace grpc_detail {


// ---- conversions between the exported records and the connection's records ----------------

inline kyr3_api::FeatureTypeAbi toWire(GeometryTypes type) { return GeometryTypeToWire(type); }
inline GeometryTypes fromWire(kyr3_api::FeatureTypeAbi type) { return GeometryTypeFromWire(type); }

// The wire has one integer and one float kind for attributes, so the width is lost on a round
// trip: an Int32 goes out as Int and attributeTypeFromWire reads it back as Int64, and a Float
// comes back as Double. Types without a case, such as FloatVector, end in the exception instead of
// being stored as something similar.
inline kyr3_api::AttributeDataTypeAbi attributeTypeToWire(DataType type) {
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

inline DataType attributeTypeFromWire(kyr3_api::AttributeDataTypeAbi type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case A::Int: return DataType::Int64;
        case A::Float: return DataType::Double;
        case A::Bool: return DataType::Bool;
        case A::String: return DataType::Text;
        case A::Color: return DataType::Color;
        case A::TimeStamp: return DataType::Date;
        // A constrained attribute is shown as text here; toObjectProperty records separately, from
        // constrained_data, that its values come from a table.
        case A::Constrained: return DataType::Text;
        // Unknown leaves the switch like a value without a case, so a reader gets
        // DataType::Unknown and no exception.
        case A::Unknown: break;
    }
    return DataType::Unknown;
}

// Unlike attributes, simplex properties keep the float width: Float becomes Float32 and Double
// becomes Float64. Both integer widths still share Int. Serial and Color are accepted for
// attributes but have no case here and throw.
inline kyr3_api::PropertyDataTypeAbi propertyTypeToWire(DataType type) {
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


inline UserPtr toUser(const kyr3_api::UserAbi& user) {
    // The last argument is true for the Admin level alone; users with read or write access both
    // get false.
    return boost::make_shared<User>(user.id, user.name, user.access_level == kyr3_api::AccessLevelAbi::Admin);
}

// The wire record describes a user, so the owner kind is fixed to USER. Owners that may be groups
// come through toRights, which looks at the grantee's kind.
inline OwnerPtr toOwner(const kyr3_api::UserAbi& user) {
    return boost::make_shared<Owner>(user.id, Owner::USER, user.name);
}

inline GroupPtr toGroup(const kyr3_api::GroupAbi& group) { return boost::make_shared<Group>(group.id, group.name); }

inline Geometry::SRSItemDescPtr toSrs(const kyr3_api::SrsAbi& srs) {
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
inline std::set<FeatureClassTag> tagsFromWire(const std::vector<kyr3_api::FeatureClassTagAbi>& wire) {
    std::set<FeatureClassTag> out;
    for (const auto tag : wire) {
        if (tag == kyr3_api::FeatureClassTagAbi::TexturedGeometry) out.insert(FeatureClassTag::TexturedGeometry);
        if (tag == kyr3_api::FeatureClassTagAbi::SHPCollection) out.insert(FeatureClassTag::ShapefileCollection);
    }
    // Examples: no wire tags give {Default}, TexturedGeometry alone gives {TexturedGeometry,
    // Default}, and SHPCollection alone gives {ShapefileCollection} without the default.
    if (!out.contains(FeatureClassTag::ShapefileCollection)) out.insert(FeatureClassTag::Default);
    return out;
}

// Default has no counterpart on the wire and is left out without an error. Nothing is lost by
// this, since tagsFromWire adds it again for a class that is no shapefile collection.
inline std::vector<kyr3_api::FeatureClassTagAbi> tagsToWire(const std::set<FeatureClassTag>& tags) {
    std::vector<kyr3_api::FeatureClassTagAbi> out;
    if (tags.contains(FeatureClassTag::TexturedGeometry)) out.push_back(kyr3_api::FeatureClassTagAbi::TexturedGeometry);
    if (tags.contains(FeatureClassTag::ShapefileCollection)) out.push_back(kyr3_api::FeatureClassTagAbi::SHPCollection);
    return out;
}

// Sets the part that toClass and toDetailed have in common, so that a class looks the same in a
// list and in its full description. Of the SRS record just the id is kept, as a reference; toSrs
// is the function that carries the name and definition over.
inline void fillSimple(FeatureClassDesc& out, std::int64_t id, const std::string& name, kyr3_api::FeatureTypeAbi type,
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

inline FeatureClassDescPtr toClass(const kyr3_api::SimpleFeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected, d.tags);
    return out;
}

/// "schema.table", or the table alone without a schema.
inline std::string fullTableName(const std::string& schema, const std::string& table) {
    return schema.empty() ? table : schema + "." + table;
}

inline ObjectPropertyDescPtr toObjectProperty(const kyr3_api::FeatureAttributeAbi& a, const std::string& table) {
    ObjectPropertyDescPtr out;
    // The presence of constrained_data decides the concrete type of the result, not the dtype.
    // fillAliases later finds constrained properties with a dynamic_cast, so a constrained
    // attribute built as the plain type would lose the aliases of its source columns.
    if (a.constrained_data) {
        // The source table and its columns, each column with the id the server gave it (aliases
        // of source columns are keyed by these ids).
        auto constrained = boost::make_shared<ConstrainedObjectPropertyDesc>();
        const auto& data = *a.constrained_data;
        constrained->sourceTable = fullTableName(data.table.schema_name, data.table.table_name);
        for (const auto& column : data.columns) {
            auto desc = boost::make_shared<TableAttributeDesc>(column.column_name, constrained->sourceTable,
                                                               attributeTypeFromWire(column.datatype), 1,
                                                               !column.is_nullable, "", -1, column.id);
            // The vector keeps the server's column order, which the map keyed by name need not do.
            // sourceColumnsOf prefers the vector for that reason when both are filled.
            constrained->sourceColumns.push_back(column.column_name);
            constrained->sourceColumnDescs[column.column_name] = desc;
        }
        out = constrained;
    } else {
        out = boost::make_shared<ObjectPropertyDesc>();
    }
    // Both branches meet here: the fields of the base record are filled alike for plain and
    // constrained properties.
    out->id = a.id;
    out->name = a.name;
    out->type = attributeTypeFromWire(a.dtype);
    out->tableName = table;
    out->constrained = a.constrained_data.has_value();
    return out;
}

inline SimplexPropertyDescPtr toSimplexProperty(const kyr3_api::FeaturePropertyAbi& p, const std::string& table) {
    auto out = boost::make_shared<SimplexPropertyDesc>();
    out->id = p.id;
    out->name = p.name;
    out->type = PropertyTypeFromWire(p.dtype);
    out->dimension = static_cast<int>(p.dimension);
    out->tableName = table;
    // Primitive properties belong to the cells, all other kinds to the vertices. The choice
    // matters for uploads, as sfsPropertyText refuses a property that is not aligned to the
    // vertices.
    out->alignment = p.kind == kyr3_api::FeaturePropertyKindAbi::Primitive ? Geometry::PropertyAlignments::Cell
                                                                           : Geometry::PropertyAlignments::Vertex;
    return out;
}

// Alias access levels travel as web access levels: read is public, write partner, admin private.
inline kyr3_api::WebAccessLevelAbi webLevelToWire(const AccessLevel& level) {
    switch (level.id) {
        case ACCESS_WRITE: return kyr3_api::WebAccessLevelAbi::Partner;
        case ACCESS_ADMIN: return kyr3_api::WebAccessLevelAbi::Private;
        default: return kyr3_api::WebAccessLevelAbi::Public;
    }
}

inline AccessLevel webLevelFromWire(kyr3_api::WebAccessLevelAbi level) {
    switch (level) {
        case kyr3_api::WebAccessLevelAbi::Partner: return AccessLevel{ACCESS_WRITE, "write"};
        case kyr3_api::WebAccessLevelAbi::Private: return AccessLevel{ACCESS_ADMIN, "admin"};
        default: return AccessLevel{ACCESS_READ, "read"};
    }
}

inline PropertyAliasPtr toAlias(const std::string& alias, kyr3_api::WebAccessLevelAbi level, bool constrainedColumn) {
    return boost::make_shared<PropertyAlias>(alias, webLevelFromWire(level), constrainedColumn);
}

/// Files the class's aliases under their properties: a property's own alias under -1, the alias
/// of a source column of a constrained property under the column's id.
inline void fillAliases(FeatureClassDetailedDesc& out, const std::vector<kyr3_api::AttributeAliasAbi>& attributeAliases,
                 const std::vector<kyr3_api::PropertyAliasAbi>& propertyAliases) {
    for (const auto& alias : attributeAliases) {
        for (const auto& [name, property] : out.objectProperties) {
            if (!property) continue;
            // The is_constrained flag tells which kind of id the alias holds: an attribute id
            // here, a source column id in the branch below. Without the check, an alias for column
            // 7 would also land on an attribute that happens to have id 7.
            if (!alias.is_constrained && property->id == alias.id) {
                out.objectPropertyAliases[property->name][kOwnAliasKey] = toAlias(alias.alias, alias.web_access_level, false);
            }
            // The cast gives null for a plain property, which the condition below tests before it
            // asks for the column. One constrained property can hold its own alias under -1 and
            // several column aliases beside it, and a column used by two properties gets its alias
            // filed under both.
            const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(property.get());
            if (alias.is_constrained && constrained && constrained->sourceColumnById(alias.id)) {
                out.objectPropertyAliases[property->name][static_cast<int>(alias.id)] =
                    toAlias(alias.alias, alias.web_access_level, true);
            }
        }
    }
    for (const auto& alias : propertyAliases) {
        for (const auto& [name, property] : out.simplexProperties) {
            if (property && property->id == alias.id) {
                out.simplexPropertyAliases[property->name][kOwnAliasKey] = toAlias(alias.alias, alias.web_access_level, false);
            }
        }
    }
}

// Builds the full description except for the aliases, whose maps are left untouched; these arrive
// as separate records and go through fillAliases afterwards.
inline FeatureClassDetailedDescPtr toDetailed(const kyr3_api::FeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDetailedDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected, d.tags);
    // Read after fillSimple, so that the class already has its id and name when the full name is
    // asked for. Each property then carries it as its table name.
    const std::string table = out->getFullName();
    for (const auto& attribute : d.object_attributes) {
        out->objectProperties[attribute.name] = toObjectProperty(attribute, table);
    }
    for (const auto& property : d.simplex_properties) {
        out->simplexProperties[property.name] = toSimplexProperty(property, table);
    }
    // The defined kinds first (with or without attributes), then any kind known only by its
    // attributes.
    auto kindNamed = [&out](const std::string& name) {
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
    for (const auto& kind : d.sub_feature_attributes) {
        // A kind created at this point had no definition, so its geometry type and flags stay at
        // the defaults of SubfeatureKind.
        auto sub = kindNamed(kind.sub_feature_kind);
        for (const auto& attribute : kind.attributes) {
            sub->objectProperties[attribute.name] = toObjectProperty(attribute, table);
        }
    }
    return out;
}

inline int lockStateFromWire(kyr3_api::FeatureLockStateAbi state) {
    switch (state) {
        case kyr3_api::FeatureLockStateAbi::State1: return LOCK_PARTLY;
        case kyr3_api::FeatureLockStateAbi::State2: return LOCK_LOCKED;
        default: return LOCK_NONE;
    }
}

// The class pointer may be null; featureClassId is filled from the wire in either case, so the
// feature can still be linked to its class.
inline FeatureDescPtr toFeature(const kyr3_api::FeatureDescriptionAbi& d, FeatureClassDescPtr featureClass = nullptr) {
    auto out = boost::make_shared<FeatureDesc>();
    out->featureClass = std::move(featureClass);
    out->id = d.id;
    // The wire record has one id for both the feature and its geometry. areaToWire relies on
    // geometryId when it sends a stored feature as the outline of a selection.
    out->geometryId = d.id;
    out->name = d.name;
    out->featureClassId = d.feature_class_id;
    out->lockState = lockStateFromWire(d.lock_state);
    out->textureState = d.texture_metadata ? 1 : 0;
    return out;
}

/// Milliseconds since 1970 of a server time "YYYY-MM-DDTHH:MM:SS[...]" in UTC; 0 when unreadable.
inline std::int64_t timeMs(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) {
        // A new stream starts again at the first character; the old one has failed and may have
        // used up part of the text.
        std::istringstream spaced(text);
        spaced >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
        if (spaced.fail()) return 0;
    }
    // timegm takes the fields as UTC. mktime would apply the time zone of this computer and shift
    // the result.
    return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

inline std::string formatNumber(double value) {
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double and ignores the locale,
    // so the decimal sign is a point everywhere: 0.1 gives "0.1" and 2.0 gives "2". The longest
    // such text has 24 characters, well within the buffer. No terminating zero is written, hence
    // the string is built up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// The geometry as the SFS text that the stable upload takes, for point sets and line sets.
inline std::string sfsText(const Geometry::ClientGeometry& geometry) {
    // Checked ahead of the type, so an empty geometry is reported as empty even if its type could
    // not be written as text either.
    if (geometry.vertices.empty()) throw ex::KYRInvalidArgument("The geometry " + geometry.name + " has no vertices.", 1);
    auto point = [](const Geometry::Point3& p) {
        return formatNumber(p.x) + " " + formatNumber(p.y) + " " + formatNumber(p.z);
    };
    std::string text;
    switch (geometry.geometryType) {
        case GeometryTypes::PointSet:
            // Each point has its own parentheses: (1,2,3) and (4,5,6) become "multipoint z ((1 2
            // 3), (4 5 6))".
            text = "multipoint z (";
            for (std::size_t i = 0; i < geometry.vertices.size(); ++i) {
                text += (i ? ", (" : "(") + point(geometry.vertices[i]) + ")";
            }
            return text + ")";
        case GeometryTypes::MultiLine:
            // The inner parentheses enclose a whole line instead of one point: the same two
            // vertices become "multilinestring z ((1 2 3, 4 5 6))".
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
inline std::string sfsPropertyText(const Geometry::ClientGeometry& geometry, const SimplexPropertyMap& classProperties,
                            const char* operation, std::vector<std::uint64_t>& ids) {
    const auto uploaded = geometry.propertiesForUpload();
    // Without properties the result is an empty text, not a header without columns, and ids stays
    // as it was.
    if (uploaded.empty()) return {};
    std::string names, types;
    // The pointers refer to the vectors inside uploaded, which therefore has to stay alive and
    // unchanged until the body is written.
    std::vector<std::pair<const std::vector<double>*, DataType>> columns;
    for (const auto& [name, values] : uploaded) {
        const std::string& property = name; // clang 14 cannot capture a structured binding
        // This throws on every call, and the code after each use depends on it: found->second is
        // dereferenced and word is turned into a string without a further check.
        auto refuse = [&](const std::string& why) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the property " + property + " " + why + ".", 1);
        };
        const auto found = classProperties.find(name);
        if (found == classProperties.end() || !found->second) {
            refuse("is not a simplex property of the feature class");
        }
        const auto& desc = *found->second;
        if (desc.getAlignment() != Geometry::PropertyAlignments::Vertex) refuse("is not a property of the vertices");
        // The property text's names allow letters, digits, "-", "_", "." and blanks.
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ');
            })) {
            refuse("has a name that the property text cannot carry");
        }
        if (values.size() > geometry.vertices.size()) refuse("has more values than the geometry has vertices");
        const char* word = nullptr;
        switch (desc.type) {
            // The plain word "float" stands for the 8-byte type here; the 4-byte type has to be
            // spelled out.
            case DataType::Float: word = "float 4 bytes"; break;
            case DataType::Double: word = "float"; break;
            case DataType::Int32:
            case DataType::Int64: word = "int"; break;
            case DataType::Bool: word = "bool"; break;
            default: refuse("does not hold numbers");
        }
        names += (names.empty() ? "" : ";") + desc.name;
        types += (types.empty() ? "" : ";") + std::string(word);
        ids.push_back(static_cast<std::uint64_t>(desc.id));
        columns.emplace_back(&values, desc.type);
    }
    std::string body;
    // The vertex loop is the outer one, so all columns of a vertex stand together before the next
    // vertex follows. Fields are parted by the same ";" within a vertex and between vertices; a
    // reader has to count columns to find the next one.
    for (std::size_t vertex = 0; vertex < geometry.vertices.size(); ++vertex) {
        for (const auto& [values, type] : columns) {
            if (!body.empty()) body += ';';
            // The separator is written before this skip, so the field keeps its place. With a =
            // {1.5, 2} and b = {3} for two vertices the body is "1.5;3;2;", with nothing after the
            // last separator.
            if (vertex >= values->size()) continue;  // an empty field: no value
            const double v = (*values)[vertex];
            if (type == DataType::Bool) {
                body += v != 0 ? "1" : "0";
            } else if (type == DataType::Int32 || type == DataType::Int64) {
                // Values arrive as doubles even for integer properties, so 2.5, NaN and infinity
                // are refused here. The limit lies just below the largest 64-bit integer, about
                // 9.223e18; converting a double beyond that range would be undefined behaviour.
                if (!std::isfinite(v) || v != std::trunc(v) || std::abs(v) > 9.2e18) {
                    throw ex::KYRInvalidArgument(std::string(operation) + ": " + formatNumber(v) +
                                                     " is no integer value of an integer property.", 1);
                }
                body += std::to_string(static_cast<std::int64_t>(v));
            } else if (std::isnan(v)) {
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
    Id keyOf(const std::string& lock) {
        // The search and the insertion happen under one guard. If the lock were released between
        // them, two threads asking for the same text could hand out two different keys.
        std::lock_guard guard(mutex_);
        if (auto it = byText_.find(lock); it != byText_.end()) return it->second;
        const Id key = next_++;
        byText_[lock] = key;
        texts_[key] = {lock};
        return key;
    }
    // Gives several locks one new key and points each text at it, so keyOf answers with the
    // group's key from then on. Example: keyOf("a") gives 1, group({"a", "b"}) gives 2, and
    // keyOf("a") then gives 2 while textsOf(2) returns both texts.
    Id group(const std::vector<std::string>& locks) {
        std::lock_guard guard(mutex_);
        const Id key = next_++;
        for (const auto& lock : locks) byText_[lock] = key;
        texts_[key] = locks;
        return key;
    }
    // Returns a copy, so the caller can work through the texts after the mutex is released, even
    // while another thread forgets the key.
    std::vector<std::string> textsOf(Id key) {
        std::lock_guard guard(mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
        throw ex::LockKeyDoesNotExist("The lock " + std::to_string(key) + " does not exist.", 1);
    }
    // An unknown key is ignored, so forgetting twice does no harm. Afterwards textsOf throws for
    // the key.
    void forget(Id key) {
        std::lock_guard guard(mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) {
            // The texts are read from the entry that the next statement erases, so this loop has
            // to come first.
            for (const auto& lock : it->second) byText_.erase(lock);
            texts_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    // The counter just goes up. A key that was forgotten is not handed out again, and a lock text
    // seen anew gets a higher number, so an old key cannot come to mean another lock.
    Id next_ = 1;
    std::map<std::string, Id> byText_;
    std::map<Id, std::vector<std::string>> texts_;
};

inline LockKeys& lockKeys() {
    // A static local of an inline function is one object for all source files that include this
    // header, and its first construction is thread-safe. A static variable at namespace scope
    // would give each of them its own numbering.
    static LockKeys keys;
    return keys;
}

inline std::optional<kyr3_api::AccessLevelAbi> accessLevelToWire(int level) {
    switch (level) {
        case ACCESS_READ: return kyr3_api::AccessLevelAbi::Read;
        case ACCESS_WRITE: return kyr3_api::AccessLevelAbi::Write;
        case ACCESS_ADMIN: return kyr3_api::AccessLevelAbi::Admin;
        // Levels without a wire value, such as ACCESS_NONE, give an empty optional, and the caller
        // has to decide what that means for its request.
        default: return std::nullopt;
    }
}

inline int accessLevelFromWire(kyr3_api::AccessLevelAbi level) {
    switch (level) {
        case kyr3_api::AccessLevelAbi::Read: return ACCESS_READ;
        case kyr3_api::AccessLevelAbi::Write: return ACCESS_WRITE;
        case kyr3_api::AccessLevelAbi::Admin: return ACCESS_ADMIN;
        default: return ACCESS_NONE;
    }
}

// A user and a group may have the same number, so the kind travels as the type of the grantee. The
// id is narrowed to the 32 bits that the wire record holds.
inline kyr3_api::GranteeAbi granteeOf(const Owner& owner) {
    const auto id = static_cast<std::int32_t>(owner.getId());
    if (owner.getIsGroup()) return kyr3_api::GranteeGroup{id};
    return kyr3_api::GranteeUser{id};
}

// Takes ownership of a text returned by the C interface: it is copied and then released with the
// library's own function, so the caller must not use or free the pointer afterwards. A null
// pointer gives an empty string.
inline std::string freeText(char* text) {
    if (text == nullptr) return {};
    std::string copy(text);
    kyrr_free_kyr_string(text);
    return copy;
}

// Ignores upper and lower case, so "Public.Points" and "public.points" name the same table in
// findTable and constraintOf.
inline bool sameName(const std::string& a, const std::string& b) { return boost::iequals(a, b); }

/// Whether a failure is the family's base exception itself: the server's kinds that the client
/// maps to no exception of their own (an unknown commit, a locked feature in a class) end so.
inline bool isUnmappedFailure(const ex::KYRRuntimeException& error) { return typeid(error) == typeid(ex::KYRRuntimeException); }

/// An SRS as a download or an area names it: a registered id or a definition text.
inline std::optional<kyr3_api::RequestSrsAbi> srsToWire(const Geometry::SRSPtr& srs) {
    // No SRS at all and an SRS of kind None both give an empty optional, which leaves the SRS
    // unnamed in the request.
    if (!srs) return std::nullopt;
    kyr3_api::RequestSrsAbi out;
    switch (srs->getKind()) {
        case Geometry::SRS::None: return std::nullopt;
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

// Exactly one selection is sent. A bounding box is taken before a polygon selection, and within
// the latter a given polygon comes before a stored feature and that before a file, so a lower
// choice is ignored when a higher one is set.
inline kyr3_api::AreaLimiterAbi areaToWire(const AreaLimiter& limiter, const char* operation) {
    kyr3_api::AreaLimiterAbi out;
    const Area& area = limiter.area;
    if (area.boundingBox) {
        const auto& b = area.boundingBox->box;
        // Checked before the subtractions below, which would otherwise yield edges of negative
        // length.
        if (!b.isValid()) throw ex::BadBox(std::string(operation) + ": the box's minimum exceeds its maximum.", 1);
        kyr3_api::BoundingBox box;
        // The wire box is a corner and three edge vectors, not two corners. A box with x 10 to 30,
        // y 0 to 5 and z -2 to 2 becomes o = (10, 0, -2), u = (20, 0, 0), v = (0, 5, 0) and w =
        // (0, 0, 4).
        box.o = {b.xmin, b.ymin, b.zmin};
        box.u = {b.xmax - b.xmin, 0, 0};
        box.v = {0, b.ymax - b.ymin, 0};
        box.w = {0, 0, b.zmax - b.zmin};
        out.selection = box;
        out.requested_selection_srs = srsToWire(area.boundingBox->srs);
    } else if (area.polygonSelection) {
        const PolygonSelection& selection = *area.polygonSelection;
        kyr3_api::PolygonAbi polygon;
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
    out.load_mode = limiter.geometryLoadMode == GeometryLoadMode::Partial ? kyr3_api::LoadModeAbi::Mode1
                                                                         : kyr3_api::LoadModeAbi::Mode0;
    out.load_threshold = limiter.geometryLoadThreshold == GeometryLoadThreshold::Intersected
                             ? kyr3_api::LoadThresholdAbi::Threshold1
                             : kyr3_api::LoadThresholdAbi::Threshold0;
    out.safe_area_width = limiter.safeAreaWidth;
    out.load_primitives_touching_selection = limiter.includePartialBorderSimplexes;
    return out;
}

// The C++ type inside the any is part of the contract, because any_cast needs the exact type: an
// integer has to be asked for as std::int64_t, not int. NotSet gives an empty any. A time stamp
// becomes its number of milliseconds, so it can be told from a plain integer only by the
// attribute's type.
inline boost::any valueFromWire(const kyr_geometry::ObjectAttributeValue& value) {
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

/// The constraint of a source table and columns as the server takes it; the table must be one
/// the server lists.
inline kyr3_api::NewConstrainedAttributeDataAbi constraintOf(const std::vector<kyr3_api::TableDescriptionAbi>& tables,
                                                      const std::string& sourceTable,
                                                      const std::vector<std::string>& columns, const char* operation) {
    if (sourceTable.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": no source table given.", 1);
    if (columns.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": no source column given.", 1);
    for (const auto& table : tables) {
        // The schema counts: "points" does not match a table listed as "public.points", but does
        // match a table listed without a schema. The first match in the server's order is taken.
        if (!sameName(fullTableName(table.schema_name, table.table_name), sourceTable) &&
            !(table.schema_name.empty() && sameName(table.table_name, sourceTable))) {
            continue;
        }
        kyr3_api::NewConstrainedAttributeDataAbi data;
        // The server's own record is sent back, so its spelling of the table name is used and not
        // the caller's.
        data.table = table;
        for (const auto& column : columns) data.columns.push_back({column, kyr3_api::AdditionalConstrainedInfoAbi::NoInfo});
        return data;
    }
    throw ex::KYRNotFound(std::string(operation) + ": the server has no table " + sourceTable + ".", 1);
}

inline std::vector<std::string> sourceColumnsOf(const TableConstrainedAttributeDesc& property) {
    std::vector<std::string> columns = property.sourceColumns;
    // A description may carry its columns just as the keys of the map; their names are then taken
    // in the map's order. If both are empty the result is empty, which constraintOf refuses.
    if (columns.empty()) {
        for (const auto& [name, desc] : property.sourceColumnDescs) columns.push_back(name);
    }
    return columns;
}

/// Refuses a new attribute whose name the class (or its sub-feature kind) has already, and a
/// sub-feature kind the class does not define, before anything is sent.
inline void checkNewAttribute(const FeatureClassDetailedDesc& cls, const std::string& name, const std::string& subfeatureKind,
                       const char* operation) {
    if (name.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a property needs a name.", 1);
    // Points at the set of names to check against: the class's own or those of one sub-feature
    // kind. The sets are separate, so a kind may have an attribute named like a property of the
    // class.
    const ObjectPropertyMap* existing = &cls.objectProperties;
    if (!subfeatureKind.empty()) {
        // Cleared so that a null after the loop means the kind was not found; otherwise the name
        // would be checked against the class's own properties.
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

/// The server's table named "schema.table" (or a table without schema by its name).
inline kyr3_api::TableDescriptionAbi findTable(const exports::SharedClient<KyrStableClient>& stable, const std::string& name, const char* operation) {
    // Asks the server for its whole table list on each call. The match is returned by value, as
    // the list is gone once the function returns.
    for (const auto& t : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>(operation, zelo_list_all_tables, stable)) {
        if (sameName(fullTableName(t.schema_name, t.table_name), name)) return t;
    }
    throw ex::KYRNotFound(std::string(operation) + ": the server has no table " + name + ".", 1);
}

// The owners list must not be null, though it may be empty or incomplete. The result has one entry
// per right, in the server's order.
inline AssignedAccessRightListPtr toRights(const std::vector<kyr3_api::ElementRightAbi>& rights, const OwnerListPtr& owners) {
    auto list = makeList<AssignedAccessRight>();
    for (const auto& right : rights) {
        const bool group = std::holds_alternative<kyr3_api::GranteeGroup>(right.grantee);
        const Id id = group ? std::get<kyr3_api::GranteeGroup>(right.grantee).id : std::get<kyr3_api::GranteeUser>(right.grantee).id;
        auto assigned = boost::make_shared<AssignedAccessRight>();
        assigned->accessLevel = accessLevelFromWire(right.access_level);
        for (const auto& owner : *owners) {
            // Both the id and the kind have to agree, since user 5 and group 5 are different
            // owners.
            if (owner->id == id && owner->getIsGroup() == group) assigned->owner = owner;
        }
        // A grantee that is missing from the list still gets an owner with its id and kind and an
        // empty name, so users of the result can read the owner without a null check.
        if (!assigned->owner) assigned->owner = boost::make_shared<Owner>(id, group ? Owner::GROUP : Owner::USER, "");
        list->push_back(assigned);
    }
    return list;
}

}  // namespace grpc_detail

// What the parts of one connection work on together. Threads may read the end point and the user
// while another replaces them, so both are handed out as copies of the pointer; code that needs
// several fields should take one copy and read them all from it.
struct GrpcNetwork::State {
    /// The end point, which a password change replaces while other threads may read it.
    EndPointPtr endPointNow() const {
        std::lock_guard lock(endPointMutex);
        return endPoint;
    }
    void replaceEndPoint(EndPointPtr next) {
        std::lock_guard lock(endPointMutex);
        endPoint = std::move(next);
    }

    // Mutable, because endPointNow is const and still has to lock it.
    mutable std::mutex endPointMutex;
    EndPointPtr endPoint;  // read and replaced through the two above
    // Each client handle gets the free function that belongs to its type, which is run when the
    // last holder lets go.
    exports::SharedClient<KyrClient> full{kyrr_free_kyr_client};
    exports::SharedClient<KyrStableClient> stable{kyrr_free_kyr_stable_client};
    /// The logged-in KYR user as last read from the server, which the connect and every
    /// `getCurrentKYRUser` read anew while other threads may read it.
    UserPtr userNow() const {
        std::lock_guard lock(userMutex);
        return user;
    }
    void replaceUser(UserPtr next) {
        std::lock_guard lock(userMutex);
        user = std::move(next);
    }

    /// `ownerId`, or where it is unset the logged-in KYR user's id: what a call that creates a
    /// record owns it by. `operation` names the call in the refusal without a user.
    Id ownerOrCurrentUser(Id ownerId, bool connected, const char* operation) const {
        // An id given by the caller is returned before the login is looked at, so this path works
        // without a connection or a user.
        if (ownerId != kInvalidId) return ownerId;
        // One copy serves both the null check and the id. Calling userNow twice could meet a
        // replaceUser in between and check one user but return another, or none.
        const UserPtr me = userNow();
        if (!connected || !me) throw ex::NoConnection(std::string(operation) + ": no logged-in KYR user.", 1);
        return me->id;
    }

    mutable std::mutex userMutex;
    UserPtr user;  // read and replaced through the two above

    /// Lets go of both clients; one that a call still runs on (a call whose wait was given up)
    /// is freed when that call ends.
    void release() {
        full.reset();
        stable.reset();
    }
};

}  // namespace KYR::ClientUtils
