// The theme definition editor and the theme list editor over a fake server: the segment and
// value tables and their checks, unique values, and creating, importing, applying and
// discarding themes.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/colors/multi_slider.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/grpc_access.h"

#include "color_support.h"
#include "screenshot_support.h"
#include "support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
using KYR::kInvalidId;
using KYR::ClientGUI::testing::ColorServer;
using KYR::ClientGUI::testing::thrownMessage;
using KYR::ClientGUI::testing::columnTexts;
using KYR::ClientGUI::testing::plainText;
using KYR::ClientGUI::testing::selectNamed;

// Fixture for the tests below: a fake server whose admin connection the tests use directly. Data
// set up this way goes past the editors, so a test can tell what a widget did from what was there
// before.
struct Server : ColorServer {
    Server() : ColorServer(Catalogued | ThreadConnection | AccessLevels) {}
    // Stores a small valid theme and returns its id. A discrete theme gets the single value
    // "sand"; any other type gets the bounds 0 and 10. The id is read from the scale only after
    // the store call.
    Id theme(const std::string& label, DynamicCSType type = DYNAMIC_DISCRETE) {
        DynamicColorScalePtr scale;
        if (type == DYNAMIC_DISCRETE) {
            scale.reset(new DynamicDiscreteScale());
            DCVQuantumPtr q(new DCVQuantum);
            q->setValue("sand");
            q->setLabel("Sand");
            scale->addValue(q);
        } else {
            scale.reset(new DynamicContinousScale());
            for (double v : {0.0, 10.0}) {
                DCVIntervalPtr i(new DCVInterval);
                i->value = v;
                scale->addValue(i);
            }
        }
        scale->setLabel(label);
        scale->setRegEx("rock");
        admin->CreateUpdateDynamicColorScale(scale);
        return scale->id;
    }
};

// Builds a continuous scale in memory only, with one interval per bound in the order given. For
// {0, 10, 25} the labels are "to 0", "to 10" and "to 25", and the colours go from blue towards
// red.
DynamicColorScalePtr continuousScale(std::initializer_list<double> bounds) {
    DynamicColorScalePtr scale(new DynamicContinousScale());
    scale->setLabel("depths");
    scale->setRegEx("depth");
    float shade = 0;
    for (double v : bounds) {
        DCVIntervalPtr interval(new DCVInterval);
        interval->value = v;
        interval->color = ColorRGBA(shade, 0, 1 - shade, 1);
        // The cast drops the fraction, so a bound of 2.5 would be labelled "to 2".
        interval->setLabel("to " + std::to_string(int(v)));
        // Five bounds reach a shade of exactly 1. A sixth would give 1.25 for red and -0.25 for
        // blue, outside the 0 to 1 range, so keep the lists short.
        shade += 0.25f;
        scale->addValue(interval);
    }
    return scale;
}

TEST(ManageDCSTest, ContinuousRowsFollowTheBoundsTheCountAndTheScheme) {
    // Declared before the editor and therefore destroyed after it, so the fake server outlives the
    // widget.
    Server s;
    ManageDCSWidget editor;
    // The spy is attached before the scale is set, so a signal sent while loading would be
    // counted. Loading must neither report a change nor mark the editor as changed.
    QSignalSpy changed(&editor, &ManageDCSWidget::DefintionChanged);
    editor.setColorScale(continuousScale({0, 10, 25}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(editor.isChanged());
    auto* table = editor.tableWidget_midValues_2;
    // Column 1 is the lower bound and follows from the row above: each row begins where the
    // previous one ends, and the first is open downwards. Three bounds therefore give three rows,
    // not two.
    EXPECT_EQ(columnTexts(*table, 1), (QStringList{"-inf", "0", "10"}));
    EXPECT_EQ(columnTexts(*table, 2), (QStringList{"0", "10", "25"}));
    EXPECT_EQ(columnTexts(*table, 3), (QStringList{"to 0", "to 10", "to 25"}));
    EXPECT_EQ(editor.lineEdit_lowerBound_2->text(), "0");
    EXPECT_EQ(editor.lineEdit_upperBound_2->text(), "25");
    EXPECT_TRUE(editor.slider_intervalEditing->styleSheet().contains("qlineargradient"));
    // One handle per boundary on the preview slider, over the scale's range.
    EXPECT_EQ(editor.slider_intervalEditing->countHandles(), 3u);
    EXPECT_EQ(editor.slider_intervalEditing->getMinimumDisplay(), 0.0);
    EXPECT_EQ(editor.slider_intervalEditing->getMaximumDisplay(), 25.0);
    // Handles count from 0 in bound order, so handle 1 is the middle bound of 0, 10 and 25.
    EXPECT_EQ(editor.slider_intervalEditing->getHandleValue(1), 10.0);

    // Interpolated, without a scheme: equal steps between the bounds.
    editor.checkBox_interpolateMidValues_2->setChecked(true);
    editor.lineEdit_lowerBound_2->setText("0");
    editor.lineEdit_upperBound_2->setText("100");
    editor.spinBox_segments_2->setValue(5);
    // The first row sits on the lower bound and the last on the upper one, so five rows have four
    // steps: (100 - 0) / 4 = 25.
    EXPECT_EQ(columnTexts(*table, 2), (QStringList{"0", "25", "50", "75", "100"}));
    EXPECT_EQ(columnTexts(*table, 1), (QStringList{"-inf", "0", "25", "50", "75"}));
    EXPECT_TRUE(editor.isChanged());
    // Fewer than two is not possible.
    editor.spinBox_segments_2->setValue(1);
    // The request for one row is raised to two. The spin box must show the raised value as well,
    // or it would disagree with the table.
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(editor.spinBox_segments_2->value(), 2);

    // Reversing swaps the colours end for end and tells once.
    editor.spinBox_segments_2->setValue(3);
    // Both colours are read before the click, since the button changes them in place. With three
    // rows the middle one keeps its position, so only the ends are compared.
    const QColor first = editor.getColor(0), last = editor.getColor(2);
    // The edits above have already sent signals, so only the difference from this count belongs to
    // the click.
    const int before = changed.count();
    editor.pushButtonReverseColors->click();
    EXPECT_EQ(editor.getColor(0), last);
    EXPECT_EQ(editor.getColor(2), first);
    EXPECT_EQ(changed.count(), before + 1);

    // Writing back stops at the first row that is not a number.
    editor.checkBox_interpolateMidValues_2->setChecked(false);
    // Only the upper bound of the second row is spoilt. Row 0 stays readable, which is why the
    // scale written back has one value rather than none.
    table->item(1, 2)->setText("abc");
    auto scale = editor.getColorScale();
    EXPECT_EQ(scale->getValueCount(), 1u);
    // Unlike getColorScale(), which just stops early, getValue() throws for the bad row. The index
    // counts from 0 but the message from 1, so index 1 is reported as row 2.
    EXPECT_EQ(thrownMessage([&] { editor.getValue(1); }), "Value in row 2 is not a floating point number.");
    EXPECT_EQ(thrownMessage([&] { editor.getValue(7); }), "Row out of bounds.");

    // One interval: no rows, and two are the minimum.
    editor.setColorScale(continuousScale({5}));
    // A single bound leaves the table empty, and validate() then reports the missing segments. The
    // name and match string are filled in by continuousScale(), so those checks do not get in
    // first.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Two segments are minimum. Please add more segments!");
}

TEST(ManageDCSTest, TheFormExplainsItselfAndItsHints) {
    Server s;
    ManageDCSWidget editor;
    EXPECT_TRUE(editor.textEdit_description->isReadOnly());
    EXPECT_EQ(editor.textEdit_description->focusPolicy(), Qt::NoFocus);
    const QString description = editor.textEdit_description->toPlainText();
    EXPECT_TRUE(description.startsWith("Theme Editor\n"));
    EXPECT_TRUE(description.contains("Property Name Match"));
    const std::string match = plainText(editor.label_hintMatchList->toolTip());
    // A search with start position 0 that must return 0 is a prefix test. The wording after "Hint
    // " is left open, so it can change without breaking the test.
    EXPECT_EQ(match.rfind("A semicolon separated list of feature property names. In order to match a set of property "
                          "names two opertors are allowed:\n"
                          "'?' - Wildcard: placeholder for exact 1 character\n"
                          "'*' - Kleenestar: placeholder for 0..n characters\n\nHint ",
                          0),
              0u)
        << match;
    EXPECT_NE(plainText(editor.label_hintAccessLevel->toolTip()).find("Access Level"), std::string::npos);
    EXPECT_NE(plainText(editor.label_hintNdv->toolTip()).find("No Data"), std::string::npos);
    // The no-data group sits below a sunken line.
    auto* line = editor.widget_noDataColor->findChild<QFrame*>("frame_hLine1");
    // Fatal on failure, because the next check dereferences the pointer.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->frameShadow(), QFrame::Sunken);
    EXPECT_TRUE(editor.widget_noDataColor->findChild<QGroupBox*>("groupBox_ndv"));
    EXPECT_EQ(editor.lineEdit_noDataLabel->text(), "No data");
}

// The scale is made locally with an id and a name and is not stored on the server, so the dialog
// has only the name to show.
TEST(SingleColorScaleDisplayTest, TheDialogIsNamedAfterTheScaleAndAcceptsItsEmptyEditor) {
    Server s;
    auto scale = boost::make_shared<ColorScale>();
    scale->id = 7;
    scale->name = "Stratigraphy";
    SingleColorScaleDisplay dialog(scale, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Edit Theme Stratigraphy");
    ASSERT_TRUE(dialog.getMainWidget());
    EXPECT_EQ(dialog.getMainWidget(), dialog.getContent());
    // The scale is not loaded: the editor starts empty.
    EXPECT_TRUE(dialog.getMainWidget()->lineEdit_matchList->text().isEmpty());
    EXPECT_TRUE(dialog.getMainWidget()->lineEdit_interpretationLabel->text().isEmpty());
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // No input check holds it open.
    box->button(QDialogButtonBox::Ok)->click();
    // The dialog is never shown or run modally; clicking Ok is enough to set its result.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // A null scale is allowed and leaves the name out, so the title ends with the blank after
    // "Theme".
    EXPECT_EQ(SingleColorScaleDisplay(nullptr, nullptr).windowTitle(), "Edit Theme ");
}

TEST(ManageDCSTest, ASchemePlacesTheRowsAtItsStops) {
    Server s;
    // Each stop is a colour and a position from 0 to 1. The uneven 0.2 matters: equal steps would
    // put the middle row at 50, so the test can tell stops from plain interpolation.
    s.admin->CreateContinuousColorScheme("three", {{{0, 0, 0}, 0}, {{1, 0, 0}, 0.2}, {{1, 1, 1}, 1}});
    // Fetched before the editor is built, so that the scheme is in its combo box. The box then has
    // two entries: index 0 for no scheme and index 1 for "three".
    Catalog::getInstance()->FetchColorSchemes();
    ManageDCSWidget editor;
    editor.setColorScale(continuousScale({0, 1}));
    editor.lineEdit_lowerBound_2->setText("0");
    editor.lineEdit_upperBound_2->setText("100");
    auto* box = editor.comboBox_predefinedColorScales_2;
    ASSERT_EQ(box->count(), 2);
    box->setCurrentIndex(1);
    // Each stop is scaled onto the bounds as lower + position * (upper - lower), so 0.2 between 0
    // and 100 gives 20.
    EXPECT_EQ(columnTexts(*editor.tableWidget_midValues_2, 2), (QStringList{"0", "20", "100"}));
    // While a scheme is chosen its stops fix both the number of rows and their values, so neither
    // the count nor the bounds may be edited. Going back to index 0 unlocks the count.
    EXPECT_FALSE(editor.spinBox_segments_2->isEnabled());
    EXPECT_FALSE(editor.tableWidget_midValues_2->item(1, 2)->flags() & Qt::ItemIsEditable);
    // The scheme manager may change the chosen scheme; it is chosen again as it is now.
    PrompterScope prompter;
    // The answer is queued before the click, because the click opens the dialog and the answer has
    // to be ready by then. It stands in for a user who edits the scheme there.
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Manage Color Schemes");
        const auto schemes = Catalog::getInstance()->getColorSchemes();
        // Adds a fourth stop at 0.5 under the same id and name. After the dialog the table must
        // gain a row at 50 while the combo box stays on the same entry.
        Catalog::getInstance()->UpdateContinuousColorScheme(
            schemes.front()->getId(), "three", {{{0, 0, 0}, 0}, {{1, 0, 0}, 0.2}, {{0, 1, 0}, 0.5}, {{1, 1, 1}, 1}});
        return 0;
    });
    editor.pushButtonManageColorSchemesCont->click();
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(columnTexts(*editor.tableWidget_midValues_2, 2), (QStringList{"0", "20", "50", "100"}));
    box->setCurrentIndex(0);
    EXPECT_TRUE(editor.spinBox_segments_2->isEnabled());
}

// The checks run in a fixed order: name, match string, at least one value, then the fields of each
// row. Each step here mends just the fault reported last, so the next message proves the order.
TEST(ManageDCSTest, DiscreteRowsAndTheirChecks) {
    Server s;
    ManageDCSWidget editor;
    DynamicColorScalePtr scale(new DynamicDiscreteScale());
    editor.setColorScale(scale);
    EXPECT_TRUE(editor.widget_discrete->isVisibleTo(&editor));
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Please specify a Color Map name!");
    editor.lineEdit_interpretationLabel->setText("rocks");
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Please specify a Match string!");
    editor.lineEdit_matchList->setText("rock");
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Please add at least on value!");
    for (int i = 0; i < 5; ++i) editor.pushButton_addDiscrete->click();
    auto* table = editor.tableWidget_discreteValues;
    EXPECT_EQ(columnTexts(*table, 3), (QStringList{"0", "1", "2", "3", "4"}));
    // The new rows have an order but no value. The first incomplete row is named, counted from 1.
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Missing field data. Please enter a value in each field! (Row 1: no Value.)");
    for (int row = 0; row < 5; ++row) {
        table->item(row, 1)->setText(QString::number(row * 10));
        table->item(row, 2)->setText(QStringLiteral("L%1").arg(row));
    }
    EXPECT_TRUE(editor.validate());
    // Removing rows 1 and 3 renumbers the rest in their old order.
    table->clearSelection();
    // In this mode selecting a row adds to the selection. With single selection, row 3 would
    // replace row 1 and only one row would be deleted.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(1);
    table->selectRow(3);
    editor.pushButton_delDiscrete->click();
    // Rows 0, 2 and 4 remain with their values 0, 20 and 40, while the order column closes up to
    // 0, 1, 2.
    EXPECT_EQ(columnTexts(*table, 1), (QStringList{"0", "20", "40"}));
    EXPECT_EQ(columnTexts(*table, 3), (QStringList{"0", "1", "2"}));

    // The no-data colour is written back opaque; an order that is not a number becomes 0.
    editor.toolButton_notDataColor->setColor(QColor(10, 20, 30, 40), true);
    // Spoils the order of the last row, which was 2.
    table->item(2, 3)->setData(Qt::DisplayRole, QStringLiteral("x"));
    auto written = editor.getColorScale();
    // The colour was set with an alpha of 40, which must not survive.
    EXPECT_EQ(written->getNdvColor().a, 1.0f);
    ASSERT_EQ(written->getValueCount(), 3u);
    int zeros = 0;
    // Adds 1 for each value whose order is 0. The first row has 0 by right and the last one by
    // fallback, so two are expected.
    for (const auto& v : written->values()) zeros += boost::dynamic_pointer_cast<DCVQuantum>(v)->order == 0;
    EXPECT_EQ(zeros, 2);

    // A cleared editor reports nothing.
    QSignalSpy changed(&editor, &ManageDCSWidget::DefintionChanged);
    editor.clear();
    // An edit after clear() would normally count as a change; with no scale in the editor it must
    // stay silent.
    editor.lineEdit_matchList->setText("other");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(editor.isChanged());
}

TEST(ManageDCSTest, UniqueValuesReplaceTheEntriesInTextOrder) {
    Server s;
    auto* catalog = Catalog::getInstance();
    // Two classes hold the property "rock", one holds another; each value is listed once.
    const auto owner = s.admin->GetOwners()->front();
    catalog->setAccessibleOwnerList(s.admin->GetOwners());
    catalog->setCompleteOwnerList(s.admin->GetAllOwners());
    // Together the classes hold "10", "9" and "b". Two of these occur in both, so a missing merge
    // would show up as five rows.
    const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
        {"wells", {"10", "9", "b"}}, {"cores", {"b", "10"}}};
    for (const auto& [name, values] : classes) {
        FeatureClassDetailedDesc definition;
        definition.name = name;
        definition.owner = owner;
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = "rock";
        p->type = KYR::DataType::Text;
        definition.objectProperties["rock"] = p;
        auto cls = s.admin->CreateFeatureClass(definition);
        const Id commit = s.admin->BeginCommit(name);
        KYR::Geometry::ClientGeometry geometry;
        geometry.vertices = {{0, 0, 0}};
        // Ids are collected in upload order, so that values[i] can be given to the feature ids[i]
        // below.
        std::vector<Id> ids;
        for (size_t i = 0; i < values.size(); ++i) {
            geometry.name = name + std::to_string(i);
            ids.push_back(s.admin->UploadNewFeature(geometry, *cls, commit, false)->getGeometryId());
        }
        // The attribute values are built on the property description read back from the server,
        // not on the local one used to create the class.
        const auto detailed = s.admin->GetFeatureClassDescription(*cls);
        ObjectPropertyValues rows;
        for (size_t i = 0; i < values.size(); ++i)
            rows[ids[i]]["rock"] =
                boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("rock"), boost::any(values[i]));
        s.admin->UpdateObjectPropertyValues(*cls, rows);
    }
    // A class without "rock". It must not be queried, which the call count further down checks.
    FeatureClassDetailedDesc other;
    other.name = "faults";
    other.owner = owner;
    auto p = boost::make_shared<ObjectPropertyDesc>();
    p->name = "dip";
    p->type = KYR::DataType::Double;
    other.objectProperties["dip"] = p;
    s.admin->CreateFeatureClass(other);
    // The feature tree is reloaded once all classes exist, and the answers are taken in before the
    // editor is used. The fetch needs a loaded tree to find the matching classes.
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    PrompterScope prompter;
    ManageDCSWidget editor;
    editor.setColorScale(DynamicColorScalePtr(new DynamicDiscreteScale()));
    editor.lineEdit_matchList->setText("   ");
    editor.pushButtonLoadUniqueValuesDiscrete->click();  // blanks only: nothing, no question
    EXPECT_TRUE(prompter->messages.empty());
    // The wildcard matches "rock" but not "dip".
    editor.lineEdit_matchList->setText("ro*");
    // One row is enough for the question to appear, since there is now something to replace.
    editor.pushButton_addDiscrete->click();
    prompter->answers = {QMessageBox::No};
    editor.pushButtonLoadUniqueValuesDiscrete->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages.back().title, "Replace entries?");
    EXPECT_EQ(editor.tableWidget_discreteValues->rowCount(), 1);

    const int queries = s.server->callCount("GetObjectPropertyValuesOfFeatureClass");
    prompter->answers = {QMessageBox::Yes};
    editor.pushButtonLoadUniqueValuesDiscrete->click();
    // The fetch runs in the background, so the table has to be waited for. Three rows also show
    // that the old row was replaced and not added to, which would give four.
    ASSERT_TRUE(waitFor([&] { return editor.tableWidget_discreteValues->rowCount() == 3; }));
    // Sorted as text, not as numbers: "10" comes before "9" because "1" sorts before "9".
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 1), (QStringList{"10", "9", "b"}));
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 2), (QStringList{"10", "9", "b"}));
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 3), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(s.server->callCount("GetObjectPropertyValuesOfFeatureClass") - queries, 2);  // not "faults"

    // A failing query leaves the table and says so.
    s.server->failNextWith<ex::KYRRuntimeException>("GetObjectPropertyValuesOfFeatureClass", "table gone");
    prompter->answers = {QMessageBox::Yes};
    // The click adds the question first and the failure box second, so the wait below is for more
    // than one new message.
    const size_t messages = prompter->messages.size();
    editor.pushButtonLoadUniqueValuesDiscrete->click();
    ASSERT_TRUE(waitFor([&] { return prompter->messages.size() > messages + 1; }));
    EXPECT_EQ(prompter->messages.back().title, "Failure");
    EXPECT_EQ(prompter->messages.back().text, "Failed to add fetch unique values.");
    EXPECT_TRUE(prompter->messages.back().informativeText.contains("table gone"));
    EXPECT_EQ(editor.tableWidget_discreteValues->rowCount(), 3);
}

// A fetch of unique values that "cancel all" stops before a pool thread takes it up fetched nothing:
// the entries the user agreed to replace stay.
TEST(ManageDCSTest, UniqueValuesCancelledBeforeTheyRunKeepTheEntries) {
    Server s;
    PrompterScope prompter;
    ManageDCSWidget editor;
    editor.setColorScale(DynamicColorScalePtr(new DynamicDiscreteScale()));
    editor.lineEdit_matchList->setText("rock");
    editor.addDiscreteValue("sand");
    editor.addDiscreteValue("clay");
    prompter->answers = {QMessageBox::Yes};
    {
        // The order matters: the pool is held first, the click queues the fetch, the interrupt
        // reaches it while it still waits, and only then is the pool released. Released earlier,
        // the fetch could run before it is cancelled.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        editor.pushButtonLoadUniqueValuesDiscrete->click();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    ASSERT_EQ(prompter->messages.size(), 1u);  // the question only
    EXPECT_EQ(prompter->messages.front().title, "Replace entries?");
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 1), (QStringList{"sand", "clay"}));
    EXPECT_EQ(s.server->callCount("GetObjectPropertyValuesOfFeatureClass"), 0);
}

// Unique values asked for before the feature tree is loaded: a failure box, the entries stay.
TEST(ManageDCSTest, UniqueValuesAskedForBeforeTheTreeIsLoadedKeepTheEntriesAndSaySo) {
    Server s;
    try {
        // Throws as long as no tree is loaded, which is the state this test needs. The catalog is
        // shared by the whole process, so if the call succeeds the test is skipped.
        Catalog::getInstance()->getFeatureModel();
        GTEST_SKIP() << "an earlier test of this process left its feature tree in the catalog";
    } catch (const std::exception&) {
    }
    PrompterScope prompter;
    ManageDCSWidget editor;
    editor.setColorScale(DynamicColorScalePtr(new DynamicDiscreteScale()));
    editor.lineEdit_matchList->setText("rock");
    editor.addDiscreteValue("sand");
    prompter->answers = {QMessageBox::Yes};
    editor.pushButtonLoadUniqueValuesDiscrete->click();
    // The first message is the question about replacing; the second is the failure.
    ASSERT_TRUE(waitFor([&] { return prompter->messages.size() > 1; }));
    EXPECT_EQ(prompter->messages.back().title, "Failure");
    EXPECT_TRUE(prompter->messages.back().informativeText.contains("not loaded") ||
                prompter->messages.back().detailedText.contains("not loaded"));
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 1), (QStringList{"sand"}));
    EXPECT_EQ(s.server->callCount("GetObjectPropertyValuesOfFeatureClass"), 0);
}

// ---- the list editor --------------------------------------------------------------------------

struct Editor {
    // The member order matters: members are destroyed in reverse, so the widget goes before the
    // model it points to, and the server goes last.
    Server s;
    PrompterScope prompter;
    ThemesModel model;
    EditColorScalesWidget widget;
    EditColorScalesWidget* w = &widget;
    Editor() {
        // Stored before the model is refreshed, so every test with this fixture starts with one
        // listed theme.
        s.theme("listed");
        model.refreshFromNetwork(s.admin);
        w->setColorScalesModel(&model);
    }
    void select(const QString& name) { selectNamed(w->listView_colorScales, name); }
    // Creates a theme and fills in just enough to pass validate(): a match string plus two
    // segments or one value. The name is queued first because creating the theme asks for it.
    void fillNew(const QString& name, DynamicCSType type) {
        prompter->textAnswers.push_back(name);
        if (type == DYNAMIC_CONTINUOUS)
            w->CreateNewColorScale();
        else
            w->CreateNewColorScaleDiscrete();
        auto* def = w->definition();
        def->lineEdit_matchList->setText("rock");
        if (type == DYNAMIC_CONTINUOUS) {
            def->lineEdit_lowerBound_2->setText("0");
            def->lineEdit_upperBound_2->setText("1");
            def->spinBox_segments_2->setValue(2);
        } else {
            def->addDiscreteValue("sand");
        }
    }
    bool applyAndWait() {
        return KYR::ClientGUI::testing::applyAndWait(*s.server, "ListDynamicColorScales", w->applyBar(), prompter);
    }
    // Asks the server itself and not the model, so the result shows what was really stored, in the
    // order of the listing.
    std::vector<std::string> stored() {
        std::vector<std::string> names;
        // Kept in a variable so that the list lives through the loop; a loop over a dereferenced
        // temporary would not keep its owner alive.
        const auto listed = s.admin->ListDynamicColorScales();
        for (const auto& d : *listed) names.push_back(d->getLabel());
        return names;
    }
};

TEST(EditColorScalesTest, CreateApplyAndTheDefaultTheme) {
    Editor e;
    e.select("[Native]");
    // The "[Native]" entry can be neither edited nor deleted.
    EXPECT_FALSE(e.w->definition()->isEnabled());
    EXPECT_FALSE(e.w->pushButton_deleteCS->isEnabled());
    e.select("listed");
    // The definition of the selected theme comes from the server, so its answer must be taken in
    // before the editor is checked.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(e.w->definition()->isEnabled());
    EXPECT_TRUE(e.w->pushButton_deleteCS->isEnabled());

    e.fillNew("depths", DYNAMIC_CONTINUOUS);
    EXPECT_FALSE(e.w->pushButton_addCS->isEnabled());
    // isHidden() is asked because the widget is not shown yet: isVisible() would be false for any
    // child at this point.
    EXPECT_FALSE(e.w->applyBar()->isHidden());
    e.widget.resize(900, 700);
    e.widget.show();
    const QImage shot = KYR::ClientGUI::testing::screenshot(e.widget, QStringLiteral("edit_colorscales.png"));
    // The add and delete buttons are in the picture as they draw themselves.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, e.widget, *e.w->pushButton_addCS));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, e.widget, *e.w->pushButton_deleteCS));
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "depths"}));
    EXPECT_FALSE(e.model.hasChanges());
    // The applied scale stays on show, as stored.
    EXPECT_EQ(e.w->definition()->lineEdit_interpretationLabel->text(), QStringLiteral("depths"));
    EXPECT_TRUE(e.w->definition()->isEnabled());

    // Incomplete input sends nothing; a listed name is refused at apply.
    e.prompter->textAnswers.push_back(QString("broken"));
    e.w->pushButton_addCSDiscrete->click();
    e.w->applyBar()->applyButton()->click();
    EXPECT_EQ(e.prompter->messages.back().title, "Incomplete input");
    EXPECT_EQ(e.prompter->messages.back().text, "Can not apply changes.\n\nMessage: Please specify a Match string!");
    // Completes the form, so that the next refusal can only come from the name, which is already
    // taken by the stored theme "listed".
    e.w->definition()->lineEdit_matchList->setText("rock");
    e.w->definition()->addDiscreteValue("sand");
    e.w->definition()->lineEdit_interpretationLabel->setText("listed");
    e.w->applyBar()->applyButton()->click();
    EXPECT_EQ(e.prompter->messages.back().text, "Can not apply changes.\n\nMessage: Theme name already exists.");
    e.w->applyBar()->discardButton()->click();
    EXPECT_FALSE(e.model.hasChanges());
    EXPECT_TRUE(e.w->pushButton_addCS->isEnabled());
}

TEST(EditColorScalesTest, AFailedThemeStaysMarkedAndTheNextApplySendsOnlyIt) {
    Editor e;
    // Both themes are created through the widget's methods and not its add buttons, so the second
    // can be started while the first is still unapplied.
    e.fillNew("a-one", DYNAMIC_DISCRETE);
    e.fillNew("b-two", DYNAMIC_CONTINUOUS);
    // The first store (a-one, in name order) is refused; b-two is stored.
    e.s.server->failNextWith<ex::KYRRuntimeException>("CreateUpdateDynamicColorScale", "refused");
    ASSERT_TRUE(e.applyAndWait());
    ASSERT_FALSE(e.prompter->messages.empty());
    EXPECT_EQ(e.prompter->messages.back().title, "Apply failed");
    EXPECT_TRUE(e.prompter->messages.back().text.contains("Not stored: a-one"));
    // The stored theme loses its mark and the refused one keeps it, so one failure neither blocks
    // the rest nor loses the user's input.
    ASSERT_EQ(e.model.getChangedMaps()->size(), 1u);
    EXPECT_EQ(e.model.getChangedMaps()->front()->getLabel(), "a-one");
    const int stores = e.s.server->callCount("CreateUpdateDynamicColorScale");
    ASSERT_TRUE(e.applyAndWait());
    // Exactly one more store call: b-two is not sent again.
    EXPECT_EQ(e.s.server->callCount("CreateUpdateDynamicColorScale"), stores + 1);
    EXPECT_EQ(e.stored().size(), 3u);
    EXPECT_FALSE(e.model.hasChanges());
}

TEST(EditColorScalesTest, ThemesAreImportedFromAndExportedToFiles) {
    Editor e;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString xml = dir.filePath("units.xml");
    {
        // The inner block closes the file, which writes out its buffer before the import reads it.
        QFile file(xml);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE classification>\n<classifications>\n<classification>\n<name>Units</name>\n"
                   "<parent>p</parent>\n<elements>\n<element>\n<code>12</code>\n<color>#ff8000</color>\n"
                   "<name>Sand</name>\n</element>\n<element>\n<code>7</code>\n<color>#000000</color>\n"
                   "<name>Clay</name>\n</element>\n</elements>\n</classification>\n</classifications>\n");
    }
    // The actions are used by position below: 4 deletes, 6 imports a discrete theme and 7 exports.
    // The comparison of the texts guards these indexes.
    const auto& actions = e.w->contextActions();
    QStringList texts;
    for (auto* a : actions) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Create new Continuous Theme ...", "Create new Discrete Theme ...",
                                  "Create new Continuous Constrained Theme ...", "Create new Discrete Constrained Theme ...",
                                  "Delete Theme", "Import Continuous Theme ...", "Import Discrete Theme ...",
                                  "Export Theme ...", "Create Color Scheme From Theme ..."}));
    // With no theme selected there is nothing to delete or export, but importing is still
    // possible.
    EXPECT_FALSE(actions[4]->isEnabled());
    EXPECT_TRUE(actions[6]->isEnabled());
    EXPECT_FALSE(actions[7]->isEnabled());

    // Cancelled: only the new theme goes.
    e.fillNew("kept", DYNAMIC_DISCRETE);
    e.prompter->textAnswers = {QString("cancelled")};
    actions[6]->trigger();
    EXPECT_EQ(e.prompter->files.back().caption, "Choose color scale file.");
    EXPECT_EQ(e.prompter->files.back().filter, "All supported (*.xml)");
    // The theme left is "kept". No file answer was queued, so the import ended at the file
    // question and its new theme was dropped.
    EXPECT_EQ(e.model.getChangedMaps()->size(), 1u);

    e.prompter->textAnswers = {QString("units")};
    e.prompter->fileAnswers = {xml};
    actions[6]->trigger();
    // The name the user typed wins over the "Units" in the file.
    EXPECT_EQ(e.w->definition()->lineEdit_interpretationLabel->text(), "units");
    EXPECT_EQ(e.w->definition()->tableWidget_discreteValues->rowCount(), 2);
    // validate() demands a match string, so the import could not be applied without one.
    e.w->definition()->lineEdit_matchList->setText("rock");
    ASSERT_TRUE(e.applyAndWait());
    Id unitsId = kInvalidId;
    const auto listed = e.s.admin->ListDynamicColorScales();
    for (const auto& d : *listed)
        if (d->getLabel() == "units") unitsId = d->id;
    auto stored = e.s.admin->GetDynamicColorScale(unitsId);
    ASSERT_EQ(stored->getValueCount(), 2u);

    e.select("units");
    e.prompter->fileAnswers = {dir.filePath("copy.xml")};
    e.w->contextActions()[7]->trigger();
    EXPECT_EQ(e.prompter->files.back().caption, "Where to store color scale units");
    // The exported file is read back with the importer for discrete themes; both values must
    // survive the round trip.
    auto back = GRPCAccess::ImportDCS(dir.filePath("copy.xml").toStdString(), DYNAMIC_DISCRETE);
    EXPECT_EQ(back->getValueCount(), 2u);
}

TEST(EditColorScalesTest, TheDialogAsksBeforeClosingWithUnappliedChanges) {
    Server s;
    PrompterScope prompter;
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(s.admin);
    // Set before the dialog is built, since the dialog is handed no model and works on the one in
    // the catalog.
    Catalog::getInstance()->setThemesModel(themes);
    EditColorScalesDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Edit Colorscales");
    prompter->textAnswers.push_back(QString("pending"));
    dialog.getMainWidget()->CreateNewColorScale();
    // Cancel must leave the pending theme in the model; the second attempt, answered with Discard,
    // removes it.
    prompter->answers = {QMessageBox::Cancel};
    dialog.reject();
    EXPECT_EQ(prompter->messages.back().text, "This Dialog has not applied changes. Do you want to apply them or discard?");
    EXPECT_TRUE(themes->hasChanges());
    prompter->answers = {QMessageBox::Discard};
    dialog.reject();
    EXPECT_FALSE(themes->hasChanges());
    // The catalog outlives this test, so the model is taken out again and later tests do not find
    // it there.
    Catalog::getInstance()->setThemesModel(nullptr);
}

}  // namespace
