/*
 * Drives the section designer through its Qt widgets and checks the request records, messages,
 * stored settings and layout that come out. Most dialog tests start from one set of good inputs,
 * put in by a shared helper, then spoil or change a field and call accept(), reject() or a
 * button's action. A PrompterScope stands in for the user: it records messages and feeds queued
 * answers to the dialogs and text questions that the code opens. Settings and the Catalog
 * singleton outlive a single test, so the tests that touch them clean up behind themselves. The
 * form tests at the end build single widgets and compare names, texts, places, defaults and tab
 * order with fixed tables.
 */
#include "kyr_gui/sections/section_designer.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "form_checks.h"
#include "screenshot_support.h"
#include "support.h"

#include <kyr_api-3/exceptions.h>
#include <kyr_api-3/fake_network.h>

#include <kyr_testing/temp_dir.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSpinBox>
#include <QRadioButton>
#include <QSettings>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;

// GoogleTest builds a new fixture for each test, so each one gets its own temporary folder and
// JSON file. The settings are shared by the whole process and are therefore wiped on both sides of
// a test.
struct SectionDesignerTest : ::testing::Test {
    void SetUp() override {
        // An accepted dialog stores its inputs under this group and the next dialog reads them
        // back. Without the wipe, a test could start with fields filled by an earlier run.
        QSettings().remove(QStringLiteral("momsettings/GetSliceParameterWidget"));
        json = (dir.path() / "parameters.json").string();
        // The stream is a temporary that dies at the end of this statement, so the file is flushed
        // and closed before a test hands its path to the designer.
        std::ofstream(json) << "{\"dpi\": 96}";
    }
    void TearDown() override { QSettings().remove(QStringLiteral("momsettings/GetSliceParameterWidget")); }

    /// Fills a designer for a type and an output format (the typed-in point or line).
    static void fill(GetSliceParameterWidget& w, int type, GetSliceParameterOutputWidget::OutputFormat format,
                     const std::string& folder, const std::string& json) {
        // This is the key that the text "(42)" stands for: a lone number leaves the other two
        // parts at 0 and -1, as the parsing test below shows for "(5)".
        w.setDiVaKey(DiVaKey{42, 0, -1});
        // 0 is a borehole, 1 a vertical section and 2 a horizontal map. The helper fills the
        // fields of all three, so the same call serves each type and the record builder has to
        // pick what belongs to the chosen one.
        w.sectionTypeWidget()->setType(type);
        auto* d = w.definitionWidget();
        d->lineEdit_p1x->setText("3500");
        d->lineEdit_p1y->setText("5000");
        // More than six significant digits on purpose: the section geometry expected below shows
        // how such a coordinate is written out.
        d->lineEdit_p2x->setText("3456789.12");
        d->lineEdit_p2y->setText("5100");
        // Index 0 is the left side, which the map record must report as MapImageDirection::Left.
        d->comboBox_mapDirection->setCurrentIndex(0);  // shows no side until one was stored
        d->lineEdit_mapWidth->setText("250");
        d->lineEdit_sectionDepth->setText("-120.5");
        // The start depth field is disabled until this box is ticked. Its value, 1250, becomes the
        // z of the borehole point.
        d->checkBox_startz->setChecked(true);
        d->lineEdit_startz->setText("1250");
        auto* o = w.outputWidget();
        // A failing ASSERT returns from this helper only, and the calling test carries on with a
        // partly filled form. These macros also require the helper to return void.
        ASSERT_TRUE(o->widget_browseOutputLocation->setFilePath(QString::fromStdString(folder)));
        o->setOutFormat(format);
        ASSERT_TRUE(o->widget_browseAdditionalParameters->setFilePath(QString::fromStdString(json)));
        o->lineEdit_title->setText("Cut A");
    }

    // Serves as the output location as well as the home of the JSON file. TempDir is a member, so
    // the folder lives as long as the test body that uses it.
    kyr_testing::TempDir dir;
    // Path of the parameter file, not its content. The records are expected to carry the content.
    std::string json;
};

// Covers the full product of section types and output formats, and checks that each pair yields
// the matching geometry record and the matching output record.
TEST_F(SectionDesignerTest, TypesTimesOutputsBuildTheirRecords) {
    using F = GetSliceParameterOutputWidget;
    struct Case {
        int type;
        F::OutputFormat format;
    };
    std::vector<Case> cases;
    // Three types times four formats give 12 cases.
    for (int type : {0, 1, 2})
        for (auto format : {F::SVG, F::PDF, F::PNG, F::SHP}) cases.push_back({type, format});
    for (const auto& c : cases) {
        // Adds the pair to each failure message, since the expectations below are shared by all
        // the cases.
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " format " << c.format);
        PrompterScope prompter;
        // A new dialog for each case. It comes up with what the previous accepted case stored, and
        // fill() then overwrites the fields that the checks depend on.
        GetSliceParameterDialog dialog(nullptr);
        auto* w = dialog.getMainWidget();
        fill(*w, c.type, c.format, dir.path().string(), json);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(w->getSectionType(), c.type);
        EXPECT_EQ(w->isShapeFormatSelected(), c.format == F::SHP);
        std::vector<std::string> geometries, titles;
        if (c.type == 0) {
            // The record is returned, while the geometry texts and titles come back through the
            // two pointers. Both vectors are new in each round, so the size checks below count
            // this call's entries only.
            const auto r = w->getBoreHoleImageParameters(&geometries, &titles);
            // One point from P1, with the ticked start depth as z: 3500, 5000 and 1250. The P2
            // fields are filled too but do not show up for a borehole.
            EXPECT_EQ(r.getIntersectionGeometry(), "multipoint z ((3500 5000 1250))");
            EXPECT_FALSE(r.getProjectZ());
            // The extra parentheses keep the macro from splitting the braced key at its commas.
            EXPECT_EQ(r.getMomakey(), (DiVaKey{42, 0, -1}));
        } else if (c.type == 1) {
            const auto r = w->getSectionImageParameters(&geometries, &titles);
            // Both points get z 0, since the start depth belongs to boreholes. Coordinates appear
            // with six significant digits, so 3456789.12 turns into 3.45679e+06 while 3500 and
            // 5100 stay as typed.
            EXPECT_EQ(r.getIntersectionGeometry(), "multilinestring z ((3500 5000 0, 3.45679e+06 5100 0))");
        } else {
            const auto r = w->getMapImageParameters(&geometries, &titles);
            // -120.5 has an exact binary form, so narrowing the value to float loses nothing here.
            EXPECT_FLOAT_EQ(static_cast<float>(r.getDepth()), -120.5f);
            EXPECT_EQ(r.getBoxWidth().getValue(), 250);
            EXPECT_EQ(r.getDirection(), MapImageDirection::Left);
        }
        EXPECT_EQ(geometries.size(), 1u);
        EXPECT_TRUE(titles.empty());
        // Shape files are described by a record of their own, with path and title. The three image
        // formats share the other record.
        if (c.format == F::SHP) {
            const auto out = w->getOutputShapeParameters();
            EXPECT_EQ(out.getOutputPath(), dir.path().string());
            EXPECT_EQ(out.getTitle(), "Cut A");
            // The record holds the text read from the JSON file, not the path that was entered in
            // the form.
            EXPECT_EQ(out.getJsonConfig(), "{\"dpi\": 96}");
        } else {
            const auto out = w->getOutputImageParameters();
            // The form's format and the record's image type are separate enumerations compared by
            // number. SVG, PDF and PNG must therefore keep equal values in both, and renumbering
            // just one of them fails here.
            EXPECT_EQ(static_cast<int>(out.getOutputImageType()), static_cast<int>(c.format));
            EXPECT_EQ(out.getAdditionalParameters(), "{\"dpi\": 96}");
            // fill() sets no template, which is accepted because the JSON parameters are given.
            EXPECT_EQ(out.getTemplateFile(), "");
        }
    }
}

// Each case spoils one thing in an otherwise good form, so the message can be tied to that one
// field. The dialog must refuse to close and must leave the stored settings alone.
TEST_F(SectionDesignerTest, BadInputKeepsTheDialogOpenWithTheFirstFailingMessage) {
    struct Case {
        const char* name;
        // Runs after fill(), so the change is the last word on the field it touches.
        std::function<void(GetSliceParameterWidget&)> change;
        QString message;
    };
    // The file case writes its path straight into the line edit, as a user typing it would, and
    // names a file that does not exist. The template case only has to clear the JSON row, because
    // fill() leaves the template row empty anyway.
    const Case cases[] = {
        {"no geometry file",
         [](GetSliceParameterWidget& w) {
             auto* d = w.definitionWidget();
             d->radioButton_geometryFromFile->setChecked(true);
             d->widget_browseGeometryFileSectionDialog->lineEdit_path->setText("/nonexistent/lines.pl");
         },
         "No geometry specified!"},
        {"bad point", [](GetSliceParameterWidget& w) { w.definitionWidget()->lineEdit_p1x->setText("east"); },
         "Invalid coordinates for Point 1."},
        {"no template nor parameters",
         [](GetSliceParameterWidget& w) { w.outputWidget()->widget_browseAdditionalParameters->clear(); },
         "If no Template File is specified, Additional Parameters (JSON Parameters) are required."},
        {"key without parentheses", [](GetSliceParameterWidget& w) { w.dataWidget()->lineEdit_momakey->setText("5"); },
         "parentheses are missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrompterScope prompter;
        GetSliceParameterDialog dialog(nullptr);
        // A section uses the point fields, and PNG falls under the rule about template or
        // parameters, so one setup reaches all four failures.
        fill(*dialog.getMainWidget(), 1, GetSliceParameterOutputWidget::PNG, dir.path().string(), json);
        c.change(*dialog.getMainWidget());
        dialog.accept();
        // A QDialog that was not finished reports 0, which equals Rejected. The check therefore
        // shows that accept() did not go through, not that the dialog was rejected.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // An ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(prompter->messages.empty());
        EXPECT_EQ(prompter->messages.back().title, "Invalid input");
        EXPECT_EQ(prompter->messages.back().text, c.message);
        EXPECT_EQ(prompter->messages.back().icon, QMessageBox::Critical);
    }
    // a map without a chosen side
    {
        // Kept apart from the table because the side matters for maps, while the table's cases are
        // all filled as sections.
        PrompterScope prompter;
        GetSliceParameterDialog dialog(nullptr);
        fill(*dialog.getMainWidget(), 2, GetSliceParameterOutputWidget::PNG, dir.path().string(), json);
        // Index -1 means no selection in a QComboBox, which undoes the side that fill() chose.
        dialog.getMainWidget()->definitionWidget()->comboBox_mapDirection->setCurrentIndex(-1);
        dialog.accept();
        ASSERT_FALSE(prompter->messages.empty());
        EXPECT_EQ(prompter->messages.back().text, "Please set a map image direction");
    }
    // nothing was stored by the refused runs
    EXPECT_FALSE(QSettings().contains(QStringLiteral("momsettings/GetSliceParameterWidget/lineEdit_p1x")));
}

// Three dialogs in a row share the stored settings: the first is accepted, the second must show
// its inputs and is then changed and cancelled, and the third must still show the first one's.
// Each of the first two sits in its own block, so it is destroyed before the next is built.
TEST_F(SectionDesignerTest, AcceptedInputsAreRestoredAndCancelStoresNothing) {
    {
        PrompterScope prompter;
        GetSliceParameterDialog dialog(nullptr);
        // Map and shape differ from the type form's initial borehole and from the PNG used
        // elsewhere, so a restored type and format can be told from defaults.
        fill(*dialog.getMainWidget(), 2, GetSliceParameterOutputWidget::SHP, dir.path().string(), json);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        PrompterScope prompter;
        GetSliceParameterDialog dialog(nullptr);
        auto* w = dialog.getMainWidget();
        EXPECT_EQ(w->getSectionType(), GetSliceParameterWidget::Map);
        EXPECT_EQ(w->definitionWidget()->lineEdit_p1x->text(), "3500");
        // The caption follows the type: the bare form says "Define Point/Line/Map", and a restored
        // map narrows it to "Define Map". This shows that the type was applied to the dependent
        // widgets as well as read back.
        EXPECT_EQ(w->definitionWidget()->radioButton_geometryFromFormular->text(), "Define Map");
        // The dialog is not shown in this test, so isVisible() would be false for all its
        // children. isHidden() reports whether a widget was hidden explicitly, which is what the
        // type switch does.
        EXPECT_FALSE(w->definitionWidget()->frame_mapDefinition->isHidden());
        EXPECT_TRUE(w->definitionWidget()->frame_boreholeOptions->isHidden());
        EXPECT_TRUE(w->isShapeFormatSelected());
        // For a map the choice of profile coordinates is taken away.
        EXPECT_TRUE(w->outputWidget()->radioButton_profileCoords->isHidden());
        // the data category is not remembered
        EXPECT_TRUE(w->dataWidget()->lineEdit_momakey->text().isEmpty());
        // Two changes that reject() has to drop. If either were stored, the third dialog would
        // show "1" or a borehole.
        w->definitionWidget()->lineEdit_p1x->setText("1");
        w->sectionTypeWidget()->setType(0);
        dialog.reject();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    PrompterScope prompter;
    GetSliceParameterDialog dialog(nullptr);
    EXPECT_EQ(dialog.getMainWidget()->definitionWidget()->lineEdit_p1x->text(), "3500");
    EXPECT_EQ(dialog.getMainWidget()->getSectionType(), GetSliceParameterWidget::Map);
}

// Checks how the text of the key field becomes a DiVaKey and which message a malformed text gives.
// The chosen colouring takes part in the result, so it is a column of the table.
TEST_F(SectionDesignerTest, ModelManagementKeysParseAs64BitNumbers) {
    GetSliceParameterDataWidget w;
    struct Case {
        const char* text;
        bool simplex;
        // Without a value, the case expects an exception whose text equals message.
        std::optional<DiVaKey> key;
        std::string message;
    };
    // The text of Boost's bad_lexical_cast, which the parser's own message carries at its end.
    const std::string cast = "bad lexical cast: source type value could not be interpreted as target";
    // "(5,7,9)" appears twice: with native colours only the first number counts and the result is
    // 5, 0, -1, while simplex colours keep 5, 7, 9. 8589934592 is 2 to the power of 33 and does
    // not fit 32 bits. Blanks inside the parentheses are not skipped, so " 7" and " 5" fail to
    // convert, with different messages for a list and for a lone number. A text of blanks alone
    // counts as empty.
    const Case cases[] = {
        {"(5)", false, DiVaKey{5, 0, -1}, ""},
        {"(5,7,9)", false, DiVaKey{5, 0, -1}, ""},
        {"(5,7,9)", true, DiVaKey{5, 7, 9}, ""},
        {"(8589934592)", false, DiVaKey{8589934592LL, 0, -1}, ""},
        {"(5, 7, 9)", false, std::nullopt, "casting one of the tokens failed. " + cast},
        {"( 5)", false, std::nullopt, "casting first token failed. " + cast},
        {"(5,,7)", false, std::nullopt,
         "DiVaKey has bad syntax. It requires (subtreeRootElement,csRootElement,csRootScale) or  (subtreeRootElement)."},
        {"()", false, std::nullopt,
         "DiVaKey has bad syntax. It requires (subtreeRootElement,csRootElement,csRootScale) or  (subtreeRootElement)."},
        {"5", false, std::nullopt, "parentheses are missing."},
        {"  ", false, std::nullopt, "DiVaKey is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        w.lineEdit_momakey->setText(c.text);
        // Only the checked state matters to getDiVaKey() here. With its signals blocked, the
        // button changes without running whatever is connected to it, also when checking the
        // native button unchecks this one.
        w.radioButton_simplexColor->blockSignals(true);
        (c.simplex ? w.radioButton_simplexColor : w.radioButton_nativeColor)->setChecked(true);
        w.radioButton_simplexColor->blockSignals(false);
        if (c.key) {
            EXPECT_EQ(w.getDiVaKey(), *c.key);
        } else {
            try {
                w.getDiVaKey();
                // Reached only if the call returned normally. An exception of another type is not
                // caught below and ends the test as a failure.
                ADD_FAILURE() << "no failure";
            } catch (const KYR::exceptions::KYRRuntimeException& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
    }
    // a key with a colour scale chooses the model-management colours
    w.setDiVaKey(DiVaKey{3, 4, 5});
    EXPECT_EQ(w.lineEdit_momakey->text(), "(3,4,5)");
    EXPECT_TRUE(w.radioButton_DiVaColor->isChecked());
    EXPECT_EQ(w.getDiVaKey(), (DiVaKey{3, 4, 5}));
}

// First checks folding on the untouched dialog, then fills it, unfolds it fully and saves a
// picture of it.
TEST_F(SectionDesignerTest, CategoriesFoldAndTheDesignerIsShown) {
    PrompterScope prompter;
    GetSliceParameterDialog dialog(nullptr);
    auto* w = dialog.getMainWidget();
    auto* tree = w->treeWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(tree->topLevelItem(i)->isExpanded());
    // A category's header is a button placed as item widget in column 0, and item 2 is the third
    // category. The cast gives null for another widget class, which the next line turns into a
    // stop before the pointer is used.
    auto* button = qobject_cast<QtCategoryButton*>(tree->itemWidget(tree->topLevelItem(2), 0));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "(3) Section Definition");
    // Called directly instead of through a mouse click. One call unfolds the category and the next
    // folds it again.
    button->ButtonPressed();
    EXPECT_TRUE(tree->topLevelItem(2)->isExpanded());
    button->ButtonPressed();
    EXPECT_FALSE(tree->topLevelItem(2)->isExpanded());

    fill(*w, 1, GetSliceParameterOutputWidget::SVG, dir.path().string(), json);
    for (int i = 0; i < 4; ++i) tree->topLevelItem(i)->setExpanded(true);
    dialog.resize(560, 1100);
    dialog.show();
    // Lets the pending show, layout and paint events run, so the grabbed picture has the final
    // geometry.
    QCoreApplication::processEvents();
    // QImage::save() does not create folders, so the target has to exist first.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/section_designer.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *button, "(3) Section Definition"));
    EXPECT_EQ(dialog.windowTitle(), "Section Image Designer");
}

}  // namespace

namespace {

// Where the pictures are drawn decides whether a template or JSON parameters are needed. The same
// server object is used in both modes, with a new dialog for each.
TEST_F(SectionDesignerTest, DrawnHereTheTemplateRowsAreOffAndNotRequired) {
    auto server = FakeServer::create();
    // An empty list is still a value and selects local drawing. The std::nullopt set further down
    // is what brings server drawing back.
    server->setCannedCuts(std::vector<FeatureCut>{});  // cuts come to this computer: no server renderer
    auto connection = server->connection("admin", "admin");
    connection->connect();
    // The designer learns about the server through the Catalog singleton, so the connection is
    // handed over before a dialog is built.
    Catalog::getInstance()->setConnection(connection);
    PrompterScope prompter;
    {
        GetSliceParameterDialog dialog(nullptr);
        auto* w = dialog.getMainWidget();
        fill(*w, 1, GetSliceParameterOutputWidget::PNG, dir.path().string(), json);
        // This leaves neither template nor parameters, the state that the bad input test sees
        // refused. Here accept() has to succeed, and the record carries an empty parameter text.
        w->outputWidget()->widget_browseAdditionalParameters->clear();
        EXPECT_FALSE(w->outputWidget()->isServerRendering());
        EXPECT_FALSE(w->outputWidget()->widget_browseTemplateFile->isEnabled());
        // The hint about local drawing is hidden in a bare output form and has to appear in this
        // mode.
        EXPECT_FALSE(w->outputWidget()->label_localRendering->isHidden());
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(w->getOutputImageParameters().getAdditionalParameters(), "");
    }
    // a connection whose server draws keeps the template rule
    server->setCannedCuts(std::nullopt);
    {
        GetSliceParameterDialog dialog(nullptr);
        EXPECT_TRUE(dialog.getMainWidget()->outputWidget()->isServerRendering());
    }
    // The singleton outlives the test, and a connection left in it would change how later
    // designers behave.
    Catalog::getInstance()->dropConnections();
}

}  // namespace

#include "kyr_gui/sections/section_url.h"

#include <QLineEdit>

namespace {

// generateURL() builds the records first and opens the assistant only if that worked. Both
// outcomes are tested on one dialog, with the prompter's dialog count telling them apart.
TEST_F(SectionDesignerTest, GenerateUrlOpensTheAssistantOrSaysWhyNot) {
    PrompterScope prompter;
    GetSliceParameterDialog dialog(nullptr);
    auto* w = dialog.getMainWidget();
    fill(*w, 1, GetSliceParameterOutputWidget::PNG, dir.path().string(), json);
    QString url, title;
    // The queued function receives the dialog that generateURL() opens. It copies title and URL
    // into locals that outlive the dialog, so they can be checked after the call returns.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        title = d.windowTitle();
        // If no such widget is found, url stays empty and the contains() checks below fail,
        // without a null pointer being used.
        if (auto* assistant = d.findChild<GenerateSectionUrlWidget*>()) {
            assistant->lineEdit_urlStump->setText("https://web.example/cut.php");
            url = assistant->getURL();
        }
        return 0;
    });
    w->generateURL();
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_EQ(title, "Section URL Assistant");
    EXPECT_TRUE(url.contains("subtreeRootElement=42")) << url.toStdString();
    EXPECT_TRUE(url.contains("outputType=PNG")) << url.toStdString();

    // a record that cannot be built: the reason instead of the assistant
    w->definitionWidget()->lineEdit_p1x->setText("east");
    // The count must stay at 1, since a second assistant would raise it to 2.
    w->generateURL();
    EXPECT_EQ(prompter->dialogs, 1);
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, "Bad input");
    // Only the end is compared: an introduction comes first, and the reason is the same text that
    // the dialog shows for this input on accept().
    EXPECT_TRUE(prompter->messages.back().text.endsWith("Message:\nInvalid coordinates for Point 1."))
        << prompter->messages.back().text.toStdString();
}

// Runs the whole path from the button in the data form to the editor, a new map on the server and
// the refreshed list in the form. The selected map has to survive that refresh.
TEST_F(SectionDesignerTest, EditColormapsRunsTheEditorOnTheClientsMapsAndKeepsTheChoice) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setAccessLevels(admin->ListAccessLevels());
    // A guard, so that the early return of a failed ASSERT also drops the connections. Locals die
    // in reverse order: the prompter and the widget declared after it go first, then this guard
    // runs, and the connection and the server go last.
    struct Drop {
        ~Drop() { Catalog::getInstance()->dropConnections(); }
    } drop;
    // std::string(name, 1) takes just the first letter, so "alpha" gets the pattern "a*" and
    // "beta" gets "b*".
    for (const char* name : {"alpha", "beta"}) {
        admin->CreateColorMap(name, {{0, {1, 0, 0}, ""}, {1, {0, 0, 1}, ""}}, {0, 0, 0}, std::string(name, 1) + "*", 1, false);
    }
    // The maps were created after the connection was handed over. The model is loaded again so
    // that the form built below finds both.
    catalog->resetColorMapModelFromNetwork();
    PrompterScope prompter;
    GetSliceParameterDataWidget w;
    ASSERT_EQ(w.comboBox_colorMap->count(), 2);
    // Selects "beta", the second entry. A refresh that fell back to the first entry would show up
    // as "alpha" at the end.
    w.comboBox_colorMap->setCurrentIndex(1);

    bool shown = false;
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* dialog = qobject_cast<EditColorMapsDialog*>(&d);
        EXPECT_TRUE(dialog);
        // The lambda returns int, so an ASSERT, which returns nothing, cannot be used in it. Each
        // return is cast to int because the deduced return type must be the same in all of them.
        if (!dialog) return int(QDialog::Rejected);
        shown = true;
        EXPECT_EQ(dialog->parentWidget(), &w);
        auto* editor = dialog->getMainWidget();
        EXPECT_EQ(editor->listView_colorMaps->model()->rowCount(), 2);
        // a new map, applied from inside the editor
        prompter->textAnswers.push_back(QStringLiteral("gamma"));
        // Asks for a name and takes the "gamma" queued just before, so the answer has to be in
        // place first.
        editor->CreateNewColorMap();
        auto* definition = editor->definition();
        definition->lineEdit_matchList->setText(QStringLiteral("g*"));
        definition->lineEdit_lowerBound->setText(QStringLiteral("0"));
        definition->lineEdit_upperBound->setText(QStringLiteral("1"));
        definition->spinBox_segments->setValue(2);
        // Read before the click, so that the wait below notices a new request even if it comes at
        // once. The list is fetched again after the map is applied, which makes the rising count
        // the sign that the refresh has started.
        const int lists = server->callCount("ListColorMaps");
        editor->applyBar()->applyButton()->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return server->callCount("ListColorMaps") > lists; }));
        // Closing as rejected loses nothing, because the map was already applied from inside the
        // editor.
        return int(QDialog::Rejected);
    });
    w.frame_simplexColor->setEnabled(true);  // as with "Simplex Property Colors" checked
    // click() does nothing on a disabled button, and a disabled frame disables its children. The
    // frame therefore has to be enabled first.
    w.pushButton_editColorMaps->click();
    // Shows that the queued function ran past its cast check and its expectations were evaluated.
    EXPECT_TRUE(shown);
    EXPECT_EQ(prompter->dialogs, 1);
    // Objects passed to deleteLater() wait for an event loop, and none runs here. Sending the
    // deferred deletes by hand lets the next line check that no editor is left under the form.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.findChildren<EditColorMapsDialog*>().isEmpty());
    // the designer's list shows the new map, and the map chosen before is still chosen
    ASSERT_EQ(w.comboBox_colorMap->count(), 3);
    EXPECT_EQ(w.comboBox_colorMap->itemText(2), "gamma");
    // Compared by text, since the row alone would not prove that it is still the same map in a
    // reloaded list.
    EXPECT_EQ(w.comboBox_colorMap->currentText(), "beta");
    w.radioButton_simplexColor->blockSignals(true);
    w.radioButton_simplexColor->setChecked(true);
    w.radioButton_simplexColor->blockSignals(false);
    // The property box is editable, so a name can be typed that is not among its entries.
    w.comboBox_coloredProperty->setEditText(QStringLiteral("phi"));
    const auto selection = w.getPropertySelection();
    EXPECT_EQ(selection.simplexPropertyName, "phi");
    // Position 1 in the server's list is "beta", so the form must hand out that map's id and not
    // its row.
    EXPECT_EQ(selection.colorMapId, admin->ListColorMaps()->at(1)->GetId());
}

// A refresh whose connection job hands the catalog a fresh colour-map model while the editor's own
// loop runs: the editor goes on with the model it shows (it is not deleted under it), and once
// the editor is closed the designer's list shows the catalog's fresh model.
// The editor open over the catalog's model takes the model a refresh put in its place during the
// editor's loop (with nothing to apply, it has nothing to keep of the old one), safely.
TEST_F(SectionDesignerTest, TheColourMapEditorTakesTheNewModelWhenARefreshReplacesItDuringTheEditorsLoop) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setAccessLevels(admin->ListAccessLevels());
    struct Drop {
        ~Drop() { Catalog::getInstance()->dropConnections(); }
    } drop;
    admin->CreateColorMap("alpha", {{0, {1, 0, 0}, ""}, {1, {0, 0, 1}, ""}}, {0, 0, 0}, "a*", 1, false);
    catalog->resetColorMapModelFromNetwork();
    PrompterScope prompter;
    GetSliceParameterDataWidget w;
    ASSERT_EQ(w.comboBox_colorMap->count(), 1);
    // Kept for comparing addresses only. It is not dereferenced later, because the model behind it
    // may be gone by then.
    const ColorMapModel* before = catalog->getColorMapModel();

    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* dialog = qobject_cast<EditColorMapsDialog*>(&d);
        EXPECT_TRUE(dialog);
        if (!dialog) return int(QDialog::Rejected);
        auto* editor = dialog->getMainWidget();
        // Changes the server's list while the editor shows one map, so that the replacing model
        // differs from the old one by a row.
        admin->CreateColorMap("beta", {{0, {1, 0, 0}, ""}, {1, {0, 0, 1}, ""}}, {0, 0, 0}, "b*", 1, false);
        catalog->resetColorMapModelFromNetwork();
        // What the loop of the editor runs meanwhile: the hand-over's queued work and deferred deletes.
        QCoreApplication::sendPostedEvents();
        // A plain sendPostedEvents() can leave deferred deletes waiting, so they are asked for by
        // type. They come second because the queued work sent first may be what schedules them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_NE(catalog->getColorMapModel(), before);
        EXPECT_EQ(editor->listView_colorMaps->model()->rowCount(), 2) << "the editor kept the replaced model";
        prompter->textAnswers.push_back(QStringLiteral("gamma"));
        editor->CreateNewColorMap();
        // Two maps from the server plus the new, unapplied "gamma".
        EXPECT_EQ(editor->listView_colorMaps->model()->rowCount(), 3);
        // Closed as by "Discard" at the question about the unapplied map.
        editor->DiscardChanges();
        return int(QDialog::Rejected);
    });
    w.frame_simplexColor->setEnabled(true);  // as with "Simplex Property Colors" checked
    w.pushButton_editColorMaps->click();
    EXPECT_EQ(prompter->dialogs, 1);
    // The same two passes as inside the editor: queued work first, then deletes, so the form has
    // settled before its model is compared.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The box must use the catalog's model object itself, so an equal copy would not pass.
    EXPECT_EQ(w.comboBox_colorMap->model(), catalog->getColorMapModel());
    // "alpha" and "beta" only: the discarded "gamma" must not have reached the list.
    EXPECT_EQ(w.comboBox_colorMap->count(), 2);
}

}  // namespace

namespace {

using KYR::ClientGUI::testing::expectControls;
using KYR::ClientGUI::testing::tabOrder;

// A table row gives a control's object name, class, text and place. "grid 0,0 1x6" is row 0,
// column 0, spanning one row and six columns, while "form 0 label" is the label side of the first
// form row. Places count within the control's own layout, so the same place can occur again in
// nested frames.
TEST(SectionDesignerFormTest, TheTypeFormAndTheDesignerFormHoldTheirControlsInPlace) {
    PrompterScope prompter;
    GetSliceParameterSectionTypeWidget type;
    EXPECT_EQ(type.objectName(), QStringLiteral("widget_GetSliceParameterSectionType"));
    EXPECT_EQ(type.size(), QSize(445, 81));
    expectControls(type, {
        {"radioButton_borehole", "QRadioButton", "Compute Borehole", "grid 0,0"},
        {"radioButton_section", "QRadioButton", "Compute Section (vert.)", "grid 1,0"},
        {"radioButton_map", "QRadioButton", "Compute Map (hor.)", "grid 2,0"},
    });
    EXPECT_TRUE(type.radioButton_borehole->isChecked());
    EXPECT_EQ(type.getType(), 0);
    EXPECT_EQ(tabOrder(type), "radioButton_borehole radioButton_section radioButton_map");

    GetSliceParameterWidget designer;
    EXPECT_EQ(designer.objectName(), QStringLiteral("widget_GetSliceParameterWidget"));
    EXPECT_EQ(designer.size(), QSize(472, 528));
    expectControls(designer, {
        {"treeWidget", "QTreeWidget", "", "grid 0,0 1x6"},
        {"checkBox_openGeneratedFiles", "QCheckBox", "Open Generated Files", "grid 2,1"},
        {"pushButton_generateURL", "QPushButton", "&Generate URL ...", "grid 2,3"},
        {"pushButton_clear", "QPushButton", "Clear Formular", "grid 2,4"},
    });
    EXPECT_EQ(designer.layout()->contentsMargins(), QMargins());
    EXPECT_TRUE(designer.checkBox_openGeneratedFiles->isChecked());
    EXPECT_FALSE(designer.treeWidget->header()->isVisible() && designer.treeWidget->isVisible());
    // The designer is not shown here, so visibility alone would say little. isHidden() shows that
    // the header was switched off explicitly.
    EXPECT_TRUE(designer.treeWidget->header()->isHidden());
    EXPECT_EQ(designer.treeWidget->indentation(), 0);
    EXPECT_FALSE(designer.treeWidget->rootIsDecorated());
    EXPECT_EQ(designer.treeWidget->columnCount(), 1);
    // The designer's own row follows the tree; the categories' controls, made later, come after.
    const QStringList chain = KYR::ClientGUI::testing::tabChain(designer);
    // Compares only the first five stops. The fifth, the key field, marks where the categories'
    // controls begin.
    EXPECT_EQ(chain.mid(0, 5).join(QLatin1Char(' ')).toStdString(),
              "treeWidget checkBox_openGeneratedFiles pushButton_generateURL pushButton_clear lineEdit_momakey");
}

// Checks the data form as built, before a key is entered: native colours are chosen and the inputs
// of the other colourings are locked.
TEST(SectionDesignerFormTest, TheDataFormHoldsItsControlsInPlace) {
    GetSliceParameterDataWidget w;
    EXPECT_EQ(w.objectName(), QStringLiteral("widget_GetSliceParameterData"));
    EXPECT_EQ(w.size(), QSize(477, 188));
    expectControls(w, {
        {"label_momakey", "QLabel", "Model Management Key", "form 0 label"},
        {"lineEdit_momakey", "QLineEdit", "", "form 0 field"},
        {"frame_horizontalLineData", "QFrame", "", "form 1 span"},
        {"radioButton_nativeColor", "QRadioButton", "Native Feature Colors", "form 2 span"},
        {"radioButton_DiVaColor", "QRadioButton", "Model Management Colors", "form 3 label"},
        {"frame_DiVaColors", "QFrame", "", "form 3 field"},
        {"label_InterpretationLabel", "QLabel", "Interpretation:", "grid 0,0"},
        {"label_InterpretationValue", "QLabel", "<none>", "grid 0,1"},
        {"radioButton_simplexColor", "QRadioButton", "Simplex Property Colors", "form 4 label"},
        {"frame_simplexColor", "QFrame", "", "form 4 field"},
        {"label_2", "QLabel", "Simplex Property", "grid 0,0"},
        {"comboBox_coloredProperty", "QComboBox", "", "grid 0,1 1x2"},
        {"label_3", "QLabel", "ColorMap", "grid 1,0"},
        {"comboBox_colorMap", "QComboBox", "", "grid 1,1 1x2"},
        {"pushButton_editColorMaps", "QPushButton", "Edit Colormaps ...", "grid 2,0 1x2"},
    });
    EXPECT_TRUE(w.radioButton_nativeColor->isChecked());
    EXPECT_FALSE(w.radioButton_DiVaColor->isEnabled());
    EXPECT_FALSE(w.frame_DiVaColors->isEnabled());
    // Locked while native colours are chosen, which is why the colour map tests enable this frame
    // by hand before they click its button.
    EXPECT_FALSE(w.frame_simplexColor->isEnabled());
    EXPECT_TRUE(w.comboBox_coloredProperty->isEditable());
    // 75 is bold on Qt's older weight scale, which runs from 0 to 99.
    EXPECT_EQ(w.label_InterpretationValue->font().weight(), 75);
    EXPECT_EQ(w.frame_simplexColor->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(w.frame_simplexColor->layout()->contentsMargins(), QMargins());
    EXPECT_EQ(w.findChild<QFrame*>(QStringLiteral("frame_horizontalLineData"))->frameShape(), QFrame::HLine);
    EXPECT_EQ(tabOrder(w), "lineEdit_momakey radioButton_nativeColor radioButton_DiVaColor radioButton_simplexColor "
                          "comboBox_coloredProperty comboBox_colorMap pushButton_editColorMaps");
}

// The form holds the inputs of all section types at once, in nested frames. After the table, the
// test checks the defaults and which inputs a tick box or radio button unlocks.
TEST(SectionDesignerFormTest, TheDefinitionFormHoldsItsControlsInPlace) {
    PrompterScope prompter;
    GetSliceParameterSectionDefintionWidget w;
    EXPECT_EQ(w.objectName(), QStringLiteral("widget_GetSliceParameterSectionDefintion"));
    EXPECT_EQ(w.size(), QSize(469, 535));
    expectControls(w, {
        {"radioButton_geometryFromFormular", "QRadioButton", "Define Point/Line/Map", "form 0 label"},
        {"frame_geometryFromFormular", "QFrame", "", "form 0 field"},
        {"label_point1", "QLabel", "P1 [x, y]", "form 0 label"},
        {"lineEdit_p1x", "QLineEdit", "easting", "box 0"},
        {"lineEdit_p1y", "QLineEdit", "northing", "box 1"},
        {"frame_point2", "QFrame", "", "form 1 span"},
        {"label_point2", "QLabel", "P2 [x, y]", "grid 0,0"},
        {"lineEdit_p2x", "QLineEdit", "easting", "grid 0,1"},
        {"lineEdit_p2y", "QLineEdit", "northing", "grid 0,2"},
        {"frame_mapDefinition", "QFrame", "", "form 2 span"},
        {"comboBox_mapDirection", "QComboBox", "", "form 0 field"},
        {"label_mapWidth", "QLabel", "Width", "form 1 label"},
        {"lineEdit_mapWidth", "QLineEdit", "Map width", "form 1 field"},
        {"label_sectionDepth", "QLabel", "Depth", "form 2 label"},
        {"lineEdit_sectionDepth", "QLineEdit", "Map depth", "form 2 field"},
        {"radioButton_geometryFromFile", "QRadioButton", "Read from file", "form 1 label"},
        {"widget_browseGeometryFileSectionDialog", "KYR::ClientGUI::BrowseFileWidget", "", "form 1 field"},
        {"label_srs", "QLabel", "Spatial Reference", "form 2 label"},
        {"comboBox_srsSectionDialog", "KYR::ClientGUI::SRSCombobox", "", "form 2 field"},
        {"frame_horizontalLineDefintion2", "QFrame", "", "form 3 span"},
        {"frame_boreholeOptions", "QFrame", "", "form 4 span"},
        {"groupBox_dipNazimut", "QGroupBox", "Inclined", "form 0 span"},
        {"label_dip", "QLabel", "Dip [angle deg]", "form 0 label"},
        {"doubleSpinBox_dip", "QDoubleSpinBox", "", "form 0 field"},
        {"label_azimut", "QLabel", "Azimut [angle deg]", "form 1 label"},
        {"doubleSpinBox_azimut", "QDoubleSpinBox", "", "form 1 field"},
        {"checkBox_startz", "QCheckBox", "Start z [depth]", "form 1 label"},
        {"lineEdit_startz", "QLineEdit", "start depth (0)", "form 1 field"},
        {"checkBox_endz", "QCheckBox", "End z [depth]", "form 2 label"},
        {"lineEdit_endz", "QLineEdit", "end depth (model depth)", "form 2 field"},
        {"line_2", "QFrame", "", "form 3 span"},
        {"frame_vsectionOptions", "QFrame", "", "form 5 span"},
        {"checkBox_zrange_zmin", "QCheckBox", "z Range [zmin]", "form 0 label"},
        {"lineEdit_zmin", "QLineEdit", "minmal displayed z values (model top)", "form 0 field"},
        {"checkBox_zrange_zmax", "QCheckBox", "z Range [zmax]", "form 1 label"},
        {"lineEdit_zmax", "QLineEdit", "maximal displayed z values (model bottom)", "form 1 field"},
        {"checkBox_distance", "QCheckBox", "Project Points [distance from section]", "form 2 label"},
        {"lineEdit_distance", "QLineEdit", "maximum projection distance (0)", "form 2 field"},
        {"line", "QFrame", "", "form 3 span"},
    });
    // The name "label" says nothing about its owner, so the search starts at the map frame to be
    // sure of finding the one in there.
    expectControls(*w.frame_mapDefinition, {{"label", "QLabel", "Side", "form 0 label"}});
    EXPECT_EQ(w.comboBox_mapDirection->count(), 2);
    EXPECT_EQ(w.comboBox_mapDirection->itemText(1), QStringLiteral("Right"));
    EXPECT_EQ(w.lineEdit_p2y->toolTip(), QStringLiteral("y coordinate point 2"));
    EXPECT_EQ(w.lineEdit_zmax->toolTip(), QStringLiteral("maximal displayed z"));
    EXPECT_EQ(w.frame_mapDefinition->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(w.frame_point2->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(w.frame_point2->layout()->contentsMargins(), QMargins());
    EXPECT_EQ(w.doubleSpinBox_dip->maximum(), 90);
    // The dip starts at its upper limit of 90 degrees, and the group around it starts unchecked.
    EXPECT_EQ(w.doubleSpinBox_dip->value(), 90);
    EXPECT_EQ(w.doubleSpinBox_azimut->maximum(), 360);
    EXPECT_EQ(w.doubleSpinBox_azimut->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_TRUE(w.groupBox_dipNazimut->isCheckable());
    EXPECT_FALSE(w.groupBox_dipNazimut->isChecked());
    EXPECT_FALSE(w.widget_browseGeometryFileSectionDialog->isEnabled());
    // Each of these optional values stays locked until its tick box is set. The zmax pair below
    // stands for the others.
    for (auto* e : {w.lineEdit_startz, w.lineEdit_endz, w.lineEdit_zmin, w.lineEdit_zmax, w.lineEdit_distance})
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    w.checkBox_zrange_zmax->setChecked(true);
    EXPECT_TRUE(w.lineEdit_zmax->isEnabled());
    // Typed geometry and geometry from a file exclude each other: choosing the file unlocks its
    // row and locks the frame with the point fields.
    w.radioButton_geometryFromFile->setChecked(true);
    EXPECT_TRUE(w.widget_browseGeometryFileSectionDialog->isEnabled());
    EXPECT_FALSE(w.frame_geometryFromFormular->isEnabled());
    // lineEdit_path and pushButton_browse are parts of the file row, so the order also runs
    // through composite widgets.
    EXPECT_EQ(tabOrder(w),
              "radioButton_geometryFromFormular lineEdit_p1x lineEdit_p1y lineEdit_p2x lineEdit_p2y comboBox_mapDirection "
              "lineEdit_mapWidth lineEdit_sectionDepth radioButton_geometryFromFile lineEdit_path pushButton_browse "
              "comboBox_srsSectionDialog groupBox_dipNazimut doubleSpinBox_dip doubleSpinBox_azimut checkBox_startz "
              "lineEdit_startz checkBox_endz lineEdit_endz checkBox_zrange_zmin lineEdit_zmin checkBox_zrange_zmax "
              "lineEdit_zmax checkBox_distance lineEdit_distance");
}

// Checks the output form without a server connection, then the two independent choices between a
// computed and a fixed value.
TEST(SectionDesignerFormTest, TheOutputFormHoldsItsControlsInPlace) {
    GetSliceParameterOutputWidget w;
    EXPECT_EQ(w.objectName(), QStringLiteral("widget_GetSliceParameterOutput"));
    EXPECT_EQ(w.size(), QSize(261, 315));
    expectControls(w, {
        {"widget_browseOutputLocation", "KYR::ClientGUI::BrowseFileWidget", "", "grid 0,0"},
        {"frame_outputFormat", "QFrame", "", "grid 1,0"},
        {"label_outputFormat", "QLabel", "Output format", "form 0 label"},
        {"comboBox_outputFormat", "QComboBox", "", "form 0 field"},
        {"frame_shapeCoordType", "QFrame", "", "form 1 span"},
        {"label_title", "QLabel", "Label", "form 0 label"},
        {"lineEdit_title", "QLineEdit", "(Optional) Shape title", "form 0 field"},
        {"radioButton_realWorldCoords", "QRadioButton", "Real World Coordinates (look from top)", "form 1 field"},
        {"radioButton_profileCoords", "QRadioButton", "Profile Coordinates (look from side)", "form 2 field"},
        {"frame_horizontalLineOutput", "QFrame", "", "grid 2,0"},
        {"widget_browseTemplateFile", "KYR::ClientGUI::BrowseFileWidget", "", "grid 3,0"},
        {"widget_browseLegendTemplateFile", "KYR::ClientGUI::BrowseFileWidget", "", "grid 4,0"},
        {"widget_browseAdditionalParameters", "KYR::ClientGUI::BrowseFileWidget", "", "grid 5,0"},
        {"frame_horizontalLineOutput_2", "QFrame", "", "grid 0,0"},
        {"frame_scale", "QFrame", "", "grid 1,0"},
        {"radioButton_computeScale", "QRadioButton", "Compute best Scale", "form 0 span"},
        {"radioButton_setFixedScale", "QRadioButton", "Set fixed", "form 1 label"},
        {"frame", "QFrame", "", "form 1 field"},
        {"doubleSpinBox_fixedScale", "QDoubleSpinBox", "", "box 1"},
        {"frame_exaggeration", "QFrame", "", "grid 2,0"},
        {"radioButton_computeExaggeration", "QRadioButton", "Compute best Exaggeration", "form 0 span"},
        {"radioButton_setFixedExaggeration", "QRadioButton", "Set fixed", "form 1 label"},
        {"frame_2", "QFrame", "", "form 1 field"},
        {"label_6", "QLabel", "Vert. Exaggeration", "form 0 label"},
        {"doubleSpinBox_verticalExaggeration", "QDoubleSpinBox", "", "form 0 field"},
        {"label_localRendering", "QLabel",
         "Images are drawn on this computer: templates and JSON parameters are not used.", "grid 7,0"},
    });
    // Searched from the inner frame, because "label" and "label_2" are too general to be looked up
    // from the whole form.
    expectControls(*w.frame, {{"label", "QLabel", "1 :", "box 0"}, {"label_2", "QLabel", "Scale:", "form 0 label"}});
    EXPECT_EQ(w.widget_browseOutputLocation->findChild<QLabel*>(QStringLiteral("label_directory"))->text(),
              QStringLiteral("Output location"));
    EXPECT_EQ(w.widget_browseAdditionalParameters->findChild<QLabel*>(QStringLiteral("label_directory"))->text(),
              QStringLiteral("Additional Parameters"));
    QStringList formats;
    for (int i = 0; i < w.comboBox_outputFormat->count(); ++i) formats << w.comboBox_outputFormat->itemText(i);
    // Pins both the set and the order of the entries. The parentheses protect the braced list's
    // commas from the macro.
    EXPECT_EQ(formats, (QStringList{"SHP", "PDF", "PNG", "SVG"}));
    EXPECT_EQ(w.comboBox_outputFormat->maximumWidth(), 150);
    // Read together with the "1 :" label before it, this is a scale of 1 : 50000. One step up
    // gives 1 : 60000, and without decimals the value stays whole.
    EXPECT_EQ(w.doubleSpinBox_fixedScale->value(), 50000);
    EXPECT_EQ(w.doubleSpinBox_fixedScale->singleStep(), 10000);
    EXPECT_EQ(w.doubleSpinBox_fixedScale->decimals(), 0);
    EXPECT_TRUE(w.doubleSpinBox_fixedScale->isAccelerated());
    // The lower limit keeps the exaggeration above zero.
    EXPECT_EQ(w.doubleSpinBox_verticalExaggeration->minimum(), 0.01);
    EXPECT_EQ(w.doubleSpinBox_verticalExaggeration->singleStep(), 0.5);
    EXPECT_TRUE(w.radioButton_computeScale->isChecked());
    EXPECT_TRUE(w.radioButton_computeExaggeration->isChecked());
    EXPECT_TRUE(w.radioButton_realWorldCoords->isChecked());
    EXPECT_FALSE(w.radioButton_computeScale->toolTip().isEmpty());
    EXPECT_TRUE(w.label_localRendering->wordWrap());
    // Hidden by default; the local drawing test expects it to appear once a connection without
    // server drawing is set.
    EXPECT_TRUE(w.label_localRendering->isHidden());
    EXPECT_FALSE(w.frame->isEnabled());
    w.radioButton_setFixedScale->setChecked(true);
    EXPECT_TRUE(w.frame->isEnabled());
    // Fixing the scale must not unlock the exaggeration: the two pairs of radio buttons work
    // separately, each with its own frame.
    EXPECT_FALSE(w.frame_2->isEnabled());
    w.radioButton_setFixedExaggeration->setChecked(true);
    EXPECT_TRUE(w.frame_2->isEnabled());
    // Each file row brings its path field and browse button.
    EXPECT_EQ(tabOrder(w),
              "lineEdit_path pushButton_browse comboBox_outputFormat lineEdit_title radioButton_realWorldCoords "
              "radioButton_profileCoords lineEdit_path pushButton_browse lineEdit_path pushButton_browse lineEdit_path "
              "pushButton_browse radioButton_computeScale radioButton_setFixedScale doubleSpinBox_fixedScale "
              "radioButton_computeExaggeration radioButton_setFixedExaggeration doubleSpinBox_verticalExaggeration");
}

}  // namespace
