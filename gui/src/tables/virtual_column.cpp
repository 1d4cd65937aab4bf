/*
 * Stores the cells of a table column in memory: for each row a map from Qt role to value, and the
 * row's item flags. Both lists are resized together by setRowCount, which fills new rows from the
 * column's defaults, so it has to run before a row is read or written. Reading or writing a row
 * out of range throws.
 */
#include "kyr_gui/tables/virtual_column.h"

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

#include "table_values.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;
using namespace table_values;

// ---- virtual columns ----------------------------------------------------------------------------

VirtualColumn::VirtualColumn(QString name_, bool hidden_) : name(std::move(name_)), hidden(hidden_) {}

void VirtualColumn::checkRow(int row) const {
    if (row < 0 || row >= int(rowData.size())) fail("row out of bounds");
}

Qt::ItemFlags VirtualColumn::getFlags(int row) const {
    checkRow(row);
    return rowFlags[std::size_t(row)];
}

QVariant VirtualColumn::data(int role, int row) const {
    checkRow(row);
    const auto& map = rowData[std::size_t(row)];
    const auto it = map.find(role);
    return it == map.end() ? QVariant() : it->second;
}

bool VirtualColumn::isModified(int) const { return false; }

void VirtualColumn::setRowCount(int rows) {
    // Rows that remain keep their contents and only added ones copy the defaults; a negative count
    // empties the column.
    rowData.resize(std::size_t(std::max(rows, 0)), defaultData);
    rowFlags.resize(std::size_t(std::max(rows, 0)), defaultFlags);
}

void VirtualColumn::onInserted() {}

bool VirtualColumn::setData(int role, int row, const QVariant& value) {
    // This read also checks the row, which makes the unchecked access below valid. Naming the
    // class bypasses overrides, so the comparison is with the stored value. An unchanged value
    // returns false.
    if (VirtualColumn::data(role, row) == value) return false;
    rowData[std::size_t(row)][role] = value;
    return true;
}

void VirtualColumn::setFlags(Qt::ItemFlags flags, int row) {
    checkRow(row);
    rowFlags[std::size_t(row)] = flags;
}

void VirtualColumn::setFlag(Qt::ItemFlags flags, bool on, int row) {
    // Row -1 stands for the whole column: the default changes for rows added later, then each
    // existing row is changed in turn.
    if (row == -1) {
        defaultFlags = on ? defaultFlags | flags : defaultFlags & ~flags;
        for (int r = 0; r < int(rowFlags.size()); ++r) setFlag(flags, on, r);
        return;
    }
    const Qt::ItemFlags current = VirtualColumn::getFlags(row);
    setFlags(on ? current | flags : current & ~flags, row);
}

void VirtualColumn::setCheckable(bool on) {
    setFlag(Qt::ItemIsUserCheckable, on, -1);
    // Qt draws a check box only where this role holds a value, so the flag alone is not enough.
    // Existing ticks are reset.
    defaultData[Qt::CheckStateRole] = int(Qt::Unchecked);
    for (auto& map : rowData) map[Qt::CheckStateRole] = int(Qt::Unchecked);
}

}  // namespace KYR::ClientGUI
