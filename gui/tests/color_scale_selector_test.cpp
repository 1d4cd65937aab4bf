// The theme selectors: "[Native]" first, two selectors on one model in step, one report per choice.

#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_scale_editor.h"

#include "support.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

// Drives the theme selector's combo box and its edit button against a fake server. A choice in a
// box goes to the ThemesModel the selectors share, which emits CurrentThemeChanged; the
// connections made in the first test carry that signal to setCurrentThemePosition, so the other
// box follows. Both tests fill the model with refreshFromNetwork before handing it to a selector.
// The second test also sets up the Catalog and empties it again at its end.
TEST(DynamicColorScaleSelectorTest, TwoSelectorsOnOneModelStayInStep) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    for (const char* label : {"rocks", "ages"}) {
        DynamicColorScalePtr scale(new DynamicDiscreteScale());
        scale->setLabel(label);
        admin->CreateUpdateDynamicColorScale(scale);
    }
    auto model = std::make_shared<ThemesModel>();
    model->refreshFromNetwork(admin);
    DynamicColorScaleSelector main, models;
    for (auto* selector : {&main, &models}) {
        selector->setThemesModel(model);
        selector->setThemesModel(model);  // twice: still one report per choice
        QObject::connect(model.get(), &ThemesModel::CurrentThemeChanged, selector,
                         &DynamicColorScaleSelector::setCurrentThemePosition);
    }
    // "[Native]" at row 0 plus the two stored scales; row 2, chosen below, is therefore a stored
    // theme.
    ASSERT_EQ(main.comboBox()->count(), 3);
    EXPECT_EQ(main.comboBox()->itemText(0), "[Native]");
    EXPECT_EQ(main.comboBox()->currentIndex(), 0);

    // The spy starts after the setup, so its count holds just the choices made from here on.
    QSignalSpy changed(model.get(), &ThemesModel::CurrentThemeChanged);
    main.comboBox()->setCurrentIndex(2);
    // Choosing a stored theme leads to a single GetDynamicColorScale call, although two selectors
    // share the model.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->getCurrentTheme(), 2);
    EXPECT_EQ(models.comboBox()->currentIndex(), 2);
    EXPECT_EQ(server->callCount("GetDynamicColorScale"), 1);
    // Going back to "[Native]" needs no server answer: the signal and the other box are checked
    // right after the call.
    models.comboBox()->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(main.comboBox()->currentIndex(), 0);

    DynamicColorScaleSelector lonely;  // without a model a choice changes nothing
    lonely.comboBox()->addItem("x");
    EXPECT_EQ(changed.count(), 2);
}

TEST(DynamicColorScaleSelectorTest, TheEditButtonOpensTheThemeEditor) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    DynamicColorScalePtr rocks(new DynamicDiscreteScale());
    rocks->setLabel("rocks");
    rocks->setRegEx("rock");
    admin->CreateUpdateDynamicColorScale(rocks);
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setAccessLevels(admin->ListAccessLevels());
    auto model = std::make_shared<ThemesModel>();
    model->refreshFromNetwork(admin);
    catalog->setThemesModel(model);
    DynamicColorScaleSelector selector;
    selector.setThemesModel(model);
    auto* edit = selector.findChild<QPushButton*>("pushButton_editDCS");
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isEnabled());

    // "[Native]": a new theme.
    edit->click();
    auto dialogs = selector.findChildren<EditColorScalesDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.front()->windowTitle(), "Create a Theme");
    EXPECT_FALSE(dialogs.front()->getMainWidget()->listView_colorScales->currentIndex().isValid());
    dialogs.front()->close();
    // Deferred deletions wait for an event loop. Without this call the closed dialog would still
    // be found as a child of the selector, and the count of one below would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(selector.findChildren<EditColorScalesDialog*>().isEmpty());

    // A stored theme is selected for editing.
    selector.comboBox()->setCurrentIndex(1);
    edit->click();
    dialogs = selector.findChildren<EditColorScalesDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.front()->windowTitle(), "Edit Colorscales");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(dialogs.front()->getMainWidget()->definition()->lineEdit_interpretationLabel->text(), "rocks");
    dialogs.front()->close();
    // The catalog outlives this test, so the model and the connection are taken out of it before
    // they go away.
    catalog->setThemesModel(nullptr);
    catalog->dropConnections();
}

}  // namespace
