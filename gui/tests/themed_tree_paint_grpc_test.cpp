// The data tree painted by a theme over the stand-in holding the read of the features' values:
// painting asks the server nothing; the values are read by one task with Stop on its row, a
// stopped or failed read is not asked again by the next paint, and a new choice of the theme
// reads them, after which the rows show the theme.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"

#include "grpc_support.h"
#include "gui_thread_calls.h"
#include "held_call_walk.h"
#include "support.h"

#include <QTreeView>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

constexpr char kValuesRead[] = "/KyrStableFeatureApi/GetFeatureAttributeValues";

/// The theme "lithology" over the property "rock"; a feature without a rock takes its blue.
DynamicColorScalePtr lithology() {
    auto scale = boost::make_shared<DynamicDiscreteScale>();
    scale->setLabel("lithology");
    scale->setRegEx("rock");
    scale->setNdvColor({0, 0, 1, 1});
    return scale;
}

/// The row of the feature `name` of the class `className`, loaded first.
QModelIndex featureRow(FeatureDescModel& model, const std::string& className, const std::string& name) {
    const auto classes = model.GetFeatureClasses();
    for (const auto& cls : *classes) {
        if (cls->getName() != className) continue;
        const QModelIndex classIndex = model.FeatureClassToIndex(*cls);
        if (model.canFetchMore(classIndex)) model.fetchMore(classIndex);
        waitFor([&] { return !model.canFetchMore(classIndex) && StandInMainWindow::idle(); });
        for (int row = 0; row < model.rowCount(classIndex); ++row) {
            const QModelIndex index = model.index(row, 0, classIndex);
            if (model.data(index).toString() == QString::fromStdString(name)) return index;
        }
    }
    return {};
}

int runningTasks(const QString& label) {
    int count = 0;
    auto* manager = TaskManager::getInstance();
    for (int row = 0; row < manager->runningTaskCount(); ++row)
        if (manager->data(manager->index(row, 1)).toString().startsWith(label)) ++count;
    return count;
}

TEST(ThemedTreePaintOverGrpcTest, PaintingAsksTheServerNothingAndAStoppedReadIsNotAskedAgainByTheNextPaint) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", kValuesRead});
    kyr_api3_conformance::releaseHeldCalls();
    const auto cls = createClass(*admin, "themed_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    TableAttributeDesc rock;
    rock.name = "rock";
    rock.type = KYR::DataType::Text;
    admin->AppendObjectProperty(*cls, rock, "");
    ASSERT_TRUE(uploadPoints(*admin, *cls, "w1", {{500000, 5500000, 10}}));
    admin->CreateUpdateDynamicColorScale(lithology());

    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* catalog = Catalog::getInstance();
    auto themes = catalog->getThemesModel();
    ASSERT_TRUE(themes);
    int position = -1;
    for (int p = 0; p < themes->themeCount(); ++p)
        if (themes->getThemeByPosition(p)->getLabel() == "lithology") position = p;
    ASSERT_GE(position, 0);
    themes->setCurrentTheme(position);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == position && StandInMainWindow::idle(); }, 20000));

    FeatureDescModel* model = catalog->getFeatureModel();
    const QModelIndex well = featureRow(*model, "themed_wells", "w1");
    ASSERT_TRUE(well.isValid());
    QTreeView view;
    view.setModel(model);
    view.expandAll();
    view.resize(400, 300);
    view.show();

    // The values' read is held: a paint that read them itself would hang here until the watchdog.
    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog(std::chrono::seconds(5));
    const QString label = QStringLiteral("Loading the theme values of");
    {
        GuiThreadCalls calls;
        for (int paint = 0; paint < 3; ++paint) {
            model->data(well, Qt::ForegroundRole);
            model->data(well, Qt::DecorationRole);
            view.grab();
        }
        ASSERT_TRUE(waitFor([&] { return runningTasks(label) == 1; }, kWaitShowsWithinMs));
        for (int paint = 0; paint < 3; ++paint) {
            model->data(well, Qt::ForegroundRole);
            view.grab();
        }
        EXPECT_EQ(calls.joined(), "") << "a paint asked the server";
    }
    EXPECT_FALSE(watchdog.released());
    EXPECT_EQ(runningTasks(label), 1) << "every paint started a read of its own";
    EXPECT_TRUE(stoppable(taskRow(label)));
    // Unmatched while its values are read: greyed.
    EXPECT_TRUE(model->data(well, Qt::ForegroundRole).isValid());

    // Stopped: the next paints start no read again.
    TaskManager::getInstance()->InterruptTask(taskRow(label));
    ASSERT_TRUE(waitFor([&] { return runningTasks(label) == 0; }, kWaitClosesWithinMs));
    for (int paint = 0; paint < 3; ++paint) {
        model->data(well, Qt::ForegroundRole);
        view.grab();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(runningTasks(label), 0) << "a paint read the stopped values again";
    watchdog.release();

    // A choice of the theme reads them again; the row shows the theme once they came.
    themes->setCurrentTheme(ThemesModel::DefaultThemePosition);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == ThemesModel::DefaultThemePosition; }));
    themes->setCurrentTheme(position);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == position; }, 20000));
    view.grab();
    EXPECT_TRUE(waitFor([&] {
        view.grab();
        return !model->data(well, Qt::ForegroundRole).isValid() && StandInMainWindow::idle();
    }, 20000)) << "the row never took the theme";
}

}  // namespace
