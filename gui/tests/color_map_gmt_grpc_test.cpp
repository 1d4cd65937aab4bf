// GMT's colour tables through the colour-map editor as a person takes them, against the stand-in
// server program: import the file into the editor, change nothing, apply (the map is stored),
// export it as a colour palette table; GMT then colours every value of the table's cases as it
// coloured them in the original. The tables and GMT's colours come from the readers' script
// (kyr-parsers/tests/xml_colormap/gmt_cpt.py).

#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/widget_apply.h"

#include "conformance.h"
#include "kyr_testing/gmt_colours.hpp"
#include "support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#ifndef KYR_GMT_CPT_SCRIPT
#error "KYR_GMT_CPT_SCRIPT names the script that makes GMT's colour tables and asks GMT for colours"
#endif

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;


std::string script() { return "/usr/bin/python3 " + std::string(KYR_GMT_CPT_SCRIPT); }


std::string fileText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

void selectNamed(QListView* view, const QString& name) {
    for (int row = 0; row < view->model()->rowCount(); ++row)
        if (view->model()->index(row, 0).data().toString() == name) view->setCurrentIndex(view->model()->index(row, 0));
}

// Every table of the script: imported as a continuous map, applied unchanged, exported as a
// palette table. Each value within two steps of 1/255 of GMT's colour in the original (the
// writer truncates to bytes), B and F where the original sets them; NaN is left out, the
// missing-value colour not being part of the imported entries.
TEST(ColorMapEditorOverGrpcTest, GmtTablesImportedAppliedAndExportedColourAsTheOriginals) {
    QTemporaryDir fixtures, out;
    ASSERT_TRUE(fixtures.isValid() && out.isValid());
    bool made = false;
    kyr_testing::command_output(script() + " make '" + fixtures.path().toStdString() + "'", made);
    if (!made) GTEST_SKIP() << "gmt is missing";

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setAccessLevels(admin->ListAccessLevels());

    PrompterScope prompter;
    ColorMapModel model;
    model.refreshFromNetwork(admin);
    EditColorMapsDialog dialog(nullptr);
    EditColorMapsWidget* w = dialog.getMainWidget();
    w->setColorMapModel(&model);
    QAction* importContinuous = w->contextActions()[6];
    QAction* exportMap = w->contextActions()[8];

    const QStringList tables = QDir(fixtures.path()).entryList({QStringLiteral("*.cpt")}, QDir::Files);
    EXPECT_GE(tables.size(), 15);
    for (const QString& table : tables) {
        const QString name = QFileInfo(table).completeBaseName();
        SCOPED_TRACE(name.toStdString());
        prompter->textAnswers = {name};
        prompter->fileAnswers = {fixtures.filePath(table)};
        const std::size_t messages = prompter->messages.size();
        importContinuous->trigger();
        ASSERT_EQ(prompter->messages.size(), messages) << prompter->messages.back().detailedText.toStdString();
        ASSERT_EQ(w->definition()->lineEdit_interpretationLabel->text(), name);
        w->definition()->lineEdit_matchList->setText(name);
        w->applyBar()->applyButton()->click();
        ASSERT_TRUE(waitFor([&] { return !model.hasChanges() || prompter->messages.size() > messages; }));
        ASSERT_EQ(prompter->messages.size(), messages) << prompter->messages.back().detailedText.toStdString();
        ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

        selectNamed(w->listView_colorMaps, name);
        const QString written = out.filePath(name + QStringLiteral("_out.cpt"));
        prompter->fileAnswers = {written};
        exportMap->trigger();
        ASSERT_EQ(prompter->messages.size(), messages) << prompter->messages.back().detailedText.toStdString();
        ASSERT_TRUE(QFile::exists(written)) << written.toStdString();

        bool ok = false;
        const auto now = kyr_testing::gmt_colours(kyr_testing::command_output(script() + " dump '" + written.toStdString() + "' '" +
                                         fixtures.filePath(name + QStringLiteral(".z")).toStdString() + "'",
                                     ok));
        ASSERT_TRUE(ok) << "GMT refused the exported table:\n" << fileText(written);
        const auto original = kyr_testing::gmt_colours(fileText(fixtures.filePath(name + QStringLiteral(".gmt"))));
        ASSERT_EQ(now.size(), original.size());
        std::string differ;
        for (const auto& [z, want] : original) {
            if (z == "NaN") continue;
            const auto& got = now.at(z);
            for (int k = 0; k < 3; ++k)
                if (std::abs(got[k] - want[k]) > 2) {
                    differ += "\n  z " + z + ": exported " + std::to_string(got[0]) + "/" + std::to_string(got[1]) +
                              "/" + std::to_string(got[2]) + ", original " + std::to_string(want[0]) + "/" +
                              std::to_string(want[1]) + "/" + std::to_string(want[2]);
                    break;
                }
        }
        EXPECT_EQ(differ, "") << fileText(written);
    }
}

}  // namespace
