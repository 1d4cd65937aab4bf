#pragma once
// The background task that loads a feature table for a view: the class's features, or the child
// tables below a parent feature. The browsers and the main window open their tables through it.

#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"

#include <QString>

#include <functional>

namespace KYR::ClientGUI {

/// What the task loaded: `table` for a class, `children` (one table per subfeature kind) when a
/// parent feature was given.
struct LoadedFeatureTables {
    FeatureClassModelData table;
    ChildFeatureTables children;
};

/// Loads the table of `featureClass` (or, with a `parent`, the child tables below it) on a pool
/// thread over the catalog's thread connection, as a blocking call of `context`
/// (`callServerThen`), then calls `show` in the GUI thread. `detailedDesc` is taken by the caller
/// in the GUI thread, where the data tree's cache lives. Nothing is shown or reported once
/// `context` is gone (its going stops the load). A failure to load or to show is reported on the
/// console ("Ready." and the error); a stopped load ("Stop" in the "Task" window, "cancel all")
/// shows nothing and only logs that. A class's table shows the state at the active commit: when
/// another commit was ticked active while it loaded, the result is dropped and the table loaded
/// again.
void RunFeatureTableTask(QObject* context, const QString& label, const ClientUtils::FeatureClassDesc& featureClass,
                         const ClientUtils::FeatureDescPtr& parent, const ClientUtils::FeatureClassDetailedDescPtr& detailedDesc,
                         std::function<void(LoadedFeatureTables&)> show);

}  // namespace KYR::ClientGUI
