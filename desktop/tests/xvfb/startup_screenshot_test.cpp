// The start-up path of scripts/run on a virtual display (run under xvfb-run): the stand-in server
// with the demo user's feature classes, and the desktop program connected to it with those classes
// listed. The test takes a screenshot of the display once the program has listed them and keeps it
// beside the build (KYR_STARTUP_SCREENSHOT).

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment runEnvironment(const QTemporaryDir& home) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    // A bound on the run should the test not get to stop it.
    env.insert(QStringLiteral("KYR_DESKTOP_AUTOQUIT_MS"), QStringLiteral("120000"));
    // X libraries that Qt loads at run time keep allocations the leak checker cannot attribute;
    // leaks of the program are checked by its offscreen tests.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

/// The number of different colours in the picture, counted on a grid.
int coloursIn(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

TEST(DesktopStartupOnXvfb, MainWindowConnectsToTheStandInAndListsTheDemoFeatureClasses) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run this test under xvfb-run";
    int argc = 1;
    char name[] = "startup_screenshot_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage before = screen->grabWindow(0).toImage();

    QTemporaryDir home;
    QProcess run;
    run.setProcessEnvironment(runEnvironment(home));
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral(KYR_RUN_SCRIPT), {QStringLiteral("--no-build"), QStringLiteral("--build-dir"),
                                                QStringLiteral(KYR_BUILD_DIR)});
    ASSERT_TRUE(run.waitForStarted(10000)) << run.errorString().toStdString();

    // Wait for the program to list the feature classes it read from the server.
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    auto done = [&output] { return output.contains("Feature classes listed:") && output.contains("[STATUS] Connected."); };
    while (!done() && clock.elapsed() < 120000 && run.state() == QProcess::Running) {
        run.waitForReadyRead(500);
        output += run.readAll();
    }
    const std::string text = output.toStdString();
    ASSERT_TRUE(output.contains("Feature classes listed:")) << text;
    // The window paints the list it has just filled.
    QThread::msleep(1500);
    QCoreApplication::processEvents();
    const QImage shot = screen->grabWindow(0).toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_STARTUP_SCREENSHOT))) << KYR_STARTUP_SCREENSHOT;

    const auto listed = text.substr(text.find("Feature classes listed:"));
    const std::string line = listed.substr(0, listed.find('\n'));
    for (const char* cls : {".boreholes", ".faults", ".horizons"}) EXPECT_NE(line.find(cls), std::string::npos) << line;
    EXPECT_NE(text.find("Connected KYR Storage version is 3.16.0"), std::string::npos) << text;
    EXPECT_NE(text.find("[STATUS] Connected."), std::string::npos) << text;

    // The screenshot shows a drawn window: many more colours than the empty display had.
    EXPECT_EQ(shot.size(), screen->size() * screen->devicePixelRatio());
    EXPECT_GT(coloursIn(shot), coloursIn(before) + 10);

    // Stopping the script stops the program and the server.
    run.terminate();
    EXPECT_TRUE(run.waitForFinished(30000));
}

}  // namespace
