/*
 * Defines the records the in-memory server stores and the rules for working on them. State is a
 * set of maps that refer to each other by id, and its single counter and clock supply ids and
 * timestamps. Access is made for one user id and works directly on State by reference, so the
 * caller must hold the server's lock for as long as it uses the object or a reference obtained
 * from it. Its checks throw the API's exceptions, and its describing methods build new objects
 * from the stored records.
 */
#pragma once
// The state of the in-memory server.

#include "kyr_api-3/fake_network.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace KYR::ClientUtils {

struct UserRec {
    User user;
    std::string password;
    std::set<Id> groups;
};

struct ClassRec {
    FeatureClassDetailedDesc desc;
    // An owner id is that of a user or of a group; Access::level takes the best entry that
    // applies.
    std::map<Id, int> rights;  // owner id -> access level
};

struct FeatureRec {
    FeatureDesc desc;
    Record values;  // object property values by property name
    std::vector<Geometry::Point3> vertices;
    std::map<std::string, std::vector<double>> simplexValues;
};

struct TableRec {
    TableDescription desc;
    ColumnDescriptionList columns;
    std::vector<Record> rows;
    // Stays empty for a plain table.
    std::string viewOf;  // for a view: the table it refers to
};

struct HistoryRec {
    Id propertyId = kInvalidId;
    VersionedObjectPropertyValue version;
};

struct FakeServer::State {
    Id nextId = 1;
    std::int64_t clockMs = 1'700'000'000'000;
    std::map<std::string, std::string> logins;  // accepted logins that are no KYR users
    std::map<Id, UserRec> users;
    std::map<Id, Group> groups;
    std::map<Id, ClassRec> classes;
    std::map<Id, FeatureRec> features;  // by geometry id
    std::map<Id, LockInfo> locks;
    std::vector<CommitDesc> commits;    // oldest first
    std::map<Id, std::vector<CommitVersion>> commitVersions;
    std::map<Id, Geometry::SRSItemDesc> srs;
    std::map<Id, ColorSchemePtr> schemes;
    std::map<Id, ColorMapPtr> colorMaps;
    std::map<Id, DynamicColorScalePtr> scales;
    std::map<Id, QueryFilter> filters;
    std::map<Id, Element> elements;
    std::map<Id, LinkAdjacency> links;
    std::map<Id, std::map<Id, int>> elementRights;  // element id -> owner id -> level
    std::map<Id, DiVaPropertyDesc> divaDescs;
    std::map<Id, std::map<Id, int>> divaRights;
    std::map<Id, DiVaPropertyValue> divaValues;
    std::map<std::string, TableRec, Utils::UpperCaseCompare> tables;  // by full name
    std::vector<HistoryRec> history;                                  // oldest first
    std::map<Id, std::string> textures;                               // geometry id -> file content
    std::map<Id, std::string> textureNames;                           // geometry id -> stored file name
    std::map<Id, int> hulls;                                          // geometry id -> stored hull versions

    // One counter serves all kinds of object, so a user and a group do not share an id as long as
    // it only moves forward. Access::owner relies on this when it looks up an id among users first
    // and then groups.
    Id newId() { return nextId++; }
    // Advances one second per call instead of reading the system time, so timestamps are
    // repeatable and strictly rising. The first call returns 1'700'000'001'000.
    std::int64_t now() { return clockMs += 1000; }
};

namespace fake {

namespace ex = KYR::exceptions;

template <typename T>
boost::shared_ptr<T> share(const T& value) {
    return boost::shared_ptr<T>(new T(value));
}

inline bool sameName(const std::string& a, const std::string& b) { return Utils::toUpper(a) == Utils::toUpper(b); }

/// The object properties of a class, or of one of its subfeature kinds when `subfeatureKind` is
/// not empty; an unknown kind throws KYRNotFound.
inline ObjectPropertyMap& objectPropertiesOf(ClassRec& rec, const std::string& subfeatureKind) {
    if (subfeatureKind.empty()) return rec.desc.objectProperties;
    auto kind = std::find_if(rec.desc.subfeatureKinds.begin(), rec.desc.subfeatureKinds.end(),
                             [&](const auto& k) { return k && k->name == subfeatureKind; });
    if (kind == rec.desc.subfeatureKinds.end())
        throw ex::KYRNotFound("Unknown subfeature kind: " + subfeatureKind, 1);
    return (*kind)->objectProperties;
}

// Works on the state with the server's lock held, as the connection's user.
class Access {
public:
    Access(FakeServer::State& s, Id userId) : s(s), userId(userId) {}

    FakeServer::State& s;
    Id userId;

    // Looked up anew on each call, so a changed or removed user counts at once. Null means the id
    // belongs to no registered user; such a caller is no administrator, has an empty name and owns
    // nothing.
    const UserRec* user() const {
        auto it = s.users.find(userId);
        return it == s.users.end() ? nullptr : &it->second;
    }
    bool isSuper() const { return user() != nullptr && user()->user.isSuperUser; }
    std::string userName() const { return user() ? user()->user.name : std::string(); }

    // The ids under which the user can hold rights: their own and those of their groups. The set
    // is empty without a user record.
    std::set<Id> ownerIds() const {
        std::set<Id> ids;
        if (const auto* u = user()) {
            ids.insert(u->user.id);
            ids.insert(u->groups.begin(), u->groups.end());
        }
        return ids;
    }

    void requireUser() const {
        if (user() == nullptr) throw ex::InvalidUserAccount("The login is no registered KYR user.", 1);
    }
    void requireAdmin(const char* what) const {
        if (!isSuper()) throw ex::PermissionDenied(std::string("Only an administrator may ") + what + ".", 1);
    }

    OwnerPtr owner(Id id) const {
        if (auto u = s.users.find(id); u != s.users.end()) {
            OwnerPtr o(new Owner);
            o->id = id;
            o->name = u->second.user.name;
            return o;
        }
        if (auto g = s.groups.find(id); g != s.groups.end()) {
            OwnerPtr o(new Owner);
            o->id = id;
            o->name = g->second.name;
            o->type = Owner::GROUP;
            return o;
        }
        return {};
    }

    /// The owner of this name (without regard to case), or null. Definitions read from files name
    /// their owner without a server id.
    OwnerPtr ownerByName(const std::string& name) const {
        for (const auto& [id, u] : s.users) {
            if (Utils::toUpper(u.user.name) == Utils::toUpper(name)) return owner(id);
        }
        for (const auto& [id, g] : s.groups) {
            if (Utils::toUpper(g.name) == Utils::toUpper(name)) return owner(id);
        }
        return {};
    }

    // Administrators, the class owner and members of an owning group get full access. Otherwise
    // the highest matching right counts: for user 5 in group 9, read for 5 and write for 9 give
    // write. This needs the access constants to rise with the power they grant.
    int level(const ClassRec& rec) const {
        if (isSuper()) return ACCESS_ADMIN;
        const auto ids = ownerIds();
        if (rec.desc.owner && ids.contains(rec.desc.owner->id)) return ACCESS_ADMIN;
        int best = ACCESS_NONE;
        for (const auto& [owner, lvl] : rec.rights) {
            if (ids.contains(owner)) best = std::max(best, lvl);
        }
        return best;
    }

    ClassRec& requireClass(Id id, int needed) {
        auto it = s.classes.find(id);
        // A class the user may not read is reported exactly like one that does not exist, so the
        // error does not reveal it.
        if (it == s.classes.end() || level(it->second) < ACCESS_READ) {
            throw ex::KYRNotFound("Feature class not found: " + std::to_string(id), 1);
        }
        ClassRec& rec = it->second;
        if (level(rec) < needed) {
            throw ex::PermissionDenied("No permission to change feature class " + rec.desc.getFullName() + ".", 1);
        }
        // Protection comes after the rights check and holds for administrators too. Reading a
        // protected class still works.
        if (needed >= ACCESS_WRITE && rec.desc.isProtected) {
            throw ex::PermissionDenied("Feature class " + rec.desc.getFullName() + " is protected.", 1);
        }
        return rec;
    }

    // Checks only that the feature exists. Rights depend on its class, so a caller that needs them
    // has to ask requireClass as well.
    FeatureRec& requireFeature(Id geometryId) {
        auto it = s.features.find(geometryId);
        if (it == s.features.end()) {
            throw ex::GeometryIdUnknown("Unknown geometry id: " + std::to_string(geometryId), 1);
        }
        return it->second;
    }

    // A lock covers a list of geometries, so the locks are searched one by one. The pointer leads
    // into the state and is valid only while that lock stays stored.
    const LockInfo* lockOf(Id geometryId) const {
        for (const auto& [key, lock] : s.locks) {
            if (std::find(lock.geometryIds.begin(), lock.geometryIds.end(), geometryId) != lock.geometryIds.end()) {
                return &lock;
            }
        }
        return nullptr;
    }

    // Locks belong to a user name, not to an id or a connection, so a second connection of the
    // same user passes.
    void requireNotLockedByOthers(Id geometryId) const {
        if (const auto* lock = lockOf(geometryId); lock && lock->userName != userName()) {
            throw ex::GeometryIsLocked("Geometry " + std::to_string(geometryId) + " is locked by " + lock->userName + ".", 1);
        }
    }

    // Features are described as assignable ones: linked into the model tree or not.
    FeatureDescPtr describe(const FeatureRec& rec) const {
        boost::shared_ptr<AssignableFeatureDesc> d(new AssignableFeatureDesc);
        // Assigns only the base part from the stored record; the lock, texture, link and class
        // details are worked out afresh below, so they follow the current state.
        static_cast<FeatureDesc&>(*d) = rec.desc;
        d->lockState = lockOf(rec.desc.geometryId) ? LOCK_LOCKED : LOCK_NONE;
        d->textureState = s.textures.count(rec.desc.geometryId) ? 1 : 0;
        d->assigned = !linksTo(rec.desc.geometryId, LinkTargetType::Feature).empty();
        if (const auto cls = s.classes.find(rec.desc.featureClassId); cls != s.classes.end()) d->featureClass = simple(cls->second);
        if (!rec.vertices.empty()) {
            Geometry::KYRbox& box = d->boundingBox;
            // Starts from the first vertex instead of zero, which would otherwise be drawn into
            // the box. Vertices (1, 5, 0) and (4, 2, 0) give x 1 to 4, y 2 to 5 and z 0 to 0.
            // Without vertices the box copied from the record stays.
            box = {rec.vertices[0].x, rec.vertices[0].x, rec.vertices[0].y,
                   rec.vertices[0].y, rec.vertices[0].z, rec.vertices[0].z};
            for (const auto& v : rec.vertices) {
                box.xmin = std::min(box.xmin, v.x), box.ymin = std::min(box.ymin, v.y), box.zmin = std::min(box.zmin, v.z);
                box.xmax = std::max(box.xmax, v.x), box.ymax = std::max(box.ymax, v.y), box.zmax = std::max(box.zmax, v.z);
            }
        }
        return d;
    }

    FeatureClassDescPtr simple(const ClassRec& rec) const { return rec.desc.getSimpleDesc(); }

    FeatureClassDetailedDescPtr detailed(const ClassRec& rec) const {
        // Callers get copies: changing them must not change the stored class.
        FeatureClassDetailedDescPtr d = rec.desc.clone();
        // Counted from the stored features on each call, so there is no separate total to keep up
        // to date.
        d->numberOfFeatures = std::count_if(s.features.begin(), s.features.end(), [&](const auto& f) {
            return f.second.desc.featureClassId == rec.desc.id;
        });
        return d;
    }

    // Id and type must both match. The links are returned as copies, so the caller may remove
    // links from the state while going through the result.
    std::vector<LinkAdjacency> linksTo(Id targetId, LinkTargetType type) const {
        std::vector<LinkAdjacency> found;
        for (const auto& [id, link] : s.links) {
            if (link.targetId == targetId && link.targetType == type) found.push_back(link);
        }
        return found;
    }

    [[noreturn]] void throwStillLinked(const std::string& what, const std::vector<LinkAdjacency>& links) const {
        ex::NodeStillLinkedTo error(what + " is still linked in a model.", 1);
        // The exception carries its own copies of the links, so it stays usable after the lock is
        // released and the state changes.
        error.links.reset(new std::vector<LinkAdjacencyPtr>());
        for (const auto& link : links) error.links->push_back(share(link));
        throw error;
    }

    // Notes one change to a feature and returns the commit key it was filed under. With kInvalidId
    // a new commit is made first: if the next id is 41, the result is 41, and passing 41 in later
    // calls puts further changes into the same commit.
    Id recordCommit(Id commitKey, const FeatureRec& feature, CommitVersion::Change change) {
        if (commitKey == kInvalidId) {
            CommitDesc commit;
            commit.key = s.newId();
            commit.message = "auto-created commit";
            commit.userName = userName();
            commit.timestampMs = s.now();
            s.commits.push_back(commit);
            // A commit may have no changes yet, so a key missing from commitVersions is also
            // looked for in the list of commits before it is refused.
            commitKey = commit.key;
        } else if (!s.commitVersions.contains(commitKey) &&
                   std::none_of(s.commits.begin(), s.commits.end(), [&](const auto& c) { return c.key == commitKey; })) {
            throw ex::CommitFailed("Unknown commit key: " + std::to_string(commitKey), 1);
        }
        CommitVersion version;
        version.geometryId = feature.desc.geometryId;
        // Names are stored as text, so the entry still reads the same after the feature or class
        // is renamed or deleted. If the class is already gone, its name is left empty.
        version.featureName = feature.desc.name;
        auto cls = s.classes.find(feature.desc.featureClassId);
        version.featureClassName = cls == s.classes.end() ? std::string() : cls->second.desc.getFullName();
        version.change = change;
        s.commitVersions[commitKey].push_back(version);
        return commitKey;
    }

    // Searches the properties of every class, but not those of subfeature kinds. The class found
    // is passed back through owner so that the caller can check rights on it; when nothing
    // matches, the method throws and leaves owner untouched. The returned pointer shares the
    // stored description, so changing it changes the class.
    ObjectPropertyDescPtr findObjectProperty(Id propertyId, ClassRec** owner) {
        for (auto& [id, rec] : s.classes) {
            for (auto& [name, prop] : rec.desc.objectProperties) {
                if (prop && prop->id == propertyId) {
                    *owner = &rec;
                    return prop;
                }
            }
        }
        throw ex::KYRNotFound("Property not found: " + std::to_string(propertyId), 1);
    }

    SimplexPropertyDescPtr findSimplexProperty(Id propertyId, ClassRec** owner) {
        for (auto& [id, rec] : s.classes) {
            for (auto& [name, prop] : rec.desc.simplexProperties) {
                if (prop && prop->id == propertyId) {
                    *owner = &rec;
                    return prop;
                }
            }
        }
        throw ex::KYRNotFound("Property not found: " + std::to_string(propertyId), 1);
    }
};


// An empty value stands for null and fits any type. Otherwise the C++ type must match exactly,
// without conversion: an int 5 does not fit Double or Int64, and a string literal held as const
// char* does not fit Text. Dates are held as 64-bit integers. Types not listed accept any value.
inline bool valueFits(const boost::any& value, DataType type) {
    if (value.empty()) return true;
    const auto& t = value.type();
    switch (type) {
    case DataType::Bool: return t == typeid(bool);
    case DataType::Int32: return t == typeid(int);
    case DataType::Int64:
    case DataType::Date: return t == typeid(std::int64_t);
    case DataType::Float: return t == typeid(float);
    case DataType::Double: return t == typeid(double);
    case DataType::Text: return t == typeid(std::string);
    default: return true;
    }
}

/// Sorts the children below an automatically sorted node again (the nearest such node at or above
/// `linkId`); defined with the sorting operations.
void reapplyAutoSort(Access& a, Id linkId);

}  // namespace fake

}  // namespace KYR::ClientUtils
