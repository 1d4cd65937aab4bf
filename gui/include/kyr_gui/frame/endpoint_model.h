#pragma once
// The recent server end points (at most 50), kept in the shared settings store. Remembered
// passwords live in the platform's credential store, never in the settings.

#include "kyr_api-3/records.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QItemDelegate>
#include <QSortFilterProxyModel>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextEdit;
class QLabel;

namespace KYR::ClientGUI {

/// Where remembered passwords are kept.
class PasswordStore {
public:
    virtual ~PasswordStore();
    /// False when the password could not be stored (then it is not remembered). Passwords are
    /// the library's 8-bit bytes, kept as they are.
    virtual bool write(const QString& key, const QByteArray& password) = 0;
    virtual std::optional<QByteArray> read(const QString& key) = 0;
    virtual void remove(const QString& key) = 0;

    /// The process's store: the platform credential store unless replaced.
    static PasswordStore& instance();
    static std::shared_ptr<PasswordStore> setInstance(std::shared_ptr<PasswordStore> store);

    using Clock = std::chrono::steady_clock;
    /// How long the save at the program's end may take as a whole, all its entries together.
    static constexpr std::chrono::seconds kSaveAtTheEndBound{30};
    /// The time by which the store's calls must have answered, while the save at the program's
    /// end runs (nothing otherwise): a call is waited for no longer, and none is asked after it.
    static std::optional<Clock::time_point> deadline();
    /// Replaces the bound of the save at the program's end (tests); returns the one before.
    static std::chrono::milliseconds setSaveAtTheEndBound(std::chrono::milliseconds bound);
};

/// A store in memory, for tests and for platforms without a credential store.
class MemoryPasswordStore : public PasswordStore {
public:
    bool write(const QString& key, const QByteArray& password) override;
    std::optional<QByteArray> read(const QString& key) override;
    void remove(const QString& key) override;
    std::map<QString, QByteArray> entries;
};

struct TimedEndPoint {
    ClientUtils::EndPoint endPoint;
    QString name;
    QDateTime lastUsed;
    TimedEndPoint(const ClientUtils::EndPoint& ep, bool savePassword, const QString& name);
};
using TimedEndPointPtr = boost::shared_ptr<TimedEndPoint>;

class EndPointModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 50;
    explicit EndPointModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

    /// The credential-store key of an end point's password.
    static QString passwordKey(const ClientUtils::Host& host);
    /// The legacy scrambled form of a stored password (its own inverse).
    static QByteArray xorEncrypt(QByteArray data, const std::string& key, int start = 0, int keyStart = 0);

public slots:
    KYR::ClientGUI::TimedEndPoint* ItemFromIndex(QModelIndex index) const;
    KYR::ClientGUI::TimedEndPoint* ItemFromRow(int row) const;
    QModelIndex IndexFromItem(const KYR::ClientUtils::EndPoint& ep) const;
    void AppendEndpoint(const KYR::ClientUtils::EndPoint& ep, bool savePassword = true, QString name = QString());
    void DropEndpoint(QModelIndex index);
    int FindEndpoint(const KYR::ClientUtils::EndPoint& ep) const;
    int NewestEndpoint() const;
    void RefreshTimeStamp(int row);
    void SaveToSettings() const;
    void LoadFromSettings();
    void setProxyModel(QSortFilterProxyModel* proxymodel) { m_proxy = proxymodel; }
    QSortFilterProxyModel* getProxyModel() const { return m_proxy; }
    QModelIndex MapToSource(QModelIndex index) const;
    void callSortOnProxy();
    int mapFromSourceRow(int proxyRow) const;

public:
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void eraseOldestEndpoint();
    /// Runs `job` against the process's credential store on the pool, as a stoppable task labelled
    /// `label`, after the jobs asked before it; the GUI thread never waits for the store. `then`
    /// runs on the GUI thread once it ran, unless stopped or `context` is gone.
    static void runStoreTask(const QString& label, std::function<void(PasswordStore&)> job, QObject* context,
                             std::function<void()> then);
    /// The passwords the store read, given to the entries of their keys that have none.
    void applyStoredPasswords(const std::vector<std::pair<QString, QByteArray>>& passwords);
    std::vector<TimedEndPointPtr> m_entries;
    QSortFilterProxyModel* m_proxy = nullptr;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::EndPoint)
