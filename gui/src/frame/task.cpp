/*
 * Runs background work for the GUI on Qt's global thread pool and lists it, running and recently
 * failed, as a five-column table model. A Task carries the work, its label, state, progress and
 * failure, and tells of changes by signals; the TaskManager singleton lists it, starts it, hands
 * its result to the registered callbacks and then drops it. Callbacks are registered before the
 * start, and the end of the work first delivers the result and then removes the row. While the
 * user is asked whether to quit, blocking tasks and results are held back, to be released or
 * dropped by the answer. The manager's lists, flags and counts share one mutex, which its methods
 * lock again while they call each other.
 */
#include "kyr_gui/frame/task.h"

#include "kyr_gui/frame/async_connection.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
// Serves the GUI thread's events until `done` holds (true) or `msecs` have passed (false): the
// jobs being waited for may wait for result slots in this thread. Used only once the program's
// event loop has returned; a window waits for tasks by a continuation instead.
bool serveEventsUntil(const std::function<bool()>& done, int msecs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The condition is checked before the time, so even a wait of 0 ms returns true when the
        // work has already ended.
        if (done()) return true;
        if (timer.elapsed() >= msecs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without this pause the loop would keep a processor busy whenever no events are pending.
        QThread::msleep(5);
    }
}
}  // namespace

// ---- TaskProgresser ------------------------------------------------------------------------

TaskProgresser::TaskProgresser(Task* task, int parts) : m_task(task) { Utils::SimplePercentageProgress::SetNumberOfParts(parts); }

// Progress has no signal of its own: each change goes out as the owning task's data change, which
// makes the manager refresh the row and the overall percentage.
void TaskProgresser::changed() {
    if (m_task) m_task->EmitChanges();
}
// Naming a number of parts makes the progress determinate, which setUndetermined has to undo after
// calling this.
void TaskProgresser::SetNumberOfParts(int parts) {
    m_determinate = true;
    SimplePercentageProgress::SetNumberOfParts(parts);
    changed();
}
void TaskProgresser::AppendNumberOfParts(int parts) {
    m_determinate = true;
    SimplePercentageProgress::AppendNumberOfParts(parts);
    changed();
}
void TaskProgresser::OnePartFinished(int parts) {
    SimplePercentageProgress::OnePartFinished(parts);
    changed();
}
void TaskProgresser::Done() {
    SimplePercentageProgress::Done();
    changed();
}
boost::shared_ptr<Utils::SimplePercentageProgress> TaskProgresser::subdivide(int parts) {
    return SimplePercentageProgress::subdivide(parts);
}
// While undetermined there is no true remainder, so half of the part count stands in for it.
double TaskProgresser::getPartsRemaining() const {
    return m_determinate ? SimplePercentageProgress::getPartsRemaining() : double(getPartCount() / 2);
}
// The order matters: SetNumberOfParts marks the progress as determinate, so the flag is set after
// it. Done the other way round, a call with `undetermined` true would leave a determinate
// progress.
void TaskProgresser::setUndetermined(bool undetermined, int parts) {
    if (undetermined) SetNumberOfParts(parts);
    m_determinate = !undetermined;
    changed();
}
// An undetermined task adds 0 to the overall bar, so that it cannot push the bar forward by a
// guess.
int TaskProgresser::getPercentIfDeterminate() const { return m_determinate ? getPercent() : 0; }

// ---- Task ------------------------------------------------------------------------------------

Task::Task(TaskManager& manager) : m_id(manager.getTaskId()), m_manager(&manager), m_progress(this) {
    // Shared pointers own a task, one in the manager's list and one in the pool's job, so deletion
    // must stay with them and not with a thread pool.
    setAutoDelete(false);
}

// Runs in whichever thread lets go of the last shared pointer, which is a pool thread if the job's
// copy outlives the row.
Task::~Task() { Console::SendDebug(ToIdentiferString().toStdString() + " destructed"); }

QString Task::getLabel() const {
    std::lock_guard lock(m_mutex);
    return m_label.isEmpty() ? QStringLiteral("<unnamed Task>") : m_label;
}

boost::any Task::getData() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

QString Task::ToIdentiferString() const { return tr("Task id=%1 label=%2").arg(m_id).arg(getLabel()); }

void Task::setLabel(const QString& label) {
    {
        // The lock ends before the signal goes out: in the manager's own thread the slot runs at
        // once and calls getLabel, which takes this mutex again.
        std::lock_guard lock(m_mutex);
        m_label = label;
    }
    emit EmitDataChangesToView(m_id);
}

void Task::setStoppable(bool stoppable) {
    m_stoppable = stoppable;
    emit EmitDataChangesToView(m_id);
}

// A task in state Created is not counted yet, since AddTask counts it when it is listed. After
// that a real change of the flag moves the manager's count here, and setting the same value twice
// does not count twice. Blocking also raises the priority to High, and clearing it does not lower
// the priority again.
void Task::setBlocking(bool blocking) {
    if (getState() != Created && blocking != m_blocking) m_manager->IncrementBlockingTaskCount(getLabel(), blocking);
    m_blocking = blocking;
    if (blocking) m_priority = High;
}

void Task::setData(const boost::any& data) {
    std::lock_guard lock(m_mutex);
    m_data = data;
}

// A callback has to be attached before RunCallback takes the task's list out; one added later is
// not called by that task's end.
int Task::attachCallback(const Callback& callback) { return m_manager->AddCallback(m_id, callback); }

// Only asks the work to stop. The work notices at its next interruptionPoint or when a cancelled
// call comes back, and a task that has not begun is skipped by `run` unless it is marked to run
// when interrupted.
void Task::setInterrupt(bool interrupt) {
    {
        std::lock_guard lock(m_mutex);
        m_interrupt = interrupt;
    }
    // A task that already ended keeps its state (and with it the row of its warnings or failure).
    int state = m_state.load();
    // A failed exchange reloads `state`, so each round checks again whether `run` has set
    // Completed or Failed from the pool thread in the meantime. A plain store could overwrite that
    // final state.
    while (state != Completed && state != Failed && !m_state.compare_exchange_weak(state, WaitingForInterruption)) {
    }
    // The calls under way are broken off at the server, which leaves undone what it had not done.
    // Work the user has no Stop for (neither on its row nor in the blocking "Task" window) runs its
    // calls to their end.
    if (interrupt && (m_stoppable || m_blocking)) m_calls->cancel();
    emit EmitDataChangesToView(m_id);
}

bool Task::isInterrupted() const {
    std::lock_guard lock(m_mutex);
    return m_interrupt;
}

// The first reason is kept, since later errors often follow from it: after "disk full" and then
// "write failed", failureReason still gives "disk full".
void Task::setFailed(const QString& reason) {
    std::lock_guard lock(m_mutex);
    m_failed = true;
    if (m_failure.isEmpty()) m_failure = reason;
}

bool Task::hasFailed() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

QString Task::failureReason() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void Task::setWarnings(const QString& warnings) {
    std::lock_guard lock(m_mutex);
    m_warnings = warnings;
}

QString Task::warnings() const {
    std::lock_guard lock(m_mutex);
    return m_warnings;
}

// Meant to be called by the work between its steps: the exception unwinds the work up to `run`,
// which logs it and does not record a failure.
void Task::interruptionPoint() {
    if (isInterrupted()) throw ex::TaskInterrupted(getLabel());
}

void Task::EmitChanges() { emit EmitDataChangesToView(m_id); }

// Executes in a pool thread. Whether the work ran, was skipped, threw or was missing, control
// reaches the lines that set the final state and emit Done and Ended; without these the task would
// stay listed and its callbacks would wait.
void Task::run() {
    // A task stopped before its start keeps WaitingForInterruption until it is set to Completed
    // below.
    if (!isInterrupted() || m_runsWhenInterrupted) m_state = InProgress;
    const QString identifier = ToIdentiferString();
    if (!m_asyncRun) {
        Console::SendDebug(identifier.toStdString() + " run with empty m_asyncRun.");
    } else if (!isInterrupted() || m_runsWhenInterrupted) {
        QString failure;
        // A call that failed because the task was interrupted ends the work as interrupted.
        const ClientUtils::CallsOfGroup calls(m_calls, [this] { throw ex::TaskInterrupted(getLabel()); });
        // An exception must not escape into the pool's thread. An interruption is only logged,
        // while other exceptions become the text in `failure`.
        try {
            m_asyncRun();
        } catch (const ex::TaskInterrupted& interrupted) {
            Console::Send(tr("Task %1 returned.").arg(interrupted.label()).toStdString());
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown reason");
        }
        // Null, not merely empty, means that nothing was thrown, so an exception with an empty
        // message still counts as a failure.
        if (!failure.isNull()) {
            setFailed(failure);
            Console::SendError("Task " + identifier.toStdString() + " reported an error: " + failure.toStdString());
            Console::SendDebug(
                "Unhanded exceptions in m_asyncRun should be avoided and be handled inside of m_asyncRun passing bad "
                "result the to the callback! (Set a break point and retry!)");
        }
    }
    // An interrupted task is not a failed one, whatever its work reported on the way out.
    m_state = hasFailed() && !isInterrupted() ? Failed : Completed;
    // An undetermined progress reports 0 percent, so it is first made determinate with a single
    // part, which Done then completes.
    if (m_progress.isUndetermined()) m_progress.setUndetermined(false, 1);
    m_progress.Done();
    emit EmitDataChangesToView(m_id);
    // The result goes to the callbacks before the task leaves the manager: once the manager
    // counts no running task, every callback of the finished ones has run.
    emit Done(m_id, getData());
    emit Ended(m_id);
}

// ---- TaskManager -----------------------------------------------------------------------------

namespace {
// The mutex guards the creation of the manager, the unique pointer owns it, and the atomic pointer
// lets other threads find it without locking.
std::mutex g_instanceMutex;
std::unique_ptr<TaskManager> g_instance;
std::atomic<TaskManager*> g_instancePtr{nullptr};
}  // namespace

// Once the manager exists the atomic pointer answers without the lock. The second check under the
// lock keeps two threads that both found null from creating two managers.
TaskManager* TaskManager::getInstance() {
    if (auto* existing = g_instancePtr.load()) return existing;
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        g_instance.reset(new TaskManager());
        g_instancePtr = g_instance.get();
    }
    return g_instance.get();
}

TaskManager::TaskManager() {
    // Signals from pool threads reach the manager through queued connections, which copy their
    // arguments by meta type, so these types must be registered. TaskId is registered under both
    // spellings by which it can be named.
    qRegisterMetaType<Task::TaskId>("KYR::ClientGUI::Task::TaskId");
    qRegisterMetaType<Task::TaskId>("Task::TaskId");
    qRegisterMetaType<boost::any>("boost::any");
}

TaskManager::~TaskManager() {
    TaskManager* self = this;
    // Clears the pointer only if it still names this object, so that existingInstance gives null
    // from here on.
    g_instancePtr.compare_exchange_strong(self, nullptr);
}

TaskManager* TaskManager::existingInstance() { return g_instancePtr.load(); }

Task::TaskId TaskManager::getTaskId() {
    std::lock_guard lock(m_mutex);
    return ++m_lastTaskId;
}

// The order of the set-up counts: setPriority comes before setBlocking, which may raise the
// priority to High, and the callback is added before RunTask, since a quick task could otherwise
// end with nobody to answer.
TaskManager::CallbackId TaskManager::RunAsyncConnection(AsyncConnection* job, const QString& label, bool blocking,
                                                        bool undetermined, bool stoppable, int priority,
                                                        const Task::Callback& callback) {
    auto runner = std::make_unique<AsyncConnectionRunner>(*this, job);
    runner->setLabel(label);
    runner->setStoppable(stoppable);
    runner->setPriority(priority);
    runner->setBlocking(blocking);
    runner->progress().setUndetermined(undetermined, 1);
    const auto id = runner->id();
    const int index = AddCallback(id, callback);
    RunTask(std::move(runner));
    return {id, index};
}

TaskManager::CallbackId TaskManager::RunAsynchron(const QString& label, const Task::RunMethod& work,
                                                  const Task::Callback& callback, bool blocking, bool undetermined,
                                                  bool stoppable, int priority) {
    // Held over the whole set-up. The Task constructor, AddCallback and RunTask lock the same
    // mutex again in this thread, so it has to be a recursive one.
    std::lock_guard lock(m_mutex);
    auto task = std::make_unique<Task>(*this);
    task->setAsyncRunMethod(work);
    task->setLabel(label);
    task->setPriority(priority);
    task->setBlocking(blocking);
    task->setStoppable(stoppable);
    task->progress().setUndetermined(undetermined, 1);
    const auto id = task->id();
    const int index = AddCallback(id, callback);
    RunTask(std::move(task));
    // The id and the position of the callback in the task's list together let the caller drop just
    // this callback later.
    return {id, index};
}

// Takes over the task and picks one of three ways: start it already stopped while quitting, hold
// it if it is blocking and the quit question is open, or start it normally. Tasks that do not
// block start even during the question.
void TaskManager::RunTask(std::unique_ptr<Task> owned) {
    std::shared_ptr<Task> task(owned.release());
    {
        std::lock_guard lock(m_mutex);
        if (m_quitting) {
            // Started by a continuation while the program quits: it starts stopped.
            task->setBlocking(false);
            // The blocking flag is cleared before this call, while the state is still Created.
            // Afterwards the state is WaitingForInterruption, and setBlocking(false) would lower a
            // count that AddTask had not raised.
            task->setInterrupt(true);
        } else if (m_quitQuestion && task->isBlocking()) {
            m_heldTasks.push_back(task);
            return;
        }
    }
    startTask(task);
}

// With true it only opens the question; with false it closes it and lets go what was held. The
// lists are moved out under the lock and worked off without it, because callbacks may take long or
// call the manager.
void TaskManager::holdForQuitQuestion(bool hold) {
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<std::pair<Task::TaskId, boost::any>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        // The flag has to be cleared before the held callbacks are run below, or RunCallback would
        // put them straight back into the held list.
        m_quitQuestion = hold;
        if (hold) return;
        tasks = std::exchange(m_heldTasks, {});
        callbacks = std::exchange(m_heldCallbacks, {});
    }
    for (const auto& task : tasks) startTask(task);
    for (const auto& [id, data] : callbacks) RunCallback(id, data);
}

// The answer to the question was to quit. Both flags change in one locked step, so a task started
// from another thread meets either the open question or the quitting state and nothing in between.
void TaskManager::quitting() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_quitQuestion = false;
        m_quitting = true;
        tasks = std::exchange(m_heldTasks, {});
        for (const auto& [id, data] : std::exchange(m_heldCallbacks, {})) {
            // The callbacks were still registered under the task's id while its answer was held;
            // erasing them here releases what they captured without calling them.
            m_callbacks.erase(id);
            Console::SendDebug("The answer of task " + std::to_string(id) + " is dropped: the program quits.");
        }
    }
    // Stops the tasks already listed. The held ones are not listed yet, so the loop below stops
    // them one by one, and starting them lets them end in the usual way, through `run` and
    // DropTask.
    InterruptAll();
    for (const auto& task : tasks) {
        task->setBlocking(false);
        task->setInterrupt(true);
        startTask(task);
    }
}

// Three cases: dropped when quitting, held when the question is open, and otherwise run at once in
// the calling thread.
void TaskManager::runBehindQuitQuestion(std::function<void()> continuation) {
    const Task::Callback callback = [continuation = std::move(continuation)](const boost::any&) { continuation(); };
    {
        std::lock_guard lock(m_mutex);
        if (m_quitting) {
            Console::SendDebug("A window asked for is dropped: the program quits.");
            return;
        }
        if (m_quitQuestion) {
            // Held under an id of its own among the callbacks the answer lets go or drops.
            const Task::TaskId id = ++m_lastTaskId;
            m_callbacks[id].push_back(callback);
            m_heldCallbacks.emplace_back(id, boost::any());
            return;
        }
    }
    // There is no task behind this call, so 0 serves only as the id in an error message. An
    // exception from the continuation is logged there and does not reach the caller.
    runOneCallback(0, callback, boost::any());
}

bool TaskManager::quitAnswered() const {
    std::lock_guard lock(m_mutex);
    return m_quitting;
}

void TaskManager::endQuitting() {
    std::lock_guard lock(m_mutex);
    m_quitting = false;
}

void TaskManager::startTask(const std::shared_ptr<Task>& task) {
    // Listing comes before the pool's start, because AddTask connects the signals: a short task
    // could otherwise emit Done and Ended before anyone listens, and its row would stay.
    AddTask(task);
    // A negative timeout keeps idle pool threads from expiring. Idle threads do not count as
    // active, so they do not hold up allEnded.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // The pool's job shares the task with the manager, so the task outlives both the end of `run`
    // and the removal of its row, whichever comes last.
    QThreadPool::globalInstance()->start([task] { task->run(); }, task->getPriority());
}

void TaskManager::AddTask(const std::shared_ptr<Task>& task) {
    std::lock_guard lock(m_mutex);
    if (m_tasks.count(task->id())) {
        Console::SendDebug("KYR::ClientGUI::TaskManager::AddTask: Task added already to TaskManager");
        return;
    }
    // A task listed once it has started (a call that turned out slow) keeps the state it ran to.
    int created = Task::Created;
    task->m_state.compare_exchange_strong(created, Task::Scheduled);
    // Blocking tasks are counted on being listed, since setBlocking leaves the count alone while
    // the state is Created.
    if (task->isBlocking()) IncrementBlockingTaskCount(task->getLabel(), true);
    // The signals of `run` come from a pool thread, so Qt queues these slots into the manager's
    // thread in the order of emission, which puts RunCallback before DropTask.
    connect(task.get(), &Task::Done, this, &TaskManager::RunCallback);
    connect(task.get(), &Task::EmitDataChangesToView, this, &TaskManager::UpdateTaskView);
    connect(task.get(), &Task::Ended, this, &TaskManager::DropTask);
    const int row = int(m_tasks.size());
    beginInsertRows(QModelIndex(), row, row);
    m_tasks.emplace(task->id(), task);
    emit NumberOfRunningTasksChanged(int(m_tasks.size()));
    endInsertRows();
}

// Removes the ended task's row, keeps a row for a failure or for warnings, and brings the counts
// and the overall bar up to date. An id that is not listed is ignored.
void TaskManager::DropTask(Task::TaskId taskId) {
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(taskId);
    if (it == m_tasks.end()) return;
    if (it->second->isBlocking()) IncrementBlockingTaskCount(it->second->getLabel(), false);
    // Ended tasks keep counting as finished parts until the list is empty, so the overall bar does
    // not fall back when one of several tasks leaves.
    ++m_finishedCount;
    const bool failed = it->second->getState() == Task::Failed;
    const QString warnings = it->second->getState() == Task::Completed ? it->second->warnings() : QString();
    // Copied before the task is erased, because the kept row must not depend on a task that may be
    // destroyed right after.
    const FailedRow kept = failed ? FailedRow{taskId, it->second->getLabel(), it->second->failureReason(), false}
                                  : FailedRow{taskId, it->second->getLabel(), warnings, true};
    const int row = int(std::distance(m_tasks.begin(), it));
    beginRemoveRows(QModelIndex(), row, row);
    m_tasks.erase(it);
    emit NumberOfRunningTasksChanged(int(m_tasks.size()));
    endRemoveRows();
    if (failed || !warnings.isEmpty()) {
        // A failed task stays listed, as failed, below the running ones until it is dismissed
        // (so does one that completed with warnings, with them);
        // the oldest kept one goes when too many are kept.
        if (m_failed.size() >= kKeptFailedTasks) {
            // Kept rows follow the running ones, so the oldest kept one sits at the row equal to
            // the number of running tasks. With 3 running and 2 kept that is row 3, and a newly
            // kept one would be inserted at row 5.
            const int first = int(m_tasks.size());
            beginRemoveRows(QModelIndex(), first, first);
            m_failed.erase(m_failed.begin());
            endRemoveRows();
        }
        const int last = int(m_tasks.size() + m_failed.size());
        beginInsertRows(QModelIndex(), last, last);
        m_failed.push_back(kept);
        endInsertRows();
    }
    if (m_tasks.empty()) {
        // The next batch of tasks starts its percentage afresh, without the parts of this one.
        m_finishedCount = 0;
        // All work is done: the bar shows the end (and hides) instead of the last partial value.
        emit ProgressChanged(100);
        Console::Send("Ready.");
    } else {
        EmitOverallProgess();
    }
}

int TaskManager::AddCallback(Task::TaskId id, const Task::Callback& callback) {
    std::lock_guard lock(m_mutex);
    auto& list = m_callbacks[id];
    list.push_back(callback);
    return int(list.size()) - 1;
}

// Index -1 drops all callbacks of the task. True means that the task still had an entry, even if
// the index was out of range and nothing was removed; after RunCallback has taken the list the
// answer is false.
bool TaskManager::DropCallback(Task::TaskId id, int index) {
    std::lock_guard lock(m_mutex);
    auto it = m_callbacks.find(id);
    if (it == m_callbacks.end()) return false;
    if (index == -1) {
        m_callbacks.erase(it);
    } else if (index >= 0 && index < int(it->second.size())) {
        it->second.erase(it->second.begin() + index);
    }
    return true;
}

void TaskManager::RunCallback(Task::TaskId taskId, boost::any taskData) {
    // The callbacks are taken out under the lock and run without it: a callback may wait, show
    // a box or ask the manager about other tasks, and no other thread is held meanwhile.
    std::vector<Task::Callback> callbacks;
    {
        std::lock_guard lock(m_mutex);
        // Nothing answers over the question whether to quit: the answer waits for the user's.
        if (m_quitQuestion) {
            // Only the id and the data are held. The callbacks stay registered, so an owner can
            // still drop them while the question is open.
            m_heldCallbacks.emplace_back(taskId, std::move(taskData));
            return;
        }
        auto it = m_callbacks.find(taskId);
        if (it == m_callbacks.end()) return;
        callbacks = std::move(it->second);
        // The entry goes before the callbacks run, so each is called at most once, even if a
        // callback leads back into the manager.
        m_callbacks.erase(it);
    }
    for (const auto& callback : callbacks) runOneCallback(taskId, callback, taskData);
}

// Keeps an exception or an empty callback from stopping the remaining callbacks of the same task:
// the error is logged and the caller's loop goes on.
void TaskManager::runOneCallback(Task::TaskId taskId, const Task::Callback& callback, const boost::any& taskData) {
    std::string failure;
    try {
        if (!callback) {
            failure = "call to empty boost::function";
        } else {
            callback(taskData);
            return;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown reason";
    }
    Console::SendError("Callback from task " + std::to_string(taskId) + " reported an error: " + failure);
    Console::SendDebug(
        "Unhanded exceptions from task's callbacks should be avoided and be handled inside of the callback! "
        "(Set a break point and retry!)");
}

void TaskManager::UpdateTaskView(Task::TaskId taskId) {
    std::lock_guard lock(m_mutex);
    // A queued change may arrive after DropTask has removed the task, in which case there is no
    // row to refresh and only the overall bar is computed again.
    if (auto* task = GetTaskById(taskId)) {
        const QModelIndex first = TaskToIndex(task);
        emit dataChanged(first, first.sibling(first.row(), 4));
        emit LatestTaskLabelChanged(task->getLabel());
    }
    EmitOverallProgess();
}

void TaskManager::EmitOverallProgess() {
    std::lock_guard lock(m_mutex);
    Utils::SimplePercentageProgress overall;
    // A stopped task counts as ended: its work may still wait for a server that does not answer,
    // but the user is done with it.
    int registered = 0;
    for (const auto& [id, task] : m_tasks)
        if (!task->isInterrupted()) ++registered;
    // Only stopped tasks are left, so the bar shows the end although their work may still be
    // running.
    if (registered == 0 && !m_tasks.empty()) {
        emit ProgressChanged(100);
        return;
    }
    overall.SetNumberOfParts(registered + m_finishedCount);
    if (m_finishedCount > 0) overall.OnePartFinished(m_finishedCount);
    // Each task, finished or not, has the same share. With 2 finished and 2 running tasks the
    // weight is 0.25, and running ones at 40 and 80 percent add 10 and 20 to the percentage of the
    // two finished parts.
    const float weight = overall.getPartCount() > 0 ? 1.0f / float(overall.getPartCount()) : 0.0f;
    float sum = 0;
    for (const auto& [id, task] : m_tasks)
        if (!task->isInterrupted()) sum += weight * float(task->progress().getPercentIfDeterminate());
    // 100 only once every task has ended (DropTask): work still registered shows at most 99.
    emit ProgressChanged(std::min(99, int(std::lround(float(overall.getPercent()) + sum))));
}

// The start signal goes out for every blocking task with its label, but the finish signal only
// when the last one has ended: with two blocking tasks the first to end just lowers the count to
// 1. At 0 a further decrement repeats the finish signal and keeps the count from going negative.
void TaskManager::IncrementBlockingTaskCount(const QString& label, bool increment) {
    std::lock_guard lock(m_mutex);
    if (increment) {
        ++m_blockingTaskCount;
        emit BlockingTaskStarted(label);
    } else if (m_blockingTaskCount == 0) {
        emit BlockingTaskFinished();
    } else if (--m_blockingTaskCount == 0) {
        emit BlockingTaskFinished();
    }
}

void TaskManager::InterruptTask(const QModelIndex& index) {
    std::lock_guard lock(m_mutex);
    try {
        // The row of a kept, already failed task has no task behind it, so IndexToTask throws and
        // the request ends as a warning in the log.
        IndexToTask(index)->setInterrupt(true);
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("KYR::ClientGUI::TaskManager::InterruptTask() Message: ") + e.what());
    }
}

void TaskManager::StopBlockingTasks() {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, task] : m_tasks) {
        if (!task->isBlocking()) continue;
        // The interrupt comes first because setInterrupt cancels the calls under way only for a
        // stoppable or blocking task; with the flag cleared before, a task without a Stop would
        // run its calls to the end. Clearing it afterwards lowers the count here, and DropTask
        // then does not lower it again.
        task->setInterrupt(true);
        task->setBlocking(false);
    }
}

void TaskManager::InterruptAll() {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, task] : m_tasks) {
        try {
            task->setInterrupt(true);
        } catch (const std::exception& e) {
            Console::SendWarning(std::string("KYR::ClientGUI::TaskManager::InterruptAll() Message: ") + e.what());
        }
    }
}

bool TaskManager::InterruptAllAndWait(int msecs) {
    InterruptAll();
    if (serveEventsUntil([this] { return allEnded(); }, msecs)) return true;
    // Once the time is up an idle pool alone is enough, even if some rows have not been removed
    // yet.
    return QThreadPool::globalInstance()->activeThreadCount() == 0;
}

// Both conditions are needed: a pool thread may be done while its Done and Ended signals still
// wait in the event queue, and the row goes only when they are served. The pool is the global one,
// so any other job in it counts as well.
bool TaskManager::allEnded() const { return QThreadPool::globalInstance()->activeThreadCount() == 0 && runningTaskCount() == 0; }

namespace {
std::atomic<bool> g_drainBegun{false};
}  // namespace

bool TaskManager::drainBegun() { return g_drainBegun.load(); }

void TaskManager::endDrain() { g_drainBegun = false; }

// Returns true once the work has ended and false when `bound` runs out. The mark set here stays
// until endDrain clears it, whatever the result.
bool TaskManager::InterruptAllAndDrain(int reportMs, const std::function<void()>& stillWaiting,
                                       std::chrono::milliseconds bound) {
    g_drainBegun = true;
    // Done once the pool is idle (a task left that no thread runs uses nothing); a task may start
    // another while it ends, so each round interrupts what runs by then.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A round lasts at most `reportMs` or what is left of the bound. With a bound of 2500 ms
        // and reports every 1000 ms the rounds take about 1000, 1000 and 500 ms, and
        // `stillWaiting` is called after the first two.
        if (InterruptAllAndWait(int(std::min<std::chrono::milliseconds::rep>(reportMs, left.count())))) return true;
        if (stillWaiting && std::chrono::steady_clock::now() < deadline) stillWaiting();
    }
}

// An id counts as ended when it is not listed, which also holds for one that was not added. An
// empty list gives true.
bool TaskManager::tasksEnded(const std::vector<Task::TaskId>& ids) const {
    return std::none_of(ids.begin(), ids.end(), [this](Task::TaskId id) { return GetTaskById(id) != nullptr; });
}

// The plain pointer does not keep the task alive. UpdateTaskView, InterruptTask and `data` hold
// the manager's lock while they use it, so that DropTask cannot remove the task in the meantime.
Task* TaskManager::GetTaskById(Task::TaskId id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(id);
    return it == m_tasks.end() ? nullptr : it->second.get();
}

Task* TaskManager::AccessTask(Task::TaskId id) const {
    if (auto* task = GetTaskById(id)) return task;
    throw ex::KYRRuntimeException("Task not found", 1);
}

// Goes by the task id stored in the index and not by the row, so an index made before other rows
// were removed still leads to its own task.
Task* TaskManager::IndexToTask(const QModelIndex& index) const {
    if (!index.isValid()) throw ex::KYRRuntimeException("Invalid index", 1);
    if (auto* task = GetTaskById(Task::TaskId(index.internalId()))) return task;
    throw ex::KYRRuntimeException("TaskId not found", 1);
}

QModelIndex TaskManager::TaskToIndex(const Task* task) const {
    std::lock_guard lock(m_mutex);
    if (!task) return QModelIndex();
    auto it = m_tasks.find(task->id());
    if (it == m_tasks.end()) return QModelIndex();
    return createIndex(int(std::distance(m_tasks.begin(), it)), 0, quintptr(task->id()));
}

int TaskManager::runningTaskCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_tasks.size());
}

// Only kept rows can be dismissed; the index of a running task is not found in the list and
// nothing happens.
void TaskManager::DismissFailedTask(const QModelIndex& index) {
    std::lock_guard lock(m_mutex);
    if (!index.isValid()) return;
    const auto id = Task::TaskId(index.internalId());
    auto it = std::find_if(m_failed.begin(), m_failed.end(), [&](const FailedRow& f) { return f.id == id; });
    if (it == m_failed.end()) return;
    const int row = int(m_tasks.size() + std::size_t(std::distance(m_failed.begin(), it)));
    beginRemoveRows(QModelIndex(), row, row);
    m_failed.erase(it);
    endRemoveRows();
}

// Takes no lock itself: the caller holds it, and the pointer is good only until the list of kept
// rows changes.
const TaskManager::FailedRow* TaskManager::failedRow(Task::TaskId id) const {
    for (const auto& f : m_failed)
        if (f.id == id) return &f;
    return nullptr;
}

int TaskManager::blockingTaskCount() const {
    std::lock_guard lock(m_mutex);
    return m_blockingTaskCount;
}

QModelIndex TaskManager::index(int row, int column, const QModelIndex& parent) const {
    std::lock_guard lock(m_mutex);
    if (parent.isValid() || row < 0 || column < 0 || row >= int(m_tasks.size() + m_failed.size()) || column >= 5)
        return QModelIndex();
    // Running tasks come first and kept rows after them: with 3 running and 2 kept, row 4 is the
    // kept row at position 1. Both kinds store the task id in the index, which is how `data` tells
    // them apart.
    if (row >= int(m_tasks.size())) return createIndex(row, column, quintptr(m_failed[std::size_t(row) - m_tasks.size()].id));
    auto it = std::next(m_tasks.begin(), row);
    return createIndex(row, column, quintptr(it->first));
}

QModelIndex TaskManager::parent(const QModelIndex&) const { return QModelIndex(); }

int TaskManager::rowCount(const QModelIndex& parent) const {
    std::lock_guard lock(m_mutex);
    return parent.isValid() ? 0 : int(m_tasks.size() + m_failed.size());
}

int TaskManager::columnCount(const QModelIndex&) const { return 5; }

namespace {
QString stateText(Task::TaskState state) {
    switch (state) {
    case Task::Created: return QStringLiteral("Created");
    case Task::Scheduled: return QStringLiteral("Scheduled");
    case Task::InProgress: return QStringLiteral("In Progress ..");
    case Task::Completed: return QStringLiteral("Completed");
    case Task::WaitingForInterruption: return QStringLiteral("Waiting for interruption ...");
    case Task::Failed: return QStringLiteral("Failed");
    }
    return QStringLiteral("Status");
}
}  // namespace

// Kept rows are looked up first, because their tasks have left the list and IndexToTask would
// throw for them. For running tasks the first user role tells whether the progress is
// undetermined, the second whether the task can be stopped.
QVariant TaskManager::data(const QModelIndex& index, int role) const {
    std::lock_guard lock(m_mutex);
    if (const FailedRow* failed = index.isValid() ? failedRow(Task::TaskId(index.internalId())) : nullptr) {
        // The kept row of a failed task: its label, "Failed", the reason in place of its progress
        // and as tool tip; its stop column dismisses it.
        if (role == kFailedRole) return true;
        if (role == Qt::UserRole + 1 || role == Qt::UserRole + 2) return false;
        if (role == Qt::ToolTipRole) return failed->reason.isEmpty() ? QVariant() : QVariant(failed->reason);
        if (role != Qt::DisplayRole) return QVariant();
        switch (index.column()) {
        case 0: return QVariant::fromValue<qlonglong>(failed->id);
        case 1: return failed->label;
        case 2: return failed->warned ? QStringLiteral("Completed with warnings") : stateText(Task::Failed);
        // Without a reason the column shows a full bar, otherwise the text of the failure or the
        // warnings.
        case 3: return failed->reason.isEmpty() ? QVariant(100) : QVariant(failed->reason);
        default: return QVariant();
        }
    }
    if (role == kFailedRole) return false;
    Task* task = nullptr;
    try {
        task = IndexToTask(index);
    } catch (const std::exception& e) {
        // A view may still ask with an index whose task has just gone, so it gets placeholders and
        // no exception reaches Qt.
        Console::SendDebug(e.what());
        if (role == Qt::UserRole + 1 || role == Qt::UserRole + 2) return false;
        if (role != Qt::DisplayRole) return QVariant();
        if (index.column() <= 1) return QStringLiteral("<-1>");
        if (index.column() == 2) return QString();
        return QVariant();
    }
    if (role == Qt::UserRole + 2) return task->isStoppable();
    const int column = index.column();
    if (role == Qt::UserRole + 1) {
        if (column != 3) return QVariant();
        // A task that is being stopped is shown like an undetermined one, since its percentage no
        // longer says when it will end.
        return task->getState() == Task::WaitingForInterruption || task->progress().isUndetermined();
    }
    if (role != Qt::DisplayRole) return QVariant();
    switch (column) {
    case 0: return QVariant::fromValue<qlonglong>(task->id());
    case 1: return task->getLabel();
    case 2: return stateText(task->getState());
    case 3:
        // A negative value sets a task that waits for a pool thread apart from one that runs and
        // stands at 0 percent.
        if (task->getState() == Task::Scheduled) return -1;
        return task->progress().getPercentIfDeterminate();
    default: return QVariant();
    }
}

QVariant TaskManager::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return tr("id");
    case 1: return tr("label");
    case 2: return tr("state");
    case 3: return tr("progress");
    case 4: return tr("stop");
    default: return QString();
    }
}

Qt::ItemFlags TaskManager::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Ties callbacks to the life of their owner: the ids collected are dropped with it, so that a task
// ending later does not call into an object that is gone.
CallbackIdCollector::~CallbackIdCollector() {
    // An owner that goes after the task manager (at program exit) has nothing left to drop, and
    // must not bring a new manager up then.
    if (m_ids.empty()) return;
    auto* manager = TaskManager::existingInstance();
    if (!manager) return;
    for (const auto& id : m_ids) manager->DropCallback(id);
}

}  // namespace KYR::ClientGUI
