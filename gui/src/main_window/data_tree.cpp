/*
 * Holds the tree of users, groups, feature classes and features, with its Qt model, filter proxy,
 * text search and view. Features are loaded on demand: a class starts with a placeholder row, a
 * pool thread reads the list, and the answer swaps the rows on the GUI thread. Administration
 * calls follow the same path, working on copied names and ids and finding their rows again
 * afterwards, because the tree may change meanwhile. The view reaches items through the proxy,
 * remembers the row a menu was opened on, and keeps a menu entry disabled while its call runs.
 */
#include "kyr_gui/main_window/data_tree.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/gui_thread.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <locale>
#include <optional>
#include <set>
#include <random>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

namespace DataTree {

// ---- items ------------------------------------------------------------------------------------

Item::Item(QString text, Item* parent, bool expandable)
    : m_parent(parent), m_text(std::move(text)), m_expandable(expandable) {}
Item::~Item() = default;

// The defaults let a row pass both filters. The proxy drops everything below a rejected row, so
// rows such as the headlines have to pass for their children to be seen.
bool Item::acceptsLinkedFilter(bool) const { return true; }
bool Item::acceptsLockFilter(int) const { return true; }

// Only column 0 has content here, and an icon only if one was set; item classes with lock or link
// columns override this.
QVariant Item::data(int column, int role) const {
    if (column != 0) return QVariant();
    if (role == Qt::DisplayRole) return m_text;
    if (role == Qt::DecorationRole && m_icon) return *m_icon;
    return QVariant();
}

// Compares pointers, not texts, and walks the children one by one; -1 means the item is not a
// child of this one. Rows are not stored in the items, so they stay right after a sibling is
// removed.
int Item::rowOf(const Item* child) const {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child) return int(i);
    return -1;
}

// Takes ownership and returns a plain pointer that stays valid while the list grows, because the
// list holds pointers to the items and not the items themselves. No signal is sent: a caller
// changing a tree that is on show has to announce the row to the model's views.
Item* Item::appendChild(std::unique_ptr<Item> child) {
    child->setParent(this);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// The item that was in the row is destroyed here, so its row and parent have to be read before the
// call. A row outside the list, -1 included, makes at() throw.
void Item::replaceChild(int row, std::unique_ptr<Item> replacement) {
    replacement->setParent(this);
    m_children.at(size_t(row)) = std::move(replacement);
}

// Destroys the child with everything below it. The row is not checked and must lie in 0 to
// childCount() - 1.
void Item::removeChild(int row) { m_children.erase(m_children.begin() + row); }

// Kind 0 stands for users and 1 for groups, the same numbers that OwnerItem carries and the
// context menu reads.
OwnerHeadline::OwnerHeadline(QString text, int kind, Item* parent) : Item(std::move(text), parent, true), m_kind(kind) {
    setIcon(QIcon(kind == 0 ? QStringLiteral(":/images/resources/user.png") : QStringLiteral(":/images/resources/group.png")));
}

OwnerItem::OwnerItem(const std::string& name, int kind, bool expandable, Item* parent)
    : Item(ToQString(name), parent, expandable), m_kind(kind) {
    // Classes do not hang on the owner directly but on this node, which gives the path headline,
    // owner, "Feature Classes", class, feature. The pointer is kept because featureClassItems()
    // and setup() go through it.
    auto node = std::make_unique<Item>(QStringLiteral("Feature Classes"), this, true);
    node->setIcon(QIcon(QStringLiteral(":/images/resources/table_multiple.png")));
    m_featureClassNode = appendChild(std::move(node));
}

// An owner shows under the lock filter as soon as one of its classes passes; an owner without
// classes is hidden by it.
bool OwnerItem::acceptsLockFilter(int stateMask) const {
    for (auto* cls : featureClassItems())
        if (cls->acceptsLockFilter(stateMask)) return true;
    return false;
}

QVariant OwnerItem::data(int column, int role) const {
    if (column == 0 && role == Qt::DecorationRole)
        return QIcon(m_kind == 0 ? QStringLiteral(":/images/resources/user.png") : QStringLiteral(":/images/resources/group.png"));
    if (column == 0 && role == Qt::DisplayRole) return text();
    return QVariant();
}

// Returns plain pointers into the tree, good only until rows are removed or the model is reset.
std::vector<FeatureClassItem*> OwnerItem::featureClassItems() const {
    std::vector<FeatureClassItem*> items;
    for (int i = 0; i < m_featureClassNode->childCount(); ++i)
        if (auto* cls = dynamic_cast<FeatureClassItem*>(m_featureClassNode->child(i))) items.push_back(cls);
    return items;
}

// The LoadingItem gives the class a child before anything is read, so the view draws an expander;
// opening it makes the view ask canFetchMore() and fetchMore().
FeatureClassItem::FeatureClassItem(const FeatureClassDesc& featureClass, Item* parent)
    : FetchableItem(ToQString(featureClass.getName()), parent, true), classDesc(featureClass) {
    appendChild(std::make_unique<LoadingItem>(this));
}

// A class not loaded yet passes, since the lock states of its features are unknown. Once loaded,
// one feature whose state is in the mask is enough, and a loaded class with no features is hidden.
bool FeatureClassItem::acceptsLockFilter(int stateMask) const {
    if (!features) return true;
    return std::any_of(features->begin(), features->end(),
                       [&](const auto& f) { return f && (stateMask & f->lockState) != 0; });
}

QVariant FeatureClassItem::data(int column, int role) const {
    if (role == Qt::ToolTipRole) return QStringLiteral("Feature Class %1").arg(ToQString(classDesc.getName()));
    if (column != 0) return QVariant();
    if (role == Qt::DisplayRole) return text();
    if (role == Qt::DecorationRole) {
        QString path = GeometryType2FolderIconPath(classDesc.getGeomtype());
        if (path.isEmpty()) path = QStringLiteral(":/images/resources/link_error.png");
        return QIcon(path);
    }
    return QVariant();
}

// Reads the class over the calling thread's own connection and touches no item, which is why it
// can run on a pool thread with copies. Features created after the viewed commit are left out: if
// the server lists ids 1, 2 and 3 and 3 came later, the result holds 1 and 2. A missing answer
// throws, so it is not mistaken for an empty class.
AssignableFeatureDescListPtr FeatureClassItem::load(const FeatureClassDesc& featureClass, Id viewed) {
    auto connection = Catalog::getInstance()->getThreadConnection();
    auto listed = connection->ListAllFeatures(featureClass);
    if (!listed) throw ex::KYRRuntimeException("No answer", 1);
    // At an older active commit the class holds the features that commit held.
    std::set<Id> later;
    const auto created = Catalog::featuresAfterCommit(*connection, viewed);
    for (const auto& f : *created)
        if (f) later.insert(f->getGeometryId());
    auto list = makeList<AssignableFeatureDesc>();
    for (const auto& f : *listed) {
        if (!f || later.contains(f->getGeometryId())) continue;
        boost::shared_ptr<AssignableFeatureDesc> a(new AssignableFeatureDesc);
        // Copies only the FeatureDesc part into a fresh object. The assigned flag is taken over
        // separately and only when the listed object carries one; otherwise it keeps its initial
        // value. The tree thus has objects of its own that it can change after an unlock or
        // unlink.
        static_cast<FeatureDesc&>(*a) = *f;
        if (auto* assignable = dynamic_cast<const AssignableFeatureDesc*>(f.get())) a->assigned = assignable->assigned;
        list->push_back(a);
    }
    return list;
}

void FeatureClassItem::fetch() {
    try {
        // The commit is read before loading and stored with the list, so that
        // fetchedAtAnotherCommit() notices a change made while the load ran.
        const Id viewed = Catalog::getInstance()->viewedCommitKey();
        fetched = load(classDesc, viewed);
        fetchedCommit = viewed;
    } catch (const std::exception& e) {
        Console::SendError("An error occurred while loading Features from class " + classDesc.getFullName() +
                           ". Message: " + e.what());
        // An empty `fetched` is the sign of a failed load; the callers see no exception, only the
        // logged error.
        fetched.reset();
    }
}

bool FeatureClassItem::fetchedAtAnotherCommit() const {
    return fetched && fetchedCommit != Catalog::getInstance()->viewedCommitKey();
}

// Moves a fetched list into `features` and builds one row for each entry. Without a new list the
// rows are rebuilt from the previous one; without either the class ends up with no rows. The model
// has to announce the change around this call, as emitInsertedItems() does.
void FeatureClassItem::createChildren() {
    clearChildren();
    if (fetched) features = fetched;
    fetched.reset();
    if (!features) return;
    for (const auto& f : *features) appendChild(std::make_unique<FeatureItem>(f, this));
}

// The name is read before `f` is moved away: the base class is initialised ahead of the member,
// whatever the spelling order suggests.
FeatureItem::FeatureItem(boost::shared_ptr<AssignableFeatureDesc> f, Item* parent)
    : Item(f ? ToQString(f->getName()) : QString(), parent, false), feature(std::move(f)) {}

// A row without a feature passes both filters. The lock state is tested as a bit of the mask, so
// several states can be let through at once.
bool FeatureItem::acceptsLinkedFilter(bool linked) const { return !feature || isLinked() == linked; }
bool FeatureItem::acceptsLockFilter(int stateMask) const { return !feature || (stateMask & feature->lockState) != 0; }

// The columns are name, lock and link. A missing feature counts as not locked. The geometry type
// is known to the class and not to the feature, so the name's icon needs the parent to be a
// FeatureClassItem and is left out otherwise.
QVariant FeatureItem::data(int column, int role) const {
    const int lock = feature ? feature->lockState : LOCK_NONE;
    const auto* cls = dynamic_cast<const FeatureClassItem*>(parent());
    switch (column) {
    case 0:
        if (role == Qt::DisplayRole) return text();
        if (role == Qt::ToolTipRole) return QStringLiteral("Feature %1").arg(text());
        if (role == Qt::DecorationRole && cls) return QIcon(GeometryType2IconPath(cls->classDesc.getGeomtype()));
        return QVariant();
    case 1:
        if (role == Qt::ToolTipRole)
            return lock == LOCK_LOCKED   ? QStringLiteral("Feature is locked")
                   : lock == LOCK_PARTLY ? QStringLiteral("Part(s) of the Feature are locked")
                                         : QStringLiteral("Feature is not locked");
        if (role == Qt::DecorationRole && lock == LOCK_LOCKED) return QIcon(QStringLiteral(":/images/resources/lock.png"));
        if (role == Qt::DecorationRole && lock == LOCK_PARTLY) return QIcon(QStringLiteral(":/images/resources/lock_part.png"));
        return QVariant();
    case 2:
        if (role == Qt::ToolTipRole) return isLinked() ? QStringLiteral("Feature is linked") : QStringLiteral("Feature is not linked");
        if (role == Qt::DecorationRole && isLinked()) return QIcon(QStringLiteral(":/images/resources/feature_linked.png"));
        return QVariant();
    default:
        if (role == Qt::ToolTipRole) return QStringLiteral("Feature %1").arg(text());
        return QVariant();
    }
}

// The two headlines are fixed rows, users at 0 and groups at 1; the rest of the model reaches them
// through the stored pointers.
RootNode::RootNode() : Item(QString(), nullptr, true) {
    usersHeadline = static_cast<OwnerHeadline*>(appendChild(std::make_unique<OwnerHeadline>(QStringLiteral("Users"), 0, this)));
    groupsHeadline = static_cast<OwnerHeadline*>(appendChild(std::make_unique<OwnerHeadline>(QStringLiteral("Groups"), 1, this)));
}

// Users come before groups, so a search by name alone that runs over this list meets a user before
// a group of the same name.
std::vector<OwnerItem*> RootNode::ownerItems() const {
    std::vector<OwnerItem*> owners;
    for (const Item* headline : {static_cast<const Item*>(usersHeadline), static_cast<const Item*>(groupsHeadline)})
        for (int i = 0; i < headline->childCount(); ++i)
            if (auto* owner = dynamic_cast<OwnerItem*>(headline->child(i))) owners.push_back(owner);
    return owners;
}

}  // namespace DataTree

using namespace DataTree;

// ---- the model ----------------------------------------------------------------------------------

KYRDataTreeModel::KYRDataTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
// Views and callbacks use the model on the GUI thread, so its destruction is bound to that thread
// too.
KYRDataTreeModel::~KYRDataTreeModel() { KYR_ASSERT_GUI_THREAD("~KYRDataTreeModel"); }

bool KYRDataTreeModel::hasIndex(int row, int, const QModelIndex& parent) const {
    const Item* item = parent.isValid() ? indexToItem(parent) : &m_root;
    return item && row >= 0 && row < item->childCount();
}

// The item's address is stored in the index, and the three cells of a row share it. An invalid
// parent stands for the root, which has no index of its own.
QModelIndex KYRDataTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Item* item = parent.isValid() ? indexToItem(parent) : &m_root;
    if (!hasIndex(row, column, parent)) return QModelIndex();
    return createIndex(row, column, item->child(row));
}

// The root is recognised by having no parent. For a headline the parent is the root, so the answer
// is the invalid index. Parents are reported in column 0, where the children hang.
QModelIndex KYRDataTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return QModelIndex();
    Item* p = indexToItem(index)->parent();
    if (!p || !p->parent()) return QModelIndex();
    return createIndex(p->parent()->rowOf(p), 0, p);
}

int KYRDataTreeModel::rowCount(const QModelIndex& parent) const {
    const Item* item = parent.isValid() ? indexToItem(parent) : &m_root;
    return item ? item->childCount() : 0;
}

int KYRDataTreeModel::columnCount(const QModelIndex&) const { return 3; }

bool KYRDataTreeModel::hasChildren(const QModelIndex& parent) const {
    return parent.isValid() ? rowCount(parent) > 0 : m_root.childCount() > 0;
}

// An invalid index ends at the root with column -1, for which Item::data() gives an empty value.
QVariant KYRDataTreeModel::data(const QModelIndex& index, int role) const {
    const Item* item = index.isValid() ? indexToItem(index) : &m_root;
    return item ? item->data(index.column(), role) : QVariant();
}

bool KYRDataTreeModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

QVariant KYRDataTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return tr("Data");
    case 1: return tr("Locks");
    case 2: return tr("Linked");
    default: return QVariant();
    }
}

Qt::ItemFlags KYRDataTreeModel::flags(const QModelIndex&) const { return Qt::ItemIsSelectable | Qt::ItemIsEnabled; }

// This stays true while a class is loading; the second request is turned away by the `fetching`
// flag in fetchAll_impl().
bool KYRDataTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) return false;
    auto* item = dynamic_cast<FetchableItem*>(indexToItem(parent));
    return item && !item->isFetched();
}

// Returns before rows arrive, as the load runs on the pool. For a row that cannot be fetched the
// cast gives null, which fetchAll_impl() ignores.
void KYRDataTreeModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) return;
    fetchAll(dynamic_cast<FetchableItem*>(indexToItem(parent)), false, [] {});
}

// Whether the user is an administrator is asked once here and kept; the menu entries and owner
// calls rely on the kept flag until the next connection is set.
void KYRDataTreeModel::setConnection(NetworkPtr connection) {
    if (!connection) throw ex::KYRRuntimeException("invalid pointer", 1);
    m_connection = std::move(connection);
    m_adminConnected = m_connection->isSuperUserConnection();
}

NetworkInterface::BackendType KYRDataTreeModel::getBackendType() const {
    if (!m_connection)
        throw ex::KYRRuntimeException(
            "No connection specified. Set a connection via KYRDataTreeModel::setConnection() and try again!", 1);
    return m_connection->GetBackendType();
}

NetworkPtr KYRDataTreeModel::getConnection() const {
    if (!m_connection) throw ex::KYRRuntimeException("Not connected", 1);
    return m_connection;
}

NetworkPtr KYRDataTreeModel::getAdminConnection() const {
    if (!m_connection || !m_adminConnected) throw ex::KYRRuntimeException("No admin connected", 1);
    return m_connection;
}

// The address in the index is used unchecked, so the index has to come from this model and its
// item must still exist. That is why removals are announced: Qt then drops or adjusts the indexes
// that views hold.
Item* KYRDataTreeModel::indexToItem(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : nullptr;
}

// Gives the invalid index for null and for the root, which is what the begin... calls expect for
// the top level. The index is in column 0.
QModelIndex KYRDataTreeModel::indexFromItem(Item* item) const {
    if (!item || !item->parent()) return QModelIndex();
    return createIndex(item->parent()->rowOf(item), 0, item);
}

namespace {
std::string ownerNameOfClass(const FeatureClassDesc& featureClass) {
    return featureClass.getOwner() ? featureClass.getOwner()->getName() : std::string();
}
// The owner records of the client library carry the same name as the classes' owners, so the
// owner's name is its key in the tree as it is.
std::string ownerDisplayName(const Owner& owner) { return owner.getName(); }
}  // namespace

// Ignores case, so "Smith" finds "SMITH", and does not tell users from groups. Use ownerItemOf()
// where kind and exact spelling matter.
OwnerItem* KYRDataTreeModel::findOwnerByKey(const QString& key) const {
    const QString upper = key.toUpper();
    for (auto* owner : m_root.ownerItems())
        if (owner->text().toUpper() == upper) return owner;
    return nullptr;
}

OwnerItem* KYRDataTreeModel::findOwner(const FeatureClassDesc& featureClass) const {
    return findOwnerByKey(ToQString(ownerNameOfClass(featureClass)));
}

OwnerItem* KYRDataTreeModel::findOwner(const Owner& owner) const { return findOwnerByKey(ToQString(ownerDisplayName(owner))); }

// Fills the tree in two passes. The first makes a row for each owner that holds a class and hangs
// the classes below it; the second adds the listed owners still missing, marked as not expandable.
// Rows already present stay, as nothing is cleared here. Null lists throw before anything changes.
void KYRDataTreeModel::setup(FeatureClassDescListPtr classes, OwnerListPtr owners) {
    if (!classes || !owners) throw ex::KYRRuntimeException("invalid pointer", 1);
    KYR_ASSERT_GUI_THREAD("KYRDataTreeModel::setup");
    // One reset covers all the rows, so none is announced singly; indexes and selections held by
    // views are void afterwards.
    beginResetModel();
    for (const auto& c : *classes) {
        if (!c) continue;
        OwnerItem* owner = findOwner(*c);
        if (!owner) {
            const bool group = c->getOwner() && c->getOwner()->getIsGroup();
            Item* headline = group ? static_cast<Item*>(m_root.groupsHeadline) : m_root.usersHeadline;
            const std::string name = c->getOwner() ? ownerDisplayName(*c->getOwner()) : ownerNameOfClass(*c);
            owner = static_cast<OwnerItem*>(headline->appendChild(std::make_unique<OwnerItem>(name, group ? 1 : 0, true, headline)));
        }
        owner->featureClassNode()->appendChild(std::make_unique<FeatureClassItem>(*c, owner->featureClassNode()));
        owner->setExpandable(true);
    }
    for (const auto& o : *owners) {
        if (!o) continue;
        std::string upper = o->getName();
        // std::toupper is undefined for negative values, which a plain char can have for non-ASCII
        // letters, hence the cast to unsigned char.
        for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // Only the owner list is filtered this way; a class whose owner has this name has already
        // got its row in the first pass.
        if (upper == "DELETED_USER") continue;
        if (findOwner(*o)) continue;
        Item* headline = o->getIsGroup() ? static_cast<Item*>(m_root.groupsHeadline) : m_root.usersHeadline;
        headline->appendChild(std::make_unique<OwnerItem>(ownerDisplayName(*o), o->getIsGroup() ? 1 : 0, false, headline));
    }
    endResetModel();
}

// `done` runs once for the item named here, not for its children. It is not called when the item
// is null or already being fetched.
void KYRDataTreeModel::fetchAll(FetchableItem* item, bool recursive, boost::function<void()> done) {
    fetchAll_impl(item, recursive, std::move(done), 0);
}

// Loads in the calling GUI thread, which does not react until the server has answered. An item
// whose background fetch is running is skipped, so that two loads do not replace the same rows.
void KYRDataTreeModel::fetchAllBlocking(FetchableItem* item, bool recursive) {
    KYR_ASSERT_GUI_THREAD("KYRDataTreeModel::fetchAllBlocking");
    if (!item || item->fetching) return;
    if (!item->isFetched()) {
        Item* parentItem = item->parent();
        const int row = parentItem ? parentItem->rowOf(item) : 0;
        item->fetch();
        // A failed fetch (logged by the item) keeps the placeholder, which takes a fetch again.
        if (auto* cls = dynamic_cast<FeatureClassItem*>(item); cls && !cls->fetched) return;
        // Parent and row were read before the fetch, and emitInsertedItems() finds the item by
        // them and swaps the rows.
        emitInsertedItems(parentItem, row, item->fetchedCount());
    }
    if (recursive)
        for (int i = 0; i < item->childCount(); ++i)
            if (auto* c = dynamic_cast<FetchableItem*>(item->child(i))) fetchAllBlocking(c, true);
}

// Looks up the owner first and then compares the descriptions, so an answer coming late finds the
// present row of its class, or null when that is gone.
FeatureClassItem* KYRDataTreeModel::classItemOf(const FeatureClassDesc& featureClass) const {
    if (OwnerItem* owner = findOwner(featureClass))
        for (auto* cls : owner->featureClassItems())
            if (cls->classDesc == featureClass) return cls;
    return nullptr;
}

namespace {
/// Whether the call ended with the server's refusal to let the user read.
bool refusesReading(const ServerAnswer& answer) {
    // The kind of an exception kept in an exception_ptr can only be told by throwing it again;
    // here it does not leave the function.
    if (!answer.error) return false;
    try {
        std::rethrow_exception(answer.error);
    } catch (const ex::PermissionDenied&) {
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

// Loads one item in the background, in one of two ways. A class goes through callServerThen() with
// copies and is looked up again when the answer comes. Any other fetchable item runs its fetch()
// in a task and is found again by parent and row. The `fetching` flag, set here and cleared in
// each answer path that still finds the item, keeps a second load from starting. `depth` is 0 for
// the outermost call, the only one that calls `done`.
void KYRDataTreeModel::fetchAll_impl(FetchableItem* item, bool recursive, boost::function<void()> done, int depth) {
    if (!item || item->fetching) return;
    item->fetching = true;
    if (auto* cls = dynamic_cast<FeatureClassItem*>(item)) {
        // The listing runs on the pool over copies: the item may go (its owner deleted, the
        // model closed) before the answer comes, which then finds the class again or is dropped.
        const FeatureClassDesc featureClass = cls->classDesc;
        const Id viewed = Catalog::getInstance()->viewedCommitKey();
        // The pool side writes the list into this shared slot and the answer reads it; as both
        // lambdas hold the pointer, it outlives this method.
        auto listed = std::make_shared<AssignableFeatureDescListPtr>();
        callServerThen(
            this, tr("KYRDataTreeModel is querying data ..."),
            [featureClass, viewed, listed] { *listed = FeatureClassItem::load(featureClass, viewed); },
            [this, featureClass, viewed, listed, recursive, done, depth](const ServerAnswer& answer) {
                FeatureClassItem* x = classItemOf(featureClass);
                if (!x) {
                    if (depth == 0 && done) done();
                    return;
                }
                // Has to be cleared before the commit check further down: the repeated
                // fetchAll_impl() would otherwise return at its first line and the class would
                // stay without an answer.
                x->fetching = false;
                if (!answer.ok()) {
                    // The class keeps its placeholder and takes a fetch again.
                    if (answer.stopped) Console::Send("Querying data of the tree cancelled.");
                    else
                        Console::SendError("An error occurred while loading Features from class " +
                                           featureClass.getFullName() + ". Message: " + answer.message());
                    // A reload the server refuses (the user's right on the class was taken away)
                    // drops the features loaded before: the tree does not go on showing what the
                    // user may no longer read. The class takes its placeholder again.
                    if (!answer.stopped && x->isFetched() && refusesReading(answer)) {
                        // The index is taken once and serves both steps, since only the rows below
                        // the class change. For a class with 4 features, rows 0 to 3 leave and the
                        // placeholder comes in as row 0.
                        const QModelIndex at = indexFromItem(x);
                        if (const int old = x->childCount(); old > 0) {
                            beginRemoveRows(at, 0, old - 1);
                            x->clearChildren();
                            endRemoveRows();
                        }
                        x->features.reset();
                        beginInsertRows(at, 0, 0);
                        x->appendChild(std::make_unique<LoadingItem>(x));
                        endInsertRows();
                    }
                    if (depth == 0 && done) done();
                    return;
                }
                if (viewed != Catalog::getInstance()->viewedCommitKey()) {
                    // Another commit was ticked active while this loaded: fetched again at that one.
                    return fetchAll_impl(x, recursive, done, depth);
                }
                takeListing(x, *listed, viewed);
                if (depth == 0 && done) done();
            });
        return;
    }
    // The callback gets the position instead of trusting the item pointer, and checks the row
    // against the child count before using it.
    Item* parentItem = item->parent();
    const int row = parentItem ? parentItem->rowOf(item) : 0;
    auto task = std::make_unique<Task>(*TaskManager::getInstance());
    task->setLabel(tr("KYRDataTreeModel is querying data ..."));
    task->setStoppable(false);
    task->setBlocking(false);
    Task* raw = task.get();
    // Only the reading happens in the pool thread; the rows are exchanged in the callback, because
    // model signals have to come from the thread of the views.
    task->setAsyncRunMethod([raw, item, parentItem, row] {
        item->fetch();
        raw->setData(FetchingTaskData{parentItem, row, item->fetchedCount()});
    });
    const int index = task->attachCallback([this, recursive, done, depth, parentItem, row](const boost::any& any) {
        // Given a pointer, any_cast returns null for an empty or different value instead of
        // throwing, and that is how a task that set no data is recognised.
        const auto* data = boost::any_cast<FetchingTaskData>(&any);
        if (!data) {
            // "Cancel all" reached the task before a pool thread took it up: nothing was fetched.
            // The item keeps its placeholder and takes a fetch again.
            Console::Send("Querying data of the tree cancelled.");
            if (parentItem && row >= 0 && row < parentItem->childCount())
                if (auto* x = dynamic_cast<FetchableItem*>(parentItem->child(row))) x->fetching = false;
            if (depth == 0 && done) done();
            return;
        }
        if (data->parent && data->row >= 0 && data->row < data->parent->childCount()) {
            auto* x = dynamic_cast<FetchableItem*>(data->parent->child(data->row));
            if (x && x->fetchedAtAnotherCommit()) {
                // Another commit was ticked active while this loaded: fetched again at that one.
                x->dropFetched();
                // Cleared first, or the new fetch would be refused as already running.
                x->fetching = false;
                fetchAll_impl(x, recursive, done, depth);
                return;
            }
        }
        emitInsertedItems(data->parent, data->row, data->count);
        if (data->parent && data->row >= 0 && data->row < data->parent->childCount()) {
            if (auto* x = dynamic_cast<FetchableItem*>(data->parent->child(data->row))) {
                // The children are fetched one level deeper, so they do not call `done`. Their
                // loads run on their own, and `done` of the outermost item may come before their
                // rows do.
                if (recursive)
                    for (int i = 0; i < x->childCount(); ++i)
                        if (auto* c = dynamic_cast<FetchableItem*>(x->child(i))) fetchAll_impl(c, true, done, depth + 1);
                x->fetching = false;
            }
        } else {
            Console::SendDebug("KYRDataTreeModel::fetchAll_impl(): Callback could not resolve item pointer. The model is "
                               "maybe not fetched successfully. Check messages above!");
        }
        if (depth == 0 && done) done();
    });
    // The task's id is read before RunTask() takes ownership of the task; `raw` is not used after
    // that.
    m_callbacks.collect(raw->id(), index);
    TaskManager::getInstance()->RunTask(std::move(task));
}

// Stores the listing with the commit it was read at and then exchanges the rows. The item must
// still hang in the tree, as its parent is used without a check.
void KYRDataTreeModel::takeListing(FeatureClassItem* item, AssignableFeatureDescListPtr listed, Id viewed) {
    item->fetched = std::move(listed);
    item->fetchedCommit = viewed;
    emitInsertedItems(item->parent(), item->parent()->rowOf(item), item->fetchedCount());
}

// For a class with its placeholder and 5 fetched features this announces the removal of row 0 and
// then the insertion of rows 0 to 4. An invalid parent index means that the item is at the top
// level.
void KYRDataTreeModel::emitInsertedItems(Item* parent, int row, int /*count*/) {
    const QModelIndex p = parent ? indexFromItem(parent) : QModelIndex();
    const QModelIndex q = index(row, 0, p);
    auto* item = dynamic_cast<FetchableItem*>(indexToItem(q));
    if (!item) return;
    // The placeholder (or the rows of an earlier fetch) leave and the fetched rows come, each step
    // announced, so that no view or proxy keeps an index of a removed item.
    if (const int old = item->childCount(); old > 0) {
        beginRemoveRows(q, 0, old - 1);
        item->clearChildren();
        endRemoveRows();
    }
    // The number is asked before createChildren(), which lets go of the fetched list. With 0 no
    // insertion is announced, since a range of 0 to -1 is not valid.
    const int count = item->fetchedCount();
    if (count > 0) beginInsertRows(q, 0, count - 1);
    item->createChildren();
    if (count > 0) endInsertRows();
}

// Starts one load for the classes neither loaded nor loading; a second call during that load does
// nothing. If no class is left, the empty list still goes through the call, so that the finishing
// signal comes and the view is enabled again.
void KYRDataTreeModel::fetchAllFeatureClasses() {
    if (m_fetchAllRunning) return;
    m_fetchAllRunning = true;
    std::vector<FeatureClassItem*> items;
    for (auto* owner : m_root.ownerItems())
        for (auto* cls : owner->featureClassItems())
            if (!cls->isFetched() && !cls->fetching) items.push_back(cls);
    fetchFeatureClasses(std::move(items));
}

void KYRDataTreeModel::fetchFeatureClasses(std::vector<FeatureClassItem*> items) {
    // The listings run on the pool over copies: the items may go (the model closed, an owner
    // deleted) before the answers come, which then find their classes again or are dropped.
    struct Listing {
        FeatureClassDesc featureClass;
        Id viewed = 0;
        AssignableFeatureDescListPtr listed;
        std::string error;
    };
    auto listings = std::make_shared<std::vector<Listing>>();
    // The classes of one round are read at the same commit, noted in each entry and compared when
    // the answer arrives.
    const Id viewed = Catalog::getInstance()->viewedCommitKey();
    for (auto* item : items) {
        item->fetching = true;
        listings->push_back(Listing{item->classDesc, viewed, {}, {}});
    }
    callServerThen(
        this, tr("Fetching all Feature Classes ..."),
        [listings] {
            for (auto& l : *listings) {
                // Caught for each class separately, so that one failing class leaves its text in
                // its own entry and the loop goes on with the next.
                try {
                    l.listed = FeatureClassItem::load(l.featureClass, l.viewed);
                } catch (const std::exception& e) {
                    l.error = e.what();
                }
            }
        },
        [this, listings](const ServerAnswer& answer) {
            if (!answer.ok()) {
                // Stopped (or cancelled before it ran): nothing is taken, the classes keep their
                // placeholders (so that they do not show as empty), and "Load and show all" stays
                // offered.
                Console::Send("Fetching all feature classes cancelled.");
                for (const auto& l : *listings)
                    if (FeatureClassItem* x = classItemOf(l.featureClass)) x->fetching = false;
                m_fetchAllRunning = false;
                emit fetchingAllFeatureClassesCancelled();
                return;
            }
            // Classes loaded at a commit no longer active are fetched again before all count as fetched.
            std::vector<FeatureClassItem*> again;
            for (const auto& l : *listings) {
                FeatureClassItem* x = classItemOf(l.featureClass);
                if (!x) continue;
                if (!l.error.empty()) {
                    // The class keeps its placeholder and takes a fetch again.
                    Console::SendError("An error occurred while loading Features from class " +
                                       l.featureClass.getFullName() + ". Message: " + l.error);
                    x->fetching = false;
                    continue;
                }
                // The active commit is asked anew here. For a class read at another one the list
                // is dropped and the class put into a further round.
                if (l.viewed != Catalog::getInstance()->viewedCommitKey()) {
                    again.push_back(x);
                    continue;
                }
                takeListing(x, l.listed, l.viewed);
                x->fetching = false;
            }
            // m_fetchAllRunning stays set through the further round, and the finishing signal
            // waits for it.
            if (!again.empty()) return fetchFeatureClasses(std::move(again));
            emitAllFeatureClassesFetched();
        });
}

// Reads again only the classes whose features are already in the tree; the others load with the
// commit active when they are opened. The rows change later, in the answers, so walking the items
// here is not disturbed.
void KYRDataTreeModel::refetchLoadedFeatureClasses() {
    for (auto* owner : m_root.ownerItems())
        for (auto* cls : owner->featureClassItems())
            if (cls->isFetched() && !cls->fetching) fetchAll_impl(cls, false, [] {}, 0);
}

// The signal goes out before the flags change: a directly connected slot still finds the load
// marked as running, and a new request from it would be ignored.
void KYRDataTreeModel::emitAllFeatureClassesFetched() {
    emit allFeatureClassesFetched();
    m_fetchAllRunning = false;
    m_allFetched = true;
}

void KYRDataTreeModel::refetchLoadedFeatureClass(const FeatureClassDesc& featureClass) {
    if (auto* cls = classItemOf(featureClass); cls && cls->isFetched() && !cls->fetching)
        fetchAll_impl(cls, false, [] {}, 0);
}

// Takes the class from the feature's parent and looks for the entry with the same id under that
// owner. A null feature throws, while a feature outside a class or with an unknown owner gives
// null.
FeatureClassItem* KYRDataTreeModel::findFeatureClassItem(FeatureItem* feature) const {
    if (!feature) throw ex::KYRRuntimeException("invalid pointer", 1);
    auto* cls = dynamic_cast<FeatureClassItem*>(feature->parent());
    if (!cls) return nullptr;
    OwnerItem* owner = findOwner(cls->classDesc);
    if (!owner) return nullptr;
    for (auto* item : owner->featureClassItems())
        if (item->classDesc.getId() == cls->classDesc.getId()) return item;
    return nullptr;
}

// Covers the whole row, as a changed lock or link shows in columns 1 and 2 and also decides
// whether the filters let the row pass.
void KYRDataTreeModel::emitDataChanged(Item* item) {
    const QModelIndex i = indexFromItem(item);
    if (!i.isValid()) return;
    emit dataChanged(i.siblingAtColumn(0), i.siblingAtColumn(columnCount() - 1));
}

// Accepts null and items no longer in the tree, so that callers can pass the result of a lookup
// straight in. Afterwards the item and those below it are destroyed, and pointers to them must not
// be used.
void KYRDataTreeModel::emitDrop(Item* item) {
    if (!item || !item->parent()) return;
    Item* p = item->parent();
    const int row = p->rowOf(item);
    if (row < 0) return;
    beginRemoveRows(indexFromItem(p), row, row);
    p->removeChild(row);
    endRemoveRows();
}

// The item is appended whatever `row` says, so `row` has to be the parent's child count, as
// createOwner() passes it; another number would announce the wrong place.
Item* KYRDataTreeModel::insertLoadingItem(Item* parent, int row) {
    beginInsertRows(indexFromItem(parent), row, row);
    Item* item = parent->appendChild(std::make_unique<Item>(tr("..."), parent));
    endInsertRows();
    return item;
}

// Puts the final item into the placeholder's row, so the number of rows does not change and a data
// change is all that is announced. False means that the placeholder was null or no longer in the
// tree; the replacement is then discarded.
bool KYRDataTreeModel::updateLoadingItem(Item* placeholder, std::unique_ptr<Item> replacement) {
    Item* p = placeholder ? placeholder->parent() : nullptr;
    if (!p || p->childCount() == 0) return false;
    // Read while the placeholder still exists, because replaceChild() destroys it.
    const int row = p->rowOf(placeholder);
    if (row < 0) return false;
    p->replaceChild(row, std::move(replacement));
    const QModelIndex parentIndex = indexFromItem(p);
    emit dataChanged(index(row, 0, parentIndex), index(row, columnCount() - 1, parentIndex));
    return true;
}

// ---- administration ------------------------------------------------------------------------------

namespace {
void showError(const QString& text) {
    askUser(QMessageBox::Critical, nullptr, QObject::tr("An error occurred"), text, QMessageBox::Ok);
}
}  // namespace

/// What an administration call hands back from the pool.
struct KYRDataTreeModel::JobResult {
    // Empty means that the call succeeded; the handlers decide by this after checking whether the
    // call was stopped.
    std::string error;
    std::string secret;  // a generated password, shown once
    // The owner lists read again after an owner was made or dropped (null: not read).
    OwnerListPtr accessibleOwners, completeOwners;
};

// Draws 16 characters from std::random_device. The alphabet leaves out I, O, l, 0 and 1, which are
// easily confused when read from a screen. It has 57 characters and sizeof counts the closing null
// as well, giving 58; the bounds of the distribution are inclusive, so 58 - 2 = 56 is the last
// index.
std::string KYRDataTreeModel::generatePassword() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string password;
    for (int i = 0; i < 16; ++i) password += kAlphabet[pick(device)];
    return password;
}

// Common frame of the administration calls: `call` runs on the pool, then `then` and `done` follow
// in that order. An exception becomes text in the result, headed by `prefix`, so `then` has to
// check `error` itself. `done` also runs after a failed or stopped call; it is what frees the menu
// entry again.
void KYRDataTreeModel::runAdministration(const QString& label, const std::string& prefix,
                                         std::function<void(JobResult&)> call,
                                         std::function<void(const ServerAnswer&, const JobResult&)> then,
                                         std::function<void()> done) {
    // The call works on copies of names and ids; `then` finds the rows again by them, since the
    // tree may have been refetched or replaced while the server answered.
    auto result = std::make_shared<JobResult>();
    callServerThen(
        this, label,
        [result, prefix, call = std::move(call)] {
            try {
                call(*result);
            } catch (const std::exception& e) {
                result->error = prefix + e.what();
            }
        },
        [result, then = std::move(then), done = std::move(done)](const ServerAnswer& answer) {
            then(answer, *result);
            if (done) done();
        });
}

namespace {
// Gives the pool work a connection of its own instead of the one the GUI holds; the fork is
// connected here before use.
NetworkPtr connectedFork(const NetworkPtr& connection) {
    auto fork = connection->fork();
    fork->connect();
    return fork;
}

// Kind and name both have to match, since a user and a group may carry the same name. Null comes
// back when the list is not loaded or has no such owner.
OwnerPtr catalogOwner(const std::string& name, bool group) {
    auto owners = Catalog::getInstance()->getCompleteOwnerList();
    if (!owners) return nullptr;
    for (const auto& o : *owners) {
        if (!o || o->getIsGroup() != group) continue;
        if (o->getName() == name || ownerDisplayName(*o) == name) return o;
    }
    return nullptr;
}

void showSecretOnce(const QString& title, const QString& text, const std::string& secret) {
    askUser(QMessageBox::Information, nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton,
            QObject::tr("Pass it on to the user over a safe way; it is not shown again."), ToQString(secret));
}
}  // namespace

// Compares the kind and the exact spelling, stricter than findOwnerByKey(), because its results
// are used to delete rows.
OwnerItem* KYRDataTreeModel::ownerItemOf(const std::string& name, bool isGroup) const {
    const QString text = ToQString(name);
    for (auto* owner : m_root.ownerItems())
        if (owner->kind() == (isGroup ? 1 : 0) && owner->text() == text) return owner;
    return nullptr;
}

// Searches only rows in the tree, so a feature of a class not loaded gives null. Callers look the
// feature up again by its id after each server call instead of keeping a pointer.
FeatureItem* KYRDataTreeModel::findFeature(Id geometryId) const {
    for (auto* owner : m_root.ownerItems())
        for (auto* cls : owner->featureClassItems())
            for (int i = 0; i < cls->childCount(); ++i)
                if (auto* f = dynamic_cast<FeatureItem*>(cls->child(i)); f && f->feature && f->feature->geometryId == geometryId)
                    return f;
    return nullptr;
}

// Runs on the pool after an owner was made or dropped. Either both lists are filled or neither: a
// failure at any step empties both, which takeOwnerLists() takes as nothing to do. The failure is
// only logged, because the change itself has succeeded by then.
void KYRDataTreeModel::readOwnerLists(OwnerListPtr& accessible, OwnerListPtr& complete, NetworkInterface& admin,
                                      const NetworkPtr& own, bool caseSensitive) {
    try {
        complete = admin.GetAllOwners();
        accessible = own->fork()->GetOwners();
        sortOwners(complete, caseSensitive);
        sortOwners(accessible, caseSensitive);
    } catch (const std::exception& e) {
        complete.reset();
        accessible.reset();
        Console::SendWarning(std::string("The owner lists could not be read again; Refresh shows the owners. Message: ") +
                             e.what());
    }
}

namespace {
// An owner is the same when kind and exact name agree; a null list contains nobody.
bool listsOwner(const OwnerListPtr& owners, const Owner& owner) {
    return owners && std::any_of(owners->begin(), owners->end(), [&](const OwnerPtr& o) {
               return o && o->getIsGroup() == owner.getIsGroup() && o->getName() == owner.getName();
           });
}

bool isDeletedUserPlaceholder(const Owner& owner) {
    return ToQString(owner.getName()).toUpper() == QStringLiteral("DELETED_USER");
}
}  // namespace

// Brings the tree in line with freshly read owner lists without a reset, so that open branches and
// loaded features stay. It compares the list used so far with the new one, drops the rows of
// owners that vanished, adds rows for new ones, and has the classes read again if a vanished owner
// held some. If one list is missing, nothing changes.
void KYRDataTreeModel::takeOwnerLists(const OwnerListPtr& accessible, const OwnerListPtr& complete) {
    if (!accessible || !complete) return;
    KYR_ASSERT_GUI_THREAD("KYRDataTreeModel::takeOwnerLists");
    auto* catalog = Catalog::getInstance();
    // The tree lists the owners of the list it was set up from: all of them for an administrator.
    const OwnerListPtr before = m_adminConnected ? catalog->getCompleteOwnerList() : catalog->getAccessibleOwnerList();
    const OwnerListPtr now = m_adminConnected ? complete : accessible;
    catalog->setAccessibleOwnerList(accessible);
    catalog->setCompleteOwnerList(complete);

    // An owner gone takes its row (and the classes under it) with it; only owners the tree had
    // from the list go, not those it listed for a class of theirs alone.
    std::set<std::string> gone;
    if (before)
        for (const auto& o : *before) {
            if (!o || listsOwner(now, *o)) continue;
            gone.insert(o->getName());
            emitDrop(ownerItemOf(ownerDisplayName(*o), o->getIsGroup()));
        }
    for (const auto& o : *now) {
        // Owners already in the tree are skipped by name without regard to case, which also covers
        // the row createOwner() has just put in.
        if (!o || isDeletedUserPlaceholder(*o) || findOwner(*o)) continue;
        Item* headline = o->getIsGroup() ? static_cast<Item*>(m_root.groupsHeadline) : m_root.usersHeadline;
        const int row = headline->childCount();
        beginInsertRows(indexFromItem(headline), row, row);
        headline->appendChild(std::make_unique<OwnerItem>(ownerDisplayName(*o), o->getIsGroup() ? 1 : 0, false, headline));
        endInsertRows();
    }

    // The classes of an owner gone are gone on the server: they are read again, as after a
    // deletion of classes, so that the class table and the selection drop them.
    bool heldClasses = false;
    try {
        // With no owner gone the class list is not even asked for. However many classes are
        // affected, the reload is requested once.
        if (const auto classes = gone.empty() ? FeatureClassDescListPtr() : catalog->getFeatureClasses())
            for (const auto& c : *classes)
                if (c && gone.contains(ownerNameOfClass(*c))) heldClasses = true;
        if (heldClasses) catalog->EmitFeatureClassModified();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The feature classes could not be reloaded after owners were dropped; Refresh "
                                         "shows them. Message: ") +
                             e.what());
    }
}

// Does nothing but call `done` when no administrator is connected, the name is empty, or a user or
// group with that name exists in any spelling of case. Otherwise a "..." row stands under the
// headline until the answer comes and then turns into the owner or is removed.
void KYRDataTreeModel::createOwner(const std::string& name, bool isGroup, std::function<void()> done) {
    const auto finish = [&done] {
        if (done) done();
    };
    if (!m_adminConnected || name.empty()) return finish();
    const QString upper = ToQString(name).toUpper();
    for (auto* owner : m_root.ownerItems())
        if (owner->text().toUpper() == upper) return finish();
    Item* headline = isGroup ? static_cast<Item*>(m_root.groupsHeadline) : m_root.usersHeadline;
    insertLoadingItem(headline, headline->childCount());
    NetworkPtr admin = getAdminConnection();
    const NetworkPtr own = getConnection();
    const bool caseSensitive = Catalog::getInstance()->getSortCaseSensitive();
    runAdministration(
        tr("Creating Owner ..."),
        "Creating owner failed. Message: ",
        [admin, own, caseSensitive, name, isGroup](JobResult& r) {
            auto fork = connectedFork(admin);
            if (isGroup) {
                fork->CreateGroup(name);
            } else {
                // A new user starts with a generated password that the administrator passes on.
                r.secret = generatePassword();
                fork->CreateUser(name, r.secret, false);
            }
            readOwnerLists(r.accessibleOwners, r.completeOwners, *fork, own, caseSensitive);
        },
        [this, name, isGroup](const ServerAnswer& answer, const JobResult& r) {
            // The placeholder is the last "..." row of its headline.
            Item* headline = isGroup ? static_cast<Item*>(m_root.groupsHeadline) : m_root.usersHeadline;
            Item* placeholder = nullptr;
            // Searched from the end, because the placeholder was appended there; it is told from
            // the real rows by not being an OwnerItem.
            for (int i = headline->childCount() - 1; i >= 0 && !placeholder; --i)
                if (!dynamic_cast<OwnerItem*>(headline->child(i))) placeholder = headline->child(i);
            if (answer.stopped || !r.error.empty()) {
                emitDrop(placeholder);
                if (answer.stopped) {
                    // The server may still make it: a user made so has a password nobody was shown.
                    Console::SendWarning("Creating the owner " + name +
                                         " was stopped. Should it show after a refresh, reset the password of a user.");
                } else {
                    showError(ToQString(r.error));
                }
                return;
            }
            // The owner gets its row before the lists are compared: takeOwnerLists() then finds it
            // and does not add a second one.
            if (placeholder) updateLoadingItem(placeholder, std::make_unique<OwnerItem>(name, isGroup ? 1 : 0, false, headline));
            takeOwnerLists(r.accessibleOwners, r.completeOwners);
            if (!r.secret.empty())
                showSecretOnce(tr("User created"), tr("The user %1 was created with this password:").arg(ToQString(name)),
                               r.secret);
        },
        std::move(done));
}

// Name, kind and catalog record are copied before the call, as the row may be gone when the server
// answers. A name the catalog does not know is reported through the usual error path, as the
// exception is thrown inside the call.
void KYRDataTreeModel::deleteOwner(OwnerItem* owner, std::function<void()> done) {
    if (!owner || !m_adminConnected) {
        if (done) done();
        return;
    }
    const std::string name = ToStdString(owner->text());
    const bool group = owner->kind() == 1;
    const OwnerPtr record = catalogOwner(name, group);
    NetworkPtr admin = getAdminConnection();
    const NetworkPtr own = getConnection();
    const bool caseSensitive = Catalog::getInstance()->getSortCaseSensitive();
    runAdministration(
        tr("Deleting Owner ..."),
        "Dropping owner failed. Message: ",
        [admin, own, caseSensitive, name, group, record](JobResult& r) {
            auto fork = connectedFork(admin);
            if (!record) throw ex::KYRNotFound("Owner " + name + " is not known.", 1);
            if (group) fork->DropGroup(Group(record->getId(), record->getName()));
            else fork->DropUser(User(record->getId(), record->getName()));
            readOwnerLists(r.accessibleOwners, r.completeOwners, *fork, own, caseSensitive);
        },
        [this, name, group](const ServerAnswer& answer, const JobResult& r) {
            if (answer.stopped) return Console::Send("Deleting the owner " + name + " was stopped.");
            if (!r.error.empty()) return showError(ToQString(r.error));
            // The row goes first. takeOwnerLists() then finds no row left to drop for this owner,
            // but still notes it as gone and has its classes reloaded.
            emitDrop(ownerItemOf(name, group));
            takeOwnerLists(r.accessibleOwners, r.completeOwners);
        },
        std::move(done));
}

void KYRDataTreeModel::resetUserPassword(OwnerItem* owner, std::function<void()> done) {
    // Yields null, and with it only a call of `done`, for a group, without an administrator, or
    // when the catalog has no user of this name.
    const OwnerPtr entry = [&]() -> OwnerPtr {
        if (!owner || owner->kind() != 0 || !m_adminConnected) return nullptr;
        auto owners = Catalog::getInstance()->getCompleteOwnerList();
        if (!owners) return nullptr;
        for (const auto& o : *owners)
            if (o && !o->getIsGroup() && ToQString(o->getName()) == owner->text()) return o;
        return nullptr;
    }();
    if (!entry) {
        if (done) done();
        return;
    }
    NetworkPtr admin = getAdminConnection();
    const std::string name = entry->getName();
    // The new password is generated here, never derived from the user's name, and shown once.
    runAdministration(
        tr("Reset User Password ..."), "Resetting User Password failed. Message: ",
        [admin, entry](JobResult& r) {
            auto fork = connectedFork(admin);
            const std::string password = generatePassword();
            fork->ChangeUserPasswordAsAdmin(User(entry->getId(), entry->getName()), password);
            // Handed over only after the server took the change, so a failed call leaves no
            // password that could be shown.
            r.secret = password;
        },
        [name](const ServerAnswer& answer, const JobResult& r) {
            if (answer.stopped) {
                // The password shown nowhere may still be set: the reset is to be made again.
                Console::SendWarning("Resetting the password of " + name +
                                     " was stopped; the server may still change it: reset it again.");
                return;
            }
            if (!r.error.empty()) return showError(ToQString(r.error));
            showSecretOnce(tr("Password reset"), tr("The new password of %1:").arg(ToQString(name)), r.secret);
        },
        std::move(done));
}

// Works on a copy of the description and finds the row again by geometry id. The class is optional
// because the parent may not be a class row; then only the row is removed and no class is
// reloaded.
void KYRDataTreeModel::forceDeleteFeature(FeatureItem* feature, std::function<void()> done) {
    if (!feature || !feature->feature) {
        if (done) done();
        return;
    }
    NetworkPtr connection = getConnection();
    const FeatureDesc desc = *feature->feature;
    const Id geometryId = desc.geometryId;
    const auto* cls = dynamic_cast<FeatureClassItem*>(feature->parent());
    const std::optional<FeatureClassDesc> featureClass =
        cls ? std::optional<FeatureClassDesc>(cls->classDesc) : std::nullopt;
    runAdministration(
        tr("Deleting Feature ..."), "Dropping geometry failed. Message: ",
        [connection, desc](JobResult&) { connection->fork()->DeleteFeature(desc, true); },
        [this, geometryId, featureClass, name = desc.getName()](const ServerAnswer& answer, const JobResult& r) {
            if (answer.stopped) return Console::Send("Deleting the feature " + name + " was stopped.");
            if (!r.error.empty()) return showError(ToQString(r.error));
            emitDrop(findFeature(geometryId));
            // The class table, the feature browser and the selection show the class without it.
            if (featureClass) Catalog::getInstance()->ReloadFeatureClass(*featureClass);
        },
        std::move(done));
}

// Needs an administrator; getAdminConnection() throws otherwise, before anything is started. The
// row is updated only after the call ended without an error.
void KYRDataTreeModel::forceUnlinkFeature(FeatureItem* feature, std::function<void()> done) {
    if (!feature || !feature->feature) {
        if (done) done();
        return;
    }
    NetworkPtr admin = getAdminConnection();
    const Id geometryId = feature->feature->geometryId;
    runAdministration(
        tr("Removing DiVa link ..."), "Unlinking geometry failed. Message: ",
        [admin, geometryId](JobResult&) {
            auto fork = connectedFork(admin);
            // Every link of the geometry in the model tree goes; the tree is walked from the top.
            std::vector<Id> stack{0};
            while (!stack.empty()) {
                const Id link = stack.back();
                stack.pop_back();
                auto children = fork->GetChilds(link);
                if (!children) continue;
                for (const auto& node : *children) {
                    if (!node) continue;
                    if (auto* linked = dynamic_cast<const LinkedFeatureDesc*>(node.get())) {
                        if (linked->feature && linked->feature->geometryId == geometryId)
                            fork->DropLinkAdjacency(linked->link.linkId);
                    } else {
                        stack.push_back(node->link.linkId);
                    }
                }
            }
        },
        [this, geometryId](const ServerAnswer& answer, const JobResult& r) {
            if (answer.stopped) return Console::Send("Unlinking a feature was stopped.");
            if (!r.error.empty()) return showError(ToQString(r.error));
            if (auto* f = findFeature(geometryId)) {
                // The flag is changed in the tree's own object, so the link column is right
                // without loading the class again.
                f->feature->assigned = false;
                emitDataChanged(f);
            }
        },
        std::move(done));
}

// Reads the locks, picks those that contain the geometry, and removes each by its key. Failures
// are gathered while the loop goes on with the next lock, so the handler has to deal with some
// locks removed and an error text at the same time; `unlocked` travels next to the result for this
// reason.
void KYRDataTreeModel::forceUnlockFeature(FeatureItem* feature, std::function<void()> done) {
    if (!feature || !feature->feature) {
        if (done) done();
        return;
    }
    NetworkPtr admin = getAdminConnection();
    const Id geometryId = feature->feature->geometryId;
    const std::string name = feature->feature->getName();
    auto unlocked = std::make_shared<bool>(false);
    runAdministration(
        tr("Removing lock from Feature ..."), std::string(),
        [admin, geometryId, name, unlocked](JobResult& r) {
            auto fork = connectedFork(admin);
            // Asked of the new fork itself and not taken from the flag kept in the model, as it is
            // the fork that does the unlocking.
            if (!fork->isSuperUserConnection()) {
                r.error =
                    "Network Connection to KYR Storage is not a superuser connection. Force unlock can be done by admin only.";
                return;
            }
            std::vector<LockInfoPtr> locks;
            try {
                auto all = fork->GetLocks();
                if (all)
                    for (const auto& lock : *all)
                        if (lock && std::count(lock->geometryIds.begin(), lock->geometryIds.end(), geometryId)) locks.push_back(lock);
            } catch (const std::exception& e) {
                const std::string text = "Retrieving locks from geometry " + name + " failed. Message: " + e.what();
                // Each message starts with a line break because several may be appended to one
                // text.
                r.error += "\n" + text;
                Console::SendError(text);
            }
            for (const auto& lock : locks) {
                try {
                    fork->UnlockByKey(lock->lockKey);
                    *unlocked = true;
                } catch (const std::exception& e) {
                    r.error += std::string("\nRemoving a lock failed. Message: ") + e.what();
                    Console::SendError(std::string("Removing a lock failed. Message: ") + e.what());
                }
            }
        },
        [this, geometryId, unlocked](const ServerAnswer& answer, const JobResult& r) {
            if (answer.stopped) return Console::Send("Unlocking a feature was stopped.");
            // The row is touched only if at least one lock was removed; the error box may still
            // follow.
            if (auto* f = *unlocked ? findFeature(geometryId) : nullptr) {
                f->feature->lockState = LOCK_NONE;
                emitDataChanged(f);
            }
            if (!r.error.empty())
                showError(tr("During force unlock an error occurred. \n\nMessage: %1").arg(ToQString(r.error)));
        },
        std::move(done));
}

// ---- proxy -----------------------------------------------------------------------------------------

void KYRDataTreeProxyModel::setFilterLocked(bool enable, int state) {
    m_lockFilterState = state;
    // A state of 0 would let no feature through, so it turns the filter off, even with `enable`
    // set.
    m_lockFilterEnabled = state != 0 && enable;
    invalidateFilter();
}

void KYRDataTreeProxyModel::setShowLinkedFeatures(bool enable, bool linked) {
    m_linkFilterEnabled = enable;
    m_showLinked = linked;
    invalidateFilter();
}

// A column whose filter is active carries the filter icon, as a hint that rows are being hidden.
QVariant KYRDataTreeProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DecorationRole && ((section == 1 && m_lockFilterEnabled) || (section == 2 && m_linkFilterEnabled)))
        return QIcon(QStringLiteral(":/images/resources/filter.png"));
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

// Both filters have to accept the row. The link filter affects feature rows only, while the lock
// filter also removes classes and owners with nothing to show. With a source that is not this tree
// model, every row passes.
bool KYRDataTreeProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    auto* model = dynamic_cast<KYRDataTreeModel*>(sourceModel());
    if (!model) return true;
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    Item* item = model->indexToItem(index);
    if (!item) return true;
    if (m_linkFilterEnabled && !item->acceptsLinkedFilter(m_showLinked)) return false;
    if (m_lockFilterEnabled && !item->acceptsLockFilter(m_lockFilterState)) return false;
    return true;
}

// ---- search ------------------------------------------------------------------------------------------

bool TreeSearcher::compare(const QString& itemText, const QString& searchText) const {
    // A wildcard pattern has to cover the whole text: "ab*" finds "abc" but not "cab". The plain
    // search looks for the text anywhere, so "ab" finds both.
    if (m_wildcard) {
        QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(searchText),
                                   m_caseSensitive ? QRegularExpression::NoPatternOption
                                                   : QRegularExpression::CaseInsensitiveOption);
        return pattern.match(itemText).hasMatch();
    }
    if (m_caseSensitive) return itemText.contains(searchText, Qt::CaseSensitive);
    return itemText.toUpper().contains(searchText.toUpper());
}

QModelIndex TreeSearcher::next(const QModelIndex& current) const {
    // Pre-order: the first child, else the next sibling of the item or of the nearest ancestor
    // that has one. Only rows the model holds are walked; nothing is fetched.
    if (m_model->hasChildren(current) && m_model->rowCount(current) > 0) return m_model->index(0, 0, current);
    // The loop starts with the item itself and climbs: after the last feature of a class it goes
    // on to the next class, after the last class to the next owner. When no ancestor has a further
    // sibling, the invalid index ends the search.
    for (QModelIndex at = current; at.isValid(); at = at.parent()) {
        const QModelIndex sibling = at.sibling(at.row() + 1, 0);
        if (sibling.isValid()) return sibling;
    }
    return QModelIndex();
}

// The start row itself is not tested, so passing the last hit finds the next one; an invalid start
// begins at the first headline. The search does not wrap around. The start is moved to column 0
// because children hang only there.
QModelIndex TreeSearcher::searchNext(const QString& text, const QModelIndex& start) const {
    if (!m_model) throw ex::KYRRuntimeException("method requires a model", 1);
    for (QModelIndex at = next(start.isValid() ? start.siblingAtColumn(0) : start); at.isValid(); at = next(at))
        if (compare(at.data(Qt::DisplayRole).toString(), text)) return at;
    return QModelIndex();
}

// Lays out the text field, the two options and the button in one row. The button and the Return
// key lead to the same slot, so both search on from the last hit.
SearchWidget::SearchWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_search"));
    resize(353, 42);
    setWindowTitle(QStringLiteral("Form"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    lineEdit_searchText = new QLineEdit(this);
    lineEdit_searchText->setObjectName(QStringLiteral("lineEdit_searchText"));
    lineEdit_searchText->setPlaceholderText(QCoreApplication::translate("widget_search", "Search ..."));
    checkBox_caseSens = new QCheckBox(QCoreApplication::translate("widget_search", "AbC"), this);
    checkBox_caseSens->setObjectName(QStringLiteral("checkBox_caseSens"));
    checkBox_caseSens->setToolTip(QCoreApplication::translate(
        "widget_search", "<html><head/><body><p>Search case sensitive (AbC != abc)</p></body></html>"));
    checkBox_regEx = new QCheckBox(QCoreApplication::translate("widget_search", "WildCard"), this);
    checkBox_regEx->setObjectName(QStringLiteral("checkBox_regEx"));
    checkBox_regEx->setToolTip(QCoreApplication::translate(
        "widget_search",
        "<html><body><p>Search string may include Wild Card characters.</p><table>"
        "<tr><td>c</td><td>Any character represents itself apart from those mentioned below.</td></tr>"
        "<tr><td>?</td><td>Matches any single character. It is the same as . in full regular expressions.</td></tr>"
        "<tr><td>*</td><td>Matches zero or more of any characters. It is the same as .* in full regular "
        "expressions.</td></tr>"
        "<tr><td>[...]</td><td>Sets of characters can be represented in square brackets, similar to full regular "
        "expressions. Backslash has no special meaning inside or outside.</td></tr></table></body></html>"));
    pushButton_search = new QPushButton(QIcon(QStringLiteral(":/images/resources/search.png")), QString(), this);
    pushButton_search->setObjectName(QStringLiteral("pushButton_search"));
    pushButton_search->setToolTip(QCoreApplication::translate(
        "widget_search", "<html><head/><body><p>Search / Search next</p></body></html>"));
    layout->addWidget(lineEdit_searchText);
    layout->addWidget(checkBox_caseSens);
    layout->addWidget(checkBox_regEx);
    layout->addWidget(pushButton_search);
    connect(pushButton_search, &QPushButton::clicked, this, &SearchWidget::searchNextClicked);
    connect(lineEdit_searchText, &QLineEdit::returnPressed, this, &SearchWidget::searchNextClicked);
}

bool SearchWidget::isCaseSensitive() const { return checkBox_caseSens->isChecked(); }
bool SearchWidget::isRegEx() const { return checkBox_regEx->isChecked(); }

// Does not search itself: text and options go out as a signal for a receiver such as
// KYRDataTreeView::searchNext().
void SearchWidget::searchNextClicked() {
    emit searchNext(lineEdit_searchText->text(), isCaseSensitive(), isRegEx());
}

// ---- the view ---------------------------------------------------------------------------------------

KYRDataTreeView::KYRDataTreeView(QWidget* parent) : QTreeView(parent) {
    // Creates an entry owned by the view and ties it to its slot. The slots hear triggered() and
    // not toggled(), so a setChecked() from code does not call them.
    auto make = [this](const char* text, const char* icon, bool checkable, void (KYRDataTreeView::*slot)()) {
        auto* action = new QAction(QIcon(QString::fromLatin1(icon)), tr(text), this);
        action->setCheckable(checkable);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    action_forceUnlock = make("Force unlock Feature", ":/images/resources/lock_open_admin.png", false,
                              &KYRDataTreeView::forceUnlockContextedFeature);
    action_loadAll = make("Load and show all Features", ":/images/resources/preload_tree.png", false,
                          &KYRDataTreeView::fetchAndExpandToAllFeature);
    action_expandAll = make("Expand all Features", ":/images/resources/preload_tree.png", false,
                            &KYRDataTreeView::expandAllFeatureClassItems);
    action_lockFree = make("Filter: Show free Features", ":/images/resources/lock_open.png", true,
                           &KYRDataTreeView::setProxyLockFilterToggleFree);
    action_lockPart = make("Filter: Show part locked Features", ":/images/resources/lock_part.png", true,
                           &KYRDataTreeView::setProxyLockFilterTogglePart);
    action_lockComplete = make("Filter: Show complete locked Features", ":/images/resources/lock.png", true,
                               &KYRDataTreeView::setProxyLockFilterToggleComplete);
    action_linkFree = make("Filter: Show free Features (not linked)", ":/images/resources/feature_free.png", true,
                           &KYRDataTreeView::setProxyLinkFilterToggleFree);
    action_linkLinked = make("Filter: Show linked Features", ":/images/resources/feature_linked.png", true,
                             &KYRDataTreeView::setProxyLinkFilterToggleLinked);
    action_collapseOwners = make("Collapse all Owners", ":/images/resources/group.png", false, &KYRDataTreeView::collapseToOwners);
    action_forceUnlink = make("Force unlink Feature", ":/images/resources/table_diconnect.png", false,
                              &KYRDataTreeView::forceUnlinkContextedFeature);
    action_deleteFeature = make("Delete Feature", ":/images/resources/bullet_delete.png", false,
                                &KYRDataTreeView::deleteContextedFeature);
    action_createUser = make("Create New User", ":/images/resources/user_add.png", false, &KYRDataTreeView::createUser);
    action_createGroup = make("Create New Group", ":/images/resources/group_add.png", false, &KYRDataTreeView::createGroup);
    action_deleteUser = make("Delete User", ":/images/resources/user_delete.png", false, &KYRDataTreeView::deleteUser);
    action_deleteGroup = make("Delete Group", ":/images/resources/group_delete.png", false, &KYRDataTreeView::deleteGroup);
    action_resetPassword = make("Reset User Password", ":/images/resources/user.png", false, &KYRDataTreeView::resetUserPassword);
    // With this policy Qt sends customContextMenuRequested instead of handling the click itself;
    // tree and header need it separately.
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &KYRDataTreeView::showContextMenu);
    connect(header(), &QWidget::customContextMenuRequested, this, &KYRDataTreeView::showContextMenuAtHeader);
}

// The proxy is a member and is destroyed before the QTreeView part, so the view lets go of it
// first.
KYRDataTreeView::~KYRDataTreeView() { setModel(nullptr); }

// Puts the proxy between model and view; from then on the view's indexes are proxy indexes and
// have to go through indexToItem() to reach an item. Entries held for calls of the previous model
// are freed at the end.
void KYRDataTreeView::setKYRDataTreeModel(KYRDataTreeModel* model) {
    m_model = model;
    m_proxy.setSourceModel(model);
    m_proxy.setDynamicSortFilter(true);
    setModel(&m_proxy);
    // The names take the room; the lock and link columns show an icon each.
    header()->setStretchLastSection(false);
    // Without a model the header has no sections, and setting a mode for a missing one is an error
    // in Qt.
    if (header()->count() >= 3) {
        header()->setSectionResizeMode(0, QHeaderView::Stretch);
        header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    }
    if (model) {
        // Expanding also enables the view and hides the label, so each way a load of everything
        // can end undoes what fetchAndExpandToAllFeature() has set.
        connect(model, &KYRDataTreeModel::allFeatureClassesFetched, this, &KYRDataTreeView::expandAllFeatureClassItems);
        // A cancelled load expands nothing (an expansion would fetch the class after all).
        connect(model, &KYRDataTreeModel::fetchingAllFeatureClassesCancelled, this, [this] {
            setEnabled(true);
            displayLoadingLabel(false);
        });
    }
    resetInternalStates();
}

void KYRDataTreeView::resetInternalStates() {
    action_expandAll->setEnabled(true);
    // The calls of an earlier model end without a word to this view: its entries are free again.
    for (QAction* action : m_busy) action->setEnabled(true);
    m_busy.clear();
}

// Disables the entry and returns the function that frees it, meant as `done` of a model call. That
// function does nothing when the view is gone, when another model was set meanwhile, or when
// resetInternalStates() has already released the entry, so an answer to an old call cannot enable
// an entry that a newer one holds.
std::function<void()> KYRDataTreeView::holdAction(QAction* action) {
    action->setEnabled(false);
    m_busy.insert(action);
    QPointer<KYRDataTreeView> self(this);
    QPointer<KYRDataTreeModel> model(m_model);
    return [self, model, action] {
        if (!self || self->m_model != model || !self->m_busy.erase(action)) return;
        action->setEnabled(true);
    };
}

// Translates from the proxy to the model before looking up the item. An invalid index, as from a
// click on the empty area, gives the root.
Item* KYRDataTreeView::indexToItem(const QModelIndex& index) const {
    if (!m_model) throw ex::KYRRuntimeException("Model not initialized. Call setKYRDataTreeModel()!", 1);
    if (!index.isValid()) return m_model->rootNode();
    return m_model->indexToItem(m_proxy.mapToSource(index));
}

// Chooses entries by column, by the kind of row and by the user's rights. The entries are shared
// by all menus, so their enabled state is set anew each time, and the loop over m_busy has to stay
// last to override it. Without a model there is no menu.
std::unique_ptr<QMenu> KYRDataTreeView::buildContextMenu(const QPoint& pos) {
    if (!m_model) return nullptr;
    const QModelIndex at = indexAt(pos);
    // A persistent index follows its row when others come or go and turns invalid when the row is
    // removed or the model reset, which an item pointer could not show.
    m_contexted = at.isValid() ? QPersistentModelIndex(m_proxy.mapToSource(at)) : QPersistentModelIndex();
    // Kept separately, because an invalid index alone would not tell a click on the empty area
    // from a row that has vanished.
    m_contextedRow = at.isValid();
    Item* item = indexToItem(at);
    auto* feature = dynamic_cast<FeatureItem*>(item);
    auto* owner = dynamic_cast<OwnerItem*>(item);
    auto* headline = dynamic_cast<OwnerHeadline*>(item);
    const auto backend = m_model->getBackendType();
    // The menu only lists the entries; they belong to the view and outlive it.
    auto menu = std::make_unique<QMenu>();
    const int column = at.isValid() ? at.column() : columnAt(pos.x());
    if (column == 1) {
        menu->addActions({action_lockFree, action_lockPart, action_lockComplete});
        menu->addSeparator();
    } else if (column == 2) {
        menu->addActions({action_linkFree, action_linkLinked});
        menu->addSeparator();
    }
    const bool admin = m_model->isAdminConnected();
    if (feature) {
        menu->addAction(action_forceUnlock);
        menu->addAction(action_forceUnlink);
        const bool deletable = backend != NetworkInterface::NO_FEATURE_DELETION_BACKEND;
        if (deletable) menu->addAction(action_deleteFeature);
        menu->addSeparator();
        action_forceUnlock->setEnabled(feature->isLocked() && admin);
        action_forceUnlink->setEnabled(feature->isLinked() && admin);
        // The same conditions are tested again in deleteContextedFeature(), since the feature may
        // have changed while the menu was open.
        action_deleteFeature->setEnabled(deletable && !feature->isLocked() && !feature->isLinked());
    }
    menu->addAction(m_model->allFeaturesHaveBeenFetched() ? action_expandAll : action_loadAll);
    menu->addAction(action_collapseOwners);
    if (owner) {
        menu->addSeparator();
        if (owner->kind() == 1) {
            menu->addAction(action_deleteGroup);
        } else {
            menu->addAction(action_deleteUser);
            // Resetting is not offered for the account of the current connection.
            if (ToStdString(owner->text()) != m_model->getConnection()->getUserName()) menu->addAction(action_resetPassword);
        }
    }
    if (headline) {
        menu->addSeparator();
        menu->addAction(headline->kind() == 1 ? action_createGroup : action_createUser);
    }
    for (auto* action : {action_createUser, action_createGroup, action_deleteUser, action_deleteGroup, action_resetPassword})
        action->setEnabled(admin);
    // An entry whose call still runs stays disabled until the server answered or it was stopped.
    for (QAction* action : m_busy) action->setEnabled(false);
    return menu;
}

void KYRDataTreeView::showContextMenu(QPoint pos) {
    auto menu = buildContextMenu(pos);
    if (menu) menu->exec(viewport()->mapToGlobal(pos));
}

void KYRDataTreeView::showContextMenuAtHeader(QPoint pos) {
    QMenu menu;
    const int column = header()->logicalIndexAt(pos);
    if (column == 1) menu.addActions({action_lockFree, action_lockPart, action_lockComplete});
    if (column == 2) menu.addActions({action_linkFree, action_linkLinked});
    menu.exec(header()->mapToGlobal(pos));
}

// Resolves the row that the menu was opened on at the moment of use. A click on the empty area
// gives the root. A row gone since, or one of an earlier model, gives null and a warning that
// names the entry, so that the action is not applied to another row.
Item* KYRDataTreeView::contexted(const char* entry) const {
    if (!m_model) return nullptr;
    if (!m_contextedRow) return m_model->rootNode();
    if (m_contexted.isValid() && m_contexted.model() == m_model) return m_model->indexToItem(m_contexted);
    Console::SendWarning(std::string(entry) + " dropped: the data tree was loaded again meanwhile.");
    return nullptr;
}

FeatureItem* KYRDataTreeView::contextedFeature(const char* entry) const { return dynamic_cast<FeatureItem*>(contexted(entry)); }

// Pattern of the feature actions: find the feature, ask the user, find it again, then start the
// call. The question box runs an event loop in which answers can replace rows, so the pointer from
// before it must not be used afterwards.
void KYRDataTreeView::forceUnlockContextedFeature() {
    const char* entry = "Force unlocking a feature";
    auto* feature = contextedFeature(entry);
    if (!feature || !action_forceUnlock->isEnabled()) return;
    if (askUser(QMessageBox::Warning, this, tr("Warning"),
                tr("Force unlock a Feature might affect modelers who have locked the Feature. Please remove the lock only "
                   "you know what you are doing!"),
                QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Found again: the tree may have been loaded again while the box was open.
    if ((feature = contextedFeature(entry))) m_model->forceUnlockFeature(feature, holdAction(action_forceUnlock));
}

void KYRDataTreeView::forceUnlinkContextedFeature() {
    const char* entry = "Force unlinking a feature";
    auto* feature = contextedFeature(entry);
    if (!feature || !action_forceUnlink->isEnabled()) return;
    if (askUser(QMessageBox::Warning, this, tr("Warning"),
                tr("Force unlink a Feature will remove all links from the Model Management Tree (for all User accounts). "
                   "\n\nAre you sure to continue?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if ((feature = contextedFeature(entry))) m_model->forceUnlinkFeature(feature, holdAction(action_forceUnlink));
}

void KYRDataTreeView::deleteContextedFeature() {
    const char* entry = "Deleting a feature";
    auto* feature = contextedFeature(entry);
    if (!feature || !action_deleteFeature->isEnabled()) return;
    if (feature->isLinked()) {
        askUser(QMessageBox::Information, this, tr("Info"), tr("Feature can not be deleted. It is linked."));
        return;
    }
    if (feature->isLocked()) {
        askUser(QMessageBox::Information, this, tr("Info"), tr("Feature can not be deleted. It is Locked."));
        return;
    }
    if (askUser(QMessageBox::Warning, this, tr("Warning"),
                tr("Deleting a Feature will drop it (and all it's history from the data base.\n\nAre you sure to continue?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if ((feature = contextedFeature(entry))) m_model->forceDeleteFeature(feature, holdAction(action_deleteFeature));
}

// Locks the view and shows the label until the model reports the load as finished or cancelled.
void KYRDataTreeView::fetchAndExpandToAllFeature() {
    if (!m_model) return;
    setEnabled(false);
    displayLoadingLabel(true);
    m_model->fetchAllFeatureClasses();
}

// Asks until a name is given or the dialog is cancelled; an empty name brings a message and the
// question again. Names already taken are not looked for here: the model ignores them and just
// frees the entry.
void KYRDataTreeView::createOwner(bool isGroup) {
    if (!m_model || !m_model->isAdminConnected()) return;
    for (;;) {
        const auto asked = askText(this, isGroup ? tr("Create a New Group") : tr("Create a New User"),
                                   isGroup ? tr("Group Name") : tr("User Name"), QString());
        if (!asked) return;
        const QString name = *asked;
        if (name.isEmpty()) {
            askUser(QMessageBox::Critical, this, tr("Bad input"),
                    isGroup ? tr("Group name can not be an empty string.") : tr("User name can not be an empty string."));
            continue;
        }
        m_model->createOwner(name.toLocal8Bit().toStdString(), isGroup,
                             holdAction(isGroup ? action_createGroup : action_createUser));
        return;
    }
}

void KYRDataTreeView::createUser() { createOwner(false); }
void KYRDataTreeView::createGroup() { createOwner(true); }

// Model, rights and row are checked again after the question, because all of them may have changed
// while the box was open.
void KYRDataTreeView::deleteContextOwner(bool isGroup) {
    const char* entry = isGroup ? "Deleting a group" : "Deleting a user";
    auto* owner = dynamic_cast<OwnerItem*>(contexted(entry));
    if (!m_model || !owner) return;
    const auto answer = askUser(
        QMessageBox::Question, this, isGroup ? tr("Delete Group?") : tr("Delete User?"),
        isGroup ? tr("Deleting a group will remove all data, features and feature classes that are in the group space. "
                     "This action can not be undone.")
                : tr("Deleting a user will remove all data, features and feature classes that are in the user space. "
                     "This action can not be undone."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
        isGroup ? tr("Are you sure to delete the group?") : tr("Are you sure to delete the user?"));
    if (answer != QMessageBox::Yes || !m_model || !m_model->isAdminConnected()) return;
    if ((owner = dynamic_cast<OwnerItem*>(contexted(entry))))
        m_model->deleteOwner(owner, holdAction(isGroup ? action_deleteGroup : action_deleteUser));
}

void KYRDataTreeView::deleteUser() { deleteContextOwner(false); }
void KYRDataTreeView::deleteGroup() { deleteContextOwner(true); }

void KYRDataTreeView::resetUserPassword() {
    const char* entry = "Resetting a password";
    auto* owner = dynamic_cast<OwnerItem*>(contexted(entry));
    if (!m_model || !owner) return;
    if (askUser(QMessageBox::Question, this, tr("Reset User Password?"),
                tr("Resetting a user's password sets it to a new, generated password, which is shown to you once. "
                   "Pass it on to the user, who should change it on the next login."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
                tr("Are you sure you want to reset the user's password?")) != QMessageBox::Yes)
        return;
    if ((owner = dynamic_cast<OwnerItem*>(contexted(entry)))) m_model->resetUserPassword(owner, holdAction(action_resetPassword));
}

// The ticked lock entries add up: with LOCK_LOCKED ticked, ticking the entry for LOCK_PARTLY gives
// LOCK_LOCKED | LOCK_PARTLY, and both kinds show. Unticking the last one leaves 0, which
// setFilterLocked() takes as filter off.
void KYRDataTreeView::toggleLockBit(QAction* action, int bit) {
    int state = m_proxy.getLockFilterState();
    state = action->isChecked() ? (state | bit) : (state & ~bit);
    m_proxy.setFilterLocked(true, state);
}

void KYRDataTreeView::setProxyLockFilterToggleFree() { toggleLockBit(action_lockFree, LOCK_NONE); }
void KYRDataTreeView::setProxyLockFilterTogglePart() { toggleLockBit(action_lockPart, LOCK_PARTLY); }
void KYRDataTreeView::setProxyLockFilterToggleComplete() { toggleLockBit(action_lockComplete, LOCK_LOCKED); }

// Unlike the lock entries the two link entries exclude each other, as a feature is either linked
// or not. Ticking one unticks the other, and unticking the active one turns the filter off.
void KYRDataTreeView::setProxyLinkFilterToggleFree() {
    if (action_linkFree->isChecked()) {
        action_linkLinked->setChecked(false);
        m_proxy.setShowLinkedFeatures(true, false);
    } else {
        m_proxy.setShowLinkedFeatures(false, false);
    }
}

void KYRDataTreeView::setProxyLinkFilterToggleLinked() {
    if (action_linkLinked->isChecked()) {
        action_linkFree->setChecked(false);
        m_proxy.setShowLinkedFeatures(true, true);
    } else {
        m_proxy.setShowLinkedFeatures(false, true);
    }
}

// Opens the deepest rows first and their parents after them. With `checkExpandable` rows marked as
// not expandable are skipped with all that is below them. The invalid index stands for the top
// level, which has nothing to expand itself.
void KYRDataTreeView::expandChildren(const QModelIndex& index, bool checkExpandable) {
    for (int row = 0; row < m_proxy.rowCount(index); ++row) {
        const QModelIndex child = m_proxy.index(row, 0, index);
        if (checkExpandable) {
            Item* item = indexToItem(child);
            if (!item || !item->isExpandable()) continue;
        }
        expandChildren(child, checkExpandable);
    }
    if (index.isValid() && !isExpanded(index)) expand(index);
}

// Serves as the menu action and as the end of a full load, hence the enabling and hiding of the
// label.
void KYRDataTreeView::expandAllFeatureClassItems() {
    expandChildren(QModelIndex(), true);
    setEnabled(true);
    resizeColumnToContents(0);
    displayLoadingLabel(false);
}

// Closes only the owner rows, two levels down; the headlines stay as they are, so that the list of
// owners remains visible.
void KYRDataTreeView::collapseToOwners() {
    for (int top = 0; top < m_proxy.rowCount(); ++top) {
        const QModelIndex headline = m_proxy.index(top, 0);
        for (int row = 0; row < m_proxy.rowCount(headline); ++row) {
            const QModelIndex child = m_proxy.index(row, 0, headline);
            if (dynamic_cast<OwnerItem*>(indexToItem(child))) collapse(child);
        }
    }
}

// The label is made at first use and belongs to the view. It is centred each time it is shown,
// because the view may have been resized: in a view 400 wide, a label of 60 starts at 200 - 30 =
// 170.
void KYRDataTreeView::displayLoadingLabel(bool show) {
    if (!m_loadingLabel) {
        m_loadingLabel = new QLabel(tr("Loading ..."), this);
        m_loadingLabel->adjustSize();
    }
    if (show) m_loadingLabel->move(width() / 2 - m_loadingLabel->width() / 2, height() / 2 - m_loadingLabel->height() / 2);
    m_loadingLabel->setVisible(show);
}

// Searches on from the selected row and selects the hit. If not everything is loaded, the user is
// asked first whether to load it; with Yes the search ends here and has to be started again after
// the load.
void KYRDataTreeView::searchNext(QString searchText, bool caseSens, bool regEx) {
    if (!m_model) return;
    if (!m_model->allFeaturesHaveBeenFetched() && !m_askedAboutLoading) {
        // Set before the answer is known, so the question comes once for this view, whichever
        // button is pressed.
        m_askedAboutLoading = true;
        const auto answer = askUser(
            QMessageBox::Question, this, tr("Searching for all occurrence?"), tr("Not all data is loaded from KYR Storage."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
            tr("Searching will be performed in the fetched content only (means it will search in data that is loaded from "
               "the database). \n\nDo you want to load all data and then start searching?\n(Press the search button "
               "again when loading is finished!)"));
        if (answer == QMessageBox::Yes) {
            fetchAndExpandToAllFeature();
            return;
        }
    }
    QModelIndex start;
    if (selectionModel()) {
        const auto rows = selectionModel()->selectedRows(0);
        if (!rows.isEmpty()) start = rows.last();
    }
    TreeSearcher searcher;
    // The searcher walks the proxy and not the model, so rows hidden by a filter are not found.
    searcher.model(&m_proxy).caseSensitiveEnabled(caseSens).regExEnable(regEx);
    const QModelIndex found = searcher.searchNext(searchText, start);
    if (!found.isValid()) {
        // With the selection gone the next search begins at the top again, which makes repeated
        // searching go round in spite of the searcher not wrapping.
        if (selectionModel()) selectionModel()->clearSelection();
        askUser(QMessageBox::Information, this, tr("Search complete"), tr("Search complete.\n\nNo (more) items found."));
        return;
    }
    // The rows above the hit are opened first, or it would lie in a closed branch and could not be
    // scrolled to.
    for (QModelIndex p = found.parent(); p.isValid(); p = p.parent()) expand(p);
    selectionModel()->select(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setCurrentIndex(found);
    scrollTo(found);
}

}  // namespace KYR::ClientGUI
