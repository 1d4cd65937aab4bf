#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/gui_thread.h"

#include <exception>

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <atomic>
#include <utility>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
std::mutex g_catalogMutex;
std::unique_ptr<Catalog> g_catalog;
std::atomic<Catalog*> g_catalogPtr{nullptr};

bool inApplicationThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
void moveToApplicationThread(QObject* object) {
    if (auto* app = QCoreApplication::instance()) object->moveToThread(app->thread());
}
[[noreturn]] void invalidPointer() { throw ex::KYRRuntimeException("invalid pointer", 1); }
}  // namespace

Catalog* Catalog::getInstance() {
    if (auto* existing = g_catalogPtr.load()) return existing;
    std::lock_guard lock(g_catalogMutex);
    if (!g_catalog) {
        g_catalog.reset(new Catalog());
        g_catalogPtr = g_catalog.get();
    }
    return g_catalog.get();
}

Catalog::Catalog(const Catalog&) : QObject(nullptr) { throw ex::KYRRuntimeException("Singleton copy not allowed", 1); }

Catalog& Catalog::operator=(const Catalog&) {
    throw ex::KYRRuntimeException("Assignment operator for Catalog is not allowed.", 1);
}

Catalog::Catalog()
    : m_uploadInformation(new UploadInformation{true}), m_dragNDrop(std::make_unique<DragNDropControler>()) {
    qRegisterMetaType<FeatureClassDesc>("ClientUtils::FeatureClassDesc");
    qRegisterMetaType<FeatureClassDesc>("KYR::ClientUtils::FeatureClassDesc");
    qRegisterMetaType<ElementPtr>("ClientUtils::ElementPtr");
    qRegisterMetaType<ElementPtr>("KYR::ClientUtils::ElementPtr");
    connect(this, &Catalog::ReloadFeatureClassRequested, this, &Catalog::ReloadFeatureClassInGUIThread,
            Qt::QueuedConnection);
}

Catalog::~Catalog() = default;

// ---- connections ------------------------------------------------------------------------------

namespace {
// The innermost scope of the calling worker, if any.
thread_local const Catalog::ThreadConnectionScope* t_connectionScope = nullptr;
}  // namespace

Catalog::ThreadConnectionScope::ThreadConnectionScope(NetworkPtr connection, NetworkPoolPtr pool)
    : m_outer(t_connectionScope), m_connection(std::move(connection)), m_pool(std::move(pool)) {
    t_connectionScope = this;
}

Catalog::ThreadConnectionScope::~ThreadConnectionScope() { t_connectionScope = m_outer; }

NetworkPoolPtr Catalog::poolForking(NetworkPtr con) {
    return NetworkPoolPtr(new NetworkPool([forked = std::move(con)] { return forked->fork(); }));
}

void Catalog::setConnection(NetworkPtr con) {
    KYR_ASSERT_GUI_THREAD("Catalog::setConnection");
    {
        std::lock_guard lock(m_connectionMutex);
        m_mainConnection = con;
    }
    // A failed version read leaves the new main connection with the previous version and pool.
    auto version = con->GetStorageVersion();
    setConnection(con, std::move(version), poolForking(con));
}

void Catalog::setConnection(NetworkPtr con, KYRVersionPtr version, NetworkPoolPtr pool) {
    KYR_ASSERT_GUI_THREAD("Catalog::setConnection");
    std::lock_guard lock(m_connectionMutex);
    m_mainConnection = std::move(con);
    m_backendVersion = std::move(version);
    m_pool = std::move(pool);
}

bool Catalog::isConnected() {
    NetworkPtr main;
    {
        std::lock_guard lock(m_connectionMutex);
        main = m_mainConnection;
    }
    return main && main->isConnected();
}

NetworkPtr Catalog::getMainConnection() {
    if (!inApplicationThread()) return getThreadConnection();
    return mainConnectionOrFail();
}

NetworkPtr Catalog::mainConnectionOrFail() {
    std::lock_guard lock(m_connectionMutex);
    if (!m_mainConnection) invalidPointer();
    return m_mainConnection;
}

void Catalog::setMainWidget(AsyncTaskReceiver* mainwindow) {
    KYR_ASSERT_GUI_THREAD("Catalog::setMainWidget");
    m_mainWidget = mainwindow;
}

void Catalog::setThreadConnection(NetworkPtr con) {
    KYR_ASSERT_GUI_THREAD("Catalog::setThreadConnection");
    std::lock_guard lock(m_connectionMutex);
    m_threadConnection = std::move(con);
}

NetworkPtr Catalog::getThreadConnection() {
    if (t_connectionScope && !inApplicationThread()) return t_connectionScope->m_connection;
    std::lock_guard lock(m_connectionMutex);
    if (!m_threadConnection) invalidPointer();
    return m_threadConnection;
}

NetworkPoolPtr Catalog::getConnectionPool() {
    if (t_connectionScope && !inApplicationThread()) return t_connectionScope->m_pool;
    std::lock_guard lock(m_connectionMutex);
    if (!m_pool) invalidPointer();
    return m_pool;
}

void Catalog::dropConnections() {
    KYR_ASSERT_GUI_THREAD("Catalog::dropConnections");
    NetworkPtr main, thread;
    {
        std::lock_guard lock(m_connectionMutex);
        main = std::exchange(m_mainConnection, nullptr);
        thread = std::exchange(m_threadConnection, nullptr);
        m_pool.reset();
    }
    if (main) main->disconnect();
    if (thread) thread->disconnect();
    main.reset();
    thread.reset();
    // The loader of constrained values must not keep a dropped connection alive.
    m_cpValueLoader.setConnection(nullptr);
    // The commit log and its active commit belong to the dropped connection: views asking for
    // the commit to show get the latest state again, not a commit of a server no longer there.
    {
        std::lock_guard lock(m_commitLogMutex);
        if (!m_commitLogModel) return;
        QObject::disconnect(m_commitLogModel.get(), nullptr, this, nullptr);
        m_commitLogModel.reset();
        m_modelCommitKey = kInvalidId;
    }
    emit GlobalCommitLogModelReseted();
}

ConstrainedPropertyLoader& Catalog::getCPValueLoader() {
    m_cpValueLoader.setConnection(getMainConnection());
    return m_cpValueLoader;
}

// ---- lists --------------------------------------------------------------------------------------

void Catalog::resetGlobalSRSList() {
    try {
        setSrsList(getMainConnection()->ListAllSRS());
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while resetting SRS list. Message: ") + e.what());
    }
}

void Catalog::setSrsList(Geometry::SRSItemDescListPtr val) {
    runOnGuiThread([this, val = std::move(val)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setSrsList");
        m_srsList = val;
        emit SRSListChanged();
    });
}

Geometry::SRSItemDescListPtr Catalog::getSrsList() {
    if (!m_srsList) invalidPointer();
    return m_srsList;
}

Geometry::SRSItemDescPtr Catalog::GetSRSItemFromKYRSRSRef(Geometry::KYRSRSRef kyrsrs) {
    const auto list = getSrsList();
    auto item = list ? list->getByKey(kyrsrs.id) : nullptr;
    return item ? Geometry::SRSItemDescPtr(new Geometry::SRSItemDesc(*item)) : Geometry::SRSItemDescPtr();
}

void Catalog::setListOfTables(TableDescriptionListPtr userTables) {
    NamesListPtr names(new std::vector<std::string>());
    if (userTables)
        for (const auto& table : *userTables) names->push_back(table.fullTableName);
    runOnGuiThread([this, userTables = std::move(userTables), names = std::move(names)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setListOfTables");
        m_tables = userTables;
        m_tableNames = names;
    });
}

NamesListPtr Catalog::getListOfTablesForKeyType(DataType type) {
    NamesListPtr names(new std::vector<std::string>());
    if (!m_tables) invalidPointer();
    for (const auto& table : *m_tables)
        if (table.keyType == type) names->push_back(table.fullTableName);
    return names;
}

void Catalog::setAccessibleOwnerList(OwnerListPtr val) {
    runOnGuiThread([this, val = std::move(val)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setAccessibleOwnerList");
        m_accessibleOwners = val;
        emit OwnerListChanged();
    });
}

void Catalog::setCompleteOwnerList(OwnerListPtr val) {
    runOnGuiThread([this, val = std::move(val)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setCompleteOwnerList");
        m_completeOwners = val;
        emit CompleteOwnerListChanged();
    });
    // The element list is read where asked (a job reads it in its own thread); the selector model
    // takes the owner lists on the GUI thread, after the hand-over above.
    resetSelectorModel();
}

void Catalog::setCurrentUser(UserPtr user) {
    runOnGuiThread([this, user = std::move(user)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setCurrentUser");
        m_currentUser = user;
    });
}

void Catalog::setGroupsOfCurrentUser(GroupListPtr groups) {
    runOnGuiThread([this, groups = std::move(groups)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setGroupsOfCurrentUser");
        m_groups = groups;
    });
}

void Catalog::setAccessLevels(AccessLevelListPtr val) {
    runOnGuiThread([this, val = std::move(val)] {
        KYR_ASSERT_GUI_THREAD("Catalog::setAccessLevels");
        m_accessLevels = val;
    });
}

std::string Catalog::getAccessLevelLabel(long accessLevelId) {
    if (m_accessLevels) {
        if (accessLevelId >= 0 && accessLevelId < long(m_accessLevels->size()))
            return (*m_accessLevels)[size_t(accessLevelId)]->getLabel();
        Console::SendDebug("Catalog::getAccessLevelLabel(): AccessLevelId out of bounds");
    }
    return "ID=" + std::to_string(accessLevelId);
}

KYRVersionPtr Catalog::getConnectedBackendVersion() {
    std::lock_guard lock(m_connectionMutex);
    if (!m_backendVersion) throw ex::KYRRuntimeException("Bad pointer.", 1);
    return m_backendVersion;
}

// ---- models -------------------------------------------------------------------------------------

namespace {
std::unique_ptr<ModelTreeMaker>& registeredModelTreeMaker() {
    static std::unique_ptr<ModelTreeMaker> maker;
    return maker;
}

ModelTreeMaker& modelTreeMaker() {
    auto& maker = registeredModelTreeMaker();
    if (!maker) throw ex::KYRRuntimeException("No maker of the model-management models is registered.", 1);
    return *maker;
}
}  // namespace

void Catalog::setModelTreeMaker(std::unique_ptr<ModelTreeMaker> maker) { registeredModelTreeMaker() = std::move(maker); }

std::shared_ptr<SelectorModel>& ModelTreeMaker::selectorModel(Catalog& catalog) { return catalog.m_selectorModel; }
std::shared_ptr<DiVaModel>& ModelTreeMaker::divaModel(Catalog& catalog) { return catalog.m_divaModel; }
std::shared_ptr<ProVaModel>& ModelTreeMaker::provaModel(Catalog& catalog) { return catalog.m_provaModel; }
bool& ModelTreeMaker::selectorReading(Catalog& catalog) { return catalog.m_selectorReading; }

void Catalog::resetSelectorModel() {
    // Announced by the maker once the model is in, on the GUI thread.
    modelTreeMaker().resetSelectorModel(*this);
}

void Catalog::resetGlobalCommitLogModel() {
    // Loaded where asked (the connection job's thread, outside the lock), put in and the
    // previous one destroyed on the GUI thread, where the views of the log are.
    auto loaded = std::make_shared<std::unique_ptr<CommitLogModel>>(std::make_unique<CommitLogModel>());
    (*loaded)->LoadCommitsFromNetwork();
    moveToApplicationThread(loaded->get());
    runOnGuiThread([this, loaded] {
        KYR_ASSERT_GUI_THREAD("CommitLogModel");
        auto& model = *loaded;
        connect(model.get(), &CommitLogModel::activeCommitChanged, this, &Catalog::ActiveCommitChanged);
        std::unique_ptr<CommitLogModel> previous;
        {
            std::lock_guard lock(m_commitLogMutex);
            if (m_commitLogModel) QObject::disconnect(m_commitLogModel.get(), nullptr, this, nullptr);
            previous = std::exchange(m_commitLogModel, std::move(model));
            m_modelCommitKey = kInvalidId;  // a new log starts at the latest commit
        }
        emit GlobalCommitLogModelReseted();
    });
}

void Catalog::ActiveCommitChanged() {
    std::lock_guard lock(m_commitLogMutex);
    if (!m_commitLogModel) invalidPointer();
    auto commit = m_commitLogModel->getActiveCommit();
    if (!commit) return;
    const QString line = tr("Active Commit: %1 (%2 by %3)")
                             .arg(commit->getKey())
                             .arg(QDateTime::fromMSecsSinceEpoch(commit->record()->timestampMs).toString(Qt::ISODate))
                             .arg(commit->getUserName());
    Console::SendStatus(ToStdString(line));
    // The class table, the data tree and their counts show the state at the active commit:
    // moving to another state reloads them (later, outside this lock).
    const Id viewed = m_commitLogModel->isActiveCommitLatest() ? kInvalidId : commit->getKey();
    if (viewed == m_modelCommitKey) return;
    m_modelCommitKey = viewed;
    if (!m_featureModel) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                resetFeatureModel();
            } catch (const std::exception& e) {
                Console::SendError(std::string("Reloading the feature classes at the active commit failed. Message: ") + e.what());
            }
        },
        Qt::QueuedConnection);
}

Id Catalog::viewedCommitKey() {
    std::lock_guard lock(m_commitLogMutex);
    if (!m_commitLogModel || m_commitLogModel->isActiveCommitLatest()) return kInvalidId;
    return m_commitLogModel->getActiveCommitKey();
}

FeatureDescListPtr Catalog::featuresAfterActiveCommit(NetworkInterface& connection) {
    return featuresAfterCommit(connection, viewedCommitKey());
}

FeatureDescListPtr Catalog::featuresAfterCommit(NetworkInterface& connection, Id viewedKey) {
    if (viewedKey == kInvalidId) return makeList<FeatureDesc>();
    return connection.ListFeaturesCreatedAfterCommit(viewedKey);
}

long Catalog::getActiveCommitKey() {
    std::lock_guard lock(m_commitLogMutex);
    if (!m_commitLogModel) invalidPointer();
    return m_commitLogModel->getActiveCommitKey();
}

bool Catalog::isActiveCommitLatest() {
    std::lock_guard lock(m_commitLogMutex);
    if (!m_commitLogModel) invalidPointer();
    return m_commitLogModel->isActiveCommitLatest();
}

FeatureDescModel* Catalog::getFeatureModel() {
    if (!m_featureModel) invalidPointer();
    return m_featureModel.get();
}
FeatureClassDescListPtr Catalog::getFeatureClasses() { return getFeatureModel()->GetFeatureClasses(); }
FeatureClassDetailedDescListPtr Catalog::getDetailedFeatureClasses() { return getFeatureModel()->GetDetailedFeatureClasses(); }
FeatureClassDetailedDescPtr Catalog::getDetailedDesc(const FeatureClassDesc& featureClass) {
    return getFeatureModel()->GetDetailedDesc(featureClass);
}
AssignableFeatureDescListPtr Catalog::getFeatures(const FeatureClassDesc& featureClass) {
    const QModelIndex index = getFeatureModel()->FeatureClassToIndex(featureClass);
    if (!index.isValid())
        throw ex::KYRRuntimeException("Can not resolve features from featureClass " + featureClass.getFullName() +
                                          " because class not found in FeatureDescModel.",
                                      1);
    return m_featureModel->GetFeatures(index);
}
FeatureSelectionModel* Catalog::getFeatureSelectionModel() { return getFeatureModel()->GetSelectionModel(); }

void Catalog::resetFeatureModel() {
    // The feature model lives in the GUI thread and changes only there: views are attached to
    // it. The server is asked off the GUI thread, and only the new tree is put in there.
    if (!inApplicationThread()) {
        // Asked for by a task: read in the task's thread; the task waits while the GUI thread
        // puts the tree in.
        if (!QCoreApplication::instance())
            return installFeatureModel(FeatureDescModel::readTree(FeatureDescModel::requestTree(getMainConnection())));
        // The owner lists and the user are taken on the GUI thread, after the lists the task
        // handed over before.
        FeatureDescModel::TreeRequest request;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&request, connection = getMainConnection()] { request = FeatureDescModel::requestTree(connection); },
            Qt::BlockingQueuedConnection);
        auto content = FeatureDescModel::readTree(request);
        std::exception_ptr failure;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, &content, &failure] {
                try {
                    installFeatureModel(content);
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure) std::rethrow_exception(failure);
        return;
    }
    // Asked for in the GUI thread: read as a task, put in once it answers; the tree shows what
    // it showed meanwhile, and a stop or a failure leaves it so.
    FeatureDescModel::readTreeThen(this, [this](const std::shared_ptr<FeatureTreeContent>& content) {
        installFeatureModel(content);
    });
}

void Catalog::installFeatureModel(const std::shared_ptr<FeatureTreeContent>& content) {
    KYR_ASSERT_GUI_THREAD("FeatureDescModel");
    {
        std::lock_guard lock(m_featureModelMutex);
        if (m_featureModel) {
            // A rebuild asked for later was put in meanwhile: this older one is dropped.
            if (!m_featureModel->applyTree(content)) return;
        } else {
            auto model = std::make_unique<FeatureDescModel>();
            model->applyTree(content);
            moveToApplicationThread(model.get());
            if (auto* main = m_mainWidget.load())
                connect(model->GetSelectionModel(), &FeatureSelectionModel::FeatureCheckStateChanged, main,
                        &AsyncTaskReceiver::UpdateSelection);
            m_featureModel = std::move(model);
        }
    }
    emit FeatureModelReseted();
}

void Catalog::ReloadFeatureClass(const FeatureClassDesc& featureClass) { emit ReloadFeatureClassRequested(featureClass); }

void Catalog::ReloadFeatureClassInGUIThread(FeatureClassDesc featureClass) {
    try {
        if (!inApplicationThread())
            throw ex::KYRRuntimeException("Catalog::ReloadFeatureClassInGUIThread call is allowed from gui thread only.", 1);
        if (!getFeatureModel()->FeatureClassToIndex(featureClass).isValid()) invalidPointer();
        // The class is listed as a task: the views hear of the change once its rows are there.
        m_featureModel->ReloadFeatureClass(featureClass, [this, featureClass] { emit FeaturesModified(featureClass); });
    } catch (const std::exception& e) {
        Console::SendWarning(
            "Catalog::ReloadFeatureClassInGUIThread(): An error occurred during reloading feature class content. "
            "Please refresh connection or reconnect!");
        Console::SendDebug(e.what());
    }
}

void Catalog::resetDiVaModelFromNetwork() {
    // Announced by the maker once the tree is in, on the GUI thread.
    modelTreeMaker().resetDiVaModel(*this);
}

void Catalog::resetProVaModelFromNetwork() { modelTreeMaker().resetProVaModel(*this); }

void Catalog::resetColorMapModelFromNetwork() {
    // The list is read here, possibly in the connection job's worker thread; the model is made,
    // filled and put in place of the previous one in the GUI thread, by a queued call from a
    // worker. The catalog's share of the previous one goes at the next turn of the loop, so that
    // no event still on its way finds it gone; a window that shows it (an open colour editor)
    // holds a share of its own and goes on with it until it closes. A failed read leaves the new
    // model unfilled in place, and its error goes to the caller.
    const NetworkPtr connection = getMainConnection();
    ColorMapDescListPtr list;
    std::exception_ptr failure;
    try {
        list = ColorMapModel::readList(connection);
    } catch (...) {
        failure = std::current_exception();
    }
    auto* app = QCoreApplication::instance();
    const auto handOver = [this, app, connection, list] {
        KYR_ASSERT_GUI_THREAD("ColorMapModel");
        auto fresh = std::make_shared<ColorMapModel>();
        fresh->takeList(connection, list);
        std::shared_ptr<ColorMapModel> previous = std::exchange(m_colorMapModel, std::move(fresh));
        if (previous && app) QMetaObject::invokeMethod(app, [previous] {}, Qt::QueuedConnection);
        if (previous) emit ColorMapModelReseted();
    };
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, handOver, Qt::QueuedConnection);
    else
        handOver();
    if (failure) std::rethrow_exception(failure);
}

void Catalog::resetThemesModelFromNetwork(NetworkPtr connection) {
    // As the colour maps: the listing is read here, the model made, filled and put in place in
    // the GUI thread. A failed read keeps the previous model, and its error goes to the caller.
    const DynamicColorScaleListPtr list = ThemesModel::readList(connection);
    auto* app = QCoreApplication::instance();
    const auto handOver = [this, app, connection, list] {
        KYR_ASSERT_GUI_THREAD("ThemesModel");
        auto fresh = std::make_shared<ThemesModel>();
        fresh->takeList(connection, list);
        std::shared_ptr<ThemesModel> previous = std::exchange(m_themesModel, std::move(fresh));
        if (previous && app) QMetaObject::invokeMethod(app, [previous] {}, Qt::QueuedConnection);
    };
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, handOver, Qt::QueuedConnection);
    else
        handOver();
}

ColorMapModel* Catalog::getColorMapModel() {
    if (!m_colorMapModel) invalidPointer();
    return m_colorMapModel.get();
}

std::shared_ptr<ColorMapModel> Catalog::sharedColorMapModel() {
    if (!m_colorMapModel) invalidPointer();
    return m_colorMapModel;
}

void Catalog::setEndPointModel(EndPointModel* val) { m_endPointModel.reset(val); }
void Catalog::setLoggerModel(LoggerModel* logger) { m_loggerModel.reset(logger); }
void Catalog::setGuiLogger(GUILogger* val) { m_guiLogger.reset(val); }

DynamicColorScalePtr Catalog::getCurrentTheme() {
    if (!m_themesModel) invalidPointer();
    const int position = m_themesModel->getCurrentTheme();
    if (position == ThemesModel::DefaultThemePosition) return DynamicColorScalePtr();
    return m_themesModel->getThemeByPosition(position);
}

DynamicColorValuePtr Catalog::getThemeValue(const TableAttributeVal* attr, bool* isDefaultTheme, bool* isMatched) {
    if (!m_themesModel) invalidPointer();
    const int position = m_themesModel->getCurrentTheme();
    if (m_themesModel->isDefaultTheme(position)) {
        if (isDefaultTheme) *isDefaultTheme = true;
        return DynamicColorValuePtr();
    }
    if (isDefaultTheme) *isDefaultTheme = false;
    // Painting asks the server nothing: a theme not read yet (it is read as a task) matches nothing.
    const auto scale = m_themesModel->loadedTheme(position);
    const auto desc = attr ? attr->getDesc() : TableAttributeDescPtr();
    if (!scale || !desc || !scale->Match(*desc)) {
        if (isMatched) *isMatched = false;
        return DynamicColorValuePtr();
    }
    if (isMatched) *isMatched = true;
    return attr->isNullValue() ? scale->getNoDataValue() : scale->getColorValue(attr->ToString());
}

// ---- colour schemes -------------------------------------------------------------------------------

void Catalog::FetchColorSchemes() {
    // On a worker (the connection job) over the worker's connection.
    auto list = getMainConnection()->ListColorSchemes();
    runOnGuiThread([this, list] {
        KYR_ASSERT_GUI_THREAD("Catalog::FetchColorSchemes");
        m_colorSchemes.assign(list->begin(), list->end());
    });
}

ColorSchemePtr Catalog::CreateContinuousColorScheme(const std::string& name,
                                                    const std::vector<ClientUtils::ContinuousColorSchemeValue>& values) {
    auto created = mainConnectionOrFail()->CreateContinuousColorScheme(name, values);
    m_colorSchemes.push_back(created);
    return created;
}

ColorSchemePtr Catalog::CreateDiscreteColorScheme(const std::string& name, const std::vector<Utils::ColorRGB>& values) {
    auto created = mainConnectionOrFail()->CreateDiscreteColorScheme(name, values);
    m_colorSchemes.push_back(created);
    return created;
}

void Catalog::replaceCachedScheme(const ColorSchemePtr& scheme) {
    for (auto& cached : m_colorSchemes)
        if (cached && cached->id == scheme->id) {
            cached = scheme;
            return;
        }
}

ColorSchemePtr Catalog::UpdateContinuousColorScheme(qint64 id, const std::string& name,
                                                    const std::vector<ClientUtils::ContinuousColorSchemeValue>& values) {
    auto updated = mainConnectionOrFail()->UpdateContinuousColorScheme(id, name, values);
    replaceCachedScheme(updated);
    return updated;
}

ColorSchemePtr Catalog::UpdateDiscreteColorScheme(qint64 id, const std::string& name,
                                                  const std::vector<Utils::ColorRGB>& values) {
    auto updated = mainConnectionOrFail()->UpdateDiscreteColorScheme(id, name, values);
    replaceCachedScheme(updated);
    return updated;
}

void Catalog::DeleteColorScheme(qint64 id) {
    mainConnectionOrFail()->DeleteColorScheme(id);
    forgetColorScheme(id);
}

void Catalog::rememberColorScheme(const ColorSchemePtr& scheme) {
    for (const auto& cached : m_colorSchemes)
        if (cached && cached->id == scheme->id) {
            replaceCachedScheme(scheme);
            return;
        }
    m_colorSchemes.push_back(scheme);
}

void Catalog::forgetColorScheme(qint64 id) {
    for (auto it = m_colorSchemes.begin(); it != m_colorSchemes.end(); ++it)
        if (*it && (*it)->id == id) {
            m_colorSchemes.erase(it);
            break;
        }
}

}  // namespace KYR::ClientGUI
