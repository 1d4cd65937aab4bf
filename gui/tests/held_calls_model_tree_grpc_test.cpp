// The model tree's clicks while the stand-in holds the call each makes: a table of clicks walked
// by `walkHeldClick` (held_call_walk.h).

#include "held_call_walk.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

/// What the seeding put on the stand-in, for the clicks made later.
struct Seeded {
    Id elementLink = KYR::kInvalidId;
    long geometryId = -1;
};
Seeded g_seeded;

/// An element at the top of the model tree holding one feature of a class of its own.
void seedElementWithFeature(HeldClickWindow& w) {
    auto& admin = *w.admin;
    const auto cls = createClass(admin, "checked_wells", G::GeometryTypes::PointSet);
    const auto feature = uploadPoints(admin, *cls, "cw1", {{1, 2, 3}});
    Element e;
    e.name = "checked_group";
    e.ownerId = ownId(admin);
    const auto element = admin.CreateElement(e, false);
    const auto link = admin.CreateLinkAdjacency(0, element->id, LinkTargetType::Element, e.ownerId, 0);
    admin.CreateLinkAdjacency(link->linkId, feature->geometryId, LinkTargetType::Feature, e.ownerId, 0);
    g_seeded = {link->linkId, long(feature->geometryId)};
}

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }

/// The row of the seeded feature in the model tree (its element expanded).
QModelIndex featureRow() {
    const QModelIndex element = divaModel()->ResolveVisible(g_seeded.elementLink);
    return element.isValid() ? divaModel()->index(0, 0, element) : QModelIndex();
}

/// The property descriptions dialog the clicks are made in, over the window.
QPointer<ManagePropertyDescriptionsDialog> g_descriptions;

void openDescriptions(HeldClickWindow& w) {
    g_descriptions = new ManagePropertyDescriptionsDialog(w.window.get());
    g_descriptions->setModal(false);
    g_descriptions->show();
}

ManagePropertyDescriptionsWidget& descriptions() { return *g_descriptions->mainwidget(); }

/// The names of the descriptions the dialog lists, sorted.
QString descriptionNames(HeldClickWindow&) {
    QStringList names;
    const auto* proxy = descriptions().proxy();
    for (int r = 0; r < proxy->rowCount(); ++r) names << proxy->index(r, 0).data().toString();
    names.sort();
    return names.join(',');
}

/// A plain text description named `name`, put on the server through the dialog's model.
void addTextDescription(const std::string& name) {
    auto property = boost::make_shared<TableAttributeDesc>(name, "", KYR::DataType::Text, 1, false, "", -1, -1);
    ASSERT_TRUE(Catalog::getInstance()->getProVaModel()->addPropertyDescription(
        property, Catalog::getInstance()->getAccessibleOwnerList()->front()));
}

/// Selects the row named `name` in the dialog's list.
void selectDescription(const QString& name) {
    auto& w = descriptions();
    for (int r = 0; r < w.proxy()->rowCount(); ++r)
        if (w.proxy()->index(r, 0).data().toString() == name) {
            w.tableView->selectRow(r);
            emit w.tableView->clicked(w.proxy()->index(r, 0));  // as the user's click on the row does
        }
}

std::vector<HeldClick> modelTreeClicks() {
    std::vector<HeldClick> rows;
    {
        // The feature's class is not loaded in the data tree: checking it there loads it first.
        HeldClick c{"CheckFeatureOfUnloadedClass", "/KyrStableFeatureApi/GetFeatureDescription",
                    QStringLiteral("Loading the feature class of geometry")};
        c.seed = seedElementWithFeature;
        c.prepare = [](HeldClickWindow&) {
            const QModelIndex element = divaModel()->ResolveVisible(g_seeded.elementLink);
            ASSERT_TRUE(element.isValid());
            if (divaModel()->canFetchMore(element)) divaModel()->fetchMore(element);
            ASSERT_TRUE(waitFor([] { return featureRow().isValid() && StandInMainWindow::idle(); }, 20000));
            ASSERT_TRUE(divaModel()->indexToItem(featureRow())->getName().startsWith(QStringLiteral("cw1")));
        };
        c.click = [](HeldClickWindow&) {
            ASSERT_TRUE(divaModel()->setData(featureRow(), Qt::Checked, Qt::CheckStateRole));
        };
        c.state = [](HeldClickWindow&) {
            auto* features = Catalog::getInstance()->getFeatureModel();
            // The model tree's own box shows what the data tree holds.
            return QStringLiteral("loaded %1, checked %2, box %3")
                .arg(features->GetFeatureDescByGeometryId(g_seeded.geometryId) != nullptr)
                .arg(features->IsCheckedByGeometryId(g_seeded.geometryId))
                .arg(divaModel()->data(featureRow(), Qt::CheckStateRole).toInt());
        };
        c.done = [](HeldClickWindow&) {
            return Catalog::getInstance()->getFeatureModel()->IsCheckedByGeometryId(g_seeded.geometryId);
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"AddPropertyDescription", "/KyrDiva/CreateDivaPropertyDesc",
                    QStringLiteral("Creating the property description walked_prop")};
        c.prepare = openDescriptions;
        c.click = [](HeldClickWindow& w) {
            const int made = w->property("walkedProps").toInt() + 1;
            w->setProperty("walkedProps", made);
            w.prompter->dialogAnswers.push_back([made](QDialog& d) {
                auto* add = d.findChild<AddPropertyWidget*>();
                if (!add) return 0;
                add->edt_name->setText(QStringLiteral("walked_prop%1").arg(made));
                emit add->edt_name->editingFinished();
                return int(QDialog::Accepted);
            });
            descriptions().btn_addProp->click();
        };
        c.control = [](HeldClickWindow&) -> QObject* { return descriptions().btn_addProp; };
        c.state = descriptionNames;
        // The stopped creation was taken by the server, but the list shows it only after a reload.
        c.done = [](HeldClickWindow& w) { return descriptionNames(w).contains(QStringLiteral("walked_prop2")); };
        rows.push_back(c);
    }
    {
        HeldClick c{"RemovePropertyDescription", "/KyrDiva/DeleteDivaPropertyDesc",
                    QStringLiteral("Deleting the property description walked_gone")};
        c.prepare = [](HeldClickWindow& w) {
            openDescriptions(w);
            ASSERT_NO_FATAL_FAILURE(addTextDescription("walked_gone1"));
            ASSERT_NO_FATAL_FAILURE(addTextDescription("walked_gone2"));
        };
        c.click = [](HeldClickWindow& w) {
            const int made = w->property("walkedRemovals").toInt() + 1;
            w->setProperty("walkedRemovals", made);
            selectDescription(QStringLiteral("walked_gone%1").arg(made));
            w.prompter->answers.push_back(QMessageBox::Open);
            descriptions().btn_removeProp->click();
        };
        c.control = [](HeldClickWindow&) -> QObject* { return descriptions().btn_removeProp; };
        c.state = descriptionNames;
        c.done = [](HeldClickWindow& w) { return !descriptionNames(w).contains(QStringLiteral("walked_gone2")); };
        rows.push_back(c);
    }
    return rows;
}

class ModelTreeHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(ModelTreeHeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheClicksCallAndClosingTheWaitGivesItBack) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, ModelTreeHeldClickTest, ::testing::ValuesIn(modelTreeClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
