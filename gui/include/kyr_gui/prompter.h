#pragma once
// Every question the GUI puts to the user (message boxes, file and folder choosers, number
// input) goes through the process's prompter, so that tests can answer in place of a user.

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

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

struct ColorRequest {
    QWidget* parent = nullptr;
    QColor initial;
    bool withAlpha = true;
};

class Prompter {
public:
    virtual ~Prompter();
    /// Shows a modal message box; the button the user pressed.
    virtual QMessageBox::StandardButton message(const MessageRequest& request);
    /// A chosen path, or the empty text when the user cancelled.
    virtual QString file(const FileRequest& request);
    /// The chosen number, or nothing when the user cancelled.
    virtual std::optional<int> integer(const IntRequest& request);
    /// The chosen colour, or nothing when the user cancelled.
    virtual std::optional<QColor> color(const ColorRequest& request);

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
QString chooseFile(FileRequest::Kind kind, QWidget* parent, const QString& caption,
                   const QString& directory, const QString& filter = QString());

}  // namespace KYR::ClientGUI
