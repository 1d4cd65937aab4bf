#pragma once
// The spatial page of the feature query: switches an area restriction on or off and describes
// the area as a box in an SRS or as a polygon (from a GOCAD PLine or shapefile, from a stored
// line feature, or kept from a loaded query filter), with the inclusion criterion, the partial
// border flag and a border width; turns the page into an area limiter and back.

#include "kyr_api-3/records.h"

#include <QWidget>

#include <optional>

#include "ui_spatial_query_widget.h"

namespace KYR::ClientGUI {

/// The file-dialog filter of polygon files.
QString polygonFileFilter();

/// The smallest box around the bounding boxes of the features; none for no features.
std::optional<Geometry::KYRbox> boxAroundFeatures(const ClientUtils::FeatureDescListPtr& features);

/// The controls are the members of the form "SpatialQueryWidget" (spatial_query_widget.ui).
class SpatialQueryWidget : public QWidget, public Ui::SpatialQueryWidget {
    Q_OBJECT
public:
    explicit SpatialQueryWidget(QWidget* parent = nullptr);
    ~SpatialQueryWidget() override;

    /// Refills the SRS box and the feature list from the catalog; the first time it also resets
    /// to an inactive box, later it keeps what the user set.
    void powerUp();
    void activate();
    /// Switches off and drops a polygon kept from a loaded filter.
    void deactivate();
    bool isActive() const;
    /// True when the page can be turned into an area limiter; otherwise tells the user why.
    bool validateInput();
    /// The page as an area limiter; expects `validateInput` to have passed.
    ClientUtils::AreaLimiter getAreaLimiter() const;
    /// Shows the limiter and switches the page on.
    void setupFromAreaLimiter(const ClientUtils::AreaLimiter& limiter);

    /// The polygon kept from a loaded filter.
    const std::optional<ClientUtils::Polygon>& keptPolygon() const { return m_keptPolygon; }

signals:
    /// Every toggle of the active state.
    void activeChanged();

private:
    /// The commands of the radio buttons, the check boxes and the buttons.
    void connectForm();
    bool boxInputValid();
    bool polygonInputValid();
    bool srsInputValid();
    Geometry::KYRbox getBox() const;
    Geometry::SRSPtr getSrs() const;
    void setBox(const Geometry::KYRbox& box);
    void setBoxFromSelection();
    void setSrsFromSelection();
    void showSrs(const Geometry::SRSPtr& srs);
    void dropKeptPolygon();
    /// Lists the features of the line classes of the data tree, once after each `powerUp`; the
    /// classes not loaded yet are loaded first as a stoppable task, the list disabled meanwhile.
    void fillFeatureList();
    /// Lists the features of the line classes the data tree holds loaded.
    void showFeatureList();
    /// Chooses the listed feature of that text once it is listed.
    void chooseListedFeature(const QString& text);

    std::optional<ClientUtils::Polygon> m_keptPolygon;
    bool m_poweredUp = false;
    bool m_featureListStale = true;
    bool m_featureListLoading = false;
    /// The feature to choose once the list is there (empty: none).
    QString m_wantedFeature;
};

}  // namespace KYR::ClientGUI
