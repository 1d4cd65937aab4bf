// The section URL assistant: the three request kinds with image or shapefile output give their
// parameters in ascending name order with values or placeholders; the clipboard, the failure box,
// the display form of long values, and the password row that only ever carries its placeholder.

#include "kyr_gui/sections/section_url.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QUrlQuery>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

// Returns the parameter names in the order they stand in the URL. "cut.php?srs&title=A" gives
// "srs" and "title": an item without '=' is its own name. Without a '?' the result is one empty
// name.
QStringList queryKeys(const QString& url) {
    // Split by hand: the placeholders' '#' would end a parsed query.
    QStringList keys;
    for (const QString& item : url.section('?', 1).split('&')) keys << item.section('=', 0, 0);
    return keys;
}

// Joining the found names with single spaces and comparing the whole string checks presence,
// absence and order at once, so a new parameter has to be added to the table at its sorted place.
TEST(SectionUrlTest, EachKindAndOutputListsItsParametersInNameOrder) {
    // One row of the table: the request kind, the output choice, the expected caption of the
    // address field and the expected names, separated by single spaces.
    struct Case {
        const char* kind;
        bool shape;
        const char* label;
        const char* keys;
    };
    // Within a kind the output choice swaps a few names: images add errorImageName,
    // legendTemplateFile, overviewMap and templateFile, shapefiles add shpInProfileCoords. The
    // scale differs too: borehole and map use scale for images and verticalExageration for
    // shapefiles, while section has verticalExageration in both and xScale for images alone. The
    // spelling verticalExageration is part of the interface.
    const Case cases[] = {
        {"borehole", false, "URL to createBoreholeAsService.php",
         "additionalParameters asJSON azimuth colorMapId csRootElement csRootScale dip errorImageName geometryFileType "
         "inclined intersectionGeometry legendTemplateFile maxBoreDepth outputType overviewMap projectZ "
         "propertySelection scale secret srs subtreeRootElement templateFile title user"},
        {"borehole", true, "URL to createBoreholeAsService.php",
         "additionalParameters asJSON azimuth colorMapId csRootElement csRootScale dip geometryFileType inclined "
         "intersectionGeometry maxBoreDepth outputType projectZ propertySelection secret shpInProfileCoords srs "
         "subtreeRootElement title user verticalExageration"},
        {"map", false, "URL to createHorizontalSectionAsService.php",
         "additionalParameters asJSON boxWidth colorMapId csRootElement csRootScale depth direction errorImageName "
         "geometryFileType intersectionGeometry legendTemplateFile outputType overviewMap propertySelection scale "
         "secret srs subtreeRootElement templateFile title user"},
        {"map", true, "URL to createHorizontalSectionAsService.php",
         "additionalParameters asJSON boxWidth colorMapId csRootElement csRootScale depth direction geometryFileType "
         "intersectionGeometry outputType propertySelection secret shpInProfileCoords srs subtreeRootElement title "
         "user verticalExageration"},
        {"section", false, "URL to createCrossSectionAsService.php",
         "additionalParameters asJSON colorMapId csRootElement csRootScale depthRangeMax depthRangeMin errorImageName "
         "geometryFileType intersectionGeometry legendTemplateFile outputType overviewMap pointProjectionDistance "
         "propertySelection secret srs subtreeRootElement templateFile title user verticalExageration xScale"},
        {"section", true, "URL to createCrossSectionAsService.php",
         "additionalParameters asJSON colorMapId csRootElement csRootScale depthRangeMax depthRangeMin "
         "geometryFileType intersectionGeometry outputType pointProjectionDistance propertySelection secret "
         "shpInProfileCoords srs subtreeRootElement title user verticalExageration"},
    };
    // In order: subtreeRootElement 7, csRootElement 3, csRootScale 1, as the full URL in the next
    // test shows.
    const DiVaKey key{7, 3, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.shape ? " shape" : " image"));
        // A fresh widget per case is required, because the rows can be laid out just once.
        GenerateSectionUrlWidget widget;
        // The output choice comes first, then the record of the kind, then the matching output
        // record; the choice and the output record have to agree.
        widget.setIsShapeOutput(c.shape);
        const std::string kind = c.kind;
        if (kind == "borehole")
            widget.setBoreHoleImageParameter(BoreHoleImageParameters(key, "POINT(1 2)", "SFS", nullptr));
        else if (kind == "map")
            widget.setMapImageParameters(MapImageParameters(key, "LINESTRING(0 0,1 1)", "SFS", nullptr));
        else
            widget.setSectionImageParameters(SectionImageParameters(key, "LINESTRING(0 0,1 1)", "SFS", nullptr));
        if (c.shape)
            widget.setOutputShapeParameters(OutputShapeParameters("/out"));
        else
            widget.setOutputImageParameters(OutputImageParameters("/out").outputImageType(KYR::ImageType::PNG));
        // The caption depends on the kind alone and is the same for both outputs.
        EXPECT_EQ(widget.label_urlStump->text(), c.label);
        widget.lineEdit_urlStump->setText("https://web.example/cut.php");
        // The address typed above has no query, so the '?' and everything behind it come from the
        // widget.
        const QString url = widget.getURL();
        EXPECT_EQ(queryKeys(url).join(' '), c.keys);
        // The password row only ever carries its placeholder.
        EXPECT_TRUE(url.contains("&secret=#SECRET#&")) << url.toStdString();
        // The image type chosen in the record reaches the URL as its name, here PNG; shapefile
        // output is always SHP in this table.
        EXPECT_TRUE(url.contains("outputType=" + QString(c.shape ? "SHP" : "PNG"))) << url.toStdString();
        // One layout per widget: a second set-up fails at its first row.
        EXPECT_THROW(widget.SetupForMapGeneration(), ex::KYRRuntimeException);
    }
}

// Compares one complete URL first, then changes boxes and values on the same widget and looks at
// the parts that differ.
TEST(SectionUrlTest, MapWithShapeOutputGivesValuesAndPlaceholders) {
    GenerateSectionUrlWidget widget;
    widget.setIsShapeOutput(true);
    MapImageParameters map(DiVaKey{7, 3, 1}, "LINESTRING(0 0,1 1)", "SFS", nullptr);
    // These three appear below as depth=-500, direction=left and boxWidth=250; the distance
    // travels under the name boxWidth.
    map.depth(-500).direction(MapImageDirection::Left).distance(Distance(250));
    // The record's own line does not reach the URL: intersectionGeometry is a two-point template
    // whose placeholders #P1X# to #P2Y# are filled in by whoever uses the URL.
    widget.setMapImageParameters(map);
    OutputShapeParameters shape("/out");
    shape.title("Cut A");
    shape.verticalExaggeration = 2;
    widget.setOutputShapeParameters(shape);
    // A ticked box makes the row carry its placeholder, #SRS#, in place of a fixed value.
    widget.findChild<QCheckBox*>("checkBox_srs")->setChecked(true);
    // The old query is there to be dropped: the expected URL has no trace of old=1 and contains a
    // single '?'.
    widget.lineEdit_urlStump->setText("https://web.example/createHorizontalSectionAsService.php?old=1");
    // Spaces become %20, while '#', brackets and commas stay readable. Parameters without a value
    // keep their name and '=', as in colorMapId=.
    EXPECT_EQ(widget.getURL(),
              "https://web.example/createHorizontalSectionAsService.php?additionalParameters=&asJSON=true&boxWidth=250&"
              "colorMapId=&csRootElement=3&csRootScale=1&depth=-500&direction=left&geometryFileType=SFS&"
              "intersectionGeometry=multilinestring%20z%20((#P1X#%20#P1Y#%200,%20#P2X#%20#P2Y#%200))&"
              "outputType=SHP&propertySelection=&secret=#SECRET#&shpInProfileCoords=false&srs=#SRS#&"
              "subtreeRootElement=7&title=Cut%20A&user=#USER#&verticalExageration=2");

    // Without SRS the row shows a text of its own and the URL carries no value; values of more than
    // 20 characters are shortened on screen only; '+' and line feeds in values are encoded.
    widget.findChild<QCheckBox*>("checkBox_srs")->setChecked(false);
    // Unticking has two forms: user keeps its '=' with nothing behind it, srs loses the '=' as
    // well.
    widget.findChild<QCheckBox*>("checkBox_user")->setChecked(false);
    // The title is one character over the limit, so the label shows its first 20 characters and
    // three dots, while the URL keeps all 21. In the JSON text the line feed and the tab each
    // become a space, which gives the two %20 in a row.
    shape.title("A+B title of 21 chars").jsonConfig("{\"a\":\n\t1}");
    // The changed record is handed over again to bring the new values into the rows. Unlike a
    // second set-up, renewing the values is allowed.
    widget.setOutputShapeParameters(shape);
    EXPECT_EQ(widget.findChild<QLabel*>("valueLabel_srs")->text(), "<same as data>");
    EXPECT_EQ(widget.findChild<QLabel*>("valueLabel_title")->text(), "A+B title of 21 char...");
    const QString url = widget.getURL();
    EXPECT_TRUE(url.contains("&srs&")) << url.toStdString();
    EXPECT_TRUE(url.contains("&user=&")) << url.toStdString();
    EXPECT_TRUE(url.contains("title=A%2BB%20title%20of%2021%20chars")) << url.toStdString();
    EXPECT_TRUE(url.contains("additionalParameters=%7B%22a%22:%20%201%7D")) << url.toStdString();
    // A widget set to shapefile output refuses an image record, so the two cannot be mixed.
    EXPECT_THROW(widget.setOutputImageParameters(OutputImageParameters("/out")), ex::KYRRuntimeException);
}

// Walks one widget through a failed and then a successful attempt. Messages pile up in the
// prompter, so the second attempt is read at index 1.
TEST(SectionUrlTest, GenerateCopiesTheUrlOrReportsWhyNot) {
    PrompterScope prompter;
    GenerateSectionUrlWidget widget;
    SectionImageParameters section(DiVaKey{1, 2, 3}, "LINESTRING(0 0,1 1)", "SFS", nullptr);
    // Splits into two parameters: 5000 becomes xScale and 2.5 becomes verticalExageration.
    section.scaleParameter(ScaleParameter2D{5000, 2.5});
    widget.setSectionImageParameters(section);
    // Accepted without a call to setIsShapeOutput, so image output is the default.
    widget.setOutputImageParameters(OutputImageParameters("/out").title("Profile 1"));
    // The clipboard belongs to the whole application; a known text makes it visible that a failed
    // attempt leaves it alone.
    QApplication::clipboard()->setText("before");

    // The address field is still empty, which is the failure being tested: one message, no output
    // text, no copy.
    widget.pushButton_generate->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Problem");
    EXPECT_EQ(prompter->messages[0].text, "Could not generate URL!\n\nPlease enter a URL to intersection.php!");
    EXPECT_TRUE(widget.textEdit_outURL->toPlainText().isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    widget.lineEdit_urlStump->setText("http://127.0.0.1/createCrossSectionAsService.php");
    widget.pushButton_generate->click();
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].title, "URL generated successfully");
    const QString url = widget.textEdit_outURL->toPlainText();
    // The clipboard must hold exactly what the output field shows.
    EXPECT_EQ(QApplication::clipboard()->text(), url);
    // No '&' is expected after the value, because xScale is the last name in the sorted list for
    // section images.
    EXPECT_TRUE(url.contains("&xScale=5000")) << url.toStdString();
    EXPECT_TRUE(url.contains("&verticalExageration=2.5&")) << url.toStdString();
    EXPECT_TRUE(url.contains("title=Profile%201")) << url.toStdString();

    // A fixed size keeps the picture's dimensions the same from run to run.
    widget.resize(574, 856);
    // Saving does not create folders, so the target has to exist first. The macro must be a string
    // literal, as it is joined with the file name at compile time below.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    widget.show();
    const QImage shot = widget.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/section_url_assistant.png")));
    // Checks the rendered picture, not the field's content, so text that is set but not drawn
    // would be noticed.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, widget, *widget.lineEdit_urlStump, "http://127.0.0.1/createCrossSectionAsService.php"));
}

}  // namespace
