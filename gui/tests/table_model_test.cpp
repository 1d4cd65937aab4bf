// Attribute tables: display and editing by data type with change marks and discard, virtual
// columns and their mapping, the feature table's fixed columns, constrained-property columns over
// a constraint table, alias headers, the loaders and the write-back job started by the model.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/tables/feature_class_manipulator_delegate.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"

#include "console_recorder.h"
#include "support.h"
#include "table_support.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QPalette>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QStyleOptionViewItem>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::makeTableData;
using KYR::ClientGUI::testing::modifiedCells;
using KYR::ClientGUI::testing::TableColumn;
namespace ex = KYR::exceptions;


// Runs the call and returns the text of the E it throws, so a test can compare type and message in
// one EXPECT_EQ. An exception of another type is not caught here and fails the test by itself.
template <typename E>
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        // The text is copied into the returned string before the exception object goes away.
        return e.what();
    }
    // An ordinary text takes the place of a missing exception, so the comparison fails with "no
    // failure" in its output instead of passing unnoticed.
    return "no failure";
}

// A plain table over records made by hand; the column "id" is the key.
TableModel::ClientRecordListPtr plainRecords(const std::vector<TableColumn>& columns,
                                             const std::vector<std::vector<QVariant>>& rows) {
    // The empty class description is there to satisfy makeTableData. The feature part of the
    // result is dropped, and the record list lives on through its shared pointer.
    auto data = makeTableData(boost::make_shared<FeatureClassDetailedDesc>(), columns, rows);
    return data.records;
}

// Takes each data type through the same round: show the stored value, refuse an edit that changes
// nothing, accept one that does, edit a NULL cell, then discard. Both edited cells must come back
// to their first state.
TEST(TableModelTest, CellsDisplayAndEditByDataType) {
    // The 123 milliseconds make a loss of precision visible. The expected text is formed from the
    // millisecond count in local time, so the test does not depend on the time zone of the
    // machine.
    const qint64 when = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123)).toMSecsSinceEpoch();
    const QString whenText = QDateTime::fromMSecsSinceEpoch(when).toString(Qt::ISODateWithMs);
    struct Case {
        DataType type;
        QVariant stored;     // what the record holds
        QVariant display;    // what the model shows
        QString typed;       // an edit typed into the cell
        QVariant afterEdit;  // what it shows then
    };
    // The floating-point values are exact in binary, so they can be compared with EXPECT_EQ after
    // a round through text. The Int64 value 1 << 40 is 1099511627776, which does not fit in 32
    // bits, so a narrowing on the way to the view would show.
    const Case cases[] = {
        {DataType::Int32, 7, 7, QStringLiteral("-12"), -12},
        {DataType::Int64, qlonglong(1) << 40, qlonglong(1) << 40, QStringLiteral("5"), qlonglong(5)},
        {DataType::Serial, qlonglong(3), qlonglong(3), QStringLiteral("4"), qlonglong(4)},
        {DataType::Float, 1.5f, 1.5f, QStringLiteral("2.25"), 2.25f},
        {DataType::Double, 0.125, 0.125, QStringLiteral("-3.5"), -3.5},
        {DataType::Text, QStringLiteral("sand"), QStringLiteral("sand"), QStringLiteral("clay"), QStringLiteral("clay")},
        {DataType::Date, whenText, whenText, QStringLiteral("2020-01-02T03:04:05.006"),
         QDateTime::fromString(QStringLiteral("2020-01-02T03:04:05.006"), Qt::ISODateWithMs).toString(Qt::ISODateWithMs)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The second row gives a value for "id" and none for "value", which makes cell (1, 1) the
        // NULL cell. Column 1 is "value" because record columns are in name order and "id" sorts
        // before it.
        TableModel model(plainRecords({{"id", DataType::Int64}, {"value", c.type}}, {{qlonglong(1), c.stored}, {qlonglong(2)}}),
                         nullptr, false);
        const QModelIndex cell = model.index(0, 1), null = model.index(1, 1);
        EXPECT_EQ(cell.data(), c.display);
        EXPECT_TRUE(model.flags(cell) & Qt::ItemIsEditable);
        // An unchanged cell has no font of its own. Italics stand for two states in this model,
        // NULL and changed, so this line is the baseline for the check after the edit.
        EXPECT_FALSE(cell.data(Qt::FontRole).isValid());
        // A NULL cell: "(NULL)" in italics in the disabled text colour; its editor starts from a typed default.
        EXPECT_EQ(null.data(), QVariant(QStringLiteral("(NULL)")));
        EXPECT_TRUE(null.data(Qt::FontRole).value<QFont>().italic());
        EXPECT_EQ(null.data(Qt::ForegroundRole).value<QBrush>(), QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
        // Text is the exception: its NULL cell gives the editor no starting value, while the other
        // types listed above give a valid one.
        if (c.type == DataType::Text) EXPECT_FALSE(null.data(Qt::EditRole).isValid());
        else EXPECT_TRUE(null.data(Qt::EditRole).isValid());

        // The spy is set up before the first edit, so the count below also shows that the refused
        // edit sent no signal: three calls of setData, two signals.
        QSignalSpy unconfirmed(&model, &TableModel::UnconfirmedChanges);
        // The edit arrives as text and has to be compared with the stored value after conversion.
        // If 7 typed over 7 counted as a change, leaving an editor untouched would mark the cell.
        EXPECT_FALSE(model.setData(cell, c.display.toString()));  // the shown text again: no edit
        EXPECT_TRUE(model.setData(cell, c.typed));
        EXPECT_EQ(cell.data(), c.afterEdit);
        EXPECT_TRUE(cell.data(Qt::FontRole).value<QFont>().italic());
        // A NULL cell takes a typed value like any other, and the change counts as a second
        // modified cell.
        EXPECT_TRUE(model.setData(null, c.typed));
        EXPECT_EQ(unconfirmed.count(), 2);
        EXPECT_EQ(modifiedCells(model), 2u);
        // Discarding has to bring back the NULL as well as the stored value, and take away both
        // change marks.
        model.DiscardChanges();
        EXPECT_EQ(cell.data(), c.display);
        EXPECT_EQ(null.data(), QVariant(QStringLiteral("(NULL)")));
        EXPECT_EQ(modifiedCells(model), 0u);
    }
}

TEST(TableModelTest, CellsOfThePropertyTheCurrentThemeSelectsTakeItsColours) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    // The expression is in upper case and the column is "rock", so the cells below are coloured
    // only if the property name is matched without regard to case.
    theme->setRegEx("ROCK");
    // The no-data colour is opaque blue. It is the colour expected further down for "silt", which
    // has no entry in the theme.
    theme->setNdvColor({0, 0, 1, 1});
    theme->setNdvLabel("no data");
    const auto addValue = [&](const char* value, ColorRGBA colour) {
        DCVQuantumPtr quantum(new DCVQuantum);
        quantum->setValue(value);
        quantum->setLabel(value);
        quantum->color = colour;
        theme->addValue(quantum);
    };
    addValue("sand", {0.1f, 0.1f, 0.4f, 0.5f});  // dark, half transparent
    addValue("clay", {1.0f, 1.0f, 0.8f, 1.0f});  // light
    // The theme goes through the server because refreshFromNetwork below fills the themes model
    // from there.
    admin->CreateUpdateDynamicColorScale(theme);
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    auto* catalog = Catalog::getInstance();
    // The catalog is one object for the whole process. Its themes model is kept here and put back
    // at the end, so that later tests do not run with this theme.
    const auto previous = catalog->getThemesModel();
    catalog->setThemesModel(themes);

    const std::vector<TableColumn> columns{{"id", DataType::Int64}, {"rock", DataType::Text}, {"depth", DataType::Double}};
    const std::vector<std::vector<QVariant>> rows{{qlonglong(1), QStringLiteral("sand"), 1.0},
                                                  {qlonglong(2), QStringLiteral("clay"), 2.0},
                                                  {qlonglong(3), QStringLiteral("silt"), 3.0},
                                                  {qlonglong(4), QVariant(), 4.0}};
    // Each model gets its own records, so nothing one of them does to a cell can reach the other.
    TableModel themed(plainRecords(columns, rows), nullptr, true);
    TableModel plain(plainRecords(columns, rows), nullptr, false);
    // The numbers are looked up by name because the columns do not stand in the order given above:
    // by name it is depth, id, rock.
    const int rock = themed.GetColumnNumber("rock"), depth = themed.GetColumnNumber("depth");
    // The default theme colours nothing.
    EXPECT_FALSE(themed.index(0, rock).data(Qt::BackgroundRole).isValid());

    // The theme is changed after both models were built, so the colours must be worked out when a
    // cell is asked for and not fixed at construction.
    themes->setCurrentTheme(1);
    struct Case {
        int row, column;
        QColor background, text;  // invalid: the cell keeps the view's colours
    };
    // The text colour follows the lightness of the background, (max + min) / 2. For "sand" that is
    // (0.4 + 0.1) / 2 = 0.25, so white; for "clay" (1.0 + 0.8) / 2 = 0.9, so black. Plain blue
    // gives exactly 0.5 and still gets black text, so the limit itself counts as light.
    const Case cases[] = {
        {0, rock, QColor::fromRgbF(0.1, 0.1, 0.4, 1.0), QColor(255, 255, 255)},  // opaque, white on dark
        {1, rock, QColor::fromRgbF(1.0, 1.0, 0.8, 1.0), QColor(0, 0, 0)},
        {2, rock, QColor(0, 0, 255), QColor(0, 0, 0)},  // a value without a colour: the no-data colour (lightness 0.5)
        {0, depth, QColor(), QColor()},                        // a property the theme does not select
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << "," << c.column);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        const QVariant background = themed.index(c.row, c.column).data(Qt::BackgroundRole);
        const QVariant text = themed.index(c.row, c.column).data(Qt::ForegroundRole);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Validity is compared first. For the depth cell the expected colour is invalid, and the
        // colour checks inside the condition are skipped.
        EXPECT_EQ(background.isValid(), c.background.isValid());
        if (c.background.isValid()) {
            // rgba() reduces the channels to eight bits, which removes the small difference
            // between the 0.1f stored in the theme and the 0.1 expected here. It includes alpha,
            // so "sand" painted with its own 0.5 would fail.
            EXPECT_EQ(background.value<QColor>().rgba(), c.background.rgba());
            EXPECT_EQ(text.value<QColor>(), c.text);
        }
        // The second model sees the same current theme through the catalog and must still leave
        // its cells unpainted.
        EXPECT_FALSE(plain.index(c.row, c.column).data(Qt::BackgroundRole).isValid());
    }
    // A NULL cell shows as NULL whatever the theme.
    EXPECT_FALSE(themed.index(3, rock).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(themed.index(3, rock).data(Qt::ForegroundRole).value<QBrush>(), QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
    // Puts back what the catalog held before, which also lets go of the themes model of this test.
    catalog->setThemesModel(previous);
}

// Covers the edits that do not simply store a value: text that cannot be read as the column's
// type, empty text, a check box, and a stored value that contradicts its column.
TEST(TableModelTest, EmptyTextMakesNullAndUnreadableValuesAreRefusedOrMarked) {
    TableModel model(plainRecords({{"id", DataType::Int64}, {"n", DataType::Int32}, {"flag", DataType::Bool}},
                                  {{qlonglong(1), 5, true}}),
                     nullptr, false);
    // Record columns come in the name order of the rows' maps: flag, id, n.
    const QModelIndex n = model.index(0, model.GetColumnNumber("n")), flag = model.index(0, model.GetColumnNumber("flag"));
    // A refused edit returns false and leaves the cell alone. "1.5" is refused rather than rounded
    // to 1 or 2, which the comparison with 5 below confirms.
    EXPECT_FALSE(model.setData(n, QStringLiteral("five")));  // not a number
    EXPECT_FALSE(model.setData(n, QStringLiteral("1.5")));   // not a whole number
    EXPECT_EQ(n.data(), QVariant(5));
    // Empty text is the way to enter NULL into a number cell. The same edit made again returns
    // false, because the cell is NULL already and nothing changes.
    EXPECT_TRUE(model.setData(n, QString()));
    EXPECT_EQ(n.data(), QVariant(QStringLiteral("(NULL)")));
    EXPECT_FALSE(model.setData(n, QString()));  // already NULL
    // A boolean shows no text but a check box, and toggles through the check state.
    EXPECT_EQ(flag.data(), QVariant(QString()));
    // The state is compared as an int because QVariant keeps a Qt::CheckState and an int as
    // different types.
    EXPECT_EQ(flag.data(Qt::CheckStateRole), QVariant(int(Qt::Checked)));
    EXPECT_TRUE(model.flags(flag) & Qt::ItemIsUserCheckable);
    // The toggle needs the check state role; the role left out in the other calls stands for the
    // edit role, which takes typed values.
    EXPECT_TRUE(model.setData(flag, int(Qt::Unchecked), Qt::CheckStateRole));
    EXPECT_EQ(flag.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
    // One discard undoes both edits, the number set to NULL and the box unticked, although they
    // came in through different roles.
    model.DiscardChanges();
    EXPECT_EQ(n.data(), QVariant(5));
    EXPECT_EQ(flag.data(Qt::CheckStateRole), QVariant(int(Qt::Checked)));

    // A value of another type than its column says is shown as such, never thrown.
    auto records = plainRecords({{"id", DataType::Int64}, {"n", DataType::Int32}}, {{qlonglong(1), 5}});
    (*records->front())["n"]->value = std::string("not a number");
    // The string was put straight into the shared record, past setData and its checks. The column
    // still says Int32, so the failing conversion happens when the cell is drawn, where an
    // exception would otherwise come out in the middle of painting.
    TableModel odd(records, nullptr, false);
    EXPECT_EQ(odd.index(0, odd.GetColumnNumber("n")).data(), QVariant(QStringLiteral("<Can not render value>")));
}

// Read-only is the state a table has when no column is a key, since a row could then not be named
// for a write. The test also pins down which range check speaks for each kind of wrong index.
TEST(TableModelTest, ReadOnlyWithoutKeyAndTheErrorsOfRowsAndColumns) {
    // An empty list is accepted and gives a table with no rows and no columns that reports itself
    // read-only. A null list is refused in the constructor, as the next check shows.
    TableModel empty(boost::make_shared<std::vector<KYR::ClientUtils::RecordPtr>>(), nullptr, false);
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_EQ(empty.columnCount(), 0);
    EXPECT_TRUE(empty.isReadOnly());
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([] { TableModel bad(nullptr, nullptr, false); }),
              "Can not construct TableModel with bad pointer!");

    // The one column is called "name", not "id", so this table has no key.
    TableModel model(plainRecords({{"name", DataType::Text}}, {{QStringLiteral("a")}}), nullptr, false);
    QSignalSpy refused(&model, &TableModel::TryToEditButModelIsReadOnly);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("b")));
    // A refused edit is reported by a signal as well as by the return value, so a view can tell
    // the user why nothing happened.
    EXPECT_EQ(refused.count(), 1);
    // Marking a column as key changes its header but does not lift the write protection. The edit
    // is still refused until setReadOnly(false) is called, so both steps are needed in a table
    // without a key of its own.
    model.ForceColumnPrimaryKeyInterpretation(0, true);
    EXPECT_TRUE(model.headerData(0, Qt::Horizontal).toString().contains(QStringLiteral("[PK] ")));
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("b")));
    model.setReadOnly(false);
    EXPECT_TRUE(model.setData(model.index(0, 0), QStringLiteral("b")));

    // The table has one row and one column, so index 1 is the first one beyond the end in both
    // directions.
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.getRecord(1); }), "row out of bounds");
    // This overload takes the column first and the row second: data(0, -1) complains about the row
    // and data(3, 0) about the column.
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.data(0, -1); }), "row out of bounds");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.data(3, 0); }), "realCol out of bounds");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.ForceColumnPrimaryKeyInterpretation(1, true); }),
              "recordColumn out of bounds");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.setReadOnlyForColumn(2, true); }), "param column out of bounds");
    // A name that is not found has its own exception type, so a caller can tell it from an index
    // out of range.
    EXPECT_EQ(messageOf<ex::ColumnNotFound>([&] { model.GetColumnNumber("other"); }), "Column not found.");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.getRecord(0)->getColumn(1); }), "Parameter col out of range.");
}

// Model columns count virtual and record columns together, record columns count the records' own
// fields alone. The test checks the conversion in both directions, and that inserting a virtual
// column moves the others without losing any.
TEST(TableModelTest, VirtualColumnsMapAroundRecordColumnsAndShiftAsABlock) {
    TableModel model(plainRecords({{"id", DataType::Int64}, {"name", DataType::Text}, {"depth", DataType::Double}},
                                  {{qlonglong(1), QStringLiteral("a"), 1.0}}),
                     nullptr, false);
    // Both are placed to the left of the three record columns, which moves those to the model
    // columns 2 to 4.
    model.InsertVirtualColumn(QStringLiteral("A"), 0);
    model.InsertVirtualColumn(QStringLiteral("B"), 1);
    EXPECT_EQ(model.columnCount(), 5);
    for (int rc = 0; rc < 3; ++rc) {
        // With two virtual columns in front, record column 0 is model column 2, 1 is 3 and 2 is 4.
        // The next line checks the way back, so the two conversions cannot drift apart.
        EXPECT_EQ(model.GetModelColumnFromRecordColumn(rc), rc + 2);
        EXPECT_EQ(model.GetRecordColumnFromModelColumn(rc + 2), rc);
    }
    // A virtual column has no counterpart in the records, so the conversion throws instead of
    // returning a number that could be mistaken for a column.
    EXPECT_EQ(messageOf<ex::ColumnNotExists>([&] { model.GetRecordColumnFromModelColumn(0); }),
              "Model column 0 is not a column of internal data model in RecordListPtr.");
    // A new column at 0 moves the run A, B one to the right; every key stays its column's position.
    model.InsertVirtualColumn(QStringLiteral("C"), 0);
    EXPECT_EQ(model.GetVirtualColumn(0)->name, QStringLiteral("C"));
    EXPECT_EQ(model.GetVirtualColumn(1)->name, QStringLiteral("A"));
    EXPECT_EQ(model.GetVirtualColumn(2)->name, QStringLiteral("B"));
    // The position is held twice, as the key under which the column is found and in the column
    // itself. A shift has to update both.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model.GetVirtualColumn(c)->m_column, c);
    // Record columns in the rows' name order: depth, id, name.
    EXPECT_EQ(model.GetColumnNumber("NAME"), 5);  // record columns without regard to case
    EXPECT_EQ(model.GetColumnNumber("A"), 1);     // virtual columns only by their exact name
    EXPECT_THROW(model.GetColumnNumber("a"), ex::ColumnNotFound);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("A"));
    // The header has the name on its first line and the type below it, with "[PK] " before the
    // type of a key column. The depth header on the next line shows the form without the mark.
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("id\n[PK] ") + PropertyType2Str(DataType::Int64));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("depth\n") + PropertyType2Str(DataType::Double));
    // Virtual cells hold their own data by role.
    EXPECT_TRUE(model.setData(model.index(0, 0), QStringLiteral("x"), Qt::DisplayRole));
    // Setting the same data for the same role again is no change and returns false, as with record
    // cells.
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("x"), Qt::DisplayRole));
    EXPECT_EQ(model.index(0, 0).data(), QVariant(QStringLiteral("x")));
    // Data in a virtual cell belongs to the model alone. It is not counted as a modified cell and
    // so does not become something to write back.
    EXPECT_EQ(modifiedCells(model), 0u);
    QSignalSpy hidden(&model, &TableModel::ColumnHidden);
    // Model column 4 is record column 4 - 3 = 1, so the flag is set on the second record column.
    // For a virtual column the flag is kept in the virtual column itself. The signal is sent in
    // both cases.
    model.setColumnHidden(4, true);
    EXPECT_TRUE(model.getColumns()->at(1)->isHidden());
    model.setColumnHidden(0, true);
    EXPECT_TRUE(model.GetVirtualColumn(0)->hidden);
    ASSERT_EQ(hidden.count(), 2);
}

// ---- feature tables ---------------------------------------------------------------------------

FeatureClassDetailedDescPtr surfaceClass(KYR::Geometry::GeometryTypes type = KYR::Geometry::GeometryTypes::Tin) {
    auto fc = boost::make_shared<FeatureClassDetailedDesc>();
    fc->id = 7;
    fc->name = "horizons";
    fc->setGeomtype(type);
    // Two properties are described here. The colour and m_shape columns used by the feature tables
    // below are in the records without a description in the class.
    for (const auto& [name, t] : std::vector<std::pair<std::string, DataType>>{{"id", DataType::Int64}, {"oname", DataType::Text}}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = t;
        fc->objectProperties[name] = p;
    }
    return fc;
}

// The order of these columns is the order of the values that featureRow returns; a change in one
// has to be made in the other.
const std::vector<TableColumn> kFeatureColumns{{"id", DataType::Int64},          {"oname", DataType::Text},
                                               {"color_red", DataType::Float},   {"color_green", DataType::Float},
                                               {"color_blue", DataType::Float},  {"style_transparency", DataType::Float},
                                               {"m_shape", DataType::Int64}};

std::vector<QVariant> featureRow(qlonglong id, const QString& name, float r = 1.0f, float t = 0.0f) {
    // Green is fixed at 0.5 and blue at 0, and the id is used again for m_shape. featureRow(1,
    // "a") therefore gives 1, "a", 1.0, 0.5, 0, 0, 1.
    return {id, name, r, 0.5f, 0.0f, t, id};
}

// The virtual columns in front of a feature table depend on the class: three are there for both
// geometry types tested, and a textured class adds a fourth. Their cells are filled from what
// comes with each feature, not from its record.
TEST(FeatureClassModelTest, FixedVirtualColumnsByClassKindAndRow) {
    struct Case {
        const char* what;
        KYR::Geometry::GeometryTypes type;
        bool textured;
        QStringList virtualColumns;
        QStringList hulls;
    };
    // The same two rows are used for each case, the first with a hull and the second without. A
    // point set shows "projected" in both, so there the hull flag of the row has no influence.
    const Case cases[] = {
        {"surface", KYR::Geometry::GeometryTypes::Tin, false, {"Select", "Lock", "Geometry Hull"}, {"yes", "no"}},
        {"point set", KYR::Geometry::GeometryTypes::PointSet, false, {"Select", "Lock", "Geometry Hull"}, {"projected", "projected"}},
        {"textured", KYR::Geometry::GeometryTypes::Tin, true, {"Select", "Lock", "Geometry Hull", "Texture"}, {"yes", "no"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fc = surfaceClass(c.type);
        if (c.textured) fc->tags.insert(FeatureClassTag::TexturedGeometry);
        // The lists after the rows give one lock state and one hull flag for each row: the first
        // feature is free and has a hull, the second is partly locked and has none.
        auto data = makeTableData(fc, kFeatureColumns, {featureRow(1, "a"), featureRow(2, "b")}, {LOCK_NONE, LOCK_PARTLY},
                                  {true, false});
        // The texture state is set on the feature before the model takes over the data. In the
        // first two cases the class is not textured and the state has no column to appear in.
        data.featureData[1].feature->setTextureState(1);
        FeatureClassModel model(data, nullptr);
        QStringList names;
        // The virtual columns form one run starting at 0, so the loop can stop at the first column
        // that is not virtual and still has them all.
        for (int col = 0; model.isVirtualColumn(col); ++col) names << model.headerData(col, Qt::Horizontal).toString();
        EXPECT_EQ(names, c.virtualColumns);
        EXPECT_EQ(model.GetSelectColumnNo(), 0);
        EXPECT_EQ(model.index(0, 2).data().toString(), c.hulls[0]);
        EXPECT_EQ(model.index(1, 2).data().toString(), c.hulls[1]);
        // The model writes the hull state into the feature descriptions where a hull can exist.
        const bool projected = c.hulls[0] == QLatin1String("projected");
        // The hull state is 1 for "yes" and 2 for "no". It stays 0 for a point set, whose features
        // the model leaves as they are.
        EXPECT_EQ(model.GetDesc(model.index(0, 0))->getHullState(), projected ? 0 : 1);
        EXPECT_EQ(model.GetDesc(model.index(1, 0))->getHullState(), projected ? 0 : 2);
        if (c.textured) {
            EXPECT_EQ(model.index(0, 3).data().toString(), QStringLiteral("no"));
            EXPECT_EQ(model.index(1, 3).data().toString(), QStringLiteral("yes"));
            EXPECT_EQ(model.index(1, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("This feature has a texture."));
        }
        EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("free"));
        EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());
        EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("locked partly"));
        EXPECT_EQ(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("This feature is locked partly."));
        // A partly locked feature comes with one lock record, which the model hands out together
        // with the state it shows.
        EXPECT_EQ(model.GetLocks(model.index(1, 0))->size(), 1u);
        // Id and geometry never edit; the name does.
        EXPECT_FALSE(model.flags(model.index(0, model.GetColumnNumber("ID"))) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.flags(model.index(0, model.GetColumnNumber("M_SHAPE"))) & Qt::ItemIsEditable);
        EXPECT_TRUE(model.flags(model.index(0, model.GetColumnNumber("oname"))) & Qt::ItemIsEditable);
    }

    // A class without features has no virtual columns.
    FeatureClassModel empty(makeTableData(surfaceClass(), kFeatureColumns, {}), nullptr);
    EXPECT_EQ(empty.columnCount(), 0);
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { empty.GetSelectColumnNo(); }), "selectColumn is bad pointer");
    FeatureClassModelData noClass;
    // The record list is set, though empty, so that the constructor fails because of the missing
    // class and not because of missing records.
    noClass.records = boost::make_shared<std::vector<KYR::ClientUtils::RecordPtr>>();
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { FeatureClassModel bad(noClass, nullptr); }), "bad featureClass pointer");
}

// A table of child features can have both an image and a texture column. Image stands before
// Texture, so Texture moves from column 3, where it is in the table of a textured surface, to
// column 4.
TEST(FeatureClassModelTest, ImageAndTextureColumnsOfAProfileChildTable) {
    auto fc = surfaceClass(KYR::Geometry::GeometryTypes::Profile);
    fc->tags.insert(FeatureClassTag::TexturedGeometry);
    auto kind = boost::make_shared<SubfeatureKind>();
    // This name links the kind to the table: data.subFeatureKind below carries the same text, and
    // the imageData flag is read from the kind with that name.
    kind->name = "seismic";
    kind->imageData = true;
    fc->subfeatureKinds.push_back(kind);
    auto data = makeTableData(fc, kFeatureColumns, {featureRow(1, "a")});
    data.parentFeature = boost::make_shared<FeatureDesc>();
    data.subFeatureKind = "seismic";
    FeatureClassModel model(data, nullptr);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Image"));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Texture"));
    // Five virtual columns now precede the records: Select, Lock, Geometry Hull, Image and
    // Texture. The first record column is therefore model column 5.
    EXPECT_EQ(model.GetModelColumnFromRecordColumn(0), 5);
    EXPECT_EQ(model.index(0, 3).data().toString(), QStringLiteral("no"));
    EXPECT_EQ(model.index(0, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("This feature has no image."));
}

// Checks the calls that work on a feature rather than a cell. Names and colours are read from the
// record, while the identity and the selection come from the feature description, and the two can
// disagree.
TEST(FeatureClassModelTest, NamesColoursSelectionAndRowsOfFeatures) {
    FeatureClassModel model(makeTableData(surfaceClass(), kFeatureColumns,
                                          {featureRow(1, "a", 1.0f, 0.25f), featureRow(2, "b"), {qlonglong(3), QVariant(), 2.0f}}),
                            nullptr);
    const QModelIndex first = model.index(0, 0), second = model.index(1, 0), third = model.index(2, 0);
    EXPECT_EQ(model.GetName(first), QStringLiteral("a"));
    EXPECT_EQ(model.GetName(third), QString());
    // The stored parts are 1.0, 0.5, 0 and transparency 0.25. Times 255 and rounded this gives
    // 255, 128 (from 127.5), 0 and 64 (from 63.75).
    EXPECT_EQ(model.GetColor(first), QColor(255, 128, 0, 64));  // alpha carries the stored transparency
    // The third row has red 2.0, which is above 1, and no green or blue; each of the three falls
    // back to 204. The missing transparency becomes 0.
    EXPECT_EQ(model.GetColor(third), QColor(204, 204, 204, 0));  // out of range and NULL components
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { model.GetColor(QModelIndex()); }), "Invalid index.");

    QSignalSpy unconfirmed(&model, &TableModel::UnconfirmedChanges);
    QColor same = model.GetColor(first);
    // GetColor returns transparency in the alpha channel, SetColor expects opacity there. The 64
    // read above has to be turned into 255 - 64 = 191 to mean the same colour; only then is the
    // call below no change and sends no signal.
    same.setAlpha(255 - same.alpha());
    model.SetColor(same, first);
    EXPECT_EQ(unconfirmed.count(), 0);
    // Red, green and blue all change from 255, 128, 0 to 0, 0, 255, and still one signal is sent
    // for the whole colour. The opaque alpha of 255 comes back as transparency 0.
    model.SetColor(QColor(0, 0, 255, 255), second);
    EXPECT_EQ(unconfirmed.count(), 1);
    EXPECT_EQ(model.GetColor(second), QColor(0, 0, 255, 0));
    model.SetName(QStringLiteral("b"), second);
    EXPECT_EQ(unconfirmed.count(), 1);
    model.SetName(QStringLiteral("renamed"), second);
    EXPECT_EQ(unconfirmed.count(), 2);
    EXPECT_EQ(model.GetName(second), QStringLiteral("renamed"));

    // The id is that of the feature description. The second row has 101 there although its record
    // says 2, so the lookup must not use the id column. An unknown id gives -1 and no exception.
    EXPECT_EQ(model.GetRowFromFeatureId(101), 1);
    EXPECT_EQ(model.GetRowFromFeatureId(5), -1);
    // The description keeps its own name. The record of this row was given "b" and then renamed,
    // which changed the cell and not the description.
    EXPECT_EQ(model.GetDesc(second)->getName(), "feature 1");
    // One call takes a description and the other an index, and both add to the same selection. The
    // third feature is added first, yet getSelection below lists the first one before it: the
    // result is in row order.
    model.addToSelection(*model.GetDesc(third));
    model.setSelect(first, true);
    EXPECT_TRUE(model.isSelected(first));
    EXPECT_FALSE(model.isSelected(second));
    const auto selection = model.getSelection();
    ASSERT_EQ(selection->size(), 2u);
    EXPECT_EQ((*selection)[0].getName(), "feature 0");
    EXPECT_EQ((*selection)[1].getName(), "feature 2");
}

// A class with a constrained property "unit" over the stand-in table ref.units (id, label,
// colour), loaded through the catalog's main connection.
class ConstrainedTableTest : public ::testing::Test {
protected:
    // Builds everything anew for each test, so call counts start at zero and an edited class
    // description cannot leak into the next test.
    void SetUp() override {
        server = FakeServer::create();
        TableDescription units;
        units.schema = "ref";
        units.tableName = "units";
        units.fullTableName = "ref.units";
        units.keyType = DataType::Int64;
        units.keyColumn = "id";
        server->addTable(units,
                         {ColumnDescription("id", DataType::Int64), ColumnDescription("label", DataType::Text),
                          ColumnDescription("code", DataType::Text)},
                         {{{"id", std::int64_t(1)}, {"label", std::string("metre")}, {"code", std::string("m")}},
                          {{"id", std::int64_t(2)}, {"label", std::string("foot")}, {"code", std::string("ft")}}});
        admin = server->connection("admin", "admin");
        admin->connect();
        // The model gets no connection of its own. It reads the constraint table through the
        // catalog, so this has to happen before a FeatureClassModel is built.
        Catalog::getInstance()->setConnection(admin);

        fc = surfaceClass();
        // Each entry is a field of ref.units to be shown beside the key. The map orders them by
        // name, so "code" comes before "label" although it is added second.
        auto sources = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
        for (const char* name : {"label", "code"}) {
            auto d = boost::make_shared<TableAttributeDesc>(name, "ref.units", DataType::Text, 1, false, "", -1, KYR::kInvalidId);
            // The id is what ties an alias to a field: the alias stored under 41 further down
            // belongs to "label", and "code" with 42 has none.
            d->id = std::string(name) == "label" ? 41 : 42;
            (*sources)[name] = d;
        }
        unit = boost::make_shared<ConstrainedObjectPropertyDesc>("unit", "", DataType::Int64, 1, false, sources,
                                                                  ForeignKey::TABLE, "", "", -1, 9);
        // The feature's record holds the Int64 key of the chosen unit under "unit". The label and
        // the code are looked up from it and are not in the record.
        fc->objectProperties["unit"] = unit;
        auto depth = boost::make_shared<ObjectPropertyDesc>();
        depth->name = "depth";
        depth->type = DataType::Double;
        depth->id = 10;
        fc->objectProperties["depth"] = depth;
        // An alias of the property itself is stored under kOwnAliasKey, one for a field of a
        // constrained property under the id of that field.
        fc->objectPropertyAliases["depth"][kOwnAliasKey] = boost::make_shared<PropertyAlias>("Tiefe", AccessLevel(), false);
        fc->objectPropertyAliases["unit"][41] = boost::make_shared<PropertyAlias>("Einheit", AccessLevel(), true);
    }
    // The catalog outlives the test, so the connection to this test's server is taken out again.
    void TearDown() override { Catalog::getInstance()->dropConnections(); }

    // Makes new records at each call over the same class description. The keys are 1, 2 and NULL,
    // so one row has no unit at all.
    FeatureClassModelData data() {
        return makeTableData(fc, {{"id", DataType::Int64}, {"oname", DataType::Text}, {"unit", DataType::Int64}, {"depth", DataType::Double}},
                             {{qlonglong(1), QStringLiteral("a"), qlonglong(1), 1.0},
                              {qlonglong(2), QStringLiteral("b"), qlonglong(2), 2.0},
                              {qlonglong(3), QStringLiteral("c"), QVariant(), 3.0}});
    }

    std::shared_ptr<FakeServer> server;
    boost::shared_ptr<FakeNetwork> admin;
    FeatureClassDetailedDescPtr fc;
    // Kept so that a test can check that the model returns this very description for the field
    // columns.
    ConstrainedObjectPropertyDescPtr unit;
};

TEST_F(ConstrainedTableTest, OneColumnPerFieldRightOfTheKeyWithAliasHeaders) {
    FeatureClassModel model(data(), nullptr);
    // The key column is found by name and its fields follow directly: code at key + 1, label at
    // key + 2.
    const int key = model.GetColumnNumber("unit");
    // The fields in the source map's order: code, then label; only label has an alias.
    EXPECT_EQ(model.headerData(key + 1, Qt::Horizontal).toString(), QStringLiteral("code\n[COP]"));
    EXPECT_EQ(model.headerData(key + 2, Qt::Horizontal).toString(), QStringLiteral("Alias: Einheit\nlabel\n[COP]"));
    EXPECT_EQ(model.headerData(key, Qt::Horizontal).toString(), QStringLiteral("unit\n") + PropertyType2Str(DataType::Int64));
    EXPECT_EQ(model.headerData(model.GetColumnNumber("depth"), Qt::Horizontal).toString(),
              QStringLiteral("Alias: Tiefe\ndepth\n") + PropertyType2Str(DataType::Double));
    // Row 0 holds key 1, so its label is "metre"; row 1 holds key 2, so its code is "ft". A NULL
    // key shows NULL in its fields too.
    EXPECT_EQ(model.index(0, key + 2).data().toString(), QStringLiteral("metre"));
    EXPECT_EQ(model.index(1, key + 1).data().toString(), QStringLiteral("ft"));
    EXPECT_EQ(model.index(2, key + 2).data().toString(), QStringLiteral("(NULL)"));
    EXPECT_TRUE(model.flags(model.index(0, key + 2)) & Qt::ItemIsEditable);
    // A field column leads back to the constrained property, which is where an edit of the field
    // has to go. The first column is virtual and has no property.
    EXPECT_EQ(model.GetPropertyDesc(key + 2), unit);
    EXPECT_FALSE(model.GetPropertyDesc(0));
    // One read serves both fields and the three rows. One read per cell or per column would show
    // up in this count.
    EXPECT_EQ(server->callCount("GetConstrainedPropertyValues"), 1);
}

// Follows a choice in the drop-down list from the editor back to the record. The view has the
// proxy's indexes while the delegate was given the source model, so the row has to be translated
// on the way.
TEST_F(ConstrainedTableTest, TheDropDownWritesTheChosenRowsKeyThroughAProxy) {
    FeatureClassModel model(data(), nullptr);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Descending order turns the rows around, so proxy row 2 is source row 0. Writing to row 2 of
    // the source by mistake would change "c", and the checks on row 0 would fail.
    proxy.sort(model.GetColumnNumber("oname"), Qt::DescendingOrder);  // rows c, b, a
    FeatureClassManipulatorDelegate delegate(&model, nullptr);
    const int label = model.GetColumnNumber("unit") + 2;
    const QModelIndex aLabel = proxy.index(2, label);
    // No parent is given to the editor, so the test owns it and the unique_ptr deletes it.
    std::unique_ptr<QWidget> editor(delegate.createEditor(nullptr, QStyleOptionViewItem(), aLabel));
    auto* box = qobject_cast<ConstrainedPropertyValueComboBoxD*>(editor.get());
    ASSERT_NE(box, nullptr);
    // Two units and the entry for NULL in front of them. List index 1 is therefore the unit with
    // key 1, and index 2 the one with key 2.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("<NULL>"));
    delegate.setEditorData(box, aLabel);
    EXPECT_EQ(box->currentText(), QStringLiteral("metre"));
    box->setCurrentIndex(2);  // foot
    // The index stays usable for the later writes too, because they change the unit and not
    // "oname", by which the proxy sorts.
    delegate.setModelData(box, &proxy, aLabel);
    EXPECT_EQ(model.index(0, label).data().toString(), QStringLiteral("foot"));
    EXPECT_EQ(model.index(0, label - 1).data().toString(), QStringLiteral("ft"));  // the other field follows the key
    // The stored value is the key of the chosen row. The text "foot" is not written anywhere; it
    // is what key 2 looks like in the label column.
    EXPECT_EQ(model.index(0, model.GetColumnNumber("unit")).data(), QVariant(qlonglong(2)));
    EXPECT_TRUE(model.index(0, label).data(Qt::FontRole).value<QFont>().italic());
    box->setCurrentIndex(0);
    delegate.setModelData(box, &proxy, aLabel);
    EXPECT_EQ(model.index(0, model.GetColumnNumber("unit")).data().toString(), QStringLiteral("(NULL)"));
    // A read-only table opens the list but refuses the write.
    model.setReadOnly(true);
    QSignalSpy refused(&model, &TableModel::TryToEditButModelIsReadOnly);
    box->setCurrentIndex(1);
    // The editor was opened before the table became read-only, so the refusal has to come from the
    // write itself. It is reported by the same signal as a typed edit.
    delegate.setModelData(box, &proxy, aLabel);
    EXPECT_EQ(refused.count(), 1);
}

// A field of the constraint table that the current theme selects takes the theme's colour for
// the value shown; other fields, and every field without a theme, stay unpainted.
TEST_F(ConstrainedTableTest, ThemedFieldsTakeTheCurrentThemesColours) {
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("units");
    // The expression is matched against the name of the field, again without regard to case. The
    // property is called "unit" and does not match.
    theme->setRegEx("LABEL");
    theme->setNdvColor({0, 0, 1, 1});
    DCVQuantumPtr metre(new DCVQuantum);
    metre->setValue("metre");
    metre->color = {0.1f, 0.1f, 0.1f, 1};  // dark: white text
    theme->addValue(metre);
    DCVQuantumPtr foot(new DCVQuantum);
    foot->setValue("foot");
    foot->color = {1, 1, 0, 0.5f};  // light: black text, painted opaque
    theme->addValue(foot);
    admin->CreateUpdateDynamicColorScale(theme);
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    Catalog::getInstance()->setThemesModel(themes);

    FeatureClassModel model(data(), nullptr);
    // The key column gives the position of both fields: code directly to its right, label one
    // further.
    const int code = model.GetColumnNumber("unit") + 1, label = code + 1;
    // Reads both colours of a cell at once, with a new index at each call.
    auto colours = [&](int row, int column) {
        const QModelIndex cell = model.index(row, column);
        return std::pair{cell.data(Qt::BackgroundRole), cell.data(Qt::ForegroundRole)};
    };
    EXPECT_FALSE(colours(0, label).first.isValid());  // "[Native]": no theme colours
    // Position 0 is the entry without colours checked above, so the stored theme is at position 1.
    // The model was built before the switch and has to follow it.
    themes->setCurrentThemePosition(1);
    struct Case {
        int row, column;
        QVariant background, text;
    };
    // "metre" has a lightness of 0.1 and gets white text. Yellow gives (1 + 0) / 2 = 0.5 and gets
    // black. The NULL key is not painted with the theme's no-data colour either, although the
    // column is the selected one.
    for (const Case& c : {Case{0, label, QColor::fromRgbF(0.1, 0.1, 0.1), QColor(Qt::white)},
                          Case{1, label, QColor(Qt::yellow), QColor(Qt::black)},
                          Case{0, code, QVariant(), QVariant()},     // a field the theme does not select
                          Case{2, label, QVariant(), QVariant()}}) {  // a NULL key
        SCOPED_TRACE(::testing::Message() << c.row << "/" << c.column);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        const auto [background, text] = colours(c.row, c.column);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(background.isValid(), c.background.isValid());
        if (c.background.isValid()) {
            EXPECT_EQ(background.value<QColor>().rgb(), c.background.value<QColor>().rgb());
            // "foot" has an alpha of 0.5 in the theme. The cell has to be painted opaque, or the
            // colour behind it would shine through and the choice of text colour would no longer
            // fit.
            EXPECT_EQ(background.value<QColor>().alpha(), 255);
            EXPECT_EQ(text.value<QColor>(), c.text.value<QColor>());
        }
    }
    // The themes model belongs to this test, so the catalog must not keep it for the tests that
    // follow.
    Catalog::getInstance()->setThemesModel(nullptr);
}

TEST_F(ConstrainedTableTest, AFailingConstraintTableStopsTheModelAndIsReadWithoutReentry) {
    server->failNextWith<ex::KYRRuntimeException>("GetConstrainedPropertyValues", "table gone");
    // The error passes out of the constructor unchanged, so there is no half-built model whose
    // field columns would be empty without a reason.
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { FeatureClassModel model(data(), nullptr); }), "table gone");
    // Slowed: the read blocks the GUI thread for its duration and is made once.
    server->setDelay("GetConstrainedPropertyValues", std::chrono::milliseconds(200));
    // The calls are counted relative to this point, so it does not matter whether the failed read
    // above was counted.
    const int before = server->callCount("GetConstrainedPropertyValues");
    FeatureClassModel model(data(), nullptr);
    EXPECT_EQ(server->callCount("GetConstrainedPropertyValues"), before + 1);
    EXPECT_EQ(model.index(1, model.GetColumnNumber("unit") + 2).data().toString(), QStringLiteral("foot"));
}

// ---- loading ----------------------------------------------------------------------------------

TEST(FeatureTableLoadingTest, KeyColumnsAreMarkedByNameInAnyCase) {
    // The whole name has to be "id", in any case: "Id2" begins with it and "oid" ends with it, and
    // neither becomes a key.
    auto data = makeTableData(surfaceClass(), {{"ID", DataType::Int64}, {"Id2", DataType::Int64}, {"oid", DataType::Int64}},
                              {{qlonglong(1), qlonglong(2), qlonglong(3)}});
    const auto& record = *data.records->front();
    EXPECT_TRUE(record.at("ID")->getDesc()->isPrimaryKey);
    EXPECT_FALSE(record.at("Id2")->getDesc()->isPrimaryKey);
    // Both sides are shared pointers, so this compares identity and not content. An edit made
    // through the record is then seen in the feature's values as well.
    EXPECT_FALSE(record.at("oid")->getDesc()->isPrimaryKey);
    // The rows' own maps hold the same re-described values.
    EXPECT_EQ(data.featureData.front().values->at("ID"), record.at("ID"));
    std::vector<FeatureTableRow> none;
    // No rows give an empty list and not a null pointer, which matters because the TableModel
    // constructor accepts the one and throws on the other.
    const auto empty = buildTableRecords(none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The loaders get their connection as an argument, so nothing is put into the catalog here and
// there is nothing to take out again.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
    }
    std::shared_ptr<FakeServer> server;
    boost::shared_ptr<FakeNetwork> admin;
};

TEST_F(LoaderTest, AFailingListOrMissingPieceLeavesTheLoader) {
    FeatureClassDesc unknown;
    unknown.id = 999;
    // The server knows no class with the id 999. Just the fact that an exception leaves the loader
    // is checked; its type is left open.
    EXPECT_THROW(loadFeatureTable(admin, unknown, surfaceClass()), std::exception);
    // A null pointer is refused with a message of its own, both for the connection and, in the
    // next check, for the parent feature.
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { loadFeatureTable(nullptr, unknown, surfaceClass()); }), "invalid pointer");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { loadChildFeatureTables(admin, nullptr, surfaceClass()); }),
              "invalid pointer");
    // The message of the failed listing must arrive unchanged, which shows that the loader neither
    // swallows it nor returns an empty table in its place.
    server->failNextWith<ex::KYRRuntimeException>("ListFeatureData", "listing refused");
    EXPECT_EQ(messageOf<ex::KYRRuntimeException>([&] { loadFeatureTable(admin, *surfaceClass(), surfaceClass()); }),
              "listing refused");
}

// Gives each of three features one special state on the server and checks that it arrives in the
// right row and in no other. This covers the way through the loader, where the tests above put the
// states in by hand.
TEST_F(LoaderTest, HullsLocksAndTexturesOfTheListedFeaturesReachTheTable) {
    FeatureClassDetailedDesc definition;
    definition.name = "surfaces";
    definition.owner = admin->GetOwners()->front();
    definition.setGeomtype(KYR::Geometry::GeometryTypes::Tin);
    definition.tags.insert(FeatureClassTag::TexturedGeometry);
    const auto stored = admin->CreateFeatureClass(definition);
    KYR::Geometry::ClientGeometry geometry;
    geometry.geometryType = KYR::Geometry::GeometryTypes::Tin;
    geometry.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::map<std::string, Id> ids;
    for (const char* name : {"hulled", "locked", "textured"}) {
        geometry.name = name;
        // The geometry id is kept under the name because the calls for hull, lock and texture
        // below address a feature by it.
        ids[name] = admin->UploadNewFeature(geometry, *stored, admin->BeginCommit(name), false)->getGeometryId();
    }
    admin->calculateConcaveHull(ids["hulled"]);
    admin->LockGeometry({ids["locked"]}, "editing");
    QTemporaryDir dir;
    const std::string texture = (dir.path() + QStringLiteral("/t.png")).toStdString();
    {
        // The stream is a temporary object and closes at the end of this statement, so the file is
        // completely written before the upload reads it.
        std::ofstream(texture) << "png";
    }
    admin->uploadTextureForGeometry(ids["textured"], texture, false);

    // Loaded after the three changes, since the table shows the state at the time of loading.
    const auto data = loadFeatureTable(admin, *stored, admin->GetFeatureClassDescription(*stored));
    FeatureClassModel model(data, nullptr);
    ASSERT_EQ(model.rowCount(), 3);
    // The order of the rows is not assumed. What is expected of a row is chosen by the name of its
    // feature.
    for (int row = 0; row < 3; ++row) {
        const auto feature = model.GetDesc(model.index(row, 0));
        SCOPED_TRACE(feature->getName());
        const std::string& name = feature->getName();
        EXPECT_EQ(model.index(row, 2).data().toString(), name == "hulled" ? QStringLiteral("yes") : QStringLiteral("no"));
        EXPECT_EQ(feature->getHullState(), name == "hulled" ? 1 : 2);
        EXPECT_EQ(model.index(row, 3).data().toString(), name == "textured" ? QStringLiteral("yes") : QStringLiteral("no"));
        const auto locks = model.GetLocks(model.index(row, 0));
        // A feature without a lock has an empty list and not a null pointer, so callers can ask
        // for the size without a check.
        ASSERT_TRUE(locks);
        ASSERT_EQ(locks->size(), name == "locked" ? 1u : 0u);
        if (name == "locked") {
            EXPECT_EQ(locks->front()->getUserName(), "admin");  // the server's lock record itself
        }
    }
}

}  // namespace

namespace {

// A stand-in holding the table public.wells (id, depth) with the rows 1 … n, each of depth = id,
// the admin's connection set in the catalog, and the records of those rows for a model.
struct WellsTable {
    FakeServerPtr server;
    boost::shared_ptr<std::vector<KYR::ClientUtils::RecordPtr>> records;
};
WellsTable wellsTable(std::int64_t n) {
    // The rows on the server and the records for the model are built separately from the same
    // numbers. An edit in the model therefore does not touch the server's row until it is written
    // back.
    WellsTable out{FakeServer::create(), boost::make_shared<std::vector<KYR::ClientUtils::RecordPtr>>()};
    TableDescription wells;
    wells.schema = "public";
    wells.tableName = "wells";
    wells.fullTableName = "public.wells";
    wells.keyType = DataType::Int64;
    wells.keyColumn = "id";
    std::vector<std::map<std::string, boost::any>> stored;
    for (std::int64_t id = 1; id <= n; ++id) stored.push_back({{"id", id}, {"depth", double(id)}});
    out.server->addTable(wells, {ColumnDescription("id", DataType::Int64), ColumnDescription("depth", DataType::Double)}, stored);
    auto admin = out.server->connection("admin", "admin");
    admin->connect();
    Catalog::getInstance()->setConnection(admin);
    auto id = boost::make_shared<TableAttributeDesc>("id", "public.wells", DataType::Int64, 1, true, "", -1, KYR::kInvalidId);
    // The key mark makes the table editable; as an earlier test shows, a table without a key
    // refuses edits. It also gives a write-back the value that names the row.
    id->isPrimaryKey = true;
    auto depth = boost::make_shared<TableAttributeDesc>("depth", "public.wells", DataType::Double, 1, false, "", -1, KYR::kInvalidId);
    // The two column descriptions are shared by all the records, while each record gets values of
    // its own.
    for (std::int64_t key = 1; key <= n; ++key) {
        auto record = boost::make_shared<KYR::ClientUtils::Record>();
        (*record)["id"] = boost::make_shared<TableAttributeVal>(id, boost::any(key));
        (*record)["depth"] = boost::make_shared<TableAttributeVal>(depth, boost::any(double(key)));
        out.records->push_back(record);
    }
    return out;
}

// The model's write-back over a stand-in table: the job writes the edited rows in order and
// stops at the first refusal; the rows written lose their marks, the others keep them.
TEST(TableWriteBackTest, AFailureOnTheSecondRowStopsAndNamesIt) {
    const auto [server, records] = wellsTable(3);
    TableModel model(records, nullptr, false);
    const int depthColumn = model.GetColumnNumber("depth");
    // The three rows get 100, 101 and 102. They differ from each other and from the stored depths
    // 1, 2 and 3, so it can be told afterwards which write arrived.
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(model.setData(model.index(r, depthColumn), QString::number(100 + r)));
    int calls = 0;
    // The function is run for the next three update calls. It returns normally for the first,
    // which then goes through, and throws on the second. A third call would pass, so if the job
    // went on after the refusal, the third row would be written and the check below would fail.
    server->failNext("UpdateTableValues", [&calls] {
        if (++calls == 2) throw KYR::exceptions::PermissionDenied("row refused", 1);
    }, 3);
    ConsoleRecorder lines;
    QSignalSpy started(&model, &TableModel::AsyncTaskStarted);
    QSignalSpy failed(&model, &TableModel::AsyncTaskFailed);
    model.ApplyChanges();
    // The start is signalled inside ApplyChanges, before events are processed, so it can be
    // checked without waiting. The end comes from the job and has to be waited for.
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return failed.count() == 1; }));
    EXPECT_FALSE(model.getRecord(0)->isModified());
    EXPECT_TRUE(model.getRecord(1)->isModified());
    EXPECT_TRUE(model.getRecord(2)->isModified());
    // The cell that was written loses its italics, so the view shows at a glance which rows are
    // still to be saved.
    EXPECT_FALSE(model.index(0, depthColumn).data(Qt::FontRole).isValid());
    EXPECT_TRUE(model.index(1, depthColumn).data(Qt::FontRole).value<QFont>().italic());
    double first = 0, third = 0;
    for (const auto& row : server->tableRows("public.wells")) {
        if (row.at("id")->getAs<std::int64_t>() == 1) first = row.at("depth")->getAs<double>();
        if (row.at("id")->getAs<std::int64_t>() == 3) third = row.at("depth")->getAs<double>();
    }
    EXPECT_EQ(first, 100.0);
    // Row 3 still has the depth it was created with, which is its id.
    EXPECT_EQ(third, 3.0);
    // The job ends before the test does, so that no task outlives it.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    // Lines can be recorded from the job's thread, so the list is read under the recorder's lock.
    std::lock_guard l(lines.mutex);
    ASSERT_EQ(lines.errors.size(), 1u);
    // Rows are counted from 1 for the user: model row 1 is "row 2". The key is added because the
    // row number changes with sorting.
    EXPECT_EQ(lines.errors[0], "Error while applying table manipulation. Message: row refused (row 2, id = 2)");
    Catalog::getInstance()->dropConnections();
}

// A write-back that "cancel all" stops before a pool thread takes it up ends as cancelled: the
// table view, disabled while the job is under way, takes input again, and the edits stay marked
// for the next apply.
TEST(TableWriteBackTest, ACancelBeforeTheJobRunsGivesTheTableBack) {
    const auto [server, records] = wellsTable(1);
    TableModel model(records, nullptr, false);
    TableManipulatorWidget widget;
    widget.setModel(&model, nullptr);
    ASSERT_TRUE(model.setData(model.index(0, model.GetColumnNumber("depth")), QStringLiteral("100")));
    QSignalSpy failed(&model, &TableModel::AsyncTaskFailed);
    {
        // The pool is held back until release() is called. The order of the next steps matters:
        // the job is queued, then cancelled, and only then may the thread take it up.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        model.ApplyChanges();
        EXPECT_FALSE(widget.tableView->isEnabled());
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // A cancelled job ends through the failure signal, the same one as a refused write, and that
    // is what the widget needs to be enabled again.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(widget.tableView->isEnabled());
    EXPECT_TRUE(model.getRecord(0)->isModified());
    // Both update calls are counted, so the sum of 0 shows that nothing was written by either way.
    EXPECT_EQ(server->callCount("UpdateTableValues") + server->callCount("UpdateTableValuesInternal"), 0);
    Catalog::getInstance()->dropConnections();
}

}  // namespace

namespace {

// A feature class's table writes its edited rows as the features' attribute values through the
// model's own job: the second feature's refusal stops the write-back and names the feature; the
// first is written and loses its marks, the others keep theirs.
TEST(FeatureTableWriteBackTest, ValuesReachTheFeaturesAndARefusedSecondRowStops) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.owner = admin->GetOwners()->front();
    auto p = boost::make_shared<ObjectPropertyDesc>();
    p->name = "depth";
    p->type = DataType::Double;
    definition.objectProperties["depth"] = p;
    const auto stored = admin->CreateFeatureClass(definition);
    KYR::Geometry::ClientGeometry geometry;
    geometry.vertices = {{0, 0, 0}, {1, 1, 1}};
    const Id commit = admin->BeginCommit("c");
    for (const char* name : {"w1", "w2", "w3"}) {
        geometry.name = name;
        admin->UploadNewFeature(geometry, *stored, commit, false);
    }
    // The model writes through the catalog's connection, whereas the loader below is handed its
    // connection directly.
    Catalog::getInstance()->setConnection(admin);
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    FeatureClassModel model(loadFeatureTable(admin, *stored, detailed), nullptr);
    model.setReadOnly(false);
    ASSERT_EQ(model.rowCount(), 3);
    const int depthColumn = model.GetColumnNumber("depth");
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(model.setData(model.index(r, depthColumn), QString::number(100 + r)));
    // Reads the depth back from the server instead of the model, finding the feature by its
    // geometry id. A NULL or missing value gives -1 and a feature that is not listed -2; the edits
    // are 100 and above, so neither can be taken for a written value.
    const auto storedDepth = [&](int row) {
        const Id id = model.GetDesc(model.index(row, 0))->getGeometryId();
        const auto listed = admin->ListFeatureData(*stored);
        for (const auto& data : *listed)
            if (data->feature->getGeometryId() == id) {
                const auto& cell = data->values.at("depth");
                return cell && !cell->isNullValue() ? cell->getAs<double>() : -1.0;
            }
        return -2.0;
    };
    int calls = 0;
    // Works as in the test for plain tables, on the call used for features. Two of the three runs
    // are used up by the first apply.
    server->failNext("UpdateObjectPropertyValues", [&calls] {
        if (++calls == 2) throw KYR::exceptions::PermissionDenied("row refused", 1);
    }, 3);
    ConsoleRecorder lines;
    QSignalSpy failed(&model, &TableModel::AsyncTaskFailed);
    model.ApplyChanges();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return failed.count() == 1; }));
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    // Feature tables must not go through the calls for plain tables, whichever of the two it would
    // be.
    EXPECT_EQ(server->callCount("UpdateTableValues") + server->callCount("UpdateTableValuesInternal"), 0);
    EXPECT_FALSE(model.getRecord(0)->isModified());
    EXPECT_TRUE(model.getRecord(1)->isModified());
    EXPECT_TRUE(model.getRecord(2)->isModified());
    EXPECT_EQ(storedDepth(0), 100.0);
    // The features were uploaded without a depth, so the rows that were not written are still NULL
    // on the server.
    EXPECT_EQ(storedDepth(1), -1.0);
    EXPECT_EQ(storedDepth(2), -1.0);
    {
        std::lock_guard l(lines.mutex);
        ASSERT_EQ(lines.errors.size(), 1u);
        // For a feature the message gives the geometry id in place of a key column, again with the
        // row counted from 1.
        EXPECT_EQ(lines.errors[0], "Error while applying table manipulation. Message: row refused (row 2, geometry id = " +
                                       std::to_string(model.GetDesc(model.index(1, 0))->getGeometryId()) + ")");
    }

    // Applied again, the outstanding rows are written.
    QSignalSpy succeeded(&model, &TableModel::AsyncTaskSucceded);
    // The function set up above has one run left. The counter goes from 2 to 3 there, so it does
    // not throw, and the later write runs without it.
    model.ApplyChanges();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return succeeded.count() == 1; }));
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(storedDepth(1), 101.0);
    EXPECT_EQ(storedDepth(2), 102.0);
    EXPECT_FALSE(model.getRecord(2)->isModified());
    Catalog::getInstance()->dropConnections();
}

}  // namespace

namespace {

// Sorts the children of one feature into tables by the text of their kind. Three children give two
// tables: the kinds are told apart by case, and a child without a kind is in neither.
TEST(ChildTableLoadingTest, OneTablePerKindUnknownKindsApartNullKindsLeftOut) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    FeatureClassDetailedDesc definition;
    definition.name = "profiles";
    definition.owner = admin->GetOwners()->front();
    for (const char* name : {"oname", "m_subfeature_kind"}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = DataType::Text;
        definition.objectProperties[name] = p;
    }
    const auto stored = admin->CreateFeatureClass(definition);
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    auto kind = boost::make_shared<SubfeatureKind>();
    kind->name = "horizon";
    // The kind is added to the local description after it was fetched. "horizon" is therefore the
    // one kind the class describes, and "Horizon" below is unknown to it.
    detailed->subfeatureKinds.push_back(kind);
    KYR::Geometry::ClientGeometry geometry;
    geometry.vertices = {{0, 0, 0}, {1, 1, 1}};
    const Id commit = admin->BeginCommit("c");
    // The geometry is used again for each upload, with just the name changed.
    const auto upload = [&](const std::string& name) {
        geometry.name = name;
        return admin->UploadNewFeature(geometry, *stored, commit, false);
    };
    const auto parent = upload("parent");
    const std::pair<const char*, const char*> children[] = {{"h1", "horizon"}, {"f1", "Horizon"}, {"n1", nullptr}};
    for (const auto& [name, childKind] : children) {
        const auto child = upload(name);
        // Parent and child are linked by geometry id, while the values a few lines below are keyed
        // by the id of the feature itself.
        server->setParentFeature(child->getGeometryId(), parent->getGeometryId());
        ObjectPropertyValues values;
        // A null pointer in the list becomes an empty boost::any, which is how a NULL value is
        // stored. An empty string would be a different thing, a kind with an empty name.
        values[child->getId()]["m_subfeature_kind"] = boost::make_shared<TableAttributeVal>(
            detailed->getObjectProperties().at("m_subfeature_kind"), childKind ? boost::any(std::string(childKind)) : boost::any());
        admin->UpdateObjectPropertyValues(*stored, values);
    }
    const auto tables = loadChildFeatureTables(admin, parent, detailed);
    ASSERT_EQ(tables.size(), 2u);  // "Horizon" and "horizon": kinds differing in case are apart
    const auto& known = tables.at("horizon");
    ASSERT_EQ(known.featureData.size(), 1u);
    EXPECT_EQ(known.featureData[0].feature->getName(), "h1");
    // Compares pointers: the tables share the description passed in, so the kind added to it above
    // is visible to the models built on them.
    EXPECT_EQ(known.detailedDesc, detailed);
    EXPECT_EQ(known.parentFeature, parent);
    ASSERT_EQ(known.records->size(), 1u);
    const auto& unknown = tables.at("Horizon");
    EXPECT_EQ(unknown.featureData.size(), 1u);
    // A kind the class does not describe is still a table of this parent that can be shown.
    EXPECT_EQ(unknown.detailedDesc, detailed);
    EXPECT_EQ(unknown.parentFeature, parent);
    EXPECT_EQ(unknown.subFeatureKind, "Horizon");
    // The kind is looked up in the class when the model is built. Not finding "Horizon" there must
    // not keep the table from being shown.
    EXPECT_NO_THROW(FeatureClassModel(unknown, nullptr));
}

}  // namespace
