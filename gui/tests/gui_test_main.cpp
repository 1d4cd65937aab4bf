// The GUI tests run on Qt's offscreen platform with settings, data and credentials kept under a
// temporary home, so no test touches the user's own files.

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/endpoint_model.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Qt 5.15's offscreen platform plugin never frees its screen; those leaks belong to Qt. The jobs
// over the server connection talk TLS: gRPC finishes its shutdown on a thread of its own, and when
// the program exits first the TLS state that thread still holds (allocated inside OpenSSL) is
// reported as leaked; those blocks belong to gRPC's teardown.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\n"
           "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libcrypto.so\nleak:libssl.so\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    // The program's own application object: identity, settings and the last catch of events.
    KYR::KYRDesktop app(argc, argv);
    KYR::ClientGUI::PasswordStore::setInstance(std::make_shared<KYR::ClientGUI::MemoryPasswordStore>());
    return RUN_ALL_TESTS();
}
