// The feature query panel over a fake server: the filter chain that replaces the global
// selection, the spatial page's input and area limiters, and the stored query filters.

#include "kyr_gui/queries/feature_query_widget.h"

#include "kyr_gui/download/area_selection_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include "screenshot_support.h"
#include "support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTableWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolBox>

#include <fstream>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace GT = KYR::Geometry;

// Exercises the query panel, its spatial page, the area selection dialog and the stored filters
// against an in-process fake server. The fixture builds two classes with five features whose
// positions and depths are chosen so that each filter keeps a different subset. A test fills the
// editors, clicks a button, waits until the task list is empty, and compares the checked features
// in the Catalog with expected geometry ids. The Catalog is shared by the whole process, so SetUp
// fills it and TearDown empties it. Prompter answers must be queued before the click that asks for
// them, and server call counts add up over a test.
class FeatureQueryTest : public ::testing::Test {
protected:
    // The order matters: makeClass reads the srs member, addFeature needs the class, and the
    // feature model is reset only when all classes and features are on the server.
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        GT::SRSItemDesc wgs;
        wgs.name = "WGS 84";
        wgs.codeType = "EPSG";
        wgs.codeValue = "4326";
        wgs.wkt = "GEOGCS[\"WGS 84\"]";
        srs = admin->InsertSRS(wgs);
        // Both classes carry a column named "depth", here as an integer and in lines as a float.
        // An integer rule therefore rules out lines and a float rule rules out wells, although the
        // names agree.
        wells = makeClass("wells", GT::GeometryTypes::PointSet, {{"depth", DataType::Int64}, {"name", DataType::Text}});
        lines = makeClass("lines", GT::GeometryTypes::MultiLine, {{"depth", DataType::Double}});
        // wells: depth 5 at (1,1), 20 at (5,5), 30 at (50,50); lines: depth 25 inside, 40 outside
        w5 = addFeature(wells, "w5", {{1, 1, 0}}, "depth", std::int64_t(5));
        w20 = addFeature(wells, "w20", {{5, 5, 0}}, "depth", std::int64_t(20));
        w30 = addFeature(wells, "w30", {{50, 50, 0}}, "depth", std::int64_t(30));
        l25 = addFeature(lines, "l25", {{2, 2, 0}, {3, 3, 0}}, "depth", 25.0);
        l40 = addFeature(lines, "l40", {{60, 60, 0}, {70, 70, 0}}, "depth", 40.0);
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->setSrsList(admin->ListAllSRS());
        // The model is rebuilt from the server at this point. Tests that add features afterwards,
        // such as the one with 95 more wells, have to reset it again to see them.
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The classes are read as a task: the tests start once it has left the task list.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    }

    // Waiting comes first, so that no task is still running when the connections are dropped. The
    // sort setting is put back because the catalog outlives the test and some tests switch it to
    // case sensitive.
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        auto* catalog = Catalog::getInstance();
        catalog->SetSortCaseSensitive(false);
        catalog->dropConnections();
        catalog->setAccessibleOwnerList(nullptr);
        catalog->setSrsList(nullptr);
    }

    // Creates the class under the admin owner, appends the properties one by one and assigns the
    // fixture's SRS. The description is fetched again at the end, so that the returned one holds
    // the properties, which addFeature looks up by name, and the SRS.
    FeatureClassDetailedDescPtr makeClass(const std::string& name, GT::GeometryTypes type,
                                          const std::vector<std::pair<std::string, DataType>>& properties) {
        FeatureClassDetailedDesc def;
        def.name = name;
        const auto owners = admin->GetOwners();
        for (const auto& owner : *owners)
            if (owner->getName() == "admin") def.owner = owner;
        def.setGeomtype(type);
        auto cls = admin->CreateFeatureClass(def);
        for (const auto& [property, kind] : properties) {
            TableAttributeDesc desc;
            desc.name = property;
            desc.type = kind;
            admin->AppendObjectProperty(*cls, desc, "");
        }
        admin->ChangeSRSForFeatureClass(srs->getRef(), *cls, false);
        return admin->GetFeatureClassDescription(*cls);
    }

    // Works in two steps: the geometry is uploaded first, and the property value is then written
    // under the id of the new feature. The property must exist in the class description, and
    // callers pass the value in the type of the column, for example std::int64_t(5) for wells and
    // 25.0 for lines.
    FeatureDescPtr addFeature(const FeatureClassDetailedDescPtr& cls, const std::string& name,
                              std::vector<GT::Point3> vertices, const std::string& property, boost::any value) {
        GT::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = std::move(vertices);
        auto feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        ObjectPropertyValues change;
        change[feature->getId()][property] =
            TableAttributeValPtr(new TableAttributeVal(cls->getObjectProperties().at(property), value));
        admin->UpdateObjectPropertyValues(*cls, change);
        return feature;
    }

    // Returns the geometry ids of the checked features as a set, so that comparisons do not depend
    // on their order. A null list from the model counts as an empty selection.
    static std::set<Id> selected() {
        std::set<Id> ids;
        if (auto checked = Catalog::getInstance()->getFeatureModel()->GetCheckedFeatures())
            for (const auto& f : *checked) ids.insert(f->getGeometryId());
        return ids;
    }

    // Clears before it checks, so that afterwards the selection is exactly the given ids and not
    // an addition to an earlier one.
    static void check(const std::set<Id>& ids) {
        auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
        selection->clear();
        for (Id id : ids) selection->SetCheckedByGeometryId(long(id), true, nullptr);
        // The checks apply once their classes are read: the filter that follows meets them applied.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }

    // Takes the cells as x min, x max, y min, y max, z min, z max: index i goes to row i / 2 and
    // column i % 2, so index 4 is the lower z bound. The vector must hold at least six texts,
    // since the access is not range checked.
    static void setBox(SpatialQueryWidget* spatial, const std::vector<QString>& cells) {
        for (int i = 0; i < 6; ++i) spatial->tableMinMax->item(i / 2, i % 2)->setText(cells[std::size_t(i)]);
    }

    static void chooseSrs(SpatialQueryWidget* spatial, const GT::SRSItemDescPtr& entry) {
        spatial->comboBoxSrs->selectItem(*entry);
    }

    // Presses "Filter Features" and waits until the tasks of the chain have ended.
    static void filter(FeatureQueryWidget& panel) {
        panel.pushButtonFilter->click();
        // A failed assertion in a helper returns from the helper only. After a timeout the calling
        // test goes on and meets its own checks with the task still running.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        // One more round of events lets whatever the last task posted to this thread arrive before
        // the test reads the selection or the messages.
        QCoreApplication::processEvents();
    }

    FakeServerPtr server;
    NetworkPtr admin;
    GT::SRSItemDescPtr srs;
    FeatureClassDetailedDescPtr wells, lines;
    // The names join the first letter of the class and the depth: w20 is the well of depth 20. w5,
    // w20 and l25 lie within x and y 0..10, w30 and l40 outside.
    FeatureDescPtr w5, w20, w30, l25, l40;
};

// Runs the whole chain several times on one panel: class filter, attribute rules, then the
// server's area test. Before some runs the selection is set to features that the run must remove,
// which tells replacing from adding.
TEST_F(FeatureQueryTest, RulesAndABoxOverTwoClassesReplaceTheSelection) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    // There is no class filter state until powerUp has run, so code that edits the state through
    // this pointer must come after it.
    EXPECT_EQ(panel.getFeatureClassFilterState(), nullptr);
    panel.powerUp();
    ASSERT_NE(panel.getFeatureClassFilterState(), nullptr);
    auto* tools = panel.toolBox();
    EXPECT_EQ(tools->itemText(0), "Feature Class Filter");
    EXPECT_EQ(tools->itemText(1), "Feature Attribute Filter");
    EXPECT_EQ(tools->itemText(2), "Spatial Filter");

    // depth >= 20 in both classes (integer and float columns of the same name), inside x,y 0..10
    panel.attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::GreaterEqual, 20},
                                            RuleFloat{{"depth", AttributeType::Float}, NumberOp::GreaterEqual, 20}});
    EXPECT_EQ(tools->itemText(1), "Feature Attribute Filter (active)");
    // One rule per kind: a class must carry both, so only rules of one kind select over both classes.
    panel.attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::GreaterEqual, 20}});
    panel.focusSpatialFilterAndActivate();
    EXPECT_EQ(tools->currentIndex(), 2);
    EXPECT_EQ(tools->itemText(2), "Spatial Filter (active)");
    auto* spatial = panel.spatialQueryWidget();
    // The z range -1..1 encloses the features, which all lie at z = 0, so only x and y decide.
    setBox(spatial, {"0", "10", "0", "10", "-1", "1"});
    chooseSrs(spatial, srs);

    // Neither w5 nor l40 belongs to the expected result. If the filter only added to the
    // selection, both would show up in the comparison below.
    check({w5->getGeometryId(), l40->getGeometryId()});
    filter(panel);
    EXPECT_EQ(selected(), (std::set<Id>{w20->getGeometryId()})) << "w30 lies outside, w5 is too shallow, lines has no integer depth";
    // Depth >= 20 leaves w20 and w30, and the box then drops w30 at (50, 50). The single fetch is
    // the one for wells, because the integer rule cannot apply to the float column of lines.
    EXPECT_EQ(server->callCount("GetObjectPropertyValuesOfFeatureClass"), 1) << "lines is ruled out before any call";
    EXPECT_EQ(server->callCount("applySpatialFilter"), 1);

    // float rules take the lines; the box keeps l25
    panel.attributeQueryWidget()->setRules({RuleFloat{{"depth", AttributeType::Float}, NumberOp::Greater, 20.5}});
    filter(panel);
    // Depth > 20.5 holds for both lines, 25 and 40, and the box keeps only the one from (2, 2) to
    // (3, 3). The wells drop out because their depth is an integer column.
    EXPECT_EQ(selected(), (std::set<Id>{l25->getGeometryId()}));

    // without rules every feature of the classes goes to the server's area test
    panel.attributeQueryWidget()->clearRules();
    EXPECT_EQ(tools->itemText(1), "Feature Attribute Filter");
    filter(panel);
    EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId(), w20->getGeometryId(), l25->getGeometryId()}));

    // rules on an attribute that no class has: nothing selected, no task started
    const int fetches = server->callCount("GetObjectPropertyValuesOfFeatureClass");
    // A rule on a column that neither class has leaves no candidates. The counter was read before
    // the run because it already holds the fetches of the earlier runs.
    panel.attributeQueryWidget()->setRules({RuleBoolean{{"missing", AttributeType::Bool}, BooleanOp::Equal, true}});
    filter(panel);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(server->callCount("GetObjectPropertyValuesOfFeatureClass"), fetches);
    panel.attributeQueryWidget()->clearRules();
    // The previous run left the selection empty. One feature is checked again, so that the empty
    // result below can only come from the next run.
    check({w5->getGeometryId()});

    // a feature-class filter that takes no class empties the selection without a call
    const int calls = server->callCount("applySpatialFilter");
    // The pointer leads to the state that the panel itself uses, so the pattern is edited in
    // place. Handing the same state to setState makes the widget take up the change, which the
    // "(active)" heading below shows.
    const_cast<FeatureClassFilterState*>(panel.getFeatureClassFilterState())->namePattern.setPattern("nothing*");
    panel.featureClassFilterWidget()->setState(const_cast<FeatureClassFilterState*>(panel.getFeatureClassFilterState()));
    EXPECT_EQ(tools->itemText(0), "Feature Class Filter (active)");
    filter(panel);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(server->callCount("applySpatialFilter"), calls);
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();

    // The folder has to exist before the images are saved, since QImage::save does not create it.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    panel.resize(320, 620);
    panel.show();
    // The tool box's page buttons, in page order.
    const auto pageButtons = tools->findChildren<QAbstractButton*>(QStringLiteral("qt_toolbox_toolboxbutton"));
    // The buttons are found by the object name that Qt gives them inside a QToolBox. The count is
    // asserted first because the loop indexes this list by page number.
    ASSERT_EQ(pageButtons.size(), tools->count());
    for (int page = 0; page < 3; ++page) {
        tools->setCurrentIndex(page);
        // Lets the tool box lay out and show the chosen page before the panel is grabbed.
        QCoreApplication::processEvents();
        const QImage pageShot = panel.grab().toImage();
        EXPECT_TRUE(pageShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_query_page%1.png").arg(page)));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(pageShot, panel, *pageButtons[page], tools->itemText(page)));
        EXPECT_TRUE(tools->currentWidget()->isVisibleTo(&panel));
    }
    EXPECT_EQ(pageButtons[0]->text(), "Feature Class Filter (active)");
}

// With no rule, no class criterion and no box, the panel asks before it selects everything. No
// keeps the single checked well, and Yes checks all five features, three wells and two lines. The
// refused run comes first so that its unchanged selection can be told from the full one.
TEST_F(FeatureQueryTest, WithoutAnActiveFilterTheUserIsAskedToSelectEverything) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    panel.powerUp();
    check({w5->getGeometryId()});
    prompter->answers = {QMessageBox::No};
    filter(panel);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Select all features?");
    EXPECT_EQ(prompter->messages[0].text, "No filter is currently active. Do you want to select all features?");
    EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId()}));
    prompter->answers = {QMessageBox::Yes};
    filter(panel);
    EXPECT_EQ(selected().size(), 5u);
}

// Lets each stage of the chain fail in turn and expects one warning and an untouched selection. It
// then covers an exception of a foreign type and a class whose features the model cannot resolve.
TEST_F(FeatureQueryTest, FailedTasksAndUnknownClassesWarnAndKeepTheSelection) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    panel.powerUp();
    auto* spatial = panel.spatialQueryWidget();
    // The rules flag decides which stage is reached first: with a rule the property fetch comes
    // first, without one the chain goes straight to the area test.
    struct Case {
        const char* operation;
        bool rules;
        QString title, text;
    };
    const Case cases[] = {
        {"GetObjectPropertyValuesOfFeatureClass", true, "Apply Attribute Filter", "Failed to apply attribute filter: refused"},
        {"applySpatialFilter", false, "Apply Spatial Filter", "Failed to apply spatial filter: refused"},
    };
    for (const auto& c : cases) {
        prompter->messages.clear();
        // w30 lies outside the box used below, so a filter that succeeded would remove it. Finding
        // it still checked proves that the failed run did not touch the selection.
        check({w30->getGeometryId()});
        panel.attributeQueryWidget()->clearRules();
        // Depth < 100 holds for every well, so this rule serves only to make the attribute stage
        // call the server.
        if (c.rules) panel.attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::Less, 100}});
        spatial->activate();
        setBox(spatial, {"0", "10", "0", "10", "0", "0"});
        chooseSrs(spatial, srs);
        // The failure is armed right before the click and is used up by one call, so it has to be
        // set again for each case.
        server->failNextWith<KYR::exceptions::KYRRuntimeException>(c.operation, "refused");
        filter(panel);
        ASSERT_EQ(prompter->messages.size(), 1u) << c.operation;
        EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(prompter->messages[0].title, c.title);
        EXPECT_EQ(prompter->messages[0].text, c.text);
        EXPECT_EQ(selected(), (std::set<Id>{w30->getGeometryId()})) << c.operation;
    }
    // anything but our exceptions is an unknown error
    prompter->messages.clear();
    // An int is thrown, which carries no text and derives from no exception class, so the message
    // has to fall back to a fixed wording. The editors still hold the box of the last case and no
    // rules.
    server->failNext("applySpatialFilter", [] { throw 42; });
    filter(panel);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Failed to apply spatial filter: Unknown Error");

    // a class the feature model does not hold ends the query with the warning
    prompter->messages.clear();
    panel.attributeQueryWidget()->clearRules();
    // This class is created after the model was last reset, so the model has no features for it.
    // Its description is pushed by hand into the class list that the model hands out; the code
    // takes the last listed class as the new one.
    makeClass("late", GT::GeometryTypes::PointSet, {{"depth", DataType::Int64}});
    auto* catalog = Catalog::getInstance();
    // the panel's list is the model's at the next powerUp; the model is not refreshed
    catalog->getFeatureModel()->GetDetailedFeatureClasses()->push_back(admin->GetFeatureClassDescription(*admin->ListFeatureClasses()->back()));
    panel.powerUp();
    // The page is filled again after powerUp, so the run does not rest on what powerUp leaves in
    // the box and the SRS field.
    spatial->activate();
    setBox(spatial, {"0", "10", "0", "10", "0", "0"});
    chooseSrs(spatial, srs);
    filter(panel);
    ASSERT_EQ(prompter->messages.size(), 1u);
    // The title names the attribute filter although no rules are set: the features of the classes
    // are resolved in that stage, before the box is looked at.
    EXPECT_EQ(prompter->messages[0].title, "Apply Attribute Filter");
    EXPECT_TRUE(prompter->messages[0].text.startsWith("Failed to apply attribute filter: Can not resolve features from featureClass"))
        << prompter->messages[0].text.toStdString();
    EXPECT_EQ(selected(), (std::set<Id>{w30->getGeometryId()}));
}

// A filter task that "cancel all" stops before a pool thread takes it up found nothing: the
// selection stays as it was, without a box.
TEST_F(FeatureQueryTest, AFilterCancelledBeforeItRunsKeepsTheSelection) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    panel.powerUp();
    auto* spatial = panel.spatialQueryWidget();
    // Each case switches on one filter only, so that the click starts just the task that is to be
    // cancelled.
    struct Case {
        const char* operation;  // the call of the task that is cancelled
        bool rules, box;
    };
    const Case cases[] = {
        {"GetObjectPropertyValuesOfFeatureClass", true, false},
        {"applySpatialFilter", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        check({w30->getGeometryId()});
        ASSERT_EQ(selected(), (std::set<Id>{w30->getGeometryId()}));
        panel.attributeQueryWidget()->clearRules();
        if (c.rules) panel.attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::Less, 100}});
        if (c.box) {
            spatial->activate();
            setBox(spatial, {"0", "10", "0", "10", "0", "0"});
            chooseSrs(spatial, srs);
        } else {
            // The first case needs the box off. Otherwise the run would not be limited to the
            // attribute task whose call is counted.
            spatial->deactivate();
        }
        {
            // The pool is held back from the start, so the task started by the click stays queued.
            // The order is essential: the interruption has to come before release(), or the task
            // could run and reach the server.
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            panel.pushButtonFilter->click();
            TaskManager::getInstance()->InterruptAll();
            pool.release();
            ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        }
        QCoreApplication::processEvents();
        // Zero is an absolute count here. Nothing before the click calls this operation, and the
        // first case has no box, so it adds nothing to the area test counted in the second.
        EXPECT_EQ(server->callCount(c.operation), 0);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(selected(), (std::set<Id>{w30->getGeometryId()}));
        EXPECT_TRUE(prompter->messages.empty());
    }
}

// Pins the question before large area tests from both sides: 98 candidates pass without it and 100
// bring it up. The added wells lie at (100, 100), outside the box, so they raise the number of
// candidates without changing any result.
TEST_F(FeatureQueryTest, ManyFeaturesAskBeforeTheSpatialFilter) {
    PrompterScope prompter;
    // 95 more wells make 98 features in wells, 100 over both classes
    for (int i = 0; i < 95; ++i) addFeature(wells, "n" + std::to_string(i), {{100, 100, 0}}, "depth", std::int64_t(1));
    // The model was filled in SetUp with five features only, so it is reset to take in the 95 new
    // ones.
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    FeatureQueryWidget panel;
    panel.powerUp();
    auto* spatial = panel.spatialQueryWidget();
    spatial->activate();
    setBox(spatial, {"0", "10", "0", "10", "0", "0"});
    chooseSrs(spatial, srs);
    check({w30->getGeometryId()});

    // 98 wells alone (a name filter on the class) pass without a question
    auto* state = const_cast<FeatureClassFilterState*>(panel.getFeatureClassFilterState());
    state->namePattern.setPattern("wells");
    filter(panel);
    EXPECT_TRUE(prompter->messages.empty());
    EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId(), w20->getGeometryId()}));

    // An empty pattern removes the criterion, so both classes take part again: 98 wells and 2
    // lines make the 100 in the question.
    state->namePattern.setPattern(QString());
    // The run before replaced the selection. w30 is checked again because it lies outside the box
    // and shows that Cancel changes nothing.
    check({w30->getGeometryId()});
    prompter->answers = {QMessageBox::Cancel};
    filter(panel);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Proceed with Spatial Filter?");
    EXPECT_EQ(prompter->messages[0].text, "You are about to apply the Spatial Filter to 100 features.\nThis operation "
                                          "might take a while.\n\nDo you want to proceed?");
    EXPECT_EQ(selected(), (std::set<Id>{w30->getGeometryId()}));
    prompter->answers = {QMessageBox::Ok};
    filter(panel);
    EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId(), w20->getGeometryId(), l25->getGeometryId()}));
}

// Uses the spatial page on its own, without the panel. Bad input is tried first, then the settings
// are followed into the limiter, and last come the polygon sources with their own requirements.
TEST_F(FeatureQueryTest, SpatialInputIsValidatedAndTurnedIntoLimiters) {
    PrompterScope prompter;
    SpatialQueryWidget spatial;
    spatial.powerUp();
    EXPECT_FALSE(spatial.isActive());
    EXPECT_FALSE(spatial.groupBoxSrs->isEnabled());
    EXPECT_TRUE(spatial.validateInput()) << "inactive passes whatever it holds";
    spatial.activate();
    EXPECT_TRUE(spatial.groupBoxSrs->isEnabled());

    // The flag tells whether an SRS is chosen for the case. An empty title marks valid input, for
    // which no message may appear.
    struct Case {
        std::vector<QString> cells;
        bool srs;
        QString title, text;  // empty: valid
    };
    // The checks run in a fixed order: numbers first, then min against max, then the SRS. In the
    // third row only z is wrong, 5 against 1. The last two rows show that equal bounds,
    // surrounding blanks and exponents are accepted; they differ only in the SRS.
    const Case cases[] = {
        {{"", "", "", "", "", ""}, true, "Wrong box input", "Please provide valid double values for all fields"},
        {{"0", "1", "x", "1", "5", "1"}, true, "Wrong box input", "Please provide valid double values for all fields"},
        {{"0", "1", "0", "1", "5", "1"}, true, "Wrong box input", "The min value has to be less or equal to the max value"},
        {{" 0 ", "0", "-1.5", "1e3", "1", "1"}, false, "Missing SRS input", "Please provide the SRS of the selection area"},
        {{" 0 ", "0", "-1.5", "1e3", "1", "1"}, true, "", ""},
    };
    for (const auto& c : cases) {
        // The messages of the previous case are removed, because each invalid case expects exactly
        // one.
        prompter->messages.clear();
        setBox(&spatial, c.cells);
        if (c.srs)
            chooseSrs(&spatial, srs);
        else
            spatial.comboBoxSrs->unset();
        // validateInput both returns the verdict and shows the message, so the two are checked
        // together.
        const bool valid = spatial.validateInput();
        EXPECT_EQ(valid, c.title.isEmpty()) << c.text.toStdString();
        if (c.title.isEmpty()) {
            EXPECT_TRUE(prompter->messages.empty());
            continue;
        }
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].title, c.title);
        EXPECT_EQ(prompter->messages[0].text, c.text);
    }
    // the valid box as a limiter: contained, border width, partial flag
    spatial.radioButtonLoadContained->setChecked(true);
    spatial.doubleSpinBoxBorderSize->setValue(50);
    auto limiter = spatial.getAreaLimiter();
    ASSERT_TRUE(limiter.area.boundingBox);
    // The box lists min and max for each axis in turn, in the order of the table cells: " 0 " has
    // become 0 and "1e3" has become 1000.
    EXPECT_EQ(limiter.area.boundingBox->box, (GT::KYRbox{0, 0, -1.5, 1000, 1, 1}));
    EXPECT_EQ(limiter.area.boundingBox->srs->id, srs->id);
    EXPECT_EQ(limiter.geometryLoadThreshold, GeometryLoadThreshold::Contained);
    EXPECT_EQ(limiter.geometryLoadMode, GeometryLoadMode::Partial);
    EXPECT_EQ(limiter.safeAreaWidth, std::optional<double>(50));
    spatial.checkBoxIncludePartialBorderSimplexes->setChecked(true);
    EXPECT_FALSE(spatial.doubleSpinBoxBorderSize->isEnabled());
    limiter = spatial.getAreaLimiter();
    EXPECT_FALSE(limiter.safeAreaWidth) << "the border width is off while partial simplexes count";
    EXPECT_TRUE(limiter.includePartialBorderSimplexes);
    spatial.checkBoxIncludePartialBorderSimplexes->setChecked(false);
    spatial.doubleSpinBoxBorderSize->setValue(0);
    // A width of 0 yields an empty optional, not an optional that holds 0, so a reader of the
    // limiter sees no border at all.
    EXPECT_FALSE(spatial.getAreaLimiter().safeAreaWidth);

    // polygon sources: a file must be named, a feature needs no SRS of the box
    spatial.radioButtonPolygonSelection->setChecked(true);
    prompter->messages.clear();
    EXPECT_FALSE(spatial.validateInput());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Please provide a polygon file");
    QTemporaryDir dir;
    const QString notAPolygon = dir.filePath(QStringLiteral("area.txt"));
    // The file is really written, so the refusal below comes from its ending and not from a path
    // that does not exist.
    std::ofstream(notAPolygon.toStdString()) << "0 0\n";
    ASSERT_TRUE(spatial.browsePolygon->setFilePath(notAPolygon));
    prompter->messages.clear();
    EXPECT_FALSE(spatial.validateInput());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Please provide a GOCAD PLine (*.pl) or a shapefile (*.shp)");
    spatial.radioButtonPolygonFromFeature->setChecked(true);
    // The SRS is removed on purpose: a polygon taken from a feature is valid without one, whereas
    // a box was refused for lacking it.
    spatial.comboBoxSrs->unset();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The entries are the two features of lines; the wells are point sets and are not offered.
    ASSERT_EQ(spatial.comboBoxPolygonFromFeature->count(), 2) << "the features of Lineset classes only";
    EXPECT_EQ(spatial.comboBoxPolygonFromFeature->itemText(0), "admin.lines.l25");
    EXPECT_TRUE(spatial.validateInput());
    spatial.comboBoxPolygonFromFeature->setCurrentIndex(1);
    limiter = spatial.getAreaLimiter();
    ASSERT_TRUE(limiter.area.polygonSelection && limiter.area.polygonSelection->feature);
    EXPECT_EQ(limiter.area.polygonSelection->feature->getGeometryId(), l40->getGeometryId());
    // no feature to take the polygon from: refused, never a selection without a feature
    spatial.comboBoxPolygonFromFeature->clear();
    prompter->messages.clear();
    EXPECT_FALSE(spatial.validateInput());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Missing polygon input");
    // Asking for the limiter without regard to the failed validation throws, so a caller cannot
    // obtain a polygon selection that has no feature in it.
    EXPECT_THROW(spatial.getAreaLimiter(), KYR::exceptions::KYRRuntimeException);

    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
}

// Covers the way back into the editors: a box computed from checked features, and limiters of each
// kind put in by setupFromAreaLimiter and, for the box and the bare polygon, read out again for
// comparison.
TEST_F(FeatureQueryTest, TheBoxComesFromCheckedFeaturesAndLimitersComeBack) {
    PrompterScope prompter;
    SpatialQueryWidget spatial;
    spatial.powerUp();
    spatial.activate();
    spatial.pushButtonBoxFromSelection->click();
    EXPECT_EQ(spatial.tableMinMax->item(0, 0)->text(), "") << "nothing checked: nothing changes";
    EXPECT_TRUE(spatial.comboBoxSrs->selectedItemIsEmptySRS());
    check({w5->getGeometryId(), l25->getGeometryId()});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    spatial.pushButtonBoxFromSelection->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The box is the union of w5 at (1, 1) and l25 from (2, 2) to (3, 3): x and y run from 1 to 3,
    // and z is 0 on both sides.
    const char* expected[3][2] = {{"1", "3"}, {"1", "3"}, {"0", "0"}};
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ(spatial.tableMinMax->item(row, column)->text(), expected[row][column]);
    ASSERT_TRUE(spatial.comboBoxSrs->getSelectedItem());
    // The button sets the SRS as well, here the one shared by the classes of both checked
    // features.
    EXPECT_EQ(spatial.comboBoxSrs->getSelectedItem()->id, srs->id);

    // a stored box comes back with 17 digits and its SRS, contained, with its border width
    spatial.deactivate();
    // The page was switched off just before, so being active afterwards is the work of
    // setupFromAreaLimiter.
    AreaLimiter box(Area(BoundingBox(GT::KYRbox{0.1, 1, 2, 3, 4, 5}, GT::SRS::FromRef(srs->getRef()))),
                    GeometryLoadMode::Partial, GeometryLoadThreshold::Contained, 25.0, false);
    spatial.setupFromAreaLimiter(box);
    EXPECT_TRUE(spatial.isActive());
    EXPECT_TRUE(spatial.radioButtonBoxSelection->isChecked());
    // Seventeen significant digits are enough to read back the same double. A shorter text could
    // change the value, and the comparison of the two boxes below is exact.
    EXPECT_EQ(spatial.tableMinMax->item(0, 0)->text(), "0.10000000000000001");
    EXPECT_TRUE(spatial.radioButtonLoadContained->isChecked());
    EXPECT_EQ(spatial.doubleSpinBoxBorderSize->value(), 25.0);
    auto again = spatial.getAreaLimiter();
    EXPECT_EQ(again.area.boundingBox->box, box.area.boundingBox->box);

    // a feature polygon selects its entry
    AreaLimiter feature(Area(PolygonSelection(l40, std::nullopt)), GeometryLoadMode::Partial,
                        GeometryLoadThreshold::Intersected, std::nullopt, true);
    spatial.setupFromAreaLimiter(feature);
    EXPECT_TRUE(spatial.radioButtonPolygonFromFeature->isChecked());
    EXPECT_EQ(spatial.comboBoxPolygonFromFeature->currentText(), "admin.lines.l40");
    EXPECT_TRUE(spatial.radioButtonLoadIntersected->isChecked());
    EXPECT_TRUE(spatial.checkBoxIncludePartialBorderSimplexes->isChecked());

    // a bare polygon is kept, shown as the Load source and given back as the area
    Polygon corners({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, GT::SRS::FromRef(srs->getRef()));
    spatial.setupFromAreaLimiter(AreaLimiter(Area(PolygonSelection(corners, std::nullopt)), GeometryLoadMode::Partial,
                                             GeometryLoadThreshold::Intersected, std::nullopt, false));
    // This source has no input of its own; it can be chosen only while a polygon from a limiter is
    // kept, which is why its button becomes enabled here.
    EXPECT_TRUE(spatial.radioButtonPolygonFromFilter->isEnabled());
    EXPECT_TRUE(spatial.radioButtonPolygonFromFilter->isChecked());
    EXPECT_TRUE(spatial.validateInput());
    again = spatial.getAreaLimiter();
    ASSERT_TRUE(again.area.polygonSelection && again.area.polygonSelection->polygon);
    EXPECT_EQ(again.area.polygonSelection->polygon->vertices, corners.vertices);
    spatial.deactivate();
    // Deactivating drops the kept polygon. The source that depended on it is disabled, and the
    // choice falls back to the file source so that no empty source stays selected.
    EXPECT_FALSE(spatial.radioButtonPolygonFromFilter->isEnabled());
    EXPECT_TRUE(spatial.radioButtonPolygonFromFile->isChecked());
    EXPECT_FALSE(spatial.keptPolygon());

    // a file that is not here leaves the path empty, so validation asks for one
    spatial.setupFromAreaLimiter(AreaLimiter(
        Area(PolygonSelection(GeometryFile("/nowhere", "area.pl", RequestFormats::GOCAD, GT::SRS::FromRef(srs->getRef())),
                              std::nullopt)),
        GeometryLoadMode::Partial, GeometryLoadThreshold::Intersected, std::nullopt, false));
    // The source still switches to the file, although its path could not be taken over. The user
    // sees which input the filter needs and is asked for it on validation.
    EXPECT_TRUE(spatial.radioButtonPolygonFromFile->isChecked());
    prompter->messages.clear();
    EXPECT_FALSE(spatial.validateInput());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Please provide a polygon file");
}

// The names "a" and "B" are chosen because the two orders disagree on them: without regard to case
// a comes before B, while by character code B (66) comes before a (97).
TEST_F(FeatureQueryTest, FeatureListIsSortedByTheCaseSetting) {
    auto small = addFeature(lines, "a", {{0, 0, 0}, {1, 1, 0}}, "depth", 1.0);
    auto big = addFeature(lines, "B", {{0, 0, 0}, {1, 1, 0}}, "depth", 1.0);
    // Both lines were added after SetUp filled the model, so it has to be rebuilt before the
    // widget can list them.
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    SpatialQueryWidget spatial;
    auto position = [&spatial](const char* name) {
        return spatial.comboBoxPolygonFromFeature->findText(QStringLiteral("admin.lines.") + QLatin1String(name));
    };
    spatial.powerUp();
    EXPECT_EQ(spatial.comboBoxPolygonFromFeature->count(), 0) << "listed once the Feature source is chosen";
    spatial.radioButtonPolygonFromFeature->setChecked(true);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_LT(position("a"), position("B"));
    Catalog::getInstance()->SetSortCaseSensitive(true);
    // powerUp is called again so that the list is built anew under the changed setting.
    spatial.powerUp();
    EXPECT_LT(position("B"), position("a"));
}

// Sends the same square once as a GOCAD line and once as a shapefile, expecting the same selection
// from both, and then a file with too few corners, which must leave that selection alone.
TEST_F(FeatureQueryTest, PolygonFilesSelectWhatLiesInside) {
    PrompterScope prompter;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each stream below is a temporary that is closed at the end of its statement, so the files
    // are complete before ogr2ogr or the widget opens them. In square.pl one corner is a PVRTX
    // with an additional value, and a second ILINE has a single vertex at (500, 500); neither may
    // change the square that is used.
    const std::string folder = dir.path().toStdString();
    // a square 0..10 as a GOCAD PLine (closed), and a line of two corners
    std::ofstream(folder + "/square.pl") << "GOCAD PLine 1\nHEADER {\nname:square\n}\nILINE\nVRTX 1 0 0 0\n"
                                            "VRTX 2 10 0 0\nPVRTX 3 10 10 0 7\nVRTX 4 0 10 0\nVRTX 5 0 0 0\n"
                                            "SEG 1 2\nSEG 2 3\nSEG 3 4\nSEG 4 5\nILINE\nVRTX 6 500 500 0\nEND\n";
    // Two corners enclose no area, so this file can be read but must be refused as a polygon.
    std::ofstream(folder + "/short.pl") << "GOCAD PLine 1\nILINE\nVRTX 1 0 0 0\nVRTX 2 10 0 0\nEND\n";
    // the same square as a shapefile line, made with ogr2ogr
    std::ofstream(folder + "/square.geojson")
        << R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"n": 1},)"
        << R"( "geometry": {"type": "LineString", "coordinates": [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]}}]})";
    QProcess ogr;
    // ogr2ogr takes the target before the source. The program has to be installed where the test
    // runs: if it cannot be started, or needs more than 60 seconds, waitForFinished returns false
    // and the test ends.
    ogr.start(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("ESRI Shapefile"),
                                          dir.filePath(QStringLiteral("square.shp")), dir.filePath(QStringLiteral("square.geojson"))});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    ASSERT_EQ(ogr.exitCode(), 0) << ogr.readAllStandardError().toStdString();

    FeatureQueryWidget panel;
    panel.powerUp();
    auto* spatial = panel.spatialQueryWidget();
    spatial->activate();
    spatial->radioButtonPolygonSelection->setChecked(true);
    chooseSrs(spatial, srs);
    for (const char* file : {"square.pl", "square.shp"}) {
        SCOPED_TRACE(file);
        // Reset for each file. w30 lies outside the square, so the second pass cannot succeed
        // merely by keeping the result of the first.
        check({w30->getGeometryId()});
        ASSERT_TRUE(spatial->browsePolygon->setFilePath(dir.filePath(QString::fromLatin1(file))));
        const auto limiter = spatial->getAreaLimiter();
        ASSERT_TRUE(limiter.area.polygonSelection && limiter.area.polygonSelection->geometryFile);
        // The chosen path is split in the limiter into the bare file name and its folder.
        EXPECT_EQ(limiter.area.polygonSelection->geometryFile->mainFileName, file);
        EXPECT_EQ(limiter.area.polygonSelection->geometryFile->filePath, folder);
        filter(panel);
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId(), w20->getGeometryId(), l25->getGeometryId()}));
    }
    ASSERT_TRUE(spatial->browsePolygon->setFilePath(dir.filePath(QStringLiteral("short.pl"))));
    filter(panel);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Apply Spatial Filter");
    // Only the end of the text is compared, since the reason is what matters here and not what
    // stands before it.
    EXPECT_TRUE(prompter->messages[0].text.endsWith("holds no line of three or more corners.")) << prompter->messages[0].text.toStdString();
    EXPECT_EQ(selected(), (std::set<Id>{w5->getGeometryId(), w20->getGeometryId(), l25->getGeometryId()}));
}

// ---- the area selection dialog ---------------------------------------------------------------------------

class AreaSelectionDialogTest : public FeatureQueryTest {
protected:
    // QSettings persists beyond the dialog and the process, so values remembered by an earlier run
    // would replace the defaults that the tests expect. Removing the group name removes every key
    // below it.
    void SetUp() override {
        FeatureQueryTest::SetUp();
        QSettings().remove(QStringLiteral("selectInsideCoordinates"));
    }
    // The settings are removed here as well, so that nothing this test remembered reaches a later
    // one.
    void TearDown() override {
        QSettings().remove(QStringLiteral("selectInsideCoordinates"));
        FeatureQueryTest::TearDown();
    }
    static void setCells(dia_getCoords& dialog, const std::vector<QString>& cells) {
        for (int i = 0; i < 6; ++i) dialog.tbl_minmax->item(i / 2, i % 2)->setText(cells[std::size_t(i)]);
    }
    // Reads the cells in the order in which setCells writes them, so that the two vectors can be
    // compared directly.
    static std::vector<QString> cells(dia_getCoords& dialog) {
        std::vector<QString> out;
        for (int i = 0; i < 6; ++i) out.push_back(dialog.tbl_minmax->item(i / 2, i % 2)->text());
        return out;
    }
};

// Follows the number parsing and the border calculation of the dialog. Both work on the whole
// table, and a cell that does not parse completely makes the box invalid.
TEST_F(AreaSelectionDialogTest, TheBoxIsReadWholeAndTheBorderComputedFromIt) {
    PrompterScope prompter;
    dia_getCoords dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Select inside an area");
    EXPECT_EQ(dialog.objectName(), "dia_getBoxCoords");
    EXPECT_EQ(cells(dialog), (std::vector<QString>{"-1000", "-500", "500", "1000", "-1", "1"}));
    EXPECT_FALSE(dialog.checkBox_rememberSettings->isChecked());
    dialog.btn_cmputeBorderSize->click();
    // The edges of the default box are 500, 500 and 2, and 1002 / 24 gives 41.75. The next box has
    // the edges 10, 20 and 30, and 60 / 24 gives 2.5: an eighth of the mean edge length in both
    // cases.
    EXPECT_DOUBLE_EQ(dialog.getBorderSize(), 41.75);
    dialog.setTable(GT::KYRbox{0, 10, 0, 20, 0, 30});
    dialog.btn_cmputeBorderSize->click();
    EXPECT_DOUBLE_EQ(dialog.getBorderSize(), 2.5);

    struct Case {
        QString text;  // in both cells of x
        bool number;
    };
    // Unlike the spatial page of the panel, this dialog refuses blanks around a number. The words
    // for infinity and not-a-number do count as numbers, in upper or lower case.
    const Case cases[] = {{" 1", false}, {"1 ", false}, {"", false}, {"1e", false}, {"1,5", false},
                          {"nan", true}, {"-INF", true}, {"Infinity", true}, {"2.5e1", true}};
    for (const auto& c : cases) {
        // The same text goes into both x cells, so that the comparison of min and max cannot fail:
        // equal values pass, and a comparison with NaN is false. Only the parsing is tested.
        setCells(dialog, {c.text, c.text, "0", "1", "0", "1"});
        if (c.number) {
            EXPECT_NO_THROW(dialog.getBox()) << c.text.toStdString();
            continue;
        }
        try {
            dialog.getBox();
            // Reached only if getBox did not throw, in which case the offending text is reported
            // and the loop goes on.
            ADD_FAILURE() << c.text.toStdString();
        } catch (const KYR::exceptions::BadBox& e) {
            EXPECT_STREQ(e.what(), "Some of the coordinates are no floating numbers!");
        }
    }
    // Only z is reversed, 2 against 1, which shows that the last axis is compared too.
    setCells(dialog, {"0", "1", "0", "1", "2", "1"});
    try {
        dialog.getBox();
        ADD_FAILURE();
    } catch (const KYR::exceptions::BadBox& e) {
        EXPECT_STREQ(e.what(), "In your input some min-coordinates are bigger than max ?! \n(Condition: min < max failed.) ");
    }
    // a bad box keeps the border and says why
    prompter->messages.clear();
    dialog.btn_cmputeBorderSize->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Invalid Box");
    EXPECT_TRUE(prompter->messages[0].text.startsWith("The entered box coordinates are invalid.\n\n"));
    // The border still holds the 2.5 computed from the last valid box.
    EXPECT_DOUBLE_EQ(dialog.getBorderSize(), 2.5);
}

// Follows the remembered settings through three dialogs: a refused input stores nothing, an
// accepted one is stored and restored, and accepting with the box unchecked brings back the
// defaults.
TEST_F(AreaSelectionDialogTest, AcceptValidatesAndRemembersOnlyWhatWasAccepted) {
    PrompterScope prompter;
    {
        dia_getCoords dialog(nullptr);
        dialog.accept();
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompter->messages[0].title, "Wrong Input");
        EXPECT_EQ(prompter->messages[0].text, "Wrong input.");
        EXPECT_EQ(prompter->messages[0].informativeText, "Missing SRS for Selection Area.");
        // accept() is called directly and not from a running dialog, so the refusal shows in the
        // result, which must not have become Accepted.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("selectInsideCoordinates/restoreCoordinates")));

        dialog.cbx_srs->selectItem(*srs);
        setCells(dialog, {"0.1", "2", "3", "4", "5", "6"});
        dialog.spnbx_borderSize->setValue(12.5);
        dialog.radioButton_lt_fully_insidee->setChecked(true);
        dialog.radioButton_lm_full->setChecked(true);
        dialog.checkBox_rememberSettings->setChecked(true);
        // The limiter can be read before the dialog is accepted, so reading the values does not
        // depend on the validation in accept().
        const auto limiter = dialog.getAreaLimiter();
        ASSERT_TRUE(limiter.area.boundingBox);
        EXPECT_EQ(limiter.area.boundingBox->box, (GT::KYRbox{0.1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(limiter.geometryLoadMode, GeometryLoadMode::Full);
        EXPECT_EQ(limiter.geometryLoadThreshold, GeometryLoadThreshold::Contained);
        EXPECT_EQ(limiter.safeAreaWidth, std::optional<double>(12.5));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The SRS is stored in its encoded text form, from which the next dialog finds the entry
        // again.
        EXPECT_EQ(QSettings().value(QStringLiteral("selectInsideCoordinates/boxCoord_srs")).toString().toStdString(),
                  srs->encode());
    }
    {
        // The values are there as soon as the dialog is constructed, without showing it. 0.1 comes
        // back with 17 digits, which keeps the exact double.
        dia_getCoords again(nullptr);
        EXPECT_TRUE(again.checkBox_rememberSettings->isChecked());
        EXPECT_EQ(cells(again), (std::vector<QString>{"0.10000000000000001", "2", "3", "4", "5", "6"}));
        EXPECT_DOUBLE_EQ(again.getBorderSize(), 12.5);
        ASSERT_TRUE(again.cbx_srs->getSelectedItem());
        EXPECT_EQ(again.cbx_srs->getSelectedItem()->id, srs->id);
        EXPECT_TRUE(again.radioButton_lt_fully_insidee->isChecked());
        EXPECT_TRUE(again.radioButton_lm_full->isChecked());
        // Accepting with the box unchecked forgets what was stored, and the reject() after it does
        // not bring it back. The third dialog therefore opens with the default box.
        again.checkBox_rememberSettings->setChecked(false);
        again.accept();
        again.reject();
    }
    dia_getCoords fresh(nullptr);
    EXPECT_FALSE(fresh.checkBox_rememberSettings->isChecked());
    EXPECT_EQ(cells(fresh), (std::vector<QString>{"-1000", "-500", "500", "1000", "-1", "1"}));
}

// Covers the helpers that fill the dialog from what the caller has selected: the box from
// features, the SRS from target classes, and a polygon preset that has to wait for its feature
// list.
TEST_F(AreaSelectionDialogTest, BoxAndSrsFromSelectionsAndPolygonSources) {
    PrompterScope prompter;
    auto features = makeList<FeatureDesc>();
    features->push_back(w5);
    features->push_back(l25);
    GT::SRSItemDesc other;
    other.name = "ETRS89 / UTM 32N";
    other.codeType = "EPSG";
    other.codeValue = "25832";
    other.wkt = "PROJCS[\"ETRS89 / UTM zone 32N\"]";
    const auto utm = admin->InsertSRS(other);
    // The catalog's list dates from SetUp, when the second SRS did not exist yet, so it is
    // replaced by a new one.
    Catalog::getInstance()->setSrsList(admin->ListAllSRS());
    auto elsewhere = makeClass("elsewhere", GT::GeometryTypes::PointSet, {{"depth", DataType::Int64}});
    // makeClass gives every class the fixture's SRS. This one is moved to the other system and
    // read again, so that its description disagrees with wells and lines.
    admin->ChangeSRSForFeatureClass(utm->getRef(), *elsewhere, false);
    elsewhere = admin->GetFeatureClassDescription(*elsewhere);
    auto classes = makeList<FeatureClassDesc>();
    classes->push_back(wells);
    classes->push_back(lines);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    // The features decide what "use bbox" computes, and the classes decide what "use same" picks.
    dia_getCoords dialog(nullptr, std::nullopt, features, classes);
    // without an SRS "use bbox" changes nothing
    dialog.pushButton_computeBBox->click();
    EXPECT_EQ(cells(dialog), (std::vector<QString>{"-1000", "-500", "500", "1000", "-1", "1"}));
    // classes that agree: no warning
    dialog.btn_useSame->click();
    EXPECT_TRUE(prompter->messages.empty());
    ASSERT_TRUE(dialog.cbx_srs->getSelectedItem());
    EXPECT_EQ(dialog.cbx_srs->getSelectedItem()->id, srs->id);
    dialog.pushButton_computeBBox->click();
    // The same button had no effect before an SRS was chosen. Now it gives the union of w5 and
    // l25: 1..3 in x and y, and 0 in z.
    EXPECT_EQ(cells(dialog), (std::vector<QString>{"1", "3", "1", "3", "0", "0"}));

    // classes that disagree: a warning and the first class's SRS
    classes->push_back(elsewhere);
    // The dialog works on the list object it was given, so the class pushed after its construction
    // counts as well. The SRS is unset to make sure that the one found below was set by this
    // click.
    dialog.cbx_srs->unset();
    dialog.btn_useSame->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Multiple Coordinate Systems");
    EXPECT_EQ(prompter->messages[0].text, "You selected more than one target class having different srs.\n\nNow applying the "
                                          "same SRS (EPSG:4326) as of the first selected class.");
    EXPECT_EQ(dialog.cbx_srs->getSelectedItem()->id, srs->id);

    // a feature polygon from a preset wins over the remembered box
    AreaLimiter preset(Area(PolygonSelection(l40, std::nullopt)), GeometryLoadMode::Partial, GeometryLoadThreshold::Intersected,
                       std::nullopt, false);
    dia_getCoords fromFeature(nullptr, preset, features, classes);
    // The reset left the line class unloaded: its features are listed once the dialog shows.
    EXPECT_EQ(fromFeature.comboBox_polygonFeature->count(), 0);
    fromFeature.show();
    // Waits for both conditions, because the list is loaded in the background after show(). The
    // limit is 5000 ms.
    EXPECT_TRUE(waitFor([&] { return fromFeature.comboBox_polygonFeature->isEnabled() &&
                                     fromFeature.comboBox_polygonFeature->count() > 0; }, 5000));
    EXPECT_TRUE(fromFeature.radioButton_polygon->isChecked());
    EXPECT_TRUE(fromFeature.radioButton_polygonFromFeature->isChecked());
    EXPECT_FALSE(fromFeature.groupBox_box->isVisibleTo(&fromFeature));
    EXPECT_TRUE(fromFeature.groupBox_polygon->isVisibleTo(&fromFeature));
    EXPECT_EQ(fromFeature.comboBox_polygonFeature->currentText(), "admin.lines.l40");
    fromFeature.cbx_srs->selectItem(*srs);
    auto limiter = fromFeature.getAreaLimiter();
    ASSERT_TRUE(limiter.area.polygonSelection && limiter.area.polygonSelection->feature);
    EXPECT_EQ(limiter.area.polygonSelection->feature->getGeometryId(), l40->getGeometryId());
    // The preset carries no border width, so the 100 is the value that the dialog holds by itself.
    EXPECT_EQ(limiter.safeAreaWidth, std::optional<double>(100));

    // Shown, so that its layout has placed the polygon box's parts and those below it.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage areaShot = fromFeature.grab().toImage();
    EXPECT_TRUE(areaShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/select_inside_an_area.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(areaShot, fromFeature, *fromFeature.comboBox_polygonFeature, "admin.lines.l40"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(areaShot, fromFeature, *fromFeature.groupBox_polygon, fromFeature.groupBox_polygon->title()));

    // no line feature to take the polygon from: accept refuses, no selection is formed
    fromFeature.comboBox_polygonFeature->clear();
    prompter->messages.clear();
    fromFeature.accept();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].informativeText, "No line feature is chosen for the polygon.");
    EXPECT_NE(fromFeature.result(), QDialog::Accepted);
    // The exception is BadBox even though a polygon is at issue, so a caller that catches it for a
    // wrong box also learns of the absent feature.
    EXPECT_THROW(fromFeature.getAreaLimiter(), KYR::exceptions::BadBox);

    // a polygon file: the path is demanded
    fromFeature.radioButton_polygonFromFile->setChecked(true);
    EXPECT_THROW(fromFeature.getAreaLimiter(), KYR::exceptions::KYRRuntimeException);
}

// Checks the layout on a small screen: the window must fit, its blocks must not overlap, and each
// visible control must be reachable.
TEST_F(AreaSelectionDialogTest, At800x600ItOpensWithinTheScreenAndEveryControlCanBeReached) {
    PrompterScope prompter;
    // This dialog is never shown; it only tells which screen is used.
    dia_getCoords probe(nullptr);
    const QRect screen = probe.screen()->availableGeometry();
    // The measurements below mean something only at this size, so the test stops on any other
    // screen and does not report misleading failures.
    ASSERT_EQ(screen.size(), QSize(800, 600)) << "the offscreen screen is not 800x600";
    auto features = makeList<FeatureDesc>();
    features->push_back(l25);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const AreaLimiter polygon(Area(PolygonSelection(l40, std::nullopt)), GeometryLoadMode::Partial,
                              GeometryLoadThreshold::Intersected, std::nullopt, false);
    // The box page and the polygon page (the taller one with the feature chooser).
    for (const bool withPolygon : {false, true}) {
        SCOPED_TRACE(withPolygon ? "polygon" : "box");
        dia_getCoords dialog(nullptr, withPolygon ? std::optional<AreaLimiter>(polygon) : std::nullopt, features);
        dialog.show();
        // Moved to the corner of the screen, so that the check below depends on the size of the
        // window frame and not on where it was placed.
        dialog.move(screen.topLeft());
        QCoreApplication::processEvents();
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height();
        // The group boxes stand apart from each other and from the hint.
        std::vector<QWidget*> blocks{dialog.lbl_hint};
        for (auto* box : dialog.scrollAreaWidgetContents->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
            if (box->isVisible()) blocks.push_back(box);
        // Compares each pair once. Only visible group boxes were collected, since the hidden one
        // of the box and polygon pages takes no part in the layout, and only direct children,
        // since geometry() is relative to the parent widget.
        for (size_t i = 0; i < blocks.size(); ++i)
            for (size_t j = i + 1; j < blocks.size(); ++j)
                EXPECT_FALSE(blocks[i]->geometry().intersects(blocks[j]->geometry()))
                    << blocks[i]->objectName().toStdString() << " overlaps " << blocks[j]->objectName().toStdString();
        int controls = 0;
        for (auto* widget : dialog.findChildren<QWidget*>()) {
            // Controls are recognised by their base classes, so push buttons, radio buttons and
            // checkboxes are all covered by QAbstractButton. Invisible ones belong to the page
            // that is not chosen and are skipped.
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                 qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QTableWidget*>(widget);
            if (!control || !widget->isVisible()) continue;
            ++controls;
            EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*widget)) << widget->objectName().toStdString();
        }
        // Guards against a loop that passes because it found next to nothing to check.
        EXPECT_GE(controls, 10);
        // The button box is a plain container and none of the four kinds above, so it is checked
        // separately.
        EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*dialog.buttonBox));
    }
}

// ---- stored query filters ------------------------------------------------------------------------------

class StoredQueryFilterTest : public FeatureQueryTest {
protected:
    // Answers the owner-and-name dialog with the name (or cancels).
    static std::function<int(QDialog&)> ownerAndName(std::optional<QString> name) {
        // The name is captured by value, because the prompter calls this function only after
        // ownerAndName has returned. No name means that the dialog is cancelled. The owner is left
        // as the dialog proposes it, which the tests then see as "admin".
        return [name](QDialog& dialog) {
            auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
            if (!name) return int(QDialog::Rejected);
            chooser.getContent()->lineEdit_name->setText(*name);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
        };
    }
    // For clicks other than "Filter Features", which has its own helper. It must be called after
    // each click that lists or loads filters, since those results arrive from tasks.
    static void waitTasks() {
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        QCoreApplication::processEvents();
    }
};

// Starts with the two refusals that must come before the owner dialog, then saves a filter with
// all three parts, loads it into reset editors and runs it. A second filter with rules only shows
// that loading also resets the editors for which nothing is stored.
TEST_F(StoredQueryFilterTest, SaveLoadRoundTripOfTheThreeParts) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    panel.powerUp();

    // nothing active: no owner dialog
    panel.pushButtonSave->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Save Query Filter");
    EXPECT_EQ(prompter->messages[0].text, "Query is empty");
    EXPECT_EQ(prompter->dialogs, 0);

    // the spatial filter on with bad input: only its message, nothing stored
    prompter->messages.clear();
    // The cells are still empty when the page is switched on, so the box check refuses them before
    // any owner or name is asked for.
    panel.spatialQueryWidget()->activate();
    panel.pushButtonSave->click();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Wrong box input");
    EXPECT_EQ(prompter->dialogs, 0);

    // all three parts
    auto* state = const_cast<FeatureClassFilterState*>(panel.getFeatureClassFilterState());
    // Every geometry type except Pointset is enabled, which rules out wells and leaves lines.
    for (auto& item : state->geometryTypes) item.isEnabled = item.value != "Pointset";
    panel.featureClassFilterWidget()->setState(state);
    panel.attributeQueryWidget()->setRules({RuleFloat{{"depth", AttributeType::Float}, NumberOp::Less, 30}});
    setBox(panel.spatialQueryWidget(), {"0", "10", "0", "10", "0", "0"});
    chooseSrs(panel.spatialQueryWidget(), srs);
    prompter->messages.clear();
    // The answers are used in order: the first click on Save is cancelled, and the second gives
    // the name.
    prompter->dialogAnswers = {ownerAndName(std::nullopt), ownerAndName(QStringLiteral("shallow lines"))};
    panel.pushButtonSave->click();
    EXPECT_TRUE(admin->listQueryFilterSummaries()->empty()) << "cancelled";
    panel.pushButtonSave->click();
    EXPECT_TRUE(prompter->messages.empty());
    const auto stored = admin->listQueryFilterSummaries();
    ASSERT_EQ(stored->size(), 1u);
    const auto saved = admin->getQueryFilter(stored->front()->getId());
    EXPECT_EQ(saved->name, "shallow lines");
    // The rule was built with the integer 30, but a float rule stores its value as a floating
    // number, so the text reads 30.0.
    EXPECT_EQ(saved->attributeFilter, R"([{"attribute":"depth","operator":"<","type":"RuleFloat","value":30.0}])");
    EXPECT_EQ(saved->featureClassFilter, FeatureClassFilterStateToJson(*state));
    ASSERT_TRUE(saved->area && saved->area->area.boundingBox);

    // reset the editors, then load: every part comes back
    ResetFeatureClassFilterState(*state);
    panel.featureClassFilterWidget()->setState(state);
    panel.attributeQueryWidget()->clearRules();
    panel.spatialQueryWidget()->deactivate();
    // The stored filter is chosen by its display text, which is the owner's name, a dot and the
    // filter's name.
    prompter->itemAnswers = {QStringLiteral("admin.shallow lines")};
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->items.size(), 1u);
    EXPECT_EQ(prompter->items[0].title, "Select a filter to load");
    EXPECT_EQ(prompter->items[0].label, "Available filters:");
    EXPECT_EQ(prompter->items[0].items, QStringList{"admin.shallow lines"});
    EXPECT_TRUE(prompter->messages.empty());
    // The editors were reset before the load, so an enabled criterion can only come from the
    // stored text.
    EXPECT_TRUE(IsAnyCriterionEnabled(*panel.getFeatureClassFilterState()));
    ASSERT_EQ(panel.attributeQueryWidget()->rules().size(), 1u);
    EXPECT_TRUE(panel.spatialQueryWidget()->isActive());
    EXPECT_EQ(panel.toolBox()->itemText(0), "Feature Class Filter (active)");
    EXPECT_EQ(panel.toolBox()->itemText(1), "Feature Attribute Filter (active)");
    EXPECT_EQ(panel.toolBox()->itemText(2), "Spatial Filter (active)");
    filter(panel);
    // All three parts work together: the geometry type leaves the lines, depth < 30 keeps l25 and
    // drops l40, and l25 lies inside the box.
    EXPECT_EQ(selected(), (std::set<Id>{l25->getGeometryId()}));

    // a filter with rules only leaves the other editors reset
    prompter->dialogAnswers = {ownerAndName(QStringLiteral("rules only"))};
    // The class criteria and the box are removed before saving, so that the new filter holds
    // nothing but the rule.
    ResetFeatureClassFilterState(*state);
    panel.featureClassFilterWidget()->setState(state);
    panel.spatialQueryWidget()->deactivate();
    panel.pushButtonSave->click();
    // The complete filter is loaded first on purpose. It switches on the other two editors, so
    // that the second load has something to reset.
    prompter->itemAnswers = {QStringLiteral("admin.shallow lines"), QStringLiteral("admin.rules only")};
    panel.pushButtonLoad->click();
    waitTasks();
    EXPECT_TRUE(panel.spatialQueryWidget()->isActive());
    panel.pushButtonLoad->click();
    waitTasks();
    EXPECT_FALSE(IsAnyCriterionEnabled(*panel.getFeatureClassFilterState()));
    EXPECT_EQ(panel.attributeQueryWidget()->rules().size(), 1u);
    EXPECT_FALSE(panel.spatialQueryWidget()->isActive());
    // The list is sorted by name and not by time of saving, as "shallow lines" was stored first.
    EXPECT_EQ(prompter->items.back().items, (QStringList{"admin.rules only", "admin.shallow lines"}));
}

// Goes through the ways in which listing and loading can end without a result: nothing stored, a
// server error, a cancelled task and stored texts that cannot be read. It ends with the management
// window and an owner that cannot be resolved.
TEST_F(StoredQueryFilterTest, LoadAndManageReportTheirFailures) {
    PrompterScope prompter;
    FeatureQueryWidget panel;
    panel.powerUp();
    // Both buttons fetch the same listing and differ only in the title of the message, so they
    // share the loop.
    for (auto* button : {panel.pushButtonLoad, panel.pushButtonManage}) {
        prompter->messages.clear();
        button->click();
        waitTasks();
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Information);
        EXPECT_EQ(prompter->messages[0].title, button == panel.pushButtonLoad ? "Load Query Filter" : "Manage Query Filters");
        EXPECT_EQ(prompter->messages[0].text, "No query filter available");
    }
    // The failure applies to one call only; the listings later in this test succeed without it
    // being taken back.
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("listQueryFilterSummaries", "down");
    prompter->messages.clear();
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Failed to load filter list: down");
    // a listing that "cancel all" stops before a pool thread takes it up asked nothing: no message
    // (not "No query filter available"), no list
    for (auto* button : {panel.pushButtonLoad, panel.pushButtonManage}) {
        prompter->messages.clear();
        // The earlier clicks have already raised this counter, so the cancelled listing is checked
        // against its value before the click.
        const int listed = server->callCount("listQueryFilterSummaries");
        {
            // The held pool keeps the listing queued until InterruptAll has stopped it. The wait
            // stands inside the block, so the cancelled task has left the task list before the
            // pool object is destroyed.
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            button->click();
            TaskManager::getInstance()->InterruptAll();
            pool.release();
            waitTasks();
        }
        EXPECT_EQ(server->callCount("listQueryFilterSummaries"), listed);
        EXPECT_TRUE(prompter->messages.empty());
    }

    // a feature-class text without "tag" is refused by name; the rules read before stay reset
    NewQueryFilter broken;
    broken.name = "broken";
    broken.featureClassFilter = R"({"geometryType":[],"name":"","owner":[],"srs":[],"zAxisDomain":[]})";
    broken.attributeFilter = R"([{"attribute":"depth","operator":"<","type":"RuleFloat","value":30.0}])";
    // No owner is set on the record, yet the filter is listed as "admin.broken" below: it ends up
    // under the user of the connection that creates it.
    admin->createQueryFilter(broken);
    // A rule is put in beforehand to show what a failed load leaves behind. The editor ends up
    // empty: neither this rule nor the stored one, which is readable by itself, remains.
    panel.attributeQueryWidget()->setRules({RuleFloat{{"depth", AttributeType::Float}, NumberOp::Less, 1}});
    prompter->messages.clear();
    prompter->itemAnswers = {QStringLiteral("admin.broken")};
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Load Query Filter");
    EXPECT_EQ(prompter->messages[0].text, "Failed to load filter: field tag not found");
    EXPECT_TRUE(panel.attributeQueryWidget()->rules().empty());

    // a member of the wrong type is told with the JSON reader's own reason, not as unknown
    NewQueryFilter mistyped;
    mistyped.name = "mistyped";
    // The member "owner" holds a text where a list belongs. All names are present, so the check
    // for absent fields passes and the type error arises only when the value is read.
    mistyped.featureClassFilter = R"({"geometryType":[],"name":"","owner":"alice","srs":[],"tag":[],"zAxisDomain":[]})";
    admin->createQueryFilter(mistyped);
    prompter->messages.clear();
    prompter->itemAnswers = {QStringLiteral("admin.mistyped")};
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(prompter->messages[0].text.startsWith("Failed to load filter: [json.exception.type_error"))
        << prompter->messages[0].text.toStdString();

    // manage lists the filters sorted, an unknown owner named as such
    NewQueryFilter other;
    other.name = "Alpha";
    admin->createQueryFilter(other);
    auto stranger = server->addUser("zed", "zed");
    NewQueryFilter foreign;
    foreign.name = "theirs";
    // The owner record is built by hand from the id of the new user, so that the filter belongs to
    // someone other than admin.
    foreign.owner = boost::make_shared<Owner>();
    foreign.owner->id = stranger->id;
    foreign.owner->name = "zed";
    admin->createQueryFilter(foreign);
    auto mine = boost::make_shared<std::vector<OwnerPtr>>();
    const auto owners = admin->GetOwners();
    for (const auto& owner : *owners)
        if (owner->getName() == "admin") mine->push_back(owner);
    // The accessible owners are cut down to admin alone. The id of zed can then not be turned into
    // a name, and the window has to show its replacement text.
    Catalog::getInstance()->setAccessibleOwnerList(mine);
    prompter->messages.clear();
    panel.pushButtonManage->click();
    waitTasks();
    EXPECT_TRUE(prompter->messages.empty());
    auto* dialog = panel.findChild<ManageQueryFiltersDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QListWidget*>("listWidgetQueryFilters");
    // The four are broken, mistyped, Alpha and theirs. The replacement text comes first because
    // "<" sorts before letters, and Alpha precedes broken, as expected.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), "<Owner not found>.theirs");
    EXPECT_EQ(list->item(1)->text(), "admin.Alpha");
    EXPECT_EQ(list->item(2)->text(), "admin.broken");
    EXPECT_EQ(list->item(3)->text(), "admin.mistyped");
    dialog->close();
}

// With 300 ms of delay on storing and fetching, the test shows that a click is followed through to
// its result and that waiting does not send a request twice.
TEST_F(StoredQueryFilterTest, ASlowServerIsAwaitedWhenSavingAndFetching) {
    PrompterScope prompter;
    server->setDelay("createQueryFilter", std::chrono::milliseconds(300));
    server->setDelay("getQueryFilter", std::chrono::milliseconds(300));
    FeatureQueryWidget panel;
    panel.powerUp();
    // The text rule needs no matching feature; its value "w" only has to survive the way to the
    // server and back.
    panel.attributeQueryWidget()->setRules({RuleText{{"name", AttributeType::Text}, TextOp::Contains, "w"}});
    prompter->dialogAnswers = {ownerAndName(QStringLiteral("slow"))};
    panel.pushButtonSave->click();
    // stored by its task, whose quick answer comes before the click returns
    ASSERT_EQ(admin->listQueryFilterSummaries()->size(), 1u);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The button must be usable again once the answer has been taken.
    EXPECT_TRUE(panel.pushButtonSave->isEnabled());
    waitTasks();
    panel.attributeQueryWidget()->clearRules();
    prompter->itemAnswers = {QStringLiteral("admin.slow")};
    panel.pushButtonLoad->click();
    waitTasks();
    EXPECT_TRUE(prompter->messages.empty());
    ASSERT_EQ(panel.attributeQueryWidget()->rules().size(), 1u);
    EXPECT_EQ(panel.attributeQueryWidget()->rules()[0].value().toString(), "w");
    // One call each: the delay led to no repeated request.
    EXPECT_EQ(server->callCount("createQueryFilter"), 1);
    EXPECT_EQ(server->callCount("getQueryFilter"), 1);
}

// Stores names that differ only in case and one name twice, then checks the order of the offered
// list under both sort settings and which of the two equal entries is loaded.
TEST_F(StoredQueryFilterTest, TheLoadListIsSortedByTheCaseSettingAndADuplicateLoadsTheFirst) {
    PrompterScope prompter;
    const std::pair<const char*, const char*> stored[] = {{"b", "first b"}, {"a", "first a"}, {"B", "big b"}, {"a", "second a"}};
    for (const auto& [name, value] : stored) {
        NewQueryFilter filter;
        filter.name = name;
        // The rule's text marks the record it belongs to, so that the two filters named "a" can be
        // told apart after loading.
        filter.attributeFilter = rulesToJson({RuleText{{"name", AttributeType::Text}, TextOp::Equals, value}});
        admin->createQueryFilter(filter);
    }
    FeatureQueryWidget panel;
    panel.powerUp();
    // Two answers for two clicks on Load: the first picks an entry, and the empty one cancels the
    // second dialog.
    prompter->itemAnswers = {QStringLiteral("admin.a"), std::nullopt};
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->items.size(), 1u);
    // Without regard to case "b" and "B" are equal, and they appear here in the order in which
    // they were stored, b before B.
    EXPECT_EQ(prompter->items[0].items, (QStringList{"admin.a", "admin.a", "admin.b", "admin.B"}));
    ASSERT_EQ(panel.attributeQueryWidget()->rules().size(), 1u);
    // Both entries read "admin.a", so the text alone cannot tell them apart, and the one that was
    // stored earlier is loaded.
    EXPECT_EQ(panel.attributeQueryWidget()->rules()[0].value().toString(), "first a");

    Catalog::getInstance()->SetSortCaseSensitive(true);
    panel.pushButtonLoad->click();
    waitTasks();
    ASSERT_EQ(prompter->items.size(), 2u);
    // By character code the capital B (66) comes before a (97) and b (98), so it moves from the
    // end to the front.
    EXPECT_EQ(prompter->items[1].items, (QStringList{"admin.B", "admin.a", "admin.a", "admin.b"}));
    EXPECT_EQ(panel.attributeQueryWidget()->rules()[0].value().toString(), "first a") << "cancelled: nothing changes";
}

}  // namespace
