/*
 * Holds the logic behind the table filters: matching, resetting, merging and conversion to and
 * from JSON. Value lists filter by enabled entries, and patterns keep the typed wildcard text
 * beside the regular expression made from it, so the two have to change together. A feature-class
 * state is collected from a set of classes and then tested against single classes, using the same
 * text functions in both steps so that the values compare equal. Flags from another state can be
 * merged into it by value.
 */
#include "kyr_gui/tables/filters.h"

#include "kyr_gui/frame/display.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace KYR::ClientGUI {

using nlohmann::json;

// ---- value lists -----------------------------------------------------------------------------

bool FilterListContains(const FilterList& list, const QString& value) {
    // A value that is not in the list is refused like one that is switched off. With A on and B
    // off, A passes while B and an unlisted C do not; an empty list lets nothing through.
    for (const auto& item : list)
        if (item.isEnabled && item.value == value) return true;
    return false;
}

// Tells whether an entry is switched off, not whether the list would refuse a given value. An
// empty list therefore counts as not restricting.
bool FilterListRestricts(const FilterList& list) {
    for (const auto& item : list)
        if (!item.isEnabled) return true;
    return false;
}

void FilterListReset(FilterList& list) {
    for (auto& item : list) item.isEnabled = true;
}

// ---- patterns --------------------------------------------------------------------------------

namespace {
// The resulting expression is anchored, so the whole text has to match: "ab*" fits "abc" but not
// "xabc".
QString wildcard(const QString& pattern) { return QRegularExpression::wildcardToRegularExpression(pattern); }
// The case setting has no field of its own. It lives in the options of the expression, and this
// function and optionsFor translate in the two directions.
Qt::CaseSensitivity sensitivityOf(const QRegularExpression& e) {
    return e.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption) ? Qt::CaseInsensitive
                                                                                   : Qt::CaseSensitive;
}
QRegularExpression::PatternOptions optionsFor(Qt::CaseSensitivity s) {
    return s == Qt::CaseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption;
}
}  // namespace

PatternFilter::PatternFilter(const QString& pattern) : m_pattern(pattern), m_expression(wildcard(pattern)) {}

void PatternFilter::setPattern(const QString& pattern) {
    m_pattern = pattern;
    // Replaces just the pattern of the expression; its options, and with them the case setting,
    // survive.
    m_expression.setPattern(wildcard(pattern));
}

bool PatternFilter::matches(const QString& text) const {
    // An empty pattern means no filter and accepts every text, before the expression is asked.
    return m_pattern.isEmpty() || m_expression.match(text).hasMatch();
}

void PatternFilter::reset() {
    m_pattern.clear();
    m_expression.setPattern(QString());
}

Qt::CaseSensitivity PatternFilter::caseSensitivity() const { return sensitivityOf(m_expression); }
void PatternFilter::setCaseSensitivity(Qt::CaseSensitivity s) { m_expression.setPatternOptions(optionsFor(s)); }

// Neither here nor in set is the index checked against the columns; activeColumnName does that
// when the name is needed.
AttributeFilter::AttributeFilter(const QStringList& columns, int activeColumnIndex, const QString& pattern)
    : m_columns(columns), m_activeColumnIndex(activeColumnIndex), m_pattern(pattern),
      m_expression(wildcard(pattern)) {}

void AttributeFilter::set(const QString& pattern, int activeColumnIndex) {
    m_pattern = pattern;
    m_activeColumnIndex = activeColumnIndex;
    m_expression.setPattern(wildcard(pattern));
}

// Index 0 means no column, so names start at 1. With three columns, 1 and 2 give a name, while -1,
// 0 and 3 give an empty string instead of reading outside the list.
QString AttributeFilter::activeColumnName() const {
    if (m_activeColumnIndex >= 1 && m_activeColumnIndex < m_columns.size()) return m_columns.at(m_activeColumnIndex);
    return QString();
}

bool AttributeFilter::matches(const QString& text) const {
    return !isActive() || m_expression.match(text).hasMatch();
}

// Keeps the column names and the case setting; only the choice of column and the pattern go.
void AttributeFilter::reset() {
    m_activeColumnIndex = 0;
    m_pattern.clear();
    m_expression.setPattern(QString());
}

Qt::CaseSensitivity AttributeFilter::caseSensitivity() const { return sensitivityOf(m_expression); }
void AttributeFilter::setCaseSensitivity(Qt::CaseSensitivity s) { m_expression.setPatternOptions(optionsFor(s)); }

FeatureFilterState::FeatureFilterState(const QString& namePattern, FilterList locks, FilterList hulls,
                                       const QStringList& columns)
    : nameFilter(namePattern), lockList(std::move(locks)), hullList(std::move(hulls)), attributeFilter(columns) {}

void FeatureFilterState::reset() {
    nameFilter.reset();
    FilterListReset(lockList);
    FilterListReset(hullList);
    attributeFilter.reset();
}

// One restricting filter out of the four is enough.
bool FeatureFilterState::isActive() const {
    return nameFilter.isActive() || FilterListRestricts(lockList) || FilterListRestricts(hullList) ||
           attributeFilter.isActive();
}

// ---- feature-class filter ----------------------------------------------------------------------

namespace {

// Empty when the class's SRS is no reference to a registered SRS.
QString srsText(const ClientUtils::FeatureClassDesc& featureClass, const Geometry::SRSItemDescList& srsList) {
    const Geometry::KYRSRSRef ref = featureClass.getSrsRef();
    if (!ref.isSet()) return QString();
    // Wraps the bare id in a reference so that the shared renderer can produce the text. That text
    // is the key in the value list, so collecting and testing need an SRS list that renders the id
    // alike.
    Geometry::SRS srs;
    srs.kind = Geometry::SRS::Reference;
    srs.id = ref.id;
    return RenderSRSDescription(&srs, &srsList);
}

// A class without an owner yields an empty name, which becomes an entry of its own in the owner
// list.
QString ownerName(const ClientUtils::FeatureClassDesc& featureClass) {
    auto owner = featureClass.getOwner();
    return owner ? ToQString(owner->getName()) : QString();
}

// The set has already removed duplicates and sorted the values, so the list order does not depend
// on the order of the classes.
FilterList enabledList(const std::set<QString>& values) {
    FilterList list;
    list.reserve(values.size());
    for (const auto& v : values) list.push_back({v, true});
    return list;
}

// Carries flags over by value and never adds or removes entries. With a target of A, B and C all
// on and a source of A off and D off, A goes off, B and C stay on, and D is ignored.
void takeFlags(FilterList& target, const FilterList& source) {
    for (const auto& s : source)
        for (auto& t : target)
            if (t.value == s.value) {
                t.isEnabled = s.isEnabled;
                break;
            }
}

}  // namespace

FeatureClassFilterState FeatureClassFilterStateFromFeatureClasses(
    const std::vector<ClientUtils::FeatureClassDescPtr>& classes, const Geometry::SRSItemDescList& srsList) {
    std::set<QString> owners, srs, types, domains, tags;
    for (const auto& fc : classes) {
        // Null entries are skipped, as the lines below dereference the pointer.
        if (!fc) continue;
        owners.insert(ownerName(*fc));
        if (fc->getSrsRef().isSet()) srs.insert(srsText(*fc, srsList));
        types.insert(GeometryType2Str(fc->getGeomtype()));
        domains.insert(ZAxisDomain2Str(fc->getZAxisDomain()));
        for (auto tag : FeatureClassTags(*fc)) tags.insert(FCTag2Str(tag));
    }
    FeatureClassFilterState state;
    state.owners = enabledList(owners);
    state.srs = enabledList(srs);
    state.geometryTypes = enabledList(types);
    state.zAxisDomains = enabledList(domains);
    state.tags = enabledList(tags);
    return state;
}

// The criteria are joined by "and", so the first one that fails decides. The lists should come
// from classes that include this one, because a value they do not contain is refused.
bool IsFeatureClassAccepted(const FeatureClassFilterState& state, const ClientUtils::FeatureClassDesc& featureClass,
                            const Geometry::SRSItemDescList& srsList) {
    if (!FilterListContains(state.owners, ownerName(featureClass))) return false;
    if (!state.namePattern.matches(ToQString(featureClass.getName()))) return false;
    if (!FilterListContains(state.geometryTypes, GeometryType2Str(featureClass.getGeomtype())) ||
        !FilterListContains(state.srs, srsText(featureClass, srsList)))
        return false;
    if (!FilterListContains(state.zAxisDomains, ZAxisDomain2Str(featureClass.getZAxisDomain()))) return false;
    // Within the tags one match is enough: a class with one tag switched off and another switched
    // on passes.
    for (auto tag : FeatureClassTags(featureClass))
        if (FilterListContains(state.tags, FCTag2Str(tag))) return true;
    return false;
}

bool IsAnyCriterionEnabled(const FeatureClassFilterState& state) {
    return FilterListRestricts(state.owners) || state.namePattern.isActive() ||
           FilterListRestricts(state.geometryTypes) || FilterListRestricts(state.srs) ||
           FilterListRestricts(state.zAxisDomains) || FilterListRestricts(state.tags);
}

// Switches the entries on and keeps them, so the state still knows its values afterwards.
void ResetFeatureClassFilterState(FeatureClassFilterState& state) {
    for (auto* list : {&state.owners, &state.geometryTypes, &state.srs, &state.zAxisDomains, &state.tags})
        FilterListReset(*list);
    state.namePattern.reset();
}

void ApplyFeatureClassFilterState(FeatureClassFilterState& target, const FeatureClassFilterState& source) {
    // The reset has to come first. It switches on the values the source does not know, which would
    // otherwise keep a flag from an earlier filter.
    ResetFeatureClassFilterState(target);
    takeFlags(target.owners, source.owners);
    takeFlags(target.geometryTypes, source.geometryTypes);
    takeFlags(target.srs, source.srs);
    takeFlags(target.zAxisDomains, source.zAxisDomains);
    takeFlags(target.tags, source.tags);
    target.namePattern.setPattern(source.namePattern.pattern());
}

// ---- JSON text -------------------------------------------------------------------------------

namespace {

json FilterListToJson(const FilterList& list) {
    // Starts as an explicit array, so an empty list is written as [] and not as null, which the
    // reader would refuse.
    json array = json::array();
    for (const auto& item : list) array.push_back({{"isEnabled", item.isEnabled}, {"value", item.value.toStdString()}});
    return array;
}

// Names the missing key in the exception. The returned reference points into the parsed document
// and is valid only as long as that lives.
const json& required(const json::object_t& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error(std::string("field ") + key + " not found");
    return it->second;
}

FilterList FilterListFromJson(const json& value) {
    FilterList list;
    // get_ref converts nothing: it throws when the stored type differs, so a number under "value"
    // or a text under "isEnabled" is an error.
    for (const auto& element : value.get_ref<const json::array_t&>()) {
        const auto& object = element.get_ref<const json::object_t&>();
        FilterListItem item;
        item.value = QString::fromStdString(required(object, "value").get_ref<const json::string_t&>());
        item.isEnabled = required(object, "isEnabled").get_ref<const json::boolean_t&>();
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace

// The six keys are the format that FeatureClassFilterStateFromJson reads, and it requires them
// all. A key renamed or added has to change in both functions.
std::string FeatureClassFilterStateToJson(const FeatureClassFilterState& state) {
    json object = json::object();
    object["geometryType"] = FilterListToJson(state.geometryTypes);
    object["name"] = state.namePattern.pattern().toStdString();
    object["owner"] = FilterListToJson(state.owners);
    object["srs"] = FilterListToJson(state.srs);
    object["tag"] = FilterListToJson(state.tags);
    object["zAxisDomain"] = FilterListToJson(state.zAxisDomains);
    return object.dump();
}

// Returns a complete state or throws; a half-filled one is lost with the exception. Broken syntax
// and missing fields give std::runtime_error, while a wrong type gives the JSON library's own
// exception, which derives from std::exception only, so a caller has to catch both.
FeatureClassFilterState FeatureClassFilterStateFromJson(const std::string& text) {
    // The false argument turns off exceptions in the parser, which marks a bad text as discarded
    // instead.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) throw std::runtime_error("invalid json input");
    const auto& object = document.get_ref<const json::object_t&>();
    FeatureClassFilterState state;
    state.owners = FilterListFromJson(required(object, "owner"));
    state.namePattern.setPattern(QString::fromStdString(required(object, "name").get_ref<const json::string_t&>()));
    state.geometryTypes = FilterListFromJson(required(object, "geometryType"));
    state.srs = FilterListFromJson(required(object, "srs"));
    state.zAxisDomains = FilterListFromJson(required(object, "zAxisDomain"));
    state.tags = FilterListFromJson(required(object, "tag"));
    return state;
}

}  // namespace KYR::ClientGUI
