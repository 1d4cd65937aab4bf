#include "kyr_gui/frame/commit_views.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/console.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
CommitLogModel* commitModelOf(const QModelIndex& index) {
    return qobject_cast<CommitLogModel*>(const_cast<QAbstractItemModel*>(index.model()));
}
}  // namespace

CommitLogView::CommitLogView(QWidget* parent) : QTableView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(true);
}

void CommitLogView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model)) m_proxy = proxy;
    if (!model) return;
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CommitLogView::SelectedRowChanged);
    sortByColumn(1, Qt::DescendingOrder);
}

void CommitLogView::SelectedRowChanged(const QModelIndex& current, const QModelIndex&) {
    emit ShowDetails(m_proxy && current.model() == m_proxy ? m_proxy->mapToSource(current) : current);
}

CommitDetailsListView::CommitDetailsListView(QWidget* parent) : QListWidget(parent) {}

void CommitDetailsListView::ShowDetails(const QModelIndex& index) {
    auto* model = commitModelOf(index);
    if (!model) return;
    auto* item = model->ItemFromIndex(index);
    if (!item) return;
    // The worker reads a copy of the row (the model may be replaced meanwhile) and its own
    // connection, nothing of the GUI's models.
    auto lines = boost::make_shared<QStringList>();
    const Id key = item->getKey();
    auto shared = boost::make_shared<Commit>(*item);
    // The read of the commit shown before is of no use now: it is stopped, and its answer is
    // dropped should it come after all.
    delete m_read.data();
    m_read = new QObject(this);
    // Another commit's lines are not left under this one while its own are read: the list says
    // they are not read, until they come (and also when the read is stopped).
    const auto sayOnly = [this](const QString& line) {
        clear();
        m_shownKey = -1;
        (new QListWidgetItem(line, this))->setFlags(Qt::NoItemFlags);
    };
    if (key != m_shownKey) sayOnly(tr("The details of commit %1 are not read.").arg(key));
    callServerThen(
        m_read, tr("Get commit details ..."),
        [shared, lines] { *lines = shared->getCommitDetailsModel(Catalog::getInstance()->getMainConnection()); },
        [this, lines, key, sayOnly](const ServerAnswer& answer) {
            // A stopped read, as a failed one, leaves the lines of the same commit shown before: an
            // empty list would say the commit changed nothing. A read of another commit that did
            // not come says why the list shows none.
            if (answer.stopped) {
                Console::Send("Reading the details of commit " + std::to_string(key) + " cancelled.");
                return;
            }
            if (answer.error) {
                Console::SendError("Can't read the details of commit " + std::to_string(key) + ". Message: " + answer.message());
                if (key != m_shownKey) sayOnly(tr("The details of commit %1 could not be read.").arg(key));
                return;
            }
            clear();
            addItems(*lines);
            m_shownKey = key;
        });
}

CommitDetailsMessageEdit::CommitDetailsMessageEdit(QWidget* parent) : QTextEdit(parent) { setReadOnly(true); }

void CommitDetailsMessageEdit::ShowDetails(const QModelIndex& index) {
    auto* model = commitModelOf(index);
    auto* item = model ? model->ItemFromIndex(index) : nullptr;
    if (!item) return;
    setText(tr("Commit: %1\n").arg(item->getKey()) + QLatin1Char('\n') + item->getMessage());
}

CommitsWidget::CommitsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_CommitsWidget"));
    resize(483, 411);
    setWindowTitle(tr("Commits"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* vertical = new QSplitter(Qt::Vertical, this);
    vertical->setObjectName(QStringLiteral("splitter_2"));
    tbl_commits = new CommitLogView(vertical);
    tbl_commits->setObjectName(QStringLiteral("tbl_commits"));
    tbl_commits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_commits->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_commits->setShowGrid(false);
    tbl_commits->setWordWrap(false);
    tbl_commits->verticalHeader()->setVisible(false);
    tbl_commits->verticalHeader()->setDefaultSectionSize(21);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    horizontal->setObjectName(QStringLiteral("splitter"));
    listView_CommitDetails = new CommitDetailsListView(horizontal);
    listView_CommitDetails->setObjectName(QStringLiteral("listView_CommitDetails"));
    auto* right = new QWidget(horizontal);
    right->setObjectName(QStringLiteral("verticalLayoutWidget"));
    auto* column = new QVBoxLayout(right);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(0, 0, 0, 0);
    textEdit_CommitMessage = new CommitDetailsMessageEdit(right);
    textEdit_CommitMessage->setObjectName(QStringLiteral("textEdit_CommitMessage"));
    button_editCommitMessage = new QPushButton(tr("Edit Message"), right);
    button_editCommitMessage->setObjectName(QStringLiteral("button_editCommitMessage"));
    column->addWidget(textEdit_CommitMessage);
    column->addWidget(button_editCommitMessage);
    vertical->setStretchFactor(0, 3);
    grid->addWidget(vertical, 0, 0);
    connect(tbl_commits, &CommitLogView::ShowDetails, listView_CommitDetails, &CommitDetailsListView::ShowDetails);
    connect(tbl_commits, &CommitLogView::ShowDetails, textEdit_CommitMessage, &CommitDetailsMessageEdit::ShowDetails);
    connect(button_editCommitMessage, &QPushButton::clicked, this, &CommitsWidget::editCommitMessage);
}

CommitLogModel* CommitsWidget::commitModel() const {
    if (m_proxy) return qobject_cast<CommitLogModel*>(m_proxy->sourceModel());
    return qobject_cast<CommitLogModel*>(tbl_commits->model());
}

void CommitsWidget::resetFromGlobalCommitLogModel() { setCommitModel(Catalog::getInstance()->getGlobalCommitLogModel()); }

void CommitsWidget::setCommitModel(CommitLogModel* model) {
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(model);
    m_proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
    tbl_commits->setModel(m_proxy);
}

void CommitsWidget::updateSelectionToActiveCommit() {
    auto* model = commitModel();
    if (!model) return;
    QModelIndex at = model->IndexFromItem(model->getActiveCommit());
    if (m_proxy) at = m_proxy->mapFromSource(at);
    if (at.isValid()) tbl_commits->selectRow(at.row());
}

void CommitsWidget::editCommitMessage() {
    auto* model = commitModel();
    if (!model) return;
    QModelIndex current = tbl_commits->currentIndex();
    if (m_proxy && current.isValid()) current = m_proxy->mapToSource(current);
    auto* item = model->ItemFromIndex(current);
    if (!item) return;
    askAndStoreMessage(item->getKey(), item->getMessage());
}

void CommitsWidget::askAndStoreMessage(Id key, const QString& proposed) {
    const auto text = askMultiLineText(this, tr("Edit Commit Message"), tr("Commit Message:"), proposed);
    // A message is never set to the empty text.
    if (!text || text->isEmpty()) return;
    // Stored as a task (Stop on its row) with the button disabled until the answer; sent also
    // when unchanged, the model changing only for a new text. The row is found again by its key:
    // the model may be replaced meanwhile.
    button_editCommitMessage->setEnabled(false);
    auto connection = Catalog::getInstance()->getMainConnection();
    const std::string message = ToStdString(*text);
    QPointer<CommitLogModel> model(commitModel());
    callServerThen(
        this, tr("Changing the message of commit %1").arg(key),
        [connection, key, message] { connection->EditCommitMessage(key, message); },
        [this, model, key, typed = *text](const ServerAnswer& answer) {
            button_editCommitMessage->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                // A text the server did not take is asked for again as typed, so that it is not lost.
                askUser(QMessageBox::Critical, this, tr("Error"), tr("Changing the commit message failed."), QMessageBox::Ok,
                        QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
                askAndStoreMessage(key, typed);
                return;
            }
            if (!model) return;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex at = model->index(row, 0);
                if (model->ItemFromIndex(at)->getKey() != key) continue;
                const QModelIndex messageCell = model->index(row, 2);
                model->setData(messageCell, typed, Qt::EditRole);
                // The box shows the commit current in the table, which the user may have changed.
                QModelIndex current = tbl_commits->currentIndex();
                if (m_proxy && current.isValid()) current = m_proxy->mapToSource(current);
                if (current.row() == row && current.model() == model.data()) textEdit_CommitMessage->ShowDetails(messageCell);
                return;
            }
        });
}

CommitsDialog::CommitsDialog(QWidget* parent) : KYRDialog(parent, KYRDialog::DefaultButtons, true) {
    setWindowTitle(tr("Commits"));
    m_content = new CommitsWidget(this);
    SetContentWidget(m_content);
}

bool ShowFeatureCommits(QWidget* parent, const FeatureDesc& feature) {
    auto* catalog = Catalog::getInstance();
    CommitLogModel model;
    model.setCommits(catalog->getMainConnection()->ListCommitsByFeature(feature));
    const Id before = catalog->getActiveCommitKey();
    model.setActiveCommit(before);
    CommitsDialog dialog(parent);
    dialog.mainwidget()->setCommitModel(&model);
    QObject::connect(&model, &CommitLogModel::activeCommitChanged, dialog.mainwidget(),
                     &CommitsWidget::updateSelectionToActiveCommit);
    dialog.mainwidget()->updateSelectionToActiveCommit();
    if (execDialog(dialog) != 1) return false;
    const Id chosen = model.getActiveCommitKey();
    if (chosen == -1 || chosen == before) return false;
    auto* global = catalog->getGlobalCommitLogModel();
    if (!global) return false;
    global->setActiveCommit(chosen);
    return true;
}

}  // namespace KYR::ClientGUI
