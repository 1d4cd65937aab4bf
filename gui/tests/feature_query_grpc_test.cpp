// The feature query panel over the server connection of kyr3_api against the stand-in server
// program: rules and a box select the features whose boxes the server's area test accepts, and a
// filter is saved, listed, loaded and deleted through the panel and its management window.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "support.h"

#include "kyr_api-3/grpc_network.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <fstream>

#include <boost/make_shared.hpp>

#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace GT = KYR::Geometry;

// Runs one scenario against a live connection: it creates a class with three features that differ
// in place and depth, hands the connection to the shared Catalog, and drives the query panel by
// clicking its buttons. The outcome is read from the catalog's feature model, the panel's editors
// and the server itself. Tasks run in the background, so waitTasks holds until none is running and
// then handles the remaining events before results are compared. Answers for dialogs must be
// queued on the prompter before the click that opens them. The last part bypasses the panel and
// sends a polygon file straight through the connection.
void waitTasks() {
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
}

TEST(FeatureQueryOverGrpcTest, RulesAndABoxSelectAndAFilterIsStoredLoadedAndDeleted) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    OwnerPtr me;
    const auto owners = admin->GetOwners();
    // The class needs its owner as an object, so the entry whose name equals the connection's user
    // name is looked up; null entries are skipped.
    for (const auto& o : *owners)
        if (o && o->getName() == admin->getUserName()) me = o;
    ASSERT_TRUE(me);
    FeatureClassDetailedDesc def;
    def.name = "query_points";
    def.owner = me;
    def.setGeomtype(GT::GeometryTypes::PointSet);
    const auto created = admin->CreateFeatureClass(def);
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Int64;
    admin->AppendObjectProperty(*created, depth, "");
    // The description is read only after the property was appended, because the loop below looks
    // up "depth" in it for each value.
    const auto cls = admin->GetFeatureClassDescription(*created);
    std::map<std::string, FeatureDescPtr> features;
    // Each row gives name, coordinate and depth. With vertices at (at, at) and (at+1, at+1),
    // near_deep spans 1..2, near_shallow 2..3 and far_deep 50..51. Depth > 10 drops near_shallow
    // and the box 0..10 drops far_deep, so only near_deep passes both.
    const std::tuple<const char*, double, std::int64_t> placed[] = {
        {"near_deep", 1, 30}, {"near_shallow", 2, 5}, {"far_deep", 50, 40}};
    for (const auto& [name, at, value] : placed) {
        GT::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = {{at, at, 0}, {at + 1, at + 1, 0}};
        auto feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        ObjectPropertyValues change;
        change[feature->getId()]["depth"] =
            TableAttributeValPtr(new TableAttributeVal(cls->getObjectProperties().at("depth"), boost::any(value)));
        admin->UpdateObjectPropertyValues(*cls, change);
        features[name] = feature;
    }
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin);
    catalog->setAccessibleOwnerList(admin->GetOwners());
    catalog->setCompleteOwnerList(admin->GetAllOwners());
    auto srsList = admin->ListAllSRS();
    // The query box needs a reference system to select, so one is inserted when the server lists
    // none, and the list is read again to hold it.
    if (!srsList || srsList->empty()) {
        GT::SRSItemDesc wgs;
        wgs.name = "WGS 84";
        wgs.codeType = "EPSG";
        wgs.codeValue = "4326";
        wgs.wkt = "GEOGCS[\"WGS 84\"]";
        admin->InsertSRS(wgs);
        srsList = admin->ListAllSRS();
    }
    ASSERT_TRUE(srsList && !srsList->empty());
    catalog->setSrsList(srsList);
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    {
        // The inner block destroys the panel before the catalog drops its connections at the end.
        FeatureQueryWidget panel;
        panel.powerUp();
        panel.attributeQueryWidget()->setRules({RuleInteger{{"depth", AttributeType::Integer}, NumberOp::Greater, 10}});
        auto* spatial = panel.spatialQueryWidget();
        spatial->activate();
        const char* cells[] = {"0", "10", "0", "10", "-1", "1"};
        // Rows are the axes, column 0 the minimum and column 1 the maximum: i = 3 lands in row 1,
        // column 1, the upper y bound.
        for (int i = 0; i < 6; ++i) spatial->tableMinMax->item(i / 2, i % 2)->setText(QString::fromLatin1(cells[i]));
        spatial->comboBoxSrs->selectItem(*srsList->front());
        panel.pushButtonFilter->click();
        waitTasks();
        // The streamed text is evaluated only when the assertion fails, so front() is not called
        // on an empty list.
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        std::set<Id> selected;
        if (auto checked = catalog->getFeatureModel()->GetCheckedFeatures())
            for (const auto& f : *checked) selected.insert(f->getGeometryId());
        EXPECT_EQ(selected, (std::set<Id>{features["near_deep"]->getGeometryId()}));

        // save the rules and the box under the administrator's owner
        prompter->dialogAnswers.push_back([&me](QDialog& dialog) {
            // The cast to a reference throws std::bad_cast if the click opens some other kind of
            // dialog.
            auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
            chooser.getContent()->comboBox_owner->setCurrentText(QString::fromStdString(me->getName()));
            chooser.getContent()->lineEdit_name->setText(QStringLiteral("deep near"));
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
        });
        panel.pushButtonSave->click();
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        const QString display = QString::fromStdString(me->getName()) + QStringLiteral(".deep near");

        // load it back into reset editors
        panel.attributeQueryWidget()->clearRules();
        spatial->deactivate();
        prompter->itemAnswers = {display};
        panel.pushButtonLoad->click();
        waitTasks();
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        ASSERT_EQ(prompter->items.size(), 1u);
        EXPECT_TRUE(prompter->items[0].items.contains(display));
        ASSERT_EQ(panel.attributeQueryWidget()->rules().size(), 1u);
        // Comparing the JSON text checks attribute, operator, kind and value of the loaded rule at
        // once.
        EXPECT_EQ(rulesToJson(panel.attributeQueryWidget()->rules()),
                  R"([{"attribute":"depth","operator":">","type":"RuleInteger","value":10}])");
        ASSERT_TRUE(spatial->isActive());
        EXPECT_EQ(spatial->tableMinMax->item(0, 1)->text(), "10");
        EXPECT_EQ(spatial->tableMinMax->item(2, 0)->text(), "-1");

        // and delete it from the management window
        panel.pushButtonManage->click();
        waitTasks();
        auto* dialog = panel.findChild<ManageQueryFiltersDialog*>();
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QListWidget*>("listWidgetQueryFilters");
        const auto found = list->findItems(display, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        found.front()->setSelected(true);
        dialog->findChild<QPushButton*>("pushButtonDelete")->click();
        waitTasks();
        // The deletion is checked twice, in the window's list and in a new listing from the
        // server.
        EXPECT_TRUE(list->findItems(display, Qt::MatchExactly).isEmpty());
        const auto left = admin->listQueryFilterSummaries();
        for (const auto& summary : *left) EXPECT_NE(summary->getName(), "deep near");
        dialog->close();
    }
    // a polygon file of this computer is read here and sent as the area
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read.
    std::ofstream(dir.filePath(QStringLiteral("square.pl")).toStdString())
        << "GOCAD PLine 1\nILINE\nVRTX 1 0 0 0\nVRTX 2 10 0 0\nVRTX 3 10 10 0\nVRTX 4 0 10 0\nEND\n";
    const AreaLimiter square(
        Area(PolygonSelection(GeometryFile(dir.path().toStdString(), "square.pl", RequestFormats::GOCAD,
                                           GT::SRS::FromRef(srsList->front()->getRef())),
                              std::nullopt)),
        GeometryLoadMode::Partial, GeometryLoadThreshold::Intersected, std::nullopt, false);
    std::vector<Id> all;
    for (const auto& [name, feature] : features) all.push_back(feature->getGeometryId());
    // Depth plays no part here: all three ids are sent, and the square 0..10 keeps both near
    // features.
    const auto inside = admin->applySpatialFilter(all, square);
    EXPECT_EQ(std::set<Id>(inside.begin(), inside.end()),
              (std::set<Id>{features["near_deep"]->getGeometryId(), features["near_shallow"]->getGeometryId()}));
    // The catalog is shared by the whole process, so the connection and the SRS list are taken out
    // again.
    catalog->dropConnections();
    catalog->setSrsList(nullptr);
}

}  // namespace
