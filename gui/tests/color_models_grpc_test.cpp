// The colour models end to end over the server connection against the stand-in server program:
// maps and a theme made in the models, written by the apply jobs, read back over a further connection.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/grpc_access.h"

#include "conformance.h"
#include "support.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

namespace {

// Maps go from model to apply job to server, then into a second model built on another connection.
// Comparing against that second model proves the server kept the data, as the first one still
// holds the local objects.
TEST(ColorModelsOverGrpcTest, NewMapsAndAThemeAreStoredAndReadBack) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    // The pool makes its connections by forking the admin one, so the jobs never write over the
    // connection the model read from.
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));

    ColorMapModel maps;
    maps.refreshFromNetwork(admin);
    // The count is taken before the maps are created, because createNewMap adds its row at once.
    // Comparing with before + 2 later lets the test run on a server that already holds maps.
    const int before = maps.rowCount();
    auto depth = boost::dynamic_pointer_cast<ContinuousColorMap>(maps.createNewMap("grpc depth", CONTINUOUS_COLORMAP));
    depth->matchString = "depth";
    depth->segments = {{0, {0, 0, 1}, ""}, {50, {1, 0, 0}, ""}};
    auto facies = boost::dynamic_pointer_cast<DiscreteColorMap>(maps.createNewMap("grpc facies", DISCRETE_COLORMAP));
    facies->matchString = "facies";
    // 0.5 is exact in a float and the later comparison is exact too, so a colour rounded to bytes
    // on the way would come back as 127/255 or 128/255 and fail.
    facies->values = {{"sand", {1, 1, 0}, "Sand", 0}, {"clay", {0.5F, 0.5F, 0.5F}, "Clay", 1}};
    ApplyColorMapChangesAsync job(pool);
    // The job works from the lists it is given here, so they must be set before run(). Calling
    // run() directly does the work in this thread, and the results can be read on the next line.
    job.m_changedMaps = maps.getChangedMaps();
    job.m_deletedMaps = maps.getDeletedMaps();
    job.run();
    ASSERT_EQ(job.m_storedMaps.size(), 2u);
    EXPECT_TRUE(job.m_failedMaps.empty());
    // A new map carries kInvalidId until it is stored, so any other id here was given by the
    // server.
    for (const auto& [name, id] : job.m_storedMaps) EXPECT_NE(id, KYR::kInvalidId) << name;

    auto theme = boost::make_shared<DynamicDiscreteScale>();
    theme->setLabel("grpc rocks");
    theme->setRegEx("rock");
    ApplyColorScaleChangesAsync scales(pool);
    scales.m_changedScales = boost::make_shared<std::vector<DynamicColorScalePtr>>(std::vector<DynamicColorScalePtr>{theme});
    scales.run();

    // A further connection and new models see what was stored.
    auto again = admin->fork();
    ASSERT_TRUE(again);
    // A fork may come back unconnected, so it is connected only when needed.
    if (!again->isConnected()) again->connect();
    ColorMapModel reread;
    reread.refreshFromNetwork(again);
    ASSERT_EQ(reread.rowCount(), before + 2);
    // The checks below run only for rows with a matching name. Without these flags a map that was
    // never stored would pass unnoticed.
    bool sawDepth = false, sawFacies = false;
    for (int row = 0; row < reread.rowCount(); ++row) {
        const auto map = reread.getMap(reread.index(row, 0));
        if (map->name == "grpc depth") {
            sawDepth = true;
            EXPECT_EQ(boost::dynamic_pointer_cast<ContinuousColorMap>(map)->segments, depth->segments);
            EXPECT_EQ(map->matchString, "depth");
        }
        if (map->name == "grpc facies") {
            sawFacies = true;
            EXPECT_EQ(boost::dynamic_pointer_cast<DiscreteColorMap>(map)->values, facies->values);
        }
    }
    EXPECT_TRUE(sawDepth && sawFacies);
    ThemesModel themes;
    themes.refreshFromNetwork(again);
    EXPECT_EQ(themes.item(0)->text(), "[Native]");
    bool sawTheme = false;
    // Position 0 is the built-in entry, so the search for the stored theme starts at 1.
    for (int position = 1; position < themes.themeCount(); ++position)
        if (themes.getThemeFetchedByPosition(position)->getLabel() == "grpc rocks") {
            sawTheme = true;
            EXPECT_EQ(themes.getThemeFetchedByPosition(position)->getRegEx(), "rock");
        }
    EXPECT_TRUE(sawTheme);
}

// The palette travels from text file to segments, through the model and job to the server, and out
// to a second file that is read again.
TEST(ColorModelsOverGrpcTest, AnImportedPaletteIsStoredAndReadBackAsAFile) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The inner block ends the life of the file object, which flushes and closes it before the
        // import reads the path.
        QFile file(dir.filePath("ramp.cpt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two slices, 0 to 10 red to blue and 10 to 25 blue to green, meet at 10 with the same
        // colour. They give three stops, 0, 10 and 25, rather than four.
        file.write("0 255 0 0 10 0 0 255\n10 0 0 255 25 0 255 0\n");
    }
    auto imported = boost::dynamic_pointer_cast<ContinuousColorMap>(
        GRPCAccess::ImportColorMap(dir.filePath("ramp.cpt").toStdString(), CONTINUOUS_COLORMAP));
    ASSERT_TRUE(imported);

    ColorMapModel maps;
    maps.refreshFromNetwork(admin);
    auto ramp = boost::dynamic_pointer_cast<ContinuousColorMap>(maps.createNewMap("grpc ramp", CONTINUOUS_COLORMAP));
    ramp->matchString = "depth";
    // Only the stops are taken over; the name and match string stay those of the new map.
    // Afterwards imported holds the new map's former segments and is not used again.
    std::swap(ramp->segments, imported->segments);
    ApplyColorMapChangesAsync job(pool);
    job.m_changedMaps = maps.getChangedMaps();
    job.m_deletedMaps = maps.getDeletedMaps();
    job.run();
    ASSERT_EQ(job.m_storedMaps.size(), 1u);

    auto again = admin->fork();
    if (!again->isConnected()) again->connect();
    // The map is fetched by the id the job reported, past the models, so this checks the id as
    // well as the content.
    auto stored = boost::dynamic_pointer_cast<ContinuousColorMap>(again->GetColorMap(job.m_storedMaps.front().second));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->segments.size(), 3u);
    EXPECT_EQ(stored->segments[1].value, 10.0f);
    EXPECT_EQ(stored->segments[2].color, ColorRGB(0, 1, 0));
    // Written out again, the stored map reads back with the same stops.
    GRPCAccess::ExportColorMap(stored, dir.filePath("stored.cpt").toStdString(), COLORMAP_FILE_XCMAP);
    // The import is told the kind of map but not the file format. All the colours have components
    // of 0 or 1, which survive being written as bytes, so exact comparison works.
    auto back = boost::dynamic_pointer_cast<ContinuousColorMap>(
        GRPCAccess::ImportColorMap(dir.filePath("stored.cpt").toStdString(), CONTINUOUS_COLORMAP));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->segments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->segments[i].value, stored->segments[i].value) << i;
        EXPECT_EQ(back->segments[i].color, stored->segments[i].color) << i;
    }
}

TEST(ColorModelsOverGrpcTest, TheSchemeManagerAddsAndDeletesSchemesOnTheServer) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    // The catalog is a single shared object. It gets its connection and schemes before the manager
    // widget is built.
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->FetchColorSchemes();
    // Each call lists the schemes on the server anew, independent of what the manager shows.
    // Counting matches instead of looking for one also catches a scheme stored twice.
    const auto countOf = [&](const std::string& name) {
        int n = 0;
        const auto listed = admin->ListColorSchemes();
        for (const auto& scheme : *listed) n += scheme->getName() == name;
        return n;
    };
    KYR::ClientGUI::testing::PrompterScope prompter;
    ManageColorSchemesWidget manager;
    // OK stores the scheme; its answer closes the editor.
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        dialog.findChild<DefineContinuousColorSchemeWidget*>()->lineEditName->setText("grpc ramp");
        // The cast is unchecked, so this answer must meet a KYRDialog. OK does not close the
        // dialog at once: the wait lasts until the result turns from its initial Rejected to
        // Accepted.
        static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return dialog.result() == QDialog::Accepted; }));
        return dialog.result();
    });
    manager.pushButtonAddContinuous->click();
    EXPECT_EQ(countOf("grpc ramp"), 1);
    const QStringList shown = manager.shownNames(true);
    const int row = int(shown.indexOf("grpc ramp"));
    // indexOf gives -1 for a missing name, which must stop the test before it is used as a row.
    ASSERT_GE(row, 0);
    manager.listViewContinuous->setCurrentIndex(manager.listViewContinuous->model()->index(row, 0));
    // The answer to the deletion question has to be queued before the click that raises it.
    prompter->answers = {QMessageBox::Yes};
    manager.pushButtonDelContinuous->click();
    EXPECT_EQ(countOf("grpc ramp"), 0);
    // The server's answers are taken in before the manager's own list is checked for the removed
    // name.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(manager.shownNames(true).contains("grpc ramp"));
    // The catalog outlives this test, so it must not keep the connection.
    catalog->dropConnections();
}

}  // namespace
