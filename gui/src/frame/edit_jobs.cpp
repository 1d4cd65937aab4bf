/*
 * Runs the GUI's editing and export requests as background jobs over a backend connection: colour
 * maps and scales, table rows, model links, scripts, slice images and geometry lookups. A job is
 * given its input through members, connects in run(), does its work and reports one result with
 * done(); most bodies run inside guarded(), which turns exceptions into that result. Further
 * results leave as signals, whose types must be registered first, or stay in members such as the
 * lists of stored and failed maps. Where items can fail singly, a job logs the failure and goes
 * on; table rows stop at the first failure.
 */
#include "kyr_gui/frame/edit_jobs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/utils.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using namespace KYR::ClientUtils;
using Utils::Console;

// ---- opening results --------------------------------------------------------------------------

namespace {
// Guards g_opener, which one thread may replace while another opens a result.
std::mutex g_openerMutex;
UrlOpener g_opener;

// Queued connections need their argument types known to Qt's meta-type system. Types are
// registered under several spellings because the lookup goes by the name as written in the signal
// or slot. The static initialiser runs once, even when jobs are built on several threads.
void registerTypes() {
    static const int registered = [] {
        qRegisterMetaType<AddRemoveDiVaActionListPtr>("AddRemoveDiVaActionListPtr");
        qRegisterMetaType<AddRemoveDiVaActionListPtr>("KYR::ClientGUI::AddRemoveDiVaActionListPtr");
        qRegisterMetaType<ResolveGeometriesAsync::PairListPtr>("ClientUtils::FeatureLinkIdGeometryIdPairListPtr");
        qRegisterMetaType<ResolveGeometriesAsync::PairListPtr>("KYR::ClientGUI::ResolveGeometriesAsync::PairListPtr");
        qRegisterMetaType<std::string>("std::string");
        return 1;
    }();
    (void)registered;
}

// Turns an interruption into `Canceled` and other failures into one error line and `Stopped`.
template <typename Body>
void guarded(AsyncConnection& job, const std::string& errorText, Body&& body) {
    // The interruption is caught ahead of the general case, so that a stop by the user does not
    // show up as an error.
    try {
        body();
    } catch (const ex::TaskInterrupted&) {
        job.done(ResultCanceled, std::string());
    } catch (const std::exception& e) {
        job.failWith(errorText, e.what(), ResultStopped);
    } catch (...) {
        Console::SendError(errorText + " Unknown reason.");
        job.done(ResultStopped, std::string());
    }
}
}  // namespace

// Returns the previous opener, so a caller can put it back afterwards. An empty opener restores
// the use of the desktop services.
UrlOpener setUrlOpener(UrlOpener opener) {
    std::lock_guard lock(g_openerMutex);
    std::swap(g_opener, opener);
    return opener;
}

bool openUrl(const QUrl& url) {
    UrlOpener opener;
    {
        // The opener is copied under the lock and called after it is released. It may therefore
        // call setUrlOpener itself, and a slow opener does not hold up other threads.
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

// ---- colour maps ------------------------------------------------------------------------------

ApplyColorMapChangesAsync::ApplyColorMapChangesAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

// Stores the changed maps first and then deletes. A failure concerns its own map: the name goes to
// m_failedMaps, the loop goes on, and the job ends as stopped instead of finished. A failed
// connection ends the job before anything is sent.
void ApplyColorMapChangesAsync::run() {
    guarded(*this, "Error while applying changes in colormaps.", [&] {
        auto connection = tryConnect();
        bool failed = false;
        if (m_changedMaps) {
            for (const auto& map : *m_changedMaps) {
                if (!map) continue;
                try {
                    // An invalid id marks a map the backend does not hold yet; create then
                    // delivers the id that is recorded below. For an update the known id is
                    // recorded.
                    const bool create = map->getId() == kInvalidId;
                    Id storedId = map->getId();
                    // Asked before the casts, so a constrained map is sent with its
                    // constrainedDesc whatever its class is.
                    if (map->isConstrained()) {
                        if (create)
                            storedId = connection->CreateConstrainedColorMap(map->name, *map->constrainedDesc, map->noDataColor,
                                                                  map->matchString, map->accessLevelId, map->transparentForGrids);
                        else
                            connection->UpdateConstrainedColorMap(map->id, map->name, *map->constrainedDesc, map->noDataColor,
                                                                  map->matchString, map->accessLevelId, map->transparentForGrids);
                    } else if (auto continuous = boost::dynamic_pointer_cast<ContinuousColorMap>(map)) {
                        if (create)
                            storedId = connection->CreateColorMap(map->name, continuous->segments, map->noDataColor, map->matchString,
                                                       map->accessLevelId, map->transparentForGrids);
                        else
                            connection->UpdateColorMap(map->id, map->name, continuous->segments, map->noDataColor,
                                                       map->matchString, map->accessLevelId, map->transparentForGrids);
                    } else if (auto discrete = boost::dynamic_pointer_cast<DiscreteColorMap>(map)) {
                        if (create)
                            storedId = connection->CreateDiscreteColorMap(map->name, discrete->values, map->noDataColor, map->matchString,
                                                               map->accessLevelId, map->transparentForGrids);
                        else
                            connection->UpdateDiscreteColorMap(map->id, map->name, discrete->values, map->noDataColor,
                                                               map->matchString, map->accessLevelId, map->transparentForGrids);
                    } else {
                        // Caught just below, so a map of an unknown kind counts as one failed map
                        // and does not end the job.
                        throw ex::KYRRuntimeException("Unknown kind of colour map.", 1);
                    }
                    m_storedMaps.emplace_back(map->name, storedId);
                } catch (const std::exception& e) {
                    Console::SendWarning("Create/Update failed for colormap: " + map->name + ". Message: " + e.what());
                    m_failedMaps.push_back(map->name);
                    failed = true;
                }
            }
        }
        if (m_deletedMaps) {
            for (const auto& map : *m_deletedMaps) {
                // A map without a valid id was not stored, so there is nothing to delete.
                if (!map || map->getId() == kInvalidId) continue;
                try {
                    connection->DeleteColorMap(map->getId());
                    m_droppedMaps.push_back(map->name);
                } catch (const std::exception& e) {
                    Console::SendWarning("Deletion failed for colormap: " + map->name + ". Message: " + e.what());
                    m_failedMaps.push_back(map->name);
                    failed = true;
                }
            }
        }
        done(failed ? ResultStopped : ResultFinished, std::string());
    });
}

// ---- colour scales ----------------------------------------------------------------------------

ApplyColorScaleChangesAsync::ApplyColorScaleChangesAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

// Same pattern as for the colour maps: each scale succeeds or fails on its own, and one failure
// makes the whole job end as stopped.
void ApplyColorScaleChangesAsync::run() {
    guarded(*this, "Error while applying changes in color scales.", [&] {
        auto connection = tryConnect();
        bool failed = false;
        if (m_changedScales) {
            for (const auto& scale : *m_changedScales) {
                if (!scale) continue;
                // Read before the call, because the call may give a new scale its id, and
                // afterwards a creation could no longer be told from an update.
                const bool update = scale->id != kInvalidId;
                try {
                    connection->CreateUpdateDynamicColorScale(scale);
                    // The id is taken after the call, so that a newly created scale is listed with
                    // the id it has by then.
                    m_storedScales.emplace_back(scale->label, scale->id);
                    // Sent for updates only; new scales are found in m_storedScales.
                    if (update) emit DynamicColorScaleUpdated(long(scale->id));
                } catch (const std::exception& e) {
                    Console::SendWarning(std::string(update ? "Update" : "Creation") + " failed for color scale: " +
                                         scale->label + ". Message: " + e.what());
                    m_failedScales.push_back(scale->label);
                    failed = true;
                }
            }
        }
        if (m_deletedScales) {
            for (const auto& scale : *m_deletedScales) {
                if (!scale || scale->id == kInvalidId) continue;
                try {
                    connection->DropDynamicColorScale(scale->id);
                    m_droppedScales.push_back(scale->label);
                    // Sent once the backend has dropped the scale, so a receiver does not discard
                    // one that is still stored.
                    emit DynamicColorScaleDeleted(long(scale->id));
                } catch (const std::exception& e) {
                    Console::SendWarning("Deletion failed for color scale: " + scale->label + ". Message: " + e.what());
                    m_failedScales.push_back(scale->label);
                    failed = true;
                }
            }
        }
        done(failed ? ResultStopped : ResultFinished, std::string());
    });
}

// ---- table rows -------------------------------------------------------------------------------

Record::Record(std::vector<std::string> columns, ClientUtils::Record data)
    : m_columns(std::move(columns)), m_data(std::move(data)), m_modified(m_columns.size(), false) {}

bool Record::isModified() const { return std::find(m_modified.begin(), m_modified.end(), true) != m_modified.end(); }

// A column outside the row counts as not modified.
bool Record::isModified(int column) const {
    return column >= 0 && std::size_t(column) < m_modified.size() && m_modified[std::size_t(column)];
}

// Ignores case and returns the first match, or -1, an index that the getters and isModified
// accept.
int Record::columnOf(const std::string& name) const {
    const auto wanted = Utils::toUpper(name);
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (Utils::toUpper(m_columns[i]) == wanted) return int(i);
    return -1;
}

std::string Record::columnName(int column) const {
    return column >= 0 && std::size_t(column) < m_columns.size() ? m_columns[std::size_t(column)] : std::string();
}

// A null pointer can mean two things: there is no such column, or the row holds no cell for it.
TableAttributeValPtr Record::getValue(int column) const {
    if (column < 0 || std::size_t(column) >= m_columns.size()) return {};
    const auto it = m_data.find(m_columns[std::size_t(column)]);
    return it == m_data.end() ? TableAttributeValPtr() : it->second;
}

// Unlike the getters, this throws for a column outside the row, since a write must not get lost.
// The cell is marked as modified even when the new value equals the old one.
void Record::setValue(int column, const TableAttributeValPtr& value) {
    if (column < 0 || std::size_t(column) >= m_columns.size())
        throw ex::KYRRuntimeException("No column " + std::to_string(column) + " in the row.", 1);
    m_data[m_columns[std::size_t(column)]] = value;
    m_modified[std::size_t(column)] = true;
}

void Record::ResetModificationFlag() { std::fill(m_modified.begin(), m_modified.end(), false); }

ApplyTableManipulationAsync::ApplyTableManipulationAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

// Does nothing for a general table. run() calls it after each written row; the feature table sends
// its signals from here.
void ApplyTableManipulationAsync::EmitRecordChangeSucceed(const RecordPtr&) {}

// Called once before the first row is written, so an exception thrown here ends the job with
// nothing sent.
void ApplyTableManipulationAsync::CheckRecords() {}

// Sends the whole row, not just its modified cells; the feature table below sends the modified
// ones alone.
void ApplyTableManipulationAsync::WriteRecord(NetworkInterface& connection, std::size_t, const RecordPtr& row) {
    if (connection.GetBackendType() == NetworkInterface::GRPC_BACKEND)
        connection.getGRPCAccess()->UpdateTableValuesInternal(row->getData());
    else
        connection.UpdateTableValues(row->getData());
}

// Names a row for an error message by its position, counted from 1, and its primary key cells:
// index 2 with key id 17 gives "row 3, id = 17".
std::string ApplyTableManipulationAsync::DescribeRecord(std::size_t at, const RecordPtr& row) const {
    std::string key;
    for (const auto& [name, cell] : row->getData())
        if (cell && cell->desc && cell->desc->isPrimaryKey) key += (key.empty() ? "" : ", ") + name + " = " + cell->ToString();
    return "row " + std::to_string(at + 1) + (key.empty() ? std::string() : ", " + key);
}

// Writes the modified rows in order and ends at the first failure. The rows before it are written
// and have their flags cleared, so a second run on the same records starts with the row that
// failed.
void ApplyTableManipulationAsync::run() {
    guarded(*this, "Error while applying table manipulation.", [&] {
        auto connection = tryConnect();
        if (m_records) {
            CheckRecords();
            for (std::size_t at = 0; at < m_records->size(); ++at) {
                const auto& row = (*m_records)[at];
                if (!row || !row->isModified()) continue;
                try {
                    WriteRecord(*connection, at, row);
                    EmitRecordChangeSucceed(row);
                } catch (const ex::TaskInterrupted&) {
                    // Passed on unchanged, so that guarded() ends the job as cancelled; wrapped
                    // like the errors below, it would count as a failure.
                    throw;
                } catch (const std::exception& e) {
                    // The report names the row that stopped the write-back.
                    throw ex::KYRRuntimeException(std::string(e.what()) + " (" + DescribeRecord(at, row) + ")", 1);
                }
                // Must come after EmitRecordChangeSucceed, which still asks whether the name cell
                // was modified. It is not reached when the write fails, so the row stays marked.
                row->ResetModificationFlag();
            }
        }
        done(ResultFinished, std::string());
    });
}

ApplyFeatureTableManipulator::ApplyFeatureTableManipulator(NetworkPoolPtr pool)
    : ApplyTableManipulationAsync(std::move(pool)) {}

// m_geometryIds runs parallel to the rows. A row beyond its end, or one with an invalid id, throws
// before anything is sent for it.
Id ApplyFeatureTableManipulator::geometryIdOf(std::size_t at) const {
    if (at < m_geometryIds.size() && m_geometryIds[at] != kInvalidId) return m_geometryIds[at];
    throw ex::KYRRuntimeException("No feature is known for the row.", 1);
}

void ApplyFeatureTableManipulator::WriteRecord(NetworkInterface& connection, std::size_t at, const RecordPtr& row) {
    if (!m_featureClass) throw ex::KYRRuntimeException("The table belongs to no feature class.", 1);
    ClientUtils::Record changed;
    // Collects the modified cells only, so that untouched properties of the feature are not
    // written again.
    for (int column = 0; column < row->size(); ++column)
        if (row->isModified(column)) changed[row->columnName(column)] = row->getValue(column);
    ObjectPropertyValues values;
    // Kept in a member because EmitRecordChangeSucceed gets the row but not its index, and needs
    // the id for its signals.
    m_written = geometryIdOf(at);
    values[m_written] = changed;
    connection.UpdateObjectPropertyValues(*m_featureClass, values);
}

std::string ApplyFeatureTableManipulator::DescribeRecord(std::size_t at, const RecordPtr& row) const {
    if (at < m_geometryIds.size() && m_geometryIds[at] != kInvalidId)
        return "row " + std::to_string(at + 1) + ", geometry id = " + std::to_string(m_geometryIds[at]);
    // Without a geometry id the primary key is the best description left.
    return ApplyTableManipulationAsync::DescribeRecord(at, row);
}

void ApplyFeatureTableManipulator::EmitRecordChangeSucceed(const RecordPtr& row) {
    if (!row || !m_featureClass) return;
    // Sent for each written row, whichever cells it changed.
    emit FeatureChanged(long(m_written));
    // A written name cell renames the feature wherever it is shown.
    const int nameColumn = row->columnOf(kNameColumn);
    if (nameColumn < 0 || !row->isModified(nameColumn)) return;
    const auto name = row->getValue(nameColumn);
    // A name cell without a value is announced as an empty name.
    emit FeatureRenamed(long(m_written), name ? name->getAs<std::string>() : std::string());
}

// ---- model management -------------------------------------------------------------------------

DiVaItem::~DiVaItem() = default;

// Only a permanently linked item has a link id. Callers that can do without one test getLink()
// instead.
Id DiVaItem::getLinkId() const {
    const auto link = getLink();
    if (!link) throw ex::KYRRuntimeException("Target is null pointer. (DiVaItem is not linked permanent.)", 1);
    return link->getLinkId();
}

// Carries the results of ApplyDiVaAddRemoveActionsAsync over to the items. The job puts new links
// and ranks into its copies of the actions only, so the items learn of them here.
void ApplyExecutedActions(const AddRemoveDiVaActionList& executed) {
    for (const auto& action : executed.actions) {
        if (!action.item) continue;
        // Each result is applied only when the action has one. An action that was recorded but
        // changed nothing therefore leaves its item as it was.
        if (action.createdLink) action.item->setLink(action.createdLink);
        if (action.renamed) action.item->clearPendingText();
        if (action.storedRank)
            if (const auto link = action.item->getLink()) link->siblingRank = *action.storedRank;
    }
}

ApplyDiVaAddRemoveActionsAsync::ApplyDiVaAddRemoveActionsAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

// Sends the pending actions one after another and collects those carried out in a new list, which
// the Executed signal delivers. The order matters for additions: a parent must come before its
// children, whose link needs the id of the parent's link.
void ApplyDiVaAddRemoveActionsAsync::run() {
    guarded(*this, "Error while apply process.", [&] {
        auto executed = boost::make_shared<AddRemoveDiVaActionList>();
        auto connection = tryConnect();
        // Without pending actions the still empty result list serves as the input, so the loop
        // does not run and an empty result is sent.
        const auto& actions = m_actions ? m_actions->actions : executed->actions;
        if (m_progress) m_progress->SetNumberOfParts(int(actions.size()));
        // The links created in this run, by item, since the items themselves do not have them yet.
        std::map<const DiVaItem*, LinkAdjacencyPtr> createdLinks;
        bool sentAny = false;
        for (const auto& pending : actions) {
            // Stopped: the actions sent stay done, the rest is not sent. Before the first one
            // nothing was done, and the job ends as cancelled.
            if (m_task && m_task->isInterrupted()) {
                if (!sentAny) interruption_point();
                executed->stopped = true;
                break;
            }
            sentAny = true;
            // A copy, so that results are not written into the pending list of the caller.
            AddRemoveDiVaAction action = pending;
            bool record = true;
            try {
                DiVaItem* item = action.item;
                Utils::checkPointer(item);
                switch (action.type) {
                case AddRemoveDiVaAction::Add: {
                    // Any item that is not an element is linked as a feature.
                    const auto targetType = item->getItemType() == DiVaItem::ElementItem ? LinkTargetType::Element
                                                                                         : LinkTargetType::Feature;
                    // A parent linked earlier in this apply has its link only in the results yet.
                    Id parentLinkId = 0;
                    auto created = createdLinks.find(item->getParentDiVaItem());
                    if (item->getParentDiVaItem() && created != createdLinks.end()) parentLinkId = created->second->getLinkId();
                    else parentLinkId = item->getParentLinkId();
                    action.createdLink = connection->CreateLinkAdjacency(parentLinkId, item->getTargetId(),
                                                                         targetType, item->getOwnerId(),
                                                                         int(item->getSiblingRank()));
                    // Remembered for children that follow in the same run.
                    if (action.createdLink) createdLinks[item] = action.createdLink;
                    break;
                }
                case AddRemoveDiVaAction::Remove: connection->DropLinkAdjacency(item->getLinkId()); break;
                case AddRemoveDiVaAction::Rename:
                    if (item->getItemType() == DiVaItem::ElementItem) {
                        // Only fetchable linked elements can be renamed; others are dropped unrecorded.
                        if (!item->isFetchableLinkedElement()) continue;
                        auto element = item->getElement();
                        Utils::checkPointer(element);
                        connection->RenameElement(*element, false);
                        action.renamed = true;
                    } else if (item->getItemType() == DiVaItem::FeatureItem) {
                        // The action is still recorded, but with renamed unset, so
                        // ApplyExecutedActions keeps the pending text of the item.
                        Console::SendWarning("ApplyDiVaAddRemoveActionsAsync: Renaming Feature is not implemented.");
                    }
                    break;
                case AddRemoveDiVaAction::ChangeSiblingRank: {
                    const auto link = item->getLink();
                    // Nothing is sent when the rank is already the stored one or the item has no
                    // link. storedRank then stays empty and the link's rank is not touched.
                    if (link && item->getSiblingRank() != link->getSiblingRank()) {
                        connection->UpdateLinkAdjacencySiblingRank(link->getLinkId(), int(item->getSiblingRank()));
                        action.storedRank = int(item->getSiblingRank());
                    }
                    break;
                }
                default: break;
                }
            } catch (const ex::TaskInterrupted&) {
                // Stopped while this action was on its way: it was broken off, and is not recorded.
                executed->stopped = true;
                break;
            } catch (const ex::KYRRuntimeException& e) {
                Console::SendWarning(std::string("An error occurred during applying one action. Message: ") + e.what());
                // The failed action is left out of the result, and the loop goes on with the next
                // one.
                record = false;
            }
            if (record) executed->actions.push_back(action);
            // A failed action counts as progress too, since no further work on it follows.
            if (m_progress) m_progress->OnePartFinished(1);
        }
        // A run stopped midway ends as finished too: part of the actions took effect, and the
        // receiver sees from executed->stopped that some are missing.
        done(ResultFinished, std::string());
        emit Executed(executed);
    });
}

// ---- scripts ----------------------------------------------------------------------------------

RunScriptAsync::RunScriptAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

// Does not use guarded(), because the reason for a failure goes to the receiver through
// ScriptFailed and not to the log as an error line. The failure is therefore kept until after the
// catch blocks.
void RunScriptAsync::run() {
    QString failure;
    try {
        auto connection = tryConnect();
        connection->ExecuteScript(m_script);
        done(ResultFinished, std::string());
        return;
    } catch (const ex::TaskInterrupted&) {
        done(ResultCanceled, std::string());
        return;
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown reason.");
    }
    // Reached only after a failure; success and cancellation have returned above.
    done(ResultStopped, std::string());
    emit ScriptFailed(failure);
}

// ---- slice images -----------------------------------------------------------------------------

void StartGetSliceTask(const SliceJobRequest& request) {
    // Copies the request into a new job. The job checks the combination of parameters itself in
    // run(), so a wrong one shows up as a failed task and not here.
    auto* job = new RequestSliceImage(Catalog::getInstance()->getConnectionPool());
    job->m_outputImageParams = request.image;
    job->m_outputShapeParams = request.shape;
    job->m_boreholeParams = request.borehole;
    job->m_sectionParams = request.section;
    job->m_mapParams = request.map;
    job->m_openResults = request.openResults;
    // The slots are connected before the task starts, so that no signal of the job is missed.
    if (auto* receiver = Catalog::getInstance()->getAsyncTaskReceiver()) job->SetupSlots(receiver);
    // Stop (its row, or the "Task" window) breaks the generation off: see `RequestSliceImage::run`.
    TaskManager::getInstance()->RunAsyncConnection(job, QObject::tr("Generate image ... "), true, false, true, 0,
                                                   [](const boost::any&) {});
}

std::string LegendJsonPath(const std::string& outputFolder, const std::string& sectionImageFileName) {
    // Any folder in the image name is dropped and only the last extension replaced:
    // "sub/cut.v2.png" leads to "cut.v2.json" in the output folder, provided the sanitizing leaves
    // the stem as it is.
    const std::string stem = fs::path(sectionImageFileName).filename().stem().string();
    return (fs::path(outputFolder) / (Utils::SanitizeFileName(stem) + ".json")).string();
}

namespace {
// The path of a file the cut wrote, when it lies directly in the output folder and exists.
QString writtenFile(const std::string& folder, const std::string& name) {
    if (name.empty()) return {};
    const QDir dir(QString::fromStdString(folder));
    // filePath leaves an absolute name as it is and places a relative one in the folder, so both
    // forms of name work.
    const QFileInfo file(dir.filePath(QString::fromStdString(name)));
    // The canonical paths are compared, with links and ".." resolved, so "../x.png" is refused
    // even when the file exists. The empty result is filtered out by the caller.
    if (!file.exists() || file.absoluteDir().canonicalPath() != dir.canonicalPath()) {
        Console::SendWarning("The result file " + name + " is not in the output folder; it is not opened.");
        return {};
    }
    return file.absoluteFilePath();
}

// Removes a file a cut broken off by Stop wrote into the output folder. The cut gives its files
// names that were free, so the files are its own; a name outside the folder is left alone.
void discardWritten(const std::string& folder, const std::string& name) {
    if (name.empty()) return;
    const fs::path path = fs::path(name).is_absolute() ? fs::path(name) : fs::path(folder) / name;
    std::error_code error;
    // Both sides are resolved before the comparison, so different spellings of the same folder
    // still match. The error codes keep a file system problem from throwing while the job is being
    // stopped.
    if (fs::weakly_canonical(path, error).parent_path() != fs::weakly_canonical(folder, error)) return;
    // remove() returns false when there was no such file, and then nothing is reported.
    if (fs::remove(path, error)) Console::Send("  " + path.filename().string() + " is not kept.");
}
}  // namespace

RequestSliceImage::RequestSliceImage(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

// Makes the cut either as an image or as a zipped shapefile, then reports, writes the legend and
// opens the results if asked to. When several parameters are set, image goes before shape, and
// borehole before section before map.
void RequestSliceImage::run() {
    guarded(*this, "Error while generating image.", [&] {
        auto connection = tryConnect();
        if (!m_outputImageParams && !m_outputShapeParams)
            throw ex::KYRRuntimeException(
                "required member outputImageParams and outputShapeParams not set (one of both is required)", 1);
        if (!m_boreholeParams && !m_sectionParams && !m_mapParams)
            throw ex::KYRRuntimeException("One of the option members (boreholeParams, sectionParams, mapParams) is required", 1);
        // Exactly one of these two is filled by the branches below: info for an image, zip for a
        // shapefile. The later steps go by which one it is.
        IntersectionInfoPtr info;
        std::string zip;
        if (m_outputImageParams) {
            const auto& output = *m_outputImageParams;
            if (m_boreholeParams) info = connection->SaveBoreholeImage(*m_boreholeParams, output);
            else if (m_sectionParams) info = connection->SaveSectionImage(*m_sectionParams, output);
            else info = connection->SaveMapImage(*m_mapParams, output);
            Utils::checkPointer(info);
        } else {
            const auto& output = *m_outputShapeParams;
            if (m_boreholeParams) zip = connection->SaveBoreholeAsShapefileZip(*m_boreholeParams, output);
            else if (m_sectionParams) zip = connection->SaveSectionAsShapefileZip(*m_sectionParams, output);
            else zip = connection->SaveMapAsShapefileZip(*m_mapParams, output);
        }
        // Stopped while the cut ran: what it drew meanwhile is not kept, reported or opened.
        if (m_task && m_task->isInterrupted()) {
            Console::Send("Generating the image was stopped.");
            // The legend JSON is written further down, so at this point the images are all there
            // is to remove.
            if (info) {
                const std::string folder = m_outputImageParams->getOutputPath();
                discardWritten(folder, info->getSectionImageFileName());
                discardWritten(folder, info->getLegendImageFileName());
            }
            if (!zip.empty()) discardWritten(m_outputShapeParams->getOutputPath(), zip);
            // Leaves the body through the interruption, which guarded() reports as cancelled.
            interruption_point();
        }
        if (!zip.empty()) Console::SendStatus("Zip file " + zip + " has been written.");
        std::string jsonPath;
        if (info) {
            const std::string folder = m_outputImageParams->getOutputPath();
            Console::Send("Output path: " + folder);
            Console::Send("  Section Image written to " + info->getSectionImageFileName());
            if (!info->getLegendImageFileName().empty())
                Console::Send("  Legend Image written to " + info->getLegendImageFileName());
            try {
                jsonPath = LegendJsonPath(folder, info->getSectionImageFileName());
                // A file of that name in the folder is never replaced (the images take free names
                // too): it stays, and the legend goes to the log below.
                std::ofstream out(jsonPath, std::ios::binary | std::ios::out | std::ios::noreplace);
                if (!out) {
                    std::error_code error;
                    // An open can fail because the name is taken or because the folder cannot be
                    // written; the message tells the two apart.
                    throw ex::FileOpenProblem(fs::exists(jsonPath, error) ? jsonPath + " exists already and is kept"
                                                                          : "Cannot write " + jsonPath,
                                              1);
                }
                out << info->getLegendJson();
                // Written data may still sit in the buffer. The flush brings a write error to
                // light before the success line is logged.
                out.flush();
                if (!out) throw ex::FileOpenProblem("Cannot write " + jsonPath, 1);
                Console::Send("  Legend JSON written to " + fs::path(jsonPath).filename().string());
            } catch (const std::exception& e) {
                // Cleared so that the file is not opened below. The images exist, so a failed
                // legend is a warning and the job still ends as finished.
                jsonPath.clear();
                Console::SendWarning(std::string("Error writing JSON file. Message: ") + e.what());
                Console::Send("   JSON file content: " + info->getLegendJson());
            }
        }
        if (m_openResults) {
            QStringList paths;
            if (info) {
                const std::string folder = m_outputImageParams->getOutputPath();
                if (!info->getLegendJson().empty() && !jsonPath.empty()) paths << QString::fromStdString(jsonPath);
                paths << writtenFile(folder, info->getLegendImageFileName());
                paths << writtenFile(folder, info->getSectionImageFileName());
            }
            // For shapefiles the output path itself is opened, not the zip file.
            if (m_outputShapeParams) paths << QString::fromStdString(m_outputShapeParams->getOutputPath());
            // Drops the empty entries that writtenFile returns for files that are absent or
            // outside the folder.
            paths.removeAll(QString());
            // Files are opened from the GUI thread.
            if (!paths.isEmpty()) {
                // The list is captured by value, since the queued call may run after the job is
                // gone.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [paths] {
                        for (const auto& path : paths) openUrl(QUrl::fromLocalFile(path));
                    },
                    Qt::QueuedConnection);
            }
        }
        done(ResultFinished, std::string());
    });
}

// ---- geometries below a model node ------------------------------------------------------------

ResolveGeometriesAsync::ResolveGeometriesAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

// Asks the backend in one call for the geometries below the given element.
void ResolveGeometriesAsync::run() {
    guarded(*this, "Error while resolving geometries.", [&] {
        auto connection = tryConnect();
        auto pairs = connection->ResolveGeometries(long(m_key.subtreeRootElement), long(m_key.csRootElement),
                                                   long(m_key.csRootScale));
        // The root element and scale go along with the pairs, so that a receiver can tell which
        // request is being answered. The signal leaves before the job reports its end.
        emit GeometriesResolved(pairs, long(m_key.csRootElement), long(m_key.csRootScale));
        done(ResultFinished, std::string());
    });
}

}  // namespace KYR::ClientGUI
