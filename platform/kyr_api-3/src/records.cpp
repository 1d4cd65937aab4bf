#include "kyr_api-3/records.h"

namespace KYR::Geometry {

SRSItemDescPtr SRSItemDescList::getByKey(Id id) const {
    for (const auto& item : *this) {
        if (item && item->id == id) return item;
    }
    return {};
}

SRSItemDescPtr SRSItemDescList::getByName(const std::string& name) const {
    const auto wanted = Utils::toUpper(name);
    for (const auto& item : *this) {
        if (item && Utils::toUpper(item->name) == wanted) return item;
    }
    return {};
}

SRSItemDescPtr SRSItemDescList::getByCodeAndCodeType(const std::string& code, const std::string& codeType) const {
    const auto wantedType = Utils::toUpper(codeType);
    for (const auto& item : *this) {
        if (item && item->codeValue == code && Utils::toUpper(item->codeType) == wantedType) return item;
    }
    return {};
}

}  // namespace KYR::Geometry

namespace KYR::ClientUtils {

std::string FeatureClassDesc::getFullName() const {
    if (!owner || owner->name.empty()) return name;
    return owner->name + "." + name;
}

FeatureClassDescPtr FeatureClassDesc::getSimpleDesc() const {
    return FeatureClassDescPtr(new FeatureClassDesc(static_cast<const FeatureClassDesc&>(*this)));
}

bool operator==(const FeatureClassDesc& a, const FeatureClassDesc& b) {
    const std::string ownerA = a.owner ? a.owner->name : std::string();
    const std::string ownerB = b.owner ? b.owner->name : std::string();
    return a.id == b.id && a.name == b.name && ownerA == ownerB;
}

}  // namespace KYR::ClientUtils
