// The constrained colour forms: the schemas and the columns they offer, the input checks, the
// descriptions built, and the two dialogs that add a constrained colour map or theme.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::DataType;
using KYR::kInvalidId;
namespace ex = KYR::exceptions;

// Puts a fake server with one table, "public.rocks", behind the shared Catalog for the length of a
// test. Tests declare it first: locals are destroyed in reverse order, so the forms are gone
// before the destructor empties the catalog. `admin` is initialised from `server`, so the two
// members have to stay in this order.
struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> admin = server->connection("admin", "admin");
    Server() {
        admin->connect();
        TableDescription table;
        table.schema = "public";
        table.tableName = "rocks";
        table.fullTableName = "public.rocks";
        table.keyType = DataType::Int64;
        // The order of these columns decides the item indexes used further down. In the discrete
        // Value box, which offers all seven after its placeholder, "pos" is item 7; in the Order
        // box, which leaves out "hex", "a" and "flag", it is item 4. A column added or moved here
        // shifts those numbers.
        server->addTable(table, {ColumnDescription("hex", DataType::Text), ColumnDescription("r", DataType::Int32),
                                 ColumnDescription("g", DataType::Int64), ColumnDescription("b", DataType::Int32),
                                 ColumnDescription("a", DataType::Double), ColumnDescription("flag", DataType::Bool),
                                 ColumnDescription("pos", DataType::Int32)});
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        // The list is fetched once, after the connection is made and the table is added. A test
        // that adds another table has to set a new list before it builds its forms, as the one
        // with "public.soils" does.
        catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
    }
    // The catalog is a single instance that outlives the test, so the connection and the table
    // list are taken out again; otherwise the next test would start with those of this server.
    ~Server() {
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setListOfTables(nullptr);
    }
};

// Finds a combo box by its object name at any depth below `w`. The result is null when there is no
// such box, so callers that use it directly rely on the name being present.
QComboBox* box(QWidget& w, const char* name) { return w.findChild<QComboBox*>(name); }

// The texts in item order, with the placeholder, where there is one, as the first entry.
QStringList entries(QComboBox* b) {
    QStringList texts;
    for (int i = 0; i < b->count(); ++i) texts << b->itemText(i);
    return texts;
}

// A list with text, integer and floating-point columns mixed, so that each schema has something to
// leave out. The positions matter: "name" is 0, "r" 1, "g" 2, "b" 3, "rf" 4 and "af" 5.
std::vector<ColumnDescription> columns() {
    return {ColumnDescription("name", DataType::Text), ColumnDescription("r", DataType::Int32),
            ColumnDescription("g", DataType::Int32), ColumnDescription("b", DataType::Int64),
            ColumnDescription("rf", DataType::Float), ColumnDescription("af", DataType::Double)};
}

// Runs the picker once per schema: which boxes show, what they offer, then the refusal before the
// columns are chosen and the result after. The `choice` indexes count within the filtered box, not
// within `columns()`: for SchemaRGBAFloat item 1 is "rf" and item 2 is "af", so A=2, R=1, G=1, B=2
// gives ("rf", "rf", "af", "af"), with alpha last.
TEST(ConstrainedColorHelperTest, EachSchemaOffersItsColumnsAndBuildsItsDescription) {
    struct Case {
        int schema;
        QStringList shown;  // component boxes
        QStringList offered;
        std::vector<std::pair<const char*, int>> choice;  // box, item index
        ConstrainedColorColumnDesc expected;
        // In the order the picker returns them: alpha comes first here, although it is the last
        // argument of ConstrainedColorColumnDesc.
        std::vector<ConstrainedInterpretation> interpretations;
    } cases[] = {
        {SchemaHex, {"comboBoxHex"}, {"---Choose Column for Hex---", "name"}, {{"comboBoxHex", 1}},
         ConstrainedColorColumnDesc("name"), {CONSTRAINED_HEX}},
        {SchemaRGBInt, {"comboBoxR", "comboBoxG", "comboBoxB"}, {"---Choose Column for Red---", "r", "g", "b"},
         {{"comboBoxR", 1}, {"comboBoxG", 2}, {"comboBoxB", 3}}, ConstrainedColorColumnDesc("r", "g", "b"),
         {CONSTRAINED_RED, CONSTRAINED_GREEN, CONSTRAINED_BLUE}},
        {SchemaRGBFloat, {"comboBoxR", "comboBoxG", "comboBoxB"}, {"---Choose Column for Red---", "rf", "af"},
         {{"comboBoxR", 1}, {"comboBoxG", 1}, {"comboBoxB", 1}}, ConstrainedColorColumnDesc("rf", "rf", "rf"),
         {CONSTRAINED_RED, CONSTRAINED_GREEN, CONSTRAINED_BLUE}},
        {SchemaRGBAInt, {"comboBoxA", "comboBoxR", "comboBoxG", "comboBoxB"}, {"---Choose Column for Red---", "r", "g", "b"},
         {{"comboBoxA", 3}, {"comboBoxR", 1}, {"comboBoxG", 2}, {"comboBoxB", 3}},
         ConstrainedColorColumnDesc("r", "g", "b", "b"),
         {CONSTRAINED_ALPHA, CONSTRAINED_RED, CONSTRAINED_GREEN, CONSTRAINED_BLUE}},
        {SchemaRGBAFloat, {"comboBoxA", "comboBoxR", "comboBoxG", "comboBoxB"}, {"---Choose Column for Red---", "rf", "af"},
         {{"comboBoxA", 2}, {"comboBoxR", 1}, {"comboBoxG", 1}, {"comboBoxB", 2}},
         ConstrainedColorColumnDesc("rf", "rf", "af", "af"),
         {CONSTRAINED_ALPHA, CONSTRAINED_RED, CONSTRAINED_GREEN, CONSTRAINED_BLUE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        // A new prompter for each case starts its message list empty, which the count at the end
        // of the loop body needs.
        PrompterScope prompter;
        ConstrainedColorHelperWidget picker(ConstrainedColorHelperWidgetSettings{true});
        picker.setTableColumns(columns());
        // The schema constants double as item indexes of the schema box, so the enum and the order
        // of the box's items have to agree.
        box(picker, "comboBoxSchema")->setCurrentIndex(c.schema);
        // The picker itself is not shown, so isVisible() would be false for each box; isHidden()
        // tells whether the box was hidden explicitly.
        for (const char* name : {"comboBoxR", "comboBoxG", "comboBoxB", "comboBoxA", "comboBoxHex"})
            EXPECT_EQ(!box(picker, name)->isHidden(), c.shown.contains(name)) << name;
        const char* first = c.schema == SchemaHex ? "comboBoxHex" : "comboBoxR";
        EXPECT_EQ(entries(box(picker, first)), c.offered);
        // With a schema but no columns the check fails and puts up one message.
        EXPECT_FALSE(picker.inputValid());
        for (const auto& [name, index] : c.choice) box(picker, name)->setCurrentIndex(index);
        EXPECT_TRUE(picker.inputValid());
        EXPECT_EQ(picker.getConstrainedColorInfoFromInput(), c.expected);
        const auto described = picker.getConstrainedColumnDescriptionsFromInput();
        // The sizes have to match before the loop below indexes both lists.
        ASSERT_EQ(described.size(), c.interpretations.size());
        for (size_t i = 0; i < described.size(); ++i) EXPECT_EQ(described[i].getInterpretation(), c.interpretations[i]);
        // The one message is from the failed check; the successful check and the two getters added
        // none.
        EXPECT_EQ(prompter->messages.size(), 1u);
    }
}

// Follows one picker through a change of schema, a loss of its columns and a return to no schema.
// The same Red box is used throughout, so the pointer taken at the start stays good while its
// items are replaced.
TEST(ConstrainedColorHelperTest, ItemDataIsTheIndexInTheFullListAndChangesDropTheChoice) {
    PrompterScope prompter;
    ConstrainedColorHelperWidget picker(ConstrainedColorHelperWidgetSettings{true});
    picker.setTableColumns(columns());
    box(picker, "comboBoxSchema")->setCurrentIndex(SchemaRGBInt);
    auto* red = box(picker, "comboBoxR");
    // The placeholder carries no data, which tells it apart from a column at index 0.
    EXPECT_FALSE(red->itemData(0).isValid());
    // "name" takes position 0 in the full list, so "r" has 1 and "b", the third integer column,
    // has 3.
    EXPECT_EQ(red->itemData(1).toInt(), 1);
    EXPECT_EQ(red->itemData(3).toInt(), 3);
    red->setCurrentIndex(1);
    box(picker, "comboBoxSchema")->setCurrentIndex(SchemaRGBAInt);
    // The new schema also offers "r", yet the box is back at its placeholder: a choice does not
    // survive a change of schema.
    EXPECT_EQ(red->currentIndex(), 0);
    EXPECT_FALSE(box(picker, "comboBoxA")->isHidden());

    picker.setTableColumns({});  // no table: empty boxes, no placeholders
    EXPECT_EQ(red->count(), 0);
    box(picker, "comboBoxSchema")->setCurrentIndex(SchemaRGBInt);
    // Red is the first component reported when none of the three is chosen.
    EXPECT_FALSE(picker.inputValid());
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, "Bad Input");
    EXPECT_EQ(prompter->messages.back().text, "Please select the Red column");
    box(picker, "comboBoxSchema")->setCurrentIndex(SchemaNone);
    EXPECT_FALSE(picker.inputValid());
    EXPECT_EQ(prompter->messages.back().text, "Please select the color schema and columns");
    // Without a schema the two getters differ: this one throws, while the next returns an empty
    // list. Callers have to check inputValid() before this one.
    EXPECT_THROW(picker.getConstrainedColorInfoFromInput(), KYR::exceptions::KYRRuntimeException);
    EXPECT_TRUE(picker.getConstrainedColumnDescriptionsFromInput().empty());

    ConstrainedColorHelperWidget noAlpha(ConstrainedColorHelperWidgetSettings{false});
    // The schema box has four items without the alpha schemas: none, Hex, RGB integer and RGB
    // float. With them it has six.
    EXPECT_EQ(box(noAlpha, "comboBoxSchema")->count(), 4);
}

// Fills the form from table to schema to column, then takes the result apart. The property is a
// colour linked by a foreign key of kind TABLE, and the constrained description sits in the
// `column` of its single link.
TEST(AddConstrainedColorTest, BuildsTheConstrainedColourProperty) {
    Server s;
    PrompterScope prompter;
    AddConstrainedColorWidget widget;
    auto* tables = box(widget, "comboBoxTable");
    ASSERT_EQ(entries(tables), (QStringList{"---Choose a Table---", "public.rocks"}));
    EXPECT_FALSE(widget.inputValid());
    EXPECT_EQ(prompter->messages.back().text, "Please select a table");
    tables->setCurrentIndex(1);
    // The columns arrive as a server answer after the table is chosen. Until that answer is taken,
    // the Hex box has no column to select.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    box(widget, "comboBoxSchema")->setCurrentIndex(SchemaHex);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    box(widget, "comboBoxHex")->setCurrentIndex(1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(widget.inputValid());
    const auto property = widget.getConstrainedColor();
    ASSERT_TRUE(property);
    EXPECT_EQ(property->getName(), "m_coc");
    EXPECT_EQ(property->getType(), DataType::Color);
    EXPECT_EQ(property->GetFKType(), ForeignKey::TABLE);
    ASSERT_EQ(property->GetForeignKeyColumns().size(), 1u);
    const auto& link = property->GetForeignKeyColumns().front();
    EXPECT_EQ(link.key->getName(), "dummy_source_id");
    EXPECT_EQ(link.key->getType(), DataType::Serial);
    // The link holds a general column pointer; the cast gives null if the column is not a
    // constrained colour, hence the assertion before it is used.
    const auto colour = boost::dynamic_pointer_cast<ConstrainedColorDescription>(link.column);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->getName(), "m_coc_c");
    EXPECT_EQ(colour->getTableName(), "public.rocks");
    ASSERT_EQ(colour->columns.size(), 1u);
    EXPECT_EQ(colour->columns[0].getColumn().getName(), "hex");
    EXPECT_EQ(colour->columns[0].getInterpretation(), CONSTRAINED_HEX);

    tables->setCurrentIndex(0);  // back to no table
    // Not even the placeholder remains, and this takes no server answer: the boxes are emptied as
    // the table is deselected.
    EXPECT_EQ(box(widget, "comboBoxHex")->count(), 0);
    EXPECT_FALSE(widget.inputValid());
}

// Compares a continuous form without alpha schemas to a discrete one with them, then fills the
// discrete form field by field and builds both a colour map and a dynamic scale from the same
// input.
TEST(ConstrainedColorMapOrScaleTest, OffersColumnsByKindChecksInOrderAndBuildsTheRecords) {
    Server s;
    PrompterScope prompter;
    ConstrainedColorMapOrScaleWidget continuous(ConstrainedColorMapOrScaleWidgetSettings{CONTINUOUS_COLORMAP, false});
    ConstrainedColorMapOrScaleWidget discrete(ConstrainedColorMapOrScaleWidgetSettings{DISCRETE_COLORMAP, true});
    EXPECT_TRUE(box(continuous, "comboBoxOrder")->isHidden());
    EXPECT_FALSE(box(discrete, "comboBoxOrder")->isHidden());
    EXPECT_EQ(box(continuous, "comboBoxSchema")->count(), 4);
    EXPECT_EQ(box(discrete, "comboBoxSchema")->count(), 6);
    for (auto* w : {&continuous, &discrete}) box(*w, "comboBoxTable")->setCurrentIndex(1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The continuous form takes numeric columns for the value, so "hex" and "flag" are missing
    // here but present in the discrete list below.
    EXPECT_EQ(entries(box(continuous, "comboBoxValue")),
              (QStringList{"---Choose Column for Value---", "r", "g", "b", "a", "pos"}));
    EXPECT_EQ(entries(box(discrete, "comboBoxValue")),
              (QStringList{"---Choose Column for Value---", "hex", "r", "g", "b", "a", "flag", "pos"}));
    EXPECT_EQ(entries(box(discrete, "comboBoxLabel")), (QStringList{"---Choose Column for Label---", "hex"}));
    // Order takes integer columns of either width; the Double column "a" is left out.
    EXPECT_EQ(entries(box(discrete, "comboBoxOrder")), (QStringList{"---Choose Column for Order---", "r", "g", "b", "pos"}));

    // The checks, in order, for the discrete form.
    struct Step {
        std::function<void()> fill;
        QString message;
    } steps[] = {
        {[] {}, "Please enter a name"},
        {[&] { discrete.findChild<QLineEdit*>("lineEdit")->setText("strata"); }, "Please select the Hex column"},
        {[&] {
             box(discrete, "comboBoxSchema")->setCurrentIndex(SchemaHex);
             box(discrete, "comboBoxHex")->setCurrentIndex(1);
         },
         "Please select the Value column"},
        {[&] { box(discrete, "comboBoxValue")->setCurrentIndex(7); }, "Please select the Label column"},
        {[&] { box(discrete, "comboBoxLabel")->setCurrentIndex(1); }, "Please select the Order column"},
    };
    // Chosen before the loop so that the second step, which fills in just the name, is told about
    // the Hex column and not about a missing schema.
    box(discrete, "comboBoxSchema")->setCurrentIndex(SchemaHex);
    // The steps build on each other: what one fills in stays for the next, so each message shows
    // the first field still missing. Reordering them changes the expected texts.
    for (const auto& step : steps) {
        step.fill();
        EXPECT_FALSE(discrete.inputValid());
        EXPECT_EQ(prompter->messages.back().text, step.message);
    }
    // Item 4 is "pos", the last of the integer columns, and completes the form.
    box(discrete, "comboBoxOrder")->setCurrentIndex(4);
    ASSERT_TRUE(discrete.inputValid());
    const auto map = discrete.getConstrainedColorMapFromInput();
    ASSERT_TRUE(map && map->isConstrained());
    EXPECT_EQ(map->getType(), DISCRETE_COLORMAP);
    EXPECT_EQ(map->name, "strata");
    // After the table and colour columns come value, label and order: "pos" from item 7, "hex"
    // from item 1 and "pos" from item 4.
    EXPECT_EQ(*map->constrainedDesc,
              ConstrainedColorValueDesc("public.rocks", ConstrainedColorColumnDesc("hex"), "pos", "hex", "pos"));
    const auto scale = discrete.getConstrainedDynamicColorScaleFromInput();
    EXPECT_EQ(scale->getType(), DYNAMIC_DISCRETE);
    EXPECT_EQ(scale->getLabel(), "strata");
    EXPECT_EQ(*scale->constrainedDesc, *map->constrainedDesc);
}

// Loads "public.rocks" into each form, makes the load of the next table fail, and checks that the
// boxes are emptied. Columns left over would let the form pass its check with names that belong to
// another table.
TEST(ConstrainedColorFormsTest, ATableWhoseColumnsFailToLoadOffersNoColumnsOfTheTableBefore) {
    Server s;
    TableDescription soils;
    soils.schema = "public";
    soils.tableName = "soils";
    soils.fullTableName = "public.soils";
    soils.keyType = DataType::Int64;
    s.server->addTable(soils, {ColumnDescription("colour", DataType::Text), ColumnDescription("depth", DataType::Double)});
    // The catalog still holds the list made before "public.soils" was added, and the forms below
    // take their tables from it.
    Catalog::getInstance()->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(s.admin->ListAllTablesEx())));
    PrompterScope prompter;
    AddConstrainedColorWidget property;
    ConstrainedColorMapOrScaleWidget map(ConstrainedColorMapOrScaleWidgetSettings{DISCRETE_COLORMAP, true});
    // The name is the first thing this form checks; with it filled in, a refusal at the end comes
    // from the missing columns.
    map.findChild<QLineEdit*>("lineEdit")->setText("strata");
    struct Case {
        const char* what;
        QWidget* form;
        std::function<bool()> valid;
    };
    const std::vector<Case> cases{
        {"property", &property, [&] { return property.inputValid(); }},
        {"colour map", &map, [&] { return map.inputValid(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* tables = box(*c.form, "comboBoxTable");
        ASSERT_EQ(tables->findText("public.rocks"), 1);
        tables->setCurrentIndex(1);
        // The columns of "public.rocks" come before one of them is chosen.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        box(*c.form, "comboBoxSchema")->setCurrentIndex(SchemaHex);
        box(*c.form, "comboBoxHex")->setCurrentIndex(1);
        // Set after the first table's answer was taken, so the failure meets the request for
        // "public.soils".
        s.server->failNextWith<ex::NoConnection>("ListAllColumnsEx", "server gone");
        // Counted here because the prompter is shared by both cases and the check at the end of
        // each adds messages of its own.
        const std::size_t boxes = prompter->messages.size();
        tables->setCurrentIndex(tables->findText("public.soils"));
        // The failure is told in the window's words, the technical text under its details.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(prompter->messages.size(), boxes + 1);
        EXPECT_EQ(prompter->messages.back().title, "Reading the columns failed");
        EXPECT_EQ(prompter->messages.back().text, "The columns of the table public.soils could not be read.");
        EXPECT_TRUE(prompter->messages.back().detailedText.contains("server gone"));
        // The user can still pick another table after the failure.
        EXPECT_TRUE(tables->isEnabled());
        // The columns of "public.rocks" are no choice for "public.soils".
        EXPECT_EQ(box(*c.form, "comboBoxHex")->count(), 0);
        for (const char* own : {"comboBoxValue", "comboBoxLabel", "comboBoxOrder"}) {
            // A form without one of these boxes gives null and is skipped, so one loop serves both
            // forms.
            if (auto* b = box(*c.form, own)) {
                EXPECT_EQ(b->count(), 0) << own;
            }
        }
        EXPECT_FALSE(c.valid());
    }
}

// Drives the two static functions that open a dialog. The handler for each is queued before the
// call, since the call returns after the dialog has been answered; one handler fills in and
// accepts, the other cancels.
TEST(ConstrainedColorMapOrScaleTest, TheDialogsReturnTheNewRecordOrNothing) {
    Server s;
    PrompterScope prompter;
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Constrained Colormap");
        auto* w = dialog.findChild<ConstrainedColorMapOrScaleWidget*>();
        w->findChild<QLineEdit*>("lineEdit")->setText("depth colours");
        box(*w, "comboBoxTable")->setCurrentIndex(1);
        // The table's columns come before they are chosen.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        box(*w, "comboBoxSchema")->setCurrentIndex(SchemaRGBInt);
        // Item 1 is "r" in each box; the same column may serve several components.
        for (const char* c : {"comboBoxR", "comboBoxG", "comboBoxB"}) box(*w, c)->setCurrentIndex(1);
        dialog.accept();
        // The form refuses to close while its input is incomplete, so the result is not yet
        // Accepted and the handler can go on filling it in.
        EXPECT_FALSE(dialog.result() == QDialog::Accepted);  // value and label still missing
        box(*w, "comboBoxValue")->setCurrentIndex(1);
        box(*w, "comboBoxLabel")->setCurrentIndex(1);
        dialog.resize(420, 320);
        dialog.show();
        // QImage::save does not create folders; mkpath makes the whole path and also succeeds when
        // it is already there.
        QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
        const QImage shot = dialog.grab().toImage();
        shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/add_constrained_colormap.png"));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *w->findChild<QLineEdit*>("lineEdit"), "depth colours"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    const auto map = ConstrainedColorMapOrScaleWidget::getConstrainedColorMap(CONTINUOUS_COLORMAP, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getType(), CONTINUOUS_COLORMAP);
    // Item 1 of the continuous Value box is "r", because the text column "hex" is not offered
    // there; in the Label box item 1 is "hex".
    EXPECT_EQ(map->constrainedDesc->valueColumn, "r");
    EXPECT_EQ(map->constrainedDesc->labelColumn, "hex");
    EXPECT_FALSE(map->constrainedDesc->hasOrderColumn());
    // The form hands back a record without an id of its own.
    EXPECT_EQ(map->id, kInvalidId);

    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Constrained Theme");
        // 0 is QDialog::Rejected, so the call below has to return null.
        return 0;
    });
    EXPECT_FALSE(ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScale(DISCRETE_COLORMAP, nullptr));
    // The count covers both dialogs: the first chose a table once, and the cancelled one chose
    // none, so it asked for no columns.
    EXPECT_EQ(s.server->callCount("ListAllColumnsEx"), 1);
}

}  // namespace
