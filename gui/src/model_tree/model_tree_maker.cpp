// The maker of the model-management models that the catalog owns: the selector list's elements,
// the property values and the model tree, each connected to the others and to the catalog's change
// signals. Registered with the catalog when the library loads.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/selector_model.h"

#include <QCoreApplication>

#include <memory>

namespace KYR::ClientGUI {

namespace {

void moveToApplicationThread(QObject* object) {
    if (auto* app = QCoreApplication::instance()) object->moveToThread(app->thread());
}

class CatalogModelTreeMaker : public ModelTreeMaker {
public:
    void resetSelectorModel(Catalog& catalog) override {
        auto elements = catalog.getMainConnection()->GetElements();
        selectorModel(catalog) = std::make_shared<SelectorModel>(catalog.getCompleteOwnerList(),
                                                                 catalog.getAccessibleOwnerList(), elements);
        connectTreeWithSelector(catalog);
    }

    void resetDiVaModel(Catalog& catalog) override {
        auto& diva = divaModel(catalog);
        if (diva) {
            diva->ResetFullModel();
            return;
        }
        auto* selection = catalog.getFeatureSelectionModel();
        diva = std::make_shared<DiVaModel>();
        diva->ResetFullModel();
        moveToApplicationThread(diva.get());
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

    void resetProVaModel(Catalog& catalog) override {
        auto& values = provaModel(catalog);
        if (values) {
            values->reload();
            return;
        }
        values = std::make_shared<ProVaModel>();
        moveToApplicationThread(values.get());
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
