/*
 * Shows a table of values and lets the user ask, through the signal restoreValueAtRequested, for
 * one of them to be brought back; the restoring itself is left to whoever listens. The caller
 * supplies the rows with setModel and can hide columns after that, since columns exist only once a
 * model is set. A context menu request travels from the table to showContextMenu, which runs the
 * menu and emits the index under the pointer.
 */
#include "kyr_gui/value_history.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

namespace KYR::ClientGUI {

VersionedObjectPropertyWidget::VersionedObjectPropertyWidget(QWidget* /*parent*/) : QWidget(nullptr) {
    setObjectName(QStringLiteral("VersionedObjectPropertyWidget"));
    resize(600, 400);
    layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("layout"));
    tableView = new QTableView(this);
    tableView->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(tableView, 0, 0);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->setSortingEnabled(true);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView, &QTableView::customContextMenuRequested, this, &VersionedObjectPropertyWidget::showContextMenu);
}

void VersionedObjectPropertyWidget::setModel(QAbstractItemModel* model) {
    tableView->setModel(model);
    tableView->resizeColumnToContents(0);
}

void VersionedObjectPropertyWidget::hideColumn(int column) { tableView->hideColumn(column); }

QAction* VersionedObjectPropertyWidget::runMenu(QMenu& menu, const QPoint& globalPos) { return menu.exec(globalPos); }

// A request below the last row gives an invalid index and so no menu. When the menu is dismissed
// without a choice, exec returns null and nothing is emitted.
void VersionedObjectPropertyWidget::showContextMenu(const QPoint& pos) {
    const QModelIndex index = tableView->indexAt(pos);
    if (!index.isValid()) return;
    QMenu menu(this);
    menu.addAction(tr("Restore Value"));
    if (runMenu(menu, tableView->mapToGlobal(pos))) emit restoreValueAtRequested(index);
}

}  // namespace KYR::ClientGUI
