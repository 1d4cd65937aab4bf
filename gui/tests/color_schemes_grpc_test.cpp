// Colour schemes imported from palette tables through the scheme manager of the main window, as a
// person does it (the import entry of the kind's menu, the file, OK in the scheme editor), against
// the stand-in server program: the schemes stored there hold the file's stops and colours.

#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::ColorRGB;

/// Clicks `button`, whose menu opens, and picks the menu's first entry with the arrow key and Enter.
void pickFirstMenuEntry(QPushButton& button) {
    bool picked = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        picked = true;
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(picked) << "no menu opened";
}

/// The scheme editor's answer: OK pressed on the dialog as it comes, its name kept.
int pressOk(QDialog& d) {
    auto& dialog = static_cast<KYRDialog&>(d);
    dialog.show();
    QTest::mouseClick(dialog.ButtonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // The stored scheme's answer closes the editor from the event loop.
    EXPECT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return !dialog.isVisible(); }));
    return dialog.result();
}

ColorSchemePtr storedScheme(const NetworkPtr& connection, const std::string& name) {
    const auto schemes = connection->ListColorSchemes();
    for (const auto& scheme : *schemes)
        if (scheme->getName() == name) return scheme;
    return {};
}

ColorRGB rgb(int r, int g, int b) { return ColorRGB(r / 255.0f, g / 255.0f, b / 255.0f); }

TEST(ColorSchemesOverGrpcTest, PaletteTablesInGmtFormsAreImportedThroughTheManager) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.filePath(name);
    };
    // A ramp of slash-separated colours in the layout of the mapping tools' shipped palettes, with
    // the colours below and above the table and for no value.
    const QString ramp = write("sea_floor.cpt", "#\tA small ramp of sea-floor colours\n# COLOR_MODEL = RGB\n#\n"
                                                "0\t10/0/121\t1\t40/0/150\n"
                                                "1\t40/0/150\t2\t0/25/175\n"
                                                "2\t0/25/175\t3\t255/255/255\n"
                                                "B\t5/5/5\nF\t250/250/250\nN\t128/128/128\n");
    // A categorical table: a key, a colour and its label after a semicolon.
    const QString classes = write("rock_classes.cpt", "# COLOR_MODEL = RGB\n"
                                                      "1\t255/255/0;Sand\n"
                                                      "2\tred;Clay\n"
                                                      "3\t#336699;Silt\n"
                                                      "N\tgray\n");

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(admin));
    window->show();
    ASSERT_TRUE(window->action_ManageColorSchemes->isEnabled());
    prompter->fileAnswers = {ramp, classes};
    prompter->dialogAnswers = {[&](QDialog& d) {
                                   auto& manager = static_cast<ManageColorSchemesDialog&>(d);
                                   manager.show();
                                   auto* w = manager.getMainWidget();
                                   EXPECT_EQ(w->tabWidget->currentIndex(), 0);
                                   pickFirstMenuEntry(*w->pushButtonImportExportContinuous);
                                   EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
                                   EXPECT_TRUE(w->shownNames(true).contains(QStringLiteral("sea_floor")));
                                   auto* tabs = w->tabWidget->tabBar();
                                   QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
                                   EXPECT_EQ(w->tabWidget->currentIndex(), 1);
                                   pickFirstMenuEntry(*w->pushButtonImportExportDiscrete);
                                   EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
                                   EXPECT_TRUE(w->shownNames(false).contains(QStringLiteral("rock_classes")));
                                   manager.hide();
                                   return int(QDialog::Accepted);
                               },
                               pressOk, pressOk};
    window->action_ManageColorSchemes->trigger();
    EXPECT_EQ(prompter->files.size(), 2u);
    EXPECT_TRUE(prompter->dialogAnswers.empty());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();

    // The ramp spans 0 to 3; the colours below and above it sit one unit beyond its ends, so the
    // stops run over -1 to 4.
    auto stored = boost::dynamic_pointer_cast<ContinuousColorScheme>(storedScheme(admin, "sea_floor"));
    ASSERT_TRUE(stored);
    const std::vector<std::pair<double, ColorRGB>> expected = {
        {0.0, rgb(5, 5, 5)},     {0.2, rgb(10, 0, 121)},      {0.4, rgb(40, 0, 150)},
        {0.6, rgb(0, 25, 175)},  {0.8, rgb(255, 255, 255)}, {1.0, rgb(250, 250, 250)},
    };
    ASSERT_EQ(stored->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(stored->values[i].stop, expected[i].first, 1e-6) << i;
        EXPECT_EQ(stored->values[i].color, expected[i].second) << i;
    }

    // The categories become a discrete scheme of their colours in file order, the no-value colour
    // left out.
    auto categorical = boost::dynamic_pointer_cast<DiscreteColorScheme>(storedScheme(admin, "rock_classes"));
    ASSERT_TRUE(categorical);
    EXPECT_EQ(categorical->colors, (std::vector<ColorRGB>{rgb(255, 255, 0), rgb(255, 0, 0), rgb(0x33, 0x66, 0x99)}));
}

}  // namespace
