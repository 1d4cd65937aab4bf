// Users, groups, owners and the access rights on feature classes.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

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
    // Users come first, then groups, from two separate server calls. The type is stored beside the
    // id because an id is only meaningful together with it: determineAccessRight matches user
    // owners and group owners in different ways.
    const auto users = GetAllKYRUsers();
    for (const auto& user : *users) list->push_back(boost::make_shared<Owner>(user->id, Owner::USER, user->name));
    const auto groups = GetAllKYRGroups();
    for (const auto& group : *groups) list->push_back(boost::make_shared<Owner>(group->id, Owner::GROUP, group->name));
    return list;
}

OwnerListPtr GrpcNetwork::GetOwners() {
    // A superuser gets all owners, anyone else only themselves and their own groups. If the state
    // holds no current user, the list consists of the groups alone.
    if (isSuperUserConnection()) return GetAllOwners();
    auto list = boost::make_shared<OwnerList>();
    if (const UserPtr me = state_->userNow()) list->push_back(boost::make_shared<Owner>(me->id, Owner::USER, me->name));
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

// Second name for the same query, so a change to GetGroupsByUser takes effect here too.
GroupListPtr GrpcNetwork::ListGroupsForUser(const User& user) { return GetGroupsByUser(user); }

GroupListPtr GrpcNetwork::GetGroupsByCurrentUser() {
    // The server reports the current user's groups by name only, so the full group list is fetched
    // as well and joined by exact name to get complete Group objects. The result follows the order
    // of GetAllKYRGroups, and a reported name that is not in that list is dropped.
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
    // False means write access, not read; a read-only user can be made only through
    // CreateUserWithAccessLevel.
    return CreateUserWithAccessLevel(name, password, superUser ? ACCESS_ADMIN : ACCESS_WRITE);
}

UserPtr GrpcNetwork::CreateUserWithAccessLevel(const std::string& name, const std::string& password, int accessLevel) {
    // The level and the name are checked before the first server call, so bad arguments cost no
    // round trip and change nothing.
    const auto level = accessLevelToWire(accessLevel);
    if (!level) throw ex::KYRInvalidArgument("CreateUser: no access level " + std::to_string(accessLevel) + ".", 1);
    if (name.empty()) throw ex::KYRInvalidArgument("CreateUser: a user needs a name.", 1);
    const auto existing = GetAllKYRUsers();
    for (const auto& user : *existing) {
        // The clash test uses sameName, while the search after the creation compares exactly,
        // since there the name must be the one just sent.
        if (sameName(user->name, name)) throw ex::NameAlreadyExists("CreateUser: the user " + name + " exists already.", 1);
    }
    exportCall<void>("CreateUser", zelo_create_user2, state_->full, name, password, *level);
    // The create call returns nothing, so the users are listed a second time to find the new one
    // with the id the server gave it.
    const auto after = GetAllKYRUsers();
    for (const auto& user : *after) {
        if (user->name == name) return user;
    }
    // Reached after the create call has already returned, so this error does not mean that nothing
    // was created on the server.
    throw ex::KYRRuntimeException("CreateUser: the server does not list the new user " + name + ".", 1);
}

void GrpcNetwork::DropUser(const User& user) {
    exportCall<void>("DropUser", zelo_drop_user2, state_->full, static_cast<std::int32_t>(user.id));
}

GroupPtr GrpcNetwork::CreateGroup(const std::string& name) {
    if (name.empty()) throw ex::KYRInvalidArgument("CreateGroup: a group needs a name.", 1);
    // Same order as for users: refuse an empty name, look for a clash, then create.
    const auto existing = GetAllKYRGroups();
    for (const auto& group : *existing) {
        if (sameName(group->name, name)) throw ex::NameAlreadyExists("CreateGroup: the group " + name + " exists already.", 1);
    }
    exportCall<void>("CreateGroup", zelo_create_group2, state_->full, name);
    // The create call brings back no group, but a group can be asked for by name, so unlike
    // CreateUserWithAccessLevel this needs no second listing.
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
    // Must stay ahead of the password comparison, which reads through the end point and its host
    // without a null check.
    if (!isConnected()) throw ex::NoConnection("ChangeUserPassword: the connection is closed.", 1);
    // The server takes the new password from the logged-in user alone; the old one must be the
    // one this connection logged in with.
    const EndPointPtr endPoint = state_->endPointNow();
    // The comparison is made locally against the password in the stored host, so a wrong old
    // password never reaches the server.
    if (oldPassword != endPoint->host->password) {
        throw ex::InvalidUserAccount("ChangeUserPassword: the old password is wrong.", 1);
    }
    // The server call comes before the local change: if it throws, the stored end point keeps the
    // old password and still fits the account.
    exportCall<void>("ChangeUserPassword", zelo_change_user_password2, state_->full, newPassword);
    // Connections opened from here on (forks) log in with the new password; the end point's host
    // may be shared with other connections, so it is replaced, not changed.
    auto host = boost::make_shared<Host>(*endPoint->host);
    // Only the fresh copy is written to. The end point gets the same name as before, so just the
    // password differs.
    host->password = newPassword;
    state_->replaceEndPoint(boost::make_shared<EndPoint>(endPoint->name, host));
}

void GrpcNetwork::ChangeUserPasswordAsAdmin(const User& user, const std::string& newPassword) {
    // The user is named by id and no old password is asked for. This connection's stored end point
    // is left as it is, unlike in ChangeUserPassword.
    exportCall<void>("ChangeUserPasswordAsAdmin", zelo_change_user_password_as_admin2, state_->full,
                     static_cast<std::int32_t>(user.id), newPassword);
}

AccessLevelListPtr GrpcNetwork::ListAccessLevels() {
    // The three levels are fixed in the client, so this needs no server call. A level added here
    // must also be known to accessLevelToWire, or creating users and granting rights will refuse
    // it.
    auto list = makeList<AccessLevel>();
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_READ, "read"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_WRITE, "write"}));
    list->push_back(boost::make_shared<AccessLevel>(AccessLevel{ACCESS_ADMIN, "admin"}));
    return list;
}

AssignedAccessRightListPtr GrpcNetwork::listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass) {
    const auto rights = exportCall<std::vector<kyr3_api::ElementRightAbi>>(
        "listAccessRightsOfFeatureClass", zelo_list_rights_for_feature_class, state_->full, featureClass.id);
    // The owners are loaded in addition to the rights, so that toRights can match the two; one
    // call here therefore costs three requests.
    return toRights(rights, GetAllOwners());
}

void GrpcNetwork::grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner, int accessLevel) {
    // The conversion comes back empty for a level it does not know, so it is tested before being
    // dereferenced for the request.
    const auto level = accessLevelToWire(accessLevel);
    if (!level) {
        throw ex::KYRInvalidArgument("grantAccessRightOnFeatureClass: unknown access level " + std::to_string(accessLevel) + ".", 1);
    }
    exportCall<void>("grantAccessRightOnFeatureClass", zelo_grant_right_for_feature_class, state_->full, featureClass.id,
                     granteeOf(owner), *level);
}

void GrpcNetwork::revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner) {
    // The request carries only the class and the grantee; no level is given, so a single level
    // cannot be picked out here.
    exportCall<void>("revokeAccessRightFromFeatureClass", zelo_remove_right_for_feature_class, state_->full,
                     featureClass.id, granteeOf(owner));
}

}  // namespace KYR::ClientUtils
