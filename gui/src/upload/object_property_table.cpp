// The object property table of the upload wizard: editors per data type, typed commits in the C
// number format, and the offer to add an unknown value to the matching theme, stored in a task.

#include "kyr_gui/upload/object_property_table.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/tables/constrained_property_column.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/constrained_property_loader.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/object_value_text.h"

#include <boost/make_shared.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QPointer>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
namespace ex = KYR::exceptions;

namespace {

/// The texts of the allowed values an editor of a constrained property read, by position.
const char* const kAllowedValues = "allowedValues";

const char* const kNoDescription = "ObjectPropertyMatchDelegate: A TableAttributeDesc could not be casted to ObjectPropertyDesc";

// Decides which cells get typed handling: the result is null for another column, a row that is
// neither FCProperty nor MatchedProperty, a row without a value, or a description that is no
// ObjectPropertyDesc. A null result sends createEditor and setModelData to Qt's default handling,
// so both must ask here before they use the description.
ObjectPropertyDescPtr descriptionOf(const ObjectPropertyMatchModel* model, const QModelIndex& index) {
    if (!model || !model->isValueColumn(index)) return {};
    const int type = model->getUserData(index, ObjectPropertyMatchModel::RowTypeRole).toInt();
    if (type != ObjectPropertyMatchModel::FCProperty && type != ObjectPropertyMatchModel::MatchedProperty) return {};
    const auto value = model->getFCValue(index);
    return value ? boost::dynamic_pointer_cast<ObjectPropertyDesc>(value->getDesc()) : ObjectPropertyDescPtr();
}

/// A whole number or floating-point text in the C format; nothing when it is not one entirely.
template <typename T>
std::optional<T> parse(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // is compared too: "12abc" read as int gives 12 with ptr at "a" and is refused, as is "1,5"
    // read as double. A number outside the range of T sets ec.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Does not return, so callers may dereference their optional right after the check.
[[noreturn]] void castError(const std::string& text, const char* type) {
    throw ex::KYRCastError("Cast error from \"" + text + "\" to \"" + type + "\".", 4);
}

// The truth value a cell's text names, read as the upload reads it (true/false, yes/no, 1/0 and
// their first letters, in any case). Nothing for other texts.
std::optional<bool> truthOf(const std::string& text) {
    try {
        const boost::any value = objectValueFromText(text, DataType::Bool, std::string());
        // The pointer form of any_cast gives null for an empty or differently typed value instead
        // of throwing, so such a result also ends as nothing.
        if (const bool* truth = boost::any_cast<bool>(&value)) return *truth;
    } catch (const ex::BadCast&) {
    }
    return std::nullopt;
}

// Throws when the catalog has no themes model, so callers use the reference without a check of
// their own.
ThemesModel& themes() {
    auto model = Catalog::getInstance()->getThemesModel();
    if (!model) throw ex::KYRRuntimeException("invalid pointer", 1);
    return *model;
}

/// A theme that could not be read, in the words of the window; the technical text below.
void tellThemeNotRead(QWidget* parent, const QString& label, const std::string& detail) {
    askUser(QMessageBox::Critical, parent, QObject::tr("Reading failed"), QObject::tr("The theme %1 could not be read.").arg(label),
            QMessageBox::Ok, QMessageBox::NoButton, QString(), ToQString(detail));
}

}  // namespace

ObjectPropertyMatchDelegate::ObjectPropertyMatchDelegate(ObjectPropertyMatchModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

// Reads the text the cell displays, in the local 8-bit encoding. An index outside the value column
// or with a row type outside 0 to 2 throws, and a missing model counts as type -1; callers
// therefore make sure of the cell first, through descriptionOf or a row found by name.
std::string ObjectPropertyMatchDelegate::getObjPropertyValue(const QModelIndex& index) const {
    const int type = m_model ? m_model->getUserData(index, ObjectPropertyMatchModel::RowTypeRole).toInt() : -1;
    if (!m_model || !m_model->isValueColumn(index) || type < 0 || type > 2)
        throw ex::KYRRuntimeException("index is not referencing an object property ", 1);
    return m_model->data(index, Qt::DisplayRole).toString().toLocal8Bit().toStdString();
}

// The constrained case is tested before the data type, so a constrained truth value gets a combo
// box and not a check box. setEditorData and setModelData rely on the same order to know which
// widget they are handed; a change here must be made there as well.
QWidget* ObjectPropertyMatchDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const {
    const auto desc = descriptionOf(m_model, index);
    if (!desc) {
        Console::SendDebug(kNoDescription);
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    if (desc->isConstrained()) {
        // The combo box may be returned while still empty, since its values are filled in by a
        // callback. Its current text is read now because the callback no longer has the index.
        auto* combo = new QComboBox(parent);
        if (const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(desc.get()))
            readAllowedValues(combo, *constrained, getObjPropertyValue(index));
        return combo;
    }
    switch (desc->getType()) {
    case DataType::Bool: {
        auto* box = new QCheckBox(parent);
        // A text that names no truth value, such as the placeholder for mixed values, opens
        // unchecked.
        box->setChecked(truthOf(getObjPropertyValue(index)).value_or(false));
        return box;
    }
    case DataType::Serial:
    case DataType::Int32: {
        auto* edit = new QLineEdit(parent);
        // The validator is a child of the line edit and is deleted with it.
        edit->setValidator(new QIntValidator(edit));
        return edit;
    }
    case DataType::Float:
    case DataType::Double: {
        auto* edit = new QLineEdit(parent);
        auto* validator = new QDoubleValidator(edit);
        // The validator must use the number format that parse reads at commit. Under a locale with
        // a decimal comma it would let "1,5" through, and parse would then refuse it.
        validator->setLocale(QLocale::c());
        edit->setValidator(validator);
        return edit;
    }
    // Int64 comes here as well as text: QIntValidator covers int alone, so the range of a 64-bit
    // number is checked at commit by parse.
    default: break;
    }
    auto* edit = new QLineEdit(parent);
    if (isThemeActive()) {
        const auto& theme = m_theme;
        // The labels are suggestions and do not restrict the input. A value outside them can still
        // be committed and then leads to the question in askToExtendTheme.
        if (theme->getType() == DYNAMIC_DISCRETE) {
            QStringList labels;
            for (const auto& value : theme->values())
                if (value) labels << ToQString(value->getLabel());
            auto* completer = new QCompleter(labels, edit);
            completer->setCaseSensitivity(Qt::CaseInsensitive);
            edit->setCompleter(completer);
        }
    }
    return edit;
}

void ObjectPropertyMatchDelegate::readAllowedValues(QComboBox* combo, const ConstrainedObjectPropertyDesc& property,
                                                    const std::string& current) const {
    // The answer may arrive after the delegate is gone, hence the guarded pointer. The const_cast
    // is needed because createEditor is const while closeEditor is a signal of the non-const
    // object. The current text is captured by value, as the caller's string is a temporary.
    QPointer<ObjectPropertyMatchDelegate> self(const_cast<ObjectPropertyMatchDelegate*>(this));
    readAllowedValuesThen(
        combo, property, [current](QComboBox* box, const auto& values) { fillAllowedValues(box, values, current); },
        [self](QComboBox* box) {
            if (self) emit self->closeEditor(box, QAbstractItemDelegate::NoHint);
        });
}

// Keeps three things in step: the item's place, the position stored as its data, and the list kept
// as a property of the combo box. For the values "A", "B", "C" and the current text "B" the item
// data are 0, 1 and 2, index 1 is chosen, and the property holds the same three texts.
// setModelData uses the item data as an index into that list.
void ObjectPropertyMatchDelegate::fillAllowedValues(QComboBox* combo, const ConstrainedTableAttributeValListPtr& values,
                                                    const std::string& current) {
    QStringList texts;
    int chosen = -1;
    for (const auto& value : values ? *values : std::vector<ConstrainedTableAttributeValPtr>()) {
        // A null value becomes an empty text instead of being skipped, so it still takes a
        // position. When two values have the same text, the later one is chosen.
        const std::string text = value ? value->TableAttributeVal::ToString() : std::string();
        if (text == current) chosen = texts.size();
        combo->addItem(ToQString(text), texts.size());
        texts << ToQString(text);
    }
    if (chosen >= 0) combo->setCurrentIndex(chosen);
    combo->setProperty(kAllowedValues, texts);
}

void ObjectPropertyMatchDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // A truth value opens as what its text means ("no" unchecked), not as Qt reads a text.
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        const auto desc = descriptionOf(m_model, index);
        // Constrained properties are left out because their editor is a combo box. A text that
        // names no truth value goes on to Qt's handling below.
        if (desc && !desc->isConstrained() && desc->getType() == DataType::Bool)
            if (const auto truth = truthOf(getObjPropertyValue(index))) {
                box->setChecked(*truth);
                return;
            }
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Turns the editor's content into a value of the property's type, writes it to the model and then
// offers to extend the theme. A text that does not parse throws before setData, so the cell keeps
// its value; the early returns write nothing and skip the theme question too.
void ObjectPropertyMatchDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    const auto desc = descriptionOf(m_model, index);
    if (!desc) {
        Console::SendDebug(kNoDescription);
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    std::string committed;
    if (desc->isConstrained()) {
        auto* combo = qobject_cast<QComboBox*>(editor);
        if (!combo) return;
        // The values the editor read when it opened; none while it still reads them.
        if (!holdsAllowedValues(combo)) return;
        const QStringList allowed = combo->property(kAllowedValues).toStringList();
        // The item data is the position given in fillAllowedValues, and it must lie within the
        // stored list before it is used as an index.
        const int position = combo->currentData(Qt::UserRole).toInt();
        if (position < 0 || position >= allowed.size())
            throw std::out_of_range("The chosen value is not among the allowed values.");
        committed = ToStdString(allowed[position]);
        model->setData(index, allowed[position], Qt::EditRole);
    } else {
        const auto type = desc->getType();
        auto* edit = qobject_cast<QLineEdit*>(editor);
        // A check box is no line edit, so its text and the committed text stay empty;
        // askToExtendTheme then takes the truth value from the model.
        const std::string text = edit ? ToStdString(edit->text()) : std::string();
        committed = text;
        const bool numeric = type == DataType::Float || type == DataType::Double || type == DataType::Int64 ||
                             type == DataType::Int32 || type == DataType::Serial;
        if (numeric) {
            // An emptied field or the untouched placeholder for mixed values means no change: the
            // numbers behind the cell stay as they are.
            if (!edit || text.empty() || ToQString(text) == ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER) return;
            if (type == DataType::Float) {
                // Parsed as float first so that the range of float applies: "1e39" is refused
                // although a double could hold it. The value is widened only afterwards, for the
                // model.
                const auto v = parse<float>(text);
                if (!v) castError(text, "float");
                model->setData(index, double(*v), Qt::EditRole);
            } else if (type == DataType::Double) {
                const auto v = parse<double>(text);
                if (!v) castError(text, "double");
                model->setData(index, *v, Qt::EditRole);
            } else if (type == DataType::Int64) {
                const auto v = parse<long>(text);
                if (!v) castError(text, "long");
                // QVariant has no constructor for long, so the number is passed as qlonglong.
                model->setData(index, qlonglong(*v), Qt::EditRole);
            } else {
                // Reached for Int32 and Serial, the two numeric types left.
                const auto v = parse<int>(text);
                if (!v) castError(text, "int");
                model->setData(index, *v, Qt::EditRole);
            }
        } else if (type == DataType::Text) {
            // Without this return, closing the editor untouched would store the placeholder itself
            // as the text.
            if (edit && ToQString(text) == ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER) return;
            QStyledItemDelegate::setModelData(editor, model, index);
        } else {
            // Truth values come here: Qt writes the editor's user property, which for a check box
            // is its checked state.
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }
    // Must follow setData, because a truth value is read back from the model for the question.
    if (isThemeActive()) askToExtendTheme(desc, committed);
}

// Goes on only for a discrete theme whose match pattern fits the property's name and which has no
// colour of its own for the value. On Yes the path leads through editThemeWhenRead to editTheme.
void ObjectPropertyMatchDelegate::askToExtendTheme(const ObjectPropertyDescPtr& desc, const std::string& committed) const {
    // The copy keeps this theme alive while the question is open, even if m_theme is replaced
    // meanwhile.
    const auto theme = m_theme;
    // The model shows a typed value after its next refresh: the committed text is the value (a
    // check box commits its state, which the model shows at once).
    std::string value = committed;
    if (value.empty() && desc && desc->getType() == DataType::Bool) {
        const int row = m_model->getFeaturePropertyRow(ToQString(desc->getName()));
        if (row >= 0) value = getObjPropertyValue(m_model->index(row, ObjectPropertyMatchModel::ValueColumn));
    }
    if (!theme || theme->getType() != DYNAMIC_DISCRETE || !desc || !theme->MatchByName(desc->getName()) ||
        value.empty())
        return;
    // The lookup may answer with the no-data entry, which counts as not known just like a null
    // answer.
    const auto known = theme->getColorValue(value);
    if (known && !known->isNoDataValue()) return;
    auto* window = Catalog::getInstance()->getAsyncTaskReceiver();
    MessageRequest request;
    request.icon = QMessageBox::Information;
    request.parent = window;
    // One call fills in all three texts, so a "%2" or "%3" inside the theme's label or pattern is
    // not itself replaced.
    request.text = tr("This property is matching theme \"%1\" (MatchString: \"%2\"). You entered a value (\"%3\") that is not "
                      "part of the Theme.\n\nWould you like to add the value \"%3\" to the theme?")
                       .arg(ToQString(theme->getLabel()), ToQString(theme->getRegEx()), ToQString(value));
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.noButtonText = tr("No, display no data case");
    if (Prompter::instance().message(request) != QMessageBox::Yes) return;
    // The commit runs through const methods of the delegate, while the editing may replace
    // m_theme.
    const_cast<ObjectPropertyMatchDelegate*>(this)->editThemeWhenRead(theme);
}

void ObjectPropertyMatchDelegate::editThemeWhenRead(const DynamicColorScalePtr& theme) {
    // The editor shows the themes model's row of the theme: read first, as a task when the model
    // has not read it (a store lists the themes anew, unread).
    ThemesModel& listing = themes();
    const QString label = ToQString(theme->getLabel());
    auto* window = Catalog::getInstance()->getAsyncTaskReceiver();
    const int position = listing.positionOfId(theme->getId());
    // The theme may no longer be listed under its id; the user is told, and no editor opens.
    if (position < 0) return tellThemeNotRead(window, label, "Could not find theme with id: " + std::to_string(theme->getId()));
    QPointer<ObjectPropertyMatchDelegate> self(this);
    listing.readThemeThen(position, this, [self, label, window](DynamicColorScalePtr read, const ServerAnswer& answer) {
        // A stopped read ends silently, whereas a failed or empty one is reported below.
        if (!self || answer.stopped) return;
        if (!answer.ok() || !read) return tellThemeNotRead(window, label, answer.message());
        self->editTheme(read);
    });
}

// Shows the dialog modally, stores the accepted theme, and emits themeEdited from the callback of
// the store. Cancelling leaves the theme in use as it is. The edited theme is taken from the
// dialog before the dialog is destroyed on return.
void ObjectPropertyMatchDelegate::editTheme(const DynamicColorScalePtr& theme) {
    auto* window = Catalog::getInstance()->getAsyncTaskReceiver();
    EditColorScalesDialog dialog(window);
    dialog.getMainWidget()->setColorScale(theme);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const DynamicColorScalePtr edited = dialog.getMainWidget()->getColorScale();
    if (!edited) return;
    const int id = int(edited->getId());
    // The themes are listed again over the main connection.
    storeEditedTheme(
        this, [] { return Catalog::getInstance()->getAsyncTaskReceiver(); }, edited,
        Catalog::getInstance()->getMainConnection(), [this, id, edited] {
            // The editors offer the stored values from now on, unless another theme came meanwhile.
            if (m_theme && m_theme->getId() == edited->getId()) m_theme = edited;
            emit themeEdited(id);
        });
}

// ---- the view -----------------------------------------------------------------------------------------------------

ObjectPropertyTableView::ObjectPropertyTableView(QWidget* parent) : QTableView(parent) {}

// Takes the concrete model type because the delegate needs its row types and lookups, which the
// plain Qt interface lacks. The delegate's themeEdited is passed on as the view's own signal.
void ObjectPropertyTableView::setModel(ObjectPropertyMatchModel* model) {
    if (!model) throw ex::KYRRuntimeException("invalid pointer", 1);
    m_model = model;
    m_delegate = new ObjectPropertyMatchDelegate(model, this);
    connect(m_delegate, &ObjectPropertyMatchDelegate::themeEdited, this, &ObjectPropertyTableView::themeEdited);
    setItemDelegate(m_delegate);
    QTableView::setModel(model);
}

void ObjectPropertyTableView::highlightThemeMatchedRow(QString propertyName, int DynScaleId) {
    ThemesModel& listing = themes();
    const int position = listing.positionOfId(DynScaleId);
    // An unknown theme stops here with its error.
    if (position < 0) throw ex::KYRRuntimeException("Could not find theme with id: " + std::to_string(DynScaleId), 1);
    // This return comes before the counter is raised, so a call for a property that is not listed
    // does not cancel a read already under way.
    if (!m_model || !m_delegate || m_model->getFeaturePropertyRow(propertyName) == -1) return;
    // Numbers the requests so that the latest one wins: if theme A is asked for as 1 and theme B
    // as 2, a late answer for A finds 1 unequal to 2 and is dropped.
    const unsigned request = ++m_themeReads;
    // Taken now, because the listing may have changed by the time a failure has to be reported.
    const QString label = ToQString(listing.getThemeByPosition(position)->getLabel());
    QPointer<ObjectPropertyTableView> self(this);
    listing.readThemeThen(position, this, [self, request, propertyName, label](DynamicColorScalePtr theme, const ServerAnswer& answer) {
        if (!self || request != self->m_themeReads || answer.stopped) return;
        if (!answer.ok() || !theme) return tellThemeNotRead(self, label, answer.message());
        self->showThemeMatchedRow(propertyName, theme);
    });
}

void ObjectPropertyTableView::showThemeMatchedRow(const QString& propertyName, const DynamicColorScalePtr& theme) {
    // The rows may have changed while the theme was read: the property is found again by name.
    if (!m_model || !m_delegate) return;
    const int row = m_model->getFeaturePropertyRow(propertyName);
    if (row == -1) return;
    // The theme must be set before edit() opens the cell, as createEditor builds the completer
    // from it.
    m_delegate->setTheme(theme, row);
    selectRow(row);
    const QModelIndex value = m_model->index(row, ObjectPropertyMatchModel::ValueColumn);
    setCurrentIndex(value);
    edit(value);
}

}  // namespace KYR::ClientGUI
