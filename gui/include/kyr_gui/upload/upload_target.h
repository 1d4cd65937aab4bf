#pragma once
// Where each geometry of an upload goes: a new feature of a target class or an update of a locked
// feature, shared by every part of the upload wizard through the upload list.

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include <QMetaType>

#include <boost/shared_ptr.hpp>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

struct UploadTargetInformation {
    std::optional<ClientUtils::FeatureClassDesc> targetClass;
    std::optional<ClientUtils::FeatureDesc> featureToUpdate;
    bool uploadStarted = false;
    /// The started upload ended without storing the object (refused, failed or cancelled).
    bool uploadFailed = false;
    ClientUtils::LockInfoPtr lockInfo;

    UploadTargetInformation() = default;
    explicit UploadTargetInformation(std::optional<ClientUtils::FeatureClassDesc> target)
        : targetClass(std::move(target)) {}
    /// An update of `feature`: the target is the feature's own class.
    explicit UploadTargetInformation(const ClientUtils::FeatureDesc& feature);

    bool isTargetClassSpecified() const { return targetClass.has_value(); }
    bool isUpdate() const { return featureToUpdate.has_value(); }
    bool lockInfoSpecified() const { return bool(lockInfo); }
};
using UploadTargetInformationPtr = boost::shared_ptr<UploadTargetInformation>;

using UploadGeometryPair = std::pair<UploadTargetInformationPtr, Geometry::ClientGeometryPtr>;
using UploadGeometryList = std::vector<UploadGeometryPair>;
using UploadGeometryListPtr = boost::shared_ptr<UploadGeometryList>;

/// The positions (in the upload list) of the geometries that have one object property; known to
/// Qt's meta-types as "KYR::ClientGUI::GeometryIndexList" once `registerGeometryIndexList` ran.
using GeometryIndexList = std::vector<quint64>;
void registerGeometryIndexList();

/// The target class every item shares; absent when an item has none or two differ.
/// `KYRRuntimeException` "invalid pointer" for a null list.
std::optional<ClientUtils::FeatureClassDesc> commonTargetClass(const UploadGeometryListPtr& list);
/// The SRS every class shares (a reference by id resolved to the catalog's full record); absent
/// for no classes or when two classes differ.
std::optional<Geometry::SRSPtr> commonTargetSRS(const std::vector<ClientUtils::FeatureClassDesc>& classes);
/// The distinct target classes in order of first appearance; `missingTarget` (when given) tells
/// whether an item has no target class.
std::vector<ClientUtils::FeatureClassDesc> distinctTargetClasses(const UploadGeometryListPtr& list,
                                                                 bool* missingTarget = nullptr);
/// The distinct SRS of the geometries in order of first appearance.
std::vector<Geometry::SRSPtr> distinctObjectSRS(const UploadGeometryListPtr& list);
/// For every object property name (without case, spelled as its first geometry spells it) the
/// ascending indexes of the geometries that have it. `KYRRuntimeException` "invalid pointer" for
/// a null list.
std::map<std::string, GeometryIndexList, Utils::UpperCaseCompare> objectPropertyOccurrences(
    const UploadGeometryListPtr& list);

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::UploadGeometryListPtr)
