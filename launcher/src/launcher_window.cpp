/*
 * Builds the start window by hand, moves its option states to and from QSettings, and runs the
 * desktop program as a child process. Settings flow from the store into checkable actions and
 * m_threadsToUse, and back before a start. StartApp drives the launch: it reads the options,
 * closes the window, saves, then blocks until the child ends and picks the next step from the
 * process error. The debug switch travels on the command line, while the other options reach a
 * reader through the store. QSettings is opened by application identity, so organization and
 * application names must be set before loading or saving.
 */
#include "launcher_window.h"

#include "kyr_gui/frame/about_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCommandLinkButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSpacerItem>

namespace KYR::AppLauncher {

namespace {
// Looks texts up in the "window_app_launcher" context, whereas tr() in the member functions uses
// the class's own context. A translation file needs entries under both.
QString formText(const char* text) { return QCoreApplication::translate("window_app_launcher", text); }
}  // namespace

QString desktopProgramName() {
    // The name carries the build's version, so launcher and program must come from matching
    // versions: 3, 16 and 2 give "KYRDesktop_3.16.2". No file suffix is added.
    return QStringLiteral("KYRDesktop_%1.%2.%3").arg(KYR_VERSION_MAJOR).arg(KYR_VERSION_MINOR).arg(KYR_VERSION_PATCH);
}

// Takes a copy of the launcher's environment at construction; later changes to the launcher's own
// environment do not reach this copy.
KYRDesktopProcess::KYRDesktopProcess() : m_environment(QProcessEnvironment::systemEnvironment()) {
    // ShowSplash is overloaded, so qOverload has to select the variant that takes the state. Being
    // virtual, it still reaches an override in a subclass.
    connect(this, &QProcess::stateChanged, this, qOverload<QProcess::ProcessState>(&KYRDesktopProcess::ShowSplash));
}

// Maps process states to the two splash hooks, which do nothing unless a subclass overrides them.
// A failed start goes from Starting to NotRunning without reaching Running, so NotRunning must
// hide the splash too.
void KYRDesktopProcess::ShowSplash(QProcess::ProcessState state) {
    if (state == QProcess::Starting)
        ShowSplash();
    else if (state == QProcess::NotRunning || state == QProcess::Running)
        HideSplash();
}

AppLauncherWindow::AppLauncherWindow(QObject*) { setupUi(); }

// Creates the widgets and actions, then sets texts, then connects signals. The actions are
// children of the window, which deletes them; the member pointers only refer to them.
void AppLauncherWindow::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("window_app_launcher"));
    resize(472, 322);
    setWindowIcon(QIcon(QStringLiteral(":/images/resources/logo_icon.png")));
    action_About = new QAction(QIcon(QStringLiteral(":/images/resources/logo_icon.png")), QString(), this);
    action_About->setObjectName(QStringLiteral("action_About"));
    actionDebug_mode = new QAction(this);
    actionDebug_mode->setObjectName(QStringLiteral("actionDebug_mode"));
    actionDebug_mode->setCheckable(true);
    actionWriteObjectArchives = new QAction(this);
    actionWriteObjectArchives->setObjectName(QStringLiteral("actionWriteObjectArchives"));
    actionWriteObjectArchives->setCheckable(true);
    actionWriteObjectArchives->setChecked(true);
    actionWriteSessionArchives = new QAction(this);
    actionWriteSessionArchives->setObjectName(QStringLiteral("actionWriteSessionArchives"));
    actionWriteSessionArchives->setCheckable(true);
    actionThreadsToUse = new QAction(this);
    actionThreadsToUse->setObjectName(QStringLiteral("actionThreadsToUse"));
    actionSortCaseSensitive = new QAction(this);
    actionSortCaseSensitive->setObjectName(QStringLiteral("actionSortCaseSensitive"));
    actionSortCaseSensitive->setCheckable(true);

    auto* centralwidget = new QWidget(this);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    auto* gridLayout_2 = new QGridLayout(centralwidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    // The -1 leaves the bottom margin at the style's default, while the zeros let the banner touch
    // the other three edges.
    gridLayout_2->setContentsMargins(0, 0, 0, -1);
    lbl_banner = new QLabel(centralwidget);
    lbl_banner->setObjectName(QStringLiteral("lbl_banner"));
    lbl_banner->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    lbl_banner->setMinimumSize(450, 110);
    QPalette palette;
    // All three colour groups are set so that the banner stays white when the window loses focus
    // or is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, Qt::white);
        palette.setBrush(group, QPalette::Window, Qt::white);
    }
    lbl_banner->setPalette(palette);
    // A label does not paint its own background by default; without this the white palette would
    // not show around the pixmap.
    lbl_banner->setAutoFillBackground(true);
    lbl_banner->setPixmap(QPixmap(QStringLiteral(":/images/resources/logo_banner.png")));
    lbl_banner->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout_2->addWidget(lbl_banner, 0, 0, 1, 1);
    gridLayout_2->addItem(new QSpacerItem(20, 30, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0, 1, 1);
    auto* gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Expanding spacers on both sides of the button share the spare width and keep it near the
    // middle.
    gridLayout->addItem(new QSpacerItem(98, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0, 1, 2);
    btn_startApp = new QCommandLinkButton(centralwidget);
    btn_startApp->setObjectName(QStringLiteral("btn_startApp"));
    gridLayout->addWidget(btn_startApp, 0, 2, 1, 1);
    gridLayout->addItem(new QSpacerItem(98, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3, 1, 1);
    gridLayout_2->addLayout(gridLayout, 2, 0, 1, 1);
    auto* lbl_spacer = new QLabel(centralwidget);
    lbl_spacer->setObjectName(QStringLiteral("lbl_spacer"));
    // This empty label has the stretch in its row and takes up spare height, so the banner and
    // button stay at the top when the window grows.
    QSizePolicy spacerPolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    spacerPolicy.setHorizontalStretch(1);
    spacerPolicy.setVerticalStretch(1);
    lbl_spacer->setSizePolicy(spacerPolicy);
    gridLayout_2->addWidget(lbl_spacer, 3, 0, 1, 1);
    setCentralWidget(centralwidget);

    auto* menubar = new QMenuBar(this);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(0, 0, 472, 21);
    auto* menu_Setup = new QMenu(menubar);
    menu_Setup->setObjectName(QStringLiteral("menu_Setup"));
    auto* menuOptions = new QMenu(menu_Setup);
    menuOptions->setObjectName(QStringLiteral("menuOptions"));
    auto* menu = new QMenu(menubar);
    menu->setObjectName(QStringLiteral("menu"));
    setMenuBar(menubar);
    menubar->addAction(menu_Setup->menuAction());
    menubar->addAction(menu->menuAction());
    menu_Setup->addAction(actionDebug_mode);
    menu_Setup->addAction(actionThreadsToUse);
    menu_Setup->addAction(menuOptions->menuAction());
    menuOptions->addAction(actionSortCaseSensitive);
    menuOptions->addSeparator();
    menuOptions->addAction(actionWriteObjectArchives);
    menuOptions->addAction(actionWriteSessionArchives);
    menuOptions->addSeparator();
    menu->addAction(action_About);

    // Must come after the actions and the button exist, since it dereferences them. The menus are
    // local variables it cannot reach, so their titles are set here.
    retranslateUi();
    menu_Setup->setTitle(formText("&Setup"));
    menuOptions->setTitle(formText("Options"));
    menu->setTitle(formText("?"));
    connect(btn_startApp, &QCommandLinkButton::clicked, this, &AppLauncherWindow::StartApp);
    connect(action_About, &QAction::triggered, this, &AppLauncherWindow::ShowAbout);
    connect(actionThreadsToUse, &QAction::triggered, this, &AppLauncherWindow::SetupThreadsToUse);
    QMetaObject::connectSlotsByName(this);
}

// Resets the thread action to a text without the number; call setThreadsToUse afterwards to show
// the count again.
void AppLauncherWindow::retranslateUi() {
    setWindowTitle(formText("KYR Desktop Launcher"));
    action_About->setText(formText("&About"));
    actionDebug_mode->setText(formText("Debug mode"));
    actionWriteObjectArchives->setText(formText("Write Object Archives"));
    actionWriteSessionArchives->setText(formText("Write Session Archives"));
    actionThreadsToUse->setText(formText("Threads to use ..."));
    actionThreadsToUse->setToolTip(formText("Maximal number of threads used by KYR Desktop. (This controls the number of "
                                      "paralell up/downloads from KYR Storage.)"));
    actionSortCaseSensitive->setText(formText("Sort case sensitive"));
    actionSortCaseSensitive->setToolTip(formText("Sort lists and table entries case sensitive (upper case before lower "
                                           "case) or not (case is ignored for sorting)"));
    btn_startApp->setText(formText("Start KYR Desktop"));
}

// Copies the store into the actions and the thread count, with a default for each missing key.
// Values are converted by QVariant without a range check: "8" gives 8, and text that is no valid
// int gives 0.
void AppLauncherWindow::LoadSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    actionSortCaseSensitive->setChecked(settings.value(QStringLiteral("config_sortCaseSensitive"), false).toBool());
    // The store holds "suppress" while the action says "write", so both archive values are negated
    // here and again in SaveSettings. A stored true unchecks the action. With no key, object
    // archives end up unchecked and session archives checked.
    actionWriteObjectArchives->setChecked(
        !settings.value(QStringLiteral("config_suppressWritingObjectArchives"), true).toBool());
    actionWriteSessionArchives->setChecked(
        !settings.value(QStringLiteral("config_suppressWritingSessionArchives"), false).toBool());
    setThreadsToUse(settings.value(QStringLiteral("threads_to_use"), 4).toInt());
    actionDebug_mode->setChecked(settings.value(QStringLiteral("config_debugMode"), false).toBool());
    settings.endGroup();
}

void AppLauncherWindow::SaveSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    settings.setValue(QStringLiteral("config_sortCaseSensitive"), actionSortCaseSensitive->isChecked());
    settings.setValue(QStringLiteral("config_suppressWritingObjectArchives"), !actionWriteObjectArchives->isChecked());
    settings.setValue(QStringLiteral("config_suppressWritingSessionArchives"), !actionWriteSessionArchives->isChecked());
    settings.setValue(QStringLiteral("threads_to_use"), m_threadsToUse);
    settings.setValue(QStringLiteral("config_debugMode"), actionDebug_mode->isChecked());
    settings.endGroup();
    // Writes the values out at once, because StartApp next blocks on a child that may read the
    // same store.
    settings.sync();
}

// Keeps the number and the menu text together: 8 shows "Threads to use (8) ...". The value is
// taken as given; the limits are in the input dialog.
void AppLauncherWindow::setThreadsToUse(int threads) {
    m_threadsToUse = threads;
    actionThreadsToUse->setText(tr("Threads to use (%1) ...").arg(threads));
}

void AppLauncherWindow::SetupThreadsToUse() {
    bool ok = false;
    // The dialog limits input to 2 through 20 in steps of 1. By the n-1 rule in its text, the
    // minimum of 2 still leaves one parallel operation. Cancelling clears ok and keeps the old
    // count; an accepted value reaches the store with the next SaveSettings.
    const int value = QInputDialog::getInt(
        this, tr("Threads to use"),
        tr("Setup the maximal number of threads used by KYR Desktop.\n\nWith this value you can control how many "
           "parallel downloads/uploads are made.\n(default: 5 threads)\n\n(n-threads allows n-1 parallel operations)"),
        m_threadsToUse, 2, 20, 1, &ok);
    if (ok) setThreadsToUse(value);
}

void AppLauncherWindow::ShowAbout() {
    auto* about = new dia_AboutKYR(this);
    about->exec();
    // The dialog is a child of the window, so without the delete each opening would leave another
    // one alive until the window goes.
    delete about;
}

// Blocks the caller until the child ends or fails to start, and reports nothing itself: callers
// read process.error() afterwards. The program path is used as given.
void AppLauncherWindow::startProgram(KYRDesktopProcess& process, const QString& program, bool debug) {
    process.setProcessEnvironment(process.environment());
    // The child's output goes straight to the launcher's own output and error streams instead of
    // being buffered in the process object.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Arguments go as a list with no shell in between, so blanks and quotes in the path need no
    // escaping.
    process.start(program, debug ? QStringList{QStringLiteral("--debug")} : QStringList(), QIODevice::ReadWrite);
    // -1 turns off the default 30 second timeout, which a desktop session would outlast.
    process.waitForFinished(-1);
}

void AppLauncherWindow::startDesktopProgram(KYRDesktopProcess& process, bool debug) {
    // Only the program beside the launcher is started, never one found on the search path.
    startProgram(process, QDir(QCoreApplication::applicationDirPath()).filePath(desktopProgramName()), debug);
}

namespace {
// After a crash the launcher starts the dependency checker, if one is installed beside it.
void startCrashHelper(const QStringList& arguments) {
    const QString helper = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("depends"));
    // Also false when the file does not exist, so a missing helper is passed over silently.
    if (!QFileInfo(helper).isExecutable()) return;
    QProcess process;
    process.start(helper, arguments);
    process.waitForFinished(-1);
}
}  // namespace

// Runs one launch from start to finish on the GUI thread. A child that ends by itself, even with a
// nonzero exit code, enters neither branch below.
void AppLauncherWindow::StartApp() {
    KYRDesktopProcess process;
    const bool debug = actionDebug_mode->isChecked();
    // Closing comes before the blocking start, so no unresponsive window stays on screen while the
    // program runs.
    close();
    SaveSettings();
    startDesktopProgram(process, debug);
    const QStringList arguments = debug ? QStringList{QStringLiteral("--debug")} : QStringList();
    if (process.error() == QProcess::Crashed) {
        startCrashHelper(arguments);
    } else if (process.error() == QProcess::FailedToStart) {
        // The window comes back as the parent for the message and the file dialog.
        show();
        QMessageBox::critical(this, tr("Executable not found."),
                              tr("KYR Desktop executable not found.\n\nPlease select the executable of KYR Desktop!"),
                              QMessageBox::Ok);
        const QString chosen = QFileDialog::getOpenFileName(this, tr("Specify executable"), QStringLiteral("."),
                                                            tr("executable (*)"));
        // An empty name means the user cancelled; nothing more is started and the launcher quits.
        if (!chosen.isEmpty()) {
            close();
            // The second attempt has its own process object, so its error is separate from the
            // first one's. If the chosen file fails to start as well, there is no further prompt.
            KYRDesktopProcess again;
            startProgram(again, chosen, debug);
            if (again.error() == QProcess::Crashed) startCrashHelper(arguments);
        }
    }
    // Ends the event loop on every path, including a cancelled file dialog, where the window is
    // still open. main then saves the settings once more.
    QCoreApplication::quit();
}

}  // namespace KYR::AppLauncher
