// The models of stored colour maps and themes: listing, lazy fetches, local work and its marks,
// name checks, the built-in "[Native]" entry and the current theme.

#include "kyr_gui/colors/color_models.h"

#include "color_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <QFont>
#include <QSignalSpy>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using KYR::kInvalidId;
using KYR::ClientGUI::testing::ColorServer;
using KYR::ClientGUI::testing::thrownMessage;

// Helpers that store records straight through the admin connection, so the models meet them as
// data already on the server.
struct Server : ColorServer {
    Server() : ColorServer(Alone) {}
    Id map(const std::string& name) {
        // Two segments and an empty list of discrete values make this a continuous map.
        return admin->CreateColorMap(name, {{0, {1, 0, 0}, "low"}, {1, {0, 0, 1}, "high"}}, {}, "*", ACCESS_READ, false);
    }
    Id theme(const std::string& label) {
        DynamicColorScalePtr scale(new DynamicDiscreteScale());
        scale->setLabel(label);
        scale->setRegEx("rock");
        admin->CreateUpdateDynamicColorScale(scale);
        // The id is looked up by label after storing. The first match wins, so a test must use
        // distinct labels; a label that is not listed gives kInvalidId.
        const auto scales = admin->ListDynamicColorScales();
        for (const auto& listed : *scales)
            if (listed->getLabel() == label) return listed->id;
        return kInvalidId;
    }
};

QStringList rowTexts(const QStandardItemModel& model) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) texts << model.item(row)->text();
    return texts;
}

// Covers the two stages of loading: a refresh brings names and ids, and a map's content comes with
// the first getMap.
TEST(ColorMapModelTest, ListsFetchesLazilyAndRefusesBadConnections) {
    Server s;
    const Id a = s.map("alpha");
    s.map("beta");
    ColorMapModel model;
    // This model has never had a connection, so a null pointer is refused. After a successful
    // refresh, null means the connection used before, as the last check shows.
    EXPECT_EQ(thrownMessage([&] { model.refreshFromNetwork(nullptr); }), "Bad connection pointer.");
    auto offline = s.server->connection("admin", "admin");
    EXPECT_EQ(thrownMessage([&] { model.refreshFromNetwork(offline); }), "Not connected.");

    model.refreshFromNetwork(s.admin);
    EXPECT_EQ(rowTexts(model), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(model.getMapId(0), a);
    EXPECT_EQ(model.data(model.index(0, 0), kRecordIdRole).toInt(), int(a));
    // Listing and reading ids must not fetch any content.
    EXPECT_EQ(s.server->callCount("GetColorMap"), 0);
    // The root has nothing to fetch; a row does until its map has been loaded.
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
    EXPECT_TRUE(model.canFetchMore(model.index(0, 0)));

    auto map = model.getMap(model.index(0, 0));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getType(), CONTINUOUS_COLORMAP);
    EXPECT_EQ(boost::dynamic_pointer_cast<ContinuousColorMap>(map)->segments.size(), 2u);
    EXPECT_EQ(model.getMap(model.index(0, 0)), map);  // fetched once
    EXPECT_EQ(s.server->callCount("GetColorMap"), 1);
    // Italic marks local work, and fetching a map does not count as a change.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(model.getMapById(a), map);
    EXPECT_EQ(thrownMessage([&] { model.getMapById(999); }), "Invalid map id");
    EXPECT_EQ(thrownMessage([&] { model.getMapId(5); }), "Invalid row.");

    // A failed fetch is logged, and getMap reports it.
    s.server->failNextWith<ex::KYRRuntimeException>("GetColorMap", "broken");
    // Row 1 has not been fetched yet, so this call must go to the server and meets the prepared
    // failure. Row 0 would be answered from the model.
    EXPECT_EQ(thrownMessage([&] { model.getMap(model.index(1, 0)); }),
              "Getting map failed. Map wasn't fetched or fetching failed.");

    s.server->failNextWith<ex::KYRRuntimeException>("ListColorMaps", "down");
    // Null now falls back on the stored connection, so the error comes from the listing call and
    // not from the pointer check. rfind from position 0 tests only the start of the message.
    EXPECT_EQ(thrownMessage([&] { model.refreshFromNetwork(nullptr); }).rfind("ListColorMaps failed. Message: ", 0), 0u);
}

TEST(ColorMapModelTest, LocalWorkIsMarkedListedInNameOrderAndDiscarded) {
    Server s;
    const Id listed = s.map("listed");
    ColorMapModel model;
    model.refreshFromNetwork(s.admin);
    EXPECT_FALSE(model.hasChanges());

    // New maps are appended after the listed one: b is row 1, B row 2 and a row 3. The names b and
    // B differ in case and so do not clash.
    auto b = model.createNewMap("b", CONTINUOUS_COLORMAP);
    auto upperB = model.createNewMap("B", DISCRETE_COLORMAP);
    auto a = model.createNewMap("a", CONTINUOUS_COLORMAP);
    EXPECT_EQ(upperB->getType(), DISCRETE_COLORMAP);
    EXPECT_EQ(b->id, kInvalidId);
    EXPECT_EQ(model.getMapId(1), kInvalidId);
    EXPECT_EQ(model.getMapById(kInvalidId), b);  // the first new row
    EXPECT_TRUE(model.data(model.index(1, 0), Qt::FontRole).value<QFont>().italic());
    auto changed = model.getChangedMaps();
    ASSERT_EQ(changed->size(), 3u);
    // Changed maps come in byte order of their names, not in order of creation: B is 66, a is 97
    // and b is 98.
    EXPECT_EQ((*changed)[0], upperB);
    EXPECT_EQ((*changed)[1], a);
    EXPECT_EQ((*changed)[2], b);

    struct Case {
        QString name;
        std::string message;
    } cases[] = {
        {"", "A map name can not be an empty string"},
        {"listed", "A map with this name already exists"},
        {"a", "A map with this name already exists"},  // a local map has it already
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownMessage([&] { model.createNewMap(c.name, CONTINUOUS_COLORMAP); }), c.message) << c.name.toStdString();
    }
    EXPECT_EQ(thrownMessage([&] { model.addNewMap(nullptr); }), "Map is nullptr");
    // Refused names and the null map left no row behind: one listed map and three new ones.
    EXPECT_EQ(model.rowCount(), 4);

    // The second argument is the id of a map to leave out of the comparison. No map here has the
    // id -2, so nothing is left out.
    EXPECT_TRUE(model.mapExists("listed", -2));
    EXPECT_FALSE(model.mapExists("listed", listed));  // never conflicts with itself
    EXPECT_FALSE(model.mapExists("LISTED", -2));      // exact bytes
    EXPECT_FALSE(model.mapExists("a", -2));           // only listed maps
    // Unlike mapExists, nameInUse also counts maps that exist only in the model.
    EXPECT_TRUE(model.nameInUse("a", -2));

    // The listed map must be fetched before it is renamed or deleted.
    EXPECT_EQ(thrownMessage([&] { model.setDeleted(model.index(0, 0)); }), "Invalid index.");
    auto stored = model.getMap(model.index(0, 0));
    model.setDeleted(model.index(0, 0));
    // A deleted map keeps its row, drawn in faint black with an alpha of 50 out of 255.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 0, 50));
    ASSERT_EQ(model.getDeletedMaps()->size(), 1u);
    model.setChanged(stored);  // stays deleted
    EXPECT_EQ(model.getDeletedMaps()->size(), 1u);
    // Renaming takes the deletion back, which setChanged alone did not. The map moves to the
    // changed ones, making four with the three new maps.
    model.renameMap(model.index(0, 0), "renamed");  // changed again, under the new name
    EXPECT_EQ(model.getDeletedMaps()->size(), 0u);
    EXPECT_EQ(model.item(0)->text(), "renamed");
    // The rename is written into the same object that getMap handed out.
    EXPECT_EQ(stored->name, "renamed");
    EXPECT_EQ(model.getChangedMaps()->size(), 4u);

    // Discarding removes the new rows and restores the listed name. The object held in stored was
    // renamed, so the model must fetch a fresh one instead of returning it.
    model.discardChanges();
    EXPECT_EQ(rowTexts(model), (QStringList{"listed"}));
    EXPECT_FALSE(model.hasChanges());
    EXPECT_EQ(model.getMap(model.index(0, 0))->name, "listed");  // fetched anew
}

// Plays the end of an apply job without running one: the test itself reports which names were
// stored or dropped.
TEST(ColorMapModelTest, StoredRecordsLoseTheirMarksAndTakeTheirIds) {
    Server s;
    ColorMapModel model;
    model.refreshFromNetwork(s.admin);
    model.createNewMap("one", CONTINUOUS_COLORMAP);
    model.createNewMap("two", CONTINUOUS_COLORMAP);
    // The record is found by name, since new maps all share kInvalidId. It takes the id 41 and
    // leaves the changed list, while "two" stays in it.
    model.markStored("one", 41);
    EXPECT_EQ(model.getMapId(0), 41);
    ASSERT_EQ(model.getChangedMaps()->size(), 1u);
    EXPECT_EQ(model.getChangedMaps()->front()->name, "two");
    // Dropping removes the row altogether, even for a map that was never stored.
    model.markDropped("two");
    EXPECT_EQ(rowTexts(model), (QStringList{"one"}));
}

// The built-in entry lives only in the model: it holds position 0, and the server is never asked
// for it.
TEST(ThemesModelTest, TheBuiltInEntryComesFirstOnceAndIsNeverFetched) {
    Server s;
    s.theme("t1");
    s.theme("t2");
    const Id t3 = s.theme("t3");
    ThemesModel model;
    model.refreshFromNetwork(s.admin);
    EXPECT_EQ(rowTexts(model), (QStringList{"[Native]", "t1", "t2", "t3"}));
    EXPECT_EQ(model.themeCount(), 4);
    EXPECT_EQ(model.getMapId(0), ThemesModel::DefaultThemeId);
    EXPECT_FALSE(model.canFetchMore(model.index(0, 0)));
    EXPECT_EQ(model.getMap(model.index(0, 0)), model.getThemeByPosition(0));
    EXPECT_EQ(model.getThemeById(-2)->getLabel(), "[Native]");
    // All the reads of the built-in entry above were answered without a fetch.
    EXPECT_EQ(s.server->callCount("GetDynamicColorScale"), 0);
    // The built-in entry can be neither deleted nor renamed; it is refused with the same message
    // as a map not yet fetched.
    EXPECT_EQ(thrownMessage([&] { model.setDeleted(model.index(0, 0)); }), "Invalid index.");
    EXPECT_EQ(thrownMessage([&] { model.renameMap(model.index(0, 0), "x"); }), "Invalid index.");
    EXPECT_EQ(model.getThemeById(t3)->getRegEx(), "rock");
    EXPECT_EQ(thrownMessage([&] { model.getThemeById(12345); }), "Could not find theme with id: 12345");

    model.discardChanges();
    // Discarding must not add a second built-in entry: three stored themes and one built-in still
    // make four rows.
    EXPECT_EQ(model.rowCount(), 4);

    // A listed "[Native]" gets no second one; one of other letter case does.
    auto list = boost::make_shared<std::vector<DynamicColorScalePtr>>();
    list->push_back(DynamicColorScalePtr(new DynamicContinousScale()));
    list->back()->setLabel("[native]");
    model.setColorMapList(list);
    EXPECT_EQ(rowTexts(model), (QStringList{"[Native]", "[native]"}));
    // setColorMapList put the built-in entry at the front of this very list. Erasing it leaves the
    // "[native]" scale, which then gets the exact built-in name, so no other entry is added.
    list->erase(list->begin());
    list->front()->setLabel("[Native]");
    model.setColorMapList(list);
    EXPECT_EQ(rowTexts(model), (QStringList{"[Native]"}));
}

TEST(ThemesModelTest, NewScalesAreCheckedAndRenamedLocally) {
    Server s;
    s.theme("t1");
    ThemesModel model;
    model.refreshFromNetwork(s.admin);
    struct Case {
        QString name;
        std::string message;
    } cases[] = {
        {"", "A map name can not be an empty string."},
        {"[Native]", "A map with this name already exists."},
        {"t1", "A map with this name already exists."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownMessage([&] { model.createNewMap(c.name, DYNAMIC_CONTINUOUS); }), c.message);
    EXPECT_EQ(model.rowCount(), 2);
    auto fresh = model.createNewMap("fresh", DYNAMIC_DISCRETE);
    EXPECT_EQ(fresh->getType(), DYNAMIC_DISCRETE);
    // Names must be unique across both kinds: a continuous scale cannot take the name of a
    // discrete one.
    EXPECT_EQ(thrownMessage([&] { model.createNewMap("fresh", DYNAMIC_CONTINUOUS); }),
              "A map with this name already exists.");
    // The theme has to be fetched first, as only a loaded record can be renamed.
    model.getMap(model.index(1, 0));
    model.renameMap(model.index(1, 0), "t1 renamed");
    auto changed = model.getChangedMaps();
    ASSERT_EQ(changed->size(), 2u);
    // In name order "fresh" comes before "t1 renamed", so the renamed theme is second.
    EXPECT_EQ((*changed)[1]->getLabel(), "t1 renamed");
    EXPECT_EQ(model.item(1)->text(), "t1 renamed");
}

TEST(ThemesModelTest, TheCurrentPositionFetchesOnceSignalsAndSurvivesRefreshes) {
    Server s;
    s.theme("t1");
    const Id t2 = s.theme("t2");
    ThemesModel model;
    model.refreshFromNetwork(s.admin);
    QSignalSpy changed(&model, &ThemesModel::CurrentThemeChanged);
    // Setting the position that is already current gives no signal.
    model.setCurrentThemePosition(0);
    EXPECT_EQ(changed.count(), 0);
    model.setCurrentThemePosition(2);
    // The signal for an unfetched theme is checked only after the server's answers have been taken
    // in.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().toInt(), 2);
    EXPECT_EQ(s.server->callCount("GetDynamicColorScale"), 1);
    EXPECT_EQ(model.getThemeFetchedByPosition(2)->id, t2);
    // The theme was loaded when it became current, so asking for it again costs no second call.
    EXPECT_EQ(s.server->callCount("GetDynamicColorScale"), 1);
    model.setCurrentThemePosition(0);
    EXPECT_EQ(s.server->callCount("GetDynamicColorScale"), 1);
    // Positions run from 0 to 2 here, so the count of 3 is the first one out of range. The refused
    // call leaves the current position at 0.
    EXPECT_THROW(model.setCurrentThemePosition(model.themeCount()), std::out_of_range);
    EXPECT_EQ(model.getCurrentTheme(), 0);

    model.setCurrentThemePosition(2);
    s.admin->DropDynamicColorScale(t2);
    model.refreshFromNetwork(nullptr);  // over the stored connection
    EXPECT_EQ(model.themeCount(), 2);
    // A refresh leaves the current position as the plain number it was: still 2, while the list
    // now holds positions 0 and 1.
    EXPECT_EQ(model.getCurrentTheme(), 2);
}

}  // namespace
