/*
 * Carries the non-template half of the export calls: raw reply buffers become owned bytes, wire
 * errors become exceptions, and reader warnings go to the console and to collectors. The bytes
 * from takeEnvelope go to decodeEnvelope in the header, which calls reportReaderWarnings and, for
 * an error, throwApiError. Warning scopes and the call watch are thread-local, so they affect
 * calls of the thread that set them. The list of clients and the count of live handles are shared
 * by the whole process, the first under a mutex, the second as an atomic.
 */
#include "export_calls.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_network/status.hpp"

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace KYR::ClientUtils::exports {

namespace ex = KYR::exceptions;
using kyr3_api::ErrorKind;

namespace {

using Thrower = std::function<void(const std::string&)>;

template <typename E>
Thrower thrower() {
    // E is fixed at compile time, so the exception is thrown with its full type and a catch for
    // that class matches it.
    return [](const std::string& message) { throw E(message, 1); };
}

// Every error kind and the member of the family it becomes; kinds not listed are
// `KYRRuntimeException`.
const std::map<ErrorKind, Thrower>& errorTable() {
    // Built at the first call and shared by all threads afterwards; the language makes that
    // construction happen once.
    static const std::map<ErrorKind, Thrower> table{
        {ErrorKind::UserNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::InvalidLogin, thrower<ex::InvalidUserAccount>()},
        {ErrorKind::AccessDenied, thrower<ex::PermissionDenied>()},
        {ErrorKind::GeometryNotFound, thrower<ex::GeometryIdUnknown>()},
        {ErrorKind::GeometryVersionNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::FeatureClassNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::FeatureAttributeAliasNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::FeaturePropertyAliasNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::IoError, thrower<ex::FileOpenProblem>()},
        {ErrorKind::SrsNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::CoordinatesystemNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::LevelOfDetailNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::PropertyNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::InvalidUuid, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::LockNotFound, thrower<ex::LockKeyDoesNotExist>()},
        {ErrorKind::AreaLocked, thrower<ex::GeometryIsLockedInArea>()},
        {ErrorKind::PropertyMismatch, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::AttributeNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::GroupNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::DynamicColorscaleNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::ColormapNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::UnknownSrsFormat, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::NodeLinkNotFound, thrower<ex::LinkCantGetResolved>()},
        {ErrorKind::ElementNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::ElementPropertyNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::ElementNameNotUnique, thrower<ex::DuplicateName>()},
        {ErrorKind::NoSelectorGiven, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::InvalidScaleType, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::FeatureReferencedInDiva, thrower<ex::NodeStillLinkedTo>()},
        {ErrorKind::ElementReferencedInDiva, thrower<ex::NodeStillLinkedTo>()},
        {ErrorKind::LinkHasChildLinks, thrower<ex::NodeStillLinkedTo>()},
        {ErrorKind::FeatureClassNotEmpty, thrower<ex::FeatureClassInUse>()},
        {ErrorKind::ColumnNotFound, thrower<ex::ColumnNotFound>()},
        {ErrorKind::ConstrainedAttributeNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::GeometryNotInsideQueryBoundingBox, thrower<ex::GeometryRejectedByAreaLimiter>()},
        {ErrorKind::GeometryNotContainedInSelectedArea, thrower<ex::GeometryRejectedByAreaLimiter>()},
        {ErrorKind::SafeAreaPointMissing, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::SafeAreaPointAdded, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::SafeAreaPrimitiveMissing, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::SafeAreaPrimitiveAdded, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::SafeAreaPartMissing, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::AreaAlreadyLocked, thrower<ex::GeometryIsLockedInArea>()},
        {ErrorKind::GeometryFullyLocked, thrower<ex::GeometryIsLocked>()},
        {ErrorKind::CannotLockGeometryFully, thrower<ex::GeometryIsLocked>()},
        {ErrorKind::ColorSchemeNotFound, thrower<ex::KYRNotFound>()},
        {ErrorKind::TransportError, thrower<ex::NoConnection>()},
        {ErrorKind::NormalizedZeroNormal, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::DegeneratedTriangle, thrower<ex::KYRInvalidArgument>()},
        {ErrorKind::EmptyCollection, thrower<ex::KYRInvalidArgument>()},
    };
    return table;
}

}  // namespace

LinkAdjacency linkFromWire(const kyr3_api::NodeLinkAbi& link) {
    LinkAdjacency out;
    out.linkId = link.id;
    out.parentLinkId = link.parent_id;
    out.targetId = link.ref_id;
    // Every target type other than Geometry is read as an element.
    out.targetType = link.target_type == kyr3_api::TargetTypeAbi::Geometry ? LinkTargetType::Feature : LinkTargetType::Element;
    out.ownerId = link.owner_id;
    out.siblingRank = static_cast<int>(link.sibling_rank);
    return out;
}

void throwApiError(std::string_view operation, const kyr3_api::ApiError& error) {
    std::string message = std::string(operation) + ": " + error.message;
    // These kinds are handled before the table, whose entries for them would throw the same
    // exception without its links.
    if (error.kind == ErrorKind::FeatureReferencedInDiva || error.kind == ErrorKind::ElementReferencedInDiva ||
        error.kind == ErrorKind::LinkHasChildLinks) {
        ex::NodeStillLinkedTo linked(message, 1);
        // The list is created even when the error has no details, so links is then empty instead
        // of null.
        linked.links = boost::make_shared<std::vector<boost::shared_ptr<LinkAdjacency>>>();
        if (error.details) {
            for (const auto& link : error.details->node_links) {
                linked.links->push_back(boost::make_shared<LinkAdjacency>(linkFromWire(link)));
            }
        }
        throw linked;
    }
    const auto& table = errorTable();
    // A listed entry throws, so the lines below are reached just for kinds the table lacks.
    if (auto it = table.find(error.kind); it != table.end()) it->second(message);
    // The test reads error.message, the text before the operation name was put in front.
    if (kyr_network::may_have_been_done(error.message)) throw ex::MayHaveBeenCarriedOut(message, 1);
    throw ex::KYRRuntimeException(message, 1);
}

namespace {
// The innermost scope of this thread, null when none is open; these pointers own nothing.
thread_local CollectReaderWarnings* t_readerWarnings = nullptr;
thread_local TellReaderWarningsOnce* t_tellOnce = nullptr;
}  // namespace

// Each scope remembers the one it replaces and puts it back, so scopes must end on the thread that
// opened them, in reverse order.
CollectReaderWarnings::CollectReaderWarnings() : m_previous(t_readerWarnings) { t_readerWarnings = this; }
CollectReaderWarnings::~CollectReaderWarnings() { t_readerWarnings = m_previous; }

TellReaderWarningsOnce::TellReaderWarningsOnce(std::set<std::string>& told) : m_previous(t_tellOnce), m_told(told) {
    t_tellOnce = this;
}
TellReaderWarningsOnce::~TellReaderWarningsOnce() { t_tellOnce = m_previous; }

void reportReaderWarnings(const std::vector<kyr3_api::ReaderWarningAbi>& warnings) {
    for (const auto& warning : warnings) {
        // insert reports true the first time a message is seen: the same warning twice under one
        // set reaches the console once and the collector twice.
        if (t_tellOnce == nullptr || t_tellOnce->m_told.insert(warning.message).second)
            Utils::Console::SendWarning(warning.message);
        if (t_readerWarnings != nullptr) t_readerWarnings->m_warnings.push_back(warning.message);
    }
}

}  // namespace KYR::ClientUtils::exports

namespace KYR::ClientUtils {

void FeatureFileWriter::tell(const std::vector<std::string>& warnings) {
    std::vector<kyr3_api::ReaderWarningAbi> told;
    told.reserve(warnings.size());
    // Writer warnings take the wire form of reader warnings so that they pass through the same
    // scopes.
    for (const auto& warning : warnings) told.push_back(kyr3_api::ReaderWarningAbi{"kyr_writers", warning});
    exports::reportReaderWarnings(told);
}

}  // namespace KYR::ClientUtils

namespace KYR::ClientUtils::exports {

Bytes takeEnvelope(std::string_view operation, std::size_t length, std::uint8_t* buffer) {
    if (buffer == nullptr || length == 0) {
        // A buffer of length 0 still has to be released before the throw.
        if (buffer != nullptr) zelo_free_byte_buffer(buffer, length);
        throw ex::KYRRuntimeException(std::string(operation) + ": no reply (out of memory).", 1);
    }
    Bytes bytes(buffer, buffer + length);
    zelo_free_byte_buffer(buffer, length);
    return bytes;
}

namespace {

thread_local CallWatch t_callWatch;

std::atomic<std::size_t> g_handlesAlive{0};

}  // namespace

void setCallWatchOfThisThread(CallWatch watch) { t_callWatch = std::move(watch); }

// The pointer refers to the thread's own variable, so use it on this thread and before the next
// setCallWatchOfThisThread.
const CallWatch* callWatchOfThisThread() { return t_callWatch ? &t_callWatch : nullptr; }

// A change of -1 becomes the largest std::size_t and the sum wraps around, so 3 goes to 2.
void countHandle(int change) { g_handlesAlive += static_cast<std::size_t>(change); }

namespace {

struct ClientList {
    std::mutex mutex;
    std::vector<ClosableClient*> clients;
};

// Never destroyed: connections may go while static objects are torn down at exit.
ClientList& clientList() {
    static auto* list = new ClientList;
    return *list;
}

}  // namespace

void ClosableClient::enlist(ClosableClient* client) {
    auto& list = clientList();
    std::lock_guard lock(list.mutex);
    // Plain pointers: a client must leave the list before it is destroyed, or closeAllClients
    // would call a dead object.
    list.clients.push_back(client);
}

void ClosableClient::delist(ClosableClient* client) {
    auto& list = clientList();
    std::lock_guard lock(list.mutex);
    std::erase(list.clients, client);
}

void closeAllClients() {
    auto& list = clientList();
    // Under the list's lock: a client that goes meanwhile waits until it has been closed.
    std::lock_guard lock(list.mutex);
    // close runs with the list's mutex held and so must not enlist or delist a client, which would
    // wait for the same mutex; SharedClient::close takes its own mutex and stays clear of the
    // list.
    for (auto* client : list.clients) client->close();
}

// A snapshot: other threads may change the count at once.
std::size_t handlesInUse() { return g_handlesAlive.load(); }

}  // namespace KYR::ClientUtils::exports
