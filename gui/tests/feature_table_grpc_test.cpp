// Feature tables over the server connection of kyr3_api against the stand-in server: a stored
// class's table is loaded with its feature and values, and a column's value history lists the
// two updates of a value.

#include "kyr_gui/catalog.h"
#include "kyr_gui/table_model.h"

#include "conformance.h"
#include "support.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;

TEST(FeatureTableOverGrpcTest, AStoredClassLoadsAsATableAndAColumnKeepsItsHistory) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(wgs);
    FeatureClassDetailedDesc definition;
    definition.name = "table_horizons";
    definition.owner = admin->GetOwners()->front();
    definition.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    definition.setSrsRef(KYR::Geometry::KYRSRSRef(wgs->getId()));
    auto depth = boost::make_shared<ObjectPropertyDesc>();
    depth->name = "depth";
    depth->type = DataType::Double;
    definition.objectProperties["depth"] = depth;
    const auto stored = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(stored);
    KYR::Geometry::ClientGeometry geometry;
    geometry.name = "top";
    geometry.geometryType = KYR::Geometry::GeometryTypes::PointSet;
    geometry.vertices = {{1, 2, 3}, {4, 5, 6}};
    const Id commit = admin->BeginCommit("points");
    const auto feature = admin->UploadNewFeature(geometry, *stored, commit, false);
    ASSERT_TRUE(feature);
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    const auto depthDesc = detailed->getObjectProperties().at("depth");
    for (double value : {100.0, 200.0}) {
        ObjectPropertyValues values;
        values[feature->getId()]["depth"] = boost::make_shared<TableAttributeVal>(depthDesc, boost::any(value));
        admin->UpdateObjectPropertyValues(*stored, values);
    }

    const auto data = loadFeatureTable(admin, *stored, detailed);
    ASSERT_EQ(data.featureData.size(), 1u);
    FeatureClassModel model(data, nullptr);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, model.GetColumnNumber("depth")).data().toDouble(), 200.0);
    EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("projected"));
    EXPECT_EQ(model.GetDesc(model.index(0, 0))->getGeometryId(), feature->getGeometryId());

    const auto history = admin->ListObjectPropertyValueHistory(*depthDesc, feature->getGeometryId());
    ASSERT_TRUE(history);
    std::vector<double> values;
    for (const auto& version : *history)
        if (version && version->value && !version->value->isNullValue()) values.push_back(version->value->getAs<double>());
    EXPECT_EQ(values, (std::vector<double>{100.0, 200.0}));
}

}  // namespace
