#pragma once
// One dialog for two tasks: without a node it manages the model property descriptions of the
// server; with a node of the model tree it manages that node's property values (own and
// inherited). Both work on the catalog's one property value model.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/records.h"

#include "ui_prova_dialog.h"

#include <QWidget>

namespace KYR::ClientGUI {

class ManageProVaView;
struct ServerAnswer;
class ProVaModel;
class ProVaViewFilterProxyModel;

using LinkedElementPtr = boost::shared_ptr<ClientUtils::LinkedElement>;

/// The controls are the members of the form "widget_manage_diva_prova" (prova_dialog.ui).
class ManagePropertyDescriptionsWidget : public QWidget, public Ui::widget_manage_diva_prova {
    Q_OBJECT
public:
    ManagePropertyDescriptionsWidget(QWidget* parent, const LinkedElementPtr& element);
    ~ManagePropertyDescriptionsWidget() override;
    /// Reads and shows the values of another node as a task; an empty pointer changes nothing.
    void setLinkedElement(const LinkedElementPtr& element);
    ProVaViewFilterProxyModel* proxy() const { return m_proxy; }

public slots:
    void CreateNewPropDesc();
    void RemoveItem();
    void ShowEmptyValues();
    void ShowInheritedValues();
    void OnItemClicked(const QModelIndex& index);
    void ManageAccessRightsOfDiVaProperty();

private:
    ProVaModel* model() const;
    /// Reads the node's values as a task and shows them, naming the node in the label; `following`
    /// when the dialog follows another node. "Model corruption ..." for a node whose owner the model
    /// does not know.
    void showElement(const LinkedElementPtr& element, bool following);
    void elementShown(const ClientUtils::LinkedElement& node, bool following);
    void selectFirstRow();
    void updateViewState();
    /// Deletes the description on the server as a task, with the buttons disabled meanwhile.
    void removeDescription(const ClientUtils::DiVaPropertyDescPtr& desc);
    /// Writes a node's value (an invalid value clears it) as a task, with the values' controls
    /// disabled meanwhile; the answer finds the rows again by the description's id.
    void writeValue(const QModelIndex& source, const QVariant& value);
    /// Renames a description or gives it another owner (descriptions mode) as a task, with the
    /// controls disabled meanwhile; what changes nothing on the server goes to the model at once.
    void editDescription(const QModelIndex& source, const QVariant& value);
    /// Disables the buttons, the check boxes and the table while a call they started runs (true
    /// for each call started, false for each answer).
    void setBusy(bool busy);
    void reportFailure(const QString& text, const ServerAnswer& answer);

    ProVaViewFilterProxyModel* m_proxy = nullptr;
    bool m_valuesMode = false;
    bool m_busy = false;
    int m_busyCalls = 0;
    /// The reads of a node's values started, the latest one shown.
    int m_loads = 0;
};

class ManagePropertyDescriptionsDialog : public KYRDialog {
    Q_OBJECT
public:
    ManagePropertyDescriptionsDialog(QWidget* parent, const LinkedElementPtr& element = LinkedElementPtr());
    void setLinkedElement(const LinkedElementPtr& element);
    ManagePropertyDescriptionsWidget* mainwidget() const { return m_content; }

private:
    ManagePropertyDescriptionsWidget* m_content;
};

}  // namespace KYR::ClientGUI
