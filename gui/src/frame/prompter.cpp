#include "kyr_gui/frame/prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

#include <mutex>

namespace KYR::ClientGUI {

namespace {
std::mutex g_prompterMutex;
std::shared_ptr<Prompter> g_prompter;

Prompter& interactive() {
    static Prompter prompter;
    return prompter;
}

/// The window a box opens over: the one asked for, unless a modal window blocks it. A box over a
/// blocked window could open behind the modal one, and when it closed the window manager would
/// bring the blocked window to the front, over the modal one that still takes all input.
QWidget* frontParent(QWidget* parent) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || (parent && (parent->window() == modal || modal->isAncestorOf(parent)))) return parent;
    return modal;
}

/// Runs `window` modally in front of its parent with the focus, and gives the front and the
/// focus back to the window it opened over once it closes, whatever came before.
int execInFront(QDialog& window) {
    QTimer::singleShot(0, &window, [&window] {
        window.raise();
        window.activateWindow();
    });
    const int result = window.exec();
    if (QWidget* back = window.parentWidget() ? window.parentWidget()->window() : nullptr; back && back->isVisible()) {
        back->raise();
        back->activateWindow();
    }
    return result;
}
}  // namespace

Prompter::~Prompter() = default;

QMessageBox::StandardButton Prompter::message(const MessageRequest& r) {
    QMessageBox box(r.icon, r.title, r.text, r.buttons, frontParent(r.parent));
    if (!r.informativeText.isEmpty()) box.setInformativeText(r.informativeText);
    if (!r.detailedText.isEmpty()) box.setDetailedText(r.detailedText);
    if (r.defaultButton != QMessageBox::NoButton) box.setDefaultButton(r.defaultButton);
    if (!r.actionButtonText.isEmpty())
        if (QAbstractButton* open = box.button(QMessageBox::Open)) open->setText(r.actionButtonText);
    if (!r.noButtonText.isEmpty())
        if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(r.noButtonText);
    QCheckBox* check = nullptr;
    if (!r.checkBoxText.isEmpty()) {
        check = new QCheckBox(r.checkBoxText, &box);
        check->blockSignals(true);
        box.setCheckBox(check);
    }
    const auto answer = static_cast<QMessageBox::StandardButton>(execInFront(box));
    if (check && r.checkBoxChecked) *r.checkBoxChecked = check->isChecked();
    return answer;
}

QString Prompter::file(const FileRequest& r) {
    switch (r.kind) {
    case FileRequest::OpenFile:
        return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter);
    case FileRequest::SaveFile:
        return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter);
    case FileRequest::ExistingDirectory:
        return QFileDialog::getExistingDirectory(r.parent, r.caption, r.directory, QFileDialog::ShowDirsOnly);
    }
    return QString();
}

QStringList Prompter::openFiles(const FileRequest& r, QString* selectedFilter) {
    return QFileDialog::getOpenFileNames(r.parent, r.caption, r.directory, r.filter, selectedFilter);
}

std::optional<int> Prompter::integer(const IntRequest& r) {
    bool ok = false;
    const int value = QInputDialog::getInt(r.parent, r.title, r.label, r.value, r.minimum, r.maximum, r.step, &ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QColor> Prompter::color(const ColorRequest& r) {
    const QColor chosen = QColorDialog::getColor(r.initial, r.parent, r.title,
                                                 r.withAlpha ? QColorDialog::ShowAlphaChannel
                                                             : QColorDialog::ColorDialogOptions());
    if (!chosen.isValid()) return std::nullopt;
    return chosen;
}

std::optional<QString> Prompter::text(const TextRequest& r) {
    bool ok = false;
    const QString value = r.multiLine ? QInputDialog::getMultiLineText(r.parent, r.title, r.label, r.text, &ok)
                                      : QInputDialog::getText(r.parent, r.title, r.label, QLineEdit::Normal, r.text, &ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QString> Prompter::item(const ItemRequest& r) {
    bool ok = false;
    const QString value = QInputDialog::getItem(r.parent, r.title, r.label, r.items, r.current, r.editable, &ok);
    if (!ok) return std::nullopt;
    return value;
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
