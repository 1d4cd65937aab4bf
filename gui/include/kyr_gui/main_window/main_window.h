#pragma once
// The main window: the connection form and the data tree, the feature class table with its
// context menu, the selection and task docks, the log, and the downloads of checked features.
// The window opens connections through `NetworkInterface::create` and never learns which
// implementation it talks to.

#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/network_interface.h"

#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTableView;
class QTableWidget;
class QToolBox;
class QToolButton;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;

namespace KYR::ClientGUI {

class AsyncConnection;
class WindowManagerCloseFilter;
class KYRDataTreeModel;
struct GeologicalProfileInfo;
class KYRDataTreeView;
class LogWidget;
class MessageBoxLogger;
class SearchWidget;
class SelectionWidget;
class UploadMenuAction;
class dia_BlockingProgress;
struct DownloadInformation;
class DownloadBatch;
class DiVaTreeView;
class WidgetApply;
class CommitsWidget;
class SelectorListsWidget;
struct FeatureClassFilterState;
class FeatureQueryWidget;
class SRSTableWidget;
class DynamicColorScaleSelector;

/// What the feature class table's context menu enables, computed from the row under the mouse.
struct FeatureClassMenuState {
    bool onRow = false;
    bool rowActions = false;          // browse, snapshot, access rights
    bool upload = false;
    bool unprotectedActions = false;  // edit, change of SRS, theme colouring, where not protected
    bool changes = false;             // edit, change of SRS, theme colouring: not protected and writable
    bool protectVisible = false;
    bool deprotectVisible = false;
    bool selectionActions = false;    // chown, delete, clear selection, export, theme colouring of highlighted
    bool colorMaps = false;
    /// The rule: `onRow` with the class's protection flag, its writability and whether the
    /// connection is a super user's; `hasSelectedRows` for the actions on highlighted rows.
    static FeatureClassMenuState compute(bool onRow, bool isProtected, bool writable, bool superUser,
                                         bool hasSelectedRows);
};

/// Writes the colour the theme gives each feature's value of the first matching object property
/// into the feature's colour and transparency attributes, one blocking task per feature.
void ApplyThemeColorsToFeatures(const ClientUtils::DynamicColorScalePtr& theme,
                                const ClientUtils::FeatureClassDetailedDescPtr& featureClass,
                                const ClientUtils::FeatureDataListPtr& features);

class QtClientMainWindow : public AsyncTaskReceiver {
    Q_OBJECT
public:
    enum Tabs { ConnectTab = 0, FeatureSelectionTab = 1, ModelsTab = 2, CommitsTab = 3, LogTab = 4 };
    /// The mark on the "Logs" tab.
    enum TabState { Normal = 0, Warning = 1, Error = 2 };
    TabState logTabState() const { return m_logTabState; }

    explicit QtClientMainWindow(QWidget* parent = nullptr);
    ~QtClientMainWindow() override;

    MessageBoxLogger* getMessageBoxLogger() const override { return m_messageBoxLogger; }
    void LoadApplicationSettings();
    void SaveApplicationSettings();
    void updateWindowTitle();
    /// How long closing waits for the wizards' lock releases, and then for interrupted tasks
    /// (those held by a stalled server are ended after a moment).
    static constexpr int kCloseWaitMs = 10000;
    /// Sets that bound for this window (tests use a short one).
    void setCloseWaitMs(int msecs) { m_closeWaitMs = msecs; }
    /// A close waits for tasks to end: the window takes no input and says "Closing ...".
    bool isClosing() const { return m_closing != Closing::No && m_closing != Closing::Asking; }
    /// The window manager's close of this window (its title bar's X) while the "Task" window of a
    /// blocking task is the modal window in front. Qt drops a close of a window that a modal window
    /// blocks; this one is the blocking task's Stop, followed by the window's own close from the
    /// event loop (with its question about running tasks). False, and nothing done, while no
    /// blocking task blocks the window or another modal window is in front.
    bool closeOverBlockingTask();

    /// The feature class shown in a table row; `std::out_of_range` for a row without one.
    const ClientUtils::FeatureClassDesc& GetFeatureClassOfRow(int row) const;
    KYRDataTreeModel* dataTreeModel() const { return m_dataTreeModel; }
    int contextRow() const { return m_contextRow; }
    /// Builds the feature class table's context menu for `pos` (viewport coordinates of the
    /// table) as `showContextMenuAtTable` shows it.
    QMenu* prepareContextMenuAtTable(const QPoint& pos);
    /// Fills the download description from the selection panel; false (after telling the user)
    /// when the input is not usable.
    bool setDownloadInformation(DownloadInformation& information);
    /// Takes the query panel's area as the download's area limit; false (after telling the user)
    /// when its input is not usable, or a locking download has no border width.
    bool setDownloadAreaFromQuery(DownloadInformation& information, bool lock);

    // The form.
    QTabWidget* tab_container = nullptr;
    QTabWidget* tabWidget = nullptr;  // the same widget under the frame's name
    QComboBox* comboBox_connectionName = nullptr;
    QLineEdit *edt_host = nullptr, *edt_port = nullptr, *edt_Cert = nullptr, *edt_HTTPUSR = nullptr,
              *edt_HTTPPWD = nullptr, *edt_newpassword1 = nullptr, *edt_newpassword2 = nullptr;
    QCheckBox *cbx_Cert = nullptr, *cbx_saveHttpPwd = nullptr;
    QPushButton *btn_browseCert = nullptr, *btn_connect = nullptr, *btn_setPassword = nullptr,
                *btn_manageGroupsAndUsers = nullptr, *btn_addFeatureClass = nullptr, *btn_refreshFeatureList = nullptr,
                *btn_filterFeatureClassTable = nullptr, *pushButton_addSrs = nullptr,
                *btn_managePropertyDescriptions = nullptr;
    QToolButton* btn_loadObjectToDb = nullptr;
    QGroupBox* grbbx_dbconfig = nullptr;
    QToolBox* tlbx_dbconfig = nullptr;
    /// The registered SRS on the "Spatial Reference Systems" page.
    SRSTableWidget* srsTableWidget = nullptr;
    KYRDataTreeView* treeView_kyrData = nullptr;
    DiVaTreeView* modelTreeView = nullptr;
    WidgetApply* widget_DiVaTreeApply = nullptr;
    CommitsWidget* commitListWidget = nullptr;
    SelectorListsWidget* selectorLists = nullptr;
    SearchWidget* dataSearchWidget = nullptr;
    QTableWidget* tbl_featureList = nullptr;
    /// The theme choosers under the feature class table and under the model tree; both show the
    /// catalog's themes model and follow its current theme.
    DynamicColorScaleSelector* widget_themes = nullptr;
    DynamicColorScaleSelector* widget_themesTabModels = nullptr;
    LogWidget* logWidget = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* label_sslActive = nullptr;
    QProgressBar* progressBar = nullptr;
    QToolButton* btn_abort = nullptr;
    QToolButton* btn_about = nullptr;
    QDockWidget* dockWidget_selection = nullptr;
    QDockWidget* dockWidget_taskManager = nullptr;
    QDockWidget* dockWidgetQueryDialog = nullptr;
    QTableView* tableView_taskTable = nullptr;
    SelectionWidget* selectionWidget = nullptr;
    /// The feature query panel in `dockWidgetQueryDialog`.
    FeatureQueryWidget* queryWidget = nullptr;
    dia_BlockingProgress* blockingProgress() const { return m_blockingProgress; }
    QMenu* contextMenu() { return &m_contextMenu; }
    QMenu* colorMapMenu() const { return m_colorMapMenu; }

    QAction *action_AddFeatureClass, *action_refresh, *action_UploadToFeatureClass, *action_BrowseFeatureClass,
        *action_GetSelected, *action_ClearSelection, *action_DeleteSelectedClasses, *action_ExportSelectedClasses,
        *action_ImportClassesFromFile, *action_EditFeatureclass, *action_showTaskManager, *action_showSelection,
        *action_selectAllFeatureClasses, *action_invertFeatureClassSelection, *action_ChownSelectedClasses,
        *action_CreateSnapshotFeatureClass, *action_TransformSrsOfFeatureClass, *action_ProtectFeatureClass,
        *action_DeprotectFeatureClass, *action_showQuery, *action_ApplyThemeAsColor,
        *action_ApplyThemeAsColorSelectedClasses, *action_ManageAccessRightsSelectedFeatureClass,
        *action_ManageColorSchemes;

public slots:
    /// Runs the dialog of the model property descriptions (the shared model in descriptions mode).
    void managePropertyDescriptions();
    /// Opens the colour-map editor for an entry of the "Color Maps" submenu.
    void showEditColorMaps(QAction* triggeredAction);
    /// Stores an edited colour map as a task; the list of maps is read again once it is stored.
    void storeColorMap(const ClientUtils::ColorMapPtr& map);
    /// Reads the list of colour maps as a task and shows it in the catalog's colour-map model.
    void reloadColorMaps();
    void setupFromConnection();
    void setupUiAfterConnectionIntialized();
    void ShowTab(int tab);
    void printStatus_gui(QString message);
    void printWarning_gui(QString message);
    void printError_gui(QString message);
    void SetupGUIByUserType(bool adminuser, bool registeredKYRUser, bool firstTimeConnect) override;
    /// The user and group assignment dialog for an administrator; a notice for anyone else.
    void showGrantRevokeDialog();
    void PaintFeatureClassRow(int row, bool matched);
    void AdjustMainWindowToCurrentTheme(int themePosition);
    void AdjustFeatureClassTableWidgetToCurrentTheme(KYR::ClientUtils::DynamicColorScalePtr curTheme);
    void connect();
    void refresh();
    void downloadSelection();
    void ReturnLocks(QStringList files = QStringList()) override;
    void cancelCurrentRequests();
    void showAboutWindow();
    void setDBUserPassword();
    void showChangePassword();
    void setupEndpointByEndPointModelRow(int endPointModelRow);
    void TabChanged(int index);
    void browseCert();
    void UpdateSelection(long geometryId, bool checked, QObject* sender) override;
    void CheckboxStateChangedByUserClick(int state);
    void showSelectionWidget();
    void showTaskManager();
    void toogleShowTaskManager(bool forceShow = false);
    void numberOfTasksChanged(int taskCount);
    void showContextMenuAtTable(QPoint pos);
    void deleteSelectedFeatureClasses();
    void ProtectContextedFeatureClass();
    void DeprotectContextedFeatureClass();
    void clearSelection();
    void selectAll();
    void invertSelection();
    void SetConnectedState(bool is_connected);
    void SetConnectedStateDisabled() override;
    bool isConnectionStateDisabled() const { return !m_connected; }
    void AsyncConnectionSucceded(KYR::ClientGUI::AsyncConnection* job, const std::string& message = std::string()) override;
    void AsyncConnectionFailed(KYR::ClientGUI::AsyncConnection* job, const std::string& message = std::string()) override;
    void ShowBlockingProgress(QString label);
    void HideBlockingProgress();
    void SetProgressPercent(int percent);
    void setProgressBarBusy(bool busy);
    void NotifyUserDeprecatedClient() override;
    void NotifyUserDeprecatedStorage() override;
    /// A connect the user asked for did not succeed: one box with the reason over the connect
    /// form, which stays current and ready for another try.
    void ConnectFailed(QString reason, bool loginRefused) override;
    void setShowSSLVerification(bool showSSLIcon, bool sslIsVerified);
    // Feature class definitions and SRS (main_window_featureclasses.cpp).
    void addFeatureClass();
    void exportSelectedClasses();
    void ShowFeatureClassExportDialog(KYR::ClientUtils::FeatureClassDetailedDescListPtr classes);
    void importClassesFromFile(QStringList files = QStringList());
    void ClassesFromImportCreated(KYR::ClientUtils::FeatureClassDetailedDescListPtr created);
    void transformSrsContextedFeatureClass();
    void editContextedFeatureClass();
    // Access rights of a class (main_window_access.cpp).
    void ManageAccessRightsContextedFeatureClass();
    void updateSRSListFromCatalog();
    // The feature browser (main_window_browser.cpp).
    void browseContextedFeatureClass();
    void showFeaturesOfCell(int row, int column);
    // Owner changes and snapshots (main_window_operations.cpp).
    void chownSelectedFeatureClasses();
    void createSnapshotContextedFeatureClass();
    void createSnapshotOfSelection();
    void colorWithThemeFeatureClass();
    void colorWithThemeFeatureClasses();
    /// Switches the upload button between uploading new features and updating features.
    void toggleUploadButtonToUpload(bool doUpload);
    /// Uploads into the classes checked in the catalog's selection (or updates features), asking for the files.
    void uploadIntoSelectedClasses();
    /// Uploads into the class of the table row under the context menu.
    void uploadContextedFeatureclass();
    /// The style file of a Surpac file: the one ".ssi" file next to it, else the user's choice
    /// (empty when none).
    QString askUserForSurpaceStyleFile(QString surpacFile) override;

public:
    /// Gives the classes to `owner` in a blocking task, renaming those whose name the owner holds
    /// already; classes the owner has already are left out. Reports the failures, then refreshes.
    void chownFeatureClasses(std::vector<ClientUtils::FeatureClassDesc> classes, const ClientUtils::Owner& owner);
    void createSnapshotOfFeatureClass(const ClientUtils::FeatureClassDesc& featureClass, const ClientUtils::Owner& owner,
                                      const std::string& name);
    /// Copies the features into a new class; reports the features the server did not copy.
    void createSnapshotOfFeatures(ClientUtils::FeatureDescListPtr features, const ClientUtils::Owner& owner,
                                  const std::string& name, ClientUtils::AreaLimiterPtr area);
    /// Shows the table rows whose class the state accepts and marks the filter button while a
    /// criterion is on; a missing state changes nothing.
    void applyFeatureClassFilter(const FeatureClassFilterState* state);
    /// The upload file dialog's filters: "All files (*)", the formats of the geometry type, then
    /// the formats of every type.
    QString getOpenFileFilterList(Geometry::GeometryTypes type, const std::set<ClientUtils::FeatureClassTag>& tags) const;
    /// Asks for the files to upload; sets `fileType` to the reading a shapefile needs (asking
    /// for points when it is not clear). Empty when the user cancelled.
    QStringList GetFilesForUpload(Geometry::GeometryTypes type, const std::set<ClientUtils::FeatureClassTag>& tags,
                                  const QString& title, int* fileType);
    /// Uploads a prepared geological profile under a new commit: as a new feature of the class, or
    /// as an update of `featureToUpdate`. Reloads the class, or shows the server's refusal.
    void uploadGeologicalProfile(Geometry::ClientGeometryPtr geometry, const ClientUtils::FeatureClassDesc& featureClass,
                                 const std::string& commitMessage, std::optional<ClientUtils::Id> featureToUpdate);
    /// The profile branch of the upload: the profile browser collects the profile for `target`
    /// and `uploadProfile` sends it; a cancelled browser uploads nothing.
    void uploadProfileInto(const ClientUtils::FeatureClassDesc& target);
    /// Sends a collected profile: its position line file becomes the geometry file (a profile
    /// without one throws `std::out_of_range`), its other files and choices the geometry's
    /// profile settings; then `uploadGeologicalProfile`.
    void uploadProfile(const ClientUtils::FeatureClassDesc& target, GeologicalProfileInfo info);
    /// Asks what to do with dropped files (the class of `row` preselected when not -1) and does it.
    void resolveDroppedFiles(const QStringList& files, int row);
    /// The upload entry: reads `files` (asked for when empty) into a new upload wizard, once per
    /// target class of `model` in upload mode, or as updates from their archives in update mode.
    void Upload(FeatureSelectionModel* model, QStringList files);
    /// `Upload` into the classes `checked` (none in update mode).
    void UploadInto(const ClientUtils::FeatureClassDescListPtr& checked, QStringList files);

protected:
    void closeEvent(QCloseEvent* event) override;
    /// The window taking the front while a modal window over it is open (a window manager that
    /// gives it the focus when another window of the program closes, or a click on it) hands the
    /// front to that modal window: otherwise it would block the window out of sight.
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    /// Where a close stands: the wizards' lock releases awaited, the question about running tasks
    /// open, the interrupted tasks awaited, or the last close let through.
    enum class Closing { No, GivingBackLocks, Asking, CancellingTasks, Finishing };
    /// What a close does after the question about running tasks.
    enum class CloseStep { Close, Stay, Wait };
    /// Closes the open upload wizards and collects their lock releases; false when one refused.
    bool closeUploadWizards(std::vector<Task::TaskId>& releases);
    /// Asks about running tasks, and after "Yes to All" interrupts them and waits for their end.
    CloseStep cancelRunningTasks();
    /// The step taken by a continuation: closes, gives the window back, or waits on.
    void takeCloseStep(CloseStep step);
    void blockInputWhileClosing();
    void endClosingState();
    /// Calls `then(ended())` from the window's own event loop once `ended` holds, or once `msecs`
    /// have passed; serves no events itself.
    void afterClosingWait(int msecs, std::function<bool()> ended, std::function<void(bool ended)> then);
    void finishClose();
    Closing m_closing = Closing::No;
    int m_closeWaitMs = kCloseWaitMs;
    /// What the close disabled, to be enabled again when the close is given up.
    std::vector<QPointer<QWidget>> m_blockedWhileClosing;

    /// Reads the owner lists again once the user and group assignment closed (it may have made or
    /// dropped owners) and hands them to the catalog and the data tree.
    void readOwnersAfterAssignment(const ClientUtils::NetworkPtr& admin, const ClientUtils::NetworkPtr& main);

    /// The state of the check box in column 0 of a row; unchecked for a row without one.
    Qt::CheckState getCheckboxState(int row) const;
    /// Sets the tri-state mode and then the state of a row's check box; nothing for a row without one.
    void setCheckboxState(int row, Qt::CheckState state, bool tristate);
    void setupUi();
    /// The tabs lie in a scroll area that keeps their minimum size while no dock stands beside
    /// them; a dock at the side takes its width from that minimum (the tabs scroll sideways), so
    /// that the window with a dock open goes down to the size it has without one.
    void fitTabsBesideDocks();
    QScrollArea* m_tabsArea = nullptr;
    void setupActions();
    void setupContextMenu();
    void setupLogWidget();
    void setupGUILogger();
    void setupTaskManager();
    void setupFeatureClassEntries();
    void setupOperationEntries();
    void setupEditorEntries();
    void setupAccessRightsEntries();
    /// The feature query dock and the entries that show it (main_window_query.cpp).
    void setupQueryEntries();
    /// Prepares the query panel for the connection's classes; failures are logged.
    void powerUpQueryWidget();
    void setupBrowserEntries();
    void setupUploadButtonContextMenu();
    /// Gives both theme choosers the catalog's themes model and makes its current theme reach
    /// the window, the feature model and the other chooser.
    void setupThemeSelectors();
    /// Colours the class's features by the current theme (a warning without one).
    void colorFCWithTheme(ClientUtils::FeatureClassDesc featureClass);
    QStringList askForArchivesToUnlock();
    /// The table row under a position of the window on the "Feature Selection" tab, else -1.
    int getFeatureClassRowFromDropEvent(const QPoint& windowPosition) const;
    /// Rebuilds the "Color Maps" submenu for a class: the editor entry, then one entry per
    /// simplex property naming its colour map or offering to create one.
    void setupSimplexPropertyContextMenu(QMenu* menu, const ClientUtils::FeatureClassDesc& featureClass);
    /// Enables the "plotted as" entries of the colour map again once its read ended.
    void enablePlottedEntries(ClientUtils::Id mapId);
    /// "Select All" and "Invert Selection" of the class menu, disabled while either loads classes.
    void enableClassSelectionEntries(bool enabled);
    /// What enables them again once the load ended, answered, stopped or refused.
    std::function<void()> classSelectionEnded();
    /// Enables "Color with theme" again once the read for the class ended, if the menu is still
    /// over that class.
    void enableThemeColoring(ClientUtils::Id classId);
    /// Enables "Color with theme" for the highlighted classes unless one is read to be coloured.
    void enableHighlightedThemeColoring();
    /// Whether a highlighted class is read to be coloured by the theme: "Color with theme" for
    /// the highlighted classes waits meanwhile.
    bool highlightedThemeColoringRuns() const;
    bool hasHighlightedRows() const;
    /// The id of the class the row menu was opened over; -1 for none.
    ClientUtils::Id contextClassId() const;
    /// Points the context row at the class `classId` in the table filled anew (none when gone).
    void findContextRowAgain(ClientUtils::Id classId);
    bool contextRowIs(int row, ClientUtils::Id classId) const;
    ClientUtils::EndPointPtr getEndpoint() const;
    /// The first field of the connection form that must be filled and is empty, with the message
    /// that says so; a null field when the form is complete.
    std::pair<QLineEdit*, const char*> missingConnectField() const;
    /// Fills the form's server, port, user and certificate from `endPoint` (the password stays).
    void showEndpointInForm(const ClientUtils::EndPoint& endPoint);
    ClientUtils::NetworkPtr GetNetworkAccess(bool newConnection);
    void GetNetworkAccess_Async();
    void Download(FeatureSelectionModel* selection);
    void setLogTabState(TabState state);
    void applyMenuState(const FeatureClassMenuState& state);
    /// The current user's right on the class as the feature model knows it (`AccessRight`); -1
    /// when the model does not know the class (yet), which leaves it to the server to judge.
    int accessRightOf(const ClientUtils::FeatureClassDesc& featureClass) const;
    /// Enables or disables the entries that change the highlighted classes by the user's rights:
    /// the owner and the deletion need one the user administers, theme colouring one it writes.
    void applySelectionRights();
    /// Copies of the classes of the highlighted rows, in row order, in a new list.
    ClientUtils::FeatureClassDescListPtr GetHighlightedFeatureClasses() const;

    QMenu m_contextMenu;
    QMenu* m_colorMapMenu = nullptr;
    QMenu* m_classSelectionMenu = nullptr;
    UploadMenuAction* m_uploadMenuAction = nullptr;
    /// The row the class table's menu was opened on; the table filled again meanwhile (while the
    /// menu or a dialog it opened was up) finds it again by the class's id.
    int m_contextRow = -1;
    /// The colour maps read for a "plotted as" entry, and the classes read to be coloured by the
    /// theme: their entries stay disabled until the read ends.
    std::set<ClientUtils::Id> m_colorMapReads;
    std::set<ClientUtils::Id> m_themeColorings;
    /// The classes whose access rights are read for "Manage Access Rights": the entry stays
    /// disabled on their rows until the read ends.
    std::set<ClientUtils::Id> m_accessRightsReads;
    ClientUtils::FeatureClassDescListPtr m_featureClasses;
    dia_BlockingProgress* m_blockingProgress = nullptr;
    /// Takes the window manager's close of this window while a blocking task blocks it (X11 only).
    std::unique_ptr<WindowManagerCloseFilter> m_managerCloseFilter;
    KYRDataTreeModel* m_dataTreeModel = nullptr;
    bool m_connected = false;
    TabState m_logTabState = Normal;
    MessageBoxLogger* m_messageBoxLogger = nullptr;
    ClientUtils::NetworkPtr m_adminConnection;
    bool m_passwordEqualsUser = false;
    bool m_firstTimeConnect = true;
    /// The status shown instead of the idle "Ready." after a connect that failed (empty otherwise).
    QString m_connectFailedStatus;
    boost::shared_ptr<std::vector<std::string>> m_loadFailures;
    // The feature downloads started from this window, cancelled as a whole when it closes.
    std::vector<std::shared_ptr<DownloadBatch>> m_downloadBatches;
    CallbackIdCollector m_callbacks;  // last member: callbacks of this window go before it does
};

}  // namespace KYR::ClientGUI
