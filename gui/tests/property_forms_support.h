#pragma once
// The set-up shared by the property form tests: an in-memory server with a reference table
// "ref.units" (id, label, factor) that constrained properties can use, the catalog connected to it
// and three access levels (0 "public", 1 "read", 3 "admin"); readers of a form's column table; and
// the constrained forms opened in their dialogs as the program opens them.

#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// The form of a property definition dialog.
inline AddPropertyWidget* formOf(dia_addProperty& dialog) { return qobject_cast<AddPropertyWidget*>(dialog.getContent()); }

/// One constrained form in its dialog, as the program opens it.
struct OpenForm {
    std::unique_ptr<KYRDialog> dialog;
    ReferencedValueComboBox* tables = nullptr;
    QTableWidget* rows = nullptr;
    QPushButton* addRow = nullptr;
    AddProperty_DataModel* model = nullptr;
    QPushButton* ok() const { return dialog->ButtonBox->button(QDialogButtonBox::Ok); }
};

/// A new object property definition offering `tables`, turned constrained: the columns of its
/// table are read.
inline OpenForm openDefinitionDialog(NameListPtr tables) {
    OpenForm f;
    auto dialog = std::make_unique<dia_addProperty>(nullptr, ObjectProperty, std::move(tables));
    auto* form = formOf(*dialog);
    form->groupBox_constrained->setChecked(true);
    f.tables = form->referenced_tablename;
    f.rows = form->constrainedTableColumns;
    f.addRow = form->btnAddRow;
    f.model = form->model();
    f.dialog = std::move(dialog);
    return f;
}

/// A new constrained object property over the catalog's tables: the columns of the first are read
/// as it opens.
inline OpenForm openConstrainedDialog(NameListPtr) {
    OpenForm f;
    f.dialog = std::make_unique<KYRDialog>(nullptr, KYRDialog::DefaultButtons, false);
    auto* form = new AddObjectPropertyConstrainedWidget(f.dialog.get());
    f.dialog->SetContentWidget(form);
    f.tables = form->referenced_tablename;
    f.rows = form->constrainedTableColumns;
    f.addRow = form->btnAddRow;
    f.model = form->model();
    return f;
}

class PropertyFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace ClientUtils;
        server = FakeServer::create();
        addReferenceTable("units", {ColumnDescription("id", DataType::Int64), ColumnDescription("label", DataType::Text),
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

    /// Puts the table "ref.<name>" keyed by its Int64 column "id" on the server.
    void addReferenceTable(const std::string& name, const ClientUtils::ColumnDescriptionList& columns) {
        using namespace ClientUtils;
        TableDescription table;
        table.schema = "ref";
        table.tableName = name;
        table.fullTableName = "ref." + name;
        table.keyType = DataType::Int64;
        table.keyColumn = "id";
        server->addTable(table, columns);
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
