/*
 * Shows stored versions of property values as a table with one row per version, and lets the user
 * ask for one of them to be restored. The model owns the versions and three maps from ids to
 * names; setValues replaces them together on the GUI thread, and cell texts and colours are worked
 * out from them on request. The widget accepts any item model and does not restore anything
 * itself: its context menu emits the index under the pointer, and the connected receiver does the
 * rest.
 */
#include "kyr_gui/tables/versioned_property_model.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/display.h"

#include "kyr_api-3/exceptions.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

namespace {

// The order here is the order of the columns on screen. ColumnCount must stay last, because its
// value is what columnCount returns.
enum Column { IdColumn, FeatureColumn, PropertyColumn, UserColumn, TimestampColumn, ValueColumn, ColumnCount };

// An id without a name gives a placeholder, so an incomplete map still leaves the row readable.
// The look-up does not insert anything into the map.
QString nameOf(const QHash<Id, QString>& names, Id id) {
    const auto found = names.constFind(id);
    return found == names.constEnd() ? QStringLiteral("<Not found>") : found.value();
}

// A missing value or description counts as Unknown, so callers can compare the type without
// testing pointers first. A result other than Unknown also proves that the value is not null.
DataType typeOf(const TableAttributeValPtr& value) {
    return value && value->desc ? value->desc->type : DataType::Unknown;
}

}  // namespace

VersionedObjectPropertyModel::VersionedObjectPropertyModel(QObject* parent) : QAbstractTableModel(parent) {}

void VersionedObjectPropertyModel::setValues(std::vector<VersionedObjectPropertyValue> values,
                                             QHash<Id, QString> userNames, QHash<Id, QString> propertyNames,
                                             QHash<Id, QString> featureNames) {
    KYR_ASSERT_GUI_THREAD("VersionedObjectPropertyModel::setValues");
    // All four members change between the begin and end of the reset, because views read the model
    // again once it ends. Outside it they could pair new versions with old names or use row
    // numbers that no longer exist.
    beginResetModel();
    m_values = std::move(values);
    m_userNames = std::move(userNames);
    m_propertyNames = std::move(propertyNames);
    m_featureNames = std::move(featureNames);
    endResetModel();
}

std::optional<VersionedObjectPropertyValue> VersionedObjectPropertyModel::valueAt(const QModelIndex& index) const {
    // checkIndex turns down an invalid index, one of another model and one out of range, so the
    // row can be used without a further test. The caller gets a copy of the row, which a later
    // setValues does not touch.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return std::nullopt;
    return m_values[static_cast<std::size_t>(index.row())];
}

int VersionedObjectPropertyModel::rowCount(const QModelIndex& /*parent*/) const {
    return static_cast<int>(m_values.size());
}

int VersionedObjectPropertyModel::columnCount(const QModelIndex& /*parent*/) const { return ColumnCount; }

QString VersionedObjectPropertyModel::valueText(const VersionedObjectPropertyValue& version) const {
    const auto& value = version.value;
    // The pointer itself can be missing, which is a different case from a value that is present
    // but NULL; the latter is tested per type below.
    if (!value) return QStringLiteral("(NULL)");
    try {
        switch (typeOf(value)) {
        case DataType::Date:
            // A stored NULL has no time: say so instead of letting the 64-bit read fail.
            if (value->isNullValue()) return QStringLiteral("(NULL)");
            return QDateTime::fromMSecsSinceEpoch(value->getAs<std::int64_t>()).toString(Qt::ISODateWithMs);
        case DataType::Color:
            // Colours have no text form in the library; the cell's background shows them.
            if (value->isNullValue()) return {};
            // This form puts alpha first: opaque red becomes "#ffff0000".
            return ColorRGBA2QColor(value->getAs<ColorRGBA>()).name(QColor::HexArgb);
        default:
            return ToQString(value->ToString());
        }
    } catch (const exceptions::KYRRuntimeException&) {
        // A value held in another type than its description says: show what the library can.
        try {
            return ToQString(value->ToString());
        } catch (const exceptions::KYRRuntimeException&) {
            return {};
        }
    }
}

QVariant VersionedObjectPropertyModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const auto& version = m_values[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        // The id stays a number, so a sort proxy puts 9 before 10, which it would not do with
        // text.
        case IdColumn: return QVariant::fromValue<qlonglong>(version.versionId);
        case FeatureColumn: return nameOf(m_featureNames, version.geometryId);
        case PropertyColumn: return nameOf(m_propertyNames, version.objectPropertyId);
        case UserColumn: return nameOf(m_userNames, version.userId);
        case TimestampColumn: return ToQString(version.timestamp);
        case ValueColumn: return valueText(version);
        default: return {};
        }
    }
    // The order of the tests matters: the type is Color only when the value exists, so the NULL
    // test after it can follow the pointer.
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && index.column() == ValueColumn &&
        typeOf(version.value) == DataType::Color && !version.value->isNullValue()) {
        try {
            const QColor color = ColorRGBA2QColor(version.value->getAs<ColorRGBA>());
            return role == Qt::BackgroundRole ? color : ContrastTextColor(color);
        } catch (const exceptions::KYRRuntimeException&) {
            return {};
        }
    }
    return {};
}

QVariant VersionedObjectPropertyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case IdColumn: return tr("id");
    case FeatureColumn: return tr("feature");
    case PropertyColumn: return tr("object property");
    case UserColumn: return tr("user");
    case TimestampColumn: return tr("timestamp");
    case ValueColumn: return tr("value");
    default: return {};
    }
}

VersionedObjectPropertyWidget::VersionedObjectPropertyWidget() : QWidget(nullptr) {
    setObjectName(QStringLiteral("VersionedObjectPropertyWidget"));
    resize(600, 400);
    layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("layout"));
    tableView = new QTableView(this);
    tableView->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(tableView, 0, 0);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    // A click on a header calls sort() on whatever model is set, so the actual ordering is up to
    // that model, for instance a sort proxy.
    tableView->setSortingEnabled(true);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without this policy the view does not emit the signal connected below, and no menu appears.
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView, &QWidget::customContextMenuRequested, this, &VersionedObjectPropertyWidget::showContextMenu);
}

void VersionedObjectPropertyWidget::setModel(QAbstractItemModel* model) {
    tableView->setModel(model);
    // The width is measured from the contents present now, so the model has to be set first; rows
    // that arrive later do not widen the column.
    tableView->resizeColumnToContents(0);
}

void VersionedObjectPropertyWidget::hideColumn(int column) { tableView->hideColumn(column); }

void VersionedObjectPropertyWidget::showContextMenu(const QPoint& position) {
    // For a scrolling view the signal's position is in viewport coordinates, which is what indexAt
    // expects. The menu is placed through the viewport for the same reason; mapping through the
    // view would shift it by the header's height.
    const QModelIndex index = tableView->indexAt(position);
    if (!index.isValid()) return;
    QMenu menu(this);
    QAction* restore = menu.addAction(tr("Restore Value"));
    // The index belongs to the model set on the view. If that is a proxy, the receiver has to map
    // it to the source model before using the row.
    connect(restore, &QAction::triggered, this, [this, index] { emit restoreValueAtRequested(index); });
    menu.exec(tableView->viewport()->mapToGlobal(position));
}

}  // namespace KYR::ClientGUI
