#pragma once
// The editor of a new commit's message, plain and in the form a dock holds.

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace KYR::ClientGUI {

class NewCommitWidget : public QWidget {
    Q_OBJECT
public:
    explicit NewCommitWidget(QWidget* parent = nullptr);
    /// The text as typed (not trimmed).
    QString getCommitMsg() const;
    /// True frames the text box as a box of width 2 (a message is missing), false as a panel of width 1.
    void HighlightTextBox(bool highlight);
    void setFocusOnTextbox();
    QPlainTextEdit* getMsgEdit() const { return txt_commitMsg; }

    QLabel* lbl_commitMsg;
    QPlainTextEdit* txt_commitMsg;

signals:
    void MessageChanged();
};

class DockedNewCommitWidget : public NewCommitWidget {
    Q_OBJECT
public:
    explicit DockedNewCommitWidget(QWidget* parent = nullptr) : NewCommitWidget(parent) {}
    QSize sizeHint() const override { return {600, 50}; }
};

}  // namespace KYR::ClientGUI
