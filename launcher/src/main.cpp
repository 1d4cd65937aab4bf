// The launcher: sets start options and starts the desktop program beside it.

#include "launcher_window.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    // The launcher has no options of its own; its command line is ignored.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Pemo softworks"));
    QApplication::setApplicationName(QStringLiteral("KYR Desktop"));
    QApplication::setOrganizationDomain(QStringLiteral("kyr-desktop.example"));
    KYR::AppLauncher::AppLauncherWindow window(&app);
    window.LoadSettings();
    window.setWindowTitle(QStringLiteral("KYR Desktop Launcher %1.%2.%3")
                              .arg(KYR_VERSION_MAJOR, 0, 10)
                              .arg(KYR_VERSION_MINOR, 0, 10)
                              .arg(KYR_VERSION_PATCH, 0, 10));
    window.show();
    // For automated runs only: press the start button as soon as the loop runs.
    if (qEnvironmentVariableIsSet("KYR_LAUNCHER_AUTOSTART"))
        QTimer::singleShot(0, &window, &KYR::AppLauncher::AppLauncherWindow::StartApp);
    const int result = app.exec();
    window.SaveSettings();
    return result;
}
