#pragma once
// The upload of geometry files: opening the picked or dropped files with their archives and
// locks, and sending one geometry as a new feature or as an update under its lock.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_target.h"

#include "kyr_api-3/file_records.h"

#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

/// The reading jobs of one upload into several classes (one job per class) read the same files,
/// and each job's collector hears the messages of all of them: the group tells their messages
/// once, each message once, when the last of its jobs has ended.
class UploadReadingGroup {
public:
    explicit UploadReadingGroup(int jobs);
    /// Takes the messages of `collector` that no other job of the group gave; once every job has
    /// ended, shows them in one box per level.
    void jobEnded(const LogCollector& collector);

private:
    std::mutex m_mutex;
    int m_remaining;
    std::vector<std::string> m_errors, m_warnings;
    LogCollector m_report{false};
};
using UploadReadingGroupPtr = boost::shared_ptr<UploadReadingGroup>;

/// Reads the files into geometries, attaches the object archives among them (or named by a
/// session archive) to the geometries of the same name, resolves the locks the archives carry
/// and hands the list over with `GeometriesOpened`. Problems with one file, archive or lock are
/// collected and shown at the end; the run goes on. The job emits none of the outcome signals.
class OpenGeometryFiles : public AsyncConnection {
    Q_OBJECT
public:
    explicit OpenGeometryFiles(NetworkPoolPtr pool);
    ~OpenGeometryFiles() override;
    void run() override;
    /// Appends the type unless the list holds it already.
    void addGeometryTypeToLoadList(Geometry::GeometryTypes type);

    QStringList m_files;
    /// Read from each file in this order; empty means points, lines, TINs, solids and grids.
    std::vector<Geometry::GeometryTypes> m_geometryTypesToLoad;
    std::optional<ClientUtils::FeatureClassDesc> m_targetFeatureClass;
    int m_fileType = Geometry::IFileSerialisable::DETERMINE;
    LogCollector m_logCollector{true};
    /// Set when the job is one of several reading the same files: the group tells the messages.
    UploadReadingGroupPtr m_readingGroup;

signals:
    void GeometriesOpened(KYR::ClientGUI::UploadGeometryListPtr geometries);
    /// Asks for the style file of a Surpac file (blocking queued to the main window).
    QString GetSurpacStyleFileFromUser(QString surpacFile);

private:
    void openFiles(const UploadGeometryListPtr& result);
    /// The geometries of the files into `result`, each with a target from `newTarget`.
    void readFiles(UploadGeometryList& result, const std::function<UploadTargetInformationPtr()>& newTarget);
};

/// The cause of an upload stopped after all of it had gone to the server, before its answer: the
/// server may hold it (the user finds it in the feature class), so it is not told as stopped
/// with nothing stored.
inline constexpr const char* kStoppedMayBeStored = "Stopped after it was sent whole: KYR Storage may have stored it";

/// Uploads one geometry of an upload list into its target class: a new feature (taking the name
/// the server proposes once when the name exists) or an update of the feature it is locked for.
/// The outcome goes to the result collector under the job's task id.
class SendClientGeometry : public AsyncConnection {
    Q_OBJECT
public:
    explicit SendClientGeometry(NetworkPoolPtr pool);
    void run() override;
    /// Called when the task is interrupted: cancels the upload running on the job's connection,
    /// so that its stream stops and nothing of it is stored.
    void UnlockAllMutexes() override;
    /// "Uploading failed for geometry <name>."
    std::string getFailedText() const;

    Geometry::ClientGeometryPtr m_geometry;
    ClientUtils::FeatureClassDescPtr m_targetFeatureClass;
    std::string m_name;
    TaskInfoCollectorPtr m_resultCollector;
    Id m_commitKey = kInvalidId;
    bool m_update = false;

private:
    /// Uploads the geometry; answers what the reader of its file left out (empty when nothing).
    std::vector<std::string> send(ClientUtils::NetworkInterface& connection);
    // The connection while an upload runs on it, for a cancel from the GUI thread.
    std::mutex m_uploadMutex;
    ClientUtils::NetworkPtr m_uploading;
};

/// The name a `NameAlreadyExists` proposes (its last argument, or the text after "proposed name: "
/// in its message); empty when it proposes none.
std::string ProposedName(const exceptions::NameAlreadyExists& error);

}  // namespace KYR::ClientGUI
