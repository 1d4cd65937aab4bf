// The feature chooser's lock reads and preselections, the class table's selection of all classes
// and its inversion, and the area dialog's line features, while the stand-in holds the call each
// makes: a table of clicks walked by `walkHeldClick` (held_call_walk.h).

#include "held_call_walk.h"

#include "kyr_gui/download/area_selection_dialog.h"
#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"

#include "kyr_api-3/fake_network.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

constexpr char kListing[] = "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass";
constexpr char kLockRead[] = "/KyrStableLockApi/GetLockInfos";

/// What the seeding put on the stand-in: the class "held_wells" and its features "free" and
/// "taken" (locked).
FeatureClassDescPtr g_wells;
FeatureDescPtr g_free;
FeatureDescPtr g_taken;

void seedWells(HeldClickWindow& w) {
    g_wells = createClass(*w.admin, "held_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(g_wells);
    g_free = uploadPoints(*w.admin, *g_wells, "free", {{1, 2, 3}});
    g_taken = uploadPoints(*w.admin, *g_wells, "taken", {{4, 5, 6}});
    ASSERT_TRUE(g_free && g_taken);
    ASSERT_TRUE(w.admin->LockGeometry({g_taken->getGeometryId()}, "held"));
}

/// The line class "held_lines" with its one feature "ridge".
void seedLines(HeldClickWindow& w) { seedRidgeLines(*w.admin); }

FeatureDescModel* tree() { return Catalog::getInstance()->getFeatureModel(); }

const FeatureClassDesc* wellsClass() {
    const auto classes = tree()->GetFeatureClasses();
    for (const auto& cls : *classes)
        if (cls && cls->getName() == "held_wells") return tree()->FeatureClassById(cls->getId());
    return nullptr;
}

/// Loads the features of "held_wells" (not their locks) before the click.
void loadWells() {
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle() && wellsClass(); }, 20000));
    const auto* wells = wellsClass();
    bool loaded = false;
    tree()->fetchFeaturesThen({wells->getId()}, tree(), [&](const ServerAnswer& answer) { loaded = answer.ok(); });
    ASSERT_TRUE(waitFor([&] { return loaded && StandInMainWindow::idle(); }, 20000));
    ASSERT_FALSE(tree()->canFetchMore(tree()->FeatureClassToIndex(*wells)));
}

/// The chooser of the walk, over the window.
QPointer<FeatureSelectorCombobox> g_chooser;

void makeChooser(HeldClickWindow& w, bool unlockedOnly) {
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle() && wellsClass(); }, 20000));
    g_chooser = new FeatureSelectorCombobox(w.window.get());
    g_chooser->setWindowFlags(Qt::Window);
    g_chooser->setFilterUnlockedGeometries(unlockedOnly);
    g_chooser->show();
}

/// Chooses the owner that holds "held_wells", without a call.
void chooseWellsOwner() {
    auto& s = *g_chooser;
    for (int owner = 0; owner < s.comboBox_owner->count(); ++owner) {
        s.comboBox_owner->setCurrentIndex(owner);
        if (s.comboBox_featureClass->findText("held_wells") >= 0) return;
    }
    ADD_FAILURE() << "no owner lists held_wells";
}

QString comboState(const QComboBox& box) {
    return QStringLiteral("%1 of %2 [%3]").arg(box.currentText()).arg(box.count()).arg(box.isEnabled());
}

QString chooserState(HeldClickWindow&) {
    auto& s = *g_chooser;
    return comboState(*s.comboBox_owner) + QLatin1Char('|') + comboState(*s.comboBox_featureClass) + QLatin1Char('|') +
           comboState(*s.comboBox_feature);
}

/// The box of the class table's row.
int boxOf(HeldClickWindow& w, int row) {
    auto* box = qobject_cast<QCheckBox*>(w->tbl_featureList->cellWidget(row, 0));
    return box ? int(box->checkState()) : -1;
}

/// The checked features and classes of the data tree, and the boxes of the class table.
QString selectionState(HeldClickWindow& w) {
    QString boxes;
    for (int row = 0; row < w->tbl_featureList->rowCount(); ++row) boxes += QString::number(boxOf(w, row));
    return QStringLiteral("features %1, classes %2, boxes %3")
        .arg(tree()->GetCheckedFeatures()->size())
        .arg(tree()->GetCheckedClasses()->size())
        .arg(boxes);
}

/// Both classes checked, with both features of "held_wells" (the class table shows a class
/// without features unchecked).
bool allChecked(HeldClickWindow& w) {
    return selectionState(w).startsWith(QStringLiteral("features 2, classes 2, boxes ")) &&
           selectionState(w).contains(QString::number(int(Qt::Checked)));
}

/// The area dialog of the walk, over the window.
QPointer<dia_getCoords> g_area;

std::vector<HeldClick> clicks() {
    std::vector<HeldClick> rows;
    {
        // The filter of unlocked features needs the locks of the chosen class's features.
        HeldClick c{"ChooseAClassWhoseLocksAreRead", kLockRead, QStringLiteral("Reading the locks of the features of")};
        c.seed = seedWells;
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(loadWells());
            ASSERT_NO_FATAL_FAILURE(makeChooser(w, true));
            ASSERT_NO_FATAL_FAILURE(chooseWellsOwner());
        };
        c.click = [](HeldClickWindow&) {
            g_chooser->comboBox_featureClass->setCurrentIndex(g_chooser->comboBox_featureClass->findText("held_wells"));
        };
        c.control = [](HeldClickWindow&) -> QObject* { return g_chooser->comboBox_featureClass; };
        c.state = chooserState;
        c.done = [](HeldClickWindow&) {
            auto& s = *g_chooser;
            return s.comboBox_feature->isEnabled() && s.comboBox_feature->findText("free") >= 0 &&
                   s.comboBox_feature->findText("taken") < 0;
        };
        rows.push_back(c);
    }
    {
        // A preselected feature (as the upload's lock dialog makes it) is judged by its locks.
        HeldClick c{"PreselectAFeatureWhoseLocksAreRead", kLockRead, QStringLiteral("Reading the locks of the features of")};
        c.seed = seedWells;
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(loadWells());
            ASSERT_NO_FATAL_FAILURE(makeChooser(w, true));
        };
        c.click = [](HeldClickWindow&) { g_chooser->setFeature(*g_free, false); };
        c.control = [](HeldClickWindow&) -> QObject* { return g_chooser->comboBox_owner; };
        c.state = chooserState;
        c.done = [](HeldClickWindow&) {
            return g_chooser->comboBox_feature->isEnabled() && g_chooser->comboBox_feature->currentText() == "free" &&
                   g_chooser->getFeature() && g_chooser->getFeature()->getGeometryId() == g_free->getGeometryId();
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"PreselectAFeatureOfAnUnloadedClass", kListing, QStringLiteral("Loading the features of")};
        c.seed = seedWells;
        c.prepare = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(makeChooser(w, false)); };
        c.click = [](HeldClickWindow&) { g_chooser->setFeature(*g_taken, false); };
        c.control = [](HeldClickWindow&) -> QObject* { return g_chooser->comboBox_owner; };
        c.state = chooserState;
        c.done = [](HeldClickWindow&) {
            return g_chooser->comboBox_feature->isEnabled() && g_chooser->comboBox_feature->currentText() == "taken";
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"SelectAllClasses", kListing, QStringLiteral("Loading the features of")};
        c.seed = seedWells;
        c.click = [](HeldClickWindow& w) { w->action_selectAllFeatureClasses->trigger(); };
        c.state = selectionState;
        c.done = allChecked;
        rows.push_back(c);
    }
    {
        HeldClick c{"InvertTheSelectionOfClasses", kListing, QStringLiteral("Loading the features of")};
        c.seed = seedWells;
        c.click = [](HeldClickWindow& w) { w->action_invertFeatureClassSelection->trigger(); };
        c.state = selectionState;
        c.done = allChecked;
        rows.push_back(c);
    }
    {
        // The query panel without an active filter offers to select every feature.
        HeldClick c{"SelectAllFromTheQueryPanel", kListing, QStringLiteral("Loading the features of")};
        c.seed = seedWells;
        c.click = [](HeldClickWindow& w) {
            w.prompter->answers.push_back(QMessageBox::Yes);
            w->queryWidget->pushButtonFilter->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return w->queryWidget->pushButtonFilter; };
        c.state = selectionState;
        c.done = allChecked;
        rows.push_back(c);
    }
    {
        // The dialog opens at once; the line classes not loaded yet are loaded once it shows.
        HeldClick c{"AreaDialogListsTheLineFeatures", kListing, QStringLiteral("Loading the features of")};
        c.seed = seedLines;
        c.click = [](HeldClickWindow& w) {
            delete g_area.data();
            g_area = new dia_getCoords(w.window.get());
            g_area->setModal(false);
            g_area->show();
        };
        c.control = [](HeldClickWindow&) -> QObject* { return g_area->comboBox_polygonFeature; };
        c.state = [](HeldClickWindow&) {
            return g_area ? QStringLiteral("%1 [%2]").arg(g_area->comboBox_polygonFeature->count()).arg(g_area->comboBox_polygonFeature->isEnabled())
                          : QStringLiteral("0 [1]");
        };
        c.done = [](HeldClickWindow&) {
            return g_area && g_area->comboBox_polygonFeature->isEnabled() &&
                   g_area->comboBox_polygonFeature->findText("held_lines.ridge", Qt::MatchEndsWith) >= 0;
        };
        rows.push_back(c);
    }
    {
        // The query panel's attribute filter reads the class's values in the blocking "Task"
        // window; stopped, it leaves the selection as it was and tells of no failure.
        HeldClick c{"AttributeFilterFromTheQueryPanel", "/KyrFeatureApi/get_feature_attribute_values_of_feature_class",
                    QStringLiteral("Apply Attribute Filter")};
        c.close = CloseWait::WindowStop;
        c.blocking = true;
        c.seed = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(seedWells(w));
            const auto depth = w.admin->AppendObjectProperty(
                *g_wells, TableAttributeDesc("depth", "", KYR::DataType::Int64, 1, false, "", -1, -1), "");
            ASSERT_TRUE(depth);
            ObjectPropertyValues values;
            values[g_free->getId()]["depth"] = boost::make_shared<TableAttributeVal>(depth, boost::any(std::int64_t(50)));
            w.admin->UpdateObjectPropertyValues(*g_wells, values);
        };
        c.prepare = [](HeldClickWindow&) { ASSERT_NO_FATAL_FAILURE(loadWells()); };
        c.click = [](HeldClickWindow& w) {
            w->queryWidget->attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::Less, 100}});
            w->queryWidget->pushButtonFilter->click();
        };
        c.state = selectionState;
        c.done = [](HeldClickWindow& w) {
            return StandInMainWindow::idle() && selectionState(w).startsWith(QStringLiteral("features 1,"));
        };
        rows.push_back(c);
    }
    {
        // A feature whose attributes the browser's OK wrote is read again (the apply job's
        // change signal, queued to the tree), in the blocking "Task" window; stopped, the tree
        // keeps the row it showed.
        HeldClick c{"ReloadingAFeatureAfterItsEdit", "/KyrStableFeatureApi/GetFeatureDescription",
                    QStringLiteral("Reloading the feature free")};
        c.close = CloseWait::WindowStop;
        c.blocking = true;
        c.seed = seedWells;
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(loadWells());
            // Locked elsewhere meanwhile: the record read again says so.
            ASSERT_TRUE(w.admin->LockGeometry({g_free->getGeometryId()}, "elsewhere"));
        };
        c.click = [](HeldClickWindow&) {
            tree()->ReloadFeature(long(g_free->getGeometryId()));
        };
        c.state = [](HeldClickWindow&) {
            const auto item = tree()->GetFeatureDescByGeometryId(long(g_free->getGeometryId()));
            return item ? QStringLiteral("lock state %1").arg(int(item->feature->lockState)) : QStringLiteral("no row");
        };
        c.done = [](HeldClickWindow&) {
            const auto item = tree()->GetFeatureDescByGeometryId(long(g_free->getGeometryId()));
            return StandInMainWindow::idle() && item && item->feature->lockState != LOCK_NONE;
        };
        rows.push_back(c);
    }
    return rows;
}

class FeatureChoiceHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(FeatureChoiceHeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheClicksCallAndClosingTheWaitGivesItBack) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, FeatureChoiceHeldClickTest, ::testing::ValuesIn(clicks()),
                         [](const auto& info) { return std::string(info.param.name); });

/// The catalog over an in-memory server that holds admin's class "wells" with "w1" and "w2".
struct InMemoryWells {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> admin = server->connection("admin", "admin");
    OwnerPtr owner;
    FeatureClassDescPtr wells;
    FeatureDescPtr w1, w2;

    InMemoryWells() {
        admin->connect();
        const auto owners = admin->GetOwners();
        for (const auto& o : *owners)
            if (o && o->getName() == "admin") owner = o;
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = owner;
        def.setGeomtype(G::GeometryTypes::PointSet);
        wells = admin->CreateFeatureClass(def);
        w1 = uploadPoints(*admin, *wells, "w1", {{1, 2, 3}});
        w2 = uploadPoints(*admin, *wells, "w2", {{4, 5, 6}});
    }
    ~InMemoryWells() {
        waitFor([] { return StandInMainWindow::idle(); }, 5000);
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }
    /// Makes the catalog's connections over the server and reads the trees.
    void open() {
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    FeatureDescItemPtr item(const FeatureDescPtr& f) const {
        return Catalog::getInstance()->getFeatureModel()->GetFeatureDescByGeometryId(long(f->geometryId));
    }
};

// A check in the model tree of a feature whose class the data tree has not loaded: when loading
// the class fails, the model tree's box shows the data tree's state again and the user is told.
TEST(ModelTreeCheckRefusedTest, AFailedLoadOfTheFeaturesClassPutsTheModelTreesBoxBack) {
    const struct {
        const char* operation;
    } cases[] = {{"ResolveFeatureClassFromGeometryId"}, {"ListAllFeatures"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        PrompterScope prompter;
        InMemoryWells in;
        Element e;
        e.name = "group";
        e.ownerId = in.owner->getId();
        const auto element = in.admin->CreateElement(e, false);
        const auto link = in.admin->CreateLinkAdjacency(0, element->id, LinkTargetType::Element, in.owner->getId(), 0);
        in.admin->CreateLinkAdjacency(link->linkId, in.w1->geometryId, LinkTargetType::Feature, in.owner->getId(), 0);
        in.open();
        auto* diva = Catalog::getInstance()->getDiVaModel();
        ASSERT_TRUE(diva);
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 5000));
        const QModelIndex group = diva->index(0, 0);
        if (diva->canFetchMore(group)) diva->fetchMore(group);
        ASSERT_TRUE(waitFor([&] { return diva->rowCount(group) == 1 && StandInMainWindow::idle(); }, 5000));
        const QModelIndex feature = diva->index(0, 0, group);
        ASSERT_EQ(in.item(in.w1), nullptr);

        in.server->failNextWith<KYR::exceptions::KYRRuntimeException>(c.operation, "refused");
        ASSERT_TRUE(diva->setData(feature, Qt::Checked, Qt::CheckStateRole));
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 5000));
        EXPECT_EQ(diva->data(feature, Qt::CheckStateRole).toInt(), int(Qt::Unchecked)) << "the model tree's box stayed checked";
        EXPECT_EQ(diva->data(group, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        EXPECT_FALSE(tree()->IsCheckedByGeometryId(long(in.w1->geometryId)));
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].title, "Selection failed");

        // The next check loads the class and checks the feature in both trees.
        ASSERT_TRUE(diva->setData(feature, Qt::Checked, Qt::CheckStateRole));
        EXPECT_TRUE(waitFor([&] { return tree()->IsCheckedByGeometryId(long(in.w1->geometryId)); }, 5000));
        EXPECT_EQ(diva->data(feature, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }
}

// The task form of the lock reads: a lock that fails to read is left unread beside those read,
// and a reload of the tree while the reads run puts nothing in and says so.
TEST(FeatureLockReadTest, ALockThatFailsIsLeftUnreadAndAReloadMeanwhileDropsTheReads) {
    using State = std::pair<int, int>;  // the lock states of w1 and w2
    const struct {
        const char* label;
        bool reload;
        bool ok;
        State states;
    } cases[] = {
        {"the first read refused", false, true, {0, 2}},
        {"the tree reloaded meanwhile", true, false, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PrompterScope prompter;
        InMemoryWells in;
        ASSERT_TRUE(in.admin->LockGeometry({in.w2->getGeometryId()}, "held"));
        in.open();
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 5000));
        QObject context;
        std::optional<ServerAnswer> answer;
        if (c.reload) in.server->block("GetLockInfo");
        else in.server->failNextWith<KYR::exceptions::KYRRuntimeException>("GetLockInfo", "refused");
        tree()->fetchLockInfoThen(in.wells->getId(), &context, [&](const ServerAnswer& a) { answer = a; });
        if (c.reload) {
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            ASSERT_TRUE(in.server->waitUntilBlocked("GetLockInfo", 1, std::chrono::seconds(5)));
            Catalog::getInstance()->resetFeatureModel();
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            ASSERT_TRUE(waitFor([&] { return tree()->canFetchMore(tree()->FeatureClassToIndex(*in.wells)); }, 5000));
            in.server->release("GetLockInfo");
        }
        ASSERT_TRUE(waitFor([&] { return answer.has_value() && StandInMainWindow::idle(); }, 5000));
        EXPECT_EQ(answer->ok(), c.ok) << answer->message();
        if (!c.ok) { EXPECT_EQ(answer->message(), "The feature classes were reloaded meanwhile."); }
        const auto state = [&](const FeatureDescPtr& f) {
            const auto item = in.item(f);
            return item ? item->lockState() : -1;
        };
        EXPECT_EQ(State(state(in.w1), state(in.w2)), c.states);
        EXPECT_TRUE(prompter->messages.empty());
    }
}

}  // namespace
