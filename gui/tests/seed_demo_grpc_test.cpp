// The demo data that kyr-seed-demo stores on the stand-in, as the main window lists it: every class
// in a projected SRS, and every coordinate of its features inside that SRS's area of use.

#include "kyr_gui/main_window/main_window.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "seed_support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>


#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;

// Seeds the server, reads the class list through the main window and downloads the features to
// check their raw vertex lines, so the values tested are the stored ones.
TEST(SeedDemoOverGrpcTest, TheDemoClassesLieInAProjectedSrsAndTheirCoordinatesFitIt) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    ASSERT_EQ(runSeed(admin), 0);

    PrompterScope prompter;
    StandInMainWindow window;
    // Opened after seeding, so that its table already lists the demo classes.
    ASSERT_TRUE(openMainWindow(window, admin));
    const auto srsList = admin->ListAllSRS();
    QTemporaryDir dir;
    std::set<std::string> seen;
    for (int row = 0; row < window->tbl_featureList->rowCount(); ++row) {
        FeatureClassDesc cls;
        // Not every row of the table need stand for a class; the lookup throws for those and they
        // are passed over.
        try {
            cls = window->GetFeatureClassOfRow(row);
        } catch (const std::out_of_range&) {
            continue;
        }
        if (cls.getName() != "boreholes" && cls.getName() != "horizons" && cls.getName() != "faults") continue;
        SCOPED_TRACE(cls.getName());
        seen.insert(cls.getName());
        ASSERT_TRUE(cls.getSrsRef().isSet());
        const auto srs = srsList->getByKey(cls.getSrsRef().id);
        ASSERT_TRUE(srs);
        EXPECT_EQ(srs->getCodeType() + ":" + srs->getCodeValue(), "EPSG:25832");
        // ETRS89 / UTM zone 32N: eastings of the zone between 166 and 834 km, northings of the north half.
        const auto features = admin->ListAllFeatures(cls);
        ASSERT_FALSE(features->empty());
        for (const auto& feature : *features) {
            const auto stored = downloadAsGocad(*admin, *feature, dir.filePath(QString::fromStdString(cls.getName())));
            int vertices = 0;
            for (const auto& line : stored.lines) {
                std::istringstream words(line);
                std::string keyword;
                int index = 0;
                double x = 0, y = 0, z = 0;
                // A line such as "VRTX 1 440000 5300000 -20" gives keyword, index, x, y and z.
                // Blank lines and other keywords are skipped, and any further values of a PVRTX
                // line are ignored.
                if (!(words >> keyword) || (keyword != "VRTX" && keyword != "PVRTX")) continue;
                ASSERT_TRUE(words >> index >> x >> y >> z) << line;
                ++vertices;
                // The easting limits lie 334000 m either side of the zone's central 500000 m.
                EXPECT_GT(x, 166000) << feature->getName() << ": " << line;
                EXPECT_LT(x, 834000) << feature->getName() << ": " << line;
                EXPECT_GT(y, 0) << feature->getName() << ": " << line;
                EXPECT_LT(y, 9330000) << feature->getName() << ": " << line;
            }
            // Without this count a feature with no vertex lines would pass, as no coordinate would
            // have been compared.
            EXPECT_GT(vertices, 0) << feature->getName();
        }
    }
    // Catches a missing class, which the loop alone would pass over. The extra parentheses keep
    // the macro from splitting the braces at their commas.
    EXPECT_EQ(seen, (std::set<std::string>{"boreholes", "faults", "horizons"}));
}

}  // namespace
