// The desktop program starts on the offscreen platform, shows its main window, exits cleanly and
// saves its settings into the shared store.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment quietEnvironment(const QTemporaryDir& home) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KYR_SANITIZER_SUPPRESSIONS));
    env.insert(QStringLiteral("KYR_DESKTOP_AUTOQUIT_MS"), QStringLiteral("300"));
    return env;
}

TEST(DesktopProgramTest, StartsShowsItsWindowAndExitsCleanly) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(quietEnvironment(home));
    program.start(QStringLiteral(KYR_DESKTOP_PROGRAM), {QStringLiteral("--terminal_log")});
    ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("KYR Desktop 3.16.2 (rev "))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Application settings saved."))) << out.toStdString();

    QSettings settings(home.path() + QStringLiteral("/config/Pemo softworks/KYR Desktop.conf"), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("version_major")).toInt(), 3);
    EXPECT_EQ(settings.value(QStringLiteral("version_minor")).toInt(), 16);
    EXPECT_TRUE(settings.value(QStringLiteral("settings/config_suppressWritingObjectArchives")).toBool());
}

TEST(DesktopProgramTest, DebugOptionWritesALogFileIntoTheDataFolder) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(quietEnvironment(home));
    program.start(QStringLiteral(KYR_DESKTOP_PROGRAM), {QStringLiteral("--debug")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // Qt names several data locations here, so the data folder falls back to the home folder.
    QDir logs(home.path() + QStringLiteral("/kyr-desktop/logs"));
    EXPECT_FALSE(logs.entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
}

// Only "--debug" and "--terminal_log", each as a whole word, are options; every other argument,
// one that merely looks like them or carries blanks, quotes or non-ASCII letters, is ignored.
TEST(DesktopProgramTest, OtherArgumentsAreIgnoredAndOnlyTheWholeOptionNamesCount) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(quietEnvironment(home));
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(KYR_DESKTOP_PROGRAM),
                  {QStringLiteral("--terminal_log"), QStringLiteral("--debug=1"), QStringLiteral("-debug"),
                   QStringLiteral("--DEBUG"), QStringLiteral("--debug "), QStringLiteral("--unknown"),
                   QString::fromUtf8("Wert mit \"Anführung\" und 'Blank'"), QStringLiteral("$(touch x)")});
    ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    // The terminal shows the status lines, not the debug ones, and no log file is made.
    EXPECT_TRUE(out.contains(QStringLiteral("KYR Desktop 3.16.2 (rev "))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("App data path: "))) << out.toStdString();
    EXPECT_FALSE(QDir(home.path() + QStringLiteral("/kyr-desktop/logs")).exists());
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/x")));
}

// A damaged or hand-edited settings file: values of the wrong kind, numbers beyond any range,
// serialised values that do not decode, an array size far beyond its elements and a data root
// that is a file. The program starts, says that it logs without a file, sizes its pool within
// its bounds, ends normally and writes settings that read back.
TEST(DesktopProgramTest, ADamagedSettingsFileIsReadWithoutACrash) {
    QTemporaryDir home;
    const QString notAFolder = home.path() + QStringLiteral("/plain file");
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString config = home.path() + QStringLiteral("/config/Pemo softworks/KYR Desktop.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(config).path()));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\n"
                   "version_major=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5garbage)\n"
                   "version_minor=@Variant(\\0\\0\\0\\n\\xff\\xff\\xff\\xf0)\n"
                   "[settings]\n"
                   "threads_to_use=99999999999999999999\n"
                   "config_appDataPath=\"" + notAFolder.toUtf8() + "\"\n"
                   "config_sortCaseSensitive=@Variant(\\0\\0\\0\\x1)\n"
                   "config_suppressWritingObjectArchives=maybe\n"
                   "config_lastUsedSaveToPath=@ByteArray(\\xff\\xfe)\n"
                   "config_lastUsedCertPath=a, b, c\n"
                   "config_replaceStoredTemplateFiles=\n"
                   "[widgetStates]\n"
                   "clientMainWindowGeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0\\xff\\xff\\xff\\xff)\n"
                   "clientMainWindowState=@ByteArray(garbage)\n"
                   "[LatestEndPointsKyr3]\n"
                   "size=300000\n"
                   "1\\host_ip=geo.example\n"
                   "1\\host_port=999999999999\n"
                   "1\\lastUsed=@Variant(\\0\\0\\0\\x10\\xff)\n"
                   "2\\host_pwd=@ByteArray(\\x1)\n");
    }
    QProcess program;
    program.setProcessEnvironment(quietEnvironment(home));
    program.start(QStringLiteral(KYR_DESKTOP_PROGRAM), {QStringLiteral("--debug"), QStringLiteral("--terminal_log")});
    ASSERT_TRUE(program.waitForFinished(120000)) << program.errorString().toStdString();
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Can not create log file. Logging disabled. Reason: "))) << out.toStdString();
    const QRegularExpression threads(QStringLiteral("This application uses (\\d+) threads on "));
    const auto match = threads.match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    EXPECT_GE(match.captured(1).toInt(), 2);
    EXPECT_LE(match.captured(1).toInt(), 8);
    EXPECT_TRUE(out.contains(QStringLiteral("Application settings saved."))) << out.toStdString();

    QSettings settings(config, QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.value(QStringLiteral("version_major")).toInt(), 3);
    EXPECT_EQ(settings.value(QStringLiteral("settings/config_appDataPath")).toString(), notAFolder);
    EXPECT_LE(settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3")), 2);
    settings.endArray();
}

}  // namespace
