#pragma once
// Access rights of users and groups on a feature class, a model element or a model property: the
// dialog that picks owners and a right, the cell editor of a right, and the manager that lists,
// grants, changes and revokes them over the main connection.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QAbstractItemView>
#include <QMetaType>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QTableView;

Q_DECLARE_METATYPE(KYR::ClientUtils::OwnerPtr)

namespace KYR::ClientGUI {

struct TaskInfo;

/// Item data of an item that stands for a user or group, and of a cell that shows a right.
inline constexpr int kOwnerRole = Qt::UserRole + 1;
inline constexpr int kAccessRightRole = Qt::UserRole + 2;

struct DefineAccessRightData {
    std::vector<ClientUtils::OwnerPtr> assignees;
    int accessRight = 0;
};

/// Users and groups to choose, and the right to give them.
class DefineAccessRightWidget : public QWidget {
    Q_OBJECT
public:
    DefineAccessRightWidget(const std::vector<ClientUtils::OwnerPtr>& assignees, QWidget* parent = nullptr);
    /// Runs the "Define Access Right" dialog; nothing when it was not accepted.
    static boost::optional<DefineAccessRightData> getAccessRightData(
        const std::vector<ClientUtils::OwnerPtr>& assignees, QWidget* parent);
    /// True with a selection; else warns and keeps the dialog open.
    bool inputValid() const;
    DefineAccessRightData getAccessRightDataFromInput() const;

    QLabel* labelUserGroup = nullptr;
    QLabel* labelAccessRight = nullptr;
    QListView* listViewUserGroup = nullptr;
    QComboBox* comboBoxAccessRight = nullptr;
    QLabel* labelDescription = nullptr;

private:
    QStandardItemModel* model = nullptr;
};

/// Edits the right column with a combo box; reports a changed right instead of writing it, so
/// that the owner of the table changes it on the server first.
class AccessRightsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void accessRightChanged(const QModelIndex& index, int newAccessRight) const;
};

class ManageAccessRightsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ManageAccessRightsWidget(QWidget* parent = nullptr);
    /// What the widget shows of a target, read from the server on any thread.
    struct Loaded {
        std::vector<ClientUtils::OwnerPtr> owners;
        ClientUtils::UserPtr currentUser;
        ClientUtils::AssignedAccessRightListPtr rights;
    };
    /// Reads the owners offered and the rights on `featureClass` over `connection` (no GUI).
    static Loaded readFeatureClass(ClientUtils::NetworkInterface& connection, const ClientUtils::FeatureClassDesc& featureClass);
    void setupFromFeatureClass(ClientUtils::FeatureClassDesc featureClass);
    /// Shows what `readFeatureClass` read, without a server call.
    void setupFromFeatureClass(ClientUtils::FeatureClassDesc featureClass, const Loaded& loaded);
    void setupFromElement(ClientUtils::Element element);
    /// Reads the owners offered and the rights on `element` over `connection` (no GUI).
    static Loaded readElement(ClientUtils::NetworkInterface& connection, const ClientUtils::Element& element);
    /// Shows what `readElement` read, without a server call.
    void setupFromElement(ClientUtils::Element element, const Loaded& loaded);
    void setupFromDiVaProperty(ClientUtils::DiVaPropertyDesc property);

    QTableView* tableViewAccessRights = nullptr;
    QLabel* labelDescription = nullptr;
    QLabel* labelHint = nullptr;
    QPushButton* pushButtonAdd = nullptr;
    QPushButton* pushButtonRemove = nullptr;
    QStandardItemModel* rightsModel() const { return model; }

    /// The users and groups Add offers: all known ones but "admin", the connected user and the
    /// target's owner.
    std::vector<ClientUtils::OwnerPtr> getAddAccessRightAssignees() const;

    /// Whether the user may grant, change and revoke rights here; when not, Add and Remove are
    /// disabled with `whyNot` as their tool tip and the rights are shown only.
    void setManageable(bool manageable, const QString& whyNot = QString());

    /// True while a call of the widget's runs (the widget is disabled meanwhile).
    bool isBusy() const { return m_serverCalls.busy(); }
    /// Stops the running calls: their answers change nothing.
    void stopCalls();

private:
    /// The target the widget shows: a class, an element or a property description.
    struct Target {
        boost::shared_ptr<ClientUtils::FeatureClassDesc> featureClass;
        boost::shared_ptr<ClientUtils::Element> element;
        boost::shared_ptr<ClientUtils::DiVaPropertyDesc> divaProperty;
    };
    Target target() const { return {featureClass, element, divaProperty}; }
    QString targetName() const;
    static void readOwners(ClientUtils::NetworkInterface& connection, Loaded& loaded);
    static Loaded readTarget(ClientUtils::NetworkInterface& connection, const Target& target);
    /// Reads what the widget shows as a task, the widget disabled meanwhile.
    void loadDataFromNetwork();
    void showLoaded(const Loaded& loaded);
    void addAccessRight();
    void removeAccessRight();
    void accessRightChanged(const QModelIndex& index, int newAccessRight);
    /// Shows the report of a batch of grants or revokes, then reads the rights again.
    void reportBatch(const std::vector<TaskInfo>& entries, bool granting);
    /// Runs `call` as a stoppable task labelled `label` with the widget disabled until `then`.
    void runCall(const QString& label, std::function<void()> call, std::function<void(const ServerAnswer&)> then);
    ClientUtils::OwnerPtr getOwner(long id, ClientUtils::Owner::OwnerType type) const;
    bool hasExistingAccessRight(const ClientUtils::Owner& owner) const;
    static void grant(ClientUtils::NetworkInterface& connection, const Target& target, const ClientUtils::Owner& owner,
                      int right);
    static void revoke(ClientUtils::NetworkInterface& connection, const Target& target, const ClientUtils::Owner& owner);

    QStandardItemModel* model = nullptr;
    boost::shared_ptr<ClientUtils::FeatureClassDesc> featureClass;
    boost::shared_ptr<ClientUtils::Element> element;
    boost::shared_ptr<ClientUtils::DiVaPropertyDesc> divaProperty;
    std::vector<ClientUtils::OwnerPtr> owners;
    ClientUtils::UserPtr currentUser;
    WidgetServerCalls m_serverCalls{this};
    /// How the rights are edited where the user may manage them.
    QAbstractItemView::EditTriggers m_editTriggers;
};

class ManageAccessRightsDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit ManageAccessRightsDialog(QWidget* parent = nullptr);
    void setupFromFeatureClass(ClientUtils::FeatureClassDesc featureClass);
    /// Shows what `ManageAccessRightsWidget::readFeatureClass` read, without a server call.
    void setupFromFeatureClass(ClientUtils::FeatureClassDesc featureClass, const ManageAccessRightsWidget::Loaded& loaded);
    void setupFromElement(ClientUtils::Element element);
    /// Shows what `ManageAccessRightsWidget::readElement` read, without a server call.
    void setupFromElement(ClientUtils::Element element, const ManageAccessRightsWidget::Loaded& loaded);
    void setupFromDiVaProperty(ClientUtils::DiVaPropertyDesc property);
    ManageAccessRightsWidget* mainwidget() const { return content; }
    /// Closing the dialog stops its running call.
    void done(int result) override;

private:
    ManageAccessRightsWidget* content = nullptr;
};

}  // namespace KYR::ClientGUI
