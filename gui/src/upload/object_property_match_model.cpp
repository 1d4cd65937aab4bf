// The object property table of the upload wizard: class properties, the geometries' object
// properties and their values, matched by name.

#include "kyr_gui/upload/object_property_match_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QFont>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

namespace {
// Builds a table whose rows pair class properties with the object properties of the geometries to
// upload. setUploadGeometries() stores the list and rebuilds the rows; for a single update it also
// starts a server read whose answer rebuilds them again. doMatchByName() then folds object
// property rows into class rows of the same name through mergeRows(). Every row keeps its type,
// key and geometry indexes as roles on its first column, and the other methods branch on that
// type. Object property values stay in the shared geometry list, so data() reads them and
// setData() writes them there.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
// The way back from local(): names and values cross to the API in the local 8-bit encoding, so a
// character which that encoding lacks does not survive.
std::string local8(const QString& text) { return text.toLocal8Bit().toStdString(); }
// Being noreturn, it can end a function such as getPropertyName() that has no value left to
// return.
[[noreturn]] void fail(const char* message) { throw exceptions::KYRRuntimeException(message, 1); }
}  // namespace

// Display text only. Code that must know whether values differ uses the allEqual result of
// renderObjectPropertyValues(), since a geometry could hold this same text.
const QString ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER = QStringLiteral("<mixed values>");

ObjectPropertyMatchModel::ObjectPropertyMatchModel(QObject* parent) : QStandardItemModel(parent), columns(createColumns()) {
    registerGeometryIndexList();
}

// The key is also used directly as a column number in item() calls, so each index here has to
// equal its enumerator's value.
std::map<ObjectPropertyMatchModel::Colums, ObjectPropertyMatchModel::Column> ObjectPropertyMatchModel::createColumns() {
    return {{FeatureClassPropertyColumn, {tr("Feature Class Property"), 0}},
            {ObjectPropertyColumn, {tr("Object Property"), 1}},
            {ValueColumn, {tr("Value"), 2}}};
}

// True means the name is one of the reserved ones, compared without regard to case. flags() then
// withholds editing, and doMatchByName() leaves the name out of its lists.
bool ObjectPropertyMatchModel::IsEditableProperty(const QString& name) {
    static const QStringList reserved{QStringLiteral("ID"),          QStringLiteral("COLOR_RED"),
                                      QStringLiteral("COLOR_GREEN"), QStringLiteral("COLOR_BLUE"),
                                      QStringLiteral("STYLE_TRANSPARENCY"), QStringLiteral("M_SHAPE")};
    return reserved.contains(name.toUpper());
}

void ObjectPropertyMatchModel::setUploadGeometries(const UploadGeometryListPtr& list) {
    if (!list) fail("invalid pointer");
    // Has to be set before buildRows(), which names geometries through this member and not through
    // its parameter.
    m_uploadGeometries = list;
    if (list->size() == 1 && list->back().first->isUpdate()) {
        // Read anew each time, but not for the rebuild that shows what was read.
        if (!m_takingValues) readFeatureValues(*list->back().first->featureToUpdate);
    }
    buildRows(list);
}

void ObjectPropertyMatchModel::readFeatureValues(const FeatureDesc& feature) {
    // A read of the same feature is already under way, so repeated refreshes do not start a second
    // one.
    if (m_readingValuesOf == feature.id) return;
    m_readingValuesOf = feature.id;
    auto connection = Catalog::getInstance()->getMainConnection();
    // Shared by both callbacks: the first fills it, the second takes the record out.
    auto values = std::make_shared<RecordPtr>();
    const Id id = feature.id;
    callServerThen(
        this, tr("Reading the values of the feature %1").arg(local(feature.getName())),
        [connection, feature, values] {
            if (!connection) throw exceptions::NoConnection("There is no connection to read the values over.", 1);
            *values = connection->GetObjectPropertyValues(feature);
        },
        [this, id, values, name = local(feature.getName())](const ServerAnswer& answer) {
            // Cleared before any early return, so that a stopped or failed read can be tried
            // again.
            m_readingValuesOf = kInvalidId;
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Warning, nullptr, tr("Object Properties"),
                        tr("The values of the feature %1 could not be read.").arg(name), QMessageBox::Ok,
                        QMessageBox::NoButton, QString(), local(answer.message()));
                return;
            }
            m_valuesFeatureId = id;
            // A null answer becomes an empty record, because buildRows() takes a null record to
            // mean that nothing has been read yet.
            m_valuesOfFeature = *values ? *values : boost::make_shared<ClientUtils::Record>();
            // The answer comes after the rows were built: they are built again, if the feature
            // is still the one shown.
            if (!m_uploadGeometries || m_uploadGeometries->size() != 1) return;
            const auto& target = m_uploadGeometries->back().first;
            // The list may have been replaced while the server worked. The values stay stored
            // under their feature id, but the rows of another feature are left alone.
            if (!target->isUpdate() || target->featureToUpdate->id != id) return;
            // Without this flag refresh() would reach setUploadGeometries(), start another read,
            // and its answer would refresh again without end.
            m_takingValues = true;
            refresh();
            m_takingValues = false;
        });
}

// Rows start out unmatched: class rows first, then object properties found on all geometries, then
// one summary row for the rest. Matches made earlier are lost, which is why refresh() runs the
// matching again.
void ObjectPropertyMatchModel::buildRows(const UploadGeometryListPtr& list) {
    clear();
    if (list->empty()) return;
    // clear() also drops the columns and header texts, so both are set up again on every build.
    setColumnCount(int(columns.size()));
    for (const auto& [kind, column] : columns) setHeaderData(column.index, Qt::Horizontal, column.title);
    bool missingTarget = false;
    const auto classes = distinctTargetClasses(list, &missingTarget);
    const bool lastIsUpdate = list->back().first->isUpdate();
    auto appendClassRow = [this](const QString& key, const QString& name, const QString& value) {
        auto* item = new QStandardItem(name);
        // Type and key sit on the first column, where getUserData() looks for them whichever
        // column is asked about.
        item->setData(int(FCProperty), RowTypeRole);
        item->setData(key, FeatureClassPropertyRole);
        appendRow({item, new QStandardItem, new QStandardItem(value)});
    };
    // Class rows need one class shared by all geometries. With several geometries whose last one
    // is an update, neither branch below applies and there are no class rows.
    if (!missingTarget && classes.size() == 1) {
        if (lastIsUpdate && list->size() == 1) {
            // Until the feature's values are read, no class row shows.
            const bool read = list->back().first->featureToUpdate->id == m_valuesFeatureId && m_valuesOfFeature;
            m_featureClassValues = read ? boost::make_shared<ClientUtils::Record>(*m_valuesOfFeature)
                                        : boost::make_shared<ClientUtils::Record>();
            for (const auto& [key, value] : *m_featureClassValues)
                appendClassRow(local(key), value && value->getDesc() ? local(value->getDesc()->getName()) : local(key),
                               value ? local(value->ToString()) : QString());
        } else if (!lastIsUpdate) {
            const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(classes.front());
            m_featureClassValues = boost::make_shared<ClientUtils::Record>();
            for (const auto& [key, property] : detailed->getObjectProperties()) {
                appendClassRow(local(key), local(property->getName()), QString());
                // New features have no values yet, so each property gets an empty one that still
                // carries its description for getFCValue(). Constrained properties need their own
                // value type.
                if (property->isConstrained()) {
                    auto value = boost::make_shared<ConstrainedTableAttributeVal>();
                    value->desc = property;
                    (*m_featureClassValues)[key] = value;
                } else {
                    (*m_featureClassValues)[key] = boost::make_shared<TableAttributeVal>(property, boost::any());
                }
            }
        }
    }
    GeometryIndexList partial;
    int partialCount = 0;
    for (const auto& [name, geometries] : objectPropertyOccurrences(list)) {
        // With three geometries, a property found on all three gets its own row. One found on two
        // adds those two indexes to partial and one to partialCount, and shows only in the summary
        // row.
        if (geometries.size() == list->size()) {
            auto* item = new QStandardItem;
            item->setData(int(UnmatchedProperty), RowTypeRole);
            item->setData(QVariant::fromValue(geometries), GeometryIndexListRole);
            // Only a placeholder: data() works out the text from the geometries whenever the cell
            // is shown or edited.
            appendRow({item, new QStandardItem(local(name)), new QStandardItem(MIXED_VALUESIDENTIFER)});
        } else {
            partial.insert(partial.end(), geometries.begin(), geometries.end());
            ++partialCount;
        }
    }
    partial.erase(std::unique(partial.begin(), partial.end()), partial.end());
    if (!partial.empty()) {
        auto* item = new QStandardItem;
        item->setData(int(PartialProperties), RowTypeRole);
        appendRow({item, new QStandardItem(tr("%1 more Properties in ").arg(partialCount)),
                   new QStandardItem(geometryIndexListToString(partial))});
    }
}

// Reads from the first column, so only the row matters. An invalid index has row -1 and throws
// here too.
QVariant ObjectPropertyMatchModel::getUserData(int row, int role) const {
    if (row < 0 || row >= rowCount()) fail("Out of model bounds");
    return item(row, 0)->data(role);
}

QVariant ObjectPropertyMatchModel::getUserData(const QModelIndex& index, int role) const { return getUserData(index.row(), role); }

int ObjectPropertyMatchModel::rowType(int row) const { return getUserData(row, RowTypeRole).toInt(); }

GeometryIndexList ObjectPropertyMatchModel::indexList(int row) const {
    // Another type converts when Qt can convert it, else it gives no geometries.
    return getUserData(row, GeometryIndexListRole).value<GeometryIndexList>();
}

// Used for class property edits, which go to all geometries. Without a list the result is empty.
GeometryIndexList ObjectPropertyMatchModel::getCompleteIndexList() const {
    GeometryIndexList list;
    for (quint64 i = 0; m_uploadGeometries && i < m_uploadGeometries->size(); ++i) list.push_back(i);
    return list;
}

QString ObjectPropertyMatchModel::geometryIndexListToString(const GeometryIndexList& list) const {
    QStringList names;
    for (quint64 i : list) names << local((*m_uploadGeometries)[std::size_t(i)].second->getName());
    return names.join(QStringLiteral(" ,"));
}

// Values "4", "4", "5" stop at the third with the mixed text and allEqual false. An empty list
// gives empty text and allEqual true. The pointer must not be null.
QString ObjectPropertyMatchModel::renderObjectPropertyValues(const GeometryIndexList& list, const QString& name, bool* allEqual) const {
    *allEqual = true;
    QString first;
    for (std::size_t n = 0; n < list.size(); ++n) {
        const QString value = local((*m_uploadGeometries)[std::size_t(list[n])].second->getObjectPropertyValue(local8(name)));
        // Tests the position, not whether first is empty, so an empty first value followed by "5"
        // still counts as mixed.
        if (n == 0)
            first = value;
        else if (value != first) {
            *allEqual = false;
            return MIXED_VALUESIDENTIFER;
        }
    }
    return first;
}

bool ObjectPropertyMatchModel::setObjectPropertyValue(const GeometryIndexList& list, const QString& name, const QString& value) {
    for (quint64 i : list) (*m_uploadGeometries)[std::size_t(i)].second->addObjectPropertyValue(local8(name), local8(value));
    emit ObjectValuesChanged(this);
    return true;
}

// The row type picks the column to read, so any cell of the row gives the same name. The summary
// row has no name and throws, so callers check the type first.
QString ObjectPropertyMatchModel::getPropertyName(const QModelIndex& index) const {
    if (index.isValid()) {
        const int type = rowType(index.row());
        if (type == FCProperty) return item(index.row(), FeatureClassPropertyColumn)->text();
        if (type == UnmatchedProperty || type == MatchedProperty) return item(index.row(), ObjectPropertyColumn)->text();
    }
    fail("Row Type is neither a FCProperty, MatchedProperty or UnmatchedProperty");
}

TableAttributeValPtr ObjectPropertyMatchModel::getFCValue(const QModelIndex& index) const {
    if (!m_featureClassValues) fail("invalid pointer");
    const int type = rowType(index.row());
    if (type != FCProperty && type != MatchedProperty) fail("Row is not a FCProperty nor a MatchedProperty");
    // Looks up by the stored key, because the name shown in the row comes from the property
    // description and can differ.
    const auto it = m_featureClassValues->find(local8(getUserData(index, FeatureClassPropertyRole).toString()));
    if (it == m_featureClassValues->end()) fail("Property not found in model");
    return it->second;
}

// Returns the first row whose name matches without regard to case, or -1. A matched row is
// compared by its object property name, as getPropertyName() gives it.
int ObjectPropertyMatchModel::getFeaturePropertyRow(const QString& name) const {
    for (int row = 0; row < rowCount(); ++row) {
        const int type = rowType(row);
        if (type != FCProperty && type != MatchedProperty) continue;
        const QString property = getPropertyName(index(row, 0));
        Utils::Console::SendDebug("compare: " + local8(property));
        if (property.toUpper() == name.toUpper()) return row;
    }
    return -1;
}

QVariant ObjectPropertyMatchModel::data(const QModelIndex& index, int role) const {
    // Roles from Qt::UserRole upwards skip the calculation and go straight to the stored item
    // data.
    if (index.isValid() && index.column() == ValueColumn && role < Qt::UserRole && m_uploadGeometries) {
        const int type = rowType(index.row());
        if ((type == UnmatchedProperty || type == MatchedProperty) &&
            (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::FontRole)) {
            bool equal = true;
            const QString text = renderObjectPropertyValues(indexList(index.row()), item(index.row(), ObjectPropertyColumn)->text(), &equal);
            if (role != Qt::FontRole) return text;
            // Equal values fall through to the base class and keep the normal font; only mixed
            // ones are set apart.
            if (!equal) {
                QFont bold;
                bold.setWeight(75);
                return bold;
            }
        }
    }
    return QStandardItemModel::data(index, role);
}

Qt::ItemFlags ObjectPropertyMatchModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return QStandardItemModel::flags(index);
    const int type = rowType(index.row());
    // The type test must come first: getPropertyName() throws for the summary row. Leaving out
    // ItemIsEnabled also greys out the row.
    if (type == PartialProperties || IsEditableProperty(getPropertyName(index))) return Qt::ItemIsSelectable;
    switch (index.column()) {
    case FeatureClassPropertyColumn: return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    case ObjectPropertyColumn:
    case ValueColumn: return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    default: return QStandardItemModel::flags(index);
    }
}

bool ObjectPropertyMatchModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid()) return QStandardItemModel::setData(index, value, role);
    const int type = rowType(index.row());
    // The branches depend on type and column together. A value edit on an unmatched row goes to
    // the geometries listed in that row, while one on a class or matched row goes to all
    // geometries under the class property's name.
    if (type == UnmatchedProperty && index.column() == ValueColumn)
        return setObjectPropertyValue(indexList(index.row()), item(index.row(), ObjectPropertyColumn)->text(), value.toString());
    if ((type == UnmatchedProperty || type == MatchedProperty) && index.column() == ObjectPropertyColumn) {
        if (value.toString().isEmpty()) return false;
        renameObjectProperty(index.row(), value.toString());
        // The new name may now fit a class property, so rows are rebuilt and matched again.
        // Indexes and items obtained before this call are no longer valid.
        refresh();
        return true;
    }
    if ((type == FCProperty || type == MatchedProperty) && index.column() == ValueColumn)
        return setObjectPropertyValue(getCompleteIndexList(), item(index.row(), FeatureClassPropertyColumn)->text(), value.toString());
    return QStandardItemModel::setData(index, value, role);
}

// Renames on the geometries only; the row's text keeps the old name until the caller rebuilds or
// removes the row.
void ObjectPropertyMatchModel::renameObjectProperty(int row, const QString& newName) {
    const int type = rowType(row);
    if (type != UnmatchedProperty && type != MatchedProperty) return;
    const std::string oldName = local8(item(row, ObjectPropertyColumn)->text());
    for (quint64 i : indexList(row)) (*m_uploadGeometries)[std::size_t(i)].second->RenameObjProperty(oldName, local8(newName));
}

// Turns the class row into a matched row and drops the object row. Returns false, with nothing
// changed, if either row has another type.
bool ObjectPropertyMatchModel::mergeRows(int featureClassRow, int objectRow) {
    if (rowType(featureClassRow) != FCProperty || rowType(objectRow) != UnmatchedProperty) return false;
    const QString classProperty = item(featureClassRow, FeatureClassPropertyColumn)->text();
    const QString objectProperty = item(objectRow, ObjectPropertyColumn)->text();
    item(featureClassRow, 0)->setData(int(MatchedProperty), RowTypeRole);
    item(featureClassRow, ObjectPropertyColumn)->setText(objectProperty);
    // Read before the rename below, since data() looks the value up on the geometries by the
    // object row's old name.
    item(featureClassRow, ValueColumn)->setData(data(index(objectRow, ValueColumn)), Qt::DisplayRole);
    item(featureClassRow, 0)->setData(getUserData(objectRow, GeometryIndexListRole), GeometryIndexListRole);
    if (classProperty != objectProperty) renameObjectProperty(objectRow, classProperty);
    // Comes last because the steps above still read from this row. If it lay above the class row,
    // that row moves up by one, which the caller has to allow for.
    removeRow(objectRow);
    return true;
}

// Compares names in lower case and takes the first object property that fits. Reserved names count
// towards the total but appear in neither list.
void ObjectPropertyMatchModel::doMatchByName() {
    int matched = 0, total = 0;
    QStringList unmatchedList, unsetList;
    for (int row = 0; row < rowCount(); ++row) {
        if (rowType(row) != FCProperty) continue;
        ++total;
        const QString key = item(row, FeatureClassPropertyColumn)->text().toLower();
        bool found = false;
        for (int other = 0; other < rowCount(); ++other) {
            if (other == row || rowType(other) != UnmatchedProperty) continue;
            if (item(other, ObjectPropertyColumn)->text().toLower() != key) continue;
            found = mergeRows(row, other);
            if (found) {
                ++matched;
                // If class row 5 absorbs row 2, it becomes row 4. Stepping back keeps the value
                // check below on the same row and stops the loop from skipping the next one.
                if (other < row) --row;
            }
            break;
        }
        const bool reserved = IsEditableProperty(key);
        if (data(index(row, ValueColumn)).toString().isEmpty() && !reserved) unsetList << key;
        if (!found && !reserved) unmatchedList << key;
    }
    emit MergeStatisiticsChanged(matched, total, unmatchedList, unsetList);
}

// The rebuild has to precede the matching, which only considers rows still typed as unmatched and
// so counts them all afresh.
void ObjectPropertyMatchModel::refresh() {
    if (!m_uploadGeometries) return;
    setUploadGeometries(m_uploadGeometries);
    doMatchByName();
}

}  // namespace KYR::ClientGUI
