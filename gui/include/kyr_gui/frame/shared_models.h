#pragma once
// The shared models that the catalog owns, in the least form the frame needs: each loads its
// list from the server and shows it as a flat list. The main window, the model management, the
// attribute tables and the colour editors extend them.

#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/dragndrop.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/network_interface.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QColor>
#include <QPaintDevice>
#include <QStringList>
#include <QMetaType>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

class FeatureDescModel;

/// The global selection of checked features: a flat list of the features checked in the feature
/// description tree, and the operations that change the selection.
class FeatureSelectionModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FeatureSelectionModel(FeatureDescModel* source) : m_source(source) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// Unticking a row removes the feature from the selection.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    FeatureDescModel* fdm() const { return m_source; }
    /// Rebuilds the lists from the source model's checked features.
    void reset();
    /// Unchecks every checked class of the source model.
    void clear();
    bool empty() const;
    ClientUtils::FeatureDescListPtr getFeatures() const { return m_features; }
    ClientUtils::FeatureClassDescListPtr getClasses() const;
    /// The position of the last equal entry of the checked features, -1 for none.
    int find(const ClientUtils::FeatureDesc& feature) const;
    void emitAboutChanged(long geometryId, bool checked, QObject* sender);
    void SetCheckedByFeatureClass(const ClientUtils::FeatureClassDesc& featureClass, bool checked, QObject* sender);
    void SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender);
    /// Checks every class; the classes not loaded yet are loaded first as one stoppable task, and
    /// the checks apply once they are there. `done` runs once it ended, applied or not.
    void SetCheckedAll(QObject* sender, std::function<void()> done = {});
    /// Checks the classes that hold no checked feature and unchecks the others, once the classes
    /// not loaded yet are loaded as `SetCheckedAll` loads them; the classes checked then count.
    /// `done` runs once it ended, applied or not.
    void SetCheckInversByFeatureClass(QObject* sender, std::function<void()> done = {});

public slots:
    void OnFeatureRenamed(long geometryId, std::string newName);

signals:
    void FeatureCheckStateChanged(long geometryId, bool checked, QObject* sender);

private:
    FeatureDescModel* m_source;
    ClientUtils::FeatureDescListPtr m_features = ClientUtils::makeList<ClientUtils::FeatureDesc>();
};

/// Sorts the feature description tree by name: users before groups, classes and features by name,
/// with the proxy's case sensitivity.
class FeatureDescCustomSortProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FeatureDescCustomSortProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

/// Sorts the selection by class full name and feature name, with the proxy's case sensitivity.
class FeatureSelectionCustomSortProxyModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class FeatureClassDescItem;

/// What a rebuild of the feature tree shows (owners, classes with their counts, access rights),
/// read from the server off the GUI thread (`FeatureDescModel::readTree`) and put into the model
/// in the GUI thread (`FeatureDescModel::applyTree`).
struct FeatureTreeContent;

/// Item-data roles of the feature description tree beyond Qt's: the assigned flag, the geometry
/// type (an int) and a feature's lock state.
inline constexpr int kAssignedRole = Qt::UserRole;
inline constexpr int kGeometryTypeRole = Qt::UserRole + 1;
inline constexpr int kLockStateRole = Qt::UserRole + 2;

/// An item of the feature description tree: owner, feature class or feature. Every item can be
/// dragged (as a key in the drag-and-drop registry).
class FeatureTreeItem : public Dragable {
public:
    /// The drag kind of the items of the feature and model trees.
    static constexpr int kDragKind = 1;
    int dragKind() const override { return kDragKind; }
    FeatureTreeItem* parent = nullptr;
    int row = 0;
    std::vector<boost::shared_ptr<FeatureTreeItem>> children;
    virtual QVariant data(int column, int role) const = 0;
    virtual int childCount() const { return int(children.size()); }
};

class FeatureOwnerItem : public FeatureTreeItem {
public:
    ClientUtils::OwnerPtr owner;
    QVariant data(int column, int role) const override;
};

/// A check state (`Qt::CheckState` as an integer) with the choice whether the partial state may
/// stay. Items whose state derives from their children override `checkState`.
class CheckableItem {
public:
    explicit CheckableItem(int initialState = Qt::Unchecked, bool isTristateItem = false)
        : state(initialState), tristate(isTristateItem) {}
    virtual ~CheckableItem() = default;
    /// Checked or partially checked.
    virtual bool isChecked() const { return checkState() != Qt::Unchecked; }
    virtual void setChecked(bool checked) { setCheckState(checked ? Qt::Checked : Qt::Unchecked); }
    virtual void check() { setChecked(true); }
    virtual void uncheck() { setChecked(false); }
    virtual void setCheckState(int newState) { state = newState; }
    virtual int checkState() const { return state; }
    virtual bool isTristate() const { return tristate; }
    /// Turning the partial state off leaves a partially checked item checked.
    virtual void setTristate(bool on) {
        tristate = on;
        if (!on && state == Qt::PartiallyChecked) state = Qt::Checked;
    }

protected:
    int state;
    bool tristate;
};

/// One checked or unchecked feature with its simplex property choice for downloads; never
/// partially checked.
class FeatureDescItem : public FeatureTreeItem, public CheckableItem {
public:
    /// The simplex properties a download takes: engaged and empty for all of the class's, engaged
    /// with ids for those, not engaged for none.
    using SimplexSelection = std::optional<std::vector<ClientUtils::Id>>;

    FeatureDescItem() : CheckableItem(Qt::Unchecked, false) {}

    boost::shared_ptr<ClientUtils::AssignableFeatureDesc> feature;
    SimplexSelection simplexPropertySelection = std::vector<ClientUtils::Id>{};
    QVariant data(int column, int role) const override;
    /// Unchecking also resets the simplex selection to all properties.
    void setCheckState(int newState) override;
    SimplexSelection getSimplexSelection() const { return simplexPropertySelection; }
    void setSimplexSelection(SimplexSelection selection) { simplexPropertySelection = std::move(selection); }
    /// Loads a feature's latest object property values over `connection`, on the thread of the
    /// task that loads them; a failure is logged and gives null.
    static ClientUtils::RecordPtr fetchPropertyValues(const ClientUtils::NetworkPtr& connection,
                                                      const ClientUtils::FeatureDesc& feature);
    /// The object property values by name (case-blind); null until loaded.
    ClientUtils::RecordPtr getPropertyValues() const { return m_propertyValues; }
    /// How far the values a theme paints by are loaded. Painting never loads them: it asks the
    /// model, which loads them as a task (`FeatureDescModel::askThemeValues`); a failed load is not
    /// asked again by the next paint.
    enum class ValuesLoad { NotAsked, Asked, Failed };
    ValuesLoad valuesLoad() const { return m_valuesLoad; }
    /// Puts in the values the model's task loaded (GUI thread); null marks the load failed.
    void takePropertyValues(ClientUtils::RecordPtr values);
    /// A failed load may be asked again (a new theme was chosen).
    void forgetFailedValues() {
        if (m_valuesLoad == ValuesLoad::Failed) m_valuesLoad = ValuesLoad::NotAsked;
    }
    /// Finds the owner of the feature's class in the catalog's complete owner list: a group by its
    /// name in upper case (global locale), a user by its exact name. Throws "Can't resolve owner.".
    void resolveOwnerFromFeatureClass();
    /// The id of the feature's owner, resolved on first use.
    ClientUtils::Id getOwnerId();
    ClientUtils::OwnerPtr getOwner() const { return m_owner; }
    /// The current theme's colour value of this feature, or null. `isDefaultTheme` tells whether no
    /// theme is active, `matched` whether the theme selects a property of the class that the feature
    /// has a value for. Asks for the property values on first use, and is unmatched until they came.
    ClientUtils::DynamicColorValuePtr getThemeValue(bool* isDefaultTheme, bool* matched) const;
    /// Paints the theme swatch (the right half of a 15 x 15 icon) onto the device, when the feature
    /// has a theme colour.
    void paintThemeColor(QPaintDevice* device) const;
    const ClientUtils::FeatureDesc& getFeatureDesc() const { return *feature; }
    const ClientUtils::FeatureClassDesc& getFeatureClassDesc() const;
    /// Loads the feature's lock information over the main connection; a failure is logged and
    /// leaves the information as it was.
    void fetchLockInfo();
    /// The locks holding the feature; null until loaded.
    boost::shared_ptr<std::vector<ClientUtils::LockInfoPtr>> getLockInfo() const { return m_lockInfo; }
    /// Puts in the lock information read elsewhere (GUI thread).
    void setLockInfo(boost::shared_ptr<std::vector<ClientUtils::LockInfoPtr>> locks) { m_lockInfo = std::move(locks); }
    /// "Feature <name>\nFeatureclass: <class>\nOwner: <owner>"; empty without a record.
    QVariant toolTip() const;
    /// 0 lock information not loaded, 1 loaded and no lock, 2 exactly one complete lock, 3 any
    /// other locking.
    int lockState() const;

private:
    struct ThemeLookup {
        ClientUtils::DynamicColorScalePtr theme;
        ClientUtils::DynamicColorValuePtr value;
        bool isDefaultTheme = true;
        bool matched = false;
    };
    ThemeLookup lookupTheme() const;

    boost::shared_ptr<std::vector<ClientUtils::LockInfoPtr>> m_lockInfo;
    ClientUtils::OwnerPtr m_owner;
    ClientUtils::RecordPtr m_propertyValues;
    // Set by a paint that asks for the values (the item is never a const object of its own).
    mutable ValuesLoad m_valuesLoad = ValuesLoad::NotAsked;
};
using FeatureDescItemPtr = boost::shared_ptr<FeatureDescItem>;

/// A feature class of the tree: checked, unchecked, or partially checked while only some of its
/// loaded features are.
class FeatureClassDescItem : public FeatureTreeItem, public CheckableItem {
public:
    FeatureClassDescItem() : CheckableItem(Qt::Unchecked, true) {}

    const ClientUtils::FeatureClassDesc* featureClass = nullptr;
    bool fetched = false;
    ClientUtils::AssignableFeatureDescListPtr features;
    QVariant data(int column, int role) const override;
    /// A class whose features are not loaded shows one (placeholder) row.
    int childCount() const override { return fetched ? int(children.size()) : 1; }
    /// Takes the state from the loaded features: all (or none loaded) checked, some partially,
    /// none unchecked.
    void updateCheckState();
    std::vector<FeatureDescItem*> featureItems() const;
};

/// The checked part of the feature tree: checked features, the loaded classes holding them and
/// those classes' owners.
struct FeatureTreeIndices {
    QModelIndexList ownerIndices;
    QModelIndexList featureClassIndices;
    QModelIndexList featureIndices;
};

/// Owners, their feature classes and the classes' features, with check states; the checked
/// features are the global selection. Features of a class are loaded over the main connection
/// in the GUI thread when the class is opened or asked for.
class FeatureDescModel : public QAbstractItemModel {
    Q_OBJECT
    friend class FeatureSelectionModel;
public:
    FeatureDescModel();
    ~FeatureDescModel() override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    /// Hands the dragged items to the catalog's drag-and-drop registry.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    /// Reloads owners and classes (GUI thread): the server is asked as a stoppable task
    /// (`readTreeThen`) and the tree is rebuilt once the answer is there; meanwhile it shows what
    /// it showed. A failure (logged), a stop, a model closed or a later rebuild put in meanwhile
    /// leave the tree as it was.
    void ResetFullModel();
    /// What a rebuild reads besides the server's answers, taken from the catalog on the GUI
    /// thread (where its lists are), with the order in which rebuilds were asked for.
    struct TreeRequest {
        ClientUtils::NetworkPtr connection;
        ClientUtils::OwnerListPtr accessible;
        ClientUtils::OwnerListPtr complete;
        ClientUtils::UserPtr user;
        ClientUtils::GroupListPtr groups;
        std::uint64_t order = 0;
    };
    static TreeRequest requestTree(ClientUtils::NetworkPtr connection);
    /// Reads what the tree shows over the request's connection; touches no model (any thread).
    /// A class that fails is logged and left out as far as it failed; a failed listing or a
    /// missing owner list throws.
    static std::shared_ptr<FeatureTreeContent> readTree(const TreeRequest& request);
    /// Runs `readTree` over `serverCallConnection` as a stoppable task and hands what it read to
    /// `then` in the GUI thread, unless `context` went meanwhile; a failure is logged and a stop
    /// noted, and neither reaches `then` (GUI thread).
    static void readTreeThen(QObject* context, std::function<void(std::shared_ptr<FeatureTreeContent>)> then);
    /// Rebuilds the tree from `content` inside one model reset, making no server call (GUI
    /// thread). False, changing nothing, when a rebuild asked for later was put in already.
    bool applyTree(const std::shared_ptr<FeatureTreeContent>& content);
    FeatureSelectionModel* GetSelectionModel() const { return m_selection.get(); }
    ClientUtils::FeatureClassDescListPtr GetFeatureClasses() const;
    ClientUtils::FeatureClassDetailedDescListPtr GetDetailedFeatureClasses() const { return m_classes; }
    ClientUtils::FeatureClassDetailedDescPtr GetDetailedDesc(const ClientUtils::FeatureClassDesc& featureClass) const;
    FeatureTreeItem* indexToItem(const QModelIndex& index) const;
    QModelIndex indexFromItem(FeatureTreeItem* item) const;
    FeatureClassDescItem* FeatureClassToItem(const ClientUtils::FeatureClassDesc& featureClass) const;
    QModelIndex FeatureClassToIndex(const ClientUtils::FeatureClassDesc& featureClass) const;
    /// The item of an equal feature record, its class loaded first when needed.
    FeatureDescItem* FeatureToItem(const ClientUtils::FeatureDesc& feature) const;
    QModelIndex FeatureToIndex(const ClientUtils::FeatureDesc& feature) const;
    /// The first feature of the class with exactly that name, or null.
    const FeatureDescItem* findFeatureItemByName(const ClientUtils::FeatureClassDesc& featureClass,
                                                 const std::string& name) const;
    const ClientUtils::AssignableFeatureDesc* findFeatureDescByName(const ClientUtils::FeatureClassDesc& featureClass,
                                                                    const std::string& name) const;
    /// Loads the class's features when needed, then the lock information of each of them, by
    /// plain calls that hold the GUI thread; a choice loads it without (`fetchLockInfoThen`).
    void FetchFeatureLockInfo(FeatureClassDescItem* item) const;
    /// Loads the features of the class `classId` when needed (`fetchFeaturesThen`), then the lock
    /// information of each of its features as a second stoppable task, and hands how it ended to
    /// `then` in the GUI thread (at once when the class has its locks already). The locks are put
    /// into the features found again by geometry id, and not after a reload of the tree meanwhile
    /// (which `then` hears of as an error). A lock that fails to read is logged and left unread,
    /// as `FetchFeatureLockInfo` leaves it. `context` going away drops it.
    void fetchLockInfoThen(ClientUtils::Id classId, QObject* context, std::function<void(const ServerAnswer&)> then);
    /// Whether the class still has lock information to load.
    bool CanFetchMoreLockInfo(FeatureClassDescItem* item) const;
    FeatureTreeIndices GetCheckedFeatureTreeIndices() const;
    ClientUtils::AssignableFeatureDescListPtr GetFeatures(const QModelIndex& index) const;
    /// Loads the features of one class for a caller that needs them at once, by a plain call
    /// that holds the GUI thread without serving events until the server answers; throws what
    /// the call threw. A click or an expand loads without holding it (`fetchMore`,
    /// `CheckFeatureClassOnClick`).
    void FetchFeatures(FeatureClassDescItem* item) const;
    /// Loads the features of those of the classes `classIds` the tree has not loaded yet as one
    /// stoppable task, without holding the GUI thread, puts them into the tree and hands how it
    /// ended to `then` in the GUI thread (at once when every class is loaded already). The rows
    /// are put in only for classes still in the tree and still unloaded, and not after a reload
    /// of the tree or a change of the viewed commit meanwhile. `context` going away drops it.
    void fetchFeaturesThen(const std::vector<ClientUtils::Id>& classIds, QObject* context,
                           std::function<void(const ServerAnswer&)> then);
    /// Checks or unchecks a class as a click on it asks, without holding the GUI thread while
    /// its features are loaded: a class not loaded yet is loaded as a task, and the check applies
    /// once its features are there (at once when the server answers within a moment). Further
    /// clicks on the class meanwhile change what applies then and start no second load.
    void CheckFeatureClassOnClick(const ClientUtils::FeatureClassDesc& featureClass, bool checked, QObject* sender);
    /// Whether a load that a click or an expand started for the class is still running.
    bool isFetchPending(ClientUtils::Id featureClassId) const { return m_pendingFetches.count(featureClassId) > 0; }
    FeatureDescItemPtr GetFeatureDescByGeometryId(long geometryId) const;
    bool IsCheckedByGeometryId(long geometryId) const;
    std::vector<FeatureDescItemPtr> GetCheckedFeatureDescItems() const;
    /// The classes that hold checked features or are checked themselves, in tree order.
    ClientUtils::FeatureClassDescListPtr GetCheckedClasses() const;
    /// The class with that id, or null.
    const ClientUtils::FeatureClassDesc* FeatureClassById(ClientUtils::Id id) const;
    ClientUtils::FeatureDescListPtr GetCheckedFeatures() const;
    bool isFeatureClassWritable(ClientUtils::Id featureClassId) const;
    /// The current user's right on the class (`ClientUtils::AccessRight`: 1 read, 2 write, 3
    /// administer); raises `KYRNotFound` "Feature class not in model" for a class not known.
    int accessRightOfFeatureClass(ClientUtils::Id featureClassId) const;
    /// The checked classes without features (their features are loaded first).
    ClientUtils::FeatureClassDescListPtr GetCheckedEmptyClasses() const;
    /// Unchecks the class and loads its features and description anew, as a task; the rows change
    /// once the answer is there (before the return when it comes within a moment), and `done`
    /// runs then. A second reload of the class while one runs is made once that one ended.
    void ReloadFeatureClass(const QModelIndex& index, std::function<void()> done = {});
    void ReloadFeatureClass(const ClientUtils::FeatureClassDesc& featureClass, std::function<void()> done = {});
    /// Whether a reload of the class runs.
    bool isReloadPending(ClientUtils::Id featureClassId) const { return m_reloads.count(featureClassId) > 0; }
    ClientUtils::DynamicColorScalePtr getCurrentTheme() const { return m_theme; }
    /// Asks, from a paint, for the object property values of the feature `geometryId`: they are
    /// loaded by a task started from the event loop, never by the paint.
    void askThemeValues(long geometryId);

public slots:
    void ReloadFeature(long geometryId);
    void SetCurrentTheme(int themePosition);

protected:
    /// Checks or unchecks a class and its features. A class not loaded yet is unchecked without
    /// loading it; checking one loads it by a plain call that holds the GUI thread: the clicks
    /// load first (`CheckFeatureClassOnClick`, `SetCheckedAll`, `SetCheckInversByFeatureClass`).
    void SetCheckedByFeatureClass(const ClientUtils::FeatureClassDesc& featureClass, bool checked, QObject* sender);
    void SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender);
    void UncheckAll();
    /// The catalog's main connection, over which the model makes all its server calls.
    ClientUtils::NetworkPtr getNetwork() const;

private:
    /// Reads the locks of a loaded class's features as a task (`fetchLockInfoThen`'s second step).
    void readLockInfoThen(ClientUtils::Id classId, QObject* context, std::function<void(const ServerAnswer&)> then);
    /// Loads every class the tree has not loaded yet as one task, then runs `apply` on the loaded
    /// rows. Stop, a refusal or a reload of the tree meanwhile leave the checks as they were
    /// (a refusal says so). `done` runs at the end either way.
    void whenAllClassesLoaded(std::function<void()> apply, std::function<void()> done = {});
    /// Starts the task that loads the object property values of the features whose theme colour
    /// a paint asked for (`askThemeValues`); their rows are painted again once it answered.
    void startThemeValues();
    /// Tells the listeners of the selection that the checks asked for these geometries did not
    /// apply, so that boxes set by the click show the data tree's state again.
    void showFeatureChecksAgain(const std::vector<long>& geometryIds);
    /// Checks or unchecks a loaded feature's item and tells the selection's listeners.
    void applyFeatureCheck(const FeatureDescItemPtr& item, bool checked, QObject* sender);
    /// Starts the task that loads the classes of the features waiting for a check
    /// (`m_pendingFeatureChecks`).
    void startFeatureChecks();
    struct FeatureCheckOutcome;
    /// On the task's thread: resolves the class of each geometry waiting for a check and lists
    /// the features of those classes (the feature and its siblings) at the viewed commit.
    static void FetchFeatureAndSilblings(const ClientUtils::NetworkPtr& connection, FeatureCheckOutcome& outcome);
    /// Puts in the classes the task loaded and applies the checks that waited for them.
    void finishFeatureChecks(unsigned generation, const std::shared_ptr<FeatureCheckOutcome>& outcome,
                             const ServerAnswer& answer);
    /// Tells the user that the feature of `geometryId` could not be checked.
    void reportFeatureCheckFailure(long geometryId, const std::string& message);
    struct FetchOutcome;
    /// Builds the feature rows of a class from its listing, leaving out the features created
    /// after the viewed commit.
    void applyFeatures(FeatureClassDescItem* item, const ClientUtils::FeatureDescListPtr& listed,
                       const ClientUtils::FeatureDescListPtr& created) const;
    /// `applyFeatures` for a class still showing its placeholder row, with the rows announced.
    void insertFeatureRows(FeatureClassDescItem* item, const ClientUtils::FeatureDescListPtr& listed,
                           const ClientUtils::FeatureDescListPtr& created);
    /// Starts the task that loads the features of a class for a click or an expand.
    void startLoad(const ClientUtils::FeatureClassDesc& featureClass);
    /// Applies the outcome of a load a click or an expand started, then the check the last click
    /// asked for.
    void finishLoad(ClientUtils::Id featureClassId, unsigned generation, const std::shared_ptr<FetchOutcome>& outcome,
                    const ServerAnswer& answer);
    struct ReloadOutcome;
    void finishReload(ClientUtils::Id featureClassId, unsigned generation, const std::shared_ptr<ReloadOutcome>& outcome,
                      const ServerAnswer& answer);
    /// Sets the class table's boxes from the model again (after a click that could not apply).
    void showCheckStatesAgain();

    /// A load that a click or an expand started, with the check the last click asked for.
    struct PendingCheck {
        bool wanted = false;  ///< a click asked for a check (an expand asks for none)
        bool checked = false;
        QPointer<QObject> sender;
    };
    std::map<ClientUtils::Id, PendingCheck> m_pendingFetches;
    /// The checks asked for features whose class is not loaded, by geometry id, with the last
    /// check asked; and whether the task loading their classes runs.
    std::map<long, PendingCheck> m_pendingFeatureChecks;
    bool m_featureChecksRunning = false;
    /// A running reload per class: the completions waiting for it, and whether another was asked
    /// for meanwhile.
    struct PendingReload {
        std::vector<std::function<void()>> done;
        bool again = false;
        std::vector<std::function<void()>> doneAgain;
    };
    std::map<ClientUtils::Id, PendingReload> m_reloads;
    /// Counts the full reloads: a load started before one belongs to items no longer there.
    unsigned m_generation = 0;
    /// The order of the rebuild put in last (`TreeRequest::order`).
    std::uint64_t m_appliedTreeOrder = 0;

    std::vector<boost::shared_ptr<FeatureOwnerItem>> m_owners;
    std::unique_ptr<FeatureSelectionModel> m_selection;
    ClientUtils::FeatureClassDetailedDescListPtr m_classes;
    std::vector<std::unique_ptr<ClientUtils::FeatureClassDesc>> m_simpleClasses;
    std::unordered_map<ClientUtils::Id, int> m_accessRights;
    ClientUtils::DynamicColorScalePtr m_theme;
    /// The features whose values a paint asked for, and whether their task is due or runs.
    std::set<long> m_themeValuesWanted;
    bool m_themeValuesDue = false;
    bool m_themeValuesRunning = false;
};

/// The model-management tree (diva_model.h).
class DiVaModel;

/// The element list of the selector lists (selector_model.h).
class SelectorModel;

/// Property descriptions and values of the model management (prova_model.h).
class ProVaModel;

/// The commit log (commit_log.h).
class CommitLogModel;

struct UploadInformation {
    bool updateFeatures = true;
};
using UploadInformationPtr = boost::shared_ptr<UploadInformation>;

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::FeatureClassDesc)
Q_DECLARE_METATYPE(KYR::ClientUtils::ElementPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::ColorMapDescPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::SimplexPropertyDescPtr)
