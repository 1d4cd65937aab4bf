// The upload wizard's matching panels over the in-memory server: simplex properties (rows, the
// type and alignment rules by hand and automatically, restoring and dismissing pairs, creating
// class properties) and attribute matching (earlier results, automatic and manual pairs, created
// attributes), and how the wizard uses both.

#include "kyr_gui/upload/attribute_matching.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/upload/object_selector.h"
#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"
#include "screenshot_support.h"

#include <QCheckBox>
#include <QTest>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QDir>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocumentFragment>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::chooseFeatureClass;
using KYR::ClientGUI::testing::ScriptedPrompter;
using KYR::ClientGUI::testing::waitFor;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::ClientSimplexProperty;
using KYR::Geometry::FileWrappingGeometry;
using KYR::Geometry::PropertyAlignments;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
using GT = KYR::Geometry::GeometryTypes;
using PA = PropertyAlignments;

// Installs a ScriptedPrompter as the Prompter's instance for as long as the object lives, so
// boxes, file choices and dialogs are answered from lists the test fills. The member initialiser
// runs before the constructor body, so setInstance already gets a finished prompter. The
// destructor sets the instance back to null, so no later test meets the answers or messages of
// this one. Tests reach the recorded lists through the arrow operator.
struct Prompts {
    std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
    Prompts() { Prompter::setInstance(prompter); }
    ~Prompts() { Prompter::setInstance(nullptr); }
    ScriptedPrompter* operator->() { return prompter.get(); }
    // Copies the message texts while holding the prompter's mutex. The caller gets a list of its
    // own, which later messages do not change and which can be compared as a whole without keeping
    // the lock.
    QStringList texts() {
        std::lock_guard lock(prompter->mutex);
        QStringList all;
        for (const auto& m : prompter->messages) all << m.text;
        return all;
    }
    // Empties only the recorded messages. Scripted answers that were not used, waiting dialog
    // answers and the count of dialogs stay as they are, so a test that counts dialogs after other
    // steps has to compare with a count it took before, as the attribute matching test does.
    void clear() {
        std::lock_guard lock(prompter->mutex);
        prompter->messages.clear();
    }
};


// Describes one class property. The alignment is per vertex unless the caller says otherwise,
// which is what the point set classes here need; the grid class passes Cell. No id is set here.
SimplexPropertyDescPtr simplex(const std::string& name, DataType type, PA alignment = PA::Vertex) {
    auto p = boost::make_shared<SimplexPropertyDesc>();
    p->name = name;
    p->type = type;
    p->alignment = alignment;
    return p;
}

// Describes one class attribute from its name and type; the remaining constructor arguments are
// the same for every attribute. The id starts as kInvalidId, so a test that compares ids must
// either set one itself, as SetUp does for the subfeature kind, or read back the description the
// server stored.
ObjectPropertyDescPtr attribute(const std::string& name, DataType type) {
    return boost::make_shared<ObjectPropertyDesc>(name, "", type, 1, false, "", -1, KYR::kInvalidId);
}

// Builds a file object with one vertex and the given property descriptions but no property values.
// The descriptions are enough for pairing, which goes by name, type and alignment. A test that
// uploads values builds a plain ClientGeometry and fills its properties instead.
boost::shared_ptr<ClientGeometry> objectWith(const std::string& name, std::vector<ClientSimplexProperty> properties,
                                             GT type = GT::PointSet) {
    auto g = boost::make_shared<FileWrappingGeometry>();
    g->name = name;
    g->geometryType = type;
    g->vertices = {{1, 2, 3}};
    g->propertyDescriptions = std::move(properties);
    return g;
}

// Collects the row texts from top to bottom. The order is part of what the tests check: a
// dismissed pair, for example, must come back as the last row, so the result is not sorted here.
QStringList rows(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The same for a list model, where the text of a row is that of the item in column 0.
QStringList rows(const QStandardItemModel* model) {
    QStringList texts;
    for (int i = 0; i < model->rowCount(); ++i) texts << model->item(i)->text();
    return texts;
}

class UploadMatchingTest : public ::testing::Test {
protected:
    // The server, the user and the classes must exist before the window connects, since the window
    // logs in as alice and the tests expect the classes to be there. A fatal failure in here makes
    // GoogleTest skip the test body, though TearDown still runs.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        // The matching tests rely on this mix. DEPTH is in capitals while files say "depth" or
        // "Depth", which shows that case is ignored; DEPTH takes a Float as well as a Double;
        // porosity is a Float and so refuses a Double; code is an Int64 and takes an Int32.
        // Changing a name or type here changes the expected pairs in many tests.
        wells = makeClass("wells", GT::PointSet,
                          {simplex("DEPTH", DataType::Double), simplex("porosity", DataType::Float), simplex("code", DataType::Int64)});
        // The only class with a per-cell property. It is needed for the alignment conflicts when
        // properties are created and for the wizard test, where an Int32 "facies" of a grid finds
        // this Int64 one.
        grids = makeClass("grids", GT::SGrid, {simplex("facies", DataType::Int64, PA::Cell)});
        // A class whose shapefile subfeatures carry two attributes.
        FeatureClassDetailedDesc d;
        d.name = "collections";
        d.owner = alice->GetOwners()->front();
        d.setGeomtype(GT::PointSet);
        auto kind = boost::make_shared<SubfeatureKind>();
        // The wizard looks the kind up under exactly this name; a class that lacks it gets the
        // message checked at the end of the shapefile collection test.
        kind->name = "shp-subfeature";
        kind->objectProperties["NAME"] = attribute("NAME", DataType::Text);
        // Fixed ids let the wizard test write down the mapping it expects: "name" goes to 9001 and
        // "Height" to 9002.
        kind->objectProperties["NAME"]->id = 9001;
        kind->objectProperties["height"] = attribute("height", DataType::Double);
        kind->objectProperties["height"]->id = 9002;
        d.subfeatureKinds.push_back(kind);
        collections = alice->CreateFeatureClass(d);
        // One attribute for each data type whose value editor is tested. The class has no simplex
        // properties, as the attribute table does not need them.
        typed = makeClass("typed", GT::PointSet, {},
                          {attribute("amount", DataType::Float), attribute("depth", DataType::Double),
                           attribute("count", DataType::Int64), attribute("small", DataType::Int32),
                           attribute("flag", DataType::Bool), attribute("rock", DataType::Text)});
        // The factory lambda holds its own copy of the server pointer, so the connections it makes
        // reach the same FakeServer that the tests inspect through callCount.
        ASSERT_TRUE(window.connect([s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); },
                                   {QStringLiteral("localhost"), QStringLiteral("50051"), QStringLiteral("alice"), QStringLiteral("secret")}));
    }

    // Running tasks are waited for before the window closes, so that none of them finishes while
    // the window and the server are being torn down. The result of the wait is not checked: a
    // timeout here does not fail the test by itself.
    void TearDown() override {
        waitFor([&] { return idle(); });
        window.close();
    }

    // Creates a class on the server with the first owner alice can use and returns the description
    // the server gives back. Properties and attributes are entered in maps under their own names,
    // so if two entries had the same key the later one would replace the earlier.
    FeatureClassDescPtr makeClass(const std::string& name, GT type, std::vector<SimplexPropertyDescPtr> properties,
                                  std::vector<ObjectPropertyDescPtr> attributes = {}) {
        FeatureClassDetailedDesc d;
        d.name = name;
        d.owner = alice->GetOwners()->front();
        d.setGeomtype(type);
        for (const auto& p : properties) d.simplexProperties[p->name] = p;
        for (const auto& a : attributes) d.objectProperties[a->name] = a;
        return alice->CreateFeatureClass(d);
    }

    // Asks the server for the class again instead of reading a description the test already has. A
    // property shown in a list but never stored would therefore not be found.
    SimplexPropertyMap storedSimplexProperties(const FeatureClassDesc& cls) {
        return alice->GetFeatureClassDescription(cls)->getSimplexProperties();
    }

    // The TaskManager is one instance for the whole process, so this counts tasks started by any
    // widget, not just by the one under test. It tells that the tasks have ended, but not that
    // their results have reached the widgets; tests that need the results wait for those as well.
    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    // Members are destroyed in reverse order. As the first member, the prompter is installed
    // before the window exists and removed after the window is gone, so a box that opens while the
    // window is built or destroyed still finds the scripted answers.
    Prompts prompts;
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr wells, grids, collections, typed;
    KYR::ClientGUI::testing::StandInMainWindow window;
};

// ---- simplex properties ---------------------------------------------------------------------------------------

TEST(SimplexPropertyTypeTest, TypesNormaliseOrAreRefused) {
    // Int32 is the one type that changes: it becomes Int64, which is why a file's 32-bit column
    // can pair with a Long class property. The other accepted types stay as they are.
    const std::pair<DataType, DataType> kept[] = {
        {DataType::Bool, DataType::Bool},   {DataType::Int32, DataType::Int64}, {DataType::Int64, DataType::Int64},
        {DataType::Float, DataType::Float}, {DataType::FloatVector, DataType::FloatVector},
        {DataType::Double, DataType::Double}, {DataType::Text, DataType::Text}, {DataType::Date, DataType::Date},
    };
    for (const auto& [in, out] : kept) EXPECT_EQ(normalizePropertyType(in), out) << int(in);
    // For these four types the function must throw. ADD_FAILURE is reached only when it returns
    // normally, and the message names the type so that the failing one can be told from the
    // others.
    for (DataType refused : {DataType::Serial, DataType::Color, DataType::Binary, DataType::Unknown}) {
        try {
            normalizePropertyType(refused);
            ADD_FAILURE() << int(refused);
        } catch (const ex::KYRRuntimeException& e) {
            EXPECT_STREQ(e.what(), "Unexpected property type.");
        }
    }
}

TEST_F(UploadMatchingTest, AnObjectWithOnlyItsVertexIndexHasNothingToMatch) {
    SimlpexPropertyMatchingWidget widget;
    std::vector<std::pair<int, int>> matched;
    // The first two arguments are the matched count and the total. Every emission is recorded and
    // the last one is checked, because setAll may report more than once while it fills the lists.
    QObject::connect(&widget, &SimlpexPropertyMatchingWidget::NotifyMatched, [&](int m, int t, QString) { matched.emplace_back(m, t); });
    auto g = objectWith("only index", {{"VRTX_IDX", DataType::Int64, PA::Vertex}});
    widget.setAll(g.get(), boost::make_shared<UploadTargetInformation>(*wells));
    EXPECT_EQ(widget.lstLocalProperties->count(), 0);
    EXPECT_FALSE(widget.btn_autoCreate->isEnabled());
    EXPECT_FALSE(widget.btn_autoMatch->isEnabled());
    ASSERT_FALSE(matched.empty());
    // The total is 0 and not 1: the vertex index is neither listed nor counted as an unmatched
    // property, so an object with nothing else leaves nothing for the user to do.
    EXPECT_EQ(matched.back(), std::make_pair(0, 0));
    EXPECT_EQ(widget.lbl_local->text(), QStringLiteral("Properties in Object <b>only index</b>:"));
    EXPECT_EQ(widget.lbl_db->text(), QStringLiteral("Properties in Class <b>wells</b>:"));
    // The class list in map order (without case), each row with its values under the roles.
    EXPECT_EQ(rows(widget.lstDatabaseProperties),
              (QStringList{"code : Long : Vertex", "DEPTH : Double : Vertex", "porosity : Float : Vertex"}));
    // The row keeps the values themselves beside the text: name, type and alignment in three
    // successive roles. Here the alignment role holds 0 in a row shown as "Vertex".
    const auto* code = widget.lstDatabaseProperties->item(0);
    EXPECT_EQ(code->data(Qt::UserRole).toString(), QStringLiteral("code"));
    EXPECT_EQ(code->data(Qt::UserRole + 1).toInt(), int(DataType::Int64));
    EXPECT_EQ(code->data(Qt::UserRole + 2).toInt(), 0);

    // Without a target class the class side is off.
    widget.setAll(g.get(), boost::make_shared<UploadTargetInformation>(std::nullopt));
    // This is the second setAll on the same widget. The three rows of wells from the call before
    // must be gone, and creating is switched off as there is no class to create a property in.
    EXPECT_FALSE(widget.lstDatabaseProperties->isEnabled());
    EXPECT_FALSE(widget.btnCreate->isEnabled());
    EXPECT_EQ(widget.lbl_db->text(), QStringLiteral("<No target class specified>"));
    EXPECT_EQ(widget.lstDatabaseProperties->count(), 0);
    // A type no simplex property can have stops the showing.
    auto odd = objectWith("odd", {{"colour", DataType::Color, PA::Vertex}});
    // Color is one of the types normalizePropertyType refuses. The exception must leave setAll;
    // the property is not silently left out of the list.
    EXPECT_THROW(widget.setAll(odd.get(), boost::make_shared<UploadTargetInformation>(*wells)), ex::KYRRuntimeException);
}

// Each case pairs one file property with one class property twice, by hand and automatically,
// because the two ways follow different rules. By hand, some conversions are allowed that the
// automatic way does not choose on its own: Int64 into Float and Text into Date.
TEST_F(UploadMatchingTest, TypesAndAlignmentsDecideWhatPairsByHandAndAutomatically) {
    // One pairing to try, with its file side, its class side and the outcome of both ways.
    // byHandMessage holds the text of the refusal and is null where the pair is accepted.
    struct Case {
        const char* what;
        DataType fileType, classType;
        PA fileAlignment, classAlignment;
        const char* byHandMessage;  // null: paired
        bool automatic;
    };
    const char* types = "Cannot match object and class property with these types.";
    const char* alignments = "Cannot match object and class property with different alignment.";
    // Direction matters: Float goes into Double both ways, Double into Float neither way. An Int32
    // file column counts as equal to Int64 because types are normalised before they are compared.
    // In the last case the types are equal, so only the alignment can be the reason for the
    // refusal and for its different message.
    const Case cases[] = {
        {"equal", DataType::Double, DataType::Double, PA::Vertex, PA::Vertex, nullptr, true},
        {"float into double", DataType::Float, DataType::Double, PA::Vertex, PA::Vertex, nullptr, true},
        {"double into float", DataType::Double, DataType::Float, PA::Vertex, PA::Vertex, types, false},
        {"long into float", DataType::Int64, DataType::Float, PA::Vertex, PA::Vertex, nullptr, false},
        {"integer is long", DataType::Int32, DataType::Int64, PA::Vertex, PA::Vertex, nullptr, true},
        {"text into date", DataType::Text, DataType::Date, PA::Vertex, PA::Vertex, nullptr, false},
        {"bool into long", DataType::Bool, DataType::Int64, PA::Vertex, PA::Vertex, types, false},
        {"other alignment", DataType::Double, DataType::Double, PA::Vertex, PA::Cell, alignments, false},
    };
    // One widget serves all cases, so each case also checks that setAll removes the rows and pairs
    // the previous case left behind.
    SimlpexPropertyMatchingWidget widget;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file says "Depth" and the class "DEPTH", so a pair here also depends on names being
        // compared without case.
        auto g = objectWith("well", {{"Depth", c.fileType, c.fileAlignment}});
        auto target = boost::make_shared<UploadTargetInformation>(*wells);
        auto classProperties = boost::make_shared<SimplexPropertyMap>();
        (*classProperties)["DEPTH"] = simplex("DEPTH", c.classType, c.classAlignment);
        // By hand.
        widget.setAll(g.get(), target);
        // This must follow setAll, which fills the class list from the target, here wells.
        // Replacing the properties afterwards leaves one row with exactly the type and alignment
        // of the case.
        widget.setDBSimplexProperties(classProperties);
        prompts.clear();
        // The rows are looked up by a third spelling, "depth", so finding them by name ignores
        // case on both sides too.
        ASSERT_TRUE(widget.selectLocalPropertyByName("depth"));
        ASSERT_TRUE(widget.selectDBPropertyByName("depth"));
        EXPECT_TRUE(widget.btnMatch->isEnabled());
        widget.btnMatch->click();
        // A refused pair must change nothing: both rows stay where they were and the object's
        // match list stays empty. The ASSERT on the texts guards the access to the first message
        // after it.
        if (c.byHandMessage) {
            ASSERT_EQ(prompts.texts(), QStringList{QString::fromLatin1(c.byHandMessage)});
            EXPECT_EQ(prompts->messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(widget.lstMatchedProperties->count(), 0);
            EXPECT_EQ(widget.lstLocalProperties->count(), 1);
            EXPECT_TRUE(g->getSimplexPropertyMatchList()->empty());
        } else {
            EXPECT_TRUE(prompts.texts().isEmpty());
            EXPECT_EQ(rows(widget.lstMatchedProperties), QStringList{QStringLiteral("Depth=DEPTH")});
            EXPECT_EQ(widget.lstLocalProperties->count(), 0);
            EXPECT_EQ(widget.lstDatabaseProperties->count(), 0);
            // The pair is written to the object at the moment of matching, with the spelling of
            // each side kept: the file's name is the key and the class's name the value. No
            // separate step is needed to save it.
            EXPECT_EQ(*g->getSimplexPropertyMatchList(), (KYR::Geometry::SimplexPropertyMatchList{{"Depth", "DEPTH"}}));
        }
        // Automatically, from a fresh object.
        auto fresh = objectWith("well", {{"Depth", c.fileType, c.fileAlignment}});
        // The object from the first half may hold a stored pair, which setAll would restore and so
        // hide what the automatic matching does. A new object starts with no pairs.
        widget.setAll(fresh.get(), target);
        widget.setDBSimplexProperties(classProperties);
        // Qt ignores click() on a disabled button, so the button states are brought up to date
        // with the replaced class properties before the click below.
        widget.updateButtonStates();
        prompts.clear();
        widget.btn_autoMatch->click();
        EXPECT_EQ(widget.lstMatchedProperties->count(), c.automatic ? 1 : 0);
        EXPECT_EQ(fresh->getSimplexPropertyMatchList()->size(), c.automatic ? 1u : 0u);
        // The user either gets a pair or this message, never both and never neither. In the
        // accepted cases the button then goes off, as no file property is left to match; in the
        // refused ones it stays on.
        EXPECT_EQ(prompts.texts().contains(QStringLiteral("No properties can be matched by name and type. Please match manually!")),
                  !c.automatic);
        EXPECT_EQ(widget.btn_autoMatch->isEnabled(), !c.automatic);
    }
}

// Follows stored pairs through their whole life: restoring them, dropping entries that no longer
// fit, dismissing a pair, and the special row state of a constrained class property.
TEST_F(UploadMatchingTest, StoredPairsComeBackDismissedPairsReturnToTheEndsAndConstrainedRowsGoGrey) {
    // Recording has to include the debug level, since an entry whose file property is missing is
    // reported there and not in a box.
    ConsoleRecorder log(ConsoleRecorder::withDebug());
    SimlpexPropertyMatchingWidget widget;
    auto g = objectWith("well", {{"Depth", DataType::Double, PA::Vertex}, {"por", DataType::Float, PA::Vertex},
                                 {"lith", DataType::Text, PA::Vertex}});
    auto stored = boost::make_shared<KYR::Geometry::SimplexPropertyMatchList>();
    (*stored)["Depth"] = "DEPTH";
    (*stored)["gone"] = "porosity";      // the file property is not there any more
    (*stored)["por"] = "no such column";  // the class property is not there any more
    // The list is set before setAll, because setAll is what reads it and builds the pair rows. Of
    // the three entries only Depth still has both ends.
    g->setSimplexPropertyMatchList(stored);
    std::vector<QString> unset;
    QObject::connect(&widget, &SimlpexPropertyMatchingWidget::NotifyUnsetted, [&](int, QString list) { unset.push_back(list); });
    widget.setAll(g.get(), boost::make_shared<UploadTargetInformation>(*wells));
    EXPECT_EQ(rows(widget.lstMatchedProperties), QStringList{QStringLiteral("Depth=DEPTH")});
    EXPECT_TRUE(log.has(log.debug, "ClientGeometry has a local property in SimplexPropertyMatchList that do not occur"));
    // Entries that no longer fit do not bother the user with a box. They are taken out of the
    // object's own list as well, so an upload started later cannot use them.
    EXPECT_TRUE(prompts.texts().isEmpty());
    EXPECT_EQ(*g->getSimplexPropertyMatchList(), (KYR::Geometry::SimplexPropertyMatchList{{"Depth", "DEPTH"}}));
    // The second argument names the class properties without a partner. Of code, DEPTH and
    // porosity, DEPTH is paired, which leaves the other two in map order.
    EXPECT_EQ(unset.back(), QStringLiteral("code, porosity"));
    // The pair row carries the names of both sides and the type in roles of its own, above the
    // three used by unpaired rows, so dismissing does not need to take the text "Depth=DEPTH"
    // apart.
    auto* pair = widget.lstMatchedProperties->item(0);
    EXPECT_EQ(pair->data(Qt::UserRole + 3).toString(), QStringLiteral("Depth"));
    EXPECT_EQ(pair->data(Qt::UserRole + 4).toString(), QStringLiteral("DEPTH"));
    EXPECT_EQ(pair->data(Qt::UserRole + 5).toInt(), int(DataType::Double));

    // A double click dismisses: both rows go to the ends of their lists.
    emit widget.lstMatchedProperties->itemDoubleClicked(pair);
    EXPECT_EQ(widget.lstMatchedProperties->count(), 0);
    // The rows are appended and not sorted back in. DEPTH stood between code and porosity before
    // it was paired and is now the last row.
    EXPECT_EQ(rows(widget.lstLocalProperties).back(), QStringLiteral("Depth : Double : Vertex"));
    EXPECT_EQ(rows(widget.lstDatabaseProperties).back(), QStringLiteral("DEPTH : Double : Vertex"));
    EXPECT_TRUE(g->getSimplexPropertyMatchList()->empty());

    // A constrained class property is grey and not selectable until a pair with it is dismissed.
    auto classProperties = boost::make_shared<SimplexPropertyMap>();
    // A constrained description is a type of its own; with a plain SimplexPropertyDesc the row
    // would be an ordinary selectable one.
    auto constrained = boost::make_shared<ConstrainedSimplexPropertyDesc>();
    constrained->name = "LITH";
    constrained->type = DataType::Text;
    (*classProperties)["LITH"] = constrained;
    widget.setDBSimplexProperties(classProperties);
    auto* grey = widget.lstDatabaseProperties->item(0);
    // The flags are exactly ItemIsEnabled. Without ItemIsSelectable the row cannot be chosen for a
    // manual pair, but it is still considered by the automatic matching, as the call to
    // doAutoMatch shows.
    EXPECT_EQ(grey->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(grey->foreground().color(), QColor(Qt::gray));
    widget.doAutoMatch();
    ASSERT_EQ(rows(widget.lstMatchedProperties), QStringList{QStringLiteral("lith=LITH")});
    // Dismissing works on the current row, so one must be chosen before the button is enabled.
    widget.lstMatchedProperties->setCurrentRow(0);
    EXPECT_TRUE(widget.btnDisMiss->isEnabled());
    widget.btnDisMiss->click();
    // Dismissed rows go to the end, so the last row is the one that came back. It returns as a
    // normal row, selectable and not grey: after one dismissal the property can be paired by hand.
    auto* back = widget.lstDatabaseProperties->item(widget.lstDatabaseProperties->count() - 1);
    EXPECT_TRUE(back->flags() & Qt::ItemIsSelectable);
    EXPECT_NE(back->foreground().color(), QColor(Qt::gray));
}

// This static function computes a match list from an object and a target without any widget.
// Unlike the lists in the widget, where a paired class property disappears, one class property may
// serve several file properties here.
TEST_F(UploadMatchingTest, TheComputedMatchingMapsEveryFilePropertyWithoutUsingClassPropertiesUp) {
    // The properties cover the rules one by one: "depth" as Float and "DEPTH" as Double both fit
    // the Double DEPTH; "code" fits after Int32 has become Int64; "porosity" as Double does not go
    // into the class's Float; "vrtx_idx" is skipped whatever its case. Five properties thus give
    // three entries.
    auto g = objectWith("well", {{"depth", DataType::Float, PA::Vertex}, {"DEPTH", DataType::Double, PA::Vertex},
                                 {"code", DataType::Int32, PA::Vertex}, {"porosity", DataType::Double, PA::Vertex},
                                 {"vrtx_idx", DataType::Int64, PA::Vertex}});
    const auto list = SimlpexPropertyMatchingWidget::autoMatchMatchingList(*g, UploadTargetInformation(*wells));
    EXPECT_EQ(*list, (KYR::Geometry::SimplexPropertyMatchList{{"DEPTH", "DEPTH"}, {"code", "code"}, {"depth", "DEPTH"}}));
    // Without a class the result is an empty list and not a null pointer, so callers can use it
    // without a check.
    EXPECT_TRUE(SimlpexPropertyMatchingWidget::autoMatchMatchingList(*g, UploadTargetInformation(std::nullopt))->empty());
    // Values without a description count as per-vertex doubles.
    auto plain = boost::make_shared<ClientGeometry>();
    // A plain ClientGeometry can have values without any description. "Depth" finds DEPTH here
    // because a per-vertex Double is assumed for it.
    plain->properties["Depth"] = {1.0};
    EXPECT_EQ(*SimlpexPropertyMatchingWidget::autoMatchMatchingList(*plain, UploadTargetInformation(*wells)),
              (KYR::Geometry::SimplexPropertyMatchList{{"Depth", "DEPTH"}}));
}

// Shows what the match list means for the upload itself: it both renames the values and selects
// which of them are sent.
TEST_F(UploadMatchingTest, TheUploadCarriesTheMatchedValuesUnderTheClassNames) {
    auto g = boost::make_shared<ClientGeometry>();
    g->name = "matched";
    g->vertices = {{1, 2, 3}};
    g->properties["depth"] = {1.5};
    g->properties["dip"] = {7};
    // Only depth is in the list. The object also has dip, which wells does not know; the upload
    // succeeds because an unmatched property is left out when there is a matching.
    g->setSimplexPropertyMatchList(boost::make_shared<KYR::Geometry::SimplexPropertyMatchList>(
        KYR::Geometry::SimplexPropertyMatchList{{"depth", "DEPTH"}}));
    const auto feature = alice->UploadNewFeature(*g, *wells, KYR::kInvalidId, false);
    const auto csv = alice->GetSimplexPropertiesAsCsv(*feature, KYR::kInvalidId);
    ASSERT_TRUE(csv);
    // The first line of the CSV is the header. DEPTH appears under the class's name, not the
    // file's, and there is no column for dip.
    EXPECT_EQ(csv->substr(0, csv->find('\n')), "x,y,z,DEPTH");
    // Without a matching the values go up under their own names, which the class must know.
    g->setSimplexPropertyMatchList(boost::make_shared<KYR::Geometry::SimplexPropertyMatchList>());
    g->name = "unmatched";
    // With an empty list nothing is renamed or left out, so dip is sent too. wells has no property
    // of that name in any spelling, and the upload is refused.
    EXPECT_THROW(alice->UploadNewFeature(*g, *wells, KYR::kInvalidId, false), ex::KYRRuntimeException);
}

TEST_F(UploadMatchingTest, CreatingClassPropertiesAsksPerCandidateAndReportsConflicts) {
    // An s-grid class whose properties are per cell: per-vertex file properties conflict.
    SimlpexPropertyMatchingWidget widget;
    // Two properties fit the per-cell grid class and one, per vertex, does not. The bulk creation
    // therefore has to report the conflict first and then go on with the other two.
    auto g = objectWith("grid", {{"temp", DataType::Double, PA::Vertex}, {"perm", DataType::Double, PA::Cell},
                                 {"sat", DataType::Float, PA::Cell}}, GT::SGrid);
    int changed = 0;
    QObject::connect(&widget, &SimlpexPropertyMatchingWidget::DBPropertiesChanged, [&] { ++changed; });
    widget.setAll(g.get(), boost::make_shared<UploadTargetInformation>(*grids));
    // Answers are used in the order the boxes appear: Ok for the conflict report, Yes to the
    // question about the two candidates, Yes for perm, No for sat. A box added or dropped in
    // between would shift the later answers to the wrong questions.
    prompts->answers = {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Yes, QMessageBox::No};
    widget.btn_autoCreate->click();
    // This must be a fatal check, because the lines below read the messages by index.
    ASSERT_EQ(prompts->messages.size(), 4u);
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("Some properties cannot be auto-created because they have a conflicting property alignment."));
    EXPECT_EQ(prompts->messages[0].detailedText, QStringLiteral("temp : Double : Vertex"));
    EXPECT_EQ(prompts->messages[1].text, QStringLiteral("There are 2 unmatched properties in object left."));
    EXPECT_EQ(prompts->messages[1].detailedText,
              QStringLiteral("List of unmatched properties:\n\nperm : Double : Cell\nsat : Float : Cell"));
    EXPECT_EQ(prompts->messages[1].defaultButton, QMessageBox::YesToAll);
    EXPECT_EQ(prompts->messages[2].text, QStringLiteral("Create property perm : Double : Cell ?"));
    EXPECT_EQ(prompts->messages[3].text, QStringLiteral("Create property sat : Float : Cell ?"));
    // The creation goes through the server, and its answer has to be taken in before the signal
    // count and the stored class are looked at.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // One property was created and one declined, so the signal comes exactly once.
    EXPECT_EQ(changed, 1);
    auto stored = storedSimplexProperties(*grids);
    ASSERT_TRUE(stored.contains("perm"));
    EXPECT_EQ(stored.at("perm")->getAlignment(), PA::Cell);
    EXPECT_FALSE(stored.contains("sat"));

    // A point set class takes only per-vertex properties; Yes to All creates without asking.
    auto points = objectWith("points", {{"amp", DataType::Double, PA::Vertex}, {"cellish", DataType::Double, PA::Cell}});
    widget.setAll(points.get(), boost::make_shared<UploadTargetInformation>(*wells));
    prompts.clear();
    // After Yes to All there is no question for each candidate, so two boxes are the whole
    // dialogue: the conflict report and the bulk question.
    prompts->answers = {QMessageBox::Ok, QMessageBox::YesToAll};
    widget.btn_autoCreate->click();
    EXPECT_EQ(prompts->messages.size(), 2u);
    EXPECT_EQ(prompts->messages[0].detailedText, QStringLiteral("cellish : Double : Cell"));
    EXPECT_TRUE(storedSimplexProperties(*wells).contains("amp"));

    // Without a target class the bulk creation says why it cannot.
    widget.setAll(points.get(), boost::make_shared<UploadTargetInformation>(std::nullopt));
    prompts.clear();
    widget.btn_autoCreate->click();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, QStringLiteral("An error occurred auto creating new db properties."));
    // The click is not ignored without a class. The box names the reason in its informative text,
    // and no question about single properties comes up.
    EXPECT_EQ(prompts->messages[0].informativeText, QStringLiteral("No target Feature Class specified."));

    // One property through the add-property dialog; a refused one is shown as an error.
    widget.setAll(points.get(), boost::make_shared<UploadTargetInformation>(*wells));
    // Queues one scripted answer for the add-property dialog: it types the name and accepts. If
    // the expected widget is not in the dialog it returns 0, the code for a rejected dialog, so
    // nothing is created and the checks after the click fail.
    auto answerWith = [&](const char* name) {
        prompts->dialogAnswers.push_back([name](QDialog& dialog) {
            auto* content = dialog.findChild<AddFeaturePropertyWidget*>();
            if (!content) return 0;
            content->lineEdit_name->setText(QString::fromLatin1(name));
            return int(QDialog::Accepted);
        });
    };
    prompts.clear();
    answerWith("velocity");
    widget.btnCreate->click();
    EXPECT_TRUE(prompts.texts().isEmpty());
    EXPECT_TRUE(storedSimplexProperties(*wells).contains("velocity"));
    // The same name again, so the server refuses this creation. That is how the test gets an error
    // without a special fake.
    answerWith("velocity");
    // Answers still under way from the first creation are taken in before the second click, so the
    // single error box that follows can belong to the second one alone.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    widget.btnCreate->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(prompts->messages[0].text.startsWith(QStringLiteral("Error during create property: ")));
}

// Takes the matching through the whole wizard: pairs made on arrival, the counts in the overview,
// the links that highlight lists, a class chosen later, and the confirmation for grids without
// pairs.
TEST_F(UploadMatchingTest, TheWizardMatchesOnArrivalShowsTheCountsAndRematchesOnANewClass) {
    // The catalog is a process-wide instance and may still hold the list of another test. An empty
    // list gives this test a known start.
    Catalog::getInstance()->setSrsList(boost::make_shared<KYR::Geometry::SRSItemDescList>());
    // A QPointer becomes null if the wizard is destroyed by something else first, and deleting
    // null does nothing, so the delete at the end of the test cannot destroy it a second time.
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    auto g = objectWith("north well", {{"depth", DataType::Double, PA::Vertex}, {"dip", DataType::Double, PA::Vertex},
                                       {"azimuth", DataType::Double, PA::Vertex}});
    auto info = boost::make_shared<UploadTargetInformation>(*wells);
    auto grid = objectWith("grid", {{"facies", DataType::Int32, PA::Cell}}, GT::SGrid);
    wizard->setGeometries(boost::make_shared<UploadGeometryList>(UploadGeometryList{
        {info, g}, {boost::make_shared<UploadTargetInformation>(std::nullopt), grid}}));
    // No row has been selected yet: the pairs are made when the geometries are handed over. The
    // grid has no class, so its list exists but is empty.
    EXPECT_EQ(*g->getSimplexPropertyMatchList(), (KYR::Geometry::SimplexPropertyMatchList{{"depth", "DEPTH"}}));
    EXPECT_TRUE(grid->getSimplexPropertyMatchList()->empty());
    auto* selection = wizard->getSelectionModel();
    selection->select(wizard->getModel()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(wizard->m_simplexWidget->isEnabled());
    EXPECT_EQ(rows(wizard->m_simplexWidget->lstMatchedProperties), QStringList{QStringLiteral("depth=DEPTH")});
    // The label holds markup with a link, so the test looks for parts of it. One of the three file
    // properties is paired; the unmatched ones keep the order of the file, dip before azimuth.
    const QString matched = wizard->m_statistics->lbl_num_matched_val->text();
    EXPECT_TRUE(matched.contains(QStringLiteral("1 of 3<br>unmatched: dip, azimuth"))) << matched.toStdString();
    EXPECT_TRUE(matched.contains(QStringLiteral("href=\"#matched\"")));
    // wells has three properties and one is paired, which leaves two. They are listed in the
    // class's map order, code before porosity.
    const QString unset = wizard->m_statistics->lbl_num_unset_val->text();
    EXPECT_TRUE(unset.contains(QStringLiteral("2 not set<br>left: code, porosity"))) << unset.toStdString();
    // The links point at the lists.
    wizard->show();
    // LinkClicked is called directly in place of a mouse click on the label. The target list gets
    // a frame of width 2 while the other list keeps 1, and it is the width that tells them apart
    // in these checks.
    wizard->m_statistics->LinkClicked(QStringLiteral("#unset"));
    EXPECT_EQ(wizard->m_simplexWidget->lstDatabaseProperties->lineWidth(), 2);
    EXPECT_EQ(wizard->m_simplexWidget->lstLocalProperties->lineWidth(), 1);
    wizard->m_statistics->LinkClicked(QStringLiteral("#matched"));
    // Following another link moves the highlight: "#matched" points at the file's properties,
    // while the attribute table stays at width 1.
    EXPECT_EQ(wizard->m_simplexWidget->lstLocalProperties->lineWidth(), 2);
    EXPECT_EQ(wizard->objectPropertyTable->lineWidth(), 1);
    wizard->m_statistics->LinkClicked(QStringLiteral("#unset_object"));
    EXPECT_EQ(wizard->objectPropertyTable->frameShape(), QFrame::Box);
    EXPECT_EQ(wizard->objectPropertyTable->frameShadow(), QFrame::Plain);
    EXPECT_EQ(wizard->objectPropertyTable->lineWidth(), 2);
    // Let the docks finish their animation before the picture.
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 400; });
    // mkpath also succeeds when the directory is already there, so repeated runs and the other
    // tests that save pictures can share it.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage simplexShot = wizard->grab().toImage();
    EXPECT_TRUE(simplexShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_simplex_matching.png")));
    // The highlighted table of object properties is drawn with its frame.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(simplexShot, *wizard, *wizard->objectPropertyTable));

    // The grid without a class: the label asks for one; giving it the grid class matches again.
    selection->select(wizard->getModel()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(wizard->m_statistics->lbl_num_matched_val->text().contains(
        QStringLiteral("A target Feature Class is required to match Simplex Properties.")));
    // Choosing the class in the overview's selector has to reach the object's target and start the
    // matching again, with no further action by the user.
    ASSERT_TRUE(chooseFeatureClass(*wizard->m_statistics->widget_featureSelector, QStringLiteral("grids")));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // facies is Int32 in the file and Int64 in the class, and both sides are per cell, so type
    // normalisation and alignment both play a part in this pair.
    EXPECT_EQ(*grid->getSimplexPropertyMatchList(), (KYR::Geometry::SimplexPropertyMatchList{{"facies", "facies"}}));
    EXPECT_EQ(rows(wizard->m_simplexWidget->lstMatchedProperties), QStringList{QStringLiteral("facies=facies")});
    // A grid whose properties are matched needs no confirmation; one with an empty list does.
    prompts.clear();
    wizard->validate(wizard->getModel()->index(1, 0), false, false);
    EXPECT_FALSE(prompts.texts().contains(QStringLiteral("You are trying to upload a grid geometry without any matched simplex properties.")));
    // The list is emptied directly in the object, which produces a grid that has a class but no
    // pairs. That is the state the confirmation is meant for.
    grid->setSimplexPropertyMatchList(boost::make_shared<KYR::Geometry::SimplexPropertyMatchList>());
    prompts->answers = {QMessageBox::No};
    // Answering No makes validate return false, which is how the wizard learns that this object is
    // not to be uploaded as it is.
    EXPECT_FALSE(wizard->validate(wizard->getModel()->index(1, 0), false, false));
    EXPECT_TRUE(prompts.texts().contains(QStringLiteral("You are trying to upload a grid geometry without any matched simplex properties.")));
    // Several objects: no simplex panel, "-" in the counts.
    selection->select(QItemSelection(wizard->getModel()->index(0, 0), wizard->getModel()->index(1, 0)),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Pairs belong to one object, so with two selected rows there is no single list the panel
    // could show or change.
    EXPECT_FALSE(wizard->m_simplexWidget->isEnabled());
    EXPECT_EQ(wizard->m_statistics->lbl_num_matched_val->text(), QStringLiteral("-"));
    delete wizard.data();
}

// ---- attributes -----------------------------------------------------------------------------------------------

MatchAttributesWidget::FileAttributeMapPtr fileAttributes(std::initializer_list<std::pair<const char*, DataType>> entries) {
    auto map = boost::make_shared<MatchAttributesWidget::FileAttributeMap>();
    // emplace keeps the first entry if a name occurs twice. The constructor arguments follow the
    // same order as in attribute(), and the id is kInvalidId because these attributes come from a
    // file and are not stored on a server.
    for (const auto& [name, type] : entries) map->emplace(name, TableAttributeDesc(name, "", type, 1, false, "", -1, KYR::kInvalidId));
    return map;
}

TEST_F(UploadMatchingTest, AttributesPairByNameAndTypeOrFromAnEarlierResult) {
    // The class is read back from the server because the matching refers to attributes by id, and
    // the descriptions passed to makeClass have none. idOf looks ids up in this stored
    // description; at() throws if the name is not there.
    auto cls = alice->GetFeatureClassDescription(
        *makeClass("attributed", GT::PointSet, {},
                   {attribute("id", DataType::Int64), attribute("ID", DataType::Int64), attribute("DEPTH", DataType::Float),
                    attribute("owner", DataType::Text), attribute("count", DataType::Int32)}));
    auto idOf = [&](const char* name) { return cls->getObjectProperties().at(name)->getId(); };
    const auto files = fileAttributes({{"Depth", DataType::Float}, {"Owner", DataType::Int64}, {"remark", DataType::Text}});
    MatchAttributesWidget widget;
    // Without an earlier result the widget pairs on its own, and nullopt is what says that there
    // is none.
    widget.setData(files, cls, "", std::nullopt);
    // "id" is never offered; "ID" is. Depth pairs with DEPTH, Owner has another type.
    EXPECT_EQ(rows(widget.pairModel()), QStringList{QStringLiteral("Depth: Float => DEPTH: Float")});
    EXPECT_EQ(rows(widget.fileModel()), (QStringList{"Owner: Long", "remark: Text"}));
    EXPECT_EQ(rows(widget.classModel()), (QStringList{"count: Integer", "ID: Long", "owner: Text"}));
    // The result maps the file's name to the id of the class attribute, not to its name.
    EXPECT_EQ(widget.getAttributeMatchingFromInput(), (MatchAttributesWidget::Matching{{"Depth", idOf("DEPTH")}}));
    // Row 1 of "count", "ID", "owner" is ID. The row carries the attribute's id in this role, next
    // to the text that is shown.
    EXPECT_EQ(widget.classModel()->item(1)->data(Qt::UserRole + 3).toLongLong(), idOf("ID"));

    // By hand: other types are refused, equal ones pair whatever their names.
    widget.listViewFileAttributes->setCurrentIndex(widget.fileModel()->index(0, 0));   // Owner: Long
    widget.listViewClassAttributes->setCurrentIndex(widget.classModel()->index(2, 0)); // owner: Text
    widget.pushButtonMatch->click();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("Cannot match file and class attribute with these types. The types need to be the same."));
    // The informative text repeats both rows, so the user can see which of the two types differs.
    EXPECT_EQ(prompts->messages[0].informativeText, QStringLiteral("Owner: Long => owner: Text"));
    // Only the class side is chosen anew. The refused attempt has left Owner selected on the file
    // side, and the next click pairs it with ID: both are Long, and the different names do not
    // matter.
    widget.listViewClassAttributes->setCurrentIndex(widget.classModel()->index(1, 0));  // ID: Long
    widget.pushButtonMatch->click();
    EXPECT_EQ(widget.getAttributeMatchingFromInput(),
              (MatchAttributesWidget::Matching{{"Depth", idOf("DEPTH")}, {"Owner", idOf("ID")}}));
    // Breaking returns both rows to the ends of their lists.
    widget.listViewMatchedAttributes->setCurrentIndex(widget.pairModel()->index(0, 0));
    widget.pushButtonBreak->click();
    // Breaking a pair restores the file row and the class row together; if just one came back, the
    // pair could not be made again.
    EXPECT_EQ(rows(widget.fileModel()).back(), QStringLiteral("Depth: Float"));
    EXPECT_EQ(rows(widget.classModel()).back(), QStringLiteral("DEPTH: Float"));

    // An earlier result is shown as it was and keeps the automatic matching away; so does an empty one.
    widget.setData(files, cls, "", MatchAttributesWidget::Matching{{"remark", idOf("owner")}});
    EXPECT_EQ(rows(widget.pairModel()), QStringList{QStringLiteral("remark: Text => owner: Text")});
    EXPECT_EQ(rows(widget.fileModel()), (QStringList{"Depth: Float", "Owner: Long"}));
    // An empty matching is not the same as none: it records that the user left everything
    // unpaired. All three file attributes stay open, even Depth, which the automatic matching
    // would have paired with DEPTH.
    widget.setData(files, cls, "", MatchAttributesWidget::Matching{});
    EXPECT_EQ(widget.pairModel()->rowCount(), 0);
    EXPECT_EQ(widget.fileModel()->rowCount(), 3);

    // One set of arguments that getAttributeMatching must refuse, with the exact text of the
    // exception it throws.
    struct Bad {
        const char* what;
        MatchAttributesWidget::Matching earlier;
        std::string kind;
        const char* message;
    };
    // Each entry breaks one requirement: an earlier pair names a missing file attribute, an
    // earlier pair names an id the class does not have, or the class has no such subfeature kind.
    // A remembered result can meet the first two when the file or the class has changed since.
    const Bad bad[] = {
        {"file attribute gone", {{"gone", idOf("owner")}}, "", "mapped file attribute not found"},
        {"class attribute gone", {{"remark", 999999}}, "", "mapped class attribute not found"},
        {"no such kind", {}, "shp-subfeature", "The Feature Class alice.attributed has no attributes of the subfeature kind \"shp-subfeature\"."},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        try {
            MatchAttributesWidget::getAttributeMatching(files, cls, b.kind, b.earlier, nullptr);
            ADD_FAILURE();
        } catch (const ex::KYRRuntimeException& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    // The dialog: Ok with no pair gives an empty list, Cancel gives none.
    const int dialogsBefore = prompts->dialogs;
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Match Attributes"));
        return int(QDialog::Accepted);
    });
    // An accepted dialog returns a value even when no pair was made. The caller can thus tell
    // "nothing is mapped" from "cancelled", which comes back as an empty optional.
    const auto accepted = MatchAttributesWidget::getAttributeMatching(files, cls, "", MatchAttributesWidget::Matching{}, nullptr);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_TRUE(accepted->empty());
    // No answer is queued for this dialog, and the result is that of a cancelled one. The count
    // below shows that the dialog was really opened.
    EXPECT_FALSE(MatchAttributesWidget::getAttributeMatching(files, cls, "", std::nullopt, nullptr).has_value());
    EXPECT_EQ(prompts->dialogs, dialogsBefore + 2);
}

TEST_F(UploadMatchingTest, AutocreatedAttributesJoinAndPairAndARefusedOneIsReported) {
    auto cls = alice->GetFeatureClassDescription(
        *makeClass("attributed", GT::PointSet, {}, {attribute("DEPTH", DataType::Float), attribute("owner", DataType::Text)}));
    MatchAttributesWidget widget;
    // Everything there already: nothing happens.
    widget.setData(fileAttributes({{"depth", DataType::Float}}), cls, "", MatchAttributesWidget::Matching{});
    widget.pushButtonAutoCreate->click();
    EXPECT_TRUE(idle());
    // Counting the server calls shows that nothing was even asked for; an attempt that the server
    // refused would leave the class just as unchanged.
    EXPECT_EQ(server->callCount("AppendObjectProperty"), 0);

    // "owner" exists with another type: the server refuses it; the other two are created and paired.
    widget.setData(fileAttributes({{"Depth", DataType::Float}, {"Owner", DataType::Int64}, {"remark", DataType::Text},
                                   {"layers", DataType::Int32}}),
                   cls, "", MatchAttributesWidget::Matching{});
    widget.pushButtonAutoCreate->click();
    // Two waits are needed. The first tells that the creating task has ended; its results then
    // still have to reach the widget before the pairs are there.
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_TRUE(waitFor([&] { return widget.pairModel()->rowCount() == 3; }));
    // Three pairs from four file attributes: Depth joins the attribute that exists already, layers
    // and remark join the new ones. One refusal does not stop the others.
    EXPECT_EQ(rows(widget.pairModel()),
              (QStringList{"Depth: Float => DEPTH: Float", "layers: Integer => layers: Integer", "remark: Text => remark: Text"}));
    QDialog* report = nullptr;
    // The report is found by its title among the widget's child dialogs, as the widget itself
    // gives no access to it here.
    for (auto* dialog : widget.findChildren<QDialog*>())
        if (dialog->windowTitle() == QStringLiteral("Auto creating attributes")) report = dialog;
    ASSERT_NE(report, nullptr);
    auto* failed = report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->rowCount(), 1);
    // Only the refused attribute is listed as failed, with the server's reason beside it. The
    // class has "owner" as Text, so an "Owner" of type Int64 cannot be added next to it.
    EXPECT_EQ(failed->item(0, 0)->text(), QStringLiteral("Owner"));
    EXPECT_EQ(failed->item(0, 1)->text(), QStringLiteral("Name already exists"));
    const auto stored = alice->GetFeatureClassDescription(*cls->getSimpleDesc())->getObjectProperties();
    EXPECT_TRUE(stored.contains("remark"));
    EXPECT_TRUE(stored.contains("layers"));
}

// A creation that "cancel all" stops before a pool thread takes it up created nothing: the report
// names every attribute as interrupted and nothing is paired.
TEST_F(UploadMatchingTest, AutocreatingCancelledBeforeItRunsReportsEveryAttributeAsInterrupted) {
    auto cls = alice->GetFeatureClassDescription(*makeClass("attributed", GT::PointSet, {}, {attribute("owner", DataType::Text)}));
    MatchAttributesWidget widget;
    widget.setData(fileAttributes({{"remark", DataType::Text}, {"layers", DataType::Int32}}), cls, "",
                   MatchAttributesWidget::Matching{});
    {
        // The pool is cut down to one thread and that thread is held, so the task started by the
        // click must wait in the queue. InterruptAll then reaches it before it has begun, and
        // release lets the thread take up the interrupted task. Interrupting a task on a free pool
        // would depend on timing.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        widget.pushButtonAutoCreate->click();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    // The task must notice the interruption before its first request. A single call here would
    // mean that an attribute had been created although the report calls it interrupted.
    EXPECT_EQ(server->callCount("AppendObjectProperty"), 0);
    EXPECT_EQ(widget.pairModel()->rowCount(), 0);
    QDialog* report = nullptr;
    for (auto* dialog : widget.findChildren<QDialog*>())
        if (dialog->windowTitle() == QStringLiteral("Auto creating attributes")) report = dialog;
    ASSERT_NE(report, nullptr);
    // Both attributes are listed, in map order, although neither was tried. The user can see from
    // the report that nothing is left half done.
    EXPECT_EQ(KYR::ClientGUI::testing::failedRows(*report),
              (QStringList{"layers: Task Interrupted", "remark: Task Interrupted"}));
}

// Covers the wizard's button for mapping the attributes of a shapefile collection: when it is
// offered, what pressing it does with and without a class, and where the result is kept.
TEST_F(UploadMatchingTest, TheWizardMapsShapefileCollectionAttributesOntoItsSubfeatureKind) {
    Catalog::getInstance()->setSrsList(boost::make_shared<KYR::Geometry::SRSItemDescList>());

    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    // The two objects differ in what the wizard looks at: this one has a collection's attributes,
    // the other has another file format and none. The button must appear for the first and not for
    // the second.
    auto collection = boost::make_shared<FileWrappingGeometry>();
    collection->name = "roads";
    collection->fileFormat = 28;
    collection->texturePath = "/data/roads.png";
    collection->shapefileCollectionAttributes = fileAttributes({{"name", DataType::Text}, {"Height", DataType::Double}, {"lanes", DataType::Int32}});
    auto single = boost::make_shared<FileWrappingGeometry>();
    single->name = "single";
    single->fileFormat = 27;
    wizard->setGeometries(boost::make_shared<UploadGeometryList>(UploadGeometryList{
        {boost::make_shared<UploadTargetInformation>(std::nullopt), collection},
        {boost::make_shared<UploadTargetInformation>(*wells), single}}));
    // A referenced texture is taken for the upload.
    EXPECT_EQ(collection->GetUploadTexturePath(), "/data/roads.png");
    EXPECT_TRUE(single->GetUploadTexturePath().empty());
    wizard->show();
    auto* selection = wizard->getSelectionModel();
    auto selectRow = [&](int row) {
        selection->select(wizard->getModel()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    selectRow(1);
    EXPECT_FALSE(wizard->pushButtonShapefileCollectionAttributeMapping->isVisibleTo(wizard));
    selectRow(0);
    EXPECT_TRUE(wizard->pushButtonShapefileCollectionAttributeMapping->isVisibleTo(wizard));
    // Without a target class pressing does nothing.
    wizard->pushButtonShapefileCollectionAttributeMapping->click();
    // The dialog count is checked because a dialog that opened and was cancelled would also leave
    // the mapping unset.
    EXPECT_EQ(prompts->dialogs, 0);

    // With the class: the dialog pairs by name and type, and its result becomes the mapping.
    wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0))->targetClass = *collections;
    // The scripted answer runs while the dialog exists, so it can also take a picture. The fixed
    // size keeps the picture the same from run to run, and the label is looked for in the image
    // itself to show that it was really drawn.
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        dialog.resize(730, 496);
        dialog.show();
        EXPECT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
        const QImage shot = dialog.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_attribute_matching.png")));
        auto* matched = dialog.findChild<QLabel*>("labelMatchedAttributes");
        EXPECT_TRUE(matched && KYR::ClientGUI::testing::showsText(shot, dialog, *matched, "Matched Attributes:"));
        return int(QDialog::Accepted);
    });
    wizard->pushButtonShapefileCollectionAttributeMapping->click();
    ASSERT_TRUE(collection->GetShapefileCollectionAttributeMapping().has_value());
    // "name" meets NAME as Text and "Height" meets height as Double, without regard to case. The
    // third attribute, lanes, has no partner in the kind and is simply missing from the mapping.
    // The ids are the ones set in SetUp.
    EXPECT_EQ(*collection->GetShapefileCollectionAttributeMapping(),
              (MatchAttributesWidget::Matching{{"Height", 9002}, {"name", 9001}}));
    // The earlier result comes back; cancelling keeps it.
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        auto* content = dialog.findChild<MatchAttributesWidget*>();
        // Two pairs on opening are the earlier result. Returning 0 cancels the dialog, and the
        // mapping stored in the object must then still have its two entries: cancelling must not
        // overwrite it with the empty optional.
        EXPECT_TRUE(content && content->pairModel()->rowCount() == 2);
        return 0;
    });
    wizard->pushButtonShapefileCollectionAttributeMapping->click();
    EXPECT_EQ(collection->GetShapefileCollectionAttributeMapping()->size(), 2u);

    // A class without the kind says so.
    wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0))->targetClass = *wells;
    prompts.clear();
    wizard->pushButtonShapefileCollectionAttributeMapping->click();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("The Feature Class alice.wells has no attributes of the subfeature kind \"shp-subfeature\"."));
    delete wizard.data();
}

}  // namespace

namespace {

using KYR::ClientGUI::ObjectSelectorWidget;

// Checks what the selector does with lists it shares with its caller: which rows are selected, in
// which order they are returned, and whose list grows when objects are added.
TEST(ObjectSelectorTest, OneObjectIsSelectedAtOnceSelectionsKeepRowOrderAndAddingAppendsToTheSharedList) {
    auto pairFor = [](const std::string& name, GT type) {
        auto g = boost::make_shared<ClientGeometry>();
        g->name = name;
        g->geometryType = type;
        return UploadGeometryPair{boost::make_shared<UploadTargetInformation>(std::nullopt), g};
    };
    ObjectSelectorWidget widget;
    EXPECT_EQ(widget.lbl_hint->text(), QStringLiteral("Select Objects to upload!"));
    EXPECT_TRUE(widget.txtBrowser_dialogHint->toPlainText().contains(QStringLiteral("The file is a group file containing a set of objects.")));
    auto one = boost::make_shared<UploadGeometryList>(UploadGeometryList{pairFor("only", GT::Tin)});
    widget.setObjectList(one);
    // With a single object there is nothing to choose, so it is selected without a click. With
    // three objects nothing is selected at first, and the selection from the earlier list does not
    // carry over.
    ASSERT_EQ(widget.getSelection()->size(), 1u);
    EXPECT_EQ(widget.getSelection()->front().second->getName(), "only");

    auto three = boost::make_shared<UploadGeometryList>(
        UploadGeometryList{pairFor("a", GT::PointSet), pairFor("b", GT::MultiLine), pairFor("c", GT::Tin)});
    widget.setObjectList(three);
    EXPECT_TRUE(widget.getSelection()->empty());
    EXPECT_EQ(widget.lst_objects->item(1)->text(), QStringLiteral("b"));
    EXPECT_FALSE(widget.lst_objects->item(1)->icon().isNull());
    // Row 2 is selected before row 0 on purpose. The result must still follow the rows, a before
    // c, and not the order of the clicks.
    widget.lst_objects->item(2)->setSelected(true);
    widget.lst_objects->item(0)->setSelected(true);
    const auto chosen = widget.getSelection();
    ASSERT_EQ(chosen->size(), 2u);
    // The entries are the caller's own pairs, so a change made to a selected object is seen in the
    // full list as well. Only the list around them is new, which keeps the caller's list at three
    // entries.
    EXPECT_EQ((*chosen)[0], (*three)[0]);
    EXPECT_EQ((*chosen)[1], (*three)[2]);
    EXPECT_NE(chosen, three);
    EXPECT_EQ(three->size(), 3u);

    widget.addObjectList(boost::make_shared<UploadGeometryList>(UploadGeometryList{pairFor("d", GT::SGrid)}));
    // The widget still holds the same list object and has appended to it. The caller's pointer
    // therefore sees the fourth entry too, which anyone who passes a list in has to expect.
    EXPECT_EQ(widget.objectList, three);
    ASSERT_EQ(three->size(), 4u);
    EXPECT_EQ(three->back().second->getName(), "d");
    EXPECT_EQ(widget.lst_objects->count(), 4);
    // Adding before any list was shown starts one.
    ObjectSelectorWidget fresh;
    fresh.addObjectList(one);
    ASSERT_TRUE(fresh.objectList);
    EXPECT_EQ(fresh.objectList->size(), 1u);
    // The rule about a single object holds for added lists as well: the list started here has one
    // entry, and it is selected at once.
    EXPECT_EQ(fresh.getSelection()->size(), 1u);
}

}  // namespace

namespace {

// ---- the SRS section of the overview ------------------------------------------------------------------------

TEST(SelectionSrsSectionTest, FileClassAndChosenSrsAreShownAndAskedFor) {
    // Two entries are enough for all cases: id 7 with code 4326 and id 8 with code 25832. The list
    // must be in the catalog before a panel is filled, since the panel's texts for known codes are
    // compared with descriptions rendered from this list.
    auto list = boost::make_shared<KYR::Geometry::SRSItemDescList>();
    auto wgs = boost::make_shared<KYR::Geometry::SRSItemDesc>();
    wgs->id = 7;
    wgs->name = "WGS 84";
    wgs->codeType = "EPSG";
    wgs->codeValue = "4326";
    list->push_back(wgs);
    auto utm = boost::make_shared<KYR::Geometry::SRSItemDesc>(*wgs);
    utm->id = 8;
    utm->name = "UTM 32N";
    utm->codeValue = "25832";
    list->push_back(utm);
    Catalog::getInstance()->setSrsList(list);
    // Makes a class whose SRS is the list entry with the given id. With kInvalidId no reference is
    // set, which leaves a class without an SRS.
    auto classOf = [](KYR::Id id, KYR::Id srs) {
        FeatureClassDesc c;
        c.id = id;
        c.name = "c" + std::to_string(id);
        if (srs != KYR::kInvalidId) c.setSrsRef(KYR::Geometry::KYRSRSRef(srs));
        return c;
    };
    // A file object can say its SRS as a code, as PROJ text, or both; a code of 0 means there is
    // no code. The optional id sets the SRS of the object itself, which is separate from what the
    // file says. The ids used below are 7 and 8, both in the list.
    auto fileObject = [](int epsg, const std::string& proj, std::optional<KYR::Id> objectSrs = std::nullopt) {
        auto g = boost::make_shared<FileWrappingGeometry>();
        g->name = "f";
        g->fileEpsgCode = epsg;
        g->fileProj4 = proj;
        if (objectSrs) g->srs = *KYR::Geometry::SRS::FromKYRSRSID(*objectSrs);
        return g;
    };
    // One selection and what the section must show for it. Objects and classes belong together by
    // position, so both lists need the same length. fileEnabled tells whether the file's SRS can
    // be chosen, fileChosen whether it is chosen from the start; hint tells whether the warning
    // about a transformation is visible.
    struct Case {
        const char* what;
        std::vector<boost::shared_ptr<ClientGeometry>> objects;
        std::vector<std::optional<FeatureClassDesc>> classes;
        QString fileSrs;
        bool fileEnabled, fileChosen;
        QString classSrs;
        bool hint, sameEnabled, mixedObjects;
    };
    // The expected texts are rendered with the same function the panel's texts are compared
    // against, so a new wording of the description does not break the cases.
    const QString wgsText = RenderSRSDescription(wgs.get(), list.get());
    const QString utmText = RenderSRSDescription(utm.get(), list.get());
    // The file's SRS is the first choice when every object has one and none has an SRS set by
    // itself. In the case with code 4326 and object SRS 8 the file's SRS is offered but not
    // chosen. One object without a file SRS is enough to switch the choice off. The hint compares
    // meaning, not text: PROJ parameters that equal the class's EPSG 4326 give no hint although
    // the label calls them custom.
    const Case cases[] = {
        {"two files of EPSG 4326", {fileObject(4326, "+proj=longlat"), fileObject(4326, "+proj=longlat")},
         {classOf(1, 7), classOf(1, 7)}, wgsText, true, true, wgsText, false, true, false},
        // A file SRS other than the class's is transformed on upload: the hint says so.
        {"a code the list lacks", {fileObject(3857, "+proj=merc")}, {classOf(1, 7)}, "EPSG:3857", true, true, wgsText, true, true, false},
        {"different PROJ texts", {fileObject(0, "+proj=a"), fileObject(0, "+proj=b")}, {classOf(1, 7), classOf(1, 7)},
         "<Mixed>", true, true, wgsText, true, true, false},
        {"only PROJ text", {fileObject(0, "+proj=a")}, {classOf(1, 7)}, "Custom SRS PROJ parameter", true, true, wgsText, true, true, false},
        {"PROJ text of the class's SRS", {fileObject(0, "+proj=longlat +datum=WGS84 +no_defs")}, {classOf(1, 7)},
         "Custom SRS PROJ parameter", true, true, wgsText, false, true, false},
        {"only some files", {fileObject(4326, "+proj=longlat"), fileObject(0, "")}, {classOf(1, 7), classOf(1, 7)},
         "Only some of the selected geometries have a file SRS", false, false, wgsText, false, true, false},
        {"no file SRS, object SRS as the class's", {fileObject(0, "", 7)}, {classOf(1, 7)},
         "No file SRS for the selected geometries", false, false, wgsText, false, true, false},
        {"object SRS other than the class's", {fileObject(0, "", 8)}, {classOf(1, 7)},
         "No file SRS for the selected geometries", false, false, wgsText, true, true, false},
        {"file SRS and a set object SRS", {fileObject(4326, "+proj=longlat", 8)}, {classOf(2, 8)}, wgsText, true, false, utmText,
         false, true, false},
        {"classes of different SRS", {fileObject(0, "", 7), fileObject(0, "", 8)}, {classOf(1, 7), classOf(2, 8)},
         "No file SRS for the selected geometries", false, false, "<mixed SRS in target classes for selected objects>", false,
         false, true},
        {"an object without class", {fileObject(0, "")}, {std::nullopt}, "No file SRS for the selected geometries", false, false,
         "<mixed SRS in target classes for selected objects>", false, false, false},
    };
    // Each case gets a new panel and an empty record, so the signals recorded in it come from this
    // selection alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatchingStatisticsWidget panel;
        QStringList asked;
        QObject::connect(&panel, &MatchingStatisticsWidget::UnsetObjectSRSRequested, [&] { asked << "unset"; });
        QObject::connect(&panel, &MatchingStatisticsWidget::SetObjectSRSRequested,
                         [&](KYR::Geometry::SRSItemDesc d) { asked << QStringLiteral("set %1").arg(d.id); });
        QObject::connect(&panel, &MatchingStatisticsWidget::ObjectValuesChanged, [&](QObject*) { asked << "changed"; });
        auto selection = boost::make_shared<UploadGeometryList>();
        for (std::size_t i = 0; i < c.objects.size(); ++i)
            selection->emplace_back(boost::make_shared<UploadTargetInformation>(c.classes[i]), c.objects[i]);
        panel.setSelectedGeometries(selection, nullptr);
        EXPECT_EQ(panel.labelFileSrs->text(), c.fileSrs);
        EXPECT_EQ(panel.radioButtonFileSrs->isEnabled(), c.fileEnabled);
        EXPECT_EQ(panel.radioButtonFileSrs->isChecked(), c.fileChosen);
        EXPECT_EQ(panel.comboBox_srsChooser->isEnabled(), !c.fileChosen);
        // Choosing the file's SRS means the object must have none of its own, so the panel asks to
        // remove it as soon as the selection is shown. When the file's SRS is not chosen, no such
        // request may come: it would wipe the SRS the object has.
        EXPECT_EQ(asked.contains(QStringLiteral("unset")), c.fileChosen);
        EXPECT_EQ(panel.labelClassSrsVal->text(), c.classSrs);
        // The panel is never shown here, so isVisible would be false for every child. isHidden
        // tells whether the label itself was hidden.
        EXPECT_EQ(!panel.label_srshint->isHidden(), c.hint);
        if (c.hint) {
            EXPECT_TRUE(panel.label_srshint->toolTip().startsWith(QStringLiteral("Object coordinates will be transformed.")));
        }
        EXPECT_EQ(panel.btn_sameSRS->isEnabled(), c.sameEnabled);
        EXPECT_EQ(!panel.label_mixedSRS->isHidden(), c.mixedObjects);
        // The empty choice asks to remove the SRS, then announces the change; "Apply Class SRS" asks for the class's.
        asked.clear();
        panel.comboBox_srsChooser->unset();
        panel.ApplyChangedSRSFromCombobox();
        // The order matters to a listener: the SRS is to be removed first, and the change is
        // announced afterwards, so that whoever reads the objects on the second signal finds the
        // new state.
        EXPECT_EQ(asked, (QStringList{"unset", "changed"}));
    }
    // The highlight of a validation.
    MatchingStatisticsWidget panel;
    // Switching the highlight off must remove both the background and the frame, or a section that
    // is correct again would keep looking wrong.
    panel.SetSRSHighlight(true);
    EXPECT_EQ(panel.labelClassSrsVal->styleSheet(), QStringLiteral("background-color: rgb(255, 215, 216);"));
    EXPECT_EQ(panel.frame_srs->lineWidth(), 2);
    panel.SetSRSHighlight(false);
    EXPECT_TRUE(panel.labelClassSrsVal->styleSheet().isEmpty());
    EXPECT_EQ(panel.frame_srs->frameShape(), QFrame::NoFrame);
}

}  // namespace

namespace {

// ---- the object property table ----------------------------------------------------------------------------------

TEST_F(UploadMatchingTest, ValueEditorsFitTheDataTypeAndUnknownThemeValuesMayJoinTheTheme) {
    // The theme has one known value, "sand". The tests below enter that value, then "granite",
    // which joins the theme, and "basalt", which does not, so the number of values in the stored
    // theme tells what happened.
    auto rocks = boost::make_shared<DynamicDiscreteScale>();
    rocks->setLabel("rocks");
    rocks->setRegEx("rock");
    auto sand = boost::make_shared<DCVQuantum>();
    sand->value = sand->label = "sand";
    rocks->addValue(sand);
    alice->CreateUpdateDynamicColorScale(rocks);
    auto themes = Catalog::getInstance()->getThemesModel();
    ASSERT_TRUE(themes);
    // The theme was created through alice's connection, so the catalog's model has to list the
    // themes again before it knows this one.
    themes->refreshFromNetwork(alice);
    // The id is assigned by the server, so the theme is found again by its label.
    KYR::Id themeId = KYR::kInvalidId;
    const auto scales = alice->ListDynamicColorScales();
    for (const auto& scale : *scales)
        if (scale->getLabel() == "rocks") themeId = scale->getId();
    ASSERT_NE(themeId, KYR::kInvalidId);

    auto g = boost::make_shared<ClientGeometry>();
    g->name = "typed object";
    g->objectProperties["count"] = "5";
    ObjectPropertyMatchModel model;
    // The object starts with one value, count. The rows for the other attributes come from the
    // class, so they can be edited although the object has no values for them yet.
    model.setUploadGeometries(boost::make_shared<UploadGeometryList>(
        UploadGeometryList{{boost::make_shared<UploadTargetInformation>(*typed), g}}));
    model.doMatchByName();
    ObjectPropertyTableView view;
    view.setModel(&model);
    auto* delegate = view.delegate();
    ASSERT_NE(delegate, nullptr);
    // Finds the value cell of a property: its row by name, and column 2. The index is looked up
    // again at each use, so a change of the rows between two commits does no harm.
    auto valueOf = [&](const char* name) { return model.index(model.getFeaturePropertyRow(QString::fromLatin1(name)), 2); };
    QWidget parent;
    struct Editor {
        const char* property;
        const char* kind;  // "int", "double", "check", "plain"
    };
    // Int32 and the two floating types get a validator for their kind. The Int64 attribute gets
    // none, because QIntValidator only covers the range of int; its text is checked when it is
    // committed. Text needs no check, and a Bool is a check box.
    for (const auto& e : {Editor{"small", "int"}, Editor{"amount", "double"}, Editor{"depth", "double"}, Editor{"flag", "check"},
                          Editor{"count", "plain"}, Editor{"rock", "plain"}}) {
        SCOPED_TRACE(e.property);
        QWidget* editor = delegate->createEditor(&parent, QStyleOptionViewItem(), valueOf(e.property));
        ASSERT_NE(editor, nullptr);
        const QString kind = QString::fromLatin1(e.kind);
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (kind == "check") {
            EXPECT_NE(qobject_cast<QCheckBox*>(editor), nullptr);
        } else {
            ASSERT_NE(line, nullptr);
            // The comparisons work in both directions: a "plain" editor must have neither
            // validator, and a "double" one must not have the one for integers.
            EXPECT_EQ(qobject_cast<const QIntValidator*>(line->validator()) != nullptr, kind == "int");
            EXPECT_EQ(qobject_cast<const QDoubleValidator*>(line->validator()) != nullptr, kind == "double");
            EXPECT_EQ(line->completer(), nullptr);  // no theme yet
        }
        delete editor;
    }
    // Commits are typed in the C number format; empty and mixed texts change nothing.
    auto commit = [&](const char* property, const QString& text) {
        QWidget* editor = delegate->createEditor(&parent, QStyleOptionViewItem(), valueOf(property));
        qobject_cast<QLineEdit*>(editor)->setText(text);
        try {
            delegate->setModelData(editor, &model, valueOf(property));
        } catch (...) {
            delete editor;
            throw;
        }
        delete editor;
    };
    commit("amount", QStringLiteral("1.5"));
    EXPECT_EQ(g->objectProperties["amount"], "1.5");
    // An empty text and the marker for mixed values both mean that the user has typed nothing of
    // his own. Writing either of them would replace the 5, or the different values of several
    // objects, with a text that is no value.
    commit("count", QString());
    commit("count", ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER);
    EXPECT_EQ(g->objectProperties["count"], "5");
    try {
        commit("count", QStringLiteral("abc"));
        ADD_FAILURE();
    } catch (const ex::KYRCastError& e) {
        EXPECT_NE(std::string(e.what()).find("Cast error from \"abc\" to \"long\"."), std::string::npos) << e.what();
    }
    // The conversion fails before anything is written, so the old value survives a refused one.
    EXPECT_EQ(g->objectProperties["count"], "5");
    // setText does not go through the validator, so "1.5" reaches the conversion for an Int32 even
    // though a user could not type it. The model's own check must therefore refuse it as well.
    EXPECT_THROW(commit("small", QStringLiteral("1.5")), ex::KYRCastError);

    // A property the table does not list highlights nothing.
    view.highlightThemeMatchedRow(QStringLiteral("no such property"), int(themeId));
    EXPECT_FALSE(delegate->isThemeActive());
    // With the theme: its labels complete, an unknown value may join it, a known one asks nothing.
    view.highlightThemeMatchedRow(QStringLiteral("rock"), int(themeId));
    // The theme is read from the server, so its labels are not there until the answer has been
    // taken in. Only then can the editor offer them.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(delegate->isThemeActive());
    QWidget* rockEditor = delegate->createEditor(&parent, QStyleOptionViewItem(), valueOf("rock"));
    auto* completer = qobject_cast<QLineEdit*>(rockEditor)->completer();
    ASSERT_NE(completer, nullptr);
    EXPECT_EQ(completer->caseSensitivity(), Qt::CaseInsensitive);
    delete rockEditor;
    int edited = -1;
    QObject::connect(&view, &ObjectPropertyTableView::themeEdited, [&](int id) { edited = id; });
    prompts.clear();
    commit("rock", QStringLiteral("sand"));
    // "sand" is a value of the theme, so it is accepted without a question.
    EXPECT_TRUE(prompts.texts().isEmpty());
    prompts->answers = {QMessageBox::Yes};
    // The scripted dialog plays the user who adds the value in the colour scale editor and
    // accepts. It returns 0 when the expected content is missing, so the theme is not stored and
    // the wait below fails.
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        auto* content = dialog.findChild<EditColorScalesWidget*>();
        if (!content) return 0;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Colorscales"));
        content->definition()->addDiscreteValue(QStringLiteral("granite"));
        return int(QDialog::Accepted);
    });
    commit("rock", QStringLiteral("granite"));
    // The object takes the value in any case; the question is only about the theme. This is
    // checked before the theme has been stored.
    EXPECT_EQ(g->objectProperties["rock"], "granite");
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("This property is matching theme \"rocks\" (MatchString: \"rock\"). You entered a value (\"granite\") "
                             "that is not part of the Theme.\n\nWould you like to add the value \"granite\" to the theme?"));
    EXPECT_EQ(prompts->messages[0].noButtonText, QStringLiteral("No, display no data case"));
    // Both conditions are needed: the store runs as a task, and themeEdited reaches the listener
    // separately from its end.
    ASSERT_TRUE(waitFor([&] { return idle() && edited != -1; }));
    EXPECT_EQ(edited, int(themeId));
    // sand and granite make two values. The number stays at two through both "basalt" steps below.
    EXPECT_EQ(alice->GetDynamicColorScale(themeId)->getValueCount(), 2u);
    // No: the value stays, the theme is not changed.
    prompts.clear();
    prompts->answers = {QMessageBox::No};
    commit("rock", QStringLiteral("basalt"));
    EXPECT_EQ(g->objectProperties["rock"], "basalt");
    EXPECT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(alice->GetDynamicColorScale(themeId)->getValueCount(), 2u);
    // Yes and accepted, but "cancel all" stops the store before a pool thread takes it up: the
    // theme stays as it was, no edit is told, and a box tells that the edit is lost.
    prompts.clear();
    prompts->answers = {QMessageBox::Yes};
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        auto* content = dialog.findChild<EditColorScalesWidget*>();
        if (!content) return 0;
        content->definition()->addDiscreteValue(QStringLiteral("basalt"));
        return int(QDialog::Accepted);
    });
    // Reset so that a signal in the next step could be told from the one for granite. The number
    // of stores is noted for the same reason: one store has been made already.
    edited = -1;
    const int stores = server->callCount("CreateUpdateDynamicColorScale");
    // The editor opens once the themes model has read the theme, which the store before listed
    // anew: it is read before the only pool thread is held.
    {
        auto listing = Catalog::getInstance()->getThemesModel();
        bool read = false;
        // The reading is finished and confirmed here. If it were still under way when the pool
        // thread is held, it could not complete and the editor would have no theme to open with.
        listing->readThemeThen(listing->positionOfId(themeId), &view, [&](DynamicColorScalePtr, const ServerAnswer& answer) {
            read = answer.ok();
        });
        ASSERT_TRUE(waitFor([&] { return read; }));
    }
    {
        // As with the interrupted attribute creation, the single held thread keeps the store in
        // the queue until InterruptAll has reached it, so the outcome does not depend on timing.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        commit("rock", QStringLiteral("basalt"));
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    // Delivers whatever is still queued for the widgets. Without it, the check that no themeEdited
    // signal came could pass just because the signal had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("CreateUpdateDynamicColorScale"), stores);
    EXPECT_EQ(edited, -1);
    EXPECT_EQ(alice->GetDynamicColorScale(themeId)->getValueCount(), 2u);
    EXPECT_EQ(g->objectProperties["rock"], "basalt");
    // The first message is the question about adding the value, the second the report of the loss.
    // The object keeps "basalt" all the same, since its value does not depend on the theme being
    // stored.
    ASSERT_EQ(prompts->messages.size(), 2u);
    EXPECT_EQ(prompts->messages[1].title, QStringLiteral("Theme not stored"));
    EXPECT_TRUE(prompts->messages[1].text.contains(QStringLiteral("\"rocks\""))) << prompts->messages[1].text.toStdString();
}

}  // namespace

namespace {

// The tag is what makes the overview offer its texture rows; a target without it hides them. Two
// tests share this class.
FeatureClassDesc texturedClass() {
    FeatureClassDesc textured;
    textured.id = 5;
    textured.name = "textured";
    textured.tags = {FeatureClassTag::TexturedGeometry};
    return textured;
}

// texturePath is what the file refers to. It is not the upload path, which stays empty until the
// user takes the reference over or picks a file.
boost::shared_ptr<FileWrappingGeometry> cliffReferencingATexture() {
    auto file = boost::make_shared<FileWrappingGeometry>();
    file->name = "cliff";
    file->texturePath = "/t/rock.png";
    return file;
}

TEST(OverviewColourAndTextureTest, TheRowsFollowTheSelectionAndWriteTheObjects) {
    // This test has no fixture, so it installs its own prompter. Without it the browse button
    // would have no scripted file to return.
    Prompts prompts;
    const FeatureClassDesc textured = texturedClass();
    auto file = cliffReferencingATexture();
    file->color = {0.0F, 1.0F, 0.0F};
    auto plain = boost::make_shared<ClientGeometry>();
    plain->name = "plain";
    MatchingStatisticsWidget panel;
    int changed = 0;
    QObject::connect(&panel, &MatchingStatisticsWidget::ObjectValuesChanged, [&](QObject*) { ++changed; });
    auto one = boost::make_shared<UploadGeometryList>(UploadGeometryList{{boost::make_shared<UploadTargetInformation>(textured), file}});
    panel.setSelectedGeometries(one, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{panel.label_texture, panel.lineEdit_texture_path, panel.pushButton_texture_browse,
                                                      panel.pushButton_texture_clear, panel.pushButton_texture_use_referenced})
        EXPECT_TRUE(w->isVisibleTo(&panel)) << w->objectName().toStdString();
    // The three buttons are tried in an order where each changes what the one before has done: the
    // referenced path is taken, cleared again, and replaced by a chosen file. The line edit has to
    // follow the object.
    panel.pushButton_texture_use_referenced->click();
    EXPECT_EQ(file->GetUploadTexturePath(), "/t/rock.png");
    EXPECT_EQ(panel.lineEdit_texture_path->text(), QStringLiteral("/t/rock.png"));
    panel.pushButton_texture_clear->click();
    EXPECT_TRUE(file->GetUploadTexturePath().empty());
    prompts->fileAnswers = {QStringLiteral("/x/new.png")};
    panel.pushButton_texture_browse->click();
    EXPECT_EQ(file->GetUploadTexturePath(), "/x/new.png");
    ASSERT_EQ(prompts->files.size(), 1u);
    EXPECT_EQ(prompts->files[0].caption, QStringLiteral("Select Texture file for Upload"));
    // Texture changes are written to the object without this signal; the colour below is the first
    // change that sends it.
    EXPECT_EQ(changed, 0);
    // The colour goes to every selected object with its transparency.
    panel.setObjectColor(QColor(255, 0, 0, 51));
    EXPECT_FLOAT_EQ(file->color.r, 1.0F);
    EXPECT_FLOAT_EQ(file->color.g, 0.0F);
    // Alpha and transparency run in opposite directions: an alpha of 51 out of 255 is an opacity
    // of 0.2, which gives a transparency of 0.8.
    EXPECT_NEAR(file->transparency, 0.8, 1e-6);
    EXPECT_EQ(changed, 1);
    // A class without the texture tag, or several objects: no texture rows.
    auto two = boost::make_shared<UploadGeometryList>(UploadGeometryList{
        {boost::make_shared<UploadTargetInformation>(textured), file}, {boost::make_shared<UploadTargetInformation>(std::nullopt), plain}});
    // Two objects are selected and one of them would qualify by its class. A texture belongs to a
    // single object, so the rows go away.
    panel.setSelectedGeometries(two, nullptr);
    EXPECT_FALSE(panel.label_texture->isVisibleTo(&panel));
    panel.setObjectColor(QColor(0, 0, 255));
    // The colour is checked on the second object to show that it reaches more than the first one.
    // The colour is opaque, so its transparency is 0.
    EXPECT_FLOAT_EQ(plain->color.b, 1.0F);
    EXPECT_FLOAT_EQ(plain->transparency, 0.0F);
    auto untagged = boost::make_shared<UploadGeometryList>(
        UploadGeometryList{{boost::make_shared<UploadTargetInformation>(std::nullopt), file}});
    panel.setSelectedGeometries(untagged, nullptr);
    EXPECT_FALSE(panel.lineEdit_texture_path->isVisibleTo(&panel));
}

}  // namespace

namespace {

using KYR::Geometry::ClientGeometryPtr;

TEST(OverviewLayoutTest, HiddenRowsTakeNeitherHeightNorSpacing) {
    const FeatureClassDesc textured = texturedClass();
    auto file = cliffReferencingATexture();
    // The test keeps this pointer and changes the target class through it. The selection holds the
    // same information object, so calling setSelectedGeometries again with the same list is enough
    // to show the new state.
    auto info = boost::make_shared<UploadTargetInformation>(std::nullopt);
    auto selection = boost::make_shared<UploadGeometryList>(UploadGeometryList{{info, file}});
    MatchingStatisticsWidget panel;
    panel.setSelectedGeometries(selection, nullptr);
    ASSERT_FALSE(panel.label_texture->isVisibleTo(&panel));
    const int without = panel.sizeHint().height();
    // The same object for a textured class: the texture path and its buttons, two rows.
    info->targetClass = textured;
    panel.setSelectedGeometries(selection, nullptr);
    ASSERT_TRUE(panel.widget_textureButtons->isVisibleTo(&panel));
    const int with = panel.sizeHint().height();
    auto* form = qobject_cast<QGridLayout*>(panel.layout());
    ASSERT_NE(form, nullptr);
    const int pathRow = std::max(panel.label_texture->sizeHint().height(), panel.lineEdit_texture_path->sizeHint().height());
    const int buttonRow = panel.widget_textureButtons->sizeHint().height();
    // Each visible row costs its own height plus one vertical spacing. The path row is as high as
    // the taller of label and line edit. A grid that kept the spacing of hidden rows would give a
    // smaller difference than this.
    EXPECT_EQ(with - without, pathRow + buttonRow + 2 * form->verticalSpacing());
    // Hiding them again gives back exactly that height.
    info->targetClass.reset();
    panel.setSelectedGeometries(selection, nullptr);
    EXPECT_EQ(panel.sizeHint().height(), without);
}

// Turns the label's markup into what a reader sees, with escaped characters resolved. The cases
// can then state names such as "w<1>" as they were typed.
QString plainText(const QLabel* label) { return QTextDocumentFragment::fromHtml(label->text()).toPlainText(); }

TEST(OverviewHeadlineTest, TheHeadlineNameAndLockButtonFollowTheSelection) {
    auto named = [](const std::string& name) {
        auto g = boost::make_shared<ClientGeometry>();
        g->name = name;
        return g;
    };
    auto newObject = [](ClientGeometryPtr g) { return UploadGeometryPair{boost::make_shared<UploadTargetInformation>(std::nullopt), g}; };
    // A target built from a FeatureDesc stands for an update of that feature, one built from
    // nullopt for a new one. The headline shows the feature's name and geometry id, while the name
    // row shows the object's own name.
    auto updateOf = [](ClientGeometryPtr g, const std::string& featureName, KYR::Id geometryId) {
        FeatureDesc f;
        f.name = featureName;
        f.geometryId = geometryId;
        return UploadGeometryPair{boost::make_shared<UploadTargetInformation>(f), g};
    };
    MatchingStatisticsWidget panel;
    EXPECT_EQ(panel.objectName(), QStringLiteral("widget_MatchingStatistics"));
    // Qt looks these types up by their exact spelling, including the space before the star. A name
    // that is not registered gives UnknownType, and such a type cannot be passed through a queued
    // connection.
    EXPECT_NE(QMetaType::type("UploadGeometryListPtr"), QMetaType::UnknownType);
    EXPECT_NE(QMetaType::type("ClientUtils::FeatureClassDesc *"), QMetaType::UnknownType);
    // Nothing to edit before the first selection.
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(panel.pushButton_lockFeature->text(), QStringLiteral("..."));
    EXPECT_EQ(panel.pushButton_lockFeature->iconSize(), QSize(60, 16));
    EXPECT_TRUE(panel.lbl_name_val->font().bold());
    EXPECT_EQ(panel.lbl_name_val->font().pointSize(), 10);
    // The name and the lock button share one row of the form.
    auto* form = qobject_cast<QGridLayout*>(panel.layout());
    ASSERT_NE(form, nullptr);
    // Finds the form row of a widget that may sit in a container: it climbs from the widget to the
    // panel and asks the layout about each parent on the way. The result is -1 if none of them is
    // in the form.
    const auto rowOf = [&](QWidget* w) {
        int row = -1, column = 0, rowSpan = 0, columnSpan = 0;
        for (QWidget* p = w; p && p != &panel; p = p->parentWidget())
            if (const int index = form->indexOf(p); index >= 0) form->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return row;
    };
    EXPECT_EQ(rowOf(panel.label_headline), 0);
    EXPECT_EQ(rowOf(panel.lbl_name_val), rowOf(panel.pushButton_lockFeature));
    EXPECT_EQ(rowOf(panel.lbl_srs), rowOf(panel.frame_srs));

    // objects -> headline, name, whether a feature may be locked, colour mixed
    struct Case {
        const char* what;
        std::vector<UploadGeometryPair> pairs;
        QString headline, name;
        bool lockable, mixedColour;
    };
    // The names with angle brackets would lose parts of their text if they were put into the
    // headline as they are, since the label reads markup. Locking is offered for a single new
    // object only: an update and a selection of several both switch it off.
    const Case cases[] = {
        {"one new object", {newObject(named("north well"))}, "Upload Geometry to new Feature", "north well", true, false},
        {"markup in a name shows as typed", {newObject(named("a<b>c&d"))}, "Upload Geometry to new Feature", "a<b>c&d", true, false},
        {"one update", {updateOf(named("w1 from disk"), "w<1>", 4711)}, "Updating Feature w<1> (4711)", "w1 from disk", false, false},
        {"several objects", {newObject(named("a")), updateOf(named("b"), "w2", 12), newObject(named("c"))},
         "Multiselection (3 objects selected)", "<mixed values>", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = boost::make_shared<UploadGeometryList>(c.pairs);
        panel.setSelectedGeometries(list, nullptr);
        EXPECT_TRUE(panel.isEnabled());
        EXPECT_EQ(plainText(panel.label_headline), c.headline);
        EXPECT_EQ(panel.lbl_name_val->text(), c.name);
        // The name label is plain text, so "a<b>c&d" appears there without any escaping.
        EXPECT_EQ(panel.lbl_name_val->textFormat(), Qt::PlainText);
        EXPECT_EQ(panel.pushButton_lockFeature->isEnabled(), c.lockable);
        EXPECT_EQ(panel.toolButton_color->isMixedState(), c.mixedColour);
    }
    // The headline is one bold 10 pt paragraph.
    panel.setSelectedGeometries(boost::make_shared<UploadGeometryList>(UploadGeometryList{newObject(named("n"))}), nullptr);
    EXPECT_EQ(panel.label_headline->text(),
              QStringLiteral("<html><head/><body><p><span style=\" font-size:10pt; font-weight:600;\">Upload Geometry to new "
                             "Feature</span></p></body></html>"));

    // An empty selection empties the panel and disables it; no list at all is a programming error.
    panel.setCommitMessageText(QStringLiteral("spring survey"));
    // The fields are filled on purpose before the empty selection is set. Otherwise the checks
    // that everything is empty would also pass for a panel that resets nothing.
    panel.updateMatchedSimplexPropertiesLabel(1, 2, QString());
    panel.radioButtonFileSrs->setEnabled(true);
    panel.radioButtonFileSrs->setChecked(true);
    panel.SetSRSHighlight(true);
    panel.setSelectedGeometries(boost::make_shared<UploadGeometryList>(), nullptr);
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_TRUE(panel.lbl_name_val->text().isEmpty());
    EXPECT_TRUE(panel.label_headline->text().isEmpty());
    EXPECT_TRUE(panel.labelClassSrsVal->text().isEmpty());
    EXPECT_EQ(panel.labelFileSrs->text(), QStringLiteral("No file selected"));
    // The file's SRS was chosen above. With no object there is no file SRS to follow, so the
    // choice has to go back to the other button.
    EXPECT_TRUE(panel.radioButtonSelectedSrs->isChecked());
    for (const QLabel* value : {panel.lbl_num_matched_val, panel.lbl_num_unset_val, panel.lbl_num_matched_obj_val,
                                panel.lbl_num_unset_obj_val, panel.lbl_commitMessage_val})
        EXPECT_TRUE(value->text().isEmpty()) << value->objectName().toStdString();
    EXPECT_TRUE(panel.labelClassSrsVal->styleSheet().isEmpty());
    EXPECT_EQ(panel.frame_srs->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(panel.pushButton_lockFeature->isEnabled());
    // An empty list and a null pointer are different things: the first is a selection of nothing,
    // the second an error that must throw.
    try {
        panel.setSelectedGeometries(nullptr, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const KYR::exceptions::KYRRuntimeException& e) {
        EXPECT_EQ(e.message, "invalid pointer");
    }
    // Clearing enables the panel again with nothing shown; nothing is left to show again.
    panel.clear();
    EXPECT_TRUE(panel.isEnabled());
    // Refresh shows the current selection again. If clear() left the old selection in place, the
    // object's name would come back here.
    panel.Refresh();
    EXPECT_TRUE(panel.lbl_name_val->text().isEmpty());
}

// Up axis and handedness both start at 0 unless the caller sets them. The file format decides
// whether the axis row concerns the object at all.
boost::shared_ptr<FileWrappingGeometry> fileObject(const std::string& name, int fileFormat, int upAxis = 0, int handedness = 0) {
    auto file = boost::make_shared<FileWrappingGeometry>();
    file->name = name;
    file->fileFormat = fileFormat;
    file->SetUpAxis(upAxis);
    file->SetHandedness(handedness);
    return file;
}

// Every object gets target information of its own, without a class; the axis row does not depend
// on one.
UploadGeometryListPtr selectionOf(std::vector<ClientGeometryPtr> geometries) {
    auto list = boost::make_shared<UploadGeometryList>();
    for (auto& g : geometries) list->push_back({boost::make_shared<UploadTargetInformation>(std::nullopt), g});
    return list;
}

TEST(OverviewAxisTest, TheAxisRowSummarisesTheObjFilesAndAChoiceSetsEveryOneOfThem) {
    using FT = KYR::Geometry::IFileSerialisable;
    MatchingStatisticsWidget panel;
    int changed = 0;
    QObject::connect(&panel, &MatchingStatisticsWidget::ObjectValuesChanged, [&](QObject*) { ++changed; });
    // The row counts as shown only when the label and both drop-downs are visible.
    const auto axisRowShown = [&] {
        return panel.labelAxisSettings->isVisibleTo(&panel) && panel.comboBoxAxisSettingsUpAxis->isVisibleTo(&panel) &&
               panel.comboBoxAxisSettingsHandedness->isVisibleTo(&panel);
    };
    // objects (up axis, handedness) -> the drop-downs' indexes (-1: the objects differ)
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> objects;
        int up, handedness;
    } cases[] = {
        {"one right-handed Z-up file", {{0, 0}}, 0, 0},
        {"one left-handed Y-up file", {{1, 1}}, 1, 1},
        {"different up axes", {{0, 1}, {1, 1}}, -1, 1},
        {"different handedness", {{1, 0}, {1, 1}}, 1, -1},
    };
    for (const auto& c : cases) {
        // The two settings are summarised separately: objects that differ in the up axis can still
        // agree in handedness, so one drop-down may show -1 while the other shows a value.
        SCOPED_TRACE(c.what);
        std::vector<ClientGeometryPtr> objects;
        for (const auto& [up, hand] : c.objects) objects.push_back(fileObject("obj", FT::OBJ, up, hand));
        panel.setSelectedGeometries(selectionOf(objects), nullptr);
        EXPECT_TRUE(axisRowShown());
        EXPECT_EQ(panel.comboBoxAxisSettingsUpAxis->currentIndex(), c.up);
        EXPECT_EQ(panel.comboBoxAxisSettingsHandedness->currentIndex(), c.handedness);
        // Showing the summary changes no object.
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // The cast holds because every object in this list was made by fileObject. The values
            // must be unchanged: filling the drop-downs alters their index just as a user does,
            // and that must not be written back to the objects.
            const auto* file = static_cast<FileWrappingGeometry*>(objects[i].get());
            EXPECT_EQ(file->GetUpAxis(), c.objects[i].first);
            EXPECT_EQ(file->GetHandedness(), c.objects[i].second);
        }
    }
    // A choice goes to every selected OBJ file and to no other object.
    auto a = fileObject("a", FT::OBJ, 0, 0), b = fileObject("b", FT::OBJ, 1, 0), sfs = fileObject("s", FT::WKT);
    panel.setSelectedGeometries(selectionOf({a, b, sfs}), nullptr);
    // The up axes are 0 and 1, so there is no common value. The third object, of another format,
    // is left out of the summary.
    EXPECT_EQ(panel.comboBoxAxisSettingsUpAxis->currentIndex(), -1);
    // A QComboBox reports a changed index for calls from code too, so this has the effect of a
    // user's choice. Both calls really change the index: from -1 to 1 and from 0 to 1.
    panel.comboBoxAxisSettingsUpAxis->setCurrentIndex(1);
    panel.comboBoxAxisSettingsHandedness->setCurrentIndex(1);
    EXPECT_EQ(a->GetUpAxis(), 1);
    EXPECT_EQ(b->GetUpAxis(), 1);
    EXPECT_EQ(a->GetHandedness(), 1);
    EXPECT_EQ(b->GetHandedness(), 1);
    // The third object was selected too but is not an OBJ file, and it keeps its zeros. Writing to
    // all selected objects would be the mistake this catches.
    EXPECT_EQ(sfs->GetUpAxis(), 0);
    EXPECT_EQ(sfs->GetHandedness(), 0);
    EXPECT_EQ(changed, 0);
    // Without OBJ files, or without a selection, there is no axis row.
    panel.setSelectedGeometries(selectionOf({sfs, boost::make_shared<ClientGeometry>()}), nullptr);
    EXPECT_FALSE(axisRowShown());
    panel.setSelectedGeometries(boost::make_shared<UploadGeometryList>(), nullptr);
    EXPECT_FALSE(axisRowShown());
}

// A placeholder is a row for a feature that still lacks its geometry. The overview offers the
// loaded objects for it; choosing one moves the placeholder's key and target to that object and
// removes the placeholder row.
TEST(OverviewGeometryLinkTest, APlaceholderIsLinkedToALoadedGeometryOnlyWhenTheSwapTakesPlace) {
    Prompts prompts;
    FeatureClassDesc wells;
    wells.id = 1;
    wells.name = "wells";
    // Makes a row that updates an existing feature. The target class is set as well, because the
    // information is built from the feature alone.
    auto updateOf = [&](ClientGeometryPtr g, const std::string& featureName) {
        FeatureDesc f;
        f.name = featureName;
        f.geometryId = 77;
        auto info = boost::make_shared<UploadTargetInformation>(f);
        info->targetClass = wells;
        return UploadGeometryPair{info, std::move(g)};
    };
    auto named = [](const std::string& name) {
        auto g = boost::make_shared<ClientGeometry>();
        g->name = name;
        return g;
    };
    auto placeholder = boost::make_shared<KYR::Geometry::NullGeometry>();
    // Two different keys are needed: 4711 must arrive at the object that is linked, and 12 must
    // survive when the user declines to replace it.
    placeholder->setLockid(4711);
    auto keyed = named("keyed");
    keyed->setLockid(12);
    auto real = named("w1 from disk");
    auto started = named("on its way");
    auto otherPlaceholder = boost::make_shared<KYR::Geometry::NullGeometry>();
    UploadGeometryModel model;
    // Five rows cover every kind that matters for the offer: the placeholder itself, an object
    // with a key, one without, one already uploading, and a second placeholder. Only the second
    // and third may be offered.
    model.addGeometries(boost::make_shared<UploadGeometryList>(UploadGeometryList{
        updateOf(placeholder, "w1"), updateOf(keyed, "wB"), {boost::make_shared<UploadTargetInformation>(std::nullopt), real},
        {boost::make_shared<UploadTargetInformation>(wells), started}, updateOf(otherPlaceholder, "w2")}));
    model.IndexToUploadInfo(model.GeometryToIndex(started))->uploadStarted = true;
    // Builds the selection from the model's own rows, so the panel gets the same target
    // information that the model changes when objects are linked.
    const auto selectionOfRows = [&](std::initializer_list<ClientGeometryPtr> geometries) {
        QModelIndexList rows;
        for (const auto& g : geometries) rows << model.GeometryToIndex(g);
        return model.getUploadGeometryList(rows);
    };

    MatchingStatisticsWidget panel;
    int linked = 0;
    QObject::connect(&panel, &MatchingStatisticsWidget::ObjectLinkChanged, [&] { ++linked; });
    // An object with a geometry shows its own row, fixed; several objects have no choice.
    panel.setSelectedGeometries(selectionOfRows({real}), &model);
    EXPECT_FALSE(panel.label_linkIcon->isVisibleTo(&panel));
    EXPECT_FALSE(panel.comboBox_geometries->isEnabled());
    EXPECT_EQ(panel.comboBox_geometries->currentText(), QStringLiteral("w1 from disk"));
    panel.setSelectedGeometries(selectionOfRows({real, keyed}), &model);
    EXPECT_FALSE(panel.comboBox_geometries->isEnabled());
    // With several objects selected, no single row could be shown as the linked one, so the box is
    // empty as well as disabled.
    EXPECT_EQ(panel.comboBox_geometries->currentIndex(), -1);

    EXPECT_TRUE(panel.frame_srs->isVisibleTo(&panel));
    EXPECT_TRUE(panel.lbl_num_matched_val->isVisibleTo(&panel));
    // A placeholder offers the rows that are neither placeholders nor uploading, without choice;
    // it has no SRS section and no statistics.
    panel.setSelectedGeometries(selectionOfRows({placeholder}), &model);
    EXPECT_TRUE(panel.label_linkIcon->isVisibleTo(&panel));
    for (QWidget* w : std::initializer_list<QWidget*>{panel.frame_srs, panel.lbl_srs, panel.label_srshint, panel.lbl_num_matched_val,
                                                      panel.lbl_num_unset_val, panel.lbl_num_matched_obj_val,
                                                      panel.lbl_num_unset_obj_val})
        EXPECT_FALSE(w->isVisibleTo(&panel)) << w->objectName().toStdString();
    panel.resize(520, 420);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage linkShot = panel.grab().toImage();
    EXPECT_TRUE(linkShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_overview_placeholder_link.png")));
    // The link icon is drawn: its place holds other pixels than the panel's background.
    {
        // A visible label can still be empty, so the picture is checked. The area of the icon is
        // searched pixel by pixel for colours other than the window background; more than ten such
        // pixels count as drawn.
        const QRect icon = KYR::ClientGUI::testing::placeIn(linkShot, panel, *panel.label_linkIcon);
        ASSERT_TRUE(linkShot.rect().contains(icon));
        const QColor background = panel.palette().color(QPalette::Window);
        int drawn = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x) drawn += linkShot.pixelColor(x, y) != background;
        EXPECT_GT(drawn, 10);
    }
    EXPECT_TRUE(panel.comboBox_geometries->isEnabled());
    EXPECT_EQ(panel.comboBox_geometries->currentIndex(), -1);
    QStringList offered;
    for (int i = 0; i < panel.comboBox_geometries->count(); ++i) offered << panel.comboBox_geometries->itemText(i);
    // The text "Update:" comes from the model and marks a row that is bound to a feature. The
    // index stays at -1 when the box is filled, so nothing is linked before the user chooses.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Update: keyed"), QStringLiteral("w1 from disk")}));
    EXPECT_EQ(prompts->messages.size(), 0u);

    // A geometry with a key of its own asks first; No links nothing.
    prompts->answers = {QMessageBox::No};
    // The first row is the object that has key 12. Taking it would replace that key, hence the
    // question.
    panel.comboBox_geometries->setCurrentIndex(0);
    EXPECT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(linked, 0);
    // After No the box has to return to no choice. If it stayed on the row, it would show a link
    // that was never made, and choosing the same row again would not count as a change.
    EXPECT_EQ(panel.comboBox_geometries->currentIndex(), -1);
    EXPECT_EQ(keyed->getLockid(), 12);
    EXPECT_TRUE(model.GeometryToIndex(placeholder).isValid());

    // A geometry without a key takes the placeholder's key and target; the placeholder row goes.
    panel.comboBox_geometries->setCurrentIndex(1);
    EXPECT_EQ(linked, 1);
    // Compare with the declined attempt: real had no key of its own, so no question is needed. The
    // key 4711 moves over, and the row's text now shows it as an update.
    EXPECT_EQ(real->getLockid(), 4711);
    EXPECT_FALSE(model.GeometryToIndex(placeholder).isValid());
    EXPECT_EQ(model.data(model.GeometryToIndex(real)).toString(), QStringLiteral("Update: w1 from disk"));
    // The linked object shows its SRS and statistics again.
    panel.setSelectedGeometries(selectionOfRows({real}), &model);
    EXPECT_FALSE(panel.label_linkIcon->isVisibleTo(&panel));
    EXPECT_TRUE(panel.frame_srs->isVisibleTo(&panel));
    EXPECT_TRUE(panel.lbl_num_unset_obj_val->isVisibleTo(&panel));
}

}  // namespace

namespace {

// Both values are run through the editor and accepted unchanged. A box that always opened
// unchecked would turn "true" into "false" here without the user having done anything.
TEST_F(UploadMatchingTest, ABooleanValueAcceptedUnchangedKeepsTheValueTheCheckBoxShows) {
    for (const char* held : {"true", "false"}) {
        SCOPED_TRACE(held);
        auto g = boost::make_shared<ClientGeometry>();
        g->name = "flagged object";
        g->objectProperties["flag"] = held;
        ObjectPropertyMatchModel model;
        model.setUploadGeometries(boost::make_shared<UploadGeometryList>(
            UploadGeometryList{{boost::make_shared<UploadTargetInformation>(*typed), g}}));
        model.doMatchByName();
        ObjectPropertyTableView view;
        view.setModel(&model);
        view.resize(600, 300);
        view.show();
        // Opening an editor and giving it the focus needs a window that is really on the screen,
        // so the test waits for it first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QModelIndex index = model.index(model.getFeaturePropertyRow(QStringLiteral("flag")), 2);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(index.data().toString(), QString::fromLatin1(held));
        view.setCurrentIndex(index);
        view.edit(index);
        // Item views create their editors as children of the viewport, which is where the box is
        // found.
        auto* box = view.viewport()->findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), std::string(held) == "true");
        box->setFocus();
        // Return commits the editor's state. The value must come back as the same text, not as
        // another spelling of the same truth.
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(g->objectProperties["flag"], held);
        EXPECT_EQ(index.data().toString(), QString::fromLatin1(held));
    }
}

TEST_F(UploadMatchingTest, ABooleanValueReadFromAFileOpensAsItsTruthAndIsKeptAsTrueOrFalse) {
    // Files write truth values in many spellings; the box opens with the value's meaning, and
    // accepting it unchanged keeps that meaning in the form the upload reads.
    const struct {
        // held is the text from the file, checked the state the box must open in, and kept the
        // text after accepting it unchanged.
        const char* held;
        bool checked;
        const char* kept;
    } cases[] = {
        {"True", true, "true"}, {"TRUE", true, "true"}, {"1", true, "true"},   {"yes", true, "true"},
        {"0", false, "false"},  {"no", false, "false"}, {"No", false, "false"}, {"FALSE", false, "false"},
        {"False", false, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        auto g = boost::make_shared<ClientGeometry>();
        g->name = "flagged object";
        g->objectProperties["flag"] = c.held;
        ObjectPropertyMatchModel model;
        model.setUploadGeometries(boost::make_shared<UploadGeometryList>(
            UploadGeometryList{{boost::make_shared<UploadTargetInformation>(*typed), g}}));
        model.doMatchByName();
        ObjectPropertyTableView view;
        view.setModel(&model);
        view.resize(600, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QModelIndex index = model.index(model.getFeaturePropertyRow(QStringLiteral("flag")), 2);
        ASSERT_TRUE(index.isValid());
        // The cell shows the file's spelling as it is; the value is not rewritten until an editor
        // has been accepted.
        EXPECT_EQ(index.data().toString(), QString::fromLatin1(c.held));
        // A double click on the cell opens the box; Enter accepts it as it is.
        const QPoint cell = view.visualRect(index).center();
        // A user's double click begins with a single one, which makes the cell current. The events
        // go to the viewport, since that is the widget that receives the mouse in an item view.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell);
        auto* box = view.viewport()->findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), c.checked);
        box->setFocus();
        // The view commits and closes the editor after the key press, from its event loop.
        QPointer<QCheckBox> open(box);
        QTest::keyClick(box, Qt::Key_Return);
        // The QPointer becomes null when the box has been destroyed, which happens after the
        // commit. Reading the value earlier could still find the old spelling.
        ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return open.isNull(); }));
        // "TRUE", "1" and "yes" all end as "true", and "0" and "No" as "false". Without this step,
        // accepting the box would leave a spelling in the object that differs from what the check
        // box itself writes.
        EXPECT_EQ(g->objectProperties["flag"], c.kept);
    }
}

}  // namespace
