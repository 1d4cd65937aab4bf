#pragma once
// Bulk editing of the discrete value tables of the colour-map and theme editors (columns Color,
// Value, Label, Order) through the clipboard dialog.

#include <QColor>

#include <functional>

class QTableWidget;
class QWidget;

namespace KYR::ClientGUI {

class ColorButton;

/// Asks for a colour notation, shows the rows in the clipboard dialog and, when it is accepted,
/// rebuilds the table from the dialog's rows (colour buttons from `makeButton`). False when the
/// user cancelled and the table is unchanged.
bool editDiscreteTableViaClipboard(QWidget* parent, QTableWidget* table,
                                   const std::function<ColorButton*(const QColor&)>& makeButton);

}  // namespace KYR::ClientGUI
