#include "kyr_gui/download.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QMetaType>

#include <algorithm>
#include <filesystem>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using Utils::Console;

namespace {

// A staging folder inside the save path; removed with everything in it on every way out.
class StagingFolder {
public:
    StagingFolder(const fs::path& savePath, int taskId) {
        for (int attempt = 0;; ++attempt) {
            m_path = savePath / (".kyr-download-" + std::to_string(taskId) + "-" + std::to_string(attempt));
            std::error_code error;
            if (fs::create_directory(m_path, error)) return;
            if (error) throw ex::FileOpenProblem("Cannot create a folder in " + savePath.string() + ": " + error.message(), 1);
        }
    }
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Moves the written files from the staging folder into the save path. A name that names no file
// directly inside the staging folder is refused.
std::vector<std::string> publish(const fs::path& staging, const fs::path& savePath, const std::vector<std::string>& files) {
    std::vector<std::string> moved;
    for (const auto& name : files) {
        const fs::path relative = fs::path(name).lexically_normal();
        if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
            throw ex::KYRRuntimeException("The download named a file outside its folder: " + name, 1);
        std::error_code error;
        fs::create_directories((savePath / relative).parent_path(), error);
        fs::rename(staging / relative, savePath / relative, error);
        if (error) throw ex::FileOpenProblem("Cannot move " + name + " into " + savePath.string() + ": " + error.message(), 1);
        moved.push_back(relative.generic_string());
    }
    return moved;
}

}  // namespace

// ---- one feature ------------------------------------------------------------------------------------

RequestFeatures::RequestFeatures(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {}

void RequestFeatures::UnlockAllMutexes() { m_pathCondition.notify_all(); }

void RequestFeatures::SetPathAndContinue(const std::string& path) {
    if (path.empty()) throw ex::KYRInvalidArgument("path cannot be empty", 1);
    {
        std::lock_guard lock(m_pathMutex);
        m_savePath = path;
    }
    m_pathCondition.notify_all();
}

void RequestFeatures::ObjectArchiveGenerated(int taskId, const ObjectArchivePtr& archive) {
    if (!m_collector || !m_collector->isValid()) return;
    if (auto* collector = dynamic_cast<ObjectArchiveCollector*>(m_collector->get())) collector->collectArchive(taskId, archive);
}

void RequestFeatures::fail(const std::string& cause, const std::string& detail, AsyncConnection_ResultState state) {
    if (m_results) m_results->SetFailed(getTaskId(), cause, detail);
    done(state, std::string());
}

void RequestFeatures::run() {
    try {
        std::string savePath;
        {
            std::lock_guard lock(m_pathMutex);
            savePath = m_savePath;
        }
        if (savePath.empty()) throw ex::KYRRuntimeException("save path shouldn't be empty", 1);
        auto connection = tryConnect();
        interruption_point();
        auto* feature = dynamic_cast<FeatureDownload*>(m_download.get());
        if (!feature) throw ex::KYRRuntimeException("DiVa Download currently not supported", 1);
        const RequestFormats format = FileTypeToRequestFormat(feature->fileType);
        if (m_progress) m_progress->SetNumberOfParts(1);
        Utils::checkPointer(feature->feature, "invalid pointer");
        auto values = connection->GetObjectPropertyValues(*feature->feature);

        StreamedSaveResultPtr result;
        std::vector<std::string> files;
        {
            StagingFolder staging(savePath, getTaskId());
            result = connection->SaveFeatureStreamed(staging.path().string(), *feature->feature, format, feature->targetSrs,
                                                     feature->areaLimiter, feature->lock, 0,
                                                     feature->simplexPropertySelection, feature->writerOptions,
                                                     feature->tilingParameters, std::nullopt, std::nullopt,
                                                     feature->meshSimplification);
            Utils::checkPointer(result, "The download returned no result.");
            // A cancel that arrived while the server wrote still wins: nothing is published.
            interruption_point();
            files = publish(staging.path(), savePath, result->files.empty() ? std::vector<std::string>{result->fileName}
                                                                            : result->files);
        }

        ObjectArchivePtr archive(new ObjectArchive);
        archive->geometryId = feature->feature->geometryId;
        archive->featureName = feature->feature->getName();
        archive->featureClassName = feature->featureClass.getFullName();
        archive->commitKey = feature->feature->commitKey;
        archive->lockKey = result->lockKey;
        archive->files = files;
        if (feature->writeObjectArchives) {
            const std::string name = Utils::SanitizeFileName(m_prefix + feature->feature->getName() + m_suffix) + ".xml";
            bool renamed = false;
            const std::string path = UniqueFileName((fs::path(savePath) / name).string(), &renamed);
            if (renamed) Console::SendWarning("Archive file exists in folder. File renamed to: " + path);
            SaveObjectArchive(*archive, path);
        }
        (void)values;
        ObjectArchiveGenerated(getTaskId(), archive);
        if (m_progress) m_progress->OnePartFinished();
        Console::Send(m_progressText + " features done.");
        if (m_results) m_results->SetSucceeded(getTaskId());
        done(ResultFinished, std::string());
    } catch (const ex::NoConnection& e) {
        if (m_results) m_results->SetFailed(getTaskId(), "Connection Lost", e.what());
        done(ResultConnectionLost, std::string());
    } catch (const ex::TaskInterrupted&) {
        fail("Task Interrupted", std::string(), ResultCanceled);
    } catch (const ex::GeometryIsLockedInArea& e) {
        fail("Lock area conflict", e.what(), ResultStopped);
    } catch (const ex::GeometryIsLocked& e) {
        fail("Already locked", e.what(), ResultStopped);
    } catch (const ex::GeometryRejectedByAreaLimiter& e) {
        fail("Rejected by Selection Criteria", e.what(), ResultStopped);
    } catch (const std::exception& e) {
        fail("Other", e.what(), ResultStopped);
    } catch (...) {
        fail("Other", "Unknown Error", ResultStopped);
    }
}

// ---- the session archive ---------------------------------------------------------------------------------

ObjectArchiveCollector::ObjectArchiveCollector() : AsyncConnection(NetworkPoolPtr()), m_session(new SessionArchive) {
    qRegisterMetaType<ObjectArchivePtr>("Geometry::ObjArchivePtr");
    qRegisterMetaType<FeatureDescPtr>("ClientUtils::FeatureDescPtr");
}

void ObjectArchiveCollector::setOutputPath(const std::string& folder) {
    if (folder.empty()) throw ex::KYRInvalidArgument("path cannot be empty", 1);
    m_path = folder + "/" + "sessionarchive.xml";
}

void ObjectArchiveCollector::setSessionIdentity(const std::string& endPointName, const std::string& userName) {
    m_session->endPointName = endPointName;
    m_session->userName = userName;
}

void ObjectArchiveCollector::appendTaskToReceive(int taskId) { m_pending.push_back(taskId); }

void ObjectArchiveCollector::collectArchive(int taskId, const ObjectArchivePtr& archive) {
    bool empty = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_pending.begin(), m_pending.end(), taskId);
        if (it == m_pending.end()) return;
        m_pending.erase(it);
        if (archive) m_session->objects.push_back(archive);
        empty = m_pending.empty();
    }
    if (empty) m_condition.notify_all();
}

void ObjectArchiveCollector::RequestFeatureTaskEnded(AsyncConnection* sender, AsyncConnection_ResultState) {
    if (auto* job = dynamic_cast<RequestFeatures*>(sender)) {
        collectArchive(job->getTaskId(), nullptr);
        return;
    }
    Console::SendDebug("ObjectArchiveCollector::RequestFeatureTaskEnded() called by task different than RequestFeatures.");
}

void ObjectArchiveCollector::UnlockAllMutexes() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_condition.notify_all();
}

void ObjectArchiveCollector::run() {
    try {
        {
            std::unique_lock lock(m_mutex);
            while (!m_pending.empty()) {
                m_condition.wait(lock, [this] { return m_pending.empty() || m_woken; });
                m_woken = false;
                lock.unlock();
                interruption_point();
                lock.lock();
            }
        }
        interruption_point();
        if (m_session->objects.empty()) {
            // No download delivered an archive: there is nothing to list.
            Console::SendStatus("No object archive arrived; no session archive written.");
            done(ResultFinished, std::string());
            return;
        }
        bool renamed = false;
        const std::string path = UniqueFileName(m_path, &renamed);
        if (renamed) Console::SendWarning("Session archive file exists in folder. File renamed to: " + path);
        SaveSessionArchive(*m_session, path);
        done(ResultFinished, std::string());
    } catch (...) {
        done(ResultStopped, std::string());
    }
}

// ---- returning locks ----------------------------------------------------------------------------------

UnlockByArchivesAsync::UnlockByArchivesAsync(NetworkPoolPtr pool, QStringList paths, UnlockReportPtr report)
    : AsyncConnection(std::move(pool)), m_paths(std::move(paths)), m_report(std::move(report)) {}

void UnlockByArchivesAsync::failed(const std::string& line) {
    Console::SendWarning(line);
    if (!m_report) return;
    std::lock_guard lock(m_report->mutex);
    m_report->failures.push_back(line);
}

void UnlockByArchivesAsync::run() {
    try {
        auto connection = tryConnect();
        for (const QString& qpath : m_paths) {
            const std::string path = ToStdString(qpath);
            try {
                std::vector<ObjectArchivePtr> archives;
                if (path.find("sessionarchive") != std::string::npos) archives = LoadSessionArchive(path)->objects;
                else archives.push_back(LoadObjectArchive(path));
                for (const auto& archive : archives) {
                    if (!archive) {
                        Console::SendDebug("Session archive contained a null pointer object archive.");
                        continue;
                    }
                    if (archive->lockKey == kInvalidId) continue;
                    try {
                        connection->UnlockByKey(archive->lockKey);
                        if (m_report) {
                            std::lock_guard lock(m_report->mutex);
                            ++m_report->returned;
                        }
                    } catch (const std::exception& e) {
                        failed("Unlocking failed for geometry '" + archive->featureName + "' of archive '" + path + "': " + e.what());
                    }
                }
            } catch (const std::exception& e) {
                failed("Error while unlocking geometries of archive '" + path + "': " + e.what());
            }
        }
        done(ResultFinished, std::string());
    } catch (const std::exception& e) {
        failed(std::string("Error while unlocking geometries: ") + e.what());
        done(ResultStopped, std::string("Error while unlocking geometries: ") + e.what());
    } catch (...) {
        failed("Unknown reason.");
        done(ResultStopped, "Unknown reason.");
    }
}

}  // namespace KYR::ClientGUI
