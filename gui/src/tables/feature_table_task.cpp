/*
 * Loads either the table of a feature class or the tables of a parent feature's children, then
 * passes them to the caller's callback. The work step fills a shared result or a shared error
 * text, and the answer step reads them once the call is over. No exception leaves the work step's
 * loading code, so a failed load arrives as text.
 */
#include "kyr_gui/tables/feature_table_task.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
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

void RunFeatureTableTask(QObject* context, const QString& label, const FeatureClassDesc& featureClass,
                         const FeatureDescPtr& parent, const FeatureClassDetailedDescPtr& detailedDesc,
                         std::function<void(LoadedFeatureTables&)> show) {
    auto loaded = std::make_shared<LoadedFeatureTables>();
    auto error = std::make_shared<std::string>();
    // The commit whose state a class's table shows, taken in the GUI thread where commits are ticked.
    const Id viewed = parent ? kInvalidId : Catalog::getInstance()->viewedCommitKey();
    // Both steps capture by value or through shared pointers, so neither depends on this
    // function's locals.
    callServerThen(
        context, label,
        [featureClass, parent, detailedDesc, loaded, error, viewed] {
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
        // A load stopped while its calls waited shows nothing of what they bring later.
        [context, label, featureClass, parent, detailedDesc, show = std::move(show), loaded, error,
         viewed](const ServerAnswer& answer) {
            if (answer.stopped) {
                Console::Send(label.toStdString() + ": cancelled.");
                return;
            }
            // Tested before the error text, so a failure that belongs to an outdated commit is
            // dropped too and the load is simply run again. If the load began on commit 7 and
            // commit 9 is viewed now, the new run takes 9. Child tables skip this test.
            if (!parent && viewed != Catalog::getInstance()->viewedCommitKey()) {
                // Another commit became active meanwhile: what was loaded is that of the one before.
                RunFeatureTableTask(context, label, featureClass, parent, detailedDesc, show);
                return;
            }
            if (!error->empty()) return reportFailure(*error);
            // The callback runs outside the work step's try block and needs its own.
            try {
                show(*loaded);
            } catch (const ex::KYRRuntimeException& e) {
                reportFailure(e.what());
            } catch (...) {
                reportFailure("Unexpected Error.");
            }
        },
        ServerCallOptions{.blocking = true});
}

}  // namespace KYR::ClientGUI
