/*
 * Shows the model tree in a Qt tree view and turns clicks, context menu entries and drags into
 * calls on the DiVaModel or the server. The context menu remembers the row it was opened on, and
 * the slots behind its entries act later on that row or on the selection. Sorting and preloading
 * run as tasks that disable the view until they answer, so rows that must outlive a task or a
 * dialog are held as persistent indexes. After a server sort the subtree is unloaded and read
 * again, and its expansion is restored by link id as the children arrive. The model's signals
 * drive the apply bar, the enabled state of the view and the message boxes.
 */
#include "kyr_gui/model_tree/diva_tree_view.h"


#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QIcon>
#include <QMenu>
#include <QPointer>

#include <boost/make_shared.hpp>

#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
namespace ex = KYR::exceptions;

DiVaTreeView::DiVaTreeView(QWidget* parent) : QTreeView(parent) {
    setAcceptDrops(true);
    setDragEnabled(true);
    // With this policy Qt emits customContextMenuRequested instead of opening a menu itself, which
    // is what showContextMenu relies on.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    connect(this, &QWidget::customContextMenuRequested, this, &DiVaTreeView::showContextMenu);
    // A click also moves an open property values dialog on to the clicked element.
    connect(this, &QAbstractItemView::clicked, this, &DiVaTreeView::changeLinkedElement);
}

DiVaTreeView::~DiVaTreeView() = default;

void DiVaTreeView::setModel(DiVaModel* model) {
    // refresh() passes the catalog's model in again on every call. Returning early for the same
    // model keeps the connections below from being made twice, which would show each message box
    // twice.
    if (model == QTreeView::model()) return;
    QTreeView::setModel(model);
    // A null model is handed to the base view, which detaches the old one, and there is nothing to
    // connect to.
    if (!model) return;
    connect(model, &DiVaModel::unconfirmedChanges, this, &DiVaTreeView::unconfirmedChanges);
    connect(model, &DiVaModel::noUnconfirmedChanges, this, &DiVaTreeView::noUnconfirmedChanges);
    // The model itself can lock the whole view through this signal, independently of the tasks
    // below that call setEnabled.
    connect(model, &DiVaModel::AllowModification, this, &QWidget::setEnabled);
    connect(model, &DiVaModel::ActionRejectedConfirmFirst, this, &DiVaTreeView::ActionRejectedConfirmFirstMessage);
    connect(model, &DiVaModel::ReloadAutoSortNode, this, [this](QModelIndex index) { reloadSubTree(index); });
    // Nodes to expand wait for their children; the view has taken the new rows by then.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) { expandWhenLoaded(parent); });
    // The pending expansions were collected from the tree before the reset. If they stayed, a
    // later load of a node with the same link id would unfold rows nobody asked for.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_expandWhenLoaded.clear(); });
    // Folds a row whose children could not be read, so that it does not stand open with nothing
    // below it.
    connect(model, &DiVaModel::ChildrenNotRead, this, [this](const QModelIndex& parent) { collapse(parent); });
    connect(model, &DiVaModel::ApplyFailures, this, [this](QStringList failures) {
        askUser(QMessageBox::Warning, this, tr("Model Management"),
                tr("Some changes could not be made permanent. The tree shows what the server holds."),
                QMessageBox::Ok, QMessageBox::NoButton, QString(), failures.join(QLatin1Char('\n')));
    });
    // The model is captured as a QPointer because it may be destroyed while the message box is
    // open; the pointer then reads as null and Retry does nothing.
    connect(model, &DiVaModel::TreeNotReadAgain, this, [this, model = QPointer<DiVaModel>(model)](QString details) {
        const auto answer =
            askUser(QMessageBox::Warning, this, tr("Model Management"),
                    tr("Making the changes permanent was stopped, and the model tree could not be read again. It "
                       "stays disabled until it shows what the server holds."),
                    QMessageBox::Retry | QMessageBox::Close, QMessageBox::Retry,
                    tr("Retry reads the tree again now; Refresh reads it with everything else."), details);
        if (answer == QMessageBox::Retry && model) model->readTreeAgain();
    });
}

DiVaModel* DiVaTreeView::getDiVaModel() const {
    // The cast gives null both when no model is set and when the model is of another type, and
    // both cases throw. The drag handlers and setModel ask the base class instead, because they
    // must also work without a model.
    auto* model = qobject_cast<DiVaModel*>(QTreeView::model());
    if (!model) throw ex::KYRRuntimeException("DiVaTreeView does not have a DiVaModel.", 1);
    return model;
}

// ---- apply bar ------------------------------------------------------------------------------------

void DiVaTreeView::setApplyWidget(WidgetApply* bar) {
    // The bar is optional: refresh() tests the pointer before using it, and a null bar gets no
    // connections.
    m_applyBar = bar;
    if (!bar) return;
    connect(this, &DiVaTreeView::unconfirmedChanges, bar, &WidgetApply::ShowWidget);
    connect(this, &DiVaTreeView::noUnconfirmedChanges, bar, &WidgetApply::HideWidget);
    connect(bar, &WidgetApply::Accept, this, &DiVaTreeView::applyUnconfirmedChanges);
    connect(bar, &WidgetApply::Discard, this, &DiVaTreeView::discardUnconfirmedChanges);
}

// Runs as a slot, and Qt does not support exceptions leaving a slot, so whatever Apply throws ends
// up in the console here.
void DiVaTreeView::applyUnconfirmedChanges() {
    try {
        getDiVaModel()->Apply();
    } catch (const std::exception& e) {
        Console::SendError(std::string("A failure catched while confirming changes. Message: ") + e.what());
    } catch (...) {
        Console::SendError("A failure catched while confirming changes. Unknown reason.");
    }
}

void DiVaTreeView::discardUnconfirmedChanges() {
    try {
        // Discarding does not undo changes one by one; it has the catalog load the model from the
        // network again.
        Catalog::getInstance()->resetDiVaModelFromNetwork();
        Console::Send("Model Management changes discarded.");
    } catch (const std::exception& e) {
        Console::SendError(std::string("A failure catched while reload DiVaModel. Message: ") + e.what());
    } catch (...) {
        Console::SendError("A failure catched while reload DiVaModel. Unknown reason.");
    }
}

void DiVaTreeView::refresh() {
    // Without a model in the catalog the view keeps what it shows. Otherwise it adopts the
    // catalog's model, and the apply bar is hidden even if that model was already set.
    auto* model = Catalog::getInstance()->getDiVaModel();
    if (!model) return;
    setModel(model);
    if (m_applyBar) m_applyBar->HideWidget();
}

void DiVaTreeView::ActionRejectedConfirmFirstMessage(const QString& message) {
    askUser(QMessageBox::Information, this, tr("Confirm first"), message, QMessageBox::Ok, QMessageBox::NoButton,
            tr("Please confirm your changes first and then proceed!"));
}

// ---- context menu -----------------------------------------------------------------------------------

QModelIndexList DiVaTreeView::selectedRows() const {
    // A view without a model has no selection model, hence the check. Asking for column 0 gives
    // one index per selected row.
    return selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
}

void DiVaTreeView::fillContextMenu(QMenu& menu, const QPoint& pos) {
    // Must come first: the entries added below carry no index of their own, and their slots read
    // m_contextItem when triggered. A click on empty space stores an invalid index.
    setContextItem(indexAt(pos));
    menu.setTitle(tr("DiVaTree Context Menu"));
    auto* model = getDiVaModel();
    const QModelIndexList selection = selectedRows();
    QModelIndexList counted = selection;
    const bool superUser = Catalog::getInstance()->getMainConnection()->isSuperUserConnection();
    // Takes a member function or a lambda as slot and returns the action, so that the caller can
    // disable it in the same statement.
    auto add = [&](const QString& text, const char* icon, auto slot) {
        QAction* action = icon ? menu.addAction(QIcon(QString::fromLatin1(icon)), text) : menu.addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // With at most one row selected the menu is about the row under the cursor, or about the whole
    // tree if there is none.
    if (selection.size() < 2) {
        if (m_contextItem.isValid()) {
            auto* item = model->indexToItem(m_contextItem);
            auto* element = dynamic_cast<FetchableLinkedElementItem*>(item);
            // Automatic sorting in the path hides the manual recursive sorts, the sort by name and
            // the offer of a further automatic sort.
            const bool inPath = model->IsAutoSortEnabledInPath(m_contextItem);
            const QString name = item ? item->getName() : QString();
            if (element) {
                menu.addSeparator();
                // The entry stays visible but disabled for an element that is not linked, since
                // such an element has no values to show.
                add(tr("&Property values ..."), ":/images/resources/add_propdesc.png", &DiVaTreeView::ManageDiVaProVas)
                    ->setEnabled(element->isLinked());
            }
            menu.addSeparator();
            // Disabled while its removal waits for the element's children.
            add(tr("Remove"), ":/images/resources/bullet_delete.png", &DiVaTreeView::dropContextItem)
                ->setEnabled(!model->RemovalWaitsForChildren(m_contextItem));
            add(tr("Rename..."), ":/images/resources/pencil.png", &DiVaTreeView::renameContextItem)->setEnabled(element != nullptr);
            if (element && !element->autoSortEnabled && !inPath) {
                // Sorting by name is offered once the children are loaded and there is at least
                // one. The recursive sorts below need no such test because they load the subtree
                // themselves.
                if (element->isFetched() && !element->children.empty())
                    add(tr("Sort Child Nodes By Name"), ":/images/resources/sort-alphabet.png",
                        &DiVaTreeView::sortChildrenByNameContextItem);
                add(tr("Sort By Object Property Recursively..."), ":/images/resources/sort.png",
                    [this] { sortByAttributeRecursivelyContextItem(false); });
                add(tr("Sort By Theme Recursively..."), ":/images/resources/sort.png",
                    [this] { sortByThemeRecursivelyContextItem(false); });
            }
            if (element && superUser && !inPath) {
                add(tr("Auto Sort By Object Property Recursively..."), ":/images/resources/sort_add.png",
                    [this] { sortByAttributeRecursivelyContextItem(true); });
                add(tr("Auto Sort By Theme Recursively..."), ":/images/resources/sort_add.png",
                    [this] { sortByThemeRecursivelyContextItem(true); });
            }
            // This tests the element's own setting rather than the path, so the entry appears on
            // the node that carries the setting and not on the nodes below it.
            if (element && superUser && element->autoSortEnabled)
                add(tr("Remove Auto Sort Setting"), ":/images/resources/sort_remove.png",
                    &DiVaTreeView::removeAutoSortContextItem);
            add(tr("Preload \"%1\"").arg(name), ":/images/resources/preload_tree.png", &DiVaTreeView::PreloadContextItem);
            add(tr("Collapse \"%1\"").arg(name), ":/images/resources/collapse_item.png", &DiVaTreeView::collapseContextItem);
            menu.addSeparator();
            appendCreateSectionContextMenu(&menu, m_contextItem);
        } else {
            add(tr("Preload All"), ":/images/resources/preload_tree.png", &DiVaTreeView::PreloadWholeModel);
            add(tr("Collapse All"), ":/images/resources/collapse_item.png", &DiVaTreeView::collapseContextItem);
            add(tr("Sort Top Level Nodes By Name"), ":/images/resources/sort-alphabet.png",
                &DiVaTreeView::sortChildrenByNameContextItem);
        }
        return;
    }
    // Several rows: a selected child of a selected element is carried by its parent.
    for (const auto& row : selection) {
        // The count is for the labels. With a parent and two of its children selected, the
        // children are found by their item pointer and erased, so three rows become "1 items".
        auto* element = dynamic_cast<FetchableLinkedElementItem*>(model->indexToItem(row));
        if (!element) continue;
        for (const auto& child : element->children)
            counted.erase(std::remove_if(counted.begin(), counted.end(),
                                         [&](const QModelIndex& i) { return i.internalPointer() == child.get(); }),
                          counted.end());
    }
    // Several rows are selected but the click hit empty space: the menu stays empty and
    // showContextMenu does not open it.
    if (!m_contextItem.isValid()) return;
    // A single row whose removal is still waiting for its children disables Remove for the whole
    // selection.
    const bool waiting = std::any_of(selection.begin(), selection.end(),
                                     [&](const QModelIndex& row) { return model->RemovalWaitsForChildren(row); });
    add(tr("Remove"), ":/images/resources/bullet_delete.png", &DiVaTreeView::dropContextItem)->setEnabled(!waiting);
    add(tr("Preload %1 items").arg(counted.size()), ":/images/resources/preload_tree.png", &DiVaTreeView::PreloadContextItem);
    add(tr("Collapse %1 items").arg(counted.size()), ":/images/resources/collapse_item.png",
        &DiVaTreeView::collapseContextItem);
}

void DiVaTreeView::showContextMenu(const QPoint& pos) {
    QMenu menu(this);
    fillContextMenu(menu, pos);
    // exec blocks until the menu closes, so the menu can live on the stack. The position arrives
    // in viewport coordinates and has to be mapped from there, not from the view's frame.
    if (!menu.isEmpty()) menu.exec(viewport()->mapToGlobal(pos));
}

void DiVaTreeView::dropContextItem() {
    auto* model = getDiVaModel();
    QModelIndexList rows = selectedRows();
    // With fewer than two rows selected the row under the menu counts, even if the selection is
    // elsewhere.
    if (rows.size() < 2) {
        if (contextRowGone("Removing a node")) return;
        rows = {m_contextItem};
    }
    // Items carried by a selected ancestor go with it; persistent indexes survive the removals.
    QList<QPersistentModelIndex> kept;
    // A row is dropped from the list when another selected row is its ancestor at any depth. With
    // P, its child C and an unrelated Q selected, P and Q are kept and C goes with P. An invalid
    // row is filtered out here too.
    for (const auto& row : rows) {
        bool below = false;
        for (const auto& other : rows)
            if (other != row && model->isAParent(other, row)) below = true;
        if (!below && row.isValid()) kept << QPersistentModelIndex(row);
    }
    // Checked again for each row, because an earlier removal in this loop may have taken the row
    // away.
    for (const auto& row : kept)
        if (row.isValid()) model->MarkRemoveItem(row, false);
}

void DiVaTreeView::renameContextItem() {
    auto* model = getDiVaModel();
    if (contextRowGone("Renaming an element")) return;
    auto* item = model->indexToItem(m_contextItem);
    // Features can be under the menu as well, but an element is required here.
    if (!item || item->getItemType() != DiVaItem::ElementItem) return;
    const QString before = item->getName();
    const auto name = askText(this, tr("Rename Element"), tr("Element label"), before);
    // Cancelling, a blank name and an unchanged name all end here without touching the model.
    if (!name || name->trimmed().isEmpty() || *name == before) return;
    // The row is found again: the tree may have been loaded again while the box was open.
    if (contextRowGone("Renaming an element")) return;
    model->RenameElement(m_contextItem, *name);
}

// True when the menu was opened on a row and that row's index has since become invalid; the caller
// then gives up, and the console names the dropped action. A menu opened on empty space gives
// false, so callers can still tell "the whole tree" from "the row is gone", although the index is
// invalid in both cases.
bool DiVaTreeView::contextRowGone(const char* entry) const {
    if (!m_contextOnRow || m_contextItem.isValid()) return false;
    Console::SendWarning(std::string(entry) + " dropped: the model tree was loaded again meanwhile.");
    return true;
}

// ---- sorting ----------------------------------------------------------------------------------------

void DiVaTreeView::sortChildrenByNameContextItem() {
    // After a click on empty space the index is invalid and stands for the root, which is how the
    // entry for the top level nodes works.
    if (!contextRowGone("Sorting child nodes")) getDiVaModel()->SortChildrenByName(m_contextItem);
}

namespace {

/// The choice of a sort key and an order, as a dialog with two combo boxes.
struct SortChoice {
    QString keyText;
    // Carries the theme id when sorting by theme. For object properties it is empty, and keyText
    // is the key.
    QVariant keyData;
    SortOrder order = SortOrder::Ascending;
};

std::optional<SortChoice> chooseSort(QWidget* parent, const QString& title, const QString& label,
                                     const std::vector<std::pair<QString, QVariant>>& keys) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    auto* keyBox = new QComboBox(content);
    keyBox->setObjectName(QStringLiteral("comboBox_key"));
    for (const auto& [text, data] : keys) keyBox->addItem(text, data);
    auto* orderBox = new QComboBox(content);
    orderBox->setObjectName(QStringLiteral("comboBox_order"));
    orderBox->addItems({QObject::tr("Ascending"), QObject::tr("Descending")});
    form->addRow(label, keyBox);
    form->addRow(QObject::tr("Sort Order:"), orderBox);
    dialog.SetContentWidget(content);
    dialog.setWindowTitle(title);
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    // The order is read by position, so this depends on "Ascending" being added first to the box
    // above.
    return SortChoice{keyBox->currentText(), keyBox->currentData(),
                      orderBox->currentIndex() == 0 ? SortOrder::Ascending : SortOrder::Descending};
}

}  // namespace

void DiVaTreeView::runServerSort(const QString& label, std::function<void()> work, std::function<void()> after) {
    // A stoppable task; the tree takes no clicks until the server answered or the sort was
    // stopped, which leaves the tree as it is (the server may still sort: a reload shows it).
    setEnabled(false);
    // The view is enabled again before the outcome is looked at, so a stopped or failed sort
    // cannot leave it locked. `after` runs only for an answer that was neither stopped nor an
    // error. `work` should use what it captured by value and leave the view and the model to
    // `after`.
    callServerThen(this, label, std::move(work), [this, label, after = std::move(after)](const ServerAnswer& answer) {
        setEnabled(true);
        if (answer.stopped) {
            Console::Send(label.toStdString() + " cancelled.");
            return;
        }
        if (answer.error) {
            Console::SendError("Sorting the model failed. Message: " + answer.message());
            askUser(QMessageBox::Warning, this, tr("Sort"), ToQString(answer.message()));
            return;
        }
        after();
    });
}

void DiVaTreeView::loadSubtreeThen(const QModelIndex& index, std::function<void(const QModelIndex&)> then) {
    // One stoppable task; the tree takes no clicks until it answered. `then` gets the row again
    // (a persistent index: rows came meanwhile) unless it was stopped or the row went.
    const QPersistentModelIndex target(index);
    setEnabled(false);
    getDiVaModel()->PreloadThen({index}, this, [this, target, then = std::move(then)](bool loaded) {
        setEnabled(true);
        // A stopped load and a vanished row both end silently, with the tree enabled again.
        if (loaded && target.isValid()) then(target);
    });
}

namespace {
/// The detailed descriptions the data tree holds of `classes`, found by id (the tree's nodes
/// carry a class's id, not always its name); a class the data tree does not list is skipped.
std::vector<FeatureClassDetailedDescPtr> detailedDescs(const std::vector<FeatureClassDesc>& classes) {
    std::vector<FeatureClassDetailedDescPtr> out;
    // The result follows the order of `classes` and holds at most one description for each entry,
    // because the inner loop stops at the first match. A missing class list gives an empty result,
    // which the callers treat as nothing to choose from.
    const auto known = Catalog::getInstance()->getFeatureModel()->GetDetailedFeatureClasses();
    if (!known) return out;
    for (const auto& cls : classes)
        for (const auto& detailed : *known)
            if (detailed && detailed->getSimpleDesc() && detailed->getSimpleDesc()->getId() == cls.getId()) {
                out.push_back(detailed);
                break;
            }
    return out;
}
}  // namespace

void DiVaTreeView::sortByAttributeRecursivelyContextItem(bool autoSort) {
    // The sort runs on the server by link id and the subtree is unloaded afterwards, so additions
    // and removals that are not yet confirmed have to be settled first.
    if (contextRowGone("Sorting by object property") || !getDiVaModel()->CheckNoUnconfirmedAddRemoveActions()) return;
    // The subtree is loaded before the dialog opens because the keys offered are derived from the
    // feature classes resolved for this node.
    loadSubtreeThen(m_contextItem, [this, autoSort](const QModelIndex& target) { chooseAttributeSort(target, autoSort); });
}

void DiVaTreeView::chooseAttributeSort(const QModelIndex& index, bool autoSort) {
    auto* model = getDiVaModel();
    const auto classes = model->ResolveFeatureClasses(index);
    if (classes.empty()) return;
    static const std::set<std::string> skipped{"id", "oname", "color_red", "color_green", "color_blue", "style_transparency"};
    // Collects the union over the classes, not what they share: with {height, id} and {height,
    // width} the box offers height and width. The set removes duplicates and gives alphabetical
    // order.
    std::set<std::string> names;
    for (const auto& detailed : detailedDescs(classes))
        for (const auto& [name, property] : detailed->getObjectProperties())
            if (property && !property->isConstrained() && !skipped.contains(name)) names.insert(name);
    if (names.empty()) return;
    std::vector<std::pair<QString, QVariant>> keys;
    for (const auto& name : names) keys.emplace_back(ToQString(name), QVariant());
    // The dialog runs an event loop in which the tree may change, so the row is kept persistently
    // and tested again after the choice.
    QPersistentModelIndex target(index);
    const auto choice = chooseSort(this, tr("Select the Object Property"), tr("Object Property:"), keys);
    if (!choice || !target.isValid()) return;
    // Everything the task needs is copied out of the item here, so the work does not have to reach
    // into the tree.
    const Id linkId = model->indexToItem(target)->getLinkId();
    const std::string property = ToStdString(choice->keyText);
    const SortOrder order = choice->order;
    // A shared slot between the two lambdas: the work fills it and the follow-up reads it. For a
    // sort without the automatic setting it stays null, and SetAutoSort is skipped.
    auto criteria = boost::make_shared<AutoSortCriteriaPtr>();
    const NetworkPtr connection = serverCallConnection();
    runServerSort(
        tr("Sort by object property..."),
        [connection, linkId, property, order, autoSort, criteria] {
            if (autoSort) *criteria = connection->AutoSortLinkAdjacenciesByObjectPropertyRecursively(linkId, property, order);
            else connection->SortLinkAdjacenciesByObjectPropertyRecursively(linkId, property, order);
        },
        [this, model, target, criteria] {
            if (!target.isValid()) return;
            // The setting is stored on the node before the reload, while the index is known to be
            // valid.
            if (*criteria) model->SetAutoSort(target, **criteria);
            reloadSubTree(target);
        });
}

void DiVaTreeView::sortByThemeRecursivelyContextItem(bool autoSort) {
    if (contextRowGone("Sorting by theme") || !getDiVaModel()->CheckNoUnconfirmedAddRemoveActions()) return;
    loadSubtreeThen(m_contextItem, [this, autoSort](const QModelIndex& target) { chooseThemeSort(target, autoSort); });
}

void DiVaTreeView::chooseThemeSort(const QModelIndex& index, bool autoSort) {
    auto* model = getDiVaModel();
    const auto classes = model->ResolveFeatureClasses(index);
    if (classes.empty()) return;
    auto themes = Catalog::getInstance()->getThemesModel();
    // Position 0 is not offered as a sort key, so a list with fewer than two rows has nothing to
    // choose. With three rows, positions 1 and 2 are examined.
    if (!themes || themes->rowCount() < 2) return;
    std::vector<DynamicColorScalePtr> taken;
    for (const auto& detailed : detailedDescs(classes)) {
        for (int position = 1; position < themes->rowCount(); ++position) {
            auto theme = themes->getThemeByPosition(position);
            // A theme that matches several of the classes is listed once.
            if (!theme || std::find(taken.begin(), taken.end(), theme) != taken.end()) continue;
            if (theme->GetMatched(detailed->getObjectProperties())) taken.push_back(theme);
        }
    }
    if (taken.empty()) return;
    std::vector<std::pair<QString, QVariant>> keys;
    // The id travels as item data, so two themes with the same label remain distinct choices. It
    // is stored as qlonglong to match the toLongLong that reads it back.
    for (const auto& theme : taken) keys.emplace_back(ToQString(theme->getLabel()), QVariant::fromValue<qlonglong>(theme->getId()));
    QPersistentModelIndex target(index);
    const auto choice = chooseSort(this, tr("Select the Theme"), tr("Theme:"), keys);
    if (!choice || !target.isValid()) return;
    const Id linkId = model->indexToItem(target)->getLinkId();
    const Id themeId = choice->keyData.toLongLong();
    const SortOrder order = choice->order;
    auto criteria = boost::make_shared<AutoSortCriteriaPtr>();
    const NetworkPtr connection = serverCallConnection();
    runServerSort(
        tr("Sort by theme..."),
        [connection, linkId, themeId, order, autoSort, criteria] {
            if (autoSort) *criteria = connection->AutoSortLinkAdjacenciesByDynamicColorScaleRecursively(linkId, themeId, order);
            else connection->SortLinkAdjacenciesByDynamicColorScaleRecursively(linkId, themeId, order);
        },
        [this, model, target, criteria] {
            if (!target.isValid()) return;
            if (*criteria) model->SetAutoSort(target, **criteria);
            reloadSubTree(target);
        });
}

void DiVaTreeView::removeAutoSortContextItem() {
    auto* model = getDiVaModel();
    if (contextRowGone("Removing the automatic sorting")) return;
    auto* item = model->indexToItem(m_contextItem);
    if (!item) return;
    const Id linkId = item->getLinkId();
    // Guards the follow-up: the row may vanish while the server works, and the model is then left
    // alone.
    QPersistentModelIndex target(m_contextItem);
    const NetworkPtr connection = serverCallConnection();
    runServerSort(
        tr("Remove automatic sorting..."),
        [connection, linkId] { connection->RemoveAutoSortLinkAdjacencies(linkId); },
        [model, target] {
            // Removing the setting updates the model's node without a reload, unlike the sorts
            // above.
            if (target.isValid()) model->RemoveAutoSort(target);
        });
}

void DiVaTreeView::appendCreateSectionContextMenu(QMenu* menu, const QModelIndex& index) {
    // A null menu is accepted and adds nothing. Other item types than elements and features get no
    // entry.
    auto* item = menu ? getDiVaModel()->indexToItem(index) : nullptr;
    if (!item || (item->getItemType() != DiVaItem::ElementItem && item->getItemType() != DiVaItem::FeatureItem)) return;
    QAction* action = menu->addAction(tr("Create Section of \"%1\" in original color").arg(item->getName()));
    connect(action, &QAction::triggered, this, &DiVaTreeView::getSectionForContextItem);
}

namespace {
DiVaTreeView::SectionMaker& sectionMaker() {
    // One maker is shared by all views. As a function-local static it is constructed on first use,
    // so setSectionMaker can be called at any time, even before a view exists.
    static DiVaTreeView::SectionMaker maker;
    return maker;
}
}  // namespace

void DiVaTreeView::setSectionMaker(SectionMaker maker) { sectionMaker() = std::move(maker); }

void DiVaTreeView::getSectionForContextItem() {
    auto* model = getDiVaModel();
    const auto& makeSections = sectionMaker();
    // Until a maker has been set the function object is empty, and calling it would throw; the
    // entry then does nothing.
    if (!model || !m_contextItem.isValid() || !makeSections) return;
    try {
        makeSections(this, *model, m_contextItem);
    } catch (const std::exception& e) {
        // An element that is not yet linked on the server has no key to cut below.
        Console::SendWarning(std::string("No section for this node. Message: ") + e.what());
    }
}

// ---- loading and expansion --------------------------------------------------------------------------

void DiVaTreeView::ResetModel() { Catalog::getInstance()->resetDiVaModelFromNetwork(); }
void DiVaTreeView::ResetProVaModel() { Catalog::getInstance()->resetProVaModelFromNetwork(); }

void DiVaTreeView::PreloadContextItem() {
    QModelIndexList rows = selectedRows();
    // The selection takes precedence, so a vanished context row matters only when nothing is
    // selected.
    if (rows.isEmpty() && contextRowGone("Preloading a node")) return;
    if (rows.isEmpty() && m_contextItem.isValid()) rows = {m_contextItem};
    preload(std::vector<QModelIndex>(rows.begin(), rows.end()));
}

void DiVaTreeView::PreloadWholeModel() {
    auto* model = getDiVaModel();
    std::vector<QModelIndex> tops;
    // Collects the top level rows; the preload takes care of what lies below them.
    for (int r = 0; r < model->rowCount(); ++r) tops.push_back(model->index(r, 0));
    preload(tops);
}

void DiVaTreeView::preload(const std::vector<QModelIndex>& rows) {
    // One task; the tree takes no clicks until it answered or was stopped, then expands what it
    // loaded (rows found again through persistent indexes); a stopped one leaves the tree as it was.
    std::vector<QPersistentModelIndex> kept(rows.begin(), rows.end());
    setEnabled(false);
    getDiVaModel()->PreloadThen(rows, this, [this, kept](bool loaded) {
        setEnabled(true);
        if (!loaded) return;
        for (const auto& row : kept)
            if (row.isValid()) expandItemToLeaf(row);
    });
}

namespace {
/// The node record of an element item: a copy of its link and its element.
boost::shared_ptr<LinkedElement> linkedElementOf(FetchableLinkedElementItem* item) {
    auto record = boost::make_shared<LinkedElement>();
    // An item without a link leaves the record's link default-constructed.
    if (auto link = item->getLink()) record->link = *link;
    record->element = item->element;
    return record;
}
}  // namespace

void DiVaTreeView::ManageDiVaProVas() {
    if (!m_contextItem.isValid()) return;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(getDiVaModel()->indexToItem(m_contextItem));
    if (!element) return;
    const auto record = linkedElementOf(element);
    // One dialog is reused as long as it exists: it gets the new element instead of a second
    // window being opened. It is shown without blocking, so the user can go on clicking in the
    // tree while changeLinkedElement keeps it up to date.
    auto* dialog = qobject_cast<ManagePropertyDescriptionsDialog*>(m_propertyValuesDialog.data());
    if (dialog) {
        dialog->setLinkedElement(record);
    } else {
        dialog = new ManagePropertyDescriptionsDialog(this, record);
        m_propertyValuesDialog = dialog;
    }
    if (dialog->isHidden()) dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DiVaTreeView::changeLinkedElement(const QModelIndex& index) {
    auto* dialog = qobject_cast<ManagePropertyDescriptionsDialog*>(m_propertyValuesDialog.data());
    // This runs on every click in the tree, so it leaves early unless the dialog is on screen.
    // Clicking alone does not open it.
    if (!index.isValid() || !dialog || !dialog->isVisible()) return;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(getDiVaModel()->indexToItem(index));
    // Features and nodes not yet on the server have no values to show.
    if (!element || !element->isLinked()) return;
    dialog->setLinkedElement(linkedElementOf(element));
    dialog->raise();
    dialog->activateWindow();
}

void DiVaTreeView::expandItemToLeaf(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The parent is opened before its children, and the row count is asked again in each round, so
    // rows that arrive through the expansion are included.
    expand(index);
    for (int r = 0; r < model()->rowCount(index); ++r) expandItemToLeaf(model()->index(r, 0, index));
}

void DiVaTreeView::collapseItemToLeaf(const QModelIndex& index) {
    if (!index.isValid()) return;
    // Children are folded before their parent. QTreeView remembers the expanded state below a
    // folded row, so folding the parent alone would bring the old state back when it is opened
    // again.
    for (int r = 0; r < model()->rowCount(index); ++r) collapseItemToLeaf(model()->index(r, 0, index));
    collapse(index);
}

void DiVaTreeView::collapseContextItem() {
    if (contextRowGone("Collapsing a node")) return;
    const QModelIndexList rows = selectedRows();
    // Without a selection the whole tree is folded, which also serves the menu on empty space.
    if (rows.isEmpty()) {
        collapseAll();
        return;
    }
    for (const auto& row : rows) collapseItemToLeaf(row);
}

// Returns a flat list of the link ids of expanded nodes below `index`, not including `index`
// itself. It does not descend into folded nodes: with A open, B open inside it, and C folded with
// D open inside, the result is A, B.
std::vector<long long> DiVaTreeView::getExpandedChildNodeIds(const QModelIndex& index) {
    std::vector<long long> ids;
    auto* model = getDiVaModel();
    for (int r = 0; r < model->rowCount(index); ++r) {
        const QModelIndex child = model->index(r, 0, index);
        if (!isExpanded(child)) continue;
        ids.push_back(model->indexToItem(child)->getLinkId());
        const auto below = getExpandedChildNodeIds(child);
        ids.insert(ids.end(), below.begin(), below.end());
    }
    return ids;
}

void DiVaTreeView::expandChildNodesByIds(const QModelIndex& index, const std::vector<long long>& ids) {
    auto* model = getDiVaModel();
    for (int r = 0; r < model->rowCount(index); ++r) {
        const QModelIndex child = model->index(r, 0, index);
        auto* item = model->indexToItem(child);
        // Nodes are matched by link id because reloading replaces the items and their indexes. An
        // item without a link cannot be matched and is skipped.
        if (!item || !item->link || std::find(ids.begin(), ids.end(), item->link->getLinkId()) == ids.end()) continue;
        loadAndExpand(child, ids);
    }
}

void DiVaTreeView::loadAndExpand(const QModelIndex& index, const std::vector<long long>& ids) {
    auto* model = getDiVaModel();
    // The children are read as a task: the nodes below are expanded once they came.
    auto* item = model->indexToItem(index);
    if (item && item->link && model->canFetchMore(index)) {
        // The ids must be stored before fetchMore, since the arriving rows trigger
        // expandWhenLoaded, which looks them up under this link id.
        m_expandWhenLoaded[item->link->getLinkId()] = ids;
        model->fetchMore(index);
    }
    // For a node whose children are already there, this opens it and goes on to the next level at
    // once. Otherwise the loop below finds no rows yet, and expandWhenLoaded does that part later.
    expand(index);
    expandChildNodesByIds(index, ids);
}

void DiVaTreeView::expandWhenLoaded(const QModelIndex& parent) {
    // Called for every insertion in the model, so the common case of nothing waiting is decided
    // first. Top level rows have an invalid parent and are not waited for.
    if (m_expandWhenLoaded.empty() || !parent.isValid()) return;
    auto* item = getDiVaModel()->indexToItem(parent);
    if (!item || !item->link) return;
    const auto waiting = m_expandWhenLoaded.find(item->link->getLinkId());
    if (waiting == m_expandWhenLoaded.end()) return;
    // The ids are moved out and the entry erased before expanding, because expanding can reach
    // loadAndExpand, which writes to the same map. It also makes each entry work once.
    const auto ids = std::move(waiting->second);
    m_expandWhenLoaded.erase(waiting);
    expandChildNodesByIds(parent, ids);
}

void DiVaTreeView::reloadSubTree(const QModelIndex& index) {
    auto* model = getDiVaModel();
    if (!index.isValid()) return;
    // The expansion has to be recorded before Unload, which takes the children and their state
    // away. Take A open with B open inside: the ids are {B}, A is fetched again, and the arrival
    // of its rows finds B by id and loads it in turn.
    const bool expanded = isExpanded(index);
    const auto ids = getExpandedChildNodeIds(index);
    const QPersistentModelIndex keep(index);
    model->Unload(index);
    // A folded node is just unloaded; its children are read when it is opened again.
    if (!expanded) return;
    loadAndExpand(keep, ids);
}

// ---- drags ----------------------------------------------------------------------------------------

void DiVaTreeView::dragEnterEvent(QDragEnterEvent* event) {
    // The payload is decoded once on entry and kept, since dragMoveEvent needs it for every
    // movement of the mouse.
    m_dragPayload = Catalog::getInstance()->getDragNDropControler()->Decode(event->mimeData());
    if (auto* model = qobject_cast<DiVaModel*>(QTreeView::model())) model->highlightDropables(m_dragPayload);
    QTreeView::dragEnterEvent(event);
    // Comes after the base handler, which may have refused the event by its own rules. Entering is
    // accepted in general, and dragMoveEvent decides for each position.
    event->acceptProposedAction();
}

void DiVaTreeView::dragMoveEvent(QDragMoveEvent* event) {
    // The base handler has to run first because it computes the dropIndicatorPosition read below.
    // Its own verdict on the event is then replaced by the one from DropAllowed.
    QTreeView::dragMoveEvent(event);
    auto* model = qobject_cast<DiVaModel*>(QTreeView::model());
    if (!model) return;
    // Between two rows the drop goes to their parent, on a row into it.
    QModelIndex target = indexAt(event->pos());
    // Below the last child of X the target is X itself. Between two top level rows the parent is
    // invalid, which stands for the root, just as on the empty viewport.
    if (dropIndicatorPosition() == AboveItem || dropIndicatorPosition() == BelowItem) target = target.parent();
    else if (dropIndicatorPosition() == OnViewport) target = QModelIndex();
    if (model->DropAllowed(target, m_dragPayload)) event->acceptProposedAction();
    else event->ignore();
}

void DiVaTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
    // Takes back the highlighting that dragEnterEvent switched on, for a drag that leaves without
    // a drop.
    if (auto* model = qobject_cast<DiVaModel*>(QTreeView::model())) model->DisableHighlight();
    QTreeView::dragLeaveEvent(event);
}

// ---- dialog ---------------------------------------------------------------------------------------

ModelTreeDialog::ModelTreeDialog(QWidget* parent) : KYRDialog(parent, KYRDialog::DefaultButtons, false) {
    m_view = new DiVaTreeView;
    m_view->setObjectName(QStringLiteral("modelTreeView"));
    SetContentWidget(m_view);
    setWindowTitle(tr("Modeltree"));
    // Fills the view from the catalog. No apply bar has been set on this view, so refresh() does
    // nothing beyond taking the model, and without a model the dialog opens empty.
    m_view->refresh();
}

}  // namespace KYR::ClientGUI
