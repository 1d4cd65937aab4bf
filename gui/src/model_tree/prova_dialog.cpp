/*
 * Lets the user view and edit, in one table, either the property descriptions or one element's
 * property values; whether an element is handed in decides which. The rows live in the catalog's
 * shared ProVaModel, and the widget lays its own filtering and sorting proxy over it, so selected
 * rows are mapped back to the source before the model is asked. Server calls take one path: the
 * input is prepared on the GUI thread, setBusy(true) locks the table, a task does the call, and
 * the answer handler unlocks it before it touches the model. The dialog at the end wraps the
 * widget and passes on a change of node.
 */
#include "kyr_gui/model_tree/prova_dialog.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/prova_view.h"

#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include <memory>
#include <optional>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// The order matters here. The model is put into its mode before the proxy is laid over it, and the
// proxy and delegate exist before showElement runs, because that calls setBusy and so
// updateViewState, which uses m_proxy unchecked.
ManagePropertyDescriptionsWidget::ManagePropertyDescriptionsWidget(QWidget* parent, const LinkedElementPtr& element)
    : QWidget(parent) {
    setupUi(this);
    connect(btn_addProp, &QPushButton::clicked, this, &ManagePropertyDescriptionsWidget::CreateNewPropDesc);
    connect(btn_removeProp, &QPushButton::clicked, this, &ManagePropertyDescriptionsWidget::RemoveItem);
    connect(checkbox_showAll, &QCheckBox::stateChanged, this, &ManagePropertyDescriptionsWidget::ShowEmptyValues);
    connect(tableView, &QAbstractItemView::clicked, this, &ManagePropertyDescriptionsWidget::OnItemClicked);
    connect(checkBox_showInherited, &QCheckBox::stateChanged, this, &ManagePropertyDescriptionsWidget::ShowInheritedValues);
    connect(btn_ManageAccessRights, &QPushButton::clicked, this,
            &ManagePropertyDescriptionsWidget::ManageAccessRightsOfDiVaProperty);

    ProVaModel* shared = model();
    if (element) {
        m_valuesMode = true;
        // The node's rows come once they are read (below); none of another mode or node meanwhile.
        if (!shared->GetOwnerById(element->link.ownerId))
            throw ex::KYRRuntimeException("Model corruption. Owner for DiVa Element not found", 1);
        shared->showNoValuesOf(*element);
        btn_addProp->hide();
        btn_addProp->setEnabled(false);
        btn_ManageAccessRights->hide();
        btn_ManageAccessRights->setEnabled(false);
        btn_removeProp->setText(tr("Remove selected value"));
        checkbox_showAll->setText(tr("Show empty values "));
        checkBox_showInherited->show();
        // A parent link id of 0 means there is no node above, so nothing could be inherited and
        // the checkbox stays off.
        checkBox_showInherited->setEnabled(element->link.getParentLinkId() != 0);
    } else {
        shared->resetDescriptionRows();
        shared->setMode(ProVaModel::DescriptionsMode);
        actualPropertyValue->hide();
        checkBox_showInherited->hide();
        checkbox_showAll->hide();
        checkbox_showAll->setEnabled(false);
    }
    m_proxy = new ProVaViewFilterProxyModel(this, false, false);
    m_proxy->setSourceModel(shared);
    tableView->setModel(m_proxy);
    tableView->setSortingEnabled(true);
    // Sorted by name, A first, as the header's arrow says.
    tableView->sortByColumn(0, Qt::AscendingOrder);
    auto* delegate = new ProVaItemDelegate(tableView);
    // Edited cells come to the widget instead of going straight into the model, so the change can
    // be sent to the server as a task. In values mode column 2 holds the value; an edit anywhere
    // else is taken as a change of the description.
    delegate->setCellWriter([this](const QModelIndex& source, const QVariant& value) {
        if (source.column() == 2 && m_valuesMode) writeValue(source, value);
        else editDescription(source, value);
    });
    tableView->setItemDelegate(delegate);
    selectFirstRow();
    updateViewState();
    if (element) {
        // The empty text also tells showElement that no node was shown before, which picks its
        // message if this first read is stopped.
        actualPropertyValue->clear();
        showElement(element, false);
    }
}

// The model belongs to the catalog and can outlive this widget, so rows that were begun but not
// saved are taken out here. The model is tested directly because model() throws when there is
// none, and an exception leaving a destructor would end the program.
ManagePropertyDescriptionsWidget::~ManagePropertyDescriptionsWidget() {
    if (Catalog::getInstance()->getProVaModel()) ProVaModel::removeUnsavedRows(m_proxy);
}

// Callers use the result without a test, so a missing model becomes an exception here. The answer
// handlers ask for it again instead of keeping the pointer over a server call.
ProVaModel* ManagePropertyDescriptionsWidget::model() const {
    auto* shared = Catalog::getInstance()->getProVaModel();
    if (!shared) throw ex::KYRRuntimeException("invalid pointer", 1);
    return shared;
}

// Reads the node's values in a task and fills the table when the answer comes. `following` is
// false for the node the widget was opened with and true when an open widget moves to another
// node. An unknown owner throws before the label or the busy count has changed.
void ManagePropertyDescriptionsWidget::showElement(const LinkedElementPtr& element, bool following) {
    const OwnerPtr owner = model()->GetOwnerById(element->link.ownerId);
    if (!owner) throw ex::KYRRuntimeException("Model corruption. Owner for DiVa Element not found", 1);
    const QString name = element->element ? ToQString(element->element->getName()) : QString();
    const QString shown = tr("Assigned property values for element %1, owned by user %2").arg(name, ToQString(owner->getName()));
    // The task and the answer work on their own copy of the link and the element, so a later
    // change to the caller's record cannot reach a read that is under way.
    LinkedElement node;
    node.link = element->link;
    if (element->element) node.element = boost::make_shared<Element>(*element->element);
    // The node shown before stays while the read runs, and when it is stopped.
    const QString before = actualPropertyValue->text();
    // Numbers the reads so that the latest one wins. With A read as 1 and B started as 2, A's
    // answer finds m_loads at 2 and is dropped, even if it arrives after B's.
    const int load = ++m_loads;
    const NetworkPtr connection = serverCallConnection();
    auto values = std::make_shared<DiVaPropertyValueListPtr>();
    actualPropertyValue->setText(tr("Reading the property values of element %1 ...").arg(name));
    setBusy(true);
    // Turns null when the widget is destroyed. The dialog deletes itself on closing, so an answer
    // can arrive after its widget has gone.
    QPointer<ManagePropertyDescriptionsWidget> self(this);
    callServerThen(
        this, tr("Reading the property values of element %1").arg(name),
        [connection, node, values] { *values = connection->ListDiVaPropertyValues(node); },
        [self, node, values, name, shown, before, load, following](const ServerAnswer& answer) {
            if (!self) return;
            // Must come before the test of the load number: an outdated answer also ends a call
            // that was counted, and skipping it would leave the table locked.
            self->setBusy(false);
            if (load != self->m_loads) return;  // another node is being read
            if (answer.stopped) {
                self->actualPropertyValue->setText(
                    before.isEmpty() ? tr("The property values of element %1 were not read.").arg(name) : before);
                return;
            }
            if (answer.error) {
                // The table is empty now: the line names the node it stands for, not the one before.
                self->model()->showNoValuesOf(node);
                self->actualPropertyValue->setText(tr("The property values of element %1 could not be loaded.").arg(name));
            } else {
                // The rows go in before elementShown, which selects and measures what the table
                // then holds.
                self->model()->showValuesOfElement(node, *values);
                self->actualPropertyValue->setText(shown);
            }
            self->elementShown(node, following);
            if (answer.error)
                showRefusal(QMessageBox::Warning, self, tr("Manage property values"),
                            FailureText{self->actualPropertyValue->text(), ToQString(answer.message())});
        });
}

// Brings selection, checkbox and button in line with the node just put into the model. It is
// called after a failed read as well, when the table is empty.
void ManagePropertyDescriptionsWidget::elementShown(const LinkedElement& node, bool following) {
    selectFirstRow();
    // A node without a parent has no inherited values, so the filter is taken back when moving to
    // one. If the box was checked, this also triggers ShowInheritedValues through its stateChanged
    // signal.
    if (following && node.link.getParentLinkId() == 0) checkBox_showInherited->setChecked(false);
    // setBusy(false) has already set this box, but before the model received the new node, so it
    // is decided again from the node itself.
    checkBox_showInherited->setEnabled(!m_busy && node.link.getParentLinkId() != 0);
    m_proxy->invalidate();
    // Filtering and sorting anew can put another row first, hence the second selection.
    selectFirstRow();
    updateViewState();
}

// A null element is ignored and the node shown so far stays.
void ManagePropertyDescriptionsWidget::setLinkedElement(const LinkedElementPtr& element) {
    if (!element) return;
    m_valuesMode = true;
    showElement(element, true);
}

// Row 0 is meant in the proxy's order, after filtering and sorting. The old selection is cleared
// first, so an empty table ends up with none.
void ManagePropertyDescriptionsWidget::selectFirstRow() {
    if (!tableView->selectionModel()) return;
    tableView->selectionModel()->clearSelection();
    if (m_proxy->rowCount() > 0)
        tableView->selectionModel()->select(m_proxy->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Sets the table's minimum size and decides whether the remove button may be used. It has to run
// after every change of rows, selection or busy state, since the button is worked out from all
// three.
void ManagePropertyDescriptionsWidget::updateViewState() {
    btn_removeProp->setEnabled(!m_busy);
    const int frame = tableView->frameWidth() * 2;
    int width = tableView->columnWidth(1) + tableView->columnWidth(0) + tableView->columnWidth(2) + frame;
    if (tableView->verticalScrollBar()->isVisible()) width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int rows = std::min(m_proxy->rowCount(), 10);
    // Makes room for at most 10 rows, taking the first row's height for all. With a header of 24,
    // a frame of 2 and rows of 20 pixels, 3 rows give 24 + 2 + 60 = 86 and 25 rows give 24 + 2 +
    // 200 = 226; an empty table keeps 26.
    const int height = tableView->horizontalHeader()->height() + frame + (m_proxy->rowCount() > 0 ? tableView->rowHeight(0) : 0) * rows;
    tableView->setMinimumSize(width, height);
    const QModelIndexList selected = tableView->selectionModel() ? tableView->selectionModel()->selectedIndexes() : QModelIndexList();
    // Returns before setFocus, so a busy or empty table does not pull the keyboard focus to
    // itself.
    if (m_busy || m_proxy->rowCount() == 0 || selected.isEmpty()) {
        btn_removeProp->setEnabled(false);
        return;
    }
    tableView->setFocus();
    ProVaModel* shared = model();
    const QModelIndex s = m_proxy->mapToSource(selected.front());
    // The button was enabled at the top and stays so for these rows: an unsaved row is simply
    // dropped, and a description can be deleted.
    if (shared->isUnsavedRow(s) || shared->getMode() == ProVaModel::DescriptionsMode) return;
    // In values mode the row must be the node's own and hold a value. An inherited or empty row
    // falls through and turns the button off.
    if (shared->isOwnRow(s) && shared->getItem(s) && shared->getItem(s)->value) return;
    btn_removeProp->setEnabled(false);
}

// The row selected before may be filtered out now, so the first visible one is selected and the
// button decided anew.
void ManagePropertyDescriptionsWidget::ShowEmptyValues() {
    m_proxy->setShowEmptyValues(checkbox_showAll->isChecked());
    m_proxy->invalidate();
    selectFirstRow();
    updateViewState();
}

void ManagePropertyDescriptionsWidget::ShowInheritedValues() {
    m_proxy->setShowInheritedValues(checkBox_showInherited->isChecked());
    m_proxy->invalidate();
    selectFirstRow();
    updateViewState();
}

void ManagePropertyDescriptionsWidget::OnItemClicked(const QModelIndex&) { updateViewState(); }

void ManagePropertyDescriptionsWidget::CreateNewPropDesc() {
    auto* catalog = Catalog::getInstance();
    auto* add = new dia_addProperty(this, DiVaProperty, catalog->getListOfTables());
    add->setAllowResizing(true);
    add->setModal(true);
    // Deletes the dialog on each way out, including cancel and the exception below. Otherwise it
    // would stay as a child of this widget until the widget itself goes.
    struct Deleter {
        QObject* o;
        ~Deleter() { delete o; }
    } guard{add};
    if (execDialog(*add) != QDialog::Accepted) return;
    const TableAttributeDescPtr property = add->getProperty();
    const OwnerListPtr owners = catalog->getAccessibleOwnerList();
    if (!owners || owners->empty()) throw std::out_of_range("There is no owner the new property description can belong to.");
    // The new description is given to the first owner in the accessible list; the user is not
    // asked for one.
    const OwnerPtr owner = owners->front();
    const DiVaPropertyDesc toCreate = ProVaModel::descriptionToCreate(property, owner);
    const NetworkPtr connection = serverCallConnection();
    auto created = std::make_shared<DiVaPropertyDescPtr>();
    setBusy(true);
    QPointer<ManagePropertyDescriptionsWidget> self(this);
    callServerThen(
        this, tr("Creating the property description %1").arg(ToQString(toCreate.getDiVaPropertyName())),
        [connection, toCreate, created] { *created = connection->CreateDiVaPropertyDesc(toCreate); },
        [self, created, owner](const ServerAnswer& answer) {
            if (!self) return;
            self->setBusy(false);
            if (answer.stopped) return;
            if (answer.error)
                return self->reportFailure(tr("The property description could not be created."), answer);
            // The row is added from the server's answer, so a stopped or failed call leaves the
            // table without it.
            self->model()->insertCreatedDescription(*created, owner);
            self->tableView->scrollToBottom();
        });
}

// Takes one of three ways: an unsaved row is dropped without a server call, a value is removed
// through writeValue with an empty QVariant, and a description is deleted after a question. Only
// the row of the first selected index counts.
void ManagePropertyDescriptionsWidget::RemoveItem() {
    const QModelIndexList selected = tableView->selectionModel() ? tableView->selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty()) return;
    ProVaModel* shared = model();
    const QModelIndex s = m_proxy->mapToSource(selected.front());
    if (shared->isUnsavedRow(s)) {
        shared->removeRows(s.row(), 1);
    } else if (shared->getMode() == ProVaModel::ValuesMode) {
        // Only the node's own value; an inherited one belongs to the node above.
        if (shared->isOwnRow(s)) writeValue(shared->index(s.row(), 2), QVariant());
    } else {
        const DiVaPropertyDescPtr desc = shared->getPropertyDescOfRow(s);
        QString question = tr("Are you sure to remove property %1?").arg(ToQString(shared->getNameOfRow(s)));
        // A description built on source columns has them named in the question: for columns A and
        // B it ends in "and the columns: A, B?". Other descriptions keep the short question.
        if (const auto* part = dynamic_cast<const TableConstrainedAttributeDesc*>(desc.get());
            part && !part->GetSourceColumnNames().empty()) {
            QStringList columns;
            for (const auto& name : part->GetSourceColumnNames()) columns << ToQString(name);
            question = tr("Are you sure to remove property %1 and the columns: %2?")
                           .arg(ToQString(desc->getDiVaPropertyName()), columns.join(tr(", ")));
        }
        MessageRequest request;
        request.icon = QMessageBox::Warning;
        request.parent = this;
        request.title = tr("Delete property description");
        request.text = QStringLiteral("\n") + tr("Deleting of a property description causes ") + QStringLiteral("\n") +
                       tr("removing of corresponding property values") + QStringLiteral("\n") + question +
                       QStringLiteral("\n");
        // Open serves as the confirming button and gets its own label below; the comparison
        // further down relies on it. No is the default, so pressing Enter does not delete.
        request.buttons = QMessageBox::No | QMessageBox::Open;
        request.defaultButton = QMessageBox::No;
        request.actionButtonText = tr("Yes, remove property including its property values");
        if (Prompter::instance().message(request) == QMessageBox::Open) removeDescription(desc);
    }
    tableView->setFocus();
    updateViewState();
}

void ManagePropertyDescriptionsWidget::removeDescription(const DiVaPropertyDescPtr& desc) {
    // The id is all the task and the answer need, so the description itself is not carried into
    // them.
    const Id id = desc->getDiVaPropertryID();
    const NetworkPtr connection = serverCallConnection();
    setBusy(true);
    QPointer<ManagePropertyDescriptionsWidget> self(this);
    callServerThen(
        this, tr("Deleting the property description %1").arg(ToQString(desc->getDiVaPropertyName())),
        [connection, id] { connection->DeleteDiVaPropertyDesc(id); },
        [self, id](const ServerAnswer& answer) {
            if (!self) return;
            self->setBusy(false);
            if (answer.stopped) return;
            if (answer.error)
                return self->reportFailure(tr("The property description could not be deleted."), answer);
            // Found again by its id: the rows may have changed meanwhile.
            self->model()->dropDeletedDescription(id);
            self->updateViewState();
        });
}

// Stores a value or removes it, depending on whether the planned write holds one; `storing` keeps
// that choice for the texts. Planning happens before setBusy, so a refused input returns with
// nothing to undo.
void ManagePropertyDescriptionsWidget::writeValue(const QModelIndex& source, const QVariant& value) {
    // A text that does not convert is refused here, before anything is sent.
    const std::optional<ProVaValueWrite> write = model()->planValueWrite(source, value);
    if (!write) return;
    const QString name = ToQString(write->name());
    const bool storing = write->value.has_value();
    const NetworkPtr connection = serverCallConnection();
    // Filled by the task and read by the answer, hence shared: this function can return before
    // either has run.
    auto written = std::make_shared<ProVaValueWritten>();
    setBusy(true);
    QPointer<ManagePropertyDescriptionsWidget> self(this);
    callServerThen(
        this, storing ? tr("Storing the value of %1").arg(name) : tr("Removing the value of %1").arg(name),
        [connection, write = *write, written] { ProVaModel::sendValueWrite(*connection, write, *written); },
        [self, write = *write, written, name, storing](const ServerAnswer& answer) {
            if (!self) return;
            self->setBusy(false);
            // Stopped: the rows stay as they were, whatever the server did meanwhile.
            if (answer.stopped) return;
            // Done after a failure too, unlike in the other handlers: the rows follow whatever
            // sendValueWrite had recorded in `written` by then, and the failure is reported
            // afterwards.
            self->model()->showValueWritten(write, *written);
            self->updateViewState();
            if (answer.error)
                self->reportFailure(storing ? tr("The value of %1 could not be stored.").arg(name)
                                            : tr("The value of %1 could not be removed.").arg(name),
                                    answer);
        });
}

// Sends a change of name or owner to the server; an edit with `owner` set is an owner change, any
// other a rename.
void ManagePropertyDescriptionsWidget::editDescription(const QModelIndex& source, const QVariant& value) {
    ProVaModel* shared = model();
    const std::optional<ProVaDescriptionEdit> edit = shared->planDescriptionEdit(source, value);
    // An unsaved row, or nothing to change: the model takes it as it stands.
    if (!edit) {
        shared->setData(source, value, Qt::EditRole);
        return;
    }
    const QString name = ToQString(edit->name);
    const NetworkPtr connection = serverCallConnection();
    setBusy(true);
    QPointer<ManagePropertyDescriptionsWidget> self(this);
    callServerThen(
        this,
        edit->owner ? tr("Changing the owner of the property description %1").arg(name)
                    : tr("Renaming the property description %1").arg(name),
        [connection, edit = *edit] { ProVaModel::sendDescriptionEdit(*connection, edit); },
        [self, edit = *edit, name](const ServerAnswer& answer) {
            if (!self) return;
            self->setBusy(false);
            if (answer.stopped) return;
            if (answer.error)
                return self->reportFailure(edit.owner ? tr("The owner of the property description %1 could not be changed.").arg(name)
                                                      : tr("The property description %1 could not be renamed.").arg(name),
                                           answer);
            // The model takes the change only now, so after a stop or a failure the row still has
            // its old name or owner.
            self->model()->showDescriptionEdited(edit);
        });
}

// Needs exactly one setBusy(false) for each setBusy(true). Storing a value counts 1 and a node
// read started meanwhile 2; the first answer brings it to 1 and the table stays locked, the second
// to 0 and unlocks it.
void ManagePropertyDescriptionsWidget::setBusy(bool busy) {
    // Each call started counts until its answer: a node read while a value is stored, say.
    m_busyCalls += busy ? 1 : -1;
    m_busy = m_busyCalls > 0;
    // From here on the parameter means the combined state. The end of one call must not enable
    // anything while another still runs.
    busy = m_busy;
    btn_addProp->setEnabled(!busy && !m_valuesMode);
    tableView->setEnabled(!busy);
    if (m_valuesMode) {
        checkbox_showAll->setEnabled(!busy);
        // There may be no node in the model, so the pointer is tested before its link is read.
        const auto element = model()->shownElement();
        checkBox_showInherited->setEnabled(!busy && element && element->link.getParentLinkId() != 0);
    }
    updateViewState();
}

// The title follows the mode. A failure reported here is critical, while showElement reports a
// node that could not be read as a warning.
void ManagePropertyDescriptionsWidget::reportFailure(const QString& text, const ServerAnswer& answer) {
    const QString title = m_valuesMode ? tr("Manage property values") : tr("Manage property descriptions");
    showRefusal(QMessageBox::Critical, this, title, FailureText{text, ToQString(answer.message())});
}

// Works for a saved description in descriptions mode; in values mode, without a selection or on an
// unsaved row it does nothing.
void ManagePropertyDescriptionsWidget::ManageAccessRightsOfDiVaProperty() {
    ProVaModel* shared = model();
    if (shared->getMode() != ProVaModel::DescriptionsMode || !tableView->selectionModel()) return;
    const QModelIndexList selected = tableView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    const QModelIndex s = m_proxy->mapToSource(selected.front());
    if (shared->isUnsavedRow(s)) return;
    const DiVaPropertyDescPtr desc = shared->getPropertyDescOfRow(s);
    OwnerPtr owner = desc->owner;
    // The description may come without its owner record, which is then looked up by id. The type
    // is needed below, where descriptions owned by a group are turned away with a message.
    if (!owner) owner = shared->GetOwnerById(desc->getOwnerId());
    if (owner && owner->getType() == Owner::GROUP) {
        askUser(QMessageBox::Warning, this, QStringLiteral("Not Allowed"),
                QStringLiteral("Manage Access Rights is currently not allowed for public items."), QMessageBox::Ok);
        return;
    }
    ManageAccessRightsDialog dialog(this);
    dialog.setupFromDiVaProperty(*desc);
    dialog.setModal(true);
    execDialog(dialog);
}

// ---- dialog -----------------------------------------------------------------------------------------

ManagePropertyDescriptionsDialog::ManagePropertyDescriptionsDialog(QWidget* parent, const LinkedElementPtr& element)
    : KYRDialog(parent, CloseButton, true) {
    setWindowTitle(element ? tr("Manage property values") : tr("Manage property descriptions"));
    // Modal for descriptions only. While values are shown the other windows stay usable, so
    // another node can be chosen and handed over through setLinkedElement.
    setModal(!element);
    m_content = new ManagePropertyDescriptionsWidget(this, element);
    SetContentWidget(m_content);
    // Closing destroys the dialog together with its content widget, so it must be created with
    // new, and a plain pointer to it is invalid after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setAllowResizing(true);
}

void ManagePropertyDescriptionsDialog::setLinkedElement(const LinkedElementPtr& element) {
    if (m_content) m_content->setLinkedElement(element);
}

}  // namespace KYR::ClientGUI
