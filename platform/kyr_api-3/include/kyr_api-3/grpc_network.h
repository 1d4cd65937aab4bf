#pragma once
// The connection to a storage server over gRPC and TLS, made of the exported functions of
// kyr3_api. One connection holds a full client and a client of the stable services; both are
// opened by `connect` and released by `disconnect`.
//
// Operations whose server facility the exported interface does not offer throw
// `KYRRuntimeException` "<operation> is not available on this connection."; `notOffered` lists
// them with the reason, and `offers` answers false for them.

#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/network_interface.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace KYR::ClientUtils {

class GrpcNetwork : public NetworkInterface, public GRPCAccess {
public:
    /// A not yet connected connection to the end point (its host names server, login and the
    /// CA certificate file; an empty path trusts the system's roots).
    static NetworkPtr create(const EndPointPtr& endPoint);
    /// Makes `NetworkInterface::create` open connections of this kind.
    static void installAsConnectionFactory();

    /// The operations of the operation table that this connection does not offer, each with the
    /// reason (the facility the exported interface or the protocol lacks).
    static const std::map<std::string, std::string, std::less<>>& notOffered();
    bool offers(std::string_view operation) const override;

    ~GrpcNetwork() override;
    GrpcNetwork(const GrpcNetwork&) = delete;
    GrpcNetwork& operator=(const GrpcNetwork&) = delete;

    // ---- connection ----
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
    /// Cancels the uploads and updates of this connection (callable from another thread): those
    /// running stop their streams, store nothing and throw, and later ones throw at once, until
    /// `AllowUploads`.
    void CancelUploads();
    void AllowUploads();

    // ---- users, groups and rights ----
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
    void grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                        int accessLevel) override;
    void revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner) override;

    // ---- feature classes ----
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
    SimplexPropertyDescPtr AppendSimplexProperty(const FeatureClassDesc& featureClass,
                                                 const TableAttributeDesc& property,
                                                 const std::string& subfeatureKind) override;
    void DeleteProperty(const ObjectPropertyDesc& property) override;
    void DeleteProperty(const SimplexPropertyDesc& property) override;
    void RenameProperty(const FeatureClassDesc& featureClass, const TableAttributeDescPtr& property,
                        const std::string& newName) override;
    SimplexPropertyMapPtr GetSimplexPropertyList(const FeatureClassDesc& featureClass) override;

    // ---- features, locks, commits ----
    FeatureDescListPtr ListAllFeatures(const FeatureClassDesc& featureClass) override;
    FeatureDescPtr GetFeatureDescByGeomId(Id geometryId) override;
    FeatureClassDescPtr ResolveFeatureClassFromGeometryId(Id geometryId) override;
    FeatureDescPtr GetFeatureDescByLockId(Id lockKey) override;
    void DeleteFeature(const FeatureDesc& feature, bool force) override;
    FeatureDescPtr UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                    Id commitKey, bool keepLock) override;
    FeatureDescPtr UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) override;
    FeatureDescPtr InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                        const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) override;
    ObjectPropertyValuesPtr GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) override;
    RecordPtr GetObjectPropertyValues(const FeatureDesc& feature) override;
    void UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values) override;
    LockInfoPtr LockGeometry(const GeometryIdList& geometryIds, const std::string& message) override;
    LockInfoPtr GetLockInfo(Id geometryId) override;
    LockInfoListPtr GetLocks() override;
    void UnlockByKey(Id lockKey) override;
    Id BeginCommit(const std::string& message) override;
    CommitListPtr ListCommits() override;
    CommitListPtr ListCommitsByFeature(const FeatureDesc& feature) override;
    void EditCommitMessage(Id commitKey, const std::string& message) override;

    // ---- SRS ----
    Geometry::SRSItemDescListPtr ListAllSRS() override;
    Geometry::SRSItemDescPtr InsertSRS(const Geometry::SRSItemDesc& srs) override;
    void DeleteSRS(const Geometry::SRSItemDesc& srs) override;
    void ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                  bool transformExisting) override;

    // ---- model management ----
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

    // ---- rights on model elements and model properties ----
    AssignedAccessRightListPtr listAccessRightsOfElement(const Element& element) override;
    void grantAccessRightOnElement(const Element& element, const Owner& owner, int accessLevel) override;
    void revokeAccessRightFromElement(const Element& element, const Owner& owner) override;
    AssignedAccessRightListPtr listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& property) override;
    void grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner, int accessLevel) override;
    void revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner) override;

    // ---- aliases, constrained properties, server tables ----
    void CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases) override;
    void CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases) override;
    void DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey) override;
    void DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey) override;
    void DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey) override;
    void DropConstrainedColumnAlias(Id columnId) override;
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
    TableDescriptionList ListAllTablesEx() override;
    NamesListPtr ListAllColumns(const std::string& table) override;
    ColumnDescriptionList ListAllColumnsEx(const std::string& table) override;
    std::vector<RecordPtr> GetConstrainedPropertyValues(const TableAttributeDesc& property) override;
    void UpdateTableValues(const Record& row) override;

    // ---- feature data, histories, commits, snapshots, areas ----
    FeatureDataListPtr ListFeatureData(const FeatureClassDesc& featureClass) override;
    FeatureDataListPtr ListFeatureDataOfChildFeatures(const FeatureDesc& parent) override;
    VersionedObjectPropertyValueListPtr ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                      Id geometryId) override;
    CommitVersionListPtr ShowCommit(Id commitKey) override;
    FeatureClassDescPtr CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                   const std::string& name, const std::string& description) override;
    std::pair<FeatureClassDescPtr, FeatureDescListPtr> CreateFeatureSelectionSnapshot(
        const FeatureDescListPtr& features, const Owner& owner, const std::string& name,
        const std::string& description, const AreaLimiterPtr& area) override;
    GeometryIdList applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area) override;
    QueryFilterSummaryListPtr listQueryFilterSummaries() override;
    QueryFilterPtr getQueryFilter(Id id) override;
    QueryFilterPtr createQueryFilter(const NewQueryFilter& filter) override;
    void deleteQueryFilter(Id id) override;

    // ---- colour schemes, colour maps and themes ----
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
    Id CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments,
                      const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                      bool transparentForGrids) override;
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

    // ---- model properties, element owners, sorting ----
    ElementPtr ChownElement(const Element& element, const Owner& owner, const std::string& newName) override;
    DiVaPropertyDescListPtr ListDiVaPropertyDesc() override;
    DiVaPropertyValueListPtr ListDiVaPropertyValues(Id descId) override;
    DiVaPropertyValueListPtr ListDiVaPropertyValues(const LinkedElement& node) override;
    DiVaPropertyDescPtr CreateDiVaPropertyDesc(const DiVaPropertyDesc& desc) override;
    DiVaPropertyDescPtr RenameDiVaPropertyDesc(const DiVaPropertyDesc& desc, const std::string& newName) override;
    DiVaPropertyDescPtr ChownDiVaPropertyDesc(const DiVaPropertyDesc& desc, const Owner& owner) override;
    void DeleteDiVaPropertyDesc(const DiVaPropertyDesc& desc) override;
    DiVaPropertyDescPtr RenameDiVaPropertyDesc(Id descId, const std::string& newName) override;
    DiVaPropertyDescPtr ChownDiVaPropertyDesc(Id descId, Id ownerId) override;
    void DeleteDiVaPropertyDesc(Id descId) override;
    DiVaPropertyValuePtr CreateDiVaPropertyValue(const DiVaPropertyValue& value) override;
    DiVaPropertyValuePtr CreateDiVaPropertyValue(const LinkedElement& node, const DiVaPropertyDesc& desc,
                                                 const TableAttributeVal& value) override;
    void DeleteDiVaPropertyValue(const DiVaPropertyValue& value) override;
    void SortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property, SortOrder order) override;
    void SortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId, SortOrder order) override;
    AutoSortCriteriaPtr AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property,
                                                                          SortOrder order) override;
    AutoSortCriteriaPtr AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId,
                                                                             SortOrder order) override;
    void RemoveAutoSortLinkAdjacencies(Id linkId) override;
    boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> ResolveGeometries(long subtreeRootElement,
                                                                                  long csRootElement,
                                                                                  long csRootScale) override;

    // ---- files: downloads, textures, hulls ----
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
    boost::shared_ptr<std::string> GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey) override;
    void uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture) override;
    void downloadTextureForGeometry(Id geometryId, const std::string& path) override;
    void uploadLatestHullForGeometry(Id geometryId, const std::string& path) override;
    void calculateConcaveHull(Id geometryId) override;
    void deleteLatestGeometryHull(Id geometryId) override;
    std::string compute_histogram(const long& geometryId, const std::string& propertyName,
                                  const std::string& options) const override;

    // ---- section cuts (drawn and written on the client) ----
    std::vector<FeatureCut> CutFeatures(const CutRequest& request, const std::vector<Id>& geometryIds) override;

    // ---- data tables ----
    void UpdateTableValuesInternal(const Record& row) override;

    // ---- users ----
    UserPtr CreateUserWithAccessLevel(const std::string& name, const std::string& password, int accessLevel) override;

    // ---- server tables ----
    /// The protocol lists tables only: no view refers to any table.
    NamesListPtr ListAllViewsRefersTable(const std::string& table) override;

private:
    explicit GrpcNetwork(EndPointPtr endPoint);
    GRPCAccess* grpcAccess() override { return this; }
    /// `NoConnection` on a closed connection, else the "not available" error.
    [[noreturn]] void throwNotAvailable(const char* operation) const override;
    /// The id of the element a model-tree node shows: values of model properties belong to it.
    Id elementOfNode(const char* operation, const LinkedElement& node);
    /// `CommitFailed` naming the operation when the server lists no commit `commitKey`.
    void throwIfCommitUnknown(Id commitKey, const char* operation);
    FeatureDescPtr uploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                    Id commitKey, bool keepLock);
    FeatureDescPtr updateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace KYR::ClientUtils
