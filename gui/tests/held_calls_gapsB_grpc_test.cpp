// Over the stand-in: the forms of an existing constrained property whose first read of the
// table's columns was stopped (or refused) read them again from the form and then show what the
// property holds; and the section designer's simplex colouring offers the names its read brings.

#include "held_call_walk.h"

#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/sections/section_designer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

constexpr KYR::Id kNameId = 81;
constexpr KYR::Id kColourId = 82;

/// "lithology", constrained over the name and colour of the stand-in's table "geo.lithology".
ConstrainedObjectPropertyDescPtr lithology() {
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    (*columns)["name"] = boost::make_shared<TableAttributeDesc>("name", "geo.lithology", KYR::DataType::Text, 1, false, "",
                                                                1, kNameId);
    (*columns)["colour"] = boost::make_shared<TableAttributeDesc>("colour", "geo.lithology", KYR::DataType::Text, 1,
                                                                  false, "", 2, kColourId);
    auto property = boost::make_shared<ConstrainedObjectPropertyDesc>("lithology", "geo.lithology", KYR::DataType::Int64, 1,
                                                                      true, columns, ForeignKey::TABLE, "", "", -1, -1);
    property->sourceTable = "geo.lithology";
    property->sourceColumns = {"name", "colour"};
    return property;
}

/// The form of an existing constrained property in its dialog.
struct ExistingForm {
    std::unique_ptr<KYRDialog> dialog;
    QPushButton* ok() const { return dialog->ButtonBox->button(QDialogButtonBox::Ok); }
    /// What the form holds of the property: the columns it would store, with their aliases.
    std::function<QString()> shown;
    /// Asks for the columns again, as the user can once a read was stopped.
    std::function<void()> readAgain;
};

struct ExistingFormCase {
    const char* name;
    std::function<ExistingForm()> open;
    /// What the form shows once the columns are read.
    QString expected;
};

void PrintTo(const ExistingFormCase& c, std::ostream* out) { *out << c.name; }

QString rowsWithAliases(const QTableWidget& rows) {
    QStringList shown;
    for (int row = 0; row < rows.rowCount(); ++row)
        shown << rows.item(row, 0)->text() + QLatin1Char('=') + (rows.item(row, 1) ? rows.item(row, 1)->text() : QString());
    return shown.join(',');
}

// "Edit Property": its table is fixed, so the form offers the read again in its own button.
ExistingForm openEditProperty() {
    ExistingForm f;
    auto dialog = std::make_unique<dia_addProperty>(nullptr, lithology());
    auto* form = qobject_cast<AddPropertyWidget*>(dialog->getContent());
    f.shown = [form] {
        QStringList names;
        for (const auto& name : form->model()->getSelectedColumnNames()) names << QString::fromStdString(name);
        return names.join(',');
    };
    f.readAgain = [form] {
        auto* button = form->findChild<QPushButton*>(QStringLiteral("btnReadColumns"));
        ASSERT_TRUE(button) << "the form offers no way to read the columns again";
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), QStringLiteral("Read the columns again"));
        button->click();
    };
    f.dialog = std::move(dialog);
    return f;
}

// The editor of a constrained object property: the table chosen again reads its columns.
ExistingForm openConstrainedEditor() {
    ExistingForm f;
    f.dialog = std::make_unique<KYRDialog>(nullptr, KYRDialog::DefaultButtons, false);
    PropertyAliasMap aliases;
    aliases[int(kColourId)] = boost::make_shared<PropertyAlias>("Farbe", AccessLevel{0, "public"}, true);
    auto* form = new AddObjectPropertyConstrainedWidget(f.dialog.get(), lithology(), aliases);
    f.dialog->SetContentWidget(form);
    f.shown = [form] { return form->referenced_tablename->currentText() + QLatin1Char(':') + rowsWithAliases(*form->constrainedTableColumns); };
    f.readAgain = [form] {
        EXPECT_TRUE(form->referenced_tablename->isEnabled());
        // As the list reports the user's choice of the entry it shows.
        emit form->referenced_tablename->activated(form->referenced_tablename->currentIndex());
    };
    return f;
}

/// The catalog connected to a fresh stand-in (started with `arguments`), its tables listed and
/// the access level 0 "public".
class FormsOverStandIn : public ::testing::Test {
protected:
    void connect(const std::vector<std::string>& arguments) {
        admin = kyr_api3_conformance::freshAdminConnection(arguments);
        ASSERT_TRUE(admin->isConnected());
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
        previousLevels = catalog->getAccessLevels();
        auto levels = makeList<AccessLevel>();
        levels->push_back(boost::make_shared<AccessLevel>(AccessLevel{0, "public"}));
        catalog->setAccessLevels(levels);
        // The row found below is this form's read, not one an earlier test left running.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
    }
    void TearDown() override {
        kyr_api3_conformance::releaseHeldCalls();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        auto* catalog = Catalog::getInstance();
        catalog->setAccessLevels(previousLevels);
        catalog->setListOfTables(nullptr);
        catalog->dropConnections();
    }

    NetworkPtr admin;
    AccessLevelListPtr previousLevels;
    PrompterScope prompter;
};

class ExistingPropertyColumnsOverGrpcTest : public FormsOverStandIn, public ::testing::WithParamInterface<ExistingFormCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(connect({"--hold", "/KyrConstrainedAttributesService/list_columns_for_table"}));
    }
};

// The first read of the property's columns stopped: the form shows none of them, the late answer
// changes nothing; read again from the form, it shows what the property holds, as a first read
// that answers does.
TEST_P(ExistingPropertyColumnsOverGrpcTest, AStoppedFirstReadIsMadeAgainFromTheFormAndShowsThePropertysOwnColumns) {
    const ExistingFormCase& c = GetParam();
    {
        // The same form, answered at once: what the read must show.
        kyr_api3_conformance::releaseHeldCalls();
        ExistingForm answered = c.open();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
        ASSERT_EQ(answered.shown().toStdString(), c.expected.toStdString());
        kyr_api3_conformance::holdCallsAgain();
    }
    HeldCallWatchdog watchdog;
    ExistingForm form = c.open();
    form.dialog->show();
    EXPECT_FALSE(watchdog.released()) << "the form waited for the server";
    const QString before = form.shown();
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = runningTaskRow(QStringLiteral("Reading the columns of geo.lithology"))).isValid(); },
                        kWaitShowsWithinMs));
    EXPECT_FALSE(form.ok()->isEnabled()) << "OK could be pressed while the columns were read";
    TaskManager::getInstance()->InterruptTask(row);
    ASSERT_TRUE(waitFor([&] { return form.ok()->isEnabled(); }, kWaitClosesWithinMs)) << "Stop did not give the form back";
    EXPECT_FALSE(watchdog.released());
    EXPECT_EQ(form.shown().toStdString(), before.toStdString()) << "Stop changed the form";

    watchdog.release();
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(form.shown().toStdString(), before.toStdString()) << "the late answer changed the form";

    ASSERT_NO_FATAL_FAILURE(form.readAgain());
    EXPECT_TRUE(waitFor([&] { return form.shown() == c.expected; }, 20000))
        << "read again, the form shows " << form.shown().toStdString();
    EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
    EXPECT_TRUE(form.ok()->isEnabled());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExistingPropertyColumnsOverGrpcTest,
    ::testing::Values(
        // The property's columns chosen by name, in name order; the form shows no rows.
        ExistingFormCase{"EditProperty", openEditProperty, QStringLiteral("colour,name")},
        // The property's own columns in upper-case order, each with its alias (none: empty).
        ExistingFormCase{"ConstrainedObjectProperty", openConstrainedEditor,
                         QStringLiteral("geo.lithology:colour=Farbe,name=")}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused first read of "Edit Property" (its table is gone from the server): the form says so
// and offers the read again; the dialog's OK stays usable.
class EditPropertyRefusedReadOverGrpcTest : public FormsOverStandIn {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect({})); }
};

TEST_F(EditPropertyRefusedReadOverGrpcTest, ARefusedFirstReadIsToldAndOffersTheReadAgain) {
    {
        auto gone = lithology();
        gone->sourceTable = "geo.gone";
        for (auto& [name, column] : gone->sourceColumnDescs) column->tableName = "geo.gone";
        dia_addProperty dialog(nullptr, gone);
        dialog.show();
        ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }, 20000)) << "the refusal was not told";
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("The columns of the table geo.gone could not be read."));
        EXPECT_FALSE(prompter->messages[0].detailedText.isEmpty()) << "the server's text is not under the details";
        auto* again = dialog.findChild<QPushButton*>(QStringLiteral("btnReadColumns"));
        ASSERT_TRUE(again) << "the form offers no way to read the columns again";
        EXPECT_TRUE(again->isVisible());
        EXPECT_TRUE(again->isEnabled());
        EXPECT_TRUE(dialog.ButtonBox->button(QDialogButtonBox::Ok)->isEnabled());
        // Read again, it is refused again and told again.
        again->click();
        EXPECT_TRUE(waitFor([&] { return prompter->messages.size() == 2; }, 20000));
        EXPECT_TRUE(waitFor([&] { return again->isVisible() && again->isEnabled(); }, 20000));
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    }
}

// The designer's simplex colouring offers the names read for the node's features: each class's
// list once, a name contained in an earlier one left out.
TEST(SectionSimplexNamesOverGrpcTest, TheDesignerOffersTheSimplexPropertiesOfTheNodesFeatures) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "cores", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    for (const char* name : {"AVERAGE", "RAGE", "perm"})
        admin->AppendSimplexProperty(*cls, TableAttributeDesc(name, "", KYR::DataType::Double, 1, false, "", -1, -1), "");
    KYR::Id owner = KYR::kInvalidId;
    const auto owners = admin->GetOwners();
    for (const auto& o : *owners)
        if (o && !o->getIsGroup() && o->getName() == admin->getUserName()) owner = o->getId();
    Element e;
    e.name = "section_node";
    e.ownerId = owner;
    const auto element = admin->CreateElement(e, false);
    const auto link = admin->CreateLinkAdjacency(0, element->id, LinkTargetType::Element, owner, 0);
    for (const char* name : {"c1", "c2"}) {
        const auto feature = uploadPoints(*admin, *cls, name, {{1, 2, 3}});
        admin->CreateLinkAdjacency(link->linkId, feature->geometryId, LinkTargetType::Feature, owner, 0);
    }
    DiVaKey key;
    key.subtreeRootElement = long(link->linkId);
    key.csRootElement = 0;
    key.csRootScale = -1;
    EXPECT_EQ(ResolveSimplexPropertiesAsync::readNames(admin, key), (QStringList{"AVERAGE", "perm"}));

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    {
        PrompterScope prompter;
        GetSliceParameterDataWidget page;
        page.setDiVaKey(key);
        page.show();
        page.radioButton_simplexColor->setChecked(true);
        EXPECT_TRUE(waitFor([&] { return page.comboBox_coloredProperty->count() == 2; }, 20000));
        QStringList offered;
        for (int i = 0; i < page.comboBox_coloredProperty->count(); ++i) offered << page.comboBox_coloredProperty->itemText(i);
        EXPECT_EQ(offered, (QStringList{"AVERAGE", "perm"}));
        EXPECT_TRUE(page.radioButton_simplexColor->isChecked());
        EXPECT_TRUE(page.radioButton_simplexColor->isEnabled());
        EXPECT_TRUE(prompter->messages.empty());
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    }
    catalog->dropConnections();
}

}  // namespace
