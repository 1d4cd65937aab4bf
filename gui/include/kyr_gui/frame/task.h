#pragma once
// Background work: a `Task` runs one function on Qt's global thread pool with a label, progress,
// an interrupt flag and callbacks that run in the GUI thread afterwards. The server calls its work
// makes belong to the task: interrupting a task the user can stop (stoppable or blocking) cancels
// them at the server (a call under way ends at once, one started later sends nothing) and the work
// sees `TaskInterrupted` in place of their errors; other tasks' calls go on. The `TaskManager` keeps the running tasks as rows of
// an item model (the task view) and counts blocking tasks.

#include "kyr_api-3/call_group.h"
#include "kyr_api-3/progress.h"

#include <QAbstractItemModel>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <boost/any.hpp>
#include <boost/function.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace KYR::exceptions {
/// Thrown at an interruption point of an interrupted task; deliberately no `std::exception`.
class TaskInterrupted {
public:
    explicit TaskInterrupted(QString label) : m_label(std::move(label)) {}
    const QString& label() const { return m_label; }

private:
    QString m_label;
};
}  // namespace KYR::exceptions

namespace KYR::ClientGUI {

class Task;
class TaskManager;

class TaskProgresser : public Utils::SimplePercentageProgress {
public:
    explicit TaskProgresser(Task* task, int parts = 1);
    void SetNumberOfParts(int parts) override;
    void AppendNumberOfParts(int parts) override;
    void OnePartFinished(int parts = 1) override;
    void Done() override;
    boost::shared_ptr<Utils::SimplePercentageProgress> subdivide(int parts) override;
    double getPartsRemaining() const override;
    void setUndetermined(bool undetermined, int parts);
    int getPercentIfDeterminate() const;
    bool isUndetermined() const { return !m_determinate; }

private:
    void changed();
    std::atomic<bool> m_determinate{false};
    Task* m_task;
};

class Task : public QObject, public QRunnable {
    Q_OBJECT
public:
    using TaskId = long long;
    /// `Failed`: the task ended with a failure (its work threw, or its job stopped); the task
    /// view keeps its row after the end until the user dismisses it.
    enum TaskState : int { Created = 0, Scheduled = 1, InProgress = 2, Completed = 3, WaitingForInterruption = 4, Failed = 5 };
    enum TaskPriority : int { Normal = 0, High = 1 };
    using RunMethod = boost::function<void()>;
    using Callback = boost::function<void(const boost::any&)>;

    explicit Task(TaskManager& manager);
    ~Task() override;

    TaskId id() const { return m_id; }
    TaskState getState() const { return TaskState(m_state.load()); }
    QString getLabel() const;
    bool isBlocking() const { return m_blocking; }
    bool isStoppable() const { return m_stoppable; }
    int getPriority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }
    boost::any getData() const;
    TaskProgresser& progress() { return m_progress; }
    const TaskProgresser& progress() const { return m_progress; }
    QString ToIdentiferString() const;

    void setStoppable(bool stoppable);
    void setBlocking(bool blocking);
    void setAsyncRunMethod(RunMethod method) { m_asyncRun = std::move(method); }
    /// The work runs also when the interrupt came before a pool thread took the task up (it
    /// handles the interrupt itself); set before the task is run.
    void setRunsWhenInterrupted(bool runs) { m_runsWhenInterrupted = runs; }
    void setData(const boost::any& data);
    int attachCallback(const Callback& callback);
    /// Interrupting (true) a stoppable or blocking task also cancels the server calls of its work.
    virtual void setInterrupt(bool interrupt);
    bool isInterrupted() const;
    /// Records that the work failed, with the reason; the task ends as `Failed`.
    void setFailed(const QString& reason);
    bool hasFailed() const;
    QString failureReason() const;
    /// Records what the work did not do in full (a file stored without all it holds); the task
    /// ends as `Completed`, and its row is kept after the end with these warnings, as a failed
    /// task's row is with its reason.
    void setWarnings(const QString& warnings);
    QString warnings() const;
    /// Throws `TaskInterrupted` when an interrupt was requested.
    void interruptionPoint();
    void EmitChanges();

    void run() override;

signals:
    void Done(KYR::ClientGUI::Task::TaskId taskId, boost::any taskData);
    void EmitDataChangesToView(KYR::ClientGUI::Task::TaskId taskId);
    /// The task has ended; its row can go (emitted before `Done`).
    void Ended(KYR::ClientGUI::Task::TaskId taskId);

public slots:
    void setLabel(const QString& label);

private:
    friend class TaskManager;
    TaskId m_id;
    TaskManager* m_manager;
    QString m_label;
    std::atomic<int> m_state{Created};
    RunMethod m_asyncRun;
    boost::any m_data;
    TaskProgresser m_progress;
    bool m_blocking = false;
    bool m_stoppable = false;
    int m_priority = Normal;
    bool m_interrupt = false;
    bool m_runsWhenInterrupted = false;
    /// The server calls of the work: cancelled by the interrupt.
    std::shared_ptr<ClientUtils::CallGroup> m_calls = std::make_shared<ClientUtils::CallGroup>();
    bool m_failed = false;
    QString m_failure;
    QString m_warnings;
    mutable std::mutex m_mutex;  // guards the interrupt and failure flags, the label and the data
};

class TaskManager : public QAbstractItemModel {
    Q_OBJECT
public:
    using CallbackId = std::pair<Task::TaskId, int>;
    /// Data role (bool): the row is the kept row of a failed task.
    static constexpr int kFailedRole = Qt::UserRole + 3;
    static TaskManager* getInstance();
    /// The task manager if it exists, else null; never makes one.
    static TaskManager* existingInstance();
    ~TaskManager() override;

    Task::TaskId getTaskId();
    CallbackId RunAsyncConnection(class AsyncConnection* job, const QString& label, bool blocking,
                                  bool undetermined, bool stoppable, int priority, const Task::Callback& callback);
    CallbackId RunAsynchron(const QString& label, const Task::RunMethod& work, const Task::Callback& callback,
                            bool blocking, bool undetermined, bool stoppable, int priority);
    void RunTask(std::unique_ptr<Task> task);
    int AddCallback(Task::TaskId id, const Task::Callback& callback);
    bool DropCallback(Task::TaskId id, int index);
    bool DropCallback(const CallbackId& id) { return DropCallback(id.first, id.second); }
    void IncrementBlockingTaskCount(const QString& label, bool increment);
    void InterruptTask(const QModelIndex& index);
    void InterruptAll();
    /// While the question whether to quit is open (`holdForQuitQuestion(true)`) no blocking task
    /// starts and no callback runs: they wait for the answer, so that nothing opens a window over
    /// the question. `holdForQuitQuestion(false)` (the user stays) lets them go, in order.
    void holdForQuitQuestion(bool hold);
    /// The user quits ("Yes to All"): every task is interrupted, those waiting to start start as
    /// stopped ones, the callbacks waiting are dropped, and a task started from now on starts
    /// stopped and blocks nothing, until `endQuitting`.
    void quitting();
    void endQuitting();
    /// Runs `continuation` at once (GUI thread only), held as the callbacks are: while the
    /// question whether to quit is open it waits for the answer (it runs once the user stays and
    /// is dropped once they quit); after "Yes to All", until `endQuitting`, it is dropped. For what
    /// a job hands to the GUI thread outside its task's callback and that opens a window.
    void runBehindQuitQuestion(std::function<void()> continuation);
    /// Whether the user has quit ("Yes to All") and the window waits for the tasks to end.
    bool quitAnswered() const;
    /// Stops every blocking task and lets go of the windows they block at once: each is
    /// interrupted and counts as blocking no more, though its work may still wait for a server
    /// (whatever it brings is dropped at its next interruption point).
    void StopBlockingTasks();
    /// Interrupts every task and waits up to `msecs` for the pool to run dry, serving the GUI
    /// thread's events meanwhile (jobs wait for result slots there). True when all ended. Only for
    /// the end of the program, after its event loop has returned.
    bool InterruptAllAndWait(int msecs);
    /// No task is registered and no job of the global pool runs.
    bool allEnded() const;
    /// None of the tasks `ids` is registered any more.
    bool tasksEnded(const std::vector<Task::TaskId>& ids) const;
    /// Interrupts every task and serves the GUI thread's events until no task and no job of the
    /// global pool runs any more (what they use may be freed only then), at most `bound`: false
    /// when a task still ran then. `stillWaiting` is called each `reportMs` the wait goes on.
    bool InterruptAllAndDrain(int reportMs, const std::function<void()>& stillWaiting,
                              std::chrono::milliseconds bound = kDrainBound);
    /// How long the drain before the program's end waits for a task that ignores its Stop.
    static constexpr std::chrono::milliseconds kDrainBound{120000};
    /// Whether the drain before the program's end has begun: a task started after it would run
    /// on a pool nobody waits for and outlive what it uses, so what must still be done then (the
    /// last save of the passwords) is done where it is asked.
    static bool drainBegun();
    /// Takes back the mark of a drain for a program that runs on after it (a test program between
    /// its tests): from now on a task starts on the pool again.
    static void endDrain();
    Task* GetTaskById(Task::TaskId id) const;
    Task* AccessTask(Task::TaskId id) const;
    Task* IndexToTask(const QModelIndex& index) const;
    QModelIndex TaskToIndex(const Task* task) const;
    /// The tasks registered and not ended; the rows of failed tasks kept after their end are not counted.
    int runningTaskCount() const;
    /// Removes the kept row of a failed task (the "Dismiss" of the task view); other rows stay.
    void DismissFailedTask(const QModelIndex& index);
    /// The failed tasks whose rows are kept, oldest first; at most kKeptFailedTasks.
    static constexpr std::size_t kKeptFailedTasks = 20;
    int blockingTaskCount() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void ProgressChanged(int percent);
    void BlockingTaskStarted(QString label);
    void BlockingTaskFinished();
    void NumberOfRunningTasksChanged(int taskCount);
    void LatestTaskLabelChanged(const QString& label);

public slots:
    void RunCallback(KYR::ClientGUI::Task::TaskId taskId, boost::any taskData);
    void UpdateTaskView(KYR::ClientGUI::Task::TaskId taskId);

protected:
    TaskManager();
    void AddTask(const std::shared_ptr<Task>& task);
    void EmitOverallProgess();

protected slots:
    /// Takes an ended task off the list (nothing for one not listed).
    void DropTask(KYR::ClientGUI::Task::TaskId taskId);

private:
    static void runOneCallback(Task::TaskId taskId, const Task::Callback& callback, const boost::any& taskData);
    /// Lists the task and starts it on the pool.
    void startTask(const std::shared_ptr<Task>& task);
    bool m_quitQuestion = false;
    bool m_quitting = false;
    std::vector<std::shared_ptr<Task>> m_heldTasks;
    std::vector<std::pair<Task::TaskId, boost::any>> m_heldCallbacks;
    int m_finishedCount = 0;
    std::map<Task::TaskId, std::shared_ptr<Task>> m_tasks;
    Task::TaskId m_lastTaskId = 0;
    int m_blockingTaskCount = 0;
    std::map<Task::TaskId, std::vector<Task::Callback>> m_callbacks;
    /// A failed task's row after its end, shown below the registered tasks.
    struct FailedRow {
        Task::TaskId id;
        QString label;
        QString reason;
        bool warned = false;  ///< completed with warnings (the reason), not failed
    };
    std::vector<FailedRow> m_failed;
    const FailedRow* failedRow(Task::TaskId id) const;
    mutable std::recursive_mutex m_mutex;
};

/// Remembers callbacks registered by an owner and drops them when the owner goes.
class CallbackIdCollector {
public:
    CallbackIdCollector() = default;
    CallbackIdCollector(const CallbackIdCollector&) = delete;
    CallbackIdCollector& operator=(const CallbackIdCollector&) = delete;
    ~CallbackIdCollector();
    void collect(const TaskManager::CallbackId& id) { m_ids.push_back(id); }
    void collect(Task::TaskId id, int index) { m_ids.emplace_back(id, index); }

private:
    std::vector<TaskManager::CallbackId> m_ids;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(boost::any)
