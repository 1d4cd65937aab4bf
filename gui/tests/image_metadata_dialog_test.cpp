// The image metadata dialog on images made here: the corner limits from the image's size, the
// corners table of the input check and of the record, an unreadable file, and the record's text.

#include "kyr_gui/feature_classes/image_metadata_dialog.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "support.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientUtils::ImageMetadata;

// The size is part of the file name, so images of different sizes can share a directory, while the
// same size written twice replaces the first. The path is good only as long as `dir` lives, since
// QTemporaryDir deletes its contents when destroyed.
QString image(const QTemporaryDir& dir, int w, int h) {
    const QString path = dir.filePath(QStringLiteral("img_%1x%2.png").arg(w).arg(h));
    QImage img(w, h, QImage::Format_RGB32);
    // A QImage made from a size alone has undefined pixels until it is filled.
    img.fill(Qt::darkCyan);
    // EXPECT rather than ASSERT: the fatal macros need a function that returns void.
    EXPECT_TRUE(img.save(path));
    return path;
}

TEST(ImageMetadataDialogTest, LimitsFollowTheImage) {
    QTemporaryDir dir;
    DefineImageMetadataWidget widget;
    // Before an image is loaded the limit is a fixed 9999, and the row is disabled because its
    // check box starts unchecked.
    EXPECT_EQ(widget.spinBoxUpperLeftX->maximum(), 9999);
    EXPECT_FALSE(widget.spinBoxUpperLeftX->isEnabled());
    ASSERT_TRUE(widget.loadInitialData(image(dir, 640, 480)));
    // Pixels count from 0, so a width of 640 ends at 639 and a height of 480 at 479.
    EXPECT_EQ(widget.spinBoxUpperLeftX->maximum(), 639);
    EXPECT_EQ(widget.spinBoxUpperLeftY->maximum(), 479);
    EXPECT_EQ(widget.spinBoxUpperLeftX->value(), 0);
    EXPECT_EQ(widget.spinBoxLowerRightX->value(), 639);
    EXPECT_EQ(widget.spinBoxLowerRightY->value(), 479);
    EXPECT_EQ(widget.labelImageSizeValue->text(), QStringLiteral("Width: 640 px, Height: 480 px"));
    EXPECT_EQ(widget.labelFileNameValue->text(), QStringLiteral("img_640x480.png"));

    // A width beyond the initial 9999 shows that loading raises the limit before it sets the
    // value: QSpinBox clamps to its current maximum, so the other order would leave 9999 instead
    // of 11999.
    DefineImageMetadataWidget wide;
    ASSERT_TRUE(wide.loadInitialData(image(dir, 12000, 2)));
    EXPECT_EQ(wide.spinBoxLowerRightX->value(), 11999);
    EXPECT_EQ(wide.spinBoxLowerRightX->maximum(), 11999);
}

TEST(ImageMetadataDialogTest, CornersCheckedAndRecorded) {
    QTemporaryDir dir;
    const QString path = image(dir, 640, 480);
    struct Case {
        bool upper, lower;
        int ulx, uly, lrx, lry;
        const char* hint;  // empty: accepted
    };
    const Case cases[] = {
        {false, false, 0, 0, 639, 479, ""},
        {true, false, 10, 10, 639, 479, ""},
        {true, false, 640, 10, 639, 479, ""},  // clamped to 639: equal passes
        {true, true, 300, 10, 200, 479, "Upper Left x mustn't be larger than Lower Right x."},
        {true, true, 10, 300, 639, 200, "Upper Left y mustn't be larger than Lower Right y."},
        {false, true, 500, 400, 100, 100, ""},  // only Lower Right: no comparison
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ulx << "," << c.uly << " " << c.lrx << "," << c.lry);
        // A new widget for each case, because click() toggles: the boxes must start unchecked for
        // `upper` and `lower` to mean checked.
        DefineImageMetadataWidget widget;
        ASSERT_TRUE(widget.loadInitialData(path));
        if (c.upper) widget.checkBoxUpperLeft->click();
        if (c.lower) widget.checkBoxLowerRight->click();
        // Set after loading, since the image's limits do the clamping. setValue() also works on a
        // disabled box, so the last case really holds 500 against 100 in x.
        widget.spinBoxUpperLeftX->setValue(c.ulx);
        widget.spinBoxUpperLeftY->setValue(c.uly);
        widget.spinBoxLowerRightX->setValue(c.lrx);
        widget.spinBoxLowerRightY->setValue(c.lry);
        EXPECT_EQ(widget.spinBoxUpperLeftX->isEnabled(), c.upper);
        EXPECT_EQ(widget.spinBoxLowerRightY->isEnabled(), c.lower);
        // `*c.hint == 0` is true just for an empty text, so one field gives both the expected
        // verdict and the expected label.
        EXPECT_EQ(widget.inputValid(), *c.hint == 0);
        EXPECT_EQ(widget.labelHint->text(), QString::fromLatin1(c.hint));
        // The record is read for refused input too: getData() returns the corners whether or not
        // inputValid() accepts them.
        const ImageMetadata data = widget.getData();
        EXPECT_EQ(data.depthExtent, 1000);
        EXPECT_EQ(data.upperLeft.has_value(), c.upper);
        EXPECT_EQ(data.lowerRight.has_value(), c.lower);
        if (c.upper) {
            // Only y is compared: in the clamped case the box holds 639 while `c.ulx` is 640.
            EXPECT_EQ(data.upperLeft->second, c.uly);
        }
    }
    // unchecking keeps the values, disables the row and leaves the corner out
    DefineImageMetadataWidget widget;
    ASSERT_TRUE(widget.loadInitialData(path));
    widget.checkBoxUpperLeft->click();
    widget.spinBoxUpperLeftX->setValue(33);
    widget.checkBoxUpperLeft->click();
    EXPECT_FALSE(widget.spinBoxUpperLeftX->isEnabled());
    EXPECT_EQ(widget.spinBoxUpperLeftX->value(), 33);
    EXPECT_FALSE(widget.getData().upperLeft);
}

TEST(ImageMetadataDialogTest, TheDialogAnUnreadableFileAndTheStoredText) {
    PrompterScope prompter;
    QTemporaryDir dir;
    const QString path = image(dir, 64, 32);
    QString title;
    // Runs in place of the user while getImageMetadata() below has the dialog open, so `title` is
    // filled only once that call returns. One answer is queued, and the second call on the same
    // path finds none left.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        title = d.windowTitle();
        auto* widget = d.findChild<DefineImageMetadataWidget*>();
        widget->doubleSpinBoxDepthExtent->setValue(250.5);
        // Only x is changed afterwards, so y keeps the 31 loaded from the 64x32 image and shows up
        // in the stored text.
        widget->checkBoxLowerRight->click();
        widget->spinBoxLowerRightX->setValue(40);
        widget->resize(375, 208);
        d.show();
        const QImage shot = KYR::ClientGUI::testing::screenshot(d, QStringLiteral("image_metadata_dialog.png"));
        // Looks for the whole part only, as a QDoubleSpinBox writes its decimal separator by
        // locale.
        EXPECT_TRUE(KYR::ClientGUI::testing::showsTextContaining(shot, d, *widget->doubleSpinBoxDepthExtent, "250"));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, d, *widget->spinBoxLowerRightX, widget->spinBoxLowerRightX->text()));
        EXPECT_TRUE(widget->spinBoxLowerRightX->isEnabled());
        return int(QDialog::Accepted);
    });
    const auto data = DefineImageMetadataWidget::getImageMetadata(path, nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(title, QStringLiteral("Define Image Metadata"));
    // The unchecked upper left corner leaves its key out entirely rather than writing zeros.
    EXPECT_EQ(data->toFeatureAttributeJson(), "{\"end_image_coords\":{\"x\":40,\"y\":31},\"depth_extension\":250.5}");
    // Filled by hand, without a widget, to fix the order of the keys with both corners present and
    // a whole depth written without decimals.
    ImageMetadata both;
    both.upperLeft = {1, 2};
    both.lowerRight = {3, 4};
    both.depthExtent = 1000;
    EXPECT_EQ(both.toFeatureAttributeJson(),
              "{\"begin_image_coords\":{\"x\":1,\"y\":2},\"end_image_coords\":{\"x\":3,\"y\":4},\"depth_extension\":1000}");

    // Cancel yields nothing
    EXPECT_FALSE(DefineImageMetadataWidget::getImageMetadata(path, nullptr));

    // a file that is no image is refused with a message, without the dialog
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closing flushes the buffered bytes, so the dialog code reads the full text from disk.
    file.close();
    // `dialogs` keeps counting over the whole test, so it is compared with its value from before
    // the call; the messages are cleared so that exactly one must come from this call.
    const int dialogs = prompter->dialogs;
    prompter->messages.clear();
    EXPECT_FALSE(DefineImageMetadataWidget::getImageMetadata(broken, nullptr));
    EXPECT_EQ(prompter->dialogs, dialogs);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(prompter->messages[0].text.contains(QStringLiteral("broken.png")));
}

}  // namespace
