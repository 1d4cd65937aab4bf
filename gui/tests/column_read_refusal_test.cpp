// The property definition forms over the in-memory server refusing the read of a table's
// columns: the refusal is told in the form's words and the form stays as it was. (The held reads
// run over the stand-in: held_calls_props_grpc_test.cpp; the stand-in cannot be made to refuse
// a read of a table it holds.)

#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/catalog.h"

#include "property_forms_support.h"
#include "support.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <memory>
#include <ostream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::DataType;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

struct FormCase {
    const char* name;
    /// Opens the form; its columns are read as it opens (or as it turns constrained).
    std::function<OpenForm(NameListPtr)> open;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class RefusedColumnReads : public PropertyFormsTest {
protected:
    void SetUp() override {
        PropertyFormsTest::SetUp();
        addReferenceTable("rocks", {ColumnDescription("id", DataType::Int64), ColumnDescription("rock", DataType::Text)});
        // The catalog's offer of the constrained form.
        Catalog::getInstance()->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
    }
    void TearDown() override {
        server->clearFaults();
        waitFor([] { return idle(); });
        Catalog::getInstance()->setListOfTables(nullptr);
        PropertyFormsTest::TearDown();
    }

    static NameListPtr tables() { return boost::make_shared<NameList>(NameList{"ref.units", "ref.rocks"}); }
    /// What the form shows: the chosen table and the rows.
    static QString shown(const OpenForm& f) { QStringList names;
        for (int row = 0; row < f.rows->rowCount(); ++row) names << f.rows->item(row, 0)->text();
        return f.tables->currentText() + QLatin1Char(':') + names.join(','); }
    /// The form's controls of a column read are all on, or all off.
    static bool controls(const OpenForm& f, bool on) {
        return f.tables->isEnabled() == on && f.addRow->isEnabled() == on && f.ok()->isEnabled() == on;
    }

    static constexpr const char* kReads[] = {"ListAllColumns", "ListAllColumnsEx"};
    PrompterScope prompter;
};

class ColumnReadRefusalTest : public RefusedColumnReads, public ::testing::WithParamInterface<FormCase> {};

// A refused read says so in the form's words, the server's text under Show Details, and leaves
// the form as it was.
TEST_P(ColumnReadRefusalTest, ARefusedReadIsToldAndLeavesTheFormAsItWas) {
    OpenForm f = GetParam().open(tables());
    ASSERT_TRUE(waitFor([] { return idle(); }));
    const QString before = shown(f);
    for (const char* op : kReads) server->failNextWith<KYR::exceptions::KYRRuntimeException>(op, "no such relation");
    f.tables->setCurrentIndex(1);
    EXPECT_TRUE(waitFor([&] { return !prompter->messages.empty(); }, 5000));
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("The columns of the table %1 could not be read.").arg(f.tables->itemText(1)));
    EXPECT_TRUE(prompter->messages[0].detailedText.contains("no such relation"))
        << prompter->messages[0].detailedText.toStdString();
    EXPECT_EQ(shown(f).toStdString(), before.toStdString());
    EXPECT_TRUE(controls(f, true));
}

INSTANTIATE_TEST_SUITE_P(Forms, ColumnReadRefusalTest,
                         ::testing::Values(FormCase{"DefinitionDialog", openDefinitionDialog},
                                           FormCase{"ConstrainedObjectProperty", openConstrainedDialog}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
