#pragma once
// The commits of the server as a table, newest first, with one active commit: the state of the
// data that downloads and exports read. A row also gives the detail lines of its commit.

#include "kyr_api-3/network_interface.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QStringList>

#include <vector>

namespace KYR::ClientGUI {

class CommitLogModel;

/// One row of the commit log.
class Commit {
public:
    using CommitKey = Id;
    Commit(CommitLogModel* model, ClientUtils::CommitDescPtr record);

    CommitKey getKey() const { return m_record->getKey(); }
    QString getMessage() const;
    /// The message up to its first line feed.
    QString getLabel() const;
    /// The time stamp, ISO 8601 with milliseconds (UTC).
    QString getTimestamp() const;
    QDateTime getTimestamp_pt() const;
    /// The author, or "deleted_user" when the server names none.
    QString getUserName() const;
    bool isActive() const;
    void setMessage(const QString& message);
    QVariant data(int column, int role) const;
    static QVariant headerData(int section);
    static int columnCount() { return 5; }
    const ClientUtils::CommitDescPtr& record() const { return m_record; }
    /// The lines "<feature> class <class> (<change>)", or "<deleted> idgeo <id> (<change>)" for a
    /// geometry that is gone. The versions are asked of the server once, over the connection given
    /// (a worker's own), and kept; nothing of the GUI's models is read.
    QStringList getCommitDetailsModel(const ClientUtils::NetworkPtr& connection);

private:
    CommitLogModel* m_model;
    ClientUtils::CommitVersionListPtr m_versions;
    ClientUtils::CommitDescPtr m_record;
};

class CommitLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CommitLogModel(QObject* parent = nullptr);
    ~CommitLogModel() override;

signals:
    void activeCommitChanged();

public slots:
    Commit* ItemFromIndex(const QModelIndex& index);
    const Commit* ItemFromIndex(const QModelIndex& index) const;
    QModelIndex IndexFromItem(const Commit* item) const;
    bool setActiveCommit(const QModelIndex& index);
    void setActiveCommit(KYR::Id key);
    Commit* getActiveCommit() { return m_active; }
    KYR::Id getActiveCommitKey() const;
    bool isActiveCommitLatest() const;
    void setCommits(KYR::ClientUtils::CommitListPtr commits);
    void LoadCommitsFromNetwork();
    /// Adds the commits the server lists that the log does not hold yet, at the top. An active
    /// commit that was the latest moves to the newest; an older one chosen stays active.
    void LoadNewCommitsFromNetwork();
    /// Stores a new message on the server and then in the row; the server's refusal propagates
    /// and leaves the row as it was.
    void EditCommitMessage(const QModelIndex& index, const QString& message);

public:
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Commit> m_items;
    Commit* m_active = nullptr;
};

}  // namespace KYR::ClientGUI
