// The Commits tab of the main window against the stand-in server: the commits newest first with
// their texts, the details of a commit (its message and the features it touched), and a Refresh
// after another connection committed, which lists the new commit once.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <QTableView>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::Id;

/// The rows of the Commits tab as shown: key, first line of the message, user, active.
struct Row {
    Id key;
    QString label;
    QString user;
    bool active;
    friend bool operator==(const Row&, const Row&) = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.key << " \"" << r.label.toStdString() << "\" " << r.user.toStdString() << (r.active ? " active" : "");
}

std::vector<Row> shownCommits(QtClientMainWindow& window) {
    std::vector<Row> rows;
    const auto* model = window.commitListWidget->tbl_commits->model();
    if (!model) return rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows.push_back({model->index(r, 3).data().toLongLong(), model->index(r, 2).data().toString(),
                        model->index(r, 4).data().toString(),
                        model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked});
    return rows;
}

TEST(CommitHistoryOverGrpcTest, ARefreshListsACommitOfAnotherConnectionOnceAndItsDetailsShowWhatItChanged) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto wells = createClass(*admin, "history_wells", KYR::Geometry::GeometryTypes::PointSet);
    ASSERT_TRUE(wells);
    const Id first = admin->BeginCommit("first survey");
    const Id second = admin->BeginCommit("second survey\nwith a note");

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    window->ShowTab(QtClientMainWindow::CommitsTab);
    const auto before = shownCommits(*window.get());
    ASSERT_GE(before.size(), 2u);
    // Newest first, the newest active; a message shows its first line.
    EXPECT_EQ(before[0], (Row{second, QStringLiteral("second survey"), QStringLiteral("admin"), true}));
    EXPECT_EQ(before[1], (Row{first, QStringLiteral("first survey"), QStringLiteral("admin"), false}));

    // Another connection commits a new well.
    auto other = admin->fork();
    const Id elsewhere = other->BeginCommit("well from the field\nlogged by the crew");
    KYR::Geometry::ClientGeometry g;
    g.name = "field_well";
    g.vertices = {{500000, 5600000, -5}};
    const auto uploaded = other->UploadNewFeature(g, *wells, elsewhere, false);
    ASSERT_TRUE(uploaded);

    window->refresh();
    ASSERT_TRUE(waitFor([&] { return settled() && shownCommits(*window.get()).size() == before.size() + 1; }, 20000))
        << shownCommits(*window.get()).size();
    ASSERT_TRUE(settled());
    const auto after = shownCommits(*window.get());
    int listed = 0;
    for (const auto& r : after) listed += r.key == elsewhere;
    EXPECT_EQ(listed, 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], (Row{elsewhere, QStringLiteral("well from the field"), QStringLiteral("admin"), true}));
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i + 1], (Row{before[i].key, before[i].label, before[i].user, false})) << "row " << i + 1;

    // The details of the new commit: its whole message and the feature it made.
    auto* table = window->commitListWidget->tbl_commits;
    table->selectRow(0);
    auto* message = window->commitListWidget->textEdit_CommitMessage;
    EXPECT_EQ(message->toPlainText(),
              QStringLiteral("Commit: %1\n\nwell from the field\nlogged by the crew").arg(elsewhere));
    auto* details = window->commitListWidget->listView_CommitDetails;
    ASSERT_TRUE(waitFor([&] { return settled() && details->count() == 1; }, 20000)) << details->count();
    EXPECT_TRUE(details->item(0)->text().startsWith(QStringLiteral("field_well class history_wells (")))
        << details->item(0)->text().toStdString();

    // An older commit without versions shows its own message and no lines.
    table->selectRow(1);
    EXPECT_EQ(message->toPlainText(), QStringLiteral("Commit: %1\n\nsecond survey\nwith a note").arg(second));
    EXPECT_TRUE(waitFor([&] { return settled() && details->count() == 0; }, 20000)) << details->count();
}

}  // namespace
