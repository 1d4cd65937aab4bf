#pragma once
// The value history of an object property in a table, with a row menu that asks for an older
// value to be restored (the receiver of `restoreValueAtRequested` restores it).

#include <QModelIndex>
#include <QWidget>

class QAbstractItemModel;
class QAction;
class QGridLayout;
class QMenu;
class QTableView;

namespace KYR::ClientGUI {

class VersionedObjectPropertyWidget : public QWidget {
    Q_OBJECT
public:
    /// The parent is not used: the caller's dialog adopts the widget as its content.
    explicit VersionedObjectPropertyWidget(QWidget* parent);
    void setModel(QAbstractItemModel* model);
    void hideColumn(int column);

    QGridLayout* layout = nullptr;
    QTableView* tableView = nullptr;

signals:
    void restoreValueAtRequested(const QModelIndex& index);

protected slots:
    void showContextMenu(const QPoint& pos);

protected:
    /// Runs the menu at a global position (replaceable where no user answers).
    virtual QAction* runMenu(QMenu& menu, const QPoint& globalPos);
};

}  // namespace KYR::ClientGUI
