/*
 * Lays out a dialog as an info line over a content frame, with a rule and a button box below, and
 * lets its user set the content, the buttons and a check that runs before accepting. Size is
 * settled in two steps: SetContentWidget asks for the room the content wants, and the first show
 * hands the window to FitWindowToScreen. Apart from the widgets, the dialogs share one list of log
 * levels, which the constructor, the setters and the destructor push to and pop from, so each
 * switching on needs its own switching off.
 */
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/frame/window_fit.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QTextBrowser>

#include <vector>

namespace KYR::ClientGUI {

namespace {
// The dialogs that show logged messages as boxes, innermost last, each with its level: while
// any is open the box logger is on, at the level of the innermost one.
std::vector<Utils::LogLevel> g_messageBoxLoggerLevels;

// Null while there is no receiver window or it has no box logger; the level list is still kept
// then, only nothing is switched.
MessageBoxLogger* boxLogger() {
    auto* window = Catalog::getInstance()->getAsyncTaskReceiver();
    return window ? window->getMessageBoxLogger() : nullptr;
}
void switchBoxLogger(bool on, Utils::LogLevel level) {
    if (auto* logger = boxLogger()) {
        logger->setMute(!on);
        logger->setLoglevel(level);
    }
}
void countUp(Utils::LogLevel level) {
    g_messageBoxLoggerLevels.push_back(level);
    switchBoxLogger(true, level);
}
void countDown() {
    // Takes the last level whoever calls, so levels match only if they are switched off in reverse
    // order. With warning then debug pushed, the first pop leaves the boxes on at warning and the
    // second mutes them. A call on an empty list pops nothing.
    if (!g_messageBoxLoggerLevels.empty()) g_messageBoxLoggerLevels.pop_back();
    if (g_messageBoxLoggerLevels.empty()) {
        switchBoxLogger(false, Utils::LOG_WARNING);
    } else {
        switchBoxLogger(true, g_messageBoxLoggerLevels.back());
    }
}
}  // namespace

KYRDialog::KYRDialog(QWidget* parent, ButtonDesign design, bool messageBoxLogger)
    : QDialog(parent), m_messageBoxLogger(messageBoxLogger) {
    // Must come first: the lines below use the widgets and the layout made here.
    setupUi();
    // setupUi has already put in Ok and Cancel, so the default design needs no call.
    if (design != DefaultButtons) setButtonDesign(design);
    // Takes no room until setInfoLineText shows it.
    textEdit_infoline->hide();
    textEdit_infoline->setTextInteractionFlags(Qt::NoTextInteraction);
    setAllowResizing(true);
    if (messageBoxLogger) countUp(Utils::LOG_WARNING);
}

void KYRDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimizing, and an
    // embedded dialog is sized by its parent. The flag limits the fitting to the first real show,
    // so a size the user chose later is kept.
    if (m_fitted || event->spontaneous() || !isWindow()) return;
    m_fitted = true;
    FitWindowToScreen(this);
}

KYRDialog::~KYRDialog() {
    // setMessageBoxLogger(false) clears the flag, so a level already given back is not popped a
    // second time here.
    if (m_messageBoxLogger) {
        m_messageBoxLogger = false;
        countDown();
    }
}

void KYRDialog::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("dialog_KYRDialog"));
    resize(448, 168);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    splitter = new QSplitter(this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setOrientation(Qt::Vertical);
    textEdit_infoline = new QTextBrowser(splitter);
    textEdit_infoline->setObjectName(QStringLiteral("textEdit_infoline"));
    textEdit_infoline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    textEdit_infoline->setMinimumSize(0, 0);
    textEdit_infoline->setLayoutDirection(Qt::LeftToRight);
    textEdit_infoline->setMidLineWidth(1);
    splitter->addWidget(textEdit_infoline);
    frame_content = new QFrame(splitter);
    frame_content->setObjectName(QStringLiteral("frame_content"));
    frame_content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    frame_content->setSizeIncrement(0, 10);
    frame_content->setFrameShape(QFrame::StyledPanel);
    frame_content->setFrameShadow(QFrame::Raised);
    splitter->addWidget(frame_content);
    gridLayout->addWidget(splitter, 0, 0, 1, 1);
    frame_bottomLine = new QFrame(this);
    frame_bottomLine->setObjectName(QStringLiteral("frame_bottomLine"));
    frame_bottomLine->setFrameShape(QFrame::HLine);
    frame_bottomLine->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(frame_bottomLine, 1, 0, 1, 1);
    ButtonBox = new QDialogButtonBox(this);
    ButtonBox->setObjectName(QStringLiteral("ButtonBox"));
    ButtonBox->setOrientation(Qt::Horizontal);
    ButtonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    gridLayout->addWidget(ButtonBox, 2, 0, 1, 1);
    setWindowTitle(QCoreApplication::translate("dialog_KYRDialog", "Dialog"));
    textEdit_infoline->setHtml(QString());
    // Yes and Ok arrive here as accepted, No, Cancel and Close as rejected. An Apply button raises
    // neither signal, so it leaves the dialog open.
    connect(ButtonBox, &QDialogButtonBox::accepted, this, &KYRDialog::accept);
    connect(ButtonBox, &QDialogButtonBox::rejected, this, &KYRDialog::reject);
    // Finds children by object name, so it must run after all names are set.
    QMetaObject::connectSlotsByName(this);
}

// Meant for one call per dialog: the frame takes a single layout, and a second one would not be
// installed.
void KYRDialog::SetContentWidget(QWidget* content) {
    m_content = content;
    auto* layout = new QGridLayout(frame_content);
    // Content that needs more than the free part of the screen, less the room of the dialog's
    // frame, buttons and margins, scrolls: every control stays reachable on a small screen.
    constexpr QSize kAroundContent(48, 128);
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    // On a free area of 1366 x 728 the room is 1318 x 600, so content that needs 900 x 700 scrolls
    // because of its height. Without a screen the size is invalid (-1 x -1), which is why the test
    // below asks for the screen first.
    const QSize room = shown ? shown->availableGeometry().size() - kAroundContent : QSize();
    const QSize needs = content->minimumSizeHint();
    // The size the content asks for, taken before a scroll area fits it to its view.
    const QSize wanted = content->size().expandedTo(needs);
    if (shown && (needs.width() > room.width() || needs.height() > room.height())) {
        auto* area = new QScrollArea(frame_content);
        area->setObjectName(QStringLiteral("scrollArea_content"));
        area->setFrameShape(QFrame::NoFrame);
        // Lets the content grow with the view instead of staying at its own size.
        area->setWidgetResizable(true);
        area->setWidget(content);
        layout->addWidget(area);
    } else {
        layout->addWidget(content);
    }
    resize(wanted);
}

// Setting standard buttons deletes the previous standard ones, so pointers to them do not outlive
// this call. A button from AddApplyButton stays.
void KYRDialog::setButtonDesign(ButtonDesign design) {
    switch (design) {
    case NoButtons: ButtonBox->setStandardButtons(QDialogButtonBox::NoButton); break;
    // Keeps whatever buttons are there; it does not bring Ok and Cancel back after another design.
    case DefaultButtons: break;
    case CloseButton: ButtonBox->setStandardButtons(QDialogButtonBox::Close); break;
    case YesNoButtons: ButtonBox->setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No); break;
    case ApplyButton: ButtonBox->setStandardButtons(QDialogButtonBox::Apply); break;
    default: ButtonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel); break;
    }
}

// The text is read as HTML, so plain text holding < or & has to be escaped by the caller.
void KYRDialog::setInfoLineText(const QString& text) {
    textEdit_infoline->show();
    textEdit_infoline->setHtml(text);
}

void KYRDialog::accept() {
    // Without a check the dialog accepts at once; a check that returns false keeps it open.
    // Rejecting is never checked.
    if (!m_inputCheck || m_inputCheck()) done(QDialog::Accepted);
}

void KYRDialog::setAllowResizing(bool allow) {
    // The fixed constraint holds the window at its layout's size hint, so a resize() has no
    // lasting effect while it is set. The size grip doubles as the stored state that
    // allowResizing() reads, so both must change together.
    layout()->setSizeConstraint(allow ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
    setSizeGripEnabled(allow);
}

bool KYRDialog::allowResizing() const { return isSizeGripEnabled(); }

void KYRDialog::setMessageBoxLogger(bool on) {
    m_messageBoxLogger = on;
    if (on) {
        countUp(Utils::LOG_WARNING);
    } else {
        countDown();
    }
}

// Leaves m_messageBoxLogger alone, so no destructor undoes it: the caller has to pair each true
// with a false.
void KYRDialog::SetMessageBoxLoggerActive(bool active, Utils::LogLevel level) {
    if (active) {
        countUp(level);
    } else {
        countDown();
    }
}
int KYRDialog::messageBoxLoggerCount() { return int(g_messageBoxLoggerLevels.size()); }

void KYRDialog::keyPressEvent(QKeyEvent* event) {
    // Swallowed here, because QDialog would click the default button on Return or keypad Enter.
    // Other keys, Escape among them, keep their usual effect.
    if (m_avoidCloseOnEnter && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The slot is a string as made by SLOT(), so a wrong name shows only at run time. The button box
// owns the returned button.
QPushButton* KYRDialog::AddApplyButton(const QObject* receiver, const char* slot) {
    auto* button = ButtonBox->addButton(QCoreApplication::translate("KYR::ClientGUI::KYRDialog", "Apply"),
                                        QDialogButtonBox::ApplyRole);
    connect(button, SIGNAL(clicked()), receiver, slot);
    return button;
}

}  // namespace KYR::ClientGUI
