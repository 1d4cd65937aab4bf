// The desktop program: application object, main window, event loop; settings are saved and the
// server connections dropped when the loop ends.

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/admin/script_dialog.h"
#include "kyr_gui/sections/section_renderer.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/core_file_operations.h"
#include "kyr_api-3/grpc_network.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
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

// For runs against a known server (scripts/run): with KYR_DESKTOP_SERVER ("host:port") set, the
// connection form is filled from KYR_DESKTOP_USER, KYR_DESKTOP_PASSWORD and KYR_DESKTOP_CA_FILE
// and the program connects at start. The password comes from the environment, never from the
// command line, which other users can read. Once the feature classes are listed, one console line
// names them.
void connectFromEnvironment(KYR::ClientGUI::QtClientMainWindow& window) {
    const QString server = qEnvironmentVariable("KYR_DESKTOP_SERVER");
    if (server.isEmpty()) return;
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        KYR::Utils::Console::SendError("KYR_DESKTOP_SERVER must be host:port, not " + server.toStdString() + ".");
        return;
    }
    window.edt_host->setText(server.left(colon));
    window.edt_port->setText(server.mid(colon + 1));
    window.edt_HTTPUSR->setText(qEnvironmentVariable("KYR_DESKTOP_USER"));
    window.edt_HTTPPWD->setText(qEnvironmentVariable("KYR_DESKTOP_PASSWORD"));
    const QString ca = qEnvironmentVariable("KYR_DESKTOP_CA_FILE");
    window.cbx_Cert->setChecked(!ca.isEmpty());
    window.edt_Cert->setText(ca);
    QTimer::singleShot(0, &window, [&window] {
        try {
            window.connect();
        } catch (const std::exception& e) {
            KYR::Utils::Console::SendError(std::string("Can not connect. Reason: ") + e.what());
            return;
        }
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
            const int rows = window.tbl_featureList->rowCount();
            if (rows == 0) return;
            std::string listed;
            for (int row = 0; row < rows; ++row) {
                if (const auto* item = window.tbl_featureList->item(row, 1)) {
                    listed += (listed.empty() ? "" : ", ") + item->text().toStdString();
                }
            }
            KYR::Utils::Console::Send("Feature classes listed: " + listed);
            poll->deleteLater();
        });
        poll->start(100);
    });
}

// How often the end of the program says that it still waits for background tasks to stop.
constexpr int kExitWaitMs = 30000;

int run(int argc, char** argv) {
    KYR::KYRDesktop app(argc, argv);
    // Connections opened from the connection form reach the storage server over gRPC.
    KYR::ClientUtils::GrpcNetwork::installAsConnectionFactory();
    KYR::ClientGUI::dia_execSQLScript::installAsScriptRunner();
    // Sections, maps and boreholes are cut by the connection and drawn here.
    KYR::ClientGUI::installSectionRenderer();
    // Attributes of a profile's files are matched by hand in the upload tools' dialog.
    KYR::ClientGUI::BrowseGeologicalProfileWidget::setAttributeMatcher(
        KYR::ClientGUI::BrowseGeologicalProfileWidget::matchAttributesDialog());
    // Local files (SEG-Y scans, feature file headers) are read by the core.
    KYR::ClientUtils::FileOperations::install(KYR::ClientUtils::makeCoreFileOperations());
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
    connectFromEnvironment(*window);
    scheduleAutomaticQuit(*window);
    const int result = app.exec();
    // A background task still on the pool would use the connections and the window freed below:
    // the tasks are stopped, the calls still waiting for the server ended and the pools drained
    // first; the log says why the program waits.
    const auto waiting = [] { KYR::Utils::Console::SendWarning("Waiting for the background tasks to end before closing."); };
    const bool drained = KYR::KYRDesktop::EndBackgroundWork(kExitWaitMs, waiting);
    window->SaveApplicationSettings();
    app.SaveSettings();
    if (!drained) {
        // A task that ignored its Stop past the bound still uses what the lines below free: the
        // program ends without freeing anything.
        KYR::Utils::Console::SendError("A background task did not end; the program ends without waiting for it.");
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(result);
    }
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
