// The launcher writes its options into the shared store and starts the desktop program beside
// it, which reads them and ends by itself here.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(LauncherTest, StartsTheDesktopProgramWithTheStoredOptions) {
    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/config/Pemo softworks/KYR Desktop.conf");
    {
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("settings/threads_to_use"), 20);
        settings.setValue(QStringLiteral("settings/config_debugMode"), true);
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KYR_SANITIZER_SUPPRESSIONS));
    env.insert(QStringLiteral("KYR_LAUNCHER_AUTOSTART"), QStringLiteral("1"));
    env.insert(QStringLiteral("KYR_DESKTOP_AUTOQUIT_MS"), QStringLiteral("300"));
    env.insert(QStringLiteral("PATH"), home.path());  // the program must not come from the search path
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(QStringLiteral(KYR_LAUNCHER_PROGRAM), {QStringLiteral("--ignored")});
    ASSERT_TRUE(launcher.waitForFinished(120000));
    const std::string out = launcher.readAll().toStdString();
    EXPECT_EQ(launcher.exitCode(), 0) << out;

    QSettings settings(config, QSettings::IniFormat);
    // Written by the launcher before the start, kept by the program.
    EXPECT_EQ(settings.value(QStringLiteral("settings/threads_to_use")).toInt(), 20);
    EXPECT_FALSE(settings.value(QStringLiteral("settings/config_suppressWritingSessionArchives")).toBool());
    // Written by the desktop program when it ended.
    EXPECT_EQ(settings.value(QStringLiteral("version_patch")).toInt(), 2) << out;
    // Started with "--debug": the program logged into its data folder.
    EXPECT_TRUE(QDir(home.path() + QStringLiteral("/kyr-desktop/logs")).exists()) << out;
}

}  // namespace
