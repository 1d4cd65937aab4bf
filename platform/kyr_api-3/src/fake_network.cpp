/*
 * Implements a network connection against a server whose data lives in memory: accounts, rights,
 * feature classes, features, locks, commits, SRS, colours, query filters and a tree of linked
 * elements. Connections created by fork() or reconnect() share one server object and so one state,
 * while the login result and the connected flag belong to the single connection. Apart from
 * connect(), methods that read or change that state do so under the lock that begin() returns.
 * They then typically check rights through an Access built for the logged-in user id, validate the
 * input, and only afterwards write. Ids for new records come from the state's newId().
 */
#include "fake_state.h"

#include "kyr_api-3/object_value_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
using fake::Access;
using fake::share;
using fake::sameName;
using fake::valueFits;

namespace {

constexpr NetworkInterface::BackendType kFakeBackendType = NetworkInterface::NO_FEATURE_DELETION_BACKEND;


}  // namespace

// ---- connection -------------------------------------------------------------------------------

FakeNetwork::FakeNetwork(FakeServerPtr server, EndPointPtr endPoint)
    : m_server(std::move(server)), m_endPoint(std::move(endPoint)) {
    // Checked once here because later methods such as getUserName(), connect() and reconnect()
    // dereference m_endPoint->host without testing it again.
    if (!m_server || !m_endPoint || !m_endPoint->host) {
        throw ex::KYRInvalidArgument("A connection needs a server and an end point with a host.", 1);
    }
}

FakeNetwork::~FakeNetwork() = default;

// Common entry of the operations: it hands the operation's name to the server, refuses a
// connection that is not logged in, and then locks the server state. The caller has to keep the
// returned lock in a local variable, since the state is guarded only as long as that variable
// lives. The server mutex is a plain std::mutex, so a method that holds this lock must not call
// another method that uses begin(); the thread would block on itself.
std::unique_lock<std::mutex> FakeNetwork::begin(const char* operation) {
    // Runs before the connection check and before the mutex is taken, so the server learns of the
    // call even when it is then refused with NoConnection.
    m_server->enter(operation);
    if (!isConnected()) throw ex::NoConnection("Not connected.", 1);
    return std::unique_lock(m_server->mutex());
}

// Logs in with the user and password of the end point. It cannot use begin(), which demands an
// existing connection, so it calls enter() and locks the mutex itself. Registered users are tried
// first, then the plain logins; a failure throws before the session fields are touched, so an
// earlier session stays as it was.
void FakeNetwork::connect() {
    m_server->enter("connect");
    std::lock_guard lock(m_server->mutex());
    auto& s = m_server->state();
    const auto& host = *m_endPoint->host;
    // Stays kInvalidId when the login succeeds only through the logins table. Such a session is
    // connected but has no registered user behind it, which is why getCurrentKYRUser() can return
    // an empty pointer and ChangeUserPassword() can refuse.
    Id userId = kInvalidId;
    bool accepted = false;
    for (const auto& [id, rec] : s.users) {
        // The login compares the name exactly, letter by letter, unlike CreateUser(), which uses
        // sameName() to find clashes.
        if (rec.user.name == host.user && rec.password == host.password) {
            userId = id;
            accepted = true;
        }
    }
    // Second chance for accounts that exist as a name and password without a user record; userId
    // is left alone here.
    if (!accepted) {
        auto login = s.logins.find(host.user);
        accepted = login != s.logins.end() && login->second == host.password;
    }
    if (!accepted) throw ex::InvalidUserAccount("Login failed for user " + host.user + ".", 1);
    // Lock order is server mutex first, session mutex second. begin() does not nest them the other
    // way round, because isConnected() has released the session mutex again before the server
    // mutex is requested. Keep that order in new code, or two threads can block each other.
    std::lock_guard session(m_sessionMutex);
    m_connected = true;
    m_userId = userId;
}

// Needs no connection and does not report to the server, so calling it twice is harmless. m_userId
// keeps its old value, but begin() refuses further operations until connect() sets both fields
// again.
void FakeNetwork::disconnect() {
    std::lock_guard session(m_sessionMutex);
    m_connected = false;
}

bool FakeNetwork::isConnected() const {
    std::lock_guard session(m_sessionMutex);
    return m_connected;
}

// Gives a second connection with the same server, the same end point object and the current
// session, without logging in again. A fork of a disconnected connection is therefore disconnected
// too. Afterwards the two sessions are independent: disconnecting one leaves the other connected.
NetworkPtr FakeNetwork::fork() {
    m_server->enter("fork");
    boost::shared_ptr<FakeNetwork> copy(new FakeNetwork(m_server, m_endPoint));
    std::lock_guard session(m_sessionMutex);
    copy->m_connected = m_connected;
    copy->m_userId = m_userId;
    return copy;
}

// Opens a new connection under other credentials and leaves this one as it is. If the login fails,
// the exception from connect() reaches the caller and no connection is returned.
NetworkPtr FakeNetwork::reconnect(const std::string& user, const std::string& password) {
    m_server->enter("reconnect");
    // The host is copied before user and password are replaced, because the end point is shared
    // with this connection and its forks; writing into the original would change their credentials
    // as well.
    HostPtr host(new Host(*m_endPoint->host));
    host->user = user;
    host->password = password;
    boost::shared_ptr<FakeNetwork> other(new FakeNetwork(m_server, EndPointPtr(new EndPoint(m_endPoint->name, host))));
    other->connect();
    return other;
}

bool FakeNetwork::isSuperUserConnection() {
    auto lock = begin("isSuperUserConnection");
    return Access(m_server->state(), m_userId).isSuper();
}

// Returns an empty pointer when the session has no user record, for example after a login that
// matched only the logins table.
UserPtr FakeNetwork::getCurrentKYRUser() {
    auto lock = begin("getCurrentKYRUser");
    const auto* u = Access(m_server->state(), m_userId).user();
    return u ? share(u->user) : UserPtr();
}

// Answers from the end point alone, so it works without a connection and takes no lock. It is the
// name used for the login, which need not belong to a registered user.
std::string FakeNetwork::getUserName() const { return m_endPoint->host->user; }
std::string FakeNetwork::getEndPointName() const { return m_endPoint->name; }
EndPointPtr FakeNetwork::getEndPoint() const { return m_endPoint; }

// The answer is a constant, yet the call goes through begin(), so that it is reported to the
// server and fails with NoConnection like the other operations.
NetworkInterface::BackendType FakeNetwork::GetBackendType() {
    auto lock = begin("GetBackendType");
    return kFakeBackendType;
}

KYRVersionPtr FakeNetwork::GetStorageVersion() {
    auto lock = begin("GetStorageVersion");
    return KYRVersionPtr(new KYRVersion{3, 16, 0});
}

std::string FakeNetwork::GetStorageRevision() {
    auto lock = begin("GetStorageRevision");
    return "in-memory";
}

// ---- users, groups and rights -----------------------------------------------------------------

UserListPtr FakeNetwork::GetAllKYRUsers() {
    auto lock = begin("GetAllKYRUsers");
    auto list = makeList<User>();
    for (const auto& [id, rec] : m_server->state().users) list->push_back(share(rec.user));
    return list;
}

GroupListPtr FakeNetwork::GetAllKYRGroups() {
    auto lock = begin("GetAllKYRGroups");
    auto list = makeList<Group>();
    for (const auto& [id, group] : m_server->state().groups) list->push_back(share(group));
    return list;
}

// Lists users first and then groups, whoever asks. GetOwners() is the narrower variant, which
// shows an ordinary user only the owners from ownerIds().
OwnerListPtr FakeNetwork::GetAllOwners() {
    auto lock = begin("GetAllOwners");
    Access a(m_server->state(), m_userId);
    OwnerListPtr list(new OwnerList);
    for (const auto& [id, rec] : a.s.users) list->push_back(a.owner(id));
    for (const auto& [id, group] : a.s.groups) list->push_back(a.owner(id));
    return list;
}

// A super user gets the same list as from GetAllOwners(); anyone else gets just the ids in
// ownerIds(), the same set that CreateFeatureClass() accepts as owners.
OwnerListPtr FakeNetwork::GetOwners() {
    auto lock = begin("GetOwners");
    Access a(m_server->state(), m_userId);
    OwnerListPtr list(new OwnerList);
    if (a.isSuper()) {
        for (const auto& [id, rec] : a.s.users) list->push_back(a.owner(id));
        for (const auto& [id, group] : a.s.groups) list->push_back(a.owner(id));
    } else {
        for (Id id : a.ownerIds()) list->push_back(a.owner(id));
    }
    return list;
}

// Looks the user up by id; the name in the argument serves only for the error message.
GroupListPtr FakeNetwork::GetGroupsByUser(const User& user) {
    auto lock = begin("GetGroupsByUser");
    auto& s = m_server->state();
    auto it = s.users.find(user.id);
    if (it == s.users.end()) throw ex::KYRNotFound("User not found: " + user.name, 1);
    auto list = makeList<Group>();
    // at() relies on every group id stored in a user having a group record. DropGroup() keeps that
    // true by removing the id from all users; otherwise at() would throw std::out_of_range.
    for (Id g : it->second.groups) list->push_back(share(s.groups.at(g)));
    return list;
}

GroupListPtr FakeNetwork::ListGroupsForUser(const User& user) {
    // Only enter() is called here, not begin(): GetGroupsByUser() takes the server mutex itself,
    // and locking it twice in one thread would hang. The server therefore sees two operation names
    // for one call, first this one and then GetGroupsByUser.
    m_server->enter("ListGroupsForUser");
    return GetGroupsByUser(user);
}

GroupListPtr FakeNetwork::GetGroupsByCurrentUser() {
    auto lock = begin("GetGroupsByCurrentUser");
    Access a(m_server->state(), m_userId);
    auto list = makeList<Group>();
    // A session without a user record gets an empty list instead of an error.
    if (const auto* u = a.user()) {
        for (Id g : u->groups) list->push_back(share(a.s.groups.at(g)));
    }
    return list;
}

// Creates a user in no group. The name is checked against the other users only, so a group may
// carry the same name. All checks come before newId(), so a refused call leaves the state
// unchanged.
UserPtr FakeNetwork::CreateUser(const std::string& name, const std::string& password, bool superUser) {
    auto lock = begin("CreateUser");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("create users");
    if (name.empty()) throw ex::KYRInvalidArgument("A user needs a name.", 1);
    for (const auto& [id, rec] : a.s.users) {
        if (sameName(rec.user.name, name)) throw ex::NameAlreadyExists("User " + name + " exists already.", 1);
    }
    UserRec rec;
    rec.user.id = a.s.newId();
    rec.user.name = name;
    rec.user.isSuperUser = superUser;
    rec.password = password;
    a.s.users.emplace(rec.user.id, rec);
    return share(rec.user);
}

// Removes the user record and the rights it held on feature classes. The rights have to go too,
// since listAccessRightsOfFeatureClass() looks up an owner for each id it finds in a class's
// rights.
void FakeNetwork::DropUser(const User& user) {
    auto lock = begin("DropUser");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("drop users");
    // Compares with the session's own id, so the user behind this connection cannot vanish through
    // this connection.
    if (user.id == m_userId) throw ex::KYRInvalidArgument("A user cannot drop itself.", 1);
    // erase() returns the number of removed records, so 0 means that the id was unknown and
    // nothing has changed.
    if (a.s.users.erase(user.id) == 0) throw ex::KYRNotFound("User not found: " + user.name, 1);
    for (auto& [id, rec] : a.s.classes) rec.rights.erase(user.id);
}

GroupPtr FakeNetwork::CreateGroup(const std::string& name) {
    auto lock = begin("CreateGroup");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("create groups");
    if (name.empty()) throw ex::KYRInvalidArgument("A group needs a name.", 1);
    for (const auto& [id, group] : a.s.groups) {
        if (sameName(group.name, name)) throw ex::NameAlreadyExists("Group " + name + " exists already.", 1);
    }
    Group group;
    group.id = a.s.newId();
    group.name = name;
    a.s.groups.emplace(group.id, group);
    return share(group);
}

// Group ids are held in two other places, the users' group sets and the classes' rights, and both
// are cleaned here. GetGroupsByUser() and GetGroupsByCurrentUser() would throw on an id left
// behind in a user.
void FakeNetwork::DropGroup(const Group& group) {
    auto lock = begin("DropGroup");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("drop groups");
    if (a.s.groups.erase(group.id) == 0) throw ex::KYRNotFound("Group not found: " + group.name, 1);
    for (auto& [id, rec] : a.s.users) rec.groups.erase(group.id);
    for (auto& [id, rec] : a.s.classes) rec.rights.erase(group.id);
}

// Both ids must exist. Adding a user who is already a member changes nothing, as contains() is
// asked only about the group record and the membership is simply inserted.
void FakeNetwork::AddUserToGroup(const User& user, const Group& group) {
    auto lock = begin("AddUserToGroup");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("assign users to groups");
    auto u = a.s.users.find(user.id);
    if (u == a.s.users.end()) throw ex::KYRNotFound("User not found: " + user.name, 1);
    if (!a.s.groups.contains(group.id)) throw ex::KYRNotFound("Group not found: " + group.name, 1);
    u->second.groups.insert(group.id);
}

// Removing a membership that does not exist is accepted silently; the group itself is not looked
// up, so only an unknown user is an error.
void FakeNetwork::DropUserFromGroup(const User& user, const Group& group) {
    auto lock = begin("DropUserFromGroup");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("remove users from groups");
    auto u = a.s.users.find(user.id);
    if (u == a.s.users.end()) throw ex::KYRNotFound("User not found: " + user.name, 1);
    u->second.groups.erase(group.id);
}

// Changes the password of the session's own user after comparing the old one. A session without a
// user record is refused first, and an empty new password last, so a wrong old password is
// reported before an empty new one.
void FakeNetwork::ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword) {
    auto lock = begin("ChangeUserPassword");
    auto& s = m_server->state();
    auto it = s.users.find(m_userId);
    if (it == s.users.end()) throw ex::InvalidUserAccount("The login is no registered KYR user.", 1);
    if (it->second.password != oldPassword) throw ex::InvalidUserAccount("The old password is wrong.", 1);
    if (newPassword.empty()) throw ex::KYRInvalidArgument("The new password is empty.", 1);
    it->second.password = newPassword;
}

// Unlike ChangeUserPassword() this does not ask for the old password; the admin requirement takes
// its place.
void FakeNetwork::ChangeUserPasswordAsAdmin(const User& user, const std::string& newPassword) {
    auto lock = begin("ChangeUserPasswordAsAdmin");
    Access a(m_server->state(), m_userId);
    a.requireAdmin("change passwords of other users");
    auto it = a.s.users.find(user.id);
    if (it == a.s.users.end()) throw ex::KYRNotFound("User not found: " + user.name, 1);
    if (newPassword.empty()) throw ex::KYRInvalidArgument("The new password is empty.", 1);
    it->second.password = newPassword;
}

// The fixed levels in rising order. Other methods compare levels with < and >, so they form a
// scale where a higher level includes the lower ones.
AccessLevelListPtr FakeNetwork::ListAccessLevels() {
    auto lock = begin("ListAccessLevels");
    auto list = makeList<AccessLevel>();
    list->push_back(share(AccessLevel{ACCESS_READ, "read"}));
    list->push_back(share(AccessLevel{ACCESS_WRITE, "write"}));
    list->push_back(share(AccessLevel{ACCESS_ADMIN, "admin"}));
    return list;
}

AssignedAccessRightListPtr FakeNetwork::listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass) {
    auto lock = begin("listAccessRightsOfFeatureClass");
    Access a(m_server->state(), m_userId);
    // Read access is enough to see who holds which right; changing rights needs the admin level.
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    auto list = makeList<AssignedAccessRight>();
    for (const auto& [owner, level] : rec.rights) {
        AssignedAccessRightPtr right(new AssignedAccessRight);
        right->owner = a.owner(owner);
        right->accessLevel = level;
        list->push_back(right);
    }
    return list;
}

// Gives an owner, user or group, one level on a class. An owner has a single entry, so a grant
// replaces the former level and can lower it: write followed by a grant of read leaves read.
void FakeNetwork::grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner, int accessLevel) {
    auto lock = begin("grantAccessRightOnFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    // requireClass() above asks only for read access. The admin level is tested separately so that
    // the refusal can name the action and the class.
    if (a.level(rec) < ACCESS_ADMIN) throw ex::PermissionDenied("No permission to grant rights on " + rec.desc.getFullName() + ".", 1);
    // Works as a range check because the levels lie between ACCESS_READ and ACCESS_ADMIN; without
    // it, a number beyond the scale would be stored and later compared as if it were a level.
    if (accessLevel < ACCESS_READ || accessLevel > ACCESS_ADMIN) {
        throw ex::KYRInvalidArgument("Unknown access level: " + std::to_string(accessLevel), 1);
    }
    if (!a.owner(owner.id)) throw ex::KYRNotFound("Owner not found: " + owner.name, 1);
    rec.rights[owner.id] = accessLevel;
}

void FakeNetwork::revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner) {
    auto lock = begin("revokeAccessRightFromFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    if (a.level(rec) < ACCESS_ADMIN) throw ex::PermissionDenied("No permission to revoke rights on " + rec.desc.getFullName() + ".", 1);
    // Revoking a right that the owner does not hold does nothing and raises no error; the owner's
    // existence is not checked either.
    rec.rights.erase(owner.id);
}

// ---- feature classes --------------------------------------------------------------------------

FeatureClassDescListPtr FakeNetwork::ListFeatureClasses() {
    auto lock = begin("ListFeatureClasses");
    Access a(m_server->state(), m_userId);
    auto list = makeList<FeatureClassDesc>();
    for (const auto& [id, rec] : a.s.classes) {
        if (a.level(rec) >= ACCESS_READ) list->push_back(a.simple(rec));
    }
    return list;
}

FeatureClassDetailedDescListPtr FakeNetwork::ListFeatureClassesDetailed() {
    auto lock = begin("ListFeatureClassesDetailed");
    Access a(m_server->state(), m_userId);
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const auto& [id, rec] : a.s.classes) {
        if (a.level(rec) >= ACCESS_READ) list->push_back(a.detailed(rec));
    }
    return list;
}

FeatureClassDetailedDescPtr FakeNetwork::GetFeatureClassDescription(const FeatureClassDesc& featureClass) {
    auto lock = begin("GetFeatureClassDescription");
    Access a(m_server->state(), m_userId);
    return a.detailed(a.requireClass(featureClass.id, ACCESS_READ));
}

// Stores a new class from a description supplied by the caller. Id, owner object, protection flag,
// feature count and the ids of the properties are set here, whatever the definition says. Owner,
// name and SRS are checked before the first new id is drawn, so a refusal leaves no trace.
FeatureClassDescPtr FakeNetwork::CreateFeatureClass(const FeatureClassDetailedDesc& definition) {
    auto lock = begin("CreateFeatureClass");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (definition.name.empty()) throw ex::KYRInvalidArgument("A feature class needs a name.", 1);
    // Chooses the owner in three steps: no owner given means the logged-in user; an owner with a
    // valid id is looked up by that id, even if its name says something else; an owner without an
    // id is looked up by name.
    OwnerPtr owner = !definition.owner                       ? a.owner(m_userId)
                     : definition.owner->id != kInvalidId ? a.owner(definition.owner->id)
                                                          : a.ownerByName(definition.owner->name);
    // Reached with a null owner when the lookup failed. An owner that exists is still refused
    // unless the caller is a super user or the id is among ownerIds(), so an ordinary user cannot
    // create classes for strangers. Both cases give the same exception.
    if (!owner || (!a.isSuper() && !a.ownerIds().contains(owner->id))) {
        ex::OwnerNotAvailable error("Owner not available.", 1);
        error.ownerName = definition.owner ? definition.owner->name : std::string();
        error.ownerIsGroup = definition.owner && definition.owner->getIsGroup();
        throw error;
    }
    for (const auto& [id, rec] : a.s.classes) {
        // Names are unique per owner, not across the server: owners 3 and 8 may both have a class
        // "Faults", but a second one for owner 3 is refused.
        if (rec.desc.owner && rec.desc.owner->id == owner->id && sameName(rec.desc.name, definition.name)) {
            throw ex::NameAlreadyExists("Feature class " + rec.desc.getFullName() + " exists already.", 1);
        }
    }
    // An unset SRS reference is allowed; only a set one must point to a stored SRS.
    if (definition.getSrsRef().isSet() && !a.s.srs.contains(definition.getSrsRef().id)) {
        ex::SRSNotAvailable error("SRS not available.", 1);
        error.srsName = std::to_string(definition.getSrsRef().id);
        throw error;
    }
    ClassRec rec;
    rec.desc = definition;
    rec.desc.id = a.s.newId();
    rec.desc.owner = owner;
    rec.desc.isProtected = false;
    rec.desc.numberOfFeatures = 0;
    // Stored copies of the properties, with their own ids.
    for (auto* props : {&rec.desc.objectProperties}) {
        // Copying the definition copied only the pointers in the map, which still refer to the
        // caller's property objects. Each one is replaced through share() before its id and table
        // name are written, so that those writes go to the class's own objects.
        for (auto& [name, prop] : *props) {
            if (!prop) continue;
            prop = share(*prop);
            prop->id = a.s.newId();
            prop->tableName = rec.desc.name;
        }
    }
    // The same treatment for the simplex properties, which live in a map of another type; null
    // entries are skipped and stay in the map.
    for (auto& [name, prop] : rec.desc.simplexProperties) {
        if (!prop) continue;
        prop = share(*prop);
        prop->id = a.s.newId();
        prop->tableName = rec.desc.name;
    }
    // The id is saved first because rec is moved into the map on the next line and must not be
    // read afterwards.
    const Id id = rec.desc.id;
    a.s.classes.emplace(id, std::move(rec));
    return a.simple(a.s.classes.at(id));
}

// Deletes a class with all its features, or nothing at all. The first loop only looks: a single
// locked feature stops the call, even if the lock is the caller's own, and links from the element
// tree are gathered over all features. Erasing starts when neither was found, so no lock or
// feature link can be left pointing to a deleted feature.
void FakeNetwork::DeleteFeatureClass(const FeatureClassDesc& featureClass) {
    auto lock = begin("DeleteFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_ADMIN);
    std::vector<LinkAdjacency> links;
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.featureClassId != rec.desc.id) continue;
        if (a.lockOf(gid)) throw ex::GeometryIsLocked("One or more features of " + rec.desc.getFullName() + " are locked.", 1);
        auto l = a.linksTo(gid, LinkTargetType::Feature);
        links.insert(links.end(), l.begin(), l.end());
    }
    // Thrown after the loop rather than at the first hit, so that the error carries the links of
    // all features of the class.
    if (!links.empty()) a.throwStillLinked("A feature of " + rec.desc.getFullName(), links);
    std::erase_if(a.s.features, [&](const auto& f) { return f.second.desc.featureClassId == rec.desc.id; });
    a.s.classes.erase(rec.desc.id);
}

FeatureClassDescPtr FakeNetwork::RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName) {
    auto lock = begin("RenameFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (newName.empty()) throw ex::KYRInvalidArgument("A feature class needs a name.", 1);
    for (const auto& [id, other] : a.s.classes) {
        // The class itself is skipped, so renaming it to its present name, or to one that
        // sameName() treats as equal, is not a clash.
        if (id != rec.desc.id && other.desc.owner && rec.desc.owner && other.desc.owner->id == rec.desc.owner->id &&
            sameName(other.desc.name, newName)) {
            throw ex::NameAlreadyExists("Feature class " + other.desc.getFullName() + " exists already.", 1);
        }
    }
    rec.desc.name = newName;
    return a.simple(rec);
}

// Moves a class to another owner and optionally renames it in the same step. An empty newName
// keeps the name. The clash is looked for among the target owner's classes, so a class "Faults"
// cannot go to an owner who already has "Faults" unless a free newName is given with it.
FeatureClassDescPtr FakeNetwork::ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& newName) {
    auto lock = begin("ChownFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_ADMIN);
    OwnerPtr target = a.owner(owner.id);
    if (!target) throw ex::KYRNotFound("Owner not found: " + owner.name, 1);
    const std::string name = newName.empty() ? rec.desc.name : newName;
    for (const auto& [id, other] : a.s.classes) {
        if (id != rec.desc.id && other.desc.owner && other.desc.owner->id == target->id && sameName(other.desc.name, name)) {
            throw ex::NameAlreadyExists("Feature class " + other.desc.getFullName() + " exists already.", 1);
        }
    }
    rec.desc.owner = target;
    rec.desc.name = name;
    return a.simple(rec);
}

// Sets the flag only; protecting a class twice is no error. As with grants, read access is
// required first and the admin level is then tested for a message that names the action.
// DeprotectFeatureClass() is the exact counterpart.
void FakeNetwork::ProtectFeatureClass(const FeatureClassDesc& featureClass) {
    auto lock = begin("ProtectFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    if (a.level(rec) < ACCESS_ADMIN) throw ex::PermissionDenied("No permission to protect " + rec.desc.getFullName() + ".", 1);
    rec.desc.isProtected = true;
}

void FakeNetwork::DeprotectFeatureClass(const FeatureClassDesc& featureClass) {
    auto lock = begin("DeprotectFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    if (a.level(rec) < ACCESS_ADMIN) throw ex::PermissionDenied("No permission to deprotect " + rec.desc.getFullName() + ".", 1);
    rec.desc.isProtected = false;
}

// Adds a property to the class, or to one of its subfeature kinds if one is named;
// objectPropertiesOf() picks the map. Existing features are not touched:
// GetObjectPropertyValuesOfFeatureClass() reports an empty value for them until one is set.
ObjectPropertyDescPtr FakeNetwork::AppendObjectProperty(const FeatureClassDesc& featureClass,
                                                        const TableAttributeDesc& property,
                                                        const std::string& subfeatureKind) {
    auto lock = begin("AppendObjectProperty");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (property.name.empty()) throw ex::KYRInvalidArgument("A property needs a name.", 1);
    ObjectPropertyMap* target = &fake::objectPropertiesOf(rec, subfeatureKind);
    if (target->contains(property.name)) {
        throw ex::NameAlreadyExists("Property " + property.name + " exists already.", 1);
    }
    ObjectPropertyDescPtr stored(new ObjectPropertyDesc);
    // Assigns just the base part, because the argument is a TableAttributeDesc and may not be a
    // full ObjectPropertyDesc. The copied id and table name are then overwritten with the class's
    // own.
    static_cast<TableAttributeDesc&>(*stored) = property;
    stored->id = a.s.newId();
    stored->tableName = rec.desc.name;
    stored->constrained = false;
    (*target)[stored->name] = stored;
    return share(*stored);
}

SimplexPropertyDescPtr FakeNetwork::AppendSimplexProperty(const FeatureClassDesc& featureClass,
                                                          const TableAttributeDesc& property,
                                                          const std::string& subfeatureKind) {
    auto lock = begin("AppendSimplexProperty");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (property.name.empty()) throw ex::KYRInvalidArgument("A property needs a name.", 1);
    // Simplex properties exist for the class as a whole only, so the parameter is accepted solely
    // when empty.
    if (!subfeatureKind.empty()) throw ex::KYRInvalidArgument("Subfeature kinds have no simplex properties.", 1);
    if (rec.desc.simplexProperties.contains(property.name)) {
        throw ex::NameAlreadyExists("Property " + property.name + " exists already.", 1);
    }
    SimplexPropertyDescPtr stored(new SimplexPropertyDesc);
    static_cast<TableAttributeDesc&>(*stored) = property;
    // The base assignment above drops what SimplexPropertyDesc adds. If the caller did pass one
    // through the base reference, its alignment is carried over; otherwise the default alignment
    // of the new object stays.
    if (const auto* simplex = dynamic_cast<const SimplexPropertyDesc*>(&property)) stored->alignment = simplex->alignment;
    stored->id = a.s.newId();
    stored->tableName = rec.desc.name;
    rec.desc.simplexProperties[stored->name] = stored;
    return share(*stored);
}

// Finds the property by its id alone; findObjectProperty() also reports the class that holds it
// through the second argument. Rights can be checked only after that, since the class is not known
// before.
void FakeNetwork::DeleteProperty(const ObjectPropertyDesc& property) {
    auto lock = begin("DeleteProperty");
    Access a(m_server->state(), m_userId);
    ClassRec* owner = nullptr;
    auto prop = a.findObjectProperty(property.id, &owner);
    // Called for its check alone; the class record is already at hand in owner.
    a.requireClass(owner->desc.id, ACCESS_WRITE);
    // A copy of the name, because it is still needed as key for the aliases and the feature values
    // after the property has left the map.
    const std::string name = prop->name;
    owner->desc.objectProperties.erase(name);
    owner->desc.objectPropertyAliases.erase(name);
    for (auto& [gid, feature] : a.s.features) {
        // Values are keyed by property name, not id. If they stayed, a property added later under
        // the same name would show the old values.
        if (feature.desc.featureClassId == owner->desc.id) feature.values.erase(name);
    }
}

void FakeNetwork::DeleteProperty(const SimplexPropertyDesc& property) {
    auto lock = begin("DeleteProperty");
    Access a(m_server->state(), m_userId);
    ClassRec* owner = nullptr;
    auto prop = a.findSimplexProperty(property.id, &owner);
    a.requireClass(owner->desc.id, ACCESS_WRITE);
    owner->desc.simplexPropertyAliases.erase(prop->name);
    owner->desc.simplexProperties.erase(prop->name);
}

// Renames an object or simplex property, identified by the id in the argument within the given
// class. The name is a key in several maps, so the property, its aliases and, for object
// properties, the values of the class's features all move together; leaving one out would detach
// it from the property.
void FakeNetwork::RenameProperty(const FeatureClassDesc& featureClass, const TableAttributeDescPtr& property,
                                 const std::string& newName) {
    auto lock = begin("RenameProperty");
    Utils::checkPointer(property);
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (newName.empty()) throw ex::KYRInvalidArgument("A property needs a name.", 1);
    // Works for both kinds of maps and returns whether the id was found there. The clash test
    // precedes the first write, so a refused rename changes nothing. The loop may erase its own
    // iterator because it returns right after the move.
    auto rename = [&](auto& map, auto& aliases, bool objectValues) {
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it->second || it->second->id != property->id) continue;
            auto clash = map.find(newName);
            // Finding the property itself under the new name is no clash, so a rename to the same
            // name passes.
            if (clash != map.end() && clash != it) throw ex::NameAlreadyExists("Property " + newName + " exists already.", 1);
            // Holds the property while its map entry is erased, and oldName below is a copy
            // because stored->name is about to be overwritten.
            auto stored = it->second;
            const std::string oldName = stored->name;
            map.erase(it);
            stored->name = newName;
            map[newName] = stored;
            // A map key cannot be edited in place, so the aliases are taken out and inserted again
            // under the new name; a property without aliases gets no entry.
            if (auto al = aliases.find(oldName); al != aliases.end()) {
                auto moved = al->second;
                aliases.erase(al);
                aliases[newName] = moved;
            }
            if (objectValues) {
                // Only features of this class are changed, as another class may have a property of
                // the same name.
                for (auto& [gid, feature] : a.s.features) {
                    if (feature.desc.featureClassId != rec.desc.id) continue;
                    if (auto v = feature.values.find(oldName); v != feature.values.end()) {
                        auto value = v->second;
                        feature.values.erase(v);
                        feature.values[newName] = value;
                    }
                }
            }
            return true;
        }
        return false;
    };
    // The object properties are searched first; the simplex properties follow only if the id was
    // not among them. The last argument is false there because feature.values holds object
    // property values only.
    if (rename(rec.desc.objectProperties, rec.desc.objectPropertyAliases, true)) return;
    if (rename(rec.desc.simplexProperties, rec.desc.simplexPropertyAliases, false)) return;
    throw ex::KYRNotFound("Property not found: " + property->name, 1);
}

SimplexPropertyMapPtr FakeNetwork::GetSimplexPropertyList(const FeatureClassDesc& featureClass) {
    auto lock = begin("GetSimplexPropertyList");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    SimplexPropertyMapPtr map(new SimplexPropertyMap);
    for (const auto& [name, prop] : rec.desc.simplexProperties) (*map)[name] = share(*prop);
    return map;
}

// Merges the given aliases into the stored ones: a known key is replaced, a new one added, and
// keys not mentioned remain. A null alias is skipped, so it cannot be used to delete one.
void FakeNetwork::CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases) {
    auto lock = begin("CreateUpdateObjectPropertyAlias");
    Access a(m_server->state(), m_userId);
    ClassRec* owner = nullptr;
    auto prop = a.findObjectProperty(property.id, &owner);
    a.requireClass(owner->desc.id, ACCESS_WRITE);
    // operator[] creates the property's alias map on first use. It is keyed by the property name,
    // which is why RenameProperty() and DeleteProperty() have to treat it as well.
    auto& stored = owner->desc.objectPropertyAliases[prop->name];
    for (const auto& [key, alias] : aliases) {
        if (alias) stored[key] = share(*alias);
    }
}

void FakeNetwork::CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases) {
    auto lock = begin("CreateUpdateSimplexPropertyAlias");
    Access a(m_server->state(), m_userId);
    ClassRec* owner = nullptr;
    auto prop = a.findSimplexProperty(property.id, &owner);
    a.requireClass(owner->desc.id, ACCESS_WRITE);
    auto& stored = owner->desc.simplexPropertyAliases[prop->name];
    for (const auto& [key, alias] : aliases) {
        if (alias) stored[key] = share(*alias);
    }
}

// ---- features ---------------------------------------------------------------------------------

FeatureDescListPtr FakeNetwork::ListAllFeatures(const FeatureClassDesc& featureClass) {
    auto lock = begin("ListAllFeatures");
    Access a(m_server->state(), m_userId);
    a.requireClass(featureClass.id, ACCESS_READ);
    auto list = makeList<FeatureDesc>();
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.featureClassId == featureClass.id) list->push_back(a.describe(feature));
    }
    return list;
}

// The feature is looked up first because the id alone does not tell the class; read access to that
// class is checked before anything about the feature is returned.
FeatureDescPtr FakeNetwork::GetFeatureDescByGeomId(Id geometryId) {
    auto lock = begin("GetFeatureDescByGeomId");
    Access a(m_server->state(), m_userId);
    FeatureRec& feature = a.requireFeature(geometryId);
    a.requireClass(feature.desc.featureClassId, ACCESS_READ);
    return a.describe(feature);
}

FeatureClassDescPtr FakeNetwork::ResolveFeatureClassFromGeometryId(Id geometryId) {
    auto lock = begin("ResolveFeatureClassFromGeometryId");
    Access a(m_server->state(), m_userId);
    FeatureRec& feature = a.requireFeature(geometryId);
    return a.simple(a.requireClass(feature.desc.featureClassId, ACCESS_READ));
}

// Deletes a feature, its place in locks and, when overruled, its links. Without overruling, a lock
// of another user or any remaining link stops the call before a change is made.
void FakeNetwork::DeleteFeature(const FeatureDesc& feature, bool force) {
    auto lock = begin("DeleteFeature");
    Access a(m_server->state(), m_userId);
    FeatureRec& rec = a.requireFeature(feature.geometryId);
    a.requireClass(rec.desc.featureClassId, ACCESS_WRITE);
    // force alone has no effect for an ordinary user; it takes a super user to pass over locks and
    // links.
    const bool overrule = force && a.isSuper();
    if (!overrule) a.requireNotLockedByOthers(feature.geometryId);
    auto links = a.linksTo(feature.geometryId, LinkTargetType::Feature);
    if (!links.empty() && !overrule) a.throwStillLinked("Feature " + rec.desc.name, links);
    // Links can be left at this point only when overruled; otherwise the list is empty and the
    // loop does nothing.
    for (const auto& link : links) a.s.links.erase(link.linkId);
    // The commit entry is written from rec, which refers to the stored feature, so this has to
    // happen before the feature is erased below.
    a.recordCommit(kInvalidId, rec, CommitVersion::Deleted);
    // A lock may cover several geometries. With locks on {7, 9} and {7}, deleting 7 leaves {9} in
    // the first, while the second becomes empty and is removed by the next line, so that no lock
    // without geometries remains.
    for (auto& [key, lockInfo] : a.s.locks) std::erase(lockInfo.geometryIds, feature.geometryId);
    std::erase_if(a.s.locks, [](const auto& l) { return l.second.geometryIds.empty(); });
    a.s.features.erase(feature.geometryId);
}

namespace {

/// The settings of a geological profile as one text, a line per setting, for the request record.
std::string profileSettingsText(const Geometry::GeologicalProfileSettings& settings) {
    // Writes the shortest digits that read back as the same double, independent of the locale: 1.5
    // gives "1.5" and 2.0 gives "2". to_chars() adds no terminating zero, so the string is built
    // from the start and the returned end; 32 characters are enough for this form of any double.
    const auto number = [](double value) {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        return std::string(buffer, end);
    };
    std::string text = "position line: " + settings.positionLineSubfeatureKind + "\n";
    for (const auto& [kind, pairs] : settings.attributeMapping) {
        text += "mapping " + kind + ":";
        for (const auto& [name, id] : pairs) text += " " + name + "=" + std::to_string(id);
        text += "\n";
    }
    for (const auto& [kind, path] : settings.subfeatureFiles) text += "file " + kind + ": " + path + "\n";
    text += "line check margin: " + (settings.lineCheckMargin ? number(*settings.lineCheckMargin) : std::string("none")) + "\n";
    text += "exaggeration: " + number(settings.exaggeration);
    return text;
}

/// A profile read from files is recorded with its geometry file and settings (the fake reads no files).
void recordProfile(FakeServer& server, const std::string& operation, Id geometryId, const Geometry::ClientGeometry& geometry) {
    const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry);
    if (!wrapped || !wrapped->GetGeologicalProfileSettings()) return;
    server.recordRequest({operation, {geometryId}, wrapped->getGeometryFile(),
                          profileSettingsText(*wrapped->GetGeologicalProfileSettings())});
}

/// The geometry's object property values for the class's properties of the same name, typed.
/// Values of properties the class does not have stay behind; an empty value sets nothing.
Record objectValuesForUpload(const ClassRec& rec, const Geometry::ClientGeometry& geometry) {
    Record values;
    for (const auto& [name, text] : geometry.GetObjProperties()) {
        const auto prop = rec.desc.objectProperties.find(name);
        // Values without a matching class property are dropped silently, in contrast to unknown
        // simplex properties, which make UploadNewFeature() fail.
        if (prop == rec.desc.objectProperties.end() || !prop->second) continue;
        auto value = fileValueForColumn(geometry, name, text, prop->second->type, prop->first, nullptr);
        // Two ways to have no value: the conversion returned nothing, or it returned an empty one.
        // In both cases the property is left out, so an update keeps the feature's former value.
        // The entry is stored under the class's own key, prop->first, rather than the name found
        // in the geometry.
        if (value && !value->empty())
            values[prop->first] = TableAttributeValPtr(new TableAttributeVal(prop->second, std::move(*value)));
    }
    return values;
}

}  // namespace

// Checks rights, name, geometry type, simplex property names and name clash, then builds the
// feature, records the commit and stores it. The geometry id is drawn after the last of these
// checks. With keepLock the new feature is locked for the uploader at once, under the same server
// lock, so nobody else can get in between.
FeatureDescPtr FakeNetwork::UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    auto lock = begin("UploadNewFeature");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (geometry.name.empty()) throw ex::KYRInvalidArgument("A feature needs a name.", 1);
    if (geometry.geometryType != rec.desc.getGeomtype()) {
        throw ex::KYRInvalidArgument("The geometry type does not match the feature class " + rec.desc.getFullName() + ".", 1);
    }
    const auto uploaded = geometry.propertiesForUpload();
    for (const auto& [name, values] : uploaded) {
        // Each simplex property sent has to exist in the class; the exception carries the unknown
        // name in its column field.
        if (!rec.desc.simplexProperties.contains(name)) {
            ex::ColumnNotFound error("Unknown simplex property: " + name, 1);
            error.column = name;
            throw error;
        }
    }
    Record objectValues = objectValuesForUpload(rec, geometry);
    // Feature names are unique within a class (without case); a clash proposes a free name.
    std::set<std::string, Utils::UpperCaseCompare> names;
    for (const auto& [gid, other] : a.s.features)
        if (other.desc.featureClassId == rec.desc.id) names.insert(other.desc.name);
    if (names.contains(geometry.name)) {
        const std::string proposed = nextFreeName(geometry.name, "", names);
        ex::NameAlreadyExists error("A feature named " + geometry.name + " exists already; proposed name: " + proposed, 1);
        // The proposed name is also passed separately, so a caller can offer it without taking the
        // message apart.
        error.arguments = {proposed};
        throw error;
    }
    FeatureRec feature;
    feature.desc.geometryId = a.s.newId();
    // A feature's id equals its geometry id. UpdateObjectPropertyValues() depends on this, since
    // it takes feature ids and looks them up as geometry ids.
    feature.desc.id = feature.desc.geometryId;
    feature.desc.name = geometry.name;
    feature.desc.featureClassId = rec.desc.id;
    feature.vertices = geometry.vertices;
    feature.simplexValues = uploaded;
    feature.values = std::move(objectValues);
    // The key returned by recordCommit() goes into the description; the call comes before the
    // feature is stored so that the stored copy already contains it.
    feature.desc.commitKey = a.recordCommit(commitKey, feature, CommitVersion::Created);
    const Id gid = feature.desc.geometryId;
    a.s.features.emplace(gid, feature);
    // Unlike in an update, where keepLock leaves existing locks alone, here it creates one, as a
    // new feature cannot have a lock yet.
    if (keepLock) {
        LockInfo info;
        info.lockKey = a.s.newId();
        info.geometryIds = {gid};
        info.userName = a.userName();
        info.lockedAtMs = a.s.now();
        a.s.locks.emplace(info.lockKey, info);
    }
    recordProfile(*m_server, "UploadNewFeature", gid, geometry);
    return a.describe(a.s.features.at(gid));
}

namespace {

// Shared body of UpdateFeature() and InstantUpdateFeature(); they differ only in needOwnLock. The
// caller must already hold the server lock. Vertices and simplex values are replaced as a whole,
// while object property values are merged into the present ones.
FeatureDescPtr updateFeature(Access& a, const Geometry::ClientGeometry& geometry, Id geometryId,
                             const FeatureClassDesc& featureClass, Id commitKey, bool keepLock, bool needOwnLock) {
    FeatureRec& feature = a.requireFeature(geometryId);
    // Prevents an update through the wrong class, where the type and rights of another class would
    // be tested.
    if (feature.desc.featureClassId != featureClass.id) {
        throw ex::KYRInvalidArgument("The feature does not belong to the feature class " + featureClass.name + ".", 1);
    }
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (geometry.geometryType != rec.desc.getGeomtype()) {
        throw ex::KYRInvalidArgument("The geometry type does not match the feature class " + rec.desc.getFullName() + ".", 1);
    }
    a.requireNotLockedByOthers(geometryId);
    // Locks held by others were ruled out by the line before, so it is enough to ask whether there
    // is any lock. UpdateFeature() insists on one; InstantUpdateFeature() also accepts an unlocked
    // feature.
    if (needOwnLock && a.lockOf(geometryId) == nullptr) {
        throw ex::LockKeyDoesNotExist("Feature " + feature.desc.name + " is not locked for update.", 1);
    }
    // Values sent with the update replace the feature's; the others stay.
    for (auto& [name, value] : objectValuesForUpload(rec, geometry)) feature.values[name] = std::move(value);
    // An empty name means that the feature keeps the one it has, whereas UploadNewFeature()
    // refuses an empty name.
    if (!geometry.name.empty()) feature.desc.name = geometry.name;
    feature.vertices = geometry.vertices;
    feature.simplexValues = geometry.propertiesForUpload();
    feature.desc.commitKey = a.recordCommit(commitKey, feature, CommitVersion::Updated);
    // By default the update ends the lock: the geometry leaves its lock, and a lock with no
    // geometries left is removed. A lock taken for several features thus stays for those not yet
    // updated.
    if (!keepLock) {
        for (auto& [key, lockInfo] : a.s.locks) std::erase(lockInfo.geometryIds, geometryId);
        std::erase_if(a.s.locks, [](const auto& l) { return l.second.geometryIds.empty(); });
    }
    return a.describe(feature);
}

}  // namespace

FeatureDescPtr FakeNetwork::UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    auto lock = begin("UpdateFeature");
    Access a(m_server->state(), m_userId);
    auto updated = updateFeature(a, geometry, geometryId, featureClass, commitKey, keepLock, true);
    recordProfile(*m_server, "UpdateFeature", geometryId, geometry);
    return updated;
}

FeatureDescPtr FakeNetwork::InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    auto lock = begin("InstantUpdateFeature");
    Access a(m_server->state(), m_userId);
    auto updated = updateFeature(a, geometry, geometryId, featureClass, commitKey, keepLock, false);
    recordProfile(*m_server, "InstantUpdateFeature", geometryId, geometry);
    return updated;
}

// Returns a complete table: each feature of the class gets an entry for each object property.
// Where a feature has no stored value, the entry holds an empty boost::any, so callers need not
// test for missing columns.
ObjectPropertyValuesPtr FakeNetwork::GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) {
    auto lock = begin("GetObjectPropertyValuesOfFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_READ);
    ObjectPropertyValuesPtr result(new ObjectPropertyValues);
    for (const auto& [gid, feature] : a.s.features) {
        if (feature.desc.featureClassId != rec.desc.id) continue;
        Record& row = (*result)[feature.desc.id];
        for (const auto& [name, prop] : rec.desc.objectProperties) {
            auto v = feature.values.find(name);
            TableAttributeValPtr value(new TableAttributeVal(prop, v == feature.values.end() || !v->second
                                                                       ? boost::any()
                                                                       : v->second->value));
            row[name] = value;
        }
    }
    return result;
}

namespace {

// The edit time of a stored value as the server writes it: "YYYY-MM-DD hh:mm:ss.mmm" in UTC.
std::string historyTimestamp(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Seven ints of at most 11 characters, six separators and the terminating zero make 84, which
    // fits into 96.
    char text[96];  // room for every int the fields could hold, so that nothing is cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

// Sets object property values for several features in two passes over the same input. The first
// pass throws on any unknown feature, foreign class, lock of another user, unknown column or unfit
// value; the second only writes. The server lock is held across both, so what the first pass found
// still holds in the second.
void FakeNetwork::UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values) {
    auto lock = begin("UpdateObjectPropertyValues");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    // Check everything first, so that a refused update changes nothing.
    for (const auto& [featureId, row] : values) {
        FeatureRec& feature = a.requireFeature(featureId);
        if (feature.desc.featureClassId != rec.desc.id) {
            throw ex::KYRInvalidArgument("Feature " + std::to_string(featureId) + " is no feature of " + rec.desc.getFullName() + ".", 1);
        }
        a.requireNotLockedByOthers(featureId);
        for (const auto& [name, value] : row) {
            auto prop = rec.desc.objectProperties.find(name);
            if (prop == rec.desc.objectProperties.end()) {
                ex::ColumnNotFound error("Column not found.", 1);
                error.column = name;
                throw error;
            }
            // A null value pointer is allowed and skips the type test; the second pass stores it
            // as an empty value, which clears the property.
            if (value && !valueFits(value->value, prop->second->type)) {
                throw ex::BadCast("Value of " + name + " does not fit the property's data type.", 1);
            }
        }
    }
    for (const auto& [featureId, row] : values) {
        FeatureRec& feature = a.s.features.at(featureId);
        for (const auto& [name, value] : row) {
            auto prop = rec.desc.objectProperties.find(name);
            // Written under prop->first, the key the class uses, and with the class's property
            // object, not the one that came with the caller's value.
            feature.values[prop->first] = TableAttributeValPtr(
                new TableAttributeVal(prop->second, value ? value->value : boost::any()));
            // One history entry per value written, whether or not it differs from the previous
            // one.
            HistoryRec entry;
            entry.propertyId = prop->second->id;
            entry.version.geometryId = featureId;
            // These updates open no commit of their own, so the entry refers to the newest commit
            // on the server, or to kInvalidId if there is none yet.
            entry.version.commitKey = a.s.commits.empty() ? kInvalidId : a.s.commits.back().key;
            entry.version.value = feature.values[prop->first];
            entry.version.versionId = a.s.newId();
            entry.version.objectPropertyId = prop->second->id;
            entry.version.userId = a.userId;
            entry.version.timestamp = historyTimestamp(a.s.now());
            a.s.history.push_back(entry);
        }
    }
}

// ---- locks ------------------------------------------------------------------------------------

LockInfoPtr FakeNetwork::LockGeometry(const GeometryIdList& geometryIds, const std::string& message) {
    auto lock = begin("LockGeometry");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("Nothing to lock.", 1);
    for (Id gid : geometryIds) {
        FeatureRec& feature = a.requireFeature(gid);
        a.requireClass(feature.desc.featureClassId, ACCESS_WRITE);
        if (const auto* held = a.lockOf(gid)) {
            throw ex::GeometryIsLocked("Geometry " + std::to_string(gid) + " is locked by " + held->userName + ".", 1);
        }
    }
    LockInfo info;
    info.lockKey = a.s.newId();
    info.geometryIds = geometryIds;
    info.userName = a.userName();
    info.message = message;
    info.lockedAtMs = a.s.now();
    a.s.locks.emplace(info.lockKey, info);
    return share(info);
}

// An unlocked feature gives an empty pointer, an unknown one an exception from requireFeature(),
// so the caller can tell the two apart.
LockInfoPtr FakeNetwork::GetLockInfo(Id geometryId) {
    auto lock = begin("GetLockInfo");
    Access a(m_server->state(), m_userId);
    a.requireFeature(geometryId);
    const auto* held = a.lockOf(geometryId);
    return held ? share(*held) : LockInfoPtr();
}

LockInfoListPtr FakeNetwork::GetLocks() {
    auto lock = begin("GetLocks");
    Access a(m_server->state(), m_userId);
    auto list = makeList<LockInfo>();
    for (const auto& [key, info] : a.s.locks) {
        // Ownership of a lock is decided by the user name stored in it, here as in UnlockByKey();
        // a super user sees them all.
        if (a.isSuper() || info.userName == a.userName()) list->push_back(share(info));
    }
    return list;
}

// Releases a whole lock with all its geometries. To free a single one of them, an update without
// keepLock or the deletion of the feature is needed.
void FakeNetwork::UnlockByKey(Id lockKey) {
    auto lock = begin("UnlockByKey");
    Access a(m_server->state(), m_userId);
    auto it = a.s.locks.find(lockKey);
    if (it == a.s.locks.end()) throw ex::LockKeyDoesNotExist("Lock key does not exist: " + std::to_string(lockKey), 1);
    if (!a.isSuper() && it->second.userName != a.userName()) {
        throw ex::PermissionDenied("The lock belongs to " + it->second.userName + ".", 1);
    }
    a.s.locks.erase(it);
}

// ---- commits ----------------------------------------------------------------------------------

Id FakeNetwork::BeginCommit(const std::string& message) {
    auto lock = begin("BeginCommit");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    CommitDesc commit;
    commit.key = a.s.newId();
    commit.message = message;
    commit.userName = a.userName();
    commit.timestampMs = a.s.now();
    a.s.commits.push_back(commit);
    return commit.key;
}

CommitListPtr FakeNetwork::ListCommits() {
    auto lock = begin("ListCommits");
    auto list = makeList<CommitDesc>();
    const auto& commits = m_server->state().commits;
    // Walks backwards, so the newest commit comes first.
    for (auto it = commits.rbegin(); it != commits.rend(); ++it) list->push_back(share(*it));
    return list;
}

CommitListPtr FakeNetwork::ListCommitsByFeature(const FeatureDesc& feature) {
    auto lock = begin("ListCommitsByFeature");
    auto& s = m_server->state();
    auto list = makeList<CommitDesc>();
    for (auto it = s.commits.rbegin(); it != s.commits.rend(); ++it) {
        // operator[] yields an empty list for a commit to which nothing was recorded, so such
        // commits are simply passed over. The search compares geometry ids in the recorded
        // versions, so commits of a deleted feature can still be found.
        const auto& versions = s.commitVersions[it->key];
        if (std::any_of(versions.begin(), versions.end(), [&](const auto& v) { return v.geometryId == feature.geometryId; })) {
            list->push_back(share(*it));
        }
    }
    return list;
}

CommitVersionListPtr FakeNetwork::ShowCommit(Id commitKey) {
    auto lock = begin("ShowCommit");
    auto& s = m_server->state();
    // The key has to be tested explicitly, because operator[] below would turn an unknown key into
    // an empty list, just like that of a commit without versions.
    if (std::none_of(s.commits.begin(), s.commits.end(), [&](const auto& c) { return c.key == commitKey; })) {
        throw ex::KYRNotFound("Commit not found: " + std::to_string(commitKey), 1);
    }
    auto list = makeList<CommitVersion>();
    for (const auto& version : s.commitVersions[commitKey]) list->push_back(share(version));
    return list;
}

void FakeNetwork::EditCommitMessage(Id commitKey, const std::string& message) {
    auto lock = begin("EditCommitMessage");
    Access a(m_server->state(), m_userId);
    for (auto& commit : a.s.commits) {
        if (commit.key != commitKey) continue;
        // Authorship is compared by user name, as with locks; a super user may edit any message.
        if (!a.isSuper() && commit.userName != a.userName()) {
            throw ex::PermissionDenied("Only the author may change the message of a commit.", 1);
        }
        commit.message = message;
        return;
    }
    throw ex::KYRNotFound("Commit not found: " + std::to_string(commitKey), 1);
}

// ---- SRS --------------------------------------------------------------------------------------

Geometry::SRSItemDescListPtr FakeNetwork::ListAllSRS() {
    auto lock = begin("ListAllSRS");
    Geometry::SRSItemDescListPtr list(new Geometry::SRSItemDescList);
    for (const auto& [id, srs] : m_server->state().srs) list->push_back(share(srs));
    return list;
}

Geometry::SRSItemDescPtr FakeNetwork::InsertSRS(const Geometry::SRSItemDesc& srs) {
    auto lock = begin("InsertSRS");
    auto& s = m_server->state();
    if (srs.name.empty()) throw ex::KYRInvalidArgument("An SRS needs a name.", 1);
    // One of the two forms of definition, PROJ.4 or WKT, is enough.
    if (srs.proj4.empty() && srs.wkt.empty()) throw ex::KYRInvalidArgument("An SRS needs a definition.", 1);
    for (const auto& [id, other] : s.srs) {
        if (sameName(other.name, srs.name)) throw ex::NameAlreadyExists("SRS " + srs.name + " exists already.", 1);
    }
    Geometry::SRSItemDesc stored = srs;
    // An id supplied by the caller is replaced, so an insert cannot overwrite a stored SRS.
    stored.id = s.newId();
    s.srs.emplace(stored.id, stored);
    return share(stored);
}

// Refuses as long as any class refers to the SRS; otherwise the class would keep a reference to
// nothing. The message names the first such class, while the exception carries the names of all of
// them.
void FakeNetwork::DeleteSRS(const Geometry::SRSItemDesc& srs) {
    auto lock = begin("DeleteSRS");
    auto& s = m_server->state();
    if (!s.srs.contains(srs.id)) throw ex::KYRNotFound("SRS not found: " + srs.name, 1);
    std::vector<std::string> users;
    for (const auto& [id, rec] : s.classes) {
        if (rec.desc.getSrsRef().id == srs.id) users.push_back(rec.desc.getFullName());
    }
    if (!users.empty()) {
        ex::SRSStillInUseException error("SRS " + srs.name + " is used by " + users.front() + ".", 1);
        error.featureClassNames = users;
        throw error;
    }
    s.srs.erase(srs.id);
}

// Changes only the reference held by the class; the features' vertices keep their coordinates. An
// unset reference is accepted and removes the SRS from the class.
void FakeNetwork::ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                           bool /*transformExisting*/) {
    auto lock = begin("ChangeSRSForFeatureClass");
    Access a(m_server->state(), m_userId);
    ClassRec& rec = a.requireClass(featureClass.id, ACCESS_WRITE);
    if (srs.isSet() && !a.s.srs.contains(srs.id)) throw ex::KYRNotFound("SRS not found: " + std::to_string(srs.id), 1);
    rec.desc.setSrsRef(srs);
}

// ---- colours ----------------------------------------------------------------------------------

namespace {

template <typename T>
void requireUniqueName(const std::map<Id, T>& items, const std::string& name, Id except, const char* what) {
    if (name.empty()) throw ex::KYRInvalidArgument(std::string("A ") + what + " needs a name.", 1);
    for (const auto& [id, item] : items) {
        if (id != except && sameName(item.name, name)) {
            throw ex::NameAlreadyExists(std::string(what) + " " + name + " exists already.", 1);
        }
    }
}

// Name check for items held by pointer, used for schemes and colour maps. The comparison is exact,
// so names that differ in case count as different. The record with the id in except is passed
// over, which lets an update keep its own name; creation passes kInvalidId.
template <typename T>
void requireUniqueRecordName(const std::map<Id, boost::shared_ptr<T>>& items, const std::string& name, Id except,
                             const char* what) {
    if (name.empty()) throw ex::KYRInvalidArgument(std::string("A ") + what + " needs a name.", 1);
    for (const auto& [id, item] : items) {
        if (id != except && item->name == name) {
            throw ex::NameAlreadyExists(std::string(what) + " " + name + " exists already.", 1);
        }
    }
}

void requireUnitColor(const ColorRGB& c) {
    for (float v : {c.r, c.g, c.b}) {
        // Written as a negated range test so that NaN is refused too: every comparison with NaN is
        // false, whereas v < 0 || v > 1 would let it through.
        if (!(v >= 0.0f && v <= 1.0f)) throw ex::KYRInvalidArgument("Colour components lie in 0..1.", 1);
    }
}

// Creates a scheme for kInvalidId and otherwise replaces the one stored under id, provided it is
// of the same type. The name is checked first, so a duplicate name is reported even if the id is
// unknown as well.
ColorSchemePtr storeScheme(FakeServer::State& s, Id id, const ColorSchemePtr& scheme) {
    requireUniqueRecordName(s.schemes, scheme->name, id, "colour scheme");
    if (id == kInvalidId) {
        scheme->id = s.newId();
    } else {
        auto it = s.schemes.find(id);
        if (it == s.schemes.end()) throw ex::KYRNotFound("Colour scheme not found: " + std::to_string(id), 1);
        if (it->second->getType() != scheme->getType()) {
            throw ex::KYRInvalidArgument("Colour scheme " + scheme->name + " is of the other kind.", 1);
        }
        scheme->id = id;
    }
    // The passed object itself becomes the stored one and the caller gets a clone, so later
    // changes to the returned scheme do not reach the server state.
    s.schemes[scheme->id] = scheme;
    return scheme->clone();
}

// Builds a continuous scheme for both creation and update. Colours and stops are tested before the
// scheme is handed to storeScheme(); as in requireUnitColor(), the negated test also refuses a NaN
// stop.
ColorSchemePtr continuousScheme(FakeServer::State& s, Id id, const std::string& name,
                                const std::vector<ContinuousColorSchemeValue>& values) {
    if (values.empty()) throw ex::KYRInvalidArgument("A colour scheme needs colours.", 1);
    for (const auto& v : values) {
        requireUnitColor(v.color);
        if (!(v.stop >= 0 && v.stop <= 1)) throw ex::KYRInvalidArgument("Scheme stops lie in 0..1.", 1);
    }
    boost::shared_ptr<ContinuousColorScheme> scheme(new ContinuousColorScheme);
    scheme->name = name;
    scheme->values = values;
    return storeScheme(s, id, scheme);
}

ColorSchemePtr discreteScheme(FakeServer::State& s, Id id, const std::string& name, const std::vector<ColorRGB>& colors) {
    if (colors.empty()) throw ex::KYRInvalidArgument("A colour scheme needs colours.", 1);
    for (const auto& c : colors) requireUnitColor(c);
    boost::shared_ptr<DiscreteColorScheme> scheme(new DiscreteColorScheme);
    scheme->name = name;
    scheme->colors = colors;
    return storeScheme(s, id, scheme);
}

// Stores a map under `id` (a new id for kInvalidId); the kind of a stored map cannot change.
Id storeMap(FakeServer::State& s, Id id, ColorMapPtr map, const ColorRGB& noDataColor, const std::string& matchString,
            std::int32_t accessLevelId, bool transparentForGrids) {
    requireUniqueRecordName(s.colorMaps, map->name, id, "colour map");
    requireUnitColor(noDataColor);
    map->noDataColor = noDataColor;
    map->matchString = matchString;
    map->accessLevelId = accessLevelId;
    map->transparentForGrids = transparentForGrids;
    if (id == kInvalidId) {
        map->id = s.newId();
    } else {
        auto it = s.colorMaps.find(id);
        if (it == s.colorMaps.end()) throw ex::KYRNotFound("Colour map not found: " + std::to_string(id), 1);
        // The type alone is not enough, because constrainedMap() builds on the same two classes as
        // the plain maps. A constrained map therefore cannot be replaced by a plain one, nor can
        // an update add or drop the order column, as this switches the class.
        if (it->second->getType() != map->getType() || it->second->isConstrained() != map->isConstrained()) {
            throw ex::KYRInvalidArgument("Colour map " + map->name + " is of another kind.", 1);
        }
        map->id = id;
    }
    s.colorMaps[map->id] = map;
    return map->id;
}

// Checks the colours only; an empty list of segments is accepted, unlike an empty list of colours
// in a scheme.
ColorMapPtr continuousMap(const std::string& name, const std::vector<ColorMapToSegment>& segments) {
    for (const auto& segment : segments) requireUnitColor(segment.color);
    boost::shared_ptr<ContinuousColorMap> map(new ContinuousColorMap(name));
    map->segments = segments;
    return map;
}

ColorMapPtr discreteMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values) {
    std::set<std::string> seen;
    for (const auto& value : values) {
        requireUnitColor(value.color);
        // insert() reports in second whether the value was new. For the values "1", "2", "1" the
        // third insert returns false and the map is refused, since one value could otherwise have
        // two colours.
        if (!seen.insert(value.value).second) throw ex::KYRInvalidArgument("The value " + value.value + " is listed twice.", 1);
    }
    boost::shared_ptr<DiscreteColorMap> map(new DiscreteColorMap(name));
    map->values = values;
    return map;
}

// Makes a map whose colours come from a table. The table must exist and contain every column the
// description names; colours are not read here, only the description is attached. The table name
// is looked up as a key, while column names are compared with sameName().
ColorMapPtr constrainedMap(FakeServer::State& s, const std::string& name, const ConstrainedColorValueDesc& desc) {
    auto found = s.tables.find(desc.tableName);
    if (found == s.tables.end()) throw ex::KYRNotFound("Table not found: " + desc.tableName, 1);
    const TableRec* table = &found->second;
    std::vector<std::string> columns = desc.colorColumns.columnNames();
    columns.push_back(desc.valueColumn);
    columns.push_back(desc.labelColumn);
    // The order column is optional and is checked only if given. It also decides the kind of map
    // below: with it the map is discrete, without it continuous.
    if (desc.hasOrderColumn()) columns.push_back(desc.orderColumn);
    for (const auto& column : columns) {
        const bool known = std::any_of(table->columns.begin(), table->columns.end(),
                                       [&](const ColumnDescription& c) { return sameName(c.name, column); });
        if (!known) throw ex::ColumnNotExists("Column " + column + " not found in " + desc.tableName + ".", 1);
    }
    ColorMapPtr map;
    if (desc.hasOrderColumn()) map.reset(new DiscreteColorMap(name));
    else map.reset(new ContinuousColorMap(name));
    map->setConstrainedDesc(desc);
    return map;
}

}  // namespace

ColorSchemeListPtr FakeNetwork::ListColorSchemes() {
    auto lock = begin("ListColorSchemes");
    ColorSchemeListPtr list(new std::vector<ColorSchemePtr>());
    for (const auto& [id, scheme] : m_server->state().schemes) list->push_back(scheme->clone());
    return list;
}

ColorSchemePtr FakeNetwork::CreateContinuousColorScheme(const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    auto lock = begin("CreateContinuousColorScheme");
    return continuousScheme(m_server->state(), kInvalidId, name, values);
}

ColorSchemePtr FakeNetwork::CreateDiscreteColorScheme(const std::string& name, const std::vector<ColorRGB>& colors) {
    auto lock = begin("CreateDiscreteColorScheme");
    return discreteScheme(m_server->state(), kInvalidId, name, colors);
}

ColorSchemePtr FakeNetwork::UpdateContinuousColorScheme(Id id, const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    auto lock = begin("UpdateContinuousColorScheme");
    // storeScheme() takes kInvalidId as a request to create, so without this line an update of an
    // unsaved scheme would quietly add a new one.
    if (id == kInvalidId) throw ex::KYRInvalidArgument("The colour scheme is not stored.", 1);
    return continuousScheme(m_server->state(), id, name, values);
}

ColorSchemePtr FakeNetwork::UpdateDiscreteColorScheme(Id id, const std::string& name, const std::vector<ColorRGB>& colors) {
    auto lock = begin("UpdateDiscreteColorScheme");
    if (id == kInvalidId) throw ex::KYRInvalidArgument("The colour scheme is not stored.", 1);
    return discreteScheme(m_server->state(), id, name, colors);
}

void FakeNetwork::DeleteColorScheme(Id id) {
    auto lock = begin("DeleteColorScheme");
    if (m_server->state().schemes.erase(id) == 0) throw ex::KYRNotFound("Colour scheme not found: " + std::to_string(id), 1);
}

// Returns short descriptions without colours; the full map is fetched by id with GetColorMap().
ColorMapDescListPtr FakeNetwork::ListColorMaps() {
    auto lock = begin("ListColorMaps");
    ColorMapDescListPtr list(new std::vector<ColorMapDescPtr>());
    for (const auto& [id, map] : m_server->state().colorMaps) {
        ColorMapDescPtr desc(new ColorMapDesc);
        desc->id = id;
        desc->name = map->name;
        desc->matchString = map->matchString;
        desc->type = map->getType();
        list->push_back(desc);
    }
    return list;
}

ColorMapPtr FakeNetwork::GetColorMap(Id id) {
    auto lock = begin("GetColorMap");
    auto& maps = m_server->state().colorMaps;
    auto it = maps.find(id);
    if (it == maps.end()) throw ex::KYRNotFound("Colour map not found: " + std::to_string(id), 1);
    // A clone, so that a caller who edits the map changes nothing on the server until it is sent
    // back through an update.
    return it->second->clone();
}

Id FakeNetwork::CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments,
                               const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                               bool transparentForGrids) {
    auto lock = begin("CreateColorMap");
    // continuousMap() runs while the arguments are evaluated, so a bad segment colour is reported
    // before an empty or duplicate name.
    return storeMap(m_server->state(), kInvalidId, continuousMap(name, segments), noDataColor, matchString, accessLevelId,
                    transparentForGrids);
}

Id FakeNetwork::CreateDiscreteColorMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                       const ColorRGB& noDataColor, const std::string& matchString,
                                       std::int32_t accessLevelId, bool transparentForGrids) {
    auto lock = begin("CreateDiscreteColorMap");
    return storeMap(m_server->state(), kInvalidId, discreteMap(name, values), noDataColor, matchString, accessLevelId,
                    transparentForGrids);
}

Id FakeNetwork::CreateConstrainedColorMap(const std::string& name, const ConstrainedColorValueDesc& desc,
                                          const ColorRGB& noDataColor, const std::string& matchString,
                                          std::int32_t accessLevelId, bool transparentForGrids) {
    auto lock = begin("CreateConstrainedColorMap");
    auto& s = m_server->state();
    return storeMap(s, kInvalidId, constrainedMap(s, name, desc), noDataColor, matchString, accessLevelId,
                    transparentForGrids);
}

void FakeNetwork::UpdateColorMap(Id id, const std::string& name, const std::vector<ColorMapToSegment>& segments,
                                 const ColorRGB& noDataColor, const std::string& matchString,
                                 std::int32_t accessLevelId, bool transparentForGrids) {
    auto lock = begin("UpdateColorMap");
    // Needed because storeMap() would create a map for kInvalidId; the other two map updates have
    // the same guard.
    if (id == kInvalidId) throw ex::KYRInvalidArgument("The colour map is not stored.", 1);
    storeMap(m_server->state(), id, continuousMap(name, segments), noDataColor, matchString, accessLevelId,
             transparentForGrids);
}

void FakeNetwork::UpdateDiscreteColorMap(Id id, const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                         const ColorRGB& noDataColor, const std::string& matchString,
                                         std::int32_t accessLevelId, bool transparentForGrids) {
    auto lock = begin("UpdateDiscreteColorMap");
    if (id == kInvalidId) throw ex::KYRInvalidArgument("The colour map is not stored.", 1);
    storeMap(m_server->state(), id, discreteMap(name, values), noDataColor, matchString, accessLevelId,
             transparentForGrids);
}

void FakeNetwork::UpdateConstrainedColorMap(Id id, const std::string& name, const ConstrainedColorValueDesc& desc,
                                            const ColorRGB& noDataColor, const std::string& matchString,
                                            std::int32_t accessLevelId, bool transparentForGrids) {
    auto lock = begin("UpdateConstrainedColorMap");
    if (id == kInvalidId) throw ex::KYRInvalidArgument("The colour map is not stored.", 1);
    auto& s = m_server->state();
    storeMap(s, id, constrainedMap(s, name, desc), noDataColor, matchString, accessLevelId, transparentForGrids);
}

void FakeNetwork::DeleteColorMap(Id id) {
    auto lock = begin("DeleteColorMap");
    if (m_server->state().colorMaps.erase(id) == 0) {
        throw ex::KYRNotFound("Colour map not found: " + std::to_string(id), 1);
    }
}

DynamicColorScaleListPtr FakeNetwork::ListDynamicColorScales() {
    auto lock = begin("ListDynamicColorScales");
    DynamicColorScaleListPtr list(new std::vector<DynamicColorScalePtr>());
    for (const auto& [id, scale] : m_server->state().scales) list->push_back(scale->clone());
    return list;
}

DynamicColorScalePtr FakeNetwork::GetDynamicColorScale(Id id) {
    auto lock = begin("GetDynamicColorScale");
    auto& scales = m_server->state().scales;
    auto it = scales.find(id);
    if (it == scales.end()) throw ex::KYRNotFound("Theme not found: " + std::to_string(id), 1);
    return it->second->clone();
}

// Creates the scale if its id is kInvalidId and otherwise replaces the stored one completely. The
// caller's object is both input and output: a clone is stored, and the id is written back, so a
// second call with the same object updates instead of creating again.
void FakeNetwork::CreateUpdateDynamicColorScale(const DynamicColorScalePtr& scale) {
    auto lock = begin("CreateUpdateDynamicColorScale");
    Utils::checkPointer(scale);
    Access a(m_server->state(), m_userId);
    if (scale->label.empty()) throw ex::KYRInvalidArgument("A theme needs a label.", 1);
    requireUnitColor(scale->ndvColor.toRGB());
    auto stored = scale->clone();
    if (stored->id == kInvalidId) {
        stored->id = a.s.newId();
        // Only a new scale gets the current user as default owner; on an update the owner is
        // stored as the caller sent it.
        if (!stored->owner) stored->owner = a.owner(m_userId);
    } else {
        auto it = a.s.scales.find(stored->id);
        if (it == a.s.scales.end()) throw ex::KYRNotFound("Theme not found: " + std::to_string(stored->id), 1);
        // A scale cannot change its type under an existing id. This and the unknown id are found
        // before the map is written and before the caller's object is touched.
        if (it->second->getType() != stored->getType()) {
            throw ex::KYRInvalidArgument("Theme " + stored->label + " is of the other kind.", 1);
        }
    }
    a.s.scales[stored->id] = stored;
    scale->id = stored->id;
}

void FakeNetwork::DropDynamicColorScale(Id id) {
    auto lock = begin("DropDynamicColorScale");
    if (m_server->state().scales.erase(id) == 0) throw ex::KYRNotFound("Theme not found: " + std::to_string(id), 1);
}

// ---- query filters ----------------------------------------------------------------------------

QueryFilterSummaryListPtr FakeNetwork::listQueryFilterSummaries() {
    auto lock = begin("listQueryFilterSummaries");
    auto list = makeList<QueryFilterSummary>();
    for (const auto& [id, filter] : m_server->state().filters) {
        QueryFilterSummaryPtr summary(new QueryFilterSummary);
        summary->id = id;
        summary->name = filter.name;
        summary->owner = filter.owner;
        list->push_back(summary);
    }
    return list;
}

QueryFilterPtr FakeNetwork::getQueryFilter(Id id) {
    auto lock = begin("getQueryFilter");
    auto& filters = m_server->state().filters;
    auto it = filters.find(id);
    if (it == filters.end()) throw ex::KYRNotFound("Query filter not found: " + std::to_string(id), 1);
    return share(it->second);
}

QueryFilterPtr FakeNetwork::createQueryFilter(const NewQueryFilter& filter) {
    auto lock = begin("createQueryFilter");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (filter.name.empty()) throw ex::KYRInvalidArgument("A query filter needs a name.", 1);
    QueryFilter stored;
    // Copies the part that the caller may define; id and owner are not taken from there but set on
    // the following lines.
    static_cast<NewQueryFilter&>(stored) = filter;
    stored.id = a.s.newId();
    stored.owner = filter.owner ? a.owner(filter.owner->id) : a.owner(m_userId);
    // The message reads filter.owner, so the line depends on requireUser() having ensured that the
    // default owner in the other branch exists.
    if (!stored.owner) throw ex::KYRNotFound("Owner not found: " + filter.owner->name, 1);
    // The area is held by pointer, so the assignment above took over the caller's pointer; it is
    // replaced here through share().
    if (filter.area) stored.area = share(*filter.area);
    a.s.filters.emplace(stored.id, stored);
    return share(stored);
}

void FakeNetwork::deleteQueryFilter(Id id) {
    auto lock = begin("deleteQueryFilter");
    Access a(m_server->state(), m_userId);
    auto it = a.s.filters.find(id);
    if (it == a.s.filters.end()) throw ex::KYRNotFound("Query filter not found: " + std::to_string(id), 1);
    // A filter without an owner can be deleted by a super user only; otherwise the owner has to be
    // one of the caller's ownerIds().
    if (!a.isSuper() && (!it->second.owner || !a.ownerIds().contains(it->second.owner->id))) {
        throw ex::PermissionDenied("The query filter belongs to another owner.", 1);
    }
    a.s.filters.erase(it);
}

// ---- model management -------------------------------------------------------------------------

namespace {

// Lists the elements the caller owns, or all elements if asked for or if the caller is a super
// user. The assigned flag is not stored but worked out from the links on each call, so it cannot
// go stale when links come and go.
AssignableElementListPtr listElements(Access& a, bool all) {
    auto list = makeList<AssignableElement>();
    const auto ids = a.ownerIds();
    for (const auto& [id, element] : a.s.elements) {
        if (!all && !a.isSuper() && !ids.contains(element.ownerId)) continue;
        AssignableElementPtr item(new AssignableElement);
        static_cast<Element&>(*item) = element;
        item->assigned = !a.linksTo(id, LinkTargetType::Element).empty();
        list->push_back(item);
    }
    return list;
}

// Element names are unique per owner. The element's own id is left out of the comparison, so a
// renamed element does not clash with itself.
void requireFreeElementName(Access& a, const Element& element) {
    for (const auto& [id, other] : a.s.elements) {
        if (id != element.id && other.ownerId == element.ownerId && sameName(other.name, element.name)) {
            throw ex::DuplicateName("An element named " + element.name + " exists already.", 1);
        }
    }
}

}  // namespace

AssignableElementListPtr FakeNetwork::GetElements() {
    auto lock = begin("GetElements");
    Access a(m_server->state(), m_userId);
    return listElements(a, false);
}

AssignableElementListPtr FakeNetwork::GetAllElements() {
    auto lock = begin("GetAllElements");
    Access a(m_server->state(), m_userId);
    return listElements(a, true);
}

ElementPtr FakeNetwork::CreateElement(const Element& element, bool ignoreDuplicate) {
    auto lock = begin("CreateElement");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (element.name.empty()) throw ex::KYRInvalidArgument("An element needs a name.", 1);
    Element stored = element;
    // A missing owner means the logged-in user; a given one must exist, which the next line
    // checks.
    stored.ownerId = element.ownerId == kInvalidId ? m_userId : element.ownerId;
    if (!a.owner(stored.ownerId)) throw ex::KYRNotFound("Owner not found: " + std::to_string(stored.ownerId), 1);
    // Clears the caller's id before the name check. With id 7 left in, requireFreeElementName()
    // would take a stored element 7 for the same element and miss a clash with it.
    stored.id = kInvalidId;
    if (!ignoreDuplicate) requireFreeElementName(a, stored);
    stored.id = a.s.newId();
    a.s.elements.emplace(stored.id, stored);
    return share(stored);
}

void FakeNetwork::DropElement(Id elementId) {
    auto lock = begin("DropElement");
    Access a(m_server->state(), m_userId);
    auto it = a.s.elements.find(elementId);
    if (it == a.s.elements.end()) throw ex::KYRNotFound("Element not found: " + std::to_string(elementId), 1);
    auto links = a.linksTo(elementId, LinkTargetType::Element);
    // An element that still appears in the tree is not dropped; its links have to be removed
    // first, for example with DropLinkAdjacency().
    if (!links.empty()) a.throwStillLinked("Element " + it->second.name, links);
    a.s.elements.erase(it);
}

ElementPtr FakeNetwork::RenameElement(const Element& element, bool ignoreDuplicate) {
    auto lock = begin("RenameElement");
    Access a(m_server->state(), m_userId);
    auto it = a.s.elements.find(element.id);
    if (it == a.s.elements.end()) throw ex::KYRNotFound("Element not found: " + element.name, 1);
    if (element.name.empty()) throw ex::KYRInvalidArgument("An element needs a name.", 1);
    // Only the name is taken from the argument; owner and other fields stay as stored. The change
    // is made on a copy, so a duplicate name leaves the stored element as it was.
    Element renamed = it->second;
    renamed.name = element.name;
    if (!ignoreDuplicate) requireFreeElementName(a, renamed);
    it->second = renamed;
    return share(renamed);
}

// Lists what hangs directly below a link, ordered by sibling rank. The parent is a link, not an
// element, so an element linked in two places has separate children in each. The id 0 stands for
// the top of the tree and needs no stored link.
LinkedNodeListPtr FakeNetwork::GetChilds(Id parentLinkId) {
    auto lock = begin("GetChilds");
    Access a(m_server->state(), m_userId);
    if (parentLinkId != 0 && !a.s.links.contains(parentLinkId)) {
        throw ex::KYRNotFound("Link not found: " + std::to_string(parentLinkId), 1);
    }
    std::vector<LinkAdjacency> children;
    for (const auto& [id, link] : a.s.links) {
        if (link.parentLinkId == parentLinkId) children.push_back(link);
    }
    // A stable sort keeps links of equal rank in the order in which they were collected, so the
    // result does not jump between calls.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& x, const auto& y) { return x.siblingRank < y.siblingRank; });
    auto list = makeList<LinkedNode>();
    for (const auto& link : children) {
        if (link.targetType == LinkTargetType::Element) {
            boost::shared_ptr<LinkedElement> node(new LinkedElement);
            node->link = link;
            if (auto e = a.s.elements.find(link.targetId); e != a.s.elements.end()) node->element = share(e->second);
            // Counts direct children only, so a caller can tell whether a node can be opened
            // without fetching its children. Feature nodes get no count.
            node->childCount = int(std::count_if(a.s.links.begin(), a.s.links.end(),
                                                 [&](const auto& other) { return other.second.parentLinkId == link.linkId; }));
            list->push_back(node);
        } else {
            boost::shared_ptr<LinkedFeatureDesc> node(new LinkedFeatureDesc);
            node->link = link;
            if (auto f = a.s.features.find(link.targetId); f != a.s.features.end()) node->feature = a.describe(f->second);
            list->push_back(node);
        }
    }
    return list;
}

// Hangs an element or a feature below an existing link, or at the top for parent id 0. Parent,
// target and ancestry are checked before the new link is stored. GetChilds() then finds it through
// its parentLinkId.
LinkAdjacencyPtr FakeNetwork::CreateLinkAdjacency(Id parentLinkId, Id targetId, LinkTargetType targetType, Id ownerId,
                                                  int siblingRank) {
    auto lock = begin("CreateLinkAdjacency");
    Access a(m_server->state(), m_userId);
    a.requireUser();
    if (parentLinkId != 0 && !a.s.links.contains(parentLinkId)) {
        throw ex::KYRNotFound("Link not found: " + std::to_string(parentLinkId), 1);
    }
    if (targetType == LinkTargetType::Element ? !a.s.elements.contains(targetId) : !a.s.features.contains(targetId)) {
        throw ex::KYRNotFound("Link target not found: " + std::to_string(targetId), 1);
    }
    // An element may not appear above itself.
    if (targetType == LinkTargetType::Element) {
        // Climbs from the new parent to the top. If link 1 holds element A and link 2 below it
        // holds element B, putting A under link 2 visits B, then A, and is refused. at() relies on
        // each parent link still being stored, and the climb ends because a new link can only
        // refer to a parent that already exists.
        for (Id up = parentLinkId; up != 0;) {
            const auto& parent = a.s.links.at(up);
            if (parent.targetType == LinkTargetType::Element && parent.targetId == targetId) {
                throw ex::KYRInvalidArgument("The link would make the element its own ancestor.", 1);
            }
            up = parent.parentLinkId;
        }
    }
    LinkAdjacency link;
    link.linkId = a.s.newId();
    link.parentLinkId = parentLinkId;
    link.targetId = targetId;
    link.targetType = targetType;
    link.ownerId = ownerId == kInvalidId ? m_userId : ownerId;
    link.siblingRank = siblingRank;
    a.s.links.emplace(link.linkId, link);
    fake::reapplyAutoSort(a, link.parentLinkId);
    // Read back from the map instead of using the local link, because reapplyAutoSort() has worked
    // on the stored links and the local copy would miss a changed rank.
    return share(a.s.links.at(link.linkId));
}

// Removes a link and everything below it, but not the elements and features themselves. Leaving
// children behind would give them a parent that no longer exists, on which the climb in
// CreateLinkAdjacency() would fail.
void FakeNetwork::DropLinkAdjacency(Id linkId) {
    auto lock = begin("DropLinkAdjacency");
    auto& s = m_server->state();
    if (!s.links.contains(linkId)) throw ex::KYRNotFound("Link not found: " + std::to_string(linkId), 1);
    // The link goes with everything below it.
    std::vector<Id> pending{linkId};
    while (!pending.empty()) {
        // Works with a stack instead of recursion. For a chain of links 1, 2, 3 it takes 1, adds 2
        // and erases 1, then takes 2, adds 3 and erases 2, and finally erases 3. Children are
        // collected before the erase, so the map is not changed while it is being walked.
        const Id id = pending.back();
        pending.pop_back();
        for (const auto& [child, link] : s.links) {
            if (link.parentLinkId == id) pending.push_back(child);
        }
        s.links.erase(id);
    }
}

// Sets the rank of this link only; siblings keep theirs, and equal ranks are allowed because
// GetChilds() sorts stably.
void FakeNetwork::UpdateLinkAdjacencySiblingRank(Id linkId, int siblingRank) {
    auto lock = begin("UpdateLinkAdjacencySiblingRank");
    auto& s = m_server->state();
    auto it = s.links.find(linkId);
    if (it == s.links.end()) throw ex::KYRNotFound("Link not found: " + std::to_string(linkId), 1);
    it->second.siblingRank = siblingRank;
}

}  // namespace KYR::ClientUtils
