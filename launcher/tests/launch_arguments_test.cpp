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

class LaunchArgumentsTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchArgumentsTest, TheChildGetsExactlyTheOptionsList) {
    const LaunchCase& c = GetParam();
    QTemporaryDir home;
    // The launcher's folder: blanks, both quotes, a dollar sign and non-ASCII letters.
    const QString folder = home.path() + QString::fromUtf8("/Programme mit \"Leer\" 'zeichen' $HOME äöü");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString launcher = folder + QStringLiteral("/KYRDesktop_launcher");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KYR_LAUNCHER_PROGRAM), launcher));
    ASSERT_TRUE(QFile::setPermissions(launcher, QFile::permissions(QStringLiteral(KYR_LAUNCHER_PROGRAM))));
    const QString programRecord = home.path() + QStringLiteral("/program.args");
    const QString helperRecord = home.path() + QStringLiteral("/depends.args");
    writeRecorder(folder + QStringLiteral("/KYRDesktop_3.16.2"), programRecord, c.childCrashes);
    writeRecorder(folder + QStringLiteral("/depends"), helperRecord, false);

    const QString config = home.path() + QStringLiteral("/config/Pemo softworks/KYR Desktop.conf");
    {
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("settings/config_debugMode"), c.debugMode);
    }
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
    ASSERT_TRUE(process.waitForFinished(120000));
    const std::string out = process.readAll().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(process.exitCode(), 0) << out;

    QStringList expected{QString::number(c.childArguments.size())};
    expected << c.childArguments;
    EXPECT_EQ(recorded(programRecord), expected) << out;
    if (c.childCrashes)
        EXPECT_EQ(recorded(helperRecord), expected) << out;
    else
        EXPECT_FALSE(QFileInfo::exists(helperRecord)) << "the helper runs only after a crash";
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/x")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, LaunchArgumentsTest,
    ::testing::Values(LaunchCase{"debug", true, false, {QStringLiteral("--debug")}},
                      LaunchCase{"plain", false, false, {}},
                      LaunchCase{"debugCrash", true, true, {QStringLiteral("--debug")}},
                      LaunchCase{"plainCrash", false, true, {}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
