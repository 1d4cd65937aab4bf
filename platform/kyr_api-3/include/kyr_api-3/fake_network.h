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
    BackendType GetBackendType() override;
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
    ColorSchemePtr CreateContinuousColorScheme(const std::string& name,
                                               const std::vector<ContinuousColorSchemeValue>& values) override;
    ColorSchemePtr CreateDiscreteColorScheme(const std::string& name, const std::vector<ColorRGB>& colors) override;
    ColorSchemePtr UpdateContinuousColorScheme(Id id, const std::string& name,
                                               const std::vector<ContinuousColorSchemeValue>& values) override;
    ColorSchemePtr UpdateDiscreteColorScheme(Id id, const std::string& name, const std::vector<ColorRGB>& colors) override;
    void DeleteColorScheme(Id id) override;
    ColorMapDescListPtr ListColorMaps() override;
    ColorMapPtr GetColorMap(Id id) override;
    Id CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments, const ColorRGB& noDataColor,
                      const std::string& matchString, std::int32_t accessLevelId, bool transparentForGrids) override;
    Id CreateDiscreteColorMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                              const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                              bool transparentForGrids) override;
    Id CreateConstrainedColorMap(const std::string& name, const ConstrainedColorValueDesc& desc,
                                 const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                                 bool transparentForGrids) override;
    void UpdateColorMap(Id id, const std::string& name, const std::vector<ColorMapToSegment>& segments,
                        const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                        bool transparentForGrids) override;
    void UpdateDiscreteColorMap(Id id, const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                                bool transparentForGrids) override;
    void UpdateConstrainedColorMap(Id id, const std::string& name, const ConstrainedColorValueDesc& desc,
                                   const ColorRGB& noDataColor, const std::string& matchString,
                                   std::int32_t accessLevelId, bool transparentForGrids) override;
    void DeleteColorMap(Id id) override;
    DynamicColorScaleListPtr ListDynamicColorScales() override;
    DynamicColorScalePtr GetDynamicColorScale(Id id) override;
    void CreateUpdateDynamicColorScale(const DynamicColorScalePtr& scale) override;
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

    AssignedAccessRightListPtr listAccessRightsOfElement(const Element& element) override;
    void grantAccessRightOnElement(const Element& element, const Owner& owner, int accessLevel) override;
    void revokeAccessRightFromElement(const Element& element, const Owner& owner) override;
    AssignedAccessRightListPtr listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& property) override;
    void grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner, int accessLevel) override;
    void revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner) override;

    FeatureClassDescPtr CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& name, const std::string& description) override;
    std::pair<FeatureClassDescPtr, FeatureDescListPtr> CreateFeatureSelectionSnapshot(
        const FeatureDescListPtr& features, const Owner& owner, const std::string& name,
        const std::string& description, const AreaLimiterPtr& area) override;
    ConstrainedObjectPropertyDescPtr AppendConstrainedObjectProperty(const FeatureClassDesc& featureClass,
                                                                     const ConstrainedObjectPropertyDesc& property,
                                                                     const std::string& subfeatureKind) override;
    void UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& property) override;
    ConstrainedObjectPropertyDescPtr SetConstrainedInformation(const ObjectPropertyDesc& property,
                                                              const std::string& sourceTable,
                                                              const std::vector<std::string>& sourceColumns) override;
    ConstrainedObjectPropertyDescPtr SetConstrainedInformation(
        const ObjectPropertyDesc& property, const std::string& sourceTable,
        const ConstrainedObjectPropertyDesc::SourceColumnMap& sourceColumns) override;
    ObjectPropertyDescPtr RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& property) override;
    void DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey = kOwnAliasKey) override;
    void DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey = kOwnAliasKey) override;
    void DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey) override;
    void DropConstrainedColumnAlias(Id columnId) override;
    TableDescriptionList ListAllTablesEx() override;
    NamesListPtr ListAllColumns(const std::string& table) override;
    ColumnDescriptionList ListAllColumnsEx(const std::string& table) override;
    NamesListPtr ListAllViewsRefersTable(const std::string& table) override;
    void UpdateTableValues(const Record& row) override;
    void UpdateTableValuesInternal(const Record& row) override;
    std::vector<RecordPtr> GetConstrainedPropertyValues(const TableAttributeDesc& property) override;

    FeatureDescPtr GetFeatureDescByLockId(Id lockKey) override;
    FeatureDataListPtr ListFeatureData(const FeatureClassDesc& featureClass) override;
    FeatureDataListPtr ListFeatureDataOfChildFeatures(const FeatureDesc& parent) override;
    RecordPtr GetObjectPropertyValues(const FeatureDesc& feature) override;
    VersionedObjectPropertyValueListPtr ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                      Id geometryId) override;
    boost::shared_ptr<std::string> GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey) override;
    boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> ResolveGeometries(long subtreeRootElement,
                                                                                 long csRootElement,
                                                                                 long csRootScale) override;
    GeometryIdList applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area) override;


    ElementPtr ChownElement(const Element& element, const Owner& owner, const std::string& newName) override;
    void SortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property, SortOrder order) override;
    void SortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId, SortOrder order) override;
    AutoSortCriteriaPtr AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property,
                                                                          SortOrder order) override;
    AutoSortCriteriaPtr AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId,
                                                                             SortOrder order) override;
    void RemoveAutoSortLinkAdjacencies(Id linkId) override;
    DiVaPropertyDescListPtr ListDiVaPropertyDesc() override;
    DiVaPropertyValueListPtr ListDiVaPropertyValues(Id descId) override;
    DiVaPropertyValueListPtr ListDiVaPropertyValues(const LinkedElement& node) override;
    DiVaPropertyDescPtr CreateDiVaPropertyDesc(const DiVaPropertyDesc& desc) override;
    DiVaPropertyDescPtr RenameDiVaPropertyDesc(const DiVaPropertyDesc& desc, const std::string& newName) override;
    DiVaPropertyDescPtr RenameDiVaPropertyDesc(Id descId, const std::string& newName) override;
    DiVaPropertyDescPtr ChownDiVaPropertyDesc(const DiVaPropertyDesc& desc, const Owner& owner) override;
    DiVaPropertyDescPtr ChownDiVaPropertyDesc(Id descId, Id ownerId) override;
    void DeleteDiVaPropertyDesc(const DiVaPropertyDesc& desc) override;
    void DeleteDiVaPropertyDesc(Id descId) override;
    DiVaPropertyValuePtr CreateDiVaPropertyValue(const DiVaPropertyValue& value) override;
    DiVaPropertyValuePtr CreateDiVaPropertyValue(const LinkedElement& node, const DiVaPropertyDesc& desc,
                                                 const TableAttributeVal& value) override;
    void DeleteDiVaPropertyValue(const DiVaPropertyValue& value) override;

    void SaveFeatureStreamed(const std::string& directory, const FeatureDesc& feature, RequestFormats format,
                             const Geometry::SRSPtr& srs, bool lock, const AreaLimiterPtr& area, Id commitKey,
                             const std::optional<std::vector<Id>>& simplexProperties, bool writeArchive) override;
    StreamedSaveResultPtr SaveFeatureStreamed(
        const std::string& directory, const FeatureDesc& feature, RequestFormats format, const Geometry::SRSPtr& srs,
        const AreaLimiterPtr& area, bool lock, int downloadValue, const std::optional<std::vector<Id>>& simplexProperties,
        const WriterOptionsPtr& writerOptions, const std::optional<TilingParameters>& tiling,
        const std::optional<std::int64_t>& commitKey, const std::optional<Geometry::Point3>& shift,
        const std::optional<MeshSimplificationParameters>& simplification) override;
    StreamedSaveResultPtr SaveFeaturesStreamed(
        const std::string& directory, const FeatureClassDesc& featureClass, const GeometryIdList& geometryIds,
        RequestFormats format, const Geometry::SRSPtr& srs, const AreaLimiterPtr& area, Id commitKey,
        const std::optional<std::vector<Id>>& simplexProperties, const std::string& name,
        const std::optional<Geometry::Point3>& shift, const std::optional<std::map<Id, Id>>& idMap,
        const std::string& suffix, const WriterOptionsPtr& writerOptions) override;
    void uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture) override;
    void downloadTextureForGeometry(Id geometryId, const std::string& path) override;
    void uploadLatestHullForGeometry(Id geometryId, const std::string& path) override;
    void calculateConcaveHull(Id geometryId) override;
    void deleteLatestGeometryHull(Id geometryId) override;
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
