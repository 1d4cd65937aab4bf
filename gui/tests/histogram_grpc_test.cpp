// The property value histogram over the server connection of kyr3_api against the stand-in
// server program: a feature's stored property is counted by the server and drawn as percentages.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/histogram.h"

#include "conformance.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "kyr_gui/frame/qwt_compat.h"

#include <qwt_plot_histogram.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;

TEST(HistogramOverGrpcTest, AStoredPropertyIsCountedByTheServerAndDrawn) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "histogram_wells";
    const auto owners = admin->GetOwners();  // kept: a range over a temporary's list would dangle
    for (const auto& o : *owners)
        if (o && o->getName() == admin->getUserName()) def.owner = o;
    def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    auto cls = admin->CreateFeatureClass(def);
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, depth, "");
    KYR::Geometry::ClientGeometry g;
    g.name = "w1";
    g.geometryType = KYR::Geometry::GeometryTypes::PointSet;
    for (int i = 0; i < 10; ++i) g.vertices.push_back({double(i), 0, 0});
    g.properties["depth"] = {1, 1, 5, 5, 5, 5, 5, 5, 9, 9};
    const auto feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    // The connection itself: the server's bins of the stored values.
    const std::string json = admin->compute_histogram(long(feature->geometryId), "depth", R"({"numberOfBins":3})");
    EXPECT_NE(json.find(R"("count":6)"), std::string::npos) << json;

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    {
        Histogram histogram(nullptr, "depth");
        histogram.show();  // the busy indicator shows until the answer is drawn
        ASSERT_EQ(histogram.comboBox_featureClass->count(), 1);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(histogram.comboBox_feature->currentText(), "w1");
        const auto listed = histogram.comboBox_feature->currentData().value<FeatureDesc>();
        EXPECT_EQ(listed.geometryId, feature->geometryId);
        // The request's own road: the catalog's thread connection, forked.
        EXPECT_NE(catalog->getThreadConnection()->fork()->compute_histogram(long(listed.geometryId), "depth",
                                                                            R"({"numberOfBins":3})"),
                  "");
        histogram.spinBox->setValue(3);
        histogram.pushButton->click();
        ASSERT_TRUE(waitFor([&] { return histogram.runningRequests() == 0 && !histogram.progressBar->isVisible(); }));
        auto* item = histogram.histogramItem();
        ASSERT_EQ(item->dataSize(), 3u);
        EXPECT_DOUBLE_EQ(item->sample(0).value, 20);
        EXPECT_DOUBLE_EQ(item->sample(1).value, 60);
        EXPECT_DOUBLE_EQ(item->sample(2).value, 20);
        EXPECT_EQ(histogram.lineEditMin->text(), "1.0000");
        EXPECT_EQ(histogram.lineEditMax->text(), "9.0000");
        QSignalSpy copied(&histogram, &Histogram::CopyBounds);
        histogram.pushButtonSetBounds->click();
        ASSERT_EQ(copied.count(), 1);
        EXPECT_DOUBLE_EQ(copied[0][1].toDouble(), 9);

        // A property the feature lacks is refused by the server: nothing is drawn.
        histogram.comboBox_featureClass->setItemData(
            0, QVariant::fromValue(Tuple_FCDS(*cls, std::string("no_such_property"))));
        histogram.pushButton->click();
        ASSERT_TRUE(waitFor([&] { return histogram.runningRequests() == 0 && !histogram.progressBar->isVisible(); }));
        EXPECT_EQ(item->dataSize(), 0u);
        EXPECT_TRUE(histogram.widgetMinMax->isHidden());
    }
    catalog->dropConnections();
}

}  // namespace
