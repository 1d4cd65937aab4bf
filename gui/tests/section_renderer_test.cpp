/*
 * Saves section, map and borehole images over a fake network and checks the files that come out.
 * The fixture installs the renderer and gives the fake server a set of ready-made cuts, so the
 * geometry drawn depends on those cuts while the request supplies the line, scale and colours.
 * Tests then save through the connection, take the file names from the returned info and read back
 * the SVG paths, pixels, legend JSON or folder contents. Cuts, and the legend writer that two
 * tests swap, must be set before the save that is to use them.
 */
#include "kyr_gui/sections/section_renderer.h"

#include "kyr_testing/file_size_limit.hpp"
#include "support.h"

#include <kyr_api-3/exceptions.h>
#include <kyr_api-3/fake_network.h>

#include <kyr_testing/temp_dir.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <future>
#include <optional>
#include <set>

namespace {

using namespace KYR::ClientUtils;
using KYR::ClientGUI::SectionImageRenderer;
namespace ex = KYR::exceptions;

// Builds a cut feature with a single polyline. The points are taken by value and moved in, so a
// caller that still needs its list passes a copy.
FeatureCut line(Id id, const char* name, KYR::Utils::ColorRGBA color, CutLine points) {
    FeatureCut c;
    c.geometryId = id;
    c.name = name;
    c.color = color;
    c.lines = {std::move(points)};
    return c;
}

/// The paths of an SVG text as their stroke colour (their own or their group's) and vertex count.
std::multiset<std::pair<std::string, int>> strokedPaths(const QString& svg) {
    std::multiset<std::pair<std::string, int>> out;
    QXmlStreamReader xml(svg);
    // Stack of the stroke in force at each nesting level. It starts with an empty string so that
    // back() is valid for a root element without a stroke.
    std::vector<QString> strokes{QString()};
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto stroke = xml.attributes().value(QStringLiteral("stroke"));
            // Pushes for each start element, also one without a stroke of its own, which repeats
            // its parent's. This keeps the pushes paired with the pop at each end element;
            // skipping one would shift the colours of all that follows.
            strokes.push_back(stroke.isEmpty() ? strokes.back() : stroke.toString());
            if (xml.name() == QLatin1String("path")) {
                const QString d = xml.attributes().value(QStringLiteral("d")).toString();
                // Counts move and line commands, so "M0,0 L5,1 L9,2" has 3 vertices. A polyline
                // broken up into segments shows up as several entries of 2 instead.
                out.insert({strokes.back().toStdString(), static_cast<int>(d.count(QLatin1Char('M')) + d.count(QLatin1Char('L')))});
            }
        } else if (xml.isEndElement()) {
            strokes.pop_back();
        }
    }
    return out;
}

// Shared set-up for the drawing tests: a temporary output folder and an admin connection to a fake
// server with three cuts.
struct SectionRendererTest : ::testing::Test {
    void SetUp() override {
        KYR::ClientGUI::installSectionRenderer();
        server = FakeServer::create();
        con = server->connection("admin", "admin");
        con->connect();
        // three cut lines in three colours along a 100 m line, 20 m deep
        server->setCannedCuts(std::vector<FeatureCut>{line(1, "Top", {1, 0, 0, 1}, {{0, 0, -2}, {50, 0, -4}, {100, 0, -3}}),
                               line(2, "Middle", {0, 0.5f, 0, 1}, {{0, 0, -10}, {100, 0, -12}}),
                               line(3, "Base", {0, 0, 1, 1}, {{0, 0, -22}, {100, 0, -20}})});
    }
    // A request along the 100 m line from x = 0 to x = 100. The key stays empty because the cuts
    // come from the fake server's list, not from a model. Some tests pass a scale of 0 in place of
    // a fixed one.
    SectionImageParameters section(std::int32_t scale, double exaggeration) const {
        ScaleParameter2D s;
        s.xScale = scale;
        s.verticalExaggeration = exaggeration;
        return SectionImageParameters(DiVaKey{}, "multilinestring z ((0 0 0, 100 0 0))", "SFS", nullptr).scaleParameter(s);
    }
    // Sends the image into the temporary folder. The title also gives the file its name, so tests
    // can tell their files apart by it.
    OutputImageParameters output(KYR::ImageType type, const std::string& title) const {
        return OutputImageParameters(dir.path().string()).outputImageType(type).title(title);
    }
    QString file(const std::string& name) const { return QDir(QString::fromStdString(dir.path().string())).filePath(QString::fromStdString(name)); }

    // Declared first and therefore destroyed last, after the connection and the server.
    kyr_testing::TempDir dir;
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> con;
};

TEST_F(SectionRendererTest, SvgHoldsAPathPerCutLineAndTheLegendNames) {
    const auto info = con->SaveSectionImage(section(1000, 1), output(KYR::ImageType::SVG, "North/South"));
    ASSERT_TRUE(info);
    // The slash of the title becomes an underscore in the file names, whereas the text inside the
    // drawing keeps "North/South", as checked below.
    EXPECT_EQ(info->getSectionImageFileName(), "North_South.svg");
    EXPECT_EQ(info->getLegendImageFileName(), "North_South_legend.png");
    QFile svg(file(info->getSectionImageFileName()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    // each cut line is one path in its colour with its vertices, drawn once in the plot and once
    // as its legend sample
    const auto paths = strokedPaths(text);
    // The vertex count is part of the key, so the legend sample of the top must have three
    // vertices like its line. The green of 0.5 in the middle cut comes out as 128, which is the 80
    // in #008000.
    EXPECT_EQ(paths.count({"#ff0000", 3}), 2u);
    EXPECT_EQ(paths.count({"#008000", 2}), 2u);
    EXPECT_EQ(paths.count({"#0000ff", 2}), 2u);
    for (const char* name : {"Top", "Middle", "Base", "North/South"}) EXPECT_TRUE(text.contains(QLatin1String(name))) << name;

    const QImage legend(file(info->getLegendImageFileName()));
    EXPECT_FALSE(legend.isNull());
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(info->getLegendJson())).object();
    EXPECT_EQ(json.value("kind").toString(), "section");
    const auto entries = json.value("entries").toArray();
    ASSERT_EQ(entries.size(), 3);
    // The legend entries keep the order of the cuts: the first is the top and the third has
    // geometry id 3.
    EXPECT_EQ(entries[0].toObject().value("name").toString(), "Top");
    EXPECT_EQ(entries[0].toObject().value("color").toString(), "#ff0000");
    EXPECT_EQ(entries[2].toObject().value("geometryId").toInt(), 3);

    // the same title again takes new names and leaves the first image as it was
    const auto again = con->SaveSectionImage(section(1000, 1), output(KYR::ImageType::SVG, "North/South"));
    EXPECT_EQ(again->getSectionImageFileName(), "North_South (2).svg");
    EXPECT_EQ(again->getLegendImageFileName(), "North_South (2)_legend.png");
    EXPECT_TRUE(QFile::exists(file("North_South.svg")));
}

TEST_F(SectionRendererTest, PngSizeFollowsScaleAndExaggeration) {
    // Millimetres to pixels: 25.4 mm are one inch and give kResolution pixels, rounded to the
    // nearest whole one.
    auto pixels = [](double mm) { return static_cast<int>(std::lround(mm / 25.4 * SectionImageRenderer::kResolution)); };
    struct Case {
        std::int32_t scale;
        double exaggeration;
        double dataWidthMm, dataHeightMm;  // 100 m wide, 20 m high
    };
    // The cuts span 100 m by 20 m, from z = -2 to z = -22. At 1:250 that is 400 mm by 80 mm, and
    // an exaggeration of 3 stretches only the height, to 240 mm.
    const Case cases[] = {{1000, 1, 100, 20}, {500, 1, 200, 40}, {1000, 2, 100, 40}, {250, 3, 400, 240}};
    QSize first;
    for (const auto& c : cases) {
        const auto info = con->SaveSectionImage(section(c.scale, c.exaggeration), output(KYR::ImageType::PNG, "scaled"));
        const QImage image(file(info->getSectionImageFileName()));
        ASSERT_FALSE(image.isNull());
        SectionCut cut = LayoutOf(section(c.scale, c.exaggeration));
        // The layout is made from the request alone, so the cuts have to be added before the page
        // size is asked for: the height follows from their z range.
        cut.features = *server->cannedCuts();
        const QSizeF page = SectionImageRenderer::pageSizeMm(cut);
        // Compares what the page adds around the data without fixing its size: the height must
        // gain 10 mm more than the width, whatever the scale.
        EXPECT_NEAR(page.width() - c.dataWidthMm, page.height() - c.dataHeightMm - 10, 1e-9) << c.scale;
        EXPECT_EQ(image.width(), pixels(page.width())) << c.scale;
        EXPECT_EQ(image.height(), pixels(page.height())) << c.scale;
        if (first.isEmpty()) first = image.size();
    }
    // halving the scale number doubles the data part of the page
    SectionCut a = LayoutOf(section(1000, 1)), b = LayoutOf(section(500, 1));
    a.features = b.features = *server->cannedCuts();
    // The data is 100 mm wide at 1:1000 and 200 mm at 1:500. The margins are the same on both
    // pages and cancel out, which leaves 100.
    EXPECT_NEAR(SectionImageRenderer::pageSizeMm(b).width() - SectionImageRenderer::pageSizeMm(a).width(), 100, 1e-9);

    // a page beyond the pixel limit is refused, PDF is written too
    EXPECT_THROW(con->SaveSectionImage(section(1, 1), output(KYR::ImageType::PNG, "huge")), ex::KYRInvalidArgument);
    const auto pdf = con->SaveSectionImage(section(0, 1), output(KYR::ImageType::PDF, "fitted"));
    QFile written(file(pdf->getSectionImageFileName()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(5).startsWith("%PDF"));
}

TEST_F(SectionRendererTest, AFailingLegendStepLeavesNoImageAndNoTemporary) {
    // The legend is written after the section image: when it fails (here after leaving part of
    // its file), neither the image nor a temporary file stays in the folder, for every image type.
    struct Restore {
        // Runs on each way out of the test, also after a failed assertion. The writer is set for
        // the whole process, so without this the failing one would stay in place for later tests.
        ~Restore() { KYR::ClientGUI::SetLegendImageWriter({}); }
    } restore;
    KYR::ClientGUI::SetLegendImageWriter([](const QImage&, const QString& path) {
        QFile partial(path);
        if (partial.open(QIODevice::WriteOnly)) partial.write("\x89PNG");
        // False is how the writer reports failure; the partial file is already in the folder by
        // then.
        return false;
    });
    for (const auto type : {KYR::ImageType::PNG, KYR::ImageType::SVG, KYR::ImageType::PDF}) {
        try {
            con->SaveSectionImage(section(1000, 1), output(type, "no legend"));
            // Adds a failure without throwing or returning, so the folder check below still runs
            // for this type.
            ADD_FAILURE() << "the legend step failed, the image must not be reported";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot write the legend image into " + dir.path().string()), std::string::npos)
                << e.what();
        }
        // Hidden and system entries are listed too, so a temporary file with a leading dot would
        // be noticed. The dot entries are left out because with them the list would never be
        // empty.
        EXPECT_TRUE(QDir(QString::fromStdString(dir.path().string()))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
    // With the writer restored the same section is written with its legend.
    KYR::ClientGUI::SetLegendImageWriter({});
    const auto info = con->SaveSectionImage(section(1000, 1), output(KYR::ImageType::PNG, "no legend"));
    EXPECT_TRUE(QFile::exists(file(info->getSectionImageFileName())));
    EXPECT_TRUE(QFile::exists(file(info->getLegendImageFileName())));
}

TEST_F(SectionRendererTest, ASectionImageCutShortByAFullDiskIsReportedAndLeavesNothing) {
    // The disk is full while the section image is written and has room again for its legend:
    // the cut image is not reported as written, and neither it nor a temporary stays, for every
    // image type.
    std::optional<kyr_testing::FileSizeLimit> full;
    // Declared after the limit and so destroyed before it: the writer, which refers to the limit,
    // is taken away while the limit still exists.
    struct Restore {
        ~Restore() { KYR::ClientGUI::SetLegendImageWriter({}); }
    } restore;
    // Lifts the limit before saving, so the legend itself succeeds and the section image is the
    // only output that was cut short.
    KYR::ClientGUI::SetLegendImageWriter([&](const QImage& legend, const QString& path) {
        full.reset();
        return legend.save(path, "PNG");
    });
    for (const auto type : {KYR::ImageType::PNG, KYR::ImageType::SVG, KYR::ImageType::PDF}) {
        SCOPED_TRACE(int(type));
        // Set anew for each type, because the legend writer or the end of the previous round has
        // dropped it.
        full.emplace(512);
        try {
            const auto info = con->SaveSectionImage(section(1000, 1), output(type, "full disk"));
            ADD_FAILURE() << "the cut image was reported as " << info->getSectionImageFileName();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("image into " + dir.path().string()), std::string::npos) << e.what();
        }
        // The limit is still in force if the save failed before reaching the legend. Resetting an
        // empty optional does nothing, so both cases are covered.
        full.reset();
        // Comparing the joined names instead of testing for emptiness makes a failure print which
        // files were left.
        EXPECT_EQ(QDir(QString::fromStdString(dir.path().string()))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .join(QStringLiteral(", "))
                      .toStdString(),
                  "");
    }
}

TEST_F(SectionRendererTest, DrawsFromAWorkerThreadInTheGuiThread) {
    auto done = std::async(std::launch::async, [&] {
        return con->SaveMapImage(MapImageParameters(DiVaKey{}, "multilinestring z ((0 0 0, 100 0 0))", "SFS", nullptr)
                                     .distance(Distance(40))
                                     .scaleParameter(ScaleParameter1D(1000)),
                                 output(KYR::ImageType::PNG, "map"));
    });
    // Polls with a zero timeout instead of blocking in get(), because the drawing needs this
    // thread while the worker waits for its result.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor(
        [&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    // An exception thrown in the worker would be rethrown here.
    const auto info = done.get();
    EXPECT_FALSE(QImage(file(info->getSectionImageFileName())).isNull());

    const auto shown = con->SaveSectionImage(section(0, 2), output(KYR::ImageType::PNG, "rendered section"));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QString target = QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/rendered_section.png");
    // QFile::copy does not overwrite, so the picture of an earlier run has to go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(file(shown->getSectionImageFileName()), target));
}

TEST_F(SectionRendererTest, PropertyCutsAreDrawnInTheColourMapsColours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto canned = *server->cannedCuts();
    // One value per vertex of the top's line: its segments average (0 + 10) / 2 = 5 and (10 + 5) /
    // 2 = 7.5.
    canned[0].lineValues = {{0, 10, 5}};
    canned[1].lineValues = {{nan, 4}};
    canned[1].points = {{50, 0, -15}};
    canned[1].pointValues = {10};
    // the base carries no values: no data
    server->setCannedCuts(canned);
    // The entries are given from high to low on purpose for the legend check below. Colours run
    // from yellow at 0 to blue at 10, and orange stands for no data.
    const Id ramp = con->CreateColorMap("ramp", {{10, {0, 0, 1}, "high"}, {0, {1, 1, 0}, "low"}}, {1, 0.5f, 0}, "phi", 1, false);
    PropertySelection selection;
    selection.simplexPropertyName = "phi";
    selection.colorMapId = ramp;
    const auto info = con->SaveSectionImage(section(1000, 1).propertySelection(selection), output(KYR::ImageType::SVG, "phi"));
    ASSERT_TRUE(info);
    QFile svg(file(info->getSectionImageFileName()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const auto paths = strokedPaths(QString::fromUtf8(svg.readAll()));
    auto hex = [](float r, float g, float b) { return QColor::fromRgbF(r, g, b).name().toStdString(); };
    // the top's two segments at the means 5 and 7.5, the middle's at 4 (its other vertex has none)
    EXPECT_GE(paths.count({hex(0.5f, 0.5f, 0.5f), 2}), 1u);
    // At 7.5, three quarters of the way from yellow (1, 1, 0) to blue (0, 0, 1), the mix is (0.25,
    // 0.25, 0.75).
    EXPECT_GE(paths.count({hex(0.25f, 0.25f, 0.75f), 2}), 1u);
    // The value 4 gives (0.6, 0.6, 0.4). The missing vertex is left out of the mean; it neither
    // counts as 0 nor turns the segment into no data.
    EXPECT_GE(paths.count({hex(0.6f, 0.6f, 0.4f), 2}), 1u);
    // The base has no values at all and is drawn in the no-data colour.
    EXPECT_GE(paths.count({hex(1, 0.5f, 0), 2}), 1u);
    // no line keeps its feature's own colour
    for (const char* own : {"#ff0000", "#008000"}) {
        // Both counts are tried, since a line might keep its colour as a whole path of 3 vertices
        // or in segments of 2.
        for (int vertices : {2, 3}) EXPECT_EQ(paths.count({own, vertices}), 0u) << own;
    }
    // The base's own blue is also the ramp's colour at 10, but no segment mean reaches 10, so the
    // two do not get mixed up here.
    EXPECT_EQ(paths.count({"#0000ff", 2}), 0u);

    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(info->getLegendJson())).object();
    EXPECT_EQ(json.value("property").toString(), "phi");
    const auto map = json.value("colorMap").toObject();
    EXPECT_EQ(map.value("name").toString(), "ramp");
    QStringList labels;
    for (const auto& entry : map.value("entries").toArray()) labels << entry.toObject().value("label").toString();
    // Sorted by value, not in the order the map was created with, and followed by the no-data
    // entry.
    EXPECT_EQ(labels, (QStringList{"low", "high", "no data"}));
    EXPECT_EQ(map.value("entries").toArray()[0].toObject().value("color").toString(), "#ffff00");
    EXPECT_EQ(json.value("entries").toArray().size(), 3);
    const QImage legend(file(info->getLegendImageFileName()));
    ASSERT_FALSE(legend.isNull());
    // The position depends on the legend's layout: a point inside the lowest box, 12 pixels up
    // from the bottom edge. The orange's 0.5 is 128 in 8 bits.
    EXPECT_EQ(legend.pixelColor(19, legend.height() - 12), QColor(255, 128, 0));  // the no-data box comes last

    const auto shown = con->SaveSectionImage(section(0, 2).propertySelection(selection), output(KYR::ImageType::PNG, "by phi"));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QString target = QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/rendered_property_section.png");
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(file(shown->getSectionImageFileName()), target));

    // an unknown colour map is an error, not an image in other colours
    selection.colorMapId = ramp + 1000;
    EXPECT_THROW(con->SaveSectionImage(section(1000, 1).propertySelection(selection), output(KYR::ImageType::SVG, "bad")),
                 ex::KYRNotFound);
}

}  // namespace

namespace {

/// The red pixels' ends above the legend row: the row of the leftmost and of the rightmost one.
std::pair<int, int> redEnds(const QImage& image) {
    // The starting values lie outside the image, so the first red pixel sets both ends. Without
    // one, both rows stay -1.
    int left = image.width(), right = -1, leftRow = -1, rightRow = -1;
    // Leaves out the bottom 60 rows, where the legend shows a sample in the same red that would
    // distort the ends.
    for (int y = 0; y < image.height() - 60; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Takes only strong red. An edge pixel blended half with white, about (255, 128, 128),
            // is skipped.
            if (c.red() < 200 || c.green() > 80 || c.blue() > 80) continue;
            // The strict comparison keeps the first row found for a column, which is the topmost,
            // as rows are scanned downwards.
            if (x < left) left = x, leftRow = y;
            if (x > right) right = x, rightRow = y;
        }
    }
    return {leftRow, rightRow};
}

}  // namespace

// The page's axes are the cut's own: distance along the section line (from its first point, also
// for a line drawn westward) against height upward, easting and northing for a map, and the
// offset from the start point against height for a borehole. One red cut per row, whose left end
// must be drawn above (or below) its right end.
TEST_F(SectionRendererTest, CutsAreDrawnOnTheirOwnAxesWithoutMirror) {
    struct Row {
        const char* name;
        // Kept as a function so that the image is saved in the loop, after the row's own cut has
        // been given to the server.
        std::function<IntersectionInfoPtr()> save;
        FeatureCut cut;
        bool leftHigher;
    };
    // The line gets a copy of the points, so they can still be moved into the point list
    // afterwards. Either the line or the points are filled, not both.
    auto red = [](CutLine points, bool asPoints) {
        FeatureCut c = line(1, "Red", {1, 0, 0, 1}, points);
        if (asPoints) {
            c.lines.clear();
            c.points = std::move(points);
        }
        return c;
    };
    // All rows share one title; later images get numbered names, which is why the loop reads the
    // name from the returned info.
    auto out = output(KYR::ImageType::PNG, "axes");
    const std::vector<Row> rows{
        {"section eastward", [&] { return con->SaveSectionImage(section(1000, 1), out); },
         red({{0, 0, -2}, {100, 0, -20}}, false), true},
        {"section westward", [&] {
             // The line starts at x = 100, so the cut's end there, at z = -2, has distance 0 and
             // belongs at the left. Drawn by easting instead, the picture would be mirrored and
             // the left end would be the lower one.
             return con->SaveSectionImage(SectionImageParameters(DiVaKey{}, "multilinestring z ((100 0 0, 0 0 0))", "SFS", nullptr), out);
         },
         red({{100, 0, -2}, {0, 0, -20}}, false), true},
        {"map northeastward", [&] {
             // Both ends have z = -10, so only the northing can separate them: 5 at the left and
             // 50 at the right, which puts the left end lower.
             return con->SaveMapImage(MapImageParameters(DiVaKey{}, "multilinestring z ((0 0 0, 100 0 0))", "SFS", nullptr)
                                          .distance(Distance(60)).depth(-10).direction(MapImageDirection::Left), out);
         },
         red({{0, 5, -10}, {100, 50, -10}}, false), false},
        {"map on a westward line", [&] {
             // The right side of a westward line is north, as is the left side of an eastward one,
             // so this covers the same ground as the row before and must look the same way round.
             return con->SaveMapImage(MapImageParameters(DiVaKey{}, "multilinestring z ((100 0 0, 0 0 0))", "SFS", nullptr)
                                          .distance(Distance(60)).depth(-10).direction(MapImageDirection::Right), out);
         },
         red({{0, 5, -10}, {100, 50, -10}}, false), false},
        {"inclined borehole", [&] {
             // Dipping 45 degrees towards the east, the hole gains as much offset as it loses
             // height: the hit at offset 2 lies at z = -2, the one at 20 at z = -20.
             return con->SaveBoreholeImage(BoreHoleImageParameters(DiVaKey{}, "multipoint z ((0 0 0))", "SFS", nullptr)
                                               .dip(Dip(45)).azimuth(Azimuth(90)).projectZ(false), out);
         },
         red({{2, 0, -2}, {6, 0, -6}, {10, 0, -10}, {20, 0, -20}}, true), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server->setCannedCuts(std::vector<FeatureCut>{row.cut});
        const auto info = row.save();
        ASSERT_TRUE(info);
        const QImage image(file(info->getSectionImageFileName()));
        ASSERT_FALSE(image.isNull());
        const auto [leftRow, rightRow] = redEnds(image);
        // Must come before the comparison, as rows of -1 would say nothing about the direction.
        ASSERT_GE(leftRow, 0) << "nothing red drawn";
        // Rows count downwards, so the higher end has the smaller row. The 20 pixels keep line
        // width and marker size from deciding the result.
        if (row.leftHigher) EXPECT_LT(leftRow, rightRow - 20);
        else EXPECT_GT(leftRow, rightRow + 20);
    }
}
