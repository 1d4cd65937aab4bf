#pragma once
// The feature class editor: a modal dialog that renames a stored feature class, changes its owner,
// adds, deletes and renames its object and simplex properties (of the root class or of one
// subfeature kind), and edits aliases and constrained connections. Every action is its own server
// operation; there is no apply step. Also the editable label of the class name and the two
// property list models.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QItemSelection;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

namespace KYR::ClientGUI {

struct ServerAnswer;

class DeleteProperty;

using PropertyAliasMapByName =
    std::map<std::string, ClientUtils::PropertyAliasMap, Utils::UpperCaseCompare>;
using PropertyAliasMapByNamePtr = boost::shared_ptr<PropertyAliasMapByName>;

/// A label with an edit button; editing shows a line edit with confirm and reject buttons.
/// Confirming reports the new text when it differs from the text before editing.
class EditableLabelWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditableLabelWidget(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    QLabel* getLabel() const { return label; }
    bool isEditing() const;

    QLabel* label = nullptr;
    QLineEdit* lineEdit = nullptr;
    QToolButton* toolButton_editButton = nullptr;
    QToolButton* toolButton_confirm = nullptr;
    QToolButton* toolButton_reject = nullptr;

signals:
    void valueChanged(QString value);

public slots:
    void editTrigger();
    void editDoneTrigger();
    bool eventFilter(QObject* obj, QEvent* event) override;
    /// After the owner refused a reported text: the label shows the text before editing again and
    /// the editor reopens with the refused text for correction.
    void revertButKeepEditing();
    void revertAndClose();

private:
    void showEditing(bool editing);
    QString m_textBeforeEditing;
    bool m_reacting = true;
};

/// The common base of the two property list models of the editor.
class CommonPropertyModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit CommonPropertyModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}
    virtual bool isModifiable(const QModelIndex& index) const = 0;
    virtual bool hasAlias(const QModelIndex& index) const = 0;
    virtual PropertyAliasMapByNamePtr getAliasMap() const = 0;
    virtual void setAliasMap(const PropertyAliasMapByNamePtr& map) = 0;
    /// The property shown in the row of `index`, and the one of that name; both raise when absent.
    virtual ClientUtils::TableAttributeDescPtr propertyAt(const QModelIndex& index) const = 0;
    virtual ClientUtils::TableAttributeDescPtr propertyNamed(const std::string& name) const = 0;
    virtual void removeProperty(const QString& name) = 0;
    /// Shows `property` again after a change: its rows under `oldName` go, new ones are appended.
    void ReloadProperty(std::string oldName, ClientUtils::TableAttributeDescPtr property);
    /// Replaces the alias map of one property (removed when empty) and rebuilds its rows.
    void updatePropertyAliases(ClientUtils::TableAttributeDescPtr property, const ClientUtils::PropertyAliasMap& aliases);
    /// An edit of the name column while `renameRequested` starts the rename job on the server;
    /// other edits are stored as they are.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    /// The next edit of the model is a new name for the edited row's property.
    bool renameRequested = false;
    ClientUtils::FeatureClassDetailedDescPtr featureClass;
    QSortFilterProxyModel* proxyModel = nullptr;

signals:
    void selectionChangedToDeletableProperty(bool deleteIsAllowed);
    void selectionChangedToDeletableAlias(bool deleteIsAllowed);
    void selectionChangedToEditableAlias(bool deleteIsAllowed);
    /// The server did not rename the property `oldName` to the `typed` name.
    void renameRefused(QString oldName, QString typed);

public slots:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    virtual void AppendProperty(KYR::ClientUtils::TableAttributeDescPtr property, KYR::ClientUtils::PropertyAliasMap alias) = 0;
    /// The server renamed a property: the entry is re-made under the new name.
    virtual void PropertyRenamingDone(QString newName, QString oldName);

protected:
    /// Sets a cell without it counting as a rename.
    void putCell(int row, int column, const QVariant& value, int role = Qt::EditRole);
    /// The task label of an in-place rename.
    QString m_renameLabel;
    bool m_internalWrite = false;
};

/// The object properties of a class (one row per property; a constrained one has a row per source
/// column). Columns: display text, name, data type, is default, is constrained, alias text, alias
/// column id.
class FeaturePropertyModel : public CommonPropertyModel {
    Q_OBJECT
public:
    enum Column { ColDisplay = 0, ColName = 1, ColType = 2, ColDefault = 3, ColConstrained = 4, ColAlias = 5, ColAliasId = 6 };
    explicit FeaturePropertyModel(QObject* parent = nullptr);

    void setFeatureClass(ClientUtils::FeatureClassDetailedDescPtr featureClass);
    void setProperty(int row, const ClientUtils::ObjectPropertyDesc* property);
    ClientUtils::ObjectPropertyDescPtr getProperty(const QModelIndex& index) const;
    ClientUtils::ObjectPropertyDescPtr getProperty(const std::string& name) const;
    ClientUtils::ObjectPropertyMap& getProperties() const;
    long getAliasColId(const QModelIndex& index) const;
    ClientUtils::PropertyAliasMap getPropertyAliases(const ClientUtils::ObjectPropertyDesc& property) const;
    void removeProperty(const QString& name) override;

    bool isModifiable(const QModelIndex& index) const override;
    bool hasAlias(const QModelIndex& index) const override;
    PropertyAliasMapByNamePtr getAliasMap() const override;
    void setAliasMap(const PropertyAliasMapByNamePtr& map) override;
    ClientUtils::TableAttributeDescPtr propertyAt(const QModelIndex& index) const override { return getProperty(index); }
    ClientUtils::TableAttributeDescPtr propertyNamed(const std::string& name) const override { return getProperty(name); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Empty: the root class; else the subfeature kind shown.
    std::string subFeatureKind;

public slots:
    void AppendProperty(KYR::ClientUtils::TableAttributeDescPtr property, KYR::ClientUtils::PropertyAliasMap alias) override;
    /// Also tells the model tree of the new name.
    void PropertyRenamingDone(QString newName, QString oldName) override;

private:
    void rebuildRows();
};

/// The simplex properties of a class, one row each. Columns: display text, name, data type, is
/// constrained, alias text.
class SimplexPropertyModel : public CommonPropertyModel {
    Q_OBJECT
public:
    enum Column { ColDisplay = 0, ColName = 1, ColType = 2, ColConstrained = 3, ColAlias = 4 };
    explicit SimplexPropertyModel(QObject* parent = nullptr);

    void setFeatureClass(ClientUtils::FeatureClassDetailedDescPtr featureClass);
    void setProperty(int row, const ClientUtils::SimplexPropertyDesc* property);
    ClientUtils::SimplexPropertyDescPtr getProperty(const QModelIndex& index) const;
    ClientUtils::SimplexPropertyDescPtr getProperty(const std::string& name) const;
    ClientUtils::SimplexPropertyMap& getProperties() const;
    void removeProperty(const QString& name) override;

    bool isModifiable(const QModelIndex& index) const override;
    bool hasAlias(const QModelIndex& index) const override;
    PropertyAliasMapByNamePtr getAliasMap() const override;
    void setAliasMap(const PropertyAliasMapByNamePtr& map) override;
    ClientUtils::TableAttributeDescPtr propertyAt(const QModelIndex& index) const override { return getProperty(index); }
    ClientUtils::TableAttributeDescPtr propertyNamed(const std::string& name) const override { return getProperty(name); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    std::string subFeatureKind;

public slots:
    void AppendProperty(KYR::ClientUtils::TableAttributeDescPtr property, KYR::ClientUtils::PropertyAliasMap alias) override;
};

/// The property definition dialogs the editor opens to add a property or to define a constrained
/// connection: by default the program's own dialogs (the object property chooser, the simplex
/// property form, the constrained property form); a host may put others in their place.
struct PropertyDefinitionDialogs {
    struct ObjectDefinition {
        ClientUtils::ObjectPropertyDescPtr property;
        ClientUtils::PropertyAliasMap aliases;
    };
    struct SimplexDefinition {
        ClientUtils::SimplexPropertyDescPtr property;
        ClientUtils::PropertyAliasPtr alias;  ///< null when none was entered
    };
    /// State 0: every kind offered; 1: the constrained colour disabled ("Feature Class already has a
    /// constrained color").
    std::function<std::optional<ObjectDefinition>(int constrainedColorState, QWidget* parent)> objectProperty;
    std::function<std::optional<SimplexDefinition>(std::vector<Geometry::PropertyAlignments> allowed,
                                                   Geometry::PropertyAlignments preselected, QWidget* parent)>
        simplexProperty;
    std::function<std::optional<ObjectDefinition>(QWidget* parent, ClientUtils::ObjectPropertyDescPtr property,
                                                   ClientUtils::PropertyAliasMap aliases)>
        constrainedProperty;

    static PropertyDefinitionDialogs& instance();
    /// Puts back the program's own dialogs.
    static void reset();
};

/// The alignments offered for a new simplex property of a class of geometry type `type` whose
/// simplex properties are `properties`: vertex and cell for a tetrahedron body, for a structured
/// grid the alignment of its first property (both without one), vertex only otherwise.
std::vector<Geometry::PropertyAlignments> SimplexAlignmentsFor(Geometry::GeometryTypes type,
                                                               const ClientUtils::SimplexPropertyMap& properties);

class EditFeatureClassWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditFeatureClassWidget(QWidget* parent = nullptr);
    ~EditFeatureClassWidget() override;
    void setFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);

    ClientUtils::FeatureClassDetailedDescPtr detailedDesc() const { return m_featureClass; }
    /// Whether the server carried out a change the editor asked for (stopped and refused ones
    /// count not): the class list is read again after the editor only then.
    bool changedOnServer() const { return m_changedOnServer; }
    FeaturePropertyModel* featurePropertyModel() const { return m_featPropModel; }
    SimplexPropertyModel* simplexPropertyModel() const { return m_simplexPropModel; }
    QSortFilterProxyModel* featurePropertyProxy() const { return m_featPropProxy; }
    QSortFilterProxyModel* simplexPropertyProxy() const { return m_simplexPropProxy; }
    /// The menus the lists open (filled as the user's right-click fills them), for inspection.
    QMenu* prepareFeaturePropertyMenu(const QPoint& pos);
    QMenu* prepareSimplexPropertyMenu(const QPoint& pos);

    // The form.
    QFrame* frame_2 = nullptr;
    EditableLabelWidget* editableLabel_featureClassName = nullptr;
    QLabel* label_features = nullptr;
    QLabel* label_numberOfFeatures = nullptr;
    QLabel* label_owner = nullptr;
    QComboBox* comboBox_owner = nullptr;
    QLabel* label_subType = nullptr;
    QComboBox* comboBox_subType = nullptr;
    QSplitter* splitter = nullptr;
    QFrame* frame_featureProperties = nullptr;
    QLabel* label_featureProperties = nullptr;
    QListView* listView_featureProperties = nullptr;
    QPushButton* pushButton_opAlias = nullptr;
    QPushButton* button_remove_featureProperty = nullptr;
    QPushButton* button_add_featureProperty = nullptr;
    QFrame* frame = nullptr;
    QLabel* label_simplexProperties = nullptr;
    QListView* listView_simplexProperties = nullptr;
    QPushButton* pushButton_spAlias = nullptr;
    QPushButton* button_remove_simplexProperty = nullptr;
    QPushButton* button_add_simplexProperty = nullptr;

    // The context actions of the object list (1-6) and of the simplex list (1-4).
    QAction *action_removeFeatureProperty, *action_renameFeatureProperty, *action_editObjAlias, *action_removeObjAlias,
        *action_setConstrained, *action_removeConstrained;
    QAction *action_removeSimplexProperty, *action_renameSimplexProperty, *action_editSimplexAlias,
        *action_removeSimplexAlias;

public slots:
    void AddFeaturePropertyTriggered();
    void AddSimplexPropertyTriggered();
    void DeleteFeaturePropertyTriggered();
    void DeleteSimplexPropertyTriggered();
    void RenameFeaturePropertyTriggered();
    void RenameSimplePropertyTriggered();
    void EditObjPropertyAlias();
    void RemoveObjPropertyAlias();
    void EditSimplexPropertyAlias();
    void RemoveSimplexPropertyAlias();
    void SetConstrainedInformation();
    void RemoveConstrainedInformation();
    void RenameFeatureClassTriggered(QString newFCName);

protected slots:
    void DropPropertyFromFeaturePropertyList(QString propertyName);
    void DropPropertyFromSimplexPropertyList(QString propertyName);
    void showContextMenuOnFeaturePropertyList(QPoint mousePos);
    void showContextMenuOnSimplexPropertyList(QPoint mousePos);
    void ReloadConstrainedProperty(std::string oldName, KYR::ClientUtils::TableConstrainedAttributeDescPtr cp);
    void ChangeOwner(QString newOwner);

private:
    void noteChanged() { m_changedOnServer = true; }
    bool m_changedOnServer = false;
    std::string currentSubfeatureKind() const;
    /// The box of a property the server did not add, the server's line under its details.
    void tellPropertyNotAdded(const QString& name, const QString& className, const ServerAnswer& answer);
    void subTypeChanged(int index);
    void setupOwnerList();
    void selectCurrentOwner();
    void connectOwner(bool on);
    /// Asks for each selected property whether to delete it and hands the confirmed ones to `drop`;
    /// a failure is logged and the next one asked for.
    void deleteSelectedProperties(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model,
                                  const std::function<void(const ClientUtils::TableAttributeDescPtr&)>& drop);
    void DeleteFeatureProperty(const ClientUtils::ObjectPropertyDescPtr& property);
    void DeleteSimplexProperty(const ClientUtils::SimplexPropertyDescPtr& property);
    /// Runs a delete job; `dropped` takes the property out of its list when the server dropped it.
    void runDeleteJob(DeleteProperty* job, void (EditFeatureClassWidget::*dropped)(QString));
    /// The property of the object list's current row; none without one or where it cannot be read.
    ClientUtils::ObjectPropertyDescPtr currentObjectProperty() const;
    struct ConstrainedChange;
    /// Runs `step` (setting or removing the constrained connection of `property`) in the
    /// background; afterwards the stored description replaces the old one in the object list, or
    /// the failure is said under the title `failure`.
    void runConstrainedChange(const QString& label, const QString& failure,
                              const ClientUtils::ObjectPropertyDescPtr& property,
                              const std::shared_ptr<ConstrainedChange>& change, std::function<void()> step);
    /// Asks for the alias of `property` (of the alias column `columnId`, -1 for its own), the
    /// dialog showing `proposed`, and stores it; a store the server refuses asks again with what
    /// was typed.
    void askAndStoreObjectAlias(const ClientUtils::ObjectPropertyDescPtr& property, long columnId,
                                const ClientUtils::PropertyAliasPtr& proposed);
    void askAndStoreSimplexAlias(const ClientUtils::SimplexPropertyDescPtr& property,
                                 const ClientUtils::PropertyAliasPtr& proposed);
    /// Opens the in-place editor of the property `oldName` again with the name the server did not
    /// take, so that it can be changed and sent again.
    void renameAgain(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model, const QString& oldName,
                     const QString& typed);
    /// Asks to go on and opens the in-place editor of each selected property (until refused).
    void renameSelectedProperty(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model);
    std::vector<QModelIndex> selectedSourceRows(QListView* view, QSortFilterProxyModel* proxy) const;
    /// A row of a property list by what it shows: the property's name and, for a feature
    /// property, the alias column of the row (-1 for its own row).
    struct PropertyRow {
        std::string name;
        long aliasColumn = -1;
    };
    /// The selected rows as `PropertyRow`s: a loop over them opens a box or dialog per row, and a
    /// store answered while one is open rebuilds the rows, so each is found again by `rowOf`.
    std::vector<PropertyRow> selectedPropertyRows(QListView* view, QSortFilterProxyModel* proxy,
                                                  CommonPropertyModel* model) const;
    /// The model's row of `row` now; invalid when it went.
    static QModelIndex rowOf(CommonPropertyModel* model, const PropertyRow& row);
    /// Makes the first row of the property `name` the current and only selected row of `view`.
    static void reselectProperty(QListView* view, QSortFilterProxyModel* proxy, CommonPropertyModel* model,
                                 const std::string& name);
    /// The source index of the list's row at `pos` and its property (none where it cannot be read).
    std::pair<QModelIndex, ClientUtils::TableAttributeDescPtr> propertyUnder(QListView* view, QSortFilterProxyModel* proxy,
                                                                             CommonPropertyModel* model,
                                                                             const QPoint& pos) const;
    /// Opens the in-place editor on `proxyIndex`; the rename switch goes off when it closes.
    void openRenameEditor(QListView* view, CommonPropertyModel* model, const QModelIndex& proxyIndex);

    ClientUtils::FeatureClassDetailedDescPtr m_featureClass;
    FeaturePropertyModel* m_featPropModel = nullptr;
    QSortFilterProxyModel* m_featPropProxy = nullptr;
    SimplexPropertyModel* m_simplexPropModel = nullptr;
    QSortFilterProxyModel* m_simplexPropProxy = nullptr;
    QMetaObject::Connection m_ownerConnection;
    QMenu* m_menu = nullptr;
};

class EditFeatureClassDialog : public KYRDialogTemplate<EditFeatureClassWidget> {
    Q_OBJECT
public:
    explicit EditFeatureClassDialog(QWidget* parent = nullptr);
    void setFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);
};

}  // namespace KYR::ClientGUI
