#pragma once
// Draws the cuts of sections, maps and boreholes into a QwtPlot and writes them as SVG, PDF or
// PNG with a legend image and the legend as JSON. Installed with the client library, whose
// connections cut the features and hand the cut over.

#include <kyr_api-3/section_cuts.h>

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>

namespace KYR::ClientGUI {

class SectionImageRenderer : public ClientUtils::SectionRenderer {
public:
    /// Draws in the GUI thread: a call from another thread waits until the GUI thread has drawn.
    ClientUtils::IntersectionInfoPtr renderImage(const ClientUtils::SectionCut& cut,
                                                 const ClientUtils::OutputImageParameters& output) override;

    /// The resolution of PNG images, dots per inch.
    static constexpr int kResolution = 96;
    /// The page size of a cut: its data at the cut's scale (fitted without one; heights of a
    /// section times the vertical exaggeration) and a frame for title, axes and legend.
    static QSizeF pageSizeMm(const ClientUtils::SectionCut& cut);
};

/// Installs the renderer with the client library (once per process; later calls keep it).
void installSectionRenderer();

/// Writes a legend image as PNG into a path; false when it could not.
using LegendImageWriter = std::function<bool(const QImage&, const QString&)>;
/// Replaces how the renderer writes its legend images (`QImage::save` by default; an empty
/// writer restores it) and returns the writer it replaced. For tests of a failing legend step;
/// call it from the GUI thread.
LegendImageWriter SetLegendImageWriter(LegendImageWriter writer);

}  // namespace KYR::ClientGUI
