// OBJ files uploaded as a person uploads them, against the stand-in over TLS: the class ticked
// in the main window's class table, the upload button pressed, the file chosen in the file
// dialog, the wizard driven to "Upload All"; the stand-in then holds the file's geometry in the
// ticked class, unlocked, under the typed commit.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// Coordinates of a real survey (UTM metres with fractions): a store that narrowed them to 32-bit
// floats would move them by decimetres.
constexpr const char* kObjPatch =
    "# a fault patch: a quad and a triangle\n"
    "o patch\n"
    "v 500000.5 5600000.25 -120.75\n"
    "v 500010.5 5600000.25 -121.5\n"
    "v 500010.5 5600010.25 -119.25\n"
    "v 500000.5 5600010.25 -118\n"
    "v 500020.5 5600005.25 -122\n"
    "f 1 2 3 4\n"
    "f 2 5 3\n";

TEST(ObjUploadOverGrpcTest, AnObjFileGoesIntoTheTickedClassWithItsMesh) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    // Two surface classes: the wizard must take the ticked one, not the first it knows.
    const auto decoy = createClass(*admin, "horizons", GT::Tin);
    const auto faults = createClass(*admin, "faults", GT::Tin);
    ASSERT_TRUE(decoy && faults);
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("patch.obj"));
    std::ofstream(obj.toStdString()) << kObjPatch;

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("faults")));
    // A ticked writable class turns the upload button to uploading new features.
    ASSERT_TRUE(waitFor([&] { return window->btn_loadObjectToDb->text() == QStringLiteral("Upload Feature to selection"); }));

    prompter->fileListAnswers = {{QStringList{obj}, QString()}};
    pressUploadButton(*window.get());
    ASSERT_EQ(prompter->files.size(), 1u);
    const auto& asked = prompter->files.back();
    EXPECT_EQ(asked.caption, QStringLiteral("Upload into admin.faults"));
    EXPECT_EQ(filterTaking(asked.filter, QStringLiteral("patch.obj")), QStringLiteral("Wavefront OBJ (*.obj)")) << asked.filter.toStdString();
    EXPECT_FALSE(asked.filter.contains(QStringLiteral("KYR file archive")));

    UploadWizard2* wizard = openedWizard(*window.get(), 1);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->parentWidget(), window.get());
    const QModelIndex first = wizard->getModel()->index(0, 0);
    const auto info = wizard->getModel()->IndexToUploadInfo(first);
    ASSERT_TRUE(info->targetClass);
    EXPECT_EQ(info->targetClass->getId(), faults->getId());
    EXPECT_EQ(wizard->getModel()->IndexToGeometry(first)->getGeometryType(), GT::Tin);
    takeClassSrs(*wizard, 0);
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("fault patch from OBJ")));

    EXPECT_TRUE(admin->ListAllFeatures(*decoy)->empty());
    const auto features = admin->ListAllFeatures(*faults);
    ASSERT_EQ(features->size(), 1u);
    const auto& feature = *features->front();
    EXPECT_EQ(feature.getName(), "patch");
    expectCommittedAndUnlocked(*admin, feature, "fault patch from OBJ");
    const auto stored = downloadAsGocad(*admin, feature, dir.filePath(QStringLiteral("down")));
    // The quad comes back as two triangles beside the file's triangle, over the file's five vertices.
    EXPECT_EQ(stored.count("VRTX") + stored.count("PVRTX"), 5u) << stored.text;
    EXPECT_EQ(stored.count("TRGL"), 3u) << stored.text;
    // The file's own triangle (2 5 3, counted from one) over the same vertices.
    EXPECT_NE(stored.text.find("TRGL 1 4 2\n"), std::string::npos) << stored.text;
    EXPECT_NE(stored.text.find("500000.5 5600000.25 -120.75"), std::string::npos) << stored.text;
    EXPECT_NE(stored.text.find("500020.5 5600005.25 -122"), std::string::npos) << stored.text;
}

}  // namespace
