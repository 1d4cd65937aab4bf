/*
 * Runs feature class changes and queries against the server as jobs built on AsyncConnection. A
 * job's inputs are members that must be set before run; run connects first, checks or tests those
 * inputs, calls the server and reports through done or failWith, with signals carrying the data.
 * Connecting happens inside the try block, so a failure to connect becomes the job's result like
 * any other error. Most jobs share one helper that maps exceptions to results, while the property
 * name query and the SRS change have their own handlers because they report differently. The
 * constructors register the signal argument types with Qt, which queued delivery between threads
 * depends on.
 */
#include "kyr_gui/feature_classes/featureclass_jobs.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/utils.h"

#include <QDir>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using namespace KYR::ClientUtils;
using Utils::checkPointer;
using Utils::Console;

namespace {

// Runs `body` and turns what it throws into the job's outcome: an interruption is a
// cancellation, a lost connection is reported as such, anything else stops the job.
template <typename Body>
void guarded(AsyncConnection& job, const std::string& errorText, Body&& body) {
    // Handlers are tried from top to bottom, so the specific ones must stay ahead of
    // std::exception. Otherwise a lost connection could end as ResultStopped instead of
    // ResultConnectionLost.
    try {
        body();
    } catch (const ex::TaskInterrupted&) {
        Console::SendWarning(errorText + " Message: Task interrupted.");
        // A cancellation is not a failure: it goes through done with an empty text and leaves only
        // a warning on the console.
        job.done(ResultCanceled, std::string());
    } catch (const ex::NoConnection& e) {
        job.failWith(errorText, e.what(), ResultConnectionLost);
    } catch (const std::exception& e) {
        job.failWith(errorText, e.what(), ResultStopped);
    } catch (...) {
        job.failWith(errorText, "Unknown reason.", ResultStopped);
    }
}

// Qt looks up queued signal arguments by the type name as spelled in the signal's declaration.
// Each type is therefore registered under a short and a fully qualified name; dropping one would
// break queued connections that use that spelling.
void registerTypes() {
    AsyncConnection::registerMetaTypes();
    // The static initialiser runs once per process, and the language makes that thread-safe, so
    // creating many jobs does not repeat the registrations.
    static const int registered = [] {
        qRegisterMetaType<FeatureClassDetailedDescListPtr>("ClientUtils::FeatureClassDetailedDescListPtr");
        qRegisterMetaType<FeatureClassDetailedDescListPtr>("KYR::ClientUtils::FeatureClassDetailedDescListPtr");
        qRegisterMetaType<TableAttributeDescPtr>("ClientUtils::TableAttributeDescPtr");
        qRegisterMetaType<TableAttributeDescPtr>("KYR::ClientUtils::TableAttributeDescPtr");
        qRegisterMetaType<PropertyAliasPtrMap>("std::map<int, ClientUtils::PropertyAliasPtr>");
        qRegisterMetaType<PropertyAliasPtrMap>("KYR::ClientGUI::PropertyAliasPtrMap");
        qRegisterMetaType<TableConstrainedAttributeDescPtr>("ClientUtils::TableConstrainedAttributeDescPtr");
        qRegisterMetaType<TableConstrainedAttributeDescPtr>("KYR::ClientUtils::TableConstrainedAttributeDescPtr");
        qRegisterMetaType<Geometry::SRSPtr>("Geometry::SRSPtr");
        qRegisterMetaType<Geometry::SRSPtr>("KYR::Geometry::SRSPtr");
        return 1;
    }();
    (void)registered;
}

// Progress is optional; a job without a progress object simply skips the step.
void part(Utils::SimplePercentageProgress* progress) {
    if (progress) progress->OnePartFinished(1);
}

}  // namespace

// ---- CreateFeatureClasses ------------------------------------------------------------------------

CreateFeatureClasses::CreateFeatureClasses(NetworkPoolPtr pool)
    : AsyncConnection(std::move(pool)), m_results(new TaskInfoCollector) {
    registerTypes();
}

// A class the server refuses is recorded and the loop goes on, whereas a lost connection or an
// interruption ends the run. If the second of three classes is refused, ClassesCreated carries the
// other two and the result is ResultStopped.
void CreateFeatureClasses::run() {
    const std::string errorText = "Error creating Feature Class.";
    guarded(*this, errorText, [&] {
        auto connection = tryConnect();
        if (!m_classes) throw ex::KYRRuntimeException("empty pointer", 1);
        if (!m_results) m_results.reset(new TaskInfoCollector);
        // The entries may already exist from an earlier prepareResults call; registering them
        // again is avoided by filling only an empty collector.
        if (m_results->GetTaskInfos().empty()) prepareResults();
        if (m_progress) m_progress->SetNumberOfParts(int(m_classes->size()));
        auto created = makeList<FeatureClassDetailedDesc>();
        // Keys count non-null definitions only: for A, null, B they are 0 and 1. prepareResults
        // and the closing loop number the same way, and all three must stay in step or outcomes
        // would land on the wrong class.
        int key = 0;
        for (const auto& definition : *m_classes) {
            if (!definition) continue;
            const int entry = key++;
            try {
                connection->CreateFeatureClass(*definition);
                m_results->SetSucceeded(entry);
                created->push_back(definition);
            } catch (const ex::NoConnection&) {
                // The outcome is noted here because only this place knows the class concerned; the
                // rethrow then lets guarded report the lost connection for the whole job.
                m_results->SetFailed(entry, "Connection Lost");
                throw;
            } catch (const ex::TaskInterrupted&) {
                // Stopped while this class was on its way (its creation was broken off): the
                // classes created before are passed on; this one and the rest count as interrupted.
                emit ClassesCreated(created);
                throw;
            } catch (const std::exception& e) {
                Console::SendError(errorText + " Message: " + e.what());
                // The report shows the server's reason in words, not the call that carried it.
                m_results->SetFailed(entry, "Insert failed", ToStdString(reasonInWords(ToQString(e.what()))));
            }
            part(m_progress);
        }
        // By now key equals the number of definitions tried. An empty list compares 0 with 0 and
        // so counts as finished.
        const bool allCreated = created->size() == std::size_t(key);
        done(allCreated ? ResultFinished : ResultStopped, std::string());
        emit ClassesCreated(created);
    });
    // Classes the run did not reach (cancelled, or stopped before them) get their outcome too, so
    // that the report waiting for every class comes; a class with an outcome keeps it.
    if (m_results && m_classes) {
        // Read after the run has ended, so it reflects how the run stopped and selects the wording
        // for the classes that were left over.
        const bool interrupted = m_task && m_task->isInterrupted();
        int key = 0;
        for (const auto& definition : *m_classes)
            if (definition) m_results->SetFailed(key++, interrupted ? "Task Interrupted" : "Not created");
    }
}

// Can be called before run so that the report knows every class by its full name from the start.
// Without a class list it does nothing.
void CreateFeatureClasses::prepareResults() {
    if (!m_classes) return;
    if (!m_results) m_results.reset(new TaskInfoCollector);
    int key = 0;
    for (const auto& definition : *m_classes)
        if (definition) m_results->Register(key++, definition->getFullName());
}

// ---- AppendFeatureProperty -----------------------------------------------------------------------

AppendFeatureProperty::AppendFeatureProperty(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

void AppendFeatureProperty::run() {
    guarded(*this, "Error appending properties.", [&] {
        auto connection = tryConnect();
        checkPointer(m_featureClass);
        const auto simple = m_featureClass->getSimpleDesc();
        if (m_objectProperty) {
            ObjectPropertyDescPtr created;
            // The cast decides which server call applies: it yields null for a plain object
            // property, and the constrained variant needs its own append call.
            auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(m_objectProperty);
            if (constrained) {
                created = connection->AppendConstrainedObjectProperty(*simple, *constrained, m_subfeatureKind);
            } else {
                created = connection->AppendObjectProperty(*simple, *m_objectProperty, m_subfeatureKind);
            }
            checkPointer(created);
            if (!m_aliases.empty()) {
                if (constrained) {
                    auto createdConstrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(created);
                    checkPointer(createdConstrained);
                    // The aliases were given for the local description, so for a constrained
                    // property they are remapped to the one the server returned. The result
                    // replaces m_aliases, which means that both the alias call and the Finished
                    // signal use the remapped map.
                    m_aliases = remapCopAliasMap(*createdConstrained, *constrained, m_aliases);
                }
                connection->CreateUpdateObjectPropertyAlias(*created, m_aliases);
            }
            emit Finished(TableAttributeDescPtr(created), PropertyAliasPtrMap(m_aliases));
        }
        // This is not an alternative to the block above. With both properties set, both are
        // appended and Finished is emitted for each, while done is called once at the end.
        if (m_simplexProperty) {
            auto created = connection->AppendSimplexProperty(*simple, *m_simplexProperty, m_subfeatureKind);
            checkPointer(created);
            // The aliases belong to the stored property: only it carries the id the server gave.
            if (!m_aliases.empty()) connection->CreateUpdateSimplexPropertyAlias(*created, m_aliases);
            emit Finished(TableAttributeDescPtr(created), PropertyAliasPtrMap(m_aliases));
        }
        done(ResultFinished, std::string());
    });
}

// ---- DeleteProperty ------------------------------------------------------------------------------

DeleteProperty::DeleteProperty(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

// The object property takes precedence: if both kinds are set, only that one is deleted.
void DeleteProperty::run() {
    guarded(*this, "Error while deleting property.", [&] {
        auto connection = tryConnect();
        std::string name;
        if (m_objectProperty) {
            name = m_objectProperty->getName();
            connection->DeleteProperty(*m_objectProperty);
        } else if (m_simplexProperty) {
            name = m_simplexProperty->getName();
            connection->DeleteProperty(*m_simplexProperty);
        } else {
            return;
        }
        done(ResultFinished, std::string());
        // Reached only after the server call has returned normally, since an exception leaves the
        // body earlier. Receivers can therefore drop the named property from their views.
        emit PropertySuccessfullDeleted(ToQString(name));
    });
}

// ---- RenameProperty ------------------------------------------------------------------------------

RenameProperty::RenameProperty(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

void RenameProperty::run() {
    guarded(*this, "Error while renaming property.", [&] {
        auto connection = tryConnect();
        checkPointer(m_featureClass);
        checkPointer(m_property);
        // The old name is copied first because the rename call receives the property pointer
        // itself. The signal passes the new name first and the old one second.
        const QString oldName = ToQString(m_property->getName());
        connection->RenameProperty(*m_featureClass, m_property, m_newName);
        done(ResultFinished, std::string());
        emit PropertySuccessfullRenamed(ToQString(m_newName), oldName);
    });
}

// ---- UpdateConstrainedProperty -------------------------------------------------------------------

UpdateConstrainedProperty::UpdateConstrainedProperty(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
}

void UpdateConstrainedProperty::run() {
    guarded(*this, "Error while updating constrained property.", [&] {
        auto connection = tryConnect();
        checkPointer(m_property);
        connection->UpdateConstrainedPropertyDesc(*m_property);
        done(ResultFinished, std::string());
        // m_oldName plays no part in the update. It travels with the signal so that receivers can
        // match the changed property to the name they knew it by.
        emit PropertySuccessfullUpated(m_oldName, m_property);
    });
}

// ---- ResolveSimplexPropertiesAsync ---------------------------------------------------------------

ResolveSimplexPropertiesAsync::ResolveSimplexPropertiesAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) {
    registerTypes();
    // Gives the key defined values until a caller sets one, as resolve passes all three fields to
    // the server unconditionally.
    m_key.subtreeRootElement = 0;
    m_key.csRootElement = 0;
    m_key.csRootScale = -1;
}

void ResolveSimplexPropertiesAsync::run() {
    try {
        tryConnect();
        // The names are emitted before done, so a directly connected receiver has them by the time
        // the job reports its end. If resolve throws, no names are emitted at all.
        emit PropertyNamesResolved(resolve());
        done(ResultFinished, std::string());
    } catch (const ex::TaskInterrupted&) {
        // Cancelling this query is silent: unlike the jobs that use guarded, it writes no warning.
        done(ResultCanceled, std::string());
    } catch (const ex::NoConnection& e) {
        Console::SendError(std::string("Error while resolving simplex properties. Message: ") + e.what());
        done(ResultConnectionLost, std::string());
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while resolving simplex properties. Message: ") + e.what());
        done(ResultStopped, std::string());
    } catch (...) {
        Console::SendError("Error while resolving simplex properties. Unknown reason.");
        done(ResultStopped, std::string());
    }
}

// Blocking variant for callers that already hold a connection. The temporary job gets an empty
// pool because it never connects by itself; resolve works on the m_connection set here. The
// handlers in run are bypassed, so exceptions reach the caller and no signal is emitted.
QStringList ResolveSimplexPropertiesAsync::readNames(const NetworkPtr& connection, const DiVaKey& key) {
    checkPointer(connection, "Bad network pointer!");
    ResolveSimplexPropertiesAsync job{NetworkPoolPtr()};
    job.m_connection = connection;
    job.m_key = key;
    return job.resolve();
}

// Goes from the key to geometry ids, from each geometry to its feature class, and from each class
// to its simplex properties, whose names form the result.
QStringList ResolveSimplexPropertiesAsync::resolve() {
    auto pairs = m_connection->ResolveGeometries(long(m_key.subtreeRootElement), long(m_key.csRootElement),
                                                 long(m_key.csRootScale));
    checkPointer(pairs, "linkIdGeometryIdPairs bad pointer.");
    for (const auto& pair : *pairs) FetchSimpleProperties(m_connection->ResolveFeatureClassFromGeometryId(pair.geometryId));
    return getSimplexPropertyNameList();
}

// Several geometries can belong to one class, so classes already fetched are skipped to save a
// server call. The comparison is by value because two lookups may return different pointers for
// the same class. A null class is ignored.
void ResolveSimplexPropertiesAsync::FetchSimpleProperties(const FeatureClassDescPtr& featureClass) {
    if (!featureClass) return;
    for (const auto& fetched : m_fetchedClasses) {
        if (fetched && *fetched == *featureClass) return;
    }
    // The class is remembered only after its list has arrived, so a call that throws does not
    // leave it marked as fetched.
    m_propertyLists.push_back(m_connection->GetSimplexPropertyList(*featureClass));
    m_fetchedClasses.push_back(featureClass);
}

QStringList ResolveSimplexPropertiesAsync::getSimplexPropertyNameList() const {
    QStringList names;
    for (const auto& list : m_propertyLists) {
        if (!list) continue;
        for (const auto& entry : *list) {
            const QString name = ToQString(entry.first);
            if (names.filter(name, Qt::CaseInsensitive).isEmpty()) names << name;
        }
    }
    return names;
}

// ---- ChangeSRSAsync ------------------------------------------------------------------------------

ChangeSRSAsync::ChangeSRSAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerTypes(); }

// Success and cancellation return from inside the try statement. The remaining handlers only fill
// in text and state and fall through to the shared ending, which is why ChangeSRSFailed is emitted
// for real failures and not for a cancellation.
void ChangeSRSAsync::run() {
    std::string text;
    // ResultStopped is the default for failures; only a lost connection replaces it.
    AsyncConnection_ResultState state = ResultStopped;
    try {
        auto connection = tryConnect();
        checkPointer(m_srs, "Bad SRS.");
        checkPointer(m_featureClass, "Bad target class.");
        connection->ChangeSRSForFeatureClass(*m_srs, *m_featureClass, true);
        done(ResultFinished, "SRS changed.");
        return;
    } catch (const ex::TaskInterrupted&) {
        Console::SendWarning("Error while changing SRS. Message: Task interrupted.");
        done(ResultCanceled, std::string());
        return;
    } catch (const ex::KYRRuntimeException& e) {
        // The exception's own message field is preferred, and what() serves as the fallback when
        // that field is empty.
        text = "Error while changing SRS. Message: " + (e.message.empty() ? std::string(e.what()) : e.message);
        // A lost connection is caught here under its base type, so the cast is what tells it apart
        // from other runtime errors.
        if (dynamic_cast<const ex::NoConnection*>(&e)) state = ResultConnectionLost;
    } catch (const std::exception& e) {
        text = std::string("Error while changing SRS. Message: ") + e.what();
    } catch (...) {
        text = "Error while changing SRS. Unknown reason.";
    }
    // Console, job result and signal all receive the same text, so the user sees one wording
    // wherever the failure is shown.
    Console::SendError(text);
    done(state, text);
    emit ChangeSRSFailed(text);
}

}  // namespace KYR::ClientGUI
