// An element of the model tree expanded while the stand-in holds the read of its children, in
// the main window's model tree and in a model tree dialog: the wait shows with Stop in the window
// the user expanded it in (and not in the other), Stop ends it at once with no rows added and the
// element shown collapsed again, the answer that comes later adds none, and the next expansion
// shows the children.

#include "held_call_walk.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::Id;

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }

/// The Stop of the visible sign in `window` whose text starts with `label`; null when none.
QPushButton* signStop(const QWidget* window, const QString& label) {
    for (QWidget* sign : serverWaitSigns(window)) {
        const auto* text = sign->findChild<QLabel*>();
        if (sign->isVisible() && text && text->text().startsWith(label))
            return sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    }
    return nullptr;
}

struct WindowCase {
    const char* name;
    bool dialog;
};
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class HeldModelTreeExpandTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(HeldModelTreeExpandTest, TheWaitShowsWithStopInTheWindowExpandedInAndALateAnswerAddsNoRow) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "expanded_points", KYR::Geometry::GeometryTypes::PointSet);
    const Id owner = ownId(*w.admin);
    const Id topLink =
        w.admin->CreateLinkAdjacency(0, makeElement(*w.admin, "held_top", owner)->id, LinkTargetType::Element, owner, 0)->linkId;
    w.admin->CreateLinkAdjacency(topLink, makeElement(*w.admin, "held_child", owner)->id, LinkTargetType::Element, owner, 0);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));

    std::unique_ptr<ModelTreeDialog> dialog;
    DiVaTreeView* view = w->modelTreeView;
    QWidget* other = nullptr;
    if (GetParam().dialog) {
        dialog = std::make_unique<ModelTreeDialog>(w.window.get());
        dialog->setModal(false);
        view = dialog->mainwidget();
        view->setModel(divaModel());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        other = w.window.get();
    } else {
        w->ShowTab(QtClientMainWindow::ModelsTab);
        w->activateWindow();
    }
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == view->window(); }, 5000));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    const QModelIndex top = divaModel()->ResolveVisible(topLink);
    ASSERT_TRUE(top.isValid());
    ASSERT_TRUE(divaModel()->canFetchMore(top));
    kyr_api3_conformance::holdCallsAgain();

    const QString label = QStringLiteral("Loading the model tree below held_top");
    {
        HeldCallWatchdog watchdog;
        view->expand(top);
        QPushButton* stop = nullptr;
        EXPECT_TRUE(waitFor([&] { return (stop = signStop(view->window(), label)) != nullptr; }, kQuickServerAnswerMs))
            << "the window expanded in shows no wait with Stop";
        if (other) { EXPECT_EQ(signStop(other, label), nullptr) << "the wait shows in another window"; }
        ASSERT_TRUE(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return signStop(view->window(), label) == nullptr; }, kWaitClosesWithinMs))
            << "Stop did not end the wait";
        EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        EXPECT_EQ(divaModel()->rowCount(top), 0) << "rows were added by a stopped read";
        EXPECT_TRUE(divaModel()->canFetchMore(top)) << "the stopped element does not stay unread";
        // The view is true to the server: no element shows expanded with no children.
        EXPECT_FALSE(view->isExpanded(top)) << "the stopped element stays expanded with no rows";
        watchdog.release();
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(200);
    EXPECT_TRUE(divaModel()->canFetchMore(top)) << "the late answer loaded the element";
    EXPECT_EQ(divaModel()->rowCount(top), 0) << "the late answer added the rows";
    EXPECT_TRUE(w.prompter->messages.empty()) << "the late answer showed a box";

    // The next expansion, the expander's click, shows the child.
    kyr_api3_conformance::releaseHeldCalls();
    EXPECT_FALSE(view->isExpanded(top));
    view->expand(top);
    ASSERT_TRUE(waitFor([&] { return !divaModel()->canFetchMore(top) && StandInMainWindow::idle(); }, 20000));
    ASSERT_EQ(divaModel()->rowCount(top), 1);
    EXPECT_EQ(divaModel()->indexToItem(divaModel()->index(0, 0, top))->getName(), QStringLiteral("held_child"));
    EXPECT_TRUE(view->isExpanded(top));
}

INSTANTIATE_TEST_SUITE_P(Held, HeldModelTreeExpandTest,
                         ::testing::Values(WindowCase{"MainWindow", false}, WindowCase{"ModelTreeDialog", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
