#pragma once
// Builds feature tables for tests: a class with typed columns and rows of values, loaded the way
// the loaders fill them (columns named "id" in any case become the key).

#include "kyr_gui/frame/display.h"
#include "kyr_gui/tables/feature_class_model.h"

#include <boost/make_shared.hpp>

#include <QVariant>

#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

struct TableColumn {
    std::string name;
    DataType type;
};

inline ClientUtils::TableAttributeDescPtr columnDesc(const TableColumn& column) {
    auto desc = boost::make_shared<ClientUtils::ObjectPropertyDesc>();
    desc->name = column.name;
    desc->type = column.type;
    return desc;
}

/// One row per entry of `rows` (an invalid QVariant is NULL), each with a feature of geometry id
/// 100 + row; `locks` gives the rows' lock states (LOCK_NONE where missing).
inline FeatureClassModelData makeTableData(const ClientUtils::FeatureClassDetailedDescPtr& featureClass,
                                           const std::vector<TableColumn>& columns,
                                           const std::vector<std::vector<QVariant>>& rows,
                                           const std::vector<int>& locks = {}, const std::vector<bool>& hulls = {}) {
    FeatureClassModelData data;
    data.detailedDesc = featureClass;
    std::vector<ClientUtils::TableAttributeDescPtr> descs;
    for (const auto& column : columns) descs.push_back(columnDesc(column));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        FeatureTableRow row;
        row.feature = boost::make_shared<ClientUtils::FeatureDesc>();
        row.feature->id = row.feature->geometryId = ClientUtils::Id(100 + r);
        row.feature->name = "feature " + std::to_string(r);
        row.locks = ClientUtils::makeList<ClientUtils::LockInfo>();
        const int lock = r < locks.size() ? locks[r] : ClientUtils::LOCK_NONE;
        row.feature->lockState = lock;
        if (lock != ClientUtils::LOCK_NONE) {
            auto info = boost::make_shared<ClientUtils::LockInfo>();
            info->lockState = lock == ClientUtils::LOCK_LOCKED ? 1 : 2;
            row.locks->push_back(info);
        }
        row.hasHull = r < hulls.size() && hulls[r];
        row.values = boost::make_shared<ClientUtils::Record>();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QVariant v = c < rows[r].size() ? rows[r][c] : QVariant();
            (*row.values)[columns[c].name] = boost::make_shared<ClientUtils::TableAttributeVal>(
                descs[c], v.isValid() ? TableAttributeValAnyFromQVariant(v, columns[c].type) : boost::any());
        }
        data.featureData.push_back(row);
    }
    data.records = buildTableRecords(data.featureData);
    return data;
}

/// The number of edited cells of a table.
inline std::size_t modifiedCells(const TableModel& model) {
    std::size_t count = 0;
    for (const auto& record : *model.getRecords())
        for (int c = 0; c < record->size(); ++c) count += record->isModified(c) ? 1 : 0;
    return count;
}

}  // namespace KYR::ClientGUI::testing
