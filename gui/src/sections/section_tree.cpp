/*
 * Turns the choices made in the section designer into slice jobs, one per selected geometry, and
 * starts them on the model. The tree's context menu reaches CreateSectionsForTreeItem through a
 * callback registered during static initialisation; that function runs the dialog, lets
 * SliceRequestsFromDesigner split the settings and starts a task for each request.
 */
#include "kyr_gui/sections/section_tree.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/section_designer.h"
#include "kyr_gui/frame/task.h"

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

// Fills one base request and copies it per geometry. In each result exactly one of shape and image
// is set, and one of borehole, section and map. Without geometries the list is empty.
std::vector<SliceJobRequest> SliceRequestsFromDesigner(const GetSliceParameterWidget& designer) {
    SliceJobRequest base;
    std::string defaultTitle;
    if (designer.isShapeFormatSelected()) {
        base.shape = boost::make_shared<OutputShapeParameters>(designer.getOutputShapeParameters());
        defaultTitle = base.shape->getTitle();
    } else {
        base.image = boost::make_shared<OutputImageParameters>(designer.getOutputImageParameters());
        defaultTitle = base.image->getTitle();
    }
    std::vector<std::string> geometries, titles;
    // The getter for the chosen type also fills geometries and titles through the pointers, so it
    // must run before the loop below.
    const auto type = designer.getSectionType();
    switch (type) {
        case GetSliceParameterWidget::Borehole:
            base.borehole = boost::make_shared<BoreHoleImageParameters>(designer.getBoreHoleImageParameters(&geometries, &titles));
            break;
        case GetSliceParameterWidget::Section:
            base.section = boost::make_shared<SectionImageParameters>(designer.getSectionImageParameters(&geometries, &titles));
            break;
        case GetSliceParameterWidget::Map:
            base.map = boost::make_shared<MapImageParameters>(designer.getMapImageParameters(&geometries, &titles));
            break;
    }
    base.openResults = designer.getOpenGeneratedFiles();

    std::vector<SliceJobRequest> out;
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        // Each job gets its own copies; a title list shorter than the geometries leaves the rest
        // with the title of the output settings.
        const std::string& title = i < titles.size() ? titles[i] : defaultTitle;
        SliceJobRequest r;
        r.openResults = base.openResults;
        if (base.borehole) {
            // The parameters are held by shared pointer. Handing out base.borehole itself would
            // let the next intersectionGeometry call change the jobs already in the list.
            r.borehole = boost::make_shared<BoreHoleImageParameters>(*base.borehole);
            r.borehole->intersectionGeometry(geometries[i]);
        } else if (base.section) {
            r.section = boost::make_shared<SectionImageParameters>(*base.section);
            r.section->intersectionGeometry(geometries[i]);
        } else {
            r.map = boost::make_shared<MapImageParameters>(*base.map);
            r.map->intersectionGeometry(geometries[i]);
        }
        if (base.shape) {
            r.shape = boost::make_shared<OutputShapeParameters>(*base.shape);
            r.shape->title(title);
        } else {
            r.image = boost::make_shared<OutputImageParameters>(*base.image);
            r.image->title(title);
        }
        out.push_back(std::move(r));
    }
    return out;
}


// Blocks in the dialog and returns the requests it started. An index without an item and a
// cancelled dialog both give an empty list and start nothing.
std::vector<SliceJobRequest> CreateSectionsForTreeItem(QWidget* parent, DiVaModel& model, const QModelIndex& index) {
    auto* item = model.indexToItem(index);
    if (!item) return {};
    const DiVaKey key = model.getDiVaKey(index);
    GetSliceParameterDialog dialog(parent);
    // The designer needs the tree item's key before the dialog is shown.
    dialog.getMainWidget()->setDiVaKey(key);
    if (execDialog(dialog) != QDialog::Accepted) return {};
    auto requests = SliceRequestsFromDesigner(*dialog.getMainWidget());
    for (const auto& r : requests) model.StartGetSliceTask(index, r.image, r.shape, r.borehole, r.section, r.map, r.openResults);
    return requests;
}

namespace {
// The model tree's context menu opens the designer through this, registered when the library loads.
[[maybe_unused]] const bool kSectionMakerRegistered =
    (DiVaTreeView::setSectionMaker([](QWidget* parent, DiVaModel& model, const QModelIndex& index) {
         // The returned requests can be dropped, since their tasks are already started. The comma
         // operator then gives the constant its value true.
         CreateSectionsForTreeItem(parent, model, index);
     }),
     true);
}  // namespace

}  // namespace KYR::ClientGUI
