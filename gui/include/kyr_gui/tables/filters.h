#pragma once
// Filter states of the feature tables and of the feature-class lists, the decisions they make and
// the JSON text under which a feature-class filter is saved inside a query filter.

#include "kyr_api-3/records.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace KYR::ClientGUI {

/// One candidate value of a criterion; enabled values pass.
struct FilterListItem {
    QString value;
    bool isEnabled = true;
    friend bool operator==(const FilterListItem&, const FilterListItem&) = default;
};
using FilterList = std::vector<FilterListItem>;

/// Some entry holds exactly `value` and is enabled.
bool FilterListContains(const FilterList& list, const QString& value);
/// Some entry is disabled.
bool FilterListRestricts(const FilterList& list);
void FilterListReset(FilterList& list);

/// A wildcard pattern that the whole text must match; empty means no restriction.
struct PatternFilter {
    explicit PatternFilter(const QString& pattern = QString());
    void setPattern(const QString& pattern);
    QString pattern() const { return m_pattern; }
    bool matches(const QString& text) const;
    bool isActive() const { return !m_pattern.isEmpty(); }
    void reset();
    Qt::CaseSensitivity caseSensitivity() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);

private:
    QString m_pattern;
    QRegularExpression m_expression;
};

/// A wildcard pattern on one chosen column; entry 0 of the columns stands for "no column".
struct AttributeFilter {
    explicit AttributeFilter(const QStringList& columns = {}, int activeColumnIndex = 0,
                             const QString& pattern = QString());
    void set(const QString& pattern, int activeColumnIndex);
    QStringList columns() const { return m_columns; }
    QString pattern() const { return m_pattern; }
    int activeColumnIndex() const { return m_activeColumnIndex; }
    QString activeColumnName() const;
    bool isActive() const { return m_activeColumnIndex >= 1 && !m_pattern.isEmpty(); }
    bool matches(const QString& text) const;
    void reset();
    Qt::CaseSensitivity caseSensitivity() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);

private:
    QStringList m_columns;
    int m_activeColumnIndex = 0;
    QString m_pattern;
    QRegularExpression m_expression;
};

/// The filter of one feature table: name, lock and hull states, one attribute column.
struct FeatureFilterState {
    FeatureFilterState(const QString& namePattern, FilterList lockList, FilterList hullList,
                       const QStringList& columns);
    void reset();
    bool isActive() const;

    PatternFilter nameFilter;
    FilterList lockList;
    FilterList hullList;
    AttributeFilter attributeFilter;
};

/// The filter of the feature-class lists.
struct FeatureClassFilterState {
    FilterList owners;
    PatternFilter namePattern;
    FilterList geometryTypes;
    FilterList srs;
    FilterList zAxisDomains;
    FilterList tags;
};

FeatureClassFilterState FeatureClassFilterStateFromFeatureClasses(const std::vector<ClientUtils::FeatureClassDescPtr>& classes,
                                                                  const Geometry::SRSItemDescList& srsList);
bool IsFeatureClassAccepted(const FeatureClassFilterState& state, const ClientUtils::FeatureClassDesc& featureClass,
                            const Geometry::SRSItemDescList& srsList);
bool IsAnyCriterionEnabled(const FeatureClassFilterState& state);
void ResetFeatureClassFilterState(FeatureClassFilterState& state);
/// The target takes over the source's choices for the values both hold, and its name pattern.
void ApplyFeatureClassFilterState(FeatureClassFilterState& target, const FeatureClassFilterState& source);
/// Compact JSON, keys in byte order.
std::string FeatureClassFilterStateToJson(const FeatureClassFilterState& state);
/// Throws `std::runtime_error` for invalid or incomplete text.
FeatureClassFilterState FeatureClassFilterStateFromJson(const std::string& text);

}  // namespace KYR::ClientGUI
