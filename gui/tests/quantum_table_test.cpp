// The quantum table: the rows that adding makes, reading them back in the order of the Order
// column, edits in place, and the rows that cannot be read back.

#include "kyr_gui/colors/quantum_table.h"

#include "kyr_gui/colors/color_button.h"

#include "kyr_api-3/console.h"
#include "console_recorder.h"

#include <QHeaderView>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientUtils::DCVQuantum;
using KYR::ClientUtils::DCVQuantumPtr;

// Opens the protected writer to the tests.
class Table : public DCVQuantumTable {
public:
    Table() {
        setColumnCount(4);
        setHorizontalHeaderLabels({"Order", "Label", "Value", "Color"});
    }
    using DCVQuantumTable::updateViewFromQuantum;
    ColorButton* button(int row) const { return qobject_cast<ColorButton*>(cellWidget(row, ColumnColor)); }
};

DCVQuantumPtr quantum(int order, const std::string& label, const std::string& value, KYR::Id id,
                      KYR::Utils::ColorRGBA color = {}) {
    DCVQuantumPtr q(new DCVQuantum());
    q->order = order;
    q->setLabel(label);
    q->setValue(value);
    q->id = id;
    q->color = color;
    return q;
}

// Records the console's debug lines while it lives.

TEST(DCVQuantumTableTest, ANewTableSelectsRowsAndSortsByOrderAndAnEmptyAddAppendsADefaultQuantum) {
    Table table;
    EXPECT_EQ(table.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(table.verticalHeader()->isHidden());
    EXPECT_TRUE(table.isSortingEnabled());
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    // An owner's further columns leave the rows sorted by order.
    Table wide;
    wide.setColumnCount(6);
    EXPECT_EQ(wide.horizontalHeader()->sortIndicatorSection(), 0);

    const auto empty = table.getQuantums();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    EXPECT_EQ(table.addQuantum(), 0);
    ASSERT_EQ(table.rowCount(), 1);
    ASSERT_TRUE(table.button(0));
    EXPECT_TRUE(table.button(0)->showsTransparency());
    const DCVQuantum defaults;
    const auto read = table.getQuantums();
    ASSERT_EQ(read->size(), 1u);
    const auto& q = *read->front();
    EXPECT_EQ(q.order, 0);
    EXPECT_EQ(q.getLabel(), "");
    EXPECT_EQ(q.getValue(), "");
    EXPECT_EQ(q.id, defaults.id);
    EXPECT_EQ(q.color, defaults.color);

    // The next empty add is ordered at its row.
    EXPECT_EQ(table.addQuantum(), 1);
    EXPECT_EQ(table.getQuantums()->back()->order, 1);

    // Emptied of rows, it reads back an empty list, not a null one.
    table.setRowCount(0);
    ASSERT_TRUE(table.getQuantums());
    EXPECT_TRUE(table.getQuantums()->empty());
}

TEST(DCVQuantumTableTest, QuantaReadBackInTheOrderOfTheOrderColumnWithEveryField) {
    Table table;
    const KYR::Utils::ColorRGBA red{1, 0, 0, 1}, green{0, 1, 0, 0.5f}, blue{0, 0, 1, 0.25f};
    EXPECT_EQ(table.addQuantum(-1, quantum(5, "five", "Sand", 50, red)), 0);
    EXPECT_EQ(table.addQuantum(-1, quantum(1, "one", "Clay", 10, green)), 1);
    // Inserted first, then sorted between the two: the requested row comes back.
    EXPECT_EQ(table.addQuantum(0, quantum(3, "thr\xc3\xa9" "e", "Silt", 30, blue)), 0);

    auto read = table.getQuantums();
    ASSERT_EQ(read->size(), 3u);
    struct Expected {
        int order;
        std::string label, value;
        KYR::Id id;
        KYR::Utils::ColorRGBA color;
    };
    const std::vector<Expected> expected{
        {1, "one", "Clay", 10, green}, {3, "thr\xc3\xa9" "e", "Silt", 30, blue}, {5, "five", "Sand", 50, red}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& q = *read->at(i);
        EXPECT_EQ(q.order, expected[i].order);
        EXPECT_EQ(q.getLabel(), expected[i].label);
        EXPECT_EQ(q.getValue(), expected[i].value);
        EXPECT_EQ(q.id, expected[i].id);
        EXPECT_NEAR(q.color.r, expected[i].color.r, 1e-3);
        EXPECT_NEAR(q.color.g, expected[i].color.g, 1e-3);
        EXPECT_NEAR(q.color.b, expected[i].color.b, 1e-3);
        EXPECT_NEAR(q.color.a, expected[i].color.a, 1e-3);
    }

    // Sorted by the label column, the rows read back in that order; sortByOrder restores it.
    table.sortByColumn(1, Qt::AscendingOrder);
    read = table.getQuantums();
    EXPECT_EQ(read->at(0)->getLabel(), "five");
    EXPECT_EQ(read->at(1)->getLabel(), "one");
    table.sortByOrder();
    read = table.getQuantums();
    EXPECT_EQ(read->at(0)->order, 1);
    EXPECT_EQ(read->at(2)->order, 5);

    // An order edited in place moves its row, and the colour button and texts move with it.
    table.item(0, DCVQuantumTable::ColumnOrder)->setData(Qt::EditRole, 9);
    table.item(2, DCVQuantumTable::ColumnLabel)->setText("nine?");
    read = table.getQuantums();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ(read->at(2)->order, 9);
    EXPECT_EQ(read->at(2)->getValue(), "Clay");
    EXPECT_EQ(read->at(2)->id, 10);
    EXPECT_NEAR(read->at(2)->color.g, 1.0, 1e-3);
    EXPECT_EQ(read->at(2)->getLabel(), "nine?");

    // A colour chosen on a row's button is read back.
    table.button(0)->setColor(QColor(10, 20, 30, 255), true);
    read = table.getQuantums();
    EXPECT_NEAR(read->at(0)->color.b, 30 / 255.0, 1e-3);
}

TEST(DCVQuantumTableTest, WritingAQuantumIntoARowReplacesItsCellsAndIgnoresOtherRowsAndEmptyQuanta) {
    Table table;
    table.addQuantum(-1, quantum(1, "a", "A", 1));
    table.addQuantum(-1, quantum(2, "b", "B", 2));
    table.updateViewFromQuantum(0, quantum(7, "z", "Z", 70, {0.5f, 0.5f, 0.5f, 1}));
    auto read = table.getQuantums();
    ASSERT_EQ(read->size(), 2u);
    // The new order sorted the row last; every cell of it went along.
    EXPECT_EQ(read->at(0)->getLabel(), "b");
    EXPECT_EQ(read->at(1)->order, 7);
    EXPECT_EQ(read->at(1)->getLabel(), "z");
    EXPECT_EQ(read->at(1)->getValue(), "Z");
    EXPECT_EQ(read->at(1)->id, 70);
    EXPECT_NEAR(read->at(1)->color.r, 0.5, 1e-2);

    for (int row : {-1, 2, 100}) table.updateViewFromQuantum(row, quantum(0, "x", "X", 0));
    table.updateViewFromQuantum(0, DCVQuantumPtr());
    read = table.getQuantums();
    EXPECT_EQ(read->at(0)->getLabel(), "b");
    EXPECT_EQ(read->at(1)->getLabel(), "z");
}

TEST(DCVQuantumTableTest, RowsThatCannotBeReadBack) {
    // An order that is not an integer names its cell.
    {
        Table table;
        table.addQuantum(-1, quantum(1, "a", "A", 1));
        table.addQuantum(-1, quantum(2, "b", "B", 2));
        table.setSortingEnabled(false);
        table.item(1, DCVQuantumTable::ColumnOrder)->setData(Qt::DisplayRole, QStringLiteral("two"));
        try {
            table.getQuantums();
            FAIL() << "no exception";
        } catch (const KYR::exceptions::KYRRuntimeException& base) {
            const auto* e = dynamic_cast<const QuantumInputInvalid*>(&base);
            ASSERT_TRUE(e);
            const QuantumInputInvalid copy(*e);
            EXPECT_EQ(copy.row, 1);
            EXPECT_EQ(copy.column, 0);
            EXPECT_STREQ(copy.what(), "Value in column Order is not an integer");
            EXPECT_EQ(copy.code, 1);
        }
        // A row without an order item is refused the same way.
        delete table.takeItem(1, DCVQuantumTable::ColumnOrder);
        EXPECT_THROW(table.getQuantums(), QuantumInputInvalid);
    }
    // A lost or unreadable id is replaced by a fresh one and logged at debug level.
    {
        ConsoleRecorder debug(ConsoleRecorder::withDebug());
        Table table;
        table.addQuantum(-1, quantum(1, "a", "A", 11));
        table.addQuantum(-1, quantum(2, "b", "B", 22));
        table.item(0, DCVQuantumTable::ColumnValue)->setData(Qt::UserRole, QVariant());
        table.item(1, DCVQuantumTable::ColumnValue)->setData(Qt::UserRole, QStringLiteral("x"));
        const auto read = table.getQuantums();
        ASSERT_EQ(read->size(), 2u);
        EXPECT_NE(read->at(0)->id, 11);
        EXPECT_NE(read->at(1)->id, 22);
        EXPECT_NE(read->at(0)->id, read->at(1)->id);
        EXPECT_EQ(read->at(0)->getValue(), "A");
        std::lock_guard l(debug.mutex);
        ASSERT_EQ(debug.debug.size(), 2u);
        EXPECT_EQ(debug.debug.front(), "KYR::ClientGUI::DCVQuantumTable::getQuantums()Invalid id stored.");
    }
}

TEST(DCVQuantumTableTest, RowsOutsideTheTableAreAppendedAndMissingColumnsAreAdded) {
    DCVQuantumTable bare;
    bare.setColumnCount(2);  // an owner that cut the columns
    EXPECT_EQ(bare.addQuantum(-1, quantum(4, "a", "A", 1)), 0);
    EXPECT_GE(bare.columnCount(), 4);
    EXPECT_EQ(bare.getQuantums()->front()->getLabel(), "a");

    Table table;
    table.addQuantum();
    for (int row : {5, -3}) {
        SCOPED_TRACE(row);
        const int before = table.rowCount();
        EXPECT_EQ(table.addQuantum(row, quantum(before + 10, "x", "X", before)), before);
        EXPECT_EQ(table.rowCount(), before + 1);
        EXPECT_EQ(table.getQuantums()->back()->order, before + 10);
    }
}

}  // namespace
