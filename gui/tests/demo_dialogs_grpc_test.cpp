// What a user of a local run (scripts/run) reaches: the stand-in with the demo's table of rock
// types and the classes kyr-seed-demo stores, the main window connected to it over gRPC, and
// every window that "Property Descriptions ..." and each demo class's row menu open, each closed
// every way a user closes one; the window takes input after each.

#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "conformance.h"
#include "dialog_walk.h"
#include "grpc_support.h"
#include "seed_support.h"
#include "support.h"
#include "user_driver.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;

// Models tab, "Property Descriptions ...", "Add new property": a constrained-table property
// "rock" over demo.lithology, then the descriptions dialog closed each way (a dialog that deletes
// itself on close; the program once touched it after its loop and crashed); then every entry of
// each demo class's row menu, each closed every way.
TEST(DemoDialogsOverGrpcTest, EveryDialogOfTheDemoClassesAndThePropertyDescriptionsClosesEveryWayAndTheWindowAnswers) {
    auto admin = kyr_api3_conformance::freshAdminConnection(demoTableArguments());
    ASSERT_TRUE(admin->isConnected());
    ASSERT_EQ(runSeed(admin), 0);

    InteractivePrompter interactive;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    for (const char* seeded : {"boreholes", "horizons", "faults"})
        EXPECT_GE(classRow(*window.get(), QString::fromLatin1(seeded)), 0) << seeded;

    // The first time the descriptions open, the user adds "rock" through "Add new property"
    // before closing them; the other times, and every other window, they are closed at once.
    DialogCloser closer;
    bool added = false;
    bool addAsked = false;
    const auto adding = [&](QWidget& front) {
        if (auto* add = qobject_cast<dia_addProperty*>(&front)) {
            auto* form = add->findChild<AddPropertyWidget*>();
            if (!form) return false;
            form->edt_name->setText(QStringLiteral("rock"));
            emit form->edt_name->editingFinished();
            form->groupBox_constrained->setChecked(true);
            const int table = form->referenced_tablename->findText(QStringLiteral("demo.lithology"));
            EXPECT_GE(table, 0) << form->referenced_tablename->valueList().join(',').toStdString();
            form->referenced_tablename->setCurrentIndex(table);
            added = true;
            if (QAbstractButton* ok = closingButton(*add, CloseWay::Ok)) ok->click();
            else add->accept();
            return true;
        }
        if (auto* manage = qobject_cast<ManagePropertyDescriptionsDialog*>(&front)) {
            if (!addAsked) QTimer::singleShot(0, manage, [manage] { manage->mainwidget()->btn_addProp->click(); });
            addAsked = true;
            return true;
        }
        return false;
    };
    UserDriver user([&](QWidget& front) {
        if (!added && adding(front)) return;
        if (!closer.target && !qobject_cast<QMessageBox*>(&front) && !qobject_cast<QFileDialog*>(&front))
            closer.target = &front;
        closer.step(front);
    });
    window->ShowTab(QtClientMainWindow::ModelsTab);
    ASSERT_TRUE(window->btn_managePropertyDescriptions->isVisible());
    openAndCloseEach(*window.get(), closer, {{"Property Descriptions", [&] { window->btn_managePropertyDescriptions->click(); }}},
                     {CloseWay::Close, CloseWay::Escape, CloseWay::CloseButton, CloseWay::Cancel});
    EXPECT_TRUE(added);
    bool stored = false;
    const auto descriptions = admin->fork()->ListDiVaPropertyDesc();
    for (const auto& d : *descriptions)
        if (d->getName() == "rock") stored = d->isConstrainedDesc() && d->GetSourceTableName() == "demo.lithology";
    EXPECT_TRUE(stored) << "no constrained description \"rock\" over demo.lithology";

    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    openAndCloseEach(*window.get(), closer, classRowMenuEntries(*window.get()),
                     {CloseWay::Close, CloseWay::Escape, CloseWay::CloseButton});
}

}  // namespace
