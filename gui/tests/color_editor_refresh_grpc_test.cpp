// "Edit Color Maps" over a refresh that replaces the catalog's colour-map model: a map renamed and
// applied in the editor is listed under its new name when the editor is opened again, whether the
// rename was made before or after the refresh; a row listed before the server renamed its map
// takes the stored name when it is chosen; and a refused choice is told once, not at every choice.

#include "conformance.h"

#include "kyr_gui/colors/color_definition_editor.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "support.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// The editor as "Edit Color Maps" opens it, over the catalog's model.
std::unique_ptr<EditColorMapsDialog> openMaps(QWidget* parent) {
    auto dialog = std::make_unique<EditColorMapsDialog>(parent);
    dialog->getMainWidget()->setColorMapModel(Catalog::getInstance()->sharedColorMapModel());
    dialog->show();
    return dialog;
}

QListView* listOf(EditColorMapsDialog& d) { return d.getMainWidget()->listView_colorMaps; }
QString shown(EditColorMapsDialog& d) { return d.getMainWidget()->definition()->lineEdit_interpretationLabel->text(); }

/// Two stops, red to blue: a map the editor's form takes as complete.
const std::vector<ColorMapToSegment> kStops{{0, {1, 0, 0}, ""}, {1, {0, 0, 1}, ""}};

QStringList rows(EditColorMapsDialog& d) {
    QStringList names;
    auto* model = listOf(d)->model();
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    return names;
}

QModelIndex rowNamed(EditColorMapsDialog& d, const QString& name) {
    auto* model = listOf(d)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == name) return model->index(row, 0);
    return {};
}

/// Chooses the row `name` as a click does and waits until the editor is idle.
bool choose(EditColorMapsDialog& d, const QString& name) {
    const QModelIndex row = rowNamed(d, name);
    if (!row.isValid()) return false;
    listOf(d)->setCurrentIndex(row);
    return waitFor([] { return StandInMainWindow::idle(); }, 20000);
}

QString messagesOf(ScriptedPrompter& prompter) {
    QString text;
    for (const auto& m : prompter.messages) text += m.title + QStringLiteral(": ") + m.text + QStringLiteral("\n");
    return text;
}

enum class Rename { BeforeTheRefresh, AfterTheRefresh };

struct RefreshCase {
    const char* name;
    Rename rename;
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

class ColorMapEditorOverARefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(ColorMapEditorOverARefreshTest, AMapRenamedAndAppliedIsListedUnderItsNewNameWhenTheEditorOpensAgain) {
    const RefreshCase& c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "maps_over_refresh", G::GeometryTypes::PointSet);
    for (const char* name : {"a-first", "b-second"})
        ASSERT_TRUE(admin->CreateColorMap(name, kStops, {0, 0, 0}, std::string(name) + "*", ACCESS_READ, false));
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* catalog = Catalog::getInstance();
    const QPointer<QObject> before(catalog->getColorMapModel());

    auto editor = openMaps(window.get());
    ASSERT_TRUE(choose(*editor, "a-first"));
    ASSERT_EQ(shown(*editor), "a-first");
    const auto renameShown = [&] {
        prompter->textAnswers.push_back(QStringLiteral("a-renamed"));
        editor->getMainWidget()->RenameSelectedMap();
    };
    if (c.rename == Rename::BeforeTheRefresh) renameShown();
    window->refresh();
    ASSERT_TRUE(waitFor([&] { return catalog->getColorMapModel() != before.data() && StandInMainWindow::idle(); }, 20000))
        << messagesOf(*prompter.prompter).toStdString();
    if (c.rename == Rename::AfterTheRefresh) {
        // Idle with nothing to apply, the editor took the new model, on the map it showed.
        EXPECT_TRUE(waitFor([&] { return shown(*editor) == "a-first" && StandInMainWindow::idle(); }, 20000));
        renameShown();
    }
    ASSERT_TRUE(editor->getMainWidget()->ApplyChanges()) << messagesOf(*prompter.prompter).toStdString();
    ASSERT_TRUE(waitFor([&] { return !editor->getMainWidget()->unAppliedChanges() && StandInMainWindow::idle(); }, 20000));
    editor->reject();
    ASSERT_FALSE(editor->isVisible());
    editor.reset();
    QTest::qWait(50);
    EXPECT_FALSE(before) << "the replaced model outlived its editor";

    // Opened again: the new name, and the row shows its map at the first click.
    editor = openMaps(window.get());
    EXPECT_EQ(rows(*editor).join(QLatin1Char(',')), "a-renamed,b-second");
    ASSERT_TRUE(choose(*editor, "a-renamed"));
    EXPECT_EQ(shown(*editor), "a-renamed");
    ASSERT_TRUE(choose(*editor, "b-second"));
    EXPECT_EQ(shown(*editor), "b-second");
    EXPECT_TRUE(prompter->messages.empty()) << messagesOf(*prompter.prompter).toStdString();
    editor->reject();
}

INSTANTIATE_TEST_SUITE_P(Refresh, ColorMapEditorOverARefreshTest,
                         ::testing::Values(RefreshCase{"RenamedBeforeTheRefresh", Rename::BeforeTheRefresh},
                                           RefreshCase{"RenamedAfterTheRefresh", Rename::AfterTheRefresh}),
                         [](const auto& info) { return std::string(info.param.name); });

// A row listed before the server renamed its map: chosen, it takes the stored name and shows the
// map, at once and at every later choice, without a box.
TEST(ColorMapEditorStaleRowTest, ARowRenamedOnTheServerSinceItWasListedTakesTheStoredName) {
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "maps_renamed_elsewhere", G::GeometryTypes::PointSet);
    const Id first = admin->CreateColorMap("a-first", kStops, {0, 0, 0}, "a*", ACCESS_READ, false);
    ASSERT_NE(first, KYR::kInvalidId);
    ASSERT_TRUE(admin->CreateColorMap("b-second", kStops, {0, 0, 0}, "b*", ACCESS_READ, false));
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto editor = openMaps(window.get());
    const auto stored = admin->GetColorMap(first);
    ASSERT_TRUE(stored);
    admin->UpdateColorMap(first, "a-elsewhere", kStops, {0, 0, 0}, "a*", ACCESS_READ, false);

    for (int click = 0; click < 3; ++click) {
        SCOPED_TRACE(click);
        const QString name = click == 0 ? QStringLiteral("a-first") : QStringLiteral("a-elsewhere");
        ASSERT_TRUE(choose(*editor, name));
        EXPECT_EQ(shown(*editor), "a-elsewhere");
        EXPECT_EQ(rows(*editor).join(QLatin1Char(',')), "a-elsewhere,b-second");
        ASSERT_TRUE(choose(*editor, "b-second"));
        EXPECT_EQ(shown(*editor), "b-second");
    }
    EXPECT_TRUE(prompter->messages.empty()) << messagesOf(*prompter.prompter).toStdString();
    editor->reject();
}

}  // namespace
