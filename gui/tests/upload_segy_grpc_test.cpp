// SEG-Y uploads as a user makes them, against the stand-in over TLS: the table's "Upload to
// Class" entry of a 3D seismic class, a 2D seismic class and a point class, the file dialog, the
// wizard with its SEG-Y settings dialog, the commit message typed and "Upload All" pressed; the
// stand-in then holds the grid, the line or the points at the file's coordinates, unlocked, under
// the typed commit.

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "class_table_support.h"
#include "conformance.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "screenshot_support.h"
#include "segy_fixture.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>


namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

// True while TaskManager counts no running task. That also holds before a task has started, so the
// waits below pair it with a result they can see, such as a row in the wizard's model, a wizard
// that is gone or a file in a folder.
bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

// Checks that a user could press the widget before pressing it, because a synthetic event alone
// would not show that a button was hidden or greyed out. The ASSERT macros return from this
// function only, so the calling test runs on to its next line after a failure here.
void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton);
}

/// The table row of the class named `name`; -1 when the table lists none.
int rowOfClass(QtClientMainWindow& window, const std::string& name) {
    for (int row = 0; row < window.tbl_featureList->rowCount(); ++row) {
        // GetFeatureClassOfRow throws std::out_of_range for a row it has no class for. Catching it
        // inside the loop skips that row and lets the search go on to the ones below.
        try {
            if (window.GetFeatureClassOfRow(row).getName() == name) return row;
        } catch (const std::out_of_range&) {
        }
    }
    return -1;
}

// Each case runs the whole path in one shared window: choose the file, select the object, accept
// the settings, commit, then check the result through the separate `admin` connection. The cases
// run in sequence and each must end with its wizard deleted, since the next one finds its own
// wizard by type among the window's children.
TEST(SegyUploadOverGrpcTest, AFileGoesThroughItsSettingsAndUpAsAGridALineOrPoints) {
    struct Case {
        const char* className;
        GT type;
        // Stem of the file in the temporary directory: "3d" stands for "3d.sgy". The stored
        // feature is expected to be named after the file, extension included.
        const char* file;
        // Whether the SEG-Y button is expected to show for the object. It is false for the point
        // class although that case reads a SEG-Y file too.
        bool settingsDialog;
        std::vector<const char*> corners;  // coordinates the stored geometry holds
    };
    // The file "2d" serves two cases, so the class chosen in the table decides whether its traces
    // become a line or points. The line is checked at its two ends, the points also at the one
    // between them, 45040 67820.
    const std::vector<Case> cases = {
        // The grid's origin lies at its first inline and crossline number (100, 20) along the axes.
        {"volume", GT::Segy3D, "3d", true,
         {"AXIS_O 42500 67550 0", "AXIS_U 25 0 0", "AXIS_V 0 12.5 0", "AXIS_MIN 100 20 0", "AXIS_N 4 3 6"}},
        {"seismic line", GT::Segy2D, "2d", true, {"45000 67800", "45090 67845"}},
        {"shot points", GT::PointSet, "2d", false, {"45000 67800", "45040 67820", "45090 67845"}},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    std::map<std::string, FeatureClassDescPtr> classes;
    // The classes are created before the window connects because rowOfClass is later asked for
    // their rows without a wait. The returned descriptors are kept for their ids and for listing
    // the features at the end.
    for (const auto& c : cases) {
        FeatureClassDetailedDesc definition;
        definition.name = c.className;
        definition.setGeomtype(c.type);
        classes[c.className] = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(classes[c.className]) << c.className;
    }
    // Holds the script, the SEG-Y files and the downloads, and deletes them when it goes out of
    // scope. It is declared before the window and so outlives it.
    QTemporaryDir dir;
    const std::string script = dir.filePath(QStringLiteral("make_segy.py")).toStdString();
    // Both files are made once, under the stems that Case::file refers to.
    for (const char* kind : {"3d", "2d"})
        ASSERT_TRUE(KYR::ClientGUI::testing::makeSegyFile(script, kind, dir.filePath(QString::fromLatin1(kind) + ".sgy").toStdString()));

    // Answers the file dialogs from queued answers and records what was asked and which messages
    // were shown, so no modal dialog stops the test. Being declared before the window, it is still
    // there while the window is destroyed.
    PrompterScope prompter;
    StandInMainWindow window;
    // The callback ignores the end point it is given and hands out a fork of `admin`, so the
    // address and login below do not decide which server is reached. The test keeps `admin` itself
    // for its own checks.
    ASSERT_TRUE(window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                               {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                QStringLiteral("admin-password")},
                               30000, QSize(1200, 800)));
    window->show();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const QString file = dir.filePath(QString::fromLatin1(c.file) + ".sgy");
        // "Upload to Class" from the table's menu of the class's row.
        const int row = rowOfClass(*window.get(), c.className);
        ASSERT_GE(row, 0);
        auto* table = window->tbl_featureList;
        // The menu is set up for the centre of the row's cell in column 1, as if the user had
        // clicked there, but it is not opened. The action's enabled state is therefore checked
        // after this call and the action is triggered directly.
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
        ASSERT_TRUE(window->action_UploadToFeatureClass->isEnabled());
        // The answer has to be queued before the action is triggered, because the file is asked
        // for during trigger(): the count of recorded file dialogs is compared right after it,
        // without a wait.
        prompter->fileListAnswers = {{QStringList{file}, QString()}};
        // The recorded dialogs pile up over the cases, so the check is for exactly one more than
        // before and not for a fixed number.
        const std::size_t asked = prompter->files.size();
        window->action_UploadToFeatureClass->trigger();
        ASSERT_EQ(prompter->files.size(), asked + 1);
        // The file dialog offers the class's files.
        EXPECT_EQ(prompter->files.back().caption.toStdString(), std::string("Upload into admin.") + c.className);
        if (c.type != GT::PointSet) {
            EXPECT_TRUE(prompter->files.back().filter.contains(QStringLiteral("*.sgy")));
        }

        UploadWizard2* wizard = nullptr;
        // The wizard is looked up again on each try, since it appears only after the action has
        // run. Its model must hold the file's single object and no task may still be running,
        // otherwise the checks below would read a half-filled list.
        ASSERT_TRUE(waitFor([&] {
            wizard = window->findChild<UploadWizard2*>();
            return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
        }, 30000));
        // QPointer turns null when the wizard is deleted. The wait after the upload uses this to
        // see that the wizard has closed, which the raw pointer could not tell.
        QPointer<UploadWizard2> guard(wizard);
        EXPECT_EQ(wizard->parentWidget(), window.get());

        // The object comes for the chosen class, as the file's grid, line or points.
        auto* list = wizard->listView_objectSelection;
        const QModelIndex first = wizard->getModel()->index(0, 0);
        // The click goes to the viewport because an item view takes its mouse events there, and
        // visualRect gives positions in viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        ASSERT_TRUE(wizard->getSelectionModel()->isSelected(first));
        const auto info = wizard->getModel()->IndexToUploadInfo(first);
        ASSERT_TRUE(info->targetClass);
        // Ids are compared and not pointers, so the wizard may hold a descriptor object of its own
        // for the class.
        EXPECT_EQ(info->targetClass->getId(), classes[c.className]->getId());
        EXPECT_EQ(wizard->getModel()->IndexToGeometry(first)->getGeometryType(), c.type);

        // The SEG-Y settings dialog opens on the file's scan and is accepted as it stands.
        EXPECT_EQ(wizard->m_statistics->btn_SEGY->isVisible(), c.settingsDialog);
        if (c.settingsDialog) {
            click(wizard->m_statistics->btn_SEGY);
            QPointer<SEGYSettingsDialog> settings;
            // The dialog need not be there when click() returns, so it is awaited. The wait asks
            // for a visible one because findChild also returns hidden children.
            ASSERT_TRUE(waitFor([&] {
                settings = wizard->findChild<SEGYSettingsDialog*>();
                return settings && settings->isVisible();
            }));
            // Six samples per trace, the same number as the third value of AXIS_N expected for the
            // grid.
            EXPECT_EQ(settings->sampleZInput->text(), "6");
            // The numbers agree with the expected grid: the inline origin 20 is the second value
            // of AXIS_MIN, and the crossline end is 100 + 4 - 1 = 103, from the first values of
            // AXIS_MIN and AXIS_N.
            if (c.type == GT::Segy3D) {
                EXPECT_EQ(settings->inlineOriginInput->text(), "20");
                EXPECT_EQ(settings->crosslineEndInput->text(), "103");
                KYR::ClientGUI::testing::screenshot(*settings, QStringLiteral("segy_upload_settings.png"));
            }
            click(settings->buttonBox->button(QDialogButtonBox::Ok));
            // The dialog counts as closed whether it was deleted or only hidden. The null test
            // comes first so that a deleted dialog is not dereferenced.
            ASSERT_TRUE(waitFor([&] { return settings.isNull() || !settings->isVisible(); }));
        }

        click(wizard->m_statistics->btn_sameSRS);
        // The class name makes each message different, for instance "seismic of volume", so a
        // commit found later can be told from those of the other cases.
        QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("seismic of ") + c.className);
        click(wizard->m_statusbarElements->pushButton_uploadAll);
        // The outcome is kept in a variable so that, after a timeout, the messages shown to the
        // user can be added to the test output before the ASSERT ends the test.
        const bool complete = waitFor([&] { return idle() && guard.isNull(); }, 60000);
        if (!complete)
            for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
        ASSERT_TRUE(complete);

        // From here on the server is asked directly through `admin`, so the checks do not depend
        // on what the window displays. Each class is new and received one file, hence exactly one
        // feature.
        const auto features = admin->ListAllFeatures(*classes[c.className]);
        ASSERT_EQ(features->size(), 1u);
        const auto& feature = *features->front();
        EXPECT_EQ(feature.getName(), std::string(c.file) + ".sgy");
        // An upload must not leave a lock behind on the geometry it created.
        EXPECT_FALSE(admin->GetLockInfo(feature.getGeometryId()));
        const auto commits = admin->ListCommitsByFeature(feature);
        ASSERT_EQ(commits->size(), 1u);
        EXPECT_EQ(commits->front()->message, std::string("seismic of ") + c.className);
        // The commit is read back by its key and must hold one version only: the creation of this
        // very geometry. A second entry would mean that the upload had touched something else as
        // well.
        const auto versions = admin->ShowCommit(commits->front()->getKey());
        ASSERT_TRUE(versions);
        ASSERT_EQ(versions->size(), 1u);
        EXPECT_EQ(versions->front()->geometryId, feature.getGeometryId());
        EXPECT_EQ(versions->front()->change, CommitVersion::Created);
        // The stored geometry lies where the file's traces are: its corners come back in a download.
        const QString folder = dir.filePath(QStringLiteral("down ") + QString::fromLatin1(c.className));
        ASSERT_TRUE(QDir().mkpath(folder));
        // GOCAD is asked for because its files are text, in which the expected coordinates can be
        // looked for as plain strings.
        const auto saved = admin->SaveFeatureStreamed(folder.toStdString(), feature, RequestFormats::GOCAD, {}, {}, false, 0,
                                                      std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(saved);
        std::string text;
        // The contents of all saved files are joined, so the check does not depend on which of
        // them carries the geometry.
        for (const auto& name : saved->files) {
            std::ifstream in(std::filesystem::path(folder.toStdString()) / name);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        // The corners must match character by character, "0 12.5 0" for example, so a change in
        // how numbers are written fails here too. The failure output is cut to the first 2000
        // characters.
        for (const char* corner : c.corners) EXPECT_NE(text.find(corner), std::string::npos) << corner << "\n" << text.substr(0, 2000);
    }
}

}  // namespace

namespace {

// Compares the samples of two SEG-Y files trace by trace, matched by inline and crossline number
// (a line by its trace order); exits 0 when every trace of the first is in the second with equal
// samples and the counts agree.
constexpr const char* kCompareSamples = R"PY(
import sys, numpy as np, segyio
kind, a, b = sys.argv[1], sys.argv[2], sys.argv[3]
def traces(path):
    with segyio.open(path, ignore_geometry=True) as f:
        out = {}
        for i in range(f.tracecount):
            h = f.header[i]
            key = (h[segyio.su.iline], h[segyio.su.xline]) if kind == "3d" else i
            out[key] = np.asarray(f.trace[i], dtype=np.float64)
        return out
src, got = traces(a), traces(b)
if len(src) != len(got):
    print("trace counts", len(src), len(got)); sys.exit(1)
for key, samples in src.items():
    if key not in got or not np.array_equal(samples, got[key]):
        print("trace", key, samples, got.get(key)); sys.exit(1)
)PY";

// A round trip for each seismic class: upload through the wizard, download as SEG-Y through the
// selection panel, then a comparison of both files by the Python script. The refusal at the end
// reuses the same window and relies on the message list having been emptied by the last round.
TEST(SegyUploadOverGrpcTest, TheSamplesGoUpAndComeBackEqualAndAFileOfAnotherKindIsRefused) {
    struct Case {
        const char* className;
        GT type;
        KYR::DataType traceType;  // of the class's "trace_data", as the class dialog makes it
        const char* file;
    };
    const std::vector<Case> cases = {
        {"cube", GT::Segy3D, KYR::DataType::Float, "3d"},
        {"line", GT::Segy2D, KYR::DataType::FloatVector, "2d"},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    std::map<std::string, FeatureClassDescPtr> classes;
    for (const auto& c : cases) {
        FeatureClassDetailedDesc definition;
        definition.name = c.className;
        definition.setGeomtype(c.type);
        SimplexPropertyDescPtr traces(new SimplexPropertyDesc);
        traces->name = "trace_data";
        traces->type = c.traceType;
        traces->alignment = KYR::Geometry::PropertyAlignments::Vertex;
        // The map key is taken from the descriptor's own name, so the two cannot differ.
        definition.simplexProperties[traces->name] = traces;
        // The SEG-Y object properties the class dialog gives a seismic class.
        const std::pair<const char*, KYR::DataType> segyColumns[] = {
            {"m_trace_max_length", KYR::DataType::Int64}, {"m_sample_interval", KYR::DataType::Float},
            {"m_text_header", KYR::DataType::Text},       {"m_binary_header", KYR::DataType::Text},
            {"m_segy_settings", KYR::DataType::Text}};
        // The object properties are part of the definition before the class is created, so they
        // count among the properties that the wizard must later report as set.
        for (const auto& [name, type] : segyColumns)
            definition.objectProperties[name] = ObjectPropertyDescPtr(new ObjectPropertyDesc(name, "", type, 1, false, "", -1, KYR::kInvalidId));
        classes[c.className] = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(classes[c.className]) << c.className;
    }
    // A class of another geometry type, used only for the refusal at the end. It is created here
    // so that it is already in the table when the window connects.
    FeatureClassDetailedDesc surfaces;
    surfaces.name = "surfaces";
    surfaces.setGeomtype(GT::Tin);
    ASSERT_TRUE(admin->CreateFeatureClass(surfaces));

    QTemporaryDir dir;
    const std::string script = dir.filePath(QStringLiteral("make_segy.py")).toStdString();
    for (const char* kind : {"3d", "2d"})
        ASSERT_TRUE(KYR::ClientGUI::testing::makeSegyFile(script, kind, dir.filePath(QString::fromLatin1(kind) + ".sgy").toStdString()));
    const std::string compare = dir.filePath(QStringLiteral("compare.py")).toStdString();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started on it.
    std::ofstream(compare) << kCompareSamples;

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                               {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                QStringLiteral("admin-password")},
                               30000, QSize(1200, 800)));
    window->show();
    // Goes from a class name and a file to the triggered upload, and returns without waiting for
    // the wizard. An ASSERT in here leaves only the lambda, so its callers test HasFatalFailure()
    // themselves.
    auto uploadEntry = [&](const std::string& className, const QString& file) {
        const int row = rowOfClass(*window.get(), className);
        ASSERT_GE(row, 0) << className;
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
        ASSERT_TRUE(window->action_UploadToFeatureClass->isEnabled());
        prompter->fileListAnswers = {{QStringList{file}, QString()}};
        window->action_UploadToFeatureClass->trigger();
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const QString file = dir.filePath(QString::fromLatin1(c.file) + ".sgy");
        uploadEntry(c.className, file);
        if (HasFatalFailure()) return;
        UploadWizard2* wizard = nullptr;
        ASSERT_TRUE(waitFor([&] {
            wizard = window->findChild<UploadWizard2*>();
            return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
        }, 30000));
        QPointer<UploadWizard2> guard(wizard);
        auto* list = wizard->listView_objectSelection;
        const QModelIndex first = wizard->getModel()->index(0, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        ASSERT_TRUE(wizard->getSelectionModel()->isSelected(first));

        // The samples are matched with the class's "trace_data": none of its properties is left unset.
        EXPECT_TRUE(wizard->m_statistics->lbl_num_unset_val->text().contains(QStringLiteral("0 not set")))
            << wizard->m_statistics->lbl_num_unset_val->text().toStdString();
        // The label must not name the trace property either.
        EXPECT_FALSE(wizard->m_statistics->lbl_num_unset_val->text().contains(QStringLiteral("trace_data")));

        click(wizard->m_statistics->btn_SEGY);
        QPointer<SEGYSettingsDialog> settings;
        ASSERT_TRUE(waitFor([&] {
            settings = wizard->findChild<SEGYSettingsDialog*>();
            return settings && settings->isVisible();
        }));
        click(settings->buttonBox->button(QDialogButtonBox::Ok));
        ASSERT_TRUE(waitFor([&] { return settings.isNull() || !settings->isVisible(); }));
        click(wizard->m_statistics->btn_sameSRS);
        QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("samples of ") + c.className);
        click(wizard->m_statusbarElements->pushButton_uploadAll);
        const bool complete = waitFor([&] { return idle() && guard.isNull(); }, 60000);
        // Any message that is not plain information fails the test, even when the upload
        // completed. This runs before the ASSERT so that the reasons are in the output after a
        // timeout.
        for (const auto& m : prompter->messages)
            if (m.icon != QMessageBox::Information) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
        ASSERT_TRUE(complete);

        const auto features = admin->ListAllFeatures(*classes[c.className]);
        ASSERT_EQ(features->size(), 1u);
        // Downloaded as SEG-Y from the download panel, the file is named after the feature
        // without a second ".sgy" and holds the traces of the uploaded one, sample for sample.
        const QString folder = dir.filePath(QStringLiteral("segy of ") + QString::fromLatin1(c.className));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The class is ticked by its row, so the table must list it and be at rest after the
        // upload first.
        ASSERT_TRUE(waitFor([&] { return rowOfClass(*window.get(), c.className) >= 0 && idle(); }));
        ASSERT_TRUE(KYR::ClientGUI::testing::tickClass(*window.get(), QString::fromLatin1(c.className)));
        auto* selection = window->selectionWidget;
        // The one uploaded feature must have reached the selection table, or the download below
        // would have nothing to fetch.
        ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
        ASSERT_TRUE(KYR::ClientGUI::testing::chooseByKeys(*selection->combobox_SaveFileType, KYR::Geometry::IFileSerialisable::SEGY));
        // The target folder is queued before the button is pressed, as the answer to the dialog
        // that asks for it.
        prompter->fileAnswers = {folder};
        QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
        QStringList written;
        // A file can show up in the folder while it is still being written, so the wait also asks
        // for no running task before the comparison reads it.
        ASSERT_TRUE(waitFor([&] {
            written = QDir(folder).entryList({QStringLiteral("*.sgy")}, QDir::Files, QDir::Name);
            return idle() && !written.isEmpty();
        }, 60000));
        EXPECT_EQ(written, QStringList{QString::fromLatin1(c.file) + QStringLiteral(".sgy")});
        const std::string downloaded = QDir(folder).filePath(written.front()).toStdString();
        // The paths are quoted because the folder name contains spaces, as in "segy of cube". The
        // stem "3d" or "2d" is passed as the kind and tells the script how to match the traces.
        const std::string command =
            "/usr/bin/python3 '" + compare + "' " + c.file + " '" + file.toStdString() + "' '" + downloaded + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        // Messages of this round are dropped so that the wait for the refusal below, which looks
        // for a non-empty list, cannot be satisfied by an old one.
        prompter->messages.clear();
    }

    // A SEG-Y file picked in the upload entry of a class of surfaces is refused with the reason.
    const QString small = dir.filePath(QStringLiteral("3d.sgy"));
    // Starts recording before the upload, so that the console lines can be printed if no message
    // appears.
    KYR::ClientGUI::testing::ConsoleRecorder console;
    uploadEntry("surfaces", small);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return idle() && !prompter->messages.empty(); }, 30000))
        << ::testing::PrintToString(console.lines(console.all));
    const auto& refused = prompter->messages.back();
    EXPECT_EQ(refused.icon, QMessageBox::Critical);
    // The three parts of the message are joined so that the checks hold wherever the file, the
    // class and the geometry type are mentioned.
    const QString said = refused.text + QLatin1Char('\n') + refused.informativeText + QLatin1Char('\n') + refused.detailedText;
    EXPECT_TRUE(said.contains(small)) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("admin.surfaces"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Segy3D"))) << said.toStdString();
    // Either no wizard exists or it stays hidden: a refused file must not leave an empty wizard on
    // the screen.
    EXPECT_TRUE(waitFor([&] { return window->findChild<UploadWizard2*>() == nullptr || !window->findChild<UploadWizard2*>()->isVisible(); }));
}

}  // namespace
