/*
 * Shows the property model in a table, hides empty or inherited values on request, and gives each
 * cell an editor that fits its column, mode and data type. Views may sit on a proxy, so the
 * delegate first maps an index to the source model and works with that one from then on.
 * createEditor builds and mostly fills the editor, and setModelData reads it back and passes the
 * result to writeCell, which hands it to a callback or straight to the model. The value editors
 * remember whether their text is empty, because an emptied editor deletes the stored value instead
 * of writing a zero or a blank.
 */
#include "kyr_gui/model_tree/prova_view.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/tables/constrained_property_column.h"

#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QMetaProperty>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

/// The property value model behind a view index, and the index in it.
ProVaModel* sourceOf(const QModelIndex& index, QModelIndex* source) {
    // Looks through a single proxy. If another kind of model lies behind it, the result is null
    // and the delegate falls back to Qt's own behaviour.
    if (auto* proxy = qobject_cast<const QSortFilterProxyModel*>(index.model())) {
        *source = proxy->mapToSource(index);
        return qobject_cast<ProVaModel*>(proxy->sourceModel());
    }
    *source = index;
    // An index hands out its model as const, while the delegate has to write through it.
    return qobject_cast<ProVaModel*>(const_cast<QAbstractItemModel*>(index.model()));
}

DataType typeOfRow(const ProVaModel& model, const QModelIndex& source) {
    return TableAttributeDesc::DMStringToDType(model.getTypeNameOfRow(source));
}

}  // namespace

// ---- filter -----------------------------------------------------------------------------------------

ProVaViewFilterProxyModel::ProVaViewFilterProxyModel(QObject* parent, bool showEmptyValues, bool showInheritedValues)
    : QSortFilterProxyModel(parent), m_showEmpty(showEmptyValues), m_showInherited(showInheritedValues) {
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

// Descriptions always pass; in values mode, empty and inherited rows are filtered separately.
// Hiding inherited values while showing empty ones keeps the blank row of a property that has just
// an inherited value, since a blank row counts as own.
bool ProVaViewFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    auto* model = qobject_cast<ProVaModel*>(sourceModel());
    if (!model) return false;
    if (model->getMode() == ProVaModel::DescriptionsMode) return true;
    if (!m_showEmpty) {
        if (sourceRow < 0 || sourceRow >= model->rowCount()) return false;
        const QModelIndex row = model->index(sourceRow, 0);
        // An unsaved row passes even without a value, or it would vanish before the user could
        // fill it in.
        if (!model->rowHasValue(sourceRow) && !model->isUnsavedRow(row)) return false;
    }
    if (m_showInherited) return true;
    return model->isOwnRow(model->index(sourceRow, 0));
}

// ---- view -------------------------------------------------------------------------------------------

ManageProVaView::ManageProVaView(QWidget* parent) : QTableView(parent) {
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

// Collects the owner names for the owner box. They are read at this moment, so a proxy must have
// its source model before it is set here.
void ManageProVaView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    resizeColumnsToContents();
    m_ownerNames.clear();
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(model);
    auto* source = proxy ? qobject_cast<ProVaModel*>(proxy->sourceModel()) : qobject_cast<ProVaModel*>(model);
    // A null owner still adds a blank name. The position in this list is what the owner box sends
    // back, so it has to match the position in the model's owner list.
    if (source && source->getOwners())
        for (const auto& owner : *source->getOwners()) m_ownerNames << (owner ? ToQString(owner->getName()) : QString());
}

// ---- delegate ---------------------------------------------------------------------------------------

ProVaItemDelegate::ProVaItemDelegate(QObject* parent) : QItemDelegate(parent) {}

// Chooses the editor by source column, then by mode and data type. In values mode the editor is
// also filled here, because setEditorData leaves it alone.
QWidget* ProVaItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QModelIndex s;
    ProVaModel* model = sourceOf(index, &s);
    if (!model) return QItemDelegate::createEditor(parent, option, index);
    const int column = s.column();
    const bool constrained = model->isConstrainedRow(s.row());
    // A null editor tells Qt not to open one: name and type of a constrained row come from its
    // source column and cannot be edited.
    if (constrained && (column == 0 || column == 1)) return nullptr;
    if (column == 0) {
        auto* edit = new QLineEdit(parent);
        edit->setValidator(new NameValidator(QRegularExpression(QStringLiteral("[0-9/a-z/A-Z/_/#/$/%]*")), parent));
        return edit;
    }
    if (column == 1) {
        auto* box = new QComboBox(parent);
        box->setEditable(false);
        box->addItems({QStringLiteral("bool"), QStringLiteral("int"), QStringLiteral("double"), QStringLiteral("text")});
        box->installEventFilter(const_cast<ProVaItemDelegate*>(this));
        return box;
    }
    if (column == 2 && model->getMode() == ProVaModel::ValuesMode) {
        // The edit role supplies a starting value for a row that has none yet, so the editors
        // below need no case for it.
        const QVariant start = model->data(s, Qt::EditRole);
        if (constrained) {
            auto* box = new QComboBox(parent);
            const DiVaPropertyDescPtr desc = model->getPropertyDescOfRow(s);
            const auto* part = dynamic_cast<const TableConstrainedAttributeDesc*>(desc.get());
            const auto item = model->getItem(s);
            // A negative column index is read as 0, as typedValue does, so the box lists the same
            // column that the cell shows.
            const int at = item && item->description ? std::max(0, item->description->getColIndex()) : 0;
            if (part) {
                const ConstrainedObjectPropertyDesc property(ObjectPropertyDesc(*desc), *part);
                const QString current = start.toString();
                // The delegate may be destroyed before the reading ends, so the failure callback
                // checks this pointer before it asks for the box to be closed.
                QPointer<ProVaItemDelegate> self(const_cast<ProVaItemDelegate*>(this));
                readAllowedValuesThen(
                    box, property,
                    [at, current](QComboBox* filled, const ConstrainedTableAttributeValListPtr& allowed) {
                        for (const auto& value : allowed ? *allowed : ConstrainedTableAttributeValListPtr::element_type()) {
                            if (!value) continue;
                            const QString text = ToQString(value->ToString(at));
                            TableAttributeVal key;
                            // The first key value alone identifies the table row.
                            if (!value->getKeyValues().empty()) key.value = value->getKeyValues().front();
                            // The item shows the column's text and carries the key as its data. A
                            // row shown as "Berlin" with key 17 is displayed as "Berlin", but
                            // setModelData writes "17", which planValueWrite turns back into a
                            // number.
                            filled->addItem(text, ToQString(key.ToString()));
                            if (text == current) filled->setCurrentIndex(filled->count() - 1);
                        }
                    },
                    [self](QComboBox* reading) {
                        if (self) emit self->closeEditor(reading, QAbstractItemDelegate::NoHint);
                    });
            }
            return box;
        }
        switch (typeOfRow(*model, s)) {
        case DataType::Bool: {
            auto* edit = new ProVaLineEdit(parent, true);
            edit->setText(start.toString());
            return edit;
        }
        // The server keeps integer properties as 64-bit integers: a description made as "int"
        // comes back as such, and its values are edited as integers all the same.
        case DataType::Int32:
        case DataType::Int64: {
            auto* box = new ProVaIntSpinBox(parent);
            // The spin box holds an int, so a larger stored number is cut to the limit: 5000000000
            // appears as 2147483647.
            box->setValue(int(std::clamp<qlonglong>(start.toLongLong(), std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max())));
            return box;
        }
        case DataType::Float:
        case DataType::Double: {
            // Both floating types share one editor; the flag narrows its range and decimals for
            // Float.
            auto* box = new ProVaDoubleSpinBox(parent, typeOfRow(*model, s) == DataType::Float);
            box->setValue(start.toDouble());
            return box;
        }
        case DataType::Text: {
            auto* edit = new ProVaLineEdit(parent, false);
            edit->setText(start.toString());
            return edit;
        }
        default: return QItemDelegate::createEditor(parent, option, s);
        }
    }
    if (column == 2) {
        auto* box = new QComboBox(parent);
        box->setEditable(false);
        // The names come from the view, so the delegate must have the ManageProVaView as its
        // parent. With another parent the box stays empty.
        if (auto* view = qobject_cast<ManageProVaView*>(this->parent())) box->addItems(view->ownerNames());
        box->installEventFilter(const_cast<ProVaItemDelegate*>(this));
        return box;
    }
    return QItemDelegate::createEditor(parent, option, index);
}

// Qt calls this when an editor opens and again when the data of its cell changes. Leaving value
// editors untouched therefore also keeps what the user has typed so far.
void ProVaItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    QModelIndex s;
    ProVaModel* model = sourceOf(index, &s);
    if (model && s.column() == 1) {
        if (auto* box = qobject_cast<QComboBox*>(editor)) box->setCurrentIndex(0);
        return;
    }
    if (model && s.column() == 2) {
        if (model->getMode() == ProVaModel::ValuesMode) return;  // filled when made
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            const int at = box->findText(ToQString(model->getOwnerNameOfRow(s)), Qt::MatchExactly);
            // An owner that is not in the list selects the first entry.
            box->setCurrentIndex(at >= 0 ? at : 0);
            return;
        }
    }
    QItemDelegate::setEditorData(editor, index);
}

// Reads the editor back by the same column and mode rules that createEditor used to build it.
// Everything is written with the source index, never the view's.
void ProVaItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* viewModel, const QModelIndex& index) const {
    QModelIndex s;
    ProVaModel* model = sourceOf(index, &s);
    if (!model || !viewModel) {
        QItemDelegate::setModelData(editor, viewModel, index);
        return;
    }
    const int column = s.column();
    if (column == 0) {
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            // An empty name is dropped without a message and the old one stays.
            if (!edit->text().isEmpty()) writeCell(*model, s, edit->text());
            return;
        }
    } else if (column == 1) {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // Goes straight to the model, because a type is merely noted in an unsaved row and
            // there is no server write for a callback to take over.
            model->setData(s, box->currentText(), Qt::EditRole);
            return;
        }
    } else if (column == 2 && model->getMode() == ProVaModel::ValuesMode) {
        if (model->isConstrainedRow(s.row())) {
            // Nothing is chosen while the table's rows are still read.
            if (auto* box = qobject_cast<QComboBox*>(editor); holdsAllowedValues(box))
                writeCell(*model, s, box->currentData());
            return;
        }
        // A spin box still reports a number after its text was cleared, so the editors' own empty
        // flag is asked. An editor of another class counts as not empty.
        auto emptied = [editor] {
            if (auto* e = qobject_cast<ProVaLineEdit*>(editor)) return e->isEmpty();
            if (auto* e = qobject_cast<ProVaIntSpinBox*>(editor)) return e->isEmpty();
            if (auto* e = qobject_cast<ProVaDoubleSpinBox*>(editor)) return e->isEmpty();
            return false;
        };
        switch (typeOfRow(*model, s)) {
        case DataType::Bool:
            // The empty variant makes the model delete the own value. This test has to come first,
            // since an empty text would otherwise be read as true by setBooleanValue.
            if (emptied()) writeCell(*model, s, QVariant());
            else if (auto* e = qobject_cast<ProVaLineEdit*>(editor)) writeCell(*model, s, e->booleanValue());
            return;
        case DataType::Int32:
        case DataType::Int64:
        case DataType::Float:
        case DataType::Double:
        case DataType::Text:
            // What the editor shows, as Qt's delegate takes it (the editor's user property).
            writeCell(*model, s, emptied() ? QVariant() : editor->metaObject()->userProperty().read(editor));
            return;
        default: throw ex::UnregisteredType("type \"KYR::DataType\" not registered.", 1);
        }
    } else if (column == 2) {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // The index in the box is the owner's position in the model's list, which
            // planDescriptionEdit expects.
            writeCell(*model, s, box->currentIndex());
            return;
        }
    }
    QItemDelegate::setModelData(editor, viewModel, index);
}

// With a callback set, the write is entirely its business and the model is not called here. It
// receives the source index, so it must not map it again.
void ProVaItemDelegate::writeCell(QAbstractItemModel& model, const QModelIndex& source, const QVariant& value) const {
    if (m_writeCell) m_writeCell(source, value);
    else model.setData(source, value, Qt::EditRole);
}

void ProVaItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// ---- editors ----------------------------------------------------------------------------------------

ProVaIntSpinBox::ProVaIntSpinBox(QWidget* parent) : QSpinBox(parent) {
    // The range is symmetric, so the lowest int, one below -2147483647, cannot be entered.
    setRange(-2147483647, 2147483647);
    // The text signal notices that the field was cleared, which the number alone cannot tell; a
    // new value sets the flag back.
    connect(lineEdit(), &QLineEdit::textChanged, this, qOverload<const QString&>(&ProVaIntSpinBox::checkIfEmpty));
    connect(this, qOverload<int>(&QSpinBox::valueChanged), this, qOverload<int>(&ProVaIntSpinBox::checkIfEmpty));
}
void ProVaIntSpinBox::checkIfEmpty(const QString& text) { m_empty = text.isEmpty(); }
void ProVaIntSpinBox::checkIfEmpty(int) { m_empty = false; }

ProVaDoubleSpinBox::ProVaDoubleSpinBox(QWidget* parent, bool isFloat) : QDoubleSpinBox(parent) {
    if (isFloat) {
        // Qt's defaults are two decimals and a range from 0 to 99.99, with which a stored 123.456
        // would appear as 99.99. Decimals and range are therefore both set before createEditor
        // puts the value in.
        setDecimals(6);
        setRange(-double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max()));
    } else {
        setDecimals(15);
        setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    }
    setSingleStep(0.1);
    connect(lineEdit(), &QLineEdit::textChanged, this, qOverload<const QString&>(&ProVaDoubleSpinBox::checkIfEmpty));
    connect(this, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            qOverload<double>(&ProVaDoubleSpinBox::checkIfEmpty));
}
void ProVaDoubleSpinBox::checkIfEmpty(const QString& text) { m_empty = text.isEmpty(); }
void ProVaDoubleSpinBox::checkIfEmpty(double) { m_empty = false; }

ProVaLineEdit::ProVaLineEdit(QWidget* parent, bool isBoolean) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &ProVaLineEdit::checkIfEmpty);
    if (!isBoolean) return;
    // Full words and their first letters are accepted in all lower or all upper case. "t" and
    // "true" are complete, "tr" is merely on the way there, and "Tr" is refused.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(t(rue|)|f(alse|)|T(RUE|)|F(ALSE|)|0|1|y(es|)|n(o|)|Y(ES|)|N(O|))")), parent));
    auto* completer = new QCompleter(
        QStringList{QStringLiteral("false"), QStringLiteral("true"), QStringLiteral("0"), QStringLiteral("1"),
                    QStringLiteral("yes"), QStringLiteral("no")},
        this);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    setCompleter(completer);
    // Connected in the constructor, so the text that createEditor sets afterwards already updates
    // m_boolean, even if the user types nothing.
    connect(this, &QLineEdit::textChanged, this, &ProVaLineEdit::setBooleanValue);
}
void ProVaLineEdit::checkIfEmpty(const QString& text) { m_empty = text.isEmpty(); }
void ProVaLineEdit::setBooleanValue(const QString& text) {
    // Every accepted spelling of false contains an f, an n or a 0, and none of true does: "no",
    // "F" and "0" give false, "yes", "T" and "1" give true. The test also works while a word is
    // half typed.
    m_boolean = !(text.contains(QLatin1Char('f'), Qt::CaseInsensitive) ||
                  text.contains(QLatin1Char('n'), Qt::CaseInsensitive) || text.contains(QLatin1Char('0')));
}

QValidator::State NameValidator::validate(QString& input, int& pos) const {
    // Empty input is accepted whatever the pattern says, so the editor can be closed with no text;
    // setModelData then ignores it.
    if (input.isEmpty()) return Acceptable;
    return QRegularExpressionValidator::validate(input, pos);
}

}  // namespace KYR::ClientGUI
