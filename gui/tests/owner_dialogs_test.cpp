// The owner choosers: the new owner of listed items and the owner and name of something new.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/admin/owner_dialogs.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// Builds a new list on every call, so a test may append to its own copy. The order matters: row 0
// is alice with id 4 and row 1 is geology with id 9, and the tests that choose row 1 expect id 9
// back.
OwnerListPtr ownerList() {
    auto owners = makeList<Owner>();
    owners->push_back(boost::make_shared<Owner>(4, Owner::USER, "alice"));
    owners->push_back(boost::make_shared<Owner>(9, Owner::GROUP, "geology"));
    return owners;
}

/// Sets the catalog's accessible owners for one test and restores the previous ones.
struct OwnersScope {
    // This initializer runs before the constructor body, so the old list is saved before the
    // setter replaces it.
    OwnerListPtr previous = Catalog::getInstance()->getAccessibleOwnerList();
    explicit OwnersScope(OwnerListPtr list) { Catalog::getInstance()->setAccessibleOwnerList(std::move(list)); }
    // Runs on an early return from a failed ASSERT as well, so a failing test does not leave its
    // owners in the shared catalog.
    ~OwnersScope() { Catalog::getInstance()->setAccessibleOwnerList(previous); }
};

TEST(SelectNewOwnerDialogTest, ListsItemsSortedAndHandsOnTheChosenOwner) {
    // The names go in as b, A, a and are expected one per line as A, a, b.
    SelectNewOwnerDialog dialog(nullptr, ownerList(), {"b", "A", "a"});
    EXPECT_EQ(dialog.windowTitle(), "Select new owner");
    auto* content = dialog.getContent();
    EXPECT_EQ(content->plainTextEdit_selectedObjects->toPlainText(), "A\na\nb");
    EXPECT_TRUE(content->plainTextEdit_selectedObjects->isReadOnly());
    ASSERT_EQ(content->comboBox_newOwner->count(), 2);
    EXPECT_EQ(content->comboBox_newOwner->itemText(1), "geology");

    std::vector<Owner> accepted;
    // Each emission is copied into the vector, so its size shows that accept() emitted once and
    // not merely at least once.
    QObject::connect(&dialog, &SelectNewOwnerDialog::newOwnerAccepted, [&](const Owner& o) { accepted.push_back(o); });
    content->comboBox_newOwner->setCurrentIndex(1);
    dialog.accept();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].getId(), 9);
    EXPECT_EQ(accepted[0].getType(), Owner::GROUP);
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));

    // Without owners the dialog closes without naming one.
    SelectNewOwnerDialog empty(nullptr, makeList<Owner>(), {});
    bool emitted = false;
    QObject::connect(&empty, &SelectNewOwnerDialog::newOwnerAccepted, [&](const Owner&) { emitted = true; });
    empty.accept();
    EXPECT_FALSE(emitted);
    EXPECT_EQ(empty.result(), int(QDialog::Accepted));
}

// An empty name stops accept(), while a name of two blanks passes and arrives unchanged.
TEST(SelectOwnerAndNameDialogTest, NamesAreRequiredButNotTrimmed) {
    // The scope has to come before the dialog: this constructor is given no owners, so the rows
    // come from the catalog.
    OwnersScope scope(ownerList());
    SelectOwnerAndNameDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Select owner and name");
    auto* content = dialog.getContent();
    // No main connection's user among the owners: the first row stays.
    EXPECT_EQ(content->comboBox_owner->currentText(), "alice");
    std::vector<OwnerAndName> accepted;
    QObject::connect(&dialog, &SelectOwnerAndNameDialog::ownerAndNameAccepted,
                     [&](const OwnerAndName& chosen) { accepted.push_back(chosen); });
    // The name is still empty, so nothing is emitted and the result keeps 0, which is also the
    // value of QDialog::Rejected.
    dialog.accept();
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(dialog.result(), 0);

    content->comboBox_owner->setCurrentIndex(1);
    content->lineEdit_name->setText("  ");
    dialog.accept();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].first.getName(), "geology");
    EXPECT_EQ(accepted[0].second, "  ");
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}

TEST(SelectOwnerAndNameDialogTest, PreselectsTheConnectedUser) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    // The connection must be in the catalog before the dialog is built, as the preselection is
    // checked right after construction.
    Catalog::getInstance()->setConnection(admin);
    auto owners = ownerList();
    // The admin lands in row 2, so the check cannot pass by the combo box merely staying on its
    // first row, alice.
    owners->push_back(boost::make_shared<Owner>(1, Owner::USER, "admin"));
    OwnersScope scope(owners);
    SelectOwnerAndNameDialog dialog;
    EXPECT_EQ(dialog.getContent()->comboBox_owner->currentText(), "admin");
    // The catalog is a single instance shared by the tests. A connection left in it could change
    // the preselected row in tests that expect alice.
    Catalog::getInstance()->dropConnections();
}

TEST(SelectOwnerAndNameDialogTest, StaticChooserThroughThePrompter) {
    OwnersScope scope(ownerList());
    PrompterScope prompter;
    // One answer is queued before each call. Rejecting the dialog must turn into an empty
    // optional.
    prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(SelectOwnerAndNameDialog::getOwnerAndName(nullptr).has_value());
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        // The cast to a reference throws std::bad_cast if the prompter is handed another kind of
        // dialog.
        auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
        chooser.getContent()->comboBox_owner->setCurrentIndex(1);
        chooser.getContent()->lineEdit_name->setText("faults only");
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
    });
    const auto chosen = SelectOwnerAndNameDialog::getOwnerAndName(nullptr);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->first.getId(), 9);
    EXPECT_EQ(chosen->second, "faults only");
}

TEST(SelectOwnerAndNameDialogTest, WithoutOwnersAcceptingFails) {
    OwnersScope scope(makeList<Owner>());
    SelectOwnerAndNameDialog dialog;
    // With a name filled in, the missing owner is the only thing left for accept() to fail on.
    dialog.getContent()->lineEdit_name->setText("x");
    try {
        dialog.accept();
        // Reached only if accept() returns normally; without this line a missing exception would
        // go unnoticed here.
        ADD_FAILURE() << "accepted without an owner";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_EQ(e.message, "Unexpected owner comboBox state");
    }
    // The exception leaves accept() before the dialog is finished, so the result is still 0.
    EXPECT_EQ(dialog.result(), 0);
}

TEST(OwnerDialogsTest, Screenshots) {
    OwnersScope scope(ownerList());
    // QImage::save does not create directories, so the folder has to exist before the first
    // picture is written.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    SelectNewOwnerDialog chown(nullptr, ownerList(), {"alice.wells", "alice.faults"});
    chown.show();
    const QImage chownShot = chown.grab().toImage();
    EXPECT_TRUE(chownShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/select_new_owner.png")));
    // The classes to hand over are listed where the person reads them.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsTextContaining(chownShot, chown, *chown.getContent()->plainTextEdit_selectedObjects, "alice.wells"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsTextContaining(chownShot, chown, *chown.getContent()->plainTextEdit_selectedObjects, "alice.faults"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(chownShot, chown, *chown.getContent()->label_selectedObjects, "Selected Items"));
    SelectOwnerAndNameDialog named(nullptr);
    named.getContent()->lineEdit_name->setText("wells_copy()");
    named.show();
    const QImage shot = KYR::ClientGUI::testing::screenshot(named, QStringLiteral("select_owner_and_name.png"));
    // The proposed name is in the picture as its field draws it.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, named, *named.getContent()->lineEdit_name));
}

}  // namespace
