/*
 * Answers questions about a list of upload entries, each a pair of target information and
 * geometry: which feature class or SRS they share, which distinct ones occur, and which entries
 * carry a given object property. The list is scanned afresh on every call and is not changed, so a
 * result holds only until the list changes. A null list makes commonTargetClass and
 * objectPropertyOccurrences throw, while distinctTargetClasses and distinctObjectSRS treat it as
 * empty.
 */
#include "kyr_gui/upload/upload_target.h"

#include "kyr_gui/frame/catalog.h"

#include "kyr_api-3/exceptions.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using ClientUtils::FeatureClassDesc;

namespace {

void requireList(const UploadGeometryListPtr& list) {
    if (!list) throw ex::KYRRuntimeException("invalid pointer", 1);
}

// Two entries without a class agree with each other; one with and one without do not.
bool sameTarget(const std::optional<FeatureClassDesc>& a, const std::optional<FeatureClassDesc>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

Geometry::SRSPtr srsOf(const FeatureClassDesc& featureClass) {
    const auto ref = featureClass.getSrsRef();
    return Geometry::SRS::SafePtr(ref.isSet() ? Geometry::SRS::FromRef(ref) : Geometry::SRSPtr());
}

// The full record of a registered SRS as the catalog holds it (still the registered SRS: it is
// shown by its code and compares equal with references to it); the reference itself when the
// catalog does not know it.
Geometry::SRSPtr resolved(const Geometry::SRSPtr& srs) {
    if (!srs || srs->getType() != Geometry::SRS::Reference) return srs;
    Geometry::SRSItemDescPtr item;
    try {
        item = Catalog::getInstance()->GetSRSItemFromKYRSRSRef(Geometry::KYRSRSRef(srs->id));
    } catch (const ex::KYRRuntimeException&) {
        return srs;  // no SRS list loaded yet
    }
    if (!item) return srs;
    return item;
}

}  // namespace

// The class of an update is built from the feature's class id alone; no name or SRS is filled in
// here.
UploadTargetInformation::UploadTargetInformation(const ClientUtils::FeatureDesc& feature) : featureToUpdate(feature) {
    FeatureClassDesc featureClass;
    featureClass.id = feature.getFeatureClassId();
    targetClass = featureClass;
}

std::optional<FeatureClassDesc> commonTargetClass(const UploadGeometryListPtr& list) {
    requireList(list);
    // The first entry sets the class to compare with, so without target information there the
    // answer is already known.
    if (list->empty() || !list->front().first) return std::nullopt;
    std::optional<FeatureClassDesc> result = list->front().first->targetClass;
    for (const auto& [target, geometry] : *list) {
        const std::optional<FeatureClassDesc> other = target ? target->targetClass : std::nullopt;
        if (!sameTarget(result, other)) return std::nullopt;
    }
    return result;
}

std::optional<Geometry::SRSPtr> commonTargetSRS(const std::vector<FeatureClassDesc>& classes) {
    if (classes.empty()) return std::nullopt;
    // Classes are compared by their own SRS (a registered one by its id); the first one's is
    // handed out with its full definition.
    const auto first = srsOf(classes.front());
    const std::string firstText = first->encode();
    // One deviating class is enough: with the SRS A, A, B the third ends the loop. An empty result
    // thus means either no classes or no agreement.
    for (std::size_t i = 1; i < classes.size(); ++i)
        if (srsOf(classes[i])->encode() != firstText) return std::nullopt;
    return resolved(first);
}

// Keeps the order of first appearance. Entries without a class are left out of the result and
// reported through missingTarget, which may be null.
std::vector<FeatureClassDesc> distinctTargetClasses(const UploadGeometryListPtr& list, bool* missingTarget) {
    std::vector<FeatureClassDesc> classes;
    bool missing = false;
    if (list) {
        for (const auto& [target, geometry] : *list) {
            if (!target || !target->targetClass) {
                missing = true;
                continue;
            }
            bool known = false;
            for (const auto& c : classes) known = known || c == *target->targetClass;
            if (!known) classes.push_back(*target->targetClass);
        }
    }
    if (missingTarget) *missingTarget = missing;
    return classes;
}

// Compares the SRS by value rather than by pointer, so equal ones held by different objects appear
// once.
std::vector<Geometry::SRSPtr> distinctObjectSRS(const UploadGeometryListPtr& list) {
    std::vector<Geometry::SRSPtr> result;
    if (!list) return result;
    for (const auto& [target, geometry] : *list) {
        if (!geometry) continue;
        const auto srs = Geometry::SRS::SafePtr(geometry->GetSRS());
        bool known = false;
        for (const auto& collected : result) known = known || *collected == *srs;
        if (!known) result.push_back(srs);
    }
    return result;
}

void registerGeometryIndexList() {
    // The static makes the registration run once; Qt needs the type registered to pass it through
    // queued connections.
    static const int id = qRegisterMetaType<GeometryIndexList>("KYR::ClientGUI::GeometryIndexList");
    (void)id;
}

std::map<std::string, GeometryIndexList, Utils::UpperCaseCompare> objectPropertyOccurrences(
    const UploadGeometryListPtr& list) {
    requireList(list);
    std::map<std::string, GeometryIndexList, Utils::UpperCaseCompare> result;
    const std::size_t count = list->size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& geometry = (*list)[i].second;
        if (!geometry) continue;
        for (const auto& [name, value] : geometry->GetObjProperties()) {
            // A name is handled in full at its first appearance, so later objects can skip it.
            if (result.contains(name)) continue;
            auto& indexes = result[name];
            // Starting at i loses nothing, since an earlier object with this name would have
            // entered it already. With the name on objects 0 and 2 of three, the list becomes 0,
            // 2.
            for (std::size_t j = i; j < count; ++j) {
                const auto& other = (*list)[j].second;
                if (other && other->GetObjProperties().contains(name)) indexes.push_back(j);
            }
        }
    }
    return result;
}

}  // namespace KYR::ClientGUI
