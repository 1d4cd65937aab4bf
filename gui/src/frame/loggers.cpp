/*
 * Brings logged lines to the user as message boxes. GUILogger turns print calls into signals, and
 * MessageBoxLogger takes these through the event queue and opens a box if it is not muted and its
 * level allows it. LogCollector gathers the lines of a job instead: attachToConsole comes first
 * and holds the single boxes back, then forwardMessagesToMessageboxLogger or stopCollecting
 * releases them, and the destructor does so if neither ran. The summaries it forwards are shown
 * whatever the mute state and level are.
 */
#include "kyr_gui/frame/loggers.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace KYR::ClientGUI {

// Emitted on the thread that logs; the connection type chosen by the receiver decides where and
// when the box code runs.
void GUILogger::printError(const std::string& m) { emit PrintErrorReceived(ToQString(m)); }
void GUILogger::printWarning(const std::string& m) { emit PrintWarningReceived(ToQString(m)); }
void GUILogger::printStatus(const std::string& m) { emit PrintStatusReceived(ToQString(m)); }
void GUILogger::printDebug(const std::string& m) { emit PrintDebugReceived(ToQString(m)); }
void GUILogger::printNetworkPID(const long& pid, const std::string& s) { emit PrintSQLReceived(pid, ToQString(s)); }

MessageBoxLogger::MessageBoxLogger(QWidget* parent, Utils::LogLevel level, bool blocking)
    : QObject(parent), m_level(level), m_parentWidget(parent) {
    auto* gui = Catalog::getInstance()->getGuiLogger();
    // Without a GUI logger at this moment nothing is connected, and later log lines do not reach
    // this object.
    if (!gui) return;
    // A blocking connection makes the logging thread wait until the slot has returned. It must
    // then not log from the thread this object lives in, since Qt would deadlock there.
    const auto type = blocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection;
    connect(gui, &GUILogger::PrintErrorReceived, this, qOverload<QString>(&MessageBoxLogger::ShowCriticalMessage), type);
    connect(gui, &GUILogger::PrintWarningReceived, this, qOverload<QString>(&MessageBoxLogger::ShowWarningMessage), type);
    connect(gui, &GUILogger::PrintStatusReceived, this, qOverload<QString>(&MessageBoxLogger::ShowInformativeMessage), type);
    connect(gui, &GUILogger::PrintDebugReceived, this, qOverload<QString>(&MessageBoxLogger::ShowDebugMessage), type);
    connect(gui, &GUILogger::PrintSQLReceived, this, &MessageBoxLogger::ShowSQLMessage, type);
}

MessageBoxLogger::~MessageBoxLogger() {
    if (auto* gui = Catalog::getInstance()->getGuiLogger()) QObject::disconnect(gui, nullptr, this, nullptr);
}

void MessageBoxLogger::show(int threshold, int icon, const QString& title, const QString& message,
                            const QString& details, bool summary) {
    // A single logged line shows in the window's words, its technical text under the details;
    // the words the event dispatch noted for it are taken whether or not the box shows.
    FailureText box{message, details};
    // Only single lines without details are looked up. Taking the noted words comes before the
    // mute test below, or a muted line would leave its words behind for a later one.
    if (!summary && details.isEmpty()) {
        box = takeNotedFailure(message);
        if (box.text.isEmpty()) box = failureTextOfLogLine(message);
    }
    // The box shows when the logger's level reaches the threshold: level 2 lets warnings (2)
    // through but not status lines (4). Muting holds back single errors too; a summary passes both
    // tests.
    if (!summary && (isMuted() || int(m_level) < threshold)) return;
    // A line logged by a job while the question whether to quit is open shows once the user
    // stays, never over the question nor once they quit.
    TaskManager::getInstance()->runBehindQuitQuestion([icon, parent = QPointer<QWidget>(m_parentWidget), title, box] {
        // The call may run after show() has returned, so texts are captured by value and the
        // parent through a QPointer, which turns null if the widget is gone by then.
        askUser(QMessageBox::Icon(icon), parent, title, box.text, QMessageBox::Ok, QMessageBox::NoButton, QString(),
                box.details);
    });
}

// Chooses the threshold for each level. Errors use the smallest int, so no level setting can hide
// them; anything unknown is treated like debug.
void MessageBoxLogger::showAtLevel(int level, const QString& message, const QString& details, bool summary) {
    switch (level) {
    case Utils::LOG_ERROR: show(std::numeric_limits<int>::min(), QMessageBox::Critical, tr("Error"), message, details, summary); break;
    case Utils::LOG_WARNING: show(2, QMessageBox::Warning, tr("Warning"), message, details, summary); break;
    case Utils::LOG_STATUS: show(4, QMessageBox::Information, tr("Info"), message, details, summary); break;
    default: show(8, QMessageBox::Information, tr("Debug"), message, details, summary); break;
    }
}

void MessageBoxLogger::ShowCriticalMessage(QString message, QString details) { showAtLevel(Utils::LOG_ERROR, message, details); }
void MessageBoxLogger::ShowWarningMessage(QString message, QString details) { showAtLevel(Utils::LOG_WARNING, message, details); }
void MessageBoxLogger::ShowInformativeMessage(QString message, QString details) {
    showAtLevel(Utils::LOG_STATUS, message, details);
}
void MessageBoxLogger::ShowDebugMessage(QString message, QString details) { showAtLevel(Utils::LOG_DEBUG, message, details); }
void MessageBoxLogger::ShowSQLMessage(long pid, QString sql) {
    // With the statement as details, show() keeps this headline as it is and looks up no other
    // words. The threshold of 16 is above that of debug lines, 8.
    show(16, QMessageBox::Information, tr("SQL"), tr("SQL Statement received (pid:%1).").arg(pid), sql);
}

// A count, not a flag, since collectors may overlap: after two starts and one end it is 1, and the
// other collector is still at work. An end without a start leaves it at 0.
void MessageBoxLogger::setCollecting(bool collecting) {
    if (collecting)
        ++m_collecting;
    else if (m_collecting > 0)
        --m_collecting;
}

void MessageBoxLogger::ShowCollectedMessages(int level, QString message, QString details) {
    showAtLevel(level, message, details, true);
}

// ---- collector ----------------------------------------------------------------------------------

LogCollector::LogCollector(bool muteMessageBoxLogger) : m_muteMessageBoxLogger(muteMessageBoxLogger) {
    auto* window = Catalog::getInstance()->getAsyncTaskReceiver();
    // The collector still gathers without a box logger, but its signals then reach no box.
    if (!window || !window->getMessageBoxLogger()) return;
    auto* boxes = window->getMessageBoxLogger();
    // The collector mutes the single messages while it gathers them and gives the boxes back as
    // they were: unmuting them for good would turn every later warning into a box of its own.
    connect(this, &LogCollector::MuteCheckboxLogger, boxes, &MessageBoxLogger::setCollecting);
    const auto summary = [this, boxes](void (LogCollector::*signal)(QString, QString), int level) {
        // With the box logger as context, the lambda runs on that object's thread even if a worker
        // emits, and the connection ends when the boxes are destroyed.
        connect(this, signal, boxes, [boxes, level](QString message, QString details) {
            boxes->ShowCollectedMessages(level, std::move(message), std::move(details));
        });
    };
    summary(&LogCollector::ShowCriticalMessageBox, Utils::LOG_ERROR);
    summary(&LogCollector::ShowWarningMessageBox, Utils::LOG_WARNING);
    summary(&LogCollector::ShowInformativeMessageBox, Utils::LOG_STATUS);
    summary(&LogCollector::ShowDebugMessageBox, Utils::LOG_DEBUG);
}

LogCollector::~LogCollector() {
    // Comes first, so that the console holds no pointer to an object being destroyed.
    Utils::Console::DropLogger(this);
    // A job that ended before its summary leaves the boxes as they were.
    if (m_muting.exchange(false)) emit MuteCheckboxLogger(false);
}

void LogCollector::attachToConsole() {
    // Dropping before adding keeps a second attach from registering the collector twice and
    // gathering each line double.
    Utils::Console::DropLogger(this);
    // The exchange lets only the first attach raise the count in the box logger. In the same way
    // only one of the releasing functions lowers it again, so the count stays balanced.
    if (m_muteMessageBoxLogger && !m_muting.exchange(true)) emit MuteCheckboxLogger(true);
    Utils::Console::AddLogger(this);
}

// Print calls may come from several threads, so each push takes the lock that the getters use too.
#define KYR_COLLECT(list, text)          \
    do {                                 \
        std::lock_guard lock(m_mutex);   \
        list.push_back(text);            \
    } while (false)

void LogCollector::printError(const std::string& m) { KYR_COLLECT(m_error, m); }
void LogCollector::printWarning(const std::string& m) { KYR_COLLECT(m_warning, m); }
void LogCollector::printStatus(const std::string& m) { KYR_COLLECT(m_status, m); }
void LogCollector::printDebug(const std::string& m) { KYR_COLLECT(m_debug, m); }
void LogCollector::printNetworkPID(const long& pid, const std::string& statement) {
    // Statements are kept among the debug messages, as in "PID: 42, query = SELECT 1", and count
    // in the debug summary.
    printDebug("PID: " + std::to_string(pid) + ", query = " + statement);
}
#undef KYR_COLLECT

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::list<std::string> LogCollector::getDebugMessages() const { std::lock_guard l(m_mutex); return m_debug; }
std::list<std::string> LogCollector::getErrorMessages() const { std::lock_guard l(m_mutex); return m_error; }
std::list<std::string> LogCollector::getStatusMessages() const { std::lock_guard l(m_mutex); return m_status; }
std::list<std::string> LogCollector::getWarningMessages() const { std::lock_guard l(m_mutex); return m_warning; }

// Only releases the boxes: the collector stays registered with the console and keeps what it has
// gathered.
void LogCollector::stopCollecting() {
    if (m_muting.exchange(false)) emit MuteCheckboxLogger(false);
}

// Sends one summary for each level that has a title and messages. The lists are not emptied, so a
// second call sends the same messages again.
void LogCollector::forwardMessagesToMessageboxLogger(const std::string& errorTitle, const std::string& warningTitle,
                                                     const std::string& statusTitle, const std::string& debugTitle) {
    if (m_muting.exchange(false)) emit MuteCheckboxLogger(false);
    struct Level {
        // Refers to the caller's arguments, which outlive this local array; the messages beside it
        // are copies.
        const std::string& title;
        std::list<std::string> messages;
        void (LogCollector::*signal)(QString, QString);
    };
    const Level levels[] = {{errorTitle, getErrorMessages(), &LogCollector::ShowCriticalMessageBox},
                            {warningTitle, getWarningMessages(), &LogCollector::ShowWarningMessageBox},
                            {statusTitle, getStatusMessages(), &LogCollector::ShowInformativeMessageBox},
                            {debugTitle, getDebugMessages(), &LogCollector::ShowDebugMessageBox}};
    for (const auto& level : levels) {
        // An empty title is the way to leave a level out. Its messages stay available through the
        // getters.
        if (level.title.empty() || level.messages.empty()) continue;
        const auto at = level.title.find("%1%");
        // Noticed only when the level has messages to report; summaries of earlier levels have
        // been sent by then.
        if (at == std::string::npos) throw std::invalid_argument("the title lacks its %1% placeholder");
        std::string headline = level.title;
        // Replaces the three characters of the first placeholder: "%1% errors" with 2 messages
        // becomes "2 errors".
        headline.replace(at, 3, std::to_string(level.messages.size()));
        std::string details;
        // Two messages a and b become "- a", an empty line, then "- b".
        for (const auto& message : level.messages) details += (details.empty() ? "- " : "\n\n- ") + message;
        emit(this->*level.signal)(ToQString(headline), ToQString(details));
    }
}

}  // namespace KYR::ClientGUI
