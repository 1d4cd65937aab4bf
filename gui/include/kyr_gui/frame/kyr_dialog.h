/*
 * Wraps a content widget in a QDialog whose buttons, info line and input check the caller chooses.
 * A caller constructs the dialog, hands its widget to SetContentWidget and may store a predicate
 * with setInputCheck for the accept() override. The template on top only keeps a second pointer
 * with the content's real type, so callers need no cast.
 */
#pragma once
// The shell of nearly every dialog: an optional info line, the content widget, a separator and a
// standard button box, with an input check before accepting.

#include "kyr_api-3/console.h"

#include <QDialog>

#include <functional>

class QGridLayout;
class QSplitter;
class QTextBrowser;
class QFrame;
class QDialogButtonBox;
class QPushButton;

namespace KYR::ClientGUI {

class KYRDialog : public QDialog {
    Q_OBJECT
public:
    // These are alternatives, not flags to combine: DefaultButtons | CloseButton is 1 | 2 = 3,
    // which is YesNoButtons.
    enum ButtonDesign { NoButtons = 0, DefaultButtons = 1, CloseButton = 2, YesNoButtons = 3, ApplyButton = 4 };

    KYRDialog(QWidget* parent, ButtonDesign design = DefaultButtons, bool messageBoxLogger = false);
    ~KYRDialog() override;

    void SetContentWidget(QWidget* content);
    QWidget* getContent() const { return m_content; }
    void setButtonDesign(ButtonDesign design);
    void setInfoLineText(const QString& text);
    void setInputCheck(std::function<bool()> check) { m_inputCheck = std::move(check); }
    void accept() override;
    void setAvoidCloseOnEnter(bool avoid) { m_avoidCloseOnEnter = avoid; }
    bool getAvoidCloseOnEnter() const { return m_avoidCloseOnEnter; }
    void setAllowResizing(bool allow);
    bool allowResizing() const;
    void setMessageBoxLogger(bool on);
    bool isMessageBoxLogger() const { return m_messageBoxLogger; }
    static void SetMessageBoxLoggerActive(bool active, Utils::LogLevel level);
    static int messageBoxLoggerCount();

    QGridLayout* gridLayout = nullptr;
    QSplitter* splitter = nullptr;
    QTextBrowser* textEdit_infoline = nullptr;
    QFrame* frame_content = nullptr;
    QFrame* frame_bottomLine = nullptr;
    QDialogButtonBox* ButtonBox = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    /// Opened the first time, the dialog takes the size its content needs, no larger than the screen.
    void showEvent(QShowEvent* event) override;
    QPushButton* AddApplyButton(const QObject* receiver, const char* slot);

private:
    void setupUi();
    QWidget* m_content = nullptr;
    bool m_avoidCloseOnEnter = false;
    std::function<bool()> m_inputCheck;
    // A bool with no initialiser here, so the constructor must set it before isMessageBoxLogger()
    // reads it.
    bool m_messageBoxLogger;
    bool m_fitted = false;
};

// Carries no Q_OBJECT, since moc does not accept class templates: new signals and slots belong in
// KYRDialog or a concrete subclass.
template <typename W>
class KYRDialogTemplate : public KYRDialog {
public:
    KYRDialogTemplate(QWidget* parent, ButtonDesign design = DefaultButtons, bool messageBoxLogger = false)
        : KYRDialog(parent, design, messageBoxLogger) {}
    // Hides the base function, which is not virtual: a call through a KYRDialog pointer leaves
    // m_typed as it was, so getContent() here would still return the earlier widget, or null.
    void SetContentWidget(W* content) {
        m_typed = content;
        KYRDialog::SetContentWidget(content);
    }
    W* getContent() { return m_typed; }
    const W* getContent() const { return m_typed; }

private:
    W* m_typed = nullptr;
};

}  // namespace KYR::ClientGUI
