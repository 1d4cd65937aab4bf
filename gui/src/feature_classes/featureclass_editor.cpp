/*
 * Lets a user edit one feature class: its name, its owner, its object and simplex properties, and
 * their aliases. setFeatureClass comes first; it fetches a detailed description that the editor
 * shares with two item models, and each model feeds a list view through a sorting proxy. User
 * actions are turned into server calls or background jobs, and names, owner, properties and
 * aliases in the shared description are changed after the server has answered. The models then
 * refill their rows from that description, so indexes held across a dialog or a call may go stale
 * and rows are found again by property name and alias key.
 */
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"

#include "ui_editable_label.h"
#include "ui_featureclass_editor.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <locale>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::checkPointer;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {

// Gives the alias stored under one key, for instance "Height (AL: 3)" for the alias Height with
// access level id 3. The key -1 stands for the property itself, other keys are ids of source
// columns. A missing key or a null alias gives a null string, which leaves the alias cell blank.
QString aliasText(const PropertyAliasMap& aliases, long key) {
    const auto it = aliases.find(int(key));
    if (it == aliases.end() || !it->second) return QString();
    return QCoreApplication::translate("FeaturePropertyModel", "%1 (AL: %2)")
        .arg(ToQString(it->second->getAlias()))
        .arg(it->second->getAccessLevel().getId());
}

// The row count of a property in the object list: one per source column of a constrained one.
int rowsOf(const ObjectPropertyDesc& property) {
    // The dynamic type decides, so the description may come in through the plain base reference.
    auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property);
    if (!constrained) return 1;
    // An empty column map still counts as one row, because setProperty then writes a single row
    // for the property.
    return std::max<int>(1, int(constrained->GetSourceColumns()->size()));
}

}  // namespace

// ---- EditableLabelWidget -----------------------------------------------------------------------

EditableLabelWidget::EditableLabelWidget(QWidget* parent) : QWidget(parent) {
    // The form object is a local that just hands out pointers. The widgets it creates are children
    // of this widget, so the pointers copied below stay valid after the form is gone.
    Ui::widget_editableLabelWidget form;
    form.setupUi(this);
    label = form.label;
    lineEdit = form.lineEdit;
    toolButton_editButton = form.toolButton_editButton;
    toolButton_confirm = form.toolButton_confirm;
    toolButton_reject = form.toolButton_reject;
    // Sets the resting state before the signals are connected, so hiding the line edit here cannot
    // be taken for a confirmation.
    showEditing(false);
    lineEdit->installEventFilter(this);
    connect(toolButton_editButton, &QToolButton::clicked, this, &EditableLabelWidget::editTrigger);
    // QLineEdit sends editingFinished on Return and also when it loses the focus, so leaving the
    // field confirms the text. If the confirm button follows, editDoneTrigger finds the editor
    // closed and does nothing.
    connect(lineEdit, &QLineEdit::editingFinished, this, &EditableLabelWidget::editDoneTrigger);
    connect(toolButton_confirm, &QToolButton::clicked, this, &EditableLabelWidget::editDoneTrigger);
    connect(toolButton_reject, &QToolButton::clicked, this, &EditableLabelWidget::revertAndClose);
}

// Writes the label without emitting valueChanged, so the owner can show a normalised or restored
// text without starting another rename.
void EditableLabelWidget::setText(const QString& text) { label->setText(text); }
QString EditableLabelWidget::text() const { return label->text(); }
// Asks isHidden() rather than isVisible(): it reflects the explicit hide, so the answer also holds
// while the window itself is not on screen.
bool EditableLabelWidget::isEditing() const { return !lineEdit->isHidden(); }

// Swaps the label with its edit button against the line edit with its two buttons. It neither
// copies text nor emits valueChanged; the callers do that around it.
void EditableLabelWidget::showEditing(bool editing) {
    // Hiding the line edit fires its editingFinished(); that one is not a confirmation.
    m_reacting = false;
    label->setVisible(!editing);
    toolButton_editButton->setVisible(!editing);
    lineEdit->setVisible(editing);
    toolButton_confirm->setVisible(editing);
    toolButton_reject->setVisible(editing);
    m_reacting = true;
}

void EditableLabelWidget::editTrigger() {
    lineEdit->setText(label->text());
    // Kept until the next edit starts, because a refused text can also be undone after the editor
    // was closed, through revertButKeepEditing.
    m_textBeforeEditing = label->text();
    showEditing(true);
    lineEdit->setFocus(Qt::OtherFocusReason);
}

// Takes the typed text into the label and reports it. It may be reached twice for one edit, by a
// button and by the loss of focus; the second call returns at the isEditing() test.
void EditableLabelWidget::editDoneTrigger() {
    if (!m_reacting || !isEditing()) return;
    const QString value = lineEdit->text();
    label->setText(value);
    showEditing(false);
    // Emitted last, because the receiver may reopen the editor or overwrite the label, which a
    // later showEditing(false) would undo. Confirming "roads" when it was "roads" before emits
    // nothing.
    if (value != m_textBeforeEditing) emit valueChanged(value);
}

// Treats Escape in the line edit as a rejection. The key is consumed, since a QDialog around this
// widget would otherwise close on it; other events pass on untouched.
bool EditableLabelWidget::eventFilter(QObject* obj, QEvent* event) {
    if (obj == lineEdit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        label->setText(m_textBeforeEditing);
        showEditing(false);
        return true;
    }
    return false;
}

// Ends the edit with the earlier text and without valueChanged, since there is no new value to act
// on.
void EditableLabelWidget::revertAndClose() {
    label->setText(m_textBeforeEditing);
    showEditing(false);
}

// For a receiver of valueChanged that refuses the value: the refused text goes back into the
// editor, and the label behind it gets the former text.
void EditableLabelWidget::revertButKeepEditing() {
    // Must run before the label is reset. With "roads" before and "main_roads" refused, the line
    // edit gets "main_roads" and the label "roads"; swapped, both would read "roads".
    // m_textBeforeEditing stays as it was, so Escape still leads back to "roads".
    lineEdit->setText(label->text());
    label->setText(m_textBeforeEditing);
    showEditing(true);
    lineEdit->setFocus(Qt::OtherFocusReason);
}

// ---- CommonPropertyModel -----------------------------------------------------------------------

void CommonPropertyModel::putCell(int row, int column, const QVariant& value, int role) {
    // While the flag is set, setData stores what it gets instead of taking it for a rename. The
    // former value is put back rather than false, so that a nested write does not end the outer
    // one's protection.
    const bool before = m_internalWrite;
    m_internalWrite = true;
    QStandardItemModel::setData(index(row, column), value, role);
    m_internalWrite = before;
}

// Turns a selection in the view into the enabled state of the buttons. The first newly selected
// index alone decides when several rows are selected at once.
void CommonPropertyModel::selectionChanged(const QItemSelection& selected, const QItemSelection&) {
    const auto indexes = selected.indexes();
    // The set holds what was newly selected, so it is empty when rows were merely deselected; no
    // signal is sent then and the buttons keep their state.
    if (indexes.isEmpty()) return;
    // The view hands over proxy indexes, while isModifiable and hasAlias read rows of this model.
    // The sorted order differs from the model's, so the index has to be mapped first.
    const QModelIndex source = proxyModel ? proxyModel->mapToSource(indexes.front()) : indexes.front();
    if (isModifiable(source)) {
        emit selectionChangedToDeletableProperty(true);
        emit selectionChangedToEditableAlias(true);
        emit selectionChangedToDeletableAlias(hasAlias(source));
    } else {
        emit selectionChangedToDeletableProperty(false);
        emit selectionChangedToEditableAlias(false);
        emit selectionChangedToDeletableAlias(false);
    }
}

// Replaces the whole alias set of one property and rebuilds its rows. A caller that changes one
// alias must therefore pass the others along too. An empty set removes the aliases.
void CommonPropertyModel::updatePropertyAliases(TableAttributeDescPtr property, const PropertyAliasMap& aliases) {
    checkPointer(featureClass);
    checkPointer(property);
    // This is a copy of the class's map, so the changes below count only after setAliasMap has
    // stored it.
    auto map = getAliasMap();
    checkPointer(map);
    const std::string name = property->getName();
    const auto it = map->find(name);
    // The old entry has to go first, because emplace leaves an existing key untouched.
    if (it != map->end()) map->erase(it);
    if (!aliases.empty()) map->emplace(name, aliases);
    setAliasMap(map);
    // Comes after setAliasMap, because the rebuilt rows read their aliases from the class. If the
    // set was empty, AppendProperty puts an empty entry back under the name, which hasAlias still
    // counts as no alias.
    ReloadProperty(name, property);
}

// Takes a property out under its old name and appends it under the one it carries now. The pointer
// is passed by value and keeps the description alive while removeProperty erases the map entry
// that may also hold it.
void CommonPropertyModel::ReloadProperty(std::string oldName, TableAttributeDescPtr property) {
    checkPointer(property);
    checkPointer(featureClass);
    removeProperty(ToQString(oldName));
    // The empty alias map does not wipe anything: AppendProperty uses it just when the class has
    // no alias entry under this name.
    AppendProperty(property, PropertyAliasMap());
}

// Stores a value as the base class does, except for a text committed in an editor that
// openRenameEditor opened. That text starts a rename job on the server instead.
bool CommonPropertyModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    // An edit counts as a rename when it uses the edit role, does not come from putCell and has
    // renameRequested set. Any other write goes to the base class.
    if (m_internalWrite || role != Qt::EditRole || !renameRequested) return QStandardItemModel::setData(index, value, role);
    const auto property = propertyAt(index);
    const std::string newName = ToStdString(value.toString());
    // The request holds for one commit. It is cleared before the comparison, so that an unchanged
    // name uses it up as well.
    renameRequested = false;
    // An unchanged name is accepted without a job, and the server is not asked.
    if (newName == property->getName()) return true;
    auto* catalog = Catalog::getInstance();
    auto* job = new RenameProperty(catalog->getConnectionPool());
    job->m_featureClass = featureClass->getSimpleDesc();
    job->m_newName = newName;
    // The job gets a copy: the shared description changes only once the server renamed it.
    job->m_property = property->clone();
    job->SetupSlots(catalog->getAsyncTaskReceiver());
    connect(job, &RenameProperty::PropertySuccessfullRenamed, this, &CommonPropertyModel::PropertyRenamingDone);
    // A name the server did not take is offered again, as typed; told on the GUI thread.
    QPointer<CommonPropertyModel> self(this);
    // Both names are copied as strings, since the handler below runs later, when the index and the
    // property may have changed.
    const QString oldName = ToQString(property->getName());
    const QString typed = value.toString();
    // A direct connection runs the handler in whichever thread emits Done. It therefore touches no
    // widget and merely queues renameRefused to the model's own thread.
    connect(
        job, &AsyncConnection::Done, job,
        [self, oldName, typed](AsyncConnection*, AsyncConnection_ResultState state) {
            // Success is handled by PropertyRenamingDone. The guarded pointer covers a model that
            // was destroyed while the job was running.
            if (state == ResultFinished || !self) return;
            QMetaObject::invokeMethod(
                self.data(), [self, oldName, typed] { emit self->renameRefused(oldName, typed); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    TaskManager::getInstance()->RunAsyncConnection(job, m_renameLabel, true, false, false, 0, [](const boost::any&) {});
    // Accepted although the cell was not written: the old name stays on show until
    // PropertyRenamingDone reloads the property.
    return true;
}

// Carries a rename that the server has made into the shared description. Note the order of the
// arguments: the new name comes first, the old one second.
void CommonPropertyModel::PropertyRenamingDone(QString newName, QString oldName) {
    const auto property = propertyNamed(ToStdString(oldName));
    checkPointer(property);
    // The maps are keyed by name: reloading drops the old entry and makes one under the new name.
    property->name = ToStdString(newName);
    // The old name is needed to find the entry, as the map is still keyed by it while the
    // description already carries the new name.
    ReloadProperty(ToStdString(oldName), property);
}

namespace {
/// The property map of the class itself (empty kind) or of one of its subfeature kinds.
template <class Select>
auto& propertiesOfKind(const FeatureClassDetailedDescPtr& featureClass, const std::string& kind, Select select) {
    // The result is a reference into the class description itself, so what a model inserts or
    // erases through it is a change of the shared class. The selector is applied to the class or
    // to a subfeature kind, which both have the requested member.
    checkPointer(featureClass);
    if (kind.empty()) return select(*featureClass);
    for (auto& entry : featureClass->subfeatureKinds)
        if (entry && entry->getName() == kind) return select(*entry);
    // An unknown kind throws instead of falling back to the root, which would show or change the
    // wrong set of properties.
    throw std::out_of_range("invalid map<K, T> key");
}

template <class Map>
auto propertyIn(const Map& properties, const std::string& name) {
    // Returns the pointer by value, so the caller's property outlives a later erase from the map.
    const auto it = properties.find(name);
    // A missing name is an exception, not a null. Callers that walk rows which may be out of date
    // catch it and skip the row.
    if (it == properties.end()) throw ex::KYRRuntimeException("Property not found in model", 1);
    return it->second;
}

/// Where a class keeps one family of aliases (those of its object or of its simplex
/// properties): for the root, and by subfeature kind.
struct AliasStore {
    using Aliases = FeatureClassDetailedDesc::AliasesByProperty;
    using AliasesByKind = FeatureClassDetailedDesc::AliasesByKind;
    // Pointers to the accessors let aliasMapOf and storeAliasMap serve both models with one piece
    // of code; each model just names its store.
    const Aliases& (FeatureClassDetailedDesc::*root)() const;
    void (FeatureClassDetailedDesc::*setRoot)(const Aliases&);
    // This hands out the map of all kinds by value, so a change to one kind has to be written back
    // through setByKind as a whole map.
    AliasesByKind (FeatureClassDetailedDesc::*byKind)() const;
    void (FeatureClassDetailedDesc::*setByKind)(const AliasesByKind&);
};

const AliasStore objectPropertyAliases{
    &FeatureClassDetailedDesc::getObjectPropertyAliases, &FeatureClassDetailedDesc::setObjectPropertyAliases,
    &FeatureClassDetailedDesc::getSubFeatureAttributesAliasesByKindMap,
    &FeatureClassDetailedDesc::setSubFeatureAttributesAliasesByKindMap};
// The accessor names are close: the "Attributes" pair belongs to object properties, the "Property"
// pair to simplex properties. Mixing them up would file aliases under the wrong family without any
// type error.
const AliasStore simplexPropertyAliases{
    &FeatureClassDetailedDesc::getSimplexPropertyAliases, &FeatureClassDetailedDesc::setSimplexPropertyAliases,
    &FeatureClassDetailedDesc::getSubFeaturePropertyAliasesByKindMap,
    &FeatureClassDetailedDesc::setSubFeaturePropertyAliasesByKindMap};

/// A copy of the class's alias map for the root (empty kind) or one subfeature kind.
PropertyAliasMapByNamePtr aliasMapOf(const FeatureClassDetailedDescPtr& featureClass, const std::string& kind,
                                     const AliasStore& store) {
    checkPointer(featureClass);
    // Kept in a local because the getter returns by value and the reference below may point into
    // it.
    const auto byKind = kind.empty() ? AliasStore::AliasesByKind() : ((*featureClass).*store.byKind)();
    // For a subfeature kind, at() throws if the class has no alias entry for that kind.
    const auto& source = kind.empty() ? ((*featureClass).*store.root)() : byKind.at(kind);
    // The models change this copy freely; the class sees nothing of it until storeAliasMap is
    // called.
    return PropertyAliasMapByNamePtr(new PropertyAliasMapByName(source.begin(), source.end()));
}

/// Stores the alias map as the root's (empty kind) or one subfeature kind's.
void storeAliasMap(const FeatureClassDetailedDescPtr& featureClass, const std::string& kind,
                   const PropertyAliasMapByNamePtr& map, const AliasStore& store) {
    checkPointer(featureClass);
    checkPointer(map);
    // Converts back to the container type the class uses; aliasMapOf does the reverse.
    AliasStore::Aliases plain(map->begin(), map->end());
    if (kind.empty()) {
        ((*featureClass).*store.setRoot)(plain);
        return;
    }
    // Reads, changes and writes the whole map, so the aliases of the other kinds survive. A kind
    // without an entry yet gets one through operator[].
    auto byKind = ((*featureClass).*store.byKind)();
    byKind[kind] = plain;
    ((*featureClass).*store.setByKind)(byKind);
}
}  // namespace

// ---- FeaturePropertyModel ----------------------------------------------------------------------

FeaturePropertyModel::FeaturePropertyModel(QObject* parent) : CommonPropertyModel(parent) {
    m_renameLabel = tr("Renaming Properties ...");
    // setProperty writes seven cells in a row and five columns get a header. The other cells serve
    // lookups, such as the alias key that getAliasColId reads.
    setColumnCount(7);
    const char* headers[] = {"Property", "Name", "Datatype", "Is Default", "Is Constrained"};
    for (int c = 0; c < 5; ++c) setHorizontalHeaderItem(c, new QStandardItem(QString::fromLatin1(headers[c])));
}

// A const method that returns a mutable map: the map belongs to the class description behind the
// pointer, not to the model. Which map it is depends on subFeatureKind at the moment of the call.
ObjectPropertyMap& FeaturePropertyModel::getProperties() const {
    return propertiesOfKind(featureClass, subFeatureKind, [](auto& owner) -> ObjectPropertyMap& { return owner.objectProperties; });
}

PropertyAliasMapByNamePtr FeaturePropertyModel::getAliasMap() const {
    return aliasMapOf(featureClass, subFeatureKind, objectPropertyAliases);
}

void FeaturePropertyModel::setAliasMap(const PropertyAliasMapByNamePtr& map) {
    storeAliasMap(featureClass, subFeatureKind, map, objectPropertyAliases);
}

// A property without an entry and one with an empty entry look the same to the caller: both give
// an empty map.
PropertyAliasMap FeaturePropertyModel::getPropertyAliases(const ObjectPropertyDesc& property) const {
    checkPointer(featureClass);
    // Looked up without regard to letter case, as the class keeps its properties.
    const auto map = getAliasMap();
    const auto it = map->find(property.getName());
    return it == map->end() ? PropertyAliasMap() : it->second;
}

// Shows the class, or the part of it that subFeatureKind selects, so that member must be set
// before this call.
void FeaturePropertyModel::setFeatureClass(FeatureClassDetailedDescPtr cls) {
    checkPointer(cls);
    KYR_ASSERT_GUI_THREAD("FeaturePropertyModel::setFeatureClass");
    // The reset tells the proxy and the view to drop the indexes and the selection they hold,
    // since the rows below may belong to another class or kind.
    beginResetModel();
    featureClass = cls;
    rebuildRows();
    endResetModel();
}

// Rewrites the rows from the map in two passes. With a plain property, a constrained one with
// three source columns and another plain one, the first pass counts 5 rows and the second starts
// the properties at rows 0, 1 and 4.
void FeaturePropertyModel::rebuildRows() {
    const auto& properties = getProperties();
    int rows = 0;
    // Null entries are left out here and in the second pass alike; otherwise the count and the
    // positions would drift apart.
    for (const auto& [name, property] : properties)
        if (property) rows += rowsOf(*property);
    // Has to come before the second pass, since setProperty throws for a row beyond the count.
    // Rows that remain are reused, which works because setProperty overwrites their cells.
    setRowCount(rows);
    int row = 0;
    for (const auto& [name, property] : properties) {
        if (!property) continue;
        setProperty(row, property.get());
        row += rowsOf(*property);
    }
}

// Writes one property from the given row downwards: a single row for a plain one, a row per source
// column for a constrained one. The caller must have made the rows beforehand, as rowsOf counts
// them.
void FeaturePropertyModel::setProperty(int row, const ObjectPropertyDesc* property) {
    checkPointer(property);
    if (row < 0 || row >= rowCount()) throw ex::KYRRuntimeException("Out of bounds", 1);
    const auto aliases = getPropertyAliases(*property);
    // The renderer wants a shared pointer, but a raw pointer came in that is owned elsewhere.
    // Wrapping it would delete it twice, so a clone is passed.
    const TableAttributeDescPtr described = property->clone();
    auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(property);
    const auto columns = constrained ? constrained->GetSourceColumns() : nullptr;
    // A constrained property without source columns is written like a plain one, in one row, but
    // keeps its constrained mark below.
    if (!constrained || !columns || columns->empty()) {
        QString tip;
        bool isDefault = false;
        const QString text = RenderPropertyDescription(described, &tip, aliases, &isDefault);
        putCell(row, ColDisplay, text);
        putCell(row, ColDisplay, tip, Qt::ToolTipRole);
        putCell(row, ColName, ToQString(property->getName()));
        putCell(row, ColType, PropertyType2Str(property->getType()));
        putCell(row, ColDefault, isDefault);
        putCell(row, ColConstrained, constrained != nullptr);
        putCell(row, ColAlias, aliasText(aliases, -1));
        // The key -1 says that the alias on this row belongs to the property itself and not to a
        // source column.
        putCell(row, ColAliasId, QVariant(qlonglong(-1)));
        return;
    }
    int r = row;
    for (const auto& [key, column] : *columns) {
        // Tests the running row against the count, in case the property has more columns than rows
        // were made for it.
        if (r >= rowCount()) throw ex::KYRRuntimeException("Out of bounds", 1);
        QString tip;
        // No default flag is asked for here: rows of source columns are written as not default, so
        // isModifiable lets them be changed.
        const QString text = RenderPropertyDescription(described, &tip, aliases, nullptr, column);
        putCell(r, ColDisplay, text);
        putCell(r, ColDisplay, tip, Qt::ToolTipRole);
        putCell(r, ColName, ToQString(property->getName()));
        putCell(r, ColType, PropertyType2Str(column ? column->getType() : property->getType()));
        putCell(r, ColDefault, false);
        putCell(r, ColConstrained, true);
        // The column's id is the key under which its alias is kept, so two rows of the same
        // property can show different aliases. A null column falls back to -1.
        const long id = column ? long(column->getId()) : -1;
        putCell(r, ColAlias, aliasText(aliases, id));
        putCell(r, ColAliasId, QVariant(qlonglong(id)));
        ++r;
    }
}

// Finds the property by the name written in the row, since rows carry no pointer. The returned
// pointer is the one in the class's map, so changes to it are changes to the class.
ObjectPropertyDescPtr FeaturePropertyModel::getProperty(const QModelIndex& index) const {
    if (!index.isValid()) throw ex::KYRRuntimeException("invalid index", 1);
    const QModelIndex nameIndex = this->index(index.row(), ColName);
    if (!nameIndex.isValid()) throw ex::KYRRuntimeException("invalid indexName", 1);
    const std::string name = ToStdString(QStandardItemModel::data(nameIndex, Qt::DisplayRole).toString());
    for (const auto& [key, property] : getProperties()) {
        if (!property) continue;
        if (key == name) return property;
        if (auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(property.get())) {
            // A name that is not a key may still be that of a source column, which leads to the
            // constrained property owning it.
            for (const auto& column : constrained->GetSourceColumnNames())
                if (column == name) return property;
        }
    }
    // A row can be out of date for a moment, so callers that walk rows must be ready for this
    // exception.
    throw ex::KYRRuntimeException("Property not found in model", 1);
}

ObjectPropertyDescPtr FeaturePropertyModel::getProperty(const std::string& name) const {
    return propertyIn(getProperties(), name);
}

// Gives the alias key that setProperty stored in the row: the id of the source column, or -1 for
// the property itself. EditObjPropertyAlias and RemoveObjPropertyAlias use it to tell the two
// cases apart.
long FeaturePropertyModel::getAliasColId(const QModelIndex& index) const {
    if (!index.isValid()) throw ex::KYRRuntimeException("invalid index", 1);
    const QModelIndex cell = this->index(index.row(), ColAliasId);
    if (!cell.isValid()) throw ex::KYRRuntimeException("invalid for cop column id", 1);
    return long(QStandardItemModel::data(cell, Qt::DisplayRole).toLongLong());
}

// Rows marked as default cannot be renamed or deleted. An invalid index has row -1, so the cell
// lookup fails as well and the answer is false.
bool FeaturePropertyModel::isModifiable(const QModelIndex& index) const {
    const QModelIndex cell = this->index(index.row(), ColDefault);
    if (!index.isValid() || !cell.isValid()) return false;
    return !QStandardItemModel::data(cell, Qt::DisplayRole).toBool();
}

// Speaks for the property, not for the row: if just one source column has an alias, the property's
// other rows answer true as well.
bool FeaturePropertyModel::hasAlias(const QModelIndex& index) const {
    const auto property = getProperty(index);
    return property && !getPropertyAliases(*property).empty();
}

// Rows of default properties are drawn in the palette's colour for disabled text. It is worked out
// on each request instead of being stored, so it follows the flag and the current palette.
QVariant FeaturePropertyModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && role == Qt::ForegroundRole &&
        QStandardItemModel::data(this->index(index.row(), ColDefault), Qt::DisplayRole).toBool())
        return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    // The display cell holds a rendered description. For editing, the bare name is given instead,
    // so that the rename editor opens with a text that can be sent to the server.
    if (index.isValid() && role == Qt::EditRole)
        return QStandardItemModel::data(this->index(index.row(), ColName), Qt::DisplayRole);
    return QStandardItemModel::data(index, role);
}

// Adds a property to the class description and its rows at the end of the model. ReloadProperty
// also uses it, after it has removed the old entry.
void FeaturePropertyModel::AppendProperty(TableAttributeDescPtr property, PropertyAliasMap alias) {
    const int r = rowCount();
    auto object = boost::dynamic_pointer_cast<ObjectPropertyDesc>(property);
    checkPointer(object);
    auto map = getAliasMap();
    // Aliases already known to the class win over the passed ones. That is why ReloadProperty can
    // pass an empty map without losing any.
    if (map->find(object->getName()) == map->end()) {
        map->emplace(object->getName(), alias);
        setAliasMap(map);
    }
    // The rows must exist before setProperty fills them. They go to the end whatever the name is;
    // the proxy's dynamic sorting puts them in their place on screen.
    setRowCount(r + rowsOf(*object));
    auto& properties = getProperties();
    // The rows show the map's description when the name is there already.
    const auto it = properties.find(object->getName());
    if (it == properties.end()) properties.emplace(object->getName(), object);
    setProperty(r, object.get());
}

// Erases the entry and rewrites the rows from what is left, because a constrained property may
// cover several of them. A selection then stays with its position rather than with its property,
// so the alias changes reselect by name afterwards. An unknown name erases nothing.
void FeaturePropertyModel::removeProperty(const QString& name) {
    auto& properties = getProperties();
    const auto it = properties.find(ToStdString(name));
    if (it != properties.end()) properties.erase(it);
    rebuildRows();
}

void FeaturePropertyModel::PropertyRenamingDone(QString newName, QString oldName) {
    CommonPropertyModel::PropertyRenamingDone(newName, oldName);
    // Sent after the reload, so listeners find the property under its new name. The editor listens
    // too and notes the change on this signal.
    emit Catalog::getInstance()->PropertyChanged(ToStdString(oldName), ToStdString(newName));
}

// ---- SimplexPropertyModel ----------------------------------------------------------------------

SimplexPropertyModel::SimplexPropertyModel(QObject* parent) : CommonPropertyModel(parent) {
    m_renameLabel = tr("Renaming Property ...");
    // There are fewer columns than for object properties: a simplex property has no default flag
    // here, and no alias key column either, since its alias is kept under -1.
    setColumnCount(5);
    const char* headers[] = {"Property", "Name", "Datatype", "Is Constrained"};
    for (int c = 0; c < 4; ++c) setHorizontalHeaderItem(c, new QStandardItem(QString::fromLatin1(headers[c])));
}

// As for object properties, this is the class's own map for the kind selected at the moment of the
// call.
SimplexPropertyMap& SimplexPropertyModel::getProperties() const {
    return propertiesOfKind(featureClass, subFeatureKind, [](auto& owner) -> SimplexPropertyMap& { return owner.simplexProperties; });
}

PropertyAliasMapByNamePtr SimplexPropertyModel::getAliasMap() const {
    return aliasMapOf(featureClass, subFeatureKind, simplexPropertyAliases);
}

void SimplexPropertyModel::setAliasMap(const PropertyAliasMapByNamePtr& map) {
    storeAliasMap(featureClass, subFeatureKind, map, simplexPropertyAliases);
}

void SimplexPropertyModel::setFeatureClass(FeatureClassDetailedDescPtr cls) {
    checkPointer(cls);
    KYR_ASSERT_GUI_THREAD("SimplexPropertyModel::setFeatureClass");
    beginResetModel();
    featureClass = cls;
    const auto& properties = getProperties();
    // An entry takes exactly one row, so the size of the map is the row count and no counting pass
    // is needed.
    setRowCount(int(properties.size()));
    int row = 0;
    for (const auto& [name, property] : properties) setProperty(row++, property.get());
    endResetModel();
}

void SimplexPropertyModel::setProperty(int row, const SimplexPropertyDesc* property) {
    checkPointer(property);
    if (row < 0 || row >= rowCount()) throw ex::KYRRuntimeException("Out of bounds", 1);
    // The class keeps aliases by name without regard to case.
    const auto map = getAliasMap();
    const auto found = map->find(property->getName());
    const PropertyAliasMap aliases = found == map->end() ? PropertyAliasMap() : found->second;
    // The cell shows a short name and the full description goes into the tooltip of the same cell,
    // which the next line writes.
    putCell(row, ColDisplay, SimplexPropertyDisplayName(*property, aliases));
    putCell(row, ColDisplay, RenderSimplexPropertyDescription(*property, aliases), Qt::ToolTipRole);
    putCell(row, ColName, ToQString(property->getName()));
    putCell(row, ColType, PropertyType2Str(property->getType()));
    putCell(row, ColConstrained, dynamic_cast<const ConstrainedSimplexPropertyDesc*>(property) != nullptr);
    putCell(row, ColAlias, aliasText(aliases, -1));
}

SimplexPropertyDescPtr SimplexPropertyModel::getProperty(const QModelIndex& index) const {
    if (!index.isValid()) throw ex::KYRRuntimeException("invalid index", 1);
    const QModelIndex nameIndex = this->index(index.row(), ColName);
    if (!nameIndex.isValid()) throw ex::KYRRuntimeException("invalid indexName", 1);
    // The name cell is the link between a row and the class. If the class no longer has that name,
    // the lookup throws.
    return getProperty(ToStdString(QStandardItemModel::data(nameIndex, Qt::DisplayRole).toString()));
}

SimplexPropertyDescPtr SimplexPropertyModel::getProperty(const std::string& name) const {
    return propertyIn(getProperties(), name);
}

// This is true even for an invalid index, so callers such as prepareSimplexPropertyMenu test
// isValid() themselves.
bool SimplexPropertyModel::isModifiable(const QModelIndex&) const { return true; }

bool SimplexPropertyModel::hasAlias(const QModelIndex& index) const {
    const auto property = getProperty(index);
    if (!property) return false;
    const auto map = getAliasMap();
    const auto it = map->find(property->getName());
    // AppendProperty leaves empty entries for properties without aliases, so the mere presence of
    // an entry proves nothing.
    return it != map->end() && !it->second.empty();
}

QVariant SimplexPropertyModel::data(const QModelIndex& index, int role) const {
    // The rename editor gets the bare name, not the display name that may include the alias.
    if (index.isValid() && role == Qt::EditRole)
        return QStandardItemModel::data(this->index(index.row(), ColName), Qt::DisplayRole);
    return QStandardItemModel::data(index, role);
}

void SimplexPropertyModel::AppendProperty(TableAttributeDescPtr property, PropertyAliasMap alias) {
    const int r = rowCount();
    auto simplex = boost::dynamic_pointer_cast<SimplexPropertyDesc>(property);
    checkPointer(simplex);
    setRowCount(r + 1);
    auto map = getAliasMap();
    // The passed alias map is a default for names the class has no entry for; known aliases stay
    // as they are.
    if (map->find(simplex->getName()) == map->end()) {
        map->emplace(simplex->getName(), alias);
        setAliasMap(map);
    }
    auto& properties = getProperties();
    // A name already present keeps the description in the map. For a reload the old entry was
    // erased before, so the changed description does get in.
    if (properties.find(simplex->getName()) == properties.end()) properties.emplace(simplex->getName(), simplex);
    setProperty(r, simplex.get());
}

void SimplexPropertyModel::removeProperty(const QString& name) {
    // The row count is taken once, which is enough because the loop ends with the first row it
    // removes.
    const int rows = rowCount();
    auto& properties = getProperties();
    const auto it = properties.find(ToStdString(name));
    if (it != properties.end()) properties.erase(it);
    // Searches the name cells instead of computing the row from the map: appended rows stand at
    // the end, whatever order the map has.
    for (int row = 0; row < rows; ++row) {
        if (QStandardItemModel::data(index(row, ColName), Qt::DisplayRole).toString() == name) {
            removeRow(row);
            // A property has one row here, and after removeRow the following rows have moved up,
            // so the old count no longer fits.
            break;
        }
    }
}

// ---- the property definition dialogs -----------------------------------------------------------

namespace {
PropertyDefinitionDialogs::ObjectDefinition toObjectDefinition(ObjectPropertyDefinition definition) {
    return {std::move(definition.property), std::move(definition.aliases)};
}

// The form takes one code for the offered alignments: 0 vertex, 1 cell, 2 either.
AllowedPropertyAlignment alignmentCode(const std::vector<Geometry::PropertyAlignments>& allowed) {
    using A = Geometry::PropertyAlignments;
    const bool vertex = std::find(allowed.begin(), allowed.end(), A::Vertex) != allowed.end();
    const bool cell = std::find(allowed.begin(), allowed.end(), A::Cell) != allowed.end();
    if (vertex && cell) return 2;
    // For example, vertex and cell together give 2 above, cell alone gives 1, and vertex alone or
    // an empty list gives 0.
    return cell ? 1 : 0;
}

// The program's property definition dialogs: the object property chooser, the simplex property
// form and the constrained property form.
PropertyDefinitionDialogs programDialogs() {
    using D = PropertyDefinitionDialogs;
    // The dialogs are held as exchangeable functions, so the code that adds and changes properties
    // does not name the forms.
    D d;
    d.objectProperty = [](int constrainedColorState, QWidget* parent) -> std::optional<D::ObjectDefinition> {
        auto definition = AddObjectPropertyCombinedWidget::getObjectProperty(
            ConstrainedColorTabState(constrainedColorState), parent);
        // An empty result means that the form gave no definition; the callers then return without
        // a message and without asking the server.
        if (!definition) return std::nullopt;
        return toObjectDefinition(std::move(*definition));
    };
    d.simplexProperty = [](std::vector<Geometry::PropertyAlignments> allowed, Geometry::PropertyAlignments preselected,
                           QWidget* parent) -> std::optional<D::SimplexDefinition> {
        auto definition = AddFeaturePropertyWidget::getSimplexProperty(alignmentCode(allowed), preselected, parent);
        if (!definition) return std::nullopt;
        // The form returns a pair whose first part is the property and whose second is its alias.
        // The alias may be null, which AddSimplexPropertyTriggered checks.
        return D::SimplexDefinition{std::move(definition->first), std::move(definition->second)};
    };
    d.constrainedProperty = [](QWidget* parent, ObjectPropertyDescPtr property,
                               PropertyAliasMap aliases) -> std::optional<D::ObjectDefinition> {
        auto definition = AddObjectPropertyConstrainedWidget::getObjectProperty(parent, property, aliases);
        if (!definition) return std::nullopt;
        return toObjectDefinition(std::move(*definition));
    };
    return d;
}
}  // namespace

// Hands out the one shared set by mutable reference. A function assigned to it is used by every
// editor until reset() puts the program's own dialogs back.
PropertyDefinitionDialogs& PropertyDefinitionDialogs::instance() {
    static PropertyDefinitionDialogs dialogs = programDialogs();
    return dialogs;
}

void PropertyDefinitionDialogs::reset() { instance() = programDialogs(); }

// Tells which alignments a new simplex property may have. The answer depends on the geometry type
// and, for one type, on the properties the class already has.
std::vector<Geometry::PropertyAlignments> SimplexAlignmentsFor(Geometry::GeometryTypes type,
                                                               const SimplexPropertyMap& properties) {
    using A = Geometry::PropertyAlignments;
    if (int(type) == 4) return {A::Vertex, A::Cell};
    if (int(type) == 7) {
        // The first non-null property settles the question. If it is cell aligned, the result is
        // {Cell} and alignmentCode turns it into 1; a class without properties still has both to
        // choose from.
        for (const auto& [name, property] : properties)
            if (property) return {property->getAlignment()};
        return {A::Vertex, A::Cell};
    }
    return {A::Vertex};
}

// ---- EditFeatureClassWidget --------------------------------------------------------------------

namespace {
// The editor's public members point at the widgets and actions of its form.
void bindForm(EditFeatureClassWidget& w, const Ui::widget_editFeatureClass& form) {
    // The form object is a local of the constructor, but its widgets and actions belong to the
    // editor, so these pointers outlive it. A widget added to the form needs a line here before
    // the editor can reach it.
    w.frame_2 = form.frame_2;
    w.editableLabel_featureClassName = form.editableLabel_featureClassName;
    w.label_features = form.label_features;
    w.label_numberOfFeatures = form.label_numberOfFeatures;
    w.label_owner = form.label_owner;
    w.comboBox_owner = form.comboBox_owner;
    w.label_subType = form.label_subType;
    w.comboBox_subType = form.comboBox_subType;
    w.splitter = form.splitter;
    w.frame_featureProperties = form.frame_featureProperties;
    w.label_featureProperties = form.label_featureProperties;
    w.listView_featureProperties = form.listView_featureProperties;
    w.pushButton_opAlias = form.pushButton_opAlias;
    w.button_remove_featureProperty = form.button_remove_featureProperty;
    w.button_add_featureProperty = form.button_add_featureProperty;
    w.frame = form.frame;
    w.label_simplexProperties = form.label_simplexProperties;
    w.listView_simplexProperties = form.listView_simplexProperties;
    w.pushButton_spAlias = form.pushButton_spAlias;
    w.button_remove_simplexProperty = form.button_remove_simplexProperty;
    w.button_add_simplexProperty = form.button_add_simplexProperty;
    w.action_removeFeatureProperty = form.action_removeFeatureProperty;
    w.action_renameFeatureProperty = form.action_renameFeatureProperty;
    w.action_editObjAlias = form.action_editObjAlias;
    w.action_removeObjAlias = form.action_removeObjAlias;
    w.action_setConstrained = form.action_setConstrained;
    w.action_removeConstrained = form.action_removeConstrained;
    w.action_removeSimplexProperty = form.action_removeSimplexProperty;
    w.action_renameSimplexProperty = form.action_renameSimplexProperty;
    w.action_editSimplexAlias = form.action_editSimplexAlias;
    w.action_removeSimplexAlias = form.action_removeSimplexAlias;
}
}  // namespace

// Connects what lasts as long as the editor. Connections that depend on a class, its models and
// their selection are made in setFeatureClass.
EditFeatureClassWidget::EditFeatureClassWidget(QWidget* parent) : QWidget(parent) {
    Ui::widget_editFeatureClass form;
    form.setupUi(this);
    // Must directly follow setupUi, because the lines below already go through the copied members.
    bindForm(*this, form);
    // The class name stands out: two points larger and bold.
    QFont nameFont = editableLabel_featureClassName->getLabel()->font();
    nameFont.setPointSize(nameFont.pointSize() + 2);
    nameFont.setWeight(75);
    editableLabel_featureClassName->getLabel()->setFont(nameFont);
    // A property renamed or deleted by the server is told through the catalog.
    connect(Catalog::getInstance(), &Catalog::PropertyChanged, this, [this] { noteChanged(); });
    using W = EditFeatureClassWidget;
    // The actions belong to the form and are reused by each context menu, so they are connected
    // once here and not when a menu is built.
    const std::pair<QAction*, void (W::*)()> actions[] = {
        {action_removeFeatureProperty, &W::DeleteFeaturePropertyTriggered},
        {action_renameFeatureProperty, &W::RenameFeaturePropertyTriggered},
        {action_editObjAlias, &W::EditObjPropertyAlias},
        {action_removeObjAlias, &W::RemoveObjPropertyAlias},
        {action_setConstrained, &W::SetConstrainedInformation},
        {action_removeConstrained, &W::RemoveConstrainedInformation},
        {action_removeSimplexProperty, &W::DeleteSimplexPropertyTriggered},
        {action_renameSimplexProperty, &W::RenameSimplePropertyTriggered},
        {action_editSimplexAlias, &W::EditSimplexPropertyAlias},
        {action_removeSimplexAlias, &W::RemoveSimplexPropertyAlias},
    };
    for (const auto& [action, slot] : actions) connect(action, &QAction::triggered, this, slot);
    // Qt sends this signal just for views whose context menu policy is CustomContextMenu.
    connect(listView_featureProperties, &QListView::customContextMenuRequested, this,
            &EditFeatureClassWidget::showContextMenuOnFeaturePropertyList);
    connect(listView_simplexProperties, &QListView::customContextMenuRequested, this,
            &EditFeatureClassWidget::showContextMenuOnSimplexPropertyList);
    connect(button_add_featureProperty, &QPushButton::clicked, this, &EditFeatureClassWidget::AddFeaturePropertyTriggered);
    connect(button_add_simplexProperty, &QPushButton::clicked, this, &EditFeatureClassWidget::AddSimplexPropertyTriggered);
    connect(button_remove_featureProperty, &QPushButton::clicked, this, &EditFeatureClassWidget::DeleteFeaturePropertyTriggered);
    connect(button_remove_simplexProperty, &QPushButton::clicked, this, &EditFeatureClassWidget::DeleteSimplexPropertyTriggered);
    // The alias button and the menu action share a slot, which works on the selected rows, not on
    // a clicked position.
    connect(pushButton_opAlias, &QPushButton::clicked, this, &EditFeatureClassWidget::EditObjPropertyAlias);
    connect(pushButton_spAlias, &QPushButton::clicked, this, &EditFeatureClassWidget::EditSimplexPropertyAlias);
    // The label reports a confirmed and changed text. RenameFeatureClassTriggered may reopen it
    // when the name is refused.
    connect(editableLabel_featureClassName, &EditableLabelWidget::valueChanged, this,
            &EditFeatureClassWidget::RenameFeatureClassTriggered);
}

EditFeatureClassWidget::~EditFeatureClassWidget() = default;

// Loads the class and builds the models, and must run before properties can be added, renamed or
// deleted. Errors do not reach the caller: they go to the console, and what had been set up by
// then stays.
void EditFeatureClassWidget::setFeatureClass(const FeatureClassDesc& featureClass) {
    try {
        // The caller gives a plain description; the detailed one fetched here is the state shared
        // by the editor and both models.
        m_featureClass = Catalog::getInstance()->getDetailedDesc(featureClass);
        checkPointer(m_featureClass);

        m_featPropModel = new FeaturePropertyModel(this);
        m_featPropProxy = new QSortFilterProxyModel(this);
        m_featPropProxy->setSourceModel(m_featPropModel);
        // Lets the model translate the view's selection back to its own rows; without it
        // selectionChanged would read proxy rows as its own.
        m_featPropModel->proxyModel = m_featPropProxy;
        // Keeps the list sorted when rows are added or renamed later, as the model itself appends
        // at the end.
        m_featPropProxy->setDynamicSortFilter(true);
        m_featPropModel->setFeatureClass(m_featureClass);
        listView_featureProperties->setModel(m_featPropProxy);
        // Has to come after setModel, which gives the view a new selection model; a connection
        // made earlier would hang on the old one.
        connect(listView_featureProperties->selectionModel(), &QItemSelectionModel::selectionChanged, m_featPropModel,
                &CommonPropertyModel::selectionChanged);
        connect(m_featPropModel, &CommonPropertyModel::selectionChangedToDeletableProperty, button_remove_featureProperty,
                &QWidget::setEnabled);
        connect(m_featPropModel, &CommonPropertyModel::selectionChangedToEditableAlias, pushButton_opAlias, &QWidget::setEnabled);
        // The model reports a refused name but has no access to the view, so the editor reopens
        // the input here.
        connect(m_featPropModel, &CommonPropertyModel::renameRefused, this, [this](QString oldName, QString typed) {
            renameAgain(listView_featureProperties, m_featPropProxy, m_featPropModel, oldName, typed);
        });
        // The proxy starts sorting with this call; dynamic sorting alone has no effect before a
        // sort column is chosen.
        m_featPropProxy->sort(0, Qt::AscendingOrder);

        m_simplexPropModel = new SimplexPropertyModel(this);
        m_simplexPropProxy = new QSortFilterProxyModel(this);
        m_simplexPropProxy->setSourceModel(m_simplexPropModel);
        m_simplexPropModel->proxyModel = m_simplexPropProxy;
        m_simplexPropProxy->setDynamicSortFilter(true);
        // Gets the same description pointer as the object property model, so both models work on
        // one class.
        m_simplexPropModel->setFeatureClass(m_featureClass);
        listView_simplexProperties->setModel(m_simplexPropProxy);
        connect(listView_simplexProperties->selectionModel(), &QItemSelectionModel::selectionChanged, m_simplexPropModel,
                &CommonPropertyModel::selectionChanged);
        connect(m_simplexPropModel, &CommonPropertyModel::selectionChangedToDeletableProperty,
                button_remove_simplexProperty, &QWidget::setEnabled);
        connect(m_simplexPropModel, &CommonPropertyModel::selectionChangedToEditableAlias, pushButton_spAlias,
                &QWidget::setEnabled);
        connect(m_simplexPropModel, &CommonPropertyModel::renameRefused, this, [this](QString oldName, QString typed) {
            renameAgain(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel, oldName, typed);
        });
        m_simplexPropProxy->sort(0, Qt::AscendingOrder);

        editableLabel_featureClassName->setText(ToQString(m_featureClass->getName()));
        label_numberOfFeatures->setText(QString::number(m_featureClass->getNumberOfFeatures()));

        // The kinds listed are those for which the class has an attribute map; without any, the
        // choice is hidden.
        const auto kinds = m_featureClass->getSubFeatureAttributesByKindMap();
        if (!kinds.empty()) {
            comboBox_subType->clear();
            // The root has to stay at index 0, since subTypeChanged and currentSubfeatureKind read
            // 0 and below as "no kind".
            comboBox_subType->addItem(QStringLiteral("Root class"));
            for (const auto& [name, properties] : kinds) comboBox_subType->addItem(ToQString(name));
            label_subType->show();
            comboBox_subType->show();
            // setFeatureClass may run more than once on the same editor; the unique connection
            // keeps subTypeChanged from being called twice for a choice.
            connect(comboBox_subType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &EditFeatureClassWidget::subTypeChanged, Qt::UniqueConnection);
        } else {
            label_subType->hide();
            // Emptied as well as hidden, so that currentSubfeatureKind cannot return a kind of a
            // class shown earlier.
            comboBox_subType->clear();
            comboBox_subType->hide();
        }
        // The list must be filled first, since selectCurrentOwner can choose only from entries
        // that are there.
        setupOwnerList();
        selectCurrentOwner();
    } catch (const std::exception& e) {
        Console::SendError(std::string("EditFeatureClassWidget::setFeatureClass() failed. Message: ") + e.what());
    }
}

// Switches both lists to the root or to a subfeature kind. Clearing the combo box gives index -1,
// which counts as the root like index 0.
void EditFeatureClassWidget::subTypeChanged(int index) {
    const std::string kind = index <= 0 ? std::string() : ToStdString(comboBox_subType->itemText(index));
    // The kind goes into the models before they are filled again, because their property and alias
    // lookups depend on it.
    m_featPropModel->subFeatureKind = kind;
    m_simplexPropModel->subFeatureKind = kind;
    m_featPropModel->setFeatureClass(m_featureClass);
    m_simplexPropModel->setFeatureClass(m_featureClass);
}

// The kind that a new property is created for; an empty string means the root class. The add
// functions read it before their call starts.
std::string EditFeatureClassWidget::currentSubfeatureKind() const {
    if (comboBox_subType->currentIndex() <= 0) return std::string();
    return ToStdString(comboBox_subType->currentText());
}

// Selects a property again after its rows were rebuilt. The first row with the name is taken, so a
// constrained property is highlighted at the first of its rows.
void EditFeatureClassWidget::reselectProperty(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model,
                                              const std::string& name) {
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex source = model->index(row, 0);
        ClientUtils::TableAttributeDescPtr property;
        try {
            property = model->propertyAt(source);
        } catch (const std::exception&) {
            // A row whose name the class does not know makes the lookup throw; it cannot be the
            // one sought.
            continue;
        }
        if (!property || property->getName() != name) continue;
        // The view works with proxy rows. The mapped index is invalid if the proxy does not show
        // the row, and then the selection is left alone.
        const QModelIndex shown = proxy ? proxy->mapFromSource(source) : source;
        if (shown.isValid())
            view->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
}

// Maps the selected rows to the model and copies them. Plain indexes like these are good only
// until the model changes, so they must be used at once.
std::vector<QModelIndex> EditFeatureClassWidget::selectedSourceRows(QListView* view, QSortFilterProxyModel* proxy) const {
    std::vector<QModelIndex> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows(0)) rows.push_back(proxy->mapToSource(index));
    return rows;
}

namespace {
// Simplex properties have no source columns, so their rows get -1, the key of the property itself.
long aliasColumnOf(CommonPropertyModel* model, const QModelIndex& index) {
    auto* features = dynamic_cast<FeaturePropertyModel*>(model);
    return features ? features->getAliasColId(index) : -1;
}
}  // namespace

// Describes the selection by name and alias key instead of by index, because a dialog or box
// opened for one row lets the model change before the next one is handled. Two columns of one
// property with ids 12 and 15 give two entries of the same name.
std::vector<EditFeatureClassWidget::PropertyRow> EditFeatureClassWidget::selectedPropertyRows(
    QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model) const {
    std::vector<PropertyRow> rows;
    for (const QModelIndex& index : selectedSourceRows(view, proxy))
        if (const auto property = model->propertyAt(index)) rows.push_back({property->getName(), aliasColumnOf(model, index)});
    return rows;
}

// Finds the row of a remembered entry as the model stands now. Name and alias key must both match,
// or an alias meant for one source column would land on another. If nothing matches, a warning is
// logged and an invalid index returned, which the callers skip.
QModelIndex EditFeatureClassWidget::rowOf(CommonPropertyModel* model, const PropertyRow& row) {
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, 0);
        try {
            const auto property = model->propertyAt(index);
            if (property && property->getName() == row.name && aliasColumnOf(model, index) == row.aliasColumn) return index;
        } catch (const std::exception&) {
        }
    }
    Console::SendWarning("The property " + row.name + " went while a box or dialog was open; it is skipped.");
    return {};
}

// ---- context menus -----------------------------------------------------------------------------

std::pair<QModelIndex, TableAttributeDescPtr> EditFeatureClassWidget::propertyUnder(QListView* view,
                                                                                    QSortFilterProxyModel* proxy,
                                                                                    CommonPropertyModel* model,
                                                                                    const QPoint& pos) const {
    // Before setFeatureClass there is no proxy. The empty pair has an invalid index, which leaves
    // the menu entries disabled.
    if (!proxy) return {};
    const QModelIndex index = proxy->mapToSource(view->indexAt(pos));
    try {
        return {index, model->propertyAt(index)};
    } catch (...) {
        // The index is kept when the lookup fails, so the menu can still offer what needs no
        // property description.
        return {index, TableAttributeDescPtr()};
    }
}

// Builds the menu for the place clicked and returns it without showing it;
// showContextMenuOnFeaturePropertyList runs it.
QMenu* EditFeatureClassWidget::prepareFeaturePropertyMenu(const QPoint& pos) {
    const auto [index, found] = propertyUnder(listView_featureProperties, m_featPropProxy, m_featPropModel, pos);
    const auto property = boost::dynamic_pointer_cast<ObjectPropertyDesc>(found);
    const bool constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property) != nullptr;
    // The old menu can go without harm to its entries: addActions does not take ownership of the
    // actions, which belong to the form.
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->addActions({action_removeFeatureProperty, action_renameFeatureProperty, action_editObjAlias, action_removeObjAlias});
    m_menu->addSection(QStringLiteral("Constrained Information"));
    m_menu->addActions({action_setConstrained, action_removeConstrained});
    // The actions are shared between calls, so the state of the last click is cleared first. A
    // click on empty space or on a default property leaves them all greyed out.
    for (QAction* a : {action_removeFeatureProperty, action_renameFeatureProperty, action_editObjAlias, action_removeObjAlias,
                       action_setConstrained, action_removeConstrained})
        a->setEnabled(false);
    action_setConstrained->setText(constrained ? QStringLiteral("Edit Constrained Connection")
                                               : QStringLiteral("Set Constrained Connection"));
    // The validity test comes first for a reason: without a class the index is invalid and the
    // model pointer is not touched.
    if (index.isValid() && m_featPropModel->isModifiable(index)) {
        action_removeFeatureProperty->setEnabled(true);
        action_renameFeatureProperty->setEnabled(true);
        action_setConstrained->setEnabled(true);
        // A connection can be removed only where there is one, while setting one is offered in
        // both cases under a matching text.
        action_removeConstrained->setEnabled(constrained);
        if (property) {
            action_editObjAlias->setEnabled(true);
            action_removeObjAlias->setEnabled(m_featPropModel->hasAlias(index));
        }
    }
    return m_menu;
}

QMenu* EditFeatureClassWidget::prepareSimplexPropertyMenu(const QPoint& pos) {
    const auto [index, found] = propertyUnder(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel, pos);
    const auto property = boost::dynamic_pointer_cast<SimplexPropertyDesc>(found);
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->addActions({action_removeSimplexProperty, action_renameSimplexProperty, action_editSimplexAlias,
                        action_removeSimplexAlias});
    for (QAction* a : {action_removeSimplexProperty, action_renameSimplexProperty, action_editSimplexAlias,
                       action_removeSimplexAlias})
        a->setEnabled(false);
    // isModifiable is true for any index here, so the validity test alone keeps a click on empty
    // space from enabling the actions.
    if (index.isValid() && m_simplexPropModel->isModifiable(index)) {
        action_removeSimplexProperty->setEnabled(true);
        action_renameSimplexProperty->setEnabled(true);
        if (property) {
            action_editSimplexAlias->setEnabled(true);
            action_removeSimplexAlias->setEnabled(!m_featureClass->getPropertyAlias(*property).empty());
        }
    }
    return m_menu;
}

void EditFeatureClassWidget::showContextMenuOnFeaturePropertyList(QPoint mousePos) {
    // exec() blocks until the menu closes and triggers the chosen action itself, so its return
    // value is not needed.
    prepareFeaturePropertyMenu(mousePos)->exec(listView_featureProperties->mapToGlobal(mousePos));
}

void EditFeatureClassWidget::showContextMenuOnSimplexPropertyList(QPoint mousePos) {
    prepareSimplexPropertyMenu(mousePos)->exec(listView_simplexProperties->mapToGlobal(mousePos));
}

// ---- adding, deleting and renaming properties --------------------------------------------------

void EditFeatureClassWidget::AddFeaturePropertyTriggered() {
    if (!m_featPropModel)
        throw ex::KYRRuntimeException(
            "featPropModel is bad pointer! Please call setFeatureClass() before AddFeaturePropertyTriggered()!", 1);
    // Gives the form 1 when hasConstrainedColor finds such a property among those of the shown
    // kind, and 0 otherwise.
    const int state = hasConstrainedColor(m_featPropModel->getProperties()) ? 1 : 0;
    auto definition = PropertyDefinitionDialogs::instance().objectProperty(state, this);
    // Covers a cancelled form as well as a definition without a property; nothing has been sent or
    // changed so far.
    if (!definition || !definition->property) return;
    definition->property->setTableName(m_featureClass->getFullName());
    auto connection = Catalog::getInstance()->getMainConnection();
    checkPointer(connection);
    // The call runs as a task with its sign and Stop in this window; the button takes no second
    // property meanwhile, and the list takes the property once the server stored it.
    const auto simple = m_featureClass->getSimpleDesc();
    const ObjectPropertyDescPtr property = definition->property;
    // Fixed before the call, so that a switch of the kind while the task runs does not change
    // where the server stores the property.
    const std::string kind = currentSubfeatureKind();
    // Shared between the two functions below: the call may rewrite the keys, and the answer must
    // show the aliases under the keys that were stored.
    auto aliases = std::make_shared<decltype(definition->aliases)>(definition->aliases);
    auto created = std::make_shared<ObjectPropertyDescPtr>();
    const QString name = ToQString(property->getName());
    const QString className = ToQString(m_featureClass->getFullName());
    // Disabled before the call starts; the answer function enables it again.
    button_add_featureProperty->setEnabled(false);
    callServerThen(
        this, tr("AppendFeatureProperty"),
        [connection, simple, property, kind, aliases, created] {
            checkPointer(simple);
            auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
            *created = constrained ? connection->AppendConstrainedObjectProperty(*simple, *constrained, kind)
                                   : connection->AppendObjectProperty(*simple, *property, kind);
            checkPointer(*created);
            // Without aliases the property is complete at this point and the second server call is
            // spared.
            if (aliases->empty()) return;
            if (constrained) {
                // Aliases of a constrained property are keyed by the ids of its source columns.
                // The map from the form is therefore matched to the columns of the stored property
                // before it is sent.
                auto createdConstrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(*created);
                checkPointer(createdConstrained);
                *aliases = remapCopAliasMap(*createdConstrained, *constrained, *aliases);
            }
            // Uses the description that the server returned, not the one from the form, because
            // the alias is attached to the stored property.
            connection->CreateUpdateObjectPropertyAlias(**created, *aliases);
        },
        [this, name, className, aliases, created](const ServerAnswer& answer) {
            // Comes before the early returns, so the button is usable again after a stop or a
            // failure as well.
            button_add_featureProperty->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) return tellPropertyNotAdded(name, className, answer);
            noteChanged();
            if (m_featPropModel) m_featPropModel->AppendProperty(TableAttributeDescPtr(*created), *aliases);
        });
}

// Used for both kinds of property. The server's message is handed over separately from the fixed
// sentence, which names the property and the class.
void EditFeatureClassWidget::tellPropertyNotAdded(const QString& name, const QString& className,
                                                  const ServerAnswer& answer) {
    askUser(QMessageBox::Warning, this, tr("Add Property"),
            tr("The property %1 could not be added to %2.").arg(name, className), QMessageBox::Ok,
            QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
}

void EditFeatureClassWidget::AddSimplexPropertyTriggered() {
    if (!m_simplexPropModel)
        throw ex::KYRRuntimeException(
            "simplexPropModel is bad pointer! Please call setFeatureClass() before AddSimplexPropertyTriggered()!", 1);
    const auto type = m_featureClass->getGeometryColumn()->geometryType;
    // Worked out anew for each added property, because for some geometry types the first one
    // restricts those that follow.
    const auto allowed = SimplexAlignmentsFor(type, m_featureClass->getSimplexProperties());
    const auto preselected = int(type) == 7 ? Geometry::PropertyAlignments::Cell : Geometry::PropertyAlignments::Vertex;
    auto definition = PropertyDefinitionDialogs::instance().simplexProperty(allowed, preselected, this);
    if (!definition || !definition->property) return;
    definition->property->setTableName(m_featureClass->getFullName());
    PropertyAliasMap aliases;
    // A simplex property has at most one alias, kept under -1. The map stays empty when the form
    // gave none.
    if (definition->alias) aliases[-1] = definition->alias;
    auto connection = Catalog::getInstance()->getMainConnection();
    checkPointer(connection);
    // As an object property: a task with its sign and Stop in this window, the button disabled meanwhile.
    const auto simple = m_featureClass->getSimpleDesc();
    const SimplexPropertyDescPtr property = definition->property;
    const std::string kind = currentSubfeatureKind();
    auto created = std::make_shared<SimplexPropertyDescPtr>();
    const QString name = ToQString(property->name);
    const QString className = ToQString(m_featureClass->getFullName());
    button_add_simplexProperty->setEnabled(false);
    // Unlike for object properties, the aliases are copied into both functions: their key is
    // fixed, so the call has nothing to pass back but the created property.
    callServerThen(
        this, tr("Appending Properties ..."),
        [connection, simple, property, kind, aliases, created] {
            checkPointer(simple);
            *created = connection->AppendSimplexProperty(*simple, *property, kind);
            checkPointer(*created);
            // The aliases belong to the stored property: only it carries the id the server gave.
            if (!aliases.empty()) connection->CreateUpdateSimplexPropertyAlias(**created, aliases);
        },
        [this, name, className, aliases, created](const ServerAnswer& answer) {
            // As with object properties, the button comes back whatever the outcome was.
            button_add_simplexProperty->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) return tellPropertyNotAdded(name, className, answer);
            noteChanged();
            if (m_simplexPropModel) m_simplexPropModel->AppendProperty(TableAttributeDescPtr(*created), aliases);
        });
}

void EditFeatureClassWidget::DeleteFeaturePropertyTriggered() {
    checkPointer(m_featPropModel);
    deleteSelectedProperties(listView_featureProperties, m_featPropProxy, m_featPropModel, [this](const auto& property) {
        DeleteFeatureProperty(boost::dynamic_pointer_cast<ObjectPropertyDesc>(property));
    });
}

void EditFeatureClassWidget::DeleteSimplexPropertyTriggered() {
    checkPointer(m_simplexPropModel);
    deleteSelectedProperties(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel, [this](const auto& property) {
        DeleteSimplexProperty(boost::dynamic_pointer_cast<SimplexPropertyDesc>(property));
    });
}

// Asks for each selected property in turn and starts its deletion. The row stays in the list until
// the server has confirmed, when one of the Drop functions takes it out.
void EditFeatureClassWidget::deleteSelectedProperties(QListView* view, QSortFilterProxyModel* proxy,
                                                      CommonPropertyModel* model,
                                                      const std::function<void(const TableAttributeDescPtr&)>& drop) {
    const QString informative = tr("This operation is not under version control. Deleting a property will drop property "
                                   "values permanently. \n\nAre you sure to continue?");
    // The selection is recorded once, before the first box opens, and each entry is looked up
    // again when its turn comes.
    for (const PropertyRow& row : selectedPropertyRows(view, proxy, model)) {
        const QModelIndex index = rowOf(model, row);
        if (!index.isValid()) continue;
        // The try block covers a single property, so an error with one does not keep the others
        // from being handled.
        try {
            if (!model->isModifiable(index)) continue;
            const auto property = model->propertyAt(index);
            const auto answer = askUser(QMessageBox::Warning, this, QString(),
                                        tr("You are deleting property <b>%1</b>. \nPlease confirm this operation!")
                                            .arg(ToQString(property->getName())),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, informative);
            // A "No" spares this property alone; the loop goes on to ask about the next.
            if (answer == QMessageBox::Yes) drop(property);
        } catch (const std::exception& e) {
            Console::SendError(std::string("Ups, something went wrong: ") + e.what());
        }
    }
}

void EditFeatureClassWidget::DeleteFeatureProperty(const ObjectPropertyDescPtr& property) {
    auto* job = new DeleteProperty(Catalog::getInstance()->getConnectionPool());
    // The job has one field for each family of properties, and filling this one marks it as the
    // deletion of an object property.
    job->m_objectProperty = property;
    runDeleteJob(job, &EditFeatureClassWidget::DropPropertyFromFeaturePropertyList);
}

void EditFeatureClassWidget::DeleteSimplexProperty(const SimplexPropertyDescPtr& property) {
    auto* job = new DeleteProperty(Catalog::getInstance()->getConnectionPool());
    job->m_simplexProperty = property;
    runDeleteJob(job, &EditFeatureClassWidget::DropPropertyFromSimplexPropertyList);
}

// Starts a prepared deletion. The slot is passed in because the two lists remove their rows in
// different ways.
void EditFeatureClassWidget::runDeleteJob(DeleteProperty* job, void (EditFeatureClassWidget::*dropped)(QString)) {
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    // Connected before the job starts, so that a quick answer is not missed.
    connect(job, &DeleteProperty::PropertySuccessfullDeleted, this, dropped);
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Deleting Properties ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
}

void EditFeatureClassWidget::DropPropertyFromFeaturePropertyList(QString propertyName) {
    checkPointer(m_featPropModel);
    m_featPropModel->removeProperty(propertyName);
    // The empty second name stands for a deletion. The editor's own connection to this signal
    // notes the change, which is why it is not done here directly.
    emit Catalog::getInstance()->PropertyChanged(ToStdString(propertyName), std::string());
}

void EditFeatureClassWidget::DropPropertyFromSimplexPropertyList(QString propertyName) {
    // Nothing is sent through the catalog for a simplex property, so the change has to be noted
    // here.
    noteChanged();
    checkPointer(m_simplexPropModel);
    m_simplexPropModel->removeProperty(propertyName);
}

// Opens the in-place editor for a rename. The flag makes the model's setData treat the committed
// text as a new name for the server; without it the text would just be written into the cell.
void EditFeatureClassWidget::openRenameEditor(QListView* view, CommonPropertyModel* model, const QModelIndex& proxyIndex) {
    model->renameRequested = true;
    // The switch must not outlive the editor: closed without a value, it goes off.
    auto* delegate = view->itemDelegate();
    // The handler has to disconnect itself, but its connection exists only after connect()
    // returns. A shared holder lets it see the value assigned later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(delegate, &QAbstractItemDelegate::closeEditor, this, [model, connection](QWidget*) {
        // Qt's delegate commits the data before it closes the editor, so setData has already seen
        // the flag when it goes off here.
        model->renameRequested = false;
        QObject::disconnect(*connection);
    });
    view->edit(proxyIndex);
}

// Lets the user correct a name the server refused: it finds the property again, opens its editor
// and puts the typed name back.
void EditFeatureClassWidget::renameAgain(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model,
                                         const QString& oldName, const QString& typed) {
    // The row of the property as the list holds it now (its own row, not one of its columns').
    QModelIndex proxyIndex;
    for (int row = 0; row < proxy->rowCount() && !proxyIndex.isValid(); ++row) {
        const QModelIndex at = proxy->index(row, 0);
        const QModelIndex source = proxy->mapToSource(at);
        if (!model->isModifiable(source)) continue;
        try {
            if (const auto property = model->propertyAt(source); property && ToQString(property->getName()) == oldName)
                proxyIndex = at;
        } catch (const std::exception&) {
        }
    }
    // The property may have been deleted or renamed meanwhile; then there is nothing left to
    // correct.
    if (!proxyIndex.isValid()) return;
    view->selectionModel()->setCurrentIndex(proxyIndex, QItemSelectionModel::ClearAndSelect);
    // Also sets the rename request again, which setData had used up with the refused name.
    openRenameEditor(view, model, proxyIndex);
    // The item view creates its editor as a child of the viewport. The text is set after opening,
    // because the delegate has filled in the current name by then.
    if (auto* editor = view->viewport()->findChild<QLineEdit*>()) {
        editor->setText(typed);
        editor->selectAll();
    }
}

void EditFeatureClassWidget::RenameFeaturePropertyTriggered() {
    checkPointer(m_featPropModel);
    renameSelectedProperty(listView_featureProperties, m_featPropProxy, m_featPropModel);
}

void EditFeatureClassWidget::RenameSimplePropertyTriggered() {
    checkPointer(m_simplexPropModel);
    renameSelectedProperty(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel);
}

// Asks for consent and then opens the editor. No server call is made here; the job starts when the
// user commits a new name.
void EditFeatureClassWidget::renameSelectedProperty(QListView* view, QSortFilterProxyModel* proxy,
                                                    CommonPropertyModel* model) {
    for (const QModelIndex& proxyIndex : view->selectionModel()->selectedRows(0)) {
        const QModelIndex index = proxy->mapToSource(proxyIndex);
        // Default properties are passed over without a question.
        if (!model->isModifiable(index)) continue;
        const auto answer = askUser(QMessageBox::Warning, this, QString(),
                                    tr("This operation is not under version control. Renaming a property will change the "
                                       "name permanently. \n\nAre you sure to continue?"),
                                    QMessageBox::Yes | QMessageBox::No);
        // Leaves the whole loop, unlike the deletion, where a refusal skips one property.
        if (answer != QMessageBox::Yes) return;
        try {
            // The result is not used. The call makes a row without a property throw before an
            // editor opens on it.
            model->propertyAt(index);
            openRenameEditor(view, model, proxyIndex);
        } catch (const std::exception& e) {
            Console::SendError(std::string("Ups, something went wrong: ") + e.what());
        }
    }
}

// ---- aliases and constrained connections -------------------------------------------------------

namespace {
const char* kAliasTaskLabel = "KYR Storage: Updating Property Aliases";

/// Runs an alias change as a blocking call of `context`; `shown` shows it once the server took it.
/// A stopped change shows nothing; a failed one is told, and then `again` (if any) runs, which
/// asks for the alias again as it was typed, so that it is not lost.
void runAliasChange(QObject* context, std::function<void()> call, std::function<void()> shown,
                    std::function<void()> again = {}) {
    // The label names the running task and, if the call fails, also heads the message.
    const QString label = EditFeatureClassWidget::tr(kAliasTaskLabel);
    callServerThen(
        context, label, std::move(call),
        [label, shown = std::move(shown), again = std::move(again)](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error) {
                tellCallFailure(label, answer);
                // Runs after the failure was shown, so the user reads the reason before the dialog
                // comes up again.
                if (again) again();
                return;
            }
            shown();
        },
        ServerCallOptions{.blocking = true});
}
}  // namespace

// Handles the selected rows one after another, each with its own dialog. For a constrained
// property a row stands for one source column, so its columns get separate aliases.
void EditFeatureClassWidget::EditObjPropertyAlias() {
    checkPointer(m_featPropModel);
    for (const PropertyRow& row : selectedPropertyRows(listView_featureProperties, m_featPropProxy, m_featPropModel)) {
        const QModelIndex index = rowOf(m_featPropModel, row);
        if (!index.isValid()) continue;
        const auto property = m_featPropModel->getProperty(index);
        checkPointer(property);
        const long columnId = m_featPropModel->getAliasColId(index);
        const auto aliases = m_featPropModel->getPropertyAliases(*property);
        const auto it = aliases.find(int(columnId));
        // A null alias means there is none yet, and the dialog then opens without a preset.
        askAndStoreObjectAlias(property, columnId, it == aliases.end() ? PropertyAliasPtr() : it->second);
    }
}

// Asks for one alias and stores it. The proposal is the stored alias on the first call, or the one
// last typed when a failed call leads back here.
void EditFeatureClassWidget::askAndStoreObjectAlias(const ObjectPropertyDescPtr& property, long columnId,
                                                    const PropertyAliasPtr& proposed) {
    const auto aliases = m_featPropModel->getPropertyAliases(*property);
    EditPropertyAliasDialog dialog(this);
    // The title follows what the class has stored, not the proposal: after a new alias failed to
    // be stored, the dialog still says "Set".
    if (aliases.find(int(columnId)) == aliases.end())
        dialog.setWindowTitle(tr("Set Feature Property Alias (Property: %1)").arg(ToQString(property->getName())));
    else
        dialog.setWindowTitle(tr("Edit Feature Property Alias (Property: %1)").arg(ToQString(property->getName())));
    if (proposed) dialog.setAlias(proposed);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto alias = dialog.getAlias();
    checkPointer(alias);
    // The server gets just the changed alias, under its key.
    PropertyAliasMap single{{int(columnId), alias}};
    const ObjectPropertyDescPtr sent = property;
    auto run = [sent, single] {
        Catalog::getInstance()->getThreadConnection()->CreateUpdateObjectPropertyAlias(*sent, single);
    };
    auto done = [this, property, aliases, columnId, alias] {
        // The model replaces all aliases of a property, so the changed one is merged into the full
        // set. With aliases under 12 and 15 and a new one for 12, the server gets {12} and the
        // model gets both.
        auto updated = aliases;
        updated[int(columnId)] = alias;
        m_featPropModel->updatePropertyAliases(property, updated);
        // The rows are rebuilt in sorted order: the highlight stays on the property.
        reselectProperty(listView_featureProperties, m_featPropProxy, m_featPropModel, property->getName());
    };
    // The change is noted only once the server has accepted it. On a failure the last function
    // opens the dialog with the typed alias again.
    runAliasChange(this, run, [this, done] { noteChanged(); done(); }, [this, property, columnId, alias] { askAndStoreObjectAlias(property, columnId, alias); });
}

void EditFeatureClassWidget::RemoveObjPropertyAlias() {
    checkPointer(m_featPropModel);
    for (const PropertyRow& row : selectedPropertyRows(listView_featureProperties, m_featPropProxy, m_featPropModel)) {
        const QModelIndex index = rowOf(m_featPropModel, row);
        if (!index.isValid()) continue;
        const auto property = m_featPropModel->getProperty(index);
        checkPointer(property);
        const long columnId = m_featPropModel->getAliasColId(index);
        // The key selects the call: -1 drops the alias of the property itself, any other key that
        // of the source column with this id.
        auto run = [property, columnId] {
            auto connection = Catalog::getInstance()->getThreadConnection();
            if (columnId == -1)
                connection->DropObjectPropertyAlias(*property);
            else
                connection->DropConstrainedColumnAlias(Id(columnId));
        };
        auto done = [this, property, columnId] {
            // Read when the answer arrives, not when the call starts, so that removals from the
            // same selection build on each other: of the keys 12 and 15 the first leaves 15 and
            // the second an empty set.
            auto aliases = m_featPropModel->getPropertyAliases(*property);
            aliases.erase(int(columnId));
            m_featPropModel->updatePropertyAliases(property, aliases);
            reselectProperty(listView_featureProperties, m_featPropProxy, m_featPropModel, property->getName());
        };
        runAliasChange(this, run, [this, done] { noteChanged(); done(); });
    }
}

void EditFeatureClassWidget::EditSimplexPropertyAlias() {
    checkPointer(m_simplexPropModel);
    for (const PropertyRow& row : selectedPropertyRows(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel)) {
        const QModelIndex index = rowOf(m_simplexPropModel, row);
        if (!index.isValid()) continue;
        const auto property = m_simplexPropModel->getProperty(index);
        checkPointer(property);
        // Read from the class description directly; -1 is the one key used for simplex properties.
        const auto aliases = m_featureClass->getPropertyAlias(*property);
        const auto it = aliases.find(-1);
        askAndStoreSimplexAlias(property, it == aliases.end() ? PropertyAliasPtr() : it->second);
    }
}

// The counterpart of askAndStoreObjectAlias, without a column key. It too is called again with the
// typed alias after a failure.
void EditFeatureClassWidget::askAndStoreSimplexAlias(const SimplexPropertyDescPtr& property,
                                                     const PropertyAliasPtr& proposed) {
    EditPropertyAliasDialog dialog(this);
    if (!m_featureClass->getPropertyAlias(*property).empty())
        dialog.setWindowTitle(tr("Edit Simplex Property Alias (Property: %1)").arg(ToQString(property->getName())));
    else
        dialog.setWindowTitle(tr("Set Simplex Property Alias (Property: %1)").arg(ToQString(property->getName())));
    if (proposed) dialog.setAlias(proposed);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto alias = dialog.getAlias();
    checkPointer(alias);
    // This is the full alias set of a simplex property, so the same map goes to the server and
    // later to the model, with no merging.
    PropertyAliasMap single{{-1, alias}};
    auto run = [property, single] {
        Catalog::getInstance()->getThreadConnection()->CreateUpdateSimplexPropertyAlias(*property, single);
    };
    auto done = [this, property, single] {
        m_simplexPropModel->updatePropertyAliases(property, single);
        reselectProperty(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel, property->getName());
    };
    runAliasChange(this, run, [this, done] { noteChanged(); done(); }, [this, property, alias] { askAndStoreSimplexAlias(property, alias); });
}

void EditFeatureClassWidget::RemoveSimplexPropertyAlias() {
    checkPointer(m_simplexPropModel);
    for (const PropertyRow& row : selectedPropertyRows(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel)) {
        const QModelIndex index = rowOf(m_simplexPropModel, row);
        if (!index.isValid()) continue;
        const auto property = m_simplexPropModel->getProperty(index);
        checkPointer(property);
        auto run = [property] { Catalog::getInstance()->getThreadConnection()->DropSimplexPropertyAlias(*property); };
        auto done = [this, property] {
            // The empty set removes the alias from the class description and reloads the row
            // without it.
            m_simplexPropModel->updatePropertyAliases(property, PropertyAliasMap());
            reselectProperty(listView_simplexProperties, m_simplexPropProxy, m_simplexPropModel, property->getName());
        };
        runAliasChange(this, run, [this, done] { noteChanged(); done(); });
    }
}

/// What a constrained change hands from its worker back: the aliases to show, the description
/// the server stored, or why it failed.
struct EditFeatureClassWidget::ConstrainedChange {
    // Holds the aliases as the form gave them and is rewritten by the worker to the stored
    // columns; for a removal it stays empty.
    PropertyAliasMap aliases;
    ObjectPropertyDescPtr stored;
    // Empty if nothing was thrown. Even then the change counts as failed when the stored
    // description is null.
    std::string error;
};

// Goes by the current item, not by the selection, so the constrained functions handle one property
// at a time. Null means that there is no current item or that its row is out of date.
ObjectPropertyDescPtr EditFeatureClassWidget::currentObjectProperty() const {
    const QModelIndex current = listView_featureProperties->currentIndex();
    if (!current.isValid()) return {};
    try {
        return m_featPropModel->getProperty(m_featPropProxy->mapToSource(current));
    } catch (const std::exception&) {
        return {};
    }
}

// The common frame for setting and removing a constrained connection: the step runs as a blocking
// server call and reports through the shared change object, which the answer then reads.
void EditFeatureClassWidget::runConstrainedChange(const QString& label, const QString& failure,
                                                  const ObjectPropertyDescPtr& property,
                                                  const std::shared_ptr<ConstrainedChange>& change,
                                                  std::function<void()> step) {
    auto run = [change, step = std::move(step)] {
        // Errors are caught here and kept as text, so the answer can show them under the heading
        // that fits the action. That is also why the answer does not look at answer.error.
        try {
            step();
        } catch (const std::exception& e) {
            change->error = e.what();
        } catch (...) {
            change->error = "Unknown error";
        }
    };
    auto done = [this, change, property, failure](const ServerAnswer& answer) {
        if (answer.stopped) return;
        // A missing description without an error text is a failure too, since there would be
        // nothing to put into the list.
        if (!change->error.empty() || !change->stored) {
            askUser(QMessageBox::Warning, this, failure,
                    ToQString(change->error.empty() ? std::string("Unknown error") : change->error));
            // Returns before the class description is touched, so the list goes on showing the
            // property as it was.
            return;
        }
        noteChanged();
        // The stored description takes the place of the old one under the property's name.
        m_featPropModel->getProperties().erase(property->getName());
        // Takes the stored description in and refills the list. The rows have to be counted again,
        // since their number follows the source columns: a plain property connected to three
        // columns grows from one row to three.
        m_featPropModel->updatePropertyAliases(change->stored, change->aliases);
    };
    callServerThen(this, label, run, done, ServerCallOptions{.blocking = true});
}

// Connects the current property to source columns, or changes such a connection. The form is
// opened with the present aliases, and what it returns replaces them.
void EditFeatureClassWidget::SetConstrainedInformation() {
    checkPointer(m_featPropModel);
    const auto property = currentObjectProperty();
    if (!property) return;
    const auto aliases = m_featPropModel->getPropertyAliases(*property);
    auto definition = PropertyDefinitionDialogs::instance().constrainedProperty(this, property, aliases);
    if (!definition) return;
    auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(definition->property);
    // The form must return a constrained property with at least one column; anything else is
    // thrown before the server is asked.
    if (!constrained) throw ex::KYRRuntimeException("No constrained property returned", 1);
    const auto columns = constrained->GetSourceColumns();
    if (!columns || columns->empty()) throw ex::KYRRuntimeException("No constrained column selected", 1);
    // One table name is sent for all columns, taken from the first one; a null first column gives
    // an empty name.
    const std::string table = columns->begin()->second ? columns->begin()->second->getTableName() : std::string();
    auto change = std::make_shared<ConstrainedChange>();
    change->aliases = definition->aliases;
    const ObjectPropertyDescPtr sent = property;
    runConstrainedChange(QStringLiteral("Set constrained information"), QStringLiteral("Failed to set constrained information"),
                         property, change, [change, sent, constrained, table, columns] {
                             auto connection = Catalog::getInstance()->getThreadConnection();
                             auto stored = connection->SetConstrainedInformation(*sent, table, *columns);
                             // Kept in the change object before the aliases are handled, as the
                             // answer builds the new rows from this description.
                             change->stored = stored;
                             if (!change->aliases.empty() && stored) {
                                 // The keys are matched to the stored columns first, so the server
                                 // and the list use the same ones.
                                 change->aliases = remapCopAliasMap(*stored, *constrained, change->aliases);
                                 connection->CreateUpdateObjectPropertyAlias(*stored, change->aliases);
                             }
                         });
}

void EditFeatureClassWidget::RemoveConstrainedInformation() {
    checkPointer(m_featPropModel);
    const auto property = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(currentObjectProperty());
    // The cast gives null for no current property and for one that is not constrained; there is no
    // connection to remove in either case.
    if (!property) return;
    const auto answer =
        askUser(QMessageBox::Question, this, QStringLiteral("Remove Constrained Connection?"),
                QStringLiteral("This will remove the constrained connection from <b>%1</b> and keep it as a normal feature "
                               "property. Any values set will be kept, only the connection to the constrained table will "
                               "be removed.<br><br>Continue?")
                    .arg(ToQString(property->getName())),
                QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // No aliases are kept: the property becomes a plain one.
    auto change = std::make_shared<ConstrainedChange>();
    runConstrainedChange(QStringLiteral("Removing constrained information"),
                         QStringLiteral("Failed to remove constrained information"), property, change, [change, property] {
                             // Keeps the description that the server returns, because the old
                             // constrained one would still produce a row per source column.
                             change->stored =
                                 Catalog::getInstance()->getThreadConnection()->RemoveConstrainedInformation(*property);
                         });
}

// Replaces a constrained property in the list it belongs to, chosen by its dynamic type. The old
// name is passed separately because the description may already carry a new one.
void EditFeatureClassWidget::ReloadConstrainedProperty(std::string oldName, TableConstrainedAttributeDescPtr cp) {
    checkPointer(cp);
    if (auto object = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(cp)) {
        checkPointer(m_featPropModel);
        m_featPropModel->ReloadProperty(oldName, object);
    } else if (auto simplex = boost::dynamic_pointer_cast<ConstrainedSimplexPropertyDesc>(cp)) {
        checkPointer(m_simplexPropModel);
        m_simplexPropModel->ReloadProperty(oldName, simplex);
    } else {
        // A type that belongs to neither list is noted for debugging and changes nothing.
        Console::SendDebug("EditFeatureClassWidget::ReloadConstrainedProperty(): Callback with invalid type called.");
    }
}

// ---- the class's name and owner ----------------------------------------------------------------

void EditFeatureClassWidget::RenameFeatureClassTriggered(QString newFCName) {
    // Used for an unusable name and for a refusal by the server alike: it tells the reason and
    // reopens the editor with the text, so it need not be typed again.
    const auto refuse = [this](const std::exception& e) {
        showRefusal(QMessageBox::Critical, this, tr("Renaming failed"),
                    refusalText(tr("Rename of feature class failed."), tr("Rename of feature class failed.\n\n%1"), e));
        editableLabel_featureClassName->revertButKeepEditing();
    };
    std::string name;
    NetworkPtr connection;
    try {
        checkPointer(m_featureClass);
        // A name of blanks alone is no name, as an empty one is (its blanks would become "_").
        if (holdsOnlyBlanks(newFCName)) throw ex::KYRRuntimeException("Please enter a class name!", 1);
        name = ToStdString(newFCName);
        const std::locale locale;
        // Together with the lower-casing below, "Main Roads" becomes "main_roads".
        for (char& c : name)
            if (std::isspace(c, locale)) c = '_';
        // Tested again after the conversion, because this string is the one that is sent.
        if (name.empty()) throw ex::KYRRuntimeException("Please enter a class name!", 1);
        for (char& c : name) c = std::tolower(c, locale);
        connection = Catalog::getInstance()->getMainConnection();
        checkPointer(connection);
    } catch (const std::exception& e) {
        refuse(e);
        return;
    }
    // Shows the normalised name at once. As setText emits no valueChanged, this starts no second
    // rename; after a refusal, this form of the name is the one offered for correction.
    editableLabel_featureClassName->setText(ToQString(name));
    // The call runs as a task with its sign and Stop in this window; the label takes no second
    // rename meanwhile.
    editableLabel_featureClassName->setEnabled(false);
    // The task works on a copy, so it does not read the shared description while the window may be
    // changing it.
    const FeatureClassDetailedDesc sent = *m_featureClass;
    const QString before = ToQString(sent.getName());
    auto renamed = std::make_shared<FeatureClassDescPtr>();
    callServerThen(
        this, tr("Renaming the feature class %1").arg(ToQString(sent.getFullName())),
        [connection, sent, name, renamed] {
            // Another class of the same owner by that name is refused, as a new class of that name is.
            const auto classes = connection->ListFeatureClasses();
            // A class without an owner is compared under kInvalidId, and classes without an owner
            // are left out below.
            const auto ownerId = sent.getOwner() ? sent.getOwner()->id : kInvalidId;
            // The comparison ignores letter case, so "Roads" of the same owner blocks "roads". The
            // class itself is excluded by its id and may therefore change the case of its own
            // name.
            if (classes)
                for (const auto& other : *classes)
                    if (other && other->getId() != sent.getId() && other->getOwner() &&
                        other->getOwner()->id == ownerId && ToQString(other->getName()).toLower() == ToQString(name))
                        throw ex::NameAlreadyExists(other->getFullName() + " exists already.", 1);
            *renamed = connection->RenameFeatureClass(sent, name);
        },
        [this, name, before, renamed, refuse](const ServerAnswer& answer) {
            // Must come before refuse(), which puts the focus into the line edit; a disabled
            // widget cannot take it.
            editableLabel_featureClassName->setEnabled(true);
            if (answer.stopped) {
                // The label has been showing the new name since before the call, so a stop has to
                // put the old one back.
                editableLabel_featureClassName->setText(before);
                return;
            }
            if (answer.error) {
                try {
                    // The error is thrown again to get at its real type, as refusalText works on
                    // the exception object.
                    std::rethrow_exception(answer.error);
                } catch (const std::exception& e) {
                    refuse(e);
                } catch (...) {
                    // Something thrown that is no std::exception gives just a message, which is
                    // wrapped so that refuse() can take it.
                    refuse(ex::KYRRuntimeException(answer.message(), 1));
                }
                return;
            }
            noteChanged();
            // The name the server reports counts; the one sent is the fallback when no description
            // came back.
            m_featureClass->name = *renamed ? (*renamed)->getName() : name;
            Console::SendStatus("Feature class: " + m_featureClass->getName() + " renamed.");
            // Sent last, when the shared description already holds the new name.
            Catalog::getInstance()->EmitFeatureClassModified();
        });
}

// Switches the reaction to the owner list on or off, so that filling it in code is not taken for a
// choice by the user. Each "on" has to follow an "off", or ChangeOwner would run twice for one
// choice.
void EditFeatureClassWidget::connectOwner(bool on) {
    if (!on) {
        QObject::disconnect(m_ownerConnection);
        return;
    }
    m_ownerConnection = connect(comboBox_owner, &QComboBox::currentTextChanged, this, &EditFeatureClassWidget::ChangeOwner);
}

// Fills the list with the accessible owners. The class's present owner may not be among them and
// is then put first, since otherwise the list could not show to whom the class belongs.
void EditFeatureClassWidget::setupOwnerList() {
    // clear() and the first addItem() change the current text, which would call ChangeOwner with a
    // name nobody chose.
    connectOwner(false);
    comboBox_owner->clear();
    const auto owners = Catalog::getInstance()->getAccessibleOwnerList();
    const auto current = m_featureClass->getOwner();
    bool listed = false;
    if (owners && current)
        for (const auto& owner : *owners)
            if (owner && owner->getName() == current->getName()) listed = true;
    if (current && !listed) comboBox_owner->addItem(ToQString(current->getName()));
    if (owners)
        for (const auto& owner : *owners)
            if (owner) comboBox_owner->addItem(ToQString(owner->getName()));
    connectOwner(true);
}

// Brings the list back to the owner in the class description. ChangeOwner relies on this after a
// failed or stopped change.
void EditFeatureClassWidget::selectCurrentOwner() {
    connectOwner(false);
    const auto current = m_featureClass ? m_featureClass->getOwner() : OwnerPtr();
    comboBox_owner->setCurrentText(current ? ToQString(current->getName()) : QString());
    connectOwner(true);
}

void EditFeatureClassWidget::ChangeOwner(QString newOwner) {
    checkPointer(m_featureClass);
    const auto current = m_featureClass->getOwner();
    // Choosing the present owner again is no change, and the server is not asked.
    if (current && ToQString(current->getName()) == newOwner) return;
    OwnerPtr chosen;
    // Searches the complete list rather than the accessible one, because the entry for the present
    // owner need not come from the latter.
    if (const auto all = Catalog::getInstance()->getCompleteOwnerList())
        for (const auto& owner : *all)
            if (owner && ToQString(owner->getName()) == newOwner) chosen = owner;
    if (!chosen) {
        Console::SendError("Could not find new owner in owners list");
        return;
    }
    // Errors of the call are caught inside it and go to the console, so the answer alone would
    // look like a success. This flag is set after the server call has returned normally.
    auto ok = std::make_shared<bool>(false);
    const auto simple = m_featureClass->getSimpleDesc();
    // Copied by value, so the call does not depend on the catalog's owner object.
    const Owner target = *chosen;
    auto run = [ok, simple, target] {
        try {
            Catalog::getInstance()->getThreadConnection()->ChownFeatureClass(*simple, target, std::string());
            *ok = true;
        } catch (const std::exception& e) {
            Console::SendError(e.what());
        }
    };
    // A stopped change leaves the class with its owner: the list shows that owner again.
    auto done = [this, ok, chosen](const ServerAnswer& answer) {
        // Both tests are needed: the first excludes a stopped call, the second an error that was
        // caught inside it.
        if (answer.ok() && *ok) {
            m_featureClass->owner = chosen;
            noteChanged();
        }
        // Runs for every outcome, because the combo box already shows the chosen name. It stays
        // after a success and falls back to the old owner otherwise.
        selectCurrentOwner();
    };
    const QString label = tr("Giving the feature class %1 to %2").arg(ToQString(simple->getFullName()), newOwner);
    callServerThen(this, label, run, done, ServerCallOptions{.blocking = true});
}

// ---- EditFeatureClassDialog --------------------------------------------------------------------

EditFeatureClassDialog::EditFeatureClassDialog(QWidget* parent) : KYRDialogTemplate(parent, DefaultButtons, true) {
    SetContentWidget(new EditFeatureClassWidget(this));
    // The edits go to the server one by one as they are made, so there is nothing to accept or
    // cancel at the end.
    setButtonDesign(CloseButton);
}

// Passes the class on to the editor and names it in the title. Without a content widget it does
// nothing.
void EditFeatureClassDialog::setFeatureClass(const FeatureClassDesc& featureClass) {
    if (!getContent()) return;
    getContent()->setFeatureClass(featureClass);
    setWindowTitle(tr("Edit feature class %1").arg(ToQString(featureClass.getFullName())));
}

}  // namespace KYR::ClientGUI
