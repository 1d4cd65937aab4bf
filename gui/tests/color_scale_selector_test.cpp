// The theme selectors: "[Native]" first, two selectors on one model in step, one report per choice.

#include "kyr_gui/color_models.h"
#include "kyr_gui/color_scale_selector.h"

#include "support.h"

#include <QComboBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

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
    ASSERT_EQ(main.comboBox()->count(), 3);
    EXPECT_EQ(main.comboBox()->itemText(0), "[Native]");
    EXPECT_EQ(main.comboBox()->currentIndex(), 0);

    QSignalSpy changed(model.get(), &ThemesModel::CurrentThemeChanged);
    main.comboBox()->setCurrentIndex(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->getCurrentTheme(), 2);
    EXPECT_EQ(models.comboBox()->currentIndex(), 2);
    EXPECT_EQ(server->callCount("GetDynamicColorScale"), 1);
    models.comboBox()->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(main.comboBox()->currentIndex(), 0);

    DynamicColorScaleSelector lonely;  // without a model a choice changes nothing
    lonely.comboBox()->addItem("x");
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
