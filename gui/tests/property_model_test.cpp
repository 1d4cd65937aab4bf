// The property definition model over the in-memory server: plain definitions of each kind and
// data type, constrained ones over a table or a view of it, the input problems it reports and
// the description it builds.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/property_model.h"

#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
namespace ex = KYR::exceptions;

// Each test gets its own server, holding the table "ref.units" and one view of it. The tests hand
// no connection to a model: SetUp puts the admin connection into the catalog first, and the tests
// build their models after that. The fixture keeps the server so that tests can count the calls
// that reached it.
class PropertyModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        TableDescription units;
        units.schema = "ref";
        units.tableName = "units";
        units.fullTableName = "ref.units";
        units.keyType = DataType::Int64;
        units.keyColumn = "id";
        // The order of these columns matters. The tests select by position, so 1 means "label" and
        // 2 means "factor", and getColumns() is expected to return the four names in this order.
        server->addTable(units, {ColumnDescription("id", DataType::Int64), ColumnDescription("label", DataType::Text),
                                 ColumnDescription("factor", DataType::Double), ColumnDescription("code", DataType::Int32)});
        server->addView("ref.unit_labels", "ref.units");
        admin = server->connection("admin", "admin");
        admin->connect();
        Catalog::getInstance()->setConnection(admin);
    }
    // The catalog is shared by the whole process, so the connection is dropped here and does not
    // reach the next test.
    void TearDown() override { Catalog::getInstance()->dropConnections(); }

    // Every call makes a new list, so no two models share one. It names the table only; the view
    // "ref.unit_labels" has to be found through the server.
    NameListPtr tables() { return boost::make_shared<NameList>(NameList{"ref.units"}); }

    std::shared_ptr<FakeServer> server;
    NetworkPtr admin;
};

TEST_F(PropertyModelTest, PlainDefinitionsBuildTheRecordOfTheirKind) {
    // dataTypeIndex is a position in the list of types that the model offers for its kind.
    // Position 3 is Double for both kinds, while position 5 is used here for a simplex property
    // only.
    struct Case {
        PropertyType kind;
        int dataTypeIndex;
        DataType type;
        std::string alternative;
    } cases[] = {
        {ObjectProperty, 0, DataType::Bool, "boolean"},
        {ObjectProperty, 1, DataType::Int64, "integer"},
        {ObjectProperty, 2, DataType::Float, "float 4 bytes"},
        {ObjectProperty, 3, DataType::Double, "float 8 bytes"},
        {ObjectProperty, 4, DataType::Text, "text"},
        {SimplexProperty, 5, DataType::FloatVector, "float 4 bytes vector"},
        {SimplexProperty, 3, DataType::Double, "float 8 bytes"},
    };
    for (const auto& c : cases) {
        AddProperty_DataModel model(tables(), c.kind);
        model.setName("porosity");
        model.dataTypeIndex = c.dataTypeIndex;
        EXPECT_EQ(model.collectInputErrors(), "") << c.dataTypeIndex;
        const auto desc = model.getTableAttributeDesc();
        EXPECT_EQ(desc->getType(), c.type) << c.dataTypeIndex;
        EXPECT_EQ(desc->getAlternativeType(), c.alternative);
        EXPECT_EQ(desc->getName(), "porosity");
        // A description built from a definition has no column position yet, which shows as -1.
        EXPECT_EQ(desc->getColIndex(), -1);
        if (c.kind == SimplexProperty) EXPECT_TRUE(boost::dynamic_pointer_cast<SimplexPropertyDesc>(desc));
        else EXPECT_TRUE(boost::dynamic_pointer_cast<ObjectPropertyDesc>(desc));
    }
    // The sixth type of the simplex list is the float vector at position 5. The object list ends
    // at position 4, so the same index is an input error there.
    EXPECT_EQ(AddProperty_DataModel(tables(), ObjectProperty).getDataTypes()->size(), 5u);
    EXPECT_EQ(AddProperty_DataModel(tables(), SimplexProperty).getDataTypes()->size(), 6u);
}

TEST_F(PropertyModelTest, InputProblemsAreCollectedAsText) {
    // The messages are joined as they are, each with its own spaces. An empty name with index 9
    // gives both, and the trailing space of the first and the leading space of the second leave
    // two spaces between them. A name with several spaces is reported once.
    struct Case {
        std::string name;
        int dataTypeIndex;
        std::string errors;
    } cases[] = {
        {"", 0, " Empty property name. "},
        {"a b  c", 0, " Property name has spaces. (Use aliases for this.)"},
        {"depth", 5, " Unknown or empty datatype. "},  // no vector type for object properties
        {"depth", -1, " Unknown or empty datatype. "},
        {"", 9, " Empty property name.  Unknown or empty datatype. "},
    };
    for (const auto& c : cases) {
        AddProperty_DataModel model(tables(), ObjectProperty);
        model.setName(c.name);
        model.dataTypeIndex = c.dataTypeIndex;
        EXPECT_EQ(model.collectInputErrors(), c.errors) << c.name << " " << c.dataTypeIndex;
    }
    // A plain check never asks the server.
    const int before = server->callCount("ListAllColumnsEx");
    // The count was taken before this model is built, so a request made by its constructor would
    // be noticed as well.
    AddProperty_DataModel model(tables(), ObjectProperty);
    model.setName("x");
    model.collectInputErrors();
    EXPECT_EQ(server->callCount("ListAllColumnsEx"), before);
}

TEST_F(PropertyModelTest, ConstrainedDefinitionsReadTheirColumnsFromTheServer) {
    AddProperty_DataModel model(tables(), ObjectProperty);
    // Nothing is read until asked.
    EXPECT_TRUE(model.getColumns()->empty());
    model.reloadColumns();
    // The columns come in the order of the table, not sorted by name.
    EXPECT_EQ(*model.getColumns(), (NameList{"id", "label", "factor", "code"}));
    model.setName("unit");
    model.setConstrained(true);
    EXPECT_EQ(model.collectInputErrors(), " No columns selected. ");
    // Chosen in the order factor, label: a reload puts them into name order.
    model.setSelectedColumns({2, 1});
    // Positions 2 and 1 of the column list are "factor" and "label".
    EXPECT_EQ(model.getSelectedColumnNames(), (NameList{"factor", "label"}));
    EXPECT_EQ(model.getUnselectedColumnNames(), (NameList{"id", "code"}));
    model.reloadColumns();
    // The selection survives the reload. Sorted by name, "factor" comes before "label"; in table
    // order it would be the other way round.
    EXPECT_EQ(model.getSelectedColumnNames(), (NameList{"factor", "label"}));
    // Positions count within the full column list, not within the selection, and a name that is
    // not in it gives -1 instead of an exception.
    EXPECT_EQ(model.getColumnPositions({"label", "nothing"}), (std::map<std::string, int>{{"label", 1}, {"nothing", -1}}));
    // The types come with the columns: the checks and the description ask the server nothing.
    const int listed = server->callCount("ListAllColumnsEx") + server->callCount("ListAllColumns");
    const int viewsListed = server->callCount("ListAllViewsRefersTable");
    // Only the two selected columns appear here, although four were read.
    EXPECT_EQ(model.getDType(), (std::map<std::string, DataType>{{"factor", DataType::Double}, {"label", DataType::Text}}));
    EXPECT_EQ(model.collectInputErrors(), "");

    const auto desc = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(model.getTableAttributeDesc());
    // Without this stop a failed cast would be dereferenced in the lines below.
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->getName(), "unit");
    EXPECT_EQ(desc->getTableName(), "ref.units");
    EXPECT_EQ(desc->getType(), DataType::Double);  // of the first column by name
    const auto columns = desc->GetSourceColumns();
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ(columns->at("label")->getType(), DataType::Text);
    ASSERT_EQ(desc->GetForeignKeyColumns().size(), 1u);
    // The key column in the description has this fixed name; it is not the table's own key column
    // "id".
    EXPECT_EQ(desc->GetForeignKeyColumns()[0].key->getName(), "dummy_source_id");
    EXPECT_EQ(server->callCount("ListAllColumnsEx") + server->callCount("ListAllColumns"), listed);
    EXPECT_EQ(server->callCount("ListAllViewsRefersTable"), viewsListed);

    // A view that covers the table serves the checks; the description names the table.
    model.setUseView(true);
    // The model keeps its name and selected columns from above, so only the view is new. The list
    // of views is read by this call, and the view on the server becomes the current one.
    model.reloadViews();
    EXPECT_EQ(model.getViewName(), "ref.unit_labels");
    EXPECT_EQ(model.collectInputErrors(), "");
    EXPECT_EQ(model.getTableAttributeDesc()->getTableName(), "ref.units");

    // Kinds without a constrained form, and a table that is gone.
    AddProperty_DataModel simplex(tables(), SimplexProperty);
    simplex.setName("s");
    simplex.setConstrained(true);
    simplex.setSelectedColumns({1});
    // The refusal comes when the description is built; the setters before it accept the same
    // input.
    EXPECT_THROW(simplex.getTableAttributeDesc(), ex::KYRRuntimeException);
    AddProperty_DataModel empty(boost::make_shared<NameList>(), ObjectProperty);
    empty.setName("e");
    empty.setConstrained(true);
    // With no table names there is nothing to refer to, so both messages appear. The name is set
    // and adds none.
    EXPECT_EQ(empty.collectInputErrors(), " Empty tablename.  No columns selected. ");
}

TEST_F(PropertyModelTest, AnExistingConstrainedPropertyFillsTheModel) {
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    for (const char* c : {"label", "code"})
        (*columns)[c] = TableAttributeDescPtr(new TableAttributeDesc(c, "ref.units", DataType::Text, 1, false, "", -1, -1));
    ConstrainedObjectPropertyDescPtr existing(new ConstrainedObjectPropertyDesc(
        "unit", "wells", DataType::Text, 1, false, columns, ForeignKey::TABLE, "", "", -1, -1));
    // The model takes its table from this field: it reports "ref.units", not the "wells" given to
    // the constructor above.
    existing->sourceTable = "ref.units";
    existing->sourceColumns = {"label", "code"};
    // The braces are needed: with parentheses this line would declare a function that takes a
    // parameter named "existing".
    AddProperty_DataModel model{TableConstrainedAttributeDescPtr(existing)};
    model.reloadColumns();
    EXPECT_EQ(model.getName(), "unit");
    EXPECT_TRUE(model.isConstrained());
    EXPECT_EQ(model.getTableName(), "ref.units");
    // The columns were given as "label", "code" and come back sorted by name. Table order would
    // also put "label" first, so this result can only come from sorting.
    EXPECT_EQ(model.getSelectedColumnNames(), (NameList{"code", "label"}));

    // The server lists only "ref.unit_labels" for the table. The description is still held here,
    // so it can be changed and used for a second model.
    existing->sourceView = "ref.no_such_view";
    try {
        // Building and reloading are both inside the try block, so the test does not depend on
        // which of them throws.
        AddProperty_DataModel broken{TableConstrainedAttributeDescPtr(existing)};
        broken.reloadColumns();
        ADD_FAILURE() << "a view the server does not list was taken";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "View ref.no_such_view not found as referred view.");
    }
}

}  // namespace
