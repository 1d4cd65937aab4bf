#pragma once
// The dialog "Select inside an area": a box in an SRS or a polygon (from a GOCAD PLine or
// shapefile, or from a stored line feature), how geometries at its edge are loaded, and a border
// width; its result is an area limiter. It remembers its values in the settings group
// "selectInsideCoordinates", written on a successful accept only.

#include "kyr_api-3/records.h"

#include <QDialog>

#include <optional>
#include <vector>

#include "ui_area_selection_dialog.h"

namespace KYR::ClientGUI {

/// The controls are the members of the form "dia_getBoxCoords" (area_selection_dialog.ui).
class dia_getCoords : public QDialog, public Ui::dia_getBoxCoords {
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

public slots:
    void accept() override;
    void reject() override;
    void updateBorderSizeFromTable();
    void setTable(const KYR::Geometry::KYRbox& box);
    void ApplySameSRS();
    void ApplyBBox();

protected:
    /// Keeps the window with its frame within the screen once the frame is known.
    void showEvent(QShowEvent* event) override;
    void restoreSettings();
    void saveSettings();

private:
    /// OK, Cancel and the commands of the buttons and radio buttons.
    void connectForm();
    void setupFromAreaLimiter(const ClientUtils::AreaLimiter& limiter);
    /// Chooses `feature` in the list of line features when it is listed; its class, or null.
    ClientUtils::FeatureClassDescPtr choosePolygonFeature(const ClientUtils::FeatureDesc& feature);
    void setupFromBox(const ClientUtils::QueryBox& box);
    void setBorderSizeFromBox(const Geometry::KYRbox& box);
    /// The line classes whose features the tree has not loaded yet.
    std::vector<ClientUtils::Id> lineClassesToLoad() const;
    /// Lists the line features of the loaded classes, keeping the chosen (or remembered) one.
    void listLineFeatures();
    /// Loads the line classes not loaded yet as a stoppable task, the feature list disabled
    /// meanwhile, and lists their features once they are there.
    void loadLineClasses();

    ClientUtils::FeatureDescListPtr m_features;
    ClientUtils::FeatureClassDescListPtr m_classes;
    QString m_rememberedFeature;
    std::optional<ClientUtils::AreaLimiter> m_preset;
    bool m_linesLoaded = true;
    bool m_loadingLines = false;
};

}  // namespace KYR::ClientGUI
