// Feature tables over the server connection of kyr3_api against the stand-in server: a stored
// class's table is loaded with its feature and values, a column's value history lists the two
// updates of a value, and values edited in the table are written back and read again.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "support.h"

#include <QSignalSpy>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;

// The class definition is built by hand, stored, and then one feature is uploaded under a fresh
// commit and given two depths. The table and the history are both read from the server, so neither
// check can pass on local objects alone. Each step needs the one before it: the class before the
// feature, the feature's id before its values, and both updates before the table is loaded.
TEST(FeatureTableOverGrpcTest, AStoredClassLoadsAsATableAndAColumnKeepsItsHistory) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(wgs);
    FeatureClassDetailedDesc definition;
    definition.name = "table_horizons";
    definition.owner = admin->GetOwners()->front();
    definition.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    // The class refers to its coordinate system by the id this server gave it, so the system is
    // looked up by code first. The assertion above stops the test before a null result is
    // dereferenced here.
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
    // The local descriptor got just a name and a type. Values and the history request use the
    // descriptor read back from the server instead.
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    const auto depthDesc = detailed->getObjectProperties().at("depth");
    // Each value goes out in a call of its own, because one map holds a single value per feature
    // and property. The table must then show the later value, 200, while the history must hold
    // both.
    for (double value : {100.0, 200.0}) {
        ObjectPropertyValues values;
        values[feature->getId()]["depth"] = boost::make_shared<TableAttributeVal>(depthDesc, boost::any(value));
        admin->UpdateObjectPropertyValues(*stored, values);
    }

    const auto data = loadFeatureTable(admin, *stored, detailed);
    ASSERT_EQ(data.featureData.size(), 1u);
    // The model is built only after the row count is asserted, so the reads at row 0 below have a
    // row to land on.
    FeatureClassModel model(data, nullptr);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, model.GetColumnNumber("depth")).data().toDouble(), 200.0);
    EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("projected"));
    EXPECT_EQ(model.GetDesc(model.index(0, 0))->getGeometryId(), feature->getGeometryId());

    const auto history = admin->ListObjectPropertyValueHistory(*depthDesc, feature->getGeometryId());
    ASSERT_TRUE(history);
    std::vector<double> values;
    // Versions that are null, have no value or hold a null value are skipped, so only real depths
    // are compared. The order counts too: the list must give 100 before 200.
    for (const auto& version : *history)
        if (version && version->value && !version->value->isNullValue()) values.push_back(version->value->getAs<double>());
    EXPECT_EQ(values, (std::vector<double>{100.0, 200.0}));
}

// Two attribute values edited in a stored class's table are written by the table's own apply job
// over the server connection, and a table loaded again over a further connection shows them.
TEST(FeatureTableOverGrpcTest, EditedValuesAreWrittenBackAndReadAgain) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "table_writeback";
    definition.owner = admin->GetOwners()->front();
    // Only the first element spells out std::pair. The element type is deduced from it, and the
    // second pair of braces is converted to that type.
    for (auto [name, type] : {std::pair{"depth", DataType::Double}, {"note", DataType::Text}}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = type;
        definition.objectProperties[name] = p;
    }
    const auto stored = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(stored);
    const Id commit = admin->BeginCommit("wells");
    std::vector<Id> ids;
    for (const char* name : {"w1", "w2"}) {
        KYR::Geometry::ClientGeometry geometry;
        geometry.name = name;
        geometry.vertices = {{1, 2, 3}, {4, 5, 6}};
        // The geometry ids are kept because they are what later ties a table row to its feature,
        // in this model and in the reloaded one.
        ids.push_back(admin->UploadNewFeature(geometry, *stored, commit, false)->getGeometryId());
    }
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    // Each cell gets a known start value, 1.0 or "n", so that the two cells left unedited can be
    // checked after the write.
    ObjectPropertyValues initial;
    for (const Id id : ids) {
        initial[id]["depth"] = boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("depth"), boost::any(1.0));
        initial[id]["note"] = boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("note"), boost::any(std::string("n")));
    }
    admin->UpdateObjectPropertyValues(*stored, initial);

    // ApplyChanges() takes no connection, so the process-wide catalog is given one before it is
    // called. The test drops it again at its end.
    Catalog::getInstance()->setConnection(admin);
    FeatureClassModel model(loadFeatureTable(admin, *stored, detailed), nullptr);
    model.setReadOnly(false);
    ASSERT_EQ(model.rowCount(), 2);
    // The row order is not assumed, so rows are found by geometry id. An id that is not in the
    // table gives -1, and the model is a parameter so that the reloaded table can use the same
    // search.
    const auto rowOf = [](const FeatureClassModel& m, Id id) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.GetDesc(m.index(r, 0))->getGeometryId() == id) return r;
        return -1;
    };
    // One cell is edited in each row, in different columns. The edits are given as text, so
    // "250.5" has to come back as the number 250.5.
    ASSERT_TRUE(model.setData(model.index(rowOf(model, ids[0]), model.GetColumnNumber("depth")), QStringLiteral("250.5")));
    ASSERT_TRUE(model.setData(model.index(rowOf(model, ids[1]), model.GetColumnNumber("note")), QStringLiteral("dry")));
    // Both spies must exist before the job starts, or its signal could be missed.
    QSignalSpy succeeded(&model, &TableModel::AsyncTaskSucceded);
    QSignalSpy failed(&model, &TableModel::AsyncTaskFailed);
    model.ApplyChanges();
    // Counting success and failure together lets a failed write end the wait at once. The next
    // check then tells which of the two came.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return succeeded.count() + failed.count() == 1; }));
    EXPECT_EQ(succeeded.count(), 1);
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_FALSE(model.getRecord(0)->isModified());
    EXPECT_FALSE(model.getRecord(1)->isModified());

    // The values are read over a second connection and into a new model, so the edited model
    // cannot supply them. The fork is connected only if it is not yet connected.
    auto again = admin->fork();
    ASSERT_TRUE(again);
    if (!again->isConnected()) again->connect();
    FeatureClassModel reread(loadFeatureTable(again, *stored, again->GetFeatureClassDescription(*stored)), nullptr);
    ASSERT_EQ(reread.rowCount(), 2);
    const int first = rowOf(reread, ids[0]), second = rowOf(reread, ids[1]);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(reread.index(first, reread.GetColumnNumber("depth")).data().toDouble(), 250.5);
    EXPECT_EQ(reread.index(first, reread.GetColumnNumber("note")).data().toString(), QStringLiteral("n"));
    EXPECT_EQ(reread.index(second, reread.GetColumnNumber("depth")).data().toDouble(), 1.0);
    EXPECT_EQ(reread.index(second, reread.GetColumnNumber("note")).data().toString(), QStringLiteral("dry"));
    Catalog::getInstance()->dropConnections();
}

}  // namespace
