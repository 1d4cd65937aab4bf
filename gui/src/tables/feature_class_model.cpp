/*
 * Holds the table of a class's features, or of the child features of one parent, and places
 * virtual columns among the record columns. The constructor puts selection, lock and hull in front
 * and constraint fields right of their key columns, but adds none of them when no features are
 * supplied. Since this shifts positions, methods look columns up by name and convert to record
 * columns before touching a record. m_featureDescs and m_selected run parallel to the source rows,
 * so an index from a proxy must be mapped first. Colour and name edits change the records and emit
 * UnconfirmedChanges; ProduceNewApplyTask prepares the job that receives the class and geometry
 * ids.
 */
#include "kyr_gui/tables/feature_class_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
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

// ---- feature class table ----------------------------------------------------------------------

FeatureClassModel::FeatureClassModel(const FeatureClassModelData& data, QObject* parent)
    : TableModel(data.records, parent, true), m_detailedDesc(data.detailedDesc), m_parentFeature(data.parentFeature),
      m_subFeatureKind(data.subFeatureKind) {
    if (!m_detailedDesc) fail("bad featureClass pointer");
    // Created before the early return below, because GetCOPColumn dereferences the list without a
    // check even in a table that has no features.
    m_copColumns = boost::make_shared<std::vector<ConstrainedPropertyColumnPtr>>();
    // In a table without features m_selectColumn and m_lockColumn stay null; GetSelectColumnNo,
    // GetLocks and setData test for that.
    if (data.featureData.empty()) return;
    const int rows = rowCount();
    // Both vectors are sized by the record rows, not by featureData, so that a valid row is a
    // valid position in either of them.
    m_selected.assign(std::size_t(rows), false);
    m_featureDescs.assign(std::size_t(rows), FeatureDescPtr());
    const auto geometryType = m_detailedDesc->getGeomtype();
    const auto tags = m_detailedDesc->getTags();

    m_selectColumn = boost::make_shared<VirtualColumn>(QStringLiteral("Select"), false);
    m_selectColumn->setCheckable(true);
    InsertVirtualColumn(m_selectColumn, 0);
    m_lockColumn = boost::make_shared<FeatureLockColumn>();
    // Inserted before the loop below fills it: setFeatureLock refuses rows beyond the size last
    // given to setRowCount, and a new column has no rows yet.
    InsertVirtualColumn(m_lockColumn, 1);
    auto hullColumn = boost::make_shared<VirtualColumn>(tr("Geometry Hull"), false);
    InsertVirtualColumn(hullColumn, 2);
    VirtualColumnPtr textureColumn, imageColumn;
    if (tags.count(FeatureClassTag::TexturedGeometry)) {
        textureColumn = boost::make_shared<VirtualColumn>(tr("Texture"), false);
        InsertVirtualColumn(textureColumn, 3);
    }
    if (geometryType == Geometry::GeometryTypes::Profile && !m_subFeatureKind.empty()) {
        // The image column belongs to child tables of profiles whose kind allows image data; the
        // break keeps a repeated kind name from adding it twice.
        for (const auto& kind : m_detailedDesc->getSubfeatureKinds())
            if (kind && kind->getName() == m_subFeatureKind && kind->allowsImageData()) {
                imageColumn = boost::make_shared<VirtualColumn>(tr("Image"), false);
                InsertVirtualColumn(imageColumn, 3);
                break;
            }
    }
    const bool projected = geometryType == Geometry::GeometryTypes::PointSet ||
                           geometryType == Geometry::GeometryTypes::MultiLine ||
                           geometryType == Geometry::GeometryTypes::Profile || geometryType == Geometry::GeometryTypes::Segy2D;
    // With 5 records and 3 feature entries the loop stops after row 2; rows 3 and 4 keep a null
    // description and get no lock or hull text.
    const int filled = std::min(rows, int(data.featureData.size()));
    for (int i = 0; i < filled; ++i) {
        const auto& entry = data.featureData[std::size_t(i)];
        m_featureDescs[std::size_t(i)] = entry.feature;
        m_lockColumn->setFeatureLock(i, entry.locks);
        if (projected) {
            hullColumn->setData(Qt::DisplayRole, i, tr("projected"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature type always uses the projected 2d-geometry as hull."));
        } else if (entry.hasHull) {
            // The state is written into the feature description itself, 1 for a hull and 2 for
            // none, where GetHullStatus later reads it. Features of the projected types keep the
            // state they came with.
            if (entry.feature) entry.feature->setHullState(1);
            hullColumn->setData(Qt::DisplayRole, i, tr("yes"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature has a hull."));
        } else {
            if (entry.feature) entry.feature->setHullState(2);
            hullColumn->setData(Qt::DisplayRole, i, tr("no"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature has no hull."));
        }
        // Texture and image columns both show this one flag; a row without a feature description
        // counts as "no".
        const bool textured = entry.feature && entry.feature->getTextureState() == 1;
        if (textureColumn) {
            textureColumn->setData(Qt::DisplayRole, i, textured ? tr("yes") : tr("no"));
            textureColumn->setData(Qt::ToolTipRole, i, textured ? tr("This feature has a texture.") : tr("This feature has no texture."));
        }
        if (imageColumn) {
            imageColumn->setData(Qt::DisplayRole, i, textured ? tr("yes") : tr("no"));
            imageColumn->setData(Qt::ToolTipRole, i, textured ? tr("This feature has an image.") : tr("This feature has no image."));
        }
    }

    // One column per field of every constrained property's table, right of its key column. The
    // constraint tables come read with the features; one that did not is read here, in the GUI
    // thread, on the main connection.
    for (const auto& [name, property] : GetObjectProperties()) {
        auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
        if (!cop) continue;
        const auto read = data.constrainedValues.find(name);
        const auto rowsOfTable = read != data.constrainedValues.end() && read->second
                                     ? read->second
                                     : Catalog::getInstance()->getCPValueLoader().getConstrainedPropertyValues(*cop);
        // Looked up afresh for each property, since columns inserted for an earlier one move those
        // to its right. With the key in column 6, three fields go to 7, 8 and 9.
        int position = GetColumnNumber(cop->getName()) + 1;
        const auto sources = cop->GetSourceColumns();
        for (const auto& [field, desc] : *sources) {
            const auto& order = cop->GetSourceColumnNames();
            // The rows hold their values by position, so the field's place in the source column
            // order is needed, ignoring case. For the order CODE, NAME and the field "name", k is
            // 1 and each reduced row keeps just values[1].
            const auto at = std::find_if(order.begin(), order.end(), [&](const std::string& n) { return sameNameIgnoringCase(n, field); });
            const std::size_t k = std::size_t(at - order.begin());
            auto reduced = makeList<ConstrainedTableAttributeVal>();
            for (const auto& row : *rowsOfTable) {
                if (!row) continue;
                // Works on a copy because the same row is read again for the next field and may be
                // shared with the supplied data; cutting the original down to one value would lose
                // the others.
                auto copy = boost::make_shared<ConstrainedTableAttributeVal>(*row);
                // A row too short for this field gets an empty value instead of being dropped, so
                // the list of permitted rows stays complete.
                copy->values = {k < row->values.size() ? row->values[k] : boost::any()};
                copy->sourceValues = {k < row->sourceValues.size() ? row->sourceValues[k] : TableAttributeValPtr()};
                reduced->push_back(copy);
            }
            auto column = boost::make_shared<ConstrainedPropertyColumn>(ToQString(desc ? desc->getName() : field), cop, reduced);
            InsertVirtualColumn(column, position);
            ++position;
            m_copColumns->push_back(column);
        }
    }
}

// Picks the attributes that a table shows. The model and readConstrainedValues both go through
// here, so the property names used as keys in constrainedValues are the names the constructor
// later searches for.
ObjectPropertyMap tablePropertiesOf(const FeatureClassDetailedDescPtr& detailedDesc, bool childTable,
                                    const std::string& subFeatureKind) {
    if (childTable) {
        // Kinds the class does not describe (the parts of a shapefile collection) have the
        // class's own attributes.
        const auto byKind = detailedDesc->getSubFeatureAttributesByKindMap();
        if (const auto it = byKind.find(subFeatureKind); it != byKind.end()) return it->second;
    }
    return detailedDesc->getObjectProperties();
}

// Fills constrainedValues over the given connection ahead of the model's construction. The parent
// feature and kind must already be set in data, because they decide which attributes are examined.
void readConstrainedValues(const NetworkPtr& connection, FeatureClassModelData& data) {
    // A table without features shows no constraint columns.
    if (!data.detailedDesc || data.featureData.empty()) return;
    ConstrainedPropertyLoader loader;
    loader.setConnection(connection);
    for (const auto& [name, property] : tablePropertiesOf(data.detailedDesc, bool(data.parentFeature), data.subFeatureKind))
        if (auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property))
            data.constrainedValues[name] = loader.getConstrainedPropertyValues(*cop);
}

ObjectPropertyMap FeatureClassModel::GetObjectProperties() const {
    return tablePropertiesOf(m_detailedDesc, bool(m_parentFeature), m_subFeatureKind);
}

// Gives an empty result for columns that stand for no property, such as Select or Lock; a
// constraint column answers with the property it was made for. headerData relies on the empty
// result to fall back to the plain header.
ObjectPropertyDescPtr FeatureClassModel::GetPropertyDesc(ModelColumn column) const {
    if (auto virtualColumn = GetVirtualColumn(column)) {
        if (auto cop = boost::dynamic_pointer_cast<ConstrainedPropertyColumn>(virtualColumn)) return cop->propertyDesc;
        return {};
    }
    if (column < 0 || column >= columnCount()) return {};
    // Record columns are counted without the virtual ones: with Select, Lock and Geometry Hull in
    // front, model column 5 is record column 2.
    const auto name = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(column)))->getDescription()->getName();
    const auto properties = GetObjectProperties();
    const auto it = properties.find(name);
    return it == properties.end() ? ObjectPropertyDescPtr() : it->second;
}

// Compares against the column's own m_column and yields null for an ordinary column, which the
// delegate takes as the sign to use the standard editor. The index must belong to this model.
ConstrainedPropertyColumnPtr FeatureClassModel::GetCOPColumn(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount()) return {};
    for (const auto& column : *m_copColumns)
        if (column->m_column == index.column()) return column;
    return {};
}

// Tests the row alone. The accessors that use it find their column by name, so an index in any
// column of the row will do.
void FeatureClassModel::checkIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) fail("Invalid index.");
}

// The alpha of the result carries the stored transparency, not opacity: a style_transparency of
// 0.25 gives alpha 64, where 0 means opaque. A missing column, another value type or a number
// outside 0 to 1 leads to the grey fallback.
QColor FeatureClassModel::GetColor(const QModelIndex& index) const {
    checkIndex(index);
    try {
        float v[4];
        const char* names[] = {"color_red", "color_green", "color_blue", "style_transparency"};
        for (int i = 0; i < 4; ++i) {
            const auto value = data(GetRecordColumnFromModelColumn(GetColumnNumber(names[i])), index.row());
            const boost::any& any = value->getBoostAny();
            if (const float* f = boost::any_cast<float>(&any)) v[i] = *f;
            else if (const double* d = boost::any_cast<double>(&any)) v[i] = float(*d);
            else fail("internal error");
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // rejected too.
            if (!(v[i] >= 0.0f && v[i] <= 1.0f)) fail("internal error");
        }
        QColor color;
        color.setRgb(int(std::round(v[0] * 255)), int(std::round(v[1] * 255)), int(std::round(v[2] * 255)),
                     int(std::round(v[3] * 255)));
        return color;
    } catch (const std::exception&) {
        return QColor(204, 204, 204, 0);
    }
}

// Takes a colour with ordinary opacity in its alpha, the reverse of what GetColor returns, and
// stores it as four separate components.
void FeatureClassModel::SetColor(const QColor& color, const QModelIndex& index) {
    checkIndex(index);
    QColor current = GetColor(index);
    // Turns transparency into opacity before comparing: a stored 0.25 was read as alpha 64 and
    // becomes 191, the scale on which the new colour is given.
    current.setAlpha(255 - current.alpha());
    if (current == color) return;
    const char* names[] = {"color_red", "color_green", "color_blue", "style_transparency"};
    // An opaque colour is stored with transparency 0.0; alpha 191 becomes about 0.251.
    const double values[] = {color.redF(), color.greenF(), color.blueF(), 1.0 - color.alphaF()};
    for (int i = 0; i < 4; ++i) {
        const int mc = GetColumnNumber(names[i]);
        if (getRecord(index.row())->setData(GetRecordColumnFromModelColumn(mc), QVariant(values[i])))
            emit dataChanged(this->index(index.row(), mc), this->index(index.row(), mc));
    }
    // Sent once after the four components, whereas dataChanged goes out per cell whose record
    // accepted the value.
    emit UnconfirmedChanges();
}

QString FeatureClassModel::GetName(const QModelIndex& index) const {
    checkIndex(index);
    const auto value = data(GetRecordColumnFromModelColumn(GetColumnNumber("oname")), index.row());
    // A null name must be caught before getAs; it is reported as an empty string.
    if (value->isNullValue()) return QString();
    return ToQString(value->getAs<std::string>());
}

void FeatureClassModel::SetName(const QString& name, const QModelIndex& index) {
    checkIndex(index);
    // Since a null name reads as empty, setting an empty name on such a row counts as no change
    // and leaves the cell null.
    if (GetName(index) == name) return;
    const int mc = GetColumnNumber("oname");
    if (!getRecord(index.row())->setData(GetRecordColumnFromModelColumn(mc), name)) return;
    emit dataChanged(this->index(index.row(), mc), this->index(index.row(), mc));
    emit UnconfirmedChanges();
}

FeatureDescPtr FeatureClassModel::GetDesc(const QModelIndex& index) const {
    checkIndex(index);
    // The vector is empty in a table built without features, so callers have to expect a null
    // description even for a valid row.
    return index.row() < int(m_featureDescs.size()) ? m_featureDescs[std::size_t(index.row())] : FeatureDescPtr();
}

LockInfoListPtr FeatureClassModel::GetLocks(const QModelIndex& index) const {
    checkIndex(index);
    if (!m_lockColumn) fail("out of bounds");
    return m_lockColumn->getFeatureLock(index.row());
}

FeatureClassDescPtr FeatureClassModel::GetFeatureClassDesc() const { return m_detailedDesc->getSimpleDesc(); }

// Returns the source row of the first match, or -1; a view behind a proxy has to map it before
// using it.
int FeatureClassModel::GetRowFromFeatureId(long featureId) const {
    for (std::size_t i = 0; i < m_featureDescs.size(); ++i)
        if (m_featureDescs[i] && m_featureDescs[i]->getId() == featureId) return int(i);
    return -1;
}

// Answers 1 for a hull, 2 for none and 0 for a geometry id not in the table, except that projected
// types report whatever state their description holds.
int FeatureClassModel::GetHullStatus(long geometryId) const {
    for (const auto& feature : m_featureDescs)
        if (feature && feature->getGeometryId() == geometryId) return feature->getHullState();
    return 0;
}

// Reduces the state to 1 or 0, so an unknown geometry id and a feature without texture give the
// same answer.
int FeatureClassModel::GetTextureStatus(long geometryId) const {
    for (const auto& feature : m_featureDescs)
        if (feature && feature->getGeometryId() == geometryId) return feature->getTextureState() == 1 ? 1 : 0;
    return 0;
}

ModelColumn FeatureClassModel::GetSelectColumnNo() const {
    if (!m_selectColumn) fail("selectColumn is bad pointer");
    return m_selectColumn->m_column;
}

// Compares in upper case, so "id" and "Id" are both covered; flags uses this to withhold editing.
bool FeatureClassModel::PropertyIsReadOnly(const std::string& name) {
    const std::string up = upper(name);
    return up == "ID" || up == "M_SHAPE";
}

// Compares descriptions by value, so the argument need not be an object held by this model. The
// select column is asked for only on a match, which keeps a table without features from reaching
// the check in GetSelectColumnNo.
void FeatureClassModel::addToSelection(const FeatureDesc& feature) {
    for (std::size_t i = 0; i < m_featureDescs.size(); ++i)
        if (m_featureDescs[i] && *m_featureDescs[i] == feature)
            setData(index(int(i), GetSelectColumnNo()), int(Qt::Checked), Qt::CheckStateRole);
}

bool FeatureClassModel::isSelected(const QModelIndex& index) const {
    return index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

// The index must lie in the select column; for another column setData would leave m_selected
// untouched and getSelection would not see the change.
void FeatureClassModel::setSelect(const QModelIndex& index, bool selected) {
    setData(index, int(selected ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
}

// Returns copies owned by the list, so the caller may keep them after the model is gone. Selected
// rows without a description are left out, and the result can be shorter than the number of ticked
// rows.
boost::shared_ptr<boost::ptr_vector<FeatureDesc>> FeatureClassModel::getSelection() const {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    for (std::size_t i = 0; i < m_selected.size(); ++i)
        if (m_selected[i] && m_featureDescs[i]) list->push_back(new FeatureDesc(*m_featureDescs[i]));
    return list;
}

Qt::ItemFlags FeatureClassModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount()) return Qt::NoItemFlags;
    // Virtual columns have no record column to look up and go straight to the base class.
    if (!isVirtualColumn(index.column())) {
        const auto desc = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(index.column())))->getDescription();
        if (PropertyIsReadOnly(desc->getName())) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    return TableModel::flags(index);
}

bool FeatureClassModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Mirrors the tick into m_selected before the base call, so a listener reacting to that call
    // already gets the new state from getSelection. Qt::Checked is 2 and Qt::Unchecked is 0, which
    // toBool turns into true and false.
    if (index.isValid() && index.row() >= 0 && index.row() < rowCount() && m_selectColumn &&
        index.column() == m_selectColumn->m_column && role == Qt::CheckStateRole)
        m_selected[std::size_t(index.row())] = value.toBool();
    return TableModel::setData(index, value, role);
}

QVariant FeatureClassModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section < 0 || section >= columnCount()) return QVariant();
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        // Constraint columns take their alias by the id of the source column, ordinary ones by
        // kOwnAliasKey. A field "name" with alias "Rock" reads "Alias: Rock", "name" and "[COP]"
        // on three lines; the key column of a constrained property keeps the plain header.
        if (const auto property = GetPropertyDesc(section)) {
            const auto aliases = m_detailedDesc->getPropertyAlias(*property);
            auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
            auto column = boost::dynamic_pointer_cast<ConstrainedPropertyColumn>(GetVirtualColumn(section));
            if (cop && column) {
                QString header;
                const auto sources = cop->GetSourceColumns();
                if (auto it = sources->find(ToStdString(column->name)); it != sources->end() && it->second)
                    if (auto alias = aliases.find(int(it->second->getId())); alias != aliases.end() && alias->second)
                        header = QStringLiteral("Alias: %1\n").arg(ToQString(alias->second->getAlias()));
                return header + QStringLiteral("%1\n[COP]").arg(column->name);
            }
            if (!cop)
                if (auto alias = aliases.find(kOwnAliasKey); alias != aliases.end() && alias->second)
                    return QStringLiteral("Alias: %1\n").arg(ToQString(alias->second->getAlias())) +
                           TableModel::headerData(section, orientation, role).toString();
        }
    }
    return TableModel::headerData(section, orientation, role);
}

// Hands a new job to the caller; the model keeps no pointer to it.
ApplyTableManipulationAsync* FeatureClassModel::ProduceNewApplyTask() {
    auto* job = new ApplyFeatureTableManipulator(Catalog::getInstance()->getConnectionPool());
    job->m_featureClass = m_detailedDesc->getSimpleDesc();
    // A row without a description adds kInvalidId instead of being skipped, so position i in the
    // list still means row i.
    for (const auto& feature : m_featureDescs) job->m_geometryIds.push_back(feature ? feature->getGeometryId() : kInvalidId);
    try {
        auto* features = Catalog::getInstance()->getFeatureModel();
        // Queued, so the reload runs later from the event loop of the receiver's thread and not
        // inside the job's emit. If a lookup in this block throws, the connections after it are
        // skipped and the job is still returned.
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureChanged, features, &FeatureDescModel::ReloadFeature,
                         Qt::QueuedConnection);
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureRenamed,
                         Catalog::getInstance()->getFeatureSelectionModel(), &FeatureSelectionModel::OnFeatureRenamed);
        // The model tree re-sorts nodes ordered by the feature's attributes and renames its copies.
        auto* catalog = Catalog::getInstance();
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureChanged, catalog, &Catalog::FeatureAttributesChanged,
                         Qt::QueuedConnection);
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureRenamed, catalog, &Catalog::FeatureRenamed);
    } catch (const ex::KYRRuntimeException& e) {
        // Without a data tree there is nothing to refresh.
        Console::SendDebug(std::string("FeatureClassModel: no feature model to refresh. Message: ") + e.what());
    }
    return job;
}

}  // namespace KYR::ClientGUI
