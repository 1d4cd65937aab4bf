// What a user of a local run (scripts/run) reaches: the stand-in with the demo's table of rock
// types and the classes kyr-seed-demo stores, the main window connected to it over gRPC, and
// every window that the window's own buttons, "Property Descriptions ..." and each demo class's
// row menu open, each closed every way a user closes one, also with a box shown over it first
// (answered, or still open when the window goes); the window takes input after each. And an
// upload into a demo class of a file that every reader refuses.

#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "class_table_support.h"
#include "conformance.h"
#include "dialog_walk.h"
#include "grpc_support.h"
#include "seed_support.h"
#include "support.h"
#include "user_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;

/// The ways each window is closed: a box over it first, answered or left open while the window
/// goes (a window that deleted itself under its box, or a box freed by a window that went while
/// it ran its loop, once crashed the program), besides the ways without one.
const std::vector<ClosingWay> kBoxWays{{CloseWay::Escape, BoxOver::Answered}, {CloseWay::CloseButton, BoxOver::WindowClosedUnderIt}};

std::vector<ClosingWay> withBoxWays(std::vector<ClosingWay> ways) {
    ways.insert(ways.end(), kBoxWays.begin(), kBoxWays.end());
    return ways;
}

/// The stand-in seeded as a local run seeds it, answered by a user at the prompts, and the main
/// window connected to it over gRPC.
class DemoDialogsOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::freshAdminConnection(demoTableArguments());
        ASSERT_TRUE(admin->isConnected());
        ASSERT_EQ(runSeed(admin), 0);
        ASSERT_TRUE(openMainWindow(window, admin));
    }

    NetworkPtr admin;
    InteractivePrompter interactive;
    StandInMainWindow window;
};

// The window's own buttons that open a window (About, "Add Feature Class", the users and groups,
// a new SRS); Models tab, "Property Descriptions ...", "Add new property": a constrained-table
// property "rock" over demo.lithology, then the descriptions dialog closed each way (a dialog that
// deletes itself on close; the program once touched it after its loop and crashed); then every
// entry of each demo class's row menu and its submenus; each closed every way, also under a box.
TEST_F(DemoDialogsOverGrpcTest, EveryDialogOfTheDemoClassesAndThePropertyDescriptionsClosesEveryWayAndTheWindowAnswers) {
    for (const char* seeded : {"boreholes", "horizons", "faults"})
        EXPECT_GE(classRow(*window.get(), QString::fromLatin1(seeded)), 0) << seeded;

    // The first time the descriptions open, the user adds "rock" through "Add new property"
    // before closing them; the other times, and every other window, they are closed at once.
    DialogCloser closer;
    bool added = false;
    bool addAsked = false;
    // The steps of the add form, one a turn of the driver: each waits until the columns the step
    // before asked for have been read (the form's controls are off meanwhile).
    int addStep = 0;
    bool creating = false;
    const auto adding = [&](QWidget& front) {
        if (auto* add = qobject_cast<dia_addProperty*>(&front)) {
            auto* form = add->findChild<AddPropertyWidget*>();
            if (!form) return false;
            if ((addStep > 0 && !form->referenced_tablename->isEnabled()) || serverAnswersWaiting() > 0) return true;
            if (addStep == 0) {
                form->edt_name->setText(QStringLiteral("rock"));
                emit form->edt_name->editingFinished();
                form->groupBox_constrained->setChecked(true);
            } else if (addStep == 1) {
                const int table = form->referenced_tablename->findText(QStringLiteral("demo.lithology"));
                EXPECT_GE(table, 0) << form->referenced_tablename->valueList().join(',').toStdString();
                form->referenced_tablename->setCurrentIndex(table);
            } else {
                added = creating = true;
                if (QAbstractButton* ok = closingButton(*add, CloseWay::Ok)) ok->click();
                else add->accept();
            }
            ++addStep;
            return true;
        }
        if (auto* manage = qobject_cast<ManagePropertyDescriptionsDialog*>(&front)) {
            // The description is created as a task of the dialog: it stays until that has ended.
            if (creating) {
                creating = TaskManager::getInstance()->runningTaskCount() > 0 || serverAnswersWaiting() > 0;
                return creating;
            }
            if (!addAsked) QTimer::singleShot(0, manage, [manage] { manage->mainwidget()->btn_addProp->click(); });
            addAsked = true;
            return true;
        }
        return false;
    };
    UserDriver user([&](QWidget& front) {
        if ((!added || creating) && adding(front)) return;
        handToCloser(closer, front);
    });
    window->ShowTab(QtClientMainWindow::ModelsTab);
    ASSERT_TRUE(window->btn_managePropertyDescriptions->isVisible());
    openAndCloseEach(*window.get(), closer, {{"Property Descriptions", [&] { window->btn_managePropertyDescriptions->click(); }}},
                     withBoxWays({CloseWay::Close, CloseWay::Escape, CloseWay::CloseButton, CloseWay::Cancel}));
    EXPECT_TRUE(added);
    bool stored = false;
    const auto descriptions = admin->fork()->ListDiVaPropertyDesc();
    for (const auto& d : *descriptions)
        if (d->getName() == "rock") stored = d->isConstrainedDesc() && d->GetSourceTableName() == "demo.lithology";
    EXPECT_TRUE(stored) << "no constrained description \"rock\" over demo.lithology";

    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    ASSERT_TRUE(window->btn_manageGroupsAndUsers->isEnabled()) << "the administrator manages users and groups";
    openAndCloseEach(*window.get(), closer,
                     {{"About", [&] { window->btn_about->click(); }},
                      {"Add Feature Class", [&] { window->btn_addFeatureClass->click(); }},
                      {"users and groups", [&] { window->btn_manageGroupsAndUsers->click(); }},
                      {"new SRS", [&] { window->pushButton_addSrs->click(); }}},
                     withBoxWays({CloseWay::Cancel, CloseWay::Escape, CloseWay::CloseButton}));
    openAndCloseEach(*window.get(), closer, classRowMenuEntries(*window.get()),
                     withBoxWays({CloseWay::Close, CloseWay::Escape, CloseWay::CloseButton}));
}

// "Upload into" on a demo class with one file that every reader refuses (bytes of no format
// under an extension no reader takes; a GOCAD extension over text that is no GOCAD): the box
// that tells why opens over the wizard, which stays under it until it is answered (the wizard once
// deleted itself, and the box on the stack with it, while the box ran its loop), then goes by
// itself; nothing is stored on the server, and the window answers.
TEST_F(DemoDialogsOverGrpcTest, AnUploadIntoADemoClassOfAFileEveryReaderRefusesTellsWhyStoresNothingAndTheWindowAnswers) {
    const int row = classRow(*window.get(), QStringLiteral("horizons"));
    ASSERT_GE(row, 0);
    const FeatureClassDesc horizons = window->GetFeatureClassOfRow(row);
    const std::size_t storedBefore = admin->fork()->ListAllFeatures(horizons)->size();
    ASSERT_GT(storedBefore, 0u);
    std::function<void()> uploadInto;
    for (auto& [name, open] : classRowMenuEntries(*window.get()))
        if (QString::fromStdString(name).endsWith(QLatin1String("horizons: Upload into: admin.horizons"))) uploadInto = open;
    ASSERT_TRUE(uploadInto) << "no \"Upload into\" on the row of horizons";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(158);
    for (char& c : noise) c = char(generator.bounded(256));
    const struct {
        const char* name;
        QByteArray content;
    } files[] = {
        {"scan.qzx", noise},
        {"horizon.pl", QByteArray("this is not a GOCAD file\n\x01\x02\x03")},
    };

    // Boxes are answered once they have stood a while with the wizard under them; the wizard is
    // left to close itself.
    DialogCloser closer;
    bool holdBox = false;
    bool wizardUnderBox = false;
    QElapsedTimer held;
    UserDriver user([&](QWidget& front) {
        if (!qobject_cast<QMessageBox*>(&front)) return;
        if (holdBox) {
            if (!held.isValid()) held.start();
            if (held.elapsed() < 300) return;
            wizardUnderBox = !window->findChildren<UploadWizard2*>().isEmpty();
            holdBox = false;
        }
        closer.step(front);
    });
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QString::fromLatin1(f.name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.content);
        }
        const auto previous = Prompter::setInstance(std::make_shared<UploadFilesPrompter>(QStringList{path}));
        closer = DialogCloser{};
        holdBox = true;
        wizardUnderBox = false;
        held.invalidate();
        uploadInto();
        EXPECT_TRUE(waitFor([&] {
            return window->findChildren<UploadWizard2*>().isEmpty() && StandInMainWindow::idle() &&
                   QApplication::activeModalWidget() == nullptr;
        }, 30000));
        Prompter::setInstance(previous);
        holdBox = false;
        QCoreApplication::processEvents();
        EXPECT_TRUE(wizardUnderBox) << "no box told why, or the wizard went before it was answered";
        // One box tells of the file, by its name.
        EXPECT_EQ(closer.boxes.size(), 1u);
        if (!closer.boxes.empty()) {
            EXPECT_TRUE(closer.details.front().contains(path)) << closer.boxes.front().toStdString() << "\n"
                                                               << closer.details.front().toStdString();
        }
        EXPECT_EQ(admin->fork()->ListAllFeatures(horizons)->size(), storedBefore);
        EXPECT_TRUE(window->isEnabled());
        EXPECT_TRUE(answersAUser(*window.get(), closer));
    }
}

}  // namespace
