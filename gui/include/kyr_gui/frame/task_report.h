#pragma once
// Per-item outcomes of batch operations and the report dialog that lists the failures.

#include <QCheckBox>
#include <QDialog>
#include <QListWidgetItem>
#include <QObject>
#include <QString>
#include <QTableWidgetItem>

#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KYR::ClientGUI {

struct TaskInfo {
    /// `Incomplete`: done, but not in full (a file stored without all it holds): the report lists
    /// it under a heading of its own, with what was left out.
    enum Status : int { Pending = 0, Succeeded = 1, Failed = 2, Incomplete = 3 };
    std::string item;
    std::string cause;
    std::string detail;
    int status = Pending;

    static TaskInfo pending(std::string item) { return {std::move(item), {}, {}, Pending}; }
    static TaskInfo succeeded(std::string item) { return {std::move(item), {}, {}, Succeeded}; }
    static TaskInfo failed(std::string item, std::string cause, std::string detail = {}) {
        return {std::move(item), std::move(cause), std::move(detail), Failed};
    }
    /// An item a stopped batch never reached (or broke off): nothing of it was done.
    static TaskInfo notReached(std::string item) { return failed(std::move(item), "Task Interrupted", "not reached: stopped"); }
    void setSucceeded() { status = Succeeded; }
    void setSucceeded(std::string newDetail) {
        status = Succeeded;
        detail = std::move(newDetail);
    }
    void setFailed(std::string newCause) {
        status = Failed;
        cause = std::move(newCause);
    }
    void setFailed(std::string newCause, std::string newDetail) {
        status = Failed;
        cause = std::move(newCause);
        detail = std::move(newDetail);
    }
    void setIncomplete(std::string newCause, std::string newDetail) {
        status = Incomplete;
        cause = std::move(newCause);
        detail = std::move(newDetail);
    }
    bool isSucceeded() const { return status == Succeeded; }
    /// Done, in full or not.
    bool isDone() const { return status == Succeeded || status == Incomplete; }
};

/// The cause a report shows for a failure: the kind of the library's refusal where it is known
/// (no rights, a name taken, a lock held, nothing found, bad data, a file that cannot be read, a
/// lost connection), "Other" where it is not.
std::string failureCause(const std::exception& e);

struct ReportTexts {
    QString title = QObject::tr("Error Report");
    QString succeededHeading = QObject::tr("The following items succeeded");
    QString failedHeading = QObject::tr("The following items failed");
    /// Over the items done, but not in full.
    QString incompleteHeading = QObject::tr("The following items were done with warnings");
};

/// Outcomes that jobs report concurrently. Waiting is event-driven: `onDone` runs its handler
/// once every registered key has an outcome, on the thread that reported the last one.
class TaskInfoCollector {
public:
    void Register(int key, const std::string& item);
    void SetFailed(int key, const std::string& cause, const std::string& detail);
    void SetFailed(int key, const std::string& cause);
    void SetSucceeded(int key);
    /// Succeeded, with what was done (shown beside the item among the successful ones).
    void SetSucceeded(int key, const std::string& detail);
    /// Done but not in full: `cause` says so, `detail` what was left out.
    void SetIncomplete(int key, const std::string& cause, const std::string& detail);
    /// Blocks until nothing is pending. Never call it on a pool thread while the outcomes come
    /// from jobs on the same pool: use `onDone`.
    void WaitUntilDone();
    /// Runs `handler` with the entries once nothing is pending (at once when nothing is).
    void onDone(std::function<void(std::vector<TaskInfo>)> handler);
    std::vector<TaskInfo> GetTaskInfos() const;
    /// The entry registered under `key` (pending until its outcome came); none for an unknown key.
    std::optional<TaskInfo> GetTaskInfo(int key) const;
    bool isDone() const;

private:
    void finish(int key, const std::function<void(TaskInfo&)>& change);
    mutable std::mutex m_mutex;
    std::condition_variable m_doneCondition;
    std::unordered_map<int, TaskInfo> m_entries;
    std::unordered_set<int> m_pending;
    std::vector<std::function<void(std::vector<TaskInfo>)>> m_handlers;
};
using TaskInfoCollectorPtr = boost::shared_ptr<TaskInfoCollector>;

/// Shows the failures and the items done with warnings (nothing when every entry succeeded);
/// returns the dialog, or null.
QDialog* ShowReportDialog(std::vector<TaskInfo> entries, ReportTexts texts, QWidget* parent);
/// When every registered item of the collector has its outcome, shows the report in the GUI
/// thread (only when an item failed) and then calls `shown` there with the dialog, or null. The
/// last outcome may come from any thread; no thread waits for it. A parent that is gone by then
/// makes the report a top-level window.
void ShowReportWhenDone(const boost::shared_ptr<TaskInfoCollector>& collector, ReportTexts texts, QWidget* parent,
                        std::function<void(QDialog*)> shown = {});
/// The report text the dialog copies to the clipboard.
QString ReportDialogText(QDialog* dialog);

/// Items that sort case-sensitively or not, and numbers as numbers.
bool lessThanWithCase(const QVariant& a, const QVariant& b, Qt::CaseSensitivity sensitivity);

class ListWidgetItemCaseSensitivity : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity) { m_sensitivity = sensitivity; }
    bool operator<(const QListWidgetItem& other) const override {
        return lessThanWithCase(data(Qt::DisplayRole), other.data(Qt::DisplayRole), m_sensitivity);
    }

private:
    Qt::CaseSensitivity m_sensitivity = Qt::CaseSensitive;
};

class TableWidgetItemCaseSensitivity : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity) { m_sensitivity = sensitivity; }
    bool operator<(const QTableWidgetItem& other) const override {
        return lessThanWithCase(data(Qt::DisplayRole), other.data(Qt::DisplayRole), m_sensitivity);
    }

private:
    Qt::CaseSensitivity m_sensitivity = Qt::CaseSensitive;
};

}  // namespace KYR::ClientGUI
