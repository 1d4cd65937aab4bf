#pragma once
// The SEG-Y settings dialog: shows the scan result and reading options of one SEG-Y file, kept by
// the file's geometry, and lets the user override them before the upload. Edits land at once in
// the geometry's own record; OK writes the remaining controls into it.

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/geometry_records.h"

#include <boost/shared_ptr.hpp>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTextEdit;

namespace KYR::ClientGUI {

class SegySettingsPlotsDialog;

class SEGYSettingsDialog : public QDialog {
    Q_OBJECT
public:
    /// Throws `KYRRuntimeException` when the geometry holds no SEG-Y settings or when the record
    /// cannot be shown ("Cannot handle KM, ms, s. Aborting."); no dialog exists then.
    SEGYSettingsDialog(QWidget* parent, boost::shared_ptr<Geometry::ClientGeometry> geometry, bool is2DLine);

    /// The geometry's own record (shared, never a copy).
    boost::shared_ptr<ClientUtils::SEGYInfo> getInfo() const;
    /// Shows the record again (after the caller rescanned it); may throw like the constructor.
    void SegyInfoChanged();

    QTabWidget* tabWidget = nullptr;
    QTextEdit* headerList = nullptr;
    QPushButton* btnRescan = nullptr;
    QPushButton* btnRescanDefault = nullptr;
    QPushButton* btnRescanAll = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    // Tab "Check Geometry"
    QCheckBox* lineByteCheckBox = nullptr;
    QLineEdit* CDPXInput = nullptr;
    QLineEdit* CDPYInput = nullptr;
    QCheckBox* override_dim_z = nullptr;
    QCheckBox* override_dim_x = nullptr;
    QCheckBox* override_dim_y = nullptr;
    QLineEdit* sampleZInput = nullptr;
    QLineEdit* samplesInlineInput = nullptr;
    QLineEdit* sampleCrossInput = nullptr;
    QGroupBox* override_grid_min_max = nullptr;
    QLineEdit* inlineOriginInput = nullptr;
    QLineEdit* inlineEndInput = nullptr;
    QLineEdit* crosslineOriginInput = nullptr;
    QLineEdit* crosslineEndInput = nullptr;
    // Tab "Edit Geometry"
    QCheckBox* byteCoordCheckbox = nullptr;
    QLineEdit* CDPXInput_2 = nullptr;
    QLineEdit* CDPYInput_2 = nullptr;
    QGroupBox* override_o_u_v_w = nullptr;
    QLabel* label_17 = nullptr;
    QLabel* label_18 = nullptr;
    QLabel* label_19 = nullptr;
    QLineEdit* originXInput = nullptr;
    QLineEdit* originYInput = nullptr;
    QLineEdit* originZInput = nullptr;
    QLineEdit* stepZInput = nullptr;
    QLineEdit* inlineStepXInput = nullptr;
    QLineEdit* inlineStepYInput = nullptr;
    QLineEdit* crossStepXInput = nullptr;
    QLineEdit* crossStepYInput = nullptr;
    QLineEdit* inlineEndXInput = nullptr;
    QLineEdit* inlineEndYInput = nullptr;
    QLineEdit* crossEndXInput = nullptr;
    QLineEdit* crossEndYInput = nullptr;
    // Tab "Advanced"
    QComboBox* dimensionalitySelection = nullptr;
    QCheckBox* navigationFileCheckbox = nullptr;
    QPushButton* getNavigationFile = nullptr;
    QLineEdit* navigationFilePath = nullptr;
    QComboBox* orderTracesByComboBox = nullptr;
    QCheckBox* sampleFormatCheckBox = nullptr;
    QComboBox* sampleFormatComboBox = nullptr;
    QCheckBox* trwfCheckBox = nullptr;
    QCheckBox* scalcoCheckBox = nullptr;
    QLineEdit* scalcoInput = nullptr;
    QCheckBox* coordFormatCheckBox = nullptr;
    QComboBox* coordFormatComboBox = nullptr;
    QCheckBox* propIsSignedCheckbox = nullptr;
    QCheckBox* tracesMissingCheckbox = nullptr;
    QCheckBox* lilEndianCheckbox = nullptr;
    QGroupBox* unitsOverrideGroup = nullptr;
    QRadioButton* timeRadioButton = nullptr;
    QRadioButton* depthRadioButton = nullptr;
    QRadioButton* AreaUnitsFeetRadioButton = nullptr;
    QRadioButton* AreaUnitsMetersRadioButton = nullptr;
    QLabel* label_24 = nullptr;
    QRadioButton* DepthUnitsFeetRadioButton = nullptr;
    QRadioButton* DepthUnitsMetersRadioButton = nullptr;
    QRadioButton* DepthUnitsSecondsRadioButton = nullptr;
    QRadioButton* DepthUnitsMillisecondsRadioButton = nullptr;
    // Tab "SEGY Headers"
    QSplitter* splitter = nullptr;
    QTextEdit* binHeaderBox = nullptr;
    QTextEdit* traceHeaderBox = nullptr;
    QPushButton* nextTraceButton = nullptr;
    QPushButton* prevTraceButton = nullptr;
    QLineEdit* traceIndexInput = nullptr;
    QPushButton* showPlotButton = nullptr;

    /// The trace plots, a child of this dialog that "Show Plots" shows.
    SegySettingsPlotsDialog* plotsDialog() const { return m_plotsDialog; }

signals:
    void RescanAllSegyWithInfo();

private:
    void setupUi();
    void connectInputs();
    void setInputsFromInfo();
    void setInfoFromInputs();
    void depth_unit_from_buttons();
    void resetCheckBoxes();
    void rescan(bool withSettings);
    void updateTraceHeaderBoxAndIndex();
    void chooseNavigationFile();

    boost::shared_ptr<Geometry::ClientGeometry> m_geometry;
    SegySettingsPlotsDialog* m_plotsDialog = nullptr;
    QButtonGroup* btnGroupDomain = nullptr;
    QButtonGroup* btnGroupAreaUnit = nullptr;
    QButtonGroup* btnGroupDepthUnits = nullptr;
};

}  // namespace KYR::ClientGUI
