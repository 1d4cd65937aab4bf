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
    /// Shows the values of another node; an empty pointer changes nothing.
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
    /// Loads the node's values and names it in the label.
    void showElement(const LinkedElementPtr& element);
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
    /// Disables the buttons, the check boxes and the table while a call they started runs.
    void setBusy(bool busy);
    void reportFailure(const QString& text, const ServerAnswer& answer);

    ProVaViewFilterProxyModel* m_proxy = nullptr;
    bool m_valuesMode = false;
    bool m_busy = false;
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
