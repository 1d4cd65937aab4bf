#pragma once
// The upload wizard: the objects read from the chosen geometry files, their targets, SRS and
// commit message, which of them are ready, and their upload as background jobs under one commit.

#include "kyr_gui/upload/matching_statistics_widget.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_target.h"

#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPointer>
#include <QMessageBox>
#include <QModelIndex>
#include <QStringList>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui_upload_wizard.h"

class QTabBar;

namespace KYR::ClientGUI {

class SimlpexPropertyMatchingWidget;
class UploadWizard2StatusbarElements;
class ThemePreviewLayout;
class ObjectPropertyMatchModel;

/// The window's controls are the members of the form "widget_uploadWizard2" (upload_wizard.ui).
class UploadWizard2 : public QMainWindow, public Ui::widget_uploadWizard2 {
    Q_OBJECT
public:
    enum Tabs : int { OverviewTab = 0, ObjectPropertiesTab = 1, SimplexPropertiesTab = 2 };

    explicit UploadWizard2(QWidget* parent = nullptr);
    ~UploadWizard2() override;

    bool isInitialized() const { return m_model != nullptr; }
    bool isSingleSelection() const;
    bool isMultiselection() const;
    QItemSelectionModel* getSelectionModel() const;
    UploadGeometryModel* getModel() const { return m_model; }
    Id getCommitKey() const { return m_commitKey; }
    void setCommitKey(const Id& key);
    QString getCommitMessage() const;
    /// Every row started; `KYRRuntimeException` "invalid pointer" without objects.
    bool allObjectCommited() const;
    /// Closes the wizard (after a notice that says what was stored) once every row is started and
    /// the uploads started have ended.
    void closeWizardWhenComplete();
    /// The uploads started by the wizard that have not ended yet.
    int runningUploads() const { return m_uploadsRunning; }
    const std::set<std::string>& rememberedLocks() const { return m_localLocks; }
    const std::vector<Task::TaskId>& openFileTaskIds() const { return m_openFileTaskIds; }
    /// The task that gives back the remembered locks once the wizard closed; 0 before that.
    Task::TaskId lockReleaseTaskId() const { return m_lockReleaseTask; }

    ThemePreviewLayout* m_themePreviewLayout = nullptr;
    ObjectPropertyMatchModel* m_objectPropertyModel;
    UploadWizard2StatusbarElements* m_statusbarElements;
    MatchingStatisticsWidget* m_statistics;
    SimlpexPropertyMatchingWidget* m_simplexWidget;

signals:
    void selectionChanged();
    void showTaskManagerRequested();
    void SegyInfoChanged();

public slots:
    void ShowTab(KYR::ClientGUI::UploadWizard2::Tabs t);
    void HighlightMatched();
    void HighlightUnset();
    /// Raises the object properties dock and frames its table.
    void HighlightUnsetObjectProperties();
    void ShowCommitMessageWidget(bool raise = true);
    void ShowObjectPropertyTableWidgetAndHighlightTheme(QString propertyName, int DynScaleId);
    void SetObjectSRS(KYR::Geometry::SRSItemDesc srsdesc);
    void UnsetObjectSRS();
    void SetSameSRS();
    void ReselectSelection();
    bool validate(const QModelIndex& index, bool noInteraction, bool highlightWidgets);
    void commitSelectedObjects();
    void commitAllObjects();
    bool SelectNextObject();
    void updateViewFromSelectedGeometry();
    void Refresh(QObject* sender);
    void setGeometries(KYR::ClientGUI::UploadGeometryListPtr openedGeometries);
    void addGeometries(KYR::ClientGUI::UploadGeometryListPtr openedGeometries);
    void removeSelectedGeometry();
    void RememberLocalLock(std::string lockId);
    /// A task reading files into the wizard, by its id in the task manager: closing the wizard
    /// interrupts it.
    void addOpenFileTaskId(KYR::ClientGUI::Task::TaskId referedTaskId);
    void onCommitMessageChanges();
    void updateCommitButtonState();
    /// Reads the SEG-Y header of every file object again with the selected SEG-Y object's
    /// settings (each with its own file path), in a blocking task; reports the files that fail.
    void RescanAllSegyWithInfo();

protected:
    void setupDockables();
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void readSettings();
    void writeSettings();
    void closeDockables();

private:
    QModelIndexList getSelectedModelIndices() const;
    std::optional<ClientUtils::FeatureClassDesc> getCommonTargetClass() const;
    void selectOnly(const QModelIndex& index);
    void highlightDockableWhenTabbed(QDockWidget* dock, bool highlight);
    bool getTabBarAndIndex(QDockWidget* dock, QTabBar** tabBar, int* index) const;
    void generateCommitAndStartUpload();
    void StartUpload();
    void showGeometries(const UploadGeometryListPtr& openedGeometries);
    void releaseRememberedLocks();
    void setMatchingList(const UploadGeometryList& pairs);
    void preselectUploadTexture(const UploadGeometryList& pairs);
    void onTargetFeatureClassChanged();
    void shapefileCollectionAttributeMapping();

    struct ReadinessCheck;
    /// The readiness marks of `validate` taken off every widget.
    void clearReadinessMarks();
    bool checkCommitMessage(const ReadinessCheck& check);
    bool checkTargetClass(const ReadinessCheck& check);
    bool checkSrs(const ReadinessCheck& check);
    bool checkGeometry(const ReadinessCheck& check);
    bool checkMatchedGridProperties(const ReadinessCheck& check);
    QMessageBox::StandardButton askAboutReadiness(QMessageBox::Icon icon, const QString& text, const QString& informative,
                                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    UploadGeometryModel* m_model = nullptr;
    bool m_askMultiUpload = true;
    CallbackIdCollector m_callbacks;
    std::set<std::string> m_localLocks;
    Id m_commitKey = kInvalidId;
    std::vector<Task::TaskId> m_openFileTaskIds;
    Task::TaskId m_lockReleaseTask = 0;
    std::size_t m_readingsReported = 0;
    /// The uploads started and not ended; of those ended, how many stored their object, the
    /// names of those that failed, and of those stopped after all of them was sent (the server
    /// may hold them).
    int m_uploadsRunning = 0;
    int m_uploadsStored = 0;
    QStringList m_uploadsFailed;
    /// The report of the uploads started, once shown: it comes in front of the closing notice.
    QPointer<QDialog> m_uploadReport;
    QStringList m_uploadsMaybeStored;
    /// An upload job of the row `info` ended as `outcome` says (a failed row is marked so).
    void uploadEnded(const UploadTargetInformationPtr& info, const TaskInfo& outcome);
    bool waitingForUploads() const;
    /// The names of what the object of the last `validate` lacks for its upload.
    QStringList m_missingParameters;
};

/// Completes the SRS of a file object without one from the file's EPSG code (when the list has
/// it) or PROJ.4 text, which becomes `classSrs` where it describes the same SRS (`FileSRS`); other
/// objects are left alone.
void CompleteSRSFromFile(Geometry::ClientGeometry& geometry, const Geometry::SRSItemDescList& srsList,
                         const Geometry::SRSPtr& classSrs = {});

/// Maps the attributes of a shapefile collection object that has no mapping yet to the target
/// class's attributes of the shapefile sub-features of the same name (without case) and type;
/// attributes without such a partner are left out. Other objects are left alone.
/// `std::out_of_range` when the class has no attributes for shapefile sub-features.
void MapShapefileCollectionAttributes(const UploadTargetInformation& info, Geometry::ClientGeometry& geometry);

}  // namespace KYR::ClientGUI
