// The launcher starts the program beside it with the argument list that its options give, passed
// as a list: a folder name with blanks, quotes or non-ASCII letters changes nothing, and the
// launcher's own command line never reaches the child. A crash of the child starts the helper
// beside it with the same list.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// A stand-in for the desktop program (or the crash helper): writes its arguments, one a line and
// after a first line with their count, into `record`, then exits, or crashes when asked to.
void writeRecorder(const QString& path, const QString& record, bool crash) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QTextStream out(&file);
    out << "#!/bin/sh\n"
        << "record='" << record << "'\n"
        << "echo \"$#\" > \"$record\"\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$record\"; done\n"
        << (crash ? "kill -SEGV $$\n" : "exit 0\n");
    out.flush();
    file.close();
    ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

QStringList recorded(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<not started>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

struct LaunchCase {
    const char* name;
    bool debugMode;
    bool childCrashes;
    QStringList childArguments;  // what the desktop program and (after a crash) the helper get
};

void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class LaunchArgumentsTest : public ::testing::TestWithParam<LaunchCase> {};

// A launcher copied into a folder whose name holds blanks, both quotes, a dollar sign and
// non-ASCII letters, with recorders as the desktop program and the crash helper beside it.
struct LauncherFolder {
    QTemporaryDir home;
    QString folder = home.path() + QString::fromUtf8("/Programme mit \"Leer\" 'zeichen' $HOME äöü");
    QString launcher = folder + QStringLiteral("/KYRDesktop_launcher");
    QString programRecord = home.path() + QStringLiteral("/program.args");
    QString helperRecord = home.path() + QStringLiteral("/depends.args");
    QString config = home.path() + QStringLiteral("/config/Pemo softworks/KYR Desktop.conf");

    void create(bool childCrashes) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(config).path()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KYR_LAUNCHER_PROGRAM), launcher));
        ASSERT_TRUE(QFile::setPermissions(launcher, QFile::permissions(QStringLiteral(KYR_LAUNCHER_PROGRAM))));
        writeRecorder(folder + QStringLiteral("/KYRDesktop_3.16.2"), programRecord, childCrashes);
        writeRecorder(folder + QStringLiteral("/depends"), helperRecord, false);
    }

    // Runs the launcher with the start button pressed; the output when it did not end normally
    // with 0, else empty.
    std::string run() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KYR_SANITIZER_SUPPRESSIONS));
        env.insert(QStringLiteral("KYR_LAUNCHER_AUTOSTART"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(home.path());
        // The launcher's own command line, with an option of the desktop program among it, is ignored.
        process.start(launcher, {QStringLiteral("--debug"), QStringLiteral("--terminal_log"),
                                 QString::fromUtf8("Wert mit \"Anführung\" und ; Blank"), QStringLiteral("$(touch x)")});
        if (!process.waitForFinished(120000)) return "the launcher did not end";
        const std::string out = process.readAll().toStdString();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return "exit " + std::to_string(process.exitCode()) + ": " + out;
        return {};
    }
};

TEST_P(LaunchArgumentsTest, TheChildGetsExactlyTheOptionsList) {
    const LaunchCase& c = GetParam();
    LauncherFolder f;
    ASSERT_NO_FATAL_FAILURE(f.create(c.childCrashes));
    {
        QSettings settings(f.config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("settings/config_debugMode"), c.debugMode);
    }
    const std::string failed = f.run();
    EXPECT_EQ(failed, std::string());

    QStringList expected{QString::number(c.childArguments.size())};
    expected << c.childArguments;
    EXPECT_EQ(recorded(f.programRecord), expected);
    if (c.childCrashes)
        EXPECT_EQ(recorded(f.helperRecord), expected);
    else
        EXPECT_FALSE(QFileInfo::exists(f.helperRecord)) << "the helper runs only after a crash";
    EXPECT_FALSE(QFileInfo::exists(f.folder + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(f.home.path() + QStringLiteral("/x")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, LaunchArgumentsTest,
    ::testing::Values(LaunchCase{"debug", true, false, {QStringLiteral("--debug")}},
                      LaunchCase{"plain", false, false, {}},
                      LaunchCase{"debugCrash", true, true, {QStringLiteral("--debug")}},
                      LaunchCase{"plainCrash", false, true, {}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// A damaged or hand-edited store: values of the wrong kind, a number beyond any range and
// serialised values that do not decode. The launcher reads them as Qt converts them, starts the
// program without "--debug" and writes back values of the right kinds.
TEST(LaunchSettingsTest, ADamagedStoreIsReadWithoutACrashAndWrittenBackInItsKinds) {
    LauncherFolder f;
    ASSERT_NO_FATAL_FAILURE(f.create(false));
    {
        QFile file(f.config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[settings]\n"
                   "threads_to_use=99999999999999999999\n"
                   "config_debugMode=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5garbage)\n"
                   "config_sortCaseSensitive=@Variant(\\0\\0\\0\\x1)\n"
                   "config_suppressWritingObjectArchives=@ByteArray()\n"
                   "config_suppressWritingSessionArchives=a, b\n");
    }
    EXPECT_EQ(f.run(), std::string());
    EXPECT_EQ(recorded(f.programRecord), QStringList{QStringLiteral("0")});
    QSettings settings(f.config, QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    bool isNumber = false;
    settings.value(QStringLiteral("settings/threads_to_use")).toInt(&isNumber);
    EXPECT_TRUE(isNumber) << settings.value(QStringLiteral("settings/threads_to_use")).toString().toStdString();
    for (const char* key : {"config_debugMode", "config_sortCaseSensitive", "config_suppressWritingObjectArchives",
                            "config_suppressWritingSessionArchives"}) {
        const QString text = settings.value(QStringLiteral("settings/") + QLatin1String(key)).toString();
        EXPECT_TRUE(text == QLatin1String("true") || text == QLatin1String("false")) << key << ": " << text.toStdString();
    }
}

}  // namespace
