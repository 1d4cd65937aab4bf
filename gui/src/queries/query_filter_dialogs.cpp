/*
 * Lists the stored query filters and deletes the highlighted ones on the server. The dialog wraps
 * the widget and hands the filters on to it; the widget keeps each filter's id in its list row,
 * and both the server call and the later removal of rows go by that id. Deletion has two steps: a
 * worker deletes the filters one at a time and notes each outcome, then a callback takes the
 * deleted rows out of the list and shows a report. The steps exchange their data through shared
 * pointers, so the worker's code does not touch the widget.
 */
#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/exceptions.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>

#include <boost/make_shared.hpp>

#include <set>

namespace KYR::ClientGUI {

ManageQueryFiltersWidget::ManageQueryFiltersWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ManageQueryFiltersWidget"));
    setWindowTitle(tr("Form"));
    auto* grid = new QGridLayout(this);
    listWidgetQueryFilters = new QListWidget(this);
    listWidgetQueryFilters->setObjectName(QStringLiteral("listWidgetQueryFilters"));
    // Several rows can be highlighted at once; deleteSelectedQueryFilters() handles them in one
    // task.
    listWidgetQueryFilters->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Room for a few names, however small the dialog is made.
    listWidgetQueryFilters->setMinimumSize(240, 120);
    grid->addWidget(listWidgetQueryFilters, 0, 0);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    // The expanding spacer takes up the free width and so pushes the button to the far end of the
    // row.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButtonDelete = new QPushButton(tr("Delete"), this);
    pushButtonDelete->setObjectName(QStringLiteral("pushButtonDelete"));
    pushButtonDelete->setToolTip(tr("Delete the highlighted query filter(s)"));
    row->addWidget(pushButtonDelete);
    grid->addLayout(row, 1, 0);
    connect(pushButtonDelete, &QPushButton::clicked, this, &ManageQueryFiltersWidget::deleteSelectedQueryFilters);
}

// Rows are appended to those already there, so this expects an empty list: a second call with the
// same filters would show them twice.
void ManageQueryFiltersWidget::setData(const std::vector<QueryFilterInfo>& filters) {
    for (const auto& filter : filters) {
        // Given the list as its parent, the item inserts itself there and is owned by the list.
        auto* item = new QListWidgetItem(filter.name, listWidgetQueryFilters);
        // The id is stored as a qlonglong under Qt::UserRole and read back with toLongLong() when
        // deleting; role and type have to agree in both places.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(filter.id));
    }
}

void ManageQueryFiltersWidget::deleteSelectedQueryFilters() {
    const auto selected = listWidgetQueryFilters->selectedItems();
    if (selected.isEmpty()) return;
    // The rows are read here, in the GUI thread; the worker sees only names and ids, and the rows
    // of the deleted filters are removed by id once it has ended.
    struct Target {
        std::string name;
        std::int64_t id;
    };
    auto targets = std::make_shared<std::vector<Target>>();
    for (const auto* item : selected)
        targets->push_back({ToStdString(item->text()), item->data(Qt::UserRole).toLongLong()});
    // Ids of the filters the server has deleted; the callback goes by this list, not by the
    // report, to decide which rows disappear.
    auto deleted = std::make_shared<std::vector<std::int64_t>>();
    auto report = std::make_shared<std::vector<TaskInfo>>();
    auto pool = Catalog::getInstance()->getConnectionPool();
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = std::make_shared<bool>(false);
    // The report names the filters deleted before a Stop too: it waits for the work's end.
    callServerThen(
        this, tr("Delete Selected Query Filters"),
        [pool, targets, deleted, report, ran] {
            *ran = true;
            ClientUtils::NetworkPtr connection;
            for (const auto& target : *targets) {
                try {
                    // The connection is acquired for the first filter and reused for the rest. As
                    // this happens inside the try, a failed acquire is reported for that filter
                    // and attempted again for the next one.
                    if (!connection) connection = pool->acquire();
                    connection->deleteQueryFilter(target.id);
                    // Noted after the server call has returned, so a filter whose deletion threw
                    // keeps its row.
                    deleted->push_back(target.id);
                    report->push_back(TaskInfo::succeeded(target.name));
                } catch (const exceptions::KYRRuntimeException& error) {
                    report->push_back(TaskInfo::failed(target.name, error.what()));
                } catch (...) {
                    report->push_back(TaskInfo::failed(target.name, "Unknown error"));
                }
            }
        },
        [this, targets, deleted, report, ran](const ServerAnswer&) {
            // A deletion that never ran deleted nothing: each filter is reported as interrupted.
            if (!*ran)
                for (const auto& target : *targets) report->push_back(TaskInfo::failed(target.name, "Task Interrupted"));
            const std::set<std::int64_t> gone(deleted->begin(), deleted->end());
            // Walking from the last row upwards means that taking a row out does not shift those
            // still to be checked: after row 2 of 0 to 3 is removed, row 1 comes next and has not
            // moved.
            for (int row = listWidgetQueryFilters->count() - 1; row >= 0; --row) {
                if (gone.count(listWidgetQueryFilters->item(row)->data(Qt::UserRole).toLongLong()))
                    delete listWidgetQueryFilters->takeItem(row);
            }
            ReportTexts texts;
            texts.title = tr("Error Report");
            texts.succeededHeading = tr("The following items succeeded");
            texts.failedHeading = tr("The following items failed");
            ShowReportDialog(*report, texts, this);
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

ManageQueryFiltersDialog::ManageQueryFiltersDialog(QWidget* parent) : KYRDialog(parent, CloseButton, false) {
    m_widget = new ManageQueryFiltersWidget(this);
    SetContentWidget(m_widget);
    setWindowTitle(QStringLiteral("Manage Query Filters"));
    // The frame is found by its object name; if there is none, the margins simply stay as they
    // are.
    if (auto* frame = findChild<QFrame*>(QStringLiteral("frame_content"))) {
        frame->setContentsMargins(0, 0, 0, 0);
        if (frame->layout()) frame->layout()->setContentsMargins(0, 0, 0, 0);
    }
}

void ManageQueryFiltersDialog::setData(const std::vector<QueryFilterInfo>& filters) { m_widget->setData(filters); }

}  // namespace KYR::ClientGUI
