// The About window: its widgets by name, the version line, the hidden build line that the
// toggle shows, the credits with their links and the Ok button that accepts.

#include "kyr_gui/frame/about_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBrowser>

using KYR::AppLauncher::dia_AboutKYR;

TEST(AboutDialogTest, ShowsVersionCreditsAndTheBuildLineOnRequest) {
    dia_AboutKYR dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("dialog_about"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(dialog.size(), QSize(447, 567));
    // findChild matches class and name together, so a widget that has the name but is no QLabel
    // counts as missing too.
    for (const char* name : {"lbl_bgIcon", "lbl_KYRDesktopVersion", "lbl_buildTypeText", "lbl_buildTypeValue",
                             "lbl_framework", "label_2"})
        EXPECT_NE(dialog.findChild<QLabel*>(QString::fromLatin1(name)), nullptr) << name;
    ASSERT_NE(dialog.findChild<QPushButton*>(QStringLiteral("btn_ok")), nullptr);
    EXPECT_EQ(dialog.btn_ok->text(), QStringLiteral("&Ok"));

    // The pattern fixes the shape and not the numbers: "KYR Desktop 3.0.12" passes, "KYR Desktop
    // 3.0" or a suffix after the third number fails, and a new version needs no change here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^KYR Desktop \\d+\\.\\d+\\.\\d+$"))
                    .match(dialog.lbl_KYRDesktopVersion->text())
                    .hasMatch())
        << dialog.lbl_KYRDesktopVersion->text().toStdString();
    EXPECT_EQ(dialog.lbl_framework->text(), QStringLiteral("KYR framework"));
    EXPECT_TRUE(dialog.txtBrsr_3rdPartyLicenses->openExternalLinks());
    // The addresses are looked for in the HTML because the plain text does not carry link targets.
    const QString credits = dialog.txtBrsr_3rdPartyLicenses->toHtml();
    for (const char* link : {"https://www.qt.io", "https://grpc.io", "https://gdal.org", "https://github.com/nlohmann/json"})
        EXPECT_TRUE(credits.contains(QString::fromLatin1(link))) << link;
    EXPECT_TRUE(dialog.txtBrsr_3rdPartyLicenses->toPlainText().contains(QStringLiteral("Silk icon set")));

    // The dialog is never shown, so isVisible would be false for its labels throughout; isHidden
    // tells whether the label itself was hidden, and so follows the toggle.
    EXPECT_TRUE(dialog.lbl_buildTypeText->isHidden());
    EXPECT_TRUE(dialog.lbl_buildTypeValue->isHidden());
    dialog.toggleShowBuildInfo(true);
    EXPECT_FALSE(dialog.lbl_buildTypeText->isHidden());
    EXPECT_EQ(dialog.lbl_buildTypeValue->text(), QStringLiteral("64 bit (standalone)"));
    dialog.toggleShowBuildInfo(false);
    EXPECT_TRUE(dialog.lbl_buildTypeValue->isHidden());

    // The spy has to exist before the click. The click is handled synchronously, so the count can
    // be read at once without an event loop.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.btn_ok->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}
