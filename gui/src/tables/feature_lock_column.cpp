/*
 * Keeps a lock list per table row and derives from it the text, tooltip and icon of the cell.
 * setRowCount must come first, as setFeatureLock refuses rows outside that size. The display is
 * worked out when a list is set, so later changes inside the list do not show until it is set
 * again.
 */
#include "kyr_gui/tables/feature_lock_column.h"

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

// ---- lock column ------------------------------------------------------------------------------

FeatureLockColumn::FeatureLockColumn() : VirtualColumn(QStringLiteral("Lock"), false) {}

void FeatureLockColumn::setRowCount(int rows) {
    // A negative count is raised to 0, since as an unsigned size it would be enormous. Added rows
    // start with a null list.
    m_featureLocks.resize(std::size_t(std::max(rows, 0)));
    VirtualColumn::setRowCount(rows);
}

void FeatureLockColumn::setFeatureLock(int row, const LockInfoListPtr& locks) {
    if (row < 0 || row >= int(m_featureLocks.size())) fail("row out of bounds");
    m_featureLocks[std::size_t(row)] = locks;
    if (!locks || locks->empty()) {
        setData(Qt::DisplayRole, row, tr("free"));
        setData(Qt::ToolTipRole, row, tr("This feature is free for editing."));
        // Clears the icon that an earlier lock may have left on this row.
        setData(Qt::DecorationRole, row, QVariant());
    } else if (locks->front() && locks->front()->getLockState() == 1) {
        setData(Qt::DisplayRole, row, tr("locked"));
        setData(Qt::ToolTipRole, row, tr("This feature is locked complete."));
        setData(Qt::DecorationRole, row, QPixmap(QStringLiteral(":/images/resources/lock.png")));
    } else {
        setData(Qt::DisplayRole, row, tr("locked partly"));
        setData(Qt::ToolTipRole, row, tr("This feature is locked partly."));
        setData(Qt::DecorationRole, row, QPixmap(QStringLiteral(":/images/resources/lock_add.png")));
    }
}

LockInfoListPtr FeatureLockColumn::getFeatureLock(int row) const {
    if (row < 0 || row >= int(m_featureLocks.size())) fail("out of bounds");
    return m_featureLocks[std::size_t(row)];
}

}  // namespace KYR::ClientGUI
