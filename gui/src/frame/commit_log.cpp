/*
 * Shows the commits of the server as a Qt table of five columns, with one of them marked active.
 * Each row is a Commit that reads from its record and turns it into cell values, while the model
 * owns the rows, keeps track of the active one and fetches commits through the main connection of
 * the Catalog. The active commit is a pointer into the model's own row storage, so whatever moves
 * that storage has to set the pointer anew. Rows are sorted newest first when loaded, and the test
 * for the latest commit relies on this by looking at the first row.
 */
#include "kyr_gui/frame/commit_log.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

// The record must not be null, as the getters dereference it unchecked; the model skips null
// records before it builds rows. A null model is accepted and makes isActive() false.
Commit::Commit(CommitLogModel* model, CommitDescPtr record) : m_model(model), m_record(std::move(record)) {}

QString Commit::getMessage() const { return ToQString(m_record->getMessage()); }

// Gives the first line of the message, so that a row stays one line high. For "Fix roof\nand
// walls" the line feed is at 8 and left(8) gives "Fix roof".
QString Commit::getLabel() const {
    const QString message = getMessage();
    const int feed = message.indexOf(QLatin1Char('\n'));
    return feed < 0 ? message : message.left(feed);
}

// UTC text of fixed width, such as 1970-01-01T00:00:00.000Z for 0 ms. Sorting this column as text,
// as a proxy model does, therefore also sorts it by time.
QString Commit::getTimestamp() const { return getTimestamp_pt().toString(Qt::ISODateWithMs); }

QDateTime Commit::getTimestamp_pt() const { return QDateTime::fromMSecsSinceEpoch(m_record->timestampMs, Qt::UTC); }

QString Commit::getUserName() const {
    if (m_record->getUserName().empty()) return QStringLiteral("deleted_user");
    return ToQString(m_record->getUserName());
}

// Compares addresses, not keys: a copy of a row's Commit is not active even when the row itself
// is.
bool Commit::isActive() const { return m_model && m_model->getActiveCommit() == this; }

// Changes the local record alone and sends nothing to the server;
// CommitLogModel::EditCommitMessage does both.
void Commit::setMessage(const QString& message) { m_record->message = ToStdString(message); }

QVariant Commit::data(int column, int role) const {
    // Column 0 shows its state through the check box and has no text. The other columns return an
    // empty variant for this role, because a valid value would make the view draw a check box
    // there too.
    if (role == Qt::CheckStateRole) return column == 0 ? QVariant(int(isActive() ? Qt::Checked : Qt::Unchecked)) : QVariant();
    if (role != Qt::DisplayRole) return QVariant();
    switch (column) {
    case 0: return QVariant();
    case 1: return getTimestamp();
    case 2: return getLabel();
    case 3: return QVariant::fromValue<qlonglong>(getKey());
    case 4: return getUserName();
    default: return QStringLiteral("no data");
    }
}

QVariant Commit::headerData(int section) {
    switch (section) {
    case 0: return QObject::tr("Active");
    case 1: return QObject::tr("Commit date");
    case 2: return QObject::tr("Message");
    case 3: return QObject::tr("Commit Key");
    case 4: return QObject::tr("User");
    default: return QVariant();
    }
}

// Describes each changed object of the commit in one line. The first call asks the server and
// blocks until it answers; later calls on the same object use the stored versions. When called on
// a copy, as the details list does from its worker, it fills the copy's store and not that of the
// model's row.
QStringList Commit::getCommitDetailsModel(const NetworkPtr& connection) {
    if (!m_versions) m_versions = connection->ShowCommit(getKey());
    QStringList lines;
    for (const auto& version : *m_versions) {
        if (!version) continue;
        QString description;
        // A deleted object is named by its geometry id, the others by feature name and class. The
        // number of the change kind follows in brackets.
        if (version->change == CommitVersion::Deleted)
            description = QStringLiteral("<deleted> idgeo %1").arg(version->geometryId);
        else
            description = QStringLiteral("%1 class %2").arg(ToQString(version->featureName), ToQString(version->featureClassName));
        lines << QStringLiteral("%1 (%2)").arg(description).arg(int(version->change));
    }
    return lines;
}

// ---- the model --------------------------------------------------------------------------------------

CommitLogModel::CommitLogModel(QObject* parent) : QAbstractTableModel(parent) {}
CommitLogModel::~CommitLogModel() = default;

// Only the row counts, so a cell of any column leads to its commit. The pointer goes into m_items
// and must not be kept across a load, which can move or replace the rows.
Commit* CommitLogModel::ItemFromIndex(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= int(m_items.size())) return nullptr;
    return &m_items[size_t(index.row())];
}

const Commit* CommitLogModel::ItemFromIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= int(m_items.size())) return nullptr;
    return &m_items[size_t(index.row())];
}

// Searches by key, so a copy of a commit finds its row as well. The result is in column 0, the one
// with the check mark.
QModelIndex CommitLogModel::IndexFromItem(const Commit* item) const {
    if (!item) return QModelIndex();
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].getKey() == item->getKey()) return index(int(i), 0);
    return QModelIndex();
}

bool CommitLogModel::setActiveCommit(const QModelIndex& at) {
    if (!at.isValid()) return false;
    Commit* item = ItemFromIndex(at);
    if (!item || !m_active) return false;
    // The old row is looked up before m_active changes, since both rows must be repainted: one
    // loses the check mark, the other gains it. m_active is set before the signals because data()
    // reads it while the views respond.
    const QModelIndex old = IndexFromItem(m_active);
    m_active = item;
    emit activeCommitChanged();
    emit dataChanged(old, old);
    const QModelIndex now = index(at.row(), 0);
    emit dataChanged(now, now);
    return true;
}

void CommitLogModel::setActiveCommit(Id key) {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].getKey() == key) {
            setActiveCommit(index(int(i), 0));
            return;
        }
    // A key that is not in the list leaves no commit active, and getActiveCommitKey() then returns
    // -1.
    m_active = nullptr;
}

Id CommitLogModel::getActiveCommitKey() const { return m_active ? m_active->getKey() : -1; }

// Having no active commit counts as being on the latest, so LoadNewCommitsFromNetwork() then makes
// the newest one active.
bool CommitLogModel::isActiveCommitLatest() const {
    if (!m_active || m_items.empty()) return true;
    return m_active->getKey() == m_items.front().getKey();
}

// Sorts the passed list in place, so the caller sees the new order. Time stamps 500, 700, 700 with
// keys 1, 2, 3 come out as keys 3, 2, 1.
void CommitLogModel::setCommits(CommitListPtr commits) {
    if (!commits) commits = makeList<CommitDesc>();
    // Newest first; of equal time stamps the greater key.
    std::sort(commits->begin(), commits->end(), [](const CommitDescPtr& a, const CommitDescPtr& b) {
        if (a->timestampMs != b->timestampMs) return a->timestampMs > b->timestampMs;
        return a->getKey() > b->getKey();
    });
    m_items.reserve(m_items.size() + commits->size());
    for (const auto& record : *commits)
        if (record) m_items.emplace_back(this, record);
    // Taken only after the last emplace_back, when the row storage no longer moves.
    m_active = m_items.empty() ? nullptr : &m_items.front();
    emit activeCommitChanged();
}

void CommitLogModel::LoadCommitsFromNetwork() {
    CommitListPtr list;
    try {
        list = Catalog::getInstance()->getMainConnection()->ListCommits();
    } catch (const std::exception& e) {
        Console::SendError(std::string("CommitLogModel::setGlobalCommits(): Problem while retrieving commit list. ") + e.what());
        // After a failure the model goes on with an empty list, so activeCommitChanged is still
        // emitted.
        list = makeList<CommitDesc>();
    }
    setCommits(list);
}

// Adds the commits whose keys are not yet in the model and keeps the rows it has. Unlike the full
// load, a failure here leaves the model as it was.
void CommitLogModel::LoadNewCommitsFromNetwork() {
    CommitListPtr listed;
    try {
        listed = Catalog::getInstance()->getMainConnection()->ListCommits();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The commit list could not be brought up to date. ") + e.what());
        return;
    }
    if (!listed) return;
    std::vector<CommitDescPtr> fresh;
    for (const auto& record : *listed) {
        if (!record) continue;
        const bool known = std::any_of(m_items.begin(), m_items.end(),
                                       [&](const Commit& item) { return item.getKey() == record->getKey(); });
        if (!known) fresh.push_back(record);
    }
    // With nothing new the row range below would be 0 to -1, which beginInsertRows does not
    // accept.
    if (fresh.empty()) return;
    std::sort(fresh.begin(), fresh.end(), [](const CommitDescPtr& a, const CommitDescPtr& b) {
        if (a->timestampMs != b->timestampMs) return a->timestampMs > b->timestampMs;
        return a->getKey() > b->getKey();
    });
    // Both answers are read from m_active and the first row, so they must be taken before the rows
    // are exchanged.
    const bool followLatest = isActiveCommitLatest();
    const Id activeKey = getActiveCommitKey();
    // The new storage is built aside, fresh commits first, so that only the swap happens between
    // beginInsertRows and endInsertRows. Old rows are moved over along with their stored versions.
    std::vector<Commit> items;
    items.reserve(fresh.size() + m_items.size());
    for (const auto& record : fresh) items.emplace_back(this, record);
    for (auto& item : m_items) items.push_back(std::move(item));
    beginInsertRows(QModelIndex(), 0, int(fresh.size()) - 1);
    m_items.swap(items);
    // The active commit is found again in the new storage.
    m_active = nullptr;
    if (followLatest) {
        m_active = &m_items.front();
    } else {
        for (auto& item : m_items)
            if (item.getKey() == activeKey) m_active = &item;
    }
    endInsertRows();
    // Old rows are repainted in column 0, as one may have lost its check mark. With 3 fresh
    // commits on top of 10 old ones these are rows 3 to 12; a model that was empty before has
    // none.
    if (rowCount() > int(fresh.size())) emit dataChanged(index(int(fresh.size()), 0), index(rowCount() - 1, 0));
    // Otherwise the same commit stays active under its key and there is no change to report.
    if (followLatest) emit activeCommitChanged();
}

void CommitLogModel::EditCommitMessage(const QModelIndex& at, const QString& message) {
    auto* item = ItemFromIndex(at);
    if (!item || item->getMessage() == message) return;
    // The server comes first: if this call throws, the model keeps the old text.
    Catalog::getInstance()->getMainConnection()->EditCommitMessage(item->getKey(), ToStdString(message));
    setData(index(at.row(), 2), message, Qt::EditRole);
}

QVariant CommitLogModel::data(const QModelIndex& at, int role) const {
    const Commit* item = ItemFromIndex(at);
    return item ? item->data(at.column(), role) : QVariant();
}

bool CommitLogModel::setData(const QModelIndex& at, const QVariant& value, int role) {
    // Checking a row makes it active; unchecking is refused, so the user moves the mark by
    // checking another row.
    if (at.column() == 0 && role == Qt::CheckStateRole)
        return value.toInt() == Qt::Checked ? setActiveCommit(at) : false;
    if (at.column() == 2 && role == Qt::EditRole) {
        auto* item = ItemFromIndex(at);
        if (!item) return false;
        const QString text = value.toString();
        if (text == item->getMessage()) return false;
        item->setMessage(text);
        emit dataChanged(at, at);
        return true;
    }
    return QAbstractTableModel::setData(at, value, role);
}

QVariant CommitLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return Commit::headerData(section);
}

int CommitLogModel::rowCount(const QModelIndex&) const { return int(m_items.size()); }
int CommitLogModel::columnCount(const QModelIndex&) const { return Commit::columnCount(); }

// No cell is marked editable, so views open no editor for the message. New texts arrive through
// setData() calls from code.
Qt::ItemFlags CommitLogModel::flags(const QModelIndex& at) const {
    if (!at.isValid()) return Qt::NoItemFlags;
    if (at.column() == 0) return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace KYR::ClientGUI
