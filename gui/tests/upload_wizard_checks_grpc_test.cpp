// The upload wizard's checks as a user meets them, against the stand-in over TLS: the wizard is a
// window of the main window and a file that cannot be read leaves no empty wizard behind; the
// class SRS the catalog does not list, an object SRS the catalog does not know, an update whose
// class is unknown, and a validation that takes back the simplex lists' highlights.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/console.h"

#include "conformance.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using KYR::Geometry::SRS;
using GT = KYR::Geometry::GeometryTypes;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

/// The errors and warnings sent to the console while it lives.

int rowOfClass(QtClientMainWindow& window, const std::string& name) {
    for (int row = 0; row < window.tbl_featureList->rowCount(); ++row) {
        try {
            if (window.GetFeatureClassOfRow(row).getName() == name) return row;
        } catch (const std::out_of_range&) {
        }
    }
    return -1;
}

class UploadWizardChecksOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        FeatureClassDetailedDesc definition;
        definition.name = "wells";
        definition.setGeomtype(GT::PointSet);
        wells = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(wells);
        ASSERT_TRUE(window.connect([a = admin](const EndPointPtr&) { return a->fork(); },
                                   {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                    QStringLiteral("admin-password")},
                                   30000, QSize(1200, 800)));
        window->show();
    }

    /// "Upload to Class" of the wells row with `file` chosen in the file dialog.
    void uploadIntoWells(const QString& file) {
        const int row = rowOfClass(*window.get(), "wells");
        ASSERT_GE(row, 0);
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
        prompter->fileListAnswers = {{QStringList{file}, QString()}};
        window->action_UploadToFeatureClass->trigger();
    }

    /// The wizard once it shows its one object, selected by a click on its row.
    UploadWizard2* wizardWithOneObject() {
        UploadWizard2* wizard = nullptr;
        if (!waitFor([&] {
                wizard = window->findChild<UploadWizard2*>();
                return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
            }, 30000))
            return nullptr;
        auto* list = wizard->listView_objectSelection;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(wizard->getModel()->index(0, 0)).center());
        return wizard;
    }

    bool asked(const QString& text) {
        std::lock_guard lock(prompter->mutex);
        for (const auto& m : prompter->messages)
            if (m.text == text) return true;
        return false;
    }

    NetworkPtr admin;
    FeatureClassDescPtr wells;
    PrompterScope prompter;
    StandInMainWindow window;
    QTemporaryDir dir;
};

TEST_F(UploadWizardChecksOverGrpcTest, AFileThatCannotBeReadLeavesNoEmptyWizard) {
    ConsoleRecorder logged;
    const QString broken = dir.filePath(QStringLiteral("broken.unknown"));
    std::ofstream(broken.toStdString()) << "v 1 2\nf 1 2 3 9\nthis is no OBJ\n";
    uploadIntoWells(broken);
    // The wizard opens for the reading, as a window of the main window.
    auto* wizard = window->findChild<UploadWizard2*>();
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isWindow());
    EXPECT_EQ(wizard->parentWidget(), window.get());
    EXPECT_TRUE(wizard->isVisible());
    QPointer<UploadWizard2> guard(wizard);
    ASSERT_TRUE(waitFor([&] { return idle() && (guard.isNull() || !guard->isVisible()); }, 30000));
    std::lock_guard lock(logged.mutex);
    ASSERT_EQ(logged.warnings.size(), 1u);
    EXPECT_NE(logged.warnings.front().find("broken.unknown. File skipped."), std::string::npos) << logged.warnings.front();
}

TEST_F(UploadWizardChecksOverGrpcTest, AnSrsTheCatalogDoesNotListStaysOnTheObjectAndOtherKindsBecomeTheEmptySrs) {
    const QString sfs = dir.filePath(QStringLiteral("north.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    uploadIntoWells(sfs);
    UploadWizard2* wizard = wizardWithOneObject();
    ASSERT_TRUE(wizard);
    const auto object = wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0));
    const auto info = wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0));
    ASSERT_TRUE(info->targetClass);
    const auto classSrs = SRS::SafePtr(info->targetClass->getSrs());
    ASSERT_EQ(classSrs->getType(), SRS::Reference);

    // The catalog's list lacks the class's SRS: "Same as class" says so and leaves the object alone.
    const auto full = Catalog::getInstance()->getSrsList();
    auto without = boost::make_shared<KYR::Geometry::SRSItemDescList>();
    for (const auto& entry : *full)
        if (entry->getId() != classSrs->id) without->push_back(entry);
    Catalog::getInstance()->setSrsList(without);
    QTest::mouseClick(wizard->m_statistics->btn_sameSRS, Qt::LeftButton);
    EXPECT_TRUE(asked(QStringLiteral("The SRS of the class wells is not in the list of registered SRS.")));
    EXPECT_EQ(SRS::SafePtr(object->GetSRS())->getType(), SRS::None);

    // An object naming a registered SRS the catalog does not know keeps it when it is shown, and
    // nothing is refused.
    ConsoleRecorder logged;
    Catalog::getInstance()->setSrsList(full);
    object->srs = *SRS::FromKYRSRSID(987654);
    auto* list = wizard->listView_objectSelection;
    const auto reselect = [&] {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualRect(wizard->getModel()->index(0, 0)).center());  // deselect
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(wizard->getModel()->index(0, 0)).center());
    };
    reselect();
    {
        std::lock_guard lock(logged.mutex);
        EXPECT_TRUE(logged.errors.empty());
    }
    EXPECT_EQ(SRS::SafePtr(object->GetSRS())->getType(), SRS::Reference);
    EXPECT_EQ(object->GetSRS()->id, 987654);

    // An SRS of another kind, and none at all, become the empty SRS when the object is shown: the
    // object model reports the row changed both times.
    QSignalSpy changed(wizard->getModel(), &QAbstractItemModel::dataChanged);
    object->srs = *SRS::FromPROJ4("+proj=longlat +datum=WGS84");
    reselect();
    EXPECT_EQ(SRS::SafePtr(object->GetSRS())->getType(), SRS::None);
    const int afterText = changed.count();
    EXPECT_GE(afterText, 1);
    reselect();
    EXPECT_GT(changed.count(), afterText) << "UnsetObjectSRS also for an object without SRS";

    // With the class SRS listed again the button takes it.
    object->srs = SRS();
    QTest::mouseClick(wizard->m_statistics->btn_sameSRS, Qt::LeftButton);
    EXPECT_EQ(SRS::SafePtr(object->GetSRS())->getType(), SRS::Reference);
    EXPECT_EQ(object->GetSRS()->id, classSrs->id);
    wizard->close();
}

TEST_F(UploadWizardChecksOverGrpcTest, AnUpdateOfAnUnknownClassIsNotReadyAndAValidationClearsTheListHighlights) {
    const QString sfs = dir.filePath(QStringLiteral("south.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    uploadIntoWells(sfs);
    UploadWizard2* wizard = wizardWithOneObject();
    ASSERT_TRUE(wizard);
    QTest::mouseClick(wizard->m_statistics->btn_sameSRS, Qt::LeftButton);
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("sout"));
    auto* uploadSelected = wizard->m_statusbarElements->pushButton_uploadSelection;
    ASSERT_TRUE(uploadSelected->isEnabled());

    // Pointing at the class's list frames it; the next validation (a key typed into the commit
    // message) takes the frame back.
    auto* simplex = wizard->m_simplexWidget;
    wizard->HighlightUnset();
    EXPECT_EQ(simplex->lstDatabaseProperties->lineWidth(), 2);
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("h"));
    EXPECT_EQ(simplex->lstDatabaseProperties->lineWidth(), 1);
    EXPECT_EQ(simplex->lstDatabaseProperties->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(simplex->lstLocalProperties->lineWidth(), 1);

    // An update whose feature's class is unknown cannot start (it would have no class to go to).
    const auto info = wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0));
    FeatureDesc feature;
    feature.name = "south";
    feature.geometryId = 4242;
    info->featureToUpdate = feature;
    info->targetClass.reset();
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral(" 2"));
    EXPECT_FALSE(uploadSelected->isEnabled());
    wizard->close();
    EXPECT_TRUE(admin->ListAllFeatures(*wells)->empty());
}

}  // namespace
