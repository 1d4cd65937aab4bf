/*
 * Shows, in a virtual table column, the constraint-table value that belongs to the key held in
 * another column of the same record. The column stores nothing itself: reading looks the key up in
 * the list of allowed entries, and editing writes the chosen entry's key back to the source cell.
 * The combo box offers those entries behind a leading null item and finds them again by key. Its
 * list can be read from the server first; until that has succeeded the box is disabled and not
 * marked as holding allowed values.
 */
#include "kyr_gui/tables/constrained_property_column.h"

#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/constrained_property_loader.h"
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
#include <QPointer>
#include <QTimer>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <memory>

#include "table_values.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;
using namespace table_values;

// ---- constrained-property columns ---------------------------------------------------------------

ConstrainedPropertyColumn::ConstrainedPropertyColumn(QString name_, ConstrainedObjectPropertyDescPtr property,
                                                     ConstrainedTableAttributeValListPtr values)
    : VirtualColumn(std::move(name_), false), constrainedValues(std::move(values)), propertyDesc(std::move(property)) {}

// Must run before the column is read or written, since the other methods use sourceRecordColumn.
// It counts columns of the record, not of the model; the two numberings are converted where they
// meet.
void ConstrainedPropertyColumn::onInserted() {
    if (!model || !propertyDesc) fail("invalid pointer");
    sourceRecordColumn = model->GetRecordColumnFromModelColumn(model->GetColumnNumber(propertyDesc->getName()));
}

// Returns an empty pointer for a null key, a missing list or a key the list doesn't hold; data()
// shows all three as NULL.
ConstrainedTableAttributeValPtr ConstrainedPropertyColumn::GetConstrainedTableAttributeValue(int row) const {
    if (!model) fail("invalid pointer");
    const auto value = model->data(sourceRecordColumn, row);
    // The library delivers the key cell of a constrained property as a plain value.
    if (!value) fail("Unexpected TableAttributeVal type in constrained column");
    const boost::any key = value->getBoostAny();
    if (key.empty() || !constrainedValues) return {};
    // Only the first key value of an entry is compared, and the first match wins: with keys 3, 7,
    // 7 a cell holding 7 gets the second entry. The search is linear and runs again for each role
    // that data() is asked for.
    for (const auto& entry : *constrainedValues)
        if (entry && !entry->keyValues.empty() && sameValue(entry->keyValues.front(), key)) return entry;
    return {};
}

// An edit lands in the source cell, so its state counts as this column's own.
bool ConstrainedPropertyColumn::isModified(int row) const {
    if (!model) return false;
    return model->getRecord(row)->isModified(sourceRecordColumn);
}

Qt::ItemFlags ConstrainedPropertyColumn::getFlags(int row) const { return VirtualColumn::getFlags(row) | Qt::ItemIsEditable; }

QVariant ConstrainedPropertyColumn::data(int role, int row) const {
    const auto entry = GetConstrainedTableAttributeValue(row);
    // Checked before anything else, because the colour and theme branches below take
    // values.front() unconditionally.
    const bool isNull = !entry || entry->values.empty() || entry->values.front().empty();
    if (isNull) return Record::RenderNULLValue(role);
    if (isModified(row)) {
        const QVariant modified = Record::RenderModifiedValue(role);
        // A role without a special rendering for modified cells falls through to the normal one.
        if (modified.isValid()) return modified;
    }
    // Stays null if the constraint table has no column of this name. The text is still shown then,
    // but no colours are.
    TableAttributeDescPtr field;
    if (propertyDesc) {
        const auto columns = propertyDesc->GetSourceColumns();
        if (auto it = columns->find(ToStdString(name)); it != columns->end()) field = it->second;
    }
    const bool colour = field && field->getType() == DataType::Color;
    switch (role) {
    case Qt::DisplayRole:
        // A failed conversion becomes text here, so the exception doesn't travel into the view
        // that asked for the cell.
        try {
            return ToQString(entry->ToString(0));
        } catch (const std::exception&) {
            return QStringLiteral("(NULL)");
        }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        // A colour field is painted in its own value, with a text colour chosen to contrast with
        // it. The cast needs exactly a ColorRGBA; anything else leaves the cell uncoloured.
        if (colour) {
            try {
                const QColor background = ColorRGBA2QColor(boost::any_cast<ColorRGBA>(entry->values.front()));
                return role == Qt::BackgroundRole ? background : ContrastTextColor(background);
            } catch (const boost::bad_any_cast&) {
                return QVariant();
            }
        }
        if (!field) return QVariant();
        // Any other field takes the current theme's colour for its value, as record cells do.
        try {
            const TableAttributeVal shown(field, entry->values.front());
            bool isDefault = true, matched = false;
            const auto themed = Catalog::getInstance()->getThemeValue(&shown, &isDefault, &matched);
            // Without a theme value that really matched, the empty variant leaves the colour to
            // the view.
            if (isDefault || !matched || !themed) return QVariant();
            return role == Qt::BackgroundRole ? Record::RenderBackgroundByTheme(themed) : Record::RenderTextColorByTheme(themed);
        } catch (const std::exception&) {
            return QVariant();  // no themes loaded
        }
    default: return QVariant();
    }
}

// Stores the key, not the shown text; the display follows because data() looks the entry up by
// that key. An empty entry, or one without keys, writes an invalid variant.
void ConstrainedPropertyColumn::SetConstrainedValue(int row, const ConstrainedTableAttributeValPtr& entry) {
    if (!model) fail("invalid pointer");
    QVariant value;
    if (entry && !entry->keyValues.empty()) {
        const auto keyDesc = model->getColumns()->at(std::size_t(sourceRecordColumn))->getDescription();
        const boost::any& key = entry->keyValues.front();
        // A key cell held as text (the server carries a constrained value as a string) takes the
        // key's text, whatever type the constraint table's key column has.
        value = keyDesc->getType() == DataType::Text ? QVariant(ToQString(TableAttributeVal(nullptr, key).ToString()))
                                                     : QVariantFromTableAttributeVal(TableAttributeVal(keyDesc, key));
    }
    // The index wants a model column, so the record column is mapped back, the reverse of
    // onInserted().
    model->setData(model->index(row, model->GetModelColumnFromRecordColumn(sourceRecordColumn)), value, Qt::EditRole);
}

ConstrainedPropertyValueComboBoxD::ConstrainedPropertyValueComboBoxD(QWidget* parent) : QComboBox(parent) {
    // The static makes the registration run once, when the first box is built.
    static const int registered =
        qRegisterMetaType<ConstrainedTableAttributeValPtr>("KYR::ClientUtils::ConstrainedTableAttributeValPtr");
    (void)registered;
    // Typing serves to search the list: NoInsert keeps typed text from becoming an item that has
    // no entry behind it. The box must be editable first, as only then does it have a completer to
    // set up.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    if (completer()) completer()->setCompletionMode(QCompleter::PopupCompletion);
}

void ConstrainedPropertyValueComboBoxD::setValues(const ConstrainedTableAttributeValListPtr& values) {
    clear();
    m_values = values;
    // The null item always sits at index 0 and carries no data, which currentEntry() turns into an
    // empty pointer.
    addItem(QIcon(), tr("<NULL>"), QVariant());
    if (!values) return;
    for (const auto& entry : *values) {
        // Skipped entries shift the rest: a list of A, null, B puts B at index 2. Entries are
        // therefore taken from the item data, not from m_values by index.
        if (!entry) continue;
        QString text;
        try {
            text = ToQString(entry->ToString(0));
        } catch (const std::exception&) {
            text = ToQString(entry->TableAttributeVal::ToString());
        }
        addItem(text, QVariant::fromValue(entry));
    }
}

// The search starts behind the null item and compares keys, so an equal entry from another list
// matches too. An empty entry or an unknown key selects index 0.
void ConstrainedPropertyValueComboBoxD::setCurrentValue(const ConstrainedTableAttributeValPtr& entry) {
    if (entry && !entry->keyValues.empty() && !entry->keyValues.front().empty()) {
        for (int i = 1; i < count(); ++i) {
            const auto candidate = itemData(i).value<ConstrainedTableAttributeValPtr>();
            if (candidate && !candidate->keyValues.empty() &&
                sameValue(candidate->keyValues.front(), entry->keyValues.front())) {
                setCurrentIndex(i);
                return;
            }
        }
    }
    setCurrentIndex(0);
}

// Also empty when nothing is selected, since the current data is invalid then.
ConstrainedTableAttributeValPtr ConstrainedPropertyValueComboBoxD::currentEntry() const {
    const QVariant data = currentData();
    if (!data.isValid() || !data.canConvert<ConstrainedTableAttributeValPtr>()) return {};
    return data.value<ConstrainedTableAttributeValPtr>();
}

// ---- allowed values of a cell editor ------------------------------------------------------------

namespace {
const char* const kAllowedValuesRead = "allowedValuesRead";
}  // namespace

void readAllowedValuesThen(QComboBox* box, const ConstrainedObjectPropertyDesc& property,
                           std::function<void(QComboBox*, const ConstrainedTableAttributeValListPtr&)> fill,
                           std::function<void(QComboBox*)> close) {
    // A placeholder only; it is cleared before the real entries are filled in.
    box->addItem(QCoreApplication::translate("AllowedValues", "Reading ..."));
    box->setEnabled(false);
    const QString name = ToQString(property.getName());
    const NetworkPtr connection = serverCallConnection();
    // Shared by both callbacks: the first stores the list, the second reads it after a successful
    // answer.
    auto values = std::make_shared<ConstrainedTableAttributeValListPtr>();
    QPointer<QComboBox> editor(box);
    // The first callback holds its own copy of the property, so the caller's reference need not
    // outlive this function.
    callServerThen(
        box, QCoreApplication::translate("AllowedValues", "Reading the allowed values of %1").arg(name),
        [connection, property = ConstrainedObjectPropertyDesc(property), values] {
            ConstrainedPropertyLoader loader;
            loader.setConnection(connection);
            *values = loader.getConstrainedPropertyValues(property);
        },
        [editor, values, name, fill = std::move(fill), close = std::move(close)](const ServerAnswer& answer) {
            // The editor may be destroyed before the answer arrives; then neither fill nor close
            // is called.
            if (!editor) return;
            if (answer.ok()) {
                editor->clear();
                fill(editor, *values);
                // Set after filling, so a slot triggered by the changing items still sees a box
                // without allowed values.
                editor->setProperty(kAllowedValuesRead, true);
                editor->setEnabled(true);
                return;
            }
            // Stopped or refused: the editor closes and the cell keeps its value. From the event
            // loop, so that a quick refusal closes an editor its view has taken up by then.
            QTimer::singleShot(0, editor, [editor, close] { close(editor); });
            // An answer that is not ok but carries no error closes the editor without a message.
            if (answer.error)
                showRefusal(QMessageBox::Warning, editor->window(),
                            QCoreApplication::translate("AllowedValues", "Reading the allowed values failed"),
                            FailureText{QCoreApplication::translate("AllowedValues", "The allowed values of %1 could not be read.")
                                            .arg(name),
                                        ToQString(answer.message())});
        });
}

// False for a null box, one still reading and one whose reading failed, so the placeholder can be
// told from a real choice.
bool holdsAllowedValues(const QComboBox* box) { return box && box->property(kAllowedValuesRead).toBool(); }

}  // namespace KYR::ClientGUI
