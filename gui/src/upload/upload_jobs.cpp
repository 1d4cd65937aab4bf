#include "kyr_gui/upload/upload_jobs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/grpc_network.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <set>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Geometry::GeometryTypes;
using Utils::Console;
using FT = Geometry::IFileSerialisable;

namespace {

/// Object archives with the file each was read from.
using ArchiveList = std::vector<std::pair<ObjectArchivePtr, QString>>;

void registerTypes() {
    static const int registered = [] {
        qRegisterMetaType<UploadGeometryListPtr>("UploadGeometryListPtr");
        qRegisterMetaType<UploadGeometryListPtr>("KYR::ClientGUI::UploadGeometryListPtr");
        return 1;
    }();
    (void)registered;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The type a file is read with. A shapefile interpretation chosen for the upload concerns its
// shapefiles only: the other files chosen with them are read as their names say.
int typeOf(const QString& path, int memberType) {
    const bool shapefileReading = memberType == FT::SHAPEFILE || memberType == FT::POINTCLOUD_SHAPEFILE;
    if (memberType != FT::DETERMINE && (!shapefileReading || QFileInfo(path).suffix().compare(QLatin1String("shp"), Qt::CaseInsensitive) == 0))
        return memberType;
    return TextFileReader::DetermineFileType(path.toStdString());
}

// The geometry file an archive names, taken only from the archive's own folder: a name with
// folders in it counts by its last part, so an archive cannot pull in a file elsewhere.
QString geometryFileBeside(const QString& archivePath, const std::string& named) {
    const QString fileName = QFileInfo(QString::fromStdString(named).replace('\\', '/')).fileName();
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")) return {};
    return QFileInfo(archivePath).absoluteDir().filePath(fileName);
}

// Why a file read for an upload into `featureClass` gave nothing to upload.
std::string noGeometryForClass(const QString& path, int fileType, const FeatureClassDesc& featureClass) {
    const std::string classType = GeometryType2Str(featureClass.getGeomtype()).toStdString();
    std::string text = "The file " + path.toStdString() + " holds no geometry that the class " + featureClass.getFullName() +
                       " of type " + classType + " takes.";
    if (fileType == FT::SEGY)
        text += " A SEG-Y file goes into a class of type Segy3D (as a cube), Segy2D (as a line) or Pointset (as shot points).";
    return text + " File skipped.";
}

// The objects of a file that no reading of `types` took, as "a (Tetrahedral), b (PointSet)"
// (each once); empty when there are none.
std::string objectsNotRead(const std::vector<GeometryFileReader::OtherObject>& others, const std::vector<GeometryTypes>& types) {
    std::set<std::pair<std::string, int>> told;
    std::string text;
    for (const auto& other : others) {
        if (std::find(types.begin(), types.end(), other.type) != types.end()) continue;
        if (!told.insert({other.name, int(other.type)}).second) continue;
        text += (text.empty() ? "" : ", ") + other.name + " (" + GeometryType2Str(other.type).toStdString() + ")";
    }
    if (told.empty()) return {};
    return (told.size() == 1 ? "1 object of another type: " : std::to_string(told.size()) + " objects of other types: ") + text;
}

// Detaches the collector from the console however the run ends.
struct CollectorAttachment {
    LogCollector& collector;
    explicit CollectorAttachment(LogCollector& c) : collector(c) { collector.attachToConsole(); }
    ~CollectorAttachment() { Console::DropLogger(&collector); }
};

/// The archives among `files`, which leave the list; each object archive remembers the file it
/// was read from. A file that cannot be read as an archive stays, for its reading to report.
ArchiveList takeArchives(QStringList& files, int fileType) {
    ArchiveList archives;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        int type = FT::DETERMINE;
        try {
            type = typeOf(path, fileType);
        } catch (const std::exception&) {
            continue;  // not an archive; reading the file reports the unknown type
        }
        if (type != FT::ARCHIVE) continue;
        try {
            const std::string file = path.toStdString();
            if (file.find("sessionarchive") != std::string::npos) {
                const auto session = SessionArchive::FromFile(file, 0);
                for (const auto& object : session->objects)
                    if (object) archives.emplace_back(object, path);
            } else {
                archives.emplace_back(ObjectArchive::FromFile(file, 0), path);
            }
            files.removeAt(i--);
        } catch (const std::exception& e) {
            Console::SendError(replaced(replaced("Error during load file (%1%). Message: %2%", "%1%", path.toStdString()),
                                        "%2%", e.what()));
        }
    }
    return archives;
}

/// The geometry files beside the archives that name one, appended to `files`.
void addArchiveGeometryFiles(const ArchiveList& archives, QStringList& files) {
    for (const auto& [archive, archivePath] : archives) {
        if (!archive || archive->getGeometryFileName().empty()) continue;
        const QString file = geometryFileBeside(archivePath, archive->getGeometryFileName());
        if (file.isEmpty() || !QFileInfo::exists(file)) {
            Console::SendWarning("The geometry file " + archive->getGeometryFileName() + " of the archive " +
                                 archivePath.toStdString() + " is not beside it.");
            continue;
        }
        files.append(file);
    }
}

/// The files, each file once (the first of its names).
QStringList withoutDuplicates(const QStringList& files) {
    QStringList unique;
    for (const auto& path : files) {
        const QFileInfo info(path);
        bool seen = false;
        for (const auto& kept : unique) seen = seen || QFileInfo(kept) == info;
        if (!seen) unique.append(path);
    }
    return unique;
}

/// Each archive goes to the one geometry of its feature's name; an archive that matches none
/// goes up with a placeholder geometry, one that matches several to none.
void matchArchivesByName(UploadGeometryList& result, const ArchiveList& archives,
                         const std::function<UploadTargetInformationPtr()>& newTarget) {
    std::vector<ObjectArchivePtr> unmatched;
    for (const auto& [archive, archivePath] : archives) {
        if (!archive) continue;
        std::vector<Geometry::ClientGeometryPtr> matches;
        for (const auto& [target, geometry] : result)
            if (geometry && geometry->getName() == archive->featureName) matches.push_back(geometry);
        if (matches.size() == 1) {
            matches.front()->setArchiveLowPriority(archive);
        } else if (matches.empty()) {
            Console::SendWarning("For an archive file no geometry matches by name (" + archive->ToIdentityString() +
                                 "). Please specify geometry manually!");
            unmatched.push_back(archive);
        } else {
            Console::SendWarning("For an archive file the match by name is ambiguous (" + archive->ToIdentityString() +
                                 "). Please specify manually!");
        }
    }
    for (const auto& archive : unmatched) {
        auto placeholder = boost::make_shared<Geometry::NullGeometry>();
        placeholder->setArchiveLowPriority(archive);
        result.emplace_back(newTarget(), placeholder);
    }
}

/// The feature, class and lock of a geometry locked by its archive's lock id; a geometry whose
/// lock is gone goes up as a new feature into `targetClass`.
void resolveArchiveLock(const NetworkPtr& connection, UploadTargetInformation& target, Geometry::ClientGeometry& geometry,
                        const std::optional<FeatureClassDesc>& targetClass) {
    const std::string lockId = std::to_string(geometry.getLockid());
    const std::string name = geometry.getName();
    FeatureDescPtr feature;
    try {
        feature = connection->GetFeatureDescByLockId(geometry.getLockid());
        Utils::checkPointer(feature);
        target.featureToUpdate = *feature;
        auto featureClass = connection->ResolveFeatureClassFromGeometryId(feature->getGeometryId());
        Utils::checkPointer(featureClass);
        target.targetClass = *featureClass;
    } catch (const ex::LockKeyDoesNotExist&) {
        Console::SendWarning(replaced(
            replaced("The lockid %1% was found in an archive attached to geometry %2%. This lockid is invalid. This "
                     "typically happens when the locked geometry is unlocked already. (Updating with geometry %2% "
                     "is not possible.) If you like to update a Feature, lock that Feature and start the upload "
                     "again with the new archive!",
                     "%1%", lockId),
            "%2%", name));
        feature.reset();
    } catch (const std::exception& e) {
        Console::SendWarning(replaced(
            replaced(replaced("An error occurred while resolving lockid (%1%) from geometry (%2%). Message : %3%",
                              "%1%", lockId),
                     "%2%", name),
            "%3%", e.what()));
        feature.reset();
    }
    if (!feature) {
        // The lock is gone: the geometry goes up as a new feature.
        geometry.setLockid(kInvalidId);
        target.featureToUpdate.reset();
        target.targetClass = targetClass;
        return;
    }
    try {
        auto info = connection->GetLockInfo(feature->getGeometryId());
        if (!info || info->getLockid() != geometry.getLockid())
            throw ex::KYRRuntimeException("NI::GetLockInfo() is not matching with the supplied lockid.", 1);
        target.lockInfo = info;
    } catch (const std::exception& e) {
        Console::SendWarning(replaced(
            replaced(replaced("An error occurred while resolving lock infos from Feature %1% (lockid: %2%). "
                              "Message: %3%",
                              "%1%", name),
                     "%2%", lockId),
            "%3%", e.what()));
    }
}

}  // namespace

// ---- OpenGeometryFiles ------------------------------------------------------------------------

OpenGeometryFiles::OpenGeometryFiles(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

OpenGeometryFiles::~OpenGeometryFiles() { Console::DropLogger(&m_logCollector); }

void OpenGeometryFiles::addGeometryTypeToLoadList(GeometryTypes type) {
    if (std::find(m_geometryTypesToLoad.begin(), m_geometryTypesToLoad.end(), type) == m_geometryTypesToLoad.end())
        m_geometryTypesToLoad.push_back(type);
}

namespace {
constexpr char kReadErrorsTitle[] = "During loading and processing files %1% errors have been detected.";
constexpr char kReadWarningsTitle[] = "During loading and processing files %1% warnings have been detected.";

void addNew(std::vector<std::string>& to, const std::list<std::string>& messages) {
    for (const auto& message : messages)
        if (std::find(to.begin(), to.end(), message) == to.end()) to.push_back(message);
}
}  // namespace

UploadReadingGroup::UploadReadingGroup(int jobs) : m_remaining(jobs) {}

void UploadReadingGroup::jobEnded(const LogCollector& collector) {
    std::lock_guard lock(m_mutex);
    addNew(m_errors, collector.getErrorMessages());
    addNew(m_warnings, collector.getWarningMessages());
    if (--m_remaining != 0) return;
    for (const auto& message : m_errors) m_report.printError(message);
    for (const auto& message : m_warnings) m_report.printWarning(message);
    m_report.forwardMessagesToMessageboxLogger(kReadErrorsTitle, kReadWarningsTitle, std::string(), std::string());
}

void OpenGeometryFiles::run() {
    tryConnect();
    auto result = boost::make_shared<UploadGeometryList>();
    {
        CollectorAttachment attachment(m_logCollector);
        openFiles(result);
    }
    if (m_readingGroup) {
        m_logCollector.stopCollecting();
        m_readingGroup->jobEnded(m_logCollector);
    } else {
        m_logCollector.forwardMessagesToMessageboxLogger(kReadErrorsTitle, kReadWarningsTitle, std::string(), std::string());
    }
    emit GeometriesOpened(result);
}

void OpenGeometryFiles::openFiles(const UploadGeometryListPtr& result) {
    if (m_progress) m_progress->SetNumberOfParts(93);
    auto part = [this](int parts = 1) {
        if (m_progress) m_progress->OnePartFinished(parts);
    };
    auto newTarget = [this] { return boost::make_shared<UploadTargetInformation>(m_targetFeatureClass); };

    const ArchiveList archives = takeArchives(m_files, m_fileType);
    part();
    addArchiveGeometryFiles(archives, m_files);
    part();
    m_files = withoutDuplicates(m_files);
    readFiles(*result, newTarget);
    matchArchivesByName(*result, archives, newTarget);
    part();

    // Locks the archives carry.
    auto locks = m_progress ? m_progress->subdivide(40) : boost::shared_ptr<Utils::SimplePercentageProgress>();
    if (locks) locks->SetNumberOfParts(std::max<int>(1, int(result->size())));
    for (auto& [target, geometry] : *result) {
        if (geometry && geometry->isLocked()) resolveArchiveLock(m_connection, *target, *geometry, m_targetFeatureClass);
        if (locks) locks->OnePartFinished(1);
    }
}

void OpenGeometryFiles::readFiles(UploadGeometryList& result, const std::function<UploadTargetInformationPtr()>& newTarget) {
    // Reading: one share of 50 parts per file.
    auto reading = m_progress ? m_progress->subdivide(50) : boost::shared_ptr<Utils::SimplePercentageProgress>();
    if (reading) reading->SetNumberOfParts(std::max<int>(1, int(m_files.size())));
    const bool collectionClass =
        m_targetFeatureClass && m_targetFeatureClass->getTags().contains(FeatureClassTag::ShapefileCollection);
    // Without a target class every type is read; a SEG-Y file then comes as its 3D grid.
    const bool anyType = m_geometryTypesToLoad.empty();
    for (const auto& path : m_files) {
        const std::size_t before = result.size();
        try {
            const int type = typeOf(path, m_fileType);
            TextFileReader reader;
            auto bundle = boost::make_shared<FileBundle>(path.toStdString());
            if (m_task) m_task->setLabel(QObject::tr("Reading file %1 from disk ... ").arg(QString::fromStdString(bundle->getPath())));
            if (m_geometryTypesToLoad.empty())
                m_geometryTypesToLoad = {GeometryTypes::PointSet, GeometryTypes::MultiLine, GeometryTypes::Tin,
                                         GeometryTypes::Tetrahedral, GeometryTypes::Voxet, GeometryTypes::SGrid};
            auto fileProgress = reading ? reading->subdivide(1) : boost::shared_ptr<Utils::SimplePercentageProgress>();
            const std::vector<GeometryTypes> types =
                anyType && type == FT::SEGY ? std::vector<GeometryTypes>{GeometryTypes::Segy3D} : m_geometryTypesToLoad;
            if (fileProgress) fileProgress->SetNumberOfParts(int(types.size()));
            std::vector<GeometryFileReader::OtherObject> others;
            for (const auto geometryType : types) {
                auto typeProgress = fileProgress ? fileProgress->subdivide(1) : boost::shared_ptr<Utils::SimplePercentageProgress>();
                const int readType = collectionClass && type == FT::SHAPEFILE ? int(FT::SHAPEFILE_COLLECTION) : type;
                reader.ReadWrappers(bundle, readType, geometryType, typeProgress);
                for (auto& geometry : reader.ReleaseWrapper()) result.emplace_back(newTarget(), geometry);
                for (auto& other : reader.ReleaseOtherObjects()) others.push_back(std::move(other));
                if (fileProgress) fileProgress->OnePartFinished(1);
                interruption_point();
            }
            const std::string leftOut = objectsNotRead(others, types);
            // A file refused by the chosen class is an error: the summary box shows it with its reason.
            if (m_targetFeatureClass && result.size() == before)
                Console::SendError(noGeometryForClass(path, type, *m_targetFeatureClass) +
                                   (leftOut.empty() ? "" : " It holds " + leftOut + "."));
            else if (!leftOut.empty())
                // Nothing a file holds goes unmentioned: the objects no reading took are told.
                Console::SendWarning("The file " + path.toStdString() + " holds " + leftOut + ", which " +
                                     (m_targetFeatureClass ? "the class " + m_targetFeatureClass->getFullName() + " does not take"
                                                           : "cannot be uploaded") +
                                     ": not read.");
        } catch (const ex::TaskInterrupted&) {
            throw;
        } catch (const std::exception& e) {
            Console::SendWarning("Problem catched reading file " + path.toStdString() + ". File skipped. Message: " + e.what());
        } catch (...) {
            Console::SendWarning("Problem catched reading file " + path.toStdString() + ". File skipped.");
        }
        if (reading) reading->OnePartFinished(1);
        interruption_point();
    }
}

// ---- SendClientGeometry -----------------------------------------------------------------------

SendClientGeometry::SendClientGeometry(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

std::string SendClientGeometry::getFailedText() const { return "Uploading failed for geometry " + m_name + "."; }

std::string ProposedName(const ex::NameAlreadyExists& error) {
    if (!error.arguments.empty()) return error.arguments.back();
    const std::string marker = "proposed name: ";
    const auto at = error.message.find(marker);
    return at == std::string::npos ? std::string() : error.message.substr(at + marker.size());
}

namespace {
// The uploads of a gRPC connection can be cancelled while they stream; others run to their end.
ClientUtils::GrpcNetwork* cancellable(const ClientUtils::NetworkPtr& connection) {
    return dynamic_cast<ClientUtils::GrpcNetwork*>(connection.get());
}
}  // namespace

void SendClientGeometry::UnlockAllMutexes() {
    // Under the lock: a cancel never reaches the connection after the job has handed it back.
    std::lock_guard lock(m_uploadMutex);
    auto* grpc = cancellable(m_uploading);
    if (!grpc) return;
    try {
        grpc->CancelUploads();
    } catch (const std::exception& e) {
        Console::SendWarning("The upload of " + m_name + " could not be cancelled: " + e.what());
    }
}

std::vector<std::string> SendClientGeometry::send(ClientUtils::NetworkInterface& connection) {
    const auto leftOut = [](const ClientUtils::FeatureDescPtr& stored) {
        return stored ? stored->readerWarnings : std::vector<std::string>();
    };
    if (m_update) {
        // The geometry carries the lock; the update names the feature that lock holds.
        const auto feature = connection.GetFeatureDescByLockId(m_geometry->getLockid());
        Utils::checkPointer(feature);
        return leftOut(connection.UpdateFeature(*m_geometry, feature->getGeometryId(), *m_targetFeatureClass, m_commitKey, true));
    }
    // A new feature is left unlocked: nobody holds a key to give it back with.
    try {
        return leftOut(connection.UploadNewFeature(*m_geometry, *m_targetFeatureClass, m_commitKey, false));
    } catch (const ex::NameAlreadyExists& e) {
        const std::string proposed = ProposedName(e);
        if (proposed.empty()) throw;
        m_geometry->setName(proposed);
        Console::SendWarning("A Feature with this name already exists. Changed feature name to: " + proposed);
        interruption_point();
        return leftOut(connection.UploadNewFeature(*m_geometry, *m_targetFeatureClass, m_commitKey, false));
    }
}


void SendClientGeometry::run() {
    const int key = getTaskId();
    auto fail = [&](const std::string& cause, const std::string& detail) {
        // The log keeps the failure, with the file and the reason, after the report is closed.
        std::string text = getFailedText();
        if (const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(m_geometry.get()); file && !file->filePath.empty())
            text += " File: " + file->filePath + ".";
        Console::SendError(text + " " + cause + ": " + detail);
        if (m_resultCollector) m_resultCollector->SetFailed(key, cause, detail);
        if (m_task) m_task->setFailed(QString::fromStdString(cause + ": " + detail));
        done(ResultStopped, std::string());
    };
    // The connection takes uploads, and an interrupt reaches it, for the time of the job; the
    // pooled connection goes back taking uploads.
    struct Uploading {
        SendClientGeometry& job;
        Uploading(SendClientGeometry& j, const ClientUtils::NetworkPtr& connection) : job(j) {
            std::lock_guard lock(job.m_uploadMutex);
            if (auto* grpc = cancellable(connection)) grpc->AllowUploads();
            job.m_uploading = connection;
        }
        ~Uploading() {
            std::lock_guard lock(job.m_uploadMutex);
            try {
                if (auto* grpc = cancellable(job.m_uploading)) grpc->AllowUploads();
            } catch (const std::exception& e) {
                Console::SendWarning(std::string("The connection could not take uploads again: ") + e.what());
            }
            job.m_uploading.reset();
        }
    };
    try {
        auto connection = tryConnect();
        Utils::checkPointer(m_geometry);
        Utils::checkPointer(m_targetFeatureClass);
        Console::SendStatus("Sending file " + m_name + "...");
        std::vector<std::string> leftOut;
        try {
            const Uploading uploading(*this, connection);
            interruption_point();
            leftOut = send(*connection);
        } catch (const ex::TaskInterrupted&) {
            throw;
        } catch (const ex::MayHaveBeenCarriedOut&) {
            throw;  // stopped too late to know: the server may hold it
        } catch (...) {
            // A cancelled upload fails on the connection: it counts as interrupted, not failed.
            interruption_point();
            throw;
        }
        if (m_task && m_task->isInterrupted()) {
            // The server had taken the upload before the cancel reached it.
            Console::SendWarning("The upload of " + m_name +
                                 " was cancelled too late: the server had stored it already.");
        }
        Catalog::getInstance()->ReloadFeatureClass(*m_targetFeatureClass);
        if (leftOut.empty()) {
            Console::SendStatus("File " + m_name + " finished.");
            if (m_resultCollector) m_resultCollector->SetSucceeded(key);
        } else {
            // Stored, but not all the file holds: the report, the task's row and the log say what
            // its reader left out (each warning has reached the log as it came).
            std::string detail;
            for (const auto& warning : leftOut) detail += (detail.empty() ? "" : "\n") + warning;
            Console::SendWarning("File " + m_name + " stored with " + std::to_string(leftOut.size()) +
                                 (leftOut.size() == 1 ? " warning" : " warnings") + " of its reader: " + detail);
            if (m_resultCollector) m_resultCollector->SetIncomplete(key, "Stored with warnings", detail);
            if (m_task) m_task->setWarnings(QString::fromStdString(detail));
        }
        done(ResultFinished, std::string());
    } catch (const ex::TaskInterrupted&) {
        if (m_resultCollector) m_resultCollector->SetFailed(key, "Task Interrupted");
        done(ResultCanceled, std::string());
        throw;
    } catch (const ex::MayHaveBeenCarriedOut& e) {
        // Stopped once the server had the whole upload: the class is read again, as it may hold it.
        Console::SendWarning("The upload of " + m_name + " was stopped after it was sent whole: the server may have stored it (" +
                             e.what() + ").");
        Catalog::getInstance()->ReloadFeatureClass(*m_targetFeatureClass);
        if (m_resultCollector) m_resultCollector->SetFailed(key, kStoppedMayBeStored, e.what());
        if (m_task) m_task->setFailed(QString::fromUtf8(kStoppedMayBeStored) + QStringLiteral(": ") + QString::fromStdString(e.what()));
        done(ResultCanceled, std::string());
    } catch (const ex::InsertFailed& e) {
        fail("Insert failed", e.what());
    } catch (const ex::NoConnection& e) {
        fail("Connection Lost", e.what());
    } catch (const ex::KYRRuntimeException& e) {
        std::string cause = failureCause(e);
        // The library tells a reader's failure by the place it names in the uploaded file,
        // "... (name.ts, line 9)", not by a kind of its own: the file's content is at fault.
        if (const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(m_geometry.get());
            cause == "Other" && file && !file->filePath.empty()) {
            const std::string place = "(" + std::filesystem::path(file->filePath).filename().string();
            const std::string text = e.what();
            if (const auto at = text.rfind(place); at != std::string::npos &&
                (text.compare(at + place.size(), 1, ")") == 0 || text.compare(at + place.size(), 2, ", ") == 0))
                cause = "File problem";
        }
        fail(cause, e.what());
    } catch (...) {
        fail("Other", "Unknown Error");
    }
}

}  // namespace KYR::ClientGUI
