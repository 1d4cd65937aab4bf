// Choosing definitions for export and import: validation of each definition against the server,
// its status, the context menu's suggestions and the repairs.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/serializer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QTableWidget>
#include <QTextEdit>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

namespace {

// Stands in for a server with one user, her group, one table, one SRS and one feature class, and
// loads the Catalog singleton from it. The tests declare it before their widgets, so it is
// destroyed after them, and the catalog stays filled while a widget lives.
struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> alice;
    KYR::Geometry::SRSItemDescPtr wgs;
    // Order matters: the user must exist before the group that lists her and before the connection
    // that logs in as her, and the SRS is inserted before ListAllSRS() fills the catalog.
    Server() {
        server->addUser("alice", "secret");
        server->addGroup("geology", {"alice"});
        alice = server->connection("alice", "secret");
        alice->connect();
        TableDescription table;
        table.schema = "public";
        table.tableName = "formations";
        table.fullTableName = "public.formations";
        table.keyType = KYR::DataType::Int64;
        server->addTable(table, {ColumnDescription("id", KYR::DataType::Int64), ColumnDescription("name", KYR::DataType::Text)});
        KYR::Geometry::SRSItemDesc w;
        w.name = "WGS 84";
        w.codeType = "EPSG";
        w.codeValue = "4326";
        w.wkt = "GEOGCS[]";
        wgs = alice->InsertSRS(w);
        FeatureClassDetailedDesc wells;
        wells.name = "wells";
        // The class belongs to the first owner the connection reports. The tests rely on that
        // being alice, since a definition "alice.wells" has to collide with it.
        wells.owner = alice->GetOwners()->front();
        alice->CreateFeatureClass(wells);
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(alice);
        catalog->setAccessibleOwnerList(alice->GetOwners());
        catalog->setCompleteOwnerList(alice->GetAllOwners());
        catalog->setSrsList(alice->ListAllSRS());
        catalog->resetFeatureModel();
        // Takes in the answers still pending from the catalog setup, so that later calls in a test
        // wait for their own.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    // The catalog is a singleton and outlives the test. Dropping the connections and clearing
    // these lists keeps this server's objects from reaching the next test.
    ~Server() {
        auto* catalog = Catalog::getInstance();
        catalog->dropConnections();
        catalog->setSrsList(nullptr);
        catalog->setAccessibleOwnerList(nullptr);
    }
};

// Builds a bare definition: no SRS, no properties and no geometry type are set, so a test adds
// just the one trait it wants to examine.
FeatureClassDetailedDescPtr definition(const std::string& name, OwnerPtr owner) {
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = name;
    d->owner = std::move(owner);
    return d;
}

// The owner has the invalid id and is known by type and name alone. "alice.fine" still validates
// with it, so the id is not what decides whether an owner exists.
OwnerPtr user(const std::string& name) { return OwnerPtr(new Owner(KYR::kInvalidId, Owner::USER, name)); }

// A property whose values are tied to a column of another table. Passing an unknown table or an
// unknown column yields two different issues with different suggested repairs.
ObjectPropertyDescPtr constrained(const std::string& table, const std::string& column) {
    ConstrainedObjectPropertyDescPtr p(new ConstrainedObjectPropertyDesc);
    p->name = "unit";
    p->type = KYR::DataType::Int64;
    p->sourceTable = table;
    p->sourceColumns = {column};
    return p;
}

// Finds an item by its displayed full name, null if there is none. The first match wins, so it
// cannot tell two items with equal names apart, and after a rename the new name must be used.
QListWidgetItem* itemNamed(SelectFeatureClassDetailedDescWidget* w, const QString& text) {
    for (int row = 0; row < w->featureClassList->count(); ++row)
        if (w->featureClassList->item(row)->text() == text) return w->featureClassList->item(row);
    return nullptr;
}

bool checkable(QListWidgetItem* item) { return item->flags() & Qt::ItemIsUserCheckable; }

}  // namespace

TEST(FcdImportTest, EachIssueKindIsExplainedGrayedAndOffersItsRepairs) {
    Server s;
    PrompterScope prompts;
    auto list = makeList<FeatureClassDetailedDesc>();
    list->push_back(definition("fine", user("alice")));
    // No user of this name was added to the server, so the owner itself is the issue.
    list->push_back(definition("lost", user("nobody")));
    list->push_back(definition("shared", OwnerPtr(new Group(KYR::kInvalidId, "strangers"))));
    // The fixture already created "wells" for alice, so this one collides by name.
    list->push_back(definition("wells", user("alice")));
    auto srs = definition("projected", user("alice"));
    // The fixture inserts a single SRS, and the reference 999 is expected not to match it.
    srs->setSrsRef(KYR::Geometry::KYRSRSRef(999));
    list->push_back(srs);
    auto table = definition("tabled", user("alice"));
    // Here the table is unknown to the server. In "columned" below the table exists with the
    // columns "id" and "name", so only the column is at fault.
    table->objectProperties["unit"] = constrained("nowhere.units", "id");
    list->push_back(table);
    auto column = definition("columned", user("alice"));
    column->objectProperties["unit"] = constrained("public.formations", "missing");
    list->push_back(column);
    // A null entry must be skipped without a crash: eight entries go in and seven items are
    // expected.
    list->push_back(FeatureClassDetailedDescPtr());

    SelectFeatureClassDetailedDescDialog dialog;
    dialog.setStandardHint(SelectFeatureClassDetailedDescDialog::HintImport);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import Feature Classes from fcdxml"));
    auto* w = dialog.mainwidget();
    w->setFeatureClassDetailedDescs(list);
    EXPECT_EQ(w->featureClassList->count(), 7);
    // Sorted by full name.
    EXPECT_EQ(w->featureClassList->item(0)->text(), QStringLiteral("alice.columned"));
    // Export mode: the tool tip starts with the table.
    EXPECT_TRUE(itemNamed(w, "alice.fine")->toolTip().startsWith(QStringLiteral("<p><table><tr>")));
    // Switches the list from plain display to import checks. From here on the tool tips carry a
    // status, and an item's flags and colour follow its validity.
    w->validateForInsert();

    struct Case {
        QString item;
        QString status;  // a part of the status paragraph
        QStringList menuHead;
    };
    // Each row gives the displayed name, a fragment of the status and the first menu entries.
    // Repairs that fit the issue come first with the prefix "Suggest:", and the ordinary entries
    // follow.
    const Case cases[] = {
        {"alice.fine", "This class can be imported.", {"Rename Class ...", "Change Owner ..."}},
        {"nobody.lost", "Owner does not exist.", {"Suggest: Change Owner", "Suggest: Change ClassName", "Unset SRS ..."}},
        {"strangers.shared", "add the current user to group \"strangers\"", {"Suggest: Change Owner"}},
        {"alice.wells",
         "A Feature Class with name \"wells\" already exist.",
         {"Suggest: Change ClassName", "Change Owner ...", "Unset SRS ...", "Choose SRS from list ...",
          "Remove Constrained Properties ...", "Remove Cross Database Link ..."}},
        {"alice.projected",
         "The referenced SRS \"999\" does not exist.",
         {"Suggest: Choose SRS from list ...", "Suggest: Unset SRS", "Rename Class ...", "Change Owner ...",
          "Remove Constrained Properties ...", "Remove Cross Database Link ..."}},
        {"alice.tabled", "linked table \"nowhere.units\" is not accessible", {"Suggest: Remove Cross Database Link"}},
        {"alice.columned", "referenced column \"missing\" is not present", {"Suggest: Drop Constrained Object Properties"}},
    };
    for (const auto& c : cases) {
        auto* item = itemNamed(w, c.item);
        ASSERT_TRUE(item) << c.item.toStdString();
        const bool valid = c.item == QLatin1String("alice.fine");
        // Validity depends on what the server replies, so the pending answers are taken in before
        // the item's state is read.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(w->itemIsValidForInsert(item), valid) << c.item.toStdString();
        EXPECT_EQ(checkable(item), valid) << c.item.toStdString();
        EXPECT_TRUE(item->toolTip().contains(c.status)) << item->toolTip().toStdString();
        EXPECT_EQ(item->toolTip().contains(QStringLiteral("color:red")), !valid);
        // An invalid item is drawn in the palette's disabled text colour, not in a fixed gray, so
        // the expectation holds under any colour scheme.
        EXPECT_EQ(item->foreground().color(),
                  QApplication::palette().color(valid ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        const QStringList menu = w->menuEntries(item);
        // Compares only as many entries as the case lists: two for "alice.fine", six for
        // "alice.wells".
        EXPECT_EQ(menu.mid(0, c.menuHead.size()), c.menuHead) << menu.join('|').toStdString();
    }
    // Completes the case above, which compared just the first two entries of the valid class's
    // menu.
    EXPECT_EQ(w->menuEntries(itemNamed(w, "alice.fine")).size(), 6);
    // Makes the colliding class current, because the screenshot checks below look for the cell at
    // the current index.
    w->featureClassList->setCurrentItem(itemNamed(w, "alice.wells"));
    dialog.resize(800, 500);
    const QImage image = dialog.grab().toImage();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/fcdxml_import_dialog.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(image, dialog, *w->featureClassList, w->featureClassList->currentIndex(), "alice.wells"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(image, dialog, *w->featureClassList, w->featureClassList->currentIndex(), "alice.wells"));
    // A suggested rename takes the place of the ordinary entry; the menu must not offer both.
    EXPECT_FALSE(w->menuEntries(itemNamed(w, "alice.wells")).contains(QStringLiteral("Rename Class ...")));

    // Select All checks what may be checked and highlights the rest; the box shows unchecked.
    w->checkBox_selectAll->setCheckState(Qt::Checked);
    EXPECT_EQ(itemNamed(w, "alice.fine")->checkState(), Qt::Checked);
    EXPECT_EQ(w->checkBox_selectAll->checkState(), Qt::Unchecked);
    // Seven items less the one valid class leaves six highlighted, which are the ones that could
    // not be checked.
    EXPECT_EQ(w->featureClassList->selectedItems().size(), 6);

    // Double clicks repair by the issue: the SRS goes without asking, constrained properties drop.
    prompts->answers = {QMessageBox::Ok, QMessageBox::Ok};
    w->ApplyResolveAction(itemNamed(w, "alice.projected"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The repaired item was validated again, so it counts as valid once the answers are in.
    EXPECT_TRUE(w->itemIsValidForInsert(itemNamed(w, "alice.projected")));
    // The test's own pointer shows the change: the widget edits the definitions it was given, not
    // copies of them.
    EXPECT_FALSE(srs->getSrsRef().isSet());
    w->ApplyResolveAction(itemNamed(w, "alice.tabled"));
    EXPECT_TRUE(table->objectProperties.empty());
    // Asserted and not merely expected, because the next lines index the messages.
    ASSERT_EQ(prompts->messages.size(), 2u);
    EXPECT_EQ(prompts->messages[0].text, QStringLiteral("SRS set to <No SRS> for class alice.projected."));
    EXPECT_EQ(prompts->messages[1].text, QStringLiteral("1 Properties dropped from class alice.tabled."));
    // A repair of a single item offers only OK. "No to All" appears when several items are
    // repaired, as the next test shows.
    EXPECT_EQ(prompts->messages[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // A rename repairs the class in use.
    prompts->textAnswers = {QStringLiteral("wells_imported")};
    w->ApplyResolveAction(itemNamed(w, "alice.wells"));
    ASSERT_EQ(prompts->texts.size(), 1u);
    // The rename prompt carries the current class name.
    EXPECT_EQ(prompts->texts[0].text, QStringLiteral("wells"));
    // The renamed class is checked again from the event loop.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(w->itemIsValidForInsert(itemNamed(w, "alice.wells_imported")));

    // A checked item renamed into a collision turns gray and is not created.
    auto* fine = itemNamed(w, "alice.fine");
    fine->setCheckState(Qt::Checked);
    // RenameContextClass(false) works on the context item alone, so that item has to be set first.
    // The other items highlighted by Select All are left out of the rename.
    w->setContextItem(fine);
    prompts->textAnswers = {QStringLiteral("wells_imported")};
    w->RenameContextClass(false);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Two items now read "alice.wells_imported" and this lookup returns the first of them. That is
    // why the next line asks for the context item, which is the one just renamed.
    fine = itemNamed(w, "alice.wells_imported");
    EXPECT_FALSE(w->itemIsValidForInsert(w->getContextItem()));
    auto selected = w->getSelected();
    // The item was checked before the rename, yet a class that became invalid must not be handed
    // over for creation.
    for (const auto& d : *selected) EXPECT_NE(d->getName(), "wells_imported");
}

TEST(FcdImportTest, RepairsOnSeveralItemsStopAtCancelAndNoToAll) {
    Server s;
    PrompterScope prompts;
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const char* name : {"a", "b", "c"}) {
        auto d = definition(name, user("alice"));
        // Gives the three classes an SRS the server knows, so that unsetting it has a visible
        // effect.
        d->setSrsRef(s.wgs->getRef());
        list->push_back(d);
    }
    SelectFeatureClassDetailedDescWidget w;
    w.setFeatureClassDetailedDescs(list);
    // Selects the rows in code. Called without an argument, the repairs below work on the selected
    // items and need no context item.
    auto selectAllRows = [&w] {
        for (int row = 0; row < w.featureClassList->count(); ++row) w.featureClassList->item(row)->setSelected(true);
    };
    // No to All at the first of three reports silences the other two; all three lose their SRS.
    selectAllRows();
    prompts->answers = {QMessageBox::NoToAll};
    w.UnsetSRSOfContextClass();
    // The report is silenced but the repair is not: one message, three classes changed.
    EXPECT_EQ(prompts->messages.size(), 1u);
    EXPECT_TRUE(prompts->messages[0].buttons & QMessageBox::NoToAll);
    for (const auto& d : *list) EXPECT_FALSE(d->getSrsRef().isSet());
    // Cancelling the second rename leaves the first renamed and the third untouched.
    selectAllRows();
    // The empty optional stands for Cancel. Class "a" becomes "a2", the prompt for "b" is
    // cancelled, and "c" is never asked about, so two answers are enough for three items.
    prompts->textAnswers = {QStringLiteral("a2"), std::nullopt};
    w.RenameContextClass();
    EXPECT_EQ((*list)[0]->getName(), "a2");
    EXPECT_EQ((*list)[1]->getName(), "b");
    EXPECT_EQ((*list)[2]->getName(), "c");
    // Choosing no SRS in the table dialog sets the empty SRS and says so.
    w.featureClassList->item(0)->setSelected(true);
    // Starts the count afresh, so that the single message expected below can only come from the
    // SRS choice.
    prompts->messages.clear();
    // Accepts the dialog without picking a row, which counts as choosing no SRS. The class lost
    // its SRS earlier in this test and the report still appears.
    prompts->dialogAnswers = {[](QDialog&) { return int(QDialog::Accepted); }};
    w.ChooseSRSForContextClass();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, QStringLiteral("SRS set to <No SRS> for class alice.a2."));
    // Without a context item, a single-item repair does nothing.
    w.setContextItem(nullptr);
    w.RemoveConstrainedPropertiesOfContextClass(false);
    // Still the one message from the SRS choice, so the call with no context item reported
    // nothing.
    EXPECT_EQ(prompts->messages.size(), 1u);
    // The owner change takes the chosen owner for the selected items.
    w.featureClassList->item(2)->setSelected(true);
    prompts->itemAnswers = {QStringLiteral("geology")};
    w.ChangeOwnerOfContextClass();
    ASSERT_EQ(prompts->items.size(), 1u);
    // Groups are offered as owners as well as users: "geology" is the group alice belongs to.
    EXPECT_TRUE(prompts->items[0].items.contains(QStringLiteral("geology")));
    // The full name is built from owner and class name, so the new owner shows up in it at once.
    EXPECT_EQ((*list)[2]->getFullName(), "geology.c");
}

TEST(FcdImportTest, ListsHandleNullAndEmptyInputAndDuplicatesCollide) {
    Server s;
    PrompterScope prompts;
    SelectFeatureClassDetailedDescWidget fresh;
    // A null list leaves the widget as it was, whereas the empty list further down clears it.
    fresh.setFeatureClassDetailedDescs(nullptr);
    EXPECT_EQ(fresh.featureClassList->count(), 3);  // the placeholders stay
    EXPECT_TRUE(fresh.getSelected()->empty());
    try {
        // A placeholder has no definition behind it, so the lookup throws instead of returning
        // null. ADD_FAILURE() catches the case where nothing is thrown.
        fresh.ItemToFeatureClass(fresh.featureClassList->item(0));
        ADD_FAILURE();
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Invalid model index.");
    }
    fresh.setFeatureClassDetailedDescs(makeList<FeatureClassDetailedDesc>());
    EXPECT_EQ(fresh.featureClassList->count(), 0);
    // With nothing loaded, validation tells the user so in one message.
    fresh.validateForInsert();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, QStringLiteral("No Feature Class Descriptions loaded.\n\nNothing to insert."));

    // Two equal definitions collide in the dialog.
    auto list = makeList<FeatureClassDetailedDesc>();
    // The server has no class "twin", so the collision can come only from the list itself, and it
    // marks both entries, not just the second.
    list->push_back(definition("twin", user("alice")));
    list->push_back(definition("twin", user("alice")));
    SelectFeatureClassDetailedDescWidget w;
    w.setFeatureClassDetailedDescs(list);
    w.validateForInsert();
    EXPECT_FALSE(w.itemIsValidForInsert(w.featureClassList->item(0)));
    EXPECT_FALSE(w.itemIsValidForInsert(w.featureClassList->item(1)));
    w.setContextItem(w.featureClassList->item(0));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompts->textAnswers = {QStringLiteral("twin2")};
    w.RenameContextClass(false);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Counts over both rows, so the result does not depend on which row holds the renamed class.
    int valid = 0;
    for (int row = 0; row < 2; ++row) valid += w.itemIsValidForInsert(w.featureClassList->item(row)) ? 1 : 0;
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(valid, 1);

    // A profile definition lists its kinds; a definition without SRS shows <None>.
    auto profile = definition("prof", user("alice"));
    // The geometry type and the kind belong together here: the tool tip is expected to list the
    // kinds of a profile.
    profile->setGeomtype(KYR::Geometry::GeometryTypes::Profile);
    auto kind = boost::make_shared<SubfeatureKind>();
    kind->name = "Horizon";
    profile->subfeatureKinds.push_back(kind);
    auto single = makeList<FeatureClassDetailedDesc>();
    single->push_back(profile);
    SelectFeatureClassDetailedDescDialog dialog;
    dialog.mainwidget()->setFeatureClassDetailedDescs(single);
    dialog.mainwidget()->validateForInsert();
    const QString tip = dialog.mainwidget()->featureClassList->item(0)->toolTip();
    // The kinds form a nested table with one row per kind. A definition without simplex properties
    // gets an italic "none" in place of such a table.
    EXPECT_TRUE(tip.contains(QStringLiteral("<tr><td><b>Subfeature Kinds</b>:</td><td><table><tr><td>Horizon</td></tr></table>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("<td><b>SRS</b>:</td><td><None></td>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("<td><b>Simplex Properties</b>:</td><td><i>none</i></td>")));
    dialog.mainwidget()->featureClassList->setCurrentRow(0);
    // Selecting the row fills the details pane. Plain text is compared because markup without any
    // words would come out empty.
    EXPECT_FALSE(dialog.mainwidget()->textEdit_details->toPlainText().isEmpty());
}
