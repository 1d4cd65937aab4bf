// The desktop program: application object, main window, event loop; settings are saved and the
// server connections dropped when the loop ends.

#include "kyr_gui/application.h"
#include "kyr_gui/catalog.h"
#include "kyr_gui/main_window.h"

#include "kyr_api-3/console.h"

#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <memory>

namespace {

// For automated runs only: the program closes its window after this many milliseconds.
void scheduleAutomaticQuit(QWidget& window) {
    const QByteArray value = qgetenv("KYR_DESKTOP_AUTOQUIT_MS");
    bool ok = false;
    const int ms = value.toInt(&ok);
    if (ok && ms >= 0) QTimer::singleShot(ms, &window, [&window] { window.close(); });
}

int run(int argc, char** argv) {
    KYR::KYRDesktop app(argc, argv);
    app.LoadSettings();
    try {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        KYR::Utils::Console::SendDebug("locale set to: " + std::locale().name());
    } catch (...) {
        KYR::Utils::Console::SendDebug("Setting locale failed!");
    }
    auto window = std::make_unique<KYR::ClientGUI::QtClientMainWindow>();
    KYR::ClientGUI::Catalog::getInstance()->setMainWidget(window.get());
    app.setMainWindow(window.get());
    app.printVersionInfo();
    app.setupGdal();
    window->LoadApplicationSettings();
    window->updateWindowTitle();
    window->show();
    scheduleAutomaticQuit(*window);
    const int result = app.exec();
    window->SaveApplicationSettings();
    app.SaveSettings();
    KYR::ClientGUI::Catalog::getInstance()->dropConnections();
    KYR::ClientGUI::Catalog::getInstance()->setMainWidget(nullptr);
    window.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Exception catched: " << std::endl << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception catched. " << std::endl;
    }
    // An exception that reached this point ended the program abnormally.
    return EXIT_FAILURE;
}
