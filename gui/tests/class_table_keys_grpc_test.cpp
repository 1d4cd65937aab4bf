// The class table of the main window driven by the keyboard alone, against the stand-in server:
// the table shows where the focus is, the Menu key and Shift+F10 open the row's menu, Enter opens
// the class's features, Space ticks the class, and the feature is downloaded with keys only; Tab
// leaves the table for the format list and Download, and Ctrl+Tab changes tabs from the table.

#include "conformance.h"

#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/colors/color_scale_selector.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "screenshot_support.h"
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QTabWidget>
#include <QFile>
#include <QMenu>
#include <QTableWidget>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// Presses `key` on the table and reports whether a menu opened that offers `action` (closed
/// again with Escape).
bool menuByKey(QTableWidget& table, Qt::Key key, Qt::KeyboardModifiers modifiers, QAction* action, QPoint* at) {
    bool offered = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        offered = menu->actions().contains(action) && action->isVisible();
        *at = menu->pos();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    QTest::keyClick(&table, key, modifiers);
    return offered;
}

TEST(ClassTableKeysGrpcTest, AClassIsOpenedTickedAndDownloadedWithKeysOnly) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "keyed_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "kw1", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* table = window->tbl_featureList;
    const int row = classRow(*window.get(), QStringLiteral("keyed_wells"));
    ASSERT_GE(row, 0);

    // Focus drawn: the table taking the focus has a current row, drawn unlike the rest.
    table->clearSelection();
    table->setCurrentItem(nullptr);
    const QImage unfocused = table->viewport()->grab().toImage();
    window->activateWindow();
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }, 2000));
    ASSERT_GE(table->currentRow(), 0);
    const QRect current = table->visualItemRect(table->item(table->currentRow(), 1));
    const QImage focused = KYR::ClientGUI::testing::screenshot(*table->viewport(), QStringLiteral("class_table_focus.png"));
    EXPECT_NE(unfocused.copy(current), focused.copy(current)) << "the current row looks as it did without focus";

    // The arrow keys reach the class's row.
    for (int i = 0; i < table->rowCount() && table->currentRow() != row; ++i)
        QTest::keyClick(table, table->currentRow() < row ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(table->currentRow(), row);

    // The Menu key and Shift+F10 open the row's menu, for the current row.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        QPoint at;
        EXPECT_TRUE(menuByKey(*table, key, modifiers, window->action_BrowseFeatureClass, &at)) << key;
        EXPECT_EQ(window->GetFeatureClassOfRow(row).getName(), "keyed_wells");
        EXPECT_EQ(table->currentRow(), row);
    }

    // Enter opens the class's features.
    QTest::keyClick(table, Qt::Key_Return);
    SelectFeaturesDialog* browser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        browser = window->findChild<SelectFeaturesDialog*>();
        return browser && browser->isVisible() && StandInMainWindow::idle();
    }, 30000));
    EXPECT_EQ(browser->content()->model()->rowCount(), 1);
    QTest::keyClick(browser, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !window->findChild<SelectFeaturesDialog*>() || !browser->isVisible(); }));

    // Space ticks the class; the download button, reached by the keyboard, writes its feature.
    table->setFocus(Qt::TabFocusReason);
    auto* box = qobject_cast<QCheckBox*>(table->cellWidget(row, 0));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(box->isChecked());
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
    ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::KML));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers.push_back(out.path());
    auto* download = selection->toolButton_getSelectedFeature;
    ASSERT_TRUE(download->isEnabled());
    EXPECT_NE(download->focusPolicy() & Qt::TabFocus, 0);
    download->setFocus(Qt::TabFocusReason);
    QTest::keyClick(download, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && QFile::exists(out.filePath("kw1.kml")); }, 60000));

    // Space toggles the box each time.
    table->setFocus(Qt::TabFocusReason);
    const bool ticked = box->isChecked();
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_NE(box->isChecked(), ticked);
}

TEST(ClassTableKeysGrpcTest, TabLeavesTheTableForTheFormatListAndDownloadAndCtrlTabChangesTabs) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "tabbed_wells";
    def.setGeomtype(G::GeometryTypes::PointSet);
    const auto cls = admin->CreateFeatureClass(def);
    G::ClientGeometry g;
    g.name = "tw1";
    g.vertices = {{1, 2, 3}};
    admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* table = window->tbl_featureList;
    const int row = classRow(*window.get(), QStringLiteral("tabbed_wells"));
    ASSERT_GE(row, 0);
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }, 2000));
    table->setCurrentCell(row, 1);
    QTest::keyClick(table, Qt::Key_Space);  // ticks the class: the selection panel shows it
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
    window->dockWidget_selection->show();
    ASSERT_TRUE(waitFor([&] { return selection->isVisible(); }));

    // Ctrl+Tab from the table changes tabs.
    const int tab = window->tab_container->currentIndex();
    QTest::keyClick(table, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->tab_container->currentIndex(), (tab + 1) % window->tab_container->count());
    window->tab_container->setCurrentIndex(tab);

    // Tab leaves the table at once, and further presses reach the format list and Download.
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }, 2000));
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_FALSE(table->hasFocus()) << "Tab moved within the table, to cell " << table->currentRow() << ","
                                    << table->currentColumn();
    bool formats = false, download = false;
    for (int press = 0; press < 200 && !(formats && download); ++press) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        formats = formats || focus == selection->combobox_SaveFileType;
        download = download || focus == selection->toolButton_getSelectedFeature;
        if (focus == table && press > 0) break;  // back round to the table
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_TRUE(formats) << "the format list is out of reach by Tab";
    EXPECT_TRUE(download) << "Download is out of reach by Tab";
}

/// Presses Tab from the focus widget until `target` has the focus; false when it never gets it
/// within `presses`.
bool tabTo(QWidget& target, int presses = 200) {
    for (int press = 0; press < presses; ++press) {
        if (target.hasFocus()) return true;
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return false;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return target.hasFocus();
}

// From the start of the program to a finished download, by keys alone: Tab reaches the class
// table (no click first), Ctrl+Tab leaves every tab (also from the Models tab's theme box), the
// format list is reached and chosen by keys, and after the download the focus is on a visible
// control that takes the next keys.
TEST(ClassTableKeysGrpcTest, FromTheStartToAFinishedDownloadByKeysAloneTheFocusIsAlwaysVisible) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "key_path_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "kp1", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* tabs = window->tab_container;
    auto* table = window->tbl_featureList;
    const int row = classRow(*window.get(), QStringLiteral("key_path_wells"));
    ASSERT_GE(row, 0);
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "no control has the focus at the start";

    // Ctrl+Tab goes round every tab from whatever has the focus on it, the theme box of the
    // Models tab included.
    tabs->setCurrentIndex(QtClientMainWindow::ModelsTab);
    QCoreApplication::processEvents();
    QWidget* themeBox = nullptr;
    for (auto* combo : window->widget_themesTabModels->findChildren<QComboBox*>())
        if (combo->isVisible() && combo->focusPolicy() & Qt::TabFocus) themeBox = combo;
    ASSERT_NE(themeBox, nullptr);
    ASSERT_TRUE(tabTo(*themeBox)) << "the theme box is out of reach by Tab";
    QTest::keyClick(themeBox, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->currentIndex(), (QtClientMainWindow::ModelsTab + 1) % tabs->count()) << "Ctrl+Tab stayed on the Models tab";
    for (int press = 0; press < tabs->count() && tabs->currentIndex() != QtClientMainWindow::FeatureSelectionTab; ++press) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no focus on the tab " << tabs->currentIndex();
        EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
        QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(tabs->currentIndex(), int(QtClientMainWindow::FeatureSelectionTab));

    // Tab reaches the class table, which shows a current row; the arrows reach the class and
    // Space ticks it.
    ASSERT_TRUE(tabTo(*table)) << "the class table is out of reach by Tab";
    ASSERT_GE(table->currentRow(), 0) << "the focused table shows no current row";
    for (int i = 0; i < table->rowCount() && table->currentRow() != row; ++i)
        QTest::keyClick(table, table->currentRow() < row ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(table->currentRow(), row);
    QTest::keyClick(table, Qt::Key_Space);
    auto* box = qobject_cast<QCheckBox*>(table->cellWidget(row, 0));
    ASSERT_TRUE(box && box->isChecked());
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
    window->dockWidget_selection->show();
    ASSERT_TRUE(waitFor([&] { return selection->isVisible(); }));

    // The format list by Tab, KML chosen by the arrows.
    auto* formats = selection->combobox_SaveFileType;
    ASSERT_TRUE(tabTo(*formats)) << "the format list is out of reach by Tab";
    const int kml = formats->findData(int(G::IFileSerialisable::KML));
    ASSERT_GE(kml, 0);
    for (int i = 0; i < formats->count() && formats->currentIndex() != kml; ++i)
        QTest::keyClick(formats, formats->currentIndex() < kml ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(formats->currentIndex(), kml);

    // Download by Tab and Space.
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers.push_back(out.path());
    auto* download = selection->toolButton_getSelectedFeature;
    ASSERT_TRUE(tabTo(*download)) << "Download is out of reach by Tab";
    QTest::keyClick(download, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && QFile::exists(out.filePath("kp1.kml")); }, 60000));
    QCoreApplication::processEvents();

    // The focus is on a visible, enabled control of the window, and the next keys work there.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "after the download no control has the focus";
    EXPECT_TRUE(focus->isVisible() && focus->isEnabled()) << focus->metaObject()->className() << " "
                                                          << focus->objectName().toStdString();
    EXPECT_EQ(focus->window(), window.get());
    ASSERT_EQ(focus, table) << "the focus is on a " << focus->metaObject()->className() << " "
                            << focus->objectName().toStdString() << ", not on the class table";
    const int current = table->currentRow();
    ASSERT_GE(current, 0) << "the focused table shows no current row";
    if (table->rowCount() > 1) {
        QTest::keyClick(table, current + 1 < table->rowCount() ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_NE(table->currentRow(), current) << "the arrows do nothing after the download";
    }
    table->setCurrentCell(row, 1);
    const bool ticked = box->isChecked();
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_NE(box->isChecked(), ticked) << "Space does nothing after the download";
}

}  // namespace
