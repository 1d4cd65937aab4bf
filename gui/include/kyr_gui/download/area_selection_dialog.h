#pragma once
// The dialog "Select inside an area": a box in an SRS or a polygon (from a GOCAD PLine or
// shapefile, or from a stored line feature), how geometries at its edge are loaded, and a border
// width; its result is an area limiter. It remembers its values in the settings group
// "selectInsideCoordinates", written on a successful accept only.

#include "kyr_api-3/records.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace KYR::ClientGUI {

class BrowseFileWidget;
class SRSCombobox;

class dia_getCoords : public QDialog {
    Q_OBJECT
public:
    dia_getCoords(QWidget* parent, std::optional<ClientUtils::AreaLimiter> preset = std::nullopt,
                  ClientUtils::FeatureDescListPtr features = {}, ClientUtils::FeatureClassDescListPtr classes = {});
    ~dia_getCoords() override;

    /// The inputs as an area limiter; `BadBox` for an unusable box or a missing SRS, the browse
    /// field's error for a missing polygon file.
    ClientUtils::AreaLimiter getAreaLimiter();
    /// The validated box of the table; `BadBox` otherwise.
    Geometry::KYRbox getBox();
    /// The chosen SRS; `BadBox` "Missing SRS for Selection Area." when none is chosen.
    Geometry::SRSPtr getBoxSRS();
    ClientUtils::QueryBoxPtr getQueryBox();
    double getBorderSize() const;

    QLabel* lbl_hint;
    QGroupBox* groupBox_selectionArea;
    QRadioButton* radioButton_box;
    QRadioButton* radioButton_polygon;
    QButtonGroup* buttonGroup_selectionArea;
    QGroupBox* groupBox_box;
    QTableWidget* tbl_minmax;
    QPushButton* pushButton_computeBBox;
    QGroupBox* groupBox_polygon;
    QRadioButton* radioButton_polygonFromFile;
    QRadioButton* radioButton_polygonFromFeature;
    QButtonGroup* buttonGroup_polygonSource;
    BrowseFileWidget* widget_browsePolygon;
    QComboBox* comboBox_polygonFeature;
    QGroupBox* groupBox_srs;
    SRSCombobox* cbx_srs;
    QPushButton* btn_useSame;
    QGroupBox* groupBox_loadThreshold;
    QRadioButton* radioButton_lt_intersected;
    QRadioButton* radioButton_lt_fully_insidee;
    QButtonGroup* buttonGroup_load_threshold;
    QGroupBox* groupBox_loadMode;
    QRadioButton* radioButton_lm_partial;
    QRadioButton* radioButton_lm_full;
    QButtonGroup* buttonGroup_load_mode;
    QGroupBox* groupBox_lockExtension;
    QLabel* lbl_borderSize;
    QDoubleSpinBox* spnbx_borderSize;
    QPushButton* btn_cmputeBorderSize;
    QCheckBox* checkBox_rememberSettings;
    QDialogButtonBox* buttonBox;

public slots:
    void accept() override;
    void reject() override;
    void updateBorderSizeFromTable();
    void setTable(const KYR::Geometry::KYRbox& box);
    void ApplySameSRS();
    void ApplyBBox();

protected:
    void restoreSettings();
    void saveSettings();

private:
    void setupUi();
    void setupFromAreaLimiter(const ClientUtils::AreaLimiter& limiter);
    void setupFromBox(const ClientUtils::QueryBox& box);
    void setBorderSizeFromBox(const Geometry::KYRbox& box);

    ClientUtils::FeatureDescListPtr m_features;
    ClientUtils::FeatureClassDescListPtr m_classes;
    QString m_rememberedFeature;
};

}  // namespace KYR::ClientGUI
