// Rows of a server table edited in the table editor and written back by its apply job over the
// server connection of kyr3_api, against the stand-in server program: the job takes the GRPCAccess
// path of this back end, and a row without its key stops it with the rows after it kept.

#include "kyr_gui/frame/edit_jobs.h"

#include "kyr_api-3/grpc_access.h"

#include "conformance.h"
#include "console_recorder.h"
#include "support.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using RowPtr = KYR::ClientGUI::RecordPtr;
using KYR::ClientGUI::testing::ConsoleRecorder;

TEST(TableRowsOverGrpcTest, EditedRowsOfAServerTableAreWrittenBackAndAKeylessRowStopsTheJob) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    ASSERT_EQ(admin->GetBackendType(), NetworkInterface::GRPC_BACKEND);
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));

    // The rows of a table the server lists, as the table editor holds them: through a constrained
    // property whose source table it is.
    FeatureClassDetailedDesc definition;
    definition.name = "table_rows_wells";
    definition.owner = admin->GetOwners()->front();
    definition.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(wgs);
    definition.setSrsRef(KYR::Geometry::KYRSRSRef(wgs->getId()));
    const auto cls = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(cls);
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";
    lithology.sourceColumns = {"name", "colour"};
    const auto constrained = admin->AppendConstrainedObjectProperty(*cls, lithology, "");
    ASSERT_TRUE(constrained);
    const auto stored = [&] {
        std::vector<std::string> colours;
        for (const auto& r : admin->GetConstrainedPropertyValues(*constrained)) colours.push_back(r->at("colour")->getAs<std::string>());
        return colours;
    };
    const auto before = stored();
    ASSERT_GE(before.size(), 2u);
    auto rowsOf = [&] {
        std::vector<RowPtr> rows;
        for (const auto& r : admin->GetConstrainedPropertyValues(*constrained)) {
            std::vector<std::string> columns;
            for (const auto& [name, cell] : *r) columns.push_back(name);
            rows.push_back(boost::make_shared<KYR::ClientGUI::Record>(columns, *r));
        }
        return rows;
    };
    // Edits the colour of a row as the editor does (the row is marked modified).
    const auto editColour = [](const RowPtr& row, const std::string& colour) {
        const auto& data = row->getData();
        const auto cell = data.find("colour");
        row->setValue(int(std::distance(data.begin(), cell)), boost::make_shared<TableAttributeVal>(cell->second->getDesc(), colour));
    };
    // Runs the apply job over the rows; the errors it logged.
    const auto apply = [&pool](const std::vector<RowPtr>& rows) {
        ApplyTableManipulationAsync job(pool);
        job.m_records = boost::make_shared<std::vector<RowPtr>>(rows);
        ConsoleRecorder lines;
        job.run();
        return lines.errors;
    };

    // The second row's colour edited: written, and its marks gone; the first was not edited.
    {
        auto rows = rowsOf();
        editColour(rows[1], "umber");
        const auto errors = apply(rows);
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
        EXPECT_FALSE(rows[1]->isModified());
        auto expected = before;
        expected[1] = "umber";
        EXPECT_EQ(stored(), expected);
    }

    // A first edited row without its key stops the job: the second edited row is not written and
    // keeps its marks, and the log names the row.
    {
        auto rows = rowsOf();
        KYR::ClientUtils::Record keyless;
        std::vector<std::string> columns;
        for (const auto& [name, cell] : rows[0]->getData())
            if (!cell->getDesc()->isPrimaryKey) {
                keyless[name] = cell;
                columns.push_back(name);
            }
        rows[0] = boost::make_shared<KYR::ClientGUI::Record>(columns, keyless);
        rows[0]->setValue(0, rows[0]->getData().begin()->second);
        editColour(rows[1], "sienna");
        const auto errors = apply(rows);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0],
                  "Error while applying table manipulation. Message: UpdateTableValuesInternal: the row names no key. (row 1)");
        EXPECT_TRUE(rows[0]->isModified());
        EXPECT_TRUE(rows[1]->isModified());
        EXPECT_EQ(stored()[1], "umber");
    }
}

} // namespace
