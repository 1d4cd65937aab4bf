#include "kyr_gui/colors/quantum_table.h"

#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/console.h"

#include <QHeaderView>

namespace KYR::ClientGUI {

QuantumInputInvalid::QuantumInputInvalid(int row, int column, const std::string& message)
    : KYRRuntimeException(message, 1), row(row), column(column) {}

DCVQuantumTable::DCVQuantumTable(QWidget* parent) : QTableWidget(parent) {
    // The four columns exist from the start: columns inserted before the sort column would move
    // the sort indicator off the Order column.
    setColumnCount(ColumnColor + 1);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    setSortingEnabled(true);
    horizontalHeader()->setSortIndicator(ColumnOrder, Qt::AscendingOrder);
}

int DCVQuantumTable::addQuantum(int row, ClientUtils::DCVQuantumPtr quantum) {
    // A row outside the table could not be inserted, and its items would be lost: append it.
    if (row < 0 || row > rowCount()) row = rowCount();
    // Items placed past the last column would be dropped by the table.
    if (columnCount() <= ColumnColor) setColumnCount(ColumnColor + 1);

    setSortingEnabled(false);
    insertRow(row);
    auto* order = new QTableWidgetItem();
    order->setData(Qt::DisplayRole, row);
    setItem(row, ColumnOrder, order);
    setItem(row, ColumnLabel, new QTableWidgetItem());
    setItem(row, ColumnValue, new QTableWidgetItem());
    auto* button = new ColorButton();
    button->setShowTransparency(true);
    setCellWidget(row, ColumnColor, button);

    if (!quantum) {
        quantum.reset(new ClientUtils::DCVQuantum());
        quantum->order = row;
    }
    updateViewFromQuantum(row, quantum);
    setSortingEnabled(true);
    return row;
}

void DCVQuantumTable::sortByOrder() { horizontalHeader()->setSortIndicator(ColumnOrder, Qt::AscendingOrder); }

void DCVQuantumTable::updateViewFromQuantum(int row, ClientUtils::DCVQuantumPtr quantum) {
    if (row < 0 || row >= rowCount() || !quantum) return;
    // Take every cell first: with sorting on, writing the order may move the row.
    QTableWidgetItem* order = item(row, ColumnOrder);
    QTableWidgetItem* label = item(row, ColumnLabel);
    QTableWidgetItem* value = item(row, ColumnValue);
    auto* button = qobject_cast<ColorButton*>(cellWidget(row, ColumnColor));
    if (label) label->setText(ToQString(quantum->getLabel()));
    if (value) {
        value->setText(ToQString(quantum->getValue()));
        value->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(quantum->id));
    }
    if (button) button->setColor(quantum->color, false);
    if (order) order->setData(Qt::DisplayRole, quantum->order);
}

ClientUtils::DCVQuantumListPtr DCVQuantumTable::getQuantums() {
    ClientUtils::DCVQuantumListPtr quanta(new std::vector<ClientUtils::DCVQuantumPtr>());
    for (int r = 0; r < rowCount(); ++r) {
        ClientUtils::DCVQuantumPtr quantum(new ClientUtils::DCVQuantum());
        bool ok = false;
        const QTableWidgetItem* order = item(r, ColumnOrder);
        if (order) quantum->order = order->data(Qt::DisplayRole).toInt(&ok);
        if (!ok) throw QuantumInputInvalid(r, ColumnOrder, "Value in column Order is not an integer");
        if (const QTableWidgetItem* label = item(r, ColumnLabel)) quantum->setLabel(ToStdString(label->text()));
        const QTableWidgetItem* value = item(r, ColumnValue);
        if (value) quantum->setValue(ToStdString(value->text()));
        if (const auto* button = qobject_cast<ColorButton*>(cellWidget(r, ColumnColor)))
            quantum->color = button->getColorRGBA();
        ok = false;
        if (value) quantum->id = value->data(Qt::UserRole).toLongLong(&ok);
        if (!ok) {
            Utils::Console::SendDebug("KYR::ClientGUI::DCVQuantumTable::getQuantums()Invalid id stored.");
            quantum->id = ClientUtils::DynamicColorValue::GetNewId();
        }
        quanta->push_back(quantum);
    }
    return quanta;
}

}  // namespace KYR::ClientGUI
