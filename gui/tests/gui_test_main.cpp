// The GUI tests run on Qt's offscreen platform with settings, data and credentials kept under a
// temporary home, so no test touches the user's own files.

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/task.h"

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <QThreadPool>

#include <execinfo.h>
#include <unistd.h>

// Qt 5.15's offscreen platform plugin never frees its screen; those leaks belong to Qt. The jobs
// over the server connection talk TLS: gRPC finishes its shutdown on a thread of its own, and when
// the program exits first the TLS state that thread still holds (allocated inside OpenSSL) is
// reported as leaked; those blocks belong to gRPC's teardown.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\n"
           "leak:libQt5XcbQpa.so\nleak:libxcb.so\nleak:libX11.so\nleak:libdbus-1.so\nleak:libfontconfig.so\nleak:libcrypto.so\nleak:libssl.so\n";
}

namespace {

QtMessageHandler previousHandler = nullptr;

// A type name registered for a second type gives queued arguments and spied signals a type id
// that values of the declared type do not convert from: such a registration fails the test.
void failOnConflictingTypeNames(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QMetaType::registerTypedef")))
        ADD_FAILURE() << message.toStdString();
    if (previousHandler != nullptr) previousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The task manager lives as long as the program and keeps the rows of failed tasks until they
// are dismissed; a test's failed tasks are dismissed after it, so that the next test starts with
// an empty task list, as it does in a process of its own.
class DismissFailedTasks : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        auto* manager = KYR::ClientGUI::TaskManager::existingInstance();
        if (manager == nullptr) return;
        for (int row = manager->rowCount() - 1; row >= 0; --row) {
            const QModelIndex index = manager->index(row, 0);
            if (manager->data(index, KYR::ClientGUI::TaskManager::kFailedRole).toBool())
                manager->DismissFailedTask(index);
        }
    }
};

// The drain before the program's end marks the program as ending for good (the last save of the
// passwords is then written where it is asked, not as a task): a test that drains takes the mark
// back after it, so that the next test's tasks run on the pool, as they do in a process of its own.
class EndDrain : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { KYR::ClientGUI::TaskManager::endDrain(); }
};

// Windows and dialogs remember their sizes and dock layouts in the settings: a test starts with
// the settings the program had when the tests began, as it does in a process of its own.
class RestoreSettings : public testing::EmptyTestEventListener {
public:
    RestoreSettings() {
        QSettings settings;
        for (const QString& key : settings.allKeys()) m_initial[key] = settings.value(key);
    }

private:
    void OnTestEnd(const testing::TestInfo&) override {
        QSettings settings;
        settings.clear();
        for (const auto& [key, value] : m_initial) settings.setValue(key, value);
        settings.sync();
    }
    std::map<QString, QVariant> m_initial;
};

// A test program that aborts (glibc's allocator finding memory freed twice as the program ends,
// say) first writes the aborting thread's stack, so that a failure seen once names where it
// happened.
void writeStackAndAbort(int signal) {
    static const char head[] = "aborted; the stack of the aborting thread:\n";
    (void)!::write(2, head, sizeof head - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), 2);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void writeStackOnAbort() {
    void* frame[1];
    (void)::backtrace(frame, 1);  // loads the unwinder now: the handler must not allocate
    std::signal(SIGABRT, writeStackAndAbort);
}

}  // namespace

int main(int argc, char** argv) {
    writeStackOnAbort();
    testing::InitGoogleTest(&argc, argv);
    previousHandler = qInstallMessageHandler(failOnConflictingTypeNames);
    testing::UnitTest::GetInstance()->listeners().Append(new DismissFailedTasks);
    testing::UnitTest::GetInstance()->listeners().Append(new EndDrain);
    QTemporaryDir home;
    // The framed-window tests run on an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb).
    const QByteArray platform = qgetenv("KYR_GUI_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    // The program's own application object: identity, settings and the last catch of events.
    KYR::KYRDesktop app(argc, argv);
    KYR::ClientGUI::PasswordStore::setInstance(std::make_shared<KYR::ClientGUI::MemoryPasswordStore>());
    testing::UnitTest::GetInstance()->listeners().Append(new RestoreSettings);
    const int result = RUN_ALL_TESTS();
    // A background task still running on the pool when the program ends would free what static
    // destruction frees too: the tasks are stopped and the pool drained before the objects go.
    if (auto* manager = KYR::ClientGUI::TaskManager::existingInstance()) manager->InterruptAllAndWait(30000);
    QThreadPool::globalInstance()->waitForDone(30000);
    return result;
}
