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

    std::mutex m_mutex;  // guards the state
    std::unique_ptr<State> m_state;
};
using FakeServerPtr = std::shared_ptr<FakeServer>;

class FakeNetwork : public NetworkInterface {
public:
    FakeNetwork(FakeServerPtr server, EndPointPtr endPoint);
    ~FakeNetwork() override;

    FakeServerPtr server() const { return m_server; }

    void connect() override;
    void disconnect() override;
    bool isConnected() const override;
    NetworkPtr fork() override;
    NetworkPtr reconnect(const std::string& user, const std::string& password) override;
    bool isSuperUserConnection() override;
    UserPtr getCurrentKYRUser() override;
    std::string getUserName() const override;
    std::string getEndPointName() const override;
    EndPointPtr getEndPoint() const override;
    int GetBackendType() override;
    KYRVersionPtr GetStorageVersion() override;
    std::string GetStorageRevision() override;

    UserListPtr GetAllKYRUsers() override;
    GroupListPtr GetAllKYRGroups() override;
    OwnerListPtr GetAllOwners() override;
    OwnerListPtr GetOwners() override;
    GroupListPtr GetGroupsByUser(const User& user) override;
    GroupListPtr ListGroupsForUser(const User& user) override;
    GroupListPtr GetGroupsByCurrentUser() override;
    UserPtr CreateUser(const std::string& name, const std::string& password, bool superUser) override;
    void DropUser(const User& user) override;
    GroupPtr CreateGroup(const std::string& name) override;
    void DropGroup(const Group& group) override;
    void AddUserToGroup(const User& user, const Group& group) override;
    void DropUserFromGroup(const User& user, const Group& group) override;
    void ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword) override;
    void ChangeUserPasswordAsAdmin(const User& user, const std::string& newPassword) override;
    AccessLevelListPtr ListAccessLevels() override;
    AssignedAccessRightListPtr listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass) override;
    void grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner, int accessLevel) override;
    void revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner) override;

    FeatureClassDescListPtr ListFeatureClasses() override;
    FeatureClassDetailedDescListPtr ListFeatureClassesDetailed() override;
    FeatureClassDetailedDescPtr GetFeatureClassDescription(const FeatureClassDesc& featureClass) override;
    FeatureClassDescPtr CreateFeatureClass(const FeatureClassDetailedDesc& definition) override;
    void DeleteFeatureClass(const FeatureClassDesc& featureClass) override;
    FeatureClassDescPtr RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName) override;
    FeatureClassDescPtr ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                          const std::string& newName) override;
    void ProtectFeatureClass(const FeatureClassDesc& featureClass) override;
    void DeprotectFeatureClass(const FeatureClassDesc& featureClass) override;
    ObjectPropertyDescPtr AppendObjectProperty(const FeatureClassDesc& featureClass, const TableAttributeDesc& property,
                                               const std::string& subfeatureKind) override;
    SimplexPropertyDescPtr AppendSimplexProperty(const FeatureClassDesc& featureClass, const TableAttributeDesc& property,
                                                 const std::string& subfeatureKind) override;
    void DeleteProperty(const ObjectPropertyDesc& property) override;
    void DeleteProperty(const SimplexPropertyDesc& property) override;
    void RenameProperty(const FeatureClassDesc& featureClass, const TableAttributeDescPtr& property,
                        const std::string& newName) override;
    SimplexPropertyMapPtr GetSimplexPropertyList(const FeatureClassDesc& featureClass) override;
    void CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases) override;
    void CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases) override;

    FeatureDescListPtr ListAllFeatures(const FeatureClassDesc& featureClass) override;
    FeatureDescPtr GetFeatureDescByGeomId(Id geometryId) override;
    FeatureClassDescPtr ResolveFeatureClassFromGeometryId(Id geometryId) override;
    void DeleteFeature(const FeatureDesc& feature, bool force) override;
    FeatureDescPtr UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                    Id commitKey, bool keepLock) override;
    FeatureDescPtr UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) override;
    FeatureDescPtr InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                        const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) override;
    ObjectPropertyValuesPtr GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) override;
    void UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values) override;

    LockInfoPtr LockGeometry(const GeometryIdList& geometryIds, const std::string& message) override;
    LockInfoPtr GetLockInfo(Id geometryId) override;
    LockInfoListPtr GetLocks() override;
    void UnlockByKey(Id lockKey) override;

    Id BeginCommit(const std::string& message) override;
    CommitListPtr ListCommits() override;
    CommitListPtr ListCommitsByFeature(const FeatureDesc& feature) override;
    CommitVersionListPtr ShowCommit(Id commitKey) override;
    void EditCommitMessage(Id commitKey, const std::string& message) override;

    Geometry::SRSItemDescListPtr ListAllSRS() override;
    Geometry::SRSItemDescPtr InsertSRS(const Geometry::SRSItemDesc& srs) override;
    void DeleteSRS(const Geometry::SRSItemDesc& srs) override;
    void ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                  bool transformExisting) override;

    ColorSchemeListPtr ListColorSchemes() override;
    ColorSchemePtr CreateDiscreteColorScheme(const ColorScheme& scheme) override;
    ColorSchemePtr CreateContinuousColorScheme(const ColorScheme& scheme) override;
    ColorSchemePtr UpdateDiscreteColorScheme(const ColorScheme& scheme) override;
    ColorSchemePtr UpdateContinuousColorScheme(const ColorScheme& scheme) override;
    void DeleteColorScheme(const ColorScheme& scheme) override;
    ColorMapListPtr ListColorMaps() override;
    ColorMapPtr GetColorMap(Id id) override;
    ColorMapPtr CreateColorMap(const ColorMap& map) override;
    ColorMapPtr UpdateColorMap(const ColorMap& map) override;
    void DeleteColorMap(Id id) override;
    DynamicColorScaleListPtr ListDynamicColorScales() override;
    DynamicColorScalePtr GetDynamicColorScale(Id id) override;
    DynamicColorScalePtr CreateUpdateDynamicColorScale(const DynamicColorScale& scale) override;
    void DropDynamicColorScale(Id id) override;

    QueryFilterSummaryListPtr listQueryFilterSummaries() override;
    QueryFilterPtr getQueryFilter(Id id) override;
    QueryFilterPtr createQueryFilter(const NewQueryFilter& filter) override;
    void deleteQueryFilter(Id id) override;

    AssignableElementListPtr GetElements() override;
    AssignableElementListPtr GetAllElements() override;
    ElementPtr CreateElement(const Element& element, bool ignoreDuplicate) override;
    void DropElement(Id elementId) override;
    ElementPtr RenameElement(const Element& element, bool ignoreDuplicate) override;
    LinkedNodeListPtr GetChilds(Id parentLinkId) override;
    LinkAdjacencyPtr CreateLinkAdjacency(Id parentLinkId, Id targetId, LinkTargetType targetType, Id ownerId,
                                         int siblingRank) override;
    void DropLinkAdjacency(Id linkId) override;
    void UpdateLinkAdjacencySiblingRank(Id linkId, int siblingRank) override;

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
