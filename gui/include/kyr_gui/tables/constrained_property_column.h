#pragma once
// The constrained-property columns of feature tables (one field of a constraint table per
// column) and the drop-down list their cells are edited with.

#include "kyr_gui/tables/table_model.h"
#include "kyr_gui/tables/virtual_column.h"

#include "kyr_api-3/records.h"

#include <QComboBox>

#include <boost/shared_ptr.hpp>

#include <functional>

namespace KYR::ClientGUI {

/// One field of a constraint table, shown for the row that a record's key refers to.
class ConstrainedPropertyColumn : public VirtualColumn {
    Q_OBJECT
public:
    ConstrainedPropertyColumn(QString name, ClientUtils::ConstrainedObjectPropertyDescPtr property,
                              ClientUtils::ConstrainedTableAttributeValListPtr values);
    Qt::ItemFlags getFlags(int row) const override;
    QVariant data(int role, int row) const override;
    bool isModified(int row) const override;
    void onInserted() override;

    /// The constraint-table row the record of `row` refers to, or null.
    ClientUtils::ConstrainedTableAttributeValPtr GetConstrainedTableAttributeValue(int row) const;
    /// Writes the key of `entry` (NULL for none) into the record's key cell as an edit.
    void SetConstrainedValue(int row, const ClientUtils::ConstrainedTableAttributeValPtr& entry);

    ClientUtils::ConstrainedTableAttributeValListPtr constrainedValues;
    ClientUtils::ConstrainedObjectPropertyDescPtr propertyDesc;
    RecordColumn sourceRecordColumn = -1;
};
using ConstrainedPropertyColumnPtr = boost::shared_ptr<ConstrainedPropertyColumn>;

/// The drop-down list of a constrained-property cell; item 0 is the NULL choice.
class ConstrainedPropertyValueComboBoxD : public QComboBox {
    Q_OBJECT
public:
    explicit ConstrainedPropertyValueComboBoxD(QWidget* parent = nullptr);
    void setValues(const ClientUtils::ConstrainedTableAttributeValListPtr& values);
    void setCurrentValue(const ClientUtils::ConstrainedTableAttributeValPtr& entry);
    ClientUtils::ConstrainedTableAttributeValPtr currentEntry() const;

private:
    ClientUtils::ConstrainedTableAttributeValListPtr m_values;
};

/// Reads the allowed values of `property` for the cell editor `box` as a stoppable task, the editor
/// disabled with a "Reading ..." entry meanwhile: `fill` gets them and the editor is enabled; Stop
/// or a refusal (shown over the editor's window) closes the editor by `close`, run from the event
/// loop; the editor going drops the answer. The call runs over the catalog's thread connection.
void readAllowedValuesThen(QComboBox* box, const ClientUtils::ConstrainedObjectPropertyDesc& property,
                           std::function<void(QComboBox*, const ClientUtils::ConstrainedTableAttributeValListPtr&)> fill,
                           std::function<void(QComboBox*)> close);
/// Whether `box`, given to `readAllowedValuesThen`, holds the values read (not while it reads).
bool holdsAllowedValues(const QComboBox* box);

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::ConstrainedTableAttributeValPtr)
