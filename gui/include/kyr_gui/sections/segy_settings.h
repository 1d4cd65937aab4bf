#pragma once
// The SEG-Y settings dialog: shows the scan result and reading options of one SEG-Y file, kept by
// the file's geometry, and lets the user override them before the upload. Edits land at once in
// the geometry's own record; OK writes the remaining controls into it.

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/geometry_records.h"

#include <boost/shared_ptr.hpp>

#include <QDialog>

#include "ui_segy_settings.h"

namespace KYR::ClientGUI {

class SegySettingsPlotsDialog;

/// The controls are the members of the form "dialog_importSEGY_settings" (segy_settings.ui).
class SEGYSettingsDialog : public QDialog, public Ui::dialog_importSEGY_settings {
    Q_OBJECT
public:
    /// Throws `KYRRuntimeException` when the geometry holds no SEG-Y settings or when the record
    /// cannot be shown ("Cannot handle KM, ms, s. Aborting."); no dialog exists then.
    SEGYSettingsDialog(QWidget* parent, boost::shared_ptr<Geometry::ClientGeometry> geometry, bool is2DLine);

    /// The geometry's own record (shared, never a copy).
    boost::shared_ptr<ClientUtils::SEGYInfo> getInfo() const;
    /// Shows the record again (after the caller rescanned it); may throw like the constructor.
    void SegyInfoChanged();

    /// The trace plots, a child of this dialog that "Show Plots" shows.
    SegySettingsPlotsDialog* plotsDialog() const { return m_plotsDialog; }

signals:
    void RescanAllSegyWithInfo();

private:
    /// What the form cannot say: the numbers the inputs take and the choices of the combo boxes.
    void prepareInputs();
    void connectInputs();
    /// OK, Cancel, the rescans, the navigation file and the plots.
    void connectButtons();
    void connectTraceBrowsing();
    /// Each numeric input writes its number into the record as it is typed.
    void connectNumberInputs();
    /// The check boxes and checkable groups that let the record's values be overridden.
    void connectOverrideSwitches();
    /// The sample format, coordinate format and trace order choices.
    void connectFormatChoices();
    /// The domain and unit radio buttons, with the captions of the origin's columns.
    void connectUnitChoices();
    void setInputsFromInfo();
    void setInfoFromInputs();
    void depth_unit_from_buttons();
    void resetCheckBoxes();
    void rescan(bool withSettings);
    void updateTraceHeaderBoxAndIndex();
    void chooseNavigationFile();

    boost::shared_ptr<Geometry::ClientGeometry> m_geometry;
    SegySettingsPlotsDialog* m_plotsDialog = nullptr;
};

}  // namespace KYR::ClientGUI
