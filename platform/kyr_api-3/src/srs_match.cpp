// Comparing SRS definitions through GDAL, and resolving the SRS a file states into a registered
// one, so that a file in the SRS of its class is taken as matched rather than as a custom SRS.

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/geometry_records.h"

#include <ogr_srs_api.h>

#include <memory>
#include <string>
#include <type_traits>

namespace KYR::Geometry {

namespace {

struct ReleaseSrs {
    void operator()(OGRSpatialReferenceH srs) const { OSRRelease(srs); }
};
using OwnedSrs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, ReleaseSrs>;

OwnedSrs readDefinition(const std::string& text) {
    if (text.empty()) return {};
    OwnedSrs srs(OSRNewSpatialReference(nullptr));
    if (!srs || OSRSetFromUserInput(srs.get(), text.c_str()) != OGRERR_NONE) return {};
    return srs;
}

}  // namespace

bool SameSRSDefinition(const std::string& a, const std::string& b) {
    const OwnedSrs first = readDefinition(a);
    const OwnedSrs second = readDefinition(b);
    if (!first || !second) return false;
    // "EPSG:4326" reads latitude first, a PROJ.4 text longitude first: the same SRS all the same.
    const char* const options[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                                   "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    return OSRIsSameEx(first.get(), second.get(), options) != 0;
}

bool DescribesRegisteredSRS(const std::string& definition, const SRSItemDesc& registered) {
    if (!registered.codeType.empty() && !registered.codeValue.empty() &&
        SameSRSDefinition(definition, registered.codeType + ":" + registered.codeValue))
        return true;
    return (!registered.proj4.empty() && SameSRSDefinition(definition, registered.proj4)) ||
           (!registered.wkt.empty() && SameSRSDefinition(definition, registered.wkt));
}

SRSPtr FileSRS(const FileWrappingGeometry& file, const SRSItemDescList* list, const SRSPtr& classSrs) {
    if (file.fileEpsgCode != 0 && list) {
        try {
            if (const auto entry = list->getByCodeAndCodeType("EPSG", std::to_string(file.fileEpsgCode)))
                return SRS::FromKYRSRSID(entry->getId());
        } catch (const exceptions::KYRNotFound&) {
            // Not registered: the file's PROJ.4 text below.
        }
    }
    if (file.fileProj4.empty()) return SRS::EmptySRS();
    const auto target = SRS::SafePtr(classSrs);
    if (list && target->getKind() == SRS::Reference)
        if (const auto entry = list->getByKey(target->id); entry && DescribesRegisteredSRS(file.fileProj4, *entry))
            return SRS::FromKYRSRSID(entry->getId());
    return SRS::FromPROJ4(file.fileProj4);
}

}  // namespace KYR::Geometry
