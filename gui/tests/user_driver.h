#pragma once
// A user at the screen for tests of the program's own boxes and dialogs: while a modal window is in
// front, the driver hands it to the test's step, which closes it as a person does (a button, the
// Escape key, the window's close button). Runs with the interactive prompter in place.

#include "kyr_gui/frame/prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// The ways a person closes a window.
enum class CloseWay { Ok, Cancel, Close, Escape, CloseButton };

inline const char* closeWayName(CloseWay way) {
    switch (way) {
    case CloseWay::Ok: return "OK";
    case CloseWay::Cancel: return "Cancel";
    case CloseWay::Close: return "Close";
    case CloseWay::Escape: return "Escape";
    case CloseWay::CloseButton: return "the window's close button";
    }
    return "";
}

/// The button of `window` that closes it `way`: of a button box, or a push button named so; null
/// when it has none.
inline QAbstractButton* closingButton(QWidget& window, CloseWay way) {
    const auto role = way == CloseWay::Ok ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole;
    const QString text = way == CloseWay::Ok ? QStringLiteral("ok") : way == CloseWay::Cancel ? QStringLiteral("cancel")
                                                                                               : QStringLiteral("close");
    for (auto* box : window.findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
            if (b->isVisible() && b->isEnabled() && box->buttonRole(b) == role &&
                b->text().remove(QLatin1Char('&')).compare(text, Qt::CaseInsensitive) == 0)
                return b;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled() && b->window() == &window &&
            b->text().remove(QLatin1Char('&')).compare(text, Qt::CaseInsensitive) == 0)
            return b;
    return nullptr;
}

/// Closes `window` `way`; false when it offers no such way.
inline bool closeAsUser(QWidget& window, CloseWay way) {
    switch (way) {
    case CloseWay::Escape: QTest::keyClick(&window, Qt::Key_Escape); return true;
    case CloseWay::CloseButton: window.close(); return true;
    default:
        if (QAbstractButton* b = closingButton(window, way)) {
            b->click();
            return true;
        }
        return false;
    }
}

/// Hands the modal window in front to `step` every few milliseconds while it lives. A step may
/// start a loop of its own (a button whose handler asks a question): the steps go on within it,
/// with the box it opened in front.
class UserDriver {
public:
    explicit UserDriver(std::function<void(QWidget& front)> step) : m_step(std::move(step)) {
        // The step runs from a call of its own, not from the timer's signal: Qt fires no timer
        // again while its signal is being handled, and a step's loop would stop the driver.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_queued) return;
            m_queued = true;
            QTimer::singleShot(0, &m_timer, [this] {
                m_queued = false;
                QWidget* front = QApplication::activeModalWidget();
                if (front && front->isVisible()) m_step(*front);
            });
        });
        m_timer.start(20);
    }
    ~UserDriver() { m_timer.stop(); }

private:
    std::function<void(QWidget&)> m_step;
    QTimer m_timer;
    bool m_queued = false;
};

/// Closes the modal windows in front as a user does: boxes with their escape (or only) button,
/// other windows than `target` with Cancel, and `target` `way` (after a box shown over it first,
/// when `boxFirst`), falling back to its close button and then to a reject when the way does not
/// close it (a check keeps it open, or it has no such button). With `closeUnderBox` as well, the
/// target is closed while that box is still open over it, as the program closes a window whose
/// work ended; a box that outlives it is then answered. Records what happened.
struct DialogCloser {
    QPointer<QWidget> target;
    CloseWay way = CloseWay::Cancel;
    bool boxFirst = false;
    bool closeUnderBox = false;
    bool targeted = false;
    bool boxShown = false;
    bool closedUnderBox = false;
    bool wayOffered = true;
    int attempts = 0;
    std::vector<QString> boxes;
    std::vector<QString> details;  // the detailed text of each box of `boxes`

    void step(QWidget& front) {
        if (auto* box = qobject_cast<QMessageBox*>(&front)) {
            if (closeUnderBox && boxShown && !closedUnderBox && target && box->parentWidget() == target.data()) {
                closedUnderBox = true;
                target->close();
                return;
            }
            boxes.push_back(box->text());
            details.push_back(box->detailedText());
            QAbstractButton* button = box->escapeButton() ? box->escapeButton() : box->defaultButton();
            if (!button && !box->buttons().isEmpty()) button = box->buttons().front();
            if (button) button->click();
            return;
        }
        if (&front != target.data()) {
            if (auto* other = qobject_cast<QDialog*>(&front)) other->reject();
            else front.close();
            return;
        }
        if (boxFirst && !boxShown) {
            boxShown = true;
            QTimer::singleShot(0, &front, [&front] {
                askUser(QMessageBox::Warning, &front, QStringLiteral("Warning"), QStringLiteral("A box over the dialog."));
            });
            return;
        }
        ++attempts;
        if (attempts == 1) {
            wayOffered = closeAsUser(front, way);
            if (wayOffered) return;
        }
        if (attempts < 5) {
            closeAsUser(front, CloseWay::CloseButton);
        } else if (auto* dialog = qobject_cast<QDialog*>(&front)) {
            dialog->reject();
        } else {
            front.hide();
        }
    }
};

/// A prompter that chooses the given files for an upload and shows every box as the program does.
class UploadFilesPrompter : public Prompter {
public:
    explicit UploadFilesPrompter(QStringList files) : m_files(std::move(files)) {}
    QStringList openFiles(const FileRequest&, QString*) override { return m_files; }

private:
    QStringList m_files;
};

/// The interactive prompter in place of the tests' scripted one while it lives.
struct InteractivePrompter {
    std::shared_ptr<Prompter> previous = Prompter::setInstance(nullptr);
    ~InteractivePrompter() { Prompter::setInstance(previous); }
};

}  // namespace KYR::ClientGUI::testing
