#pragma once
// The window that lists the query filters stored on the server and deletes the chosen ones.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

namespace KYR::ClientGUI {

/// A stored query filter as the window lists it: "owner.name" and its id on the server.
struct QueryFilterInfo {
    QString name;
    std::int64_t id = -1;
};

class ManageQueryFiltersWidget : public QWidget {
    Q_OBJECT
public:
    explicit ManageQueryFiltersWidget(QWidget* parent = nullptr);
    /// Appends one row per filter, in the given order.
    void setData(const std::vector<QueryFilterInfo>& filters);

private slots:
    /// Deletes the selected filters in one blocking task; the rows of the deleted ones go, a
    /// report lists the failures.
    void deleteSelectedQueryFilters();

private:
    QListWidget* listWidgetQueryFilters;
    QPushButton* pushButtonDelete;
};

class ManageQueryFiltersDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit ManageQueryFiltersDialog(QWidget* parent = nullptr);
    void setData(const std::vector<QueryFilterInfo>& filters);
    ManageQueryFiltersWidget* widget() const { return m_widget; }

private:
    ManageQueryFiltersWidget* m_widget;
};

}  // namespace KYR::ClientGUI
