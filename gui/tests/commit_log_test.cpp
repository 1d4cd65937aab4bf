// The commit log over the fake server: newest first, one active commit, the detail lines of a
// commit, and message edits that the server stores or refuses.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/exceptions.h"

#include "screenshot_support.h"
#include "support.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QDir>
#include <QTest>

#include <boost/make_shared.hpp>
#include <QHeaderView>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// Builds a commit by hand so the model can be tested without a server. The time is in milliseconds
// since the epoch, and an empty user name is allowed; the model then shows a substitute.
CommitDescPtr record(KYR::Id key, std::int64_t ms, const std::string& message, const std::string& user) {
    auto c = boost::make_shared<CommitDesc>();
    c->key = key;
    c->timestampMs = ms;
    c->message = message;
    c->userName = user;
    return c;
}

// Runs the model on a hand-made list, with neither server nor catalog. The columns read here are 0
// for the check box, 1 for the time, 2 for the message, 3 for the key and 4 for the user.
TEST(CommitLogModelTest, NewestFirstWithOneActiveCommit) {
    CommitLogModel model;
    auto list = makeList<CommitDesc>();
    // The records go in as 1, 3, 2, which is neither ascending nor descending, so the expected 3,
    // 2, 1 can only come from the model's own sorting. Keys 3 and 2 share the time 3000, and the
    // larger key has to come first.
    list->push_back(record(1, 1000, "first", "alice"));
    list->push_back(record(3, 3000, "third\nwith details", "bob"));
    list->push_back(record(2, 3000, "same time, smaller key", ""));
    // The spy has to exist before the commits are set, because the one signal expected below is
    // sent while the list is loaded and the newest commit becomes active.
    QSignalSpy changed(&model, &CommitLogModel::activeCommitChanged);
    model.setCommits(list);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(changed.count(), 1);
    std::vector<qlonglong> keys;
    for (int r = 0; r < 3; ++r) keys.push_back(model.data(model.index(r, 3)).toLongLong());
    EXPECT_EQ(keys, (std::vector<qlonglong>{3, 2, 1}));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Message"));
    // The table shows a message up to its first line break; "with details" stays in the commit but
    // not in the cell.
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("third"));
    // Row 1 is the commit with key 2, recorded with an empty user name, so the model puts its
    // placeholder there.
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), QStringLiteral("deleted_user"));
    // 3000 ms after the epoch, written in UTC with milliseconds.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("1970-01-01T00:00:03.000Z"));
    // The flags are compared as a whole, so an additional one, such as an editable check box cell,
    // would fail here too.
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

    // The newest is active; checking another moves it, unchecking never clears it.
    EXPECT_EQ(model.getActiveCommitKey(), 3);
    EXPECT_TRUE(model.isActiveCommitLatest());
    // Row 2 holds the oldest commit, key 1, because the rows are sorted newest first.
    EXPECT_TRUE(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.getActiveCommitKey(), 1);
    EXPECT_FALSE(model.isActiveCommitLatest());
    // Counts the check marks over the whole table: activating key 1 must also take the mark off
    // key 3, or two rows would look active.
    int checked = 0;
    for (int r = 0; r < 3; ++r) checked += model.data(model.index(r, 0), Qt::CheckStateRole).toInt() == Qt::Checked;
    EXPECT_EQ(checked, 1);
    // The refusal is reported as false, and key 1 stays active because the log has no other row to
    // fall back on.
    EXPECT_FALSE(model.setData(model.index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(model.getActiveCommitKey(), 1);
    // An unchanged message is no change.
    EXPECT_FALSE(model.setData(model.index(0, 2), QStringLiteral("third\nwith details"), Qt::EditRole));
    // A key that no row has leaves no active commit.
    model.setActiveCommit(KYR::Id(99));
    EXPECT_EQ(model.getActiveCommitKey(), -1);
    // Having no active commit counts as viewing the latest state, so a caller that needs an actual
    // commit has to check the key for -1 as well.
    EXPECT_TRUE(model.isActiveCommitLatest());
    EXPECT_FALSE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));

    // With an empty list there is no newest row to activate: the getter gives a null pointer and
    // the key is -1, so callers must test before they dereference.
    CommitLogModel empty;
    empty.setCommits(makeList<CommitDesc>());
    EXPECT_EQ(empty.getActiveCommit(), nullptr);
    EXPECT_EQ(empty.getActiveCommitKey(), -1);
}

// Gives each test a fresh server whose log ends in three known commits. Newest first, row 0 is the
// deletion of w2, row 1 its upload and row 2 the upload of w1. The tests address these rows by
// number, so a write added to or moved in SetUp shifts what they look at.
class CommitLogServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        FeatureClassDetailedDesc cls;
        cls.name = "wells";
        const auto owners = admin->GetOwners();
        // The class takes the first owner the server lists, so the server has to come with at
        // least one.
        cls.owner = owners->front();
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        wells = admin->CreateFeatureClass(cls);
        KYR::Geometry::ClientGeometry g;
        g.name = "w1";
        // The geometry takes its type from the class just created, which keeps the two in
        // agreement if the class type is changed above.
        g.geometryType = wells->getGeomtype();
        g.vertices = {{1, 2, 3}};
        // No commit is named for the upload, and the tests count on each such write appearing as a
        // commit of its own.
        w1 = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        // The same geometry object is sent again, so w2 differs from w1 in its name and not in its
        // vertices.
        g.name = "w2";
        w2 = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        // The description in w2 is kept after the deletion, because a test compares its geometry
        // id with the line shown for the deleted geometry.
        admin->DeleteFeature(*w2, true);
        Catalog::getInstance()->setConnection(admin);
    }
    // The catalog is a singleton that outlives the fixture; without the drop the next test would
    // start with this test's connection and commit log.
    void TearDown() override { Catalog::getInstance()->dropConnections(); }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    FeatureClassDescPtr wells;
    FeatureDescPtr w1, w2;
};

TEST_F(CommitLogServerTest, DetailsNameFeaturesAndDeletedGeometriesAndAreFetchedOnce) {
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    ASSERT_GE(model.rowCount(), 3);
    // Row 0 is the newest: the deletion of w2.
    auto* deletion = model.ItemFromIndex(model.index(0, 0));
    // Taken after the log was loaded, so the difference below counts just the detail reads.
    const int before = server->callCount("ShowCommit");
    const QStringList lines = deletion->getCommitDetailsModel(admin->fork());
    ASSERT_EQ(lines.size(), 1);
    // A deleted geometry is told by its id, not by a feature name and class as an upload is.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<deleted> idgeo %1 (").arg(w2->geometryId))) << lines[0].toStdString();
    // The second request gets another forked connection, yet the call count rises by one in total:
    // the item keeps its lines from the first read and answers from them.
    deletion->getCommitDetailsModel(admin->fork());
    EXPECT_EQ(server->callCount("ShowCommit"), before + 1);
    // The upload of w1 names the feature and its class.
    auto* upload = model.ItemFromIndex(model.index(2, 0));
    const QStringList uploaded = upload->getCommitDetailsModel(admin->fork());
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_TRUE(uploaded[0].startsWith(QStringLiteral("w1 class "))) << uploaded[0].toStdString();
}

TEST_F(CommitLogServerTest, MessageEditsReachTheServerAndRefusalsChangeNothing) {
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    // Row 1 is the upload of w2 and column 2 its message. The index is used again after the edits,
    // which relies on an edit leaving the rows in place.
    const QModelIndex message = model.index(1, 2);
    model.EditCommitMessage(message, QStringLiteral("described again\nsecond line"));
    EXPECT_EQ(model.data(message).toString(), QStringLiteral("described again"));
    // A second model loaded from the server shows that the text was stored there and not just in
    // the edited model. It reads the item's message, since the cell would give the first line
    // alone.
    CommitLogModel reread;
    reread.LoadCommitsFromNetwork();
    EXPECT_EQ(reread.ItemFromIndex(reread.index(1, 0))->getMessage(), QStringLiteral("described again\nsecond line"));

    // The fault hits the next call alone. The exception passes through the model to the caller,
    // and the row must still show the earlier text, so the model may not change before the server
    // has accepted.
    server->failNextWith<ex::PermissionDenied>("EditCommitMessage", "Only the author may change the message of a commit.");
    EXPECT_THROW(model.EditCommitMessage(message, QStringLiteral("not mine")), ex::PermissionDenied);
    EXPECT_EQ(model.data(message).toString(), QStringLiteral("described again"));
}

TEST_F(CommitLogServerTest, CommitsViewScreenshot) {
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    QTableView view;
    view.setObjectName(QStringLiteral("commitListWidget"));
    view.setModel(&model);
    view.resize(640, 200);
    view.show();
    // The picture is compared with what the view draws, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = KYR::ClientGUI::testing::screenshot(view, QStringLiteral("commits.png"));
    // The picture shows the column titles and the commit rows as the view draws them.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, view, *view.horizontalHeader()));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, view, *view.viewport()));
}

// The dialog lists the commits of one feature in a model of its own, and the choice made there has
// to reach the catalog's log, which the views follow.
TEST_F(CommitLogServerTest, TheFeatureDialogMovesTheGlobalActiveCommit) {
    using KYR::ClientGUI::testing::PrompterScope;
    KYR::Geometry::ClientGeometry g;
    g.name = "w1";
    g.geometryType = wells->getGeomtype();
    g.vertices = {{4, 5, 6}};
    // Gives w1 a second version, so two commits belong to it: its upload in SetUp and this update,
    // which is now the newest commit of the whole log.
    admin->InstantUpdateFeature(g, w1->geometryId, *wells, KYR::kInvalidId, false);
    auto* catalog = Catalog::getInstance();
    // The log is fetched anew so that it includes the update, and the server's answers are taken
    // in before the model is asked for.
    catalog->resetGlobalCommitLogModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* global = catalog->getGlobalCommitLogModel();
    const auto newest = global->getActiveCommitKey();
    const auto ofW1 = admin->ListCommitsByFeature(*w1);
    ASSERT_EQ(ofW1->size(), 2u);
    // Of the two commits of w1 one is the newest overall, so the loop is left with the key of the
    // upload.
    KYR::Id older = -1;
    for (const auto& c : *ofW1)
        if (c->getKey() != newest) older = c->getKey();
    PrompterScope prompter;
    // The answer is queued before the dialog opens, because the prompter runs it in place of a
    // user while the call below is still waiting. The cast relies on the next dialog being the
    // commits dialog.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* widget = static_cast<CommitsDialog&>(d).mainwidget();
        auto* model = widget->commitModel();
        EXPECT_EQ(model->rowCount(), 2);
        EXPECT_EQ(model->getActiveCommitKey(), newest);
        // The row is looked up by key, so the test does not depend on where the dialog lists the
        // older commit.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->ItemFromIndex(model->index(r, 0))->getKey() == older) {
                EXPECT_TRUE(model->setData(model->index(r, 0), Qt::Checked, Qt::CheckStateRole));
            }
        }
        // 1 is the value of QDialog::Accepted, so the dialog counts as confirmed and the choice is
        // applied.
        return 1;
    });
    EXPECT_TRUE(ShowFeatureCommits(nullptr, *w1));
    EXPECT_EQ(catalog->getGlobalCommitLogModel()->getActiveCommitKey(), older);
    EXPECT_FALSE(catalog->isActiveCommitLatest());
}

// The commit log goes with the connection it was loaded over: once the connections are dropped
// no older commit of that server stays active for the views, and a view showing the log is left
// with no rows rather than with a deleted model.
TEST_F(CommitLogServerTest, DroppedConnectionsTakeTheCommitLogAndItsActiveCommitAlong) {
    auto* catalog = Catalog::getInstance();
    catalog->resetGlobalCommitLogModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* global = catalog->getGlobalCommitLogModel();
    ASSERT_GE(global->rowCount(), 3);
    // Row 2 is not the newest commit, so the catalog really has an older state to forget; with the
    // newest active, the checks after the drop would prove less.
    const KYR::Id older = global->ItemFromIndex(global->index(2, 0))->getKey();
    global->setActiveCommit(older);
    ASSERT_EQ(catalog->viewedCommitKey(), older);
    CommitsWidget shown;
    shown.resetFromGlobalCommitLogModel();
    ASSERT_EQ(shown.tbl_commits->model()->rowCount(), global->rowCount());
    // Created after the log was loaded and shown, so it counts the resets caused by dropping the
    // connections.
    QSignalSpy reset(catalog, &Catalog::GlobalCommitLogModelReseted);

    catalog->dropConnections();
    EXPECT_EQ(catalog->getGlobalCommitLogModel(), nullptr);
    EXPECT_EQ(catalog->viewedCommitKey(), KYR::kInvalidId);
    // The admin connection is still held by the fixture and can be passed, but without an active
    // commit there are no later features to report.
    EXPECT_TRUE(catalog->featuresAfterActiveCommit(*admin)->empty());
    EXPECT_EQ(reset.count(), 1);
    // The test has not touched the widget since the drop, so its table must have let go of the old
    // model by itself.
    EXPECT_EQ(shown.tbl_commits->model()->rowCount(), 0);
    // Resetting while the catalog has no log must work too and leave a table model with no rows.
    shown.resetFromGlobalCommitLogModel();
    EXPECT_EQ(shown.tbl_commits->model()->rowCount(), 0);

    // A second drop has nothing more to forget.
    catalog->dropConnections();
    // The spy counts from before the first drop, so 1 means that the second sent no signal.
    EXPECT_EQ(reset.count(), 1);
}

TEST_F(CommitLogServerTest, TheCommitsWidgetShowsDetailsAndEditsTheMessage) {
    using KYR::ClientGUI::testing::PrompterScope;
    using KYR::ClientGUI::testing::waitFor;
    // The details are read by a background job, which needs a connection of its own; the fixture
    // sets just the main one.
    Catalog::getInstance()->setThreadConnection(admin->fork());
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    CommitsWidget widget;
    widget.setCommitModel(&model);
    widget.resize(640, 420);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.updateSelectionToActiveCommit();
    // Waits for the job to end as well as for the line, so that nothing is still running when the
    // message is edited.
    ASSERT_TRUE(waitFor([&] {
        return widget.listView_CommitDetails->count() == 1 && TaskManager::getInstance()->runningTaskCount() == 0;
    }));
    // The active commit is the newest one, the deletion of w2, hence one line for a deleted
    // geometry.
    EXPECT_TRUE(widget.listView_CommitDetails->item(0)->text().startsWith(QStringLiteral("<deleted> idgeo ")));
    EXPECT_TRUE(widget.textEdit_CommitMessage->toPlainText().startsWith(QStringLiteral("Commit: %1\n").arg(model.getActiveCommitKey())));
    PrompterScope prompter;
    // The answer has to be queued before the click, since the click itself opens the question.
    prompter->textAnswers.push_back(QStringLiteral("w2 removed"));
    widget.button_editCommitMessage->click();
    // The message is read back over the admin connection, not from the model, to see what the
    // server stored.
    const auto commits = admin->ListCommits();
    std::string stored;
    for (const auto& c : *commits)
        if (c->getKey() == model.getActiveCommitKey()) stored = c->getMessage();
    EXPECT_EQ(stored, "w2 removed");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(widget.textEdit_CommitMessage->toPlainText().endsWith(QStringLiteral("w2 removed")));
    // The picture shows the commit's feature list and the edit button at their places.
    const QImage shot = KYR::ClientGUI::testing::screenshot(widget, QStringLiteral("commits_widget.png"));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, widget, *widget.listView_CommitDetails));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, widget, *widget.button_editCommitMessage));
}

// The message edit asks with a box of several lines; cancelling or clearing the text sends
// nothing, the same text is sent but changes nothing in the table, a new text shows in both.
// A failed or cancelled details read of another commit says why the list shows none; a failed
// read of the commit shown keeps its lines.
TEST_F(CommitLogServerTest, EditingAMessageSendsOnlyATextAndAFailedDetailsReadOfAnotherCommitSaysSo) {
    using KYR::ClientGUI::testing::PrompterScope;
    using KYR::ClientGUI::testing::waitFor;
    Catalog::getInstance()->setThreadConnection(admin->fork());
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    CommitsWidget widget;
    widget.setCommitModel(&model);
    widget.updateSelectionToActiveCommit();
    ASSERT_TRUE(waitFor([&] {
        return widget.listView_CommitDetails->count() == 1 && TaskManager::getInstance()->runningTaskCount() == 0;
    }));
    const KYR::Id key = model.getActiveCommitKey();
    // Taken from the item, because the cell gives the first line alone and would not be the same
    // text if the message had several.
    const QString before = model.ItemFromIndex(model.IndexFromItem(model.getActiveCommit()))->getMessage();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    PrompterScope prompter;
    struct Case {
        // No value stands for a cancelled box, an empty string for one confirmed without text;
        // both must end without a call.
        std::optional<QString> answer;
        int sent;  // calls of EditCommitMessage
        int changes;
    } cases[] = {{std::nullopt, 0, 0}, {QString(), 0, 0}, {before, 1, 0}, {QStringLiteral("first\nsecond"), 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer->toStdString() : "cancelled");
        // Both counters run on through the cases, so each case compares with its own starting
        // values. For the unchanged text the calls rise by 1 and the table changes by 0; for the
        // new text both rise by 1.
        const int calls = server->callCount("EditCommitMessage");
        const int seen = changed.count();
        prompter->textAnswers.push_back(c.answer);
        widget.editCommitMessage();
        // The prompter records the question even when the answer is a cancel, so the box can be
        // checked in each case.
        ASSERT_FALSE(prompter->texts.empty());
        EXPECT_EQ(prompter->texts.back().title, QStringLiteral("Edit Commit Message"));
        EXPECT_EQ(prompter->texts.back().label, QStringLiteral("Commit Message:"));
        EXPECT_TRUE(prompter->texts.back().multiLine);
        EXPECT_EQ(server->callCount("EditCommitMessage") - calls, c.sent);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(changed.count() - seen, c.changes);
    }
    const QModelIndex row = model.IndexFromItem(model.getActiveCommit());
    EXPECT_EQ(model.data(model.index(row.row(), 2)).toString(), QStringLiteral("first"));
    EXPECT_EQ(widget.textEdit_CommitMessage->toPlainText(), QStringLiteral("Commit: %1\n\nfirst\nsecond").arg(key));

    // Kept as the mark of the commit shown first: the later steps compare with it to tell whether
    // its lines were replaced or kept.
    const QString line = widget.listView_CommitDetails->item(0)->text();
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("ShowCommit", "no details");
    QModelIndex other;
    // Stops at the first row with another key. The newest commit is active in row 0, so this finds
    // row 1.
    for (int r = 0; r < model.rowCount() && !other.isValid(); ++r)
        if (model.ItemFromIndex(model.index(r, 0))->getKey() != key) other = model.index(r, 0);
    ASSERT_TRUE(other.isValid());
    const KYR::Id otherKey = model.ItemFromIndex(other)->getKey();
    widget.listView_CommitDetails->ShowDetails(other);
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    // The lines of the commit shown before are not left under the other one: the list says why it
    // shows none.
    ASSERT_EQ(widget.listView_CommitDetails->count(), 1);
    EXPECT_NE(widget.listView_CommitDetails->item(0)->text(), line);
    EXPECT_EQ(widget.listView_CommitDetails->item(0)->text(),
              QStringLiteral("The details of commit %1 could not be read.").arg(otherKey));
    // So does a read that "cancel all" stops before a pool thread takes it up.
    const int reads = server->callCount("ShowCommit");
    {
        // The pool is held so that the read stays queued. The order matters: the read is
        // requested, then interrupted, and the pool is released last; released earlier, the job
        // could reach the server before the interruption.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        widget.listView_CommitDetails->ShowDetails(other);
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    EXPECT_EQ(server->callCount("ShowCommit"), reads);
    ASSERT_EQ(widget.listView_CommitDetails->count(), 1);
    // An interrupted read has wording of its own, distinct from the failed one above, and the
    // unchanged call count shows that the server was not asked.
    EXPECT_EQ(widget.listView_CommitDetails->item(0)->text(),
              QStringLiteral("The details of commit %1 are not read.").arg(otherKey));
    // A failed read of the commit shown keeps its lines: an empty list would say it changed nothing.
    widget.listView_CommitDetails->ShowDetails(model.IndexFromItem(model.getActiveCommit()));
    // The first commit's line has to be back before the next step, because lines are kept just for
    // the commit that is being shown.
    ASSERT_TRUE(waitFor([&] {
        return TaskManager::getInstance()->runningTaskCount() == 0 && widget.listView_CommitDetails->item(0)->text() == line;
    }));
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("ShowCommit", "no details");
    widget.listView_CommitDetails->ShowDetails(model.IndexFromItem(model.getActiveCommit()));
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(widget.listView_CommitDetails->item(0)->text(), line);
}

// A message the server did not take is asked for again with the text typed, after the box that
// tells why; cancelled then, the commit keeps its message.
TEST_F(CommitLogServerTest, AMessageEditThatFailsAsksAgainWithTheTypedText) {
    using KYR::ClientGUI::testing::PrompterScope;
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    CommitsWidget widget;
    widget.setCommitModel(&model);
    widget.updateSelectionToActiveCommit();
    const KYR::Id key = model.getActiveCommitKey();
    // Asks the server afresh on each call, so it tells the stored message whatever the model or
    // the widget shows. An unknown key gives an empty string.
    const auto storedMessage = [&] {
        const auto commits = admin->ListCommits();
        for (const auto& c : *commits)
            if (c->getKey() == key) return c->getMessage();
        return std::string();
    };
    PrompterScope prompter;
    const QString first = QStringLiteral("a long story\nof two lines");
    struct Case {
        const char* what;
        std::function<void()> inject;
        QString typed;
        bool sendAgain;  // else the second question is cancelled
    };
    // The cases build on each other: the first stores its text at the second attempt, and the
    // second, refused and then cancelled, must leave that text in place. That is why both end with
    // the same expected message.
    const std::vector<Case> cases{
        {"connection lost, sent again", [&] { server->failNextWith<ex::NoConnection>("EditCommitMessage", "server gone"); },
         first, true},
        {"refused, then cancelled", [&] { server->failNextWith<ex::PermissionDenied>("EditCommitMessage", "not yours"); },
         QStringLiteral("another story"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.inject();
        const std::size_t asked = prompter->texts.size();
        const std::size_t told = prompter->messages.size();
        // Assigning replaces whatever answers were left over. The first answer is the text typed;
        // the second either sends it again or, without a value, cancels.
        prompter->textAnswers = {c.typed, c.sendAgain ? std::optional<QString>(c.typed) : std::nullopt};
        widget.editCommitMessage();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // One edit asks twice, before and after the failure, and reports once: neither the
        // successful repeat nor the cancel brings a further message.
        ASSERT_EQ(prompter->texts.size() - asked, 2u);
        // The second box has to open with the text just typed, not with the stored message, or the
        // user would lose what they wrote.
        EXPECT_EQ(prompter->texts.back().text, c.typed);
        ASSERT_EQ(prompter->messages.size() - told, 1u);
        EXPECT_TRUE(prompter->messages.back().text.startsWith(QStringLiteral("Changing the commit message failed.")));
        // Stored when sent again; a cancel keeps what was stored before.
        EXPECT_EQ(storedMessage(), first.toStdString());
    }
}

}  // namespace
