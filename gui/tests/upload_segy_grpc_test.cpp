// SEG-Y uploads as a user makes them, against the stand-in over TLS: the table's "Upload to
// Class" entry of a 3D seismic class, a 2D seismic class and a point class, the file dialog, the
// wizard with its SEG-Y settings dialog, the commit message typed and "Upload All" pressed; the
// stand-in then holds the grid, the line or the points at the file's coordinates, unlocked, under
// the typed commit.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "screenshot_support.h"
#include "segy_fixture.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QDialogButtonBox>
#include <QDir>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>


namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton);
}

/// The table row of the class named `name`; -1 when the table lists none.
int rowOfClass(QtClientMainWindow& window, const std::string& name) {
    for (int row = 0; row < window.tbl_featureList->rowCount(); ++row) {
        try {
            if (window.GetFeatureClassOfRow(row).getName() == name) return row;
        } catch (const std::out_of_range&) {
        }
    }
    return -1;
}

TEST(SegyUploadOverGrpcTest, AFileGoesThroughItsSettingsAndUpAsAGridALineOrPoints) {
    struct Case {
        const char* className;
        GT type;
        const char* file;
        bool settingsDialog;
        std::vector<const char*> corners;  // coordinates the stored geometry holds
    };
    const std::vector<Case> cases = {
        // The grid's origin lies at its first inline and crossline number (100, 20) along the axes.
        {"volume", GT::Segy3D, "3d", true,
         {"AXIS_O 42500 67550 0", "AXIS_U 25 0 0", "AXIS_V 0 12.5 0", "AXIS_MIN 100 20 0", "AXIS_N 4 3 6"}},
        {"seismic line", GT::Segy2D, "2d", true, {"45000 67800", "45090 67845"}},
        {"shot points", GT::PointSet, "2d", false, {"45000 67800", "45040 67820", "45090 67845"}},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    std::map<std::string, FeatureClassDescPtr> classes;
    for (const auto& c : cases) {
        FeatureClassDetailedDesc definition;
        definition.name = c.className;
        definition.setGeomtype(c.type);
        classes[c.className] = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(classes[c.className]) << c.className;
    }
    QTemporaryDir dir;
    const std::string script = dir.filePath(QStringLiteral("make_segy.py")).toStdString();
    for (const char* kind : {"3d", "2d"})
        ASSERT_TRUE(KYR::ClientGUI::testing::makeSegyFile(script, kind, dir.filePath(QString::fromLatin1(kind) + ".sgy").toStdString()));

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                               {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                QStringLiteral("admin-password")},
                               30000, QSize(1200, 800)));
    window->show();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const QString file = dir.filePath(QString::fromLatin1(c.file) + ".sgy");
        // "Upload to Class" from the table's menu of the class's row.
        const int row = rowOfClass(*window.get(), c.className);
        ASSERT_GE(row, 0);
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
        ASSERT_TRUE(window->action_UploadToFeatureClass->isEnabled());
        prompter->fileListAnswers = {{QStringList{file}, QString()}};
        const std::size_t asked = prompter->files.size();
        window->action_UploadToFeatureClass->trigger();
        ASSERT_EQ(prompter->files.size(), asked + 1);
        // The file dialog offers the class's files.
        EXPECT_EQ(prompter->files.back().caption.toStdString(), std::string("Upload into admin.") + c.className);
        if (c.type != GT::PointSet) {
            EXPECT_TRUE(prompter->files.back().filter.contains(QStringLiteral("*.sgy")));
        }

        UploadWizard2* wizard = nullptr;
        ASSERT_TRUE(waitFor([&] {
            wizard = window->findChild<UploadWizard2*>();
            return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
        }, 30000));
        QPointer<UploadWizard2> guard(wizard);
        EXPECT_EQ(wizard->parentWidget(), window.get());

        // The object comes for the chosen class, as the file's grid, line or points.
        auto* list = wizard->listView_objectSelection;
        const QModelIndex first = wizard->getModel()->index(0, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        ASSERT_TRUE(wizard->getSelectionModel()->isSelected(first));
        const auto info = wizard->getModel()->IndexToUploadInfo(first);
        ASSERT_TRUE(info->targetClass);
        EXPECT_EQ(info->targetClass->getId(), classes[c.className]->getId());
        EXPECT_EQ(wizard->getModel()->IndexToGeometry(first)->getGeometryType(), c.type);

        // The SEG-Y settings dialog opens on the file's scan and is accepted as it stands.
        EXPECT_EQ(wizard->m_statistics->btn_SEGY->isVisible(), c.settingsDialog);
        if (c.settingsDialog) {
            click(wizard->m_statistics->btn_SEGY);
            QPointer<SEGYSettingsDialog> settings;
            ASSERT_TRUE(waitFor([&] {
                settings = wizard->findChild<SEGYSettingsDialog*>();
                return settings && settings->isVisible();
            }));
            EXPECT_EQ(settings->sampleZInput->text(), "6");
            if (c.type == GT::Segy3D) {
                EXPECT_EQ(settings->inlineOriginInput->text(), "20");
                EXPECT_EQ(settings->crosslineEndInput->text(), "103");
                KYR::ClientGUI::testing::screenshot(*settings, QStringLiteral("segy_upload_settings.png"));
            }
            click(settings->buttonBox->button(QDialogButtonBox::Ok));
            ASSERT_TRUE(waitFor([&] { return settings.isNull() || !settings->isVisible(); }));
        }

        click(wizard->m_statistics->btn_sameSRS);
        QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("seismic of ") + c.className);
        click(wizard->m_statusbarElements->pushButton_uploadAll);
        const bool complete = waitFor([&] { return idle() && guard.isNull(); }, 60000);
        if (!complete)
            for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
        ASSERT_TRUE(complete);

        const auto features = admin->ListAllFeatures(*classes[c.className]);
        ASSERT_EQ(features->size(), 1u);
        const auto& feature = *features->front();
        EXPECT_EQ(feature.getName(), std::string(c.file) + ".sgy");
        EXPECT_FALSE(admin->GetLockInfo(feature.getGeometryId()));
        const auto commits = admin->ListCommitsByFeature(feature);
        ASSERT_EQ(commits->size(), 1u);
        EXPECT_EQ(commits->front()->message, std::string("seismic of ") + c.className);
        const auto versions = admin->ShowCommit(commits->front()->getKey());
        ASSERT_TRUE(versions);
        ASSERT_EQ(versions->size(), 1u);
        EXPECT_EQ(versions->front()->geometryId, feature.getGeometryId());
        EXPECT_EQ(versions->front()->change, CommitVersion::Created);
        // The stored geometry lies where the file's traces are: its corners come back in a download.
        const QString folder = dir.filePath(QStringLiteral("down ") + QString::fromLatin1(c.className));
        ASSERT_TRUE(QDir().mkpath(folder));
        const auto saved = admin->SaveFeatureStreamed(folder.toStdString(), feature, RequestFormats::GOCAD, {}, {}, false, 0,
                                                      std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(saved);
        std::string text;
        for (const auto& name : saved->files) {
            std::ifstream in(std::filesystem::path(folder.toStdString()) / name);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        for (const char* corner : c.corners) EXPECT_NE(text.find(corner), std::string::npos) << corner << "\n" << text.substr(0, 2000);
    }
}

}  // namespace
