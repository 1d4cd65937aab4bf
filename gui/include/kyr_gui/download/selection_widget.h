#pragma once
// The download panel of the main window: the global selection and every download option (format
// with its writer options, area, lock, target SRS, archives, tiling, simplification, and per
// feature the simplex properties).

#include "kyr_api-3/network_interface.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace KYR::ClientGUI {

class FeatureSelectionModel;
class FeatureSelectionCustomSortProxyModel;
class FeatureDescItem;

class SelectionWidget : public QWidget {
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
    /// The dialog that chooses the simplex properties a feature's download takes.
    void editSimplexPropertySelection(FeatureDescItem* item);
    void editSimplexPropertySelection(FeatureDescItem* item, const ClientUtils::FeatureClassDetailedDesc& featureClass);

    QSplitter* splitter;
    QListView* selectionTable;
    QWidget* widget;
    QComboBox* combobox_SaveFileType;
    QToolButton* toolButton_hideShowOption;
    QLabel* label;
    QPushButton* btn_clearGlobalSelection;
    QScrollArea* scrollAreaOptions;
    QWidget* scrollAreaOptionsWidget;
    QCheckBox* cbx_filterInside;
    QCheckBox* cbx_doLock;
    QCheckBox* cbx_transform;
    QLabel* label_iconSRStransform;
    QToolButton* btn_srs;
    QLineEdit* edt_srs;
    QCheckBox* checkBoxCombine;
    QGroupBox* groupBoxFileTypeSpecificOptions;
    QStackedWidget* stackedWidget;
    QWidget* segyOptions;
    QCheckBox* cbx_write_original_segy_header;
    QWidget* objOptions;
    QCheckBox* checkBoxWriteNormals;
    QComboBox* comboBoxObjUpAxis;
    QComboBox* comboBoxObjHandedness;
    QWidget* kmlOptions;
    QGroupBox* groupBoxKmlSrs;
    QLineEdit* lineEditKmlSrs;
    QGroupBox* groupBoxKmlGeoid;
    QLineEdit* lineEditKmlGeoidSource;
    QLineEdit* lineEditKmlGeoidTarget;
    QGroupBox* groupBoxKmlSemiMajor;
    QDoubleSpinBox* doubleSpinBoxSemiMajor;
    QGroupBox* groupBoxKmlSemiMinor;
    QDoubleSpinBox* doubleSpinBoxSemiMinor;
    QWidget* tiles3dOptions;
    QSpinBox* spinBoxLodTilingThreshold;
    QSpinBox* spinBoxLodMaxLevels;
    QCheckBox* checkBoxWriteNormals_2;
    QWidget* gltfOptions;
    QCheckBox* checkBoxWriteNormals_3;
    QWidget* gocadOptions;
    QCheckBox* checkBoxGocadWriteAttributes;
    QCheckBox* checkBoxOneFilePerPart;
    QGroupBox* groupBoxWriteXmlArchive;
    QCheckBox* checkBoxWriteObjectArchive;
    QCheckBox* checkBoxWriteSessionArchive;
    QGroupBox* groupBoxTiling;
    QDoubleSpinBox* dsbTilingX;
    QDoubleSpinBox* dsbTilingY;
    QDoubleSpinBox* dsbTilingWidth;
    QDoubleSpinBox* dsbTilingHeight;
    QGroupBox* groupBoxSimplifcation;
    QDoubleSpinBox* doubleSpinBoxSimplificationRatio;
    QCheckBox* checkBoxSimplificationKeepBorder;
    QPushButton* pushButton_createSnapshot;
    QToolButton* toolButton_getSelectedFeature;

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
    void setupForm();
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
