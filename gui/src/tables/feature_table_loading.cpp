/*
 * Fetches the features of a class, or the children of one feature, and packs them into the data
 * from which a FeatureClassModel is built. rowOf completes each entry, buildTableRecords then
 * turns the rows into records, and readConstrainedValues comes last because it skips tables that
 * have no features yet. Records and featureData keep the same order and length, which lets the
 * model match row i to feature i.
 */
#include "kyr_gui/tables/feature_class_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/utils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <set>

#include "table_values.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;
using namespace table_values;

// ---- loading ----------------------------------------------------------------------------------

TableModel::ClientRecordListPtr buildTableRecords(std::vector<FeatureTableRow>& rows) {
    auto records = boost::make_shared<std::vector<ClientUtils::RecordPtr>>();
    for (auto& row : rows) {
        // A row without values still yields an empty record; leaving it out would shift the rows
        // after it against their features.
        if (!row.values) row.values = boost::make_shared<ClientUtils::Record>();
        for (auto& [name, value] : *row.values) {
            if (!value) continue;
            const auto desc = value->getDesc();
            auto key = boost::make_shared<TableAttributeKeyDesc>();
            // Copies the shared base part of the description into the new key description; a value
            // without a description keeps the defaults and is not a primary key.
            if (desc) static_cast<TableAttributeDesc&>(*key) = *desc;
            key->isPrimaryKey = desc && !desc->getName().empty() && sameNameIgnoringCase(desc->getName(), "id");
            value = boost::make_shared<TableAttributeVal>(key, value->getBoostAny());
        }
        records->push_back(boost::make_shared<ClientUtils::Record>(*row.values));
    }
    return records;
}

namespace {
// The locks that a feature description reports, as lock records of the lock column.
LockInfoListPtr locksOf(const FeatureDesc& feature) {
    auto locks = makeList<LockInfo>();
    if (feature.lockState == LOCK_LOCKED || feature.lockState == LOCK_PARTLY) {
        auto lock = boost::make_shared<LockInfo>();
        // Uses the numbers that FeatureLockColumn expects, 1 for complete and 2 for partly. In
        // other states the list stays empty and the row shows as free.
        lock->lockState = feature.lockState == LOCK_LOCKED ? 1 : 2;
        lock->geometryIds.push_back(feature.geometryId);
        locks->push_back(lock);
    }
    return locks;
}

// A feature whose "oname" or "id" column holds no value (the upload set none) shows its own name
// and id there, so that every row can be told apart; a stored value always wins.
void fillNameAndId(ClientUtils::Record& values, const FeatureDesc& feature) {
    // Replaces the first null cell whose name matches regardless of case and then returns, so the
    // value is moved from at most once. A missing column is not added, and a cell without a
    // description is passed over because the new value needs one.
    const auto fill = [&](const char* column, boost::any value) {
        for (auto& [name, cell] : values) {
            if (!cell || !sameNameIgnoringCase(name, column) || !cell->isNullValue()) continue;
            const auto desc = cell->getDesc();
            if (!desc) continue;
            cell = boost::make_shared<TableAttributeVal>(desc, std::move(value));
            return;
        }
    };
    if (!feature.name.empty()) fill("oname", std::string(feature.name));
    // The cast fixes the type inside boost::any, which gives a value back only as exactly the type
    // that was stored.
    fill("id", std::int64_t(feature.id));
}

FeatureTableRow rowOf(const FeatureDataPtr& data) {
    FeatureTableRow row;
    row.feature = data->feature;
    // A copy of the record, so that filling in name and id leaves the listed data as it came.
    row.values = boost::make_shared<ClientUtils::Record>(data->values);
    if (row.feature) fillNameAndId(*row.values, *row.feature);
    row.locks = data->locks;
    // A listing without lock records: the feature's lock state stands for them.
    if (!row.locks && row.feature) row.locks = locksOf(*row.feature);
    row.hasHull = data->hasHull;
    return row;
}
}  // namespace

FeatureClassModelData loadFeatureTable(const NetworkPtr& connection, const FeatureClassDesc& featureClass,
                                       const FeatureClassDetailedDescPtr& detailedDesc, Id viewedCommit) {
    Utils::checkPointer(connection);
    const auto listed = connection->ListFeatureData(featureClass);
    Utils::checkPointer(detailedDesc);
    // At an older active commit the table lists the features that commit held.
    std::set<Id> later;
    const auto created = Catalog::featuresAfterCommit(*connection, viewedCommit);
    for (const auto& f : *created)
        if (f) later.insert(f->getGeometryId());
    FeatureClassModelData data;
    // Drops features whose geometry id was created after the viewed commit: with 12 in the set,
    // listed geometries 10 and 12 give one row, 10. An entry without a feature description cannot
    // be compared and stays.
    for (const auto& entry : *listed)
        if (entry && !(entry->feature && later.contains(entry->feature->getGeometryId()))) data.featureData.push_back(rowOf(entry));
    data.records = buildTableRecords(data.featureData);
    data.detailedDesc = detailedDesc;
    readConstrainedValues(connection, data);
    return data;
}

ChildFeatureTables loadChildFeatureTables(const NetworkPtr& connection, const FeatureDescPtr& parent,
                                          const FeatureClassDetailedDescPtr& detailedDesc) {
    Utils::checkPointer(parent);
    Utils::checkPointer(connection);
    const auto children = connection->ListFeatureDataOfChildFeatures(*parent);
    Utils::checkPointer(detailedDesc);
    ChildFeatureTables tables;
    // Creates a table for each kind the class describes before looking at the children, so a kind
    // without children still appears, with no rows.
    for (const auto& [kind, properties] : detailedDesc->getSubFeatureAttributesByKindMap()) {
        (void)properties;
        if (tables.count(kind)) continue;
        FeatureClassModelData data;
        data.detailedDesc = detailedDesc;
        data.parentFeature = parent;
        data.subFeatureKind = kind;
        tables.emplace(kind, std::move(data));
    }
    const bool shapefileCollection = detailedDesc->getTags().count(FeatureClassTag::ShapefileCollection) != 0;
    for (const auto& child : *children) {
        if (!child) continue;
        const auto it = child->values.find("m_subfeature_kind");
        std::string kind;
        // A child with the kind column but no value in it is skipped, even in a shapefile
        // collection; the fixed kind stands in only where the column is absent.
        if (it != child->values.end()) {
            if (!it->second || it->second->isNullValue()) continue;
            kind = it->second->getAs<std::string>();
        } else if (shapefileCollection) {
            kind = "shp-subfeature";
        } else {
            continue;
        }
        // The lookup creates an empty entry for an unknown kind. Its missing detailedDesc tells it
        // apart from the tables prepared above, which have theirs set.
        auto& table = tables[kind];
        if (!table.detailedDesc) {
            // A kind the class does not describe (the shapefile parts): a table of its own.
            table.detailedDesc = detailedDesc;
            table.parentFeature = parent;
            table.subFeatureKind = kind;
        }
        table.featureData.push_back(rowOf(child));
    }
    // Runs after the children are distributed, so each table's records are built once from its
    // complete rows. The parent and kind are set by now, and the constraint values are therefore
    // read for the child attributes.
    for (auto& [kind, data] : tables) {
        data.records = buildTableRecords(data.featureData);
        readConstrainedValues(connection, data);
    }
    return tables;
}

}  // namespace KYR::ClientGUI
