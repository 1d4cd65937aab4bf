/*
 * Collects the outcomes of a batch of keyed tasks and, once none is pending, shows the user what
 * failed or finished with warnings. Register marks a key pending, and the Set methods all go
 * through finish, which hands a copy of the entries to the waiting handlers when the last key is
 * done. ShowReportWhenDone is such a handler: it moves the work to the application's thread, where
 * ShowReportDialog builds the window. ReportDialogText later reads the report back from that
 * window's widgets by object name. A batch should be registered before its first outcomes come in,
 * since handlers run as soon as the pending set is empty.
 */
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/exceptions.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

namespace KYR::ClientGUI {

// The first matching cast wins, so an exception derived from a type tested earlier gets that
// type's text, and a more specific type has to be tested before its base. A plain
// std::runtime_error matches none of them and gives "Other".
std::string failureCause(const std::exception& e) {
    namespace ex = KYR::exceptions;
    if (dynamic_cast<const ex::PermissionDenied*>(&e)) return "Permission denied";
    if (dynamic_cast<const ex::NameAlreadyExists*>(&e)) return "Name already exists";
    if (dynamic_cast<const ex::GeometryIsLocked*>(&e)) return "Already locked";
    if (dynamic_cast<const ex::KYRNotFound*>(&e)) return "Not found on the server";
    if (dynamic_cast<const ex::KYRInvalidArgument*>(&e)) return "Invalid data";
    if (dynamic_cast<const ex::FileOpenProblem*>(&e)) return "File problem";
    if (dynamic_cast<const ex::NoConnection*>(&e)) return "Connection Lost";
    return "Other";
}

// Registering a key again makes it pending again but keeps its existing entry: key 7 registered as
// "a" and then as "b" is still reported as "a".
void TaskInfoCollector::Register(int key, const std::string& item) {
    std::lock_guard lock(m_mutex);
    if (!m_entries.count(key)) m_entries.emplace(key, TaskInfo::pending(item));
    m_pending.insert(key);
}

// Common path of all the Set methods. The entry is changed and the pending set checked under one
// lock, so exactly one caller sees the set become empty and runs the handlers.
void TaskInfoCollector::finish(int key, const std::function<void(TaskInfo&)>& change) {
    std::vector<std::function<void(std::vector<TaskInfo>)>> handlers;
    std::vector<TaskInfo> entries;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending.erase(key)) return;  // the first outcome of a key wins
        // Register creates the entry before it marks the key pending, so the lookup finds an
        // existing entry here and does not create a blank one.
        change(m_entries[key]);
        if (!m_pending.empty()) return;
        m_doneCondition.notify_all();
        // Swapping empties the member list, so a handler runs once even if keys are registered
        // later and the set empties a second time.
        handlers.swap(m_handlers);
        for (const auto& [k, entry] : m_entries) entries.push_back(entry);
    }
    // The handlers run on the thread that reported the last outcome, after the lock is released,
    // so they may call the collector themselves. A thread in WaitUntilDone can wake before they
    // have run.
    for (auto& handler : handlers) handler(entries);
}

// Capturing by reference is enough here and in the other Set methods, because finish applies the
// change before it returns and does not store it.
void TaskInfoCollector::SetFailed(int key, const std::string& cause, const std::string& detail) {
    finish(key, [&](TaskInfo& info) { info.setFailed(cause, detail); });
}
void TaskInfoCollector::SetFailed(int key, const std::string& cause) {
    finish(key, [&](TaskInfo& info) { info.setFailed(cause); });
}
void TaskInfoCollector::SetSucceeded(int key) {
    finish(key, [](TaskInfo& info) { info.setSucceeded(); });
}
void TaskInfoCollector::SetSucceeded(int key, const std::string& detail) {
    finish(key, [&](TaskInfo& info) { info.setSucceeded(detail); });
}

void TaskInfoCollector::SetIncomplete(int key, const std::string& cause, const std::string& detail) {
    finish(key, [&](TaskInfo& info) { info.setIncomplete(cause, detail); });
}

// Returns at once when nothing is pending, which includes a collector that never had a key
// registered. The predicate also covers spurious wake-ups.
void TaskInfoCollector::WaitUntilDone() {
    std::unique_lock lock(m_mutex);
    m_doneCondition.wait(lock, [this] { return m_pending.empty(); });
}

// The handler runs either right here on the caller's thread, when nothing is pending, or later on
// the thread that finishes the last key. It must therefore not assume a particular thread.
void TaskInfoCollector::onDone(std::function<void(std::vector<TaskInfo>)> handler) {
    {
        // Checking and storing under the lock that finish uses keeps the last outcome from
        // slipping in between, which would leave the handler stored but not called.
        std::lock_guard lock(m_mutex);
        if (!m_pending.empty()) {
            m_handlers.push_back(std::move(handler));
            return;
        }
    }
    // The lock is released by now, as GetTaskInfos takes it itself.
    handler(GetTaskInfos());
}

// Returns copies, so the result does not follow later outcomes. Called before the batch is done,
// it also contains the entries still pending.
std::vector<TaskInfo> TaskInfoCollector::GetTaskInfos() const {
    std::lock_guard lock(m_mutex);
    std::vector<TaskInfo> entries;
    for (const auto& [key, entry] : m_entries) entries.push_back(entry);
    return entries;
}

// Empty for a key that was never registered; a pending key does return its entry.
std::optional<TaskInfo> TaskInfoCollector::GetTaskInfo(int key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) return std::nullopt;
    return found->second;
}

bool TaskInfoCollector::isDone() const {
    std::lock_guard lock(m_mutex);
    return m_pending.empty();
}

// May be called while tasks are still running, and returns without waiting for them. The callback
// receives null when ShowReportDialog decides that no window is needed, so it has to check its
// argument.
void ShowReportWhenDone(const boost::shared_ptr<TaskInfoCollector>& collector, ReportTexts texts, QWidget* parent,
                        std::function<void(QDialog*)> shown) {
    // The parent may be destroyed before the batch ends. The guarded pointer then reads as null,
    // and the dialog opens without a parent.
    QPointer<QWidget> guardedParent(parent);
    collector->onDone([texts = std::move(texts), guardedParent, shown = std::move(shown)](std::vector<TaskInfo> entries) {
        // The collector may call from a worker thread, but widgets belong to the application's
        // thread. The queued call runs there once its event loop gets to it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [texts, guardedParent, shown, entries = std::move(entries)]() mutable {
                // Never over the question whether to quit: the report waits for the answer, and
                // is dropped with the rest once the user quits.
                TaskManager::getInstance()->runBehindQuitQuestion(
                    [texts, guardedParent, shown, entries = std::move(entries)]() mutable {
                        QDialog* dialog = ShowReportDialog(std::move(entries), texts, guardedParent.data());
                        if (shown) shown(dialog);
                    });
            },
            Qt::QueuedConnection);
    });
}

// Each value is ranked 0 for integer-like, 1 for floating point and 2 for anything else, and the
// higher rank decides how both are compared. The integer 2 and the double 2.5 compare as doubles;
// the integer 10 and the text "9" compare as text, so 10 sorts first. Equal values give false, as
// a sort needs.
bool lessThanWithCase(const QVariant& a, const QVariant& b, Qt::CaseSensitivity sensitivity) {
    auto kind = [](const QVariant& v) {
        switch (int(v.type())) {
        case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
        case QMetaType::ULongLong: case QMetaType::QChar: case QMetaType::Long: case QMetaType::Short:
        case QMetaType::ULong: case QMetaType::UShort: case QMetaType::UChar:
            return 0;
        case QMetaType::Double: case QMetaType::Float:
            return 1;
        default:
            return 2;
        }
    };
    switch (std::max(kind(a), kind(b))) {
    case 0: return a.toLongLong() < b.toLongLong();
    case 1: return a.toDouble() < b.toDouble();
    default:
        if (sensitivity == Qt::CaseSensitive) return a.toString() < b.toString();
        // Folding both sides puts "a" before "B", where the case-sensitive comparison puts "B"
        // first.
        return a.toString().toLower() < b.toString().toLower();
    }
}

namespace {

/// The rows of an (item, cause, detail) table as report text, one tab-separated line each.
QString tableText(const QTableWidget& table) {
    QString text;
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList cells;
        // A cell without an item becomes an empty field, so each line keeps its two tabs and the
        // columns stay aligned when pasted.
        for (int column = 0; column < 3; ++column) cells << (table.item(row, column) ? table.item(row, column)->text() : QString());
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

/// A table of (item, cause, detail) rows, sorted by item.
QTableWidget* makeEntryTable(const std::vector<const TaskInfo*>& entries, const QString& name,
                             Qt::CaseSensitivity sensitivity, QWidget* parent) {
    auto* table = new QTableWidget(int(entries.size()), 3, parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels({QObject::tr("Item"), QObject::tr("Cause"), QObject::tr("Detail")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->hide();
    for (int row = 0; row < int(entries.size()); ++row) {
        const TaskInfo& entry = *entries[std::size_t(row)];
        // Same order as the header labels, and as the column line that ReportDialogText writes.
        const std::string* cells[] = {&entry.item, &entry.cause, &entry.detail};
        for (int column = 0; column < 3; ++column) {
            auto* item = new TableWidgetItemCaseSensitivity(ToQString(*cells[column]));
            item->setCaseSensitivity(sensitivity);
            table->setItem(row, column, item);
        }
    }
    // Sorted after all cells are filled, so no row can move while its later columns are still
    // being set.
    table->sortItems(0, Qt::AscendingOrder);
    return table;
}

QLabel* makeHeading(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

// The object names must match those given in ShowReportDialog. Only the incomplete table may be
// absent; the other widgets are used without a check.
QString ReportDialogText(QDialog* dialog) {
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    auto* incomplete = dialog->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable"));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("reportSucceededList"));
    auto* failedLabel = dialog->findChild<QLabel*>(QStringLiteral("reportFailedHeading"));
    auto* incompleteLabel = dialog->findChild<QLabel*>(QStringLiteral("reportIncompleteHeading"));
    auto* succeededLabel = dialog->findChild<QLabel*>(QStringLiteral("reportSucceededHeading"));
    const QString columns = QStringLiteral("\n\nItem\tCause\tDetail\n\n");
    QString text = dialog->windowTitle() + QStringLiteral("\n\n");
    const bool withIncomplete = incomplete && incomplete->rowCount() > 0;
    // With no failed and two incomplete items, the failed section is left out. With neither, its
    // heading and column line are still written, so the text is never without a section.
    if (table->rowCount() > 0 || !withIncomplete) text += failedLabel->text() + columns + tableText(*table);
    if (withIncomplete) {
        if (table->rowCount() > 0) text += QLatin1Char('\n');
        text += incompleteLabel->text() + columns + tableText(*incomplete);
    }
    // Goes by the number of items, not by visibility: successes are copied even while "Show
    // successful" is unchecked.
    if (list->count() > 0) {
        text += QStringLiteral("\n") + succeededLabel->text() + QStringLiteral("\n\nItem\n\n");
        for (int i = 0; i < list->count(); ++i) text += list->item(i)->text() + QLatin1Char('\n');
    }
    return text;
}

// Returns without waiting for the user. The dialog deletes itself when closed, so the returned
// pointer must not be used after that.
QDialog* ShowReportDialog(std::vector<TaskInfo> entries, ReportTexts texts, QWidget* parent) {
    // Once the user has quit, the work stopped for it reports to nobody: no window opens while
    // the program closes.
    if (auto* manager = TaskManager::existingInstance(); manager && manager->quitAnswered()) return nullptr;
    const Qt::CaseSensitivity sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
    // Failed items, items done with warnings (they are done: a heading of their own), and the rest.
    std::vector<const TaskInfo*> failed, incomplete, succeeded;
    // Whatever is neither succeeded nor Incomplete lands among the failed. The lists point into
    // the local entries vector, which must not be changed while they are in use.
    for (const auto& entry : entries)
        (entry.isSucceeded() ? succeeded : entry.status == TaskInfo::Incomplete ? incomplete : failed).push_back(&entry);
    // Also true for an empty batch, as 0 equals 0.
    if (succeeded.size() == entries.size()) return nullptr;

    auto* dialog = new QDialog(parent);
    dialog->setMinimumSize(500, 300);
    // Half the parent's size, but not below the minimum: a 1600x1200 parent gives 800x600, while
    // an 800x500 one would give 400x250 and ends at 500x300.
    if (parent) dialog->resize(int(parent->width() * 0.5), int(parent->height() * 0.5));
    auto* table = makeEntryTable(failed, QStringLiteral("reportFailedTable"), sensitivity, dialog);
    auto* incompleteTable = makeEntryTable(incomplete, QStringLiteral("reportIncompleteTable"), sensitivity, dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("reportSucceededList"));
    for (const TaskInfo* entry : succeeded) {
        const std::string text = entry->detail.empty() ? entry->item : entry->item + ": " + entry->detail;
        // Passing the list to the constructor already inserts the item, so no separate add call is
        // needed.
        auto* item = new ListWidgetItemCaseSensitivity(ToQString(text), list);
        item->setCaseSensitivity(sensitivity);
    }
    list->sortItems(Qt::AscendingOrder);

    auto* failedLabel = makeHeading(texts.failedHeading, QStringLiteral("reportFailedHeading"), dialog);
    auto* incompleteLabel = makeHeading(texts.incompleteHeading, QStringLiteral("reportIncompleteHeading"), dialog);
    auto* succeededLabel = makeHeading(texts.succeededHeading, QStringLiteral("reportSucceededHeading"), dialog);
    // A section shows only when it lists something.
    failedLabel->setVisible(!failed.empty());
    table->setVisible(!failed.empty());
    incompleteLabel->setVisible(!incomplete.empty());
    incompleteTable->setVisible(!incomplete.empty());
    // Matches the unchecked box below, whose toggled signal then shows and hides both together.
    succeededLabel->hide();
    list->hide();
    auto* showSuccessful = new QCheckBox(QObject::tr("Show successful"), dialog);
    showSuccessful->setObjectName(QStringLiteral("reportShowSuccessful"));
    showSuccessful->setVisible(!succeeded.empty());
    QObject::connect(showSuccessful, &QCheckBox::toggled, succeededLabel, &QWidget::setVisible);
    QObject::connect(showSuccessful, &QCheckBox::toggled, list, &QWidget::setVisible);
    auto* copy = new QPushButton(QIcon(QStringLiteral(":/images/resources/paste_plain.png")),
                                 QObject::tr("Copy to Clipboard"), dialog);
    copy->setObjectName(QStringLiteral("reportCopy"));
    copy->setToolTip(QObject::tr("Copy this report to the Clipboard"));
    // Push buttons in a dialog are auto-default; without this, Enter could trigger the copy
    // instead of Ok.
    copy->setAutoDefault(false);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [dialog] { QApplication::clipboard()->setText(ReportDialogText(dialog)); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    auto* layout = new QGridLayout(dialog);
    layout->addWidget(failedLabel, 0, 0, 1, 2);
    layout->addWidget(table, 1, 0, 1, 2);
    layout->addWidget(incompleteLabel, 2, 0, 1, 2);
    layout->addWidget(incompleteTable, 3, 0, 1, 2);
    layout->addWidget(succeededLabel, 4, 0, 1, 2);
    layout->addWidget(list, 5, 0, 1, 2);
    layout->addWidget(showSuccessful, 6, 0);
    layout->addWidget(copy, 6, 1);
    layout->addWidget(buttons, 7, 0, 1, 2);
    dialog->setWindowTitle(texts.title);
    dialog->setSizeGripEnabled(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

}  // namespace KYR::ClientGUI
