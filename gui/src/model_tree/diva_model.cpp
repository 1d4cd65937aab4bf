/*
 * Presents linked elements and features as a lazily read Qt tree and collects the user's edits as
 * pending actions. Children are read by link id in a task; checks, removals and outside drops made
 * on an unread element wait under that id until the rows arrive. Apply hands the action list to a
 * job, whose completion patches the tree or has it read again. Actions point at items without
 * owning them, so they must leave the list before their items go. Rows, ranks and auto sort
 * registrations are kept in step with the child lists.
 */
#include "kyr_gui/model_tree/diva_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/gui_thread.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"

#include <QPointer>
#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QBrush>
#include <QMenu>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <deque>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
namespace ex = KYR::exceptions;

// ---- items ----------------------------------------------------------------------------------------

DiVaItem* DiVaTreeItem::getParentDiVaItem() const { return getParentElementItem(); }

// Takes over the link and its rank together, so that an item just read counts as unchanged. A null
// link leaves the rank as it is.
void DiVaTreeItem::setLink(const LinkAdjacencyPtr& newLink) {
    link = newLink;
    if (link) siblingRank = link->getSiblingRank();
}

// An item counts as changed when it was never stored, is marked for removal, was renamed, or has
// another rank than its link: rank 5 against a link rank of 3 is a change. The test for a missing
// link comes first because the last one reads through it.
bool DiVaTreeItem::isChanged() const {
    return !link || dropped || !savedName.empty() || siblingRank != link->getSiblingRank();
}

// A dropped item keeps its row and name until the removal is applied; the suffix tells the user
// that it is only marked.
QVariant DiVaTreeItem::renderDisplayRole() const {
    if (dropped) return QStringLiteral("%1: dropped").arg(getName());
    return getName();
}

namespace {

// Changed items show in italics. An invalid variant means no font of its own, which lets the
// element item fall back to its base class.
QVariant changedFont(const DiVaTreeItem& item) {
    if (!item.isChanged()) return QVariant();
    QFont font;
    font.setItalic(true);
    return font;
}

// Marked items are drawn in faint black, alpha 50 of 255. As with the font, an invalid variant
// leaves the choice to the caller.
QVariant droppedBrush(const DiVaTreeItem& item) {
    if (!item.dropped) return QVariant();
    return QBrush(QColor(0, 0, 0, 50));
}

// A record that is assignable already is shared, so a change of its name reaches each holder of
// it. Any other record is copied into a new assignable one, and later changes to the source do not
// reach that copy. A null record gives an empty element rather than a null pointer.
AssignableElementPtr assignable(const ElementPtr& element) {
    if (auto same = boost::dynamic_pointer_cast<AssignableElement>(element)) return same;
    auto copy = boost::make_shared<AssignableElement>();
    if (element) static_cast<Element&>(*copy) = *element;
    copy->assigned = true;
    return copy;
}

// Same rule as for elements: share an assignable record, copy a plain one, and turn null into an
// empty record. The items can then rely on having a record after being read from a link.
boost::shared_ptr<AssignableFeatureDesc> assignable(const FeatureDescPtr& feature) {
    if (auto same = boost::dynamic_pointer_cast<AssignableFeatureDesc>(feature)) return same;
    auto copy = boost::make_shared<AssignableFeatureDesc>();
    if (feature) static_cast<FeatureDesc&>(*copy) = *feature;
    copy->assigned = true;
    return copy;
}

// Tells a new feature item whether its geometry is checked in the data tree, so that both trees
// start out in agreement.
bool checkedInDataTree(Id geometryId) {
    auto* catalog = Catalog::getInstance();
    try {
        return catalog->getFeatureModel()->IsCheckedByGeometryId(long(geometryId));
    } catch (const std::exception&) {
        return false;  // no feature model loaded yet: nothing is checked
    }
}

}  // namespace

// Item for a link that the server holds. It starts unread, and the child count reported with the
// link is what data shows until the children come.
FetchableLinkedElementItem::FetchableLinkedElementItem(FeatureTreeItem* parentItem, int rowInParent,
                                                       const LinkedElement& linked)
    : FetchableElementItem(parentItem, rowInParent, assignable(linked.element)) {
    setLink(boost::make_shared<LinkAdjacency>(linked.link));
    reportedChildCount = linked.childCount;
}

// Item for an element just dropped into the tree. It has no link yet, hence counts as changed. It
// is set to fetched because the server knows no children below it; otherwise the view would offer
// to expand a node that can never be read.
FetchableLinkedElementItem::FetchableLinkedElementItem(FeatureTreeItem* parentItem, int rowInParent,
                                                       AssignableElementPtr elementRecord, std::int64_t rank)
    : FetchableElementItem(parentItem, rowInParent, std::move(elementRecord)) {
    siblingRank = rank;
    setFetched(true);
}

// Gives null for a top level item, as the cast of a null parent is null. Loops that climb towards
// the root end on this.
FetchableLinkedElementItem* FetchableLinkedElementItem::getParentElementItem() const {
    return dynamic_cast<FetchableLinkedElementItem*>(parent);
}

// A top level element answers 0, the same id under which ReadTop asks for the children of the
// root. A parent of another kind is an error, not a root.
Id FetchableLinkedElementItem::getParentLinkId() const {
    if (!parent) return 0;
    auto* up = getParentElementItem();
    if (!up) throw ex::KYRRuntimeException("Parent of item is not a FetchableLinkedElementItem.", 1);
    return up->getLinkId();
}

QString FetchableLinkedElementItem::getName() const { return element ? ToQString(element->getName()) : QString(); }

// Keeps the first name before the edits, so that several renames still remember what the server
// has: A to B to C leaves A in savedName. A filled savedName is also what marks the item as
// renamed.
void FetchableLinkedElementItem::Rename(const QString& newName) {
    if (!element) throw ex::KYRRuntimeException("Item has not element struct (bad pointer).", 1);
    if (savedName.empty()) savedName = element->getName();
    element->name = ToStdString(newName);
}

// The state follows from the children: one checked and one unchecked child give partially checked,
// two checked ones give checked. An element without children answers with its own state, and an
// unread one answers unchecked whatever it has stored.
int FetchableLinkedElementItem::checkState() const {
    if (!isFetched()) return Qt::Unchecked;
    if (children.empty()) return state;
    std::optional<int> common;
    for (const auto& child : children) {
        int childState = Qt::Unchecked;
        if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(child.get())) {
            childState = element->checkState();
            // One partially checked child settles the answer, so the remaining children need not
            // be looked at.
            if (childState == Qt::PartiallyChecked) return Qt::PartiallyChecked;
        } else if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(child.get())) {
            childState = feature->isChecked() ? Qt::Checked : Qt::Unchecked;
        } else {
            // Children of another kind have no say in the state.
            continue;
        }
        if (common && *common != childState) return Qt::PartiallyChecked;
        common = childState;
    }
    // Stays empty when no child had a say; the element's own state then counts.
    return common.value_or(state);
}

QVariant FetchableLinkedElementItem::data(int column, int role) const {
    if (column != 0) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Before the fetch the count is the one the server reported with the link.
        if (!isFetched() && !dropped && isLinked() && reportedChildCount >= 0)
            return QStringLiteral("%1 (%2)").arg(getName()).arg(reportedChildCount);
        // Reached by an unread element without a usable reported count, by an unread one that has
        // no link and by a dropped one: the text goes without a number. A fetched element shows
        // the count of the items it holds now, unsaved ones included.
        if (!isFetched() || dropped) return renderDisplayRole();
        return QStringLiteral("%1 (%2)").arg(getName()).arg(children.size());
    case Qt::DecorationRole:
        return autoSortEnabled ? QVariant(QIcon(QStringLiteral(":/images/resources/sort.png"))) : QVariant();
    case Qt::FontRole: {
        auto font = changedFont(*this);
        // The marking of a change wins over the base class, which is asked only when the item is
        // unchanged.
        return font.isValid() ? font : FetchableElementItem::data(column, role);
    }
    case Qt::ForegroundRole: {
        auto brush = droppedBrush(*this);
        return brush.isValid() ? brush : FetchableElementItem::data(column, role);
    }
    case Qt::CheckStateRole: return checkState();
    case Qt::ToolTipRole: {
        QString tip = FetchableElementItem::data(column, role).toString();
        if (!autoSortEnabled) return tip;
        tip += QStringLiteral("\nAuto Sort enabled");
        const AutoSortCriteria* criteria = nullptr;
        try {
            // The catalog may throw here, and a tool tip is no place to fail: without criteria the
            // tip ends after the line about auto sort.
            if (auto* model = Catalog::getInstance()->getDiVaModel()) criteria = model->GetAutoSort(getLinkId());
        } catch (const std::exception&) {
        }
        if (!criteria) return tip;
        // Each kind other than the object property is shown as a theme.
        if (criteria->kind != AutoSortCriteria::ObjectProperty) {
            // The listing of the themes names them: a tool tip reads no theme from the server.
            QString theme = QStringLiteral("Unknown");
            // A negative position means that the theme is not in the listing; the tip then keeps
            // the word Unknown.
            if (auto themes = Catalog::getInstance()->getThemesModel())
                if (const int position = themes->positionOfId(criteria->dynamicColorScaleId); position >= 0)
                    if (const auto listed = themes->getThemeByPosition(position)) theme = ToQString(listed->getLabel());
            tip += QStringLiteral("\n  Theme: %1").arg(theme);
        } else {
            tip += QStringLiteral("\n  Object Property: %1").arg(ToQString(criteria->attributeName));
        }
        tip += QStringLiteral("\n  Sort Order: %1")
                   .arg(criteria->sortOrder != SortOrder::Ascending ? QStringLiteral("Descending") : QStringLiteral("Ascending"));
        return tip;
    }
    default: return FetchableElementItem::data(column, role);
    }
}

// Item for a feature link read from the server. The record is shared or copied by assignable, then
// rank and check state are taken over.
LinkedFeatureDescItem::LinkedFeatureDescItem(FeatureTreeItem* parentItem, int rowInParent, const LinkedFeatureDesc& linked) {
    parent = parentItem;
    row = rowInParent;
    feature = assignable(linked.feature);
    setLink(boost::make_shared<LinkAdjacency>(linked.link));
    // Without this a feature checked in the data tree would show unchecked here until the next
    // click.
    if (feature && checkedInDataTree(feature->getGeometryId())) check();
}

// Item for a dropped feature: it has no link until the changes are applied, and its rank comes
// from the place of the drop.
LinkedFeatureDescItem::LinkedFeatureDescItem(FeatureTreeItem* parentItem, int rowInParent,
                                             boost::shared_ptr<AssignableFeatureDesc> featureDesc, std::int64_t rank) {
    parent = parentItem;
    row = rowInParent;
    feature = std::move(featureDesc);
    siblingRank = rank;
    if (feature && checkedInDataTree(feature->getGeometryId())) check();
}

FetchableLinkedElementItem* LinkedFeatureDescItem::getParentElementItem() const {
    return dynamic_cast<FetchableLinkedElementItem*>(parent);
}

// Unlike an element, a feature without a parent is an error, because features are not allowed at
// the top level: ApplyTop skips them and a drop there is refused.
Id LinkedFeatureDescItem::getParentLinkId() const {
    if (!parent) throw ex::KYRRuntimeException("A LinkedFeatureDescItem has no parent.", 1);
    auto* up = getParentElementItem();
    if (!up) throw ex::KYRRuntimeException("Parent of item is not a FetchableLinkedElementItem.", 1);
    return up->getLinkId();
}

// The target of a feature link is its geometry id. Check states and sort registrations use this
// value as their key.
Id LinkedFeatureDescItem::getTargetId() const {
    if (!feature) throw ex::KYRRuntimeException("invalid pointer", 1);
    return feature->getGeometryId();
}

// Tries the class record the feature carries, then looks the class up by id in the feature model,
// because a feature read with the tree may name its class by id alone. If neither names an owner
// the call throws.
Id LinkedFeatureDescItem::getOwnerId() const {
    if (feature && feature->featureClass && feature->featureClass->owner) return feature->featureClass->owner->getId();
    if (feature)
        if (auto* model = [] {
                // An unavailable feature model is turned into null, so that the search ends in the
                // error at the end of the method rather than in one from the catalog.
                try {
                    return Catalog::getInstance()->getFeatureModel();
                } catch (const std::exception&) {
                    return static_cast<FeatureDescModel*>(nullptr);
                }
            }())
            if (const auto* cls = model->FeatureClassById(feature->getFeatureClassId()))
                if (cls->owner) return cls->owner->getId();
    throw ex::KYRRuntimeException("Can't resolve owner.", 1);
}

QString LinkedFeatureDescItem::getName() const { return feature ? ToQString(feature->getName()) : QString(); }

void LinkedFeatureDescItem::Rename(const QString&) {
    Console::SendWarning("LinkedFeatureDescItem::Rename(): Renaming Feature is not implemented.");
}

QVariant LinkedFeatureDescItem::data(int column, int role) const {
    if (column != 0) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return renderDisplayRole();
    case Qt::DecorationRole: {
        if (!feature) {
            Console::SendDebug("LinkedFeatureDescItem::renderDecorationRole(): LinkedFeatureDescItem has invalid featureDesc pointer!");
            return QVariant();
        }
        // No icon for a feature whose class record is absent or has no geometry column.
        if (!feature->featureClass || !feature->featureClass->getGeometryColumn()) return QVariant();
        return QIcon(QPixmap(GeometryType2IconPath(feature->featureClass->getGeomtype())));
    }
    case Qt::FontRole: return changedFont(*this);
    case Qt::ForegroundRole: return droppedBrush(*this);
    case Qt::ToolTipRole:
        return feature ? QVariant(QStringLiteral("Feature %1").arg(ToQString(feature->getName()))) : QVariant();
    default: return FeatureDescItem::data(column, role);
    }
}

// ---- the model: structure -------------------------------------------------------------------------

DiVaModel::DiVaModel(QObject* parent)
    : QAbstractItemModel(parent), m_actions(boost::make_shared<AddRemoveDiVaActionList>()) {
    // Renames go out as a signal and come back to the model itself, which then asks for a reload
    // of the sorted nodes that contain the element.
    connect(this, &DiVaModel::ElementRenamed, this, &DiVaModel::ElementRenamedAutoSort);
}

DiVaModel::~DiVaModel() { KYR_ASSERT_GUI_THREAD("~DiVaModel"); }

// An index carries a FeatureTreeItem pointer, while most of the code works with DiVaTreeItem. The
// two are different bases of the same item classes, so their addresses may differ and the way
// leads through the concrete class. Items of another kind and null give null.
DiVaTreeItem* DiVaModel::TreeItemToDiVaItem(FeatureTreeItem* item) {
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item)) return element;
    if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(item)) return feature;
    return nullptr;
}

// The way back, needed before a pointer is put into an index: the void pointer inside is read as
// FeatureTreeItem, so another base's address would be misread.
FeatureTreeItem* DiVaModel::DiVaItemToTreeItem(DiVaItem* item) {
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item)) return element;
    if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(item)) return feature;
    return nullptr;
}

namespace {
// Orders by rank first and by name among equal ranks; a stable sort keeps the order of full ties.
// Items (2, a), (1, z), (2, A) become z, A, a, since the comparison is by character code. It is a
// template so that it accepts lists with different item pointer types.
template <typename T>
void sortByRankThenName(std::vector<boost::shared_ptr<T>>& list) {
    auto name = [](const boost::shared_ptr<T>& x) {
        if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(x.get())) return element->getName();
        if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(x.get())) return feature->getName();
        return QString();
    };
    auto rank = [](const boost::shared_ptr<T>& x) -> std::int64_t {
        if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(x.get())) return element->siblingRank;
        if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(x.get())) return feature->siblingRank;
        return 0;
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        const auto ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return name(a) < name(b);
    });
}
}  // namespace

// Writes each item's position back into it. The methods parent, indexFromItem and ResolveVisible
// build indexes from this number, so it has to run after each change of a list; a stale row would
// lead the view to the wrong item.
void DiVaModel::renumber(std::vector<boost::shared_ptr<FeatureTreeItem>>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->row = int(i);
}

namespace {
/// The model belongs to no window (its views sit in the main window and in dialogs): a read of
/// the tree shows its wait in the window the user acts in, else in the main window.
ServerCallOptions inUsersWindow() {
    ServerCallOptions options;
    options.window = windowUserActsIn();
    return options;
}
}  // namespace

// Only reads and returns what it read, without touching the model, so reloadTop can run it in a
// task while the tree stays in use.
DiVaModel::Top DiVaModel::ReadTop(NetworkInterface& connection) {
    Top top;
    // Link id 0 asks for the children of the root.
    top.links = connection.GetChilds(0);
    // An element link without its record is rejected before anything is replaced, so the tree on
    // screen stays as it was.
    if (top.links)
        for (const auto& node : *top.links)
            if (auto* linked = dynamic_cast<const LinkedElement*>(node.get()); linked && !linked->element)
                throw ex::KYRRuntimeException("invalid pointer", 1);
    auto descs = connection.ListDiVaPropertyDesc();
    // Without property descriptions there are no criteria, and no node is auto sorted.
    if (!descs) return top;
    for (const auto& desc : *descs) {
        // The sort settings are stored as a property with a fixed name, one JSON value per link.
        // The first description with that name is used and the search then ends.
        if (!desc || desc->getDiVaPropertyName() != kAutoSortPropertyName) continue;
        auto values = connection.ListDiVaPropertyValues(desc->getDiVaPropertryID());
        if (values)
            for (const auto& value : *values)
                if (value) top.autoSortCriteria[value->getLinkedElementId()] = AutoSortCriteriaFromJson(value->getAs<std::string>());
        break;
    }
    return top;
}

// Reads on the main connection and waits for the result, in contrast to reloadTop. The reading is
// finished before ApplyTop touches anything, so a failure leaves the old tree and reaches the
// caller as a KYRRuntimeException.
void DiVaModel::ResetFullModel() {
    Top top;
    try {
        top = ReadTop(*Catalog::getInstance()->getMainConnection());
    } catch (const std::exception& e) {
        Console::SendError("Can't construct DiVaModel.");
        throw ex::KYRRuntimeException(e.what(), 1);
    }
    ApplyTop(top);
}

void DiVaModel::reloadTop(std::function<void(const ServerAnswer&)> then) {
    // The connection is obtained here and captured by the task, so that the lambda needs nothing
    // of the model.
    const NetworkPtr connection = serverCallConnection();
    auto top = std::make_shared<Top>();
    // A stoppable task; the tree shows what it showed until the answer is there.
    callServerThen(
        this, tr("Loading the model tree ..."), [connection, top] { *top = ReadTop(*connection); },
        [this, top, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped) Console::Send("Loading the model tree was stopped.");
            else if (answer.error)
                Console::SendError("A failure catched while reload DiVaModel. Message: " + answer.message());
            else ApplyTop(*top);
            // Called after success, error and stop alike. After success the new tree is already in
            // place when it runs.
            if (then) then(answer);
        },
        inUsersWindow());
}

void DiVaModel::readAgainAfterApply(std::function<void()> ended) {
    reloadTop([this, ended = std::move(ended)](const ServerAnswer& answer) {
        // Runs first and on every outcome: endStoppedApply uses it to clear the sent actions,
        // which must be gone before the tree can be edited again.
        if (ended) ended();
        if (answer.ok()) {
            emit AllowModification(true);
            return;
        }
        // The rows are those from before the apply, which the server holds no longer as they
        // are: the tree stays disabled until it was read again (`readTreeAgain` or a refresh).
        m_notReadAgain = true;
        // Tells the views why the tree remains disabled, with the stop and the error worded apart.
        emit TreeNotReadAgain(answer.stopped ? tr("Loading the model tree was stopped.")
                                             : QString::fromStdString(answer.message()));
    });
}

void DiVaModel::readTreeAgain() {
    // Does nothing unless an earlier reading after an apply failed, so it can be called freely
    // without causing extra reloads.
    if (m_notReadAgain) readAgainAfterApply();
}

// Replaces the whole content by what ReadTop brought. Unapplied changes, registrations and waiting
// work all refer to the old items and are discarded with them.
void DiVaModel::ApplyTop(const Top& top) {
    KYR_ASSERT_GUI_THREAD("DiVaModel::ApplyTop");
    // Announced before the first list is cleared, because the views hold indexes that point at the
    // items about to be destroyed.
    beginResetModel();
    m_headers.clear();
    // The actions hold plain item pointers, so they are cleared ahead of the items themselves.
    m_actions->actions.clear();
    m_topItems.clear();
    m_autoSortCriteria = top.autoSortCriteria;
    m_featureSortDependencies.clear();
    m_elementSortDependencies.clear();
    m_nodeSortAncestors.clear();
    m_highlightDrags.reset();
    // The reads of children still running belong to the items dropped here, and so do the
    // checks waiting for them.
    m_childFetches.clear();
    // Work that waited for children of the old items must not be carried out on new ones that
    // happen to have the same link id.
    m_pendingChecks.clear();
    m_pendingRemovals.clear();
    m_pendingDrops.clear();
    if (top.links)
        for (const auto& node : *top.links) {
            auto* linked = dynamic_cast<const LinkedElement*>(node.get());
            // Covers null entries and features alike; the entry is skipped and the remaining ones
            // are still shown.
            if (!linked) {
                Console::SendWarning("NetworkInterface::GetChilds(parent=root) returns not a LinkedElement (linkId=" +
                                     std::to_string(node ? node->link.linkId : 0) +
                                     "). DiVa allows only LinkedElements as top level element.");
                continue;
            }
            // The row comes from the list's own size, so skipped entries leave no gap. It is
            // provisional, as sorting follows.
            m_topItems.push_back(boost::make_shared<FetchableLinkedElementItem>(nullptr, int(m_topItems.size()), *linked));
        }
    sortByRankThenName(m_topItems);
    renumber(m_topItems);
    for (auto& item : m_topItems) {
        auto* element = static_cast<FetchableLinkedElementItem*>(item.get());
        // The items are made without knowledge of the criteria, so the flag is set from them here.
        // Each top item made above has a link, which makes the access valid.
        element->autoSortEnabled = m_autoSortCriteria.contains(element->link->getLinkId());
    }
    // The headers were cleared above; appending without that would add one column per reload, as
    // columnCount follows their number.
    m_headers.append(QStringLiteral("Model Management"));
    endResetModel();
    // A fresh tree ends an apply that was still marked as running; Apply would otherwise refuse to
    // start.
    m_applying = false;
    emit noUnconfirmedChanges();
    // Any successful reading lifts the lock left by a failed one, be it from readTreeAgain or from
    // an ordinary refresh.
    if (m_notReadAgain) {
        m_notReadAgain = false;
        emit AllowModification(true);
    }
}

// Reads the children at once on the main connection and returns how many were added. It sends no
// row signals. An element without a link is refused, because the server has nothing stored under
// it.
int DiVaModel::FetchChilds(FetchableLinkedElementItem* item) {
    if (!item) throw ex::KYRRuntimeException("elementItem pointer is invalid!", 1);
    if (!item->link) throw ex::KYRRuntimeException("Can't fetch a non permanent linked item.", 1);
    return takeChilds(item, Catalog::getInstance()->getMainConnection()->GetChilds(item->getLinkId()));
}

// Makes items out of the records and puts them below the element, without telling the views:
// insertChilds does that around it. Returns the number of children added; a null or empty answer
// still marks the element as fetched, so it is not asked for again.
int DiVaModel::takeChilds(FetchableLinkedElementItem* item, const LinkedNodeListPtr& links) {
    if (!links || links->empty()) {
        item->setFetched(true);
        return 0;
    }
    // Looked up once, since all these children share the same ancestors. The element itself counts
    // if it is sorted.
    auto* sorted = nearestAutoSorted(item);
    int added = 0;
    for (const auto& node : *links) {
        boost::shared_ptr<FeatureTreeItem> child;
        if (auto* element = dynamic_cast<const LinkedElement*>(node.get())) {
            auto made = boost::make_shared<FetchableLinkedElementItem>(item, int(item->children.size()), *element);
            // A child can be the root of a sorted part of its own, independent of the one above
            // it.
            made->autoSortEnabled = m_autoSortCriteria.contains(made->link->getLinkId());
            child = made;
        } else if (auto* feature = dynamic_cast<const LinkedFeatureDesc*>(node.get())) {
            child = boost::make_shared<LinkedFeatureDescItem>(item, int(item->children.size()), *feature);
        } else {
            continue;
        }
        item->children.push_back(child);
        // Registered as soon as the child exists, so that a later change of it can find the node
        // to reload.
        if (sorted) registerSortDependency(child.get(), sorted);
        ++added;
    }
    // The server's order is not relied upon: the children are sorted by rank, and the provisional
    // rows are then corrected.
    sortByRankThenName(item->children);
    renumber(item->children);
    item->setFetched(true);
    return added;
}

// Climbs from the element itself to the root and returns the closest sorted one, so a sorted node
// inside another sorted one takes precedence for what lies below it.
FetchableLinkedElementItem* DiVaModel::nearestAutoSorted(FetchableLinkedElementItem* item) const {
    for (auto* at = item; at; at = at->getParentElementItem())
        if (at->autoSortEnabled) return at;
    return nullptr;
}

// Records which sorted node depends on this child, by element id, by link id and by geometry id.
// Elements and features can be linked in several places, so those entries are sets: element 7
// below the sorted nodes 20 and 31 gives 7 with {20, 31}. A link has a single place and therefore
// a single node.
void DiVaModel::registerSortDependency(FeatureTreeItem* child, FetchableLinkedElementItem* sortedNode) {
    const Id node = sortedNode->getLinkId();
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(child)) {
        m_elementSortDependencies[element->getElementId()].insert(node);
        if (element->link) m_nodeSortAncestors[element->link->getLinkId()] = node;
    } else if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(child)) {
        m_featureSortDependencies[feature->getTargetId()].insert(node);
    }
}

// Takes back what registerSortDependency stored. The sorted node is found through the parents
// again, so this has to run while the item is still attached and the ancestor still has its flag.
void DiVaModel::unregister(DiVaTreeItem* item) {
    auto* parentItem = item->getParentElementItem();
    auto* sorted = parentItem ? nearestAutoSorted(parentItem) : nullptr;
    if (!sorted || !sorted->link) return;
    const Id node = sorted->link->getLinkId();
    // Removes the node from the set and the set from the map once it is empty, so that lookups by
    // key find only entries with something to reload.
    auto drop = [node](std::unordered_map<Id, std::unordered_set<Id>>& map, Id key) {
        auto it = map.find(key);
        if (it == map.end()) return;
        it->second.erase(node);
        if (it->second.empty()) map.erase(it);
    };
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item)) {
        drop(m_elementSortDependencies, element->getElementId());
        if (element->link) m_nodeSortAncestors.erase(element->link->getLinkId());
    } else {
        drop(m_featureSortDependencies, item->getTargetId());
    }
}

// Out of range rows give an invalid index rather than an error. RenameFetchedFeatures uses this to
// find the end of a list.
QModelIndex DiVaModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return QModelIndex();
    if (!parent.isValid()) {
        if (row >= int(m_topItems.size())) return QModelIndex();
        return createIndex(row, column, m_topItems[size_t(row)].get());
    }
    auto* item = dynamic_cast<FetchableLinkedElementItem*>(static_cast<FeatureTreeItem*>(parent.internalPointer()));
    if (!item || row >= int(item->children.size())) return QModelIndex();
    auto* child = item->children[size_t(row)].get();
    // The remaining methods expect every item in this tree to be one of the two linked kinds, so
    // another kind is reported at once.
    if (!TreeItemToDiVaItem(child)) throw ex::KYRRuntimeException("Child of FetchableLinkedElementItem is not a DiVaItem.", 1);
    return createIndex(row, column, child);
}

// Relies on the row stored in the parent item, which renumber keeps correct. An item without a
// parent is at the top level.
QModelIndex DiVaModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return QModelIndex();
    auto* item = static_cast<FeatureTreeItem*>(child.internalPointer());
    if (!item) {
        Console::SendDebug("DiVaModel::parent(): Bad DiVaModel. index.internalPointer() returns an invalid pointer type.");
        return QModelIndex();
    }
    if (!item->parent) return QModelIndex();
    return createIndex(item->parent->row, 0, item->parent);
}

int DiVaModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for tree models only column 0 has children.
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return int(m_topItems.size());
    auto* item = static_cast<FeatureTreeItem*>(parent.internalPointer());
    // An unread element reports no rows even if its child list is filled already. The method
    // insertChilds depends on this to announce rows in the right order.
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item))
        return element->isFetched() ? int(element->children.size()) : 0;
    return 0;
}

int DiVaModel::columnCount(const QModelIndex& parent) const {
    // At least one column is reported, so the tree stays usable before the header has been set.
    if (!parent.isValid()) return std::max(1, int(m_headers.size()));
    return 1;
}

// Answers yes for an unread element without knowing whether it has children, so that the view
// offers to expand it and thereby triggers the reading. After the reading the actual list decides.
bool DiVaModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !m_topItems.empty();
    auto* item = static_cast<FeatureTreeItem*>(parent.internalPointer());
    if (dynamic_cast<LinkedFeatureDescItem*>(item)) return false;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(item);
    return element && (!element->isFetched() || !element->children.empty());
}

QVariant DiVaModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    auto* item = static_cast<FeatureTreeItem*>(index.internalPointer());
    if (!item) {
        Console::SendWarning("DiVaModel::data(): parent.internalPointer() did not returned a TreeItem pointer.");
        return QVariant();
    }
    return item->data(index.column(), role);
}

QVariant DiVaModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return section >= 0 && section < m_headers.size() ? m_headers[section] : QVariant();
}

Qt::ItemFlags DiVaModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area and the top level; it accepts drops, which
    // DropAllowed then checks by kind.
    if (!index.isValid()) return Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    auto* item = static_cast<FeatureTreeItem*>(index.internalPointer());
    const bool element = dynamic_cast<FetchableLinkedElementItem*>(item) != nullptr;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    if (element) f |= Qt::ItemIsDropEnabled;
    // Below an auto sorted node the order follows from the criteria, so rows there cannot be
    // dragged. The sorted node itself still can.
    if (!IsAutoSortEnabledInPath(index)) f |= Qt::ItemIsDragEnabled;
    return f;
}

// The top level is read as a whole by ApplyTop and never fetched in steps.
bool DiVaModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) return false;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(static_cast<FeatureTreeItem*>(parent.internalPointer()));
    return element && !element->isFetched();
}

void DiVaModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    auto* element = static_cast<FetchableLinkedElementItem*>(static_cast<FeatureTreeItem*>(parent.internalPointer()));
    // Nothing is stored under an element without a link, so there is nothing to read.
    if (!element->link) return;
    const Id linkId = element->getLinkId();
    // The views may ask repeatedly while the answer is outstanding; one reading per link is
    // enough.
    if (m_childFetches.contains(linkId)) return;
    // The children are read as a task over the link's id; the element shows no rows meanwhile.
    // The answer finds the element again by that id: the tree may have been reloaded or the
    // element unloaded meanwhile, and then the answer is dropped.
    const unsigned token = ++m_childFetchCount;
    // The number tells readings of the same link apart. Suppose reading 4 is discarded by Unload
    // and reading 5 starts: when answer 4 comes, the map holds 5 and the answer is ignored.
    m_childFetches[linkId] = token;
    const NetworkPtr connection = serverCallConnection();
    // Shared between the task that fills it and the answer that uses it, as neither outlives the
    // other reliably.
    auto links = std::make_shared<LinkedNodeListPtr>();
    callServerThen(
        this, tr("Loading the model tree below %1 ...").arg(element->getName()),
        [connection, linkId, links] { *links = connection->GetChilds(linkId); },
        [this, linkId, token, links](const ServerAnswer& answer) {
            const auto running = m_childFetches.find(linkId);
            if (running == m_childFetches.end() || running->second != token) return;
            m_childFetches.erase(running);
            // Searches only what is loaded, so the search itself causes no reading.
            const QModelIndex at = ResolveVisible(linkId);
            auto* found = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(at));
            // The children will not be inserted by this answer, so whatever waits for them has to
            // be settled here; left in the maps, it would be applied at some later reading.
            if (!answer.ok() || !found || found->isFetched()) {
                dropPendingCheck(linkId, found);
                dropPendingRemoval(linkId, found);
                if (m_pendingDrops.erase(linkId))
                    Console::SendWarning("The items dropped were not added: the children of their parent could not be read.");
            }
            // An element whose children were not read shows no rows: it is not shown expanded.
            if (!answer.ok() && found && !found->isFetched()) emit ChildrenNotRead(at);
            if (answer.stopped) return Console::Send("Loading the model tree was stopped.");
            if (answer.error)
                return Console::SendError("The model tree could not be loaded. Message: " + answer.message());
            // The element may have been filled another way meanwhile, for instance by fetchNow;
            // inserting again would double its rows.
            if (found && !found->isFetched()) insertChilds(at, found, *links);
        },
        inUsersWindow());
}

void DiVaModel::insertChilds(const QModelIndex& parent, FetchableLinkedElementItem* element,
                             const LinkedNodeListPtr& links) {
    // An unfetched element shows no rows (but has children); the fetched ones are announced.
    takeChilds(element, links);
    if (!element->children.empty()) {
        // takeChilds has set the flag, but rowCount must still answer 0 when the insertion is
        // announced. The flag is therefore taken back until then: three children are announced as
        // rows 0 to 2 of an element that shows none.
        element->setFetched(false);
        beginInsertRows(parent, 0, int(element->children.size()) - 1);
        element->setFetched(true);
        endInsertRows();
    }
    // The check and the removal come before the drops, so that they reach only the children just
    // read. If the element was marked for removal, DropAllowed then turns the waiting drops down.
    applyPendingCheck(parent, element);
    applyPendingRemoval(element);
    applyPendingDrops(parent, element);
}

void DiVaModel::applyPendingDrops(const QModelIndex& parent, FetchableLinkedElementItem* element) {
    if (!element->link) return;
    const auto pending = m_pendingDrops.find(element->getLinkId());
    if (pending == m_pendingDrops.end()) return;
    // Taken out of the map before anything is added, so that each drop is applied once. This
    // vector also owns the copied items, whereas the lists passed below hold plain pointers into
    // it.
    const std::vector<PendingDrop> drops = std::move(pending->second);
    m_pendingDrops.erase(pending);
    for (const auto& drop : drops) {
        DragableList drags;
        for (const auto& item : drop.items) drags.push_back(item.get());
        // The target may have been dropped itself meanwhile.
        if (DropAllowed(parent, boost::make_shared<DragableList>(drags))) dropOutside(drags, drop.row, parent);
    }
}

// True while an element marked for removal still waits for its children, which means that the list
// of pending actions is not complete yet.
bool DiVaModel::RemovalWaitsForChildren(const QModelIndex& index) const {
    const auto* element = dynamic_cast<const FetchableLinkedElementItem*>(indexToItem(index));
    return element && element->link && m_pendingRemovals.count(element->getLinkId()) > 0;
}

// Carries out what MarkRemoveItem had to postpone. Without children nothing remains to be done,
// because the element's own removal is already queued.
void DiVaModel::applyPendingRemoval(FetchableLinkedElementItem* element) {
    if (!element->link) return;
    const auto pending = m_pendingRemovals.find(element->getLinkId());
    if (pending == m_pendingRemovals.end()) return;
    // Copied before the entry is erased. It tells whether the user was to be spared the warning
    // about children.
    const bool silent = pending->second;
    m_pendingRemovals.erase(pending);
    if (!element->dropped || element->children.empty()) return;
    if (!silent) warnDroppingChildren();
    // The children's removals go before those of the element and of the dropped elements above
    // it, in the order the server takes them: a link goes only once it has no children left.
    auto& list = m_actions->actions;
    // Example: element E below the dropped P has queued E, P. Both are taken out, the children C1
    // and C2 are queued, then E and P again, which gives C1, C2, E, P.
    std::vector<DiVaItem*> after;
    for (auto* at = element; at; at = at->getParentElementItem()) {
        const auto action = std::find_if(list.begin(), list.end(), [&](const AddRemoveDiVaAction& a) {
            return a.item == at && a.type == AddRemoveDiVaAction::Remove;
        });
        // An ancestor that is not marked for removal has no such action and is passed over.
        if (action == list.end()) continue;
        list.erase(action);
        after.push_back(at);
    }
    markChildrenRemoved(element);
    for (auto* item : after) addAction(AddRemoveDiVaAction::Remove, item);
    announcePending();
}

// Takes back a removal whose children could not be read.
void DiVaModel::dropPendingRemoval(Id linkId, FetchableLinkedElementItem* element) {
    const auto pending = m_pendingRemovals.find(linkId);
    if (pending == m_pendingRemovals.end()) return;
    m_pendingRemovals.erase(pending);
    // If the element is gone there is nothing to restore, and if it was fetched meanwhile the
    // removal can stand.
    if (!element || !element->dropped || element->isFetched()) return;
    // Its children never came: the element is not marked either, as before the removal.
    auto& list = m_actions->actions;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const AddRemoveDiVaAction& a) {
                                  return a.item == element && a.type == AddRemoveDiVaAction::Remove;
                              }),
               list.end());
    element->dropped = false;
    // The row loses its faint colour and its suffix, and the rows above it are refreshed with it.
    emitChangeUpToRoot(element);
    announcePending();
}

void DiVaModel::applyPendingCheck(const QModelIndex& parent, FetchableLinkedElementItem* element) {
    if (!element->link) return;
    const auto pending = m_pendingChecks.find(element->getLinkId());
    if (pending == m_pendingChecks.end()) return;
    const int state = pending->second.state;
    // Removed first, because checking the children can add new waiting entries for those among
    // them that are unread.
    m_pendingChecks.erase(pending);
    for (int r = 0; r < rowCount(parent); ++r) setCheckRecursive(index(r, 0, parent), state);
    // The ancestors derive their check state from below, so they have to be redrawn once the
    // children have theirs.
    emitChangeUpToRoot(element);
}

// Undoes a check whose children never came, using the state saved when the first click was made.
void DiVaModel::dropPendingCheck(Id linkId, FetchableLinkedElementItem* element) {
    const auto pending = m_pendingChecks.find(linkId);
    if (pending == m_pendingChecks.end()) return;
    // The check never reached the children: the element keeps the state it had.
    if (element && !element->isFetched()) element->CheckableItem::setCheckState(pending->second.before);
    m_pendingChecks.erase(pending);
    if (element) emitChangeUpToRoot(element);
}

// Reads the children immediately on the main connection, for callers that need them in the next
// statement, such as ResolveLinkInChilds. The caller waits for the server.
void DiVaModel::fetchNow(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    auto* element = static_cast<FetchableLinkedElementItem*>(static_cast<FeatureTreeItem*>(parent.internalPointer()));
    if (!element->link) return;
    // A task reading these children meanwhile brings what is read here already: it is dropped.
    m_childFetches.erase(element->getLinkId());
    insertChilds(parent, element, Catalog::getInstance()->getMainConnection()->GetChilds(element->getLinkId()));
}

/// The children of a link and, below them, those of each element among them, read on the pool.
struct DiVaModel::Subtree {
    // The links are remembered by id, not by item or index, because the tree may be rebuilt while
    // the reading runs.
    Id linkId = 0;
    LinkedNodeListPtr links;
    // Holds an entry for each element among the links; features have no children and appear in the
    // links alone.
    std::vector<Subtree> below;
};

namespace {
// Sends one request per element of the subtree, depth first. It touches only the connection and
// the node, so it can run outside the GUI thread.
void readSubtree(NetworkInterface& connection, DiVaModel::Subtree& node) {
    node.links = connection.GetChilds(node.linkId);
    if (!node.links) return;
    for (const auto& child : *node.links)
        if (auto* element = dynamic_cast<const LinkedElement*>(child.get())) {
            // The reference to the new entry stays valid during the recursion, because the
            // recursion appends to the entry's own list and not to this one.
            node.below.push_back(DiVaModel::Subtree{element->link.linkId, {}, {}});
            readSubtree(connection, node.below.back());
        }
}
}  // namespace

// Loads whole subtrees in one task and reports through done whether it succeeded. The outcome is
// false after an error or stop, and also when no given row is a linked element.
void DiVaModel::PreloadThen(const std::vector<QModelIndex>& rows, QObject* context, std::function<void(bool)> done) {
    auto read = std::make_shared<std::vector<Subtree>>();
    for (const auto& row : rows)
        if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(row)); element && element->link)
            read->push_back(Subtree{element->getLinkId(), {}, {}});
    if (read->empty()) {
        if (done) done(false);
        return;
    }
    const NetworkPtr connection = serverCallConnection();
    // The call is bound to the caller's context, not to the model, so the model may be gone when
    // the answer comes. The callback is still invoked then, with nothing inserted.
    QPointer<DiVaModel> self(this);
    // Read on the pool by link ids; the answer fills the elements the tree still shows unloaded,
    // each found again by its link (a reload meanwhile may have made them anew).
    callServerThen(
        context, tr("Loading the model tree below %1 ...").arg(indexToItem(rows.front())->getName()),
        [connection, read] {
            for (auto& node : *read) readSubtree(*connection, node);
        },
        [self, read, done = std::move(done)](const ServerAnswer& answer) {
            if (answer.stopped) Console::Send("Loading the model tree was stopped.");
            else if (answer.error) Console::SendError("The model tree could not be loaded. Message: " + answer.message());
            else if (self)
                for (const auto& node : *read) self->applySubtree(node);
            if (done) done(answer.ok());
        },
        inUsersWindow());
}

// Fills from the top down: the rows of a node must be in the tree before ResolveVisible can find
// the nodes below it. An element already read keeps its rows and only its descendants are filled.
// A node no longer found ends this branch.
void DiVaModel::applySubtree(const Subtree& node) {
    const QModelIndex at = ResolveVisible(node.linkId);
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(at));
    if (!element) return;
    if (!element->isFetched()) {
        // Discards a running reading of the same children, whose answer would come too late.
        m_childFetches.erase(node.linkId);
        insertChilds(at, element, node.links);
    }
    for (const auto& below : node.below) applySubtree(below);
}

// Reads everything below the index step by step, each time waiting for the server, with one
// request per unread element. For large subtrees PreloadThen does the same work as a task.
void DiVaModel::FetchModelDownToLeaf(const QModelIndex& index) {
    if (canFetchMore(index)) fetchNow(index);
    for (int row = 0; row < rowCount(index); ++row) FetchModelDownToLeaf(this->index(row, 0, index));
}

// Puts an element back into the unread state, so that the next fetchMore asks the server again.
void DiVaModel::Unload(const QModelIndex& index) {
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index));
    // A read of the children still running is of the state before: it is dropped, and so are
    // the drops waiting for it.
    if (element && element->link) {
        m_childFetches.erase(element->getLinkId());
        m_pendingDrops.erase(element->getLinkId());
    }
    // An element without a link is kept, because its children could not be read again.
    if (!element || !element->isFetched() || !element->link) return;
    if (!element->children.empty()) {
        // The removal is announced while the children still count as rows, and the registrations
        // are taken back while the children still have their parent. Only then is the list
        // cleared.
        beginRemoveRows(index, 0, int(element->children.size()) - 1);
        for (const auto& child : element->children)
            if (auto* diva = TreeItemToDiVaItem(child.get()); diva && diva->link) unregister(diva);
        element->children.clear();
        element->setFetched(false);
        endRemoveRows();
    } else {
        // No row was shown, so no signal is due.
        element->setFetched(false);
    }
}

// Builds the index from the item's stored row without searching. The item must still be part of
// the tree.
QModelIndex DiVaModel::indexFromItem(DiVaItem* item) const {
    if (!item) return QModelIndex();
    auto* tree = DiVaItemToTreeItem(item);
    if (!tree) throw ex::KYRRuntimeException("Parameter mmitem can not get cast to TreeItem.", 1);
    return createIndex(tree->row, 0, tree);
}

DiVaTreeItem* DiVaModel::indexToItem(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return TreeItemToDiVaItem(static_cast<FeatureTreeItem*>(index.internalPointer()));
}

// True for any ancestor, not just the direct parent. Two invalid indexes both carry a null
// pointer, so the invalid root counts as an ancestor of each row; the comparison of validity keeps
// it apart from real items.
bool DiVaModel::isAParent(const QModelIndex& parent, const QModelIndex& child) const {
    if (!child.isValid()) return false;
    const QModelIndex up = child.parent();
    if (up.internalPointer() == parent.internalPointer() && up.isValid() == parent.isValid()) return true;
    if (!up.isValid()) return false;
    return isAParent(parent, up);
}

// Searches depth first and reads unread elements on the way, waiting for the server each time. In
// the worst case this loads the whole tree; ResolveVisible is the search that reads nothing.
DiVaTreeItem* DiVaModel::ResolveLinkInChilds(DiVaTreeItem* item, Id linkId) {
    if (!item) return nullptr;
    if (item->link && item->link->getLinkId() == linkId) return item;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(item);
    if (!element) return nullptr;
    const QModelIndex index = indexFromItem(element);
    if (canFetchMore(index)) fetchNow(index);
    for (std::size_t i = 0; i < element->children.size(); ++i)
        if (auto* hit = ResolveLinkInChilds(TreeItemToDiVaItem(element->children[i].get()), linkId)) return hit;
    return nullptr;
}

DiVaTreeItem* DiVaModel::ResolveLink(Id linkId) {
    for (std::size_t i = 0; i < m_topItems.size(); ++i)
        if (auto* hit = ResolveLinkInChilds(TreeItemToDiVaItem(m_topItems[i].get()), linkId)) return hit;
    // A link that is not found ends in an exception, so callers never get a null item.
    ex::LinkCantGetResolved error("Travers whole tree. Link not found.", 1);
    throw error;
}

// Searches the loaded rows level by level and returns an invalid index if the link is not among
// them. Answers of tasks use it to find their element again after the tree may have changed.
QModelIndex DiVaModel::ResolveVisible(Id linkId) const {
    std::deque<FeatureTreeItem*> queue;
    for (const auto& top : m_topItems) queue.push_back(top.get());
    while (!queue.empty()) {
        auto* item = queue.front();
        queue.pop_front();
        auto* diva = TreeItemToDiVaItem(item);
        if (!diva) continue;
        if (diva->link && diva->link->getLinkId() == linkId) return createIndex(item->row, 0, item);
        if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item))
            if (element->isFetched())
                for (const auto& child : element->children) queue.push_back(child.get());
    }
    return QModelIndex();
}

namespace {
/// The class of a feature: its own record, or one that carries the class's id only (a feature
/// read with the model tree names its class by id).
FeatureClassDesc classOf(const FeatureDesc& feature) {
    // The full record is preferred because it carries more than the id.
    if (feature.featureClass) return *feature.featureClass;
    FeatureClassDesc cls;
    cls.id = feature.getFeatureClassId();
    return cls;
}
}  // namespace

// Collects the classes of the features loaded below an element, in the order met and each once:
// features of classes 5, 5 and 9 give 5 and 9. Unread parts contribute nothing, so a complete
// answer needs the subtree loaded beforehand.
std::vector<FeatureClassDesc> DiVaModel::ResolveFeatureClasses(const QModelIndex& index) const {
    std::vector<FeatureClassDesc> classes;
    auto* root = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index));
    if (!root) return classes;
    std::set<Id> seen;
    std::deque<FetchableLinkedElementItem*> queue{root};
    while (!queue.empty()) {
        auto* element = queue.front();
        queue.pop_front();
        for (const auto& child : element->children) {
            if (auto* sub = dynamic_cast<FetchableLinkedElementItem*>(child.get())) queue.push_back(sub);
            else if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(child.get()); feature && feature->feature) {
                FeatureClassDesc cls = classOf(*feature->feature);
                // The insertion reports whether the id is new, which does the test and the marking
                // in one step.
                if (cls.id != kInvalidId && seen.insert(cls.id).second) classes.push_back(std::move(cls));
            }
        }
    }
    return classes;
}

void DiVaModel::emitChange(DiVaItem* item) {
    const QModelIndex i = indexFromItem(item);
    emit dataChanged(i, i);
}

// Refreshes the item and each ancestor, because ancestors show values derived from below, such as
// the check state and the number of children.
void DiVaModel::emitChangeUpToRoot(DiVaItem* item) {
    for (auto* at = static_cast<DiVaTreeItem*>(item); at; at = at->getParentElementItem()) emitChange(at);
}

// ---- pending changes --------------------------------------------------------------------------------

bool DiVaModel::ItemAlreadyActioned(DiVaItem* item, AddRemoveDiVaAction::ActionType type) const {
    // Compares item and type, so one item can have a rename and a rank change pending at the same
    // time, but a repeated rename is recognised.
    return std::any_of(m_actions->actions.begin(), m_actions->actions.end(),
                       [&](const AddRemoveDiVaAction& a) { return a.item == item && a.type == type; });
}

// Appends at the end, and the order is part of the meaning: removals of children have to stand
// before that of their parent. The pointer is not owned, so the action has to leave the list
// before its item is destroyed.
void DiVaModel::addAction(AddRemoveDiVaAction::ActionType type, DiVaItem* item) {
    AddRemoveDiVaAction action;
    action.type = type;
    action.item = item;
    m_actions->actions.push_back(action);
}

// Sends the state derived from the list, so it can be called after additions and removals alike.
void DiVaModel::announcePending() {
    if (m_actions->actions.empty()) emit noUnconfirmedChanges();
    else emit unconfirmedChanges();
}

// Null can mean the top level or an index that is no element. Callers that must know the
// difference also test whether the index is valid, as MoveAllowed does.
FetchableLinkedElementItem* DiVaModel::parentItemOf(const QModelIndex& index) const {
    return index.isValid() ? dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index)) : nullptr;
}

// Lets the code for inserting, moving and removing treat the top level like any other list. It
// returns a reference, so changes go straight into the tree.
std::vector<boost::shared_ptr<FeatureTreeItem>>& DiVaModel::siblingsOf(FetchableLinkedElementItem* parent) {
    return parent ? parent->children : m_topItems;
}

void DiVaModel::warnDroppingChildren() {
    // The box only informs: its answer is not used and the marking goes on. The way back is to
    // discard the pending changes.
    MessageRequest request;
    request.icon = QMessageBox::Warning;
    request.text = tr("Dropping element with childs. Dropping this element from Model Assignment, causes a drop "
                      "of all it's child elements.");
    request.informativeText = tr("For undo press discard.");
    Prompter::instance().message(request);
}

void DiVaModel::markChildrenRemoved(FetchableLinkedElementItem* element) {
    const auto children = element->children;  // the list changes while new children leave
    // Silent, since the user has been told once for the whole branch. Each call handles its own
    // children first, which queues the deepest removals before the upper ones.
    for (const auto& child : children)
        if (auto* diva = TreeItemToDiVaItem(child.get())) MarkRemoveItem(indexFromItem(diva), true);
}

// Marks a stored item for removal and leaves its row in place, but takes an unstored one out of
// the tree at once. The removals of children are queued ahead of the one for their parent.
void DiVaModel::MarkRemoveItem(const QModelIndex& index, bool silent) {
    auto* item = indexToItem(index);
    if (!item) return;
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(item);
    if (element && canFetchMore(index) && element->link) {
        // The children are read as a task; they are marked when they come (the server drops no
        // link that still has children).
        m_pendingRemovals.try_emplace(element->getLinkId(), silent);
        // Called after the entry was made, so that the answer finds the removal waiting.
        fetchMore(index);
    }
    // With children still to come, the warning and the marking are left to applyPendingRemoval.
    if (element && !element->children.empty() && !(element->link && m_pendingRemovals.contains(element->getLinkId()))) {
        if (!silent) warnDroppingChildren();
        markChildrenRemoved(element);
    }
    // The server does not know this item, so there is nothing to apply later: its pending actions
    // are withdrawn and the row goes.
    if (!item->link) {
        const QString key = item->getDragKey();
        auto& list = m_actions->actions;
        // Has to precede RemoveElement, which may destroy the item these actions point at. Actions
        // whose item shares the drag key are withdrawn as well.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const AddRemoveDiVaAction& a) {
                                      return a.item == item ||
                                             (a.item && static_cast<DiVaTreeItem*>(a.item)->getDragKey() == key);
                                  }),
                   list.end());
        RemoveElement(indexFromItem(item));
    } else if (!item->dropped) {
        item->dropped = true;
        // Queued once only, because an item already dropped skips this branch. Its loaded children
        // were queued above.
        addAction(AddRemoveDiVaAction::Remove, item);
        emitChangeUpToRoot(item);
    }
    announcePending();
}

// Takes the row out of the tree itself, without asking the server. Used for items that were never
// stored and for removals that have been carried out.
void DiVaModel::RemoveElement(const QModelIndex& index) {
    auto* item = indexToItem(index);
    if (!item) return;
    try {
        // Done before the row leaves its list, because the registration is found through the
        // parents.
        if (item->link) unregister(item);
        auto* up = item->getParentElementItem();
        auto& list = siblingsOf(up);
        const int row = item->treeItem()->row;
        beginRemoveRows(up ? indexFromItem(up) : QModelIndex(), row, row);
        // May destroy the item, so it is not used after this line. The later siblings are
        // renumbered before the end is announced, as the views then ask for new indexes.
        list.erase(list.begin() + row);
        renumber(list);
        endRemoveRows();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Removing Element failed. Message: ") + e.what());
    }
}

// Changes the name in the tree right away and queues the rename for Apply. Errors from the item
// are reported, not passed on.
void DiVaModel::RenameElement(const QModelIndex& index, const QString& newName) {
    auto* item = indexToItem(index);
    if (!item) return;
    try {
        item->Rename(newName);
        // The action refers to the item and not to a name, so renaming twice still needs one
        // action.
        if (!ItemAlreadyActioned(item, AddRemoveDiVaAction::Rename)) addAction(AddRemoveDiVaAction::Rename, item);
        emitChange(item);
        announcePending();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Renaming Element failed. Message: ") + e.what());
    }
}

// For operations that must not run over pending changes: returns true when none exist, otherwise
// asks the user through a signal to confirm them first.
bool DiVaModel::CheckNoUnconfirmedAddRemoveActions() {
    if (m_actions->actions.empty()) return true;
    emit ActionRejectedConfirmFirst(tr("There are confirmed Add/Remove changes."));
    return false;
}

// Sends the pending actions to the server in a job. The tree is locked until the job has ended in
// one of three ways: Executed with a result, Done without one, or a stop.
void DiVaModel::Apply() {
    if (m_actions->actions.empty() || m_applying) return;
    auto* catalog = Catalog::getInstance();
    // Set before the job exists, so that a second call returns above and cannot send the same
    // actions twice.
    m_applying = true;
    emit AllowModification(false);
    auto* job = new ApplyDiVaAddRemoveActionsAsync(catalog->getConnectionPool());
    if (catalog->getAsyncTaskReceiver()) job->SetupSlots(catalog->getAsyncTaskReceiver());
    // The list is shared with the job, not copied. It must stay unchanged while the job runs,
    // which is why modification is switched off first.
    job->m_actions = m_actions;
    // The job's thread waits until the tree has been patched. Emitting from the GUI thread itself
    // would block for good.
    connect(job, &ApplyDiVaAddRemoveActionsAsync::Executed, this, &DiVaModel::AsnycAddRemoveApplyTaskDone,
            Qt::BlockingQueuedConnection);
    // A job that stops outside its per-action handling sends no `Executed`: the model must not
    // stay locked, so every end of the job finishes the apply. After a normal end the completion
    // has already run and this finds nothing left to do.
    connect(job, &AsyncConnection::Done, this, [this](AsyncConnection*, AsyncConnection_ResultState state) {
        // A finished job sends `Executed` right after this, and that ends the apply.
        if (!m_applying || state == ResultFinished) return;
        // Cleared before the tree is unlocked, as Apply returns early while it is set.
        m_applying = false;
        if (state == ResultCanceled) {
            // Cancelled before its first action: nothing reached the server, the changes stay.
            Console::Send("Applying the model changes was cancelled; they are still pending.");
            emit AllowModification(true);
            announcePending();
            return;
        }
        Console::SendError("Applying the model changes stopped; the tree is reloaded from the server.");
        // It is unknown here how far the job got, so the tree is not patched but read anew.
        readAgainAfterApply();
    }, Qt::QueuedConnection);
    // The job reports through its signals; the completion has nothing left to do.
    const auto started = TaskManager::getInstance()->RunAsyncConnection(job, tr("Make changes permanent..."), true,
                                                                        false, true, 0, [](const boost::any&) {});
    // Possible only now, because the task's id comes with the start.
    followApplyStop(started.first);
}

void DiVaModel::followApplyStop(long long taskId) {
    // Reset for each apply, so that a stop of an earlier one does not suppress the notice.
    m_applyStopping = false;
    Task* task = TaskManager::getInstance()->GetTaskById(taskId);
    // No task under this id means nothing to follow.
    if (!task) return;
    // Stop gives the window back at once; the job holds the tree's items until it ends, so the
    // tree stays disabled meanwhile and says why.
    connect(task, &Task::EmitDataChangesToView, this, [this, taskId] {
        Task* running = TaskManager::getInstance()->GetTaskById(taskId);
        // The signal reports changes of the task in general, so each call has to find out whether
        // this was the first one after an interruption.
        if (!m_applying || m_applyStopping || !running || !running->isInterrupted()) return;
        // Set before the label is changed, so that a further change signal caused by it finds the
        // work done.
        m_applyStopping = true;
        const QString stopping = tr("Make changes permanent... Stopping ...");
        running->setLabel(stopping);
        Console::SendStatus(stopping.toStdString());
    });
}

namespace {
// Text for reports, such as Rename "Fault A". The table is indexed by the numeric action type, so
// its order has to follow the enumeration; the clamp keeps other values inside the four entries.
QString actionText(const AddRemoveDiVaAction& action) {
    static const char* kinds[] = {"Add", "Remove", "Rename", "Change rank"};
    const auto* item = static_cast<const DiVaTreeItem*>(action.item);
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(kinds[std::clamp(int(action.type), 0, 3)]),
                                           item ? item->getName() : QString());
}

// An item can have several actions, so the item alone does not prove that this particular one was
// carried out.
bool wasExecuted(const AddRemoveDiVaActionList& executed, const AddRemoveDiVaAction& action) {
    return std::any_of(executed.actions.begin(), executed.actions.end(),
                       [&](const auto& e) { return e.item == action.item && e.type == action.type; });
}
}  // namespace

// Reports how far a stopped job came, for example after 2 of 5, and lists the actions that were
// not applied. The texts are made first, while the items still exist.
void DiVaModel::endStoppedApply(const AddRemoveDiVaActionList& executed) {
    // What the server stored stays stored; the tree is read again instead of being patched, and
    // stays disabled until it shows what the server holds.
    QStringList unsent;
    for (const auto& a : m_actions->actions)
        if (!wasExecuted(executed, a)) unsent << actionText(a);
    std::string text = "Applying the model changes was stopped after " + std::to_string(executed.actions.size()) + " of " +
                       std::to_string(m_actions->actions.size()) + "; the tree is read again from the server.";
    if (!unsent.isEmpty()) text += " Not applied: " + unsent.join(QStringLiteral(", ")).toStdString();
    Console::SendWarning(text);
    // The cleanup is passed along and runs when the reading has ended, since until then the tree
    // still shows rows from before the apply.
    readAgainAfterApply([this] {
        // Read again or not, nothing stays pending: what was sent must not be sent twice.
        m_actions->actions.clear();
        m_applying = false;
        m_applyStopping = false;
        emit noUnconfirmedChanges();
    });
}

// Compares the actions sent with those carried out, updates the tree for the successful ones and
// reads again the places where one was refused. The job waits during this call.
void DiVaModel::AsnycAddRemoveApplyTaskDone(AddRemoveDiVaActionListPtr list) {
    // A null result is treated as an empty one: each action then counts as not applied.
    if (!list) list = boost::make_shared<AddRemoveDiVaActionList>();
    if (list->stopped) return endStoppedApply(*list);
    ApplyExecutedActions(*list);
    std::set<DiVaItem*> executed;
    // The set allows a quick test by item; wasExecuted then confirms that the type matches too.
    for (const auto& a : list->actions) executed.insert(a.item);
    // Items of refused actions: named in the report, their parents reloaded below so that the
    // tree shows what the server holds.
    QStringList failures;
    std::vector<Id> reloadLinks;
    bool reloadWhole = false;
    for (const auto& a : m_actions->actions) {
        if (executed.contains(a.item) && wasExecuted(*list, a)) continue;
        auto* item = static_cast<DiVaTreeItem*>(a.item);
        failures << actionText(a);
        // The level that lists the nearest stored item is read again (for a new item, the one
        // that lists its stored ancestor): a refusal may come from that ancestor having been
        // unlinked elsewhere, and then reading its own children fails and its row would stay.
        DiVaTreeItem* stored = item;
        while (stored && !stored->link) stored = stored->getParentElementItem();
        // Example: the new item N below stored S, itself below P, was refused. The climb stops at
        // S, and the children of P are read again.
        auto* up = stored ? stored->getParentElementItem() : nullptr;
        // Without a parent the stored item is at the top level, and only a full reload shows that
        // list afresh.
        if (up) reloadLinks.push_back(up->link->getLinkId());
        else reloadWhole = true;
    }
    // Addresses of items that left the tree. They are compared and no longer followed, because the
    // items may be destroyed.
    std::set<DiVaItem*> removed;
    std::vector<FetchableLinkedElementItem*> sortedNodes;
    for (const auto& a : list->actions) {
        // Tested before the pointer is used: with child C and parent P both removed, one of the
        // two actions may refer to an item already gone.
        if (removed.contains(a.item)) continue;
        auto* item = static_cast<DiVaTreeItem*>(a.item);
        switch (a.type) {
        case AddRemoveDiVaAction::Remove: {
            // Children leave with their parent: mark the subtree as gone.
            std::deque<FeatureTreeItem*> queue{item->treeItem()};
            while (!queue.empty()) {
                auto* at = queue.front();
                queue.pop_front();
                if (auto* d = TreeItemToDiVaItem(at)) removed.insert(d);
                for (const auto& c : at->children) queue.push_back(c.get());
            }
            RemoveElement(indexFromItem(item));
            break;
        }
        case AddRemoveDiVaAction::Rename:
            if (a.renamed)
                if (auto element = item->getElement()) emit ElementRenamed(element);
            emitChange(item);
            break;
        case AddRemoveDiVaAction::Add:
            // Sorted nodes that received new children are collected once each, so that five
            // additions below one node cause a single reload.
            if (auto* up = item->getParentElementItem())
                if (auto* sorted = nearestAutoSorted(up))
                    if (std::find(sortedNodes.begin(), sortedNodes.end(), sorted) == sortedNodes.end())
                        sortedNodes.push_back(sorted);
            emitChange(item);
            break;
        default: emitChange(item); break;
        }
    }
    // Sent after the loop, when the tree has its final shape.
    for (auto* node : sortedNodes) {
        const QModelIndex i = indexFromItem(node);
        if (i.isValid()) emit ReloadAutoSortNode(i);
    }
    // Cleared ahead of the reloads below, which replace the items these actions point at.
    m_actions->actions.clear();
    m_applying = false;
    if (!failures.isEmpty()) {
        Console::SendError(("Model changes not applied: " + failures.join(QStringLiteral(", "))).toStdString());
        emit ApplyFailures(failures);
        // One refusal at the top level is enough for a full reload, and that covers the deeper
        // ones too.
        if (reloadWhole) {
            reloadTop();
        } else {
            for (Id link : reloadLinks) {
                // Looked up by id each time, as the previous round may have removed rows.
                const QModelIndex i = ResolveVisible(link);
                if (!i.isValid()) continue;
                // Needed because fetchMore ignores an element that counts as read. If two refusals
                // share a parent, the second round discards the first reading and starts another.
                Unload(i);
                fetchMore(i);
            }
        }
    }
    emit noUnconfirmedChanges();
    emit AllowModification(true);
}

// ---- drag and drop ------------------------------------------------------------------------------------

QStringList DiVaModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

// Keeps the rows that have no ancestor in the selection, because a subtree goes along with its
// root: A, a child of A, and C give A and C. Each pair is compared, so the cost grows with the
// square of the selection.
QModelIndexList DiVaModel::GetTopmostParents(const QModelIndexList& indexes) const {
    QModelIndexList kept;
    for (const auto& i : indexes) {
        bool below = false;
        for (const auto& j : indexes)
            if (j != i && isAParent(j, i)) below = true;
        if (!below) kept << i;
    }
    return kept;
}

// Encodes item pointers for use inside the program. Only the linked items of this tree are taken.
QMimeData* DiVaModel::mimeData(const QModelIndexList& indexes) const {
    auto dragged = boost::make_shared<DragableList>();
    for (const auto& i : GetTopmostParents(indexes)) {
        if (!i.isValid()) continue;
        auto* item = static_cast<FeatureTreeItem*>(i.internalPointer());
        if (item->dragKind() == FetchableLinkedElementItem::kDragKind || item->dragKind() == LinkedFeatureDescItem::kDragKind)
            dragged->push_back(item);
    }
    return Catalog::getInstance()->getDragNDropControler()->Encode(dragged);
}

// Rows of this tree can be reordered among their siblings but not moved below another parent.
// Dropped items no longer take part.
bool DiVaModel::MoveAllowed(const QModelIndex& target, DiVaTreeItem* item) const {
    if (item->dropped) return false;
    auto* parentItem = item->getParentElementItem();
    auto* targetItem = parentItemOf(target);
    // Without this test a feature as the target would look like the top level, since both give a
    // null target item.
    if (target.isValid() && !targetItem) return false;
    return parentItem == targetItem;
}

bool DiVaModel::DropAllowed_Source_Element(const QModelIndex& target, const ClientUtils::Element*) const {
    // Elements may be dropped at the top level.
    if (!target.isValid()) return true;
    auto* targetItem = parentItemOf(target);
    return targetItem && !targetItem->dropped;
}

// Features need a parent element: the top level gives a null target item and is refused.
bool DiVaModel::DropAllowed_Source_FeatureDesc(const QModelIndex& target, const FeatureDescItem*) const {
    auto* targetItem = parentItemOf(target);
    return targetItem && !targetItem->dropped;
}

// Distinguishes items from outside, which become new links, from items of this tree, which are
// only reordered. One unsuitable item refuses the whole drop; an empty list has nothing to object
// to.
bool DiVaModel::DropAllowed(const QModelIndex& target, const DragablePListPtr& drags) const {
    if (!drags || drags->empty()) return true;
    for (auto* dragged : *drags) {
        if (dragged->dragKind() == FeatureTreeItem::kDragKind) {
            if (auto* element = dynamic_cast<FetchableElementItem*>(dragged)) {
                if (!DropAllowed_Source_Element(target, element->element.get()))
                    return false;
            } else if (auto* feature = dynamic_cast<FeatureDescItem*>(dragged)) {
                if (!DropAllowed_Source_FeatureDesc(target, feature)) return false;
            } else {
                return false;
            }
        } else if (dragged->dragKind() == FetchableLinkedElementItem::kDragKind ||
                   dragged->dragKind() == LinkedFeatureDescItem::kDragKind) {
            auto* item = TreeItemToDiVaItem(dynamic_cast<FeatureTreeItem*>(dragged));
            if (!item || !MoveAllowed(target, item)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Compares ids, not pointers, as the dragged item comes from another tree with records of its own.
// It applies only to items from outside and only to direct children of the target; the same
// element may well be linked elsewhere.
bool DiVaModel::DroppedAlready(FetchableLinkedElementItem* target, Dragable* dragged) const {
    const auto& list = target ? target->children : m_topItems;
    for (const auto& child : list) {
        if (auto* e = dynamic_cast<FetchableLinkedElementItem*>(child.get())) {
            auto* d = dynamic_cast<FetchableElementItem*>(dragged);
            if (d && d->dragKind() == FeatureTreeItem::kDragKind && d->element && e->element &&
                d->element->getId() == e->element->getId())
                return true;
        } else if (auto* f = dynamic_cast<LinkedFeatureDescItem*>(child.get())) {
            auto* d = dynamic_cast<FeatureDescItem*>(dragged);
            if (d && d->dragKind() == FeatureTreeItem::kDragKind && d->feature && f->feature &&
                d->feature->getGeometryId() == f->feature->getGeometryId())
                return true;
        }
    }
    return false;
}

void DiVaModel::highlightDropables(DragablePListPtr drags) {
    // The announcement of a new layout makes the views draw their rows again.
    m_highlightDrags = std::move(drags);
    emit layoutChanged();
}

void DiVaModel::DisableHighlight() {
    m_highlightDrags.reset();
    emit layoutChanged();
}

// Sorts out three cases: items from outside go to dropOutside, rows of this tree go to dropMove,
// and outside items for an unread target are kept until its children arrive.
bool DiVaModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
    // Done first, so that the highlighting ends however the drop turns out.
    DisableHighlight();
    if (action == Qt::IgnoreAction) return true;
    try {
        auto drags = Catalog::getInstance()->getDragNDropControler()->Decode(data);
        if (drags->empty()) return true;
        if (!DropAllowed(parent, drags)) return false;
        if (canFetchMore(parent)) fetchMore(parent);
        // The first item decides the way for the whole list.
        const bool outside = drags->front()->dragKind() == FeatureTreeItem::kDragKind;
        auto* waiting = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(parent));
        // Asked again after fetchMore, which only starts the reading: the rows are not there yet
        // when it returns.
        if (canFetchMore(parent) && outside && waiting && waiting->link && m_childFetches.contains(waiting->getLinkId())) {
            // The children are still being read (a task): rows dropped now would mix with them,
            // so the dropped records are added once the children came.
            PendingDrop drop{row, {}};
            // The dragged items belong to another tree and may be gone before the answer comes.
            // New items that hold only the shared records are kept instead.
            for (auto* d : *drags) {
                if (auto* e = dynamic_cast<FetchableElementItem*>(d)) {
                    drop.items.push_back(boost::make_shared<FetchableElementItem>(nullptr, 0, e->element));
                } else if (auto* f = dynamic_cast<FeatureDescItem*>(d)) {
                    auto copy = boost::make_shared<FeatureDescItem>();
                    copy->feature = f->feature;
                    drop.items.push_back(copy);
                }
            }
            m_pendingDrops[waiting->getLinkId()].push_back(std::move(drop));
            return true;
        }
        if (canFetchMore(parent)) {
            // A move waits for nothing: the moved rows may go meanwhile.
            Console::SendWarning("Drop refused: the children of " + indexToItem(parent)->getName().toStdString() +
                                 " are still being read. Drop again once they show.");
            return false;
        }
        if (outside) return dropOutside(*drags, row, parent);
        return dropMove(*drags, row, parent);
    } catch (const std::exception& e) {
        // A failure is reported here and not passed on to Qt's drop handling.
        Console::SendWarning(std::string("Drop operation failed. Message: ") + e.what());
    } catch (...) {
        Console::SendWarning("Drop operation failed. Unknown reason.");
    }
    return true;
}

// Creates unstored items for the dropped ones, queues an addition for each and makes room in the
// ranks of the siblings that follow.
bool DiVaModel::dropOutside(const DragableList& drags, int row, const QModelIndex& parent) {
    auto* target = parentItemOf(parent);
    DragableList kept;
    for (auto* d : drags) {
        // Duplicates are skipped one by one, with a message, and the others are still added.
        if (DroppedAlready(target, d)) {
            QString name;
            if (auto* tree = dynamic_cast<FeatureTreeItem*>(d)) name = tree->data(0, Qt::DisplayRole).toString();
            Console::Send(("Item " + name + " already exists for parent.").toStdString());
            continue;
        }
        kept.push_back(d);
    }
    if (kept.empty()) return true;
    auto& list = siblingsOf(target);
    const int d = int(kept.size());
    const int count = int(list.size());
    // Qt passes -1 for a drop onto the parent itself; that and a row beyond the end both mean
    // appending.
    const int g = row < 0 || row > count ? count : row;
    // The first new rank follows that of the row above, or is 0 at the top. With ranks 0, 1, 2 and
    // a drop of two items at row 1, b is 1 and the new items get 1 and 2.
    const std::int64_t b = g == 0 ? 0 : TreeItemToDiVaItem(list[size_t(g - 1)].get())->siblingRank + 1;
    // Announces the places of all new rows before the first one is inserted; the end is announced
    // when list, rows and ranks are consistent again.
    beginInsertRows(parent, g, g + d - 1);
    for (int k = 0; k < d; ++k) {
        boost::shared_ptr<FeatureTreeItem> made;
        if (auto* e = dynamic_cast<FetchableElementItem*>(kept[size_t(k)]))
            made = boost::make_shared<FetchableLinkedElementItem>(target, g + k, e->element, b + k);
        else if (auto* f = dynamic_cast<FeatureDescItem*>(kept[size_t(k)]))
            made = boost::make_shared<LinkedFeatureDescItem>(target, g + k, f->feature, b + k);
        else
            continue;
        list.insert(list.begin() + g + k, made);
        // Queued in the order of the rows; the rank is stored in the item.
        addAction(AddRemoveDiVaAction::Add, TreeItemToDiVaItem(made.get()));
    }
    renumber(list);
    if (g != count) {
        auto* first = TreeItemToDiVaItem(list[size_t(g + d)].get());
        // Continues the example: the next sibling has rank 1 but needs 3, so the shift is 1 + 2 -
        // 1 = 2 and the old ranks 1, 2 become 3, 4. With a rank of 10 there the result is -7, the
        // gap is large enough and nothing changes.
        const std::int64_t shift = b + d - first->siblingRank;
        if (shift > 0)
            for (std::size_t i = size_t(g + d); i < list.size(); ++i) {
                auto* later = TreeItemToDiVaItem(list[i].get());
                later->siblingRank += shift;
                // Only siblings that the server holds need a rank change, and one action per item
                // is enough. Unstored ones take their rank along with their addition.
                if (later->link && !later->dropped && !ItemAlreadyActioned(later, AddRemoveDiVaAction::ChangeSiblingRank))
                    addAction(AddRemoveDiVaAction::ChangeSiblingRank, later);
            }
    }
    endInsertRows();
    emit unconfirmedChanges();
    emit layoutChanged();
    if (target) emitChangeUpToRoot(target);
    Console::Send(std::to_string(d) + " item(s) added.");
    return true;
}

// Reorders rows below one parent and adjusts the ranks. Only the order is changed, so no links are
// added or removed.
bool DiVaModel::dropMove(const DragableList& drags, int row, const QModelIndex& parent) {
    auto* target = parentItemOf(parent);
    auto& list = siblingsOf(target);
    const int count = int(list.size());
    // The target is a gap between rows: c means in front of row c, and the end of the list if the
    // row is out of range.
    const int c = row < 0 || row > count ? count : row;
    std::vector<DiVaTreeItem*> items;
    for (auto* d : drags) items.push_back(TreeItemToDiVaItem(dynamic_cast<FeatureTreeItem*>(d)));
    for (auto* item : items) {
        const int r = item->treeItem()->row;
        // Row 2 dropped into gap 2 or gap 3 stays where it is. If this holds for one of the items,
        // the whole move is refused before anything has changed.
        if (r == c || r == c - 1) return false;
    }
    std::sort(items.begin(), items.end(), [](auto* x, auto* y) { return x->treeItem()->row < y->treeItem()->row; });
    // Items above the target row go first, top down; those below it last, bottom up.
    auto firstBelow = std::find_if(items.begin(), items.end(), [c](auto* x) { return x->treeItem()->row > c; });
    // Example with rows A to E at ranks 0 to 4, moving A and E into gap 2: A goes first and gives
    // B A C D E with A at rank 2, then E goes right after it. The result is B A E C D with ranks 1
    // to 5.
    std::reverse(firstBelow, items.end());
    std::int64_t n = c == 0 ? 0 : TreeItemToDiVaItem(list[size_t(c - 1)].get())->siblingRank + 1;
    auto markRank = [this](DiVaTreeItem* x) {
        if (x->link && !x->dropped && !ItemAlreadyActioned(x, AddRemoveDiVaAction::ChangeSiblingRank))
            addAction(AddRemoveDiVaAction::ChangeSiblingRank, x);
    };
    int insertAt = c;
    for (auto* item : items) {
        // Read anew for each item, because the preceding move has renumbered the list.
        const int f = item->treeItem()->row;
        // Taking out a row above the gap moves the gap up by one: from row 0 into gap 2 the item
        // ends at row 1.
        const int h = f < insertAt ? insertAt - 1 : insertAt;
        // Qt expects the target as counted before the row is taken out, hence insertAt and not h.
        beginMoveRows(parent, f, f, parent, insertAt);
        // Holds the item while it is in neither place; without this pointer the erase could
        // destroy it.
        auto keep = list[size_t(f)];
        list.erase(list.begin() + f);
        list.insert(list.begin() + h, keep);
        renumber(list);
        item->siblingRank = n;
        markRank(item);
        if (h + 1 < int(list.size())) {
            // Raises the following ranks just enough for the next sibling to lie above n: with n
            // at 2 and a next rank of 2 the shift is 1. If the next rank is higher already, the
            // ranks stay.
            const std::int64_t shift = n - TreeItemToDiVaItem(list[size_t(h + 1)].get())->siblingRank + 1;
            if (shift > 0)
                for (std::size_t i = size_t(h + 1); i < list.size(); ++i) {
                    auto* later = TreeItemToDiVaItem(list[i].get());
                    later->siblingRank += shift;
                    markRank(later);
                }
        }
        endMoveRows();
        // The next item goes right after this one.
        insertAt = h + 1;
        n = n + 1;
    }
    emit unconfirmedChanges();
    emit layoutChanged();
    return true;
}

// ---- sorting and outside updates ----------------------------------------------------------------------

const AutoSortCriteria* DiVaModel::GetAutoSort(Id linkId) const {
    // Returns null for a node without criteria. The pointer leads into the map, so it should not
    // be kept beyond a reload or a removal of the criteria.
    auto it = m_autoSortCriteria.find(linkId);
    return it == m_autoSortCriteria.end() ? nullptr : &it->second;
}

// Sets flag and criteria together in the tree on screen, without queuing a pending action. The
// flag governs dragging and the icon, the map supplies the details.
void DiVaModel::SetAutoSort(const QModelIndex& index, AutoSortCriteria criteria) {
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index));
    if (!element) return;
    element->autoSortEnabled = true;
    m_autoSortCriteria[element->getLinkId()] = std::move(criteria);
    emit dataChanged(index, index);
}

// Removes flag and criteria together; one without the other would show a sort icon that has no
// settings behind it.
void DiVaModel::RemoveAutoSort(const QModelIndex& index) {
    auto* element = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index));
    if (!element) return;
    element->autoSortEnabled = false;
    m_autoSortCriteria.erase(element->getLinkId());
    emit dataChanged(index, index);
}

// Looks only at the ancestors, not at the item itself, unlike nearestAutoSorted. The sorted node
// can thus be moved while its descendants cannot.
bool DiVaModel::IsAutoSortEnabledInPath(const QModelIndex& index) const {
    auto* item = indexToItem(index);
    if (!item) return false;
    for (auto* up = item->getParentElementItem(); up; up = up->getParentElementItem())
        if (up->autoSortEnabled) return true;
    return false;
}

// Sorts one level by name and makes the positions the new ranks. An invalid index means the top
// level, while an index that is no element does nothing.
void DiVaModel::SortChildrenByName(const QModelIndex& index) {
    const bool caseSensitive = Catalog::getInstance()->getSortCaseSensitive();
    FetchableLinkedElementItem* node = nullptr;
    if (index.isValid()) {
        node = dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index));
        if (!node) return;
    }
    auto& list = siblingsOf(node);
    // Views save their selection and expanded nodes at this signal, so it has to come before the
    // list changes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::sort(list.begin(), list.end(), [caseSensitive](const auto& a, const auto& b) {
        const QString x = TreeItemToDiVaItem(a.get())->getName(), y = TreeItemToDiVaItem(b.get())->getName();
        return caseSensitive ? x < y : x.toLower() < y.toLower();
    });
    QModelIndexList from, to;
    bool added = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto* tree = list[i].get();
        auto* item = TreeItemToDiVaItem(tree);
        if (tree->row != int(i)) {
            // Old and new places are noted as pairs before the stored row is overwritten, because
            // the old row is known only from the item.
            from << createIndex(tree->row, 0, tree);
            to << createIndex(int(i), 0, tree);
            tree->row = int(i);
        }
        item->siblingRank = std::int64_t(i);
        // Compares with the rank the server holds. If the link has 2 and the item lands at 0, a
        // change is queued; if a later sort puts it back at 2, that change is withdrawn. Unstored
        // items also go to the other branch, as they need no rank change.
        if (item->link && std::int64_t(i) != item->link->getSiblingRank()) {
            if (!ItemAlreadyActioned(item, AddRemoveDiVaAction::ChangeSiblingRank)) {
                addAction(AddRemoveDiVaAction::ChangeSiblingRank, item);
                added = true;
            }
        } else {
            auto& actions = m_actions->actions;
            actions.erase(std::remove_if(actions.begin(), actions.end(),
                                         [&](const AddRemoveDiVaAction& a) {
                                             return a.item == item && a.type == AddRemoveDiVaAction::ChangeSiblingRank;
                                         }),
                          actions.end());
        }
    }
    // Moves the indexes kept by the views over to the new rows; otherwise the selection would stay
    // at the old positions and mark other items.
    changePersistentIndexList(from, to);
    // When nothing was added but other actions remain pending, neither signal is sent, since that
    // state has not changed.
    if (added) emit unconfirmedChanges();
    else if (m_actions->actions.empty()) emit noUnconfirmedChanges();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A node that is not loaded shows nothing to reload, so it is passed over.
void DiVaModel::EmitReloadAutoSortNodeById(Id linkId) {
    const QModelIndex i = ResolveVisible(linkId);
    if (i.isValid()) emit ReloadAutoSortNode(i);
}

void DiVaModel::ElementRenamedAutoSort(ElementPtr element) {
    if (!element) return;
    auto it = m_elementSortDependencies.find(element->getId());
    if (it == m_elementSortDependencies.end()) return;
    // Copied, because a listener may reload the node at once and thereby change the registrations
    // during the loop.
    const auto links = it->second;
    for (Id link : links) {
        EmitReloadAutoSortNodeById(link);
    }
}

void DiVaModel::DivaProperyValueUpdated(long nodeId, long) {
    ++propertyValueUpdates;
    // Property values belong to a link, so the search goes by link id and finds at most one sorted
    // node.
    auto it = m_nodeSortAncestors.find(nodeId);
    if (it == m_nodeSortAncestors.end()) return;
    EmitReloadAutoSortNodeById(it->second);
}

void DiVaModel::PropertyChanged(const std::string& oldName, const std::string& newName) {
    // The links are collected first and signalled afterwards, because a listener may change the
    // criteria while they are being iterated.
    std::vector<Id> links;
    for (const auto& [link, criteria] : m_autoSortCriteria)
        if (criteria.kind == AutoSortCriteria::ObjectProperty &&
            (criteria.attributeName == oldName || (!newName.empty() && criteria.attributeName == newName)))
            links.push_back(link);
    for (Id link : links) {
        EmitReloadAutoSortNodeById(link);
    }
}

void DiVaModel::FeatureAttributeUpdated(long featureId) {
    auto it = m_featureSortDependencies.find(featureId);
    if (it == m_featureSortDependencies.end()) return;
    // A copy for the same reason as in ElementRenamedAutoSort: the reload can change the set.
    const auto links = it->second;
    for (Id link : links) {
        EmitReloadAutoSortNodeById(link);
    }
}

void DiVaModel::DynamicColorScaleUpdated(long id) {
    // Nodes sorted by this theme are collected before the first signal, as in PropertyChanged.
    std::vector<Id> links;
    for (const auto& [link, criteria] : m_autoSortCriteria)
        if (criteria.kind == AutoSortCriteria::DynamicColorScale && criteria.dynamicColorScaleId == id) links.push_back(link);
    for (Id link : links) {
        EmitReloadAutoSortNodeById(link);
    }
}

void DiVaModel::DynamicColorScaleDeleted(long) {}

// Walks the loaded rows and gives the new name to each place of this geometry. The loop has no
// upper bound of its own: index returns an invalid index behind the last row.
void DiVaModel::RenameFetchedFeatures(long geometryId, const std::string& newName, const QModelIndex& parent) {
    for (int row = 0;; ++row) {
        const QModelIndex i = index(row, 0, parent);
        if (!i.isValid()) return;
        if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(indexToItem(i))) {
            // The record may be shared with other holders, which then see the name as well; the
            // signal covers only this row.
            if (feature->feature && feature->feature->geometryId == geometryId) {
                feature->feature->name = newName;
                emit dataChanged(i, i);
            }
        } else {
            // Only elements can have rows below them, so the recursion skips features.
            RenameFetchedFeatures(geometryId, newName, i);
        }
    }
}

void DiVaModel::StartGetSliceTask(QModelIndex index, OutputImageParametersPtr outputImageParams,
                                  OutputShapeParametersPtr outputShapeParams, BoreHoleImageParametersPtr boreholeParams,
                                  SectionImageParametersPtr sectionParams, MapImageParametersPtr mapParams, bool openFiles) {
    SliceJobRequest request;
    request.image = std::move(outputImageParams);
    request.shape = std::move(outputShapeParams);
    request.borehole = std::move(boreholeParams);
    request.section = std::move(sectionParams);
    request.map = std::move(mapParams);
    request.openResults = openFiles;
    // The records carry the node's key; the index plays no further part.
    (void)index;
    ::KYR::ClientGUI::StartGetSliceTask(request);
}

// Names the subtree by the link id of its root element. An invalid index or a feature leaves the
// 0, which elsewhere stands for the root of the tree.
DiVaKey DiVaModel::getDiVaKey(const QModelIndex& index) const {
    DiVaKey key;
    key.csRootScale = -1;
    key.subtreeRootElement = 0;
    if (auto* element = index.isValid() ? dynamic_cast<FetchableLinkedElementItem*>(indexToItem(index)) : nullptr)
        key.subtreeRootElement = element->getLinkId();
    return key;
}

// Brings name and owner into the loaded items that hold a separate copy of this element.
void DiVaModel::UpdateFetchedElementPtrs(ElementPtr element) {
    if (!element) return;
    std::deque<FeatureTreeItem*> queue;
    for (const auto& top : m_topItems) queue.push_back(top.get());
    while (!queue.empty()) {
        auto* item = queue.front();
        queue.pop_front();
        if (auto* e = dynamic_cast<FetchableLinkedElementItem*>(item)) {
            // An item that shares the very same record already has the new values and is passed
            // over. The element can be linked in several places, so the search goes on after a
            // hit.
            if (e->element && e->element->getId() == element->getId() && e->element.get() != element.get()) {
                e->element->name = element->getName();
                e->element->ownerId = element->getOwnerId();
                emitChange(e);
            }
            for (const auto& child : e->children) queue.push_back(child.get());
        }
    }
}

// ---- check states ------------------------------------------------------------------------------------

void DiVaModel::setCheckRecursive(const QModelIndex& index, int state) {
    auto* item = indexToItem(index);
    if (auto* element = dynamic_cast<FetchableLinkedElementItem*>(item)) {
        // The item's own stored state, not the one derived from children. It is what
        // dropPendingCheck restores if the children cannot be read.
        const int before = element->CheckableItem::checkState();
        element->CheckableItem::setCheckState(state);
        if (canFetchMore(index) && element->link) {
            // The children are read as a task: the check reaches them when they come.
            const auto [pending, fresh] = m_pendingChecks.try_emplace(element->getLinkId(), PendingCheck{state, before});
            // A second click during the reading replaces the wanted state but keeps the state from
            // before the first: unchecked, then checked, then unchecked waits with unchecked and
            // can still go back to the start.
            if (!fresh) pending->second.state = state;
            fetchMore(index);
        } else {
            for (int r = 0; r < rowCount(index); ++r) setCheckRecursive(this->index(r, 0, index), state);
        }
    } else if (auto* feature = dynamic_cast<LinkedFeatureDescItem*>(item)) {
        // Set on this item first; the walk below then finds the other places of the same geometry.
        feature->setCheckState(state);
        // Every other place of the same geometry in this tree follows, and so does the data tree.
        SetCheckedByGeometryId(long(feature->getTargetId()), state != Qt::Unchecked, nullptr);
        try {
            if (auto* selection = Catalog::getInstance()->getFeatureSelectionModel())
                selection->SetCheckedByGeometryId(long(feature->getTargetId()), state != Qt::Unchecked, this);
        } catch (const std::exception& e) {
            Console::SendDebug(std::string("DiVaModel: the data tree did not follow. Message: ") + e.what());
        }
    }
    emit dataChanged(index, index, {Qt::CheckStateRole});
}

bool DiVaModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !indexToItem(index)) return false;
    // Everything except unchecked is taken as checked, so a click never stores the partial state,
    // which only results from children.
    setCheckRecursive(index, value.toInt() == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
    // The ancestors derive their state from this item and have to be drawn again.
    for (auto* up = indexToItem(index)->getParentElementItem(); up; up = up->getParentElementItem()) emitChange(up);
    return true;
}

void DiVaModel::SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender) {
    // Ignores the echo of a change that this model itself has sent out.
    if (sender == this) return;
    std::deque<FeatureTreeItem*> queue;
    for (const auto& top : m_topItems) queue.push_back(top.get());
    while (!queue.empty()) {
        auto* item = queue.front();
        queue.pop_front();
        if (auto* f = dynamic_cast<LinkedFeatureDescItem*>(item)) {
            if (f->feature && f->feature->getGeometryId() == geometryId) {
                f->setChecked(checked);
                // The same geometry may be linked below several parents, and each of those
                // branches has to show the new state.
                emitChangeUpToRoot(f);
            }
        }
        // Only loaded items are reached. A feature read later takes its state from the data tree
        // when it is created.
        for (const auto& child : item->children) queue.push_back(child.get());
    }
}

}  // namespace KYR::ClientGUI
