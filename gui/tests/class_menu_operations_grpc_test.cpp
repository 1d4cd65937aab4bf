// Snapshot, protection and deletion of a feature class through the class table's context menu
// of the main window, as a person does it (a click on the row, the menu opened on it, the entry
// clicked, the dialog filled with the keyboard), each checked on the stand-in server.

#include "conformance.h"

#include "kyr_gui/admin/owner_dialogs.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using KYR::ClientGUI::testing::openMainWindow;
using KYR::ClientGUI::testing::classRow;
using KYR::ClientGUI::testing::tickClass;
namespace G = KYR::Geometry;

/// How the entry looked when the menu showed it.
struct MenuEntry {
    // Stays false when the class has no row or when no menu was open as the timer ran; the other
    // two flags are then false as well and say nothing about the action.
    bool shown = false;
    // True takes both the action's own visibility and its presence in this menu, since a visible
    // action may belong to other places of the window.
    bool visible = false;
    // Read from the action whether or not the menu lists it, so it can be true while `visible` is
    // false.
    bool enabled = false;
};

/// Clicks the row of `className` in the class table, opens the context menu on it and clicks
/// `action` there when it is visible and enabled (the menu is closed with Escape otherwise).
MenuEntry chooseInClassMenu(QtClientMainWindow& window, const QString& className, QAction* action) {
    MenuEntry entry;
    auto* table = window.tbl_featureList;
    const int row = classRow(window, className);
    if (row < 0) return entry;
    // `visualItemRect` answers in viewport coordinates, so a row scrolled out of sight would give
    // a point that the mouse events below cannot hit.
    table->scrollToItem(table->item(row, 1));
    // Column 1, because column 0 holds the check box, where a click would tick the class instead
    // of selecting its row.
    const QPoint at = table->visualItemRect(table->item(row, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    // Posted before the menu is asked for: the thread is busy inside `sendEvent` while the menu is
    // open, so the click on the entry has to come from the event loop running meanwhile.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        entry.shown = true;
        entry.visible = action->isVisible() && menu->actions().contains(action);
        entry.enabled = action->isEnabled();
        if (entry.visible && entry.enabled)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        else
            QTest::keyClick(menu, Qt::Key_Escape);
    });
    // The event carries the same point twice, local to the viewport for finding the row and in
    // screen coordinates for placing the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    // Sent, not posted: the handler runs before this call returns, and with it the timer's lambda,
    // so `entry` is filled in for the return below.
    QApplication::sendEvent(table->viewport(), &event);
    return entry;
}

// Asks the server anew on each call, so the descriptor shows the state stored now, whatever the
// window's table lists; null when no class has the name.
FeatureClassDescPtr storedClass(const NetworkPtr& connection, const std::string& name) {
    const auto classes = connection->ListFeatureClasses();
    for (const auto& cls : *classes)
        if (cls->getName() == name) return cls;
    return {};
}

// A set makes the comparison independent of the order in which the server lists the features; two
// features of the same name would count as one.
std::set<std::string> featureNames(const NetworkPtr& connection, const FeatureClassDesc& cls) {
    std::set<std::string> names;
    const auto features = connection->ListAllFeatures(cls);
    for (const auto& feature : *features) names.insert(feature->getName());
    return names;
}

/// A point-set class with the features named `features`.
FeatureClassDescPtr makeClass(const NetworkPtr& admin, const std::string& name, const std::vector<std::string>& features) {
    FeatureClassDetailedDesc def;
    def.name = name;
    def.setGeomtype(G::GeometryTypes::PointSet);
    def.setSrs(G::SRS::FromKYRSRSID(25832));
    const auto cls = admin->CreateFeatureClass(def);
    // Moves the features apart: the first has its points at x 500000 and 500050, the second at
    // 500100 and 500150.
    double x = 500000;
    for (const auto& feature : features) {
        G::ClientGeometry g;
        g.name = feature;
        g.vertices = {{x, 5500000, 10}, {x + 50, 5500050, 20}};
        x += 100;
        admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    }
    return cls;
}

TEST(ClassMenuOperationsGrpcTest, ASnapshotCopiesTheClassWithItsFeaturesUnderTheNameTyped) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto original = makeClass(admin, "snap_source", {"s1", "s2"});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    QString proposed;
    // Set before the menu is used, because the click on the entry already opens the dialog and the
    // handler must be there to answer it.
    prompter->dialogAnswers = {[&](QDialog& d) {
        // The cast is unchecked: the handler relies on the snapshot entry opening this very dialog
        // first.
        auto& dialog = static_cast<SelectOwnerAndNameDialog&>(d);
        dialog.show();
        auto* name = dialog.getContent()->lineEdit_name;
        // Kept before the typing below replaces it; the proposal is checked once the dialog is
        // done.
        proposed = name->text();
        // The name typed over the proposed one.
        name->setFocus();
        // Ctrl+A selects the proposed text so that the first key typed replaces it; otherwise the
        // new name would be added to the proposal.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("snap_copy"));
        QTest::mouseClick(dialog.ButtonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // The click on Ok has set the result by now, so the caller learns what the buttons decided
        // and not a value made up here.
        return dialog.result();
    }};
    const auto entry = chooseInClassMenu(*window.get(), QStringLiteral("snap_source"), window->action_CreateSnapshotFeatureClass);
    ASSERT_TRUE(entry.shown);
    ASSERT_TRUE(entry.visible && entry.enabled);
    EXPECT_EQ(prompter->dialogs, 1);
    // The name proposed is free and made from the class's.
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("snap_source"))) << proposed.toStdString();
    EXPECT_NE(proposed, QStringLiteral("snap_source"));

    FeatureClassDescPtr copy;
    // The assignment inside the condition leaves the found class in `copy` for the checks below; a
    // null pointer keeps the wait going.
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && (copy = storedClass(admin, "snap_copy")); }, 30000));
    // A different id shows a class of its own, not the source listed under a second name.
    EXPECT_NE(copy->getId(), original->getId());
    EXPECT_EQ(copy->getGeomtype(), G::GeometryTypes::PointSet);
    EXPECT_EQ(featureNames(admin, *copy), (std::set<std::string>{"s1", "s2"}));
    // The original keeps its features, and the table lists the copy.
    EXPECT_EQ(featureNames(admin, *original), (std::set<std::string>{"s1", "s2"}));
    EXPECT_TRUE(waitFor([&] { return classRow(*window.get(), QStringLiteral("snap_copy")) >= 0; }));
    // The streamed text is evaluated only when the expectation fails, that is when there is a
    // message, so `front()` is not called on an empty list.
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

TEST(ClassMenuOperationsGrpcTest, AProtectedClassRefusesChangesUntilItsProtectionIsLifted) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    makeClass(admin, "guarded", {"g1"});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const QString name = QStringLiteral("guarded");
    // Fetches the class each time, since a descriptor got earlier would keep the flag it had then;
    // a class not found counts as unprotected.
    auto protectedOnServer = [&] {
        const auto cls = storedClass(admin, "guarded");
        return cls && cls->getIsProtected();
    };
    // Unprotected: "Protect" is offered, "Deprotect" is not.
    EXPECT_FALSE(chooseInClassMenu(*window.get(), name, window->action_DeprotectFeatureClass).visible);
    const auto protect = chooseInClassMenu(*window.get(), name, window->action_ProtectFeatureClass);
    ASSERT_TRUE(protect.shown);
    ASSERT_TRUE(protect.visible && protect.enabled);
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && protectedOnServer(); }));

    // The server refuses a change of the class with its own message.
    const auto guarded = storedClass(admin, "guarded");
    // Caught by hand because the message is checked too; an exception of another type leaves the
    // test body and fails the test.
    try {
        admin->RenameFeatureClass(*guarded, "renamed");
        ADD_FAILURE() << "a protected class was renamed";
    } catch (const KYR::exceptions::PermissionDenied& e) {
        EXPECT_NE(std::string(e.what()).find("feature class is protected"), std::string::npos) << e.what();
    }
    try {
        admin->DeleteFeatureClass(*guarded);
        ADD_FAILURE() << "a protected class was deleted";
    } catch (const KYR::exceptions::PermissionDenied& e) {
        EXPECT_NE(std::string(e.what()).find("feature class is protected"), std::string::npos) << e.what();
    }
    // The refused deletion must also have had no effect, which the exception alone does not show.
    EXPECT_TRUE(storedClass(admin, "guarded"));

    // The menu of the protected class offers no upload, edit or SRS change, and no deletion asks.
    ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), name) >= 0 && StandInMainWindow::idle(); }));
    for (QAction* refused : {window->action_UploadToFeatureClass, window->action_EditFeatureclass,
                             window->action_TransformSrsOfFeatureClass}) {
        SCOPED_TRACE(refused->objectName().toStdString());
        // A disabled entry is not clicked by the helper, so the loop starts none of these
        // operations and the next round finds the window as it was.
        const auto entry = chooseInClassMenu(*window.get(), name, refused);
        ASSERT_TRUE(entry.shown);
        EXPECT_FALSE(entry.enabled);
    }
    // Whether the entry is enabled is left open here: if it is, the helper clicks it, and the
    // checks below demand that no question appeared and the class is still stored.
    const auto del = chooseInClassMenu(*window.get(), name, window->action_DeleteSelectedClasses);
    ASSERT_TRUE(del.shown);
    // Lets a task started by the click finish first; otherwise the two checks after it could pass
    // before a deletion took effect.
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    EXPECT_TRUE(storedClass(admin, "guarded"));

    // An upload into it from the upload button is refused with the window's message before any
    // file is asked for, and the class keeps its one feature.
    ASSERT_TRUE(tickClass(*window.get(), name));
    // This way in does not pass through the menu, so the disabled entry does not cover it and the
    // window has to refuse by itself.
    QTest::mouseClick(window->btn_loadObjectToDb, Qt::LeftButton);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // An assertion that ends the test, because the lines below read the first message.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages.front().icon, QMessageBox::Critical);
    EXPECT_EQ(prompter->messages.front().text,
              QStringLiteral("Upload in protected or non-writable feature class is not permitted!"));
    EXPECT_TRUE(prompter->files.empty());
    EXPECT_EQ(prompter->dialogs, 0);
    EXPECT_EQ(featureNames(admin, *guarded), (std::set<std::string>{"g1"}));
    prompter->messages.clear();

    // "Deprotect" lifts it: the class can be renamed again.
    const auto deprotect = chooseInClassMenu(*window.get(), name, window->action_DeprotectFeatureClass);
    // `shown` needs no check of its own, as the helper sets `visible` only after it has set
    // `shown`.
    ASSERT_TRUE(deprotect.visible && deprotect.enabled);
    EXPECT_FALSE(window->action_ProtectFeatureClass->isVisible());
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && !protectedOnServer(); }));
    // `guarded` was fetched while the class was protected; that the rename now passes shows that
    // the server goes by its present state, not by the descriptor handed in.
    EXPECT_NO_THROW(admin->RenameFeatureClass(*guarded, "guarded_free"));
}

TEST(ClassMenuOperationsGrpcTest, DeletionAsksFirstAndRemovesTheClassOnlyAfterYes) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    makeClass(admin, "doomed", {"d1"});

    // The order matters: both cases use the same class and window, and "Yes" removes the class
    // that "No" must find.
    const struct {
        const char* name;
        QMessageBox::StandardButton answer;
        bool gone;
    } cases[] = {
        {"No keeps the class", QMessageBox::No, false},
        {"Yes deletes it", QMessageBox::Yes, true},
    };
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter->messages.clear();
        // Replaces the list instead of adding to it, so an answer left from the case before cannot
        // be taken for this one.
        prompter->answers = {c.answer};
        ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), QStringLiteral("doomed")) >= 0 && StandInMainWindow::idle(); }));
        const auto entry = chooseInClassMenu(*window.get(), QStringLiteral("doomed"), window->action_DeleteSelectedClasses);
        ASSERT_TRUE(entry.visible && entry.enabled);
        ASSERT_EQ(prompter->messages.size(), 1u);
        const auto& question = prompter->messages.front();
        EXPECT_EQ(question.text, QStringLiteral("Do you really want to delete this classes?"));
        EXPECT_TRUE(question.informativeText.contains(QStringLiteral("<b>doomed</b>"))) << question.informativeText.toStdString();
        EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
        // Confirming the box without choosing a button must keep the class.
        EXPECT_EQ(question.defaultButton, QMessageBox::No);
        // Needed for "No" as well: a deletion started despite the answer would have finished by
        // the check below and be noticed.
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 30000));
        EXPECT_EQ(!storedClass(admin, "doomed"), c.gone);
        // The table follows the server.
        EXPECT_TRUE(waitFor([&] { return (classRow(*window.get(), QStringLiteral("doomed")) < 0) == c.gone; }));
    }
}

}  // namespace
