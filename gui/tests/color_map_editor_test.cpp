// The colour-map definition editor and the list editor over a fake server: the tables and
// their checks, and creating, renaming, deleting, applying and discarding maps.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/multi_slider.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/grpc_access.h"

#include "color_support.h"
#include "screenshot_support.h"
#include "support.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QScreen>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTextEdit>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>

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

// Fake server with a shortcut for storing a map. map() creates the record through the admin access
// and not through an editor, so a test can start from a map the server already knows: red at 0,
// blue at 10, matched to "depth". It returns the id of the new record.
struct Server : ColorServer {
    Server() : ColorServer(Catalogued | AccessLevels) {}
    Id map(const std::string& name) {
        return admin->CreateColorMap(name, {{0, {1, 0, 0}, ""}, {10, {0, 0, 1}, ""}}, {}, "depth", ACCESS_READ, false);
    }
};

// The steps build on one another: each works on the rows the former one left, so inserting or
// moving a step changes the numbers expected further down. The bounds stay at 0 and 8 throughout.
TEST(ColorMapDefinitionTest, ContinuousStopsFollowTheBoundsTheCountAndTheScheme) {
    Server s;
    ColorMapDefinitionWidget editor;
    ColorMapPtr map(new ContinuousColorMap("depth map"));
    map->matchString = "depth";
    // The segments belong to the continuous type, so the base pointer is cast to reach them. They
    // are set before setColorMap(), which fills the table from them and must not count as an edit
    // by the user.
    boost::static_pointer_cast<ContinuousColorMap>(map)->segments = {{0, {1, 0, 0}, ""}, {8, {0, 0, 1}, ""}};
    editor.setColorMap(map);
    EXPECT_FALSE(editor.isChanged());
    EXPECT_EQ(columnTexts(*editor.tableWidget_midValues, 1), (QStringList{"0", "8"}));

    // Interpolation is switched on before the count is raised, so that the new inner rows get
    // evenly spaced values: five stops over 0 to 8 are 8 / 4 = 2 apart.
    editor.checkBox_interpolateMidValues->setChecked(true);
    editor.spinBox_segments->setValue(5);
    EXPECT_EQ(columnTexts(*editor.tableWidget_midValues, 1), (QStringList{"0", "2", "4", "6", "8"}));
    EXPECT_TRUE(editor.isChanged());
    editor.spinBox_segments->setValue(1);  // never below two
    EXPECT_EQ(editor.tableWidget_midValues->rowCount(), 2);
    EXPECT_EQ(editor.spinBox_segments->value(), 2);

    // Three stops give a middle row, so the first and last colours are read from rows 0 and 2.
    // Both are taken before the reversal, since getColor() reads the row as it is at that moment.
    editor.spinBox_segments->setValue(3);
    const QColor first = editor.getColor(0), last = editor.getColor(2);
    editor.reverseContinuousColors();
    EXPECT_EQ(editor.getColor(0), last);
    EXPECT_EQ(editor.getColor(2), first);

    // A scheme gives the colours and the inner values by its stops.
    auto scheme = boost::make_shared<ContinuousColorScheme>();
    scheme->name = "three";
    // The stop positions are fractions of the range between the bounds. With the bounds 0 and 8
    // the middle stop lands on 0 + 0.25 * 8 = 2, where an even spread would have given 4.
    scheme->values = {{{0, 0, 0}, 0.0}, {{0, 1, 0}, 0.25}, {{1, 1, 1}, 1.0}};
    editor.comboBox_predefinedColorMaps->addItem("three", QVariant::fromValue(ColorSchemePtr(scheme)));
    // The entry was appended just before, so it is the last one. Choosing it applies the scheme at
    // once, with no further call, and locks the segment count, because the scheme now dictates how
    // many stops there are.
    editor.comboBox_predefinedColorMaps->setCurrentIndex(editor.comboBox_predefinedColorMaps->count() - 1);
    EXPECT_EQ(columnTexts(*editor.tableWidget_midValues, 1), (QStringList{"0", "2", "8"}));
    EXPECT_EQ(editor.getColor(1), QColor(0, 255, 0));
    EXPECT_FALSE(editor.spinBox_segments->isEnabled());

    auto written = boost::dynamic_pointer_cast<ContinuousColorMap>(editor.getColorMap());
    // getColorMap() writes the table back into the very object given to setColorMap() and returns
    // it. A caller that needs the former state has to copy the map beforehand.
    ASSERT_EQ(written, map);
    ASSERT_EQ(written->segments.size(), 3u);
    EXPECT_FLOAT_EQ(written->segments[1].value, 2.0F);
    EXPECT_EQ(written->segments[1].color, ColorRGB(0, 1, 0));
}

// Returns the texts of the labels under the preview in child order, hidden ones included. Only
// direct children are taken, so labels nested deeper in the container cannot mix in.
QStringList previewLabels(const ColorMapDefinitionWidget& editor) {
    QStringList texts;
    for (auto* label : editor.widget_labels->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        texts << label->text();
    return texts;
}

TEST(ColorMapDefinitionTest, ThePreviewSliderShowsTheStopsAsAGradient) {
    Server s;
    ColorMapDefinitionWidget editor;
    // The slider form inside the preview container; the slider only displays.
    auto* form = editor.widget_preview->findChild<QWidget*>("PemoSliderWidget");
    ASSERT_TRUE(form);
    EXPECT_EQ(editor.widget_preview->objectName(), "widget");
    EXPECT_EQ(editor.slider_intervalEditing->parentWidget(), form);
    EXPECT_EQ(editor.slider_intervalEditing->objectName(), "slider_intervalEditing");
    EXPECT_FALSE(editor.slider_intervalEditing->isEnabled());
    // No map is set yet, so the slider starts without handles. The counts further down therefore
    // come from the maps and edits of this test alone.
    EXPECT_EQ(editor.slider_intervalEditing->countHandles(), 0u);

    ColorMapPtr map(new ContinuousColorMap("preview"));
    map->matchString = "depth";
    boost::static_pointer_cast<ContinuousColorMap>(map)->segments = {
        {0, {1, 0, 0}, ""}, {5, {0, 1, 0}, ""}, {10, {0, 0, 1}, ""}};
    editor.setColorMap(map);
    auto* slider = editor.slider_intervalEditing;
    // Reads the style sheet anew on each call, so the same lambda shows the state before and after
    // every edit.
    const auto gradient = [&] { return slider->styleSheet(); };
    // The whole style sheet is compared, spacing included. A stop's position is its value's share
    // of the range: 5 between 0 and 10 gives 0.5. The handles are styled with width 0, so the
    // gradient is seen while the handles still carry the values.
    EXPECT_EQ(gradient(),
              "QSlider {border: 1px solid #999999;height: 32px;margin: 2px 0;background:black;}"
              "QSlider::groove:horizontal {border: 1px solid #999999;height: 16px;margin: 2px 0; "
              "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,stop: 0 rgba(255, 0, 0, 255), "
              "stop: 0.5 rgba(0, 255, 0, 255), stop: 1 rgba(0, 0, 255, 255));} "
              "QSlider::handle:horizontal {border: 0px solid #5c5c5c;width: 0px;margin: 0px 0;border-radius: 0px;}");
    ASSERT_EQ(slider->countHandles(), 3u);
    EXPECT_EQ(slider->getMinimumDisplay(), 0.0);
    EXPECT_EQ(slider->getMaximumDisplay(), 10.0);
    EXPECT_EQ(slider->getHandleValue(1), 5.0);
    EXPECT_EQ(previewLabels(editor), (QStringList{"0", "5", "10"}));
    // Placed along the slider, the last one ending inside it, before the editor was ever shown.
    const auto labels = editor.widget_labels->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 3);
    // The positions are checked against the slider's real width and not against fixed pixels,
    // since font and style move them a little. At a width of 320 the middle label has to start
    // between 120 and 200, and the last one beyond 240.
    const int width = slider->width();
    EXPECT_GE(width, 260);
    EXPECT_LE(width, 400);
    EXPECT_EQ(labels[0]->x(), 0);
    EXPECT_GT(labels[1]->x(), width * 3 / 8);
    EXPECT_LT(labels[1]->x(), width * 5 / 8);
    EXPECT_GT(labels[2]->x(), width * 3 / 4);
    // The text is measured with the label's own font, because the end of the text is what must
    // stay inside the slider.
    EXPECT_LE(labels[2]->x() + labels[2]->fontMetrics().horizontalAdvance("10"), width);

    // A colour chosen on a row redraws the preview and signals the change.
    QSignalSpy changed(&editor, &ColorMapDefinitionWidget::DefintionChanged);
    // Column 0 of the stops table holds the colour button as a cell widget, column 1 the value as
    // an item. Row 1 is the middle stop.
    auto* middle = qobject_cast<ColorButton*>(editor.tableWidget_midValues->cellWidget(1, 0));
    ASSERT_TRUE(middle);
    middle->setColor(QColor(10, 20, 30), true);
    EXPECT_TRUE(gradient().contains("stop: 0.5 rgba(10, 20, 30, 255)"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(slider->countHandles(), 3u);  // redrawn, not added to

    // Reversing redraws too.
    editor.reverseContinuousColors();
    EXPECT_TRUE(gradient().contains("stop: 0 rgba(0, 0, 255, 255)"));
    EXPECT_TRUE(gradient().contains("stop: 1 rgba(255, 0, 0, 255)"));

    // New bounds move the stops.
    editor.lineEdit_upperBound->setText("20");
    EXPECT_EQ(slider->getMaximumDisplay(), 20.0);
    EXPECT_TRUE(gradient().contains("stop: 0.25 rgba(10, 20, 30, 255)"));
    EXPECT_EQ(previewLabels(editor), (QStringList{"0", "5", "20"}));

    // A stop that is not a number ends the redraw: the groove keeps its gradient, the handles
    // drawn before it stay.
    const QString before = gradient();
    // The text is set on the item and the redraw is asked for with the button. Handles are added
    // row by row: row 0 reads as a number and gets one, row 1 does not and ends the work, which
    // leaves a count of 1.
    editor.tableWidget_midValues->item(1, 1)->setText("five");
    editor.pushButton_updatePreview->click();
    EXPECT_EQ(gradient(), before);
    EXPECT_EQ(slider->countHandles(), 1u);

    // Bounds closer than 1e-5: no handles, the old gradient stays.
    editor.tableWidget_midValues->item(1, 1)->setText("0");
    editor.lineEdit_upperBound->setText("0.000001");
    EXPECT_EQ(slider->countHandles(), 0u);
    EXPECT_EQ(gradient(), before);

    // Emptied, the preview shows nothing.
    editor.lineEdit_upperBound->setText("20");
    editor.clear();
    EXPECT_EQ(slider->countHandles(), 0u);
    EXPECT_TRUE(previewLabels(editor).isEmpty());
}

TEST(ColorMapDefinitionTest, ThePreviewLabelsNeverOverlapAndTheSwatchesShowTheFileColours) {
    Server s;
    ColorMapDefinitionWidget editor;
    // Forty stops, most of them too close to their neighbours for a label of their own, with
    // values of several digits: the labels that are shown stand apart, the first and the last kept.
    ColorMapPtr map(new ContinuousColorMap("dense"));
    // A reference into the map, so the loop fills the map itself. It has to be done before
    // setColorMap(), which builds the rows and labels.
    auto& segments = boost::static_pointer_cast<ContinuousColorMap>(map)->segments;
    for (int i = 0; i < 40; ++i) {
        // Stops 0 to 37 run from 1000.5 in steps of 3.25 up to 1120.75, the last two are 2038.75
        // and 2039.75. The labels therefore crowd at both ends: on a slider 400 pixels wide, a
        // step of 3.25 in a range of 1039.25 is little more than one pixel.
        const float value = i < 38 ? 1000.5F + float(i) * 3.25F : 2000.75F + float(i);
        segments.push_back({value, {float(i % 2), 0, 1}, ""});
    }
    editor.setColorMap(map);
    const auto labels = editor.widget_labels->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Each stop has its label, also where there is no room. A label that would overlap is hidden
    // and not left out, so the list still matches the rows one to one.
    ASSERT_EQ(labels.size(), 40);
    std::vector<QRect> shown;
    for (const QLabel* label : labels)
        if (!label->isHidden()) shown.push_back(label->geometry());
    // The pairwise comparison below passes without checking anything when fewer than two labels
    // are shown, so that case ends the test here.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LT(shown.size(), 40u);
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].intersects(shown[j])) << i << " " << j;
    EXPECT_FALSE(labels.front()->isHidden());
    EXPECT_FALSE(labels.back()->isHidden());
    // The label text is shortened: 1000.5 has more digits than a label keeps and appears in
    // exponent form. The table and the map are not affected by this.
    EXPECT_EQ(labels.front()->text(), "1e+03");
    // Hidden labels are held to the slider's width as well, so none sticks out if a later layout
    // shows it.
    for (const QLabel* label : labels) EXPECT_LE(label->x() + label->width(), editor.slider_intervalEditing->width());

    // A stop's colour button shows the colour as the file gives it, not lightened by the style's
    // bevel: every pixel inside the border is 10/0/121.
    auto* swatch = qobject_cast<ColorButton*>(editor.tableWidget_midValues->cellWidget(0, 0));
    ASSERT_TRUE(swatch);
    swatch->setColor(QColor(10, 0, 121));
    // The size is fixed so that the sample points are known to lie inside the border: the centre,
    // two points about three pixels from opposite corners, and one near the upper edge, where a
    // bevel would show first. grab() renders the button without it being shown.
    swatch->resize(40, 24);
    const QImage image = swatch->grab().toImage();
    for (const QPoint p : {QPoint(20, 12), QPoint(3, 3), QPoint(36, 20), QPoint(20, 4)})
        EXPECT_EQ(QColor(image.pixel(p)), QColor(10, 0, 121)) << p.x() << "," << p.y();
}

TEST(ColorMapDefinitionTest, TheFormExplainsItselfAndItsHints) {
    Server s;
    ColorMapDefinitionWidget editor;
    EXPECT_TRUE(editor.textEdit_description->isReadOnly());
    EXPECT_EQ(editor.textEdit_description->focusPolicy(), Qt::NoFocus);
    // The texts of the form are compared letter for letter, line breaks included. Any change to
    // the wording in the form has to be repeated in these strings.
    EXPECT_EQ(editor.textEdit_description->toPlainText(),
              "Color Map Editor\n"
              "Within this dialog you can create, edit, delete Color Maps. A Color Map can be matched via the "
              "Property Name Match field to a feature property/simplex property. You can even import and export "
              "Color Maps from and to Gocad compatible formats.\n"
              "Hint: Some actions are available via a right click on the list of Color Maps.\n"
              "Hint: If you want to match feature attributes/object properties, you need to edit Themes");
    ASSERT_TRUE(dynamic_cast<QLabel*>(editor.label_hintMatchList));
    EXPECT_EQ(plainText(editor.label_hintMatchList->toolTip()),
              "A semicolon separated list of simplex property names. In order to match a set of property names two "
              "opertors are allowed:\n"
              "'?' - Wildcard: placeholder for exact 1 character\n"
              "'*' - Kleenestar: placeholder for 0..n characters\n"
              "\n"
              "Hint The '*' and the '?' can cause matches for multiple feature properties. For multiple matches it is "
              "undefinied which match will be colored. So please take care that Property Name Match is unique for "
              "each feature class.\n"
              "\n"
              "Example Property Name Match: \"pr*\" can match two times for a feature class with properties "
              "\"prime\", \"pressure\" etc. (Better write here a semicolon separated list to avoid multiple matches "
              "but cover different spelling. E.g. \"pressure; press\")");
    EXPECT_EQ(plainText(editor.label_hintAccessLevel->toolTip()),
              "The Access Levels are relevant for KYR Web.\n"
              "A web user is assinged to an Access Level. Access Levels are ordered. Only Simplex Properties of the "
              "same Access Level and below are visible to the web user.\n"
              "\n"
              "Example: A Simplex Property with Access Level partner, can be seen only by users of Access Level "
              "partner and private.\n"
              "\n"
              "(More information on Access Levels can be found in KYR Web documention.)");

    // Tab goes down the form, through both pages.
    const QList<QWidget*> order{editor.lineEdit_interpretationLabel, editor.lineEdit_matchList,
                                editor.comboBox_accessLevel, editor.comboBox_predefinedColorMaps,
                                editor.pushButtonManageColorSchemesCont, editor.lineEdit_lowerBound,
                                editor.pushButton_showData, editor.lineEdit_upperBound, editor.spinBox_segments,
                                editor.pushButtonReverseColors, editor.checkBox_interpolateMidValues,
                                editor.tableWidget_midValues, editor.pushButton_updatePreview,
                                editor.comboBoxColorSchemeDiscrete, editor.pushButtonManageColorSchemesDisc,
                                editor.tableWidget_discreteValues, editor.btn_clipboardInserter_discrete,
                                editor.pushButton_delDiscrete, editor.pushButton_addDiscrete,
                                editor.toolButton_noDataColor, editor.checkBox_transparentForGrids};
    // The chain also passes the inner parts of compound inputs: compare the order in which it
    // meets the listed ones.
    QStringList met;
    QWidget* w = order.front();
    // The focus chain is a ring, so the walk ends when it is back at the first input. The body has
    // to run once before that test, because the walk also begins there. A name is noted at its
    // first appearance and not a second time.
    do {
        if (order.contains(w) && !met.contains(w->objectName())) met << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != order.front());
    QStringList expected;
    // Object names are compared instead of pointers, so a failure prints readable names. This
    // relies on each listed input having a name of its own.
    for (auto* input : order) expected << input->objectName();
    EXPECT_EQ(met, expected);
}

TEST(ColorMapDefinitionTest, ChecksNameMatchSegmentsAndDiscreteRows) {
    Server s;
    ColorMapDefinitionWidget editor;
    ColorMapPtr continuous(new ContinuousColorMap("c"));
    continuous->matchString = "x";
    editor.setColorMap(continuous);
    // The cases run in order on one editor and each starts from what the former left. The second
    // puts the name back before it empties the match string, and the third puts the match string
    // back, so that exactly the next check fails. Reordering them changes the messages.
    struct Case {
        std::function<void()> change;
        std::string message;
    } cases[] = {
        {[&] { editor.lineEdit_interpretationLabel->clear(); }, "Please specify a Color Map name!"},
        {[&] {
             editor.lineEdit_interpretationLabel->setText("c");
             editor.lineEdit_matchList->clear();
         },
         "Please specify a Match string!"},
        {[&] { editor.lineEdit_matchList->setText("x"); }, "Two segments are minimum. Please add more segments!"},
    };
    for (const auto& c : cases) {
        // The change runs before validate(), which stops at the first problem it meets: the name,
        // then the match string, then the number of segments.
        c.change();
        EXPECT_EQ(thrownMessage([&] { editor.validate(); }), c.message);
    }
    editor.spinBox_segments->setValue(2);
    editor.tableWidget_midValues->item(0, 1)->setText("0");
    editor.tableWidget_midValues->item(1, 1)->setText("ten");
    // validate() accepts the text "ten": it checks that enough rows are there, not that their
    // values are numbers. The conversion happens in getColorMap(), so callers must expect an
    // exception there even after a successful validation.
    EXPECT_TRUE(editor.validate());
    try {
        editor.getColorMap();
        ADD_FAILURE() << "no exception";
    } catch (const ex::InvalidSegmentValue& e) {
        EXPECT_STREQ(e.what(), "Value in row 2 is not a floating point number.");
        // The message counts rows from 1 for the user, while the exception's row counts from 0 and
        // can be used directly as a table index.
        EXPECT_EQ(e.row, 1);
    }

    ColorMapPtr discrete(new DiscreteColorMap("d"));
    discrete->matchString = "x";
    // The same editor is reused for a map of the other type, which swaps the page. The editor
    // itself is never shown, so isVisibleTo() is asked: it tells whether the page would be visible
    // if the editor were.
    editor.setColorMap(discrete);
    EXPECT_FALSE(editor.widget_cont->isVisibleTo(&editor));
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Please add at least on value!");
    // New rows come without value and label. With two of them, validate() goes row by row and
    // within a row asks for the value before the label, so it names row 1 and its value.
    editor.addDiscreteValue();
    editor.addDiscreteValue();
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Missing field data. Please enter a value in each field! (Row 1: no Value.)");
    // The first empty field is named: here the second row's label.
    editor.tableWidget_discreteValues->item(0, 1)->setText(QStringLiteral("v0"));
    editor.tableWidget_discreteValues->item(0, 2)->setText(QStringLiteral("l0"));
    editor.tableWidget_discreteValues->item(1, 1)->setText(QStringLiteral("v1"));
    EXPECT_EQ(thrownMessage([&] { editor.validate(); }), "Missing field data. Please enter a value in each field! (Row 2: no Label.)");
    for (int row = 0; row < 2; ++row) {
        editor.tableWidget_discreteValues->item(row, 1)->setText(QString("v%1").arg(row));
        editor.tableWidget_discreteValues->item(row, 2)->setText(QString("l%1").arg(row));
    }
    EXPECT_TRUE(editor.validate());
    // A discrete scheme colours the rows in turn; one without colours changes nothing.
    auto scheme = boost::make_shared<DiscreteColorScheme>();
    // A scheme with fewer colours than rows is started over: with one colour, rows 0 and 1 both
    // get index 0, red.
    scheme->colors = {{1, 0, 0}};
    auto empty = boost::make_shared<DiscreteColorScheme>();
    editor.comboBoxColorSchemeDiscrete->addItem("red", QVariant::fromValue(ColorSchemePtr(scheme)));
    editor.comboBoxColorSchemeDiscrete->addItem("none", QVariant::fromValue(ColorSchemePtr(empty)));
    // The two entries were added last, so count() - 2 is "red" and count() - 1 is "none". Red has
    // to be chosen first: the rows are still red at the end only if the empty scheme left them as
    // they were.
    editor.comboBoxColorSchemeDiscrete->setCurrentIndex(editor.comboBoxColorSchemeDiscrete->count() - 2);
    editor.comboBoxColorSchemeDiscrete->setCurrentIndex(editor.comboBoxColorSchemeDiscrete->count() - 1);
    auto written = boost::dynamic_pointer_cast<DiscreteColorMap>(editor.getColorMap());
    ASSERT_EQ(written->values.size(), 2u);
    EXPECT_EQ(written->values[1].value, "v1");
    EXPECT_EQ(written->values[1].label, "l1");
    // The order written to the map is the row's position, counted from 0.
    EXPECT_EQ(written->values[1].order, 1);
    EXPECT_EQ(written->values[0].color, ColorRGB(1, 0, 0));
    EXPECT_EQ(written->values[1].color, ColorRGB(1, 0, 0));
    // Deleting works on selected rows. The remaining row was written with order 1 a moment ago and
    // shows 0 afterwards, so a deletion renumbers the order column without gaps.
    editor.tableWidget_discreteValues->selectRow(0);
    editor.delSelectedDiscreteValues();
    EXPECT_EQ(columnTexts(*editor.tableWidget_discreteValues, 3), (QStringList{"0"}));
}

// Fixture for the list editor: a server with one stored map, the model that lists it and the
// dialog that edits it. Members are built in the order of declaration and destroyed in reverse, so
// the dialog goes before the model it uses, and the model before the server. w needs dialog to be
// declared above it.
struct Editor {
    Server s;
    PrompterScope prompter;
    ColorMapModel model;
    EditColorMapsDialog dialog{nullptr};
    EditColorMapsWidget* w = dialog.getMainWidget();
    Editor() {
        // The map has to be on the server before the refresh, otherwise the model starts empty. It
        // then occupies row 0, and the tests count on new maps following from row 1.
        s.map("listed");
        model.refreshFromNetwork(s.admin);
        w->setColorMapModel(&model);
    }
    void select(const QString& name) { selectNamed(w->listView_colorMaps, name); }
    // Adds a pending map with the least input that passes validate(): a match string plus two
    // stops from 0 to 1, or one discrete row with value and label. Nothing is sent until an apply.
    // The answer to the name prompt is queued first, because the prompt comes up inside the create
    // call.
    void fillNew(const QString& name, ColorMapType type) {
        prompter->textAnswers.push_back(name);
        // The buttons are disabled while a new map is pending; the menu's commands are not.
        if (type == CONTINUOUS_COLORMAP)
            w->CreateNewColorMap();
        else
            w->CreateNewColorMapDiscrete();
        auto* def = w->definition();
        def->lineEdit_matchList->setText("depth");
        if (type == CONTINUOUS_COLORMAP) {
            def->lineEdit_lowerBound->setText("0");
            def->lineEdit_upperBound->setText("1");
            def->spinBox_segments->setValue(2);
        } else {
            def->addDiscreteValue();
            def->tableWidget_discreteValues->item(0, 1)->setText("sand");
            def->tableWidget_discreteValues->item(0, 2)->setText("Sand");
        }
    }
    bool applyAndWait() {
        return KYR::ClientGUI::testing::applyAndWait(*s.server, "ListColorMaps", w->applyBar(), prompter);
    }
    // Asks the server and not the model, so it shows what was really stored. The names come in the
    // order in which the server lists them, and tests compare that order too.
    std::vector<std::string> stored() {
        std::vector<std::string> names;
        const auto listed = s.admin->ListColorMaps();
        for (const auto& d : *listed) names.push_back(d->GetName());
        return names;
    }
};

TEST(EditColorMapsTest, CreateApplyAndReadBack) {
    Editor e;
    // An answer without a value stands for a prompt the user cancelled. The list then still holds
    // just the one map from the fixture.
    e.prompter->textAnswers.push_back(std::nullopt);  // cancelled
    e.w->pushButton_addCM->click();
    EXPECT_EQ(e.model.rowCount(), 1);

    e.fillNew("smooth", CONTINUOUS_COLORMAP);
    EXPECT_FALSE(e.w->pushButton_addCM->isEnabled());
    EXPECT_FALSE(e.w->applyBar()->isHidden());
    EXPECT_FALSE(e.w->pushButton_deleteCM->isEnabled());  // a new map cannot be removed
    e.dialog.resize(900, 600);
    e.dialog.show();
    // On a screen smaller than the editor it scrolls: the buttons are scrolled into view.
    if (auto* area = e.dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea_content"))) {
        // Scrolling comes after show() and before the picture is taken. A button outside the
        // visible part of the scroll area would be missing from the screenshot, and the comparison
        // below would fail for that reason alone.
        area->ensureWidgetVisible(e.w->pushButton_addCM, 0, 0);
        area->ensureWidgetVisible(e.w->pushButton_deleteCM, 0, 0);
    }
    const QImage shot = KYR::ClientGUI::testing::screenshot(e.dialog, QStringLiteral("edit_colormaps.png"));
    // The (disabled) add and delete buttons are in the picture as they draw themselves.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, e.dialog, *e.w->pushButton_addCM));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, e.dialog, *e.w->pushButton_deleteCM));
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "smooth"}));
    EXPECT_FALSE(e.model.hasChanges());
    EXPECT_TRUE(e.w->pushButton_addCM->isEnabled());
    // Row 1 is the new map. Its id is taken from the model and used to read the record from the
    // server, so this also proves that the model adopted the id given at the store.
    auto map = boost::dynamic_pointer_cast<ContinuousColorMap>(e.s.admin->GetColorMap(e.model.getMapId(1)));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->matchString, "depth");
    EXPECT_EQ(map->segments.size(), 2u);
}

// At 800x600 the editor, with a discrete or a continuous map open, fits its dialog: nothing scrolls
// sideways and every button of the panel (Remove, the Discrete and Continuous entries) shows whole.
TEST(EditColorMapsTest, OnAnEightHundredBySixHundredScreenThePanelFitsTheDialogWithoutScrollingSideways) {
    for (const ColorMapType type : {DISCRETE_COLORMAP, CONTINUOUS_COLORMAP}) {
        SCOPED_TRACE(type == DISCRETE_COLORMAP ? "discrete" : "continuous");
        // Each type gets an editor of its own, so the size demanded by one page cannot influence
        // the measurement of the other.
        Editor e;
        e.fillNew("new", type);
        const QRect screen = e.dialog.screen()->availableGeometry();
        // The test depends on the screen the platform offers. On any other size the measurements
        // below would say nothing about 800x600, so it stops here.
        ASSERT_EQ(screen.size(), QSize(800, 600));
        e.dialog.show();
        // Showing posts layout and resize events, and handling those can post further ones. The
        // second round takes these up before any geometry is read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen.contains(e.dialog.frameGeometry())) << e.dialog.width() << "x" << e.dialog.height();
        for (auto* area : e.dialog.findChildren<QAbstractScrollArea*>()) {
            // Lists and tables are passed over: they may scroll their own columns sideways without
            // the panel being too wide.
            if (!area->isVisible() || qobject_cast<QAbstractItemView*>(area)) continue;
            SCOPED_TRACE(area->objectName().toStdString());
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
                << "scrolls sideways by " << area->horizontalScrollBar()->maximum() << " px";
        }
        // Scrolling up and down is allowed; every button lies within the width of the view.
        auto* content = e.dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea_content"));
        QWidget* view = content ? content->viewport() : &e.dialog;
        for (auto* button : e.dialog.findChildren<QAbstractButton*>()) {
            // Buttons outside the view are skipped, as mapTo() needs the view to be a parent of
            // the button. Buttons without text are skipped too, the trace below would not name
            // them.
            if (!button->isVisible() || button->text().isEmpty() || !view->isAncestorOf(button)) continue;
            SCOPED_TRACE(button->text().toStdString());
            // QRect::right() is the last pixel inside the rectangle. A button 100 wide at x = 600
            // ends at 699 and just fits a view of 700, hence the strict comparison.
            const QRect at(button->mapTo(view, QPoint(0, 0)), button->size());
            EXPECT_TRUE(at.left() >= 0 && at.right() < view->width()) << at.left() << ".." << at.right() << " of " << view->width();
        }
    }
}

TEST(EditColorMapsTest, EveryNewMapIsNamedThroughTheMapNamePrompt) {
    // Each row is one way to begin a new map. The imports are triggered by their place in
    // contextActions(): four create commands come first, then delete and rename, so the imports
    // are entries 6 and 7. A new command in front of them shifts these numbers.
    const struct {
        const char* label;
        std::function<void(EditColorMapsWidget&)> start;
        bool createsOnName;  ///< a name alone makes the map (an import asks for a file next)
        ColorMapType type;
    } cases[] = {
        {"add button", [](EditColorMapsWidget& w) { w.pushButton_addCM->click(); }, true, CONTINUOUS_COLORMAP},
        {"add discrete button", [](EditColorMapsWidget& w) { w.pushButton_addCMDiscrete->click(); }, true,
         DISCRETE_COLORMAP},
        {"import continuous", [](EditColorMapsWidget& w) { w.contextActions()[6]->trigger(); }, false,
         CONTINUOUS_COLORMAP},
        {"import discrete", [](EditColorMapsWidget& w) { w.contextActions()[7]->trigger(); }, false, DISCRETE_COLORMAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Editor e;
        // Cancelled: nothing is added and no file is asked for.
        e.prompter->textAnswers.push_back(std::nullopt);
        c.start(*e.w);
        ASSERT_EQ(e.prompter->texts.size(), 1u);
        // A reference into the prompter's record of prompts. It is read completely before the
        // second start below adds another entry, after which it might no longer be valid.
        const TextRequest& asked = e.prompter->texts.back();
        EXPECT_EQ(asked.title, "Map name");
        EXPECT_EQ(asked.label, "Please enter a name for the color map!");
        EXPECT_TRUE(asked.text.isEmpty());
        EXPECT_FALSE(asked.multiLine);
        EXPECT_EQ(asked.parent, e.w);
        EXPECT_TRUE(e.prompter->files.empty());
        EXPECT_EQ(e.model.rowCount(), 1);
        EXPECT_FALSE(e.model.hasChanges());

        // The same editor is used again, so this also shows that a cancelled prompt does not block
        // the next attempt. The count of recorded prompts goes from 1 to 2.
        e.prompter->textAnswers.push_back(QString("named"));
        c.start(*e.w);
        ASSERT_EQ(e.prompter->texts.size(), 2u);
        if (!c.createsOnName) {
            EXPECT_EQ(e.prompter->files.size(), 1u);  // the file choice (cancelled) comes after the name
            EXPECT_EQ(e.model.rowCount(), 1);
            continue;
        }
        // The new map is listed under the name, shown in the editor and pending.
        QStringList listed;
        // The names are read through the model the view itself uses, so the check covers what the
        // user sees in the list and not just what the colour map model holds.
        for (int r = 0; r < e.w->listView_colorMaps->model()->rowCount(); ++r)
            listed << e.w->listView_colorMaps->model()->index(r, 0).data().toString();
        EXPECT_TRUE(listed.contains("named")) << listed.join('|').toStdString();
        EXPECT_EQ(e.w->definition()->lineEdit_interpretationLabel->text(), "named");
        ASSERT_EQ(e.model.getChangedMaps()->size(), 1u);
        EXPECT_EQ(e.model.getChangedMaps()->front()->getType(), c.type);
    }
}

TEST(EditColorMapsTest, IncompleteInputSendsNothingAndNamesAreCheckedAtApply) {
    Editor e;
    e.prompter->textAnswers.push_back(QString("broken"));
    // Both the match string and the rows are missing. The message names the match string, since
    // that is checked before the rows.
    e.w->pushButton_addCMDiscrete->click();  // no entries
    e.w->applyBar()->applyButton()->click();
    ASSERT_FALSE(e.prompter->messages.empty());
    EXPECT_EQ(e.prompter->messages.back().title, "Incomplete input");
    EXPECT_EQ(e.prompter->messages.back().text, "Can not apply changes.\n\nMessage: Please specify a Match string!");
    EXPECT_FALSE(e.w->applyBar()->isHidden());
    // The count shows that the refusal happened in the client, before any request for this map
    // went out.
    EXPECT_EQ(e.s.server->callCount("CreateDiscreteColorMap"), 0);

    // The editor may take the name of another listed map; the apply refuses it.
    e.w->definition()->lineEdit_matchList->setText("x");
    e.w->definition()->addDiscreteValue();
    e.w->definition()->tableWidget_discreteValues->item(0, 1)->setText("a");
    e.w->definition()->tableWidget_discreteValues->item(0, 2)->setText("b");
    // All other input is complete now, so the name alone can be the cause of the next refusal.
    e.w->definition()->lineEdit_interpretationLabel->setText("listed");
    e.w->applyBar()->applyButton()->click();
    EXPECT_EQ(e.prompter->messages.back().text, "Can not apply changes.\n\nMessage: Map name already exists.");
    e.w->definition()->lineEdit_interpretationLabel->setText("LISTED");  // case differs: accepted
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "LISTED"}));
}

TEST(EditColorMapsTest, RenameDeleteAndDiscard) {
    Editor e;
    e.select("listed");
    // Selecting asks the server for the map's record. The delete button becomes available with the
    // answer, so the pending answers are taken before it is checked.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(e.w->pushButton_deleteCM->isEnabled());
    // One call uses up both answers, because the name is asked for again after a refusal. The
    // empty name and the map's present name are refused with different messages.
    e.prompter->textAnswers = {QString(""), QString("listed")};
    e.w->RenameSelectedMap();
    ASSERT_GE(e.prompter->messages.size(), 2u);
    EXPECT_EQ(e.prompter->messages[0].text, "Please enter a map name!");
    EXPECT_EQ(e.prompter->messages[1].text, "A map with this name already exists!");
    // The new map exists in the model alone. The rename that follows must compare with pending
    // names as well as with those on the server.
    e.fillNew("fresh", CONTINUOUS_COLORMAP);
    e.select("listed");
    e.prompter->textAnswers = {QString("fresh")};  // a local map has that name
    e.w->RenameSelectedMap();
    EXPECT_EQ(e.prompter->messages.back().text, "A map with this name already exists!");
    e.prompter->textAnswers = {QString("renamed")};
    e.w->RenameSelectedMap();
    EXPECT_EQ(e.model.item(0)->text(), "renamed");

    // Discarding takes back both kinds of change at once: the new map "fresh" disappears and
    // "renamed" becomes "listed" again, which leaves a single row.
    e.w->applyBar()->discardButton()->click();
    EXPECT_FALSE(e.model.hasChanges());
    EXPECT_EQ(e.model.rowCount(), 1);
    EXPECT_EQ(e.model.item(0)->text(), "listed");
    EXPECT_TRUE(e.w->pushButton_addCM->isEnabled());

    e.select("listed");
    // The discarded list reads the record again before it can be removed.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(e.w->pushButton_deleteCM->isEnabled());
    e.w->pushButton_deleteCM->click();
    ASSERT_TRUE(e.applyAndWait());
    // Deleting had merely marked the map. It is gone from the server after the apply, and as it
    // was the only one stored, nothing is left.
    EXPECT_TRUE(e.stored().empty());
}

TEST(EditColorMapsTest, AFailedItemStaysMarkedAndTheNextApplySendsOnlyIt) {
    Editor e;
    // The types are mixed on purpose of the failure below: discrete maps are stored by an
    // operation of their own, so "a-one" cannot use up the refusal meant for the first continuous
    // map.
    e.fillNew("a-one", DISCRETE_COLORMAP);
    e.fillNew("b-two", CONTINUOUS_COLORMAP);
    e.fillNew("c-three", CONTINUOUS_COLORMAP);
    e.s.server->failNextWith<ex::KYRRuntimeException>("CreateColorMap", "refused");  // b-two, the first of them
    ASSERT_TRUE(e.applyAndWait());
    ASSERT_FALSE(e.prompter->messages.empty());
    EXPECT_EQ(e.prompter->messages.back().title, "Apply failed");
    EXPECT_TRUE(e.prompter->messages.back().text.contains("Not stored: b-two"));
    // A failure in the middle does not stop the rest: "c-three" was stored after "b-two" had been
    // refused, so a single map remains marked as changed.
    ASSERT_EQ(e.model.getChangedMaps()->size(), 1u);
    EXPECT_EQ(e.model.getChangedMaps()->front()->name, "b-two");
    EXPECT_NE(e.model.getMapId(1), kInvalidId);  // a-one took its server id
    // The counts are taken after the first apply and compared as differences, so the calls already
    // made do not matter.
    const int creates = e.s.server->callCount("CreateColorMap");
    const int discreteCreates = e.s.server->callCount("CreateDiscreteColorMap");
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.s.server->callCount("CreateColorMap"), creates + 1);  // only b-two again
    EXPECT_EQ(e.s.server->callCount("CreateDiscreteColorMap"), discreteCreates);
    // "b-two" stands last because it reached the server with the second apply, although it comes
    // before "c-three" in the editor.
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "a-one", "c-three", "b-two"}));
}

// An apply that "cancel all" stops before a pool thread takes it up stored nothing: the changes
// stay, with the apply bar to send them again, and no failure is claimed.
TEST(EditColorMapsTest, AnApplyCancelledBeforeItRunsKeepsTheChangesToApply) {
    Editor e;
    e.fillNew("smooth", CONTINUOUS_COLORMAP);
    const int creates = e.s.server->callCount("CreateColorMap");
    {
        // Keeps the pool's thread back so that the apply waits in the queue. The order is
        // essential: click, interrupt, then release. Releasing before the interrupt would let the
        // apply run and store the map.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        e.w->applyBar()->applyButton()->click();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        // The wait lies inside the block, so the pool object is destroyed only when no task is
        // running any more.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // The bar returns through the event loop after the task has ended, so it is waited for and not
    // read at once.
    ASSERT_TRUE(waitFor([&] { return !e.w->applyBar()->isHidden(); }, 3000));
    EXPECT_EQ(e.s.server->callCount("CreateColorMap"), creates);
    EXPECT_TRUE(e.model.hasChanges());
    // The streamed text is evaluated only when the expectation fails, that is when there is a
    // message. front() is therefore not called on an empty list.
    EXPECT_TRUE(e.prompter->messages.empty()) << e.prompter->messages.front().text.toStdString();
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "smooth"}));
}

TEST(EditColorMapsTest, TheContextMenuFollowsTheSelectionAndAddsConstrainedMaps) {
    Editor e;
    const auto enabled = [&] {
        QStringList on;
        for (auto* action : e.w->contextActions())
            if (action->isEnabled()) on << action->text();
        return on;
    };
    const QStringList creators{"Create new Continuous Color Map ...", "Create new Discrete Color Map ...",
                               "Create new Continuous Constrained Color Map ...",
                               "Create new Discrete Constrained Color Map ..."};
    const QStringList imports{"Import Continuous Color Map ...", "Import Discrete Color Map ..."};
    // Without a selection the commands that need a map are off, which leaves creating and
    // importing. The order of the list is the order of the menu.
    EXPECT_EQ(enabled(), creators + imports);
    e.select("listed");
    // The complete menu in its order. The tests that pick commands by number rely on it: 0 to 3
    // create, 4 deletes, 5 renames, 6 and 7 import, 8 exports, 9 makes a scheme.
    const QStringList withSelection = creators + QStringList{"Delete Color Map", "Rename Color Map ..."} + imports +
                                      QStringList{"Export Color Map ...", "Create Color Scheme From Map ..."};
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(enabled(), withSelection);

    // A constrained map from its dialog becomes a new entry of the list.
    e.prompter->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Constrained Colormap");
        return 0;
    });
    // Entry 2 is the continuous constrained map. The answer queued above runs in place of the
    // dialog and returns 0, which is what a rejected dialog returns.
    e.w->contextActions()[2]->trigger();
    EXPECT_EQ(e.model.rowCount(), 1);  // cancelled: nothing added
}

// "Create Color Scheme From Map ..." opens the scheme editor filled from the map; a store the
// server refuses is told and leaves the editor open with what it holds, OK again stores it.
TEST(EditColorMapsTest, ASchemeMadeFromAMapIsStoredByTheEditorsOkAndARefusalLeavesTheEditorOpen) {
    Editor e;
    e.select("listed");
    QAction* create = nullptr;
    // The command is looked up by its text, so a change in the menu's order does not affect this
    // test.
    for (auto* action : e.w->contextActions())
        if (action->text() == "Create Color Scheme From Map ...") create = action;
    ASSERT_TRUE(create);
    // Counts the schemes called "listed", the name the editor proposes from the map. Empty
    // pointers are passed over, and each match adds 1 through the conversion of bool to int.
    const auto named = [](const std::vector<ColorSchemePtr>& schemes) {
        int count = 0;
        for (const auto& scheme : schemes) count += scheme && scheme->getName() == "listed";
        return count;
    };
    // The catalogue is shared through getInstance(), so the count before the test is the base and
    // the check at the end looks for exactly one more.
    const int cached = named(Catalog::getInstance()->getColorSchemes());
    // Both operations are prepared to refuse once, so the first OK is refused whichever kind of
    // scheme is stored. The refusal is used up by one call, which lets the second OK succeed.
    for (const char* operation : {"CreateContinuousColorScheme", "CreateDiscreteColorScheme"})
        e.s.server->failNextWith<KYR::exceptions::PermissionDenied>(operation, "not yours");
    bool openAfterRefusal = false;
    QString nameAfterRefusal;
    // The lambda plays the user while the dialog runs. It captures by reference and stores what it
    // sees, because the dialog is gone when the checks below are made.
    e.prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<KYRDialog&>(d);
        dialog.show();
        QPushButton* ok = dialog.ButtonBox->button(QDialogButtonBox::Ok);
        ok->click();
        // The store's answer comes through the dialog's event loop.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // A result of 0 together with a visible dialog means that it was not accepted. isVisible()
        // can tell this only because the dialog was shown at the start.
        openAfterRefusal = dialog.isVisible() && dialog.result() == 0;
        nameAfterRefusal = dialog.findChild<QLineEdit*>("lineEditName")->text();
        ok->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        return dialog.result();
    });
    create->trigger();
    EXPECT_EQ(e.prompter->dialogs, 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_FALSE(e.prompter->messages.empty());
    EXPECT_EQ(e.prompter->messages.front().text, "Failed to add the color scheme.");
    EXPECT_TRUE(e.prompter->messages.front().informativeText.contains("not yours"));
    EXPECT_TRUE(openAfterRefusal) << "the refusal closed the editor";
    EXPECT_EQ(nameAfterRefusal, "listed");
    EXPECT_EQ(named(Catalog::getInstance()->getColorSchemes()), cached + 1);
    // The server holds the scheme once, so the refused attempt left nothing there and the second
    // one did not store it twice.
    EXPECT_EQ(named(*e.s.admin->ListColorSchemes()), 1);
}

TEST(EditColorMapsTest, ClosingWithUnappliedChangesAsks) {
    Editor e;
    e.fillNew("pending", CONTINUOUS_COLORMAP);
    // The answer is set before reject(), which puts the question itself. Cancel has to leave the
    // changes pending, so that the second reject() asks again and can then discard them.
    e.prompter->answers = {QMessageBox::Cancel};
    e.dialog.reject();
    EXPECT_EQ(e.prompter->messages.back().text, "This Dialog has not applied changes. Do you want to apply them or discard?");
    EXPECT_TRUE(e.model.hasChanges());
    e.prompter->answers = {QMessageBox::Discard};
    e.dialog.reject();
    EXPECT_FALSE(e.model.hasChanges());
    EXPECT_EQ(e.model.rowCount(), 1);
}

TEST(EditColorMapsTest, MapsAreImportedFromAndExportedToFiles) {
    Editor e;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cpt = dir.filePath("ramp.cpt");
    {
        QFile file(cpt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each line is one interval: start value and colour, then end value and colour. The first
        // ends and the second begins at 10 in blue, so two lines become three stops: 0 red, 10
        // blue, 25 green.
        file.write("0 255 0 0 10 0 0 255\n10 0 0 255 25 0 255 0\n");
    }
    // A pending map from before the imports. The failed attempts below must remove their own map
    // and leave this one, so the list has to stay at two rows.
    e.fillNew("kept", DISCRETE_COLORMAP);
    QAction* importContinuous = e.w->contextActions()[6];
    QAction* exportMap = e.w->contextActions()[8];

    // A cancelled file choice takes back only the map just added.
    e.prompter->textAnswers = {QString("cancelled")};
    importContinuous->trigger();
    ASSERT_FALSE(e.prompter->files.empty());
    EXPECT_EQ(e.prompter->files.back().caption, "Choose colormap file.");
    EXPECT_EQ(e.prompter->files.back().filter, "All supported (*.cpt *.xcmap *.xml)");
    EXPECT_EQ(e.model.rowCount(), 2);
    EXPECT_TRUE(e.model.hasChanges());
    EXPECT_EQ(e.model.getChangedMaps()->front()->name, "kept");

    // A file that cannot be read is reported and leaves no map behind.
    e.prompter->textAnswers = {QString("unreadable")};
    // No file of this name was written to the directory, so the reader fails after the file choice
    // was answered.
    e.prompter->fileAnswers = {dir.filePath("notes.txt")};
    importContinuous->trigger();
    EXPECT_EQ(e.prompter->messages.back().title, "Import failed");
    // the window's words first, the reader's text under the details
    EXPECT_EQ(e.prompter->messages.back().text, "The color map could not be imported.");
    EXPECT_TRUE(e.prompter->messages.back().detailedText.startsWith("ImportColorMap: "));
    EXPECT_EQ(e.model.rowCount(), 2);

    // The imported map keeps the prompted name and takes the file's stops.
    e.prompter->textAnswers = {QString("ramp")};
    e.prompter->fileAnswers = {cpt};
    importContinuous->trigger();
    // The directory of the chosen file is remembered, without the file name.
    EXPECT_EQ(Catalog::getInstance()->getLastUsedColorMapPath(), QFileInfo(cpt).absolutePath());
    EXPECT_EQ(e.w->definition()->lineEdit_interpretationLabel->text(), "ramp");
    EXPECT_EQ(e.w->definition()->tableWidget_midValues->rowCount(), 3);
    EXPECT_FALSE(e.w->pushButton_addCM->isEnabled());
    // An apply is refused while the match string is empty, so it is filled in before the import is
    // sent.
    e.w->definition()->lineEdit_matchList->setText("depth");
    ASSERT_TRUE(e.applyAndWait());
    EXPECT_EQ(e.stored(), (std::vector<std::string>{"listed", "kept", "ramp"}));
    // The applied maps are listed at once, and the imported one stays shown with its stops.
    QStringList listedNames;
    // Read right after the apply and without a refresh by the test, so the model itself must have
    // kept the three rows in the order of the server.
    for (int r = 0; r < e.model.rowCount(); ++r) listedNames << e.model.index(r, 0).data().toString();
    EXPECT_EQ(listedNames, (QStringList{"listed", "kept", "ramp"}));
    EXPECT_EQ(e.w->definition()->lineEdit_interpretationLabel->text(), "ramp");
    EXPECT_EQ(e.w->definition()->tableWidget_midValues->rowCount(), 3);
    Id rampId = kInvalidId;
    const auto listed = e.s.admin->ListColorMaps();
    // The id is looked up by name in the server's own list. If the map were missing, rampId would
    // stay kInvalidId and the read below could not deliver it.
    for (const auto& d : *listed)
        if (d->GetName() == "ramp") rampId = d->GetId();
    auto stored = boost::dynamic_pointer_cast<ContinuousColorMap>(e.s.admin->GetColorMap(rampId));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->segments.size(), 3u);
    EXPECT_EQ(stored->segments[2].value, 25.0f);
    EXPECT_EQ(stored->segments[2].color, ColorRGB(0, 1, 0));

    // The stored map is written as the model holds it and reads back alike.
    e.select("ramp");
    // The file name selects another format than the one imported, so the stops pass through both a
    // reader and a writer before they are compared.
    e.prompter->fileAnswers = {dir.filePath("copy.xcmap")};
    exportMap->trigger();
    EXPECT_EQ(e.prompter->files.back().caption, "Where to store color map ramp");
    EXPECT_EQ(e.prompter->files.back().filter, "color maps (*.cpt *.xcmap *.xml)");
    auto back = boost::dynamic_pointer_cast<ContinuousColorMap>(
        GRPCAccess::ImportColorMap(dir.filePath("copy.xcmap").toStdString(), CONTINUOUS_COLORMAP));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->segments.size(), 3u);
    // The middle stop is the point both lines of the source file share. Blue here shows that it
    // was neither doubled nor lost on the way.
    EXPECT_EQ(back->segments[1].color, ColorRGB(0, 0, 1));

    // A discrete map offers the stratigraphic file only; a failed write is reported.
    e.select("kept");
    // The directory in this path does not exist, so the write fails although the file choice
    // itself was answered.
    e.prompter->fileAnswers = {dir.filePath("missing/dir/kept.xml")};
    exportMap->trigger();
    EXPECT_EQ(e.prompter->files.back().filter, "color maps (*.xml)");
    EXPECT_EQ(e.prompter->messages.back().title, "Export failed");
    EXPECT_EQ(e.prompter->messages.back().text, "The color map could not be exported.");
    EXPECT_TRUE(e.prompter->messages.back().detailedText.startsWith("ExportColorMap: "));
}

TEST(ColorMapDefinitionTest, ThePencilButtonsRunTheSchemeManagerAndKeepTheChoice) {
    Server s;
    s.admin->CreateDiscreteColorScheme("pair", {{1, 0, 0}, {0, 1, 0}});
    // The catalogue has to know the scheme before the editor is built, since the editor's box is
    // filled from it. The box then has two entries, with "pair" at index 1.
    Catalog::getInstance()->FetchColorSchemes();
    PrompterScope prompter;
    ColorMapDefinitionWidget editor;
    auto map = boost::make_shared<DiscreteColorMap>("facies");
    // Both rows start in blue, a colour found in neither version of the scheme. White and black at
    // the end can therefore come from the changed scheme alone.
    map->values = {{"sand", {0, 0, 1}, "Sand", 0}, {"clay", {0, 0, 1}, "Clay", 1}};
    editor.setColorMap(map);
    auto* box = editor.comboBoxColorSchemeDiscrete;
    ASSERT_EQ(box->count(), 2);
    box->setCurrentIndex(1);
    // The manager recolours the chosen scheme; the editor chooses it again and takes its colours.
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Manage Color Schemes");
        const auto schemes = Catalog::getInstance()->getColorSchemes();
        // Changes the scheme while the manager counts as open. The answer then returns 0, so the
        // editor has to take over the new colours even if the dialog was not accepted.
        Catalog::getInstance()->UpdateDiscreteColorScheme(schemes.front()->getId(), "pair", {{1, 1, 1}, {0, 0, 0}});
        return 0;
    });
    editor.pushButtonManageColorSchemesDisc->click();
    EXPECT_EQ(box->currentIndex(), 1);
    auto written = boost::dynamic_pointer_cast<DiscreteColorMap>(editor.getColorMap());
    ASSERT_EQ(written->values.size(), 2u);
    // The colours are collected and searched, because the test demands that both were handed out
    // and not which row got which.
    std::vector<ColorRGB> colours;
    for (const auto& v : written->values) colours.push_back(v.color);
    EXPECT_NE(std::find(colours.begin(), colours.end(), ColorRGB(1, 1, 1)), colours.end());
    EXPECT_NE(std::find(colours.begin(), colours.end(), ColorRGB(0, 0, 0)), colours.end());
}

TEST(ColorMapDefinitionTest, DiscreteRowsAreEditedThroughTheClipboard) {
    Server s;
    PrompterScope prompter;
    ColorMapDefinitionWidget editor;
    auto map = boost::make_shared<DiscreteColorMap>("facies");
    map->matchString = "facies";
    map->values = {{"sand", {1, 0, 0}, "Sand", 0}};
    editor.setColorMap(map);
    EXPECT_TRUE(editor.btn_clipboardInserter_discrete->isEnabled());

    // The notation question cancelled: nothing changes.
    prompter->itemAnswers = {std::nullopt};
    // Cancelling the question for the notation ends the action before the dialog. None is queued
    // here, and the table keeps its single row.
    editor.btn_clipboardInserter_discrete->click();
    EXPECT_EQ(editor.tableWidget_discreteValues->rowCount(), 1);

    // The dialog shows the rows in the chosen notation; its rows replace the table.
    QStringList shown;
    prompter->itemAnswers = {QString("Hex #RRGGBB")};
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* content = dialog.findChild<ClipboardInserterWidget*>();
        // Without the expected widget the dialog counts as rejected. The list of shown cells then
        // stays empty and the size check after the click ends the test.
        if (!content) return 0;
        // Row 0 is the existing entry in the columns colour, value, label and order. It is read
        // before row 1 is written, and it stays untouched, so it must come back with the new row.
        for (int column = 0; column < 4; ++column) shown << content->getCellText(0, column);
        content->setCellText(1, 0, "#0000ff");
        content->setCellText(1, 1, "clay");
        content->setCellText(1, 2, "Clay");
        content->setCellText(1, 3, "x");
        return 1;
    });
    editor.btn_clipboardInserter_discrete->click();
    ASSERT_EQ(shown.size(), 4);
    // The colour is compared in lower case, as the case of the hex digits is not part of what is
    // checked here.
    EXPECT_EQ(shown[0].toLower(), "#ff0000");
    EXPECT_EQ(shown.mid(1), (QStringList{"sand", "Sand", "0"}));
    ASSERT_EQ(editor.tableWidget_discreteValues->rowCount(), 2);
    EXPECT_TRUE(editor.isChanged());
    auto written = boost::dynamic_pointer_cast<DiscreteColorMap>(editor.getColorMap());
    ASSERT_EQ(written->values.size(), 2u);
    // The entry is searched by its value and not by position. Its order text "x" becomes 0, the
    // same as that of "sand", so the order does not tell which of the two comes first.
    const auto clay = std::find_if(written->values.begin(), written->values.end(),
                                   [](const ColorMapDiscreteValue& v) { return v.value == "clay"; });
    ASSERT_NE(clay, written->values.end());
    EXPECT_EQ(clay->label, "Clay");
    EXPECT_EQ(clay->order, 0);  // not a number
    EXPECT_EQ(clay->color, ColorRGB(0, 0, 1));
}

}  // namespace
