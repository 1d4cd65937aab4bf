// A netCDF grid uploaded as a person uploads it, against the stand-in over TLS: the grid class
// ticked, the upload button pressed, the file taken from the dialog's "NetCDF (v4)" entry, the
// wizard driven to "Upload All"; the class then holds the grid with its values.

#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// A CF grid of 3 x 2 x 2 nodes in ETRS89 / UTM 32N with one data variable, as ncgen makes it.
constexpr const char* kGridCdl = R"(netcdf basin {
dimensions:
  x = 3 ; y = 2 ; z = 2 ;
variables:
  double x(x) ; x:epsg = 25832 ; x:units = "m" ;
  double y(y) ; y:units = "m" ;
  double z(z) ; z:units = "m" ;
  double porosity(x, y, z) ;
  :title = "basin porosity" ;
data:
  x = 500000, 500010, 500020 ;
  y = 5600000, 5600020 ;
  z = -100, -50 ;
  porosity = 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5 ;
}
)";

TEST(NetcdfUploadOverGrpcTest, AGridFromTheNetcdfEntryGoesUpWithItsValues) {
    QTemporaryDir dir;
    std::ofstream(dir.filePath(QStringLiteral("basin.cdl")).toStdString()) << kGridCdl;
    const std::string make = "cd '" + dir.path().toStdString() + "' && ncgen -k nc4 -o basin.nc basin.cdl";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const QString nc = dir.filePath(QStringLiteral("basin.nc"));

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "basin grids";
    definition.setGeomtype(GT::Voxet);
    definition.setSrs(KYR::Geometry::SRS::FromKYRSRSID(25832));
    SimplexPropertyDescPtr porosity(new SimplexPropertyDesc);
    porosity->name = "porosity";
    porosity->type = KYR::DataType::Double;
    porosity->alignment = KYR::Geometry::PropertyAlignments::Vertex;
    definition.simplexProperties[porosity->name] = porosity;
    const auto grids = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(grids);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("basin grids")));
    prompter->fileListAnswers = {{QStringList{nc}, QString()}};
    pressUploadButton(*window.get());
    ASSERT_EQ(prompter->files.size(), 1u);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(prompter->files.back().filter.split(QStringLiteral(";;")).contains(QStringLiteral("NetCDF (v4) (*.nc)")));

    // The file is read, not skipped: the wizard lists its grid.
    UploadWizard2* wizard = openedWizard(*window.get(), 1);
    for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    ASSERT_NE(wizard, nullptr);
    const auto geometry = wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0));
    EXPECT_EQ(geometry->getName(), "basin porosity");
    EXPECT_EQ(geometry->getGeometryType(), GT::Voxet);
    takeClassSrs(*wizard, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("basin from netCDF")));

    const auto features = admin->ListAllFeatures(*grids);
    ASSERT_EQ(features->size(), 1u);
    expectCommittedAndUnlocked(*admin, *features->front(), "basin from netCDF");
    // The grid keeps its nodes and its values.
    const auto stored = downloadAsGocad(*admin, *features->front(), dir.filePath(QStringLiteral("down")));
    EXPECT_NE(stored.text.find("AXIS_N 3 2 2"), std::string::npos) << stored.text.substr(0, 2000);
    EXPECT_NE(stored.text.find("porosity"), std::string::npos) << stored.text.substr(0, 2000);
}

}  // namespace
