/*
 * Backs a three-column Qt table that lists either property descriptions with their owners or the
 * property values of one element, as m_mode selects. m_descs holds the descriptions read from the
 * server, m_rows the rows on show, and m_rowMap the place in m_descs each saved row came from; a
 * constrained description can span several rows, and an unsaved row has no entry. An edit takes
 * three steps: a plan method checks it against the model and copies what it needs, a send method
 * talks to the server through its arguments alone, and a show method brings the rows up to date on
 * the GUI thread. setData and removeRows run these steps one after the other.
 */
#include "kyr_gui/model_tree/prova_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/gui_thread.h"

#include <QPointer>

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QAbstractProxyModel>
#include <QBrush>
#include <QFont>
#include <QToolTip>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

NetworkPtr connection() { return Catalog::getInstance()->getMainConnection(); }

/// The constrained part of a description, or null for a plain one.
const TableConstrainedAttributeDesc* constrainedPart(const DiVaPropertyDescPtr& desc) {
    // The cast alone does not decide: a description that has the constrained type but names no
    // source columns is treated as plain, so it gets one ordinary row and an ordinary editor.
    auto* part = desc ? dynamic_cast<const TableConstrainedAttributeDesc*>(desc.get()) : nullptr;
    return part && !part->GetSourceColumnNames().empty() ? part : nullptr;
}

/// A stored number in the requested type. Values of integer and floating descriptions may come
/// back from the server in the wider type of their kind, so those are narrowed here; any other
/// type is the record's own cast error.
template <typename T>
T numberOf(const TableAttributeVal& value) {
    // The pointer form of any_cast returns null on a type mismatch instead of throwing, so the
    // candidates can be tried in turn. With T = int and a stored long 42, the int test fails, the
    // long test matches and int(42) is returned. A stored string matches none of them and ends in
    // getAs.
    const boost::any& any = value.getBoostAny();
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>) {
        if (const auto* v = boost::any_cast<int>(&any)) return T(*v);
        if (const auto* v = boost::any_cast<long>(&any)) return T(*v);
        if (const auto* v = boost::any_cast<long long>(&any)) return T(*v);
    } else {
        if (const auto* v = boost::any_cast<float>(&any)) return T(*v);
        if (const auto* v = boost::any_cast<double>(&any)) return T(*v);
    }
    return value.getAs<T>();
}

std::string ownerNameOf(const OwnerPtr& owner) { return owner ? owner->getName() : std::string(); }

}  // namespace

// The descriptions are read from the server during construction, so a failed read leaves the
// constructor as an exception and no model exists.
ProVaModel::ProVaModel(int mode, QObject* parent) : QAbstractTableModel(parent), m_mode(mode) { reloadFromNetwork(); }

// ---- rows -------------------------------------------------------------------------------------------

ProVaItemPtr ProVaModel::itemAt(int row) const {
    // An out-of-range row gives a null item, which callers test for. An invalid QModelIndex has
    // row -1 and so ends up here as null too.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : ProVaItemPtr();
}

ProVaItemPtr ProVaModel::getItem(const QModelIndex& index) const { return itemAt(index.row()); }

// Appends the rows of one description at the end of m_rows. It sends no model signals, so callers
// must wrap it in a reset or in beginInsertRows and endInsertRows.
void ProVaModel::appendRowsOf(int position, const DiVaPropertyValuePtr& value, bool inherited) {
    const DiVaPropertyDescPtr& desc = (*m_descs)[size_t(position)];
    auto add = [&](DiVaPropertyDescPtr rowDesc) {
        auto item = boost::make_shared<ProVaItem>();
        item->description = std::move(rowDesc);
        item->value = value;
        item->inherited = inherited;
        // The map entry is written before the push, while the size of m_rows still equals the
        // index the new row will get.
        m_rowMap[int(m_rows.size())] = position;
        m_rows.push_back(item);
    };
    if (const auto* part = constrainedPart(desc)) {
        // Each source column becomes its own row with its own description object, but all of them
        // map to the same position and share one value. A constrained description at position 4
        // with two columns, added when 10 rows exist, gives the entries 10 to 4 and 11 to 4.
        const auto columns = part->GetSourceColumns();  // a fresh map, kept for the loop
        for (const auto& [name, column] : *columns)
            if (column) add(boost::make_shared<DiVaPropertyDesc>(*column, desc->owner));
    } else {
        add(desc);
    }
}

// Builds the rows anew from m_descs without any values. Unsaved rows are dropped, as they exist in
// m_rows alone.
void ProVaModel::rebuildDescriptionRows() {
    KYR_ASSERT_GUI_THREAD_OR_BEFORE_HAND_OVER(this, "ProVaModel::rebuildDescriptionRows");
    beginResetModel();
    m_rows.clear();
    m_rowMap.clear();
    for (int i = 0; i < int(m_descs->size()); ++i) appendRowsOf(i, DiVaPropertyValuePtr(), false);
    endResetModel();
}

void ProVaModel::resetDescriptionRows() {
    m_rows.clear();
    m_rowMap.clear();
    rebuildDescriptionRows();
}

// Reads descriptions and owners first and changes the model afterwards, so an exception during the
// reads leaves the rows as they were. m_mode is not touched, but the element on show is forgotten.
void ProVaModel::reloadFromNetwork() {
    auto descs = connection()->ListDiVaPropertyDesc();
    if (!descs) throw ex::KYRRuntimeException("invalid pointer", 1);
    // Null entries are removed here and insertCreatedDescription refuses null, which is why loops
    // such as the one in fillValueRows may dereference entries of m_descs without a test.
    std::erase_if(*descs, [](const DiVaPropertyDescPtr& d) { return !d || d->getName() == kAutoSortPropertyName; });
    auto owners = connection()->GetOwners();
    // Read where asked (a refresh reads in its task); a model that views show takes it on the
    // GUI thread.
    const auto apply = [this, descs, owners] {
        m_descs = descs;
        rebuildDescriptionRows();
        // A missing owner list becomes an empty one, so that m_owners can be dereferenced
        // everywhere once the first load is done.
        m_owners = owners ? owners : boost::make_shared<OwnerList>();
        m_element.reset();
    };
    if (onGuiThreadOrBeforeHandOver(this)) return apply();
    // The model may be destroyed before the queued call runs, and apply holds a bare this. The
    // QPointer turns null in that case and the call does nothing.
    runOnGuiThread([self = QPointer<ProVaModel>(this), apply] {
        if (self) apply();
    });
}

void ProVaModel::loadValuesOfElement(const LinkedElement& element) {
    DiVaPropertyValueListPtr values;
    try {
        // When the read fails, the model still moves on to the new element with no rows, so the
        // values of the previous element are not left standing under it. The exception then goes
        // on to the caller.
        values = connection()->ListDiVaPropertyValues(element);
    } catch (...) {
        showNoValuesOf(element);
        throw;
    }
    showValuesOfElement(element, values);
}

// Switches the model to values and remembers the element that later writes go to. The copy is a
// new LinkedElement, but it shares the Element object behind its pointer. Callers do this inside a
// reset, since the mode also changes the texts of the third column.
void ProVaModel::takeElement(const LinkedElement& element) {
    m_mode = ValuesMode;
    auto copy = boost::make_shared<LinkedElement>();
    copy->link = element.link;
    copy->element = element.element;
    m_element = copy;
}

void ProVaModel::showValuesOfElement(const LinkedElement& element, const DiVaPropertyValueListPtr& values) {
    KYR_ASSERT_GUI_THREAD("ProVaModel::showValuesOfElement");
    beginResetModel();
    // The element must be set before the rows are filled, because fillValueRows compares link ids
    // with m_element to tell own values from inherited ones.
    takeElement(element);
    fillValueRows(values);
    endResetModel();
}

void ProVaModel::showNoValuesOf(const LinkedElement& element) {
    KYR_ASSERT_GUI_THREAD_OR_BEFORE_HAND_OVER(this, "ProVaModel::showNoValuesOf");
    beginResetModel();
    takeElement(element);
    m_rows.clear();
    m_rowMap.clear();
    endResetModel();
}

// Replaces the values of the element already on show. m_element must be set, as fillValueRows
// reads its link id for every value it matches.
void ProVaModel::showValues(const DiVaPropertyValueListPtr& values) {
    KYR_ASSERT_GUI_THREAD_OR_BEFORE_HAND_OVER(this, "ProVaModel::showValues");
    beginResetModel();
    fillValueRows(values);
    endResetModel();
}

// Lays out the rows in the order of m_descs, whatever the order of the values. Take plain
// descriptions A and B, where A has an own value and B an inherited one: A gets one row, B gets
// the inherited row and an empty one below it, three in all. A null list gives empty rows for all
// descriptions.
void ProVaModel::fillValueRows(const DiVaPropertyValueListPtr& values) {
    m_rows.clear();
    m_rowMap.clear();
    for (int i = 0; i < int(m_descs->size()); ++i) {
        const Id descId = (*m_descs)[size_t(i)]->getDiVaPropertryID();
        bool own = false;
        if (values) {
            for (const auto& value : *values) {
                if (!value || value->getDescId() != descId) continue;
                // A value is inherited when it hangs on another link than the one on show, so the
                // same value object can be own for one element and inherited for another.
                const bool inherited = value->getLinkedElementId() != m_element->link.getLinkId();
                own = own || !inherited;
                appendRowsOf(i, value, inherited);
            }
        }
        // A row to enter an own value in.
        if (!own) appendRowsOf(i, DiVaPropertyValuePtr(), false);
    }
}

bool ProVaModel::isConstrainedRow(int row) const {
    // Uses find because unsaved rows have no map entry; they count as not constrained.
    auto it = m_rowMap.find(row);
    return it != m_rowMap.end() && it->second < int(m_descs->size()) && constrainedPart((*m_descs)[size_t(it->second)]);
}

bool ProVaModel::isUnsavedRow(const QModelIndex& index) const {
    auto item = getItem(index);
    // A stored of 0 marks a row made by insertRows that the server does not know yet.
    return item && item->stored == 0;
}

bool ProVaModel::isOwnRow(const QModelIndex& index) const {
    auto item = getItem(index);
    return item && !item->inherited;
}

bool ProVaModel::rowHasValue(int row) const {
    auto item = itemAt(row);
    // Unsaved rows count as filled, so a filter that hides empty rows does not hide a row the user
    // has just added.
    return item && (item->value || item->stored == 0);
}

DiVaPropertyDescPtr ProVaModel::getPropertyDescOfRow(const QModelIndex& index) const {
    // Returns the entry of m_descs, not the per-column description a constrained row carries in
    // its item. Both at calls throw std::out_of_range, so this must not be called for an unsaved
    // row.
    return m_descs->at(size_t(m_rowMap.at(index.row())));
}

std::string ProVaModel::getNameOfRow(const QModelIndex& index) const {
    auto item = getItem(index);
    if (!item) return {};
    // An unsaved row has no description and answers with the name typed into it; the type and
    // owner getters fall back in the same way.
    return item->description ? item->description->getDiVaPropertyName() : item->name;
}

std::string ProVaModel::getTypeNameOfRow(const QModelIndex& index) const {
    auto item = getItem(index);
    if (!item) return {};
    if (item->description) {
        try {
            // A type without a text form makes this call throw. The cell is left blank then, so
            // that painting the table does not fail over one row.
            return TableAttributeDesc::DTypeToDMString(item->description->getType());
        } catch (const ex::KYRRuntimeException&) {
            return {};
        }
    }
    return item->typeText;
}

std::string ProVaModel::getOwnerNameOfRow(const QModelIndex& index) const {
    auto item = getItem(index);
    if (!item) return {};
    return item->description ? ownerNameOf(item->description->owner) : ownerNameOf(item->owner);
}

Id ProVaModel::ownerIdOfRow(const ProVaItem& item) const {
    if (item.description && item.description->owner) return item.description->owner->getId();
    if (item.owner) return item.owner->getId();
    // -1 stands for no owner. planDescriptionEdit compares it with the id of the chosen owner to
    // detect a change.
    return -1;
}

OwnerPtr ProVaModel::GetOwnerById(Id id) const {
    for (const auto& owner : *m_owners)
        if (owner && owner->getId() == id) return owner;
    return {};
}

void ProVaModel::removeUnsavedRows(QAbstractProxyModel* proxy) {
    auto* model = proxy ? qobject_cast<ProVaModel*>(proxy->sourceModel()) : nullptr;
    if (!model) return;
    // Runs from the last row to the first, because each removal moves the rows below it up by one
    // and a forward loop would skip the row after a removed one.
    for (int row = model->rowCount() - 1; row >= 0; --row)
        if (model->isUnsavedRow(model->index(row, 0))) model->removeRows(row, 1);
}

// ---- Qt model ---------------------------------------------------------------------------------------

int ProVaModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int ProVaModel::columnCount(const QModelIndex&) const { return 3; }

// Turns the value of a row into a QVariant of the type its description claims. Without a value,
// the display role gets an empty variant, while the edit role gets a starting value for the
// editor, such as 0 for numbers and true for bool.
QVariant ProVaModel::typedValue(const ProVaItem& item, int role, bool constrained) const {
    const DiVaPropertyDescPtr& d = item.description;
    // Source columns count from 0, and a negative index is read as column 0.
    const int column = d && d->getColIndex() >= 0 ? d->getColIndex() : 0;
    if (!d) return {};
    const bool edit = role == Qt::EditRole;
    // A constrained row shows the value of its own source column; a plain row its value.
    std::optional<TableAttributeVal> shown;
    if (item.value) {
        if (constrained) shown.emplace(d, item.value->sourceValueAt(column));
        else shown.emplace(d, item.value->getBoostAny());
        // A stored null returns an empty variant for the edit role as well, so it does not get the
        // starting values used for a row without a value.
        if (shown->isNullValue()) return {};
    }
    const TableAttributeVal* v = shown ? &*shown : nullptr;
    auto typed = [&]() -> QVariant {
        switch (d->getType()) {
        case DataType::Bool: return v ? QVariant(v->getAs<bool>()) : edit ? QVariant(true) : QVariant();
        case DataType::Int32: return v ? QVariant(numberOf<int>(*v)) : edit ? QVariant(0) : QVariant();
        case DataType::Int64: return v ? QVariant(qlonglong(numberOf<long>(*v))) : edit ? QVariant(0) : QVariant();
        case DataType::Float: return v ? QVariant(numberOf<float>(*v)) : edit ? QVariant(0.0) : QVariant();
        case DataType::Double: return v ? QVariant(numberOf<double>(*v)) : edit ? QVariant(0.0) : QVariant();
        case DataType::Text:
            return v ? QVariant(ToQString(v->getAs<std::string>())) : edit ? QVariant(QStringLiteral(" ")) : QVariant();
        default: return {};
        }
    };
    if (!constrained) return typed();
    // The table's cell may hold another type than the column claims: it is shown as text then.
    try {
        // Plain rows are converted outside this try, so a bad cast there reaches the caller.
        // BadCast can only come from converting a value, so v is set when the handler uses it.
        return typed();
    } catch (const ex::BadCast&) {
        return ToQString(v->ToString());
    }
}

QVariant ProVaModel::data(const QModelIndex& index, int role) const {
    auto item = index.isValid() ? getItem(index) : ProVaItemPtr();
    if (!item) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // A source-column row of a constrained description shows the name of the description it
        // stands for, the one made from that column.
        if (index.column() == 0) return ToQString(getNameOfRow(index));
        if (index.column() == 1) return ToQString(getTypeNameOfRow(index));
        if (index.column() == 2) {
            if (m_mode == ValuesMode) return typedValue(*item, role, isConstrainedRow(index.row()));
            return ToQString(getOwnerNameOfRow(index));
        }
        return {};
    case Qt::ToolTipRole:
        if (item->inherited && item->value)
            return tr("Value of parent item: %1\nOwner: %2 ")
                .arg(ToQString(item->value->elementName), ToQString(getOwnerNameOfRow(index)));
        // A tooltip left over from an inherited cell is closed when the mouse moves to a cell that
        // has none.
        QToolTip::hideText();
        return {};
    case Qt::FontRole:
        if (item->stored == 0) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (item->inherited) return QBrush(Qt::gray);
        return {};
    case Qt::BackgroundRole:
        if (m_mode == ValuesMode && index.column() == 2 && !item->value) return QBrush(Qt::gray);
        return {};
    default: return {};
    }
}

QVariant ProVaModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return tr("Name");
    case 1: return tr("Datatype");
    case 2: return m_mode == ValuesMode ? tr("Value") : tr("Owner");
    default: return {};
    }
}

Qt::ItemFlags ProVaModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area of the view, so drops are accepted there and not
    // on the cells.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The type can be edited on unsaved rows only: planDescriptionEdit knows changes of name and
    // owner, and none of the type.
    if ((index.column() == 0 && m_mode == DescriptionsMode) || (index.column() == 1 && isUnsavedRow(index)) ||
        index.column() == 2)
        f |= Qt::ItemIsEditable;
    return f;
}

// Ignores the requested position and count and adds one blank row at the end. Adding last means
// that no key of m_rowMap has to move, and the new row gets no entry there, since it belongs to no
// description yet.
bool ProVaModel::insertRows(int, int, const QModelIndex& parent) {
    if (m_mode != DescriptionsMode || parent.isValid()) return false;
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    auto item = boost::make_shared<ProVaItem>();
    item->stored = 0;
    m_rows.push_back(item);
    endInsertRows();
    return true;
}

void ProVaModel::forgetOwnValue(const DiVaPropertyValuePtr& value) {
    // Found by the ids of the value: the rows may have been read again meanwhile.
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const ProVaItemPtr& old = m_rows[size_t(row)];
        if (old->inherited || !old->value || old->value->getDescId() != value->getDescId() ||
            old->value->getLinkedElementId() != value->getLinkedElementId())
            continue;
        // The item is replaced by a new one that keeps the description and drops the value, so the
        // row turns into an empty one to enter a value in. All rows of a constrained value match
        // here, as they share the same ids.
        auto fresh = boost::make_shared<ProVaItem>();
        fresh->description = old->description;
        m_rows[size_t(row)] = fresh;
        emit dataChanged(index(row, 0), index(row, 2));
    }
    // Sent even when no row matched, because the value is gone from the server whatever the model
    // shows by now.
    emit PropertyValueDeleted(long(value->getLinkedElementId()), long(value->getDescId()));
}

// Checks a rename (column 0) or a change of owner (column 2) without changing anything. An empty
// optional means there is nothing to send: an empty or unchanged name, the same owner, an owner
// position out of range, or a row that is not on the server. edit.owner stays null for a rename,
// and the other two steps tell the cases apart by that.
std::optional<ProVaDescriptionEdit> ProVaModel::planDescriptionEdit(const QModelIndex& index, const QVariant& value) const {
    if (!index.isValid() || m_mode != DescriptionsMode) return std::nullopt;
    const auto item = getItem(index);
    if (!item) return std::nullopt;
    ProVaDescriptionEdit edit;
    if (index.column() == 0) {
        const std::string newName = ToStdString(value.toString());
        if (!item->description || newName.empty() || newName == item->description->getDiVaPropertyName()) return std::nullopt;
        DiVaPropertyDescPtr listed;
        for (const auto& d : *m_descs)
            if (d && (d == item->description || d->getDiVaPropertryID() == item->description->getDiVaPropertryID())) listed = d;
        if (!listed) throw ex::KYRRuntimeException("Property description can not be found", 1);
        edit.id = listed->getDiVaPropertryID();
        edit.name = listed->getDiVaPropertyName();
        edit.newName = newName;
        return edit;
    }
    if (index.column() != 2) return std::nullopt;
    bool ok = false;
    // The value is a position in m_owners, not an owner id. With three owners, 0 to 2 are
    // accepted, and 3 or a text that is no number is refused.
    const int position = value.toInt(&ok);
    if (!ok || position < 0 || position >= int(m_owners->size())) return std::nullopt;
    const OwnerPtr owner = (*m_owners)[size_t(position)];
    const auto mapped = m_rowMap.find(index.row());
    if (!owner || mapped == m_rowMap.end() || mapped->second >= int(m_descs->size())) return std::nullopt;
    const DiVaPropertyDescPtr& entry = (*m_descs)[size_t(mapped->second)];
    if (!entry || ownerIdOfRow(*item) == owner->getId()) return std::nullopt;
    edit.id = entry->getDiVaPropertryID();
    edit.name = entry->getDiVaPropertyName();
    edit.owner = owner;
    return edit;
}

// A set owner means a change of owner, anything else a rename, so one edit carries one of the two.
void ProVaModel::sendDescriptionEdit(NetworkInterface& connection, const ProVaDescriptionEdit& edit) {
    if (edit.owner) connection.ChownDiVaPropertyDesc(edit.id, edit.owner->getId());
    else connection.RenameDiVaPropertyDesc(edit.id, edit.newName);
}

void ProVaModel::showDescriptionEdited(const ProVaDescriptionEdit& edit) {
    KYR_ASSERT_GUI_THREAD("ProVaModel::showDescriptionEdited");
    int position = -1;
    // The entry is looked up again by id, because the list may have been read anew since the edit
    // was planned. If the description is gone, there is nothing to show and no signal is sent.
    for (int i = 0; i < int(m_descs->size()); ++i)
        if ((*m_descs)[size_t(i)] && (*m_descs)[size_t(i)]->getDiVaPropertryID() == edit.id) position = i;
    if (position < 0) return;
    const DiVaPropertyDescPtr& listed = (*m_descs)[size_t(position)];
    // Copied before the entry is renamed below, as PropertyRenamed reports both names.
    const std::string oldName = listed->getDiVaPropertyName();
    if (edit.owner) {
        listed->owner = edit.owner;
        listed->ownerId = edit.owner->getId();
    } else {
        listed->name = edit.newName;
    }
    // Every row of the description: the source columns of a constrained one share its owner.
    for (const auto& [row, at] : m_rowMap) {
        const auto& rowDesc = m_rows[size_t(row)]->description;
        if (at != position || !rowDesc) continue;
        if (edit.owner) {
            rowDesc->owner = edit.owner;
            // A plain row holds the same description object as m_descs, so a rename has already
            // reached it through listed. The rows of a constrained description hold their own
            // objects and take the new name only if they carry the same id.
            rowDesc->ownerId = edit.owner->getId();
        } else if (rowDesc != listed && rowDesc->getDiVaPropertryID() == edit.id) {
            rowDesc->name = edit.newName;
        }
        emit dataChanged(index(row, 0), index(row, 2));
    }
    if (!edit.owner) emit PropertyRenamed(long(edit.id), oldName, edit.newName);
}

// Prepares storing, replacing or deleting the value in column 2 without touching the server or the
// model. An invalid or null variant means delete, and without an own value there is nothing to
// delete, so no plan is made. Conversion happens here, so a key text that does not parse throws
// before the old value has been deleted.
std::optional<ProVaValueWrite> ProVaModel::planValueWrite(const QModelIndex& index, const QVariant& value) const {
    if (!index.isValid() || index.column() != 2 || m_mode != ValuesMode || !m_element) return std::nullopt;
    const auto item = getItem(index);
    const auto mapped = m_rowMap.find(index.row());
    if (!item || mapped == m_rowMap.end() || mapped->second >= int(m_descs->size())) return std::nullopt;
    const DiVaPropertyDescPtr listed = (*m_descs)[size_t(mapped->second)];
    ProVaValueWrite write;
    write.element = *m_element;
    // The Element is copied too, since m_element only shares it; the plan then stays as it is when
    // the model's element changes.
    if (m_element->element) write.element.element = boost::make_shared<Element>(*m_element->element);
    write.constrained = isConstrainedRow(index.row());
    // Only the node's own value is replaced or deleted; an inherited one belongs to the node above.
    if (item->value && !item->inherited) {
        // held keeps the row's own object for forgetOwnValue, while heldCopy is a separate object
        // for the delete call.
        write.held = item->value;
        write.heldCopy = boost::make_shared<const DiVaPropertyValue>(*item->value);
    }
    const bool clearing = !value.isValid() || value.isNull();
    if (clearing) {
        if (!write.held) return std::nullopt;
        write.description = *listed;
        return write;
    }
    // A constrained value is stored under the listed description, whose type is that of the key.
    // The item's description stands for one source column and may have another type.
    const DiVaPropertyDescPtr d = write.constrained ? listed : item->description;
    if (!d) return std::nullopt;
    boost::any converted;
    if (write.constrained) {
        // The chosen table row's key.
        const std::string text = ToStdString(value.toString());
        switch (d->getType()) {
        // The editor hands over the key as text, so "17" becomes the int 17. lexical_cast throws
        // on text that is not wholly a number, such as an empty one.
        case DataType::Int32: converted = boost::lexical_cast<int>(text); break;
        case DataType::Int64: converted = std::int64_t(boost::lexical_cast<long>(text)); break;
        case DataType::Text: converted = text; break;
        default: return std::nullopt;
        }
    } else {
        switch (TableAttributeDesc::DMStringToDType(getTypeNameOfRow(index))) {
        case DataType::Bool: converted = value.toBool(); break;
        case DataType::Int32: converted = value.toInt(); break;
        case DataType::Int64: converted = std::int64_t(value.toLongLong()); break;
        case DataType::Float: converted = value.toFloat(); break;
        case DataType::Double: converted = value.toDouble(); break;
        case DataType::Text: converted = ToStdString(value.toString()); break;
        default: return std::nullopt;
        }
    }
    write.description = *d;
    // The value gets its own copy of the description, so later changes to the model's description
    // objects do not reach it.
    write.value.emplace(boost::make_shared<DiVaPropertyDesc>(*d), converted);
    return write;
}

// Deletes the old value and then creates the new one; a plan without a value stops after the
// deletion. Progress goes into written rather than a return value, so the caller still knows what
// was done when a later call throws.
void ProVaModel::sendValueWrite(NetworkInterface& connection, const ProVaValueWrite& write, ProVaValueWritten& written) {
    if (write.heldCopy) {
        connection.DeleteDiVaPropertyValue(*write.heldCopy);
        written.deleted = true;
    }
    if (!write.value) return;
    written.stored = connection.CreateDiVaPropertyValue(write.element, write.description, *write.value);
    if (!write.constrained) return;
    // A constrained value shows its table row's columns, which the node's values carry.
    try {
        written.values = connection.ListDiVaPropertyValues(write.element);
    } catch (const std::exception& e) {
        // The value is stored by now, so a failed read is logged and not thrown. written.values
        // stays null, and showValueWritten then fills the rows from the stored value instead.
        Utils::Console::SendError(std::string("Reading the property values after storing one failed: ") + e.what());
    }
}

void ProVaModel::showValueWritten(const ProVaValueWrite& write, const ProVaValueWritten& written) {
    KYR_ASSERT_GUI_THREAD("ProVaModel::showValueWritten");
    // A stored value took the place of the deleted one; a deletion alone leaves the rows empty.
    if (written.deleted && !written.stored && write.held) forgetOwnValue(write.held);
    if (!written.stored) return;
    // Another element may have been selected since the write was planned. Its rows must not take
    // this value, so the link ids are compared first.
    const bool shown = m_mode == ValuesMode && m_element && m_element->link.getLinkId() == write.element.link.getLinkId();
    if (!shown) return;
    // One constrained value fills several rows from its table row, so the whole list is shown anew
    // when it could be read.
    if (write.constrained && written.values) return showValues(written.values);
    const Id descId = write.description.getDiVaPropertryID();
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const auto mapped = m_rowMap.find(row);
        if (mapped == m_rowMap.end() || (*m_descs)[size_t(mapped->second)]->getDiVaPropertryID() != descId ||
            m_rows[size_t(row)]->inherited)
            continue;
        // Each row of the description that is not inherited gets a new item with the stored value:
        // one row for a plain description, one for each source column of a constrained one.
        auto fresh = boost::make_shared<ProVaItem>();
        fresh->description = m_rows[size_t(row)]->description;
        fresh->value = written.stored;
        m_rows[size_t(row)] = fresh;
        emit dataChanged(index(row, 0), index(row, 2));
    }
    if (!write.constrained)
        emit PropertyValueUpdated(long(written.stored->getLinkedElementId()), long(written.stored->getDescId()));
}

void ProVaModel::writeValueNow(const ProVaValueWrite& write) {
    ProVaValueWritten written;
    try {
        sendValueWrite(*connection(), write, written);
    } catch (...) {
        // If deleting worked and creating failed, written.deleted is set and stored is null, so
        // the row is emptied to match the server before the exception goes on.
        showValueWritten(write, written);
        throw;
    }
    showValueWritten(write, written);
}

bool ProVaModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    auto item = getItem(index);
    if (!item) return false;
    const int column = index.column();
    if (column == 0 && m_mode == DescriptionsMode) {
        if (const auto edit = planDescriptionEdit(index, value)) {
            sendDescriptionEdit(*connection(), *edit);
            showDescriptionEdited(*edit);
            return true;
        }
        if (!item->description) item->name = ToStdString(value.toString());
    } else if (column == 1) {
        if (item->stored == 0) item->typeText = ToStdString(value.toString());
    } else if (column == 2 && m_mode == DescriptionsMode) {
        bool ok = false;
        const int position = value.toInt(&ok);
        if (!ok || position < 0 || position >= int(m_owners->size())) return false;
        const OwnerPtr owner = (*m_owners)[size_t(position)];
        // No plan comes back when the owner is unchanged or the row is unsaved; the choice is then
        // kept in the row alone and nothing is sent.
        if (const auto edit = planDescriptionEdit(index, value)) {
            sendDescriptionEdit(*connection(), *edit);
            showDescriptionEdited(*edit);
        } else {
            item->owner = owner;
            if (item->description) {
                item->description->owner = owner;
                item->description->ownerId = owner->getId();
            }
        }
    } else if (column == 2) {
        const bool clearing = !value.isValid() || value.isNull();
        const auto write = planValueWrite(index, value);
        // No plan means failure here, except when clearing a cell that holds no own value, which
        // counts as done.
        if (!write && !clearing) return false;
        if (write) writeValueNow(*write);
        // The rows of a stored constrained value were read again.
        if (write && write->constrained && write->value) return true;
    } else {
        return false;
    }
    if (item->stored == 0) throw ex::KYRRuntimeException("Unimplemented", 1);
    emit dataChanged(index, index);
    return true;
}

// Ignores the count and handles one row. Unsaved rows are simply dropped, a description is deleted
// on the server, and in values mode the own value is deleted while the row stays as an empty one.
// An inherited value is left alone, though the answer is still true.
bool ProVaModel::removeRows(int row, int, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || row >= int(m_rows.size())) return false;
    if (m_rows[size_t(row)]->stored == 0) {
        // An unsaved row has nothing on the server.
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.erase(m_rows.begin() + row);
        // Keys behind the removed row move up by one. Removing row 2 turns the entries 1 to 0 and
        // 3 to 1 into 1 to 0 and 2 to 1; the positions in m_descs stay as they are.
        std::map<int, int> shifted;
        for (const auto& [r, at] : m_rowMap) shifted[r > row ? r - 1 : r] = at;
        m_rowMap = std::move(shifted);
        endRemoveRows();
        return true;
    }
    if (m_mode == DescriptionsMode) {
        // The row of any source column leads to the whole constrained description, so all its rows
        // go together.
        const Id id = m_descs->at(size_t(m_rowMap.at(row)))->getDiVaPropertryID();
        connection()->DeleteDiVaPropertyDesc(id);
        dropDeletedDescription(id);
        return true;
    }
    if (m_rows[size_t(row)]->description)
        if (const auto write = planValueWrite(index(row, 2), QVariant())) writeValueNow(*write);
    return true;
}

DiVaPropertyDesc ProVaModel::descriptionToCreate(const TableAttributeDescPtr& description, const OwnerPtr& owner) {
    if (!description) throw ex::KYRRuntimeException("invalid pointer", 1);
    // A constrained object property becomes a constrained description over the same source; a
    // description keeps its own parts with the given owner.
    DiVaPropertyDesc toCreate;
    // This case is tested first, because a property description may have a constrained part as
    // well and is to be copied whole.
    if (const auto* diva = dynamic_cast<const DiVaPropertyDesc*>(description.get())) {
        toCreate = *diva;
        toCreate.setOwner(owner);
    } else if (const auto* source = dynamic_cast<const TableConstrainedAttributeDesc*>(description.get());
               source && !source->GetSourceColumnNames().empty()) {
        toCreate = DiVaPropertyDesc(*description, *source, owner);
    } else {
        toCreate = DiVaPropertyDesc(*description, owner);
    }
    return toCreate;
}

bool ProVaModel::addPropertyDescription(const TableAttributeDescPtr& description, const OwnerPtr& owner) {
    const DiVaPropertyDesc toCreate = descriptionToCreate(description, owner);
    // The server is asked first, so that a refusal leaves no row behind.
    insertCreatedDescription(connection()->CreateDiVaPropertyDesc(toCreate), owner);
    return true;
}

void ProVaModel::insertCreatedDescription(const DiVaPropertyDescPtr& created, const OwnerPtr& owner) {
    if (!created) throw ex::KYRRuntimeException("invalid pointer", 1);
    // A description already listed, for instance by a reload in between, is not added twice.
    if (std::any_of(m_descs->begin(), m_descs->end(),
                    [&](const auto& d) { return d && d->getDiVaPropertryID() == created->getDiVaPropertryID(); }))
        return;
    if (!created->owner) created->owner = owner;
    const int first = int(m_rows.size());
    const int position = int(m_descs->size());
    // The rows come from the stored description: its source columns carry the server's ids.
    const auto* part = constrainedPart(created);
    const int count = part ? int(part->GetSourceColumns()->size()) : 1;
    // beginInsertRows needs a last row not before the first, which zero rows cannot give, so the
    // description is listed without any model signal. Otherwise, with 5 rows and three source
    // columns, rows 5 to 7 are announced.
    if (count == 0) {
        m_descs->push_back(created);
        return;
    }
    beginInsertRows(QModelIndex(), first, first + count - 1);
    m_descs->push_back(created);
    appendRowsOf(position, DiVaPropertyValuePtr(), false);
    endInsertRows();
}

void ProVaModel::dropDeletedDescription(Id descriptionId) {
    const auto it = std::find_if(m_descs->begin(), m_descs->end(),
                                 [&](const auto& d) { return d && d->getDiVaPropertryID() == descriptionId; });
    if (it == m_descs->end()) return;
    // Copied before erase, since PropertyDeleted still reports the name.
    const std::string name = (*it)->getDiVaPropertyName();
    m_descs->erase(it);
    // Erasing moves all later descriptions one place forward and makes their positions in m_rowMap
    // stale, so the rows are built anew instead of removing some of them.
    rebuildDescriptionRows();
    emit PropertyDeleted(long(descriptionId), name);
}

}  // namespace KYR::ClientGUI
