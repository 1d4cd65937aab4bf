/*
 * Keeps one table row's values by attribute name and turns them into what a Qt view shows or
 * edits. Column numbers become names through a list copied from the model at construction, and the
 * modified flags and saved values run parallel to that list. An edit through setData replaces the
 * value in memory and keeps the one from before the first edit, so that DiscardChanges can put it
 * back. Rendering picks the form of a value from the column's data type and takes its colours from
 * the catalog's themes.
 */
#include "kyr_gui/tables/table_model.h"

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

// ---- rows -------------------------------------------------------------------------------------

Record::Record(const ClientUtils::RecordPtr& data, TableModel* model) : m_model(model) {
    // Without a model the name list stays empty, and render and setData then turn down every
    // column number.
    if (model)
        for (const auto& column : *model->getColumns()) m_columns.push_back(column->getDescription()->getName());
    if (data) m_data = *data;
    // Both vectors must stay as long as the name list: setData and DiscardChanges index all three
    // with one column number.
    m_modified.assign(m_columns.size(), false);
    m_savedValues.assign(m_columns.size(), boost::any());
}

boost::shared_ptr<Column> Record::getColumn(int col) const {
    // A bad number throws here, whereas render answers it with an empty value and setData with
    // false.
    if (!m_model || col < 0 || col >= int(m_model->getColumns()->size())) fail("Parameter col out of range.");
    return m_model->getColumns()->at(std::size_t(col));
}

QVariant Record::RenderNULLValue(int role) {
    switch (role) {
    case Qt::DisplayRole: return QStringLiteral("(NULL)");
    case Qt::FontRole: {
        QFont font;
        font.setItalic(true);
        return font;
    }
    case Qt::ForegroundRole: return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    default: return QVariant();
    }
}

QVariant Record::RenderModifiedValue(int role) {
    if (role != Qt::FontRole) return QVariant();
    QFont font;
    font.setItalic(true);
    return font;
}

QVariant Record::render(int col, int role) const {
    if (col < 0 || col >= int(m_columns.size())) return QVariant();
    // The library's rows hold plain values; a constrained property's cell holds its key.
    TableAttributeValPtr value = getValue(col);
    // The value's own description comes first; the column's stands in when the cell has no value
    // or its value has no description.
    TableAttributeDescPtr desc = value ? value->getDesc() : TableAttributeDescPtr();
    if (!desc && m_model && std::size_t(col) < m_model->getColumns()->size())
        desc = m_model->getColumns()->at(std::size_t(col))->getDescription();
    const DataType type = desc ? desc->getType() : DataType::Unknown;
    if (!value || value->isNullValue()) {
        // A NULL opened for editing yields a typed zero, so that a delegate that picks its editor
        // by the variant's type, as Qt's default one does, has a type to go by. A date starts from
        // the current time as ISO text.
        if (role == Qt::EditRole) {
            switch (type) {
            case DataType::Serial:
            case DataType::Int64: return QVariant(qlonglong(0));
            case DataType::Bool: return QVariant(false);
            case DataType::Int32: return QVariant(int(0));
            case DataType::Float: return QVariant(0.0f);
            case DataType::Double: return QVariant(0.0);
            case DataType::Date: return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            default: return QVariant();
            }
        }
        return RenderNULLValue(role);
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        try {
            // The library holds integer keys, 64-bit integers and date-times alike as 64-bit
            // integers, so the column's data type decides how a value is shown.
            switch (type) {
            case DataType::Double: return value->getAs<double>();
            case DataType::Float: return value->getAs<float>();
            case DataType::Int32: return value->getAs<std::int32_t>();
            case DataType::Serial:
            case DataType::Int64: return qlonglong(value->getAs<std::int64_t>());
            // The read is made only for its possible failure, which leads to the placeholder text
            // below. The text itself is empty because the check state shows the value.
            case DataType::Bool: (void)value->getAs<bool>(); return QString();
            case DataType::Date:
                return QDateTime::fromMSecsSinceEpoch(value->getAs<std::int64_t>()).toString(Qt::ISODateWithMs);
            default: return ToQString(value->ToString());
            }
        } catch (...) {
            return QObject::tr("<Can not render value>");
        }
    case Qt::CheckStateRole:
        // The pointer form of any_cast gives null instead of throwing, so a cell that holds no
        // bool gets no check box. A NULL was answered further up and has none either.
        if (const bool* b = boost::any_cast<bool>(&value->getBoostAny())) return int(*b ? Qt::Checked : Qt::Unchecked);
        return QVariant();
    case Qt::FontRole: return isModified(col) ? RenderModifiedValue(role) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!m_highlightThemes) return QVariant();
        bool isDefault = true;
        bool matched = false;
        DynamicColorValuePtr colour;
        try {
            colour = Catalog::getInstance()->getThemeValue(value.get(), &isDefault, &matched);
        } catch (const std::exception&) {
            return QVariant();  // no themes loaded
        }
        // Only a value that a theme really matches is coloured; otherwise the view's own palette
        // applies.
        if (isDefault || !matched || !colour) return QVariant();
        return role == Qt::BackgroundRole ? RenderBackgroundByTheme(colour) : RenderTextColorByTheme(colour);
    }
    default: return QVariant();
    }
}

QVariant Record::RenderBackgroundByTheme(const DynamicColorValuePtr& value) {
    if (!value) return QVariant();
    QColor colour = ColorRGBA2QColor(value->color);
    // The background is made opaque, so the text colour, which is chosen from the same theme
    // colour without regard to alpha, still contrasts with what is drawn.
    colour.setAlpha(255);
    return colour;
}

QVariant Record::RenderTextColorByTheme(const DynamicColorValuePtr& value) {
    if (!value) return QVariant();
    // Lightness is the mean of the largest and smallest channel: (0, 0, 128) gives about 0.25 and
    // white text, (255, 255, 128) about 0.75 and black text.
    return ColorRGBA2QColor(value->color).lightnessF() < 0.5 ? QColor(255, 255, 255, 255) : QColor(0, 0, 0, 255);
}

bool Record::setData(int col, const QVariant& value) {
    if (col < 0 || col >= int(m_columns.size())) return false;
    const std::string& name = m_columns[std::size_t(col)];
    TableAttributeValPtr current = getValue(col);
    TableAttributeDescPtr desc = current ? current->getDesc() : TableAttributeDescPtr();
    if (!desc && m_model) desc = m_model->getColumns()->at(std::size_t(col))->getDescription();
    if (!desc) return false;
    const boost::any before = current ? current->getBoostAny() : boost::any();
    boost::any after;
    // An empty text means NULL. On a cell that is NULL already this returns false, so the cell is
    // not marked as modified.
    if (!value.toString().isEmpty()) {
        // Text that does not fit the type is refused before anything in the row has changed.
        if (!convertible(value, desc->getType())) return false;
        after = TableAttributeValAnyFromQVariant(value, desc->getType());
    } else if (before.empty()) {
        return false;
    }
    // Only the first edit saves the old value: after 5, 7 and 9 the saved one is still 5, which is
    // what DiscardChanges must bring back.
    if (!m_modified[std::size_t(col)]) m_savedValues[std::size_t(col)] = before;
    // A new value object replaces the old one instead of changing it, because the row's map was
    // copied from the caller's record and may share its value objects.
    m_data[name] = boost::make_shared<TableAttributeVal>(desc, after);
    m_modified[std::size_t(col)] = true;
    return true;
}

void Record::DiscardChanges() {
    for (std::size_t col = 0; col < m_modified.size(); ++col) {
        if (!m_modified[col]) continue;
        const std::string& name = m_columns[col];
        TableAttributeValPtr current = getValue(int(col));
        if (current) {
            // An empty saved value restores NULL. The description is taken from the current value,
            // since only the bare value was saved.
            m_data[name] = boost::make_shared<TableAttributeVal>(current->getDesc(), m_savedValues[col]);
        }
        m_modified[col] = false;
        m_savedValues[col] = boost::any();
    }
}

}  // namespace KYR::ClientGUI
