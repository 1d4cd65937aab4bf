/*
 * Gives cells of a constrained property a combo box holding the permitted values and leaves other
 * cells to Qt's standard editor. The view calls createEditor, then setEditorData to load the cell,
 * and setModelData to write the choice back. Each step maps the index to the source model and asks
 * for the constrained column again, so nothing is remembered between the calls.
 */
#include "kyr_gui/tables/feature_class_manipulator_delegate.h"

#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/utils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>

#include "table_values.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;
using namespace table_values;

// ---- delegate ---------------------------------------------------------------------------------

namespace {
// Removes one proxy level: an index of a sort/filter proxy becomes the index of the model below
// it, while an index of another model comes back unchanged.
QModelIndex toSource(const QModelIndex& index, const QAbstractItemModel* model) {
    if (auto* proxy = qobject_cast<const QSortFilterProxyModel*>(model)) return proxy->mapToSource(index);
    return index;
}
}  // namespace

FeatureClassManipulatorDelegate::FeatureClassManipulatorDelegate(FeatureClassModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

QWidget* FeatureClassManipulatorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                       const QModelIndex& index) const {
    const QModelIndex source = toSource(index, index.model());
    if (source.isValid() && m_model)
        if (auto cop = m_model->GetCOPColumn(source)) {
            auto* box = new ConstrainedPropertyValueComboBoxD(parent);
            box->setValues(cop->constrainedValues);
            return box;
        }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void FeatureClassManipulatorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QModelIndex source = toSource(index, index.model());
    auto* box = qobject_cast<ConstrainedPropertyValueComboBoxD*>(editor);
    // The cast gives null when createEditor fell back to the standard editor, and the base class
    // then loads the value.
    if (source.isValid() && m_model && box)
        if (auto cop = m_model->GetCOPColumn(source)) {
            // The column stores its values in source order, so the mapped row is needed: after
            // sorting, view row 0 may be source row 7.
            box->setCurrentValue(cop->GetConstrainedTableAttributeValue(source.row()));
            return;
        }
    QStyledItemDelegate::setEditorData(editor, index);
}

void FeatureClassManipulatorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                   const QModelIndex& index) const {
    const QModelIndex source = toSource(index, model);
    auto* box = qobject_cast<ConstrainedPropertyValueComboBoxD*>(editor);
    if (source.isValid() && box && m_model)
        if (auto cop = m_model->GetCOPColumn(source)) {
            // The choice goes straight to the column object with the source row, not through
            // setData of the model that was passed in.
            cop->SetConstrainedValue(source.row(), box->currentEntry());
            return;
        }
    QStyledItemDelegate::setModelData(editor, model, index);
}

}  // namespace KYR::ClientGUI
