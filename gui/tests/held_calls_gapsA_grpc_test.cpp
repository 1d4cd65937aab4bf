// Over the stand-in with a call held: the class menu's "Select All" / "Invert Selection" and
// "Color with theme" for the highlighted classes wait disabled while their classes are read; the
// upload's lock button refuses, without a call on the GUI thread, when the data tree is reloaded
// while it lists the class; a theme preview whose themes model a refresh replaces reads again
// from the new one; the upload table reads the theme of a highlighted property as a task; and
// the model tree names an automatic sort's theme without asking the server.

#include "held_call_walk.h"

#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/upload/matching_statistics_widget.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/upload/theme_preview.h"
#include "kyr_gui/upload/upload_target.h"

#include "class_table_support.h"
#include "gui_thread_calls.h"

#include <QCompleter>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

constexpr char kListing[] = "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass";
constexpr char kThemeRead[] = "/KyrDynamicColorScales/GetColorscale";

FeatureDescModel* tree() { return Catalog::getInstance()->getFeatureModel(); }

/// The theme "lithology" (matches "rock"): "sand" is red and labelled "Sand".
DynamicColorScalePtr lithology() {
    auto scale = boost::make_shared<DynamicDiscreteScale>();
    scale->setLabel("lithology");
    scale->setRegEx("rock");
    scale->setNdvColor({0, 0, 1, 1});
    auto sand = boost::make_shared<DCVQuantum>();
    sand->setValue("sand");
    sand->setLabel("Sand");
    sand->color = ColorRGBA(1, 0, 0, 1);
    scale->addValue(sand);
    return scale;
}

/// The id of the theme listed as `label` on the server; -1 for none.
Id themeIdOf(NetworkInterface& admin, const std::string& label) {
    const auto listed = admin.ListDynamicColorScales();
    for (const auto& scale : *listed)
        if (scale && scale->getLabel() == label) return scale->getId();
    return KYR::kInvalidId;
}

// ---- entries of the class menu, walked with their call held ---------------------------------------

/// The point class "held_wells" with the features "w1" and "w2", not loaded by the tree.
void seedWells(HeldClickWindow& w) {
    const auto wells = createClass(*w.admin, "held_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(wells);
    ASSERT_TRUE(uploadPoints(*w.admin, *wells, "w1", {{1, 2, 3}}));
    ASSERT_TRUE(uploadPoints(*w.admin, *wells, "w2", {{4, 5, 6}}));
}

/// The checked features and classes of the data tree.
QString selectionState(HeldClickWindow&) {
    return QStringLiteral("features %1, classes %2").arg(tree()->GetCheckedFeatures()->size()).arg(tree()->GetCheckedClasses()->size());
}

/// "themed_wells" with the object property "rock" and the colour columns, its feature "w1"
/// without a rock, and the theme "lithology".
FeatureDescPtr g_themedWell;

void seedThemedClass(HeldClickWindow& w) {
    const auto cls = createClass(*w.admin, "themed_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    TableAttributeDesc rock;
    rock.name = "rock";
    rock.type = KYR::DataType::Text;
    w.admin->AppendObjectProperty(*cls, rock, "");
    for (const char* name : {"color_red", "color_green", "color_blue", "style_transparency"}) {
        TableAttributeDesc colour;
        colour.name = name;
        colour.type = KYR::DataType::Double;
        w.admin->AppendObjectProperty(*cls, colour, "");
    }
    g_themedWell = uploadPoints(*w.admin, *cls, "w1", {{500000, 5500000, 10}});
    ASSERT_TRUE(g_themedWell);
    w.admin->CreateUpdateDynamicColorScale(lithology());
}

/// The blue the themed feature has on the server; -1 for none.
double storedBlue(HeldClickWindow& w) {
    const auto stored = w.admin->GetObjectPropertyValues(*g_themedWell);
    if (!stored || !stored->count("color_blue")) return -1;
    const auto value = stored->at("color_blue");
    return value && !value->isNullValue() ? value->getAs<double>() : -1.0;
}

/// "Color with theme" for the highlighted classes, of the row menu built anew over the class.
QAction* highlightedColoringEntry(HeldClickWindow& w) {
    auto* table = w->tbl_featureList;
    w->prepareContextMenuAtTable(table->visualRect(table->model()->index(classRow(*w.window.get(), "themed_wells"), 1)).center());
    return w->action_ApplyThemeAsColorSelectedClasses;
}

/// A click of "Select All" or "Invert Selection" while the other one must wait too.
HeldClick classSelection(const char* name, QAction* QtClientMainWindow::*entry, QAction* QtClientMainWindow::*other) {
    HeldClick c{name, kListing, QStringLiteral("Loading the features of")};
    c.seed = seedWells;
    c.click = [entry](HeldClickWindow& w) { (w.window.get()->*entry)->trigger(); };
    c.control = [entry, other](HeldClickWindow& w) -> QObject* {
        EXPECT_FALSE((w.window.get()->*other)->isEnabled()) << "the other selection entry could be used meanwhile";
        return w.window.get()->*entry;
    };
    c.state = selectionState;
    // From nothing checked, either checks both classes and the two features.
    c.done = [](HeldClickWindow& w) {
        return selectionState(w) == QStringLiteral("features 2, classes 2") && w->action_selectAllFeatureClasses->isEnabled() &&
               w->action_invertFeatureClassSelection->isEnabled();
    };
    return c;
}

std::vector<HeldClick> clicks() {
    std::vector<HeldClick> rows{
        classSelection("SelectAllClasses", &QtClientMainWindow::action_selectAllFeatureClasses,
                       &QtClientMainWindow::action_invertFeatureClassSelection),
        classSelection("InvertTheSelectionOfClasses", &QtClientMainWindow::action_invertFeatureClassSelection,
                       &QtClientMainWindow::action_selectAllFeatureClasses),
    };
    HeldClick c{"ColorWithThemeForTheHighlightedClasses", kListing, QStringLiteral("Reading the features of")};
    c.seed = seedThemedClass;
    c.prepare = [](HeldClickWindow& w) {
        auto* themes = Catalog::getInstance()->getThemesModel().get();
        const int position = w->widget_themes->comboBox()->findText("lithology");
        themes->setCurrentTheme(position);
        ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == position; }, 20000));
        w->tbl_featureList->selectRow(classRow(*w.window.get(), "themed_wells"));
        ASSERT_FALSE(w->tbl_featureList->selectionModel()->selectedRows().isEmpty());
    };
    c.click = [](HeldClickWindow& w) { highlightedColoringEntry(w)->trigger(); };
    // The entry of the menu opened anew while the highlighted class is read.
    c.control = [](HeldClickWindow& w) -> QObject* { return highlightedColoringEntry(w); };
    c.state = [](HeldClickWindow& w) { return QStringLiteral("blue %1").arg(storedBlue(w)); };
    // The no-data colour of the theme: "w1" has no rock.
    c.done = [](HeldClickWindow& w) { return StandInMainWindow::idle() && storedBlue(w) == 1.0; };
    rows.push_back(c);
    return rows;
}

class ClassMenuEntriesHeldOverGrpcTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(ClassMenuEntriesHeldOverGrpcTest, TheEntryIsDisabledWhileItsReadRunsAndStopGivesItBack) { walkHeldClick(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Held, ClassMenuEntriesHeldOverGrpcTest, ::testing::ValuesIn(clicks()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the upload's lock button over a reload of the tree --------------------------------------------


FeatureClassDesc heldLines() {
    const auto classes = Catalog::getInstance()->getFeatureClasses();
    for (const auto& cls : *classes)
        if (cls && cls->getName() == "held_lines") return *cls;
    ADD_FAILURE() << "held_lines is not in the tree";
    return {};
}

bool heldLinesUnloaded() { return tree()->canFetchMore(tree()->FeatureClassToIndex(heldLines())); }

// The lock dialog finds the object's feature among its class's, which the button loads first as
// a task. When the tree is reloaded meanwhile its rows are unloaded again: the answer is refused
// in the window's words with no call on the GUI thread, and the next click opens the dialog.
TEST(LockButtonOverATreeReloadOverGrpcTest, AReloadWhileTheClassIsListedIsRefusedWithoutACallAndTheNextClickOpensTheDialog) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", kListing});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedRidgeLines(*admin));
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));

    MatchingStatisticsWidget panel;
    auto object = boost::make_shared<G::ClientGeometry>();
    object->name = "ridge";
    object->geometryType = G::GeometryTypes::MultiLine;
    auto selection = boost::make_shared<UploadGeometryList>();
    selection->emplace_back(boost::make_shared<UploadTargetInformation>(heldLines()), object);
    panel.setSelectedGeometries(selection, nullptr);
    panel.show();
    // Showing the target may have loaded the class: a reload of the tree leaves it unloaded.
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle() && heldLinesUnloaded(); }, 20000));
    ASSERT_TRUE(panel.pushButton_lockFeature->isEnabled());

    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog;
    bool reloaded = false;
    QObject::connect(Catalog::getInstance(), &Catalog::FeatureModelReseted, &panel, [&] { reloaded = true; });
    GuiThreadCalls calls;
    panel.pushButton_lockFeature->click();
    EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
    ASSERT_TRUE(waitFor([] { return taskRow("Loading the features of").isValid(); }, 5000)) << "the held listing is no task";
    EXPECT_FALSE(panel.pushButton_lockFeature->isEnabled());

    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] { return reloaded; }, 20000)) << "the tree was not reloaded";
    ASSERT_TRUE(heldLinesUnloaded());
    watchdog.release();
    EXPECT_TRUE(waitFor([&] { return !prompter->messages.empty() || prompter->dialogs > 0; }, 20000)) << "the answer was not shown";
    EXPECT_EQ(calls.joined(), "") << "the answer called the server on the GUI thread";
    EXPECT_EQ(prompter->dialogs, 0) << "the lock dialog opened over rows that were not loaded";
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Locking failed"));
    EXPECT_EQ(prompter->messages[0].text,
              QStringLiteral("The feature classes were reloaded while the features of the class %1 were loaded. Please try again.")
                  .arg(QString::fromStdString(heldLines().getFullName())));
    EXPECT_TRUE(panel.pushButton_lockFeature->isEnabled());
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));

    // Tried again, the class is loaded and the dialog opens.
    panel.pushButton_lockFeature->click();
    EXPECT_TRUE(waitFor([&] { return prompter->dialogs == 1; }, 20000)) << "the next click did not open the lock dialog";
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

// ---- a theme preview over a themes model that a refresh replaces -----------------------------------

enum class Relisting { KeepsTheTheme, DropsTheTheme };

struct RelistingCase {
    const char* name;
    Relisting relisting;
    /// What the panel shows at the end: its theme's name, hint and colour label.
    const char* shown;
};

void PrintTo(const RelistingCase& c, std::ostream* out) { *out << c.name; }

class PreviewOverAReplacedThemesModelOverGrpcTest : public ::testing::TestWithParam<RelistingCase> {};

// A panel reads its theme from the catalog's themes model; a refresh replaces that model while
// the read is held, and nothing else holds the old one. The panel reads again from the model
// that replaced it and is filled, or, when the new listing has no such theme, keeps its name
// only, as a failed read leaves it: it never stays at "Reading ...".
TEST_P(PreviewOverAReplacedThemesModelOverGrpcTest, ThePanelReadsItsThemeAgainFromTheNewModel) {
    const RelistingCase c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", kThemeRead});
    ASSERT_TRUE(admin->isConnected());
    admin->CreateUpdateDynamicColorScale(lithology());
    auto* catalog = Catalog::getInstance();
    catalog->resetThemesModelFromNetwork(admin);
    QPointer<ThemesModel> first = catalog->getThemesModel().get();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->themeCount(), 2);

    QWidget host;
    auto* layout = new ThemePreviewLayout(&host);
    ObjectPropertyMap properties{
        {"rock", ObjectPropertyDescPtr(new ObjectPropertyDesc("rock", "wells", KYR::DataType::Text, 1, false, {}, -1, -1))}};
    G::ClientGeometry object;
    object.name = "w1";
    object.objectProperties = {{"rock", "sand"}};
    const auto label = [&](const char* name) { return layout->panels().at(1)->findChild<QLabel*>(name)->text(); };
    const auto panelText = [&] {
        return label("label_themeName") + '|' + label("label_matchHint") + '|' + label("label_dynamicColorLabel");
    };

    HeldCallWatchdog watchdog;
    layout->update(*first, properties, object);
    ASSERT_EQ(layout->panels().size(), 2u);
    EXPECT_EQ(panelText(), "lithology|Reading ...|");
    ASSERT_TRUE(waitFor([] { return taskRow("Loading the theme lithology").isValid(); }, 5000)) << "the held read is no task";

    if (c.relisting == Relisting::DropsTheTheme) admin->DropDynamicColorScale(themeIdOf(*admin, "lithology"));
    catalog->resetThemesModelFromNetwork(admin);
    ASSERT_TRUE(waitFor([&] { return !first; }, 5000)) << "the replaced themes model is still held";
    watchdog.release();
    EXPECT_TRUE(waitFor([&] { return panelText() == QString::fromLatin1(c.shown); }, 20000))
        << "the panel shows " << panelText().toStdString();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(panelText().toStdString(), c.shown);
    EXPECT_EQ(layout->panels()[1]->findChild<QToolButton*>("toolButton_editTheme")->isEnabled(),
              c.relisting == Relisting::KeepsTheTheme);
    catalog->setThemesModel(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Held, PreviewOverAReplacedThemesModelOverGrpcTest,
                         ::testing::Values(RelistingCase{"ListedAgain", Relisting::KeepsTheTheme, "lithology|Matching|Sand"},
                                           RelistingCase{"NoLongerListed", Relisting::DropsTheTheme, "lithology||"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the upload table's theme values -----------------------------------------------------------------

/// The catalog's record of the class `name`.
FeatureClassDesc listedClass(const std::string& name) {
    const auto classes = Catalog::getInstance()->getFeatureClasses();
    for (const auto& cls : *classes)
        if (cls && cls->getName() == name) return *cls;
    ADD_FAILURE() << name << " is not in the tree";
    return {};
}

// A preview's property link highlights the property in the upload table with its theme's values.
// The theme is read as a task when the themes model has not read it: the highlight returns at
// once, Stop leaves the table as it was and the late answer changes nothing; a theme that can no
// longer be read is refused in the window's words; the next highlight offers the theme's labels,
// and neither it nor the editors call the server on the GUI thread.
TEST(UploadTableThemeOverGrpcTest, AHighlightReadsItsThemeAsATaskAndTheEditorsAskTheServerNothing) {
    HeldClickWindow w;
    auto& prompter = w.prompter;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", kThemeRead});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedThemedClass(w));
    DynamicColorScalePtr doomed(new DynamicDiscreteScale);
    doomed->setLabel("doomed");
    doomed->setRegEx("rock");
    w.admin->CreateUpdateDynamicColorScale(doomed);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));

    auto geometry = boost::make_shared<G::ClientGeometry>();
    geometry->name = "w9";
    ObjectPropertyMatchModel model;
    model.setUploadGeometries(boost::make_shared<UploadGeometryList>(
        UploadGeometryList{{boost::make_shared<UploadTargetInformation>(listedClass("themed_wells")), geometry}}));
    model.doMatchByName();
    ObjectPropertyTableView view;
    view.setModel(&model);
    view.show();
    auto* delegate = view.delegate();
    const int rockRow = model.getFeaturePropertyRow(QStringLiteral("rock"));
    ASSERT_GE(rockRow, 0);
    const QModelIndex rockValue = model.index(rockRow, ObjectPropertyMatchModel::ValueColumn);
    const Id themeId = themeIdOf(*w.admin, "lithology");
    const Id doomedId = themeIdOf(*w.admin, "doomed");

    kyr_api3_conformance::holdCallsAgain();
    GuiThreadCalls calls;
    {
        HeldCallWatchdog watchdog;
        view.highlightThemeMatchedRow(QStringLiteral("rock"), int(themeId));
        EXPECT_FALSE(watchdog.released()) << "the highlight waited for the server";
        QModelIndex row;
        ASSERT_TRUE(waitFor([&] { return (row = taskRow("Loading the theme lithology")).isValid(); }, 5000))
            << "the held read is no task";
        EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row";
        EXPECT_FALSE(delegate->isThemeActive());
        TaskManager::getInstance()->InterruptTask(row);
        QTest::qWait(100);
        EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up read never ended";
        QTest::qWait(100);
        EXPECT_FALSE(delegate->isThemeActive()) << "the late answer highlighted the property";
        EXPECT_TRUE(prompter->messages.empty());
    }

    // A theme dropped since it was listed is refused with its name, the detail below.
    w.admin->DropDynamicColorScale(doomedId);
    calls.take();  // the test's own call
    view.highlightThemeMatchedRow(QStringLiteral("rock"), int(doomedId));
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }, 20000)) << "the refused read was not told";
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Reading failed"));
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("The theme doomed could not be read."));
    EXPECT_FALSE(prompter->messages[0].detailedText.isEmpty());
    EXPECT_FALSE(delegate->isThemeActive());

    // The next highlight shows the row with the theme's labels to complete.
    view.highlightThemeMatchedRow(QStringLiteral("rock"), int(themeId));
    ASSERT_TRUE(waitFor([&] { return delegate->isThemeActive(); }, 20000)) << "the highlight never came";
    EXPECT_EQ(view.currentIndex().row(), rockRow);
    QWidget parent;
    std::unique_ptr<QWidget> editor(delegate->createEditor(&parent, QStyleOptionViewItem(), rockValue));
    auto* line = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_TRUE(line && line->completer());
    auto* labels = qobject_cast<QStringListModel*>(line->completer()->model());
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->stringList(), QStringList{QStringLiteral("Sand")});
    // A known value asks nothing and reads nothing.
    line->setText(QStringLiteral("sand"));
    delegate->setModelData(line, &model, rockValue);
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(calls.joined(), "") << "a server call was made on the GUI thread";
}

// ---- the model tree's theme label --------------------------------------------------------------------

// An element sorted automatically by a theme names the theme in its tool tip from the listing of
// the themes, whether or not the theme was read: painting a tool tip calls no server.
TEST(ModelTreeThemeLabelOverGrpcTest, AnAutomaticSortNamesItsThemeWithoutACall) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "labelled_class", G::GeometryTypes::PointSet);  // the window opens on a listed class
    admin->CreateUpdateDynamicColorScale(lithology());
    Element e;
    e.name = "sorted_geology";
    e.ownerId = ownId(*admin);
    const auto element = admin->CreateElement(e, false);
    ASSERT_TRUE(element);
    const auto link = admin->CreateLinkAdjacency(0, element->id, LinkTargetType::Element, e.ownerId, 0);
    ASSERT_TRUE(link);
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    auto* model = Catalog::getInstance()->getDiVaModel();
    ASSERT_TRUE(model);
    const QModelIndex sorted = model->ResolveVisible(link->linkId);
    ASSERT_TRUE(sorted.isValid());
    const auto* themes = Catalog::getInstance()->getThemesModel().get();
    ASSERT_TRUE(themes);
    const QModelIndex listed = themes->rowOfId(themeIdOf(*admin, "lithology"));
    ASSERT_TRUE(listed.isValid());
    ASSERT_TRUE(themes->canFetchMore(listed)) << "the theme was read before";

    AutoSortCriteria criteria;
    criteria.kind = AutoSortCriteria::DynamicColorScale;
    criteria.dynamicColorScaleId = themeIdOf(*admin, "lithology");
    criteria.sortOrder = SortOrder::Descending;
    model->SetAutoSort(sorted, criteria);
    GuiThreadCalls calls;
    const QString tip = sorted.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral("\nAuto Sort enabled\n  Theme: lithology\n  Sort Order: Descending"))) << tip.toStdString();
    EXPECT_EQ(calls.joined(), "") << "the tool tip called the server on the GUI thread";
    model->RemoveAutoSort(sorted);
}

}  // namespace
