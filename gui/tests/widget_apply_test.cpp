// The apply bar: its texts, its label modes, and that a click hides it before its signal goes out.

#include "kyr_gui/frame/widget_apply.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "screenshot_support.h"

#include <gtest/gtest.h>

namespace {

using KYR::ClientGUI::WidgetApply;

// Drives the apply bar through its public accessors and checks its texts and object names, which
// of its two labels is visible in each mode, and the order of hiding and signalling on a click.
// The label tests wait until the window is exposed before they look at visibility or positions.
// The click test runs one body for both buttons through pointers to members.
TEST(WidgetApplyTest, FreshBarShowsTheHighLabelAboveItsButtons) {
    WidgetApply bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("widget_Apply"));
    EXPECT_EQ(bar.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(bar.applyButton()->objectName(), QStringLiteral("btn_apply"));
    EXPECT_EQ(bar.discardButton()->objectName(), QStringLiteral("btn_discard"));
    // text() returns the mnemonic marker too: "&Apply" is shown as Apply and reacts to Alt+A.
    EXPECT_EQ(bar.applyButton()->text(), QStringLiteral("&Apply"));
    EXPECT_EQ(bar.applyButton()->toolTip(), QStringLiteral("Make changes permanent (save to db)"));
    EXPECT_EQ(bar.discardButton()->text(), QStringLiteral("Dis&card"));
    EXPECT_EQ(bar.discardButton()->toolTip(),
              QStringLiteral("Ignore changes (do not save and load permanent state)"));
    EXPECT_EQ(bar.highLabel()->text(), QStringLiteral("Unconfirmed changes ..."));
    EXPECT_EQ(bar.lowLabel()->text(), QStringLiteral("Unconfirmed changes ..."));
    // Looks the labels up by type and object name, so renaming either one in the bar fails here.
    EXPECT_TRUE(bar.findChild<QLabel*>(QStringLiteral("label_unconfirmedChanges_high")));
    EXPECT_TRUE(bar.findChild<QLabel*>(QStringLiteral("label_unconfirmedChanges_low")));

    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_TRUE(bar.highLabel()->isVisible());
    EXPECT_FALSE(bar.lowLabel()->isVisible());
    // The high label sits above the buttons, the low one beside them.
    EXPECT_LT(bar.highLabel()->mapTo(&bar, QPoint()).y(), bar.applyButton()->mapTo(&bar, QPoint()).y());

    const QImage shot = KYR::ClientGUI::testing::screenshot(bar, QStringLiteral("widget_apply.png"));
    // Both buttons are in the picture.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, bar, *bar.applyButton()));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, bar, *bar.discardButton()));
}

TEST(WidgetApplyTest, ShowModeSwitchesLabelsAndIgnoresOtherValues) {
    WidgetApply bar;
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.setShowMode(WidgetApply::ShowLow);
    EXPECT_FALSE(bar.highLabel()->isVisible());
    EXPECT_TRUE(bar.lowLabel()->isVisible());
    // Sent while the low label is showing, not in the initial high mode; a bar that fell back to
    // its default on an unknown value would be noticed.
    bar.setShowMode(static_cast<WidgetApply::ShowMode>(7));
    EXPECT_FALSE(bar.highLabel()->isVisible());
    EXPECT_TRUE(bar.lowLabel()->isVisible());
    bar.setShowMode(WidgetApply::ShowHigh);
    EXPECT_TRUE(bar.highLabel()->isVisible());
    EXPECT_FALSE(bar.lowLabel()->isVisible());

    // Both labels take the text, although only the high one is visible at this point, so a later
    // mode switch shows the same words.
    bar.setText(QStringLiteral("Colour map changed"));
    EXPECT_EQ(bar.highLabel()->text(), QStringLiteral("Colour map changed"));
    EXPECT_EQ(bar.lowLabel()->text(), QStringLiteral("Colour map changed"));
}

TEST(WidgetApplyTest, EachButtonHidesTheBarBeforeItsSignal) {
    // One button with the signal it must send and the one it must not.
    struct Case {
        const char* name;
        QPushButton* (WidgetApply::*button)() const;
        void (WidgetApply::*signal)();
        void (WidgetApply::*other)();
    };
    const Case cases[] = {
        {"apply", &WidgetApply::applyButton, &WidgetApply::Accept, &WidgetApply::Discard},
        {"discard", &WidgetApply::discardButton, &WidgetApply::Discard, &WidgetApply::Accept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bar for each case, since the click leaves the previous one hidden.
        WidgetApply bar;
        bar.ShowWidget();
        ASSERT_TRUE(bar.isVisible());
        bool hiddenWhenSignalled = false;
        int emitted = 0;
        // The lambda runs during the emission, so it records the bar's state at that very moment.
        // If the bar signalled first and hid afterwards, the final isHidden() check would still
        // pass, but this flag would stay false.
        QObject::connect(&bar, c.signal, [&] {
            ++emitted;
            hiddenWhenSignalled = bar.isHidden();
        });
        QSignalSpy otherSpy(&bar, c.other);
        // The outer parentheses are needed because a call binds tighter than the .* operator. The
        // click is handled before mouseClick returns, so the counts can be read at once.
        QTest::mouseClick((bar.*c.button)(), Qt::LeftButton);
        EXPECT_EQ(emitted, 1);
        EXPECT_TRUE(hiddenWhenSignalled);
        EXPECT_EQ(otherSpy.count(), 0);
        EXPECT_TRUE(bar.isHidden());
    }
}

}  // namespace
