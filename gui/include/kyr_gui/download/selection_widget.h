#pragma once
// The download panel of the main window: the global selection and every download option (format
// with its writer options, area, lock, target SRS, archives, tiling, simplification, and per
// feature the simplex properties).

#include "kyr_api-3/network_interface.h"

#include <QWidget>

#include <optional>
#include <vector>

#include "ui_selection_widget.h"

namespace KYR::ClientGUI {

class FeatureSelectionModel;
class FeatureSelectionCustomSortProxyModel;
class FeatureDescItem;

/// The controls are the members of the form "widget_selection" (selection_widget.ui).
class SelectionWidget : public QWidget, public Ui::widget_selection {
    Q_OBJECT
public:
    struct DownloadOptions {
        Geometry::SRSPtr targetSrs;
        /// The file type value of the format (`IFileSerialisable::FileType`).
        int format = 0;
        std::optional<ClientUtils::TilingParameters> tiling;
        std::optional<ClientUtils::MeshSimplificationParameters> simplification;
        ClientUtils::WriterOptions writerOptions;
        bool insideSpatialFilterArea = false;
        bool lock = false;
        bool oneFilePerFeatureClass = false;
        bool writeSessionArchive = true;
        bool writeObjectArchive = false;
    };

    explicit SelectionWidget(QWidget* parent = nullptr);
    void setSelectionModel(FeatureSelectionModel* model);
    void setWriteArchiveOptionsFromGlobalSettings();
    /// Tells the user what is missing; false when the options cannot be used.
    bool validateDownloadOptionInput();
    DownloadOptions getDownloadOptions();
    /// Selects the output format by its file type value; false when the list has none.
    bool selectFileType(int fileType);
    /// Offers the formats whose writers take a kind of one of these classes (the listed formats
    /// when there is none); the current format stays when it is still offered, else GOCAD.
    void offerFormatsFor(const std::vector<ClientUtils::FeatureClassDescPtr>& classes);
    /// The dialog that chooses the simplex properties a feature's download takes: for the feature
    /// of the data tree with that geometry id, found again there when the dialog closes.
    void editSimplexPropertySelection(long geometryId);
    /// The same dialog for one item of the class `featureClass`.
    void editSimplexPropertySelection(FeatureDescItem* item, const ClientUtils::FeatureClassDetailedDesc& featureClass);
    /// The dialog itself: the selection chosen, nothing when it was cancelled or refused.
    using SimplexSelection = std::optional<std::vector<ClientUtils::Id>>;  ///< as a feature's row keeps it
    std::optional<SimplexSelection> chooseSimplexSelection(const SimplexSelection& current,
                                                           const ClientUtils::FeatureClassDetailedDesc& featureClass);

signals:
    void DownloadClicked();
    void CreateSnapshotClicked();
    void InsideSpatialFilterAreaActivated();

public slots:
    void toggleDownloadForEdit(bool doLock);
    void toggleInBoxFilter(bool doFilter);
    void SetRequestSRSFromDialog();
    void toggleRequestSRS(bool doTransform);
    void toggleDownloadButtonEnabled(bool enabled);
    void toggleCreateSnapshotButton(bool enabled);
    void toggleClearGlobalSelectionButton(bool enabled);
    void toggleHideShowOptions();
    void ShowContextMenu(const QPoint& pos);

private:
    void setupSaveAsDropdown();
    void setupSlots();
    void fileTypeChanged();
    void SetRequestSRS(Geometry::SRSPtr srs);
    FeatureSelectionModel* featureSelectionModel() const;
    void resizeFileSpecificOptionsToCurrent();
    void setTilingWidgetContentVisible(bool visible);
    void setSimplificationWidgetContentVisible(bool visible);
    void selectionChanged();

    Geometry::SRSPtr m_requestSrs;
    FeatureSelectionCustomSortProxyModel* m_proxy = nullptr;
};

}  // namespace KYR::ClientGUI
