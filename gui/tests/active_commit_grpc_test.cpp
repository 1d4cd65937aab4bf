// The views at an older active commit, against the stand-in over TLS: a class whose three
// commits each added a feature; with the second commit ticked active on the Commits tab the class
// table counts, the feature browser lists and a download takes what that commit held, and back
// at the latest commit everything is shown again.

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/main_window/data_tree.h"

#include "class_table_support.h"
#include "conformance.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTableWidget>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>
#include <set>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

int classCount(QtClientMainWindow& window, const QString& className) {
    const int row = classRow(window, className);
    if (row < 0) return -1;
    auto* item = window.tbl_featureList->item(row, 4);
    return item ? item->data(Qt::DisplayRole).toInt() : -1;
}

/// Ticks the "Active" box of the commit with `message` on the Commits tab with a click.
bool tickCommit(QtClientMainWindow& window, const QString& message) {
    auto* view = window.commitListWidget->tbl_commits;
    auto* model = view->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 2).data().toString() != message) continue;
        const QModelIndex box = model->index(r, 0);
        view->scrollTo(box);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(box);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect indicator = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, indicator.center());
        return box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    return false;
}

/// The names of the features that the browser lists.
std::set<std::string> browsedNames(SelectFeaturesDialog& browser) {
    std::set<std::string> names;
    auto* model = browser.content()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (const auto desc = model->GetDesc(model->index(r, 0))) names.insert(desc->getName());
    return names;
}

/// Opens the class's feature browser with Enter on its row; null when it does not come.
SelectFeaturesDialog* browseClass(QtClientMainWindow& window, const QString& className) {
    auto* table = window.tbl_featureList;
    const int row = classRow(window, className);
    if (row < 0) return nullptr;
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentCell(row, 1);
    QTest::keyClick(table, Qt::Key_Return);
    SelectFeaturesDialog* browser = nullptr;
    waitFor([&] {
        // A browser closed before may still be there, hidden, until it is deleted.
        browser = nullptr;
        for (auto* shown : window.findChildren<SelectFeaturesDialog*>())
            if (shown->isVisible()) browser = shown;
        return browser && StandInMainWindow::idle();
    }, 30000);
    return browser && browser->isVisible() ? browser : nullptr;
}

void closeBrowser(QtClientMainWindow& window, SelectFeaturesDialog* browser) {
    QTest::keyClick(browser, Qt::Key_Escape);
    waitFor([&] { return !window.findChild<SelectFeaturesDialog*>() || !browser->isVisible(); });
}

TEST(ActiveCommitGrpcTest, AnOlderActiveCommitIsWhatTheCountTheBrowserAndTheDownloadShow) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "dated_wells";
    def.setGeomtype(G::GeometryTypes::PointSet);
    def.setSrs(G::SRS::FromKYRSRSID(25832));
    const auto cls = admin->CreateFeatureClass(def);
    std::vector<FeatureDescPtr> wells;
    std::vector<Id> commits;
    for (int i = 1; i <= 3; ++i) {
        const Id commit = admin->BeginCommit("well " + std::to_string(i));
        commits.push_back(commit);
        G::ClientGeometry g;
        g.name = "dw" + std::to_string(i);
        g.vertices = {{500000.0 + 100 * i, 5500000, 10}, {500050.0 + 100 * i, 5500050, 20}};
        wells.push_back(admin->UploadNewFeature(g, *cls, commit, false));
    }

    ConsoleRecorder console;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const QString name = QStringLiteral("dated_wells");
    EXPECT_EQ(classCount(*window.get(), name), 3);

    // Commit 2 of 3 active: the class holds the first two wells.
    ASSERT_TRUE(tickCommit(*window.get(), QStringLiteral("well 2")));
    {
        std::set<std::string> later;
        const auto created = admin->ListFeaturesCreatedAfterCommit(commits[1]);
        for (const auto& f : *created) later.insert(f->getName());
        EXPECT_EQ(later, (std::set<std::string>{"dw3"})) << Catalog::getInstance()->getActiveCommitKey() << " " << commits[1];
    }
    EXPECT_FALSE(Catalog::getInstance()->isActiveCommitLatest());
    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && classCount(*window.get(), name) == 2; }))
        << classCount(*window.get(), name);

    SelectFeaturesDialog* browser = browseClass(*window.get(), name);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browsedNames(*browser), (std::set<std::string>{"dw1", "dw2"}));
    closeBrowser(*window.get(), browser);

    // A download of the ticked class takes the two wells of that commit, and only them.
    ASSERT_TRUE(tickClass(*window.get(), name));
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 2; }))
        << selection->selectionTable->model()->rowCount();
    std::set<std::string> offered;
    const auto checked = Catalog::getInstance()->getFeatureSelectionModel()->getFeatures();
    ASSERT_TRUE(checked);
    for (const auto& f : *checked) offered.insert(f->getName());
    EXPECT_EQ(offered, (std::set<std::string>{"dw1", "dw2"}));
    ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::KML));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers.push_back(out.path());
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    QStringList written;
    EXPECT_TRUE(waitFor([&] {
        written = QDir(out.path()).entryList({QStringLiteral("*.kml")});
        return StandInMainWindow::idle() && written.size() == 2;
    }, 60000)) << written.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(written.filter(QStringLiteral("dw3")).isEmpty()) << written.join(QLatin1Char(' ')).toStdString();

    // The server answers at the commit the request names: the state of the first well at the
    // second commit, and no third well there.
    QTemporaryDir direct;
    EXPECT_NO_THROW(admin->SaveFeatureStreamed(direct.path().toStdString(), *wells[0], RequestFormats::KML, {}, {}, false, 0,
                                               std::nullopt, {}, std::nullopt, commits[1], std::nullopt, std::nullopt));
    EXPECT_THROW(admin->SaveFeatureStreamed(direct.path().toStdString(), *wells[2], RequestFormats::KML, {}, {}, false, 0,
                                            std::nullopt, {}, std::nullopt, commits[1], std::nullopt, std::nullopt),
                 KYR::exceptions::KYRRuntimeException);

    // Back at the latest commit the class holds all three again.
    ASSERT_TRUE(tickCommit(*window.get(), QStringLiteral("well 3")));
    EXPECT_TRUE(Catalog::getInstance()->isActiveCommitLatest());
    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && classCount(*window.get(), name) == 3; }));
    browser = browseClass(*window.get(), name);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->content()->model()->rowCount(), 3);
    closeBrowser(*window.get(), browser);
}

/// The names of the features the data tree lists under the class `name`; null when the class is
/// not loaded there.
std::optional<std::set<std::string>> treeNames(QtClientMainWindow& window, const std::string& name) {
    for (auto* owner : window.dataTreeModel()->rootNode()->ownerItems())
        for (auto* cls : owner->featureClassItems()) {
            if (cls->classDesc.getName() != name) continue;
            if (!cls->isFetched() || cls->fetching) return std::nullopt;
            std::set<std::string> names;
            for (int i = 0; i < cls->childCount(); ++i)
                if (auto* f = dynamic_cast<DataTree::FeatureItem*>(cls->child(i)); f && f->feature)
                    names.insert(f->feature->getName());
            return names;
        }
    return std::nullopt;
}

TEST(ActiveCommitGrpcTest, TheDataTreeFollowsTheActiveCommit) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "tree_wells";
    def.setGeomtype(G::GeometryTypes::PointSet);
    def.setSrs(G::SRS::FromKYRSRSID(25832));
    const auto cls = admin->CreateFeatureClass(def);
    for (int i = 1; i <= 3; ++i) {
        const Id commit = admin->BeginCommit("tree well " + std::to_string(i));
        G::ClientGeometry g;
        g.name = "tw" + std::to_string(i);
        g.vertices = {{500000.0 + 100 * i, 5500000, 10}, {500050.0 + 100 * i, 5500050, 20}};
        admin->UploadNewFeature(g, *cls, commit, false);
    }

    ConsoleRecorder console;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    // The class is loaded in the data tree at the latest commit.
    window->treeView_kyrData->fetchAndExpandToAllFeature();
    ASSERT_TRUE(waitFor([&] { return window->dataTreeModel()->allFeaturesHaveBeenFetched() && StandInMainWindow::idle(); }));
    const std::set<std::string> all{"tw1", "tw2", "tw3"};
    EXPECT_EQ(treeNames(*window.get(), "tree_wells"), all);

    // At commit 2 of 3 the loaded class lists the first two wells, back at 3 all of them.
    const std::vector<std::pair<QString, std::set<std::string>>> steps{
        {QStringLiteral("tree well 2"), {"tw1", "tw2"}}, {QStringLiteral("tree well 3"), all}};
    for (const auto& [message, expected] : steps) {
        ASSERT_TRUE(tickCommit(*window.get(), message)) << message.toStdString();
        std::optional<std::set<std::string>> shown;
        EXPECT_TRUE(waitFor([&] {
            shown = treeNames(*window.get(), "tree_wells");
            return StandInMainWindow::idle() && shown == expected;
        })) << message.toStdString() << ": " << (shown ? shown->size() : 0);
    }
}

}  // namespace
