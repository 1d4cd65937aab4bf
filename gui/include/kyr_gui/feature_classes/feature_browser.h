#pragma once
// The feature browser: the modal window that shows the features of one class (or the child
// features of one feature, grouped by kind) in the feature table, with the properties panel of
// the current feature, the theme label and the filter, and starts the per-feature operations:
// deletion, locks, commits, value history, child features, hulls, textures and images.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QHash>
#include <QItemSelection>
#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QSortFilterProxyModel;

namespace KYR::ClientGUI {

class FeatureClassModel;
class FeatureFilterDialog;
class ObjectPropertiesWidget;
class AsyncTaskReceiver;
class VersionedObjectPropertyModel;

class SelectFeaturesWidget : public QWidget {
    Q_OBJECT
public:
    /// Feature-class mode: the features of the class the table data describes.
    SelectFeaturesWidget(QWidget* parent, ClientUtils::NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                         const FeatureClassModelData& data, bool flag, ClientUtils::NetworkPtr secondConnection);
    /// Child mode: the child features of one feature, one table per kind (the first shown first).
    SelectFeaturesWidget(QWidget* parent, ClientUtils::NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                         ChildFeatureTables tables, bool flag, ClientUtils::NetworkPtr secondConnection);
    ~SelectFeaturesWidget() override;

    FeatureClassModel* model() const;
    ObjectPropertiesWidget* propertiesPanel() const { return m_panel; }
    FeatureFilterDialog* filterDialog() const { return m_filterDialog; }
    bool isChildMode() const { return m_childMode; }
    const ClientUtils::FeatureClassDesc& featureClass() const { return m_class; }
    /// Brings the global selection of this class in line with the table's checked features.
    void applySelection();

    QLabel* label_theme = nullptr;
    QComboBox* cmb_kind_to_show = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* layoutWidget = nullptr;
    FeatureClassManipulatorWidget* featureClassWidget = nullptr;
    QCheckBox* checkBox_hideColumns = nullptr;
    QPushButton* btn_clipboardInserter = nullptr;
    QPushButton* btn_filter = nullptr;
    QScrollArea* rightWidgetArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;

signals:
    void RequestClose();

public slots:
    void applyChanges();
    void discardChanges();
    void refresh();
    void ReceiveRefreshedTableManipulator();
    void AsyncTaskDone(KYR::ClientGUI::AsyncConnection* sender, KYR::ClientGUI::AsyncConnection_ResultState state);
    void DeleteFeatures(KYR::ClientGUI::FeatureDescListPtr deletionList);
    void unlockByKey();
    void ForceRemoveAllLocks(KYR::ClientGUI::FeatureDescListPtr unlockList);
    void selectionChanged(QItemSelection current, QItemSelection previous);
    void SetObjectPropertiesFromWidget();
    void setCheckstateDefaultColumnsHidden(int checkstate);
    void ShowCommits(KYR::ClientUtils::FeatureDescPtr feature);
    void setupThemeLabel();
    void UploadHull(KYR::ClientGUI::FeatureDescListPtr features);
    void ComputeHull(KYR::ClientGUI::FeatureDescListPtr features);
    void DeleteHull(KYR::ClientGUI::FeatureDescListPtr features);
    void UploadTexture(KYR::ClientUtils::FeatureDescPtr feature);
    void DownloadTexture(KYR::ClientUtils::FeatureDescPtr feature);
    void UploadImage(KYR::ClientUtils::FeatureDescPtr feature);
    void DownloadImage(KYR::ClientUtils::FeatureDescPtr feature);
    void ShowObjectPropertyValueHistory(KYR::ClientUtils::FeatureDescPtr feature, std::string subFeatureKind);
    void ShowChildFeatures(KYR::ClientUtils::FeatureDescPtr feature);

private:
    /// Disables the name and colour editors and the name filter when the table has no such columns.
    void disableWhatTheTableCannotHold();
    /// The commits dialog over `commits`, read before; the commit chosen there becomes active.
    void showCommitsDialog(const ClientUtils::CommitListPtr& commits);
    /// Reads and removes the locks of `features` over the administrator logon `admin`, as a task;
    /// tells the outcome and reloads the table.
    void removeLocksAs(const ClientUtils::NetworkPtr& admin, const boost::ptr_vector<ClientUtils::FeatureDesc>& features);
    enum class HullOperation { Upload, Compute, Delete };

    SelectFeaturesWidget(QWidget* parent, ClientUtils::NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                         ClientUtils::NetworkPtr secondConnection);
    void buildForm();
    void wireTable();
    void baseSetup();
    void connectSelection();
    void switchKind(int index);
    void runHullOperation(HullOperation operation, const FeatureDescListPtr& features, const QString& file);
    void runTextureTransfer(bool upload, const ClientUtils::FeatureDesc& feature, const QString& path);
    void restoreValue(const VersionedObjectPropertyModel* model, const QSortFilterProxyModel* proxy,
                      const QHash<Id, QString>& propertyNames, const QModelIndex& index);

    ObjectPropertiesWidget* m_panel = nullptr;
    CallbackIdCollector m_callbacks;
    ClientUtils::NetworkPtr m_connection;
    ClientUtils::NetworkPtr m_secondConnection;
    AsyncTaskReceiver* m_mainWindow = nullptr;
    QItemSelectionModel* m_selectionModel = nullptr;
    QMetaObject::Connection m_selectionConnection;
    ClientUtils::FeatureClassDesc m_class;
    bool m_reportAsyncFailure = true;
    FeatureFilterDialog* m_filterDialog = nullptr;
    bool m_childMode = false;
};

class SelectFeaturesDialog : public KYRDialog {
    Q_OBJECT
public:
    /// Feature-class mode; titled after the class.
    SelectFeaturesDialog(QWidget* parent, ClientUtils::NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                         const FeatureClassModelData& data, bool flag, ClientUtils::NetworkPtr secondConnection);
    /// Child mode; titled after the parent feature.
    SelectFeaturesDialog(QWidget* parent, ClientUtils::NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                         ChildFeatureTables tables, bool flag, ClientUtils::NetworkPtr secondConnection);
    SelectFeaturesWidget* content() const { return m_content; }

public slots:
    void accept() override;
    void reject() override;

private:
    SelectFeaturesWidget* m_content;
    /// OK's write of the table's edits is under way; the browser closes once it succeeded.
    bool m_applying = false;
};

}  // namespace KYR::ClientGUI
