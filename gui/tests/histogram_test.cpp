// The property value histogram over a fake server: class and feature lists from the property
// pattern, a request on a worker thread drawn as percentages with its bounds, tracker text and
// bound copy, answers that draw nothing, failed requests and forks, a dialog closed or destroyed
// while its request runs, and the colour map editor's "Show data".

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/histogram.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <QTest>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "kyr_gui/frame/qwt_compat.h"

#include <qwt_plot.h>
#include <qwt_plot_histogram.h>
#include <qwt_text.h>

#include <chrono>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;

// One fake server per test, with its own classes and features, wired into the catalog that the
// dialogs read. Each test declares it first, so it is destroyed last and a dialog on the test's
// stack never outlives the connections. Classes and features are stored before the feature model
// is reset, and pending answers are taken before the test body starts.
struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> admin = server->connection("admin", "admin");
    FeatureClassDescPtr wells, grids;
    FeatureDescPtr w1, w2;

    Server() {
        admin->connect();
        // Two simplex properties on the wells, one on the grids.
        wells = makeClass("wells", {"depth", "porosity"});
        grids = makeClass("grids", {"depth_grid"});
        KYR::Geometry::ClientGeometry g;
        g.geometryType = wells->getGeomtype();
        g.name = "w1";
        g.vertices.assign(10, {0, 0, 0});
        // Worked numbers for the drawing test: the values run from 1 to 9, so three bins are 8/3
        // wide, with edges 1, 3.6667, 6.3333 and 9. They hold 2, 6 and 2 of the ten values, which
        // gives 20, 60 and 20 percent.
        g.properties["depth"] = {1, 1, 5, 5, 5, 5, 5, 5, 9, 9};
        g.properties["porosity"] = std::vector<double>(10, 0.25);
        w1 = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        // Only the name changes, so w2 carries the same points and values as w1. A test can tell
        // the two apart by name and id, not by the bins.
        g.name = "w2";
        w2 = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        // A histogram request forks this second connection for its worker, which is why a failure
        // set on "fork" stops a request before it computes anything.
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessLevels(admin->ListAccessLevels());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    // The catalog is a singleton that outlives the fixture, so its connections are dropped here
    // and do not reach the next test. The test of failed requests drops them itself as well, so
    // there this runs a second time.
    ~Server() { Catalog::getInstance()->dropConnections(); }

    // Creates the class first, because each property is appended to the stored descriptor. The
    // owner is the first one the connection lists, so that list must not be empty. Properties are
    // appended in the order given, and the "*" pattern test expects its rows in that order.
    FeatureClassDescPtr makeClass(const std::string& name, const std::vector<std::string>& properties) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        cls.owner = admin->GetOwners()->front();
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        auto stored = admin->CreateFeatureClass(cls);
        for (const auto& p : properties) {
            TableAttributeDesc property;
            property.name = p;
            property.type = KYR::DataType::Double;
            admin->AppendSimplexProperty(*stored, property, "");
        }
        return stored;
    }
};

QStringList texts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Hands a server answer to the dialog without a request. The slot is found by name, so renaming it
// or changing its argument type fails here at run time and not at compile time. The direct
// connection runs it before this returns, so the caller can check the plot on the next line. A
// failed ASSERT leaves only this helper, not the calling test.
void draw(Histogram& histogram, const std::string& json) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&histogram, "drawHist", Qt::DirectConnection, Q_ARG(std::string, json)));
}

// Both halves are needed: the worker may be finished while its answer is not yet drawn, and the
// bar shows until then. In a dialog that was never shown the bar is not visible anyway, so there
// the request count alone decides.
bool answered(const Histogram& histogram) { return histogram.runningRequests() == 0 && !histogram.progressBar->isVisible(); }

TEST(HistogramTest, ThePatternChoosesTheClassesAndTheClassItsFeatures) {
    Server s;
    struct Case {
        const char* pattern;
        QStringList classes;
    };
    // The pattern must match the whole property name: "depth" leaves out depth_grid. Case is
    // ignored, as "DEP*" finds both; "*" stands for any run of characters and "?" for one.
    const Case cases[] = {
        {"depth", {"wells"}},
        {"DEP*", {"wells", "grids"}},
        {"*", {"wells", "wells", "grids"}},  // a class once per matching property
        {"por?sity", {"wells"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Histogram histogram(nullptr, c.pattern);
        EXPECT_EQ(texts(histogram.comboBox_featureClass), c.classes);
        // The features come as a server answer after the class is chosen, so the answer is taken
        // before the feature box is read.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(texts(histogram.comboBox_feature), c.classes.isEmpty() ? QStringList() : QStringList({"w1", "w2"}));
        EXPECT_FALSE(histogram.progressBar->isVisible());
        EXPECT_TRUE(histogram.widgetMinMax->isHidden());
    }
    Histogram both(nullptr, "*");
    // The two "wells" rows look the same in the box; only the property name in the item's data
    // tells them apart.
    EXPECT_EQ(both.comboBox_featureClass->itemData(0).value<Tuple_FCDS>().second, "depth");
    EXPECT_EQ(both.comboBox_featureClass->itemData(1).value<Tuple_FCDS>().second, "porosity");
    // Row 2 is the grids class, for which the fixture uploads no feature.
    both.comboBox_featureClass->setCurrentIndex(2);
    EXPECT_TRUE(texts(both.comboBox_feature).isEmpty());
    EXPECT_EQ(both.objectName(), "dialog_histogram");
    EXPECT_EQ(both.spinBox->value(), 10);
}

TEST(HistogramTest, AGeometryIdBeyond32BitsReachesTheServerWhole) {
    Server s;
    // The next id is 8589934599, whose low 32 bits are just 7, so an id cut to 32 bits on its way
    // would arrive as 7. The shift is done on KYR::Id because 1 << 33 does not fit a 32-bit int.
    s.server->setNextId((KYR::Id(1) << 33) + 7);
    KYR::Geometry::ClientGeometry g;
    g.geometryType = s.wells->getGeomtype();
    g.name = "w3";
    g.vertices.assign(2, {0, 0, 0});
    g.properties["depth"] = {1, 2};
    const auto w3 = s.admin->UploadNewFeature(g, *s.wells, KYR::kInvalidId, false);
    // Guards the test itself: with an id that fits in 32 bits, the last check would pass even if
    // the id were cut.
    ASSERT_GT(w3->geometryId, KYR::Id(1) << 32);
    Histogram histogram(nullptr, "depth");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const int row = histogram.comboBox_feature->findText(QStringLiteral("w3"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_GE(row, 0);
    // The row is chosen by name because w1 and w2 of the fixture are in the same list.
    histogram.comboBox_feature->setCurrentIndex(row);
    histogram.pushButton->click();
    ASSERT_TRUE(waitFor([&] { return answered(histogram); }));
    const auto requests = s.server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().geometryIds, std::vector<KYR::Id>{w3->geometryId});
}

TEST(HistogramTest, ARequestIsDrawnAsPercentagesWithItsBounds) {
    Server s;
    Histogram histogram(nullptr, "depth");
    histogram.show();
    QSignalSpy copied(&histogram, &Histogram::CopyBounds);
    histogram.pushButtonSetBounds->click();  // nothing drawn yet: nothing to copy
    EXPECT_EQ(copied.count(), 0);

    histogram.spinBox->setValue(3);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    histogram.pushButton->click();
    // The bar and the titles are checked before the wait for the drawn answer, so they must be set
    // by the click and not by the drawing.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(histogram.progressBar->isVisible());
    EXPECT_EQ(histogram.plot()->title().text(), "Histogram of depth");
    EXPECT_EQ(histogram.plot()->axisTitle(QwtPlot::yLeft).text(), "Frequency %");
    EXPECT_EQ(histogram.plot()->axisTitle(QwtPlot::xBottom).text(), "depth");
    ASSERT_TRUE(waitFor([&] { return answered(histogram); }));

    const auto requests = s.server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().operation, "compute_histogram");
    EXPECT_EQ(requests.back().geometryIds, std::vector<KYR::Id>{s.w1->geometryId});
    EXPECT_EQ(requests.back().path, "depth");
    // The bin count of the spin box travels as JSON and is compared as exact text, so another key
    // or a space would fail here.
    EXPECT_EQ(requests.back().text, R"({"numberOfBins":3})");

    auto* item = histogram.histogramItem();
    ASSERT_EQ(item->dataSize(), 3u);
    EXPECT_DOUBLE_EQ(item->sample(0).value, 20);
    EXPECT_DOUBLE_EQ(item->sample(1).value, 60);
    EXPECT_DOUBLE_EQ(item->sample(2).value, 20);
    EXPECT_TRUE(histogram.widgetMinMax->isVisible());
    EXPECT_EQ(histogram.lineEditMin->text(), "1.0000");
    EXPECT_EQ(histogram.lineEditMax->text(), "9.0000");
    // The x of the point picks the bin: 5 lies between 3.6667 and 6.3333. The text gives that
    // bin's 60 percent, not the y of 30 under the pointer.
    EXPECT_EQ(histogram.trackerText({5, 30}).text(), "freq: 60.00%<br>min: 3.6667<br>max: 6.3333");
    // 12 lies beyond the last edge, 9, so there is no text, though the left alignment is still
    // set.
    EXPECT_TRUE(histogram.trackerText({12, 30}).isEmpty());
    EXPECT_EQ(histogram.trackerText({12, 30}).renderFlags() & Qt::AlignLeft, int(Qt::AlignLeft));

    histogram.pushButtonSetBounds->click();
    ASSERT_EQ(copied.count(), 1);
    EXPECT_DOUBLE_EQ(copied[0][0].toDouble(), 1);
    EXPECT_DOUBLE_EQ(copied[0][1].toDouble(), 9);

    histogram.resize(520, 400);
    const QImage shot = KYR::ClientGUI::testing::screenshot(histogram, QStringLiteral("property_histogram.png"));
    // The choice of feature and the request button are in the picture.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, histogram, *histogram.comboBox_feature));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, histogram, *histogram.pushButton));
}

TEST(HistogramTest, AnswersThatDrawNothing) {
    Server s;
    Histogram histogram(nullptr, "depth");
    histogram.show();
    // Percentages are shares of the total count: 3 of 1 + 3 is 75.
    draw(histogram, R"({"intervals":[{"min":0,"max":1,"count":1},{"min":1,"max":2,"count":3}]})");
    ASSERT_EQ(histogram.histogramItem()->dataSize(), 2u);
    EXPECT_DOUBLE_EQ(histogram.histogramItem()->sample(1).value, 75);
    EXPECT_TRUE(histogram.plot()->footer().isEmpty());

    struct Case {
        const char* json;
        bool note;
    };
    // Only the first case leaves a note in the plot's footer: it has intervals, but their counts
    // add up to 0, so there are no shares to draw. The others give no intervals at all and clear
    // the plot without a note.
    const Case cases[] = {
        {R"({"intervals":[{"min":0,"max":1,"count":0},{"min":1,"max":2,"count":0}]})", true},  // nothing counted
        {R"({"intervals":[]})", false},
        {R"({"no_data_count":3})", false},
        {"", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A good histogram is drawn before each case, so an empty plot afterwards shows that the
        // answer cleared it and not that nothing was ever there.
        draw(histogram, R"({"intervals":[{"min":0,"max":1,"count":1}]})");
        ASSERT_TRUE(histogram.widgetMinMax->isVisible());
        draw(histogram, c.json);
        EXPECT_EQ(histogram.histogramItem()->dataSize(), 0u);
        EXPECT_TRUE(histogram.widgetMinMax->isHidden());
        EXPECT_EQ(histogram.plot()->footer().isEmpty(), !c.note);
        QSignalSpy copied(&histogram, &Histogram::CopyBounds);
        // The bounds 0 and 1 of the cleared histogram must not be copied any more.
        histogram.pushButtonSetBounds->click();
        EXPECT_EQ(copied.count(), 0);
    }
}

TEST(HistogramTest, FailedRequestsAndForksDrawAnEmptyHistogram) {
    Server s;
    Histogram histogram(nullptr, "depth");
    histogram.show();
    // Its features come before its button asks for a histogram.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(histogram.pushButton->isEnabled());
    // Something has to be on the plot first, or the empty plot after the failure would prove
    // nothing.
    draw(histogram, R"({"intervals":[{"min":0,"max":1,"count":1}]})");

    s.server->failNextWith<ex::KYRRuntimeException>("compute_histogram", "the server is busy");
    histogram.pushButton->click();
    ASSERT_TRUE(waitFor([&] { return answered(histogram); }));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(histogram.histogramItem()->dataSize(), 0u);
    EXPECT_TRUE(histogram.widgetMinMax->isHidden());

    // The fork fails: the same end.
    draw(histogram, R"({"intervals":[{"min":0,"max":1,"count":1}]})");
    // The count is taken before the click; finding it unchanged afterwards shows that the failed
    // fork ended the request before it reached the server's computation.
    const int requests = s.server->callCount("compute_histogram");
    s.server->failNextWith<ex::NoConnection>("fork", "no more connections");
    histogram.pushButton->click();
    ASSERT_TRUE(waitFor([&] { return answered(histogram); }));
    EXPECT_EQ(s.server->callCount("compute_histogram"), requests);
    EXPECT_EQ(histogram.histogramItem()->dataSize(), 0u);
    EXPECT_TRUE(histogram.widgetMinMax->isHidden());

    // Without any item the request names no feature and no property, and fails on the server.
    Histogram none(nullptr, "nothing");
    none.pushButton->click();
    ASSERT_TRUE(waitFor([&] { return answered(none); }));
    EXPECT_EQ(none.histogramItem()->dataSize(), 0u);

    // Without a main connection the click fails before any request starts.
    Catalog::getInstance()->dropConnections();
    // The click runs its handler directly, so the exception comes out of click() itself. The zero
    // count below shows that no request was left registered as running.
    EXPECT_ANY_THROW(histogram.pushButton->click());
    EXPECT_EQ(histogram.runningRequests(), 0);
}

TEST(HistogramTest, ADialogClosedOrDestroyedEarlyDropsItsRequest) {
    Server s;
    Histogram histogram(nullptr, "depth");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    histogram.show();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    s.server->block("compute_histogram");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    histogram.pushButton->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Closing must wait until the worker is inside the server call; otherwise the close could come
    // before the request and the test would not cover a late answer.
    ASSERT_TRUE(s.server->waitUntilBlocked("compute_histogram", 1, std::chrono::seconds(10)));
    histogram.close();
    // Closing does not cancel the request: it stays counted until the server lets it go.
    EXPECT_EQ(histogram.runningRequests(), 1);
    s.server->release("compute_histogram");
    ASSERT_TRUE(waitFor([&] { return histogram.runningRequests() == 0; }));
    // Runs whatever the finished worker queued, so a late drawing would happen before the checks
    // below and be caught by them.
    QCoreApplication::processEvents();
    EXPECT_EQ(histogram.histogramItem()->dataSize(), 0u);  // the answer came after the close
    EXPECT_TRUE(histogram.widgetMinMax->isHidden());

    // Destroyed while its request runs: the dialog waits for its thread, which is gone with it.
    auto* early = new Histogram(nullptr, "depth");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    s.server->block("compute_histogram");
    early->pushButton->click();
    ASSERT_TRUE(s.server->waitUntilBlocked("compute_histogram", 1, std::chrono::seconds(10)));
    // The delete below blocks this thread until the worker ends, and the worker is held in the
    // server, so the release has to come from another thread. The 100 ms let the delete begin its
    // wait first; releasing before the delete would test an ordinary finish.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.server->release("compute_histogram");
    });
    delete early;
    // The thread uses the fixture by reference and must be joined before it goes out of scope,
    // since destroying a joinable std::thread ends the program.
    releaser.join();
    s.server->clearFaults();
    QCoreApplication::processEvents();
}

TEST(HistogramTest, TheColourMapEditorOpensAHistogramPerClickAndTakesItsBounds) {
    Server s;
    ColorMapDefinitionWidget editor;
    editor.lineEdit_matchList->setText("depth");
    ASSERT_TRUE(editor.pushButton_showData->isEnabled());
    editor.pushButton_showData->click();
    // The second click must open another histogram and not reuse the first one.
    editor.pushButton_showData->click();
    const auto histograms = editor.findChildren<Histogram*>();
    ASSERT_EQ(histograms.size(), 2);
    EXPECT_TRUE(histograms[0]->isVisible());
    EXPECT_EQ(texts(histograms[0]->comboBox_featureClass), QStringList{"wells"});
    // Only the second histogram gets data, so the editor's bounds can come only from that one: the
    // lowest min, -2.5, and the highest max, 7.25, each written with four decimals.
    draw(*histograms[1], R"({"intervals":[{"min":-2.5,"max":0,"count":1},{"min":0,"max":7.25,"count":1}]})");
    histograms[1]->pushButtonSetBounds->click();
    EXPECT_EQ(editor.lineEdit_lowerBound->text(), "-2.5000");
    EXPECT_EQ(editor.lineEdit_upperBound->text(), "7.2500");
}

}  // namespace

namespace {

// The histogram a person opens from the colour map editor is a window of its own: titled, with
// a Close button, and Escape closes it and not the window behind.
TEST(HistogramTest, TheWindowOpenedFromTheEditorHasATitleAndClosesOfItsOwn) {
    Server s;
    // A dialog and not a plain widget, because a QDialog closes on Escape: a key that went through
    // to it would show in the last check. As the parent of the editor it also deletes the editor
    // and its histograms, before the fixture drops the connections.
    QDialog behind;
    auto* editor = new ColorMapDefinitionWidget(&behind);
    (void)new QVBoxLayout(&behind);
    behind.layout()->addWidget(editor);
    behind.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));
    editor->lineEdit_matchList->setText(QStringLiteral("depth"));

    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Close button");
        // The histogram of the first round may still be a child after it was closed, so the new
        // one is found as the child that was not there before the click.
        const auto before = behind.findChildren<Histogram*>();
        editor->pushButton_showData->click();
        Histogram* histogram = nullptr;
        for (auto* h : behind.findChildren<Histogram*>())
            if (!before.contains(h)) histogram = h;
        ASSERT_TRUE(histogram);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
        EXPECT_TRUE(histogram->isWindow());
        EXPECT_EQ(histogram->windowTitle(), QStringLiteral("Histogram"));
        ASSERT_TRUE(histogram->buttonBox);
        auto* close = histogram->buttonBox->button(QDialogButtonBox::Close);
        ASSERT_TRUE(close);
        EXPECT_TRUE(close->isVisible());
        if (byEscape) {
            histogram->activateWindow();
            histogram->comboBox_feature->setFocus();
            // The key goes to the widget with the focus, as a person's would, and has to get from
            // the feature box to its dialog. If no widget of the application has the focus, the
            // histogram gets it directly.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : histogram, Qt::Key_Escape);
        } else {
            QTest::mouseClick(close, Qt::LeftButton);
        }
        EXPECT_TRUE(waitFor([&] { return !histogram->isVisible(); }, 2000));
        EXPECT_TRUE(behind.isVisible()) << "the window behind stays open";
    }
}

}  // namespace
