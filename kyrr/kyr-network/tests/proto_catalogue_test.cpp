// The catalogue of the storage server's services, held as a table and checked against the
// descriptors that the generated code registers: every path, kind and message type, and the
// counts of services and methods.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_background_task.pb.h"
#include "kyr_colors.pb.h"
#include "kyr_common.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_geometry_hull.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_property.pb.h"
#include "kyr_query_filter.pb.h"
#include "kyr_server_info.pb.h"
#include "kyr_srs.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_users.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

enum Kind { kUnary, kServerStreaming, kClientStreaming };

struct CatalogueRow {
  std::string_view service;
  std::string_view method;
  Kind kind;
  std::string_view request;
  std::string_view reply;
};

// clang-format off
constexpr CatalogueRow kCatalogue[] = {
    {"KyrBackgroundTaskApi", "DeleteTask", kUnary, "DeleteTaskRequest", "Empty"},
    {"KyrBackgroundTaskApi", "ListAllTasks", kServerStreaming, "Empty", "TaskInfo"},
    {"KyrColormaps", "CreateColormap", kUnary, "CreateColormapRequest", "ColormapDesc"},
    {"KyrColormaps", "DeleteColormap", kUnary, "IdRequest", "Empty"},
    {"KyrColormaps", "GetColormap", kUnary, "IdRequest", "GetColormapResponse"},
    {"KyrColormaps", "GetColorsFromIdx", kServerStreaming, "GetColorsFromIdxRequest", "ColorsEightBitVec"},
    {"KyrColormaps", "ListColormaps", kServerStreaming, "Empty", "ColormapDesc"},
    {"KyrColormaps", "UpdateColormap", kUnary, "UpdateColormapRequest", "ColormapDesc"},
    {"KyrColorSchemeApi", "CreateColorScheme", kUnary, "CreateColorSchemeRequest", "ColorSchemeDesc"},
    {"KyrColorSchemeApi", "DeleteColorScheme", kUnary, "ObjectIdRequest", "Empty"},
    {"KyrColorSchemeApi", "GetColorScheme", kUnary, "ObjectIdRequest", "ColorSchemeDesc"},
    {"KyrColorSchemeApi", "ListColorScheme", kServerStreaming, "Empty", "ColorSchemeDesc"},
    {"KyrColorSchemeApi", "UpdateColorScheme", kUnary, "UpdateColorSchemeRequest", "ColorSchemeDesc"},
    {"KyrCommits", "EditCommitMessage", kUnary, "EditCommitMessageRequest", "Empty"},
    {"KyrCommits", "GetCommit", kUnary, "IdRequest", "GetCommitResponse"},
    {"KyrCommits", "GetLatestVersionForGeometry", kUnary, "IdRequest", "GetLatestVersionForGeometryResponse"},
    {"KyrConstrainedAttributesService", "get_column_description", kUnary, "GetColumnDescriptionRequest", "ColumnDescription"},
    {"KyrConstrainedAttributesService", "list_columns_for_table", kServerStreaming, "ListColumnsForTableRequest", "ColumnDescription"},
    {"KyrDynamicColorScales", "CreateColorscale", kUnary, "CreateColorscaleRequest", "DynamicColorScale"},
    {"KyrDynamicColorScales", "DeleteColorscale", kUnary, "IdRequest", "Empty"},
    {"KyrDynamicColorScales", "GetColorscale", kUnary, "IdRequest", "GetColorscaleResponse"},
    {"KyrDynamicColorScales", "ListColorscales", kServerStreaming, "Empty", "DynamicColorScale"},
    {"KyrDynamicColorScales", "UpdateColorscale", kUnary, "UpdateColorscaleRequest", "DynamicColorScale"},
    {"KyrFeatureApi", "create_feature2", kClientStreaming, "CreateFeatureStream", "FeatureDescription"},
    {"KyrFeatureApi", "download_texture", kServerStreaming, "IdRequest", "DownloadTextureForTinResponse"},
    {"KyrFeatureApi", "get_additional_metadata_for_features", kServerStreaming, "GetAdditionalMetadataForFeaturesRequest", "AdditionalMetadata"},
    {"KyrFeatureApi", "get_bbox_for_features_transformed", kUnary, "GetBboxForFeaturesTransformedRequest", "BoundingBox"},
    {"KyrFeatureApi", "get_feature_attribute_values_of_feature_class", kServerStreaming, "IdRequest", "FeatureAttributeWithFeatureData"},
    {"KyrFeatureApi", "get_feature_bbox_transformed", kUnary, "GetFeatureBboxTransformedRequest", "BoundingBox"},
    {"KyrFeatureApi", "get_feature_description_with_subgeometries", kServerStreaming, "ObjectIdRequest", "FeatureWithAttributes"},
    {"KyrFeatureApi", "list_versioned_feature_attribute_values_for_attribute", kServerStreaming, "IdRequest", "VersionedFeatureAttributeValue"},
    {"KyrFeatureApi", "list_versioned_feature_attribute_values_for_feature", kServerStreaming, "IdRequest", "VersionedFeatureAttributeValue"},
    {"KyrFeatureApi", "load_feature2", kServerStreaming, "LoadFeature2Request", "LoadFeatureStream"},
    {"KyrFeatureApi", "stream_texture_update", kClientStreaming, "StreamTextureUpdateRequest", "Empty"},
    {"KyrFeatureApi", "stream_texture_upload", kClientStreaming, "StreamTextureUploadRequest", "Empty"},
    {"KyrFeatureApi", "update_feature2", kClientStreaming, "UpdateFeatureStream", "Void"},
    {"KyrFeatureApi", "update_feature_attribute_value", kUnary, "UpdateFeatureAttributeValueRequest", "Empty"},
    {"KyrFeatureClassApi", "add_feature_attribute", kUnary, "AddFeatureAttributeRequest", "FeatureAttributeDescription"},
    {"KyrFeatureClassApi", "add_feature_property", kUnary, "AddFeaturePropertyRequest", "FeaturePropertyDescription"},
    {"KyrFeatureClassApi", "change_feature_class_srs", kUnary, "ChangeFeatureClassSrsRequest", "Empty"},
    {"KyrFeatureClassApi", "change_feature_class_srs_without_transformations", kUnary, "ChangeFeatureClassSrsRequest", "Empty"},
    {"KyrFeatureClassApi", "change_feature_class_tag", kUnary, "ChangeFeatureClassTagRequest", "Empty"},
    {"KyrFeatureClassApi", "chown_feature_class", kUnary, "ChownFeatureClassRequest", "Empty"},
    {"KyrFeatureClassApi", "create_feature_class", kUnary, "CreateFeatureClassRequest", "FeatureClassDescription"},
    {"KyrFeatureClassApi", "create_feature_class_snapshot", kUnary, "CreateFeatureClassSnapshotRequest", "CreateFeatureClassSnapshotResponse"},
    {"KyrFeatureClassApi", "CreateUpdateAttributeAlias", kUnary, "CreateUpdateAttributeAliasRequest", "AliasComplete"},
    {"KyrFeatureClassApi", "CreateUpdatePropertyAlias", kUnary, "CreateUpdateAttributeAliasRequest", "AliasComplete"},
    {"KyrFeatureClassApi", "delete_feature_attribute", kUnary, "DeleteFeatureAttributeRequest", "Empty"},
    {"KyrFeatureClassApi", "delete_feature_class", kUnary, "IdRequest", "Empty"},
    {"KyrFeatureClassApi", "delete_feature_property", kUnary, "DeleteFeaturePropertyRequest", "Empty"},
    {"KyrFeatureClassApi", "DeleteAttributeAlias", kUnary, "GetAttributeAliasRequest", "Empty"},
    {"KyrFeatureClassApi", "DeletePropertyAlias", kUnary, "DeleteFeaturePropertyRequest", "Empty"},
    {"KyrFeatureClassApi", "deprotect_feature_class", kUnary, "IdRequest", "Empty"},
    {"KyrFeatureClassApi", "get_fc_description_of_feature", kUnary, "ObjectIdRequest", "FeatureClassDescription"},
    {"KyrFeatureClassApi", "GetAttributeAlias", kUnary, "GetAttributeAliasRequest", "AliasComplete"},
    {"KyrFeatureClassApi", "GetPropertyAlias", kUnary, "DeleteFeaturePropertyRequest", "AliasComplete"},
    {"KyrFeatureClassApi", "ListAttributeAliases", kUnary, "IdRequest", "ListAliasesResponse"},
    {"KyrFeatureClassApi", "ListPropertyAliases", kUnary, "IdRequest", "ListAliasesResponse"},
    {"KyrFeatureClassApi", "protect_feature_class", kUnary, "IdRequest", "Empty"},
    {"KyrFeatureClassApi", "rename_feature_attribute", kUnary, "RenameFeatureAttributeRequest", "FeatureAttributeDescription"},
    {"KyrFeatureClassApi", "rename_feature_class", kUnary, "RenameFeatureClassRequest", "RenameFeatureClassResponse"},
    {"KyrFeatureClassApi", "rename_feature_property", kUnary, "RenameFeaturePropertyRequest", "FeaturePropertyDescription"},
    {"KyrFeatureClassApi", "reset_full_model", kServerStreaming, "Empty", "FeatureClassData"},
    {"KyrFeatureClassApi", "resolve_feature_attribute_by_name", kUnary, "ResolveFeatureAttributeByNameRequest", "FeatureAttributeDescription"},
    {"KyrFeatureClassApi", "setup_feature_class_widget", kServerStreaming, "IdRequest", "FeatureWithAttributes"},
    {"KyrFeatureClassApi", "update_constrained_feature_attribute", kUnary, "UpdateConstrainedFeatureAttributeRequest", "FeatureAttributeDescription"},
    {"KyrGeometryHullApi", "calculate_concave_hull", kUnary, "CalculateConcaveHullRequest", "GeometryHull"},
    {"KyrGeometryHullApi", "get_latest_hull_geojson", kServerStreaming, "IdRequest", "GetHullGeoJsonResponse"},
    {"KyrGeometryHullApi", "has_geometry_hull", kUnary, "IdRequest", "HasGeometryHullResponse"},
    {"KyrGeometryHullApi", "remove_latest_geometry_hull", kUnary, "IdRequest", "Empty"},
    {"KyrGeometryHullApi", "upload_hull_for_latest_geometry", kClientStreaming, "UploadHullStream", "GeometryHull"},
    {"KyrIntersectionApi", "borehole", kUnary, "BoreholeRequest", "Borehole"},
    {"KyrIntersectionApi", "cross_section", kServerStreaming, "CrossSectionRequest", "CrossSectionResponse"},
    {"KyrIntersectionApi", "horizontal_section", kServerStreaming, "HorizontalSectionRequest", "HorizontalSectionResponse"},
    {"KyrIntersectionApi", "many_boreholes", kServerStreaming, "ManyBoreholesRequest", "Borehole"},
    {"KyrIntersectionApi", "many_sgrid_boreholes", kServerStreaming, "ManySgridBoreholesRequest", "SGridBorehole"},
    {"KyrIntersectionApi", "property_borehole", kUnary, "PropertyBoreholeRequest", "PropertyBoreholeResponse"},
    {"KyrIntersectionApi", "property_cross_section", kServerStreaming, "PropertyCrossSectionRequest", "PropertySectionResponse"},
    {"KyrIntersectionApi", "property_horizontal_section", kServerStreaming, "PropertyHorizontalSectionRequest", "PropertySectionResponse"},
    {"KyrIntersectionApi", "propertySgridSurfaceSection", kServerStreaming, "PropertySgridSurfaceSectionRequest", "PropertySectionResponse"},
    {"KyrIntersectionApi", "sgrid_section", kServerStreaming, "SgridSectionRequest", "SGridSectionResponse"},
    {"KyrLevelOfDetailApi", "create_level_of_detail", kUnary, "LevelOfDetailRequest", "Empty"},
    {"KyrLevelOfDetailApi", "delete_level_of_detail", kUnary, "LevelOfDetailRequest", "Empty"},
    {"KyrLevelOfDetailApi", "get_level_of_details", kServerStreaming, "IdRequest", "FeatureDescription"},
    {"KyrDiva", "ChownElement", kUnary, "ChownFeatureClassRequest", "Empty"},
    {"KyrDiva", "ChownDivaPropertyDesc", kUnary, "ChangeFeatureClassSrsRequest", "Empty"},
    {"KyrDiva", "CreateDivaPropertyDesc", kUnary, "CreateDivaPropertyDescRequest", "DivaPropertyDesc"},
    {"KyrDiva", "CreateDivaPropertyValue", kUnary, "CreateDivaPropertyValueRequest", "Empty"},
    {"KyrDiva", "DeleteElement", kUnary, "IdRequest", "Empty"},
    {"KyrDiva", "DeleteDivaPropertyDesc", kUnary, "IdRequest", "Empty"},
    {"KyrDiva", "DeleteDivaPropertyValue", kUnary, "DeleteDivaPropertyValueRequest", "Empty"},
    {"KyrDiva", "FetchAllChildrenMatchingFilterForOgcApi", kServerStreaming, "FetchAllChildrenMatchingFilterForOgcApiRequest", "OgcFeatureFilterResponse"},
    {"KyrDiva", "ForceUnlinkFeature", kUnary, "IdRequest", "Empty"},
    {"KyrDiva", "GetBboxFromDiva", kUnary, "GetFeatureBboxTransformedRequest", "GetBboxFromDivaResponse"},
    {"KyrDiva", "GetGeometryIdsFromDiva", kServerStreaming, "IdRequest", "LinkAndGeometryId"},
    {"KyrDiva", "GetLinkedElement", kUnary, "IdRequest", "LinkedElement"},
    {"KyrDiva", "GetDivaPropertyDesc", kUnary, "IdRequest", "DivaPropertyDesc"},
    {"KyrDiva", "GetParentLabelsByRankOfFeatures", kServerStreaming, "GetParentLabelsByRankOfFeaturesRequest", "DiVaLabel"},
    {"KyrDiva", "ListAllElementLinks", kServerStreaming, "Empty", "NodeLink"},
    {"KyrDiva", "ListAllElements", kServerStreaming, "Empty", "DivaElement"},
    {"KyrDiva", "ListAllFeatureLinks", kServerStreaming, "Empty", "NodeLink"},
    {"KyrDiva", "ListAllLinks", kServerStreaming, "Empty", "NodeLink"},
    {"KyrDiva", "ListElementChildren", kServerStreaming, "IdRequest", "LinkedElement"},
    {"KyrDiva", "ListFeatureChildren", kServerStreaming, "IdRequest", "NodeLink"},
    {"KyrDiva", "ListModelsOfFeature", kServerStreaming, "IdRequest", "DivaElement"},
    {"KyrDiva", "ListDivaPropertyDesc", kServerStreaming, "Empty", "DivaPropertyDesc"},
    {"KyrDiva", "ListDivaPropertyValues", kServerStreaming, "ListDivaPropertyValuesRequest", "DivaPropertyValue"},
    {"KyrDiva", "ListParentsForFeature", kServerStreaming, "IdRequest", "NodeLink"},
    {"KyrDiva", "RemoveAutoSorting", kUnary, "ObjectIdRequest", "Empty"},
    {"KyrDiva", "RenameElement", kUnary, "RenameFeatureClassRequest", "Empty"},
    {"KyrDiva", "RenameDivaPropertyDesc", kUnary, "RenameFeatureClassRequest", "Empty"},
    {"KyrDiva", "SetAutoSorting", kUnary, "SetAutoSortingRequest", "SetAutoSortingResponse"},
    {"KyrDiva", "SortDivaElementsBy", kServerStreaming, "SetAutoSortingRequest", "NodeLink"},
    {"KyrDiva", "UpdateLinkSiblingRank", kUnary, "UpdateLinkSiblingRankRequest", "Empty"},
    {"KyrDiva", "UpdateDivaPropertyValue", kUnary, "CreateDivaPropertyValueRequest", "Empty"},
    {"KyrNetworkApi", "get_build_info", kUnary, "Empty", "GetBuildInfoResponse"},
    {"KyrNetworkApi", "get_version", kUnary, "Empty", "GetVersionResponse"},
    {"KyrPropertyApi", "compute_histogram", kUnary, "ComputeHistogramRequest", "ComputeHistogramResponse"},
    {"KyrPropertyApi", "get_property_values_at_xyz", kServerStreaming, "GetPropertyValuesAtXyzRequest", "SinglePropertyValue"},
    {"KyrQueryFilterApi", "chown_query_filter", kUnary, "ChownQueryFilterRequest", "Empty"},
    {"KyrQueryFilterApi", "create_query_filter", kUnary, "CreateQueryFilterRequest", "QueryFilter"},
    {"KyrQueryFilterApi", "delete_query_filters", kUnary, "DeleteQueryFiltersRequest", "Empty"},
    {"KyrQueryFilterApi", "filter_features", kServerStreaming, "FilterFeaturesRequest", "FeatureDescription"},
    {"KyrQueryFilterApi", "list_query_filter_summaries", kServerStreaming, "Empty", "QueryFilterSummary"},
    {"KyrQueryFilterApi", "load_query_filter", kUnary, "IdRequest", "QueryFilter"},
    {"KyrQueryFilterApi", "transfer_query_filters", kUnary, "TransferOwnerRequest", "Empty"},
    {"KyrQueryFilterApi", "update_query_filter", kUnary, "UpdateQueryFilterRequest", "QueryFilter"},
    {"KyrSrsApi", "delete_srs", kUnary, "Int32IdRequest", "Empty"},
    {"KyrSrsApi", "get_proj4_params", kUnary, "GetProj4ParamsRequest", "GetProj4Response"},
    {"KyrStableCommitsApi", "CreateCommit", kUnary, "CreateCommitRequest", "CommitDesc"},
    {"KyrStableCommitsApi", "ListCommits", kServerStreaming, "Empty", "CommitDesc"},
    {"KyrStableCommitsApi", "ListCommitsByFeature", kServerStreaming, "ObjectIdRequest", "CommitDesc"},
    {"KyrStableDataTableApi", "DeleteRecord", kUnary, "DeleteRecordRequest", "Empty"},
    {"KyrStableDataTableApi", "GetTableValues", kUnary, "GetTableValuesRequest", "DataTable"},
    {"KyrStableDataTableApi", "InsertRecord", kUnary, "InsertRecordRequest", "Empty"},
    {"KyrStableDataTableApi", "ListAllTables", kServerStreaming, "Empty", "TableDescription"},
    {"KyrStableDataTableApi", "UpdateTableValues", kUnary, "UpdateTableValuesRequest", "Empty"},
    {"KyrStableFeatureApi", "DeleteFeature", kUnary, "ObjectIdRequest", "Empty"},
    {"KyrStableFeatureApi", "DownloadFeatureAsSfs", kServerStreaming, "DownloadFeatureAsSfsRequest", "DownloadFeatureAsSfsResponse"},
    {"KyrStableFeatureApi", "GetFeatureAttributeValues", kUnary, "GetFeatureAttributeValuesRequest", "GetFeatureAttributeValuesResponse"},
    {"KyrStableFeatureApi", "GetFeatureDescription", kUnary, "ObjectIdRequest", "FeatureDescription"},
    {"KyrStableFeatureApi", "GetFeatureDescriptionsOfFeatureClass", kServerStreaming, "ObjectIdRequest", "FeatureDescription"},
    {"KyrStableFeatureApi", "GetValuesForAttribute", kServerStreaming, "GetParentLabelsByRankOfFeaturesRequest", "ConstraintValueList"},
    {"KyrStableFeatureApi", "UpdateFeatureAttributeValues", kUnary, "UpdateFeatureAttributeValuesRequest", "Empty"},
    {"KyrStableFeatureApi", "UpdateFeatureFromSfs", kClientStreaming, "UpdateFeatureFromSfsRequest", "Empty"},
    {"KyrStableFeatureApi", "UploadNewFeatureFromSfs", kClientStreaming, "UploadNewFeatureFromSfsRequest", "FeatureDescription"},
    {"KyrStableFeatureClassApi", "GetFeatureClassDescription", kUnary, "ObjectIdRequest", "FeatureClassDescription"},
    {"KyrStableFeatureClassApi", "GetFeatureClassDescriptions", kServerStreaming, "Empty", "SimpleFeatureClassDescriptionWithFeatureCount"},
    {"KyrStableLockApi", "AcquireLock", kUnary, "AcquireLockRequest", "LockInfo"},
    {"KyrStableLockApi", "GetFeatureDescriptionForLock", kUnary, "CreateCommitRequest", "FeatureDescription"},
    {"KyrStableLockApi", "GetLockInfos", kServerStreaming, "ObjectIdRequest", "LockInfo"},
    {"KyrStableLockApi", "ReleaseLock", kUnary, "CreateCommitRequest", "Empty"},
    {"KyrStableDivaApi", "CreateElement", kUnary, "CreateElementRequest", "DivaElement"},
    {"KyrStableDivaApi", "CreateLinkAdjacency", kUnary, "CreateLinkAdjacencyRequest", "NodeLink"},
    {"KyrStableDivaApi", "DeleteLinkAdjacency", kUnary, "ObjectIdRequest", "Empty"},
    {"KyrStableDivaApi", "GetAllChildElementInfosForNodeLink", kUnary, "ObjectIdRequest", "GetAllChildElementInfosForNodeLinkResponse"},
    {"KyrStableDivaApi", "ListElements", kServerStreaming, "ListElementsRequest", "ElementWithParentCount"},
    {"KyrStableDivaApi", "ListDivaPropertyValues", kServerStreaming, "ObjectIdRequest", "DivaPropertyValue"},
    {"KyrStableSrsApi", "CreateSrs", kUnary, "CreateSrsRequest", "SrsDefinition"},
    {"KyrStableSrsApi", "GetSrsById", kUnary, "SrsIdRequest", "SrsDefinition"},
    {"KyrStableSrsApi", "ListSrs", kServerStreaming, "Empty", "SrsDefinition"},
    {"KyrStableUserApi", "GetUserByName", kUnary, "UserNameRequest", "User"},
    {"KyrStableUserApi", "ListAllOwners", kServerStreaming, "Empty", "User"},
    {"KyrStableUserApi", "ListOwners", kServerStreaming, "Empty", "User"},
    {"KyrUserManagement", "AddUserToGroup", kUnary, "AddUserToGroupRequest", "Empty"},
    {"KyrUserManagement", "ChangeUserPassword", kUnary, "ChangeUserPasswordRequest", "Empty"},
    {"KyrUserManagement", "ChangeUserPasswordAsAdmin", kUnary, "ChangeUserPasswordAsAdminRequest", "Empty"},
    {"KyrUserManagement", "CreateGroup", kUnary, "NameRequest", "Empty"},
    {"KyrUserManagement", "CreateUser", kUnary, "CreateUserRequest", "Empty"},
    {"KyrUserManagement", "CurrentUserInfo", kUnary, "Empty", "CurrentUserInfo"},
    {"KyrUserManagement", "DropGroup", kUnary, "Int32IdRequest", "Empty"},
    {"KyrUserManagement", "DropUser", kUnary, "Int32IdRequest", "Empty"},
    {"KyrUserManagement", "DropUserFromGroup", kUnary, "AddUserToGroupRequest", "Empty"},
    {"KyrUserManagement", "DropUserKeepData", kUnary, "TransferOwnerRequest", "Empty"},
    {"KyrUserManagement", "GetGroupByName", kUnary, "NameRequest", "Group"},
    {"KyrUserManagement", "grant_rights_on_element", kUnary, "GrantRightsOnElementRequest", "Empty"},
    {"KyrUserManagement", "list_rights_on_element", kUnary, "ListRightsOnElementRequest", "ListRightsResponse"},
    {"KyrUserManagement", "ListGroups", kServerStreaming, "Empty", "Group"},
    {"KyrUserManagement", "ListGroupsByUser", kServerStreaming, "Int32IdRequest", "Group"},
    {"KyrUserManagement", "ListUsers", kServerStreaming, "Empty", "User"},
    {"KyrUserManagement", "ListUsersByGroup", kServerStreaming, "Int32IdRequest", "User"},
    {"KyrUserManagement", "remove_rights_on_element", kUnary, "RemoveRightsOnElementRequest", "Empty"},
    {"KyrWeb", "ChangeWebUserPassword", kUnary, "ChangeWebUserPasswordRequest", "Empty"},
    {"KyrWeb", "CreateWebUser", kUnary, "CreateWebUserRequest", "Empty"},
    {"KyrWeb", "DropWebUser", kUnary, "NameRequest", "Empty"},
    {"KyrWeb", "EditWebUser", kUnary, "EditWebUserRequest", "Empty"},
    {"KyrWeb", "ListWebAccessLevels", kUnary, "Empty", "ListWebAccessLevelResponse"},
    {"KyrWeb", "ListWebUsers", kServerStreaming, "Empty", "WebUser"},
    {"KyrWeb", "ResetWebModel", kServerStreaming, "ResetWebModelRequest", "ResetWebModelResponse"},
};
// clang-format on

// One message of every generated file; naming them also keeps their registration linked in.
std::vector<const FileDescriptor*> wire_files() {
  return {
      Empty::descriptor()->file(),
      LoadFeatureStream::descriptor()->file(),
      FeatureWithAttributes::descriptor()->file(),
      AliasComplete::descriptor()->file(),
      Buffer::descriptor()->file(),
      DataTable::descriptor()->file(),
      SinglePropertyValue::descriptor()->file(),
      GeometryHull::descriptor()->file(),
      GetVersionResponse::descriptor()->file(),
      TaskInfo::descriptor()->file(),
      NodeLink::descriptor()->file(),
      Group::descriptor()->file(),
      QueryFilter::descriptor()->file(),
      SrsIdRequest::descriptor()->file(),
      Borehole::descriptor()->file(),
      ColormapDesc::descriptor()->file(),
  };
}

Kind kind_of(const MethodDescriptor& m) {
  if (m.client_streaming()) return kClientStreaming;
  if (m.server_streaming()) return kServerStreaming;
  return kUnary;
}

std::string path_of(const MethodDescriptor& m) {
  return "/" + m.service()->full_name() + "/" + m.name();
}

TEST(ProtoCatalogue, EveryMethodHasItsPathKindAndMessages) {
  wire_files();
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const CatalogueRow& row : kCatalogue) {
    const std::string expected_path = "/" + std::string(row.service) + "/" + std::string(row.method);
    SCOPED_TRACE(expected_path);
    const ServiceDescriptor* service = pool->FindServiceByName(std::string(row.service));
    ASSERT_NE(service, nullptr);
    const MethodDescriptor* method = service->FindMethodByName(std::string(row.method));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(path_of(*method), expected_path);
    EXPECT_EQ(kind_of(*method), row.kind);
    EXPECT_FALSE(method->client_streaming() && method->server_streaming());
    EXPECT_EQ(method->input_type()->full_name(), row.request);
    EXPECT_EQ(method->output_type()->full_name(), row.reply);
  }
}

TEST(ProtoCatalogue, CountsAndNoMethodBeyondTheTable) {
  std::set<std::string> table_paths;
  std::set<std::string_view> table_services;
  for (const CatalogueRow& row : kCatalogue) {
    table_paths.insert("/" + std::string(row.service) + "/" + std::string(row.method));
    table_services.insert(row.service);
  }
  EXPECT_EQ(table_paths.size(), 189u) << "the table holds a path twice";
  EXPECT_EQ(table_services.size(), 26u);

  std::set<std::string> pool_paths;
  std::map<Kind, int> kinds;
  int services = 0;
  int stable_services = 0;
  int methods = 0;
  for (const FileDescriptor* file : wire_files()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const ServiceDescriptor* service = file->service(s);
      ++services;
      if (service->name().starts_with("KyrStable")) ++stable_services;
      for (int m = 0; m < service->method_count(); ++m) {
        const MethodDescriptor* method = service->method(m);
        ++methods;
        ++kinds[kind_of(*method)];
        EXPECT_FALSE(method->client_streaming() && method->server_streaming()) << path_of(*method);
        pool_paths.insert(path_of(*method));
      }
    }
  }
  EXPECT_EQ(services, 26);
  EXPECT_EQ(stable_services, 8);
  EXPECT_EQ(methods, 189);
  EXPECT_EQ(kinds[kUnary], 121);
  EXPECT_EQ(kinds[kServerStreaming], 61);
  EXPECT_EQ(kinds[kClientStreaming], 7);
  EXPECT_EQ(pool_paths, table_paths);
}

TEST(ProtoCatalogue, SameNamedMethodsAreDistinct) {
  wire_files();
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const MethodDescriptor* diva =
      pool->FindMethodByName("KyrDiva.ListDivaPropertyValues");
  const MethodDescriptor* stable =
      pool->FindMethodByName("KyrStableDivaApi.ListDivaPropertyValues");
  ASSERT_NE(diva, nullptr);
  ASSERT_NE(stable, nullptr);
  EXPECT_EQ(path_of(*diva), "/KyrDiva/ListDivaPropertyValues");
  EXPECT_EQ(path_of(*stable), "/KyrStableDivaApi/ListDivaPropertyValues");
  EXPECT_NE(diva->input_type(), stable->input_type());

  EXPECT_NE(pool->FindMethodByName("KyrIntersectionApi.propertySgridSurfaceSection"), nullptr);
  EXPECT_EQ(pool->FindMethodByName("KyrIntersectionApi.property_sgrid_surface_section"), nullptr);
  EXPECT_NE(pool->FindMethodByName("KyrStableFeatureClassApi.GetFeatureClassDescription"),
            nullptr);
  EXPECT_NE(pool->FindMethodByName("KyrStableFeatureClassApi.GetFeatureClassDescriptions"),
            nullptr);
}

TEST(ProtoCatalogue, MethodNamesKeepTheirCase) {
  int snake = 0;
  int upper_camel = 0;
  std::vector<std::string_view> lower_camel;
  for (const CatalogueRow& row : kCatalogue) {
    const std::string_view name = row.method;
    const bool has_upper =
        name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    if (!has_upper) {
      ++snake;
    } else if (name.front() >= 'A' && name.front() <= 'Z') {
      ++upper_camel;
    } else {
      lower_camel.push_back(name);
    }
  }
  EXPECT_EQ(snake, 71);
  EXPECT_EQ(upper_camel, 117);
  EXPECT_EQ(lower_camel, std::vector<std::string_view>{"propertySgridSurfaceSection"});
}

TEST(ProtoCatalogue, FilesHaveNoPackageAndRepeatedNamesAreNested) {
  for (const FileDescriptor* file : wire_files()) {
    EXPECT_EQ(file->package(), "") << file->name();
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << file->name();
  }
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const char* top : {"Header", "Intersection", "Rgb"}) {
    EXPECT_EQ(pool->FindMessageTypeByName(top), nullptr) << top;
  }
  for (const char* nested : {"LoadFeatureStream.Header", "DownloadTextureForTinResponse.Header",
                             "OgcFeatureFilterResponse.Header",
                             "HorizontalSectionResponse.Intersection",
                             "CrossSectionResponse.Intersection", "ConstraintColormapInfos.Rgb",
                             "ConstraintDynamicColorScaleInfos.Rgb"}) {
    EXPECT_NE(pool->FindMessageTypeByName(nested), nullptr) << nested;
  }
}

TEST(ProtoCatalogue, EnumValuesCarryTheirEnumerationsName) {
  int enums = 0;
  for (const FileDescriptor* file : wire_files()) {
    for (int e = 0; e < file->enum_type_count(); ++e) {
      const auto* type = file->enum_type(e);
      ++enums;
      for (int v = 0; v < type->value_count(); ++v) {
        EXPECT_TRUE(type->value(v)->name().starts_with(type->name() + "_"))
            << type->value(v)->name();
      }
    }
  }
  EXPECT_GT(enums, 0);
}

}  // namespace
