#pragma once
// Downloads of checked features: what to download, one job per feature that writes its files
// (and its object archive), the collector that writes the session archive of a download, and
// the job that returns the locks recorded in archive files.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/network_interface.h"

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

struct DownloadInformation {
    virtual ~DownloadInformation() = default;
    int fileType = Geometry::IFileSerialisable::DETERMINE;
    bool lock = false;
    Geometry::SRSPtr targetSrs;
    long long commitKey = -1;
    ClientUtils::AreaLimiterPtr areaLimiter;
    std::optional<ClientUtils::TilingParameters> tilingParameters;
    std::optional<ClientUtils::MeshSimplificationParameters> meshSimplification;
    ClientUtils::WriterOptionsPtr writerOptions;
    bool oneFilePerFeatureClass = false;
    bool writeSessionArchive = true;
    bool writeObjectArchives = false;
};
using DownloadInformationPtr = boost::shared_ptr<DownloadInformation>;

struct FeatureDownload : DownloadInformation {
    ClientUtils::FeatureDescPtr feature;
    ClientUtils::FeatureClassDesc featureClass;
    std::optional<std::vector<ClientUtils::Id>> simplexPropertySelection;
};

struct FeatureClassDownloadGroup {
    ClientUtils::FeatureClassDesc featureClass;
    std::vector<ClientUtils::Id> geometryIds;
};

/// The cause a download report gives a feature written without all it holds.
inline constexpr const char* kWrittenWithWarnings = "Written with warnings";
/// The warnings of a writer as one text, one a line.
std::string writerWarningsText(const std::vector<std::string>& warnings);

/// What a download of the features of one class wrote: the files, relative to the save path, and
/// what the writer left out of them or wrote otherwise than held (empty: nothing).
struct CombinedDownload {
    std::vector<std::string> files;
    std::vector<std::string> warnings;
};

/// Writes the features of one class into one set of files named after the class, by the rules
/// of a single download: written in a staging folder inside `savePath`, moved in only when
/// complete, never replacing a file there (a taken name gets the next free number, with its
/// warning).
CombinedDownload DownloadCombined(ClientUtils::NetworkInterface& connection, const std::string& savePath,
                                  const FeatureClassDownloadGroup& group, const DownloadInformation& information);

/// The feature downloads started together into one folder. When the program closes and cancels
/// them, the files of those that have finished already go too, so that a cancelled download leaves
/// nothing that looks complete. A finished download that holds a lock keeps its files: its
/// archive is what gives the lock back. A batch whose downloads have all ended has nothing left
/// to cancel and keeps its files. Shared by the download's jobs and the window.
class DownloadBatch {
public:
    DownloadBatch(std::string folder, std::size_t features) : m_folder(std::move(folder)), m_features(features) {}
    /// Records the files (relative to the folder) of the finished download of task `taskId`, and
    /// returns how many of the batch's features are written now, this one included. None when the
    /// batch was cancelled: the files are removed then.
    std::optional<std::size_t> keep(int taskId, const std::vector<std::string>& files, bool holdsLock);
    /// The download of task `taskId` has ended, whatever its outcome (once per task counts).
    void ended(int taskId);
    /// Unless every download has ended: removes the files recorded so far (but those of downloads
    /// holding a lock); files recorded later are removed at once. The log says what became of it.
    void cancel();
    bool isCancelled() const;
    /// Whether every download of the batch has ended.
    bool hasEnded() const;
    std::size_t features() const { return m_features; }
    /// Held by a download from its `keep` until it has logged what it wrote and the count, so that
    /// the counts of the batch's downloads reach the log in the order they were taken.
    std::unique_lock<std::mutex> reporting() { return std::unique_lock(m_reportMutex); }
    /// A test seam: a function that a test's thread sets and clears while the downloads' threads
    /// call it; its own mutex guards it, and it is called with that mutex released (a copy).
    class Hook {
    public:
        Hook& operator=(std::function<void(std::size_t done)> f)
        {
            std::lock_guard lock(m_mutex);
            m_f = std::move(f);
            return *this;
        }
        /// Calls the function if one is set.
        void operator()(std::size_t done) const
        {
            std::function<void(std::size_t)> f;
            {
                std::lock_guard lock(m_mutex);
                f = m_f;
            }
            if (f) f(done);
        }

    private:
        mutable std::mutex m_mutex;
        std::function<void(std::size_t done)> m_f;
    };
    /// When set, each download of any batch calls it with its count between taking the count and
    /// logging it.
    static inline Hook countTakenHook;

private:
    mutable std::mutex m_mutex;
    std::mutex m_reportMutex;
    std::string m_folder;
    std::size_t m_features;
    bool m_cancelled = false;
    std::size_t m_written = 0;
    std::set<int> m_ended;
    std::vector<std::string> m_files;
};
using DownloadBatchPtr = std::shared_ptr<DownloadBatch>;

/// Downloads one feature into the save path. The files are written into a staging folder inside
/// the save path and moved into place only when the download was complete, so a cancelled or
/// failed download leaves no file behind. Files already in the save path are never replaced: a
/// taken name gets the next free number. A lock the download took is returned when the download
/// does not complete, or else left in an archive file beside the save path's files.
class RequestFeatures : public AsyncConnection {
    Q_OBJECT
public:
    explicit RequestFeatures(NetworkPoolPtr pool);
    void run() override;
    void UnlockAllMutexes() override;

    void setProgressText(const std::string& text) { m_progressText = text; }
    void setDownloadInformation(boost::shared_ptr<DownloadInformation> download) { m_download = std::move(download); }
    void setStarted(bool started) { m_started = started; }
    void setSavePath(const std::string& path) { m_savePath = path; }
    void setResultCollector(TaskInfoCollectorPtr collector) { m_results = std::move(collector); }
    void setCollector(boost::shared_ptr<AsyncConnectionPtr> collector) { m_collector = std::move(collector); }
    void setBatch(DownloadBatchPtr batch) { m_batch = std::move(batch); }
    bool locks() const { return m_download && m_download->lock; }
    void setFilePrefix(const std::string& prefix) { m_prefix = prefix; }
    void setFileSuffix(const std::string& suffix) { m_suffix = suffix; }
    void SetPathAndContinue(const std::string& path);
    void ObjectArchiveGenerated(int taskId, const ClientUtils::ObjectArchivePtr& archive);

private:
    void fail(const std::string& cause, const std::string& detail, AsyncConnection_ResultState state);
    std::string archiveName(const std::string& featureName) const;
    /// Returns the lock that the download took; when that fails, writes the archive that holds
    /// it into the save path. The text says which happened (for the failure's detail).
    std::string settleLock(const ClientUtils::NetworkPtr& connection, const ClientUtils::ObjectArchive& archive,
                           const std::string& savePath);

    std::string m_progressText;
    boost::shared_ptr<DownloadInformation> m_download;
    bool m_started = false;
    std::string m_prefix, m_suffix;
    boost::shared_ptr<AsyncConnectionPtr> m_collector;
    std::string m_savePath;
    TaskInfoCollectorPtr m_results;
    DownloadBatchPtr m_batch;
    std::mutex m_pathMutex;
    std::condition_variable m_pathCondition;
};

/// Waits until every registered download job has reported, then writes "sessionarchive.xml".
class ObjectArchiveCollector : public AsyncConnection {
    Q_OBJECT
public:
    ObjectArchiveCollector();
    void run() override;
    void UnlockAllMutexes() override;
    /// Also a collection cancelled before it started writes the session archive of the downloads
    /// that finished holding a lock: their keys are recorded nowhere else.
    bool runsWhenInterrupted() const override { return true; }
    void setOutputPath(const std::string& folder);
    void setSessionIdentity(const std::string& endPointName, const std::string& userName);
    void appendTaskToReceive(int taskId);
    void collectArchive(int taskId, const ClientUtils::ObjectArchivePtr& archive);
    std::string sessionArchivePath() const { return m_path; }

public slots:
    void RequestFeatureTaskEnded(KYR::ClientGUI::AsyncConnection* sender, KYR::ClientGUI::AsyncConnection_ResultState state);

private:
    /// Reports a session archive that could not be written as an error and ends the job stopped.
    void failed(const std::string& reason);

    std::string m_path;
    ClientUtils::SessionArchivePtr m_session;
    std::vector<int> m_pending;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};

/// What returning locks from archives found: one line per lock that could not be returned.
struct UnlockReport {
    std::mutex mutex;
    std::vector<std::string> failures;
    int returned = 0;
    /// Whether the job ran at all (a task cancelled before a pool thread took it up does not).
    bool started = false;
};
using UnlockReportPtr = boost::shared_ptr<UnlockReport>;

/// Returns the locks recorded in object and session archive files; every failure is recorded in
/// the report, which outlives the job.
class UnlockByArchivesAsync : public AsyncConnection {
    Q_OBJECT
public:
    UnlockByArchivesAsync(NetworkPoolPtr pool, QStringList paths, UnlockReportPtr report);
    void run() override;

private:
    void failed(const std::string& line);
    QStringList m_paths;
    UnlockReportPtr m_report;
};

}  // namespace KYR::ClientGUI
