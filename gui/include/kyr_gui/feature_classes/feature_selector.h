#pragma once
// The chooser of an owner, one of its feature classes and one of the class's features, read from
// the catalog's data tree through a filter (geometry type, protection, write access, locks), and
// the dialog that chooses the feature an upload is going to lock and update.

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

namespace KYR::ClientGUI {

class FeatureClassDescItem;
class FeatureDescModel;
class FeatureTreeItem;
struct ServerAnswer;

class FeatureSelectorFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    bool filterGeometry = false;
    Geometry::GeometryTypes geometryType = Geometry::GeometryTypes(0);
    bool unlockedOnly = false;
    bool hideProtected = false;
    bool hideNonWritable = false;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class FeatureSelectorCombobox : public QWidget {
    Q_OBJECT
public:
    explicit FeatureSelectorCombobox(QWidget* parent = nullptr);
    ~FeatureSelectorCombobox() override;

    /// Preselects a feature (as a user would choose it); `emitSignals` says whether the choice is signalled.
    void setFeature(const ClientUtils::FeatureDesc& feature, bool emitSignals);
    /// Preselects a class and hides the feature list.
    void setFeatureClass(const ClientUtils::FeatureClassDesc& featureClass, bool emitSignals);
    /// The current feature, or null.
    ClientUtils::FeatureDescPtr getFeature() const;
    bool isFeatureSelected() const { return bool(getFeature()); }
    void setFilterGeometryEnabled(bool enabled, Geometry::GeometryTypes type);
    void setFilterNonWritable(bool enabled);
    void setFilterProtected(bool enabled);
    void setFilterUnlockedGeometries(bool enabled);
    /// True hides the feature list (a class is chosen), false shows it.
    void setSelectFeatureClass(bool selectClass);

    QComboBox* comboBox_owner;
    QComboBox* comboBox_featureClass;
    QComboBox* comboBox_feature;

signals:
    void OwnerSelected(KYR::ClientUtils::OwnerPtr owner);
    void FeatureClassSelected(const KYR::ClientUtils::FeatureClassDesc* featureClass);
    void FeatureSelected(KYR::ClientUtils::FeatureDescPtr feature);

public slots:
    void clear();

protected slots:
    void AdjustToSelectedOwner(int index);
    void AdjustToSelectedFeatureClass(int index);
    void AdjustToSelectedFeature(int index);

private:
    /// The data tree the filter reads, or null while the catalog has none.
    FeatureDescModel* tree() const;
    FeatureTreeItem* IndexToTreeItem(const QModelIndex& index) const;
    QModelIndex ownerIndex() const;
    QModelIndex classIndex() const;
    void fill(QComboBox* box, const QModelIndex& parent);
    /// Whether the class's features, or their locks for the filter of unlocked features, are
    /// still to be loaded.
    bool needsLoad(FeatureClassDescItem* item) const;
    /// Loads what `needsLoad` asks for as stoppable tasks and hands how it ended to `then`.
    void loadClass(ClientUtils::Id classId, std::function<void(const ServerAnswer&)> then);
    /// Lists the features of the loaded class chosen at `row`.
    void showChosenClass(int row);
    /// Loads the features of the class chosen at `row` as a task, the choosers disabled
    /// meanwhile, and shows them once they are there.
    void loadChosenClass(int row, ClientUtils::Id classId);
    /// Loads the class of `feature` as a task, the choosers disabled meanwhile, and chooses the
    /// feature (found again by its id) once it is there; Stop gives the choosers back as they were.
    void preselectOnceLoaded(const ClientUtils::FeatureDesc& feature, bool emitSignals);
    /// Chooses `feature` among the loaded rows, as `setFeature` asks.
    void chooseFeature(const ClientUtils::FeatureDesc& feature, bool emitSignals);
    /// Shows the choice of the class the load left when it was stopped or refused.
    void restoreClassChoice();
    FeatureSelectorFilter* m_filter;
    bool m_signalsOn = true;
    /// The class row whose features the feature chooser lists (-1: none).
    int m_shownClassRow = -1;
    /// Counts the preselections and fresh starts: a load belongs to the one that started it.
    unsigned m_preselection = 0;
    CallbackIdCollector m_callbacks;
};

/// The form around the chooser in the lock dialog.
class SelectFeatureWidget : public QWidget {
    Q_OBJECT
public:
    explicit SelectFeatureWidget(QWidget* parent = nullptr);
    /// `KYRRuntimeException` "No Feature Selected." without a chosen feature.
    ClientUtils::FeatureDescPtr getSelection() const;
    void preSelectFeature(const ClientUtils::FeatureDesc& feature);
    void preSelectFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);

    QLabel* label_headline;
    FeatureSelectorCombobox* widget_featureSelector;
};

/// "Lock a Feature": accepted only while a feature is chosen.
class GetLockFeatureDialog : public KYRDialogTemplate<SelectFeatureWidget> {
public:
    explicit GetLockFeatureDialog(QWidget* parent);
    bool isFeatureSelected() const;
};

}  // namespace KYR::ClientGUI

