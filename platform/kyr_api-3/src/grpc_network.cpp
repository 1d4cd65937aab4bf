#include "kyr_api-3/grpc_network.h"

#include "kyr_api-3/color_records.h"

#include "export_calls.h"
#include "geometry_files.h"

#include "kyr3_api.h"
#include "kyr3_api/feature_api/records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr3_api/user_api/records.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
using exports::exportCall;
using Geometry::GeometryTypes;

namespace {

// ---- conversions between the exported records and the connection's records ----------------

struct TypePair {
    GeometryTypes geometry;
    kyr3_api::FeatureTypeAbi wire;
};
constexpr TypePair kGeometryTypes[] = {
    {GeometryTypes::PointSet, kyr3_api::FeatureTypeAbi::PointSet},
    {GeometryTypes::MultiLine, kyr3_api::FeatureTypeAbi::MultiLine},
    {GeometryTypes::Tin, kyr3_api::FeatureTypeAbi::Tin},
    {GeometryTypes::Tetrahedral, kyr3_api::FeatureTypeAbi::Tetrahedral},
    {GeometryTypes::Voxet, kyr3_api::FeatureTypeAbi::Voxet},
    {GeometryTypes::SGrid, kyr3_api::FeatureTypeAbi::SGrid},
    {GeometryTypes::Profile, kyr3_api::FeatureTypeAbi::Profile},
    {GeometryTypes::ElevationGrid, kyr3_api::FeatureTypeAbi::ElevationGrid},
    {GeometryTypes::Segy2D, kyr3_api::FeatureTypeAbi::Segy2D},
    {GeometryTypes::Segy3D, kyr3_api::FeatureTypeAbi::Segy3D},
};

kyr3_api::FeatureTypeAbi toWire(GeometryTypes type) {
    for (const auto& pair : kGeometryTypes) {
        if (pair.geometry == type) return pair.wire;
    }
    throw ex::KYRInvalidArgument("Unknown geometry type " + std::to_string(static_cast<int>(type)) + ".", 1);
}

GeometryTypes fromWire(kyr3_api::FeatureTypeAbi type) {
    for (const auto& pair : kGeometryTypes) {
        if (pair.wire == type) return pair.geometry;
    }
    // Subdivided geometries and unknown kinds have no type of their own here.
    return GeometryTypes::PointSet;
}

kyr3_api::AttributeDataTypeAbi attributeTypeToWire(DataType type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case DataType::Bool: return A::Bool;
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

UserPtr toUser(const kyr3_api::UserAbi& user) {
    return boost::make_shared<User>(user.id, user.name, user.access_level == kyr3_api::AccessLevelAbi::Admin);
}

OwnerPtr toOwner(const kyr3_api::UserAbi& user) {
    return boost::make_shared<Owner>(user.id, Owner::USER, user.name);
}

GroupPtr toGroup(const kyr3_api::GroupAbi& group) { return boost::make_shared<Group>(group.id, group.name); }

Geometry::SRSItemDescPtr toSrs(const kyr3_api::SrsAbi& srs) {
    auto item = boost::make_shared<Geometry::SRSItemDesc>();
    item->id = srs.id;
    item->name = srs.name;
    item->proj4 = srs.proj4_param;
    item->codeType = srs.code_type;
    item->codeValue = srs.code;
    return item;
}

void fillSimple(FeatureClassDesc& out, std::int64_t id, const std::string& name, kyr3_api::FeatureTypeAbi type,
                const kyr3_api::UserAbi& owner, const kyr3_api::SrsAbi& srs, bool isProtected) {
    out.id = id;
    out.name = name;
    out.setGeomtype(fromWire(type));
    out.owner = toOwner(owner);
    out.setSrsRef(Geometry::KYRSRSRef{srs.id});
    out.isProtected = isProtected;
}

FeatureClassDescPtr toClass(const kyr3_api::SimpleFeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected);
    return out;
}

ObjectPropertyDescPtr toObjectProperty(const kyr3_api::FeatureAttributeAbi& a, const std::string& table) {
    auto out = boost::make_shared<ObjectPropertyDesc>();
    out->id = a.id;
    out->name = a.name;
    out->type = attributeTypeFromWire(a.dtype);
    out->tableName = table;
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
    out->alignment = p.kind == kyr3_api::FeaturePropertyKindAbi::Primitive ? Geometry::PropertyAlignments::Cell
                                                                           : Geometry::PropertyAlignments::Vertex;
    return out;
}

FeatureClassDetailedDescPtr toDetailed(const kyr3_api::FeatureClassDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureClassDetailedDesc>();
    fillSimple(*out, d.id, d.name, d.feature_type, d.owner, d.srs, d.is_protected);
    const std::string table = out->getFullName();
    for (const auto& attribute : d.object_attributes) {
        out->objectProperties[attribute.name] = toObjectProperty(attribute, table);
    }
    for (const auto& property : d.simplex_properties) {
        out->simplexProperties[property.name] = toSimplexProperty(property, table);
    }
    for (const auto& kind : d.sub_feature_attributes) {
        auto sub = boost::make_shared<SubfeatureKind>();
        sub->name = kind.sub_feature_kind;
        for (const auto& attribute : kind.attributes) {
            sub->objectProperties[attribute.name] = toObjectProperty(attribute, table);
        }
        out->subfeatureKinds.push_back(sub);
    }
    return out;
}

int lockStateFromWire(kyr3_api::FeatureLockStateAbi state) {
    switch (state) {
        case kyr3_api::FeatureLockStateAbi::State1: return LOCK_PARTLY;
        case kyr3_api::FeatureLockStateAbi::State2: return LOCK_LOCKED;
        default: return LOCK_NONE;
    }
}

FeatureDescPtr toFeature(const kyr3_api::FeatureDescriptionAbi& d) {
    auto out = boost::make_shared<FeatureDesc>();
    out->id = d.id;
    out->geometryId = d.id;
    out->name = d.name;
    out->featureClassId = d.feature_class_id;
    out->lockState = lockStateFromWire(d.lock_state);
    return out;
}

/// Milliseconds since 1970 of a server time "YYYY-MM-DDTHH:MM:SS[...]" in UTC; 0 when unreadable.
std::int64_t timeMs(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) {
        std::istringstream spaced(text);
        spaced >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
        if (spaced.fail()) return 0;
    }
    return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// The geometry as the SFS text that the stable upload takes, for point sets and line sets.
std::string sfsText(const Geometry::ClientGeometry& geometry) {
    if (geometry.vertices.empty()) throw ex::KYRInvalidArgument("The geometry " + geometry.name + " has no vertices.", 1);
    auto point = [](const Geometry::Point3& p) {
        return formatNumber(p.x) + " " + formatNumber(p.y) + " " + formatNumber(p.z);
    };
    std::string text;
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

// ---- lock keys ------------------------------------------------------------------------------

// The server names a lock by a text, the interface by a number: numbers are handed out here, once
// per lock text, for the whole process, so that every connection names a lock alike.
class LockKeys {
public:
    Id keyOf(const std::string& lock) {
        std::lock_guard guard(mutex_);
        if (auto it = byText_.find(lock); it != byText_.end()) return it->second;
        const Id key = next_++;
        byText_[lock] = key;
        texts_[key] = {lock};
        return key;
    }
    Id group(const std::vector<std::string>& locks) {
        std::lock_guard guard(mutex_);
        const Id key = next_++;
        for (const auto& lock : locks) byText_[lock] = key;
        texts_[key] = locks;
        return key;
    }
    std::vector<std::string> textsOf(Id key) {
        std::lock_guard guard(mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
        throw ex::LockKeyDoesNotExist("The lock " + std::to_string(key) + " does not exist.", 1);
    }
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
    std::map<std::string, Id> byText_;
    std::map<Id, std::vector<std::string>> texts_;
};

LockKeys& lockKeys() {
    static LockKeys keys;
    return keys;
}

std::optional<kyr3_api::AccessLevelAbi> accessLevelToWire(int level) {
    switch (level) {
        case ACCESS_READ: return kyr3_api::AccessLevelAbi::Read;
        case ACCESS_WRITE: return kyr3_api::AccessLevelAbi::Write;
        case ACCESS_ADMIN: return kyr3_api::AccessLevelAbi::Admin;
        default: return std::nullopt;
    }
}

int accessLevelFromWire(kyr3_api::AccessLevelAbi level) {
    switch (level) {
        case kyr3_api::AccessLevelAbi::Read: return ACCESS_READ;
        case kyr3_api::AccessLevelAbi::Write: return ACCESS_WRITE;
        case kyr3_api::AccessLevelAbi::Admin: return ACCESS_ADMIN;
        default: return ACCESS_NONE;
    }
}

kyr3_api::GranteeAbi granteeOf(const Owner& owner) {
    const auto id = static_cast<std::int32_t>(owner.getId());
    if (owner.getIsGroup()) return kyr3_api::GranteeGroup{id};
    return kyr3_api::GranteeUser{id};
}

std::string freeText(char* text) {
    if (text == nullptr) return {};
    std::string copy(text);
    kyrr_free_kyr_string(text);
    return copy;
}

bool sameName(const std::string& a, const std::string& b) { return boost::iequals(a, b); }

}  // namespace

// ---- the connection -------------------------------------------------------------------------

struct GrpcNetwork::State {
    EndPointPtr endPoint;
    KyrClient* full = nullptr;
    KyrStableClient* stable = nullptr;
    UserPtr user;  // the logged-in KYR user, read at connect

    void release() {
        kyrr_free_kyr_client(full);
        kyrr_free_kyr_stable_client(stable);
        full = nullptr;
        stable = nullptr;
    }
};

GrpcNetwork::GrpcNetwork(EndPointPtr endPoint) : state_(std::make_unique<State>()) {
    if (!endPoint || !endPoint->host) throw ex::KYRInvalidArgument("A connection needs an end point with a host.", 1);
    state_->endPoint = std::move(endPoint);
}

GrpcNetwork::~GrpcNetwork() { state_->release(); }

NetworkPtr GrpcNetwork::create(const EndPointPtr& endPoint) { return NetworkPtr(new GrpcNetwork(endPoint)); }

void GrpcNetwork::installAsConnectionFactory() {
    NetworkInterface::setConnectionFactory([](const EndPointPtr& endPoint) { return GrpcNetwork::create(endPoint); });
}

void GrpcNetwork::connect() {
    if (isConnected()) return;
    const Host& host = *state_->endPoint->host;
    const char* certificate = host.certificatePath.empty() ? nullptr : host.certificatePath.c_str();
    char* error = nullptr;
    KyrClient* full = kyrr_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    if (full == nullptr) {
        const std::string text = freeText(error);
        const std::string message = "Cannot connect to " + host.host + ":" + std::to_string(host.port) + " as " +
                                    host.user + ": " + text;
        if (text.find("Invalid login") != std::string::npos) throw ex::InvalidUserAccount(message, 1);
        throw ex::NoConnection(message, 1);
    }
    KyrStableClient* stable =
        kyrr_stable_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    if (stable == nullptr) {
        kyrr_free_kyr_client(full);
        throw ex::NoConnection("Cannot connect to " + host.host + ": " + freeText(error), 1);
    }
    state_->full = full;
    state_->stable = stable;
    try {
        const auto info = exportCall<kyr3_api::CurrentUserInfoAbi>("connect", zelo_current_user_info, state_->full);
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

bool GrpcNetwork::isConnected() const { return state_->full != nullptr && state_->stable != nullptr; }

NetworkPtr GrpcNetwork::fork() {
    auto host = boost::make_shared<Host>(*state_->endPoint->host);
    NetworkPtr copy = create(boost::make_shared<EndPoint>(state_->endPoint->name, host));
    if (isConnected()) copy->connect();
    return copy;
}

NetworkPtr GrpcNetwork::reconnect(const std::string& user, const std::string& password) {
    auto host = boost::make_shared<Host>(*state_->endPoint->host);
    host->user = user;
    host->password = password;
    NetworkPtr other = create(boost::make_shared<EndPoint>(state_->endPoint->name, host));
    other->connect();
    return other;
}

bool GrpcNetwork::isSuperUserConnection() {
    if (!isConnected()) throw ex::NoConnection("isSuperUserConnection: the connection is closed.", 1);
    return state_->user && state_->user->isSuperUser;
}

UserPtr GrpcNetwork::getCurrentKYRUser() {
    if (!isConnected()) throw ex::NoConnection("getCurrentKYRUser: the connection is closed.", 1);
    return state_->user ? boost::make_shared<User>(*state_->user) : UserPtr();
}

std::string GrpcNetwork::getUserName() const { return state_->endPoint->host->user; }
std::string GrpcNetwork::getEndPointName() const { return state_->endPoint->name; }
EndPointPtr GrpcNetwork::getEndPoint() const { return state_->endPoint; }
NetworkInterface::BackendType GrpcNetwork::GetBackendType() { return GRPC_BACKEND; }

KYRVersionPtr GrpcNetwork::GetStorageVersion() {
    const auto text = exportCall<std::string>("GetStorageVersion", zelo_get_server_version2, state_->full);
    auto version = boost::make_shared<KYRVersion>();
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

OwnerListPtr GrpcNetwork::GetAllOwners() {
    auto list = boost::make_shared<OwnerList>();
    const auto users = GetAllKYRUsers();
    for (const auto& user : *users) list->push_back(boost::make_shared<Owner>(user->id, Owner::USER, user->name));
    const auto groups = GetAllKYRGroups();
    for (const auto& group : *groups) list->push_back(boost::make_shared<Owner>(group->id, Owner::GROUP, group->name));
    return list;
}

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

UserPtr GrpcNetwork::CreateUser(const std::string& name, const std::string& password, bool superUser) {
    if (name.empty()) throw ex::KYRInvalidArgument("CreateUser: a user needs a name.", 1);
    const auto existing = GetAllKYRUsers();
    for (const auto& user : *existing) {
        if (sameName(user->name, name)) throw ex::NameAlreadyExists("CreateUser: the user " + name + " exists already.", 1);
    }
    exportCall<void>("CreateUser", zelo_create_user2, state_->full, name, password,
                     superUser ? kyr3_api::AccessLevelAbi::Admin : kyr3_api::AccessLevelAbi::Write);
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

AccessLevelListPtr GrpcNetwork::ListAccessLevels() {
    auto list = makeList<AccessLevel>();
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_READ, "read"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_WRITE, "write"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_ADMIN, "admin"}));
    return list;
}

AssignedAccessRightListPtr GrpcNetwork::listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass) {
    const auto rights = exportCall<std::vector<kyr3_api::ElementRightAbi>>(
        "listAccessRightsOfFeatureClass", zelo_list_rights_for_feature_class, state_->full, featureClass.id);
    const auto owners = GetAllOwners();
    auto list = makeList<AssignedAccessRight>();
    for (const auto& right : rights) {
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
        list->push_back(toClass(item.feature_class_description));
    }
    return list;
}

FeatureClassDetailedDescListPtr GrpcNetwork::ListFeatureClassesDetailed() {
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const auto& item : exportCall<std::vector<kyr3_api::FeatureClassDataAbi>>(
             "ListFeatureClassesDetailed", zelo_reset_full_model2, state_->full)) {
        auto detailed = toDetailed(item.feature_class_description);
        detailed->numberOfFeatures = static_cast<std::int64_t>(item.feature_count);
        list->push_back(detailed);
    }
    return list;
}

FeatureClassDetailedDescPtr GrpcNetwork::GetFeatureClassDescription(const FeatureClassDesc& featureClass) {
    return toDetailed(exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "GetFeatureClassDescription", zelo_get_feature_class_description, state_->stable, featureClass.id));
}

FeatureClassDescPtr GrpcNetwork::CreateFeatureClass(const FeatureClassDetailedDesc& definition) {
    if (definition.name.empty()) throw ex::KYRInvalidArgument("CreateFeatureClass: a feature class needs a name.", 1);
    Id ownerId = definition.owner ? definition.owner->id : kInvalidId;
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateFeatureClass: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    const auto classes = ListFeatureClasses();
    for (const auto& existing : *classes) {
        if (existing->owner && existing->owner->id == ownerId && sameName(existing->name, definition.name)) {
            throw ex::NameAlreadyExists("CreateFeatureClass: " + existing->getFullName() + " exists already.", 1);
        }
    }
    std::vector<kyr3_api::NewFeatureAttributeAbi> attributes;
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
        std::vector<kyr3_api::FeatureClassTagAbi>{}, std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    return toDetailed(created)->getSimpleDesc();
}

void GrpcNetwork::DeleteFeatureClass(const FeatureClassDesc& featureClass) {
    exportCall<void>("DeleteFeatureClass", zelo_delete_feature_class2, state_->full, featureClass.id);
}

FeatureClassDescPtr GrpcNetwork::RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName) {
    if (newName.empty()) throw ex::KYRInvalidArgument("RenameFeatureClass: a feature class needs a name.", 1);
    exportCall<std::string>("RenameFeatureClass", zelo_rename_feature_class2, state_->full, featureClass.id, newName);
    return GetFeatureClassDescription(featureClass)->getSimpleDesc();
}

FeatureClassDescPtr GrpcNetwork::ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& newName) {
    exportCall<void>("ChownFeatureClass", zelo_chown_feature_class2, state_->full, featureClass.id,
                     static_cast<std::int32_t>(owner.id), newName.empty() ? featureClass.name : newName);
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
    kyr3_api::NewFeatureAttributeAbi attribute;
    attribute.name = property.name;
    attribute.dtype = attributeTypeToWire(property.type);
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
    out.dimension = static_cast<std::uint64_t>(std::max(1, property.dimension));
    if (!subfeatureKind.empty()) out.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeaturePropertyAbi>("AppendSimplexProperty", zelo_add_feature_property2,
                                                                 state_->full, featureClass.id, out);
    return toSimplexProperty(stored, featureClass.getFullName());
}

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

SimplexPropertyMapPtr GrpcNetwork::GetSimplexPropertyList(const FeatureClassDesc& featureClass) {
    return boost::make_shared<SimplexPropertyMap>(GetFeatureClassDescription(featureClass)->simplexProperties);
}

// ---- features, locks, commits ----------------------------------------------------------------

FeatureDescListPtr GrpcNetwork::ListAllFeatures(const FeatureClassDesc& featureClass) {
    auto list = makeList<FeatureDesc>();
    for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
             "ListAllFeatures", zelo_list_features_of_class2, state_->stable, featureClass.id)) {
        list->push_back(toFeature(feature));
    }
    return list;
}

FeatureDescPtr GrpcNetwork::GetFeatureDescByGeomId(Id geometryId) {
    return toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("GetFeatureDescByGeomId", zelo_get_feature_description,
                                                                 state_->stable, geometryId));
}

FeatureClassDescPtr GrpcNetwork::ResolveFeatureClassFromGeometryId(Id geometryId) {
    FeatureClassDesc cls;
    cls.id = GetFeatureDescByGeomId(geometryId)->featureClassId;
    return GetFeatureClassDescription(cls)->getSimpleDesc();
}

FeatureDescPtr GrpcNetwork::GetFeatureDescByLockId(Id lockKey) {
    const auto texts = lockKeys().textsOf(lockKey);
    return toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>(
        "GetFeatureDescByLockId", zelo_get_feature_description_for_lock, state_->stable, texts.front()));
}

void GrpcNetwork::DeleteFeature(const FeatureDesc& feature, bool /*force*/) {
    exportCall<void>("DeleteFeature", zelo_delete_feature, state_->stable, feature.geometryId);
}

namespace {

/// The core's reading of a wrapped geometry: its file split into folder and name, its format and
/// its place in the file.
template <typename Request>
void fillFileRequest(Request& request, const Geometry::FileWrappingGeometry& geometry) {
    const auto format = GeometryFileFormat(geometry.fileFormat);
    if (!format) {
        throw ex::KYRInvalidArgument("Files of type " + std::to_string(geometry.fileFormat) + " cannot be uploaded.", 1);
    }
    const std::filesystem::path file(geometry.filePath);
    request.file_path = file.parent_path().string();
    request.main_file_name = file.filename().string();
    request.file_format = *format;
    // A header without a byte range reports all bits set: the whole file is read then.
    constexpr auto kNoOffset = ~std::uint64_t{0};
    if (geometry.startOffset != kNoOffset && geometry.endOffset != kNoOffset && geometry.endOffset > geometry.startOffset) {
        request.parsing_options.read_offset_start = geometry.startOffset;
        request.parsing_options.read_offset_end = geometry.endOffset;
    }
    request.parsing_options.subfeature_id = geometry.subfeatureId;
}

}  // namespace

FeatureDescPtr GrpcNetwork::UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        // A geometry read from a file goes up from that file, through the core's readers.
        kyr3_api::UploadRequestAbi upload;
        fillFileRequest(upload, *wrapped);
        upload.feature_type = toWire(featureClass.getGeomtype());
        upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
        upload.upload_srs.variant = kyr3_api::SrsDbIdAbi{static_cast<std::int32_t>(featureClass.getSrsRef().isSet() ? featureClass.getSrsRef().id : 0)};
        upload.z_axis_type = 1;
        upload.feature_name = geometry.name;
        upload.commit_id = commitKey;
        auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_create_feature2,
                                                                              state_->full, upload));
        if (keepLock) LockGeometry({feature->geometryId}, "");
        return feature;
    }
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UploadNewFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    kyr3_api::UploadFeatureFromSfs upload;
    const std::string text = sfsText(geometry);
    upload.geometry.emplace_back(text.begin(), text.end());
    upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
    upload.feature_name = geometry.name;
    if (commitKey != kInvalidId) upload.commit_id = static_cast<std::uint64_t>(commitKey);
    auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_upload_new_feature_from_sfs,
                                                                          state_->stable, upload));
    if (keepLock) LockGeometry({feature->geometryId}, "");
    return feature;
}

FeatureDescPtr GrpcNetwork::UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UpdateFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    // The update goes under this user's lock on the feature.
    std::optional<std::string> lock;
    for (const auto& info : exportCall<std::vector<kyr3_api::LockInfoAbi>>("UpdateFeature", zelo_get_lock_infos,
                                                                           state_->stable, geometryId)) {
        if (info.owner == getUserName()) lock = info.lock;
        else throw ex::GeometryIsLocked("UpdateFeature: the geometry is locked by " + info.owner + ".", 1);
    }
    if (!lock) throw ex::LockKeyDoesNotExist("UpdateFeature: the geometry is not locked by " + getUserName() + ".", 1);
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        kyr3_api::UpdateRequestAbi request;
        fillFileRequest(request, *wrapped);
        request.feature_id = static_cast<std::uint64_t>(geometryId);
        request.lock = *lock;
        request.keep_lock = keepLock;
        request.commit_id = commitKey;
        exportCall<void>("UpdateFeature", zelo_update_feature2, state_->full, request);
        if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
        return GetFeatureDescByGeomId(geometryId);
    }
    kyr3_api::UpdateFeatureFromSfs update;
    const std::string text = sfsText(geometry);
    update.geometry.emplace_back(text.begin(), text.end());
    update.lock = *lock;
    update.keep_lock = keepLock;
    if (commitKey != kInvalidId) update.commit_id = static_cast<std::uint64_t>(commitKey);
    exportCall<void>("UpdateFeature", zelo_update_feature_from_sfs, state_->stable, update);
    if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
    return GetFeatureDescByGeomId(geometryId);
}

FeatureDescPtr GrpcNetwork::InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    auto lock = LockGeometry({geometryId}, "");
    try {
        return UpdateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    } catch (...) {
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
    if (any.empty()) return V::not_set();
    auto wrong = [&name]() -> ex::BadCast {
        return ex::BadCast("The value of " + name + " does not have the type of its column.", 1);
    };
    switch (type) {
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
                return V::color(kyr_geometry::color::Color{v->a, v->r, v->g, v->b});
            }
            throw wrong();
        case A::TimeStamp:
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) {
                if (auto t = kyr_helper::DateTime::from_millis(*v)) return V::timestamp(*t);
            }
            throw wrong();
        case A::Unknown: break;
    }
    throw wrong();
}

Record toRecord(const std::vector<kyr3_api::FeatureAttributeValueAbi>& values) {
    Record record;
    for (const auto& value : values) {
        record[value.description.name] =
            boost::make_shared<TableAttributeVal>(toObjectProperty(value.description, ""), valueFromWire(value.value));
    }
    return record;
}

}  // namespace

ObjectPropertyValuesPtr GrpcNetwork::GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) {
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
    std::vector<std::pair<Id, std::vector<kyr3_api::FeatureAttributeInAbi>>> changes;
    for (const auto& [featureId, row] : values) {
        std::vector<kyr3_api::FeatureAttributeInAbi> attributes;
        for (const auto& [name, cell] : row) {
            const kyr3_api::FeatureAttributeAbi* column = nullptr;
            for (const auto& attribute : description.object_attributes) {
                if (sameName(attribute.name, name)) column = &attribute;
            }
            if (column == nullptr) {
                ex::ColumnNotFound error("UpdateObjectPropertyValues: " + featureClass.getFullName() + " has no property " + name + ".", 1);
                error.column = name;
                throw error;
            }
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
            taken.push_back(info.lock);
            created = info.created_at;
        }
    } catch (...) {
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
    info->lockKey = lockKeys().group(taken);
    info->geometryIds = geometryIds;
    info->userName = getUserName();
    info->message = message;
    info->lockedAtMs = timeMs(created);
    return info;
}

LockInfoPtr GrpcNetwork::GetLockInfo(Id geometryId) {
    const auto infos =
        exportCall<std::vector<kyr3_api::LockInfoAbi>>("GetLockInfo", zelo_get_lock_infos, state_->stable, geometryId);
    if (infos.empty()) return {};
    const auto& first = infos.front();
    auto info = boost::make_shared<LockInfo>();
    info->lockKey = lockKeys().keyOf(first.lock);
    info->geometryIds = {geometryId};
    info->userName = first.owner;
    info->lockedAtMs = timeMs(first.created_at);
    info->lockState = first.lock_state == kyr3_api::FeatureLockStateAbi::State1 ? 2 : 1;
    return info;
}

void GrpcNetwork::UnlockByKey(Id lockKey) {
    for (const auto& lock : lockKeys().textsOf(lockKey)) {
        exportCall<void>("UnlockByKey", zelo_release_lock, state_->stable, lock);
    }
    lockKeys().forget(lockKey);
}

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
        if (commit.user_id && users) {
            for (const auto& user : *users) {
                if (user->id == *commit.user_id) desc->userName = user->name;
            }
        }
        list->push_back(desc);
    }
    return list;
}
}  // namespace

CommitListPtr GrpcNetwork::ListCommits() {
    const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ListCommits", zelo_list_commits, state_->stable);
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
        if (sameName(item->name, srs.name)) throw ex::NameAlreadyExists("InsertSRS: the SRS " + srs.name + " exists already.", 1);
    }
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
    exportCall<void>("DeleteSRS", zelo_delete_srs2, state_->full, static_cast<std::int32_t>(srs.id));
}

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
LinkAdjacency toLink(const kyr3_api::NodeLinkAbi& link) {
    LinkAdjacency out;
    out.linkId = link.id;
    out.parentLinkId = link.parent_id;
    out.targetId = link.ref_id;
    out.targetType = link.target_type == kyr3_api::TargetTypeAbi::Geometry ? LinkTargetType::Feature : LinkTargetType::Element;
    out.ownerId = link.owner_id;
    out.siblingRank = static_cast<int>(link.sibling_rank);
    return out;
}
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
        children = exportCall<kyr3_api::ChildElementInfosAbi>("GetChilds", zelo_get_all_child_element_infos_for_node_link,
                                                             state_->stable, parentLinkId);
    }
    auto list = makeList<LinkedNode>();
    for (const auto& child : children.element_children) {
        auto node = boost::make_shared<LinkedElement>();
        node->link = toLink(child.node_link);
        node->element = boost::make_shared<Element>();
        node->element->id = child.element.id;
        node->element->name = child.element.label;
        node->element->ownerId = child.element.owner_id;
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
    if (ownerId == kInvalidId) {
        if (!isConnected() || !state_->user) throw ex::NoConnection("CreateLinkAdjacency: no logged-in KYR user.", 1);
        ownerId = state_->user->id;
    }
    const auto type = targetType == LinkTargetType::Feature ? kyr3_api::TargetTypeAbi::Geometry : kyr3_api::TargetTypeAbi::Element;
    const auto link = exportCall<kyr3_api::NodeLinkAbi>("CreateLinkAdjacency", zelo_create_link_adjacency, state_->stable,
                                                        parentLinkId, targetId, type, static_cast<std::int32_t>(ownerId),
                                                        static_cast<std::int64_t>(siblingRank));
    return boost::make_shared<LinkAdjacency>(toLink(link));
}

void GrpcNetwork::DropLinkAdjacency(Id linkId) {
    exportCall<void>("DropLinkAdjacency", zelo_delete_link_adjacency, state_->stable, linkId);
}

void GrpcNetwork::UpdateLinkAdjacencySiblingRank(Id linkId, int siblingRank) {
    exportCall<void>("UpdateLinkAdjacencySiblingRank", zelo_update_link_sibling_rank2, state_->full, linkId,
                     static_cast<std::int64_t>(siblingRank));
}

void GrpcNetwork::notAvailable(const char* operation) const {
    if (!isConnected()) throw ex::NoConnection(std::string(operation) + ": the connection is closed.", 1);
    NetworkInterface::notAvailable(operation);
}

void GrpcNetwork::UpdateTableValuesInternal(const Record& /*row*/) { notAvailable("UpdateTableValuesInternal"); }

}  // namespace KYR::ClientUtils
