// The upload wizard's list of geometries: names with their update and transformation markers,
// tool tips that tell what the upload of a row will do, and the re-linking of archive items.

#include "kyr_gui/upload/upload_geometry_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QDateTime>
#include <QStringList>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Geometry::SRSPtr;

namespace {
// Reads the text in the system's local 8-bit encoding, as opposed to the reader warnings, which
// are taken as UTF-8.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
// Gives a rich text image tag from the Qt resources, with a trailing space that separates it from
// the tool tip text that follows.
QString image(const char* name) {
    return QStringLiteral("<img src=\":/images/resources/%1\"/> ").arg(QLatin1String(name));
}
void requirePointer(bool present) {
    if (!present) throw exceptions::KYRRuntimeException("invalid pointer", 1);
}
}  // namespace

// The list starts empty rather than null, so the size checks below need no null test.
UploadGeometryModel::UploadGeometryModel(QObject* parent)
    : QStandardItemModel(parent), m_uploadList(boost::make_shared<UploadGeometryList>()) {}

// A null pointer is no placeholder: the cast of null gives null, hence false.
bool UploadGeometryModel::isPlaceholder(const ClientGeometryPtr& geometry) {
    return bool(boost::dynamic_pointer_cast<Geometry::NullGeometry>(geometry));
}

// Appends each pair to m_uploadList and adds a row that stores the pair's position there under
// Qt::UserRole. With three pairs present, two new ones get positions 3 and 4. Rows and positions
// may drift apart later, as swapGeometry exchanges positions and removes rows, so the stored
// number must be used to find a pair, not the row.
void UploadGeometryModel::addGeometries(const UploadGeometryListPtr& list) {
    requirePointer(bool(list));
    // Appending to the list while iterating over it could invalidate the iterators, so the loop
    // runs over a copy.
    const UploadGeometryList added = *list;  // the list may be our own
    for (const auto& pair : added) {
        const int internal = int(m_uploadList->size());
        m_uploadList->push_back(pair);
        auto* item = new QStandardItem;
        item->setData(internal, Qt::UserRole);
        appendRow(item);
    }
}

// Calls the base class directly, past the override of data(), to get the stored position rather
// than a computed display value.
int UploadGeometryModel::internalIndex(const QModelIndex& index) const {
    return QStandardItemModel::data(index, Qt::UserRole).toInt();
}

// The one checked way from an index to its pair; an invalid index or a position outside the list
// throws. The reference points into m_uploadList, so do not keep it across calls that append to
// the list.
const UploadGeometryPair& UploadGeometryModel::pairOf(const QModelIndex& index) const {
    const int internal = index.isValid() ? internalIndex(index) : -1;
    if (internal < 0 || internal >= int(m_uploadList->size()))
        throw exceptions::KYRRuntimeException("Index out of range", 1);
    return (*m_uploadList)[std::size_t(internal)];
}

// Keeps the order of the indexes, and gives an empty list, not null, for no indexes. A single bad
// index throws and no partial list is returned.
UploadGeometryListPtr UploadGeometryModel::getUploadGeometryList(const QModelIndexList& indexes) const {
    auto list = boost::make_shared<UploadGeometryList>();
    for (const QModelIndex& index : indexes) list->push_back(pairOf(index));
    return list;
}

boost::shared_ptr<std::vector<ClientGeometryPtr>> UploadGeometryModel::getGeometries(const QModelIndexList& indexes) const {
    auto list = boost::make_shared<std::vector<ClientGeometryPtr>>();
    for (const QModelIndex& index : indexes) list->push_back(pairOf(index).second);
    return list;
}

ClientGeometryPtr UploadGeometryModel::IndexToGeometry(const QModelIndex& index) const { return pairOf(index).second; }

UploadTargetInformationPtr UploadGeometryModel::IndexToUploadInfo(const QModelIndex& index) const {
    return pairOf(index).first;
}

void UploadGeometryModel::setUploadInfo(const QModelIndex& index, const UploadTargetInformationPtr& info) {
    // Called only for its range check: it throws before the unchecked access below can write out
    // of bounds.
    pairOf(index);
    (*m_uploadList)[std::size_t(internalIndex(index))].first = info;
    // Display text, tool tip and flags are computed from the target information, so views must ask
    // for them again.
    emit dataChanged(index, index);
}

void UploadGeometryModel::setGeometrySRS(const QModelIndex& index, const SRSPtr& srs) {
    // The geometry is shared, so every holder of the pointer sees the new SRS. The row is
    // announced as changed because its transformation marker may appear or vanish.
    IndexToGeometry(index)->srs = *SRS::SafePtr(srs);
    emit dataChanged(index, index);
}

// Compares pointers, not contents. The search goes through the rows, so a geometry whose row was
// removed gives an invalid index even though its pair is still in the list.
QModelIndex UploadGeometryModel::GeometryToIndex(const ClientGeometryPtr& geometry) const {
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex idx = index(row, 0);
        const int internal = internalIndex(idx);
        if (internal >= 0 && internal < int(m_uploadList->size()) && (*m_uploadList)[std::size_t(internal)].second == geometry)
            return idx;
    }
    return {};
}

// The reverse of internalIndex. A position without a row, including -1, gives an invalid index.
QModelIndex UploadGeometryModel::InternalRowToIndex(int internal) const {
    for (int row = 0; row < rowCount(); ++row)
        if (internalIndex(index(row, 0)) == internal) return index(row, 0);
    return {};
}

// Searches after the start row first, then wraps to the top. With five rows and start at row 2 it
// tries 3 and 4, then from 0 on, so the start row itself can be returned when no other is left. An
// invalid start means one pass from row 0, and an invalid result means every upload has started.
QModelIndex UploadGeometryModel::getNextUnstartedUpload(const QModelIndex& start) const {
    auto unstarted = [this](int row) { return !IndexToUploadInfo(index(row, 0))->uploadStarted; };
    const int first = start.isValid() ? start.row() + 1 : 0;
    for (int row = first; row < rowCount(); ++row)
        if (unstarted(row)) return index(row, 0);
    if (first > 0)
        for (int row = 0; row < rowCount(); ++row)
            if (unstarted(row)) return index(row, 0);
    return {};
}

bool UploadGeometryModel::GeometryCoordinatesNeedTransformation(const SRSPtr& objectSrs, const SRSPtr& targetSrs) {
    const SRSPtr object = SRS::SafePtr(objectSrs);
    const SRSPtr target = SRS::SafePtr(targetSrs);
    // With a type of 0 on either side no transformation is reported; two other SRS need one
    // exactly when they compare unequal.
    if (target->getType() == 0 || object->getType() == 0) return false;
    return !(*object == *target);
}

// Finds the SRS the upload will count as the object's. An SRS set on the geometry wins; only a
// file-wrapping geometry without one has it derived from the file, with the class SRS passed
// along. The list stays null when the catalog throws, and FileSRS is then called without it.
SRSPtr UploadGeometryModel::UploadSRS(const ClientGeometryPtr& geometry, const SRSPtr& classSrs) {
    if (!geometry) return SRS::EmptySRS();
    auto own = SRS::SafePtr(geometry->GetSRS());
    const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
    if (own->getType() != SRS::None || !file) return own;
    Geometry::SRSItemDescListPtr list;
    try {
        list = Catalog::getInstance()->getSrsList();
    } catch (const exceptions::KYRRuntimeException&) {
        // Without a loaded list the file's SRS stays its definition text.
    }
    return Geometry::FileSRS(*file, list.get(), classSrs);
}

// Without a target class there is nothing to compare with, so the answer is false. An invalid
// index also gives false here instead of the exception pairOf would throw.
bool UploadGeometryModel::geometryCoordinatesNeedTransformation(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    const auto& [info, geometry] = pairOf(index);
    if (!info->isTargetClassSpecified()) return false;
    const auto classSrs = info->targetClass->getSrs();
    return GeometryCoordinatesNeedTransformation(UploadSRS(geometry, classSrs), classSrs);
}

// Builds the tool tip as separate paragraphs in a fixed order: what the upload does, the lock, the
// coordinate transformation, then the reader's warnings. Each paragraph appears only if it
// applies, and they are joined with an empty line between them.
QString UploadGeometryModel::RenderToolTip(const QModelIndex& index) const {
    const auto& [info, geometry] = pairOf(index);
    const bool placeholder = isPlaceholder(geometry);
    QStringList lines;
    // The order of the cases matters: an update is told first, even for a placeholder, whose text
    // then names the feature still lacking a geometry. A placeholder without an update comes
    // before the target class, since nothing can be created from it yet.
    if (info->isUpdate()) {
        const QString feature = local(info->featureToUpdate->getName());
        if (placeholder)
            lines << image("link_error.png") +
                         tr("This is an item found in an archive file but no geometry could be resolved by name with Feature "
                            "name <b>%1</b>. <b>Please select a geometry manually!</b>")
                             .arg(feature);
        else
            lines << image("database_edit.png") + tr("This item edits Feature <b>%1</b>.").arg(feature);
        // Lock details are given only for updates, and the time is shown in UTC in ISO format.
        if (info->lockInfoSpecified())
            lines << image("key.png") +
                         tr("A <b>valid key</b> was found. This Feature was checked out by  User %1 at the timestamp %2.")
                             .arg(local(info->lockInfo->getUserName()),
                                  QDateTime::fromMSecsSinceEpoch(info->lockInfo->lockedAtMs, Qt::UTC).toString(Qt::ISODate));
    } else if (placeholder) {
        lines << image("link_error.png") +
                     tr("This is an item found in an archive file but no geometry could be resolved by name. <b>Please select "
                        "a geometry manually!</b>");
    } else if (info->isTargetClassSpecified()) {
        lines << image("upload.png") + tr("This geometry will <b>create a new Feature</b> in the Feature Class <b>%1</b>.")
                                           .arg(local(info->targetClass->getFullName()));
    } else {
        lines << image("upload.png") +
                     QStringLiteral("This geometry will <b>create a new Feature</b> in the database. But no target Feature "
                                    "Class has been specified. <b>Please specify a target Feature Class!</b>");
    }
    // The empty SRS is only a filler for rows without a target class; the condition below rules
    // those out before it is compared or printed.
    const auto uploadSrs = info->isTargetClassSpecified() ? UploadSRS(geometry, info->targetClass->getSrs()) : SRS::EmptySRS();
    if (!placeholder && info->isTargetClassSpecified() && info->targetClass->getSrs() &&
        GeometryCoordinatesNeedTransformation(uploadSrs, info->targetClass->getSrs()))
        lines << image("srs_transform.png") +
                     tr("The target Feature Class (%1) has an SRS that is different from the SRS specified for the object. "
                        "<b>Object coordinates will be transformed</b> <br><u>from Object SRS:</u> <i>%3</i> <br><u>to Feature "
                        "Class SRS:</u> <i>%2</i>.<br>The transformation can cause some deviation in the vertex location "
                        "depending on source and target SRS caused by the transformation process. <b>To minimize this "
                        "deviation please ensure the object location is inside the SRS projection bounds.</b>")
                         .arg(local(info->targetClass->getFullName()), local(info->targetClass->getSrs()->ToString()),
                              local(uploadSrs->ToString()));
    // What the reader leaves out, told as the file is read rather than only after the upload.
    const QStringList warnings = placeholder ? QStringList() : readerWarnings(index);
    // The tool tip is rich text, so each warning is escaped: a warning containing < would
    // otherwise lose text to a supposed tag.
    if (!warnings.isEmpty()) {
        QStringList escaped;
        for (const QString& warning : warnings) escaped << warning.toHtmlEscaped();
        lines << image("small_warning.png") + tr("The reader of this file leaves out or changes:") + QStringLiteral("<br>") +
                     escaped.join(QStringLiteral("<br>"));
    }
    return lines.join(QStringLiteral("<br><br>"));
}

// Only geometries that wrap a file carry warnings; others and invalid indexes give an empty list.
QStringList UploadGeometryModel::readerWarnings(const QModelIndex& index) const {
    QStringList warnings;
    if (!index.isValid()) return warnings;
    const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(pairOf(index).second.get());
    if (!file) return warnings;
    for (const auto& warning : file->readerWarnings) warnings << QString::fromStdString(warning);
    return warnings;
}

// Computes the text on each request from the pair, so a change shows as soon as dataChanged is
// emitted. The prefixes stack: an update named Road whose coordinates must be transformed becomes
// Update: Road, then ! Update: Road.
QVariant UploadGeometryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole: {
        const auto& [info, geometry] = pairOf(index);
        QString text = local(geometry->getName());
        if (info->isUpdate()) text = tr("Update: %1").arg(text);
        if (geometryCoordinatesNeedTransformation(index)) text = tr("! %1").arg(text);
        return text;
    }
    case Qt::ToolTipRole: return RenderToolTip(index);
    // Gives 1 for rows that cannot be chosen as a geometry, namely placeholders and uploads
    // already started, otherwise 0.
    case HiddenFromChooserRole: {
        const auto& [info, geometry] = pairOf(index);
        return int(isPlaceholder(geometry) || info->uploadStarted);
    }
    // Qt::UserRole ends up here too and returns the stored list position.
    default: return QStandardItemModel::data(index, role);
    }
}

// A row whose upload has started gets no flags, so it can be neither selected nor used while it
// stays in the list.
Qt::ItemFlags UploadGeometryModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || IndexToUploadInfo(index)->uploadStarted) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// The guard matters for an empty model, where the last row would be -1 and the range invalid.
void UploadGeometryModel::Refresh() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// Exchanges the target information and lock ids of two geometries, typically to give a
// placeholder's feature to a real geometry. Returns false, with nothing changed, if either
// geometry is not in the list or has no row, or if the user declines. With ask set, it also
// removes the rows of placeholders afterwards.
bool UploadGeometryModel::swapGeometry(const ClientGeometryPtr& a, const ClientGeometryPtr& b, bool ask) {
    requirePointer(m_uploadList && a && b);
    int pairA = -1, pairB = -1;
    for (int i = 0; i < int(m_uploadList->size()); ++i) {
        if ((*m_uploadList)[std::size_t(i)].second == a) pairA = i;
        if ((*m_uploadList)[std::size_t(i)].second == b) pairB = i;
    }
    const QModelIndex rowA = InternalRowToIndex(pairA), rowB = InternalRowToIndex(pairB);
    if (pairA < 0 || pairB < 0 || !rowA.isValid() || !rowB.isValid()) {
        Utils::Console::SendDebug(
            "UploadGeometryModel::swapGeometry() swapping geometries failed. Model indices are out of bounds.");
        return false;
    }
    if (ask) {
        // A placeholder carries the key of the feature it updates: applying it to a geometry that
        // has a key of its own loses that key, which the user confirms.
        auto confirm = [this](const UploadTargetInformationPtr& itemInfo,
                              const ClientGeometryPtr& other, const UploadTargetInformationPtr& otherInfo) {
            // Both feature names are needed for the question, so if either side is not an update
            // the swap is refused without asking.
            if (!itemInfo->isUpdate() || !otherInfo->isUpdate()) {
                Utils::Console::SendError("Internal error: can not resolve name of feature to update.");
                return false;
            }
            MessageRequest request;
            request.icon = QMessageBox::Warning;
            request.parent = Catalog::getInstance()->getAsyncTaskReceiver();
            request.text = tr("This item provides a lock key [A] (Updating Feature %3). You are going to apply this item to "
                              "geometry %1 that has a lock key [B] too (Updating Feature %2).")
                               .arg(local(other->getName()), local(otherInfo->featureToUpdate->getName()),
                                    local(itemInfo->featureToUpdate->getName()));
            request.informativeText = tr("You are going to connect key [A] with geometry [B]. As a result you will loose lock "
                                         "key [B]. Are you sure to continue?");
            request.buttons = QMessageBox::Yes | QMessageBox::No;
            request.defaultButton = QMessageBox::No;
            return Prompter::instance().message(request) == QMessageBox::Yes;
        };
        const auto infoA = (*m_uploadList)[std::size_t(pairA)].first;
        const auto infoB = (*m_uploadList)[std::size_t(pairB)].first;
        // Only a placeholder meeting a locked geometry needs consent, because that geometry's lock
        // id ends up on the placeholder, whose row is then removed.
        if (isPlaceholder(a) && b->isLocked() && !confirm(infoA, b, infoB)) return false;
        if (isPlaceholder(b) && a->isLocked() && !confirm(infoB, a, infoA)) return false;
    }
    // Rows and geometries are both exchanged, so each geometry stays in its row and only the
    // target information crosses over. With a in row 0 at position 0 and b in row 1 at position 1,
    // row 0 then points to position 1, which holds a with b's former target, and row 1 to position
    // 0, which holds b with a's.
    setData(rowA, pairB, Qt::UserRole);
    setData(rowB, pairA, Qt::UserRole);
    // The lock id is stored on the geometry but belongs to the feature being updated, so it has to
    // move along with the target information.
    const Id lockA = a->getLockid();
    a->setLockid(b->getLockid());
    b->setLockid(lockA);
    (*m_uploadList)[std::size_t(pairA)].second = b;
    (*m_uploadList)[std::size_t(pairB)].second = a;
    if (ask) {
        // Only the row goes; the pair stays in m_uploadList, because erasing it would shift the
        // positions stored in the other rows.
        if (isPlaceholder(a)) removeRow(GeometryToIndex(a).row());
        if (isPlaceholder(b)) {
            // The row is looked up anew, since the removal above may have moved it. If a and b are
            // the same placeholder its row can already be gone, hence the validity check.
            const QModelIndex idx = GeometryToIndex(b);
            if (idx.isValid()) removeRow(idx.row());
        }
    }
    // Announces all rows, as names, markers and tool tips of both geometries depend on the
    // exchanged target information.
    Refresh();
    return true;
}

}  // namespace KYR::ClientGUI
