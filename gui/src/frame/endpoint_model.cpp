#include "kyr_gui/frame/endpoint_model.h"

#include "kyr_gui/frame/display.h"

#include "kyr_api-3/exceptions.h"

#include <qt5keychain/keychain.h>

#include <QEventLoop>
#include <QSettings>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <mutex>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

// ---- password stores ------------------------------------------------------------------------------

PasswordStore::~PasswordStore() = default;

namespace {
const QString kService = QStringLiteral("KYR Desktop end points");

// The platform's credential store through QtKeychain; each call waits for its job.
class KeychainPasswordStore : public PasswordStore {
public:
    bool write(const QString& key, const QByteArray& password) override {
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(key);
        job.setBinaryData(password);
        return run(job);
    }
    std::optional<QByteArray> read(const QString& key) override {
        QKeychain::ReadPasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(key);
        if (!run(job)) return std::nullopt;
        return job.binaryData();
    }
    void remove(const QString& key) override {
        QKeychain::DeletePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(key);
        run(job);
    }

private:
    static bool run(QKeychain::Job& job) {
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        return job.error() == QKeychain::NoError;
    }
};

std::mutex g_storeMutex;
std::shared_ptr<PasswordStore> g_store;
}  // namespace

PasswordStore& PasswordStore::instance() {
    std::lock_guard lock(g_storeMutex);
    if (!g_store) g_store = std::make_shared<KeychainPasswordStore>();
    return *g_store;
}

std::shared_ptr<PasswordStore> PasswordStore::setInstance(std::shared_ptr<PasswordStore> store) {
    std::lock_guard lock(g_storeMutex);
    std::swap(g_store, store);
    return store;
}

bool MemoryPasswordStore::write(const QString& key, const QByteArray& password) {
    entries[key] = password;
    return true;
}
std::optional<QByteArray> MemoryPasswordStore::read(const QString& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}
void MemoryPasswordStore::remove(const QString& key) { entries.erase(key); }

// ---- entries ---------------------------------------------------------------------------------------

namespace {
HostPtr copyHost(const EndPoint& ep) { return HostPtr(new Host(ep.host ? *ep.host : Host())); }
bool sameHostText(const std::string& a, const std::string& b) {
    return ToQString(a).compare(ToQString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

TimedEndPoint::TimedEndPoint(const EndPoint& ep, bool savePassword, const QString& name_)
    : endPoint(ep.name, copyHost(ep)), name(name_), lastUsed(QDateTime::currentDateTime()) {
    if (!savePassword) {
        endPoint.host->password.clear();
        endPoint.host->password.shrink_to_fit();
    }
}

QString EndPointModel::passwordKey(const Host& host) {
    return QStringLiteral("%1@%2:%3").arg(ToQString(host.user), ToQString(host.host)).arg(host.port);
}

QByteArray EndPointModel::xorEncrypt(QByteArray data, const std::string& key, int start, int keyStart) {
    if (key.empty()) return data;
    int k = keyStart;
    for (int i = start; i < data.size(); ++i) {
        data[i] = char(data[i] ^ key[size_t(k)]);
        if (++k >= int(key.size())) k = 0;
    }
    return data;
}

TimedEndPoint* EndPointModel::ItemFromIndex(QModelIndex index) const {
    if (!index.isValid()) return nullptr;
    return static_cast<TimedEndPoint*>(index.internalPointer());
}

TimedEndPoint* EndPointModel::ItemFromRow(int row) const {
    const QModelIndex index = m_proxy ? m_proxy->mapToSource(m_proxy->index(row, 0)) : this->index(row, 0);
    if (!index.isValid()) throw exceptions::KYRRuntimeException("Invalid row value.", 1);
    return ItemFromIndex(index);
}

QModelIndex EndPointModel::IndexFromItem(const EndPoint& ep) const {
    const int row = FindEndpoint(ep);
    return row < 0 ? QModelIndex() : index(row, 1);
}

int EndPointModel::FindEndpoint(const EndPoint& ep) const {
    if (!ep.host) return -1;
    for (size_t row = 0; row < m_entries.size(); ++row) {
        const Host& h = *m_entries[row]->endPoint.host;
        if (sameHostText(h.host, ep.host->host) && h.port == ep.host->port && h.user == ep.host->user) return int(row);
    }
    return -1;
}

void EndPointModel::eraseOldestEndpoint() {
    if (m_entries.empty()) return;
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a->lastUsed < b->lastUsed; });
    const int row = int(oldest - m_entries.begin());
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(oldest);
    endRemoveRows();
}

void EndPointModel::AppendEndpoint(const EndPoint& ep, bool savePassword, QString name) {
    const int row = FindEndpoint(ep);
    if (row < 0) {
        while (int(m_entries.size()) >= kMaxEntries) eraseOldestEndpoint();
        const int at = int(m_entries.size());
        beginInsertRows(QModelIndex(), at, at);
        m_entries.push_back(boost::make_shared<TimedEndPoint>(ep, savePassword, name));
        endInsertRows();
    } else {
        auto& entry = *m_entries[size_t(row)];
        entry.endPoint = EndPoint(ep.name, copyHost(ep));
        entry.name = name;
        entry.lastUsed = QDateTime::currentDateTime();
        if (!savePassword) entry.endPoint.host->password.clear();
        RefreshTimeStamp(row);
    }
    callSortOnProxy();
}

void EndPointModel::RefreshTimeStamp(int row) { setData(index(row, 1), QDateTime::currentDateTime(), Qt::EditRole); }

void EndPointModel::DropEndpoint(QModelIndex index) {
    if (auto* entry = ItemFromIndex(index)) {
        const int row = FindEndpoint(entry->endPoint);
        if (row >= 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_entries.erase(m_entries.begin() + row);
            endRemoveRows();
        }
    }
    callSortOnProxy();
}

int EndPointModel::NewestEndpoint() const {
    if (m_entries.empty()) return 0;
    auto newest = std::max_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a->lastUsed < b->lastUsed; });
    return int(newest - m_entries.begin());
}

void EndPointModel::SaveToSettings() const {
    QSettings settings;
    auto& store = PasswordStore::instance();
    const QString array = QStringLiteral("LatestEndPointsKyr3");
    // The end points stored so far: passwords of those no longer listed leave the credential
    // store, and the old array goes as a whole, so no dropped element (nor a legacy scrambled
    // password in it) stays behind the new size.
    std::set<QString> before;
    const int stored = settings.beginReadArray(array);
    for (int i = 0; i < stored; ++i) {
        settings.setArrayIndex(i);
        Host host;
        host.host = ToStdString(settings.value(QStringLiteral("host_ip")).toString());
        host.port = std::uint16_t(settings.value(QStringLiteral("host_port"), 50051).toInt());
        host.user = ToStdString(settings.value(QStringLiteral("host_user")).toString());
        before.insert(passwordKey(host));
    }
    settings.endArray();
    settings.remove(array);
    for (const auto& entry : m_entries) before.erase(passwordKey(*entry->endPoint.host));
    for (const auto& key : before) store.remove(key);
    settings.beginWriteArray(array);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        settings.setArrayIndex(int(i));
        const auto& entry = *m_entries[i];
        const Host& host = *entry.endPoint.host;
        settings.setValue(QStringLiteral("name"), entry.name);
        settings.setValue(QStringLiteral("lastUsed"), entry.lastUsed);
        settings.setValue(QStringLiteral("host_ip"), ToQString(host.host));
        settings.setValue(QStringLiteral("host_port"), int(host.port));
        settings.setValue(QStringLiteral("host_user"), ToQString(host.user));
        if (host.password.empty())
            store.remove(passwordKey(host));
        else
            store.write(passwordKey(host), QByteArray::fromStdString(host.password));
        settings.remove(QStringLiteral("host_pwd"));
        if (host.certificatePath.empty())
            settings.remove(QStringLiteral("host_ssl_cert"));
        else
            settings.setValue(QStringLiteral("host_ssl_cert"), ToQString(host.certificatePath));
    }
    settings.endArray();
}

void EndPointModel::LoadFromSettings() {
    QSettings settings;
    auto& store = PasswordStore::instance();
    const int size = settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3"));
    beginResetModel();
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        EndPoint ep(std::string(), HostPtr(new Host()));
        Host& host = *ep.host;
        host.host = ToStdString(settings.value(QStringLiteral("host_ip")).toString());
        host.port = std::uint16_t(settings.value(QStringLiteral("host_port"), 50051).toInt());
        host.user = ToStdString(settings.value(QStringLiteral("host_user")).toString());
        if (settings.contains(QStringLiteral("host_pwd"))) {
            QByteArray bytes = xorEncrypt(settings.value(QStringLiteral("host_pwd")).toByteArray(), host.host);
            const int zero = bytes.indexOf('\0');
            if (zero >= 0) bytes.truncate(zero);
            host.password = bytes.toStdString();
        } else if (auto password = store.read(passwordKey(host))) {
            host.password = password->toStdString();
        }
        host.certificatePath = ToStdString(settings.value(QStringLiteral("host_ssl_cert")).toString());
        auto entry = boost::make_shared<TimedEndPoint>(ep, true, settings.value(QStringLiteral("name")).toString());
        entry->lastUsed = settings.value(QStringLiteral("lastUsed"), QDateTime::currentDateTime()).toDateTime();
        m_entries.push_back(entry);
    }
    endResetModel();
    settings.endArray();
    callSortOnProxy();
}

QModelIndex EndPointModel::MapToSource(QModelIndex index) const { return m_proxy ? m_proxy->mapToSource(index) : index; }

void EndPointModel::callSortOnProxy() {
    if (m_proxy) m_proxy->sort(1, Qt::DescendingOrder);
}

int EndPointModel::mapFromSourceRow(int row) const {
    return m_proxy ? m_proxy->mapFromSource(index(row, 0)).row() : row;
}

QVariant EndPointModel::data(const QModelIndex& index, int role) const {
    auto* entry = ItemFromIndex(index);
    if (!entry) return QVariant();
    const Host& host = *entry->endPoint.host;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) return entry->name;
        if (index.column() == 1) return entry->lastUsed;
        return QVariant();
    case Qt::EditRole:
    case Qt::UserRole + 1: return index.column() == 0 ? QVariant(entry->name) : QVariant();
    case Qt::ToolTipRole:
        return tr("Name: %1\nConnection: %2@%3:%4\nLast used: %5")
            .arg(entry->name, ToQString(host.user), ToQString(host.host), QString::number(host.port),
                 entry->lastUsed.toString(Qt::TextDate));
    default: return QVariant();
    }
}

bool EndPointModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto* entry = ItemFromIndex(index);
    if (!entry || role != Qt::EditRole || index.column() != 1) return false;
    entry->lastUsed = value.toDateTime();
    emit dataChanged(index, index);
    return true;
}

QVariant EndPointModel::headerData(int section, Qt::Orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (section == 0) return QStringLiteral("url");
    if (section == 1) return QStringLiteral("last used");
    return QVariant();
}

QModelIndex EndPointModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= int(m_entries.size()) || !m_entries[size_t(row)]) return QModelIndex();
    return createIndex(row, column, m_entries[size_t(row)].get());
}

QModelIndex EndPointModel::parent(const QModelIndex&) const { return QModelIndex(); }
int EndPointModel::rowCount(const QModelIndex&) const { return int(m_entries.size()); }
int EndPointModel::columnCount(const QModelIndex&) const { return 2; }
Qt::ItemFlags EndPointModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace KYR::ClientGUI
