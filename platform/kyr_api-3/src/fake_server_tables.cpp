/*
 * Loads tables, views, parent links and textures into the in-memory state, and keeps the log of
 * requests and the preset cuts. The stored data is guarded by m_mutex, the log and the cuts by
 * m_requestMutex. Tables are found by full name and must exist before a view is made on them;
 * likewise features must exist before they get a parent or a texture. Reads hand out copies, so
 * callers can use them after the lock is released.
 */
#include "fake_state.h"

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;

void FakeServer::addTable(const TableDescription& table, const ColumnDescriptionList& columns,
                          const std::vector<std::map<std::string, boost::any>>& rows) {
    std::lock_guard lock(m_mutex);
    TableRec rec;
    rec.desc = table;
    // An explicit full name wins. Otherwise schema "geo" and table "wells" give "geo.wells", and
    // an empty schema gives just "wells".
    if (rec.desc.fullTableName.empty()) {
        rec.desc.fullTableName = table.schema.empty() ? table.tableName : table.schema + "." + table.tableName;
    }
    rec.columns = columns;
    for (const auto& row : rows) {
        Record record;
        // The columns decide what a record holds: a column missing from the row gets an empty
        // value, and a row key that matches no column is dropped.
        for (const auto& column : columns) {
            TableAttributeDescPtr desc(new TableAttributeDesc(column.name, rec.desc.fullTableName, column.type, 1, false,
                                                              "", -1, kInvalidId));
            desc->isPrimaryKey = column.name == table.keyColumn;
            auto value = row.find(column.name);
            record[column.name] = TableAttributeValPtr(
                new TableAttributeVal(desc, value == row.end() ? boost::any() : value->second));
        }
        rec.rows.push_back(std::move(record));
    }
    // A table already stored under this name is replaced. The key is looked up before the move
    // assignment empties rec, so using both in one statement works.
    m_state->tables[rec.desc.fullTableName] = std::move(rec);
}

void FakeServer::addView(const std::string& view, const std::string& table) {
    std::lock_guard lock(m_mutex);
    auto it = m_state->tables.find(table);
    if (it == m_state->tables.end()) throw ex::KYRNotFound("Table not found: " + table, 1);
    // A view copies the description and columns as they are now, so later changes to the table's
    // columns do not reach it. Its rows stay empty; viewOf leads to the entry it was made on.
    TableRec rec;
    rec.desc = it->second.desc;
    rec.desc.fullTableName = view;
    rec.desc.tableName = view;
    rec.desc.isView = true;
    rec.columns = it->second.columns;
    rec.viewOf = it->second.desc.fullTableName;
    m_state->tables[view] = std::move(rec);
}

void FakeServer::setParentFeature(Id childGeometryId, Id parentGeometryId) {
    std::lock_guard lock(m_mutex);
    auto child = m_state->features.find(childGeometryId);
    // Both ids are checked before anything is written, so a failed call leaves the child
    // unchanged.
    if (child == m_state->features.end() || !m_state->features.contains(parentGeometryId)) {
        throw ex::GeometryIdUnknown("Unknown geometry id.", 1);
    }
    child->second.desc.parentGeometryId = parentGeometryId;
}

void FakeServer::setTexture(Id geometryId, const std::string& storedName, const std::string& content) {
    std::lock_guard lock(m_mutex);
    if (!m_state->features.contains(geometryId)) throw ex::GeometryIdUnknown("Unknown geometry id.", 1);
    // Content and stored name live in two maps with the same key and are written together. An
    // entry in textures is what makes Access::describe report a texture.
    m_state->textures[geometryId] = content;
    m_state->textureNames[geometryId] = storedName;
}

std::vector<Record> FakeServer::tableRows(const std::string& table) {
    std::lock_guard lock(m_mutex);
    auto it = m_state->tables.find(table);
    if (it == m_state->tables.end()) throw ex::KYRNotFound("Table not found: " + table, 1);
    return it->second.rows;
}

std::vector<FakeServer::Request> FakeServer::requests() const {
    std::lock_guard lock(m_requestMutex);
    return m_requests;
}

// Passing an empty optional removes the preset, which differs from an empty list: that one is a
// preset with no cuts.
void FakeServer::setCannedCuts(std::optional<std::vector<FeatureCut>> cuts) {
    std::lock_guard lock(m_requestMutex);
    m_cannedCuts = std::move(cuts);
}

std::optional<std::vector<FeatureCut>> FakeServer::cannedCuts() const {
    std::lock_guard lock(m_requestMutex);
    return m_cannedCuts;
}

void FakeServer::recordRequest(Request request) {
    std::lock_guard lock(m_requestMutex);
    m_requests.push_back(std::move(request));
}

}  // namespace KYR::ClientUtils
