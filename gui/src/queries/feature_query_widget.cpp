/*
 * Filters features in up to three steps and checks the result in the global feature selection
 * model. Control runs from apply through the feature classes, the attribute rules and the spatial
 * area to applyFilters, which replaces the selection at the end; a stop or a reported failure on
 * the way leaves it alone. The server steps are callServerThen tasks whose two callbacks share
 * results through shared pointers. The same three inputs can be stored on the server, listed and
 * loaded back. powerUp must run first: it creates m_state, without which apply runs no filter and
 * no stored filter is loaded.
 */
#include "kyr_gui/queries/feature_query_widget.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolBox>

#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace KYR::ClientGUI {

using namespace ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Marked for translation here and translated by tr() at use, since a constant at namespace scope
// is set before a translator can be installed. The context must equal the class name that tr()
// uses, or the lookup falls back to the source text.
const char* const kPage0 = QT_TRANSLATE_NOOP("KYR::ClientGUI::FeatureQueryWidget", "Feature Class Filter");
const char* const kPage1 = QT_TRANSLATE_NOOP("KYR::ClientGUI::FeatureQueryWidget", "Feature Attribute Filter");
const char* const kPage2 = QT_TRANSLATE_NOOP("KYR::ClientGUI::FeatureQueryWidget", "Spatial Filter");

// Why a step failed: the message of our exception family, or `unknown` for anything else (never
// empty: an empty reason reads as success).
std::string failureReason(const std::string& unknown, std::exception_ptr error) {
    // An exception_ptr can be read by type only by rethrowing it. Only the KYRRuntimeException
    // family gives its own message; a std::bad_alloc, for instance, yields the text in unknown.
    try {
        std::rethrow_exception(error);
    } catch (const ex::KYRRuntimeException& e) {
        return *e.what() ? e.what() : unknown;
    } catch (...) {
        return unknown;
    }
}

/// The box of a failed attribute filter: a technical reason under the details.
void showAttributeFilterRefusal(QWidget* owner, const std::string& reason) {
    // A free function has no tr() of its own, so the widget's context is named to find the same
    // translations.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("KYR::ClientGUI::FeatureQueryWidget", text);
    };
    showRefusal(QMessageBox::Warning, owner, tr("Apply Attribute Filter"),
                refusalText(tr("Failed to apply attribute filter."), tr("Failed to apply attribute filter: %1"),
                            ToQString(reason)));
}

/// The text of a failed server call of the stored filters: the message of a standard exception,
/// else "Unknown error".
std::string failureText(std::exception_ptr error) {
    // Only std::runtime_error and its subclasses give their message here; a std::logic_error, for
    // instance, ends as "Unknown error". An empty message is passed on as it is, because the
    // callers test answer.error and not the text.
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

// Owners are matched by id. The placeholder stays when the summary has no owner, the list is null
// or no id fits. Owner "geo" and filter "faults" give "geo.faults".
QString QueryFilterDisplayText(const QueryFilterSummary& summary, const OwnerListPtr& owners) {
    QString owner = QStringLiteral("<Owner not found>");
    if (summary.owner && owners) {
        for (const auto& candidate : *owners) {
            if (candidate && candidate->getId() == summary.owner->getId()) {
                owner = ToQString(candidate->getName());
                break;
            }
        }
    }
    return owner + QLatin1Char('.') + ToQString(summary.getName());
}

FeatureQueryWidget::FeatureQueryWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FeatureQueryWidget"));
    setMinimumSize(300, 350);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    m_toolBox = new QToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("toolBox"));
    m_featureClassFilter = new FeatureClassFilterWidget(this);
    m_attributeQuery = new FeatureAttributeQueryWidget(this);
    m_spatialQuery = new SpatialQueryWidget(this);
    // The order fixes the page numbers: 0, 1 and 2 are used as literals by the caption updates and
    // the focus methods.
    m_toolBox->addItem(m_featureClassFilter, tr(kPage0));
    m_toolBox->addItem(m_attributeQuery, tr(kPage1));
    m_toolBox->addItem(m_spatialQuery, tr(kPage2));
    grid->addWidget(m_toolBox, 0, 0, 1, 3);

    pushButtonFilter = new QPushButton(tr("Filter Features"), this);
    pushButtonFilter->setObjectName(QStringLiteral("pushButtonFilter"));
    pushButtonFilter->setToolTip(tr("Apply the defined filters to the features in the Feature Selection tab and list "
                                    "the results in the Global Selection."));
    grid->addWidget(pushButtonFilter, 1, 0, 1, 3);

    m_manageGroup = new QGroupBox(tr("Manage Filters"), this);
    m_manageGroup->setObjectName(QStringLiteral("groupBoxManageFilters"));
    auto* row = new QHBoxLayout(m_manageGroup);
    auto button = [this, row](const char* name, const QString& text, const QString& tip) {
        auto* b = new QPushButton(text, m_manageGroup);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        row->addWidget(b);
        return b;
    };
    pushButtonSave = button("pushButtonSave", tr("Save"), tr("Save active filters in database."));
    pushButtonLoad = button("pushButtonLoad", tr("Load"), tr("Load query filter from database. Note: Does not apply."));
    pushButtonManage = button("pushButtonManage", tr("Manage"), tr("Manage existing query filters."));
    grid->addWidget(m_manageGroup, 2, 0, 1, 3);

    connect(pushButtonFilter, &QPushButton::clicked, this, &FeatureQueryWidget::apply);
    connect(pushButtonSave, &QPushButton::clicked, this, &FeatureQueryWidget::saveFilter);
    connect(pushButtonLoad, &QPushButton::clicked, this, &FeatureQueryWidget::loadFilter);
    connect(pushButtonManage, &QPushButton::clicked, this, &FeatureQueryWidget::manageFilters);
    // Forwarded first, then handled: Qt calls slots in connection order, so directly connected
    // listeners of this widget's filterChanged run before the caption and the attribute editor are
    // updated.
    connect(m_featureClassFilter, &FeatureClassFilterWidget::filterChanged, this, &FeatureQueryWidget::filterChanged);
    connect(m_featureClassFilter, &FeatureClassFilterWidget::filterChanged, this,
            &FeatureQueryWidget::updateFeatureClassFilterActive);
    connect(m_attributeQuery, &FeatureAttributeQueryWidget::rulesChanged, this,
            &FeatureQueryWidget::updateAttributeFilterActive);
    connect(m_spatialQuery, &SpatialQueryWidget::activeChanged, this, &FeatureQueryWidget::updateSpatialFilterActive);
}

FeatureQueryWidget::~FeatureQueryWidget() {
    // The editor points at the state, which goes with this widget.
    m_featureClassFilter->blockSignals(true);
    // Members such as m_state are destroyed before the QWidget base deletes the child widgets, so
    // the editor would outlive its state. Signals are blocked first so that this call cannot run
    // the update slots during destruction.
    m_featureClassFilter->setState(nullptr);
}

// ---- set-up and the page captions -------------------------------------------------------------------

void FeatureQueryWidget::powerUp() {
    auto* catalog = Catalog::getInstance();
    // Copied into a list of its own, so a catalog without detailed classes leaves an empty list,
    // not a null one, in m_featureClasses.
    auto classes = makeList<FeatureClassDetailedDesc>();
    if (auto detailed = catalog->getDetailedFeatureClasses()) classes->assign(detailed->begin(), detailed->end());
    m_featureClasses = classes;
    std::vector<FeatureClassDescPtr> simple;
    if (auto listed = catalog->getFeatureClasses()) simple.assign(listed->begin(), listed->end());
    const auto srsList = catalog->getSrsList();
    Utils::checkPointer(srsList);
    auto state = std::make_unique<FeatureClassFilterState>(FeatureClassFilterStateFromFeatureClasses(simple, *srsList));
    // Powered up again (the classes read anew after a change, or another logon), the panel keeps
    // what the user set: the class filter's choices, the attribute rules and the spatial input.
    const bool again = m_state != nullptr;
    if (m_state) ApplyFeatureClassFilterState(*state, *m_state);
    // The editor moves to the new state before the old one goes.
    std::unique_ptr<FeatureClassFilterState> previous = std::move(m_state);
    m_state = std::move(state);
    m_featureClassFilter->setState(m_state.get());
    previous.reset();
    if (again) m_attributeQuery->updateFromFeatureClasses(m_featureClasses);
    else m_attributeQuery->setupFromFeatureClasses(m_featureClasses);
    m_spatialQuery->powerUp();
}

// False before powerUp, when there is no state to ask.
bool FeatureQueryWidget::isFeatureClassFilterActive() const { return m_state && IsAnyCriterionEnabled(*m_state); }

// Each part counts on its own: a single attribute rule is enough, even with the class and spatial
// filters off.
bool FeatureQueryWidget::isAnyFilterActive() const {
    return isFeatureClassFilterActive() || !m_attributeQuery->rules().empty() || m_spatialQuery->isActive();
}

// The result is never null. With no class criterion on, callers get m_featureClasses itself and
// not a copy, so they must not change the list. Otherwise a new list holds the accepted classes in
// their old order, for example 2 out of 5.
FeatureQueryWidget::FeatureClassList FeatureQueryWidget::filteredFeatureClasses() const {
    if (!m_featureClasses) return makeList<FeatureClassDetailedDesc>();
    if (!isFeatureClassFilterActive()) return m_featureClasses;
    const auto srsList = Catalog::getInstance()->getSrsList();
    Utils::checkPointer(srsList);
    auto accepted = makeList<FeatureClassDetailedDesc>();
    for (const auto& cls : *m_featureClasses)
        if (cls && IsFeatureClassAccepted(*m_state, *cls, *srsList)) accepted->push_back(cls);
    return accepted;
}

// Runs on each change reported by the class filter. The attribute editor is then given the classes
// that still pass; without a state only the caption is set.
void FeatureQueryWidget::updateFeatureClassFilterActive() {
    m_toolBox->setItemText(0, isFeatureClassFilterActive() ? tr("Feature Class Filter (active)") : tr(kPage0));
    if (!m_state) return;
    m_attributeQuery->updateFromFeatureClasses(filteredFeatureClasses());
}

void FeatureQueryWidget::updateAttributeFilterActive() {
    m_toolBox->setItemText(1, m_attributeQuery->rules().empty() ? tr(kPage1) : tr("Feature Attribute Filter (active)"));
}

void FeatureQueryWidget::updateSpatialFilterActive() {
    m_toolBox->setItemText(2, m_spatialQuery->isActive() ? tr("Spatial Filter (active)") : tr(kPage2));
}

// An empty result means that the spatial filter is off, not that the input is bad. The input is
// not validated here, and an exception from reading the area reaches the caller, unlike in
// applySpatialFilter, which shows it.
std::optional<AreaLimiter> FeatureQueryWidget::getAreaLimiter() const {
    if (!m_spatialQuery->isActive()) return std::nullopt;
    return m_spatialQuery->getAreaLimiter();
}

bool FeatureQueryWidget::validateAreaLimiterInput() { return m_spatialQuery->validateInput(); }

void FeatureQueryWidget::focusFeatureClassFilter() { m_toolBox->setCurrentIndex(0); }

void FeatureQueryWidget::focusSpatialFilterAndActivate() {
    m_toolBox->setCurrentIndex(2);
    m_spatialQuery->activate();
}

// ---- the filter chain ---------------------------------------------------------------------------------------

void FeatureQueryWidget::apply() {
    // With no filter active every feature would pass, so this case is put to the user and left to
    // the selection model, outside the filter chain. Any answer but Yes changes nothing.
    if (!isAnyFilterActive()) {
        if (askUser(QMessageBox::Question, this, tr("Select all features?"),
                    tr("No filter is currently active. Do you want to select all features?"),
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            // The classes not loaded yet are loaded first: the button waits for the checks.
            pushButtonFilter->setEnabled(false);
            // The callback may run after this widget is gone. QPointer turns null when the button
            // is deleted, so the callback then does nothing; a raw pointer would dangle.
            Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedAll(
                nullptr, [button = QPointer<QPushButton>(pushButtonFilter)] {
                    if (button) button->setEnabled(true);
                });
        }
        return;
    }
    // Checked before any server work, so that bad spatial input does not surface only after a long
    // attribute query.
    if (!m_spatialQuery->validateInput()) return;
    if (!m_state) return;  // nothing to filter before the panel was powered up
    applyFeatureAttributeFilter(filteredFeatureClasses());
}

// Runs the same chain as apply, attribute rules and spatial area included, but without the
// select-all question and the input check.
void FeatureQueryWidget::applyFeatureClassFilter() { applyFeatureAttributeFilter(filteredFeatureClasses()); }

void FeatureQueryWidget::applyFeatureAttributeFilter(const FeatureClassList& classes) {
    // A snapshot of the rules: the task reads this constant copy, so edits in the panel do not
    // change a running filter.
    auto rules = std::make_shared<const std::vector<Rule>>(m_attributeQuery->rules());
    auto ids = std::make_shared<std::vector<Id>>();
    // No classes means no matches. The empty list still goes down the chain, so that applyFilters
    // clears the old selection and no stale hits remain.
    if (!classes || classes->empty()) {
        applySpatialFilter(ids);
        return;
    }
    auto* catalog = Catalog::getInstance();
    // Without rules every feature of these classes passes, so no property values have to be read.
    if (rules->empty()) return selectFeaturesOf(classes);
    auto candidates = makeList<FeatureClassDetailedDesc>();
    for (const auto& cls : *classes) {
        // A class is queried only if each rule matches at least one of its object properties. With
        // rules on two properties, a class that has just one of them cannot yield a hit and is
        // dropped without a server call.
        const auto& properties = cls->getObjectProperties();
        const bool all = std::all_of(rules->begin(), rules->end(), [&properties](const Rule& rule) {
            return std::any_of(properties.begin(), properties.end(),
                               [&rule](const auto& entry) { return entry.second && rule.matches(*entry.second); });
        });
        if (all) candidates->push_back(cls);
    }
    if (candidates->empty()) {
        applySpatialFilter(ids);
        return;
    }
    // Shared by both callbacks. Empty means success, so each failure has to leave some text here.
    auto error = std::make_shared<std::string>();
    auto pool = catalog->getConnectionPool();
    callServerThen(
        this, tr("Apply Attribute Filter"),
        [pool, rules, candidates, ids, error] {
            try {
                // Acquired inside the task and the try, so a failure to get a connection is
                // reported like a failed query.
                auto connection = pool->acquire();
                for (const auto& cls : *candidates) {
                    const auto values = connection->GetObjectPropertyValuesOfFeatureClass(*cls);
                    // A class without values adds no hits and does not end the query for the
                    // others.
                    if (!values) continue;
                    for (const auto& entry : *values) {
                        const auto& featureId = entry.first;
                        const auto& record = entry.second;
                        // Rules combine with AND, cells with OR: each rule needs one cell of the
                        // record that satisfies it. With two rules, a feature that has a fitting
                        // cell for only the first is left out.
                        const bool passes = std::all_of(rules->begin(), rules->end(), [&record](const Rule& rule) {
                            return std::any_of(record.begin(), record.end(), [&rule](const auto& cell) {
                                return rule.evaluate(cell.second.get());
                            });
                        });
                        if (passes) ids->push_back(featureId);
                    }
                }
            } catch (...) {
                // Hits from classes read before the failure are dropped, so no partial result is
                // kept.
                ids->clear();
                *error = failureReason("Unknown Error", std::current_exception());
            }
        },
        // A stopped filter leaves the selection as it was.
        [this, ids, error](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (!error->empty()) {
                showAttributeFilterRefusal(this, *error);
                return;
            }
            applySpatialFilter(ids);
        },
        ServerCallOptions{.blocking = true});
}

// The route for a query without attribute rules. classes must not be null;
// applyFeatureAttributeFilter has tested that before it calls.
void FeatureQueryWidget::selectFeaturesOf(const FeatureClassList& classes) {
    // The classes the tree has not loaded are loaded as one stoppable task, the filter button
    // disabled meanwhile; a stop or a refusal leaves the selection as it was.
    auto* model = Catalog::getInstance()->getFeatureModel();
    std::vector<Id> classIds;
    for (const auto& cls : *classes)
        if (cls) classIds.push_back(cls->getId());
    pushButtonFilter->setEnabled(false);
    model->fetchFeaturesThen(classIds, this, [this, classes](const ServerAnswer& answer) {
        // First in the callback, so the button comes back on every way out, a stop and a refusal
        // included.
        pushButtonFilter->setEnabled(true);
        if (answer.stopped) return;
        auto ids = std::make_shared<std::vector<Id>>();
        // A class the feature model does not hold ends the query here, with the selection kept.
        try {
            // Rethrown here so that a failed fetch and the exceptions of the loop end in the same
            // handler.
            if (answer.error) std::rethrow_exception(answer.error);
            auto* catalog = Catalog::getInstance();
            auto* tree = catalog->getFeatureModel();
            for (const auto& cls : *classes) {
                if (!cls) continue;
                // Only what the tree holds now: a reload meanwhile leaves a class unloaded.
                const QModelIndex index = tree->FeatureClassToIndex(*cls);
                // A valid index that can still fetch more is a class whose features are not
                // loaded; going on would give a result without them. The user gets to see this
                // text, since failureReason passes on the message of this exception type.
                if (index.isValid() && tree->canFetchMore(index))
                    throw ex::KYRRuntimeException("the feature classes were reloaded meanwhile", 1);
                const auto features = catalog->getFeatures(*cls);
                if (!features) continue;
                ids->reserve(ids->size() + features->size());
                // The geometry id is collected, because applyFilters checks features by it.
                for (const auto& feature : *features) ids->push_back(feature->getGeometryId());
            }
        } catch (...) {
            showAttributeFilterRefusal(this, failureReason("Unknown Error", std::current_exception()));
            return;
        }
        applySpatialFilter(ids);
    });
}

void FeatureQueryWidget::applySpatialFilter(const IdList& ids) {
    // An inactive spatial filter passes the ids on unchanged. An empty list needs no server call
    // either and goes straight to applyFilters, which clears the selection.
    if (!m_spatialQuery->isActive() || ids->empty()) {
        applyFilters(ids);
        return;
    }
    std::shared_ptr<const AreaLimiter> limiter;
    try {
        // Read once, before the question and the task, so the server gets the area as it was when
        // this step began. A failure here ends the chain with the selection untouched.
        limiter = std::make_shared<const AreaLimiter>(m_spatialQuery->getAreaLimiter());
    } catch (const std::exception& e) {
        showRefusal(QMessageBox::Warning, this, tr("Apply Spatial Filter"),
                    refusalText(tr("Failed to apply spatial filter."), tr("Failed to apply spatial filter: %1"), e));
        return;
    }
    // 99 features go ahead at once, 100 ask first. Any answer but Ok leaves the selection alone.
    if (ids->size() >= 100) {
        const auto answer = askUser(
            QMessageBox::Warning, this, tr("Proceed with Spatial Filter?"),
            tr("You are about to apply the Spatial Filter to %1 features.\nThis operation might take a while.\n\nDo you "
               "want to proceed?")
                .arg(ids->size()),
            QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) return;
    }
    // Kept apart from ids, which the task only reads; the server call returns the features that
    // remain.
    auto result = std::make_shared<std::vector<Id>>();
    auto error = std::make_shared<std::string>();
    auto pool = Catalog::getInstance()->getConnectionPool();
    callServerThen(
        this, tr("Apply Spatial Filter"),
        [pool, ids, limiter, result, error] {
            try {
                auto connection = pool->acquire();
                *result = connection->applySpatialFilter(*ids, *limiter);
            } catch (...) {
                result->clear();
                *error = failureReason("Unknown Error", std::current_exception());
            }
        },
        [this, result, error](const ServerAnswer& answer) {
            if (answer.stopped) return;  // as for the attribute filter
            // The error text, not an empty result, tells a failure from a filter that found
            // nothing: the first keeps the selection, the second clears it.
            if (!error->empty()) {
                showRefusal(QMessageBox::Warning, this, tr("Apply Spatial Filter"),
                            refusalText(tr("Failed to apply spatial filter."), tr("Failed to apply spatial filter: %1"),
                                        ToQString(*error)));
                return;
            }
            applyFilters(result);
        },
        ServerCallOptions{.blocking = true});
}

// Replaces the selection and does not add to it, so an empty list leaves nothing checked. ids must
// not be null and must hold geometry ids.
void FeatureQueryWidget::applyFilters(const IdList& ids) {
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    selection->clear();
    for (const Id id : *ids) selection->SetCheckedByGeometryId(long(id), true, nullptr);
}

// ---- stored query filters -----------------------------------------------------------------------------

void FeatureQueryWidget::saveFilter() {
    // The three flags decide both whether there is anything to save and which parts are written
    // below.
    const bool classFilter = isFeatureClassFilterActive();
    const bool rules = !m_attributeQuery->rules().empty();
    const bool spatial = m_spatialQuery->isActive();
    if (!classFilter && !rules && !spatial) {
        askUser(QMessageBox::Information, this, tr("Save Query Filter"), tr("Query is empty"));
        return;
    }
    // Invalid spatial input ends the save before the user is asked for an owner and a name.
    if (spatial && !m_spatialQuery->validateInput()) return;
    NewQueryFilter filter;
    NetworkPtr connection;
    try {
        // Cancelling the dialog is no error and ends the save silently. The call sits inside the
        // try, so a failure in it gets the same box as the steps after it.
        const auto chosen = SelectOwnerAndNameDialog::getOwnerAndName(this);
        if (!chosen) return;
        filter.name = chosen->second;
        filter.owner = boost::make_shared<Owner>(chosen->first);
        // Parts that are off keep their defaults in filter. On loading, applyStoredFilter tests
        // each part and skips one that is empty.
        if (classFilter) filter.featureClassFilter = FeatureClassFilterStateToJson(*m_state);
        if (rules) filter.attributeFilter = rulesToJson(m_attributeQuery->rules());
        if (spatial) filter.area = boost::make_shared<AreaLimiter>(m_spatialQuery->getAreaLimiter());
        // Fetched before the button is disabled, so the handlers below can return without enabling
        // it again.
        connection = serverCallConnection();
    } catch (const std::runtime_error& e) {
        showRefusal(QMessageBox::Warning, this, tr("Save Query Filter"),
                    refusalText(tr("Failed to save filter."), tr("Failed to save filter: %1"), e));
        return;
    } catch (...) {
        askUser(QMessageBox::Warning, this, tr("Save Query Filter"), tr("Failed to save filter: Unknown error"));
        return;
    }
    // Stored as a task with the button off.
    pushButtonSave->setEnabled(false);
    // The task holds its own copies of connection and filter, since the locals may be gone when it
    // runs.
    callServerThen(
        this, tr("Saving the query filter %1").arg(ToQString(filter.name)),
        [connection, filter] { connection->createQueryFilter(filter); },
        [this](const ServerAnswer& answer) {
            // Enabled again whatever the answer is. A successful save shows no box.
            pushButtonSave->setEnabled(true);
            if (answer.error)
                showRefusal(QMessageBox::Warning, this, tr("Save Query Filter"),
                            refusalText(tr("Failed to save filter."), tr("Failed to save filter: %1"),
                                        ToQString(failureText(answer.error))));
        });
}

// Calls done only with a list that is neither null nor empty; a stop, an error and an empty list
// are dealt with here. label names the task and the console line, title the message boxes.
void FeatureQueryWidget::listStoredFilters(const QString& label, const QString& title,
                                           std::function<void(const QueryFilterSummaryListPtr&)> done) {
    // Listed as a stoppable task with Load and Manage off: a stopped listing (its row's Stop,
    // "cancel all") asks nothing, and what it brings later is dropped.
    auto summaries = std::make_shared<QueryFilterSummaryListPtr>();
    auto pool = Catalog::getInstance()->getConnectionPool();
    // Captures only this and no local, so the copy held by the callback stays valid after the
    // method has returned.
    const auto setListing = [this](bool listing) {
        pushButtonLoad->setEnabled(!listing);
        pushButtonManage->setEnabled(!listing);
    };
    setListing(true);
    callServerThen(
        this, label,
        [pool, summaries] {
            auto connection = pool->acquire();
            *summaries = connection->listQueryFilterSummaries();
        },
        [this, summaries, label, title, done = std::move(done), setListing](const ServerAnswer& answer) {
            // Must come before done: loadFilter goes on to loadStoredFilter, which disables Load
            // again for its own task, and enabling it afterwards would undo that.
            setListing(false);
            if (answer.stopped) {
                Utils::Console::Send(label.toStdString() + " cancelled.");
                return;
            }
            if (answer.error) {
                showRefusal(QMessageBox::Warning, this, title,
                            refusalText(tr("Failed to load filter list."), tr("Failed to load filter list: %1"),
                                        ToQString(failureReason("Unknown error", answer.error))));
                return;
            }
            if (!*summaries || (*summaries)->empty()) {
                askUser(QMessageBox::Information, this, title, tr("No query filter available"));
                return;
            }
            done(*summaries);
        });
}

void FeatureQueryWidget::loadFilter() {
    listStoredFilters(tr("Load Filter Query Summaries"), tr("Load Query Filter"),
                      [this](const QueryFilterSummaryListPtr& summaries) {
                          const auto owners = Catalog::getInstance()->getAccessibleOwnerList();
                          const auto sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
                          // texts keeps the order of summaries and sorted is only for display, so
                          // a chosen text can be traced back. From "b.x", "a.y" the user sees
                          // "a.y" first; picking it gives index 1 in texts and so the second
                          // summary.
                          QStringList texts;
                          for (const auto& summary : *summaries) texts << QueryFilterDisplayText(*summary, owners);
                          QStringList sorted = texts;
                          // Stable, so texts that compare equal, such as "A.x" and "a.x" when case
                          // is ignored, keep their order from the list.
                          std::stable_sort(sorted.begin(), sorted.end(), [sensitivity](const QString& a, const QString& b) {
                              return QString::compare(a, b, sensitivity) < 0;
                          });
                          ItemRequest request;
                          request.parent = this;
                          request.title = tr("Select a filter to load");
                          request.label = tr("Available filters:");
                          request.items = sorted;
                          // Index 0 exists, because listStoredFilters does not pass on an empty
                          // list.
                          request.current = 0;
                          request.editable = false;
                          const auto chosen = Prompter::instance().item(request);
                          // Making no choice ends the load quietly, and the panel keeps its
                          // filters.
                          if (!chosen || chosen->isEmpty()) return;
                          const int index = texts.indexOf(*chosen);
                          if (index < 0) return;
                          loadStoredFilter(*(*summaries)[std::size_t(index)]);
                      });
}

void FeatureQueryWidget::loadStoredFilter(const QueryFilterSummary& summary) {
    if (!m_state) return;  // nothing to load into before the panel was powered up
    NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::runtime_error& e) {
        showRefusal(QMessageBox::Warning, this, tr("Load Query Filter"),
                    refusalText(tr("Failed to load filter."), tr("Failed to load filter: %1"), e));
        return;
    }
    // Read as a task with the button off; the panel takes the filter once it came.
    const Id id = summary.getId();
    // A shared pointer to a pointer: the first callback fills it, the second reads it. The id is
    // copied above because summary is a reference that may not live until the task runs.
    auto filter = std::make_shared<QueryFilterPtr>();
    pushButtonLoad->setEnabled(false);
    callServerThen(
        this, tr("Loading the query filter %1").arg(ToQString(summary.getName())),
        [connection, id, filter] { *filter = connection->getQueryFilter(id); },
        [this, filter](const ServerAnswer& answer) {
            pushButtonLoad->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                showRefusal(QMessageBox::Warning, this, tr("Load Query Filter"),
                            refusalText(tr("Failed to load filter."), tr("Failed to load filter: %1"),
                                        ToQString(failureText(answer.error))));
                return;
            }
            applyStoredFilter(*filter);
        });
}

void FeatureQueryWidget::applyStoredFilter(const QueryFilterPtr& filter) {
    if (!m_state) return;
    // nlohmann::json::exception derives from std::exception and not from std::runtime_error, so it
    // needs a handler of its own, or its message would be lost in the last one.
    try {
        // Tested before the resets, so an exception at this point leaves the present filter in
        // place.
        Utils::checkPointer(filter);
        // The three parts are emptied first, since a stored filter may hold only some of them; a
        // filter with just rules would otherwise be mixed with the old area. The state is reset in
        // place, so the pointer held by the editor stays valid.
        ResetFeatureClassFilterState(*m_state);
        m_attributeQuery->clearRules();
        m_spatialQuery->deactivate();
        // Back to the full class list, because the narrowing by the old class filter no longer
        // holds.
        m_attributeQuery->updateFromFeatureClasses(m_featureClasses);
        if (!filter->featureClassFilter.empty())
            ApplyFeatureClassFilterState(*m_state, FeatureClassFilterStateFromJson(filter->featureClassFilter));
        // Set again although the pointer is the same: the state was changed behind the editor,
        // which has to take up the new values.
        m_featureClassFilter->setState(m_state.get());
        if (!filter->attributeFilter.empty()) m_attributeQuery->setRules(rulesFromJson(filter->attributeFilter));
        if (filter->area) m_spatialQuery->setupFromAreaLimiter(*filter->area);
    } catch (const std::runtime_error& e) {
        // Whatever was read before the failure stays; the editor shows the state as it is now.
        m_featureClassFilter->setState(m_state.get());
        showRefusal(QMessageBox::Warning, this, tr("Load Query Filter"),
                    refusalText(tr("Failed to load filter."), tr("Failed to load filter: %1"), e));
    } catch (const nlohmann::json::exception& e) {
        // The JSON readers' own errors (a member of the wrong type) say what is wrong as well.
        m_featureClassFilter->setState(m_state.get());
        showRefusal(QMessageBox::Warning, this, tr("Load Query Filter"),
                    refusalText(tr("Failed to load filter."), tr("Failed to load filter: %1"), e));
    } catch (...) {
        m_featureClassFilter->setState(m_state.get());
        askUser(QMessageBox::Warning, this, tr("Load Query Filter"), tr("Failed to load filter: Unknown error"));
    }
}

void FeatureQueryWidget::manageFilters() {
    listStoredFilters(tr("Manage Query Filters"), tr("Manage Query Filters"), [this](const QueryFilterSummaryListPtr& summaries) {
        const auto owners = Catalog::getInstance()->getAccessibleOwnerList();
        const auto sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
        std::vector<QueryFilterInfo> infos;
        // Each entry carries its id, so this list can be sorted directly and needs no way back to
        // summaries, unlike the texts in loadFilter.
        for (const auto& summary : *summaries) infos.push_back({QueryFilterDisplayText(*summary, owners), summary->getId()});
        std::stable_sort(infos.begin(), infos.end(), [sensitivity](const QueryFilterInfo& a, const QueryFilterInfo& b) {
            return QString::compare(a.name, b.name, sensitivity) < 0;
        });
        // On the heap, because show() returns at once and the dialog lives on. WA_DeleteOnClose
        // frees it when it is closed, and this widget, as its parent, frees it if the widget goes
        // first.
        auto* dialog = new ManageQueryFiltersDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setData(infos);
        // Set before show(), as Qt applies a change of modality only when a window is next shown.
        // Windows outside this hierarchy stay usable.
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
    });
}

}  // namespace KYR::ClientGUI
