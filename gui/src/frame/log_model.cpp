/*
 * Keeps logged messages as rows of a flat model, filters them by level and shows them in a panel
 * with toggles, copy, save and clear. A print call makes a record and appends it, going through
 * the event queue when it comes from a thread other than the model's. Each index carries a raw
 * pointer to its record, so rows are only added at the end or cleared together in a model reset.
 * The panel's list view works on the filter's indexes, which have to be mapped back to the model
 * before a record is read; saving and clearing go straight to the model and ignore the filter.
 */
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QSaveFile>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QThread>

namespace KYR::ClientGUI {

using Utils::LogLevel;

namespace {
// An invalid colour stands for "no colour of its own"; data() then returns an empty value and the
// view uses its palette.
QColor levelColor(int level) {
    switch (level) {
    case Utils::LOG_ERROR: return QColor(255, 0, 0);
    case Utils::LOG_WARNING: return QColor(255, 128, 0);
    case Utils::LOG_DEBUG:
    case Utils::LOG_SQL_DEBUG: return QColor(128, 128, 128);
    default: return QColor();
    }
}
}  // namespace

// The three values are filled in by one arg() call, in a single pass, so a "%1" inside a logged
// message stays as it is. The trace is not part of the line.
QString RenderLogLine(const LogMessage& m) {
    return QStringLiteral("%1>[%2] %3")
        .arg(m.time.toString(Qt::ISODate), QString::fromLatin1(Utils::logLevelName(m.level)), ToQString(m.message));
}

LoggerModel::LoggerModel(QObject* parent) : QAbstractItemModel(parent) {
    // Queued connections look an argument type up by its written name, so both spellings, with and
    // without the namespace, are registered.
    qRegisterMetaType<LogMessagePtr>("LogMessagePtr");
    qRegisterMetaType<LogMessagePtr>("KYR::ClientGUI::LogMessagePtr");
}

void LoggerModel::printError(const std::string& message) { AppendMessage(message, Utils::LOG_ERROR); }
void LoggerModel::printWarning(const std::string& message) { AppendMessage(message, Utils::LOG_WARNING); }
void LoggerModel::printStatus(const std::string& message) { AppendMessage(message, Utils::LOG_STATUS); }
void LoggerModel::printDebug(const std::string& message) { AppendMessage(message, Utils::LOG_DEBUG); }
// The process id becomes part of the text: pid 42 with "SELECT 1" is stored as "(42): SELECT 1".
void LoggerModel::printNetworkPID(const long& pid, const std::string& statement) {
    AppendMessage("(" + std::to_string(pid) + "): " + statement, Utils::LOG_SQL_DEBUG);
}

// A caller on another thread returns before the row exists; it appears when the model's event loop
// takes the queued call. If the model is destroyed first, Qt drops that call, so the captured
// pointer is not used.
void LoggerModel::AppendMessage(const std::string& msg, LogLevel level, const std::string& trace) {
    LogMessagePtr record(new LogMessage{level, msg, QDateTime::currentDateTime(), trace});
    if (QThread::currentThread() != thread()) {
        // Rows change only in the model's thread; the record keeps the time it was made.
        QMetaObject::invokeMethod(this, [this, record] { AppendMessage(record); }, Qt::QueuedConnection);
    } else {
        // On the model's own thread the row is there as soon as the call returns.
        AppendMessage(record);
    }
}

// Does not check the thread itself, so it must be called on the model's thread.
void LoggerModel::AppendMessage(LogMessagePtr message) {
    const int row = int(m_messages.size());
    // Views have to be told before the list changes, with the row the new message will get: with 3
    // messages stored, that is row 3. The matching end call must follow the push.
    beginInsertRows(QModelIndex(), row, row);
    m_messages.push_back(std::move(message));
    endInsertRows();
}

void LoggerModel::Clear() {
    KYR_ASSERT_GUI_THREAD("LoggerModel::Clear");
    // Existing indexes point to records that may be freed by the clear, so the reset has to
    // enclose it and make the views drop them.
    beginResetModel();
    m_messages.clear();
    endResetModel();
}

// The cast is unchecked: only indexes made by this model may come in. One from the filter carries
// a different pointer and must go through mapToSource first. An invalid index, or one without a
// pointer, throws.
LogMessage* LoggerModel::ItemFromIndex(const QModelIndex& index) const {
    if (!index.isValid() || !index.internalPointer()) throw exceptions::KYRRuntimeException("Bad index", 1);
    return static_cast<LogMessage*>(index.internalPointer());
}

void LoggerModel::SaveToFile(const QString& fileName) const {
    // Written beside the target and put in its place once whole: a save that fails (a full disk)
    // leaves the file that had this name as it was, not cut.
    QSaveFile file(QString::fromLocal8Bit(fileName.toLocal8Bit()));
    // A log that cannot be saved says so, as a warning (logged after the rows are read: the
    // warning becomes a row of this model).
    const auto refused = [&] {
        Utils::Console::SendWarning("The log could not be saved to " + fileName.toStdString() + ": " +
                                    file.errorString().toStdString());
    };
    // Unbuffered: the text goes out in one write, whose count tells a short write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        // An open that fails leaves nothing to cancel, so the warning is all there is to do.
        refused();
        return;
    }
    QByteArray text;
    for (const auto& message : m_messages) {
        // Written in the local 8-bit encoding; characters it lacks do not survive the save.
        text += RenderLogLine(*message).toLocal8Bit();
        text += '\n';
    }
    // Flushed here: the commit does not see a short write of its own flush, and would put a cut
    // file in place. A short write tells no reason of its own (a full disk): the counts say it.
    const qint64 wrote = file.write(text);
    // A result of -1 is an error with a text from Qt. A count below the size has none, so the
    // numbers are told instead, as in "only 4096 of 10000 bytes could be written". A full count
    // with a failed flush uses Qt's text again.
    if (wrote != text.size() || !file.flush()) {
        const std::string reason = wrote >= 0 && wrote != text.size()
                                       ? "only " + std::to_string(wrote) + " of " + std::to_string(text.size()) +
                                             " bytes could be written"
                                       : file.errorString().toStdString();
        // Makes the commit below discard the temporary file instead of renaming it. The reason is
        // read before this, since cancelling sets an error text of its own.
        file.cancelWriting();
        file.commit();  // removes the temporary file
        Utils::Console::SendWarning("The log could not be saved to " + fileName.toStdString() + ": " + reason);
        return;
    }
    if (!file.commit()) refused();
}

// The column plays no part in the value. The panel's list view shows column 0, and the time is
// given in the tool tip.
QVariant LoggerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    LogMessage* m = nullptr;
    // A valid index without a record makes ItemFromIndex throw, and an exception must not pass
    // through the Qt view code that asks for data, so it becomes an empty value.
    try {
        m = ItemFromIndex(index);
    } catch (const std::exception&) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole: return ToQString(m->message);
    case Qt::ToolTipRole: return QStringLiteral("Logged: %1").arg(m->time.toString(Qt::ISODate));
    case Qt::ForegroundRole: {
        const QColor color = levelColor(m->level);
        return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    // The plain level number, read by CustomStatusFilter under this same role; the two places must
    // change together.
    case Qt::UserRole + 1: return int(m->level);
    default: return QVariant();
    }
}

QVariant LoggerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return QStringLiteral("Time");
    case 1: return QStringLiteral("Type");
    case 2: return QStringLiteral("Message");
    case 3: return QStringLiteral("Location");
    default: return QVariant();
    }
}

QModelIndex LoggerModel::index(int row, int column, const QModelIndex& parent) const {
    // A valid parent or a row out of range gives an invalid index, which keeps the model flat. The
    // column is not checked.
    if (parent.isValid() || row < 0 || row >= int(m_messages.size())) return QModelIndex();
    // Storing the record's address spares ItemFromIndex a row lookup, but the index is good only
    // as long as the model keeps that record.
    return createIndex(row, column, m_messages[size_t(row)].get());
}

QModelIndex LoggerModel::parent(const QModelIndex&) const { return QModelIndex(); }
// Messages have no children, so a valid parent has no rows.
int LoggerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_messages.size()); }
int LoggerModel::columnCount(const QModelIndex&) const { return 4; }

// ---- filter -----------------------------------------------------------------------------------------

CustomStatusFilter::CustomStatusFilter(QObject* parent) : QSortFilterProxyModel(parent) { setFilterRole(Qt::UserRole + 1); }

// A level without a switch changes nothing and also skips the new filter run below.
void CustomStatusFilter::setShown(int level, bool shown) {
    switch (level) {
    case Utils::LOG_ERROR: m_showErrors = shown; break;
    case Utils::LOG_WARNING: m_showWarnings = shown; break;
    case Utils::LOG_STATUS: m_showStatus = shown; break;
    case Utils::LOG_DEBUG: m_showDebug = shown; break;
    case Utils::LOG_SQL_DEBUG: m_showSQL = shown; break;
    default: return;
    }
    // Makes the proxy ask filterAcceptsRow again for the rows it already has; without it only
    // later rows would follow the switch.
    invalidateFilter();
}

bool CustomStatusFilter::isShown(int level) const {
    switch (level) {
    case Utils::LOG_ERROR: return m_showErrors;
    case Utils::LOG_WARNING: return m_showWarnings;
    case Utils::LOG_STATUS: return m_showStatus;
    case Utils::LOG_DEBUG: return m_showDebug;
    case Utils::LOG_SQL_DEBUG: return m_showSQL;
    // Levels without a switch are shown, so no message is hidden that the user could not bring
    // back.
    default: return true;
    }
}

bool CustomStatusFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return isShown(sourceModel()->data(index, Qt::UserRole + 1).toInt());
}

// ---- panel -------------------------------------------------------------------------------------------

LogWidget::LogWidget(QWidget* parent) : QWidget(parent) {
    setupUi();
    // The filter sees key presses before the list view does, so the copy key can take all selected
    // lines with time and level rather than the view's own copy.
    listView->installEventFilter(this);
    connect(pushButton_toogleErrors, &QPushButton::clicked, this, &LogWidget::toggleErrorMessages);
    connect(pushButton_toggleWarnings, &QPushButton::clicked, this, &LogWidget::toggleWarningMessages);
    connect(pushButton_toggleStatus, &QPushButton::clicked, this, &LogWidget::toggleStatusMessages);
    connect(pushButton_toggleDebugs, &QPushButton::clicked, this, &LogWidget::toggleDebugMessages);
    connect(pushButton_toggleSQL, &QPushButton::clicked, this, &LogWidget::toggleSQLMessages);
    connect(pushButton_saveToFile, &QPushButton::clicked, this, &LogWidget::SaveLogs);
    connect(pushButton_clear, &QPushButton::clicked, this, &LogWidget::ClearLogs);
    // Looked at only here: switching debug logging on later does not bring the two buttons back in
    // this panel.
    if (!Utils::Console::IsLoggingDebugMessages()) {
        pushButton_toggleDebugs->hide();
        pushButton_toggleSQL->hide();
    }
}

void LogWidget::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_LogWidget"));
    resize(883, 642);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    listView = new QListView(this);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridLayout->addWidget(listView, 0, 0, 1, 8);
    // Makes one toggle for the row under the list. Checked means shown, and the button's clicked
    // signal passes the new state straight to the toggle slot.
    auto button = [this](const char* name, int column, const char* icon) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setChecked(true);
        if (icon) b->setIcon(QIcon(QString::fromLatin1(icon)));
        gridLayout->addWidget(b, 1, column, 1, 1);
        return b;
    };
    pushButton_toogleErrors = button("pushButton_toogleErrors", 0, ":/images/resources/small_error.png");
    pushButton_toggleWarnings = button("pushButton_toggleWarnings", 1, ":/images/resources/small_warning.png");
    pushButton_toggleStatus = button("pushButton_toggleStatus", 2, nullptr);
    pushButton_toggleDebugs = button("pushButton_toggleDebugs", 3, nullptr);
    pushButton_toggleSQL = button("pushButton_toggleSQL", 4, nullptr);
    // The stretching gap in column 5 keeps the toggles at the left and Save and Clear at the
    // right; the list spans all 8 columns.
    gridLayout->addItem(new QSpacerItem(281, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 5, 1, 1);
    pushButton_saveToFile = new QPushButton(this);
    pushButton_saveToFile->setObjectName(QStringLiteral("pushButton_saveToFile"));
    gridLayout->addWidget(pushButton_saveToFile, 1, 6, 1, 1);
    pushButton_clear = new QPushButton(this);
    pushButton_clear->setObjectName(QStringLiteral("pushButton_clear"));
    gridLayout->addWidget(pushButton_clear, 1, 7, 1, 1);
    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void LogWidget::retranslateUi() {
    // Hides QObject::tr on purpose of the context: the texts are looked up under
    // "widget_LogWidget", not under the class name, so translations must use that context.
    auto tr = [](const char* text) { return QCoreApplication::translate("widget_LogWidget", text); };
    setWindowTitle(tr("Form"));
    pushButton_toogleErrors->setText(tr("&Errors"));
    pushButton_toggleWarnings->setText(tr("&Warnings"));
    pushButton_toggleStatus->setText(tr("S&tatus"));
    pushButton_toggleDebugs->setText(tr("&Debug Messages"));
    pushButton_toggleSQL->setText(tr("S&QL"));
    pushButton_saveToFile->setText(tr("&Save"));
    pushButton_clear->setText(tr("&Clear"));
}

void LogWidget::SetModel(LoggerModel* model) {
    m_filter = new CustomStatusFilter(this);
    m_filter->setSourceModel(model);
    m_model = model;
    listView->setModel(m_filter);
    // SQL statements start hidden. A real click is needed because setChecked() does not emit
    // clicked, the signal that reaches the filter; m_filter must be set by then, or the toggle
    // slot ignores it.
    if (pushButton_toggleSQL->isChecked()) pushButton_toggleSQL->click();
}

// Throws until SetModel has given a model, so callers need no null check of their own.
LoggerModel* LogWidget::GetLoggerModel() const {
    if (!m_model) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    return m_model;
}

// The filter is null until SetModel; a toggle before that reaches no filter.
void LogWidget::toggleErrorMessages(bool show) { if (m_filter) m_filter->setShown(Utils::LOG_ERROR, show); }
void LogWidget::toggleWarningMessages(bool show) { if (m_filter) m_filter->setShown(Utils::LOG_WARNING, show); }
void LogWidget::toggleStatusMessages(bool show) { if (m_filter) m_filter->setShown(Utils::LOG_STATUS, show); }
void LogWidget::toggleDebugMessages(bool show) { if (m_filter) m_filter->setShown(Utils::LOG_DEBUG, show); }
void LogWidget::toggleSQLMessages(bool show) { if (m_filter) m_filter->setShown(Utils::LOG_SQL_DEBUG, show); }

void LogWidget::SelectedLogsToClipboard() {
    QStringList lines;
    // The view has no selection model before a model is set. The rows come in the selection's
    // order, which need not be the order of the log.
    const auto rows = listView->selectionModel() ? listView->selectionModel()->selectedRows(0) : QModelIndexList();
    auto* model = GetLoggerModel();
    // The selected rows belong to the filter: with the first two messages hidden, its row 0 is row
    // 2 of the model.
    for (const auto& row : rows) lines << RenderLogLine(*model->ItemFromIndex(m_filter->mapToSource(row)));
    QApplication::clipboard()->setText(lines.join(QStringLiteral("\n")));
}

void LogWidget::SaveLogs() {
    const QString name = chooseFile(FileRequest::SaveFile, this, tr("Save Log"),
                                    ToQString(Utils::FileLogger::GetUsefullLogFileName()), tr("logfile (*.log)"));
    // An empty name counts as no choice, and nothing is written.
    if (name.isEmpty()) return;
    // Writes the whole log, including the levels that are hidden at the moment.
    GetLoggerModel()->SaveToFile(name);
}

void LogWidget::ClearLogs() { GetLoggerModel()->Clear(); }

bool LogWidget::eventFilter(QObject* obj, QEvent* event) {
    // Matches the platform's own copy keys. Returning true keeps the list view from handling the
    // key as well; other events go on as usual.
    if (obj == listView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        SelectedLogsToClipboard();
        return true;
    }
    return QWidget::eventFilter(obj, event);
}

}  // namespace KYR::ClientGUI
