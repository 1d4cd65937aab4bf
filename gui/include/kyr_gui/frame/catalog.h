#pragma once
// The process-wide state of the GUI for the current server connection: main, thread and pooled
// connections, the lists loaded once per connection, the shared models and a few user settings.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/dragndrop.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/constrained_property_loader.h"
#include "kyr_api-3/network_interface.h"

#include <atomic>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace KYR::ClientGUI {

class EndPointModel;
class SelectorModel;
class DiVaModel;
class ProVaModel;
class LoggerModel;
class GUILogger;
class AsyncTaskReceiver;

class Catalog;

/// Makes, reloads and connects the shared models of the model management (the selector list's
/// elements, the property values, the model tree), whose classes the model-tree area defines. That
/// area registers its one maker when the library loads; the catalog owns what it makes.
class ModelTreeMaker {
public:
    virtual ~ModelTreeMaker() = default;
    virtual void resetSelectorModel(Catalog& catalog) = 0;
    virtual void resetDiVaModel(Catalog& catalog) = 0;
    virtual void resetProVaModel(Catalog& catalog) = 0;

protected:
    // The catalog's slots of the three models, for the maker to fill.
    static std::shared_ptr<SelectorModel>& selectorModel(Catalog& catalog);
    static std::shared_ptr<DiVaModel>& divaModel(Catalog& catalog);
    static std::shared_ptr<ProVaModel>& provaModel(Catalog& catalog);
    // Whether a click's reading of the element list runs (set and cleared by the maker).
    static bool& selectorReading(Catalog& catalog);
};

class Catalog : public QObject {
    Q_OBJECT
    friend class ModelTreeMaker;
public:
    /// While it lives on a worker, that worker's `getThreadConnection`, `getMainConnection` and
    /// `getConnectionPool` give `connection` and `pool`: the connection job loads over the
    /// connection it made while the GUI thread has yet to take it over. Nests.
    class ThreadConnectionScope {
    public:
        ThreadConnectionScope(KYR::ClientUtils::NetworkPtr connection, KYR::ClientGUI::NetworkPoolPtr pool);
        ~ThreadConnectionScope();
        ThreadConnectionScope(const ThreadConnectionScope&) = delete;
        ThreadConnectionScope& operator=(const ThreadConnectionScope&) = delete;

    private:
        const ThreadConnectionScope* m_outer;
        friend class Catalog;
        KYR::ClientUtils::NetworkPtr m_connection;
        KYR::ClientGUI::NetworkPoolPtr m_pool;
    };

    /// A pool whose connections are forks of `con`, as `setConnection` makes one.
    static KYR::ClientGUI::NetworkPoolPtr poolForking(KYR::ClientUtils::NetworkPtr con);

    static Catalog* getInstance();
    /// Registers the maker of the model-management models (replacing an earlier one).
    static void setModelTreeMaker(std::unique_ptr<ModelTreeMaker> maker);
    ~Catalog() override;

signals:
    void SRSListChanged();
    void OwnerListChanged();
    void GlobalCommitLogModelReseted();
    void SelectorModelReseted();
    void FeatureModelReseted();
    /// A fresh colour-map model took the place of the one `sharedColorMapModel` gave before.
    void ColorMapModelReseted();
    void FeaturesModified(KYR::ClientUtils::FeatureClassDesc featureOfClass);
    void DiVaModelReseted();
    void CompleteOwnerListChanged();
    void DiVaEnableToogled(bool enabled);
    void ReloadFeatureClassRequested(KYR::ClientUtils::FeatureClassDesc featureClass);
    // Changes made by editors and jobs that the model tree follows (it is connected to these
    // when the catalog makes it): a property renamed (dropped when `newName` is empty), a feature's
    // attributes or name changed, a theme changed or deleted.
    void PropertyChanged(std::string oldName, std::string newName);
    void FeatureAttributesChanged(long geometryId);
    void FeatureRenamed(long geometryId, std::string newName);
    void DynamicColorScaleUpdated(long id);
    void DynamicColorScaleDeleted(long id);

public slots:
    // The connections are set on the GUI thread only (where the windows read them); workers
    // take copies, under a lock, through the getters.
    void setConnection(KYR::ClientUtils::NetworkPtr con);
    /// `setConnection` with the backend version and the pool read before (off the GUI thread, as
    /// the connection job reads them): asks the server nothing.
    void setConnection(KYR::ClientUtils::NetworkPtr con, KYR::ClientUtils::KYRVersionPtr version,
                       KYR::ClientGUI::NetworkPoolPtr pool);
    bool isConnected();
    KYR::ClientUtils::NetworkPtr getMainConnection();
    void setThreadConnection(KYR::ClientUtils::NetworkPtr con);
    KYR::ClientUtils::NetworkPtr getThreadConnection();
    KYR::ClientGUI::NetworkPoolPtr getConnectionPool();
    /// Disconnects and forgets the connections, and the commit log loaded over them.
    void dropConnections();
    /// The loader of constrained property values, pointed at `getMainConnection`.
    KYR::ClientUtils::ConstrainedPropertyLoader& getCPValueLoader();
    void setAsyncTaskReceiver(KYR::ClientGUI::AsyncTaskReceiver* mainwindow) { setMainWidget(mainwindow); }
    KYR::ClientGUI::AsyncTaskReceiver* getAsyncTaskReceiver() { return m_mainWidget.load(); }
    /// Set on the GUI thread; workers read it too.
    void setMainWidget(KYR::ClientGUI::AsyncTaskReceiver* mainwindow);
    KYR::ClientGUI::AsyncTaskReceiver* getMainWidget() { return m_mainWidget.load(); }
    void setUploadInformation(KYR::ClientGUI::UploadInformationPtr info) { m_uploadInformation = info; }
    KYR::ClientGUI::UploadInformationPtr getGlobalUploadInformation() { return m_uploadInformation; }

    void resetGlobalSRSList();
    // The lists below are read and written on the GUI thread only. Each setter hands its list
    // over there: at once when called there, else queued in the order asked (the connection job
    // loads them on a pool thread), as the models are.
    void setSrsList(KYR::Geometry::SRSItemDescListPtr val);
    KYR::Geometry::SRSItemDescListPtr getSrsList();
    KYR::Geometry::SRSItemDescPtr GetSRSItemFromKYRSRSRef(KYR::Geometry::KYRSRSRef kyrsrs);
    void setListOfTables(KYR::ClientUtils::TableDescriptionListPtr userTables);
    KYR::ClientUtils::NamesListPtr getListOfTables() { return m_tableNames; }
    KYR::ClientUtils::TableDescriptionListPtr getListOfTablesEx() { return m_tables; }
    KYR::ClientUtils::NamesListPtr getListOfTablesForKeyType(KYR::DataType type);
    void setAccessibleOwnerList(KYR::ClientUtils::OwnerListPtr val);
    KYR::ClientUtils::OwnerListPtr getAccessibleOwnerList() { return m_accessibleOwners; }
    void setCompleteOwnerList(KYR::ClientUtils::OwnerListPtr val);
    KYR::ClientUtils::OwnerListPtr getCompleteOwnerList() { return m_completeOwners; }
    void setCurrentUser(KYR::ClientUtils::UserPtr user);
    KYR::ClientUtils::UserPtr getCurrentUser() { return m_currentUser; }
    void setGroupsOfCurrentUser(KYR::ClientUtils::GroupListPtr groups);
    KYR::ClientUtils::GroupListPtr getGroupsOfCurrentUser() { return m_groups; }

    KYR::ClientGUI::SelectorModel* getSelectorModel() { return m_selectorModel.get(); }
    void resetSelectorModel();
    /// Whether the element list asked for by a click is being read (its Refresh waits meanwhile).
    bool selectorModelReading() const { return m_selectorReading; }
    KYR::ClientGUI::CommitLogModel* getGlobalCommitLogModel() { return m_commitLogModel.get(); }
    void resetGlobalCommitLogModel();
    void ActiveCommitChanged();
    long getActiveCommitKey();
    bool isActiveCommitLatest();
    /// The key of the commit whose state the views show: the active commit's, or -1 while the
    /// latest commit is active (or no commit log is loaded).
    KYR::Id viewedCommitKey();
    /// The features that the active commit did not hold yet (empty while the latest commit is
    /// active): views and downloads leave them out.
    KYR::ClientUtils::FeatureDescListPtr featuresAfterActiveCommit(KYR::ClientUtils::NetworkInterface& connection);
    /// The features that the commit `viewedKey` did not hold yet (empty for `kInvalidId`, the
    /// latest state). A load in the background takes `viewedCommitKey()` when it starts, lists with
    /// it and compares it again when its result arrives: a result of another commit is not shown.
    static KYR::ClientUtils::FeatureDescListPtr featuresAfterCommit(KYR::ClientUtils::NetworkInterface& connection,
                                                                    KYR::Id viewedKey);
    KYR::ClientGUI::FeatureDescModel* getFeatureModel();
    KYR::ClientUtils::FeatureClassDescListPtr getFeatureClasses();
    KYR::ClientUtils::FeatureClassDetailedDescListPtr getDetailedFeatureClasses();
    KYR::ClientUtils::FeatureClassDetailedDescPtr getDetailedDesc(const KYR::ClientUtils::FeatureClassDesc& featureClass);
    KYR::ClientUtils::AssignableFeatureDescListPtr getFeatures(const KYR::ClientUtils::FeatureClassDesc& featureClass);
    KYR::ClientGUI::FeatureSelectionModel* getFeatureSelectionModel();
    /// Reloads the feature tree (creating the model on the first call) and emits
    /// `FeatureModelReseted`. The server is asked in the calling task's thread (rethrowing what
    /// the reading threw), or, in the GUI thread, as a stoppable task whose answer is put in when
    /// it comes (a failure logged); the tree is put in in the GUI thread, and stays as it was on
    /// a failure or a stop.
    void resetFeatureModel();
    void EmitFeatureClassModified() { resetFeatureModel(); }
    void ReloadFeatureClass(const KYR::ClientUtils::FeatureClassDesc& featureClass);
    void ReloadFeatureClassInGUIThread(KYR::ClientUtils::FeatureClassDesc featureClass);
    void resetDiVaModelFromNetwork();
    KYR::ClientGUI::DiVaModel* getDiVaModel() { return m_divaModel.get(); }
    void resetProVaModelFromNetwork();
    KYR::ClientGUI::ProVaModel* getProVaModel() { return m_provaModel.get(); }
    KYR::ClientGUI::DragNDropControler* getDragNDropControler() { return m_dragNDrop.get(); }
    void resetColorMapModelFromNetwork();
    KYR::ClientGUI::ColorMapModel* getColorMapModel();
    /// The colour-map model, shared: a window that shows it for longer than a call (an editor with
    /// a loop of its own) holds it so, and keeps it when a refresh hands a fresh one over meanwhile.
    std::shared_ptr<KYR::ClientGUI::ColorMapModel> sharedColorMapModel();
    /// The rows of the server information table, as last stored.
    KYR::ClientUtils::DataTablePtr getServerInfoData() { return m_serverInfoData; }
    void setServerInfoData(KYR::ClientUtils::DataTablePtr val) { m_serverInfoData = std::move(val); }
    KYR::ClientGUI::EndPointModel* getEndPointModel() { return m_endPointModel.get(); }
    void setEndPointModel(KYR::ClientGUI::EndPointModel* val);
    KYR::ClientGUI::LoggerModel* getLoggerModel() { return m_loggerModel.get(); }
    void setLoggerModel(KYR::ClientGUI::LoggerModel* logger);
    std::shared_ptr<KYR::ClientGUI::ThemesModel> getThemesModel() { return m_themesModel; }
    /// Lists the themes over `connection` (on the calling thread) and puts a new model of them,
    /// reading over `connection`, in place on the GUI thread; throws when they cannot be listed.
    void resetThemesModelFromNetwork(KYR::ClientUtils::NetworkPtr connection);
    void setThemesModel(std::shared_ptr<KYR::ClientGUI::ThemesModel> val) { m_themesModel = std::move(val); }
    KYR::ClientUtils::DynamicColorScalePtr getCurrentTheme();
    /// The current theme's colour of an attribute value: null for the default theme (which sets
    /// `isDefaultTheme`) and for a theme that does not select the value's property (which clears
    /// `isMatched`).
    KYR::ClientUtils::DynamicColorValuePtr getThemeValue(const KYR::ClientUtils::TableAttributeVal* attr,
                                                         bool* isDefaultTheme = nullptr, bool* isMatched = nullptr);

    bool getSortCaseSensitive() { return m_sortCaseSensitive; }
    Qt::CaseSensitivity getSortCaseSensitivity() { return m_sortCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive; }
    void SetSortCaseSensitive(bool val) { m_sortCaseSensitive = val; }
    bool getReplaceStoredTemplateFiles() { return m_replaceStoredTemplateFiles; }
    void setReplaceStoredTemplateFiles(bool val) { m_replaceStoredTemplateFiles = val; }
    bool getSuppressWritingObjectArchives() { return m_suppressObjectArchives; }
    void setSuppressWritingObjectArchives(bool val) { m_suppressObjectArchives = val; }
    bool getSuppressWritingSessionArchives() { return m_suppressSessionArchives; }
    void setSuppressWritingSessionArchives(bool val) { m_suppressSessionArchives = val; }
    QString getLastUsedSaveToPath() { return m_lastSaveTo; }
    void setLastUsedSaveToPath(QString val) { m_lastSaveTo = val; }
    QString getLastUsedUploadFromFilePath() { return m_lastUploadFrom; }
    void setLastUsedUploadFromFilePath(QString val) { m_lastUploadFrom = val; }
    QString getLastUsedFcdxmlPath() { return m_lastFcdxml; }
    void setLastUsedFcdxmlPath(QString val) { m_lastFcdxml = val; }
    QString getLastUsedCertPath() { return m_lastCert; }
    void setLastUsedCertPath(QString val) { m_lastCert = val; }
    QString getLastUsedColorMapPath() { return m_lastColorMap; }
    void setLastUsedColorMapPath(QString val) { m_lastColorMap = val; }
    KYR::ClientGUI::GUILogger* getGuiLogger() { return m_guiLogger.get(); }
    void setGuiLogger(KYR::ClientGUI::GUILogger* val);
    KYR::ClientUtils::KYRVersionPtr getConnectedBackendVersion();
    KYR::ClientUtils::AccessLevelListPtr getAccessLevels() { return m_accessLevels; }
    void setAccessLevels(KYR::ClientUtils::AccessLevelListPtr val);
    std::string getAccessLevelLabel(long accessLevelId);
    const std::vector<KYR::ClientUtils::ColorSchemePtr>& getColorSchemes() { return m_colorSchemes; }
    void FetchColorSchemes();
    KYR::ClientUtils::ColorSchemePtr CreateContinuousColorScheme(
        const std::string& name, const std::vector<KYR::ClientUtils::ContinuousColorSchemeValue>& values);
    KYR::ClientUtils::ColorSchemePtr CreateDiscreteColorScheme(const std::string& name,
                                                               const std::vector<KYR::Utils::ColorRGB>& values);
    KYR::ClientUtils::ColorSchemePtr UpdateContinuousColorScheme(
        qint64 id, const std::string& name, const std::vector<KYR::ClientUtils::ContinuousColorSchemeValue>& values);
    KYR::ClientUtils::ColorSchemePtr UpdateDiscreteColorScheme(qint64 id, const std::string& name,
                                                               const std::vector<KYR::Utils::ColorRGB>& values);
    void DeleteColorScheme(qint64 id);
    /// Drops the scheme `id` from the list kept here, once the server has deleted it.
    void forgetColorScheme(qint64 id);
    /// Keeps `scheme`, stored by the server, in the list kept here (in place of the one of its id).
    void rememberColorScheme(const KYR::ClientUtils::ColorSchemePtr& scheme);

private:
    Catalog();
    // The one catalog is never copied; a copy made from inside the class fails loudly.
    Catalog(const Catalog&);
    Catalog& operator=(const Catalog&);
    void replaceCachedScheme(const KYR::ClientUtils::ColorSchemePtr& scheme);
    /// Puts a read tree into the feature model, made on the first call (GUI thread).
    void installFeatureModel(const std::shared_ptr<FeatureTreeContent>& content);

    Geometry::SRSItemDescListPtr m_srsList;
    ClientUtils::OwnerListPtr m_accessibleOwners;
    ClientUtils::OwnerListPtr m_completeOwners;
    ClientUtils::UserPtr m_currentUser;
    ClientUtils::GroupListPtr m_groups;
    UploadInformationPtr m_uploadInformation;
    ClientUtils::KYRVersionPtr m_backendVersion;
    ClientUtils::NamesListPtr m_tableNames;
    ClientUtils::AccessLevelListPtr m_accessLevels;
    ClientUtils::ConstrainedPropertyLoader m_cpValueLoader;
    ClientUtils::TableDescriptionListPtr m_tables;
    std::vector<ClientUtils::ColorSchemePtr> m_colorSchemes;
    // Made by the registered ModelTreeMaker, whose area knows their classes.
    std::shared_ptr<SelectorModel> m_selectorModel;
    bool m_selectorReading = false;
    std::unique_ptr<FeatureDescModel> m_featureModel;
    std::unique_ptr<EndPointModel> m_endPointModel;
    std::unique_ptr<LoggerModel> m_loggerModel;
    std::mutex m_featureModelMutex;
    std::shared_ptr<DiVaModel> m_divaModel;
    std::shared_ptr<ProVaModel> m_provaModel;
    std::unique_ptr<DragNDropControler> m_dragNDrop;
    std::unique_ptr<CommitLogModel> m_commitLogModel;
    std::unique_ptr<GUILogger> m_guiLogger;
    std::mutex m_commitLogMutex;
    /// The commit key the feature model was last loaded for (-1: the latest state).
    KYR::Id m_modelCommitKey = -1;
    std::shared_ptr<ColorMapModel> m_colorMapModel;
    ClientUtils::DataTablePtr m_serverInfoData;
    std::shared_ptr<ThemesModel> m_themesModel;
    bool m_sortCaseSensitive = false;
    bool m_suppressObjectArchives = true;
    bool m_suppressSessionArchives = false;
    QString m_lastUploadFrom, m_lastSaveTo, m_lastFcdxml, m_lastCert, m_lastColorMap;
    bool m_replaceStoredTemplateFiles = true;
    /// The main connection, or "invalid pointer".
    ClientUtils::NetworkPtr mainConnectionOrFail();
    // Written on the GUI thread, read by workers too: each access under the mutex.
    std::mutex m_connectionMutex;
    ClientUtils::NetworkPtr m_mainConnection;
    ClientUtils::NetworkPtr m_threadConnection;
    std::atomic<AsyncTaskReceiver*> m_mainWidget{nullptr};
    NetworkPoolPtr m_pool;
};

}  // namespace KYR::ClientGUI
