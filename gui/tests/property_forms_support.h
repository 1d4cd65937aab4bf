#pragma once
// The set-up shared by the property form tests: an in-memory server with a reference table
// "ref.units" (id, label, factor) that constrained properties can use, the catalog connected to it
// and three access levels (0 "public", 1 "read", 3 "admin"); and readers of a form's column table.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

class PropertyFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace ClientUtils;
        server = FakeServer::create();
        TableDescription units;
        units.schema = "ref";
        units.tableName = "units";
        units.fullTableName = "ref.units";
        units.keyType = DataType::Int64;
        units.keyColumn = "id";
        server->addTable(units, {ColumnDescription("id", DataType::Int64), ColumnDescription("label", DataType::Text),
                                 ColumnDescription("factor", DataType::Double)});
        admin = server->connection("admin", "admin");
        admin->connect();
        Catalog::getInstance()->setConnection(admin);
        previousLevels = Catalog::getInstance()->getAccessLevels();
        auto levels = makeList<AccessLevel>();
        for (auto [id, label] : std::vector<std::pair<int, std::string>>{{0, "public"}, {1, "read"}, {3, "admin"}})
            levels->push_back(boost::make_shared<AccessLevel>(AccessLevel{id, label}));
        Catalog::getInstance()->setAccessLevels(levels);
    }
    void TearDown() override {
        Catalog::getInstance()->setAccessLevels(previousLevels);
        Catalog::getInstance()->dropConnections();
    }

    /// The column names of a form's constrained column table, top to bottom.
    template <class Form>
    static QStringList rowNames(const Form& form) {
        QStringList names;
        for (int row = 0; row < form.constrainedTableColumns->rowCount(); ++row)
            names << form.constrainedTableColumns->item(row, 0)->text();
        return names;
    }
    template <class Form>
    static AccessLevelCombobox* levelBox(const Form& form, int row) {
        return qobject_cast<AccessLevelCombobox*>(form.constrainedTableColumns->cellWidget(row, 2));
    }

    std::shared_ptr<ClientUtils::FakeServer> server;
    ClientUtils::NetworkPtr admin;
    ClientUtils::AccessLevelListPtr previousLevels;
};

}  // namespace KYR::ClientGUI::testing
