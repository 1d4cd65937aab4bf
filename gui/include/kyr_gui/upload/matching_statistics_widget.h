#pragma once
// The upload wizard's overview panel: the target class, SRS, geometry and property matches of the
// selected objects and the commit message, with the marks of what is missing.

#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_target.h"

#include <QItemSelectionModel>
#include <QStringList>
#include <QWidget>

#include <string>

#include "ui_matching_statistics_widget.h"

class QSortFilterProxyModel;

namespace KYR::ClientGUI {

class UploadWizard2;
class UploadGeometryModel;

/// The overview of the selected objects: their target class (which the user can set), their SRS
/// and the commit message, with the marks of what is missing. The controls are the members of
/// the form "widget_MatchingStatistics" (matching_statistics_widget.ui).
class MatchingStatisticsWidget : public QWidget, public Ui::widget_MatchingStatistics {
    Q_OBJECT
public:
    explicit MatchingStatisticsWidget(QWidget* parent = nullptr);
    /// Shows the selected pairs (shared, so edits are the caller's data); an empty list disables the
    /// panel; `KYRRuntimeException` "invalid pointer" for a null list.
    void setSelectedGeometries(const UploadGeometryListPtr& selection, UploadGeometryModel* model);
    void setCommitMessageText(const QString& text);
    void SetSRSHighlight(bool highlight);
    void SetGeometryHighlight(bool highlight);
    void highlightTargetClassControl(bool highlight);
    /// Empties every value and enables the panel; the shown list is dropped.
    void clear();

    /// A rich text holding one link to `target` reading `text`, then `tail`.
    static QString gen_link(const QString& target, const QString& text, const QString& tail = QString());
    /// The first `limit` characters and "..." for a longer text.
    static QString shorten(const QString& text, int limit);

signals:
    void ObjectValuesChanged(QObject* sender);
    void ShowMatchedClicked();
    void ShowUnsetClicked();
    void ShowUnsetObjectPropertiesClicked();
    void TargetFeatureClassChanged();
    void ShowCommitMessageClicked();
    /// A feature was locked for the selected object; the wizard gives the lock back unless it is used.
    void FeatureLockedLocal(std::string lockid);
    void SetObjectSRSRequested(KYR::Geometry::SRSItemDesc srsdesc);
    void UnsetObjectSRSRequested();
    void SetSameSRSRequested();
    /// The one selected placeholder object was linked to a loaded geometry.
    void ObjectLinkChanged();

public slots:
    /// Lets the user choose a feature for the one selected object, locks it in a blocking task and
    /// turns the object's target into an update of it.
    void LockAFeature();
    void LinkClicked(const QString& url);
    void updateObjectPropertyMatchStatistic(int matched, int total, QStringList unmatchedList, QStringList unsetList);
    void updateMatchedSimplexPropertiesLabel(int matched, int total, QString unmatchedList);
    void updateUnmatchedSimplexPropertiesLabel(int unset, QString unsetList);
    /// Shows the class, file and chosen SRS of the selection and what may be applied.
    void UpdateSRSInfoFromModel();
    /// The user chose in the SRS chooser: the objects take that SRS (or none).
    void ApplyChangedSRSFromCombobox();
    void ShowSRSHint(QString hintText);
    /// Every selected object takes the colour and its transparency.
    void setObjectColor(QColor color);
    void HideSRSHint();
    /// Links the one selected object to the geometry of the chooser's row `proxyModelIndex`
    /// (the model swaps the two objects' targets, asking where a lock key would be lost).
    void changeGeometryLink(int proxyModelIndex);
    /// Shows the selection again.
    void Refresh();
    /// The class chosen in the chooser becomes the target of every selected object (a copy);
    /// `KYRRuntimeException` "invalid pointer" for a null class.
    void changeTargetClassForSelection(const KYR::ClientUtils::FeatureClassDesc* featureClass);

protected:
    /// The chooser of linkable geometries: the rows that are neither placeholders nor uploading,
    /// with no choice for a placeholder and its own row, disabled, for an object with a geometry.
    void setupGeomoetryDropDown();
    /// The rows for one object (`placeholder`: without geometry of its own, so no SRS section
    /// and no statistics) or for `several` objects (statistics "-").
    void setupWidgetVisibility(bool placeholder, bool several);

private:
    /// Opens the lock dialog for the geometry, its target class's features loaded, and locks
    /// the feature chosen there.
    void lockChosenFeature(const UploadTargetInformationPtr& info, const Geometry::ClientGeometryPtr& geometry);
    /// Whether the data tree has the features of the class loaded (true for a class it does not
    /// list): the lock dialog finds the object's feature among them without a call.
    static bool targetClassLoaded(const ClientUtils::FeatureClassDesc& featureClass);
    /// The target row for the selection: the chooser filtered to writable classes of the
    /// objects' geometry type with their one class preselected, or the feature of an update.
    void showTargetOfSelection();
    /// The label of the form row that holds `field`, if any.
    QWidget* labelBeside(QWidget* field) const;
    /// Shows or hides a field of the form with the label beside it.
    void setRowVisible(QWidget* field, bool visible);
    /// Sets the chosen up axis (or handedness) on every selected OBJ object.
    void applyAxisChoice(bool upAxis, int index);
    /// Opens the SEG-Y settings of the one selected SEG-Y object without waiting for them.
    void openSegySettings();
    /// The SRS chooser, the file SRS and "Apply Class SRS".
    void connectSrsSection();
    /// The colour, the target class and the OBJ axis choices.
    void connectObjectSettings();
    /// The texture buttons, acting on the one selected object.
    void connectTextureButtons();
    UploadWizard2* m_wizard = nullptr;
    UploadGeometryListPtr m_selectedGeometries;
    UploadGeometryModel* m_geometryModel = nullptr;
    QSortFilterProxyModel* m_linkProxy = nullptr;
};

}  // namespace KYR::ClientGUI
