/*
 * Draws a computed section, map or borehole cut as a PNG, SVG or PDF file, and its legend as a
 * separate image and as JSON. renderImage moves the work onto the application's thread, where
 * render sizes the page, fills a Qwt plot, writes temporary files and then moves them to their
 * final names. Page size and axis ranges both come from extentOf, and every cut point goes through
 * plotPoint, so they agree on coordinates. The one piece of changeable shared state is the legend
 * writer, which SetLegendImageWriter replaces. A cut is coloured by its property only if
 * byProperty holds, and the plot, legend and log all ask that same function.
 */
#include "kyr_gui/sections/section_renderer.h"

#include <kyr_api-3/console.h>
#include <kyr_api-3/exceptions.h>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_renderer.h>
#include <qwt_plot_shapeitem.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QUuid>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using KYR::Utils::Console;

namespace {

// The page around the data: title, axes and legend.
constexpr double kFrameWidthMm = 40;
constexpr double kFrameHeightMm = 50;
// Without a scale the data is fitted into this width.
constexpr double kFittedWidthMm = 200;
// The minimum applies to both data sides, with or without a scale. The maximum limits only the
// fitted height, so a very tall cut without a scale is squeezed vertically on the page.
constexpr double kMinDataMm = 20, kMaxFittedHeightMm = 400;
// No side of an image beyond this many pixels.
constexpr double kMaxPixels = 20000;

// The result serves as the title of an untitled plot, as the "kind" in the legend JSON and as the
// fallback file name, so changing a word here changes output that others may read.
const char* kindName(CutKind kind) {
    switch (kind) {
        case CutKind::Borehole: return "borehole";
        case CutKind::Map: return "map";
        case CutKind::Section: break;
    }
    return "section";
}

/// A point of the cut on the page's axes: distance along the line and height for a section,
/// easting and northing for a map, offset from the start point in plan and height for a borehole.
QPointF plotPoint(const SectionCut& cut, const CutPoint& p) {
    switch (cut.request.kind) {
        case CutKind::Section: {
            const auto xy = ProfileCoordinates(cut.request.path, p);
            // The projection onto the path is left to ProfileCoordinates, whose first two results
            // become the horizontal and vertical plot coordinates.
            return {xy[0], xy[1]};
        }
        case CutKind::Map: return {p[0], p[1]};
        case CutKind::Borehole: {
            const auto& s = cut.request.path.front();
            // hypot is never negative, so points on opposite sides of the start point land on the
            // same side of the borehole plot. The path must have at least one point, because
            // front() is called on it.
            return {std::hypot(p[0] - s[0], p[1] - s[1]), p[2]};
        }
    }
    return {};
}

// A bounding box in plot coordinates. It starts inverted, with the minimum at +infinity and the
// maximum at -infinity, so the first added point sets all four sides without a special case.
struct Extent {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity(), y1 = -std::numeric_limits<double>::infinity();
    void add(const QPointF& p) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    bool hasY() const { return y0 <= y1; }
};

// Starts from the box around all feature points, widens it by the requested line or map area, and
// finally repairs empty or flat ranges. The page size divides by the width found here, which is
// why a zero range must not get through.
Extent extentOf(const SectionCut& cut) {
    Extent e;
    for (const auto& f : cut.features) {
        for (const auto& p : f.points) e.add(plotPoint(cut, p));
        for (const auto& l : f.lines)
            for (const auto& p : l) e.add(plotPoint(cut, p));
        for (const auto& r : f.polygons)
            for (const auto& p : r) e.add(plotPoint(cut, p));
    }
    const auto& path = cut.request.path;
    if (cut.request.kind == CutKind::Section && path.size() >= 2) {
        double length = 0;
        for (std::size_t i = 1; i < path.size(); ++i) length += std::hypot(path[i][0] - path[i - 1][0], path[i][1] - path[i - 1][1]);
        // A section covers at least its whole line even where it meets nothing. With a path of 300
        // m and then 200 m, and features between 120 and 260, x runs from 0 to 500. Only x is
        // widened; the heights still come from the features.
        e.x0 = std::min(e.x0, 0.0);
        e.x1 = std::max(e.x1, length);
    } else if (cut.request.kind == CutKind::Map && path.size() >= 2) {
        const double dx = path[1][0] - path[0][0], dy = path[1][1] - path[0][1];
        // Two equal path points give no direction to build a normal from, so the area is then
        // skipped, which also avoids a division by zero.
        const double length = std::hypot(dx, dy);
        if (length > 0) {
            const double side = cut.request.direction == MapImageDirection::Left ? 1.0 : -1.0;
            // The line's unit normal, turned to the chosen side and stretched to the width. For a
            // line from (0,0) to (100,0), width 20 and direction Left, nx is 0 and ny is 20, so
            // the added corners are (0,20) and (100,20); any other direction gives -20.
            const double nx = -dy / length * side * cut.request.width, ny = dx / length * side * cut.request.width;
            for (const auto& p : {path[0], path[1]}) {
                e.add({p[0], p[1]});
                e.add({p[0] + nx, p[1] + ny});
            }
        }
    }
    // No point was added, so y is still infinite. A section can arrive here with a good x range
    // from its path, therefore y gets a range of its own.
    if (!e.hasY()) {
        e.y0 = -1;
        e.y1 = 0;
    }
    // Written as a negated comparison so that the untouched infinite range is caught; it becomes 0
    // to 0 and the next step opens it to -1 to 1.
    if (!(e.x0 <= e.x1)) e.x0 = e.x1 = 0;
    // A single x value, as in a vertical borehole with offset 0 throughout, would leave an axis
    // without length. A range of 5 to 5 becomes 4 to 6.
    if (e.x1 - e.x0 <= 0) {
        e.x0 -= 1;
        e.x1 += 1;
    }
    if (e.y1 - e.y0 <= 0) {
        e.y0 -= 1;
        e.y1 += 1;
    }
    return e;
}

// Components are clamped to 0..1 before the conversion. The alpha of the source colour is not
// passed on, so the result is opaque until a caller sets an alpha itself.
QColor qColor(const Utils::ColorRGBA& c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f));
}

// A map has two horizontal axes, so exaggeration never applies to it. For the other kinds a zero
// or negative value counts as no exaggeration.
double verticalFactor(const SectionCut& cut) {
    if (cut.request.kind == CutKind::Map) return 1;
    return cut.verticalExaggeration > 0 ? cut.verticalExaggeration : 1;
}

// Callers dereference cut.colorMap only after this returned true, so the null test on the map must
// stay part of the condition.
bool byProperty(const SectionCut& cut) { return cut.colorMap && !cut.request.property.empty(); }

// A feature may carry fewer values than points. The missing ones become NaN, which goes to
// ColorOfValue like any other value.
double valueAt(const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
}

/// The mean of the values that are numbers; NaN when none is.
double meanOf(const std::vector<double>& values, std::size_t from, std::size_t to) {
    // The range is half open and cut off at the end of the values. For {2, NaN, 4} over 0 to 3 the
    // NaN is left out of both sum and count, so the mean is 3, and a segment with one known end
    // takes that end's value.
    double sum = 0;
    int count = 0;
    for (std::size_t i = from; i < to && i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        sum += values[i];
        ++count;
    }
    return count ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

// Builds an open path from the points in [from, to), stopping early at the end of the line. An
// empty range gives an empty path; fillPlot closes the path itself when it draws a polygon.
QPainterPath pathOf(const SectionCut& cut, const CutLine& line, std::size_t from, std::size_t to) {
    QPainterPath path;
    for (std::size_t i = from; i < to && i < line.size(); ++i) {
        const QPointF p = plotPoint(cut, line[i]);
        if (i == from) path.moveTo(p);
        else path.lineTo(p);
    }
    return path;
}

QwtPlotShapeItem* lineItem(const QString& name, const QPainterPath& path, const QColor& color) {
    auto* shape = new QwtPlotShapeItem(name);
    shape->setShape(path);
    shape->setBrush(Qt::NoBrush);
    QPen pen(color, 2);
    // A cosmetic pen keeps its width under any painter transformation, so the line does not get
    // thicker with the axis scaling.
    pen.setCosmetic(true);
    shape->setPen(pen);
    shape->setRenderHint(QwtPlotItem::RenderAntialiased);
    shape->setLegendMode(QwtPlotShapeItem::LegendShape);
    shape->setLegendIconSize(QSize(16, 8));
    return shape;
}

/// Fills the plot with the cut: one item per point set, line and polygon in the feature's colour,
/// the feature's first item named in the legend. A cut coloured by its property draws each line
/// segment, polygon and point in the colour map's colour of its (mean) value instead.
void fillPlot(QwtPlot& plot, const SectionCut& cut) {
    const QString title = QString::fromLocal8Bit(cut.title.c_str());
    // The title decides between the cut's own text and the kind name, so the plot is never left
    // without a heading.
    plot.setTitle(title.isEmpty() ? QString::fromLatin1(kindName(cut.request.kind)) : title);
    plot.setCanvasBackground(Qt::white);
    plot.setAutoFillBackground(true);
    plot.setPalette(QPalette(Qt::white));
    switch (cut.request.kind) {
        case CutKind::Section:
            plot.setAxisTitle(QwtPlot::xBottom, QObject::tr("Distance along section [m]"));
            plot.setAxisTitle(QwtPlot::yLeft, QObject::tr("Z [m]"));
            break;
        case CutKind::Map:
            plot.setAxisTitle(QwtPlot::xBottom, QObject::tr("X [m]"));
            plot.setAxisTitle(QwtPlot::yLeft, QObject::tr("Y [m]"));
            break;
        case CutKind::Borehole:
            plot.setAxisTitle(QwtPlot::xBottom, QObject::tr("Offset [m]"));
            plot.setAxisTitle(QwtPlot::yLeft, QObject::tr("Z [m]"));
            break;
    }
    const Extent e = extentOf(cut);
    // A fixed scale replaces Qwt's automatic one, which would round the range outwards and break
    // the match with the page size computed from the same extent.
    plot.setAxisScale(QwtPlot::xBottom, e.x0, e.x1);
    plot.setAxisScale(QwtPlot::yLeft, e.y0, e.y1);
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(220, 220, 220), 0, Qt::DotLine);
    // Attached items belong to the plot, which deletes them with itself. This holds for the grid,
    // shapes and markers below, so none of them is deleted here.
    grid->attach(&plot);

    const bool property = byProperty(cut);
    auto valueColor = [&](double value) { return qColor(ColorOfValue(*cut.colorMap, value)); };
    for (const auto& f : cut.features) {
        const QColor color = qColor(f.color);
        const QString name = QString::fromLocal8Bit(f.name.c_str());
        bool named = false;
        auto legendOnce = [&](QwtPlotItem* item) {
            // The flag is shared by the polygon, line and point loops of one feature. Whichever
            // item comes first gets the legend entry, and the hundreds of segments of a property
            // line add no further ones.
            item->setItemAttribute(QwtPlotItem::Legend, !named);
            named = true;
        };
        for (std::size_t r = 0; r < f.polygons.size(); ++r) {
            const auto& ring = f.polygons[r];
            QPainterPath path = pathOf(cut, ring, 0, ring.size());
            path.closeSubpath();
            // Three cases: the feature's own colour, the colour of the ring's mean value, or the
            // colour for NaN when the ring has no value list. The index test must come before
            // polygonValues[r] is read.
            const QColor edge = !property                    ? color
                                : r < f.polygonValues.size() ? valueColor(meanOf(f.polygonValues[r], 0, ring.size()))
                                                             : valueColor(std::numeric_limits<double>::quiet_NaN());
            auto* shape = new QwtPlotShapeItem(name);
            shape->setShape(path);
            // Only the fill is made translucent, so the grid and polygons attached earlier still
            // show through while the outline stays solid.
            QColor fill = edge;
            fill.setAlpha(160);
            shape->setBrush(fill);
            shape->setPen(edge, 1);
            shape->setLegendMode(QwtPlotShapeItem::LegendColor);
            legendOnce(shape);
            shape->attach(&plot);
        }
        // Lines and points are drawn as shapes and markers: Qwt's curve headers do not compile as C++20.
        for (std::size_t l = 0; l < f.lines.size(); ++l) {
            const auto& line = f.lines[l];
            if (!property) {
                auto* shape = lineItem(name, pathOf(cut, line, 0, line.size()), color);
                legendOnce(shape);
                shape->attach(&plot);
                continue;
            }
            // Each segment in the colour of its mean value (no data where the feature has none).
            static const std::vector<double> none;
            const auto& values = l < f.lineValues.size() ? f.lineValues[l] : none;
            // The test adds to i instead of subtracting from size(), since the unsigned size of an
            // empty line would wrap around. Four points give three segments, each a path over the
            // points i and i + 1.
            for (std::size_t i = 0; i + 1 < line.size(); ++i) {
                auto* shape = lineItem(name, pathOf(cut, line, i, i + 2), valueColor(meanOf(values, i, i + 2)));
                legendOnce(shape);
                shape->attach(&plot);
            }
        }
        for (std::size_t i = 0; i < f.points.size(); ++i) {
            const QColor c = property ? valueColor(valueAt(f.pointValues, i)) : color;
            auto* marker = new QwtPlotMarker(name);
            marker->setValue(plotPoint(cut, f.points[i]));
            // The marker takes ownership of the symbol, so each marker needs a new one; sharing
            // one symbol would delete it twice.
            marker->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(c), QPen(c), QSize(6, 6)));
            legendOnce(marker);
            marker->attach(&plot);
        }
    }
    // The plot takes ownership of the legend too. replot() comes last because Qwt applies the axis
    // scales set above only then, unless automatic replotting is switched on.
    plot.insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    plot.replot();
}

/// The colour map's entries as the legend shows them: label (or value) and colour, by value.
std::vector<std::pair<QString, Utils::ColorRGBA>> colorMapEntries(const ColorMap& map) {
    std::vector<std::pair<QString, Utils::ColorRGBA>> out;
    if (const auto* continuous = dynamic_cast<const ContinuousColorMap*>(&map)) {
        // Sorting works on a copy, as the map is const and its own order must stay. The stable
        // sort keeps entries with equal values in their given order.
        auto segments = continuous->segments;
        std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
        for (const auto& s : segments) {
            const QString label = s.label.empty() ? QString::number(s.value) : QString::fromStdString(s.label);
            out.emplace_back(label, Utils::ColorRGBA(s.color));
        }
    } else if (const auto* discrete = dynamic_cast<const DiscreteColorMap*>(&map)) {
        auto values = discrete->values;
        std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
        for (const auto& v : values) {
            out.emplace_back(QString::fromStdString(v.label.empty() ? v.value : v.label), Utils::ColorRGBA(v.color));
        }
    }
    // Added for every map, so the list is never empty; a map of neither type above yields just
    // this row.
    out.emplace_back(QObject::tr("no data"), Utils::ColorRGBA(map.noDataColor));
    return out;
}

QString hexColor(const Utils::ColorRGBA& c) { return qColor(c).name(QColor::HexRgb); }

/// The legend as an image: a colour box and the name per feature; for a cut coloured by its
/// property the property and map name, then a colour box and label per entry of the map.
QImage legendImage(const SectionCut& cut) {
    QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    // The box is drawn at height row - 8, and the minimum of 14 keeps it at least 12 pixels high
    // with a tiny font.
    const int row = std::max(metrics.height(), 14) + 6;
    std::vector<std::pair<QString, Utils::ColorRGBA>> rows;
    QString heading;
    if (byProperty(cut)) {
        heading = QString::fromLocal8Bit(cut.request.property.c_str()) + QStringLiteral(" (") +
                  QString::fromStdString(cut.colorMap->getName()) + QStringLiteral(")");
        rows = colorMapEntries(*cut.colorMap);
    } else {
        for (const auto& f : cut.features) rows.emplace_back(QString::fromLocal8Bit(f.name.c_str()), f.color);
    }
    int width = std::max(160, metrics.horizontalAdvance(heading) + 20);
    for (const auto& [text, color] : rows) width = std::max(width, 40 + metrics.horizontalAdvance(text) + 10);
    // At least one row is reserved, so a cut without features still gives a valid image. Three
    // features, no heading and a row of 22 give 10 + 3 * 22 = 76 pixels, with the 10 split between
    // top and bottom.
    const int lines = std::max<int>(1, static_cast<int>(rows.size())) + (heading.isEmpty() ? 0 : 1);
    QImage image(width, 10 + lines * row, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    int y = 5;
    if (!heading.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, y, width - 10, row), Qt::AlignVCenter | Qt::AlignLeft, heading);
        y += row;
    }
    for (const auto& [text, color] : rows) {
        painter.fillRect(QRect(8, y + 3, 22, row - 8), qColor(color));
        painter.setPen(Qt::black);
        painter.drawRect(QRect(8, y + 3, 22, row - 8));
        painter.drawText(QRect(38, y, width - 40, row), Qt::AlignVCenter | Qt::AlignLeft, text);
        y += row;
    }
    return image;
}

QString legendJson(const SectionCut& cut) {
    QJsonArray entries;
    for (const auto& f : cut.features) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), QString::fromLocal8Bit(f.name.c_str()));
        entry.insert(QStringLiteral("color"), hexColor(f.color));
        // Ids are stored as JSON numbers through double, which is exact for integers up to 2^53.
        entry.insert(QStringLiteral("geometryId"), static_cast<double>(f.geometryId));
        entry.insert(QStringLiteral("linkId"), static_cast<double>(f.linkId));
        entries.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(cut.request.kind)));
    root.insert(QStringLiteral("title"), QString::fromLocal8Bit(cut.title.c_str()));
    root.insert(QStringLiteral("entries"), entries);
    // The keys "property" and "colorMap" exist only for a cut coloured by its property. A reader
    // has to test for them, while "entries" lists the features in both cases.
    if (byProperty(cut)) {
        QJsonArray colors;
        for (const auto& [text, color] : colorMapEntries(*cut.colorMap)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("label"), text);
            entry.insert(QStringLiteral("color"), hexColor(color));
            colors.append(entry);
        }
        QJsonObject map;
        map.insert(QStringLiteral("id"), static_cast<double>(cut.colorMap->getId()));
        map.insert(QStringLiteral("name"), QString::fromStdString(cut.colorMap->getName()));
        map.insert(QStringLiteral("entries"), colors);
        root.insert(QStringLiteral("property"), QString::fromLocal8Bit(cut.request.property.c_str()));
        root.insert(QStringLiteral("colorMap"), map);
    }
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Returned by reference, so that SetLegendImageWriter can swap the stored writer in place. It
// starts empty, which makes writeLegend save a PNG directly.
LegendImageWriter& legendWriter() {
    static LegendImageWriter writer;
    return writer;
}

bool writeLegend(const QImage& image, const QString& path) {
    const auto& writer = legendWriter();
    return writer ? writer(image, path) : image.save(path, "PNG");
}

/// Whether the document the plot renderer wrote at `path` is whole. The renderer tells no failure
/// of its own (a full disk leaves a cut file), so the file is judged: a PNG must decode, an SVG
/// end with its closing tag, a PDF with its end-of-file marker.
bool wholeDocument(const QString& path, const QString& format) {
    if (format == QLatin1String("png")) {
        QImageReader reader(path, "PNG");
        QImage decoded;
        return reader.read(&decoded) && !decoded.isNull();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
    // Reads at most the last 64 bytes: a 5000 byte file is read from 4936, a 40 byte file from its
    // start. Trimming drops a line break after the closing marker.
    const qint64 tail = std::min<qint64>(file.size(), 64);
    if (!file.seek(file.size() - tail)) return false;
    const QByteArray end = file.read(tail).trimmed();
    return format == QLatin1String("svg") ? end.endsWith("</svg>") : end.endsWith("%%EOF");
}

// The file is created in the output folder itself, so the later move to the final name stays in
// that folder. The random UUID keeps simultaneous renderings apart.
QString temporaryIn(const QString& folder, const QString& extension) {
    return QDir(folder).filePath(QStringLiteral(".kyr_render_") + QUuid::createUuid().toString(QUuid::WithoutBraces) + extension);
}

// Must run on the application's thread, since it creates a QwtPlot widget. Every failure leaves as
// an exception, and a returned info is never null.
IntersectionInfoPtr render(const SectionCut& cut, const OutputImageParameters& output) {
    const QString folder = QString::fromLocal8Bit(output.getOutputPath().c_str());
    const std::string extension = output.getOutputImageType() == ImageType::SVG   ? ".svg"
                                  : output.getOutputImageType() == ImageType::PDF ? ".pdf"
                                                                                  : ".png";
    // Skips the dot, so ".svg" becomes "svg", the form that both renderDocument and wholeDocument
    // compare against.
    const QString format = QString::fromLatin1(extension.c_str() + 1);
    const QSizeF size = SectionImageRenderer::pageSizeMm(cut);
    // Millimetres to inches to pixels: 254 mm are 10 inches and so ten times kResolution. The
    // limit is tested before anything is drawn or written, and for SVG and PDF as well.
    const double pixelsX = size.width() / 25.4 * SectionImageRenderer::kResolution;
    const double pixelsY = size.height() / 25.4 * SectionImageRenderer::kResolution;
    if (pixelsX > kMaxPixels || pixelsY > kMaxPixels) {
        throw ex::KYRInvalidArgument(QObject::tr("The image would be %1 x %2 pixels at the scale 1:%3; choose a larger scale number.")
                                         .arg(std::lround(pixelsX))
                                         .arg(std::lround(pixelsY))
                                         .arg(cut.scale)
                                         .toStdString(),
                                     1);
    }
    if (byProperty(cut)) {
        Console::Send("Drawing the " + std::string(kindName(cut.request.kind)) + " coloured by the simplex property \"" +
                      cut.request.property + "\" with the colour map \"" + cut.colorMap->getName() + "\".");
    } else {
        Console::Send("Drawing the " + std::string(kindName(cut.request.kind)) + " in the features' own colours.");
    }
    if (cut.features.empty()) Console::SendWarning("The cut meets no feature below the node; the image is empty.");
    const std::string fallback = kindName(cut.request.kind);

    QwtPlot plot;
    fillPlot(plot, cut);
    QwtPlotRenderer renderer;
    renderer.setDiscardFlag(QwtPlotRenderer::DiscardBackground, false);
    // All or nothing: both images are drawn into temporary files first, and the section image
    // goes again when its legend cannot be placed beside it.
    struct Temporaries {
        // Each path is added before its file is written, so a half-written file is removed as well
        // when an exception leaves render. After a successful move nothing remains under the
        // temporary name and the removal has no effect.
        std::vector<QString> paths;
        ~Temporaries() {
            for (const auto& path : paths) QFile::remove(path);
        }
    } temporaries;
    const QString image = temporaryIn(folder, QString::fromLatin1(extension.c_str()));
    temporaries.paths.push_back(image);
    renderer.renderDocument(&plot, image, format, size, SectionImageRenderer::kResolution);
    if (!wholeDocument(image, format)) {
        throw ex::FileOpenProblem("Cannot write the " + format.toStdString() + " image into " + output.getOutputPath() + ".", 1);
    }
    const QString legend = temporaryIn(folder, QStringLiteral(".png"));
    temporaries.paths.push_back(legend);
    if (!writeLegend(legendImage(cut), legend)) {
        throw ex::FileOpenProblem("Cannot write the legend image into " + output.getOutputPath() + ".", 1);
    }
    auto info = boost::make_shared<IntersectionInfo>();
    info->sectionImageFileName =
        MoveToFreeName(image.toLocal8Bit().toStdString(), output.getOutputPath(), cut.title, fallback, extension);
    try {
        // The legend is named after the name the section image really received, not after the
        // title, so the two stay recognisable as a pair. For "North_2.svg" the stem is "North_2"
        // and the legend asks for "North_2_legend".
        const std::string stem =
            QFileInfo(QString::fromLocal8Bit(info->sectionImageFileName.c_str())).completeBaseName().toLocal8Bit().toStdString();
        info->legendImageFileName = MoveToFreeName(legend.toLocal8Bit().toStdString(), output.getOutputPath(), stem + "_legend",
                                                   fallback + "_legend", ".png");
    } catch (...) {
        // The section image already has its final name here, which Temporaries does not know, so
        // it has to be removed by hand.
        QFile::remove(QDir(folder).filePath(QString::fromLocal8Bit(info->sectionImageFileName.c_str())));
        throw;
    }
    info->legendJson = legendJson(cut).toUtf8().toStdString();
    return info;
}

}  // namespace

// Returns the previous writer, so a caller can put it back later. An empty writer restores plain
// PNG saving.
LegendImageWriter SetLegendImageWriter(LegendImageWriter writer) { return std::exchange(legendWriter(), std::move(writer)); }

QSizeF SectionImageRenderer::pageSizeMm(const SectionCut& cut) {
    const Extent e = extentOf(cut);
    const double width = e.x1 - e.x0;
    const double height = (e.y1 - e.y0) * verticalFactor(cut);
    double dataWidth = 0, dataHeight = 0;
    if (cut.scale > 0) {
        // Metres to millimetres, divided by the scale number. At 1:5000 a 500 m wide cut takes 100
        // mm and, with the frame, a 140 mm page; 100 m of height exaggerated twice take 40 mm,
        // giving 90 mm.
        dataWidth = width * 1000.0 / cut.scale;
        dataHeight = height * 1000.0 / cut.scale;
    } else {
        dataWidth = kFittedWidthMm;
        // Keeps the proportions of the cut: 200 m of exaggerated height over 500 m of width give
        // 80 mm.
        dataHeight = std::min(kMaxFittedHeightMm, kFittedWidthMm * height / width);
    }
    return {std::max(kMinDataMm, dataWidth) + kFrameWidthMm, std::max(kMinDataMm, dataHeight) + kFrameHeightMm};
}

IntersectionInfoPtr SectionImageRenderer::renderImage(const SectionCut& cut, const OutputImageParameters& output) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw ex::KYRRuntimeException("Images are drawn only inside the application.", 1);
    // A direct call is needed here, because a blocking queued call to the thread's own event loop
    // would wait for itself forever.
    if (QThread::currentThread() == app->thread()) return render(cut, output);
    IntersectionInfoPtr result;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                result = render(cut, output);
            } catch (...) {
                // An exception must not escape into Qt's event loop, so it is carried back and
                // thrown again in the calling thread. Capturing by reference works because the
                // caller blocks until the lambda has finished.
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    // render never returns null, so no result and no failure together mean that the queued call
    // did not run.
    if (!result) throw ex::KYRRuntimeException("The image was not drawn.", 1);
    return result;
}

// May be called repeatedly and from several threads; call_once lets a single renderer be
// installed.
void installSectionRenderer() {
    static std::once_flag once;
    std::call_once(once, [] { SectionRenderer::install(std::make_shared<SectionImageRenderer>()); });
}

}  // namespace KYR::ClientGUI
