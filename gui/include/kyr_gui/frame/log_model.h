/*
 * Takes in log messages, keeps them in memory and offers them to a view through a filter.
 * LoggerModel is both an ILogger and an item model, so text enters by the print functions and
 * leaves by data(). CustomStatusFilter decides per row what is visible without removing anything
 * from the model. LogWidget holds pointers to both and has one toggle slot per kind of message.
 */
#pragma once
// The log panel: every console message since start-up as a row, filterable by level.

#include "kyr_api-3/console.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class QListView;
class QPushButton;
class QGridLayout;
class QSpacerItem;

namespace KYR::ClientGUI {

struct LogMessage {
    Utils::LogLevel level = Utils::LOG_STATUS;
    std::string message;
    QDateTime time;
    std::string trace;
};
using LogMessagePtr = boost::shared_ptr<LogMessage>;

/// "%1>[%2] %3": ISO time, level name, text.
QString RenderLogLine(const LogMessage& message);

// QAbstractItemModel must stay the first base, because moc expects the QObject-derived class
// there.
class LoggerModel : public QAbstractItemModel, public Utils::ILogger {
    Q_OBJECT
public:
    explicit LoggerModel(QObject* parent = nullptr);

    void printError(const std::string& message) override;
    void printWarning(const std::string& message) override;
    void printStatus(const std::string& message) override;
    void printDebug(const std::string& message) override;
    void printNetworkPID(const long& pid, const std::string& statement) override;

    // The raw pointer carries no share of ownership; keep a LogMessagePtr instead if the message
    // must outlive its row.
    Q_INVOKABLE KYR::ClientGUI::LogMessage* ItemFromIndex(const QModelIndex& index) const;
    // Can be called by name through QMetaObject::invokeMethod, also queued from another thread.
    // The argument type is spelt with its full namespace because moc records it as text.
    Q_INVOKABLE void AppendMessage(KYR::ClientGUI::LogMessagePtr message);
    Q_INVOKABLE void AppendMessage(const std::string& msg, KYR::Utils::LogLevel m_level,
                                   const std::string& m_trace = std::string());
    Q_INVOKABLE void Clear();
    Q_INVOKABLE void SaveToFile(const QString& fileName) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

private:
    std::vector<LogMessagePtr> m_messages;
};

// Its row numbers differ from the model's once something is hidden: with source rows error,
// status, warning and status hidden, proxy row 1 is source row 2. Map an index with mapToSource
// before giving it to LoggerModel::ItemFromIndex.
class CustomStatusFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CustomStatusFilter(QObject* parent = nullptr);
    void setShown(int level, bool shown);
    bool isShown(int level) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // All start true, so a new filter hides nothing.
    bool m_showErrors = true, m_showWarnings = true, m_showStatus = true, m_showDebug = true, m_showSQL = true;
};

class LogWidget : public QWidget {
    Q_OBJECT
public:
    explicit LogWidget(QWidget* parent = nullptr);
    void SetModel(LoggerModel* model);
    LoggerModel* GetLoggerModel() const;
    CustomStatusFilter* filter() const { return m_filter; }

    QGridLayout* gridLayout = nullptr;
    QListView* listView = nullptr;
    QPushButton* pushButton_toogleErrors = nullptr;
    QPushButton* pushButton_toggleWarnings = nullptr;
    QPushButton* pushButton_toggleStatus = nullptr;
    QPushButton* pushButton_toggleDebugs = nullptr;
    QPushButton* pushButton_toggleSQL = nullptr;
    QPushButton* pushButton_saveToFile = nullptr;
    QPushButton* pushButton_clear = nullptr;

public slots:
    void toggleErrorMessages(bool showMessages);
    void toggleWarningMessages(bool showMessages);
    void toggleStatusMessages(bool showMessages);
    void toggleDebugMessages(bool showMessages);
    void toggleSQLMessages(bool showMessages);
    void SelectedLogsToClipboard();
    void SaveLogs();
    void ClearLogs();
    // Sees only events of objects on which this widget was installed with installEventFilter;
    // returning true stops the event there.
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    CustomStatusFilter* m_filter = nullptr;
    LoggerModel* m_model = nullptr;
};

}  // namespace KYR::ClientGUI

// Must stand outside the namespace, with full names, and be seen before code puts these types into
// a QVariant.
Q_DECLARE_METATYPE(KYR::ClientGUI::LogMessagePtr)
Q_DECLARE_METATYPE(KYR::Utils::LogLevel)
