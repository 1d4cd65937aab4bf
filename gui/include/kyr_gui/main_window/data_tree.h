#pragma once
// The data tree of the main window: users and groups, their feature classes and the features of
// each class with lock and link state. The model fetches the features of a class lazily on a
// pool thread and changes the tree only in the GUI thread; the proxy filters by lock and link
// state; the view offers the administration actions and the search over the tree.

#include "kyr_gui/frame/task.h"

#include "kyr_api-3/network_interface.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QWidget>

#include <boost/function.hpp>

#include <functional>

#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace KYR::ClientGUI {

struct ServerAnswer;

namespace DataTree {

class Item {
public:
    Item(QString text, Item* parent, bool expandable = false);
    virtual ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    virtual bool acceptsLinkedFilter(bool linked) const;
    virtual bool acceptsLockFilter(int stateMask) const;
    virtual QVariant data(int column, int role) const;

    Item* parent() const { return m_parent; }
    void setParent(Item* parent) { m_parent = parent; }
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    void setIcon(const QIcon& icon) { m_icon = std::make_unique<QIcon>(icon); }
    bool isExpandable() const { return m_expandable; }
    void setExpandable(bool expandable) { m_expandable = expandable; }

    int childCount() const { return int(m_children.size()); }
    Item* child(int row) const { return row >= 0 && row < childCount() ? m_children[size_t(row)].get() : nullptr; }
    /// The row of `child` among the children, or -1.
    int rowOf(const Item* child) const;
    int row() const { return m_parent ? m_parent->rowOf(this) : 0; }
    Item* appendChild(std::unique_ptr<Item> child);
    /// Puts `replacement` in the place of the child at `row` and destroys the old one.
    void replaceChild(int row, std::unique_ptr<Item> replacement);
    void removeChild(int row);
    void clearChildren() { m_children.clear(); }

private:
    std::vector<std::unique_ptr<Item>> m_children;
    Item* m_parent;
    QString m_text;
    std::unique_ptr<QIcon> m_icon;
    bool m_expandable;
};

class OwnerHeadline : public Item {
public:
    OwnerHeadline(QString text, int kind, Item* parent);
    int kind() const { return m_kind; }

private:
    int m_kind;
};

class FeatureClassItem;

class OwnerItem : public Item {
public:
    OwnerItem(const std::string& name, int kind, bool expandable, Item* parent);
    bool acceptsLockFilter(int stateMask) const override;
    QVariant data(int column, int role) const override;
    int kind() const { return m_kind; }
    Item* featureClassNode() const { return m_featureClassNode; }
    std::vector<FeatureClassItem*> featureClassItems() const;
    QString getName() const { return text(); }

private:
    int m_kind;
    Item* m_featureClassNode;
};

class FetchableItem : public Item {
public:
    using Item::Item;
    virtual bool isFetched() const = 0;
    /// Loads the content from the server; runs on a pool thread (or the caller's for the
    /// blocking forms) and touches no child.
    virtual void fetch() = 0;
    virtual int fetchedCount() const = 0;
    /// Replaces the children by items of the fetched content (GUI thread).
    virtual void createChildren() { clearChildren(); }
    /// True when the fetched content shows another commit than the active one, ticked while it
    /// loaded (GUI thread): it is dropped and fetched again instead of shown.
    virtual bool fetchedAtAnotherCommit() const { return false; }
    /// Forgets the fetched content that `createChildren` would take.
    virtual void dropFetched() {}
    bool fetching = false;
};

class FeatureItem;

class FeatureClassItem : public FetchableItem {
public:
    FeatureClassItem(const ClientUtils::FeatureClassDesc& featureClass, Item* parent);
    bool acceptsLockFilter(int stateMask) const override;
    QVariant data(int column, int role) const override;
    bool isFetched() const override { return bool(features); }
    void fetch() override;
    /// Lists the features of a class as they were at the viewed commit, over the catalog's thread
    /// connection (any thread); throws what the call threw.
    static ClientUtils::AssignableFeatureDescListPtr load(const ClientUtils::FeatureClassDesc& featureClass, Id viewed);
    /// The number of children `createChildren` makes: of the content fetched last, or of the
    /// content shown when no fetch is waiting.
    int fetchedCount() const override {
        return fetched ? int(fetched->size()) : features ? int(features->size()) : 0;
    }
    void createChildren() override;
    bool fetchedAtAnotherCommit() const override;
    void dropFetched() override { fetched.reset(); }

    ClientUtils::FeatureClassDesc classDesc;
    ClientUtils::AssignableFeatureDescListPtr features;
    /// The fetched list, set by `fetch` and taken over by `createChildren`.
    ClientUtils::AssignableFeatureDescListPtr fetched;
    /// The commit whose state `fetched` shows (`kInvalidId`: the latest).
    Id fetchedCommit = kInvalidId;
};

class FeatureItem : public Item {
public:
    FeatureItem(boost::shared_ptr<ClientUtils::AssignableFeatureDesc> feature, Item* parent);
    bool acceptsLinkedFilter(bool linked) const override;
    bool acceptsLockFilter(int stateMask) const override;
    QVariant data(int column, int role) const override;
    bool isLinked() const { return feature && feature->assigned; }
    bool isLocked() const { return feature && feature->lockState != ClientUtils::LOCK_NONE; }

    boost::shared_ptr<ClientUtils::AssignableFeatureDesc> feature;
};

class LoadingItem : public Item {
public:
    explicit LoadingItem(Item* parent) : Item(QStringLiteral("..."), parent) {}
};

class RootNode : public Item {
public:
    RootNode();
    std::vector<OwnerItem*> ownerItems() const;
    OwnerHeadline* usersHeadline;
    OwnerHeadline* groupsHeadline;
};

struct FetchingTaskData {
    Item* parent = nullptr;
    int row = -1;
    int count = 0;
};

}  // namespace DataTree

class KYRDataTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit KYRDataTreeModel(QObject* parent = nullptr);
    ~KYRDataTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    virtual bool hasIndex(int row, int column, const QModelIndex& parent = QModelIndex()) const;

    void setConnection(ClientUtils::NetworkPtr connection);
    bool isAdminConnected() const { return m_adminConnected; }
    ClientUtils::NetworkInterface::BackendType getBackendType() const;
    void setup(ClientUtils::FeatureClassDescListPtr classes, ClientUtils::OwnerListPtr owners);
    DataTree::RootNode* rootNode() { return &m_root; }
    DataTree::Item* indexToItem(const QModelIndex& index) const;
    QModelIndex indexFromItem(DataTree::Item* item) const;
    bool allFeaturesHaveBeenFetched() const { return m_allFetched; }
    void fetchAll(DataTree::FetchableItem* item, bool recursive, boost::function<void()> done);
    /// Fetches what is not fetched yet in the calling thread (the GUI thread, blocked without
    /// serving events until the server answers) and puts it in before returning.
    void fetchAllBlocking(DataTree::FetchableItem* item, bool recursive);
    void fetchAllFeatureClasses();
    /// Loads the features of every class loaded before again (after the active commit moved,
    /// a class holds what the new active commit holds).
    void refetchLoadedFeatureClasses();
    /// Loads the features of the class again when they were loaded before (after the class was
    /// reloaded for a change made elsewhere: features deleted, uploaded, renamed).
    void refetchLoadedFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);
    DataTree::FeatureClassItem* findFeatureClassItem(DataTree::FeatureItem* feature) const;
    /// The item of the class, or null.
    DataTree::FeatureClassItem* classItemOf(const ClientUtils::FeatureClassDesc& featureClass) const;

    // Administration: each runs its server call as a stoppable task over the names and ids of
    // the rows, and changes the rows, found again by them, once the server answered; `done` runs
    // in the GUI thread when the call ended any way (answered, refused, stopped) or was not made.
    void createOwner(const std::string& name, bool isGroup, std::function<void()> done = {});
    void deleteOwner(DataTree::OwnerItem* owner, std::function<void()> done = {});
    void resetUserPassword(DataTree::OwnerItem* owner, std::function<void()> done = {});
    void forceDeleteFeature(DataTree::FeatureItem* feature, std::function<void()> done = {});
    void forceUnlinkFeature(DataTree::FeatureItem* feature, std::function<void()> done = {});
    void forceUnlockFeature(DataTree::FeatureItem* feature, std::function<void()> done = {});
    /// The row of the owner of that name and kind, or null.
    DataTree::OwnerItem* ownerItemOf(const std::string& name, bool isGroup) const;
    /// The row of the feature among the fetched classes, or null.
    DataTree::FeatureItem* findFeature(Id geometryId) const;

    /// Reads the owner lists again after owners were made or dropped (any thread, touching
    /// nothing of the GUI): all owners over `admin`, those the user may use over a fork of
    /// `own`, sorted as the catalog holds them. A failed read leaves both null and logs a warning.
    static void readOwnerLists(ClientUtils::OwnerListPtr& accessible, ClientUtils::OwnerListPtr& complete,
                               ClientUtils::NetworkInterface& admin, const ClientUtils::NetworkPtr& own,
                               bool caseSensitive);
    /// Hands owner lists read again to the catalog (its windows list owners from them), lists
    /// the owners new to the tree and drops the rows of owners that are gone; when an owner gone
    /// held classes, the classes are reloaded, so that the class table drops them. Null lists
    /// (a failed read) change nothing.
    void takeOwnerLists(const ClientUtils::OwnerListPtr& accessible, const ClientUtils::OwnerListPtr& complete);

    ClientUtils::NetworkPtr getConnection() const;
    ClientUtils::NetworkPtr getAdminConnection() const;

    /// Makes the new password of a reset: random, 16 letters and digits.
    static std::string generatePassword();

signals:
    void allFeatureClassesFetched();
    /// "Cancel all" stopped the fetch of all classes before it ran: nothing was fetched, every
    /// class keeps its placeholder, and loading all can be asked again.
    void fetchingAllFeatureClassesCancelled();

private:
    DataTree::OwnerItem* findOwner(const ClientUtils::Owner& owner) const;
    DataTree::OwnerItem* findOwner(const ClientUtils::FeatureClassDesc& featureClass) const;
    DataTree::OwnerItem* findOwnerByKey(const QString& key) const;
    struct JobResult;
    void runAdministration(const QString& label, const std::string& prefix, std::function<void(JobResult&)> call,
                           std::function<void(const ServerAnswer&, const JobResult&)> then, std::function<void()> done);
    void fetchAll_impl(DataTree::FetchableItem* item, bool recursive, boost::function<void()> done, int depth);
    /// Fetches `items` in one task; those loaded at a commit no longer active again.
    void fetchFeatureClasses(std::vector<DataTree::FeatureClassItem*> items);
    void emitInsertedItems(DataTree::Item* parent, int row, int count);
    /// Puts a class's features, listed at commit `viewed`, into its rows (GUI thread).
    void takeListing(DataTree::FeatureClassItem* item, ClientUtils::AssignableFeatureDescListPtr listed, Id viewed);
    void emitDataChanged(DataTree::Item* item);
    void emitDrop(DataTree::Item* item);
    void emitAllFeatureClassesFetched();
    DataTree::Item* insertLoadingItem(DataTree::Item* parent, int row);
    bool updateLoadingItem(DataTree::Item* placeholder, std::unique_ptr<DataTree::Item> replacement);

    DataTree::RootNode m_root;
    CallbackIdCollector m_callbacks;
    ClientUtils::NetworkPtr m_connection;
    bool m_adminConnected = false;
    bool m_fetchAllRunning = false;
    bool m_allFetched = false;
};

class KYRDataTreeProxyModel : public QSortFilterProxyModel {
public:
    explicit KYRDataTreeProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setFilterLocked(bool enable, int state);
    int getLockFilterState() const { return m_lockFilterState; }
    void setShowLinkedFeatures(bool enable, bool linked);
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_lockFilterEnabled = false;
    int m_lockFilterState = 0;
    bool m_linkFilterEnabled = false;
    bool m_showLinked = false;
};

/// Walks a model depth first to the next item whose text matches.
class TreeSearcher {
public:
    TreeSearcher& model(QAbstractItemModel* model) {
        m_model = model;
        return *this;
    }
    TreeSearcher& regExEnable(bool enable) {
        m_wildcard = enable;
        return *this;
    }
    TreeSearcher& caseSensitiveEnabled(bool enable) {
        m_caseSensitive = enable;
        return *this;
    }
    /// The next matching index after `start` (from the beginning for an invalid one), or an
    /// invalid index when none follows.
    QModelIndex searchNext(const QString& text, const QModelIndex& start) const;

protected:
    bool compare(const QString& itemText, const QString& searchText) const;

private:
    QModelIndex next(const QModelIndex& index) const;
    QAbstractItemModel* m_model = nullptr;
    bool m_wildcard = false;
    bool m_caseSensitive = false;
};

class SearchWidget : public QWidget {
    Q_OBJECT
public:
    explicit SearchWidget(QWidget* parent = nullptr);
    bool isCaseSensitive() const;
    bool isRegEx() const;

    QLineEdit* lineEdit_searchText;
    QCheckBox* checkBox_caseSens;
    QCheckBox* checkBox_regEx;
    QPushButton* pushButton_search;

signals:
    void searchNext(QString searchText, bool caseSens, bool regEx);

protected slots:
    void searchNextClicked();
};

class KYRDataTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit KYRDataTreeView(QWidget* parent = nullptr);
    ~KYRDataTreeView() override;
    void setKYRDataTreeModel(KYRDataTreeModel* model);
    KYRDataTreeModel* dataModel() const { return m_model; }
    KYRDataTreeProxyModel* proxy() { return &m_proxy; }
    /// The menu of the context menu at `pos`, built as it would be shown (for the caller to
    /// show or to inspect); null without a model.
    std::unique_ptr<QMenu> buildContextMenu(const QPoint& pos);

    QAction *action_forceUnlock, *action_loadAll, *action_expandAll, *action_lockFree, *action_lockPart,
        *action_lockComplete, *action_linkFree, *action_linkLinked, *action_collapseOwners, *action_forceUnlink,
        *action_deleteFeature, *action_createUser, *action_createGroup, *action_deleteUser, *action_deleteGroup,
        *action_resetPassword;

public slots:
    void showContextMenu(QPoint pos);
    void showContextMenuAtHeader(QPoint pos);
    void forceUnlinkContextedFeature();
    void forceUnlockContextedFeature();
    void deleteContextedFeature();
    void fetchAndExpandToAllFeature();
    void createUser();
    void createGroup();
    void deleteUser();
    void deleteGroup();
    void resetUserPassword();
    void setProxyLockFilterToggleFree();
    void setProxyLockFilterTogglePart();
    void setProxyLockFilterToggleComplete();
    void setProxyLinkFilterToggleFree();
    void setProxyLinkFilterToggleLinked();
    void expandAllFeatureClassItems();
    void collapseToOwners();
    void searchNext(QString searchText, bool caseSens, bool regEx);

protected:
    DataTree::Item* indexToItem(const QModelIndex& index) const;
    void displayLoadingLabel(bool show);
    void expandChildren(const QModelIndex& index, bool checkExpandable);
    void resetInternalStates();

private:
    void toggleLockBit(QAction* action, int bit);
    void createOwner(bool isGroup);
    void deleteContextOwner(bool isGroup);
    /// The item the menu was opened on (the root for the blank area) while the tree still holds
    /// it; null once its row went (the tree was loaded again while the menu or a box over it was
    /// open), and then the entry `entry` is dropped with a log line.
    DataTree::Item* contexted(const char* entry) const;
    DataTree::FeatureItem* contextedFeature(const char* entry) const;
    /// Disables an entry while its call runs; the function returned gives it back.
    std::function<void()> holdAction(QAction* action);

    KYRDataTreeModel* m_model = nullptr;
    KYRDataTreeProxyModel m_proxy;
    bool m_askedAboutLoading = false;
    QPersistentModelIndex m_contexted;  ///< of the model, not of the proxy
    bool m_contextedRow = false;
    QLabel* m_loadingLabel = nullptr;
    std::set<QAction*> m_busy;
};

}  // namespace KYR::ClientGUI
