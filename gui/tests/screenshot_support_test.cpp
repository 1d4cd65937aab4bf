// The screenshot checks themselves: a text counts as shown only where the picture holds what
// the part paints with it, so a label painted blank, covered, or changed after the picture was
// taken is not taken for one that shows its text.

#include "screenshot_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using KYR::ClientGUI::testing::screenshot;
using KYR::ClientGUI::testing::showsText;
using KYR::ClientGUI::testing::showsTextContaining;

/// A label that keeps its text but paints nothing.
class BlankLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The label still reports its text through text(), so a check that asked the widget instead of
    // the picture would pass here.
    void paintEvent(QPaintEvent*) override {}
};

// The five labels start with the same text, so a different answer for one of them comes from how
// it is painted or from what happened to it, not from its wording.
TEST(ScreenshotSupport, ShowsTextOnlyWhereThePictureHoldsTheText) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* plain = new QLabel(QStringLiteral("Depth below sea level"), &host);
    auto* blank = new BlankLabel(QStringLiteral("Depth below sea level"), &host);
    auto* unseen = new QLabel(QStringLiteral("Depth below sea level"), &host);
    QPalette sameColours = unseen->palette();
    // Letters in the colour of the window leave no visible mark, although the label does run its
    // normal painting.
    sameColours.setColor(QPalette::WindowText, sameColours.color(QPalette::Window));
    unseen->setPalette(sameColours);
    auto* covered = new QLabel(QStringLiteral("Depth below sea level"), &host);
    auto* changed = new QLabel(QStringLiteral("Depth below sea level"), &host);
    auto* edit = new QLineEdit(QStringLiteral("rock_type"), &host);
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(blank), static_cast<QWidget*>(unseen),
                       static_cast<QWidget*>(covered), static_cast<QWidget*>(changed), static_cast<QWidget*>(edit)})
        layout->addWidget(w);
    host.resize(300, 220);
    // Showing the host makes the layout place its widgets. Before that covered->geometry() would
    // not yet be the label's final place.
    host.show();
    // A plain panel of the window's colour laid over one label.
    QWidget cover(&host);
    // A plain child widget fills no background by default, so without this the label beneath would
    // stay visible. The panel sits on the stack and is declared after the host, so it is destroyed
    // first and leaves the host's child list.
    cover.setAutoFillBackground(true);
    cover.setGeometry(covered->geometry());
    // A child added to a window that is already visible stays hidden until it is shown itself.
    cover.show();
    cover.raise();

    const QImage shot = screenshot(host, QStringLiteral("screenshot_support.png"));
    // This must come after the picture is taken: the image keeps the old wording while the label
    // now holds the new one.
    changed->setText(QStringLiteral("Depth below sea bed"));

    EXPECT_TRUE(showsText(shot, host, *plain, QStringLiteral("Depth below sea level")));
    EXPECT_TRUE(showsTextContaining(shot, host, *plain, QStringLiteral("sea level")));
    EXPECT_TRUE(showsText(shot, host, *edit, QStringLiteral("rock_type")));
    // The result is kept because its message is checked too: the refusal has to give the right
    // reason, not just be a refusal.
    const auto blankResult = showsText(shot, host, *blank, QStringLiteral("Depth below sea level"));
    EXPECT_FALSE(blankResult);
    EXPECT_NE(std::string(blankResult.message()).find("painted blank"), std::string::npos) << blankResult.message();
    EXPECT_FALSE(showsText(shot, host, *unseen, QStringLiteral("Depth below sea level")));
    const auto coveredResult = showsText(shot, host, *covered, QStringLiteral("Depth below sea level"));
    EXPECT_FALSE(coveredResult);
    EXPECT_NE(std::string(coveredResult.message()).find("is not drawn as it paints itself"), std::string::npos)
        << coveredResult.message();
    // The label does hold this text now, but the picture was taken with "sea level" in its place.
    EXPECT_FALSE(showsText(shot, host, *changed, QStringLiteral("Depth below sea bed")));
    // Its text no longer what the picture shows, either way.
    EXPECT_FALSE(showsText(shot, host, *changed, QStringLiteral("Depth below sea level")));
}

TEST(ScreenshotSupport, ShowsTextOnlyWhereAScrollAreaLetsItShow) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* area = new QScrollArea(&host);
    area->setObjectName(QStringLiteral("area"));
    area->setFixedHeight(100);
    layout->addWidget(area);
    layout->addStretch();
    // It is created without a parent because setWidget() below hands it to the scroll area, which
    // then owns it.
    auto* contents = new QWidget;
    auto* inner = new QVBoxLayout(contents);
    auto* top = new QLabel(QStringLiteral("First line"), contents);
    inner->addWidget(top);
    // The gap of 150 is more than the area's fixed height of 100, so the two labels can't both be
    // in view at once.
    inner->addSpacing(150);
    auto* below = new QLabel(QStringLiteral("Far below"), contents);
    inner->addWidget(below);
    // The layout and its labels are in place before this call, as QScrollArea needs them to give
    // the contents their size.
    area->setWidget(contents);
    host.resize(200, 400);
    host.show();

    const QImage first = screenshot(host, QStringLiteral("screenshot_support_scrolled.png"));
    EXPECT_TRUE(showsText(first, host, *top, QStringLiteral("First line")));
    const auto unseen = showsText(first, host, *below, QStringLiteral("Far below"));
    EXPECT_FALSE(unseen);
    EXPECT_NE(std::string(unseen.message()).find("cut off"), std::string::npos) << unseen.message();

    area->ensureWidgetVisible(below);
    // The earlier image is a copy from before the scrolling, so a new one is needed. Now the
    // answers for the two labels swap.
    const QImage scrolled = host.grab().toImage();
    EXPECT_TRUE(showsText(scrolled, host, *below, QStringLiteral("Far below")));
    EXPECT_FALSE(showsText(scrolled, host, *top, QStringLiteral("First line")));
}

}  // namespace
