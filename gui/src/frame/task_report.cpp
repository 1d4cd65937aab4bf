#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/exceptions.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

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

void TaskInfoCollector::Register(int key, const std::string& item) {
    std::lock_guard lock(m_mutex);
    if (!m_entries.count(key)) m_entries.emplace(key, TaskInfo::pending(item));
    m_pending.insert(key);
}

void TaskInfoCollector::finish(int key, const std::function<void(TaskInfo&)>& change) {
    std::vector<std::function<void(std::vector<TaskInfo>)>> handlers;
    std::vector<TaskInfo> entries;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending.erase(key)) return;  // the first outcome of a key wins
        change(m_entries[key]);
        if (!m_pending.empty()) return;
        m_doneCondition.notify_all();
        handlers.swap(m_handlers);
        for (const auto& [k, entry] : m_entries) entries.push_back(entry);
    }
    for (auto& handler : handlers) handler(entries);
}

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

void TaskInfoCollector::WaitUntilDone() {
    std::unique_lock lock(m_mutex);
    m_doneCondition.wait(lock, [this] { return m_pending.empty(); });
}

void TaskInfoCollector::onDone(std::function<void(std::vector<TaskInfo>)> handler) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending.empty()) {
            m_handlers.push_back(std::move(handler));
            return;
        }
    }
    handler(GetTaskInfos());
}

std::vector<TaskInfo> TaskInfoCollector::GetTaskInfos() const {
    std::lock_guard lock(m_mutex);
    std::vector<TaskInfo> entries;
    for (const auto& [key, entry] : m_entries) entries.push_back(entry);
    return entries;
}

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

void ShowReportWhenDone(const boost::shared_ptr<TaskInfoCollector>& collector, ReportTexts texts, QWidget* parent,
                        std::function<void(QDialog*)> shown) {
    QPointer<QWidget> guardedParent(parent);
    collector->onDone([texts = std::move(texts), guardedParent, shown = std::move(shown)](std::vector<TaskInfo> entries) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [texts, guardedParent, shown, entries = std::move(entries)]() mutable {
                QDialog* dialog = ShowReportDialog(std::move(entries), texts, guardedParent.data());
                if (shown) shown(dialog);
            },
            Qt::QueuedConnection);
    });
}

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
        return a.toString().toLower() < b.toString().toLower();
    }
}

QString ReportDialogText(QDialog* dialog) {
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("reportSucceededList"));
    auto* failedLabel = dialog->findChild<QLabel*>(QStringLiteral("reportFailedHeading"));
    auto* succeededLabel = dialog->findChild<QLabel*>(QStringLiteral("reportSucceededHeading"));
    QString text = dialog->windowTitle() + QStringLiteral("\n\n") + failedLabel->text() +
                   QStringLiteral("\n\nItem\tCause\tDetail\n\n");
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    if (list->count() > 0) {
        text += QStringLiteral("\n") + succeededLabel->text() + QStringLiteral("\n\nItem\n\n");
        for (int i = 0; i < list->count(); ++i) text += list->item(i)->text() + QLatin1Char('\n');
    }
    return text;
}

QDialog* ShowReportDialog(std::vector<TaskInfo> entries, ReportTexts texts, QWidget* parent) {
    const Qt::CaseSensitivity sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
    int succeeded = 0;
    for (const auto& entry : entries) succeeded += entry.isSucceeded() ? 1 : 0;
    if (succeeded == int(entries.size())) return nullptr;

    auto* dialog = new QDialog(parent);
    dialog->setMinimumSize(500, 300);
    if (parent) dialog->resize(int(parent->width() * 0.5), int(parent->height() * 0.5));
    auto* table = new QTableWidget(int(entries.size()) - succeeded, 3, dialog);
    table->setObjectName(QStringLiteral("reportFailedTable"));
    table->setHorizontalHeaderLabels({QObject::tr("Item"), QObject::tr("Cause"), QObject::tr("Detail")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->hide();
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("reportSucceededList"));
    int row = 0;
    for (const auto& entry : entries) {
        if (entry.isSucceeded()) {
            const std::string text = entry.detail.empty() ? entry.item : entry.item + ": " + entry.detail;
            auto* item = new ListWidgetItemCaseSensitivity(ToQString(text), list);
            item->setCaseSensitivity(sensitivity);
            continue;
        }
        const std::string* cells[] = {&entry.item, &entry.cause, &entry.detail};
        for (int column = 0; column < 3; ++column) {
            auto* item = new TableWidgetItemCaseSensitivity(ToQString(*cells[column]));
            item->setCaseSensitivity(sensitivity);
            table->setItem(row, column, item);
        }
        ++row;
    }
    table->sortItems(0, Qt::AscendingOrder);
    list->sortItems(Qt::AscendingOrder);

    auto* failedLabel = new QLabel(texts.failedHeading, dialog);
    failedLabel->setObjectName(QStringLiteral("reportFailedHeading"));
    auto* succeededLabel = new QLabel(texts.succeededHeading, dialog);
    succeededLabel->setObjectName(QStringLiteral("reportSucceededHeading"));
    succeededLabel->hide();
    list->hide();
    auto* showSuccessful = new QCheckBox(QObject::tr("Show successful"), dialog);
    showSuccessful->setObjectName(QStringLiteral("reportShowSuccessful"));
    showSuccessful->setVisible(succeeded > 0);
    QObject::connect(showSuccessful, &QCheckBox::toggled, succeededLabel, &QWidget::setVisible);
    QObject::connect(showSuccessful, &QCheckBox::toggled, list, &QWidget::setVisible);
    auto* copy = new QPushButton(QIcon(QStringLiteral(":/images/resources/paste_plain.png")),
                                 QObject::tr("Copy to Clipboard"), dialog);
    copy->setObjectName(QStringLiteral("reportCopy"));
    copy->setToolTip(QObject::tr("Copy this report to the Clipboard"));
    copy->setAutoDefault(false);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [dialog] { QApplication::clipboard()->setText(ReportDialogText(dialog)); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    auto* layout = new QGridLayout(dialog);
    layout->addWidget(failedLabel, 0, 0, 1, 2);
    layout->addWidget(table, 1, 0, 1, 2);
    layout->addWidget(succeededLabel, 3, 0, 1, 2);
    layout->addWidget(list, 4, 0, 1, 2);
    layout->addWidget(showSuccessful, 5, 0);
    layout->addWidget(copy, 5, 1);
    layout->addWidget(buttons, 6, 0, 1, 2);
    dialog->setWindowTitle(texts.title);
    dialog->setSizeGripEnabled(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

}  // namespace KYR::ClientGUI
