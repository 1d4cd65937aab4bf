// The editor of a new commit's message.

#include "kyr_gui/frame/commit_message_widget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

namespace KYR::ClientGUI {

// The child widgets get this widget as parent, so Qt deletes them with it.
NewCommitWidget::NewCommitWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_newCommit"));
    resize(307, 207);
    setWindowTitle(tr("Form"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    lbl_commitMsg = new QLabel(tr("Commit Message:"), this);
    lbl_commitMsg->setObjectName(QStringLiteral("lbl_commitMsg"));
    txt_commitMsg = new QPlainTextEdit(this);
    txt_commitMsg->setObjectName(QStringLiteral("txt_commitMsg"));
    grid->addWidget(lbl_commitMsg, 0, 0);
    grid->addWidget(txt_commitMsg, 1, 0);
    // textChanged carries no text, so whoever reacts to the change reads it with getCommitMsg().
    QObject::connect(txt_commitMsg, &QPlainTextEdit::textChanged, this, &NewCommitWidget::MessageChanged);
}

QString NewCommitWidget::getCommitMsg() const { return txt_commitMsg->toPlainText(); }

// Switches between a plain box 2 pixels wide and the usual styled frame of width 1. Shape and
// width are set in both cases, so calling it with false fully undoes the highlight, and repeated
// calls do no harm.
void NewCommitWidget::HighlightTextBox(bool highlight) {
    txt_commitMsg->setFrameShape(highlight ? QFrame::Box : QFrame::StyledPanel);
    txt_commitMsg->setLineWidth(highlight ? 2 : 1);
    txt_commitMsg->setFrameShadow(QFrame::Plain);
}

void NewCommitWidget::setFocusOnTextbox() { txt_commitMsg->setFocus(Qt::OtherFocusReason); }

}  // namespace KYR::ClientGUI
