// The maker of the model-management models that the catalog owns: the selector list's elements,
// the property values and the model tree, each connected to the others and to the catalog's change
// signals. Registered with the catalog when the library loads.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/gui_thread.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/selector_model.h"

#include "kyr_api-3/console.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace KYR::ClientGUI {

namespace {

class CatalogModelTreeMaker : public ModelTreeMaker {
public:
    void resetSelectorModel(Catalog& catalog) override {
        // A click while a click's reading runs waits for that reading.
        if (onGuiThread() && selectorReading(catalog)) return;
        auto connection = catalog.getMainConnection();
        auto elements = std::make_shared<ClientUtils::AssignableElementListPtr>();
        if (onGuiThread()) selectorReading(catalog) = true;
        readThenApply(
            catalog, QCoreApplication::translate("ModelTree", "Loading the element list ..."),
            [connection, elements] { *elements = connection->GetElements(); },
            [&catalog, elements] {
                // The owner lists are the GUI thread's: read where the model is made.
                selectorModel(catalog) = std::make_shared<SelectorModel>(catalog.getCompleteOwnerList(),
                                                                         catalog.getAccessibleOwnerList(), *elements);
                connectTreeWithSelector(catalog);
                emit catalog.SelectorModelReseted();
            },
            [&catalog] { selectorReading(catalog) = false; });
    }

    void resetDiVaModel(Catalog& catalog) override {
        auto connection = catalog.getMainConnection();
        auto top = std::make_shared<DiVaModel::Top>();
        readThenApply(
            catalog, QCoreApplication::translate("ModelTree", "Loading the model tree ..."),
            [connection, top] { *top = DiVaModel::ReadTop(*connection); },
            [&catalog, top] {
                auto& diva = divaModel(catalog);
                if (!diva) makeDiVaModel(catalog);
                diva->ApplyTop(*top);
                emit catalog.DiVaModelReseted();
            });
    }

private:
    /// Reads with `read` and puts the result in with `apply` on the GUI thread. Asked for by a
    /// task (a refresh), the task reads and throws what the reading threw; asked for on the GUI
    /// thread (a click), the reading is a stoppable task whose answer is put in when it comes, a
    /// failure logged and a stop leaving the model as it was.
    /// `ended` runs on the GUI thread once a click's reading has answered, failed or been stopped.
    static void readThenApply(Catalog& catalog, const QString& label, std::function<void()> read,
                              std::function<void()> apply, std::function<void()> ended = {}) {
        if (!onGuiThread()) {
            read();
            return runOnGuiThread(std::move(apply));
        }
        callServerThen(&catalog, label, std::move(read),
                       [label, apply = std::move(apply), ended = std::move(ended)](const ServerAnswer& answer) {
                           if (ended) ended();
                           if (answer.stopped) return Utils::Console::Send(label.toStdString() + " stopped.");
                           if (answer.error)
                               return Utils::Console::SendWarning(label.toStdString() + " failed. Message: " +
                                                                  answer.message());
                           apply();
                       });
    }

    static void makeDiVaModel(Catalog& catalog) {
        auto& diva = divaModel(catalog);
        auto* selection = catalog.getFeatureSelectionModel();
        diva = std::make_shared<DiVaModel>();
        qRegisterMetaType<AsyncConnection_ResultState>("AsyncConnection_ResultState");
        DiVaModel* tree = diva.get();
        QObject::connect(selection, &FeatureSelectionModel::FeatureCheckStateChanged, tree,
                         &DiVaModel::SetCheckedByGeometryId);
        if (auto* values = catalog.getProVaModel()) connectTreeWithValues(values, tree);
        QObject::connect(&catalog, &Catalog::PropertyChanged, tree,
                         [tree](const std::string& oldName, const std::string& newName) { tree->PropertyChanged(oldName, newName); });
        QObject::connect(&catalog, &Catalog::FeatureAttributesChanged, tree, &DiVaModel::FeatureAttributeUpdated);
        QObject::connect(&catalog, &Catalog::FeatureRenamed, tree,
                         [tree](long geometryId, const std::string& newName) { tree->RenameFetchedFeatures(geometryId, newName); });
        QObject::connect(&catalog, &Catalog::DynamicColorScaleUpdated, tree, &DiVaModel::DynamicColorScaleUpdated);
        QObject::connect(&catalog, &Catalog::DynamicColorScaleDeleted, tree, &DiVaModel::DynamicColorScaleDeleted);
        connectTreeWithSelector(catalog);
    }

public:
    void resetProVaModel(Catalog& catalog) override {
        auto& values = provaModel(catalog);
        if (values) {
            values->reload();
            return;
        }
        values = std::make_shared<ProVaModel>();
        if (auto* app = QCoreApplication::instance()) values->moveToThread(app->thread());
        // A model tree made before the property values gets their change signals now.
        if (auto* tree = catalog.getDiVaModel()) connectTreeWithValues(values.get(), tree);
    }

private:
    // The tree follows the property values' changes.
    static void connectTreeWithValues(ProVaModel* values, DiVaModel* tree) {
        QObject::connect(values, &ProVaModel::PropertyValueUpdated, tree, &DiVaModel::DivaProperyValueUpdated);
        QObject::connect(values, &ProVaModel::PropertyValueDeleted, tree, &DiVaModel::DivaProperyValueUpdated);
        QObject::connect(values, &ProVaModel::PropertyRenamed, tree,
                         [tree](long, std::string oldName, std::string newName) { tree->PropertyChanged(oldName, newName); });
        QObject::connect(values, &ProVaModel::PropertyDeleted, tree,
                         [tree](long, std::string name) { tree->PropertyChanged(name, std::string()); });
    }

    // The tree and the selector list pass each other their renamed elements (once both exist).
    static void connectTreeWithSelector(Catalog& catalog) {
        DiVaModel* tree = catalog.getDiVaModel();
        SelectorModel* selector = catalog.getSelectorModel();
        if (!tree || !selector) return;
        QObject::disconnect(tree, nullptr, selector, nullptr);
        QObject::disconnect(selector, nullptr, tree, nullptr);
        QObject::connect(selector, &SelectorModel::ElementRenamed, tree, &DiVaModel::UpdateFetchedElementPtrs);
        QObject::connect(tree, &DiVaModel::ElementRenamed, selector, &SelectorModel::UpdateFetchedElementPtrs);
        QObject::connect(selector, &SelectorModel::ElementRenamed, tree, &DiVaModel::ElementRenamedAutoSort);
    }
};

// Registered when the library loads, before any catalog model is asked for.
[[maybe_unused]] const bool kRegistered = (Catalog::setModelTreeMaker(std::make_unique<CatalogModelTreeMaker>()), true);

}  // namespace

}  // namespace KYR::ClientGUI
