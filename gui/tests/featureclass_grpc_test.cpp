// The main window's feature class and SRS dialogs over the server connection of kyr3_api against
// the stand-in server program, as a user goes through them: create a class in the creation dialog,
// export its definition and import it again after a rename repair, register an SRS, assign it to
// the class with the transform dialog and see its deletion refused.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "featureclass_steps.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/grpc_network.h"
#include "kyr_api-3/serializer.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QGroupBox>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
using namespace KYR::ClientGUI::testing::steps;

class FeatureClassDialogsOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        const auto srs = admin->ListAllSRS();
        const auto wgs = srs->getByCodeAndCodeType("EPSG", "4326");
        ASSERT_TRUE(wgs);
        wgsId = wgs->getId();
        ASSERT_TRUE(window.connect(admin));
    }

    void TearDown() override {
        window.close();
    }

    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    int rowOf(const std::string& fullName) {
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (window->tbl_featureList->item(row, 1)->text().toStdString() == fullName) return row;
        return -1;
    }

    FeatureClassDescPtr storedClass(const std::string& name) {
        const auto classes = admin->ListFeatureClasses();
        for (const auto& c : *classes)
            if (c->getName() == name) return c;
        return {};
    }

    NetworkPtr admin;
    KYR::Id wgsId = -1;
    PrompterScope prompter;
    KYR::ClientGUI::testing::StandInMainWindow window;
};

TEST_F(FeatureClassDialogsOverGrpcTest, AUserCreatesExportsReimportsAndReprojectsAClass) {
    ASSERT_TRUE(window->btn_addFeatureClass->isEnabled());
    const std::string owner = admin->getUserName();

    // Create "Core  Samples" in the creation dialog.
    prompter->dialogAnswers = {createClassAnswer(QStringLiteral("Core  Samples"), long(wgsId))};
    window->btn_addFeatureClass->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto created = storedClass("core_samples");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(created) << prompter->dialogs << " " << prompter->messages.size() << " "
                         << (prompter->messages.empty() ? std::string()
                                                         : prompter->messages.back().text.toStdString() + " / " +
                                                               prompter->messages.back().detailedText.toStdString());
    EXPECT_EQ(created->getSrsRef().id, wgsId);
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf(owner + ".core_samples") >= 0; }));

    // Export its definition.
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/core.fcdxml");
    exportClassOfRow(*window.get(), prompter, rowOf(owner + ".core_samples"), file);
    auto written = Serializer::FeatureClassDescsFromFile(file.toStdString());
    ASSERT_EQ(written->size(), 1u);
    EXPECT_EQ(written->front()->getName(), "core_samples");

    // Import it again: the server's check finds the name taken, a double click renames it, then
    // it is created.
    const auto repair = importRepairingFirst(*window.get(), prompter, file, QStringLiteral("core_samples_copy"));
    EXPECT_TRUE(repair.wasGray);
    EXPECT_TRUE(repair.validAfterRepair);
    ASSERT_TRUE(waitFor([&] { return idle() && storedClass("core_samples_copy"); }));
    EXPECT_TRUE(waitFor([&] { return rowOf(owner + ".core_samples_copy") >= 0; }));

    // Register an SRS from the SRS page.
    auto* srsTable = window->findChild<SRSTableWidget*>(QStringLiteral("srsTableWidget"));
    ASSERT_TRUE(srsTable);
    const int before = srsTable->table()->rowCount();
    prompter->dialogAnswers = {addUtm32Answer(QStringLiteral("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs"))};
    window->grbbx_dbconfig->setChecked(true);
    window->pushButton_addSrs->click();
    ASSERT_TRUE(waitFor([&] { return idle() && srsTable->table()->rowCount() == before + 1; }))
        << (prompter->messages.empty() ? std::string() : prompter->messages.back().text.toStdString());
    const auto named = Catalog::getInstance()->getSrsList()->getByName("ETRS89 / UTM 32N");
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 1u);
    auto utm = named->front();
    EXPECT_TRUE(admin->ListAllSRS()->getByKey(utm->getId()));

    // Assign it to the class with the transform dialog, from the table's context menu.
    const int row = rowOf(owner + ".core_samples");
    ASSERT_GE(row, 0);
    prepareTableMenuAt(*window.get(), row);
    ASSERT_TRUE(window->action_TransformSrsOfFeatureClass->isEnabled());
    prompter->dialogAnswers = {[&utm](QDialog& d) {
        auto& dialog = static_cast<DialogTransformSrsFeatureClass&>(d);
        dialog.comboBox_newSrs->selectItem(*utm);
        return int(QDialog::Accepted);
    }};
    window->action_TransformSrsOfFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle() && storedClass("core_samples")->getSrsRef().id == utm->id; }));

    // Its deletion is refused, naming the class; the SRS stays.
    deleteSrsEntry(*srsTable, prompter, long(utm->id));
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Can not delete SRS"));
    EXPECT_TRUE(prompter->messages[1].detailedText.contains(QString::fromStdString(owner + ".core_samples")))
        << prompter->messages[1].text.toStdString() << " / " << prompter->messages[1].detailedText.toStdString();
    EXPECT_EQ(srsTable->table()->rowCount(), before + 1);
    EXPECT_TRUE(admin->ListAllSRS()->getByKey(utm->getId()));
}

}  // namespace
