// Who owns the program's windows, seen by a user who closes them: a dialog that deletes itself on
// close is not touched after its loop, a box whose window goes while it is open ends with it, a
// window that closes itself waits for the box over it, and every box, prompt and chooser opens
// over the modal window that blocks the window it was asked for.

#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_gui/upload/upload_target.h"

#include "support.h"
#include "user_driver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;

/// A dialog with OK and Cancel that deletes itself on close, as several of the program's do.
QDialog* selfDeletingDialog(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    (new QVBoxLayout(dialog))->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return dialog;
}

TEST(WindowLifetimeTest, ADialogThatDeletesItselfIsClosedEveryWayAndTheWindowItOpenedOverComesBack) {
    InteractivePrompter interactive;
    QMainWindow window;
    window.show();
    for (const CloseWay way : {CloseWay::Ok, CloseWay::Cancel, CloseWay::Escape, CloseWay::CloseButton}) {
        SCOPED_TRACE(closeWayName(way));
        QPointer<QDialog> dialog = selfDeletingDialog(&window);
        UserDriver user([&](QWidget& front) {
            if (&front == dialog.data()) { EXPECT_TRUE(closeAsUser(front, way)); }
        });
        const int result = execDialog(*dialog);
        EXPECT_EQ(result, way == CloseWay::Ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// The box is over a window that its own loop deletes (a window closing itself on a timer, as the
// upload wizard did with nothing to show): the box goes with the window, unanswered, and nothing
// frees it a second time.
TEST(WindowLifetimeTest, ABoxWhoseWindowIsDeletedWhileItIsOpenEndsWithIt) {
    InteractivePrompter interactive;
    QMainWindow main;
    main.show();
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "a text prompt" : "a message box");
        QPointer<QWidget> window = new QWidget(&main, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QTimer::singleShot(100, window.data(), [&] { window->close(); });
        if (prompt) {
            EXPECT_EQ(askText(window, QStringLiteral("Name"), QStringLiteral("Name:"), QStringLiteral("x")), std::nullopt);
        } else {
            EXPECT_EQ(askUser(QMessageBox::Warning, window, QStringLiteral("Warning"), QStringLiteral("read me"),
                              QMessageBox::Yes | QMessageBox::No),
                      QMessageBox::NoButton);
        }
        EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// The upload wizard that read nothing closes itself, but only once the box that tells why is
// closed: the box stays readable, and the wizard goes afterwards.
TEST(WindowLifetimeTest, TheUploadWizardThatReadNothingClosesAfterTheBoxOverIt) {
    InteractivePrompter interactive;
    QMainWindow main;
    main.show();
    QPointer<UploadWizard2> wizard = new UploadWizard2(&main);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    wizard->addOpenFileTaskId(1);
    int boxesSeen = 0;
    bool wizardThereWhileBoxOpen = true;
    QElapsedTimer sinceResult;
    UserDriver user([&](QWidget& front) {
        auto* box = qobject_cast<QMessageBox*>(&front);
        if (!box) return;
        // The reading's result arrives while the box is open; the wizard stays until it is closed.
        if (!sinceResult.isValid()) {
            ++boxesSeen;
            wizard->setGeometries(boost::make_shared<UploadGeometryList>());
            sinceResult.start();
            return;
        }
        if (sinceResult.elapsed() < 200) return;
        wizardThereWhileBoxOpen = wizard && wizard->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(askUser(QMessageBox::Warning, &main, QStringLiteral("Warning"), QStringLiteral("Every reader refused the file.")),
              QMessageBox::Ok);
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_TRUE(wizardThereWhileBoxOpen);
    EXPECT_TRUE(waitFor([&] { return wizard.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Boxes, prompts and choosers asked for over a window that an application-modal dialog blocks
// open over that dialog, in front, and hand the front back to it.
TEST(WindowLifetimeTest, EveryPromptOverABlockedWindowOpensOverTheModalDialog) {
    InteractivePrompter interactive;
    QMainWindow main;
    main.show();
    QDialog modal(&main);
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == &modal; }));
    const struct {
        const char* name;
        std::function<void()> ask;
    } prompts[] = {
        {"message", [&] { askUser(QMessageBox::Information, &main, QStringLiteral("Info"), QStringLiteral("text")); }},
        {"text", [&] { askText(&main, QStringLiteral("Name"), QStringLiteral("Name:"), QString()); }},
        {"item",
         [&] {
             ItemRequest r;
             r.parent = &main;
             r.items = QStringList{QStringLiteral("a"), QStringLiteral("b")};
             Prompter::instance().item(r);
         }},
        {"number",
         [&] {
             IntRequest r;
             r.parent = &main;
             r.maximum = 10;
             Prompter::instance().integer(r);
         }},
        {"colour",
         [&] {
             ColorRequest r;
             r.parent = &main;
             r.initial = Qt::red;
             Prompter::instance().color(r);
         }},
        {"file", [&] { chooseFile(FileRequest::OpenFile, &main, QStringLiteral("Open"), QDir::tempPath()); }},
        {"files",
         [&] {
             FileRequest r;
             r.parent = &main;
             r.directory = QDir::tempPath();
             Prompter::instance().openFiles(r);
         }},
    };
    for (const auto& p : prompts) {
        SCOPED_TRACE(p.name);
        QWidget* parentSeen = nullptr;
        UserDriver user([&](QWidget& front) {
            if (&front == &modal) return;
            parentSeen = front.parentWidget();
            if (auto* box = qobject_cast<QMessageBox*>(&front))
                box->button(QMessageBox::Ok)->click();
            else if (auto* dialog = qobject_cast<QDialog*>(&front))
                dialog->reject();
        });
        p.ask();
        EXPECT_EQ(parentSeen, &modal);
        EXPECT_EQ(QApplication::activeModalWidget(), &modal);
    }
    modal.close();
}

}  // namespace
