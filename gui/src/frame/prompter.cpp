#include "kyr_gui/frame/prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <mutex>
#include <utility>

namespace KYR::ClientGUI {

namespace {
std::mutex g_prompterMutex;
std::shared_ptr<Prompter> g_prompter;

Prompter& interactive() {
    static Prompter prompter;
    return prompter;
}

// How the GUI's windows are owned. A dialog run with exec() is a stack object, or is held
// through a QPointer by whoever made it: a dialog that deletes itself on close is gone once
// exec() returns, and a window a nested loop may delete can go while that loop runs. Nothing
// touches a dialog after its exec() returned unless a QPointer says it is still there. A box,
// prompt or chooser is made on the heap, parented to the window in front (the modal one, when
// one blocks the window asked for) and held through a QPointer: should that window go while
// the box runs its loop, the box goes with it and its loop ends, instead of a stack object being
// freed by its parent. A window that closes itself waits for the boxes open over it
// (closeWhenUncovered).


/// Whether `window` is `owner` or is owned by it through its parents, across windows.
bool ownedBy(const QWidget* window, const QWidget* owner) {
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (w == owner) return true;
    return false;
}

/// Runs `window` modally in front of its parent with the focus, and gives the front and the
/// focus back to the window it opened over once it closes (or, when that one is hidden by then,
/// to the modal window in front), whatever came before. The dialog may
/// be gone when its loop returns (deleted on close, or with its parent): only the guarded
/// pointers are looked at afterwards.
int execInFront(QDialog& window) {
    const QPointer<QWidget> back = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QTimer::singleShot(0, &window, [&window] {
        window.raise();
        window.activateWindow();
    });
    const int result = window.exec();
    // The window it opened over may have been hidden meanwhile (a blocking task's progress window
    // that ended while the box was open): the front then goes to the modal window that blocks the
    // others now (the upload wizard that asked), not to whatever the window manager picks, which
    // could be a window that the modal one blocks.
    QWidget* front = back && back->isVisible() ? back.data() : QApplication::activeModalWidget();
    if (front && front->isVisible()) {
        front->raise();
        front->activateWindow();
    }
    return result;
}

/// Runs a dialog made on the heap by `make` (parented to the front window) and hands it to
/// `read` while it is still there; the dialog is deleted afterwards unless it went already.
template <class Dialog, class Make, class Read>
auto runGuarded(Make make, Read read) {
    const QPointer<Dialog> dialog = make();
    const int result = execInFront(*dialog);
    auto answer = read(dialog.data(), result);
    delete dialog.data();
    return answer;
}

/// The files chosen in `dialog` (none when it was cancelled or went away), and its filter entry.
QStringList fileDialogAnswer(QFileDialog* dialog, int result, QString* selectedFilter) {
    if (!dialog || result != QDialog::Accepted) return {};
    if (selectedFilter) *selectedFilter = dialog->selectedNameFilter();
    return dialog->selectedFiles();
}

QFileDialog* makeFileDialog(const FileRequest& r, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
    auto* dialog = new QFileDialog(frontWindow(r.parent), r.caption, r.directory, r.filter);
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

QInputDialog* makeInputDialog(QWidget* parent, const QString& title, const QString& label) {
    auto* dialog = new QInputDialog(frontWindow(parent));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    return dialog;
}
}  // namespace

Prompter::~Prompter() = default;

// A box over a blocked window could open behind the modal one, and when it closed the window
// manager would bring the blocked window to the front, over the modal one that still takes all
// input.
QWidget* frontWindow(QWidget* parent) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        if (!parent) return QApplication::activeWindow();
        // A window the parent's window owns may stand over it (the upload wizard, maximised, before
        // it takes the window's input): a box asked of the window comes over that one, where the
        // user looks, not behind it.
        QWidget* owner = parent->window();
        QWidget* over = nullptr;
        for (QObject* child : owner->children()) {
            auto* window = qobject_cast<QWidget*>(child);
            if (!window || !window->isWindow() || !window->isVisible() || window->isMinimized()) continue;
            if (!qobject_cast<QMainWindow*>(window) && !qobject_cast<QDialog*>(window)) continue;
            if (window == QApplication::activeWindow() || window->frameGeometry().contains(owner->frameGeometry().center()))
                over = window;
        }
        return over && parent == owner ? over : parent;
    }
    if (parent && (parent->window() == modal || modal->isAncestorOf(parent))) return parent;
    return modal;
}

QMessageBox::StandardButton Prompter::message(const MessageRequest& r) {
    const QPointer<QMessageBox> box = new QMessageBox(r.icon, r.title, r.text, r.buttons, frontWindow(r.parent));
    if (!r.informativeText.isEmpty()) box->setInformativeText(r.informativeText);
    if (!r.detailedText.isEmpty()) box->setDetailedText(r.detailedText);
    if (r.defaultButton != QMessageBox::NoButton) box->setDefaultButton(r.defaultButton);
    if (!r.actionButtonText.isEmpty())
        if (QAbstractButton* open = box->button(QMessageBox::Open)) open->setText(r.actionButtonText);
    if (!r.noButtonText.isEmpty())
        if (QAbstractButton* no = box->button(QMessageBox::No)) no->setText(r.noButtonText);
    if (!r.checkBoxText.isEmpty()) {
        auto* check = new QCheckBox(r.checkBoxText, box);
        check->blockSignals(true);
        box->setCheckBox(check);
    }
    const int result = execInFront(*box);
    // A box whose window went while it was open was never answered.
    if (!box) return QMessageBox::NoButton;
    if (box->checkBox() && r.checkBoxChecked) *r.checkBoxChecked = box->checkBox()->isChecked();
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(result);
}

QString Prompter::file(const FileRequest& r) {
    const auto [mode, accept] = r.kind == FileRequest::SaveFile ? std::pair{QFileDialog::AnyFile, QFileDialog::AcceptSave}
                                : r.kind == FileRequest::ExistingDirectory
                                    ? std::pair{QFileDialog::Directory, QFileDialog::AcceptOpen}
                                    : std::pair{QFileDialog::ExistingFile, QFileDialog::AcceptOpen};
    return runGuarded<QFileDialog>([&] { return makeFileDialog(r, mode, accept); },
                                   [](QFileDialog* d, int result) {
                                       const QStringList chosen = fileDialogAnswer(d, result, nullptr);
                                       return chosen.isEmpty() ? QString() : chosen.front();
                                   });
}

QStringList Prompter::openFiles(const FileRequest& r, QString* selectedFilter) {
    return runGuarded<QFileDialog>(
        [&] { return makeFileDialog(r, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen); },
        [selectedFilter](QFileDialog* d, int result) { return fileDialogAnswer(d, result, selectedFilter); });
}

std::optional<int> Prompter::integer(const IntRequest& r) {
    return runGuarded<QInputDialog>(
        [&] {
            auto* d = makeInputDialog(r.parent, r.title, r.label);
            d->setIntRange(r.minimum, r.maximum);
            d->setIntValue(r.value);
            d->setIntStep(r.step);
            return d;
        },
        [](QInputDialog* d, int result) -> std::optional<int> {
            if (!d || result != QDialog::Accepted) return std::nullopt;
            return d->intValue();
        });
}

std::optional<QColor> Prompter::color(const ColorRequest& r) {
    return runGuarded<QColorDialog>(
        [&] {
            auto* d = new QColorDialog(r.initial, frontWindow(r.parent));
            if (!r.title.isEmpty()) d->setWindowTitle(r.title);
            d->setOption(QColorDialog::ShowAlphaChannel, r.withAlpha);
            return d;
        },
        [](QColorDialog* d, int result) -> std::optional<QColor> {
            if (!d || result != QDialog::Accepted || !d->selectedColor().isValid()) return std::nullopt;
            return d->selectedColor();
        });
}

std::optional<QString> Prompter::text(const TextRequest& r) {
    return runGuarded<QInputDialog>(
        [&] {
            auto* d = makeInputDialog(r.parent, r.title, r.label);
            d->setInputMode(QInputDialog::TextInput);
            if (r.multiLine) d->setOption(QInputDialog::UsePlainTextEditForTextInput);
            d->setTextValue(r.text);
            return d;
        },
        [](QInputDialog* d, int result) -> std::optional<QString> {
            if (!d || result != QDialog::Accepted) return std::nullopt;
            return d->textValue();
        });
}

std::optional<QString> Prompter::item(const ItemRequest& r) {
    return runGuarded<QInputDialog>(
        [&] {
            auto* d = makeInputDialog(r.parent, r.title, r.label);
            d->setComboBoxItems(r.items);
            d->setComboBoxEditable(r.editable);
            if (r.current >= 0 && r.current < r.items.size()) d->setTextValue(r.items.at(r.current));
            return d;
        },
        [](QInputDialog* d, int result) -> std::optional<QString> {
            if (!d || result != QDialog::Accepted) return std::nullopt;
            return d->textValue();
        });
}

int Prompter::exec(QDialog& dialog) { return execInFront(dialog); }

Prompter& Prompter::instance() {
    std::lock_guard lock(g_prompterMutex);
    return g_prompter ? *g_prompter : interactive();
}

std::shared_ptr<Prompter> Prompter::setInstance(std::shared_ptr<Prompter> prompter) {
    std::lock_guard lock(g_prompterMutex);
    std::swap(g_prompter, prompter);
    return prompter;
}

QMessageBox::StandardButton askUser(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton, const QString& informativeText,
                                    const QString& detailedText) {
    MessageRequest r;
    r.icon = icon;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    r.informativeText = informativeText;
    r.detailedText = detailedText;
    return Prompter::instance().message(r);
}

void closeWhenUncovered(QWidget& window) {
    // Looked at from the loop that runs now, which may be the loop of a box over the window: the
    // window closes once no modal window it owns is open, nor one over the window it belongs to (a
    // box that tells why it goes, asked while it did not block that window, stands over that one).
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, timer] {
        const QWidget* modal = QApplication::activeModalWidget();
        const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
        if (modal && modal != &window && (ownedBy(modal, &window) || (owner && ownedBy(modal, owner)))) {
            timer->setInterval(50);
            return;
        }
        timer->stop();
        timer->deleteLater();
        window.close();
    });
    timer->start(0);
}

void showInFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

QString chooseFile(FileRequest::Kind kind, QWidget* parent, const QString& caption, const QString& directory,
                   const QString& filter) {
    FileRequest r;
    r.kind = kind;
    r.parent = parent;
    r.caption = caption;
    r.directory = directory;
    r.filter = filter;
    return Prompter::instance().file(r);
}

namespace {
std::optional<QString> askTextIn(QWidget* parent, const QString& title, const QString& label, const QString& text,
                                 bool multiLine) {
    TextRequest r;
    r.parent = parent;
    r.title = title;
    r.label = label;
    r.text = text;
    r.multiLine = multiLine;
    return Prompter::instance().text(r);
}
}  // namespace

std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label, const QString& text) {
    return askTextIn(parent, title, label, text, false);
}

std::optional<QString> askMultiLineText(QWidget* parent, const QString& title, const QString& label, const QString& text) {
    return askTextIn(parent, title, label, text, true);
}

int execDialog(QDialog& dialog) { return Prompter::instance().exec(dialog); }

}  // namespace KYR::ClientGUI
