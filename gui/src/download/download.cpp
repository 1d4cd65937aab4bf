#include "kyr_gui/download/download.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/record_metatypes.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QMetaType>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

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

/// Moves `from` to `to` unless something named `to` exists already (false then). Other
/// failures throw. Nothing that another download or the user put there is ever replaced.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link fails on an existing name.
        std::error_code ignored;
        if (!fs::is_directory(from, ignored)) {
            if (::link(from.c_str(), to.c_str()) == 0) {
                fs::remove(from, ignored);
                return true;
            }
            error = errno;
            if (error == EEXIST) return false;
        }
    }
    throw ex::FileOpenProblem("Cannot move " + from.filename().string() + " to " + to.string() + ": " + std::strerror(error), 1);
}

/// `name` with the number `n` (1, 2, ...) before its extension, as the next free names of a
/// folder are made: "w1.obj" → "w1_01.obj".
std::string numberedName(const std::string& name, int n) {
    const fs::path path(name);
    char number[16];
    std::snprintf(number, sizeof number, "_%02d", n);
    return path.stem().string() + number + path.extension().string();
}

/// The files of one download placed in the save path: the top-level names taken there (files or
/// folders) and the written files under their final names. Until `keep`, destruction removes
/// what was placed, so a download that fails later leaves nothing behind.
class PlacedFiles {
public:
    explicit PlacedFiles(fs::path savePath) : m_savePath(std::move(savePath)) {}
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;
    ~PlacedFiles() {
        if (m_kept) return;
        for (const auto& name : m_taken) {
            std::error_code ignored;
            fs::remove_all(m_savePath / name, ignored);
        }
    }
    /// Moves `top` from the staging folder under `name`; false when the name is taken.
    bool take(const fs::path& staging, const std::string& top, const std::string& name) {
        if (!moveWithoutReplacing(staging / top, m_savePath / name)) return false;
        m_taken.push_back(name);
        return true;
    }
    /// Moves names taken by `take` (staged name, taken name) back into the staging folder.
    void giveBack(const fs::path& staging, const std::vector<std::pair<std::string, std::string>>& moved) {
        for (const auto& [top, name] : moved) {
            std::error_code error;
            fs::rename(m_savePath / name, staging / top, error);
            if (error) throw ex::FileOpenProblem("Cannot take back " + name + " in " + m_savePath.string() + ": " + error.message(), 1);
            m_taken.erase(std::find(m_taken.begin(), m_taken.end(), name));
        }
    }
    void keep() { m_kept = true; }
    std::vector<std::string> files;  ///< relative to the save path, final names

private:
    fs::path m_savePath;
    std::vector<std::string> m_taken;
    bool m_kept = false;
};

/// The first component of a written file's name; a name that leaves its folder is refused.
std::string topComponent(const std::string& name) {
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || *relative.begin() == ".")
        throw ex::KYRRuntimeException("The download named a file outside its folder: " + name, 1);
    return relative.begin()->string();
}

void relinkRenamedFiles(const fs::path& savePath, const std::map<std::string, std::string>& renamed);

/// Moves the written files from the staging folder into the save path. The files of one
/// download keep their names together: when any of their top-level names is taken in the save
/// path, all of them get the next free number ("w1_01.shp", "w1_01.dbf", ...), each renaming
/// with its warning. Never replaces a file.
void publish(const fs::path& staging, const fs::path& savePath, const std::vector<std::string>& written, PlacedFiles& placed) {
    std::vector<std::string> tops;
    for (const auto& name : written) {
        const std::string top = topComponent(name);
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    for (int n = 0; n < 10000; ++n) {
        std::vector<std::pair<std::string, std::string>> moved;
        bool free = true;
        for (const auto& top : tops) {
            const std::string name = n == 0 ? top : numberedName(top, n);
            if (!placed.take(staging, top, name)) {
                free = false;
                break;
            }
            moved.emplace_back(top, name);
        }
        if (!free) {
            placed.giveBack(staging, moved);
            continue;
        }
        for (const auto& name : written) {
            const fs::path relative = fs::path(name).lexically_normal();
            fs::path final = n == 0 ? fs::path(*relative.begin()) : fs::path(numberedName(relative.begin()->string(), n));
            for (auto part = std::next(relative.begin()); part != relative.end(); ++part) final /= *part;
            placed.files.push_back(final.generic_string());
        }
        if (n > 0) {
            std::map<std::string, std::string> renamed(moved.begin(), moved.end());
            relinkRenamedFiles(savePath, renamed);
            for (const auto& [top, name] : moved)
                Console::SendWarning("File exists in folder. File renamed to: " + (savePath / name).string());
        }
        return;
    }
    throw ex::FileOpenProblem("No free file name for " + written.front() + " in " + savePath.string() + ".", 1);
}

/// The name a reference in an OBJ or MTL file gives (the last field of a `mtllib` or texture map
/// line) replaced by its new name where the download renamed that file. Only names of the
/// download's own top-level files are touched.
std::string relinked(const std::string& text, const std::map<std::string, std::string>& renamed, bool materials) {
    static const std::vector<std::string> objKeys{"mtllib"};
    static const std::vector<std::string> mtlKeys{"map_Ka", "map_Kd", "map_Ks", "map_Ns", "map_d", "map_bump", "bump", "disp", "decal", "norm", "map_Pr", "map_Pm", "map_Ps", "map_Ke"};
    const auto& keys = materials ? mtlKeys : objKeys;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            const std::size_t keyEnd = line.find_first_of(" \t", first);
            const std::string key = line.substr(first, keyEnd == std::string::npos ? std::string::npos : keyEnd - first);
            if (keyEnd != std::string::npos && std::find(keys.begin(), keys.end(), key) != keys.end()) {
                std::size_t valueEnd = line.find_last_not_of(" \t\r");
                std::size_t valueStart = line.find_last_of(" \t", valueEnd);
                if (valueEnd != std::string::npos && valueStart != std::string::npos && valueStart >= keyEnd) {
                    const std::string value = line.substr(valueStart + 1, valueEnd - valueStart);
                    if (auto found = renamed.find(value); found != renamed.end())
                        line.replace(valueStart + 1, valueEnd - valueStart, found->second);
                }
            }
        }
        out += line;
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

/// After a renaming publish: the OBJ and MTL files among the placed files name the renamed
/// material and texture files by their new names, so the set stays consistent. Each file is
/// rewritten through a temporary file beside it.
void relinkRenamedFiles(const fs::path& savePath, const std::map<std::string, std::string>& renamed) {
    for (const auto& [old, now] : renamed) {
        const std::string extension = fs::path(now).extension().string();
        std::string lower = extension;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower != ".obj" && lower != ".mtl") continue;
        const fs::path file = savePath / now;
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        in.close();
        const std::string before = text.str();
        const std::string after = relinked(before, renamed, lower == ".mtl");
        if (after == before) continue;
        Utils::WriteWholeFile(file.string(), after);
    }
}

/// Writes a file with `write` into the staging folder and moves it into the save path under
/// `name` or, when that is taken, the next free name (logging `renamedWarning` + the path).
/// Returns the path taken.
std::string placeFile(const std::function<void(const std::string&)>& write, const fs::path& staging, const fs::path& savePath,
                      const std::string& name, const std::string& renamedWarning, PlacedFiles& placed) {
    write((staging / name).string());
    std::string candidate = name;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (placed.take(staging, name, candidate)) {
            const std::string path = (savePath / candidate).string();
            if (candidate != name) Console::SendWarning(renamedWarning + path);
            return path;
        }
        candidate = fs::path(NextNumberedFileName((savePath / candidate).string())).filename().string();
    }
    throw ex::FileOpenProblem("No free file name for " + name + " in " + savePath.string() + ".", 1);
}

std::string placeArchive(const ObjectArchive& archive, const fs::path& staging, const fs::path& savePath, const std::string& name,
                         PlacedFiles& placed) {
    return placeFile([&](const std::string& path) { SaveObjectArchive(archive, path); }, staging, savePath, name,
                     "Archive file exists in folder. File renamed to: ", placed);
}

}  // namespace

// ---- the features of one class in one set of files --------------------------------------------------

std::string writerWarningsText(const std::vector<std::string>& warnings) {
    std::string text;
    for (const auto& warning : warnings) text += (text.empty() ? "" : "\n") + warning;
    return text;
}

CombinedDownload DownloadCombined(NetworkInterface& connection, const std::string& savePath,
                                  const FeatureClassDownloadGroup& group, const DownloadInformation& information) {
    if (savePath.empty()) throw ex::KYRRuntimeException("save path shouldn't be empty", 1);
    StagingFolder staging(savePath, int(group.featureClass.getId()));
    PlacedFiles placed(savePath);
    const auto result = connection.SaveFeaturesStreamed(
        staging.path().string(), group.featureClass, group.geometryIds, FileTypeToRequestFormat(information.fileType),
        information.targetSrs, information.areaLimiter, information.commitKey, std::nullopt, group.featureClass.getName(),
        std::nullopt, std::nullopt, std::string(), information.writerOptions);
    Utils::checkPointer(result, "The download returned no result.");
    publish(staging.path(), savePath, result->files.empty() ? std::vector<std::string>{result->fileName} : result->files,
            placed);
    placed.keep();
    return {placed.files, result->warnings};
}

// ---- the downloads of one request ----------------------------------------------------------------------

namespace {
// Removes `file` (relative to `folder`) and the folders it leaves empty below `folder`.
bool removeWritten(const fs::path& folder, const std::string& file) {
    std::error_code error;
    const bool removed = fs::remove(folder / file, error);
    for (fs::path up = fs::path(file).parent_path(); !up.empty(); up = up.parent_path())
        if (!fs::remove(folder / up, error)) break;
    return removed;
}
}  // namespace

std::optional<std::size_t> DownloadBatch::keep(int taskId, const std::vector<std::string>& files, bool holdsLock) {
    std::lock_guard lock(m_mutex);
    m_ended.insert(taskId);
    if (!m_cancelled) {
        if (!holdsLock) m_files.insert(m_files.end(), files.begin(), files.end());
        return ++m_written;
    }
    if (holdsLock) return ++m_written;
    for (const auto& file : files) removeWritten(m_folder, file);
    return std::nullopt;
}

void DownloadBatch::ended(int taskId) {
    std::lock_guard lock(m_mutex);
    m_ended.insert(taskId);
}

void DownloadBatch::cancel() {
    std::vector<std::string> removed;
    std::size_t written = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) return;
        written = m_written;
        if (m_ended.size() >= m_features) {
            // Nothing is left to cancel: what was written stays.
            Console::SendStatus("The download into " + m_folder + " had ended before it could be cancelled: " +
                                std::to_string(written) + " of " + std::to_string(m_features) + " features were written.");
            return;
        }
        m_cancelled = true;
        for (const auto& file : m_files)
            if (removeWritten(m_folder, file)) removed.push_back(file);
        m_files.clear();
    }
    const std::string total = std::to_string(m_features);
    if (removed.empty()) {
        Console::SendWarning(written == 0 ? "The download into " + m_folder + " was cancelled before any of its " + total +
                                                " features was written."
                                          : "The download into " + m_folder + " was cancelled; " + std::to_string(written) +
                                                " of its " + total + " features had been written with a lock and keep their files.");
        return;
    }
    std::string names;
    for (const auto& file : removed) names += (names.empty() ? "" : ", ") + file;
    Console::SendWarning("The download into " + m_folder + " was cancelled; the files of its finished features were removed: " +
                         names + ".");
}

bool DownloadBatch::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool DownloadBatch::hasEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended.size() >= m_features;
}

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
    if (m_task && state != ResultCanceled) m_task->setFailed(QString::fromStdString(detail.empty() ? cause : cause + ": " + detail));
    done(state, std::string());
}

std::string RequestFeatures::archiveName(const std::string& featureName) const {
    return Utils::SanitizeFileName(m_prefix + featureName + m_suffix) + ".xml";
}

std::string RequestFeatures::settleLock(const NetworkPtr& connection, const ObjectArchive& archive, const std::string& savePath) {
    // Given back also when the download was stopped: the lock is of no use to anybody then.
    const ClientUtils::CallsOfNoGroup notStopped;
    std::string unlockError = "no connection";
    try {
        if (connection) {
            connection->UnlockByKey(archive.lockKey);
            return " The lock taken for the download was returned.";
        }
    } catch (const std::exception& e) {
        unlockError = e.what();
    } catch (...) {
        unlockError = "Unknown Error";
    }
    // The lock stays on the server: its archive lets the user return it later.
    try {
        ObjectArchive kept = archive;
        kept.files.clear();
        StagingFolder staging(savePath, getTaskId());
        PlacedFiles placed(savePath);
        const std::string path = placeArchive(kept, staging.path(), savePath, archiveName(archive.featureName), placed);
        placed.keep();
        Console::SendWarning("The lock of " + archive.featureName + " could not be returned (" + unlockError +
                             "); the archive " + path + " holds it.");
        return " The lock could not be returned (" + unlockError + "); the archive " + path + " holds it.";
    } catch (const std::exception& e) {
        Console::SendWarning("The lock of " + archive.featureName + " could not be returned (" + unlockError +
                             ") and no archive could be written for it: " + e.what());
        return " The lock could not be returned (" + unlockError + ") and no archive holds it: " + e.what();
    }
}

void RequestFeatures::run() {
    NetworkPtr connection;
    ObjectArchivePtr archive;  // set once the server wrote the feature (and possibly locked it)
    std::string savePath;
    // Gives back a lock the download took when the download does not complete.
    const auto lockNote = [&]() -> std::string {
        if (!archive || !archive->isLocked()) return std::string();
        return settleLock(connection, *archive, savePath);
    };
    try {
        {
            std::lock_guard lock(m_pathMutex);
            savePath = m_savePath;
        }
        if (savePath.empty()) throw ex::KYRRuntimeException("save path shouldn't be empty", 1);
        connection = tryConnect();
        interruption_point();
        auto* feature = dynamic_cast<FeatureDownload*>(m_download.get());
        if (!feature) throw ex::KYRRuntimeException("DiVa Download currently not supported", 1);
        const RequestFormats format = FileTypeToRequestFormat(feature->fileType);
        // Four steps, each shown when done: connected, values read, files written, files placed.
        if (m_progress) {
            m_progress->SetNumberOfParts(4);
            m_progress->OnePartFinished();
        }
        Utils::checkPointer(feature->feature, "invalid pointer");
        const auto values = connection->GetObjectPropertyValues(*feature->feature);
        if (m_progress) m_progress->OnePartFinished();

        StagingFolder staging(savePath, getTaskId());
        PlacedFiles placed(savePath);
        const auto result = connection->SaveFeatureStreamed(
            staging.path().string(), *feature->feature, format, feature->targetSrs, feature->areaLimiter, feature->lock, 0,
            feature->simplexPropertySelection, feature->writerOptions, feature->tilingParameters,
            // The state of the active commit (-1: the latest).
            feature->commitKey > 0 ? std::optional<std::int64_t>(feature->commitKey) : std::nullopt, std::nullopt,
            feature->meshSimplification);
        Utils::checkPointer(result, "The download returned no result.");
        if (m_progress) m_progress->OnePartFinished();
        archive.reset(new ObjectArchive);
        archive->geometryId = feature->feature->geometryId;
        archive->featureName = feature->feature->getName();
        archive->featureClassName = feature->featureClass.getFullName();
        archive->commitKey = feature->feature->commitKey;
        archive->lockKey = result->lockKey;
        archive->fileType = feature->fileType;
        if (values)
            for (const auto& [name, value] : *values) archive->addProperty(name, value ? value->ToString() : std::string());

        // A cancel that arrived while the server wrote still wins: nothing is published.
        interruption_point();
        publish(staging.path(), savePath, result->files.empty() ? std::vector<std::string>{result->fileName} : result->files,
                placed);
        archive->files = placed.files;
        std::string written;
        for (const auto& file : placed.files) written += (written.empty() ? "" : ", ") + file;
        if (feature->writeObjectArchives)
            written += ", " + fs::path(placeArchive(*archive, staging.path(), savePath, archiveName(archive->featureName), placed))
                                  .filename()
                                  .string();
        placed.keep();
        // A download cancelled as a whole meanwhile takes these files back out. The count of the
        // features done is the batch's at this moment: the downloads end in any order.
        std::string progress = m_progressText;
        std::unique_lock<std::mutex> reporting;
        if (m_batch) {
            reporting = m_batch->reporting();
            const auto done = m_batch->keep(getTaskId(), placed.files, archive->isLocked());
            if (!done) throw ex::TaskInterrupted(QString());
            progress = std::to_string(*done) + "/" + std::to_string(m_batch->features());
            DownloadBatch::countTakenHook(*done);
        }

        ObjectArchiveGenerated(getTaskId(), archive);
        if (m_progress) m_progress->OnePartFinished();
        Console::Send("Wrote " + written + " into " + savePath + ".");
        Console::Send(progress + " features done.");
        if (reporting.owns_lock()) reporting.unlock();
        if (result->warnings.empty()) {
            if (m_results) m_results->SetSucceeded(getTaskId(), written + " in " + savePath);
        } else {
            // Written, but not all the feature holds: the report, the task's row and the log say
            // what its writer left out (each warning has reached the log as it came).
            const std::string detail = writerWarningsText(result->warnings);
            Console::SendWarning(archive->featureName + " written with " + std::to_string(result->warnings.size()) +
                                 (result->warnings.size() == 1 ? " warning" : " warnings") + " of its writer: " + detail);
            if (m_results) m_results->SetIncomplete(getTaskId(), kWrittenWithWarnings, written + " in " + savePath + ":\n" + detail);
            if (m_task) m_task->setWarnings(QString::fromStdString(detail));
        }
        done(ResultFinished, std::string());
    } catch (const ex::NoConnection& e) {
        const std::string note = lockNote();
        if (m_results) m_results->SetFailed(getTaskId(), "Connection Lost", e.what() + note);
        done(ResultConnectionLost, std::string());
    } catch (const ex::TaskInterrupted&) {
        // The staging folder went with the unwinding: nothing of this feature stays. The features
        // that had finished keep their files, unless the whole download was cancelled (its own
        // log line says what that removed).
        const auto* feature = dynamic_cast<const FeatureDownload*>(m_download.get());
        const std::string name = feature && feature->feature ? feature->feature->getName() : std::string("the feature");
        const std::string others = m_batch && m_batch->isCancelled() ? "; the whole download was cancelled."
                                   : savePath.empty()                 ? std::string(".")
                                                                      : "; the features finished before keep their files in " + savePath + ".";
        const std::string kept = "no file of " + name + " was kept" + others + lockNote();
        Console::SendWarning("The download of " + name + " was cancelled by the user: " + kept);
        fail("Task Interrupted", "Cancelled by the user: " + kept, ResultCanceled);
    } catch (const ex::GeometryIsLockedInArea& e) {
        fail("Lock area conflict", e.what() + lockNote(), ResultStopped);
    } catch (const ex::GeometryIsLocked& e) {
        fail("Already locked", e.what() + lockNote(), ResultStopped);
    } catch (const ex::GeometryRejectedByAreaLimiter& e) {
        fail("Rejected by Selection Criteria", e.what() + lockNote(), ResultStopped);
    } catch (const std::exception& e) {
        fail(failureCause(e), e.what() + lockNote(), ResultStopped);
    } catch (...) {
        fail("Other", "Unknown Error" + lockNote(), ResultStopped);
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
    bool cancelled = false;
    try {
        std::unique_lock lock(m_mutex);
        while (!m_pending.empty()) {
            m_condition.wait(lock, [this] { return m_pending.empty() || m_woken; });
            m_woken = false;
            lock.unlock();
            interruption_point();
            lock.lock();
        }
        lock.unlock();
        interruption_point();
    } catch (const ex::TaskInterrupted&) {
        cancelled = true;
    }
    if (cancelled) {
        // The downloads are cancelled with this job, but those that finished holding a lock keep
        // it and their files: the session archive is the record of their keys. It waits for the
        // downloads still ending (each reports, also when it never ran) and lists those.
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return m_pending.empty(); });
            std::erase_if(m_session->objects, [](const ObjectArchivePtr& archive) { return !archive || !archive->isLocked(); });
        }
        if (m_session->objects.empty()) {
            done(ResultCanceled, std::string());
            return;
        }
        Console::SendWarning("The download was cancelled; the session archive lists the features that were downloaded with a "
                             "lock before, so that their locks can be returned.");
    }
    try {
        if (m_session->objects.empty()) {
            // No download delivered an archive: there is nothing to list.
            Console::SendStatus("No object archive arrived; no session archive written.");
            done(ResultFinished, std::string());
            return;
        }
        const fs::path target(m_path);
        StagingFolder staging(target.parent_path(), getTaskId());
        PlacedFiles placed(target.parent_path());
        m_path = placeFile([this](const std::string& path) { SaveSessionArchive(*m_session, path); }, staging.path(),
                           target.parent_path(), target.filename().string(),
                           "Session archive file exists in folder. File renamed to: ", placed);
        placed.keep();
        done(cancelled ? ResultCanceled : ResultFinished, std::string());
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("Unknown Error");
    }
}

void ObjectArchiveCollector::failed(const std::string& reason) {
    // The staging folder and whatever was placed are gone already (their owners unwound); the
    // session archive is the only record of the downloads' lock keys when object archives are off.
    Console::SendError("The session archive " + m_path + " could not be written: " + reason +
                       ". The lock keys of the downloaded features are not recorded in it.");
    done(ResultStopped, std::string());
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
    if (m_report) {
        std::lock_guard lock(m_report->mutex);
        m_report->started = true;
    }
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
