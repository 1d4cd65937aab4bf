#pragma once
// A table of the quanta of a discrete theme, one per row (order, label, value, colour), edited in
// place and read back as quantum records. The owner sets up the columns and their headers.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"

#include <QTableWidget>

namespace KYR::ClientGUI {

/// A row of the quantum table that cannot be read back: the cell and why.
class QuantumInputInvalid : public exceptions::KYRRuntimeException {
public:
    QuantumInputInvalid(int row, int column, const std::string& message);
    int row;
    int column;
};

/// Columns: 0 order (an integer), 1 label, 2 value (its user data holds the quantum's id),
/// 3 a colour button. The owner gives the table these columns before the first row is added.
class DCVQuantumTable : public QTableWidget {
    Q_OBJECT
public:
    explicit DCVQuantumTable(QWidget* parent = nullptr);

    enum Column { ColumnOrder = 0, ColumnLabel = 1, ColumnValue = 2, ColumnColor = 3 };

public slots:
    /// Inserts a row at `row` (-1 appends) showing `quantum`, or a new quantum ordered at the row;
    /// returns the row requested (sorting may move it afterwards).
    int addQuantum(int row = -1, ClientUtils::DCVQuantumPtr quantum = {});
    /// Sorts the rows by their order, ascending.
    void sortByOrder();
    /// The quanta of all rows, in the rows' current order; throws `QuantumInputInvalid` for an
    /// order that is not an integer.
    ClientUtils::DCVQuantumListPtr getQuantums();

protected:
    /// Shows `quantum` in an existing row; other rows and empty quanta are ignored.
    void updateViewFromQuantum(int row, ClientUtils::DCVQuantumPtr quantum);
};

}  // namespace KYR::ClientGUI
