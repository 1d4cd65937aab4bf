// Downloads of the GUI's download job over the server connection of kyr3_api against the stand-in
// server program: KML and 3D Tiles, which need the SRS of the coordinates, are written for a
// class in ETRS89 / UTM 32N, as it is stored and transformed to WGS 84; and a KML download driven
// through the main window as a person does it, down to the log lines it ends with; and an I3S
// download from the main window, written as a scene layer package; and a class SRS
// changed in its dialog with and without transforming the features, seen in a download.

#include "conformance.h"
#include "kyr_testing/checkers.hpp"

#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "class_table_support.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "screenshot_support.h"
#include "support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace fs = std::filesystem;
namespace G = KYR::Geometry;

// Runs the download job directly, without a window: one uploaded feature is downloaded four times,
// once for each pair of format and target SRS. A case passes when the job reports success and
// leaves at least one file. The coordinates inside the files are not compared here.
TEST(DownloadGrpcTest, KmlAndTilesOfAUtmClassAreWrittenAsStoredAndTransformed) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "utm_boreholes", G::GeometryTypes::PointSet);
    const auto feature = uploadPoints(*admin, *cls, "b1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    // The pool's factory captures its own copy of this handle and hands out forks, so the job does
    // not work on the very connection that did the setup.
    auto main = admin;
    NetworkPoolPtr pool(new NetworkPool([main] { return main->fork(); }));

    const struct {
        const char* name;
        int fileType;
        // Null asks for no target SRS, so the coordinates stay as stored. The two WGS 84 cases
        // name their target explicitly.
        G::SRSPtr target;
    } cases[] = {
        {"KML", G::IFileSerialisable::KML, nullptr},
        {"KML in WGS 84", G::IFileSerialisable::KML, G::SRS::FromKYRSRSID(4326)},
        {"3D Tiles", G::IFileSerialisable::TILES3D, nullptr},
        {"3D Tiles in WGS 84", G::IFileSerialisable::TILES3D, G::SRS::FromKYRSRSID(4326)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the file count at the end cannot include what an
        // earlier case wrote.
        QTemporaryDir dir;
        auto results = boost::make_shared<TaskInfoCollector>();
        auto* job = new RequestFeatures(pool);
        boost::shared_ptr<FeatureDownload> info(new FeatureDownload);
        info->fileType = c.fileType;
        info->targetSrs = c.target;
        info->feature.reset(new FeatureDesc(*feature));
        info->featureClass = *cls;
        job->setDownloadInformation(info);
        job->setSavePath(dir.path().toStdString());
        job->setResultCollector(results);
        // The task id is registered before the job starts, so the job cannot finish before the
        // collector has heard of it.
        results->Register(job->getTaskId(), "b1");
        TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("Downloading"), false, false, true, 0, {});
        ASSERT_TRUE(waitFor([&] { return results->isDone(); }, 60000));
        // The result can be in before the task manager has let go of the task. Waiting for zero
        // running tasks keeps the cases apart and lets the job end before its folder is removed
        // with the scope.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        const auto infos = results->GetTaskInfos();
        // A fatal check, because the next line reads infos[0] and an empty list would have no such
        // element.
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(infos[0].isSucceeded()) << infos[0].cause << ": " << infos[0].detail;
        std::size_t files = 0;
        // The walk goes into subfolders and adds 1 for a regular file and 0 for a folder, so an
        // output made of empty folders alone would still fail.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path().toStdString())) files += entry.is_regular_file();
        EXPECT_GT(files, 0u);
    }
}

// Follows one download through the window: tick the class, wait for its feature in the selection
// panel, pick KML, answer the folder question, then check the file's content and the log line. The
// steps must stay in this order, because the panel fills only after the class is ticked.
TEST(DownloadGrpcTest, AKmlDownloadFromTheMainWindowEndsWithTheWrittenFileInTheLog) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "kml_boreholes", G::GeometryTypes::PointSet);
    // On the zone's central meridian (9 degrees east): the easting gives a round longitude.
    uploadPoints(*admin, *cls, "bh7", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    int row = -1;
    // The row is found by the end of the text in column 1, so a prefix before the class name does
    // no harm. Without a match row stays -1 and the next assertion stops the test.
    for (int r = 0; r < window->tbl_featureList->rowCount(); ++r)
        if (auto* item = window->tbl_featureList->item(r, 1); item && item->text().endsWith("kml_boreholes")) row = r;
    ASSERT_GE(row, 0);
    auto* box = qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(row, 0));
    ASSERT_NE(box, nullptr);
    window->tbl_featureList->scrollToItem(window->tbl_featureList->item(row, 1));
    // A QCheckBox reacts only to clicks on its indicator or label, and a click without a position
    // goes to the widget's centre, which can miss both in a wide cell. The style is therefore
    // asked where the indicator lies. The text is set by hand because initFrom does not copy it.
    QStyleOptionButton boxOption;
    boxOption.initFrom(box);
    boxOption.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    ASSERT_TRUE(box->isChecked());

    auto* selection = window->selectionWidget;
    // The selection is filled after the click returns, hence the wait. One row is right because
    // the class holds a single feature; its two points do not count separately.
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
    ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::KML));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // The folder must be queued before the click on the download button, which is what asks for
    // it.
    prompter->fileAnswers.push_back(out.path());
    ASSERT_TRUE(selection->toolButton_getSelectedFeature->isEnabled());
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    const QString kml = out.filePath("bh7.kml");
    // Both conditions are needed: the window may still be idle just after the click, and the file
    // may already exist while it is still being written.
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && QFile::exists(kml); }, 60000));
    // A download that succeeded reports nothing: no message box.
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();

    // The file holds the points in longitude and latitude (WGS 84).
    QFile file(kml);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Matches an element holding exactly one position, such as 9,49.65,10, and captures the first
    // two numbers. A list of positions does not match, since the third number must be followed by
    // the closing tag. The height has to be there but is not compared.
    const QRegularExpression coordinates(QStringLiteral("<coordinates>([^,<]+),([^,<]+),[^,<]+</coordinates>"));
    auto match = coordinates.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // Easting 500000 is the false easting of the UTM central meridian, so the first point (500000,
    // 5500000) must come out at longitude 9. The tolerances are about a tenth of a millimetre for
    // longitude and a millimetre for latitude.
    EXPECT_NEAR(match.captured(1).toDouble(), 9.0, 1e-9);
    EXPECT_NEAR(match.captured(2).toDouble(), 49.6525429236, 1e-8);
    EXPECT_TRUE(text.contains(QStringLiteral("<name>bh7</name>")));

    // What the person sees at the end: the log names the file written and where.
    window->ShowTab(QtClientMainWindow::LogTab);
    auto* log = window->logWidget->listView;
    const QString wrote = QStringLiteral("Wrote bh7.kml into %1.").arg(out.path());
    QModelIndex line;
    // The log is polled because its line can arrive after the file. The hit is kept in line for
    // the scrolling and the screenshot check below, and the text is matched as a part of the row,
    // so anything else in the row does not matter.
    ASSERT_TRUE(waitFor([&] {
        const auto hits = log->model()->match(log->model()->index(0, 0), Qt::DisplayRole, wrote, 1, Qt::MatchContains);
        if (hits.isEmpty()) return false;
        line = hits.front();
        return true;
    }));
    log->scrollTo(line);
    // Lets the scrolled list lay out and repaint before the picture is taken; otherwise the row
    // might not be in it yet.
    QCoreApplication::processEvents();
    const QImage shot = KYR::ClientGUI::testing::screenshot(*window.get(), QStringLiteral("kml_download.png"));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::LogTab));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsRow(shot, *window.get(), *log, line));
}

// Uses one window for two downloads in a row, first a point set that the format accepts and then a
// tetrahedron that it refuses. The second starts only after the first has fully ended, because
// both go through the same selection panel and prompter.
TEST(DownloadGrpcTest, AnI3sDownloadFromTheMainWindowWritesAScenePackageOrRefusesTheKindWithTheWritersText) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "i3s_boreholes", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "bh9", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    // A body of one tetrahedron: a kind the I3S writer does not take.
    QTemporaryDir in;
    const QString solid = in.filePath(QStringLiteral("body.so"));
    {
        // The inner block closes the file, and so flushes it, before the upload reads it.
        QFile file(solid);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One corner at (500000, 5500000, 0) and three more, each 10 units away along x, y and z;
        // TETRA joins them by their vertex numbers.
        file.write("GOCAD TSolid 1\nHEADER {\nname: body\n}\nTVOLUME\n"
                   "VRTX 1 500000 5500000 0\nVRTX 2 500010 5500000 0\nVRTX 3 500000 5500010 0\nVRTX 4 500000 5500000 10\n"
                   "TETRA 1 2 3 4\nEND\n");
    }
    const auto bodyClass = createClass(*admin, "i3s_bodies", G::GeometryTypes::Tetrahedral);
    // A fatal assertion in a helper leaves only the helper, so the check is repeated here to end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(uploadGocad(*admin, *bodyClass, solid, G::GeometryTypes::Tetrahedral));

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* selection = window->selectionWidget;
    // Only starts a download; the caller waits for its outcome, which differs between success and
    // refusal. A failed ASSERT in here returns from the lambda alone, which is why each call is
    // followed by a HasFatalFailure check.
    auto download = [&](const QString& className, const QString& folder) {
        ASSERT_TRUE(tickClass(*window.get(), className));
        ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
        ASSERT_TRUE(chooseByKeys(*selection->combobox_SaveFileType, G::IFileSerialisable::SLPK));
        EXPECT_TRUE(selection->combobox_SaveFileType->currentText().startsWith(QStringLiteral("I3S SLPK")));
        prompter->fileAnswers.push_back(folder);
        ASSERT_TRUE(selection->toolButton_getSelectedFeature->isEnabled());
        QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    };
    // Collects regular files only, as paths relative to the folder. Comparing the whole set,
    // rather than looking for one name, also catches leftover files next to the package.
    auto writtenUnder = [](const QString& folder) {
        std::set<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString()))
            if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), folder.toStdString()).string());
        return written;
    };

    // The points are written as one scene layer package, named after the feature, that the
    // independent I3S loader opens.
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    download(QStringLiteral("i3s_boreholes"), out.path());
    ASSERT_FALSE(HasFatalFailure());
    const QString package = out.filePath("bh9.slpk");
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && QFile::exists(package); }, 60000));
    // The streamed text is evaluated only when the expectation fails, so front() is reached only
    // if there is at least one message.
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    EXPECT_EQ(writtenUnder(out.path()), std::set<std::string>{"bh9.slpk"});
    const auto opened = kyr_testing::run_checker(kyr_testing::Checker::I3sSlpk, package.toStdString());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(opened.ok()) << opened.output;
    EXPECT_TRUE(opened.output.starts_with("layer Point ")) << opened.output;
    // The two uploaded points belong to one feature, so the loader must count 1 and not 2.
    EXPECT_NE(opened.output.find("features 1"), std::string::npos) << opened.output;

    // The body is refused with the writer's own text, and nothing is written.
    ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), QStringLiteral("i3s_boreholes")) >= 0 && StandInMainWindow::idle(); }));
    QTemporaryDir refused;
    ASSERT_TRUE(refused.isValid());
    download(QStringLiteral("i3s_bodies"), refused.path());
    ASSERT_FALSE(HasFatalFailure());
    // The report is recognised by its table of failed items, not by its title. It opens on its own
    // after the task fails, so the visible top-level windows are searched on each poll until it is
    // there and the window is idle.
    QDialog* report = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top);
                dialog && dialog->isVisible() && dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")))
                report = dialog;
        return StandInMainWindow::idle() && report != nullptr;
    }, 60000));
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("body"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("not implemented"))) << text.toStdString();
    // The report is still open; it is deleted only after its text has been copied out.
    delete report;
    EXPECT_TRUE(writtenUnder(refused.path()).empty());
}

/// The first vertex of a GOCAD file: x, y and z of its first VRTX or PVRTX line.
std::optional<std::array<double, 3>> firstVertex(const QString& path) {
    QFile file(path);
    // An empty result stands for a file that cannot be opened as well as for one without a vertex
    // line, so callers must test it before use.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The multiline option lets the caret match at the start of any line, not just of the file.
    // From "VRTX 1 600000 5600000 10" the vertex number 1 is skipped and 600000, 5600000 and 10
    // are captured.
    const QRegularExpression vertex(QStringLiteral("^P?VRTX\\s+\\d+\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"),
                                    QRegularExpression::MultilineOption);
    const auto match = vertex.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch()) return std::nullopt;
    return std::array<double, 3>{match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble()};
}

// Both cases store the same points and switch the class to WGS 84. With the box ticked the
// coordinates must be converted; with it cleared the numbers must stay and only the SRS of the
// class changes. The downloaded file is what tells the two apart.
TEST(DownloadGrpcTest, AClassSrsChangedInItsDialogMovesThePointsOnlyWhenTransformIsTicked) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    // The SRS is taken from the server's own list, because its id is used below to find the row in
    // the chooser and to compare with what the class has stored.
    const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(wgs);
    // (600000, 5600000) in ETRS89 / UTM 32N as PROJ (cs2cs EPSG:25832 EPSG:4326) gives it in
    // longitude and latitude.
    const struct {
        const char* name;
        bool transform;
        std::array<double, 3> expected;
        // In the units of the expected values: 1e-8 degrees is about a millimetre on the ground,
        // while the untouched coordinates are in metres and must agree to a micrometre. The height
        // is 10 in both cases.
        double tolerance;
    } cases[] = {
        {"srs_moved", true, {10.4113387704, 50.5433795559, 10}, 1e-8},
        {"srs_relabelled", false, {600000, 5600000, 10}, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a class of its own, since the SRS change stays on the server and would
        // spoil the start of the next case.
        const auto cls = createClass(*admin, c.name, G::GeometryTypes::PointSet);
        const std::string featureName = std::string(c.name) + "_bh";
        uploadPoints(*admin, *cls, featureName, {{600000, 5600000, 10}, {600100, 5600100, 20}});

        PrompterScope prompter;
        StandInMainWindow window;
        ASSERT_TRUE(openMainWindow(window, admin));
        const QString className = QString::fromLatin1(c.name);
        ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), className) >= 0 && StandInMainWindow::idle(); }));

        // The dialog from the class's context menu: the new SRS chosen in the chooser's table with
        // a double click, the transform box left ticked or cleared, then OK.
        const int row = classRow(*window.get(), className);
        const QPoint at = window->tbl_featureList->visualItemRect(window->tbl_featureList->item(row, 1)).center();
        window->prepareContextMenuAtTable(at);
        ASSERT_TRUE(window->action_TransformSrsOfFeatureClass->isEnabled());
        // Set only at the end of the selection steps inside the handler. It therefore stays false
        // if the dialog never opens or the handler gives up early, and the assertion after the
        // trigger catches both.
        bool chosen = false;
        // Plays the person at the dialog and returns its result code. The cast is unchecked, so
        // the next dialog asked for must be the SRS dialog. The handler captures by reference and
        // so must run within this pass of the loop.
        prompter->dialogAnswers = {[&](QDialog& d) {
            auto& dialog = static_cast<DialogTransformSrsFeatureClass&>(d);
            dialog.show();
            QTest::mouseClick(dialog.comboBox_newSrs, Qt::LeftButton);
            auto* popup = dialog.comboBox_newSrs->getSRSTableWidget();
            // The handler returns an int, where the fatal ASSERT macros cannot be used, so a
            // failed step rejects the dialog and leaves chosen false.
            if (!popup->isVisible()) return int(QDialog::Rejected);
            auto* table = popup->table();
            const int srsRow = popup->getRow(long(wgs->id));
            if (srsRow < 0) return int(QDialog::Rejected);
            // Scrolling comes before the rectangle is asked for, because visualItemRect gives the
            // position in the viewport as it is scrolled at that moment. The clicks go to the
            // viewport for the same reason.
            table->scrollToItem(table->item(srsRow, 1));
            const QPoint cell = table->visualItemRect(table->item(srsRow, 1)).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
            chosen = !popup->isVisible() && dialog.getSelectedSrs() && dialog.getSelectedSrs()->id == wgs->id;
            // The box must start ticked: the click below toggles it, so from a cleared start it
            // would tick it instead.
            EXPECT_TRUE(dialog.checkBox_transform->isChecked());
            if (!c.transform) QTest::mouseClick(dialog.checkBox_transform, Qt::LeftButton);
            EXPECT_EQ(dialog.getTransformExistingFeatures(), c.transform);
            QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            return dialog.result();
        }};
        window->action_TransformSrsOfFeatureClass->trigger();
        ASSERT_TRUE(chosen);
        // Asks the server through the admin connection rather than the window's table, so the
        // change counts only once it is stored. A class that is not in the list counts as not yet
        // changed.
        ASSERT_TRUE(waitFor([&] {
            if (!StandInMainWindow::idle()) return false;
            const auto classes = admin->ListFeatureClasses();
            for (const auto& stored : *classes)
                if (stored->getName() == c.name) return stored->getSrsRef().id == wgs->id;
            return false;
        }));
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();

        // Then a GOCAD download of the class from the download panel.
        ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), className) >= 0 && StandInMainWindow::idle(); }));
        ASSERT_TRUE(tickClass(*window.get(), className));
        auto* selection = window->selectionWidget;
        ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
        // The format is not chosen here; the test relies on GOCAD being preselected and stops if
        // it is not.
        ASSERT_EQ(selection->combobox_SaveFileType->currentData().toInt(), int(G::IFileSerialisable::GOCAD));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        prompter->fileAnswers.push_back(out.path());
        QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
        const QString written = out.filePath(QString::fromStdString(featureName) + QStringLiteral(".vs"));
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && QFile::exists(written); }, 60000))
            << QDir(out.path()).entryList(QDir::Files).join(' ').toStdString();
        // Only the first vertex is compared, so the points must be written in upload order. The
        // second point lies 100 m off in both directions, far beyond either tolerance, so a
        // swapped order would fail.
        const auto first = firstVertex(written);
        ASSERT_TRUE(first);
        for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR((*first)[axis], c.expected[axis], c.tolerance) << axis;
    }
}

// Features of one name downloaded together: each file after the first takes the next free name,
// and each renaming is one line of the log, never a box of its own. The boxes stay off also
// after a dialog that shows logged messages has been open and an upload has read its files.
TEST(DownloadGrpcTest, TheRenamedFilesOfOneDownloadAreLinesOfTheLogNotBoxes) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "twin_wells", G::GeometryTypes::PointSet);
    // Four features with one name, told apart only by x from 500000 to 500003, so all of them want
    // the same file name.
    for (int i = 0; i < 4; ++i) uploadPoints(*admin, *cls, "twin", {{500000.0 + i, 5500000, 10}});
    QTemporaryDir dir;
    const QString sfs = dir.filePath(QStringLiteral("one.sfs"));
    {
        QFile file(sfs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("multipoint z ((500000 5500000 1))");
    }

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const QString className = QStringLiteral("twin_wells");
    ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), className) >= 0 && StandInMainWindow::idle(); }));
    // A dialog that shows logged messages as boxes while it is open, then an upload whose wizard
    // is closed unused: its reading reported what it met at its end.
    { KYRDialog shown(window.get(), KYRDialog::DefaultButtons, true); }
    ASSERT_TRUE(tickClass(*window.get(), className));
    prompter->fileListAnswers = {{QStringList{sfs}, QString()}};
    QTest::mouseClick(window->btn_loadObjectToDb, Qt::LeftButton, {}, QPoint(6, window->btn_loadObjectToDb->height() / 2));
    UploadWizard2* wizard = nullptr;
    // The wizard is created some time after the click, so it is looked up anew on each poll. It
    // counts as ready when it is initialised, lists the one file and no task is running any more.
    ASSERT_TRUE(waitFor([&] {
        wizard = window->findChild<UploadWizard2*>();
        return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && StandInMainWindow::idle();
    }, 30000));
    // Becomes null if the wizard is deleted on closing, where the plain pointer would dangle in
    // the wait below. Deleted and merely hidden both count as closed.
    QPointer<UploadWizard2> guard(wizard);
    prompter->answers = {QMessageBox::Close};
    QTest::mouseClick(wizard->m_statusbarElements->pushButton_close, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return guard.isNull() || !guard->isVisible(); }));
    // Boxes from the setup and from closing the wizard are dropped, so the check at the end sees
    // only those of the download. The console recorder is created after this point for the same
    // reason.
    prompter->messages.clear();

    KYR::ClientGUI::testing::ConsoleRecorder console;
    ASSERT_TRUE(tickClass(*window.get(), className));
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 4; }));
    ASSERT_TRUE(chooseByKeys(*selection->combobox_SaveFileType, G::IFileSerialisable::WKT));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers.push_back(out.path());
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    QStringList written;
    ASSERT_TRUE(waitFor([&] {
        // The listing is taken again on each poll and kept outside the lambda, so a timeout can
        // print the files that did arrive.
        written = QDir(out.path()).entryList({QStringLiteral("*.SFS")}, QDir::Files, QDir::Name);
        return StandInMainWindow::idle() && written.size() == 4;
    }, 60000)) << written.join(' ').toStdString() << (StandInMainWindow::idle() ? "; idle" : "; a task still runs")
                 << "; the log: " << ::testing::PrintToString(console.lines(console.all));
    // The first file keeps the plain name and the other three get _01 to _03. Sorting by name puts
    // twin.SFS first, because a dot sorts before an underscore.
    EXPECT_EQ(written, (QStringList{"twin.SFS", "twin_01.SFS", "twin_02.SFS", "twin_03.SFS"}));
    // Delivers events still queued, so that a late box or log line is seen by the checks below.
    QCoreApplication::processEvents();
    for (const auto& m : prompter->messages) ADD_FAILURE() << "a box: " << m.title.toStdString() << ": " << m.text.toStdString();
    // Four files with one name make three renamings, as the first file finds its name free.
    EXPECT_EQ(console.count(console.warnings, "File exists in folder. File renamed to: "), 3)
        << ::testing::PrintToString(console.lines(console.all));
}

// A download stopped from the window while the server holds its stream: the report names it as
// interrupted, the log says nothing of it was kept, and the folder stays empty, also once the
// server lets the stream go; the progress and the window's Stop go with the task.
TEST(DownloadGrpcTest, ADownloadStoppedWhileTheServerHoldsItsStreamLeavesNothingAndSaysSo) {
    // A server of its own, told to hold the call that streams a feature. The hold is lifted at
    // once so that the upload and the opening of the window are not caught by it, and is put back
    // only when the window is idle.
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrFeatureApi/load_feature2"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "stopped_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "sw1", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    ConsoleRecorder console;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    // Its released() is asked just before the stop and again after it. A stop that succeeded only
    // because the server had let the stream go therefore fails the test.
    HeldCallWatchdog watchdog(std::chrono::seconds(30));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("stopped_wells")));
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }, 20000));
    ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::WKT));
    selection->checkBoxWriteSessionArchive->setChecked(false);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const fs::path folder(out.path().toStdString());
    // Unlike a count of regular files, this lists folders too, so a staging folder left behind
    // also fails the checks for an empty folder.
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
        return names;
    };
    prompter->fileAnswers.push_back(out.path());
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    // The job's staging folder appears just before it asks for the stream, which the server holds.
    ASSERT_TRUE(waitFor([&] { return !entries().empty(); }, 20000)) << "the download never reached its stream";
    // Gives the job time to get from its staging folder to the held call. If it is still running
    // after that, it is waiting on the stream and has not simply finished.
    QTest::qWait(300);
    ASSERT_FALSE(StandInMainWindow::idle()) << ::testing::PrintToString(entries()) << ::testing::PrintToString(console.lines(console.all));
    ASSERT_TRUE(window->btn_abort->isEnabled());
    EXPECT_FALSE(watchdog.released()) << "the server let the stream go before the stop";
    window->btn_abort->click();
    // The limit of 10 seconds is well under the 30 given to the watchdog, so the stop has to work
    // while the stream is still held.
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 10000)) << "the stopped download went on";
    EXPECT_FALSE(watchdog.released()) << "the stop waited for the server";

    QDialog* report = shownDialog(QStringLiteral("Download Error Report"));
    ASSERT_NE(report, nullptr) << "the stopped download was never reported";
    auto* failed = report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->rowCount(), 1) << ReportDialogText(report).toStdString();
    EXPECT_EQ(failed->item(0, 1)->text(), QStringLiteral("Task Interrupted")) << ReportDialogText(report).toStdString();
    // All the report's texts have been read by now; deleteLater leaves the deletion to the event
    // loop, after the close has been handled.
    report->close();
    report->deleteLater();
    EXPECT_TRUE(console.has(console.warnings, "The download of sw1 was cancelled by the user: no file of sw1 was kept"))
        << ::testing::PrintToString(console.lines(console.all));
    EXPECT_TRUE(entries().empty()) << *entries().begin();
    EXPECT_FALSE(window->btn_abort->isEnabled()) << "Stop stays after the download ended";
    // isVisibleTo asks whether the bar would show if the window were shown, so the result does not
    // depend on the window's own visibility.
    EXPECT_FALSE(window->progressBar->isVisibleTo(window.get())) << "a bar stays after the download ended";

    // The stream the server lets go later writes nothing.
    watchdog.release();
    // There is no event to wait for when nothing should happen, so the released stream gets a
    // fixed half second in which a late write would show up.
    QTest::qWait(500);
    EXPECT_TRUE(StandInMainWindow::idle());
    EXPECT_TRUE(entries().empty()) << *entries().begin();
}

}  // namespace

