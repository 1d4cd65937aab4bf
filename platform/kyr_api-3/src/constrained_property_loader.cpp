/*
 * Turns each row that the connection returns for a constrained property into one value object
 * holding the row's key, the source column values and its own copy of the property description.
 */
#include "kyr_api-3/constrained_property_loader.h"

namespace KYR::ClientUtils {

ConstrainedTableAttributeValListPtr ConstrainedPropertyLoader::getConstrainedPropertyValues(
    const ConstrainedObjectPropertyDesc& property) const {
    Utils::checkPointer(m_connection);
    auto list = makeList<ConstrainedTableAttributeVal>();
    for (const auto& row : m_connection->GetConstrainedPropertyValues(property)) {
        // Null rows are skipped, so the list can be shorter than the result set.
        if (!row) continue;
        ConstrainedTableAttributeValPtr value(new ConstrainedTableAttributeVal);
        value->desc.reset(new ConstrainedObjectPropertyDesc(property));
        for (const auto& [name, cell] : *row) {
            if (cell && cell->desc && cell->desc->isPrimaryKey) value->keyValues.push_back(cell->value);
        }
        // Set only for a key of exactly one column; with none or several, callers have to use
        // `keyValues`.
        if (value->keyValues.size() == 1) value->value = value->keyValues.front();
        for (const auto& column : property.sourceColumns) {
            auto cell = row->find(column);
            // A source column absent from a row ends the whole load with an exception, and the
            // values collected so far are discarded.
            if (cell == row->end()) {
                exceptions::ColumnNotFound error("Column not found: " + column, 1);
                error.column = column;
                throw error;
            }
            // A column that is present but has a null cell still adds an entry to both lists, so
            // index i in each matches `sourceColumns[i]`.
            value->values.push_back(cell->second ? cell->second->value : boost::any());
            value->sourceValues.push_back(cell->second);
        }
        list->push_back(value);
    }
    return list;
}

}  // namespace KYR::ClientUtils
