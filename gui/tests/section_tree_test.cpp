/*
 * Drives the step from a tree node to running section jobs against an in-process fake server, with
 * queued answers standing in for the user. The fixture gives the server one element linked at the
 * root, loads the shared catalog from it and hands the resulting model to the tests. Two tests go
 * through the designer dialog, where a geometry file decides how many jobs start and which titles
 * they get; the third gives the records straight to the model. The catalog and the task manager
 * are process-wide, so set-up has to fill the catalog and tear-down has to wait for running jobs
 * before it drops the connections.
 */
#include "kyr_gui/sections/section_tree.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/sections/section_designer.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/task.h"

#include "support.h"

#include <kyr_testing/temp_dir.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

struct SectionTreeTest : ::testing::Test {
    void SetUp() override {
        // Stored settings outlive a test, so this group is cleared both here and in tear-down;
        // values remembered from an earlier run would otherwise shape the next one.
        QSettings().remove(QStringLiteral("momsettings/GetSliceParameterWidget"));
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        Element e;
        e.name = "model";
        const auto element = admin->CreateElement(e, false);
        // The link, not the element, is what a tree node stands for here: the tests compare its id
        // with the key's subtreeRootElement.
        link = admin->CreateLinkAdjacency(0, element->id, LinkTargetType::Element, KYR::kInvalidId, 0);
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        // Server answers are taken in after each reset, so the feature model is settled before the
        // next reset and the tree has its row before it is read.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        model = catalog->getDiVaModel();
        ASSERT_TRUE(model);
        // The single link gives the single row, which is why the tests can address their node as
        // index(0, 0).
        ASSERT_EQ(model->rowCount(), 1);
    }
    void TearDown() override {
        // Jobs may still be using the catalog's connections when a test body ends, so the running
        // count has to reach zero before these are dropped.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
        QSettings().remove(QStringLiteral("momsettings/GetSliceParameterWidget"));
    }

    /// Three titled lines in a shapefile, made from GeoJSON with GDAL's converter.
    std::string threeLines() {
        const auto json = dir.path() / "lines.geojson";
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before the converter opens it. The lines differ in name and in y: 10,
        // 50 and 90.
        std::ofstream(json) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"North"},"geometry":{"type":"LineString","coordinates":[[0,10],[100,10]]}},
{"type":"Feature","properties":{"name":"Middle"},"geometry":{"type":"LineString","coordinates":[[0,50],[100,50]]}},
{"type":"Feature","properties":{"name":"South"},"geometry":{"type":"LineString","coordinates":[[0,90],[100,90]]}}]})";
        const auto shp = dir.path() / "lines.shp";
        // ogr2ogr takes the destination before the source. The quotes keep a path with spaces in
        // one piece for the shell.
        const std::string command = "ogr2ogr -q -f 'ESRI Shapefile' '" + shp.string() + "' '" + json.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return shp.string();
    }

    /// A designer answer: a section read from `file`, shapefile output into the test folder.
    std::function<int(QDialog&)> accepting(const std::string& file, bool cancel = false) {
        // The answer runs later, when the dialog opens, so file and cancel are captured by value;
        // the output folder is reached through this, which ties the answer to the fixture's
        // lifetime.
        return [this, file, cancel](QDialog& d) {
            // The cast to a reference throws std::bad_cast if a different dialog turns up, so a
            // wrong dialog cannot be filled in unnoticed.
            auto& dialog = dynamic_cast<GetSliceParameterDialog&>(d);
            auto* w = dialog.getMainWidget();
            w->sectionTypeWidget()->setType(1);
            w->checkBox_openGeneratedFiles->setChecked(false);
            auto* def = w->definitionWidget();
            def->radioButton_geometryFromFile->setChecked(true);
            EXPECT_TRUE(def->widget_browseGeometryFileSectionDialog->setFilePath(QString::fromStdString(file)));
            // The path is put in place first and the choice announced afterwards, so whatever
            // reacts to the signal finds the new path.
            def->widget_browseGeometryFileSectionDialog->emitFileChoosen();
            auto* out = w->outputWidget();
            EXPECT_TRUE(out->widget_browseOutputLocation->setFilePath(QString::fromStdString(dir.path().string())));
            out->setOutFormat(GetSliceParameterOutputWidget::SHP);
            // This title survives only where the geometry file brings none: the shapefile's lines
            // are named North, Middle and South, the untitled line ends up as "Default".
            out->lineEdit_title->setText("Default");
            if (cancel) {
                dialog.reject();
            } else {
                dialog.accept();
            }
            return dialog.result();
        };
    }

    // Declared first and therefore destroyed last, so the folder outlives the server and
    // connection members below.
    kyr_testing::TempDir dir;
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    LinkAdjacencyPtr link;
    // Borrowed from the catalog; the fixture does not delete it.
    DiVaModel* model = nullptr;
};

TEST_F(SectionTreeTest, ThreeTitledLinesStartThreeJobsInOrder) {
    const std::string file = threeLines();
    PrompterScope prompter;
    // Answers must be queued before the call, because it asks its questions and runs the dialog
    // before it returns. This one picks the attribute "name" as the source of the titles.
    prompter->itemAnswers.push_back(QStringLiteral("name"));
    prompter->dialogAnswers.push_back(accepting(file));
    const auto started = CreateSectionsForTreeItem(nullptr, *model, model->index(0, 0));
    // Has to stop the test on a mismatch, since the loop below indexes three entries.
    ASSERT_EQ(started.size(), 3u);
    const char* titles[] = {"North", "Middle", "South"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(started[i].shape);
        EXPECT_FALSE(started[i].image);
        ASSERT_TRUE(started[i].section);
        EXPECT_FALSE(started[i].borehole || started[i].map);
        EXPECT_EQ(started[i].shape->getTitle(), titles[i]);
        EXPECT_EQ(started[i].section->getMomakey().subtreeRootElement, link->getLinkId());
        // The y coordinate identifies the line: 10 + 40 * i gives 10, 50 and 90, so for i = 2 the
        // South line at y = 90 is expected.
        EXPECT_NE(started[i].section->getIntersectionGeometry().find(std::to_string(10 + 40 * i)), std::string::npos)
            << started[i].section->getIntersectionGeometry();
    }
    // the records are the jobs' own
    EXPECT_NE(started[0].shape.get(), started[1].shape.get());
    // One question covers the whole file; the attribute is not asked for again per line.
    ASSERT_EQ(prompter->items.size(), 1u);
    EXPECT_TRUE(prompter->items[0].label.contains("contains 3 geometries"));
    // The call returns once the jobs are started, so their server calls arrive later and have to
    // be waited for.
    ASSERT_TRUE(waitFor([&] { return server->callCount("SaveSectionAsShapefileZip") == 3; }));
}

TEST_F(SectionTreeTest, ACancelledDesignerStartsNothingAndOneLineTakesTheOutputTitle) {
    const std::string file = threeLines();
    {
        // The inner block ends this prompter before the next one is created, so the two halves do
        // not share answers.
        PrompterScope prompter;
        prompter->itemAnswers.push_back(QStringLiteral("name"));
        prompter->dialogAnswers.push_back(accepting(file, true));
        EXPECT_TRUE(CreateSectionsForTreeItem(nullptr, *model, model->index(0, 0)).empty());
        // Gives pending events a chance to run, so that a job started by mistake could show up
        // before the count is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(server->callCount("SaveSectionAsShapefileZip"), 0);
    }
    // a line file without titles: the title of the output settings
    const auto pl = (dir.path() / "line.sfs").string();
    std::ofstream(pl) << "multilinestring z ((0 0 0, 10 0 0))";
    PrompterScope prompter;
    // No item answer is queued this time: the file has no attributes to choose a title from.
    prompter->dialogAnswers.push_back(accepting(pl));
    const auto started = CreateSectionsForTreeItem(nullptr, *model, model->index(0, 0));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].shape->getTitle(), "Default");
    EXPECT_EQ(started[0].section->getIntersectionGeometry(), "multilinestring z ((0 0 0, 10 0 0))");
    // The count covers the whole test, so 1 also confirms that the cancelled round contributed
    // nothing.
    ASSERT_TRUE(waitFor([&] { return server->callCount("SaveSectionAsShapefileZip") == 1; }));
}

// The model starts one job for a node from the records alone: a map cut written as shapefile.
TEST_F(SectionTreeTest, TheModelStartsTheImageJobOfANodeFromItsRecords) {
    const DiVaKey key = model->getDiVaKey(model->index(0, 0));
    EXPECT_EQ(key.subtreeRootElement, link->getLinkId());
    EXPECT_EQ(key.csRootScale, -1);
    auto shape = boost::make_shared<OutputShapeParameters>(dir.path().string());
    shape->title("Top");
    // A triangle at height 5: three corners, with the first repeated to close the ring.
    auto map = boost::make_shared<MapImageParameters>(key, "polygon z ((0 0 5, 10 0 5, 10 10 5, 0 0 5))", "sfs",
                                                      KYR::Geometry::SRSPtr());
    // The job is listed as "Generate image ... ", blocking and with Stop, while it runs.
    QString label;
    bool stoppable = false, blocking = false;
    auto* tasks = TaskManager::getInstance();
    // A job can be finished before the test gets to look at it, so label and flags are copied at
    // the moment its row is inserted. The lambda writes to locals by reference and must be
    // disconnected before they go out of scope.
    const auto watch = QObject::connect(tasks, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
        if (auto* task = tasks->IndexToTask(tasks->index(first, 0))) {
            label = task->getLabel();
            stoppable = task->isStoppable();
            blocking = task->isBlocking();
        }
    });
    model->StartGetSliceTask(model->index(0, 0), nullptr, shape, nullptr, nullptr, map, false);
    QObject::disconnect(watch);
    EXPECT_EQ(label, "Generate image ... ");
    EXPECT_TRUE(stoppable);
    EXPECT_TRUE(blocking);
    // The server counts a call when it starts and records its request when it has read it.
    ASSERT_TRUE(waitFor([&] { return server->callCount("SaveMapAsShapefileZip") == 1 && !server->requests().empty(); }));
    const auto requests = server->requests();
    EXPECT_EQ(requests.back().operation, "SaveMapAsShapefileZip");
    // Compares the folder alone, leaving the file name to the job.
    EXPECT_EQ(std::filesystem::path(requests.back().path).parent_path(), dir.path());
}

}  // namespace
