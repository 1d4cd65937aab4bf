// Choices that land after the window changed under them, over the stand-in: the simplex property
// choice of a feature whose class was loaded again while the dialog was open, and the model
// tree's stopped Apply whose reading of the tree again is stopped or fails.

#include "held_call_walk.h"

#include "console_recorder.h"

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_model.h"

#include <QDialog>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

// ---- the simplex property choice ------------------------------------------------------------------

/// Loads the features of the class into the data tree; false when they did not come.
bool loadFeatures(QObject* context, Id classId) {
    bool loaded = false;
    Catalog::getInstance()->getFeatureModel()->fetchFeaturesThen({classId}, context,
                                                                 [&](const ServerAnswer&) { loaded = true; });
    return waitFor([&] { return loaded && StandInMainWindow::idle(); }, 20000);
}

/// Reloads the class in the data tree as a refresh does; false when the reload did not end.
bool reloadClass(Id classId) {
    auto* model = Catalog::getInstance()->getFeatureModel();
    const FeatureClassDesc* featureClass = model->FeatureClassById(classId);
    if (!featureClass) return false;
    bool reloaded = false;
    model->ReloadFeatureClass(*featureClass, [&] { reloaded = true; });
    return waitFor([&] { return reloaded && StandInMainWindow::idle(); }, 20000);
}

// The class of a feature is loaded again while its simplex property dialog is open (the rows of
// the data tree are made anew): the choice goes to the row shown when the dialog closes, or, the
// feature gone meanwhile, is refused with a box that names it.
TEST(SimplexChoiceOverGrpcTest, TheChoiceLandsOnTheRowShownWhenTheDialogCloses) {
    for (const bool deletedMeanwhile : {false, true}) {
        SCOPED_TRACE(deletedMeanwhile ? "feature deleted meanwhile" : "class reloaded meanwhile");
        HeldClickWindow w;
        w.admin = kyr_api3_conformance::freshAdminConnection({});
        ASSERT_TRUE(w.admin->isConnected());
        const auto cls = createClass(*w.admin, "simplex_points", G::GeometryTypes::PointSet);
        ASSERT_TRUE(cls);
        const auto kept = uploadPoints(*w.admin, *cls, "kept", {{500000, 5600000, 0}});
        ASSERT_TRUE(kept);
        ASSERT_TRUE(openMainWindow(w.window, w.admin));
        ASSERT_TRUE(loadFeatures(w.window.get(), cls->getId()));
        auto* model = Catalog::getInstance()->getFeatureModel();
        const long geometryId = long(kept->geometryId);
        // Held here so that a new row cannot take the old one's address.
        const auto before = model->GetFeatureDescByGeometryId(geometryId);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->getSimplexSelection(), FeatureDescItem::SimplexSelection(std::vector<Id>{}));

        bool replaced = false;
        w.prompter->dialogAnswers.push_back([&](QDialog& dialog) {
            if (deletedMeanwhile) w.admin->DeleteFeature(*kept, true);
            EXPECT_TRUE(reloadClass(cls->getId()));
            replaced = model->GetFeatureDescByGeometryId(geometryId) != before;
            // None checked: the download takes no simplex property.
            auto* list = dialog.findChild<QListWidget*>();
            for (int i = 0; list && i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
            return int(QDialog::Accepted);
        });
        w->selectionWidget->editSimplexPropertySelection(geometryId);
        EXPECT_EQ(w.prompter->dialogs, 1);
        ASSERT_TRUE(replaced) << "the reload kept the rows: the test shows nothing";
        const auto shown = model->GetFeatureDescByGeometryId(geometryId);
        if (!deletedMeanwhile) {
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->getSimplexSelection(), FeatureDescItem::SimplexSelection(std::nullopt))
                << "the choice went to a row no longer shown";
            EXPECT_TRUE(w.prompter->messages.empty());
        } else {
            EXPECT_FALSE(shown);
            ASSERT_EQ(w.prompter->messages.size(), 1u);
            EXPECT_EQ(w.prompter->messages[0].title, QStringLiteral("Simplex Property Selection Error"));
            EXPECT_TRUE(w.prompter->messages[0].text.contains(QStringLiteral("\"kept\" is no longer shown")))
                << w.prompter->messages[0].text.toStdString();
        }
    }
}

}  // namespace
