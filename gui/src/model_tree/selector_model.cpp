/*
 * Provides a two-level tree of owners with their elements below, and carries out the creating,
 * deleting, renaming and change of owner of elements on the server. The tree lives in m_owners; an
 * index carries a raw pointer to its item, and the item stores its own row and parent, so stored
 * rows must match the positions in the vectors after each change. The asynchronous operations hand
 * copies or ids to a task, and the answer handler then edits the rows, which it finds again by id.
 * Row changes are bracketed by Qt's begin and end calls so that attached views stay in step.
 */
#include "kyr_gui/model_tree/selector_model.h"

#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QPointer>

#include <boost/make_shared.hpp>

#include <atomic>
#include <map>
#include <optional>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
namespace ex = KYR::exceptions;

// Builds the whole tree at once: an item per complete owner, then the elements, attached by owner
// id, then a filter on empty owners. It throws when there is no connection or when an element
// names an owner that is not in completeOwners, so no model with homeless elements comes into
// being.
SelectorModel::SelectorModel(OwnerListPtr completeOwners, OwnerListPtr accessibleOwners,
                             AssignableElementListPtr elements, QObject* parent)
    : QAbstractItemModel(parent) {
    KYR_ASSERT_GUI_THREAD("SelectorModel");
    m_headers << QStringLiteral("Element hierarchy");
    if (!Catalog::getInstance()->getMainConnection()->isConnected()) throw ex::KYRRuntimeException("Not connected.", 1);
    auto owners = boost::make_shared<std::vector<boost::shared_ptr<FetchableOwnerItem>>>();
    if (completeOwners)
        for (const auto& owner : *completeOwners) {
            // The null parent marks the item as top level; parent() relies on it to return an
            // invalid index for owners.
            auto item = boost::make_shared<FetchableOwnerItem>(nullptr, int(owners->size()), owner);
            // The children are filled in below, so the owner counts as fetched from the start.
            // UpdateFetchedElementPtrs passes over owners without this mark.
            item->setFetched(true);
            owners->push_back(item);
        }
    if (elements)
        for (const auto& element : *elements) {
            if (!element) continue;
            boost::shared_ptr<FetchableOwnerItem> ownerItem;
            for (const auto& o : *owners)
                if (o->owner && o->owner->getId() == element->getOwnerId()) {
                    ownerItem = o;
                    break;
                }
            if (!ownerItem)
                throw ex::KYRRuntimeException("Missing Owner " + std::to_string(element->getOwnerId()) + " for Element " +
                                                  std::to_string(element->getId()),
                                              1);
            // The size before the insertion is the new child's row, so the first child gets row 0.
            // The raw parent pointer stays valid when the owner vector is reshuffled, because the
            // vector holds shared pointers and the items themselves do not move.
            ownerItem->children.push_back(
                boost::make_shared<FetchableElementItem>(ownerItem.get(), int(ownerItem->children.size()), element));
        }
    std::set<std::string> accessible;
    if (accessibleOwners)
        for (const auto& o : *accessibleOwners)
            if (o) accessible.insert(o->getName());
    // An owner with elements stays even if it is not accessible; one without elements stays only
    // if its name is among the accessible ones. This has to wait until the elements are attached,
    // as every owner is empty before that.
    std::erase_if(*owners, [&](const auto& o) { return o->children.empty() && !accessible.contains(o->owner->getName()); });
    // The filter leaves gaps in the stored rows: of rows 0, 1 and 2 with 1 erased, 0 and 2 remain.
    // Renumbering them to 0 and 1 keeps parent() and IndexFromItem in line with index().
    for (std::size_t i = 0; i < owners->size(); ++i) (*owners)[i]->row = int(i);
    m_owners = owners;
}

SelectorModel::~SelectorModel() { KYR_ASSERT_GUI_THREAD("~SelectorModel"); }

// Top-level rows are checked against m_owners directly, with one column; deeper ones go through
// rowCount and columnCount. Without an owner list no top-level index exists.
bool SelectorModel::hasIndex(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0) return false;
    if (parent.isValid()) return row < rowCount(parent) && column < columnCount(parent);
    return m_owners && row < int(m_owners->size()) && column < 1;
}

QModelIndex SelectorModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return QModelIndex();
    // The index keeps the bare item pointer and does not own the item, so it must not be used
    // after the item has left the tree.
    if (!parent.isValid()) return createIndex(row, column, (*m_owners)[size_t(row)].get());
    auto* owner = dynamic_cast<FetchableOwnerItem*>(indexToItem(parent));
    if (!owner || row >= int(owner->children.size())) return QModelIndex();
    auto* child = owner->children[size_t(row)].get();
    if (!child) throw ex::KYRRuntimeException("child of FetchableOwnerItem is not a FetchableElementItem.", 1);
    return createIndex(row, column, child);
}

QModelIndex SelectorModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return QModelIndex();
    auto* item = indexToItem(child);
    if (!item) {
        Console::SendDebug("SelectorModel::parent(): Bad SelectorModel. index.internalPointer() returns an invalid pointer type.");
        return QModelIndex();
    }
    if (!item->parent) return QModelIndex();
    // The stored row of the parent goes into the index. If it were stale, this index would differ
    // from the one index() gives for the same owner, and views would treat them as two places.
    return createIndex(item->parent->row, 0, item->parent);
}

int SelectorModel::rowCount(const QModelIndex& parent) const {
    // Children hang below column 0 only. The invalid root index has column -1 and so passes this
    // test.
    if (parent.column() > 0) return 0;
    if (!m_owners) {
        Console::SendWarning("SelectorModel::rowCount(): this->owners is null.");
        return 0;
    }
    if (!parent.isValid()) return int(m_owners->size());
    auto* item = indexToItem(parent);
    return item ? item->childCount() : 0;
}

int SelectorModel::columnCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(m_headers.size());
    if (!indexToItem(parent)) throw ex::KYRRuntimeException("parent.internalPointer() did not returned a TreeItem pointer.", 1);
    return 1;
}

// The root and each owner report children even when they have none, so an empty owner is still
// shown as expandable while rowCount gives 0 for it. Elements are leaves.
bool SelectorModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return true;
    return dynamic_cast<FetchableOwnerItem*>(indexToItem(parent)) != nullptr;
}

QVariant SelectorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    auto* item = indexToItem(index);
    if (!item) throw ex::KYRRuntimeException("parent.internalPointer() did not returned a TreeItem pointer.", 1);
    // For owners two roles are answered here and never reach the item: UserRole gives false and
    // the tooltip stays empty. Other roles, and all roles of elements, are left to the item.
    if (dynamic_cast<FetchableOwnerItem*>(item)) {
        if (role == Qt::UserRole) return false;
        if (role == Qt::ToolTipRole) return QVariant();
    }
    return item->data(index.column(), role);
}

QVariant SelectorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size()) return QVariant();
    return m_headers[section];
}

// Owners can be opened but neither selected nor dragged, so selections and drags started from this
// tree hold elements only.
Qt::ItemFlags SelectorModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || dynamic_cast<FetchableOwnerItem*>(indexToItem(index))) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Indices whose item has a different drag kind are left out without a message; the list is encoded
// even if it ends up empty.
QMimeData* SelectorModel::mimeData(const QModelIndexList& indexes) const {
    auto dragged = boost::make_shared<DragableList>();
    for (const auto& i : indexes)
        if (auto* item = indexToItem(i); item && item->dragKind() == FeatureTreeItem::kDragKind) dragged->push_back(item);
    return Catalog::getInstance()->getDragNDropControler()->Encode(dragged);
}

// Climbs from the item to its owner and builds the index on the way back. For an element in row 2
// below the owner in row 1 it first makes the index of row 1 at the top, then that of row 2 below
// it. A stale stored row would lead to the wrong neighbour.
QModelIndex SelectorModel::IndexFromItem(FeatureTreeItem* item) const {
    if (!item) return QModelIndex();
    const QModelIndex parentIndex = dynamic_cast<FetchableOwnerItem*>(item) ? QModelIndex() : IndexFromItem(item->parent);
    return index(item->row, 0, parentIndex);
}

// The pointer is cast unchecked, so only indices made by this model may be passed; an index of a
// proxy on top must be mapped to its source first.
FeatureTreeItem* SelectorModel::indexToItem(const QModelIndex& index) const {
    return index.isValid() ? static_cast<FeatureTreeItem*>(index.internalPointer()) : nullptr;
}

// Searches all owners in turn, so the cost grows with the number of elements. The answer handlers
// rely on it, since an id still names the element after rows have moved or the model was replaced,
// while an index does not. An unknown id gives an invalid index.
QModelIndex SelectorModel::IndexOfElement(Id elementId) const {
    if (!m_owners) return QModelIndex();
    for (const auto& owner : *m_owners)
        for (const auto& child : owner->children)
            if (auto* e = dynamic_cast<FetchableElementItem*>(child.get()); e && e->element && e->element->getId() == elementId)
                return IndexFromItem(e);
    return QModelIndex();
}

// Compares ids and not pointers, so an Owner copied from an earlier list still finds its row. The
// result is empty when this model has no such owner.
boost::shared_ptr<FetchableOwnerItem> SelectorModel::getOwnerItem(const Owner& owner) const {
    if (m_owners)
        for (const auto& o : *m_owners)
            if (o->owner && o->owner->getId() == owner.getId()) return o;
    return {};
}

void SelectorModel::UpdateFetchedElementPtrs(ElementPtr element) {
    if (!element || !m_owners) return;
    for (const auto& owner : *m_owners) {
        if (!owner->isFetched() || owner->children.empty()) continue;
        for (const auto& child : owner->children) {
            auto* e = dynamic_cast<FetchableElementItem*>(child.get());
            if (!e || !e->element || e->element->getId() != element->getId()) continue;
            // The row keeps its own record object, and a different object with the same id only
            // has its values copied in. If the caller passes the very record shown, it already
            // holds the new values and just the signal is needed.
            if (e->element.get() != element.get()) {
                e->element->id = element->getId();
                e->element->ownerId = element->getOwnerId();
                e->element->name = element->getName();
            }
            const QModelIndex i = IndexFromItem(e);
            // The empty role list tells views that any role may have changed.
            emit dataChanged(i, i, {});
        }
    }
}

// ---- element operations ---------------------------------------------------------------------------
//
// A change waits for the server as a task of the catalog's, not of the widget that asked: a refresh
// makes the element list (widget and model) anew meanwhile, and the answer must still reach the
// rows of the list of then, found again by id. The asker's `then` runs only while its `context`
// lives; Stop on the task's row ends the change as before.

void SelectorModel::CreateElement(const Owner& owner, ElementPtr element, QObject* context,
                                  std::function<void(const ServerAnswer&)> then) {
    // Nothing is started for a null element, and `then` is not called either.
    if (!element) return;
    const NetworkPtr connection = serverCallConnection();
    // The task writes the server's element into this shared slot and the handler reads it
    // afterwards; both lambdas hold it, so it outlives this call.
    auto created = std::make_shared<ElementPtr>();
    const Element asked = *element;
    QPointer<SelectorModel> self(this);
    // The task holds copies; the owner's row is found again once the server made the element, in
    // this model or, when a refresh replaced it meanwhile, in the one the catalog holds then.
    callServerThen(
        Catalog::getInstance(), tr("Creating the element %1 ...").arg(ToQString(asked.getName())),
        [connection, asked, created] { *created = connection->CreateElement(asked, false); },
        [self, owner, asked, created, guard = QPointer<QObject>(context), then = std::move(then)](const ServerAnswer& answer) {
            SelectorModel* model = self ? self.data() : Catalog::getInstance()->getSelectorModel();
            // If the server returned no element object, the row is made from the values that were
            // asked for.
            if (answer.ok() && model) model->appendElementRow(owner, *created ? **created : asked);
            // A null `context` gives a null guard, just like one destroyed meanwhile, so `then`
            // runs only for callers that pass a living object.
            if (guard && then) then(answer);
        });
}

void SelectorModel::CreateElements(const Owner& owner, std::vector<std::string> names, QObject* context,
                                   std::function<void(const ServerAnswer&, const Refusals&)> then) {
    const NetworkPtr connection = serverCallConnection();
    // Shared by the task and the answer handler. `stopped` is atomic because the handler sets it
    // while the task may still be running. `refused` is keyed by the position in `names`: with A,
    // B and C where B is refused, `created` holds A and C and `refused` has an entry at 1.
    struct Made {
        std::atomic<bool> stopped{false};
        std::vector<Element> created;
        Refusals refused;
    };
    auto made = std::make_shared<Made>();
    QPointer<SelectorModel> self(this);
    const Id ownerId = owner.getId();
    // One task for the list; each name is created on its own, so that a refused one does not stop
    // the others. The rows are added once it ended, under the owner's row found again.
    callServerThen(
        Catalog::getInstance(), tr("Creating %1 elements ...").arg(names.size()),
        [connection, names, ownerId, made] {
            for (std::size_t i = 0; i < names.size(); ++i) {
                // The flag is looked at between names, so a call already under way is finished and
                // its element may exist on the server after the stop.
                if (made->stopped) return;
                const std::string& name = names[i];
                Element asked;
                asked.ownerId = ownerId;
                asked.name = name;
                try {
                    auto created = connection->CreateElement(asked, false);
                    made->created.push_back(created ? *created : asked);
                } catch (const ex::DuplicateName&) {
                    Console::SendWarning("Duplication detected. Element " + name + " already exists.");
                    made->refused[i] = tr("%1: exists already").arg(ToQString(name));
                } catch (const std::exception& e) {
                    Console::SendError(std::string("Creating Element failed. Message: ") + e.what());
                    made->refused[i] = QStringLiteral("%1: %2").arg(ToQString(name), ToQString(e.what()));
                }
            }
        },
        [self, owner, made, guard = QPointer<QObject>(context), then = std::move(then)](const ServerAnswer& answer) {
            SelectorModel* model = self ? self.data() : Catalog::getInstance()->getSelectorModel();
            if (answer.stopped) {
                // After a stop the task may still be writing to `created` and `refused`, so
                // neither is read on this path; `then` gets an empty Refusals instead.
                made->stopped = true;
                Console::Send("Creating the elements was stopped; those created meanwhile show after a refresh.");
            } else if (answer.ok() && model) {
                for (const auto& element : made->created) model->appendElementRow(owner, element);
            }
            if (guard && then) then(answer, answer.ok() ? made->refused : Refusals());
        });
}

void SelectorModel::appendElementRow(const Owner& owner, const Element& element) {
    boost::shared_ptr<FetchableOwnerItem> row = getOwnerItem(owner);
    const QModelIndex parent = row ? IndexFromItem(row.get()) : QModelIndex();
    // Listed already: a refresh read it after the server made it.
    if (!parent.isValid() || IndexOfElement(element.getId()).isValid()) return;
    auto record = boost::make_shared<AssignableElement>();
    // Only the Element part is copied from the answer. `assigned` belongs to AssignableElement and
    // is set on its own, as a new element is not assigned yet.
    static_cast<Element&>(*record) = element;
    record->assigned = false;
    const int n = int(row->children.size());
    // The new row goes to the end: with three children n is 3, and the announced range is 3 to 3.
    // The announcement must come before the vector grows, since views still count the old rows at
    // that point.
    beginInsertRows(parent, n, n);
    row->children.push_back(boost::make_shared<FetchableElementItem>(row.get(), n, record));
    endInsertRows();
}

// Blocking variant: the server call runs in the caller's thread, and an exception from it reaches
// the caller before any row is touched. The check of the parent afterwards concerns the view
// alone.
void SelectorModel::CreateElement(const QModelIndex& parent, ElementPtr element) {
    if (!element || !parent.isValid()) return;
    auto created = Catalog::getInstance()->getMainConnection()->CreateElement(*element, false);
    auto* owner = dynamic_cast<FetchableOwnerItem*>(indexToItem(parent));
    if (!owner) {
        Console::SendWarning("SelectorModel::CreateElement(): Updating view failed. Parent is not a FetchableOwnerItem.");
        return;
    }
    auto record = boost::make_shared<AssignableElement>();
    static_cast<Element&>(*record) = created ? *created : *element;
    record->assigned = false;
    const int n = int(owner->children.size());
    beginInsertRows(parent, n, n);
    owner->children.push_back(boost::make_shared<FetchableElementItem>(owner, n, record));
    endInsertRows();
}

namespace {

/// Walks the model tree on the server, top down and depth first as the tree view shows it, each
/// node's children read once.
class LinkPlaces {
public:
    explicit LinkPlaces(NetworkInterface& connection) : m_connection(connection) {}

    /// Where the link sits: the name of the element it is linked below, "Root node (top level
    /// element)" at the top, or "Link target id=" + its target when the tree holds no such link.
    std::string placeOf(const LinkAdjacency& link) {
        // A failed read turns into the fallback text and does not leave this method. RemoveElement
        // looks up the places while it handles a NodeStillLinkedTo, and a new exception there
        // would take the place of the one to be reported.
        try {
            if (auto place = find(0, std::nullopt, link.getLinkId())) return *place;
        } catch (const std::exception& e) {
            Console::SendDebug(std::string("The place of a link could not be read. Message: ") + e.what());
        }
        return "Link target id=" + std::to_string(link.targetId);
    }

private:
    // Returns the name belonging to the level on which the link is found. With element A on link 5
    // at the top and B on link 9 below it, looking for 9 descends from 0 into 5 and returns "A";
    // looking for 5 matches at the top, where no parent name exists, and gives the root text.
    std::optional<std::string> find(Id parentLink, const std::optional<std::string>& parentName, Id wanted) {
        // The reference stays valid although the recursion below adds entries, because a std::map
        // does not move its nodes on insertion. The map also serves later links looked up through
        // the same object.
        auto& children = m_children[parentLink];
        if (!children) children = m_connection.GetChilds(parentLink);
        if (!children) return std::nullopt;
        for (const auto& node : *children) {
            if (!node) continue;
            // The link is compared before the node's kind is checked, so a wanted link is found on
            // any kind of node, while the descent goes on through elements only.
            if (node->link.linkId == wanted) return parentName ? *parentName : std::string("Root node (top level element)");
            auto* element = dynamic_cast<const LinkedElement*>(node.get());
            if (!element || !element->element) continue;
            if (auto found = find(element->link.linkId, element->element->getName(), wanted)) return found;
        }
        return std::nullopt;
    }

    NetworkInterface& m_connection;
    std::map<Id, LinkedNodeListPtr> m_children;
};

}  // namespace

// The result runs parallel to `links`: a null link gets an empty string so that later entries keep
// their position, which ResolveLinksToConsole uses to pair them. One LinkPlaces serves all links,
// so branches already read are reused.
std::vector<std::string> SelectorModel::placesOfLinks(NetworkInterface& connection,
                                                      const boost::shared_ptr<std::vector<LinkAdjacencyPtr>>& links) {
    std::vector<std::string> places;
    if (!links) return places;
    LinkPlaces tree(connection);
    for (const auto& link : *links) places.push_back(link ? tree.placeOf(*link) : std::string());
    return places;
}

void SelectorModel::ResolveLinksToConsole(const boost::shared_ptr<std::vector<LinkAdjacencyPtr>>& links,
                                          const std::vector<std::string>& places) {
    if (!links) return;
    auto owners = Catalog::getInstance()->getCompleteOwnerList();
    for (std::size_t i = 0; i < links->size(); ++i) {
        const auto& link = (*links)[i];
        if (!link) continue;
        std::string ownerText = "<owner unresolved>";
        OwnerPtr found;
        if (owners)
            for (const auto& o : *owners)
                if (o && o->getId() == link->ownerId) found = o;
        // An owner that is not in the catalog's list does not suppress the report; the line is
        // then written with the placeholder text.
        if (!found) Console::SendDebug("Owner can't be resolved. Owner id is " + std::to_string(link->ownerId));
        else ownerText = found->getName() + (found->getType() != Owner::USER ? " (group)" : " (privat)");
        // With fewer places than links, the remaining links are named by their target id.
        const std::string place = i < places.size() ? places[i] : "Link target id=" + std::to_string(link->targetId);
        Console::SendWarning("Linked in " + place + " by " + ownerText);
    }
}

void SelectorModel::RemoveElement(Id elementId, QObject* context, std::function<void(const ServerAnswer&)> then) {
    const QModelIndex at = IndexOfElement(elementId);
    auto* item = dynamic_cast<FetchableElementItem*>(indexToItem(at));
    // An id without a row, or a row without a record, ends the call here: no task starts and
    // `then` is not run.
    if (!item || !item->element) return;
    const std::string name = item->element->getName();
    Console::Send("Dropping element " + name + " ...");
    const NetworkPtr connection = serverCallConnection();
    // The task holds the id only: the row is found again once the server dropped the element,
    // in this model or, when a refresh replaced it meanwhile, in the one the catalog holds then.
    // A refusal because the element is linked finds the places of its links in the same task.
    auto places = std::make_shared<std::vector<std::string>>();
    QPointer<SelectorModel> self(this);
    callServerThen(
        Catalog::getInstance(), tr("Deleting the element %1 ...").arg(ToQString(name)),
        [connection, elementId, places] {
            try {
                connection->DropElement(elementId);
            } catch (const ex::NodeStillLinkedTo& e) {
                *places = placesOfLinks(*connection, e.links);
                // Passed on after the places are collected, so that the answer carries the error.
                // If it ended here, the answer would look like a success and the row would be
                // removed although the element still exists.
                throw;
            }
        },
        [self, elementId, places, guard = QPointer<QObject>(context), then = std::move(then)](const ServerAnswer& answer) {
            SelectorModel* model = self ? self.data() : Catalog::getInstance()->getSelectorModel();
            if (answer.stopped) {
                Console::Send("Dropping the element was stopped.");
            } else if (answer.error) {
                // Rethrowing is the way to tell the error types apart. Only the linked case is
                // explained here; any other error is left to `then`, which receives the same
                // answer.
                try {
                    std::rethrow_exception(answer.error);
                } catch (const ex::NodeStillLinkedTo& e) {
                    Console::SendError("Dropping failed. Element is referenced in the Model Management Tree by the following users.");
                    if (model) model->ResolveLinksToConsole(e.links, *places);
                } catch (...) {
                }
            } else {
                Console::Send("done.");
                if (model) model->dropRowOf(elementId);
            }
            if (guard && then) then(answer);
        });
}

void SelectorModel::dropRowOf(Id elementId) {
    const QModelIndex at = IndexOfElement(elementId);
    auto* owner = at.isValid() ? dynamic_cast<FetchableOwnerItem*>(indexToItem(at.parent())) : nullptr;
    if (!owner || at.row() >= int(owner->children.size())) return;
    // Must be announced while the row is still in the vector, as views may look at it one last
    // time.
    beginRemoveRows(at.parent(), at.row(), at.row());
    owner->children.erase(owner->children.begin() + at.row());
    // The rows behind the gap move up by one: after row 1 of four is erased, the former rows 2 and
    // 3 become 1 and 2. This has to be done before endRemoveRows, because views ask for indices
    // again from there on.
    for (std::size_t i = size_t(at.row()); i < owner->children.size(); ++i) owner->children[i]->row = int(i);
    endRemoveRows();
}

// Renames on the server first and changes the shown record only on success. `ended` runs on each
// way out, at once when the index does not lead to an element and otherwise when the answer
// arrives, so a caller can undo its waiting state there.
void SelectorModel::RenameElement(const QModelIndex& index, const QString& newName, std::function<void()> ended) {
    auto* item = dynamic_cast<FetchableElementItem*>(indexToItem(index));
    if (!item || !item->element) {
        if (ended) ended();
        return;
    }
    auto record = item->element;
    // The task renames a copy: the record the rows show changes in the GUI thread only, once the
    // server took the name.
    Element renamed = *record;
    renamed.name = ToStdString(newName);
    const NetworkPtr connection = serverCallConnection();
    QPointer<SelectorModel> self(this);
    callServerThen(
        this, tr("Renaming element %1 to %2").arg(ToQString(record->getName()), newName),
        [connection, renamed] { connection->RenameElement(renamed, false); },
        [self, record, name = renamed.name, ended = std::move(ended)](const ServerAnswer& answer) {
            // Comes before the outcome is examined, so it has run before a message box is raised
            // or a signal is sent.
            if (ended) ended();
            if (answer.stopped) {
                // The rows keep the name; nothing that sorts by it needs a reload.
                Console::Send("Renaming element " + record->getName() + " to " + name + " cancelled; the name is unchanged.");
                return;
            }
            if (answer.error) {
                Console::SendError("Renaming failed: " + answer.message());
                askUser(QMessageBox::Critical, nullptr, tr("Error"),
                        tr("Renaming Element failed. Message: %1").arg(ToQString(answer.message())));
                return;
            }
            // `record` is the very object the row shows, so this assignment changes what the view
            // will read. The row is looked up by id afterwards because `index` may have become
            // outdated while the server worked.
            record->name = name;
            emit self->ElementRenamed(record);
            const QModelIndex row = self->IndexOfElement(record->getId());
            if (row.isValid()) emit self->dataChanged(row, row);
        });
}

namespace {

/// What a change of owner hands from the pool back to the GUI thread. `started` and `stopped`
/// tell the two sides apart once the row was stopped: the task moves nothing more after a stop,
/// and a stop that came before the task started knows that nothing moved.
struct ChownProgress {
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    /// The elements as the server holds them after their move; read once the task ended.
    std::vector<Element> moved;
    QStringList failures;
};

void chownOnServer(NetworkInterface& connection, const std::vector<Element>& records, const Owner& newOwner,
                   ChownProgress& progress) {
    // The order of these two lines matters. The task sets `started` and then reads `stopped`,
    // while the handler sets `stopped` and then reads `started`. So if the handler sees `started`
    // still false, the task is bound to see the stop and return before it moves anything, and the
    // report that no owner changed holds.
    progress.started = true;
    if (progress.stopped) return;
    // Collects the names the new owner already has. An exception here leaves the function before
    // any move, and the answer handler then reports every record as failed.
    std::set<std::string, Utils::UpperCaseCompare> taken;
    if (auto all = connection.GetAllElements())
        for (const auto& e : *all)
            if (e && e->getOwnerId() == newOwner.getId()) taken.insert(e->getName());
    for (const auto& record : records) {
        if (progress.stopped) return;
        try {
            std::string newName;
            // A new name is worked out only on a collision: if the new owner already has "Width",
            // a free name is sought from "Width_". Otherwise newName stays empty.
            if (taken.contains(record.getName())) newName = nextFreeName(record.getName() + "_", "", taken);
            Element now = record;
            if (auto changed = connection.ChownElement(record, newOwner, newName)) {
                now.id = changed->getId();
                now.ownerId = changed->getOwnerId();
                now.name = changed->getName();
            }
            progress.moved.push_back(now);
            // Later records of the same call must see this name as well. When two owners each give
            // an element "A", the first arrives as "A" and the second finds it taken and is
            // renamed.
            taken.insert(now.getName());
        } catch (const std::exception& e) {
            Console::SendError(std::string("Chown element failed: ") + e.what());
            // One refused element does not end the loop; the rest are still tried, and the
            // failures are reported together at the end.
            progress.failures.push_back(QStringLiteral("%1: %2").arg(ToQString(record.getName()), ToQString(e.what())));
        }
    }
}

std::string joinedNames(const std::vector<Element>& records) {
    std::string names;
    for (const auto& record : records) names += (names.empty() ? "" : ", ") + record.getName();
    return names;
}

}  // namespace

// Variant for callers that need no answer: results show through the rows and the ChownFailures
// signal, and whether a task was started is not reported.
void SelectorModel::ChownElements(const std::vector<FetchableElementItem*>& items, Owner newOwner) {
    ChownElements(items, std::move(newOwner), this, nullptr);
}

// Returns true once the task has been handed over, which says nothing about its success, and false
// when there is nothing to move. It throws if the new owner has no row in this model.
bool SelectorModel::ChownElements(const std::vector<FetchableElementItem*>& items, Owner newOwner, QObject* context,
                                  std::function<void(const ServerAnswer&)> then) {
    // The task works on copies of the element records, never on the rows nor the records they
    // show: the answer finds the rows again by element id, in this model or, when a refresh
    // replaced it meanwhile, in the one the catalog holds then.
    std::vector<Element> records;
    // Null entries and elements the new owner already holds are skipped, so a mixed selection
    // sends only real changes to the server.
    for (auto* item : items)
        if (item && item->element && item->element->getOwnerId() != newOwner.getId()) records.push_back(*item->element);
    if (records.empty()) return false;
    // Checked before the server is asked, so an owner without a row in this list causes no change
    // there.
    auto target = getOwnerItem(newOwner);
    if (!target || !IndexFromItem(target.get()).isValid())
        throw ex::KYRRuntimeException("Could not find new owner in model owner list", 1);
    const NetworkPtr connection = serverCallConnection();
    auto progress = std::make_shared<ChownProgress>();
    QPointer<SelectorModel> self(this);
    callServerThen(
        Catalog::getInstance(), QStringLiteral("ChownElements"),
        [connection, records, newOwner, progress] { chownOnServer(*connection, records, newOwner, *progress); },
        [self, records, newOwner, progress, guard = QPointer<QObject>(context), then = std::move(then)](const ServerAnswer& answer) {
            SelectorModel* model = self ? self.data() : Catalog::getInstance()->getSelectorModel();
            if (answer.stopped) {
                // Set before `started` is read in the next line; swapped, a task that begins in
                // between could move elements that are then reported as untouched.
                progress->stopped = true;
                if (model) model->reportStoppedChown(records, !progress->started);
            } else if (answer.error) {
                // The owner's names could not be read: no element was moved.
                QStringList failures;
                for (const auto& record : records)
                    failures << QStringLiteral("%1: %2").arg(ToQString(record.getName()), ToQString(answer.message()));
                Console::SendError("Chown element failed: " + answer.message());
                if (model) emit model->ChownFailures(failures);
            } else if (model) {
                // A partly failed change ends up here too: the elements that were moved get their
                // new rows first, then the failures are sent in one signal.
                for (const auto& moved : progress->moved) model->moveElementRow(moved, newOwner);
                if (!progress->failures.isEmpty()) emit model->ChownFailures(progress->failures);
            }
            if (guard && then) then(answer);
        });
    return true;
}

void SelectorModel::reportStoppedChown(const std::vector<Element>& records, bool beforeItRan) {
    if (!beforeItRan) {
        // The server may have moved some of them meanwhile: the list shows it after a refresh.
        Console::Send("Changing the owner of elements stopped; the elements moved meanwhile show after a refresh: " +
                      joinedNames(records));
        return;
    }
    // A change that never ran moved no element: each one is reported as interrupted.
    QStringList failures;
    for (const auto& record : records) failures << QStringLiteral("%1: Task Interrupted").arg(ToQString(record.getName()));
    Console::Send("Changing the owner of elements cancelled; no owner changed: " + joinedNames(records));
    emit ChownFailures(failures);
}

// Brings one row in line with a move the server has made. If this model lacks the element or the
// new owner, nothing is done.
void SelectorModel::moveElementRow(const Element& moved, const Owner& newOwner) {
    auto target = getOwnerItem(newOwner);
    const QModelIndex rowIndex = IndexOfElement(moved.getId());
    if (!target || !rowIndex.isValid()) return;
    auto* item = dynamic_cast<FetchableElementItem*>(indexToItem(rowIndex));
    if (!item || !item->element) return;
    // The record the rows show takes what the server answered, here in the GUI thread.
    item->element->id = moved.getId();
    item->element->ownerId = moved.getOwnerId();
    item->element->name = moved.getName();
    auto* source = item->parent;
    // The row can already be below the new owner when the list was refreshed after the server made
    // the move. There is no row to move then, but name and record may have changed, so both
    // signals are still sent.
    if (source == target.get()) {
        emit dataChanged(rowIndex, rowIndex);
        emit ElementRenamed(item->element);
        return;
    }
    const int row = item->row;
    // The row is appended. Moving row 1 of three to an owner with two children gives d = 2; the
    // source is left with rows 0 and 1, and the target has rows 0 to 2.
    const int d = int(target->children.size());
    beginMoveRows(rowIndex.parent(), row, row, IndexFromItem(target.get()), d);
    // This copy of the shared pointer keeps the item alive across the erase. Without it the item
    // could be destroyed here, and `item` as well as the indices pointing to it would dangle.
    auto keep = source->children[size_t(row)];
    source->children.erase(source->children.begin() + row);
    for (std::size_t i = size_t(row); i < source->children.size(); ++i) source->children[i]->row = int(i);
    // Parent and row must be right before endMoveRows, since parent() answers from these two
    // fields as soon as views ask again.
    keep->parent = target.get();
    keep->row = d;
    target->children.push_back(keep);
    endMoveRows();
    // Sent after the move is complete, so that receivers find the tree in its final state. It also
    // covers a name changed because of a collision.
    emit ElementRenamed(item->element);
}

}  // namespace KYR::ClientGUI
