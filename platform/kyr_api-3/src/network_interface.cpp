/*
 * Supplies the default behaviour of a connection. Most operations only refuse through
 * notAvailable, and an implementation overrides those it can serve. Some already work here because
 * they are built on other operations of the same object, such as ListFeaturesCreatedAfterCommit
 * and GetColumnDType, or because they hand over to the cut functions or the installed
 * FileOperations. Two pieces of process-wide state have a mutex of their own: the GDAL handler
 * with its done flag, and the factory that create uses. A factory must be installed before create
 * can return a connection.
 */
#include "kyr_api-3/network_interface.h"

#include "kyr_api-3/section_cuts.h"

#include "export_calls.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

namespace KYR::ClientUtils {

NetworkInterface::~NetworkInterface() = default;

// Builds the refusal from the operation's name, so the text tells the user which call failed:
// "LockGeometry is not available on this connection."
void NetworkInterface::throwNotAvailable(const char* operation) const {
    throw exceptions::KYRRuntimeException(std::string(operation) + " is not available on this connection.", 1);
}

// The base class answers yes to any name without looking at it, including operations whose default
// in this file refuses. An implementation that leaves some of them out has to override this method
// to say so.
bool NetworkInterface::offers(std::string_view /*operation*/) const { return true; }

// Turns the null that grpcAccess may return into a BadCast exception, so callers can use the
// result without testing it.
GRPCAccess* NetworkInterface::getGRPCAccess() {
    GRPCAccess* access = grpcAccess();
    if (access == nullptr) {
        throw exceptions::BadCast("This connection is no GRPCAccess.", 1);
    }
    return access;
}

namespace {

/// The core's set-up: PROJ's data files unpacked (into `projData`, or the user's data folder)
/// and on PROJ's search path, followed by `plugins`; GDAL's data folder set to `gdalData`. An
/// empty text gives nothing for that argument.
void coreGdalSetup(const std::string& gdalData, const std::string& projData, const std::string& plugins) {
    const auto given = [](const std::string& text) { return text.empty() ? std::optional<std::string>() : std::optional(text); };
    // Without a folder of the caller's the data goes into the user's data folder, where the next
    // run finds it current, rather than into a new temporary folder per run.
    std::optional<std::string> projFolder = given(projData);
    // The order is the caller's folder, then XDG_DATA_HOME, then HOME. A variable that is set but
    // empty counts as missing. With HOME=/home/u and no XDG_DATA_HOME the data goes to
    // /home/u/.local/share/kyr/proj-data. If neither variable helps, projFolder stays empty and
    // the core is given no folder.
    if (!projFolder) {
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (data && *data) projFolder = std::string(data) + "/kyr/proj-data";
        else if (home && *home) projFolder = std::string(home) + "/.local/share/kyr/proj-data";
        if (projFolder) {
            // The overload with an error code does not throw for a file system error. A folder
            // that cannot be created therefore does not end the set-up at this point; its path is
            // still passed to the core.
            std::error_code ignored;
            std::filesystem::create_directories(*projFolder, ignored);
        }
    }
    // The core takes the plugins first, then the GDAL folder, then the PROJ folder, which is not
    // the order of this function's parameters. All three are encoded the same way, so a mix-up
    // would compile without complaint. The encoded values are kept in variables because the call
    // receives pointers into them.
    const auto search = exports::encodeArgument(given(plugins));
    const auto gdal = exports::encodeArgument(given(gdalData));
    const auto proj = exports::encodeArgument(projFolder);
    std::uint8_t* out = nullptr;
    const std::size_t length =
        zelo_setup_gdal(search.data(), search.size(), gdal.data(), gdal.size(), proj.data(), proj.size(), &out);
    // The reply arrives as a length and a buffer that belong together. It is decoded as void
    // because the set-up has no value to hand back.
    exports::decodeEnvelope<void>("SetupGdal", exports::takeEnvelope("SetupGdal", length, out));
}

// Guards both the handler and the done flag, which must change together: a new handler with an old
// flag would never be run.
std::mutex g_gdalMutex;
NetworkInterface::GdalSetupHandler g_gdalHandler = coreGdalSetup;
// One flag for the whole process, not one per connection, so a set-up made through one connection
// counts for the others.
bool g_gdalDone = false;
}  // namespace

void NetworkInterface::setGdalSetupHandler(GdalSetupHandler handler) {
    std::lock_guard lock(g_gdalMutex);
    // An empty handler brings back the core's set-up, so g_gdalHandler can always be called.
    g_gdalHandler = handler ? std::move(handler) : GdalSetupHandler(coreGdalSetup);
    // Without this reset, a handler installed after a successful set-up would be ignored, since
    // SetupGdal returns early once the flag is set.
    g_gdalDone = false;
}

// Runs the handler until it has succeeded once. Later calls return at once, even with other
// folders, so the arguments of the first successful call stay in force until a new handler is set.
// The lock is held while the handler runs, which makes a second thread wait for the finished
// set-up. For the same reason a handler must not call SetupGdal or setGdalSetupHandler: it would
// lock a mutex its own thread already holds.
void NetworkInterface::SetupGdal(const std::string& gdalData, const std::string& projData, const std::string& plugins) {
    std::lock_guard lock(g_gdalMutex);
    if (g_gdalDone) return;
    try {
        g_gdalHandler(gdalData, projData, plugins);
    } catch (const exceptions::KYRRuntimeException&) {
        // Rethrown as it is, so the exact type and its details reach the caller. Other standard
        // exceptions are wrapped below, with their text kept in the message.
        throw;
    } catch (const std::exception& error) {
        throw exceptions::KYRRuntimeException(std::string("GDAL set-up failed: ") + error.what(), 1);
    }
    // Set only after the handler has returned. After an exception the flag is still false, and the
    // next call tries again.
    g_gdalDone = true;
}

// Operations that an implementation does not offer.
std::string NetworkInterface::GetStorageRevision() { notAvailable("GetStorageRevision"); }
// The defaults below have no return statement even where a value is declared, so notAvailable must
// never return. The text passed to it has to follow the method's name when that is changed, as
// nothing checks that the two agree.
UserListPtr NetworkInterface::GetAllKYRUsers() { notAvailable("GetAllKYRUsers"); }
GroupListPtr NetworkInterface::GetAllKYRGroups() { notAvailable("GetAllKYRGroups"); }
OwnerListPtr NetworkInterface::GetAllOwners() { notAvailable("GetAllOwners"); }
OwnerListPtr NetworkInterface::GetOwners() { notAvailable("GetOwners"); }
GroupListPtr NetworkInterface::GetGroupsByUser(const User& /*user*/) { notAvailable("GetGroupsByUser"); }
GroupListPtr NetworkInterface::ListGroupsForUser(const User& /*user*/) { notAvailable("ListGroupsForUser"); }
GroupListPtr NetworkInterface::GetGroupsByCurrentUser() { notAvailable("GetGroupsByCurrentUser"); }
// The base version of CreateUserWithAccessLevel ends up here, so overriding this one method makes
// both work.
UserPtr NetworkInterface::CreateUser(const std::string& /*name*/, const std::string& /*password*/, bool /*superUser*/) { notAvailable("CreateUser"); }
void NetworkInterface::DropUser(const User& /*user*/) { notAvailable("DropUser"); }
GroupPtr NetworkInterface::CreateGroup(const std::string& /*name*/) { notAvailable("CreateGroup"); }
void NetworkInterface::DropGroup(const Group& /*group*/) { notAvailable("DropGroup"); }
void NetworkInterface::AddUserToGroup(const User& /*user*/, const Group& /*group*/) { notAvailable("AddUserToGroup"); }
void NetworkInterface::DropUserFromGroup(const User& /*user*/, const Group& /*group*/) { notAvailable("DropUserFromGroup"); }
void NetworkInterface::ChangeUserPassword(const std::string& /*oldPassword*/, const std::string& /*newPassword*/) { notAvailable("ChangeUserPassword"); }
void NetworkInterface::ChangeUserPasswordAsAdmin(const User& /*user*/, const std::string& /*newPassword*/) { notAvailable("ChangeUserPasswordAsAdmin"); }
AccessLevelListPtr NetworkInterface::ListAccessLevels() { notAvailable("ListAccessLevels"); }
AssignedAccessRightListPtr NetworkInterface::listAccessRightsOfFeatureClass(const FeatureClassDesc& /*featureClass*/) { notAvailable("listAccessRightsOfFeatureClass"); }
void NetworkInterface::grantAccessRightOnFeatureClass(const FeatureClassDesc& /*featureClass*/, const Owner& /*owner*/, int /*accessLevel*/) { notAvailable("grantAccessRightOnFeatureClass"); }
void NetworkInterface::revokeAccessRightFromFeatureClass(const FeatureClassDesc& /*featureClass*/, const Owner& /*owner*/) { notAvailable("revokeAccessRightFromFeatureClass"); }
AssignedAccessRightListPtr NetworkInterface::listAccessRightsOfElement(const Element& /*element*/) { notAvailable("listAccessRightsOfElement"); }
void NetworkInterface::grantAccessRightOnElement(const Element& /*element*/, const Owner& /*owner*/, int /*accessLevel*/) { notAvailable("grantAccessRightOnElement"); }
void NetworkInterface::revokeAccessRightFromElement(const Element& /*element*/, const Owner& /*owner*/) { notAvailable("revokeAccessRightFromElement"); }
AssignedAccessRightListPtr NetworkInterface::listAccessRightsOfDiVaProperty(const DiVaPropertyDesc& /*property*/) { notAvailable("listAccessRightsOfDiVaProperty"); }
void NetworkInterface::grantAccessRightOnDiVaProperty(const DiVaPropertyDesc& /*property*/, const Owner& /*owner*/, int /*accessLevel*/) { notAvailable("grantAccessRightOnDiVaProperty"); }
void NetworkInterface::revokeAccessRightFromDiVaProperty(const DiVaPropertyDesc& /*property*/, const Owner& /*owner*/) { notAvailable("revokeAccessRightFromDiVaProperty"); }
FeatureClassDescListPtr NetworkInterface::ListFeatureClasses() { notAvailable("ListFeatureClasses"); }
FeatureClassDetailedDescListPtr NetworkInterface::ListFeatureClassesDetailed() { notAvailable("ListFeatureClassesDetailed"); }
FeatureClassDetailedDescPtr NetworkInterface::GetFeatureClassDescription(const FeatureClassDesc& /*featureClass*/) { notAvailable("GetFeatureClassDescription"); }
FeatureClassDescPtr NetworkInterface::CreateFeatureClass(const FeatureClassDetailedDesc& /*definition*/) { notAvailable("CreateFeatureClass"); }
void NetworkInterface::DeleteFeatureClass(const FeatureClassDesc& /*featureClass*/) { notAvailable("DeleteFeatureClass"); }
FeatureClassDescPtr NetworkInterface::RenameFeatureClass(const FeatureClassDesc& /*featureClass*/, const std::string& /*newName*/) { notAvailable("RenameFeatureClass"); }
FeatureClassDescPtr NetworkInterface::ChownFeatureClass(const FeatureClassDesc& /*featureClass*/, const Owner& /*owner*/, const std::string& /*newName*/) { notAvailable("ChownFeatureClass"); }
void NetworkInterface::ProtectFeatureClass(const FeatureClassDesc& /*featureClass*/) { notAvailable("ProtectFeatureClass"); }
void NetworkInterface::DeprotectFeatureClass(const FeatureClassDesc& /*featureClass*/) { notAvailable("DeprotectFeatureClass"); }
FeatureClassDescPtr NetworkInterface::CreateFeatureClassSnapshot(const FeatureClassDesc& /*featureClass*/, const Owner& /*owner*/, const std::string& /*name*/, const std::string& /*description*/) { notAvailable("CreateFeatureClassSnapshot"); }
std::pair<FeatureClassDescPtr, FeatureDescListPtr> NetworkInterface::CreateFeatureSelectionSnapshot(const FeatureDescListPtr& /*features*/, const Owner& /*owner*/, const std::string& /*name*/, const std::string& /*description*/, const AreaLimiterPtr& /*area*/) { notAvailable("CreateFeatureSelectionSnapshot"); }
ObjectPropertyDescPtr NetworkInterface::AppendObjectProperty(const FeatureClassDesc& /*featureClass*/, const TableAttributeDesc& /*property*/, const std::string& /*subfeatureKind*/) { notAvailable("AppendObjectProperty"); }
ConstrainedObjectPropertyDescPtr NetworkInterface::AppendConstrainedObjectProperty(const FeatureClassDesc& /*featureClass*/, const ConstrainedObjectPropertyDesc& /*property*/, const std::string& /*subfeatureKind*/) { notAvailable("AppendConstrainedObjectProperty"); }
SimplexPropertyDescPtr NetworkInterface::AppendSimplexProperty(const FeatureClassDesc& /*featureClass*/, const TableAttributeDesc& /*property*/, const std::string& /*subfeatureKind*/) { notAvailable("AppendSimplexProperty"); }
// Two overloads, told apart only by the kind of property. Both report the same name, so the
// message does not show which one was called. In C++ an override of one overload hides the others
// of that name in the derived class, unless it overrides them too or brings them in with a using
// declaration.
void NetworkInterface::DeleteProperty(const ObjectPropertyDesc& /*property*/) { notAvailable("DeleteProperty"); }
void NetworkInterface::DeleteProperty(const SimplexPropertyDesc& /*property*/) { notAvailable("DeleteProperty"); }
void NetworkInterface::RenameProperty(const FeatureClassDesc& /*featureClass*/, const TableAttributeDescPtr& /*property*/, const std::string& /*newName*/) { notAvailable("RenameProperty"); }
void NetworkInterface::UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& /*property*/) { notAvailable("UpdateConstrainedPropertyDesc"); }
ConstrainedObjectPropertyDescPtr NetworkInterface::SetConstrainedInformation(const ObjectPropertyDesc& /*property*/, const std::string& /*sourceTable*/, const std::vector<std::string>& /*sourceColumns*/) { notAvailable("SetConstrainedInformation"); }
ObjectPropertyDescPtr NetworkInterface::RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& /*property*/) { notAvailable("RemoveConstrainedInformation"); }
SimplexPropertyMapPtr NetworkInterface::GetSimplexPropertyList(const FeatureClassDesc& /*featureClass*/) { notAvailable("GetSimplexPropertyList"); }
void NetworkInterface::CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& /*property*/, const PropertyAliasMap& /*aliases*/) { notAvailable("CreateUpdateObjectPropertyAlias"); }
void NetworkInterface::CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& /*property*/, const PropertyAliasMap& /*aliases*/) { notAvailable("CreateUpdateSimplexPropertyAlias"); }
void NetworkInterface::DropObjectPropertyAlias(const ObjectPropertyDesc& /*property*/, int /*aliasKey*/) { notAvailable("DropObjectPropertyAlias"); }
void NetworkInterface::DropSimplexPropertyAlias(const SimplexPropertyDesc& /*property*/, int /*aliasKey*/) { notAvailable("DropSimplexPropertyAlias"); }
// This overload takes the property and an alias key; a second one further down takes just a column
// id. They are separate defaults and do not call each other, so an implementation has to provide
// both if both are to work.
void NetworkInterface::DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& /*property*/, int /*aliasKey*/) { notAvailable("DropConstrainedColumnAlias"); }
TableDescriptionList NetworkInterface::ListAllTablesEx() { notAvailable("ListAllTablesEx"); }
NamesListPtr NetworkInterface::ListAllColumns(const std::string& /*table*/) { notAvailable("ListAllColumns"); }
// GetColumnDType is built on this listing and compares the names and reads the types it returns.
// Overriding it is enough to make that method work.
ColumnDescriptionList NetworkInterface::ListAllColumnsEx(const std::string& /*table*/) { notAvailable("ListAllColumnsEx"); }
// ViewRefersTable relies on this list and accepts a null pointer as "no views".
NamesListPtr NetworkInterface::ListAllViewsRefersTable(const std::string& /*table*/) { notAvailable("ListAllViewsRefersTable"); }
void NetworkInterface::UpdateTableValues(const Record& /*row*/) { notAvailable("UpdateTableValues"); }
void NetworkInterface::UpdateTableValuesInternal(const Record& /*row*/) { notAvailable("UpdateTableValuesInternal"); }
void NetworkInterface::DropConstrainedColumnAlias(Id /*columnId*/) { notAvailable("DropConstrainedColumnAlias"); }
// Differs from the earlier overload only in how the source columns are given: a SourceColumnMap
// here, a plain list of names there. A braced list as the last argument may need an explicit type
// to choose between them.
ConstrainedObjectPropertyDescPtr NetworkInterface::SetConstrainedInformation(const ObjectPropertyDesc& /*property*/, const std::string& /*sourceTable*/, const ConstrainedObjectPropertyDesc::SourceColumnMap& /*sourceColumns*/) { notAvailable("SetConstrainedInformation"); }
FeatureDescPtr NetworkInterface::GetFeatureDescByLockId(Id /*lockKey*/) { notAvailable("GetFeatureDescByLockId"); }
// Lists the values of one node, whereas the overload further down starts from the id of a
// description. The four DiVa methods that follow likewise have counterparts further down that take
// description or value objects; neither set forwards to the other.
DiVaPropertyValueListPtr NetworkInterface::ListDiVaPropertyValues(const LinkedElement& /*node*/) { notAvailable("ListDiVaPropertyValues"); }
DiVaPropertyDescPtr NetworkInterface::RenameDiVaPropertyDesc(Id /*descId*/, const std::string& /*newName*/) { notAvailable("RenameDiVaPropertyDesc"); }
DiVaPropertyDescPtr NetworkInterface::ChownDiVaPropertyDesc(Id /*descId*/, Id /*ownerId*/) { notAvailable("ChownDiVaPropertyDesc"); }
void NetworkInterface::DeleteDiVaPropertyDesc(Id /*descId*/) { notAvailable("DeleteDiVaPropertyDesc"); }
DiVaPropertyValuePtr NetworkInterface::CreateDiVaPropertyValue(const LinkedElement& /*node*/, const DiVaPropertyDesc& /*desc*/, const TableAttributeVal& /*value*/) { notAvailable("CreateDiVaPropertyValue"); }
// This overload returns a result object and takes the area before the lock flag. The other
// SaveFeatureStreamed returns nothing and takes the lock flag before the area, so calls cannot be
// switched from one to the other by adding or dropping arguments at the end.
StreamedSaveResultPtr NetworkInterface::SaveFeatureStreamed(const std::string& /*directory*/, const FeatureDesc& /*feature*/, RequestFormats /*format*/, const Geometry::SRSPtr& /*srs*/, const AreaLimiterPtr& /*area*/, bool /*lock*/, int /*downloadValue*/, const std::optional<std::vector<Id>>& /*simplexProperties*/, const WriterOptionsPtr& /*writerOptions*/, const std::optional<TilingParameters>& /*tiling*/, const std::optional<std::int64_t>& /*commitKey*/, const std::optional<Geometry::Point3>& /*shift*/, const std::optional<MeshSimplificationParameters>& /*simplification*/) { notAvailable("SaveFeatureStreamed"); }
StreamedSaveResultPtr NetworkInterface::SaveFeaturesStreamed(const std::string& /*directory*/, const FeatureClassDesc& /*featureClass*/, const GeometryIdList& /*geometryIds*/, RequestFormats /*format*/, const Geometry::SRSPtr& /*srs*/, const AreaLimiterPtr& /*area*/, Id /*commitKey*/, const std::optional<std::vector<Id>>& /*simplexProperties*/, const std::string& /*name*/, const std::optional<Geometry::Point3>& /*shift*/, const std::optional<std::map<Id, Id>>& /*idMap*/, const std::string& /*suffix*/, const WriterOptionsPtr& /*writerOptions*/) { notAvailable("SaveFeaturesStreamed"); }

// Works without an override, because the file is read by the installed FileOperations and not by
// the connection. The result of installed is used without a test, so it must give an object or
// throw. The name passed to it tells which operation asked.
SEGYInfoPtr NetworkInterface::ParseSEGYHeader(const std::string& path) {
    return FileOperations::installed("ParseSEGYHeader")->ParseSEGYHeader(path);
}

SEGYInfoPtr NetworkInterface::ParseSEGYHeaderWithOptions(const SEGYInfoPtr& settings) {
    // Has to come first, as the settings are dereferenced in the next statement: this method takes
    // a shared pointer, but FileOperations wants a reference.
    Utils::checkPointer(settings);
    return FileOperations::installed("ParseSEGYHeaderWithOptions")->ParseSEGYHeaderWithOptions(*settings);
}

// File type and geometry type are passed on unchanged and are not checked here, so deciding
// whether a combination makes sense is left to the FileOperations.
ParsedFeatureHeaderListPtr NetworkInterface::ParseGeneralFeatureHeader(const std::string& path, int fileType,
                                                                       Geometry::GeometryTypes geometryType) {
    return FileOperations::installed("ParseGeneralFeatureHeader")->ParseGeneralFeatureHeader(path, fileType, geometryType);
}
std::vector<RecordPtr> NetworkInterface::GetConstrainedPropertyValues(const TableAttributeDesc& /*property*/) { notAvailable("GetConstrainedPropertyValues"); }
FeatureDescListPtr NetworkInterface::ListAllFeatures(const FeatureClassDesc& /*featureClass*/) { notAvailable("ListAllFeatures"); }
// ListFeaturesCreatedAfterCommit calls this for one geometry after another and expects
// GeometryIdUnknown for an id that no longer exists. An override that reports a deleted geometry
// with another exception would break off that whole listing.
FeatureDescPtr NetworkInterface::GetFeatureDescByGeomId(Id /*geometryId*/) { notAvailable("GetFeatureDescByGeomId"); }
FeatureClassDescPtr NetworkInterface::ResolveFeatureClassFromGeometryId(Id /*geometryId*/) { notAvailable("ResolveFeatureClassFromGeometryId"); }
void NetworkInterface::DeleteFeature(const FeatureDesc& /*feature*/, bool /*force*/) { notAvailable("DeleteFeature"); }
FeatureDescPtr NetworkInterface::UploadNewFeature(const Geometry::ClientGeometry& /*geometry*/, const FeatureClassDesc& /*featureClass*/, Id /*commitKey*/, bool /*keepLock*/) { notAvailable("UploadNewFeature"); }
FeatureDescPtr NetworkInterface::UpdateFeature(const Geometry::ClientGeometry& /*geometry*/, Id /*geometryId*/, const FeatureClassDesc& /*featureClass*/, Id /*commitKey*/, bool /*keepLock*/) { notAvailable("UpdateFeature"); }
FeatureDescPtr NetworkInterface::InstantUpdateFeature(const Geometry::ClientGeometry& /*geometry*/, Id /*geometryId*/, const FeatureClassDesc& /*featureClass*/, Id /*commitKey*/, bool /*keepLock*/) { notAvailable("InstantUpdateFeature"); }
FeatureDataListPtr NetworkInterface::ListFeatureData(const FeatureClassDesc& /*featureClass*/) { notAvailable("ListFeatureData"); }
FeatureDataListPtr NetworkInterface::ListFeatureDataOfChildFeatures(const FeatureDesc& /*parent*/) { notAvailable("ListFeatureDataOfChildFeatures"); }
ObjectPropertyValuesPtr NetworkInterface::GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& /*featureClass*/) { notAvailable("GetObjectPropertyValuesOfFeatureClass"); }
RecordPtr NetworkInterface::GetObjectPropertyValues(const FeatureDesc& /*feature*/) { notAvailable("GetObjectPropertyValues"); }
void NetworkInterface::UpdateObjectPropertyValues(const FeatureClassDesc& /*featureClass*/, const ObjectPropertyValues& /*values*/) { notAvailable("UpdateObjectPropertyValues"); }
VersionedObjectPropertyValueListPtr NetworkInterface::ListObjectPropertyValueHistory(const TableAttributeDesc& /*property*/, Id /*geometryId*/) { notAvailable("ListObjectPropertyValueHistory"); }
boost::shared_ptr<std::string> NetworkInterface::GetSimplexPropertiesAsCsv(const FeatureDesc& /*feature*/, Id /*commitKey*/) { notAvailable("GetSimplexPropertiesAsCsv"); }
boost::shared_ptr<std::vector<FeatureLinkIdGeometryIdPair>> NetworkInterface::ResolveGeometries(long /*subtreeRootElement*/, long /*csRootElement*/, long /*csRootScale*/) { notAvailable("ResolveGeometries"); }
GeometryIdList NetworkInterface::applySpatialFilter(const GeometryIdList& /*geometryIds*/, const AreaLimiter& /*area*/) { notAvailable("applySpatialFilter"); }
LockInfoPtr NetworkInterface::LockGeometry(const GeometryIdList& /*geometryIds*/, const std::string& /*message*/) { notAvailable("LockGeometry"); }
LockInfoPtr NetworkInterface::GetLockInfo(Id /*geometryId*/) { notAvailable("GetLockInfo"); }
LockInfoListPtr NetworkInterface::GetLocks() { notAvailable("GetLocks"); }
void NetworkInterface::UnlockByKey(Id /*lockKey*/) { notAvailable("UnlockByKey"); }
Id NetworkInterface::BeginCommit(const std::string& /*message*/) { notAvailable("BeginCommit"); }
// Together with ShowCommit this feeds ListFeaturesCreatedAfterCommit, which dereferences both
// lists untested. An override must therefore return an empty list, not a null pointer, when there
// is nothing to report.
CommitListPtr NetworkInterface::ListCommits() { notAvailable("ListCommits"); }
CommitListPtr NetworkInterface::ListCommitsByFeature(const FeatureDesc& /*feature*/) { notAvailable("ListCommitsByFeature"); }
CommitVersionListPtr NetworkInterface::ShowCommit(Id /*commitKey*/) { notAvailable("ShowCommit"); }

// Built wholly from ListCommits, ShowCommit and GetFeatureDescByGeomId, so it works as soon as an
// implementation offers those three. The cost grows with the history: one call for the commits,
// one for each later commit and one for each geometry created in them. An implementation whose
// server can answer this in one request may override it.
FeatureDescListPtr NetworkInterface::ListFeaturesCreatedAfterCommit(Id commitKey) {
    auto list = makeList<FeatureDesc>();
    std::set<Id> seen;
    const auto commits = ListCommits();
    for (const auto& commit : *commits) {
        // The given commit itself is left out. With commits 4, 5 and 6 and commitKey 5, only
        // commit 6 is opened. The whole list is gone through, so the order in which ListCommits
        // returns the commits does not matter for what is found.
        if (!commit || commit->getKey() <= commitKey) continue;
        const auto versions = ShowCommit(commit->getKey());
        for (const auto& version : *versions) {
            // The kind of change is tested before the id is entered in seen, so an earlier version
            // that is not a creation cannot use up the id. The insert reports whether the id is
            // new, which keeps a geometry named in several versions from being fetched and listed
            // twice.
            if (!version || version->change != CommitVersion::Created || !seen.insert(version->geometryId).second) continue;
            // The try block covers a single geometry, so a missing one is skipped and the loop
            // goes on. Any other exception leaves the method, and the features collected so far
            // are lost.
            try {
                list->push_back(GetFeatureDescByGeomId(version->geometryId));
            } catch (const exceptions::GeometryIdUnknown&) {
                // Deleted again since: nothing to leave out.
            }
        }
    }
    return list;
}
void NetworkInterface::EditCommitMessage(Id /*commitKey*/, const std::string& /*message*/) { notAvailable("EditCommitMessage"); }
Geometry::SRSItemDescListPtr NetworkInterface::ListAllSRS() { notAvailable("ListAllSRS"); }
Geometry::SRSItemDescPtr NetworkInterface::InsertSRS(const Geometry::SRSItemDesc& /*srs*/) { notAvailable("InsertSRS"); }
void NetworkInterface::DeleteSRS(const Geometry::SRSItemDesc& /*srs*/) { notAvailable("DeleteSRS"); }
void NetworkInterface::ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& /*srs*/, const FeatureClassDesc& /*featureClass*/, bool /*transformExisting*/) { notAvailable("ChangeSRSForFeatureClass"); }
ColorSchemeListPtr NetworkInterface::ListColorSchemes() { notAvailable("ListColorSchemes"); }
ColorSchemePtr NetworkInterface::CreateContinuousColorScheme(const std::string& /*name*/, const std::vector<ContinuousColorSchemeValue>& /*values*/) { notAvailable("CreateContinuousColorScheme"); }
ColorSchemePtr NetworkInterface::CreateDiscreteColorScheme(const std::string& /*name*/, const std::vector<ColorRGB>& /*colors*/) { notAvailable("CreateDiscreteColorScheme"); }
ColorSchemePtr NetworkInterface::UpdateContinuousColorScheme(Id /*id*/, const std::string& /*name*/, const std::vector<ContinuousColorSchemeValue>& /*values*/) { notAvailable("UpdateContinuousColorScheme"); }
ColorSchemePtr NetworkInterface::UpdateDiscreteColorScheme(Id /*id*/, const std::string& /*name*/, const std::vector<ColorRGB>& /*colors*/) { notAvailable("UpdateDiscreteColorScheme"); }
void NetworkInterface::DeleteColorScheme(Id /*id*/) { notAvailable("DeleteColorScheme"); }
ColorMapDescListPtr NetworkInterface::ListColorMaps() { notAvailable("ListColorMaps"); }
ColorMapPtr NetworkInterface::GetColorMap(Id /*id*/) { notAvailable("GetColorMap"); }
Id NetworkInterface::CreateColorMap(const std::string& /*name*/, const std::vector<ColorMapToSegment>& /*segments*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("CreateColorMap"); }
Id NetworkInterface::CreateDiscreteColorMap(const std::string& /*name*/, const std::vector<ColorMapDiscreteValue>& /*values*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("CreateDiscreteColorMap"); }
Id NetworkInterface::CreateConstrainedColorMap(const std::string& /*name*/, const ConstrainedColorValueDesc& /*desc*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("CreateConstrainedColorMap"); }
void NetworkInterface::UpdateColorMap(Id /*id*/, const std::string& /*name*/, const std::vector<ColorMapToSegment>& /*segments*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("UpdateColorMap"); }
void NetworkInterface::UpdateDiscreteColorMap(Id /*id*/, const std::string& /*name*/, const std::vector<ColorMapDiscreteValue>& /*values*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("UpdateDiscreteColorMap"); }
void NetworkInterface::UpdateConstrainedColorMap(Id /*id*/, const std::string& /*name*/, const ConstrainedColorValueDesc& /*desc*/, const ColorRGB& /*noDataColor*/, const std::string& /*matchString*/, std::int32_t /*accessLevelId*/, bool /*transparentForGrids*/) { notAvailable("UpdateConstrainedColorMap"); }
void NetworkInterface::DeleteColorMap(Id /*id*/) { notAvailable("DeleteColorMap"); }
DynamicColorScaleListPtr NetworkInterface::ListDynamicColorScales() { notAvailable("ListDynamicColorScales"); }
DynamicColorScalePtr NetworkInterface::GetDynamicColorScale(Id /*id*/) { notAvailable("GetDynamicColorScale"); }
void NetworkInterface::CreateUpdateDynamicColorScale(const DynamicColorScalePtr& /*scale*/) { notAvailable("CreateUpdateDynamicColorScale"); }
void NetworkInterface::DropDynamicColorScale(Id /*id*/) { notAvailable("DropDynamicColorScale"); }
QueryFilterSummaryListPtr NetworkInterface::listQueryFilterSummaries() { notAvailable("listQueryFilterSummaries"); }
QueryFilterPtr NetworkInterface::getQueryFilter(Id /*id*/) { notAvailable("getQueryFilter"); }
QueryFilterPtr NetworkInterface::createQueryFilter(const NewQueryFilter& /*filter*/) { notAvailable("createQueryFilter"); }
void NetworkInterface::deleteQueryFilter(Id /*id*/) { notAvailable("deleteQueryFilter"); }
AssignableElementListPtr NetworkInterface::GetElements() { notAvailable("GetElements"); }
AssignableElementListPtr NetworkInterface::GetAllElements() { notAvailable("GetAllElements"); }
ElementPtr NetworkInterface::CreateElement(const Element& /*element*/, bool /*ignoreDuplicate*/) { notAvailable("CreateElement"); }
void NetworkInterface::DropElement(Id /*elementId*/) { notAvailable("DropElement"); }
ElementPtr NetworkInterface::RenameElement(const Element& /*element*/, bool /*ignoreDuplicate*/) { notAvailable("RenameElement"); }
ElementPtr NetworkInterface::ChownElement(const Element& /*element*/, const Owner& /*owner*/, const std::string& /*newName*/) { notAvailable("ChownElement"); }
LinkedNodeListPtr NetworkInterface::GetChilds(Id /*parentLinkId*/) { notAvailable("GetChilds"); }
LinkAdjacencyPtr NetworkInterface::CreateLinkAdjacency(Id /*parentLinkId*/, Id /*targetId*/, LinkTargetType /*targetType*/, Id /*ownerId*/, int /*siblingRank*/) { notAvailable("CreateLinkAdjacency"); }
void NetworkInterface::DropLinkAdjacency(Id /*linkId*/) { notAvailable("DropLinkAdjacency"); }
void NetworkInterface::UpdateLinkAdjacencySiblingRank(Id /*linkId*/, int /*siblingRank*/) { notAvailable("UpdateLinkAdjacencySiblingRank"); }
void NetworkInterface::SortLinkAdjacenciesByObjectPropertyRecursively(Id /*linkId*/, const std::string& /*property*/, SortOrder /*order*/) { notAvailable("SortLinkAdjacenciesByObjectPropertyRecursively"); }
void NetworkInterface::SortLinkAdjacenciesByDynamicColorScaleRecursively(Id /*linkId*/, Id /*themeId*/, SortOrder /*order*/) { notAvailable("SortLinkAdjacenciesByDynamicColorScaleRecursively"); }
AutoSortCriteriaPtr NetworkInterface::AutoSortLinkAdjacenciesByObjectPropertyRecursively(Id /*linkId*/, const std::string& /*property*/, SortOrder /*order*/) { notAvailable("AutoSortLinkAdjacenciesByObjectPropertyRecursively"); }
AutoSortCriteriaPtr NetworkInterface::AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(Id /*linkId*/, Id /*themeId*/, SortOrder /*order*/) { notAvailable("AutoSortLinkAdjacenciesByDynamicColorScaleRecursively"); }
void NetworkInterface::RemoveAutoSortLinkAdjacencies(Id /*linkId*/) { notAvailable("RemoveAutoSortLinkAdjacencies"); }
DiVaPropertyDescListPtr NetworkInterface::ListDiVaPropertyDesc() { notAvailable("ListDiVaPropertyDesc"); }
// Since an Id is a plain argument here, this overload and the one for a LinkedElement are easy to
// confuse at the call. They answer different questions: the values of a description, and the
// values at a node.
DiVaPropertyValueListPtr NetworkInterface::ListDiVaPropertyValues(Id /*descId*/) { notAvailable("ListDiVaPropertyValues"); }
DiVaPropertyDescPtr NetworkInterface::CreateDiVaPropertyDesc(const DiVaPropertyDesc& /*desc*/) { notAvailable("CreateDiVaPropertyDesc"); }
DiVaPropertyDescPtr NetworkInterface::RenameDiVaPropertyDesc(const DiVaPropertyDesc& /*desc*/, const std::string& /*newName*/) { notAvailable("RenameDiVaPropertyDesc"); }
DiVaPropertyDescPtr NetworkInterface::ChownDiVaPropertyDesc(const DiVaPropertyDesc& /*desc*/, const Owner& /*owner*/) { notAvailable("ChownDiVaPropertyDesc"); }
void NetworkInterface::DeleteDiVaPropertyDesc(const DiVaPropertyDesc& /*desc*/) { notAvailable("DeleteDiVaPropertyDesc"); }
DiVaPropertyValuePtr NetworkInterface::CreateDiVaPropertyValue(const DiVaPropertyValue& /*value*/) { notAvailable("CreateDiVaPropertyValue"); }
void NetworkInterface::DeleteDiVaPropertyValue(const DiVaPropertyValue& /*value*/) { notAvailable("DeleteDiVaPropertyValue"); }
// The form without a result object. Its fifth and sixth arguments are the lock flag and the area,
// the reverse of the longer overload, and the commit key is a plain Id instead of an optional one.
void NetworkInterface::SaveFeatureStreamed(const std::string& /*directory*/, const FeatureDesc& /*feature*/, RequestFormats /*format*/, const Geometry::SRSPtr& /*srs*/, bool /*lock*/, const AreaLimiterPtr& /*area*/, Id /*commitKey*/, const std::optional<std::vector<Id>>& /*simplexProperties*/, bool /*writeArchive*/) { notAvailable("SaveFeatureStreamed"); }
void NetworkInterface::uploadTextureForGeometry(Id /*geometryId*/, const std::string& /*path*/, bool /*hasTexture*/) { notAvailable("uploadTextureForGeometry"); }
void NetworkInterface::downloadTextureForGeometry(Id /*geometryId*/, const std::string& /*path*/) { notAvailable("downloadTextureForGeometry"); }
void NetworkInterface::uploadLatestHullForGeometry(Id /*geometryId*/, const std::string& /*path*/) { notAvailable("uploadLatestHullForGeometry"); }
void NetworkInterface::calculateConcaveHull(Id /*geometryId*/) { notAvailable("calculateConcaveHull"); }
void NetworkInterface::deleteLatestGeometryHull(Id /*geometryId*/) { notAvailable("deleteLatestGeometryHull"); }
// The three image methods differ only in their parameter type and share SaveCutImage. They pass on
// this object, so the work is done with the methods of the actual connection, whichever class that
// is. A change to SaveCutImage therefore affects boreholes, sections and maps alike, for
// implementations that do not override them.
IntersectionInfoPtr NetworkInterface::SaveBoreholeImage(const BoreHoleImageParameters& cut, const OutputImageParameters& output) { return SaveCutImage(*this, cut, output); }
IntersectionInfoPtr NetworkInterface::SaveSectionImage(const SectionImageParameters& cut, const OutputImageParameters& output) { return SaveCutImage(*this, cut, output); }
IntersectionInfoPtr NetworkInterface::SaveMapImage(const MapImageParameters& cut, const OutputImageParameters& output) { return SaveCutImage(*this, cut, output); }
// Same pattern as the images, with SaveCutShapefileZip as the shared function. The string it
// returns is handed through unchanged.
std::string NetworkInterface::SaveBoreholeAsShapefileZip(const BoreHoleImageParameters& cut, const OutputShapeParameters& output) { return SaveCutShapefileZip(*this, cut, output); }
std::string NetworkInterface::SaveSectionAsShapefileZip(const SectionImageParameters& cut, const OutputShapeParameters& output) { return SaveCutShapefileZip(*this, cut, output); }
std::string NetworkInterface::SaveMapAsShapefileZip(const MapImageParameters& cut, const OutputShapeParameters& output) { return SaveCutShapefileZip(*this, cut, output); }
void NetworkInterface::ExecuteScript(const std::string& /*script*/) { notAvailable("ExecuteScript"); }
// A plain answer instead of a refusal, so callers may ask any connection. An implementation that
// renders sections on its server has to override this to return true.
bool NetworkInterface::RendersSectionsOnServer() const { return false; }
std::vector<FeatureCut> NetworkInterface::CutFeatures(const CutRequest& /*request*/, const std::vector<Id>& /*geometryIds*/) { notAvailable("CutFeatures"); }
// Reduces the level to the superuser flag: ACCESS_ADMIN and above give true, everything below
// gives false, so read and write access are not told apart here. GrpcNetwork goes the other way,
// its CreateUser calling CreateUserWithAccessLevel. An implementation that does this must override
// both methods, or the two would call each other without end.
UserPtr NetworkInterface::CreateUserWithAccessLevel(const std::string& name, const std::string& password,
                                                    int accessLevel) {
    return CreateUser(name, password, accessLevel >= ACCESS_ADMIN);
}

DataType NetworkInterface::GetColumnDType(const std::string& tableAndColumn) {
    // The last dot is the divider, so the table part may contain dots itself: "public.wells.depth"
    // gives the table "public.wells" and the column "depth".
    const auto dot = tableAndColumn.rfind('.');
    // Both parts must have at least one character. "depth", ".depth" and "wells." are all refused
    // before any column is listed.
    if (dot == std::string::npos || dot == 0 || dot + 1 == tableAndColumn.size()) {
        throw exceptions::KYRInvalidArgument("GetColumnDType: no column in " + tableAndColumn + ".", 1);
    }
    const std::string table = tableAndColumn.substr(0, dot);
    const std::string column = tableAndColumn.substr(dot + 1);
    // All columns of the table are fetched to find one, so looking up many columns this way
    // repeats the same listing. The comparison is exact, including upper and lower case.
    for (const auto& description : ListAllColumnsEx(table)) {
        if (description.name == column) return description.type;
    }
    // A missing column is an exception, not DataType::Unknown, so a caller can tell it from a
    // column whose type is reported as Unknown.
    throw exceptions::KYRNotFound("GetColumnDType: " + table + " has no column " + column + ".", 1);
}

// Asks for the views that refer to the table and looks for the given name among them. It cannot
// tell a view that does not exist from one that does not use the table: both give false.
bool NetworkInterface::ViewRefersTable(const std::string& table, const std::string& view) {
    const auto views = ListAllViewsRefersTable(table);
    // A null list counts as no views, so an implementation may return either that or an empty
    // list.
    if (!views) return false;
    for (const auto& name : *views) {
        if (name == view) return true;
    }
    return false;
}

namespace {
// Separate from the GDAL mutex, so opening a connection does not have to wait for a set-up that is
// still running.
std::mutex g_factoryMutex;
NetworkInterface::ConnectionFactory g_factory;
}  // namespace

// Installs a factory and returns the one that was there before, so a caller can put it back later.
// Passing an empty factory removes the current one, after which create throws NoConnection.
NetworkInterface::ConnectionFactory NetworkInterface::setConnectionFactory(ConnectionFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    // After the swap the parameter holds the previous factory, which is what the return hands out.
    // Doing it under the lock means that no other thread can slip in between reading the old value
    // and storing the new one.
    std::swap(g_factory, factory);
    return factory;
}

NetworkPtr NetworkInterface::create(const EndPointPtr& endPoint) {
    ConnectionFactory factory;
    {
        // The factory is copied under the lock and called after it is released. Opening a
        // connection may take long, and this way it does not block other threads; the factory may
        // even call create or setConnectionFactory itself. If another thread installs a new
        // factory meanwhile, the running call finishes with its copy.
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    // Calling an empty std::function would throw bad_function_call, so the case is caught here and
    // reported as NoConnection with a text that names the cause.
    if (!factory) throw KYR::exceptions::NoConnection("No connection implementation is installed.", 1);
    auto connection = factory(endPoint);
    // Turns a null result of the factory into an exception, so callers of create get a usable
    // pointer or NoConnection. Exceptions thrown by the factory pass through unchanged, and the
    // end point is handed to it unchecked.
    if (!connection) throw KYR::exceptions::NoConnection("The connection could not be created.", 1);
    return connection;
}

}  // namespace KYR::ClientUtils

namespace KYR::ClientUtils {

// The only refusing default here that is const, so notAvailable has to be callable on a const
// object, as throwNotAvailable is. An override must repeat the const and the reference to long
// exactly; otherwise it would be a new method, and calls through the base class would still be
// refused.
std::string NetworkInterface::compute_histogram(const long& /*geometryId*/, const std::string& /*propertyName*/,
                                                const std::string& /*options*/) const {
    notAvailable("compute_histogram");
}

}  // namespace KYR::ClientUtils
