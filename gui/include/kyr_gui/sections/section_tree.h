#pragma once
// Sections from the model-management tree: the designer is opened for a node, and one slice-image
// job is started per intersection geometry it gives, each with its own copies of the records.

#include "kyr_gui/frame/edit_jobs.h"

#include <kyr_api-3/section_records.h>

#include <QModelIndex>
#include <QString>

#include <vector>

class QWidget;

namespace KYR::ClientGUI {

class DiVaModel;
class GetSliceParameterWidget;

/// One request per intersection geometry of an accepted designer, in the designer's order. The
/// n-th is titled with the n-th title; geometries beyond a shorter title list take the title of
/// the output settings.
std::vector<SliceJobRequest> SliceRequestsFromDesigner(const GetSliceParameterWidget& designer);

/// Opens the designer for the node at `index` and starts the jobs it asks for; the requests
/// started (none when the designer was cancelled).
std::vector<SliceJobRequest> CreateSectionsForTreeItem(QWidget* parent, DiVaModel& model, const QModelIndex& index);

}  // namespace KYR::ClientGUI
