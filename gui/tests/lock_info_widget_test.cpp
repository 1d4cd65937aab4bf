// The lock widget over the in-memory server: its display of partial and full locks, giving a lock
// back with its archive file (and refusing another lock's archive), and forcing it back as an
// administrator, with the refusals of the server and of an ordinary logon.

#include "kyr_gui/feature_classes/lock_info_widget.h"
#include "kyr_gui/admin/logon_dialog.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

// Each test starts with a fresh in-memory server on which alice holds a lock on one point-set
// feature. The tests differ in how they try to give that lock back, and they read the outcome from
// the recorded prompts, the server's call counts and the server's own lock state.
class LockInfoWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the user must exist before she can log on, the class before a feature
        // can be uploaded into it, and the feature's geometryId before it can be locked.
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = alice->GetOwners()->front();
        def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        auto cls = alice->CreateFeatureClass(def);
        KYR::Geometry::ClientGeometry g;
        g.name = "w1";
        g.geometryType = cls->getGeomtype();
        g.vertices = {{1, 2, 3}};
        feature = alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        // The returned info carries the lock id that the tests write into archives, either
        // unchanged as the matching key or raised by one as a foreign one.
        lock = alice->LockGeometry({feature->geometryId}, "editing");
    }
    // An archive file as a locking download writes it.
    QString archiveWith(KYR::Id key) {
        // Geometry and name are the same for every key, so a refused archive can differ from the
        // accepted one in its lock key alone. The key is also part of the file name, which keeps
        // two archives apart in the same folder.
        ObjectArchive archive;
        archive.geometryId = feature->geometryId;
        archive.featureName = "w1";
        archive.lockKey = key;
        const QString path = dir.filePath(QStringLiteral("w1_%1.xml").arg(key));
        SaveObjectArchive(archive, path.toStdString());
        return path;
    }
    // Asks the server instead of the widget, so a test sees whether the lock is really gone and
    // not merely what the display says. A null answer counts as unlocked.
    bool locked() { return bool(alice->GetLockInfo(feature->geometryId)); }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureDescPtr feature;
    LockInfoPtr lock;
    QTemporaryDir dir;
    PrompterScope prompter;
};

// Covers the display alone: a widget that never got a lock, one whose lock was set to null, and
// the title for several lock states.
TEST_F(LockInfoWidgetTest, ShowsTheLockAndNothingWithoutOne) {
    LockInfoWidget widget(nullptr, alice, NetworkPtr());
    QSignalSpy changed(&widget, &LockInfoWidget::LockStateChanged);
    // without a lock both buttons only log
    widget.btn_cancel_lock->click();
    widget.btn_force_unlock->click();
    EXPECT_TRUE(prompter->messages.empty());
    widget.setLockInfo(nullptr);
    EXPECT_EQ(widget.lockInfo(), nullptr);

    // State 2 is the one value here shown as partly locked. 7 stands in the table so that a value
    // outside 0 to 2 is seen to fall back to the full lock's title.
    const std::pair<int, const char*> states[] = {{2, "partly locked"}, {1, "fully locked"}, {0, "fully locked"}, {7, "fully locked"}};
    for (const auto& [state, text] : states) {
        // A copy for each state leaves the fixture's lock as the server returned it.
        LockInfoPtr info(new LockInfo(*lock));
        info->lockState = state;
        widget.setLockInfo(info);
        EXPECT_EQ(widget.grb_lock->title(), QStringLiteral("This Geometry is ") + QString::fromLatin1(text));
    }
    EXPECT_EQ(widget.lbl_lock_user_value->text(), QStringLiteral("alice"));
    // Setting a lock, or null, is display work and must not emit LockStateChanged. The signal is
    // kept for a lock that was really given back.
    EXPECT_EQ(changed.count(), 0);
    widget.resize(333, 121);
    widget.show();
    // The loop ended with state 7, so the picture is expected to show the fully locked title.
    const QImage shot = KYR::ClientGUI::testing::screenshot(widget, QStringLiteral("lock_info_widget.png"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, widget, *widget.grb_lock, "This Geometry is fully locked"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, widget, *widget.lbl_lock_user_value, "alice"));
}

// Walks through the ways a return can end, from a declined question to a finished unlock, with one
// widget and one signal spy throughout. The signal count at the end therefore covers the refused
// attempts as well.
TEST_F(LockInfoWidgetTest, ReturningWithTheArchive) {
    LockInfoWidget widget(nullptr, alice, NetworkPtr());
    widget.setLockInfo(lock);
    QSignalSpy changed(&widget, &LockInfoWidget::LockStateChanged);
    const int before = server->callCount("UnlockByKey");

    // No, or no file: nothing sent
    prompter->answers = {QMessageBox::No};
    widget.UnlockThis();
    prompter->answers = {QMessageBox::Yes};
    // The question is answered Yes here, but no file answer is queued, so the attempt ends at the
    // file choice.
    widget.UnlockThis();
    EXPECT_EQ(server->callCount("UnlockByKey"), before);

    // another lock's archive is refused without a call
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes};
    prompter->fileAnswers = {archiveWith(lock->getLockid() + 1)};
    widget.UnlockThis();
    // The first message is the confirmation question, the second the error. The mismatch is found
    // on the client, which is why the call count stays where it was.
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("Error while unlocking."));
    EXPECT_EQ(prompter->messages[1].informativeText, QStringLiteral("The selected archive file does not match this lock."));
    EXPECT_EQ(server->callCount("UnlockByKey"), before);
    EXPECT_EQ(prompter->files.back().filter, QStringLiteral("KYR file archive (*.xml);;"));

    // the server refuses: no success box, no signal
    prompter->messages.clear();
    server->failNextWith<ex::KYRRuntimeException>("UnlockByKey", "busy");
    prompter->answers = {QMessageBox::Yes};
    prompter->fileAnswers = {archiveWith(lock->getLockid())};
    widget.UnlockThis();
    // The unlock's answer has to be taken in before the checks. Without this the missing signal
    // could just mean that the refusal had not arrived yet.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The one message is the confirmation question, so the success box did not follow it.
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(locked());

    // the matching archive gives it back
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes};
    prompter->fileAnswers = {archiveWith(lock->getLockid())};
    widget.UnlockThis();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("Unlock done."));
    // One signal for the whole test: the declined, mismatched and refused attempts before added
    // none.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(locked());
}

TEST_F(LockInfoWidgetTest, ForcingAsAdministrator) {
    LockInfoWidget widget(nullptr, alice, NetworkPtr());
    widget.setLockInfo(lock);
    QSignalSpy changed(&widget, &LockInfoWidget::LockStateChanged);
    // the logon of the user herself is no administrator logon
    prompter->answers = {QMessageBox::Yes};
    // The logon dialog is accepted as it opens, without touching its fields, which amounts to the
    // user's own logon.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(d);
    });
    widget.ForceUnlockThis();
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("You are trying to unlock a feature without a key."));
    EXPECT_TRUE(locked());

    // an administrator logon gives it back
    prompter->messages.clear();
    // Takes in whatever the first attempt left under way, so that it cannot mix with the messages
    // and signals of the second.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back([](QDialog& d) {
        // The cast to a reference throws if another kind of dialog opens, so the answer cannot be
        // given to the wrong one.
        auto& dialog = dynamic_cast<AdminLogonDialog&>(d);
        // The new connection is chosen before user and password are filled in, because the dialog
        // would otherwise go on with the existing logon, as in the first half.
        dialog.content()->rbtn_newConnection->setChecked(true);
        dialog.content()->edt_user->setText(QStringLiteral("admin"));
        dialog.content()->edt_passwd->setText(QStringLiteral("admin"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    widget.ForceUnlockThis();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("Unlock done."));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(locked());
}

}  // namespace

namespace {

// Guards against a double unlock: a click that arrives while a slow call is under way must not
// send a second one.
TEST_F(LockInfoWidgetTest, ASlowServerUnlocksOnceWithoutReentry) {
    LockInfoWidget widget(nullptr, alice, NetworkPtr());
    widget.setLockInfo(lock);
    QSignalSpy changed(&widget, &LockInfoWidget::LockStateChanged);
    // The delay of 300 ms is far longer than the 20 ms after which the second click is due, so the
    // click falls into the running call.
    server->setDelay("UnlockByKey", std::chrono::milliseconds(300));
    const int before = server->callCount("UnlockByKey");
    // a second click queued while the call runs in the GUI thread is served afterwards and
    // answered No
    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No};
    prompter->fileAnswers = {archiveWith(lock->getLockid())};
    QTimer::singleShot(20, widget.btn_cancel_lock, &QPushButton::click);
    widget.UnlockThis();
    // The condition is never true, so this simply lets events run for 200 ms and gives the queued
    // click its turn before the calls are counted.
    KYR::ClientGUI::testing::waitFor([] { return false; }, 200);
    EXPECT_EQ(server->callCount("UnlockByKey"), before + 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(locked());
    server->clearFaults();
}

}  // namespace
