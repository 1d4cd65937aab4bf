#pragma once
// An in-memory server and connections to it, for tests of the GUI and of the library's callers.
//
// `FakeServer` holds the state (users and groups with rights, feature classes with properties,
// features with locks and commits, SRS, colour schemes and maps, themes, query filters, model
// elements and links) and the failure injection per operation. `FakeNetwork` is one connection to
// it; forks and reconnections share the server.

#include "kyr_api-3/network_interface.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace KYR::ClientUtils {

class FakeServer : public std::enable_shared_from_this<FakeServer> {
public:
    /// A server with the super user "admin" (password "admin"), the access levels and nothing else.
    static std::shared_ptr<FakeServer> create();

    // ---- set-up --------------------------------------------------------------------------
    UserPtr addUser(const std::string& name, const std::string& password, bool superUser = false);
    /// A login that the server accepts but that is no registered KYR user.
    void addLogin(const std::string& name, const std::string& password);
    GroupPtr addGroup(const std::string& name, const std::vector<std::string>& members = {});
    /// A table of the server with its columns and rows (each row a value per column name).
    void addTable(const TableDescription& table, const ColumnDescriptionList& columns,
                  const std::vector<std::map<std::string, boost::any>>& rows = {});
    /// A view of the server that refers to `table`, with the table's columns.
    void addView(const std::string& view, const std::string& table);
    /// Makes one stored feature the child of another.
    void setParentFeature(Id childGeometryId, Id parentGeometryId);
    /// Stores a texture of a feature under a file name of the server's choosing.
    void setTexture(Id geometryId, const std::string& storedName, const std::string& content);
    /// The rows of a table as stored now.
    std::vector<Record> tableRows(const std::string& table);

    /// A call of an operation that writes or reads files or runs on the server side only.
    struct Request {
        std::string operation;
        std::vector<Id> geometryIds;
        std::string path;
        std::string text;  ///< format, script or other argument, as text
    };
    /// Every such call so far, oldest first.
    std::vector<Request> requests() const;
    void recordRequest(Request request);

    /// Canned cuts: the section, map and borehole operations hand these features to the installed
    /// renderer (images) or the shapefile writer instead of writing their plain text files;
    /// none (the default) brings the plain text files back.
    void setCannedCuts(std::optional<std::vector<FeatureCut>> cuts);
    std::optional<std::vector<FeatureCut>> cannedCuts() const;

    /// Ids handed out from now on count up from `first` (for ids beyond 32 bits).
    void setNextId(Id first);

    /// A connection to this server (not yet connected).
    boost::shared_ptr<class FakeNetwork> connection(const std::string& user, const std::string& password,
                                                    const std::string& endPointName = "fake");

    // ---- failure injection ---------------------------------------------------------------
    /// The next `times` calls of `operation` (on any connection) throw what `thrower` throws.
    void failNext(const std::string& operation, std::function<void()> thrower, int times = 1);
    template <typename E>
    void failNextWith(const std::string& operation, const std::string& message, int times = 1, int code = 1) {
        failNext(operation, [message, code] { throw E(message, code); }, times);
    }
    /// Every call of `operation` first waits this long.
    void setDelay(const std::string& operation, std::chrono::milliseconds delay);
    /// Calls of `operation` wait until `release`.
    void block(const std::string& operation);
    void release(const std::string& operation);
    /// Waits until `count` calls are waiting in the blocked `operation`; false on timeout.
    bool waitUntilBlocked(const std::string& operation, int count, std::chrono::milliseconds timeout);
    /// Removes every injected failure, delay and block (blocked calls go on).
    void clearFaults();
    /// How often `operation` was called so far (failed calls included).
    int callCount(const std::string& operation) const;

    struct State;
    /// Runs before every operation: counts it, applies delay, block and injected failure.
    void enter(const std::string& operation);
    State& state() { return *m_state; }
    std::mutex& mutex() { return m_mutex; }

    FakeServer();
    ~FakeServer();

private:
    struct Fault {
        std::vector<std::pair<std::function<void()>, int>> failures;
        std::chrono::milliseconds delay{0};
        bool blocked = false;
        int waiting = 0;
    };
    mutable std::mutex m_faultMutex;
    std::condition_variable m_faultChanged;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, int> m_calls;

    mutable std::mutex m_requestMutex;
    std::vector<Request> m_requests;
    std::optional<std::vector<FeatureCut>> m_cannedCuts;  // guarded by m_requestMutex

    std::mutex m_mutex;  // guards the state
    std::unique_ptr<State> m_state;
};
using FakeServerPtr = std::shared_ptr<FakeServer>;

class FakeNetwork : public NetworkInterface {
public:
    FakeNetwork(FakeServerPtr server, EndPointPtr endPoint);
    ~FakeNetwork() override;

    FakeServerPtr server() const { return m_server; }

#include "kyr_api-3/network_overrides.h"

    void DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey = kOwnAliasKey) override;
    void DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey = kOwnAliasKey) override;

    IntersectionInfoPtr SaveBoreholeImage(const BoreHoleImageParameters& cut, const OutputImageParameters& output) override;
    IntersectionInfoPtr SaveSectionImage(const SectionImageParameters& cut, const OutputImageParameters& output) override;
    IntersectionInfoPtr SaveMapImage(const MapImageParameters& cut, const OutputImageParameters& output) override;
    std::string SaveBoreholeAsShapefileZip(const BoreHoleImageParameters& cut, const OutputShapeParameters& output) override;
    std::string SaveSectionAsShapefileZip(const SectionImageParameters& cut, const OutputShapeParameters& output) override;
    std::string SaveMapAsShapefileZip(const MapImageParameters& cut, const OutputShapeParameters& output) override;
    /// Equal-width bins from the smallest to the largest stored value (the last bin closed);
    /// recorded as a request with the options as its text.
    std::string compute_histogram(const long& geometryId, const std::string& propertyName,
                                  const std::string& options) const override;
    void ExecuteScript(const std::string& script) override;
    /// Without canned cuts the in-memory server stands for one that draws images itself.
    bool RendersSectionsOnServer() const override { return !m_server->cannedCuts().has_value(); }

private:
    struct Session;
    /// Enters the operation on the server and checks that this connection is connected.
    std::unique_lock<std::mutex> begin(const char* operation);

    FakeServerPtr m_server;
    EndPointPtr m_endPoint;
    mutable std::mutex m_sessionMutex;
    bool m_connected = false;
    Id m_userId = kInvalidId;  // the KYR user, or kInvalidId for a plain login
};

}  // namespace KYR::ClientUtils
