#pragma once
// Console messages as Qt signals (`GUILogger`), as message boxes (`MessageBoxLogger`) and
// collected per job for one summary box per level (`LogCollector`).

#include "kyr_api-3/console.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <list>
#include <mutex>
#include <string>

class QWidget;

namespace KYR::ClientGUI {

class GUILogger : public QObject, public Utils::ILogger {
    Q_OBJECT
public:
    explicit GUILogger(QObject* parent = nullptr) : QObject(parent) {}
    void printError(const std::string& message) override;
    void printWarning(const std::string& message) override;
    void printStatus(const std::string& message) override;
    void printDebug(const std::string& message) override;
    void printNetworkPID(const long& pid, const std::string& statement) override;

signals:
    void PrintErrorReceived(QString message);
    void PrintWarningReceived(QString message);
    void PrintStatusReceived(QString message);
    void PrintDebugReceived(QString message);
    void PrintSQLReceived(long pid, QString sql);
};

class MessageBoxLogger : public QObject {
    Q_OBJECT
public:
    MessageBoxLogger(QWidget* parent, Utils::LogLevel level, bool blocking);
    ~MessageBoxLogger() override;
    /// Whether a single message shows no box: muted by the dialogs' switch, or while a collector
    /// gathers the messages of its job.
    bool isMuted() const { return m_mute || m_collecting > 0; }

public slots:
    void ShowCriticalMessage(QString message) { ShowCriticalMessage(message, QString()); }
    void ShowWarningMessage(QString message) { ShowWarningMessage(message, QString()); }
    void ShowInformativeMessage(QString message) { ShowInformativeMessage(message, QString()); }
    void ShowDebugMessage(QString message) { ShowDebugMessage(message, QString()); }
    void ShowCriticalMessage(QString message, QString details);
    void ShowWarningMessage(QString message, QString details);
    void ShowInformativeMessage(QString message, QString details);
    void ShowDebugMessage(QString message, QString details);
    void ShowSQLMessage(long pid, QString sql);
    void setMute(bool mute) { m_mute = mute; }
    void setLoglevel(KYR::Utils::LogLevel logLevel) { m_level = logLevel; }
    int getLogLevel() { return int(m_level); }
    /// A collector begins (true) or ends (false) gathering the messages of its job. Its end gives
    /// the boxes back the state they had: the dialogs' switch is never changed by a collector.
    void setCollecting(bool collecting);
    /// A collector's summary of one level (`Utils::LogLevel`): shown with that level's icon and
    /// title whatever level the single messages are shown at, and also while they are muted. The
    /// job that forwards it chose the levels its user is told of (a file its upload skipped is a
    /// warning); whether it shows must not hang on whether a dialog has set the level before.
    void ShowCollectedMessages(int level, QString message, QString details);

private:
    void show(int threshold, int icon, const QString& title, const QString& message, const QString& details,
              bool summary = false);
    /// A box of one level (`Utils::LogLevel`): its threshold, icon and title; a summary shows
    /// whatever the logger's level, and also while single messages are muted.
    void showAtLevel(int level, const QString& message, const QString& details, bool summary = false);
    bool m_mute = false;
    int m_collecting = 0;
    Utils::LogLevel m_level;
    QWidget* m_parentWidget;
};

class LogCollector : public QObject, public Utils::ILogger {
    Q_OBJECT
public:
    explicit LogCollector(bool muteMessageBoxLogger = true);
    ~LogCollector() override;
    void attachToConsole();
    void setMuteMessageBoxLogger(bool mute) { m_muteMessageBoxLogger = mute; }
    std::list<std::string> getDebugMessages() const;
    std::list<std::string> getErrorMessages() const;
    std::list<std::string> getStatusMessages() const;
    std::list<std::string> getWarningMessages() const;

    void printError(const std::string& message) override;
    void printWarning(const std::string& message) override;
    void printStatus(const std::string& message) override;
    void printDebug(const std::string& message) override;
    void printNetworkPID(const long& pid, const std::string& statement) override;

    /// Gives the single messages' boxes back (as forwarding does) without showing a summary.
    void stopCollecting();
    /// One box per level with messages: the title's "%1%" becomes the number of messages.
    void forwardMessagesToMessageboxLogger(const std::string& errorTitle, const std::string& warningTitle,
                                           const std::string& statusTitle, const std::string& debugTitle);

signals:
    void ShowCriticalMessageBox(QString message, QString details);
    void ShowWarningMessageBox(QString message, QString details);
    void ShowInformativeMessageBox(QString message, QString details);
    void ShowDebugMessageBox(QString message, QString details);
    void MuteCheckboxLogger(bool mute);

private:
    bool m_muteMessageBoxLogger;
    std::list<std::string> m_debug, m_status, m_warning, m_error;
    mutable std::mutex m_mutex;
    /// Whether this collector has the boxes muted (from attaching until forwarding or its end).
    std::atomic<bool> m_muting{false};
};

}  // namespace KYR::ClientGUI
