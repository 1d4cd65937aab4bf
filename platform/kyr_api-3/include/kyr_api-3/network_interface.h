#pragma once
// A connection to a storage server. Every operation blocks its thread and returns its result or
// throws a member of the exception family (`NoConnection` when the server cannot be reached).
// One connection is used by one thread at a time; `fork` gives an independent connection.
//
// Operations that an implementation does not offer throw `KYRRuntimeException` with the text
// "<operation> is not available on this connection.".

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/records.h"
#include "kyr_api-3/resource_pool.h"
#include "kyr_api-3/section_cuts.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KYR::ClientUtils {

class GRPCAccess;
class NetworkInterface;
using NetworkPtr = boost::shared_ptr<NetworkInterface>;
using NamesListPtr = boost::shared_ptr<std::vector<std::string>>;
using GeometryIdList = std::vector<Id>;

/// Optional steps of a streamed save that the caller passes through to the writer.
/// Tiles of a download: the origin of the tile grid and the size of one tile.
struct TilingParameters {
    double xOrigin = 0, yOrigin = 0;
    double xSize = 0, ySize = 0;
};
/// Mesh simplification of a download: the share of triangles kept (0 to 1) and whether border
/// triangles stay as they are.
struct MeshSimplificationParameters {
    double targetRatio = 1;
    bool keepBorder = true;
};

/// Turns downloaded geometries into files of a request format. One writer is installed per
/// process; a connection that receives geometry hands it over here. Without one installed, the
/// in-memory connection writes its plain text form instead.
class FeatureFileWriter {
public:
    virtual ~FeatureFileWriter() = default;
    /// Writes the geometries as one output named after `stem` into `directory` and returns the
    /// names of the files written (relative to `directory`). Failures throw a member of the
    /// exception family; a failed write leaves no file behind.
    virtual std::vector<std::string> write(const std::string& directory, const std::string& stem,
                                           RequestFormats format,
                                           const std::vector<Geometry::ClientGeometry>& geometries,
                                           const WriterOptionsPtr& options) = 0;

    /// What a writer left out of the files it wrote or wrote otherwise than held: each warning
    /// goes to the log, and with the result of the download that called `write` on this thread.
    static void tell(const std::vector<std::string>& warnings);

    /// Installs the process-wide writer (null removes it) and returns the previous one.
    static std::shared_ptr<FeatureFileWriter> install(std::shared_ptr<FeatureFileWriter> writer);
    /// The installed writer, or null.
    static std::shared_ptr<FeatureFileWriter> installed();
};

/// What a streamed save wrote.
class StreamedSaveResult {
public:
    Id lockKey = kInvalidId;  ///< the lock taken for the save, or kInvalidId
    std::string fileName;     ///< the main file written
    std::vector<std::string> files;
    boost::shared_ptr<ObjectArchive> archive;
    /// What the writer left out of the files or wrote otherwise than the feature has it, in the
    /// order told (empty: nothing).
    std::vector<std::string> warnings;
};
using StreamedSaveResultPtr = boost::shared_ptr<StreamedSaveResult>;

class NetworkInterface : public boost::enable_shared_from_this<NetworkInterface> {
public:
    virtual ~NetworkInterface();

    // ---- connection ----------------------------------------------------------------------
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    /// A new, independent connection to the same end point and user, usable without `connect`.
    virtual NetworkPtr fork() = 0;
    /// A new, connected connection to the same end point under another user.
    virtual NetworkPtr reconnect(const std::string& user, const std::string& password) = 0;
    virtual bool isSuperUserConnection() = 0;
    /// The KYR user of this login; null when the login is no registered KYR user.
    virtual UserPtr getCurrentKYRUser() = 0;
    virtual std::string getUserName() const = 0;
    virtual std::string getEndPointName() const = 0;
    virtual EndPointPtr getEndPoint() const = 0;
    /// The kind of server behind the connection. Callers compare the number: 1 is a server on
    /// which features are not deleted from the GUI, 3 the gRPC storage service.
    enum BackendType : int { UNKNOWN_BACKEND = 0, NO_FEATURE_DELETION_BACKEND = 1, GRPC_BACKEND = 3 };
    virtual BackendType GetBackendType() = 0;
    virtual KYRVersionPtr GetStorageVersion() = 0;
    virtual std::string GetStorageRevision();

    /// Makes the connections that callers open from an end point: the storage server's gRPC
    /// access in the programs, an in-memory connection in tests. Callers never learn which.
    using ConnectionFactory = std::function<NetworkPtr(const EndPointPtr&)>;
    /// Installs the factory (an empty one removes it) and returns the previous one.
    static ConnectionFactory setConnectionFactory(ConnectionFactory factory);
    /// A new, not yet connected connection to the end point; `NoConnection` when no factory is
    /// installed or the factory gives none.
    static NetworkPtr create(const EndPointPtr& endPoint);

    /// The `GRPCAccess` behind this connection; `BadCast` when there is none.
    GRPCAccess* getGRPCAccess();

    /// Whether this connection offers the operation named as in the operation table. Callers
    /// disable what calls an operation that is not offered; calling it throws a member of the
    /// exception family that names it.
    virtual bool offers(std::string_view operation) const;

    /// Sets up GDAL once per process through the handler installed with `setGdalSetupHandler`;
    /// the default (and an empty handler) is the core library's set-up: its PROJ data files
    /// unpacked into `projData` (empty: "kyr/proj-data" in the user's data folder, kept for the
    /// next run) and searched first, then `plugins` as a further PROJ search path; GDAL's data
    /// folder `gdalData` when not empty. Failures arrive as `KYRRuntimeException`.
    static void SetupGdal(const std::string& gdalData, const std::string& projData, const std::string& plugins);
    using GdalSetupHandler = std::function<void(const std::string&, const std::string&, const std::string&)>;
    static void setGdalSetupHandler(GdalSetupHandler handler);

    // ---- local files (through the installed `FileOperations`) ---------------------------------
    /// Scans a SEG-Y file with default settings.
    static SEGYInfoPtr ParseSEGYHeader(const std::string& path);
    /// Scans the file of `settings` with its values and overrides.
    static SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfoPtr& settings);
    /// The headers of the features of one geometry type in a general feature file (empty: none).
    static ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string& path, int fileType,
                                                                Geometry::GeometryTypes geometryType);

    // ---- users, groups and rights ----------------------------------------------------------
    virtual UserListPtr GetAllKYRUsers();
    virtual GroupListPtr GetAllKYRGroups();
    virtual OwnerListPtr GetAllOwners();
    /// The owners the current user may act for: the user and its groups (all for a super user).
    virtual OwnerListPtr GetOwners();
    virtual GroupListPtr GetGroupsByUser(const User& user);
    virtual GroupListPtr ListGroupsForUser(const User& user);
    virtual GroupListPtr GetGroupsByCurrentUser();
    virtual UserPtr CreateUser(const std::string& name, const std::string& password, bool superUser);
    virtual void DropUser(const User& user);
    virtual GroupPtr CreateGroup(const std::string& name);
    virtual void DropGroup(const Group& group);
    virtual void AddUserToGroup(const User& user, const Group& group);
    virtual void DropUserFromGroup(const User& user, const Group& group);
    virtual void ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword);
    virtual void ChangeUserPasswordAsAdmin(const User& user, const std::string& newPassword);
    virtual AccessLevelListPtr ListAccessLevels();
    virtual AssignedAccessRightListPtr listAccessRightsOfFeatureClass(const FeatureClassDesc& featureClass);
    virtual void grantAccessRightOnFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner, int accessLevel);
    virtual void revokeAccessRightFromFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner);
    virtual AssignedAccessRightListPtr listAccessRightsOfElement(const Element& element);
    virtual void grantAccessRightOnElement(const Element& element, const Owner& owner, int accessLevel);
    virtual void revokeAccessRightFromElement(const Element& element, const Owner& owner);
    virtual AssignedAccessRightListPtr listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& property);
    virtual void grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner, int accessLevel);
    virtual void revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& property, const Owner& owner);

    // ---- feature classes -------------------------------------------------------------------
    virtual FeatureClassDescListPtr ListFeatureClasses();
    virtual FeatureClassDetailedDescListPtr ListFeatureClassesDetailed();
    virtual FeatureClassDetailedDescPtr GetFeatureClassDescription(const FeatureClassDesc& featureClass);
    virtual FeatureClassDescPtr CreateFeatureClass(const FeatureClassDetailedDesc& definition);
    virtual void DeleteFeatureClass(const FeatureClassDesc& featureClass);
    virtual FeatureClassDescPtr RenameFeatureClass(const FeatureClassDesc& featureClass, const std::string& newName);
    virtual FeatureClassDescPtr ChownFeatureClass(const FeatureClassDesc& featureClass, const Owner& owner,
                                                  const std::string& newName);
    virtual void ProtectFeatureClass(const FeatureClassDesc& featureClass);
    virtual void DeprotectFeatureClass(const FeatureClassDesc& featureClass);
    virtual FeatureClassDescPtr CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                           const std::string& name, const std::string& description);
    /// The new class and the features that were not copied.
    virtual std::pair<FeatureClassDescPtr, FeatureDescListPtr> CreateFeatureSelectionSnapshot(
        const FeatureDescListPtr& features, const Owner& owner, const std::string& name,
        const std::string& description, const AreaLimiterPtr& area);
    virtual ObjectPropertyDescPtr AppendObjectProperty(const FeatureClassDesc& featureClass,
                                                       const TableAttributeDesc& property,
                                                       const std::string& subfeatureKind);
    virtual ConstrainedObjectPropertyDescPtr AppendConstrainedObjectProperty(
        const FeatureClassDesc& featureClass, const ConstrainedObjectPropertyDesc& property,
        const std::string& subfeatureKind);
    virtual SimplexPropertyDescPtr AppendSimplexProperty(const FeatureClassDesc& featureClass,
                                                         const TableAttributeDesc& property,
                                                         const std::string& subfeatureKind);
    virtual void DeleteProperty(const ObjectPropertyDesc& property);
    virtual void DeleteProperty(const SimplexPropertyDesc& property);
    virtual void RenameProperty(const FeatureClassDesc& featureClass, const TableAttributeDescPtr& property,
                                const std::string& newName);
    virtual void UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& property);
    virtual ConstrainedObjectPropertyDescPtr SetConstrainedInformation(const ObjectPropertyDesc& property,
                                                                      const std::string& sourceTable,
                                                                      const std::vector<std::string>& sourceColumns);
    virtual ConstrainedObjectPropertyDescPtr SetConstrainedInformation(
        const ObjectPropertyDesc& property, const std::string& sourceTable,
        const ConstrainedObjectPropertyDesc::SourceColumnMap& sourceColumns);
    virtual ObjectPropertyDescPtr RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& property);
    virtual SimplexPropertyMapPtr GetSimplexPropertyList(const FeatureClassDesc& featureClass);
    virtual void CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases);
    virtual void CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases);
    virtual void DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey = kOwnAliasKey);
    virtual void DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey = kOwnAliasKey);
    virtual void DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey);
    /// Drops the alias of one source column of a constrained property, found by the column's id.
    virtual void DropConstrainedColumnAlias(Id columnId);
    /// The tables and views that properties may refer to.
    virtual TableDescriptionList ListAllTablesEx();
    /// The column names of a table or view.
    virtual NamesListPtr ListAllColumns(const std::string& table);
    /// The columns of a table or view with their data types.
    virtual ColumnDescriptionList ListAllColumnsEx(const std::string& table);
    /// The names of the views that refer to a table.
    virtual NamesListPtr ListAllViewsRefersTable(const std::string& table);
    /// Writes the modified values of one row; the key values of the record name the row.
    virtual void UpdateTableValues(const Record& row);
    virtual void UpdateTableValuesInternal(const Record& row);
    virtual std::vector<RecordPtr> GetConstrainedPropertyValues(const TableAttributeDesc& property);

    // ---- features --------------------------------------------------------------------------
    virtual FeatureDescListPtr ListAllFeatures(const FeatureClassDesc& featureClass);
    virtual FeatureDescPtr GetFeatureDescByGeomId(Id geometryId);
    virtual FeatureClassDescPtr ResolveFeatureClassFromGeometryId(Id geometryId);
    /// The feature that the lock holds; `LockKeyDoesNotExist` for an unknown lock.
    virtual FeatureDescPtr GetFeatureDescByLockId(Id lockKey);
    virtual void DeleteFeature(const FeatureDesc& feature, bool force);
    virtual FeatureDescPtr UploadNewFeature(const Geometry::ClientGeometry& geometry,
                                            const FeatureClassDesc& featureClass, Id commitKey, bool keepLock);
    virtual FeatureDescPtr UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                         const FeatureClassDesc& featureClass, Id commitKey, bool keepLock);
    virtual FeatureDescPtr InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                                const FeatureClassDesc& featureClass, Id commitKey, bool keepLock);
    virtual FeatureDataListPtr ListFeatureData(const FeatureClassDesc& featureClass);
    virtual FeatureDataListPtr ListFeatureDataOfChildFeatures(const FeatureDesc& parent);
    virtual ObjectPropertyValuesPtr GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass);
    virtual RecordPtr GetObjectPropertyValues(const FeatureDesc& feature);
    virtual void UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values);
    virtual VersionedObjectPropertyValueListPtr ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                              Id geometryId);
    virtual boost::shared_ptr<std::string> GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey);
    virtual boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> ResolveGeometries(
        long subtreeRootElement, long csRootElement, long csRootScale);
    virtual GeometryIdList applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area);

    // ---- locks -----------------------------------------------------------------------------
    /// Locks the geometries for the current user; `GeometryIsLocked` when one is locked already.
    virtual LockInfoPtr LockGeometry(const GeometryIdList& geometryIds, const std::string& message);
    /// The lock that holds the geometry, or null.
    virtual LockInfoPtr GetLockInfo(Id geometryId);
    virtual LockInfoListPtr GetLocks();
    virtual void UnlockByKey(Id lockKey);

    // ---- commits ---------------------------------------------------------------------------
    virtual Id BeginCommit(const std::string& message);
    virtual CommitListPtr ListCommits();
    virtual CommitListPtr ListCommitsByFeature(const FeatureDesc& feature);
    virtual CommitVersionListPtr ShowCommit(Id commitKey);
    virtual void EditCommitMessage(Id commitKey, const std::string& message);
    /// The features stored now that the commit did not hold yet: those whose first commit is a
    /// later one (commit keys grow with time), each with its class. The wire lists a class's
    /// features only in their latest state, so the views at an older commit leave these out.
    /// Features deleted since that commit are gone from the server and cannot be listed.
    virtual FeatureDescListPtr ListFeaturesCreatedAfterCommit(Id commitKey);

    // ---- SRS -------------------------------------------------------------------------------
    virtual Geometry::SRSItemDescListPtr ListAllSRS();
    virtual Geometry::SRSItemDescPtr InsertSRS(const Geometry::SRSItemDesc& srs);
    virtual void DeleteSRS(const Geometry::SRSItemDesc& srs);
    virtual void ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                          bool transformExisting);

    // ---- colours ---------------------------------------------------------------------------
    virtual ColorSchemeListPtr ListColorSchemes();
    virtual ColorSchemePtr CreateContinuousColorScheme(const std::string& name,
                                                       const std::vector<ContinuousColorSchemeValue>& values);
    virtual ColorSchemePtr CreateDiscreteColorScheme(const std::string& name, const std::vector<ColorRGB>& colors);
    virtual ColorSchemePtr UpdateContinuousColorScheme(Id id, const std::string& name,
                                                       const std::vector<ContinuousColorSchemeValue>& values);
    virtual ColorSchemePtr UpdateDiscreteColorScheme(Id id, const std::string& name, const std::vector<ColorRGB>& colors);
    virtual void DeleteColorScheme(Id id);
    virtual ColorMapDescListPtr ListColorMaps();
    virtual ColorMapPtr GetColorMap(Id id);
    /// Stores a new continuous map and returns its id.
    virtual Id CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments,
                              const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                              bool transparentForGrids);
    virtual Id CreateDiscreteColorMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                      const ColorRGB& noDataColor, const std::string& matchString,
                                      std::int32_t accessLevelId, bool transparentForGrids);
    virtual Id CreateConstrainedColorMap(const std::string& name, const ConstrainedColorValueDesc& desc,
                                         const ColorRGB& noDataColor, const std::string& matchString,
                                         std::int32_t accessLevelId, bool transparentForGrids);
    virtual void UpdateColorMap(Id id, const std::string& name, const std::vector<ColorMapToSegment>& segments,
                                const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                                bool transparentForGrids);
    virtual void UpdateDiscreteColorMap(Id id, const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                        const ColorRGB& noDataColor, const std::string& matchString,
                                        std::int32_t accessLevelId, bool transparentForGrids);
    virtual void UpdateConstrainedColorMap(Id id, const std::string& name, const ConstrainedColorValueDesc& desc,
                                           const ColorRGB& noDataColor, const std::string& matchString,
                                           std::int32_t accessLevelId, bool transparentForGrids);
    virtual void DeleteColorMap(Id id);
    virtual DynamicColorScaleListPtr ListDynamicColorScales();
    virtual DynamicColorScalePtr GetDynamicColorScale(Id id);
    /// Stores a new theme (id -1; the id it gets is written into `scale`) or updates a stored one.
    virtual void CreateUpdateDynamicColorScale(const DynamicColorScalePtr& scale);
    virtual void DropDynamicColorScale(Id id);

    // ---- query filters ---------------------------------------------------------------------
    virtual QueryFilterSummaryListPtr listQueryFilterSummaries();
    virtual QueryFilterPtr getQueryFilter(Id id);
    virtual QueryFilterPtr createQueryFilter(const NewQueryFilter& filter);
    virtual void deleteQueryFilter(Id id);

    // ---- model management ------------------------------------------------------------------
    virtual AssignableElementListPtr GetElements();
    virtual AssignableElementListPtr GetAllElements();
    /// `DuplicateName` when an element of that name exists for the owner.
    virtual ElementPtr CreateElement(const Element& element, bool ignoreDuplicate);
    /// `NodeStillLinkedTo` with the remaining links while the element is linked.
    virtual void DropElement(Id elementId);
    virtual ElementPtr RenameElement(const Element& element, bool ignoreDuplicate);
    virtual ElementPtr ChownElement(const Element& element, const Owner& owner, const std::string& newName);
    /// The links below a link (0: the top), each a `LinkedElement` or a `LinkedFeatureDesc`.
    virtual LinkedNodeListPtr GetChilds(Id parentLinkId);
    virtual LinkAdjacencyPtr CreateLinkAdjacency(Id parentLinkId, Id targetId, LinkTargetType targetType,
                                                 Id ownerId, int siblingRank);
    virtual void DropLinkAdjacency(Id linkId);
    virtual void UpdateLinkAdjacencySiblingRank(Id linkId, int siblingRank);
    virtual void SortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property, SortOrder order);
    virtual void SortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId, SortOrder order);
    virtual AutoSortCriteriaPtr AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id linkId, const std::string& property,
                                                                                  SortOrder order);
    virtual AutoSortCriteriaPtr AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id linkId, Id themeId,
                                                                                     SortOrder order);
    virtual void RemoveAutoSortLinkAdjacencies(Id linkId);
    virtual DiVaPropertyDescListPtr ListDiVaPropertyDesc();
    virtual DiVaPropertyValueListPtr ListDiVaPropertyValues(Id descId);
    /// The values on a model node and on the nodes above it that it inherits from, own ones first.
    virtual DiVaPropertyValueListPtr ListDiVaPropertyValues(const LinkedElement& node);
    virtual DiVaPropertyDescPtr CreateDiVaPropertyDesc(const DiVaPropertyDesc& desc);
    virtual DiVaPropertyDescPtr RenameDiVaPropertyDesc(const DiVaPropertyDesc& desc, const std::string& newName);
    virtual DiVaPropertyDescPtr ChownDiVaPropertyDesc(const DiVaPropertyDesc& desc, const Owner& owner);
    virtual void DeleteDiVaPropertyDesc(const DiVaPropertyDesc& desc);
    virtual DiVaPropertyDescPtr RenameDiVaPropertyDesc(Id descId, const std::string& newName);
    virtual DiVaPropertyDescPtr ChownDiVaPropertyDesc(Id descId, Id ownerId);
    virtual void DeleteDiVaPropertyDesc(Id descId);
    virtual DiVaPropertyValuePtr CreateDiVaPropertyValue(const DiVaPropertyValue& value);
    virtual DiVaPropertyValuePtr CreateDiVaPropertyValue(const LinkedElement& node, const DiVaPropertyDesc& desc,
                                                         const TableAttributeVal& value);
    virtual void DeleteDiVaPropertyValue(const DiVaPropertyValue& value);

    // ---- files, geometry hulls, textures, sections -----------------------------------------
    virtual void SaveFeatureStreamed(const std::string& directory, const FeatureDesc& feature, RequestFormats format,
                                     const Geometry::SRSPtr& srs, bool lock, const AreaLimiterPtr& area,
                                     Id commitKey, const std::optional<std::vector<Id>>& simplexProperties,
                                     bool writeArchive);
    virtual StreamedSaveResultPtr SaveFeatureStreamed(
        const std::string& directory, const FeatureDesc& feature, RequestFormats format, const Geometry::SRSPtr& srs,
        const AreaLimiterPtr& area, bool lock, int downloadValue, const std::optional<std::vector<Id>>& simplexProperties,
        const WriterOptionsPtr& writerOptions, const std::optional<TilingParameters>& tiling,
        const std::optional<std::int64_t>& commitKey, const std::optional<Geometry::Point3>& shift,
        const std::optional<MeshSimplificationParameters>& simplification);
    /// Writes the features of one class into one set of files.
    virtual StreamedSaveResultPtr SaveFeaturesStreamed(
        const std::string& directory, const FeatureClassDesc& featureClass, const GeometryIdList& geometryIds,
        RequestFormats format, const Geometry::SRSPtr& srs, const AreaLimiterPtr& area, Id commitKey,
        const std::optional<std::vector<Id>>& simplexProperties, const std::string& name,
        const std::optional<Geometry::Point3>& shift, const std::optional<std::map<Id, Id>>& idMap,
        const std::string& suffix, const WriterOptionsPtr& writerOptions);
    /// `hasTexture`: the geometry has a texture already, which the upload replaces.
    virtual void uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture);
    /// Writes the texture to `path`; when `path` is a folder, into it under the stored file name
    /// as one sanitised component, never replacing a file there.
    virtual void downloadTextureForGeometry(Id geometryId, const std::string& path);
    virtual void uploadLatestHullForGeometry(Id geometryId, const std::string& path);
    virtual void calculateConcaveHull(Id geometryId);
    virtual void deleteLatestGeometryHull(Id geometryId);
    // Images cut through the model below a node, written into the output folder; the result names
    // the files written. The shapefile forms write one zip file there and return its path.
    virtual IntersectionInfoPtr SaveBoreholeImage(const BoreHoleImageParameters& cut, const OutputImageParameters& output);
    virtual IntersectionInfoPtr SaveSectionImage(const SectionImageParameters& cut, const OutputImageParameters& output);
    virtual IntersectionInfoPtr SaveMapImage(const MapImageParameters& cut, const OutputImageParameters& output);
    virtual std::string SaveBoreholeAsShapefileZip(const BoreHoleImageParameters& cut, const OutputShapeParameters& output);
    virtual std::string SaveSectionAsShapefileZip(const SectionImageParameters& cut, const OutputShapeParameters& output);
    virtual std::string SaveMapAsShapefileZip(const MapImageParameters& cut, const OutputShapeParameters& output);
    virtual void ExecuteScript(const std::string& script);
    /// The cut of each geometry of `geometryIds` that `request` meets (its geometry id set; name
    /// and colour are left to the caller), in the order of the ids.
    virtual std::vector<FeatureCut> CutFeatures(const CutRequest& request, const std::vector<Id>& geometryIds);
    /// True when the server draws section images (from templates and JSON parameters); false when
    /// they are drawn on the client, which uses neither.
    virtual bool RendersSectionsOnServer() const;
    /// A new user with its password and access level (1 read, 2 write, 3 administer).
    virtual UserPtr CreateUserWithAccessLevel(const std::string& name, const std::string& password, int accessLevel);
    /// The data type of a column named "<table or view>.<column>" (from `ListAllColumnsEx`);
    /// `KYRNotFound` for a column the table lacks.
    virtual DataType GetColumnDType(const std::string& tableAndColumn);
    /// Whether `view` is one of the views that refer to `table` (from `ListAllViewsRefersTable`).
    virtual bool ViewRefersTable(const std::string& table, const std::string& view);
    /// The value histogram of a simplex property of a stored feature, as the JSON text
    /// {"intervals":[{"min":…,"max":…,"count":…},…]} in ascending order of the intervals.
    /// `options` is the JSON object {"numberOfBins":n}.
    virtual std::string compute_histogram(const long& geometryId, const std::string& propertyName,
                                          const std::string& options) const;

protected:
    NetworkInterface() = default;
    /// The `GRPCAccess` part of an implementation; null for others.
    virtual GRPCAccess* grpcAccess() { return nullptr; }
    /// Throws the "not available" error of an operation this implementation does not offer. Not
    /// virtual, so that the compiler sees every caller end here.
    [[noreturn]] void notAvailable(const char* operation) const {
        throwNotAvailable(operation);
        std::abort();  // not reached: every implementation throws
    }
    /// The implementation's "not available" error.
    [[noreturn]] virtual void throwNotAvailable(const char* operation) const;
};

using NetworkPool = Utils::ResourcePool<NetworkInterface>;
using NetworkPoolPtr = boost::shared_ptr<NetworkPool>;

}  // namespace KYR::ClientUtils
