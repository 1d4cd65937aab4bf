// The gRPC connection itself: connecting both clients, forks and reconnections, the
// logged-in user, the server's version, and what the connection does not offer.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

namespace {
/// The KYR user the server knows the login of `full` as, or null when it knows none.
template <typename Client>
UserPtr readCurrentUser(const char* operation, Client& full) {
    // Two calls are needed: the first names the KYR user that the login maps to, the second lists
    // the user records that carry the details. They are joined by name in the loop below.
    const auto info = exportCall<kyr3_api::CurrentUserInfoAbi>(operation, zelo_current_user_info, full);
    UserPtr found;
    for (const auto& user : exportCall<std::vector<kyr3_api::UserAbi>>(operation, zelo_list_users2, full)) {
        if (user.name == info.kyr_user) found = toUser(user);
    }
    return found;
}
}  // namespace

GrpcNetwork::GrpcNetwork(EndPointPtr endPoint) : state_(std::make_unique<State>()) {
    // Checked once here because connect, fork, reconnect and getUserName dereference the host
    // without a test of their own.
    if (!endPoint || !endPoint->host) throw ex::KYRInvalidArgument("A connection needs an end point with a host.", 1);
    state_->endPoint = std::move(endPoint);
}

GrpcNetwork::~GrpcNetwork() { state_->release(); }

NetworkPtr GrpcNetwork::create(const EndPointPtr& endPoint) { return NetworkPtr(new GrpcNetwork(endPoint)); }

void GrpcNetwork::installAsConnectionFactory() {
    NetworkInterface::setConnectionFactory([](const EndPointPtr& endPoint) { return GrpcNetwork::create(endPoint); });
}

void GrpcNetwork::closeAllConnections() { exports::closeAllClients(); }

void GrpcNetwork::connect() {
    // Connecting twice is a no-op, but holding just one of the two clients does not count as
    // connected and goes on to open both.
    if (isConnected()) return;
    // This local pointer keeps the end point alive while `host` and the C strings taken from it
    // are in use below.
    const EndPointPtr endPoint = state_->endPointNow();
    const Host& host = *endPoint->host;
    const char* certificate = host.certificatePath.empty() ? nullptr : host.certificatePath.c_str();
    char* error = nullptr;
    // The connect's own calls belong to the calling thread's work, as its later calls do.
    const std::shared_ptr<CallGroup> group = callGroupOfThisThread();
    // Held in an optional so that the group can be left early, before the cancellation check and
    // the error handling, rather than at the end of the function. `group` must outlive it, since
    // only the raw pointer is passed.
    std::optional<exports::InGroup> inGroup(std::in_place, group.get());
    KyrClient* full = kyrr_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    if (full == nullptr) {
        const std::string text = freeText(error);
        inGroup.reset();
        stoppedIfCallGroupCancelled();
        const std::string message = "Cannot connect to " + host.host + ":" + std::to_string(host.port) + " as " +
                                    host.user + ": " + text;
        // The kind of failure is known only from the text: without this exact, case-sensitive
        // phrase a refused login is reported as NoConnection.
        if (text.find("Invalid login") != std::string::npos) throw ex::InvalidUserAccount(message, 1);
        throw ex::NoConnection(message, 1);
    }
    KyrStableClient* stable =
        kyrr_stable_connect(host.host.c_str(), host.port, host.user.c_str(), host.password.c_str(), certificate, &error);
    inGroup.reset();
    if (stable == nullptr) {
        // The first client is still a raw pointer that state_ does not own, so it has to be freed
        // by hand on this path.
        kyrr_free_kyr_client(full);
        const std::string text = freeText(error);
        stoppedIfCallGroupCancelled();
        throw ex::NoConnection("Cannot connect to " + host.host + ": " + text, 1);
    }
    // Both clients are handed over only once both exist, so a failed connect up to here leaves
    // state_ as it was.
    state_->full.reset(full);
    state_->stable.reset(stable);
    try {
        state_->replaceUser(readCurrentUser("connect", state_->full));
    } catch (...) {
        // A connection whose user cannot be read is given up whole, and the caller gets the
        // original exception. A login without a matching KYR user is no failure: it stores a null
        // user.
        state_->release();
        throw;
    }
}

void GrpcNetwork::disconnect() { state_->release(); }

bool GrpcNetwork::isConnected() const { return state_->full.held() && state_->stable.held(); }

NetworkPtr GrpcNetwork::fork() {
    const EndPointPtr endPoint = state_->endPointNow();
    // The host is copied so that the fork has an end point of its own. The fork is connected only
    // if this connection is.
    auto host = boost::make_shared<Host>(*endPoint->host);
    NetworkPtr copy = create(boost::make_shared<EndPoint>(endPoint->name, host));
    if (isConnected()) copy->connect();
    return copy;
}

NetworkPtr GrpcNetwork::reconnect(const std::string& user, const std::string& password) {
    const EndPointPtr endPoint = state_->endPointNow();
    auto host = boost::make_shared<Host>(*endPoint->host);
    host->user = user;
    host->password = password;
    NetworkPtr other = create(boost::make_shared<EndPoint>(endPoint->name, host));
    // Unlike fork, this connects in every case, and a refused login throws from here. This
    // connection keeps its own user and clients.
    other->connect();
    return other;
}

bool GrpcNetwork::isSuperUserConnection() {
    if (!isConnected()) throw ex::NoConnection("isSuperUserConnection: the connection is closed.", 1);
    // Answers from the stored user without asking the server, so a changed right shows only after
    // getCurrentKYRUser has run. No stored user counts as no superuser.
    const UserPtr user = state_->userNow();
    return user && user->isSuperUser;
}

UserPtr GrpcNetwork::getCurrentKYRUser() {
    if (!isConnected()) throw ex::NoConnection("getCurrentKYRUser: the connection is closed.", 1);
    // Read anew: the user may have been dropped or changed since the connection logged in, and a
    // refresh must not go on as the user the login no longer is.
    const UserPtr user = readCurrentUser("getCurrentKYRUser", state_->full);
    state_->replaceUser(user);
    // The caller gets a copy, so changing it cannot alter the stored user that
    // isSuperUserConnection reads.
    return user ? boost::make_shared<User>(*user) : UserPtr();
}

// The login from the end point, which can differ from the name of the KYR user it maps to.
std::string GrpcNetwork::getUserName() const { return state_->endPointNow()->host->user; }
std::string GrpcNetwork::getEndPointName() const { return state_->endPointNow()->name; }
EndPointPtr GrpcNetwork::getEndPoint() const { return state_->endPointNow(); }
NetworkInterface::BackendType GrpcNetwork::GetBackendType() { return GRPC_BACKEND; }

KYRVersionPtr GrpcNetwork::GetStorageVersion() {
    const auto text = exportCall<std::string>("GetStorageVersion", zelo_get_server_version2, state_->full);
    auto version = boost::make_shared<KYRVersion>();
    // Major and minor are required, patch is optional: "4.2" converts two numbers and passes, "4"
    // converts one and throws, as does "v4.2", which converts none.
    if (std::sscanf(text.c_str(), "%d.%d.%d", &version->major, &version->minor, &version->patch) < 2) {
        throw ex::KYRRuntimeException("GetStorageVersion: the server states no version (" + text + ").", 1);
    }
    return version;
}

std::string GrpcNetwork::GetStorageRevision() {
    return exportCall<std::string>("GetStorageRevision", zelo_get_buildinfo2, state_->full);
}

const std::map<std::string, std::string, std::less<>>& GrpcNetwork::notOffered() {
    // The transparent std::less<> lets offers look up a string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> list{
        {"ExecuteScript", "the storage protocol has no service that runs scripts"},
    };
    return list;
}

// Anything not listed counts as offered, even a name that no operation has.
bool GrpcNetwork::offers(std::string_view operation) const { return !notOffered().contains(operation); }

void GrpcNetwork::throwNotAvailable(const char* operation) const {
    // A closed connection is reported first, so that it is not mistaken for a missing operation.
    if (!isConnected()) throw ex::NoConnection(std::string(operation) + ": the connection is closed.", 1);
    NetworkInterface::throwNotAvailable(operation);
}

std::string GrpcNetwork::compute_histogram(const long& geometryId, const std::string& propertyName,
                                           const std::string& options) const {
    // The width of long depends on the platform, so the id is widened to a fixed 64 bits for the
    // export.
    return exportCall<std::string>("compute_histogram", zelo_compute_histogram2, state_->full,
                                   std::int64_t{geometryId}, propertyName, options);
}

}  // namespace KYR::ClientUtils
