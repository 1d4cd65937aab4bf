#pragma once
// Helpers of the GUI tests: a prompter that answers from a script and records the questions,
// event-loop waiting, and a fake server with a user.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/fake_network.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Serves events until the condition holds; false after the timeout.
/// The catalog on `admin`: its connection, the owners it may reach and all owners, its SRS list,
/// and the feature tree read anew.
inline void connectCatalog(const KYR::ClientUtils::NetworkPtr& admin) {
    auto* catalog = KYR::ClientGUI::Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setAccessibleOwnerList(admin->GetOwners());
    catalog->setCompleteOwnerList(admin->GetAllOwners());
    catalog->setSrsList(admin->ListAllSRS());
    catalog->resetFeatureModel();
}

inline bool waitFor(const std::function<bool()>& condition, int msecs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > msecs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

/// Serves events until every server call whose answer has come has had it taken (at most
/// `msecs`): a click's continuation runs from the event loop once the click has returned, and a
/// continuation may start the next call. A call still waiting for the server is not waited for.
inline bool takeServerAnswers(int msecs = 10000) {
    return waitFor([] { return serverAnswersWaiting() == 0; }, msecs);
}

/// Accepts `dialog` as its OK button does and takes the answers of the calls that started;
/// returns the dialog's result then (an accept that a server call decides closes it only once
/// its answer was taken).
inline int acceptAndTakeAnswers(QDialog& dialog) {
    dialog.accept();
    EXPECT_TRUE(takeServerAnswers());
    return dialog.result();
}

/// Serves events until no task runs and every server answer that has come was taken; false after
/// the timeout.
inline bool settled(int msecs = 10000) {
    return waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0 && serverAnswersWaiting() == 0; },
                   msecs);
}

class ScriptedPrompter : public Prompter {
public:
    QMessageBox::StandardButton message(const MessageRequest& request) override {
        // What the person does while the box is open (the box's own event loop runs meanwhile).
        if (onMessage) onMessage(request);
        std::lock_guard lock(mutex);
        messages.push_back(request);
        if (answers.empty()) return QMessageBox::Ok;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString file(const FileRequest& request) override {
        std::lock_guard lock(mutex);
        files.push_back(request);
        if (fileAnswers.empty()) return QString();
        auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    /// Answers from `fileListAnswers`: the files and the filter entry chosen.
    QStringList openFiles(const FileRequest& request, QString* selectedFilter) override {
        std::lock_guard lock(mutex);
        files.push_back(request);
        if (fileListAnswers.empty()) return {};
        auto answer = fileListAnswers.front();
        fileListAnswers.pop_front();
        if (selectedFilter) *selectedFilter = answer.second;
        return answer.first;
    }
    std::optional<int> integer(const IntRequest&) override { return std::nullopt; }
    std::optional<QColor> color(const ColorRequest& request) override {
        std::lock_guard lock(mutex);
        colors.push_back(request);
        if (colorAnswers.empty()) return std::nullopt;
        auto answer = colorAnswers.front();
        colorAnswers.pop_front();
        return answer;
    }

    std::optional<QString> text(const TextRequest& request) override {
        // What happens while the box is open (its own event loop runs meanwhile).
        if (onText) onText(request);
        std::lock_guard lock(mutex);
        texts.push_back(request);
        if (textAnswers.empty()) return std::nullopt;
        auto answer = textAnswers.front();
        textAnswers.pop_front();
        return answer;
    }
    std::optional<QString> item(const ItemRequest& request) override {
        std::lock_guard lock(mutex);
        items.push_back(request);
        if (itemAnswers.empty()) return std::nullopt;
        auto answer = itemAnswers.front();
        itemAnswers.pop_front();
        return answer;
    }
    /// Dialogs run through `dialogHandler` (which fills them and returns the result code); without
    /// one they are rejected.
    int exec(QDialog& dialog) override {
        std::function<int(QDialog&)> handler;
        {
            std::lock_guard lock(mutex);
            ++dialogs;
            if (!dialogAnswers.empty()) {
                handler = dialogAnswers.front();
                dialogAnswers.pop_front();
            }
        }
        if (!handler) return 0;
        // The dialog's own event loop would take the answers of what it read as it opened.
        takeServerAnswers();
        return handler(dialog);
    }

    std::mutex mutex;
    /// Runs in the GUI thread before a message box is answered; set it before the box comes.
    std::function<void(const MessageRequest&)> onMessage;
    /// The same for a text prompt.
    std::function<void(const TextRequest&)> onText;
    std::deque<std::optional<QString>> textAnswers;
    std::deque<std::optional<QString>> itemAnswers;
    std::deque<std::function<int(QDialog&)>> dialogAnswers;
    std::vector<TextRequest> texts;
    std::vector<ItemRequest> items;
    int dialogs = 0;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> fileAnswers;
    std::deque<std::pair<QStringList, QString>> fileListAnswers;
    std::deque<std::optional<QColor>> colorAnswers;
    std::vector<ColorRequest> colors;
    std::vector<MessageRequest> messages;
    std::vector<FileRequest> files;
};

/// Installs a scripted prompter for the lifetime of the object.
struct PrompterScope {
    std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
    PrompterScope() { Prompter::setInstance(prompter); }
    ~PrompterScope() { Prompter::setInstance(nullptr); }
    ScriptedPrompter* operator->() { return prompter.get(); }
};

/// Selects and makes current the row of `view` whose edit text is `name`; an invalid index when
/// none is.
inline QModelIndex selectRowNamed(QAbstractItemView* view, const QString& name) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        if (index.data(Qt::EditRole).toString() == name) {
            view->setCurrentIndex(index);
            view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return index;
        }
    }
    return {};
}

/// Clicks the check box of the row `index` (an index of the view's model) as a person does: a
/// press and a release of the left button on the box the view draws. The row must be visible.
inline void clickCheckBox(QAbstractItemView& view, const QModelIndex& index) {
    view.scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.rect = view.visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.index = index;
    const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
}

/// Whether a person can bring `widget` into view in its window as the window stands: every scroll
/// area around it is scrolled to it, then its whole rectangle must lie inside each of those areas'
/// viewports and inside the window. A widget that is hidden or has no size is not reachable.
inline bool reachable(QWidget& widget) {
    if (!widget.isVisible() || widget.width() <= 0 || widget.height() <= 0) return false;
    QWidget* window = widget.window();
    for (QWidget* up = widget.parentWidget(); up && up != window; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget()) {
            // The whole widget, not only its text cursor (which is all ensureWidgetVisible shows
            // of an input field).
            const QPoint centre = widget.mapTo(area->widget(), widget.rect().center());
            area->ensureVisible(centre.x(), centre.y(), widget.width() / 2 + 1, widget.height() / 2 + 1);
        }
    QCoreApplication::processEvents();
    const QRect inWindow(widget.mapTo(window, QPoint(0, 0)), widget.size());
    if (!window->rect().contains(inWindow)) return false;
    for (QWidget* up = widget.parentWidget(); up && up != window; up = up->parentWidget()) {
        const QRect clip(up->mapTo(window, QPoint(0, 0)), up->size());
        if (!clip.contains(inWindow)) return false;
    }
    return true;
}

/// The visible dialog titled `title`, once one shows within `msecs`, or null.
inline QDialog* shownDialog(const QString& title, int msecs = 3000) {
    QDialog* shown = nullptr;
    waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) shown = d;
            return shown != nullptr;
        },
        msecs);
    return shown;
}

/// The rows of the failed-items table of a report dialog (or of any widget holding one) as
/// "<item>: <cause>", sorted; none when there is no such table.
inline QStringList failedRows(const QWidget& report) {
    QStringList rows;
    if (auto* table = report.findChild<QTableWidget*>(QStringLiteral("reportFailedTable")))
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, 0)->text() + QStringLiteral(": ") + table->item(row, 1)->text();
    rows.sort();
    return rows;
}

/// The global pool held at one thread for the test's time, so that jobs started meanwhile wait in
/// its queue. With `busy`, a task of its own takes that thread until release() (or the end), so
/// that every job started meanwhile still waits when the test cancels it; the constructor returns
/// once that task runs.
class OnePoolThread {
public:
    explicit OnePoolThread(bool busy = false) : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        if (!busy) return;
        auto started = std::make_shared<std::atomic<bool>>(false);
        TaskManager::getInstance()->RunAsynchron(QStringLiteral("busy"), [started, released = m_released] {
            *started = true;
            while (!*released) QThread::msleep(5);
        }, [](const boost::any&) {}, false, true, true, 0);
        // The busy task may have been queued behind a thread that is still leaving an earlier
        // task; a job of higher priority started then would take that thread before it.
        QElapsedTimer waited;
        waited.start();
        while (!*started && waited.elapsed() < 10000) QThread::msleep(1);
    }
    ~OnePoolThread() {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    OnePoolThread(const OnePoolThread&) = delete;
    OnePoolThread& operator=(const OnePoolThread&) = delete;
    void release() { *m_released = true; }

private:
    int m_threads;
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

/// The row of the running task whose label starts with `label`; invalid when there is none.
inline QModelIndex taskRow(const QString& label) {
    auto* manager = TaskManager::getInstance();
    for (int row = 0; row < manager->runningTaskCount(); ++row) {
        const QModelIndex index = manager->index(row, 1);
        if (manager->data(index).toString().startsWith(label)) return index;
    }
    return {};
}

/// Whether the task of `row` in the Task Manager can be stopped from its row.
inline bool stoppable(const QModelIndex& row) { return TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool(); }

}  // namespace KYR::ClientGUI::testing
