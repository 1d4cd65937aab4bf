#pragma once
// The model-management ("DiVa") tree: element links with their children loaded on demand and
// feature links as leaves. Edits (drops, removals, renames, reorders) are held as pending actions
// until the user applies them; discarding is a reset from the server.

#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/model_tree/model_tree_items.h"

#include <QAbstractItemModel>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KYR::ClientGUI {

class FetchableLinkedElementItem;
struct ServerAnswer;

/// The state that the model keeps for each tree item beside the server's link: the link itself
/// (null while the item is new), the removal mark, the name before the first pending rename and
/// the sibling rank as shown.
class DiVaTreeItem : public DiVaItem {
public:
    ClientUtils::LinkAdjacencyPtr link;
    bool dropped = false;
    std::string savedName;
    std::int64_t siblingRank = 0;

    /// The element above, or null at the top.
    virtual FetchableLinkedElementItem* getParentElementItem() const = 0;
    virtual QString getName() const = 0;
    virtual void Rename(const QString& newName) = 0;
    virtual FeatureTreeItem* treeItem() = 0;
    /// The item's drag key.
    virtual QString getDragKey() const = 0;

    DiVaItem* getParentDiVaItem() const override;
    std::int64_t getSiblingRank() const override { return siblingRank; }
    ClientUtils::LinkAdjacencyPtr getLink() const override { return link; }
    void setLink(const ClientUtils::LinkAdjacencyPtr& newLink) override;
    bool isLinked() const { return bool(link); }
    /// Something differs from the server: no link, marked dropped, renamed or moved.
    bool isChanged() const;
    void clearSavedName() { savedName.clear(); }
    /// The name, or "<name>: dropped".
    QVariant renderDisplayRole() const;
};

/// An element reached through a link; its children load when it is expanded.
class FetchableLinkedElementItem : public FetchableElementItem, public DiVaTreeItem, public CheckableItem {
public:
    /// A drag kind of its own, so that drops tell tree items from outside ones.
    static constexpr int kDragKind = 2;
    /// From the server: holds the link, not yet fetched.
    FetchableLinkedElementItem(FeatureTreeItem* parentItem, int rowInParent, const ClientUtils::LinkedElement& linked);
    /// Made by a drop: no link, the given rank, fetched at once.
    FetchableLinkedElementItem(FeatureTreeItem* parentItem, int rowInParent, ClientUtils::AssignableElementPtr element,
                               std::int64_t rank);

    bool autoSortEnabled = false;
    /// The children the server reported with the link (-1: none reported, or made by a drop).
    int reportedChildCount = -1;

    int dragKind() const override { return kDragKind; }
    QVariant data(int column, int role) const override;
    int getItemType() const override { return ElementItem; }
    Id getParentLinkId() const override;
    Id getTargetId() const override { return getElementId(); }
    Id getOwnerId() const override { return FetchableElementItem::getOwnerId(); }
    bool isFetchableLinkedElement() const override { return true; }
    ClientUtils::ElementPtr getElement() const override { return element; }
    void clearPendingText() override { clearSavedName(); }
    FetchableLinkedElementItem* getParentElementItem() const override;
    QString getName() const override;
    void Rename(const QString& newName) override;
    FeatureTreeItem* treeItem() override { return this; }
    QString getDragKey() const override { return dragKeyText(); }
    /// Derived from the children: partly checked when they differ; unchecked until fetched; the
    /// stored state for a fetched element without children.
    int checkState() const override;
};

/// A feature linked under an element.
class LinkedFeatureDescItem : public FeatureDescItem, public DiVaTreeItem {
public:
    static constexpr int kDragKind = 3;
    LinkedFeatureDescItem(FeatureTreeItem* parentItem, int rowInParent, const ClientUtils::LinkedFeatureDesc& linked);
    LinkedFeatureDescItem(FeatureTreeItem* parentItem, int rowInParent,
                          boost::shared_ptr<ClientUtils::AssignableFeatureDesc> featureDesc, std::int64_t rank);

    int dragKind() const override { return kDragKind; }
    QVariant data(int column, int role) const override;
    int getItemType() const override { return FeatureItem; }
    Id getParentLinkId() const override;
    Id getTargetId() const override;
    /// The owner of the feature's class.
    Id getOwnerId() const override;
    FetchableLinkedElementItem* getParentElementItem() const override;
    QString getName() const override;
    /// Features are not renamed here: logs a warning.
    void Rename(const QString& newName) override;
    FeatureTreeItem* treeItem() override { return this; }
    QString getDragKey() const override { return dragKeyText(); }
};

class DiVaModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit DiVaModel(QObject* parent = nullptr);
    ~DiVaModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    /// Reads the element's children as a stoppable task (an expand of the view); the rows come
    /// when the server answers (before the return when it answers within a moment).
    void fetchMore(const QModelIndex& parent) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// What the top level of the tree is made of: read from the server on any thread, put in on
    /// the GUI thread.
    struct Top {
        ClientUtils::LinkedNodeListPtr links;
        std::unordered_map<Id, ClientUtils::AutoSortCriteria> autoSortCriteria;
    };
    /// Reads the top level and the automatic sorting criteria over `connection`.
    static Top ReadTop(ClientUtils::NetworkInterface& connection);
    /// Reloads the top level and the automatic sorting criteria; every pending action is dropped.
    void ResetFullModel();
    /// Puts a top level read by `ReadTop` in (GUI thread only, no server call): every pending
    /// action is dropped.
    void ApplyTop(const Top& top);
    /// Loads the subtree below `index` by plain calls that hold the GUI thread, serving no events.
    void FetchModelDownToLeaf(const QModelIndex& index);
    /// Loads the subtrees below `rows` as one stoppable task and puts them in once it answered;
    /// `done` runs in the GUI thread when it ended any way (true when the subtrees came), unless
    /// `context` went meanwhile.
    void PreloadThen(const std::vector<QModelIndex>& rows, QObject* context, std::function<void(bool)> done);
    struct Subtree;
    /// Forgets the children of an element so that they are fetched again.
    void Unload(const QModelIndex& index);
    QModelIndex indexFromItem(DiVaItem* item) const;
    DiVaTreeItem* indexToItem(const QModelIndex& index) const;
    bool isAParent(const QModelIndex& parent, const QModelIndex& child) const;
    /// The item of a link, loading nodes on the way; `LinkCantGetResolved` when there is none.
    DiVaTreeItem* ResolveLink(Id linkId);
    /// The loaded item of a link, or an invalid index; nothing is fetched.
    QModelIndex ResolveVisible(Id linkId) const;
    /// The distinct classes of the loaded features below an element.
    std::vector<ClientUtils::FeatureClassDesc> ResolveFeatureClasses(const QModelIndex& index) const;
    void emitChange(DiVaItem* item);
    void emitChangeUpToRoot(DiVaItem* item);

    // ---- pending changes
    /// Marks the item and its subtree for removal; new items leave the tree at once. Unless
    /// silent, an item with children first shows a warning.
    void MarkRemoveItem(const QModelIndex& index, bool silent);
    /// Whether the removal of the element at `index` waits for its children to be loaded.
    bool RemovalWaitsForChildren(const QModelIndex& index) const;
    /// Takes the item's row out of the tree.
    void RemoveElement(const QModelIndex& index);
    void RenameElement(const QModelIndex& index, const QString& newName);
    /// True when nothing is pending; else emits `ActionRejectedConfirmFirst`.
    bool CheckNoUnconfirmedAddRemoveActions();
    AddRemoveDiVaActionListPtr pendingActions() const { return m_actions; }

    // ---- drag and drop
    bool DropAllowed(const QModelIndex& target, const DragablePListPtr& drags) const;
    DragablePListPtr highlightedDrags() const { return m_highlightDrags; }

    // ---- sorting
    /// Whether an ancestor of the item (from its parent up) sorts automatically.
    bool IsAutoSortEnabledInPath(const QModelIndex& index) const;
    /// Sorts the children of an element (the top level for an invalid index) by name as pending
    /// rank changes, with the catalog's case setting.
    void SortChildrenByName(const QModelIndex& index);
    const ClientUtils::AutoSortCriteria* GetAutoSort(Id linkId) const;
    /// Marks an element as sorted automatically by the criteria; other indexes are ignored.
    void SetAutoSort(const QModelIndex& index, ClientUtils::AutoSortCriteria criteria);
    void RemoveAutoSort(const QModelIndex& index);

    // ---- images
    /// The key of a node for the image jobs: the element's link id (the failure of `getLinkId`
    /// for an element without link), 0 for a feature or an invalid index; no colour scale.
    ClientUtils::DiVaKey getDiVaKey(const QModelIndex& index) const;

signals:
    void unconfirmedChanges();
    void noUnconfirmedChanges();
    void ActionRejectedConfirmFirst(QString message);
    void ElementRenamed(KYR::ClientUtils::ElementPtr element);
    void AllowModification(bool allow);
    void ReloadAutoSortNode(QModelIndex index);
    /// An apply ended with actions that the server refused: each line names one.
    void ApplyFailures(QStringList failures);
    /// A stopped apply could not read the tree again (`details`: why); the tree stays disabled
    /// until it was read again.
    void TreeNotReadAgain(QString details);
    /// The children of `parent` were not read (the read was stopped or failed): a view that expanded
    /// it collapses it, so that its expander shows again and the next expansion reads them.
    void ChildrenNotRead(QModelIndex parent);

public slots:
    void highlightDropables(KYR::ClientGUI::DragablePListPtr drags);
    void DisableHighlight();
    void SetCheckedByGeometryId(long geometryId, bool checked = true, QObject* sender = nullptr);
    /// Applies the pending actions on the server in a blocking task with Stop. The tree stays
    /// disabled until the job ended; a stopped job ends after the action it is sending, and the
    /// tree is then read again, so that it shows what the server holds (the changes not sent
    /// are named in the log).
    void Apply();
    /// Reads the tree again after a stopped apply whose reading failed or was stopped; the tree
    /// is given back once it came. Does nothing otherwise.
    void readTreeAgain();
    void AsnycAddRemoveApplyTaskDone(KYR::ClientGUI::AddRemoveDiVaActionListPtr list);
    void UpdateFetchedElementPtrs(KYR::ClientUtils::ElementPtr element);
    void ElementRenamedAutoSort(KYR::ClientUtils::ElementPtr element);
    void DivaProperyValueUpdated(long nodeId, long propertyId);
    void PropertyChanged(const std::string& oldName, const std::string& newName = std::string());
    /// Reloads the nodes whose automatic order depends on that feature.
    void FeatureAttributeUpdated(long featureId);
    /// Reloads the nodes sorted automatically by that colour scale.
    void DynamicColorScaleUpdated(long id);
    /// A deleted colour scale leaves the sorted nodes as they are.
    void DynamicColorScaleDeleted(long id);
    /// Gives every loaded feature item of the geometry below `parent` the new name.
    void RenameFetchedFeatures(long geometryId, const std::string& newName, const QModelIndex& parent = QModelIndex());
    /// Starts the image job for the node at `index` with these records (one output and one kind
    /// record, the others empty; they carry the node's key).
    void StartGetSliceTask(QModelIndex index, KYR::ClientUtils::OutputImageParametersPtr outputImageParams,
                           KYR::ClientUtils::OutputShapeParametersPtr outputShapeParams,
                           KYR::ClientUtils::BoreHoleImageParametersPtr boreholeParams,
                           KYR::ClientUtils::SectionImageParametersPtr sectionParams,
                           KYR::ClientUtils::MapImageParametersPtr mapParams, bool openFiles);

public:
    int propertyValueUpdates = 0;  // how often a property value change reached the tree

private:
    int FetchChilds(FetchableLinkedElementItem* item);
    /// `ResetFullModel` as a stoppable task: the top level is put in once it was read; `then` runs
    /// after, however the read ended.
    void reloadTop(std::function<void(const ServerAnswer&)> then = {});
    /// Reads the tree again after an apply that stopped; `ended` runs first however the read
    /// ended. The tree is given back once it came, else `TreeNotReadAgain` tells why.
    void readAgainAfterApply(std::function<void()> ended = {});
    /// Follows the apply task `taskId`: once it is stopped the tree says so until the job ended.
    void followApplyStop(long long taskId);
    /// The end of an apply that was stopped: see `Apply`.
    void endStoppedApply(const AddRemoveDiVaActionList& executed);
    /// Puts the children read for `item` under it, without announcing them.
    int takeChilds(FetchableLinkedElementItem* item, const ClientUtils::LinkedNodeListPtr& links);
    /// `takeChilds` with the rows announced.
    void insertChilds(const QModelIndex& parent, FetchableLinkedElementItem* element,
                      const ClientUtils::LinkedNodeListPtr& links);
    void warnDroppingChildren();
    /// Marks the element's children for removal (silently).
    void markChildrenRemoved(FetchableLinkedElementItem* element);
    /// Marks the children that came of an element marked for removal while they were read.
    void applyPendingRemoval(FetchableLinkedElementItem* element);
    /// The children of an element marked for removal did not come: the mark goes too.
    void dropPendingRemoval(Id linkId, FetchableLinkedElementItem* element);
    /// Gives the children that came the check asked for while they were read, if one was.
    void applyPendingCheck(const QModelIndex& parent, FetchableLinkedElementItem* element);
    /// Forgets the check waiting for the children of the link, whose read ended without them.
    void dropPendingCheck(Id linkId, FetchableLinkedElementItem* element);
    /// Adds the records dropped on `element` while its children were read, after these came.
    void applyPendingDrops(const QModelIndex& parent, FetchableLinkedElementItem* element);
    /// Loads the children of an element by a plain call, for callers that walk them at once.
    void fetchNow(const QModelIndex& parent);
    /// Puts a read subtree in, below the elements still unloaded.
    void applySubtree(const Subtree& node);
    DiVaTreeItem* ResolveLinkInChilds(DiVaTreeItem* item, Id linkId);
    /// The DiVa part of a tree item; null for items of other kinds.
    static DiVaTreeItem* TreeItemToDiVaItem(FeatureTreeItem* item);
    /// The whole tree item of an element or feature item; null otherwise.
    static FeatureTreeItem* DiVaItemToTreeItem(DiVaItem* item);
    std::vector<boost::shared_ptr<FeatureTreeItem>>& siblingsOf(FetchableLinkedElementItem* parent);
    FetchableLinkedElementItem* parentItemOf(const QModelIndex& index) const;
    bool ItemAlreadyActioned(DiVaItem* item, AddRemoveDiVaAction::ActionType type) const;
    void addAction(AddRemoveDiVaAction::ActionType type, DiVaItem* item);
    void announcePending();
    void registerSortDependency(FeatureTreeItem* child, FetchableLinkedElementItem* sortedNode);
    void unregister(DiVaTreeItem* item);
    FetchableLinkedElementItem* nearestAutoSorted(FetchableLinkedElementItem* item) const;
    bool DroppedAlready(FetchableLinkedElementItem* target, Dragable* dragged) const;
    /// An element of the selector lists may go to the top or under an element that is not dropped.
    bool DropAllowed_Source_Element(const QModelIndex& target, const ClientUtils::Element* element) const;
    /// A feature of the data tree may only go under an element that is not dropped.
    bool DropAllowed_Source_FeatureDesc(const QModelIndex& target, const FeatureDescItem* feature) const;
    /// An item of this tree may only move among its siblings.
    bool MoveAllowed(const QModelIndex& target, DiVaTreeItem* item) const;
    /// Asks the views to reload the loaded node of that link; a node not loaded is skipped.
    void EmitReloadAutoSortNodeById(Id linkId);
    QModelIndexList GetTopmostParents(const QModelIndexList& indexes) const;
    bool dropOutside(const DragableList& drags, int row, const QModelIndex& parent);
    bool dropMove(const DragableList& drags, int row, const QModelIndex& parent);
    void renumber(std::vector<boost::shared_ptr<FeatureTreeItem>>& list);
    void setCheckRecursive(const QModelIndex& index, int state);

    QList<QVariant> m_headers;
    std::vector<boost::shared_ptr<FeatureTreeItem>> m_topItems;
    DragablePListPtr m_highlightDrags;
    AddRemoveDiVaActionListPtr m_actions;
    std::unordered_map<Id, ClientUtils::AutoSortCriteria> m_autoSortCriteria;
    std::unordered_map<Id, std::unordered_set<Id>> m_featureSortDependencies;
    std::unordered_map<Id, std::unordered_set<Id>> m_elementSortDependencies;
    std::unordered_map<Id, Id> m_nodeSortAncestors;
    // Set while an apply job runs; cleared on every way out of it.
    bool m_applying = false;
    // Set once the running apply was stopped, until the tree was read again after it.
    bool m_applyStopping = false;
    // Set while the tree shows the rows from before an apply that stopped, its reading again
    // failed or stopped: the tree stays disabled until it is read.
    bool m_notReadAgain = false;
    /// The reads of children running as tasks, by link id, each with its number: an answer is
    /// taken only while its read is still the one listed.
    std::unordered_map<Id, unsigned> m_childFetches;
    unsigned m_childFetchCount = 0;
    /// Checks of elements whose children are still being read, by link id: the state to give
    /// the children when they come, and the element's own state before, for a read that fails.
    struct PendingCheck {
        int state;
        int before;
    };
    std::unordered_map<Id, PendingCheck> m_pendingChecks;
    /// Elements marked for removal whose children are still being read, by link id: whether the
    /// warning about their children is left out.
    std::unordered_map<Id, bool> m_pendingRemovals;
    /// Records dropped from outside the tree on elements whose children are still being read, by
    /// link id: rows added at once would mix with the children to come, so they are added when
    /// the children came (at the row of the drop), and not at all when the read fails.
    struct PendingDrop {
        int row;
        /// Copies of the dragged items, holding their records: the items may go meanwhile.
        std::vector<boost::shared_ptr<FeatureTreeItem>> items;
    };
    std::unordered_map<Id, std::vector<PendingDrop>> m_pendingDrops;
};

}  // namespace KYR::ClientGUI
