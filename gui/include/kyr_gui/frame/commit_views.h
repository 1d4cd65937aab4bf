#pragma once
// The views of a commit log: the commits table, the detail lines and the full message of the
// current commit, the widget that holds them with its "Edit Message" button, and the dialog.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/network_interface.h"

#include <QListWidget>
#include <QModelIndex>
#include <QPointer>
#include <QTableView>
#include <QTextEdit>

class QPushButton;
class QSortFilterProxyModel;

namespace KYR::ClientGUI {

class CommitLogModel;

class CommitLogView : public QTableView {
    Q_OBJECT
public:
    explicit CommitLogView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

signals:
    /// The current commit changed; the index belongs to the commit log model.
    void ShowDetails(QModelIndex index);

protected slots:
    void SelectedRowChanged(const QModelIndex& currentSelection, const QModelIndex& previosSelection);

private:
    QSortFilterProxyModel* m_proxy = nullptr;
};

/// The detail lines of a commit, read in a task over the main connection.
class CommitDetailsListView : public QListWidget {
    Q_OBJECT
public:
    explicit CommitDetailsListView(QWidget* parent = nullptr);

public slots:
    /// Reads the commit's changes as a task of its own (Stop on its row; the window stays free)
    /// and shows them once they come, unless another commit was asked for meanwhile.
    void ShowDetails(const QModelIndex& index);

private:
    /// The context of the latest read: deleted when another commit is asked for, which stops the
    /// read and drops its answer.
    QPointer<QObject> m_read;
    /// The commit whose lines the list shows (-1: none): a read of another commit that did not
    /// come leaves no lines of this one under the other.
    long long m_shownKey = -1;
};

class CommitDetailsMessageEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit CommitDetailsMessageEdit(QWidget* parent = nullptr);

public slots:
    void ShowDetails(const QModelIndex& index);
};

class CommitsWidget : public QWidget {
    Q_OBJECT
public:
    explicit CommitsWidget(QWidget* parent = nullptr);
    /// The commit model behind the table, or null.
    CommitLogModel* commitModel() const;

    CommitLogView* tbl_commits = nullptr;
    CommitDetailsListView* listView_CommitDetails = nullptr;
    CommitDetailsMessageEdit* textEdit_CommitMessage = nullptr;
    QPushButton* button_editCommitMessage = nullptr;

public slots:
    void resetFromGlobalCommitLogModel();
    void setCommitModel(KYR::ClientGUI::CommitLogModel* model);
    void updateSelectionToActiveCommit();
    /// Asks for a new message of the current commit and stores it on the server.
    void editCommitMessage();

private:
    /// Asks for the message of commit `key`, `proposed` shown, and stores it as a task; a text the
    /// server refuses is asked for again.
    void askAndStoreMessage(Id key, const QString& proposed);

    QSortFilterProxyModel* m_proxy = nullptr;
};

class CommitsDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit CommitsDialog(QWidget* parent = nullptr);
    CommitsWidget* mainwidget() const { return m_content; }

public slots:
    void accept() override { done(1); }
    void reject() override { done(0); }

private:
    CommitsWidget* m_content;
};

/// The commits of one feature in a dialog whose active commit starts as the global one; on OK a
/// different choice becomes the global active commit. True when it did.
bool ShowFeatureCommits(QWidget* parent, const ClientUtils::FeatureDesc& feature);

}  // namespace KYR::ClientGUI
