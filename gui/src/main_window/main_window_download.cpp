// The main window's downloads: the download description from the selection panel, and the download
// of the checked features, one task per feature or per class, with its report when all have ended.

#include "kyr_gui/main_window/main_window.h"
#include "main_window_text.h"

#include "kyr_gui/download/download.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/console.h"

#include <QApplication>

#include <QCoreApplication>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

using main_window_text::text;

bool QtClientMainWindow::setDownloadInformation(DownloadInformation& information) {
    if (!selectionWidget->validateDownloadOptionInput()) return false;
    const auto options = selectionWidget->getDownloadOptions();
    DownloadInformation filled;
    if (options.insideSpatialFilterArea && !setDownloadAreaFromQuery(filled, options.lock)) return false;
    filled.fileType = options.format;
    filled.lock = options.lock;
    filled.targetSrs = options.targetSrs;
    filled.tilingParameters = options.tiling;
    filled.meshSimplification = options.simplification;
    filled.writerOptions.reset(new ClientUtils::WriterOptions(options.writerOptions));
    filled.oneFilePerFeatureClass = options.oneFilePerFeatureClass;
    filled.writeObjectArchives = options.writeObjectArchive;
    filled.writeSessionArchive = options.writeSessionArchive;
    auto* catalog = Catalog::getInstance();
    filled.commitKey = catalog->isActiveCommitLatest() ? -1 : catalog->getActiveCommitKey();
    information = filled;
    return true;
}

void QtClientMainWindow::downloadSelection() {
    const bool byButton = QApplication::focusWidget() == selectionWidget->toolButton_getSelectedFeature;
    Download(Catalog::getInstance()->getFeatureSelectionModel());
    // The download empties the selection, and its button goes off with it: the focus goes back
    // to the class table, where the next classes are picked, instead of wherever Qt moved it.
    const QWidget* focus = QApplication::focusWidget();
    const bool lost = byButton || !focus || !focus->isVisible() || !focus->isEnabled();
    if (lost && tbl_featureList->isVisible()) tbl_featureList->setFocus(Qt::OtherFocusReason);
}

namespace {

// The checked features that the file type can hold; empty (the user told why) when there is
// nothing to download.
std::vector<FeatureDescItemPtr> downloadableItems(QWidget* parent, const DownloadInformation& information) {
    auto items = Catalog::getInstance()->getFeatureModel()->GetCheckedFeatureDescItems();
    if (items.empty()) {
        askUser(QMessageBox::Information, parent, text("Information"), text("Nothing selected to download."));
        return {};
    }
    std::vector<FeatureDescItemPtr> supported;
    for (const auto& item : items) {
        const FeatureClassDesc& cls = item->getFeatureClassDesc();
        if (FileTypeSupportsGeometry(information.fileType, cls.getGeomtype(), cls.getTags())) supported.push_back(item);
    }
    if (supported.empty()) {
        askUser(QMessageBox::Information, parent, text("Information"),
                text("None of the selected features are supported by the requested file type."));
        return {};
    }
    if (supported.size() < items.size())
        askUser(QMessageBox::Information, parent, text("Information"),
                text("Some of the selected features are not supported by the requested file type and will not be "
                     "downloaded."));
    return supported;
}

// One task per feature class, writing the class's features into one file.
void startCombinedDownloads(const std::vector<FeatureDescItemPtr>& supported, const DownloadInformation& information,
                            const std::string& target, const TaskInfoCollectorPtr& results,
                            std::vector<Task::TaskId>& started) {
    auto* manager = TaskManager::getInstance();
    auto pool = Catalog::getInstance()->getConnectionPool();
    std::vector<FeatureClassDownloadGroup> groups;
    for (const auto& item : supported) {
        const FeatureClassDesc& cls = item->getFeatureClassDesc();
        if (groups.empty() || groups.back().featureClass.getId() != cls.getId()) groups.push_back({cls, {}});
        groups.back().geometryIds.push_back(item->getFeatureDesc().geometryId);
    }
    for (size_t k = 0; k < groups.size(); ++k) {
        const auto group = groups[k];
        results->Register(int(k), group.featureClass.getName());
        const DownloadInformation copy = information;
        const auto id = manager->RunAsynchron(
            QtClientMainWindow::tr("Download Combined %1(%2)").arg(ToQString(group.featureClass.getFullName())).arg(group.geometryIds.size()),
            [pool, group, target, copy, results, k] {
                try {
                    auto worker = pool->acquire();
                    // The rules of a single download: staged, never replacing a file there.
                    std::string written;
                    const auto combined = DownloadCombined(*worker, target, group, copy);
                    for (const auto& file : combined.files) written += (written.empty() ? "" : ", ") + file;
                    Console::Send("Wrote " + written + " into " + target + ".");
                    if (combined.warnings.empty()) {
                        results->SetSucceeded(int(k), written + " in " + target);
                    } else {
                        // Written, but not all the class holds: the report and the log say what.
                        const std::string detail = writerWarningsText(combined.warnings);
                        Console::SendWarning(group.featureClass.getName() + " written with " +
                                             std::to_string(combined.warnings.size()) +
                                             (combined.warnings.size() == 1 ? " warning" : " warnings") +
                                             " of its writer: " + detail);
                        results->SetIncomplete(int(k), kWrittenWithWarnings, written + " in " + target + ":\n" + detail);
                    }
                } catch (const std::exception& e) {
                    results->SetFailed(int(k), failureCause(e), e.what());
                } catch (const KYR::exceptions::TaskInterrupted&) {
                    results->SetFailed(int(k), "Task Interrupted", "not reached: stopped");
                } catch (...) {
                    results->SetFailed(int(k), "Other", "Unknown Error");
                }
            },
            // A task cancelled before a pool thread took it up never runs its work, but its
            // callback runs: it reports the class as cancelled (the first outcome wins).
            [results, k](const boost::any&) { results->SetFailed(int(k), "Task Interrupted"); }, false, false, false, 0);
        started.push_back(id.first);
    }
}

// One job per feature, with the session's object archives collected when asked for.
void startFeatureDownloads(QtClientMainWindow* window, const ClientUtils::NetworkPtr& connection,
                           const std::vector<FeatureDescItemPtr>& supported, const DownloadInformation& information,
                           const std::string& target, const TaskInfoCollectorPtr& results,
                           std::vector<DownloadBatchPtr>& batches, std::vector<Task::TaskId>& started) {
    auto* manager = TaskManager::getInstance();
    auto pool = Catalog::getInstance()->getConnectionPool();
    ObjectArchiveCollector* collector = nullptr;
    boost::shared_ptr<AsyncConnectionPtr> guard;
    if (information.writeSessionArchive) {
        collector = new ObjectArchiveCollector();
        guard.reset(new AsyncConnectionPtr(collector));
        collector->setLifetimeNotifer(guard);
        collector->setOutputPath(target);
        collector->setSessionIdentity(connection->getEndPointName(), connection->getUserName());
    }
    const size_t n = supported.size();
    auto batch = std::make_shared<DownloadBatch>(target, n);
    std::erase_if(batches, [](const DownloadBatchPtr& b) { return b->hasEnded(); });
    batches.push_back(batch);
    for (size_t i = 0; i < n; ++i) {
        const auto& item = supported[i];
        auto* job = new RequestFeatures(pool);
        job->setBatch(batch);
        job->SetupSlots(window);
        boost::shared_ptr<FeatureDownload> download(new FeatureDownload);
        static_cast<DownloadInformation&>(*download) = information;
        download->feature.reset(new FeatureDesc(item->getFeatureDesc()));
        download->featureClass = item->getFeatureClassDesc();
        download->simplexPropertySelection = item->simplexPropertySelection;
        job->setDownloadInformation(download);
        job->setStarted(true);
        job->setProgressText(std::to_string(i + 1) + "/" + std::to_string(n));
        job->setSavePath(target);
        job->setResultCollector(results);
        results->Register(job->getTaskId(), item->getFeatureDesc().getName());
        if (collector) {
            job->setCollector(guard);
            collector->appendTaskToReceive(job->getTaskId());
        }
        const int taskId = job->getTaskId();
        const auto runner = manager->RunAsyncConnection(job, QtClientMainWindow::tr("Downloading %1 ...").arg(ToQString(item->getFeatureDesc().getName())), false,
                                    false, true, 0, [guard, taskId, results, batch](const boost::any&) {
                                        // A job cancelled before a pool thread took it up never ran:
                                        // it is reported as cancelled (a job that ran reported already).
                                        results->SetFailed(taskId, "Task Interrupted");
                                        batch->ended(taskId);
                                        if (guard && guard->isValid())
                                            if (auto* c = dynamic_cast<ObjectArchiveCollector*>(guard->get()))
                                                c->collectArchive(taskId, nullptr);
                                    });
        started.push_back(runner.first);
    }
    if (collector)
        manager->RunAsyncConnection(collector, QtClientMainWindow::tr("Collecting object archives"), false, false, false, 0, [](const boost::any&) {});
}

}  // namespace

void QtClientMainWindow::Download(FeatureSelectionModel* selection) {
    DownloadInformation information;
    if (!setDownloadInformation(information)) return;
    auto* catalog = Catalog::getInstance();
    auto connection = GetNetworkAccess(false);
    const auto supported = downloadableItems(this, information);
    if (supported.empty()) return;
    Console::Send("Requesting " + std::to_string(supported.size()) + " features ...");
    const QString directory = chooseFile(FileRequest::ExistingDirectory, this, text("Choose directory for storage"),
                                         catalog->getLastUsedSaveToPath());
    if (directory.isEmpty()) return;
    catalog->setLastUsedSaveToPath(directory + QStringLiteral("/"));
    const std::string target = directory.toLocal8Bit().toStdString();
    TaskInfoCollectorPtr results(new TaskInfoCollector);
    std::vector<Task::TaskId> started;
    if (information.oneFilePerFeatureClass)
        startCombinedDownloads(supported, information, target, results, started);
    else
        startFeatureDownloads(this, connection, supported, information, target, results, m_downloadBatches, started);
    // A download that lasts shows one sign in this window, with Stop for all its features.
    showTasksSign(this, supported.size() == 1 ? text("Downloading 1 feature ...")
                                              : text("Downloading %1 features ...").arg(supported.size()),
                  started);
    ShowReportWhenDone(results,
                       ReportTexts{text("Download Error Report"), text("The following features downloaded successfully"),
                                   text("The following features failed to download"),
                                   text("The following features were downloaded with warnings")},
                       this, [lock = information.lock](QDialog*) {
                           if (!lock) return;
                           try {
                               Catalog::getInstance()->resetFeatureModel();
                           } catch (const std::exception& e) {
                               Console::SendWarning(std::string("The feature model could not be reloaded. Message: ") + e.what());
                           }
                       });
    selection->clear();
}

}  // namespace KYR::ClientGUI
