#pragma once
// Every question the GUI puts to the user (message boxes, file and folder choosers, number
// input) goes through the process's prompter, so that tests can answer in place of a user.

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QDialog;

namespace KYR::ClientGUI {

struct MessageRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    /// A check box below the buttons (none when empty); its state goes to `checkBoxChecked`.
    QString checkBoxText;
    bool* checkBoxChecked = nullptr;
    /// The text shown on the `Open` button when that button is asked for (an action button).
    QString actionButtonText;
    /// The text shown on the `No` button when that button is asked for.
    QString noButtonText;
};

struct FileRequest {
    enum Kind { OpenFile, SaveFile, ExistingDirectory };
    Kind kind = OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

struct IntRequest {
    QWidget* parent = nullptr;
    QString title;
    QString label;
    int value = 0, minimum = 0, maximum = 0, step = 1;
};

struct TextRequest {
    QWidget* parent = nullptr;
    QString title;
    QString label;
    QString text;
    bool multiLine = false;  ///< a text box of several lines instead of a line edit
};

struct ItemRequest {
    QWidget* parent = nullptr;
    QString title;
    QString label;
    QStringList items;
    int current = 0;
    bool editable = false;
};

struct ColorRequest {
    QWidget* parent = nullptr;
    QColor initial;
    bool withAlpha = true;
    QString title;  ///< the dialog's own title when null
};

class Prompter {
public:
    virtual ~Prompter();
    /// Shows a modal message box; the button the user pressed.
    virtual QMessageBox::StandardButton message(const MessageRequest& request);
    /// A chosen path, or the empty text when the user cancelled.
    virtual QString file(const FileRequest& request);
    /// Several existing files (none when the user cancelled); the filter entry the user chose
    /// goes to `selectedFilter` when given.
    virtual QStringList openFiles(const FileRequest& request, QString* selectedFilter = nullptr);
    /// The chosen number, or nothing when the user cancelled.
    virtual std::optional<int> integer(const IntRequest& request);
    /// The chosen colour, or nothing when the user cancelled.
    virtual std::optional<QColor> color(const ColorRequest& request);
    /// The entered text, or nothing when the user cancelled.
    virtual std::optional<QString> text(const TextRequest& request);
    /// The chosen entry, or nothing when the user cancelled.
    virtual std::optional<QString> item(const ItemRequest& request);
    /// Runs a modal dialog of the GUI's own and returns its result code.
    virtual int exec(QDialog& dialog);

    /// The prompter of the process (the interactive one unless replaced).
    static Prompter& instance();
    /// Replaces the prompter; null restores the interactive one. Returns the previous one.
    static std::shared_ptr<Prompter> setInstance(std::shared_ptr<Prompter> prompter);
};

/// Shorthands over the current prompter.
QMessageBox::StandardButton askUser(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                    const QString& informativeText = QString(),
                                    const QString& detailedText = QString());
std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label, const QString& text);
/// The same with a text box of several lines.
std::optional<QString> askMultiLineText(QWidget* parent, const QString& title, const QString& label, const QString& text);
/// Runs a modal dialog through the prompter.
int execDialog(QDialog& dialog);

/// The window a box or dialog opens over: `parent` unless a modal window blocks it (then that
/// modal window); with no parent, the modal window in front, else the active window.
QWidget* frontWindow(QWidget* parent = nullptr);

/// Closes `window` once no box or dialog it owns is open over it: a window that closes itself
/// (and may delete itself on close) never goes from under a box still open over it.
void closeWhenUncovered(QWidget& window);

/// Shows `window` (a window that is not run with exec, such as a modal wizard) in front of the
/// window it belongs to, with the focus.
void showInFront(QWidget& window);
QString chooseFile(FileRequest::Kind kind, QWidget* parent, const QString& caption,
                   const QString& directory, const QString& filter = QString());

}  // namespace KYR::ClientGUI
