#include "kyr_gui/tables/feature_table_task.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QPointer>

#include <memory>
#include <string>

namespace KYR::ClientGUI {

using namespace ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {
void reportFailure(const std::string& message) {
    Console::Send("Ready.");
    Console::SendError(message);
}
}  // namespace

TaskManager::CallbackId RunFeatureTableTask(const QString& label, const FeatureClassDesc& featureClass,
                                            const FeatureDescPtr& parent, const FeatureClassDetailedDescPtr& detailedDesc,
                                            std::function<void(LoadedFeatureTables&)> show, const QObject* guard,
                                            CallbackIdCollector* callbacks) {
    auto loaded = std::make_shared<LoadedFeatureTables>();
    auto error = std::make_shared<std::string>();
    // Stays false when "cancel all" reaches the task before a pool thread takes it up: then the
    // work never runs and there is nothing to show.
    auto ran = std::make_shared<bool>(false);
    // The commit whose state a class's table shows, taken in the GUI thread where commits are ticked.
    const Id viewed = parent ? kInvalidId : Catalog::getInstance()->viewedCommitKey();
    // The task's id, for its callback: a task stopped while its calls waited shows nothing of
    // what they brought later.
    auto taskId = std::make_shared<Task::TaskId>(0);
    const auto started = TaskManager::getInstance()->RunAsynchron(
        label,
        [featureClass, parent, detailedDesc, loaded, error, viewed, ran] {
            *ran = true;
            try {
                auto connection = Catalog::getInstance()->getThreadConnection();
                if (parent) loaded->children = loadChildFeatureTables(connection, parent, detailedDesc);
                else loaded->table = loadFeatureTable(connection, featureClass, detailedDesc, viewed);
            } catch (const ex::KYRRuntimeException& e) {
                *error = e.what();
            } catch (...) {
                *error = "Unexpected Error";
            }
        },
        [label, featureClass, parent, detailedDesc, guarded = guard != nullptr, watch = QPointer<const QObject>(guard),
         show = std::move(show), loaded, error, viewed, ran, callbacks, taskId](const boost::any&) {
            if (guarded && !watch) return;
            const Task* task = TaskManager::getInstance()->GetTaskById(*taskId);
            if (!*ran || (task && task->isInterrupted())) {
                Console::Send(label.toStdString() + ": cancelled.");
                return;
            }
            if (!parent && viewed != Catalog::getInstance()->viewedCommitKey()) {
                // Another commit became active meanwhile: what was loaded is that of the one before.
                const auto again = RunFeatureTableTask(label, featureClass, parent, detailedDesc, show, watch.data(), callbacks);
                if (callbacks) callbacks->collect(again);
                return;
            }
            if (!error->empty()) return reportFailure(*error);
            try {
                show(*loaded);
            } catch (const ex::KYRRuntimeException& e) {
                reportFailure(e.what());
            } catch (...) {
                reportFailure("Unexpected Error.");
            }
        },
        true, true, false, 0);
    *taskId = started.first;
    return started;
}

}  // namespace KYR::ClientGUI
