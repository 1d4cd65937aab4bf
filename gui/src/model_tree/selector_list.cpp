/*
 * Drives a tree of owners with their elements: it sorts the rows, builds the context menu and runs
 * the commands picked there. A right click stores the clicked row in source model coordinates, and
 * commands on that row read it back through contextItem, which gives null once the row is gone or
 * the list shows another model. The server answers through callbacks, so after a dialog the
 * commands look their rows up again instead of keeping item pointers. Two kinds of lock hold
 * commands back: the flags m_creating, m_renaming and m_removing, and the enabled state of the
 * tree view itself.
 */
#include "kyr_gui/model_tree/selector_list.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/model_tree/selector_model.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
namespace ex = KYR::exceptions;

// Top-level rows are ordered by owner, rows below them by their displayed text. Both follow the
// case sensitivity set on the proxy, so changing that setting changes the order on both levels.
bool SelectorCustomSortProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    auto* model = qobject_cast<const SelectorModel*>(sourceModel());
    if (!model) return QSortFilterProxyModel::lessThan(left, right);
    const bool caseSensitive = sortCaseSensitivity() == Qt::CaseSensitive;
    // A valid parent marks an element row. The proxy compares only siblings, so testing the left
    // index settles the level for both.
    if (left.parent().isValid()) {
        QString a = left.data().toString(), b = right.data().toString();
        if (!caseSensitive) {
            a = a.toLower();
            b = b.toLower();
        }
        // Comparing UTF-8 bytes gives an order that does not depend on the locale. With case
        // sensitivity "Zeta" comes before "alpha", since Z is 0x5A and a is 0x61; without it both
        // are lowered first and "alpha" leads.
        return a.toUtf8() < b.toUtf8();
    }
    auto* l = dynamic_cast<FetchableOwnerItem*>(model->indexToItem(left));
    auto* r = dynamic_cast<FetchableOwnerItem*>(model->indexToItem(right));
    // A row without owner data counts as equal to its neighbour, and the null owner is never
    // dereferenced below.
    if (!l || !r || !l->owner || !r->owner) return false;
    return caseSensitive ? OwnerLessThanCaseSensitive(*l->owner, *r->owner)
                         : OwnerLessThanCaseInsensitive(*l->owner, *r->owner);
}

SelectorListWidget::SelectorListWidget(QWidget* parent) : SelectorListForm(parent) {
    btn_highlightGlobalSelection->hide();
    // Only with this policy does Qt emit customContextMenuRequested, which opens the menu.
    selectorList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The proxy must be handed to the form before a model is shown, because showSourceModel works
    // on it without a null check.
    m_proxy = new SelectorCustomSortProxyModel(this);
    setFormProxy(m_proxy);
    connect(selectorList, &QWidget::customContextMenuRequested, this, &SelectorListWidget::showContextMenu);
}

// m_model has to name the same model that the proxy shows: GetSelectedElements maps proxy indexes
// to source indexes and resolves them through m_model.
void SelectorListWidget::setSourceModel(SelectorModel* model) {
    m_model = model;
    showSourceModel(model);
}

// Attaches whatever model the catalog holds now. When it has none, the list keeps the model it
// already shows.
void SelectorListWidget::refresh() {
    if (auto* model = Catalog::getInstance()->getSelectorModel()) setSourceModel(model);
}

// Asks the catalog to reset its model and attaches nothing here; setSourceModel must be called for
// this widget to show another one.
void SelectorListWidget::refreshModel() { Catalog::getInstance()->resetSelectorModel(); }

// Turns the selected rows into element items and skips owner rows. The pointers belong to the
// model's tree, so callers that open a box or wait for the server keep the ids instead.
std::vector<FetchableElementItem*> SelectorListWidget::GetSelectedElements() const {
    std::vector<FetchableElementItem*> items;
    // A view has no selection model until a model was set on it.
    if (!m_model || !selectorList->selectionModel()) return items;
    for (const auto& i : selectorList->selectionModel()->selectedRows(0))
        if (auto* e = dynamic_cast<FetchableElementItem*>(m_model->indexToItem(m_proxy->mapToSource(i)))) items.push_back(e);
    return items;
}

// Records the clicked row for the later command and adds the entries that fit it: creation for an
// item, the element commands for an element only, and Refresh on any click.
void SelectorListWidget::fillContextMenu(QMenu& menu, const QPoint& p) {
    // indexAt yields a proxy index, while m_model understands only source indexes. A click on
    // empty space gives an invalid index, and m_contextOnRow keeps that fact even if the index
    // becomes invalid later.
    m_contextIndex = m_proxy->mapToSource(selectorList->indexAt(p));
    m_contextOnRow = m_contextIndex.isValid();
    menu.setTitle(tr("SelectorList Context Menu"));
    auto* item = m_model ? m_model->indexToItem(m_contextIndex) : nullptr;
    const bool isElement = dynamic_cast<FetchableElementItem*>(item) != nullptr;
    // The count only picks the wording here: 0 or 1 selected rows give "Remove Element", 3 give
    // "Remove Elements (3)". The commands gather their elements themselves.
    const int n = selectorList->selectionModel() ? int(selectorList->selectionModel()->selectedRows(0).size()) : 0;
    const QString word = tr("Element");
    if (item) {
        QAction* create = menu.addAction(QIcon(QStringLiteral(":/images/resources/bullet_add.png")),
                                         tr("Create &New %1 ...").arg(word));
        // Disabled while a creation waits for the server.
        create->setEnabled(!m_creating);
        connect(create, &QAction::triggered, this, &SelectorListWidget::CreateNewElementOnContextItem);
        connect(menu.addAction(QIcon(QStringLiteral(":/images/resources/bullet_add_bulk.png")),
                               tr("Create New %1 from list ...").arg(word)),
                &QAction::triggered, this, &SelectorListWidget::CreateNewElementsBulkOnContextItem);
    }
    if (isElement) {
        QAction* rename = menu.addAction(tr("&Rename %1 ...").arg(word));
        // Disabled while a renaming waits for the server.
        rename->setEnabled(!m_renaming);
        connect(rename, &QAction::triggered, this, &SelectorListWidget::RenameContextElement);
        QAction* remove = menu.addAction(QIcon(QStringLiteral(":/images/resources/bullet_delete.png")),
                                         n < 2 ? tr("&Remove %1").arg(word) : tr("&Remove %1s (%2)").arg(word).arg(n));
        // Disabled while a removal waits for the server.
        remove->setEnabled(!m_removing);
        connect(remove, &QAction::triggered, this, &SelectorListWidget::RemoveContextElement);
        connect(menu.addAction(n < 2 ? tr("Chown %1...").arg(word) : tr("Chown %1s (%2)...").arg(word).arg(n)),
                &QAction::triggered, this, &SelectorListWidget::ChownContextElement);
        connect(menu.addAction(QIcon(QStringLiteral(":/images/resources/group.png")),
                               tr("Manage Access Rights of %1...").arg(word)),
                &QAction::triggered, this, &SelectorListWidget::ManageAccessRightsContextElement);
    }
    QAction* refresh = menu.addAction(QIcon(QStringLiteral(":/images/resources/arrow_refresh.png")), tr("Refresh"));
    // Disabled while the list is read again.
    refresh->setEnabled(!Catalog::getInstance()->selectorModelReading());
    connect(refresh, &QAction::triggered, this, &SelectorListWidget::refreshModel);
}

void SelectorListWidget::showContextMenu(const QPoint& p) {
    QMenu menu(this);
    fillContextMenu(menu, p);
    // The position arrives in viewport coordinates, so the viewport and not the tree view has to
    // map it to the screen.
    menu.exec(selectorList->viewport()->mapToGlobal(p));
}

// Creates one element under the clicked owner, or under the parent of the clicked element.
// m_creating is set only after the name was entered, so a cancelled box leaves the entry usable.
void SelectorListWidget::CreateNewElementOnContextItem() {
    if (!m_model || m_creating) return;
    auto* item = contextItem("Creating an element");
    OwnerPtr owner;
    if (auto* row = dynamic_cast<FetchableOwnerItem*>(item)) owner = row->owner;
    else if (auto* element = dynamic_cast<FetchableElementItem*>(item))
        if (auto* up = dynamic_cast<FetchableOwnerItem*>(element->parent)) owner = up->owner;
    if (!owner) return;
    const auto name = askText(this, tr("New %1").arg(tr("Element")), tr("%1 label").arg(tr("Element")), QString());
    // The model can vanish while the box is open, hence the second test of m_model.
    if (!name || !m_model) return;
    auto record = boost::make_shared<Element>();
    record->id = -1;
    record->ownerId = owner->getId();
    record->name = ToStdString(*name);
    // Disabled until the server answered or the call was stopped.
    m_creating = true;
    // The callback keeps its own name and record, since the locals of this method are gone when
    // the server answers. It clears m_creating first, so that success and failure both free the
    // menu entry.
    m_model->CreateElement(*owner, record, this, [this, name = *name, record](const ServerAnswer& answer) {
        m_creating = false;
        if (!answer.error) return;
        // The error is held as an exception pointer; rethrowing it lets its type choose the
        // reaction. A duplicate name brings a box and a warning in the log, other standard
        // exceptions only a log line.
        try {
            std::rethrow_exception(answer.error);
        } catch (const ex::DuplicateName&) {
            askUser(QMessageBox::Warning, this, tr("Element"), tr("Duplication detected. Element %1 already exists.").arg(name));
            Console::SendWarning("Duplication detected. Element " + record->name + " already exists.");
        } catch (const std::exception& e) {
            Console::SendError(std::string("Creating Element failed. Message: ") + e.what());
        }
    });
}

// Resolves the stored row only while it still belongs to the model shown. The entry text names the
// command in the log when the click had hit a row that is now lost; a click on empty space returns
// null without a warning.
FeatureTreeItem* SelectorListWidget::contextItem(const char* entry) const {
    if (m_model && m_contextIndex.isValid() && m_contextIndex.model() == m_model.data())
        return m_model->indexToItem(m_contextIndex);
    if (m_contextOnRow) Console::SendWarning(std::string(entry) + " dropped: the element list was reloaded meanwhile.");
    return nullptr;
}

// Gives the owner to create under: that of the clicked owner row, or that of the parent of a
// clicked element. The result is empty when neither can be found.
OwnerPtr SelectorListWidget::contextOwner() const {
    auto* item = contextItem("Creating elements");
    if (auto* row = dynamic_cast<FetchableOwnerItem*>(item)) return row->owner;
    if (auto* element = dynamic_cast<FetchableElementItem*>(item))
        if (auto* up = dynamic_cast<FetchableOwnerItem*>(element->parent)) return up->owner;
    return {};
}

// The disabled view doubles as a lock: bulk creation, chown and access rights test isEnabled
// before they start. Each path that sets it must also release it, or those commands stay blocked.
void SelectorListWidget::setListBusy(bool busy) { selectorList->setEnabled(!busy); }

// Takes names from a table dialog, sends the non-empty ones in one call and reports per table row.
// Empty rows and names refused by the server end up in the same failures map.
void SelectorListWidget::CreateNewElementsBulkOnContextItem() {
    if (!m_model || !selectorList->isEnabled()) return;
    // The owner is fetched before the dialog opens, because the clicked row may no longer resolve
    // afterwards.
    const OwnerPtr owner = contextOwner();
    if (!owner) return;
    ClipboardInserterDialog dialog(this, false);
    dialog.setAutoclose(false);
    auto* inserter = dialog.getMainWidget();
    const QString interpretation = QStringLiteral("%1 Name").arg(tr("Element"));
    // The returned key addresses this column when the cells are read below.
    const int key = inserter->addInterpretation(interpretation, true);
    inserter->refreshInterpretations();
    if (execDialog(dialog) != QDialog::Accepted) return;
    // What went wrong, by table row, in the order of the rows.
    std::map<int, QString> failures;
    std::vector<std::string> names;
    // Ties a position in names to its table row, as empty rows leave gaps. For the rows "a", "",
    // "b" names holds a and b, and rowOfName holds 0 and 2.
    std::vector<int> rowOfName;
    const int rows = inserter->rowCount();
    for (int r = 0; r < rows; ++r) {
        const std::string name = ToStdString(inserter->getCellText(r, key).trimmed());
        if (!name.empty()) {
            names.push_back(name);
            rowOfName.push_back(r);
            continue;
        }
        Console::SendWarning("Row " + std::to_string(r) + " invalid. " + ToStdString(interpretation) + " is empty.");
        // The map key stays zero-based for sorting, while the text counts from 1 for the user.
        failures[r] = tr("Row %1: the name is empty").arg(r + 1);
    }
    // The list may have been reloaded while the dialog ran: the owner is found again by its id
    // once the server made the elements.
    SelectorModel* model = m_model ? m_model.data() : Catalog::getInstance()->getSelectorModel();
    // With nothing to send, the empty rows are still reported, and the list was not yet disabled.
    if (names.empty() || !model) return reportBulkCreation(failures, rows, 0);
    // The list takes no clicks until the server made them or the task was stopped.
    setListBusy(true);
    // Counted before names is moved into the call, since the count is needed again in the answer.
    const int asked = int(names.size());
    model->CreateElements(
        *owner, std::move(names), this,
        [this, failures, rowOfName, rows, asked](const ServerAnswer& answer, const SelectorModel::Refusals& refused) mutable {
            // Released ahead of the early returns, so a stopped or failed task also gives the list
            // back.
            setListBusy(false);
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Warning, this, tr("Create Elements"), tr("The elements could not be created."),
                        QMessageBox::Ok, QMessageBox::NoButton, QString(), ToQString(answer.message()));
                return;
            }
            // A refusal carries the position in the names sent, not the table row. In the example
            // above a refusal at position 1 is booked on row 2, and with the empty row 1 the
            // report reads "2 of 3 elements were not created."
            for (const auto& [at, text] : refused) failures[rowOfName[at]] = text;
            reportBulkCreation(failures, rows, asked - int(refused.size()));
        });
}

// Shows one box with a line per failed row, in row order because the map is sorted by key. The
// created count is used only when nothing failed, and then goes to the status output.
void SelectorListWidget::reportBulkCreation(const std::map<int, QString>& failures, int rows, int created) {
    QStringList lines;
    for (const auto& [row, text] : failures) lines << text;
    if (!lines.isEmpty())
        askUser(QMessageBox::Warning, this, tr("Create Elements"),
                tr("%1 of %2 elements were not created.").arg(lines.size()).arg(rows), QMessageBox::Ok,
                QMessageBox::NoButton, QString(), lines.join(QLatin1Char('\n')));
    else
        Console::SendStatus(std::to_string(created) + " elements created.");
}

// Works on the selected elements and falls back to the clicked one when none is selected. All
// confirmations come first; the removals start only after the last box.
void SelectorListWidget::RemoveContextElement() {
    if (!m_model || m_removing) return;
    auto items = GetSelectedElements();
    if (items.empty())
        if (auto* e = dynamic_cast<FetchableElementItem*>(contextItem("Removing an element"))) items.push_back(e);
    if (items.empty()) return;
    if (selectorList->selectionModel()) selectorList->selectionModel()->clearSelection();
    // Rows go as they are removed: the elements are taken by id.
    std::vector<Id> ids;
    for (auto* item : items) ids.push_back(item->getElementId());
    const QString word = tr("Element");
    // Yes to All makes sense only for several elements, so a single one gets just Yes and No.
    const auto buttons = ids.size() < 2 ? QMessageBox::Yes | QMessageBox::No
                                        : QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No;
    bool all = false;
    std::vector<Id> confirmed;
    for (Id id : ids) {
        // Found again after each box: the list may have been loaded again while it was open.
        SelectorModel* model = m_model ? m_model.data() : Catalog::getInstance()->getSelectorModel();
        auto* item = model ? dynamic_cast<FetchableElementItem*>(model->indexToItem(model->IndexOfElement(id))) : nullptr;
        if (!item) continue;
        if (!all) {
            // Every element is confirmed on its own; No ends the command with those confirmed before.
            const QString name = ToQString(item->element->getName());
            // No is the default button. Both texts are put in by one arg call, so a name that
            // itself contains "%2" is left as it is.
            const auto answer = askUser(QMessageBox::Warning, this, tr("confirm"),
                                        tr("Do you really want to delete %2 %1?").arg(name, word), buttons, QMessageBox::No);
            // With three elements, answering Yes and then No removes the first; the third is not
            // asked about. Yes to All confirms the current element and the rest without further
            // boxes.
            if (answer == QMessageBox::YesToAll) all = true;
            else if (answer != QMessageBox::Yes) break;
        }
        confirmed.push_back(id);
    }
    removeElements(std::move(confirmed));
}

// Works through the ids by calling itself from each answer. Ids the model no longer knows are
// dropped first: from 4, 7, 9 with 4 already gone, 7 is sent and its answer continues with 9.
void SelectorListWidget::removeElements(std::vector<Id> ids) {
    // One at a time, each a task; the entry stays disabled until the last answered, and Stop on
    // a row ends the command.
    m_removing = false;
    // The list shown, or the catalog's when a refresh replaced it meanwhile.
    SelectorModel* model = m_model ? m_model.data() : Catalog::getInstance()->getSelectorModel();
    while (!ids.empty() && (!model || !model->IndexOfElement(ids.front()).isValid())) ids.erase(ids.begin());
    // Ends the chain. m_removing is already false at this point, so the menu entry is free again.
    if (ids.empty() || !model) return;
    m_removing = true;
    const Id id = ids.front();
    ids.erase(ids.begin());
    // The remaining ids travel inside the callback, which is mutable so that they can be moved on
    // to the next round.
    model->RemoveElement(id, this, [this, ids = std::move(ids)](const ServerAnswer& answer) mutable {
        m_removing = false;
        if (answer.stopped) return;
        if (answer.error) {
            // A failure is shown or logged and does not end the chain; the next id is still tried.
            try {
                std::rethrow_exception(answer.error);
            } catch (const ex::NodeStillLinkedTo&) {
                askUser(QMessageBox::Critical, this, tr("Error"),
                        tr("Dropping failed. Element is referenced in the Model Management Tree by the following users (see "
                           "Log)."));
            } catch (const std::exception& e) {
                Console::SendError(std::string("Removing Element failed. Message: ") + e.what());
            }
        }
        removeElements(std::move(ids));
    });
}

// Renames the clicked element, whatever else is selected. A cancelled box or an unchanged name
// sends nothing to the server.
void SelectorListWidget::RenameContextElement() {
    if (m_renaming) return;
    auto* item = dynamic_cast<FetchableElementItem*>(contextItem("Renaming an element"));
    if (!item) return;
    const QString before = ToQString(item->element->getName());
    const auto name = askText(this, tr("Rename %1").arg(tr("Element")), tr("New name:"), before);
    if (!name || *name == before) return;
    // The row is found again: the list may have been loaded again while the box was open.
    if (!contextItem("Renaming an element")) return;
    m_renaming = true;
    // RenameElement is given no receiver object, so its callback checks for itself whether this
    // widget still exists before it touches the flag.
    QPointer<SelectorListWidget> self(this);
    try {
        m_model->RenameElement(m_contextIndex, *name, [self] {
            if (self) self->m_renaming = false;
        });
    } catch (...) {
        // If the call itself throws, the flag must be cleared here, or the rename entry would stay
        // disabled.
        m_renaming = false;
        throw;
    }
}

// Opens a dialog that does not block and moves the selected elements once an owner is accepted.
// Ids are kept for the work and names only for display, because rows can change while the dialog
// is open.
void SelectorListWidget::ChownContextElement() {
    try {
        if (!selectorList->isEnabled()) return;
        std::vector<Id> ids;
        QStringList names;
        for (auto* item : GetSelectedElements()) {
            auto* owner = dynamic_cast<FetchableOwnerItem*>(item->parent);
            // Builds "owner.element" for the dialog; without owner data the part before the dot is
            // empty.
            names << (owner && owner->owner ? ToQString(owner->owner->getName()) : QString()) + QStringLiteral(".") +
                         ToQString(item->element ? item->element->getName() : std::string());
            ids.push_back(item->getElementId());
        }
        if (ids.empty()) return;
        auto* dialog = new SelectNewOwnerDialog(this, Catalog::getInstance()->getAccessibleOwnerList(), names);
        // Nothing here keeps the heap-allocated dialog, so it deletes itself on closing.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // This QPointer turns null if the model is destroyed, and comparing it with m_model tells
        // whether the list still shows the model the ids came from.
        QPointer<SelectorModel> model = m_model;
        connect(dialog, &SelectNewOwnerDialog::newOwnerAccepted, this, [this, model, ids](Owner owner) {
            // This code runs later from a signal, outside the try block around the method, so it
            // needs its own to keep exceptions out of Qt's event handling.
            try {
                // The dialog does not block: the list may show another model by now.
                if (!model || model != m_model) {
                    Console::SendWarning("Chown of elements dropped: the element list was reloaded meanwhile.");
                    return;
                }
                // Another command may have disabled the list since the dialog was opened.
                if (!selectorList->isEnabled()) return;
                std::vector<FetchableElementItem*> items;
                for (Id id : ids)
                    if (auto* item = dynamic_cast<FetchableElementItem*>(model->indexToItem(model->IndexOfElement(id))))
                        items.push_back(item);
                // The list takes no clicks until the server moved them or the task was stopped
                // (which may be before the call returns).
                setListBusy(true);
                // Stays false when no element is left or ChownElements returns false; the list is
                // then enabled again below.
                bool started = false;
                try {
                    started = !items.empty() &&
                              model->ChownElements(items, owner, this, [this](const ServerAnswer&) { setListBusy(false); });
                } catch (const std::exception&) {
                    // The inner catch only gives the list back; the outer one writes the log line.
                    setListBusy(false);
                    throw;
                }
                if (!started) setListBusy(false);
                if (selectorList->selectionModel()) selectorList->selectionModel()->clearSelection();
            } catch (const std::exception& e) {
                Console::SendError(std::string("Chown of elements failed: ") + e.what());
            }
        });
        dialog->show();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Chown Elements failed. Message: ") + e.what());
    }
}

// Reads the rights of the clicked element as a task and opens the dialog from its answer. Elements
// of a group owner are turned away before any call is made.
void SelectorListWidget::ManageAccessRightsContextElement() {
    auto* element = dynamic_cast<FetchableElementItem*>(contextItem("Managing the access rights of an element"));
    if (!element || !element->element || !selectorList->isEnabled()) return;
    auto* owner = dynamic_cast<FetchableOwnerItem*>(element->parent);
    if (owner && owner->owner && owner->owner->getType() == Owner::GROUP) {
        askUser(QMessageBox::Warning, this, QStringLiteral("Not Allowed"),
                QStringLiteral("Manage Access Rights is currently not allowed for public items."), QMessageBox::Ok);
        return;
    }
    // The rights are read as a task (Stop on its row) with the list disabled meanwhile; the
    // dialog opens with them once they come, and not at all when the task was stopped.
    const Element record = *element->element;
    const NetworkPtr connection = serverCallConnection();
    // Shared by both callbacks: the first fills it from the server, the second hands it to the
    // dialog.
    auto loaded = std::make_shared<ManageAccessRightsWidget::Loaded>();
    setListBusy(true);
    callServerThen(
        this, tr("Reading the access rights of %1").arg(ToQString(record.getName())),
        [connection, record, loaded] { *loaded = ManageAccessRightsWidget::readElement(*connection, record); },
        [this, record, loaded](const ServerAnswer& answer) {
            // The list is given back before any box or dialog opens, and also after a stop or an
            // error.
            setListBusy(false);
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Warning, this, tr("Manage Access Rights"),
                        tr("The access rights of %1 could not be read.").arg(ToQString(record.getName())), QMessageBox::Ok,
                        QMessageBox::NoButton, QString(), ToQString(answer.message()));
                return;
            }
            ManageAccessRightsDialog dialog(this);
            dialog.setupFromElement(record, *loaded);
            dialog.setModal(true);
            execDialog(dialog);
        });
}

}  // namespace KYR::ClientGUI
