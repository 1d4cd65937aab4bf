/*
 * Shows the features of one feature class in a widget and wraps that widget in a dialog. The table
 * itself is plugged in through setTable, and until that happens applying, discarding and
 * refreshing do nothing. Deletion is run by a task that collects one result per feature for a
 * closing report, while locks are removed directly in the calling thread after an administrator
 * logon. Both reload the table afterwards. The dialog turns its accept and reject into applying or
 * discarding the table's changes, and a close request from the widget counts as a reject.
 */
#include "kyr_gui/feature_browser.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"
#include "kyr_gui/logon_dialog.h"
#include "kyr_gui/main_window.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/task_report.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

FeatureBrowserTable::~FeatureBrowserTable() = default;

// Builds the layout in code: a label row on top and below it a splitter with the table side on the
// left and a scroll area on the right. The widgets belong to their Qt parents, which delete them,
// so the raw member pointers need no delete.
SelectFeaturesWidget::SelectFeaturesWidget(QWidget* parent, NetworkPtr connection, QtClientMainWindow* mainWindow,
                                           const FeatureClassDesc& featureClass, NetworkPtr secondConnection)
    : QWidget(parent), m_connection(std::move(connection)), m_secondConnection(std::move(secondConnection)),
      m_mainWindow(mainWindow), m_class(featureClass) {
    setObjectName(QStringLiteral("widget_selectFeatures"));
    setWindowTitle(QStringLiteral("Form"));
    resize(951, 499);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    label_theme = new QLabel(tr("<b>Theme</b>: Default"), this);
    label_theme->setObjectName(QStringLiteral("label_theme"));
    label_theme->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    cmb_kind_to_show = new QComboBox(this);
    cmb_kind_to_show->setObjectName(QStringLiteral("cmb_kind_to_show"));
    cmb_kind_to_show->hide();
    grid->addWidget(label_theme, 0, 0);
    grid->addWidget(cmb_kind_to_show, 0, 1);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    grid->addWidget(splitter, 1, 0, 1, 2);
    layoutWidget = new QWidget(splitter);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    auto* inner = new QGridLayout(layoutWidget);
    inner->setObjectName(QStringLiteral("gridLayout"));
    inner->setContentsMargins(0, 0, 0, 0);
    // Reserves the place for the table. Until setTable supplies one, m_noTable fills this slot;
    // the table's widget later goes into the same layout, so the slot must have a layout from the
    // start.
    m_tableSlot = new QWidget(layoutWidget);
    m_tableSlot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* slotLayout = new QGridLayout(m_tableSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_noTable = new QLabel(tr("The feature table is not available yet."), m_tableSlot);
    m_noTable->setAlignment(Qt::AlignCenter);
    slotLayout->addWidget(m_noTable, 0, 0);
    inner->addWidget(m_tableSlot, 0, 0, 1, 3);
    checkBox_hideColumns = new QCheckBox(tr("Hide &default columns"), layoutWidget);
    checkBox_hideColumns->setObjectName(QStringLiteral("checkBox_hideColumns"));
    checkBox_hideColumns->setChecked(true);
    checkBox_hideColumns->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btn_clipboardInserter = new QPushButton(QIcon(QStringLiteral(":/images/resources/paste_plain.png")),
                                            tr("&Edit via Clipoard ..."), layoutWidget);
    btn_clipboardInserter->setObjectName(QStringLiteral("btn_clipboardInserter"));
    // A protected class offers no clipboard editing. This is decided once, at construction.
    btn_clipboardInserter->setVisible(!m_class.getIsProtected());
    btn_filter = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel.png")), QString(), layoutWidget);
    btn_filter->setObjectName(QStringLiteral("btn_filter"));
    inner->addWidget(checkBox_hideColumns, 1, 0);
    inner->addWidget(btn_clipboardInserter, 1, 1);
    inner->addWidget(btn_filter, 1, 2);
    splitter->addWidget(layoutWidget);
    rightWidgetArea = new QScrollArea(splitter);
    rightWidgetArea->setObjectName(QStringLiteral("rightWidgetArea"));
    rightWidgetArea->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    rightWidgetArea->setMaximumWidth(340);
    rightWidgetArea->setFrameShape(QFrame::NoFrame);
    rightWidgetArea->setWidgetResizable(true);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns and deletes it.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(0, 0, 210, 448);
    rightWidgetArea->setWidget(scrollAreaWidgetContents);
    // Disabling the area also disables the widgets inside it, as Qt passes the state down to
    // children.
    rightWidgetArea->setEnabled(false);
    splitter->addWidget(rightWidgetArea);
}

SelectFeaturesWidget::~SelectFeaturesWidget() = default;

// Takes ownership of the table and destroys the one held before. Null is allowed: the placeholder
// text comes back, and applyChanges, discardChanges and refresh turn into no-ops. The placeholder
// is switched by the new value, so the move has to come first.
void SelectFeaturesWidget::setTable(std::unique_ptr<FeatureBrowserTable> table) {
    m_table = std::move(table);
    m_noTable->setVisible(!m_table);
    if (m_table && m_table->widget()) m_tableSlot->layout()->addWidget(m_table->widget());
}

void SelectFeaturesWidget::applyChanges() {
    if (m_table) m_table->applyChanges();
}

void SelectFeaturesWidget::discardChanges() {
    if (m_table) m_table->discardChanges();
}

void SelectFeaturesWidget::refresh() {
    if (m_table) m_table->reload();
}

// Confirms the deletion and then hands it to the TaskManager. A missing connection throws, a null
// list is only logged, an empty list ends silently, and an answer other than Yes leaves the
// features untouched.
void SelectFeaturesWidget::DeleteFeatures(FeatureDescListPtr deletionList) {
    if (!m_connection)
        throw ex::NoConnection("bad pointer.", 1);
    m_reportAsyncFailure = true;
    if (!deletionList) {
        Console::SendDebug("SelectFeaturesWidget::DeleteFeatures(): Can not delete features. FeatureDescListPtr is invalid.");
        return;
    }
    if (deletionList->empty()) return;
    if (askUser(QMessageBox::Warning, this, QString(),
                tr("All the %1 selected objects will be removed. They getting removed from commit history, too. "
                   "Deletion can't be undone.")
                    .arg(deletionList->size()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No, tr("Are you sure to continue?")) != QMessageBox::Yes)
        return;
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    // Stays valid when the task is moved into the manager at the end, since the move only passes
    // on ownership. The run method needs it to reach its own task for labels, progress and
    // interruption.
    Task* raw = task.get();
    // Filled by the run method and read by the report callback, so it has to outlive this function
    // and is shared between the two.
    auto results = std::make_shared<std::vector<TaskInfo>>();
    results->reserve(deletionList->size());
    // Shares the caller's list instead of copying it, so the list must not be changed while the
    // task runs.
    const FeatureDescListPtr features = deletionList;
    task->setLabel(tr("Deleting features"));
    task->setBlocking(true);
    task->setStoppable(true);
    // One progress part per feature: with ten features there are ten parts, and a pass through the
    // loop below finishes one whether its deletion succeeded or failed.
    task->progress().setUndetermined(false, int(features->size()));
    task->setAsyncRunMethod([raw, features, results] {
        // Fetched inside the run method, so the task works with the connection the catalog gives
        // for a thread and not with m_connection.
        auto connection = Catalog::getInstance()->getThreadConnection();
        // Declared outside the try so that the interruption handler knows where the loop stopped.
        // With five features and a stop at index 2, results already holds the entries for 0 and 1,
        // and the handler adds 2, 3 and 4, which again makes one entry per feature.
        std::size_t done = 0;
        try {
            for (; done < features->size(); ++done) {
                const auto& feature = (*features)[done];
                // Asked before the feature is touched and outside the inner try, so an
                // interruption goes straight to the outer handler.
                raw->interruptionPoint();
                const std::string name = feature ? feature->getName() : std::string();
                raw->setLabel(QStringLiteral("Deleting feature %1").arg(ToQString(name)));
                // A failed feature must not end the run: the handlers turn its error into a report
                // entry and the loop goes on. The specific kinds stand before the general ones
                // because the first matching handler wins.
                try {
                    // Raised as an exception so that a null entry reaches the report like other
                    // failures, under an empty name.
                    if (!feature) throw ex::KYRRuntimeException("invalid pointer", 1);
                    connection->DeleteFeature(*feature, false);
                    results->push_back(TaskInfo::succeeded(name));
                } catch (const ex::NodeStillLinkedTo& e) {
                    results->push_back(TaskInfo::failed(name, "Feature linked in DiVa", e.what()));
                } catch (const ex::GeometryIsLocked& e) {
                    results->push_back(TaskInfo::failed(name, "Feature has one or more open locks", e.what()));
                } catch (const ex::KYRRuntimeException& e) {
                    results->push_back(TaskInfo::failed(name, "Other", e.what()));
                } catch (const ex::TaskInterrupted&) {
                    // Passed on, because the catch-all below would report the stop as an unknown
                    // error and carry on with the next feature.
                    throw;
                } catch (...) {
                    results->push_back(TaskInfo::failed(name, "Other", "Unknown Error"));
                }
                raw->progress().OnePartFinished();
            }
        } catch (const ex::TaskInterrupted&) {
            // What was not reached is reported as interrupted, not as an unknown error.
            for (; done < features->size(); ++done) {
                const auto& feature = (*features)[done];
                results->push_back(TaskInfo::failed(feature ? feature->getName() : std::string(), "Task Interrupted"));
            }
        }
    });
    const FeatureClassDesc cls = m_class;
    // Captures only a copy of the class description and needs nothing from this widget, so unlike
    // the next callback it is not registered with m_callbacks.
    raw->attachCallback([cls](const boost::any&) { Catalog::getInstance()->ReloadFeatureClass(cls); });
    // Captures this widget, which is why its index is handed to m_callbacks together with the
    // task's id. The results are moved into the report, so nothing may read them afterwards.
    const int index = raw->attachCallback([this, results](const boost::any&) {
        ReportTexts texts;
        texts.title = tr("Delete Feature Error Report");
        texts.succeededHeading = tr("The following features were deleted successfully");
        texts.failedHeading = tr("The following features could not be deleted");
        ShowReportDialog(std::move(*results), texts, this);
        refresh();
    });
    m_callbacks.collect(raw->id(), index);
    // Has to be the last step, because it gives the task away: label, run method and callbacks
    // must be set by then.
    manager->RunTask(std::move(task));
}

// Treats a missing connection, a null list and an empty list as DeleteFeatures does. The refresh
// at the end also happens when the logon is cancelled or is not an administrator's, but not when
// the first question is answered with No.
void SelectFeaturesWidget::ForceRemoveAllLocks(FeatureDescListPtr unlockList) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!unlockList) {
        Console::SendDebug("SelectFeaturesWidget::ForceRemoveAllLocks(): Can not remove locks. FeatureDescListPtr is invalid.");
        return;
    }
    if (unlockList->empty()) return;
    if (askUser(QMessageBox::Information, this, QString(), tr("Unlock a geometry without editing (and without a key)."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                tr("You need to login as admin, in order to give back the editing key.\n\n Continue and login as admin?")) !=
        QMessageBox::Yes)
        return;
    {
        // The administrator logon lives for this operation only.
        AdminLogonDialog dialog(this, m_connection, NetworkPtr());
        if (execDialog(dialog) == QDialog::Accepted) {
            NetworkPtr admin;
            try {
                admin = dialog.GetAdminConnection();
            } catch (const ex::NoAdminConnection&) {
                askUser(QMessageBox::Critical, this, QString(), tr("You are trying to unlock a feature without a key."),
                        QMessageBox::Ok, QMessageBox::Ok,
                        tr("Only admin can do this! The logon you specified seems not to be an admin account."));
            }
            // Still null when the logon was refused above; the whole unlock step is then skipped.
            if (admin) {
                QStringList failed;
                for (const auto& feature : *unlockList) {
                    if (!feature) continue;
                    LockInfoPtr lock;
                    // Looking up a lock and removing it have separate handlers, but either failure
                    // notes the name and moves on. If the second of three features fails, the
                    // first and third are still handled and the box names only the second.
                    try {
                        lock = admin->GetLockInfo(feature->getGeometryId());
                    } catch (const std::exception& e) {
                        Console::SendError("SelectFeaturesWidget::ForceRemoveAllLocks(): Retreiving locks from geometry " +
                                           feature->getName() + " failed. Message: " + e.what());
                        failed << ToQString(feature->getName());
                        continue;
                    }
                    // Without lock information there is nothing to remove, so the feature does not
                    // count as failed.
                    if (!lock) continue;
                    try {
                        admin->UnlockByKey(lock->getLockid());
                    } catch (const std::exception& e) {
                        Console::SendError(std::string("SelectFeaturesWidget::ForceRemoveAllLocks(): Removing a lock failed. "
                                                       "Message: ") +
                                           e.what());
                        failed << ToQString(feature->getName());
                    }
                }
                if (failed.isEmpty()) {
                    askUser(QMessageBox::Information, nullptr, QString(), tr("Unlock done."), QMessageBox::Ok,
                            QMessageBox::NoButton, tr("The Geometry can be edited by other users now."));
                } else {
                    // Not "done" when a lock stayed: the box names the features that kept theirs.
                    askUser(QMessageBox::Warning, nullptr, QString(), tr("Unlock failed for some features."),
                            QMessageBox::Ok, QMessageBox::NoButton,
                            tr("The locks of these features could not be removed:\n%1\n\nSee log for detailed information!")
                                .arg(failed.join(QStringLiteral("\n"))));
                }
            }
        }
    }
    refresh();
}

// Closing goes through RequestClose, which the dialog connects to its reject, so pending table
// changes are discarded. The signal is sent even when there is no main window.
void SelectFeaturesWidget::unlockByKey() {
    if (m_mainWindow) m_mainWindow->ReturnLocks(QStringList());
    emit RequestClose();
}

// ---- SelectFeaturesDialog ----------------------------------------------------------------------

SelectFeaturesDialog::SelectFeaturesDialog(QWidget* parent, NetworkPtr connection, QtClientMainWindow* mainWindow,
                                           const FeatureClassDesc& featureClass, NetworkPtr secondConnection)
    : KYRDialog(parent, DefaultButtons, true),
      m_content(new SelectFeaturesWidget(this, std::move(connection), mainWindow, featureClass, std::move(secondConnection))) {
    SetContentWidget(m_content);
    setWindowTitle(tr("Browse feature class: ") + ToQString(featureClass.getFullName()));
    connect(m_content, &SelectFeaturesWidget::RequestClose, this, &SelectFeaturesDialog::reject);
}

// Applies the changes before closing: if applyChanges throws, done() is not reached and the dialog
// stays open. The results 1 and 0 used here and in reject equal QDialog::Accepted and
// QDialog::Rejected.
void SelectFeaturesDialog::accept() {
    m_content->applyChanges();
    done(1);
}

void SelectFeaturesDialog::reject() {
    m_content->discardChanges();
    done(0);
}

}  // namespace KYR::ClientGUI
