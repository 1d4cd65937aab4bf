#pragma once
// Background jobs that change or read the schema of feature classes and the registered SRS:
// creating classes from definitions, appending, deleting and renaming properties, writing a
// constrained property, resolving the simplex properties a model key reaches, exporting simplex
// property values to CSV, registering an SRS and assigning one to a class.
//
// Every job ends with exactly one of `Finished`, `Canceled` (interrupted), `Stopped` (failed) or
// a lost connection, followed by `Done`; its own result signal follows on success only.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/srs_creation.h"
#include "kyr_gui/tables/simplex_value_export.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/network_interface.h"

#include <QString>
#include <QStringList>

#include <boost/ptr_container/ptr_vector.hpp>

#include <map>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

/// Creates feature classes from definitions, one after the other. A class that the server refuses
/// is reported and skipped; the job ends stopped when any failed, and passes on only the created
/// definitions.
class CreateFeatureClasses : public AsyncConnection {
    Q_OBJECT
public:
    explicit CreateFeatureClasses(NetworkPoolPtr pool);
    void run() override;
    /// Runs also when cancelled before a pool thread took it up: it then ends as cancelled, and
    /// every class is reported as interrupted.
    bool runsWhenInterrupted() const override { return true; }
    /// Registers one pending outcome per definition in `m_results`, so that a report can wait for
    /// them before the job starts (`run` does it when nobody did).
    void prepareResults();

    ClientUtils::FeatureClassDetailedDescListPtr m_classes;
    /// The outcome of every definition, by its full name (filled by `run`).
    TaskInfoCollectorPtr m_results;

signals:
    void ClassesCreated(KYR::ClientUtils::FeatureClassDetailedDescListPtr created);
};

/// Appends an object property and/or a simplex property to a class, with their aliases.
class AppendFeatureProperty : public AsyncConnection {
    Q_OBJECT
public:
    explicit AppendFeatureProperty(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::FeatureClassDetailedDescPtr m_featureClass;
    ClientUtils::ObjectPropertyDescPtr m_objectProperty;
    ClientUtils::SimplexPropertyDescPtr m_simplexProperty;
    PropertyAliasPtrMap m_aliases;
    std::string m_subfeatureKind;

signals:
    void Finished(KYR::ClientUtils::TableAttributeDescPtr result, KYR::ClientGUI::PropertyAliasPtrMap alias);
};

class DeleteProperty : public AsyncConnection {
    Q_OBJECT
public:
    explicit DeleteProperty(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::ObjectPropertyDescPtr m_objectProperty;
    ClientUtils::SimplexPropertyDescPtr m_simplexProperty;

signals:
    void PropertySuccessfullDeleted(QString propertyName);
};

class RenameProperty : public AsyncConnection {
    Q_OBJECT
public:
    explicit RenameProperty(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::FeatureClassDescPtr m_featureClass;
    ClientUtils::TableAttributeDescPtr m_property;
    std::string m_newName;

signals:
    void PropertySuccessfullRenamed(QString newName, QString oldName);
};

class UpdateConstrainedProperty : public AsyncConnection {
    Q_OBJECT
public:
    explicit UpdateConstrainedProperty(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::TableConstrainedAttributeDescPtr m_property;
    std::string m_oldName;

signals:
    void PropertySuccessfullUpated(std::string oldName, KYR::ClientUtils::TableConstrainedAttributeDescPtr cp);
};

/// Collects the simplex property names of every feature that a model-management key reaches,
/// asking each class once.
class ResolveSimplexPropertiesAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ResolveSimplexPropertiesAsync(NetworkPoolPtr pool);
    void run() override;
    /// What a run reads and emits, read over `connection` on the calling thread (any thread, no
    /// GUI): for a caller that runs the read as a task of its own. Throws what the server refused.
    static QStringList readNames(const ClientUtils::NetworkPtr& connection, const ClientUtils::DiVaKey& key);
    /// The names in first-seen order; a name contained (without case) in an earlier one is left out.
    QStringList getSimplexPropertyNameList() const;

    ClientUtils::DiVaKey m_key;
    std::vector<ClientUtils::FeatureClassDescPtr> m_fetchedClasses;
    std::vector<ClientUtils::SimplexPropertyMapPtr> m_propertyLists;

signals:
    void PropertyNamesResolved(QStringList SimplexPropertyNameList);

protected:
    void FetchSimpleProperties(const ClientUtils::FeatureClassDescPtr& featureClass);

private:
    /// The run's reads over `m_connection`: the geometries of `m_key`, each class's list once.
    QStringList resolve();
};

/// Assigns a registered SRS to a feature class, transforming its features.
class ChangeSRSAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ChangeSRSAsync(NetworkPoolPtr pool);
    void run() override;

    boost::shared_ptr<Geometry::KYRSRSRef> m_srs;
    ClientUtils::FeatureClassDescPtr m_featureClass;

signals:
    void ChangeSRSFailed(std::string errorMessage);
};

}  // namespace KYR::ClientGUI
