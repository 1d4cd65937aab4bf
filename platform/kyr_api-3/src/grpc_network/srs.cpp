// Spatial reference systems: listing, insertion, deletion and the SRS of a feature class.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- SRS -------------------------------------------------------------------------------------

Geometry::SRSItemDescListPtr GrpcNetwork::ListAllSRS() {
    auto list = boost::make_shared<Geometry::SRSItemDescList>();
    // The list is fetched anew on each call and nothing is cached, so InsertSRS checks a new name
    // against what the server holds at that moment.
    for (const auto& srs : exportCall<std::vector<kyr3_api::SrsAbi>>("ListAllSRS", zelo_list_srs, state_->stable)) {
        list->push_back(toSrs(srs));
    }
    return list;
}

Geometry::SRSItemDescPtr GrpcNetwork::InsertSRS(const Geometry::SRSItemDesc& srs) {
    if (srs.name.empty()) throw ex::KYRInvalidArgument("InsertSRS: an SRS needs a name.", 1);
    // Names are compared here before anything is sent, so a clash ends in NameAlreadyExists
    // without a create call.
    const auto stored = ListAllSRS();
    for (const auto& item : *stored) {
        if (sameName(item->name, srs.name)) throw ex::NameAlreadyExists("InsertSRS: the SRS " + srs.name + " exists already.", 1);
    }
    // The first filled source wins: proj4, then wkt, then an EPSG code. With proj4 and wkt empty,
    // codeType "epsg" and codeValue "4326" go out as Epsg with the definition "4326", because the
    // type is compared without regard to case. A code of another type does not count as a
    // definition and ends in the exception below.
    kyr3_api::SrsParamTypeAbi format = kyr3_api::SrsParamTypeAbi::Proj4;
    std::string definition = srs.proj4;
    if (definition.empty() && !srs.wkt.empty()) {
        format = kyr3_api::SrsParamTypeAbi::Wkt;
        definition = srs.wkt;
    } else if (definition.empty() && boost::iequals(srs.codeType, "EPSG") && !srs.codeValue.empty()) {
        format = kyr3_api::SrsParamTypeAbi::Epsg;
        definition = srs.codeValue;
    }
    if (definition.empty()) throw ex::KYRInvalidArgument("InsertSRS: the SRS " + srs.name + " has no definition.", 1);
    // The code type and value are sent along even when proj4 or wkt is the definition. The
    // returned item is built from the server's answer, not from the argument.
    return toSrs(exportCall<kyr3_api::SrsAbi>("InsertSRS", zelo_create_srs, state_->stable, srs.name, format, definition,
                                              srs.codeType, srs.codeValue));
}

void GrpcNetwork::DeleteSRS(const Geometry::SRSItemDesc& srs) {
    // The server refuses an SRS in use without naming the classes; the caller shows them.
    std::vector<std::string> users;
    const auto classes = ListFeatureClasses();
    for (const auto& featureClass : *classes) {
        // Use is decided by the id alone; the name in srs serves only for the error text.
        if (featureClass && featureClass->getSrsRef().id == srs.id) users.push_back(featureClass->getFullName());
    }
    if (!users.empty()) {
        // The text names just the first class, so a caller that wants to show them all reads
        // featureClassNames.
        ex::SRSStillInUseException error("DeleteSRS: SRS " + srs.name + " is used by " + users.front() + ".", 1);
        error.featureClassNames = users;
        throw error;
    }
    exportCall<void>("DeleteSRS", zelo_delete_srs2, state_->full, static_cast<std::int32_t>(srs.id));
}

void GrpcNetwork::ChangeSRSForFeatureClass(const Geometry::KYRSRSRef& srs, const FeatureClassDesc& featureClass,
                                           bool transformExisting) {
    const auto srsId = static_cast<std::int32_t>(srs.id);
    // The choice is made by picking one of two exports that take the same arguments; the flag
    // itself is not sent.
    if (transformExisting) {
        exportCall<void>("ChangeSRSForFeatureClass", zelo_change_feature_class_srs2, state_->full, featureClass.id, srsId);
    } else {
        exportCall<void>("ChangeSRSForFeatureClass", zelo_change_feature_class_srs_without_transformations, state_->full,
                         featureClass.id, srsId);
    }
}

}  // namespace KYR::ClientUtils
