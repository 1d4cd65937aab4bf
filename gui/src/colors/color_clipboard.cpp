/*
 * Copies the rows of a discrete value table into the clipboard dialog and, after OK, builds the
 * table anew from what the dialog holds. Colours travel through the colour helper in the chosen
 * notation, the three text columns through interpretation keys that address the cells in both
 * directions. Cancelling either prompt returns before the table is touched.
 */
#include "color_clipboard.h"

#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/prompter.h"

#include <QTableWidget>

namespace KYR::ClientGUI {

bool editDiscreteTableViaClipboard(QWidget* parent, QTableWidget* table,
                                   const std::function<ColorButton*(const QColor&)>& makeButton) {
    const auto schema = SelectColorSchema(parent);
    if (!schema) return false;
    ClipboardInserterDialog dialog(parent, false);
    auto* content = dialog.getMainWidget();
    ClipboardInserterColorHelper colors(content, *schema);
    colors.appendColumnInterpretation();
    const int value = content->addInterpretation(QObject::tr("Value"), true);
    const int label = content->addInterpretation(QObject::tr("Label"), false);
    const int order = content->addInterpretation(QObject::tr("Order"), false);
    content->refreshInterpretations();
    colors.ChangeInterpretation();
    for (int key : {label, value, order}) content->ChangeInterpretation(key, key);
    // An empty cell may have no item at all; it goes to the dialog as empty text.
    const auto text = [table](int row, int column) {
        const auto* item = table->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < table->rowCount(); ++row) {
        if (auto* button = qobject_cast<ColorButton*>(table->cellWidget(row, 0))) colors.setCellValue(row, button->getColor());
        content->setCellText(row, label, text(row, 2));
        content->setCellText(row, value, text(row, 1));
        content->setCellText(row, order, text(row, 3));
    }
    if (execDialog(dialog) != QDialog::Accepted) return false;
    // The count comes from the dialog, so the table grows or shrinks to the accepted rows.
    const int rows = content->rowCount();
    table->clearContents();
    table->setRowCount(rows);
    // With sorting on, filling the sort column could move a row midway, and its remaining cells
    // would land in another row.
    table->setSortingEnabled(false);
    for (int row = 0; row < rows; ++row) {
        table->setCellWidget(row, 0, makeButton(colors.getAt(row)));
        table->setItem(row, 1, new QTableWidgetItem(content->getCellText(row, value)));
        table->setItem(row, 2, new QTableWidgetItem(content->getCellText(row, label)));
        auto* orderItem = new QTableWidgetItem();
        // Stored as a number so that 10 sorts after 2; text that is no integer becomes 0.
        orderItem->setData(Qt::DisplayRole, content->getCellText(row, order).toInt());
        table->setItem(row, 3, orderItem);
    }
    table->setSortingEnabled(true);
    return true;
}

}  // namespace KYR::ClientGUI
